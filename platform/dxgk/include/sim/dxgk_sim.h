#pragma once
// Test control of the simulated graphics kernel: it loads a display
// miniport, keeps the entry table the miniport registers, and adds, links,
// starts, stops, resets and removes simulated adapters the way the
// operating system does. Drivers never include this.
//
// Each adapter gets a simulated adapter (simhw), a physical device object
// (simnt) and a driver key
//   "\Registry\Machine\SYSTEM\CurrentControlSet\Control\Video\{guid}\0000"
// that tests may seed before the start and read back after. Its interrupt
// line calls the miniport's DxgkDdiInterruptRoutine inline; DPCs the
// miniport asks for (DxgkCbQueueDpc) run, with the kernel's DPC queue, when
// RunDpcs is called and at the end of every start.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <dispmprt.h>
#include "sim/adapter.h"
#include "sim/export.h"

namespace simdxgk
{

typedef NTSTATUS(NTAPI *DriverEntryFn)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// Loads the miniport's shared library and calls its DriverEntry, or calls a
// DriverEntry linked into the test. Returns what DriverEntry returned.
SIM_API NTSTATUS LoadMiniport(const std::string &sharedLibraryPath);
SIM_API NTSTATUS LoadMiniport(DriverEntryFn driverEntry);
// True once DxgkInitialize accepted a table.
SIM_API bool Registered();
SIM_API const DRIVER_INITIALIZATION_DATA &Table();
// Names of the table's pointer slots in table order (0 = DxgkDdiAddDevice).
SIM_API unsigned SlotCount();
SIM_API const char *SlotName(unsigned index);
SIM_API const void *SlotValue(unsigned index);

struct AdapterSetup {
    simhw::AdapterConfig hardware;
    // Driver key name as the device property reports it; empty: the display
    // class key "{4d36e968-e325-11ce-bfc1-08002be10318}\000N".
    std::u16string driverKeyName;
    // Attaches the simulated command engine (sim/command_engine.h) before
    // the driver sees the adapter.
    bool commandEngine = false;
};

// Adds an adapter and calls DxgkDdiAddDevice. Returns its index, or -1 (the
// status is in LastStatus()).
SIM_API int AddAdapter(const AdapterSetup &setup = {});
SIM_API NTSTATUS LastStatus();
// Links an added adapter into the chain DxgkDdiLinkDevice answers: the
// chain's members are its engines in the order of linking, and a context of
// the lead whose engine affinity names member k's engine runs there.
SIM_API NTSTATUS LinkAdapter(int index, LINKED_DEVICE *linked = nullptr);
// The adapters whose engines run the contexts of an adapter: itself first,
// then the other started members of its link chain.
SIM_API std::vector<int> EngineAdapters(int index);
SIM_API NTSTATUS StartAdapter(int index, ULONG *sources = nullptr, ULONG *children = nullptr);
SIM_API NTSTATUS StopAdapter(int index);
SIM_API void ResetAdapter(int index);
SIM_API NTSTATUS RemoveAdapter(int index);
// Stops and removes what is left, then calls DxgkDdiUnload and unloads the
// miniport's library.
SIM_API void Unload();

SIM_API size_t AdapterCount();
SIM_API PVOID MiniportContext(int index);
SIM_API simhw::Adapter *Hardware(int index);
SIM_API PDEVICE_OBJECT PhysicalDeviceObject(int index);
SIM_API std::string DriverKeyPath(int index);
SIM_API std::string ClassKeyPath(int index); // "...\Control\Class\" + driver key name
SIM_API GUID AdapterGuid(int index);
SIM_API bool Started(int index);

// Runs the DPCs the miniport asked for, then the kernel's DPC queue; then,
// at passive level, the child-status queries the miniport's indications
// asked for (and the DPCs those queue), until nothing is left.
SIM_API void RunDpcs();
// Lets virtual time pass in steps of 'step' (100-ns units), running the
// DPCs and the queued child work after each step.
SIM_API void RunFor(uint64_t duration, uint64_t step = 10000);
// What the miniport reported through the callbacks.
SIM_API const std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> &Notifications(int index);
SIM_API const std::vector<DXGK_CHILD_STATUS> &ChildStatuses(int index);
SIM_API unsigned NotifyDpcCount(int index);
// DxgkCbSynchronizeExecution calls of the adapter's driver (each runs at the
// interrupt's level with the interrupt routine held off).
SIM_API unsigned SynchronizedCount(int index);
// Mappings made through DxgkCbMapMemory and not yet unmapped.
SIM_API size_t LiveMappingCount();
// After 'after' more memory mappings (port ranges are not counted), the
// next 'count' fail with STATUS_INSUFFICIENT_RESOURCES.
SIM_API void FailMappings(unsigned count, unsigned after = 0);

// ---- Child devices, as the operating system asks for them ----
// After a successful start the graphics kernel asks for the child
// relations (an array of the reported child count plus one), then the
// connection status of every child it can poll (NonDestructiveOnly FALSE),
// then, for connected video outputs, the EDID: 128 bytes at offset 0 and,
// when byte 126 announces an extension, 128 more at offset 128. Every
// DxgkCbIndicateChildStatus makes it ask the status of that child again
// (NonDestructiveOnly TRUE) and, when connected, its EDID, the next time
// RunDpcs runs. What it learnt is kept per child.
struct Child {
    DXGK_CHILD_DESCRIPTOR descriptor{};
    NTSTATUS statusResult = STATUS_NOT_SUPPORTED;
    bool connected = false;
    NTSTATUS descriptorStatus = STATUS_NOT_SUPPORTED; // of the base block
    NTSTATUS extensionStatus = STATUS_NOT_SUPPORTED;  // of the extension block, when asked
    std::vector<uint8_t> edid;                        // the bytes received
    unsigned statusQueries = 0;
};
SIM_API NTSTATUS ChildRelationsStatus(int index);
SIM_API const std::vector<Child> &Children(int index);
// The child with the given UID, or null.
SIM_API const Child *FindChild(int index, ULONG childUid);
// Asks every child's status again (NonDestructiveOnly TRUE), as an ACPI
// event with DXGK_ACPI_POLL_DISPLAY_CHILDREN makes the system do.
SIM_API void PollChildren(int index);

// ---- The platform's ACPI namespace of the adapter's device ----
// DxgkCbEvalAcpiMethod for the adapter (child UID 0xFFFFFFFF) answers the
// methods a test sets; any other method fails with STATUS_NOT_SUPPORTED.
struct AcpiMethod {
    enum Kind { Failing, Integers, Package, LidState } kind = Failing;
    NTSTATUS failure = STATUS_UNSUCCESSFUL;
    std::vector<uint32_t> values; // the integers, or the package's elements
    // The output's count and length words as the firmware writes them;
    // kTrue: the true ones (a lying firmware gives others).
    static constexpr uint32_t kTrue = 0xFFFFFFFF;
    uint32_t countWord = kTrue;
    uint32_t lengthWord = kTrue;

