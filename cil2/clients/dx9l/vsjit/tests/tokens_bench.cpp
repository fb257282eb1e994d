// The JIT's front half on one block of 100 and of 1,000 vs_2_0
// instructions: preparation, the statements and the DAG (built, its live
// roots collected and simplified). Items are instructions, so the rates of
// the two sizes show how each step grows.
#include <benchmark/benchmark.h>
#include <vector>
#include "os/os.h"
#include "vsjit/block_dag.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/jit_compiler.h"
#include "vsjit/jit_runtime.h"

namespace
{

// Assembles by hand a program with the context, constant file, io block and run record, so the
// benchmarks can construct a JitCompiler without going through jitGenerate.
class BlockSetup
{
  public:
    BlockSetup()
    {
        osCreateHeap(nullptr);
        jitInitGlobals();
        jitCreateContext(&context_);
        const uint32_t empty[] = {0xFFFE0200u, 0x0000FFFFu};
        JitProgram *none = nullptr;
        // Generating an empty vs_2_0 shader makes the context create its constant file, which the
        // program borrows three lines further on.
        jitGenerate(context_, &none, empty, sizeof(empty), kJitRunFull, nullptr);
        osAllocMem(sizeof(JitProgram), osTag("DQx1"), reinterpret_cast<void **>(&program_));
        program_->context = context_;
        program_->constFile = context_->constFile;
        osAllocMem(sizeof(ShaderIoInfo), osTag("DQx1"), reinterpret_cast<void **>(&program_->io));
        void *raw = nullptr;
        osAllocMem(sizeof(JitRunRecord) + 15, osTag("DQx1"), &raw);
        // Rounds up to a multiple of 16 inside a block with 15 spare bytes: an address ending in 8
        // moves on by 8. rawBlock keeps the address that was really allocated.
        program_->run =
            reinterpret_cast<JitRunRecord *>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
        program_->run->rawBlock = raw;
    }
    JitProgram *Program() { return program_; }

  private:
    JitContext *context_ = nullptr;
    JitProgram *program_ = nullptr;
};

// Built on the first call and shared by all the benchmarks; later calls just return the reference.
BlockSetup &Setup()
{
    static BlockSetup setup;
    return setup;
}

// n arithmetic instructions over r0-r7, v0-v3 and c0-c63, then the outputs.
std::vector<uint32_t> Shader(uint32_t n)
{
    std::vector<uint32_t> t = {0xFFFE0200u};
    for (uint32_t i = 0; i < n; i++) {
        // q names the register written five instructions earlier, since (i + 3) % 8 equals (i - 5)
        // % 8, which ties the instructions into long chains. As 7 and 64 share no factor, 64
        // instructions touch all the constants.
        const uint32_t r = i % 8, q = (i + 3) % 8, v = i % 4, c = (i * 7) % 64;
        switch (i % 4) {
        case 0: // mad r, v, c, r'
            t.insert(t.end(),
                     {0x04000004u, 0x800F0000u | r, 0x90E40000u | v, 0xA0E40000u | c, 0x80E40000u | q});
            break;
        case 1: // dp4 r.x, r', c
            t.insert(t.end(), {0x03000009u, 0x80010000u | r, 0x80E40000u | q, 0xA0E40000u | c});
            break;
        case 2: // mul r, r', -c.yzwx
            t.insert(t.end(), {0x03000005u, 0x800F0000u | r, 0x80E40000u | q, 0xA1390000u | c});
            break;
        default: // max r.xy, r, r'
            t.insert(t.end(), {0x0300000Bu, 0x80030000u | r, 0x80E40000u | r, 0x80E40000u | q});
            break;
        }
    }
    t.insert(t.end(), {0x02000001u, 0xC00F0000u, 0x80E40000u}); // mov oPos, r0
    // Together with oPos this reads r0 to r7, so the last values of the registers are live.
    // Without readers the DAG would have no results to keep.
    for (uint32_t k = 1; k < 8; k++)
        t.insert(t.end(), {0x02000001u, 0xE00F0000u | k, 0x80E40000u | k}); // mov oTk, rk
    t.push_back(0x0000FFFFu);
    return t;
}

void Prepare(benchmark::State &state)
{
    const std::vector<uint32_t> tokens = Shader(uint32_t(state.range(0)));
    for (auto _ : state) {
        CodeBuffer code;
        // Preparation happens in the constructor, so building the object, with a new code buffer,
        // is what gets timed.
        JitCompiler compiler(tokens.data(), uint32_t(tokens.size() * 4), Setup().Program(), 0, &code);
        benchmark::DoNotOptimize(compiler.preparedUnits);
    }
    // Counts the n arithmetic instructions only; the eight closing moves are extra, 108
    // instructions for a size of 100.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Blocks(benchmark::State &state, bool dag)
{
    const std::vector<uint32_t> tokens = Shader(uint32_t(state.range(0)));
    CodeBuffer code;
    JitCompiler compiler(tokens.data(), uint32_t(tokens.size() * 4), Setup().Program(), 0, &code);
    DecodedInstruction *instructions = nullptr;
    uint32_t count = 0;
    // Decoding is done once outside the timed loop, and the passes all reuse the decoded array,
    // which is freed after the last.
    jitDecodeRange(&compiler, compiler.work + 1, compiler.PreparedEnd(), &instructions, &count);
    for (auto _ : state) {
        // Statements pile up in the block, so each pass needs a new one; its construction and
        // deletion are part of the time.
        BlockDag *block = new BlockDag(&compiler, nullptr);
        if (dag) {
            // The roots are collected from the finished DAG and have to be known before it is
            // simplified.
            BuildBlockDag(block, instructions, count);
            block->CollectLiveRoots();
            block->Optimize();
        } else {
            for (uint32_t i = 0; i < count; i++)
                ExpandInstruction(block, &instructions[i]);
        }
        benchmark::DoNotOptimize(block->statementCount);
        delete block;
    }
    osFreeMem(instructions);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// With equal item rates at 100 and 1000 a step grows linearly; a rate ten times lower at 1000
// would mean quadratic growth.
BENCHMARK(Prepare)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Blocks, Statements, false)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Blocks, Dag, true)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
