// Whole compiles of growing programs, 64 to 4,096 instructions: an SM4
// vs_4_0 and ps_4_0 and a Direct3D 9 vs_2_0 and ps_3_0 of adds and multiplies over eight
// temporaries, the inputs and 32 constants, with multiply-adds and dot products among them (a vertex
// shader's multiply-adds take temporaries of their own). Each compile runs every
// step through the built-in table on chip 14, whose defaults run the main
// scheduler (the benchmark reports the scheduler that ran), with a client
// heap that does not zero, as the Direct3D 9 driver's does not. Reported
// per instruction: the whole compile and each stage (front end, selection,
// data flow, scheduling, register allocation, encoding, the rest, and the
// parse alone), the client bytes, calls and largest single request of one
// compile. Each program compiles with the option words at their defaults
// and at 0 (every optional pass off).
//
// Beside it, in the same run, a translating peer (vkd3d-shader, DXBC to
// SPIR-V, loaded at run time) compiles the same SM4 streams in their
// container; without its library that benchmark is skipped. At the end a
// table gives the ratios: the growth of the cost per instruction from the
// smallest program, the whole compile against the peer, and for 256 to
// 4,096 instructions the growth from 256 (flagged "!" above 1.5), the
// defaults against the option words at 0, and the whole compile against
// the parse alone.
#include "compiler/core/compile.h"
#include "compiler/core/tests/bench_client.h"
#include "compiler/entry/tests/dxbc_container.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{

// Stages and compiles are timed in the thread's processor time, so that the
// ratios hold on a loaded machine.
struct Clock {
    struct time_point {
        double s;
    };
    static time_point now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return {static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec)};
    }
};
double seconds(Clock::time_point from, Clock::time_point to)
{
    return to.s - from.s;
}

// ---- The programs ----------------------------------------------------------

const ULONG kSizes[] = {64, 256, 1024, 4096};
const unsigned kTemps = 8, kConsts = 32, kInputs = 4, kOutputs = 2;

std::string reg(char file, unsigned n)
{
    return std::string(1, file) + std::to_string(n);
}

// The body both programs share, count instructions: adds of a constant or a
// temporary, multiplies by an input, multiply-adds of a constant and dot
// products with a constant, on random temporaries. constant(k)
// names constant k in the program's language.
template <typename Asm, typename Constant> void body(Asm &a, ULONG count, Constant constant)
{
    std::mt19937 rng(5);
    auto r = [&] { return reg('r', static_cast<unsigned>(rng() % kTemps)); };
    auto v = [&] { return reg('v', static_cast<unsigned>(rng() % kInputs)); };
    for (unsigned i = 0; i < kTemps; ++i)
        a("mov " + reg('r', i) + ", " + reg('v', i % kInputs));
    for (ULONG i = kTemps; i < count; ++i)
        switch (rng() % 5) {
        case 0:
            a("add " + r() + ", " + r() + ", " + constant(static_cast<unsigned>(rng() % kConsts)));
            break;
        case 1:
            a("mul " + r() + ", " + r() + ", " + v());
            break;
        case 2: {
            const std::string d = r(), x = r(), k = constant(static_cast<unsigned>(rng() % kConsts));
            a("mad " + d + ", " + x + ", " + k + ", " + r());
            break;
        }
        case 3: {
            const std::string d = r(), x = r();
            a("dp4 " + d + ".x, " + x + ", " + constant(static_cast<unsigned>(rng() % kConsts)));
            break;
        }
        default:
            a("add " + r() + ", " + r() + ", " + r());
            break;
        }
}

// n instructions: the temporaries loaded from the inputs, the body, the two
// outputs (and the return); a vertex or a pixel shader.
std::vector<ULONG> sm4Stage(ULONG n, bool pixel)
{
    Sm4Asm a(pixel ? "ps_4_0" : "vs_4_0");
    a("dcl_constantbuffer cb0[" + std::to_string(kConsts) + "], immediateIndexed");
    for (unsigned i = 0; i < kInputs; ++i)
        a((pixel ? "dcl_input_ps linear " : "dcl_input ") + reg('v', i) + ".xyzw");
    for (unsigned i = 0; i < kOutputs; ++i)
        a("dcl_output " + reg('o', i) + ".xyzw");
    a("dcl_temps " + std::to_string(kTemps));
    body(a, n - kOutputs - 1, [](unsigned k) { return "cb0[" + std::to_string(k) + "]"; });
    for (unsigned i = 0; i < kOutputs; ++i)
        a("mov " + reg('o', i) + ", " + reg('r', i));
    a("ret");
    return a.end();
}
std::vector<ULONG> sm4Program(ULONG n)
{
    return sm4Stage(n, false);
}
std::vector<ULONG> sm4PixelProgram(ULONG n)
{
    return sm4Stage(n, true);
}

