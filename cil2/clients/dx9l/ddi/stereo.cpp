// The stereo table's resource, binding, draw, clear and copy entries: twins
// made beside the application's render targets and depth buffers, the
// bindings the application set remembered so that each draw can run once
// per eye on the twins with the eye sign in vertex constant 257, and the
// application's bindings put back afterwards.
#include <cstring>

#include "ddi/draw_path.h"
#include "ddi/stereo.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "util/slot_pool.h"
#include "windows.h"

namespace
{

// The primary branch of StereoCreateResource needs both bits; a resource carrying just one of them
// takes the ordinary path.
constexpr uint32_t kPrimaryFlags = D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET;
// Direct3D 9 numbers the vertex texture samplers from 257 (D3DVERTEXTEXTURESAMPLER0); the pixel
// samplers start at 0.
constexpr uint32_t kVertexSamplerBase = 257;
// Shader model 3 vertex shaders address float constants c0 to c255, so the eye data starts just
// behind the application's range.
constexpr uint32_t kEyeRegister = 256;

D3D9Device *StereoDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

template <typename T> HwWord W(T *p)
{
    return reinterpret_cast<HwWord>(p);
}

// Whether a resource of this size and kind gets twins.
bool WantsTwins(const D3D9StereoBlock &s, uint32_t profileId, uint32_t flags, uint32_t width, uint32_t height)
{
    // Until a primary size is known there is nothing to compare with, so no resource is paired.
    if (!(flags & (D3DDDIRF_RENDERTARGET | D3DDDIRF_ZBUFFER)) || !s.primaryWidth)
        return false;
    if (width == 1 && height == 1)
        return true;
    // These two profiles each admit one size the ratio test can refuse: against a 1920x1080
    // primary, 320x240 gives 320 * 1080 = 345600 but 240 * 1920 = 460800.
    if ((profileId == 18 && width == 320 && height == 240) ||
        (profileId == 156 && width == 202 && height == 152))
        return true;
    // Square surfaces are refused here even when they are larger than the primary; only the 1x1
    // case above gets through.
    if (width == height)
        return false;
    if (width >= s.primaryWidth && height >= s.primaryHeight)
        return true;
    // A smaller surface must have exactly the primary's aspect ratio, compared by
    // cross-multiplying so nothing is rounded. 960x540 under 1920x1080 gives 1036800 on both sides
    // and is paired. The 64-bit products cannot wrap.
    return width < s.primaryWidth && height < s.primaryHeight &&
           uint64_t(width) * s.primaryHeight == uint64_t(height) * s.primaryWidth;
}

// Creates a twin from a copy of the record; its handle, or null.
HANDLE CreateTwin(D3D9Device *device, D3DDDIARG_CREATERESOURCE copy, HRESULT *result)
{
    // The record is passed by value, so clearing the handle here leaves the caller's copy alone,
    // and the handle read afterwards is not the application's left over from its own creation.
    copy.hResource = nullptr;
    *result = kD3d9DeviceFuncs.pfnCreateResource(device, &copy);
    return SUCCEEDED(*result) ? copy.hResource : nullptr;
}

// Makes both twins and records the pair; on any failure the twin made is
// destroyed and nothing is recorded.
HRESULT AddPair(D3D9Device *device, const D3DDDIARG_CREATERESOURCE &copy, HANDLE application,
                uint32_t primary)
{
    D3D9StereoBlock &s = device->stereo;
    // The pool exists only if StereoInit made it; checking first avoids creating twins that could
    // not be recorded.
    if (!s.pairPool)
        return E_OUTOFMEMORY;
    HRESULT result;
    HANDLE twin0 = CreateTwin(device, copy, &result);
    if (!twin0)
        return result;
    HANDLE twin1 = CreateTwin(device, copy, &result);
    // A slot is taken only once both twins exist, so a failed second twin has no slot to give
    // back. Both failures end as -1 and share the cleanup below.
    const int32_t slot = twin1 ? slotPoolAlloc(s.pairPool) : -1;
    if (slot < 0) {
        kD3d9DeviceFuncs.pfnDestroyResource(device, twin0);
        if (twin1)
            kD3d9DeviceFuncs.pfnDestroyResource(device, twin1);
        // With twin1 present the pool was what ran out; otherwise result still holds the status of
        // the second creation.
        return twin1 ? E_OUTOFMEMORY : result;
    }
    auto *pair = static_cast<D3D9StereoPair *>(slotPoolSlot(s.pairPool, slot));
    pair->primary = primary;
    pair->application = application;
    pair->twins[0] = twin0;
    pair->twins[1] = twin1;
    slotPoolLink(s.pairPool, slot, 1);
    return S_OK;
}

// The application's pair of a resource, when it has one.
HANDLE Twin(D3D9Device *device, HANDLE handle, uint32_t eye)
{
    const D3D9StereoPair *pair = StereoLookup(device, handle);
    return pair ? pair->twins[eye] : nullptr;
}

// Calls the driver's own entry rather than StereoSetRenderTarget, so binding a twin does not
// overwrite the application's remembered target.
void SetTarget(D3D9Device *device, uint32_t index, HANDLE resource, uint32_t sub)
{
    const D3DDDIARG_SETRENDERTARGET arg = {index, resource, sub};
    kD3d9DeviceFuncs.pfnSetRenderTarget(device, &arg);
}

// Goes straight to the hardware layer for the same reason: StereoSetDepthStencil would remember
// the twin as the application's depth buffer.
void SetDepth(D3D9Device *device, HANDLE resource)
{
    const D3DDDIARG_SETDEPTHSTENCIL arg = {resource};
    hwCall(device->hw, kHwSetDepthStencil, W(&arg));
}

// Turns a running sampler index into the stage number of the runtime. Pixel samplers map to
// themselves; index kPixelSamplers becomes 257, the next one 258. StereoSetTexture does the
// reverse.
uint32_t StageOf(uint32_t sampler)
{
    return sampler < kPixelSamplers ? sampler : kVertexSamplerBase + sampler - kPixelSamplers;
}

// Uses the same running index as StageOf, pixel samplers first, so one loop and one bit mask cover
// both arrays.
HANDLE &RememberedTexture(D3D9StereoBlock &s, uint32_t sampler)
{
    return sampler < kPixelSamplers ? s.pixelTextures[sampler] : s.vertexTextures[sampler - kPixelSamplers];
}

// Binds one eye's twins of the paired textures; the samplers it changed.
uint32_t BindTextureTwins(D3D9Device *device, uint32_t eye)
{
    // Sampler i owns bit i of a 32-bit mask, so kSamplers must not exceed 32. Samplers with an
    // unpaired texture keep the application's binding and leave their bit clear.
    uint32_t changed = 0;
    for (uint32_t i = 0; i < kSamplers; i++) {
        const HANDLE texture = RememberedTexture(device->stereo, i);
        if (!texture)
            continue;
        if (const HANDLE twin = Twin(device, texture, eye)) {
            hwCall(device->hw, kHwSetTexture, StageOf(i), W(twin));
            changed |= 1u << i;
        }
    }
    return changed;
}

// Rebinds from the remembered handles, not from what was bound before, so the bits may be gathered
// over both eyes and restored once.
void RestoreTextures(D3D9Device *device, uint32_t samplers)
{
    for (uint32_t i = 0; i < kSamplers; i++)
        if (samplers & (1u << i))
            hwCall(device->hw, kHwSetTexture, StageOf(i), W(RememberedTexture(device->stereo, i)));
}

// Binds one eye's twins of the bound, paired render targets (clear bit 0)
// and of the depth buffer (bits 1-2); the bindings it changed (bit i
// render target i, kDepthBit the depth buffer).
constexpr uint32_t kDepthBit = 1u << kRenderTargets;
uint32_t BindTargetTwins(D3D9Device *device, uint32_t eye, bool targets, bool depth)
{
    D3D9StereoBlock &s = device->stereo;
    uint32_t rebound = 0;
    if (targets)
        for (uint32_t i = 0; i < kRenderTargets; i++) {
            // Skips slots the device has no target in. During the second eye this sees the first
            // eye's twin, which is also non-null, so both eyes visit the same slots.
            if (!device->state.renderTargets[i])
                continue;
            // The lookup starts from the remembered application handle, because pairs are keyed by
            // it; looking up the twin bound for the other eye would find nothing.
            if (const HANDLE twin = Twin(device, s.renderTargets[i].resource, eye)) {
                SetTarget(device, i, twin, s.renderTargets[i].subresource);
                rebound |= 1u << i;
            }
        }
    if (depth && s.depthStencil)
        if (const HANDLE twin = Twin(device, s.depthStencil, eye)) {
            SetDepth(device, twin);
            rebound |= kDepthBit;
        }
    // SetDepth marks nothing itself, so the resync mask is raised here for any rebinding,
    // including one of the depth buffer alone.
    if (rebound)
        device->resyncMask |= kResyncTarget;
    return rebound;
}

// Puts the application's remembered targets and depth buffer back.
void RestoreTargets(D3D9Device *device, uint32_t rebound)
{
    D3D9StereoBlock &s = device->stereo;
    for (uint32_t i = 0; i < kRenderTargets; i++)
        if (rebound & (1u << i))
            SetTarget(device, i, s.renderTargets[i].resource, s.renderTargets[i].subresource);
    if (rebound & kDepthBit)
        SetDepth(device, s.depthStencil);
}

// Loads registers 256-257 with the eye sign.
void LoadEyeConstants(D3D9Device *device, float sign)
{
    D3D9StereoBlock &s = device->stereo;
    // The block holds two registers of four floats, so element 4 is the x component of register
    // 257. Both registers are uploaded each time, which means StereoDraw must have filled the
    // others first.
    s.eyeConstants[4] = sign;
    const D3DDDIARG_SETVERTEXSHADERCONST arg = {kEyeRegister, 2};
    hwCall(device->hw, kHwSetVertexShaderConst, W(&arg), W(s.eyeConstants));
    SwMarkConstFDirty(device, kEyeRegister, 2);
}

// Runs the draw twice when a bound target or depth buffer has twins, otherwise once. The callable
// must therefore be repeatable with the same arguments.
template <typename Draw> HRESULT StereoDraw(D3D9Device *device, Draw draw)
{
    D3D9StereoBlock &s = device->stereo;
    // Register 256 for this draw: with StereoInit's defaults it is (-0.5, 0, 1, 0.05). It is
    // refilled per draw, so changed settings apply from the next one.
    const float eye[4] = {-0.5f, s.depthStart, s.depthEnd, s.separation};
    std::memcpy(s.eyeConstants, eye, sizeof eye);
    s.eyeConstants[5] = s.eyeConstants[6] = s.eyeConstants[7] = 0.0f;
    uint32_t samplers = 0;
    HRESULT result;
    // Binding eye 0 also answers whether there is anything to draw in stereo; a zero mask means no
    // binding was changed.
    if (const uint32_t rebound = BindTargetTwins(device, 0, true, true)) {
        samplers |= BindTextureTwins(device, 0);
        LoadEyeConstants(device, s.stereoOn ? -1.0f : 0.0f);
        draw();
        // The mask is not needed again: the same remembered bindings lead to the same pairs, so
        // eye 1 replaces exactly what eye 0 bound and the first mask is enough to restore.
        BindTargetTwins(device, 1, true, true);
        samplers |= BindTextureTwins(device, 1);
        // The sign is -1 for eye 0 and +1 for eye 1. With stereo switched off it is 0 for both,
        // yet both twins are still drawn, so they stay filled.
        LoadEyeConstants(device, s.stereoOn ? 1.0f : 0.0f);
        result = draw();
        RestoreTargets(device, rebound);
    } else {
        // No target has twins, so one draw with sign 0 goes to the application's own target.
        // Paired textures are still read through their eye-0 twins, since draws to a paired target
        // land in the twins.
        LoadEyeConstants(device, 0.0f);
        samplers |= BindTextureTwins(device, 0);
        result = draw();
    }
    RestoreTextures(device, samplers);
    return result;
}

// A copy of one pair of sub-resources, eye by eye.
template <typename Arg, typename Copy> HRESULT StereoCopy(D3D9Device *device, const Arg *arg, Copy copy)
{
    // A null argument is handed on untouched, leaving its result to the wrapped entry.
    if (!arg)
        return copy(arg);
    const D3D9StereoPair *source = StereoLookup(device, arg->hSrcResource);
    const D3D9StereoPair *destination = StereoLookup(device, arg->hDstResource);
    if (!source && !destination)
        return copy(arg);
    Arg eye = *arg;
    HRESULT result = S_OK;
    // With both sides paired, eye 0 copies to eye 0 and eye 1 to eye 1. With only the destination
    // paired, the same source goes into both twins. The application's own paired destination is
    // not written.
    for (uint32_t e = 0; e < 2; e++) {
        if (source && !destination && e == 1)
            break; // only the source paired: its eye-0 twin to the destination
        eye.hSrcResource = source ? source->twins[e] : arg->hSrcResource;
        eye.hDstResource = destination ? destination->twins[e] : arg->hDstResource;
        result = copy(&eye);
        // A failure for eye 0 skips eye 1, and that failure is returned.
        if (FAILED(result))
            break;
    }
    return result;
}

} // namespace

