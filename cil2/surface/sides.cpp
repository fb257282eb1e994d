// The side allocations of a resource: fast-clear tags, compression data and
// the fixed auxiliary allocation.
#include "mm/mm.h"
#include "surface/surface_private.h"

namespace
{

// A mask: a chip counts as one of these when its revisionBit shares at least one bit with it.
constexpr uint32_t kTagDoublingChips = 0x3030300;
constexpr uint32_t kAuxBytes = 8128;
constexpr uint64_t kCompressionLimit = 0x1FFFF8;

// A mipCount of 0 counts as one level, which keeps the divisions and remainders by this value
// defined.
uint32_t Levels(const CilResource &r)
{
    return r.mipCount ? r.mipCount : 1;
}

// Array slices a level has: one sub-resource each, or every sub-resource
// for independent surfaces.
uint32_t Slices(const CilResource &r)
{
    if (r.usage & kResUsageSeparateSurfaces)
        return r.subresourceCount;
    return r.subresourceCount / Levels(r);
}

// Sub-resources run level by level inside each slice: with 3 levels, level 1 of slice 2 is 2 * 3 +
// 1 = 7. Separate surfaces have no levels here, so the slice is the index.
uint32_t Index(const CilResource &r, uint32_t level, uint32_t slice)
{
    return (r.usage & kResUsageSeparateSurfaces) ? slice : slice * Levels(r) + level;
}

// Gives each sub-resource of the covered levels (up to the first that
// shares the tail tile) a range of 'bytes(sub)' per slice of its depth,
// running on from 0; answers the levels covered, or ~0u when the total
// passes 4 GB.
template <typename Bytes> uint32_t LayRanges(CilResource &r, CilRange *ranges, uint64_t *total, Bytes bytes)
{
    const uint32_t levels = (r.usage & kResUsageSeparateSurfaces) ? 1 : Levels(r);
    *total = 0;
    uint32_t k = 0;
    for (; k < levels && k < r.subresourceCount; k++) {
        // Index k is level k of slice 0, which decides for the whole level. Ranges from this level
        // on are left as they were.
        if (r.subresources[k].stateWord & kSubStateSmall)
            break;
        for (uint32_t j = 0; j < Slices(r); j++) {
            const uint32_t i = Index(r, k, j);
            if (i >= r.subresourceCount)
                break;
            CilSubresource &sub = r.subresources[i];
            const uint64_t size = bytes(sub);
            // The entry holds the size of one depth slice, while the total moves on by all of
            // them: 64 bytes at depth 4 put the next range 256 further.
            ranges[i] = {uint32_t(*total), uint32_t(size)};
            *total += size * (sub.depth ? sub.depth : 1);
            if (*total > 0xFFFFFFFF)
                return ~0u;
        }
    }
    return k;
}

// Describes the allocation and names it in its record.
void Describe(CilResource *r, CilAllocRecord *record, __CilDevice *device, __CilAllocPrivateData *data,
              uint32_t size, uint32_t kind)
{
    __CilAllocRequest request = {};
    request.size = size;
    request.placement = r->placement;
    request.allocKind = kind;
    request.resource = r;
    request.target = reinterpret_cast<CilAllocRecord *>(data);
    cilFillAllocationInfo(device, &request);
    // Runs after the fill because it copies data->size into width and pitch, and nothing here sets
    // that size earlier.
    resDescribeAsBuffer(data);
    record->allocKind = kind;
    record->size = size;
    record->owner = r;
}

} // namespace

// Replaces the requested size that Describe stored with the one in the private data.
void resTakePlacement(CilAllocRecord *record, uint32_t handle, const __CilAllocPrivateData &d)
{
    record->handle = handle;
    record->gpuAddress = d.gpuAddress;
    record->size = d.size;
    record->alignment = d.alignment;
    record->segmentsRead = d.readSegmentSet;
    record->segmentsWrite = d.writeSegmentSet;
    record->allocFlags = d.allocationFlags;
}

void resNarrowToPreferredSegment(__CilAllocPrivateData *d)
{
    const uint32_t segment = d->preferredSegment & CIL_PREFERRED_SEGMENT_MASK;
    d->allocationFlags |= CIL_ALLOC_FLAG_KEEP_VISIBLE;
    // Segment numbers start at 1, so segment 3 becomes bit 2 (value 4); 0 gives empty sets.
    d->readSegmentSet = d->writeSegmentSet = segment ? 1u << (segment - 1) : 0;
    // The second choice is overwritten with the first, so both name the same segment; the other
    // bits stay.
    d->preferredSegment = (d->preferredSegment & ~(0x1Fu << CIL_PREFERRED_SECOND_SEGMENT_SHIFT)) |
                          segment << CIL_PREFERRED_SECOND_SEGMENT_SHIFT;
}