std::vector<ULONG> d3d9PixelProgram(ULONG n)
{
    D3D9Asm a("ps_3_0");
    for (unsigned i = 0; i < kInputs; ++i)
        a("dcl " + std::to_string(5 + (i << 16)) + ", " + reg('v', i));
    body(a, n - 2, [](unsigned k) { return reg('c', k); });
    a("mov oC0, r0");
    a("mov oC1, r1");
    return a.end();
}

std::vector<ULONG> d3d9Program(ULONG n)
{
    D3D9Asm a("vs_2_0");
    for (unsigned i = 0; i < kInputs; ++i)
        a("dcl 0x80000000, " + reg('v', i));
    body(a, n - 2, [](unsigned k) { return reg('c', k); });
    a("mov oPos, r0");
    a("mov oT0, r1");
    return a.end();
}

// ---- Stages ----------------------------------------------------------------

enum Stage { kFront, kSelection, kDataFlow, kScheduling, kAllocation, kEncoding, kParse, kStageCount };
const char *const kStageNames[kStageCount] = {"front", "isel", "flow", "sched", "alloc", "encode", "parse"};

constexpr Stage stageOf(ScStep s)
{
    switch (s) {
    case ScStep::parseSm4:
    case ScStep::parseD3D9:
        return kParse;
    case ScStep::iselRun:
    case ScStep::selectLateOptions:
        return kSelection;
    case ScStep::splitEuBlocks:
    case ScStep::orderBlocks:
    case ScStep::resetDefUse:
    case ScStep::buildDefUse:
    case ScStep::freePerFunctionSets:
    case ScStep::releaseDefUse:
    case ScStep::resetCallGraph:
    case ScStep::buildDefUseAllClasses:
    case ScStep::findColorOutput:
        return kDataFlow;
    case ScStep::scheduleFunction:
    case ScStep::scheduleFunctionAlt:
    case ScStep::undoSchedule:
        return kScheduling;
    case ScStep::allocPredicateRegs:
    case ScStep::allocTempRegs:
        return kAllocation;
    case ScStep::legalizeOperands:
    case ScStep::legalizeInputOperands:
    case ScStep::countConstantsUsed:
    case ScStep::finishAllocatedCode:
    case ScStep::encodeEuInstr:
    case ScStep::declareDefaultInputSlot:
    case ScStep::locateSpecialOutputs:
    case ScStep::emitCode:
    case ScStep::compactOutputTables:
        return kEncoding;
    default:
        return static_cast<ULONG>(s) < static_cast<ULONG>(ScStep::iselRun) ? kFront : kDataFlow;
    }
}

struct StageClock {
    double seconds[kStageCount] = {};
    double steps[static_cast<ULONG>(ScStep::count)] = {}; // each step of the table alone
    ULONG mainScheduler = 0, altScheduler = 0;
};
StageClock g_clock;
ScStep g_lastStep = ScStep::count; // the last step that succeeded, for a failure's message

// A slot of the table that times the built-in routine under its stage and
// as its own step.
template <auto Member, Stage S, ScStep Step> struct Timed;
template <typename R, typename... A, R (*ScPassTable::*Member)(A...), Stage S, ScStep Step>
struct Timed<Member, S, Step> {
    static R call(A... a)
    {
        const auto t0 = Clock::now();
        if constexpr (std::is_void_v<R>) {
            (g_scDefaultPasses.*Member)(a...);
            note(t0);
        } else {
            R r = (g_scDefaultPasses.*Member)(a...);
            note(t0);
            return r;
        }
    }
    static void note(Clock::time_point t0)
    {
        const double t = seconds(t0, Clock::now());
        g_clock.seconds[S] += t;
        g_clock.steps[static_cast<ULONG>(Step)] += t;
    }
};

