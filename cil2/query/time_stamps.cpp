// Draw time stamps: two GPU time-stamp reports around every draw, listed
// per frame and written as "DUMP\BRIDGE%04d.CSV" under the dump path when
// the frame is presented, the device goes or the list is otherwise flushed.
//
// A record whose blocks the pool could not give is kept marked and skipped
// by the dump; the dump waits for each report at most 2 s of virtual time
// and writes no line for a report that never came (it logs it instead).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <windows.h>

#include "mm/mm.h"
#include "os/os.h"
#include "query/query.h"
#include "util/slot_pool.h"

const char *const kCilDrawKindNames[kCilDrawKinds] = {
    "DrawIndexed",
    "Indexed_POINTLIST",
    "Indexed_LINELIST",
    "Indexed_LINESTRIP",
    "Indexed_TRIANGLELIST",
    "Indexed_TRIANGLESTRIP",
    "Indexed_TRIANGLEFAN",
    "Draw",
    "POINTLIST",
    "LINELIST",
    "LINESTRIP",
    "TRIANGLELIST",
    "TRIANGLESTRIP",
    "TRIANGLEFAN",
    "DrawIndexed2",
    "Indexed2_POINTLIST",
    "Indexed2_LINELIST",
    "Indexed2_LINESTRIP",
    "Indexed2_TRIANGLELIST",
    "Indexed2_TRIANGLESTRIP",
    "Indexed2_TRIANGLEFAN",
    "Draw2",
    "Draw2_POINTLIST",
    "Draw2_LINELIST",
    "Draw2_LINESTRIP",
    "Draw2_TRIANGLELIST",
    "Draw2_TRIANGLESTRIP",
    "Draw2_TRIANGLEFAN",
    "Clear",
    "Clear_D",
    "Clear_Z",
    "Clear_DZ",
    "Clear_S",
    "Clear_DS",
    "Clear_ZS",
    "Clear_DZS",
    "PresentDrawIndexed",
    "Draw",
    "DrawIndexedInstanced",
    "DrawInstanced",
    "DrawAuto",
    "ClearRT",
    "ClearDS",
    "Present",
    "DispatchIndexed",
    "Dispatch",
};

namespace
{

constexpr uint32_t kTimeStampCommand = 0x51005800;
constexpr uint32_t kTimeStampReportKind = 90;
constexpr uint32_t kValueOffset = 16;
constexpr uint32_t kRecordBytes = 36, kListGrowth = 20;
constexpr uint32_t kReportWaitMs = 2000;
constexpr uint32_t kMaxPath = 260;
constexpr int32_t kNoBlock = -1;

// Words of a record after its two list links.
enum : uint32_t { kStartChunk = 2, kStartBlock, kEndChunk, kEndBlock, kFrame, kDraw, kKind };

// Takes a block and writes the time-stamp command for it at *at; the
// block's indices go to record[word], -1 when the pool gave none.
void Stamp(__CilDevice *device, uint32_t *record, uint32_t word, uint32_t **at)
{
    int32_t chunk = kNoBlock, block = kNoBlock;
    __SvcAllocation *allocation = nullptr;
    if (device->gpuPool && SUCCEEDED(gpuPoolGetBlock(device, device->gpuPool, &chunk, &block)))
        allocation = gpuPoolChunkAllocation(device->gpuPool, chunk);
    if (!allocation ||
        FAILED(AddAllocationListEntry(kTimeStampReportKind, device->cm, *at, allocation, 0, 1,
                                      device->gpuPool->blockBytes * uint32_t(block) + kValueOffset, 1))) {
        if (allocation)
            gpuPoolFreeBlock(device->gpuPool, chunk, block);
        record[word] = record[word + 1] = uint32_t(kNoBlock);
        return;
    }
    record[word] = uint32_t(chunk);
    record[word + 1] = uint32_t(block);
    *(*at)++ = kTimeStampCommand;
    *(*at)++ = 0; // patched with the block's address
}

// The 64-bit time stamp of a block, waited for at most 2 s; the block is
// cleared and given back. False when it never came.
bool TakeStamp(__CilDevice *device, int32_t chunk, int32_t block, int64_t *value)
{
    uint8_t *cpu = static_cast<uint8_t *>(gpuPoolMapBlock(device->gpuPool, device, chunk, block));
    uint64_t stamp = 0;
    for (uint32_t waited = 0; cpu; waited++) {
        const volatile uint32_t *words = reinterpret_cast<const volatile uint32_t *>(cpu + kValueOffset);
        stamp = uint64_t(words[1]) << 32 | words[0];
        if (stamp || waited >= kReportWaitMs)
            break;
        osSleepMicro(1000);
    }
    if (cpu)
        std::memset(cpu, 0, device->gpuPool->blockBytes);
    void *address = cpu;
    gpuPoolUnmapBlock(device->gpuPool, device, chunk, &address);
    gpuPoolFreeBlock(device->gpuPool, chunk, block);
    *value = int64_t(stamp);
    return stamp != 0;
}

} // namespace

