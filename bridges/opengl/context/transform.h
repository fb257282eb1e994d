#pragma once
// The fixed-function transform state: the matrix mode with its three mode
// procs, the matrix stacks (modelview, projection, eight texture units,
// sixteen program matrices, colour), the projection serials that keep each
// modelview entry's combined matrix current, and the matrix procs.
#include <cstdint>

#include "context/matrix_math.h"

struct __GlContext;
struct __GlEntryTable;

inline constexpr uint32_t kGlProgramMatrices = 16;
inline constexpr uint32_t kGlProgramMatrixStackDepth = 16;

struct __GlMatrixStack {
    __GlMatrixEntry *base, *top;
    uint32_t depth;
};

typedef void (*__GlModeProc)(__GlContext *gc);

struct __GlMatrixProcs {
    void (*copy)(__GlMatrix *dst, const __GlMatrix *src);
    void (*invert)(__GlMatrix *dst, const __GlMatrix *src);
    void (*identity)(__GlMatrix *m);
    void (*multiply)(float dst[16], const float a[16], const float b[16]);
};

struct __GlTransformState {
    uint32_t matrixMode;
    __GlModeProc push, pop, loadIdentity;
    __GlMatrixStack modelview, projection;
    uint32_t projectionSerial;
    __GlMatrixStack texture[8];
    __GlMatrixStack program[kGlProgramMatrices];
    __GlMatrixStack color;
    uint32_t programMatrixChanged; // bit i: program matrix i changed
    __GlMatrixProcs procs;
};

// Creation: the modelview mode and the stacks, every first entry the
// identity; 0 when a stack cannot be allocated (what was made is freed).
uint32_t __glInitTransformState(__GlContext *gc);
void __glFreeTransformState(__GlContext *gc);
uint32_t __glCombineMatrixKind(uint32_t current, uint32_t operand);
void __glRenumberProjectionSerials(__GlContext *gc);
// The current mode's top matrix, plain and transposed, and its stack depth
// (0, with nothing written, for a texture unit without a stack).
void __glGetCurrentMatrix(__GlContext *gc, float out[16]);
void __glGetCurrentMatrixTransposed(__GlContext *gc, float out[16]);
uint32_t __glGetCurrentMatrixStackDepth(__GlContext *gc);

const __GlEntryTable &__glTransformEntries();
