// The draw path's workarounds for applications that pass absurd draw
// arguments: an indexed draw whose start index lies far past its index data
// is pointed just past that data; for the one application that needs it,
// an indexed draw with a negative base vertex that would fetch outside its
// vertex buffers is gathered on the CPU into temporary buffers and drawn
// non-indexed, and absurd base-vertex and start-instance values are clamped
// to the data that exists.
//
// Input policy: every source offset is computed in 64 bits and an element
// is copied only when all its bytes lie inside the buffer past the slot's
// offset (the rest reads zeros); a copy larger than kLargestFetchCopy, a
// failed lock, record or buffer leaves the draw as issued.
#include <cstring>

#include "copy/copy.h"
#include "ddi/handles.h"
#include "device/formats.h"
#include "device/resources.h"
#include "os/os.h"
#include "state/validate.h"

// A temporary buffer of the emulation: the binding it replaced, then the
// resource object and its record.
struct FetchTemporary10 {
    void *savedBuffer;
    uint32_t savedOffset;
    uint32_t hadBuffer;
    alignas(16) uint8_t object[1];
};

namespace
{

// Start indices up to this value are drawn as given.
constexpr uint32_t kLargestPlainStartIndex = 0x1FFFFFFE;
// Base vertices and start instances above this value are absurd.
constexpr uint32_t kLargestPlainFetchValue = 0x1FFFFFFF;
// The most bytes one slot's copy may take.
constexpr uint64_t kLargestFetchCopy = 64u << 20;
constexpr UINT kFetchUsageImmutable = 1, kFetchUsageDefault = 0;

Resource10 *FetchBuffer(HardwareDevice10 *hw, uint32_t slot)
{
    return static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->vertexBuffers[slot], kObjectResource10));
}

// The slot's element records: its class (per instance or not), its step
// rate, and the largest attribute offset below a limit.
struct FetchSlotInfo {
    bool perInstance;
    uint32_t stepRate;
};

FetchSlotInfo SlotInfo(const ElementSummary &layout, uint32_t slot)
{
    const auto *e = static_cast<const D3D10DDIARG_INPUT_ELEMENT_DESC *>(layout.elements);
    for (uint32_t i = 0; e && i < layout.count; i++)
        if (e[i].InputSlot == slot)
            return {e[i].InputSlotClass != 0, e[i].InstanceDataStepRate};
    return {false, 0};
}

// The largest aligned byte offset of the slot's attributes below 'limit', 0
// when there is none.
uint32_t LargestAttributeBelow(const ElementSummary &layout, uint32_t slot, uint64_t limit)
{
    const auto *e = static_cast<const D3D10DDIARG_INPUT_ELEMENT_DESC *>(layout.elements);
    uint32_t largest = 0;
    for (uint32_t i = 0; e && i < layout.count; i++)
        if (e[i].InputSlot == slot && e[i].AlignedByteOffset < limit && e[i].AlignedByteOffset > largest)
            largest = e[i].AlignedByteOffset;
    return largest;
}

// A buffer's bytes for the CPU: locked for reading, released by the
// destructor.
class FetchLock
{
  public:
    FetchLock(HardwareDevice10 *hw, Resource10 *object) : hw_(hw)
    {
        if (!object)
            return;
        r_ = ResourceRecord10(object);
        void *address = nullptr;
        CilLockRequest lock = {r_, 0, kResLockReadOnly, nullptr, &address, nullptr, nullptr};
        if (FAILED(resLockSubresource(hw->cil, &lock)) || !address) {
            r_ = nullptr;
            failed_ = true;
            return;
        }
        data_ = static_cast<const uint8_t *>(address);
    }
    ~FetchLock()
    {
        if (r_) {
            const CilUnlockRequest unlock = {r_, 0, 0};
            resUnlockSubresource(hw_->cil, &unlock);
        }
    }
    FetchLock(const FetchLock &) = delete;
    FetchLock &operator=(const FetchLock &) = delete;
    bool Failed() const { return failed_; }
    const uint8_t *Data() const { return data_; }
    uint32_t Bytes() const { return r_ ? r_->width : 0; }

  private:
    HardwareDevice10 *hw_;
    CilResource *r_ = nullptr;
    const uint8_t *data_ = nullptr;
    bool failed_ = false;
};

// One slot's CPU copy.
struct FetchCopy {
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
};

void FreeCopies(FetchCopy (&copies)[kShadowVertexBuffers])
{
    for (FetchCopy &c : copies) {
        osFreeMem(c.bytes);
        c = {};
    }
}

