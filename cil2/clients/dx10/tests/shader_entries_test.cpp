// Shader entries through the test runtime: sizes with the handle part and
// the token copy, creation (stage from the version token, the copy behind
// the hardware record, the compiled body), refusals of missing code and of
// a program of the wrong type, and destruction.
#include <memory>
#include <vector>

#include "compiler/core/context.h"

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "ddi/shader_entries.h"
#include "shaders/shader_objects.h"
#include "util/hash_table.h"

namespace
{

class ShaderEntriesTest : public D3D10Test
{
  protected:
    void Start(UINT interfaceVersion = 0xA0001)
    {
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(interfaceVersion, &result);
        ASSERT_EQ(result, S_OK);
    }
    D3D11DDI_DEVICEFUNCS &F() { return runtime_->Device(device_).funcs; }
    D3D10DDI_HDEVICE Dev() { return runtime_->Device(device_).Handle(); }
    std::vector<HRESULT> Errors()
    {
        std::vector<HRESULT> out;
        for (const simd3d10::ErrorReport &e : runtime_->Errors())
            out.push_back(e.result);
        runtime_->ClearErrors();
        return out;
    }
    int device_ = -1;
    uint32_t token_ = 0;
};

TEST_F(ShaderEntriesTest, AVertexShaderThroughItsEntries)
{
    Start();
    std::vector<ULONG> vs = Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")(
                                "mov o0.xyzw, v0.xyzw")("ret")
                                .end();
    const SIZE_T size = F().pfnCalcPrivateShaderSize(Dev(), vs.data(), nullptr);
    EXPECT_EQ(size, SIZE_T(176 + kHw10VertexHeadBytes + kHw10BodyBytes + 4 * vs.size()));
    std::vector<uint8_t> memory(size, 0xEE);
    F().pfnCreateVertexShader(Dev(), vs.data(), {memory.data()}, {&token_}, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    auto *object = reinterpret_cast<Shader10 *>(memory.data());
    EXPECT_EQ(object->tag, kShader10Tag);
    EXPECT_EQ(object->stage, 1u);
    EXPECT_EQ(object->runtimeHandle, &token_);
    EXPECT_EQ(object->hardwareShader, memory.data() + 176);
    // The tokens are copied behind the record; the application's may go.
    const uint8_t *copy = memory.data() + 176 + kHw10VertexHeadBytes + kHw10BodyBytes;
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(object->tokens), copy);
    EXPECT_EQ(std::vector<ULONG>(object->tokens, object->tokens + vs.size()), vs);
    auto *head = static_cast<Hw10ShaderHead *>(object->hardwareShader);
    EXPECT_EQ(head->stage, uint32_t(kCilStageVertex));
    EXPECT_NE(head->body, nullptr);
    F().pfnDestroyShader(Dev(), {memory.data()});
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // Destroyed: a second destruction is a stale handle.
    F().pfnDestroyShader(Dev(), {memory.data()});
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
}

TEST_F(ShaderEntriesTest, MissingCodeAndTheWrongProgramAreRefused)
{
    Start();
    std::vector<ULONG> vs = Sm4Asm("vs_4_0")("ret").end();
    std::vector<uint8_t> memory(F().pfnCalcPrivateShaderSize(Dev(), vs.data(), nullptr), 0);
    F().pfnCreatePixelShader(Dev(), nullptr, {memory.data()}, {&token_}, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_OUTOFMEMORY});
    // A vertex program handed to the pixel entry: the method refuses it.
    F().pfnCreatePixelShader(Dev(), vs.data(), {memory.data()}, {&token_}, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_OUTOFMEMORY});
    // A length token past 32 bits of bytes is refused before anything is sized from it.
    const UINT huge[2] = {0x10040, 0x40000000};
    EXPECT_EQ(F().pfnCalcPrivateShaderSize(Dev(), huge, nullptr), SIZE_T(0xFFFFFFFF));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_OUTOFMEMORY});
}

} // namespace

