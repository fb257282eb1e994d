// Direct3D 9 programs as applications write them, against windows.h and
// d3d9.h alone: each makes its device over the window, draws one frame and
// presents it, and answers the first failure.
#include "application_programs.h"

#include <array>
#include <cmath>
#include <cstring>

#include "d3d9.h"
#include "windows.h"

namespace
{

// Runs small Direct3D 9 programs, one function each, which make a device over a window, set
// states, draw, present, and return the first failing HRESULT or a record of answers. Program and
// ExProgram own the device: Check keeps the first failure while later calls go on, and the
// destructors release the objects on return. A frame's quads become vertices in QuadTriangles and
// are drawn from a buffer or from memory. The refusal programs turn this round: they make bad
// calls and note the result and whether the driver's call counter moved.
struct ColouredVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
// Must describe ColouredVertex exactly: four floats and a colour, 20 bytes. XYZRHW means the
// positions are already in pixels, so the transforms and lighting are skipped.
constexpr DWORD kColouredFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Two triangles over [x0, x1) x [y0, y1), as a list.
void QuadTriangles(const AppQuad &q, ColouredVertex *out)
{
    // Writes six vertices, so the caller must leave room for six per quad.
    const float x0 = float(q.x0), y0 = float(q.y0), x1 = float(q.x1), y1 = float(q.y1);
    // Top-left, top-right, bottom-left, then top-right, bottom-right, bottom-left. Both triangles
    // run clockwise on the screen, so the default culling of counter-clockwise triangles keeps
    // them. The index patterns elsewhere rely on the two groups of three.
    const ColouredVertex corners[6] = {{x0, y0, 0.5f, 1.0f, q.colour}, {x1, y0, 0.5f, 1.0f, q.colour},
                                       {x0, y1, 0.5f, 1.0f, q.colour}, {x1, y0, 0.5f, 1.0f, q.colour},
                                       {x1, y1, 0.5f, 1.0f, q.colour}, {x0, y1, 0.5f, 1.0f, q.colour}};
    std::memcpy(out, corners, sizeof corners);
}

// Holds one program's objects together with its first failure. Create must succeed before Fill or
// DrawFrame, which use the device without testing it.
struct Program {
    HRESULT status = S_OK;
    IDirect3D9 *d3d = nullptr;
    IDirect3DDevice9 *device = nullptr;
    IDirect3DVertexBuffer9 *buffer = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;

    // Remembers the first failure and answers for this call alone, which lets calls be chained in
    // conditions. After E_FAIL, a later D3DERR_INVALIDCALL leaves the status at E_FAIL. Success
    // codes such as S_FALSE count as success.
    bool Check(HRESULT hr)
    {
        if (FAILED(hr) && SUCCEEDED(status))
            status = hr;
        return SUCCEEDED(hr);
    }
    bool Create(HWND window, UINT width, UINT height)
    {
        // An interface put in d3d beforehand is kept; that is how a program uses one it got from a
        // module it loaded itself.
        if (!d3d)
            d3d = Direct3DCreate9(D3D_SDK_VERSION);
        // A null object comes without an HRESULT, so E_FAIL stands in for the reason.
        if (!d3d)
            return Check(E_FAIL);
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // In a windowed chain an unknown format means the display's current format.
        pp.BackBufferFormat = D3DFMT_UNKNOWN;
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.hDeviceWindow = window;
        return Check(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
    }
    // The quads' vertices in a buffer of the pool (SYSTEMMEM included).
    bool Fill(const std::vector<AppQuad> &quads, D3DPOOL pool)
    {
        // Six vertices of 20 bytes a quad: two quads take 240 bytes.
        const UINT bytes = UINT(quads.size() * 6 * sizeof(ColouredVertex));
        if (!Check(
                device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kColouredFvf, pool, &buffer, nullptr)))
            return false;
        void *data = nullptr;
        // Offset and size 0 lock the whole buffer.
        if (!Check(buffer->Lock(0, 0, &data, 0)))
            return false;
        // Quad i starts at vertex 6 * i. The index arithmetic below and the vertex counts in
        // DrawFrame use the same layout.
        for (size_t i = 0; i < quads.size(); i++)
            QuadTriangles(quads[i], static_cast<ColouredVertex *>(data) + 6 * i);
        if (!Check(buffer->Unlock()))
            return false;
        // Indexed frames draw the quads last to first through 16-bit
        // indices, each triangle's corners reversed (no culling is on).
        if (pool != D3DPOOL_DEFAULT || indexed == false)
            return true;
        // One index per vertex, two bytes each. The indices fit a WORD for up to 10922 quads, that
        // is 65532 vertices.
        const UINT count = UINT(quads.size() * 6);
        if (!Check(device->CreateIndexBuffer(count * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                             &indices, nullptr)) ||
            !Check(indices->Lock(0, 0, &data, 0)))
            return false;
        for (UINT i = 0; i < count; i++) {
            // Two quads give 8, 7, 6, 11, 10, 9 and then 2, 1, 0, 5, 4, 3: the last quad first,
            // its triangles in order, the corners of each triangle backwards.
            const UINT quad = UINT(quads.size()) - 1 - i / 6, corner = i % 6;
            static_cast<WORD *>(data)[i] = WORD(quad * 6 + corner / 3 * 3 + 2 - corner % 3);
        }
        return Check(indices->Unlock());
    }
    // Read by Fill, so it must be set before Fill is called; otherwise no index buffer is made.
    bool indexed = false;
    // Draws and presents one frame, going on after a failure so that the scene is closed and the
    // first failure kept. The buffered paths need Fill to have run; the two user paths take their
    // vertices from the frame itself.
    void DrawFrame(const AppFrame &frame)
    {
        Check(device->SetRenderState(D3DRS_LIGHTING, FALSE));
        Check(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        // Cleared before this frame turns the scissor test on, because an enabled scissor
        // rectangle would also limit the clear.
        Check(device->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        if (frame.scissored) {
            // The four numbers are left, top, right and bottom.
            const RECT scissor = {frame.scissor[0], frame.scissor[1], frame.scissor[2], frame.scissor[3]};
            IDirect3DStateBlock9 *block = nullptr;
            // If the recording cannot begin, the rectangle is set directly in the branch below and
            // the failure stays in the status.
            if (frame.scissorBlock && Check(device->BeginStateBlock())) {
                Check(device->SetScissorRect(&scissor));
                Check(device->EndStateBlock(&block));
                // The whole frame is set after the recording, so the narrow rectangle can come
                // into force through the block's Apply and in no other way.
                const RECT whole = {0, 0, LONG(frame.width), LONG(frame.height)};
                Check(device->SetScissorRect(&whole));
                if (block) {
                    Check(block->Apply());
                    block->Release();
                }
            } else {
                Check(device->SetScissorRect(&scissor));
            }
            Check(device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE));
        }
        Check(device->BeginScene());
        Check(device->SetFVF(kColouredFvf));
        const UINT triangles = UINT(frame.quads.size() * 2);
        if (frame.path == AppPath::UserIndexed) {
            // Three vertices of a decoy first, never named.
            const AppQuad decoy = {0, 0, 64, 64, 0xFFFFFFFF};
            // Room for the three decoy vertices ahead of the quads' own, which then start at
            // vertex 3.
            std::vector<ColouredVertex> vertices(3 + frame.quads.size() * 6);
            ColouredVertex corners[6];
            QuadTriangles(decoy, corners);
            std::memcpy(vertices.data(), corners, 3 * sizeof corners[0]);
            for (size_t i = 0; i < frame.quads.size(); i++)
                QuadTriangles(frame.quads[i], &vertices[3 + 6 * i]);
            const UINT count = UINT(frame.quads.size() * 6);
            std::vector<DWORD> order(count);
            for (UINT i = 0; i < count; i++) {
                const UINT quad = UINT(frame.quads.size()) - 1 - i / 6, corner = i % 6;
                // The same backward order as the 16-bit indices in Fill, moved up by 3. With two
                // quads the first index is 3 + 6 + 2 = 11 and the lowest of all is 3.
                order[i] = 3 + quad * 6 + corner / 3 * 3 + 2 - corner % 3;
            }
            // The 3 is the lowest vertex named and count is the number of vertices from there on.
            // That number equals the number of indices, since each vertex is named once.
            Check(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 3, count, triangles, order.data(),
                                                 D3DFMT_INDEX32, vertices.data(), sizeof vertices[0]));
        } else if (frame.path == AppPath::UserPointer) {
            // Laid out as Fill lays out its buffer, so the frame must look the same from memory as
            // from a buffer.
            std::vector<ColouredVertex> vertices(frame.quads.size() * 6);
            for (size_t i = 0; i < frame.quads.size(); i++)
                QuadTriangles(frame.quads[i], &vertices[6 * i]);
            Check(
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices.data(), sizeof vertices[0]));
        } else if (frame.path == AppPath::Indexed) {
            Check(device->SetStreamSource(0, buffer, 0, sizeof(ColouredVertex)));
            Check(device->SetIndices(indices));
            // The vertex range is the full buffer; the triangle count covers the same six entries
            // a quad.
            const UINT vertices = UINT(frame.quads.size() * 6);
            Check(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles));
        } else {
            // The remaining paths differ in the pool of the buffer, which Fill settled; the draw
            // is the same for them.
            Check(device->SetStreamSource(0, buffer, 0, sizeof(ColouredVertex)));
            Check(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles));
        }
        Check(device->EndScene());
        // A copy chain's frame goes to the client area's top left at its
        // own size.
        const RECT corner = {0, 0, LONG(frame.width), LONG(frame.height)};
        // Without a destination rectangle Present stretches the back buffer over the client area,
        // so a chain that copies is given its own size.
        Check(device->Present(nullptr, frame.copy ? &corner : nullptr, nullptr, nullptr));
    }
    // Buffers go before the device and the device before the object that made it. The null tests
    // cover a program that stopped early.
    ~Program()
    {
        if (indices)
            indices->Release();
        if (buffer)
            buffer->Release();
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

// The indexed path falls to DEFAULT, the pool for which Fill builds indices. The user paths land
// there too, but they make no buffer.
D3DPOOL PoolOf(AppPath path)
{
    switch (path) {
    case AppPath::Managed:
        return D3DPOOL_MANAGED;
    case AppPath::SystemMemory:
        return D3DPOOL_SYSTEMMEM;
    default:
        return D3DPOOL_DEFAULT;
    }
}

const char kWindowClass[] = "QxD3D9App";

// Pixels to clip space for the frame's back buffer, a row a register.
std::array<float, 16> PixelsToClip(const AppFrame &frame)
{
    // A pixel position goes through four dot products: x becomes 2x / width - 1 and y becomes 1 -
    // 2y / height. At 64 x 64 the point (0, 0) goes to (-1, 1) and (64, 64) to (1, -1); z and w
    // pass unchanged.
    return {2.0f / float(frame.width), 0, 0, -1, 0, -2.0f / float(frame.height), 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Releases each object there is, in order.
template <typename... Objects> void ReleaseAll(Objects *...objects)
{
    ((objects ? void(objects->Release()) : void()), ...);
}

} // namespace

HWND CreateAppWindow(int x, int y, int width, int height)
{
    WNDCLASSA wc = {};
    // The default procedure is enough, as the window needs no behaviour of its own.
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    // The result is not looked at: if the class is still registered this fails, and the window
    // below is made from the existing class.
    RegisterClassA(&wc);
    // A popup has no frame or caption, so the client area has the full size asked for and
    // back-buffer pixels can match screen pixels.
    return CreateWindowExA(0, kWindowClass, "Direct3D 9", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

void DestroyAppWindow(HWND window)
{
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    if (window)
        DestroyWindow(window);
    UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
}

// Draws one frame by the path it names. The path decides between buffer and memory, the buffer's
// pool, and whether indices are used.
HRESULT RunQuadsProgram(HWND window, const AppFrame &frame)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    // Set before Fill, which reads it to decide whether to build an index buffer.
    p.indexed = frame.path == AppPath::Indexed;
    // The two user paths hand their vertices to the draw call, so they skip the buffer.
    if (frame.path != AppPath::UserPointer && frame.path != AppPath::UserIndexed &&
        !p.Fill(frame.quads, PoolOf(frame.path)))
        return p.status;
    p.DrawFrame(frame);
    return p.status;
}

// Draws each quad with the kind of write it asks for: blended, alpha-tested or plain. The factors
// and the test are set once, and just the two enables change between quads.
HRESULT RunBlendProgram(HWND window, const AppFrame &frame)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    // The source counts by its alpha and the target by the rest: at alpha 0x80 the result is close
    // to half of each.
    p.Check(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA));
    p.Check(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA));
    // With GREATER a pixel of alpha 0x40 is dropped and one of 0x41 is written.
    p.Check(d->SetRenderState(D3DRS_ALPHAREF, 0x40));
    p.Check(d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER));
    // The diffuse alpha through stage 0, as the colour goes.
    p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
    p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    p.Check(d->SetFVF(kColouredFvf));
    for (const AppQuad &q : frame.quads) {
        // Both enables are set for each quad, so a plain quad after a blended one is not blended
        // by a leftover state.
        p.Check(d->SetRenderState(D3DRS_ALPHABLENDENABLE, q.write == AppWrite::Blended));
        p.Check(d->SetRenderState(D3DRS_ALPHATESTENABLE, q.write == AppWrite::AlphaTested));
        ColouredVertex vertices[6];
        QuadTriangles(q, vertices);
        // The device has taken the vertices by the time the call returns, so the array may go out
        // of scope with the loop's turn.
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof vertices[0]));
    }
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    return p.status;
}

namespace
{

// A position in pixels without rhw, and a colour at byte 12. The declaration in RunShaderProgram
// repeats these offsets, and the vertex shader turns the pixels into clip space.
struct PixelVertex {
    float x, y, z;
    D3DCOLOR colour;
};

// vs_2_0: dcl_position v0; dcl_color v1; dp4 oPos.x..w, v0, c0..c3;
// mov oD0, v1.
const DWORD kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A,
                               0x900F0001, 0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x03000009,
                               0xC0020000, 0x90E40000, 0xA0E40001, 0x03000009, 0xC0040000, 0x90E40000,
                               0xA0E40002, 0x03000009, 0xC0080000, 0x90E40000, 0xA0E40003, 0x02000001,
                               0xD00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl v0; mul r0, v0, c0; mov oC0, r0.
const DWORD kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x03000005, 0x800F0000,
                              0x90E40000, 0xA0E40000, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

} // namespace

// Draws the quads through a vertex and a pixel shader, their colour multiplied by the tint.
HRESULT RunShaderProgram(HWND window, const AppFrame &frame, const float tint[4])
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    // Each creation runs if the one before succeeded, and drawing needs all three. After a failure
    // control falls through to the release, which skips what is still null.
    if (p.Check(d->CreateVertexDeclaration(elements, &decl)) &&
        p.Check(d->CreateVertexShader(kVertexShader, &vs)) &&
        p.Check(d->CreatePixelShader(kPixelShader, &ps))) {
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        p.Check(d->BeginScene());
        p.Check(d->SetVertexDeclaration(decl));
        p.Check(d->SetVertexShader(vs));
        p.Check(d->SetPixelShader(ps));
        // Four registers, c0 to c3, one row each. The temporary array lives until the call has
        // returned, so the pointer into it is good.
        p.Check(d->SetVertexShaderConstantF(0, PixelsToClip(frame).data(), 4));
        // One register, c0, read by the pixel shader's multiplication.
        p.Check(d->SetPixelShaderConstantF(0, tint, 1));
        for (const AppQuad &q : frame.quads) {
            const float x0 = float(q.x0), y0 = float(q.y0), x1 = float(q.x1), y1 = float(q.y1);
            // Strip order: top-left, top-right, bottom-left, bottom-right. Four vertices make the
            // two triangles that take six in a list.
            const PixelVertex strip[4] = {{x0, y0, 0.5f, q.colour},
                                          {x1, y0, 0.5f, q.colour},
                                          {x0, y1, 0.5f, q.colour},
                                          {x1, y1, 0.5f, q.colour}};
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
        }
        p.Check(d->EndScene());
        p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        // Unbound before the release below, so that the device no longer uses the shaders and the
        // declaration. The results do not count towards the program's status.
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }
    ReleaseAll(decl, vs, ps);
    return p.status;
}

// Draws a frame, resets the device to another size, and draws again. No buffer is filled, so both
// frames must use one of the two paths that draw from memory.
HRESULT RunResetProgram(HWND window, const AppFrame &first, const AppFrame &second)
{
    Program p;
    if (!p.Create(window, first.width, first.height))
        return p.status;
    p.DrawFrame(first);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    // A copying chain is asked for when the second frame is to be copied at its own size;
    // DrawFrame then gives Present the matching rectangle.
    pp.SwapEffect = second.copy ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    // The back-buffer format is left zero, D3DFMT_UNKNOWN, as in Program::Create.
    pp.BackBufferWidth = second.width;
    pp.BackBufferHeight = second.height;
    pp.hDeviceWindow = window;
    // The device must report itself in order before it is reset; the first of the two to fail ends
    // the program.
    if (!p.Check(p.device->TestCooperativeLevel()) || !p.Check(p.device->Reset(&pp)))
        return p.status;
    p.DrawFrame(second);
    return p.status;
}

// Sets states away from their defaults, resets the device, and reads back what is in force. The
// second frame then has to come out right without those states being undone by hand.
HRESULT RunResetStatesProgram(HWND window, const AppFrame &first, const AppFrame &second,
                              AppResetAnswers *answers)
{
    Program p;
    if (!p.Create(window, first.width, first.height))
        return p.status;
    p.DrawFrame(first);
    IDirect3DDevice9 *d = p.device;
    // These four states would hide the second frame if they lived through the reset: the source is
    // multiplied by zero, the target kept, and colour writes switched off.
    p.Check(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
    p.Check(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO));
    p.Check(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE));
    p.Check(d->SetRenderState(D3DRS_COLORWRITEENABLE, 0));
    p.Check(d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR));
    p.Check(d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP));
    D3DMATRIX scaled = {};
    // The world matrix doubles x, y and z, so element 0,0 tells afterwards whether the identity is
    // back.
    scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 2, scaled.m[3][3] = 1;
    p.Check(d->SetTransform(D3DTS_WORLD, &scaled));
    // A directional light needs no more than a direction for this purpose; what counts is whether
    // it is still enabled after the reset.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction.z = 1;
    p.Check(d->SetLight(0, &light));
    p.Check(d->LightEnable(0, TRUE));
    // Bound over the reset on purpose: the later GetVertexShader shows whether the device let go
    // of it, while this reference keeps the object alive.
    IDirect3DVertexShader9 *vs = nullptr;
    if (p.Check(d->CreateVertexShader(kVertexShader, &vs)))
        p.Check(d->SetVertexShader(vs));
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = second.width;
    pp.BackBufferHeight = second.height;
    pp.hDeviceWindow = window;
    if (p.Check(d->Reset(&pp))) {
        // Read before the second frame is drawn, because DrawFrame sets the cull and lighting
        // states itself and would cover what the reset left.
        p.Check(d->GetRenderState(D3DRS_ALPHABLENDENABLE, &answers->alphaBlend));
        p.Check(d->GetRenderState(D3DRS_SRCBLEND, &answers->srcBlend));
        p.Check(d->GetRenderState(D3DRS_DESTBLEND, &answers->destBlend));
        p.Check(d->GetRenderState(D3DRS_COLORWRITEENABLE, &answers->colourWrite));
        p.Check(d->GetRenderState(D3DRS_CULLMODE, &answers->cull));
        p.Check(d->GetRenderState(D3DRS_LIGHTING, &answers->lighting));
        p.Check(d->GetRenderState(D3DRS_TEXTUREFACTOR, &answers->factor));
        p.Check(d->GetTextureStageState(0, D3DTSS_COLOROP, &answers->colourOp));
        p.Check(d->GetTextureStageState(0, D3DTSS_COLORARG1, &answers->colourArg1));
        p.Check(d->GetSamplerState(0, D3DSAMP_ADDRESSU, &answers->addressU));
        D3DMATRIX world = {};
        p.Check(d->GetTransform(D3DTS_WORLD, &world));
        answers->world00 = world.m[0][0];
        // A light the device no longer has answers INVALIDCALL.
        answers->lightOn = TRUE;
        if (d->GetLightEnable(0, &answers->lightOn) == D3DERR_INVALIDCALL)
            answers->lightOn = FALSE;
        // Starts as the old shader, so null can come from the device alone.
        IDirect3DVertexShader9 *bound = vs;
        p.Check(d->GetVertexShader(&bound));
        answers->shaderGone = bound == nullptr;
        // The getter hands out a reference, which has to be given back.
        if (bound)
            bound->Release();
        p.DrawFrame(second);
    }
    ReleaseAll(vs);
    return p.status;
}

namespace
{

// An extended object and device over the window, released in turn.
struct ExProgram {
    // The first failure, kept as in Program: later failures do not replace it.
    HRESULT status = S_OK;
    IDirect3D9Ex *d3d = nullptr;
    IDirect3DDevice9Ex *device = nullptr;
    bool Check(HRESULT hr)
    {
        if (FAILED(hr) && SUCCEEDED(status))
            status = hr;
        return SUCCEEDED(hr);
    }
    // Makes the extended object and a windowed device. Unlike Program::Create it asks for hardware
    // vertex processing, and it gives no full-screen mode, as the chain is windowed.
    bool Create(HWND window, UINT width, UINT height)
    {
        if (!Check(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)))
            return false;
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.hDeviceWindow = window;
        return Check(d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr, &device));
    }
    // The arguments are released from left to right, so the device goes before its parent object.
    ~ExProgram() { ReleaseAll(device, d3d); }
};

// Whether the object answers for the interface, the answer released.
template <typename Object> bool Answers(Object *object, const GUID &id)
{
    // A successful QueryInterface adds a reference, which is released at once: the question is
    // whether the interface exists, and the object's count ends where it began.
    void *answer = nullptr;
    if (FAILED(object->QueryInterface(id, &answer)) || !answer)
        return false;
    static_cast<IUnknown *>(answer)->Release();
    return true;
}

// Clears, draws the quads from the program's memory and shows the frame
// by PresentEx.
void DrawExFrame(ExProgram &p, const AppFrame &frame, IDirect3DVertexBuffer9 *buffer)
{
    // With a buffer the quads come from it, and it must already hold six vertices for each of
    // them; with null they are built here and drawn from memory.
    IDirect3DDevice9Ex *d = p.device;
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    p.Check(d->SetFVF(kColouredFvf));
    const UINT triangles = UINT(frame.quads.size() * 2);
    if (buffer) {
        p.Check(d->SetStreamSource(0, buffer, 0, sizeof(ColouredVertex)));
        p.Check(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles));
        // The stream is unbound so that the device holds no use of the buffer after the frame,
        // whatever the caller does with it next.
        p.Check(d->SetStreamSource(0, nullptr, 0, 0));
    } else {
        std::vector<ColouredVertex> vertices(frame.quads.size() * 6);
        for (size_t i = 0; i < frame.quads.size(); i++)
            QuadTriangles(frame.quads[i], &vertices[6 * i]);
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices.data(), sizeof vertices[0]));
    }
    p.Check(d->EndScene());
    p.Check(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0));
}

} // namespace

