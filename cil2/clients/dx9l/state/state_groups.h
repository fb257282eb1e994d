#pragma once
// The 55 state groups of the hardware device and the state-emission table:
// per group the bits a full re-emission marks, the emission pass and the
// handler that turns the group's shadowed state into register packets, with
// the groups each handler may mark. The list is written once (below) and
// expanded into the group numbers, the names and the table.
//
// The pass invariant: every group a handler marks lies in a later pass than
// the handler's own, so one validation walk settles every cascade. The
// table is checked for it at compile time (emission_table.cpp).
#include <cstdint>

struct HardwareDevice;

// A group's emission handler: called with the group's accumulated dirty
// bits, it writes packets at the device's command cursor and may mark groups
// of later passes. Its result is not used.
typedef void (*StateHandler)(HardwareDevice *hw, uint32_t bits);

// The marks column: a set of groups.
#define QX_MARKS(group) (uint64_t(1) << (group))

// name, pass, full mask, handler, groups it marks
#define QX_STATE_GROUPS(X)                                                                                   \
    X(SG_PRIMITIVE_CLASS, 0, 0x1, EmitPrimitiveClass, QX_MARKS(SG_DEPTH_BIAS))                               \
    X(SG_STREAM_BUFFERS, 0, 0xffff, EmitStreamBuffers, 0)                                                    \
    X(SG_INDEX_BUFFER, 0, 0x1, EmitIndexBuffer, 0)                                                           \
    X(SG_STREAM_OFFSETS, 0, 0xffff, EmitStreamOffsets, 0)                                                    \
    X(SG_FILL_MODE, 1, 0x1, EmitFillMode, 0)                                                                 \
    X(SG_CULL_MODE, 0, 0x1, EmitCullMode, 0)                                                                 \
    X(SG_CLIP_ENABLE, 1, 0x1, EmitClipEnable, 0)                                                             \
    X(SG_ZBIAS, 1, 0x1, EmitZBias, 0)                                                                        \
    X(SG_DEPTH_BIAS, 1, 0x1, EmitDepthBias, 0)                                                               \
    X(SG_SLOPE_SCALE_BIAS, 0, 0x1, EmitSlopeScaleBias, 0)                                                    \
    X(SG_SCISSOR, 2, 0x1, EmitScissor, 0)                                                                    \
    X(SG_ANTIALIAS, 6, 0x1, EmitAntialias, 0)                                                                \
    X(SG_EDGE_ANTIALIAS, 0, 0x1, EmitEdgeAntialias, 0)                                                       \
    X(SG_LINE_PATTERN, 0, 0x1, EmitLinePattern, 0)                                                           \
    X(SG_SHADE_MODE, 0, 0x1, EmitShadeMode, 0)                                                               \
    X(SG_LAST_PIXEL, 0, 0x1, EmitLastPixel, 0)                                                               \
    X(SG_POINT_SIZE_RANGE, 0, 0x1, EmitPointSizeRange, 0)                                                    \
    X(SG_POINT_SPRITE, 1, 0x1, EmitPointSprite, 0)                                                           \
    X(SG_W_INFO, 0, 0x1, EmitWInfo, QX_MARKS(SG_FOG))                                                        \
    X(SG_VIEWPORT, 1, 0x1, EmitViewport, 0)                                                                  \
    X(SG_TEXCOORD_WRAP, 0, 0xffff, EmitTexcoordWrap, 0)                                                      \
    X(SG_TEXTURE_BINDING, 0, 0xffff, EmitTextureBinding,                                                     \
      QX_MARKS(SG_SAMPLER_BORDER) | QX_MARKS(SG_SAMPLER_FILTER))                                             \
    X(SG_SAMPLER_ADDRESS, 1, 0xfffff, EmitSamplerAddress, QX_MARKS(SG_SAMPLER_BORDER))                       \
    X(SG_SAMPLER_BORDER, 2, 0xfffff, EmitSamplerBorder, 0)                                                   \
    X(SG_SAMPLER_FILTER, 1, 0xfffff, EmitSamplerFilter, 0)                                                   \
    X(SG_SAMPLER_LOD_BIAS, 0, 0xfffff, EmitSamplerLodBias, 0)                                                \
    X(SG_SAMPLER_SRGB, 1, 0xfffff, EmitSamplerSrgb, 0)                                                       \
    X(SG_SAMPLER_ELEMENT_INDEX, 0, 0xfffff, EmitNothing, 0)                                                  \
    X(SG_RENDER_TARGETS, 0, 0xf, EmitRenderTargets,                                                          \
      QX_MARKS(SG_SAMPLE_MASK) | QX_MARKS(SG_FOG) | QX_MARKS(SG_DEPTH_STENCIL_CONTROL) |                     \
          QX_MARKS(SG_COLOR_WRITE_MASK) | QX_MARKS(SG_SRGB_WRITE) | QX_MARKS(SG_ALPHA_SKIP))                 \
    X(SG_TARGET_ENABLE, 5, 0xf, EmitTargetEnable,                                                            \
      QX_MARKS(SG_ANTIALIAS) | QX_MARKS(SG_SAMPLE_MASK) | QX_MARKS(SG_MULTISAMPLE) |                         \
          QX_MARKS(SG_MSAA_ALPHA_TEST) | QX_MARKS(SG_ALPHA_SKIP))                                            \
    X(SG_SAMPLE_MASK, 6, 0x1, EmitSampleMask, 0)                                                             \
    X(SG_MULTISAMPLE, 6, 0x1, EmitMultisample, 0)                                                            \
    X(SG_BLEND_FUNC, 2, 0x1, EmitBlendFunc, QX_MARKS(SG_ALPHA_SKIP))                                         \
    X(SG_BLEND_ENABLE, 2, 0xf, EmitBlendEnable, QX_MARKS(SG_ALPHA_SKIP))                                     \
    X(SG_BLEND_FACTOR, 0, 0x1, EmitBlendFactor, 0)                                                           \
    X(SG_ALPHA_TEST_ENABLE, 0, 0x1, EmitAlphaTestEnable, QX_MARKS(SG_ALPHA_SKIP))                            \
    X(SG_ALPHA_REF, 0, 0x1, EmitAlphaRef, 0)                                                                 \
    X(SG_ALPHA_FUNC, 0, 0x1, EmitAlphaFunc, 0)                                                               \
    X(SG_FOG, 1, 0x1, EmitFog, 0)                                                                            \
    X(SG_FOG_COLOR, 0, 0x1, EmitFogColor, 0)                                                                 \
    X(SG_DEPTH_STENCIL_CONTROL, 4, 0x1, EmitDepthStencilControl, QX_MARKS(SG_ALPHA_SKIP))                    \
    X(SG_Z_RANGE, 1, 0x1, EmitZRange, 0)                                                                     \
    X(SG_STENCIL, 2, 0x1, EmitStencil, QX_MARKS(SG_DEPTH_STENCIL_CONTROL))                                   \
    X(SG_COLOR_WRITE_MASK, 1, 0xf, EmitColorWriteMask,                                                       \
      QX_MARKS(SG_BLEND_ENABLE) | QX_MARKS(SG_DEPTH_STENCIL_CONTROL) | QX_MARKS(SG_ALPHA_SKIP))              \
    X(SG_DITHER, 0, 0x1, EmitDither, 0)                                                                      \
    X(SG_SRGB_WRITE, 1, 0x1, EmitSrgbWrite, 0)                                                               \
    X(SG_TARGET_BLEND_STATE, 4, 0x1, EmitTargetBlendState, 0)                                                \
    X(SG_BUMP_MATRIX, 0, 0xf, EmitBumpMatrix, 0)                                                             \
    X(SG_BUMP_LUMINANCE, 0, 0xf, EmitBumpLuminance, 0)                                                       \
    X(SG_TEXTURE_TRANSFORM, 1, 0x1, EmitTextureTransform, 0)                                                 \
    X(SG_CONVOLUTION, 0, 0x1, EmitConvolution, 0)                                                            \
    X(SG_TARGET_MODE, 1, 0x1, EmitTargetMode, 0)                                                             \
    X(SG_ALPHA_TO_COVERAGE, 0, 0x1, EmitAlphaToCoverage, 0)                                                  \
    X(SG_MSAA_ALPHA_TEST, 6, 0x1, EmitMsaaAlphaTest, 0)                                                      \
    X(SG_ALPHA_SKIP, 6, 0x1, EmitAlphaSkip, 0)

