// The configuration panel drawn over the composed frame while the stereo
// settings change: a title bar, three rows of a label, a bar and the value,
// text from the font texture of "QxChar.dat" in the system folder. Every
// object is made on first use through the own entries; the drawing goes
// through them like any application draw.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ddi/handles.h"
#include "os/os.h"
#include "shaders/builtin_shaders.inc"
#include "stereo/stereo.h"
#include "util/osd_glyphs.h"
#include "windows.h"

namespace
{

constexpr uint32_t kPanelBytes = 640;     // 16 vertices
constexpr uint32_t kTextChars = 256;      // what the text buffers hold
// 256 characters of 4 vertices at 40 bytes make 40960 bytes, and 256 characters of 6 indices at 4
// bytes make the 6144 below. A change to kTextChars has to change both.
constexpr uint32_t kTextVertexBytes = 40960;
constexpr uint32_t kTextIndexBytes = 6144;
// The texture is 256 by 256 texels of 4 bytes, which gives the 262144 bytes read after the header.
constexpr uint32_t kFontSide = 256, kFontHeader = 128, kFontBytes = 262144;
// DXGI_FORMAT_R32_UINT, matching the uint32_t indices of both index buffers.
constexpr UINT kFormatIndex32 = 42;

// The first 18 indices are two triangles for each of quads 0 to 2. The five from position 18 (12,
// 13, 15, 14, 12) walk round the corners of quad 3 and back to the start, so a line strip draws
// them as a closed frame.
const uint32_t kPanelIndices[24] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 8, 9, 10, 9, 11, 10, 12, 13, 15, 14, 12, 14};

// One vertex as the input layout reads it: position at byte 0, texture coordinates at 16, colour
// at 24.
struct OverlayVertex {
    float x, y, z, w, u, v, r, g, b, a;
};
// The vertex stride, the layout's offsets and the buffer sizes are written as plain numbers that
// rely on these 40 bytes.
static_assert(sizeof(OverlayVertex) == 40);

// The callers fill the longer Direct3D 11 structure, whose leading members match the Direct3D 10
// one, and clear it first, so the members past the common part are zero.
void *MakeResource(Device10 *device, const D3D11DDIARG_CREATERESOURCE &a)
{
    return StereoMakeObject(
        device, reinterpret_cast<const D3D10DDIARG_CREATERESOURCE *>(&a),
        [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERESOURCE *x) { return Own().pfnCalcPrivateResourceSize(d, x); },
        [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERESOURCE *x, void *b) {
            Own().pfnCreateResource(d, x, {b}, {reinterpret_cast<void *>(uintptr_t(0xFFFFFFFF))});
        },
        kObjectResource);
}

// A dynamic buffer of the size, optionally with initial data.
void *MakeBuffer(Device10 *device, uint32_t bytes, UINT bind, const void *initial)
{
    // A buffer is described as a single row: its width in bytes, with height and depth 1.
    const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
    const D3D10_DDIARG_SUBRESOURCE_UP data = {initial, bytes, 0};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.pInitialDataUP = initial ? &data : nullptr;
    a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    // Usage 2 is the dynamic usage. The bind flag comes from the caller: 1 for a vertex buffer, 2
    // for an index buffer.
    a.Usage = 2, a.BindFlags = bind, a.MapFlags = 3;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    return MakeResource(device, a);
}

