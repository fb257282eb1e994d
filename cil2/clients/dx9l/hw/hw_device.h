#pragma once
// The hardware device: the object between the DDI entries and the common
// layer. It lives in the device block directly behind the GPU contexts, and
// the common-layer device lives directly behind it, so construction
// allocates neither record. Every method takes the hardware device and up
// to four argument words (the DDI entry's arguments, unchanged) and returns
// an HRESULT; the method table is written once, by slot.
//
// Construction (CreateHwDevice) stops at the first failing step and undoes
// nothing; Destroy accepts any partial state, so the caller's teardown runs
// it after a failed construction too.
#include <cstddef>
#include <cstdint>

#include "cm/cm.h"
#include "cm/span.h"
#include "compiler/core/options.h"
#include "device/draw_state.h"
#include "device/fence_memory.h"
#include "d3dumddi_device.h"
#include "resource/record.h"
#include "state/counters.h"
#include "state/hw_state.h"
#include "state/shader_program.h"
#include "state/state_block.h"
#include "hw/resource.h"
#include "util/block_pool.h"
#include "util/hash_table.h"
#include "wire/umd_adapter_info.h"

struct D3D9Device;
struct HardwareDevice;
struct __CilDevice;
struct CilRegOptions;

typedef uintptr_t HwWord;
typedef HRESULT (*HwMethod)(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);

