// Device creation and destruction: InitDevice10 lays out the private device
// memory, installs the function tables, creates the first command-buffer
// context, registers the device with the kernel driver and creates the
// hardware device with the common-layer device; ReleaseDevice10 undoes the
// device block's part. A creation that fails after the hardware device's
// initialisation began destroys the hardware device first, so a failed
// creation holds nothing: no context, allocation or heap block, and the
// kernel's count of open devices is as before.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "ddi/d3d10_device.h"
#include "ddi/device_entries.h"
#include "device/hw_device10.h"
#include "os/os.h"
#include "wire/control_records.h"
#include "windows.h"

uint32_t g_FeatureLevel = 0xB000;
uint32_t g_ExtendedFormatList = 1;
uint32_t g_SimulatorHooks[3];

namespace
{

// Profile id whose device raises ProfiledAppDevice in the kernel's shared block; InitDevice10 sets
// the word and ReleaseDevice10 clears it, both testing the same id.
constexpr uint32_t kSharedBlockProfile = 8;

// Gives a byte pointer so that the reservation constants add as bytes, not as multiples of
// sizeof(Device10).
uint8_t *Bytes(Device10 *device)
{
    return reinterpret_cast<uint8_t *>(device);
}
// The context lies directly behind the device block, at byte 20496 of the private memory.
__CmContext *FirstContext(Device10 *device)
{
    return reinterpret_cast<__CmContext *>(Bytes(device) + kDevice10Bytes);
}
// At byte 20496 + 544 = 21040. The offsets here and the sum in d3d10PrivateDeviceSize must change
// together, or the records overlap or run past the runtime's block.
HardwareDevice10 *HardwareOf(Device10 *device)
{
    return reinterpret_cast<HardwareDevice10 *>(Bytes(device) + kDevice10Bytes + kContext10Bytes);
}

// The table entries the runtime gets and the DDI level, by interface word.
struct TableChoice {
    uint32_t level;
    // Counted in function pointers, not bytes; CopyTable multiplies by the pointer size.
    uint32_t entries;       // 0: no table
    uint32_t stereoEntries; // 0: the normal table stays with stereo on
};
// The level and the table length are chosen separately from the stereo length: 0xA0002 and 0xA0004
// both give level 0xA0002 and the 10.1 table, but only the first has a stereo table to switch to.
TableChoice ChooseTables(uint32_t interfaceWord)
{
    switch (interfaceWord) {
    case 0xA0001:
    case 0xA0006:
    case 0xA0009:
        return {kDdiLevel10, D3D10DDI_DEVICEFUNCS_ENTRIES, D3D10DDI_DEVICEFUNCS_ENTRIES};
    case 0xA0003:
        return {kDdiLevel10, D3D10DDI_DEVICEFUNCS_ENTRIES, 0};
    case 0xA0002:
    case 0xA0007:
    case 0xA000A:
        return {kDdiLevel10_1, D3D10_1DDI_DEVICEFUNCS_ENTRIES, D3D10_1DDI_DEVICEFUNCS_ENTRIES};
    case 0xA0004:
        return {kDdiLevel10_1, D3D10_1DDI_DEVICEFUNCS_ENTRIES, 0};
    case 0xB000A:
    case 0xB000B:
        return {kDdiLevel11, D3D11DDI_DEVICEFUNCS_ENTRIES, D3D11DDI_DEVICEFUNCS_ENTRIES};
    case 0xB0009:
        return {kDdiLevel11, D3D11DDI_DEVICEFUNCS_ENTRIES, 0};
    default:
        return {0, 0, 0};
    }
}

// Copies the first entries of a table into the runtime's; below the 11 level
// entry 30 is the 10 form of SetRenderTargets.
void CopyTable(void *out, const D3D11DDI_DEVICEFUNCS &table, uint32_t entries, bool stereo)
{
    // Relies on the shorter 10.0 and 10.1 tables having the same entry order as the front of the
    // 11 table. Copying more than the chosen count would write past the table the runtime
    // supplied.
    std::memcpy(out, &table, entries * sizeof(void *));
    if (entries < D3D11DDI_DEVICEFUNCS_ENTRIES) {
        auto *funcs = static_cast<D3D10DDI_DEVICEFUNCS *>(out);
        funcs->pfnSetRenderTargets = stereo ? kStereoSetRenderTargets10 : kSetRenderTargets10;
    }
}

// Compares only the high byte, so a whole block of 256 IDs is accepted at once: 0x1234 is tested
// as 0x12.
bool SupportedChip(uint16_t deviceId)
{
    for (uint8_t high : kD3D10ChipConfig.supportedHighBytes)
        if (deviceId >> 8 == high)
            return true;
    return false;
}

// A creation that failed: the hardware device first (it holds the
// common-layer device and the allocations), then the block's own part.
HRESULT Fail(Device10 *device, HRESULT status)
{
    // Set just before InitHwDevice is called, so an initialisation that stopped half-way is
    // destroyed too, while earlier failures never touch device->hw, which is still null then.
    if (device->hwCreated)
        hw10Call(device->hw, kHw10Destroy, nullptr);
    device->hwCreated = 0;
    ReleaseDevice10(device);
    return status;
}

// Looks the handle up among this device's listed objects of the command-list kind; the callers
// treat null as an invalid handle and report E_INVALIDARG.
CommandList10 *CheckCommandList(Device10 *device, D3D11DDI_HCOMMANDLIST list)
{
    return static_cast<CommandList10 *>(d3d10FindObject(device, list.pDrvPrivate, kObjectCommandList));
}

void ReportIfFailed(Device10 *device, HRESULT status)
{
    if (FAILED(status))
        ReportDeviceError(device, status);
}

// Packs the arguments in order into a zeroed block, so words that a caller does not give reach the
// slot as 0. The list must not be longer than the word array of Hw10Args.
HRESULT CallSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

// Pointers need reinterpret_cast while integers and enumerations need static_cast, so the cast is
// picked at compile time. The explicit conversion also lets mixed types stand in one braced list
// of words.
template <typename T> Hw10Word W(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<Hw10Word>(value);
    else
        return static_cast<Hw10Word>(value);
}

} // namespace

