#pragma once
// The Direct3D 9 driver's adapter and device records and the routines that
// make and unmake them.
//
// One device block holds, in this order: the D3D9Device, one command-buffer
// context per GPU (at most two, none for an adapter's internal device), the
// HardwareDevice and the common-layer device. The D3D9Device starts with the
// command manager's head, whose adapter, handles, callbacks and contexts it
// shares.
//
// Input policy: adapter and device handles from the runtime are accepted only
// when the live-object registry lists them with their kind and their tag
// word is right; the kernel driver's adapter record is asked into a zeroed
// buffer and a failed query fails the call; no address the kernel answers is
// written through except the shared state record it maps for the device.
#include <cstdint>

#include "cm/cm.h"
#include "d3dumddi_device.h"
#include "util/live_objects.h"
#include "profile/profile_db.h"
#include "state/state_block.h"
#include "wire/shared_state_record.h"
#include "wire/umd_adapter_info.h"

struct HardwareDevice;
struct CilRegOptions;
struct SwCullState;
struct __CilHashTable;

inline constexpr uint32_t kAdapterTag = 0x39417851; // "QxA9"
inline constexpr uint32_t kDeviceTag = 0x39447851;  // "QxD9"
inline constexpr uint32_t kDriverVersion = 0x2003;
inline constexpr uint32_t kClientD3D9 = 0x90001;
inline constexpr uint32_t kSettingCount = 8;
inline constexpr uint32_t kMaxGpuContexts = 2;

struct D3D9Device;

struct D3D9Adapter {
    uint32_t Interface;
    uint32_t Version;
    HANDLE hRuntimeAdapter;
    __CilAppProfile *profile;
    uint32_t settings[kSettingCount];
    const D3DDDI_ADAPTERCALLBACKS *adapterCallbacks; // points at the copy below
    D3DDDI_ADAPTERCALLBACKS callbacks;
    D3D9Device *internalDevice;
    DrvLiveObject live;
    uint32_t tag; // kAdapterTag, the last word
};

// The fixed-function key of the generated vertex shaders.
struct D3D9FixedFunctionKey {
    uint32_t word0; // bit 0 point list, bit 1 fog enabled
    uint32_t word1; // nibble k: texture-coordinate index of stage k
    uint32_t dirty;
};

// The draw path's stream bookkeeping: the stream masks (bits 0-15 vertex
// streams, bit 16 indices), one upload ring per stream and for indices, the
// bindings a draw replaced and the per-stream index-expansion buffers.
inline constexpr uint32_t kIndexStream = 16;
inline constexpr uint32_t kIndexBit = 1u << kIndexStream;
struct D3D9UploadRing {
    HwResource *buffer;
    uint32_t size;
    uint32_t placedStart, placedEnd; // the data placed for the current draw
    uint32_t delta;                  // placed start minus source start
};
struct D3D9ExpansionBuffer {
    uint8_t *data;
    uint32_t size;
};
struct D3D9DrawStreams {
    uint32_t systemMemory, userMemory, substituted, draw;
    D3D9UploadRing rings[kStreams + 1];
    D3D9Stream saved[kStreams];
    D3D9IndexBinding savedIndices;
    D3D9ExpansionBuffer expansion[kStreams];
};

// The current vertex and pixel shader records and the boolean keys they
// were specialised for.
struct ShaderRecord;
struct D3D9CurrentShaders {
    ShaderRecord *vertex;
    uint32_t vertexKey;
    ShaderRecord *pixel;
    uint32_t pixelKey;
};

// The glow copy pass: its pixel-shader tokens and shader, and the two
// intermediate surfaces with their size.
struct D3D9GlowRedirection {
    uint32_t *tokens;
    HANDLE pixelShader;
    HwResource *target, *depth;
    uint32_t width, height;
};

// The staging buffer of buffer blits from system memory: the buffer, its
// size, where the last blit placed its data and where the next goes.
struct D3D9BlitStaging {
    HwResource *buffer;
    uint32_t size;
    uint32_t placed, next;
};

// The frame dump's record of one draw, clear or present.
struct D3D9TimeStampRecord {
    uint32_t frame, draw;
    HANDLE begin, end;
    uint32_t code;
};
// The GPU load indicator's objects, made on first use.
struct D3D9GpuLoadObjects {
    HANDLE vertexBuffer;
    HANDLE declaration;
    HANDLE pixelShader;
};
struct __CilSlotPool;
#include "ddi/stereo_block.h"

