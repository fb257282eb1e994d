// The on-screen display: a bracket that saves the device state a panel
// touches and puts it back, framed panels, value bars and text drawn with
// the device's own entries, and the 256 x 256 bitmap font read from
// "QxChar.dat" in the system directory (a 128-byte header, then 256 rows of
// 256 BGRA texels whose alpha is the glyph's coverage).
//
// Text is cut to the 64 glyphs the text buffer holds; the font is copied
// row by row at the pitch the lock answers, and a short file fills only the
// rows (and the part of a row) it holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ddi/draw_path.h"
#include "ddi/stereo.h"
#include "d3d9_objects.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "state/state.h"

namespace
{

constexpr uint32_t kVertexDataFormat = 100, kA8R8G8B8 = 21;
constexpr uint32_t kBufferFlags = 0x80044, kTextureFlags = 0x10004;
constexpr uint32_t kShapeVBBytes = 16 * kOsdVertexBytes, kTextVBBytes = kOsdMaxGlyphs * 4 * kOsdVertexBytes;
constexpr uint32_t kFontSize = 256, kFontHeaderBytes = 128, kFontRowBytes = kFontSize * 4;
constexpr uint32_t kTriangleList = 4, kLineStrip = 3;
constexpr uint32_t kTagFrontEnd = 0x20785144; // "DQx "

// The render states the bracket sets, with their values.
constexpr uint32_t kOsdStates[kOsdSavedRenderStates][2] = {
    {8, 3},   {22, 1},  {195, 0},  {47, 0},   {175, 0},          {136, 1},
    {174, 1}, {161, 0}, {176, 0},  {40, 0},   {16, 1},           {9, 2},
    {27, 0},  {206, 0}, {19, 5},   {20, 6},   {171, 1},          {207, 5},
    {208, 6}, {209, 1}, {168, 15}, {190, 15}, {191, 15},         {192, 15},
    {15, 0},  {25, 8},  {26, 0},   {194, 0},  {193, 0xFFFFFFFF}, {162, 0xFFFFFFFF},
    {24, 0},  {7, 0},   {14, 0},   {52, 0},   {185, 0},          {28, 0},
    {29, 0},  {48, 0}};

// The stage states of stages 0 and 1: MAGFILTER, MIPFILTER, MINFILTER,
// SRGBTEXTURE, MIPMAPLODBIAS, MAXMIPLEVEL.
constexpr uint32_t kOsdStageStates[kOsdSavedStageStates][2] = {{16, 1}, {18, 0}, {17, 1},
                                                               {29, 0}, {19, 0}, {20, 0}};

uint32_t SamplerValue(const D3D9SamplerState &s, uint32_t state)
{
    switch (state) {
    case 16:
        return s.magFilter;
    case 17:
        return s.minFilter;
    case 18:
        return s.mipFilter;
    case 19:
        return s.lodBias;
    case 20:
        return s.maxMipLevel;
    default:
        return s.srgbTexture;
    }
}

// ps_3_0: the interpolated colour; and the colour with its alpha times the
// font's coverage.
constexpr UINT kColourShader[] = {0xFFFF0300, 0x0200001F, 0x8000000A, 0x900F0000,
                                  0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};
constexpr UINT kTextShader[] = {0xFFFF0300, 0x0200001F, 0x8000000A, 0x900F0000, 0x0200001F,
                                0x80000005, 0x90030001, 0x0200001F, 0x90000000, 0xA00F0800,
                                0x03000042, 0x800F0000, 0x90E40001, 0xA0E40800, 0x03000005,
                                0x80080001, 0x80FF0000, 0x90FF0000, 0x02000001, 0x80070001,
                                0x90E40000, 0x02000001, 0x800F0800, 0x80E40001, 0x0000FFFF};

struct OsdVertex {
    float x, y, z, w, u, v;
    uint32_t colour;
};
static_assert(sizeof(OsdVertex) == kOsdVertexBytes);

void SetState(D3D9Device *device, uint32_t state, uint32_t value)
{
    const D3DDDIARG_RENDERSTATE arg = {state, value};
    kD3d9DeviceFuncs.pfnSetRenderState(device, &arg);
}

void SetStage(D3D9Device *device, uint32_t stage, uint32_t state, uint32_t value)
{
    const D3DDDIARG_TEXTURESTAGESTATE arg = {stage, state, value};
    kD3d9DeviceFuncs.pfnSetTextureStageState(device, &arg);
}

// Copies the font file's texels into the locked texture, row by row.
void FillFont(D3D9Device *device, HANDLE texture)
{
    void *data = nullptr;
    uint32_t size = 0;
    if (FAILED(osReadSystemFile(u"QxChar.dat", &data, &size)) || !data)
        return;
    D3DDDIARG_LOCK lock = {};
    lock.hResource = texture;
    if (SUCCEEDED(kD3d9DeviceFuncs.pfnLock(device, &lock)) && lock.pSurfData) {
        const uint32_t texels = size > kFontHeaderBytes ? size - kFontHeaderBytes : 0;
        const uint8_t *from = static_cast<const uint8_t *>(data) + kFontHeaderBytes;
        const uint32_t pitch = std::max(lock.Pitch, kFontRowBytes);
        for (uint32_t row = 0; row < kFontSize && row * kFontRowBytes < texels; row++)
            std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + row * pitch, from + row * kFontRowBytes,
                        std::min(kFontRowBytes, texels - row * kFontRowBytes));
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = texture;
        kD3d9DeviceFuncs.pfnUnlock(device, &unlock);
    }
    osFreeMem(data);
}

