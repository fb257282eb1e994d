#pragma once
// The GL context record: the OS-service block copied at creation (its
// allocation callbacks serve every per-context record), the nineteen context
// methods, the drawables and configuration, the limits, the four dispatch
// tables with the active-table selector, the begin-state and error words, the
// hardware procedures and the name tables. State areas of work still to come
// are noted where they go.
#include <atomic>
#include <cstdint>

#include "context/dirty.h"
#include "context/dispatch.h"
#include "context/draw_validate.h"
#include "context/enables.h"
#include "context/fragment.h"
#include "context/forward_compatible.h"
#include "context/names.h"
#include "context/queries.h"
#include "context/counters.h"
#include "context/raster_vertex.h"
#include "vertex/arrays.h"
#include "vertex/batch.h"
#include "context/raster.h"
#include "context/transform.h"
#include "context/transform_feedback.h"
#include "vertex/select_feedback.h"
#include "vertex/evaluators/evaluators.h"
#include "textures/objects.h"
#include "pixels/pixel_state.h"
#include "context/validate.h"
#include "framebuffers/objects.h"
#include "lists/records.h"
#include "shaders/glsl/objects.h"
#include "wgl/wgl.h"

// GL errors and the few enums the record's own code uses.
enum : uint32_t {
    GL_INVALID_ENUM = 0x500,
    GL_INVALID_VALUE = 0x501,
    GL_INVALID_OPERATION = 0x502,
    GL_OUT_OF_MEMORY = 0x505,
    GL_INVALID_FRAMEBUFFER_OPERATION = 0x506,
    GL_RENDER = 0x1C00,
    GL_DONT_CARE = 0x1100,
};

// The 31-word framebuffer configuration of a pixel format.
struct __GlConfig {
    uint32_t words[31];
};
inline constexpr uint32_t kGlConfigDoubleBuffered = 2;

struct __GlDrawable;
struct __GlBufferRegionList;
struct __GlSwBuffer;
struct __GlSwDevice;
struct __GlClipContext;
struct __GlAtiFsState;
struct __GlExtVsState;
struct __GlArbProgramState;

// The drawable operations the back end fills (every one set, a no-op where
// the back end has nothing to do).
typedef uintptr_t (*__GlDrawableOp)(__GlDrawable *drawable, uintptr_t a, uintptr_t b);
struct __GlDrawableOps {
    __GlDrawableOp destroySecond, geometryAppliedSecond, releaseBuffersSecond;
    __GlDrawableOp destroyFirst, geometryAppliedFirst, releaseBuffersFirst;
    __GlDrawableOp loseFocus, windowGone, swapHintReset;
    __GlDrawableOp initBuffer, releaseBuffer, releaseWhenIdle;
    __GlDrawableOp leaveFullScreen, applyFullScreenChange;
    __GlDrawableOp present, twoPlanePresent, fullScreenQuery, screenCaptureCheck;
};

// A buffer descriptor of a drawable: ten words, the first six named.
struct __GlBufferDescriptor {
    uint32_t width, height;
    uint32_t elementBits, bytesPerElement;
    void *surface;
    const void *hwFormat;
    uint32_t words[4];
};
// Descriptors: 0 front-left, 1 front-right, 2 back-left, 3 back-right or the
// second back buffer, 4-7 auxiliary, 8 the front GL draws into, 9 the extra
// colour surface, 10 the layer plane, 11 accumulation, 12 depth, 13 stencil.
inline constexpr uint32_t kGlDrawableBuffers = 14;
enum : uint32_t {
    kGlBufferFrontLeft = 0,
    kGlBufferFrontRight = 1,
    kGlBufferBackLeft = 2,
    kGlBufferBackRight = 3,
    kGlBufferFront = 8,
    kGlBufferLayer = 10,
    kGlBufferAccum = 11,
    kGlBufferDepth = 12,
    kGlBufferStencil = 13,
};

