/*
 * Compiles one token stream twice, once with a full pass table and once with chosen slots stubbed
 * out, and checks that both programs compute the same results. A step hook watches each compile
 * and copies the program into the run record after the chosen step; it reaches that record through
 * one file-wide variable, so only one checked compile may be in progress at a time. The two copies
 * then run in separate interpreters fed with identical pseudo-random data, and the first
 * disagreement is returned as text, an empty string meaning agreement.
 */
#include "compiler/testing/pass_check.h"


#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <type_traits>

namespace sctest
{
namespace
{

// R and A are deduced from the slot's own type, so the stub always matches its signature. A lambda
// without captures converts to a plain function pointer, and R{} is zero, which for an HRESULT is
// S_OK.
template <typename R, typename... A> void doNothing(R (*&slot)(A...))
{
    slot = [](A...) -> R {
        if constexpr (!std::is_void_v<R>)
            return R{};
    };
}

struct Capture {
    const PassCheckSetup *setup = nullptr;
    PassCheckRun *run = nullptr;
    bool mergeRuns = false; // the table's guard merge is no stand-in
    bool merged = false;    // the guards were merged and not reset since
};
// The step hook receives no user pointer, so its state has to live here. A null setup means that
// no checked compile is in progress.
Capture g_capture;

void captureAfterStep(ScContext *ctx, ScStep step, ULONG function)
{
    if (g_capture.setup == nullptr)
        return;
    g_capture.run->lastStep = step;
    // Tracks whether the program is in merged-guard form at this moment. A stubbed merge still
    // reports its step, hence mergeRuns rather than plain true.
    if (step == ScStep::mergeGuardPredicates)
        g_capture.merged = g_capture.mergeRuns;
    else if (step == ScStep::resetGuardSlots)
        g_capture.merged = false;
    // This hook takes the place of the chained one during the compile, so it must pass every step
    // on.
    if (g_capture.setup->chained)
        g_capture.setup->chained(ctx, step, function);
    // A step that runs several times overwrites the earlier snapshot, so the last run wins.
    if (step == g_capture.setup->snapshotAfter && ctx->work != nullptr) {
        g_capture.run->program = EuProgram::take(ctx);
        g_capture.run->taken = true;
        g_capture.run->program.guarded = g_capture.merged;
        const ScOutputInputEntry *map = ctx->work->outputInputMap;
        // A null map gives the empty range null to null, which leaves the vector empty.
        g_capture.run->map.assign(map, map == nullptr ? map : map + SC_OUTPUT_INPUT_ENTRIES);
    }
}

float randomValue(std::mt19937 &rng, float lo, float hi)
{
    // Plain modulo arithmetic on mt19937 repeats for a given seed, whereas the standard
    // distributions may differ between libraries.
    return lo + (hi - lo) * static_cast<float>(rng() % 100000) / 100000.0f;
}

bool defined(const EuProgram &p, ULONG reg)
{
    if (reg >= SC_CONST_GROUPS * 16u)
        return false;
    const ScConstGroup &g = p.constants.groups[reg >> 4];
    // Each register has four mask bits, one per component. Register 44 is in group 2 at position
    // 48, so its bits are 16 to 19 of mask word 1. One set bit is enough to count the whole
    // register as defined.
    const ULONG pos = 4 * (reg & 15);
    return (g.valueMask[pos >> 5] >> (pos & 31) & 15u) != 0;
}

bool agree(ULONG x, ULONG y, const PassCheckSetup &s)
{
    if (x == y)
        return true;
    float fx, fy;
    std::memcpy(&fx, &x, 4);
    std::memcpy(&fy, &y, 4);
    switch (s.mode) {
    case PassCompare::bits:
        return false;
    case PassCompare::value:
        // Float equality already treats +0 and -0 as equal; only NaN needs its own test.
        return (std::isnan(fx) && std::isnan(fy)) || fx == fy;
    case PassCompare::ulps: {
        if (std::isnan(fx) || std::isnan(fy))
            return std::isnan(fx) && std::isnan(fy);
        // Ordered integers of the two floats.
        auto ordered = [](ULONG w) -> long long {
            // Maps sign and magnitude to a line on which neighbouring floats differ by 1 and both
            // zeros are 0. For example 0x80000001 becomes -1 and 0x00000001 becomes 1, a distance
            // of 2.
            return (w & 0x80000000u) ? -static_cast<long long>(w & 0x7FFFFFFFu) : static_cast<long long>(w);
        };
        return std::llabs(ordered(x) - ordered(y)) <= static_cast<long long>(s.ulps);
    }
    }
    return false;
}

// The same values for both programs: inputs of every slot and vertex, buffer
// 0, and every constant register neither program defines.
void seed(EuInterpreter &eu, const EuProgram &a, const EuProgram &b, unsigned seedValue,
          const PassCheckSetup &setup)
{
    std::mt19937 rng(seedValue);
    eu.setAllocated(setup.allocated);
    eu.setGuardOnly(setup.guardOnly);
    eu.setTextures(setup.textures);
    std::vector<ULONG> words(256);
    for (ULONG i = 0; i < words.size(); ++i) {
        const float v = randomValue(rng, -2, 2);
        std::memcpy(&words[i], &v, 4);
    }
    eu.setBuffer(0, words);
    for (ULONG reg = 0; reg < 256; ++reg) {
        // Drawn even for registers that are then skipped, so the random sequence does not depend
        // on which constants are defined. z and w stay positive and away from zero.
        float v[4] = {randomValue(rng, -2, 2), randomValue(rng, -2, 2), randomValue(rng, 0.5f, 2),
                      randomValue(rng, 0.5f, 2)};
        if (reg == 7)
            v[0] = static_cast<float>(rng() % 3); // a relative index
        if (!defined(a, reg) && !defined(b, reg))
            eu.setConstant(reg, v);
    }
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        for (ULONG vertex = 0; vertex < setup.vertices; ++vertex)
            for (ULONG lane = 0; lane < EuInterpreter::kLanes; ++lane) {
                const float v[4] = {randomValue(rng, -2, 2), randomValue(rng, -2, 2),
                                    randomValue(rng, 0.5f, 2), randomValue(rng, 0.5f, 2)};
                eu.setInputSlot(s, lane, v, vertex);
            }
}

} // namespace

void standIn(ScPassTable *t, ScStep step)
{
    switch (step) {
// Expands each entry of the included list into a case that stubs the slot of the same name; the
// other macro parameters are unused here.
#define SC_STEP(slot, routine, call, result, state)                                                          \
    case ScStep::slot:                                                                                       \
        doNothing(t->slot);                                                                                  \
        break;
#include "compiler/core/passes.def"
    default:
        break;
    }
}

ULONG passCount(const EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += in.opcode != EU_NOP;
    return n;
}

PassCheckRun passCheckCompile(const std::vector<ULONG> &tokens, ScOptions options, const ScPassTable &table,
                              const PassCheckSetup &setup,
                              const std::function<void(ScContext *, ScShaderOutput *)> &release)
{
    PassCheckRun run;
    std::vector<ULONG> exact(tokens);
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = exact.data();
    args.tokenCount = static_cast<ULONG>(exact.size());
    args.output = &out;
    ScContext ctx{};
    // Comparing the slot with the one in setup.table shows whether the merge was stubbed in this
    // compile. This must be filled in before the hook is installed.
    g_capture = {&setup, &run, table.mergeGuardPredicates == setup.table.mergeGuardPredicates, false};
    scSetStepCheck(captureAfterStep);
    run.hr = scCompileWith(&args, &ctx, &table);
    scSetStepCheck(setup.chained);
    // Drops the pointers to setup and to the local run before they can dangle.
    g_capture = {};
    // Runs while ctx and out are still alive, and only after success.
    if (run.hr == S_OK && release)
        release(&ctx, &out);
    run.count = run.taken ? passCount(run.program) : 0;
    return run;
}

std::string passCompare(const EuProgram &a, const EuProgram &b, unsigned seedValue,
                        const PassCheckSetup &setup)
{
    EuInterpreter x(a), y(b);
    seed(x, a, b, seedValue, setup);
    seed(y, a, b, seedValue, setup);
    // Lists the guard merge left run on their guards alone, as the encoder reads them.
    if (a.guarded)
        x.setGuardOnly(true);
    // Must follow seed, which sets this flag from setup.guardOnly and would undo it. Each program
    // is decided separately, as one may be merged and the other not.
    if (b.guarded)
        y.setGuardOnly(true);
    if (!x.run())
        return "with the pass: " + x.error();
    if (!y.run())
        return "without the pass: " + y.error();
    for (ULONG lane = 0; lane < EuInterpreter::kLanes; ++lane) {
        const std::string where =
            " (seed " + std::to_string(seedValue) + ", lane " + std::to_string(lane) + ")";
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
            ULONG u[4] = {}, v[4] = {};
            const bool hu = x.outputSlotWords(s, lane, u), hv = y.outputSlotWords(s, lane, v);
            if (hu != hv)
                return "output " + std::to_string(s) +
                       (hu ? " written only with the pass" : " left unwritten") + where;
            // Slots that neither program wrote are skipped, since hu is then false.
            for (ULONG c = 0; hu && c < 4; ++c)
                if (!agree(u[c], v[c], setup))
                {
                    char words[40];
                    std::snprintf(words, sizeof words, " (%08lx against %08lx)", static_cast<unsigned long>(u[c]),
                                  static_cast<unsigned long>(v[c]));
                    return "output " + std::to_string(s) + "." + "xyzw"[c] + " differs" + words + where;
                }
        }
        if (x.killed(lane) != y.killed(lane))
            return std::string("the pixel is killed ") + (x.killed(lane) ? "only with the pass" : "only without it") +
                   where;
        if (x.stream(lane) != y.stream(lane))
            return "the geometry streams differ" + where;
        const std::vector<ULONG> &eu = x.emitted(lane), &ev = y.emitted(lane);
        // Equal lengths are required before the loop below may index both lists.
        if (eu.size() != ev.size())
            return "the emitted vertices differ in number" + where;
        for (size_t i = 0; i < eu.size(); ++i)
            if (!agree(eu[i], ev[i], setup))
                return "emitted word " + std::to_string(i) + " differs" + where;
    }
    return "";
}

