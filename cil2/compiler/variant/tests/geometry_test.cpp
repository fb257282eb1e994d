// Geometry variants built from compiled shaders and run as whole-register
// machine words: the point sprite and pass-through programs emit the vertex
// stage's outputs as the test expects, and the clip routine adds the two
// distances the test computes from each emitted position.
//
// The simulated shader unit runs per-component code only, so these words run
// on a small whole-register loop here: the words are read by the unit's own
// decoder and each operation's arithmetic is the unit's, with the dot
// products, moves, immediates, emits and calls of geometry code on top.
#include "variant_fixture.h"

#include "compiler/frontend/asm/sm4_asm.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace gsrun
{

using Vec = std::array<uint32_t, 4>;

// What one run emitted: per vertex the four words of every output slot's
// register, and after which vertices a strip was cut.
struct Stream {
    std::vector<std::map<ULONG, Vec>> vertices;
    std::vector<size_t> cuts; // vertex counts at each cut
};

class WholeRunner
{
  public:
    WholeRunner(const ULONG *code, ULONG words, const ScContext *ctx, const ScOutputDeclBlock &outs)
        : code_(code), words_(words), ctx_(ctx), patterns_(ctx->swizzlePatterns), outs_(outs)
    {
    }
    Vec &reg(ULONG r) { return regs_[r]; }
    // Constants the client loads (register, component -> word), read before
    // the compile's own table.
    void setConstants(std::function<bool(ULONG, ULONG, uint32_t *)> f) { constants_ = std::move(f); }
    // The chip's feature word: without the bits 0x300 a constant's top index
    // bits share the destination's field.
    void setFeatures(ULONG features) { sharedTopBits_ = (features & 0x300u) == 0; }

    ::testing::AssertionResult run(Stream *out)
    {
        ULONG pc = 0, link = kNone;
        for (ULONG steps = 0; steps < 100000; ++steps) {
            if (pc >= words_)
                return fail("program counter outside the code", pc);
            const uint64_t word = uint64_t(code_[2 * pc]) | uint64_t(code_[2 * pc + 1]) << 32;
            const simhw::ShaderWord d = simhw::DecodeShaderWord(word, true);
            const uint32_t low = d.opcode & 0x1FFFu;
            switch (d.opcode) {
            case 0:
                return fail("word without an operation", pc);
            case 0x80201FF0u: // NOP
                ++pc;
                continue;
            case 0x80201F90u: // JUMP: 0 ends
                if (d.immediate32 == 0)
                    return ::testing::AssertionSuccess();
                pc += d.immediate32;
                continue;
            case 0x80001000u: // EMIT
            case 0x80001001u: // EMITCUT
            case 0x80001002u: // CUT
                if (d.opcode != 0x80001002u)
                    out->vertices.push_back(emitted());
                if (d.opcode != 0x80001000u)
                    out->cuts.push_back(out->vertices.size());
                ++pc;
                continue;
            case 0x8100102Du: // BLR
                if (link == kNone)
                    return ::testing::AssertionSuccess();
                pc = link;
                link = kNone;
                continue;
            default:
                break;
            }
            if (low >= 0x1800 && low <= 0x1BFF) {
                if (d.condition != 7)
                    return fail("conditional branch", pc);
                if (low == 0x1900 || low == 0x1B00) {
                    if (link != kNone)
                        return fail("call inside a call", pc);
                    link = pc + 1;
                }
                pc = ULONG(LONG(pc) + d.branchOffset);
                continue;
            }
            const auto r = step(d);
            if (!r)
                return fail(r.message(), pc);
            ++pc;
        }
        return fail("step budget overrun", pc);
    }

  private:
    static constexpr ULONG kNone = 0xFFFFFFFFu;

    ::testing::AssertionResult fail(const std::string &why, ULONG pc)
    {
        const uint64_t word = pc < words_ ? uint64_t(code_[2 * pc]) | uint64_t(code_[2 * pc + 1]) << 32 : 0;
        return ::testing::AssertionFailure()
               << why << " at " << pc << ": "
               << simhw::DescribeShaderWord(simhw::DecodeShaderWord(word, true));
    }
    std::map<ULONG, Vec> emitted() const
    {
        std::map<ULONG, Vec> v;
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
            const ScIoSlot *slot = ((outs_.mask >> s) & 1) ? outs_.slots[s] : nullptr;
            if (slot != nullptr && (slot->c[0].flags & SC_IOC_PRESENT) && slot->c[0].hwNumber >= 0)
                v[s] = regs_[slot->c[0].hwNumber];
        }
        return v;
    }
    bool pattern(ULONG k, ULONG p, ULONG c, ULONG *from) const
    {
        if (p == 0 && (patterns_ == nullptr || patterns_->slot[k].count == 0)) {
            *from = c;
            return true;
        }
        if (patterns_ == nullptr || p >= patterns_->slot[k].count)
            return false;
        *from = patterns_->slot[k].patterns[p][c] & 3u;
        return true;
    }
    static uint32_t modify(uint32_t v, uint32_t m)
    {
        return m == 1 ? v ^ 0x80000000u : m == 2 ? v & 0x7FFFFFFFu : m == 3 ? v | 0x80000000u : v;
    }
    bool source(const simhw::ShaderWord &d, ULONG k, ULONG c, uint32_t *v) const
    {
        const ULONG file = k == 0 ? d.src0File : k == 1 ? d.src1File : d.src2File;
        const ULONG index = k == 0 ? d.src0Index : k == 1 ? d.src1Index : d.src2Index;
        const ULONG p = k == 0 ? d.src0Pattern : k == 1 ? d.src1Pattern : d.src2Pattern;
        const ULONG mod = k == 0 ? d.src0Mod : k == 1 ? d.src1Mod : d.src2Negate;
        ULONG from = c;
        if (index >= 256 || (d.opcode != 0xC003132Bu && !pattern(k, p, c, &from)))
            return false;
        if (file == 3) {
            uint32_t w = 0;
            if (!(constants_ && constants_(index, from, &w)) && !vtest::TableConstant(ctx_, index, from, &w))
                return false;
            *v = modify(w, mod);
            return true;
        }
        if (file != 2)
            return false;
        *v = modify(regs_[index][from], mod);
        return true;
    }
    ::testing::AssertionResult step(const simhw::ShaderWord &d)
    {
        // Without the feature bits 0x300 a word reading a constant carries
        // that constant's index bits 6-7 in the destination's bits 6-7 (the
        // long move holds its whole index in source 0's field).
        const ULONG sources = (d.opcode & 0x1FFFu) <= 0x300 ? 3 : (d.opcode & simhw::kOpSource1) ? 2 : 1;
        const bool longMove = d.opcode == 0xC003132Bu;
        const bool constant = ((d.opcode & simhw::kOpSource0) && !(d.opcode & simhw::kOpInline0) &&
                               !longMove && d.src0File == 3) ||
                              (sources > 1 && !(d.opcode & simhw::kOpInline1) && d.src1File == 3) ||
                              (sources > 2 && d.src2File == 3);
        const ULONG dst = sharedTopBits_ && constant ? d.dstIndex & 63u : d.dstIndex;
        if (d.dstFile != 2 || dst >= 64)
            return ::testing::AssertionFailure() << "destination outside the temporaries";
        Vec result = regs_[dst];
        const uint32_t low = d.opcode & 0x1FFFu;
        const ULONG dot = low == 0x803 ? 2 : low == 0x804 ? 3 : low == 0x805 ? 4 : 0;
        float sum = 0;
        for (ULONG j = 0; j < dot; ++j) {
            uint32_t a = 0, b = 0;
            if (!source(d, 0, j, &a) || !source(d, 1, j, &b))
                return ::testing::AssertionFailure() << "dot-product source";
            sum = j == 0 ? vtest::Float(a) * vtest::Float(b) : sum + vtest::Float(a) * vtest::Float(b);
        }
        for (ULONG c = 0; c < 4; ++c) {
            if (!((d.writeMask >> c) & 1))
                continue;
            if (dot != 0) {
                result[c] = vtest::Word(sum);
                continue;
            }
            if (d.opcode == 0x80211F80u) { // MOVIMM
                result[c] = d.immediate32;
                continue;
            }
            simhw::AluOperands in;
            in.opcode = d.opcode;
            in.condition = d.condition;
            for (ULONG k = 0; k < sources; ++k)
                if (!source(d, k, c, &in.src[k]))
                    return ::testing::AssertionFailure() << "source " << k;
            simhw::AluResult r;
            if (!simhw::ShaderAlu(in, &r))
                return ::testing::AssertionFailure() << "operation without arithmetic";
            result[c] = r.value;
        }
        regs_[dst] = result;
        return ::testing::AssertionSuccess();
    }

    const ULONG *code_;
    ULONG words_;
    const ScContext *ctx_;
    const ScSwizzlePatterns *patterns_;
    const ScOutputDeclBlock &outs_;
    std::function<bool(ULONG, ULONG, uint32_t *)> constants_;
    bool sharedTopBits_ = true;
    Vec regs_[256] = {};
};