void cilEmitTimeStamp(__CilDevice *device, uint32_t drawKind, uint32_t **cursor)
{
    if (!device || !device->cm || !cursor)
        return;
    uint32_t *record = device->timeStampRecord;
    std::memset(record, 0, sizeof device->timeStampRecord);
    Stamp(device, record, kStartChunk, cursor);
    record[kFrame] = device->timeStampFrame;
    record[kDraw] = device->timeStampDraw;
    record[kKind] = drawKind < kCilDrawKinds ? drawKind : 0;
}

void cilRecordTimeStamp(__CilDevice *device, __CmContext *context)
{
    if (!device || !device->cm)
        return;
    uint32_t *record = device->timeStampRecord;
    record[kEndChunk] = record[kEndBlock] = uint32_t(kNoBlock);
    __CmDevice *head = device->cm;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = 2;
    space.writePointer = &start;
    const uint32_t saved = head->targetMask;
    if (context && context->index < head->contextCount)
        head->targetMask = 1u << context->index;
    if (SUCCEEDED(cmGetSpace(head, &space)) && start) {
        uint32_t *at = start;
        Stamp(device, record, kEndChunk, &at);
        cmCommit(head, 0, static_cast<uint32_t>(at - start));
    }
    head->targetMask = saved;
    if (!device->timeStampList)
        device->timeStampList = slotPoolCreate(kRecordBytes, kListGrowth);
    __CilSlotPool *list = device->timeStampList;
    const int32_t slot = list ? slotPoolAlloc(list) : -1;
    if (slot >= 0) {
        uint32_t *copy = static_cast<uint32_t *>(slotPoolSlot(list, slot));
        std::memcpy(copy + 2, record + 2, kRecordBytes - 8);
        slotPoolLink(list, slot, 1);
    } else {
        // Without a place in the list the blocks go back at once.
        for (uint32_t w : {uint32_t(kStartChunk), uint32_t(kEndChunk)})
            if (int32_t(record[w]) != kNoBlock)
                gpuPoolFreeBlock(device->gpuPool, int32_t(record[w]), int32_t(record[w + 1]));
    }
    device->timeStampDraw++;
}

void cilDumpTimeStamps(__CilDevice *device)
{
    if (!device || !device->timeStampList)
        return;
    __CilSlotPool *list = device->timeStampList;
    if (device->cm)
        cmFlushAll(device->cm);
    char name[kMaxPath + 32];
    const int length =
        std::snprintf(name, sizeof name, "%sDUMP\\BRIDGE%04u.CSV",
                      device->options.QxGSZ_ChipImage_Command_Dump_Path, device->timeStampFrame);
    const bool named = length > 0 && uint32_t(length) < kMaxPath;
    if (!named)
        OutputDebugStringA("QxCil: cilDumpTimeStamps: the dump path is too long, nothing written\n");
    int32_t index = list->usedHead;
    for (int32_t n = 0; index >= 0 && n < list->used; n++) {
        const uint32_t *r = static_cast<const uint32_t *>(slotPoolSlot(list, index));
        int64_t start = 0, end = 0;
        const bool haveStart = int32_t(r[kStartChunk]) != kNoBlock &&
                               TakeStamp(device, int32_t(r[kStartChunk]), int32_t(r[kStartBlock]), &start);
        const bool haveEnd = int32_t(r[kEndChunk]) != kNoBlock &&
                             TakeStamp(device, int32_t(r[kEndChunk]), int32_t(r[kEndBlock]), &end);
        if (named && r[kDraw] == 0) {
            static const char kHeader[] = "FrameNum,DrawNum,Type,TimeStamp\r\n";
            osWriteFileMapped(name, kHeader, sizeof kHeader - 1, 0);
        }
        if (named && haveStart && haveEnd) {
            char line[128];
            const int n2 =
                std::snprintf(line, sizeof line, "%d,%d,%s,%lld\r\n", int(r[kFrame]), int(r[kDraw]),
                              kCilDrawKindNames[r[kKind] < kCilDrawKinds ? r[kKind] : 0],
                              static_cast<long long>(end - start));
            osWriteFileMapped(name, line, uint32_t(n2), 1);
        } else if (int32_t(r[kStartChunk]) != kNoBlock && int32_t(r[kEndChunk]) != kNoBlock) {
            OutputDebugStringA("QxCil: cilDumpTimeStamps: a time stamp of a draw never arrived\n");
        }
        index = slotPoolLinks(list, index)->next;
        if (index == list->usedHead)
            break;
    }
    slotPoolDestroy(list);
    device->timeStampList = nullptr;
    device->timeStampFrame++;
    device->timeStampDraw = 0;
}
