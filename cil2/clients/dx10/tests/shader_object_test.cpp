// Shader objects on a created device: sizes by program type, the CRC and
// serial, the first variant keyed by the stage key, compiled code that runs
// on the shader unit, refusals, stream output, and the device's own shaders.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/core/decl.h"
#include "compiler/entry/tests/dxbc_container.h"
#include "d3d10_fixture.h"
#include "shaders/builtin_shaders.inc"
#include "shaders/replacement.h"
#include "shaders/shader_objects.h"
#include "sim/shader_unit.h"
#include "variants/sm4_walker.h"
#include "view/view.h"
#include "util/hash_table.h"

namespace
{

// CRC-32, reflected polynomial 0xEDB88320, bit by bit.
uint32_t ReferenceCrc(const std::vector<ULONG> &tokens)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (ULONG t : tokens)
        for (int b = 0; b < 4; b++) {
            crc ^= t >> (8 * b) & 0xFF;
            for (int k = 0; k < 8; k++)
                crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
        }
    return ~crc;
}

// A shader's DDI part and the hardware record the runtime allocates behind it.
struct ShaderMemory {
    explicit ShaderMemory(uint32_t bytes) : record(bytes + 16, 0xEE)
    {
        std::memset(record.data(), 0, bytes);
        object.hardwareShader = record.data();
        object.tag = kShader10Tag;
        size = bytes;
    }
    Hw10ShaderHead *Head() { return static_cast<Hw10ShaderHead *>(object.hardwareShader); }
    bool GuardIntact() const
    {
        for (size_t i = size; i < record.size(); i++)
            if (record[i] != 0xEE)
                return false;
        return true;
    }
    Shader10 object = {};
    std::vector<uint8_t> record;
    uint32_t size;
};

class ShaderObjectTest : public D3D10Test
{
  protected:
    void SetUp() override
    {
        D3D10Test::SetUp();
        if (HasFatalFailure())
            return;
        index_ = OpenAndCreate();
        ASSERT_GE(index_, 0);
        hw_ = DeviceAt(index_)->hw;
    }
    void TearDown() override
    {
        for (auto &s : shaders_)
            Call(kHw10DestroyShader, &s->object);
        shaders_.clear();
        if (runtime_ && index_ >= 0)
            runtime_->DestroyDevice(index_);
        D3D10Test::TearDown();
    }
    HRESULT Call(Hw10Slot slot, const void *arg)
    {
        Hw10Args args = {};
        args.word[0] = reinterpret_cast<Hw10Word>(arg);
        return hw10Call(hw_, slot, &args);
    }
    // Sizes, allocates and creates; the result in *status.
    ShaderMemory *Create(Hw10Slot slot, std::vector<ULONG> *tokens, HRESULT *status)
    {
        const HRESULT bytes = Call(kHw10CalcPrivateShaderSize, tokens->data());
        shaders_.push_back(std::make_unique<ShaderMemory>(uint32_t(bytes)));
        ShaderMemory *s = shaders_.back().get();
        s->object.tokens = tokens->data();
        *status = Call(slot, &s->object);
        return s;
    }
    static __CilShaderVariant *Entry0(Hw10ShaderHead *head)
    {
        return static_cast<__CilShaderVariant *>(hashItem(head->body->shader.variants, 0));
    }

    HardwareDevice10 *hw_ = nullptr;
    int index_ = -1;
    std::vector<std::unique_ptr<ShaderMemory>> shaders_;
};

std::vector<ULONG> OffsetPosition()
{
    return Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
               "add o0.xyzw, v0.xyzw, l(1.0, 2.0, 3.0, 4.0)")("mul o1.xyzw, v0.yxwz, l(2.0, 2.0, 0.5, 0.5)")(
               "ret")
        .end();
}

TEST_F(ShaderObjectTest, SizesFollowTheProgramType)
{
    std::vector<ULONG> ps = Sm4Asm("ps_4_0")("ret").end(), vs = Sm4Asm("vs_4_0")("ret").end(),
                       gs = Sm4Asm("gs_4_0")("ret").end();
    const uint32_t body = kHw10BodyBytes;
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateShaderSize, ps.data())), 552 + body);
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateShaderSize, vs.data())), 384 + body);
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateShaderSize, gs.data())), 408 + body);
    EXPECT_GE(body, sizeof(CilShaderBody));
    const Hw10StreamOutputCreate full = {gs.data(), 1}, noEntries = {gs.data(), 0}, noCode = {nullptr, 1};
    const uint32_t all = uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &full));
    EXPECT_EQ(all, 408 + body + kHw10StreamOutputEntriesAt + 16);
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &noEntries)),
              all - kHw10StreamOutputEntriesAt - 16);
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &noCode)), all - body);
}

