// The Direct3D 9 application section's program, written as Direct3D 9
// programs are, against windows.h and d3d9.h alone: a window, the device
// over it, a fixed-function quad lit by a directional and a point light with
// a specular highlight and vertex fog, a textured quad through
// vs_2_0/ps_2_0, a textured quad through the fixed-function texture stages
// and a blended quad, read back through GetRenderTargetData, presented.
#include "d3d9_application.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "d3d9.h"
#include "windows.h"

namespace
{

// Registration, window creation and unregistration must all use the same name.
const char kAppClass[] = "QxD3D9Demo";
// The window's client area, the back buffer's size.
constexpr UINT kAppWidth = 128, kAppHeight = 96;

// vs_2_0: dcl_position v0; dcl_texcoord v1; m4x4 oPos, v0, c0 (by dp4s);
// mov oT0, v1.
const DWORD kAppVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005,
                                  0x900F0001, 0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x03000009,
                                  0xC0020000, 0x90E40000, 0xA0E40001, 0x03000009, 0xC0040000, 0x90E40000,
                                  0xA0E40002, 0x03000009, 0xC0080000, 0x90E40000, 0xA0E40003, 0x02000001,
                                  0xE00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl t0; dcl_2d s0; texld r0, t0, s0; mul r0, r0, c0; mov oC0, r0.
const DWORD kAppPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x90000000,
                                 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03000005,
                                 0x800F0000, 0x80E40000, 0xA0E40000, 0x02000001, 0x800F0800, 0x80E40000,
                                 0x0000FFFF};

// The field order is the one the FVF code XYZ | NORMAL | DIFFUSE prescribes: 12 + 12 + 4 = 28
// bytes, passed as the stride.
struct LitVertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR colour;
};
// The vertex declaration repeats this layout by hand, with the position at offset 0 and the
// texture coordinates at 12, so both must change together.
struct TexturedVertex {
    float x, y, z, u, v;
};
// The rhw member marks the position as already in screen space; with rhw = 1 the x and y values
// are pixels and no transform is applied.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
// FVF order puts the diffuse colour before the texture coordinates, whatever order the flags are
// written in.
struct StagedVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

void Report(const char *what, HRESULT hr)
{
    std::printf("    %-58s -> 0x%08x\n", what, static_cast<unsigned>(hr));
}

