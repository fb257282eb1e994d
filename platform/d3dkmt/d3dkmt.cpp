// The D3DKMT thunks over the simulated graphics kernel.
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "d3dkmt_state.h"

namespace
{

constexpr uintptr_t kDisplayDcBase = 0x1000;
// The DCs of an adapter's sources after the first, eight to an adapter.
constexpr uintptr_t kSourceDcBase = 0x3000, kSourcesPerDcBlock = 8;
constexpr uintptr_t kForeignDcBase = 0x2000;
// The utility packet: function code (status on return), input pointer and
// size at dwords 2 and 3, the tag "UTIL" at dword 6; 36 bytes.
constexpr UINT kUtilPacketSize = 36;
constexpr uint32_t kUtilTag = 0x5554494C;
constexpr uint32_t kHybridRequest = 0x3F00;
// The smallest private-record buffer an adapter query takes.
constexpr UINT kPrivateRecordSize = 180;

// Notes an escape and answers it in the manager's place when the manager
// takes its function code.
bool ManagerAnswered(const D3DKMT_ESCAPE *pData)
{
    using namespace simd3dkmt::detail;
    simd3dkmt::EscapeRecord record;
    record.adapter = pData->hAdapter;
    record.flags = pData->Flags.Value;
    const auto *bytes = static_cast<const uint8_t *>(pData->pPrivateDriverData);
    // The log keeps only what the caller can hand over; a bad buffer is the
    // driver's to refuse.
    if (bytes && !simdxgk::CallerReadable(bytes, pData->PrivateDriverDataSize))
        bytes = nullptr;
    if (bytes)
        record.data.assign(bytes, bytes + pData->PrivateDriverDataSize);
    uint32_t packet[kUtilPacketSize / 4] = {};
    const bool utility = bytes && pData->PrivateDriverDataSize == kUtilPacketSize &&
                         (std::memcpy(packet, bytes, sizeof packet), packet[6] == kUtilTag);
    // Only the hybrid request's input is kept: the shim builds it, so its
    // pointer is good. Other packets' pointers are the driver's to probe
    // (hostile callers send bad ones), never the thunk's to read.
    if (utility && packet[0] == kHybridRequest && packet[2] && packet[3] <= 256 &&
        simdxgk::CallerReadable(reinterpret_cast<const void *>(static_cast<uintptr_t>(packet[2])),
                                packet[3])) {
        const auto *input = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(packet[2]));
        record.input.assign(input, input + packet[3]);
    }
    // The first input dword (the sub-code of 0x3000) when the caller can hand it over.
    const void *firstInput = utility ? reinterpret_cast<const void *>(static_cast<uintptr_t>(packet[2])) : nullptr;
    if (firstInput && packet[3] >= 4 && simdxgk::CallerReadable(firstInput, 4)) {
        std::memcpy(&record.firstInput, firstInput, 4);
        record.hasFirstInput = true;
    }
    uint32_t argument = 0;
    const bool hasArgument = record.hasFirstInput && packet[3] >= 8 && simdxgk::CallerReadable(firstInput, 8);
    if (hasArgument)
        std::memcpy(&argument, static_cast<const uint8_t *>(firstInput) + 4, 4);
    uint32_t status = 0;
    bool answered = false;
    if (utility && record.hasFirstInput) {
        // An answer for this argument comes before the sub-code's own.
        auto specific = hasArgument ? State().argumentAnswers.find({packet[0], record.firstInput, argument})
                                    : State().argumentAnswers.end();
        const bool useSpecific = specific != State().argumentAnswers.end() && specific->second.times != 0;
        auto general = State().commandAnswers.find({packet[0], record.firstInput});
        auto *command = useSpecific                                 ? &specific->second
                        : general != State().commandAnswers.end() ? &general->second
                                                                  : nullptr;
        if (command && command->times != 0) {
            status = command->status;
            answered = true;
            // The answer's output goes where a driver would write it, when
            // the caller's buffer takes it.
            const std::vector<uint8_t> &output = command->output;
            void *target = reinterpret_cast<void *>(static_cast<uintptr_t>(packet[4]));
            const UINT n = UINT(std::min<size_t>(output.size(), packet[5]));
            if (n && target && simdxgk::CallerReadable(target, n))
                std::memcpy(target, output.data(), n);
            if (command->times != UINT32_MAX && --command->times == 0) {
                if (useSpecific)
                    State().argumentAnswers.erase(specific);
                else
                    State().commandAnswers.erase(general);
            }
        }
    }
    auto answer = utility ? State().managerAnswers.find(packet[0]) : State().managerAnswers.end();
    if (!answered && answer != State().managerAnswers.end()) {
        status = answer->second;
        answered = true;
    }
    record.answeredByManager = answered;
    State().escapes.push_back(std::move(record));
    if (!answered)
        return false;
    std::memcpy(pData->pPrivateDriverData, &status, 4);
    return true;
}

} // namespace

