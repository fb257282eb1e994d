// Performance counters: group selection, sampling into the counter pool's
// blocks and read-back; the stage constant reset and stage enable blocks.
#include "state/counters.h"

#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "mm/mm.h"

namespace
{

// Bits 16 and up hold the value count minus one, bits 10 and up the block, bits 2 and up the
// register, so 0x0008 in the upper half announces nine values. perfSelectCounters must therefore
// write exactly nine: four words of row A, four of row B and the group.
constexpr uint32_t kSelectHeader = 0x25087400;    // block 29, register 0, 9 values
constexpr uint32_t kSelectHeaderC14 = 0x25007480; // block 29, register 0x20
constexpr uint32_t kSampleCommand = 0x4D000000;
constexpr uint32_t kSampleCommandC14 = 0x4D140000;
constexpr uint32_t kWaitWord = 0x18040000;
constexpr uint32_t kSampleKind = 90, kSampleKindC14 = 145;
constexpr uint32_t kSelectEngines[3] = {5, 9, 8};
// The second list's samples start this far into a GPU's area. The first list's slots are 8 bytes
// each and end below it.
constexpr uint32_t kList2Offset = 256;
// After the 8-byte head the dump has room for 512 bytes, so kCilCounterAreaBytes may not exceed
// that.
constexpr uint32_t kRegisterDumpBytes = 520, kRegisterDumpHead = 8;

// Group-select rows: words 0-3 for row A, words 4-7 for row B; row 3 zero.
constexpr uint32_t kSelectRows[2][4][8] = {
    {{0x00820020, 0x018600A5, 0x02B2022D, 0x03FA0336, 0x00620020, 0x00E401E8, 0x00000370, 0x000003FC},
     {0x010600A0, 0x01CC0169, 0x0292022F, 0x03F802F5, 0x01030040, 0x01CC0169, 0x0000028F, 0x000003F5},
     {0x012800E0, 0x0000016A, 0x01AC022E, 0x000003F2, 0x00E00000, 0x0000037A, 0x00000328, 0x03FC0000},
     {}},
    {{0x010003E0, 0x03EB0149, 0x03E003E0, 0x03E003C0, 0x03E50080, 0x03E800E0, 0x000003E0, 0x03E00320},
     {0x00000000, 0x00000000, 0x00000000, 0x03E00000, 0x00000000, 0x00000000, 0x000003E0, 0x00000000},
     {0x00A003E0, 0x03EC0166, 0x03E003E0, 0x03E003E0, 0x01A800E0, 0x03F001E0, 0x000003E0, 0x03E003E0},
     {0x00000000, 0x00000000, 0x00000000, 0x03E00000, 0x00000000, 0x00000000, 0x00000000, 0x03E00000}},
};

// The normal set's lists by row (list 1, list 2).
constexpr CilCounterSample kNormal0A[] = {{10, 10, 0}, {3, 3, 2},   {4, 4, 5},   {5, 5, 6},
                                          {6, 6, 13},  {7, 7, 18},  {22, 22, 22}, {2, 2, 26}};
constexpr CilCounterSample kNormal0B[] = {{9, 20, 0}, {9, 9, 2}, {17, 17, 4}, {21, 21, 8}, {18, 18, 16}, {22, 13, 28}};
constexpr CilCounterSample kNormal1A[] = {{10, 10, 0}, {3, 3, 6},   {4, 4, 9},    {5, 5, 12},
                                          {6, 6, 15},  {7, 7, 18},  {22, 22, 21}, {2, 2, 24}};
constexpr CilCounterSample kNormal1B[] = {{9, 20, 0},   {9, 9, 3},    {21, 21, 9},
                                          {17, 17, 12}, {18, 18, 15}, {13, 13, 21}};
constexpr CilCounterSample kNormal2A[] = {{10, 10, 0}, {3, 3, 8}, {4, 4, 10}, {7, 7, 12}, {6, 6, 14}, {22, 22, 18}};
constexpr CilCounterSample kNormal2B[] = {{9, 9, 0}, {18, 18, 8}, {21, 21, 26}, {22, 0, 28}};
// The alternative set's further tables (project data beside table 3's
// first row): short lists of one to three samples.
constexpr CilCounterSample kAlt2A[] = {{3, 3, 0}, {4, 4, 8}};
constexpr CilCounterSample kAlt2B[] = {{21, 21, 0}};
constexpr CilCounterSample kAlt3A[] = {{3, 3, 0}, {4, 4, 9}, {5, 3, 11}};
constexpr CilCounterSample kAlt3B[] = {{21, 21, 0}, {17, 17, 8}};
constexpr CilCounterSample kAlt4A[] = {{6, 6, 0}, {7, 7, 4}};
constexpr CilCounterSample kAlt4B[] = {{18, 18, 0}, {13, 13, 6}};
constexpr CilCounterSample kAlt5A[] = {{10, 10, 0}};
constexpr CilCounterSample kAlt5B[] = {{9, 20, 0}, {9, 9, 2}};
constexpr CilCounterSample kAlt6A[] = {{22, 22, 0}, {2, 2, 3}};
constexpr CilCounterSample kAlt6B[] = {{22, 13, 0}};
constexpr CilCounterSample kAlt7A[] = {{5, 5, 0}, {6, 6, 2}, {7, 7, 4}};
constexpr CilCounterSample kAlt7B[] = {{17, 17, 0}, {21, 21, 4}};

struct RowLists {
    CilCounterList lists[2];
};
// The counts are deduced from the arrays, so a sample added to a list is picked up without a
// second edit. The row keeps pointers, so the arrays must have static storage.
template <size_t A, size_t B> constexpr RowLists Row(const CilCounterSample (&a)[A], const CilCounterSample (&b)[B])
{
    return {{{a, A}, {b, B}}};
}
constexpr RowLists kEmptyRow = {};
constexpr RowLists kNormalRows[4] = {Row(kNormal0A, kNormal0B), Row(kNormal1A, kNormal1B),
                                     Row(kNormal2A, kNormal2B), kEmptyRow};
// Tables 2-7 keep their lists in row 0 and the same lists again in row 2;
// rows 1 and 3 are empty.
constexpr RowLists kAltRows[6] = {Row(kAlt2A, kAlt2B), Row(kAlt3A, kAlt3B), Row(kAlt4A, kAlt4B),
                                  Row(kAlt5A, kAlt5B), Row(kAlt6A, kAlt6B), Row(kAlt7A, kAlt7B)};

// Chip 14: {half, code, counter A, counter B}; -1 none.
constexpr CilHalfCode kHalfCodes[] = {
    {0, 0, 3, 4},     {0, 4, 5, -1},    {0, 8, 6, 7},     {0, 12, 2, -1},   {0, 16, 10, 22},  {0, 20, 9, -1},
    {0, 21, 13, 18},  {0, 2, 3, -1},    {0, 6, 4, 5},     {0, 10, 6, -1},   {0, 14, 7, 2},    {0, 18, 22, -1},
    {0, 22, 10, 9},   {1, 0, 9, 20},    {1, 4, 17, 21},   {1, 8, 18, -1},   {1, 12, -1, -1},  {1, 16, 13, 22},
    {1, 20, 21, -1},  {1, 9, 17, 18},   {1, 2, 9, -1},    {1, 6, 20, 21},   {1, 10, 13, -1},  {1, 14, 18, 22},
    {1, 18, 17, -1},  {1, 22, 9, 13},   {1, 26, 21, 22},
};
static_assert(sizeof kHalfCodes / sizeof kHalfCodes[0] == 27);

bool Chip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

// A count of zero is treated as one GPU, and larger counts are capped. Block size and read-back
// loop both use this value, so it must not change while a pool exists.
uint32_t Gpus(const __CilDevice *device)
{
    const uint32_t g = device->gpuCount ? device->gpuCount : 1;
    return g < kCilMaxGpus ? g : kCilMaxGpus;
}

// The engine's fence, the wait word and its pending wait cleared.
void FenceAndWaitWord(__CilDevice *device, uint32_t engine, uint32_t **cursor)
{
    engEmitFence(device, engine, cursor);
    *(*cursor)++ = kWaitWord;
    // Clears one engine's bit only: engine 9 clears 0x200, and waits pending on the others stay.
    device->fences.pendingWaitMask &= ~(1u << engine);
}

// The block's chunk allocation and its offset; false outside the pool.
bool BlockOf(const CilCounterState *state, const CilCounterQuery *query, __SvcAllocation **record,
             uint64_t *offset)
{
    // A query without a block holds -1 in both indices and is turned away here, before the casts
    // to unsigned.
    if (!state || !state->pool || query->chunk < 0 || query->block < 0 ||
        uint32_t(query->block) >= state->pool->blocksPerChunk)
        return false;
    *record = gpuPoolChunkAllocation(state->pool, query->chunk);
    *offset = uint64_t(state->pool->blockBytes) * uint32_t(query->block);
    return *record != nullptr;
}

// The area a GPU samples into and reads back from: GPU b of the current
// target mask (its lowest bit) uses area b.
uint32_t AreaIndex(const __CilDevice *device)
{
    if (Gpus(device) < 2 || !device->cm)
        return 0;
    const uint32_t mask = device->cm->targetMask;
    // __builtin_ctz is undefined for zero, hence the test. A mask of 2 gives area 1, and a mask of
    // 3 gives area 0.
    const uint32_t b = mask ? uint32_t(__builtin_ctz(mask)) : 0;
    return b < kCilMaxGpus ? b : 0;
}

void SampleWord(__CilDevice *device, __SvcAllocation *record, uint32_t kind, uint32_t command, uint64_t offset,
                uint32_t **cursor)
{
    // A reference to the caller's cursor, so both writes advance it. The allocation list entry
    // takes the cursor while it still points at the command word, so it has to be added before the
    // word is written.
    uint32_t *&at = *cursor;
    if (device->cm)
        AddAllocationListEntry(kind, device->cm, at, record, 0, 1, uint32_t(offset), 1);
    *at++ = command;
    *at++ = 0; // the block's address, patched
}

} // namespace

