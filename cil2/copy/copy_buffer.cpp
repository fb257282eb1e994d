// Copies between buffers: the GPU memory copy in the pieces it can take,
// the upload ring in front of a system-memory source, and the CPU copy
// where the GPU cannot or should not. Also the copies from one GPU's copy
// of an allocation to another's: a whole sub-resource (present copies) and
// the ranges of a side allocation (peer copies).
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

// Chips that lose the first bytes of a long inline upload are sent them
// again: the GPU memory copy's head-repeat word.
constexpr uint32_t kHeadRepeatChips = 0x30300;
constexpr uint32_t kHeadRepeatBytes = 32;

uint32_t HeadRepeat(const __CilDevice *device)
{
    return device->chip && (device->chip->revisionBit & kHeadRepeatChips) ? kHeadRepeatBytes : 0;
}

// The GPU-pair word of a copy from one GPU's copy of an allocation to
// another's: the source GPU in bits 1-4, bit 0 when they differ.
uint32_t GpuPair(uint32_t sourceGpu, uint32_t targetGpu)
{
    return ((sourceGpu & 0xF) << 1) | (sourceGpu != targetGpu ? 1u : 0u);
}

// The command manager sends to the target GPU only while one lives.
class TargetGpu
{
  public:
    TargetGpu(__CilDevice *device, uint32_t gpu) : cm_(device->cm), mask_(cm_ ? cm_->targetMask : 0)
    {
        if (cm_)
            cm_->targetMask = 1u << (gpu & 0xF);
    }
    ~TargetGpu()
    {
        if (cm_)
            cm_->targetMask = mask_;
    }
    TargetGpu(const TargetGpu &) = delete;
    TargetGpu &operator=(const TargetGpu &) = delete;

  private:
    __CmDevice *cm_;
    uint32_t mask_;
};

// One copy of a range of an allocation from the source GPU's copy to the
// target GPU's; the result is not the caller's concern.
void PeerCopy(__CilDevice *device, uint32_t sourceGpu, uint32_t targetGpu, CilAllocRecord *from, uint32_t fromOffset,
              CilAllocRecord *to, uint32_t toOffset, uint32_t length)
{
    const TargetGpu target(device, targetGpu);
    CilUploadRequest r = {};
    r.destination = to;
    r.destinationOffset = toOffset;
    r.flags = kKindDma | kCilUploadSync;
    r.source = from;
    r.sourceOffset = fromOffset;
    r.engineSelect = GpuPair(sourceGpu, targetGpu);
    r.size = length;
    r.headRepeat = HeadRepeat(device);
    cilUploadInline(device, nullptr, &r);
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
    base.headRepeat = HeadRepeat(device);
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

HRESULT resPresentCopy(__CilDevice *device, const CilPresentCopyArgs *args)
{
    if (!device || !args || !args->srcResource || !args->dstResource || !args->srcResource->subresources ||
        args->srcSubresource >= args->srcResource->subresourceCount ||
        args->dstSubresource >= args->dstResource->subresourceCount)
        return E_INVALIDARG;
    CilResource &src = *args->srcResource, &dst = *args->dstResource;
    CilAllocRecord *from = args->srcRecord, *to = args->dstRecord;
    if (!(args->control & kResPresentRecordsGiven)) {
        const bool one = src.allocRecordCount < 2;
        from = !src.allocRecords ? nullptr : one ? &src.allocRecords[0] : resSubresourceRecord(src, args->srcSubresource);
        to = !dst.allocRecords ? nullptr : one ? &dst.allocRecords[0] : resSubresourceRecord(dst, args->dstSubresource);
    }
    if (!from || !to)
        return E_INVALIDARG;
    const CilSubresource &ss = src.subresources[args->srcSubresource];
    const uint32_t targetGpu = args->control & 0xF, sourceGpu = (args->control >> 4) & 0xF;
    const uint32_t offset = ss.slices ? ss.slices[0].offset : 0;
    const uint64_t extent = uint64_t(ss.slicePitch) * (ss.depth ? ss.depth : 1);
    // The range lies in both allocations, and the GPUs are the device's.
    const uint32_t gpus = device->gpuCount ? device->gpuCount : 1;
    if (offset + extent > from->size || offset + extent > to->size || targetGpu >= gpus || sourceGpu >= gpus)
        return E_INVALIDARG;
    const uint32_t length = uint32_t(extent);
    if (ss.stateWord & kSubStateSmall) {
        // A level sharing its tile with others goes by the 3D blit, whose
        // boxes keep the neighbours out.
        const TargetGpu target(device, targetGpu);
        CilBltArgs blt = {};
        blt.srcResource = &src, blt.dstResource = &dst;
        blt.srcSubresource = args->srcSubresource, blt.dstSubresource = args->dstSubresource;
        const int32_t box[6] = {0, 0, int32_t(ss.width), int32_t(ss.height), 0, int32_t(ss.depth ? ss.depth : 1)};
        std::memcpy(blt.srcBox, box, sizeof box);
        std::memcpy(blt.dstBox, box, sizeof box);
        blt.flags = GpuPair(sourceGpu, targetGpu) << kBltGpuPairShift;
        cilBlt(device, &blt);
        return S_OK;
    }
    PeerCopy(device, sourceGpu, targetGpu, from, offset, to, offset, length);
    return S_OK;
}

HRESULT resPeerCopyRows(uint32_t sourceGpu, __CilDevice *device, CilSideAllocRecord *side, uint32_t index,
                        uint32_t count, uint32_t targetGpu)
{
    if (!device || !side || !side->ranges)
        return E_INVALIDARG;
    const CilRange &range = side->ranges[index];
    PeerCopy(device, sourceGpu, targetGpu, &side->record, range.offset, &side->record, range.offset,
             uint32_t(uint64_t(count) * range.size));
    return S_OK;
}

HRESULT resPeerCopyRange(uint32_t sourceGpu, __CilDevice *device, CilSideAllocRecord *side, uint32_t index,
                         uint32_t targetGpu)
{
    return resPeerCopyRows(sourceGpu, device, side, index, 1, targetGpu);
}
