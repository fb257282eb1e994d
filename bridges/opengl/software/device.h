#pragma once
// The software rendering device of a GL context: its record, the buffer
// descriptors of the draw drawable's colour, depth and stencil buffers, the
// single fragment of the point, bitmap and pixel paths, and the routines of
// the device's procedure table, the buffer formats, the fragment tests, fog
// and blending.
#include <cstdint>

#include "context/context.h"

struct __GlSwBuffer;
struct __GlSwDevice;

// One fragment: window position, fixed-point depth, colour in buffer units.
struct __GlSwFragment {
    int32_t x, y;
    uint32_t z;
    float color[4];
};

typedef void (*__GlSwFragmentProc)(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *fragment);
typedef void (*__GlSwReadPixelProc)(__GlContext *gc, __GlSwBuffer *buffer, int32_t x, int32_t y, float out[4]);
typedef void (*__GlSwBufferProc)(__GlContext *gc, __GlSwBuffer *buffer);
typedef bool (*__GlSwSpanStage)(__GlContext *gc);
typedef void (*__GlSwFetchSpanProc)(__GlContext *gc, __GlSwBuffer *buffer, int32_t x, int32_t y, float *out,
                                    int32_t count);
typedef bool (*__GlSwDepthPixelProc)(__GlSwBuffer *depth, int32_t x, int32_t y, uint32_t z);
typedef bool (*__GlSwDepthElementProc)(__GlContext *gc, uint32_t depth, uint8_t *element);
typedef uint32_t (*__GlSwFetchDepthProc)(__GlSwBuffer *depth, int32_t x, int32_t y);
typedef void (*__GlSwPickDepthProc)(__GlContext *gc, __GlSwBuffer *depth, uint32_t index);
typedef uint32_t (*__GlSwReadStencilProc)(__GlSwBuffer *stencil, int32_t x, int32_t y);
typedef void (*__GlSwWriteStencilProc)(__GlContext *gc, __GlSwBuffer *stencil, int32_t x, int32_t y,
                                       uint32_t value);
typedef bool (*__GlSwTestStencilProc)(__GlContext *gc, __GlSwBuffer *stencil, int32_t x, int32_t y);
typedef void (*__GlSwStencilOpProc)(__GlSwBuffer *stencil, int32_t x, int32_t y);
typedef void (*__GlSwUpdateStencilProc)(__GlContext *gc);
typedef void (*__GlSwBlendFragmentProc)(__GlContext *gc, __GlSwBuffer *buffer, const __GlSwFragment *fragment,
                                        float out[4]);
typedef void (*__GlSwBlendColorsProc)(__GlContext *gc, const float source[4], const float *dest, float out[4]);
typedef void (*__GlSwBlendTermProc)(__GlContext *gc, const float source[4], const float *dest, float out[4]);
typedef void (*__GlSwBlendEquationProc)(__GlContext *gc, const float a[4], const float b[4], float out[4]);
typedef __GlSwFragment *(*__GlSwFogProc)(__GlContext *gc, __GlSwFragment *fragment, float distance);
typedef void (*__GlSwRenderProc)(__GlContext *gc);

// A buffer descriptor. The leading words are common to colour, depth and
// stencil descriptors; the format code fills the group of its kind.
struct __GlSwBuffer {
    uint32_t width, height, elementBits;
    uint8_t *base;    // as locked
    uint8_t *address; // used for pixel addressing
    uint32_t bytesPerElement, pitchElements, pitchBytes;
    int32_t xOrigin, yOrigin;
    uint32_t lockDepth; // hook locks taken and not yet given back