namespace simd3dkmt::detail
{

ThunkState &State()
{
    static auto *state = new ThunkState;
    return *state;
}

bool AdapterOf(D3DKMT_HANDLE handle, int *index)
{
    auto it = State().adapters.find(handle);
    if (it == State().adapters.end() || !simdxgk::Started(it->second))
        return false;
    *index = it->second;
    return true;
}

bool Injected(Thunk thunk, NTSTATUS *status)
{
    auto found = State().injections.find(thunk);
    if (found == State().injections.end() || found->second.calls == 0)
        return false;
    if (found->second.after) {
        found->second.after--;
        return false;
    }
    found->second.calls--;
    *status = found->second.status;
    return true;
}

ContextRecord *FindContext(D3DKMT_HANDLE handle)
{
    if (!simdxgk::UserContext(handle))
        return nullptr;
    auto found = State().contexts.find(handle);
    return found == State().contexts.end() ? nullptr : &found->second;
}

void ReleaseDevice(D3DKMT_HANDLE device)
{
    ThunkState &state = State();
    ReleaseDeviceOwnership(device);
    ReleaseDeviceOverlays(device);
    for (auto it = state.contexts.begin(); it != state.contexts.end();)
        it = it->second.userDevice == device ? state.contexts.erase(it) : std::next(it);
    for (auto it = state.syncObjects.begin(); it != state.syncObjects.end();)
        it = it->second.device == device ? state.syncObjects.erase(it) : std::next(it);
    for (auto it = state.sharedOpens.begin(); it != state.sharedOpens.end();)
        it = it->second.device == device ? state.sharedOpens.erase(it) : std::next(it);
    std::map<int, std::vector<D3DKMT_HANDLE>> byAdapter;
    for (auto it = state.allocations.begin(); it != state.allocations.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        byAdapter[it->second.adapter].push_back(it->first);
        it = state.allocations.erase(it);
    }
    // Retired places of the device go with it.
    for (auto it = state.retired.begin(); it != state.retired.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        byAdapter[it->second.adapter].push_back(it->first);
        it = state.retired.erase(it);
    }
    for (const auto &[adapter, handles] : byAdapter)
        simdxgk::DestroyAllocations(adapter, handles);
}

void MakeBuffers(Buffers *buffers, UINT commandBytes, UINT allocations, UINT patches)
{
    buffers->command.assign(commandBytes, 0);
    buffers->allocations.assign(allocations, D3DDDI_ALLOCATIONLIST{});
    buffers->patches.assign(patches, D3DDDI_PATCHLOCATIONLIST{});
}

void PoisonBuffers(Buffers *buffers)
{
    constexpr uint8_t kPoison = 0xCD;
    std::memset(buffers->command.data(), kPoison, buffers->command.size());
    std::memset(static_cast<void *>(buffers->allocations.data()), kPoison,
                buffers->allocations.size() * sizeof(D3DDDI_ALLOCATIONLIST));
    std::memset(static_cast<void *>(buffers->patches.data()), kPoison,
                buffers->patches.size() * sizeof(D3DDDI_PATCHLOCATIONLIST));
}

} // namespace simd3dkmt::detail