// Walks through the extended interface: which objects answer for it, the display modes, latency
// and priority, the pools, the present counts, a text composition, and a frame drawn from a buffer
// that lives through ResetEx.
HRESULT RunExProgram(HWND window, const AppFrame &first, const AppFrame &second, AppExAnswers *answers)
{
    {
        IDirect3D9 *plain = Direct3DCreate9(D3D_SDK_VERSION);
        if (plain) {
            // The plain object must answer for its own interface and refuse the extended one; both
            // have to hold for the answer to be true.
            answers->plainObject = Answers(plain, IID_IDirect3D9) && !Answers(plain, IID_IDirect3D9Ex);
            plain->Release();
        }
        // A plain device in a scope of its own, so that it is gone before the extended device is
        // made over the same window.
        Program old;
        if (old.Create(window, first.width, first.height))
            answers->plainDevice =
                Answers(old.device, IID_IDirect3DDevice9) && !Answers(old.device, IID_IDirect3DDevice9Ex);
    }
    ExProgram p;
    if (!p.Create(window, first.width, first.height))
        return p.status;
    IDirect3DDevice9Ex *d = p.device;
    // The extended object answers for the plain interface as well, since the extended one derives
    // from it.
    answers->exObject = Answers(p.d3d, IID_IDirect3D9Ex) && Answers(p.d3d, IID_IDirect3D9);
    answers->exDevice = Answers(d, IID_IDirect3DDevice9Ex) && Answers(d, IID_IDirect3DDevice9);
    D3DDISPLAYMODEEX adapterMode = {}, deviceMode = {};
    // The caller states the record's size; a record without it is among the calls the refusals
    // program makes.
    adapterMode.Size = deviceMode.Size = sizeof(D3DDISPLAYMODEEX);
    D3DDISPLAYROTATION rotation = D3DDISPLAYROTATION(0);
    D3DDISPLAYMODE plainMode = {};
    // The same mode is asked for in three ways: of the adapter, of the chain, and by the plain
    // method. The comparison runs only if all three answered.
    if (p.Check(p.d3d->GetAdapterDisplayModeEx(D3DADAPTER_DEFAULT, &adapterMode, &rotation)) &&
        p.Check(d->GetDisplayModeEx(0, &deviceMode, nullptr)) && p.Check(d->GetDisplayMode(0, &plainMode))) {
        answers->modesAgree = adapterMode.Width == plainMode.Width &&
                              adapterMode.Height == plainMode.Height &&
                              adapterMode.Format == plainMode.Format && deviceMode.Width == plainMode.Width &&
                              deviceMode.Height == plainMode.Height &&
                              adapterMode.ScanLineOrdering == D3DSCANLINEORDERING_PROGRESSIVE;
        answers->width = adapterMode.Width, answers->height = adapterMode.Height;
        answers->rotation = int(rotation);
    }
    LUID luid = {};
    // The answer is recorded and not checked, so a refusal is reported without ending the program.
    // The LUID stays zero if nothing is written.
    answers->luidAnswer = p.d3d->GetAdapterLUID(D3DADAPTER_DEFAULT, &luid);
    answers->luidLow = luid.LowPart, answers->luidHigh = luid.HighPart;
    // The default is read before it is changed, then 7 is set and read back. Values up to 16 are
    // legal.
    p.Check(d->GetMaximumFrameLatency(&answers->defaultLatency));
    p.Check(d->SetMaximumFrameLatency(7));
    p.Check(d->GetMaximumFrameLatency(&answers->latency));
    // A negative priority shows that the sign survives; the legal range is -7 to 7.
    p.Check(d->SetGPUThreadPriority(-3));
    p.Check(d->GetGPUThreadPriority(&answers->priority));
    IDirect3DTexture9 *texture = nullptr;
    // An extended device has no MANAGED pool, so these two results are recorded rather than
    // checked: a refusal is the expected answer.
    answers->managedTexture =
        d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    IDirect3DVertexBuffer9 *managed = nullptr;
    answers->managedBuffer = d->CreateVertexBuffer(64, 0, kColouredFvf, D3DPOOL_MANAGED, &managed, nullptr);
    ReleaseAll(texture, managed);
    DrawExFrame(p, first, nullptr);
    IDirect3DSwapChain9 *chain = nullptr;
    IDirect3DSwapChain9Ex *exChain = nullptr;
    // The extended chain comes by QueryInterface from the plain one; both hold references and both
    // are released at the end.
    if (p.Check(d->GetSwapChain(0, &chain)) &&
        p.Check(chain->QueryInterface(IID_IDirect3DSwapChain9Ex, reinterpret_cast<void **>(&exChain)))) {
        answers->exChain = true;
        // Taken after the first frame, to be compared with the count after the second.
        p.Check(exChain->GetLastPresentCount(&answers->presentsFirst));
    }
    // The second frame's vertices in a DEFAULT buffer held over the reset.
    IDirect3DVertexBuffer9 *buffer = nullptr;
    const UINT bytes = UINT(second.quads.size() * 6 * sizeof(ColouredVertex));
    void *data = nullptr;
    if (p.Check(d->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kColouredFvf, D3DPOOL_DEFAULT, &buffer,
                                      nullptr)) &&
        p.Check(buffer->Lock(0, 0, &data, 0))) {
        // The vertices are written here, before the reset. The second frame draws from them
        // without filling again, so it shows whether the contents survived.
        for (size_t i = 0; i < second.quads.size(); i++)
            QuadTriangles(second.quads[i], static_cast<ColouredVertex *>(data) + 6 * i);
        p.Check(buffer->Unlock());
    }
    IDirect3DResource9 *resources[] = {buffer};
    // One resource is asked about, through an array of the base interface. This and the two
    // answers after it are recorded as they come.
    answers->residency = d->CheckResourceResidency(resources, 1);
    answers->vblank = d->WaitForVBlank(0);
    answers->deviceState = d->CheckDeviceState(window);
    {
        IDirect3DSurface9 *from = nullptr, *to = nullptr;
        IDirect3DVertexBuffer9 *rects = nullptr, *places = nullptr;
        // A rectangle as position and size, held in 16-bit numbers.
        const D3DCOMPOSERECTDESC rect = {SHORT(kComposeRect[0]), SHORT(kComposeRect[1]),
                                         SHORT(kComposeRect[2]), SHORT(kComposeRect[3])};
        // Both entries name rectangle 0 and differ in where it goes, so one glyph is placed twice.
        D3DCOMPOSERECTDESTINATION place[2];
        for (int i = 0; i < 2; i++)
            place[i] = {0, 0, SHORT(kComposePlaces[i][0]), SHORT(kComposePlaces[i][1])};
        // Each surface's rows written through a lock, kept as written.
        auto fill = [&](IDirect3DSurface9 *surface, uint32_t seed, std::vector<uint8_t> *rows) {
            D3DLOCKED_RECT locked = {};
            if (!p.Check(surface->LockRect(&locked, nullptr, 0)))
                return false;
            rows->resize(kComposeHeight * kComposeRowBytes);
            for (uint32_t y = 0; y < kComposeHeight; y++)
                for (uint32_t b = 0; b < kComposeRowBytes; b++) {
                    // The product and shift scatter the bits. With seed 5 the first byte is 5 *
                    // 157 / 8 = 98; the next is 76 * 157 / 8 = 1491, or 211 in a byte. The
                    // target's seed of 211 gives it another pattern.
                    const auto v = uint8_t((y * 29 + b * 71 + seed) * 0x9D >> 3);
                    static_cast<uint8_t *>(locked.pBits)[y * locked.Pitch + b] = v;
                    (*rows)[y * kComposeRowBytes + b] = v;
                }
            return p.Check(surface->UnlockRect());
        };
        // One long chain: each step needs the ones before it. The comma expressions fill a buffer
        // once its lock has succeeded and answer with the unlock.
        if (p.Check(d->CreateOffscreenPlainSurface(kComposeWidth, kComposeHeight, D3DFMT_A1, D3DPOOL_DEFAULT,
                                                   &from, nullptr)) &&
            p.Check(d->CreateOffscreenPlainSurface(kComposeWidth, kComposeHeight, D3DFMT_A1, D3DPOOL_DEFAULT,
                                                   &to, nullptr)) &&
            fill(from, 5, &answers->composeSource) && fill(to, 211, &answers->composeBefore) &&
            p.Check(d->CreateVertexBuffer(sizeof rect, 0, 0, D3DPOOL_DEFAULT, &rects, nullptr)) &&
            p.Check(rects->Lock(0, 0, &data, 0)) &&
            (std::memcpy(data, &rect, sizeof rect), p.Check(rects->Unlock())) &&
            p.Check(d->CreateVertexBuffer(sizeof place, 0, 0, D3DPOOL_DEFAULT, &places, nullptr)) &&
            p.Check(places->Lock(0, 0, &data, 0)) &&
            (std::memcpy(data, place, sizeof place), p.Check(places->Unlock()))) {
            // The weights add up to 1, and the same three serve for rows and columns.
            float weights[3] = {0.25f, 0.5f, 0.25f};
            answers->compose = d->SetConvolutionMonoKernel(3, 3, weights, weights);
            // Composes only if the kernel was accepted, so the answer holds the first failure of
            // the two calls.
            if (SUCCEEDED(answers->compose))
                answers->compose = d->ComposeRects(from, to, rects, 2, places, D3DCOMPOSERECTS_OR,
                                                   kComposeOffset[0], kComposeOffset[1]);
            D3DLOCKED_RECT locked = {};
            if (SUCCEEDED(answers->compose) && p.Check(to->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                for (uint32_t y = 0; y < kComposeHeight; y++) {
                    const auto *row = static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch;
                    // Copied row by row without the padding of the pitch, which gives the same
                    // layout as the kept source and target rows.
                    answers->composeAfter.insert(answers->composeAfter.end(), row, row + kComposeRowBytes);
                }
                p.Check(to->UnlockRect());
            }
        }
        // Null entries are skipped, so this holds wherever the chain stopped.
        ReleaseAll(places, rects, to, from);
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = second.width;
    pp.BackBufferHeight = second.height;
    pp.hDeviceWindow = window;
    // The DEFAULT buffer is still held here. An extended device may be reset with such resources
    // alive, and the second frame is drawn from this one.
    if (buffer && p.Check(d->ResetEx(&pp, nullptr)))
        DrawExFrame(p, second, buffer);
    // Read through the chain obtained before the reset, which shows that the interface and its
    // count outlast it.
    if (exChain)
        p.Check(exChain->GetLastPresentCount(&answers->presents));
    ReleaseAll(buffer, exChain, chain);
    return p.status;
}

// Draws a frame, has the display mode changed under the device, and records what present, state
// check and reset answer before the second frame.
HRESULT RunExModeChangeProgram(HWND window, const AppFrame &first, const AppFrame &second,
                               void (*changeMode)(), AppExLossAnswers *answers)
{
    ExProgram p;
    if (!p.Create(window, first.width, first.height))
        return p.status;
    IDirect3DDevice9Ex *d = p.device;
    IDirect3DVertexBuffer9 *buffer = nullptr;
    const UINT bytes = UINT(first.quads.size() * 6 * sizeof(ColouredVertex));
    void *data = nullptr;
    // These vertices are for the first frame; the second is drawn from memory and does not touch
    // this buffer.
    if (!p.Check(d->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kColouredFvf, D3DPOOL_DEFAULT, &buffer,
                                       nullptr)) ||
        !p.Check(buffer->Lock(0, 0, &data, 0)))
        return p.status;
    for (size_t i = 0; i < first.quads.size(); i++)
        QuadTriangles(first.quads[i], static_cast<ColouredVertex *>(data) + 6 * i);
    p.Check(buffer->Unlock());
    DrawExFrame(p, first, buffer);
    // The mode is changed only after a good first frame, so the recorded answers belong to the
    // change and not to an earlier failure.
    if (SUCCEEDED(p.status)) {
        changeMode();
        // Recorded and not checked: after a mode change the answer may be a special success code,
        // and the caller wants the exact value.
        answers->present = d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
        answers->state = d->CheckDeviceState(window);
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferWidth = second.width;
        pp.BackBufferHeight = second.height;
        pp.hDeviceWindow = window;
        // The buffer is still alive during the reset, which an extended device allows.
        answers->reset = d->ResetEx(&pp, nullptr);
        // The state is asked for a second time, so the caller sees it both before and after the
        // reset.
        answers->stateAfter = d->CheckDeviceState(window);
        DrawExFrame(p, second, nullptr);
    }
    ReleaseAll(buffer);
    return p.status;
}

