// The draw section (see d3d9_draw.h): the declaration's generated shader is
// read in place from the loaded driver's records and printed token by
// token.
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

    std::printf("direct3d9: DeleteVertexShaderDecl -> 0x%08x\n",
                static_cast<unsigned>(f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle)));
}
