// The simulated graphics kernel: registration of a miniport and the life of
// its adapters, driven the way the operating system drives them.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "kernel_state.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace simdxgk::detail
{

// These are declared by hand because the state they drop lives in other source files, as
// ForgetHybridManager's does in hybrid_manager.cpp. A changed signature there must be repeated
// here, or the link fails.
void ForgetMappings();
void ForgetHybridManager();
void ForgetScheduler();
void ForgetAgpService();

// The state is built on the first call, so it is ready even for a caller that runs during static
// initialisation.
KernelState &State()
{
    static KernelState state;
    return state;
}

// The index is a position in the adapter list. Removed adapters keep their place until ForgetAll,
// so a non-null record may still have no miniport context: callers check added or started as well.
AdapterRecord *Find(int index)
{
    auto &adapters = State().adapters;
    if (index < 0 || static_cast<size_t>(index) >= adapters.size())
        return nullptr;
    return adapters[index].get();
}

// The adapter's line calls the miniport's interrupt routine inline, at device level.
void DeliverInterrupt(AdapterRecord *record)
{
    const DRIVER_INITIALIZATION_DATA &table = State().table;
    // inInterrupt stops recursion: if the routine makes the hardware raise its line again, the
    // nested call returns here and that edge is not replayed. An adapter that has not started is
    // never interrupted.
    if (!record->started || !table.DxgkDdiInterruptRoutine || record->inInterrupt)
        return;
    record->inInterrupt = true;
    // The routine runs above DISPATCH_LEVEL, and the old level is put back rather than a fixed
    // one, because the line can be raised from code at different levels.
    KIRQL old = KeGetCurrentIrql();
    simnt::SetIrql(DEVICE_LEVEL_BASE + 2);
    table.DxgkDdiInterruptRoutine(record->context, 0);
    simnt::SetIrql(old);
    record->inInterrupt = false;
}

} // namespace simdxgk::detail

using namespace simdxgk::detail;

namespace
{

// The order must follow the members of DRIVER_INITIALIZATION_DATA, because SlotName and SlotValue
// pair a name with a pointer by index alone. The assertion below catches a missing or extra name
// but not two swapped ones.
constexpr const char *kSlotNames[] = {
    "DxgkDdiAddDevice",
    "DxgkDdiStartDevice",
    "DxgkDdiStopDevice",
    "DxgkDdiRemoveDevice",
    "DxgkDdiDispatchIoRequest",
    "DxgkDdiInterruptRoutine",
    "DxgkDdiDpcRoutine",
    "DxgkDdiQueryChildRelations",
    "DxgkDdiQueryChildStatus",
    "DxgkDdiQueryDeviceDescriptor",
    "DxgkDdiSetPowerState",
    "DxgkDdiNotifyAcpiEvent",
    "DxgkDdiResetDevice",
    "DxgkDdiUnload",
    "DxgkDdiQueryInterface",
    "DxgkDdiControlEtwLogging",
    "DxgkDdiQueryAdapterInfo",
    "DxgkDdiCreateDevice",
    "DxgkDdiCreateAllocation",
    "DxgkDdiDestroyAllocation",
    "DxgkDdiDescribeAllocation",
    "DxgkDdiGetStandardAllocationDriverData",
    "DxgkDdiAcquireSwizzlingRange",
    "DxgkDdiReleaseSwizzlingRange",
    "DxgkDdiPatch",
    "DxgkDdiSubmitCommand",
    "DxgkDdiPreemptCommand",
    "DxgkDdiBuildPagingBuffer",
    "DxgkDdiSetPalette",
    "DxgkDdiSetPointerPosition",
    "DxgkDdiSetPointerShape",
    "DxgkDdiResetFromTimeout",
    "DxgkDdiRestartFromTimeout",
    "DxgkDdiEscape",
    "DxgkDdiCollectDbgInfo",
    "DxgkDdiQueryCurrentFence",
    "DxgkDdiIsSupportedVidPn",
    "DxgkDdiRecommendFunctionalVidPn",
    "DxgkDdiEnumVidPnCofuncModality",
    "DxgkDdiSetVidPnSourceAddress",
    "DxgkDdiSetVidPnSourceVisibility",
    "DxgkDdiCommitVidPn",
    "DxgkDdiUpdateActiveVidPnPresentPath",
    "DxgkDdiRecommendMonitorModes",
    "DxgkDdiRecommendVidPnTopology",
    "DxgkDdiGetScanLine",
    "DxgkDdiStopCapture",
    "DxgkDdiControlInterrupt",
    "DxgkDdiCreateOverlay",
    "DxgkDdiDestroyDevice",
    "DxgkDdiOpenAllocation",
    "DxgkDdiCloseAllocation",
    "DxgkDdiRender",
    "DxgkDdiPresent",
    "DxgkDdiUpdateOverlay",
    "DxgkDdiFlipOverlay",
    "DxgkDdiDestroyOverlay",
    "DxgkDdiCreateContext",
    "DxgkDdiDestroyContext",
    "DxgkDdiLinkDevice",
    "DxgkDdiSetDisplayPrivateDriverFormat",
    "DxgkDdiDescribePageTable",
    "DxgkDdiUpdatePageTable",
    "DxgkDdiCreateProcess",
    "DxgkDdiDestroyProcess",
    "DxgkDdiRenderGdi",
    "DxgkDdiSubmitCommandVirtual",
    "DxgkDdiRenderKm",
    "Reserved",
    "DxgkDdiQueryVidPnHWCapability",
};
// The ULONG taken off is the Version word in front of the pointers, which has no name in the list.
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) ==
                  (sizeof(DRIVER_INITIALIZATION_DATA) - sizeof(ULONG)) / sizeof(PVOID),
              "one name per slot");