// The method table in slot order: name and how the slot is served here
// (Built: defined by the hardware device; Setter: not built yet, S_OK
// without effect; Create: not built yet, E_NOTIMPL; Reserved: a named
// reserved slot, E_NOTIMPL; One: returns 1; Ok: returns S_OK; Zero: returns 0).
#define QX_HW_METHODS(X)                                                                                     \
    X(GetCaps, Built)                                                                                        \
    X(PrivateRequest, Built)                                                                                 \
    X(SetRenderState, Built)                                                                                 \
    X(UpdateWInfo, Built)                                                                                    \
    X(SetTextureStageState, Built)                                                                           \
    X(SetTexture, Built)                                                                                     \
    X(SetPixelShader, Built)                                                                                 \
    X(SetPixelShaderConst, Built)                                                                            \
    X(SetStreamSourceUm, Built)                                                                              \
    X(SetIndices, Built)                                                                                     \
    X(SetIndicesUm, Built)                                                                                   \
    X(DrawPrimitive, Built)                                                                                  \
    X(DrawIndexedPrimitive, Built)                                                                           \
    X(DrawPrimitive2, Built)                                                                                 \
    X(DrawIndexedPrimitive2, Built)                                                                          \
    X(VolBlt, Built)                                                                                         \
    X(BufBlt, Built)                                                                                         \
    X(TexBlt, Built)                                                                                         \
    X(ReturnsOne, One)                                                                                       \
    X(Clear, Built)                                                                                          \
    X(SetVertexShaderConst, Built)                                                                           \
    X(SetViewport, Built)                                                                                    \
    X(SetZRange, Built)                                                                                      \
    X(SetClipPlane, Built)                                                                                   \
    X(Lock, Built)                                                                                           \
    X(Unlock, Built)                                                                                         \
    X(CreateResource, Built)                                                                                 \
    X(DestroyResource, Built)                                                                                \
    X(SetDisplayMode, Built)                                                                                 \
    X(Present, Built)                                                                                        \
    X(Flush, Built)                                                                                          \
    X(CreateVertexShader, Built)                                                                             \
    X(DeleteVertexShaderFunc, Built)                                                                         \
    X(SetVertexShader, Built)                                                                                \
    X(CreateVertexDecl, Built)                                                                               \
    X(DestroyVertexDecl, Built)                                                                              \
    X(SetVertexShaderDecl, Built)                                                                            \
    X(SetVertexShaderConstI, Built)                                                                          \
    X(SetVertexShaderConstB, Built)                                                                          \
    X(SetScissorRect, Built)                                                                                 \
    X(SetStreamSource, Built)                                                                                \
    X(SetStreamSourceFreq, Built)                                                                            \
    X(SetConvolutionKernelMono, Built)                                                                       \
    X(ComposeRects, Built)                                                                                   \
    X(Blt, Built)                                                                                            \
    X(CopyRegion, Built)                                                                                     \
    X(ColorFill, Built)                                                                                      \
    X(DepthFill, Built)                                                                                      \
    X(CreateQuery, Built)                                                                                    \
    X(DestroyQuery, Built)                                                                                   \
    X(IssueQuery, Built)                                                                                     \
    X(GetQueryData, Built)                                                                                   \
    X(SetRenderTarget, Built)                                                                                \
    X(SetDepthStencil, Built)                                                                                \
    X(GenerateMipSubLevels, Built)                                                                           \
    X(SetPixelShaderConstI, Built)                                                                           \
    X(SetPixelShaderConstB, Built)                                                                           \
    X(CreatePixelShader, Built)                                                                              \
    X(DeletePixelShader, Built)                                                                              \
    X(CreateDecodeDevice, Built)                                                                             \
    X(DestroyDecodeDevice, Built)                                                                            \
    X(SetDecodeRenderTarget, Built)                                                                          \
    X(DecodeBeginFrame, Built)                                                                               \
    X(DecodeEndFrame, Built)                                                                                 \
    X(DecodeExecute, Built)                                                                                  \
    X(DecodeExtensionExecute, Built)                                                                         \
    X(CreateVideoProcessDevice, Built)                                                                       \
    X(DestroyVideoProcessDevice, Built)                                                                      \
    X(VideoProcessBeginFrame, Built)                                                                         \
    X(VideoProcessEndFrame, Built)                                                                           \
    X(SetVideoProcessRenderTarget, Built)                                                                    \
    X(VideoProcessBlt, Built)                                                                                \
    X(CreateExtensionDevice, Ok)                                                                             \
    X(DestroyExtensionDevice, Ok)                                                                            \
    X(ExtensionExecute, Ok)                                                                                  \
    X(CreateOverlay, Built)                                                                                  \
    X(UpdateOverlay, Built)                                                                                  \
    X(FlipOverlay, Built)                                                                                    \
    X(GetOverlayColorControls, Built)                                                                        \
    X(SetOverlayColorControls, Built)                                                                        \
    X(DestroyOverlay, Built)                                                                                 \
    X(Destroy, Built)                                                                                        \
    X(ReturnsOneToo, One)                                                                                    \
    X(OpenResource, Built)                                                                                   \
    X(OpenResourceDefault, Built)                                                                            \
    X(GetCaptureAllocationHandle, Built)                                                                     \
    X(CaptureToSysMem, Built)                                                                                \
    X(LockAsync, Built)                                                                                      \
    X(UnlockAsync, Built)                                                                                    \
    X(Rename, Built)                                                                                         \
    X(CreateVideoProcessor, Built)                                                                           \
    X(SetVideoProcessBltState, Built)                                                                        \
    X(GetVideoProcessBltStatePrivate, Built)                                                                 \
    X(SetVideoProcessStreamState, Built)                                                                     \
    X(GetVideoProcessStreamStatePrivate, Built)                                                              \
    X(VideoProcessBltHD, Built)                                                                              \
    X(DestroyVideoProcessor, Built)                                                                          \
    X(Reserved97, Reserved)                                                                                  \
    X(Reserved98, Reserved)                                                                                  \
    X(Reserved99, Reserved)                                                                                  \
    X(Reserved100, Reserved)                                                                                 \
    X(Reserved101, Reserved)                                                                                 \
    X(Reserved102, Reserved)                                                                                 \
    X(Reserved103, Reserved)                                                                                 \
    X(Reserved104, Reserved)                                                                                 \
    X(Reserved105, Reserved)                                                                                 \
    X(Reserved106, Reserved)                                                                                 \
    X(Reserved107, Reserved)                                                                                 \
    X(Reserved108, Reserved)                                                                                 \
    X(Reserved109, Reserved)                                                                                 \
    X(Reserved110, Reserved)                                                                                 \
    X(CreateFenceMemory, Built)                                                                              \
    X(EmitFenceWrite, Built)                                                                                 \
    X(DestroyFenceMemory, Built)                                                                             \
    X(GetResourceAddress, Built)                                                                             \
    X(GetResourceSlotInfo, Built)                                                                            \
    X(DoNothing, Zero)                                                                                       \
    X(UploadRingAlloc, Built)                                                                                \
    X(UploadRingFence, Built)                                                                                \
    X(GetUploadRingInfo, Built)                                                                              \
    X(UploadRingAttach, Built)                                                                               \
    X(UploadRingDetach, Built)                                                                               \
    X(InvalidateCaches, Built)                                                                               \
    X(GetFixedValue, Built)                                                                                  \
    X(SetCurrentObject, Built)                                                                               \
    X(LoadAppProfile, Built)

