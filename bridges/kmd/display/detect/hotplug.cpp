// Hot-plug: the interrupt routine's filter with its debounce, the chain of
// DPCs that waits for the connector to settle, asks the video-BIOS library
// which devices changed, reads the new monitor's EDID, powers the output,
// reports the change and signals the listeners, and the retry when a plug
// came without an EDID.
//
// The filter runs at device level and only hands over: it writes the
// pending status and the event times, the DPCs take the status back with
// one interlocked exchange. Event times are compared as 64-bit differences.
// The settle and retry DPCs take the mode mutex without waiting and come
// back 50 ms later while it is busy.
#include <cstring>

#include "core/adapter.h"
#include "display/outputs/digital_output.h"
#include "display/display.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"

namespace
{

constexpr ULONG kRegHotplugSense = 0x8330;
constexpr ULONG kRegInterruptClear = 0x8504;
constexpr ULONG kFifthSourceBit = 0x1000000;
constexpr ULONG kBaseDebounceMs = 80;
constexpr LONGLONG kUnitsPerMs = 10000;
constexpr LONGLONG kSettleDefault = 5000000; // 500 ms
constexpr LONGLONG kSettle110F = 500000;     // 50 ms
constexpr LONGLONG kRetryDelay = 10000000;   // 1 s
constexpr LONGLONG kBusyDelay = 500000;      // 50 ms
constexpr ULONG kHdmiDevices = QXGM_DEVICE_HDMI1 | QXGM_DEVICE_HDMI2 | QXGM_DEVICE_HDMI3 | QXGM_DEVICE_HDMI4;
constexpr ULONG kPowerOn = 0, kPowerOff = 4;

// The hot-plug sources in priority order: their status bits and ports.
struct HotplugSource {
    ULONG StatusBit, Port;
};
constexpr HotplugSource kSources[QXGM_HOTPLUG_SOURCES] = {
    {0x40000, 0}, {0x200000, 1}, {0x100000, 3}, {0x80000, 4}, {kFifthSourceBit, 8}};

bool PortOfStatus(ULONG status, ULONG *port)
{
    for (const HotplugSource &source : kSources)
        if (status & source.StatusBit) {
            *port = source.Port;
            return true;
        }
    return false;
}

QxgmAdapter *AdapterOf(PVOID context)
{
    return static_cast<QxgmAdapter *>(context);
}

VOID SetListener(QxgmAdapter *adapter, QxgmHotplugListener listener, QxgmHotplugListenerEvent event)
{
    if (PKEVENT object = adapter->Display.HotplugListeners[listener][event])
        KeSetEvent(object, 0, FALSE);
}

// Listener D is told first, then S.
VOID SignalListeners(QxgmAdapter *adapter, QxgmHotplugListenerEvent event)
{
    SetListener(adapter, QXGM_LISTENER_D, event);
    SetListener(adapter, QXGM_LISTENER_S, event);
}

bool PlugListenerRegistered(const QxgmAdapter *adapter)
{
    const auto &listeners = adapter->Display.HotplugListeners;
    return listeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] || listeners[QXGM_LISTENER_D][QXGM_LISTENER_PLUG];
}

LONGLONG SettleDelay(const QxgmAdapter *adapter)
{
    switch (adapter->Hw.ChipClass) {
    case QXGM_CHIP_CLASS_900F:
        return adapter->Hw.HotplugDelayDuration;
    case QXGM_CHIP_CLASS_110F:
        return kSettle110F;
    default:
        return kSettleDefault;
    }
}

VOID Arm(QxgmAdapter *adapter, LONGLONG relative, PKDPC dpc)
{
    if (adapter->HotplugSettleTimer && dpc)
        QxgmSetTimer(adapter->HotplugSettleTimer, -relative, dpc);
}

// The hot-plug status query, inside a floating-point bracket.
BOOLEAN QueryPort(QxgmAdapter *adapter, ULONG port, QxgmBiosHpdStatus *status)
{
    PVOID bios = adapter->Hw.BiosHandle;
    if (!bios)
        return FALSE;
    std::memset(status, 0, sizeof *status);
    status->Size = sizeof *status;
    status->Port = port;
    KFLOATING_SAVE save;
    const bool saved = NT_SUCCESS(KeSaveFloatingPointState(&save));
    const ULONG result = CBiosHpdQueryDeviceStatus(bios, status);
    if (saved)
        KeRestoreFloatingPointState(&save);
    return result == CBIOS_SUCCESS;
}

