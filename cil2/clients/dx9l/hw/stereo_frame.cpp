// The stereo frame at a flip: the presented image is copied within its own
// surface to the row where the second eye's image starts, in the shape the
// kernel's stereo output type asks for (its second-eye size for types 1 and
// 3, turned for the others).
//
// The second-eye row E is the presented sub-resource's height (a stacked
// two-image surface of format 61 with usage bit 30 first has its height
// halved). The copy runs only when its rectangle lies inside the surface of
// doubled height and the sub-resource's allocation really holds those 2 x E
// rows; otherwise it is skipped and logged. The heights and the kind word
// are put back on every way out.
#include "hw/hw_device.h"
#include "ddi/d3d9_device.h"
#include "windows.h"

namespace
{

constexpr uint32_t kStackedFormat = 61, kStackedUsage = 1u << 30;
constexpr uint32_t kBltTurned = 0x80;

// Whether 'rows' rows of the sub-resource fit in the allocation that holds it.
bool AllocationHoldsRows(const CilResource &r, uint32_t sub, uint32_t rows)
{
    const CilSubresource &s = r.subresources[sub];
    const CilAllocRecord *record = nullptr;
    for (uint32_t i = 0; r.allocRecords && i < r.allocRecordCount; i++)
        if (r.allocRecords[i].subresource == sub || !record)
            record = &r.allocRecords[i];
    if (!record || !s.pitch)
        return false;
    const uint64_t offset = s.slices ? s.slices[0].offset : 0;
    return offset + uint64_t(rows) * s.pitch <= record->size;
}

} // namespace

void ComposeStereoFrame(HardwareDevice *hw, HwPresentRecord *record)
{
    HwResource *source = record->source;
    const QxgmSharedStateRecord *shared = hw->device ? hw->device->sharedState : nullptr;
    if (!source || !shared || !source->record.subresources ||
        record->sourceSub >= source->record.subresourceCount)
        return;
    CilResource &r = source->record;
    CilSubresource &sub = r.subresources[record->sourceSub];
    const uint32_t heightBefore = sub.height, kindBefore = r.kind;
    if (r.format == kStackedFormat && (r.usage & kStackedUsage)) {
        sub.height /= 2;
        r.height /= 2;
    }
    const uint32_t type = shared->StereoType, width = sub.width, height = sub.height, E = height;
    D3DDDIARG_BLT blt = {};
    blt.hSrcResource = blt.hDstResource = source;
    blt.SrcSubResourceIndex = blt.DstSubResourceIndex = record->sourceSub;
    blt.SrcRect = {0, 0, LONG(width), LONG(height)};
    uint64_t right, bottom;
    if (type == 1 || type == 3) {
        right = shared->SecondEyeWidth;
        bottom = uint64_t(E) + shared->SecondEyeHeight;
        blt.Flags = type == 3 ? kBltTurned : 0;
    } else {
        right = uint64_t(E) + height;
        bottom = width;
        blt.Flags = kBltTurned;
    }
    const uint64_t doubled = 2 * uint64_t(E);
    if (right <= width && bottom <= doubled && bottom > E && right > 0 &&
        AllocationHoldsRows(r, record->sourceSub, uint32_t(doubled))) {
        blt.DstRect = {0, LONG(E), LONG(right), LONG(bottom)};
        r.height = uint32_t(doubled);
        sub.height = uint32_t(doubled);
        r.kind = type;
        hwCall(hw, kHwBlt, reinterpret_cast<HwWord>(&blt));
    } else {
        OutputDebugStringA(
            "QxD3D9: the second eye's rectangle lies outside the surface; the copy is skipped\n");
    }
    r.height = heightBefore;
    sub.height = heightBefore;
    r.kind = kindBefore;
}