    static AcpiMethod Integer(uint32_t value) { return {Integers, 0, {value}}; }
    static AcpiMethod List(std::vector<uint32_t> values) { return {Integers, 0, std::move(values)}; }
    static AcpiMethod Fails(NTSTATUS status = STATUS_UNSUCCESSFUL) { return {Failing, status, {}}; }
    // One integer: 1 while the lid of the adapter's monitors is open, else 0.
    static AcpiMethod Lid() { return {LidState, 0, {}}; }
};
SIM_API void SetAcpiMethod(int index, const char *name, const AcpiMethod &method);
// A method of one child device (such as _DGS of an output).
SIM_API void SetChildAcpiMethod(int index, ULONG childUid, const char *name, const AcpiMethod &method);
struct AcpiCall {
    std::string name;
    std::vector<uint32_t> arguments; // integer arguments in order
    NTSTATUS status = STATUS_SUCCESS;
};
SIM_API const std::vector<AcpiCall> &AcpiCalls(int index);
// A board whose firmware lists its display outputs: _DOD answers the
// outputs' ACPI identifiers, _DOS takes the switching policy and answers
// nothing.
SIM_API void SetAcpiDisplayOutputs(int index, const std::vector<uint32_t> &ids);
// An ACPI event delivered to DxgkDdiNotifyAcpiEvent; the graphics kernel
// polls the children when the answer asks it to, and asks for a hot-key
// functional VidPN when it asks for a display-mode change. Returns the AcpiFlags the
// miniport answered (and the call's status in *status).
SIM_API ULONG NotifyAcpiEvent(int index, DXGK_EVENT_TYPE type, ULONG event, NTSTATUS *status = nullptr);
// The lid of the notebook's panel opens or closes: the monitors' lid
// (sim/monitors.h) changes and the power-state event 4 follows.
SIM_API ULONG SwitchLid(int index, bool open);

// The outside hybrid manager: a named device "\Device\NTPNP_PCI0023" that
// answers internal device-control code 0x233008 with the chosen status and
// keeps the table it received.
SIM_API void InstallHybridManager(NTSTATUS answer, bool pending = false);
SIM_API void RemoveHybridManager();

// An escape to the miniport of a started adapter with the caller's private
// data, naming the miniport's device and context (null: none), as the
// D3DKMT thunk hands it on once it has resolved the caller's handles; and
// an adapter query of the graphics kernel's (or, with its private type, the
// hybrid manager's). The data is probed and copied into kernel memory
// first; a buffer the caller cannot read, an empty one or one above 64 KB
// fails with STATUS_INVALID_PARAMETER before the miniport is called.
SIM_API NTSTATUS Escape(int index, HANDLE device, UINT flags, void *data, UINT size, HANDLE context);
// Whether the caller can hand over size bytes at data (the probe the
// graphics kernel makes before it copies a caller's buffer).
SIM_API bool CallerReadable(const void *data, UINT size);
SIM_API NTSTATUS QueryAdapterInfo(int index, ULONG type, void *data, UINT size);

// What the graphics kernel asked the miniport right after a successful start,
// as the operating system does: the private adapter record (type 0, 180
// bytes), the driver capabilities (type 1) and the memory segments (type 2).
struct StartQueries {
    NTSTATUS privateStatus = STATUS_NOT_SUPPORTED;
    std::vector<uint8_t> privateRecord; // 180 bytes
    NTSTATUS capsStatus = STATUS_NOT_SUPPORTED;
    DXGK_DRIVERCAPS caps{};
    NTSTATUS segmentStatus = STATUS_NOT_SUPPORTED;
    DXGK_QUERYSEGMENTOUT segments{}; // pSegmentDescriptor points into descriptors
    std::vector<DXGK_SEGMENTDESCRIPTOR> descriptors;
};
SIM_API const StartQueries &AdapterStartQueries(int index);
SIM_API unsigned HybridManagerRequests();
SIM_API const std::vector<uint8_t> &HybridManagerTable();

// ---- Scheduling, as the operating system's scheduler does it ----
// A command buffer of a context (the miniport's handle from
// DxgkDdiCreateContext) goes through DxgkDdiRender into a DMA buffer the
// graphics kernel places at the top of the first memory segment, through
// DxgkDdiPatch with the allocations' addresses, and through
// DxgkDdiSubmitCommand with the adapter's next fence ID. Completions arrive
// through the interrupt (DXGK_INTERRUPT_DMA_COMPLETED); the graphics kernel
// keeps the last completed fence per node and runs the DPC when RunDpcs is
// called.
struct RenderAllocation {
    HANDLE driverAllocation = nullptr; // hDeviceSpecificAllocation
    UINT segmentId = 0;                // where the graphics kernel placed it (0: nowhere)
    uint64_t address = 0;              // its physical (GPU) address in that segment
};
struct Submission {
    HANDLE context = nullptr;
    std::vector<uint8_t> command;
    std::vector<RenderAllocation> allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    UINT submitFlags = 0;          // DXGK_SUBMITCOMMANDFLAGS
    bool placeAfterRender = false; // Render sees the allocations unplaced; Patch places them
    UINT dmaBufferSize = 0;        // 0: the context's DMA buffer size, or the command's if larger
};
struct SubmissionResult {
    NTSTATUS renderStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS patchStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS submitStatus = STATUS_UNSUCCESSFUL;
    UINT fenceId = 0;                               // the submission's fence; 0 when it was not submitted
    uint32_t dmaGpu = 0;                            // GPU address of the DMA buffer
    uint8_t *dma = nullptr;                         // the DMA buffer as the CPU sees it
    UINT dmaSize = 0;                               // bytes handed to Render
    UINT dmaLength = 0;                             // bytes Render filled
    std::vector<uint8_t> privateData;               // the DMA buffer's private data after Patch
    std::vector<D3DDDI_PATCHLOCATIONLIST> patchOut; // the patch list Render carried over
    // The adapter whose engine ran it and whose fences count it: the
    // adapter's own, or the member of its link chain the context's engine
    // affinity names (-1: none).
    int engineIndex = -1;
};
// Sets the DMA-buffer size the graphics kernel gives a context's Render calls
// (the context's DmaBufferSize); 20 KB when never set.
SIM_API void SetContextDmaBufferSize(HANDLE context, UINT bytes);
SIM_API SubmissionResult Submit(int index, const Submission &submission);
// The fence the next submission gets (fences increase by one and wrap).
SIM_API void SetNextFenceId(int index, UINT fence);
SIM_API UINT LastSubmittedFence(int index);
// The last fence reported completed on a node, as the scheduler keeps it.
SIM_API UINT LastCompletedFence(int index, UINT node = 0);
SIM_API unsigned CompletedCount(int index);
// The last preemption fence reported.
SIM_API UINT LastPreemptedFence(int index);
// DxgkDdiQueryCurrentFence of node 0.
SIM_API UINT QueryCurrentFence(int index, UINT node = 0);
// DxgkDdiControlInterrupt for the vertical blank, and DxgkDdiGetScanLine.
SIM_API NTSTATUS ControlVsync(int index, bool enable);
SIM_API NTSTATUS GetScanLine(int index, UINT target, UINT *line, bool *inVerticalBlank);
// The vertical blanks reported (DXGK_INTERRUPT_CRTC_VSYNC) per target.
SIM_API unsigned VsyncCount(int index, UINT target);
// Allocations, created, opened, described and destroyed the way the graphics
// kernel does for the runtime of the current process (or for itself, for a
// standard allocation). Each successful creation gets a kernel handle that
// DxgkCbGetHandleData resolves to the miniport's allocation. Private data is
// copied into kernel memory for the call and back afterwards (so the
// miniport's rewrites show); a failed call registers nothing. Stopping an
// adapter destroys what is left of its allocations.
//
// The graphics kernel places each allocation once, when it is created: first
// fit in the lowest-numbered segment that both its read and its write segment
// sets allow (the read set alone when the write set is empty), page-aligned
// (or at its alignment when larger), never in the DMA-buffer area at the top
// of segment 1. Patch gets those places. A place in local memory is backed by
// the adapter's video memory, which the command engine reads and writes; a
// place in the aperture is backed by one run of system RAM pages that the
// miniport maps there through its paging buffer (and unmaps when the
// allocation goes), so an engine with a GART reaches it. A place in the
// invisible local segment, or an aperture place RAM has no run for, is
// backed by a host block of the graphics kernel that serves CPU locks only.
// An allocation no segment can hold stays unplaced (segment 0).
struct Allocation {
    D3DKMT_HANDLE handle = 0;
    HANDLE driverAllocation = nullptr; // the miniport's hAllocation
    HANDLE resource = nullptr;         // the miniport's hResource, or null
    DXGK_ALLOCATIONINFO info{};        // as the miniport filled it (its private-data pointer cleared)
    std::vector<uint8_t> privateData;  // after the call
    UINT segmentId = 0;                // where it was placed (0: nowhere)
    uint64_t address = 0;              // its GPU address in that segment
    uint8_t *cpu = nullptr;            // what backs it, as the CPU sees it
    bool callerPages = false;          // backed by the creator's own memory (cpu points at it)
};
struct CreateAllocationsCall {
    std::vector<uint8_t> callData;                 // call-level private data (empty: none)
    std::vector<std::vector<uint8_t>> privateData; // one per allocation
    bool resource = false;                         // the Resource flag
    HANDLE existingResource = nullptr;             // hResource handed in
    std::vector<const void *> systemMemory; // per allocation: the caller's memory (none, or null: none)
};
// Answers the allocations made (empty on failure) and, in *resource, the
// hResource the miniport handed back.
//
// An allocation over the caller's memory keeps those pages: they must start
// on a page and be mapped writable for the miniport's whole size (rounded
// up to pages), and the miniport must allow an aperture segment. The pages
// are locked and mapped into the aperture through the miniport's paging
// call, and the CPU sees the caller's own address. A misaligned start or a
// refused segment set gives STATUS_INVALID_PARAMETER, pages that cannot be
// locked STATUS_ACCESS_VIOLATION, a full aperture STATUS_NO_MEMORY; the
// miniport then destroys what the call made.
SIM_API NTSTATUS CreateAllocations(int index, const CreateAllocationsCall &call,
                                   std::vector<Allocation> *made = nullptr, HANDLE *resource = nullptr);
// A standard allocation: the size query, the description into a buffer of
// the size answered, then the creation from it. 'data' is the type's
// D3DKMDT_*SURFACEDATA record, updated by the miniport (pitches).
SIM_API NTSTATUS CreateStandardAllocation(int index, D3DKMDT_STANDARDALLOCATION_TYPE type, void *data,
                                          Allocation *made = nullptr);
// The size query alone: what DxgkDdiGetStandardAllocationDriverData answers.
SIM_API NTSTATUS QueryStandardAllocationSizes(int index, D3DKMDT_STANDARDALLOCATION_TYPE type, void *data,
                                              UINT *allocationSize, UINT *resourceSize);
SIM_API NTSTATUS DescribeAllocation(int index, D3DKMT_HANDLE handle, DXGKARG_DESCRIBEALLOCATION *out);
// Opens allocations for a device of the current process; *deviceSpecific
// gets what the miniport stored for each.
SIM_API NTSTATUS OpenAllocations(int index, HANDLE device, const std::vector<D3DKMT_HANDLE> &handles,
                                 bool create = false, std::vector<HANDLE> *deviceSpecific = nullptr);
// Destroys allocations by handle (with their resource given as hResource
// when 'resource' is set), or, with destroyResource, the whole resource.
SIM_API NTSTATUS DestroyAllocations(int index, const std::vector<D3DKMT_HANDLE> &handles,
                                    HANDLE resource = nullptr, bool destroyResource = false);
// An unswizzling range for an allocation (the CPU is about to touch a tiled
// surface through the visible local segment at cpuAddress), and its release.
// 'privateWord' is the private-data word of the lock that asked for it.
SIM_API NTSTATUS AcquireSwizzlingRange(int index, D3DKMT_HANDLE handle, UINT rangeId, UINT segmentId,
                                       ULONGLONG cpuAddress, UINT privateWord = 0);
SIM_API NTSTATUS ReleaseSwizzlingRange(int index, D3DKMT_HANDLE handle, UINT rangeId, UINT privateWord = 0);
SIM_API const Allocation *FindAllocation(D3DKMT_HANDLE handle);
SIM_API size_t LiveAllocationCount(int index);
// The bytes of a segment no allocation occupies (its DMA-buffer area and
// the reserved first page not counted).
SIM_API uint64_t SegmentFreeBytes(int index, UINT segmentId);
// Devices and contexts, as the runtime asks for them on behalf of the
// current process (simnt::SwitchProcess chooses it). CreateDevice answers
// the miniport's device handle, or null with the status in LastStatus().
// Destroying a device first destroys its contexts, as the graphics kernel
// does; stopping an adapter destroys what is left of its devices, each in
// its own process. DestroyProcessDevices is the process-exit clean-up.
struct ContextSetup {
    UINT nodeOrdinal = 0;
    UINT engineAffinity = 1;
    UINT flags = 0;               // DXGK_CREATECONTEXTFLAGS: bit 1 GDI context
    DXGK_CONTEXTINFO preset = {}; // what the graphics kernel puts in before the call
};
SIM_API HANDLE CreateDevice(int index, UINT flags = 0);
SIM_API NTSTATUS DestroyDevice(int index, HANDLE device);
// Fills *info with what the miniport reported.
SIM_API HANDLE CreateContext(int index, HANDLE device, const ContextSetup &setup = {},
                             DXGK_CONTEXTINFO *info = nullptr);
SIM_API NTSTATUS DestroyContext(int index, HANDLE context);
SIM_API size_t LiveDeviceCount(int index);
SIM_API size_t LiveContextCount(int index);
SIM_API void DestroyProcessDevices(HANDLE processId);
// The handle user mode holds for a live device or context (what
// D3DKMTCreateDevice and D3DKMTCreateContext answer); 0 for anything else.
SIM_API D3DKMT_HANDLE UserHandle(HANDLE deviceOrContext);
// What a user-mode handle names, only for a live object of the current
// process: the miniport's device (and its adapter in *index), or the
// miniport's context (its adapter and device besides); null otherwise.
SIM_API HANDLE UserDevice(D3DKMT_HANDLE handle, int *index = nullptr);
SIM_API HANDLE UserContext(D3DKMT_HANDLE handle, int *index = nullptr, HANDLE *device = nullptr);

// DxgkCbReadDeviceSpace and DxgkCbWriteDeviceSpace of one space of the
// adapter (DXGK_WHICHSPACE_CONFIG, _BRIDGE or _MCH) answer only the bytes
// below 'bytes' from offset 0, as a bus driver that cuts a transfer short
// does; an access that starts at or beyond it fails (0: the space cannot be
// reached at all). 256 or more lifts the limit.
SIM_API void LimitDeviceSpace(int index, ULONG space, ULONG bytes);

// ---- Paging, as the memory manager does it ----
// BuildPagingBuffer of the request into fresh DMA buffers of dmaSize bytes
// (0: none), each pass's buffer submitted with the Paging flag (the
// request's hSystemContext as the context), while the answer asks for a new
// buffer (at most maxPasses passes; a pass that writes nothing and makes no
// progress ends it).
struct PagingResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL; // of the last call
    unsigned passes = 0;
    std::vector<std::vector<uint32_t>> buffers; // what each pass wrote
    std::vector<UINT> multipassOffsets;         // as each call left it
    std::vector<UINT> fences;                   // of the submitted passes
};
SIM_API PagingResult BuildPaging(int index, const DXGKARG_BUILDPAGINGBUFFER &request, UINT dmaSize = 0x10000,
                                 unsigned maxPasses = 64);