namespace
{

TEST_F(ShaderEntriesTest, StreamOutputDeclarationsInOneForm)
{
    Start();
    Device10 *device = DeviceAt(device_);
    // The 10 layout with entries in slots 0 and 1: strides from the masks.
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY two[] = {{0, 0, 15}, {1, 2, 3}};
    const UINT code[2] = {0x20040, 2};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT ten = {code, two, 2, 40};
    NormalizedStreamOutput n;
    ASSERT_TRUE(NormalizeStreamOutputDecl(device, &ten, &n));
    EXPECT_EQ(n.shaderCode, code);
    EXPECT_EQ(n.entries, two);
    EXPECT_EQ(n.entryCount, 2u | kStreamOutputTenLayout);
    EXPECT_EQ(n.strideCount, 2u);
    EXPECT_EQ(std::vector<UINT>(n.strides, n.strides + 2), (std::vector<UINT>{16, 8}));
    EXPECT_EQ(n.singleBuffer, 0u);
    EXPECT_EQ(n.rasterizedStream, 0u);
    // Every entry in slot 0: one stride, the arguments' own, and one buffer.
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY one[] = {{0, 0, 15}, {0, 1, 7}};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT single = {code, one, 2, 28};
    ASSERT_TRUE(NormalizeStreamOutputDecl(device, &single, &n));
    EXPECT_EQ(n.strideCount, 1u);
    EXPECT_EQ(n.strides[0], 28u);
    EXPECT_EQ(n.singleBuffer, 1u);
    // A mask of no size leaves the stride; a slot past the buffers is refused.
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY odd[] = {{2, 0, 5}};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT oddArgs = {code, odd, 1, 0};
    ASSERT_TRUE(NormalizeStreamOutputDecl(device, &oddArgs, &n));
    EXPECT_EQ(n.strideCount, 3u);
    EXPECT_EQ(std::vector<UINT>(n.strides, n.strides + 3), (std::vector<UINT>{0, 0, 0}));
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY far[] = {{4, 0, 15}};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT farArgs = {code, far, 1, 0};
    EXPECT_FALSE(NormalizeStreamOutputDecl(device, &farArgs, &n));
    EXPECT_FALSE(NormalizeStreamOutputDecl(device, nullptr, &n));
}


// A geometry program writing a position and two more registers, one
// vertex per point.
std::vector<ULONG> ThreeOutputGeometry()
{
    return Sm4Asm("gs_4_0")("dcl_inputprimitive point")("dcl_outputtopology pointlist")(
               "dcl_input v[1][0].xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
               "dcl_output o2.xyzw")("dcl_maxout 1")("mov o0.xyzw, v[0][0].xyzw")(
               "mul o1.xyzw, v[0][0].xyzw, l(2.0, 2.0, 2.0, 2.0)")("add o2.xyzw, v[0][0].xyzw, l(1.0, 1.0, 1.0, 1.0)")(
               "emit")("ret")
        .end();
}

struct StreamOutputCase {
    const char *name;
    UINT interfaceVersion;
    bool withCode;
};

// Through both forms of the entry: the runtime's records stored behind the
// token copy, the strides behind them; the hardware record's block carries
// the buffers in its register value and the declaration in the form the
// linkage routes ({stream, vertex output register, mask}).
TEST_F(ShaderEntriesTest, GeometryShadersWithStreamOutputThroughTheirEntries)
{
    const StreamOutputCase cases[] = {
        {"10 form", 0xA0001, true},
        {"11 form", 0xB000A, true},
        {"10 form, no geometry program", 0xA0001, false},
    };
    const std::vector<ULONG> gs = ThreeOutputGeometry();
    for (const StreamOutputCase &c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.interfaceVersion);
        const bool eleven = c.interfaceVersion >= 0xB000A;
        // Register 2 whole into buffer 0, register 1's xy into buffer 1.
        const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY tenEntries[] = {{0, 2, 0xF}, {1, 1, 0x3}};
        const D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY elevenEntries[] = {{0, 0, 2, 0xF}, {0, 1, 1, 0x3}};
        const UINT strides[] = {16, 8};
        const UINT *code = c.withCode ? gs.data() : nullptr;
        const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT ten = {code, tenEntries, 2, 0};
        const D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT elevenArgs = {code, elevenEntries, 2, strides, 2, 0};
        const auto *args = eleven ? reinterpret_cast<const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *>(&elevenArgs)
                                  : &ten;

        const uint32_t record = 408 + (c.withCode ? kHw10BodyBytes : 0) + kHw10StreamOutputEntriesAt + 2 * 16;
        const uint32_t tokenBytes = c.withCode ? uint32_t(4 * gs.size()) : 0;
        const SIZE_T size = F().pfnCalcPrivateGeometryShaderWithStreamOutput(Dev(), args, nullptr);
        ASSERT_EQ(size, SIZE_T(176 + record + tokenBytes + 2 * 16 + 2 * 4));
        std::vector<uint8_t> memory(size + 16, 0xEE);
        F().pfnCreateGeometryShaderWithStreamOutput(Dev(), args, {memory.data()}, {&token_}, nullptr);
        ASSERT_EQ(Errors(), std::vector<HRESULT>{});
        for (size_t i = size; i < memory.size(); i++)
            ASSERT_EQ(memory[i], 0xEE) << "written past the size at " << i;

        auto *object = reinterpret_cast<Shader10 *>(memory.data());
        EXPECT_EQ(object->stage, 2u);
        uint8_t *behind = memory.data() + 176 + record;
        if (c.withCode) {
            ASSERT_EQ(reinterpret_cast<uint8_t *>(object->tokens), behind);
            EXPECT_EQ(std::vector<ULONG>(object->tokens, object->tokens + gs.size()), gs);
        } else {
            EXPECT_EQ(object->tokens, nullptr);
        }
        ASSERT_EQ(object->streamEntries, behind + tokenBytes);
        const auto *stored = static_cast<const Hw10StreamOutputDecl *>(object->streamEntries);
        EXPECT_EQ(object->streamEntryCount, 2u);
        EXPECT_EQ((std::vector<uint32_t>{stored[0].stream, stored[0].outputSlot, stored[0].registerIndex,
                                         stored[0].registerMask, stored[1].stream, stored[1].outputSlot,
                                         stored[1].registerIndex, stored[1].registerMask}),
                  (std::vector<uint32_t>{0, 0, 2, 0xF, 0, 1, 1, 0x3}));
        ASSERT_EQ(reinterpret_cast<uint8_t *>(object->streamStrides), behind + tokenBytes + 32);
        EXPECT_EQ(object->streamStrideCount, 2u);
        EXPECT_EQ(std::vector<UINT>(object->streamStrides, object->streamStrides + 2), (std::vector<UINT>{16, 8}));
        EXPECT_EQ(object->singleBuffer, 0u);

        auto *head = static_cast<Hw10ShaderHead *>(object->hardwareShader);
        ASSERT_TRUE(head->streamOutput);
        const Hw10StreamOutputBlock &block = *head->streamOutput;
        EXPECT_EQ(block.entryCount, 2u);
        EXPECT_EQ(block.singleBuffer, 0u);
        EXPECT_EQ(block.writeValue, 1u << 29 | 1u << 25 | 16u << 5 | 1u << 26 | 8u << 10);
        ASSERT_TRUE(block.entries);
        const CilStreamOutputEntry &e0 = block.entries[0], &e1 = block.entries[1];
        EXPECT_EQ((std::vector<int64_t>{e0.stream, e0.slot, e0.mask, e1.stream, e1.slot, e1.mask}),
                  (std::vector<int64_t>{0, 2, 0xF, 0, 1, 0x3}));

        if (c.withCode) {
            // The compiler took the program; the routing of the declaration
            // over its outputs gives registers 2 and 1 the first two output
            // indices, in declaration order.
            ASSERT_TRUE(head->body);
            auto *entry = static_cast<__CilShaderVariant *>(hashItem(head->body->shader.variants, 0));
            ASSERT_TRUE(entry);
            EXPECT_GT(entry->codeSize, 0u);
            const ScOutputDeclBlock *outputs = scOutputOutputBlock(&entry->output, scShaderKind(entry->context));
            ASSERT_TRUE(outputs);
            ASSERT_TRUE(outputs->slots[1] && outputs->slots[2]);
            const CilStreamOutputDesc desc = {block.entryCount, 0, block.entries};
            int32_t indices[SC_OUTPUT_SLOTS];
            std::fill(std::begin(indices), std::end(indices), -1);
            std::vector<uint32_t> words(kCilLinkageDwords, 0);
            EXPECT_EQ(cilRouteStreamOutput(&desc, indices, outputs, 1, 0, words.data()), 2u);
            EXPECT_EQ(indices[2], 0);
            EXPECT_EQ(indices[1], 1);
            EXPECT_EQ(indices[0], -1) << "the position is not streamed";
            EXPECT_EQ(words[kLinkOutputMap] & 0xFFFF,
                      uint32_t(outputs->slots[2]->c[0].hwNumber) | uint32_t(outputs->slots[1]->c[0].hwNumber) << 8);
        }
        F().pfnDestroyShader(Dev(), {memory.data()});
        EXPECT_EQ(Errors(), std::vector<HRESULT>{});
        runtime_->Close(); // the next case opens the adapter at its own level
    }
}

