// Queries: the device's query pool, the report commands of begin and end
// (once per GPU of the query's mask) and the answer read from the block.
#include <cstring>

#include "mm/mm.h"
#include "os/os.h"
#include "query/query.h"

namespace
{

constexpr uint32_t kAreaBytes = 32; // per GPU in a query's block
constexpr uint32_t kEndReport = 16; // the end report's offset in an area
// The last of the end report's four words: 16 + 12. An area thus holds the begin report in bytes 0
// to 15 and the end report in 16 to 31.
constexpr uint32_t kReadyWord = 28; // non-zero once the end report landed
constexpr uint32_t kBlocksPerChunk = 2048;
constexpr uint32_t kReportKind = 90;
constexpr uint32_t kMemoryWrite = 0x43000001, kMemoryWriteChip14 = 0x43005801;
constexpr uint32_t kReadAgreeLimit = 8; // re-reads of a ready word before it counts as not ready

// The counter reports (types 4 and 5) end at offset 16 like every other
// report: an end over the begin report would leave nothing to compare and
// never set the ready word the answer waits for.
struct ReportKind {
    uint8_t counter, source, endOffset, counter14, source14;
};
// Indexed by query type, so the order of the rows matters. The last two numbers of a row replace
// the first two on chip 14.
constexpr ReportKind kReportKinds[kCilQueryTypes] = {
    {0, 0, 16, 0, 0},    {11, 22, 16, 1, 22}, {0, 22, 16, 0, 22}, {0, 22, 16, 0, 22},
    {11, 22, 16, 1, 22}, {13, 11, 16, 3, 11}, {7, 11, 16, 2, 11}, {8, 11, 16, 10, 11},
    {2, 23, 16, 5, 23},  {3, 23, 16, 6, 23},  {4, 10, 16, 7, 10}, {5, 10, 16, 8, 10},
    {6, 11, 16, 9, 11},  {9, 3, 16, 11, 3},   {10, 3, 16, 12, 3}, {12, 9, 16, 13, 8},
};

bool Chip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

uint32_t AllGpus(const __CilDevice *device)
{
    // Two GPUs give 3. The count must stay below 32 for the shift to be defined.
    return (1u << device->gpuCount) - 1;
}

uint32_t Word(const uint8_t *at)
{
    uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
}

// A word the GPU writes, read until two reads agree (bounded).
uint32_t StableWord(const uint8_t *at)
{
    // Volatile forces a real load each time; otherwise the compiler could merge the reads and the
    // comparison would prove nothing. If no two neighbouring reads agree within the limit the
    // result is 0, which for a ready word means not ready.
    const volatile uint32_t *word = reinterpret_cast<const volatile uint32_t *>(at);
    uint32_t last = *word;
    for (uint32_t i = 0; i < kReadAgreeLimit; i++) {
        const uint32_t again = *word;
        if (again == last)
            return again;
        last = again;
    }
    return 0;
}

uint8_t *Map(__CilDevice *device, int32_t chunk, int32_t block)
{
    return static_cast<uint8_t *>(gpuPoolMapBlock(device->gpuPool, device, chunk, block));
}

void Unmap(__CilDevice *device, int32_t chunk, uint8_t *cpu)
{
    // The pool takes the address of a pointer, so it gets a local copy and the caller's variable
    // stays as it is.
    void *address = cpu;
    gpuPoolUnmapBlock(device->gpuPool, device, chunk, &address);
}

// The begin and end state handling: a query ended and not read yet is
// re-issued; one not in flight gets clean report areas.
void PrepareBlock(CilQuery *query, __CilDevice *device, uint8_t *cpu)
{
    // The two flags read as a number: 1 is begun, 2 ended but unread, 3 already read, 0 not issued
    // yet. At 1 the begin report belongs to the running query and must survive until the end. At 2
    // the GPU may still be writing, so the areas are not cleared; the flag makes the answer wait
    // for a fence, because an old ready word could otherwise pass for the new one.
    const uint32_t flight = (query->state >> 1) & 3;
    if (flight == 2)
        query->state |= kCilQueryReissued;
    else if (flight != 1 && cpu)
        std::memset(cpu, 0, kAreaBytes * device->gpuCount);
}

// The device's fence block, taken when a query first needs it: most devices
// never re-issue a query, and need no chunk for it.
HRESULT FenceBlock(__CilDevice *device)
{
    if (device->queryFenceChunk >= 0)
        return S_OK;
    int32_t chunk = -1, block = -1;
    const HRESULT status = gpuPoolGetBlock(device, device->gpuPool, &chunk, &block);
    if (FAILED(status))
        return status;
    uint8_t *cpu = Map(device, chunk, block);
    if (!cpu) {
        gpuPoolFreeBlock(device->gpuPool, chunk, block);
        return E_OUTOFMEMORY;
    }
    std::memset(cpu, 0, kAreaBytes * device->gpuCount);
    Unmap(device, chunk, cpu);
    // Stored only once the block is cleared, so after a failure the chunk stays at -1 and the next
    // call tries again.
    device->queryFenceChunk = chunk;
    device->queryFenceBlock = block;
    return S_OK;
}

// The report (or event write) of every GPU of the mask; with 'withFence'
// each GPU also writes the device's sequence into its fence area.
HRESULT IssueQueryCommands(__CilDevice *device, CilQuery *query, uint32_t offset, bool withFence)
{
    __CmDevice *head = device->cm;
    if (withFence && FAILED(FenceBlock(device)))
        return E_FAIL;
    __SvcAllocation *chunk = gpuPoolChunkAllocation(device->gpuPool, int32_t(query->chunk));
    __SvcAllocation *fenceChunk = gpuPoolChunkAllocation(device->gpuPool, device->queryFenceChunk);
    if (!chunk || (withFence && !fenceChunk))
        return E_FAIL;
    // The loop narrows the mask to one GPU at a time so that each writes its own area. Failures
    // inside the loop also reach the restore at the end.
    const uint32_t saved = head->targetMask;
    const uint32_t blockBytes = device->gpuPool->blockBytes;
    const uint32_t mask = query->gpuMask & AllGpus(device);
    // One value for every GPU, so the answer waits for all of them alike;
    // never 0, which a fresh fence block already holds.
    const uint32_t fenceValue = device->querySequence + 1;
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < device->gpuCount && SUCCEEDED(status); g++) {
        if (!(mask & (1u << g)))
            continue;
        head->targetMask = 1u << g;
        uint32_t *start = nullptr;
        __CmSpaceRequest space = {};
        space.count = Chip14(device) ? 13 : 9;
        space.writePointer = &start;
        if (FAILED(cmGetSpace(head, &space)) || !start) {
            status = E_FAIL;
            break;
        }
        uint32_t *at = start;
        // For GPU 1 an end report lands 32 + 16 = 48 bytes into the query's block.
        const uint32_t a = blockBytes * query->block + kAreaBytes * g + offset;
        status = AddAllocationListEntry(kReportKind, head, at, chunk, 0, 1, a, 1);
        if (SUCCEEDED(status) && query->type != kCilQueryEvent) {
            *at++ = query->reportWord;
            *at++ = 0; // patched with the report's address
            if (withFence) {
                const uint32_t f = blockBytes * uint32_t(device->queryFenceBlock) + kAreaBytes * g;
                status = AddAllocationListEntry(kReportKind, head, at, fenceChunk, 0, 1, f, 1);
                at[0] = device->memoryWriteWord;
                at[1] = 0;
                at[2] = fenceValue;
                at[3] = 0;
                at += 4;
            }
        } else if (SUCCEEDED(status)) {
            at[0] = device->memoryWriteWord;
            at[1] = 0;
            at[2] = query->sequence;
            at[3] = 0;
            at += 4;
        }
        // Commits the words really written, which may be fewer than were reserved, or none if an
        // allocation entry failed.
        cmCommit(head, 0, SUCCEEDED(status) ? static_cast<uint32_t>(at - start) : 0);
    }
    // The sequence moves on only when the commands of all selected GPUs went in.
    if (withFence && SUCCEEDED(status)) {
        query->fenceValue = fenceValue;
        device->querySequence = fenceValue;
    }
    head->targetMask = saved;
    return status;
}

} // namespace