constexpr char kVideoKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Video";
constexpr char kClassKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class";
constexpr char kDisplayClass[] = "{4d36e968-e325-11ce-bfc1-08002be10318}";

// Each UTF-16 unit gives one character, and a unit from 0x80 up becomes '?'. Two names that differ
// just in such units therefore end as the same registry key.
std::string Ascii(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Each char is widened by itself with no decoding, which is right for ASCII. The callers here pass
// constant key names, digits and GUID text.
std::u16string Wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

std::string GuidText(const GUID &guid)
{
    // The text takes 38 characters, 32 hex digits with four dashes and two braces, so with its
    // terminator it fits in 40.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Translated resources: the memory BARs (marked as BARs) and the interrupt.
std::vector<uint8_t> BuildResources(simhw::Adapter &hardware)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
    for (const simhw::Bar &bar : hardware.Bars()) {
        // Port BARs are left out, and so is an index above 5, since a PCI device header has six
        // base address registers, 0 to 5.
        if (!bar.memory || bar.index > 5)
            continue;
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeMemory;
        d.Flags = CM_RESOURCE_MEMORY_BAR;
        d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(bar.physical);
        d.u.Memory.Length = bar.length;
        descriptors.push_back(d);
    }
    // The interrupt is added last, after the memory ranges, and is present even when the board has
    // no memory BAR. Level and vector are equal: slot 2 gives 18 for both.
    CM_PARTIAL_RESOURCE_DESCRIPTOR interrupt{};
    interrupt.Type = CmResourceTypeInterrupt;
    interrupt.u.Interrupt.Level = 16 + static_cast<ULONG>(hardware.Slot());
    interrupt.u.Interrupt.Vector = interrupt.u.Interrupt.Level;
    interrupt.u.Interrupt.Affinity = 1;
    descriptors.push_back(interrupt);

    // The three structures nest, each ending in an array declared with one element. Adding the
    // offsets of those arrays instead of the structure sizes keeps that built-in element from
    // being counted twice. A board with two memory BARs needs the three offsets plus three
    // descriptors.
    const size_t size = offsetof(CM_RESOURCE_LIST, List) +
                        offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                        offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                        descriptors.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    std::vector<uint8_t> bytes(size);
    auto *list = reinterpret_cast<PCM_RESOURCE_LIST>(bytes.data());
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].BusNumber = hardware.Bus();
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = static_cast<ULONG>(descriptors.size());
    std::memcpy(list->List[0].PartialResourceList.PartialDescriptors, descriptors.data(),
                descriptors.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    return bytes;
}

// Drops the state without calling the miniport's stop, remove or unload entries itself. Unload
// calls those first; Reset comes here directly.
void ForgetAll()
{
    KernelState &state = State();
    // The sink holds a bare pointer to its record, so it must be cut before the records are
    // destroyed, or a later interrupt would reach freed memory.
    for (auto &record : state.adapters)
        if (record->hardware)
            record->hardware->SetInterruptSink(nullptr);
    state.adapters.clear();
    // The table's pointers lead into the loaded library, so they are wiped before dlclose unmaps
    // that code.
    std::memset(&state.table, 0, sizeof(state.table));
    state.registered = false;
    if (state.library)
        dlclose(state.library);
    state.library = nullptr;
    state.driverObject = nullptr;
    state.liveMappings = 0;
    state.mappingsBeforeFailing = 0;
    state.failingMappings = 0;
    ForgetMappings();
    ForgetAllocations();
    ForgetDevices();
    ForgetAgpService();
}

} // namespace

