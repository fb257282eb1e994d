#pragma once
// The two-stage CABAC decode of paths 4 and 6: the CPU-side preparation of
// a picture in its pipeline slot (slice data without start codes and
// escapes, reference records, implicit weights, scaling lists) and the
// engine formats both stages read (constant blocks, thread records,
// surface descriptors, sequence buffer), with the sizes both sides rely on.
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "resource/record.h"

struct H264Decoder;
struct H264BuilderState;

inline constexpr uint32_t kH264StageMostSlots = 6;
inline constexpr uint32_t kH264StageMostSlices = 16;
inline constexpr uint32_t kH264StageMostMbs = 8160;

// Slot blocks.
inline constexpr uint32_t kH264StageSliceArrayBytes = 16 * 864 + 820288;
inline constexpr uint32_t kH264StageScalingBytes = 640;
inline constexpr uint32_t kH264StageWeightBlockBytes = 16 * 73728;
inline constexpr uint32_t kH264StageRecordBlockBytes = 16 * 464 + 32;
inline constexpr uint32_t kH264StageRbspBytes = 1572864;

// Engine regions.
inline constexpr uint32_t kH264StagePropertyRegion = 2088960;
inline constexpr uint32_t kH264StageColocatedPerSurface = 783360;
inline constexpr uint32_t kH264StageSliceStatePicture = 245760, kH264StageSliceState = 15360;
inline constexpr uint32_t kH264StageRowWork = 16128;
inline constexpr uint32_t kH264StageConstBytes = 16384, kH264Stage2Const = 12288;
inline constexpr uint32_t kH264StageThreadBytes = 24576, kH264Stage2Threads = 18432;
inline constexpr uint32_t kH264StageSliceParamBytes = 30848, kH264StageSliceParamSecond = 15424;
inline constexpr uint32_t kH264StageRefRecordBytes = 14912;
inline constexpr uint32_t kH264StageWeightBytes = 2 * kH264StageWeightBlockBytes;
inline constexpr uint32_t kH264StageDescriptorBytes = 1024;
inline constexpr uint32_t kH264StageSequenceBytes = 1024;
inline constexpr uint32_t kH264StageScratchBytes = 16384;

// The per-decoder state of the two paths.
struct H264StageState {
    uint32_t m_BitstreamBytes[kH264StageMostSlots];
    uint32_t m_SequenceSnapshots[kH264StageMostSlots][128];
    uint32_t m_StageRing;
    uint32_t m_JobBufferBytes;
    // Frame macroblocks the macroblock-sized engine buffers were made for.
    uint32_t m_MbCapacity;
    // 1 when the slot holds a prepared picture; jobs give an empty slot no work.
    uint32_t m_SlotReady[kH264StageMostSlots];
    // The render-target surface of each slot's picture.
    CilAllocRecord m_SlotSurface[kH264StageMostSlots];
};

// One picture as the builder reads it.
struct H264PictureDesc {
    uint32_t size;
    uint32_t reserved0;
    uint32_t shortFormat;
    uint32_t reserved1;
    const uint8_t *bitstream;
    uint32_t bitstreamSize;
    const uint8_t *sliceControl;
    uint32_t firstSliceBytes;
    uint32_t sliceCount;
    uint32_t mbCount;
    const DXVA_PicParams_H264 *picParams;
    const uint8_t *iqMatrix;
    uint32_t iqMatrixSize;
};

// ---- Preparation -------------------------------------------------------------------------

// The slices' payloads into 'rbsp' (1,572,864 bytes) with their entries
// rewritten to it; short entries widened into 'slots' and parsed. 0; 1 when
// a slice lacks its start code (it and the later slices keep their
// entries); 2 when a slice lies outside the data, does not fit the block or
// its header cannot be parsed. *written: the bytes the block received;
// *prepared: the slices prepared before the one that stopped it.
uint32_t PrepareH264SliceData(H264Decoder *decoder, const DXVA_PicParams_H264 *params, DXVA_Slice_H264_Long *slots,
                              const uint8_t *control, const uint8_t *bitstream, uint8_t *rbsp, uint32_t size,
                              uint32_t count, bool shortFormat, uint32_t mbCount, uint32_t *written,
                              uint32_t *prepared);

// True when the prepared slices may be written into records: first
// macroblocks rising inside the picture, QPs 0-51, slice data past each
// header and, unless the picture is intra, list lengths inside the lists
// and every list entry a RefFrameList surface below 'surfaces'.
bool CheckH264PreparedSlices(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t count,
                             uint32_t mbCount, uint32_t surfaces);

// The order table for the picture and one reference record a slice.
void BuildH264SliceRefRecords(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices,
                              H264BuilderState *state, uint8_t *records, uint32_t count, bool secondField);
// Implicit weights of the B slices when weighted_bipred_idc is 2.
void BuildH264ImplicitWeights(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t count,
                              uint8_t *weights);
// The 224-byte lists into the 640-byte raster buffer.
void ConvertH264ScalingLists(const uint8_t *matrix, uint8_t *out);

// ---- Engine formats -----------------------------------------------------------------------

// The quantities of one picture.
struct H264StagePicture {
    uint32_t W, width, height, mbaff2, rows, mbCount, lumaSize, cols, halfCols, field, mbaff;
};
H264StagePicture H264StagePictureOf(const DXVA_PicParams_H264 &pp, uint32_t mbCount);

// typeCode of a slice type (0-9).
uint32_t H264StageTypeCode(uint32_t sliceType);

// Dword 'd' of stage-1 record v (p, s: picture and slice of the group)
// without its three addresses (dwords 0, 2 and 12 hold their offsets).
struct H264Stage1Slice {
    uint32_t p, s, v, slot, slices;
    bool path6, chip16;
};
void WriteH264Stage1Record(const DXVA_PicParams_H264 &pp, DXVA_Slice_H264_Long &slice, const H264StagePicture &g,
                           const H264Stage1Slice &at, uint32_t *record);

// last(i) of the stage-2 row threads.
uint32_t H264StageLastMb(const H264StagePicture &g, uint32_t R, uint32_t i);