HRESULT countMain(ScContext *ctx, ULONG function)
{
    ++g_clock.mainScheduler;
    return Timed<&ScPassTable::scheduleFunction, kScheduling, ScStep::scheduleFunction>::call(ctx, function);
}
HRESULT countAlt(ScContext *ctx, ULONG function)
{
    ++g_clock.altScheduler;
    return Timed<&ScPassTable::scheduleFunctionAlt, kScheduling, ScStep::scheduleFunctionAlt>::call(ctx, function);
}

ScPassTable timedTable()
{
    ScPassTable t = g_scDefaultPasses;
#define SC_STEP(slot, routine, params, result, state)                                                        \
    t.slot = &Timed<&ScPassTable::slot, stageOf(ScStep::slot), ScStep::slot>::call;
#include "compiler/core/passes.def"
    t.scheduleFunction = countMain;
    t.scheduleFunctionAlt = countAlt;
    return t;
}

// ---- Results for the closing table --------------------------------------------

struct Row {
    double us = 0;       // whole compile per instruction
    double parseUs = 0;  // the parse alone per instruction
    double peerUs = 0;   // the peer per instruction, 0 when it did not run
    ULONG largest = 0;   // bytes
    ULONGLONG bytes = 0; // total client bytes
    std::vector<std::pair<double, ScStep>> steps; // us per instruction of each step, largest first
};
std::map<std::string, std::map<ULONG, Row>> g_rows;

ULONG chipFor(int chip)
{
    return chip == 16 ? 16u : 14u;
}

// The programs: SM4 or Direct3D 9, vertex or pixel.
struct Program {
    const char *name;
    bool sm4;
    std::vector<ULONG> (*make)(ULONG);
};
const Program kPrograms[] = {{"vs_4_0", true, sm4Program},
                             {"ps_4_0", true, sm4PixelProgram},
                             {"vs_2_0", false, d3d9Program},
                             {"ps_3_0", false, d3d9PixelProgram}};

