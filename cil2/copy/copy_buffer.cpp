// Copies between buffers: the GPU memory copy in the pieces it can take,
// the upload ring in front of a system-memory source, and the CPU copy
// where the GPU cannot or should not.
//
// Input policy: a range is checked against both buffers (64-bit) before
// anything is written; every ring range taken is closed with a fence on
// every path.
#include <cstring>

#include "copy/copy_private.h"
#include "mm/mm.h"

#include "pass/pass.h"
#include "upload/upload.h"

namespace
{

constexpr uint64_t kCpuLengthFloor = 0x7000000;
constexpr uint32_t kInlinePiece = 0x4000;
constexpr uint64_t kSplitAbove = 7330551;
constexpr uint32_t kPieceOddWords = 0x6F0000;
constexpr uint32_t kPieceEvenWords = 0xE00000;
constexpr uint32_t kKindBufferUsage = 0x8F;
constexpr uint32_t kKind2D = 0x16;
constexpr uint32_t kKindDma = 0x0A;

uint32_t ElementBytes(const CilResource &r)
{
    return r.bitsPerElement / 8;
}

uint64_t Extent(const CilResource &r, uint32_t index)
{
    const CilSubresource &s = r.subresources[index];
    return uint64_t(s.slicePitch) * (s.depth ? s.depth : 1);
}

bool ArgsValid(const __CilDevice *device, const CilBufBltArgs *a)
{
    return device && a && a->srcResource && a->dstResource && a->srcResource->subresources &&
           a->dstResource->subresources && a->srcResource->allocRecords && a->dstResource->allocRecords &&
           a->srcSubresource < a->srcResource->subresourceCount && a->dstSubresource < a->dstResource->subresourceCount;
}

// The byte range of each side, inside its buffer.
bool Ranges(const CilBufBltArgs &a, uint64_t *source, uint64_t *destination, uint64_t *length)
{
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    *length = uint64_t(a.count) * ElementBytes(dst);
    *source = uint64_t(a.srcOffset) * ElementBytes(src);
    *destination = uint64_t(a.dstOffset) * ElementBytes(dst);
    return *source + *length <= Extent(src, a.srcSubresource) &&
           *destination + *length <= Extent(dst, a.dstSubresource);
}

bool Closed(const CilResource &r)
{
    return r.state & (kResStateNotLockable | kResStateShared);
}

} // namespace

HRESULT resBufBltCpu(const CilBufBltArgs *args, __CilDevice *device)
{
    if (!ArgsValid(device, args))
        return E_INVALIDARG;
    uint64_t s = 0, d = 0, length = 0;
    if (!Ranges(*args, &s, &d, &length))
        return E_INVALIDARG;
    void *from = nullptr, *to = nullptr;
    CilLockRequest read = {args->srcResource, args->srcSubresource, kResLockReadOnly, nullptr, &from, nullptr, nullptr};
    HRESULT status = resLockSubresource(device, &read);
    if (FAILED(status))
        return status;
    CilLockRequest write = {args->dstResource, args->dstSubresource, 0, nullptr, &to, nullptr, nullptr};
    status = resLockSubresource(device, &write);
    if (SUCCEEDED(status)) {
        std::memmove(static_cast<uint8_t *>(to) + d, static_cast<const uint8_t *>(from) + s, size_t(length));
        const CilUnlockRequest unlock = {args->dstResource, args->dstSubresource, 0};
        resUnlockSubresource(device, &unlock);
    }
    const CilUnlockRequest unlock = {args->srcResource, args->srcSubresource, 0};
    resUnlockSubresource(device, &unlock);
    return status;
}

HRESULT resBufBlt(__CilDevice *device, const CilBufBltArgs *args)
{
    if (!ArgsValid(device, args))
        return E_INVALIDARG;
    uint64_t s64 = 0, d64 = 0, length = 0;
    if (!Ranges(*args, &s64, &d64, &length))
        return E_INVALIDARG;
    if (!length)
        return S_OK;
    CilResource &src = *args->srcResource, &dst = *args->dstResource;
    const uint32_t S = uint32_t(s64), D = uint32_t(d64), L = uint32_t(length);
    const bool cpu = (!device->options.QxGDW_AvoidMemoryOverlap && cilSimulatorMode) || src.format != dst.format ||
                     ((S ^ D) & 1) || (length >= kCpuLengthFloor && !Closed(src) && !Closed(dst));
    if (cpu)
        return resBufBltCpu(args, device);

    CilAllocRecord &from = src.allocRecords[0];
    const CilSubresource &ss = src.subresources[args->srcSubresource];
    const uint8_t *cpuSource = ss.slices ? ss.slices[0].cpuAddress : nullptr;
    const uint32_t kind = ((dst.usage & kKindBufferUsage) ? kKind2D : kKindDma) | kCilUploadSync;
    CilUploadRequest base = {};
    base.destination = &dst.allocRecords[0];
    base.flags = kind;
    HRESULT result = S_OK;
    bool ring = false;

    if (!from.handle || (src.placement == kCilPlaceSystem && from.lockDepth)) {
        // The source bytes go into the command stream.
        if (!cpuSource)
            return resBufBltCpu(args, device);
        for (uint32_t done = 0; done < L && SUCCEEDED(result);) {
            const uint32_t piece = L - done < kInlinePiece ? L - done : kInlinePiece;
            CilUploadRequest r = base;
            r.destinationOffset = D + done;
            r.cpuSource = cpuSource + S + done;
            r.size = piece;
            result = cilUploadInline(device, nullptr, &r);
            done += piece;
        }
    } else {
        CilUploadRequest r = base;
        r.source = &from;
        r.sourceOffset = S;
        if (src.placement == kCilPlaceSystem && cpuSource) {
            CilUploadRingRequest take = {L, 0, 0};
            CilAllocRecord *ringRecord = nullptr;
            uint8_t *ringCpu = nullptr;
            uint32_t ringSize = 0;
            if (device->options.QxGDW_D3D_EnableTMPBuffer && SUCCEEDED(cilUploadRingAlloc(device, &take))) {
                ring = true;
                if (SUCCEEDED(cilUploadRingInfo(device, &ringRecord, &ringCpu, &ringSize)) &&
                    uint64_t(take.offset) + L <= ringSize) {
                    std::memcpy(ringCpu + take.offset, cpuSource + S, L);
                    r.source = ringRecord;
                    r.sourceOffset = take.offset;
                    r.flags &= ~kCilUploadSync;
                } else {
                    r.sourceOffset = S + ss.slices[0].offset;
                }
            } else {
                r.sourceOffset = S + ss.slices[0].offset;
            }
        }
        // Misaligned long copies go in pieces the GPU memory copy takes.
        uint32_t piece = L;
        if (((S ^ D) & 0x1F) && length > kSplitAbove)
            piece = ((S ^ D) & 2) ? kPieceOddWords : kPieceEvenWords;
        for (uint32_t done = 0; done < L && SUCCEEDED(result);) {
            const uint32_t size = L - done < piece ? L - done : piece;
            CilUploadRequest p = r;
            p.destinationOffset = D + done;
            p.sourceOffset = r.sourceOffset + done;
            p.size = size;
            result = cilUploadInline(device, nullptr, &p);
            done += size;
        }
    }
    if (ring)
        cilUploadRingFence(device, L);
    if (FAILED(result)) {
        result = resBufBltCpu(args, device);
        if (SUCCEEDED(result))
            resRefreshBindings(device, &dst, nullptr, 1);
        return result;
    }
    resRefreshBindings(device, &dst, nullptr, 1);
    return S_OK;
}