// ---- Timeout detection and recovery ----
// With detection on (off by default), RunDpcs watches the adapter: a
// submission not completed within 'delay' (100-ns units, 2 s by default)
// gets a preemption request (DxgkDdiPreemptCommand); when that is not
// reported within the delay either, the graphics kernel calls
// DxgkDdiCollectDbgInfo (a buffer of SetDbgInfoSize bytes, 4 KB by
// default), DxgkDdiResetFromTimeout and DxgkDdiRestartFromTimeout, counts
// the outstanding submissions as aborted (their fences as completed) and
// goes on with the next fences. The recovery log names the calls in order
// ("preempt", "collect", "reset", "restart").
SIM_API void SetTimeoutDetection(int index, bool on, uint64_t delay = 20000000);
SIM_API void SetDbgInfoSize(int index, UINT bytes);
SIM_API unsigned TimeoutCount(int index);
SIM_API unsigned AbortedCount(int index);
SIM_API const std::string &DbgInfo(int index); // the last report collected
SIM_API const std::vector<std::string> &RecoveryLog(int index);
// A preemption request now, with the adapter's next preemption fence.
SIM_API NTSTATUS Preempt(int index, UINT *fence = nullptr);

// The AGP bus service that DxgkCbQueryServices hands out: the record, up to
// the given version (1: the 56-byte record, 2: the 64-byte one, with
// set-rate). Null: no AGP service (the default). Reset forgets it.
SIM_API void SetAgpService(const DXGK_AGP_BUS_INTERFACE *record, USHORT version);