// Makes calls that break one rule each and lists the answers. The rows carry a name, the result,
// and whether the driver was called on the way.
std::vector<AppRefusal> RunExRefusalsProgram(HWND window, uint32_t (*driverCalls)())
{
    std::vector<AppRefusal> answers;
    answers.push_back({"Direct3DCreate9Ex into nothing", Direct3DCreate9Ex(D3D_SDK_VERSION, nullptr), false});
    ExProgram p;
    // Without a device nothing further can be asked, so the one row returned says why.
    if (!p.Create(window, 64, 64))
        return {{"CreateDeviceEx", p.status, false}};
    IDirect3DDevice9Ex *d = p.device;
    // Reads the driver's call counter on both sides of the bad call. An unchanged counter means
    // the runtime turned the call down without passing it on.
    auto refuse = [&](const char *call, auto &&bad) {
        const uint32_t before = driverCalls();
        const HRESULT result = bad();
        answers.push_back({call, result, driverCalls() != before});
    };
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = pp.BackBufferHeight = 32;
    pp.hDeviceWindow = window;
    D3DDISPLAYMODEEX mode = {};
    // This record is well formed, while the next keeps its size at 0 for the refusal that needs
    // it.
    mode.Size = sizeof mode;
    D3DDISPLAYMODEEX unsized = {};
    // Stays null as long as the creations below are refused; it is released at the end in case one
    // is not.
    IDirect3DDevice9Ex *second = nullptr;
    refuse("CreateDeviceEx of a windowed device with a full-screen mode", [&] {
        return p.d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &mode, &second);
    });
    D3DPRESENT_PARAMETERS full = pp;
    full.Windowed = FALSE;
    full.BackBufferFormat = D3DFMT_X8R8G8B8;
    // The chain is 800 x 600 and the mode below 1024 x 768, so the two records are good by
    // themselves and disagree with each other.
    full.BackBufferWidth = 800, full.BackBufferHeight = 600;
    D3DDISPLAYMODEEX other = {sizeof other, 1024, 768, 0, D3DFMT_X8R8G8B8, D3DSCANLINEORDERING_PROGRESSIVE};
    // Chain and mode must describe the same size.
    refuse("CreateDeviceEx of a full-screen mode unlike its chain", [&] {
        return p.d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &full, &other, &second);
    });
    // A full-screen chain needs its mode record, and here just that is missing.
    refuse("CreateDeviceEx of a full-screen chain without its mode", [&] {
        return p.d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &full, nullptr, &second);
    });
    refuse("CreateDeviceEx into nothing", [&] {
        return p.d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr, nullptr);
    });
    refuse("GetAdapterDisplayModeEx of a record without its size",
           [&] { return p.d3d->GetAdapterDisplayModeEx(D3DADAPTER_DEFAULT, &unsized, nullptr); });
    refuse("GetAdapterDisplayModeEx of a second adapter",
           [&] { return p.d3d->GetAdapterDisplayModeEx(1, &mode, nullptr); });
    refuse("GetAdapterLUID into nothing", [&] { return p.d3d->GetAdapterLUID(D3DADAPTER_DEFAULT, nullptr); });
    refuse("GetDisplayModeEx into nothing", [&] { return d->GetDisplayModeEx(0, nullptr, nullptr); });
    // A device made with one chain has chain 0 alone, so 5 names none.
    refuse("GetDisplayModeEx of a chain the device lacks",
           [&] { return d->GetDisplayModeEx(5, &mode, nullptr); });
    refuse("PresentEx of an unknown flag",
           [&] { return d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0x10000); });
    refuse("ResetEx of a windowed chain with a full-screen mode", [&] { return d->ResetEx(&pp, &mode); });
    refuse("ResetEx of nothing", [&] { return d->ResetEx(nullptr, nullptr); });
    // One above and one below the legal range of -7 to 7.
    refuse("SetGPUThreadPriority above 7", [&] { return d->SetGPUThreadPriority(8); });
    refuse("SetGPUThreadPriority below -7", [&] { return d->SetGPUThreadPriority(-8); });
    refuse("GetGPUThreadPriority into nothing", [&] { return d->GetGPUThreadPriority(nullptr); });
    // 17 is the first value past the limit of 16.
    refuse("SetMaximumFrameLatency above 16", [&] { return d->SetMaximumFrameLatency(17); });
    refuse("GetMaximumFrameLatency into nothing", [&] { return d->GetMaximumFrameLatency(nullptr); });
    refuse("CheckResourceResidency of no array", [&] { return d->CheckResourceResidency(nullptr, 2); });
    refuse("WaitForVBlank of a chain the device lacks", [&] { return d->WaitForVBlank(3); });
    // Filled in by the Check just below; the two statistics calls are skipped if the extended
    // chain cannot be had.
    IDirect3DSwapChain9 *implicit = nullptr;
    IDirect3DSwapChain9Ex *implicitEx = nullptr;
    D3DPRESENTSTATS stats = {};
    if (p.Check(d->GetSwapChain(0, &implicit)) &&
        p.Check(
            implicit->QueryInterface(IID_IDirect3DSwapChain9Ex, reinterpret_cast<void **>(&implicitEx)))) {
        refuse("GetPresentStats of a windowed chain", [&] { return implicitEx->GetPresentStats(&stats); });
        refuse("GetPresentStats into nothing", [&] { return implicitEx->GetPresentStats(nullptr); });
    }
    ReleaseAll(implicitEx, implicit);
    // Text composition: one-bit surfaces of the driver's memory and
    // descriptors that stay inside them.
    IDirect3DSurface9 *bits = nullptr, *moreBits = nullptr, *colour = nullptr;
    p.Check(d->CreateOffscreenPlainSurface(64, 16, D3DFMT_A1, D3DPOOL_DEFAULT, &bits, nullptr));
    p.Check(d->CreateOffscreenPlainSurface(64, 16, D3DFMT_A1, D3DPOOL_DEFAULT, &moreBits, nullptr));
    // Of the same size as the others but in a colour format, so its refusal comes from the format.
    p.Check(d->CreateOffscreenPlainSurface(64, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &colour, nullptr));
    // Makes a buffer of exactly the given bytes. The exact size matters: some of the calls below
    // must find that a descriptor lies past the end.
    auto descriptors = [&](const void *items, UINT bytes) {
        IDirect3DVertexBuffer9 *buffer = nullptr;
        void *data = nullptr;
        if (p.Check(d->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_SYSTEMMEM, &buffer, nullptr)) &&
            p.Check(buffer->Lock(0, 0, &data, 0))) {
            std::memcpy(data, items, bytes);
            p.Check(buffer->Unlock());
        }
        return buffer;
    };
    // The second rectangle starts at 60 and is 8 wide, so it ends at 68 on a surface 64 wide.
    const D3DCOMPOSERECTDESC rects[2] = {{0, 0, 8, 8}, {60, 0, 8, 4}};
    // The second entry names rectangle 2, which neither of the descriptor buffers holds.
    const D3DCOMPOSERECTDESTINATION places[2] = {{0, 0, 4, 4}, {2, 0, 0, 0}};
    // Holds the first rectangle alone, while the next buffer holds both, so the bad one can be
    // reached only through that.
    IDirect3DVertexBuffer9 *rectBuffer = descriptors(rects, sizeof rects[0]);
    IDirect3DVertexBuffer9 *wideBuffer = descriptors(rects, sizeof rects);
    IDirect3DVertexBuffer9 *placeBuffer = descriptors(places, sizeof places[0]);
    IDirect3DVertexBuffer9 *badPlaceBuffer = descriptors(places + 1, sizeof places[1]);
    // An entry naming the second rectangle, which reaches past the source.
    const D3DCOMPOSERECTDESTINATION namingSecond = {1, 0, 0, 0};
    IDirect3DVertexBuffer9 *secondPlace = descriptors(&namingSecond, sizeof namingSecond);
    refuse("ComposeRects of a colour surface", [&] {
        return d->ComposeRects(colour, bits, rectBuffer, 1, placeBuffer, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    refuse("ComposeRects of a surface onto itself", [&] {
        return d->ComposeRects(bits, bits, rectBuffer, 1, placeBuffer, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    refuse("ComposeRects of an unknown operation", [&] {
        // The operations run from 1 to 4; 5 is the first beyond them.
        return d->ComposeRects(bits, moreBits, rectBuffer, 1, placeBuffer, D3DCOMPOSERECTSOP(5), 0, 0);
    });
    refuse("ComposeRects without descriptors", [&] {
        return d->ComposeRects(bits, moreBits, nullptr, 1, placeBuffer, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    // Two entries are asked for while the buffer has one.
    refuse("ComposeRects of more entries than its buffer holds", [&] {
        return d->ComposeRects(bits, moreBits, rectBuffer, 2, placeBuffer, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    refuse("ComposeRects of an entry naming no rectangle", [&] {
        return d->ComposeRects(bits, moreBits, rectBuffer, 1, badPlaceBuffer, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    // The count is 1, but the entry names rectangle 1, the one that leaves the source.
    refuse("ComposeRects of a rectangle past the source", [&] {
        return d->ComposeRects(bits, moreBits, wideBuffer, 1, secondPlace, D3DCOMPOSERECTS_COPY, 0, 0);
    });
    // Released before the calls that follow, which need no surfaces.
    ReleaseAll(secondPlace, badPlaceBuffer, placeBuffer, wideBuffer, rectBuffer, colour, moreBits, bits);
    refuse("SetConvolutionMonoKernel of no width",
           [&] { return d->SetConvolutionMonoKernel(0, 3, nullptr, nullptr); });
    // A kernel may have at most seven rows, so eight is the first size too large.
    refuse("SetConvolutionMonoKernel of eight rows",
           [&] { return d->SetConvolutionMonoKernel(3, 8, nullptr, nullptr); });
    IDirect3DTexture9 *texture = nullptr;
    refuse("CreateTexture in the MANAGED pool",
           [&] { return d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr); });
    IDirect3DSurface9 *surface = nullptr;
    refuse("CreateRenderTargetEx of an unknown usage", [&] {
        return d->CreateRenderTargetEx(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &surface,
                                       nullptr, 0x80000000u);
    });
    // Null when the calls were refused as expected; otherwise this gives back what was made.
    ReleaseAll(second, texture, surface);
    return answers;
}

// Runs a frame full screen and, as asked, a gamma ramp, present statistics, a reset to a second
// listed size and a reset to a window. The shown callback fires after each good frame, while it is
// on the display. The frames are drawn without Fill, so their paths must be user ones.
HRESULT RunFullScreenProgram(HWND window, const AppFrame &frame, bool ex, void (*shown)(),
                             AppFullScreenAnswers *answers, const uint16_t *gamma, const AppFrame *next,
                             const AppFrame *windowed)
{
    Program p;
    IDirect3D9Ex *d3dEx = nullptr;
    // The extended object is stored through its base pointer. From then on the program owns it,
    // and d3dEx is a second name for it that must not be released.
    if (ex && p.Check(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3dEx)))
        p.d3d = d3dEx;
    else if (!ex)
        p.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!p.d3d)
        return E_FAIL;
    answers->modes = p.d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8);
    // The first listed mode of a frame's size.
    auto find = [&](const AppFrame &f, D3DDISPLAYMODE *chosen) {
        // Takes the first mode in list order, so among several refresh rates of one size the
        // earliest listed wins.
        for (UINT i = 0; i < answers->modes; i++) {
            D3DDISPLAYMODE m = {};
            if (p.Check(p.d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, i, &m)) &&
                m.Width == f.width && m.Height == f.height) {
                *chosen = m;
                return true;
            }
        }
        return false;
    };
    // A full-screen chain of the mode, and the mode's extended record.
    auto chainOf = [window](const D3DDISPLAYMODE &m, D3DPRESENT_PARAMETERS *pp, D3DDISPLAYMODEEX *mode) {
        *pp = {};
        // The refresh rate comes from the listed mode: in full screen the chain has to ask for
        // something the display offers.
        pp->Windowed = FALSE;
        pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp->BackBufferFormat = D3DFMT_X8R8G8B8;
        pp->BackBufferWidth = m.Width;
        pp->BackBufferHeight = m.Height;
        pp->BackBufferCount = 1;
        pp->hDeviceWindow = window;
        pp->FullScreen_RefreshRateInHz = m.RefreshRate;
        *mode = {sizeof *mode, m.Width, m.Height, m.RefreshRate, m.Format, D3DSCANLINEORDERING_PROGRESSIVE};
    };
    D3DDISPLAYMODE chosen = {};
    answers->listed = find(frame, &chosen);
    // An unlisted size has no HRESULT of its own. E_FAIL is recorded unless an enumeration call
    // failed before, whose code is then kept.
    if (!answers->listed)
        return p.Check(E_FAIL), p.status;
    D3DPRESENT_PARAMETERS pp = {};
    D3DDISPLAYMODEEX mode = {};
    chainOf(chosen, &pp, &mode);
    if (ex) {
        IDirect3DDevice9Ex *device = nullptr;
        p.Check(d3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &mode, &device));
        // Stored through the base type; where the extended methods are needed the pointer is cast
        // back.
        p.device = device;
    } else {
        p.Check(p.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &p.device));
    }
    if (!p.device)
        return p.status;
    D3DDISPLAYMODE now = {};
    // The mode is read from the device after creation, so the answers hold what the display was
    // really set to.
    if (p.Check(p.device->GetDisplayMode(0, &now)))
        answers->displayWidth = now.Width, answers->displayHeight = now.Height,
        answers->refresh = now.RefreshRate;
    if (gamma) {
        D3DGAMMARAMP ramp = {};
        // The ramp arrives as 768 words: red, then green at 256, then blue at 512. One channel is
        // 512 bytes.
        std::memcpy(ramp.red, gamma, sizeof ramp.red);
        std::memcpy(ramp.green, gamma + 256, sizeof ramp.green);
        std::memcpy(ramp.blue, gamma + 512, sizeof ramp.blue);
        // Setting the ramp gives no result, so it is read back and the copy is returned in the
        // same channel order.
        p.device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
        D3DGAMMARAMP back = {};
        p.device->GetGammaRamp(0, &back);
        answers->gamma.assign(back.red, back.red + 256);
        answers->gamma.insert(answers->gamma.end(), back.green, back.green + 256);
        answers->gamma.insert(answers->gamma.end(), back.blue, back.blue + 256);
    }
    p.DrawFrame(frame);
    // The callback runs while the frame is on the display, and only if nothing has failed so far.
    if (SUCCEEDED(p.status))
        shown();
    IDirect3DSwapChain9 *chain = nullptr;
    IDirect3DSwapChain9Ex *exChain = nullptr;
    // A further present of the same back buffer, so that the statistics describe a chain that has
    // presented more than once.
    if (ex && p.Check(p.device->Present(nullptr, nullptr, nullptr, nullptr)) &&
        p.Check(p.device->GetSwapChain(0, &chain)) &&
        p.Check(chain->QueryInterface(IID_IDirect3DSwapChain9Ex, reinterpret_cast<void **>(&exChain)))) {
        LARGE_INTEGER before = {}, after = {}, frequency = {};
        D3DPRESENTSTATS stats = {};
        QueryPerformanceFrequency(&frequency);
        // The counter is read just before and just after the statistics, which gives the caller a
        // bracket to judge the reported sync time by.
        QueryPerformanceCounter(&before);
        answers->stats = exChain->GetPresentStats(&stats);
        QueryPerformanceCounter(&after);
        answers->presentCount = stats.PresentCount;
        answers->presentRefresh = stats.PresentRefreshCount;
        answers->syncRefresh = stats.SyncRefreshCount;
        answers->syncTime = stats.SyncQPCTime.QuadPart;
        answers->before = before.QuadPart, answers->after = after.QuadPart;
        answers->frequency = frequency.QuadPart;
    }
    // Given back here because the device may be reset below, and the chain should not be held over
    // that.
    ReleaseAll(exChain, chain);
    if (next && SUCCEEDED(p.status)) {
        // The mode found for the second frame overwrites the first; the chain and mode records are
        // then rebuilt from it.
        if (!find(*next, &chosen))
            return p.Check(E_FAIL), p.status;
        chainOf(chosen, &pp, &mode);
        // The cast is sound because an extended run made its device with CreateDeviceEx.
        if (ex)
            p.Check(static_cast<IDirect3DDevice9Ex *>(p.device)->ResetEx(&pp, &mode));
        else
            p.Check(p.device->Reset(&pp));
        p.DrawFrame(*next);
        if (SUCCEEDED(p.status))
            shown();
    }
    // The way back to a window: no mode record, and no refresh rate in the chain.
    if (windowed && SUCCEEDED(p.status)) {
        pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferWidth = windowed->width;
        pp.BackBufferHeight = windowed->height;
        pp.hDeviceWindow = window;
        if (ex)
            p.Check(static_cast<IDirect3DDevice9Ex *>(p.device)->ResetEx(&pp, nullptr));
        else
            p.Check(p.device->Reset(&pp));
        p.DrawFrame(*windowed);
        if (SUCCEEDED(p.status))
            shown();
    }
    return p.status;
}

// Draws a frame through a d3d9.dll loaded by name instead of the linked entry point.
HRESULT RunLoadedRuntimeProgram(HWND window, const AppFrame &frame)
{
    HMODULE module = LoadLibraryA("d3d9.dll");
    if (!module)
        return E_FAIL;
    typedef IDirect3D9 *(WINAPI * Create9)(UINT);
    const auto create =
        reinterpret_cast<Create9>(reinterpret_cast<void *>(GetProcAddress(module, "Direct3DCreate9")));
    // Stands if the module has no such export.
    HRESULT status = E_FAIL;
    if (create) {
        // The program lives in this inner scope so that its objects are released before
        // FreeLibrary; their methods are code inside the module.
        Program p;
        p.d3d = create(D3D_SDK_VERSION);
        // The first step that fails skips the rest, and its code is already in the program's
        // status.
        if (p.Create(window, frame.width, frame.height) && p.Fill(frame.quads, PoolOf(frame.path)))
            p.DrawFrame(frame);
        // Copied out while the program still exists.
        status = p.status;
    }
    FreeLibrary(module);
    return status;
}

// Shows the life of a lost device: calls after a mode change, a reset while a DEFAULT resource is
// held, a reset after its release, and a frame on the recovered device.
HRESULT RunLostDeviceProgram(HWND window, const AppFrame &first, const AppFrame &second, void (*changeMode)(),
                             AppLossAnswers *answers)
{
    Program p;
    if (!p.Create(window, first.width, first.height) || !p.Fill(first.quads, D3DPOOL_DEFAULT))
        return p.status;
    p.DrawFrame(first);
    // The mode is changed only under a device that has drawn properly.
    if (FAILED(p.status))
        return p.status;
    changeMode();
    IDirect3DDevice9 *d = p.device;
    // From here the results are recorded and not checked, since failures are what is being asked
    // about.
    answers->clear = d->Clear(0, nullptr, D3DCLEAR_TARGET, second.background, 1.0f, 0);
    // The scene is ended only if it was begun, which keeps the two calls paired.
    if (SUCCEEDED(d->BeginScene()))
        d->EndScene();
    answers->present = d->Present(nullptr, nullptr, nullptr, nullptr);
    answers->cooperative = d->TestCooperativeLevel();
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = second.width;
    pp.BackBufferHeight = second.height;
    pp.hDeviceWindow = window;
    // The vertex buffer lives in the DEFAULT pool and is still held, which is why this reset
    // should be refused.
    answers->resetHolding = d->Reset(&pp);
    p.buffer->Release();
    // Cleared so that the destructor does not release the buffer a second time.
    p.buffer = nullptr;
    // The same request once more, now with nothing held in the DEFAULT pool.
    answers->reset = d->Reset(&pp);
    answers->cooperativeAfter = d->TestCooperativeLevel();
    // The buffer is gone, so the second frame is drawn from memory whatever path it came with.
    AppFrame drawn = second;
    drawn.path = AppPath::UserPointer;
    p.DrawFrame(drawn);
    return p.status;
}

// The plain device's counterpart of the extended refusals: bad calls of many kinds, a row each.
// Where a call needs an object in a certain state, that state is set up for real around it.
std::vector<AppRefusal> RunRefusalsProgram(HWND window, uint32_t (*driverCalls)())
{
    std::vector<AppRefusal> answers;
    Program p;
    if (!p.Create(window, 64, 64))
        return {{"CreateDevice", p.status, false}};
    IDirect3DDevice9 *d = p.device;
    // Each bad call with its answer and whether the driver saw it.
    auto refuse = [&](const char *call, auto &&bad) {
        // Counter before and after, as in the extended program: a row notes that the driver was
        // reached if the two differ.
        const uint32_t before = driverCalls();
        const HRESULT result = bad();
        answers.push_back({call, result, driverCalls() != before});
    };
    // Shared by the bad creations, which should leave it null, and filled in later by a good one.
    IDirect3DVertexBuffer9 *vb = nullptr;
    refuse("Clear with a count and no rectangles",
           [&] { return d->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); });
    refuse("Clear of nothing", [&] { return d->Clear(0, nullptr, 0, 0, 1.0f, 0); });
    refuse("Clear of an unknown flag", [&] { return d->Clear(0, nullptr, 0x10, 0, 1.0f, 0); });
    refuse("Clear of a depth buffer the device lacks",
           [&] { return d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0); });
    // A clear depth lies between 0 and 1. It is checked although this clear touches the colour
    // alone.
    refuse("Clear to a depth above one", [&] { return d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 2.0f, 0); });
    refuse("EndScene outside a scene", [&] { return d->EndScene(); });
    refuse("CreateVertexBuffer into nothing",
           [&] { return d->CreateVertexBuffer(64, 0, kColouredFvf, D3DPOOL_DEFAULT, nullptr, nullptr); });
    refuse("CreateVertexBuffer of no bytes",
           [&] { return d->CreateVertexBuffer(0, 0, kColouredFvf, D3DPOOL_DEFAULT, &vb, nullptr); });
    // Eight bytes do not hold one vertex of the 20-byte format.
    refuse("CreateVertexBuffer smaller than its vertex",
           [&] { return d->CreateVertexBuffer(8, 0, kColouredFvf, D3DPOOL_DEFAULT, &vb, nullptr); });
    refuse("CreateVertexBuffer of a dynamic managed buffer",
           [&] { return d->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vb, nullptr); });
    IDirect3DIndexBuffer9 *ib = nullptr;
    refuse("CreateIndexBuffer of a vertex format",
           [&] { return d->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &ib, nullptr); });
    refuse("CreateIndexBuffer into nothing",
           [&] { return d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, nullptr, nullptr); });
    refuse("SetRenderState of no state", [&] { return d->SetRenderState(D3DRENDERSTATETYPE(0), 0); });
    refuse("SetRenderState past the last", [&] { return d->SetRenderState(D3DRENDERSTATETYPE(1000), 0); });
    // Streams are numbered 0 to 15.
    refuse("SetStreamSource past the last stream", [&] { return d->SetStreamSource(16, nullptr, 0, 0); });
    refuse("SetFVF of an unknown bit", [&] { return d->SetFVF(D3DFVF_XYZRHW | 0x1000); });
    IDirect3DDevice9 *fullDevice = nullptr;
    D3DPRESENT_PARAMETERS modeChain = {};
    modeChain.SwapEffect = D3DSWAPEFFECT_DISCARD;
    modeChain.BackBufferFormat = D3DFMT_X8R8G8B8;
    // Windowed is left at zero, so this is a full-screen chain, of a size chosen not to be among
    // the display's modes.
    modeChain.BackBufferWidth = 1000, modeChain.BackBufferHeight = 700;
    modeChain.hDeviceWindow = window;
    refuse("CreateDevice of a full-screen chain of a size the display lacks", [&] {
        return p.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &modeChain, &fullDevice);
    });
    // The same record turned into a small windowed chain, so that the refresh rate is its one
    // mistake.
    modeChain.Windowed = TRUE;
    modeChain.BackBufferWidth = modeChain.BackBufferHeight = 32;
    modeChain.FullScreen_RefreshRateInHz = 60;
    refuse("CreateDevice of a windowed chain with a refresh rate", [&] {
        return p.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &modeChain, &fullDevice);
    });
    D3DDISPLAYMODE listed = {};
    refuse("EnumAdapterModes into nothing",
           [&] { return p.d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, 0, nullptr); });
    refuse("EnumAdapterModes past the last mode", [&] {
        // Modes count from 0, so the count itself is the first number past the last mode.
        return p.d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8,
                                       p.d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8),
                                       &listed);
    });
    // Null when both creations were refused.
    if (fullDevice)
        fullDevice->Release();
    refuse("SetSoftwareVertexProcessing of a device not mixed",
           [&] { return d->SetSoftwareVertexProcessing(FALSE); });
    IDirect3DSurface9 *shape = nullptr;
    // Makes a system-memory surface of the given shape and offers it as a cursor. If the surface
    // cannot be made, a failing row is written under the same name, so the case does not vanish
    // from the list.
    auto cursorRefusal = [&](const char *call, UINT width, UINT height, D3DFORMAT format, UINT hotX) {
        if (FAILED(d->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &shape, nullptr)))
            return answers.push_back({call, E_FAIL, false});
        refuse(call, [&] { return d->SetCursorProperties(hotX, 0, shape); });
        shape->Release();
    };
    refuse("SetCursorProperties of no surface", [&] { return d->SetCursorProperties(0, 0, nullptr); });
    // A cursor needs an alpha channel, which this format lacks.
    cursorRefusal("SetCursorProperties of an X8R8G8B8 surface", 32, 32, D3DFMT_X8R8G8B8, 0);
    cursorRefusal("SetCursorProperties of a side not a power of two", 24, 32, D3DFMT_A8R8G8B8, 0);
    // On a cursor 32 wide the hot spot may be at 0 to 31.
    cursorRefusal("SetCursorProperties of a hot spot outside", 32, 32, D3DFMT_A8R8G8B8, 32);
    IDirect3DVertexBuffer9 *processed = nullptr;
    // Room for two transformed vertices of 20 bytes. The range cases below count against this.
    if (SUCCEEDED(d->CreateVertexBuffer(2 * 20, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, &processed,
                                        nullptr))) {
        d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        // Two source vertices of 16 bytes, matching the stride on the next call.
        IDirect3DVertexBuffer9 *from = nullptr;
        if (SUCCEEDED(d->CreateVertexBuffer(2 * 16, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, &from,
                                            nullptr)))
            d->SetStreamSource(0, from, 0, 16);
        refuse("ProcessVertices into nothing", [&] { return d->ProcessVertices(0, 0, 1, nullptr, nullptr, 0); });
        refuse("ProcessVertices of no vertices", [&] { return d->ProcessVertices(0, 0, 0, processed, nullptr, 0); });
        refuse("ProcessVertices of an unknown flag",
               [&] { return d->ProcessVertices(0, 0, 1, processed, nullptr, 2); });
        // Two vertices written from index 1 would end at 3, and the destination holds 2.
        refuse("ProcessVertices past the destination's end",
               [&] { return d->ProcessVertices(0, 1, 2, processed, nullptr, 0); });
        // The same mistake on the reading side: it starts at vertex 1 of 2 and asks for two.
        refuse("ProcessVertices past the source's end",
               [&] { return d->ProcessVertices(1, 0, 2, processed, nullptr, 0); });
        // Unbound so that the source can be released and the next case finds stream 0 empty.
        d->SetStreamSource(0, nullptr, 0, 0);
        if (from)
            from->Release();
        refuse("ProcessVertices from an unbound stream",
               [&] { return d->ProcessVertices(0, 0, 1, processed, nullptr, 0); });
        processed->Release();
    }
    refuse("RegisterSoftwareDevice of no rasteriser", [&] { return p.d3d->RegisterSoftwareDevice(nullptr); });
    // This device's back buffer was made without the lockable flag, which dialogs need.
    refuse("SetDialogBoxMode over a back buffer not lockable", [&] { return d->SetDialogBoxMode(TRUE); });
    // Not a number, so it compares false with whatever bound it is tested against and needs a test
    // of its own.
    refuse("SetNPatchMode of no number", [&] { return d->SetNPatchMode(std::nanf("")); });
    // Proper patch records: what is missing is the device's support for patches, not the
    // arguments.
    const float segments[4] = {4, 4, 4, 4};
    D3DRECTPATCH_INFO rect = {0, 0, 4, 4, 4, D3DBASIS_BEZIER, D3DDEGREE_CUBIC};
    D3DTRIPATCH_INFO tri = {0, 10, D3DBASIS_BEZIER, D3DDEGREE_CUBIC};
    refuse("DrawRectPatch without patch support", [&] { return d->DrawRectPatch(1, segments, &rect); });
    refuse("DrawTriPatch without patch support", [&] { return d->DrawTriPatch(2, segments, &tri); });
    refuse("DeletePatch of a patch never drawn", [&] { return d->DeletePatch(1); });
    refuse("SetCurrentTexturePalette of a palette never set",
           [&] { return d->SetCurrentTexturePalette(12); });
    refuse("GetPaletteEntries of a palette never set", [&] {
        PALETTEENTRY entries[256];
        return d->GetPaletteEntries(12, entries);
    });
    refuse("SetClipStatus of nothing", [&] { return d->SetClipStatus(nullptr); });
    refuse("SetScissorRect of nothing", [&] { return d->SetScissorRect(nullptr); });
    refuse("SetScissorRect of a rectangle inside out", [&] {
        // The left edge at 20 lies to the right of the right edge at 10.
        const RECT inverted = {20, 4, 10, 8};
        return d->SetScissorRect(&inverted);
    });
    refuse("GetScissorRect into nothing", [&] { return d->GetScissorRect(nullptr); });
    // From 32 and 64 wide, the viewport would end at 96 on a target of 64.
    refuse("SetViewport outside the target", [&] {
        return [&] {
            const D3DVIEWPORT9 v = {32, 0, 64, 64, 0.0f, 1.0f};
            return d->SetViewport(&v);
        }();
    });
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DVertexDeclaration9 *decl = nullptr;
    refuse("CreateVertexShader of a pixel shader", [&] { return d->CreateVertexShader(kPixelShader, &vs); });
    refuse("CreatePixelShader of a vertex shader", [&] { return d->CreatePixelShader(kVertexShader, &ps); });
    refuse("CreateVertexShader of no tokens", [&] { return d->CreateVertexShader(nullptr, &vs); });
    refuse("CreateVertexShader into nothing", [&] { return d->CreateVertexShader(kVertexShader, nullptr); });
    // A version the interface does not know, followed straight away by the end token.
    refuse("CreateVertexShader of version 4.0", [&] {
        return [&] {
            const DWORD four[] = {0xFFFE0400, 0x0000FFFF};
            return d->CreateVertexShader(four, &vs);
        }();
    });
    const float constants[8] = {};
    // Registers run from 0 to 255; two from 255 on would need 256 as well. The array is large
    // enough, so the range is the one mistake.
    refuse("SetVertexShaderConstantF past the last register",
           [&] { return d->SetVertexShaderConstantF(255, constants, 2); });
    refuse("SetPixelShaderConstantF of no data", [&] { return d->SetPixelShaderConstantF(0, nullptr, 1); });
    // The offsets and types are good; both elements claim position 0.
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    refuse("CreateVertexDeclaration of one semantic twice",
           [&] { return d->CreateVertexDeclaration(twice, &decl); });
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 40, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    refuse("CreateVertexDeclaration of an unknown type",
           [&] { return d->CreateVertexDeclaration(badType, &decl); });
    refuse("CreateVertexDeclaration into nothing",
           [&] { return d->CreateVertexDeclaration(badType, nullptr); });
    IDirect3DTexture9 *texture = nullptr;
    refuse("CreateTexture of a depth format",
           [&] { return d->CreateTexture(8, 8, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &texture, nullptr); });
    // An 8 x 8 texture has levels of 8, 4, 2 and 1, so a fifth does not exist.
    refuse("CreateTexture of more levels than its size has",
           [&] { return d->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr); });
    refuse("CreateTexture of a dynamic managed texture", [&] {
        return d->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                nullptr);
    });
    refuse("SetTexture past the last sampler", [&] { return d->SetTexture(16, nullptr); });
    refuse("SetSamplerState of no state", [&] { return d->SetSamplerState(0, D3DSAMPLERSTATETYPE(0), 0); });
    if (p.Check(d->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr))) {
        D3DLOCKED_RECT locked = {};
        refuse("LockRect of a static DEFAULT texture",
               [&] { return texture->LockRect(0, &locked, nullptr, 0); });
        texture->Release();
        // Cleared after each use, because the surface cases and the release near the end use the
        // same variable.
        texture = nullptr;
    }
    if (p.Check(d->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
        D3DLOCKED_RECT locked = {};
        const RECT outside = {2, 2, 6, 6}; // level 1 is 4 x 4
        // The box ends at 6 on a level of 4, though it would fit level 0.
        refuse("LockRect past a level's size", [&] { return texture->LockRect(1, &locked, &outside, 0); });
        refuse("LockRect of a level past the last",
               [&] { return texture->LockRect(2, &locked, nullptr, 0); });
        // Really locked here, so the next case meets a locked level, and unlocked again for the
        // one after.
        if (p.Check(texture->LockRect(0, &locked, nullptr, 0))) {
            refuse("LockRect of a locked level", [&] { return texture->LockRect(0, &locked, nullptr, 0); });
            p.Check(texture->UnlockRect(0));
        }
        refuse("UnlockRect of an unlocked level", [&] { return texture->UnlockRect(0); });
        texture->Release();
        texture = nullptr;
    }
    if (p.Check(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr))) {
        // The pool is one the device cannot sample from.
        refuse("SetTexture of a SYSTEMMEM texture", [&] { return d->SetTexture(0, texture); });
        texture->Release();
        texture = nullptr;
    }
    // Stream 0 carries the geometry and may not be stepped per instance.
    refuse("SetStreamSourceFreq of instance data on stream 0",
           [&] { return d->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1u); });
    refuse("SetStreamSourceFreq of no count", [&] { return d->SetStreamSourceFreq(1, 0); });
    refuse("SetStreamSourceFreq of both kinds", [&] {
        // A stream is either indexed geometry or instance data; both marks at once contradict each
        // other.
        return d->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | D3DSTREAMSOURCE_INDEXEDDATA | 1u);
    });
    refuse("SetStreamSourceFreq past the last stream", [&] { return d->SetStreamSourceFreq(16, 1); });
    // The planes are numbered 0 to 5.
    refuse("SetClipPlane past the sixth", [&] { return d->SetClipPlane(6, constants); });
    refuse("SetClipPlane of nothing", [&] { return d->SetClipPlane(0, nullptr); });
    IDirect3DCubeTexture9 *cube = nullptr;
    IDirect3DVolumeTexture9 *volume = nullptr;
    refuse("CreateCubeTexture of no edge",
           [&] { return d->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr); });
    // An edge of 4 gives the levels 4, 2 and 1, one fewer than asked for.
    refuse("CreateCubeTexture of more levels than its edge has",
           [&] { return d->CreateCubeTexture(4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr); });
    refuse("CreateCubeTexture into nothing",
           [&] { return d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr); });
    refuse("CreateVolumeTexture of no depth", [&] {
        return d->CreateVolumeTexture(4, 4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr);
    });
    refuse("CreateVolumeTexture of a depth format", [&] {
        return d->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &volume, nullptr);
    });
    if (p.Check(d->CreateCubeTexture(4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr))) {
        D3DLOCKED_RECT locked = {};
        IDirect3DSurface9 *face = nullptr;
        // The faces are numbered 0 to 5.
        refuse("LockRect of a seventh cube face",
               [&] { return cube->LockRect(D3DCUBEMAP_FACES(6), 0, &locked, nullptr, 0); });
        refuse("GetCubeMapSurface past the levels",
               [&] { return cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 2, &face); });
        // One face's level 1 is locked for the case inside, then unlocked so the case after it
        // meets an unlocked one.
        if (p.Check(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 1, &locked, nullptr, 0))) {
            refuse("LockRect of a locked cube face's level",
                   [&] { return cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 1, &locked, nullptr, 0); });
            p.Check(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 1));
        }
        refuse("UnlockRect of an unlocked cube face",
               [&] { return cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 1); });
        cube->Release();
    }
    if (p.Check(d->CreateVolumeTexture(4, 4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr))) {
        D3DLOCKED_BOX locked = {};
        const D3DBOX deep = {0, 0, 1, 1, 1, 3}; // level 1 is 2 x 2 x 2
        // The box reaches from slice 1 to 3, one past the level's two slices.
        refuse("LockBox past a level's depth", [&] { return volume->LockBox(1, &locked, &deep, 0); });
        // Front and back are both 2, so the box has no depth.
        const D3DBOX empty = {1, 1, 2, 2, 2, 2};
        refuse("LockBox of an empty box", [&] { return volume->LockBox(0, &locked, &empty, 0); });
        if (p.Check(volume->LockBox(0, &locked, nullptr, 0))) {
            refuse("LockBox of a locked level", [&] { return volume->LockBox(0, &locked, nullptr, 0); });
            p.Check(volume->UnlockBox(0));
        }
        volume->Release();
    }
    IDirect3DTexture9 *from = nullptr, *to = nullptr;
    if (p.Check(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &from, nullptr)) &&
        p.Check(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &to, nullptr)) &&
        p.Check(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &cube, nullptr))) {
        refuse("UpdateTexture from nothing", [&] { return d->UpdateTexture(nullptr, to); });
        // The good order is from system memory to DEFAULT; here the two are exchanged.
        refuse("UpdateTexture into a SYSTEMMEM texture", [&] { return d->UpdateTexture(to, from); });
        refuse("UpdateTexture from a cube into a 2D texture", [&] { return d->UpdateTexture(cube, to); });
    }
    ReleaseAll(from, to, cube);
    if (p.Check(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &cube, nullptr))) {
        refuse("SetTexture of a SCRATCH cube texture", [&] { return d->SetTexture(0, cube); });
        cube->Release();
    }
    // Six vertices, enough for two triangles; the draw below asks for a third.
    if (p.Check(d->CreateVertexBuffer(6 * sizeof(ColouredVertex), 0, kColouredFvf, D3DPOOL_DEFAULT, &vb,
                                      nullptr))) {
        void *data = nullptr;
        refuse("Lock into nothing", [&] { return vb->Lock(0, 0, nullptr, 0); });
        // The full 120 bytes starting at byte 8 would end at 128.
        refuse("Lock past the end", [&] { return vb->Lock(8, 6 * sizeof(ColouredVertex), &data, 0); });
        refuse("Unlock of an unlocked buffer", [&] { return vb->Unlock(); });
        // Set up without checking the results: these calls prepare the cases below and are not
        // among the answers.
        d->SetFVF(kColouredFvf);
        d->SetStreamSource(0, vb, 0, sizeof(ColouredVertex));
        refuse("DrawPrimitive outside a scene", [&] { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2); });
        d->BeginScene();
        refuse("BeginScene inside a scene", [&] { return d->BeginScene(); });
        // The vertex stream is bound and the scene open, so the missing index buffer is what stops
        // it.
        refuse("DrawIndexedPrimitive without indices",
               [&] { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2); });
        // Three triangles need nine vertices.
        refuse("DrawPrimitive past the buffer's end",
               [&] { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3); });
        refuse("DrawPrimitive of no primitives", [&] { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0); });
        // The primitive types end at 6.
        refuse("DrawPrimitive of a bad type", [&] { return d->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1); });
        refuse("DrawPrimitiveUP of no vertices",
               [&] { return d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 20); });
        const ColouredVertex corners[4] = {};
        // The first list names vertex 4; the second stays within 1 to 3.
        const WORD named[3] = {1, 2, 4}, inRange[3] = {1, 2, 3};
        // Three vertices from 1 on are 1, 2 and 3, so the 4 lies past them, although the array has
        // four entries numbered from 0.
        refuse("DrawIndexedPrimitiveUP of an index past its vertices", [&] {
            return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 1, named, D3DFMT_INDEX16, corners,
                                             sizeof corners[0]);
        });
        // Two vertices from 2 on are 2 and 3, so the 1 lies below the range and within the array.
        refuse("DrawIndexedPrimitiveUP of an index below its first vertex", [&] {
            return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 2, 1, inRange, D3DFMT_INDEX16, corners,
                                             sizeof corners[0]);
        });
        refuse("DrawIndexedPrimitiveUP of a vertex format for its indices", [&] {
            return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 1, inRange, D3DFMT_A8R8G8B8, corners,
                                             sizeof corners[0]);
        });
        refuse("DrawIndexedPrimitiveUP of no indices", [&] {
            return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 1, nullptr, D3DFMT_INDEX16, corners,
                                             sizeof corners[0]);
        });
        refuse("DrawIndexedPrimitiveUP of no vertices", [&] {
            return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 1, inRange, D3DFMT_INDEX16, nullptr,
                                             sizeof corners[0]);
        });
        refuse("Present inside a scene", [&] { return d->Present(nullptr, nullptr, nullptr, nullptr); });
        // Closes the scene opened for the draws; the surface cases that follow run outside one.
        d->EndScene();
        vb->Release();
    }
    // Surfaces: the back buffer, a render target, a depth surface, plain
    // surfaces of the processor's memory and a texture's level.
    IDirect3DSurface9 *back = nullptr, *target = nullptr, *depth = nullptr, *plain = nullptr, *small = nullptr,
                      *level = nullptr, *made = nullptr;
    refuse("GetBackBuffer into nothing", [&] { return d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, nullptr); });
    refuse("GetBackBuffer of a second swap chain",
           [&] { return d->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &made); });
    // The chain was made with a single back buffer, number 0.
    refuse("GetBackBuffer past the chain's back buffers",
           [&] { return d->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &made); });
    refuse("GetRenderTarget into nothing", [&] { return d->GetRenderTarget(0, nullptr); });
    refuse("CreateRenderTarget of a depth format", [&] {
        return d->CreateRenderTarget(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &made, nullptr);
    });
    refuse("CreateRenderTarget of no width", [&] {
        return d->CreateRenderTarget(0, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &made, nullptr);
    });
    refuse("CreateRenderTarget multisampled", [&] {
        return d->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &made, nullptr);
    });
    refuse("CreateRenderTarget into nothing", [&] {
        return d->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, nullptr, nullptr);
    });
    refuse("CreateDepthStencilSurface of a colour format", [&] {
        return d->CreateDepthStencilSurface(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &made,
                                            nullptr);
    });
    refuse("CreateOffscreenPlainSurface of the MANAGED pool", [&] {
        return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &made, nullptr);
    });
    refuse("CreateOffscreenPlainSurface of a depth format", [&] {
        return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_D24S8, D3DPOOL_SYSTEMMEM, &made, nullptr);
    });
    // Builds the surfaces the rest needs. If one fails the whole group is skipped and the release
    // below deals with those already made.
    if (p.Check(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        p.Check(d->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)) &&
        p.Check(d->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                             nullptr)) &&
        p.Check(d->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr)) &&
        p.Check(d->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr)) &&
        p.Check(d->CreateTexture(32, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) &&
        p.Check(texture->GetSurfaceLevel(0, &level))) {
        // The first two overlap in the square from 8 to 16; the third passes the edge of a 32 x 32
        // surface.
        const RECT inside = {0, 0, 16, 16}, overlapping = {8, 8, 24, 24}, past = {16, 16, 40, 40};
        refuse("SetRenderTarget 0 to none", [&] { return d->SetRenderTarget(0, nullptr); });
        refuse("SetRenderTarget of a depth surface", [&] { return d->SetRenderTarget(0, depth); });
        refuse("SetRenderTarget of a plain surface", [&] { return d->SetRenderTarget(0, plain); });
        IDirect3DSurface9 *placed = nullptr;
        // Kept in a scope of its own because a living DEFAULT surface would also block the later
        // resets.
        if (p.Check(d->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &placed, nullptr))) {
            refuse("SetRenderTarget of a DEFAULT plain surface", [&] { return d->SetRenderTarget(0, placed); });
            refuse("StretchRect from a render target into a plain surface",
                   [&] { return d->StretchRect(target, nullptr, placed, nullptr, D3DTEXF_NONE); });
            // A size of zero takes the window's, so apart from the surface still alive this is a
            // proper request.
            D3DPRESENT_PARAMETERS again = {};
            again.Windowed = TRUE;
            again.SwapEffect = D3DSWAPEFFECT_DISCARD;
            again.hDeviceWindow = window;
            refuse("Reset while a DEFAULT plain surface lives", [&] { return d->Reset(&again); });
            placed->Release();
        }
        refuse("CreateOffscreenPlainSurface of the DEFAULT pool in a format not rendered to", [&] {
            return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_L8, D3DPOOL_DEFAULT, &made, nullptr);
        });
        // There are four slots, 0 to 3.
        refuse("SetRenderTarget past the last slot", [&] { return d->SetRenderTarget(4, target); });
        refuse("SetDepthStencilSurface of a render target", [&] { return d->SetDepthStencilSurface(target); });
        // 16 x 16 does not cover the 64 x 64 back buffer that is the render target.
        refuse("SetDepthStencilSurface smaller than the render target",
               [&] { return d->SetDepthStencilSurface(depth); });
        refuse("ColorFill of a SYSTEMMEM surface", [&] { return d->ColorFill(plain, nullptr, 0); });
        refuse("ColorFill of a depth surface", [&] { return d->ColorFill(depth, nullptr, 0); });
        refuse("ColorFill past the surface", [&] { return d->ColorFill(target, &past, 0); });
        refuse("ColorFill of no surface", [&] { return d->ColorFill(nullptr, nullptr, 0); });
        refuse("StretchRect from a SYSTEMMEM surface",
               [&] { return d->StretchRect(plain, nullptr, back, &inside, D3DTEXF_NONE); });
        // The surface kinds are what is wrong here; the rectangle lies within both.
        refuse("StretchRect of a depth surface",
               [&] { return d->StretchRect(depth, nullptr, target, &inside, D3DTEXF_NONE); });
        refuse("StretchRect from a rectangle past the source",
               [&] { return d->StretchRect(target, &past, back, nullptr, D3DTEXF_POINT); });
        // Source and destination share the square from 8 to 16 on one surface.
        refuse("StretchRect onto itself, overlapping",
               [&] { return d->StretchRect(target, &inside, target, &overlapping, D3DTEXF_POINT); });
        refuse("StretchRect of an unknown filter",
               [&] { return d->StretchRect(target, nullptr, back, nullptr, D3DTEXTUREFILTERTYPE(9)); });
        // The level is of the same size and format as the target, so its origin in a texture is
        // the one thing against it.
        refuse("StretchRect from a texture's level",
               [&] { return d->StretchRect(level, nullptr, target, nullptr, D3DTEXF_POINT); });
        refuse("GetRenderTargetData into a render target", [&] { return d->GetRenderTargetData(back, target); });
        // The target is 32 x 32 and this surface 16 x 16; the copy does not scale.
        refuse("GetRenderTargetData into a surface of another size",
               [&] { return d->GetRenderTargetData(target, small); });
        refuse("GetRenderTargetData from a plain surface", [&] { return d->GetRenderTargetData(plain, plain); });
        refuse("LockRect of a render target made unlockable", [&] {
            D3DLOCKED_RECT locked = {};
            return target->LockRect(&locked, nullptr, 0);
        });
        refuse("LockRect of a back buffer made unlockable", [&] {
            D3DLOCKED_RECT locked = {};
            return back->LockRect(&locked, nullptr, 0);
        });
        refuse("LockRect of a depth surface", [&] {
            D3DLOCKED_RECT locked = {};
            return depth->LockRect(&locked, nullptr, 0);
        });
        D3DLOCKED_RECT locked = {};
        // The lock is held for the two cases inside, so they fail because of it and not because of
        // their arguments.
        if (p.Check(plain->LockRect(&locked, nullptr, 0))) {
            refuse("LockRect of a locked surface", [&] { return plain->LockRect(&locked, nullptr, 0); });
            refuse("GetRenderTargetData into a locked surface",
                   [&] { return d->GetRenderTargetData(target, plain); });
            p.Check(plain->UnlockRect());
        }
        refuse("UnlockRect of an unlocked surface", [&] { return plain->UnlockRect(); });
        const POINT corner = {0, 0}, beyond = {40, 40};
        refuse("UpdateSurface from a render target", [&] { return d->UpdateSurface(target, nullptr, back, &corner); });
        refuse("UpdateSurface into a SYSTEMMEM surface",
               [&] { return d->UpdateSurface(small, nullptr, plain, &corner); });
        // A 32 x 32 source placed at 40 would end at 72 on a back buffer of 64.
        refuse("UpdateSurface past the destination", [&] { return d->UpdateSurface(plain, nullptr, back, &beyond); });
        refuse("UpdateSurface from a rectangle past the source",
               [&] { return d->UpdateSurface(small, &past, back, &corner); });
        D3DPRESENT_PARAMETERS same = {};
        same.Windowed = TRUE;
        same.SwapEffect = D3DSWAPEFFECT_DISCARD;
        same.hDeviceWindow = window;
        // The render target is a DEFAULT resource and is still held, which a plain device's reset
        // does not allow.
        refuse("Reset while a render target lives", [&] { return d->Reset(&same); });
    }
    // Null entries are passed over, so a partly built group is released correctly.
    ReleaseAll(back, target, depth, plain, small, level, texture);
    texture = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_L8;
    pp.hDeviceWindow = window;
    IDirect3DDevice9 *other = nullptr;
    refuse("CreateDevice of a luminance back buffer", [&] {
        return p.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                   &other);
    });
    // The format is put right, so that the next two cases fail for their own reason.
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    // No vertex processing flag is given, and a creation must name one.
    refuse("CreateDevice without vertex processing",
           [&] { return p.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0, &pp, &other); });
    refuse("CreateDevice into nothing", [&] {
        return p.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                   nullptr);
    });
    // A scene is opened so that the reset's one obstacle is the scene.
    d->BeginScene();
    refuse("Reset inside a scene", [&] { return d->Reset(&pp); });
    d->EndScene();
    // The width is now the one thing wrong with the record.
    pp.BackBufferWidth = 9000;
    refuse("Reset to a back buffer wider than the largest", [&] { return d->Reset(&pp); });
    IDirect3DQuery9 *event = nullptr, *occlusion = nullptr;
    DWORD answer = 0;
    if (SUCCEEDED(d->CreateQuery(D3DQUERYTYPE_EVENT, &event)) &&
        SUCCEEDED(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion))) {
        // An event has no beginning, just an end.
        refuse("Issue of an event's beginning", [&] { return event->Issue(D3DISSUE_BEGIN); });
        refuse("Issue of no flag", [&] { return occlusion->Issue(0); });
        refuse("Issue of both flags", [&] { return occlusion->Issue(D3DISSUE_BEGIN | D3DISSUE_END); });
        // Begun for real, so the next case asks while the query is open; the end below makes the
        // later ones fail on their arguments.
        occlusion->Issue(D3DISSUE_BEGIN);
        refuse("GetData of a query begun and not ended", [&] { return occlusion->GetData(&answer, 4, 0); });
        occlusion->Issue(D3DISSUE_END);
        // An occlusion count takes four bytes, and eight are asked for.
        refuse("GetData into a size of its own", [&] { return occlusion->GetData(&answer, 8, 0); });
        refuse("GetData of a size into nothing", [&] { return occlusion->GetData(nullptr, 4, 0); });
        // The flush flag is 1; 2 is not a flag.
        refuse("GetData of an unknown flag", [&] { return occlusion->GetData(&answer, 4, 2); });
    } else {
        // Notes that the queries could not be made, so the missing rows are explained in the list.
        answers.push_back({"CreateQuery", E_FAIL, false});
    }
    for (IDirect3DQuery9 *q : {event, occlusion})
        if (q)
            q->Release();
    IDirect3DSwapChain9 *chain = nullptr;
    D3DPRESENT_PARAMETERS full = {};
    // Windowed is zero, which makes this a full-screen chain.
    full.SwapEffect = D3DSWAPEFFECT_DISCARD;
    full.BackBufferWidth = 64, full.BackBufferHeight = 64;
    full.BackBufferFormat = D3DFMT_X8R8G8B8;
    full.hDeviceWindow = window;
    refuse("CreateAdditionalSwapChain of a full-screen chain", [&] { return d->CreateAdditionalSwapChain(&full, &chain); });
    refuse("CreateAdditionalSwapChain into nothing", [&] {
        // Made windowed just for this call, so that the missing output pointer is the only mistake
        // left.
        full.Windowed = TRUE;
        return d->CreateAdditionalSwapChain(&full, nullptr);
    });
    // The device has its implicit chain 0 and no other.
    refuse("GetSwapChain past the last chain", [&] { return d->GetSwapChain(1, &chain); });
    IDirect3DStateBlock9 *block = nullptr;
    refuse("CreateStateBlock of no type", [&] { return d->CreateStateBlock(D3DSTATEBLOCKTYPE(0), &block); });
    refuse("CreateStateBlock into nothing", [&] { return d->CreateStateBlock(D3DSBT_ALL, nullptr); });
    refuse("EndStateBlock without BeginStateBlock", [&] { return d->EndStateBlock(&block); });
    IDirect3DStateBlock9 *all = nullptr;
    // The block must be made before recording starts, since making one while recording is itself a
    // case below.
    if (SUCCEEDED(d->CreateStateBlock(D3DSBT_ALL, &all)) && SUCCEEDED(d->BeginStateBlock())) {
        refuse("BeginStateBlock while recording", [&] { return d->BeginStateBlock(); });
        refuse("CreateStateBlock while recording", [&] { return d->CreateStateBlock(D3DSBT_ALL, &block); });
        refuse("Capture while recording", [&] { return all->Capture(); });
        refuse("Apply while recording", [&] { return all->Apply(); });
        // A refused end leaves the recording open, and the proper call after it relies on that.
        refuse("EndStateBlock into nothing", [&] { return d->EndStateBlock(nullptr); });
        // Ends the recording for good and gives back the block it made.
        if (SUCCEEDED(d->EndStateBlock(&block)))
            block->Release();
    } else {
        answers.push_back({"CreateStateBlock", E_FAIL, false});
    }
    if (all)
        all->Release();
    if (other)
        other->Release();
    return answers;
}