// range(0): instructions; range(1): 1 the option words at their defaults, 0 at 0.
void compileBench(benchmark::State &state, const Program &program)
{
    const bool sm4 = program.sm4;
    const ULONG n = static_cast<ULONG>(state.range(0));
    const bool defaults = state.range(1) != 0;
    const std::vector<ULONG> tokens = program.make(n);
    const ScPassTable table = timedTable();
    ScOptions o = benchOptions();
    o.chipCode = chipFor(14);
    o.interfaceLevel = sm4 ? 10 : 9;
    o.clientCode = sm4 ? SC_CLIENT_D3D10 : SC_CLIENT_D3D9;
    if (!defaults)
        o.optL = o.optH = 0;
    BenchHeap &heap = BenchHeap::get();
    heap.zeroing = false;
    auto ctx = std::make_unique<ScContext>();
    ScShaderOutput out{};
    ScCompileArgs a = benchArgs(&o, tokens.data(), static_cast<ULONG>(tokens.size()), &out);
    g_clock = StageClock{};
    scSetStepCheck([](ScContext *, ScStep step, ULONG) { g_lastStep = step; });
    double total = 0;
    ULONGLONG bytes = 0;
    ULONG calls = 0, largest = 0;
    for (auto _ : state) {
        std::memset(ctx.get(), 0, sizeof(ScContext));
        out = ScShaderOutput{};
        if (!defaults)
            o.optL = o.optH = 0;
        heap.reset();
        const auto t0 = Clock::now();
        const HRESULT hr = scCompileWith(&a, ctx.get(), &table);
        total += seconds(t0, Clock::now());
        if (hr != S_OK) {
            char what[96];
            std::snprintf(what, sizeof(what), "the compile failed: 0x%08lX after %s",
                          static_cast<unsigned long>(hr), scStepName(g_lastStep));
            state.SkipWithError(what);
            heap.zeroing = true;
            return;
        }
        bytes = heap.bytes;
        calls = heap.allocations;
        largest = heap.largest;
        freeResults(ctx.get(), &out);
        std::free(ctx->relocs);
        std::free(ctx->encodeTables.nextUse);
    }
    heap.zeroing = true;
    const double per = 1e6 / (static_cast<double>(state.iterations()) * n);
    double staged = 0;
    for (int s = 0; s < kStageCount; ++s) {
        state.counters[std::string(kStageNames[s]) + "_us"] = g_clock.seconds[s] * per;
        staged += g_clock.seconds[s];
    }
    state.counters["other_us"] = (total - staged) * per;
    state.counters["us_per_instr"] = total * per;
    state.counters["client_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["client_calls"] = calls;
    state.counters["largest_MB"] = static_cast<double>(largest) / (1 << 20);
    state.SetLabel(g_clock.altScheduler != 0    ? "alternative scheduler (a placeholder)"
                   : g_clock.mainScheduler != 0 ? "main scheduler"
                                                : "no scheduler");
    Row &row = g_rows[std::string(program.name) + (defaults ? "" : " opt 0")][n];
    row.us = total * per;
    row.parseUs = g_clock.seconds[kParse] * per;
    row.largest = largest;
    row.bytes = bytes;
    row.steps.clear();
    for (ULONG k = 0; k < static_cast<ULONG>(ScStep::count); ++k)
        if (g_clock.steps[k] > 0)
            row.steps.emplace_back(g_clock.steps[k] * per, static_cast<ScStep>(k));
    std::sort(row.steps.begin(), row.steps.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
}

void BM_CompileSm4(benchmark::State &state)
{
    compileBench(state, kPrograms[0]);
}
void BM_CompileSm4Pixel(benchmark::State &state)
{
    compileBench(state, kPrograms[1]);
}
void BM_CompileD3D9(benchmark::State &state)
{
    compileBench(state, kPrograms[2]);
}
void BM_CompileD3D9Pixel(benchmark::State &state)
{
    compileBench(state, kPrograms[3]);
}

// ---- The peer ---------------------------------------------------------------
// Only the few records and entries the benchmark calls, declared here from the
// library's documented interface: compile a DXBC container to SPIR-V.

struct PeerCode {
    const void *code;
    size_t size;
};
struct PeerCompileInfo {
    int type; // compile information
    const void *next;
    PeerCode source;
    int sourceType; // DXBC container with SM4 tokens
    int targetType; // SPIR-V binary
    const void *options;
    unsigned optionCount;
    int logLevel;
    const char *sourceName;
};
const int kPeerCompileInfo = 0, kPeerSourceDxbc = 1, kPeerTargetSpirv = 1, kPeerLogErrors = 1;

struct Peer {
    void *module = nullptr;
    int (*compile)(const PeerCompileInfo *, PeerCode *, char **) = nullptr;
    void (*freeCode)(PeerCode *) = nullptr;
    void (*freeMessages)(char *) = nullptr;

    static Peer &get()
    {
        static Peer p;
        return p;
    }
    Peer()
    {
        module = dlopen("libvkd3d-shader.so.1", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return;
        compile = reinterpret_cast<decltype(compile)>(dlsym(module, "vkd3d_shader_compile"));
        freeCode = reinterpret_cast<decltype(freeCode)>(dlsym(module, "vkd3d_shader_free_shader_code"));
        freeMessages = reinterpret_cast<decltype(freeMessages)>(dlsym(module, "vkd3d_shader_free_messages"));
    }
    bool ready() const { return compile != nullptr && freeCode != nullptr && freeMessages != nullptr; }
};

void BM_PeerSm4(benchmark::State &state)
{
    Peer &peer = Peer::get();
    if (!peer.ready()) {
        state.SkipWithError("vkd3d-shader is not installed (libvkd3d-shader1:i386): no peer");
        return;
    }
    const ULONG n = static_cast<ULONG>(state.range(0));
    const std::vector<ULONG> tokens = sm4Program(n);
    const std::vector<uint8_t> container =
        dxbcContainer(std::vector<uint32_t>(tokens.begin(), tokens.end()), kInputs, kOutputs);
    PeerCompileInfo info{};
    info.type = kPeerCompileInfo;
    info.source = PeerCode{container.data(), container.size()};
    info.sourceType = kPeerSourceDxbc;
    info.targetType = kPeerTargetSpirv;
    info.logLevel = kPeerLogErrors;
    info.sourceName = "bench";
    double total = 0;
    for (auto _ : state) {
        PeerCode out{};
        char *messages = nullptr;
        const auto t0 = Clock::now();
        const int rc = peer.compile(&info, &out, &messages);
        total += seconds(t0, Clock::now());
        if (rc < 0) {
            std::string what = "the peer failed: " + std::to_string(rc);
            if (messages != nullptr)
                what += std::string(" ") + messages;
            peer.freeMessages(messages);
            state.SkipWithError(what.c_str());
            return;
        }
        peer.freeMessages(messages);
        peer.freeCode(&out);
    }
    const double us = total * 1e6 / (static_cast<double>(state.iterations()) * n);
    state.counters["us_per_instr"] = us;
    g_rows["vs_4_0"][n].peerUs = us;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (ULONG n : kSizes)
        b->Arg(n);
    b->ArgName("instructions")->Unit(benchmark::kMicrosecond);
}
void sizesAndOptions(benchmark::internal::Benchmark *b)
{
    for (ULONG defaults : {1, 0})
        for (ULONG n : kSizes)
            b->Args({static_cast<int64_t>(n), static_cast<int64_t>(defaults)});
    b->ArgNames({"instructions", "defaults"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CompileSm4)->Apply(sizesAndOptions);
BENCHMARK(BM_PeerSm4)->Apply(sizes);
BENCHMARK(BM_CompileSm4Pixel)->Apply(sizesAndOptions);
BENCHMARK(BM_CompileD3D9)->Apply(sizesAndOptions);
BENCHMARK(BM_CompileD3D9Pixel)->Apply(sizesAndOptions);

void printRatios()
{
    std::printf("\n%-7s %6s %11s %8s %11s %9s %11s %11s\n", "program", "instrs", "us/instr", "growth",
                "peer us", "x peer", "largest MB", "client MB");
    for (const auto &[name, rows] : g_rows) {
        double first = 0;
        for (const auto &[n, r] : rows) {
            if (r.us == 0)
                continue;
            if (first == 0)
                first = r.us;
            std::printf("%-7s %6lu %11.2f %8.2f ", name.c_str(), static_cast<unsigned long>(n), r.us,
                        r.us / first);
            if (r.peerUs > 0)
                std::printf("%11.2f %9.1f ", r.peerUs, r.us / r.peerUs);
            else
                std::printf("%11s %9s ", "-", "-");
            std::printf("%11.2f %11.2f\n", r.largest / 1048576.0, static_cast<double>(r.bytes) / 1048576.0);
        }
    }
    // The three ratios of each program at the defaults: 4,096 over 256 (per
    // instruction), defaults over 0 and the whole compile over the parse.
    std::printf("\n%-7s %11s %11s %9s %11s %11s\n", "program", "us@256", "us@4096", "4096/256", "defaults/0",
                "whole/parse");
    for (const Program &p : kPrograms) {
        const auto on = g_rows.find(p.name), off = g_rows.find(std::string(p.name) + " opt 0");
        if (on == g_rows.end())
            continue;
        const auto small = on->second.find(256), large = on->second.find(4096);
        if (small == on->second.end() || large == on->second.end() || small->second.us == 0)
            continue;
        const double growth = large->second.us / small->second.us;
        double versusZero = 0;
        if (off != g_rows.end() && off->second.count(4096) && off->second.at(4096).us > 0)
            versusZero = large->second.us / off->second.at(4096).us;
        const double versusParse = large->second.parseUs > 0 ? large->second.us / large->second.parseUs : 0;
        std::printf("%-7s %11.2f %11.2f %8.2f%s %11.2f %11.1f\n", p.name, small->second.us, large->second.us,
                    growth, growth > 1.5 ? "!" : " ", versusZero, versusParse);
    }
    // Where the time goes: the costliest steps of each program at the
    // defaults, us per instruction at each size.
    for (const Program &p : kPrograms) {
        const auto on = g_rows.find(p.name);
        if (on == g_rows.end() || on->second.empty())
            continue;
        const Row &largest = on->second.rbegin()->second;
        std::printf("\n%-7s %-26s", p.name, "step (us per instruction)");
        for (const auto &[n, r] : on->second)
            std::printf(" %8lu", static_cast<unsigned long>(n));
        std::printf("\n");
        for (size_t k = 0; k < largest.steps.size() && k < 10; ++k) {
            const ScStep step = largest.steps[k].second;
            std::printf("%-7s %-26s", "", scStepName(step));
            for (const auto &[n, r] : on->second) {
                double us = 0;
                for (const auto &[t, s] : r.steps)
                    if (s == step)
                        us = t;
                std::printf(" %8.2f", us);
            }
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