    // Colour.
    uint32_t redMax, greenMax, blueMax;
    uint8_t needsDestSpan;
    uint8_t *alphaTestTable;
    float redScale, greenScale, blueScale;
    uint32_t redMax2, greenMax2, blueMax2;
    uint32_t redShift, greenShift, blueShift, alphaShift;
    float alphaScale;
    uint32_t alphaMax;
    float redInvScale, greenInvScale, blueInvScale, alphaInvScale;
    uint32_t writeMask, keepMask;
    uint32_t channelMasks[4]; // red, green, blue, alpha as configured
    uint8_t floatFormat;
    __GlSwBufferProc repickProcs;
    __GlSwFragmentProc fragmentStore;
    __GlSwReadPixelProc readPixel[2];
    __GlSwFetchSpanProc readSpan, returnSpan;
    __GlSwSpanStage storeSpan, storeSpanMasked;
    __GlSwFetchSpanProc fetchDestSpan[2];

    // Depth.
    uint32_t maxDepth, depthBias, depthShift, depthMask, depthShiftLeft, depthFunc;
    float depthMaxFloat;
    __GlSwPickDepthProc pickDepthProc;
    __GlSwDepthPixelProc testDepth, storeDepth;
    __GlSwFetchDepthProc fetchDepth;

    // Stencil.
    uint8_t *stencilTestTable;
    uint32_t stencilMax, stencilBitOffset;
    uint8_t *stencilFailTable, *stencilDepthFailTable, *stencilDepthPassTable;
    uint32_t stencilValues; // entries of each table (2^s, s the configured stencil bits)
    __GlSwUpdateStencilProc updateStencil;
    __GlSwWriteStencilProc writeStencil;
    __GlSwReadStencilProc readStencil;
    __GlSwTestStencilProc testStencil;
    __GlSwStencilOpProc stencilFailOp, stencilDepthFailOp, stencilDepthPassOp;
};

// The span record: start values and x-steps of one run of pixels on a row,
// the addresses of its first depth and stencil elements and the buffer the
// store writes. The colour arrays and the live-pixel mask (one bit per
// pixel) are the device's.
inline constexpr uint32_t kGlSwMaxSpan = 2048;
inline constexpr uint32_t kGlSwMaxUnits = 8;
inline constexpr uint32_t kGlSwMaxStages = 15;
struct __GlSwSpanUnit {
    float s, t, r, q, rho2;
    uint8_t flag; // texel holds this pixel's sample of the unit
    float sq, tq, rq, rho2q;
    uint8_t texel[4];
};
struct __GlSwSpan {
    int32_t x, y;
    uint32_t z;
    float color[2][4];
    __GlSwSpanUnit tex[kGlSwMaxUnits];
    int32_t length;
    float dColor[2][4];
    int32_t dzdx, dzdx32;
    float dTex[kGlSwMaxUnits][5];
    uint8_t *depthAddress, *stencilAddress;
    uint8_t done;
    __GlSwBuffer *colorBuffer;
};
// What a texture unit's procedures read: the texture, its sampler record,
// the samplers of its dimensionality, filters and environment.
struct __GlTextureObject;
struct __GlTexLevel;
struct __GlSwSampler;
struct __GlTexEnv;
typedef void (*__GlSwTexSampleProc)(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                                    uint8_t out[4]);
struct __GlSwTexUnitState {
    const __GlTextureObject *texture;
    const __GlSwSampler *sampler;
    __GlSwTexSampleProc nearest, linear;
    uint32_t minFilter, magFilter, envMode, baseFormat;
    float envColor[4];
    float lodBias;
    const __GlTexEnv *env; // the unit's combine state
};
// A unit's texturing of one pixel: colour in place, the untextured colour,
// s/q, t/q, r/q, rho2/q, the unit.
typedef void (*__GlSwTextureProc)(__GlContext *gc, float *color, const float *untextured, const float *stq,
                                  float rho2, uint32_t unit);

// Vertices are the vertex front end's records, passed through untouched.
typedef void (*__GlSwPointProc)(__GlContext *gc, void *vertex);
typedef void (*__GlSwLineProc)(__GlContext *gc, void *a, void *b);
typedef void (*__GlSwTriangleProc)(__GlContext *gc, void *a, void *b, void *c);

