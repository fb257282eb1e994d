// Compiles a program through the built-in steps and keeps what the tests of
// selection look at: the IL as parsed (for the reference evaluator), the EU
// lists as selection leaves them (for the interpreter and the tables of
// expected nodes) and selection's result.
#pragma once

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/il_reference.h"

#include <functional>
#include <string>
#include <vector>

// Holds what one compile leaves behind, filled in stages by the wrappers that capturingPasses puts
// around the parsers and selection. The IL arrives after a successful parse, the selection result
// and the declared slots once selection has run, and the remaining fields only if selection
// returned S_OK. compileCapture ties it together: it points capturing() at a local Captured, runs
// the compile with the wrapped table and stores the overall result last. A stage that was not
// reached leaves its fields at their defaults, so iselHr stays E_FAIL when parsing fails.
struct Captured {
    HRESULT hr = E_FAIL;     // the compile's
    HRESULT iselHr = E_FAIL; // selection's
    // Taken before the beforeSelection hook runs, so a test that rewrites instructions there has
    // to apply the same change to this copy before giving it to the reference.
    sctest::IlProgram il;
    sctest::EuProgram eu;
    std::string lists;
    ULONG constRegsTaken = 0;
    LONG internalMap[16] = {};
    ULONG shaderFlags = 0;
    // What the declarations record.
    ScIoSlot inputs[SC_INPUT_SLOTS] = {};
    ScIoSlot outputs[SC_OUTPUT_SLOTS] = {};
    ULONG samplerTypes[16] = {};
    ULONG samplerModes[16] = {};
    USHORT samplerFlags[8] = {};
    ULONG pressure = 0, labelCount = 0;
    ULONG workFlags = 0, declFlags = 0, gsPrimitiveInfo = 0, inputSizeScale = 0, primitiveIdWord = 0;
    USHORT texDimensions[4] = {};
    std::vector<ScArrayRecord> arrays;
    std::vector<ScConstBank> banks;
};

// The pass wrappers receive only a context, so they find their destination through this static. It
// is null outside compileCapture and the wrappers dereference it unchecked: a table from
// capturingPasses may only run inside compileCapture, one compile at a time.
inline Captured *&capturing()
{
    static Captured *c = nullptr;
    return c;
}

// A hook a test runs on the context right before selection.
inline std::function<void(ScContext *)> &beforeSelection()
{
    // Empty by default, and kept from one compile to the next until a test assigns nullptr.
    static std::function<void(ScContext *)> f;
    return f;
}

// Each wrapper calls the built-in step through g_scDefaultPasses and returns its HRESULT
// unchanged, so capturing does not alter how the compile proceeds.
inline ScPassTable capturingPasses()
{
    ScPassTable t = frontEndPasses();
    t.parseD3D9 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
        if (hr == S_OK)
            capturing()->il = sctest::IlProgram::take(ctx);
        return hr;
    };
    // Stores into the same il field as the D3D9 wrapper, so tests read the IL the same way for
    // either token format.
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
        // Recorded before the result is tested, so a failing compile can still report selection's
        // own code.
        c.iselHr = hr;
        // What the declarations recorded, whatever came after them.
        for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i)
            if (ctx->inputs.slots[i] != nullptr)
                c.inputs[i] = *ctx->inputs.slots[i];
        for (ULONG i = 0; i < SC_OUTPUT_SLOTS; ++i)
            if (ctx->outputs.slots[i] != nullptr)
                c.outputs[i] = *ctx->outputs.slots[i];
        // On failure everything below keeps its default; in particular lists stays empty.
        if (hr == S_OK) {
            c.eu = sctest::EuProgram::take(ctx);
            c.lists = listsText(ctx);
            c.constRegsTaken = ctx->constRegsTaken;
            for (int i = 0; i < 16; ++i)
                c.internalMap[i] = ctx->work->internalConstMap[i];
            c.shaderFlags = ctx->shaderFlags;
            ScWork *w = ctx->work;
            for (int i = 0; i < 16; ++i) {
                c.samplerTypes[i] = ctx->samplerTypes[i];
                c.samplerModes[i] = ctx->samplingWords[i];
            }
            for (int i = 0; i < 8; ++i)
                c.samplerFlags[i] = w->samplerFlags[i];
            c.workFlags = w->workFlags;
            c.pressure = w->pressure;
            c.labelCount = w->labelCount;
            c.declFlags = ctx->declFlags;
            c.gsPrimitiveInfo = ctx->gsPrimitiveInfo;
            c.inputSizeScale = ctx->inputSizeScale;
            c.primitiveIdWord = w->isel.primitiveIdWord;
            // The null test sits in the loop condition, so a context without fetch records leaves
            // all four dimensions zero.
            for (int i = 0; i < 4 && ctx->texFetch != nullptr; ++i)
                c.texDimensions[i] = ctx->texFetch[i].dimension;
            // The buffer is untyped, and used counts records here, not bytes.
            const ScArrayRecord *records = static_cast<const ScArrayRecord *>(w->arrays.data);
            for (ULONG i = 0; records != nullptr && i < w->arrays.used; ++i)
                c.arrays.push_back(records[i]);
            for (ULONG i = 0; ctx->constBanks != nullptr && i < ctx->constBankCount; ++i)
                c.banks.push_back(ctx->constBanks[i]);
        }
        return hr;
    };
    return t;
}

