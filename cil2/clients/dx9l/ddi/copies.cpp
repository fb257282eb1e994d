// The blit, fill, clear and mip entries of the device function table: each
// checks that the handles it is given are the device's resources, then adds
// the front end's duties to the hardware device's method: sub-resource
// numbering of autogen cube maps and the flush of Blt, the CPU mirror and
// shadow and the system-memory staging buffer of BufBlt, the 1-bit-alpha
// scan after TexBlt, the level check of DepthFill, the time stamp, shared
// surface tables and dump record of Clear, and the face count of
// GenerateMipSubLevels.
#include <algorithm>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "options/reg_options.h"

namespace
{

constexpr uint32_t kBltPresent = 0x80, kBltFlushAfter = 0x400;
constexpr uint32_t kFourCcDxt1 = 0x31545844;
constexpr uint32_t kStagingLimit = 0x1000000, kStagingMinimum = 0x200000, kStagingStep = 0x1000;
constexpr uint32_t kStagingFromVertexBuffer = 0x100004, kStagingOther = 0x80004;

D3D9Device *CopyDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

HwWord CopyWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// An autogen cube map numbers its sub-resources by face; the driver by
// face x levels.
uint32_t CubeSubresource(const HwResource *r, uint32_t index)
{
    const uint32_t both = D3DDDIRF_CUBEMAP | kResourceAutogenMipmap;
    return (r->flags & both) == both ? index * std::max(r->record.mipCount, 1u) : index;
}

HRESULT LockBytes(D3D9Device *device, HwResource *r, uint32_t flags, uint8_t **out, uint32_t *pitch = nullptr)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = r;
    lock.Flags = flags;
    const HRESULT status = hwCall(device->hw, kHwLock, CopyWord(&lock));
    if (FAILED(status))
        return status;
    if (!lock.pSurfData) {
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        hwCall(device->hw, kHwUnlock, CopyWord(&unlock));
        return E_FAIL;
    }
    *out = static_cast<uint8_t *>(lock.pSurfData);
    if (pitch)
        *pitch = lock.Pitch;
    return S_OK;
}

void Unlock(D3D9Device *device, HwResource *r, uint32_t subresource = 0)
{
    const D3DDDIARG_UNLOCK unlock = {r, subresource, 0};
    hwCall(device->hw, kHwUnlock, CopyWord(&unlock));
}

uint32_t CopyByteSize(const HwResource *buffer)
{
    return buffer->record.width;
}

// Copies the source range into a CPU copy of the destination, cut to the
// copy's size.
void CopyToCpu(D3D9Device *device, HwResource *src, uint32_t srcOffset, uint8_t *copy, uint32_t copySize,
               uint32_t dstOffset, uint32_t size)
{
    if (dstOffset >= copySize || uint64_t(srcOffset) >= CopyByteSize(src))
        return;
    const uint32_t n = uint32_t(
        std::min({uint64_t(size), uint64_t(copySize - dstOffset), uint64_t(CopyByteSize(src)) - srcOffset}));
    uint8_t *bytes = nullptr;
    if (FAILED(LockBytes(device, src, D3DDDILF_READONLY, &bytes)))
        return;
    std::memcpy(copy + dstOffset, bytes + srcOffset, n);
    Unlock(device, src);
}

// Places the source range in the staging buffer; the blit then reads it
// there. The buffer grows to what the range needs (at least 2 MB, in 4 KB
// steps); a range that does not fit behind the last one starts over at 0
// with a discard.
HRESULT Stage(D3D9Device *device, HwResource *src, uint32_t srcOffset, uint32_t size, HwResource **from,
              uint32_t *fromOffset)
{
    D3D9BlitStaging &st = device->blitStaging;
    const uint64_t need = uint64_t(srcOffset) + size;
    if (need > CopyByteSize(src))
        return E_INVALIDARG;
    bool fresh = false;
    if (!st.buffer || st.size < need) {
        DestroyBlitStagingBuffer(device);
        const uint32_t bytes = uint32_t(
            std::max<uint64_t>(kStagingMinimum, (need + kStagingStep - 1) & ~uint64_t(kStagingStep - 1)));
        const uint32_t flags =
            (src->flags & D3DDDIRF_VERTEXBUFFER) ? kStagingFromVertexBuffer : kStagingOther;
        // In memory the processor writes and the GPU reads.
        const HRESULT made = d3d9CreateDriverResource(device, kFormatVertexData, flags, bytes, 1, &st.buffer,
                                                      D3DDDIPOOL_NONLOCALVIDMEM);
        if (FAILED(made)) {
            st.buffer = nullptr;
            return made;
        }
        st.size = bytes;
        st.next = 0;
        fresh = true;
    }
    uint32_t place = st.next;
    uint32_t lockFlags = D3DDDILF_WRITEONLY | D3DDDILF_NOOVERWRITE;
    // The whole copy must fit: place, the source offset and the size.
    if (uint64_t(place) + need > st.size) {
        place = 0;
        if (!fresh)
            lockFlags = D3DDDILF_WRITEONLY | D3DDDILF_DISCARD;
    }
    uint8_t *in = nullptr, *out = nullptr;
    HRESULT status = LockBytes(device, src, D3DDDILF_READONLY, &in);
    if (FAILED(status))
        return status;
    status = LockBytes(device, st.buffer, lockFlags, &out);
    if (FAILED(status)) {
        Unlock(device, src);
        return status;
    }
    std::memcpy(out + place + srcOffset, in + srcOffset, size);
    Unlock(device, st.buffer);
    Unlock(device, src);
    st.placed = place;
    st.next = uint32_t(place + need);
    *from = st.buffer;
    *fromOffset = place + srcOffset;
    return S_OK;
}

