// The allocation-failure sweep of selection's test programs: every
// allocation of a compile that runs through selection is made to fail in
// turn; the compile must then fail with E_OUTOFMEMORY, or succeed with the
// very lists the clean compile left, and in both cases leave no block behind
// (the exact-copy compile checks the heap).
#pragma once

#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct SweepCase {
    const char *name;
    bool sm4;
    const char *version;
    std::vector<std::string> lines;
    ULONG optLClear = 0; // low option bits the compile runs without
    ULONG optHSet = 0;   // high option bits it runs with
};

inline void PrintTo(const SweepCase &c, std::ostream *os)
{
    *os << c.name;
}

inline std::vector<ULONG> sweepTokens(const SweepCase &k)
{
    if (k.sm4) {
        Sm4Asm a(k.version);
        for (const std::string &l : k.lines)
            a(l);
        return a.end();
    }
    D3D9Asm a(k.version);
    for (const std::string &l : k.lines)
        a(l);
    return a.end();
}

// A client that offers integer and boolean constants.
inline ScOptions sweepOptions(const SweepCase &k)
{
    ScOptions o = testOptions();
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    o.optL &= ~k.optLClear;
    o.optH |= k.optHSet;
    return o;
}

// Part `part` of `parts` sweeps its share of the allocations: under
// qemu-user every large block a compile maps stays taken, so a program that
// compiles a few hundred times sweeps in parts, one program each.
inline void sweepAllocations(const SweepCase &k, ULONG part = 0, ULONG parts = 1)
{
    TestHeap::get().reset();
    const std::vector<ULONG> program = sweepTokens(k);
    ScOptions options = sweepOptions(k);
    Captured clean = compileCapture(program, &options);
    ASSERT_EQ(clean.hr, S_OK) << clean.iselHr << clean.lists;
    ASSERT_FALSE(clean.lists.empty());
    const ULONG total = TestHeap::get().allocations;
    ASSERT_GT(total, 5u);
    const ULONG first = static_cast<ULONG>(static_cast<ULONGLONG>(total) * part / parts);
    const ULONG end = static_cast<ULONG>(static_cast<ULONGLONG>(total) * (part + 1) / parts);
    for (ULONG n = first; n < end; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
        TestHeap::get().reset();
        TestHeap::get().failAt = static_cast<LONG>(n);
        options = sweepOptions(k);
        const Captured c = compileCapture(program, &options);
        if (c.hr == S_OK)
            EXPECT_EQ(c.lists, clean.lists) << "a failure changed the program";
        else
            EXPECT_EQ(c.hr, E_OUTOFMEMORY);
    }
    TestHeap::get().reset();
}

} // namespace
