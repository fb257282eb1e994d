// The DDI query entries (ddi/query_entries.h).
#include "ddi/query_entries.h"

#include "device/hw_device10.h"
#include "device/queries.h"
#include "device/resources.h"

#include <cstddef>
#include <cstring>

namespace
{

// Routes the runtime's query and counter calls to the hardware device's slots and answers one
// private query here. Creation, destruction, begin, end and get-data tell that query apart by its
// id, which creation stores inside the query's own memory. Its get-data maps the bound depth
// target and leaves it mapped until the next get-data or the destruction, so the object has to
// remember what it holds. The counter entries answer from constants and make no hardware call.
HRESULT CallQuery(Device10 *device, Hw10Slot slot, Hw10Word a = 0, Hw10Word b = 0, Hw10Word c = 0,
                  Hw10Word d = 0)
{
    const Hw10Args args = {{a, b, c, d}};
    return hw10Call(device->hw, slot, &args);
}

constexpr HRESULT kCounterUnsupported = HRESULT(0x887B0002);
// The private depth query's id, 0x4000800F, lies above the first of these floors, so CheckCounter
// answers it with the model-extension row too.
constexpr uint32_t kModelExtFirst = 0x40008000, kDeviceCounterFirst = 0x40000000;
// Name, units and description, in the order of CheckCounter's out and lengths arrays: one index
// runs through all three.
constexpr const char *kModelExtStrings[3] = {
    "ModelExt Counter", "ModelExt",
    "ModelExt Counter is not really a couter, it just to bypass the modelextension information to driverThe "
    "ModelExt Counter are always larger than 0x40008000"};

// The private depth query: its object, and the answer "MAPZ" followed by
// one {CPU address, row pitch} pair per sub-resource of the bound depth
// target. The object keeps what it mapped, so that the next GetData and
// DestroyQuery unmap exactly that, whatever view is bound by then.
constexpr uint32_t kPrivateDepthQuery = 0x4000800F;
// Both the size told to the runtime and the span CreateQuery clears, so the two stay equal through
// this constant.
constexpr uint32_t kPrivateDepthQueryBytes = 44;
// Stored low byte first, 4D 41 50 5A, which spells the letters in memory order on a little-endian
// CPU.
constexpr uint32_t kDepthMagic = 0x5A50414D; // "MAPZ"
// 12 with 64-bit pointers, 8 with 32-bit ones. Pairs are packed behind the 4-byte magic, so
// addresses start at 4, 16, 28 and are unaligned for a 64-bit pointer; hence the memcpy writes.
constexpr uint32_t kDepthPairBytes = sizeof(void *) + 4;

struct DepthQuery10 {
    void *reserved;
    uint32_t id; // where the hardware query record keeps its id
    // Sub-resources 0 to mappedCount - 1 of mapped are the ones still to be unmapped.
    uint32_t mappedCount;
    Resource10 *mapped;
};
// QueryId reads the id before it knows which of the two types it has, so both must keep it at the
// same place.
static_assert(offsetof(DepthQuery10, id) == offsetof(Query10, id));
static_assert(sizeof(DepthQuery10) <= kPrivateDepthQueryBytes);

// The pointer must not be null; the entries test the handle first.
uint32_t QueryId(const void *query)
{
    uint32_t id = 0;
    std::memcpy(&id, static_cast<const uint8_t *>(query) + offsetof(Query10, id), 4);
    return id;
}

// May be called at any time on a created private query: with a null resource the loop does
// nothing, and clearing both fields keeps a second call from unmapping twice.
void UnmapDepthForQuery(Device10 *device, DepthQuery10 *query)
{
    for (uint32_t i = 0; query->mapped && i < query->mappedCount; i++) {
        const Hw10Args args = {{Hw10Word(query->mapped), i}};
        hw10Call(device->hw, kHw10ResourceUnmap, &args);
    }
    query->mapped = nullptr;
    query->mappedCount = 0;
}

HRESULT MapDepthForQuery(Device10 *device, DepthQuery10 *query, void *data, UINT size)
{
    // Comes before every check, so a call that then fails or finds no depth view has still
    // released the previous mapping.
    UnmapDepthForQuery(device, query);
    const View10 *view = static_cast<const View10 *>(
        d3d10FindObject(device, device->shadow.depthStencilView, kObjectDepthStencilView));
    // Not an error: the buffer stays untouched, and a call with null data serves as a plain
    // release.
    if (!view || !view->resource || !data)
        return S_OK;
    Resource10 *resource = view->resource;
    const uint32_t count = ResourceRecord10(resource)->subresourceCount;
    // Summed in 64 bits so that a large count can't wrap below size. Three sub-resources with
    // 64-bit pointers need 4 + 12 * 3 = 40 bytes.
    const uint64_t bytes = 4 + uint64_t(kDepthPairBytes) * count;
    if (size < bytes)
        return E_INVALIDARG;
    uint8_t *out = static_cast<uint8_t *>(data);
    // Pairs that the loop doesn't reach read as a null address and a zero pitch.
    std::memset(out, 0, size_t(bytes));
    std::memcpy(out, &kDepthMagic, 4);
    query->mapped = resource;
    for (uint32_t i = 0; i < count; i++) {
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        const Hw10Args args = {{Hw10Word(resource), i, 3, 0, Hw10Word(&m)}};
        // A failed map ends the loop but not the call. If the third of three fails, mappedCount is
        // 2, two pairs are filled and the third stays zero.
        if (FAILED(hw10Call(device->hw, kHw10ResourceMap, &args)))
            break;
        query->mappedCount = i + 1;
        const UINT pitch = m.RowPitch;
        std::memcpy(out + 4 + kDepthPairBytes * i, &m.pData, sizeof(void *));
        std::memcpy(out + 4 + kDepthPairBytes * i + sizeof(void *), &pitch, 4);
    }
    // Keeps the rule that a resource is remembered only while something in it is mapped.
    if (!query->mappedCount)
        query->mapped = nullptr;
    return S_OK;
}

} // namespace

