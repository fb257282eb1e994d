// Shader objects on a created device: sizes by program type, the CRC and
// serial, the first variant keyed by the stage key, compiled code that runs
// on the shader unit, refusals, stream output, and the device's own shaders.
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/frontend/tests/sm4_asm.h"
#include "compiler/core/decl.h"
#include "d3d10_fixture.h"
#include "shaders/shader_objects.h"
#include "sim/shader_unit.h"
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
               "add o0.xyzw, v0.xyzw, l(1.0, 2.0, 3.0, 4.0)")("mul o1.xyzw, v0.yxwz, l(2.0, 2.0, 0.5, 0.5)")("ret")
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
    EXPECT_EQ(all, 408 + body + 36);
    EXPECT_EQ(uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &noEntries)), all - 36);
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
        {"operandTypeSixteen", kHw10CreatePixelShader, Sm4Asm("ps_4_0")("raw 0x02000036")("raw 0x000100F2").end()},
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
    std::vector<ULONG> tokens = Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(1.0, 0.5, 0.25, 1.0)")("ret")
                                    .end();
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
    const CilStreamOutputEntry one[] = {{0, 0, 0xF, 0}};
    uint32_t stride = 0x123456 | 0x1000000;
    const uint32_t before = hw_->shaderSerial;
    const Hw10StreamOutputCreate create = {nullptr, 1};
    shaders_.push_back(
        std::make_unique<ShaderMemory>(uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &create))));
    ShaderMemory *s = shaders_.back().get();
    EXPECT_EQ(s->size, 408u + 36);
    s->object.streamEntries = const_cast<CilStreamOutputEntry *>(one);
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

    const CilStreamOutputEntry two[] = {{0, 0, 0x7, 0}, {1, 1, 0xF, 0}};
    EXPECT_EQ(hw10StreamOutputValue(two, 2, 64), 1u << 29 | 1u << 25 | 1u << 26 | 12u << 5 | 16u << 10);
    const CilStreamOutputEntry gaps[] = {{2, 0, 0x5, 0}, {1, 1, 0x9, 0}};
    EXPECT_EQ(hw10StreamOutputValue(gaps, 2, 64), 1u << 29 | 1u << 27 | 1u << 26) << "masks with gaps add nothing";

    // With code: the geometry shader is compiled and the block follows it.
    std::vector<ULONG> gs = Sm4Asm("gs_4_0")("dcl_inputprimitive point")("dcl_outputtopology pointlist")(
                                "dcl_input v[1][0].xyzw")("dcl_output o0.xyzw")("dcl_maxout 1")(
                                "mov o0.xyzw, v[0][0].xyzw")("emit")("ret")
                                .end();
    const Hw10StreamOutputCreate withCode = {gs.data(), 1};
    shaders_.push_back(
        std::make_unique<ShaderMemory>(uint32_t(Call(kHw10CalcPrivateGeometryShaderWithStreamOutput, &withCode))));
    ShaderMemory *g = shaders_.back().get();
    g->object.tokens = gs.data();
    g->object.streamEntries = const_cast<CilStreamOutputEntry *>(one);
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
    EXPECT_NE(hw_->dirtyMarks[kHw10MarksB] & kHw10MarkGeometryShader, 0u);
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
    hw_->dirtyMarks[kHw10MarksB] = 0;
    hw_->topology = 4;
    ASSERT_EQ(SelectExpansionShader(hw_), S_OK);
    EXPECT_FALSE(hw_->stages[kStageGeometry10].shader);
    EXPECT_EQ(hw_->geometryOutputFlag, 0u);
    EXPECT_NE(hw_->geometryPending & kHw10GeometryPendingShader, 0u);
    EXPECT_NE(hw_->dirtyMarks[kHw10MarksB] & kHw10MarkGeometryShader, 0u);

    // An application geometry shader stays through adjacency draws.
    std::vector<ULONG> gs = Sm4Asm("gs_4_0")("dcl_inputprimitive triangleadj")("dcl_outputtopology pointlist")(
                                "dcl_input v[6][0].xyzw")("dcl_output o0.xyzw")("dcl_maxout 1")(
                                "mov o0.xyzw, v[0][0].xyzw")("emit")("ret")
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

} // namespace
