// Classification of an allocation request: usage class, alignment,
// priority and segment choice, and the private data that travels with the
// allocation to the kernel-mode driver.
#include <cstring>

#include "device/device.h"
#include "mm/mm.h"
#include "profile/profile_db.h"
#include "resource/record.h"

namespace
{

// Sorts a request into a small class number and derives everything else from it.
// cilFillAllocationInfo drives the work: it takes the class first, then the segment choice, then
// alignment, priority, renaming length and flags, and writes them to the record at
// request->target. The link and surround step comes last because it rewrites segment fields set
// before it. Application profile ids, device options and the GPU count override the class defaults
// at several points. Besides the record, only the resource's hints and placement are changed, and
// only in that last step.
constexpr uint32_t kProfileFlagWord = 1;
constexpr uint32_t kProfileKeepsPriority = 0x800;
constexpr uint32_t kOpenGlPriority = 2;

// The bool parameter turns any non-zero masked value into true, so a test such as layout & 0x8
// yields the whole flag and not the tested bit.
uint32_t Bit(bool on, uint32_t bit)
{
    return on ? bit : 0;
}

// Without a profile the id is 0, which matches none of the ids compared in this file, so the
// defaults apply.
uint32_t ProfileId(const __CilDevice *device)
{
    return device->profile ? device->profile->appId : 0;
}

bool MultiGpu(const __CilDevice *device)
{
    return device->gpuCount > 1;
}

// Usage class of a resource's own allocation (kind 0).
uint32_t ResourceClass(const CilResource *r)
{
    // The order of the tests is the rule: the first matching bit decides. Usage 0x101 gives 30
    // although 0x1 is set, and usage 0x9 gives 5, while 0x8 alone falls through to 4.
    const uint32_t u = r->usage, l = r->layout;
    if (u & 0x100)
        return 30;
    if (u & 0x1000)
        return 31;
    if (u & 0x1)
        return (u & 0x8) ? 5 : (l & 0x1000) ? 8 : 7;
    // Bit 0x2 wins over 0x4 when both are set: usage 0x6 with layout 0x1000 gives 10, not 12.
    if (u & (0x2 | 0x4)) {
        if (u & 0x8)
            return 6;
        if (u & 0x2)
            return (l & 0x1000) ? 10 : 9;
        return (l & 0x1000) ? 12 : 11;
    }
    if (u & 0x8)
        return 4;
    if (l & 0x800)
        return 15;
    if (u & 0x200)
        return 27;
    if (u & 0x400)
        return 28;
    if (u & 0x40)
        return 2;
    if (u & 0x80)
        return 3;
    if (u & 0x20)
        return 1;
    if (u & 0x10)
        return 13;
    return 0;
}

uint32_t KindClass(uint32_t kind, uint32_t placement)
{
    switch (kind) {
    case 1:
    case 2:
    case 3:
        return 34;
    case 6:
    case 7:
        return 31;
    case 14:
        return 1;
    case 16:
        return 2;
    case 18:
    case 24:
        return 17;
    case 19:
    case 25:
    case 34:
        return 20;
    case 20:
    case 26:
    case 35:
        return 4;
    case 21:
    case 27:
    case 36:
        return 19;
    case 22:
    case 28:
    case 37:
        return 3;
    case 23:
    case 29:
    case 38:
        return 22;
    case 30:
        return 13;
    case 32:
        return 14;
    case 33:
        return 18;
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
        // Kinds 39 to 44 become classes 7 to 12, the same numbers ResourceClass gives by usage and
        // layout. The next two groups work alike: 45 and 46 become 15 and 16, 47 and 48 become 23
        // and 24.
        return kind - 32;
    case 45:
    case 46:
        return kind - 30;
    case 47:
    case 48:
        return kind - 24;
    case 72:
        return 37;
    case 73:
    case 74:
        return 36;
    case 89:
    case 144:
        return 32;
    case 90:
        return 33;
    case 91:
        return 35;
    default:
        // Both classes align to 4096, but 26 gets a lower priority than 25, and only 25 has its
        // placement pinned in cilSegmentChoice.
        if (kind >= 75 && kind <= 82)
            return placement == kCilPlaceAny ? 26 : 25;
        // Unlisted kinds, and kind 0 without a resource, share class 0.
        return 0;
    }
}

bool HdTextureUpload(const __CilDevice *device)
{
    return ProfileId(device) == 330 && device->options.QxGDW_VIDEO_HDTexUploadWithCPU;
}

uint32_t RenamingLength(const __CilDevice *device, const __CilAllocRequest *request, uint32_t usageClass)
{
    const uint32_t profile = ProfileId(device);
    // This length is the profile's or the GPU count's answer; classes 25 and 26 replace it below,
    // even where a profile asked for 0.
    uint32_t length = MultiGpu(device) ? 32 : 16;
    if (profile == 67 || profile == 68 || profile == 69)
        length = 32;
    else if (profile == 186 || profile == 285)
        length = 0;
    else if (profile == 333 && device->clientCode == kCilClientD3D10)
        length = 1;
    else if (profile == 93 && MultiGpu(device))
        length = 0;
    if (usageClass == 25 || usageClass == 26) {
        switch (request->allocKind) {
        case 76:
        case 78:
            return 4;
        case 79:
            return 3;
        case 80:
            return 10;
        case 77:
        case 81:
        case 82:
            return 6;
        // Classes 25 and 26 come only from kinds 75 to 82, so this case serves kind 75.
        default:
            return 3;
        }
    }
    return length;
}

// Both segment sets and the second preference follow the first preferred
// segment.
void Instance(__CilAllocPrivateData *d)
{
    // Segment numbers start at 1 and 0 means none, while the sets hold one bit per segment:
    // segment 2 becomes 1 << 1 = 2. The test for 0 also avoids a shift by a wrapped-around count.
    const uint32_t first = d->preferredSegment & CIL_PREFERRED_SEGMENT_MASK;
    d->readSegmentSet = d->writeSegmentSet = first ? 1u << (first - 1) : 0;
    d->preferredSegment = (d->preferredSegment & ~(0x1Fu << CIL_PREFERRED_SECOND_SEGMENT_SHIFT)) |
                          first << CIL_PREFERRED_SECOND_SEGMENT_SHIFT;
}

// One GPU driving a surround chain of more than two views: its primaries
// are instanced as on a link.
bool SurroundPrimary(const __CilDevice *device, const CilResource *r)
{
    // A true answer guarantees a non-null resource; the caller writes r->hints on the strength of
    // it.
    return !MultiGpu(device) && r && (r->usage & 0x100) && device->chainInfo > 1 &&
           device->options.QxGDW_SurroundingModes && device->options.QxGDW_NumberOfSurroundingView > 2;
}

bool InstancedKind(uint32_t kind)
{
    switch (kind) {
    case 19:
    case 21:
    case 22:
    case 25:
    case 27:
    case 28:
    case 30:
    case 32:
    case 34:
    case 36:
    case 37:
    case 46:
    case 47:
    case 48:
    case 72:
    case 89:
        return true;
    default:
        return false;
    }
}

// Link flags of an allocation on more than one GPU.
void LinkFlags(__CilDevice *device, const __CilAllocRequest *request, __CilAllocPrivateData *d,
               uint32_t choice)
{
    CilResource *r = request->resource;
    bool instanced = false;
    // Only an allocation that prefers segment 1 can be instanced; all others are mirrored on the
    // link.
    if ((d->preferredSegment & CIL_PREFERRED_SEGMENT_MASK) != 1) {
        instanced = false;
    } else if (r) {
        // The mask 0x17 covers usage bits 0x1, 0x2, 0x4 and 0x10. Direct3D 10 clients get further
        // cases: usage 0x80, a single-subresource kind 1 with usage 0x8 whose first record is at
        // most 1 MB, or usage 0x8 with format 41.
        const uint32_t u = r->usage, l = r->layout;
        if ((u & 0x100) || (u & 0x17) || (l & (0x1000 | 0x800)))
            instanced = true;
        else if (device->clientCode == kCilClientD3D10)
            instanced = (u & 0x80) ||
                        (r->kind == 1 && r->subresourceCount == 1 && (u & 0x8) && r->allocRecords &&
                         r->allocRecords[0].size <= (1u << 20)) ||
                        ((u & 0x8) && r->format == 41);
    } else {
        instanced = InstancedKind(request->allocKind);
    }
    if (instanced) {
        d->allocationFlags |= CIL_ALLOC_FLAG_LINK_INSTANCED;
        if (r)
            r->hints |= 0x800;
        // Direct3D 9 clients keep the sets already filled in. For the others an allocation allowed
        // in both segments (set 3, first preference 1) is narrowed to set 1 with segment 1 as both
        // preferences.
        if (device->clientCode != kCilClientD3D9)
            Instance(d);
    } else {
        d->allocationFlags |= CIL_ALLOC_FLAG_LINK_MIRRORED;
        if (r)
            r->hints = (r->hints | 0x400) & ~0x800u;
    }
    // Follows the choice and not the preferred segment; a choice of both segments counts as local.
    if (r)
        r->placement = choice == kCilSegment2 ? kCilPlaceNonLocal : kCilPlaceLocal;
}

} // namespace