enum StateGroup : uint32_t {
#define QX_STATE_GROUP_ENUM(name, pass, mask, handler, marks) name,
    QX_STATE_GROUPS(QX_STATE_GROUP_ENUM)
#undef QX_STATE_GROUP_ENUM
        kStateGroupCount
};
static_assert(kStateGroupCount == 55, "55 state groups");

// The passes of a walk: the highest pass of the table plus one.
inline constexpr uint32_t kStatePassCount = 7;

// One row of the emission table. The marks column is kept beside the three
// columns the walk reads, so that the pass invariant can be proved.
struct StateGroupRow {
    uint32_t fullMask;
    uint32_t pass;
    StateHandler handler;
    uint64_t marks; // bit g: the handler may mark group g
};

// The table the device walks: rows by group number.
extern const StateGroupRow kStateEmissionTable[kStateGroupCount];
extern const char *const kStateGroupNames[kStateGroupCount];

// The handlers of the table (state/emit_*.cpp).
#define QX_STATE_HANDLER_DECLARE(name, pass, mask, handler, marks)                                           \
    void handler(HardwareDevice *hw, uint32_t bits);
QX_STATE_GROUPS(QX_STATE_HANDLER_DECLARE)
#undef QX_STATE_HANDLER_DECLARE

// ---- Marks ----------------------------------------------------------------------

// A mark travels as one word: the group in the low 16 bits, the bit in bits
// 16-20. Constant marks are checked when they are built: a group above 54
// or a bit above 31 calls a routine that is not constexpr, so the build stops.
void StateMarkOutOfRange();
consteval uint32_t StateMark(uint32_t group, uint32_t bit = 0)
{
    if (group >= kStateGroupCount || bit > 31)
        StateMarkOutOfRange();
    return group | bit << 16;
}

// Marks one group dirty with one bit. A group above 54 or a bit above 31 is
// a fault of the caller: the debug build stops on it, the release build
// drops the mark (with a log line).
void MarkStateDirty(HardwareDevice *hw, uint32_t mark);
inline void MarkStateDirty(HardwareDevice *hw, uint32_t group, uint32_t bit)
{
    MarkStateDirty(hw, group | bit << 16);
}
// Marks every set bit of a mask of one group (bits 0-31).
void MarkStateBits(HardwareDevice *hw, uint32_t group, uint32_t bits);
