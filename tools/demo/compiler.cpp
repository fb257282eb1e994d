// The demonstration's shader-compiler section.
#include "compiler.h"

#include "compiler/core/compile.h"
#include "compiler/core/memory.h"
#include "compiler/entry/compiler.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/sched/sched.h"
#include "compiler/testing/eu_interpreter.h"
#include "compiler/testing/texture_unit.h"
#include "compiler/variant/variant.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// Compiles small shaders, prints what the passes did to them, and runs two of the results on an
// interpreted 2 x 2 quad. To look inside a compile, the code copies the default pass table and
// swaps entries for lambdas that measure and then call the real step. Those lambdas capture
// nothing, so their findings travel through the file's globals, and only one measured compile may
// run at a time. The variant sections instead keep a compiled context and its output alive, build
// a second program from them, and release the variant before the base.
struct Counts {
    ULONG il = 0, eu = 0;
    ULONG nopsBefore = 0, nopsAfter = 0; // padding-chain NOP slots before and after the late clean-up
    bool alt = false;                    // the alternative scheduler ran
    ULONG altNops = 0;                   // NOP slots in its schedules
    LONG livePeak = 0;                   // most values it held live in a block
    // Filled only when keep is set before the compile. It holds the instructions as selection left
    // them, before scheduling and the clean-up after allocation.
    sctest::EuProgram program;
    bool keep = false;
};
// Set only while compile() runs and null otherwise. The hooks use it without a test, so a table
// carrying them must not be used outside compile().
Counts *g_counts = nullptr;

} // namespace

// The demonstration's options: the Direct3D 9 client's callbacks, every
// option word set, room for the pixel shaders' constants.
ScOptions demoOptions(ULONG chip)
{
    ScOptions o{};
    o.interfaceLevel = 9;
    o.clientCode = SC_CLIENT_D3D9;
    // The three callbacks belong together: memory obtained through one is returned through
    // another, so the same options must be passed again when results are released.
    o.allocate = clientAlloc;
    o.free = clientFree;
    o.grow = clientGrow;
    // Setting every bit doesn't guarantee every pass runs, since the compiler still masks some by
    // chip; DemonstrateReassociation depends on this.
    o.optL = o.optH = 0xFFFFFFFFu;
    o.chipCode = chip;
    // 224 float, 16 integer and 16 boolean registers are the ps_3_0 limits, so the ps_2_0 shaders
    // here fit with room to spare.
    o.psFloatConstCount = 224;
    o.psIntConstCount = o.psBoolConstCount = 16;
    return o;
}

ScCompileArgs demoArgs(ScOptions *options, const std::vector<ULONG> &tokens, ScShaderOutput *out)
{
    // Holds only pointers to the options, tokens and output, so all three must outlive the compile
    // that uses the result.
    ScCompileArgs args{};
    args.options = options;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = out;
    return args;
}