// Usage and usage index of a slot's first component.
std::pair<ULONG, ULONG> SlotUsage(const ScOutputDeclBlock &b, ULONG s)
{
    const ScIoComponent &c = b.slots[s]->c[0];
    return {c.usage, (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) & 0x3Fu};
}

std::vector<ULONG> TriangleShader(bool cutEach)
{
    Sm4Asm a("gs_4_0");
    a("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")("dcl_maxout 3")(
        "dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_output_siv o0.xyzw, position")(
        "dcl_output o1.xyzw")("dcl_temps 1");
    for (int v = 0; v < 3; ++v) {
        a("add o0, v[" + std::to_string(v) + "][0], l(0.5, -0.25, 0.125, 1.0)");
        a("mov o1, v[" + std::to_string(v) + "][1]");
        a(cutEach && v == 2 ? "emit_then_cut" : "emit");
    }
    return a("ret").end();
}

// A vertex stage with a position, two texture coordinates and a colour.
std::vector<ULONG> VertexStage()
{
    return D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("mov oPos, v0")("mov oT0, v1")(
               "add oT1, v1, c0")("mov oD0, v0")
        .end();
}

float InputFloat(ULONG vertex, ULONG reg, ULONG c)
{
    return 0.5f * float(vertex + 1) + 0.25f * float(reg) - 0.125f * float(c) + 1.0f;
}

