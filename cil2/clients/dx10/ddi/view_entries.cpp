// The DDI view entries (see ddi/view_entries.h).
#include "ddi/view_entries.h"

#include <cstring>
#include <initializer_list>

#include "ddi/draw_entries.h"
#include "device/formats.h"
#include "device/resources.h"
#include "device/views.h"

namespace
{

// Creates, destroys and uses render-target, depth-stencil and shader-resource views by checking
// the runtime's arguments and passing the work to the hardware layer's method slots. A creation
// entry checks the device and the view memory, then StartView vets resource and format and fills
// the common fields. A dimension step turns mip, slice or element ranges into the view record, and
// FinishView runs the create slot and lists the object. Destroy, clear and mip entries first pass
// their handle through AcceptView. The state shared between the steps is the View10 in the
// runtime's memory and the CilView record reached from it.
constexpr uint32_t kViewCheckBytes = 64;
// Upper bound on first element plus element count for a render-target buffer view. Shader-resource
// buffer views are held only to the buffer's own size.
constexpr uint32_t kRenderTargetBufferElements = 8192;
// Resource flag that lets a shader-resource view pass with format 0, which names no element type
// of its own.
constexpr uint32_t kMiscStructuredBuffer = 0x40;
// Format number stored in the view object in place of the requested one when GetShareStruct
// answers true.
constexpr uint32_t kShareStructFormat = 66;

// Copies the words in order into a zeroed argument block, so slots that read further words see
// zero. The block lives on this stack frame and is valid only during the call. The list must fit
// Hw10Args; the longest one passed here has four words. The result is a status for most slots but
// a byte count for the size slots.
HRESULT ViewSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

Hw10Word W(const void *p)
{
    return reinterpret_cast<Hw10Word>(p);
}

// a + b within bound, without overflow.
bool Within(uint32_t a, uint32_t b, uint32_t bound)
{
    return uint64_t(a) + b <= bound;
}

// A count of zero is read as one, here and in Slices, so the range tests and the subresource
// arithmetic work for resources that leave the field unset.
uint32_t Mips(const CilResource *r)
{
    return r->mipCount ? r->mipCount : 1;
}
uint32_t Slices(const CilResource *r)
{
    return r->arraySize ? r->arraySize : 1;
}

// Elements of 'format' the buffer holds.
uint64_t BufferElements(const CilResource *r, uint32_t format)
{
    // The subresource's size in bytes is divided by the view format's element size, rounding down.
    // A 256-byte buffer (width 256, height 0 taken as 1, 8 bits per element) viewed with a 128-bit
    // format gives 256 / 16 = 16 elements. A format reporting zero bits, or fewer than eight,
    // counts as one byte per element. Without subresources the result is 0, so a view with any
    // elements is refused.
    const uint32_t viewBits = GetFormatBitsPerElement(format);
    const uint32_t bits = viewBits ? viewBits : 8;
    const CilSubresource *s = r->subresources;
    const uint64_t bytes = s ? uint64_t(s->width) * (s->height ? s->height : 1) * r->bitsPerElement / 8 : 0;
    return bytes / (bits / 8 ? bits / 8 : 1);
}

// The common creation steps up to the dimension's words; null (reported)
// when refused.
template <typename Args>
CilView *StartView(Device10 *device, const Args *args, void *memory, void *runtimeHandle, uint32_t tag,
                   uint32_t kind, bool (*formatTest)(Device10 *, uint32_t, const Resource10 *))
{
    // Every refusal happens before the view memory is written: arguments first because the
    // resource handle is read from them, then the resource, then the format, whose test may look
    // at the resource's flags.
    if (!args) {
        ReportDeviceError(device, E_INVALIDARG);
        return nullptr;
    }
    if (!d3d10AcceptObject(device, args->hDrvResource.pDrvPrivate, kObjectResource10))
        return nullptr;
    const auto *resource = static_cast<Resource10 *>(args->hDrvResource.pDrvPrivate);
    if (!IsFormatInLevel(args->Format, device->formatLevel, device->formatVariant) ||
        !formatTest(device, args->Format, resource)) {
        ReportDeviceError(device, E_INVALIDARG);
        return nullptr;
    }
    std::memset(memory, 0, kViewCheckBytes);
    auto *object = static_cast<View10 *>(memory);
    object->runtimeHandle = runtimeHandle;
    object->resource = const_cast<Resource10 *>(resource);
    object->format = args->Format;
    object->tag = tag;
    // The record is filled through v, while the slots are later handed only the object, so both
    // pointers must keep referring to the same view.
    CilView *v = ViewRecord10(object);
    v->kind = kind;
    v->resource = ResourceRecord10(object->resource);
    v->dimension = args->ResourceDimension;
    // One level and one slice are the defaults. The dimension steps overwrite them only where the
    // view has a range, so buffer views keep both and target views keep a single level.
    v->levels = v->slices = 1;
    return v;
}

// The unnamed resource parameter is there to match the test signature StartView takes; only
// ShaderResourceFormat needs the resource.
bool RenderTargetFormat(Device10 *device, uint32_t format, const Resource10 *)
{
    return GetLevelCap(format, device->formatLevel, device->formatVariant, kCapRenderTarget) !=
           kCapNotAllowed;
}
bool DepthStencilFormat(Device10 *device, uint32_t format, const Resource10 *)
{
    return GetLevelCap(format, device->formatLevel, device->formatVariant, kCapDepthStencil) !=
           kCapNotAllowed;
}
bool ShaderResourceFormat(Device10 *device, uint32_t format, const Resource10 *resource)
{
    // Any one of the load, sample or gather capabilities is enough. Failing those, two special
    // cases still pass: a typeless R32 format at level 11, and format 0 on a resource flagged as a
    // structured buffer.
    for (LevelCap cap : {kCapShaderLoad, kCapShaderSample, kCapShaderSampleComparison, kCapShaderGather,
                         kCapShaderGatherComparison})
        if (GetLevelCap(format, device->formatLevel, device->formatVariant, cap) != kCapNotAllowed)
            return true;
    return IsTypelessR32AtLevel11(format, device->formatLevel) == 1 ||
           (format == 0 && (resource->miscFlags & kMiscStructuredBuffer));
}

// Array words of the 1D, 2D and cube target views.
bool TargetArray(CilView *v, uint32_t mip, uint32_t first, uint32_t count)
{
    const CilResource *r = v->resource;
    // The separate test of first matters when count is 0: first equal to the slice count would
    // pass Within, yet would name a subresource beyond the last.
    if (mip >= Mips(r) || first >= Slices(r) || !Within(first, count, Slices(r)))
        return false;
    // Subresources are numbered mip by mip within each slice. With 4 mips, slice 2 and mip 1 give
    // 4 * 2 + 1 = 9.
    v->firstSubresource = Mips(r) * first + mip;
    v->slices = count;
    return true;
}

bool RenderTargetDimension(CilView *v, const D3D10DDIARG_CREATERENDERTARGETVIEW *a)
{
    const CilResource *r = v->resource;
    switch (a->ResourceDimension) {
    case D3D10DDIRESOURCE_BUFFER:
        // The buffer's own elements bound the view too, so the target never
        // reaches past its allocation.
        if (!Within(a->Buffer.FirstElement, a->Buffer.NumElements, kRenderTargetBufferElements) ||
            uint64_t(a->Buffer.FirstElement) + a->Buffer.NumElements > BufferElements(r, a->Format))
            return false;
        v->Word(kView10FirstElement) = a->Buffer.FirstElement;
        v->elementCount = a->Buffer.NumElements;
        return true;
    case D3D10DDIRESOURCE_TEXTURE1D:
    case D3D10DDIRESOURCE_TEXTURE2D:
    case D3D10DDIRESOURCE_TEXTURECUBE:
        // One-dimensional and cube arguments are read through the Tex2D member too, relying on the
        // three structures sharing the same leading words: mip, first slice, slice count.
        return TargetArray(v, a->Tex2D.MipSlice, a->Tex2D.FirstArraySlice, a->Tex2D.ArraySize);
    case D3D10DDIRESOURCE_TEXTURE3D:
        if (a->Tex3D.MipSlice >= Mips(r))
            return false;
        v->firstSubresource = a->Tex3D.MipSlice;
        v->firstSlice = a->Tex3D.FirstW;
        v->slices = a->Tex3D.WSize;
        return true;
    default:
        return false;
    }
}

// The range may end exactly at the last mip: with 10 mips, a start of 3 allows a count of up to 7
// and refuses 8.
bool MipRange(const CilResource *r, uint32_t mostDetailed, uint32_t count)
{
    return mostDetailed < Mips(r) && Within(mostDetailed, count, Mips(r));
}

// Decides which view dimension may be laid over which kind of resource. Level 10 needs an exact
// match; levels between 10 and 11 also allow a cube to be viewed as a 2D array; level 11 adds the
// extended buffer view over a buffer. From level 11 on, the resource must also carry the
// shader-resource bind flag, even for an exact match.
bool ShaderResourceDimensionAllowed(Device10 *device, uint32_t view, const Resource10 *object,
                                    const CilResource *r)
{
    const uint32_t level = d3d10DdiLevel(device);
    if (view == r->kind)
        return level < kDdiLevel11 || (object->bindFlags & kDdiBindShaderResource);
    if (level == kDdiLevel10)
        return false;
    const bool cubeAs2D = r->kind == D3D10DDIRESOURCE_TEXTURECUBE && view == D3D10DDIRESOURCE_TEXTURE2D;
    if (level < kDdiLevel11)
        return cubeAs2D;
    const bool bufferEx = r->kind == D3D10DDIRESOURCE_BUFFER && view == D3D11DDIRESOURCE_BUFFEREX;
    return (cubeAs2D || bufferEx) && (object->bindFlags & kDdiBindShaderResource);
}

// Tests ranges only. It does not compare the view's dimension with the resource's kind, so
// ShaderResourceDimensionAllowed has to run first.
bool ShaderResourceDimension(Device10 *device, CilView *v, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *a)
{
    const CilResource *r = v->resource;
    // Cleared before the switch so that only the extended buffer case leaves a flag in this word.
    v->Word(kView10SrvBufferFlags) = 0;
    switch (a->ResourceDimension) {
    case D3D10DDIRESOURCE_BUFFER:
        // Checked like target buffer views: the descriptor must not let the
        // texture unit read past the buffer.
        if (uint64_t(a->Buffer.FirstElement) + a->Buffer.NumElements > BufferElements(r, a->Format))
            return false;
        v->Word(kView10FirstElement) = a->Buffer.FirstElement;
        v->elementCount = a->Buffer.NumElements;
        return true;
    case D3D11DDIRESOURCE_BUFFEREX:
        if (uint64_t(a->BufferEx.FirstElement) + a->BufferEx.NumElements > BufferElements(r, a->Format))
            return false;
        v->Word(kView10FirstElement) = a->BufferEx.FirstElement;
        v->elementCount = a->BufferEx.NumElements;
        // Recorded as a plain buffer, replacing the dimension StartView stored. From here on only
        // the flag word, which keeps bit 0 of the caller's flags, tells the two buffer forms
        // apart.
        v->dimension = D3D10DDIRESOURCE_BUFFER;
        v->Word(kView10SrvBufferFlags) = a->BufferEx.Flags & 1;
        return true;
    case D3D10DDIRESOURCE_TEXTURE1D:
    case D3D10DDIRESOURCE_TEXTURE2D: {
        const D3D10DDIARG_TEX2D_SHADERRESOURCEVIEW &t = a->Tex2D;
        if (!MipRange(r, t.MostDetailedMip, t.MipLevels) || t.FirstArraySlice >= Slices(r) ||
            !Within(t.FirstArraySlice, t.ArraySize, Slices(r)))
            return false;
        v->firstSubresource = Mips(r) * t.FirstArraySlice + t.MostDetailedMip;
        v->slices = t.ArraySize;
        v->levels = t.MipLevels;
        return true;
    }
    case D3D10DDIRESOURCE_TEXTURE3D:
        if (!MipRange(r, a->Tex3D.MostDetailedMip, a->Tex3D.MipLevels))
            return false;
        v->firstSubresource = a->Tex3D.MostDetailedMip;
        v->levels = a->Tex3D.MipLevels;
        return true;
    case D3D10DDIRESOURCE_TEXTURECUBE: {
        // At level 10 the arguments have no cube range, so only the mips are read and the view
        // keeps slice 1 and starts in the first slice. Later levels use the longer TexCube1
        // layout.
        if (d3d10DdiLevel(device) == kDdiLevel10) {
            if (!MipRange(r, a->TexCube.MostDetailedMip, a->TexCube.MipLevels))
                return false;
            v->firstSubresource = a->TexCube.MostDetailedMip;
            v->levels = a->TexCube.MipLevels;
            return true;
        }
        const D3D10_1DDIARG_TEXCUBE_SHADERRESOURCEVIEW &c = a->TexCube1;
        // Six faces per cube, first and count alike: the view stays inside
        // the resource's slices.
        const uint64_t firstFace = uint64_t(c.First2DArrayFace) * 6;
        if (!MipRange(r, c.MostDetailedMip, c.MipLevels) || firstFace >= Slices(r) ||
            firstFace + uint64_t(c.NumCubes) * 6 > Slices(r))
            return false;
        // Narrowing firstFace loses nothing, because it was just tested to be below the 32-bit
        // slice count.
        v->firstSubresource = c.MostDetailedMip + Mips(r) * uint32_t(firstFace);
        // Here slices counts whole cubes, whereas the 2D case stores array slices.
        v->slices = c.NumCubes;
        v->levels = c.MipLevels;
        return true;
    }
    default:
        return false;
    }
}

// The handle's type selects the object kind to check against, so each entry accepts only its own
// sort of view. Callers return without further work on null.
template <typename Handle> View10 *AcceptView(Device10 *device, Handle handle)
{
    return d3d10AcceptObject(device, handle.pDrvPrivate, kHandleKind<Handle>)
               ? static_cast<View10 *>(handle.pDrvPrivate)
               : nullptr;
}

// The method, then the listing; a failure is reported with its code.
void FinishView(Device10 *device, View10 *object, Hw10Slot create, Hw10Slot destroy, uint32_t kind)
{
    // The create slot reads the finished object, so every field must be set before this call. If
    // it fails, nothing is listed and the destroy slot is not called.
    const HRESULT result = ViewSlot(device, create, {W(object)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    // A view that cannot be listed is destroyed again at once, so the hardware layer does not keep
    // a view that the device's list lacks. The kind must agree with kHandleKind for the handle
    // type, which the destroy path uses to accept and unlist it.
    if (!d3d10ListObject(device, object, kind)) {
        ViewSlot(device, destroy, {W(object)});
        ReportDeviceError(device, E_OUTOFMEMORY);
    }
}

// Must run after the format and range checks, which use the caller's format, and before
// FinishView, whose create slot is given the object. Depth-stencil views do not go through it.
void ApplyShareStruct(Device10 *device, View10 *object)
{
    uint32_t format = 0;
    if (GetShareStruct(device, &format))
        object->format = kShareStructFormat;
}

template <typename Handle> void DestroyViewEntry(D3D10DDI_HDEVICE hDevice, Handle view, Hw10Slot slot)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    View10 *object = device ? AcceptView(device, view) : nullptr;
    if (!object)
        return;
    // The object is unlisted only once the destroy slot has succeeded; after a failure it stays
    // listed.
    const HRESULT result = ViewSlot(device, slot, {W(object)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    d3d10UnlistObject(device, object, kHandleKind<Handle>);
}

SIZE_T SizeEntry(D3D10DDI_HDEVICE hDevice, Hw10Slot slot, const void *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    // The slot's result is a byte count here, not a status. Going through uint32_t keeps a count
    // with the top bit set from being sign-extended in a 64-bit SIZE_T. The View10 is added
    // because it occupies the start of the same memory block.
    return SIZE_T(uint32_t(ViewSlot(device, slot, {W(args)}))) + sizeof(View10);
}

// The 10 and 10.1 depth-stencil arguments in the 11 layout.
D3D11DDIARG_CREATEDEPTHSTENCILVIEW WidenDepthStencilArgs(const Device10 *device, const void *args)
{
    D3D11DDIARG_CREATEDEPTHSTENCILVIEW a = {};
    // The entries declare the level 10 structure, but from level 11 on the runtime passes the
    // longer one, which has a Flags field between the dimension and the ranges. Copying by level
    // keeps the ranges from being read at the wrong offset.
    if (d3d10DdiLevel(device) >= kDdiLevel11) {
        std::memcpy(&a, args, sizeof a);
    } else {
        D3D10DDIARG_CREATEDEPTHSTENCILVIEW ten;
        std::memcpy(&ten, args, sizeof ten);
        a.hDrvResource = ten.hDrvResource;
        a.Format = ten.Format;
        a.ResourceDimension = ten.ResourceDimension;
        a.Flags = 0;
        // Copying the Tex2D member carries the 1D and cube ranges as well, since they share its
        // storage and layout.
        std::memcpy(&a.Tex2D, &ten.Tex2D, sizeof a.Tex2D);
    }
    return a;
}

} // namespace

// ---- Render-target views ------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateRenderTargetViewSize(D3D10DDI_HDEVICE hDevice,
                                                const D3D10DDIARG_CREATERENDERTARGETVIEW *args)
{
    return SizeEntry(hDevice, kHw10CalcPrivateRenderTargetViewSize, args);
}

void APIENTRY CreateRenderTargetView(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERENDERTARGETVIEW *args,
                                     D3D10DDI_HRENDERTARGETVIEW view,
                                     D3D10DDI_HRTRENDERTARGETVIEW runtimeView)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // The view memory is checked before StartView clears it. Without a valid device there is
    // nothing to report an error on, so the entry just returns.
    if (!device || !d3d10AcceptCreation(device, view.pDrvPrivate))
        return;
    CilView *v = StartView(device, args, view.pDrvPrivate, runtimeView.pDrvPrivate, kRenderTargetView10Tag,
                           kCilViewRenderTarget, RenderTargetFormat);
    if (!v)
        return;
    // Reading args is fine at this point: StartView returns null for null arguments.
    if (!RenderTargetDimension(v, args)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    auto *object = static_cast<View10 *>(view.pDrvPrivate);
    ApplyShareStruct(device, object);
    FinishView(device, object, kHw10CreateRenderTargetView, kHw10DestroyRenderTargetView,
               kObjectRenderTargetView);
}

void APIENTRY DestroyRenderTargetView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRENDERTARGETVIEW view)
{
    DestroyViewEntry(hDevice, view, kHw10DestroyRenderTargetView);
}

// ---- Depth-stencil views ------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateDepthStencilViewSize(D3D10DDI_HDEVICE hDevice,
                                                const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    // SizeEntry cannot be used here because the slot expects the level 11 layout. Null arguments
    // are not widened and reach the slot as null.
    D3D11DDIARG_CREATEDEPTHSTENCILVIEW a = {};
    if (args)
        a = WidenDepthStencilArgs(device, args);
    return SIZE_T(
               uint32_t(ViewSlot(device, kHw10CalcPrivateDepthStencilViewSize, {W(args ? &a : nullptr)}))) +
           sizeof(View10);
}