uint32_t cilQueryReportWord(const __CilDevice *device, uint32_t type)
{
    if (type >= kCilQueryTypes)
        return 0;
    const ReportKind &k = kReportKinds[type];
    const uint32_t c = Chip14(device) ? k.counter14 : k.counter, s = Chip14(device) ? k.source14 : k.source;
    // Type 5 has counter 13 and source 11, giving 0x510D2C00; on chip 14 the counter is 3 and the
    // word 0x51032C00.
    return 0x51000000u | (c & 0xFu) << 16 | (s & 0x1Fu) << 10;
}

HRESULT cilCreateQueryPool(__CilDevice *device, uint32_t size)
{
    device->reportIdCounter = 0;
    device->querySequence = 0;
    device->queryFenceChunk = device->queryFenceBlock = -1;
    device->gpuPool = gpuPoolCreate(size, kBlocksPerChunk);
    if (!device->gpuPool)
        return E_OUTOFMEMORY;
    device->memoryWriteWord = Chip14(device) ? kMemoryWriteChip14 : kMemoryWrite;
    return S_OK;
}

HRESULT cilCreateQuery(CilQuery *query, __CilDevice *device, uint32_t type, uint32_t stateBits)
{
    if (!query || !device || !device->gpuPool || type >= kCilQueryTypes)
        return E_INVALIDARG;
    int32_t chunk = -1, block = -1;
    const HRESULT status = gpuPoolGetBlock(device, device->gpuPool, &chunk, &block);
    if (FAILED(status))
        return status;
    // Cleared only after a block was obtained, so a failed creation leaves the caller's structure
    // untouched.
    std::memset(query, 0, sizeof *query);
    query->chunk = uint32_t(chunk);
    query->block = uint32_t(block);
    query->cpu = Map(device, chunk, block);
    query->type = type;
    // A new query starts as not issued, whatever flags the caller passes in.
    query->state = stateBits & ~(kCilQueryBegun | kCilQueryEnded);
    query->reportWord = type == kCilQueryEvent ? 0 : cilQueryReportWord(device, type);
    if (Chip14(device))
        query->groupWord = 0x2000;
    query->gpuMask = AllGpus(device);
    return S_OK;
}

