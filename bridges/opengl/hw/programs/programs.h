#pragma once
// The program side of the hardware back end: the GL_EXT_vertex_shader
// swizzle and write-mask hooks (slots 161 and 162) and the GLSL built-in
// state uniforms' writers and values.
#include <cstdint>

#include "context/context.h"

// A swizzle as the vertex-shader generator takes it: 2 bits a component
// (component c at bits 2c) in each select word, one bit a component in
// each mask.
struct __GlHwSwizzle {
    uint32_t sourceSelect, negateSelect, constantSelect;
    uint32_t plainMask, negateMask, constantMask;
};
// From four selectors GL_X_EXT ... GL_NEGATIVE_ONE_EXT; false (out
// untouched) when any selector is outside that range.
bool __glHwSwizzleExt(const uint32_t selectors[4], __GlHwSwizzle *out);
// out = x | y << 1 | z << 2 | w << 3 (each flag nonzero or not).
uint32_t __glHwWriteMaskExt(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
// Slot 161: (selectors, out swizzle, the shader object's flag word); a bad
// selector sets bit 0 of the flag word. Slot 162: (four flag bytes, out word).
uintptr_t __glHwSwizzleExtProc(__GlContext *gc, uintptr_t selectors, uintptr_t out, uintptr_t flagWord);
uintptr_t __glHwWriteMaskExtProc(__GlContext *gc, uintptr_t flags, uintptr_t out, uintptr_t);
void __glHwInstallProgramProcs(__GlContext *gc);