struct D3D9Device {
    __CmDevice cm; // the command manager's head
    uint32_t Interface;
    uint32_t osVersion;
    CilRegOptions *options; // the common-layer settings record
    void *chipBlock;        // the common layer's per-chip block
    __CilAppProfile *profile;
    QxgmSharedStateRecord *sharedState; // class 1 code 20's answer
    void *allocationManager;
    uint32_t multiGpuMode;
    uint32_t resyncMask;
    void *shadowResources[2];
    D3DDDI_DEVICECALLBACKS runtimeCallbacks; // the first 22 of the runtime's
    HardwareDevice *hw;
    DeviceStateBlock state; // the application's state as the hardware device shadows it
    uint32_t lastGpuMask;   // -1 after every group was marked again
    uint32_t *smallBlock;
    __CilHashTable *shaderCaches[3]; // vertex shaders, pixel shaders, declarations
    HANDLE defaultPixelShader;
    D3D9CurrentShaders currentShaders;
    HANDLE eventQuery;
    uint32_t eventQueryPending;
    D3D9GlowRedirection glow;
    D3D9DrawStreams streams;
    uint32_t shadowLockCount; // CPU-shadowed buffers currently locked
    D3D9BlitStaging blitStaging;
    QxgmUmdAdapterInfo adapterInfo;
    D3D9FixedFunctionKey ffKey;
    uint32_t stageTexCoordIndex[8];
    uint32_t frameNumber, drawNumber;
    // Present: the primary placement the kernel answered {active, x, y,
    // width, height}, the frame index and next GPU of the last present, the
    // frame dump's begin record and held records, the indicator objects.
    uint32_t primaryPlacement[5];
    uint32_t presentIndex, nextGpu;
    uint32_t afrFrozenLength, afrComplete; // the AFR chain's frozen length (0 none)
    D3D9TimeStampRecord timeStamp;
    __CilSlotPool *heldTimeStamps;
    D3D9GpuLoadObjects gpuLoad;
    uint32_t blockBytes;      // size of the whole device block
    uint32_t contextCapacity; // GPU contexts the block has room for
    uint32_t activitySent;    // class 1 code 14 went out: code 15 is owed at destruction
    DrvObjectSet objects;     // the resources and other objects handed to the runtime
    // The software vertex path's record and each GPU context's fence memory.
    SwCullState *swCull;
    void *swFenceMemory[kMaxGpuContexts];
    D3D9StereoBlock stereo; // zero unless stereo is on
    DrvLiveObject live;
    uint32_t tag; // kDeviceTag
};

inline D3D9Adapter *AdapterOf(const D3D9Device *device)
{
    return static_cast<D3D9Adapter *>(device->cm.adapter);
}

// Resync-mask bits.
enum : uint32_t {
    kResyncTarget = 0x1,
    kResyncViewport = 0x7,
};

// The process-wide copies of the adapter record's words 37, 40, 41 and 42.
// The kernel driver leaves them zero; nothing of the driver calls or uses
// them (there is no hosted mode here), a non-zero value is only logged.
struct D3D9HostWords {
    uint32_t word37, hostHook, word41, word42;
};
extern D3D9HostWords g_d3d9HostWords;
// Copies the four words of an adapter record, logging any that is not zero.
void d3d9TakeHostWords(const QxgmUmdAdapterInfo *info);

// Asks the kernel driver's adapter record into a zeroed buffer.
HRESULT d3d9QueryAdapterInfo(const D3D9Adapter *adapter, QxgmUmdAdapterInfo *info);
// The mode word of the context count: bit 2 of the profile's multi-GPU word
// moved to bit 16, with its low two bits.
uint32_t d3d9MultiGpuModeWord(const __CilAppProfile *profile);
uint64_t d3d9ProfileFlags(const __CilAppProfile *profile);
uint32_t d3d9ProfileId(const __CilAppProfile *profile);

// Device blocks: the record, contexts, hardware device and common-layer device.
uint32_t d3d9DeviceBlockBytes(uint32_t contexts);
D3D9Device *d3d9AllocDeviceBlock(uint32_t contexts);
HRESULT InitDevice(D3D9Device *device, D3D9Adapter *adapter, D3DDDIARG_CREATEDEVICE *create);
void DestroyDeviceCore(D3D9Device *device);
bool d3d9IsLiveDevice(HANDLE hDevice);