namespace
{

// Compiles with the built-in steps, counting the IL and the EU instructions
// selection makes (and keeping the selected lists when asked).
HRESULT compile(const std::vector<ULONG> &tokens, ULONG chip, Counts *counts, ULONG *codeBytes)
{
    // A local copy, so the hooks affect this compile alone and g_scDefaultPasses still leads to
    // the real steps.
    ScPassTable t = g_scDefaultPasses;
    t.iselRun = [](ScContext *ctx) {
        // Counted before the real step runs, so this is the list selection receives, and the
        // number stands even if selection fails.
        for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            ++g_counts->il;
        const HRESULT hr = g_scDefaultPasses.iselRun(ctx);
        if (hr == S_OK) {
            // Each function has its own instruction list, so the total needs a walk over all of
            // them.
            for (ULONG f = 0; f < ctx->functionCount; ++f)
                for (EuInstr *n = ctx->work->functions[f].firstEu; n != nullptr; n = n->next)
                    ++g_counts->eu;
            // Taken here because later steps go on working on these same lists.
            if (g_counts->keep)
                g_counts->program = sctest::EuProgram::take(ctx);
        }
        return hr;
    };
    // The alternative scheduler's padding and live-value peak.
    t.scheduleFunctionAlt = [](ScContext *ctx, ULONG function) {
        // Calls the scheduler's variant that fills in statistics, as the plain table entry has no
        // way to return them. It is called per function: NOP slots add up while the peak keeps the
        // largest, so two functions with 2 and 3 slots and peaks 5 and 9 report 5 slots and a peak
        // of 9.
        ScAltStats stats{};
        const HRESULT hr = scScheduleFunctionAltWith(ctx, function, &stats);
        g_counts->alt = true;
        g_counts->livePeak = stats.livePeak > g_counts->livePeak ? stats.livePeak : g_counts->livePeak;
        // A NOP stores its repeat count less one in src[0].reg, so one instruction with reg 2
        // fills three slots.
        for (const EuInstr *in = ctx->work->functions[function].firstEu; in != nullptr; in = in->next)
            g_counts->altNops += in->opcode == EU_NOP ? in->src[0].reg + 1 : 0;
        return hr;
    };
    // The padding-chain NOP slots the schedule left after texture-unit work,
    // and what the clean-up after allocation keeps of them.
    t.finishAllocatedCode = [](ScContext *ctx) {
        auto nopSlots = [ctx] {
            ULONG n = 0;
            // The conditional covers the whole && test: a NOP flagged as chain padding with reg 3
            // adds 4, and any other instruction adds 0. One lambda serves both counts, so before
            // and after are measured alike.
            for (ULONG f = 0; f < ctx->functionCount; ++f)
                for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
                    n += in->opcode == EU_NOP && (in->flags & EU_F_PAD_CHAIN) ? in->src[0].reg + 1 : 0;
            return n;
        };
        g_counts->nopsBefore = nopSlots();
        const LONG r = g_scDefaultPasses.finishAllocatedCode(ctx);
        g_counts->nopsAfter = nopSlots();
        return r;
    };
    // The hooks add to il, eu and altNops and never clear them, so the caller must pass a fresh
    // Counts for each compile.
    g_counts = counts;
    ScOptions o = demoOptions(chip);
    ScShaderOutput out{};
    ScCompileArgs args = demoArgs(&o, tokens, &out);
    ScContext ctx{};
    const HRESULT hr = scCompileWith(&args, &ctx, &t);
    *codeBytes = hr == S_OK ? out.codeSize : 0;
    // The code size has been copied out by now. A failed compile reports 0 bytes and has nothing
    // released, the same rule the other sections follow.
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &o);
    g_counts = nullptr;
    return hr;
}

// The longest chain of dependent instructions in the first function's list.
ULONG longestChain(const ScContext *ctx)
{
    // One entry per instruction already passed: the register it wrote and the length of the chain
    // ending there. Entries are matched by register kind and number only, so writes to different
    // components of one register count as the same register.
    struct Written {
        LONG kind;
        ULONG reg, depth;
    };
    std::vector<Written> written;
    ULONG best = 0;
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
        // Stays 0 when no source was written earlier, which gives the instruction depth 1. A mul
        // into r0 followed by two mads that each read and write r0 gets depths 1, 2 and 3, so the
        // function returns 3; an empty list returns 0.
        ULONG d = 0;
        for (const EuSource &s : in->src)
            for (const Written &w : written)
                if (w.kind == s.kind && w.reg == s.reg && w.depth > d)
                    d = w.depth;
        written.push_back({in->dst.kind, in->dst.reg, d + 1});
        best = d + 1 > best ? d + 1 : best;
    }
    return best;
}

// Instruction counts and longest chains on either side of the pass. It is kept in a global because
// the hook that fills it can't capture.
struct ReassociationSeen {
    ULONG before = 0, after = 0, chainBefore = 0, chainAfter = 0;
};
ReassociationSeen g_reassociation;

