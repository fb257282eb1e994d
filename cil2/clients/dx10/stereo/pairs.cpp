// Eye copies and eye views: which resources get them, their pairs kept in
// step with creation and destruction, and the routing of every resource
// operation to the eye copies.
#include <cstring>

#include "ddi/handles.h"
#include "stereo/stereo.h"
#include "util/slot_pool.h"

namespace
{

constexpr UINT kBindShaderResource = 0x08, kBindRenderTarget = 0x20, kBindDepthStencil = 0x40,
               kBindPresent = 0x80;
// Goes in as the runtime handle when an eye copy is created, since the copies are made here and
// not at the runtime's request. It is a marker, not a pointer, and must not be dereferenced.
constexpr uintptr_t kEyeRuntimeHandle = 0xFFFFFFFF;

// The lookups return a pointer to a slot while slotPoolFree takes an index, so this turns one into
// the other: the byte distance from the pool's start over the slot size. With 32-byte slots, a
// slot 96 bytes in has index 3. The pointer must lie in this very pool; one from another pool
// gives a meaningless index.
int32_t SlotIndex(__CilSlotPool *pool, const void *slot)
{
    return int32_t((static_cast<const uint8_t *>(slot) - pool->slots) / pool->slotSize);
}

// The entries receive the 10 record type at either level, so this test decides how large the
// caller's record really is.
bool IsLevel11(const Device10 *device)
{
    return d3d10DdiLevel(device) == kDdiLevel11;
}

// Whether a new resource gets eye copies, against the back buffer's size.
bool Qualifies(const StereoState &s, uint32_t profileId, const D3D10DDIARG_CREATERESOURCE &a)
{
    // Buffers stay mono, and without a mip list there is no size to judge. This test has to come
    // before the first read of pMipInfoList.
    if (a.ResourceDimension == D3D10DDIRESOURCE_BUFFER || !a.pMipInfoList)
        return false;
    // A resource that can be neither drawn into nor used as depth gets the same contents for both
    // eyes, so one instance is enough.
    if (!(a.BindFlags & (kBindRenderTarget | kBindDepthStencil)))
        return false;
    const uint32_t w = a.pMipInfoList[0].TexelWidth, h = a.pMipInfoList[0].TexelHeight;
    // Widened to 64 bits so that the cross products of the aspect test below cannot overflow 32
    // bits.
    const uint64_t W = s.width, H = s.height;
    bool yes = false;
    // Nothing matches until a back buffer size is known, and squares other than 1x1 are refused
    // here. Otherwise the resource must be at least as large in both directions, or smaller in
    // both with the same aspect ratio. Against 1280x1024, 640x512 passes (640*1024 = 512*1280 =
    // 655360), 640x480 fails (655360 against 614400), and 1280x512 fails both branches because its
    // width is not smaller.
    if (W != 0 && !(w == h && w != 1))
        yes = (w >= W && h >= H) || (w < W && h < H && (w * H == h * W || (w == 1 && h == 1)));
    // For these two profiles a square of any size qualifies, even while the back buffer size is
    // still zero. It overrides the refusal of squares above.
    if (w == h && (profileId == 0x5C || profileId == 0x5D))
        yes = true;
    return yes;
}

// The creation arguments in the form of the device's level.
union ResourceArgs {
    // Both records share the storage and the code edits through ten, so a field touched that way
    // must lie at the same offset in eleven.
    D3D10DDIARG_CREATERESOURCE ten;
    D3D11DDIARG_CREATERESOURCE eleven;
};

// Destroys whichever copies are there and tolerates null ones, so it also cleans up a half-made
// pair. The pool slot is not released here; a caller that owns one frees it afterwards.
void DestroyEyeResources(Device10 *device, StereoResourcePair &pair)
{
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    for (void *&eye : pair.eye) {
        if (eye) {
            // The driver's object lives inside the block, so it has to be destroyed before the
            // block's memory is released.
            Own().pfnDestroyResource(h, {eye});
            StereoFreeBlock(eye);
        }
        // Cleared so that a second call on the same pair finds nothing left to destroy.
        eye = nullptr;
    }
}

// The view counterpart of DestroyEyeResources. The destroy entry comes in as a parameter because
// the three kinds of view share one pair type but not one entry. The slot again stays with the
// caller.
template <typename Destroy> void DestroyEyeViews(Device10 *device, StereoViewPair &pair, Destroy destroy)
{
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    for (void *&eye : pair.eye) {
        if (eye) {
            destroy(h, eye);
            StereoFreeBlock(eye);
        }
        eye = nullptr;
    }
}

// This and the next two wrappers give the destroy entries one common signature with a plain
// pointer in place of the typed handle. The templates and the table in StereoDestroyLeftPairs
// depend on that.
void DestroyRtv(D3D10DDI_HDEVICE h, void *v)
{
    Own().pfnDestroyRenderTargetView(h, {v});
}
void DestroyDsv(D3D10DDI_HDEVICE h, void *v)
{
    Own().pfnDestroyDepthStencilView(h, {v});
}
void DestroySrv(D3D10DDI_HDEVICE h, void *v)
{
    Own().pfnDestroyShaderResourceView(h, {v});
}

// Removes every pair of the pool whose application view is this one.
template <typename Destroy> void DropViewPairs(Device10 *device, __CilSlotPool *pool, const void *view, Destroy destroy)
{
    // The search starts anew after each removal, so more than one pair for the same view is
    // handled. The eye views must go before slotPoolFree, because pair points into the slot being
    // released.
    while (StereoViewPair *pair = StereoFindViewPair(pool, device, view)) {
        DestroyEyeViews(device, *pair, destroy);
        slotPoolFree(SlotIndex(pool, pair), pool);
    }
}

// Makes the two eye views of a view on a paired resource. Args is the
// view's creation record; the copy only replaces its resource handle.
template <typename Args, typename Calc, typename Create, typename Destroy>
void MakeViewPair(Device10 *device, __CilSlotPool *pool, const Args &args, void *view, Calc calc, Create create,
                  Destroy destroy)
{
    // The view's resource is looked up by the application's handle. If it has no complete pair,
    // the view needs no eye views and the application's own view serves alone.
    const StereoResourcePair *resource = StereoFindResourcePair(device, args.hDrvResource.pDrvPrivate);
    if (!resource || !resource->eye[0] || !resource->eye[1])
        return;
    // Taken out of the slot up front, so the loop below does not rely on the pair's slot while the
    // create entries run.
    void *eyeResource[2] = {resource->eye[0], resource->eye[1]};
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    void *eye[2] = {};
    for (int e = 0; e < 2; e++) {
        // Each eye works on a fresh copy of the record, which leaves the caller's record and its
        // resource handle unchanged.
        Args copy = args;
        copy.hDrvResource.pDrvPrivate = eyeResource[e];
        eye[e] = StereoObjectBlock(calc(h, &copy));
        // The create entries return nothing, so the callback reports whether the object can be
        // found afterwards. On failure the block is only freed, not destroyed, as there is no
        // object in it.
        if (eye[e] && !create(h, &copy, eye[e])) {
            StereoFreeBlock(eye[e]);
            eye[e] = nullptr;
        }
    }
    // A slot is taken only when both views exist. The value -1 therefore stands for a failed view
    // as well as for a failed allocation, and the cleanup below must cope with zero, one or two
    // live views.
    const int32_t index = eye[0] && eye[1] ? slotPoolAlloc(pool) : -1;
    if (index < 0) {
        // Without both eye views the view stays mono.
        for (void *v : eye)
            if (v) {
                destroy(h, v);
                StereoFreeBlock(v);
            }
        return;
    }
    auto *pair = static_cast<StereoViewPair *>(slotPoolSlot(pool, index));
    pair->resource = args.hDrvResource.pDrvPrivate;
    // The application's view is the key by which the destroy, clear and mip entries find this pair
    // again.
    pair->view = view;
    pair->eye[0] = eye[0];
    pair->eye[1] = eye[1];
    // The slot is linked last, once its fields are filled in.
    slotPoolLink(pool, index, 0);
}

// The two-resource routing: destination and source replaced by their eye
// copies where they have them.
template <typename Call> void RouteTwo(Device10 *device, void *d, void *s, Call call)
{
    // Without a device neither side has a pair, and the call falls through to the plain one at the
    // end.
    const StereoResourcePair *dp = device ? StereoFindResourcePair(device, d) : nullptr;
    const StereoResourcePair *sp = device ? StereoFindResourcePair(device, s) : nullptr;
    if (dp && sp) {
        // The second eye's pointers are read before the first call, so nothing is read from the
        // slots after an own entry has run. The other two-eye operations keep the same order.
        void *d1 = dp->eye[1], *s1 = sp->eye[1];
        call(dp->eye[0], sp->eye[0]);
        call(d1, s1);
    } else if (sp) {
        // A mono destination has room for one image, so it gets eye 0 in a single call. A second
        // call would overwrite that with eye 1.
        call(d, sp->eye[0]);
    } else if (dp) {
        // A mono source goes into both copies, which keeps the eyes alike. The application's own
        // destination is not written, since later operations on it are routed to the copies too.
        void *d1 = dp->eye[1];
        call(dp->eye[0], s);
        call(d1, s);
    } else {
        call(d, s);
    }
}

// Eye 0 only, or the resource itself without a pair.
void *EyeZeroOr(Device10 *device, void *resource)
{
    // Used where a single resource has to answer, above all for mapping, which can hand back one
    // pointer only. The pair is looked up on each call, so a map and its unmap reach the same
    // resource as long as the pair lives between them.
    const StereoResourcePair *pair = device ? StereoFindResourcePair(device, resource) : nullptr;
    return pair ? pair->eye[0] : resource;
}

} // namespace

