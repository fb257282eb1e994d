// The interpolated-input section (see d3d9_interpolated.h): the scene of
// the real-path tests drawn through the runtime; the frame's CRC-32 and how
// many pixels lie within one step of the reference are printed; then a
// program with constants of its own, drawn over other application values,
// and a texture sampled at the interpolated coordinate.
#include "d3d9_interpolated.h"
#include "d3d9_frame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "tests/d3d9_interpolated.h"

namespace
{

// Draws one triangle three times into the same target, with a different ps_2_0 for each draw, and
// after each draw reads the target back, writes a PNG and counts the pixels that differ from a
// computed reference. The target, vertex buffer, declaration, vertex shader and render states are
// bound once before the first draw and stay bound, so the later parts change only the pixel shader
// and its constants or texture. The section object keeps the first failure. Once it holds one, the
// remaining draws and reports are skipped, while the creations and the cleanup still run.
constexpr uint32_t kFormatArgb = 21, kFormatVertexData = 100;
const char *const kPath = "d3d9_interpolated.png";
const char *const kDefinedPath = "d3d9_defined.png";
const char *const kSampledPath = "d3d9_sampled.png";

// The program's ps_2_0 created on the section's device (null on failure).
HANDLE CreatePixelProgram(D3D9DemoSection &s, const d3d9_interpolated::Program &program, const char *what)
{
    // The program's lines are assembled one by one, and end() gives the finished token stream. A
    // failure goes to the section's status under 'what', so the callers test that status and not
    // the handle.
    D3D9Asm a("ps_2_0");
    for (uint32_t i = 0; i < program.count; i++)
        a(program.lines[i]);
    const std::vector<ULONG> tokens = a.end();
    // The size is given in bytes, at four per token: 30 tokens give 120.
    D3DDDIARG_CREATEPIXELSHADER ps = {UINT(tokens.size() * 4), nullptr};
    s.Check(s.f.pfnCreatePixelShader(s.device, &ps, tokens.data()), what);
    return ps.ShaderHandle;
}

} // namespace