enum HwSlot : uint32_t {
#define QX_HW_SLOT(name, kind) kHw##name,
    QX_HW_METHODS(QX_HW_SLOT)
#undef QX_HW_SLOT
        kHwMethodCount
};
static_assert(kHwMethodCount == 126, "the method table has 126 slots");
static_assert(kHwDestroy == 81 && kHwDestroyVideoProcessor == 96 && kHwCreateFenceMemory == 111 &&
                  kHwUploadRingAttach == 120 && kHwUploadRingDetach == 121 && kHwLoadAppProfile == 125,
              "slots the device code calls by number");

struct HwMethodTable {
    HwMethod slot[kHwMethodCount];
};
extern const HwMethodTable kHwMethods;
extern const char *const kHwMethodNames[kHwMethodCount];

inline HRESULT hwCall(HardwareDevice *hw, HwSlot slot, HwWord a = 0, HwWord b = 0, HwWord c = 0,
                      HwWord d = 0);

// The typed private request of method 1 (the command manager's hook
// requests are its first three words).
struct HwPrivateRequest {
    uint32_t type;
    uint32_t value; // in/out
    uint32_t *pointer;
    const void *extra;
};
enum : uint32_t {
    kHwRequestBatchHeader = 0,
    kHwRequestEndOfBatch = 1,
    kHwRequestSlotCount = 2,
    kHwRequestDrawState = 3,
    kHwRequestInvalidate = 4,
    kHwRequestBase48 = 5,
    kHwRequestBase50 = 6,
};
// Dwords the batch header takes; the draw-time block needs at least this room.
inline constexpr uint32_t kHwBatchHeaderDwords = 4;
inline constexpr uint32_t kHwDrawStateDwords = kCilDrawStateDwords;
// The reference kind of the chip-image buffer.
inline constexpr uint32_t kHwChipImageKind = 89;

inline constexpr uint32_t kHwWrapRingSize = 16;
// Flags of the common layer's record the binding setters read and write.
enum : uint32_t {
    kHwResourceSurround = 0x100,
    kHwResourceVideoSurface = 0x800,
    kHwResourceDepthLevelFlag = 0x20000,
    kHwResourcePrepareBeforeDraw = 0x10000000,
};
// Format-record properties the binding setters test.
enum : uint32_t {
    kHwFormatFenceTracking = 0x1,
    kHwFormatDepthBounds = 0x2,
    kHwFormatSecondPlane = 0x4,
    kHwFormatFog = 0x10000000,
    kHwFormatSrgbCapable = 0x20000000,
};
inline constexpr uint32_t kResourceAutogenMipmap = 0x10; // D3DDDI_RESOURCEFLAGS bit 4

struct HwBuildContext {
    void *compiler;
    void *areas[9];
};

// The command manager's hook object with the device it belongs to.
struct HwOutputNode;
struct HwAfrLink;
inline constexpr uint32_t kHwAfrEntries = 20;
struct HwHook : __CmHook {
    HardwareDevice *owner;
};