// What the pickers chose (kept beside the device, one per context).
struct __GlSwPrimitiveProcs {
    __GlSwPointProc renderPoint;
    __GlSwLineProc renderLine, renderLineInner;
    __GlSwTriangleProc renderTriangle, fillTriangle, fillTriangleInner;
    uint8_t lineWide;
    uint8_t culledFace;      // 0 front, 1 back, 2 none
    uint8_t facePair[2];     // face of a negative and of a non-negative signed area
    uint8_t polygonModes[2]; // front, back: 0 point, 1 line, 2 fill
};

// Where each attribute of the current draw sits in a vertex (presence and
// byte offset); the texture sets run contiguously from set 0.
struct __GlSwVertexFormat {
    uint8_t scalar, color, secondary, backColor, backSecondary, fog;
    uint32_t scalarOffset, colorOffset, secondaryOffset, backColorOffset, backSecondaryOffset, fogOffset;
    uint32_t texSets;
    uint32_t texComponents[8], texOffsets[8];
};

// A triangle edge in 31-bit fixed point.
struct __GlSwEdge {
    int32_t littleStep, bigStep, fractionStep, x;
    uint32_t fraction;
};
// The scan converter's set-up of one triangle.
struct __GlSwTriangleSetup {
    __GlSwEdge leftEdge, rightEdge;
    float colorStepLittle[2][4], colorStepBig[2][4], colorDy[2][4];
    int32_t zStepLittle, zStepBig;
    float zDy, zDx;
    float texStepLittle[kGlSwMaxUnits][5], texStepBig[kGlSwMaxUnits][5], texDy[kGlSwMaxUnits][5];
};

// A line's run of pixels (first pixel, the little and big steps of the
// stepping rule, the minor-axis fraction), its stage lists with their
// continuations and save areas, and the set-up of the segment drawn.
inline constexpr uint32_t kGlSwMaxLineStages = 16;
struct __GlSwLine {
    int32_t lineX, lineY;
    int32_t lineLittleStepX, lineLittleStepY, lineBigStepX, lineBigStepY;
    uint32_t lineFraction;
    int32_t lineFractionStep;
    uint32_t lineYMajor;
    int32_t lineReplicas;
    uint32_t lineStippleBit, lineStippleRepeat;
    __GlSwSpanStage lineStages[kGlSwMaxLineStages], maskedLineStages[kGlSwMaxLineStages];
    int32_t firstReplicaStage, firstLineBufferStage, lineStageCount;
    __GlSwRenderProc processLineSpan;
    __GlSwSpanStage afterLineStages, afterMaskedLineStages, afterReplicaStages, afterMaskedReplicaStages;
    uint32_t maskSave[kGlSwMaxSpan / 32];
    float colorSave[kGlSwMaxSpan * 4];
    void *lineStart, *lineEnd;
    int32_t linePixels;
    float lineStartOffset, lineMajorLength;
    float aaLength, aaDirX, aaDirY, aaNormalX, aaNormalY;
    float aaAlongLittle, aaAlongBig, aaAcrossLittle, aaAcrossBig, aaAlong, aaAcross;
    float aaStippleOffset, aaInvStippleFactor;
    uint8_t clipInstalled; // the clip-box stage is in the lists
};

// The device's enables word (derived by the state validation).
enum : uint32_t {
    kGlSwClipToBox = 0x1,
    kGlSwDepthTest = 0x4,
    kGlSwStencilTest = 0x20,
    kGlSwDither = 0x40,
    kGlSwLogicOp = 0x80,
    kGlSwBlend = 0x100,
    kGlSwAlphaTest = 0x200,
    kGlSwColorMasking = 0x800,
    kGlSwFog = 0x2000,
    kGlSwBoundsCheck = 0x400000,
};
// lockMask bits.
enum : uint8_t { kGlSwLockDepth = 0x20, kGlSwLockStencil = 0x40 };