// ---- Resources ------------------------------------------------------------------------

void APIENTRY StereoCreateResource(D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATERESOURCE *args,
                                   D3D10DDI_HRESOURCE resource, D3D10DDI_HRTRESOURCE rt)
{
    Device10 *device = StereoDevice(h);
    if (!device || !args) {
        Own().pfnCreateResource(h, args, resource, rt);
        return;
    }
    StereoState &s = device->stereo;
    const uint32_t profileId = d3d10ProfileId(device->profile);
    // This profile sets the reference size again on each creation. The order matters: a
    // presentable primary handled just below replaces it for the current call, and the next
    // creation brings 1280x1024 back.
    if (profileId == 2)
        s.width = 1280, s.height = 1024;
    // A presentable primary with a mip list sets the reference size. Qualifies measures later
    // resources against it, and the compose pass takes its viewport and scissor from it.
    if ((args->BindFlags & kBindPresent) && args->pPrimaryDesc && args->pMipInfoList) {
        s.width = args->pMipInfoList[0].TexelWidth;
        s.height = args->pMipInfoList[0].TexelHeight;
        s.depth = args->pMipInfoList[0].TexelDepth;
    }
    // Judged after the size update, so a new back buffer is measured against itself: a 1920x1080
    // one with the render target flag passes as being at least as large.
    const bool qualifies = Qualifies(s, profileId, *args);
    Own().pfnCreateResource(h, args, resource, rt);
    // The create entry returns no status, so success is read from whether the object can be found.
    // A resource that failed to create gets no copies.
    if (!qualifies || !d3d10FindObject(device, resource.pDrvPrivate, kObjectResource))
        return;

    ResourceArgs copy = {};
    // The copied length follows the level. The 11 record is the longer one, and reading that much
    // from a 10 level caller would run past the end of its record.
    std::memcpy(&copy, args, IsLevel11(device) ? sizeof copy.eleven : sizeof copy.ten);
    // The compose pass samples the copies. They are never presented nor
    // scanned out: no primary of their own.
    copy.ten.BindFlags = (copy.ten.BindFlags | kBindShaderResource) & ~kBindPresent;
    copy.ten.pPrimaryDesc = nullptr;
    // Computed from the edited record, after the bind flags and the primary have changed, because
    // this is the record the copies are created with. One size serves both blocks.
    const SIZE_T size = Own().pfnCalcPrivateResourceSize(h, &copy.ten);
    void *eye[2] = {};
    for (void *&block : eye) {
        block = StereoObjectBlock(size);
        if (!block)
            continue;
        // Both eyes are created from the same record, including any initial data it points to, so
        // they start out with equal contents.
        Own().pfnCreateResource(h, &copy.ten, {block}, {reinterpret_cast<void *>(kEyeRuntimeHandle)});
        if (!d3d10FindObject(device, block, kObjectResource)) {
            StereoFreeBlock(block);
            block = nullptr;
        }
    }
    // As with the views, -1 covers a missing copy and a failed slot allocation alike.
    const int32_t index = eye[0] && eye[1] ? slotPoolAlloc(s.resourcePairs) : -1;
    if (index < 0) {
        // Without both copies the resource stays mono.
        StereoResourcePair none = {};
        // A temporary pair outside the pool lets DestroyEyeResources release whichever copies were
        // made.
        none.eye[0] = eye[0], none.eye[1] = eye[1];
        DestroyEyeResources(device, none);
        return;
    }
    auto *pair = static_cast<StereoResourcePair *>(slotPoolSlot(s.resourcePairs, index));
    // Kept for StereoPresent, which creates the compose views in this format.
    pair->format = uint32_t(args->Format);
    pair->resource = resource.pDrvPrivate;
    pair->eye[0] = eye[0];
    pair->eye[1] = eye[1];
    slotPoolLink(s.resourcePairs, index, 0);
}