struct DebounceStamp {
    QxgmAdapter *Adapter;
    ULONG Seconds;
};

// Runs synchronised with the interrupt routine, which reads the same words.
BOOLEAN NTAPI StampDebounce(PVOID context)
{
    auto *stamp = static_cast<DebounceStamp *>(context);
    QxgmAdapter *adapter = stamp->Adapter;
    QxgmDisplayState &display = adapter->Display;
    display.HotplugExtraDebounceMs = stamp->Seconds * 1000;
    const LONGLONG now = QxgmSystemTime();
    for (ULONG n = 0; n < QXGM_DEVICE_BIT_POSITIONS; n++) {
        const ULONG bit = display.Masks.Hotplug[n].InterruptBit;
        if ((display.DisplayOutsPreferred & (1u << n)) && bit)
            display.HotplugLastEvent[QxgmHpdSourceIndex(bit)] = now;
    }
    return TRUE;
}

// An event the filter may not act on yet (inside its source's debounce
// window, or during a mode change): kept with the window's end, and the
// hot-plug DPC queued to look at it again then. Never dropped: the settle
// reads the connector's state as it is by that time.
VOID Defer(QxgmAdapter *adapter, ULONG status, LONGLONG until)
{
    QxgmDisplayState &display = adapter->Display;
    if (!display.HotplugDeferredStatus || until > display.HotplugDeferredUntil)
        display.HotplugDeferredUntil = until;
    InterlockedOr(&display.HotplugDeferredStatus, static_cast<LONG>(status));
    QxgmInsertQueueDpc(adapter->HotplugDpc, nullptr, nullptr);
}

struct DeferredTake {
    QxgmAdapter *Adapter;
    LONG Status;
    LONGLONG Until;
};

// Runs synchronised with the interrupt routine, which writes both words.
BOOLEAN NTAPI TakeDeferred(PVOID context)
{
    auto *take = static_cast<DeferredTake *>(context);
    QxgmDisplayState &display = take->Adapter->Display;
    take->Status = InterlockedExchange(&display.HotplugDeferredStatus, 0);
    take->Until = display.HotplugDeferredUntil;
    return TRUE;
}

// The retry DPC's work: Busy when the mode mutex was taken and the DPC must
// come back later.
enum class Handled { Busy, Failed, Changed, Unchanged };
Handled HandleUnderMutex(QxgmAdapter *adapter, ULONG port)
{
    if (!QxgmAcquireModeMutex(adapter, FALSE))
        return Handled::Busy;
    ULONG plugged = 0, unplugged = 0;
    const BOOLEAN ok = QxgmHandleHotplug(adapter, port, &plugged, &unplugged);
    QxgmReleaseModeMutex(adapter);
    if (!ok)
        return Handled::Failed;
    return plugged || unplugged ? Handled::Changed : Handled::Unchanged;
}

} // namespace

ULONG QxgmHpdSourceIndex(ULONG status)
{
    for (ULONG s = 0; s < QXGM_HOTPLUG_SOURCES; s++)
        if (status & kSources[s].StatusBit)
            return s;
    return 0;
}