CilCounterList perfSampleList(uint32_t table, uint32_t row, uint32_t list)
{
    if (row >= 4 || list >= 2 || table >= 8)
        return {nullptr, 0};
    if (table == 1)
        return kNormalRows[row].lists[list];
    // Tables 2 to 7 are stored from index 0: table 3, row 2, list 1 gives kAlt3B. Table 0 and the
    // odd rows fall through to an empty list, which samples nothing.
    if (table >= 2 && (row == 0 || row == 2))
        return kAltRows[table - 2].lists[list];
    return {nullptr, 0};
}

const CilHalfCode *perfFindHalfCode(uint32_t half, uint32_t code)
{
    // Each pair of half and code occurs once, so the order of the table does not matter. Half 0
    // with code 21 gives counters 13 and 18. A pair that is not listed gives null, which the
    // sampler skips.
    for (const CilHalfCode &h : kHalfCodes)
        if (uint32_t(h.half) == half && uint32_t(h.code) == code)
            return &h;
    return nullptr;
}

HRESULT perfCreateCounterPool(__CilDevice *device, CilCounterState *state)
{
    if (state->pool)
        return S_OK;
    // A block holds one area per GPU, one after another, and a chunk holds
    // kCilCounterBlocksPerChunk such blocks.
    const uint64_t block = uint64_t(kCilCounterAreaBytes) * Gpus(device);
    state->pool = gpuPoolCreate(uint32_t(block * kCilCounterBlocksPerChunk), kCilCounterBlocksPerChunk);
    return state->pool ? S_OK : E_OUTOFMEMORY;
}

