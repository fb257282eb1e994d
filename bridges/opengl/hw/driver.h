#pragma once
// The driver-wide state of the OpenGL back end: the driver records with
// their twenty operations, the options read at the start, the application
// workarounds, the chip family, the driver-wide hardware device and the
// page-table mirror; start-up and teardown; the back end's diagnostics.
#include <cstdarg>
#include <cstdint>

#include "device/device.h"
#include "hw/service.h"
#include "profile/profile_db.h"
#include "util/hash_table.h"

struct __GlOsCallbacks;
struct __GlContext;
struct __GlLimits;
struct __GlDrawable;

// ---- Driver operations --------------------------------------------------------

// Operations the WGL layer and the GL context core call; each returns non-zero
// for success.
struct __GlDriverOps {
    uint32_t (*beginDisplayChange)();
    uint32_t (*endDisplayChange)();
    uint32_t (*contextDisplayChange)(__GlContext *gc);
    uint32_t (*threadAttach)(uint32_t threadId);
    uint32_t (*releaseIndex)(int32_t slot, void (*freeBlock)(void *));
    uint32_t (*noOp)(uintptr_t);
    uint32_t (*getPixelFormats)(uint32_t count, void *destination, uint32_t othersOnly);
    uint32_t (*createContext)(__GlContext *gc);
    uint32_t (*initDrawableOps)(__GlDrawable *drawable, HWND window);
    void (*getLimits)(__GlContext *gc, __GlLimits *limits);
    uint32_t (*buildPixelFormatList)();
    uint32_t (*setPixelFormat)(HDC dc, int32_t format);
    uint32_t (*describePixelFormat)(int32_t format, uint32_t bytes, void *destination, uint32_t plain);
    uint32_t (*describeLayerPlane)(int32_t format, int32_t plane, uint32_t bytes, void *destination);
    uint32_t (*numberPixelFormats)(uint32_t base);
    uint32_t (*refreshPageTableMirror)(void *hwDevice);
    uint32_t (*getDesktopMode)();
    uint32_t (*driverTerm)(uint32_t ignored);
    uint32_t (*attachDrawableSurfaces)(void *drawable);
    uint32_t (*chooseTexFormat)(uint32_t internalFormat);
};
#if defined(__i386__)
static_assert(sizeof(__GlDriverOps) == 20 * 4, "twenty driver operations");
#endif

// A driver record: the adapter fields the service layer fills, the words the
// hardware-device set-up sets, and the operations.
struct __GlDriverRecord {
    D3DKMT_HANDLE adapter;
    uint32_t vidPnSourceId;
    uint32_t luidLow, luidHigh;
    D3DKMT_HANDLE device;
    uint32_t unusedWord;
    HANDLE checkExclusiveMutex; // "Local\__DDrawCheckExclMode__"
    HANDLE exclusiveMutex;      // "Local\__DDrawExclMode__"
    uint32_t exclusiveOwner;
    uint32_t desktopWidth, desktopHeight, desktopBitsPerPixel, desktopRefreshRate;
    uint32_t compositionUntouched, compositionWasOn;
    int32_t monitorRects[4][4];
    uint32_t monitorPrimary[4];
    uint32_t monitorCount;
    void *block44;
    uint32_t osVersion;
    uint32_t rotated;
    // Gates every leave-full-screen call; nothing in the driver sets it, so a
    // full-screen change is only recorded in the drawable.
    uint32_t exclusiveFullScreenAllowed;
    uint32_t powerState; // 4 suspended, 7 resumed
    // Set by the hardware-device set-up.
    uint32_t vsync;        // "QxGDW_OGL_VSYNC", 0x80000000 when missing
    uint32_t swapInterval; // 1 at start
    int32_t lastPresent;   // -1 at start
    uint32_t one;
    __GlDriverOps ops;
};

// ---- Options ----------------------------------------------------------------------

struct GlDriverOptions {
    uint32_t forceBlt;                  // "QxGDW_OGL_FORCEBLT"
    uint32_t textureCache;              // "QxGDW_OGL_ENABLETEXCACHEALL" (both switches)
    uint32_t textureCacheAll;
    uint8_t partialUpdateTexture;       // "QxGDW_OGL_ENABLEPARTIALUPDATETEXTURE"
    uint8_t redundantVerticesCheck;     // "QxGDW_OGL_ENABLESWREDUNDANTVERTICESCHECK"
    uint8_t ffShaderCache;              // "QxGDW_OGL_ENABLEFFSHADERCACHE"
    uint8_t disableVertexCaching;       // "QxGDW_OGL_DISABLEVERTEXCACHING"
    uint32_t useProxyLibrary;           // "QxGDW_OGL_QXUMWRAP"
    uint32_t dumpCommandData;           // "QxGDW_Dump_Command_Data"
    char dumpPath[kGlCmDumpPathChars + 1]; // "QxGSZ_ChipImage_Command_Dump_Path"
    uint32_t forceSyncToFrontPerDraw;   // "QxGDW_OGL_FORCESYNCTOFRONTPERDRAW"
};
extern GlDriverOptions glDriverOptions;
void __glReadRegistryOptions();