namespace
{

// Five floats, with the texture coordinates at byte 12 as the declaration says.
struct TexturedVertex {
    float x, y, z, u, v;
};

// vs_2_0: dcl_position v0; dcl_texcoord v1; dp4 oPos.x..w, v0, c0..c3;
// mov oT0, v1.
const DWORD kTexturedVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005,
                                       0x900F0001, 0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x03000009,
                                       0xC0020000, 0x90E40000, 0xA0E40001, 0x03000009, 0xC0040000, 0x90E40000,
                                       0xA0E40002, 0x03000009, 0xC0080000, 0x90E40000, 0xA0E40003, 0x02000001,
                                       0xE00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl t0; dcl_2d s0; texld r0, t0, s0; mov oC0, r0.
const DWORD kTexturedPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                                      0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                      0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

} // namespace

// Draws one textured quad by shaders. Given a texel, it draws a second frame after changing that
// one texel, so the caller can tell whether a small update reaches a texture already used.
HRESULT RunTexturedProgram(HWND window, const AppFrame &frame, const AppTexturedQuad &quad,
                           const uint32_t *texel, UINT texelX, UINT texelY)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DTexture9 *texture = nullptr, *system = nullptr;
    // Three ways of filling: a MANAGED texture locked directly, a dynamic DEFAULT one locked
    // directly, or a static DEFAULT one filled from a system-memory copy. A static DEFAULT texture
    // cannot be locked, hence the copy.
    const D3DPOOL pool = quad.dynamicDefault || quad.updated ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    const DWORD usage = quad.dynamicDefault ? D3DUSAGE_DYNAMIC : 0;
    D3DLOCKED_RECT locked = {};
    if (quad.updated)
        p.Check(d->CreateTexture(quad.width, quad.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system,
                                 nullptr));
    if (p.Check(d->CreateVertexDeclaration(elements, &decl)) &&
        p.Check(d->CreateVertexShader(kTexturedVertexShader, &vs)) &&
        p.Check(d->CreatePixelShader(kTexturedPixelShader, &ps)) &&
        p.Check(
            d->CreateTexture(quad.width, quad.height, 1, usage, D3DFMT_A8R8G8B8, pool, &texture, nullptr)) &&
        p.Check((system ? system : texture)->LockRect(0, &locked, nullptr, 0))) {
        // The texture the program writes to. Where a system copy exists, a write is not seen until
        // UpdateTexture carries it over.
        IDirect3DTexture9 *const written = system ? system : texture;
        // Row by row, because the pitch may be wider than the row's four bytes a texel.
        for (UINT y = 0; y < quad.height; y++)
            std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y,
                        &quad.texels[size_t(y) * quad.width], quad.width * 4);
        p.Check(written->UnlockRect(0));
        // Needed before the first draw: until then the DEFAULT texture has no contents.
        if (system)
            p.Check(d->UpdateTexture(system, texture));
        p.Check(d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT));
        p.Check(d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT));
        // Clamping keeps samples at the edges inside the texture instead of taking texels from the
        // opposite side.
        p.Check(d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP));
        p.Check(d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP));
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->SetVertexDeclaration(decl));
        p.Check(d->SetVertexShader(vs));
        p.Check(d->SetPixelShader(ps));
        p.Check(d->SetVertexShaderConstantF(0, PixelsToClip(frame).data(), 4));
        p.Check(d->SetTexture(0, texture));
        // Corners half a pixel up and left: pixel (x, y) samples the
        // texture at ((x - x0 + 0.5) / w, (y - y0 + 0.5) / h).
        const float x0 = float(quad.x0) - 0.5f, y0 = float(quad.y0) - 0.5f, x1 = float(quad.x1) - 0.5f,
                    y1 = float(quad.y1) - 0.5f;
        // The texture's corners sit exactly at the quad's corners. With the half-pixel shift,
        // point sampling lands in the middle of texels when quad and texture have the same size.
        const TexturedVertex strip[4] = {
            {x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 0}, {x0, y1, 0.5f, 0, 1}, {x1, y1, 0.5f, 1, 1}};
        // One pass, or two with a texel. The second is skipped after a failure, so a bad first
        // frame is not drawn over.
        for (int pass = 0; pass < (texel ? 2 : 1) && SUCCEEDED(p.status); pass++) {
            if (pass == 1) {
                // A single texel: right and bottom lie one past it, as rectangles exclude those
                // edges.
                const RECT one = {LONG(texelX), LONG(texelY), LONG(texelX + 1), LONG(texelY + 1)};
                if (p.Check(written->LockRect(0, &locked, &one, 0))) {
                    // With a rectangle given, the returned pointer is at the rectangle's first
                    // texel, so no offset is added.
                    std::memcpy(locked.pBits, texel, 4);
                    p.Check(written->UnlockRect(0));
                }
                // Carries the changed texel over to the texture that is drawn.
                if (system)
                    p.Check(d->UpdateTexture(system, texture));
            }
            p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
            p.Check(d->BeginScene());
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
            p.Check(d->EndScene());
            p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        }
        // Unbound before the release, so the device holds no use of the texture and shaders.
        d->SetTexture(0, nullptr);
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }
    ReleaseAll(decl, vs, ps, texture, system);
    return p.status;
}