// The command span (cmdBegin, cmdCursor, cmdDirect, cmdReserved) is the
// device's base.
struct HardwareDevice : __CmSpan {
    const HwMethodTable *methods;
    uint32_t interfaceVersion;
    uint32_t osVersion; // 0x600 or 0x601
    D3D9Device *device;
    uint32_t clientCode; // 0x90001
    const void *callbacks;
    __CilDevice *cil;
    DeviceStateBlock *shadow; // null without runtime callbacks
    int32_t dirtyAll;
    CilAllocRecord chipImage[2];
    void *chipImageCpu;
    __CilHashTable *fetchCache; // vertex-fetch programs (HwFetchEntry)
    HwStageRecord vertexStage, geometryStage, pixelStage;
    __CilHashTable *depthStencilCache; // depth-stencil control records
    ScOptions compiler;                // the compile options of the device's shaders
    HwBuildContext build;
    HwLinkage linkage;              // the stage-linkage key, its cache and template
    __CilLinkageState linkageState; // the stages' shared input/output linkage state
    // What the variant state's clip-plane and point-size sources name: the
    // shadow's planes and the point size, taken before each lookup.
    const float (*variantClipPlanes)[5];
    float variantPointSize;
    // The pixel stage's sources: the stages' converted colour keys as
    // vectors, the fog colour and the fog start, end and density.
    float variantStageVectors[16][4];
    ULONG variantFogColour;
    float variantFog[3];
    uint32_t presentIndex;
    uint32_t gpuCount;
    uint32_t chainInfo;
    uint32_t gpuMask;
    uint32_t multiGpuActive;
    uint32_t multiGpuMode;
    uint32_t modeFlags;
    HwShaderProgram *geometryPassThrough; // the geometry stage's built-in program
    // The counter pool of the counter resources and the blocks armed to be
    // sampled around the next draw: the hardware counters before (0) and
    // after (1) it, the second group's before (2) and after (3).
    CilCounterState counters;
    CilCounterQuery *counterSampleRequests[4];
    uint32_t privateRequestFlag;
    uint32_t *privateRequestPointer;
    SmallPool *smallPool;    // the compiler's slot records
    ScRecordPool recordPool; // the compiler's view of smallPool
    uint32_t cilCreated;     // the common-layer device exists
    // The command manager's hook object: its requests reach PrivateRequest.
    HwHook hook;
    // The setters' and the validation's state beside the shadow.
    HwStateTracking st;
    // Serials of the declarations and shaders the device created.
    uint32_t declarationCounter, vertexShaderCounter, pixelShaderCounter;
    // The primary's second surface added by the driver, and its allocation.
    uint32_t internalBackBuffer;
    uint32_t backBufferAllocation;
    uint32_t outstandingLocks; // locks not yet unlocked
    // Pixel and vertex samplers whose texture changed under its binding.
    uint32_t samplerRebind[2];
    // Present: frames since construction, the draws' two per-frame words,
    // the internal back buffer's cycle (internalBackBuffer is its detected
    // word, backBufferAllocation its own allocation), the video words.
    uint32_t presentFrameCount;
    uint32_t frameWords[2];
    uint32_t ibbArmed, ibbIndex, ibbSampling;
    uint32_t ibbAllocation[2]; // the application's two flip allocations
    HwResource *ibbResource[2];
    uint32_t videoPlaybackMode;
    uint32_t overlayState;
    // The present overlay's last update: destination rectangle and colour key.
    int32_t overlayUpdate[5];
    // Per secondary output: the surfaces made for it (hw/present.cpp).
    HwOutputNode *outputLists[2];
    // The AFR chain of a multi-GPU device: the surfaces (and sub-resources)
    // presented in one cycle of the GPUs; the partners linked so far; the
    // device's shadow surfaces stand in for partners (single-surface AFR).
    uint32_t afrCount;
    HwResource *afrSurfaces[kHwAfrEntries];
    uint32_t afrSubIndex[kHwAfrEntries];
    HwAfrLink *afrLinks;
    uint32_t singleSurfaceAfr;
};

// The record's room in the device block; the common-layer device follows.
inline constexpr uint32_t kHwRecordBytes = (sizeof(HardwareDevice) + 15) & ~15u;

inline HRESULT hwCall(HardwareDevice *hw, HwSlot slot, HwWord a, HwWord b, HwWord c, HwWord d)
{
    return hw->methods->slot[slot](hw, a, b, c, d);
}

// The present record the Present entry fills for method 29.
struct HwPresentRecord {
    HwResource *source;
    uint32_t sourceSub;
    HwResource *destination;
    uint32_t destinationSub;
    uint32_t flags; // D3DDDIPRESENT_*
    uint32_t flipInterval;
    uint32_t sourceAllocation;      // out: the allocation shown
    uint32_t destinationAllocation; // out
    uint32_t handled;               // out: a video path showed the frame
};
// Method 28's record: the surface that becomes the primary.
struct HwDisplayModeRecord {
    HwResource *resource;
    uint32_t subresource;
    uint32_t allocation; // out
};