void APIENTRY CreateDepthStencilView(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *args,
                                     D3D10DDI_HDEPTHSTENCILVIEW view,
                                     D3D10DDI_HRTDEPTHSTENCILVIEW runtimeView)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, view.pDrvPrivate))
        return;
    // Tested here because the widening reads through args; StartView then receives the address of
    // the local copy, which is never null.
    if (!args) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    const D3D11DDIARG_CREATEDEPTHSTENCILVIEW a = WidenDepthStencilArgs(device, args);
    CilView *v = StartView(device, &a, view.pDrvPrivate, runtimeView.pDrvPrivate, kDepthStencilView10Tag,
                           kCilViewDepthStencil, DepthStencilFormat);
    if (!v)
        return;
    auto *object = static_cast<View10 *>(view.pDrvPrivate);
    // Unlike the render-target path, this one requires the view's dimension to equal the
    // resource's kind and the resource to carry the depth-stencil bind flag. Buffer and 3D views
    // fall to the default case and are refused.
    bool ok =
        a.ResourceDimension == v->resource->kind && (object->resource->bindFlags & kDdiBindDepthStencil);
    switch (a.ResourceDimension) {
    case D3D10DDIRESOURCE_TEXTURE1D:
    case D3D10DDIRESOURCE_TEXTURE2D:
    case D3D10DDIRESOURCE_TEXTURECUBE:
        // The short circuit keeps TargetArray from filling the record when the kind or bind flag
        // has already ruled the view out.
        ok = ok && TargetArray(v, a.Tex2D.MipSlice, a.Tex2D.FirstArraySlice, a.Tex2D.ArraySize);
        break;
    default:
        ok = false;
    }
    if (!ok) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    FinishView(device, object, kHw10CreateDepthStencilView, kHw10DestroyDepthStencilView,
               kObjectDepthStencilView);
}

