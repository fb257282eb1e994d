// What the jitRun benchmark and the demonstration share: a vs_1_1 transform
// and light shader over an interleaved buffer (FLOAT3 position, FLOAT3
// normal, FLOAT2 texture coordinate), set up for jitRun, and the IL
// reference evaluator run on the same vertices.
#pragma once
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "compiler/core/compile.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/testing/il_reference.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace jittest
{

// Carries the destination to the parse hook in ParseReferenceIl, a plain function pointer that
// cannot capture anything. It is set only while that compile runs, so one parse uses it at a time.
inline sctest::IlProgram *&ParsedIlSlot()
{
    static sctest::IlProgram *slot = nullptr;
    return slot;
}

// A Direct3D 9 client's compile with every option and the vertex shader constant counts.
inline ScOptions D3d9CompileOptions()
{
    ScOptions o{};
    o.interfaceLevel = 9;
    o.clientCode = SC_CLIENT_D3D9;
    // The three callbacks belong together with releaseClientResults, which gets the same options
    // to free what the compile allocated.
    o.allocate = clientAlloc;
    o.free = clientFree;
    o.grow = clientGrow;
    o.optL = o.optH = 0xFFFFFFFFu;
    o.vsFloatConstCount = 256;
    o.vsBoolConstCount = o.vsIntConstCount = 16;
    return o;
}

// The IL the compiler's parser makes of the tokens (the rest of the compile runs too).
inline bool ParseReferenceIl(const std::vector<ULONG> &tokens, sctest::IlProgram *out)
{
    // Works on a copy of the pass table, so other compiles keep the default parser. The hook calls
    // the original through g_scDefaultPasses; going through the copy would call the hook itself.
    ScPassTable t = g_scDefaultPasses;
    t.parseD3D9 = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
        // Takes the IL straight after parsing, before the later passes run on it.
        if (hr == S_OK)
            *ParsedIlSlot() = sctest::IlProgram::take(ctx);
        return hr;
    };
    ParsedIlSlot() = out;
    ScOptions o = D3d9CompileOptions();
    ScShaderOutput result{};
    ScCompileArgs args{};
    args.options = &o;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &result;
    ScContext ctx{};
    const HRESULT hr = scCompileWith(&args, &ctx, &t);
    if (hr == S_OK)
        releaseClientResults(&ctx, &result, &o);
    ParsedIlSlot() = nullptr;
    // Success means that IL was captured, not that the compile finished: an error in a later pass
    // still gives true. The caller therefore passes an empty program.
    return !out->instrs.empty();
}

// Used in a fixed order: construct, Prepare once, then Run as often as wanted, with Output and
// Reference read afterwards. The program keeps raw pointers into in_ and out_, so neither vector
// may be resized after Prepare.
class TransformAndLightRun
{
  public:
    // The input is 3 + 3 + 2 floats, 32 bytes. The output is 16 bytes of position, 4 of colour and
    // 8 of texture coordinate, 28 bytes. The shader reads c0 to c10, eleven constants.
    static constexpr uint32_t kInStride = 32, kOutStride = 28, kConsts = 11;

    // Vertices are processed in groups of four, so the output has room for three more than asked:
    // 5 vertices get 8 places, two whole groups.
    explicit TransformAndLightRun(uint32_t count)
        : count_(count), in_(8 * count), out_(kOutStride * (count + 3))
    {
        D3D9Asm a("vs_1_1");
        for (const std::string &l : Lines())
            a(l);
        tokens_ = a.end();
        // The fixed seed makes the buffer and the constants the same for each object of a given
        // count.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (float &f : in_)
            f = value(rng);
        for (auto &row : consts_)
            for (float &f : row)
                f = value(rng);
        // Overwrites the random value, so it has to follow the fill. The shader copies c9.x into
        // r1.w, where lit expects the power.
        consts_[9][0] = 8; // the specular power
        // Moves the range from -1..1 to 0.25..1.25, so the light never subtracts or vanishes.
        for (float &f : consts_[10])
            f = std::fabs(f) + 0.25f; // the light's colour
    }
    ~TransformAndLightRun() { jitDestroyProgram(&program_); }