// *result is written only on exactly S_OK; on other statuses it keeps the caller's value, so
// callers set it beforehand. The escape goes out through the device's command manager, which must
// already hold its handles and callbacks.
HRESULT d3d10DeviceEscape(Device10 *device, uint32_t code, uint32_t argument, uint32_t flags,
                          uint32_t *result)
{
    QxgmEscapeRecord record;
    std::memset(&record, 0, sizeof record);
    record.Class = QXGM_ESCAPE_CLASS_DEVICE;
    record.Code = code;
    record.Argument = argument;
    // Valid context indices lie below kCmMaxContexts, so the limit itself serves as the index for
    // "no context".
    const uint32_t context = flags & kEscapeNoContext ? kCmMaxContexts : 0;
    const __CilEscapeRequest request = {&device->cm, context, flags & kEscapeHardwareAccess, &record,
                                        QXGM_ESCAPE_RECORD_SIZE};
    const HRESULT status = SendEscape(&request);
    if (status == S_OK && result)
        *result = record.Result[0];
    return status;
}

// The registry is asked first and the tag is read only for a listed block; swapping the two tests
// would read through a null or stale pointer.
Device10 *CheckDeviceHandle(D3D10DDI_HDEVICE hDevice)
{
    auto *device = static_cast<Device10 *>(hDevice.pDrvPrivate);
    if (!drvIsLive(device, kLiveDevice) || device->tag != kDevice10Tag)
        return nullptr;
    return device;
}

void ReportDeviceError(Device10 *device, HRESULT status)
{
    if (device->coreCallbacks && device->coreCallbacks->pfnSetErrorCb)
        device->coreCallbacks->pfnSetErrorCb(device->hRTCoreLayer, status);
}

