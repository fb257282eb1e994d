// Driver-wide start-up and teardown of the OpenGL back end: the options, the
// private heap, the adapter, the application profiles, the driver records
// with their operations, the driver-wide command-manager record and
// hardware device, the workarounds, the allocation manager and the start
// escape; teardown undoes them.
//
// A start that fails gives back everything it made (records, contexts,
// managers, device, adapter, heap) before it answers 0, so no kernel object
// outlives a refused load.
#include <cstring>

#include "hw/driver.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/pixel_formats.h"
#include "hw/surfaces.h"
#include "os/os.h"
#include "profile/profile_os.h"
#include "util/block_pool.h"
#include "wgl/wgl.h"

GlDriverState __glDriverState;
__GlDriverRecord __glDriverRecordTable[2];
GlDriverGlobals glDriver;

namespace
{

constexpr uint32_t kHeapInitialBytes = 0x40000;
constexpr uint32_t kMultiGpuProfiles[] = {12, 56, 119};
constexpr uint32_t kProfileNoPartialUpdates = 334;
constexpr uint32_t kProfileDeepFlipQueue = 339;
constexpr uint32_t kOptionAbsent = 0x80000000;
// The mirror's geometry comes from the kernel driver: it is taken only
// within these bounds.
constexpr uint32_t kMirrorMaxBytes = 16u << 20;

__WglSharedLock g_driverLock;

uint32_t OpNoWork()
{
    return 1;
}
uint32_t OpContextDisplayChange(__GlContext *)
{
    return 1;
}
uint32_t OpThreadAttach(uint32_t)
{
    return 1;
}
uint32_t OpNoOp(uintptr_t)
{
    return 1;
}
uint32_t OpSetPixelFormat(HDC, int32_t)
{
    return 1; // every pixel format is accepted
}
uint32_t OpGetDesktopMode()
{
    __GlDriverRecord &record = __glDriverRecordTable[0];
    __glOsCallbackTable.displayMode(&record.desktopWidth, &record.desktopHeight, &record.desktopBitsPerPixel);
    return 1;
}

bool IsMultiGpuProfile(uint32_t id)
{
    for (uint32_t candidate : kMultiGpuProfiles)
        if (candidate == id)
            return true;
    return false;
}

void LoadProfiles()
{
    __CilProfileDb *db = nullptr;
    profLoadDatabase(nullptr, kProfAppDatabaseName, 0, &db);
    if (SUCCEEDED(profCreateRecord(db, &glDriver.profile)) && glDriver.profile)
        profReadAdapterSettings(db, glDriver.profile, glDriver.profileSettings);
    osFreeMem(db);
}

uint32_t ProfileId()
{
    return glDriver.profile ? glDriver.profile->appId : 0;
}

void RecordFirstDisplay()
{
    glDriver.notFirstDisplay = 0;
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (!monitor)
        return;
    MONITORINFOEXA info = {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(monitor, &info))
        glDriver.notFirstDisplay = std::memchr(info.szDevice, '1', strnlen(info.szDevice, sizeof info.szDevice)) ==
                                   nullptr;
}

// The 24-byte page-table records: {class 1, code, 0, sequence, first, second}.
HRESULT SendMirrorEscape(__GlCmRecord *record, uint32_t code, uint32_t sequence)
{
    GlPageTableMirror &m = glDriver.mirror;
    uint32_t escape[6] = {QXGM_ESCAPE_CLASS_DEVICE, code, 0, sequence,
                          uint32_t(reinterpret_cast<uintptr_t>(m.buffers[0])),
                          uint32_t(reinterpret_cast<uintptr_t>(m.buffers[1]))};
    __CilEscapeRequest request = {&record->head, 0, 0, escape, sizeof escape};
    return svcEscape(&request);
}

void FreeMirror()
{
    GlPageTableMirror &m = glDriver.mirror;
    for (uint8_t *&buffer : m.buffers) {
        __glOsCallbackTable.free(nullptr, buffer);
        buffer = nullptr;
    }
    m = GlPageTableMirror{};
}

// Gives back what the start made, in any state of it.
void ReleaseDriver()
{
    __glShaderBinaryCacheDestroy(glDriver.shaderBinaryCache);
    glDriver.shaderBinaryCache = nullptr;
    __GlCmRecord *cm = glDriver.driverCm;
    if (cm && glDriver.mirror.published)
        SendMirrorEscape(cm, 4, 0);
    if (cm && glDriver.startEscapeSent)
        svcEscapeCode16or17(cm, 0);
    glDriver.startEscapeSent = 0;
    if (cm) {
        // Fence memory and the manager are objects of the driver-wide device:
        // they go before it.
        __glHwDestroyCmFences(cm);
        mmiDestroyAllocationManager(&cm->head);
    }
    glDriver.allocationManager = 0;
    __glHwTermDevice(&__glDriverState.hw);
    if (cm)
        __glHwDestroyCmRecord(&glDriver.driverCm);
    __glFreePixelFormatList();
    svcCloseAdapter();
    __glDriverState.adapter = __glDriverState.device = 0;
    FreeMirror();
    if (glDriver.driverLock) {
        __glOsCallbackTable.deleteLock(&g_driverLock);
        glDriver.driverLock = nullptr;
    }
    osFreeMem(glDriver.profile);
    glDriver.profile = nullptr;
    smallPoolDestroy(glDriver.smallPool);
    glDriver.smallPool = nullptr;
    osDestroyHeap();
    __wglHeap = nullptr;
}

} // namespace

