// Engine fences and engine synchronisation: a fence value per engine index
// (what it was last told to signal), a wait value per index (what some
// engine was last told to wait for), the commands that write them, the
// batch-start block, the all-GPU flush and the idle wait.
//
// Every emitter writes at a write pointer inside space its caller reserved;
// the largest single emission (a wait of kind 6) is six dwords.
#include <initializer_list>

#include "device/device.h"
#include "device/device_private.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "resource/record.h"
#include "wire/control_records.h"

namespace
{

struct EngineRow {
    uint32_t code, waitKind, bit, fenceFlag;
};

// Chips other than code 14.
constexpr EngineRow kEngines[kCilEngineCount] = {
    {0x00, 0, 0, 0},    {0x16, 6, 0, 0},    {0x0B, 6, 0, 0},    {0x07, 6, 0, 0},
    {0x16, 6, 0, 1},    {0x16, 0, 0x01, 0}, {0x0B, 0, 0x02, 0}, {0x05, 0, 0x04, 0},
    {0x02, 0, 0x08, 0}, {0x1D, 0, 0x10, 0}, {0x1B, 0, 0, 0},    {0x1E, 0, 0, 0},
};
// Chip 14: one engine code per index.
constexpr uint32_t kEngineCodes14[kCilEngineCount] = {0, 1, 4, 2, 3, 1, 4, 0, 6, 5, 0, 0};

constexpr uint32_t kWaitPrefixA = 0x54001408, kWaitPrefixB = 0x54001802, kWaitSuffix = 0x54001804;
constexpr uint32_t kFlushC = 0x18040000, kFlushA = 0x18000080, kFlushB = 0x18000100;

bool IsChip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

void Put(uint32_t **at, uint32_t word)
{
    *(*at)++ = word;
}

uint32_t FenceHeader(uint32_t code)
{
    return ((code & 0x1F) | 0x10C000) << 10;
}

// The first engine at or after 'from' whose bit the mask holds, or
// kCilEngineCount for none.
uint32_t NextPending(uint32_t mask, uint32_t from)
{
    const uint32_t rest = from < kCilEngineCount ? mask >> from : 0;
    return rest ? from + uint32_t(__builtin_ctz(rest)) : kCilEngineCount;
}

bool TrackingOff(const __CilDevice *device)
{
    return device->options.QxGDW_FlushPipePerDraw != 0;
}

void Emit(__CilDevice *device, uint32_t engine, uint32_t **at, bool fence)
{
    if (IsChip14(device)) {
        if (fence)
            engEmitFenceC14(device, engine, at);
        else
            engEmitFlushC14(engine, device, at);
    } else if (fence) {
        engEmitFence(device, engine, at);
    } else {
        engEmitFlush(engine, device, at);
    }
}

// The reservation the batch start and the flush write into.
struct Reservation {
    __CmDevice *head;
    uint32_t *start = nullptr;
};

} // namespace

bool engFenceExpired(const __CilDevice *device, uint32_t a, uint32_t b)
{
    if (IsChip14(device)) {
        const int32_t epochA = int16_t(a) >> 14 & 3, epochB = int16_t(b) >> 14 & 3;
        return (epochA == epochB && uint16_t(a) < uint16_t(b)) || epochB == ((epochA + 1) & 3);
    }
    return (b <= 0x3FFFFFFF && (a & 0xC0000000) == 0xC0000000) || a < b;
}

void engEmitFence(__CilDevice *device, uint32_t engine, uint32_t **at)
{
    if (engine >= kCilEngineCount)
        return;
    const EngineRow &row = kEngines[engine];
    if (engine <= 4) {
        Put(at, FenceHeader(row.code));
        Put(at, engine << 6 | (row.fenceFlag ? 0x80000000 : 0));
        Put(at, device->fences.fenceValues[engine]);
        Put(at, 0);
    } else {
        Put(at, 0x55000008);
        Put(at, row.bit);
        Put(at, 0x55200004 | (row.code & 0x1F) << 16);
        Put(at, row.bit);
    }
    device->fences.pendingFenceMask &= ~(1u << engine);
}

void engEmitFenceC14(__CilDevice *device, uint32_t engine, uint32_t **at)
{
    if (engine >= kCilEngineCount)
        return;
    Put(at, 0x44000000 | kEngineCodes14[engine] << 17 | (device->fences.fenceValues[engine] & 0xFFFF));
    device->fences.pendingFenceMask &= ~(1u << engine);
}