void APIENTRY StereoDestroyResource(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE resource)
{
    if (Device10 *device = StereoDevice(h)) {
        // The recorded state drops the resource first, while the handle still names a live object.
        StereoForgetObject(device->stereo, resource.pDrvPrivate);
        __CilSlotPool *pool = device->stereo.resourcePairs;
        // Eyes first, then the slot, and the application's resource after the loop. Freeing the
        // slot ends the pair's life, so pair must not be used past that line.
        while (StereoResourcePair *pair = StereoFindResourcePair(device, resource.pDrvPrivate)) {
            DestroyEyeResources(device, *pair);
            slotPoolFree(SlotIndex(pool, pair), pool);
        }
    }
    Own().pfnDestroyResource(h, resource);
}

void APIENTRY StereoResourceCopy(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE d, D3D10DDI_HRESOURCE s)
{
    // The lambda may run once or twice, depending on which sides have pairs; RouteTwo makes that
    // choice.
    RouteTwo(StereoDevice(h), d.pDrvPrivate, s.pDrvPrivate,
             [h](void *dd, void *ss) { Own().pfnResourceCopy(h, {dd}, {ss}); });
}

void APIENTRY StereoResourceCopyRegion(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE d, UINT dSub, UINT x, UINT y, UINT z,
                                       D3D10DDI_HRESOURCE s, UINT sSub, const D3D10_DDI_BOX *box)
{
    // The copies have the size, mips and slices of the original, so the same subresource numbers,
    // offsets and box hold for either eye.
    RouteTwo(StereoDevice(h), d.pDrvPrivate, s.pDrvPrivate, [=](void *dd, void *ss) {
        Own().pfnResourceCopyRegion(h, {dd}, dSub, x, y, z, {ss}, sSub, box);
    });
}

