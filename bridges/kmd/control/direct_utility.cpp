// Utility commands with handlers of their own: each checks the request,
// then answers from the adapter's state, adjusts the request before the
// generic forward or post-processes its answer. The packet's buffers are
// kernel copies of exactly the sizes the packet names, so every read and
// write below is bounded by those sizes first.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "hardware/chip_caps.h"
#include "power/power_internal.h"

#include <cstring>

namespace
{

// The utility bits of the devices with a cinematic mode (HDTV, HDMI1 to
// HDMI4, DP5), and the HDMI devices in the driver's encoding.
constexpr ULONG CINEMATIC_UTILITY_DEVICES = 0x38844;
constexpr ULONG HDMI_DEVICES = QXGM_DEVICE_HDMI1 | QXGM_DEVICE_HDMI2 | QXGM_DEVICE_HDMI3 | QXGM_DEVICE_HDMI4;
// Utility bits of the HDTV and digital devices the non-linear scaling serves.
const ULONG kNonlinearScalingDevices[] = {0x40, 0x800, 0x8000, 0x10000, 0x20000};

// The chip classes are compared as whole values. Several commands below answer differently for
// these two classes and fall back to a default or to the generic forward for the others.
constexpr ULONG CHIP_CLASS_8E00 = 0x8E00;
constexpr ULONG CHIP_CLASS_900F = 0x900F;
constexpr ULONG SENSOR_TEMPERATURE = 1024;
constexpr ULONG THERMAL_SENSOR_KIND_FAMILY11 = 133326;
constexpr ULONG HISTORY_SELECTOR = 128;
// Four header dwords (mark, count, index, current sample) followed by the whole ring. With 360
// samples that is 364 dwords, or 1456 bytes.
constexpr ULONG HISTORY_ANSWER_WORDS = 4 + QXGM_THERMAL_RING;
constexpr ULONG HISTORY_ANSWER_MARK = 363;

constexpr NTSTATUS Unsuccessful = STATUS_UNSUCCESSFUL;

// A view of one utility packet that the handlers share. It holds pointers only, so a handler given
// a const Request can still shrink Packet->OutputSize to the length it really answers.
struct Request {
    QxgmAdapter *Adapter;
    QxgmUtilPacket *Packet;

    // The division rounds down, so a trailing partial dword does not count: an input of 11 bytes
    // has two words.
    ULONG InputWords() const { return Packet->InputSize / 4; }
    ULONG OutputWords() const { return Packet->OutputSize / 4; }
    // Input dword i (the command number is dword 0); 0 past the input.
    ULONG In(ULONG i) const
    {
        // Reading past the input gives 0 instead of failing. Handlers that must tell a missing
        // argument from a real 0 check InputWords themselves.
        if (i >= InputWords())
            return 0;
        ULONG value;
        // Copying the bytes avoids any demand on the alignment of the packet's buffer.
        memcpy(&value, static_cast<const UCHAR *>(QxgmWordAddress(Packet->InputBuffer)) + 4 * i, 4);
        return value;
    }
    bool HasOutput(ULONG bytes) const { return Packet->OutputBuffer != 0 && Packet->OutputSize >= bytes; }
    PUCHAR OutputBytes() const { return static_cast<PUCHAR>(QxgmWordAddress(Packet->OutputBuffer)); }
    // Writes output dword i when it lies inside the output.
    void Out(ULONG i, ULONG value) const
    {
        // A write outside the output is dropped without a sign to the caller, so handlers that
        // must deliver an answer test HasOutput first.
        if (Packet->OutputBuffer && i < OutputWords())
            memcpy(OutputBytes() + 4 * i, &value, 4);
    }
};

// The sensor read (selector 1024: the GPU temperature); false when the
// sensor gave nothing.
bool ReadSensor(QxgmAdapter *adapter, const QxgmUtilPacket *packet, ULONG selector, ULONG second,
                ULONG *value)
{
    ULONG input[2] = {selector, second};
    ULONG answer = 0, information = 0;
    const ULONG status = QxgmSendPrivateIoctl(adapter, packet, 0x232C5C, input, sizeof input, &answer,
                                              sizeof answer, &information);
    // The status alone is not enough: the handler of 0x232C5C in device_attribute_ioctl.cpp
    // succeeds with zero bytes when the sensor has no reading. The value is taken only when a full
    // dword came back, and otherwise *value is left as it was.
    if (status != QXGM_ERROR_SUCCESS || information < sizeof answer)
        return false;
    *value = answer;
    return true;
}

// 2^v as an integer, saturating where it would not fit.
ULONG PowerOfTwo(ULONG v)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so those exponents are answered
    // with the largest value. 5 gives 32 and 31 gives 0x80000000.
    return v >= 32 ? 0xFFFFFFFF : 1u << v;
}

// The temperature history: the parameter block's 360 words, its sample
// count and current index. A full history keeps its count and wraps its
// index.
struct History {
    QxgmThermal &Thermal;
    // Count and Index are references into the adapter's thermal state, so Append changes the
    // stored history and not a copy. Index names the newest sample, not the next free place.
    ULONG &Count() { return Thermal.HistoryCount[0]; }
    ULONG &Index() { return Thermal.HistoryCount[1]; }
    ULONG Word(ULONG i) const
    {
        ULONG value;
        memcpy(&value, Thermal.HistoryBuffer + 4 * i, 4);
        return value;
    }
    void Append(ULONG value)
    {
        // An empty history starts at slot 0 whatever Index holds. After that the slot follows
        // Index and wraps: with 360 slots, Index 359 leads to 360, which becomes 0.
        ULONG next = Count() == 0 ? 0 : Index() + 1;
        if (next >= QXGM_THERMAL_RING)
            next = 0;
        memcpy(Thermal.HistoryBuffer + 4 * next, &value, 4);
        Index() = next;
        // Count grows only while the ring fills for the first time. After a wrap next + 1 is
        // smaller than Count, so a full history stays full.
        if (Count() < next + 1)
            Count() = next + 1;
    }
};