// Escapes.
struct QxgmEscapeRecord;
HRESULT d3d9DeviceEscape(D3D9Device *device, uint32_t code, uint32_t argument, uint32_t flags,
                         QxgmEscapeRecord *answer);

// The adapter functions and the export.
HRESULT APIENTRY d3d9GetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS *caps);
HRESULT APIENTRY d3d9CreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *create);
HRESULT APIENTRY d3d9CloseAdapter(HANDLE hAdapter);
extern "C" __attribute__((visibility("default"))) HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER *open);
extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved);

// The two device function tables (normal and stereoscopic).
extern const D3DDDI_DEVICEFUNCS kD3d9DeviceFuncs;
extern const D3DDDI_DEVICEFUNCS kD3d9StereoDeviceFuncs;
HRESULT APIENTRY d3d9DestroyDevice(HANDLE hDevice);

// State entries.
HRESULT APIENTRY d3d9SetRenderState(HANDLE hDevice, const D3DDDIARG_RENDERSTATE *state);
HRESULT APIENTRY d3d9SetTextureStageState(HANDLE hDevice, const D3DDDIARG_TEXTURESTAGESTATE *state);
HRESULT APIENTRY d3d9SetViewport(HANDLE hDevice, const D3DDDIARG_VIEWPORTINFO *viewport);
HRESULT APIENTRY d3d9SetScissorRect(HANDLE hDevice, const RECT *rect);
HRESULT APIENTRY d3d9SetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *target);
// The driver's sub-resource index of an autogen-mipmap resource's top level.
uint32_t d3d9AutogenSubresource(uint32_t index, uint32_t faces, uint32_t levels);

// Resource entries (ddi/resources.cpp); the device's teardown destroys what
// the runtime left.
HRESULT APIENTRY d3d9CreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *create);
HRESULT APIENTRY d3d9DestroyResource(HANDLE hDevice, HANDLE hResource);
HRESULT APIENTRY d3d9OpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *open);
void d3d9DestroyLiveResources(D3D9Device *device);
HRESULT APIENTRY d3d9SetPriority(HANDLE hDevice, const D3DDDIARG_SETPRIORITY *arg);
HRESULT APIENTRY d3d9QueryResourceResidency(HANDLE hDevice, const D3DDDIARG_QUERYRESOURCERESIDENCY *arg);
// Lock entries (ddi/locks.cpp).
HRESULT APIENTRY d3d9Lock(HANDLE hDevice, D3DDDIARG_LOCK *lock);
HRESULT APIENTRY d3d9Unlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *unlock);
HRESULT APIENTRY d3d9LockAsync(HANDLE hDevice, D3DDDIARG_LOCKASYNC *lock);
HRESULT APIENTRY d3d9UnlockAsync(HANDLE hDevice, const D3DDDIARG_UNLOCKASYNC *unlock);
// Destroys a buffer's CPU shadow: its system-memory resource and its block.
void d3d9FreeCpuShadow(D3D9Device *device, HwResource *resource);
HRESULT APIENTRY d3d9Rename(HANDLE hDevice, const D3DDDIARG_RENAME *rename);
// Blit, fill, clear and mip entries (ddi/copies.cpp).
HRESULT APIENTRY d3d9Blt(HANDLE hDevice, const D3DDDIARG_BLT *arg);
HRESULT APIENTRY d3d9BufBlt(HANDLE hDevice, const D3DDDIARG_BUFFERBLT *arg);
HRESULT APIENTRY d3d9TexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *arg);
HRESULT APIENTRY d3d9VolBlt(HANDLE hDevice, const D3DDDIARG_VOLUMEBLT *arg);
HRESULT APIENTRY d3d9ColorFill(HANDLE hDevice, const D3DDDIARG_COLORFILL *arg);
HRESULT APIENTRY d3d9DepthFill(HANDLE hDevice, const D3DDDIARG_DEPTHFILL *arg);
HRESULT APIENTRY d3d9Clear(HANDLE hDevice, const D3DDDIARG_CLEAR *arg, UINT count, const RECT *rects);
HRESULT APIENTRY d3d9GenerateMipSubLevels(HANDLE hDevice, const D3DDDIARG_GENERATEMIPSUBLEVELS *arg);
// The 1-bit-alpha scan of a 'DXT1' texture after a texture blit: 1 when a
// block of three colours (or a lock failure) is found.
uint32_t d3d9ScanOneBitAlpha(D3D9Device *device, HwResource *source, HwResource *destination,
                             const D3DDDIARG_TEXBLT *arg);