// Finds the pair by the application's handle through a linear walk of the pool's used slots. The
// list is circular, so the walk ends on returning to usedHead; the capacity bound ends it even if
// the links never lead back.
D3D9StereoPair *StereoLookup(D3D9Device *device, HANDLE handle)
{
    __CilSlotPool *pool = device->stereo.pairPool;
    if (!pool || !handle || pool->usedHead < 0)
        return nullptr;
    int32_t i = pool->usedHead;
    for (int32_t n = 0; n < pool->capacity; n++) {
        auto *pair = static_cast<D3D9StereoPair *>(slotPoolSlot(pool, i));
        if (pair->application == handle)
            return pair;
        i = pair->next;
        if (i == pool->usedHead)
            break;
    }
    return nullptr;
}

// Does nothing, and still reports success, unless the device is live and its option is set.
HRESULT StereoInit(D3D9Device *device, const D3DDDIARG_CREATEDEVICE *create)
{
    if (!device || !d3d9IsLiveDevice(device) || !device->options ||
        !device->options->VoVID_UzudovAredodiViruzo)
        return S_OK;
    D3D9StereoBlock &s = device->stereo;
    // Zeroing comes first because the target indices, the defaults and the settings read below are
    // all written into this block.
    std::memset(static_cast<void *>(&s), 0, sizeof s);
    for (uint32_t i = 0; i < kRenderTargets; i++)
        s.renderTargets[i].index = i;
    s.depthStart = 0.0f;
    s.depthEnd = 1.0f;
    s.separation = 0.05f;
    s.displayType = 0;
    osReadOptionDefault(device->hw->cil, 0, 0, u"QxGDW_StereoDisplayType", &s.displayType);
    StereoReadSettings(device);
    // Without a function table no pool is made; StereoLookup then finds nothing and AddPair
    // refuses, so every draw runs once.
    if (create && create->pDeviceFuncs) {
        s.pairPool = slotPoolCreate(sizeof(D3D9StereoPair), 20);
        s.stereoOn = 1;
    }
    return S_OK;
}