PassCheckResult passCheck(const std::vector<ULONG> &tokens, const ScOptions &options,
                          const PassCheckSetup &setup,
                          const std::function<void(ScContext *, ScShaderOutput *)> &release)
{
    PassCheckResult r;
    r.on = passCheckCompile(tokens, options, setup.table, setup, release);
    // Stubs go into a copy, so the caller's table stays intact and still serves as the reference
    // for detecting a stubbed merge.
    ScPassTable off = setup.table;
    for (ScStep s : setup.standIns)
        standIn(&off, s);
    r.off = passCheckCompile(tokens, options, off, setup, release);
    // Compares only the result codes: two compiles that fail alike after the snapshot step still
    // have their programs compared.
    if (r.on.hr != r.off.hr)
        r.fault = "the compiles end differently: " + std::to_string(r.on.hr) + " with the pass (after " +
                  scStepName(r.on.lastStep) + "), " + std::to_string(r.off.hr) + " without (after " +
                  scStepName(r.off.lastStep) + ")";
    else if (!r.on.taken || !r.off.taken)
        r.fault = "a compile did not reach the snapshot step";
    // Stops at the first seed that yields a fault, and runs no seed if the compiles already
    // disagreed.
    for (size_t i = 0; r.fault.empty() && i < setup.seeds.size(); ++i)
        r.fault = passCompare(r.on.program, r.off.program, setup.seeds[i], setup);
    return r;
}

} // namespace sctest
