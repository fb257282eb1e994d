// The platform's ACPI video methods (the display-output list, the output
// switch policy) and its own methods (docking, lid, power source, digital
// audio state), and the ACPI events the graphics kernel hands on.
//
// The firmware's answers are checked for their shape: a method answers only
// with one integer, and the display-output list keeps no more entries than
// its output holds, whatever its count word says.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kPostAcpiEventBegin = 30;
constexpr ULONG kPostAcpiEventEnd = 31;
constexpr ULONG kOutputHead = 12;
constexpr ULONG kArgumentSize = 8;
// A one-integer answer: the head and one argument.
constexpr ULONG kOneIntegerLength = kOutputHead + kArgumentSize;
constexpr ULONG kSwitchQuietMs = 2000;

constexpr ULONG kMethodDocking = 0x1;
constexpr ULONG kMethodLid = 0x2;
constexpr ULONG kMethodPowerSource = 0x4;

// ACPI notifications and power-state events.
constexpr ULONG kEventHotKey = 0x77;
constexpr ULONG kEventDisplaySwitch = 0x80;
constexpr ULONG kEventPowerSource = 1;
constexpr ULONG kEventLid = 4;

ULONG MethodName(const char *name)
{
    ULONG word = 0;
    for (int i = 0; i < 4 && name[i]; i++)
        word |= static_cast<ULONG>(static_cast<UCHAR>(name[i])) << (8 * i);
    return word;
}

// The complex input record with up to two integer arguments.
struct AcpiInput {
    ULONG Signature, Method, Size, Count;
    ACPI_METHOD_ARGUMENT Arguments[2];
};
static_assert(sizeof(AcpiInput) == 32, "ACPI input with two arguments");

AcpiInput Input(const char *name, ULONG count, ULONG first = 0, ULONG second = 0)
{
    AcpiInput input;
    std::memset(&input, 0, sizeof input);
    input.Signature = ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE;
    input.Method = MethodName(name);
    input.Size = count * kArgumentSize;
    input.Count = count;
    const ULONG values[2] = {first, second};
    for (ULONG i = 0; i < count && i < 2; i++) {
        input.Arguments[i].Type = ACPI_METHOD_ARGUMENT_INTEGER;
        input.Arguments[i].DataLength = 4;
        input.Arguments[i].Argument = values[i];
    }
    return input;
}

// 24 bytes without or with one argument, 32 with two.
ULONG InputSize(const AcpiInput &input)
{
    return input.Count > 1 ? sizeof(AcpiInput) : 24;
}

ULONG ReadWord(const UCHAR *bytes, ULONG offset)
{
    ULONG word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

// The entries an output really holds: its count word, clamped to 17 and to
// what its length word leaves room for.
ULONG HeldEntries(const UCHAR *output)
{
    const ULONG length = ReadWord(output, 4);
    const ULONG count = ReadWord(output, 8);
    ULONG room = 0;
    if (length > kOutputHead)
        room =
            ((length < QXGM_ACPI_OUTPUT_BUFFER_SIZE ? length : QXGM_ACPI_OUTPUT_BUFFER_SIZE) - kOutputHead) /
            kArgumentSize;
    ULONG held = count < QXGM_ACPI_OUTPUT_MAX_ENTRIES ? count : QXGM_ACPI_OUTPUT_MAX_ENTRIES;
    return held < room ? held : room;
}

bool RefreshDocking(QxgmAdapter *adapter)
{
    ULONG value = 0;
    if (!QxgmEvaluatePlatformMethod(adapter, "QXDK", &value))
        return false;
    adapter->Display.DockingState = value;
    return true;
}

bool RefreshLid(QxgmAdapter *adapter)
{
    ULONG value = 0;
    if (!QxgmEvaluatePlatformMethod(adapter, "QXLD", &value))
        return false;
    adapter->Display.LidState = value;
    return true;
}

// Milliseconds since a system time, in 64 bits: the low 32 bits of the
// clock wrap every 429 s, which would make an old change look recent.
ULONGLONG MillisecondsSince(LONGLONG then)
{
    const LONGLONG passed = QxgmSystemTime() - then;
    return passed > 0 ? static_cast<ULONGLONG>(passed) / 10000 : 0;
}

// The lid switch: its new state, and with the lid rule on the close that
// the panel's status waits on.
ULONG LidSwitch(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG previous = display.LidState;
    RefreshLid(adapter);
    if (!adapter->Hw.OemAcpiSwitch)
        return 0;
    if (display.LidState == 0 && previous != 0 && !adapter->Power.SuspendOrHibInProgress) {
        display.LidClosePending = 1;
        display.LidCloseTime = QxgmSystemTime();
    } else {
        display.LidClosePending = 0;
    }
    ULONG flags = adapter->OsVersion > 0x600 ? DXGK_ACPI_POLL_DISPLAY_CHILDREN : 0;
    RefreshDocking(adapter);
    return flags;
}

} // namespace