// The part of a drawable the GL context and the back end see (the WGL
// layer's record encloses it): its reference count and configuration come
// first.
struct __GlDrawable {
    int32_t refCount;
    __GlConfig config;
    __GlBufferDescriptor buffers[kGlDrawableBuffers];
    int32_t appliedX, appliedY;
    int32_t clientOffsetX, clientOffsetY;
    int32_t width, height;
    int32_t windowWidth, windowHeight;
    int32_t geometryCount;
    uint8_t yInverted; // rows run top down: window and memory-DC drawables
    int32_t displayable;
    int32_t kind; // 0 window or memory DC, 1 pbuffer
    uint32_t monitorCoverage;
    uint8_t fullScreen, fullScreenPending, repaint, fullScreenChanged, displayChanged, swapPending, created;
    uint32_t colourFormat, depthFormat, stencilFormat, accumFormat;
    __GlDrawableOps ops;
    HANDLE *mutex;
    void *(*allocate)(uint32_t bytes);
    void *(*allocateArray)(uint32_t count, uint32_t size);
    void *(*reallocate)(void *block, uint32_t bytes);
    void (*free)(void *block);
    void (*addSwapHint)(__GlDrawable *drawable, int32_t x, int32_t y, int32_t width, int32_t height);
    void (*resetSwapHints)(__GlDrawable *drawable);
    HDC (*getDc)(__GlDrawable *drawable);
    void *owner;        // the enclosing WGL record
    void *renderTexture; // a pbuffer's record
    __GlBufferRegionList *bufferRegions;
    void *hwDrawable; // the back end's record of the drawable
    // The software device's descriptor of each buffer block (block 14 the
    // colour buffer of the driver word), their owner record and its three
    // callbacks: free the owner, a check that answers true, free all
    // descriptors.
    __GlSwBuffer *swBuffers[15];
    void *swOwner;
    void (*swFreeOwner)(__GlDrawable *drawable);
    uint32_t (*swOwnerCheck)(__GlDrawable *drawable);
    void (*swFreeAll)(__GlDrawable *drawable);
};

struct __GlContext;

// The context methods, in slot order.
struct __GlContextMethods {
    uint32_t (*destroyContext)(__GlContext *gc);
    uint32_t (*loseCurrent)(__GlContext *gc, void *saveSlot);
    uint32_t (*makeCurrent)(__GlContext *gc, int32_t threadSlot, void *saveSlot);
    uint32_t (*shareLists)(__GlContext *gc, __GlContext *source);
    uint32_t (*copyContext)(__GlContext *destination, __GlContext *source, uint32_t mask);
    void (*setDrawables)(__GlContext *gc, __GlDrawable *draw, __GlDrawable *read);
    void (*releaseDrawables)(__GlContext *gc);
    void (*notifyDrawableChanged)(__GlContext *gc, uint32_t bits);
    void (*setMultiThreaded)(__GlContext *gc, uint32_t on);
    void (*attachDrawables)(__GlContext *gc);
    uint32_t (*setContextAttribs)(__GlContext *gc, const int32_t attribs[4]);
    uint32_t (*swapInterval)(__GlContext *gc, int32_t value, uint32_t set);
    uint32_t (*bindTexImage)(__GlContext *gc, void *pbuffer, int32_t buffer);
    uint32_t (*releaseTexImage)(__GlContext *gc, void *pbuffer, int32_t buffer);
    void *(*createBufferRegion)(__GlContext *gc, uint32_t kinds);
    uint32_t (*deleteBufferRegion)(__GlContext *gc, void *region);
    uint32_t (*saveBufferRegion)(__GlContext *gc, void *region, const int32_t rect[4]);
    uint32_t (*restoreBufferRegion)(__GlContext *gc, void *region, const int32_t rect[4], int32_t x, int32_t y);
    uint32_t (*getHwCaps)(__GlContext *gc, uint32_t out[2]);
};
#if defined(__i386__)
static_assert(sizeof(__GlContextMethods) == 19 * 4, "nineteen context methods");
#endif

// The ARB program limits, [0] vertex and [1] fragment, then the fragment
// program's own three.
struct __GlProgramLimits {
    uint32_t nativeInstructions[2], temporaries[2], parameters[2], further[2];
    uint32_t addressRegisters[2], localParameters[2], envParameters[2];
    uint32_t aluInstructions, texInstructions, texIndirections;
};
static_assert(sizeof(__GlProgramLimits) == 17 * 4, "seventeen program limits");

