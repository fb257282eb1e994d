// The stream-output bookkeeping (device/stream_output.h): the rings, the
// counter words before and after a draw that writes stream output.
#include "device/stream_output.h"

#include <cstring>

#include "device/bindings.h"
#include "device/resources.h"
#include "os/os.h"
#include "shaders/shader_objects.h"
#include "state/validate.h"

// The device's rings, one per buffer stream output has written.
struct StreamOutRings10 {
    // An array of capacity records in which a null buffer marks a free one, so a record's index
    // means nothing and lookups scan the whole array.
    StreamOutRing10 *rings;
    uint32_t capacity;
};

namespace
{

constexpr uint32_t kRingKind = 90; // a plain address
constexpr uint32_t kCounterReset = 0x51008000, kCounterLoad = 0x51408000, kCounterStore = 0x51C08000;
// The offset load + 4 x slot: the report word of the stream-output
// statistics with bit 15, the bit of the other counter commands (the word
// without it is that report).
constexpr uint32_t kOffsetLoad = 0x5107AC00, kOffsetLoadChip14 = 0x5102AC00, kPassMark = 0x51472C00;
constexpr uint32_t kFilledStore = 0x4D012D44; // + 4 x slot
constexpr uint32_t kScratchStore = 0x4D010190, kScratchStoreChip14 = 0x4D010004;
constexpr uint32_t kPreparedWrite = 0x43400001;
constexpr uint32_t kPassFence = 0x55250020, kFenceWait = 0x19180000;
constexpr uint32_t kTargets = 4;
// Per target at most: the wrap (10), the start (4) or the carry (6), the load (2).
constexpr uint32_t kBeforeDwords = kTargets * 22, kAfterDwords = kTargets * 6;

// Chip 14 takes its own codes for the scratch store and the offset load, and gets no pass mark
// after a draw.
bool Chip14(const HardwareDevice10 *hw)
{
    return cilDeviceChipCode(hw->cil) == kCilChip14;
}

// Byte offset of a field within the ring: the end field of entry 2 is at 2 * 96 + 16 = 208.
uint32_t EntryOffset(uint32_t entry, uint32_t field)
{
    return entry * kStreamOutEntryBytes + field;
}

// The bound stream-output buffer of slot s with an allocation, or null.
CilResource *TargetOf(HardwareDevice10 *hw, uint32_t s)
{
    auto *object = static_cast<Resource10 *>(
        d3d10FindObject(hw->device, hw->shadow->streamOutTargets[s], kObjectResource10));
    CilResource *r = object ? ResourceRecord10(object) : nullptr;
    // Without an allocation handle the slot counts as unbound, so neither the before nor the after
    // words are written for it.
    return r && r->allocRecordCount && r->allocRecords && r->allocRecords[0].handle ? r : nullptr;
}

// A two-dword word with the ring's address at 'offset' as its operand.
HRESULT PutAddressed(HardwareDevice10 *hw, uint32_t header, StreamOutRing10 &g, uint32_t offset)
{
    // The cursor moves on before the list entry is added, so the two dwords are used up even when
    // the entry fails. The entry records the ring's allocation and the same offset against this
    // word, and so has to be given the start of the word, not the advanced cursor.
    uint32_t *at = hw->cmdCursor;
    at[0] = header;
    at[1] = g.ring.gpuAddress + offset;
    hw->cmdCursor += 2;
    return AddAllocationListEntry(kRingKind, &hw->device->cm, at,
                                  reinterpret_cast<__SvcAllocation *>(uintptr_t(g.ring.handle)), 0, 1, offset, 1);
}

void Put2(HardwareDevice10 *hw, uint32_t a, uint32_t b)
{
    hw->cmdCursor[0] = a;
    hw->cmdCursor[1] = b;
    hw->cmdCursor += 2;
}

// Finds the buffer's ring or makes one: a free record is taken first, then the array is grown, and
// only then is the allocation created. Returns null when any of these steps fails.
StreamOutRing10 *MakeRing(HardwareDevice10 *hw, const CilResource *buffer)
{
    if (StreamOutRing10 *g = FindStreamOutRing(hw, buffer))
        return g;
    if (!hw->streamOutRings) {
        void *block = nullptr;
        if (osAllocMem(sizeof(StreamOutRings10), kTagGeneral, &block) != kOsOk || !block)
            return nullptr;
        std::memset(block, 0, sizeof(StreamOutRings10));
        hw->streamOutRings = static_cast<StreamOutRings10 *>(block);
    }
    StreamOutRings10 &all = *hw->streamOutRings;
    StreamOutRing10 *free = nullptr;
    for (uint32_t i = 0; i < all.capacity && !free; i++)
        if (!all.rings[i].buffer)
            free = &all.rings[i];
    if (!free) {
        // The capacity runs 4, 8, 16 and so on. Records past the copied ones stay zeroed, which is
        // what marks them free.
        const uint32_t capacity = all.capacity ? 2 * all.capacity : 4;
        void *block = nullptr;
        if (osAllocMem(capacity * uint32_t(sizeof(StreamOutRing10)), kTagGeneral, &block) != kOsOk || !block)
            return nullptr;
        std::memset(block, 0, capacity * sizeof(StreamOutRing10));
        if (all.rings) {
            std::memcpy(block, all.rings, all.capacity * sizeof(StreamOutRing10));
            osFreeMem(all.rings);
        }
        all.rings = static_cast<StreamOutRing10 *>(block);
        // Has to be taken before capacity is updated: growing from 4 to 8, the first new record is
        // index 4.
        free = &all.rings[all.capacity];
        all.capacity = capacity;
    }
    __CilAllocRequest request = {};
    request.size = kStreamOutRingBytes;
    request.allocKind = kHw10InternalBufferKind;
    request.target = &free->ring;
    if (FAILED(cilCreateAllocation(&request, hw->cil)) || !free->ring.handle) {
        // Zeroing returns the record to the free state, so a later call can take it again.
        std::memset(free, 0, sizeof *free);
        return nullptr;
    }
    // Set last, because a non-null buffer is what makes the record findable; until here a failure
    // leaves no half-made ring behind.
    free->buffer = buffer;
    return free;
}

// Re-bases a full ring: the last pass's end becomes entry 0's start.
HRESULT Wrap(HardwareDevice10 *hw, StreamOutRing10 &g)
{
    // The wait comes first because entry 0 is about to be overwritten and entry 83 read, and
    // earlier passes may still be using both.
    Put2(hw, kFenceWait, g.fence); // the GPU is past the last pass
    Put2(hw, kCounterReset, 0);
    // Loads the end of entry 83, at 83 * 96 + 16 = 7984, and stores it as the start of entry 0, at
    // offset 0.
    HRESULT status = PutAddressed(hw, kCounterLoad, g, EntryOffset(kStreamOutRingEntries - 1, kStreamOutEndField));
    if (SUCCEEDED(status))
        status = PutAddressed(hw, kCounterStore, g, EntryOffset(0, kStreamOutStartField));
    if (SUCCEEDED(status)) {
        // The scratch slot of the GPU the commands go to (index 1 the first).
        const uint32_t mask = hw->device->cm.targetMask;
        const uint32_t scratch = (mask ? uint32_t(__builtin_ctz(mask)) : 0) + 1;
        // The scratch area follows the entries at 84 * 96 = 8064, with 4 bytes per GPU. A target
        // mask of 2 gives scratch index 2 and so offset 8068; the mask with 7 keeps the slot
        // inside the 32 bytes.
        status = PutAddressed(hw, Chip14(hw) ? kScratchStoreChip14 : kScratchStore, g,
                              kStreamOutRingEntries * kStreamOutEntryBytes + 4 * ((scratch - 1) & 7));
    }
    g.count = 0;
    // A non-zero count of wraps tells BeforeTarget that an empty ring already has its start in
    // entry 0, so that it doesn't write 0 over the carried size.
    g.wraps++;
    return status;
}

// Gives the entry at index count its start value, then loads the counter from it.
// StreamOutAfterDraw later stores the end into the same entry, so count must not change between
// the two calls.
HRESULT BeforeTarget(HardwareDevice10 *hw, uint32_t s, StreamOutRing10 &g)
{
    // An offset of 0xFFFFFFFF means append; any other value is the byte offset at which the pass
    // starts.
    const uint32_t given = hw->shadow->streamOutOffsets[s];
    const bool append = given == 0xFFFFFFFFu;
    HRESULT status = S_OK;
    if (g.count == kStreamOutRingEntries && append)
        status = Wrap(hw, g);
    else if (!append)
        g.count = 0; // an explicit offset starts the ring again
    if (FAILED(status))
        return status;
    // After a wrap neither branch runs: count is 0 and wraps is not, and the start is already in
    // entry 0.
    if (!append || (g.count == 0 && g.wraps == 0)) {
        // The pass starts at the offset given (an append to a buffer never
        // written: at 0).
        uint32_t *at = hw->cmdCursor;
        at[0] = kPreparedWrite;
        at[1] = g.ring.gpuAddress + EntryOffset(0, kStreamOutStartField);
        at[2] = append ? 0 : given;
        at[3] = 0;
        hw->cmdCursor += 4;
        status = AddAllocationListEntry(kRingKind, &hw->device->cm, at,
                                        reinterpret_cast<__SvcAllocation *>(uintptr_t(g.ring.handle)), 0, 1,
                                        EntryOffset(0, kStreamOutStartField), 1);
    } else if (g.count > 0) {
        // An append carries the previous pass's end into this entry.
        Put2(hw, kCounterReset, 0);
        // With count 5, the end of entry 4 at offset 400 is copied to the start of entry 5 at
        // offset 480.
        status = PutAddressed(hw, kCounterLoad, g, EntryOffset(g.count - 1, kStreamOutEndField));
        if (SUCCEEDED(status))
            status = PutAddressed(hw, kCounterStore, g, EntryOffset(g.count, kStreamOutStartField));
    }
    // Every path ends here: whatever put the start into the entry, the counter of slot s is loaded
    // from it.
    if (SUCCEEDED(status))
        status = PutAddressed(hw, (Chip14(hw) ? kOffsetLoadChip14 : kOffsetLoad) + 4 * s, g,
                              EntryOffset(g.count, kStreamOutStartField));
    return status;
}

} // namespace

