#pragma once
// State of the simulated graphics kernel shared by its units.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/dxgk_sim.h"
#include "sim/monitor_modes.h"
#include "sim/nt_sim.h"

namespace simdxgk::detail
{

// A video output's monitor as the graphics kernel keeps it.
struct MonitorTarget {
    std::unique_ptr<MonitorSourceModeSet> set;
    std::vector<DXGK_TARGETMODE_DETAIL_TIMING> additional;
    NTSTATUS additionalAnswer = STATUS_SUCCESS;
    unsigned additionalQueries = 0;
    unsigned recommendations = 0;
    NTSTATUS lastRecommend = STATUS_NOT_SUPPORTED;
};

struct AdapterRecord {
    int index = 0;
    std::unique_ptr<simhw::Adapter> hardware;
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string driverKeyName;
    std::u16string registryPath;    // the driver key, as DeviceRegistryPath points at it
    std::vector<uint8_t> resources; // the translated CM_RESOURCE_LIST
    GUID guid{};
    PVOID context = nullptr;
    bool added = false;
    bool started = false;
    bool dpcRequested = false;
    bool inInterrupt = false;
    unsigned synchronized = 0; // DxgkCbSynchronizeExecution calls
    DXGKRNL_INTERFACE kernelInterface{};
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> notifications;
    std::vector<DXGK_CHILD_STATUS> childStatuses;
    // Child devices as the graphics kernel learnt them, the children whose
    // status it is to ask again, and the adapter's ACPI namespace.
    NTSTATUS relationsStatus = STATUS_NOT_SUPPORTED;
    std::vector<Child> children;
    std::vector<ULONG> requery;
    std::map<uint32_t, AcpiMethod> acpiMethods;
    std::map<std::pair<ULONG, uint32_t>, AcpiMethod> childAcpiMethods; // by child UID and name
    std::vector<AcpiCall> acpiCalls;
    ULONG childCount = 0;                    // as the start reported it
    D3DKMDT_HVIDPN committedVidPn = nullptr; // the VidPN the operating system's way committed last
    D3DKMT_HANDLE primaries[2] = {};         // the shared primary of each source it committed
    SIZE primarySizes[2] = {};               // and its pinned size
    unsigned notifyDpcs = 0;
    // The link chain it was linked into (LinkAdapter): the chain's id and
    // the engine ordinal of this member, the order of linking (0 none).
    ULONG chainUid = 0;
    bool linked = false;
    bool linkAsked = false; // DxgkDdiLinkDevice was called for it
    UINT engineOrdinal = 0;
    // The scheduler's view of the adapter (of its engine, for a member of a
    // chain: its fences count the submissions of the lead's contexts that
    // run there).
    UINT nextFence = 1;
    UINT lastSubmitted = 0;
    std::map<UINT, UINT> lastCompleted; // per node
    unsigned completed = 0;
    UINT lastPreempted = 0;
    std::map<UINT, unsigned> vsyncs; // per target
    uint32_t dmaCursor = 0;          // next free byte of the local DMA-buffer area
    // The aperture's DMA-buffer area: system pages mapped at its first use.
    UINT dmaApertureSegment = 0; // 0 until mapped
    uint32_t dmaApertureCursor = 0;
    PMDL dmaAperturePages = nullptr;
    uint8_t *dmaApertureCpu = nullptr;
    // The timeout watch (timeout.cpp).
    std::map<UINT, uint64_t> submitTimes; // outstanding fences and when they were submitted
    bool timeoutWatch = false;
    uint64_t timeoutDelay = 20000000; // 2 s
    UINT nextPreemptFence = 1;
    bool preemptPending = false;
    uint64_t preemptTime = 0;
    unsigned timeouts = 0;
    unsigned aborted = 0;
    UINT dbgInfoSize = 4096;
    std::string dbgInfo;
    std::vector<std::string> recoveryLog;
    StartQueries startQueries;
    // Where the bus driver stops answering each device space (bytes from
    // offset 0); a space without an entry answers all of its 256 bytes.
    std::map<ULONG, ULONG> spaceLimits;
    // Monitors by child UID, the monitor interface version offered and the
    // additional-mode arrays lent out (monitors.cpp).
    std::map<ULONG, MonitorTarget> monitors;
    USHORT monitorInterfaceVersion = 2;
    std::vector<std::unique_ptr<DXGK_TARGETMODE_DETAIL_TIMING[]>> lentTimings;
    // DxgkDdiSetPowerState calls (power.cpp).
    std::vector<PowerCall> powerCalls;
};

struct KernelState {
    bool registered = false;
    DRIVER_INITIALIZATION_DATA table{};
    void *library = nullptr;
    PDRIVER_OBJECT driverObject = nullptr;
    std::vector<std::unique_ptr<AdapterRecord>> adapters;
    NTSTATUS lastStatus = STATUS_SUCCESS;
    size_t liveMappings = 0;
    unsigned mappingsBeforeFailing = 0; // memory mappings still made before the refusals
    unsigned failingMappings = 0;       // memory mappings then refused
};

KernelState &State();
AdapterRecord *Find(int index);

// The adapter at index once its device has started, else null.
inline AdapterRecord *StartedRecord(int index)
{
    AdapterRecord *record = Find(index);
    return record && record->started ? record : nullptr;
}

// Holds passive level for a scope, as the OS calls its passive DDIs, and
// gives the caller's level back at its end.
struct PassiveScope {
    PassiveScope() : old(KeGetCurrentIrql()) { simnt::SetIrql(PASSIVE_LEVEL); }
    ~PassiveScope() { simnt::SetIrql(old); }
    PassiveScope(const PassiveScope &) = delete;
    PassiveScope &operator=(const PassiveScope &) = delete;
    KIRQL old;
};
// Fills the callback table for an adapter.
void FillInterface(AdapterRecord &record);
// Runs the miniport's interrupt routine for the adapter's raised line.
void DeliverInterrupt(AdapterRecord *record);
// Allocations of an adapter: destroyed before it stops; forgotten at reset.
void DestroyAdapterAllocations(int index);
// The allocations an ended process made, destroyed.
void DestroyProcessAllocations(HANDLE process);
// What an ended process leaves (run from the kernel's process rundown):
// once the adapters are done with its submissions, its allocations, then
// its contexts and devices.
void ReleaseProcess(HANDLE process);
// Waits (on the virtual clock) until every submission of the adapter has
// completed; false when the engine never got there.
bool WaitAllDone(AdapterRecord *record);
void ForgetAllocations();
// The DMA-buffer area of an adapter's segment, [*first, *end): the top of
// the first segment or of an aperture segment; empty for any other.
void DmaArea(AdapterRecord *record, UINT segmentId, uint32_t *first, uint32_t *end);
// A DMA buffer for a context, in the segment its information named when
// that is an aperture segment the GART can map, else in the first segment
// (null when the area cannot hold one); and its submission with the
// adapter's next fence: answers the fence.
uint8_t *TakeDmaBuffer(AdapterRecord *record, HANDLE context, UINT size, uint32_t *gpu);
// The segment a DMA buffer taken at 'gpu' lies in.
UINT DmaBufferSegment(const AdapterRecord *record, uint32_t gpu);
// System pages in one run (the CPU sees them as one block), mapped at page
// firstPage of an aperture segment by the miniport's paging request, as the
// operating system maps what it pages in: their host bytes, or null with
// nothing kept. The unmapping gives the pages back.
uint8_t *MapAperturePages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, uint64_t bytes,
                          PMDL *pages);