// On chip family 11 the sensor's raw value is used as an exponent of two, so a raw 6 is kept in
// the history as 64. Other families store the raw value.
ULONG HistoryValue(QxgmAdapter *adapter, ULONG raw)
{
    return adapter->Hw.ChipFamily == 11 ? PowerOfTwo(raw) : raw;
}

// Samples the temperature for the clock agent's command. STATUS_NOT_COMMITTED
// asks the caller to repeat the escape with hardware access.
NTSTATUS SampleTemperatureForAgent(QxgmAdapter *adapter, const QxgmUtilPacket *packet, bool apply)
{
    // In dual view no sample is taken, and the caller sees plain success.
    if (QxgmDualView(adapter))
        return STATUS_SUCCESS;
    QxgmThermal &thermal = adapter->Power.Thermal;
    History history{thermal};
    const ULONG chipClass = adapter->Hw.ChipClass;
    ULONG value = 0;
    if (chipClass == CHIP_CLASS_900F) {
        // The report to the system BIOS comes before the thermal-control test, so it is sent even
        // when thermal control is off. The sample below is not taken in that case.
        if (thermal.SbiosReport)
            QxgmSendTemperatureToSBios(adapter);
        if (!adapter->Hw.ThermalControlEnabled)
            return STATUS_SUCCESS;
        if (ReadSensor(adapter, packet, SENSOR_TEMPERATURE, thermal.CurrentZone, &value))
            history.Append(HistoryValue(adapter, value));
        return STATUS_SUCCESS;
    }
    if (chipClass != CHIP_CLASS_8E00)
        return STATUS_SUCCESS;

    QxgmControlState *control = QxgmControl(adapter);
    const LONGLONG now = QxgmSystemTime();
    // The difference is in units of 100 nanoseconds, so 10000000 of them make one second. A
    // difference of 25000000 counts as 2 seconds.
    const LONGLONG seconds = (now - control->LastTemperatureSample) / 10000000;
    // A sample that is not yet due is skipped, unless the caller has hardware access or a sample
    // was forced. The force flag is cleared below, so it serves for one sample.
    if (seconds < static_cast<LONGLONG>(thermal.PeriodSeconds) && !apply && !control->ForcedTemperatureSample)
        return STATUS_SUCCESS;
    control->LastTemperatureSample = now;
    control->ForcedTemperatureSample = 0;
    if (!ReadSensor(adapter, packet, SENSOR_TEMPERATURE, thermal.CurrentZone, &value))
        return STATUS_SUCCESS;
    history.Append(HistoryValue(adapter, value));

    // On this class the sensor reads the hardware zone.
    const ULONG zone = QxgmReadCurrentTemperature(adapter);
    // Nothing more is needed while the zone is unchanged, or when clock changes are turned off.
    if (zone == thermal.CurrentZone || !thermal.ChangeClocks)
        return STATUS_SUCCESS;
    // CurrentZone is deliberately still the old one here. When the escape is repeated with apply
    // set, it passes the period test in spite of the fresh sample time, finds the same zone
    // difference again and carries out the change.
    if (!apply)
        return STATUS_NOT_COMMITTED;
    // The new zone is stored before the request that applies the thermal engine clock. The result
    // of that request is not looked at, so the zone counts as current from here on.
    thermal.CurrentZone = zone;
    ULONG input = zone;
    QxgmSendPrivateIoctl(adapter, packet, 0x232C64, &input, sizeof input, nullptr, 0);
    return STATUS_SUCCESS;
}

// Writes name (with its terminator) at character offset slot when it fits.
void PutWideName(const Request &r, ULONG slot, const char16_t *name)
{
    ULONG length = 0;
    while (name[length])
        length++;
    // The terminator is counted and each character takes two bytes. The 12 characters of
    // qxkmwrap.SYS need 26 bytes; at slot 128 they start at byte 256, so the output must hold at
    // least 282.
    const ULONG bytes = (length + 1) * sizeof(char16_t);
    const ULONG offset = slot * sizeof(char16_t);
    // The offset is compared first so that the subtraction cannot wrap around. A name that does
    // not fit is left out whole, never cut short.
    if (r.Packet->OutputSize < offset || r.Packet->OutputSize - offset < bytes)
        return;
    memcpy(r.OutputBytes() + offset, name, bytes);
}

// One row for each driver kind. The position of a name in the row selects its place in the answer
// through kDriverFileSlots, so the order of names matters, and a null entry leaves its slot
// unwritten.
struct DriverFiles {
    ULONG Kind;
    const char16_t *Names[4];
};
const DriverFiles kDriverFiles[] = {
    {1, {u"qxumwrapa.DLL", u"qxkmwrap.SYS", u"qxoglicda.DLL", nullptr}},
    {2, {u"qxd3d9.DLL", u"qxkmd.SYS", u"qxoglicd.DLL", u"qxd3d10.DLL"}},
    {5, {u"qxed3d9.DLL", u"qxekmd.SYS", u"qxeoglicd.DLL", u"qxed3d10.DLL"}},
};
// Offsets in characters, which PutWideName doubles into bytes: 0, 256, 384 and 512.
const ULONG kDriverFileSlots[4] = {0, 128, 192, 256};