// A resource handle listed on this device, or null.
struct HwResource;
HwResource *d3d9LiveResource(D3D9Device *device, HANDLE hResource);

// The vendor masquerade (ddi/masquerade.cpp): 1 when nothing had to be done
// or the replacement is in place, 0 when the runtime module or its object is
// missing. Stereo initialisation after a device exists (ddi/stereo.h).
uint32_t InstallVendorMasquerade(const D3D9Adapter *adapter);
// Puts the runtime's own entry back (the driver is being unloaded).
void RemoveVendorMasquerade();
HRESULT StereoInit(D3D9Device *device, const D3DDDIARG_CREATEDEVICE *create);
// The software vertex path (cull/sw_cull.h).
void UpdateSwCullStatistics(D3D9Device *device, uint32_t event, uint32_t count);
void SwMarkConstFDirty(D3D9Device *device, uint32_t first, uint32_t count);
void SwMarkConstIDirty(D3D9Device *device, uint32_t first, uint32_t count);
void SwMarkConstBDirty(D3D9Device *device, uint32_t first, uint32_t count);
void DestroySwCullState(D3D9Device *device);
HRESULT CreateInternalPixelShader(D3D9Device *device, const uint32_t *tokens, uint32_t bytes, HANDLE *shader);
void DeleteDefaultPixelShader(D3D9Device *device);
void ReleaseGlowRedirection(D3D9Device *device);
// The frame dump's held lines (ddi/frame_dump.cpp).
void WriteHeldTimeStamps(D3D9Device *device);
// Shadow surfaces and synchronisation tables (ddi/shadows.cpp). A table
// has one entry of kSyncEntryWords words per sub-resource: word 0 flags (bit
// 2 the target was cleared; bit 3 signalled by a copy, bits 4-7 the GPUs
// that signalled), word 1 the common layer's mutex, word 2 the runtime's
// mutex, word 3 a flip table's per-GPU array of mutexes.
inline constexpr uint32_t kSyncEntryWords = 5;
HRESULT CreateShadowResource(HwResource *resource, HwResource **slot, D3D9Device *device);
HRESULT CreateFlipShadow(HwResource *resource, HwResource **slot, D3D9Device *device);
HRESULT CreateFlipSyncTable(HwResource *shadow, D3D9Device *device);
HRESULT CreateDeviceShadows(D3D9Device *device, HwResource *presented);
void DestroySyncTable(D3D9Device *device, HwResource *resource);
void DestroyShadowResources(D3D9Device *device);
void DestroyBlitStagingBuffer(D3D9Device *device);
void FreeUploadBuffers(D3D9Device *device);
// Present and display mode (ddi/present.cpp), the GPU load indicator
// (ddi/gpu_load.cpp), the composition switch and the release of the
// present-time overlay objects (ddi/composition.cpp).
HRESULT APIENTRY d3d9Present(HANDLE hDevice, const D3DDDIARG_PRESENT *arg);
HRESULT APIENTRY d3d9SetDisplayMode(HANDLE hDevice, const D3DDDIARG_SETDISPLAYMODE *arg);
struct HwPresentRecord;
HRESULT DrawGpuLoadIndicator(D3D9GpuLoadObjects *objects, D3D9Device *device, const HwPresentRecord *present,
                             uint32_t gpuCount);
void DisableDwmComposition();
HRESULT ReleasePresentOverlays(D3D9GpuLoadObjects *objects, D3D9Device *device);
// The overlays' vertex buffers (D3DFMT_VERTEXDATA in video memory) and a
// copy of bytes into one through its lock (ddi/osd.cpp).
HRESULT d3d9CreateVertexData(D3D9Device *device, uint32_t bytes, HANDLE *out);
HRESULT d3d9WriteBuffer(D3D9Device *device, HANDLE buffer, const void *data, uint32_t bytes);