// The target's full size as scissor and viewport, blending on, no depth.
void TextState(D3D9Device *device, HANDLE target, uint32_t sub, bool blend)
{
    if (blend) {
        SetState(device, kRsAlphaBlendEnable, 1);
        SetState(device, kRsSrcBlend, 5);
        SetState(device, kRsDestBlend, 6);
    }
    const auto *resource = static_cast<const HwResource *>(target);
    uint32_t width = 0, height = 0;
    if (resource && resource->record.subresources && sub < resource->record.subresourceCount) {
        width = resource->record.subresources[sub].width;
        height = resource->record.subresources[sub].height;
    }
    const RECT scissor = {0, 0, LONG(width), LONG(height)};
    kD3d9DeviceFuncs.pfnSetScissorRect(device, &scissor);
    if (width && height) {
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, width, height};
        kD3d9DeviceFuncs.pfnSetViewport(device, &viewport);
    }
    const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
    hwCall(device->hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&noDepth));
    device->resyncMask |= kResyncViewport;
}

// Binds a shape or text draw's target, texture, declaration, shader and stream.
void BindDraw(D3D9Device *device, const D3D9OsdRecord *r, HANDLE target, uint32_t sub, HANDLE texture,
              HANDLE shader, HANDLE buffer)
{
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    const D3DDDIARG_SETRENDERTARGET rt = {0, target, sub};
    f.pfnSetRenderTarget(device, &rt);
    hwCall(device->hw, kHwSetTexture, 0, reinterpret_cast<HwWord>(texture));
    f.pfnSetVertexShaderDecl(device, r->declaration);
    f.pfnSetPixelShader(device, shader);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, kOsdVertexBytes};
    f.pfnSetStreamSource(device, &stream);
}

HRESULT DrawIndexed(D3D9Device *device, const uint32_t *indices, uint32_t type, uint32_t minIndex,
                    uint32_t vertices, uint32_t primitives)
{
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw = {type, 0, minIndex, vertices, 0, primitives};
    return kD3d9DeviceFuncs.pfnDrawIndexedPrimitive2(device, &draw, 4, indices, nullptr);
}

// Four vertices of a quad (top-left, bottom-left, top-right, bottom-right).
void PutQuad(OsdVertex *v, float x0, float y0, float x1, float y1, uint32_t top, uint32_t bottom)
{
    v[0] = {x0, y0, 0, 1, 0, 0, top};
    v[1] = {x0, y1, 0, 1, 0, 1, bottom};
    v[2] = {x1, y0, 0, 1, 1, 0, top};
    v[3] = {x1, y1, 0, 1, 1, 1, bottom};
}