// ---- Power, as the operating system runs it ----
// DxgkDdiSetPowerState of one device of a started adapter (the adapter
// itself is UID 0xFFFFFFFF). Every call is kept, in order.
inline constexpr ULONG kAdapterUid = 0xFFFFFFFF;
struct PowerCall {
    ULONG deviceUid;
    DEVICE_POWER_STATE state;
    POWER_ACTION action;
    NTSTATUS status;
};
SIM_API NTSTATUS SetPowerState(int index, ULONG deviceUid, DEVICE_POWER_STATE state, POWER_ACTION action);
SIM_API const std::vector<PowerCall> &PowerCalls(int index);
// A sleep (PowerActionSleep, to 'state'), hibernation or shutdown of the
// machine, and the wake after it: every child the graphics kernel knows
// goes to D3 with the action, then the adapter; 'poweredOff' runs while the
// machine is off (a test cuts the adapter's power there, sim/power.h).
// After a shutdown nothing wakes. Otherwise the adapter returns to D0, the
// VidPN is committed again (nothing while the stand-in keeps no committed
// VidPN) and the children return to D0; the DPCs run after each call.
// Answers the first failing status, else STATUS_SUCCESS.
SIM_API NTSTATUS SleepAndWake(int index, POWER_ACTION action, const std::function<void()> &poweredOff = {},
                              DEVICE_POWER_STATE state = PowerDeviceD3);