    // c0 to c3 transform the position and c4 to c6 the normal, which is then normalised. Its dot
    // products with c7 and c8 feed lit, and the colour is the diffuse factor times c10 plus the
    // specular factor. The declared usages 0, 3 and 5 are position, normal and texture coordinate.
    static const std::vector<std::string> &Lines()
    {
        static const std::vector<std::string> lines = {"dcl 0x0, v0",
                                                       "dcl 0x3, v1",
                                                       "dcl 0x5, v2",
                                                       "m4x4 oPos, v0, c0",
                                                       "m3x3 r0.xyz, v1, c4",
                                                       "dp3 r0.w, r0, r0",
                                                       "rsq r0.w, r0.w",
                                                       "mul r0.xyz, r0, r0.w",
                                                       "dp3 r1.x, r0, c7",
                                                       "dp3 r1.y, r0, c8",
                                                       "mov r1.zw, c9.x",
                                                       "lit r2, r1",
                                                       "mad oD0, r2.y, c10, r2.z",
                                                       "mov oT0, v2"};
        return lines;
    }

    // Generates the program and hands it the buffer, layouts and constants.
    bool Prepare(JitContext *context)
    {
        // The fetch writes only the components an element has: the rest
        // (w here) keep the reset context's (0, 0, 0, 1).
        jitResetContext(context);
        if (jitGenerate(context, &program_, tokens_.data(), uint32_t(tokens_.size() * 4), kJitRunFull,
                        nullptr) != kJitOk)
            return false;
        // The offsets 0, 12 and 24 follow the element sizes, and 24 + 8 closes the 32-byte stride.
        // Row 3 only ends the list. The format table is indexed by declaration type, 2 for FLOAT3
        // and 1 for FLOAT2.
        VertexElementRow rows[16] = {};
        rows[0] = {0, 0, 12, jitDeclTypeFormats[2], 0, 0, 0};
        rows[1] = {0, 12, 12, jitDeclTypeFormats[2], 1, 0, 0};
        rows[2] = {0, 24, 8, jitDeclTypeFormats[1], 2, 0, 0};
        rows[3].end = 1;
        JitRunParams params{};
        // Position at 0, colour 0 at 16, texture coordinate 0 at 20.
        uint8_t layout[56] = {};
        // These are 16-bit fields at fixed byte offsets; the position's offset is 0 and needs no
        // write.
        const uint16_t colour = 16, tex = 20, stride = kOutStride;
        std::memcpy(layout + 14, &colour, 2);
        std::memcpy(layout + 24, &tex, 2);
        std::memcpy(layout + 48, &stride, 2);
        const JitStream stream = {in_.data(), kInStride};
        // The chain stops at the first failure, so false can leave a program that is only partly
        // set up; the destructor still releases it.
        return jitSetVertexLayout(program_, rows, 1) == kJitOk &&
               jitSetRunParams(program_, 0, &params) == kJitOk &&
               jitSetOutputLayout(program_, layout) == kJitOk &&
               jitSetStream(program_, 0, &stream) == kJitOk &&
               jitSetConstF(program_, 0, kConsts, &consts_[0][0]) == kJitOk &&
               jitApplyLocalConsts(program_) == kJitOk && ParseReferenceIl(tokens_, &il_);
    }
    // Sets the count and the output pointer anew, so repeated runs write the same places.
    bool Run()
    {
        return jitSetVertexCount(program_, count_) == kJitOk &&
               jitSetOutputPointer(program_, out_.data()) == kJitOk &&
               jitRun(program_, kJitRunFull) == kJitOk;
    }
    // The reference's oPos and oD0 of vertex i.
    bool Reference(uint32_t i, double position[4], double colour[4]) const
    {
        sctest::IlReference ref(il_);
        const float *v = &in_[8 * i];
        // Fills the missing components as the reset context does, with z = 0 and w = 1. Otherwise
        // m4x4 would use another w here than in the generated code.
        const float inputs[3][4] = {{v[0], v[1], v[2], 1}, {v[3], v[4], v[5], 1}, {v[6], v[7], 0, 1}};
        for (uint32_t n = 0; n < 3; n++)
            ref.setRegister(IL_REG_INPUT, n, inputs[n]);
        for (uint32_t n = 0; n < kConsts; n++)
            ref.setRegister(IL_REG_CONST, n, consts_[n]);
        // 4 and 5 are Direct3D's register types for the rasteriser and colour outputs, index 0 of
        // each. The result is false if the run or either read fails.
        return ref.run() && ref.get(4, 0, position) && ref.get(5, 0, colour);
    }
    const uint8_t *Output(uint32_t i) const { return out_.data() + kOutStride * i; }
    uint32_t Count() const { return count_; }

  private:
    uint32_t count_;
    std::vector<ULONG> tokens_;
    std::vector<float> in_;
    std::vector<uint8_t> out_;
    float consts_[kConsts][4] = {};
    sctest::IlProgram il_;
    JitProgram *program_ = nullptr;
};

} // namespace jittest