// Called by the miniport from its DriverEntry. It stores the entry table and sets registered,
// without which AddAdapter refuses to create an adapter.
extern "C" NTSYSAPI NTSTATUS NTAPI DxgkInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                                  PDRIVER_INITIALIZATION_DATA data)
{
    if (!DriverObject || !data)
        return STATUS_INVALID_PARAMETER;
    if (data->Version != DXGKDDI_INTERFACE_VERSION_WIN7)
        return STATUS_REVISION_MISMATCH;
    // AddAdapter, StartAdapter, StopAdapter and RemoveAdapter call their entries without a null
    // test and rely on this check. A new unconditional call needs its slot added here; other slots
    // are tested where they are used.
    if (!data->DxgkDdiAddDevice || !data->DxgkDdiStartDevice || !data->DxgkDdiStopDevice ||
        !data->DxgkDdiRemoveDevice || !data->DxgkDdiUnload)
        return STATUS_INVALID_PARAMETER;
    // The table is copied whole, so the miniport may build it on its stack and later changes to
    // its own record have no effect.
    State().table = *data;
    State().registered = true;
    // An ending process leaves nothing with the graphics kernel.
    simnt::SetProcessRundown(&ReleaseProcess);
    return STATUS_SUCCESS;
}

namespace simdxgk
{

// Runs an entry point that is already in the process. The string overload ends here too, after it
// has found the entry in a shared library.
NTSTATUS LoadMiniport(DriverEntryFn driverEntry)
{
    KernelState &state = State();
    if (!driverEntry)
        return STATUS_INVALID_PARAMETER;
    state.driverObject = simnt::CreateDriverObject(u"\\Driver\\qxkmd");
    std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\qxkmd";
    // The service key has to exist before the entry point runs, since the path handed over names
    // it.
    sim::reg::CreateKey(Ascii(path));
    UNICODE_STRING registryPath;
    // The string borrows the local path's buffer, so it is valid just for the length of the
    // DriverEntry call and a miniport that needs it later must copy it.
    registryPath.Buffer = path.data();
    // Lengths count bytes and leave out the terminator: the 57 characters of this path give 114.
    registryPath.Length = registryPath.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    return driverEntry(state.driverObject, &registryPath);
}

NTSTATUS LoadMiniport(const std::string &sharedLibraryPath)
{
    // RTLD_NOW resolves the library's function references at once, so a kernel routine the
    // simulator lacks fails here with a recorded message and not at its first call. RTLD_LOCAL
    // keeps the miniport's symbols out of later lookups.
    void *library = dlopen(sharedLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        sim::debug::Record("kernel", 0, 0, std::string("dxgk: cannot load ") + dlerror());
        return STATUS_NO_SUCH_FILE;
    }
    auto entry = reinterpret_cast<DriverEntryFn>(dlsym(library, "DriverEntry"));
    if (!entry) {
        dlclose(library);
        return STATUS_NOT_FOUND;
    }
    // The handle is stored before the entry point runs and stays even if that fails. ForgetAll
    // closes it, so a failed load still needs an Unload or Reset.
    State().library = library;
    return LoadMiniport(entry);
}

bool Registered()
{
    return State().registered;
}
// The reference is to the live table, not a snapshot: after Unload or Reset its slots read as
// null.
const DRIVER_INITIALIZATION_DATA &Table()
{
    return State().table;
}
unsigned SlotCount()
{
    return sizeof(kSlotNames) / sizeof(kSlotNames[0]);
}
// Gives null past the end, so a caller can walk the names until null or count with SlotCount.
const char *SlotName(unsigned index)
{
    return index < SlotCount() ? kSlotNames[index] : nullptr;
}
const void *SlotValue(unsigned index)
{
    if (index >= SlotCount())
        return nullptr;
    const void *value = nullptr;
    // Slots are taken to start right behind the leading ULONG. With four-byte pointers, slot 2 is
    // read at 4 + 2 * 4 = 12. Copying the bytes avoids reading a function pointer through a
    // pointer of another type.
    std::memcpy(&value,
                reinterpret_cast<const uint8_t *>(&State().table) + sizeof(ULONG) + index * sizeof(PVOID),
                sizeof(value));
    return value;
}

// Returns the new index, or -1 with the reason in LastStatus. The record joins the adapter list
// after DxgkDdiAddDevice succeeds, so a lookup by index from inside that call finds nothing and a
// failed add uses up no index.
int AddAdapter(const AdapterSetup &setup)
{
    KernelState &state = State();
    if (!state.registered) {
        state.lastStatus = STATUS_DEVICE_NOT_READY;
        return -1;
    }
    auto record = std::make_unique<AdapterRecord>();
    // This is the position push_back will give the record below, so nothing may be added to the
    // list in between.
    record->index = static_cast<int>(state.adapters.size());
    record->hardware = simhw::Adapter::Create(setup.hardware);
    if (!record->hardware) {
        state.lastStatus = STATUS_INSUFFICIENT_RESOURCES;
        return -1;
    }
    if (setup.commandEngine)
        simhw::CommandEngine::AttachTo(*record->hardware);
    // The four digits name the instance under the display class: adapter 0 gets the class GUID
    // followed by \0000, unless the setup supplies its own key name.
    char instance[8];
    std::snprintf(instance, sizeof(instance), "%04d", record->index);
    record->driverKeyName = setup.driverKeyName.empty() ? Wide(std::string(kDisplayClass) + "\\" + instance)
                                                        : setup.driverKeyName;
    // The index goes into the first field and the last byte, so adapters have different GUIDs and
    // therefore different video keys. Adapter 1 starts with 5158A001 and ends in 01.
    record->guid = GUID{0x5158A000u + static_cast<ULONG>(record->index),
                        0x0D1F,
                        0x4A11,
                        {0x9C, 0x5E, 0x51, 0x58, 0x00, 0x00, 0x00, static_cast<UCHAR>(record->index)}};
    record->registryPath = Wide(std::string(kVideoKey) + "\\" + GuidText(record->guid) + "\\0000");
    // Both registry keys are made before the miniport is called, so it can open them as early as
    // DxgkDdiAddDevice.
    sim::reg::CreateKey(Ascii(record->registryPath));
    sim::reg::CreateKey(std::string(kClassKey) + "\\" + Ascii(record->driverKeyName));

    simnt::DeviceProperties properties;
    properties.busNumber = record->hardware->Bus();
    // A PCI address has the device number in its high word and the function in the low one. Device
    // 3 gives 0x30000, function 0.
    properties.address = static_cast<ULONG>(record->hardware->DeviceNumber()) << 16;
    properties.driverKeyName = record->driverKeyName;
    properties.deviceDescription = u"Simulated display adapter";
    record->pdo = simnt::CreatePhysicalDeviceObject(properties);
    record->resources = BuildResources(*record->hardware);
    FillInterface(*record);
    // The bare pointer stays good after the move into the list, because the record itself lives on
    // the heap and a growing vector moves just the owning pointers.
    AdapterRecord *raw = record.get();
    // The sink may be set this early because DeliverInterrupt ignores the line until the adapter
    // has started.
    record->hardware->SetInterruptSink([raw] { DeliverInterrupt(raw); });

    NTSTATUS status = state.table.DxgkDdiAddDevice(record->pdo, &record->context);
    state.lastStatus = status;
    if (!NT_SUCCESS(status)) {
        // The record is destroyed on return, so the sink that points at it must go first.
        record->hardware->SetInterruptSink(nullptr);
        return -1;
    }
    record->added = true;
    state.adapters.push_back(std::move(record));
    return raw->index;
}

NTSTATUS LastStatus()
{
    return State().lastStatus;
}

// Asks the miniport whether the adapter belongs to a chain and, if so, gives it an engine ordinal.
// StartAdapter calls this when nobody has; a caller may also do so earlier to choose the linking
// order.
NTSTATUS LinkAdapter(int index, LINKED_DEVICE *linked)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->added || !State().table.DxgkDdiLinkDevice)
        return STATUS_INVALID_PARAMETER;
    LINKED_DEVICE local{};
    // Set before the call and whatever its result, so StartAdapter does not ask a second time
    // after a refusal.
    record->linkAsked = true;
    NTSTATUS status = State().table.DxgkDdiLinkDevice(record->pdo, record->context, &local);
    // The caller gets the record even when the miniport failed; it then holds zeros except for
    // what the miniport wrote.
    if (linked)
        *linked = local;
    // The members of a chain are its engines, in the order they were linked.
    if (NT_SUCCESS(status) && local.NumberOfLinksInChain > 1 && !record->linked) {
        // The ordinal is the number of adapters already linked under the same chain id: the first
        // gets 0, the second 1. An adapter that is linked already skips this, so asking again
        // cannot renumber it.
        UINT members = 0;
        for (const auto &other : State().adapters)
            members += other->added && other->linked && other->chainUid == local.ChainUid;
        record->linked = true;
        record->chainUid = local.ChainUid;
        record->engineOrdinal = members;
    }
    return status;
}