struct __GlSwDevice {
    __GlSwRenderProc renderPrimitive;
    __GlSwDepthElementProc depthTestSpan;
    __GlSwFogProc fogProc;
    __GlSwFragmentProc storePixelFragment;
    __GlSwFragmentProc processFragment, storeFragment;
    __GlSwBlendFragmentProc blendFragment;
    __GlSwBlendColorsProc blendColors;
    __GlSwBlendTermProc blendSrcTerm, blendDstTerm;
    __GlSwBlendEquationProc blendEquation;

    uint32_t alphaTableSize;
    float alphaIndexScale, zero, half;
    float depthScale, redScale, greenScale, blueScale, alphaScale;
    uint32_t enables;
    float *spanColors, *spanSecondaryColors;
    uint32_t *spanMask;
    __GlSwSpan span;
    // The span stage lists the validation builds and the runner.
    __GlSwSpanStage spanStages[kGlSwMaxStages], maskedSpanStages[kGlSwMaxStages];
    int32_t firstBufferStage, stageCount;
    __GlSwRenderProc processSpan;
    uint32_t polygonStipple[32];
    float *spanScratch; // the front-and-back runner's saved colours
    uint32_t textureUnits; // enabled units the texturing stage runs
    uint8_t separateSpecular;
    __GlSwTextureProc textureProcs[kGlSwMaxUnits];
    __GlSwTexUnitState texUnits[kGlSwMaxUnits];
    uint8_t skipDraw, needsClip;
    __GlSwBuffer *drawBuffer, *readBuffer;
    uint8_t floatColorBuffer, clampColors;
    float fogColor[4], blendColor[4];
    float alphaRef;
    uint8_t lockMask;
    void *clipContext;
    __GlSwPrimitiveProcs primitives;
    // The draw taken from the request.
    __GlSwVertexFormat vertexFormat;
    uint8_t sequential, lineStippleStarted;
    uint32_t indexCount, indexSize, vertexCount, vertexStride, attribFlags;
    const uint8_t *indexData, *vertexData, *edgeFlagData;
    const uint32_t *clipCodes;
    const float *clipPositions;
    __GlSwVertex *flatColorVertex; // the provoking vertex of the primitive drawn
    __GlSwTriangleSetup tri;
    __GlSwLine line;
};

// The software table's slots (the context's swProcs, a full procedure table).
enum : uint32_t {
    kGlSwAttachBuffers = 0,
    kGlSwLoseCurrentSlot = 1,
    kGlSwDestroyDevice = 2,
    kGlSwDrawPrimitive = 5,
    kGlSwDrawPixels = 7,
    kGlSwReadPixels = 8,
    kGlSwCopyPixels = 9,
    kGlSwBitmap = 10,
    kGlSwDrawRasterPos = 11,
    kGlSwResizeBuffers = 12,
    kGlSwRefreshBuffers = 17,
    kGlSwDeviceSlot = 18,
    kGlSwBeginPrimitive = 19,
    kGlSwBeginPrimitiveCached = 20,
    kGlSwEndDrawA = 22,
    kGlSwEndDrawB = 23,
};

// The drawable's blocks the device gives descriptors.
inline constexpr uint32_t kGlSwBlocks = 15;
enum : uint32_t { kGlSwBlockExtra = 9, kGlSwBlockDriver = 14 };
// The configuration words the device reads.
enum : uint32_t {
    kGlSwCfgFloat = 1,
    kGlSwCfgDouble = 2,
    kGlSwCfgSecondBack = 3,
    kGlSwCfgDepth = 6,
    kGlSwCfgStencil = 7,
    kGlSwCfgRedMask = 15,
    kGlSwCfgAlphaMask = 18,
    kGlSwCfgColorBits = 19,
    kGlSwCfgDepthBits = 25,
    kGlSwCfgStencilBits = 26,
    kGlSwCfgDriverWord = 28,
};

inline __GlSwDevice *__glSwDeviceOf(const __GlContext *gc)
{
    return gc->swDevice;
}