// The clocks the turbo query answers: {memory, engine} in MHz.
struct TurboClocks {
    ULONG Family;
    ULONG Normal[2], Turbo[2];
};
const TurboClocks kTurboClocks[] = {
    {1, {200, 300}, {250, 300}},
    {8, {200, 300}, {275, 350}},
    {9, {250, 400}, {300, 500}},
};

// Runs the detection through the generic forward and reports what changed. The old mask must be
// read before the forward, which can update it. With 0x3 before and 0x6 after, 0x4 has arrived and
// 0x1 has left. The forward's own status is dropped and the command answers success.
NTSTATUS DetectDisplays(const Request &r)
{
    QxgmDeviceMasks &masks = r.Adapter->Display.Masks;
    const ULONG before = masks.ConnectStatus;
    QxgmForwardUtilityCommand(r.Adapter, r.Packet);
    const ULONG after = masks.ConnectStatus;
    if (ULONG arrived = after & ~before)
        QxgmIndicateChildConnection(r.Adapter, arrived, 1);
    if (ULONG left = before & ~after)
        QxgmIndicateChildConnection(r.Adapter, left, 0);
    return STATUS_SUCCESS;
}

NTSTATUS PictureSize(const Request &r)
{
    const NTSTATUS status = QxgmForwardUtilityCommand(r.Adapter, r.Packet);
    // The fixed answer must follow the forward, or the forward could write over it. It replaces
    // the first 16 bytes when an HDMI device is displaying, and the status is still the forward's.
    if ((r.Adapter->Display.DisplayDevices & HDMI_DEVICES) && r.HasOutput(16)) {
        const ULONG fixed[4] = {1, 0, 1, 0};
        memcpy(r.OutputBytes(), fixed, sizeof fixed);
    }
    return status;
}

NTSTATUS LocalMemorySize(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    // Shrinking the size tells the caller how much was answered. It stays at 4, so the write of
    // dword 0 below is still inside the output.
    r.Packet->OutputSize = 4;
    r.Out(0, r.Adapter->Hw.VideoMemorySize);
    return STATUS_SUCCESS;
}

NTSTATUS SetRefreshRate(const Request &r)
{
    // Success makes the caller commit its mode again.
    return QxgmForwardUtilityCommand(r.Adapter, r.Packet) == STATUS_SUCCESS
               ? STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET
               : Unsuccessful;
}

NTSTATUS SourceDevices(const Request &r)
{
    const ULONG source = r.In(1);
    // Source is used as an index into a table, so anything above 1 is refused. The word count is
    // tested too, because a missing argument would otherwise read as source 0.
    if (r.InputWords() < 2 || source > 1 || !r.HasOutput(4))
        return Unsuccessful;
    const ULONG *devices = r.Adapter->Display.SourceDevices[source];
    // A source can drive two devices, so both are joined before their bits are translated to the
    // utility encoding.
    r.Out(0, QxgmDeviceBitsToUtilityBits(r.Adapter, devices[0] | devices[1]));
    return STATUS_SUCCESS;
}

NTSTATUS DriverFileNames(const Request &r)
{
    // The minimum covers the first name only, as the later slots start at byte 256. A smaller
    // output than all names need still succeeds, with the names that do not fit left out.
    if (r.Packet->OutputBuffer == 0 || r.Packet->OutputSize <= 224)
        return Unsuccessful;
    for (const DriverFiles &files : kDriverFiles) {
        if (files.Kind != QxgmControl(r.Adapter)->DriverKind)
            continue;
        for (ULONG i = 0; i < 4; i++)
            if (files.Names[i])
                PutWideName(r, kDriverFileSlots[i], files.Names[i]);
    }
    return STATUS_SUCCESS;
}

// Only kinds 1 and 2 have a name here; for any other kind the output is left untouched and the
// call still succeeds. The longer name needs 20 bytes with its terminator, so the 32 asked for are
// enough.
NTSTATUS DriverKindName(const Request &r)
{
    if (!r.HasOutput(32))
        return Unsuccessful;
    const ULONG kind = QxgmControl(r.Adapter)->DriverKind;
    if (kind == 1)
        PutWideName(r, 0, u"QXUMWRAPA");
    else if (kind == 2)
        PutWideName(r, 0, u"QxDDX");
    return STATUS_SUCCESS;
}

NTSTATUS ClockSample(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    QxgmControlState *control = QxgmControl(r.Adapter);
    // A pending change is reported once and then cleared, and it takes the place of this round's
    // temperature sample.
    if (control->VidPnChangePending == 1) {
        r.Out(0, 0x400000);
        control->VidPnChangePending = 0;
        return STATUS_GRAPHICS_INVALID_VIDPN;
    }
    const NTSTATUS status = SampleTemperatureForAgent(r.Adapter, r.Packet, (r.Packet->EscapeFlags & 1) != 0);
    r.Out(0, 0);
    // Only the request to repeat the escape with hardware access is passed on. The sampling has no
    // other result that the caller would see.
    return status == STATUS_NOT_COMMITTED ? status : STATUS_SUCCESS;
}