void cilDestroyQuery(CilQuery *query, __CilDevice *device)
{
    if (query && device && device->gpuPool)
        gpuPoolFreeBlock(device->gpuPool, int32_t(query->chunk), int32_t(query->block));
}

HRESULT cilBeginQuery(CilQuery *query, __CilDevice *device)
{
    if (!query || !device || !device->cm || query->type >= kCilQueryTypes)
        return E_INVALIDARG;
    uint8_t *cpu = Map(device, int32_t(query->chunk), int32_t(query->block));
    PrepareBlock(query, device, cpu);
    Unmap(device, int32_t(query->chunk), cpu);
    if (query->type == 4 || query->type == 5) {
        query->sequence = device->reportIdCounter++ & 0x3FF;
        // The old id in the low ten bits and bits 22 and 23 are cleared before the new id goes in,
        // so the word can be reused for each begin. With id 5, 0x510D2C00 becomes 0x512D2C05. Ids
        // wrap to 0 after 1023.
        query->reportWord = ((query->reportWord & 0xFF3FFC00) | query->sequence | 0x200000) & ~0x80000000u;
    }
    const HRESULT status = IssueQueryCommands(device, query, 0, false);
    if (FAILED(status))
        return status;
    // The state changes only after the commands were issued; a failed begin does not count as
    // begun.
    query->state = (query->state | kCilQueryBegun) & ~kCilQueryEnded;
    return S_OK;
}

