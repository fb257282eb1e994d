// The graphics kernel's callbacks (DXGKRNL_INTERFACE) for one adapter. The
// device handle is the adapter's record.
#include <cstring>
#include <map>

#include "kernel_state.h"
#include "sim/bus.h"
#include "sim/nt_sim.h"
#include "sim/pci.h"

namespace simdxgk::detail
{
namespace
{

// Answers the calls a miniport makes into the graphics kernel and records what they report, so
// that the rest of the simulation can act on it. FillInterface puts the functions into the
// adapter's interface table, and the miniport hands the table's device handle back, which is cast
// to the adapter's record. Some callbacks only leave a trace for later, such as a wanted DPC or a
// child to query again, while others run the miniport's routine inline. Memory mappings and the
// AGP service are kept once for the whole process, not per adapter, and have their own reset
// functions.
AdapterRecord *Record(HANDLE handle)
{
    return static_cast<AdapterRecord *>(handle);
}

// Counts mappings by host address, since two map calls can yield the same pointer and then need
// two unmaps before the entry goes.
std::map<PVOID, ULONG> &Mappings()
{
    static std::map<PVOID, ULONG> mappings;
    return mappings;
}

NTSTATUS NTAPI GetDeviceInformation(HANDLE handle, PDXGK_DEVICE_INFO info)
{
    AdapterRecord *record = Record(handle);
    if (!record || !info)
        return STATUS_INVALID_PARAMETER;
    // Zeroing first means a field that is not filled below reads as zero instead of the caller's
    // old memory.
    std::memset(info, 0, sizeof(*info));
    info->MiniportDeviceContext = record->context;
    info->PhysicalDeviceObject = record->pdo;
    // The path and the resource list point into the adapter's record and are not copied, so they
    // hold only while the record lives and those buffers are not resized.
    info->DeviceRegistryPath.Buffer = record->registryPath.data();
    // The length counts bytes, not characters: a path of 10 characters gives 20.
    info->DeviceRegistryPath.Length = static_cast<USHORT>(record->registryPath.size() * sizeof(WCHAR));
    info->DeviceRegistryPath.MaximumLength = info->DeviceRegistryPath.Length;
    info->TranslatedResourceList = reinterpret_cast<PCM_RESOURCE_LIST>(record->resources.data());
    info->SystemMemorySize.QuadPart = 1024ll << 20; // 1 GB of system memory
    info->HighestPhysicalAddress.QuadPart = 0xFFFFFFFFll;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IndicateChildStatus(HANDLE handle, PDXGK_CHILD_STATUS status)
{
    AdapterRecord *record = Record(handle);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    // A null status is still logged, as a zeroed entry, and the call succeeds; it just queues no
    // new query.
    DXGK_CHILD_STATUS copy{};
    if (status)
        copy = *status;
    record->childStatuses.push_back(copy);
    // The system asks that child again later, at passive level.
    if (status && status->Type == StatusConnection)
        record->requery.push_back(status->ChildUid);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI MapMemory(HANDLE, PHYSICAL_ADDRESS address, ULONG length, BOOLEAN inIoSpace, BOOLEAN,
                         MEMORY_CACHING_TYPE, PVOID *virtualAddress)
{
    // The output pointer is cleared once the arguments pass, so the failures below leave null in
    // it.
    if (!virtualAddress || length == 0)
        return STATUS_INVALID_PARAMETER;
    *virtualAddress = nullptr;
    // Ports need no host memory, so they are neither counted as mappings nor touched by the
    // failure counters. A range may end exactly at 0x10000: port 0xFFFF with length 1 passes, with
    // length 2 it is refused.
    if (inIoSpace) {
        // Port space: the "address" of a port range is the port number.
        if (address.QuadPart < 0 || address.QuadPart + length > 0x10000)
            return STATUS_INVALID_PARAMETER;
        *virtualAddress = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address.QuadPart));
        return STATUS_SUCCESS;
    }
    // Planned failures: the first counter lets that many calls through, then the second fails that
    // many. With 2 and 1, calls one and two go on, the third returns insufficient resources and
    // the fourth goes on again. A call uses up a count before its address is checked, so one with
    // a bad address counts too.
    KernelState &state = State();
    if (state.mappingsBeforeFailing)
        state.mappingsBeforeFailing--;
    else if (state.failingMappings) {
        state.failingMappings--;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The whole length must resolve to host memory through the bus; a null answer is reported as a
    // bad parameter and nothing is counted.
    uint8_t *host = sim::bus::HostFromPhysical(static_cast<uint64_t>(address.QuadPart), length);
    if (!host)
        return STATUS_INVALID_PARAMETER;
    Mappings()[host]++;
    state.liveMappings++;
    *virtualAddress = host;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI UnmapMemory(HANDLE, PVOID virtualAddress)
{
    // An address that is not in the map may be a port number, which MapMemory handed out without
    // an entry. Values below 0x10000 therefore succeed and leave the live count alone, and larger
    // ones are refused.
    auto found = Mappings().find(virtualAddress);
    if (found == Mappings().end())
        return reinterpret_cast<ULONG_PTR>(virtualAddress) < 0x10000 ? STATUS_SUCCESS
                                                                     : STATUS_INVALID_PARAMETER;
    // The entry goes with its last mapping, so one more unmap of the same address is refused and
    // cannot lower the live count again.
    if (--found->second == 0)
        Mappings().erase(found);
    State().liveMappings--;
    return STATUS_SUCCESS;
}

// Only sets a flag; the DPC does not run inside this call. Requests made before the flag is
// consumed merge into one, and each still gets TRUE.
BOOLEAN NTAPI QueueDpc(HANDLE handle)
{
    AdapterRecord *record = Record(handle);
    if (!record)
        return FALSE;
    record->dpcRequested = true;
    return TRUE;
}

// The AGP interface on offer, with the highest version a request may ask for. It starts as not
// offered until SetAgpService fills it.
struct AgpService {
    bool offered = false;
    USHORT version = 0;
    DXGK_AGP_BUS_INTERFACE record{};
};
AgpService &Agp()
{
    static AgpService service;
    return service;
}

// Only the AGP service exists here; it answers a request of a version it
// offers whose size is that version's record size.
NTSTATUS NTAPI QueryServices(HANDLE handle, DXGK_SERVICES type, PINTERFACE record)
{
    if (!Record(handle) || !record)
        return STATUS_INVALID_PARAMETER;
    AgpService &agp = Agp();
    if (type != DxgkServicesAgp || !agp.offered || record->Version == 0 || record->Version > agp.version)
        return STATUS_NOT_SUPPORTED;
    // The request must name the exact size of its version, because that many bytes are written
    // into the caller's buffer. Version 1 with size 56 is served even when version 2 is offered;
    // version 1 with size 64 is refused.
    const USHORT size = record->Version == 1 ? 56 : 64;
    if (record->Size != size)
        return STATUS_NOT_SUPPORTED;
    // The copy below overwrites the header too, so the requested version is saved first and
    // written back with the size. Otherwise the caller would see the header of the stored record.
    const USHORT version = record->Version;
    std::memcpy(record, &agp.record, size);
    record->Size = size;
    record->Version = version;
    // The pointer now comes from the copied record, so this takes a reference on the service for
    // the caller.
    if (record->InterfaceReference)
        record->InterfaceReference(record->Context);
    return STATUS_SUCCESS;
}

// Picks the PCI function behind a space; both bridge spaces lead to the host bridge. The ROM is
// not among them, so ReadDeviceSpace handles it by itself and WriteDeviceSpace rejects it as a bad
// parameter.
simhw::PciFunction *SpaceFunction(AdapterRecord *record, ULONG space)
{
    switch (space) {
    case DXGK_WHICHSPACE_CONFIG:
        return &record->hardware->Pci();
    case DXGK_WHICHSPACE_BRIDGE:
    case DXGK_WHICHSPACE_MCH:
        return &record->hardware->HostBridge();
    default:
        return nullptr;
    }
}

// The end of what the bus driver answers of a device space.
ULONG SpaceEnd(const AdapterRecord *record, ULONG space)
{
    // Without an entry the full 256 bytes answer. A limit of 0 makes each offset fail.
    auto limit = record->spaceLimits.find(space);
    return limit == record->spaceLimits.end() ? 256 : std::min<ULONG>(limit->second, 256);
}

NTSTATUS NTAPI ReadDeviceSpace(HANDLE handle, ULONG space, PVOID buffer, ULONG offset, ULONG length,
                               PULONG bytes)
{
    AdapterRecord *record = Record(handle);
    // The count is cleared before the checks, so a failed call reports 0 bytes.
    if (bytes)
        *bytes = 0;
    if (!record || !buffer || !bytes)
        return STATUS_INVALID_PARAMETER;
    // The ROM has its own size and ignores the space limits. A read across its end is cut short:
    // with 0x8000 bytes, offset 0x7FF0 and length 0x20 return 0x10 bytes and success.
    if (space == DXGK_WHICHSPACE_ROM) {
        const std::vector<uint8_t> &rom = record->hardware->Rom();
        if (offset >= rom.size())
            return STATUS_UNSUCCESSFUL;
        ULONG count = static_cast<ULONG>(std::min<size_t>(length, rom.size() - offset));
        std::memcpy(buffer, rom.data() + offset, count);
        *bytes = count;
        return STATUS_SUCCESS;
    }
    simhw::PciFunction *function = SpaceFunction(record, space);
    // An offset outside the 256 bytes is a bad parameter, while one inside them but past the limit
    // is an unsuccessful access. With a limit of 64, offset 256 gives the first status and offset
    // 64 the second.
    if (!function || offset >= 256)
        return STATUS_INVALID_PARAMETER;
    const ULONG end = SpaceEnd(record, space);
    if (offset >= end)
        return STATUS_UNSUCCESSFUL;
    // A read that crosses the limit is shortened and still succeeds: with a limit of 64, offset 60
    // and length 8 give 4 bytes. Callers have to look at the returned count.
    ULONG count = std::min<ULONG>(length, end - offset);
    for (ULONG i = 0; i < count; i++)
        static_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(function->Read(offset + i, 1));
    *bytes = count;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI WriteDeviceSpace(HANDLE handle, ULONG space, PVOID buffer, ULONG offset, ULONG length,
                                PULONG bytes)
{
    AdapterRecord *record = Record(handle);
    if (bytes)
        *bytes = 0;
    if (!record || !buffer || !bytes)
        return STATUS_INVALID_PARAMETER;
    simhw::PciFunction *function = SpaceFunction(record, space);
    if (!function || offset >= 256)
        return STATUS_INVALID_PARAMETER;
    const ULONG end = SpaceEnd(record, space);
    if (offset >= end)
        return STATUS_UNSUCCESSFUL;
    // Writes are cut at the limit as reads are, and reach the function one byte at a time in
    // rising order.
    ULONG count = std::min<ULONG>(length, end - offset);
    for (ULONG i = 0; i < count; i++)
        function->Write(offset + i, static_cast<uint8_t *>(buffer)[i], 1);
    *bytes = count;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI SynchronizeExecution(HANDLE handle, PKSYNCHRONIZE_ROUTINE routine, PVOID context, ULONG,
                                    PBOOLEAN result)
{
    AdapterRecord *record = Record(handle);
    if (!record || !routine)
        return STATUS_INVALID_PARAMETER;
    // Single processor: the routine runs inline at the interrupt's level,
    // and the interrupt routine cannot run in the middle of it.
    record->synchronized++;
    // The old flag is saved because this can be called from inside the interrupt routine; clearing
    // it outright would end that outer interrupt too early.
    const bool wasInInterrupt = record->inInterrupt;
    record->inInterrupt = true;
    const KIRQL old = KeGetCurrentIrql();
    // The level is only ever raised here, so a caller that is already higher keeps its level while
    // the routine runs.
    if (old < DEVICE_LEVEL_BASE + 2)
        simnt::SetIrql(DEVICE_LEVEL_BASE + 2);
    BOOLEAN answer = routine(context);
    // Level and flag go back before any delivery below, so the interrupt starts from the caller's
    // state. A nested call delivers nothing and leaves that to the code around it.
    simnt::SetIrql(old);
    record->inInterrupt = wasInInterrupt;
    // An interrupt raised meanwhile is taken now.
    if (!wasInInterrupt && record->hardware && record->hardware->InterruptAsserted())
        DeliverInterrupt(record);
    if (result)
        *result = answer;
    return STATUS_SUCCESS;
}

// Reports no device for any query, and does so with success.
NTSTATUS NTAPI IsDevicePresent(HANDLE, PVOID, PBOOLEAN present)
{
    if (present)
        *present = FALSE;
    return STATUS_SUCCESS;
}

VOID NTAPI NotifyInterrupt(HANDLE handle, const DXGKARGCB_NOTIFY_INTERRUPT_DATA *data)
{
    AdapterRecord *record = Record(handle);
    if (!record || !data)
        return;
    // The full record is logged for each type, including those the switch ignores.
    record->notifications.push_back(*data);
    // A member engine's fences are that member's (the lead reports them).
    switch (data->InterruptType) {
    case DXGK_INTERRUPT_DMA_COMPLETED: {
        // The engine ordinal selects the chain member and the node ordinal the slot within it. The
        // slot holds the fence reported last, so a new report replaces the old one.
        AdapterRecord *engine = ChainMember(record, data->DmaCompleted.EngineOrdinal);
        engine->lastCompleted[data->DmaCompleted.NodeOrdinal] = data->DmaCompleted.SubmissionFenceId;
        engine->completed++;
        break;
    }
    case DXGK_INTERRUPT_DMA_PREEMPTED:
        ChainMember(record, data->DmaPreempted.EngineOrdinal)->lastPreempted = data->DmaPreempted.PreemptionFenceId;
        break;
    case DXGK_INTERRUPT_CRTC_VSYNC:
        // Vertical syncs are counted per target on the adapter that reported them, with no look at
        // the chain.
        record->vsyncs[data->CrtcVsync.VidPnTargetId]++;
        break;
    default:
        break;
    }
}

VOID NTAPI NotifyDpc(HANDLE handle)
{
    if (AdapterRecord *record = Record(handle))
        record->notifyDpcs++;
}

NTSTATUS NTAPI ExcludeAdapterAccess(HANDLE handle, ULONG, PDXGK_PROTECTED_CALLBACK callback, PVOID context)
{
    if (!Record(handle) || !callback)
        return STATUS_INVALID_PARAMETER;
    // The callback runs inline and is told the exclusion succeeded, so its work is finished when
    // this returns.
    callback(context, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

} // namespace

void FillInterface(AdapterRecord &record)
{
    DXGKRNL_INTERFACE &kernel = record.kernelInterface;
    // Callbacks that are not assigned below stay null.
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.Size = sizeof(kernel);
    kernel.Version = DXGKDDI_INTERFACE_VERSION_WIN7;
    // This address is what Record casts back in each callback, so the record must not move while
    // the miniport holds the interface.
    kernel.DeviceHandle = &record;
    kernel.DxgkCbEvalAcpiMethod = EvalAcpiMethod;
    kernel.DxgkCbGetDeviceInformation = GetDeviceInformation;
    kernel.DxgkCbIndicateChildStatus = IndicateChildStatus;
    kernel.DxgkCbMapMemory = MapMemory;
    kernel.DxgkCbQueueDpc = QueueDpc;
    kernel.DxgkCbQueryServices = QueryServices;
    kernel.DxgkCbReadDeviceSpace = ReadDeviceSpace;
    kernel.DxgkCbSynchronizeExecution = SynchronizeExecution;
    kernel.DxgkCbUnmapMemory = UnmapMemory;
    kernel.DxgkCbWriteDeviceSpace = WriteDeviceSpace;
    kernel.DxgkCbIsDevicePresent = IsDevicePresent;
    kernel.DxgkCbNotifyInterrupt = NotifyInterrupt;
    kernel.DxgkCbNotifyDpc = NotifyDpc;
    kernel.DxgkCbExcludeAdapterAccess = ExcludeAdapterAccess;
    kernel.DxgkCbQueryVidPnInterface = reinterpret_cast<PVOID>(simdxgk::QueryVidPnInterface);
    kernel.DxgkCbGetHandleData = reinterpret_cast<PVOID>(GetHandleData);
    kernel.DxgkCbQueryMonitorInterface = reinterpret_cast<PVOID>(QueryMonitorInterface);
}

// Withdraws the service; requests then get not supported until SetAgpService offers one again.
void ForgetAgpService()
{
    Agp() = AgpService{};
}

// Drops the map only. A later unmap of a forgotten host address is refused as unknown.
void ForgetMappings()
{
    Mappings().clear();
}

} // namespace simdxgk::detail

namespace simdxgk
{
void LimitDeviceSpace(int index, ULONG space, ULONG bytes)
{
    if (detail::AdapterRecord *record = detail::Find(index)) {
        // A limit of 256 or more equals having none, so the entry is removed. An unknown adapter
        // index is ignored.
        if (bytes >= 256)
            record->spaceLimits.erase(space);
        else
            record->spaceLimits[space] = bytes;
    }
}

void SetAgpService(const DXGK_AGP_BUS_INTERFACE *record, USHORT version)
{
    detail::AgpService &agp = detail::Agp();
    // The reset comes first, so a null record withdraws the service and nothing of an earlier
    // offer remains. The record is copied, and the caller's may go afterwards.
    agp = detail::AgpService{};
    if (record) {
        agp.offered = true;
        agp.version = version;
        agp.record = *record;
    }
}
} // namespace simdxgk