// The stage key, the CRC, the serial, the code placed: and the code runs.
TEST_F(ShaderObjectTest, AVertexShaderCompilesForTheStageKeyAndRuns)
{
    for (uint32_t i = 0; i < kCilVertexKeyBytes; i++)
        hw_->vertexKey[i] = uint8_t(i * 7 + 1);
    hw_->vertexKey[0] = 0; // no clip planes asked
    std::vector<ULONG> tokens = OffsetPosition();
    const uint32_t before = hw_->shaderSerial;
    HRESULT status = E_FAIL;
    ShaderMemory *s = Create(kHw10CreateVertexShader, &tokens, &status);
    ASSERT_EQ(status, S_OK);
    EXPECT_TRUE(s->GuardIntact());
    Hw10ShaderHead *head = s->Head();
    EXPECT_EQ(s->object.reserved, ReferenceCrc(tokens));
    EXPECT_EQ(head->serial, before + 1);
    EXPECT_EQ(hw_->shaderSerial, before + 1);
    ASSERT_TRUE(head->body);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(head->body), s->record.data() + 384);
    EXPECT_EQ(head->body->shader.stage, uint32_t(kCilStageVertex));
    EXPECT_EQ(head->body->shader.currentVariant, -1);
    EXPECT_EQ(hw10HeadOf(&head->body->shader), head);
    __CilShaderVariant *entry = Entry0(head);
    ASSERT_TRUE(entry);
    EXPECT_EQ(std::memcmp(entry->key, hw_->vertexKey, kCilVertexKeyBytes), 0);
    EXPECT_EQ(entry->identity[1], head->serial);
    ASSERT_TRUE(entry->code);
    EXPECT_GT(entry->codeSize, 0u);
    EXPECT_NE(entry->codeAllocation.handle, 0u);
    EXPECT_EQ(entry->uploaded, 1u);

    // The compiled words on the shader unit: inputs at the registers the
    // compile numbered, outputs read at theirs.
    ScContext *x = &head->body->context;
    const ScOutputDeclBlock *out = scOutputOutputBlock(&entry->output, SC_KIND_VERTEX);
    ASSERT_TRUE(out);
    const float v[4][4] = {{1, 2, 3, 4}, {-1, 0.5f, 8, -2}, {0, 0, 0, 0}, {100, -3, 0.25f, 7}};
    simhw::ShaderUnit::Lane lanes[4];
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t slot = 0; slot < SC_INPUT_SLOTS; slot++) {
            const ScIoSlot *io = (x->inputs.mask >> slot & 1) ? x->inputs.slots[slot] : nullptr;
            for (uint32_t c = 0; io && c < 4; c++)
                if ((io->c[c].flags & SC_IOC_PRESENT) && io->c[c].hwNumber >= 0)
                    lanes[l].temp[io->c[c].hwNumber] = std::bit_cast<uint32_t>(v[l][c]);
        }
    const auto *code = reinterpret_cast<const uint8_t *>(entry->code);
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= entry->codeSize / 8)
                return false;
            std::memcpy(w, code + 8 * at, 8);
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) {
            if (!x->constTable || reg >= SC_CONST_GROUPS * 16u)
                return false;
            const ScConstGroup &g = x->constTable->groups[reg >> 4];
            const uint32_t pos = 4 * (reg & 15) + (c & 3);
            *w = g.values[pos];
            return bool(g.valueMask[pos >> 5] >> (pos & 31) & 1);
        });
    ASSERT_TRUE(unit.Run(lanes, 4)) << unit.Error();
    auto output = [&](uint32_t usage, uint32_t c) {
        ULONG slot = 0, comp = 0;
        if (!scFindDeclByUsage(out, &slot, &comp, usage, 0) || !out->slots[slot])
            return -1;
        return int(out->slots[slot]->c[comp + c].hwNumber);
    };
    const float offset[4] = {1, 2, 3, 4}, scale[4] = {2, 2, 0.5f, 0.5f};
    const uint32_t swizzle[4] = {1, 0, 3, 2};
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t c = 0; c < 4; c++) {
            const int p = output(SC_USAGE_POSITION, c);
            ASSERT_GE(p, 0);
            EXPECT_FLOAT_EQ(std::bit_cast<float>(lanes[l].temp[p]), v[l][c] + offset[c]) << l << " " << c;
        }
    // o1 is the first non-position output slot the compile kept.
    int second = -1;
    for (uint32_t slot = 0; slot < SC_OUTPUT_SLOTS && second < 0; slot++) {
        const ScIoSlot *io = (out->mask >> slot & 1) ? out->slots[slot] : nullptr;
        if (io && (io->c[0].flags & SC_IOC_PRESENT) && io->c[0].usage != SC_USAGE_POSITION)
            second = int(slot);
    }
    ASSERT_GE(second, 0);
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_FLOAT_EQ(std::bit_cast<float>(lanes[l].temp[out->slots[second]->c[c].hwNumber]),
                            v[l][swizzle[c]] * scale[c]);
}