// Operand-tree reassociation is masked off for every chip: a step before its
// row sets the bit again, and the pass reports the list before and after.
void DemonstrateReassociation()
{
    // Each of the six adds reads the r0 written by the one before, so the source is one serial
    // chain. Its seven terms could be summed as a tree three levels deep (7 to 4 to 2 to 1), which
    // is the room reassociation has to work with.
    const std::vector<ULONG> sums =
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x0, v1")("add r0, v0, c0")("add r0, r0, v1")("add r0, r0, c1")(
            "add r0, r0, v0.yzwx")("add r0, r0, v1.yzwx")("add r0, r0, v0.zwxy")("mov oPos, r0")
            .end();
    // The masked run comes first as the baseline, and the second line of output ("the same
    // with...") refers back to it.
    for (bool on : {false, true}) {
        ScPassTable t = g_scDefaultPasses;
        if (on)
            t.releaseDefUse = [](ScContext *ctx, ULONG regClass) {
                // Must happen during the compile: demoOptions already sets this bit, and the
                // compiler clears it later. Setting it again for another register class changes
                // nothing, and the options are rebuilt on each pass of the loop, so the change
                // doesn't carry over.
                ctx->options->optL |= SC_OPT_L_LEGALIZE_INPUTS;
                g_scDefaultPasses.releaseDefUse(ctx, regClass);
            };
        t.legalizeInputOperands = [](ScContext *ctx) {
            auto count = [ctx] {
                ULONG n = 0;
                for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
                    ++n;
                return n;
            };
            g_reassociation.before = count();
            // Both measurements sit in one hook around the real step, so no other pass can add to
            // the difference.
            g_reassociation.chainBefore = longestChain(ctx);
            const HRESULT hr = g_scDefaultPasses.legalizeInputOperands(ctx);
            g_reassociation.after = count();
            g_reassociation.chainAfter = longestChain(ctx);
            return hr;
        };
        // Clears the previous run's numbers, so a pass that never ran shows as 0 -> 0 and not as
        // stale values.
        g_reassociation = ReassociationSeen{};
        ScOptions o = demoOptions(16);
        ScShaderOutput out{};
        ScCompileArgs args = demoArgs(&o, sums, &out);
        ScContext ctx{};
        const HRESULT hr = scCompileWith(&args, &ctx, &t);
        if (hr == S_OK)
            releaseClientResults(&ctx, &out, &o);
        if (!on) {
            std::printf("    vs_2_0 sum of six and two constants, chip 16, reassociation masked off: 0x%08x, "
                        "%u code bytes\n",
                        static_cast<unsigned>(hr), static_cast<unsigned>(hr == S_OK ? out.codeSize : 0));
            continue;
        }
        std::printf("    the same with reassociation forced on: 0x%08x, %u code bytes; %u -> %u EU instructions, "
                    "longest dependent chain %u -> %u\n",
                    static_cast<unsigned>(hr), static_cast<unsigned>(hr == S_OK ? out.codeSize : 0),
                    static_cast<unsigned>(g_reassociation.before), static_cast<unsigned>(g_reassociation.after),
                    static_cast<unsigned>(g_reassociation.chainBefore),
                    static_cast<unsigned>(g_reassociation.chainAfter));
    }
}

// One compile of a token stream into a context and its output.
HRESULT compileTokens(const std::vector<ULONG> &tokens, ScOptions *o, ScContext *ctx, ScShaderOutput *out)
{
    // The context and output stay with the caller because variants are built from them later.
    // After S_OK the caller must return them through releaseClientResults with the same options.
    ScCompileArgs args = demoArgs(o, tokens, out);
    return scCompile(&args, ctx);
}

// The state a vertex variant's key and build read, on the device's words.
ScVariantState vertexVariantState(const ScVariantDevice *device, ScContext *vs, const ULONG *key,
                                  ScShaderOutput *variant, const ScShaderOutput *base)
{
    // Stores pointers and copies no data, so everything passed in must outlive the state. Inputs
    // that only some callers need, such as clip planes or pixel constants, start out null and are
    // set afterwards.
    ScVariantState state{};
    state.device = device;
    state.vertexContext = vs;
    state.vertexKey = key;
    state.variantOutput = variant;
    state.baseOutput = base;
    return state;
}

// The key and the build of a vertex variant, printed under a title: S_FALSE
// when variant 0 serves.
HRESULT buildVertexVariant(ScVariantState *state, ScContext *ctx, const ScShaderOutput &base,
                           const char *title)
{
    // Any answer but 1 means no separate program is needed. Nothing is built or printed then, and
    // S_FALSE makes the callers' S_OK tests skip the constant refresh.
    if (scBuildVariantKey(state, ctx) != 1)
        return S_FALSE;
    const HRESULT hr = scBuildShaderVariant(state, ctx);
    const ScShaderOutput &variant = *state->variantOutput;
    // Sizes are in bytes and a word here is 8 of them: a base of 160 bytes and a variant of 208
    // print as 20 words + 6 added.
    std::printf("    %s: mask 0x%04x, bound %u, %u words + %u added -> 0x%08x, %u driver constants\n", title,
                static_cast<unsigned>(ctx->patchMask), static_cast<unsigned>(ctx->instructionBound),
                static_cast<unsigned>(base.codeSize / 8),
                static_cast<unsigned>((variant.codeSize - base.codeSize) / 8), static_cast<unsigned>(hr),
                static_cast<unsigned>(variant.driverConstCount));
    return hr;
}