namespace
{

// ps_2_0: dcl t0; dcl_cube (or dcl_volume) s0; texld r0, t0, s0; mov oC0, r0.
const DWORD kCubePixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                                  0x98000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                  0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
// Differs from the cube shader in the sampler's declared kind alone; the sampling and the output
// are the same.
const DWORD kVolumePixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                                    0xA0000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                    0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

// Three texture coordinates: a direction for a cube, a position for a volume. The vertex is 24
// bytes with the coordinates at byte 12, and the shared vertex shader passes them through.
struct ShapedVertex {
    float x, y, z, s, t, r;
};

// Rows of one colour, or of ShapedTexel, into a locked level.
void FillLevel(uint8_t *bits, UINT pitch, UINT slicePitch, UINT edge, UINT depth, UINT face, bool decoy,
               uint32_t decoyColour)
{
    // Covers cube faces and volumes alike: a face has depth 1, so its slice pitch is not used and
    // may be given as 0.
    for (UINT z = 0; z < depth; z++)
        for (UINT y = 0; y < edge; y++)
            for (UINT x = 0; x < edge; x++) {
                // The first argument numbers the slice in a volume and the face in a cube, so
                // texels differ between faces and slices as well as within them.
                const uint32_t texel = decoy ? decoyColour : ShapedTexel(depth > 1 ? z : face, x, y);
                std::memcpy(bits + size_t(slicePitch) * z + size_t(pitch) * y + 4 * x, &texel, 4);
            }
}

} // namespace

// Draws the faces of a cube texture or the slices of a volume as separate quads, then changes one
// texel and draws again.
HRESULT RunShapedTextureProgram(HWND window, const AppFrame &frame, const AppShapedTexture &shaped)
{
    // Two levels, of edge 4 and 2. The smaller one is filled with the decoy colour.
    constexpr UINT kEdge = 4, kLevels = 2;
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DCubeTexture9 *cube = nullptr;
    IDirect3DVolumeTexture9 *volume = nullptr;
    // Points at whichever of the two textures was made and carries no reference of its own; the
    // release at the end goes through this pointer, so cube and volume are not released besides.
    IDirect3DBaseTexture9 *texture = nullptr;
    const D3DPOOL pool = shaped.dynamicDefault ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    const DWORD usage = shaped.dynamicDefault ? D3DUSAGE_DYNAMIC : 0;
    if (p.Check(d->CreateVertexDeclaration(elements, &decl)) &&
        p.Check(d->CreateVertexShader(kTexturedVertexShader, &vs)) &&
        p.Check(d->CreatePixelShader(shaped.cube ? kCubePixelShader : kVolumePixelShader, &ps))) {
        if (shaped.cube &&
            p.Check(d->CreateCubeTexture(kEdge, kLevels, usage, D3DFMT_A8R8G8B8, pool, &cube, nullptr))) {
            texture = cube;
            for (UINT f = 0; f < 6; f++)
                for (UINT level = 0; level < kLevels; level++) {
                    D3DLOCKED_RECT locked = {};
                    // A level that cannot be locked is skipped, as there is no memory to fill; the
                    // failure is recorded and stops the drawing below.
                    if (!p.Check(cube->LockRect(D3DCUBEMAP_FACES(f), level, &locked, nullptr, 0)))
                        continue;
                    // The edge halves with the level, 4 and then 2. Level 0 gets the real texels
                    // and level 1 the decoy.
                    FillLevel(static_cast<uint8_t *>(locked.pBits), UINT(locked.Pitch), 0, kEdge >> level, 1,
                              f, level > 0, shaped.decoy);
                    p.Check(cube->UnlockRect(D3DCUBEMAP_FACES(f), level));
                }
        }
        if (!shaped.cube && p.Check(d->CreateVolumeTexture(kEdge, kEdge, kEdge, kLevels, usage,
                                                           D3DFMT_A8R8G8B8, pool, &volume, nullptr))) {
            texture = volume;
            for (UINT level = 0; level < kLevels; level++) {
                D3DLOCKED_BOX locked = {};
                if (!p.Check(volume->LockBox(level, &locked, nullptr, 0)))
                    continue;
                // A volume shrinks in depth too, so level 1 has two slices of 2 x 2.
                FillLevel(static_cast<uint8_t *>(locked.pBits), UINT(locked.RowPitch),
                          UINT(locked.SlicePitch), kEdge >> level, kEdge >> level, 0, level > 0,
                          shaped.decoy);
                p.Check(volume->UnlockBox(level));
            }
        }
    }
    // Nothing is drawn with a texture that is missing or only partly filled.
    if (texture && SUCCEEDED(p.status)) {
        p.Check(d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT));
        p.Check(d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT));
        // Without a mip filter level 0 alone is sampled, so the decoy colour in the picture means
        // that the wrong level was read.
        p.Check(d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE));
        for (D3DSAMPLERSTATETYPE address : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
            p.Check(d->SetSamplerState(0, address, D3DTADDRESS_CLAMP));
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->SetVertexDeclaration(decl));
        p.Check(d->SetVertexShader(vs));
        // Either the fixed texture stage or the pixel shader samples the texture; both must give
        // the same picture.
        if (shaped.textureStage) {
            p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
            p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
            p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
            p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE));
        } else {
            p.Check(d->SetPixelShader(ps));
        }
        p.Check(d->SetVertexShaderConstantF(0, PixelsToClip(frame).data(), 4));
        p.Check(d->SetTexture(0, texture));
        // Each quad's corners half a pixel up and left of its rectangle's.
        std::vector<std::array<ShapedVertex, 4>> quads;
        for (UINT n = 0; n < (shaped.cube ? 6u : 4u); n++) {
            // Cube faces stand in two rows of three, at x 4, 24 and 44; volume slices two by two,
            // at x 4 and 34. The rows start at y 8 and 32.
            const float x0 = shaped.cube ? float(4 + 20 * (n % 3)) : float(4 + 30 * (n % 2));
            const float y0 = float(8 + 24 * (shaped.cube ? n / 3 : n / 2));
            std::array<ShapedVertex, 4> &q = quads.emplace_back();
            for (UINT corner = 0; corner < 4; corner++) {
                // The corner's low bit says right and its high bit bottom, which gives the strip
                // order of top-left, top-right, bottom-left, bottom-right.
                const UINT right = corner & 1, bottom = corner >> 1;
                float c[3];
                if (shaped.cube) {
                    // Two quads to an axis, positive before negative, in the order of the faces'
                    // numbers. The other two components run from -1 to 1 over the quad. For n = 3
                    // the direction has y = -1, z follows the columns and x the rows.
                    const UINT axis = n / 2;
                    c[axis] = n % 2 ? -1.0f : 1.0f;
                    c[(axis + 1) % 3] = right ? 1.0f : -1.0f;
                    c[(axis + 2) % 3] = bottom ? 1.0f : -1.0f;
                } else {
                    // The third coordinate is the middle of slice n of four: slice 1 is sampled at
                    // 0.375, well away from its neighbours.
                    c[0] = float(right), c[1] = float(bottom), c[2] = (float(n) + 0.5f) / 4;
                }
                q[corner] = {x0 - 0.5f + 16.0f * float(right),
                             y0 - 0.5f + 16.0f * float(bottom),
                             0.5f,
                             c[0],
                             c[1],
                             c[2]};
            }
        }
        // The second frame follows a change to one texel, and is skipped if the first failed.
        for (int pass = 0; pass < 2 && SUCCEEDED(p.status); pass++) {
            if (pass == 1 && cube) {
                IDirect3DSurface9 *face = nullptr;
                D3DLOCKED_RECT locked = {};
                const RECT one = {LONG(shaped.changedX), LONG(shaped.changedY), LONG(shaped.changedX + 1),
                                  LONG(shaped.changedY + 1)};
                if (p.Check(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(shaped.changedN), 0, &face))) {
                    // Locked through the face's own surface rather than through the texture, so a
                    // write by that way must reach the drawn texture as well.
                    if (p.Check(face->LockRect(&locked, &one, 0))) {
                        std::memcpy(locked.pBits, &shaped.changed, 4);
                        p.Check(face->UnlockRect());
                    }
                    // The getter added a reference to the surface, which ends here; the texture
                    // keeps its own.
                    face->Release();
                }
            }
            if (pass == 1 && volume) {
                IDirect3DVolume9 *level = nullptr;
                D3DLOCKED_BOX locked = {};
                // The order is left, top, right, bottom, front, back: one texel of slice changedN.
                const D3DBOX one = {shaped.changedX,     shaped.changedY, shaped.changedX + 1,
                                    shaped.changedY + 1, shaped.changedN, shaped.changedN + 1};
                if (p.Check(volume->GetVolumeLevel(0, &level))) {
                    // As with the cube, the write goes through the level's own object and not
                    // through the volume texture.
                    if (p.Check(level->LockBox(&locked, &one, 0))) {
                        std::memcpy(locked.pBits, &shaped.changed, 4);
                        p.Check(level->UnlockBox());
                    }
                    level->Release();
                }
            }
            p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
            p.Check(d->BeginScene());
            for (const auto &q : quads)
                p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof q[0]));
            p.Check(d->EndScene());
            p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        }
        // The texture and the shaders are unbound before they are released.
        d->SetTexture(0, nullptr);
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }
    ReleaseAll(decl, vs, ps, texture);
    return p.status;
}

// Draws a row of small quads, each with its own set of texture-stage operations, in one scene.
HRESULT RunTextureStageProgram(HWND window, const AppFrame &frame, const std::vector<AppStageQuad> &quads,
                               uint32_t factor)
{
    // Matches the FVF set below: a transformed position, a colour and one pair of coordinates, 28
    // bytes.
    struct StageVertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u, v;
    };
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    IDirect3DTexture9 *texture = nullptr;
    D3DLOCKED_RECT locked = {};
    if (p.Check(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) &&
        p.Check(texture->LockRect(0, &locked, nullptr, 0))) {
        // A texture of four texels, written at the offsets the pitch gives.
        for (UINT y = 0; y < 2; y++)
            for (UINT x = 0; x < 2; x++) {
                const uint32_t texel = StageTexel(x, y);
                std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y + 4 * x, &texel,
                            4);
            }
        p.Check(texture->UnlockRect(0));
    }
    if (SUCCEEDED(p.status)) {
        p.Check(d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
        p.Check(d->SetRenderState(D3DRS_TEXTUREFACTOR, factor));
        p.Check(d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT));
        p.Check(d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT));
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        p.Check(d->BeginScene());
        // Stops at the first failure; the scene is still closed and the frame presented.
        for (size_t i = 0; i < quads.size() && SUCCEEDED(p.status); i++) {
            const AppStageQuad &q = quads[i];
            // All eight stages are set for each quad, because stage states persist and a longer
            // chain from the quad before would otherwise carry on.
            for (DWORD s = 0; s < 8; s++) {
                if (s < q.stages.size()) {
                    const AppStage &st = q.stages[s];
                    const DWORD states[][2] = {
                        {D3DTSS_COLOROP, st.colourOp},     {D3DTSS_COLORARG1, st.colourArg1},
                        {D3DTSS_COLORARG2, st.colourArg2}, {D3DTSS_COLORARG0, st.colourArg0},
                        {D3DTSS_ALPHAOP, st.alphaOp},      {D3DTSS_ALPHAARG1, st.alphaArg1},
                        {D3DTSS_ALPHAARG2, st.alphaArg2},  {D3DTSS_ALPHAARG0, st.alphaArg0},
                        {D3DTSS_TEXCOORDINDEX, 0}};
                    for (const auto &[state, value] : states)
                        p.Check(d->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(state), value));
                } else {
                    // The first stage with its colour operation disabled ends the chain; the later
                    // ones are disabled as well.
                    p.Check(d->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE));
                    p.Check(d->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE));
                }
            }
            // A quad without a texture gets none bound, so a stage that reads it cannot pick up
            // the previous quad's.
            p.Check(d->SetTexture(0, q.textured ? texture : nullptr));
            // Cells of 16 pixels, four to a row, moved half a pixel up and left: quad 5 is in
            // column 1 of row 1 and starts at (15.5, 15.5).
            const float x0 = float(16 * (i % 4)) - 0.5f, y0 = float(16 * (i / 4)) - 0.5f;
            const StageVertex strip[4] = {{x0, y0, 0.5f, 1, q.diffuse, 0, 0},
                                          {x0 + 16, y0, 0.5f, 1, q.diffuse, 1, 0},
                                          {x0, y0 + 16, 0.5f, 1, q.diffuse, 0, 1},
                                          {x0 + 16, y0 + 16, 0.5f, 1, q.diffuse, 1, 1}};
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
        }
        p.Check(d->EndScene());
        p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        d->SetTexture(0, nullptr);
    }
    if (texture)
        texture->Release();
    return p.status;
}

namespace
{

// vs_2_0: dcl_position v0; dcl_color v1; dcl_texcoord v2; add r0.xy, v0,
// v2; mov r0.zw, v0; dp4 oPos.x-w, r0, c0-c3; mov oD0, v1.
const DWORD kInstanceVertexShader[] = {
    0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001, 0x0200001F,
    0x80000005, 0x900F0002, 0x03000002, 0x80030000, 0x90E40000, 0x90E40002, 0x02000001, 0x800C0000,
    0x90E40000, 0x03000009, 0xC0010000, 0x80E40000, 0xA0E40000, 0x03000009, 0xC0020000, 0x80E40000,
    0xA0E40001, 0x03000009, 0xC0040000, 0x80E40000, 0xA0E40002, 0x03000009, 0xC0080000, 0x80E40000,
    0xA0E40003, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};

} // namespace

// Draws one small square many times by instancing, then a further quad cut by a clip plane. On the
// way it checks that state blocks keep the stream frequencies and the plane.
HRESULT RunInstanceProgram(HWND window, const AppFrame &frame, const std::vector<AppInstance> &instances,
                           const float plane[4], const AppQuad &clipped)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    // Stream 0 gives the corner's position; stream 1 gives the offset and the colour, which stay
    // the same over an instance.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {1, 8, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    struct Corner {
        float x, y, z;
    };
    // Twelve bytes: the offset at 0 and the colour at 8, as the declaration has it.
    struct PerInstance {
        float dx, dy;
        D3DCOLOR colour;
    };
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DVertexBuffer9 *corners = nullptr, *perInstance = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;
    IDirect3DStateBlock9 *captured = nullptr, *recorded = nullptr;
    const UINT count = UINT(instances.size());
    void *data = nullptr;
    // Turns a wrong setting into a recorded failure, since the getter itself succeeds whatever the
    // value is.
    auto frequencyIs = [&](UINT stream, UINT expected) {
        UINT setting = 0;
        if (p.Check(d->GetStreamSourceFreq(stream, &setting)) && setting != expected)
            p.Check(E_FAIL);
    };
    if (p.Check(d->CreateVertexDeclaration(elements, &decl)) &&
        p.Check(d->CreateVertexShader(kInstanceVertexShader, &vs)) &&
        p.Check(d->CreateVertexBuffer(8 * sizeof(Corner), 0, 0, D3DPOOL_MANAGED, &corners, nullptr)) &&
        p.Check(d->CreateVertexBuffer((count + 1) * sizeof(PerInstance), 0, 0, D3DPOOL_MANAGED, &perInstance,
                                      nullptr)) &&
        p.Check(d->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr)) &&
        p.Check(corners->Lock(0, 0, &data, 0))) {
        const float x0 = float(clipped.x0), y0 = float(clipped.y0), x1 = float(clipped.x1),
                    y1 = float(clipped.y1);
        // Corners 0 to 3 are the 12 x 12 square that is repeated, and 4 to 7 are the clipped quad
        // in its final place.
        const Corner c[8] = {{0, 0, 0.5f},   {12, 0, 0.5f},  {0, 12, 0.5f},  {12, 12, 0.5f},
                             {x0, y0, 0.5f}, {x1, y0, 0.5f}, {x0, y1, 0.5f}, {x1, y1, 0.5f}};
        std::memcpy(data, c, sizeof c);
        p.Check(corners->Unlock());
        if (p.Check(perInstance->Lock(0, 0, &data, 0))) {
            for (UINT i = 0; i < count; i++)
                static_cast<PerInstance *>(data)[i] = {instances[i].dx, instances[i].dy, instances[i].colour};
            // One element more than there are instances: no offset, and the clipped quad's colour.
            // The second draw reads this one.
            static_cast<PerInstance *>(data)[count] = {0, 0, clipped.colour};
            p.Check(perInstance->Unlock());
        }
        if (p.Check(indices->Lock(0, 0, &data, 0))) {
            // One list serves both quads; the second draw moves it on by four vertices.
            const WORD list[6] = {0, 1, 2, 1, 3, 2};
            std::memcpy(data, list, sizeof list);
            p.Check(indices->Unlock());
        }
    }
    if (SUCCEEDED(p.status)) {
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
        p.Check(d->SetVertexDeclaration(decl));
        p.Check(d->SetVertexShader(vs));
        p.Check(d->SetVertexShaderConstantF(0, PixelsToClip(frame).data(), 4));
        p.Check(d->SetStreamSource(0, corners, 0, sizeof(Corner)));
        p.Check(d->SetStreamSource(1, perInstance, 0, sizeof(PerInstance)));
        p.Check(d->SetIndices(indices));
        // The frequencies kept by a vertex-state block and brought back.
        p.Check(d->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | count));
        // The geometry is repeated count times, and stream 1 moves on by one element with each
        // repetition.
        p.Check(d->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1u));
        if (p.Check(d->CreateStateBlock(D3DSBT_VERTEXSTATE, &captured))) {
            // Put back to 1 and checked, so that the values found after Apply must have come from
            // the block.
            p.Check(d->SetStreamSourceFreq(0, 1));
            p.Check(d->SetStreamSourceFreq(1, 1));
            frequencyIs(0, 1);
            p.Check(captured->Apply());
            frequencyIs(0, D3DSTREAMSOURCE_INDEXEDDATA | count);
            frequencyIs(1, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
            // Applying the vertex state set the program again, which the
            // block captured.
        }
        // The clip plane and its enable recorded for later.
        if (p.Check(d->BeginStateBlock())) {
            // While recording, these calls go into the block and leave the device as it was; the
            // check below depends on that.
            p.Check(d->SetClipPlane(0, plane));
            p.Check(d->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0));
            p.Check(d->EndStateBlock(&recorded));
        }
        // Starts as ones, so zeros must have been written by the getter.
        float kept[4] = {1, 1, 1, 1};
        if (p.Check(d->GetClipPlane(0, kept)) &&
            (kept[0] != 0 || kept[1] != 0 || kept[2] != 0 || kept[3] != 0))
            p.Check(E_FAIL); // recording set nothing
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        p.Check(d->BeginScene());
        // Instancing turns this one draw of two triangles into count squares.
        p.Check(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
        // The clipped quad: one instance, the last element of stream 1.
        p.Check(d->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 1u));
        // The stream starts at its last element, 12 bytes times count into the buffer, so the
        // single instance reads the clipped quad's colour and no offset.
        p.Check(d->SetStreamSource(1, perInstance, count * sizeof(PerInstance), sizeof(PerInstance)));
        // Now the plane takes effect, and reading it back must give the four numbers that were
        // recorded.
        if (recorded && p.Check(recorded->Apply()) && p.Check(d->GetClipPlane(0, kept)) &&
            std::memcmp(kept, plane, sizeof kept) != 0)
            p.Check(E_FAIL);
        // A base vertex of 4 is added to the indices, so the same list draws corners 4 to 7.
        p.Check(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2));
        p.Check(d->EndScene());
        p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        // The plane and the frequencies are put back before the streams are unbound.
        p.Check(d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0));
        p.Check(d->SetStreamSourceFreq(0, 1));
        p.Check(d->SetStreamSourceFreq(1, 1));
        d->SetStreamSource(0, nullptr, 0, 0);
        d->SetStreamSource(1, nullptr, 0, 0);
        d->SetIndices(nullptr);
        d->SetVertexShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }
    ReleaseAll(decl, vs, corners, perInstance, indices, captured, recorded);
    return p.status;
}

