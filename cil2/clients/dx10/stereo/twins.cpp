// The recording twins of the stereo device table, the pair lookups, and
// the stereo device's set-up and destruction.
#include <cstring>
#include <initializer_list>

#include "ddi/handles.h"
#include "device/hw_device10.h"
#include "shaders/shader_objects.h"
#include "os/os.h"
#include "stereo/stereo.h"
#include "util/slot_pool.h"

// Gives the device back only while its resource pair pool exists. StereoInitDevice creates either
// all four pools or none, so this one pointer stands for the whole stereo state. A null result
// tells a twin to record nothing and only forward the call.
Device10 *StereoDevice(D3D10DDI_HDEVICE hDevice)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    return device && device->stereo.resourcePairs ? device : nullptr;
}

// The DXGI handle carries the device pointer as an integer, so it is turned back into a pointer
// and put through the same check as a D3D10 handle.
Device10 *StereoDeviceOf(DXGI_DDI_HDEVICE hDevice)
{
    return StereoDevice({reinterpret_cast<void *>(hDevice)});
}

// Returns null on failure, and the caller owns the block until it passes it to StereoFreeBlock.
void *StereoObjectBlock(SIZE_T size)
{
    void *block = nullptr;
    // A size of 0 or 0xFFFFFFFF never reaches the allocator, so a size query that answered
    // 0xFFFFFFFF as its failure value cannot turn into an allocation. A non-zero result of
    // osAllocMem counts as failure.
    if (size == 0 || size == SIZE_T(0xFFFFFFFF) || osAllocMem(uint32_t(size), 0x30535844, &block) != 0)
        return nullptr;
    return block;
}

// Null is accepted, so a caller can release a block that was never allocated without testing it
// first.
void StereoFreeBlock(void *block)
{
    if (block)
        osFreeMem(block);
}

namespace
{

// Visits the used ring of a pool: as many slots as are used, from the head.
template <typename Slot, typename F> Slot *FindInRing(__CilSlotPool *pool, F matches)
{
    // A missing pool, an empty one and one without a head all answer "not found", so the callers
    // need no test of their own.
    if (!pool || pool->used <= 0 || pool->usedHead < 0)
        return nullptr;
    int32_t index = pool->usedHead;
    // The count of used slots bounds the walk, because the links form a ring and the last one need
    // not be negative. With used = 3 and usedHead = 5 it looks at slot 5 and the two slots linked
    // after it. A link outside 0 to capacity - 1 ends the walk early.
    for (int32_t n = 0; n < pool->used && index >= 0 && index < pool->capacity; n++) {
        auto *slot = static_cast<Slot *>(slotPoolSlot(pool, index));
        if (matches(*slot))
            return slot;
        // The link is a slot index and not a pointer, so every slot type searched here needs a
        // next member of that meaning.
        index = slot->next;
    }
    return nullptr;
}

// These numbers are the first index of both views and masks in StereoState, so the two tables must
// keep the same stage order.
constexpr uint32_t kStageVertex = 0, kStageGeometry = 1, kStagePixel = 2;

// Keeps the bound views of one stage by slot number, for the three shader resource twins below.
void RecordViews(Device10 *device, uint32_t stage, UINT start, UINT count, const D3D10DDI_HSHADERRESOURCEVIEW *views)
{
    // A range past the last slot is the own entry's to refuse: nothing of
    // it is read here.
    if (!device || !views || uint64_t(start) + count > kStereoViewSlots)
        return;
    StereoState &s = device->stereo;
    // The sum in the test above is taken in 64 bits: start 0xFFFFFFFF with count 2 would wrap to 1
    // in 32 bits and pass. From here on start + i therefore stays below kStereoViewSlots.
    for (UINT i = 0; i < count; i++) {
        const uint32_t slot = start + i;
        // The mask keeps one bit for each slot in 64-bit words. A view bound to slot 70 sets bit 6
        // of word 1, as 70 / 64 is 1 and 70 % 64 is 6.
        s.views[stage][slot] = views[i].pDrvPrivate;
        if (views[i].pDrvPrivate)
            s.masks[stage][slot / 64] |= uint64_t(1) << (slot % 64);
    }
}

// Mirrors the bound targets in three steps: count views, then clear empty slots behind them, then
// the depth view. With count 2 and clear 3, slots 0 and 1 take the views, slots 2 to 4 become null
// and slots 5 to 7 keep what they had.
void RecordTargets(Device10 *device, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count, UINT clear,
                   D3D10DDI_HDEPTHSTENCILVIEW depth)
{
    // More than eight targets leave the whole record as it was, the depth view included.
    if (!device || count > 8)
        return;
    StereoState &s = device->stereo;
    UINT i = 0;
    // A null array with a non-zero count is recorded as that many empty slots.
    for (; i < count && i < 8; i++)
        s.targets[i] = views ? views[i].pDrvPrivate : nullptr;
    // i runs on from the last view while k counts the cleared slots. The bound on i keeps the
    // writes within the eight slots: count 6 with clear 5 empties only slots 6 and 7.
    for (UINT k = 0; k < clear && i < 8; k++, i++)
        s.targets[i] = nullptr;
    s.depthView = depth.pDrvPrivate;
}

} // namespace