void APIENTRY StereoResourceResolveSubresource(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE d, UINT dSub,
                                               D3D10DDI_HRESOURCE s, UINT sSub, DXGI_FORMAT format)
{
    // The copies also keep the sample description of the original, so a resolve that is valid for
    // the application's resources is valid for their copies.
    RouteTwo(StereoDevice(h), d.pDrvPrivate, s.pDrvPrivate, [=](void *dd, void *ss) {
        Own().pfnResourceResolveSubresource(h, {dd}, dSub, {ss}, sSub, format);
    });
}

void APIENTRY StereoResourceUpdateSubresourceUP(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub,
                                                const D3D10_DDI_BOX *box, const void *data, UINT rowPitch,
                                                UINT depthPitch)
{
    Device10 *device = StereoDevice(h);
    const StereoResourcePair *pair = device ? StereoFindResourcePair(device, r.pDrvPrivate) : nullptr;
    if (!pair) {
        Own().pfnResourceUpdateSubresourceUP(h, r, sub, box, data, rowPitch, depthPitch);
        return;
    }
    void *eye1 = pair->eye[1];
    // Both eyes receive the same data from the same pointer. With a pair, the application's own
    // resource is left out, as reads of it are routed to the copies.
    Own().pfnResourceUpdateSubresourceUP(h, {pair->eye[0]}, sub, box, data, rowPitch, depthPitch);
    Own().pfnResourceUpdateSubresourceUP(h, {eye1}, sub, box, data, rowPitch, depthPitch);
}

void APIENTRY StereoResourceReadAfterWriteHazard(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r)
{
    Device10 *device = StereoDevice(h);
    const StereoResourcePair *pair = device ? StereoFindResourcePair(device, r.pDrvPrivate) : nullptr;
    if (!pair) {
        Own().pfnResourceReadAfterWriteHazard(h, r);
        return;
    }
    // Either copy may have been written just before, so the hazard is reported for both.
    void *eye1 = pair->eye[1];
    Own().pfnResourceReadAfterWriteHazard(h, {pair->eye[0]});
    Own().pfnResourceReadAfterWriteHazard(h, {eye1});
}

