// The descriptor table: four texture-descriptor words per binding, each
// bound entry with the allocation reference the kernel patches.
#include "cm/cm.h"
#include "device/device.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kStateStagingCopy = 0x10000;
constexpr uint32_t kLongBuffer = 8192;

// The resource a bound view reads: its multisample companion when the view
// says so.
const CilResource *ReadResource(const CilView *v)
{
    // The colour side is tried before the depth side. A view flagged for the companion falls back
    // to the resource itself when neither side has one.
    const CilResource *r = v->resource;
    if (v->flags & kCilViewFlagReadsCompanion) {
        if (r->colorSide && r->colorSide->msaaCompanion)
            return r->colorSide->msaaCompanion;
        if (r->depthSide && r->depthSide->msaaCompanion)
            return r->depthSide->msaaCompanion;
    }
    return r;
}

CilAllocRecord *ReadRecord(const CilResource *r)
{
    // The state bit alone is not enough: without a staging copy the resource's own records are
    // used. The result can be null, which the table writer refuses.
    if ((r->state & kStateStagingCopy) && r->stagingCopy)
        r = r->stagingCopy;
    return r->allocRecords;
}

} // namespace

const CilAllocRecord *cilViewReadRecord(const CilView *view, bool *stagingCopy)
{
    // The staging bit is taken from the resource actually read, so for a companion view it is the
    // companion's state that counts.
    const CilResource *r = ReadResource(view);
    if (stagingCopy)
        *stagingCopy = (r->state & kStateStagingCopy) != 0;
    return ReadRecord(r);
}

HRESULT cilWriteDescriptorTable(const CilDescriptorTable *table, uint32_t **output, __CilDevice *device,
                                uint32_t *commandBase)
{
    if (!table || !output || !*output || !device || !device->cm || (table->byteSize & 15) ||
        table->kind >= kCilReferenceKinds)
        return E_INVALIDARG;
    const uint32_t entries = table->byteSize / 16;
    const uint32_t kindSlots = cilDriverIdBase[table->kind + 1] - cilDriverIdBase[table->kind];
    // The sums are done in 64 bits because a first slot near 0xFFFFFFFF plus the entry count would
    // wrap to a small number and pass.
    if (uint64_t(entries) * 4 > table->reservedDwords || uint64_t(table->firstSlot) + entries > kindSlots ||
        (entries && !table->views))
        return E_INVALIDARG;
    // Every entry is checked in a pass of its own, before any word or reference is written; the
    // second pass relies on this and follows the pointers unchecked.
    for (uint32_t i = 0; i < entries; i++) {
        const CilView *v = table->views[i];
        if (v && (v->kind != kCilViewShaderResource || !v->resource || !ReadRecord(ReadResource(v))))
            return E_INVALIDARG;
    }

    const bool earlyRevision = device->chip && (device->chip->revisionBit & 0x300);
    uint32_t *out = *output;
    for (uint32_t i = 0; i < entries; i++, out += 4) {
        const CilView *v = table->views[i];
        const uint32_t slot = table->firstSlot + i;
        HRESULT status;
        if (!v) {
            status = AddPatchListEntry(table->kind, device->cm, out, slot);
            out[0] = 0x10000000;
            out[1] = out[2] = out[3] = 0;
        } else {
            const CilResource *r = ReadResource(v);
            auto *record = reinterpret_cast<__SvcAllocation *>(uintptr_t(ReadRecord(r)->handle));
            // The last argument is the entry's position in words from commandBase, so both
            // pointers must lie in the same buffer.
            status = AddAllocationListEntry(table->kind, device->cm, commandBase, record, slot, 0, 0,
                                            uint32_t(out - commandBase));
            const uint32_t *d = &v->Word(kCilSrvDescriptor);
            // Long buffers on these revisions get a rebuilt descriptor. For 10000 elements word 1
            // is (80000 + 0xFFF8) & 0xFFFF2000 = 0x22000. Word 3 takes the element size in bytes
            // from the view flags: 32 bits give 4 << 7 = 0x200.
            if (earlyRevision && v->dimension == kResKindBuffer && v->elementCount > kLongBuffer) {
                out[0] = (d[0] & ~(1u << 27 | 1u << 29)) | 1u << 28;
                out[1] = ((v->elementCount * 8 + 0xFFF8) & 0xFFFF2000) | 0x2000;
                out[2] = d[2];
                out[3] = (d[3] & ~0x1FFFu) | ((v->flags >> 7) & 0x1F) << 7;
            } else {
                out[0] = d[0], out[1] = d[1], out[2] = d[2], out[3] = d[3];
            }
            if (r->state & kStateStagingCopy)
                out[3] &= ~(1u << 18);
        }
        // On failure the output pointer stops at the failed entry, so the entries before it stay
        // counted.
        if (FAILED(status)) {
            *output = out;
            return status;
        }
    }
    *output = out;
    return S_OK;
}