// Forgets every adapter, the table, the manager and the loaded library
// (without calling the miniport). Call after simnt::ResetAll.
SIM_API void Reset();

// ---- VidPNs ----
// VidPN objects as the operating system hands them to the miniport: the
// miniport reaches them through DxgkCbQueryVidPnInterface (version 1).
// Every topology, mode-set and record acquisition of the miniport is
// counted until it is released; stale and foreign handles are refused.
struct VidPnPath {
    UINT source = 0;
    UINT target = 0;
    D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling = D3DKMDT_VPPS_IDENTITY;
    D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation = D3DKMDT_VPPR_IDENTITY;
};
struct TargetMode {
    UINT width = 0, height = 0;
    UINT vsyncNumerator = 60, vsyncDenominator = 1;
    D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING scanLineOrdering = D3DDDI_VSSLO_PROGRESSIVE;
};
SIM_API D3DKMDT_HVIDPN CreateVidPn();
SIM_API void DestroyVidPn(D3DKMDT_HVIDPN vidpn);
SIM_API void AddVidPnPath(D3DKMDT_HVIDPN vidpn, const VidPnPath &path);
// A mode of the source's (target's) mode set, pinned when asked; its id.
SIM_API UINT AddVidPnSourceMode(D3DKMDT_HVIDPN vidpn, UINT source, UINT width, UINT height,
                                UINT format = 21 /* A8R8G8B8 */, bool pin = true);