// The font texture from the system folder's "QxChar.dat": the texels after
// its 128-byte header; what a missing or short file leaves is zero.
void *MakeFontTexture(Device10 *device)
{
    void *texels = nullptr;
    if (osAllocMem(kFontBytes, 0x30535844, &texels) != 0 || !texels)
        return nullptr;
    // The extra 16 bytes leave room for the file name: a directory of at most 259 characters plus
    // 11 and the terminator needs 271 of the 276.
    char path[260 + 16] = {};
    const UINT length = GetSystemDirectoryA(path, 260);
    // The call returns 0 on failure and the needed size when the path doesn't fit. In both cases
    // no file is opened, and the texture is still made.
    if (length > 0 && length < 260) {
        std::strcat(path, "\\QxChar.dat");
        if (__CilFile *file = osOpenFile(path, 1, 0)) {
            osReadFile(file, kFontHeader, kFontBytes, texels);
            osCloseFile(file);
        }
    }
    const D3D10DDI_MIPINFO mip = {kFontSide, kFontSide, 1, kFontSide, kFontSide, 1};
    // The row pitch is 256 * 4 = 1024 bytes, so the rows in the file follow each other without
    // padding.
    const D3D10_DDIARG_SUBRESOURCE_UP data = {texels, kFontSide * 4, 0};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.pInitialDataUP = &data;
    a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    // Bind flag 8 makes the texture usable as a shader resource, which the font view needs.
    a.Usage = 2, a.BindFlags = 8, a.MapFlags = 3;
    // DXGI_FORMAT_R8G8B8A8_UNORM; the font view uses the same number.
    a.Format = DXGI_FORMAT(28);
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    void *texture = MakeResource(device, a);
    // The texels are needed only while the texture is created, so they are released whether or not
    // that worked.
    osFreeMem(texels);
    return texture;
}

// Splits a colour with alpha in the top byte, then red, green and blue, into floats from 0 to 1.
// For example 0xF0534200 gives red 83/255, green 66/255, blue 0 and alpha 240/255, about 0.94.
void Colour(OverlayVertex &v, uint32_t argb)
{
    v.r = float(argb >> 16 & 0xFF) / 255.0f;
    v.g = float(argb >> 8 & 0xFF) / 255.0f;
    v.b = float(argb & 0xFF) / 255.0f;
    v.a = float(argb >> 24) / 255.0f;
}

// Quad k of the panel's vertices from pixel (x0, y0) to (x1, y1): vertex 0
// top-left, 1 bottom-left, 2 top-right, 3 bottom-right.
void Quad(OverlayVertex *v, uint32_t k, float x0, float y0, float x1, float y1, uint32_t W, uint32_t H,
          uint32_t top, uint32_t bottom)
{
    // Pixels become clip coordinates from -1 to 1, with y turned over because pixel rows count
    // downwards. On a 1920 by 1080 target, x 480 gives 480 * 2 / 1920 - 1 = -0.5 and y 270 gives 1
    // - 270 * 2 / 1080 = 0.5.
    const float X0 = x0 * 2 / float(W) - 1, X1 = x1 * 2 / float(W) - 1;
    const float Y0 = 1 - y0 * 2 / float(H), Y1 = 1 - y1 * 2 / float(H);
    OverlayVertex *q = v + 4 * k;
    // Only position x, y and the colour are set here; z, w and the texture coordinates come from
    // PanelScratch, which has to run first. Different top and bottom colours give a vertical
    // gradient.
    q[0].x = X0, q[0].y = Y0, Colour(q[0], top);
    q[1].x = X0, q[1].y = Y1, Colour(q[1], bottom);
    q[2].x = X1, q[2].y = Y0, Colour(q[2], top);
    q[3].x = X1, q[3].y = Y1, Colour(q[3], bottom);
}

// Prepares all 16 vertices so that Quad only has to place and colour them. Quads the caller leaves
// out stay at zero size.
void PanelScratch(OverlayVertex (&v)[16])
{
    std::memset(v, 0, sizeof v);
    for (uint32_t i = 0; i < 16; i++) {
        v[i].w = 1;
        // Follows the corner order of Quad: vertices 2 and 3 are on the right, 1 and 3 at the
        // bottom.
        v[i].u = (i & 3) >= 2 ? 1.0f : 0.0f;
        v[i].v = (i & 1) ? 1.0f : 0.0f;
    }
}

// Replaces the first bytes of a buffer from CPU memory. The panel, the bars and the texts reuse
// the same buffers many times in a frame, so each one uploads its data just before its own draw.
void Upload(Device10 *device, void *buffer, const void *data, uint32_t bytes)
{
    // For a buffer the box counts bytes along x and is 1 high and 1 deep.
    const D3D10_DDI_BOX box = {0, 0, 0, bytes, 1, 1};
    Own().pfnResourceUpdateSubresourceUP(StereoHandle(device), {buffer}, 0, &box, data, bytes, 0);
}