// Feeds every input vertex's registers and runs the words.
::testing::AssertionResult RunGeometry(const vtest::Shader &gs, const ScShaderOutput &out, ULONG vertices,
                                       ULONG stride, const std::vector<ULONG> &inputRegs, Stream *stream)
{
    WholeRunner r(out.code, out.codeSize / 8, gs.ctx.get(),
                  *scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_GEOMETRY));
    for (ULONG v = 0; v < vertices; ++v)
        for (ULONG reg : inputRegs)
            for (ULONG c = 0; c < 4; ++c)
                r.reg(v * stride + reg)[c] = vtest::Word(InputFloat(v, reg, c));
    return r.run(stream);
}

std::vector<ULONG> InputRegisters(const ScInputDeclBlock &in)
{
    std::vector<ULONG> regs;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        if (((in.mask >> s) & 1) && in.slots[s] != nullptr && in.slots[s]->c[0].hwNumber >= 0)
            regs.push_back(ULONG(in.slots[s]->c[0].hwNumber));
    return regs;
}

class GeometryVariant : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
};

// Every vertex the program emits gets z and w - z of its position in two
// clip-distance outputs; an emit-and-cut keeps its cut.
TEST_F(GeometryVariant, ClipRoutineAddsTwoDistancesPerVertex)
{
    for (bool cutEach : {false, true}) {
        SCOPED_TRACE(cutEach ? "emit_then_cut" : "emit");
        vtest::Shader gs;
        ASSERT_EQ(gs.compile(TriangleShader(cutEach)), S_OK);
        vtest::Variant v(gs);
        v.geometryKey[0] = 0x100;
        ASSERT_EQ(scBuildVariantKey(&v.state, gs.ctx.get()), 1u);
        EXPECT_EQ(gs.ctx->patchMask, 1u << SC_GPATCH_CLIP);
        ASSERT_EQ(v.build(gs), S_OK);
        EXPECT_EQ(v.out.clipOutputsAdded, 1u);

        const ScOutputDeclBlock &outs = *scOutputOutputBlock(&v.out, SC_KIND_GEOMETRY);
        const std::vector<ULONG> inputs = InputRegisters(gs.ctx->inputs);
        const ULONG stride = gs.ctx->inputs.inputSize;
        Stream base, patched;
        ASSERT_TRUE(RunGeometry(gs, gs.base, 3, stride, inputs, &base));
        ASSERT_TRUE(RunGeometry(gs, v.out, 3, stride, inputs, &patched));
        ASSERT_EQ(base.vertices.size(), 3u);
        ASSERT_EQ(patched.vertices.size(), 3u);
        EXPECT_EQ(patched.cuts, base.cuts);

        ULONG clip[2] = {}, position = 0, comp = 0;
        for (ULONG k = 0; k < 2; ++k) {
            ULONG c = 0;
            ASSERT_TRUE(scFindDeclByUsage(&outs, &clip[k], &c, 20, k));
        }
        ASSERT_TRUE(scFindDeclByUsage(&outs, &position, &comp, SC_USAGE_POSITION, 0));
        for (ULONG i = 0; i < 3; ++i) {
            for (const auto &[slot, words] : base.vertices[i])
                EXPECT_EQ(patched.vertices[i].at(slot), words) << "vertex " << i << " slot " << slot;
            const Vec &p = patched.vertices[i].at(position);
            const float z = vtest::Float(p[2]), w = vtest::Float(p[3]);
            EXPECT_FLOAT_EQ(z, InputFloat(i, inputs[0], 2) + 0.125f);
            for (ULONG c = 0; c < 4; ++c) {
                EXPECT_FLOAT_EQ(vtest::Float(patched.vertices[i].at(clip[0])[c]), z);
                EXPECT_FLOAT_EQ(vtest::Float(patched.vertices[i].at(clip[1])[c]), w - z);
            }
        }
    }
}