// Draws a quad whose vertices are blended between several world matrices. View and projection are
// identities, so the blended position is already in clip space.
HRESULT RunVertexBlendProgram(HWND window, const AppFrame &frame, const AppBlend &blend)
{
    // Three weights between position and colour, 28 bytes, as XYZB3 lays them out.
    struct BlendVertex {
        float x, y, z, w0, w1, w2;
        D3DCOLOR colour;
    };
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    D3DMATRIX identity = {};
    for (int i = 0; i < 4; i++)
        identity.m[i][i] = 1;
    p.Check(d->SetTransform(D3DTS_WORLD, &identity));
    p.Check(d->SetTransform(D3DTS_VIEW, &identity));
    p.Check(d->SetTransform(D3DTS_PROJECTION, &identity));
    // Matrices 1 to 3 move by a given amount, and matrix 0 stays the identity set above. The
    // offset sits in the fourth row, since vertices are multiplied as rows.
    for (UINT i = 0; i < 3; i++) {
        D3DMATRIX move = identity;
        move.m[3][0] = blend.moves[i][0];
        move.m[3][1] = blend.moves[i][1];
        p.Check(d->SetTransform(D3DTS_WORLDMATRIX(i + 1), &move));
    }
    // Matrix 2 was set from the second move, so its y offset must come back; this shows that the
    // matrices are kept apart by number.
    D3DMATRIX back = {};
    if (p.Check(d->GetTransform(D3DTS_WORLDMATRIX(2), &back)) && back.m[3][1] != blend.moves[1][1])
        p.Check(E_FAIL);
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    // The state says how many weights are used. The last matrix in the blend takes what is left to
    // 1: weights of 0.5, 0.25 and 0.125 leave 0.125 for a fourth.
    p.Check(d->SetRenderState(D3DRS_VERTEXBLEND, blend.vertexBlend));
    p.Check(d->SetFVF(D3DFVF_XYZB3 | D3DFVF_DIFFUSE));
    const float *w = blend.weights;
    // The four corners share their weights, so the quad moves as a whole and keeps its size.
    const BlendVertex strip[4] = {{blend.x0, blend.y0, 0.5f, w[0], w[1], w[2], blend.colour},
                                  {blend.x1, blend.y0, 0.5f, w[0], w[1], w[2], blend.colour},
                                  {blend.x0, blend.y1, 0.5f, w[0], w[1], w[2], blend.colour},
                                  {blend.x1, blend.y1, 0.5f, w[0], w[1], w[2], blend.colour}};
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    return p.status;
}

// Draws one quad blended through a palette of matrices or tweened between two positions, its
// vertex laid out in one of several forms. The words of the vertex must follow the chosen form
// exactly.
HRESULT RunPaletteBlendProgram(HWND window, const AppFrame &frame, const AppPaletteBlend &blend)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    D3DMATRIX identity = {};
    for (int i = 0; i < 4; i++)
        identity.m[i][i] = 1;
    p.Check(d->SetTransform(D3DTS_VIEW, &identity));
    p.Check(d->SetTransform(D3DTS_PROJECTION, &identity));
    // Fills matrices 0 to 20, so an index picks out a distinct offset.
    for (UINT n = 0; n <= 20; n++) {
        D3DMATRIX move = identity;
        PaletteMove(n, move.m[3]);
        // Lit runs also scale depth, which changes how a normal is transformed and so makes the
        // choice of matrix visible in the light.
        if (blend.lit)
            move.m[2][2] = PaletteDepthScale(n);
        p.Check(d->SetTransform(D3DTS_WORLDMATRIX(n), &move));
    }
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->SetRenderState(D3DRS_VERTEXBLEND, blend.vertexBlend));
    p.Check(d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, blend.indexed));
    float tween = blend.tween;
    // Render states are DWORDs, so the float is passed by its bits and not converted to a whole
    // number.
    DWORD tweenBits = 0;
    std::memcpy(&tweenBits, &tween, 4);
    p.Check(d->SetRenderState(D3DRS_TWEENFACTOR, tweenBits));
    const BYTE *i = blend.index;
    // Index 0 goes into the lowest byte: 1, 2, 3, 4 become 0x04030201.
    const DWORD bytes = DWORD(i[0]) | DWORD(i[1]) << 8 | DWORD(i[2]) << 16 | DWORD(i[3]) << 24;
    IDirect3DVertexDeclaration9 *decl = nullptr;
    UINT weights = 0;
    bool packed = false;
    // A declaration with two weights and the indices as four bytes, 28 bytes in all.
    if (blend.form == AppBlendForm::Declared) {
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
            {0, 20, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
            {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            D3DDECL_END()};
        weights = 2;
        packed = true;
        p.Check(d->CreateVertexDeclaration(elements, &decl));
    } else if (blend.form == AppBlendForm::Tweened && blend.lit) {
        // Tweening with light needs the second position and a second normal: 52 bytes a vertex.
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1},
            {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
            {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 1},
            {0, 48, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            D3DDECL_END()};
        p.Check(d->CreateVertexDeclaration(elements, &decl));
    } else if (blend.form == AppBlendForm::Tweened) {
        // The unlit form has just the two positions and the colour.
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1},
            {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            D3DDECL_END()};
        p.Check(d->CreateVertexDeclaration(elements, &decl));
    } else {
        // Indexed by the number of blend values, which must be 1 to 5; entry 0 is a filler with no
        // position.
        static constexpr DWORD kPositions[6] = {
            0, D3DFVF_XYZB1, D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB4, D3DFVF_XYZB5};
        DWORD fvf = kPositions[blend.betas] | D3DFVF_DIFFUSE | (blend.lit ? D3DFVF_NORMAL : 0);
        // The indices take the place of the last blend value, as four bytes or as a colour.
        if (blend.indices)
            fvf |= blend.form == AppBlendForm::Fvf ? D3DFVF_LASTBETA_UBYTE4 : D3DFVF_LASTBETA_D3DCOLOR;
        // With three values and indices, two are weights and the third word is the packed indices.
        weights = blend.betas - (blend.indices ? 1 : 0);
        packed = blend.indices;
        p.Check(d->SetFVF(fvf));
    }
    if (decl)
        p.Check(d->SetVertexDeclaration(decl));
    // One white light along +z. It and the lighting state come after the vertex format is chosen,
    // and override the lighting switched off above.
    if (blend.lit) {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {0, 0, 1};
        p.Check(d->SetLight(0, &light));
        p.Check(d->LightEnable(0, TRUE));
        p.Check(d->SetRenderState(D3DRS_LIGHTING, TRUE));
    }
    // The four corners, each as the form lays it out.
    std::vector<DWORD> vertices;
    // Strip order, as in the other programs.
    const float corners[4][2] = {
        {blend.x0, blend.y0}, {blend.x1, blend.y0}, {blend.x0, blend.y1}, {blend.x1, blend.y1}};
    // Stores a float's bits as a word, so that floats, packed indices and colours can share one
    // array.
    auto put = [&vertices](float f) {
        DWORD bits = 0;
        std::memcpy(&bits, &f, 4);
        vertices.push_back(bits);
    };
    // The order of the words is the layout: position, second position, both normals when tweened,
    // weights, indices, the normal, and the colour last. Moving one of these steps would need the
    // same move in the declarations or the FVF.
    for (const auto &c : corners) {
        put(c[0]), put(c[1]), put(0.5f);
        if (blend.form == AppBlendForm::Tweened)
            put(c[0] + blend.second[0]), put(c[1] + blend.second[1]), put(0.5f);
        if (blend.form == AppBlendForm::Tweened && blend.lit)
            for (const float *n : {blend.normal, blend.normal1})
                put(n[0]), put(n[1]), put(n[2]);
        // Four weights are given by the caller; a fifth, possible with five values and no indices,
        // is written as 0.
        for (UINT k = 0; k < weights; k++)
            put(k < 4 ? blend.weights[k] : 0.0f);
        if (packed)
            vertices.push_back(bytes);
        // An FVF puts the normal after the blend values. The tweened form has written its normals
        // already.
        if (blend.lit && blend.form != AppBlendForm::Tweened)
            put(blend.normal[0]), put(blend.normal[1]), put(blend.normal[2]);
        vertices.push_back(blend.colour);
    }
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    // The stride is worked out from what was written: 28 words over four vertices are 7 words
    // each, 28 bytes.
    p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(),
                               UINT(vertices.size() / 4 * sizeof(DWORD))));
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    d->SetVertexDeclaration(nullptr);
    ReleaseAll(decl);
    return p.status;
}

// Asks the runtime what the device can do, first through the object alone and then through a
// device, and returns the answers for comparison.
AppCapsAnswers RunCapsProgram(HWND window)
{
    AppCapsAnswers a;
    Program p;
    p.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!p.d3d)
        return a;
    D3DCAPS9 adapter = {}, device = {}, ref = {};
    // Recorded and not checked, like the other answers here; a failed call leaves its record
    // zeroed.
    a.adapterCaps = p.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &adapter);
    a.refCaps = p.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, &ref);
    a.deviceType = adapter.DeviceType;
    a.vertexShaderVersion = adapter.VertexShaderVersion;
    a.pixelShaderVersion = adapter.PixelShaderVersion;
    a.maxTextureWidth = adapter.MaxTextureWidth;
    a.maxBlendMatrices = adapter.MaxVertexBlendMatrices;
    a.maxBlendIndex = adapter.MaxVertexBlendMatrixIndex;
    // One format question and the name under which its answer is listed.
    struct Question {
        const char *question;
        DWORD usage;
        D3DRESOURCETYPE resource;
        D3DFORMAT format;
    };
    const Question questions[] = {
        {"A8R8G8B8 texture", 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8},
        {"X8R8G8B8 render-target texture", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8},
        {"R5G6B5 cube texture", 0, D3DRTYPE_CUBETEXTURE, D3DFMT_R5G6B5},
        {"D24S8 depth surface", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8},
        {"D24S8 render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_D24S8},
        {"A8 render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A8},
        {"an unknown format", 0, D3DRTYPE_TEXTURE, D3DFORMAT(0x7A7A7A7A)},
        {"16-bit indices", 0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX16},
    };
    for (const Question &q : questions)
        a.formats.push_back(
            {q.question, p.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                  q.usage, q.resource, q.format)});
    DWORD levels = 0;
    a.formats.push_back({"X8R8G8B8 of one sample", p.d3d->CheckDeviceMultiSampleType(
                                                       D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                       TRUE, D3DMULTISAMPLE_NONE, &levels)});
    // Turns the count into a row of its own. It has to be read here, because the next question
    // writes to the same variable.
    a.formats.push_back({"one quality level", levels == 1 ? S_OK : E_FAIL});
    a.formats.push_back({"X8R8G8B8 of four samples", p.d3d->CheckDeviceMultiSampleType(
                                                         D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                         TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels)});
    a.formats.push_back({"D24S8 with an X8R8G8B8 target",
                         p.d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                       D3DFMT_X8R8G8B8, D3DFMT_D24S8)});
    // A colour format offered as a depth format, the counterpart to the good pair before it.
    a.formats.push_back({"A8R8G8B8 as a depth format",
                         p.d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                       D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8)});
    a.formats.push_back(
        {"A8R8G8B8 into X8R8G8B8", p.d3d->CheckDeviceFormatConversion(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                                      D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8)});
    a.formats.push_back(
        {"A8 into X8R8G8B8",
         p.d3d->CheckDeviceFormatConversion(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_A8, D3DFMT_X8R8G8B8)});
    D3DADAPTER_IDENTIFIER9 id = {};
    a.identifier = p.d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id);
    a.driver = id.Driver, a.description = id.Description, a.deviceName = id.DeviceName;
    a.vendorId = id.VendorId, a.deviceId = id.DeviceId;
    // The answers above stand even if no device can be made; those below need one.
    if (!p.Create(window, 64, 64))
        return a;
    a.deviceCaps = p.device->GetDeviceCaps(&device);
    // Asked with the default states, before the bump stage set further down changes what is being
    // validated.
    a.validDefault = p.device->ValidateDevice(&a.passes);
    a.software = p.device->GetSoftwareVertexProcessing();
    // The two fields differ, so an answer that mixed them up would show.
    const D3DCLIPSTATUS9 clip = {D3DCS_LEFT | D3DCS_TOP, D3DCS_TOP};
    D3DCLIPSTATUS9 clipBack = {};
    if (p.Check(p.device->SetClipStatus(&clip)) && p.Check(p.device->GetClipStatus(&clipBack)))
        a.clipUnion = clipBack.ClipUnion, a.clipIntersection = clipBack.ClipIntersection;
    PALETTEENTRY palette[256] = {}, paletteBack[256] = {};
    // One entry with a distinct red, so reading back element 7 tells whether the entries kept
    // their places.
    palette[7] = {0xC3, 0x11, 0x22, 0xFF};
    // The number 300 does not fit a byte, which shows that palette numbers are kept at full width.
    if (p.Check(p.device->SetPaletteEntries(300, palette)) &&
        p.Check(p.device->GetPaletteEntries(300, paletteBack)) &&
        p.Check(p.device->SetCurrentTexturePalette(300)) &&
        p.Check(p.device->GetCurrentTexturePalette(&a.currentPalette)))
        a.paletteRed = paletteBack[7].peRed;
    DWORD bumpPasses = 0;
    // A stage with bump mapping and no textures to go with it; the validation's answer is recorded
    // as it comes.
    p.Check(p.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP));
    a.validBump = p.device->ValidateDevice(&bumpPasses);
    // The adapter and the device must report the same record, byte for byte.
    a.same = std::memcmp(&adapter, &device, sizeof adapter) == 0;
    return a;
}

// Draws quads through the fixed transforms and, if asked, one directional light.
HRESULT RunFixedFunctionProgram(HWND window, const AppFrame &frame, const std::vector<AppLitQuad> &quads,
                                const AppLighting &lighting)
{
    struct Vertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR colour;
    };
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    D3DMATRIX world = {}, view = {}, projection = {};
    for (int i = 0; i < 4; i++)
        world.m[i][i] = view.m[i][i] = 1;
    // World and view each move by one, so z is 2 at the camera and w = z = 2 in the projection.
    // The depth comes out as 2 * 0.5 / 2 = 0.5.
    world.m[3][2] = 1; // depth 1
    view.m[3][2] = 1;  // the camera one unit back
    projection.m[0][0] = projection.m[1][1] = 1;
    projection.m[2][2] = 0.5f;
    projection.m[2][3] = 1; // w = z
    p.Check(d->SetTransform(D3DTS_WORLD, &world));
    p.Check(d->SetTransform(D3DTS_VIEW, &view));
    p.Check(d->SetTransform(D3DTS_PROJECTION, &projection));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->SetRenderState(D3DRS_LIGHTING, lighting.on));
    // Without lighting the vertex colours are drawn as they are, so light and material are left
    // alone.
    if (lighting.on) {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {lighting.lightDiffuse[0], lighting.lightDiffuse[1], lighting.lightDiffuse[2], 1};
        light.Ambient = {lighting.lightAmbient[0], lighting.lightAmbient[1], lighting.lightAmbient[2], 1};
        light.Direction = {0, 0, 1};
        // The diffuse part stays zero here: by default a lit vertex takes its diffuse colour from
        // the vertex itself.
        D3DMATERIAL9 material = {};
        material.Ambient = {lighting.materialAmbient[0], lighting.materialAmbient[1],
                            lighting.materialAmbient[2], 1};
        material.Emissive = {lighting.materialEmissive[0], lighting.materialEmissive[1],
                             lighting.materialEmissive[2], 0};
        p.Check(d->SetLight(0, &light));
        p.Check(d->LightEnable(0, TRUE));
        p.Check(d->SetMaterial(&material));
        p.Check(d->SetRenderState(D3DRS_AMBIENT, lighting.ambient));
    }
    p.Check(d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    for (const AppLitQuad &q : quads) {
        // Pixels of a 64 x 64 frame turned into world units, to be halved again by w. Pixel 48
        // becomes 1, then 0.5 in clip space, which is pixel 48; y is turned over because it points
        // up in clip space.
        const float x0 = float(q.x0 - 32) / 16, x1 = float(q.x1 - 32) / 16;
        const float y0 = float(32 - q.y0) / 16, y1 = float(32 - q.y1) / 16;
        const float *n = q.normal;
        const Vertex strip[4] = {{x0, y0, 0, n[0], n[1], n[2], q.colour},
                                 {x1, y0, 0, n[0], n[1], n[2], q.colour},
                                 {x0, y1, 0, n[0], n[1], n[2], q.colour},
                                 {x1, y1, 0, n[0], n[1], n[2], q.colour}};
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
    }
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    return p.status;
}

namespace
{

// Widens three floats to a colour with a given alpha. The emissive colour is passed with 0, so
// that it adds nothing to the alpha.
D3DCOLORVALUE Value(const float c[3], float a = 1)
{
    return {c[0], c[1], c[2], a};
}
// A float's bits as a DWORD, for the render states that carry floats; a plain conversion would cut
// 0.5 to 0.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// The centred quad's transforms: world to depth - 1, the view one unit
// further, x and y kept with w = z.
void SceneTransforms(Program &p, float depth)
{
    IDirect3DDevice9 *d = p.device;
    D3DMATRIX world = {}, view = {}, projection = {};
    for (int i = 0; i < 4; i++)
        world.m[i][i] = view.m[i][i] = 1;
    world.m[3][2] = depth - 1;
    view.m[3][2] = 1;
    // With w = z a corner at half the depth lands at 0.5 in clip space, whatever the depth, so the
    // quad stays the same size on the screen. The depth value is 0.5 throughout.
    projection.m[0][0] = projection.m[1][1] = 1;
    projection.m[2][2] = 0.5f;
    projection.m[2][3] = 1;
    p.Check(d->SetTransform(D3DTS_WORLD, &world));
    p.Check(d->SetTransform(D3DTS_VIEW, &view));
    p.Check(d->SetTransform(D3DTS_PROJECTION, &projection));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
}

} // namespace

// Draws one centred quad with a chosen set of lights, material and fog, so that a single colour on
// the screen answers for the whole calculation.
HRESULT RunSceneProgram(HWND window, const AppFrame &frame, const AppScene &scene)
{
    // The largest of the two layouts, 32 bytes with the specular colour at the end.
    struct Vertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR diffuse, specular;
    };
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    SceneTransforms(p, scene.depth);
    p.Check(d->SetRenderState(D3DRS_LIGHTING, scene.lighting));
    // Takes the lit diffuse colour straight through stage 0; otherwise the default stage states
    // apply.
    if (scene.diffuseStage) {
        p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
        p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE));
        p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
        p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE));
    }
    p.Check(d->SetRenderState(D3DRS_SPECULARENABLE, scene.specularEnable));
    p.Check(d->SetRenderState(D3DRS_LOCALVIEWER, scene.localViewer));
    p.Check(d->SetRenderState(D3DRS_AMBIENT, scene.ambient));
    D3DMATERIAL9 material = {};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = Value(scene.materialAmbient);
    // Alpha 0 here, so that the light given off does not add to the alpha of the result.
    material.Emissive = Value(scene.materialEmissive, 0);
    material.Specular = Value(scene.materialSpecular);
    material.Power = scene.power;
    p.Check(d->SetMaterial(&material));
    for (DWORD i = 0; i < scene.lights.size(); i++) {
        const AppLight &l = scene.lights[i];
        D3DLIGHT9 light = {};
        // The type is a plain number in the scene and is handed over as it is.
        light.Type = D3DLIGHTTYPE(l.type);
        light.Diffuse = Value(l.diffuse);
        light.Specular = Value(l.specular);
        light.Ambient = Value(l.ambient);
        light.Position = {l.position[0], l.position[1], l.position[2]};
        light.Direction = {l.direction[0], l.direction[1], l.direction[2]};
        light.Range = l.range;
        light.Falloff = l.falloff;
        light.Attenuation0 = l.attenuation[0];
        light.Attenuation1 = l.attenuation[1];
        light.Attenuation2 = l.attenuation[2];
        light.Theta = l.theta;
        light.Phi = l.phi;
        // Lights at 2, 4, ...: the indices need not be dense.
        p.Check(d->SetLight(2 * i + 2, &light));
        p.Check(d->LightEnable(2 * i + 2, TRUE));
    }
    // The fog states are set even when fog is off, so that the enable alone decides.
    p.Check(d->SetRenderState(D3DRS_FOGENABLE, scene.fog));
    p.Check(d->SetRenderState(D3DRS_FOGCOLOR, scene.fogColour));
    p.Check(d->SetRenderState(D3DRS_FOGVERTEXMODE, DWORD(scene.fogVertexMode)));
    p.Check(d->SetRenderState(D3DRS_FOGTABLEMODE, DWORD(scene.fogTableMode)));
    p.Check(d->SetRenderState(D3DRS_RANGEFOGENABLE, scene.rangeFog));
    // Start, end and density are floats passed by their bits.
    p.Check(d->SetRenderState(D3DRS_FOGSTART, Bits(scene.fogStart)));
    p.Check(d->SetRenderState(D3DRS_FOGEND, Bits(scene.fogEnd)));
    p.Check(d->SetRenderState(D3DRS_FOGDENSITY, Bits(scene.fogDensity)));
    // The format must name the specular colour exactly when the vertices carry it, or the stride
    // and the layout would not agree.
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | (scene.vertexSpecular ? D3DFVF_SPECULAR : 0);
    p.Check(d->SetFVF(fvf));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    // Half the depth, which the projection divides back to 0.5: the quad covers the middle half of
    // the frame in both directions.
    const float h = scene.depth / 2;
    const float *n = scene.normal;
    // One normal for the four corners, so differences in the light come from their positions
    // alone.
    const Vertex strip[4] = {{-h, h, 0, n[0], n[1], n[2], scene.diffuse, scene.specular},
                             {h, h, 0, n[0], n[1], n[2], scene.diffuse, scene.specular},
                             {-h, -h, 0, n[0], n[1], n[2], scene.diffuse, scene.specular},
                             {h, -h, 0, n[0], n[1], n[2], scene.diffuse, scene.specular}};
    if (scene.vertexSpecular) {
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
    } else {
        // The same vertices without their specular colour.
        struct Short {
            float x, y, z, nx, ny, nz;
            D3DCOLOR diffuse;
        } shorter[4];
        // The short vertex is the first 28 bytes of the long one, so copying its size leaves out
        // the specular colour and nothing else.
        for (int i = 0; i < 4; i++)
            std::memcpy(&shorter[i], &strip[i], sizeof shorter[i]);
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, shorter, sizeof shorter[0]));
    }
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    return p.status;
}

namespace
{

// ps_2_0: dcl t0; mov oC0, t0.
const DWORD kCoordinatePixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000,
                                        0x02000001, 0x800F0800, 0xB0E40000, 0x0000FFFF};

} // namespace

