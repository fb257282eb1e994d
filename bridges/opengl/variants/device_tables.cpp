// The device tables of a resource's allocation records: one resource is
// used by the devices of several GL contexts (textures of a shared name
// table, a drawable's buffers), and each device finds its binding slot of an
// allocation through the record's table. Registration and release walk the
// records the resource and its companions own, in a fixed order, without a
// list of their own, so any number of records is walked.
#include <cstring>

#include "os/os.h"
#include "variants/variants.h"

uint32_t __glDeviceTableFailAt = 0;

namespace
{

constexpr uint32_t kReleasedSerial = uint32_t(-1);
constexpr uint8_t kNoSlot = 0xFF;

// Calls visit on each record in order; stops at the first that answers
// false and answers false then.
template <typename Visit> bool WalkRecords(CilResource *r, Visit &&visit)
{
    auto first = [&](CilResource *x) { return !x || !x->allocRecords || x->allocRecordCount == 0 || visit(&x->allocRecords[0]); };
    auto side = [&](CilSideAllocRecord *s) { return !s || visit(&s->record); };
    if (!r->allocRecords || r->allocRecordCount == 0)
        return true;
    const uint32_t main = (r->usage & kResUsagePerSubresourceAlloc) ? r->allocRecordCount : 1;
    for (uint32_t i = 0; i < main; i++)
        if (!visit(&r->allocRecords[i]))
            return false;
    // The colour side: the multisample companion, the compression data and
    // the companion's tags, then the own tags while in use.
    if (CilColorSide *c = r->colorSide) {
        if (CilResource *x = c->msaaCompanion) {
            if (!first(x))
                return false;
            if (!side(c->compressRecord))
                return false;
            if (x->colorSide && x->colorSide->tagSize && !side(x->colorSide->tagRecord))
                return false;
        }
        if (c->tagSize && !side(c->tagRecord))
            return false;
    }
    // The depth side, through the multisample companion's when there is one.
    if ((r->usage & kResUsageDepth) && r->depthSide) {
        CilDepthSide *d = r->depthSide;
        CilResource *y = d->msaaCompanion;
        if (y && y->depthSide)
            d = y->depthSide;
        if (!first(d->hizCompanion) || (y && !first(y)))
            return false;
        if (d->tagSize && !side(d->tagRecord))
            return false;
    }
    // The stencil plane: its own, or the depth buffer's separate one.
    if (r->usage & kResUsageStencil) {
        CilResource *s = r;
        if (r->usage & kResUsageDepth) {
            s = r->depthSide ? r->depthSide->stencilCompanion : nullptr;
            if (!first(s))
                return false;
        }
        CilDepthSide *d = s ? s->depthSide : nullptr;
        if (d && d->msaaCompanion) {
            if (!first(d->msaaCompanion))
                return false;
            d = d->msaaCompanion->depthSide;
        }
        if (d && d->tagSize && !side(d->tagRecord))
            return false;
    }
    if (r->tagSide && r->tagSide->tagSize && !side(r->tagSide->tagRecord))
        return false;
    if ((r->usage & kResUsageAuxBuffer) && r->auxSide && r->auxSide->record && !visit(r->auxSide->record))
        return false;
    return true;
}

bool Register(CilAllocRecord *record, uint32_t serial)
{
    CilDeviceEntry *entries = record->deviceEntries;
    const uint32_t count = entries ? record->deviceEntryCount : 0;
    for (uint32_t i = 0; i < count; i++)
        if (entries[i].serial == kReleasedSerial) {
            entries[i] = CilDeviceEntry{kNoSlot, {}, serial};
            return true;
        }
    void *grown = nullptr;
    const bool refused = __glDeviceTableFailAt && --__glDeviceTableFailAt == 0;
    if (refused || osAllocMem((count + 1) * sizeof(CilDeviceEntry), 0, &grown) != kOsOk || !grown)
        return false;
    auto *table = static_cast<CilDeviceEntry *>(grown);
    std::memset(table, 0, (count + 1) * sizeof(CilDeviceEntry));
    if (count)
        std::memcpy(table, entries, count * sizeof(CilDeviceEntry));
    if (entries)
        osFreeMem(entries);
    table[count] = CilDeviceEntry{kNoSlot, {}, serial};
    record->deviceEntries = table;
    record->deviceEntryCount = count + 1;
    return true;
}

} // namespace

HRESULT resRegisterDevice(__CilDevice *device, CilResource *resource)
{
    if (!device || !resource)
        return E_FAIL;
    const uint32_t serial = device->serial;
    return WalkRecords(resource, [serial](CilAllocRecord *record) { return Register(record, serial); }) ? S_OK
                                                                                                        : E_FAIL;
}

uint32_t resReleaseDevice(__CilDevice *device, CilResource *resource)
{
    if (!device || !resource)
        return 0;
    const uint32_t serial = device->serial;
    WalkRecords(resource, [serial](CilAllocRecord *record) {
        for (uint32_t i = 0; record->deviceEntries && i < record->deviceEntryCount; i++)
            if (record->deviceEntries[i].serial == serial) {
                record->deviceEntries[i] = CilDeviceEntry{kNoSlot, {}, kReleasedSerial};
                break;
            }
        return true;
    });
    return 0;
}