HRESULT cilEndQuery(CilQuery *query, __CilDevice *device)
{
    if (!query || !device || !device->cm || query->type >= kCilQueryTypes)
        return E_INVALIDARG;
    uint8_t *cpu = Map(device, int32_t(query->chunk), int32_t(query->block));
    const bool idle = ((query->state >> 1) & 3) == 0;
    PrepareBlock(query, device, cpu);
    if (query->type == kCilQueryEvent) {
        // The area holds a value the GPU's write cannot be taken for.
        const uint32_t mask = device->gpuCount < 2 ? 1 : query->gpuMask & AllGpus(device);
        for (uint32_t g = 0; idle && cpu && g < device->gpuCount; g++)
            if (mask & (1u << g)) {
                // The GPU will write the current sequence, so the area gets the one before it.
                // With sequence 0 a merely zeroed area would already look finished; here it holds
                // 0xFFFFFFFF.
                const uint32_t before = device->querySequence - 1;
                std::memcpy(cpu + kAreaBytes * g + kEndReport, &before, 4);
            }
        // Events draw from the same counter that supplies the fence values.
        query->sequence = device->querySequence++;
    } else if (query->type == 4 || query->type == 5) {
        // Turns the begin word into the end word and keeps the id, so both reports carry the same
        // one: 0x512D2C05 becomes 0x516D2C05.
        query->reportWord = (query->reportWord & 0x7F1FFFFF) | 0x600000;
    }
    Unmap(device, int32_t(query->chunk), cpu);
    const HRESULT status = IssueQueryCommands(device, query, kReportKinds[query->type].endOffset,
                                              query->state & kCilQueryReissued);
    if (FAILED(status))
        return status;
    query->state = (query->state | kCilQueryEnded) & ~kCilQueryBegun;
    return S_OK;
}

uint32_t cilGetQueryData(CilQuery *query, __CilDevice *device)
{
    if (!query || !device || !device->gpuPool)
        return 1;
    // Both flags together mean the answer was already copied to the results. The block must not be
    // polled again, since reading a report clears its ready word.
    if ((query->state & (kCilQueryBegun | kCilQueryEnded)) == (kCilQueryBegun | kCilQueryEnded))
        return 0;
    const uint32_t mask = (device->gpuCount < 2 ? 1 : query->gpuMask) & AllGpus(device);
    if (query->state & kCilQueryReissued) {
        uint8_t *fence = Map(device, device->queryFenceChunk, device->queryFenceBlock);
        bool passed = fence != nullptr;
        // The signed difference keeps the order right when the counter wraps. Waiting for 7, a
        // fence of 5 gives -2 and is too early, while 8 passes, because a later re-issue of
        // another query writes to the same area.
        for (uint32_t g = 0; passed && g < device->gpuCount; g++)
            if ((mask & (1u << g)) && int32_t(StableWord(fence + kAreaBytes * g) - query->fenceValue) < 0)
                passed = false;
        Unmap(device, device->queryFenceChunk, fence);
        if (!passed)
            return 1;
    }
    uint8_t *cpu = Map(device, int32_t(query->chunk), int32_t(query->block));
    if (!cpu)
        return 1;
    bool ready = true;
    if (query->type == kCilQueryEvent) {
        for (uint32_t g = 0; g < device->gpuCount; g++) {
            if (!(mask & (1u << g)))
                continue;
            const bool done = StableWord(cpu + kAreaBytes * g + kEndReport) == query->sequence;
            // Each GPU's own state is stored on every poll, while the first result word becomes 1
            // only when all selected GPUs are done.
            query->results[g][2] = done;
            ready = ready && done;
        }
        query->results[0][0] = ready;
        query->results[0][1] = 0;
    } else {
        for (uint32_t g = 0; g < device->gpuCount; g++)
            if ((mask & (1u << g)) && StableWord(cpu + kAreaBytes * g + kReadyWord) == 0)
                ready = false;
        if (ready) {
            // Nothing is copied until every selected GPU is ready. The four words come from
            // offsets 0 and 4 of the begin report and 16 and 20 of the end report.
            for (uint32_t g = 0; g < device->gpuCount; g++)
                if (mask & (1u << g))
                    for (uint32_t w = 0; w < 4; w++)
                        query->results[g][w] =
                            Word(cpu + kAreaBytes * g + (w < 2 ? w * 4 : kEndReport + (w - 2) * 4));
            std::memset(cpu, 0, kAreaBytes * device->gpuCount);
        }
    }
    // Marks the answer as read, so later calls return at once and the next issue starts from clean
    // areas without a fence.
    if (ready) {
        query->state |= kCilQueryBegun | kCilQueryEnded;
        query->state &= ~kCilQueryReissued;
    }
    if (device->options.QxGDW_DefaultPoolSettings == 1)
        Unmap(device, int32_t(query->chunk), cpu);
    return ready ? 0 : 1;
}