void perfDestroyCounterPool(__CilDevice *device, CilCounterState *state)
{
    if (state->pool)
        gpuPoolDestroy(device, state->pool);
    state->pool = nullptr;
    // The next sample must emit the group selection again, even for the group chosen last.
    state->groupSelected = 0;
}

HRESULT perfCreateQuery(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t group)
{
    std::memset(query, 0, sizeof *query);
    // Zero is a valid chunk and block index, so the cleared query needs -1 to mean that it owns no
    // block. The pool must already exist, as it is not created here.
    query->chunk = query->block = -1;
    query->group = group;
    if (!state->pool)
        return E_OUTOFMEMORY;
    const HRESULT status = gpuPoolGetBlock(device, state->pool, &query->chunk, &query->block);
    if (FAILED(status))
        query->chunk = query->block = -1;
    return status;
}

void perfDestroyQuery(CilCounterState *state, CilCounterQuery *query)
{
    if (state->pool && query->chunk >= 0 && query->block >= 0)
        gpuPoolFreeBlock(state->pool, query->chunk, query->block);
    // With both indices at -1 a second call frees nothing.
    query->chunk = query->block = -1;
}

void perfSelectCounters(uint32_t **cursor, __CilDevice *device, uint32_t group)
{
    if (Chip14(device)) {
        perfSelectCountersC14(device, group, cursor);
        return;
    }
    const uint32_t(&rows)[4][8] = kSelectRows[group & kCilCounterAlternative ? 1 : 0];
    uint32_t *&at = *cursor;
    *at++ = kSelectHeader;
    // The two rows are chosen independently, by bits 0-1 and bits 5-6. Group 0x41 takes words 0-3
    // from row 1 and words 4-7 from row 2.
    const uint32_t *a = rows[group & 3], *b = rows[(group >> 5) & 3];
    for (uint32_t i = 0; i < 4; i++)
        *at++ = a[i];
    for (uint32_t i = 4; i < 8; i++)
        *at++ = b[i];
    *at++ = group;
    for (uint32_t engine : kSelectEngines)
        FenceAndWaitWord(device, engine, cursor);
}