void UnmapAperturePages(int index, HANDLE allocation, UINT segmentId, uint64_t firstPage, PMDL pages);
// Gives the aperture's DMA-buffer area back (the adapter stops).
void ReleaseDmaAperture(AdapterRecord *record);
// The allocation-list entry of an allocation a present or a GDI render names.
DXGK_ALLOCATIONLIST AllocationListEntry(const RenderAllocation &a);
// One call of a DDI that writes into a DMA buffer: the buffer (null for
// none), its room, the private data, the patch list and the offset to go
// on from; the DDI's answer with where it left the buffer, the patch list
// and the offset.
struct DmaPass {
    uint8_t *dma = nullptr;
    UINT size = 0;
    UINT segmentId = 1;
    uint32_t gpu = 0;
    uint8_t *privateData = nullptr;
    UINT privateDataSize = 0;
    D3DDDI_PATCHLOCATIONLIST *patches = nullptr;
    UINT patchCount = 0;
    UINT multipassOffset = 0;
    // the answer
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    void *dmaEnd = nullptr;
    D3DDDI_PATCHLOCATIONLIST *patchEnd = nullptr;
};
// How RunDmaPasses goes.
struct DmaPassesPlan {
    HANDLE context = nullptr;
    UINT size = 0;
    bool noDmaBuffer = false;
    UINT patchCount = 0;
    UINT multipassOffset = 0;
    unsigned maxPasses = 16;
    bool submit = true;   // false: the words only, neither patched nor run
    UINT patchFlags = 0;  // of DxgkDdiPatch
    UINT submitFlags = 0; // DXGK_SUBMITCOMMANDFLAGS
};
// Calls 'call' with a fresh DMA buffer while it answers
// INSUFFICIENT_DMA_BUFFER, going on at its MultipassOffset; each filled
// buffer is patched against 'allocations' and submitted (unless the plan
// says words only). A refusal stops with nothing of its call run.
void RunDmaPasses(AdapterRecord *record, const DmaPassesPlan &plan, std::vector<DXGK_ALLOCATIONLIST> &allocations,
                  const std::function<void(DmaPass &)> &call, DmaPassesResult *result);