bool AllocateCopy(FetchCopy &c, uint64_t length)
{
    if (length == 0 || length > kLargestFetchCopy)
        return false;
    void *block = nullptr;
    if (osAllocMem(uint32_t(length), kTagGeneral, &block) != kOsOk || !block)
        return false;
    std::memset(block, 0, size_t(length));
    c.bytes = static_cast<uint8_t *>(block);
    c.length = uint32_t(length);
    return true;
}

struct FetchDraw {
    uint32_t count, instances, startIndex;
    int32_t baseVertex;
    uint32_t startInstance;
    bool readIndices;
};

// The per-vertex gather of one slot: draw vertex f reads the element its
// index names; an element outside the buffer reads zeros and sets the fix
// flag. False when no copy could be made.
bool GatherVertices(const FetchDraw &d, const FetchLock &indices, uint32_t indexOffset, uint32_t indexSize,
                    const FetchLock &source, uint32_t offset, uint32_t stride, FetchCopy &out, bool *fix)
{
    if (!AllocateCopy(out, uint64_t(d.count) * stride))
        return false;
    const uint64_t indexBytes = indices.Bytes();
    const uint64_t available = indexOffset < indexBytes ? (indexBytes - indexOffset) / indexSize : 0;
    const uint64_t bound = d.count < available ? d.count : available;
    const uint64_t past = offset < source.Bytes() ? source.Bytes() - offset : 0;
    for (uint64_t f = 0; f < bound; f++) {
        uint32_t index = 0;
        const uint64_t at = indexOffset + (uint64_t(d.startIndex) + f) * indexSize;
        if (d.readIndices && indices.Data() && at + indexSize <= indexBytes) {
            if (indexSize == 4) {
                std::memcpy(&index, indices.Data() + at, 4);
            } else {
                uint16_t half;
                std::memcpy(&half, indices.Data() + at, 2);
                index = half;
            }
        }
        const int64_t from = int64_t(stride) * (int64_t(index) + int64_t(d.baseVertex));
        if (source.Data() && from >= 0 && uint64_t(from) + stride <= past)
            std::memcpy(out.bytes + f * stride, source.Data() + offset + uint64_t(from), stride);
        else
            *fix = true;
    }
    if (bound < d.count)
        *fix = true;
    return true;
}

// The per-instance gather of one slot: the elements the instances read
// from element start instance on.
bool GatherInstances(const FetchDraw &d, const ElementSummary &layout, uint32_t slot, uint32_t stepRate,
                     const FetchLock &source, uint32_t offset, uint32_t stride, FetchCopy &out, bool *fix)
{
    uint64_t elements = 1;
    if (stepRate != 0)
        elements = d.instances / stepRate + ((d.instances % stepRate) && stepRate != 1 ? 1 : 0);
    const uint64_t length = elements * stride;
    if (!AllocateCopy(out, length))
        return false;
    const uint64_t past = offset < source.Bytes() ? source.Bytes() - offset : 0;
    const uint64_t first = uint64_t(d.startInstance) * stride;
    if (!source.Data() || first + stride > past) {
        *fix = true;
        return true;
    }
    const uint8_t *from = source.Data() + offset + first;
    if (first + length <= past) {
        std::memcpy(out.bytes, from, size_t(length));
        return true;
    }
    // The whole elements, then the attributes of the partial one that
    // start below its length.
    const uint64_t inside = past - first;
    const uint64_t whole = inside / stride * stride, partial = inside - whole;
    const uint64_t extra = stride == 1 ? 0 : LargestAttributeBelow(layout, slot, partial);
    std::memcpy(out.bytes, from, size_t(whole + extra));
    return true;
}

// A temporary buffer with the replaced buffer's description holding the
// copy; null when any step fails (nothing is left behind).
FetchTemporary10 *MakeTemporary(HardwareDevice10 *hw, const Resource10 *like, const FetchCopy &copy)
{
    const D3D10DDI_MIPINFO mip = {copy.length, 1, 1, copy.length, 1, 1};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    a.Usage = like && like->usage != kFetchUsageImmutable ? like->usage : kFetchUsageDefault;
    a.BindFlags = like ? like->bindFlags : 0x1; // vertex buffer
    a.MapFlags = like ? like->cpuAccess : 0;
    a.MiscFlags = like ? like->miscFlags & ~kDdiMiscShared : 0;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    const uint32_t blockBytes = hw10CalcPrivateResourceSize(hw, &a, 0);
    if (!blockBytes)
        return nullptr;
    void *block = nullptr;
    const uint32_t total = uint32_t(offsetof(FetchTemporary10, object) + sizeof(Resource10) + blockBytes);
    if (osAllocMem(total, kTagGeneral, &block) != kOsOk || !block)
        return nullptr;
    std::memset(block, 0, total);
    auto *t = static_cast<FetchTemporary10 *>(block);
    auto *object = reinterpret_cast<Resource10 *>(t->object);
    object->serial = d3d10TakeResourceSerial();
    object->tag = kResource10Tag;
    object->usage = a.Usage;
    object->bindFlags = a.BindFlags;
    object->cpuAccess = a.MapFlags;
    object->miscFlags = a.MiscFlags;
    CilResource *r = ResourceRecord10(object);
    DescribeResource10(r, &a, 0, true);
    if (FAILED(hw10CreateResource(hw, object, blockBytes))) {
        osFreeMem(block);
        return nullptr;
    }
    bool filled = false;
    void *address = nullptr;
    CilLockRequest lock = {r, 0, kResLockWriteOnly, nullptr, &address, nullptr, nullptr};
    if (SUCCEEDED(resLockSubresource(hw->cil, &lock)) && address) {
        std::memcpy(address, copy.bytes, copy.length);
        const CilUnlockRequest unlock = {r, 0, 0};
        filled = SUCCEEDED(resUnlockSubresource(hw->cil, &unlock));
    }
    if (!filled || !d3d10ListObject(hw->device, object, kObjectResource10)) {
        hw10DestroyResource(hw, object);
        osFreeMem(block);
        return nullptr;
    }
    return t;
}