void __glInitHwOps()
{
    const uint32_t family = glDriver.family;
    const bool first = family == kGlFamily12;
    const bool second = family == kGlFamily13 || family == kGlFamily14 || family == kGlFamily16;
    glDriver.texChooser = glDriver.emitterTable = glDriver.surfaceTable = first ? 1 : second ? 2 : 0;
    glDriver.quadTable = first || second ? 1 : 0;
    __glHwInitDrawEmitters(family);
    for (__GlDriverRecord &record : __glDriverRecordTable) {
        __GlDriverOps &ops = record.ops;
        ops.beginDisplayChange = OpNoWork;
        ops.endDisplayChange = OpNoWork;
        ops.contextDisplayChange = OpContextDisplayChange;
        ops.threadAttach = OpThreadAttach;
        ops.releaseIndex = __glHwReleaseIndex;
        ops.noOp = OpNoOp;
        ops.getPixelFormats = __glHwGetPixelFormats;
        ops.createContext = __glHwCreateContext;
        ops.initDrawableOps = __glHwInitDrawableOps;
        ops.getLimits = __glHwGetLimits;
        ops.buildPixelFormatList = __glBuildPixelFormatList;
        ops.setPixelFormat = OpSetPixelFormat;
        ops.describePixelFormat = __glHwDescribePixelFormat;
        ops.describeLayerPlane = __glHwDescribeLayerPlane;
        ops.numberPixelFormats = __glHwNumberPixelFormats;
        ops.refreshPageTableMirror = __glHwRefreshPageTableMirror;
        ops.getDesktopMode = OpGetDesktopMode;
        ops.driverTerm = __glDriverTerm;
        ops.attachDrawableSurfaces = __glHwAttachDrawableSurfaces;
        ops.chooseTexFormat = first ? __glHwChooseTexFormatFirst : second ? __glHwChooseTexFormatSecond : nullptr;
    }
}

uint32_t __glHwInitAllocationManager(__GlCmRecord *record)
{
    if (!svcGlobals.adapterOpen || !__glDriverState.hw.cil.options.QxGDW_Allocation_Manager ||
        (glDriver.workarounds.flags & kGlWaNoAllocationManager))
        return 1;
    // The manager stamps its placements with the record's fence: the fence
    // memory comes first.
    if (!__glHwCreateCmFences(record) || !record->head.amFenceMemory)
        return 0;
    // The device's option reader keeps this word for the Direct3D 9 client
    // only; the manager of this build reads the option itself.
    uint32_t reserved = 0;
    record->head.reservedVideoMemory =
        osReadOption(nullptr, 0, u"QxGDW_D3D_UseReservedVidMM", &reserved) == kOsOk ? reserved : 0;
    if (FAILED(mmiInitAllocationManager(&record->head)) || !record->head.allocationManager)
        return 0;
    glDriver.allocationManager = 1;
    return 1;
}

uint32_t __glHwRefreshPageTableMirror(void *)
{
    GlPageTableMirror &m = glDriver.mirror;
    if (!glDriver.driverCm || !m.buffers[0])
        return 0;
    return SendMirrorEscape(glDriver.driverCm, 3, m.sequence) == 0 ? 1 : 0;
}

uint32_t __glHwSetupPageTableMirror(__GlHwDevice *device)
{
    GlPageTableMirror &m = glDriver.mirror;
    uint32_t count = 0, size = 0;
    svcQueryEscape25(device->cm, &count, &size);
    if ((size != 4 && size != 8) || count == 0 || count > kMirrorMaxBytes / size)
        return 0;
    m.bytes = count * size;
    m.buffers[0] = static_cast<uint8_t *>(__glOsCallbackTable.allocate(nullptr, m.bytes));
    m.buffers[1] = m.buffers[0] ? static_cast<uint8_t *>(__glOsCallbackTable.allocate(nullptr, m.bytes)) : nullptr;
    if (!m.buffers[1]) {
        FreeMirror();
        return 0;
    }
    m.sequence = 0;
    m.entrySize = size;
    // A kernel driver that does not map its paging structures refuses the
    // refresh: then there is no mirror and no page-table look-ups.
    if (!__glHwRefreshPageTableMirror(device)) {
        FreeMirror();
        return 1;
    }
    m.published = m.buffers[0];
    const bool large = size == 8;
    m.regionMask = large ? 0xFFE00000 : 0xFFC00000;
    m.regionShift = large ? 21 : 22;
    m.pageIndexMask = large ? 0x1FF000 : 0x3FF000;
    m.levels = large ? 2 : 1;
    return 1;
}