// Expects the caller to have checked the arguments: args, its kernel callbacks and its function
// table are used here without a test. Every failure after the block is listed leaves through Fail,
// which relies on the fields set so far to know what to undo.
HRESULT InitDevice10(Device10 *device, Adapter10 *adapter, D3D10DDIARG_CREATEDEVICE *args)
{
    const TableChoice tables = ChooseTables(args->Interface);
    // Clears the device block only. The zeros matter to ReleaseDevice10: with no context count, no
    // shared block and openedSent 0 it skips those steps after an early failure.
    std::memset(static_cast<void *>(device), 0, sizeof *device);
    __CmDevice &cm = device->cm;
    device->tag = kDevice10Tag;
    cm.adapter = adapter;
    cm.frontEndWords[0] = tables.level;
    cm.frontEndWords[1] = args->Version;
    device->Interface = args->Interface;
    cm.hDevice = args->hRTDevice.pDrvPrivate;
    cm.hAdapter = adapter->hRTAdapter.pDrvPrivate;
    device->hRTCoreLayer = args->hRTCoreLayer;
    // The callbacks are copied by value and the command manager points at the copy, so it does not
    // depend on how long the runtime keeps its own structure.
    device->runtimeCallbacks = *args->pKTCallbacks;
    cm.callbacks = &device->runtimeCallbacks;
    cm.sendEscape = SendEscape;
    device->coreCallbacks = args->pUMCallbacks;
    // Done before the first step that can fail, because ReleaseDevice10 unlists the block on every
    // path.
    drvListLive(&device->live, device, kLiveDevice);

    // The normal table goes in first; whether stereo is on is known only after the hardware device
    // has been initialised.
    CopyTable(args->pDeviceFuncs, kDeviceFuncs10, tables.entries, false);
    if (tables.level == kDdiLevel10_1)
        g_FeatureLevel = 0xA100;
    else if (tables.level == kDdiLevel11)
        g_FeatureLevel = 0xB000;
    if (args->Interface == 0xA0006 || args->Interface == 0xA0007)
        g_ExtendedFormatList = 1;
    // Snapshots the process-wide words so that a later creation at another level does not change
    // this device's answers. A 10.0 creation leaves g_FeatureLevel alone, so its snapshot holds
    // what was there before.
    device->formatLevel = g_FeatureLevel;
    device->formatVariant = g_ExtendedFormatList;
    if (args->DXGIBaseDDI.pDXGIDDIBaseFunctions)
        *args->DXGIBaseDDI.pDXGIDDIBaseFunctions = kDxgiFuncs10;
    device->currentFuncs = &kDeviceFuncs10;
    device->dxgiCallbacks = args->DXGIBaseDDI.pDXGIBaseCallbacks;

    // Comes before the chip check and the hardware device, which both read this copy.
    d3d10QueryAdapterInfo(adapter, &device->adapterInfo);
    for (uint32_t i = 0; i < 3; i++)
        g_SimulatorHooks[i] = d3d10SimulatorWord(&device->adapterInfo, i);

    cm.contexts[0] = FirstContext(device);
    const __CmCreateInfo info = {0, 1, nullptr};
    HRESULT status = cmCreateContext(cm.contexts[0], &cm, &info);
    if (FAILED(status)) {
        cm.contexts[0] = nullptr; // it gave back what it took
        return Fail(device, status);
    }
    // From here on ReleaseDevice10 destroys the first context; with the count still 0 it would be
    // skipped.
    cm.contextCount = 1;
    // The context already exists at this point, so a refused chip must leave through Fail rather
    // than return directly.
    if (!SupportedChip(device->adapterInfo.Identity.DeviceId))
        return Fail(device, E_OUTOFMEMORY);

    // Starts at 0 and is used only on S_OK; otherwise sharedBlock stays null from the clearing
    // above, and its users test for that. The kernel answers with one 32-bit word, widened here to
    // an address.
    uint32_t shared = 0;
    if (d3d10DeviceEscape(device, 20, 0, 0, &shared) == S_OK)
        device->sharedBlock = reinterpret_cast<QxgmSharedStateRecord *>(uintptr_t(shared));
    device->profile = adapter->profile;
    cm.profile = adapter->profile;
    if (d3d10ProfileId(device->profile) == kSharedBlockProfile && device->sharedBlock)
        device->sharedBlock->ProfiledAppDevice = 1;

    HardwareDevice10 *hw = HardwareOf(device);
    // Must precede hw10InstallMethods, since clearing afterwards would wipe what it installs.
    std::memset(static_cast<void *>(hw), 0, sizeof *hw);
    hw10InstallMethods(hw);
    device->hw = hw;
    HardwareDevice10CreateRecord create = {};
    create.device = device;
    // Level 0xA0001 becomes 10, 0xA0002 becomes 11 and 0xB000A becomes 12.
    create.ddiKind = tables.level == kDdiLevel10 ? 10 : tables.level == kDdiLevel11 ? 12 : 11;
    create.osVersion = device->adapterInfo.OsVersion;
    create.shadow = &device->shadow;
    create.settings = adapter->settings;
    create.adapterInfo = &device->adapterInfo;
    create.memory = hw;
    create.kernelDeviceData = &device->kernelDeviceData;
    // Raised before the call, not after it, so that Fail also destroys a hardware device whose
    // initialisation returned an error.
    device->hwCreated = 1;
    status = InitHwDevice(hw, &create);
    if (FAILED(status))
        return Fail(device, status);

    // The option is read from the common-layer device, which exists only once InitHwDevice has
    // succeeded. With it off, the tables installed earlier stay.
    if (hw->cil->options.VoVID_UzudovAredodiViruzo) {
        // For interface words without a stereo table, such as 0xA0003, the runtime's device table
        // stays normal while the DXGI table and currentFuncs still change.
        if (tables.stereoEntries)
            CopyTable(args->pDeviceFuncs, kStereoDeviceFuncs10, tables.stereoEntries, true);
        if (args->DXGIBaseDDI.pDXGIDDIBaseFunctions)
            *args->DXGIBaseDDI.pDXGIDDIBaseFunctions = kStereoDxgiFuncs10;
        device->currentFuncs = &kStereoDeviceFuncs10;
    }

    if (cm.callbacks->pfnEscapeCb) {
        status = d3d10DeviceEscape(device, 14, 0, kEscapeHardwareAccess, nullptr);
        // Anything but S_OK ends the creation. A success code such as S_FALSE is turned into
        // E_FAIL, because the caller would otherwise take the failed creation for a good one.
        if (status != S_OK)
            return Fail(device, FAILED(status) ? status : E_FAIL);
        // Recorded before escape 21 is tried, so if that one fails, ReleaseDevice10 still sends
        // the balancing escape 15.
        device->openedSent = 1;
        // The pointer was handed to InitHwDevice by address through the creation record, so this
        // escape cannot move ahead of the hardware device's initialisation.
        const uint32_t destination = uint32_t(reinterpret_cast<uintptr_t>(device->kernelDeviceData));
        status = d3d10DeviceEscape(device, 21, destination, kEscapeHardwareAccess, nullptr);
        if (status != S_OK)
            return Fail(device, FAILED(status) ? status : E_FAIL);
    }
    return S_OK;
}

