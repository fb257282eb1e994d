// The four draw entries and their common frame: shader re-specialisation,
// the software vertex path's offer, the generated vertex shader, the
// shadowed-buffer refresh, the glow redirection of one marked pixel
// shader, stream preparation with the hardware draw, and the wait on the
// event query of the profiles that ask for it.
//
// Input policy: primitive counts are turned into vertex and index counts
// in 64 bits; a count beyond 32 bits is E_INVALIDARG with nothing drawn.
#include <cstring>

#include "ddi/draw_path.h"
#include "hw/draw.h"
#include "options/reg_options.h"
#include "os/os.h"

namespace
{

enum DrawKind : uint32_t {
    kKindPrimitive = 1,
    kKindPrimitive2 = 2,
    kKindIndexed = 3,
    kKindIndexed2 = 4,
};

struct DrawCall {
    uint32_t kind;
    uint32_t type, primitives; // of whichever record the kind names
    D3DDDIARG_DRAWPRIMITIVE primitive;
    D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed;
    D3DDDIARG_DRAWPRIMITIVE2 primitive2;
    D3DDDIARG_DRAWINDEXEDPRIMITIVE2 indexed2;
    const UINT *flags;
    UINT indexSize;
    const void *indexData;
};

constexpr uint32_t kStream0AndIndices = kIndexBit | 1;
constexpr uint32_t kStreamBits = kIndexBit - 1;

HwWord DrawWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

bool SoftwarePath(const D3D9Device *device)
{
    const CilRegOptions *o = device->options;
    return o && (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling);
}

HRESULT CountOf(uint32_t type, uint32_t primitives, uint32_t *count)
{
    const uint64_t n = VertexCountOf(type, primitives);
    if (n > 0xFFFFFFFFull)
        return E_INVALIDARG;
    *count = uint32_t(n);
    return S_OK;
}

// The frame-dump code of a draw.
uint32_t DumpCode(const DrawCall &c)
{
    static constexpr uint32_t kBias[] = {0, 7, 21, 0, 14};
    return c.type + kBias[c.kind];
}

HRESULT DrawNonIndexed(D3D9Device *device, uint32_t type, uint32_t primitives, bool offsets)
{
    if (offsets) {
        const D3DDDIARG_DRAWPRIMITIVE2 draw = {type, 0, primitives};
        return hwCall(device->hw, kHwDrawPrimitive2, DrawWord(&draw));
    }
    const D3DDDIARG_DRAWPRIMITIVE draw = {type, 0, primitives};
    return hwCall(device->hw, kHwDrawPrimitive, DrawWord(&draw), 0);
}

// Indexed draws take the gathering road when the indices or vertices must
// be copied anyway and fewer indices than vertices are drawn. Every stream
// the draw reads must then be one that is gathered: a draw that also reads
// a video-memory stream keeps its indices.
bool Expands(const D3D9Device *device, uint32_t indexCount, uint32_t numVertices, bool streamZeroOnly)
{
    const D3D9DrawStreams &ds = device->streams;
    const uint32_t bound = ds.userMemory | ds.systemMemory;
    if (!((bound & kIndexBit) || d3d9IndexBufferBusy(device)) || indexCount >= numVertices)
        return false;
    if (streamZeroOnly)
        return (bound & kStreamBits) == 1;
    return (bound & kStreamBits) && !(ds.draw & kStreamBits & ~bound);
}

// Stream preparation, the hardware draw and the restoration of the
// application's bindings.
HRESULT PerformDraw(D3D9Device *device, const DrawCall &c)
{
    HardwareDevice *hw = device->hw;
    D3D9DrawStreams &ds = device->streams;
    uint32_t count = 0, delta = 0;
    HRESULT status = CountOf(c.type, c.primitives, &count);
    if (FAILED(status))
        return status;
    switch (c.kind) {
    case kKindPrimitive: {
        ds.draw = d3d9DeclarationStreamMask(device);
        status = PrepareDrawStreams(device, 0, 0, c.primitive.VStart, 0, count, false, c.flags != nullptr);
        if (SUCCEEDED(status)) {
            D3DDDIARG_DRAWPRIMITIVE copy = c.primitive;
            status = hwCall(hw, kHwDrawPrimitive, DrawWord(&copy), DrawWord(c.flags));
        }
        RestoreDrawStreams(device);
        return status;
    }
    case kKindIndexed: {
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE &a = c.indexed;
        ds.draw = d3d9DeclarationStreamMask(device);
        if (Expands(device, count, a.NumVertices, false)) {
            status = ExpandIndexedDraw(device, a.StartIndex, count, a.BaseVertexIndex, a.MinIndex, a.NumVertices,
                                       false);
            if (SUCCEEDED(status))
                status = DrawNonIndexed(device, a.PrimitiveType, a.PrimitiveCount, false);
        } else {
            status = PrepareDrawStreams(device, a.StartIndex, count, a.BaseVertexIndex, a.MinIndex, a.NumVertices,
                                        true, false);
            if (SUCCEEDED(status)) {
                D3DDDIARG_DRAWINDEXEDPRIMITIVE copy = a;
                const uint32_t size = device->state.indices.stride;
                if (size && d3d9IndicesFromRing(device, &delta))
                    copy.StartIndex += delta / size;
                status = hwCall(hw, kHwDrawIndexedPrimitive, DrawWord(&copy));
            }
        }
        RestoreDrawStreams(device);
        return status;
    }
    case kKindPrimitive2: {
        ds.draw = kStream0AndIndices;
        status = PrepareDrawStreams(device, 0, 0, c.primitive2.FirstVertexOffset, 0, count, false, true);
        if (SUCCEEDED(status)) {
            D3DDDIARG_DRAWPRIMITIVE2 copy = c.primitive2;
            status = hwCall(hw, kHwDrawPrimitive2, DrawWord(&copy));
        }
        RestoreDrawStreams(device);
        return status;
    }
    default: {
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 &a = c.indexed2;
        ds.draw = kStream0AndIndices;
        const D3D9IndexBinding saved = device->state.indices;
        if (c.indexData)
            d3d9BindIndicesUm(device, c.indexSize, c.indexData);
        if (Expands(device, count, a.NumVertices, true)) {
            status = ExpandIndexedDraw(device, a.StartIndexOffset, count, a.BaseVertexOffset, a.MinIndex,
                                       a.NumVertices, true);
            if (SUCCEEDED(status))
                status = DrawNonIndexed(device, a.PrimitiveType, a.PrimitiveCount, true);
        } else {
            status = PrepareDrawStreams(device, a.StartIndexOffset, count, a.BaseVertexOffset, a.MinIndex,
                                        a.NumVertices, true, true);
            if (SUCCEEDED(status)) {
                D3DDDIARG_DRAWINDEXEDPRIMITIVE2 copy = a;
                if (d3d9IndicesFromRing(device, &delta))
                    copy.StartIndexOffset += delta;
                status = hwCall(hw, kHwDrawIndexedPrimitive2, DrawWord(&copy), c.indexSize, 0, DrawWord(c.flags));
            }
        }
        RestoreDrawStreams(device);
        if (c.indexData) {
            if (saved.userPointer)
                d3d9BindIndicesUm(device, saved.stride, saved.userPointer);
            else
                d3d9BindIndices(device, saved.buffer, saved.stride);
        }
        return status;
    }
    }
}

// ---- Glow redirection ---------------------------------------------------------------

// The copy pass: a ps_2_0 that samples s0 at t0 into oC0.
constexpr uint32_t kGlowCopyShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F,
                                        0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                        0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
static_assert(sizeof kGlowCopyShader == 60);
constexpr uint32_t kGlowTargetFormat = 21, kGlowTargetFlags = 0x10081;
constexpr uint32_t kGlowDepthFormat = 75, kGlowDepthFlags = 0x82;

HRESULT CreateGlowPass(D3D9Device *device, const HwResource *texture)
{
    D3D9GlowRedirection &g = device->glow;
    void *block = nullptr;
    if (osAllocMem(sizeof kGlowCopyShader, kTagLongLived, &block) != kOsOk || !block)
        return E_FAIL;
    g.tokens = static_cast<uint32_t *>(block);
    std::memcpy(g.tokens, kGlowCopyShader, sizeof kGlowCopyShader);
    D3DDDIARG_CREATEPIXELSHADER create = {sizeof kGlowCopyShader, nullptr};
    HRESULT status = hwCall(device->hw, kHwCreatePixelShader, DrawWord(&create), DrawWord(g.tokens));
    g.pixelShader = create.ShaderHandle;
    if (FAILED(status))
        return status;
    g.width = texture->record.width;
    g.height = texture->record.height;
    status = d3d9CreateDriverResource(device, kGlowTargetFormat, kGlowTargetFlags, g.width, g.height, &g.target);
    if (SUCCEEDED(status))
        status = d3d9CreateDriverResource(device, kGlowDepthFormat, kGlowDepthFlags, g.width, g.height, &g.depth);
    return status;
}

// Draws into an intermediate target of the stage-0 texture's size, then
// copies it through the copy pass with the same geometry.
HRESULT GlowRedirectDraw(D3D9Device *device, const DrawCall &c)
{
    DeviceStateBlock &s = device->state;
    HardwareDevice *hw = device->hw;
    HwResource *texture = s.textures[0];
    HwResource *target = s.renderTargets[0];
    if (!target || (texture->record.width == target->record.width && texture->record.height == target->record.height))
        return PerformDraw(device, c);
    D3D9GlowRedirection &g = device->glow;
    if (!g.tokens) {
        const HRESULT status = CreateGlowPass(device, texture);
        if (FAILED(status))
            return status;
    }
    if (!g.target || !g.depth || !g.pixelShader)
        return E_FAIL;
    const uint32_t subresource = s.renderTargetSubresources[0];
    HwResource *depth = s.depthStencil;
    const D3DDDIARG_VIEWPORTINFO viewport = {s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]};