TEST_F(ShaderObjectTest, MalformedOrMistypedStreamsAreRefusedBeforeCompiling)
{
    struct Case {
        const char *name;
        Hw10Slot slot;
        std::vector<ULONG> tokens;
    };
    std::vector<ULONG> cut = OffsetPosition();
    cut[2] = (cut[2] & ~(0x7Fu << 24)) | 0x70u << 24;
    Case cases[] = {
        {"pixelAsVertex", kHw10CreateVertexShader, Sm4Asm("ps_4_0")("ret").end()},
        {"vertexAsGeometry", kHw10CreateGeometryShader, OffsetPosition()},
        {"lengthOne", kHw10CreatePixelShader, Sm4Asm("ps_4_0")("ret").end(1)},
        {"instructionPastTheEnd", kHw10CreateVertexShader, cut},
        {"operandTypeSixteen", kHw10CreatePixelShader,
         Sm4Asm("ps_4_0")("raw 0x02000036")("raw 0x000100F2").end()},
    };
    const uint32_t serial = hw_->shaderSerial;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT status = S_OK;
        ShaderMemory *s = Create(c.slot, &c.tokens, &status);
        EXPECT_EQ(status, E_INVALIDARG);
        EXPECT_FALSE(s->Head()->body) << "nothing compiled";
    }
    EXPECT_EQ(hw_->shaderSerial, serial);
}

TEST_F(ShaderObjectTest, AFailedCompileStillWritesTheTypeWordAndDestroys)
{
    std::vector<ULONG> tokens =
        Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(1.0, 0.5, 0.25, 1.0)")("ret").end();
    simwin32::FailHeapAllocations(2, 100000);
    HRESULT status = S_OK;
    ShaderMemory *s = Create(kHw10CreatePixelShader, &tokens, &status);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_TRUE(FAILED(status));
    ASSERT_TRUE(s->Head()->body);
    EXPECT_EQ(s->Head()->body->shader.stage, uint32_t(kCilStagePixel));
    EXPECT_FALSE(s->Head()->alternative);
    // A second one compiles.
    HRESULT again = E_FAIL;
    ShaderMemory *t = Create(kHw10CreatePixelShader, &tokens, &again);
    EXPECT_EQ(again, S_OK);
    EXPECT_EQ(t->Head()->body->shader.stage, uint32_t(kCilStagePixel));
    EXPECT_FALSE(t->Head()->alternative) << "the compiler asked for no alternative";
}