// Finds the pair whose resource is the given pointer. The pointer is only compared and never
// followed. Null means that no pair is recorded for it.
StereoResourcePair *StereoFindResourcePair(Device10 *device, const void *resource)
{
    if (!device || !resource)
        return nullptr;
    return FindInRing<StereoResourcePair>(device->stereo.resourcePairs,
                                          [resource](const StereoResourcePair &p) { return p.resource == resource; });
}

// The caller chooses the pool, so one search serves the target, depth and shader view pairs, which
// share the slot type. The device is only tested for null, which lets a caller pass the result of
// StereoDevice straight in.
StereoViewPair *StereoFindViewPair(__CilSlotPool *pool, Device10 *device, const void *view)
{
    if (!device || !view)
        return nullptr;
    return FindInRing<StereoViewPair>(pool, [view](const StereoViewPair &p) { return p.view == view; });
}

// Several views can belong to one resource. This returns the first match in ring order, so a
// caller that wants them all must remove or change each pair before it searches again.
StereoViewPair *StereoFindViewPairByResource(__CilSlotPool *pool, const void *resource)
{
    if (!resource)
        return nullptr;
    return FindInRing<StereoViewPair>(pool, [resource](const StereoViewPair &p) { return p.resource == resource; });
}

// One view may be bound to many slots and to more than one stage, so the whole table is searched
// and the search does not stop at the first match.
void StereoForgetShaderResourceView(StereoState &s, const void *view)
{
    if (!view)
        return;
    for (uint32_t slot = 0; slot < kStereoViewSlots; slot++)
        for (uint32_t stage : {kStagePixel, kStageVertex, kStageGeometry})
            if (s.views[stage][slot] == view) {
                // The pointer and its mask bit are cleared together, or the mask would still
                // report a view in a slot that is now null. For slot 70 this clears bit 6 of word
                // 1.
                s.views[stage][slot] = nullptr;
                s.masks[stage][slot / 64] &= ~(uint64_t(1) << (slot % 64));
            }
}

// Compares the object with every single-object binding, since the caller may not know which one
// holds it: a shader handle does not tell its stage. Views, targets and samplers are kept
// elsewhere and are not touched here.
void StereoForgetObject(StereoState &s, const void *object)
{
    if (!object)
        return;
    for (void **field : {&s.vertexBuffer, &s.indexBuffer, &s.inputLayout, &s.vertexShader, &s.geometryShader,
                         &s.pixelShader, &s.rasterizer, &s.blend, &s.depthStencil})
        if (*field == object)
            *field = nullptr;
}

// ---- Recording twins --------------------------------------------------------------