// Shows how texture coordinates are generated and transformed. Either a pixel shader writes the
// coordinates as a colour, or they pick a texel from a small grid.
HRESULT RunTexcoordProgram(HWND window, const AppFrame &frame, const AppTexcoords &t)
{
    struct Vertex {
        float x, y, z, nx, ny, nz, u, v;
    };
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    // Depth 2 makes the quad's corners -1 and 1, as written below.
    SceneTransforms(p, 2);
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DTexture9 *texture = nullptr;
    if (t.stageTexture) {
        D3DLOCKED_RECT locked = {};
        if (!p.Check(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) ||
            !p.Check(texture->LockRect(0, &locked, nullptr, 0)))
            return p.status;
        for (UINT y = 0; y < 4; y++)
            for (UINT x = 0; x < 4; x++)
                static_cast<DWORD *>(locked.pBits)[y * (locked.Pitch / 4) + x] = GridTexel(x, y);
        p.Check(texture->UnlockRect(0));
        p.Check(d->SetTexture(0, texture));
        // Stage 0 gives out the texel alone, so the colour names the texel that the coordinates
        // hit.
        p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
        p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
        // Clamped, so coordinates past the edge show the edge texel and not one from the other
        // side.
        for (D3DSAMPLERSTATETYPE a : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV})
            p.Check(d->SetSamplerState(0, a, D3DTADDRESS_CLAMP));
    } else {
        // The shader takes the place of the texture: its output is the coordinates themselves.
        if (!p.Check(d->CreatePixelShader(kCoordinatePixelShader, &ps)))
            return p.status;
        p.Check(d->SetPixelShader(ps));
    }
    D3DMATRIX matrix;
    std::memcpy(matrix.m, t.matrix, sizeof matrix.m);
    p.Check(d->SetTransform(D3DTS_TEXTURE0, &matrix));
    // Chooses the source of the coordinates, the vertex's own set or generated ones; the flags
    // below say how many components the matrix acts on.
    p.Check(d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, t.index));
    p.Check(d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, t.flags));
    p.Check(d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    const float *n = t.normal;
    // The vertex's own coordinates run from 0 to 1 across the quad, and the normal is the same at
    // the corners.
    const Vertex strip[4] = {{-1, 1, 0, n[0], n[1], n[2], 0, 0},
                             {1, 1, 0, n[0], n[1], n[2], 1, 0},
                             {-1, -1, 0, n[0], n[1], n[2], 0, 1},
                             {1, -1, 0, n[0], n[1], n[2], 1, 1}};
    p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    // Unbound before the two objects are released.
    p.Check(d->SetPixelShader(nullptr));
    p.Check(d->SetTexture(0, nullptr));
    ReleaseAll(ps, texture);
    return p.status;
}

namespace
{

// The quads drawn from the program's memory in one scene, on whatever
// render target is set.
void DrawQuadsFromMemory(Program &p, const std::vector<AppQuad> &quads)
{
    // The scene is begun and ended here, so the caller must not have one open. Clearing and
    // presenting are left to the caller, which allows use on off-screen targets.
    IDirect3DDevice9 *d = p.device;
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->SetFVF(kColouredFvf));
    p.Check(d->BeginScene());
    // An empty list makes no draw call, as a draw of no primitives is refused; the empty scene is
    // still valid.
    if (!quads.empty()) {
        std::vector<ColouredVertex> vertices(quads.size() * 6);
        for (size_t i = 0; i < quads.size(); i++)
            QuadTriangles(quads[i], &vertices[6 * i]);
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(quads.size() * 2), vertices.data(),
                                   sizeof vertices[0]));
    }
    p.Check(d->EndScene());
}

} // namespace

// Draws into a separate target, then builds the back buffer from fills, copies, an enlargement and
// an update from system memory, with the frame's quads on top.
HRESULT RunRenderTargetProgram(HWND window, const AppFrame &frame, const AppCopies &copies)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    IDirect3DSurface9 *back = nullptr, *current = nullptr, *target = nullptr;
    const UINT w = copies.target.width, h = copies.target.height;
    // The back buffer must be the render target at the start, and as the same object, so the two
    // pointers are compared.
    if (p.Check(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        p.Check(d->GetRenderTarget(0, &current)) && p.Check(current == back ? S_OK : E_FAIL) &&
        p.Check(d->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)) &&
        p.Check(d->SetRenderTarget(0, target))) {
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, copies.target.background, 1.0f, 0));
        DrawQuadsFromMemory(p, copies.target.quads);
        p.Check(d->SetRenderTarget(0, back));
        // The getter's reference is given back before the variable is used again, otherwise it
        // would be lost.
        current->Release();
        current = nullptr;
        p.Check(d->GetRenderTarget(0, &current));
        p.Check(current == back ? S_OK : E_FAIL);
        // The whole surface is filled first, then the parts go on top in order; later ones cover
        // earlier ones where they meet.
        p.Check(d->ColorFill(back, nullptr, frame.background));
        const AppQuad &f = copies.fill;
        const RECT fill = {f.x0, f.y0, f.x1, f.y1};
        p.Check(d->ColorFill(back, &fill, f.colour));
        // As large as the target, so this is a copy without scaling.
        const RECT copy = {copies.copyX, copies.copyY, copies.copyX + LONG(w), copies.copyY + LONG(h)};
        p.Check(d->StretchRect(target, nullptr, back, &copy, D3DTEXF_POINT));
        const AppQuad &z = copies.zoom;
        const RECT from = {z.x0, z.y0, z.x1, z.y1};
        // Twice the source in each direction: a part 8 wide becomes 16 wide, and each texel a
        // block of 2 x 2.
        const RECT zoom = {copies.zoomX, copies.zoomY, copies.zoomX + 2 * (z.x1 - z.x0),
                           copies.zoomY + 2 * (z.y1 - z.y0)};
        p.Check(d->StretchRect(target, &from, back, &zoom, D3DTEXF_POINT));
        const AppQuad &pq = copies.plain;
        IDirect3DSurface9 *plain = nullptr;
        D3DLOCKED_RECT locked = {};
        // A DEFAULT plain surface can be both filled by the device and locked by the program. The
        // lock must show the fill done and then add a single marker at the top left.
        if (p.Check(d->CreateOffscreenPlainSurface(UINT(pq.x1 - pq.x0), UINT(pq.y1 - pq.y0), D3DFMT_X8R8G8B8,
                                                   D3DPOOL_DEFAULT, &plain, nullptr)) &&
            p.Check(d->ColorFill(plain, nullptr, pq.colour)) && p.Check(plain->LockRect(&locked, nullptr, 0))) {
            *static_cast<DWORD *>(locked.pBits) = copies.marker;
            p.Check(plain->UnlockRect());
            const RECT at = {pq.x0, pq.y0, pq.x1, pq.y1};
            // The surface and the rectangle are of the same size, and no filter is asked for.
            p.Check(d->StretchRect(plain, nullptr, back, &at, D3DTEXF_NONE));
        }
        if (plain)
            plain->Release();
        // Cleared because the variable is used again: if the next creation fails, the release
        // below must not see the old pointer.
        plain = nullptr;
        const AppQuad &u = copies.update;
        const UINT uw = UINT(u.x1 - u.x0), uh = UINT(u.y1 - u.y0);
        // One texel larger on every side than the part to be copied.
        if (p.Check(d->CreateOffscreenPlainSurface(uw + 2, uh + 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &plain,
                                                   nullptr)) &&
            p.Check(plain->LockRect(&locked, nullptr, 0))) {
            for (UINT y = 0; y < uh + 2; y++)
                for (UINT x = 0; x < uw + 2; x++)
                    reinterpret_cast<DWORD *>(static_cast<uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y)[x] =
                        UpdatedTexel(x, y);
            p.Check(plain->UnlockRect());
            // Leaves out the border, so a copy that ignored the source rectangle would show the
            // border texels.
            const RECT inner = {1, 1, LONG(uw + 1), LONG(uh + 1)};
            const POINT to = {u.x0, u.y0};
            p.Check(d->UpdateSurface(plain, &inner, back, &to));
        }
        if (plain)
            plain->Release();
        // The quads come last, to show that drawing after the copies is kept in order.
        DrawQuadsFromMemory(p, frame.quads);
        p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    }
    // Two of the pointers may be the same surface; each holds a reference of its own, so both are
    // released.
    for (IDirect3DSurface9 *s : {back, current, target})
        if (s)
            s->Release();
    return p.status;
}

// Draws a frame into an off-screen target and hands its pixels back, row after row, without
// showing anything.
HRESULT RunReadBackProgram(HWND window, const AppFrame &frame, std::vector<uint32_t> *pixels)
{
    pixels->clear();
    Program p;
    // The device's own size does not matter; the target has the size of the frame.
    if (!p.Create(window, 64, 64))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    D3DLOCKED_RECT locked = {};
    if (p.Check(d->CreateRenderTarget(frame.width, frame.height, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                      &target, nullptr)) &&
        p.Check(d->SetRenderTarget(0, target))) {
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        DrawQuadsFromMemory(p, frame.quads);
        // The copy into system memory needs a surface of the same size and format.
        if (p.Check(d->CreateOffscreenPlainSurface(frame.width, frame.height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &copy, nullptr)) &&
            p.Check(d->GetRenderTargetData(target, copy)) &&
            p.Check(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            for (UINT y = 0; y < frame.height; y++) {
                const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) +
                                                                     size_t(locked.Pitch) * y);
                // The padding at the end of a row is left out, so the result has width times
                // height entries.
                pixels->insert(pixels->end(), row, row + frame.width);
            }
            p.Check(copy->UnlockRect());
        }
    }
    for (IDirect3DSurface9 *s : {target, copy})
        if (s)
            s->Release();
    return p.status;
}

namespace
{

// A query's answer awaited with flushes, a bounded number of times.
HRESULT AwaitQuery(IDirect3DQuery9 *query, DWORD *answer)
{
    // S_FALSE means that the answer is not ready yet; any other result, good or bad, ends the
    // wait. The flush pushes the work on, and the limit turns a query that is never answered into
    // E_FAIL instead of a hang.
    for (int tries = 0; tries < 100000; tries++) {
        const HRESULT hr = query->GetData(answer, sizeof *answer, D3DGETDATA_FLUSH);
        if (hr != S_FALSE)
            return hr;
    }
    return E_FAIL;
}

} // namespace

// Puts a count around each quad and asks events and timestamps about the same device. Timings and
// special codes are recorded for the caller to judge.
HRESULT RunQueryProgram(HWND window, const AppFrame &frame, AppQueryAnswers *answers)
{
    *answers = {};
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    // One query more than there are quads: the last goes round no drawing at all and should count
    // nothing.
    std::vector<IDirect3DQuery9 *> queries(frame.quads.size() + 1, nullptr);
    IDirect3DQuery9 *event = nullptr;
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    p.Check(d->SetFVF(kColouredFvf));
    for (size_t i = 0; i < queries.size(); i++) {
        if (!p.Check(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &queries[i])))
            break;
        // Filled with ones, so it is visible whether a query that was not issued writes an answer.
        DWORD unissued = 0xFFFFFFFF;
        if (i == 0) {
            answers->unissued = queries[0]->GetData(&unissued, sizeof unissued, 0);
            answers->unissuedCount = unissued;
        }
        p.Check(queries[i]->Issue(D3DISSUE_BEGIN));
        if (i < frame.quads.size()) {
            ColouredVertex vertices[6];
            QuadTriangles(frame.quads[i], vertices);
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof vertices[0]));
        }
        p.Check(queries[i]->Issue(D3DISSUE_END));
        // Asked at once and without a flush, when the commands can hardly have been carried out;
        // S_FALSE is what it looks for.
        DWORD early = 0;
        if (i == 0)
            answers->firstNotReady = queries[0]->GetData(&early, sizeof early, 0) == S_FALSE;
    }
    p.Check(d->EndScene());
    if (SUCCEEDED(p.status)) {
        DWORD count = 0;
        // The counts are appended in the order of the quads, with the empty query's last.
        for (IDirect3DQuery9 *q : queries)
            if (p.Check(AwaitQuery(q, &count)))
                answers->counts.push_back(count);
        DWORD done = 0;
        // An event is issued by its end alone and answers once the work before it is done.
        if (p.Check(d->CreateQuery(D3DQUERYTYPE_EVENT, &event)) && p.Check(event->Issue(D3DISSUE_END)) &&
            p.Check(AwaitQuery(event, &done)))
            answers->event = done;
        IDirect3DQuery9 *stamp = nullptr;
        if (p.Check(d->CreateQuery(D3DQUERYTYPE_TIMESTAMP, &stamp))) {
            answers->timestampSize = stamp->GetDataSize();
            // A timestamp has no beginning, so this answer is recorded and not checked.
            answers->timestampBegin = stamp->Issue(D3DISSUE_BEGIN);
            p.Check(stamp->Issue(D3DISSUE_END));
            // Four bytes for an answer of eight: the result shows how a short read is treated.
            DWORD shorter = 0;
            answers->shortRead = stamp->GetData(&shorter, sizeof shorter, D3DGETDATA_FLUSH);
            HRESULT hr = E_FAIL;
            // Waited for here and not by AwaitQuery, which reads a DWORD, while a timestamp needs
            // eight bytes.
            for (int tries = 0;
                 tries < 100000 && (hr = stamp->GetData(&answers->timestamp, 8, D3DGETDATA_FLUSH)) == S_FALSE;
                 tries++) {
            }
            // S_FALSE counts as success in Check, so running out of tries is turned into a failure
            // first.
            p.Check(hr == S_FALSE ? E_FAIL : hr);
            stamp->Release();
        }
        IDirect3DQuery9 *after = nullptr;
        if (p.Check(d->CreateQuery(D3DQUERYTYPE_TIMESTAMP, &stamp)) &&
            p.Check(d->CreateQuery(D3DQUERYTYPE_EVENT, &after))) {
            // The timestamp is issued first, so the event's answer also shows that the device got
            // past the timestamp.
            p.Check(stamp->Issue(D3DISSUE_END));
            p.Check(after->Issue(D3DISSUE_END));
            DWORD signalled = 0;
            answers->afterStamp = AwaitQuery(after, &signalled);
            answers->afterStampEvent = signalled;
        }
        for (IDirect3DQuery9 *q : {stamp, after})
            if (q)
                q->Release();
        IDirect3DQuery9 *disjoint = nullptr, *frequency = nullptr;
        if (p.Check(d->CreateQuery(D3DQUERYTYPE_TIMESTAMPDISJOINT, &disjoint)) &&
            p.Check(d->CreateQuery(D3DQUERYTYPE_TIMESTAMPFREQ, &frequency))) {
            // These two queries get a scene of their own, the first one having ended.
            p.Check(d->BeginScene());
            p.Check(disjoint->Issue(D3DISSUE_BEGIN));
            ColouredVertex vertices[6];
            // Some work to lie between beginning and end. It takes the last quad, so the frame
            // must have at least one.
            QuadTriangles(frame.quads.back(), vertices);
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof vertices[0]));
            p.Check(disjoint->Issue(D3DISSUE_END));
            p.Check(frequency->Issue(D3DISSUE_END));
            p.Check(d->EndScene());
            // Starts as TRUE, the unwelcome answer, so a query that writes nothing does not look
            // good.
            BOOL answer = TRUE;
            HRESULT hr = S_FALSE;
            for (int tries = 0; tries < 100000 && hr == S_FALSE; tries++)
                hr = disjoint->GetData(&answer, sizeof answer, D3DGETDATA_FLUSH);
            answers->disjointRead = hr;
            answers->disjoint = uint32_t(answer);
            hr = S_FALSE;
            // Eight bytes again, hence a loop of its own with the same limit.
            for (int tries = 0; tries < 100000 && hr == S_FALSE; tries++)
                hr = frequency->GetData(&answers->frequency, 8, D3DGETDATA_FLUSH);
            answers->frequencyRead = hr;
        }
        for (IDirect3DQuery9 *q : {disjoint, frequency})
            if (q)
                q->Release();
    }
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    for (IDirect3DQuery9 *q : queries)
        if (q)
            q->Release();
    if (event)
        event->Release();
    return p.status;
}

// Tests state blocks from every side: recording, capturing, applying, and which states belong to
// the pixel and vertex groups. The picture shows the blocks at work, and the checks after it
// compare values.
HRESULT RunStateBlockProgram(HWND window, const AppFrame &frame)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    IDirect3DStateBlock9 *initial = nullptr, *recorded = nullptr, *pixel = nullptr, *vertex = nullptr;
    auto state = [d](D3DRENDERSTATETYPE s) {
        // A value that no state has, so a getter that fails is not taken for a good answer.
        DWORD value = 0xDEADBEEF;
        d->GetRenderState(s, &value);
        return value;
    };
    // A snapshot of the defaults, taken before anything is changed, and used later to return to
    // them.
    p.Check(d->CreateStateBlock(D3DSBT_ALL, &initial));
    p.Check(d->BeginStateBlock());
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    p.Check(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA));
    p.Check(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA));
    p.Check(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
    p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
    p.Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
    p.Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE));
    p.Check(d->SetFVF(kColouredFvf));
    p.Check(d->EndStateBlock(&recorded));
    // Starts as 1, so the 0 expected below has to come from the device.
    DWORD fvf = 1;
    p.Check(d->GetFVF(&fvf));
    if (state(D3DRS_ALPHABLENDENABLE) != FALSE || state(D3DRS_LIGHTING) != TRUE || fvf != 0)
        p.Check(E_FAIL); // the recorded states reached the device
    if (FAILED(p.status))
        return p.status;
    // Applied before the next two blocks are made: they take the states in force, which must now
    // be the recorded ones.
    p.Check(recorded->Apply());
    p.Check(d->CreateStateBlock(D3DSBT_PIXELSTATE, &pixel));
    p.Check(d->CreateStateBlock(D3DSBT_VERTEXSTATE, &vertex));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    for (size_t i = 0; i < frame.quads.size() && SUCCEEDED(p.status); i++) {
        // Three turns: the recorded block blends; the initial one brings back the defaults and the
        // quad is opaque; the pixel block then restores blending on top of default vertex states.
        if (i % 3 == 0) {
            p.Check(recorded->Apply());
        } else if (i % 3 == 1) {
            p.Check(initial->Apply());
            // The snapshot was taken with no vertex format, so applying it removes the format that
            // the draw needs.
            p.Check(d->SetFVF(kColouredFvf));
        } else {
            p.Check(pixel->Apply());
        }
        ColouredVertex vertices[6];
        QuadTriangles(frame.quads[i], vertices);
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof vertices[0]));
    }
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    // A vertex-state block brings back lighting, not blending; Capture
    // takes what is in force, Apply puts it back.
    p.Check(initial->Apply());
    // Over the defaults, the vertex group switches lighting off again as recorded, while blending
    // belongs to the pixel group and stays off.
    p.Check(vertex->Apply());
    if (state(D3DRS_LIGHTING) != FALSE || state(D3DRS_ALPHABLENDENABLE) != FALSE)
        p.Check(E_FAIL);
    // Capture takes 0x10, the state is moved to 0x20, and Apply has to bring 0x10 back. Blending
    // stays off because it was off when the block captured.
    p.Check(d->SetRenderState(D3DRS_ALPHAREF, 0x10));
    p.Check(pixel->Capture());
    p.Check(d->SetRenderState(D3DRS_ALPHAREF, 0x20));
    p.Check(pixel->Apply());
    if (state(D3DRS_ALPHAREF) != 0x10 || state(D3DRS_ALPHABLENDENABLE) != FALSE)
        p.Check(E_FAIL);
    // The same for a pixel shader constant, and for no index buffer.
    const float kept[4] = {1, 2, 3, 4}, other[4] = {};
    float now[4] = {};
    IDirect3DIndexBuffer9 *bound = nullptr;
    p.Check(d->SetPixelShaderConstantF(5, kept, 1));
    // The same block captures again, which replaces what it held; the constant of 1, 2, 3, 4 must
    // come back over the zeros.
    p.Check(pixel->Capture());
    p.Check(d->SetPixelShaderConstantF(5, other, 1));
    p.Check(pixel->Apply());
    p.Check(d->GetPixelShaderConstantF(5, now, 1));
    if (std::memcmp(now, kept, sizeof now) != 0)
        p.Check(E_FAIL);
    // The snapshot includes having no index buffer, and applying it must leave none bound.
    p.Check(initial->Apply());
    p.Check(d->GetIndices(&bound));
    if (bound) {
        bound->Release();
        p.Check(E_FAIL);
    }
    for (IDirect3DStateBlock9 *b : {initial, recorded, pixel, vertex})
        if (b)
            b->Release();
    return p.status;
}

// Mixes a clear, an optional draw and a fill of one rectangle before presenting. With no draw
// between them, the clear and the fill follow each other directly, and their order must still
// hold.
HRESULT RunClearFillProgram(HWND window, const AppFrame &frame, const AppQuad &fill, bool drawFirst)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    IDirect3DSurface9 *back = nullptr;
    p.Check(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
    if (drawFirst)
        DrawQuadsFromMemory(p, frame.quads);
    const RECT r = {fill.x0, fill.y0, fill.x1, fill.y1};
    // The fill comes last, so it has to cover both the background and any quads beneath it.
    p.Check(d->ColorFill(back, &r, fill.colour));
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    if (back)
        back->Release();
    return p.status;
}

// Draws quads at different depths against a depth buffer, some transformed and some given in
// screen space, so both ways must arrive at the same depth values.
HRESULT RunDepthProgram(HWND window, const AppFrame &frame, const std::vector<AppDepthQuad> &quads,
                        bool lockAfterFirst)
{
    struct Vertex {
        float x, y, z;
        D3DCOLOR colour;
    };
    // The device is made here and not by Program::Create, which asks for no depth buffer.
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return E_FAIL;
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = frame.width;
    pp.BackBufferHeight = frame.height;
    pp.hDeviceWindow = window;
    // The runtime makes the depth surface and binds it, so no surface has to be handled here.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    Program p;
    // From here the program owns the object and releases it on every way out.
    p.d3d = d3d;
    if (!p.Check(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                   &pp, &p.device)))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    // With near 1 and far 10 a point at z = 2 gets (2 * 10/9 - 10/9) / 2 = 0.556; z = 1 gives 0
    // and z = 10 gives 1.
    constexpr float kNear = 1, kFar = 10;
    D3DMATRIX identity = {}, projection = {};
    for (int i = 0; i < 4; i++)
        identity.m[i][i] = 1;
    projection.m[0][0] = projection.m[1][1] = 1;
    projection.m[2][2] = kFar / (kFar - kNear);
    projection.m[3][2] = -kNear * kFar / (kFar - kNear);
    projection.m[2][3] = 1;
    p.Check(d->SetTransform(D3DTS_WORLD, &identity));
    p.Check(d->SetTransform(D3DTS_VIEW, &identity));
    p.Check(d->SetTransform(D3DTS_PROJECTION, &projection));
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
    // Depth is cleared to 1, the farthest value, so the first quad passes the test everywhere.
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, frame.background, 1.0f, 0));
    p.Check(d->BeginScene());
    for (const AppDepthQuad &q : quads) {
        const float z = q.depth;
        if (q.screen) {
            // The same depth as the projection gives, worked out by hand: for z = 2 it is 1 * 10 /
            // 9 / 2 = 0.556. A mismatch with the transformed quads would show where they overlap.
            const float depth = (z - kNear) * kFar / (kFar - kNear) / z;
            const ColouredVertex strip[4] = {{float(q.x0), float(q.y0), depth, 1 / z, q.colour},
                                             {float(q.x1), float(q.y0), depth, 1 / z, q.colour},
                                             {float(q.x0), float(q.y1), depth, 1 / z, q.colour},
                                             {float(q.x1), float(q.y1), depth, 1 / z, q.colour}};
            p.Check(d->SetFVF(kColouredFvf));
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
            continue;
        }
        const float hw = float(frame.width) / 2, hh = float(frame.height) / 2;
        // Multiplied by z in advance, because the projection divides by it. At 64 wide and z = 2,
        // pixel 48 gives (48 - 32) * 2 / 32 = 1, and 1 / 2 = 0.5 lands on pixel 48 again.
        const float x0 = (float(q.x0) - hw) * z / hw, x1 = (float(q.x1) - hw) * z / hw;
        const float y0 = (hh - float(q.y0)) * z / hh, y1 = (hh - float(q.y1)) * z / hh;
        const Vertex strip[4] = {
            {x0, y0, z, q.colour}, {x1, y0, z, q.colour}, {x0, y1, z, q.colour}, {x1, y1, z, q.colour}};
        // Set for each quad, since a screen-space quad before this one leaves another format.
        p.Check(d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE));
        p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
        // Recognised by its address. A first quad in screen space has gone on to the next turn
        // already, so this applies to transformed ones.
        if (lockAfterFirst && &q == &quads.front()) {
            IDirect3DTexture9 *texture = nullptr;
            D3DLOCKED_RECT locked = {};
            if (p.Check(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) &&
                p.Check(texture->LockRect(0, &locked, nullptr, 0))) {
                // Eight rows of eight texels, 32 bytes each.
                for (UINT y = 0; y < 8; y++)
                    std::memset(static_cast<uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y, 0x80, 32);
                p.Check(texture->UnlockRect(0));
                // Moves the managed texture to the device at once, in the middle of the scene; the
                // drawing and the depth buffer must not be disturbed by it.
                texture->PreLoad();
            }
            if (texture)
                texture->Release();
        }
    }
    p.Check(d->EndScene());
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    return p.status;
}