// The 1-bit-alpha scan of one resource's blocks.
uint32_t ScanBlocks(D3D9Device *device, HwResource *r)
{
    const CilResource &c = r->record;
    const uint32_t levels = std::max(c.mipCount, 1u);
    for (uint32_t sub = 0; sub < c.subresourceCount; sub++) {
        const uint32_t level = sub % levels;
        const uint32_t across = (c.width / 4) >> level, rows = (c.height / 4) >> level;
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.SubResourceIndex = sub;
        lock.Flags = D3DDDILF_READONLY;
        if (FAILED(hwCall(device->hw, kHwLock, CopyWord(&lock))) || !lock.pSurfData)
            return 1;
        const auto *bytes = static_cast<const uint8_t *>(lock.pSurfData);
        // Only what the lock gives: a row of blocks within its pitch.
        const uint32_t perRow = std::min(across, lock.Pitch / 8);
        bool threeColour = false;
        for (uint32_t y = 0; y < rows && !threeColour; y++)
            for (uint32_t x = 0; x < perRow && !threeColour; x++) {
                uint16_t colour[2];
                std::memcpy(colour, bytes + uint64_t(y) * lock.Pitch + x * 8, 4);
                threeColour = colour[1] >= colour[0];
            }
        Unlock(device, r, sub);
        if (threeColour)
            return 1;
    }
    return 0;
}

// Both sides of a copy, when they are the device's resources.
template <typename Arg> bool LiveSides(D3D9Device *device, const Arg *arg, HwResource **src, HwResource **dst)
{
    if (!arg)
        return false;
    *src = d3d9LiveResource(device, arg->hSrcResource);
    *dst = d3d9LiveResource(device, arg->hDstResource);
    return *src && *dst;
}

// The cube map whose mips were generated last, and its face.
struct MipFaces {
    const void *resource;
    uint32_t face;
};
MipFaces g_mipFaces;

} // namespace

void DestroyBlitStagingBuffer(D3D9Device *device)
{
    D3D9BlitStaging &st = device->blitStaging;
    if (st.buffer && device->hw)
        hwCall(device->hw, kHwDestroyResource, CopyWord(st.buffer));
    st = {};
}

uint32_t d3d9ScanOneBitAlpha(D3D9Device *device, HwResource *src, HwResource *dst,
                             const D3DDDIARG_TEXBLT *arg)
{
    if (!src || !dst || dst->format != kFourCcDxt1)
        return 0;
    const CilResource &s = src->record, &d = dst->record;
    const bool whole = arg->DstPoint.x == 0 && arg->DstPoint.y == 0 && arg->SrcRect.left == 0 &&
                       arg->SrcRect.top == 0 && uint32_t(arg->SrcRect.right) == d.width &&
                       uint32_t(arg->SrcRect.bottom) == d.height;
    const bool sameShape =
        src->format == kFourCcDxt1 && s.width == d.width && s.height == d.height && s.mipCount == d.mipCount;
    return ScanBlocks(device, whole && sameShape ? src : dst);
}

HRESULT APIENTRY d3d9Blt(HANDLE hDevice, const D3DDDIARG_BLT *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    if (!arg || !arg->hSrcResource || !arg->hDstResource)
        return E_OUTOFMEMORY;
    HwResource *src = d3d9LiveResource(device, arg->hSrcResource);
    HwResource *dst = d3d9LiveResource(device, arg->hDstResource);
    if (!src || !dst)
        return E_INVALIDARG;
    D3DDDIARG_BLT copy = *arg;
    copy.SrcSubResourceIndex = CubeSubresource(src, arg->SrcSubResourceIndex);
    copy.DstSubResourceIndex = CubeSubresource(dst, arg->DstSubResourceIndex);
    copy.Flags &= ~kBltPresent;
    const HRESULT result = hwCall(device->hw, kHwBlt, CopyWord(&copy));
    if (arg->Flags & kBltFlushAfter)
        cmFlushAll(&device->cm);
    return result;
}