// Serves both DestroyDevice and a failed creation, so each step tests whether its counterpart ran.
// The hardware device must be destroyed before this is called, as nothing here does it.
void ReleaseDevice10(Device10 *device)
{
    __CmDevice &cm = device->cm;
    // Needs the profile and the shared block, so it runs before the profile pointer is cleared
    // below.
    if (d3d10ProfileId(device->profile) == kSharedBlockProfile && device->sharedBlock)
        device->sharedBlock->ProfiledAppDevice = 0;
    // Only destroyed, not freed: the first context's memory is part of the runtime's private
    // block.
    if (cm.contextCount >= 1 && cm.contexts[0])
        cmDestroyContext(cm.contexts[0]);
    // The second context may lie in heap memory, which is given back only after the context in it
    // has been destroyed.
    if (cm.contextCount == 2 && cm.contexts[1]) {
        cmDestroyContext(cm.contexts[1]);
        if (device->secondContextFromHeap)
            osFreeMem(cm.contexts[1]);
        cm.contexts[1] = nullptr;
        device->secondContextFromHeap = 0;
    }
    cm.contextCount = 0;
    // The kernel counts this device as open only after escape 14 succeeded.
    if (device->openedSent && cm.callbacks && cm.callbacks->pfnEscapeCb)
        d3d10DeviceEscape(device, 15, 0, kEscapeHardwareAccess | kEscapeNoContext, nullptr);
    device->openedSent = 0;
    device->profile = nullptr;
    drvSetDestroy(&device->objects);
    // After this and the cleared tag, CheckDeviceHandle refuses the handle, so a second
    // DestroyDevice does nothing.
    drvUnlistLive(&device->live);
    device->tag = 0;
}

// ---- Device-level entries -----------------------------------------------------------

void APIENTRY DestroyDevice(D3D10DDI_HDEVICE hDevice)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // Runs while the hardware device and the contexts still exist; the teardown below follows the
    // order of Fail.
    FrameStatsDestroy(device);
    if (device->hwCreated)
        hw10Call(device->hw, kHw10Destroy, nullptr);
    device->hwCreated = 0;
    ReleaseDevice10(device);
}

void APIENTRY Flush(D3D10DDI_HDEVICE hDevice)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        ReportIfFailed(device, hw10Call(device->hw, kHw10Flush, nullptr));
}

void APIENTRY RelocateDeviceFuncs(D3D10DDI_HDEVICE hDevice, D3D10DDI_DEVICEFUNCS *funcs)
{
    // Only the pointer is kept; the runtime has moved the table itself, and no entries are copied
    // here.
    if (Device10 *device = CheckDeviceHandle(hDevice))
        device->currentFuncs = funcs;
}

void APIENTRY CheckFormatSupport(D3D10DDI_HDEVICE hDevice, DXGI_FORMAT format, UINT *caps)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        ReportIfFailed(device, CallSlot(device, kHw10CheckFormatSupport, {W(format), W(caps)}));
}

