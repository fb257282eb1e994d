// The draw section (see d3d9_draw.h): the declaration's generated shader is
// read in place from the loaded driver's records and printed token by
// token; a pre-transformed triangle from the application's memory is drawn
// through it and the default pixel shader; then the triangles scene is
// drawn through the runtime into a render target. Each frame is written as
// a PNG and its CRC-32 printed beside the reference's.
#include "d3d9_draw.h"
#include "d3d9_frame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"
#include "sim/png.h"
#include "sim/tiling.h"
#include "tests/d3d9_interpolated.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"

namespace
{

using d3d9_triangles::kSize;

// Takes the driver through three stages: a vertex declaration whose generated shader is dumped, a
// triangle from user memory without application shaders, and a depth-tested scene with shaders of
// its own. Both drawing functions create their objects first, go on only while the section's
// status is a success, and wait for the board before the target is read. Release is reached on
// every path, including after a failed creation. Render states persist on the shared device, so
// each function sets the ones it relies on before it draws.
constexpr uint32_t kFormatArgb = 21, kFormatD24S8 = 75, kFormatVertexData = 100;
constexpr uint32_t kTriangleList = 4;
const char *const kPath = "d3d9_triangles.png";
const char *const kPreTransformedPath = "d3d9_pretransformed.png";

// Adds the shader and declaration handles of the triangles scene to the common section. They start
// as null and are handed to Release at the end.
struct Scene : D3D9DemoSection {
    HANDLE decl = nullptr, vs = nullptr, ps = nullptr;

    // 'first' counts vertices, not triangles. The colour goes into pixel shader constant 0 as one
    // register of four floats, and it must be set before the draw that uses it.
    void Draw(uint32_t first, uint32_t triangles, const float colour[4])
    {
        const D3DDDIARG_SETPIXELSHADERCONST constant = {0, 1};
        Check(f.pfnSetPixelShaderConst(device, &constant, colour), "SetPixelShaderConst");
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, first, triangles};
        Check(f.pfnDrawPrimitive(device, &draw, nullptr), "DrawPrimitive");
    }
};

// Three corners at 1 / w 1, 0.5 and 0.25 with one colour each, bound with
// pfnSetStreamSourceUm and no shaders of the application's: the front end
// uploads them through its ring and binds the declaration's generated
// vs_1_1 and the default pixel shader.
void DrawPreTransformed(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    using namespace d3d9_interpolated;
    // The status in 's' gathers the outcome of the steps and gates the two blocks below: one for
    // drawing, one for reading back.
    D3D9DemoSection s{runtime.Funcs(), runtime.DriverDevice(), "pre-transformed"};
    D3DDDI_DEVICEFUNCS &f = s.f;
    const HANDLE device = s.device;
    const HANDLE target =
        s.Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    s.Check(f.pfnCreateVertexShaderDecl(device, &decl, kPreTransformedElements), "CreateVertexShaderDecl");
    // A 1/w of 1, 0.5 and 0.25 makes perspective visible. Halfway along the screen edge between
    // the first two corners, the weights are 0.5 * 1 and 0.5 * 0.5; divided by their sum 0.75,
    // they give 2/3 of the first colour and 1/3 of the second, not half of each.
    PreTransformedVertex vertices[3];
    PreTransformedVertices(vertices);
    if (SUCCEEDED(s.status)) {
        s.BindTarget(target);
        // Fog, blending, culling, depth or scissor left on by earlier work could change or drop
        // pixels and spoil the comparison with the reference.
        s.State(D3DRS_FOGENABLE, 0);
        s.State(27, 0);             // ALPHABLENDENABLE
        s.State(D3DRS_CULLMODE, 1); // none
        s.State(7, 0);              // ZENABLE
        s.State(174, 0);            // SCISSORTESTENABLE
        // A zero clear gives the pixels outside the triangle a known value.
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0, 0, 0};
        s.Check(f.pfnClear(device, &clear, 0, nullptr), "Clear");
        s.Check(f.pfnSetVertexShaderDecl(device, decl.ShaderHandle), "SetVertexShaderDecl");
        // The two nulls take off shaders bound by earlier work, which would otherwise be used in
        // place of the generated and default ones.
        s.Check(f.pfnSetVertexShaderFunc(device, nullptr), "SetVertexShaderFunc");
        s.Check(f.pfnSetPixelShader(device, nullptr), "SetPixelShader");
        // The stream is described by its stride alone. The vertices stay in the local array, which
        // must therefore live until the draw has been made.
        const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, sizeof(PreTransformedVertex)};
        s.Check(f.pfnSetStreamSourceUm(device, &stream, vertices), "SetStreamSourceUm");
        s.DrawOneTriangle(waitForBoard, index);
    }
    if (SUCCEEDED(s.status)) {
        // The comparison allows one step of difference per pixel, because interpolation may round
        // differently on the board and in the reference; the CRC cannot express such a tolerance.
        const D3D9DemoSection::FrameReport r =
            s.Report(target, kPreTransformedPath, Reference(kColour.combine));
        std::printf("direct3d9: pre-transformed triangle from user memory (1/w 1, 0.5, 0.25) through the "
                    "generated vs_1_1 and the default pixel shader %u x %u -> %s%s, CRC-32 0x%08x; %u of %u "
                    "pixels off the perspective-correct reference by more than one step\n",
                    kSize, kSize, kPreTransformedPath, r.saved ? "" : " (not written)", r.crc, r.off,
                    kSize * kSize);
    }
    // No application shaders were made here, so the shader arguments are empty and only the
    // declaration is passed.
    s.Release({}, nullptr, decl.ShaderHandle);
}