// The panel's states with the given buffers and pixel shader.
void SetStates(Device10 *device, const StereoOverlay &o, void *vertices, void *indices, void *pixelShader)
{
    // Sets neither render targets nor a viewport: the quads land in what is bound, and the W and H
    // used for their coordinates have to match that viewport. The pipeline bindings replaced here
    // aren't put back by this function.
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    static const FLOAT kOnes[4] = {1, 1, 1, 1};
    Own().pfnSetRasterizerState(h, {o.rasterizer});
    Own().pfnSetBlendState(h, {o.blend}, kOnes, 0xFFFFFFFF);
    Own().pfnSetDepthStencilState(h, {o.depthStencil}, 0);
    const D3D10DDI_HRESOURCE vb[1] = {{vertices}};
    // One vertex buffer in slot 0, with the size of OverlayVertex as its stride.
    const UINT stride[1] = {40}, offset[1] = {0};
    Own().pfnIaSetVertexBuffers(h, 0, 1, vb, stride, offset);
    Own().pfnIaSetIndexBuffer(h, {indices}, DXGI_FORMAT(kFormatIndex32), 0);
    // Topology 4 is a triangle list. The panel and bar draws switch to a line strip afterwards, so
    // it has to be set again each time.
    Own().pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    Own().pfnIaSetInputLayout(h, {o.layout});
    const D3D10DDI_HSAMPLER sampler[1] = {{o.sampler}};
    Own().pfnPsSetSamplers(h, 0, 1, sampler);
    Own().pfnVsSetShader(h, {o.vertexShader});
    // With no geometry shader bound, one left by the application can't alter the quads.
    Own().pfnGsSetShader(h, {nullptr});
    Own().pfnPsSetShader(h, {pixelShader});
}

// Creates the objects on first use and tells whether those that the panel and bars check for
// exist. On false the caller draws nothing. The text objects aren't part of the test, so a missing
// font doesn't stop the panel.
bool PanelReady(StereoOverlay *o, Device10 *device)
{
    if (!o->panelVertices)
        CreateOverlayObjects(o, device);
    return o->panelVertices && o->panelIndices && o->layout && o->vertexShader && o->solidShader;
}

// A setting's bar value: 0 to 100, NaN as 0.
uint32_t BarValue(float f)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, ends up
    // here too.
    if (!(f > 0))
        return 0;
    // The limit is tested before the conversion, so a huge value never reaches the cast. Fractions
    // are cut off: 62.5 gives 62.
    return f >= 100 ? 100 : uint32_t(f);
}

// The order matters: the own entry gets the object's private block, so that block can be freed
// only afterwards. Clearing the pointer prevents a second destroy and lets CreateOverlayObjects
// make the object again.
template <typename Destroy> void DestroyOverlayObject(Device10 *device, void *&object, Destroy destroy)
{
    if (!object)
        return;
    destroy(StereoHandle(device), object);
    StereoFreeBlock(object);
    object = nullptr;
}

} // namespace