// Implementation limits and strings; defaults from __glInitLimits.
struct __GlLimits {
    const char *vendor, *renderer, *version, *shadingLanguageVersion;
    const char *extensions;
    uint32_t extensionCount;
    uint32_t maxLights, maxClipPlanes, queryCounterBits;
    uint32_t maxViewportWidth, maxViewportHeight;
    uint32_t maxDrawBuffers, maxTextureUnits, maxTextureSize;
    uint32_t mipmapLevels, mipmapLevels2, maxAnisotropy;
    uint32_t maxArrayTextureLayers, maxTextureBufferSize, maxVertexTextureImageUnits;
    uint32_t maxCombinedTextureImageUnits;
    int32_t minProgramTexelOffset;
    uint32_t maxProgramTexelOffset, maxGeometryTextureImageUnits, maxGeometryVaryingComponents;
    uint32_t maxVertexVaryingComponents, maxVaryingFloats, maxGeometryUniformComponents;
    uint32_t maxGeometryOutputVertices, maxGeometryTotalOutputComponents, maxVertexUniformComponents;
    uint32_t maxFragmentUniformComponents, maxVertexBindableUniforms, maxFragmentBindableUniforms;
    uint32_t maxGeometryBindableUniforms, maxBindableUniformSize;
    uint32_t subpixelBits, maxListNesting, maxEvalOrder;
    uint32_t maxAttribStackDepth, maxClientAttribStackDepth, maxNameStackDepth;
    uint32_t maxModelviewStackDepth, maxProjectionStackDepth, maxTextureStackDepth;
    uint32_t unnamed16;
    uint32_t maxColorMatrixStackDepth, maxElementsVertices, maxElementsIndices, maxPixelMapTable;
    uint32_t further0xFFFF[5];
    uint32_t further0[4];
    uint32_t unnamed256;
    float pointSizeMin, pointSizeMax, pointSizeGranularity;
    float lineWidthMin, lineWidthMax, lineWidthGranularity;
    __GlProgramLimits program;
    uint8_t flags[4]; // capability flags the back end sets
    uint32_t maxRenderbufferSize, unnamed2048, maxSamples;
    uint32_t maxTransformFeedbackInterleavedComponents, maxTransformFeedbackSeparateComponents;
    uint32_t maxTransformFeedbackSeparateAttribs;
    uint32_t unnamedLast;
};

// The hardware procedures: 206 words, each a procedure taking the context
// first, except the data slots (5 the draw emitter, 18 the hardware
// context, 21, 24, 25 and 116 to 119 draw-validation words).
typedef uintptr_t (*__GlHwProc)(__GlContext *gc, uintptr_t a, uintptr_t b, uintptr_t c);
inline constexpr uint32_t kGlHwProcCount = 206;
enum : uint32_t {
    kGlHwMakeCurrent = 0,
    kGlHwLoseCurrent = 1,
    kGlHwDestroyContext = 2,
    kGlHwShareLists = 3,
    kGlHwSetContextAttribs = 4,
    kGlHwDrawEmitter = 5,
    kGlHwContextWord = 18,
    kGlHwFlush = 127,
    kGlHwFinish = 128,
    kGlHwNewBufferRegion = 179,
    kGlHwDeleteBufferRegion = 180,
    kGlHwReadBufferRegion = 181,
    kGlHwDrawBufferRegion = 182,
    kGlHwSwapInterval = 183,
    kGlHwGetCaps = 191,
    kGlHwFreeFragmentShader = 145,
    kGlHwFreeVertexShader = 160,
};
struct __GlHwProcs {
    __GlHwProc slot[kGlHwProcCount];
};

// Begin-state words.
enum : int32_t { kGlIdle = 0, kGlInBegin = 1, kGlListBatchPending = 2, kGlBatchLeftOpen = 3 };

// Context status bits.
enum : uint32_t {
    kGlStatusFirstMakeCurrent = 1u << 0,
    kGlStatusNoMirrorLookups = 1u << 1,
    kGlStatusSingleBuffered = 1u << 7,
    kGlStatusDrawableUnusable = 1u << 17, // the draw drawable has no surfaces
};

