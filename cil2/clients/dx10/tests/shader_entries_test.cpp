// Shader entries through the test runtime: sizes with the handle part and
// the token copy, creation (stage from the version token, the copy behind
// the hardware record, the compiled body), refusals of missing code and of
// a program of the wrong type, and destruction.
#include <memory>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "ddi/shader_entries.h"
#include "shaders/shader_objects.h"

namespace
{

class ShaderEntriesTest : public D3D10Test
{
  protected:
    void Start()
    {
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(0xA0001, &result);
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

} // namespace