// Each object is made only if its pointer is still null, so a repeated call fills gaps and leaves
// existing objects alone.
void CreateOverlayObjects(StereoOverlay *o, Device10 *device)
{
    if (!o->vertexShader)
        o->vertexShader = StereoMakeShader(device, kStereoOverlayVertexTokens, false);
    if (!o->solidShader)
        o->solidShader = StereoMakeShader(device, kStereoOverlaySolidTokens, true);
    if (!o->textShader)
        o->textShader = StereoMakeShader(device, kStereoOverlayTextTokens, true);
    if (!o->layout) {
        // Three elements from slot 0: four floats at byte 0 for register 0, two floats at 16 for
        // register 1 and four floats at 24 for register 2. The offsets have to follow
        // OverlayVertex.
        static const D3D10DDIARG_INPUT_ELEMENT_DESC elements[3] = {
            {0, 0, 2, 0, 0, 0}, {0, 16, 16, 0, 0, 1}, {0, 24, 2, 0, 0, 2}};
        const D3D10DDIARG_CREATEELEMENTLAYOUT a = {elements, 3};
        o->layout = StereoMakeObject(
            device, &a,
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATEELEMENTLAYOUT *x) {
                return Own().pfnCalcPrivateElementLayoutSize(d, x);
            },
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATEELEMENTLAYOUT *x, void *b) {
                Own().pfnCreateElementLayout(d, x, {b}, {});
            },
            kObjectElementLayout);
    }
    if (!o->panelVertices)
        o->panelVertices = MakeBuffer(device, kPanelBytes, 1, nullptr);
    // The panel indices never change and are given at creation; the other three buffers start
    // without data and are filled by Upload before each draw.
    if (!o->panelIndices)
        o->panelIndices = MakeBuffer(device, sizeof kPanelIndices, 2, kPanelIndices);
    if (!o->textVertices)
        o->textVertices = MakeBuffer(device, kTextVertexBytes, 1, nullptr);
    if (!o->textIndices)
        o->textIndices = MakeBuffer(device, kTextIndexBytes, 2, nullptr);
    if (!o->fontTexture)
        o->fontTexture = MakeFontTexture(device);
    // The view needs the texture to exist. Without it the view stays null, and OverlayDrawText
    // then returns without drawing.
    if (!o->fontView && o->fontTexture) {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW a = {};
        a.hDrvResource.pDrvPrivate = o->fontTexture;
        a.Format = DXGI_FORMAT(28);
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.Tex2D.MipLevels = 1;
        a.Tex2D.ArraySize = 1;
        o->fontView = StereoMakeObject(
            device, &a,
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *x) {
                return Own().pfnCalcPrivateShaderResourceViewSize(d, x);
            },
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *x, void *b) {
                Own().pfnCreateShaderResourceView(d, x, {b}, {});
            },
            kObjectShaderResourceView);
    }
    if (!o->rasterizer) {
        D3D10_DDI_RASTERIZER_DESC d = {};
        // Solid fill without culling. The quads' triangles run top-left, bottom-left, top-right,
        // which is counter-clockwise and would count as back-facing under the cleared winding
        // flag.
        d.FillMode = 3, d.CullMode = 1;
        o->rasterizer = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_RASTERIZER_DESC *y) { return Own().pfnCalcPrivateRasterizerStateSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_RASTERIZER_DESC *y, void *b) {
                Own().pfnCreateRasterizerState(x, y, {b}, {});
            },
            kObjectRasterizerState);
    }
    if (!o->blend) {
        // Both descriptions ask for the same blend on target 0: source times its alpha plus
        // destination times one minus that alpha, with all four channels written. The structures
        // are laid out differently, so the interface version decides which one is passed.
        D3D10_1_DDI_BLEND_DESC d1 = {};
        D3D10_DDI_BLEND_DESC d0 = {};
        const D3D10_DDI_BLEND_DESC *d = &d0;
        if (device->stereo.interfaceVersion == 0xA0001) {
            d0.BlendEnable[0] = 1;
            d0.SrcBlend = d0.SrcBlendAlpha = 5;
            d0.DestBlend = d0.DestBlendAlpha = 6;
            d0.BlendOp = d0.BlendOpAlpha = 1;
            d0.RenderTargetWriteMask[0] = 0xF;
        } else {
            d1.IndependentBlendEnable = 1;
            d1.RenderTarget[0] = {1, 5, 6, 1, 5, 6, 1, 0xF};
            // The entries are declared with the 10.0 type, so the 10.1 description is passed
            // through a cast pointer.
            d = reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&d1);
        }
        o->blend = StereoMakeObject(
            device, d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_BLEND_DESC *y) { return Own().pfnCalcPrivateBlendStateSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_BLEND_DESC *y, void *b) { Own().pfnCreateBlendState(x, y, {b}, {}); },
            kObjectBlendState);
    }
    if (!o->depthStencil) {
        // All zero turns the depth and stencil tests off, so the overlay covers the frame and its
        // parts cover each other purely in draw order.
        const D3D10_DDI_DEPTH_STENCIL_DESC d = {};
        o->depthStencil = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_DEPTH_STENCIL_DESC *y) {
                return Own().pfnCalcPrivateDepthStencilStateSize(x, y);
            },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_DEPTH_STENCIL_DESC *y, void *b) {
                Own().pfnCreateDepthStencilState(x, y, {b}, {});
            },
            kObjectDepthStencilState);
    }
    if (!o->sampler) {
        D3D10_DDI_SAMPLER_DESC d = {};
        // Linear filtering with clamped addresses: glyphs are scaled smoothly, and samples at the
        // texture's border don't wrap to the opposite side.
        d.Filter = 0x15, d.AddressU = d.AddressV = d.AddressW = 3, d.MaxAnisotropy = 1, d.ComparisonFunc = 1;
        o->sampler = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_SAMPLER_DESC *y) { return Own().pfnCalcPrivateSamplerSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_SAMPLER_DESC *y, void *b) { Own().pfnCreateSampler(x, y, {b}, {}); },
            kObjectSampler);
    }
    // CPU copies in which OverlayDrawText builds its vertices and indices; they are kept from one
    // text to the next.
    if (!o->textVertexScratch)
        osAllocMem(kTextVertexBytes, 0x30535844, &o->textVertexScratch);
    if (!o->textIndexScratch)
        osAllocMem(kTextIndexBytes, 0x30535844, &o->textIndexScratch);
}