void APIENTRY StereoVsSetShader(D3D10DDI_HDEVICE h, D3D10DDI_HSHADER shader)
{
    // The recording is done before the own entry runs, and the own entry is called whether or not
    // there is a stereo device. The other set twins keep this order.
    if (Device10 *device = StereoDevice(h))
        device->stereo.vertexShader = shader.pDrvPrivate;
    Own().pfnVsSetShader(h, shader);
}

void APIENTRY StereoGsSetShader(D3D10DDI_HDEVICE h, D3D10DDI_HSHADER shader)
{
    // Unbinding arrives as a handle with a null pointer and is recorded as such, so a null field
    // means that no geometry shader is bound.
    if (Device10 *device = StereoDevice(h))
        device->stereo.geometryShader = shader.pDrvPrivate;
    Own().pfnGsSetShader(h, shader);
}

void APIENTRY StereoPsSetShader(D3D10DDI_HDEVICE h, D3D10DDI_HSHADER shader)
{
    if (Device10 *device = StereoDevice(h))
        device->stereo.pixelShader = shader.pDrvPrivate;
    Own().pfnPsSetShader(h, shader);
}

void APIENTRY StereoIaSetInputLayout(D3D10DDI_HDEVICE h, D3D10DDI_HELEMENTLAYOUT layout)
{
    if (Device10 *device = StereoDevice(h))
        device->stereo.inputLayout = layout.pDrvPrivate;
    Own().pfnIaSetInputLayout(h, layout);
}

void APIENTRY StereoIaSetTopology(D3D10DDI_HDEVICE h, D3D10_DDI_PRIMITIVE_TOPOLOGY topology)
{
    if (Device10 *device = StereoDevice(h))
        device->stereo.topology = uint32_t(topology);
    Own().pfnIaSetTopology(h, topology);
}

void APIENTRY StereoSetRasterizerState(D3D10DDI_HDEVICE h, D3D10DDI_HRASTERIZERSTATE state)
{
    if (Device10 *device = StereoDevice(h))
        device->stereo.rasterizer = state.pDrvPrivate;
    Own().pfnSetRasterizerState(h, state);
}

void APIENTRY StereoIaSetVertexBuffers(D3D10DDI_HDEVICE h, UINT start, UINT count, const D3D10DDI_HRESOURCE *buffers,
                                       const UINT *strides, const UINT *offsets)
{
    Device10 *device = StereoDevice(h);
    // Only buffer slot 0 is kept. A call with start 0 and count 3 records the first buffer, stride
    // and offset, and a call with start 1 leaves the record alone. The own entry still receives
    // the full range.
    if (device && start == 0 && count != 0 && buffers && strides && offsets) {
        device->stereo.vertexBuffer = buffers[0].pDrvPrivate;
        device->stereo.vertexStride = strides[0];
        device->stereo.vertexOffset = offsets[0];
    }
    Own().pfnIaSetVertexBuffers(h, start, count, buffers, strides, offsets);
}

void APIENTRY StereoIaSetIndexBuffer(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE buffer, DXGI_FORMAT format, UINT offset)
{
    // Buffer, format and offset are replaced together, so the record always describes a single
    // call.
    if (Device10 *device = StereoDevice(h)) {
        device->stereo.indexBuffer = buffer.pDrvPrivate;
        device->stereo.indexFormat = uint32_t(format);
        device->stereo.indexOffset = offset;
    }
    Own().pfnIaSetIndexBuffer(h, buffer, format, offset);
}

void APIENTRY StereoSetBlendState(D3D10DDI_HDEVICE h, D3D10DDI_HBLENDSTATE state, const FLOAT *factor, UINT mask)
{
    if (Device10 *device = StereoDevice(h)) {
        StereoState &s = device->stereo;
        s.blend = state.pDrvPrivate;
        // Without a factor array the last recorded factor stays, while the state and the sample
        // mask are still replaced. The length comes from the kept array, so the caller's array
        // must hold at least that many bytes.
        if (factor)
            std::memcpy(s.blendFactor, factor, sizeof s.blendFactor);
        s.sampleMask = mask;
    }
    Own().pfnSetBlendState(h, state, factor, mask);
}