// The answer is 1 for a single display, 2 for the second view of a dual-view desktop and 3 for
// clone mode.
NTSTATUS Arrangement(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    // In dual view each view shows a source of its own: the first view is
    // the single arrangement, the second the extended one; a view past them
    // gets nothing.
    if (!QxgmDualView(r.Adapter)) {
        r.Out(0, QxgmCloneModeActive(r.Adapter) ? 3 : 1);
    } else {
        const ULONG view = QxgmViewSource(r.Adapter, r.Packet->Flag);
        if (view <= 1)
            r.Out(0, view + 1);
    }
    return STATUS_SUCCESS;
}

// Judges a combination by its low four bits; higher bits have no effect. Bit 0x8 is refused, 1 to
// 3 are accepted, and 4 to 7, which contain bit 0x4, need a supported TV output. So 0x5 passes
// only with a TV, and 0x10 fails because its low bits are 0.
NTSTATUS CheckCombination(const Request &r)
{
    if (r.InputWords() < 2 || r.Packet->OutputBuffer == 0 || r.Packet->OutputSize == 0)
        return Unsuccessful;
    const ULONG devices = r.In(1);
    if (devices & 0x8)
        return Unsuccessful;
    const ULONG low = devices & 0xF;
    if (low >= 1 && low <= 3)
        return STATUS_SUCCESS;
    if (low >= 4 && low <= 7 && (r.Adapter->Display.Masks.SupportedDevices & QXGM_DEVICE_TV))
        return STATUS_SUCCESS;
    return Unsuccessful;
}

NTSTATUS PowerSaveState(const Request &r)
{
    if (!r.HasOutput(12))
        return Unsuccessful;
    QxgmAdapter *adapter = r.Adapter;
    if (!QxgmVoltsavvySupported(adapter))
        return STATUS_NOT_IMPLEMENTED;
    const QxgmPowerClockState &power = adapter->Power;
    // Until a selection has been applied there is no state to report, so the output is left
    // unwritten.
    if (power.AppliedSelection == QXGM_SELECTION_NONE)
        return Unsuccessful;
    const ULONG chipClass = adapter->Hw.ChipClass;
    ULONG memoryKind = 0;
    // Only the two known chip classes get a memory kind: 1 when the default memory clock is 200,
    // otherwise 2. Other classes report 0.
    if (chipClass == CHIP_CLASS_8E00 || chipClass == CHIP_CLASS_900F)
        memoryKind = QxgmDefaultMemoryClock(adapter) == 200 ? 1 : 2;
    r.Out(0, memoryKind);
    r.Out(1, power.AppliedSelection);
    r.Out(2, power.VoltsavvyPowerPlanControl);
    return STATUS_SUCCESS;
}

NTSTATUS SetPowerSave(const Request &r)
{
    if (!QxgmVoltsavvySupported(r.Adapter))
        return static_cast<NTSTATUS>(-1);
    // The automatic selection is accepted only while power-plan control is on; other selections go
    // straight to the generic command.
    if (r.In(1) == QXGM_SELECTION_AUTOMATIC && !r.Adapter->Power.VoltsavvyPowerPlanControl)
        return Unsuccessful;
    return QxgmForwardUtilityCommand(r.Adapter, r.Packet);
}

bool IsNonlinearScalingDevice(ULONG utilityBits)
{
    // The argument must equal one table entry, so a combination such as 0x840 is not accepted
    // although both of its bits are listed.
    for (ULONG bit : kNonlinearScalingDevices)
        if (utilityBits == bit)
            return true;
    return false;
}

NTSTATUS GetNonlinearScaling(const Request &r)
{
    // A request outside the special case goes to the generic command unchanged. A short input also
    // lands there, as its missing dwords read as 0 and cannot match 0x10000.
    if (r.Adapter->Hw.ChipClass != CHIP_CLASS_8E00 || r.In(3) != 0x10000 ||
        !IsNonlinearScalingDevice(r.In(4)) || !r.HasOutput(4))
        return QxgmForwardUtilityCommand(r.Adapter, r.Packet);
    // The output is set to 0 before the registry is asked, so a missing value reads as 0 beside
    // the failing status.
    r.Out(0, 0);
    ULONG value = 0;
    const ULONG status = QxgmGetRegistryDword(r.Adapter, u"QxGDW_NonlinearScaling", &value);
    if (status == 0)
        r.Out(0, value);
    return static_cast<NTSTATUS>(status);
}

NTSTATUS SetNonlinearScaling(const Request &r)
{
    // The selector is dword 2 here and dword 3 in the query above; the device is dword 4 in both.
    if (r.Adapter->Hw.ChipClass != CHIP_CLASS_8E00 || r.In(2) != 0x10000)
        return QxgmForwardUtilityCommand(r.Adapter, r.Packet);
    if (r.InputWords() < 5 || !IsNonlinearScalingDevice(r.In(4)))
        return Unsuccessful;
    ULONG value = r.In(3);
    // The value in use is updated before the registry write, so it takes hold even when that write
    // fails. The status returned is the write's.
    QxgmControl(r.Adapter)->VideoSettings.NonlinearScaling = value;
    return QxgmSetRegistryParameter(r.Adapter, u"QxGDW_NonlinearScaling", &value, sizeof value);
}