TEST_F(ShaderObjectTest, StreamOutputBlocksAndNullGeometryShaders)
{
    const Hw10StreamOutputDecl one[] = {{0, 0, 0, 0xF}};
    uint32_t stride = 0x123456 | 0x1000000;
    const uint32_t before = hw_->shaderSerial;
    const Hw10StreamOutputCreate create = {nullptr, 1};
    shaders_.push_back(std::make_unique<ShaderMemory>(
        uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &create))));
    ShaderMemory *s = shaders_.back().get();
    EXPECT_EQ(s->size, 408u + kHw10StreamOutputEntriesAt + 16);
    s->object.streamEntries = const_cast<Hw10StreamOutputDecl *>(one);
    s->object.streamEntryCount = 1;
    s->object.streamStrides = &stride;
    s->object.streamStrideCount = 1;
    ASSERT_EQ(Call(kHw10CreateGeometryShaderWithStreamOutput, &s->object), S_OK);
    EXPECT_TRUE(s->GuardIntact());
    Hw10ShaderHead *head = s->Head();
    EXPECT_EQ(head->serial, before + 1) << "a null geometry shader takes a serial";
    ASSERT_TRUE(head->streamOutput);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(head->streamOutput), s->record.data() + 408);
    const Hw10StreamOutputBlock &b = *head->streamOutput;
    EXPECT_EQ(b.singleBuffer, 1u);
    EXPECT_EQ(b.serial, before + 1);
    EXPECT_EQ(b.firstStride, stride);
    EXPECT_EQ(b.writeDwords, 3u);
    EXPECT_EQ(b.writeHeader, 0x25002C01u);
    EXPECT_EQ(b.writeMask, 0x3FFFFFE0u);
    EXPECT_EQ(b.writeValue, (stride & 0xFFFFFu) << 5 | 1u << 25);

    // The buffers are the entries' output slots, whatever their streams.
    const Hw10StreamOutputDecl two[] = {{1, 0, 3, 0x7}, {0, 1, 2, 0xF}};
    EXPECT_EQ(hw10StreamOutputValue(two, 2, 64), 1u << 29 | 1u << 25 | 1u << 26 | 12u << 5 | 16u << 10);
    const Hw10StreamOutputDecl gaps[] = {{0, 2, 0, 0x5}, {0, 1, 1, 0x9}};
    EXPECT_EQ(hw10StreamOutputValue(gaps, 2, 64), 1u << 29 | 1u << 27 | 1u << 26)
        << "masks with gaps add nothing";
    const Hw10StreamOutputDecl oneBuffer[] = {{0, 0, 4, 0x3}, {1, 0, 5, 0xF}};
    EXPECT_EQ(hw10StreamOutputValue(oneBuffer, 2, 24), 24u << 5 | 1u << 25)
        << "every entry in buffer 0: the single-buffer value";

    // With code: the geometry shader is compiled and the block follows it.
    std::vector<ULONG> gs = Sm4Asm("gs_4_0")("dcl_inputprimitive point")("dcl_outputtopology pointlist")(
                                "dcl_input v[1][0].xyzw")("dcl_output o0.xyzw")("dcl_maxout 1")(
                                "mov o0.xyzw, v[0][0].xyzw")("emit")("ret")
                                .end();
    const Hw10StreamOutputCreate withCode = {gs.data(), 1};
    shaders_.push_back(std::make_unique<ShaderMemory>(
        uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &withCode))));
    ShaderMemory *g = shaders_.back().get();
    g->object.tokens = gs.data();
    g->object.streamEntries = const_cast<Hw10StreamOutputDecl *>(one);
    g->object.streamEntryCount = 1;
    g->object.streamStrides = &stride;
    g->object.streamStrideCount = 1;
    ASSERT_EQ(Call(kHw10CreateGeometryShaderWithStreamOutput, &g->object), S_OK);
    EXPECT_TRUE(g->GuardIntact());
    ASSERT_TRUE(g->Head()->body);
    EXPECT_EQ(g->Head()->serial, before + 2);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(g->Head()->streamOutput), g->record.data() + 408 + kHw10BodyBytes);
    EXPECT_EQ(g->Head()->streamOutput->serial, before + 2);
}

TEST_F(ShaderObjectTest, TheNullPixelShaderIsMadeWithTheDevice)
{
    auto *head = static_cast<Hw10ShaderHead *>(hw_->internalShaders[0]);
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->body);
    EXPECT_EQ(head->body->shader.stage, uint32_t(kCilStagePixel));
    EXPECT_EQ(head->body->shader.currentVariant, 0);
    EXPECT_EQ(head->serial, 0xFFFFFFFFu);
    __CilShaderVariant *entry = Entry0(head);
    ASSERT_TRUE(entry);
    EXPECT_GT(entry->codeSize, 0u);
    EXPECT_NE(entry->codeAllocation.handle, 0u);
    EXPECT_FALSE(hw_->internalShaders[1]);
    EXPECT_FALSE(hw_->internalShaders[2]);
}