// The shape draws' objects, made on first use.
bool ShapeReady(D3D9Device *device, D3D9OsdRecord *r)
{
    if (!r->shapeVB && !r->declaration && !r->colourPS)
        OsdCreateObjects(device, r);
    return r->shapeVB && r->declaration && r->colourPS && r->indexScratch;
}

void QuadIndices(uint32_t *out, uint32_t base)
{
    const uint32_t pattern[6] = {0, 1, 2, 1, 3, 2};
    for (uint32_t k = 0; k < 6; k++)
        out[k] = base + pattern[k];
}

// A panel's or bar's quads: the first 'filled' drawn as two triangles each,
// the next one's outline as a line strip.
HRESULT DrawShape(D3D9OsdRecord *r, D3D9Device *device, HANDLE target, uint32_t sub, const OsdVertex *v,
                  uint32_t quads)
{
    HRESULT result = d3d9WriteBuffer(device, r->shapeVB, v, quads * 4 * sizeof *v);
    if (FAILED(result))
        return result;
    BindDraw(device, r, target, sub, nullptr, r->colourPS, r->shapeVB);
    uint32_t *indices = r->indexScratch;
    const uint32_t filled = quads - 1, outline = 4 * filled;
    for (uint32_t i = 0; i < filled; i++) {
        QuadIndices(indices, 4 * i);
        DrawIndexed(device, indices, kTriangleList, 4 * i, 4, 2);
    }
    const uint32_t strip[5] = {outline, outline + 1, outline + 3, outline + 2, outline};
    std::memcpy(indices, strip, sizeof strip);
    return DrawIndexed(device, indices, kLineStrip, outline, 4, 4);
}

} // namespace

HRESULT d3d9CreateVertexData(D3D9Device *device, uint32_t bytes, HANDLE *out)
{
    D3DDDI_SURFACEINFO surface = {bytes, 1, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = kVertexDataFormat;
    create.Pool = D3DDDIPOOL_VIDEOMEMORY;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.Flags = kBufferFlags;
    const HRESULT status = kD3d9DeviceFuncs.pfnCreateResource(device, &create);
    if (SUCCEEDED(status))
        *out = create.hResource;
    return status;
}

HRESULT d3d9WriteBuffer(D3D9Device *device, HANDLE buffer, const void *data, uint32_t bytes)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    HRESULT status = kD3d9DeviceFuncs.pfnLock(device, &lock);
    if (FAILED(status) || !lock.pSurfData)
        return FAILED(status) ? status : E_FAIL;
    std::memcpy(lock.pSurfData, data, bytes);
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = buffer;
    return kD3d9DeviceFuncs.pfnUnlock(device, &unlock);
}

HRESULT OsdBegin(D3D9Device *device, D3D9OsdRecord *r)
{
    std::memcpy(static_cast<void *>(&r->savedState), &device->state, sizeof r->savedState);
    r->savedShaders = device->currentShaders;
    r->savedStreamBits = (device->streams.systemMemory & 1) | (device->streams.userMemory & 1) << 1;
    for (const auto &s : kOsdStates)
        SetState(device, s[0], s[1]);
    for (uint32_t stage = 0; stage < 2; stage++)
        for (const auto &s : kOsdStageStates)
            SetStage(device, stage, s[0], s[1]);
    r->active = 1;
    return S_OK;
}

