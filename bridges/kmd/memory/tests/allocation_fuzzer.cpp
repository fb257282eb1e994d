// Fuzz target of the allocation entry points on a started board: a create
// call with the input's call-level data (none: the standard image path) and
// allocation private data, each record exactly the size the input gives;
// then every allocation made is described, opened from a device and
// destroyed, so nothing outlives the input.
//
// Input: byte 0 selects the call-level data (0 none, 1 the common layer's
// record, 2 its record with the reserved word set, 3 eight input bytes) and
// the Resource flag (bit 2); byte 1 the number of records (1-4); then per
// record two bytes of size (taken modulo 256 + the record sizes 152 and 192
// as likelier choices) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ddi.h"
#include "memory/allocation.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "wire/private_data.h"

namespace
{

int adapterIndex = -1;
HANDLE device = nullptr;

void Boot()
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(DriverEntry);
    adapterIndex = simdxgk::AddAdapter();
    simdxgk::StartAdapter(adapterIndex);
    device = simdxgk::CreateDevice(adapterIndex);
}

size_t RecordSize(uint16_t selector)
{
    switch (selector % 4) {
    case 0:
        return sizeof(__CilAllocPrivateData);
    case 1:
        return sizeof(QxgmAllocation);
    default:
        return (selector >> 2) % 256;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (size < 2 || !device)
        return 0;
    const uint8_t mode = data[0];
    const unsigned records = data[1] % 4 + 1;
    data += 2;
    size -= 2;

    simdxgk::CreateAllocationsCall call;
    __CilResourcePrivateData callData = {kCilResourcePrivateMagic, 0};
    switch (mode & 3) {
    case 1:
        call.callData.assign(reinterpret_cast<uint8_t *>(&callData),
                             reinterpret_cast<uint8_t *>(&callData) + sizeof callData);
        break;
    case 2:
        callData.reserved = 1;
        call.callData.assign(reinterpret_cast<uint8_t *>(&callData),
                             reinterpret_cast<uint8_t *>(&callData) + sizeof callData);
        break;
    case 3: {
        const size_t n = size < 8 ? size : 8;
        call.callData.assign(data, data + n);
        data += n;
        size -= n;
        break;
    }
    default:
        break;
    }
    call.resource = (mode & 4) != 0;
    for (unsigned i = 0; i < records && size >= 2; i++) {
        uint16_t selector;
        std::memcpy(&selector, data, 2);
        data += 2;
        size -= 2;
        const size_t want = RecordSize(selector);
        std::vector<uint8_t> record(want, 0);
        const size_t n = size < want ? size : want;
        if (n)
            std::memcpy(record.data(), data, n);
        data += n;
        size -= n;
        call.privateData.push_back(record);
    }

    std::vector<simdxgk::Allocation> made;
    HANDLE resource = nullptr;
    if (!NT_SUCCESS(simdxgk::CreateAllocations(adapterIndex, call, &made, &resource)))
        return 0;
    std::vector<D3DKMT_HANDLE> handles;
    for (const simdxgk::Allocation &allocation : made) {
        DXGKARG_DESCRIBEALLOCATION out;
        simdxgk::DescribeAllocation(adapterIndex, allocation.handle, &out);
        handles.push_back(allocation.handle);
    }
    simdxgk::OpenAllocations(adapterIndex, device, handles);
    if (resource)
        simdxgk::DestroyAllocations(adapterIndex, handles, resource, true);
    else
        simdxgk::DestroyAllocations(adapterIndex, handles);
    return 0;
}
