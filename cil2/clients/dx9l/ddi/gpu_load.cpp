// The GPU load indicator: before a flip, one bar per GPU (at most two)
// drawn into the presented back buffer with the device's own entries,
// whose length is the GPU's load in percent as the kernel reports it in the
// shared state record. Show mode 0 draws blended quads, show mode 1 clears
// rectangles; the state it changes is put back on every way out.
//
// The load words are read under the record's spin word, which is tried at
// most 1,000 times (then zero loads are drawn); loads are clamped to 100.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "d3d9_objects.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "state/state.h"

namespace
{

constexpr uint32_t kVertexBufferBytes = 512;
constexpr uint32_t kVertexBytes = 20, kQuadVertices = 4, kTemplateVertices = 16;
constexpr uint32_t kBackground = 0x2F000000, kBar = 0x7FFFFF00, kClearBar = 0x00FFFF00;
constexpr uint32_t kSpinTries = 1000;
constexpr uint32_t kMaxLoadGpus = 2;
constexpr uint32_t kTriangleStrip = 5;

enum : uint32_t {
    kRsFillMode = 8,
    kRsShadeMode = 9,
    kRsSrcBlend = 19,
    kRsDestBlend = 20,
    kRsCullMode = 22,
    kRsAlphaBlend = 27,
};
constexpr uint32_t kChangedStates[6][2] = {{kRsFillMode, 3},  {kRsShadeMode, 2},  {kRsCullMode, 3},
                                           {kRsAlphaBlend, 1}, {kRsSrcBlend, 5}, {kRsDestBlend, 6}};

// ps_2_0: dcl v0; mov_sat oC0, v0.
constexpr UINT kIndicatorShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                     0x02000001, 0x801F0800 | 0x00100000, 0x90E40000, 0x0000FFFF};

struct Vertex {
    float x, y, z, w;
    uint32_t colour;
};
static_assert(sizeof(Vertex) == kVertexBytes);

struct Row {
    int32_t top, bottom;
};

// The indicator's place: its left end, width, scale and the two GPUs' rows.
struct Placement {
    int32_t x0, width;
    float scale;
    Row rows[kMaxLoadGpus];
};

Placement PlaceIndicator(uint32_t size, uint32_t position, int32_t W, int32_t H)
{
    static const float kScale[3] = {0.6f, 1.0f, 1.5f};
    static const int32_t kWidth[3] = {60, 100, 150};
    static const Row kTop[3][2] = {{{10, 20}, {25, 35}}, {{10, 25}, {30, 45}}, {{10, 35}, {45, 70}}};
    static const Row kBottom[3][2] = {{{35, 25}, {20, 10}}, {{45, 30}, {25, 10}}, {{70, 45}, {35, 10}}};
    if (position < 9 || position > 12 || size > 2)
        return {60, 100, 1.0f, {{10, 25}, {30, 45}}};
    Placement p = {};
    p.width = kWidth[size];
    p.scale = kScale[size];
    p.x0 = position == 10 || position == 12 ? W - 60 - p.width : 60;
    for (uint32_t g = 0; g < kMaxLoadGpus; g++)
        p.rows[g] = position <= 10 ? kTop[size][g] : Row{H - kBottom[size][g].top, H - kBottom[size][g].bottom};
    return p;
}

void PutQuad(Vertex *v, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour)
{
    const float l = float(left), t = float(top), r = float(right), b = float(bottom);
    v[0] = {l, t, 0, 1, colour};
    v[1] = {r, t, 0, 1, colour};
    v[2] = {l, b, 0, 1, colour};
    v[3] = {r, b, 0, 1, colour};
}

// The load words under the record's spin word; zero loads when it stays
// taken.
void ReadLoads(D3D9Device *device, uint32_t gpus, uint32_t loads[kMaxLoadGpus])
{
    loads[0] = loads[1] = 0;
    QxgmSharedStateRecord *shared = device->sharedState;
    if (!shared)
        return;
    uint32_t tries = 0;
    while (!osTrySpinLock(&shared->LoadLock))
        if (++tries >= kSpinTries)
            return;
    for (uint32_t g = 0; g < gpus; g++)
        loads[g] = std::min(shared->GpuLoad[g], 100u);
    osSpinUnlock(&shared->LoadLock);
}