    const D3DDDIARG_SETRENDERTARGET intermediate = {0, g.target, 0};
    const D3DDDIARG_SETDEPTHSTENCIL intermediateDepth = {g.depth};
    const D3DDDIARG_VIEWPORTINFO full = {0, 0, g.width, g.height};
    const D3DDDIARG_RENDERSTATE blendOff = {kRsAlphaBlendEnable, 0}, blendOn = {kRsAlphaBlendEnable, 1};
    hwCall(hw, kHwSetRenderTarget, DrawWord(&intermediate));
    hwCall(hw, kHwSetDepthStencil, DrawWord(&intermediateDepth));
    hwCall(hw, kHwSetViewport, DrawWord(&full));
    hwCall(hw, kHwSetRenderState, DrawWord(&blendOff));
    const HRESULT first = PerformDraw(device, c);

    const D3DDDIARG_SETRENDERTARGET application = {0, target, subresource};
    const D3DDDIARG_SETDEPTHSTENCIL applicationDepth = {depth};
    hwCall(hw, kHwSetRenderTarget, DrawWord(&application));
    hwCall(hw, kHwSetDepthStencil, DrawWord(&applicationDepth));
    hwCall(hw, kHwSetViewport, DrawWord(&viewport));
    if (FAILED(first))
        return first;
    hwCall(hw, kHwSetTexture, 0, DrawWord(g.target));
    hwCall(hw, kHwSetPixelShader, DrawWord(g.pixelShader));
    hwCall(hw, kHwSetRenderState, DrawWord(&blendOn));
    return PerformDraw(device, c);
}