uint32_t cilUsageClass(const __CilAllocRequest *request)
{
    // A resource with a non-zero kind is still classed by its kind; its usage bits count only for
    // kind 0.
    if (request->resource && request->allocKind == 0)
        return ResourceClass(request->resource);
    return KindClass(request->allocKind, request->placement);
}

uint32_t cilClassAlignment(uint32_t c)
{
    switch (c) {
    case 1:
    case 14:
    case 16:
    case 32:
        return 64;
    case 2:
    case 3:
    case 17:
    case 18:
    case 19:
        return 256;
    case 13:
    case 33:
        return 4;
    case 20:
        return 2048;
    case 24:
        return 32;
    case 25:
    case 26:
    case 37:
        return 4096;
    default:
        // Classes not listed, such as the render classes 5 to 12, align to 16 KB.
        return 0x4000;
    }
}

uint32_t cilClassPriority(uint32_t c)
{
    switch (c) {
    case 0:
    case 1:
    case 2:
    case 13:
    case 21:
    case 22:
    case 29:
    case 33:
    case 34:
    case 36:
        return 0x28000000;
    case 3:
    case 5:
    case 7:
    case 8:
    case 17:
    case 18:
    case 19:
    case 26:
        return 0xA0000000;
    case 4:
    case 14:
    case 20:
        return 0x78000000;
    // The default is the highest of the four values, so a class added without a case here gets top
    // priority.
    default:
        return 0xC8000000;
    }
}