// Arguments that cannot be read are refused before anything is copied:
// no arguments, entries without their array, more entries than a
// description holds, a buffer past the four.
TEST_F(ShaderEntriesTest, UnreadableStreamOutputArgumentsAreRefused)
{
    Start();
    const std::vector<ULONG> gs = ThreeOutputGeometry();
    std::vector<D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY> many(kCilStreamOutputEntries + 1, {0, 1, 0xF});
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY far[] = {{4, 1, 0xF}};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT noArray = {gs.data(), nullptr, 1, 16},
                                                          tooMany = {gs.data(), many.data(), UINT(many.size()), 16},
                                                          pastBuffers = {gs.data(), far, 1, 16};
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *bad[] = {nullptr, &noArray, &tooMany, &pastBuffers};
    for (const auto *args : bad) {
        EXPECT_EQ(F().pfnCalcPrivateGeometryShaderWithStreamOutput(Dev(), args, nullptr), SIZE_T(0xFFFFFFFF));
        std::vector<uint8_t> memory(4096, 0xEE);
        F().pfnCreateGeometryShaderWithStreamOutput(Dev(), args, {memory.data()}, {&token_}, nullptr);
        EXPECT_EQ(Errors(), (std::vector<HRESULT>{E_OUTOFMEMORY, E_OUTOFMEMORY}));
        EXPECT_EQ(memory[0], 0xEE) << "nothing written";
    }
    // Exactly as many entries as a description holds are taken.
    many.pop_back();
    const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT full = {gs.data(), many.data(), UINT(many.size()), 16};
    const SIZE_T size = F().pfnCalcPrivateGeometryShaderWithStreamOutput(Dev(), &full, nullptr);
    ASSERT_NE(size, SIZE_T(0xFFFFFFFF));
    std::vector<uint8_t> memory(size, 0);
    F().pfnCreateGeometryShaderWithStreamOutput(Dev(), &full, {memory.data()}, {&token_}, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    F().pfnDestroyShader(Dev(), {memory.data()});
}

} // namespace