// DxgkDdiPatch of a DMA buffer's first 'length' bytes with the whole list.
// 'record' is the engine's adapter; the miniport is called through the
// lead of its chain with the member's engine ordinal.
NTSTATUS PatchDmaBuffer(AdapterRecord *record, HANDLE context, uint32_t gpu, uint8_t *dma, UINT size,
                        UINT length, const std::vector<DXGK_ALLOCATIONLIST> &allocations,
                        const std::vector<D3DDDI_PATCHLOCATIONLIST> &patches, uint8_t *privateData,
                        UINT flags);
// The member of record's link chain with the engine ordinal (record itself
// for ordinal 0 or a member that is not there), and the lead of the chain a
// record belongs to (itself when not linked).
AdapterRecord *ChainMember(AdapterRecord *record, UINT engineOrdinal);
AdapterRecord *ChainLead(AdapterRecord *record);
// The engine a context's submissions run on: the lowest engine of its
// affinity (0 for a context the graphics kernel did not create).
UINT ContextEngine(int index, HANDLE context);
// The DMA-buffer size of a context's calls.
UINT ContextDmaBufferSize(HANDLE context);
UINT SubmitDmaBuffer(AdapterRecord *record, HANDLE context, uint32_t gpu, UINT size, UINT length, UINT flags,
                     uint8_t *privateData, NTSTATUS *status);
// The timeout watch of every adapter that has it on (run by RunDpcs): true
// when it asked the miniport for something.
bool WatchTimeouts();
// DxgkCbGetHandleData.
PVOID NTAPI GetHandleData(const DXGKARGCB_GETHANDLEDATA *data);
// Devices of an adapter: destroyed before it stops; forgotten at reset.
void DestroyAdapterDevices(int index);
void ForgetDevices();
// The DMA-buffer segment set a live context's information named (0 for a
// context the graphics kernel did not create).
UINT ContextDmaSegmentSet(int index, HANDLE context);
// Child devices: the queries after a start, and the re-queries the
// miniport's indications asked for (true when any ran).
void QueryChildrenAfterStart(AdapterRecord &record);
bool RunChildRequeries();
// Monitors: DxgkCbQueryMonitorInterface; the recommendation of a connected
// video output's modes (at start and on arrival); a monitor that left.
NTSTATUS APIENTRY QueryMonitorInterface(HANDLE adapter, DXGK_MONITOR_INTERFACE_VERSION version,
                                        const DXGK_MONITOR_INTERFACE **out);
NTSTATUS RecommendMonitorModesFor(AdapterRecord &record, ULONG childUid);
void MonitorDeparted(AdapterRecord &record, ULONG childUid);
void ForgetModeAcquisitions();
// DxgkCbEvalAcpiMethod.
NTSTATUS NTAPI EvalAcpiMethod(HANDLE handle, ULONG deviceUid, PVOID input, ULONG inputSize, PVOID output,
                              ULONG outputSize);

} // namespace simdxgk::detail