// Draws the title bar as two gradient halves, then the body below it, then a one-line frame round
// the whole.
void OverlayDrawPanel(const OverlayPanelRecord &p, StereoOverlay *o, Device10 *device)
{
    if (!PanelReady(o, device))
        return;
    OverlayVertex v[16];
    PanelScratch(v);
    const float x0 = float(p.x), x1 = float(p.x + p.width), y = float(p.y);
    // The title is split at half its height: with y 488 and a title height of 24, the halves meet
    // at 500 and the body begins at 512.
    const float half = float(p.y + p.titleHeight / 2), title = float(p.y + p.titleHeight);
    const float bottom = float(p.y + p.titleHeight + p.bodyHeight);
    Quad(v, 0, x0, y, x1, half, p.W, p.H, 0xF09D9D9D, 0xF08B8B8B);
    Quad(v, 1, x0, half, x1, title, p.W, p.H, 0xF0534200, 0xF0B09100);
    Quad(v, 2, x0, title, x1, bottom, p.W, p.H, p.body, p.body);
    Quad(v, 3, x0, y, x1, bottom, p.W, p.H, p.outline, p.outline);
    Upload(device, o->panelVertices, v, kPanelBytes);
    SetStates(device, *o, o->panelVertices, o->panelIndices, o->solidShader);
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    // 18 indices cover quads 0 to 2 as triangles. The frame is drawn last, so that it lies over
    // their edges.
    Own().pfnDrawIndexed(h, 18, 0, 0);
    Own().pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(3));
    Own().pfnDrawIndexed(h, 5, 18, 0);
}

// Fills the part of the bar that the value covers, as two halves, then draws a grey frame over the
// full width.
void OverlayDrawBar(const OverlayBarRecord &b, StereoOverlay *o, Device10 *device)
{
    if (!PanelReady(o, device))
        return;
    OverlayVertex v[16];
    PanelScratch(v);
    // The value is a percentage: a width of 200 and a value of 50 fill 100 pixels. At 0 the fill
    // has no width and just the frame shows.
    const float f = float(b.width * b.value) / 100.0f;
    const float x0 = float(b.x), y = float(b.y), half = float(b.y + b.height / 2), bottom = float(b.y + b.height);
    Quad(v, 0, x0, y, x0 + f, half, b.W, b.H, 0xA0FFFF00, 0xA0FFFF00);
    Quad(v, 1, x0, half, x0 + f, bottom, b.W, b.H, 0xA0808000, 0xA0FFFF00);
    // The frame uses quad 3 because the line-strip indices point there. Quad 2 stays unused, and
    // the 12 indices drawn below stop before it.
    Quad(v, 3, x0, y, float(b.x + b.width), bottom, b.W, b.H, 0xA0808080, 0xA0808080);
    Upload(device, o->panelVertices, v, kPanelBytes);
    SetStates(device, *o, o->panelVertices, o->panelIndices, o->solidShader);
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    Own().pfnDrawIndexed(h, 12, 0, 0);
    Own().pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(3));
    Own().pfnDrawIndexed(h, 5, 18, 0);
}