HRESULT APIENTRY StereoCreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *create)
{
    D3D9Device *device = StereoDevice(hDevice);
    D3D9StereoBlock &s = device->stereo;
    // The code below reads pSurfList[0], so requests without a surface go straight to the wrapped
    // entry.
    if (!create || !create->pSurfList || !create->SurfCount)
        return kD3d9DeviceFuncs.pfnCreateResource(hDevice, create);
    const uint32_t profileId = d3d9ProfileId(device->profile);
    // For this profile each call starts from a 1024x768 reference size; a primary created in the
    // same call replaces it below.
    if (profileId == 1) {
        s.primaryWidth = 1024;
        s.primaryHeight = 768;
    }
    const D3DDDI_SURFACEINFO &top = create->pSurfList[0];
    if ((create->Flags & kPrimaryFlags) == kPrimaryFlags) {
        StereoReleaseComposition(device);
        s.primaryWidth = top.Width;
        s.primaryHeight = top.Height;
        s.primaryDepth = top.Depth;
        s.primaryDesc = *create;
        // Both this surface and the pair below live on the stack, so the copy pointing at them may
        // be used only within this block.
        const D3DDDI_SURFACEINFO one = {top.Width, top.Height, top.Depth, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE copy = *create;
        copy.pSurfList = &one;
        copy.SurfCount = 1;
        copy.MipLevels = 1;
        // The twins become ordinary textures: without the primary flag, and with the texture flag
        // so they can be sampled.
        copy.Flags = (copy.Flags & ~D3DDDIRF_PRIMARY) | D3DDDIRF_TEXTURE;
        // The primary the runtime opened gets its twins here; a created
        // primary is paired below like any other target.
        if (!s.primaryPairMade && s.openedPrimary && SUCCEEDED(AddPair(device, copy, s.openedPrimary, 1)))
            s.primaryPairMade = 1;
        if (!s.compositionTarget) {
            const D3DDDI_SURFACEINFO two[2] = {one, one};
            copy.pSurfList = two;
            copy.SurfCount = 2;
            // The flags are taken from the request again, so the texture flag added for the twins
            // is not carried over.
            copy.Flags = (create->Flags & ~D3DDDIRF_PRIMARY) | 0x80000000u;
            HRESULT status;
            s.compositionTarget = CreateTwin(device, copy, &status);
        }
        StereoCreateComposition(device);
    }
    // Checked after the primary size is updated, so a non-square primary is measured against
    // itself and qualifies.
    const bool twins = WantsTwins(s, profileId, create->Flags, top.Width, top.Height);
    const HRESULT result = kD3d9DeviceFuncs.pfnCreateResource(hDevice, create);
    if (!twins || FAILED(result))
        return result;
    D3DDDIARG_CREATERESOURCE copy = *create;
    // BindTextureTwins binds twins as textures, so they need the texture flag even when the
    // application's resource lacks it.
    copy.Flags |= D3DDDIRF_TEXTURE;
    copy.MipLevels = 1;
    // A failed twin leaves the application's resource unpaired: it is drawn once.
    if (FAILED(AddPair(device, copy, create->hResource, (create->Flags & D3DDDIRF_PRIMARY) ? 1 : 0)))
        OutputDebugStringA("QxD3D9: a stereo twin could not be made; the resource is drawn once\n");
    return result;
}

// Removes the pairs first, then the remembered bindings, and the resource itself last.
HRESULT APIENTRY StereoDestroyResource(HANDLE hDevice, HANDLE hResource)
{
    D3D9Device *device = StereoDevice(hDevice);
    if (!d3d9IsLiveDevice(device))
        return S_OK;
    D3D9StereoBlock &s = device->stereo;
    // AddPair does not look for an existing pair, so a handle may have several. Each pass must
    // free the slot it found, or the lookup would return it again.
    while (D3D9StereoPair *pair = StereoLookup(device, hResource)) {
        kD3d9DeviceFuncs.pfnDestroyResource(hDevice, pair->twins[0]);
        kD3d9DeviceFuncs.pfnDestroyResource(hDevice, pair->twins[1]);
        // The pool frees by index, so the pair's byte offset is divided by the slot size: offset
        // 120 with 40-byte slots is slot 3.
        slotPoolFree(int32_t((reinterpret_cast<uint8_t *>(pair) - s.pairPool->slots) / s.pairPool->slotSize),
                     s.pairPool);
    }
    // Restoring after a later draw would otherwise bind the destroyed handle again.
    if (hResource) {
        for (HANDLE &t : s.vertexTextures)
            if (t == hResource)
                t = nullptr;
        for (HANDLE &t : s.pixelTextures)
            if (t == hResource)
                t = nullptr;
        for (D3D9StereoTarget &t : s.renderTargets)
            if (t.resource == hResource)
                t.resource = nullptr;
        if (s.depthStencil == hResource)
            s.depthStencil = nullptr;
        if (s.openedPrimary == hResource)
            s.openedPrimary = nullptr;
    }
    return kD3d9DeviceFuncs.pfnDestroyResource(hDevice, hResource);
}

HRESULT APIENTRY StereoOpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *open)
{
    D3D9Device *device = StereoDevice(hDevice);
    const HRESULT result = kD3d9DeviceFuncs.pfnOpenResource(hDevice, open);
    if (SUCCEEDED(result)) {
        // Only noted here. The twins are made when StereoCreateResource next sees a primary;
        // clearing the flag lets this newly opened resource get its own pair.
        device->stereo.openedPrimary = open->hResource;
        device->stereo.primaryPairMade = 0;
    }
    return result;
}