// The limit is applied only after the slot succeeded and never raises a count: with the profile
// bit set at the 10.1 level, 4 becomes 1, while 0 stays 0.
void APIENTRY CheckMultisampleQualityLevels(D3D10DDI_HDEVICE hDevice, DXGI_FORMAT format, UINT samples,
                                            UINT *levels)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    const HRESULT status =
        CallSlot(device, kHw10CheckMultisampleQualityLevels, {W(format), W(samples), W(levels)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    // A profiled application sees one quality level at the 10.1 level.
    if (levels && d3d10DdiLevel(device) == kDdiLevel10_1 &&
        (d3d10ProfileWord(device->profile, kProfMultisampleWord) & 1) && *levels > 1)
        *levels = 1;
}

void APIENTRY CommandListExecute(D3D10DDI_HDEVICE hDevice, D3D11DDI_HCOMMANDLIST list)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // An unlisted handle is reported and never reaches the hardware device.
    if (!CheckCommandList(device, list)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    ReportIfFailed(device, CallSlot(device, kHw10CommandListExecute, {W(list.pDrvPrivate)}));
}

void APIENTRY CheckDeferredContextHandleSizes(D3D10DDI_HDEVICE hDevice, UINT *count,
                                              D3D11DDI_HANDLESIZE *sizes)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        ReportIfFailed(device, CallSlot(device, kHw10CheckDeferredContextHandleSizes, {W(count), W(sizes)}));
}

// The slot's HRESULT carries the size itself, so it is converted and not tested as a status. A
// handle that is not a live device gives 0xFFFFFFFF.
SIZE_T APIENTRY CalcDeferredContextHandleSize(D3D10DDI_HDEVICE hDevice, D3D11DDI_HANDLETYPE type,
                                              void *handle)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    return SIZE_T(CallSlot(device, kHw10CalcDeferredContextHandleSize, {W(type), W(handle)}));
}

SIZE_T APIENTRY CalcPrivateDeferredContextSize(D3D10DDI_HDEVICE hDevice,
                                               const D3D11DDIARG_CALCPRIVATEDEFERREDCONTEXTSIZE *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    return SIZE_T(CallSlot(device, kHw10CalcPrivateDeferredContextSize, {W(args)}));
}

void APIENTRY CreateDeferredContext(D3D10DDI_HDEVICE hDevice, const D3D11DDIARG_CREATEDEFERREDCONTEXT *args)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        ReportIfFailed(device, CallSlot(device, kHw10CreateDeferredContext, {W(args)}));
}

void APIENTRY AbandonCommandList(D3D10DDI_HDEVICE hDevice)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        ReportIfFailed(device, CallSlot(device, kHw10AbandonCommandList, {}));
}

SIZE_T APIENTRY CalcPrivateCommandListSize(D3D10DDI_HDEVICE hDevice,
                                           const D3D11DDIARG_CREATECOMMANDLIST *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    // Adds room for the CommandList10 record that CreateCommandList writes at the start of the
    // list's private memory.
    return SIZE_T(CallSlot(device, kHw10CalcPrivateCommandListSize, {W(args)})) + sizeof(CommandList10);
}

// Fills the record, lists it, then calls the slot; a failure at either of the last two steps
// leaves the list unlisted, so later calls with the handle are refused.
void APIENTRY CreateCommandList(D3D10DDI_HDEVICE hDevice, const D3D11DDIARG_CREATECOMMANDLIST *args,
                                D3D11DDI_HCOMMANDLIST list, D3D11DDI_HRTCOMMANDLIST rtList)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    auto *record = static_cast<CommandList10 *>(list.pDrvPrivate);
    if (!d3d10AcceptCreation(device, record))
        return;
    if (!args) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    *record = {args->hDeferredContext, rtList, kCommandListTag, 0};
    if (!d3d10ListObject(device, record, kObjectCommandList)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    const HRESULT status =
        CallSlot(device, kHw10CreateCommandList, {W(args), W(record), W(rtList.pDrvPrivate)});
    if (FAILED(status)) {
        d3d10UnlistObject(device, record, kObjectCommandList); // the runtime holds no list
        ReportDeviceError(device, status);
    }
}

void APIENTRY DestroyCommandList(D3D10DDI_HDEVICE hDevice, D3D11DDI_HCOMMANDLIST list)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    CommandList10 *record = CheckCommandList(device, list);
    if (!record) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    // The record is unlisted even when the slot fails, so the handle is dead after this call in
    // either case.
    ReportIfFailed(device, CallSlot(device, kHw10DestroyCommandList, {W(record)}));
    d3d10UnlistObject(device, record, kObjectCommandList);
}