void APIENTRY StereoSetDepthStencilState(D3D10DDI_HDEVICE h, D3D10DDI_HDEPTHSTENCILSTATE state, UINT ref)
{
    if (Device10 *device = StereoDevice(h)) {
        device->stereo.depthStencil = state.pDrvPrivate;
        device->stereo.stencilRef = ref;
    }
    Own().pfnSetDepthStencilState(h, state, ref);
}

void APIENTRY StereoSetViewports(D3D10DDI_HDEVICE h, UINT count, UINT clear, const D3D10_DDI_VIEWPORT *viewports)
{
    Device10 *device = StereoDevice(h);
    // Only the first viewport is kept, and a call with count 0 leaves the last one in place. The
    // copy is as long as the kept field, which must not grow past the size of one
    // D3D10_DDI_VIEWPORT.
    if (device && count && viewports)
        std::memcpy(device->stereo.viewport, &viewports[0], sizeof device->stereo.viewport);
    Own().pfnSetViewports(h, count, clear, viewports);
}

void APIENTRY StereoSetScissorRects(D3D10DDI_HDEVICE h, UINT count, UINT clear, const D3D10_DDI_RECT *rects)
{
    Device10 *device = StereoDevice(h);
    if (device && count && rects) {
        int32_t *r = device->stereo.scissor;
        // The kept order is left, top, right, bottom, for the first rectangle only.
        r[0] = rects[0].left, r[1] = rects[0].top, r[2] = rects[0].right, r[3] = rects[0].bottom;
    }
    Own().pfnSetScissorRects(h, count, clear, rects);
}

void APIENTRY StereoPsSetSamplers(D3D10DDI_HDEVICE h, UINT start, UINT count, const D3D10DDI_HSAMPLER *samplers)
{
    Device10 *device = StereoDevice(h);
    // Only pixel sampler slots 0 and 1 are kept, and a range past slot 15 is not read. Start 0
    // with count 3 records both, start 1 records samplers[0] as slot 1, and a start of 2 or more
    // changes nothing.
    if (device && samplers && count && uint64_t(start) + count <= 16) {
        void **kept = device->stereo.pixelSamplers;
        if (start == 0) {
            kept[0] = samplers[0].pDrvPrivate;
            if (count >= 2)
                kept[1] = samplers[1].pDrvPrivate;
        } else if (start == 1) {
            kept[1] = samplers[0].pDrvPrivate;
        }
    }
    Own().pfnPsSetSamplers(h, start, count, samplers);
}

void APIENTRY StereoVsSetShaderResources(D3D10DDI_HDEVICE h, UINT start, UINT count,
                                         const D3D10DDI_HSHADERRESOURCEVIEW *views)
{
    RecordViews(StereoDevice(h), kStageVertex, start, count, views);
    Own().pfnVsSetShaderResources(h, start, count, views);
}

void APIENTRY StereoGsSetShaderResources(D3D10DDI_HDEVICE h, UINT start, UINT count,
                                         const D3D10DDI_HSHADERRESOURCEVIEW *views)
{
    RecordViews(StereoDevice(h), kStageGeometry, start, count, views);
    Own().pfnGsSetShaderResources(h, start, count, views);
}

void APIENTRY StereoPsSetShaderResources(D3D10DDI_HDEVICE h, UINT start, UINT count,
                                         const D3D10DDI_HSHADERRESOURCEVIEW *views)
{
    RecordViews(StereoDevice(h), kStagePixel, start, count, views);
    Own().pfnPsSetShaderResources(h, start, count, views);
}

void APIENTRY StereoSetRenderTargets(D3D10DDI_HDEVICE h, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count,
                                     UINT clear, D3D10DDI_HDEPTHSTENCILVIEW depth,
                                     const D3D11DDI_HUNORDEREDACCESSVIEW *uavs, const UINT *initialCounts,
                                     UINT uavStart, UINT uavCount, UINT uavFirst, UINT uavRange)
{
    // Only the render targets and the depth view are recorded. The unordered access arguments pass
    // through unchanged.
    RecordTargets(StereoDevice(h), views, count, clear, depth);
    Own().pfnSetRenderTargets(h, views, count, clear, depth, uavs, initialCounts, uavStart, uavCount, uavFirst,
                              uavRange);
}