HRESULT APIENTRY StereoSetTexture(HANDLE hDevice, UINT stage, HANDLE texture)
{
    D3D9Device *device = StereoDevice(hDevice);
    const HRESULT result = hwCall(device->hw, kHwSetTexture, stage, W(texture));
    // Keeps the application's handle, never a twin. Stage 258 lands in vertexTextures[1]; stages
    // outside both ranges, such as 256, are forwarded without being remembered.
    if (stage < kPixelSamplers)
        device->stereo.pixelTextures[stage] = texture;
    else if (stage >= kVertexSamplerBase && stage < kVertexSamplerBase + kVertexSamplers)
        device->stereo.vertexTextures[stage - kVertexSamplerBase] = texture;
    return result;
}

HRESULT APIENTRY StereoSetZRange(HANDLE hDevice, const D3DDDIARG_ZRANGE *range)
{
    D3D9Device *device = StereoDevice(hDevice);
    if (range) {
        device->stereo.zRangeMin = range->MinZ;
        device->stereo.zRangeMax = range->MaxZ;
    }
    return hwCall(device->hw, kHwSetZRange, W(range));
}

HRESULT APIENTRY StereoSetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *target)
{
    D3D9Device *device = StereoDevice(hDevice);
    // The index is checked before it selects an array element; an out-of-range target is still
    // forwarded. The sub-resource is kept as the runtime gave it, because SetTarget sends it
    // through the same entry again.
    if (target && target->RenderTargetIndex < kRenderTargets)
        device->stereo.renderTargets[target->RenderTargetIndex] = {
            target->RenderTargetIndex, target->hRenderTarget, target->SubResourceIndex};
    return kD3d9DeviceFuncs.pfnSetRenderTarget(hDevice, target);
}