void APIENTRY StereoResourceMap(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub, D3D10_DDI_MAP type, UINT flags,
                                D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    // With a pair, the pointer returned in out leads into eye 0, not into the application's
    // resource.
    Own().pfnResourceMap(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub, type, flags, out);
}

void APIENTRY StereoResourceUnmap(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub)
{
    // Has to resolve to the resource that StereoResourceMap chose, which holds because both use
    // the same lookup.
    Own().pfnResourceUnmap(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub);
}

void APIENTRY StereoStagingResourceMap(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub, D3D10_DDI_MAP type,
                                       UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    Own().pfnStagingResourceMap(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub, type, flags, out);
}

void APIENTRY StereoStagingResourceUnmap(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub)
{
    Own().pfnStagingResourceUnmap(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub);
}

void APIENTRY StereoDynamicResourceMapDiscard(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub, D3D10_DDI_MAP type,
                                              UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    Own().pfnDynamicResourceMapDiscard(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub, type, flags, out);
}

void APIENTRY StereoDynamicResourceUnmap(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r, UINT sub)
{
    Own().pfnDynamicResourceUnmap(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)}, sub);
}

BOOL APIENTRY StereoResourceIsStagingBusy(D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE r)
{
    // Eye 0 answers for the pair, matching the resource that the staging map would use.
    return Own().pfnResourceIsStagingBusy(h, {EyeZeroOr(StereoDevice(h), r.pDrvPrivate)});
}

// ---- Views ------------------------------------------------------------------------------

void APIENTRY StereoCreateRenderTargetView(D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATERENDERTARGETVIEW *args,
                                           D3D10DDI_HRENDERTARGETVIEW view, D3D10DDI_HRTRENDERTARGETVIEW rt)
{
    Own().pfnCreateRenderTargetView(h, args, view, rt);
    Device10 *device = StereoDevice(h);
    // The application's view is created first and in any case. Eye views follow only if that
    // worked, so a pair does not exist for a view that failed.
    if (!device || !args || !d3d10FindObject(device, view.pDrvPrivate, kObjectRenderTargetView))
        return;
    MakeViewPair(
        device, device->stereo.targetPairs, *args, view.pDrvPrivate,
        [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERENDERTARGETVIEW *a) {
            return Own().pfnCalcPrivateRenderTargetViewSize(d, a);
        },
        [device](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERENDERTARGETVIEW *a, void *block) {
            // An eye view gets an empty runtime handle, unlike the eye resources, which carry
            // kEyeRuntimeHandle.
            Own().pfnCreateRenderTargetView(d, a, {block}, {});
            return d3d10FindObject(device, block, kObjectRenderTargetView) != nullptr;
        },
        DestroyRtv);
}

void APIENTRY StereoCreateDepthStencilView(D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *args,
                                           D3D10DDI_HDEPTHSTENCILVIEW view, D3D10DDI_HRTDEPTHSTENCILVIEW rt)
{
    Own().pfnCreateDepthStencilView(h, args, view, rt);
    Device10 *device = StereoDevice(h);
    if (!device || !args || !d3d10FindObject(device, view.pDrvPrivate, kObjectDepthStencilView))
        return;
    // The parameter is generic because MakeViewPair passes the record type of the device's level.
    // The cast returns to the 10 type in the entry's signature, while the full 11 record stays
    // behind the pointer.
    auto create = [device](D3D10DDI_HDEVICE d, const auto *a, void *block) {
        Own().pfnCreateDepthStencilView(d, reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(a),
                                        {block}, {});
        return d3d10FindObject(device, block, kObjectDepthStencilView) != nullptr;
    };
    auto calc = [](D3D10DDI_HDEVICE d, const auto *a) {
        return Own().pfnCalcPrivateDepthStencilViewSize(
            d, reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(a));
    };
    // The 11 level's record carries the read-only flags.
    if (IsLevel11(device))
        MakeViewPair(device, device->stereo.depthPairs,
                     *reinterpret_cast<const D3D11DDIARG_CREATEDEPTHSTENCILVIEW *>(args), view.pDrvPrivate, calc,
                     create, DestroyDsv);
    else
        MakeViewPair(device, device->stereo.depthPairs, *args, view.pDrvPrivate, calc, create, DestroyDsv);
}