struct __GlContext {
    __GlOsCallbacks os;
    __GlContextMethods methods;
    __GlDrawable *readDrawable;
    __GlDrawable *drawDrawable;
    __GlConfig config;
    int32_t majorVersion, minorVersion, contextFlags, profileWord;
    __GlLimits limits;
    int32_t selector; // from the record's start to entry 0 of the active table
    int32_t savedSelector;
    __GlDispatchTable tableA; // outside Begin/End
    __GlDispatchTable tableB; // inside Begin/End, building a batch
    __GlDispatchTable tableC; // inside Begin/End, replaying a cached batch
    __GlDispatchTable tableD; // compiling a display list
    const uint32_t *activeCount;
    uint32_t renderMode;
    // The GL state block and its applied copy, the dirty block and the
    // state areas of the vertex front end, textures, buffers and programs
    // go here as they are built.
    uint32_t hints[7];
    int32_t beginState;
    uint8_t vertexCaching, callRecording, batchCacheable, listBatchBuffers;
    uint16_t pendingFlags;
    uint32_t appliedEnables, deferredEnables;
    uint32_t appliedColorMasks, deferredColorMasks;
    // Capabilities, fragment state, the dirty block and its software copy.
    // Until their own areas hold them: the server and client active texture
    // units and the read buffers (texture and pixel state), the current and
    // pending colour (the vertex front end's current values), the line
    // stipple pattern (raster state) and the array path's stale word (the
    // vertex front end's re-selection).
    __GlEnableState enables;
    __GlFragmentState fragment;
    __GlVertexBatch batch; // the immediate-mode vertex batch
    __GlDirtyBlock dirty, swDirty;
    uint32_t activeTexture, clientActiveTexture, readBuffer, requestedReadBuffer;
    float currentColor[4], pendingColor[4];
    uint32_t lineStipplePattern, arrayPathStale;
    __GlFogState fog;
    __GlViewport viewport;
    __GlRasterState raster;
    __GlTransformState transform;
    __GlXfbState xfb; // transform-feedback bindings and capture
    __GlTextureState texture;
    __GlPixelState pixel;
    __GlLightingState lighting;
    __GlAppliedState applied; // what the hardware was last told (the save block's contents)
    __GlValidationState validation;
    __GlDrawState draw;
    __GlBufferArea buffers;
    __GlArrayArea arrays;
    void **attribStack, **attribTop;
    void **clientAttribStack, **clientAttribTop;
    const void *executingList; // the display list being executed (null outside one)
    // The name tables of the kinds list sharing joins (made by their
    // kinds' state as it comes), then the context's own.
    __GlNameTable *listNames, *textureNames, *bufferNames, *arbProgramNames, *shaderNames;
    __GlNameTable *atiFragmentShaderNames, *extVertexShaderNames;
    __GlAtiFsState *atiFragShader; // the extension fragment shaders' block
    __GlExtVsState *extVertexShader; // the extension vertex shaders' block
    __GlArbProgramState *arbPrograms; // the ARB programs' block
    __GlListState lists; // the list commands' state over listNames
    __GlNameTable *queryNames;
    __GlQueryState queries; // the active queries and conditional rendering
    __GlNameTable *vertexArrayNames;
    __GlNameTable *framebufferNames, *renderbufferNames; // made by the framebuffer state
    __GlFramebufferState framebuffer;
    __GlGlslContext glsl; // GLSL programs: the current one, its stages and change counts
    __GlHwProcs hwProcs;
    // The software device's procedure table (the same layout as the
    // hardware one) and its device record (also in the table's slot 18).
    __GlHwProcs swProcs;
    __GlSwDevice *swDevice;
    __GlClipContext *clipContext; // the software clipper's store (the device keeps a copy)
    __GlSwDrawRequest swRequest; // written by the hardware back end for a software draw
    __GlSelectState select;      // the select buffer, pending hit and name stack
    __GlFeedbackState feedback;  // the feedback buffer
    __GlEvaluatorArea eval;      // the evaluator maps and grids
    __GlSwVertex rasterVertex;   // the raster position as a vertex (y in device orientation)
    float rasterClipPos[4];      // its clip coordinates
    // The EXT vertex shader's variants: how many were generated and their
    // 16-byte symbol records (word 1's low half the generic attribute).
    uint32_t variantCount;
    const uint32_t *variantSymbols;
    __GlHwProcs *procsInForce;
    int32_t threadSlot; // -1 when not current
    int32_t lastThreadSlot;
    int32_t wglIndex;   // the WGL context's index (1 to 255), for its command-manager record
    uint32_t multiThreaded;
    uint32_t status;
    uint32_t error; // sticky: the first error since the last glGetError
    uint32_t drawableChange;
    __GlNameTable *counterNames;
    __GlCounterObject *activeCounters[kGlActiveCounters]; // the active object of each counter number
    // The extension string as built (one block: the listed rows, then the
    // text the limits point at) and its length; glGetString may cut it.
    uint16_t *extensionRows;
    char *extensionText;
    uint32_t extensionLength;
    // The ordinary entries the forward-compatible wrappers call, one per
    // wrapped slot (__glReplaceEntry keeps them current).
    __GlProc fcInner[kGlFcWrappedCount];
};