void APIENTRY DestroyDepthStencilView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILVIEW view)
{
    DestroyViewEntry(hDevice, view, kHw10DestroyDepthStencilView);
}

// ---- Shader-resource views ----------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateShaderResourceViewSize(D3D10DDI_HDEVICE hDevice,
                                                  const D3D10DDIARG_CREATESHADERRESOURCEVIEW *args)
{
    return SizeEntry(hDevice, kHw10CalcPrivateShaderResourceViewSize, args);
}

void APIENTRY CreateShaderResourceView(D3D10DDI_HDEVICE hDevice,
                                       const D3D10DDIARG_CREATESHADERRESOURCEVIEW *args,
                                       D3D10DDI_HSHADERRESOURCEVIEW view,
                                       D3D10DDI_HRTSHADERRESOURCEVIEW runtimeView)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, view.pDrvPrivate))
        return;
    CilView *v = StartView(device, args, view.pDrvPrivate, runtimeView.pDrvPrivate, kShaderResourceView10Tag,
                           kCilViewShaderResource, ShaderResourceFormat);
    if (!v)
        return;
    auto *object = static_cast<View10 *>(view.pDrvPrivate);
    // The order matters: the first test rejects mismatches such as an extended buffer view of a
    // texture, before the second picks the argument member by the view's dimension.
    if (!ShaderResourceDimensionAllowed(device, args->ResourceDimension, object->resource, v->resource) ||
        !ShaderResourceDimension(device, v, args)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    ApplyShareStruct(device, object);
    FinishView(device, object, kHw10CreateShaderResourceView, kHw10DestroyShaderResourceView,
               kObjectShaderResourceView);
}