// The vertex stage's outputs in slot order: their slots and the register
// rank each takes in the rebuilt blocks.
std::vector<std::pair<ULONG, ULONG>> VertexSlots(const ScOutputDeclBlock &b)
{
    std::vector<std::pair<ULONG, ULONG>> slots;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
        if (((b.mask >> s) & 1) && b.slots[s] != nullptr && (b.slots[s]->c[0].flags & SC_IOC_PRESENT))
            slots.push_back({s, ULONG(slots.size())});
    return slots;
}

// The pass-through program emits each input vertex's registers as the
// vertex stage wrote them, under the vertex stage's usages; with the clip
// patch on top every vertex also carries its two distances.
TEST_F(GeometryVariant, PassThroughEmitsTheVertexStagesOutputs)
{
    vtest::Shader vs, gs;
    ASSERT_EQ(vs.compile(VertexStage()), S_OK);
    ASSERT_EQ(gs.compile(TriangleShader(false)), S_OK);
    gs.ctx->stageOptions |= SC_STAGE_PASS_THROUGH;
    const auto slots = VertexSlots(vs.ctx->outputs);
    ASSERT_EQ(slots.size(), 4u);
    for (ULONG clipKey : {0u, 0x100u}) {
        SCOPED_TRACE(clipKey ? "with clip distances" : "alone");
        vtest::Variant v(gs);
        v.state.vertexContext = vs.ctx.get();
        v.geometryKey[0] = clipKey;
        ASSERT_EQ(scBuildVariantKey(&v.state, gs.ctx.get()), 1u);
        ASSERT_EQ(v.build(gs), S_OK);
        const ScOutputDeclBlock &outs = *scOutputOutputBlock(&v.out, SC_KIND_GEOMETRY);
        for (auto [slot, rank] : slots) {
            ASSERT_TRUE((outs.mask >> slot) & 1);
            EXPECT_EQ(SlotUsage(outs, slot), SlotUsage(vs.ctx->outputs, slot));
            EXPECT_EQ(outs.slots[slot]->c[0].hwNumber, LONG(rank));
        }
        // Each vertex's registers are one input size apart.
        const ULONG stride = v.out.inputSize / gs.ctx->inputSizeScale * 4;
        std::vector<ULONG> regs;
        for (auto [slot, rank] : slots)
            regs.push_back(rank);
        Stream out;
        ASSERT_TRUE(RunGeometry(gs, v.out, 3, stride, regs, &out));
        ASSERT_EQ(out.vertices.size(), 3u);
        EXPECT_EQ(out.cuts, std::vector<size_t>{3});
        gs.rebase();
        for (ULONG i = 0; i < 3; ++i) {
            for (auto [slot, rank] : slots)
                for (ULONG c = 0; c < 4; ++c)
                    EXPECT_EQ(out.vertices[i].at(slot)[c], vtest::Word(InputFloat(i, rank, c)))
                        << "vertex " << i << " slot " << slot;
            ULONG clip = 0, comp = 0;
            EXPECT_EQ(scFindDeclByUsage(&outs, &clip, &comp, 20, 1) != 0, clipKey != 0);
            if (clipKey != 0) {
                const float z = InputFloat(i, slots[0].second, 2), w = InputFloat(i, slots[0].second, 3);
                EXPECT_FLOAT_EQ(vtest::Float(out.vertices[i].at(clip)[0]), w - z);
            }
        }
    }
    // Primitive 6 sends its first vertex alone, without a cut.
    gs.ctx->gsPrimitiveInfo = (gs.ctx->gsPrimitiveInfo & ~0xFC00000u) | 6u << 22;
    vtest::Variant v(gs);
    v.state.vertexContext = vs.ctx.get();
    ASSERT_EQ(scBuildVariantKey(&v.state, gs.ctx.get()), 1u);
    ASSERT_EQ(v.build(gs), S_OK);
    Stream out;
    ASSERT_TRUE(RunGeometry(gs, v.out, 1, 0, {0, 1, 2, 3}, &out));
    ASSERT_EQ(out.vertices.size(), 1u);
    EXPECT_TRUE(out.cuts.empty());
    EXPECT_EQ(out.vertices[0].at(slots[1].first)[2], vtest::Word(InputFloat(0, 1, 2)));
    gs.rebase();
}