// The adapter asked about comes first, started or not; the other members follow in list order and
// must be started. An unknown index gives an empty list, and an adapter outside a chain gives just
// itself.
std::vector<int> EngineAdapters(int index)
{
    std::vector<int> engines;
    AdapterRecord *record = Find(index);
    if (!record)
        return engines;
    engines.push_back(index);
    if (!record->linked)
        return engines;
    for (const auto &other : State().adapters)
        if (other.get() != record && other->linked && other->chainUid == record->chainUid && other->started)
            engines.push_back(other->index);
    return engines;
}

namespace detail
{
// Ordinal 0 means the record passed in, not the chain's first engine; ChainLead finds that one. If
// no started member has the ordinal, the record itself comes back, so the result is null just for
// a null record.
AdapterRecord *ChainMember(AdapterRecord *record, UINT engineOrdinal)
{
    if (!record || !record->linked || engineOrdinal == 0)
        return record;
    for (const auto &other : State().adapters)
        if (other->linked && other->chainUid == record->chainUid && other->engineOrdinal == engineOrdinal &&
            other->started)
            return other.get();
    return record;
}

AdapterRecord *ChainLead(AdapterRecord *record)
{
    if (!record || !record->linked || record->engineOrdinal == 0)
        return record;
    // Unlike ChainMember, this accepts a lead that is added but not started. Without such a lead
    // the caller gets its own record back.
    for (const auto &other : State().adapters)
        if (other->added && other->linked && other->chainUid == record->chainUid && other->engineOrdinal == 0)
            return other.get();
    return record;
}
} // namespace detail