void APIENTRY StereoCreateShaderResourceView(D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *args,
                                             D3D10DDI_HSHADERRESOURCEVIEW view, D3D10DDI_HRTSHADERRESOURCEVIEW rt)
{
    // Views on resources without a pair leave MakeViewPair early, so ordinary textures cost one
    // lookup here.
    Own().pfnCreateShaderResourceView(h, args, view, rt);
    Device10 *device = StereoDevice(h);
    if (!device || !args || !d3d10FindObject(device, view.pDrvPrivate, kObjectShaderResourceView))
        return;
    MakeViewPair(
        device, device->stereo.viewPairs, *args, view.pDrvPrivate,
        [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *a) {
            return Own().pfnCalcPrivateShaderResourceViewSize(d, a);
        },
        [device](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *a, void *block) {
            Own().pfnCreateShaderResourceView(d, a, {block}, {});
            return d3d10FindObject(device, block, kObjectShaderResourceView) != nullptr;
        },
        DestroySrv);
}

void APIENTRY StereoDestroyShaderResourceView(D3D10DDI_HDEVICE h, D3D10DDI_HSHADERRESOURCEVIEW view)
{
    if (Device10 *device = StereoDevice(h)) {
        // The recorded bindings are cleared before the view goes, as StereoPresentOverlay binds
        // recorded views again after composing.
        StereoForgetShaderResourceView(device->stereo, view.pDrvPrivate);
        DropViewPairs(device, device->stereo.viewPairs, view.pDrvPrivate, DestroySrv);
    }
    Own().pfnDestroyShaderResourceView(h, view);
}

void APIENTRY StereoDestroyRenderTargetView(D3D10DDI_HDEVICE h, D3D10DDI_HRENDERTARGETVIEW view)
{
    if (Device10 *device = StereoDevice(h)) {
        // The same view can be bound in several slots, so the loop does not stop at the first
        // match. A stale entry would be bound again by the restore in StereoPresentOverlay.
        for (void *&target : device->stereo.targets)
            if (view.pDrvPrivate && target == view.pDrvPrivate)
                target = nullptr;
        DropViewPairs(device, device->stereo.targetPairs, view.pDrvPrivate, DestroyRtv);
    }
    Own().pfnDestroyRenderTargetView(h, view);
}

void APIENTRY StereoDestroyDepthStencilView(D3D10DDI_HDEVICE h, D3D10DDI_HDEPTHSTENCILVIEW view)
{
    if (Device10 *device = StereoDevice(h)) {
        // The recorded depth view is also bound again after a compose pass, so it must not outlive
        // the object.
        if (view.pDrvPrivate && device->stereo.depthView == view.pDrvPrivate)
            device->stereo.depthView = nullptr;
        DropViewPairs(device, device->stereo.depthPairs, view.pDrvPrivate, DestroyDsv);
    }
    Own().pfnDestroyDepthStencilView(h, view);
}

void APIENTRY StereoClearRenderTargetView(D3D10DDI_HDEVICE h, D3D10DDI_HRENDERTARGETVIEW view, FLOAT *colour)
{
    Device10 *device = StereoDevice(h);
    const StereoViewPair *pair =
        device ? StereoFindViewPair(device->stereo.targetPairs, device, view.pDrvPrivate) : nullptr;
    if (!pair) {
        Own().pfnClearRenderTargetView(h, view, colour);
        return;
    }
    void *eye1 = pair->eye[1];
    // With a pair, both eyes are cleared and the application's own view is not.
    Own().pfnClearRenderTargetView(h, {pair->eye[0]}, colour);
    Own().pfnClearRenderTargetView(h, {eye1}, colour);
}

void APIENTRY StereoClearDepthStencilView(D3D10DDI_HDEVICE h, D3D10DDI_HDEPTHSTENCILVIEW view, UINT flags,
                                          FLOAT depth, UINT8 stencil)
{
    Device10 *device = StereoDevice(h);
    const StereoViewPair *pair =
        device ? StereoFindViewPair(device->stereo.depthPairs, device, view.pDrvPrivate) : nullptr;
    if (!pair) {
        Own().pfnClearDepthStencilView(h, view, flags, depth, stencil);
        return;
    }
    void *eye1 = pair->eye[1];
    Own().pfnClearDepthStencilView(h, {pair->eye[0]}, flags, depth, stencil);
    Own().pfnClearDepthStencilView(h, {eye1}, flags, depth, stencil);
}

