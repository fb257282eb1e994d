// Bytes uploaded into a fresh allocation of non-local memory: the
// allocation keeps the source's position within 64 bytes, so that its
// data starts at the same alignment the source offset had.
#include <cstring>

#include "device/device.h"
#include "mm/mm.h"
#include "resource/record.h"

namespace
{

constexpr uint32_t kAlignmentMask = 0x3F;
constexpr uint32_t kUploadKind = 1;

__SvcAllocation *UploadAllocation(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

} // namespace

HRESULT cilUploadToNewAllocation(__CilUploadRecord *upload, __CilDevice *device)
{
    if (!upload || !upload->target || (upload->byteCount && !upload->source))
        return E_INVALIDARG;
    const uint32_t lead = upload->sourceOffset & kAlignmentMask;
    if (upload->byteCount > UINT32_MAX - lead - 3)
        return E_INVALIDARG;
    __CilAllocRequest request = {};
    // Whole dwords: an engine that moves the last bytes as a masked unit
    // reads the whole unit.
    request.size = (upload->byteCount + lead + 3) & ~3u;
    request.flags = 2;
    request.placement = kCilPlaceNonLocal;
    request.allocKind = kUploadKind;
    request.target = upload->target;
    HRESULT status = cilCreateAllocation(&request, device);
    if (FAILED(status))
        return status;

    __MmLockRequest lock = {};
    lock.record = UploadAllocation(upload->target);
    lock.flags = kMmLockDiscard | kMmLockWriteOnly;
    status = mmLock(device->cm, &lock);
    if (FAILED(status) || !lock.cpu) {
        cilDestroyAllocation(upload->target, device);
        return FAILED(status) ? status : E_FAIL;
    }
    if (upload->byteCount)
        std::memcpy(static_cast<uint8_t *>(lock.cpu) + lead, upload->source, upload->byteCount);
    __SvcAllocation *record = UploadAllocation(upload->target);
    const __MmUnlockRequest unlock = {1, &record};
    status = mmUnlock(&unlock, device->cm);
    upload->outputOffset = lead;
    return status;
}