NTSTATUS TurboClockQuery(const Request &r)
{
    if (r.InputWords() < 2 || !r.HasOutput(8))
        return Unsuccessful;
    ULONG enabled = 0;
    // The query answers only when the registry value exists and is exactly 1; otherwise it fails
    // before any clock is written.
    if (QxgmGetRegistryDword(r.Adapter, u"EnableQxTurbo", &enabled) != 0 || enabled != 1)
        return Unsuccessful;
    // These defaults serve other chip classes. On class 8E00 they are cleared first, so a family
    // without a table row answers zeros. Family 8 with selector 2 answers 275 and 350.
    ULONG normal[2] = {166, 200}, turbo[2] = {166, 200};
    if (r.Adapter->Hw.ChipClass == CHIP_CLASS_8E00) {
        normal[0] = normal[1] = turbo[0] = turbo[1] = 0;
        for (const TurboClocks &row : kTurboClocks) {
            if (row.Family != r.Adapter->Hw.ChipFamily)
                continue;
            memcpy(normal, row.Normal, sizeof normal);
            memcpy(turbo, row.Turbo, sizeof turbo);
        }
    }
    switch (r.In(1)) {
    case 1:
        r.Out(0, normal[0]);
        r.Out(1, normal[1]);
        return STATUS_SUCCESS;
    case 2:
        r.Out(0, turbo[0]);
        r.Out(1, turbo[1]);
        return STATUS_SUCCESS;
    case 4:
        r.Out(0, 0);
        r.Out(1, 0);
        return STATUS_SUCCESS;
    }
    return Unsuccessful;
}

NTSTATUS PanelScaling(const Request &r, ULONG number)
{
    QxgmUtilityBitsToDeviceBits(r.Adapter, r.In(1));
    const NTSTATUS status = QxgmForwardUtilityCommand(r.Adapter, r.Packet);
    // Command 140 reports success whatever the forward answered, while 141 passes the forward's
    // status on.
    return number == 140 ? STATUS_SUCCESS : status;
}

NTSTATUS CinematicDevices(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    r.Out(0, CINEMATIC_UTILITY_DEVICES);
    r.Packet->OutputSize = 4;
    return STATUS_SUCCESS;
}

NTSTATUS GetCinematicMode(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    // A device without a cinematic mode, or a request that names none, is answered with 0 and
    // success.
    r.Out(0, (r.In(1) & CINEMATIC_UTILITY_DEVICES) ? QxgmControl(r.Adapter)->VideoSettings.CinematicMode : 0);
    r.Packet->OutputSize = 4;
    return STATUS_SUCCESS;
}

