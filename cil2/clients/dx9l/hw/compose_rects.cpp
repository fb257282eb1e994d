// ComposeRects: the Direct3D 9Ex text composition of one-bit surfaces. The
// source rectangles and destination entries come from two buffers of the
// application; each destination entry names a source rectangle and a
// position. The 2D engine's composition command takes the two surface
// addresses, both pitches and up to 255 rectangles per packet.
//
// Input policy: the descriptor buffers and their counts come from the
// application. A count larger than its buffer, an entry naming a source
// rectangle past the count and a rectangle outside either surface do not
// reach the command buffer: the count is refused, the entry skipped, the
// rectangle clipped on every chip (the kernel refuses a whole buffer whose
// composition reaches past an allocation). Every failure answers 1 with
// nothing written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d9_objects.h"
#include "ddi/d3d9_device.h"
#include "hw/draw.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "state/emit_support.h"

namespace
{

constexpr HRESULT kComposeFailed = 1;
constexpr uint32_t kRectsPerPacket = 255;
constexpr uint32_t kReadKind = 73, kWriteKind = 74;

struct Rect {
    uint32_t source, size, destination; // the three dwords of one rectangle
};

bool InSystemMemory(const HwResource *resource)
{
    const CilResource &r = resource->record;
    return r.placement == 1 || (r.layout & kResLayoutSystemMemory);
}

const CilAllocRecord *AllocationOf(const CilResource &r, uint32_t subresource)
{
    if (!r.allocRecords || !r.allocRecordCount)
        return nullptr;
    const uint32_t index =
        (r.subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    const CilAllocRecord *record = index < r.allocRecordCount ? &r.allocRecords[index] : &r.allocRecords[0];
    return record->handle ? record : nullptr;
}

// A surface side of the composition: its allocation, the sub-resource's
// offset in it, its pitch in bytes and its extent.
struct Side {
    const CilAllocRecord *allocation;
    uint32_t offset, pitch, width, height;
};

bool SideOf(const HwResource *resource, uint32_t subresource, Side *side)
{
    const CilResource &r = resource->record;
    if (!r.subresources || subresource >= r.subresourceCount)
        return false;
    const CilSubresource &s = r.subresources[subresource];
    side->allocation = AllocationOf(r, subresource);
    side->offset = s.slices ? s.slices[0].offset : 0;
    side->pitch = s.pitch;
    side->width = s.width;
    side->height = s.height;
    return side->allocation && side->pitch && side->pitch <= 0xFFFF && side->width <= 0xFFFF &&
           side->height <= 0xFFFF;
}

// The CPU bytes of a descriptor buffer holding at least 'bytes': a buffer
// in system memory is read where it lies, one in video memory through its
// system-memory copy when it has one, else through a read-only lock of its
// allocation, which End releases.
class Descriptors
{
  public:
    Descriptors(HardwareDevice *hw, const HwResource *buffer, uint64_t bytes) : hw_(hw)
    {
        if (!buffer || !bytes)
            return;
        const CilResource &r = buffer->record;
        if (r.kind != kResKindBuffer || !r.subresources || !r.subresourceCount || bytes > r.width)
            return;
        const CilSubresource &s = r.subresources[0];
        if (InSystemMemory(buffer)) {
            data_ = s.slices ? s.slices[0].cpuAddress : nullptr;
            return;
        }
        if (buffer->shadow) {
            data_ = buffer->shadow;
            return;
        }
        const CilAllocRecord *allocation = AllocationOf(r, 0);
        if (!allocation)
            return;
        lock_.record = Svc(*allocation);
        lock_.flags = kMmLockReadOnly;
        if (FAILED(mmLock(Cm(hw_), &lock_)) || !lock_.cpu) {
            lock_.record = nullptr;
            return;
        }
        locked_ = true;
        data_ = static_cast<const uint8_t *>(lock_.cpu) + (s.slices ? s.slices[0].offset : 0);
    }
    ~Descriptors()
    {
        if (!locked_)
            return;
        __SvcAllocation *record = lock_.record;
        const __MmUnlockRequest unlock = {1, &record};
        mmUnlock(&unlock, Cm(hw_));
    }
    Descriptors(const Descriptors &) = delete;
    Descriptors &operator=(const Descriptors &) = delete;

    const uint8_t *Data() const { return data_; }

  private:
    HardwareDevice *hw_;
    __MmLockRequest lock_ = {};
    bool locked_ = false;
    const uint8_t *data_ = nullptr;
};

// One destination entry clipped against both surfaces: false when nothing
// of it remains.
bool Clip(const D3DCOMPOSERECTDESC &from, int64_t x, int64_t y, const Side &source, const Side &destination,
          Rect *out)
{
    int64_t sx = from.X, sy = from.Y, w = from.Width, h = from.Height;
    // The source rectangle inside its surface.
    w = std::min<int64_t>(w, int64_t(source.width) - sx);
    h = std::min<int64_t>(h, int64_t(source.height) - sy);
    // A negative start moves the source origin and shrinks the size.
    if (x < 0) {
        sx -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        sy -= y;
        h += y;
        y = 0;
    }
    // An overhang shrinks the size.
    w = std::min<int64_t>(w, int64_t(destination.width) - x);
    h = std::min<int64_t>(h, int64_t(destination.height) - y);
    if (w <= 0 || h <= 0)
        return false;
    out->source = uint32_t(sx) | uint32_t(sy) << 16;
    out->size = uint32_t(w) | uint32_t(h) << 16;
    out->destination = uint32_t(x) | uint32_t(y) << 16;
    return true;
}

// One packet of up to 255 rectangles with its surface extent, references
// and flush, in a reservation of its own.
HRESULT EmitPacket(HardwareDevice *hw, const D3DDDIARG_COMPOSERECTS &arg, const Side &source,
                   const Side &destination, const Rect *rects, uint32_t count)
{
    const bool block = ChipFlagsInclude(hw, 0x300);
    const uint32_t dwords = 6 + 4 + 3 * count + 2 + 1 + (block ? 16 : 0);
    if (FAILED(BeginHwCommands(hw, dwords)))
        return kComposeFailed;
    __CmDevice *cm = Cm(hw);
    for (uint32_t word : {0x25006C01u, destination.width << 16, 0xFFFFFFFFu, 0x25006C05u,
                          destination.height << 16, 0xFFFFFFFFu})
        Put(hw, word);
    uint32_t *packet = hw->cmdCursor;
    Put(hw, ((arg.Operation - 1) & 3) << 24 | count << 16 | 0x38000000);
    Put(hw, 0);
    Put(hw, 0);
    Put(hw, destination.pitch << 16 | source.pitch);
    for (uint32_t i = 0; i < count; i++) {
        Put(hw, rects[i].source);
        Put(hw, rects[i].size);
        Put(hw, rects[i].destination);
    }
    AddAllocationListEntry(kReadKind, cm, packet, Svc(*source.allocation), 0, 0, source.offset, 1);
    AddAllocationListEntry(kWriteKind, cm, packet, Svc(*destination.allocation), 0, 1, destination.offset, 2);
    Put(hw, 0x54006C02);
    Put(hw, 0x54006C01);
    if (Chip14(hw)) {
        engEmitFlushC14(10, hw->cil, &hw->cmdCursor);
    } else {
        Put(hw, 0x18000080);
        hw->cil->fences.pendingWaitMask &= ~0x400u;
    }
    if (block)
        EmitComposeRectsBlock(hw, Svc(*source.allocation));
    return FAILED(EndHwCommands(hw)) ? kComposeFailed : S_OK;
}

} // namespace

HRESULT HwComposeRects_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_COMPOSERECTS *>(a);
    if (!arg || !hw->cilCreated)
        return kComposeFailed;
    const auto *sourceResource = static_cast<const HwResource *>(arg->hSrcResource);
    const auto *destinationResource = static_cast<const HwResource *>(arg->hDstResource);
    if (!sourceResource || !destinationResource || InSystemMemory(sourceResource) ||
        InSystemMemory(destinationResource))
        return kComposeFailed;
    Side source = {}, destination = {};
    if (!SideOf(sourceResource, arg->SrcSubResourceIndex, &source) ||
        !SideOf(destinationResource, arg->DstSubResourceIndex, &destination))
        return kComposeFailed;
    const Descriptors sourceBytes(hw, static_cast<const HwResource *>(arg->hSrcRectDescsVB),
                                  uint64_t(arg->NumSrcRects) * sizeof(D3DCOMPOSERECTDESC));
    const Descriptors entryBytes(hw, static_cast<const HwResource *>(arg->hDstRectDescsVB),
                                 uint64_t(arg->NumDstRects) * sizeof(D3DCOMPOSERECTDESTINATION));
    const auto *sourceRects = reinterpret_cast<const D3DCOMPOSERECTDESC *>(sourceBytes.Data());
    const auto *entries = reinterpret_cast<const D3DCOMPOSERECTDESTINATION *>(entryBytes.Data());
    if ((arg->NumSrcRects && !sourceRects) || (arg->NumDstRects && !entries))
        return kComposeFailed;

    std::vector<Rect> rects;
    rects.reserve(arg->NumDstRects);
    for (uint32_t i = 0; i < arg->NumDstRects; i++) {
        D3DCOMPOSERECTDESTINATION entry;
        std::memcpy(&entry, &entries[i], sizeof entry);
        if (entry.SrcRectIndex >= arg->NumSrcRects)
            continue;
        D3DCOMPOSERECTDESC from;
        std::memcpy(&from, &sourceRects[entry.SrcRectIndex], sizeof from);
        Rect rect;
        if (Clip(from, int64_t(entry.X) + arg->XOffset, int64_t(entry.Y) + arg->YOffset, source, destination,
                 &rect))
            rects.push_back(rect);
    }
    for (size_t first = 0; first < rects.size(); first += kRectsPerPacket) {
        const uint32_t count = uint32_t(std::min<size_t>(kRectsPerPacket, rects.size() - first));
        const HRESULT status = EmitPacket(hw, *arg, source, destination, &rects[first], count);
        if (status != S_OK)
            return status;
    }
    return S_OK;
}