void DrawTriangles(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    // The inner braces initialise the base section, and the three handles keep their null
    // defaults.
    Scene s{{runtime.Funcs(), runtime.DriverDevice(), "triangles"}};
    D3DDDI_DEVICEFUNCS &f = s.f;
    const HANDLE device = s.device;
    const HANDLE target = s.Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
    // The depth surface has the same size as the colour target, since the two are bound together.
    const HANDLE depth = s.Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, kSize, kSize);
    std::vector<d3d9_triangles::Vertex> vertices;
    // Flattens the scene so that triangle i occupies vertices 3i to 3i + 2, which the draw loop
    // depends on.
    for (const d3d9_triangles::Triangle &t : d3d9_triangles::kScene)
        vertices.insert(vertices.end(), t.v, t.v + 3);
    const uint32_t bytes = uint32_t(vertices.size() * sizeof vertices[0]);
    // A vertex buffer is described as a surface one row high, with its size in bytes as the width.
    const HANDLE buffer = s.Resource(kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER, bytes, 1);
    if (SUCCEEDED(s.status))
        s.Fill(buffer, vertices.data(), bytes);

    // One position of four floats at offset 0 of stream 0. The entry with stream 0xFF closes the
    // list, and the count of 2 passed below includes it.
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
    s.Check(f.pfnCreateVertexShaderDecl(device, &decl, elements), "CreateVertexShaderDecl");
    s.decl = decl.ShaderHandle;
    const std::vector<ULONG> vsTokens = d3d9_triangles::VertexShaderTokens();
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs = {UINT(vsTokens.size() * 4), nullptr};
    s.Check(f.pfnCreateVertexShaderFunc(device, &vs, vsTokens.data()), "CreateVertexShaderFunc");
    s.vs = vs.ShaderHandle;
    const std::vector<ULONG> psTokens = d3d9_triangles::PixelShaderTokens();
    D3DDDIARG_CREATEPIXELSHADER ps = {UINT(psTokens.size() * 4), nullptr};
    s.Check(f.pfnCreatePixelShader(device, &ps, psTokens.data()), "CreatePixelShader");
    s.ps = ps.ShaderHandle;

    if (SUCCEEDED(s.status)) {
        // Target and depth are bound before the clear, which acts on whatever is bound.
        s.BindTarget(target, depth);
        // The states earlier sections left behind: no fog, no blending yet.
        s.State(D3DRS_FOGENABLE, 0);
        s.State(27, 0);             // ALPHABLENDENABLE
        s.State(206, 0);            // SEPARATEALPHABLENDENABLE
        s.State(171, 1);            // BLENDOP ADD
        s.State(D3DRS_CULLMODE, 1); // none
        s.State(7, 1);              // ZENABLE
        s.State(14, 1);             // ZWRITEENABLE
        // With LESS, a pixel passes only when it is strictly nearer than the stored depth, so at
        // equal depth the triangle drawn first stays. Depths start at 1.0 after the clear.
        s.State(23, 2);             // ZFUNC LESS
        s.Check(f.pfnSetVertexShaderDecl(device, s.decl), "SetVertexShaderDecl");
        s.Check(f.pfnSetVertexShaderFunc(device, s.vs), "SetVertexShaderFunc");
        s.Check(f.pfnSetPixelShader(device, s.ps), "SetPixelShader");
        // Four registers from constant 0 on: the four rows of a 4 x 4 matrix.
        const D3DDDIARG_SETVERTEXSHADERCONST matrix = {0, 4};
        s.Check(f.pfnSetVertexShaderConst(device, &matrix, d3d9_triangles::kMatrix), "SetVertexShaderConst");
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof vertices[0]};
        s.Check(f.pfnSetStreamSource(device, &stream), "SetStreamSource");
        // The target to zeros and every depth to the far plane, by the engine.
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0};
        s.Check(f.pfnClear(device, &clear, 0, nullptr), "Clear");
        // The scene's order matters: a blended triangle mixes with what is already in the target,
        // and blending is not switched off again in the loop, so the opaque triangles have to come
        // before it.
        for (uint32_t i = 0; i < 3; i++) {
            const d3d9_triangles::Triangle &t = d3d9_triangles::kScene[i];
            if (t.blended) {
                s.State(27, 1);  // ALPHABLENDENABLE
                // The result is source * alpha + target * (1 - alpha): at an alpha of 0.25, a
                // quarter of the new colour over three quarters of the old.
                s.State(19, 5);  // SRCBLEND SRCALPHA
                s.State(20, 6);  // DESTBLEND INVSRCALPHA
            }
            // Triangle 2, for example, starts at vertex 6.
            s.Draw(3 * i, 1, t.colour);
        }
        // ReadFrame below needs the finished picture, so the queued draws are sent and waited for
        // first.
        s.Check(f.pfnFlush(device), "Flush");
        waitForBoard(index);
    }
    if (SUCCEEDED(s.status)) {
        const std::vector<uint32_t> frame = s.ReadFrame(target);
        // The scene is held to an exact match: a single differing byte makes the checksums differ,
        // with no tolerance as in the pre-transformed case.
        const d3d9_triangles::Reference reference = d3d9_triangles::Reference::Scene();
        const uint32_t crc = crc32Compute(kSize * kSize * 4, frame.data());
        const uint32_t expected = crc32Compute(kSize * kSize * 4, reference.argb.data());
        const bool saved = sim::WritePng(kPath, kSize, kSize, frame.data(), kSize * 4);
        std::printf("direct3d9: triangles (depth LESS, one blended) %u x %u -> %s%s, CRC-32 0x%08x, "
                    "reference 0x%08x (%s)\n",
                    kSize, kSize, kPath, saved ? "" : " (not written)", crc, expected,
                    crc == expected ? "equal" : "different");
        // The geometry stage's built-in program, compiled at the device's
        // creation: the draws kept it off.
        const auto *d3d9 = static_cast<const D3D9Device *>(device);
        const HardwareDevice *hw = d3d9 ? d3d9->hw : nullptr;
        const HwShaderProgram *geometry = hw ? hw->geometryPassThrough : nullptr;
        // A non-null 'geometry' implies a non-null 'hw', which is why the stage flag can be read
        // without another test.
        if (geometry && geometry->baseVariant)
            std::printf("direct3d9: geometry pass-through 0x%04x, %u code bytes, stage %s after the draws\n",
                        static_cast<unsigned>(geometry->kind), geometry->baseVariant->codeSize,
                        hw->geometryStage.enabled ? "on" : "off");
    }

    // Unbind and delete everything made here.
    s.Release({s.vs}, s.ps, s.decl);
}

} // namespace