// A vertex variant with two user clip planes and a point size: the mask,
// bound and words the key and the patcher give, then the constant refresh
// after one plane moves (1: upload again) and for the same planes (0).
void DemonstrateVariant()
{
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mul r0, v0, c0")("add oPos, r0, c1").end();
    ScOptions o = demoOptions(16);
    ScShaderOutput base{};
    ScContext ctx{};
    if (compileTokens(tokens, &o, &ctx, &base) != S_OK)
        return;
    ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
    ULONG vertexKey[SC_VERTEX_KEY_WORDS] = {0x100 | 0x40 | 0x3};
    // Rows that aren't listed are zero. The state reaches this array through planesPtr, so a later
    // edit here is seen by the next refresh without touching the state.
    float planes[SC_CLIP_PLANES][SC_CLIP_PLANE_WORDS] = {{0, 1, 0, 0, 1}, {0, 0, -1, 0, 1}};
    const float(*planesPtr)[SC_CLIP_PLANE_WORDS] = planes;
    float pointSize = 4.0f;
    ScShaderOutput variant{};
    ScVariantState state = vertexVariantState(&device, &ctx, vertexKey, &variant, &base);
    state.clipPlanes = &planesPtr;
    state.pointSize = &pointSize;
    if (buildVertexVariant(&state, &ctx, base, "vertex variant, two clip planes and a point size") == S_OK) {
        // Changes one value in place, from 1 to 0.5. Two refreshes in a row then show both
        // answers, as the second finds the planes just as the first left them.
        planes[1][4] = 0.5f;
        const ULONG moved = scFillInternalConstants(&state, &variant);
        const ULONG again = scFillInternalConstants(&state, &variant);
        std::printf("    refresh after moving plane 1: %u, again: %u\n", static_cast<unsigned>(moved),
                    static_cast<unsigned>(again));
    }
    // Back on variant 0, then give everything back.
    ctx.output = &base;
    ctx.outputs = *scOutputOutputBlock(&base, SC_KIND_VERTEX);
    // Also reached when no variant was needed, in which case the structure is still all zeros.
    scReleaseShaderVariant(&variant, &o);
    releaseClientResults(&ctx, &base, &o);
}