// Builds one quad per character in the scratch memory, uploads both buffers and draws them in one
// call. It returns without drawing if any object it needs, or the text itself, is missing.
void OverlayDrawText(StereoOverlay *o, Device10 *device, const OverlayTextRecord &t)
{
    if (!o->textVertices)
        CreateOverlayObjects(o, device);
    if (!o->textVertices || !o->textIndices || !o->fontView || !o->textShader || !o->textVertexScratch ||
        !o->textIndexScratch || !t.text)
        return;
    // The buffers hold 256 characters: a longer text is cut.
    const uint32_t n = uint32_t(strnlen(t.text, kTextChars));
    // Both buffers are uploaded at full size whatever the length, so clearing them first keeps
    // characters of a longer, earlier text out of the unused part.
    std::memset(o->textVertexScratch, 0, kTextVertexBytes);
    std::memset(o->textIndexScratch, 0, kTextIndexBytes);
    auto *v = static_cast<OverlayVertex *>(o->textVertexScratch);
    auto *index = static_cast<uint32_t *>(o->textIndexScratch);
    const float W = float(t.W), H = float(t.H);
    for (uint32_t k = 0; k < n; k++) {
        float u, c;
        OsdGlyphLookup(t.text[k], &u, &c);
        // Cells follow each other without a gap: with x 100 and a cell width of 8, character 2
        // covers 116 to 124.
        const float xs[2] = {float(t.x + k * t.cellWidth), float(t.x + (k + 1) * t.cellWidth)};
        const float ys[2] = {float(t.y), float(t.y + t.cellHeight)};
        for (uint32_t i = 0; i < 4; i++) {
            OverlayVertex &q = v[4 * k + i];
            // Same corner order as in Quad: i = 0 top-left, 1 bottom-left, 2 top-right, 3
            // bottom-right.
            const uint32_t right = i >> 1, down = i & 1;
            q.x = xs[right] * 2 / W - 1;
            q.y = 1 - ys[down] * 2 / H;
            q.w = 1;
            // The lookup result is used as the centre of the glyph's cell. Going 1/32 to each side
            // in u and 1/16 in v spans a cell of 16 by 32 texels in the 256 by 256 font.
            q.u = u + (right ? 1.0f : -1.0f) / 32;
            q.v = c + (down ? 1.0f : -1.0f) / 16;
            Colour(q, t.colour);
        }
        // Two triangles in the same pattern as the panel's quads; character 1 gives 4, 5, 6, 5, 7,
        // 6.
        const uint32_t quad[6] = {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 1, 4 * k + 3, 4 * k + 2};
        std::memcpy(index + 6 * k, quad, sizeof quad);
    }
    Upload(device, o->textVertices, o->textVertexScratch, kTextVertexBytes);
    Upload(device, o->textIndices, o->textIndexScratch, kTextIndexBytes);
    SetStates(device, *o, o->textVertices, o->textIndices, o->textShader);
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    const D3D10DDI_HSHADERRESOURCEVIEW font[1] = {{o->fontView}};
    Own().pfnPsSetShaderResources(h, 0, 1, font);
    // Only the indices of the n characters are drawn; an empty text draws none.
    Own().pfnDrawIndexed(h, 6 * n, 0, 0);
}