using namespace simd3dkmt::detail;

namespace simd3dkmt
{

HDC SourceDc(int adapterIndex, uint32_t source)
{
    if (source == 0)
        return DisplayDc(adapterIndex);
    return source < kSourcesPerDcBlock
               ? reinterpret_cast<HDC>(kSourceDcBase + uintptr_t(adapterIndex) * kSourcesPerDcBlock + source)
               : nullptr;
}

HDC DisplayDc(int adapterIndex)
{
    return reinterpret_cast<HDC>(kDisplayDcBase + adapterIndex);
}
size_t OpenAdapterCount()
{
    return State().adapters.size() + State().foreignOpen.size();
}
HDC AddForeignAdapter(uint16_t vendorId, uint16_t deviceId)
{
    State().foreign.push_back({vendorId, deviceId});
    return reinterpret_cast<HDC>(kForeignDcBase + State().foreign.size() - 1);
}
void AnswerUtilityFunction(uint32_t functionCode, uint32_t statusWord)
{
    State().managerAnswers[functionCode] = statusWord;
}
void AnswerUtilityCommand(uint32_t functionCode, uint32_t subCode, uint32_t statusWord, uint32_t times,
                          const std::vector<uint8_t> &output)
{
    State().commandAnswers[{functionCode, subCode}] = {statusWord, times ? times : UINT32_MAX, output};
}
void AnswerUtilityCommandWith(uint32_t functionCode, uint32_t subCode, uint32_t argument, uint32_t statusWord,
                              uint32_t times, const std::vector<uint8_t> &output)
{
    State().argumentAnswers[{functionCode, subCode, argument}] = {statusWord, times ? times : UINT32_MAX, output};
}
void RemoveUtilityAnswers()
{
    State().managerAnswers.clear();
    State().commandAnswers.clear();
    State().argumentAnswers.clear();
}
const std::vector<std::vector<uint8_t>> &InvalidationLog()
{
    return State().invalidations;
}
const std::vector<EscapeRecord> &EscapeLog()
{
    return State().escapes;
}
const std::vector<SubmissionRecord> &Submissions()
{
    return State().submissions;
}
const std::vector<SyncRecord> &SyncEvents()
{
    return State().syncEvents;
}
const std::vector<D3DKMT_PRESENT> &Presents()
{
    return State().presents;
}
const std::vector<ResidencyCall> &PriorityCalls()
{
    return State().priorityCalls;
}
const std::vector<ResidencyCall> &ResidencyQueries()
{
    return State().residencyQueries;
}
void SetResidency(UINT status)
{
    State().residency = status;
}
const std::vector<D3DKMT_SETDISPLAYMODE> &DisplayModeSets()
{
    return State().displayModes;
}
size_t LiveContextCount()
{
    return State().contexts.size();
}
size_t LiveAllocationCount()
{
    return State().allocations.size() + State().retired.size() + State().sharedOpens.size();
}
size_t LiveSyncObjectCount()
{
    return State().syncObjects.size();
}

UINT SyncObjectType(D3DKMT_HANDLE object)
{
    auto found = State().syncObjects.find(object);
    return found == State().syncObjects.end() ? 0 : static_cast<UINT>(found->second.info.Type);
}

bool SyncObjectInitiallyOwned(D3DKMT_HANDLE object)
{
    auto found = State().syncObjects.find(object);
    return found != State().syncObjects.end() && found->second.info.Type == D3DDDI_SYNCHRONIZATION_MUTEX &&
           found->second.info.SynchronizationMutex.InitialState;
}

size_t OpenLockCount()
{
    size_t count = 0;
    for (const auto &entry : State().allocations)
        count += entry.second.locks;
    return count;
}

void FailNext(Thunk thunk, uint32_t calls, NTSTATUS status, uint32_t after)
{
    State().injections[thunk] = {calls, status, after};
}

void LimitResize(const ResizeLimit &limit)
{
    State().resizeLimit = limit;
}

UINT LastLockPrivateData()
{
    return State().lastLockPrivateData;
}

void Reset()
{
    ThunkState &state = State();
    state = ThunkState{};
}

} // namespace simd3dkmt