SIM_API UINT AddVidPnTargetMode(D3DKMDT_HVIDPN vidpn, UINT target, const TargetMode &mode, bool pin = true);
// Pins a mode of the source's (target's) mode set, as the operating system
// does between enumerations; false when the set has no such mode.
SIM_API bool PinVidPnSourceMode(D3DKMDT_HVIDPN vidpn, UINT source, UINT id);
SIM_API bool PinVidPnTargetMode(D3DKMDT_HVIDPN vidpn, UINT target, UINT id);
// What a VidPN holds now (the assigned mode sets), for tests to read.
struct VidPnView {
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths;
    struct Sources {
        std::vector<D3DKMDT_VIDPN_SOURCE_MODE> modes;
        bool pinned = false;
        UINT pinnedId = 0;
    };
    struct Targets {
        std::vector<D3DKMDT_VIDPN_TARGET_MODE> modes;
        bool pinned = false;
        UINT pinnedId = 0;
    };
    std::map<UINT, Sources> sources;
    std::map<UINT, Targets> targets;
};
SIM_API VidPnView ReadVidPn(D3DKMDT_HVIDPN vidpn);
// The operating system's way through a VidPN: a topology the miniport
// recommends for the source and reason (BootVidPn, as after detection and
// monitor modes) or a functional VidPN it recommends for the reason and private
// data (a user-mode request, a display-switch hot key), enumerated without
// pivot, each path's source mode pinned (the monitor's preferred size if
// offered, else the largest) and enumerated with the source as pivot, the
// target mode of that size pinned and enumerated with the target as pivot,
// checked, committed for all sources and made visible. The first failing
// status is answered and the VidPN destroyed; a committed one stays with the
// adapter (CommittedVidPn) until the next commit replaces it. A
// notification whose answer carries DXGK_ACPI_CHANGE_DISPLAY_MODE goes the
// same way with the hot-key reason.
SIM_API NTSTATUS BootVidPn(int index, UINT source = 0, UINT reason = 0);
SIM_API NTSTATUS RecommendAndCommitFunctionalVidPn(int index, D3DKMDT_RECOMMENDFUNCTIONALVIDPN_REASON reason,
                                                   PVOID data, UINT size);