// The declaration made here serves only the token dump and is deleted before the drawing starts;
// the two drawing functions create their own.
void DemonstrateD3D9Draw(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    // POSITIONT, COLOR 0 and two texture coordinates.
    const D3DDDIVERTEXELEMENT elements[] = {
        {0, 0, 3, 0, 9, 0}, {0, 16, 4, 0, 10, 0}, {0, 20, 1, 0, 5, 0}, {0, 28, 1, 0, 5, 1}, {0xFF, 0, 17, 0, 0, 0}};
    // The offsets follow the element sizes: 16 bytes of position, 4 of colour and 8 per coordinate
    // pair give 0, 16, 20 and 28. The count of 5 includes the closing entry.
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {5, nullptr};
    const HRESULT created = f.pfnCreateVertexShaderDecl(device, &decl, elements);
    std::printf("direct3d9: CreateVertexShaderDecl (POSITIONT, COLOR 0, two coordinates) -> 0x%08x\n",
                static_cast<unsigned>(created));
    // The handle points to the driver's declaration object. It stays null if creation failed, and
    // the dump is then skipped.
    const auto *d = static_cast<const HwDeclObject *>(decl.ShaderHandle);
    const auto *generated = d ? static_cast<const HwShaderObject *>(d->generatedShader) : nullptr;
    if (generated && generated->tokens) {
        // The size is kept in bytes and a token is 4 bytes. Eight tokens go on a line, so tokens
        // 0, 8 and 16 each start a new one.
        std::printf("direct3d9: generated vs_1_1 (%u tokens):", generated->tokenBytes / 4);
        for (uint32_t i = 0; i < generated->tokenBytes / 4; i++)
            std::printf("%s%08x", i % 8 ? " " : "\n    ", static_cast<unsigned>(generated->tokens[i]));
        std::printf("\n");
    }

    // The delete must follow the dump, which reads the tokens in place through the declaration.
    std::printf("direct3d9: DeleteVertexShaderDecl -> 0x%08x\n",
                static_cast<unsigned>(f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle)));

    DrawPreTransformed(runtime, waitForBoard, index);
    DrawTriangles(runtime, waitForBoard, index);
}
