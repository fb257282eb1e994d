// The DDI resource entries (see ddi/resource_entries.h).
#include "ddi/resource_entries.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "ddi/device_entries.h"
#include "device/formats.h"
#include "device/linked/linked_gpus.h"
#include "device/resources.h"
#include "ddi/tex1d_substitution.h"

namespace
{

// Turns the runtime's resource calls into hardware slot calls on a Resource10 kept in memory that
// the runtime allocates, at the size the two sizing entries return. Creation and opening fill that
// object, have the hardware build its record, then list it with the device; the later entries
// accept only a listed object, and destruction unlists it. A substituted 1D texture also has a
// companion: maps are answered from its texel copy, and copies and updates into the texture
// refresh it. Failures mostly go to the runtime's error callback, as the entries return nothing.
constexpr uint32_t kCreationCheckBytes = 220;
constexpr uint32_t kFlushAfterSharedWriteProfile = 7;
// In a 64-bit process this is 0x00000000FFFFFFFF, so a pointer with all 64 bits set doesn't match
// it.
constexpr uintptr_t kNoRuntimeHandle = 0xFFFFFFFF;

// Words land in the argument block in the order listed, and the rest stay zero. The order is the
// slot's contract, and the list must fit the block, as the loop has no bound; the longest one here
// has eight words, in ResourceCopyRegion.
HRESULT ResourceSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

// The branch not taken is never instantiated, so reinterpret_cast doesn't meet an enum such as
// DXGI_FORMAT, for which it would not compile.
template <typename T> Hw10Word RW(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<Hw10Word>(value);
    else
        return Hw10Word(value);
}

// A bare cast without any check. Entries that get an existing handle go through AcceptResource;
// only creation and opening use this directly, after d3d10AcceptCreation.
Resource10 *ObjectOf(D3D10DDI_HRESOURCE handle)
{
    return static_cast<Resource10 *>(handle.pDrvPrivate);
}

// The resource when the device lists it; a refused one is reported.
Resource10 *AcceptResource(Device10 *device, D3D10DDI_HRESOURCE handle)
{
    return d3d10AcceptObject(device, handle.pDrvPrivate, kObjectResource10) ? ObjectOf(handle) : nullptr;
}

void ReportFailure(Device10 *device, HRESULT result)
{
    if (FAILED(result))
        ReportDeviceError(device, result);
}

// Decides whether a write is followed by a Flush. ResourceCopy and ResourceUpdateSubresourceUP ask
// it, once their hardware call has succeeded.
bool FlushesSharedWrites(Device10 *device, const Resource10 *resource)
{
    return (resource->miscFlags & kDdiMiscShared) &&
           d3d10ProfileId(device->profile) == kFlushAfterSharedWriteProfile;
}

// The runtime's record in the 11 layout: below the 11 level it ends before
// the byte stride, which is then 0 and never read.
D3D11DDIARG_CREATERESOURCE ReadCreateRecord(const Device10 *device, const D3D10DDIARG_CREATERESOURCE *args)
{
    D3D11DDIARG_CREATERESOURCE a = {};
    const bool eleven = d3d10DdiLevel(device) >= kDdiLevel11;
    // The 10 record must be a leading part of the 11 one. Copying by level avoids reading past the
    // end of the shorter record, and the fields beyond it keep their zeros.
    std::memcpy(&a, args, eleven ? sizeof(D3D11DDIARG_CREATERESOURCE) : sizeof(D3D10DDIARG_CREATERESOURCE));
    return a;
}

// The handle part of a new object: zeroed, tagged, the runtime's handle.
void StartObject(Resource10 *object, D3D10DDI_HRTRESOURCE runtimeResource, bool *noRuntimeHandle)
{
    // Clears a fixed count of bytes from the object's start, so it has to run before any field is
    // set, here or in the callers.
    std::memset(static_cast<void *>(object), 0, kCreationCheckBytes);
    object->serial = d3d10TakeResourceSerial();
    object->tag = kResource10Tag;
    *noRuntimeHandle = uintptr_t(runtimeResource.pDrvPrivate) == kNoRuntimeHandle;
    // The marker is stored as null; the flag lets CreateResource pass the difference on to
    // DescribeResource10.
    object->runtimeHandle = *noRuntimeHandle ? nullptr : runtimeResource.pDrvPrivate;
    object->ringNext = object->ringPrevious = nullptr; // the allocation ring is empty
}

void MapEntry(Device10 *device, Resource10 *object, UINT subresource, D3D10_DDI_MAP type, UINT flags,
              D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    FlushFrameStats(device);
    // No hardware map takes place, so subresource, type and flags play no part, and UnmapEntry
    // must take the matching branch.
    if (object->substituted) {
        if (!out)
            return;
        // The texture is a single row, so row and depth pitch are the same: 256 texels of 32 bits
        // give 256 * 32 / 8 = 1024 bytes.
        const uint32_t bytes = ResourceRecord10(object)->width * object->substitutedBitsPerElement / 8;
        out->pData = object->texelCopy;
        out->RowPitch = out->DepthPitch = bytes;
        return;
    }
    ReportFailure(device, ResourceSlot(device, kHw10ResourceMap,
                                       {RW(object), RW(subresource), RW(type), RW(flags), RW(out)}));
}

void UnmapEntry(Device10 *device, Resource10 *object, UINT subresource)
{
    // MapEntry made no hardware map for such an object, so there is none to end; the companion has
    // its own unmap.
    if (object->substituted) {
        UnmapTex1DTexture(device, object);
        return;
    }
    // Whatever code the slot failed with, the runtime is told E_OUTOFMEMORY.
    if (FAILED(ResourceSlot(device, kHw10ResourceUnmap, {RW(object), RW(subresource)})))
        ReportDeviceError(device, E_OUTOFMEMORY);
}

bool ResolveFormatAllowed(const Device10 *device, uint32_t format, const Resource10 *dst,
                          const Resource10 *src)
{
    // Format 0 names no format and is accepted at once, without the family comparison below.
    if (format == 0)
        return true;
    const uint32_t level = device->formatLevel, variant = device->formatVariant;
    const uint32_t bits = GetFormatBitsPerElement(format);
    // The format must exist at the device's level, not be a block format and fill whole bytes: 32
    // bits pass, 1 fails the lower limit and 12 fails the division. Source and destination must
    // also share one family head, so two differing members of the same family can be resolved.
    return IsFormatInLevel(format, level, variant) && !GetFormatDescriptorBlockBit(format) && bits > 7 &&
           bits % 8 == 0 &&
           GetLevelFamilyHead(dst->format, level, variant) == GetLevelFamilyHead(src->format, level, variant);
}

} // namespace