SIM_API D3DKMDT_HVIDPN CommittedVidPn(int index);
// The desktop's display settings over the committed VidPN. The modes a
// source offers: each source mode the miniport's cofunctional enumeration
// gives for the committed paths, with the refresh rates (hertz) of the
// target modes of its size on the source's first target once it is pinned.
struct SourceModeChoice {
    UINT width = 0, height = 0, format = 21;
    std::vector<UINT> refreshRates;
};
SIM_API std::vector<SourceModeChoice> SourceModeChoices(int index, UINT source);
// One commit of the committed VidPN's paths with these source modes (the
// other sources keep theirs); a refresh of 0 lets the system choose. A mode
// the enumeration does not offer fails the commit, which keeps the VidPN
// committed before.
struct SourceModeRequest {
    UINT width = 0, height = 0, format = 21, refresh = 0;
};
SIM_API NTSTATUS CommitSourceModes(int index, const std::map<UINT, SourceModeRequest> &modes);
// Acquisitions the miniport still holds, and handles it used that were not
// (or no longer) valid.
SIM_API size_t VidPnAcquisitions();
SIM_API size_t VidPnRefusedHandles();
// ---- Scan-out, palette and pointer, as the operating system drives them ----
// The shared primary BootVidPn (or a functional commit) made for a source
// and set as its scan-out with ModeChange: the source's pinned size and
// format. Null when the source has none.
SIM_API const Allocation *SourcePrimary(int index, UINT source);
// That primary's size ({0, 0} when the source has none).
SIM_API SIZE SourcePrimarySize(int index, UINT source);
// DxgkDdiSetVidPnSourceAddress of an allocation (DXGK_SETVIDPNSOURCEADDRESS_FLAGS
// in 'flags'), at its place.
SIM_API NTSTATUS SetVidPnSourceAddress(int index, UINT source, const Allocation &primary, UINT flags);
SIM_API NTSTATUS SetPalette(int index, UINT source, UINT first,
                            const std::vector<D3DKMDT_PALETTEDATA> &entries);
