// The frame-statistics dump and the shared structure (ddi/frame_stats.h).
#include "ddi/frame_stats.h"

#include <cstdio>
#include <cstring>

#include "ddi/d3d10_device.h"
#include "ddi/view_entries.h"
#include "device/hw_device10.h"
#include "device/queries.h"
#include "os/os.h"
#include "util/slot_pool.h"
#include "windows.h"

namespace
{

constexpr uint32_t kStampTag = 0x20785144; // "DQx "
constexpr uint32_t kMaxPath = 260;
constexpr int32_t kFirstRows = 20;
constexpr uint32_t kStampBytes = 8;

constexpr const char *kKindNames[10] = {"DrawIndexed",
                                        "Draw",
                                        "DrawIndexedInstanced",
                                        "DrawInstanced",
                                        "DrawAuto",
                                        "ClearRenderTargetView",
                                        "ClearDepthStencilView",
                                        "Present",
                                        "DispatchIndexed",
                                        "Dispatch"};

// Written as the platform's "%d,%d,%s,%I64d \r\n" formats it.
constexpr char kHeader[] = "FrameNum,DrawNum,Type,TimeStamp \r\n";

const CilRegOptions &Options(const Device10 *device)
{
    return device->hw->cil->options;
}

bool Measuring(const Device10 *device)
{
    return device->hwCreated && device->hw && device->hw->cil && Options(device).QxGDW_DumpTimeStamp != 0;
}

HRESULT Call(Device10 *device, Hw10Slot slot, Hw10Word a = 0, Hw10Word b = 0, Hw10Word c = 0, Hw10Word d = 0)
{
    const Hw10Args args = {{a, b, c, d}};
    return hw10Call(device->hw, slot, &args);
}

// A time-stamp query in user memory, created without a runtime handle and
// issued at once; null when it cannot be had.
void *IssueStamp(Device10 *device)
{
    const uint32_t bytes = uint32_t(Call(device, kHw10CalcPrivateQuerySize, kQuery10TimeStamp, 0));
    void *memory = nullptr;
    if (!bytes || osAllocUserMem(bytes, kStampTag, &memory) != 0 || !memory)
        return nullptr;
    if (FAILED(Call(device, kHw10CreateQuery, kQuery10TimeStamp, 0, Hw10Word(memory), 0))) {
        osFreeUserMem(memory);
        return nullptr;
    }
    Call(device, kHw10QueryEnd, Hw10Word(memory));
    return memory;
}

void ReleaseStamp(Device10 *device, void **stamp)
{
    if (!*stamp)
        return;
    Call(device, kHw10DestroyQuery, Hw10Word(*stamp));
    osFreeUserMem(*stamp);
    *stamp = nullptr;
}

// Waits a bounded number of polls for the stamp's value (virtual time
// passes between them), then destroys and frees it.
bool TakeStamp(Device10 *device, void **stamp, int64_t *value)
{
    bool answered = false;
    for (uint32_t i = 0; *stamp && i < kFrameStatsStampPolls && !answered; i++) {
        uint64_t ticks = 0;
        answered =
            Call(device, kHw10QueryGetData, Hw10Word(*stamp), Hw10Word(&ticks), kStampBytes, 0) == S_OK;
        if (answered)
            *value = int64_t(ticks);
        else
            Sleep(1);
    }
    ReleaseStamp(device, stamp);
    return answered;
}

// The frame's file name under the dump path; false when it does not fit.
bool FileName(const Device10 *device, uint32_t frame, char (&name)[kMaxPath])
{
    const int length = std::snprintf(name, sizeof name, "%sDUMP\\FRAME%04d.CSV",
                                     Options(device).QxGSZ_ChipImage_Command_Dump_Path, int(frame));
    return length > 0 && uint32_t(length) < kMaxPath;
}

// The record's header (for draw 0) and row; the stamps are taken in any
// case, and a row whose stamp never came is dropped.
void WriteRow(Device10 *device, FrameStatsRecord10 *record, const char *name)
{
    if (name && record->draw == 0)
        osWriteFileMapped(name, kHeader, sizeof kHeader - 1, 0);
    int64_t begin = 0, end = 0;
    const bool haveBegin = TakeStamp(device, &record->begin, &begin);
    const bool haveEnd = TakeStamp(device, &record->end, &end);
    if (!haveBegin || !haveEnd) {
        OutputDebugStringA("qxd3d10: a frame-statistics time stamp never arrived, its row is dropped\n");
        return;
    }
    if (!name)
        return;
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "%d,%d,%s,%lld \r\n", int(record->frame), int(record->draw),
                      kKindNames[record->kind < 10 ? record->kind : 0], static_cast<long long>(end - begin));
    if (length > 0 && uint32_t(length) < sizeof line)
        osWriteFileMapped(name, line, uint32_t(length), 1);
}