NTSTATUS SetCinematicMode(const Request &r)
{
    if (r.InputWords() < 3)
        return Unsuccessful;
    // For other devices the command succeeds without changing the setting. The value is one for
    // the whole adapter, not one for each device.
    if (r.In(1) & CINEMATIC_UTILITY_DEVICES) {
        ULONG value = r.In(2);
        QxgmControl(r.Adapter)->VideoSettings.CinematicMode = value;
        QxgmSetRegistryParameter(r.Adapter, u"QxGDW_CinematicMode", &value, sizeof value);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ThermalSensorKind(const Request &r)
{
    if (!r.HasOutput(4) || !r.Adapter->Hw.ThermalControlEnabled)
        return Unsuccessful;
    // This class writes a 0 and still answers failure, so a caller that ignores the status finds a
    // defined value.
    if (r.Adapter->Hw.ChipClass == CHIP_CLASS_900F) {
        r.Out(0, 0);
        return Unsuccessful;
    }
    r.Out(0, r.Adapter->Hw.ChipFamily == 11 ? THERMAL_SENSOR_KIND_FAMILY11 : 0);
    return STATUS_SUCCESS;
}

ULONG Below(ULONG clock, ULONG by)
{
    // The result stops at 0 instead of wrapping around: 250 less 100 is 150, but 250 less 300 is
    // 0.
    return clock > by ? clock - by : 0;
}

// Answers minimum, maximum and step for one setting. Bit 0x20000 of the selector chooses engine
// clocks instead of the fixed ranges. The selector bits are tried in the order 0x2, 0x4, 0x8,
// 0x100000 and the first match wins; with none of them the answer is three zeros.
NTSTATUS ThermalRange(const Request &r)
{
    if (!r.HasOutput(12))
        return Unsuccessful;
    r.Packet->OutputSize = 12;
    const ULONG selector = r.In(1);
    const bool clocks = (selector & 0x20000) != 0;
    const ULONG e = QxgmDefaultEngineClock(r.Adapter);
    // The thermal clock limit and floor: the warning and overheat zones'
    // reduced engine clocks.
    const ULONG limit = r.Adapter->Power.Thermal.ReducedEngineClock[0];
    const ULONG floor = r.Adapter->Power.Thermal.ReducedEngineClock[1];
    ULONG range[3] = {0, 0, 0};
    auto set = [&range](ULONG minimum, ULONG maximum, ULONG step) {
        range[0] = minimum;
        range[1] = maximum;
        range[2] = step;
    };
    if (selector & 0x2) {
        // With a default engine clock of 500 this gives 400 to 500 in steps of 10.
        if (clocks)
            set(Below(e, 100), e, 10);
        else
            set(65, 95, 5);
    } else if (selector & 0x4) {
        if (clocks)
            set(Below(e, 200), limit > Below(e, 100) ? floor : Below(e, 100), 10);
        else
            set(70, 100, 5);
    } else if (selector & 0x8) {
        // The maximum is the larger of the floor and the default clock less 200. With a default of
        // 500 and a floor of 350 the range is 200 to 350; with a floor of 250 it is 200 to 300.
        if (clocks)
            set(Below(e, 300), floor > Below(e, 200) ? floor : Below(e, 200), 10);
        else
            set(85, 120, 5);
    } else if (selector & 0x100000) {
        set(1000, 60000, 1000);
    }
    for (ULONG i = 0; i < 3; i++)
        r.Out(i, range[i]);
    return STATUS_SUCCESS;
}

NTSTATUS ThermalReading(const Request &r)
{
    if (!r.HasOutput(4))
        return Unsuccessful;
    const ULONG selector = r.In(1);
    if (selector == HISTORY_SELECTOR) {
        // The whole history, not only the dword the general check asks for.
        if (!r.HasOutput(HISTORY_ANSWER_WORDS * 4))
            return Unsuccessful;
        History history{r.Adapter->Power.Thermal};
        r.Out(0, HISTORY_ANSWER_MARK);
        r.Out(1, history.Count());
        r.Out(2, history.Index());
        // The index is checked against the ring before it is used to read, and slot 0 stands in
        // for one outside it.
        r.Out(3, history.Word(history.Index() < QXGM_THERMAL_RING ? history.Index() : 0));
        // The samples go out in storage order behind the four header dwords. After a wrap the
        // oldest one follows the index, so a reader needs both count and index to put them in
        // order.
        memcpy(r.OutputBytes() + 16, r.Adapter->Power.Thermal.HistoryBuffer, QXGM_THERMAL_RING * 4);
        return STATUS_SUCCESS;
    }
    // The answer is two dwords.
    if (!r.HasOutput(8))
        return Unsuccessful;
    // The sensor read leaves this 0 in place when it has no reading, and the command still answers
    // success.
    ULONG value = 0;
    ReadSensor(r.Adapter, r.Packet, selector, r.In(2), &value);
    // Only the temperature selector is converted on family 11; other sensors are answered as read.
    if (r.Adapter->Hw.ChipFamily == 11 && selector == SENSOR_TEMPERATURE)
        value = PowerOfTwo(value);
    r.Out(0, 1);
    r.Out(1, value);
    return STATUS_SUCCESS;
}

// Rotation codes of a source (1 none, 2 90, 3 180, 4 270 degrees) beside
// the utility codes of the same angles.
struct RotationCode {
    ULONG Source, Utility;
};
const RotationCode kRotationCodes[] = {{2, 19}, {3, 3}, {4, 16}};

// An unrotated source, or a code outside the table, gives 0. SourceRotation turns every code it
// does not know back into 1, so no rotation survives the way there and back.
ULONG UtilityRotation(ULONG sourceRotation)
{
    for (const RotationCode &code : kRotationCodes)
        if (code.Source == sourceRotation)
            return code.Utility;
    return 0;
}

ULONG SourceRotation(ULONG utilityRotation)
{
    for (const RotationCode &code : kRotationCodes)
        if (code.Utility == utilityRotation)
            return code.Source;
    return 1;
}

// The clone copy's rotation applies in clone mode (one source on two
// paths) with the option on; the copy is the second target of source 0.
bool CloneRotationInForce(QxgmAdapter *adapter)
{
    return (QxgmAdapterFlags(adapter) & QXGM_AF_CLONEVIEW_ROTATION) &&
           adapter->Hw.SharedOptionCloneViewRotation && QxgmCloneModeActive(adapter);
}
ULONG CloneDevice(QxgmAdapter *adapter)
{
    return QxgmDeviceBitsToUtilityBits(adapter, adapter->Display.SourceDevices[0][1]);
}

NTSTATUS GetRotation(const Request &r)
{
    if (r.InputWords() < 2 || !r.HasOutput(4))
        return Unsuccessful;
    QxgmAdapter *adapter = r.Adapter;
    if (CloneRotationInForce(adapter) && r.In(1) == CloneDevice(adapter)) {
        // The stored degree is already a utility code, because SetCloneRotation keeps the caller's
        // value as it came. It must not go through UtilityRotation, which expects a source code.
        r.Out(0, adapter->Display.ModeSet.cloneRotationDegree);
        return STATUS_SUCCESS;
    }
    const ULONG source = QxgmViewSource(adapter, r.Packet->Flag);
    r.Out(0, UtilityRotation(adapter->Display.ModeSet.sources[source].mode.rotation));
    return STATUS_SUCCESS;
}

// Sets the clone copy's rotation for the present: the record is the
// rotation words of the buffer shared with the user-mode drivers.
NTSTATUS SetCloneRotation(const Request &r)
{
    if (r.InputWords() < 3)
        return Unsuccessful;
    QxgmAdapter *adapter = r.Adapter;
    PULONG shared = adapter->ClockShared;
    // When clone rotation does not apply, or the request names another device, the shared words
    // are reset to off and unrotated. The saved degree and the registry keep their values, and the
    // call succeeds.
    if (!CloneRotationInForce(adapter) || r.In(1) != CloneDevice(adapter)) {
        if (shared) {
            shared[QXGM_CLOCK_SHARED_CLONE_ROTATION_ON] = 0;
            shared[QXGM_CLOCK_SHARED_CLONE_ROTATION] = 1;
        }
        return STATUS_SUCCESS;
    }
    ULONG code = r.In(2);
    adapter->Display.ModeSet.cloneRotationDegree = code;
    QxgmSetRegistryParameter(adapter, u"QxGDW_CLONEVIEW_ROTATION_DEGREE", &code, sizeof code);
    // The shared buffer can be absent. The degree has been stored and saved by then, so only the
    // hand-over to the user-mode drivers is left out.
    if (shared) {
        const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[0].mode;
        shared[QXGM_CLOCK_SHARED_CLONE_ROTATION_ON] = 1;
        // The shared word uses the source encoding: utility code 19 becomes 2, 3 stays 3, 16
        // becomes 4 and anything else becomes 1.
        shared[QXGM_CLOCK_SHARED_CLONE_ROTATION] = SourceRotation(code);
        shared[QXGM_CLOCK_SHARED_CLONE_WIDTH] = mode.width;
        shared[QXGM_CLOCK_SHARED_CLONE_HEIGHT] = mode.height;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RotationCapability(const Request &r)
{
    if (r.InputWords() < 2 || !r.HasOutput(4))
        return Unsuccessful;
    const ULONG options = r.Adapter->Display.ModeSet.rotationOptions;
    ULONG answer = 0;
    // An OEM board, or one with none of the three options, answers 0. Option 0x1 alone gives
    // 0x8020, and all three give 0x8070.
    if (!QxgmIsOemBoard(r.Adapter->Hw) && (options & 0x7)) {
        answer = (options & 0x2) ? 0x8010 : 0x8000;
        if (options & 0x1)
            answer |= 0x20;
        if (options & 0x4)
            answer |= 0x40;
    }
    r.Out(0, answer);
    return STATUS_SUCCESS;
}

// The size (width << 16 | height) and refresh in whole hertz of the
// monitor's preferred timing; false when the record holds no valid EDID or
// it names no preferred timing.
bool PreferredEdidTiming(const QxgmDeviceRecord &record, ULONG *size, ULONG *hertz)
{
    QxgmEdidTiming timing;
    // On failure neither result is written, so the caller's starting values stand.
    if (!QxgmEdidPreferredTiming(record.edid, QxgmRecordEdidSize(&record), &timing))
        return false;
    *size = timing.width << 16 | timing.height;
    *hertz = (timing.refreshRate + 50) / 100;
    // The division above rounds to the nearest hertz: a rate stored as 5994 gives 6044 / 100 = 60.
    // The size has its width in the high half, so 1920 by 1080 is 0x07800438.
    return true;
}

// Utility bits of the panels and of the digital devices.
constexpr ULONG PANEL_UTILITY_DEVICES = 0x2 | 0x400;
constexpr ULONG DIGITAL_UTILITY_DEVICES =
    0x10 | 0x200 | 0x800 | 0x1000 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x100000;
constexpr ULONG MONITOR_TYPE_PANEL = 0x8;
constexpr ULONG DEVICE_FLAG_SCALES = 0x40;
constexpr USHORT PANEL_RECORD_SCALES = 259;

// A 12-byte record of the device's panel: {width, height, kind, flags, 0,
// refresh in hertz}.
NTSTATUS PanelRecord(const Request &r)
{
    if (r.InputWords() < 2 || !r.HasOutput(12))
        return Unsuccessful;
    const ULONG utility = r.In(1);
    QxgmDeviceRecord *record =
        QxgmGetDeviceRecord(r.Adapter, QxgmUtilityBitsToDeviceBits(r.Adapter, utility));
    if (!record)
        return Unsuccessful;
    USHORT words[6];
    // The caller's current content is loaded first. When the device fits neither group below, only
    // the flags word changes and the other five go back as they came.
    memcpy(words, r.OutputBytes(), sizeof words);
    words[3] = (record->flags & DEVICE_FLAG_SCALES) && record->monitorType != MONITOR_TYPE_PANEL
                   ? PANEL_RECORD_SCALES
                   : 0;
    ULONG size = 0, hertz = 0, kind = 0;
    // The first test asks for at least one panel bit, the second for no other bit. 0x402 is
    // therefore a panel request, while 0x12 mixes the groups and matches neither branch.
    if (utility & PANEL_UTILITY_DEVICES && !(utility & ~PANEL_UTILITY_DEVICES)) {
        kind = 1;
        size = record->nativeSize;
        hertz = record->nativeRefresh / 100;
    } else if (utility & DIGITAL_UTILITY_DEVICES && !(utility & ~DIGITAL_UTILITY_DEVICES)) {
        kind = 2;
        // The result is not checked: without a preferred timing, size and hertz stay 0 and the
        // record is answered with kind 2 and zero dimensions.
        PreferredEdidTiming(*record, &size, &hertz);
    }
    if (kind) {
        words[0] = static_cast<USHORT>(size >> 16);
        words[1] = static_cast<USHORT>(size);
        words[2] = static_cast<USHORT>(kind);
        words[4] = 0;
        words[5] = static_cast<USHORT>(hertz);
    }
    memcpy(r.OutputBytes(), words, sizeof words);
    return STATUS_SUCCESS;
}

// A device's timing for a new size (height << 16 | width). With TV
// contraction and the size the device's source already has, only the view's
// mode is applied again; otherwise the request goes on and the device's
// lists are rebuilt for the new size.
NTSTATUS TimingUpdate(const Request &r)
{
    QxgmAdapter *adapter = r.Adapter;
    const ULONG device = QxgmUtilityBitsToDeviceBits(adapter, r.In(1));
    // Height is in the high half here, the reverse of the size PanelRecord works with: 1920 by
    // 1080 arrives as 0x04380780.
    const ULONG size = r.In(3);
    const QxgmSourceMode &current =
        adapter->Display.ModeSet.sources[QxgmSourceOfDevice(adapter, device)].mode;
    if ((adapter->Hw.FeatureFlags & QXGM_FF_TV_CONTRACTION) && r.InputWords() >= 4 &&
        (size & 0xFFFF) == current.width && size >> 16 == current.height) {
        QxgmApplySourceMode(adapter, QxgmViewSource(adapter, r.Packet->Flag));
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = QxgmForwardUtilityCommand(adapter, r.Packet);
    // A request the table's sizes refuse changes nothing.
    const QxgmUtilityCommandEntry *table = QxgmUtilityTable(adapter);
    // The forward's status does not decide whether the lists are rebuilt; this test does, by
    // repeating the size limits of the command's own table entry. Without a table nothing is
    // rebuilt either.
    if (!table || r.Packet->InputSize < table[182].minInputSize ||
        r.Packet->OutputSize < table[182].minOutputSize)
        return status;
    if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device))
        QxgmBuildDeviceModeList(adapter, record);
    QxgmDisplayState &display = adapter->Display;
    const ULONG view = QxgmViewSource(adapter, r.Packet->Flag);
    // Clearing the key drops the identity stored for this view's list. On versions above 0x600 the
    // keys of all sources are cleared and the lists are rebuilt at once.
    memset(&display.SourceListKeys[view], 0, sizeof display.SourceListKeys[view]);
    if (QxgmOsVersion(adapter) > 0x600) {
        memset(display.SourceListKeys, 0, sizeof display.SourceListKeys);
        QxgmRebuildSourceModeLists(adapter, 0);
    }
    return status;
}

NTSTATUS DeviceProperty(const Request &r)
{
    // Property 2 is refused before it reaches the generic command. An input too short to name a
    // property is still forwarded.
    if (r.InputWords() >= 3 && r.In(2) == 2)
        return Unsuccessful;
    return QxgmForwardUtilityCommand(r.Adapter, r.Packet);
}

} // namespace

// Reports a connection change to the graphics kernel, one child at a time, for each device bit set
// in the mask. DetectDisplays calls it once for arrivals and once for departures.
ULONG QxgmIndicateChildConnection(QxgmAdapter *adapter, ULONG devices, ULONG connected)
{
    // The test for 0 ends the loop when the mask contains bit 31: the shift then moves the bit
    // out, and 0 would satisfy the second condition for ever.
    for (ULONG bit = 1; bit != 0 && bit <= devices; bit <<= 1) {
        if (!(devices & bit))
            continue;
        DXGK_CHILD_STATUS status = {};
        status.Type = StatusConnection;
        status.ChildUid = QxgmDeviceBitToChildUid(adapter, bit);
        status.HotPlug.Connected = connected ? TRUE : FALSE;
        QxgmIndicateChildStatus(adapter, &status);
    }
    return 0;
}

// Selects the handler by command number. Some numbers go straight to the generic forward, and 102
// and 150 are refused outright. A number without a case is logged and answered as not implemented.
NTSTATUS QxgmDirectUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet, ULONG number)
{
    const Request r{adapter, packet};
    switch (number) {
    case 7:
    case 8:
        return DetectDisplays(r);
    case 23:
        return PictureSize(r);
    case 35:
        if (packet->InputSize < 8)
            return static_cast<NTSTATUS>(QXGM_ERROR_INSUFFICIENT_BUFFER);
        return QxgmForwardUtilityCommand(adapter, packet);
    case 36:
        return LocalMemorySize(r);
    case 61:
        // The size must be exactly 24 bytes here, not at least that many, although only the first
        // dword is written.
        if (packet->OutputBuffer == 0 || packet->OutputSize != 24)
            return Unsuccessful;
        r.Out(0, QxgmDualView(adapter) ? 2 : 0);
        return STATUS_SUCCESS;
    case 66:
        return SetRefreshRate(r);
    case 94:
    case 166:
        return QxgmForwardUtilityCommand(adapter, packet);
    case 96:
        return SourceDevices(r);
    case 102:
    case 150:
        return Unsuccessful;
    case 103:
        return DriverFileNames(r);
    case 105:
        return DriverKindName(r);
    case 107:
        return ClockSample(r);
    case 110:
        return Arrangement(r);
    case 111:
        return CheckCombination(r);
    case 122:
        return GetRotation(r);
    case 123:
        return SetCloneRotation(r);
    case 124:
        return RotationCapability(r);
    case 125:
        return PowerSaveState(r);
    case 127:
        return SetPowerSave(r);
    case 128:
        return GetNonlinearScaling(r);
    case 129:
        return SetNonlinearScaling(r);
    case 136:
        return TurboClockQuery(r);
    case 139:
        return PanelRecord(r);
    case 140:
    case 141:
        return PanelScaling(r, number);
    case 151:
        return QxgmForwardUtilityCommand(adapter, packet);
    case 152:
        return CinematicDevices(r);
    case 153:
        return GetCinematicMode(r);
    case 154:
        return SetCinematicMode(r);
    case 156:
        return ThermalSensorKind(r);
    case 157:
        return ThermalRange(r);
    case 158:
        return ThermalReading(r);
    case 172:
    case 173:
        return DeviceProperty(r);
    case 182:
        return TimingUpdate(r);
    }
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmDirectUtilityCommand %u (not built yet)\n", number);
    return STATUS_NOT_IMPLEMENTED;
}
