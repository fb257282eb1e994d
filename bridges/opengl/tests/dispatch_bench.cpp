// A GL call through its TEB entry stub against a direct call of the same
// empty entry; name-table look-ups in array and in hash mode against a plain
// array load and std::unordered_map::find, over 10^4 names.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "context/context.h"

namespace
{

// Returning the argument gives each call a result that depends on its input. BM_StubCall and
// BM_DirectCall both end up here, so the gap between their times is the cost of going through the
// stub.
uint32_t WINAPI EmptyEntry(uint32_t list)
{
    return list;
}

// A zero-filled context on the heap, with only its allocation callbacks set up. The destructor
// frees the record alone, so a benchmark must first release its name table and stop the context
// being current.
struct BenchGc {
    static void *WINAPI Allocate(__GlContext *, uint32_t bytes) { return bytes ? std::calloc(1, bytes) : nullptr; }
    static void *WINAPI AllocateArray(__GlContext *, uint32_t count, uint32_t size)
    {
        return count && size ? std::calloc(count, size) : nullptr;
    }
    static void WINAPI Free(__GlContext *, void *block) { std::free(block); }
    BenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        // The whole table is copied first, so every service other than the three replaced below
        // keeps its default.
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.allocateArray = AllocateArray;
        gc->os.free = Free;
    }
    ~BenchGc() { std::free(gc); }
    __GlContext *gc;
};

void BM_StubCall(benchmark::State &state)
{
    BenchGc b;
    // Only this slot is filled. The rest of the table is still null from calloc, so no other stub
    // may be called on this context.
    b.gc->tableA.entries[kGlSlotIsList] = reinterpret_cast<__GlProc>(&EmptyEntry);
    __glSetActiveTable(b.gc, &b.gc->tableA);
    __glSetCurrentContext(b.gc);
    auto stub = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(__glStubOf(kGlSlotIsList));
    // Hides the pointer's value from the optimizer, so the call stays indirect; BM_DirectCall does
    // the same with its entry.
    benchmark::DoNotOptimize(stub);
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(stub(i++));
    // Must come before b is destroyed, or the thread's current context would point at freed
    // memory.
    __glSetCurrentContext(nullptr);
}
BENCHMARK(BM_StubCall);

void BM_DirectCall(benchmark::State &state)
{
    auto entry = &EmptyEntry;
    benchmark::DoNotOptimize(entry);
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(entry(i++));
}
BENCHMARK(BM_DirectCall);

// The forward-compatible entries through their stubs against an empty entry
// of the same arguments through its stub: a bind wrapper that passes (name
// table walk, then the inner entry) and a refused deprecated call.
uint32_t WINAPI EmptyBind(uint32_t target, uint32_t name)
{
    return target + name;
}

bool KeepAny(__GlContext *, void *)
{
    return true;
}