SIZE_T APIENTRY CalcPrivateQuerySize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEQUERY *create)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    if (!create)
        return 0;
    if (create->Query == kPrivateDepthQuery)
        return kPrivateDepthQueryBytes;
    // The slot returns the size in its HRESULT. The step through uint32_t stops sign extension:
    // 0x80000010 would otherwise widen to 0xFFFFFFFF80000010.
    return SIZE_T(uint32_t(CallQuery(device, kHw10CalcPrivateQuerySize, create->Query, create->MiscFlags)));
}

void APIENTRY CreateQuery(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEQUERY *create, D3D10DDI_HQUERY query,
                          D3D10DDI_HRTQUERY runtimeQuery)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    if (!create || !query.pDrvPrivate) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (create->Query == kPrivateDepthQuery) {
        // Clearing gives the null resource and zero count that UnmapDepthForQuery relies on; the
        // id has to be written afterwards.
        std::memset(query.pDrvPrivate, 0, kPrivateDepthQueryBytes);
        static_cast<DepthQuery10 *>(query.pDrvPrivate)->id = kPrivateDepthQuery;
        return;
    }
    const HRESULT status = CallQuery(device, kHw10CreateQuery, create->Query, create->MiscFlags,
                                     Hw10Word(query.pDrvPrivate), Hw10Word(runtimeQuery.pDrvPrivate));
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void APIENTRY DestroyQuery(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !query.pDrvPrivate)
        return;
    if (QueryId(query.pDrvPrivate) == kPrivateDepthQuery) {
        UnmapDepthForQuery(device, static_cast<DepthQuery10 *>(query.pDrvPrivate));
        return;
    }
    const HRESULT status = CallQuery(device, kHw10DestroyQuery, Hw10Word(query.pDrvPrivate));
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void APIENTRY QueryBegin(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // The private query's memory holds a DepthQuery10, not a hardware query record, so it must not
    // reach this slot.
    if (device && query.pDrvPrivate && QueryId(query.pDrvPrivate) != kPrivateDepthQuery)
        CallQuery(device, kHw10QueryBegin, Hw10Word(query.pDrvPrivate));
}

void APIENTRY QueryEnd(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (device && query.pDrvPrivate && QueryId(query.pDrvPrivate) != kPrivateDepthQuery)
        CallQuery(device, kHw10QueryEnd, Hw10Word(query.pDrvPrivate));
}

void APIENTRY QueryGetData(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query, void *data, UINT size, UINT flags)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // The null test protects QueryId; a null query goes on to the hardware slot as zero. The
    // private answer ignores flags.
    if (query.pDrvPrivate && QueryId(query.pDrvPrivate) == kPrivateDepthQuery) {
        const HRESULT status =
            MapDepthForQuery(device, static_cast<DepthQuery10 *>(query.pDrvPrivate), data, size);
        if (FAILED(status))
            ReportDeviceError(device, status);
        return;
    }
    const HRESULT status =
        CallQuery(device, kHw10QueryGetData, Hw10Word(query.pDrvPrivate), Hw10Word(data), size, flags);
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void APIENTRY SetPredication(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query, BOOL value)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        CallQuery(device, kHw10SetPredication, Hw10Word(query.pDrvPrivate), Hw10Word(value != 0));
}

void APIENTRY CheckCounterInfo(D3D10DDI_HDEVICE hDevice, D3D10DDI_COUNTER_INFO *info)
{
    if (!CheckDeviceHandle(hDevice) || !info)
        return;
    info->LastDeviceDependentCounter = 0x4000FFFF;
    info->NumSimultaneousCounters = 0xFFFF;
    info->NumDetectableParallelUnits = 1;
}

void APIENTRY CheckCounter(D3D10DDI_HDEVICE hDevice, D3D10DDI_QUERY counter, D3D10DDI_COUNTER_TYPE *type,
                           UINT *active, LPSTR name, UINT *nameLength, LPSTR units, UINT *unitsLength,
                           LPSTR description, UINT *descriptionLength)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    if (counter < kDeviceCounterFirst) {
        ReportDeviceError(device, kCounterUnsupported);
        return;
    }
    const bool modelExt = counter >= kModelExtFirst;
    // Reported without returning: the call goes on and answers with zero lengths and an inactive
    // counter.
    if (!modelExt)
        ReportDeviceError(device, E_INVALIDARG);
    LPSTR out[3] = {name, units, description};
    UINT *lengths[3] = {nameLength, unitsLength, descriptionLength};
    UINT want[3] = {};
    for (int i = 0; i < 3; i++) {
        want[i] = modelExt ? UINT(std::strlen(kModelExtStrings[i]) + 1) : 0;
        // All three lengths are checked before anything is written, so a short one leaves every
        // output untouched. "ModelExt" needs 8 + 1 = 9 bytes, so a length of 8 is refused.
        if (lengths[i] && *lengths[i] < want[i]) {
            ReportDeviceError(device, E_INVALIDARG);
            return;
        }
    }
    if (type)
        *type = D3D10_DDI_COUNTER_TYPE_UINT64;
    if (active)
        *active = modelExt ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        if (!lengths[i])
            continue;
        // A null string pointer still gets its length written back, while a null length pointer
        // skips its string as well.
        if (out[i] && want[i])
            std::memcpy(out[i], kModelExtStrings[i], want[i]);
        *lengths[i] = want[i];
    }
}