// Device and table.
uint32_t __glSwInitDevice(__GlContext *gc);
void __glSwInitDeviceRecord(__GlContext *gc, __GlSwDevice *device);
uintptr_t __glSwDestroyDevice(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwLoseCurrent(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwAttachBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwResizeBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwRefreshBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwBeginPrimitive(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t);
uintptr_t __glSwDrawPrimitive(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwReleaseSampler(__GlContext *gc, uintptr_t texture, uintptr_t, uintptr_t);
void __glSwUpdateScales(__GlContext *gc);
// Copies the hardware table's data slots the draw paths read of whichever
// table is current (all but the emitter and the hardware context).
void __glSwCopyHwDataSlots(__GlContext *gc);
// Test hook: the allocation that fails next (1 the device record, 2 the
// first span array, 3 the second, 4 the mask), 0 for none.
extern uint32_t __glSwInitFailAt;

// Descriptors of a drawable.
bool __glSwAllocBuffers(__GlDrawable *drawable);
void __glSwFreeBuffers(__GlDrawable *drawable);
void __glSwFreeBufferOwner(__GlDrawable *drawable);
void __glSwInitBufferFormats(__GlDrawable *drawable);

// Locks (format: GL_COLOR or any colour format, GL_DEPTH_COMPONENT,
// GL_STENCIL_INDEX, GL_DEPTH_STENCIL).
void __glSwLockBuffer(__GlContext *gc, uint32_t format, bool forRead);
void __glSwUnlockBuffer(__GlContext *gc, uint32_t format, bool forRead);
// Pitch in elements of a pitch in bytes (an exact division; 0 for no element).
uint32_t __glSwPitchInElements(uint32_t pitchBytes, uint32_t bytesPerElement);

// Colour formats and stores.
void __glSwSetColorFormat(__GlSwBuffer *buffer, const __GlConfig *config);
void __glSwSelectDrawBuffer(__GlContext *gc);
void __glSwSelectReadBuffer(__GlContext *gc);
void __glSwRepickColorBuffers(__GlContext *gc);
bool __glSwStoreSpanGeneral(__GlContext *gc);
bool __glSwStoreSpanGeneralMasked(__GlContext *gc);
bool __glSwStoreSpan16General(__GlContext *gc);
bool __glSwStoreSpan16FastRound(__GlContext *gc);
bool __glSwStoreSpan16FastDither(__GlContext *gc);
// The rounding offset of the dither matrix at (x, y): (2d + 1) / 32.
float __glSwDitherOffset(int32_t x, int32_t y);
// Whether (x, y) lies inside a locked descriptor (never true unlocked).
inline bool __glSwPixelInside(const __GlSwBuffer *b, int32_t x, int32_t y)
{
    return b && b->address && x >= b->xOrigin && y >= b->yOrigin && x < int32_t(b->width) &&
           y < int32_t(b->height) && uint32_t(x + b->xOrigin) < b->pitchElements;
}
// The element at (x, y); only for positions __glSwPixelInside accepts, whose
// offsets lie inside the locked rows.
inline uint8_t *__glSwElementAddress(const __GlSwBuffer *b, int32_t x, int32_t y)
{
    const uint32_t index = uint32_t(b->yOrigin + y) * b->pitchElements + uint32_t(b->xOrigin + x);
    return b->address + size_t(index) * b->bytesPerElement;
}

// Half precision.
uint16_t __glSwFloatToHalf(float f);
float __glSwHalfToFloat(uint16_t h);
void __glSwHalfToFloatInto(uint16_t h, float *out);

// Depth.
void __glSwSetDepthFormat(__GlSwBuffer *depth, const __GlConfig *config);
void __glSwPickDepthPixelProc(__GlContext *gc, __GlSwBuffer *depth, uint32_t index);
extern const __GlSwDepthPixelProc depthPixelProcs[32];
extern const __GlSwDepthElementProc depthElementProcs[32];
uint32_t __glSwDepthIndex(uint32_t func, bool writes, uint32_t elementBits);
// The element's depth as buffer units of a fixed-point depth.
uint32_t __glSwDepthToBuffer(const __GlSwBuffer *depth, uint32_t z);

// Stencil.
void __glSwInitStencilFormat(__GlSwBuffer *stencil, const __GlConfig *config);
void __glSwUpdateStencilTables(__GlContext *gc);
void __glSwBuildStencilOpTable(__GlContext *gc, uint8_t *table, uint32_t reference, uint32_t writeMask,
                               uint32_t op);
void __glSwFreeStencilTables(__GlDrawable *drawable);

// Fragment chains, fog.
void __glSwPickFragmentProc(__GlContext *gc);
extern const __GlSwFragmentProc fragmentTestProcs[8];
void __glSwStoreFragmentFrontBack(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *fragment);
__GlSwFragment *__glSwFogColor(__GlContext *gc, __GlSwFragment *fragment, float distance);
// The fog factor (1 no fog, 0 all fog) of |distance|.
float __glSwFogFactor(const __GlContext *gc, float distance);
void __glSwFogScaledColor(__GlContext *gc, const float in[4], float distance, float out[4]);
inline constexpr float kGlSwE = 2.7182817f;

// Blending.
void __glSwPickBlendProc(__GlContext *gc);
void __glSwBlendFragmentWithDest(__GlContext *gc, __GlSwBuffer *buffer, const __GlSwFragment *fragment,
                                 float out[4]);
void __glSwBlendFragmentNoDest(__GlContext *gc, __GlSwBuffer *buffer, const __GlSwFragment *fragment,
                               float out[4]);
void __glSwFetchSpanByPixels(__GlContext *gc, __GlSwBuffer *buffer, int32_t x, int32_t y, float *out,
                             int32_t count);
extern const uint32_t __glSwDitherTable[16];

// The pixel rectangle operations (the first word points at the operation's
// __GlPixelOpArgs) and the pixel-fragment procedure.
uintptr_t __glSwDrawPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
uintptr_t __glSwReadPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
uintptr_t __glSwCopyPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
void __glSwDrawPixelsCore(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const void *pixels);
void __glSwStorePixelFragment(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *fragment);
// The bitmap entry and the raster-position entry.
uintptr_t __glSwBitmap(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glSwDrawRasterPos(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
// Validates the software state when a software dirty word is set.
void __glSwValidateWhenChanged(__GlContext *gc);
// Waits for the draw drawable's mutex and releases it; 1.
uintptr_t __glSwHoldDrawableMutex(__GlContext *gc);

// The names the pixel paths know these by.
inline float __glSwPixelCentre(const __GlSwDevice *device)
{
    return device->half;
}
inline const __GlSwBuffer *__glSwDepthDescriptor(const __GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferDepth] : nullptr;
}
inline const __GlSwBuffer *__glSwStencilDescriptor(const __GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
}
inline bool __glSwHasDepth(const __GlContext *gc)
{
    return __glSwDepthDescriptor(gc) != nullptr;
}
inline bool __glSwHasStencil(const __GlContext *gc)
{
    return __glSwStencilDescriptor(gc) != nullptr;
}
// The fragment z of depth 1.0 (0 without a depth buffer).
inline uint32_t __glSwDepthMax(const __GlContext *gc)
{
    const __GlSwBuffer *depth = __glSwDepthDescriptor(gc);
    return depth ? depth->maxDepth : 0;
}
// The lock and unlock with the format first and the read side last.
inline void __glSwLockBufferFor(uint32_t format, __GlContext *gc, bool readSide)
{
    __glSwLockBuffer(gc, format, readSide);
}
inline void __glSwUnlockBufferFor(uint32_t format, __GlContext *gc, bool readSide)
{
    __glSwUnlockBuffer(gc, format, readSide);
}
// Texture deletion's release of a texture's software data.
inline void swReleaseTexture(__GlContext *gc, void *texture)
{
    __glSwReleaseSampler(gc, reinterpret_cast<uintptr_t>(texture), 0, 0);
}