HRESULT APIENTRY StereoSetDepthStencil(HANDLE hDevice, const D3DDDIARG_SETDEPTHSTENCIL *depth)
{
    D3D9Device *device = StereoDevice(hDevice);
    if (depth)
        device->stereo.depthStencil = depth->hZBuffer;
    return hwCall(device->hw, kHwSetDepthStencil, W(depth));
}

// The request travels in the field that otherwise brings the new shader's handle back, so it has
// to be set before the wrapped call.
HRESULT APIENTRY StereoCreateVertexShaderFunc(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERFUNC *arg,
                                              const UINT *tokens)
{
    // The marker asks the hardware device for the shader's stereo form.
    if (arg)
        arg->ShaderHandle = reinterpret_cast<HANDLE>(uintptr_t(kShaderMarkerStereo));
    return kD3d9DeviceFuncs.pfnCreateVertexShaderFunc(hDevice, arg, tokens);
}

HRESULT APIENTRY StereoDrawPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags)
{
    // The lambda captures by reference, which holds because StereoDraw runs it before returning
    // and does not store it.
    return StereoDraw(StereoDevice(hDevice),
                      [&] { return kD3d9DeviceFuncs.pfnDrawPrimitive(hDevice, arg, flags); });
}

HRESULT APIENTRY StereoDrawIndexedPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg)
{
    return StereoDraw(StereoDevice(hDevice),
                      [&] { return kD3d9DeviceFuncs.pfnDrawIndexedPrimitive(hDevice, arg); });
}