HRESULT CreateObjects(D3D9GpuLoadObjects *objects, D3D9Device *device)
{
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    if (!objects->vertexBuffer) {
        const HRESULT status = d3d9CreateVertexData(device, kVertexBufferBytes, &objects->vertexBuffer);
        if (FAILED(status))
            return status;
    }
    if (!objects->declaration) {
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, 3, 0, 9, 0}, {0, 16, 4, 0, 10, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        const HRESULT status = CreateDeclCached(device, &decl, elements);
        if (FAILED(status))
            return status;
        objects->declaration = decl.ShaderHandle;
    }
    if (!objects->pixelShader) {
        D3DDDIARG_CREATEPIXELSHADER create = {sizeof kIndicatorShader, nullptr};
        const HRESULT status = f.pfnCreatePixelShader(device, &create, kIndicatorShader);
        if (FAILED(status))
            return status;
        objects->pixelShader = create.ShaderHandle;
    }
    return S_OK;
}

HRESULT FillTemplate(D3D9GpuLoadObjects *objects, D3D9Device *device, const Placement &p,
                     const uint32_t loads[kMaxLoadGpus])
{
    Vertex v[kTemplateVertices];
    for (uint32_t g = 0; g < kMaxLoadGpus; g++) {
        const Row r = p.rows[g];
        const int32_t bar = int32_t(std::lround(float(loads[g]) * p.scale));
        PutQuad(&v[g * kQuadVertices], p.x0, r.top, p.x0 + p.width, r.bottom, kBackground);
        PutQuad(&v[(2 + g) * kQuadVertices], p.x0, r.top, p.x0 + bar, r.bottom, kBar);
    }
    return d3d9WriteBuffer(device, objects->vertexBuffer, v, sizeof v);
}

HRESULT DrawBars(D3D9GpuLoadObjects *objects, D3D9Device *device, uint32_t gpus)
{
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    DeviceStateBlock &state = device->state;
    uint32_t saved[6];
    for (uint32_t i = 0; i < 6; i++)
        saved[i] = state.renderStates[kChangedStates[i][0]];
    const D3D9Stream stream = state.streams[0];
    HwVertexDecl *declaration = state.declaration;
    const D3D9CurrentShaders shaders = device->currentShaders;
    HwShaderProgram *vertexShader = state.vertexShader, *pixelShader = state.pixelShader;

    HRESULT result = S_OK;
    for (const auto &s : kChangedStates) {
        const D3DDDIARG_RENDERSTATE arg = {s[0], s[1]};
        f.pfnSetRenderState(device, &arg);
    }
    f.pfnSetVertexShaderDecl(device, objects->declaration);
    f.pfnSetPixelShader(device, objects->pixelShader);
    const D3DDDIARG_SETSTREAMSOURCE source = {0, objects->vertexBuffer, 0, kVertexBytes};
    f.pfnSetStreamSource(device, &source);
    for (uint32_t k = 0; k < 4; k++) {
        if ((k & 1) && gpus < 2)
            continue;
        const D3DDDIARG_DRAWPRIMITIVE2 draw = {kTriangleStrip, k * kQuadVertices * kVertexBytes, 2};
        const HRESULT status = f.pfnDrawPrimitive2(device, &draw);
        if (FAILED(status) && SUCCEEDED(result))
            result = status;
    }

    for (uint32_t i = 0; i < 6; i++) {
        const D3DDDIARG_RENDERSTATE arg = {kChangedStates[i][0], saved[i]};
        f.pfnSetRenderState(device, &arg);
    }
    // The bindings the draws replaced, straight from the shadowed state.
    const D3DDDIARG_SETSTREAMSOURCE back = {0, stream.buffer, stream.offset, stream.stride};
    if (stream.buffer)
        hwCall(device->hw, kHwSetStreamSource, reinterpret_cast<HwWord>(&back));
    state.streams[0] = stream;
    if (declaration)
        hwCall(device->hw, kHwSetVertexShaderDecl, reinterpret_cast<HwWord>(declaration));
    state.declaration = declaration;
    device->currentShaders = shaders;
    state.vertexShader = vertexShader;
    state.pixelShader = pixelShader;
    MarkAllStateDirty(device->hw);
    return result;
}

} // namespace