// ---- Sizing, creation, opening, destruction ----------------------------------------------

SIZE_T APIENTRY CalcPrivateResourceSize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERESOURCE *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !args)
        return SIZE_T(0xFFFFFFFF);
    const D3D11DDIARG_CREATERESOURCE a = ReadCreateRecord(device, args);
    // CreateResource asks the same slot with the same words and hands the answer on as the
    // record's room. Both calls must therefore build their arguments alike, or the record could
    // outgrow what the runtime allocated.
    const uint32_t size =
        uint32_t(ResourceSlot(device, kHw10CalcPrivateResourceSize, {RW(&a), RW(a.ByteStride)}));
    // A description no record can be made for still gets room for the
    // record's fixed part: its creation is then refused.
    return SIZE_T(sizeof(Resource10)) + (size ? size : kResFixedBytes);
}

SIZE_T APIENTRY CalcPrivateOpenedResourceSize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_OPENRESOURCE *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    const uint32_t size = uint32_t(ResourceSlot(device, kHw10CalcPrivateOpenedResourceSize, {RW(args)}));
    // The slot's failure mark is passed on unchanged. Adding the object's size to it would wrap to
    // a small, believable number in 32-bit arithmetic.
    return size == 0xFFFFFFFF ? SIZE_T(0xFFFFFFFF) : SIZE_T(sizeof(Resource10)) + size;
}

