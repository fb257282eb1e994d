#pragma once
// The H.264 codec object: the decode device's head followed by the H.264
// fields, its row of the codec operations, the decode-path choice, the
// per-picture checks and the slice-data writer the job builders share.
//
// Names of the head as this family uses them:
//   pictures since the pipeline start   head.pictureCounter
//   the picture was marked or skipped   head.frameSkipped
//   decode render-target array          head.target
//   field skipping by presentation      head.skipFieldParity (1 top, 2 bottom)
//   slice-entry format                  head.sliceFormat (bit 0: short entries)
//   decode method mark                  head.codecByte
//   the stream had a field picture      head.fieldPairs
//   unescaped slice data (1,572,864 B)  head.h264Scratch
//   the decode context's work buffer    head.h264Upload
//
// Input policy: the picture parameters, slice control and bitstream are the
// player's. The picture's surface and every reference index are checked
// against the target's surfaces (at most 64), the list lengths against the
// list size, every slice's range against the buffer's data size; a picture
// that fails is marked not decoded and answers S_OK.
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "decode/decode_device.h"
#include "decode/h264/cabac_formats.h"
#include "decode/h264/picture_tables.h"
#include "decode/h264/prepass.h"
#include "decode/h264/slice_header.h"

enum H264DecodePath : uint32_t {
    kH264PathDefault = 0,
    kH264Path1 = 1,
    kH264Path2 = 2,
    kH264Path4 = 4,
    kH264Path5 = 5,
    kH264Path6 = 6,
    kH264Path7 = 7,
    kH264Path8 = 8,
    kH264Path9 = 9,
};

inline constexpr uint32_t kH264Slots = 8;
inline constexpr uint32_t kH264SingleBuffers = 7, kH264BufferArrays = 12;
inline constexpr uint32_t kH264MaxSurfaces = 64;

// Flags of a surface's status entry.
enum : uint32_t {
    kH264NotDecoded = 0x100,
    kH264StagePending = 0x400,
    kH264SinglePassArray = 0x800000, // first entry: the array is decoded by path 4 or 6
    kH264Handed = 0x20000000,
    kH264Skipped = 0x40000000,
};

struct H264Decoder {
    DecodeDevice head;
    void *m_PicParamsCopy[kH264Slots];
    void *m_IqMatrixCopy[kH264Slots];
    void *m_RbspCopy[kH264Slots];
    void *m_SliceArray[kH264Slots];
    void *m_WeightTables[kH264Slots];
    void *m_SliceRefRecords[kH264Slots];
    uint32_t m_SliceCount[kH264Slots];
    uint32_t m_MbCount[kH264Slots];
    uint32_t m_IdrPicture;
    uint32_t m_EarlyBytes;
    uint32_t m_EarlyBytesCopy;
    VideoBuffer m_JobBuffers[kH264SingleBuffers];
    VideoBuffer m_JobBufferArrays[kH264BufferArrays][kH264Slots];
    uint32_t m_DeferredRun;
    uint8_t m_PendingPictures;
    H264DecodePath m_DecodePath;
    uint32_t m_DropCounter;
    uint32_t m_DropActive;
    uint32_t m_DropHold;
    uint32_t m_CompanionCopy;
    // Set by the slice-header parser: the picture's reference state, the P
    // list and the two B lists built (cleared when a picture starts).
    uint32_t m_ParserListState[3];
    H264ParserState m_Parser;
    // The bitstream pre-pass job's buffers.
    H264PrepassBuffers m_Prepass;
    // The path the last pipeline start chose (0xFFFFFFFF before the first).
    uint32_t m_StartedPath;
    // The render target's companion (tiled NV12) of the companion copy.
    CilResource *m_Companion;
    CilResource *m_CompanionOf;
    // The job builders' own state (the picture-order table, capacities, kernels).
    H264BuilderState m_Builder;
    // The three-picture pipeline: each slot's render-target record (copies,
    // never freed by the decoder).
    VideoBuffer m_SlotTargets[3];
    // The slice count each slot's arrays were made for.
    uint32_t m_SlotCapacity[3];
    // Paths 4 and 6: RBSP sizes, sequence snapshots, the ring and the slots' surfaces.
    H264StageState m_Stages;
};
static_assert(sizeof(H264Decoder) <= 42968, "the H.264 record fits the family's object");

// The H.264 row of the codec operations.
HRESULT CreateH264Decoder(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args);
HRESULT DestroyH264Decoder(DecodeDevice *device);
HRESULT H264DeferredStep(DecodeDevice *device);
HRESULT ExecuteH264(DecodeDevice *device, uint32_t mask);

void SelectH264DecodePath(H264Decoder *decoder);
// 0: the first slice begins with a start code (m_IdrPicture says IDR); else
// non-zero, or the bitstream lock's error.
HRESULT CheckH264FirstSlice(H264Decoder *decoder);
HRESULT ReleaseH264Buffers(H264Decoder *decoder);

// The picture parameters of the call, null when the buffer is absent or
// smaller than the record.
const DXVA_PicParams_H264 *H264PictureParams(const H264Decoder *decoder);
// The data of compressed buffer 'type' and its size; null when absent.
const uint8_t *H264BufferData(const H264Decoder *decoder, uint32_t type, uint32_t *size);
// The status entry of surface 'index', null past the target's surfaces or 64.
DecodeStatusEntry *H264SurfaceState(const H264Decoder *decoder, uint32_t index);
// Slice entries of the call: count and whether they are short.
uint32_t H264SliceCount(const H264Decoder *decoder, bool *shortEntries);

// Packs the slices' payloads (start codes, leading and trailing zeros and
// emulation-prevention bytes removed) into the unescaped-data scratch, then
// copies them in one block into 'engine', which holds 1,572,864 bytes; each
// slice's range is checked against 'dataSize'. 0, 1 for a bad slice or
// packed data past the scratch, E_OUTOFMEMORY.
HRESULT WriteH264SliceData(H264Decoder *decoder, const uint8_t *data, uint32_t dataSize, uint8_t *engine,
                           DXVA_Slice_H264_Long *slices, uint32_t count);


// The job builders of the paths.
HRESULT BuildH264DefaultJob(H264Decoder *decoder);
HRESULT BuildH264Path1Job(H264Decoder *decoder);
HRESULT BuildH264Path2Job(H264Decoder *decoder);
HRESULT BuildH264JobPath4(H264Decoder *decoder, void *picture);
HRESULT BuildH264Path5Job(H264Decoder *decoder);
HRESULT BuildH264JobPath6(H264Decoder *decoder, void *picture);
// Paths 4 and 6: the remaining jobs of the pictures still in the pipeline.
HRESULT H264DrainStagePipeline(H264Decoder *decoder);
HRESULT BuildH264Path7Job(H264Decoder *decoder);
HRESULT BuildH264Path8Job(H264Decoder *decoder);
HRESULT BuildH264Path9Job(H264Decoder *decoder);