// The program: device over the window, the three quads, Present.
long RunScene(HWND window)
{
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    std::printf("    Direct3DCreate9 -> %s, %u adapter(s)\n", d3d ? "an object" : "null",
                d3d ? d3d->GetAdapterCount() : 0u);
    // Direct3DCreate9 reports failure only by a null pointer, so a general error code stands in
    // for the result.
    if (!d3d)
        return E_FAIL;
    // The back buffer's width and height stay 0, which in windowed mode takes them from the client
    // area. The window must therefore be kAppWidth by kAppHeight for the matrices and the
    // read-back surface to fit.
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.hDeviceWindow = window;
    // With an automatic depth buffer the depth test starts enabled, comparing less-or-equal. Every
    // quad in the scene lands at depth 0.5, so later quads pass on equality and drawing order
    // decides what is on top.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9 *d = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &d);
    Report("CreateDevice (windowed, the client area's size, D24S8)", hr);
    if (FAILED(hr)) {
        d3d->Release();
        return hr;
    }
    // Keeps the first failure as the program's answer while the remaining steps still run and are
    // reported.
    HRESULT first = S_OK;
    auto check = [&](const char *what, HRESULT result) {
        Report(what, result);
        if (FAILED(result) && SUCCEEDED(first))
            first = result;
    };
    check("Clear to dark blue, depth 1", d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                                  D3DCOLOR_XRGB(0x10, 0x20, 0x40), 1.0f, 0));
    check("BeginScene", d->BeginScene());

    // The fixed-function quad: world at depth 2, a perspective projection
    // (w = z), one white directional light along +z, a red material.
    D3DMATRIX world = {}, view = {}, projection = {};
    for (int i = 0; i < 4; i++)
        world.m[i][i] = view.m[i][i] = 1;
    // Direct3D multiplies row vectors, so the translation sits in the fourth row: the quad's z of
    // 0 becomes 2.
    world.m[3][2] = 2;
    projection.m[0][0] = 1.0f;
    // The factor 128 / 96 makes up for the wider window. The corner (-1.8, 1.2) at w = 2 projects
    // to (-0.9, 0.8), about pixel (6.4, 9.6); the opposite corner lands near (54.4, 86.4).
    projection.m[1][1] = float(kAppWidth) / float(kAppHeight);
    projection.m[2][2] = 0.5f;
    // Copies z into w. With the 0.5 above, depth after the division is 0.5 * 2 / 2 = 0.5.
    projection.m[2][3] = 1;
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetTransform(D3DTS_VIEW, &view);
    d->SetTransform(D3DTS_PROJECTION, &projection);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    D3DMATERIAL9 material = {};
    material.Diffuse = {0.9f, 0.2f, 0.1f, 1.0f};
    material.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    check("SetLight 0 (directional) and LightEnable", SUCCEEDED(d->SetLight(0, &light)) ? d->LightEnable(0, TRUE)
                                                                                        : E_FAIL);
    // A warm point light in front of the quad's upper left, with its
    // specular highlight, attenuated with distance.
    D3DLIGHT9 bulb = {};
    bulb.Type = D3DLIGHT_POINT;
    bulb.Diffuse = {0.6f, 0.5f, 0.2f, 1.0f};
    bulb.Specular = {1.0f, 1.0f, 0.8f, 1.0f};
    bulb.Position = {-1.4f, 0.8f, 1.0f};
    bulb.Range = 10.0f;
    // The attenuation is 1 / (0.5 + 0.5 * d * d): full strength at distance 1, the light's
    // distance from the quad's plane, and 0.4 at distance 2.
    bulb.Attenuation0 = 0.5f;
    bulb.Attenuation2 = 0.5f;
    // The material is completed here, before SetMaterial hands it to the device.
    material.Specular = {0.8f, 0.8f, 0.8f, 1.0f};
    material.Power = 12.0f;
    check("SetLight 1 (point) and LightEnable", SUCCEEDED(d->SetLight(1, &bulb)) ? d->LightEnable(1, TRUE)
                                                                                 : E_FAIL);
    check("SetMaterial (red diffuse, white specular)", d->SetMaterial(&material));
    d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    // Linear vertex fog towards the background from depth 1 to 5.
    const float fogStart = 1.0f, fogEnd = 5.0f;
    // SetRenderState takes a DWORD, so the float's bits are copied unchanged: 1.0f goes in as
    // 0x3F800000. A plain conversion would pass the integer 1, which reads back as a tiny float.
    DWORD startBits = 0, endBits = 0;
    std::memcpy(&startBits, &fogStart, 4);
    std::memcpy(&endBits, &fogEnd, 4);
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // The same colour as the clear, so the quad fades into the background. At depth 2 the fog
    // factor is (5 - 2) / (5 - 1) = 0.75, which keeps three quarters of the lit colour.
    d->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0x10, 0x20, 0x40));
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    d->SetRenderState(D3DRS_FOGSTART, startBits);
    d->SetRenderState(D3DRS_FOGEND, endBits);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(0x40, 0x40, 0x40));
    // The default source is the vertex colour, which is white here and would replace the
    // material's red.
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    check("SetFVF XYZ | NORMAL | DIFFUSE", d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE));
    // Facing the light at the left, tilted away at the right.
    const LitVertex lit[4] = {{-1.8f, 1.2f, 0, 0, 0, -1, 0xFFFFFFFF},
                              {-0.3f, 1.2f, 0, 0.6f, 0, -0.8f, 0xFFFFFFFF},
                              {-1.8f, -1.2f, 0, 0, 0, -1, 0xFFFFFFFF},
                              {-0.3f, -1.2f, 0, 0.6f, 0, -0.8f, 0xFFFFFFFF}};
    // The normals have unit length and the world matrix does not scale, so no normalising is
    // needed. Against the light along +z the diffuse term is 1 at the left edge and 0.8 at the
    // right.
    check("DrawPrimitiveUP: the lit quad", d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, lit, sizeof lit[0]));
    // Render states persist between draws, so these are switched off to leave the later quads'
    // colours alone.
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);

    // The textured quad: a 4 x 4 MANAGED checker through the application's
    // shaders, tinted by the pixel shader's c0.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    // All four start as null, so a failed creation is caught by the test before drawing and
    // skipped when releasing.
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DTexture9 *texture = nullptr;
    check("CreateVertexDeclaration (position, texcoord)", d->CreateVertexDeclaration(elements, &decl));
    check("CreateVertexShader vs_2_0", d->CreateVertexShader(kAppVertexShader, &vs));
    check("CreatePixelShader ps_2_0", d->CreatePixelShader(kAppPixelShader, &ps));
    check("CreateTexture 4 x 4 A8R8G8B8 MANAGED",
          d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    D3DLOCKED_RECT locked = {};
    if (texture && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        // Rows are Pitch bytes apart, which may be more than 4 * 4, so the row offset is added to
        // a byte pointer before the cast. Texel (0, 0) is blue, (1, 0) white.
        for (UINT y = 0; y < 4; y++)
            for (UINT x = 0; x < 4; x++)
                reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + locked.Pitch * y)[x] =
                    (x + y) % 2 ? 0xFFFFFFFF : 0xFF20A0FF;
        check("LockRect/UnlockRect: the checker", texture->UnlockRect(0));
    }
    if (decl && vs && ps && texture) {
        // Pixels to clip space, a row a register.
        const float matrix[16] = {2.0f / float(kAppWidth), 0, 0, -1, 0, -2.0f / float(kAppHeight), 0, 1,
                                  0, 0, 1, 0, 0, 0, 0, 1};
        // Multiplies the texel: the blue 0x20A0FF becomes about 0x209099.
        const float tint[4] = {1.0f, 0.9f, 0.6f, 1.0f};
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetVertexDeclaration(decl);
        d->SetVertexShader(vs);
        d->SetPixelShader(ps);
        // One row goes into each of c0 to c3, matching the shader's four dp4s. The FLOAT3 position
        // is expanded with w = 1, which brings in the fourth column: x = 71.5 gives 71.5 * 2 / 128
        // - 1, about 0.117.
        d->SetVertexShaderConstantF(0, matrix, 4);
        d->SetPixelShaderConstantF(0, tint, 1);
        d->SetTexture(0, texture);
        // Direct3D 9 puts pixel centres at whole coordinates, so moving the edges by half a pixel
        // makes the quad cover exactly pixels 72 to 119 across and 16 to 63 down, 12 pixels to a
        // texel.
        const float x0 = 72 - 0.5f, y0 = 16 - 0.5f, x1 = 120 - 0.5f, y1 = 64 - 0.5f;
        const TexturedVertex strip[4] = {
            {x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 0}, {x0, y1, 0.5f, 0, 1}, {x1, y1, 0.5f, 1, 1}};
        check("DrawPrimitiveUP: the textured quad", d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip,
                                                                      sizeof strip[0]));
        d->SetTexture(0, nullptr);
        // Null shaders bring back the fixed-function pipeline; with the pixel shader still bound,
        // the texture stage states set below would have no effect.
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }

    // A fixed-function textured quad: pre-transformed, the checker
    // modulated twice over by a diffuse gradient through texture stage 0.
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d->SetTexture(0, texture);
    // Doubling the product makes a diffuse value of 0x80 roughly neutral: a white texel under
    // 0x804020 gives about 0xFF8040, and larger results are clamped.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    const StagedVertex staged[4] = {{106 - 0.5f, 68 - 0.5f, 0.5f, 1, 0xFF804020, 0, 0},
                                    {126 - 0.5f, 68 - 0.5f, 0.5f, 1, 0xFF208040, 1, 0},
                                    {106 - 0.5f, 92 - 0.5f, 0.5f, 1, 0xFF402080, 0, 1},
                                    {126 - 0.5f, 92 - 0.5f, 0.5f, 1, 0xFF808080, 1, 1}};
    check("DrawPrimitiveUP: the texture-stage quad (MODULATE2X)",
          d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, staged, sizeof staged[0]));
    d->SetTexture(0, nullptr);

    // The blended quad: pre-transformed, half-transparent green over both.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The result is source * a + destination * (1 - a). With a = 0x80 / 0xFF, about 0.5, the green
    // over the plain background 0x102040 comes to about 0x189040.
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Stage 0 still holds MODULATE2X with the texture as an argument. Colour and alpha are both
    // taken from the vertex instead, and that alpha is what the blend factors use.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const D3DCOLOR green = D3DCOLOR_ARGB(0x80, 0x20, 0xFF, 0x40);
    const ScreenVertex blended[4] = {{24, 56, 0.5f, 1, green},
                                     {104, 56, 0.5f, 1, green},
                                     {24, 84, 0.5f, 1, green},
                                     {104, 84, 0.5f, 1, green}};
    check("DrawPrimitiveUP: the blended quad", d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, blended,
                                                                 sizeof blended[0]));
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    check("EndScene", d->EndScene());
    // The frame read back before it is shown: the back buffer into a
    // SYSTEMMEM plain surface.
    IDirect3DSurface9 *back = nullptr, *copy = nullptr;
    // The copy has to come before Present, because D3DSWAPEFFECT_DISCARD leaves the back buffer's
    // contents undefined afterwards.
    check("GetBackBuffer", d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    // GetRenderTargetData does not scale or convert: this surface must have the back buffer's size
    // and format, and the latter follows the display mode because D3DFMT_UNKNOWN was requested.
    check("CreateOffscreenPlainSurface SYSTEMMEM",
          d->CreateOffscreenPlainSurface(kAppWidth, kAppHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr));
    if (back && copy && SUCCEEDED(d->GetRenderTargetData(back, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        auto at = [&](UINT x, UINT y) {
            // The top byte of an X8R8G8B8 pixel carries no defined value, so it is masked off.
            return reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + locked.Pitch * y)[x] &
                   0xFFFFFF;
        };
        // One probe for each kind of area: (8, 8) is background, (30, 40) the lit quad, (96, 40)
        // the textured quad, and (64, 70) the blended quad where only background lies beneath it.
        std::printf("    GetRenderTargetData: pixel (8, 8) 0x%06x, (30, 40) 0x%06x, (96, 40) 0x%06x, (64, 70) "
                    "0x%06x\n",
                    static_cast<unsigned>(at(8, 8)), static_cast<unsigned>(at(30, 40)),
                    static_cast<unsigned>(at(96, 40)), static_cast<unsigned>(at(64, 70)));
        copy->UnlockRect();
    }
    for (IDirect3DSurface9 *surface : {back, copy})
        if (surface)
            surface->Release();
    check("Present to the window", d->Present(nullptr, nullptr, nullptr, nullptr));
    // The casts to the common base let one loop release four different interfaces; a null pointer
    // stays null through the cast. The device goes after its objects.
    for (IUnknown *object : {static_cast<IUnknown *>(decl), static_cast<IUnknown *>(vs),
                             static_cast<IUnknown *>(ps), static_cast<IUnknown *>(texture)})
        if (object)
            object->Release();
    d->Release();
    d3d->Release();
    return first;
}

} // namespace

HWND__ *CreateDemoAppWindow(int x, int y, int width, int height)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kAppClass;
    RegisterClassA(&wc);
    // A WS_POPUP window without border styles has no frame, so x, y, width and height describe the
    // client area itself.
    return CreateWindowExA(0, kAppClass, "Direct3D 9", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

long RunDemoAppScene(HWND__ *window)
{
    return RunScene(window);
}

void DestroyDemoAppWindow(HWND__ *window)
{
    // The window must go first, since a class cannot be unregistered while a window of it exists.
    // With a null window the class is still removed.
    if (window)
        DestroyWindow(window);
    UnregisterClassA(kAppClass, GetModuleHandleA(nullptr));
}