// Forward-compatible 3.0 or 3.1 context: the profile word's second byte.
inline bool __glIsForwardCompatible(const __GlContext *gc)
{
    return (uint32_t(gc->profileWord) >> 8 & 0xFF) != 0;
}

// Selector of a table of the record.
inline int32_t __glSelectorOf(const __GlContext *gc, const __GlDispatchTable *table)
{
    return int32_t(reinterpret_cast<const uint8_t *>(table->entries) - reinterpret_cast<const uint8_t *>(gc));
}
// Makes a table of the record the active one. While a list is compiled the
// list table stays active: any other table becomes the one in force for
// execution, which glEndList makes active again.
void __glSetActiveTable(__GlContext *gc, __GlDispatchTable *table);
// The entries of the table in force for execution: the active table, or
// while a list is compiled the table the Begin/End state would run through.
inline __GlProc *__glCurrentDispatch(__GlContext *gc)
{
    const int32_t selector = gc->lists.mode ? gc->lists.savedSelector : gc->selector;
    return reinterpret_cast<__GlProc *>(reinterpret_cast<uint8_t *>(gc) + selector);
}

// The calling thread's TEB, asked of the system once per thread (the
// entry stubs and every entry point read it).
extern __thread __attribute__((tls_model("initial-exec"), visibility("hidden"))) uint8_t *__glThreadTeb;
__attribute__((visibility("hidden"))) uint8_t *__glFetchThreadTeb();
inline uint8_t *__glTeb()
{
    uint8_t *teb = __glThreadTeb;
    return __builtin_expect(teb != nullptr, 1) ? teb : __glFetchThreadTeb();
}

// The calling thread's current context (the TEB's GL context word).
inline __GlContext *__glCurrentContext()
{
    return *reinterpret_cast<__GlContext **>(__glTeb() + kGlTebContextOffset);
}
void __glSetCurrentContext(__GlContext *gc);

__GlContext *__glCreateContext(const __GlOsCallbacks *block, const __GlConfig *config);
uint32_t __glDestroyContext(__GlContext *gc);
__GlContext *__glSetError(uint32_t code);
void __glInitLimits(__GlLimits *limits);
void __glInitDefaultHwOps(__GlHwProcs *procs);
void __glMarkAllDirty(__GlContext *gc);
// The context methods (methods.cpp) and the drawable routines they share
// with the draw paths; the lock guarding every context's drawable-change word.
extern const __GlContextMethods __glContextMethods;
extern __WglSharedLock __glDrawableChangeLock;
void __glSyncDrawable(__GlContext *gc);
void __glRevalidateDrawable(__GlContext *gc);
// The viewport of the first make-current: (0, 0, width, height) within the
// viewport limits, marked.
void __glSetDefaultViewport(__GlContext *gc, int32_t width, int32_t height);
// The target context gives up its table of each shared kind and takes one
// use of the source's (kinds the source has no table of stay as they are).
void __glNamesShare(__GlContext *target, __GlContext *source);
uint32_t __glAllocAttribStacks(__GlContext *gc);
void __glFreeAttribStacks(__GlContext *gc);

// The process-wide words.
extern float __glUByteToFloat[256];
extern std::atomic<uint32_t> __glTebFastPath;
extern std::atomic<uint32_t> __glVertexCacheBudget;

void WINAPI __glFinish();
void WINAPI __glFlush();

// Buffer-region bookkeeping of a drawable: two four-entry tables, a
// circular list of the regions made for it and the count of regions ever
// made (a region's id).
struct __GlBufferRegionNode {
    __GlBufferRegionNode *next, *prev;
    void *region;
};
struct __GlBufferRegionList {
    void *tables[2][4];
    __GlBufferRegionNode head; // linked to itself when empty
    uint32_t regionsMade;
};
// Makes the drawable's record when it has none (it keeps none when the
// allocation fails).
void __glAllocBufferRegionList(__GlBufferRegionList **slot);
// Releases every listed region through the drawable's region-free
// operation, frees the regions (process-wide blocks), the nodes and the
// record and clears the pointer.
void __glFreeBufferRegionList(__GlBufferRegionList **slot, void (*freeRegion)(void *region));
