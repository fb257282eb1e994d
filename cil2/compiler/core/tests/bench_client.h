// The client of the compiler benchmarks: heap callbacks over malloc that count
// the bytes and calls they hand out and, like the common layer's heap, zero
// what they hand out unless told not to; the results a compile leaves the
// client, freed; and the code a compile would emit, so that the output stage
// runs as it will once the back end encodes.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/entry/compiler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

struct BenchHeap {
    ULONGLONG bytes = 0;   // handed out since the last reset
    ULONG allocations = 0; // allocate and grow calls since the last reset
    ULONG largest = 0;     // largest single request since the last reset (a grow asks for the whole array)
    bool zeroing = true;

    static BenchHeap &get()
    {
        static BenchHeap heap;
        return heap;
    }
    void reset()
    {
        bytes = 0;
        allocations = 0;
        largest = 0;
    }
};

inline LONG benchAlloc(ULONG size, ULONG, void **out)
{
    BenchHeap &h = BenchHeap::get();
    *out = std::malloc(size ? size : 1);
    if (*out == nullptr)
        return 1;
    if (h.zeroing)
        std::memset(*out, 0, size);
    h.bytes += size;
    ++h.allocations;
    if (size > h.largest)
        h.largest = size;
    return 0;
}
inline void benchFree(void *p)
{
    std::free(p);
}
inline LONG benchGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    BenchHeap &h = BenchHeap::get();
    void *p = std::realloc(*array, (*capacity + step) * elementSize);
    if (p == nullptr)
        return 1;
    if (h.zeroing)
        std::memset(static_cast<char *>(p) + *capacity * elementSize, 0, step * elementSize);
    h.bytes += step * elementSize;
    ++h.allocations;
    if ((*capacity + step) * elementSize > h.largest)
        h.largest = (*capacity + step) * elementSize;
    *array = p;
    *capacity += step;
    return 0;
}

inline ScOptions benchOptions()
{
    ScOptions o{};
    o.clientCode = SC_CLIENT_D3D9;
    o.allocate = benchAlloc;
    o.free = benchFree;
    o.grow = benchGrow;
    o.optL = o.optH = 0xFFFFFFFFu;
    o.chipCode = 16;
    return o;
}

inline void freeResults(ScContext *ctx, ScShaderOutput *out)
{
    std::free(ctx->texFetch);
    std::free(ctx->constTable);
    std::free(ctx->samplerFlagsCopy);
    std::free(ctx->constBanks);
    std::free(ctx->swizzlePatterns);
    for (ScIoSlot *s : ctx->inputs.slots)
        std::free(s);
    for (ScIoSlot *s : ctx->outputs.slots)
        std::free(s);
    std::free(out->code);
}

inline HRESULT emitNoCode(ScContext *ctx)
{
    void *code = nullptr;
    if (ctx->options->allocate(8, SC_ALLOC_TAG, &code) != 0)
        return E_OUTOFMEMORY;
    ctx->output->code = static_cast<ULONG *>(code);
    ctx->output->codeSize = 0;
    return S_OK;
}

// Compile arguments over a token stream and an output record.
inline ScCompileArgs benchArgs(ScOptions *options, const ULONG *tokens, ULONG count, ScShaderOutput *out)
{
    ScCompileArgs a{};
    a.options = options;
    a.tokens = tokens;
    a.tokenCount = count;
    a.output = out;
    return a;
}