HRESULT APIENTRY StereoDrawPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE2 *arg)
{
    return StereoDraw(StereoDevice(hDevice),
                      [&] { return kD3d9DeviceFuncs.pfnDrawPrimitive2(hDevice, arg); });
}

HRESULT APIENTRY StereoDrawIndexedPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *arg,
                                             UINT indexSize, const VOID *indexData, const UINT *flags)
{
    // The caller's index data is passed again for the second eye, so it must stay unchanged until
    // both draws are done.
    return StereoDraw(StereoDevice(hDevice), [&] {
        return kD3d9DeviceFuncs.pfnDrawIndexedPrimitive2(hDevice, arg, indexSize, indexData, flags);
    });
}

// Clears the twins of each eye and then the application's own resources, whose result is the one
// returned.
HRESULT APIENTRY StereoClear(HANDLE hDevice, const D3DDDIARG_CLEAR *arg, UINT count, const RECT *rects)
{
    D3D9Device *device = StereoDevice(hDevice);
    if (!arg)
        return kD3d9DeviceFuncs.pfnClear(hDevice, arg, count, rects);
    // The value 6 joins D3DCLEAR_ZBUFFER (2) and D3DCLEAR_STENCIL (4), as both live in the depth
    // buffer. A clear with flags 1 leaves the depth binding alone.
    const bool targets = arg->Flags & D3DCLEAR_TARGET, depth = arg->Flags & 6;
    uint32_t rebound = 0;
    // An eye with nothing rebound is skipped, since its clear would only repeat the final one.
    for (uint32_t eye = 0; eye < 2; eye++)
        if (const uint32_t changed = BindTargetTwins(device, eye, targets, depth)) {
            kD3d9DeviceFuncs.pfnClear(hDevice, arg, count, rects);
            rebound |= changed;
        }
    // Must come before the last clear, which would otherwise hit eye 1's twins again instead of
    // the application's resources.
    RestoreTargets(device, rebound);
    return kD3d9DeviceFuncs.pfnClear(hDevice, arg, count, rects);
}