// The rebuilt blocks' records and the grown relocation list: a failure at
// any allocation or an empty pool at any take keeps nothing.
TEST_F(GeometryVariant, FailuresOfTheRebuiltProgramKeepNothing)
{
    vtest::Shader vs, gs;
    ASSERT_EQ(vs.compile(VertexStage()), S_OK);
    ASSERT_EQ(gs.compile(TriangleShader(true)), S_OK);
    gs.ctx->stageOptions |= SC_STAGE_PASS_THROUGH;
    vtest::Variant v(gs);
    v.state.vertexContext = vs.ctx.get();
    v.geometryKey[0] = 0x100;
    vtest::BuildThroughEveryAllocationFailure(gs, v, 40);
    gs.rebase();
    vtest::BuildThroughEveryEmptyPool(gs, v, 20, [](const ScShaderOutput &out) {
        // The four outputs of the vertex stage and the two distances.
        EXPECT_EQ(
            VertexSlots(*scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_GEOMETRY)).size(),
            6u);
    });
    gs.rebase();
}

// A point becomes four strip corners: the enabled components of each
// texture coordinate take the corner's sprite coordinate (u, v, 0, 1), every
// other component keeps the point's value.
TEST_F(GeometryVariant, PointExpansionWritesTheCornersSpriteCoordinates)
{
    vtest::Shader vs, gs;
    ASSERT_EQ(vs.compile(VertexStage()), S_OK);
    ASSERT_EQ(gs.compile(Sm4Asm("gs_4_0")("dcl_inputprimitive point")("dcl_outputtopology pointlist")(
                             "dcl_maxout 1")("dcl_input v[1][0].xyzw")("dcl_output_siv o0.xyzw, position")(
                             "mov o0, v[0][0]")("emit")("ret")
                             .end()),
              S_OK);
    vtest::Variant v(gs);
    v.state.vertexContext = vs.ctx.get();
    // Texture coordinate 0: x and y; coordinate 1: z and w.
    v.geometryKey[3] = 0x3 | 0xC << 4;
    ASSERT_EQ(scBuildVariantKey(&v.state, gs.ctx.get()), 1u);
    EXPECT_EQ(gs.ctx->instructionBound, 836u);
    ASSERT_EQ(v.build(gs), S_OK);
    const auto slots = VertexSlots(vs.ctx->outputs);
    std::vector<ULONG> regs;
    for (auto [slot, rank] : slots)
        regs.push_back(rank);
    Stream out;
    ASSERT_TRUE(RunGeometry(gs, v.out, 1, 0, regs, &out));
    ASSERT_EQ(out.vertices.size(), 4u);
    EXPECT_EQ(out.cuts, std::vector<size_t>{4});
    const float corner[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (ULONG k = 0; k < 4; ++k)
        for (auto [slot, rank] : slots) {
            const auto [usage, index] = SlotUsage(vs.ctx->outputs, slot);
            const ULONG enabled = usage == SC_USAGE_TEXCOORD ? (v.geometryKey[3] >> (4 * index)) & 0xF : 0;
            for (ULONG c = 0; c < 4; ++c) {
                const float sprite = c < 2 ? corner[k][c] : c == 2 ? 0.0f : 1.0f;
                const float want = (enabled >> c) & 1 ? sprite : InputFloat(0, rank, c);
                EXPECT_EQ(vtest::Float(out.vertices[k].at(slot)[c]), want)
                    << "corner " << k << " slot " << slot << " component " << c;
            }
        }
    gs.rebase();
}

// Constant-buffer registers placed above constant register 63, read in
// every source position, swizzled and by a plain whole move. Chips with the
// feature bits 0x300 keep no constant index bits beside the destination, so
// the compile moves such a constant whole first; the others carry its top
// bits there. The words run against the sums and products the test forms.
TEST_F(GeometryVariant, ConstantsAboveRegister63ReachTheirWords)
{
    constexpr ULONG kRegisters = 80;
    auto swizzled = [](ULONG i) { return i % 2 == 1; };
    auto isProduct = [](ULONG i) { return i % 3 == 0; };
    Sm4Asm a("gs_4_0");
    a("dcl_constantbuffer cb0[80], immediateIndexed")("dcl_inputprimitive point")(
        "dcl_outputtopology pointlist")("dcl_maxout 1")("dcl_input v[1][0].xyzw")(
        "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")("dcl_temps 3")("mov r0, v[0][0]");
    for (ULONG i = 0; i < kRegisters; ++i) {
        const std::string k = "cb0[" + std::to_string(i) + "]" + (swizzled(i) ? ".yxwz" : "");
        a(std::string(isProduct(i) ? "mul" : "add") + " r0, " + (i % 4 == 2 ? k + ", r0" : "r0, " + k));
    }
    a("mov r1, cb0[77]")("mad r2, cb0[70].wzyx, r0, r1")("add o0, r0, r1")("mov o1, r2")("emit")("ret");
    const std::vector<ULONG> tokens = a.end();
    auto value = [&](ULONG reg, ULONG c) {
        const float step = 0.01f * float((reg * 7 + c * 3) % 11);
        return isProduct(reg) ? 0.95f + step : -0.5f + 0.1f * step * float(reg % 5);
    };
    for (ULONG features : {0u, 0x300u})
        for (ULONG chip : {13u, 14u, 16u}) {
            SCOPED_TRACE("features " + std::to_string(features) + " chip " + std::to_string(chip));
            TestHeap::get().reset();
            vtest::Shader gs;
            gs.options = testOptions(chip);
            gs.options.clientCode = SC_CLIENT_D3D10;
            gs.options.interfaceLevel = 10;
            gs.options.gsFloatConstCount = 256;
            gs.options.chipFeatures = features;
            ASSERT_EQ(gs.compile(tokens), S_OK);
            // The client loads each placed range of the buffer at its base.
            const ScConstBank &bank = gs.ctx->constBanks[0];
            bool high = false;
            for (ULONG k = 0; k < bank.rangeCount; ++k)
                high = high || bank.rangeBase[k] + 15u > 63u;
            ASSERT_TRUE(high) << "no range placed above register 63";
            WholeRunner r(gs.base.code, gs.base.codeSize / 8, gs.ctx.get(),
                          *scOutputOutputBlock(&gs.base, SC_KIND_GEOMETRY));
            r.setFeatures(features);
            r.setConstants([&](ULONG reg, ULONG c, uint32_t *w) {
                for (ULONG k = 0; k < bank.rangeCount; ++k)
                    if (reg >= bank.rangeBase[k] && reg < bank.rangeBase[k] + 16u) {
                        *w = vtest::Word(value(bank.rangeStart[k] + reg - bank.rangeBase[k], c));
                        return true;
                    }
                return false;
            });
            const std::vector<ULONG> inputs = InputRegisters(gs.ctx->inputs);
            ASSERT_EQ(inputs.size(), 1u);
            for (ULONG c = 0; c < 4; ++c)
                r.reg(inputs[0])[c] = vtest::Word(InputFloat(0, inputs[0], c));
            Stream out;
            ASSERT_TRUE(r.run(&out));
            ASSERT_EQ(out.vertices.size(), 1u);

            static const ULONG kSwap[4] = {1, 0, 3, 2};
            float r0[4], r1[4], r2[4];
            for (ULONG c = 0; c < 4; ++c) {
                r0[c] = InputFloat(0, inputs[0], c);
                for (ULONG i = 0; i < kRegisters; ++i) {
                    const float k = value(i, swizzled(i) ? kSwap[c] : c);
                    r0[c] = isProduct(i) ? r0[c] * k : r0[c] + k;
                }
                r1[c] = value(77, c);
                r2[c] = value(70, 3 - c) * r0[c] + r1[c];
            }
            const ScOutputDeclBlock &outs = *scOutputOutputBlock(&gs.base, SC_KIND_GEOMETRY);
            ULONG position = 0, comp = 0;
            ASSERT_TRUE(scFindDeclByUsage(&outs, &position, &comp, SC_USAGE_POSITION, 0));
            ASSERT_EQ(out.vertices[0].size(), 2u);
            for (const auto &[slot, words] : out.vertices[0])
                for (ULONG c = 0; c < 4; ++c) {
                    const float want = slot == position ? r0[c] + r1[c] : r2[c];
                    EXPECT_NEAR(vtest::Float(words[c]), want, 1e-4f * std::fmax(1.0f, std::fabs(want)))
                        << "slot " << slot << " component " << c;
                }
            gs.rebase();
        }
}

} // namespace gsrun