namespace
{

// For the kernel's own questions: the buffer is passed straight to the miniport without probe or
// copy, and the zeroed arguments leave the input pointer null.
NTSTATUS AskAdapter(AdapterRecord *record, DXGK_QUERYADAPTERINFOTYPE type, void *out, UINT size)
{
    auto query = reinterpret_cast<PDXGKDDI_QUERYADAPTERINFO>(State().table.DxgkDdiQueryAdapterInfo);
    if (!query)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_QUERYADAPTERINFO args = {};
    args.Type = type;
    args.pOutputData = out;
    args.OutputDataSize = size;
    return query(record->context, &args);
}

// The operating system's questions after a start, with its own buffers:
// the segment count first, then the descriptors.
void AskAdapterInformation(AdapterRecord *record)
{
    StartQueries &q = record->startQueries;
    // Answers of an earlier start are cleared first, so a query that fails now cannot leave old
    // data behind.
    q = StartQueries{};
    q.privateRecord.assign(180, 0);
    q.privateStatus = AskAdapter(record, DXGKQAITYPE_UMDRIVERPRIVATE, q.privateRecord.data(), 180);
    q.capsStatus = AskAdapter(record, DXGKQAITYPE_DRIVERCAPS, &q.caps, sizeof q.caps);
    // The first segment query has a null descriptor pointer and so asks for the count alone.
    DXGK_QUERYSEGMENTOUT count = {};
    q.segmentStatus = AskAdapter(record, DXGKQAITYPE_QUERYSEGMENT, &count, sizeof count);
    // A count of 0 or above 16 ends here with the first query's status and no descriptors. A count
    // of 3 makes room for three and asks again, and the second answer's status replaces the first.
    if (NT_SUCCESS(q.segmentStatus) && count.NbSegment > 0 && count.NbSegment <= 16) {
        q.descriptors.assign(count.NbSegment, DXGK_SEGMENTDESCRIPTOR{});
        // q.segments points into q.descriptors, so resizing that vector, or copying the record and
        // dropping the original, leaves the pointer dangling.
        q.segments.pSegmentDescriptor = q.descriptors.data();
        q.segmentStatus = AskAdapter(record, DXGKQAITYPE_QUERYSEGMENT, &q.segments, sizeof q.segments);
    }
}

} // namespace