void perfSelectCountersC14(__CilDevice *device, uint32_t group, uint32_t **cursor)
{
    // One value follows this header: the group, with the alternative flag added unless the group
    // carries kCilCounterKeepSet. The caller's group is not changed.
    uint32_t *&at = *cursor;
    *at++ = kSelectHeaderC14;
    *at++ = group & kCilCounterKeepSet ? group : group | kCilCounterAlternative;
    __CilEngineFences &f = device->fences;
    for (uint32_t engine : kSelectEngines) {
        // The fence value is advanced before the fence is emitted, and the wait value is set to
        // the same number: from 41, both become 42.
        f.waitValues[engine] = ++f.fenceValues[engine];
        engEmitFenceC14(device, engine, cursor);
        engEmitFlushC14(engine, device, cursor);
        f.pendingFenceMask &= ~(1u << engine);
        f.pendingWaitMask &= ~(1u << engine);
    }
}

HRESULT perfSampleCounters(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t **cursor)
{
    __SvcAllocation *record = nullptr;
    uint64_t block = 0;
    if (!device || !query || !BlockOf(state, query, &record, &block))
        return E_FAIL;
    uint32_t *start = nullptr, *own = nullptr;
    uint32_t **at = cursor;
    // Without a caller's cursor the commands go into space taken from the command manager here.
    // kCilCounterSampleDwords must cover the longest sequence: selection, samples and closing
    // fences.
    if (!at) {
        __CmSpaceRequest space = {};
        space.count = kCilCounterSampleDwords;
        space.writePointer = &own;
        if (!device->cm || FAILED(cmGetSpace(device->cm, &space)) || !own)
            return E_FAIL;
        start = own;
        // From here every emit moves 'own', while 'start' stays put, so their difference at the
        // end is the number of dwords to commit.
        at = &own;
    }
    const uint64_t area = block + uint64_t(AreaIndex(device)) * kCilCounterAreaBytes;
    // The selected group is shared by all queries of this state, so the selection is emitted only
    // when it differs from the last one. Alternating between queries of two groups emits it each
    // time.
    if (state->groupSelected != 1 || state->group != query->group) {
        state->group = query->group;
        state->groupSelected = 1;
        perfSelectCounters(at, device, query->group);
    }
    if (Chip14(device)) {
        // The slot runs on across both halves. Group 8 has code 8 in half 0 (counters 6 and 7) and
        // code 0 in half 1 (counters 9 and 20), which land at offsets 0, 64, 128 and 192.
        uint32_t slot = 0;
        for (uint32_t half = 0; half < 2; half++) {
            const CilHalfCode *row = perfFindHalfCode(half, (query->group >> (5 * half)) & 0x1F);
            if (!row)
                continue; // nothing is sampled for this half
            for (int32_t counter : {int32_t(row->counterA), int32_t(row->counterB)}) {
                // A counter of -1 takes no slot, and sampling stops once the next 64 bytes would
                // leave the GPU's area.
                if (counter < 0 || slot >= kCilCounterAreaBytes / 64)
                    continue;
                // The half is written at bit 0 and again at bit 2. Counter 9 of half 1 gives
                // 0x4D142405.
                SampleWord(device, record, kSampleKindC14,
                           kSampleCommandC14 | (uint32_t(counter) & 0x1F) << 10 | half << 2 | half,
                           area + 64 * slot++, at);
            }
        }
    } else {
        const bool alternative = query->group & kCilCounterAlternative;
        // In the alternative set, bits 2-4 name the first list's table and bits 7-9 the second's.
        // With that flag set, 0x18C in the low bits picks table 3 for both, in row 0. The normal
        // set is table 1 throughout.
        const uint32_t tables[2] = {alternative ? (query->group >> 2) & 7 : 1u,
                                    alternative ? (query->group >> 7) & 7 : 1u};
        const uint32_t rows[2] = {query->group & 3, (query->group >> 5) & 3};
        for (uint32_t list = 0; list < 2; list++) {
            const CilCounterList l = perfSampleList(tables[list], rows[list], list);
            for (uint32_t i = 0; i < l.count; i++) {
                const CilCounterSample &s = l.samples[i];
                // Slots count 8-byte units, so slot 2 of the second list lies 272 bytes into the
                // area. Kind 17 with index 17 gives the command 0x4D004620.
                SampleWord(device, record, kSampleKind, kSampleCommand | (s.kind & 0x1Fu) << 10 | (s.index & 0x1Fu) << 5,
                           area + list * kList2Offset + 8u * s.slot, at);
            }
        }
    }
    engEmitFenceAndWait(device, 5, at);
    engEmitFenceAndWait(device, 8, at);
    // Results read earlier are now out of date, so the next read copies again.
    query->readDone = 0;
    // Set only when the space was taken here. Commands written through a caller's cursor are left
    // for the caller to commit.
    if (start)
        cmCommit(device->cm, 0, uint32_t(own - start));
    return S_OK;
}