// A geometry variant that passes a vertex shader's triangle on unchanged and
// adds two clip distances per vertex: the mask, the words of the program
// and the outputs it emits.
void DemonstrateGeometryVariant()
{
    const std::vector<ULONG> vsTokens =
        D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")("mov oT0, v1").end();
    const std::vector<ULONG> gsTokens =
        Sm4Asm("gs_4_0")("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")("dcl_maxout 3")(
            "dcl_input v[3][0].xyzw")("dcl_output_siv o0.xyzw, position")("mov o0, v[0][0]")("emit")("ret")
            .end();
    ScOptions o = demoOptions(16);
    ScShaderOutput vsOut{}, gsOut{};
    ScContext vs{}, gs{};
    const HRESULT vsHr = compileTokens(vsTokens, &o, &vs, &vsOut);
    // Skips the geometry compile if the vertex one failed and carries its error over, so gsHr ==
    // S_OK means that both contexts are usable.
    const HRESULT gsHr = vsHr == S_OK ? compileTokens(gsTokens, &o, &gs, &gsOut) : vsHr;
    if (gsHr != S_OK)
        std::printf("    geometry pass-through: the compiles answered 0x%08x 0x%08x\n",
                    static_cast<unsigned>(vsHr), static_cast<unsigned>(gsHr));
    if (gsHr == S_OK) {
        // Set after the compile and before the key is built, so it influences the variant but not
        // the base program.
        gs.stageOptions |= SC_STAGE_PASS_THROUGH;
        ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
        ULONG geometryKey[SC_GEOMETRY_KEY_WORDS] = {0x100};
        ScShaderOutput variant{};
        ScVariantState state{};
        state.device = &device;
        state.vertexContext = &vs;
        state.geometryContext = &gs;
        state.geometryKey = geometryKey;
        state.variantOutput = &variant;
        state.baseOutput = &gsOut;
        // No message is printed when the key asks for no variant; the clean-up below runs either
        // way.
        if (scBuildVariantKey(&state, &gs) == 1) {
            const HRESULT hr = scBuildShaderVariant(&state, &gs);
            ULONG outputs = 0;
            // Counts the set bits of the output mask, so binary 1011 gives 3. It must be done
            // before gs.outputs is put back to the base block below.
            for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
                outputs += (gs.outputs.mask >> s) & 1;
            std::printf("    geometry pass-through with two clip distances: mask 0x%02x, bound %u, %u words, "
                        "%u outputs per vertex -> 0x%08x\n",
                        static_cast<unsigned>(gs.patchMask), static_cast<unsigned>(gs.instructionBound),
                        static_cast<unsigned>(variant.codeSize / 8), static_cast<unsigned>(outputs),
                        static_cast<unsigned>(hr));
        }
        gs.output = &gsOut;
        gs.outputs = *scOutputOutputBlock(&gsOut, SC_KIND_GEOMETRY);
        scReleaseShaderVariant(&variant, &o);
        releaseClientResults(&gs, &gsOut, &o);
    }
    // Tested on its own, since the vertex compile can succeed when the geometry one fails. It
    // comes after the geometry clean-up because the variant was built from this context too.
    if (vsHr == S_OK)
        releaseClientResults(&vs, &vsOut, &o);
}

// A pixel fetch coordinate that the pixel compile captures (a multiply-add of
// an interpolated coordinate with constants), computed per vertex by the
// vertex variant: the entries captured, the mask, the words added and the
// refresh of the pixel constant it reads.
void DemonstratePrecompute()
{
    const std::vector<ULONG> vsTokens =
        D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")("mov oT0, v1").end();
    // The coordinate is t0 * c2 + c3. c2 is fixed by the def, while c3 comes from the application,
    // so c3 is the value whose change calls for a refresh. For t0.x = 0.5 and c3.x = 0.25 the
    // result is 0.5 * 0.5 + 0.25 = 0.5; with c3.x at 0.75 it is 1.0.
    const std::vector<ULONG> psTokens =
        D3D9Asm("ps_2_0")("def c2, 0.5, 2.0, -1.0, 3.0")("dcl 0x0, t0")("dcl 0x10000000, s0")(
            "mad r2, t0, c2, c3")("texld r0, r2, s0")("mov oC0, r0")
            .end();
    ScOptions o = demoOptions(16);
    // The pixel compile needs an input limit that the vertex compile doesn't, so it has its own
    // options, and its results are later released with them.
    ScOptions po = demoOptions(16);
    po.psInputLimit = 16;
    ScShaderOutput vsOut{}, psOut{};
    ScContext vs{}, ps{};
    const HRESULT vsHr = compileTokens(vsTokens, &o, &vs, &vsOut);
    const HRESULT psHr = vsHr == S_OK ? compileTokens(psTokens, &po, &ps, &psOut) : vsHr;
    if (psHr == S_OK) {
        ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
        ULONG vertexKey[SC_VERTEX_KEY_WORDS] = {};
        // Sixteen registers of four floats each, so c3.x is element 4 * 3 = 12.
        float pixelConstants[4 * 16] = {};
        pixelConstants[4 * 3] = 0.25f;
        ScShaderOutput variant{};
        ScVariantState state = vertexVariantState(&device, &vs, vertexKey, &variant, &vsOut);
        // Links the pixel context with its captured coordinates to the vertex variant. The pixel
        // results must therefore stay alive until the variant is finished with.
        state.otherContext = &ps;
        state.pixelConstants = pixelConstants;
        std::printf("    the pixel compile captured %u fetch coordinate(s)\n",
                    static_cast<unsigned>(ps.indexCountA));
        if (buildVertexVariant(&state, &vs, vsOut, "vertex precompute of the coordinate") == S_OK) {
            // The first two answers are stored before the printf and only the third call sits in
            // its arguments, so the order of the refreshes doesn't depend on how arguments are
            // evaluated.
            const ULONG first = scFillInternalConstants(&state, &variant);
            pixelConstants[4 * 3] = 0.75f;
            const ULONG moved = scFillInternalConstants(&state, &variant);
            std::printf("    refresh: first %u, after c3 moves %u, again %u\n", static_cast<unsigned>(first),
                        static_cast<unsigned>(moved),
                        static_cast<unsigned>(scFillInternalConstants(&state, &variant)));
        }
        // Runs whether or not a variant was built, and returns the context to its base output
        // before the variant is released.
        vs.output = &vsOut;
        vs.outputs = *scOutputOutputBlock(&vsOut, SC_KIND_VERTEX);
        scReleaseShaderVariant(&variant, &o);
    } else {
        std::printf("    vertex precompute: the compiles answered 0x%08x 0x%08x\n",
                    static_cast<unsigned>(vsHr), static_cast<unsigned>(psHr));
    }
    if (psHr == S_OK)
        releaseClientResults(&ps, &psOut, &po);
    if (vsHr == S_OK)
        releaseClientResults(&vs, &vsOut, &o);
}