// The shorter form of the entry, without unordered access views. It keeps the same record but
// forwards to kSetRenderTargets10 and not through the Own table.
void APIENTRY StereoSetRenderTargets10Form(D3D10DDI_HDEVICE h, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count,
                                           UINT clear, D3D10DDI_HDEPTHSTENCILVIEW depth)
{
    RecordTargets(StereoDevice(h), views, count, clear, depth);
    kSetRenderTargets10(h, views, count, clear, depth);
}

void APIENTRY StereoDestroyRasterizerState(D3D10DDI_HDEVICE h, D3D10DDI_HRASTERIZERSTATE state)
{
    // The field is cleared before the own entry destroys the object, so the record never points at
    // a destroyed state. A different state that is still bound stays recorded.
    if (Device10 *device = StereoDevice(h))
        if (device->stereo.rasterizer == state.pDrvPrivate)
            device->stereo.rasterizer = nullptr;
    Own().pfnDestroyRasterizerState(h, state);
}

void APIENTRY StereoDestroyBlendState(D3D10DDI_HDEVICE h, D3D10DDI_HBLENDSTATE state)
{
    if (Device10 *device = StereoDevice(h))
        if (device->stereo.blend == state.pDrvPrivate)
            device->stereo.blend = nullptr;
    Own().pfnDestroyBlendState(h, state);
}

void APIENTRY StereoDestroyDepthStencilState(D3D10DDI_HDEVICE h, D3D10DDI_HDEPTHSTENCILSTATE state)
{
    if (Device10 *device = StereoDevice(h))
        if (device->stereo.depthStencil == state.pDrvPrivate)
            device->stereo.depthStencil = nullptr;
    Own().pfnDestroyDepthStencilState(h, state);
}

void APIENTRY StereoDestroySampler(D3D10DDI_HDEVICE h, D3D10DDI_HSAMPLER sampler)
{
    if (Device10 *device = StereoDevice(h)) {
        void **kept = device->stereo.pixelSamplers;
        if (sampler.pDrvPrivate && kept[0] == sampler.pDrvPrivate)
            kept[0] = nullptr;
        else if (sampler.pDrvPrivate && kept[1] == sampler.pDrvPrivate)
            kept[1] = nullptr;
    }
    Own().pfnDestroySampler(h, sampler);
}

void APIENTRY StereoDestroyShader(D3D10DDI_HDEVICE h, D3D10DDI_HSHADER shader)
{
    // The handle does not say whether this is a vertex, geometry or pixel shader, so the search
    // covers all the fields.
    if (Device10 *device = StereoDevice(h))
        StereoForgetObject(device->stereo, shader.pDrvPrivate);
    Own().pfnDestroyShader(h, shader);
}

void APIENTRY StereoDestroyElementLayout(D3D10DDI_HDEVICE h, D3D10DDI_HELEMENTLAYOUT layout)
{
    if (Device10 *device = StereoDevice(h))
        StereoForgetObject(device->stereo, layout.pDrvPrivate);
    Own().pfnDestroyElementLayout(h, layout);
}

// ---- Set-up and destruction --------------------------------------------------------

namespace
{

// Clearing resourcePairs also makes StereoDevice answer null from here on, which turns every twin
// into a plain forward.
void DestroyPools(StereoState &s)
{
    for (__CilSlotPool **pool : {&s.resourcePairs, &s.targetPairs, &s.depthPairs, &s.viewPairs}) {
        slotPoolDestroy(*pool);
        *pool = nullptr;
    }
}

} // namespace

