// Report-counter writes: a hardware counter written into a block of the
// process-wide GPU block pool, selected first when it differs from the
// device's current one, then fenced on engines 6 and 8.
#include "mm/mm.h"
#include "query/query.h"

namespace
{

// Each constant here is either a dword that goes into the command stream as it stands or a size.
// The two dword counts are upper limits for a reservation, and Space commits just what was
// written.
constexpr uint32_t kCounterWrite = 0x4D012800;
constexpr uint32_t kSelectCounter = 0x4800A800, kSelectCounter66 = 0x4810A800;
constexpr uint32_t kFlushWord = 0x18040000;
constexpr uint32_t kCounterReportKind = 90;
constexpr uint32_t kReportDwords = 50, kSelectDwords = 25;

// Space of the caller's cursor, or a reservation committed by Done.
struct Space {
    __CmDevice *head;
    uint32_t **cursor;
    uint32_t *start = nullptr, *at = nullptr;

    HRESULT Open(uint32_t dwords)
    {
        if (cursor) {
            start = at = *cursor;
            return S_OK;
        }
        __CmSpaceRequest request = {};
        request.count = dwords;
        request.writePointer = &start;
        if (FAILED(cmGetSpace(head, &request)) || !start)
            return E_FAIL;
        at = start;
        return S_OK;
    }
    void Done()
    {
        if (cursor)
            *cursor = at;
        else
            cmCommit(head, 0, static_cast<uint32_t>(at - start));
    }
};

void FenceAndFlush(__CilDevice *device, uint32_t engine, uint32_t **at)
{
    if (cilDeviceChipCode(device) == kCilChip14) {
        engEmitFenceC14(device, engine, at);
        engEmitFlushC14(engine, device, at);
    } else {
        engEmitFence(device, engine, at);
        *(*at)++ = kFlushWord;
    }
}

} // namespace

HRESULT cilSelectReportCounter(__CilDevice *device, const CilReportRequest *request, uint32_t **cursor)
{
    if (!device || !device->cm || !request)
        return E_FAIL;
    Space space{device->cm, cursor};
    if (FAILED(space.Open(kSelectDwords)))
        return E_FAIL;
    // The device remembers the selected type, so cilEmitQueryReport leaves the select word out for
    // later requests of the same type.
    device->reportCounterType = request->counterType;
    *space.at++ = request->counterType == 66 ? kSelectCounter66 : kSelectCounter;
    space.Done();
    return S_OK;
}

HRESULT cilEmitQueryReport(__CilDevice *device, CilReportRequest *request, uint32_t **cursor)
{
    if (!device || !device->cm || !request)
        return E_FAIL;
    __CilGpuPool *pool = device->sharedPool;
    __SvcAllocation *chunk = pool ? gpuPoolChunkAllocation(pool, int32_t(request->chunk)) : nullptr;
    // Both checks run before any space is opened, so a refused request leaves the stream and the
    // caller's cursor as they were.
    if (!chunk || request->block >= pool->blocksPerChunk)
        return E_INVALIDARG;
    const uint32_t offset = pool->blockBytes * request->block;
    Space space{device->cm, cursor};
    if (FAILED(space.Open(kReportDwords)))
        return E_FAIL;
    // Passing the address of space.at makes the select write into this reservation, directly ahead
    // of the counter write that depends on it, instead of opening its own.
    if (request->counterType != device->reportCounterType)
        cilSelectReportCounter(device, request, &space.at);
    // The list entry is tied to the current position, so it is added before the two command dwords
    // move the cursor on.
    if (FAILED(AddAllocationListEntry(kCounterReportKind, device->cm, space.at, chunk, 0, 1, offset, 1))) {
        // Nothing of the write stays behind.
        space.at = space.start;
        space.Done();
        return E_FAIL;
    }
    *space.at++ = kCounterWrite;
    *space.at++ = 0; // patched with the block's address
    // The fences follow the counter write in the stream.
    FenceAndFlush(device, 6, &space.at);
    FenceAndFlush(device, 8, &space.at);
    space.Done();
    // Cleared on success alone. It means the commands are emitted, not that the GPU has written
    // the value.
    request->pending = 0;
    return S_OK;
}
