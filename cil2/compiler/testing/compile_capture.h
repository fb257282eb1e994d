// What a whole compile leaves on its way, for tests that run it: the parsed
// IL, the program after register allocation and the encoded machine words.
// capturingPasses() is the default pass table with those three steps
// recording into lastCompile().
#pragma once

#include "compiler/entry/compiler.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/il_reference.h"

#include <cstdint>
#include <vector>

namespace sctest
{

struct CompileCapture {
    IlProgram il;
    EuProgram allocated;
    std::vector<uint64_t> words;
};

inline CompileCapture &lastCompile()
{
    static CompileCapture seen;
    return seen;
}

inline ScPassTable capturingPasses()
{
    ScPassTable t = g_scDefaultPasses;
    t.parseD3D9 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
        if (hr == S_OK)
            lastCompile().il = IlProgram::take(ctx);
        return hr;
    };
    t.allocTempRegs = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
        if (hr == S_OK)
            lastCompile().allocated = EuProgram::take(ctx);
        return hr;
    };
    t.emitCode = [](ScContext *ctx) {
        std::vector<uint64_t> &words = lastCompile().words;
        words.clear();
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            words.push_back(in->code);
        return g_scDefaultPasses.emitCode(ctx);
    };
    return t;
}

} // namespace sctest