void APIENTRY StereoGenMips(D3D10DDI_HDEVICE h, D3D10DDI_HSHADERRESOURCEVIEW view)
{
    // Differs from the clears: the application's own view is processed first in each case, and the
    // eye views come on top of it.
    Own().pfnGenMips(h, view);
    Device10 *device = StereoDevice(h);
    const StereoViewPair *pair =
        device ? StereoFindViewPair(device->stereo.viewPairs, device, view.pDrvPrivate) : nullptr;
    if (!pair)
        return;
    void *eye1 = pair->eye[1];
    Own().pfnGenMips(h, {pair->eye[0]});
    Own().pfnGenMips(h, {eye1});
}

void APIENTRY StereoShaderResourceViewReadAfterWriteHazard(D3D10DDI_HDEVICE h, D3D10DDI_HSHADERRESOURCEVIEW view,
                                                           D3D10DDI_HRESOURCE r)
{
    Device10 *device = StereoDevice(h);
    const StereoViewPair *vp =
        device ? StereoFindViewPair(device->stereo.viewPairs, device, view.pDrvPrivate) : nullptr;
    const StereoResourcePair *rp = device ? StereoFindResourcePair(device, r.pDrvPrivate) : nullptr;
    // Both entries start as the application's handles, and each side is replaced on its own. If
    // only the view has a pair, the calls are (eye 0 view, resource) and (eye 1 view, resource).
    // With no pair at all, one call is enough.
    void *v[2] = {view.pDrvPrivate, view.pDrvPrivate}, *res[2] = {r.pDrvPrivate, r.pDrvPrivate};
    if (vp)
        v[0] = vp->eye[0], v[1] = vp->eye[1];
    if (rp)
        res[0] = rp->eye[0], res[1] = rp->eye[1];
    Own().pfnShaderResourceViewReadAfterWriteHazard(h, {v[0]}, {res[0]});
    if (vp || rp)
        Own().pfnShaderResourceViewReadAfterWriteHazard(h, {v[1]}, {res[1]});
}

// Takes the stereo away from one depth view and from a texture view on the same resource, so that
// neither is left split. The resource's own eye copies and its pair remain.
void StereoDropDepthPair(Device10 *device, const void *depthView)
{
    StereoState &s = device->stereo;
    StereoViewPair *pair = StereoFindViewPair(s.depthPairs, device, depthView);
    if (!pair)
        return;
    // Saved first, because the slot may not be read after slotPoolFree, and the texture view is
    // found by this resource.
    void *resource = pair->resource;
    DestroyEyeViews(device, *pair, DestroyDsv);
    slotPoolFree(SlotIndex(s.depthPairs, pair), s.depthPairs);
    StereoViewPair *texture = StereoFindViewPairByResource(s.viewPairs, resource);
    if (!texture)
        return;
    DestroyEyeViews(device, *texture, DestroySrv);
    slotPoolFree(SlotIndex(s.viewPairs, texture), s.viewPairs);
}

void StereoDestroyLeftPairs(Device10 *device)
{
    // Views go before resources, since an eye view refers to an eye copy. The kinds fit one table
    // because they share StereoViewPair and the wrappers' signature.
    StereoState &s = device->stereo;
    struct {
        __CilSlotPool *pool;
        void (*destroy)(D3D10DDI_HDEVICE, void *);
    } views[] = {{s.targetPairs, DestroyRtv}, {s.depthPairs, DestroyDsv}, {s.viewPairs, DestroySrv}};
    for (auto &v : views)
        while (v.pool && v.pool->used > 0 && v.pool->usedHead >= 0) {
            // Takes the head of the used list each time. The loop advances only because
            // slotPoolFree removes that slot, so the free must stay in the loop body, after the
            // eye views are destroyed.
            auto *pair = static_cast<StereoViewPair *>(slotPoolSlot(v.pool, v.pool->usedHead));
            DestroyEyeViews(device, *pair, v.destroy);
            slotPoolFree(v.pool->usedHead, v.pool);
        }
    __CilSlotPool *pool = s.resourcePairs;
    // The same walk for the resource pairs. A pool that was not created or is empty is skipped.
    while (pool && pool->used > 0 && pool->usedHead >= 0) {
        auto *pair = static_cast<StereoResourcePair *>(slotPoolSlot(pool, pool->usedHead));
        DestroyEyeResources(device, *pair);
        slotPoolFree(pool->usedHead, pool);
    }
}