TEST_F(ShaderObjectTest, AdjacencyDrawsSelectTheExpansionShaderUntilAListDraw)
{
    std::vector<ULONG> tokens = OffsetPosition();
    HRESULT status = E_FAIL;
    ShaderMemory *vs = Create(kHw10CreateVertexShader, &tokens, &status);
    ASSERT_EQ(status, S_OK);
    hw_->stages[kStageVertex10].shader = &vs->Head()->body->shader;
    __CilShaderVariant *vertex = Entry0(vs->Head());
    const ScOutputDeclBlock *vsOut = scOutputOutputBlock(&vertex->output, SC_KIND_VERTEX);
    ASSERT_TRUE(vsOut);
    const uint32_t serial = hw_->shaderSerial;

    hw_->topology = kHw10TopologyTriangleListAdj;
    hw_->vertexShaderChanged = 1;
    ASSERT_EQ(SelectExpansionShader(hw_), S_OK);
    auto *expansion = static_cast<Hw10ShaderHead *>(hw_->internalShaders[2]);
    ASSERT_TRUE(expansion);
    EXPECT_FALSE(hw_->internalShaders[1]);
    EXPECT_EQ(hw_->stages[kStageGeometry10].shader, &expansion->body->shader);
    EXPECT_EQ(expansion->internal, kHw10ExpansionShader);
    EXPECT_EQ(expansion->serial, serial + 1);
    EXPECT_NE(hw_->geometryPending & kHw10GeometryPendingShader, 0u);
    EXPECT_NE(hw_->dirtyMarks.groupB & kHw10MarkGeometryShader, 0u);
    EXPECT_EQ(hw_->geometryOutputFlag, 1u);
    // Its inputs and outputs are the vertex shader's outputs, in order.
    const ScContext &x = expansion->body->context;
    uint32_t n = 0;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *from = (vsOut->mask >> s & 1) ? vsOut->slots[s] : nullptr;
        if (!from || !(from->c[0].flags & SC_IOC_PRESENT))
            continue;
        ASSERT_TRUE(x.inputs.mask >> n & 1) << n;
        ASSERT_TRUE(x.outputs.mask >> n & 1) << n;
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(x.inputs.slots[n]->c[c].usage, from->c[c].usage);
            EXPECT_EQ(x.outputs.slots[n]->c[c].flags, from->c[c].flags);
        }
        n++;
    }
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(x.inputs.registerCount, n);
    EXPECT_EQ(x.outputs.outputSize, 4u);
    EXPECT_EQ(x.inputs.mask, 3ull);

    // A triangle-list draw takes it out again.
    hw_->geometryPending = 0;
    hw_->dirtyMarks.groupB = 0;
    hw_->topology = 4;
    ASSERT_EQ(SelectExpansionShader(hw_), S_OK);
    EXPECT_FALSE(hw_->stages[kStageGeometry10].shader);
    EXPECT_EQ(hw_->geometryOutputFlag, 0u);
    EXPECT_NE(hw_->geometryPending & kHw10GeometryPendingShader, 0u);
    EXPECT_NE(hw_->dirtyMarks.groupB & kHw10MarkGeometryShader, 0u);

    // An application geometry shader stays through adjacency draws.
    std::vector<ULONG> gs =
        Sm4Asm("gs_4_0")("dcl_inputprimitive triangleadj")("dcl_outputtopology pointlist")(
            "dcl_input v[6][0].xyzw")("dcl_output o0.xyzw")("dcl_maxout 1")("mov o0.xyzw, v[0][0].xyzw")(
            "emit")("ret")
            .end();
    ShaderMemory *app = Create(kHw10CreateGeometryShader, &gs, &status);
    ASSERT_EQ(status, S_OK);
    hw_->stages[kStageGeometry10].shader = &app->Head()->body->shader;
    hw_->topology = kHw10TopologyTriangleListAdj;
    hw_->geometryPending = 0;
    ASSERT_EQ(SelectExpansionShader(hw_), S_OK);
    EXPECT_EQ(hw_->stages[kStageGeometry10].shader, &app->Head()->body->shader);
    EXPECT_EQ(hw_->geometryPending, 0u);
    hw_->stages[kStageGeometry10].shader = nullptr;
    hw_->stages[kStageVertex10].shader = nullptr;
}

// ---- Replacement by CRC ----------------------------------------------------------------