// DxgkDdiUpdateActiveVidPnPresentPath of a committed path.
SIM_API NTSTATUS UpdateActivePath(int index, const D3DKMDT_VIDPN_PRESENT_PATH &path);
// A gamma ramp on every path of a source in the committed VidPN, each handed
// to DxgkDdiUpdateActiveVidPnPresentPath (the first failure is answered;
// STATUS_INVALID_PARAMETER when the source has no committed path).
SIM_API NTSTATUS SetCommittedGamma(int index, UINT source, UINT type, PVOID data, SIZE_T size);
SIM_API NTSTATUS SetPointerShape(int index, const DXGKARG_SETPOINTERSHAPE &shape);
SIM_API NTSTATUS SetPointerPosition(int index, const DXGKARG_SETPOINTERPOSITION &position);

// ---- Present, as the graphics kernel drives it ----
// A present of the context: the allocation list holds the source as entry
// 1 and the destination as entry 2 (entry 0 stays empty), at their places;
// DxgkDdiPresent writes into a fresh DMA buffer of the context's size, the
// buffer is patched and submitted (Present, and Flip for a flip, with the
// interval and the source), and while the answer asks for more room a new
// buffer continues at MultipassOffset. A refused call submits nothing. Once
// a flip's submission completed, DxgkDdiSetVidPnSourceAddress makes the
// source scan out from it (FlipImmediate for interval 0), as the graphics
// kernel does.
struct PresentCall {
    HANDLE context = nullptr;
    RenderAllocation source, destination;
    UINT flags = 0; // DXGK_PRESENTFLAGS
    UINT color = 0;
    RECT srcRect = {}, dstRect = {};
    std::vector<RECT> subRects; // pDstSubRects (empty: none); SubRectCnt is its size
    UINT subRectCount = 0;      // with subRects empty: SubRectCnt as given
    UINT flipInterval = 0;
    UINT vidPnSource = 0;     // of a flip
    UINT dmaBufferSize = 0;   // 0: the context's
    bool noDmaBuffer = false; // the call gets no DMA buffer at all
    UINT multipassOffset = 0; // of the first call
    unsigned maxPasses = 16;
    bool submit = true; // false: the words only, neither patched nor run
};
// What a DDI called once per DMA buffer did, pass by pass.
struct DmaPassesResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL; // of the last call
    unsigned passes = 0;
    std::vector<std::vector<uint32_t>> buffers; // what each call wrote
    std::vector<std::vector<D3DDDI_PATCHLOCATIONLIST>> patches;
    std::vector<UINT> multipassOffsets;              // as each call left it
    std::vector<UINT> fences;                        // of the submitted buffers
    std::vector<DXGK_ALLOCATIONLIST> allocationList; // after the last call
};
struct PresentResult : DmaPassesResult {
    NTSTATUS flipStatus = STATUS_NOT_SUPPORTED; // the scan-out call after a flip
};
SIM_API PresentResult Present(int index, const PresentCall &call);
// What the adapter's last Present did (for callers that came through the
// thunks); empty before the first.
SIM_API const PresentResult &LastPresent(int index);

// GDI rendering through DxgkDdiRenderKm on a context (a GDI one, Flags bit
// 1): the stream of DXGK_RENDERKM_COMMAND records and the allocation list
// (index 0 first); a call that answers INSUFFICIENT_DMA_BUFFER is called
// again with a fresh buffer and its MultipassOffset, each filled buffer
// patched and submitted as it comes.
struct RenderKmCall {
    HANDLE context = nullptr;
    std::vector<uint8_t> command;
    UINT commandLength = 0; // 0: the stream's size
    std::vector<RenderAllocation> allocations;
    UINT dmaBufferSize = 0; // 0: the context's
    bool noDmaBuffer = false;
    UINT patchListSize = 2560;
    UINT multipassOffset = 0;
    unsigned maxPasses = 16;
};
using RenderKmResult = DmaPassesResult;
SIM_API RenderKmResult RenderKm(int index, const RenderKmCall &call);

// The overlay DDIs with the private data the caller passes (null when the
// vector is empty): DxgkDdiCreateOverlay answers the overlay in *overlay.
SIM_API NTSTATUS CreateOverlay(int index, UINT source, std::vector<uint8_t> *privateData, HANDLE *overlay);
SIM_API NTSTATUS UpdateOverlay(int index, HANDLE overlay, std::vector<uint8_t> *privateData);
SIM_API NTSTATUS DestroyOverlay(int index, HANDLE overlay);

NTSTATUS APIENTRY QueryVidPnInterface(D3DKMDT_HVIDPN vidpn, UINT version, const DXGK_VIDPN_INTERFACE **itf);
void ForgetVidPns();

} // namespace simdxgk