void APIENTRY DestroyShaderResourceView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADERRESOURCEVIEW view)
{
    DestroyViewEntry(hDevice, view, kHw10DestroyShaderResourceView);
}

// ---- Clears and mips ----------------------------------------------------------------------

void APIENTRY ClearRenderTargetView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRENDERTARGETVIEW view, FLOAT *colour)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    View10 *object = device ? AcceptView(device, view) : nullptr;
    if (!object)
        return;
    if (!colour) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (device->hw->cil->options.QxGDW_DumpTimeStampForPresentClear)
        FrameTimestampBegin(device);
    ViewSlot(device, kHw10ClearRenderTargetView, {W(object), W(colour)});
    FrameTimestampEnd(device, 5);
}

void APIENTRY ClearDepthStencilView(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILVIEW view, UINT flags,
                                    FLOAT depth, UINT8 stencil)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    View10 *object = device ? AcceptView(device, view) : nullptr;
    if (!object)
        return;
    uint32_t depthBits;
    // Slot arguments are integer words, so the float's bit pattern is passed unchanged. A depth of
    // 0.5 travels as 0x3F000000; a plain conversion would turn it into 0.
    std::memcpy(&depthBits, &depth, 4);
    if (device->hw->cil->options.QxGDW_DumpTimeStampForPresentClear)
        FrameTimestampBegin(device);
    const HRESULT result = ViewSlot(device, kHw10ClearDepthStencilView,
                                    {W(object), Hw10Word(flags), Hw10Word(depthBits), Hw10Word(stencil)});
    // The timestamp is closed before the result is examined, so a failed clear still ends its
    // measurement.
    FrameTimestampEnd(device, 6);
    if (FAILED(result))
        ReportDeviceError(device, result);
}

void APIENTRY GenMips(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADERRESOURCEVIEW view)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    View10 *object = device ? AcceptView(device, view) : nullptr;
    if (!object)
        return;
    // No range is checked here, since creation already held the view's mips and slices within the
    // resource.
    const HRESULT result = ViewSlot(device, kHw10GenMips, {W(object)});
    if (FAILED(result))
        ReportDeviceError(device, result);
}