bool GlowWanted(const D3D9Device *device)
{
    const CilRegOptions *o = device->options;
    return o && o->QxGDW_D3D_FastGlowEnable && device->state.textures[0] && d3d9PixelShaderGlowMarked(device);
}

// The common frame of the four entries.
HRESULT DrawFrame(D3D9Device *device, const DrawCall &c)
{
    const bool software = SoftwarePath(device);
    const bool classic = c.kind == kKindPrimitive || c.kind == kKindIndexed;
    if (classic) {
        SelectShaderVariants(device);
        if (software) {
            const HRESULT offered = c.kind == kKindPrimitive ? SwDrawPrimitive(device, device, &c.primitive, c.flags)
                                                             : SwDrawIndexedPrimitive(device, device, &c.indexed);
            if (SUCCEEDED(offered))
                return WaitDrawEvent(device);
        }
    }
    SelectGeneratedShader(device, c.type);
    BeginTimeStamp(device);
    FlushShadowedBuffers(device);
    if (!classic)
        SelectShaderVariants(device);
    const HRESULT status = GlowWanted(device) ? GlowRedirectDraw(device, c) : PerformDraw(device, c);
    WriteTimeStampRecord(DumpCode(c), device);
    if (classic) {
        if (software)
            UpdateSwCullStatistics(device, 0, c.primitives);
        return FAILED(status) ? status : WaitDrawEvent(device);
    }
    const HRESULT waited = SUCCEEDED(status) ? WaitDrawEvent(device) : status;
    if (software)
        UpdateSwCullStatistics(device, 0, c.primitives);
    return FAILED(status) ? status : waited;
}

} // namespace