void DemonstrateD3D9Interpolated(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    using namespace d3d9_interpolated;
    D3D9DemoSection s{runtime.Funcs(), runtime.DriverDevice(), "interpolated inputs"};
    D3DDDI_DEVICEFUNCS &f = s.f;
    const HANDLE device = s.device;
    const Program &program = kProduct;
    const HANDLE target =
        s.Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
    InputVertex vertices[3];
    Vertices(vertices);
    // A buffer is described as a surface one row high whose width is its size in bytes.
    const HANDLE buffer =
        s.Resource(kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER, sizeof vertices, 1);
    if (SUCCEEDED(s.status))
        s.Fill(buffer, vertices, sizeof vertices);

    // The 4 is the number of elements taken from kElements, which is passed as a bare pointer, so
    // the two must change together.
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {4, nullptr};
    s.Check(f.pfnCreateVertexShaderDecl(device, &decl, kElements), "CreateVertexShaderDecl");
    D3D9Asm vsAsm("vs_2_0");
    for (const char *line : kVertexLines)
        vsAsm(line);
    const std::vector<ULONG> vsTokens = vsAsm.end();
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs = {UINT(vsTokens.size() * 4), nullptr};
    s.Check(f.pfnCreateVertexShaderFunc(device, &vs, vsTokens.data()), "CreateVertexShaderFunc");
    const HANDLE ps = CreatePixelProgram(s, program, "CreatePixelShader");
    // The target cleared (it may hold an earlier draw's pixels), then the triangle.
    auto clearAndDraw = [&] {
        // The lambda clears and draws with whatever pixel shader is bound when it is called.
        // Without the clear, a draw that wrote nothing would leave the previous frame to be
        // compared.
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0, 0, 0};
        s.Check(f.pfnClear(device, &clear, 0, nullptr), "Clear");
        s.DrawOneTriangle(waitForBoard, index);
    };

    if (SUCCEEDED(s.status)) {
        // No depth surface is passed, so none is bound; the depth test is turned off below to
        // match.
        s.BindTarget(target);
        // The states earlier sections left behind: no fog, blending or depth.
        s.State(D3DRS_FOGENABLE, 0);
        s.State(27, 0);             // ALPHABLENDENABLE
        s.State(206, 0);            // SEPARATEALPHABLENDENABLE
        s.State(D3DRS_CULLMODE, 1); // none
        s.State(7, 0);              // ZENABLE
        s.Check(f.pfnSetVertexShaderDecl(device, decl.ShaderHandle), "SetVertexShaderDecl");
        s.Check(f.pfnSetVertexShaderFunc(device, vs.ShaderHandle), "SetVertexShaderFunc");
        s.Check(f.pfnSetPixelShader(device, ps), "SetPixelShader");
        // Stream 0 starts at byte 0 of the buffer and steps by one InputVertex. DrawOneTriangle
        // reads its three vertices from this stream.
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(InputVertex)};
        s.Check(f.pfnSetStreamSource(device, &stream), "SetStreamSource");
        s.State(174, 0); // SCISSORTESTENABLE
        clearAndDraw();
    }
    if (SUCCEEDED(s.status)) {
        // The reference applies the same combine as the program drawn. Its 'apart' is printed to
        // show that the comparison can tell the two interpolations apart: a low mismatch count
        // means little if both would give nearly the same picture.
        const Reference reference(program.combine);
        const D3D9DemoSection::FrameReport r = s.Report(target, kPath, reference);
        std::printf("direct3d9: interpolated colour x texture coordinate (w 1, 2, 4) %u x %u -> %s%s, "
                    "CRC-32 0x%08x; %u of %u pixels off the perspective-correct reference by more than one "
                    "step (%u would be off screen-linear)\n",
                    kSize, kSize, kPath, r.saved ? "" : " (not written)", r.crc, r.off, kSize * kSize,
                    reference.apart);
    }

    // A program with constants of its own (def c0-c3) drawn while the
    // application's c0-c3 hold other factors: its own values draw.
    const HANDLE defined = CreatePixelProgram(s, kFactoredDefined, "CreatePixelShader (defs)");
    if (SUCCEEDED(s.status)) {
        // The application's constants are written from register 0 up. They have to be in place
        // before the draw, or there would be nothing for the program's own values to override.
        const D3DDDIARG_SETPIXELSHADERCONST constants = {0, kFactored.constantCount};
        s.Check(f.pfnSetPixelShaderConst(device, &constants, kFactored.constants), "SetPixelShaderConst");
        s.Check(f.pfnSetPixelShader(device, defined), "SetPixelShader (defs)");
        clearAndDraw();
    }
    if (SUCCEEDED(s.status)) {
        // The reference comes from the program with its own constants, not from kFactored, so
        // pixels drawn with the application's values would be counted as mismatches.
        const Reference reference(kFactoredDefined.combine);
        const D3D9DemoSection::FrameReport r = s.Report(target, kDefinedPath, reference);
        std::printf(
            "direct3d9: a ps_2_0 with its own constants (def c0-c3) over the application's c0-c3 "
            "%u x %u -> %s%s, CRC-32 0x%08x; %u of %u pixels off its reference by more than one step\n",
            kSize, kSize, kDefinedPath, r.saved ? "" : " (not written)", r.crc, r.off, kSize * kSize);
    }
    // The shader is unbound before it is deleted. This runs after a failure too, and 'defined' may
    // then be null.
    f.pfnSetPixelShader(device, nullptr);
    if (defined)
        f.pfnDeletePixelShader(device, defined);

    // A texture of distinct texels sampled at the interpolated coordinate.
    const HANDLE texture =
        s.Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, kSampledTexels, kSampledTexels);
    if (SUCCEEDED(s.status)) {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = texture;
        s.Check(f.pfnLock(device, &lock), "Lock texture");
        // The null test in the loop condition means a failed lock writes nothing. Rows are stepped
        // by the lock's Pitch, which may be larger than the texels' own width: with a Pitch of
        // 256, texel (1, 1) starts at byte 256 + 4 = 260.
        for (uint32_t y = 0; lock.pSurfData && y < kSampledTexels; y++)
            for (uint32_t x = 0; x < kSampledTexels; x++) {
                const uint32_t word = SampledTexel(x, y);
                std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + 4 * x, &word, 4);
            }
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = texture;
        if (lock.pSurfData)
            s.Check(f.pfnUnlock(device, &unlock), "Unlock texture");
    }
    const HANDLE sampled = CreatePixelProgram(s, kSampled, "CreatePixelShader (texld)");
    if (SUCCEEDED(s.status)) {
        // The texture goes on stage 0, the same stage that is emptied below once the frame has
        // been reported.
        s.Check(f.pfnSetTexture(device, 0, texture), "SetTexture");
        s.Check(f.pfnSetPixelShader(device, sampled), "SetPixelShader (texld)");
        clearAndDraw();
    }
    if (SUCCEEDED(s.status)) {
        const Reference reference(kSampled.combine);
        const D3D9DemoSection::FrameReport r = s.Report(target, kSampledPath, reference);
        std::printf("direct3d9: an %u x %u texture sampled at the interpolated coordinate %u x %u -> %s%s, "
                    "CRC-32 0x%08x; %u of %u pixels off the point-sampled reference by more than one step "
                    "(%u would sample other texels screen-linear)\n",
                    kSampledTexels, kSampledTexels, kSize, kSize, kSampledPath,
                    r.saved ? "" : " (not written)", r.crc, r.off, kSize * kSize, reference.apart);
    }
    // Release unbinds the target, streams and shaders but no texture, so the texture leaves its
    // stage here, before Release destroys it with the other resources.
    f.pfnSetTexture(device, 0, nullptr);
    f.pfnSetPixelShader(device, nullptr);
    if (sampled)
        f.pfnDeletePixelShader(device, sampled);

    // Release takes a single pixel shader, the first program's; the other two were deleted above.
    // The target, buffer and texture are destroyed through the section's resource list.
    s.Release({vs.ShaderHandle}, ps, decl.ShaderHandle);
}