void DestroyTemporary(HardwareDevice10 *hw, FetchTemporary10 *t)
{
    auto *object = reinterpret_cast<Resource10 *>(t->object);
    hw10DestroyResource(hw, object);
    d3d10UnlistObject(hw->device, object, kObjectResource10);
    osFreeMem(t);
}

// Puts every replaced binding back.
void RestoreFetchBindings(HardwareDevice10 *hw)
{
    for (uint32_t slot = 0; slot < kShadowVertexBuffers; slot++) {
        const uint32_t bit = 1u << slot;
        if (!(hw->draw->fetchReplaced & bit))
            continue;
        FetchTemporary10 *t = hw->draw->fetchTemporaries[slot];
        hw->draw->fetchTemporaries[slot] = nullptr;
        if (t) {
            hw->shadow->vertexBuffers[slot] = t->savedBuffer;
            hw->shadow->vertexOffsets[slot] = t->savedOffset;
            if (!t->hadBuffer)
                hw->dirtyMarks.vertexBuffers[2] |= bit;
            DestroyTemporary(hw, t);
        }
        hw->dirtyMarks.vertexBuffers[0] |= bit;
        hw->dirtyMarks.vertexBuffers[1] |= bit;
    }
    hw->draw->fetchReplaced = 0;
}

// Gathers the layout's slots and, when some element lies outside its
// buffer, binds the copies in their place. True when bindings were
// replaced.
bool GatherAndReplace(HardwareDevice10 *hw, const ElementSummary &layout, Resource10 *indexBuffer,
                      const FetchDraw &d)
{
    const uint32_t indexSize = hw->draw->indexSize == 4 ? 4 : 2;
    const FetchLock indices(hw, indexBuffer);
    if (indices.Failed())
        return false;
    FetchCopy copies[kShadowVertexBuffers];
    bool fix = false;
    for (uint32_t slot = 0; slot < kShadowVertexBuffers; slot++) {
        const uint32_t stride = hw->shadow->vertexStrides[slot];
        // A slot of stride 0 reads one element for every vertex: nothing to
        // gather.
        if (!(layout.slotMask & (1u << slot)) || stride == 0)
            continue;
        Resource10 *buffer = FetchBuffer(hw, slot);
        const FetchLock source(hw, buffer);
        const uint32_t offset = hw->shadow->vertexOffsets[slot];
        const FetchSlotInfo info = SlotInfo(layout, slot);
        const bool made =
            !source.Failed() &&
            (info.perInstance
                 ? GatherInstances(d, layout, slot, info.stepRate, source, offset, stride, copies[slot], &fix)
                 : GatherVertices(d, indices, hw->shadow->indexOffset, indexSize, source, offset, stride,
                                  copies[slot], &fix));
        if (!made) {
            FreeCopies(copies);
            return false;
        }
    }
    if (!fix) {
        FreeCopies(copies);
        return false;
    }
    for (uint32_t slot = 0; slot < kShadowVertexBuffers; slot++) {
        if (!copies[slot].bytes)
            continue;
        Resource10 *buffer = FetchBuffer(hw, slot);
        FetchTemporary10 *t = MakeTemporary(hw, buffer, copies[slot]);
        if (!t) {
            RestoreFetchBindings(hw);
            FreeCopies(copies);
            return false;
        }
        const uint32_t bit = 1u << slot;
        t->savedBuffer = hw->shadow->vertexBuffers[slot];
        t->savedOffset = hw->shadow->vertexOffsets[slot];
        t->hadBuffer = buffer != nullptr;
        hw->shadow->vertexBuffers[slot] = t->object;
        hw->shadow->vertexOffsets[slot] = 0;
        hw->draw->fetchTemporaries[slot] = t;
        hw->draw->fetchReplaced |= bit;
        hw->dirtyMarks.vertexBuffers[0] |= bit;
        hw->dirtyMarks.vertexBuffers[1] |= bit;
        if (!buffer)
            hw->dirtyMarks.vertexBuffers[2] |= bit;
    }
    FreeCopies(copies);
    return true;
}