HRESULT APIENTRY d3d9BufBlt(HANDLE hDevice, const D3DDDIARG_BUFFERBLT *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    HwResource *src, *dst;
    if (!LiveSides(device, arg, &src, &dst))
        return E_INVALIDARG;
    const uint32_t srcOffset = arg->SrcRange.Offset, size = arg->SrcRange.Size, dstOffset = arg->DstOffset;
    if (srcOffset > CopyByteSize(src) || dstOffset > CopyByteSize(dst))
        return E_INVALIDARG;
    // The destination's CPU mirror and CPU shadow follow the copy.
    if (dst->shadow) {
        CopyToCpu(device, src, srcOffset, dst->shadow, CopyByteSize(dst), dstOffset, size);
        if (dstOffset == 0 && size >= CopyByteSize(dst))
            dst->shadowState |= kHwShadowWritten;
    }
    if (dst->cpuShadowData)
        CopyToCpu(device, src, srcOffset, dst->cpuShadowData, CopyByteSize(dst), dstOffset, size);

    D3D9BufBltArgs blit = {dst, src, dstOffset, srcOffset, size};
    if (src->record.placement == kCilPlaceSystem && size < kStagingLimit) {
        // A range past the source is cut to it.
        const uint32_t staged = uint32_t(std::min<uint64_t>(size, uint64_t(CopyByteSize(src)) - srcOffset));
        HwResource *from = nullptr;
        uint32_t fromOffset = 0;
        const HRESULT status = Stage(device, src, srcOffset, staged, &from, &fromOffset);
        if (FAILED(status))
            return status;
        blit.source = from;
        blit.sourceOffset = fromOffset;
        blit.size = staged;
    }
    return hwCall(device->hw, kHwBufBlt, CopyWord(&blit));
}

HRESULT APIENTRY d3d9TexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    HwResource *src, *dst;
    if (!LiveSides(device, arg, &src, &dst))
        return E_INVALIDARG;
    const HRESULT result = hwCall(device->hw, kHwTexBlt, CopyWord(arg));
    if (device->options && device->options->QxGDW_D3D_FastAlphaTest)
        dst->oneBitAlpha = d3d9ScanOneBitAlpha(device, src, dst, arg);
    return result;
}

HRESULT APIENTRY d3d9VolBlt(HANDLE hDevice, const D3DDDIARG_VOLUMEBLT *arg)
{
    HwResource *src, *dst;
    if (!LiveSides(CopyDevice(hDevice), arg, &src, &dst))
        return E_INVALIDARG;
    return hwCall(CopyDevice(hDevice)->hw, kHwVolBlt, CopyWord(arg));
}

HRESULT APIENTRY d3d9ColorFill(HANDLE hDevice, const D3DDDIARG_COLORFILL *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    if (!arg || !d3d9LiveResource(device, arg->hResource))
        return E_INVALIDARG;
    return hwCall(device->hw, kHwColorFill, CopyWord(arg));
}

HRESULT APIENTRY d3d9DepthFill(HANDLE hDevice, const D3DDDIARG_DEPTHFILL *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    HwResource *r = arg ? d3d9LiveResource(device, arg->hResource) : nullptr;
    if (!r)
        return E_INVALIDARG;
    if (r->record.mipCount > 1 || (arg->SubResourceIndex && !(r->flags & D3DDDIRF_CUBEMAP)))
        return E_INVALIDARG;
    return hwCall(device->hw, kHwDepthFill, CopyWord(arg));
}

HRESULT APIENTRY d3d9Clear(HANDLE hDevice, const D3DDDIARG_CLEAR *arg, UINT count, const RECT *rects)
{
    D3D9Device *device = CopyDevice(hDevice);
    if (!arg || (count && !rects))
        return E_INVALIDARG;
    const CilRegOptions *o = device->options;
    if (o && o->QxGDW_DumpTimeStampForPresentClear)
        BeginTimeStamp(device);
    HRESULT result = hwCall(device->hw, kHwClear, CopyWord(arg), count, CopyWord(rects));
    if (device->hw->gpuCount > 1 && (arg->Flags & D3DCLEAR_TARGET) && o &&
        !o->QxGDW_MULTIG_EnableHwEventSync) {
        for (uint32_t t = 0; t < kRenderTargets; t++) {
            HwResource *target = device->state.renderTargets[t];
            if (!target || !(target->flags & D3DDDIRF_SHAREDRESOURCE) || target->syncTable)
                continue;
            result = CreateSyncTable(device, target);
            if (FAILED(result))
                return result;
            if (auto *sync = static_cast<uint32_t *>(target->syncTable))
                sync[device->state.renderTargetSubresources[t] * kSyncEntryWords] |= 0x4;
        }
    }
    WriteTimeStampRecord((arg->Flags & 7) + 28, device);
    return result;
}

HRESULT APIENTRY d3d9GenerateMipSubLevels(HANDLE hDevice, const D3DDDIARG_GENERATEMIPSUBLEVELS *arg)
{
    D3D9Device *device = CopyDevice(hDevice);
    HwResource *r = arg ? d3d9LiveResource(device, arg->hResource) : nullptr;
    if (!r)
        return E_INVALIDARG;
    uint32_t face = 0;
    if (r->flags & D3DDDIRF_CUBEMAP) {
        face = g_mipFaces.resource == r ? (g_mipFaces.face + 1) % 6 : 0;
        g_mipFaces = {r, face};
    } else {
        g_mipFaces = {};
    }
    return hwCall(device->hw, kHwGenerateMipSubLevels, CopyWord(arg), face);
}