// The adapter must be added and not running; after StopAdapter it can be started again. Both
// output pointers may be null, and those given are filled even when the start fails.
NTSTATUS StartAdapter(int index, ULONG *sources, ULONG *children)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->added || record->started)
        return STATUS_INVALID_PARAMETER;
    // The platform links every adapter before its start, chain or not.
    if (!record->linkAsked && State().table.DxgkDdiLinkDevice)
        LinkAdapter(index);
    DXGK_START_INFO startInfo{};
    startInfo.RequiredDmaQueueEntry = 0;
    startInfo.AdapterGuid = record->guid;
    ULONG sourceCount = 0, childCount = 0;
    NTSTATUS status = State().table.DxgkDdiStartDevice(record->context, &startInfo, &record->kernelInterface,
                                                       &sourceCount, &childCount);
    if (sources)
        *sources = sourceCount;
    if (children)
        *children = childCount;
    // The graphics kernel stops an adapter only after a start it saw succeed;
    // a failed start leaves the miniport to clean up at removal.
    record->started = NT_SUCCESS(status);
    if (record->started) {
        record->childCount = childCount;
        // Work queued during the start runs before the first question, and the second call runs
        // what the questions caused. Both must come after started is set, since RunDpcs passes
        // over the miniport routine of an adapter that has not started.
        RunDpcs();
        AskAdapterInformation(record);
        QueryChildrenAfterStart(*record);
        RunDpcs();
    }
    return status;
}

const StartQueries &AdapterStartQueries(int index)
{
    // An unknown index gets this shared empty record, so the returned reference is always bound to
    // a live object.
    static const StartQueries none;
    AdapterRecord *record = Find(index);
    return record ? record->startQueries : none;
}

NTSTATUS StopAdapter(int index)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->started)
        return STATUS_INVALID_PARAMETER;
    // Allocations, devices and the DMA aperture are given up while started is still true and the
    // miniport still runs, so the teardown comes before DxgkDdiStopDevice.
    DestroyAdapterAllocations(index);
    DestroyAdapterDevices(index);
    ReleaseDmaAperture(record);
    NTSTATUS status = State().table.DxgkDdiStopDevice(record->context);
    // Cleared after the stop call, so an interrupt raised during it still reaches the miniport.
    // The adapter counts as stopped whatever status came back, and its outstanding DPC and child
    // requests are dropped.
    record->started = false;
    record->dpcRequested = false;
    record->requery.clear();
    return status;
}

void ResetAdapter(int index)
{
    AdapterRecord *record = Find(index);
    // Being added is enough here, so an adapter that is stopped or whose start failed can be reset
    // too.
    if (record && record->added && State().table.DxgkDdiResetDevice)
        State().table.DxgkDdiResetDevice(record->context);
}

// Stops a running adapter first, then takes it from the miniport. The record and its hardware stay
// in the list, so the indices of other adapters do not shift and Hardware still answers for this
// one.
NTSTATUS RemoveAdapter(int index)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->added)
        return STATUS_INVALID_PARAMETER;
    if (record->started)
        StopAdapter(index);
    NTSTATUS status = State().table.DxgkDdiRemoveDevice(record->context);
    // A removed adapter leaves its chain: a later board of the same chain
    // id is not reached through it.
    record->added = false;
    record->linked = false;
    // The context belonged to the miniport and ended with the remove call. Once it is null,
    // MiniportContext can no longer hand it out.
    record->context = nullptr;
    record->hardware->SetInterruptSink(nullptr);
    return status;
}