uint32_t cilSegmentChoice(const __CilDevice *device, const __CilAllocRequest *request, uint32_t c)
{
    const CilResource *r = request->resource;
    const uint32_t profile = ProfileId(device);
    const uint32_t P = request->placement;
    uint32_t value = P;
    // K pins the value: neither the widening to both segments nor keepPlacement nor the pool
    // option may then change it. N blocks the move of state 0x80 resources to segment 2, and also
    // the widening.
    bool K = r && (r->state & 0x400);
    bool N = r && (r->state & 0x40);
    // An early case raises step to skip later stages: 4 passes over the stages up to 3, and 5 also
    // passes over the state 0x80 test.
    int step = 1;
    if (c == 16 || c == 23 || c == 24) {
        value = kCilSegment1;
        K = N = true;
        // Dropping N lets a state 0x80 resource move to segment 2 after all; K stays set, so
        // otherwise the value remains segment 1.
        if (c == 24 && HdTextureUpload(device)) {
            N = false;
            step = 4;
        }
    }
    if (step <= 2) {
        if (c == 30) {
            value = kCilSegment1;
            K = true;
        } else if (c == 31) {
            if (!r)
                step = 5;
            else if (!(r->state & 0x200))
                step = 4;
            else {
                value = kCilSegment1;
                K = true;
            }
        }
    }
    if (step <= 3 && (c == 25 || c == 27 || c == 28)) {
        K = true;
        // An explicit single segment is kept and pinned; only a request for both is narrowed.
        if (value == kCilSegmentBoth)
            value = kCilSegment1;
    }
    if (step <= 4 && r && (r->state & 0x80) && !N) {
        value = kCilSegment2;
        K = true;
    }
    // Hint 0x4 moves the resource to segment 2 unless usage 0x8 is set; profile 209 ignores that
    // exception. K is not set here, so keepPlacement or the pool option can still replace the
    // value.
    const bool dynamic = r && (r->hints & 0x4);
    if (dynamic && !(r->usage & 0x8))
        value = kCilSegment2;
    if (profile == 209 && dynamic)
        value = kCilSegment2;
    if (MultiGpu(device) && (c == 17 || c == 18) && profile != 113)
        value = kCilSegment2;
    if (MultiGpu(device) && device->multiGpuMode && profile == 155 && c == 1)
        value = kCilSegment2;
    if (profile == 330 && r && (r->usage & 0x8)) {
        value = kCilSegment1;
        K = true;
    }
    // A segment 1 that nothing pinned is widened so that segment 2 can serve as well. This must
    // precede the next block, where keepPlacement restores the caller's own placement.
    if (c != 35 && value == kCilSegment1 && !N && !K)
        value = kCilSegmentBoth;
    if (!K) {
        if (request->keepPlacement)
            value = P;
        else if (device->options.QxGDW_DefaultPoolSettings == 1)
            value = kCilSegment1;
        else if (device->options.QxGDW_DefaultPoolSettings == 2)
            value = kCilSegment2;
    }
    // Runs last and ignores K, so on these link widths the listed classes end in segment 1
    // whatever was decided above. Without chip data the width is 0 and nothing changes.
    const uint32_t lanes = device->chip ? device->chip->linkWidth : 0;
    if ((lanes == 1 || lanes == 4) && (c == 3 || c == 17 || c == 18 || c == 19 || c == 37))
        value = kCilSegment1;
    return value;
}