HRESULT APIENTRY StereoBlt(HANDLE hDevice, const D3DDDIARG_BLT *arg)
{
    return StereoCopy(StereoDevice(hDevice), arg,
                      [&](const D3DDDIARG_BLT *a) { return kD3d9DeviceFuncs.pfnBlt(hDevice, a); });
}

HRESULT APIENTRY StereoTexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *arg)
{
    return StereoCopy(StereoDevice(hDevice), arg,
                      [&](const D3DDDIARG_TEXBLT *a) { return kD3d9DeviceFuncs.pfnTexBlt(hDevice, a); });
}

// A paired resource is locked through its eye-1 twin, where the drawn image is; others are locked
// directly.
HRESULT APIENTRY StereoLock(HANDLE hDevice, D3DDDIARG_LOCK *lock)
{
    D3D9Device *device = StereoDevice(hDevice);
    const HANDLE twin = lock ? Twin(device, lock->hResource, 1) : nullptr;
    if (!twin)
        return kD3d9DeviceFuncs.pfnLock(hDevice, lock);
    const HANDLE application = lock->hResource;
    // The handle is swapped in the caller's own structure because the lock writes its results
    // there, and put back so the caller sees its own handle.
    lock->hResource = twin;
    const HRESULT result = kD3d9DeviceFuncs.pfnLock(hDevice, lock);
    lock->hResource = application;
    return result;
}

HRESULT APIENTRY StereoUnlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *unlock)
{
    D3D9Device *device = StereoDevice(hDevice);
    // Has to pick the same eye as StereoLock, or the unlock would go to a resource that was not
    // locked.
    const HANDLE twin = unlock ? Twin(device, unlock->hResource, 1) : nullptr;
    if (!twin)
        return kD3d9DeviceFuncs.pfnUnlock(hDevice, unlock);
    // The argument is const and nothing is returned through it, so a copy carries the twin's
    // handle.
    D3DDDIARG_UNLOCK copy = *unlock;
    copy.hResource = twin;
    return kD3d9DeviceFuncs.pfnUnlock(hDevice, &copy);
}
