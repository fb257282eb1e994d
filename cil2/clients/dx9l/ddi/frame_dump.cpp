// The frame time-stamp dump: a GPU time stamp before and after each draw
// (and, when asked, each clear and present), written as one line per
// record into "DUMP\FRAME%04d.CSV" under the dump directory, at once or
// held until the frame is presented, a lock is taken or the device goes.
//
// A time stamp that never arrives is waited for at most 2,000 ms of the
// clock; its line is skipped and logged. A name longer than MAX_PATH writes
// nothing. Nothing of the dump is reported to the caller.
#include <cstdio>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "d3d9_objects.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "query/query.h"
#include "util/slot_pool.h"
#include "windows.h"

namespace
{

constexpr uint32_t kPresentCode = 36;
constexpr uint32_t kFirstClearCode = 28;
constexpr int32_t kHeldCapacity = 20;
constexpr uint32_t kQueryWaitMs = 2000;
constexpr uint32_t kDumpPathLimit = 260; // MAX_PATH

// A held record: the slot pool's two list words, then the record.
struct HeldRecord {
    SlotLinks links;
    D3D9TimeStampRecord record;
};
static_assert(sizeof(HeldRecord) == 28, "a held record is seven words");

const char *RecordName(uint32_t code)
{
    if (code == kPresentCode)
        return "Present";
    return code < kPresentCode ? kCilDrawKindNames[code] : "?";
}

bool Dumping(const D3D9Device *device)
{
    return device->options && device->options->QxGDW_DumpTimeStamp;
}

HANDLE IssuedTimeStamp(D3D9Device *device)
{
    D3DDDIARG_CREATEQUERY create = {D3DDDIQUERYTYPE_TIMESTAMP, nullptr};
    if (FAILED(hwCall(device->hw, kHwCreateQuery, reinterpret_cast<HwWord>(&create))) || !create.hQuery)
        return nullptr;
    D3DDDIARG_ISSUEQUERY issue = {create.hQuery, D3DDDIISSUE_END};
    hwCall(device->hw, kHwIssueQuery, reinterpret_cast<HwWord>(&issue));
    return create.hQuery;
}

// The query's time stamp, waited for at most kQueryWaitMs; the query goes.
bool ReadTimeStamp(D3D9Device *device, HANDLE query, int64_t *value)
{
    if (!query)
        return false;
    uint64_t data = 0;
    D3DDDIARG_GETQUERYDATA get = {query, &data};
    bool ready = false;
    for (uint32_t waited = 0;; waited++) {
        if (hwCall(device->hw, kHwGetQueryData, reinterpret_cast<HwWord>(&get)) == 0) {
            ready = true;
            break;
        }
        if (waited >= kQueryWaitMs)
            break;
        osSleepMicro(1000);
    }
    hwCall(device->hw, kHwDestroyQuery, reinterpret_cast<HwWord>(query));
    *value = int64_t(data);
    return ready;
}

// The frame's file name, or false when it does not fit.
bool FrameFileName(const D3D9Device *device, uint32_t frame, char (&name)[kDumpPathLimit + 32])
{
    const int length = std::snprintf(name, sizeof name, "%sDUMP\\FRAME%04u.CSV",
                                     device->options->QxGSZ_ChipImage_Command_Dump_Path, frame);
    if (length > 0 && uint32_t(length) < kDumpPathLimit)
        return true;
    OutputDebugStringA("QxD3D9: the frame dump's path is too long, nothing written\n");
    return false;
}

void WriteLine(D3D9Device *device, const char *name, const D3D9TimeStampRecord &r)
{
    int64_t begin = 0, end = 0;
    const bool haveBegin = ReadTimeStamp(device, r.begin, &begin);
    const bool haveEnd = ReadTimeStamp(device, r.end, &end);
    if (!name)
        return;
    if (r.draw == 0) {
        static const char kHeader[] = "FrameNum,DrawNum,Type,TimeStamp \r\n";
        osWriteFileMapped(name, kHeader, sizeof kHeader - 1, 0);
    }
    if (!haveBegin || !haveEnd) {
        OutputDebugStringA("QxD3D9: a time stamp of the frame dump never arrived, its line is skipped\n");
        return;
    }
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%d,%d,%s,%lld \r\n", int(r.frame), int(r.draw),
                                RecordName(r.code), static_cast<long long>(end - begin));
    if (n > 0)
        osWriteFileMapped(name, line, uint32_t(n), 1);
}

} // namespace

void BeginTimeStamp(D3D9Device *device)
{
    if (!Dumping(device))
        return;
    D3D9TimeStampRecord &r = device->timeStamp;
    r.frame = device->frameNumber;
    r.draw = device->drawNumber;
    r.begin = IssuedTimeStamp(device);
}

void WriteTimeStampRecord(uint32_t code, D3D9Device *device)
{
    if (!Dumping(device) || (!device->options->QxGDW_DumpTimeStampForPresentClear && code >= kFirstClearCode))
        return;
    D3D9TimeStampRecord &r = device->timeStamp;
    r.code = code;
    r.end = IssuedTimeStamp(device);
    if (device->options->QxGDW_DumpFrameBase) {
        if (!device->heldTimeStamps)
            device->heldTimeStamps = slotPoolCreate(sizeof(HeldRecord), kHeldCapacity);
        const int32_t slot = device->heldTimeStamps ? slotPoolAlloc(device->heldTimeStamps) : -1;
        if (slot >= 0) {
            static_cast<HeldRecord *>(slotPoolSlot(device->heldTimeStamps, slot))->record = r;
            slotPoolLink(device->heldTimeStamps, slot, 1);
        } else {
            // Without room the record's queries go at once.
            int64_t unused;
            ReadTimeStamp(device, r.begin, &unused);
            ReadTimeStamp(device, r.end, &unused);
        }
    } else {
        hwCall(device->hw, kHwFlush);
        char name[kDumpPathLimit + 32];
        WriteLine(device, FrameFileName(device, r.frame, name) ? name : nullptr, r);
    }
    r.begin = r.end = nullptr;
    device->drawNumber++;
}

void WriteHeldTimeStamps(D3D9Device *device)
{
    __CilSlotPool *list = device->heldTimeStamps;
    if (!list)
        return;
    device->heldTimeStamps = nullptr;
    if (Dumping(device) && device->options->QxGDW_DumpFrameBase) {
        hwCall(device->hw, kHwFlush);
        char name[kDumpPathLimit + 32];
        const bool named = FrameFileName(device, device->frameNumber, name);
        int32_t index = list->usedHead;
        for (int32_t n = 0; index >= 0 && n < list->used; n++) {
            WriteLine(device, named ? name : nullptr, static_cast<HeldRecord *>(slotPoolSlot(list, index))->record);
            index = slotPoolLinks(list, index)->next;
            if (index == list->usedHead)
                break;
        }
    }
    slotPoolDestroy(list);
}
