// The Direct3D 10 section's shaders: the triangle's vertex and pixel shaders
// created on the loaded device's hardware object (its methods reached
// through the device record in the runtime's memory), with their sizes,
// CRCs, serials and compiled code sizes; then destroyed. The triangle's
// shaders' tokens, assembled here.
#include "direct3d10.h"

#include <cstdio>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "ddi/d3d10_device.h"
#include "shaders/shader_objects.h"
#include "util/hash_table.h"

// The two programs meet at register 1: the vertex shader writes the colour to o1 and the pixel
// shader reads it from v1, so a change of register must be made in both.
std::vector<uint32_t> D3D10TriangleShader(bool vertex)
{
    std::vector<ULONG> t;
    if (vertex)
        t = Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")(
                   "dcl_output o1.xyzw")("mov o0.xyzw, v0.xyzw")("mov o1.xyzw, v1.xyzw")("ret")
            .end();
    else
        t = Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")("mov o0.xyzw, v1.xyzw")("ret")
                .end();
    return std::vector<uint32_t>(t.begin(), t.end());
}

void PrintD3D10Shaders(void *deviceMemory)
{
    HardwareDevice10 *hw = static_cast<Device10 *>(deviceMemory)->hw;
    const std::vector<uint32_t> vsWords = D3D10TriangleShader(true), psWords = D3D10TriangleShader(false);
    // These vectors must outlive the loop, since the table keeps pointers to them and each shader
    // object points at their words.
    std::vector<ULONG> vs(vsWords.begin(), vsWords.end()), ps(psWords.begin(), psWords.end());
    const struct {
        const char *name;
        std::vector<ULONG> *tokens;
        Hw10Slot create;
    } shaders[] = {{"vertex", &vs, kHw10CreateVertexShader}, {"pixel", &ps, kHw10CreatePixelShader}};
    auto *null = static_cast<Hw10ShaderHead *>(hw->internalShaders[0]);
    std::printf("direct3d10: null pixel shader %s at device creation\n",
                null && null->body ? "made" : "missing");
    for (const auto &s : shaders) {
        Hw10Args args = {};
        // Word 0 changes meaning between calls: the token address for the size query, then the
        // address of the shader object for creation and destruction.
        args.word[0] = reinterpret_cast<Hw10Word>(s.tokens->data());
        const uint32_t size = uint32_t(hw10Call(hw, kHw10CalcPrivateShaderSize, &args));
        // The caller supplies the storage for the hardware shader, so its size has to be asked for
        // first. The record is freed at the end of the iteration, after the destroy call.
        std::vector<uint8_t> record(size, 0);
        Shader10 object = {};
        object.tag = kShader10Tag;
        object.tokens = s.tokens->data();
        object.hardwareShader = record.data();
        args.word[0] = reinterpret_cast<Hw10Word>(&object);
        const HRESULT hr = hw10Call(hw, s.create, &args);
        auto *head = static_cast<Hw10ShaderHead *>(object.hardwareShader);
        // Without a body there is no variant table to look in, and the code size is printed as 0.
        const auto *entry =
            head->body ? static_cast<const __CilShaderVariant *>(hashItem(head->body->shader.variants, 0))
                       : nullptr;
        std::printf(
            "direct3d10: %s shader of %zu tokens: private size %u bytes, CRC-32 0x%08x, create -> 0x%08x, "
            "serial %u, %u bytes of code\n",
            s.name, s.tokens->size(), size, object.reserved, static_cast<unsigned>(hr), head->serial,
            entry ? entry->codeSize : 0);
        // Word 0 still holds the object's address from the create call.
        hw10Call(hw, kHw10DestroyShader, &args);
    }
}