ULONG QxgmEvaluatePlatformMethod(QxgmAdapter *adapter, const char *name, PULONG value)
{
    AcpiInput input = Input(name, 0);
    UCHAR output[QXGM_ACPI_OUTPUT_BUFFER_SIZE];
    std::memset(output, 0, sizeof output);
    NTSTATUS status = QxgmEvaluateAcpiMethod(adapter, DISPLAY_ADAPTER_HW_ID, &input, InputSize(input), output,
                                             sizeof output);
    if (!NT_SUCCESS(status) || ReadWord(output, 4) != kOneIntegerLength || ReadWord(output, 8) != 1)
        return 0;
    if (value)
        *value = ReadWord(output, kOutputHead + 4);
    return 1;
}

NTSTATUS QxgmEvaluateDgs(QxgmAdapter *adapter, PULONG devices)
{
    *devices = 0;
    if (!adapter->Display.AcpiDisplayOutputs)
        return STATUS_NOT_SUPPORTED;
    const ULONG supported = adapter->Display.Masks.SupportedDevices;
    for (ULONG bit = 1; bit && bit <= supported; bit <<= 1) {
        if (!(supported & bit))
            continue;
        AcpiInput input = Input("_DGS", 0);
        UCHAR output[QXGM_ACPI_OUTPUT_BUFFER_SIZE];
        std::memset(output, 0, sizeof output);
        const NTSTATUS status = QxgmEvaluateAcpiMethod(adapter, QxgmDeviceBitToChildUid(adapter, bit), &input,
                                                       InputSize(input), output, sizeof output);
        if (NT_SUCCESS(status) && ReadWord(output, 8) >= 1 && (ReadWord(output, kOutputHead + 4) & 1))
            *devices |= bit;
    }
    return *devices ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS QxgmReadAcpiDisplayOutputs(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    // A list of an earlier start goes first.
    QxgmFreePool(display.AcpiDisplayOutputs);
    display.AcpiDisplayOutputs = nullptr;
    display.AcpiDisplayOutputCount = 0;

    UCHAR output[QXGM_ACPI_OUTPUT_BUFFER_SIZE];
    std::memset(output, 0, sizeof output);
    AcpiInput dod = Input("_DOD", 0);
    NTSTATUS status =
        QxgmEvaluateAcpiMethod(adapter, DISPLAY_ADAPTER_HW_ID, &dod, InputSize(dod), output, sizeof output);
    if (!NT_SUCCESS(status))
        return status;
    AcpiInput dos = Input("_DOS", 1, 0);
    status = QxgmEvaluateAcpiMethod(adapter, DISPLAY_ADAPTER_HW_ID, &dos, InputSize(dos), nullptr, 0);
    if (!NT_SUCCESS(status))
        return status;
    // A list that holds no entry is no list: the children then come from the
    // supported devices instead of there being none.
    const ULONG entries = HeldEntries(output);
    if (entries == 0)
        return status;
    auto *copy = static_cast<PUCHAR>(QxgmAllocatePool(1, sizeof output, QXGM_POOL_TAG));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, output, sizeof output);
    display.AcpiDisplayOutputs = copy;
    display.AcpiDisplayOutputCount = entries;
    return status;
}