HRESULT DrawGpuLoadIndicator(D3D9GpuLoadObjects *objects, D3D9Device *device, const HwPresentRecord *present,
                             uint32_t gpuCount)
{
    if (!(present->flags & D3DDDIPRESENT_FLIP) || !present->source)
        return 0;
    const CilRegOptions *o = device->options;
    const uint32_t showMode = o->QxGDW_GPULOAD_Enable ? o->QxGDW_GPULOAD_ShowMode : 0;
    if (showMode > 1)
        return 0;
    HwResource *target = present->source;
    const CilResource &r = target->record;
    if (!r.subresources || present->sourceSub >= r.subresourceCount)
        return 0;
    const uint32_t W = r.subresources[present->sourceSub].width, H = r.subresources[present->sourceSub].height;
    const uint32_t gpus = std::clamp(gpuCount, 1u, kMaxLoadGpus);
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    DeviceStateBlock &state = device->state;

    // What the indicator changes, from the shadowed state.
    HwResource *savedTarget = state.renderTargets[0];
    const uint32_t savedSub = state.renderTargetSubresources[0];
    HwResource *savedDepth = state.depthStencil;
    uint32_t savedViewport[4];
    std::memcpy(savedViewport, state.viewport, sizeof savedViewport);
    const float savedZ[2] = {state.zRange[0], state.zRange[1]};
    int32_t savedScissor[4];
    std::memcpy(savedScissor, state.scissor, sizeof savedScissor);

    const D3DDDIARG_SETRENDERTARGET rt = {0, target, present->sourceSub};
    hwCall(device->hw, kHwSetRenderTarget, reinterpret_cast<HwWord>(&rt));
    const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
    hwCall(device->hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&noDepth));
    if (W && H) {
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, W, H};
        f.pfnSetViewport(device, &viewport);
    }
    const D3DDDIARG_ZRANGE z = {0.0f, 1.0f};
    f.pfnSetZRange(device, &z);
    const RECT scissor = {0, 0, LONG(W), LONG(H)};
    f.pfnSetScissorRect(device, &scissor);

    uint32_t loads[kMaxLoadGpus];
    ReadLoads(device, gpus, loads);
    HRESULT result = S_OK;
    if (showMode == 1) {
        // Each clear keeps its own rectangles: a clear may be carried out later.
        RECT background[kMaxLoadGpus], bar[kMaxLoadGpus];
        for (uint32_t g = 0; g < gpus; g++) {
            background[g] = {60, LONG(10 + 20 * g), 160, LONG(25 + 20 * g)};
            bar[g] = {60, LONG(10 + 20 * g), LONG(60 + loads[g]), LONG(25 + 20 * g)};
        }
        const D3DDDIARG_CLEAR black = {D3DCLEAR_TARGET, 0, 0.0f, 0}, yellow = {D3DCLEAR_TARGET, kClearBar, 0.0f, 0};
        result = f.pfnClear(device, &black, gpus, background);
        const HRESULT bars = f.pfnClear(device, &yellow, gpus, bar);
        if (SUCCEEDED(result))
            result = bars;
    } else {
        const uint32_t position = o->adapterSettings[kSettingCount - 1];
        result = CreateObjects(objects, device);
        if (SUCCEEDED(result))
            result = FillTemplate(objects, device, PlaceIndicator(o->QxGDW_GPULOAD_GraphSize, position, int32_t(W),
                                                                  int32_t(H)),
                                  loads);
        if (SUCCEEDED(result))
            result = DrawBars(objects, device, gpus);
    }

    const D3DDDIARG_SETRENDERTARGET back = {0, savedTarget, savedSub};
    hwCall(device->hw, kHwSetRenderTarget, reinterpret_cast<HwWord>(&back));
    const D3DDDIARG_SETDEPTHSTENCIL depth = {savedDepth};
    hwCall(device->hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&depth));
    if (savedViewport[2] && savedViewport[3]) {
        const D3DDDIARG_VIEWPORTINFO viewport = {savedViewport[0], savedViewport[1], savedViewport[2],
                                                 savedViewport[3]};
        f.pfnSetViewport(device, &viewport);
    }
    const D3DDDIARG_ZRANGE zBack = {savedZ[0], savedZ[1]};
    f.pfnSetZRange(device, &zBack);
    const RECT scissorBack = {savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]};
    f.pfnSetScissorRect(device, &scissorBack);
    device->resyncMask |= kResyncTarget | kResyncViewport;
    cmFlushAll(&device->cm);
    return result;
}