// The dword that, put last, gives a stream of these leading dwords the CRC
// 'target': CRC-32 is run backwards over the last four bytes.
ULONG SteerLastDword(const std::vector<ULONG> &leading, uint32_t target)
{
    uint32_t state = 0xFFFFFFFFu;
    for (ULONG t : leading)
        for (int b = 0; b < 4; b++) {
            state ^= t >> (8 * b) & 0xFF;
            for (int k = 0; k < 8; k++)
                state = state & 1 ? state >> 1 ^ 0xEDB88320u : state >> 1;
        }
    uint32_t r = ~target;
    for (int k = 0; k < 32; k++)
        r = r & 0x80000000u ? (r ^ 0xEDB88320u) << 1 | 1 : r << 1;
    return r ^ state;
}

// A stream of 'length' dwords (return, then a comment to its end) whose
// CRC is 'target'.
std::vector<ULONG> SteeredStream(const char *version, uint32_t length, uint32_t target)
{
    std::vector<ULONG> t = Sm4Asm(version)("ret")("comment " + std::to_string(length - 5)).end();
    t.pop_back();
    t.push_back(SteerLastDword(t, target));
    EXPECT_EQ(t.size(), length);
    EXPECT_EQ(ReferenceCrc(t), target);
    return t;
}

class ReplacementTest : public ShaderObjectTest
{
  protected:
    ReplacementTest() { appData_[kProfFlagsWord] = 1; }
};

TEST_F(ReplacementTest, ListedStreamsBecomeTheirReplacementShaders)
{
    ASSERT_TRUE(hw10ReplacementSwitch(hw_));
    struct Case {
        const char *name;
        const char *version;
        uint32_t length;
        uint32_t crc;
        Hw10Slot slot;
        const uint32_t *expected; // null: not replaced
    } cases[] = {
        {"pixelEntry3", "ps_4_0", 139, 0x908835B7, kHw10CreatePixelShader, kReplacementR7Tokens},
        {"pixelEntry1", "ps_4_0", 292, 0xD1E0EE75, kHw10CreatePixelShader, kReplacementR8Tokens},
        {"vertexOfPixelLength", "vs_4_0", 139, 0x908835B7, kHw10CreateVertexShader, nullptr},
        {"vertexEntry0", "vs_4_0", 310, 0x2DA1C3D9, kHw10CreateVertexShader, kReplacementR1Tokens},
        {"vertexEntry9", "vs_4_1", 314, 0xCA4A6072, kHw10CreateVertexShader, kReplacementR1Tokens},
        {"vertexEntry2", "vs_4_0", 311, 0xBA620E76, kHw10CreateVertexShader, kReplacementR3Tokens},
        {"vertexUnlisted", "vs_4_0", 310, 0x12345678, kHw10CreateVertexShader, nullptr},
        {"geometryEntry0", "gs_4_0", 324, 0x74215955, kHw10CreateGeometryShader, kReplacementR4Tokens},
        {"geometryEntry9", "gs_4_0", 334, 0x735EE425, kHw10CreateGeometryShader, kReplacementR4Tokens},
        {"geometryEntry1", "gs_4_0", 325, 0xDFF5BB8A, kHw10CreateGeometryShader, kReplacementR5Tokens},
        {"geometryOfVertexLength", "gs_4_0", 310, 0x2DA1C3D9, kHw10CreateGeometryShader, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ULONG> tokens = SteeredStream(c.version, c.length, c.crc);
        HRESULT status = E_FAIL;
        ShaderMemory *s = Create(c.slot, &tokens, &status);
        EXPECT_EQ(status, S_OK);
        EXPECT_EQ(s->object.tokens, c.expected ? c.expected : tokens.data());
        EXPECT_EQ(s->object.reserved,
                  ReferenceCrc(std::vector<ULONG>(s->object.tokens, s->object.tokens + s->object.tokens[1])))
            << "the object's CRC is the stream it compiled";
    }
    EXPECT_EQ(hw_->replacementCleared, 1u);
}

// Every replacement shader compiles for its stage.
TEST_F(ReplacementTest, TheReplacementShadersCompile)
{
    const Hw10Slot slots[8] = {kHw10CreateVertexShader,   kHw10CreateVertexShader,
                               kHw10CreateVertexShader,   kHw10CreateGeometryShader,
                               kHw10CreateGeometryShader, kHw10CreateGeometryShader,
                               kHw10CreatePixelShader,    kHw10CreatePixelShader};
    const uint32_t versions[8] = {0x10041, 0x10040, 0x10040, 0x20041, 0x20040, 0x20040, 0x40, 0x40};
    for (uint32_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i + 1);
        const uint32_t *r = kReplacementShaders[i];
        EXPECT_EQ(r[0], versions[i]);
        std::vector<ULONG> tokens(r, r + r[1]);
        HRESULT status = E_FAIL;
        ShaderMemory *s = Create(slots[i], &tokens, &status);
        EXPECT_EQ(status, S_OK);
        ASSERT_TRUE(s->Head()->body);
        EXPECT_GT(Entry0(s->Head())->codeSize, 0u);
    }
}