// The tweak runs after the capturing wrappers are installed. One that replaces a parser or iselRun
// therefore drops that part of the capture unless it calls the entry it found.
inline Captured compileCapture(const std::vector<ULONG> &tokens, ScOptions *options,
                               const std::function<void(ScPassTable &)> &tweak = nullptr)
{
    Captured c;
    capturing() = &c;
    ScPassTable table = capturingPasses();
    if (tweak)
        tweak(table);
    c.hr = compileExactCopy(tokens, options, table);
    // c is a local about to go out of scope, so the pointer must not outlive the compile.
    capturing() = nullptr;
    return c;
}

// The mnemonics of the captured EU list, space separated (the end JUMP included).
inline std::string mnemonics(const sctest::EuProgram &p)
{
    // An opcode without a table entry prints as "?" rather than being skipped, so the words still
    // line up one to one with the nodes.
    std::string s;
    for (const EuInstr &n : p.nodes) {
        const EuMnemonic *m = euFindMnemonic(n.opcode);
        if (!s.empty())
            s += ' ';
        s += m != nullptr ? m->name : "?";
    }
    return s;
}

// The tokens of a program from the token builders (SM4 for versions of
// model 4).
inline std::vector<ULONG> assembleLines(const std::string &version, const std::vector<std::string> &lines)
{
    // The fourth character is the major version: '4' in "vs_4_0" picks the SM4 builder, '2' in
    // "ps_2_0" the D3D9 one. The length test keeps the index in range.
    if (version.size() > 3 && version[3] == '4') {
        Sm4Asm a(version);
        for (const std::string &l : lines)
            a(l);
        return a.end();
    }
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return a.end();
}

// A ps_2_0 YUV-to-RGB conversion: three planes sampled through t0.
inline const std::vector<std::string> &yuvProgram()
{
    // c3 first removes the offsets, then each dp3 weighs the three planes with one row of c0 to
    // c2. Samples of 0.0625, 0.5 and 0.5 become 0, 0, 0 and give r4 = (0, 0, 0, 1), the 1 coming
    // from c3.w.
    static const std::vector<std::string> lines = {"def c0, 1.164, 0, 1.596, 0",
                                                   "def c1, 1.164, -0.391, -0.813, 0",
                                                   "def c2, 1.164, 2.018, 0, 0",
                                                   "def c3, -0.0625, -0.5, -0.5, 1.0",
                                                   "dcl 0x0, t0",
                                                   "dcl 0x10000000, s0",
                                                   "dcl 0x10000000, s1",
                                                   "dcl 0x10000000, s2",
                                                   "texld r0, t0, s0",
                                                   "texld r1, t0, s1",
                                                   "texld r2, t0, s2",
                                                   "mov r3.x, r0.x",
                                                   "mov r3.y, r1.x",
                                                   "mov r3.z, r2.x",
                                                   "add r3.xyz, r3, c3",
                                                   "dp3 r4.x, r3, c0",
                                                   "dp3 r4.y, r3, c1",
                                                   "dp3 r4.z, r3, c2",
                                                   "mov r4.w, c3.w",
                                                   "mov oC0, r4"};
    return lines;
}

// A program from the token builders, compiled and captured.
inline Captured compileD3D9(const std::string &version, const std::vector<std::string> &lines,
                            ScOptions *options)
{
    // The caller picks the builder by choosing this function or compileSm4; unlike assembleLines,
    // neither looks at the version to decide.
    D3D9Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return compileCapture(a.end(), options);
}
inline Captured compileSm4(const std::string &version, const std::vector<std::string> &lines,
                           ScOptions *options)
{
    Sm4Asm a(version);
    for (const std::string &l : lines)
        a(l);
    return compileCapture(a.end(), options);
}