// Compiles the program of n IL instructions through the table once per
// iteration, with or without a zeroing heap; reports the time per
// instruction and the client bytes and allocations of one compile. The
// client's options are benchOptions() unless the caller gives its own.
inline void benchCompiles(benchmark::State &state, const std::vector<ULONG> &tokens, ULONG n,
                          const ScPassTable &table, bool zeroing, const ScOptions *options = nullptr)
{
    BenchHeap &heap = BenchHeap::get();
    heap.zeroing = zeroing;
    ScOptions o = options != nullptr ? *options : benchOptions();
    auto ctx = std::make_unique<ScContext>();
    std::memset(ctx.get(), 0, sizeof(ScContext));
    ScShaderOutput out{};
    ScCompileArgs a = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    ULONGLONG bytes = 0;
    ULONG allocations = 0;
    for (auto _ : state) {
        out = ScShaderOutput{};
        heap.reset();
        if (scCompileWith(&a, ctx.get(), &table) != S_OK) {
            state.SkipWithError("the compile failed");
            break;
        }
        bytes = heap.bytes;
        allocations = heap.allocations;
        freeResults(ctx.get(), &out);
    }
    heap.zeroing = true;
    state.counters["time_per_instr"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["client_bytes"] = static_cast<double>(bytes);
    state.counters["client_allocations"] = static_cast<double>(allocations);
}

// The context of a hand-built EU program: a vertex shader's work record with
// one function, room for a number of blocks besides the entry (0) and exit
// (1), both of those initialised.
inline void benchOpenEuProgram(ScContext *ctx, ScOptions *options, ULONG blocks, ULONG arenaBytes)
{
    ctx->options = options;
    ctx->version = 0xFFFE0300;
    ctx->arena = scArenaCreate(options, arenaBytes);
    scResetContext(ctx, options);
    void *mem = nullptr;
    scAlloc(&mem, sizeof(ScFunction), ctx);
    std::memset(mem, 0, sizeof(ScFunction));
    ScWork *w = ctx->work;
    w->functions = static_cast<ScFunction *>(mem);
    w->functionCapacity = 1;
    ctx->functionCount = 1;
    ScFunction &f = w->functions[0];
    scAlloc(&mem, (blocks + 4) * sizeof(ScBlock), ctx);
    std::memset(mem, 0, (blocks + 4) * sizeof(ScBlock));
    f.blocks = static_cast<ScBlock *>(mem);
    f.blockCapacity = blocks + 4;
    f.callers = f.callees = -1;
    f.df = &f.dfRecords[0];
    scInitBlock(&f.blocks[0]);
    scInitBlock(&f.blocks[1]);
}

// Appends to block b of function f (after *anchor, which moves on) an
// instruction dst = s0 op s1 on general registers with the identity
// selectors, the other source an immediate 0.
inline EuInstr *benchAppendOp(ScContext *ctx, EuInstr **anchor, ULONG f, LONG b, ULONG opcode, ULONG dst, ULONG s0,
                              ULONG s1)
{
    scInsertEuInstr(anchor, 0, ctx, nullptr);
    EuInstr *in = *anchor;
    in->opcode = opcode;
    in->dst = EuDest{};
    in->dst.kind = EU_KIND_GENERAL;
    in->dst.reg = dst;
    in->dst.writeMask = 15;
    for (EuSource &s : in->src) {
        s = EuSource{};
        s.kind = EU_KIND_IMMEDIATE;
        for (ULONG c = 0; c < 4; ++c)
            s.swizzle[c] = static_cast<UCHAR>(c);
    }
    in->src[0].kind = in->src[1].kind = EU_KIND_GENERAL;
    in->src[0].reg = s0;
    in->src[1].reg = s1;
    in->flags = in->flags2 = 0;
    in->function = static_cast<LONG>(f);
    in->block = b;
    in->targetBlock = -1;
    in->target = nullptr;
    ScFunction &fn = ctx->work->functions[f];
    if (fn.blocks[b].firstEu == nullptr)
        fn.blocks[b].firstEu = in;
    fn.blocks[b].lastEu = in;
    if (fn.firstEu == nullptr)
        fn.firstEu = in;
    fn.lastEu = in;
    return in;
}

// A hand-built EU program for the back-end benchmarks: one vertex function
// with room for a number of blocks besides the entry (0) and exit (1),
// inputs 0-3 and output 0 present; instructions are appended to the block
// named, each operand a general register with the identity selectors.
class BenchEuProgram
{
  public:
    explicit BenchEuProgram(ULONG blocks, const ScOptions &options = benchOptions(), ULONG arenaBytes = 1 << 22)
        : options_(options)
    {
        options_.interfaceLevel = 9;
        benchOpenEuProgram(&ctx_, &options_, blocks, arenaBytes);
        for (ULONG s = 0; s < 4; ++s)
            for (ScIoComponent &c : ctx_.inputs.slots[s]->c)
                c.flags |= SC_IOC_PRESENT;
        for (ScIoComponent &c : ctx_.outputs.slots[0]->c)
            c.flags |= SC_IOC_PRESENT;
    }
    BenchEuProgram(const BenchEuProgram &) = delete;
    BenchEuProgram &operator=(const BenchEuProgram &) = delete;
    ~BenchEuProgram()
    {
        scReleaseWork(&ctx_, &options_);
        scArenaDestroy(ctx_.arena);
    }
    ScContext *context() { return &ctx_; }
    ULONG count() const { return count_; }

    LONG newBlock()
    {
        scInitBlock(&ctx_.work->functions[0].blocks[next_]);
        return next_++;
    }
    // After the last block: the end of the block list.
    void seal() { ctx_.work->functions[0].blocks[next_].flags &= ~SC_BLOCK_VALID; }
    EuInstr *op(LONG b, ULONG opcode, ULONG dst, ULONG s0, ULONG s1)
    {
        ++count_;
        return benchAppendOp(&ctx_, &anchor_, 0, b, opcode, dst, s0, s1);
    }

  private:
    ScOptions options_;
    ScContext ctx_{};
    EuInstr *anchor_ = nullptr;
    LONG next_ = 2;
    ULONG count_ = 0;
};