void engEmitFlush(uint32_t engine, __CilDevice *device, uint32_t **at)
{
    if (engine >= kCilEngineCount)
        return;
    const EngineRow &row = kEngines[engine];
    if (engine <= 4) {
        if (engine != 3) {
            if (row.waitKind == 6) {
                Put(at, kWaitPrefixA);
                Put(at, kWaitPrefixB);
            }
            Put(at, FenceHeader(row.code));
            Put(at, (engine << 6) + 32);
            Put(at, device->fences.waitValues[engine]);
            Put(at, 0);
            if (row.waitKind == 6)
                Put(at, kWaitSuffix);
        }
    } else {
        Put(at, engine == 10 ? kFlushA : engine == 11 ? kFlushB : kFlushC);
    }
    device->fences.pendingWaitMask &= ~(1u << engine);
}

void engEmitFlushC14(uint32_t engine, __CilDevice *device, uint32_t **at)
{
    if (engine >= kCilEngineCount)
        return;
    if (engine <= 9)
        Put(at, 0x44010000 | kEngineCodes14[engine] << 17 | (device->fences.waitValues[engine] & 0xFFFF));
    else
        Put(at, engine == 10 ? kFlushA : kFlushB);
    device->fences.pendingWaitMask &= ~(1u << engine);
}

void engEmitPendingFences(__CilDevice *device, uint32_t **at)
{
    if (TrackingOff(device))
        return;
    // Engines in ascending order, each as the mask stands when it is reached.
    for (uint32_t e = 0; (e = NextPending(device->fences.pendingFenceMask, e)) < kCilEngineCount; e++)
        Emit(device, e, at, true);
}

void engEmitPendingFlushes(__CilDevice *device, uint32_t **at)
{
    if (TrackingOff(device))
        return;
    // Engines in ascending order, each as the mask stands when it is reached.
    for (uint32_t e = 0; (e = NextPending(device->fences.pendingWaitMask, e)) < kCilEngineCount; e++)
        Emit(device, e, at, false);
}

void engEmitSyncPoint(__CilDevice *device, uint32_t **at)
{
    if (!device->syncPending)
        return;
    device->syncPending = 0;
    if (IsChip14(device)) {
        Put(at, 0x54005808);
        Put(at, 0x54001C40);
        return;
    }
    device->fences.fenceValues[1]++;
    device->fences.waitValues[1] = device->fences.fenceValues[1];
    engEmitFence(device, 1, at);
    engEmitFlush(1, device, at);
}

void cilCommitSubmittedFences(__CilDevice *device, uint32_t gpuMask)
{
    for (uint32_t g = 0; g < kCilMaxGpus; g++) {
        if (!(gpuMask & (1u << g)))
            continue;
        device->gpuFences[g][2] = device->gpuFences[g][0];
        device->gpuFences[g][3] = device->gpuFences[g][1];
        device->gpuSubmissions[g]++;
    }
}

HRESULT cilWriteBatchStart(__CilDevice *device, uint32_t **writePointer)
{
    uint32_t *own = nullptr;
    __CmSpaceRequest request = {};
    if (!writePointer) {
        if (!device->cm)
            return E_FAIL;
        request.count = kCilBatchStartDwords;
        request.writePointer = &own;
        HRESULT status = cmGetSpace(device->cm, &request);
        if (FAILED(status))
            return status;
    }
    uint32_t **at = writePointer ? writePointer : &own;
    uint32_t *start = *at;
    const bool c14 = IsChip14(device);
    __CilEngineFences &f = device->fences;
    Put(at, 0x54001408);
    Put(at, 0x54001803);
    Put(at, 0x54001804);
    engEmitSyncPoint(device, at);
    for (uint32_t word : {0x54001808u, 0x54001C03u, 0x54001C04u, 0x54005803u})
        Put(at, word);
    if (c14) {
        f.fenceValues[5]++;
        f.waitValues[5] = f.fenceValues[5];
    }
    Emit(device, 5, at, true);
    Emit(device, 5, at, false); // 0x18040000 on other chips
    if (c14) {
        f.fenceValues[8]++;
        f.waitValues[8] = f.fenceValues[8];
        engEmitFenceC14(device, 8, at);
        engEmitFlushC14(8, device, at);
    }
    Put(at, 0x54000802);
    Put(at, 0x54000801);
    if (c14)
        f.fenceValues[8]++;
    Emit(device, 8, at, true);
    Emit(device, 8, at, false);
    // The released bindings whose resources hold no binding reference give
    // their slots back, as many as the block's dwords allow (the rest wait
    // for the next batch start).
    osSpinLock(&device->slotSpin);
    CilAllocRecord **table = cilSlotTable(device);
    for (uint32_t slot = 0; slot < 64; slot++) {
        if (!(device->releasedBindings >> slot & 1) || !table[slot])
            continue;
        const CilResource *owner = table[slot]->owner;
        if (owner && owner->bindRefCount)
            continue;
        if (uint32_t(*at - start) + kCilReleaseSlotDwords > kCilBatchStartDwords)
            break;
        device->releasedBindings &= ~(1ull << slot);
        const uint32_t count = device->slotCount ? device->slotCount : 1;
        cilReleaseSlot(device, slot,
                       (slot < count - 1 ? uint32_t(kCilReleaseTagPatch) : 0u) | kCilReleasePatch, at);
    }
    osSpinUnlock(&device->slotSpin);
    if (!writePointer)
        cmCommit(device->cm, 0, static_cast<uint32_t>(*at - start));
    return S_OK;
}