// Every path returns S_OK, so a failure in the stereo set-up never fails the creation of the
// device itself.
HRESULT StereoInitDevice(D3D10DDIARG_CREATEDEVICE *args)
{
    if (!args || !args->pDeviceFuncs)
        return S_OK;
    Device10 *device = CheckDeviceHandle(args->hDrvDevice);
    // With the option at zero the function leaves before it touches the stereo state, and no pool
    // is created.
    if (!device || !device->hw || !device->hw->cil || !device->hw->cil->options.VoVID_UzudovAredodiViruzo)
        return S_OK;
    StereoState &s = device->stereo;
    // The state is cleared before the pools are created, as a later clear would lose their
    // pointers.
    std::memset(static_cast<void *>(&s), 0, sizeof s);
    s.interfaceVersion = args->Interface;
    s.resourcePairs = slotPoolCreate(int32_t(sizeof(StereoResourcePair)), 20);
    s.targetPairs = slotPoolCreate(int32_t(sizeof(StereoViewPair)), 20);
    s.depthPairs = slotPoolCreate(int32_t(sizeof(StereoViewPair)), 10);
    s.viewPairs = slotPoolCreate(int32_t(sizeof(StereoViewPair)), 20);
    // One missing pool gives up all four. StereoDevice tests resourcePairs alone, so a partial set
    // would pass for a complete one.
    if (!s.resourcePairs || !s.targetPairs || !s.depthPairs || !s.viewPairs) {
        // Without its pools the device draws mono: the twins only forward.
        DestroyPools(s);
        return S_OK;
    }
    LoadStereoSettings(device);
    return S_OK;
}

void APIENTRY StereoDestroyDevice(D3D10DDI_HDEVICE h)
{
    // The device pointer is fetched once and used to the end of the block, because StereoDevice
    // would answer null after DestroyPools.
    if (Device10 *device = StereoDevice(h)) {
        StereoState &s = device->stereo;
        DestroyOverlayObjects(&s.overlay, device);
        StereoDestroyComposeObjects(device);
        // The left pairs are released while the pools that hold their slots still exist, so this
        // must stay ahead of DestroyPools.
        StereoDestroyLeftPairs(device);
        DestroyPools(s);
        SaveStereoSettings(device);
    }
    // The own entry comes last, since the steps above still use the device and the stereo state
    // inside it.
    Own().pfnDestroyDevice(h);
}

// ---- Shader creation ---------------------------------------------------------------------

namespace
{

// The stereo word of the shader's hardware record, behind its handle part:
// set before the own entry compiles, so the vertex and geometry shaders
// get the eye shift of the clip-space position.
void MarkStereoShader(D3D10DDI_HDEVICE h, const UINT *code, D3D10DDI_HSHADER shader)
{
    // Without a stereo device, code or private memory the shader stays unmarked, and the own entry
    // deals with the arguments.
    if (!StereoDevice(h) || !code || !shader.pDrvPrivate)
        return;
    // The + 1 steps over one whole Shader10, so the hardware record must start directly behind it
    // in the shader's private memory. A change to that layout has to be made here too.
    auto *head = reinterpret_cast<Hw10ShaderHead *>(static_cast<Shader10 *>(shader.pDrvPrivate) + 1);
    head->stereo = 1;
}

} // namespace

void APIENTRY StereoCreateVertexShader(D3D10DDI_HDEVICE h, const UINT *code, D3D10DDI_HSHADER shader,
                                       D3D10DDI_HRTSHADER rt, const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures)
{
    // The mark must come before the own entry, which compiles the shader; set afterwards, it would
    // come too late for the code produced.
    MarkStereoShader(h, code, shader);
    Own().pfnCreateVertexShader(h, code, shader, rt, signatures);
}

void APIENTRY StereoCreateGeometryShader(D3D10DDI_HDEVICE h, const UINT *code, D3D10DDI_HSHADER shader,
                                         D3D10DDI_HRTSHADER rt, const D3D10DDIARG_STAGE_IO_SIGNATURES *signatures)
{
    MarkStereoShader(h, code, shader);
    Own().pfnCreateGeometryShader(h, code, shader, rt, signatures);
}
