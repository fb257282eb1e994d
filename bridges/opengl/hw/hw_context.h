#pragma once
// The hardware side of a GL context: its device part (common-layer device
// over the current command-manager record), the copy of the OS-service
// block, the constants of the state translation and the words of the first
// make-current; the procedures of this back end that live here.
#include "compiler/core/options.h"
#include "context/context.h"
#include "hw/buffer_resources.h"
#include "hw/draw/draw.h"
#include "hw/draw_state.h"
#include "hw/driver.h"
#include "hw/emitters.h"
#include "hw/multi_gpu.h"
#include "hw/pixels/pixels.h"
#include "hw/queries.h"
#include "hw/tcl.h"
#include "hw/texture_storage.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/shader_state.h"
#include "hw/stages.h"
#include "hw/state_groups.h"
#include "hw/streamout/capture.h"
#include "hw/streamout/transform_feedback.h"
#include "shader/shader.h"

// The shader-compiler block: the compiler's client options, the cache of
// linkage blocks, the three internal stage records (vertex, geometry,
// pixel), two command templates and, on chip 14, one 4,096-byte block the
// stage records share.
enum : uint32_t { kGlHwStageVertex = 0, kGlHwStageGeometry = 1, kGlHwStagePixel = 2 };
inline constexpr uint32_t kGlHwCompilerVersion = 10;
inline constexpr uint32_t kGlHwSharedStageBytes = 4096;
struct __GlHwCompilerBlock {
    ScOptions options;
    __CilHashTable *cache; // 992-byte entries: a linkage block, then its 52-byte key
    __CilStageBinding stages[3];
    uint32_t templates[2][4];
    void *sharedBlock; // chip 14 only
};

struct __GlHwContext {
    __GlHwDevice device; // head: what the driver-wide device has too
    __GlOsCallbacks os;
    const void *surfaceFormats;
    uint32_t initialised; // set by the first make-current
    uint32_t hwDirty;
    uint32_t word31;
    float halves[6], one;
    const float *constants;
    __GlHwCompilerBlock compiler;
    __CilHashTable *shaderBinaries; // the context's shader-binary cache
    void *onDemand[7];
    __GlHwBufferWords bufferWords; // the buffer procedures' capability, pool and shrink words
    __GlHwShaderState shaderState; // the shader generators' state
    __GlHwFragmentState fragmentState; // the fixed-function fragment stage
    __GlHwState state;             // the state translation, targets and register emitters
    __GlHwDrawState draw;          // the draw path's choice, counts and marks
    __GlHwMultiGpu multiGpu;       // the frame's GPU and texture coherence
    __GlHwContextResources resources;
    __GlHwDrawParams drawParams;   // the draw parameters the packet emitters read
    __GlHwTclState tcl;            // the fixed-function transform constants
    __GlHwVertexStreams vertexStreams; // the stream words the draw state emits
    __GlHwStageEmit stageEmit;     // the stages' shaders and linkage blocks as emitted
    __GlHwTextureUnits textureUnits; // what each texture unit samples, its sampler words
    __GlHwQueryState queries;      // the ended queries waiting for their results
    __GlHwCaptureState capture;    // the software route's vertex capture
    __GlHwXfbState xfb;            // transform feedback's declaration, targets and counters
    uint32_t programOptions;       // the ARB programs' option bits
    __GlHwPixelPaths pixelPaths;   // the internal draws' bracket, accumulation pass and bitmap masks
};

inline __GlHwContext *__glHwContextOf(const __GlContext *gc)
{
    return reinterpret_cast<__GlHwContext *>(gc->hwProcs.slot[kGlHwContextWord]);
}

// Driver operation 7: the hardware context of a GL context and its
// procedures; 0 (with nothing left made) when an allocation, the device
// set-up or the shader-binary cache fails.
uint32_t __glHwCreateContext(__GlContext *gc);
void __glHwInitContextProcs(__GlContext *gc);
// The compiler block of a hardware context; false, with nothing of it left
// made, when an allocation fails.
bool __glHwInitCompilerBlock(__GlHwContext *hw);
void __glHwTermCompilerBlock(__GlHwContext *hw);
// Procedure slots 0 to 2. Make-current binds the context to its WGL index's
// command-manager record (the first one also makes the device's state
// allocation); lose-current falls back to the driver-wide record.
uintptr_t hwMakeCurrent(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t hwLoseCurrent(__GlContext *gc, uintptr_t flush, uintptr_t, uintptr_t);
uintptr_t __glHwDestroyContext(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
// Offers the extensions the hardware supports (the process-wide rows) by
// the device's chip and the context's workaround bits, and may replace the
// renderer string; run at every hardware-context creation.
void __glHwEnableExtensions(__GlContext *gc, __GlHwContext *hw);
// The chip code the extensions and the renderer string follow: the chip
// family of the device ID in the device's chip record.
uint32_t __glHwExtensionChip(const __GlHwContext *hw);
// Live hardware contexts of the process.
uint32_t __glHwLiveContextCount();

enum : uint32_t {
    kGlHwDirtyRevalidateBuffers = 1u << 1,
    kGlHwDirtyMakeCurrent = (1u << 19) | (1u << 23),
};