NTSTATUS APIENTRY D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData)
{
    if (!pData)
        return STATUS_INVALID_PARAMETER;
    uintptr_t dc = reinterpret_cast<uintptr_t>(pData->hDc);
    if (dc >= kForeignDcBase && dc < kForeignDcBase + State().foreign.size()) {
        const D3DKMT_HANDLE handle = State().nextAdapter++;
        State().foreignOpen[handle] = dc - kForeignDcBase;
        pData->hAdapter = handle;
        pData->AdapterLuid.LowPart = 0x200 + ULONG(dc - kForeignDcBase);
        pData->AdapterLuid.HighPart = 0;
        pData->VidPnSourceId = 0;
        return STATUS_SUCCESS;
    }
    D3DDDI_VIDEO_PRESENT_SOURCE_ID source = 0;
    if (dc >= kSourceDcBase && dc < kSourceDcBase + simdxgk::AdapterCount() * kSourcesPerDcBlock &&
        (dc - kSourceDcBase) % kSourcesPerDcBlock != 0) {
        source = D3DDDI_VIDEO_PRESENT_SOURCE_ID((dc - kSourceDcBase) % kSourcesPerDcBlock);
        dc = kDisplayDcBase + (dc - kSourceDcBase) / kSourcesPerDcBlock;
    }
    if (dc < kDisplayDcBase || dc >= kDisplayDcBase + simdxgk::AdapterCount() ||
        !simdxgk::Started(int(dc - kDisplayDcBase)))
        return STATUS_INVALID_PARAMETER;
    int index = int(dc - kDisplayDcBase);
    D3DKMT_HANDLE handle = State().nextAdapter++;
    State().adapters[handle] = index;
    pData->hAdapter = handle;
    pData->AdapterLuid.LowPart = 0x100 + index;
    pData->AdapterLuid.HighPart = 0;
    pData->VidPnSourceId = source;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData)
{
    if (!pData || (!State().adapters.erase(pData->hAdapter) && !State().foreignOpen.erase(pData->hAdapter)))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData)
{
    int index;
    if (!pData || !AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    HANDLE device = simdxgk::CreateDevice(index, pData->Flags);
    if (!device)
        return simdxgk::LastStatus();
    pData->hDevice = simdxgk::UserHandle(device);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData)
{
    int index;
    HANDLE device = pData ? simdxgk::UserDevice(pData->hDevice, &index) : nullptr;
    if (!device)
        return STATUS_INVALID_PARAMETER;
    ReleaseDevice(pData->hDevice);
    return simdxgk::DestroyDevice(index, device);
}

NTSTATUS APIENTRY D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData)
{
    int index;
    HANDLE device = pData ? simdxgk::UserDevice(pData->hDevice, &index) : nullptr;
    if (!device)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::CreateContext, &injected))
        return injected;
    simdxgk::ContextSetup setup;
    setup.nodeOrdinal = pData->NodeOrdinal;
    setup.engineAffinity = pData->EngineAffinity;
    setup.flags = pData->Flags;
    DXGK_CONTEXTINFO info{};
    HANDLE context = simdxgk::CreateContext(index, device, setup, &info);
    if (!context)
        return simdxgk::LastStatus();
    const D3DKMT_HANDLE handle = simdxgk::UserHandle(context);
    ContextRecord &record = State().contexts[handle];
    record.adapter = index;
    record.miniport = context;
    record.device = device;
    record.userDevice = pData->hDevice;
    // The command buffer is as large as the DMA buffer Render fills from it.
    MakeBuffers(&record.current, info.DmaBufferSize, info.AllocationListSize, info.PatchLocationListSize);
    pData->hContext = handle;
    pData->pCommandBuffer = record.current.command.data();
    pData->CommandBufferSize = info.DmaBufferSize;
    pData->pAllocationList = record.current.allocations.empty() ? nullptr : record.current.allocations.data();
    pData->AllocationListSize = info.AllocationListSize;
    pData->pPatchLocationList = record.current.patches.empty() ? nullptr : record.current.patches.data();
    pData->PatchLocationListSize = info.PatchLocationListSize;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData)
{
    int index;
    HANDLE context = pData ? simdxgk::UserContext(pData->hContext, &index) : nullptr;
    if (!context)
        return STATUS_INVALID_PARAMETER;
    State().contexts.erase(pData->hContext);
    return simdxgk::DestroyContext(index, context);
}

