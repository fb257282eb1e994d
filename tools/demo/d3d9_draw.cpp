// The draw section (see d3d9_draw.h): the declaration's generated shader is
// read in place from the loaded driver's records and printed token by
// token; the triangle's draw result is printed as the entries answer it.
#include "d3d9_draw.h"

#include <cstdio>

#include "d3d9_objects.h"
#include "hw/shader_objects.h"

void DemonstrateD3D9Draw(simd3d9::Runtime &runtime)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    // POSITIONT, COLOR 0 and two texture coordinates.
    const D3DDDIVERTEXELEMENT elements[] = {
        {0, 0, 3, 0, 9, 0}, {0, 16, 4, 0, 10, 0}, {0, 20, 1, 0, 5, 0}, {0, 28, 1, 0, 5, 1}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {5, nullptr};
    const HRESULT created = f.pfnCreateVertexShaderDecl(device, &decl, elements);
    std::printf("direct3d9: CreateVertexShaderDecl (POSITIONT, COLOR 0, two coordinates) -> 0x%08x\n",
                static_cast<unsigned>(created));
    const auto *d = static_cast<const HwDeclObject *>(decl.ShaderHandle);
    const auto *generated = d ? static_cast<const HwShaderObject *>(d->generatedShader) : nullptr;
    if (generated && generated->tokens) {
        std::printf("direct3d9: generated vs_1_1 (%u tokens):", generated->tokenBytes / 4);
        for (uint32_t i = 0; i < generated->tokenBytes / 4; i++)
            std::printf("%s%08x", i % 8 ? " " : "\n    ", static_cast<unsigned>(generated->tokens[i]));
        std::printf("\n");
    }

    // A pre-transformed triangle from user memory: x, y, z, rhw, colour.
    struct Vertex {
        float x, y, z, rhw;
        uint32_t color;
        float u0, v0, u1, v1;
    };
    const Vertex triangle[] = {{8, 8, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0},
                               {56, 16, 0.5f, 1, 0xFF00FF00, 1, 0, 1, 0},
                               {24, 56, 0.5f, 1, 0xFF0000FF, 0, 1, 0, 1}};
    f.pfnSetVertexShaderDecl(device, decl.ShaderHandle);
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, sizeof(Vertex)};
    f.pfnSetStreamSourceUm(device, &stream, triangle);
    const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, 1};
    std::printf("direct3d9: DrawPrimitive (user-memory, pre-transformed triangle) -> 0x%08x\n",
                static_cast<unsigned>(f.pfnDrawPrimitive(device, &draw, nullptr)));
    const D3DDDIARG_SETSTREAMSOURCE none = {0, nullptr, 0, 0};
    f.pfnSetStreamSource(device, &none);
    std::printf("direct3d9: DeleteVertexShaderDecl -> 0x%08x\n",
                static_cast<unsigned>(f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle)));
}