// The clear of 17.01 bit 20 goes into the current stream once; a failed
// reservation leaves it to the next creation.
TEST_F(ReplacementTest, TheOneTimeClearIsRetriedAfterAFailedReservation)
{
    __CmDevice &cm = hw_->device->cm;
    const uint32_t mask = cm.targetMask;
    std::vector<ULONG> tokens = SteeredStream("ps_4_0", 139, 0x908835B7);
    ReplacementRecord record = {tokens.data(), 0};
    cm.targetMask = 0; // no context to write in
    EXPECT_TRUE(FAILED(ReplaceShaderByCrc(hw_, &record)));
    cm.targetMask = mask;
    EXPECT_EQ(record.tokens, tokens.data()) << "no check without the clear";
    EXPECT_EQ(hw_->replacementCleared, 0u);

    // Inside another writer's window there is no room for it either.
    ASSERT_EQ(BeginCommands(hw_, 3), S_OK);
    uint32_t *window = hw_->cmdCursor;
    EXPECT_TRUE(FAILED(ReplaceShaderByCrc(hw_, &record)));
    EXPECT_EQ(hw_->cmdCursor, window);
    EXPECT_EQ(EndCommands(hw_), S_OK);
    EXPECT_EQ(hw_->replacementCleared, 0u);

    __CmContext *context = cmCurrentContext(&cm);
    ASSERT_TRUE(context);
    const uint32_t *start = context->writePointer;
    EXPECT_EQ(ReplaceShaderByCrc(hw_, &record), S_OK);
    ASSERT_EQ(cmCurrentContext(&cm), context);
    ASSERT_EQ(context->writePointer - start, 3);
    EXPECT_EQ(start[0], 0x25004405u) << "masked write of 17.01";
    EXPECT_EQ(start[1], 0u);
    EXPECT_EQ(start[2], 0x00100000u);
    EXPECT_EQ(record.tokens, kReplacementR7Tokens);
    EXPECT_EQ(hw_->replacementCleared, 1u);
    // Never again on this device.
    record.tokens = tokens.data();
    EXPECT_EQ(ReplaceShaderByCrc(hw_, &record), S_OK);
    EXPECT_EQ(context->writePointer - start, 3);
    EXPECT_EQ(record.tokens, kReplacementR7Tokens);
}

TEST_F(ReplacementTest, TheModeBitFollowsOneDimensionalTexturesOnTenOneDevices)
{
    CilResource texture1d = {}, texture2d = {};
    texture1d.kind = kResKind1D;
    texture2d.kind = kResKind2D;
    CilView view1d = {}, view2d = {};
    view1d.resource = &texture1d;
    view2d.resource = &texture2d;
    CilView *&slot0 = hw_->stages[kStagePixel10].views[0];
    auto draw = [&](CilView *view) {
        slot0 = view;
        std::vector<uint32_t> words;
        EXPECT_EQ(BeginCommands(hw_, 3), S_OK);
        uint32_t *start = hw_->cmdCursor;
        EmitReplacementModeBit(hw_);
        words.assign(start, hw_->cmdCursor);
        EXPECT_EQ(EndCommands(hw_), S_OK);
        slot0 = nullptr;
        return words;
    };
    const std::vector<uint32_t> none, set = {0x25004405u, 0x00100000u, 0x00100000u},
                                      clear = {0x25004405u, 0, 0x00100000u};
    ASSERT_EQ(hw_->ddiKind, 10u);
    EXPECT_EQ(draw(&view1d), none) << "a 10.0 device writes nothing";
    hw_->ddiKind = 11;
    EXPECT_EQ(draw(nullptr), none);
    EXPECT_EQ(draw(&view2d), none) << "the bit is clear already";
    EXPECT_EQ(draw(&view1d), set);
    EXPECT_EQ(draw(&view1d), none);
    EXPECT_EQ(draw(&view2d), clear);
    EXPECT_EQ(draw(&view2d), none);
    hw_->ddiKind = 10;
}