NTSTATUS APIENTRY D3DKMTEscape(const D3DKMT_ESCAPE *pData)
{
    int index = -1;
    if (!pData || pData->Type != D3DKMT_ESCAPE_DRIVERPRIVATE)
        return STATUS_INVALID_PARAMETER;
    const bool foreign = State().foreignOpen.count(pData->hAdapter) != 0;
    if (!foreign && !AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    if (ManagerAnswered(pData))
        return STATUS_SUCCESS;
    if (foreign)
        return STATUS_NOT_SUPPORTED;
    // The driver sees its own device and context, and only those of the
    // calling process on this adapter; a context only with its device.
    HANDLE device = nullptr, context = nullptr;
    if (pData->hDevice) {
        int deviceAdapter = -1;
        device = simdxgk::UserDevice(pData->hDevice, &deviceAdapter);
        if (!device || deviceAdapter != index)
            return STATUS_INVALID_PARAMETER;
    }
    if (pData->hContext) {
        HANDLE owner = nullptr;
        context = simdxgk::UserContext(pData->hContext, nullptr, &owner);
        if (!context || !device || owner != device)
            return STATUS_INVALID_PARAMETER;
    }
    return simdxgk::Escape(index, device, pData->Flags.Value, pData->pPrivateDriverData,
                           pData->PrivateDriverDataSize, context);
}

NTSTATUS APIENTRY D3DKMTInvalidateActiveVidPn(const D3DKMT_INVALIDATEACTIVEVIDPN *pData)
{
    int index;
    if (!pData || !AdapterOf(pData->hAdapter, &index) ||
        (pData->PrivateDriverDataSize && !pData->pPrivateDriverData))
        return STATUS_INVALID_PARAMETER;
    const auto *data = static_cast<const uint8_t *>(pData->pPrivateDriverData);
    std::vector<uint8_t> copy(data, data + (data ? pData->PrivateDriverDataSize : 0));
    State().invalidations.push_back(copy);
    return simdxgk::RecommendAndCommitFunctionalVidPn(
        index, D3DKMDT_RFVR_USERMODE, copy.empty() ? nullptr : copy.data(), static_cast<UINT>(copy.size()));
}

NTSTATUS APIENTRY D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO *pData)
{
    int index;
    if (!pData || pData->Type != KMTQAITYPE_UMDRIVERPRIVATE)
        return STATUS_INVALID_PARAMETER;
    auto foreign = State().foreignOpen.find(pData->hAdapter);
    if (foreign != State().foreignOpen.end()) {
        if (!pData->pPrivateDriverData || pData->PrivateDriverDataSize < kPrivateRecordSize)
            return STATUS_INVALID_PARAMETER;
        const ForeignAdapter &adapter = State().foreign[foreign->second];
        auto *bytes = static_cast<uint8_t *>(pData->pPrivateDriverData);
        std::memcpy(bytes + 2, &adapter.vendorId, 2);
        std::memcpy(bytes + 4, &adapter.deviceId, 2);
        return STATUS_SUCCESS;
    }
    if (!AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    return simdxgk::QueryAdapterInfo(index, pData->Type, pData->pPrivateDriverData,
                                     pData->PrivateDriverDataSize);
}