// Points absurd base-vertex and start-instance values just past the data
// the layout's slots hold.
void ClampFetchValues(HardwareDevice10 *hw, const ElementSummary *layout, bool baseAbsurd, bool instanceAbsurd,
                      int32_t *baseVertex, uint32_t *startInstance)
{
    uint32_t base = baseAbsurd ? 0 : uint32_t(*baseVertex), instance = instanceAbsurd ? 0 : *startInstance;
    bool vertexSet = false, instanceSet = false;
    for (uint32_t slot = 0; layout && slot < kShadowVertexBuffers; slot++) {
        const uint32_t stride = hw->shadow->vertexStrides[slot];
        Resource10 *buffer = FetchBuffer(hw, slot);
        if (!(layout->slotMask & (1u << slot)) || !buffer || stride == 0)
            continue;
        const uint32_t bytes = ResourceRecord10(buffer)->width, offset = hw->shadow->vertexOffsets[slot];
        const uint32_t available = offset < bytes ? (bytes - offset) / stride : 0;
        const uint32_t candidate = available + 1;
        // Only a value that was absurd moves: a negative base vertex of an
        // ordinary draw is no count of vertices.
        if (SlotInfo(*layout, slot).perInstance) {
            if (instanceAbsurd && available < *startInstance) {
                instance = instanceSet && instance > candidate ? instance : candidate;
                instanceSet = true;
            }
        } else if (baseAbsurd && available < uint32_t(*baseVertex)) {
            base = vertexSet && base > candidate ? base : candidate;
            vertexSet = true;
        }
    }
    *baseVertex = int32_t(base);
    *startInstance = instance;
}

} // namespace

bool ClampStartIndex(HardwareDevice10 *hw, uint32_t *startIndex)
{
    if (!hw || !startIndex || *startIndex <= kLargestPlainStartIndex)
        return false;
    const auto *object =
        static_cast<const Resource10 *>(d3d10FindObject(hw->device, hw->shadow->indexBuffer, kObjectResource10));
    if (!object)
        return false;
    const CilResource *r = ResourceRecord10(object);
    const uint32_t bytes = r->width, offset = hw->shadow->indexOffset;
    const uint32_t size = hw->draw->indexSize == 4 ? 4 : 2;
    const uint32_t available = offset < bytes ? (bytes - offset) / size : 0;
    if (available >= *startIndex)
        return false;
    *startIndex = available + 1;
    return true;
}

bool EmulateVertexFetchBounds(HardwareDevice10 *hw, bool *indexed, uint32_t count, uint32_t instances,
                              uint32_t *startIndex, int32_t *baseVertex, uint32_t *startInstance)
{
    const auto *layoutObject = static_cast<const ElementLayout10 *>(
        d3d10FindObject(hw->device, hw->shadow->inputLayout, kObjectElementLayout));
    const ElementSummary *layout = layoutObject ? &layoutObject->summary : nullptr;
    const bool instanceAbsurd = *startInstance > kLargestPlainFetchValue;
    bool baseAbsurd;
    bool replaced = false;
    if (!*indexed) {
        // A non-indexed draw's start vertex counts unsigned.
        baseAbsurd = uint32_t(*baseVertex) > kLargestPlainFetchValue;
    } else {
        const bool readIndices = !ClampStartIndex(hw, startIndex);
        auto *indexBuffer =
            static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->indexBuffer, kObjectResource10));
        if (!indexBuffer)
            return false;
        baseAbsurd = *baseVertex > int32_t(kLargestPlainFetchValue);
        if (*baseVertex < 0 && layout) {
            const FetchDraw d = {count, instances, *startIndex, *baseVertex, *startInstance, readIndices};
            replaced = GatherAndReplace(hw, *layout, indexBuffer, d);
        }
        if (replaced) {
            *indexed = false;
            *startIndex = 0;
            *baseVertex = 0;
            *startInstance = 0;
            return true;
        }
    }
    if (baseAbsurd || instanceAbsurd)
        ClampFetchValues(hw, layout, baseAbsurd, instanceAbsurd, baseVertex, startInstance);
    return false;
}

void RestoreVertexFetchBounds(HardwareDevice10 *hw)
{
    RestoreFetchBindings(hw);
}