HRESULT OsdEnd(D3D9Device *device, D3D9OsdRecord *r)
{
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    const DeviceStateBlock &saved = r->savedState;
    DeviceStateBlock &state = device->state;
    HardwareDevice *hw = device->hw;
    for (const auto &s : kOsdStates)
        SetState(device, s[0], saved.renderStates[s[0]]);
    for (uint32_t stage = 0; stage < 2; stage++)
        for (const auto &s : kOsdStageStates)
            SetStage(device, stage, s[0], SamplerValue(saved.samplers[stage], s[0]));
    const RECT scissor = {saved.scissor[0], saved.scissor[1], saved.scissor[2], saved.scissor[3]};
    f.pfnSetScissorRect(device, &scissor);
    if (saved.viewport[2] && saved.viewport[3]) {
        const D3DDDIARG_VIEWPORTINFO viewport = {saved.viewport[0], saved.viewport[1], saved.viewport[2],
                                                 saved.viewport[3]};
        f.pfnSetViewport(device, &viewport);
    }
    const D3DDDIARG_ZRANGE z = {saved.zRange[0], saved.zRange[1]};
    hwCall(hw, kHwSetZRange, reinterpret_cast<HwWord>(&z));
    const D3DDDIARG_WINFO w = {saved.wRange[0], saved.wRange[1]};
    hwCall(hw, kHwUpdateWInfo, reinterpret_cast<HwWord>(&w));
    // The declaration and shaders straight from the saved shadow.
    if (saved.declaration)
        hwCall(hw, kHwSetVertexShaderDecl, reinterpret_cast<HwWord>(saved.declaration));
    state.declaration = saved.declaration;
    device->currentShaders = r->savedShaders;
    state.vertexShader = saved.vertexShader;
    state.pixelShader = saved.pixelShader;
    for (uint32_t i = 0; i < 2; i++)
        hwCall(hw, kHwSetTexture, i, reinterpret_cast<HwWord>(saved.textures[i]));
    const D3D9Stream &stream = saved.streams[0];
    if (stream.buffer) {
        const D3DDDIARG_SETSTREAMSOURCE back = {0, stream.buffer, stream.offset, stream.stride};
        hwCall(hw, kHwSetStreamSource, reinterpret_cast<HwWord>(&back));
    }
    state.streams[0] = stream;
    device->streams.systemMemory = (device->streams.systemMemory & ~1u) | (r->savedStreamBits & 1);
    device->streams.userMemory = (device->streams.userMemory & ~1u) | ((r->savedStreamBits >> 1) & 1);
    for (uint32_t i = 0; i < 2; i++)
        if (saved.renderTargets[i] || i > 0) {
            const D3DDDIARG_SETRENDERTARGET rt = {i, saved.renderTargets[i],
                                                  saved.renderTargetSubresources[i]};
            hwCall(hw, kHwSetRenderTarget, reinterpret_cast<HwWord>(&rt));
        }
    const D3DDDIARG_SETDEPTHSTENCIL depth = {saved.depthStencil};
    hwCall(hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&depth));
    MarkAllStateDirty(hw);
    device->resyncMask |= kResyncTarget | kResyncViewport;
    r->active = 0;
    return S_OK;
}