// Hands every held row to 'take' in ring order, then forgets the pool.
template <typename Take> void DrainRows(Device10 *device, Take take)
{
    __CilSlotPool *rows = device->frameStats.rows;
    if (!rows)
        return;
    int32_t index = rows->usedHead;
    for (int32_t n = 0; index >= 0 && n < rows->used; n++) {
        take(static_cast<FrameStatsRecord10 *>(slotPoolSlot(rows, index)));
        index = slotPoolLinks(rows, index)->next;
        if (index == rows->usedHead)
            break;
    }
    slotPoolDestroy(rows);
    device->frameStats.rows = nullptr;
}

} // namespace

void FrameTimestampBegin(Device10 *device)
{
    if (!Measuring(device))
        return;
    FrameStats10 &s = device->frameStats;
    ReleaseStamp(device, &s.current.begin); // a call whose end never ran
    s.current.frame = s.frame;
    s.current.draw = s.draw;
    s.current.begin = IssueStamp(device);
}

void FrameTimestampEnd(Device10 *device, uint32_t kind)
{
    if (!Measuring(device))
        return;
    FrameStats10 &s = device->frameStats;
    if (kind >= kFrameStatsClearRenderTarget && !Options(device).QxGDW_DumpTimeStampForPresentClear) {
        ReleaseStamp(device, &s.current.begin);
        return;
    }
    s.current.kind = kind;
    s.current.end = IssueStamp(device);
    if (Options(device).QxGDW_DumpFrameBase) {
        if (!s.rows)
            s.rows = slotPoolCreate(int32_t(sizeof(FrameStatsRecord10)), kFirstRows);
        const int32_t slot = s.rows ? slotPoolAlloc(s.rows) : -1;
        if (slot >= 0) {
            auto *row = static_cast<FrameStatsRecord10 *>(slotPoolSlot(s.rows, slot));
            std::memcpy(reinterpret_cast<uint8_t *>(row) + sizeof row->ring,
                        reinterpret_cast<const uint8_t *>(&s.current) + sizeof row->ring,
                        sizeof *row - sizeof row->ring);
            slotPoolLink(s.rows, slot, 1);
        } else {
            ReleaseStamp(device, &s.current.begin);
            ReleaseStamp(device, &s.current.end);
        }
    } else {
        hw10Call(device->hw, kHw10Flush, nullptr);
        char name[kMaxPath];
        WriteRow(device, &s.current, FileName(device, s.current.frame, name) ? name : nullptr);
    }
    s.current.begin = s.current.end = nullptr;
    s.draw++;
}

void FlushFrameStats(Device10 *device)
{
    FrameStats10 &s = device->frameStats;
    if (!Measuring(device) || !Options(device).QxGDW_DumpFrameBase || !s.rows)
        return;
    hw10Call(device->hw, kHw10Flush, nullptr);
    char name[kMaxPath];
    const bool named = FileName(device, s.frame, name);
    DrainRows(device, [&](FrameStatsRecord10 *row) { WriteRow(device, row, named ? name : nullptr); });
}

void FrameStatsPresent(Device10 *device)
{
    FrameTimestampEnd(device, kFrameStatsPresent);
    FlushFrameStats(device);
    device->frameStats.frame++;
    device->frameStats.draw = 0;
}

void FrameStatsDestroy(Device10 *device)
{
    FlushFrameStats(device);
    // Rows still held (the options changed since): their stamps go back.
    DrainRows(device, [&](FrameStatsRecord10 *row) {
        ReleaseStamp(device, &row->begin);
        ReleaseStamp(device, &row->end);
    });
    FrameStats10 &s = device->frameStats;
    ReleaseStamp(device, &s.current.begin);
    ReleaseStamp(device, &s.current.end);
}

// ---- The shared structure --------------------------------------------------------------

namespace
{

constexpr char kShareKey[] = "Software\\Microsoft\\Direct3D";
constexpr char kShareValue[] = "ShareStruct";

} // namespace

// Without a simulator the published value is reset to 0 (a failed write
// is ignored) and nothing is followed. With one, this platform gives no
// pointer probe for the structure's 20 bytes and its record's 1,134, so the
// address is not followed either: no view takes the substitute format.
bool GetShareStruct(Device10 *, uint32_t *overrideFormat)
{
    if (overrideFormat)
        *overrideFormat = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShareKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, size = sizeof value;
    const bool read = RegQueryValueExA(key, kShareValue, nullptr, &type, reinterpret_cast<BYTE *>(&value),
                                       &size) == ERROR_SUCCESS &&
                      size == sizeof value;
    if (read && g_SimulatorHooks[0] == 0) {
        const DWORD zero = 0;
        RegSetValueExA(key, kShareValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero), sizeof zero);
    }
    RegCloseKey(key);
    return false;
}