HRESULT perfSampleEuCounters(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t **cursor)
{
    return perfSampleCounters(device, state, query, cursor);
}

HRESULT perfReadCountersLocked(__CilDevice *device, CilCounterState *state, CilCounterQuery *query)
{
    if (query->readDone)
        return S_OK;
    __SvcAllocation *record = nullptr;
    uint64_t block = 0;
    if (!device->cm || !BlockOf(state, query, &record, &block))
        return E_FAIL;
    __MmLockRequest lock = {};
    lock.record = record;
    lock.flags = 5; // read-only, without waiting
    HRESULT status = mmLock(device->cm, &lock);
    // readDone stays 0 after a failed lock, so the caller can simply try again later.
    if (FAILED(status))
        return status;
    // The lock succeeded even though there is no pointer, so this path must still reach the unlock
    // below.
    if (!lock.cpu) {
        status = E_FAIL;
    } else {
        for (uint32_t g = 0; g < Gpus(device); g++)
            std::memcpy(query->results[g], static_cast<const uint8_t *>(lock.cpu) + block + g * kCilCounterAreaBytes,
                        kCilCounterAreaBytes);
    }
    __SvcAllocation *records[1] = {record};
    const __MmUnlockRequest unlock = {1, records};
    const HRESULT unlocked = mmUnlock(&unlock, device->cm);
    // The results count as read only if the unlock succeeded too. Otherwise the next call repeats
    // the copy.
    if (SUCCEEDED(status) && SUCCEEDED(unlocked))
        query->readDone = 1;
    // An error from the copy step takes precedence over one from the unlock.
    return FAILED(status) ? status : unlocked;
}

