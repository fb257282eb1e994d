// Compiles a program through the built-in steps and keeps what the tests of
// selection look at: the IL as parsed (for the reference evaluator), the EU
// lists as selection leaves them (for the interpreter and the tables of
// expected nodes) and selection's result.
#pragma once

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/tests/sm4_asm.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/il_reference.h"

#include <functional>
#include <string>
#include <vector>

struct Captured {
    HRESULT hr = E_FAIL;     // the compile's
    HRESULT iselHr = E_FAIL; // selection's
    sctest::IlProgram il;
    sctest::EuProgram eu;
    std::string lists;
    ULONG constRegsTaken = 0;
    LONG internalMap[16] = {};
    ULONG shaderFlags = 0;
};

inline Captured *&capturing()
{
    static Captured *c = nullptr;
    return c;
}

// A hook a test runs on the context right before selection.
inline std::function<void(ScContext *)> &beforeSelection()
{
    static std::function<void(ScContext *)> f;
    return f;
}

inline ScPassTable capturingPasses()
{
    ScPassTable t = frontEndPasses();
    t.parseD3D9 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
        if (hr == S_OK)
            capturing()->il = sctest::IlProgram::take(ctx);
        return hr;
    };
    t.parseSm4 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseSm4(ctx);
        if (hr == S_OK)
            capturing()->il = sctest::IlProgram::take(ctx);
        return hr;
    };
    t.iselRun = [](ScContext *ctx) {
        if (beforeSelection())
            beforeSelection()(ctx);
        const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
        Captured &c = *capturing();
        c.iselHr = hr;
        if (hr == S_OK) {
            c.eu = sctest::EuProgram::take(ctx);
            c.lists = listsText(ctx);
            c.constRegsTaken = ctx->constRegsTaken;
            for (int i = 0; i < 16; ++i)
                c.internalMap[i] = ctx->work->internalConstMap[i];
            c.shaderFlags = ctx->shaderFlags;
        }
        return hr;
    };
    return t;
}

inline Captured compileCapture(const std::vector<ULONG> &tokens, ScOptions *options,
                               const std::function<void(ScPassTable &)> &tweak = nullptr)
{
    Captured c;
    capturing() = &c;
    ScPassTable table = capturingPasses();
    if (tweak)
        tweak(table);
    c.hr = compileExactCopy(tokens, options, table);
    capturing() = nullptr;
    return c;
}

// The mnemonics of the captured EU list, space separated (the end JUMP included).
inline std::string mnemonics(const sctest::EuProgram &p)
{
    std::string s;
    for (const EuInstr &n : p.nodes) {
        const EuMnemonic *m = euFindMnemonic(n.opcode);
        if (!s.empty())
            s += ' ';
        s += m != nullptr ? m->name : "?";
    }
    return s;
}