uint32_t __glDriverInit(HINSTANCE module)
{
    __glOsInstallProfile();
    __glReadRegistryOptions();
    OsHeapSettings heap = {1, kHeapInitialBytes, 0, &__wglHeap};
    osCreateHeap(&heap);
    __glDriverState = GlDriverState{};
    // The WGL layer's preliminary multi-processor switch stays unless an
    // option or the profile changes it below.
    const uint32_t multiProcessor = glDriver.multiThreaded;
    glDriver = GlDriverGlobals{};
    glDriver.multiThreaded = multiProcessor;
    for (__GlDriverRecord &record : __glDriverRecordTable)
        record = __GlDriverRecord{};
    __glDriverState.module = module;
    glDriver.smallPool = smallPoolCreate();
    if (!glDriver.smallPool) {
        ReleaseDriver();
        return 0;
    }

    if (!svcOpenAdapter(&__glDriverRecordTable[0], &__glDriverState.adapterInfo)) {
        ReleaseDriver();
        return 0;
    }
    LoadProfiles();
    glDriver.multiGpu = IsMultiGpuProfile(ProfileId());
    RecordFirstDisplay();
    __glDriverState.adapter = __glDriverRecordTable[0].adapter;
    __glDriverState.device = __glDriverRecordTable[0].device;
    glDriver.family = __glChipFamily();
    __glInitHwOps();
    // A family without emitter tables could draw nothing.
    if (!glDriver.emitterTable || !__glHwCreateCmRecord(0, &glDriver.driverCm) ||
        !__glHwInitDevice(nullptr, &__glDriverState.hw)) {
        ReleaseDriver();
        return 0;
    }
    glDriver.shaderBinaryCache = __glShaderBinaryCacheCreate();
    if (!glDriver.shaderBinaryCache) {
        ReleaseDriver();
        return 0;
    }

    __glWorkaroundsFor(ProfileId(), glDriver.family, &glDriver.workarounds.flags, &glDriver.workarounds.flags2);
    glDriver.workarounds.profile = glDriver.profile;
    *__glDriverState.hw.workarounds = glDriver.workarounds;
    if (!__glHwInitAllocationManager(glDriver.driverCm)) {
        ReleaseDriver();
        return 0;
    }
    const CilRegOptions &options = __glDriverState.hw.cil.options;
    if (options.QxGDW_MultiCoreEnable != kOptionAbsent)
        glDriver.multiThreaded = options.QxGDW_MultiCoreEnable;
    // The kernel driver's switch words of the adapter record the driver-wide
    // device was made from: each is on only when it is 2.
    const uint32_t *switches = __glDriverState.adapterInfo.OpenGLSwitches;
    glDriver.cutExtensions = switches[0] == 2;
    glDriver.reportStickyError = switches[1] == 2;
    glDriver.clampCode5 = switches[2] == 2;

    glDriver.startEscapeSent = svcEscapeCode16or17(glDriver.driverCm, 1);

    const uint32_t mask = glDriver.driverCm->gpuMask;
    glDriver.driverCm->gpuMask = __glDriverState.hw.allGpuMask;
    glDriver.stateBufferStatus = uint32_t(cilCreateStateBuffer(&__glDriverState.hw.cil));
    glDriver.driverCm->gpuMask = mask;

    glDriver.videoMemoryBytes = __glDriverState.adapterInfo.VideoMemorySize;
    glDriver.physicalMemoryBytes = __glOsCallbackTable.memoryStatus(0);
    if (glDriver.workarounds.flags & kGlWaPageTableMirror)
        __glHwSetupPageTableMirror(&__glDriverState.hw);
    glDriver.surfaceLayout[0] = 1;
    glDriver.surfaceLayout[1] = 4;
    glDriver.surfaceLayout[2] = 1;
    glDriver.driverLock = __glOsCallbackTable.initLock(&g_driverLock);

    const uint32_t flags = glDriver.workarounds.flags;
    if ((flags & kGlWaNoMultiThreaded) || options.QxGDW_OGL_ENABLEOVERLAY)
        glDriver.multiThreaded = 0;
    if (flags & kGlWaForceBlt)
        glDriverOptions.forceBlt = 1;
    if (flags & kGlWaNoRedundantVertexCheck)
        glDriverOptions.redundantVerticesCheck = 0;
    if (flags & kGlWaSyncFrontPerDraw)
        glDriverOptions.forceSyncToFrontPerDraw = 1;
    if (ProfileId() == kProfileNoPartialUpdates)
        glDriverOptions.partialUpdateTexture = 0;
    glDriver.flipQueueWord = ProfileId() == kProfileDeepFlipQueue ? 4 : 1;
    return 1;
}

uint32_t __glDriverTerm(uint32_t)
{
    ReleaseDriver();
    __glDriverState = GlDriverState{};
    osSetProcessProfile(nullptr);
    return 1;
}
