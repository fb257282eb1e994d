#pragma once
// The bitstream pre-pass job of the H.264 decoder: one engine thread per
// slice moves the slice from the source buffer to its place in the
// destination buffer (program 163 of the kernel file).
#include <cstdint>

#include "video/job/video_job.h"

struct H264Decoder;

inline constexpr uint32_t kH264PrepassBufferBytes = 0x180000;
inline constexpr uint32_t kH264PrepassParamBytes = 4096, kH264PrepassAuxBytes = 5120;
inline constexpr uint32_t kH264PrepassRecordBytes = 64;

// The job's buffers, kept until the decoder is destroyed.
struct H264PrepassBuffers {
    VideoBuffer params, records, source, destination, aux;
    uint32_t slices; // the record buffer's room
};

// Slice-entry layouts: 0 H.264 entries (location and size as their first
// two words; 'stride' bytes apart), 1 the 22-byte slice records of the
// other codecs (bit count at byte 4, location at byte 8).
enum : uint32_t {
    kH264PrepassH264Slices = 0,
    kH264PrepassSliceInfo = 1,
};

// The buffers for 'slices' slices and program 163 in the head's upload
// buffer (once). E_FAIL without the program, an allocation's error.
HRESULT h264PrepareBitstreamJob(H264Decoder *decoder, uint32_t layout, uint32_t slices);
// Copies the bitstream into the source buffer, writes the parameter block
// and one record per slice, and submits the job. E_INVALIDARG, with
// nothing submitted, for a bitstream larger than the source buffer or a
// slice the layout cannot place (past the bitstream, out of order, inside
// the destination's end; layout 1: at location 0 or under 16 bits).
HRESULT h264BuildBitstreamJob(H264Decoder *decoder, uint32_t layout, const uint8_t *entries, uint32_t stride,
                              uint32_t count, const uint8_t *bitstream, uint32_t bitstreamBytes,
                              uint32_t flag);
