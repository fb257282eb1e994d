// The utilities' notification events (0x232CA8) and the display-switch
// request they are told about (0x232CFC-0x232D0C). A registration names a
// notification event under "\BaseNamedObjects\"; the kind letter of the
// name and the flag bits choose its slots: the hot-plug listeners the
// display side signals, the clock agent's event the power area signals,
// the thermal event and the display-switch event. Every slot holds one
// reference of its event, dropped when the slot is cleared, when the
// registering process ends and when the adapter goes.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/ioctl_family.h"

#include <cstring>

namespace
{

constexpr ULONG REGISTER_INPUT_SIZE = 268;
constexpr ULONG NAME_OFFSET = 12;
constexpr ULONG NOTIFY_NAME_CHARS = 128; // 256 bytes
constexpr ULONG OPEN = 1;
constexpr ULONG CLEAR = 2;
// The adapter flag that lets the utilities register the hot-plug listeners.
constexpr ULONG LISTENER_FLAG = 0x800;
// Flag bits of a registration.
constexpr ULONG FLAG_PLUG = 0x1, FLAG_UNPLUG = 0x2, FLAG_CLOCK = 0x4, FLAG_THERMAL = 0x8, FLAG_SWITCH = 0x10;

constexpr WCHAR kNamespace[] = u"\\BaseNamedObjects\\";
constexpr ULONG NAMESPACE_CHARS = sizeof kNamespace / sizeof(WCHAR) - 1;

QxgmDisplayOptionState &Options(QxgmAdapter *adapter)
{
    return QxgmControl(adapter)->DisplayOptions;
}

bool NameCharacter(WCHAR c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The event name of the request: it must end inside its 256 bytes, hold at
// least the kind letter and only letters, digits and underscores, so that
// it can name no other namespace. Its length, 0 when refused.
ULONG CheckedName(const QxgmIoctlCall &call, WCHAR *name)
{
    memcpy(name, call.InBytes() + NAME_OFFSET, NOTIFY_NAME_CHARS * sizeof(WCHAR));
    ULONG length = 0;
    while (length < NOTIFY_NAME_CHARS && name[length] != 0)
        length++;
    if (length == NOTIFY_NAME_CHARS || length < 3)
        return 0;
    for (ULONG i = 0; i < length; i++)
        if (!NameCharacter(name[i]))
            return 0;
    return length;
}

// Drops the slot's event (and its reference); `holder` is the other
// area's slot that held the same object, cleared with it.
VOID ClearSlot(QxgmNotifyEvent &slot, PKEVENT *holder)
{
    if (!slot.Object)
        return;
    if (holder && *holder == slot.Object)
        *holder = nullptr;
    ObDereferenceObject(slot.Object);
    slot = QxgmNotifyEvent{};
}

VOID ClearClockSlot(QxgmAdapter *adapter)
{
    QxgmNotifyEvent &slot = Options(adapter).Clock;
    if (!slot.Object)
        return;
    if (adapter->Power.ClockEvent[0] == slot.Object)
        adapter->Power.ClockEvent[0] = nullptr;
    ObDereferenceObject(slot.Object);
    slot = QxgmNotifyEvent{};
}

VOID ClearListener(QxgmAdapter *adapter, ULONG listener, ULONG event)
{
    ClearSlot(Options(adapter).Listener[listener][event], &adapter->Display.HotplugListeners[listener][event]);
}

VOID FillSlot(QxgmNotifyEvent &slot, PKEVENT *holder, PKEVENT object)
{
    ClearSlot(slot, holder);
    ObReferenceObject(object);
    slot.Object = object;
    slot.ProcessId = PsGetCurrentProcessId();
    if (holder)
        *holder = object;
}

// The slots a registration of the kind asks for, or 0 when one of its
// bits may not be registered on this adapter.
ULONG SlotsAllowed(QxgmAdapter *adapter, WCHAR kind, ULONG flags)
{
    const bool listeners = (QxgmAdapterFlags(adapter) & LISTENER_FLAG) != 0;
    if (kind == u'D') {
        if (!flags || (flags & ~(FLAG_PLUG | FLAG_UNPLUG)) || !listeners)
            return 0;
        return flags;
    }
    if (kind != u'S' || !flags || (flags & ~(FLAG_PLUG | FLAG_UNPLUG | FLAG_CLOCK | FLAG_THERMAL | FLAG_SWITCH)))
        return 0;
    if ((flags & (FLAG_PLUG | FLAG_UNPLUG)) && !listeners)
        return 0;
    if ((flags & FLAG_CLOCK) && QxgmPowerChangePlan(adapter) != 2)
        return 0;
    return flags;
}

ULONG Register(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(REGISTER_INPUT_SIZE))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    WCHAR name[NOTIFY_NAME_CHARS];
    const ULONG length = CheckedName(call, name);
    if (!length)
        return QXGM_ERROR_INVALID_PARAMETER;
    const WCHAR kind = name[2];
    const ULONG operation = call.In(1);
    const ULONG flags = call.In(2);
    const ULONG listener = kind == u'S' ? QXGM_LISTENER_S : QXGM_LISTENER_D;
    QxgmDisplayOptionState &options = Options(adapter);

    if (operation == CLEAR) {
        if (kind != u'S' && kind != u'D')
            return QXGM_ERROR_INVALID_PARAMETER;
        // Flags 0 clear every slot of the kind.
        const ULONG which = flags ? flags : ~0u;
        if (which & FLAG_PLUG)
            ClearListener(adapter, listener, QXGM_LISTENER_PLUG);
        if (which & FLAG_UNPLUG)
            ClearListener(adapter, listener, QXGM_LISTENER_UNPLUG);
        if (kind == u'S') {
            if (which & FLAG_CLOCK)
                ClearClockSlot(adapter);
            if (which & FLAG_THERMAL)
                ClearSlot(options.Thermal, nullptr);
            if (which & FLAG_SWITCH)
                ClearSlot(options.DisplaySwitch, nullptr);
        }
        return QXGM_ERROR_SUCCESS;
    }
    if (operation != OPEN)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG slots = SlotsAllowed(adapter, kind, flags);
    if (!slots)
        return QXGM_ERROR_INVALID_PARAMETER;

    WCHAR path[NAMESPACE_CHARS + NOTIFY_NAME_CHARS];
    memcpy(path, kNamespace, NAMESPACE_CHARS * sizeof(WCHAR));
    memcpy(path + NAMESPACE_CHARS, name, (length + 1) * sizeof(WCHAR));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, path);
    HANDLE handle = nullptr;
    PKEVENT object = IoCreateNotificationEvent(&text, &handle);
    if (!object)
        return QXGM_ERROR_INVALID_PARAMETER;