HRESULT APIENTRY d3d9DrawPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags)
{
    if (!arg)
        return E_INVALIDARG;
    DrawCall c = {};
    c.kind = kKindPrimitive;
    c.primitive = *arg;
    c.type = arg->PrimitiveType;
    c.primitives = arg->PrimitiveCount;
    c.flags = flags;
    return DrawFrame(static_cast<D3D9Device *>(hDevice), c);
}

HRESULT APIENTRY d3d9DrawIndexedPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg)
{
    if (!arg)
        return E_INVALIDARG;
    DrawCall c = {};
    c.kind = kKindIndexed;
    c.indexed = *arg;
    c.type = arg->PrimitiveType;
    c.primitives = arg->PrimitiveCount;
    return DrawFrame(static_cast<D3D9Device *>(hDevice), c);
}

HRESULT APIENTRY d3d9DrawPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE2 *arg)
{
    if (!arg)
        return E_INVALIDARG;
    DrawCall c = {};
    c.kind = kKindPrimitive2;
    c.primitive2 = *arg;
    c.type = arg->PrimitiveType;
    c.primitives = arg->PrimitiveCount;
    return DrawFrame(static_cast<D3D9Device *>(hDevice), c);
}

HRESULT APIENTRY d3d9DrawIndexedPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *arg, UINT indexSize,
                                           const VOID *indexData, const UINT *flags)
{
    if (!arg)
        return E_INVALIDARG;
    DrawCall c = {};
    c.kind = kKindIndexed2;
    c.indexed2 = *arg;
    c.type = arg->PrimitiveType;
    c.primitives = arg->PrimitiveCount;
    c.indexSize = indexSize;
    c.indexData = indexData;
    c.flags = flags;
    return DrawFrame(static_cast<D3D9Device *>(hDevice), c);
}

void ReleaseGlowRedirection(D3D9Device *device)
{
    D3D9GlowRedirection &g = device->glow;
    osFreeMem(g.tokens);
    HardwareDevice *hw = device->hw;
    if (hw) {
        if (g.pixelShader)
            hwCall(hw, kHwDeletePixelShader, DrawWord(g.pixelShader));
        if (g.target)
            hwCall(hw, kHwDestroyResource, DrawWord(g.target));
        if (g.depth)
            hwCall(hw, kHwDestroyResource, DrawWord(g.depth));
    }
    g = {};
}