// ---- Workarounds and chip family ---------------------------------------------------

struct __GlAppWorkarounds {
    const __CilAppProfile *profile;
    uint32_t reserved;
    uint32_t flags;
    uint32_t flags2;
};
#if defined(__i386__)
static_assert(sizeof(__GlAppWorkarounds) == 16, "the workaround record is 16 bytes");
#endif

enum : uint32_t {
    kGlFamilyNone = 2,
    kGlFamily12 = 12,
    kGlFamily13 = 13,
    kGlFamily14 = 14,
    kGlFamily16 = 16,
};
uint32_t __glChipFamilyOf(uint16_t deviceId);
uint32_t __glChipFamily(); // of the opened adapter

// The workaround words of a profile id on a chip family.
void __glWorkaroundsFor(uint32_t profileId, uint32_t family, uint32_t *flags, uint32_t *flags2);

enum : uint32_t {
    kGlWaForceBlt = 1u << 4,
    kGlWaNoMultiThreaded = 1u << 7,
    kGlWaNoRedundantVertexCheck = 1u << 15,
    kGlWaQuadFill = 1u << 19,
    kGlWaSwapCopy = 1u << 20,
    kGlWaExtraStateAllocation = 1u << 22,
    kGlWaFfVertexShader = 1u << 23,
    kGlWaLineOffsetInShader = 1u << 24, // GL_POLYGON_OFFSET_LINE applied by the vertex shader
    kGlWaSecondBackBuffer = 1u << 26,
    kGlWaPageTableMirror = 1u << 28,
    kGlWaSyncFrontPerDraw = 1u << 30,
    kGlWaNoAllocationManager = 1u << 31,
    kGlWa2MultiThreaded = 1u << 1,
};

// What the quad-fill predicate looks at of a GL context.
struct GlQuadFillState {
    uint32_t flags;       // of the context's workaround record
    uint32_t glslInUse;
    uint32_t primitive;   // GL primitive
    uint32_t shadeModel;
    uint32_t cullEnabled;
    uint32_t cullFace;    // GL_FRONT, GL_BACK or GL_FRONT_AND_BACK
    uint32_t frontMode, backMode;
};
uint32_t __glHwQuadFillWorkaround(const GlQuadFillState *state);

// ---- Hardware device ----------------------------------------------------------------

struct __GlPerGpuArray {
    void *entries; // count x 8 bytes
    uint32_t count;
};

// The device part every hardware context and the driver-wide device share.
struct __GlHwDevice {
    __GlCmRecord *cm; // current record
    __CilDevice cil;
    const __GlOsCallbacks *os; // the block it serves (null for the driver-wide device)
    uint32_t syncSurfaceId;
    void *syncSurfaceRecord;
    uint32_t syncSurfaceHandle;
    __GlAppWorkarounds *workarounds;
    uint32_t gpuCount, multiGpu, allGpuMask, words[2];
    __GlPerGpuArray perGpu[kCmMaxContexts];
    uint32_t perGpuBlocks[kCmMaxContexts][4]; // the driver-wide per-GPU blocks, 16 bytes apart
    uint32_t linkedGpuCount;                  // escape class 1 code 12
    uint32_t privateInfo;                     // escape class 1 code 24
    uint32_t multiGpuCopy;                    // escape class 1 code 23
    uint32_t clearedWord;
    uint32_t deviceLive;
};

uint32_t __glHwInitDevice(const __GlOsCallbacks *os, __GlHwDevice *device);
// The device's sync-surface id, 0 when it has none.
uint32_t __glHwCreateSyncSurface(__GlHwDevice *device);
void __glHwTermDevice(__GlHwDevice *device);
HRESULT __glHwFlushAll(__GlHwDevice *device);

// ---- Command-manager records ---------------------------------------------------------

inline constexpr uint32_t kGlCmMaxIndexes = 256;
uint32_t __glHwCreateCmRecord(uint32_t id, __GlCmRecord **slot);
uint32_t __glHwCreateIndexCmRecord(uint32_t index);
uint32_t __glHwDestroyCmRecord(__GlCmRecord **slot);
void __glHwAttachCmRecord(__GlHwDevice *hw, __GlCmRecord *record);
void __glHwDetachCmRecord(__GlHwDevice *hw, __GlCmRecord *record);
void __glHwAttachDriverCmRecord();
void __glHwResetCmContexts(__GlCmRecord *record);
uint32_t __glHwCreateCmFences(__GlCmRecord *record);
void __glHwDestroyCmFences(__GlCmRecord *record);
// The record of a WGL context index (null when none); the id table.
__GlCmRecord *__glHwIndexCmRecord(uint32_t index);
uint32_t __glHwCmIdUsed(uint32_t id);
uint32_t __glHwReleaseIndex(int32_t slot, void (*freeBlock)(void *));