    if (slots & FLAG_PLUG)
        FillSlot(options.Listener[listener][QXGM_LISTENER_PLUG],
                 &adapter->Display.HotplugListeners[listener][QXGM_LISTENER_PLUG], object);
    if (slots & FLAG_UNPLUG)
        FillSlot(options.Listener[listener][QXGM_LISTENER_UNPLUG],
                 &adapter->Display.HotplugListeners[listener][QXGM_LISTENER_UNPLUG], object);
    if (slots & FLAG_CLOCK) {
        ClearClockSlot(adapter);
        FillSlot(options.Clock, nullptr, object);
        QxgmRegisterClockEvent(adapter, object);
    }
    if (slots & FLAG_THERMAL)
        FillSlot(options.Thermal, nullptr, object);
    if (slots & FLAG_SWITCH)
        FillSlot(options.DisplaySwitch, nullptr, object);
    // The slots hold their own references; the handle is not kept.
    ZwClose(handle);
    return QXGM_ERROR_SUCCESS;
}

VOID SignalSwitch(QxgmAdapter *adapter)
{
    if (PKEVENT object = Options(adapter).DisplaySwitch.Object)
        KeSetEvent(object, 0, FALSE);
}

} // namespace

BOOLEAN QxgmNotifyEventRequest(QxgmIoctlCall &call, ULONG *status)
{
    QxgmDisplayOptionState &options = Options(call.Adapter);
    ULONG answer = QXGM_ERROR_SUCCESS;
    switch (call.Code()) {
    case 0x232CA8:
        answer = Register(call);
        break;
    case 0x232CFC:
        // Poll the display-switch request.
        if (!call.HasOut(8)) {
            answer = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        if (options.DisplaySwitch.Object && (options.SwitchOutPending || options.SwitchInPending)) {
            call.Out(0, 1);
            call.Out(1, 20);
            KeClearEvent(options.DisplaySwitch.Object);
        }
        call.SetInformation(call.OutSize());
        break;
    case 0x232D00:
        // Acknowledge it.
        if (!call.HasIn(8) || !call.HasOut(20)) {
            answer = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        if (call.In(0) == 1 && (options.SwitchOutPending || options.SwitchInPending)) {
            const ULONG kind = options.SwitchOutPending ? 0x10000 : 0x10001;
            if (options.SwitchOutPending)
                options.SwitchOutPending = 0;
            else
                options.SwitchInPending = 0;
            const ULONG words[5] = {1, 0, kind, 1, 0};
            for (ULONG i = 0; i < 5; i++)
                call.Out(i, words[i]);
        }
        call.SetInformation(call.OutSize());
        break;
    case 0x232D04:
        call.SetInformation(call.OutSize());
        break;
    case 0x232D08:
        options.SwitchedOut = 1;
        options.SwitchOutPending = 1;
        SignalSwitch(call.Adapter);
        break;
    case 0x232D0C:
        if (options.SwitchedOut) {
            options.SwitchInPending = 1;
            options.SwitchedOut = 0;
            SignalSwitch(call.Adapter);
        }
        break;
    default:
        return FALSE;
    }
    QxgmFamilyAnswer(call, status, answer);
    return TRUE;
}

VOID QxgmReleaseProcessNotifyEvents(QxgmAdapter *adapter, HANDLE processId)
{
    QxgmDisplayOptionState &options = Options(adapter);
    for (ULONG listener = 0; listener < 2; listener++)
        for (ULONG event = 0; event < 2; event++)
            if (options.Listener[listener][event].ProcessId == processId)
                ClearListener(adapter, listener, event);
    if (options.Clock.Object && options.Clock.ProcessId == processId)
        ClearClockSlot(adapter);
    if (options.Thermal.ProcessId == processId)
        ClearSlot(options.Thermal, nullptr);
    if (options.DisplaySwitch.ProcessId == processId)
        ClearSlot(options.DisplaySwitch, nullptr);
}

VOID QxgmReleaseAllNotifyEvents(QxgmAdapter *adapter)
{
    QxgmDisplayOptionState &options = Options(adapter);
    for (ULONG listener = 0; listener < 2; listener++)
        for (ULONG event = 0; event < 2; event++)
            ClearListener(adapter, listener, event);
    ClearClockSlot(adapter);
    ClearSlot(options.Thermal, nullptr);
    ClearSlot(options.DisplaySwitch, nullptr);
}