void ForwardCompatibleCall(benchmark::State &state, bool forwardCompatible, uint32_t slot)
{
    BenchGc b;
    b.gc->tableA = __glMainTemplate();
    // Both empty entries go in before the forward-compatible fill; stored afterwards, they would
    // overwrite the wrappers that are to be measured.
    b.gc->tableA.entries[kGlSlotBindTexture] = reinterpret_cast<__GlProc>(&EmptyBind);
    b.gc->tableA.entries[kGlSlotTexCoord2i] = reinterpret_cast<__GlProc>(&EmptyBind);
    b.gc->textureNames = __glNamesCreate(b.gc, kGlNamesTextures, KeepAny);
    // Picks a name inside the added range, not its first: if the range starts at 1, the name is 3.
    const uint32_t name = __glNamesAddRange(b.gc, b.gc->textureNames, 4) + 2;
    if (forwardCompatible) {
        b.gc->profileWord |= 0x100;
        __glFillForwardCompatibleTable(b.gc, &b.gc->tableA);
    }
    __glSetActiveTable(b.gc, &b.gc->tableA);
    __glSetCurrentContext(b.gc);
    b.gc->error = GL_INVALID_OPERATION; // a refused call finds its error pending
    auto stub = reinterpret_cast<uint32_t(WINAPI *)(uint32_t, uint32_t)>(__glStubOf(slot));
    benchmark::DoNotOptimize(stub);
    for (auto _ : state)
        benchmark::DoNotOptimize(stub(0x0DE1, name));
    __glSetCurrentContext(nullptr);
    // Releasing takes the context, so it has to happen while b is still alive.
    __glNamesRelease(b.gc, b.gc->textureNames);
}
void BM_StubCallEmptyBind(benchmark::State &state)
{
    ForwardCompatibleCall(state, false, kGlSlotBindTexture);
}
BENCHMARK(BM_StubCallEmptyBind);
void BM_ForwardCompatibleBindWrapper(benchmark::State &state)
{
    ForwardCompatibleCall(state, true, kGlSlotBindTexture);
}
BENCHMARK(BM_ForwardCompatibleBindWrapper);
void BM_ForwardCompatibleDeprecatedCall(benchmark::State &state)
{
    ForwardCompatibleCall(state, true, kGlSlotTexCoord2i);
}
BENCHMARK(BM_ForwardCompatibleDeprecatedCall);

constexpr uint32_t kNames = 10000;

bool KeepObject(__GlContext *, void *)
{
    return true;
}

// Array mode: the display-list table (limit 120000); hash mode: the texture
// table (limit 8192), which 10^4 names move into the hash.
void NamesLookup(benchmark::State &state, const __GlNameTableKind &kind, bool hashMode)
{
    BenchGc b;
    __GlNameTable *t = __glNamesCreate(b.gc, kind, KeepObject);
    // Every name shares this one static object. KeepObject leaves it alone, so releasing the table
    // never tries to free it.
    static int object;
    for (uint32_t n = 1; n <= kNames; n++)
        __glNamesStore(b.gc, t, n, &object);
    // A null objects array marks hash mode. On a mismatch SkipWithError keeps the timed loop from
    // running, while the release below still happens.
    if ((t->objects == nullptr) != hashMode)
        state.SkipWithError("the table is not in the mode asked for");
    uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(__glNamesLookup(t, 1 + n));
        // Steps through names 1 to 10000 and wraps n from 9999 to 0 by comparison, which keeps a
        // division out of the timed loop. The two baselines below step the same way.
        n = n + 1 == kNames ? 0 : n + 1;
    }
    __glNamesRelease(b.gc, t);
}
void BM_NamesLookupArray(benchmark::State &state)
{
    NamesLookup(state, kGlNamesDisplayLists, false);
}
BENCHMARK(BM_NamesLookupArray);
void BM_NamesLookupHash(benchmark::State &state)
{
    NamesLookup(state, kGlNamesTextures, true);
}
BENCHMARK(BM_NamesLookupHash);

void BM_PlainArrayLoad(benchmark::State &state)
{
    static int object;
    // One extra element lets names 1 to kNames index directly; element 0 is never read.
    std::vector<void *> slots(kNames + 1, &object);
    void *const *data = slots.data();
    benchmark::DoNotOptimize(data);
    uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data[1 + n]);
        n = n + 1 == kNames ? 0 : n + 1;
    }
}
BENCHMARK(BM_PlainArrayLoad);

void BM_UnorderedMapFind(benchmark::State &state)
{
    static int object;
    std::unordered_map<uint32_t, void *> map;
    for (uint32_t n = 1; n <= kNames; n++)
        map[n] = &object;
    uint32_t n = 0;
    for (auto _ : state) {
        // Only the iterator is kept, without reading the object it leads to, as in the table
        // look-ups.
        benchmark::DoNotOptimize(map.find(1 + n));
        n = n + 1 == kNames ? 0 : n + 1;
    }
}
BENCHMARK(BM_UnorderedMapFind);

} // namespace
