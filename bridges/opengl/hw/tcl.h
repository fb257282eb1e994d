#pragma once
// The fixed-function transform constants: the vertex constant registers the
// generated vertex shaders read (matrices, fog, the constant vector) with
// their dirty bitmap, and the key words of the fixed-function vertex stage.
// Built so far: the record, the modelview and modelview-projection rows
// (c4-c11), the constant vector c18 and the fog constants c236.
#include <cstdint>

struct __GlContext;

inline constexpr uint32_t kGlTclRegisters = 256;
inline constexpr uint32_t kGlTclKeyWords = 7;
// Register indices of the layout.
enum : uint32_t {
    kGlTclModelview = 4,
    kGlTclModelviewProjection = 8,
    kGlTclConstantVector = 18,
    kGlTclFog = 236,
};

struct __GlHwTclState {
    uint32_t key[kGlTclKeyWords];
    uint8_t keyChanged;
    float constants[kGlTclRegisters][4];
    uint32_t dirty[kGlTclRegisters / 16]; // bit (c mod 16) of word c / 16
    uint32_t derived;                     // derived-constant flags
};

// Start values: every register zero but c18 = (0, 0.5, 1, -1), all dirty.
void __glHwInitTclState(__GlHwTclState *tcl);
// Writes register c (marking it dirty) when c is inside the array.
void __glHwSetTclConstant(__GlHwTclState *tcl, uint32_t c, const float v[4]);
// c4-c7 the modelview rows, c8-c11 the rows of projection x modelview, from
// the modelview stack's top entry.
void __glHwSetModelviewConstants(__GlHwTclState *tcl, const __GlContext *gc);
// c236: (density x log2(e), end / (end - start), density, 1 / (end - start));
// with end equal to start, y = 1 and w = 0.
void __glHwSetFogConstants(__GlHwTclState *tcl, const __GlContext *gc);
// Copies the 16 registers of group g (c = 16g .. 16g + 15) as 64
// little-endian floats, the layout of one constant page.
void __glHwCopyTclGroup(const __GlHwTclState *tcl, uint32_t group, float out[64]);
