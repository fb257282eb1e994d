// The comparison of the differential tests: a program compiled through the
// built-in steps runs in the EU interpreter (the lists selection left) and in
// the reference evaluator (the parsed IL) on the same random inputs and
// constants in four lanes, and every output component must agree within the
// tolerance.
#pragma once

#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace
{

// An IL register the program reads as input and where the interpreter finds it.
struct Input {
    ULONG type, reg, slot, vertex;
    LONG usage; // -1: by slot
    ULONG usageIndex;
};
struct Output {
    ULONG type, reg, slot;
    LONG usage;
    ULONG usageIndex;
};

inline float randomIn(std::mt19937 &rng, float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(rng() % 100000) / 100000.0f;
}

// Values with z and w in [0.5, 2] so that divisors and logarithms stay away from 0.
inline void randomVector(std::mt19937 &rng, float v[4])
{
    v[0] = randomIn(rng, -2, 2);
    v[1] = randomIn(rng, -2, 2);
    v[2] = randomIn(rng, 0.5f, 2);
    v[3] = randomIn(rng, 0.5f, 2);
}

// How far the interpreter may be from the reference: relative plus absolute,
// the relative part scaled by 1 + |log2 of the result| for powers (whose
// error grows with the exponent times log2 of the base, that is log2 of the
// result).
struct Tolerance {
    double relative;
    double absolute;
    bool power;
    bool atLeastOne; // relative to max(1, |reference|), no absolute part
};
constexpr Tolerance kLoose{2e-4, 0, false, true};
constexpr Tolerance kExact{0, 0, false, false};
constexpr Tolerance kArithmetic{0x1p-20, 0x1p-20, false, false};
constexpr Tolerance kPower{0x1p-18, 0x1p-20, true, false};
constexpr Tolerance kSeries{0, 2e-3, false, false};

inline bool within(const Tolerance &t, double ref, float got)
{
    if (std::isnan(ref) || std::isnan(got))
        return std::isnan(ref) && std::isnan(got);
    if (std::isinf(ref) || std::isinf(got))
        return ref == static_cast<double>(got);
    double rel = t.relative;
    if (t.power && ref != 0)
        rel *= 1 + std::fabs(std::log2(std::fabs(ref)));
    if (t.atLeastOne)
        return std::fabs(ref - got) <= rel * std::fmax(1.0, std::fabs(ref));
    return std::fabs(ref - got) <= rel * std::fabs(ref) + t.absolute;
}

struct CompareSetup {
    ULONG constCount = 8;
    unsigned seed = 1;
    const Tolerance *tolerance = &kLoose;
    ULONG optHClear = 0;    // bits of the high option word cleared for the compile
    ULONG optLClear = 0;    // and of the low one
    ULONG optLSet = 0;      // bits of the low option word set for the compile
    ULONG clientCode = ~0u; // the options' client code, when not ~0
    bool partialForms = false;
    // Run the lists the whole compile leaves (after allocation and the
    // finish) instead of selection's.
    bool allocated = false;
    // Constants with fixed values (over the random ones), also kept from the compiler.
    std::map<ULONG, std::array<float, 4>> constants;
    // Every IL instruction of the program, before selection and in the reference's copy.
    std::function<void(IlInstr &)> rewrite;
    // The compile's records right before selection.
    std::function<void(ScContext *)> prepare;
    // Changes to the compile's steps (one may take the lists later than selection).
    std::function<void(ScPassTable &)> passes;
};

// Compiles the program with constants 0 to constCount - 1 left to the
// application, runs it on random inputs and constants (constant 7.x a small
// whole number, the relative index) in the interpreter and the reference,
// and compares every output component of every lane.
inline void compareOnRandomInputs(const std::vector<ULONG> &tokens, const std::vector<Input> &inputs,
                                  const std::vector<Output> &outputs, const CompareSetup &setup)
{
    static const CompareSetup *s_setup = nullptr;
    s_setup = &setup;
    ScOptions options = testOptions();
    // The constants a client offers.
    options.vsFloatConstCount = 256;
    options.psFloatConstCount = 224;
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    options.optH &= ~setup.optHClear;
    options.optL &= ~setup.optLClear;
    options.optL |= setup.optLSet;
    if (setup.clientCode != ~0u)
        options.clientCode = setup.clientCode;
    // The program's constants belong to the application: the compiler
    // places its own values elsewhere (what the front-end scan of the
    // constant file marks).
    beforeSelection() = [](ScContext *ctx) {
        for (ULONG r = 0; r < s_setup->constCount; ++r)
            scMarkConstRegUsed(r, ctx);
        for (const auto &k : s_setup->constants)
            scMarkConstRegUsed(k.first, ctx);
        if (s_setup->rewrite)
            for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
                s_setup->rewrite(*n);
        if (s_setup->prepare)
            s_setup->prepare(ctx);
    };
    Captured c = compileCapture(tokens, &options, [](ScPassTable &t) {
        if (s_setup->passes)
            s_setup->passes(t);
        if (s_setup->allocated)
            t.finishAllocatedCode = [](ScContext *ctx) {
                const LONG r = g_scDefaultPasses.finishAllocatedCode(ctx);
                capturing()->eu = sctest::EuProgram::take(ctx);
                capturing()->lists = listsText(ctx);
                return r;
            };
    });
    beforeSelection() = nullptr;
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    if (setup.rewrite)
        for (IlInstr &n : c.il.instrs)
            setup.rewrite(n);

    std::mt19937 rng(setup.seed);
    std::vector<ULONG> buffer;
    std::map<ULONG, std::array<float, 4>> constants;
    for (ULONG r = 0; r < setup.constCount; ++r) {
        randomVector(rng, constants[r].data());
        if (r == 7)
            constants[r][0] = static_cast<float>(rng() % 3); // the relative index
    }
    for (const auto &k : setup.constants)
        constants[k.first] = k.second;
    for (ULONG r = 0; r < setup.constCount; ++r)
        for (float f : constants[r]) {
            ULONG w;
            std::memcpy(&w, &f, 4);
            buffer.push_back(w);
        }
    sctest::EuInterpreter eu(c.eu);
    eu.setAllocated(setup.allocated);
    eu.setBuffer(0, buffer);
    for (const auto &k : constants)
        eu.setConstant(k.first, k.second.data());
    std::vector<std::vector<std::vector<float>>> laneInputs(4);
    for (ULONG lane = 0; lane < 4; ++lane) {
        for (const Input &in : inputs) {
            float value[4];
            randomVector(rng, value);
            laneInputs[lane].push_back(std::vector<float>(value, value + 4));
            if (in.usage >= 0)
                ASSERT_TRUE(eu.setInput(static_cast<ULONG>(in.usage), in.usageIndex, lane, value));
            else
                eu.setInputSlot(in.slot, lane, value, in.vertex);
        }
    }
    ASSERT_TRUE(eu.run()) << eu.error() << "\n" << c.lists;
    std::ostringstream mismatches;
    int mismatchCount = 0;
    for (ULONG lane = 0; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        sctest::IlReference ref(c.il);
        ref.setPartialForms(setup.partialForms);
        ref.setBuffer(0, buffer);
        for (const auto &k : constants)
            ref.setRegister(IL_REG_CONST, k.first, k.second.data());
        for (size_t i = 0; i < inputs.size(); ++i)
            ref.setRegister(inputs[i].type, inputs[i].reg, laneInputs[lane][i].data(), inputs[i].vertex);
        ASSERT_TRUE(ref.run()) << ref.error();
        for (const Output &out : outputs) {
            double expected[4];
            ASSERT_TRUE(ref.get(out.type, out.reg, expected));
            float got[4];
            if (out.usage >= 0)
                ASSERT_TRUE(eu.output(static_cast<ULONG>(out.usage), out.usageIndex, lane, got));
            else
                ASSERT_TRUE(eu.outputSlot(out.slot, lane, got));
            for (ULONG comp = 0; comp < 4; ++comp)
                if (!within(*setup.tolerance, expected[comp], got[comp]) && mismatchCount++ < 4)
                    mismatches << "lane " << lane << " output type " << out.type << " " << out.reg
                               << " component " << comp << ": reference " << expected[comp]
                               << ", interpreter " << got[comp] << "\n";
        }
    }
    EXPECT_EQ(mismatchCount, 0) << mismatches.str() << c.lists;
    // An internal constant id never remains a register number.
    for (const EuInstr &n : c.eu.nodes)
        for (const EuSource &src : n.src)
            if (src.kind == EU_KIND_CONST) {
                EXPECT_LT(c.eu.vector ? src.reg : src.reg / 4, 256u);
            }
}

inline void compareOnRandomInputs(const std::vector<ULONG> &tokens, const std::vector<Input> &inputs,
                                  const std::vector<Output> &outputs, ULONG constCount, unsigned seed)
{
    CompareSetup setup;
    setup.constCount = constCount;
    setup.seed = seed;
    compareOnRandomInputs(tokens, inputs, outputs, setup);
}

} // namespace