namespace
{

// vs_2_0: dcl_position v0; def c10 (0.25, 0, 0, 0); def c11 (0, 1, 0, 0);
// def c12 (0, 0, 0, 1); dp4 oPos.x..w, v0, c0..c3; mov r0, c12;
// rep i0; add r0, r0, c10; endrep; if b0; add r0, r0, c11; endif;
// mov oD0, r0.
const DWORD kFlowVertexShader[] = {
    0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x05000051, 0xA00F000A, 0x3E800000, 0, 0, 0,
    0x05000051, 0xA00F000B, 0, 0x3F800000, 0, 0, 0x05000051, 0xA00F000C, 0, 0, 0, 0x3F800000,
    0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x03000009, 0xC0020000, 0x90E40000, 0xA0E40001,
    0x03000009, 0xC0040000, 0x90E40000, 0xA0E40002, 0x03000009, 0xC0080000, 0x90E40000, 0xA0E40003,
    0x02000001, 0x800F0000, 0xA0E4000C, 0x01000026, 0xF0E40000, 0x03000002, 0x800F0000, 0x80E40000,
    0xA0E4000A, 0x00000027, 0x01000028, 0xE0000800, 0x03000002, 0x800F0000, 0x80E40000, 0xA0E4000B,
    0x0000002B, 0x02000001, 0xD00F0000, 0x80E40000, 0x0000FFFF};

} // namespace

// Checks the whole-number and boolean shader constants, which steer a loop and a branch. The
// strip's colour shows the values used: red is a quarter per turn of the loop, and green is on
// when the boolean is.
HRESULT RunFlowConstantsProgram(HWND window, const AppFrame &frame)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DStateBlock9 *captured = nullptr, *recorded = nullptr, *pixel = nullptr;
    // The vertex constants in force, or E_FAIL.
    auto expect = [&](int count, BOOL on) {
        int i[4] = {};
        // Starts as the opposite of what is expected, so a getter that writes nothing is found
        // out.
        BOOL b = !on;
        if (p.Check(d->GetVertexShaderConstantI(0, i, 1)) && p.Check(d->GetVertexShaderConstantB(0, &b, 1)) &&
            (i[0] != count || b != on))
            p.Check(E_FAIL);
    };
    auto set = [&](int count, BOOL on) {
        // The loop takes its number of turns from the first of the four.
        const int i[4] = {count, 0, 1, 0};
        p.Check(d->SetVertexShaderConstantI(0, i, 1));
        p.Check(d->SetVertexShaderConstantB(0, &on, 1));
    };
    if (p.Check(d->CreateVertexDeclaration(elements, &decl)) &&
        p.Check(d->CreateVertexShader(kFlowVertexShader, &vs))) {
        p.Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        p.Check(d->BeginScene());
        p.Check(d->SetVertexDeclaration(decl));
        p.Check(d->SetVertexShader(vs));
        p.Check(d->SetVertexShaderConstantF(0, PixelsToClip(frame).data(), 4));
        auto draw = [&](int i) {
            // Four strips side by side, 11 wide and 15 apart: they start at 4, 19, 34 and 49.
            const float x0 = float(4 + 15 * i), x1 = float(15 + 15 * i), y0 = 8, y1 = 56;
            const float strip[4][3] = {{x0, y0, 0.5f}, {x1, y0, 0.5f}, {x0, y1, 0.5f}, {x1, y1, 0.5f}};
            p.Check(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof strip[0]));
        };
        // A recorded block changes nothing until applied.
        p.Check(d->BeginStateBlock());
        set(3, TRUE);
        p.Check(d->EndStateBlock(&recorded));
        // After the recording the constants are still at their defaults, 0 and FALSE.
        expect(0, FALSE);
        set(2, TRUE);
        // Any non-zero boolean reads back as TRUE.
        const BOOL seven = 7;
        p.Check(d->SetVertexShaderConstantB(0, &seven, 1));
        expect(2, TRUE);
        // Captures 2 and TRUE, the values of the first strip, to be brought back for the third.
        p.Check(d->CreateStateBlock(D3DSBT_VERTEXSTATE, &captured));
        draw(0);
        set(1, FALSE);
        // Drawn with 1 and FALSE, a quarter red and no green, so it differs from both neighbours.
        draw(1);
        // The third strip must look like the first.
        if (captured && p.Check(captured->Apply())) {
            expect(2, TRUE);
            draw(2);
        }
        // The fourth uses what was recorded before anything was drawn: three turns and the branch.
        if (recorded && p.Check(recorded->Apply())) {
            expect(3, TRUE);
            draw(3);
        }
        // The pixel shader's constants through a pixel-state block.
        const int pi[4] = {5, 6, 7, 8};
        // Registers 3 and 15 are used, so the block has to keep constants beyond the first, up to
        // the last boolean.
        const BOOL pb = TRUE, off = FALSE;
        const int zero[4] = {};
        p.Check(d->SetPixelShaderConstantI(3, pi, 1));
        p.Check(d->SetPixelShaderConstantB(15, &pb, 1));
        if (p.Check(d->CreateStateBlock(D3DSBT_PIXELSTATE, &pixel))) {
            // Overwritten after the capture, so that the values read below must have come from the
            // block.
            p.Check(d->SetPixelShaderConstantI(3, zero, 1));
            p.Check(d->SetPixelShaderConstantB(15, &off, 1));
            p.Check(pixel->Apply());
            int ri[4] = {};
            BOOL rb = FALSE;
            if (p.Check(d->GetPixelShaderConstantI(3, ri, 1)) && p.Check(d->GetPixelShaderConstantB(15, &rb, 1)) &&
                (std::memcmp(ri, pi, sizeof ri) != 0 || rb != TRUE))
                p.Check(E_FAIL);
        }
        p.Check(d->EndScene());
        p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        // Unbound before the objects are released.
        d->SetVertexShader(nullptr);
        d->SetVertexDeclaration(nullptr);
    }
    ReleaseAll(decl, vs, captured, recorded, pixel);
    return p.status;
}

// Drives two swap chains from one device, a window and a frame for each.
HRESULT RunSwapChainProgram(HWND window, const AppFrame &frame, HWND second, const AppFrame &other)
{
    Program p;
    if (!p.Create(window, frame.width, frame.height))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // No size is given, so the chain takes the client area of the second window and writes the
    // size back into the record.
    pp.hDeviceWindow = second;
    IDirect3DSwapChain9 *chain = nullptr, *found = nullptr, *implicit = nullptr;
    IDirect3DSurface9 *back = nullptr, *deviceBack = nullptr, *implicitBack = nullptr;
    // The new chain must be found as number 1, beside the device's own as number 0. The getters
    // add references that are released at the end.
    if (p.Check(d->CreateAdditionalSwapChain(&pp, &chain)) && p.Check(d->GetSwapChain(1, &found)) &&
        p.Check(d->GetSwapChain(0, &implicit)) && p.Check(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        p.Check(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &deviceBack)) &&
        p.Check(implicit->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &implicitBack))) {
        D3DSURFACE_DESC desc = {};
        p.Check(back->GetDesc(&desc));
        // Compares identities and sizes: two chains, the same object under both names, one back
        // buffer for the device and chain 0, and the second window's size in both the surface and
        // the record.
        if (d->GetNumberOfSwapChains() != 2 || found != chain || implicitBack != deviceBack ||
            desc.Width != other.width || desc.Height != other.height || pp.BackBufferWidth != other.width)
            p.Check(E_FAIL);
        // The second chain's frame, drawn into its back buffer.
        p.Check(d->SetRenderTarget(0, back));
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, other.background, 1.0f, 0));
        DrawQuadsFromMemory(p, other.quads);
        // Presented through the chain itself; the device's Present would show the device's own
        // chain.
        p.Check(chain->Present(nullptr, nullptr, nullptr, nullptr, 0));
        // The device's own frame, presented through its implicit chain.
        p.Check(d->SetRenderTarget(0, deviceBack));
        p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, frame.background, 1.0f, 0));
        DrawQuadsFromMemory(p, frame.quads);
        // Shown through the chain object instead of the device, which must come to the same thing.
        p.Check(implicit->Present(nullptr, nullptr, nullptr, nullptr, 0));
    }
    // Two of the chain pointers are one object with two references, so both are released.
    ReleaseAll(back, deviceBack, implicitBack, found, implicit, chain);
    return p.status;
}

// Collects answers at the edges of the device interface: patch mode, dialog mode and the resets it
// allows or forbids.
AppEdgeAnswers RunDeviceEdgesProgram(HWND window)
{
    AppEdgeAnswers a;
    Program p;
    p.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!p.d3d)
        return a;
    D3DPRESENT_PARAMETERS windowed = {};
    windowed.Windowed = TRUE;
    windowed.SwapEffect = D3DSWAPEFFECT_DISCARD;
    windowed.BackBufferFormat = D3DFMT_X8R8G8B8;
    windowed.BackBufferWidth = windowed.BackBufferHeight = 64;
    windowed.hDeviceWindow = window;
    // Dialogs need a back buffer that can be locked; without the flag the dialog calls below would
    // be refused.
    windowed.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    // A copy is handed over because the runtime may write to the record, and the original is
    // needed again.
    D3DPRESENT_PARAMETERS asked = windowed;
    a.status = p.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &asked, &p.device);
    if (FAILED(a.status))
        return a;
    IDirect3DDevice9 *d = p.device;
    D3DCAPS9 caps = {};
    if (SUCCEEDED(d->GetDeviceCaps(&caps)))
        a.devCaps = caps.DevCaps, a.cursorCaps = caps.CursorCaps;
    a.textureMem = d->GetAvailableTextureMem();
    a.nPatchBefore = d->GetNPatchMode();
    // A value with a fraction, so the reading after it shows whether it is kept exactly.
    a.nPatchSet = d->SetNPatchMode(3.5f);
    a.nPatch = d->GetNPatchMode();
    // Dialog mode asked for inside a scene, and the scene closed again before it is asked for
    // properly.
    if (SUCCEEDED(d->BeginScene())) {
        a.dialogsInScene = d->SetDialogBoxMode(TRUE);
        d->EndScene();
    }
    a.dialogsOn = d->SetDialogBoxMode(TRUE);
    D3DDISPLAYMODE mode = {};
    // The display's first listed mode gives a size and a rate that a full-screen chain may ask
    // for.
    if (SUCCEEDED(p.d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, 0, &mode))) {
        D3DPRESENT_PARAMETERS full = {};
        full.SwapEffect = D3DSWAPEFFECT_DISCARD;
        full.BackBufferFormat = D3DFMT_X8R8G8B8;
        full.BackBufferWidth = mode.Width, full.BackBufferHeight = mode.Height;
        full.FullScreen_RefreshRateInHz = mode.RefreshRate;
        full.hDeviceWindow = window;
        asked = full;
        // Dialog mode is on, and this full-screen chain has no lockable back buffer; the next
        // attempt differs in that flag alone.
        a.resetUnlockable = d->Reset(&asked);
        full.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        asked = full;
        a.resetLockable = d->Reset(&asked);
    }
    asked = windowed;
    asked.Flags = 0; // a windowed chain need not suit dialogs
    a.resetWindowed = d->Reset(&asked);
    // Switched off after the last reset, on a chain that could not have had it switched on.
    a.dialogsOff = d->SetDialogBoxMode(FALSE);
    return a;
}

// Sets a cursor picture, shows it and hides it, with a callback at each stage so the caller can
// look at the display.
HRESULT RunCursorProgram(HWND window, uint32_t background, uint32_t colour,
                         const std::vector<std::pair<UINT, UINT>> &marks, UINT hotX, UINT hotY, int x, int y,
                         void (*shown)(), void (*hidden)(), AppCursorAnswers *answers)
{
    Program p;
    if (!p.Create(window, 64, 64))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    // A plain background, so the cursor's pixels can be told from it.
    p.Check(d->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0));
    p.Check(d->Present(nullptr, nullptr, nullptr, nullptr));
    IDirect3DSurface9 *cursor = nullptr;
    if (!p.Check(d->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &cursor, nullptr)))
        return p.status;
    D3DLOCKED_RECT locked = {};
    if (p.Check(cursor->LockRect(&locked, nullptr, 0))) {
        // The whole picture is made transparent first, since a new surface's contents are not
        // defined.
        for (UINT row = 0; row < 32; row++)
            std::memset(static_cast<uint8_t *>(locked.pBits) + row * UINT(locked.Pitch), 0, 32 * 4);
        // The marks are columns and rows within 32 x 32. The alpha is forced to full, or they
        // would not be seen.
        for (auto [mx, my] : marks)
            reinterpret_cast<DWORD *>(static_cast<uint8_t *>(locked.pBits) + my * UINT(locked.Pitch))[mx] =
                colour | 0xFF000000u;
        p.Check(cursor->UnlockRect());
    }
    p.Check(d->SetCursorProperties(hotX, hotY, cursor));
    // Gives no result, so there is nothing to record.
    d->SetCursorPosition(x, y, 0);
    // ShowCursor answers with the state before the call: the first should say hidden, the second
    // shown, and the hiding shown again.
    answers->firstShow = d->ShowCursor(TRUE);
    answers->secondShow = d->ShowCursor(TRUE);
    // Called while the cursor is visible, before it is hidden again.
    if (SUCCEEDED(p.status))
        shown();
    answers->hide = d->ShowCursor(FALSE);
    if (SUCCEEDED(p.status))
        hidden();
    // Released at the end; the device has its own picture of the cursor by then.
    cursor->Release();
    return p.status;
}

// Runs vertices through the vertex stage into memory, by three shaders and by the fixed stage, and
// returns the results as numbers. Nothing is drawn.
HRESULT RunProcessVerticesProgram(HWND window, const std::vector<AppSourceVertex> &vertices,
                                  const float (&constants)[7][4], const float (&world)[16], const float (&view)[16],
                                  const float (&projection)[16], UINT offset, float fogStart, float fogEnd,
                                  AppProcessAnswers *answers)
{
    Program p;
    if (!p.Create(window, 64, 64))
        return p.status;
    IDirect3DDevice9 *d = p.device;
    const UINT count = UINT(vertices.size());
    IDirect3DVertexBuffer9 *source = nullptr, *fixedSource = nullptr;
    void *data = nullptr;
    if (!p.Check(d->CreateVertexBuffer(count * sizeof(AppSourceVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                       &source, nullptr)) ||
        !p.Check(source->Lock(0, 0, &data, 0)))
        return p.status;
    std::memcpy(data, vertices.data(), count * sizeof(AppSourceVertex));
    p.Check(source->Unlock());
    // The source vertex: position, colour at 12 and coordinates at 16.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    p.Check(d->CreateVertexDeclaration(elements, &decl));
    // vs_2_0: the declarations, then the arithmetic.
    const DWORD full[] = {0xFFFE0200,
                          0x0200001F, 0x80000000, 0x900F0000, // dcl_position v0
                          0x0200001F, 0x8000000A, 0x900F0001, // dcl_color v1
                          0x0200001F, 0x80000005, 0x900F0002, // dcl_texcoord v2
                          0x03000014, 0xC00F0000, 0x90E40000, 0xA0E40000, // m4x4 oPos, v0, c0
                          0x03000005, 0xD00F0000, 0x90E40001, 0xA0E40004, // mul oD0, v1, c4
                          0x04000004, 0xE0030000, 0x90E40002, 0xA0E40005, 0xA0E40006, // mad oT0.xy, v2, c5, c6
                          0x0000FFFF};
    // Writes the position and nothing else, so what appears in the other fields is due to
    // ProcessVertices and its flags.
    const DWORD positionOnly[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                  0x03000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x0000FFFF};
    // vs_3_0: outputs declared by their meaning.
    const DWORD model3[] = {0xFFFE0300,
                            0x0200001F, 0x80000000, 0x900F0000, // dcl_position v0
                            0x0200001F, 0x8000000A, 0x900F0001, // dcl_color v1
                            0x0200001F, 0x80000000, 0xE00F0000, // dcl_position o0
                            0x0200001F, 0x8000000A, 0xE00F0001, // dcl_color o1
                            0x03000014, 0xE00F0000, 0x90E40000, 0xA0E40000, // m4x4 o0, v0, c0
                            0x02000001, 0xE00F0001, 0x90E40001,             // mov o1, v1
                            0x0000FFFF};
    IDirect3DVertexShader9 *shaded = nullptr, *bare = nullptr, *third = nullptr;
    p.Check(d->CreateVertexShader(model3, &third));
    p.Check(d->CreateVertexShader(full, &shaded));
    p.Check(d->CreateVertexShader(positionOnly, &bare));
    // Seven registers: the matrix in the first four, a colour factor, then a scale and an offset
    // for the coordinates.
    p.Check(d->SetVertexShaderConstantF(0, &constants[0][0], 7));
    constexpr DWORD kOutFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // Room for the offset as well, since one run starts writing at a later vertex.
    const UINT bytes = (count + offset) * sizeof(AppProcessedVertex);
    // Each run gets a fresh destination, so nothing from the run before can be taken for a result.
    auto run = [&](IDirect3DVertexShader9 *shader, DWORD flags, UINT at, std::vector<AppProcessedVertex> *out) {
        IDirect3DVertexBuffer9 *dest = nullptr;
        if (FAILED(d->CreateVertexBuffer(bytes, 0, kOutFvf, D3DPOOL_SYSTEMMEM, &dest, nullptr)))
            return E_FAIL;
        void *bits = nullptr;
        if (SUCCEEDED(dest->Lock(0, 0, &bits, 0))) {
            // A recognisable filler: a field that still holds 0xCD afterwards was not written.
            std::memset(bits, 0xCD, bytes);
            dest->Unlock();
        }
        d->SetVertexShader(shader);
        const HRESULT hr = d->ProcessVertices(0, at, count, dest, nullptr, flags);
        // Read back even after a failure, so the caller can see whether a refused call wrote
        // something.
        if (SUCCEEDED(dest->Lock(0, 0, &bits, D3DLOCK_READONLY))) {
            out->resize(count);
            // Starts at the first vertex written and leaves out the filler before it.
            std::memcpy(out->data(), static_cast<const AppProcessedVertex *>(bits) + at,
                        count * sizeof(AppProcessedVertex));
            dest->Unlock();
        }
        dest->Release();
        return hr;
    };
    p.Check(d->SetStreamSource(0, source, 0, sizeof(AppSourceVertex)));
    p.Check(d->SetVertexDeclaration(decl));
    answers->shadedHr = run(shaded, 0, 0, &answers->shaded);
    answers->copiedHr = run(bare, 0, 0, &answers->copied);
    // The same shader as in the run before, with the flag that keeps unshaded fields from being
    // copied: the two results side by side show what the flag does.
    answers->keptHr = run(bare, D3DPV_DONOTCOPYDATA, 0, &answers->kept);
    answers->model3Hr = run(third, 0, 0, &answers->model3);
    // The same vertices through the fixed-function stage.
    d->SetVertexShader(nullptr);
    // Without a shader the format replaces the declaration, over the same vertices and stream.
    p.Check(d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1));
    p.Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
    D3DMATRIX m;
    std::memcpy(&m, world, sizeof m);
    p.Check(d->SetTransform(D3DTS_WORLD, &m));
    std::memcpy(&m, view, sizeof m);
    p.Check(d->SetTransform(D3DTS_VIEW, &m));
    std::memcpy(&m, projection, sizeof m);
    p.Check(d->SetTransform(D3DTS_PROJECTION, &m));
    // The one run that writes at an offset; a null shader selects the fixed stage.
    answers->fixedHr = run(nullptr, 0, offset, &answers->fixed);
    // Vertex fog: its factor in the specular colour's alpha.
    p.Check(d->SetRenderState(D3DRS_FOGENABLE, TRUE));
    p.Check(d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR));
    DWORD bits = 0;
    // The fog distances are floats passed by their bits.
    std::memcpy(&bits, &fogStart, 4);
    p.Check(d->SetRenderState(D3DRS_FOGSTART, bits));
    std::memcpy(&bits, &fogEnd, 4);
    p.Check(d->SetRenderState(D3DRS_FOGEND, bits));
    IDirect3DVertexBuffer9 *fogged = nullptr;
    // A transformed position, a colour and a specular colour: 16, 4 and 4 bytes.
    constexpr UINT kFoggedBytes = 24;
    if (p.Check(d->CreateVertexBuffer(count * kFoggedBytes, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
                                      D3DPOOL_SYSTEMMEM, &fogged, nullptr))) {
        answers->foggedHr = d->ProcessVertices(0, 0, count, fogged, nullptr, 0);
        void *out = nullptr;
        if (SUCCEEDED(fogged->Lock(0, 0, &out, D3DLOCK_READONLY))) {
            for (UINT i = 0; i < count; i++) {
                DWORD specular = 0;
                // The specular colour is at byte 20, and its top byte is the fog factor.
                std::memcpy(&specular, static_cast<const uint8_t *>(out) + i * kFoggedBytes + 20, 4);
                answers->fogAlpha.push_back(specular >> 24);
            }
            fogged->Unlock();
        }
        fogged->Release();
    }
    ReleaseAll(fixedSource, shaded, bare, third, decl);
    // Unbound before the source buffer is released, so the device no longer reads from it.
    d->SetStreamSource(0, nullptr, 0, 0);
    source->Release();
    return p.status;
}