// The kernel-shared output record (class 1 code 26's answer): the busy and
// border words, from byte 8 one 136-byte entry per output, the served
// output at byte 300 and, at dword 70, two output indexes per video-present
// source (read for sources 0 and 1 only).
struct HwOutputEntry {
    uint8_t spare0[0x30];
    int32_t current[4]; // +0x30 the destination rectangle the border clears start from
    uint32_t spare1;
    uint32_t active;              // +0x44
    uint32_t width, height;       // +0x48 destination size
    uint32_t spare2[2];
    uint32_t surfaceWidth, surfaceHeight; // +0x58
    uint32_t sourceRight, sourceBottom;   // +0x60
    int32_t originX, originY;             // +0x68
    uint32_t spare3[2];
    uint32_t flags; // +0x78 bit 0: the destination rectangle changed
    uint32_t spare4[3];
};
static_assert(sizeof(HwOutputEntry) == 136 && offsetof(HwOutputEntry, active) == 0x44 &&
              offsetof(HwOutputEntry, originX) == 0x68 && offsetof(HwOutputEntry, flags) == 0x78);
inline constexpr uint32_t kHwOutputs = 2;
struct HwOutputRecord {
    uint32_t busy;
    uint32_t bordersCleared;
    HwOutputEntry entries[kHwOutputs];
    uint32_t outputTable[2 * kHwOutputs]; // dword 70: two per source
    uint32_t spare;
    uint32_t served; // byte 300
};
static_assert(sizeof(HwOutputRecord) == 304 && offsetof(HwOutputRecord, outputTable) == 70 * 4 &&
              offsetof(HwOutputRecord, served) == 300);
// A surface made for a secondary output: the source sub-resource it
// serves (owner null once that resource went) and the output's next one.
struct HwOutputNode {
    HwResource *surface;
    HwResource *owner;
    uint32_t subresource;
    HwOutputNode *next;
};
// Clears to black the parts of an output's old destination rectangle its
// new one leaves uncovered (at most four strips).
void ClearUncoveredBorders(HardwareDevice *hw, const HwOutputEntry *entry, HwResource *surface);
// The strips ClearUncoveredBorders fills, in order: top, bottom, left, right.
uint32_t UncoveredBorderStrips(const int32_t old[4], const int32_t now[4], int32_t strips[4][4]);

// The present's services (hw/present.cpp): the internal back buffer's
// reset, the output surfaces of a resource that goes and of the device.
void ResetInternalBackBuffer(HardwareDevice *hw);
void ForgetOutputSurfaces(HardwareDevice *hw, HwResource *owner);
void DestroyOutputSurfaces(HardwareDevice *hw);
// The multi-GPU present (hw/present_afr.cpp). A source's partner is its
// flip shadow on the other GPU: the two trade the presented sub-resource's
// allocation every frame of the AFR chain. The frame record carries what
// the chain's rules decided from the present's start to its end.
struct HwAfrFrame {
    HwResource *partner; // null: the source has none
    HwResource *current; // the source, or the partner while it holds the source's place
    uint32_t *entry;     // the current surface's synchronisation entry
    uint32_t partnerSynced;
    uint32_t nextGpu;
    uint32_t chain; // the chain's rules ran
    uint32_t noSwap, resynced;
};
void AfrBeginFrame(HardwareDevice *hw, const HwPresentRecord *record, uint32_t nextGpu, HwAfrFrame *frame);
void AfrBeforePresent(HardwareDevice *hw, HwPresentRecord *record, HwAfrFrame *frame);
void AfrEndFrame(HardwareDevice *hw, const HwPresentRecord *record, HwAfrFrame *frame);
// A source or partner that goes: each gets its own allocations back and the
// chain starts again. The device's links at destruction.
void ForgetAfrSurface(HardwareDevice *hw, HwResource *resource);
void DestroyAfrLinks(HardwareDevice *hw);
// Present routines of other areas not built yet (hw/placeholders.cpp): the
// stereo frame, the video paths of a video surface (overlays, ring frames,
// the kernel's playback mode), and the linear twin of a presented surface.
void ComposeStereoFrame(HardwareDevice *hw, HwPresentRecord *record);
HRESULT PresentVideoSurface(HardwareDevice *hw, HwPresentRecord *record);
HRESULT CreatePresentLinearTwin(HardwareDevice *hw, HwResource *resource, uint32_t subresource);