void cilFillAllocationInfo(__CilDevice *device, __CilAllocRequest *request)
{
    auto *d = reinterpret_cast<__CilAllocPrivateData *>(request->target);
    // Later steps OR bits into driverFlags and allocationFlags, so the record has to start zeroed.
    std::memset(d, 0, sizeof *d);
    CilResource *r = request->resource;
    const uint32_t c = cilUsageClass(request);
    const uint32_t choice = cilSegmentChoice(device, request, c);
    const uint32_t fromEnd = request->flags & kCilAllocFromEnd;
    d->size = request->size;
    d->alignment = c > 37 ? 0x4000 : cilClassAlignment(c);
    d->priority = cilClassPriority(c);
    // Top priority for usage 0x20000, or for usage 0x1 with state bits 0x40 and 0x80 both set.
    if (r && ((r->usage & 0x20000) || ((r->state & 0xC0) == 0xC0 && (r->usage & 0x1))))
        d->priority = 0xC8000000;
    // Comes after the class and resource priorities and replaces both for OpenGL clients, unless
    // the profile's flag word has bit 0x800.
    if (device->clientCode == kCilClientOpenGL &&
        !(device->profile && (profRecordWord(device->profile, kProfileFlagWord) & kProfileKeepsPriority)))
        d->priority = kOpenGlPriority;
    d->kind = c;
    d->driverFlags = (request->flags & kCilAllocDriverBitsMask) << 6;

    // Segments.
    if (choice == kCilSegment1) {
        d->preferredSegment = 1 | Bit(fromEnd, CIL_PREFERRED_DIRECTION);
        d->readSegmentSet = d->writeSegmentSet = 1;
        // The top bit of the low byte marks from-end placement for segment 1, that of the high
        // byte for segment 2; with both segments the value is 0x8080.
        d->hintedBank = fromEnd ? 0x80 : 0;
    } else if (choice == kCilSegment2) {
        d->preferredSegment = 2 | Bit(fromEnd, CIL_PREFERRED_DIRECTION);
        d->readSegmentSet = d->writeSegmentSet = 2;
        d->hintedBank = fromEnd ? 0x8000 : 0;
        if ((r && (r->hints & 0x10)) || (request->flags & kCilAllocCachedSegment2))
            d->allocationFlags |= CIL_ALLOC_FLAG_CACHED;
    } else {
        // 0x81 is segment 1 in the low bits and segment 2 as second preference (2 << 6).
        d->preferredSegment = 0x81 | (fromEnd ? CIL_PREFERRED_DIRECTION | CIL_PREFERRED_SECOND_DIRECTION : 0);
        d->readSegmentSet = d->writeSegmentSet = 3;
        d->hintedBank = fromEnd ? 0x8080 : 0;
        // No front end of this system uses the client codes that keep the
        // second preference of render targets.
        if (c >= 5 && c <= 8 && device->clientCode != kCilClientD3D9Internal &&
            device->clientCode != kCilClientOther)
            d->preferredSegment &= CIL_PREFERRED_SEGMENT_MASK | CIL_PREFERRED_DIRECTION;
    }
    // A set, not a number: bit 1 stands for segment 2, whichever segment was chosen.
    d->evictionSegmentSet = 2;
    d->maxRenamingListLength = RenamingLength(device, request, c);

    if (r) {
        // A raw copy starting at header13, so the layout of CilResource from there and the size of
        // resourceWords have to change together.
        std::memcpy(d->resourceWords, &r->header13, sizeof d->resourceWords);
        d->formatCode = r->format;
        d->bitsPerElement = r->bitsPerElement;
        d->width = r->width;
        d->height = r->height;
        d->pitch = r->subresources ? r->subresources[0].pitch : 0;
        d->driverFlags |= 1;
        d->driverFlags |= (r->state & 0x200) ? 1u << 7 : 0;
        d->driverFlags |= (r->state & 0x800) ? 1u << 8 : 0;
        uint32_t f = 0;
        // State 0x40 is also what sets N in cilSegmentChoice.
        f |= Bit(!(r->state & 0x40), CIL_ALLOC_FLAG_CPU_VISIBLE);
        f |= Bit(r->layout & 0x8, CIL_ALLOC_FLAG_SWIZZLED);
        f |= Bit((r->usage & 0x1000) && !(r->state & 0x200), CIL_ALLOC_FLAG_OVERLAY);
        f |= Bit(r->usage & 0x2000, CIL_ALLOC_FLAG_CAPTURE);
        // Bits 24 and 25 of the layout carry the mode: layout 0x02000000 gives mode 2.
        f |= ((r->layout >> 24) & 3) << CIL_ALLOC_FLAG_SURFACE_MODE_SHIFT;
        f |= (r->state & 0x4000) ? 1u << 23 : 0;
        f |= Bit(r->hints & 0x20, CIL_ALLOC_FLAG_NO_OPEN_TRACKING);
        f |= Bit(r->state & 0x80, CIL_ALLOC_FLAG_SHARED);
        f |= Bit(r->usage & 0x100, CIL_ALLOC_FLAG_DOUBLE_IMAGE); // the primary bit
        f |= (r->state & 0x100) ? 1u << 31 : 0;
        // ORed in so that the cached flag set with segment 2 survives.
        d->allocationFlags |= f;
    } else if (c == 16 || c == 24) {
        d->allocationFlags &= ~CIL_ALLOC_FLAG_CPU_VISIBLE;
        if (c == 24 && HdTextureUpload(device))
            d->allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE;
    } else {
        if (!(request->flags & kCilAllocNotCpuVisible))
            d->allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE;
        // The same bit that state 0x200 sets for a resource.
        d->driverFlags |= 1u << 7;
        if (c == 35)
            d->driverFlags |= 1u << 10;
    }
    const uint32_t profile = ProfileId(device);
    if (profile == 324 || profile == 144)
        d->driverFlags |= 1u << 11;
    // Overrides the visibility decided above, even for a resource with state 0x40.
    if (device->options.QxGDW_UseCPUBlt)
        d->allocationFlags |= CIL_ALLOC_FLAG_CPU_VISIBLE;

    // Needs the preferred segment filled in above, since LinkFlags decides by it and Instance
    // rewrites it. The surround case calls Instance for every client, Direct3D 9 included.
    if (MultiGpu(device))
        LinkFlags(device, request, d, choice);
    else if (SurroundPrimary(device, r)) {
        d->allocationFlags |= CIL_ALLOC_FLAG_LINK_INSTANCED;
        r->hints |= 0x800;
        Instance(d);
    }
}
