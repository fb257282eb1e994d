// The client heap of the compiler's fuzz targets: the allocate, free and grow
// callbacks with a count of live blocks, so that a run that leaves a block
// behind is caught.
//
// Under qemu-user every fresh guest mapping moves the next mapping address up
// and freed ranges are not handed out again, so a process that keeps mapping
// memory ends up with a mapping outside the ranges 32-bit ASan treats as
// application memory, and ASan stops with "AddrIsInMem(addr)" in its
// allocator. Two things keep mapping in a fuzz loop: every compile's arena of
// at least about 300 KB, which ASan serves with a fresh mapping and unmaps
// again after quarantine, and the quarantine itself, whose default size makes
// the small-block allocator map new regions for a long time. Big blocks are
// therefore kept and reused here instead of going back to malloc (while
// unused, and past the size asked for, they stay poisoned, so overruns and
// uses after free are still reported), and the quarantine is kept small.
// Leak detection is off: it needs ptrace, which qemu-user lacks, and hangs at
// exit; the live-block count does that job.
#pragma once

#include "compiler/entry/compiler.h"
#include "compiler/core/options.h"
#include "compiler/core/print.h"
#include "compiler/core/validate.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "quarantine_size_mb=16:detect_leaks=0";
}

namespace fuzzheap
{

constexpr size_t kBigBlock = 64 * 1024;

struct BigBlock {
    void *p;
    size_t capacity;
    bool used;
};

inline long &live()
{
    static long n = 0;
    return n;
}

inline std::vector<BigBlock> &bigBlocks()
{
    static std::vector<BigBlock> blocks;
    return blocks;
}

inline std::unordered_map<void *, size_t> &bigIndex()
{
    static std::unordered_map<void *, size_t> index;
    return index;
}

inline size_t roundUp(size_t size)
{
    size_t c = kBigBlock;
    while (c < size)
        c <<= 1;
    return c;
}

inline void *takeBig(size_t size)
{
    const size_t capacity = roundUp(size);
    std::vector<BigBlock> &blocks = bigBlocks();
    size_t i = 0;
    while (i < blocks.size() && (blocks[i].used || blocks[i].capacity != capacity))
        ++i;
    if (i == blocks.size()) {
        void *p = std::malloc(capacity);
        if (p == nullptr)
            return nullptr;
        blocks.push_back({p, capacity, false});
        bigIndex()[p] = i;
    }
    BigBlock &b = blocks[i];
    b.used = true;
    ASAN_UNPOISON_MEMORY_REGION(b.p, size);
    ASAN_POISON_MEMORY_REGION(static_cast<char *>(b.p) + size, capacity - size);
    return b.p;
}

inline LONG allocate(ULONG size, ULONG, void **out)
{
    *out = size >= kBigBlock ? takeBig(size) : std::malloc(size ? size : 1);
    if (*out == nullptr)
        return 3;
    ++live();
    return 0;
}

inline void release(void *p)
{
    if (p == nullptr)
        return;
    --live();
    auto it = bigIndex().find(p);
    if (it == bigIndex().end()) {
        std::free(p);
        return;
    }
    BigBlock &b = bigBlocks()[it->second];
    b.used = false;
    ASAN_POISON_MEMORY_REGION(b.p, b.capacity);
}

inline LONG grow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    const size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    const size_t newBytes = (static_cast<size_t>(*capacity) + step) * elementSize;
    void *next = nullptr;
    if (allocate(static_cast<ULONG>(newBytes), 0, &next) != 0)
        return 3;
    if (*array != nullptr) {
        std::memcpy(next, *array, oldBytes);
        release(*array);
    }
    *array = next;
    *capacity += step;
    return 0;
}

// A client options record on this heap, with every option bit on.
inline ScOptions options(ULONG clientCode, ULONG interfaceLevel)
{
    ScOptions o{};
    o.interfaceLevel = interfaceLevel;
    o.clientCode = clientCode;
    o.allocate = allocate;
    o.free = release;
    o.grow = grow;
    o.optL = 0xFFFFFFFFu;
    o.optH = 0xFFFFFFFFu;
    o.chipCode = 16;
    return o;
}

// One compile of the tokens through the pass table; a block left behind
// stops the run.
inline void compileAndCheck(ScOptions *o, const ScPassTable &table, const ULONG *tokens, ULONG count)
{
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = o;
    args.tokens = tokens;
    args.tokenCount = count;
    args.output = &out;
    ScContext ctx{};
    scCompileWith(&args, &ctx, &table);
    if (live() != 0) {
        std::fprintf(stderr, "%ld blocks left behind\n", live());
        std::abort();
    }
}

// Broken instruction lists stop the run with the condition, where it was
// found and the lists.
inline void checkLists(ScContext *ctx, const char *after)
{
    ScValidation v;
    if (scValidate(ctx, &v) == S_OK)
        return;
    std::fprintf(stderr, "after %s: %s\n", after, v.message);
    scPrintLists(
        ctx, [](void *, const char *line) { std::fprintf(stderr, "%s\n", line); }, nullptr);
    std::abort();
}
inline void checkListsAfterEveryStep()
{
    scSetStepCheck([](ScContext *ctx, ScStep step, ULONG) { checkLists(ctx, scStepName(step)); });
}

} // namespace fuzzheap