// What InitDevice hands to CreateHwDevice.
struct HwCreateParams {
    uint32_t clientCode;
    uint32_t interfaceVersion;
    uint32_t osVersion;
    D3D9Device *device;
    uint32_t spare;
    uint32_t zeroWord; // handed on to the common layer
    const void *callbacks;
    DeviceStateBlock *shadow; // null without runtime callbacks
    const uint32_t *settings; // the adapter's eight settings
    uint32_t noCallbacks;
    uint32_t zeroWord2;
    const QxgmUmdAdapterInfo *adapterInfo;
    HardwareDevice *hw;
    void **chipBlock;               // out: the common layer's per-chip block
    CilRegOptions **settingsRecord; // out
    uint32_t *cilGpuCount;          // out, may be null
    uint32_t gpuCount;
};

// The fence-memory and upload-ring services (hw/ring_services.cpp).
#define QX_HW_RING_SERVICE(name)                                                                             \
    HRESULT Hw##name##_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
QX_HW_RING_SERVICE(CreateFenceMemory)
QX_HW_RING_SERVICE(EmitFenceWrite)
QX_HW_RING_SERVICE(DestroyFenceMemory)
QX_HW_RING_SERVICE(UploadRingAlloc)
QX_HW_RING_SERVICE(UploadRingFence)
QX_HW_RING_SERVICE(GetUploadRingInfo)
QX_HW_RING_SERVICE(UploadRingAttach)
QX_HW_RING_SERVICE(UploadRingDetach)
// The draw methods (hw/draw.cpp) and GetCaps (hw/caps.cpp).
QX_HW_RING_SERVICE(DrawPrimitive)
QX_HW_RING_SERVICE(DrawIndexedPrimitive)
QX_HW_RING_SERVICE(DrawPrimitive2)
QX_HW_RING_SERVICE(DrawIndexedPrimitive2)
QX_HW_RING_SERVICE(GetCaps)
// Text composition (hw/compose_rects.cpp).
QX_HW_RING_SERVICE(ComposeRects)
// Display mode and present (hw/present.cpp).
QX_HW_RING_SERVICE(SetDisplayMode)
QX_HW_RING_SERVICE(Present)
#undef QX_HW_RING_SERVICE

// Fills the compile options from the chip, the options and the profile.
void hwFillCompileOptions(HardwareDevice *hw);

// Zero-fills the record and sets its method table.
void hwInitRecord(HardwareDevice *hw, const HwMethodTable *methods);
HRESULT CreateHwDevice(const HwCreateParams *params, HardwareDevice *hw);
HRESULT hwDestroy(HardwareDevice *hw);

// Command writing. Between Begin and End the current context's spin word
// is held; End commits what was written, never beyond the reservation, and
// reports an overrun with E_FAIL.
HRESULT BeginHwCommands(HardwareDevice *hw, uint32_t dwords);
HRESULT EndHwCommands(HardwareDevice *hw);
HRESULT BeginHwDirect(HardwareDevice *hw);

// The per-draw chip-image dump.
HRESULT CreateChipImageBuffers(HardwareDevice *hw);
void EmitChipImageCapture(HardwareDevice *hw);
HRESULT DumpChipImage(HardwareDevice *hw);
uint32_t hwChipImageBytes(const HardwareDevice *hw);

// The common-layer routines the construction calls that are not built yet
// (named placeholders, hw/placeholders.cpp).
// The video objects a resource holds (hw/pending_video.cpp).
void ReleaseResourceVideoData(HardwareDevice *hw, HwResource *resource);
// A decode target's video-process device of the composition blit goes with it.
void ReleaseResourceVideoProcess(HwResource *resource);
// Logs "name (not built yet)"; QX_NOT_BUILT does it once per call site.
void drvNotBuilt(const char *name);
#define QX_NOT_BUILT(name)                                                                                   \
    do {                                                                                                     \
        static bool logged;                                                                                  \
        if (!logged) {                                                                                       \
            logged = true;                                                                                   \
            drvNotBuilt(name);                                                                               \
        }                                                                                                    \
    } while (0)
