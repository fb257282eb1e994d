#pragma once
// The tables every H.264 job builder derives from a picture: the
// picture-order table and picture descriptors, the 16-byte surface
// descriptors, the slice reference records with the temporal-direct
// factors, the implicit weights, the scaling lists in raster order, the
// reference-list remap and the largest-first slice order. Pure functions
// over the picture parameters and slice entries; where the paths differ
// (which RefFrameList positions are searched) the caller says.
#include <array>
#include <cstdint>

#include "d3dumddi_dxva.h"

inline constexpr uint32_t kH264OrderEntries = 64;
inline constexpr uint32_t kH264RefRecordBytes = 464, kH264RefRecordSpare = 32;
inline constexpr uint32_t kH264WeightTableBytes = 73728;
inline constexpr uint32_t kH264SliceEntryBytes = 864;
inline constexpr uint32_t kH264ScratchSlices = 200;
inline constexpr uint32_t kH264ConstImageBytes = 4096;

// One entry of the picture-order table (and the form of a picture descriptor).
struct H264OrderEntry {
    uint32_t flags; // bit 8 field picture, bit 9 MBAFF frame, bit 11 long-term
    uint32_t sequence;
    int32_t top, bottom;
};
static_assert(sizeof(H264OrderEntry) == 16);

enum : uint32_t {
    kH264OrderField = 0x100,
    kH264OrderMbaff = 0x200,
    kH264OrderBottom = 0x400,
    kH264OrderLongTerm = 0x800,
};

// Where the builders' named job buffers sit in the decoder's buffer arrays.
enum H264SingleBuffer : uint32_t {
    kH264RefSurfaceDescriptors = 0,
    kH264RowWork = 1,
    kH264ColocatedMotion = 2,
    kH264EngineScratch = 3,
};
enum H264BufferArray : uint32_t {
    kH264UnitConstants = 0,
    kH264UnitThreads = 1,
    kH264UnitKernels = 2,
    kH264SliceParamBuffers = 3,
    kH264BitstreamBuffers = 4,
    kH264RefRecordBuffers = 5,
    kH264WeightBuffers = 6,
    kH264MbPropertyBuffers = 7,
    kH264SliceStateBuffers = 8,
    kH264ResidualBuffers = 9,
    kH264MotionBuffers = 10,
};

// The job builders' state kept in the decoder.
struct H264BuilderState {
    H264OrderEntry m_PictureOrderTable[kH264OrderEntries];
    uint32_t m_SequenceCounter;
    uint32_t m_SliceCapacity;
    uint32_t m_MbCapacity;
    uint32_t m_Unit1RowGroups, m_Unit3RowGroups;
    const uint8_t *m_LoadedKernels[4];
    uint32_t m_DefaultBuffersBuilt;
    uint32_t m_PrevSurface, m_PrevStructure;
    uint32_t m_EntryCapacity; // slice entries the single-picture job's copy holds
};

// Picture geometry from the parameters.
struct H264Geometry {
    uint32_t W, H, Wpx, Hpx, m, field, mbaff, cabac, lumaSize;
};
H264Geometry H264GeometryOf(const DXVA_PicParams_H264 &pp);
// Structure codes A and B and the engine's slice-type code.
uint32_t H264StructureA(const DXVA_PicParams_H264 &pp);
uint32_t H264StructureB(const DXVA_PicParams_H264 &pp);
uint32_t H264SliceTypeCode(uint32_t sliceType);

// The picture-order table for the current picture: its sequence word
// (unless a second field), its structure bits, and for the first
// 'positions' RefFrameList entries (none for intra pictures) the
// long-term bit and order counts.
void H264UpdateOrderTable(H264BuilderState *state, const DXVA_PicParams_H264 &pp, uint32_t positions,
                          bool secondField);

// The first of the first 'positions' RefFrameList positions holding
// surface 'index' (7 bits), -1 for none.
int H264FindRefFrame(const DXVA_PicParams_H264 &pp, uint32_t index, uint32_t positions);

// True when every RefPicList entry of the slices names a surface of the
// first 'positions' RefFrameList positions (its order counts are known);
// an intra picture reads no lists.
bool H264ListsNameRefFrames(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n,
                            uint32_t positions);

// DistScaleFactor of the temporal direct mode from the order counts.
int32_t H264DirectFactor(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm);
// Implicit weights {w0, w1}.
void H264ImplicitWeight(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm, int32_t *w0, int32_t *w1);

// Slice reference records of n slices into 'out' (n x 464 + 32 bytes,
// zeroed by the caller), order counts of references from the table and
// from the first 'positions' RefFrameList positions.
void H264WriteSliceRefRecords(const H264BuilderState &state, const DXVA_PicParams_H264 &pp,
                              const DXVA_Slice_H264_Long *slices, uint32_t n, uint32_t positions, uint8_t *out);

// Implicit-weight tables of n slices into 'out' (n x 73,728 bytes):
// written only for B slices with weighted_bipred_idc 2.
void H264WriteImplicitWeights(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n,
                              uint32_t positions, uint8_t *out);

// The 32 surface descriptors (1,024 bytes) without their addresses.
void H264WriteSurfaceDescriptors(const H264Geometry &g, uint8_t *out);

// The six 4x4 lists as dwords and the two 8x8 lists as 16-bit values, in
// raster order, from the zigzag-ordered matrix (224 bytes read).
void H264ScalingListsToRaster(const uint8_t *matrix, uint32_t *lists4x4, uint16_t *lists8x8);
extern const uint8_t kH264Zigzag4x4[16];
extern const uint8_t kH264Zigzag8x8[64];

// Each RefPicList entry becomes the RefFrameList position (among the first
// 'positions') of its surface, bit 7 kept.
void H264RemapRefLists(const DXVA_PicParams_H264 &pp, DXVA_Slice_H264_Long *slices, uint32_t n,
                       uint32_t positions);

// The order unit 0 starts the slices in: with more than four, the largest
// SliceBytesInBuffer first (ties: lowest index).
void H264LargestFirstOrder(const DXVA_Slice_H264_Long *slices, uint32_t n, uint32_t *order);

// The constant templates.
extern const std::array<uint8_t, 2928> kH264ConstTemplateA;
extern const std::array<uint8_t, 1888> kH264ConstTemplateB;
extern const std::array<uint8_t, 3456> kH264ConstTemplateC;
extern const std::array<uint8_t, 480> kH264ConstTemplateD;
