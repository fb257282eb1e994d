#pragma once
// Fragment and framebuffer state: stencil (one-sided, separate, two-sided
// with its active face), blending, the alpha and depth tests, logic op, the
// clear values, the write masks, the draw and read buffers, colour clamping,
// and the creation-time defaults of all of it.
#include <cstdint>

#include "context/dirty.h"

struct __GlContext;
struct __GlEntryTable;

// One face of a stencil set: seven words.
struct __GlStencilFace {
    uint32_t func;
    int32_t ref;
    uint32_t valueMask, fail, depthFail, depthPass, writeMask;
};
static_assert(sizeof(__GlStencilFace) == 7 * 4, "seven words per face");
struct __GlStencilSet {
    __GlStencilFace front, back;
};

inline constexpr uint32_t kGlMaxDrawBuffers = 8;
// The back end's buffer-selection procedures.
enum : uint32_t { kGlHwDrawBuffers = 33, kGlHwDrawBuffer = 34, kGlHwReadBuffer = 35 };

struct __GlFragmentState {
    // The effective set (validation refreshes it from one of the other two),
    // the set the one-sided and separate setters write, and the two-sided
    // set, of which only the active face is written.
    __GlStencilSet stencil, stencilOneSided, stencilTwoSided;
    int32_t clearStencil;
    uint32_t activeStencilFace;
    uint32_t blendEquationRgb, blendEquationAlpha;
    uint32_t alphaFunc;
    float alphaRef;
    uint32_t blendSrcRgb, blendDstRgb, blendSrcAlpha, blendDstAlpha;
    float blendColor[4];
    uint32_t logicOp;
    // Floats from glClearColor, integers from glClearColorIiEXT/IuiEXT.
    union {
        float f[4];
        uint32_t u[4];
    } clearColor;
    float clearIndex;
    uint32_t indexWriteMask;
    // The applied write masks the deferred words feed: channel c of draw
    // buffer i at 4i + c, and the depth write mask.
    uint8_t colorMask[4 * kGlMaxDrawBuffers];
    uint8_t depthWriteMask;
    uint32_t drawBuffers[kGlMaxDrawBuffers]; // effective
    uint32_t requestedDrawBuffer;
    uint32_t depthFunc;
    float clearDepth;
    float clearAccum[4];
    // The three clamp settings (GL_TRUE, GL_FALSE or GL_FIXED_ONLY).
    uint32_t clampVertex, clampFragment, clampRead;
};

// Creation-time defaults, in InitContextState.
void __glInitStencilState(__GlContext *gc);
void __glInitFragmentState(__GlContext *gc);
// The draw and read buffers of a bound framebuffer object.
void __glSetFboDrawBuffers(__GlContext *gc, int32_t n, const uint32_t *bufs);
void __glSetFboReadBuffer(__GlContext *gc, uint32_t buf);

const __GlEntryTable &__glFragmentEntries();