// Draws the panel first, then the bars, then the text, because with the depth test off and
// blending on, later parts lie over earlier ones.
void StereoDrawConfigurationPanel(Device10 *device)
{
    StereoState &s = device->stereo;
    StereoOverlay *o = &s.overlay;
    const uint32_t W = s.width, H = s.height, cx = W / 2, cy = H / 2;
    // The panel is centred: 350 wide from 175 left of the middle, and 80 + 24 = 104 high from 52
    // above it. On a 1920 by 1080 frame it covers x 785 to 1135 and y 488 to 592.
    OverlayDrawPanel({cx - 175, cy - 52, 350, 80, 24, W, H, 0xA0FFFFFF, 0xA0000000}, o, device);
    // The eye distance is scaled by ten for display, so 0.05 is shown as 0.50. The bars take the
    // same values times 100, so a depth start of 0.5 fills half its bar.
    const float values[3] = {s.eyeDistance * 10, s.depthStart, s.depthEnd};
    const uint32_t rows[3] = {cy - 20, cy + 4, cy + 28};
    for (uint32_t i = 0; i < 3; i++)
        OverlayDrawBar({cx - 75, rows[i], 200, 16, W, H, BarValue(values[i] * 100)}, o, device);
    const char *const labels[3] = {"Eye Distance", "Depth Start", "Depth End"};
    // Text rows start 4 pixels above their bars; a bar 16 high is thus centred in a text row 24
    // high.
    const uint32_t textRows[3] = {cy - 24, cy, cy + 24};
    // The longest label has 12 characters of 8 pixels and ends at cx - 77, just before the bars at
    // cx - 75. A longer label would run into them.
    for (uint32_t i = 0; i < 3; i++)
        OverlayDrawText(o, device, {cx - 173, textRows[i], 8, 24, W, H, 0xFF000000, labels[i]});
    for (uint32_t i = 0; i < 3; i++) {
        char text[260];
        std::snprintf(text, sizeof text, "%.2f", double(values[i]));
        // The bars end at cx + 125, so the values start 4 pixels to their right. The local buffer
        // can be reused for each row because the characters are turned into vertices before the
        // call returns.
        OverlayDrawText(o, device, {cx + 129, textRows[i], 8, 24, W, H, 0xFF000000, text});
    }
    OverlayDrawText(o, device, {cx - 173, cy - 52, 12, 24, W, H, 0xFFFFFFFF, "Stereo Configuration"});
}

// Releases everything CreateOverlayObjects makes and leaves the pointers null, so a later panel
// draw would create the objects anew.
void DestroyOverlayObjects(StereoOverlay *o, Device10 *device)
{
    StereoFreeBlock(o->textVertexScratch);
    StereoFreeBlock(o->textIndexScratch);
    o->textVertexScratch = o->textIndexScratch = nullptr;
    auto resource = [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyResource(h, {x}); };
    auto shader = [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyShader(h, {x}); };
    DestroyOverlayObject(device, o->sampler, [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroySampler(h, {x}); });
    DestroyOverlayObject(device, o->depthStencil,
                         [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyDepthStencilState(h, {x}); });
    DestroyOverlayObject(device, o->blend, [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyBlendState(h, {x}); });
    DestroyOverlayObject(device, o->rasterizer,
                         [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyRasterizerState(h, {x}); });
    // The view goes before the texture it refers to.
    DestroyOverlayObject(device, o->fontView,
                         [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyShaderResourceView(h, {x}); });
    DestroyOverlayObject(device, o->fontTexture, resource);
    DestroyOverlayObject(device, o->panelVertices, resource);
    DestroyOverlayObject(device, o->panelIndices, resource);
    DestroyOverlayObject(device, o->textVertices, resource);
    DestroyOverlayObject(device, o->textIndices, resource);
    DestroyOverlayObject(device, o->layout,
                         [](D3D10DDI_HDEVICE h, void *x) { Own().pfnDestroyElementLayout(h, {x}); });
    DestroyOverlayObject(device, o->vertexShader, shader);
    DestroyOverlayObject(device, o->solidShader, shader);
    DestroyOverlayObject(device, o->textShader, shader);
}