// The five fence hooks and the command callback installed in every record.
HRESULT __glHwCreateFenceMemory(void *record, void **memory);
void __glHwEmitFenceWrite(void *record, void *memory, uint64_t value, uint32_t **cursor);
uint32_t __glHwFencePassed(void *record, void *memory, uint64_t value);
uint64_t __glHwFenceRead(void *record, void *memory);
void __glHwDestroyFenceMemory(void *record, void *memory);
HRESULT __glHwCommandCallback(__CmHook *hook, __CmHookRequest *request);

// ---- Shader-binary caches -------------------------------------------------------------

inline constexpr uint32_t kGlShaderBinaryEntryBytes = 148;

// The driver-wide cache, shared by the process's contexts under its lock.
struct __GlShaderBinaryCache {
    __CilHashTable *table;
    CRITICAL_SECTION lock;
};
// Null when memory runs out (nothing is left made).
__GlShaderBinaryCache *__glShaderBinaryCacheCreate();
void __glShaderBinaryCacheDestroy(__GlShaderBinaryCache *cache);
// A hardware context's own table, of the same geometry.
__CilHashTable *__glShaderBinaryTableCreate();

// ---- Driver state, start-up and teardown ----------------------------------------------

struct GlPageTableMirror {
    uint8_t *buffers[2];
    uint32_t bytes;
    uint32_t sequence;
    uint32_t entrySize;
    uint32_t regionMask, regionShift, pageIndexMask, levels;
    const uint8_t *published; // the buffer the vertex cache reads, null when there is none
};

struct GlDriverState {
    HINSTANCE module;
    D3DKMT_HANDLE adapter;
    D3DKMT_HANDLE device;
    QxgmUmdAdapterInfo adapterInfo;
    __GlHwDevice hw; // the driver-wide hardware device
};
extern GlDriverState __glDriverState;
extern __GlDriverRecord __glDriverRecordTable[2];

struct SmallPool;

// Process-wide results of the start.
struct GlDriverGlobals {
    __CilAppProfile *profile;        // the running program's record
    uint32_t profileSettings[8];     // its adapter settings
    uint32_t multiGpu;               // profile 12, 56 or 119
    uint32_t notFirstDisplay;        // the monitor at the origin is not display 1
    uint32_t family;
    uint32_t texChooser, emitterTable, surfaceTable, quadTable; // per family: 0 none, 1 first, 2 second
    __GlCmRecord *driverCm;          // id 0
    __GlShaderBinaryCache *shaderBinaryCache;
    __GlAppWorkarounds workarounds;  // driver-wide
    uint32_t allocationManager;      // created
    uint32_t multiThreaded;          // the WGL layer's switch
    uint32_t cutExtensions, reportStickyError, clampCode5;
    uint32_t flipQueueWord;
    uint32_t videoMemoryBytes, physicalMemoryBytes;
    uint32_t surfaceLayout[3];
    void *driverLock;                // the __WglSharedLock of presents
    GlPageTableMirror mirror;
    uint32_t startEscapeSent;
    uint32_t stateBufferStatus;
    SmallPool *smallPool;            // the locked pool of 64-byte blocks
};
extern GlDriverGlobals glDriver;

// The back end's drawable set-up (driver operation 8): every operation a
// no-op until the back end's drawables exist.
uint32_t __glHwInitDrawableOps(__GlDrawable *drawable, HWND window);

// Driver operation 9: the implementation strings and the limits the
// hardware sets, over the front end's defaults.
void __glHwGetLimits(__GlContext *gc, __GlLimits *limits);

// Switches the common layer's OS services to this build's process profile.
void __glOsInstallProfile();
uint32_t __glDriverInit(HINSTANCE module);
uint32_t __glDriverTerm(uint32_t ignored);
void __glInitHwOps();
uint32_t __glHwSetupPageTableMirror(__GlHwDevice *device);
uint32_t __glHwRefreshPageTableMirror(void *device);
uint32_t __glHwInitAllocationManager(__GlCmRecord *record);

// ---- Diagnostics ---------------------------------------------------------------------

// Prints through the service layer's debug output while its switch is on
// and bit 0 of the level is set.
void osDebugPrint(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The back end's own formatter: %d, %f (single precision, six places
// truncated, "LARGE" beyond 2e9), %s, %x (eight upper-case digits); any
// other character after % stands as it is. Writes at most size - 1
// characters and a zero; returns the position of the zero.
char *osFormatString(char *buffer, uint32_t size, const char *format, ...);
char *osFormatStringV(char *buffer, uint32_t size, const char *format, va_list args);
// The service layer's debug output: formatted into 4,096 bytes.
void osDebugOutput(const char *format, ...) __attribute__((format(printf, 1, 2)));