// The default pixel shader as the device creates it.
const std::vector<ULONG> kDefaultPs = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                       0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

} // namespace

void DemonstrateCompiler()
{
    std::printf("\nshader compiler:\n");
    struct Shader {
        const char *name;
        std::vector<ULONG> tokens;
    };
    // A ps_2_0 that kills where t0 has a negative component and samples s0
    // at t0, and an SM4 pixel shader sampling t0 at v1.
    const std::vector<ULONG> texkill = D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("texkill t0")(
                                           "texld r0, t0, s0")("mov oC0, r0")
                                           .end();
    const std::vector<ULONG> sm4 = Sm4Asm("ps_4_0")("dcl_resource_texture2d (float,float,float,float) t0")(
                                       "dcl_sampler s0, mode_default")("dcl_input_ps linear v1.xy")(
                                       "dcl_output o0.xyzw")("sample o0, v1.xyxx, t0.xyzw, s0")("ret")
                                       .end();
    // A vs_2_0 whose products wait on each other.
    const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mul r0, v0, c0")("mad r0, r0, c1, c2")(
                                      "mad r0, r0, c3, c4")("mov oPos, r0")
                                      .end();
    const Shader shaders[] = {{"default pixel shader (ps_2_0)", kDefaultPs},
                              {"ps_2_0 with texkill and texld", texkill},
                              {"SM4 ps_4_0 sample", sm4},
                              {"vs_2_0 product chain", vs}};
    for (const Shader &s : shaders)
        for (ULONG chip : {13u, 14u, 16u}) {
            // Fresh for every shader and chip, since the hooks only add to it.
            Counts c;
            ULONG bytes = 0;
            const HRESULT hr = compile(s.tokens, chip, &c, &bytes);
            std::printf("    %-32s chip %2u -> 0x%08x: %2u IL, %3u EU instructions selected, %4u code bytes, "
                        "padding NOPs %u -> %u slots\n",
                        s.name, static_cast<unsigned>(chip), static_cast<unsigned>(hr),
                        static_cast<unsigned>(c.il), static_cast<unsigned>(c.eu), static_cast<unsigned>(bytes),
                        static_cast<unsigned>(c.nopsBefore), static_cast<unsigned>(c.nopsAfter));
            // The high half of a Direct3D 9 version token is 0xFFFE for vertex shaders and 0xFFFF
            // for pixel shaders. The default pixel shader's 0xFFFF0200 therefore gives 0xFFFF and
            // prints no second line, even if the alternative scheduler ran.
            if (c.alt && s.tokens[0] >> 16 == 0xFFFE)
                std::printf("    %-32s chip %2u alternative schedule: %u padding NOP slots, live-value peak %d\n",
                            s.name, static_cast<unsigned>(chip), static_cast<unsigned>(c.altNops),
                            static_cast<int>(c.livePeak));
        }
    // The ps_2_0 with texkill and texld on a 2 x 2 quad: a 2D texture of
    // 8 x 8 procedural texels, point-sampled; the lanes whose coordinate has
    // a negative component are killed.
    {
        Counts k;
        k.keep = true;
        ULONG kbytes = 0;
        if (compile(texkill, 16, &k, &kbytes) == S_OK) {
            sctest::TextureUnit unit;
            qxsim::TexDesc desc;
            desc.width = desc.height = 8;
            desc.seed = 1;
            unit.bind(0, desc);
            sctest::EuInterpreter eu(k.program);
            eu.setTextures(&unit);
            // Lane 1 has x = -0.2 and lane 3 has y = -0.1, so those two should be killed. Lanes 0
            // and 2 survive and, on the 8 x 8 texture, fall in texels (2, 2) and (6, 5), from 0.3
            // * 8 = 2.4 and from 6.4 and 5.6.
            const float coords[4][4] = {
                {0.3f, 0.3f, 0.5f, 1}, {-0.2f, 0.6f, 0.5f, 1}, {0.8f, 0.7f, 0.5f, 1}, {0.5f, -0.1f, 0.5f, 1}};
            const float one[4] = {1, 1, 1, 1};
            for (ULONG lane = 0; lane < 4; ++lane) {
                eu.setInput(5, 0, lane, coords[lane]);
                // Slot 48 carries 1 / w, as in the last quad below. A value of 1 leaves the
                // coordinates as they were given.
                eu.setInputSlot(48, lane, one);
            }
            if (!eu.run()) {
                std::printf("    texkill quad: %s\n", eu.error().c_str());
            } else {
                for (ULONG lane = 0; lane < 4; ++lane) {
                    float got[4] = {};
                    eu.outputSlot(0, lane, got);
                    // The output is read for every lane, but a killed lane prints no colour, as
                    // its value has no meaning.
                    if (eu.killed(lane))
                        std::printf("    texkill quad pixel %u (t0 %.1f %.1f): killed\n",
                                    static_cast<unsigned>(lane), static_cast<double>(coords[lane][0]),
                                    static_cast<double>(coords[lane][1]));
                    else
                        std::printf("    texkill quad pixel %u (t0 %.1f %.1f): colour %.3f %.3f %.3f %.3f\n",
                                    static_cast<unsigned>(lane), static_cast<double>(coords[lane][0]),
                                    static_cast<double>(coords[lane][1]), static_cast<double>(got[0]),
                                    static_cast<double>(got[1]), static_cast<double>(got[2]),
                                    static_cast<double>(got[3]));
                }
            }
        }
    }
    DemonstrateVariant();
    DemonstrateGeometryVariant();
    DemonstrateReassociation();
    DemonstratePrecompute();
    // The default pixel shader on a 2 x 2 quad at w 1, 2, 4 and 0.5: the
    // rasteriser hands colour / w and 1 / w; the shader divides.
    Counts c;
    c.keep = true;
    ULONG bytes = 0;
    // Returns without a message because the table above has already printed the result for this
    // same shader and chip.
    if (compile(kDefaultPs, 16, &c, &bytes) != S_OK)
        return;
    sctest::EuInterpreter eu(c.program);
    const float w[4] = {1, 2, 4, 0.5f};
    const float colour[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
    for (ULONG lane = 0; lane < 4; ++lane) {
        // For lane 2, w is 4 and the colour is blue: the inputs are (0, 0, 0.25, 0.25) with a
        // divisor of 0.25, and dividing gives (0, 0, 1, 1) back. No w may be zero.
        float in[4], divisor[4] = {1 / w[lane], 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            in[i] = colour[lane][i] / w[lane];
        eu.setInputSlot(0, lane, in);
        eu.setInputSlot(48, lane, divisor);
    }
    if (!eu.run()) {
        std::printf("    quad: %s\n", eu.error().c_str());
        return;
    }
    // As the division cancels w, each line can be compared directly with the row of colour for the
    // same lane.
    for (ULONG lane = 0; lane < 4; ++lane) {
        float got[4] = {};
        eu.outputSlot(0, lane, got);
        std::printf("    quad pixel %u (w %.1f): colour %.3f %.3f %.3f %.3f\n", static_cast<unsigned>(lane),
                    static_cast<double>(w[lane]), static_cast<double>(got[0]), static_cast<double>(got[1]),
                    static_cast<double>(got[2]), static_cast<double>(got[3]));
    }
}