// The steps build on each other: clear the object, describe the record, make the companion, create
// on the hardware, list the object, upload the first contents. A step that fails undoes the ones
// before it and reports, except that a failed upload leaves the resource in place.
void APIENTRY CreateResource(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERESOURCE *args,
                             D3D10DDI_HRESOURCE resource, D3D10DDI_HRTRESOURCE runtimeResource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, resource.pDrvPrivate))
        return;
    // Refused before the object's memory is written.
    if (!args || !args->pMipInfoList) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    const D3D11DDIARG_CREATERESOURCE a = ReadCreateRecord(device, args);
    Resource10 *object = ObjectOf(resource);
    bool noRuntimeHandle = false;
    StartObject(object, runtimeResource, &noRuntimeHandle);
    // These copies must follow StartObject, which clears them, and precede the substitution test,
    // which is given only the object.
    object->usage = a.Usage;
    object->bindFlags = a.BindFlags;
    object->cpuAccess = a.MapFlags;
    object->miscFlags = a.MiscFlags;
    object->format = a.Format;
    CilResource *r = ResourceRecord10(object);
    DescribeResource10(r, &a, a.ByteStride, noRuntimeHandle);

    // Made before the hardware resource, so each later failure path has to release it.
    if (Tex1DSubstitutionApplies(device, object) && FAILED(CreateTex1DCompanion(device, object))) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    // The record gets exactly the room the runtime was told of.
    const uint32_t blockBytes =
        uint32_t(ResourceSlot(device, kHw10CalcPrivateResourceSize, {RW(&a), RW(a.ByteStride)}));
    // A size of 0 means that no record can be made for the description. CalcPrivateResourceSize
    // still gave room for the fixed part, which is what lets DescribeResource10 run before this
    // refusal.
    const HRESULT result =
        blockBytes ? ResourceSlot(device, kHw10CreateResource, {RW(object), RW(blockBytes)}) : E_INVALIDARG;
    if (FAILED(result)) {
        // The record a is a local copy, but pPrimaryDesc still points at the runtime's own
        // structure, so the flags reach the caller even though creation failed.
        if (a.pPrimaryDesc)
            a.pPrimaryDesc->DriverFlags = PrimaryDriverFlags10(r);
        ReleaseTex1DCompanion(device, object);
        ReportDeviceError(device, result);
        return;
    }
    // An object that isn't listed would be refused by every later entry, DestroyResource included,
    // so the hardware resource and companion are released here.
    if (!d3d10ListObject(device, object, kObjectResource10)) {
        ResourceSlot(device, kHw10DestroyResource, {RW(object)});
        ReleaseTex1DCompanion(device, object);
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    if (const D3D10_DDIARG_SUBRESOURCE_UP *initial = a.pInitialDataUP) {
        // A new resource's first contents reach every linked GPU.
        const uint32_t mask = device->cm.targetMask;
        // Widens the target for the uploads only; without an active linked record the mask stays
        // as it was.
        if (const LinkedGpuRecord *l = ActiveLinkedRecord(device->hw))
            device->cm.targetMask = l->allGpus;
        // Runs after listing because the update entry accepts only listed resources. The array
        // needs one element per sub-resource, and the null box means the whole of each. A failure
        // is reported inside the call and the loop goes on with the next.
        for (uint32_t i = 0; i < r->subresourceCount; i++)
            ResourceUpdateSubresourceUP(hDevice, resource, i, nullptr, initial[i].pSysMem,
                                        initial[i].SysMemPitch, initial[i].SysMemSlicePitch);
        // Restored so that later commands go to the GPUs selected before the creation.
        device->cm.targetMask = mask;
    }
}