// With the switch clear, nothing is written and nothing replaced.
TEST_F(ShaderObjectTest, WithoutTheSwitchNothingIsReplaced)
{
    ASSERT_FALSE(hw10ReplacementSwitch(hw_));
    std::vector<ULONG> tokens = SteeredStream("ps_4_0", 139, 0x908835B7);
    HRESULT status = E_FAIL;
    ShaderMemory *s = Create(kHw10CreatePixelShader, &tokens, &status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(s->object.tokens, tokens.data());
    EXPECT_EQ(hw_->replacementCleared, 0u);
    CilResource texture1d = {};
    texture1d.kind = kResKind1D;
    CilView view = {};
    view.resource = &texture1d;
    hw_->ddiKind = 11;
    hw_->stages[kStagePixel10].views[0] = &view;
    ASSERT_EQ(BeginCommands(hw_, 3), S_OK);
    uint32_t *start = hw_->cmdCursor;
    EmitReplacementModeBit(hw_);
    EXPECT_EQ(hw_->cmdCursor, start);
    EXPECT_EQ(EndCommands(hw_), S_OK);
    hw_->stages[kStagePixel10].views[0] = nullptr;
    hw_->ddiKind = 10;
}

// The device's own shaders are the published token programs.
TEST(BuiltinShaders, TheInternalShadersAssembleToTheirTokens)
{
    const std::vector<uint32_t> nullPs = {0x00000040, 0x00000003, 0x0100003E},
                                lines = {0x00020040, 0x00000007, 0x0100305D, 0x0100185C,
                                         0x0200005E, 0x00000002, 0x0100003E},
                                triangles = {0x00020040, 0x00000007, 0x0100385D, 0x0100285C,
                                             0x0200005E, 0x00000003, 0x0100003E};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(kNullPixelTokens), std::end(kNullPixelTokens)), nullPs);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(kExpansionLinesTokens), std::end(kExpansionLinesTokens)),
              lines);
    EXPECT_EQ(
        std::vector<uint32_t>(std::begin(kExpansionTrianglesTokens), std::end(kExpansionTrianglesTokens)),
        triangles);
    for (const uint32_t *r : kReplacementShaders)
        EXPECT_EQ(shaderWalkSm4Tokens(r, r[1], nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
                  S_OK);
}

// The peer's version 1.2 asserts on explicit gradients with a cube (it
// sizes them by the cube's offset components, of which it has none): the
// peer reads the streams with their cube declared as a 2D texture.
HRESULT CubeAs2D(void *, const uint32_t *instr, uint32_t length, uint32_t *out, uint32_t room,
                 uint32_t *written, const Sm4DecodedInstr *decoded, void *)
{
    if (length > room)
        return E_OUTOFMEMORY;
    std::memcpy(out, instr, length * 4);
    if (decoded->opcode == kSm4OpDclResource && decoded->valueA == 6)
        out[0] = (out[0] & ~(0x1Fu << 11)) | 3u << 11;
    *written = length;
    return S_OK;
}

// A peer reads the built-in streams: each, in a minimal container, through
// Debian's vkd3d-compiler into SPIR-V (skipped without the program).
TEST(BuiltinShaders, APeerReadsTheBuiltInStreams)
{
    if (std::system("command -v vkd3d-compiler > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "vkd3d-compiler is not installed";
    const std::string path = ::testing::TempDir() + "qx_builtin_shader.dxbc";
    std::vector<const uint32_t *> streams(std::begin(kReplacementShaders), std::end(kReplacementShaders));
    streams.push_back(kNullPixelTokens);
    streams.push_back(kExpansionLinesTokens);
    streams.push_back(kExpansionTrianglesTokens);
    for (const uint32_t *r : streams) {
        SCOPED_TRACE(std::to_string(r[0]) + " of " + std::to_string(r[1]) + " tokens");
        std::vector<uint32_t> tokens(r[1]);
        uint32_t length = r[1];
        ASSERT_EQ(
            shaderWalkSm4Tokens(r, r[1], nullptr, nullptr, 1, tokens.data(), &length, CubeAs2D, nullptr),
            S_OK);
        tokens.resize(length);
        const std::vector<uint8_t> container = dxbcContainer(tokens, 2, 2);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(container.data()), std::streamsize(container.size()));
        EXPECT_EQ(std::system(("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o /dev/null " + path).c_str()),
                  0);
    }
    std::remove(path.c_str());
}

} // namespace