StreamOutRing10 *FindStreamOutRing(HardwareDevice10 *hw, const CilResource *buffer)
{
    // A null buffer has to be refused, since it would match the first free record.
    if (!hw->streamOutRings || !buffer)
        return nullptr;
    for (uint32_t i = 0; i < hw->streamOutRings->capacity; i++)
        if (hw->streamOutRings->rings[i].buffer == buffer)
            return &hw->streamOutRings->rings[i];
    return nullptr;
}

bool StreamOutFilledAddress(const StreamOutRing10 *ring, uint32_t *offset)
{
    // With no pass recorded the function returns false and leaves *offset untouched. This also
    // holds between a wrap and the end of the next pass, while count is 0.
    if (!ring || ring->count == 0)
        return false;
    *offset = EntryOffset(ring->count - 1, kStreamOutEndField);
    return true;
}

HRESULT StreamOutBeforeDraw(HardwareDevice10 *hw)
{
    if (!(hw->draw->streamOutBound & 0xF))
        return S_OK;
    // Rings are made before any command space is reserved, so running out of memory returns with
    // no reservation open. A bound slot without an allocation keeps a null ring and is passed
    // over.
    StreamOutRing10 *rings[kTargets] = {};
    for (uint32_t s = 0; s < kTargets; s++) {
        if (!(hw->draw->streamOutBound >> s & 1))
            continue;
        if (CilResource *r = TargetOf(hw, s)) {
            rings[s] = MakeRing(hw, r);
            if (!rings[s])
                return E_OUTOFMEMORY;
        }
    }
    // Reserves 88 dwords for four targets. The 22 per target add up paths that exclude each other;
    // the longest real one is a wrap and a load, 10 + 2 = 12.
    HRESULT status = BeginCommands(hw, kBeforeDwords);
    if (FAILED(status))
        return status;
    for (uint32_t s = 0; s < kTargets && SUCCEEDED(status); s++)
        if (rings[s])
            status = BeforeTarget(hw, s, *rings[s]);
    // The reservation is closed even after a failure, and the earlier error is the one returned.
    const HRESULT ended = EndCommands(hw);
    return FAILED(status) ? status : ended;
}