void APIENTRY OpenResource(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_OPENRESOURCE *args,
                           D3D10DDI_HRESOURCE resource, D3D10DDI_HRTRESOURCE runtimeResource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, resource.pDrvPrivate))
        return;
    if (!args) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    Resource10 *object = ObjectOf(resource);
    bool noRuntimeHandle = false;
    StartObject(object, runtimeResource, &noRuntimeHandle);
    object->allocationGroup = args->hKMResource;
    // Set after StartObject has cleared the flags, so that writes to an opened resource can meet
    // the test in FlushesSharedWrites.
    object->miscFlags |= kDdiMiscShared;
    const uint32_t blockBytes =
        uint32_t(ResourceSlot(device, kHw10CalcPrivateOpenedResourceSize, {RW(args)}));
    // Here 0xFFFFFFFF marks the failure, whereas creation treats a size of 0 as the refusal.
    const HRESULT result = blockBytes == 0xFFFFFFFF ? E_INVALIDARG
                                                    : ResourceSlot(device, kHw10OpenResource,
                                                                   {RW(args), RW(object), RW(blockBytes)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    // As in creation, an unlisted object could not be destroyed later, so its hardware resource
    // goes now. Opening makes no companion, so there is none to release.
    if (!d3d10ListObject(device, object, kObjectResource10)) {
        ResourceSlot(device, kHw10DestroyResource, {RW(object)});
        ReportDeviceError(device, E_OUTOFMEMORY);
    }
}

void APIENTRY DestroyResource(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *object = device ? AcceptResource(device, resource) : nullptr;
    if (!object)
        return;
    // The hardware goes first: if it refuses, the object stays listed with its companion, and the
    // handle can still be used or destroyed again.
    const HRESULT result = ResourceSlot(device, kHw10DestroyResource, {RW(object)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    ReleaseTex1DCompanion(device, object);
    d3d10UnlistObject(device, object, kObjectResource10);
}

// ---- Maps ------------------------------------------------------------------------------------

void APIENTRY ResourceMap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource,
                          D3D10_DDI_MAP type, UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // A refused handle has already been reported by AcceptResource, so the entry just ends.
    if (Resource10 *object = device ? AcceptResource(device, resource) : nullptr)
        MapEntry(device, object, subresource, type, flags, out);
}

void APIENTRY ResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (Resource10 *object = device ? AcceptResource(device, resource) : nullptr)
        UnmapEntry(device, object, subresource);
}

// This and the other map variants that forward to ResourceMap add nothing of their own: discard or
// no-overwrite is decided by the type the runtime passes, not by which entry it calls.
void APIENTRY DynamicIABufferMapNoOverwrite(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                            UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                            D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    ResourceMap(hDevice, resource, subresource, type, flags, out);
}
void APIENTRY DynamicIABufferMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                        UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                        D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    ResourceMap(hDevice, resource, subresource, type, flags, out);
}
void APIENTRY DynamicResourceMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                        UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                        D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    ResourceMap(hDevice, resource, subresource, type, flags, out);
}
void APIENTRY StagingResourceMap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource,
                                 D3D10_DDI_MAP type, UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    ResourceMap(hDevice, resource, subresource, type, flags, out);
}
// The unmap variants forward in the same way, so a map made through one entry may be ended through
// another of this group.
void APIENTRY DynamicIABufferUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource)
{
    ResourceUnmap(hDevice, resource, subresource);
}
void APIENTRY DynamicResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource)
{
    ResourceUnmap(hDevice, resource, subresource);
}
void APIENTRY StagingResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource)
{
    ResourceUnmap(hDevice, resource, subresource);
}

// The runtime hears nothing of these two.
void APIENTRY DynamicConstantBufferMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                              UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                              D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // Constant buffers have slots of their own, and this path skips the frame statistics flush and
    // the substitution test of MapEntry. A map made here should be ended by
    // DynamicConstantBufferUnmap, which uses the matching slot.
    if (Resource10 *object = device ? AcceptResource(device, resource) : nullptr)
        ResourceSlot(device, kHw10DynamicConstantBufferMapDiscard,
                     {RW(object), RW(subresource), RW(type), RW(flags), RW(out)});
}
void APIENTRY DynamicConstantBufferUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                         UINT subresource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (Resource10 *object = device ? AcceptResource(device, resource) : nullptr)
        ResourceSlot(device, kHw10DynamicConstantBufferUnmap, {RW(object), RW(subresource)});
}

BOOL APIENTRY ResourceIsStagingBusy(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *object = device ? AcceptResource(device, resource) : nullptr;
    // The slot's result is itself the answer, not a status: any non-zero value reads as busy. A
    // refused handle answers FALSE, so a caller doesn't wait on it.
    return object ? BOOL(ResourceSlot(device, kHw10ResourceIsStagingBusy, {RW(object)})) : FALSE;
}

// ---- Copies and updates --------------------------------------------------------------------

void APIENTRY ResourceCopy(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, D3D10DDI_HRESOURCE src)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *to = device ? AcceptResource(device, dst) : nullptr;
    // The source is looked at only once the destination is accepted. A non-null from therefore
    // proves that device and to are valid as well, and one test covers all three.
    Resource10 *from = to ? AcceptResource(device, src) : nullptr;
    if (!from)
        return;
    const HRESULT result = ResourceSlot(device, kHw10ResourceCopy, {RW(to), RW(from)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    // The hardware copy changed the texture behind the companion's back; without the refresh a
    // later map would show the old texels.
    if (to->substituted)
        RefreshTex1DCompanion(device, to);
    // Comes last, after the refresh, and is reached only when the copy succeeded.
    if (FlushesSharedWrites(device, to))
        Flush(hDevice);
}

// The same path as a plain copy; any difference in format is left to the hardware slot.
void APIENTRY ResourceConvert(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, D3D10DDI_HRESOURCE src)
{
    ResourceCopy(hDevice, dst, src);
}

void APIENTRY ResourceCopyRegion(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, UINT dstSubresource,
                                 UINT x, UINT y, UINT z, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                 const D3D10_DDI_BOX *box)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *to = device ? AcceptResource(device, dst) : nullptr;
    Resource10 *from = to ? AcceptResource(device, src) : nullptr;
    if (!from)
        return;
    // Sub-resource indexes, offsets and the box, which may be null, are passed on as given,
    // without a range check here.
    const HRESULT result = ResourceSlot(
        device, kHw10ResourceCopyRegion,
        {RW(to), RW(dstSubresource), RW(x), RW(y), RW(z), RW(from), RW(srcSubresource), RW(box)});
    ReportFailure(device, result);
    // A failed copy is reported above and leaves the companion as it was.
    if (SUCCEEDED(result) && to->substituted)
        RefreshTex1DCompanion(device, to);
}

