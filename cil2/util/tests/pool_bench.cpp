// The pools against the plain private heap under a mixed allocate/free load:
// a window of live blocks where every step frees one block and allocates
// another, in a scattered order; the hash table under the same kind of load,
// and the CRC-32 that keys it, on a 64-byte key and on 1 MB.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <vector>
#include "os/os.h"
#include "util/block_pool.h"
#include "util/crc32.h"
#include "util/hash_table.h"
#include "util/sub_alloc.h"

namespace
{

constexpr uint32_t kLive = 512;

struct Heap {
    Heap() { osCreateHeap(nullptr); }
    ~Heap() { osDestroyHeap(); }
};

// Index of the block to replace at step i: scattered over the window.
inline uint32_t Victim(uint32_t i)
{
    return (i * 2654435761u) % kLive;
}

template <typename Alloc, typename Free> void MixedLoad(benchmark::State &state, Alloc alloc, Free free)
{
    std::vector<void *> live(kLive);
    for (auto &p : live)
        p = alloc();
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t v = Victim(i++);
        free(live[v]);
        live[v] = alloc();
        benchmark::DoNotOptimize(live[v]);
    }
    for (void *p : live)
        free(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_PrivateHeap(benchmark::State &state)
{
    Heap heap;
    uint32_t size = static_cast<uint32_t>(state.range(0));
    MixedLoad(
        state,
        [size] {
            void *p = nullptr;
            osAllocMem(size, kTagGeneral, &p);
            return p;
        },
        [](void *p) { osFreeMem(p); });
}
BENCHMARK(BM_PrivateHeap)->Arg(16)->Arg(64)->Arg(300)->Arg(1024);

void BM_BitPool(benchmark::State &state)
{
    Heap heap;
    BitPoolPage *pool = bitPoolCreate(nullptr, static_cast<uint32_t>(state.range(0)));
    MixedLoad(
        state, [pool] { return bitPoolAlloc(pool); }, [pool](void *p) { bitPoolFree(p, pool); });
    bitPoolDestroy(pool);
}
BENCHMARK(BM_BitPool)->Arg(16)->Arg(64);

// The bitmap pool of 64-byte blocks against calloc and free at a window of
// 512 and of 8,192 live blocks: a batch of replacing steps each way in the
// same iteration; "ratio" is the pool's time over calloc's.
void BM_BitPoolOverCalloc(benchmark::State &state)
{
    Heap heap;
    const uint32_t live = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kBatch = 8192;
    BitPoolPage *pool = bitPoolCreate(nullptr, 64);
    std::vector<void *> blocks(live), plain(live);
    for (uint32_t i = 0; i < live; i++) {
        blocks[i] = bitPoolAlloc(pool);
        plain[i] = std::calloc(1, 64);
    }
    using Clock = std::chrono::steady_clock;
    double poolNs = 0, callocNs = 0;
    uint32_t step = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < kBatch; i++) {
            const uint32_t v = ((step + i) * 2654435761u) % live;
            bitPoolFree(blocks[v], pool);
            blocks[v] = bitPoolAlloc(pool);
        }
        benchmark::DoNotOptimize(blocks.data());
        const auto t1 = Clock::now();
        for (uint32_t i = 0; i < kBatch; i++) {
            const uint32_t v = ((step + i) * 2654435761u) % live;
            std::free(plain[v]);
            plain[v] = std::calloc(1, 64);
        }
        benchmark::DoNotOptimize(plain.data());
        const auto t2 = Clock::now();
        step += kBatch;
        poolNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        callocNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    for (uint32_t i = 0; i < live; i++) {
        bitPoolFree(blocks[i], pool);
        std::free(plain[i]);
    }
    bitPoolDestroy(pool);
    state.counters["pool_ns"] = poolNs / kBatch / double(state.iterations());
    state.counters["calloc_ns"] = callocNs / kBatch / double(state.iterations());
    state.counters["ratio"] = callocNs > 0 ? poolNs / callocNs : 0;
}
BENCHMARK(BM_BitPoolOverCalloc)->Arg(512)->Arg(8192);

void BM_ListPool(benchmark::State &state)
{
    Heap heap;
    ListPoolPage *pool = listPoolCreate(0, static_cast<uint32_t>(state.range(0)), nullptr);
    MixedLoad(
        state, [pool] { return listPoolAlloc(pool); }, [pool](void *p) { listPoolFree(p, pool); });
    listPoolDestroy(pool);
}
BENCHMARK(BM_ListPool)->Arg(300)->Arg(1024);

void BM_RecordPool(benchmark::State &state)
{
    Heap heap;
    ChunkPool *pool = chunkPoolCreate(64, static_cast<uint32_t>(state.range(0)));
    MixedLoad(
        state, [pool] { return chunkPoolAlloc(pool); }, [pool](void *p) { chunkPoolFree(p, pool); });
    chunkPoolDestroy(pool);
}
BENCHMARK(BM_RecordPool)->Arg(64);

// Hash table: a working set of keys, each step removing one entry and
// looking up (adding) another, plus one hit on a live key.
void BM_HashTableMixed(benchmark::State &state)
{
    Heap heap;
    HashCreateParams params{16, 16, 1024, 1024, kHashGrowWhenFull};
    __CilHashTable *table = hashCreate(&params);
    std::vector<int32_t> index(kLive);
    uint32_t key[4] = {};
    for (uint32_t k = 0; k < kLive; k++) {
        key[0] = k;
        hashLookup(table, key, &index[k]);
    }
    uint32_t next = kLive;
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t v = Victim(i++);
        hashRemove(table, index[v]);
        key[0] = next++;
        hashLookup(table, key, &index[v]);
        key[0] = next - 1 - (v % 64);
        int32_t hit;
        benchmark::DoNotOptimize(hashLookup(table, key, &hit));
    }
    hashDestroy(table);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashTableMixed);

void BM_Crc32(benchmark::State &state)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32Compute(static_cast<uint32_t>(bytes.size()), bytes.data()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(1 << 20);

} // namespace