HRESULT StreamOutAfterDraw(HardwareDevice10 *hw)
{
    if (!(hw->draw->streamOutBound & 0xF))
        return S_OK;
    HRESULT status = BeginCommands(hw, kAfterDwords);
    if (FAILED(status))
        return status;
    const auto *block = static_cast<const Hw10StreamOutputBlock *>(hw->draw->streamOutRecord);
    const uint32_t stride = block ? block->firstStride : 0;
    for (uint32_t s = 0; s < kTargets && SUCCEEDED(status); s++) {
        // Only looks rings up and never makes one, so a target that got no ring before the draw is
        // skipped here too.
        StreamOutRing10 *g = hw->draw->streamOutBound >> s & 1 ? FindStreamOutRing(hw, TargetOf(hw, s)) : nullptr;
        if (!g || g->count >= kStreamOutRingEntries)
            continue;
        status = PutAddressed(hw, kFilledStore + 4 * s, *g, EntryOffset(g->count, kStreamOutEndField));
        // The fence is raised for each pass, so its latest value stands for the whole ring's last
        // pass, which is what Wrap waits on.
        Put2(hw, kPassFence, ++g->fence);
        if (!Chip14(hw))
            Put2(hw, kPassMark, 0);
        // Entry 0 sets the stride that later entries are compared with; a differing one marks the
        // ring as mixed.
        if (g->count == 0)
            g->firstStride = stride;
        else if (stride != g->firstStride)
            g->mixed = 1;
        g->stride = stride;
        // Closes the pass: from here the entry just filled is the previous one that an append or
        // StreamOutFilledAddress reads.
        g->count++;
    }
    const HRESULT ended = EndCommands(hw);
    return FAILED(status) ? status : ended;
}

void ForgetStreamOutRing(HardwareDevice10 *hw, const CilResource *buffer)
{
    if (StreamOutRing10 *g = FindStreamOutRing(hw, buffer)) {
        if (g->ring.handle)
            cilDestroyAllocation(&g->ring, hw->cil);
        // Clearing the buffer pointer frees the record for another buffer, and with the counts at
        // 0 that buffer starts as one never written.
        std::memset(g, 0, sizeof *g);
    }
}

void DestroyStreamOutRings(HardwareDevice10 *hw)
{
    if (!hw->streamOutRings)
        return;
    // Tests the allocation handle rather than the buffer, as the handle is what has to be
    // released; the array and then its owner go after all allocations.
    for (uint32_t i = 0; i < hw->streamOutRings->capacity; i++)
        if (hw->streamOutRings->rings[i].ring.handle)
            cilDestroyAllocation(&hw->streamOutRings->rings[i].ring, hw->cil);
    if (hw->streamOutRings->rings)
        osFreeMem(hw->streamOutRings->rings);
    osFreeMem(hw->streamOutRings);
    // MakeRing allocates a new set when it finds this null.
    hw->streamOutRings = nullptr;
}