void APIENTRY ResourceConvertRegion(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, UINT dstSubresource,
                                    UINT x, UINT y, UINT z, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                    const D3D10_DDI_BOX *box)
{
    ResourceCopyRegion(hDevice, dst, dstSubresource, x, y, z, src, srcSubresource, box);
}

void APIENTRY ResourceResolveSubresource(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst,
                                         UINT dstSubresource, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                         DXGI_FORMAT format)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *to = device ? AcceptResource(device, dst) : nullptr;
    Resource10 *from = to ? AcceptResource(device, src) : nullptr;
    if (!from)
        return;
    // Valid indexes end at the count minus one: 10 mip levels in 2 array slices make 20
    // sub-resources, 0 to 19. The format test comes last, and any miss is reported before the
    // hardware sees the call.
    if (srcSubresource >= ResourceRecord10(from)->subresourceCount ||
        dstSubresource >= ResourceRecord10(to)->subresourceCount ||
        !ResolveFormatAllowed(device, format, to, from)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    ReportFailure(device,
                  ResourceSlot(device, kHw10ResourceResolveSubresource,
                               {RW(to), RW(dstSubresource), RW(from), RW(srcSubresource), RW(format)}));
}

void APIENTRY ResourceUpdateSubresourceUP(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                          UINT subresource, const D3D10_DDI_BOX *box, const void *data,
                                          UINT rowPitch, UINT depthPitch)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *object = device ? AcceptResource(device, resource) : nullptr;
    if (!object)
        return;
    // Checked ahead of the box, so a bad index is reported even when the box is empty.
    if (subresource >= ResourceRecord10(object)->subresourceCount) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    // One side without extent is enough, such as left 8 and right 8, and so is a reversed one. The
    // call then ends as a success, with no refresh or flush.
    if (box && (box->left >= box->right || box->top >= box->bottom || box->front >= box->back))
        return; // an empty box writes nothing
    const HRESULT result =
        ResourceSlot(device, kHw10ResourceUpdateSubresourceUP,
                     {RW(object), RW(subresource), RW(box), RW(data), RW(rowPitch), RW(depthPitch)});
    if (FAILED(result)) {
        ReportDeviceError(device, result);
        return;
    }
    // As after a copy, the companion must follow the new texels before the next map reads them.
    if (object->substituted)
        RefreshTex1DCompanion(device, object);
    if (FlushesSharedWrites(device, object))
        Flush(hDevice);
}

// Uses the same hardware slot as the general update, but only the index is checked: the box goes
// through as given, and neither companion refresh nor shared flush follows.
void APIENTRY DefaultConstantBufferUpdateSubresourceUP(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                                       UINT subresource, const D3D10_DDI_BOX *box,
                                                       const void *data, UINT rowPitch, UINT depthPitch)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *object = device ? AcceptResource(device, resource) : nullptr;
    if (!object)
        return;
    if (subresource >= ResourceRecord10(object)->subresourceCount) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    ReportFailure(
        device, ResourceSlot(device, kHw10ResourceUpdateSubresourceUP,
                             {RW(object), RW(subresource), RW(box), RW(data), RW(rowPitch), RW(depthPitch)}));
}

void APIENTRY SetResourceMinLOD(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, FLOAT minLod)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    Resource10 *object = device ? AcceptResource(device, resource) : nullptr;
    if (!object)
        return;
    uint32_t bits = 0;
    // Slot words are integers, so the float travels as its bit pattern: 1.5 becomes 0x3FC00000,
    // while converting the value would cut it to 1.
    std::memcpy(&bits, &minLod, sizeof bits);
    // The result is dropped, so the runtime isn't told of a failure.
    ResourceSlot(device, kHw10SetResourceMinLOD, {RW(object), RW(bits)});
}


