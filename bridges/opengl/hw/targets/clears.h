#pragma once
// Clears on the hardware: the three clear slots, the common worker, the
// clear colour's encoding into each colour format's own words and the
// clear rectangle from the scissor box.
#include <cstdint>

#include "clear/clear.h"
#include "framebuffers/objects.h"

struct __GlContext;
struct CilView;

// The clear slots (129-131) and the record slot 131 reads are the front
// end's; the back end names the record as its own.
using __GlHwClearDepthStencil = __GlClearDepthStencil;

// Encoding classes of the colour formats, 0 to 32; none for a format the
// clear writes as zero (the signed-normalised ones among them).
inline constexpr int32_t kGlHwClearClassNone = -1;
int32_t __glHwClearClass(uint32_t formatCode);
// Encodes four colour words (floats, or integers for the integer classes)
// for a format into four output words; 'clamp' clamps every component to
// [0, 1] first (a NaN stays). The fixed-point classes clamp regardless, a
// NaN giving 0. Answers the class.
int32_t __glHwEncodeClearWords(const uint32_t colour[4], uint32_t formatCode, bool clamp, uint32_t out[4]);
// The packed small floats: half, the 11- and 10-bit unsigned floats and the
// shared-exponent triple, truncating.
uint32_t __glHwHalf(float value);
uint32_t __glHwSmallFloat(float value, bool tenBits);
uint32_t __glHwSharedExponent(float red, float green, float blue);

// Puts one colour target's encoded colour and write mask into the record.
void __glHwEncodeClearColor(const uint32_t colour[4], const CilView *target, const __GlContext *gc,
                            const uint8_t colourMask[4], uint32_t slot, CilClearArgs *record);
// The clear rectangle of a surface of level-0 size width x height; sets
// *whole when it covers the surface.
void __glHwClearRect(int32_t rect[4], const __GlContext *gc, uint32_t width, uint32_t height, bool *whole);

// The common worker: mask bits 0x4000 colour, 0x100 depth, 0x400 stencil,
// 0x200 accumulation; draw buffer 8 clears every colour target.
void __glHwClear(const uint32_t colour[4], uint32_t drawBuffer, __GlContext *gc, uint32_t mask, float depth,
                 int32_t stencil);

uintptr_t hwClear(__GlContext *gc, uintptr_t mask, uintptr_t, uintptr_t);
uintptr_t hwClearBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t drawBuffer, uintptr_t value);
uintptr_t hwClearBufferfi(__GlContext *gc, uintptr_t buffer, uintptr_t drawBuffer, uintptr_t depthStencil);
void __glHwInstallClearProcs(__GlContext *gc);

// Where the records go: the common layer's clear; a test may watch them.
using __GlHwClearSink = HRESULT (*)(__CilDevice *device, const CilClearArgs *record);
extern __GlHwClearSink __glHwClearSink;

// Bits of the device's cleared word: colour targets 0-7, then depth and
// stencil.
enum : uint32_t { kGlHwClearedDepth = 1u << 8, kGlHwClearedStencil = 1u << 9 };