// The order matters: adapters are removed while the miniport is whole, then its unload entry runs,
// and ForgetAll closes the library last because the code just called lives in it.
void Unload()
{
    KernelState &state = State();
    for (auto &record : state.adapters)
        if (record->added)
            RemoveAdapter(record->index);
    if (state.registered && state.table.DxgkDdiUnload)
        state.table.DxgkDdiUnload();
    ForgetAll();
}

// Counts removed adapters too, so an index below this number may still have no context; Started
// tells whether it is running.
size_t AdapterCount()
{
    return State().adapters.size();
}
PVOID MiniportContext(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->context : nullptr;
}
simhw::Adapter *Hardware(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->hardware.get() : nullptr;
}
PDEVICE_OBJECT PhysicalDeviceObject(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->pdo : nullptr;
}
// Gives the adapter's key under Control\Video, while ClassKeyPath gives the one under
// Control\Class. Both give an empty string for an unknown index.
std::string DriverKeyPath(int index)
{
    AdapterRecord *record = Find(index);
    return record ? Ascii(record->registryPath) : std::string();
}
std::string ClassKeyPath(int index)
{
    AdapterRecord *record = Find(index);
    return record ? std::string(kClassKey) + "\\" + Ascii(record->driverKeyName) : std::string();
}
GUID AdapterGuid(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->guid : GUID{};
}
bool Started(int index)
{
    AdapterRecord *record = Find(index);
    return record && record->started;
}

// Repeats rounds until one finds nothing to do, so work that queues more work is finished before
// the return. A miniport that requests a DPC from its DPC routine without end keeps this from
// returning.
void RunDpcs()
{
    KernelState &state = State();
    // WatchTimeouts is asked just when a round ran nothing, because the || skips it otherwise. If
    // it returns true, another round follows.
    for (bool ran = true; ran; ran = ran || detail::WatchTimeouts()) {
        ran = RunChildRequeries();
        for (auto &record : state.adapters) {
            if (!record->dpcRequested || !record->started)
                continue;
            // The request is cleared before the routine runs, so one made inside the routine
            // survives and is served in the next round.
            record->dpcRequested = false;
            ran = true;
            if (state.table.DxgkDdiDpcRoutine) {
                KIRQL old = KeGetCurrentIrql();
                simnt::SetIrql(DISPATCH_LEVEL);
                state.table.DxgkDdiDpcRoutine(record->context);
                simnt::SetIrql(old);
            }
        }
        if (simnt::RunPendingDpcs() != 0)
            ran = true;
    }
}

void RunFor(uint64_t duration, uint64_t step)
{
    // A step of zero would never move the loop forward, so it counts as one.
    if (step == 0)
        step = 1;
    for (uint64_t passed = 0; passed < duration; passed += step) {
        // The last step is cut to what remains: a duration of 10 in steps of 4 advances by 4, 4
        // and 2. DPCs run after each advance, so a smaller step lets the miniport react closer to
        // the moment its work falls due.
        sim::ClockAdvance(std::min(step, duration - passed));
        RunDpcs();
    }
}

// The reference follows the live list, so it shows later notifications too and ends with the
// record at Unload or Reset.
const std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> &Notifications(int index)
{
    static const std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> none;
    AdapterRecord *record = Find(index);
    return record ? record->notifications : none;
}
const std::vector<DXGK_CHILD_STATUS> &ChildStatuses(int index)
{
    static const std::vector<DXGK_CHILD_STATUS> none;
    AdapterRecord *record = Find(index);
    return record ? record->childStatuses : none;
}
unsigned SynchronizedCount(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->synchronized : 0;
}
unsigned NotifyDpcCount(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->notifyDpcs : 0;
}
size_t LiveMappingCount()
{
    return State().liveMappings;
}
// The two counts replace earlier ones and do not add to them; zeros in both restore the state that
// ForgetAll leaves.
void FailMappings(unsigned count, unsigned after)
{
    State().mappingsBeforeFailing = after;
    State().failingMappings = count;
}

// Returns to a state with no miniport and does not run its remove or unload entries. It also
// clears what Unload leaves standing: the hybrid manager, the scheduler, mode acquisitions, VidPns
// and the last status.
void Reset()
{
    ForgetAll();
    ForgetHybridManager();
    ForgetScheduler();
    ForgetModeAcquisitions();
    ForgetVidPns();
    State().lastStatus = STATUS_SUCCESS;
}

} // namespace simdxgk