VOID QxgmFilterHotplugInterrupt(QxgmAdapter *adapter, ULONG status)
{
    QxgmDisplayState &display = adapter->Display;
    // A fifth-source bit without a change of the sense register is no
    // hot-plug on these chips.
    if (QxgmHotplugNeedsSense(adapter->Hw) && (status & kFifthSourceBit) &&
        QxgmReadRegisterAt(adapter, kRegHotplugSense) < 0x40000000)
        status &= ~kFifthSourceBit;
    // Before Windows 7 a platform with a display-output list reports plugs
    // through its ACPI notifications instead.
    if (adapter->OsVersion <= 0x600 && display.AcpiDisplayOutputs)
        return;
    status &= display.Masks.HotplugSources;
    if (status == 0)
        return;
    const LONGLONG now = QxgmSystemTime();
    if (display.ModeChangeInProgress) {
        Defer(adapter, status, now);
        return;
    }
    const ULONG source = QxgmHpdSourceIndex(status);
    if (source == QXGM_HOTPLUG_SOURCES - 1) {
        // The fifth source is not debounced: it goes to the settle DPC at once.
        InterlockedExchange(&display.PendingHotplugStatus, static_cast<LONG>(status));
        QxgmInsertQueueDpc(adapter->HotplugSettleDpc, nullptr, nullptr);
        return;
    }
    const LONGLONG passed = now - display.HotplugLastEvent[source];
    const LONGLONG wanted =
        (static_cast<LONGLONG>(display.HotplugExtraDebounceMs) + kBaseDebounceMs) * kUnitsPerMs;
    if (passed <= wanted) {
        Defer(adapter, status, display.HotplugLastEvent[source] + wanted);
        return;
    }
    display.HotplugLastEvent[source] = now;
    InterlockedExchange(&display.PendingHotplugStatus, static_cast<LONG>(status));
    QxgmInsertQueueDpc(adapter->HotplugDpc, nullptr, nullptr);
    display.HotplugExtraDebounceMs = 0;
}

VOID NTAPI QxgmHotplugDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    QxgmAdapter *adapter = AdapterOf(context);
    QxgmDisplayState &display = adapter->Display;
    LONGLONG delay = SettleDelay(adapter);
    // A deferred event becomes pending; the settle waits at least until its
    // window has ended.
    DeferredTake take = {adapter, 0, 0};
    QxgmSynchronizeExecution(adapter, TakeDeferred, &take);
    if (take.Status) {
        InterlockedOr(&display.PendingHotplugStatus, take.Status);
        const LONGLONG left = take.Until - QxgmSystemTime();
        if (left > delay)
            delay = left;
    }
    Arm(adapter, delay, adapter->HotplugSettleDpc);
}

VOID NTAPI QxgmHotplugSettleDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    QxgmAdapter *adapter = AdapterOf(context);
    QxgmDisplayState &display = adapter->Display;
    ULONG port = 0;
    if (!PortOfStatus(static_cast<ULONG>(display.PendingHotplugStatus), &port))
        return;
    if (!QxgmAcquireModeMutex(adapter, FALSE)) {
        Arm(adapter, kBusyDelay, adapter->HotplugSettleDpc);
        return;
    }
    const ULONG status = static_cast<ULONG>(InterlockedExchange(&display.PendingHotplugStatus, 0));
    ULONG plugged = 0, unplugged = 0;
    BOOLEAN ok = PortOfStatus(status, &port);
    if (ok) {
        display.CurrentHotplugPort = port;
        ok = QxgmHandleHotplug(adapter, port, &plugged, &unplugged);
    }
    QxgmReleaseModeMutex(adapter);
    // A plug the status showed but whose EDID could not be read yet: ask
    // again in a second, when someone listens for plugs.
    if (ok && !adapter->Hw.BypassHpdNotification && !plugged && !unplugged && PlugListenerRegistered(adapter))
        Arm(adapter, kRetryDelay, adapter->HotplugRetryDpc);
}

VOID NTAPI QxgmHotplugRetryDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    QxgmAdapter *adapter = AdapterOf(context);
    QxgmDisplayState &display = adapter->Display;
    const Handled result = HandleUnderMutex(adapter, display.CurrentHotplugPort);
    if (result == Handled::Busy) {
        Arm(adapter, kBusyDelay, adapter->HotplugRetryDpc);
        return;
    }
    display.CurrentHotplugPort = 0;
    if (result != Handled::Unchanged)
        return; // failed, or the handler reported the change
    InterlockedAnd(&display.HotplugChangeFlags,
                   ~static_cast<LONG>(QXGM_HOTPLUG_PLUGGED | QXGM_HOTPLUG_UNPLUGGED));
    SignalListeners(adapter, QXGM_LISTENER_PLUG);
}