HRESULT perfReadCountersEscape(CilCounterQuery *query, __CilDevice *device, uint32_t selector)
{
    if (!device->cm || !device->cm->sendEscape)
        return E_FAIL;
    // Work already queued is flushed before the registers are asked for.
    cmFlushAll(device->cm);
    uint8_t dump[kRegisterDumpBytes] = {};
    // One buffer serves both ways: the selector goes out in its first four bytes, and the values
    // are taken from behind the head on return. Only the first GPU's results are filled, and
    // readDone is not touched.
    std::memcpy(dump, &selector, sizeof selector);
    const __CilEscapeRequest request = {device->cm, 0, 0, dump, sizeof dump};
    const HRESULT status = device->cm->sendEscape(&request);
    if (SUCCEEDED(status))
        std::memcpy(query->results[0], dump + kRegisterDumpHead, kCilCounterAreaBytes);
    return status;
}

void cilResetStageConstRegs(const __CilStageBinding *binding, CilStageResetState *reset, __CilDevice *device,
                            const CilCounterState *counters, uint32_t **cursor)
{
    const __CilShader *shader = static_cast<const __CilShader *>(binding->shader);
    if (!shader || !shader->context)
        return;
    // The pixel stage's values are the default and apply to any stage that is neither vertex nor
    // geometry.
    uint32_t block = 13, reg = 0x34, bit = 4;
    if (binding->type == kCilStageVertex)
        block = 10, reg = 0x80, bit = 1;
    else if (binding->type == kCilStageGeometry)
        block = 10, reg = 0xCC, bit = 2;
    // Any one of three causes is enough, but a changed constant counts only on chip 13. The reset
    // bit is only read here, so while it stays set every call emits the reset.
    const bool due = (cilDeviceChipCode(device) == kCilChip13 && reset->constantsChanged) ||
                     (counters && counters->forceConstReset) || (reset->resetBits & bit);
    if (due) {
        // Rounds up to groups of 16 constants: 17 give 2, and 0 gives 0. The header stores the
        // count minus one, so a zero count must not reach it.
        const uint32_t count = (uint32_t(shader->context->constantsUsed) + 15) / 16;
        if (count > 0) {
            // Each counted register takes two dwords. A vertex shader with a count of 2 writes
            // 0x25012A01 and then four zeros.
            uint32_t *&at = *cursor;
            *at++ = 0x25000001u | (count - 1) << 16 | block << 10 | reg << 2;
            for (uint32_t i = 0; i < count; i++) {
                *at++ = 0;
                *at++ = 0;
            }
        }
    }
    // Cleared even when no reset was due, but not when the function left early for want of a
    // shader or context.
    reset->constantsChanged = 0;
}

void cilEmitStageEnableRegs(uint32_t *emissionFlags, uint32_t **cursor)
{
    uint32_t *&at = *cursor;
    *emissionFlags |= 0x4;
    // Bit 0x10 records that the long form was emitted. The first call writes 20 dwords and later
    // ones 3, so the cursor needs room for 20 unless the bit is known to be set. Clearing the bit
    // brings the long form back.
    if (!(*emissionFlags & 0x10)) {
        *at++ = 0x250F5820;
        // The header's count field is 15, so 16 values must follow.
        for (uint32_t i = 0; i < 16; i++)
            *at++ = 0xFFFFFFFF;
        *emissionFlags |= 0x10;
        *at++ = 0x2500581D;
        *at++ = 3;
        *at++ = 0x1F0007;
        return;
    }
    *at++ = 0x2500581D;
    *at++ = 1;
    *at++ = 1;
}