ULONG QxgmAcpiDisplayOutputWord(QxgmAdapter *adapter, ULONG entry)
{
    const QxgmDisplayState &display = adapter->Display;
    if (!display.AcpiDisplayOutputs || entry >= display.AcpiDisplayOutputCount)
        return 0;
    return ReadWord(display.AcpiDisplayOutputs, kOutputHead + entry * kArgumentSize + 4);
}

NTSTATUS QxgmQueryPlatformAcpiMethods(QxgmAdapter *adapter)
{
    if (!adapter)
        return STATUS_SUCCESS;
    QxgmDisplayState &display = adapter->Display;
    struct {
        const char *Name;
        ULONG Bit;
        ULONG *Value;
    } methods[] = {{"QXDK", kMethodDocking, &display.DockingState},
                   {"QXLD", kMethodLid, &display.LidState},
                   {"QXPR", kMethodPowerSource, nullptr}};
    for (const auto &method : methods) {
        ULONG value = 0;
        if (QxgmEvaluatePlatformMethod(adapter, method.Name, &value)) {
            display.PlatformMethods |= method.Bit;
            if (method.Value)
                *method.Value = value;
        } else {
            display.PlatformMethods &= ~method.Bit;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS QxgmSetAcpiAudioState(QxgmAdapter *adapter, ULONG portBits)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG port = 0; port < 2; port++) {
        AcpiInput input = Input("QXAS", 2, port, portBits & (1u << port));
        status = QxgmEvaluateAcpiMethod(adapter, DISPLAY_ADAPTER_HW_ID, &input, InputSize(input), nullptr, 0);
        if (!NT_SUCCESS(status))
            break;
    }
    // The audio blocks follow the port bits whatever the firmware said.
    auto setBit4 = [adapter](ULONG offset, bool on) {
        const ULONG value = QxgmReadRegisterAt(adapter, offset);
        QxgmWriteRegisterAt(adapter, offset, on ? value | 0x10 : value & ~0x10u);
    };
    setBit4(0x82A0, (portBits & 1) != 0);
    setBit4(0x33040, (portBits & 2) != 0);
    QxgmBiosWriteReg(adapter, 8, 0xF1, (portBits & 3) ? 0x40 : 0x00, 0xBF);
    return status;
}

NTSTATUS NTAPI DxgkDdiNotifyAcpiEvent(PVOID MiniportDeviceContext, DXGK_EVENT_TYPE EventType, ULONG Event,
                                      PVOID, PULONG AcpiFlags)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, kPostAcpiEventBegin);
    ULONG flags = 0;
    switch (EventType) {
    case DxgkAcpiEvent:
        if (Event == kEventHotKey) {
            RefreshDocking(adapter);
        } else if (Event == kEventDisplaySwitch) {
            // A switch right after a mode change is the change's own echo.
            if (MillisecondsSince(adapter->Display.LastModeChangeTime) > kSwitchQuietMs)
                flags = DXGK_ACPI_CHANGE_DISPLAY_MODE |
                        (adapter->OsVersion > 0x600 ? DXGK_ACPI_POLL_DISPLAY_CHILDREN : 0);
        }
        break;
    case DxgkPowerStateEvent:
        if (Event == kEventPowerSource)
            QxgmEvaluatePlatformMethod(adapter, "QXPR", nullptr);
        else if (Event == kEventLid)
            flags = LidSwitch(adapter);
        break;
    case DxgkDockingEvent:
        if (Event == kEventHotKey)
            RefreshDocking(adapter);
        break;
    default:
        break;
    }
    if (AcpiFlags)
        *AcpiFlags = flags;
    QxgmPostCode(adapter, kPostAcpiEventEnd);
    return STATUS_SUCCESS;
}