BOOLEAN QxgmHandleHotplug(QxgmAdapter *adapter, ULONG port, PULONG plugged, PULONG unplugged)
{
    ULONG pluggedMask = 0, unpluggedMask = 0;
    QxgmBiosHpdStatus status;
    if (!QueryPort(adapter, port, &status))
        return FALSE;
    QxgmDisplayState &display = adapter->Display;
    QxgmDeviceMasks &masks = display.Masks;
    display.LastHotplugStatus = status.Status;
    if (status.Status >= 1 && status.Status <= 4)
        return FALSE;
    PVOID bios = adapter->Hw.BiosHandle;
    const ULONG candidates = masks.SupportedDevices & ~(QXGM_DEVICE_TV | QXGM_DEVICE_HDTV);
    const ULONG previous = masks.ConnectStatus & candidates;
    for (ULONG n = 0; n < QXGM_DEVICE_BIT_POSITIONS; n++) {
        const ULONG f = 1u << n;
        QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, f);
        if (!(candidates & f) || !record || masks.Hotplug[n].Port != port)
            continue;
        const bool reported = (status.ConnectedDevices & f) != 0;
        bool plug = false;
        // Connection follows the sense: a monitor whose EDID never read
        // (or read badly) is reported gone all the same.
        if (!reported && (previous & f)) {
            unpluggedMask |= f;
            if (display.DisplayDevices & f)
                CBiosSetDisplayDevicePowerState(bios, f, kPowerOff);
            masks.ConnectStatus &= ~f;
        } else if (reported && !(previous & f)) {
            // The record is the adapter's, non-paged like the read's own block.
            UCHAR edid[sizeof record->edid];
            std::memset(edid, 0, sizeof edid);
            if (!QxgmReadEdidBlocks(adapter, edid, sizeof edid, f))
                continue; // no EDID yet: the retry may find it
            std::memcpy(record->edid, edid, sizeof record->edid);
            record->edidValid = 1;
            plug = true;
            pluggedMask |= f;
            masks.ConnectStatus |= f;
            display.HotplugSeenDevices |= status.ChangedDevices & QXGM_DEVICES_ALL;
            if (display.DisplayDevices & f)
                CBiosSetDisplayDevicePowerState(bios, f, kPowerOn);
        } else {
            continue;
        }
        if (f & kHdmiDevices)
            QxgmUpdateDigitalAudioRouting(adapter);
        if (adapter->Hw.BypassHpdNotification)
            continue;
        std::memset(display.SourceListKeys, 0, sizeof display.SourceListKeys);
        DXGK_CHILD_STATUS child = {};
        child.Type = StatusConnection;
        child.ChildUid = QxgmDeviceBitToChildUid(adapter, f);
        child.HotPlug.Connected = plug ? TRUE : FALSE;
        QxgmIndicateChildStatus(adapter, &child);
        InterlockedOr(&display.HotplugChangeFlags,
                      static_cast<LONG>(plug ? QXGM_HOTPLUG_PLUGGED : QXGM_HOTPLUG_UNPLUGGED));
        SignalListeners(adapter, plug ? QXGM_LISTENER_PLUG : QXGM_LISTENER_UNPLUG);
    }
    if (plugged)
        *plugged = pluggedMask;
    if (unplugged)
        *unplugged = unpluggedMask;
    return TRUE;
}

VOID QxgmSetHotplugDebounce(QxgmAdapter *adapter, ULONG, ULONG seconds)
{
    DebounceStamp stamp = {adapter, seconds};
    QxgmSynchronizeExecution(adapter, StampDebounce, &stamp);
}

ULONG QxgmEnableHotplug(QxgmAdapter *adapter)
{
    if (!(adapter->Hw.FeatureFlags & QXGM_FF_HOTPLUG))
        return 0;
    ULONG answer = 0;
    QXBIOS_SERVICE enable = nullptr;
    PVOID bios = adapter->Hw.BiosHandle;
    if (bios && CBiosGetProcAddress("CBiosHpdEnableDisable", &enable) == CBIOS_SUCCESS && enable) {
        QxgmBiosHpdEnable record = {sizeof record, 1};
        answer = enable(bios, &record) == CBIOS_SUCCESS ? 1 : 0;
    }
    QxgmWriteRegisterAt(adapter, kRegInterruptClear, 0xFF);
    return answer;
}
