#pragma once
// The draw path of the hardware device: the four draw methods turn
// primitive counts into vertex or index counts and call HwDraw, which
// validates the dirty state into the GPU context's staging area, reserves
// command space once for everything staged, copies it, and writes the draw
// packet. ValidateRepeatDraw is the short validation of a replay draw.
#include <cstdint>

#include "ntdef.h"

struct HardwareDevice;
struct HwStageRecord;

// Dwords the reservation holds beyond the staged words, the base-vertex
// packet and the draw packet's own extra words: the per-draw debugging
// words. The fresh-buffer test and the reservation use the same figure.
inline constexpr uint32_t kDrawMarginDwords = 160;
inline constexpr uint32_t kDrawMarginTimeStampDwords = 166;

// The primitive class of a D3DPRIMITIVETYPE (0 for unknown types).
uint32_t PrimitiveClassOf(uint32_t primitiveType);
// Vertices or indices a primitive count needs, in 64 bits (0 for unknown types).
uint64_t VertexCountOf(uint32_t primitiveType, uint32_t primitiveCount);
// Dwords the draw packet needs beyond its fixed part, by index format
// (1, 2, 3 non-indexed, 4, 5 16-bit, 6 32-bit indices).
uint32_t DrawPacketExtraDwords(uint32_t indexFormat, uint32_t count, uint32_t edgeFlags);
// True when two rectangles {left, top, right, bottom} share an area.
bool RectsOverlap(const int32_t a[4], const int32_t b[4]);

// The one draw path. count is the vertex or index count; baseVertex the base
// vertex index (indexed) or first vertex (non-indexed), or in offset mode 1
// a byte offset added to stream 0's offset. S_OK, 1 when the count is too
// small for the primitive, or the failure of validation or reservation.
HRESULT HwDraw(HardwareDevice *hw, uint32_t primitiveType, uint32_t count, uint32_t startIndex,
               uint32_t baseVertex, uint32_t indexed, uint32_t offsetMode, uint32_t edgeFlags);
HRESULT ValidateRepeatDraw(HardwareDevice *hw);
HRESULT RefreshVertexStage(HardwareDevice *hw);

// The fixed command block of ComposeRects; destinationAllocation names the
// destination's allocation record (__SvcAllocation). Writes nothing when the
// device's 16 KB internal allocation cannot be created.
void EmitComposeRectsBlock(HardwareDevice *hw, void *destinationAllocation);
// Frees the internal allocation of ComposeRects (device teardown).
void ReleaseComposeRectsAllocation(HardwareDevice *hw);