void resDescribeAsBuffer(__CilAllocPrivateData *d)
{
    d->bitsPerElement = 0;
    d->width = d->pitch = d->size;
    d->height = 1;
    d->allocationFlags &= ~CIL_ALLOC_FLAG_SWIZZLED;
}

bool resPoolClass(uint32_t c)
{
    // 0 and 23 are refused, the latter falling between the range and 24.
    return (c >= 1 && c <= 22) || c == 24 || c == 35 || c == 37;
}

HRESULT resSetupTagAllocation(CilResource *resource, CilSideAllocRecord *side, __CilDevice *device,
                              __CilAllocPrivateData *data)
{
    if (!resource || !side || !side->ranges || !device || !data)
        return E_INVALIDARG;
    CilResource &r = *resource;
    // One tag byte stands for 256 bytes of slice pitch with a depth side, otherwise for 512. A
    // pitch of 100,000 without one gives 195, rounded up to 224 to keep ranges in 32-byte groups.
    const uint32_t shift = r.depthSide ? 8 : 9;
    uint64_t total = 0;
    if (LayRanges(r, side->ranges, &total,
                  [&](const CilSubresource &sub) { return ((sub.slicePitch >> shift) + 31) & ~31u; }) == ~0u)
        return E_FAIL;
    const bool multisampled =
        r.sampleCount > 1 || (r.layout & (kResLayoutMultisample | kResLayoutMsaaCompanion));
    // Only the total doubles; the ranges laid out above keep their offsets and sizes.
    if (device->chip && (device->chip->revisionBit & kTagDoublingChips) && r.colorSide && !multisampled) {
        total *= 2;
        r.colorSide->tagDoubled = 1;
    }
    // Checked again because doubling can pass the limit LayRanges enforced: 0x80000000 would
    // become 0 in the 32-bit cast below.
    if (total > 0xFFFFFFFF)
        return E_FAIL;
    Describe(&r, &side->record, device, data, uint32_t(total), kResAllocTags);
    return S_OK;
}

HRESULT resSetupCompressionAllocation(CilResource *resource, CilSideAllocRecord *side, __CilDevice *device,
                                      __CilAllocPrivateData *data)
{
    if (!resource || !side || !side->ranges || !device || !data)
        return E_INVALIDARG;
    CilResource &r = *resource;
    const uint32_t bpe = r.bitsPerElement;
    if (bpe < 9 || !r.subresourceCount || (r.subresources[0].stateWord & kSubStateSmall))
        return E_FAIL;
    const uint64_t samples = r.sampleCount ? r.sampleCount : 1;
    auto bytesPerSlice = [&](const CilSubresource &sub, uint64_t *bytes) {
        // The product is formed in 64 bits before the shift. A 1,048,576-byte slice with one
        // sample takes 2,048 bytes here; at 32 bits per element it holds 262,144 elements and also
        // takes 2,048.
        if (bpe == 16)
            *bytes = samples * sub.slicePitch >> 9;
        else if (bpe == 32 || bpe == 64 || bpe == 128)
            *bytes = samples * (uint64_t(sub.slicePitch) * 8 / bpe) >> 7;
        else
            return false;
        return true;
    };
    uint64_t first = 0;
    if (!bytesPerSlice(r.subresources[0], &first))
        return E_FAIL;
    // The product is rounded down to a multiple of 8 before the comparison, and a result equal to
    // the limit passes. This comes before LayRanges, so a refusal here leaves the state words
    // unmarked.
    if ((first * (r.arraySize ? r.arraySize : 1) & ~7ull) > kCompressionLimit)
        return E_FAIL;

    uint64_t total = 0;
    const uint32_t covered = LayRanges(r, side->ranges, &total, [&](CilSubresource &sub) {
        uint64_t bytes = 0;
        // The result can be ignored: it depends only on bpe, which the call for the first
        // sub-resource already accepted.
        bytesPerSlice(sub, &bytes);
        sub.stateWord |= kSubStateCompressible;
        return bytes;
    });
    if (covered == ~0u)
        return E_FAIL;
    // The remainder is the level: with 3 levels and 2 covered, sub-resources 2, 5, 8 and so on are
    // marked.
    for (uint32_t i = 0; i < r.subresourceCount; i++)
        if (i % Levels(r) >= covered || ((r.usage & kResUsageSeparateSurfaces) && i > 0))
            r.subresources[i].stateWord |= kSubStateNotCompressible;
    // With a total of 0 nothing is described and the record stays untouched, yet the answer is
    // still S_OK.
    if (total)
        Describe(&r, &side->record, device, data, uint32_t(total), kResAllocCompression);
    return S_OK;
}

HRESULT resSetupSmallAuxAllocation(CilResource *resource, CilAllocRecord *record, __CilDevice *device,
                                   __CilAllocPrivateData *data)
{
    if (!resource || !record || !device || !data)
        return E_INVALIDARG;
    Describe(resource, record, device, data, kAuxBytes, kResAllocAux);
    return S_OK;
}
