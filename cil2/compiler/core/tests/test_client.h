// A test client: allocation callbacks that count, find leaks, fail the Nth
// allocation and never zero what they hand out; and the check that validates
// the instruction lists after every step of every compile in the program.
#pragma once

#include "compiler/entry/compiler.h"
#include "compiler/core/memory.h"
#include "compiler/core/print.h"
#include "compiler/core/validate.h"
#include "compiler/core/tests/client_results.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The instruction lists as text, one line per record.
inline std::string listsText(const ScContext *ctx)
{
    std::string text;
    scPrintLists(
        ctx,
        [](void *cookie, const char *line) {
            *static_cast<std::string *>(cookie) += line;
            *static_cast<std::string *>(cookie) += '\n';
        },
        &text);
    return text;
}

// A broken list fails the running test with the condition, the step and the lists.
inline void checkListsAfterStep(ScContext *ctx, ScStep step, ULONG function)
{
    ScValidation v;
    if (scValidate(ctx, &v) != S_OK)
        ADD_FAILURE() << "after " << scStepName(step) << "(" << function << "): " << v.message << "\n"
                      << listsText(ctx);
}
inline const bool g_listsCheckedAfterEveryStep = (scSetStepCheck(checkListsAfterStep), true);

struct TestHeap {
    std::map<void *, ULONG> live;
    ULONG allocations = 0; // taken so far
    LONG failAt = -1;      // index of the allocation that fails, -1 none
    ULONG badTags = 0;
    static TestHeap &get()
    {
        static TestHeap heap;
        return heap;
    }
    void reset()
    {
        for (auto &b : live)
            std::free(b.first);
        live.clear();
        allocations = 0;
        failAt = -1;
        badTags = 0;
    }
};

inline LONG testAlloc(ULONG size, ULONG tag, void **out)
{
    TestHeap &h = TestHeap::get();
    if (tag != SC_ALLOC_TAG)
        ++h.badTags;
    if (static_cast<LONG>(h.allocations++) == h.failAt) {
        *out = nullptr;
        return 3;
    }
    void *p = std::malloc(size ? size : 1);
    std::memset(p, 0xCD, size); // never zeroed
    h.live[p] = size;
    *out = p;
    return 0;
}

inline void testFree(void *p)
{
    TestHeap &h = TestHeap::get();
    auto it = h.live.find(p);
    if (it == h.live.end()) {
        ADD_FAILURE() << "free of a block not allocated";
        return;
    }
    h.live.erase(it);
    std::free(p);
}

inline LONG testGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    void *next = nullptr;
    ULONG newCap = *capacity + step;
    if (testAlloc(newCap * elementSize, SC_ALLOC_TAG, &next) != 0)
        return 3;
    if (*array != nullptr) {
        std::memcpy(next, *array, *capacity * elementSize);
        testFree(*array);
    }
    *array = next;
    *capacity = newCap;
    return 0;
}

inline ScOptions testOptions(ULONG chip = 16)
{
    ScOptions o{};
    o.interfaceLevel = 9;
    o.clientCode = SC_CLIENT_D3D9;
    o.allocate = testAlloc;
    o.free = testFree;
    o.grow = testGrow;
    o.optL = 0xFFFFFFFFu;
    // All but the IL loop unrolling and constant propagation of the scan,
    // which would fold the counted loops and constants that tests of the
    // later passes build; the tests of those two turn them on.
    o.optH = 0xFFFFFFFFu & ~(0x40000u | 0x100u);
    o.chipCode = chip;
    return o;
}


// The code block a compile of no instructions emits: the output stage then
// runs as it will once the back end encodes (the placeholder emission leaves
// no code, and the compile then fails with E_NOTIMPL).
inline HRESULT emitEmptyCode(ScContext *ctx)
{
    void *code = nullptr;
    if (scAlloc(&code, 8, ctx) != S_OK)
        return E_OUTOFMEMORY;
    ctx->output->code = static_cast<ULONG *>(code);
    ctx->output->codeSize = 0;
    return S_OK;
}

// The built-in steps with the encoding and the code emission stood in for:
// what tests of the front end compile through (until registers are
// allocated, the encoder refuses every uncoloured temporary).
inline ScPassTable frontEndPasses()
{
    ScPassTable t = g_scDefaultPasses;
    t.encodeEuInstr = [](ScOptions *, ScContext *) { return S_OK; };
    t.emitCode = emitEmptyCode;
    return t;
}

// The built-in steps with instruction selection and the code emission stood
// in for: what tests of the steps before selection compile through, so that
// programs of instructions whose translation is not built yet reach the end.
inline ScPassTable beforeSelectionPasses()
{
    ScPassTable t = frontEndPasses();
    t.iselRun = [](ScContext *) { return S_OK; };
    return t;
}

// Compiles a copy of the tokens exactly the stream's size (so a read past its
// end is caught) through the pass table, gives back what a successful compile
// handed to the client and checks that no block is left. 'before' sees the
// copy ahead of the compile (for steps that read it themselves).
inline HRESULT compileExactCopy(const std::vector<ULONG> &tokens, ScOptions *options,
                                const ScPassTable &table,
                                const std::function<void(const ULONG *)> &before = nullptr)
{
    std::unique_ptr<ULONG[]> exact(new ULONG[tokens.size()]);
    std::copy(tokens.begin(), tokens.end(), exact.get());
    if (before)
        before(exact.get());
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = options;
    args.tokens = exact.get();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    HRESULT hr = scCompileWith(&args, &ctx, &table);
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, options);
    EXPECT_TRUE(TestHeap::get().live.empty()) << TestHeap::get().live.size() << " blocks left";
    return hr;
}

// Token streams.
inline std::vector<ULONG> d3d9Empty(ULONG version)
{
    return {version, 0x0000FFFFu};
}
inline std::vector<ULONG> sm4Empty(ULONG type, ULONG minor = 0)
{
    // version token (type in the high half), length, then RET.
    return {type << 16 | 0x40 | minor, 3, 0x0100003Eu};
}