void engEmitFenceAndWait(__CilDevice *device, uint32_t engine, uint32_t **at)
{
    if (engine >= kCilEngineCount)
        return;
    __CilEngineFences &f = device->fences;
    f.fenceValues[engine]++;
    f.waitValues[engine] = f.fenceValues[engine];
    Emit(device, engine, at, true);
    Emit(device, engine, at, false);
}

void engEmitFullSync(__CilDevice *device, uint32_t allEngines, uint32_t **at)
{
    const bool c14 = IsChip14(device);
    __CilEngineFences &f = device->fences;
    // One engine's fence and wait; chip 14 signals a new value first.
    auto fenceAndWait = [&](uint32_t engine) {
        if (c14) {
            f.fenceValues[engine]++;
            f.waitValues[engine] = f.fenceValues[engine];
        }
        Emit(device, engine, at, true);
        Emit(device, engine, at, false);
    };
    engEmitSyncPoint(device, at);
    for (uint32_t i = 0; i < 4; i++)
        Put(at, device->syncSavedWords[i]);
    fenceAndWait(5);
    if (allEngines) {
        if (c14)
            fenceAndWait(6);
        fenceAndWait(8);
    }
    Put(at, device->syncSavedWords[4]);
    Put(at, device->syncSavedWords[5]);
    fenceAndWait(8);
}

HRESULT cilWaitIdleEscape(__CilDevice *device, uint32_t *answer)
{
    if (!device->cm)
        return E_FAIL;
    HRESULT status = cmFlushAll(device->cm);
    if (FAILED(status))
        return status;
    QxgmEscapeRecord record = {};
    record.Class = QXGM_ESCAPE_CLASS_CHIP;
    record.Code = 3;
    status = cilDeviceEscape(device, 0, &record);
    if (answer)
        *answer = record.Result[0];
    return status;
}

HRESULT cilFlushAllGpus(__CilDevice *device)
{
    __CmDevice *head = device->cm;
    if (!head)
        return E_FAIL;
    const uint32_t saved = head->targetMask;
    for (uint32_t g = 0; g < head->contextCount; g++) {
        head->targetMask = 1u << g;
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = kCilFullSyncDwords;
        request.writePointer = &at;
        if (FAILED(cmGetSpace(head, &request)))
            continue;
        uint32_t *start = at;
        engEmitFullSync(device, 1, &at);
        cmCommit(head, 0, static_cast<uint32_t>(at - start));
    }
    head->targetMask = saved;
    HRESULT status = cmFlushAll(head);
    if (!cilModelFlush) {
        if (device->options.QxGDW_WaitChipIdlePerDraw) {
            uint32_t answer = 0;
            cilWaitIdleEscape(device, &answer);
        }
    } else if (!cilModelNoFlush && cilModelFlush(1) == 0 && device->options.QxGDW_VIDEO_DXVATrace) {
        static const char kHang[] = "*** cModel_FlushEngin_DST: C Model hangs!!!*** \r\n";
        if (osProfileKind() == kOsProfileOpenGL) {
            __CilFile *log = osOpenDxvaLog();
            if (log) {
                osWriteFile(log, 0, 0, kHang);
                osCloseFile(log);
            }
        } else {
            osWriteFileMapped("c:\\qxdxva.log", kHang, 0, 1);
        }
    }
    return status;
}