HRESULT OsdCreateObjects(D3D9Device *device, D3D9OsdRecord *r)
{
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    HRESULT result = E_FAIL;
    if (!r->shapeVB)
        result = d3d9CreateVertexData(device, kShapeVBBytes, &r->shapeVB);
    if (!r->textVB)
        result = d3d9CreateVertexData(device, kTextVBBytes, &r->textVB);
    if (!r->fontTexture) {
        D3DDDI_SURFACEINFO surface = {kFontSize, kFontSize, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = kA8R8G8B8;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = kTextureFlags;
        result = f.pfnCreateResource(device, &create);
        if (SUCCEEDED(result)) {
            r->fontTexture = create.hResource;
            FillFont(device, r->fontTexture);
        }
    }
    if (!r->declaration) {
        const D3DDDIVERTEXELEMENT elements[3] = {
            {0, 0, 3, 0, 9, 0}, {0, 16, 1, 0, 5, 0}, {0, 24, 4, 0, 10, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
        result = CreateDeclCached(device, &decl, elements);
        if (SUCCEEDED(result))
            r->declaration = decl.ShaderHandle;
    }
    if (!r->colourPS) {
        D3DDDIARG_CREATEPIXELSHADER create = {sizeof kColourShader, nullptr};
        result = f.pfnCreatePixelShader(device, &create, kColourShader);
        if (SUCCEEDED(result))
            r->colourPS = create.ShaderHandle;
    }
    if (!r->textPS) {
        D3DDDIARG_CREATEPIXELSHADER create = {sizeof kTextShader, nullptr};
        result = f.pfnCreatePixelShader(device, &create, kTextShader);
        if (SUCCEEDED(result))
            r->textPS = create.ShaderHandle;
    }
    if (!r->vertexScratch) {
        void *block = nullptr;
        result = osAllocMem(kOsdVertexScratchBytes, kTagFrontEnd, &block) ? E_OUTOFMEMORY : S_OK;
        r->vertexScratch = static_cast<uint8_t *>(block);
        if (block)
            std::memset(block, 0, kOsdVertexScratchBytes);
    }
    if (!r->indexScratch) {
        void *block = nullptr;
        result = osAllocMem(kOsdIndexScratchBytes, kTagFrontEnd, &block) ? E_OUTOFMEMORY : S_OK;
        r->indexScratch = static_cast<uint32_t *>(block);
        if (block)
            std::memset(block, 0, kOsdIndexScratchBytes);
    }
    return result;
}

HRESULT DrawOsdText(D3D9OsdRecord *r, D3D9Device *device, const D3D9OsdText *text)
{
    TextState(device, text->target, text->targetSub, true);
    for (uint32_t state : {16u, 18u, 17u})
        SetStage(device, 0, state, 2);
    if (!r->textVB && !r->fontTexture && !r->declaration && !r->textPS)
        OsdCreateObjects(device, r);
    if (!r->textVB || !r->fontTexture || !r->declaration || !r->textPS || !r->vertexScratch ||
        !r->indexScratch)
        return S_OK;
    const char *string = text->string ? text->string : "";
    const uint32_t length = uint32_t(strnlen(string, kOsdMaxGlyphs));
    std::memset(r->vertexScratch, 0, kOsdVertexScratchBytes);
    std::memset(r->indexScratch, 0, kOsdIndexScratchBytes);
    auto *v = reinterpret_cast<OsdVertex *>(r->vertexScratch);
    for (uint32_t i = 0; i < length; i++) {
        float q[4];
        OsdGlyphQuad(string[i], q);
        const float x0 = float(text->x + int32_t(i) * text->glyphWidth), x1 = x0 + float(text->glyphWidth);
        const float y0 = float(text->y), y1 = y0 + float(text->glyphHeight);
        v[4 * i + 0] = {x0, y0, 0, 1, q[0], q[1], text->colour};
        v[4 * i + 1] = {x0, y1, 0, 1, q[0], q[3], text->colour};
        v[4 * i + 2] = {x1, y0, 0, 1, q[2], q[1], text->colour};
        v[4 * i + 3] = {x1, y1, 0, 1, q[2], q[3], text->colour};
        QuadIndices(r->indexScratch + 6 * i, 4 * i);
    }
    if (!length)
        return S_OK;
    HRESULT result = d3d9WriteBuffer(device, r->textVB, r->vertexScratch, length * 4 * kOsdVertexBytes);
    if (FAILED(result))
        return result;
    BindDraw(device, r, text->target, text->targetSub, r->fontTexture, r->textPS, r->textVB);
    return DrawIndexed(device, r->indexScratch, kTriangleList, 0, 4 * length, 2 * length);
}

HRESULT DrawOsdPanel(D3D9OsdRecord *r, D3D9Device *device, const D3D9OsdPanel *panel)
{
    TextState(device, panel->target, panel->targetSub, true);
    if (!ShapeReady(device, r))
        return S_OK;
    OsdVertex v[16];
    const float x0 = float(panel->x), x1 = float(panel->x + panel->width), y = float(panel->y);
    const float title = float(panel->titleHeight), body = float(panel->bodyHeight);
    PutQuad(&v[0], x0, y, x1, y + title / 2, 0xF09D9D9D, 0xF08B8B8B);
    PutQuad(&v[4], x0, y + title / 2, x1, y + title, 0xF0534200, 0xF0B09100);
    PutQuad(&v[8], x0, y + title, x1, y + title + body, panel->bodyColour, panel->bodyColour);
    PutQuad(&v[12], x0, y, x1, y + title + body, panel->frameColour, panel->frameColour);
    return DrawShape(r, device, panel->target, panel->targetSub, v, 4);
}

HRESULT DrawOsdBar(D3D9OsdRecord *r, D3D9Device *device, const D3D9OsdBar *bar)
{
    TextState(device, bar->target, bar->targetSub, true);
    if (!ShapeReady(device, r))
        return S_OK;
    OsdVertex v[12];
    const float x0 = float(bar->x), y = float(bar->y), h = float(bar->height);
    const float filled = x0 + float(bar->width) * float(bar->percent) / 100.0f;
    PutQuad(&v[0], x0, y, filled, y + h / 2, 0xA0FFFF00, 0xA0FFFF00);
    PutQuad(&v[4], x0, y + h / 2, filled, y + h, 0xA0808000, 0xA0FFFF00);
    PutQuad(&v[8], x0, y, x0 + float(bar->width), y + h, 0xA0808080, 0xA0808080);
    return DrawShape(r, device, bar->target, bar->targetSub, v, 3);
}

void OsdRelease(D3D9OsdRecord *r, D3D9Device *device)
{
    osFreeMem(r->vertexScratch);
    osFreeMem(r->indexScratch);
    r->vertexScratch = nullptr;
    r->indexScratch = nullptr;
    for (HANDLE *resource : {&r->shapeVB, &r->textVB, &r->fontTexture}) {
        if (*resource)
            kD3d9DeviceFuncs.pfnDestroyResource(device, *resource);
        *resource = nullptr;
    }
    if (r->declaration && d3d9IsLiveDevice(device))
        ReleaseDecl(device, r->declaration);
    r->declaration = nullptr;
    for (HANDLE *shader : {&r->colourPS, &r->textPS}) {
        if (*shader)
            kD3d9DeviceFuncs.pfnDeletePixelShader(device, *shader);
        *shader = nullptr;
    }
}

void DrawStereoPanel(D3D9Device *device, HANDLE target, uint32_t targetSub)
{
    D3D9StereoBlock &s = device->stereo;
    D3D9OsdRecord *r = &s.osd;
    const int32_t cx = int32_t(s.primaryWidth / 2), cy = int32_t(s.primaryHeight / 2);
    const D3D9OsdPanel panel = {cx - 175, cy - 52, 350, 80, 24, 0xA0FFFFFF, 0xA0000000, target, targetSub};
    DrawOsdPanel(r, device, &panel);
    const float values[3] = {s.separation, s.depthStart, s.depthEnd};
    const float percentScale[3] = {1000.0f, 100.0f, 100.0f}, shownScale[3] = {10.0f, 1.0f, 1.0f};
    const char *const labels[3] = {"Eye Distance", "Depth Start", "Depth End"};
    for (int32_t i = 0; i < 3; i++) {
        const D3D9OsdBar bar = {
            cx - 75, cy - 20 + 24 * i, 200,      16, int32_t(std::lround(values[i] * percentScale[i])),
            0,       target,           targetSub};
        DrawOsdBar(r, device, &bar);
        const D3D9OsdText label = {cx - 173,   cy - 24 + 24 * i, 8,      24,
                                   0xFF000000, labels[i],        target, targetSub};
        DrawOsdText(r, device, &label);
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", double(values[i] * shownScale[i]));
        const D3D9OsdText value = {cx + 129, cy - 24 + 24 * i, 8, 24, 0xFF000000, number, target, targetSub};
        DrawOsdText(r, device, &value);
    }
    const D3D9OsdText title = {cx - 173, cy - 52,  12, 24, 0xFFFFFFFF, "Stereo Configuration",
                               target,   targetSub};
    DrawOsdText(r, device, &title);
}
