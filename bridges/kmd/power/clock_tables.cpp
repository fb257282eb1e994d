// The dynamic clock feature's bring-up: whether it is supported, its level
// table, video set and clock masks from the tunnel block, the video BIOS
// or the built-in tables, the load thresholds of the level decision, its
// registry options and the power-plan keys, the housekeeping timer, and
// the chip's hardware power-management options.
#include <string.h>

#include "core/adapter.h"
#include "hardware/hw_steps.h"
#include "power/clock_start.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

namespace
{

// Device IDs whose boards on platform A run the feature without tables.
const USHORT kPlatformADevices[] = {0x9040, 0x9041, 0x9042, 0x9043};

// Tunnel block layout.
constexpr ULONG kTunnelVcpCaps = 4, kTunnelCaps = 12;
// Records are eight bytes apart from here, so record r starts at 20 + 8 * r; record 2, for
// example, starts at byte 36.
constexpr ULONG kTunnelRecords = 20;

// Built-in level tables by the link speed {engine, internal, memory, lanes, voltage}.
const QxgmClockSet kGen1Levels[3] = {{263, 351, 250, 0, 0}, {263, 351, 500, 0, 0}, {525, 702, 500, 0, 0}};
// These clocks already meet the second-generation floors of 500 and 600, so validation leaves them
// as they are. The zero lane counts are placeholders that LoadDefaultLevels fills in after the
// copy.
const QxgmClockSet kGen2Levels[3] = {{525, 702, 250, 0, 0}, {525, 702, 250, 0, 0}, {525, 702, 500, 0, 0}};

constexpr ULONG kGen2EngineFloor = 500, kGen2InternalFloor = 600;
// Absolute system time counts 100 ns units from 1601, so this moment is long past. The first
// expiry therefore comes at once, and the period governs the later ones.
constexpr LONGLONG kTimerDueTime = 500000; // positive: absolute
constexpr LONG kTimerPeriodMs = 50;

const WCHAR kPowerSettingsKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Power\\PowerSettings";
const WCHAR kSubgroup[] = u"191F65B5-D45C-4a4f-8AAE-1AB8BFD980E6";
// The same subgroup name with a leading underscore. Renaming between the two forms hides or
// restores the key without losing what is stored below it.
const WCHAR kHiddenSubgroup[] = u"_191F65B5-D45C-4a4f-8AAE-1AB8BFD980E6";

// Reads through memcpy because the block is addressed by byte offset and need not be aligned for a
// ULONG. There is no check of the offset or of BiosTunnelValid; QxgmReadRegistryTunnel relies on
// this, since it reads the block before the flag is set.
ULONG TunnelDword(const QxgmHardware &hw, ULONG offset)
{
    ULONG value;
    memcpy(&value, hw.BiosTunnel + offset, sizeof value);
    return value;
}

// An invalid block reads as no capabilities, so callers can test bits directly. In
// QxgmInitialVoltsavvy a set bit 0 therefore also proves that the block is valid.
ULONG TunnelVcp(const QxgmHardware &hw)
{
    return hw.BiosTunnelValid ? TunnelDword(hw, kTunnelVcpCaps) : 0;
}

// Widens a 16-bit word and does not test the valid flag. Call it only once TunnelVcp has shown a
// capability bit, as QxgmInitialVoltsavvy does.
ULONG TunnelCaps(const QxgmHardware &hw)
{
    USHORT value;
    memcpy(&value, hw.BiosTunnel + kTunnelCaps, sizeof value);
    return value;
}

// The answer comes back through record.Result, which points at the local variable. That variable
// is seeded with the state number and the call's status is not examined, so a call that writes
// nothing yields the state itself, such as 2 for state 2.
ULONG VcpClock(QxgmAdapter *adapter, ULONG type, ULONG state)
{
    ULONG result = state;
    QxgmBiosVcpClockRecord record = {};
    record.Size = sizeof record;
    record.Result = &result;
    record.ClockType = type;
    record.State = state;
    CBiosGetDefaultClockFromVCP(adapter->Hw.BiosHandle, &record);
    return result;
}

// Levels are checked from the highest down, so a level that is too slow takes the clocks of the
// nearest faster one that passed. The video set has no neighbours and goes straight to the
// hardware maxima. If either of its clocks is zero it is left alone.
VOID ValidateLevelsForGen2(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Validate Voltsavvy Clock Table For Gen2: Begin\n");
    QxgmValidateSetsForGen2(adapter, power.Levels, power.LevelCount, TRUE, "ulClockTable");
    QxgmClockSet &video = power.VideoSet;
    if (video.EngineClock && video.InternalClock &&
        (video.EngineClock < kGen2EngineFloor || video.InternalClock < kGen2InternalFloor)) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Force Set VideoClock.ulEclk: %d -> %d\n", (int)video.EngineClock,
                       (int)adapter->Hw.MaxEngineClock);
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Force Set VideoClock.ulIclk: %d -> %d\n", (int)video.InternalClock,
                       (int)adapter->Hw.MaxInterfaceClock);
        video.EngineClock = adapter->Hw.MaxEngineClock;
        video.InternalClock = adapter->Hw.MaxInterfaceClock;
        video.Lanes = QxgmMaxLanes(adapter);
    }
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Validate Voltsavvy Clock Table For Gen2: End\n");
}

// The built-in tables by the link speed; FALSE when the link shows none.
BOOLEAN LoadDefaultLevels(QxgmAdapter *adapter, UCHAR link)
{
    QxgmPowerClockState &power = adapter->Power;
    // Bit 0 wins when both bits are set. With link 3 the first table is loaded, and the later
    // second-generation check keeps 525/702 at level 2 and raises levels 1 and 0 from 263/351 to
    // 525/702.
    const QxgmClockSet *table = (link & 1) ? kGen1Levels : (link & 2) ? kGen2Levels : nullptr;
    if (!table)
        return FALSE;
    // Both tables have three entries, so one size serves for either. Lanes must be set after this
    // copy, which would otherwise overwrite them with zeros.
    memcpy(power.Levels, table, sizeof kGen1Levels);
    power.LevelCount = 3;
    for (ULONG i = 1; i < power.LevelCount; i++)
        power.Levels[i].Lanes = QxgmMaxLanes(adapter);
    power.Levels[0].Lanes = 1;
    power.VoltsavvyMask = 0x17;
    power.DefaultTableClassWord = 2;
    if (QxgmOnPlatformA(adapter)) {
        power.VoltsavvyMask = power.ThermalMask = 0x9F;
        power.Levels[0].Voltage = 0;
        power.Levels[1].Voltage = power.Levels[2].Voltage = 1;
    }
    return TRUE;
}

// Adds voltage control when the BIOS offers it; if the lookup fails or Status is not 1, the state
// stays as it was. LevelCount and VoltsavvyMask must be set beforehand, because this ORs a bit
// into the mask and walks the levels.
VOID QueryVoltageFunction(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QXBIOS_SERVICE routine = nullptr;
    if (CBiosGetProcAddress("CBiosVoltageFunction", &routine) != CBIOS_SUCCESS || !routine)
        return;
    QxgmBiosVoltageRecord record = {};
    record.Size = sizeof record;
    record.Function = 5;
    routine(adapter->Hw.BiosHandle, &record);
    if (record.Status != 1)
        return;
    power.Voltage = {TRUE, record.Kind, record.LevelCount, record.Spare, record.CurrentLevel};
    power.VoltsavvyMask |= QXGM_CLOCK_VOLTAGE;
    // Level 0 gets voltage index 0. Higher levels get index 1 for kind 1, or the last index for
    // kind 0: a LevelCount of 4 gives 3, and a count of 0 gives 0 instead of wrapping. Other kinds
    // leave the higher levels' voltages unchanged.
    power.Levels[0].Voltage = 0;
    for (ULONG i = 1; i < power.LevelCount; i++) {
        if (record.Kind == 1)
            power.Levels[i].Voltage = 1;
        else if (record.Kind == 0)
            power.Levels[i].Voltage = record.LevelCount ? record.LevelCount - 1u : 0u;
    }
}

// The load thresholds of the level decision, from the engine clocks of the
// levels (level 0's engine clock 0 builds none).
VOID BuildThresholds(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    const ULONG count = power.LevelCount;
    const ULONG e0 = power.Levels[0].EngineClock;
    // Fewer than two levels leave nothing to decide between, and e0 is the divisor below. Both
    // pointers then keep their previous values.
    if (count < 2 || e0 == 0)
        return;
    power.ThresholdsA = static_cast<PULONG>(QxgmAllocatePool(0, (count - 1) * sizeof(ULONG), QXGM_POOL_TAG));
    power.ThresholdsB = static_cast<PULONG>(QxgmAllocatePool(0, count * sizeof(ULONG), QXGM_POOL_TAG));
    // If just one allocation succeeded, its pointer stays in the power state and
    // QxgmReleasePowerResources frees it.
    if (!power.ThresholdsA || !power.ThresholdsB)
        return;
    PULONG a = power.ThresholdsA, b = power.ThresholdsB;
    // Levels 0 and 1 share the lowest engine clock as their base, whatever engine clock level 1
    // really has.
    b[0] = b[1] = e0;
    KFLOATING_SAVE save;
    // Kernel code has to save the floating-point state before using it. If the save fails, the
    // integer percentage computed in the loop stands, and the restore is skipped because there is
    // nothing to restore.
    const bool fpu = NT_SUCCESS(KeSaveFloatingPointState(&save));
    for (ULONG i = 2; i < count; i++) {
        // The ratio as the single-precision quotient, truncated after x 100.
        ULONG pct = 100 * power.Levels[i].EngineClock / e0;
        if (fpu) {
            const float q = (float)power.Levels[i].EngineClock / (float)e0;
            pct = (ULONG)(100.0f * q);
        }
        // With the first built-in table, e0 is 263 and level 2 runs at 525. The ratio truncates to
        // 199 percent, so b[2] is 199 * 263 / 100 = 523, slightly under the real clock.
        b[i] = pct * e0 / 100;
    }
    if (fpu)
        KeRestoreFloatingPointState(&save);
    // ThresholdsA holds 120 percent of the base first and 80 percent of b for the others. For b =
    // {263, 263, 523} it becomes {315, 418}. The product b * 12000 fits a ULONG up to a clock of
    // 357913.
    a[0] = b[1] * 100 * 120 / 10000;
    for (ULONG j = 1; j + 2 < count; j++)
        a[j] = b[j] * 100 * 80 / 10000;
    // With exactly two levels this is a[0] again, so the 120 percent value is replaced by 80
    // percent of b[1].
    a[count - 2] = b[count - 1] * 100 * 80 / 10000;
}

VOID LogLevels(QxgmAdapter *adapter)
{
    const QxgmPowerClockState &power = adapter->Power;
    const char *names[3] = {"IDLE--  ", "MIDDLE--", "HIGH--  "};
    for (ULONG i = 0; i < 3 && i < power.LevelCount; i++)
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "%s Mclk: %d, Eclk: %d, Iclk: %d, Lane: %d\n", names[i],
                       (int)power.Levels[i].MemoryClock, (int)power.Levels[i].EngineClock,
                       (int)power.Levels[i].InternalClock, (int)power.Levels[i].Lanes);
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "VIDEO--  Mclk: %d, Eclk: %d, Iclk: %d, Lane: %d\n",
                   (int)power.VideoSet.MemoryClock, (int)power.VideoSet.EngineClock,
                   (int)power.VideoSet.InternalClock, (int)power.VideoSet.Lanes);
}

// The rest of the feature's options (not read under a bring-up test level).
VOID ReadFeatureOptions(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    ULONG control = 0;
    // A missing option and a stored zero both select 4. Platform A then overrides the result with
    // 2, even when the registry holds another value.
    power.DeviceControl =
        QxgmReadOption(adapter, u"VoltsavvyDeviceControl", &control) && control ? control : 4;
    if (QxgmOnPlatformA(adapter))
        power.DeviceControl = 2;
    // AcStatus is raw storage that is reinterpreted as the record below, so its size has to follow
    // any change to QxgmAcStatus.
    static_assert(sizeof(QxgmAcStatus) == sizeof power.AcStatus, "AC status record");
    auto *ac = reinterpret_cast<QxgmAcStatus *>(power.AcStatus);
    if (QxgmRegisterAcStatusCallback(&power.PowerStateCallback, ac)) {
        power.VoltsavvyPowerPlanControl = 1;
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "AutoVoltSavvy is also supported\n");
    }
    // Written after the registration attempt because it reports that outcome. The four bytes form
    // a one-character wide string with its terminator: 0x31, 0, 0, 0 stands for "1".
    const UCHAR automatic[4] = {(UCHAR)(power.VoltsavvyPowerPlanControl ? '1' : '0'), 0, 0, 0};
    QxgmSetRegistryParameter(adapter, u"AutoPowerSupport", automatic, sizeof automatic);
    ULONG port80 = 0;
    power.Port80 = QxgmReadOption(adapter, u"VoltsavvySupportPort80", &port80) && port80 ? 1 : 0;
    if (power.Port80)
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Port80 is supported in voltsavvy!\n");
    power.RequestedSelection = power.AppliedSelection = QXGM_SELECTION_PERFORMANCE;
}

} // namespace

QxgmClockSet QxgmTunnelRecordSet(QxgmAdapter *adapter, ULONG record)
{
    // The record's voltage and lane bytes swap places in the set.
    QxgmVbiosClockEntry entry;
    memcpy(&entry, adapter->Hw.BiosTunnel + kTunnelRecords + 8 * record, sizeof entry);
    QxgmClockLevel level = {};
    QxgmUnpackVbiosClockEntry(adapter, &level, &entry);
    return {level.EngineClock, level.InterfaceClock, level.MemoryClock, level.LaneCount, level.Voltage};
}

// Only ever lowers a value, each field on its own, so a zero clock stays zero and the ratio
// between clocks may change.
VOID QxgmClampToMaxima(QxgmAdapter *adapter, QxgmClockSet *set)
{
    const QxgmHardware &hw = adapter->Hw;
    if (set->MemoryClock > hw.MaxMemoryClock)
        set->MemoryClock = hw.MaxMemoryClock;
    if (set->EngineClock > hw.MaxEngineClock)
        set->EngineClock = hw.MaxEngineClock;
    if (set->InternalClock > hw.MaxInterfaceClock)
        set->InternalClock = hw.MaxInterfaceClock;
    if (set->Lanes > QxgmMaxLanes(adapter))
        set->Lanes = QxgmMaxLanes(adapter);
}

// Walks the sets in the chosen direction, remembering the last pair that met both floors. After
// the first failure every remaining set takes that pair, even one that would pass: 600/700,
// 450/700, 550/650 becomes 600/700 three times. If the first set visited fails, the hardware
// maxima are used. Lanes go to the maximum in each set.
VOID QxgmValidateSetsForGen2(QxgmAdapter *adapter, QxgmClockSet *sets, ULONG count, BOOLEAN fromTop,
                             const char *table)
{
    ULONG fallbackE = adapter->Hw.MaxEngineClock, fallbackI = adapter->Hw.MaxInterfaceClock;
    bool failed = false;
    for (ULONG n = 0; n < count; n++) {
        // Turns the visiting order into an index: with a count of 3 and fromTop set, n = 0, 1, 2
        // visits 2, 1, 0.
        const ULONG i = fromTop ? count - 1 - n : n;
        QxgmClockSet &set = sets[i];
        set.Lanes = QxgmMaxLanes(adapter);
        if (!failed && set.EngineClock >= kGen2EngineFloor && set.InternalClock >= kGen2InternalFloor) {
            fallbackE = set.EngineClock;
            fallbackI = set.InternalClock;
            continue;
        }
        failed = true;
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Force Set %s[%d].ulEclk: %d -> %d\n", table, (int)i,
                       (int)set.EngineClock, (int)fallbackE);
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Force Set %s[%d].ulIclk: %d -> %d\n", table, (int)i,
                       (int)set.InternalClock, (int)fallbackI);
        set.EngineClock = fallbackE;
        set.InternalClock = fallbackI;
    }
}

ULONG QxgmGetDefaultClockFromVcp(QxgmAdapter *adapter, ULONG clockType)
{
    return VcpClock(adapter, clockType, 0);
}

// Builds or patches the tunnel block from registry options. The return value says only that
// ENABLETUNNEL is on, not that any data was found, and QxgmIsVoltsavvySupported marks the block
// valid on the strength of it.
ULONG QxgmReadRegistryTunnel(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (!QxgmReadOptionOr(adapter, u"ENABLETUNNEL", 0))
        return 0;
    if (QxgmReadOptionOr(adapter, u"ENABLEWHOLETUNNEL", 0)) {
        // The value is staged in a zeroed buffer and copied over only when the query succeeds, so
        // a failed query leaves the block untouched. BiosTunnel must not be larger than these 256
        // bytes. Single-value options are ignored in this mode, even if the allocation fails.
        PUCHAR whole = static_cast<PUCHAR>(QxgmAllocatePool(0, 256, QXGM_POOL_TAG));
        if (whole) {
            memset(whole, 0, 256);
            if (QxgmGetRegistryParameter(adapter, u"WHOLETUNNELDATA", FALSE, QxgmRegistryCopyCallback, whole,
                                         256) == 0)
                memcpy(hw.BiosTunnel, whole, sizeof hw.BiosTunnel);
            QxgmFreePool(whole);
        }
        return 1;
    }
    ULONG vcp = TunnelDword(hw, kTunnelVcpCaps);
    if (QxgmReadOption(adapter, u"VoltsavvyVcpCaps", &vcp))
        memcpy(hw.BiosTunnel + kTunnelVcpCaps, &vcp, sizeof vcp);
    ULONG caps = 0;
    if (QxgmReadOption(adapter, u"VoltsavvyCaps", &caps)) {
        // The caps field is a 16-bit word, so higher bits of the option are dropped: 0x12345 is
        // stored as 0x2345.
        const USHORT word = (USHORT)caps;
        memcpy(hw.BiosTunnel + kTunnelCaps, &word, sizeof word);
    }
    // Rows follow the record order in the block and columns follow kOffsets. Moving a name would
    // send its value to another record or field.
    static const PCWSTR kNames[6][5] = {
        {u"HIGHMEMORYCLOCK", u"HIGHENGINECLOCK", u"HIGHINTERNALCLOCK", u"HIGHVOLTAGE", u"HIGHPCIELANE"},
        {u"LOWMEMORYCLOCK", u"LOWENGINECLOCK", u"LOWINTERNALCLOCK", u"LOWHVOLTAGE", u"LOWHPCIELANE"},
        {u"IDLEMEMORYCLOCK", u"IDLEENGINECLOCK", u"IDLEINTERNALCLOCK", u"IDLEVOLTAGE", u"IDLEPCIELANE"},
        {u"VIDEOMEMORYCLOCK", u"VIDEOENGINECLOCK", u"VIDEOINTERNALCLOCK", u"VIDEOVOLTAGE", u"VIDEOPCIELANE"},
        {u"THERMALNORMALMEMORYCLOCK", u"THERMALNORMALENGINECLOCK", u"THERMALNORMALINTERNALCLOCK",
         u"THERMALNORMALVOLTAGE", u"THERMALNORMALPCIELANE"},
        {u"DANGERMEMORYCLOCK", u"DANGERENGINECLOCK", u"DANGERINTERNALCLOCK", u"DANGERVOLTAGE",
         u"DANGERPCIELANE"},
    };
    // Clocks are 16-bit words, voltage and lanes bytes.
    static const ULONG kOffsets[5] = {0, 2, 4, 6, 7};
    for (ULONG r = 0; r < 6; r++) {
        for (ULONG m = 0; m < 5; m++) {
            ULONG value = 0;
            if (!QxgmReadOption(adapter, kNames[r][m], &value))
                continue;
            // For example, VIDEOINTERNALCLOCK is r = 3, m = 2 and lands at 20 + 24 + 4 = 48. The
            // last field, r = 5 and m = 4, is byte 67, so the block needs at least 68 bytes.
            // Options that are absent leave the existing bytes in place.
            PUCHAR at = hw.BiosTunnel + kTunnelRecords + 8 * r + kOffsets[m];
            if (m < 3) {
                const USHORT word = (USHORT)value;
                memcpy(at, &word, sizeof word);
            } else {
                *at = (UCHAR)value;
            }
        }
    }
    return 1;
}

// Besides answering, this may fill the tunnel block from the registry and stores two engine clocks
// in the hardware state. A block that is already valid is never replaced, and the fill has to
// precede the TunnelVcp test, which sees zero until the block is valid.
ULONG QxgmIsVoltsavvySupported(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (!hw.BiosTunnelValid && QxgmReadRegistryTunnel(adapter))
        hw.BiosTunnelValid = TRUE;
    hw.VcpEngineClockState1 = VcpClock(adapter, 4, 1);
    hw.VcpEngineClockState2 = VcpClock(adapter, 4, 2);
    const ULONG enable = QxgmReadOptionOr(adapter, u"EnableVoltSavvyByRegistry", 0);
    bool candidate;
    if (TunnelVcp(hw) & 1) {
        candidate = true;
    } else if (QxgmVbiosHasClockTables(&hw)) {
        candidate = true;
    } else {
        candidate = false;
        for (USHORT id : kPlatformADevices)
            if (hw.Identity.DeviceId == id && QxgmOnPlatformA(adapter))
                candidate = true;
    }
    // Only the value 1 disables; any other value changes nothing.
    ULONG disable = 0;
    if (QxgmReadOption(adapter, u"DisableVoltSavvy", &disable))
        candidate = candidate && disable != 1;
    // The veto beats everything, and the registry enable beats the disable option: with both
    // options at 1 and no veto, the answer is 1.
    return !adapter->Power.PowerFeatureVeto && (enable != 0 || candidate) ? 1 : 0;
}

// Makes the visibility of the power-plan subgroup match DynamicClockSupported by renaming it, so
// that field must be decided before the call. When the key already has the wanted form, or when
// neither form exists, nothing is renamed.
NTSTATUS QxgmUpdateRegistryForVoltsavvySupport(QxgmAdapter *adapter)
{
    WCHAR visiblePath[96], hiddenPath[96];
    const WCHAR prefix[] = u"Power\\PowerSettings\\";
    const SIZE_T prefixLength = QxgmWideLength(prefix);
    memcpy(visiblePath, prefix, prefixLength * sizeof(WCHAR));
    // The copy includes the terminator, which ends the joined path. The longer, hidden path takes
    // 20 + 37 characters plus the terminator, 58 of the 96 available; a longer prefix must still
    // fit.
    memcpy(visiblePath + prefixLength, kSubgroup, sizeof kSubgroup);
    memcpy(hiddenPath, prefix, prefixLength * sizeof(WCHAR));
    memcpy(hiddenPath + prefixLength, kHiddenSubgroup, sizeof kHiddenSubgroup);
    // RTL_REGISTRY_CONTROL is relative to CurrentControlSet\\Control, which is why these paths
    // start at Power, while ZwOpenKey below needs the absolute one.
    const bool visible = NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, visiblePath));
    const bool hidden = NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, hiddenPath));

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kPowerSettingsKey);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL,
                       "QxgmUpdateRegistryForVoltsavvySupport: Error happen!!! Status = 0x%x.\n",
                       (unsigned)status);
        return status;
    }
    if (adapter->Hw.DynamicClockSupported) {
        if (!visible && !hidden) {
            QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                           "QxgmUpdateRegistryForVoltsavvySupport: Voltsavvy is supported, but "
                           "no related OS Key can be found in registry. \n");
        } else if (!visible) {
            QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                           "QxgmUpdateRegistryForVoltsavvySupport: Voltsavvy is supported, "
                           "restore related OS Key in registry. \n");
            status = QxgmRenameKey(key, kHiddenSubgroup, kSubgroup);
        }
    } else if (visible) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                       "QxgmUpdateRegistryForVoltsavvySupport: Voltsavvy is not supported, "
                       "delete related OS Key in registry. \n");
        // Despite the wording of the message, the key is renamed and not deleted, which is what
        // allows the restore branch to bring it back later.
        status = QxgmRenameKey(key, kSubgroup, kHiddenSubgroup);
    }
    if (!NT_SUCCESS(status))
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL,
                       "QxgmUpdateRegistryForVoltsavvySupport: Error happen!!! Status = 0x%x.\n",
                       (unsigned)status);
    ZwClose(key);
    return status;
}

// Derives high and low from the BIOS or the hardware maxima, then middle from those two. The ATOM
// flags must already be settled, because they choose the middle set, the lanes and the mask.
VOID QxgmInitVoltsavvyFromVbios(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = adapter->Hw;
    memset(power.Levels, 0, sizeof power.Levels);
    power.LevelCount = 3;
    power.PerClockBiosPath = QxgmVbiosQueryClockCaps(&hw);
    QxgmClockSet &low = power.Levels[0], &middle = power.Levels[1], &high = power.Levels[2];
    if (power.PerClockBiosPath == 1) {
        high = {hw.MaxEngineClock, hw.MaxInterfaceClock, hw.MaxMemoryClock, 0, 0};
        // Integer halves of the maxima, with memory kept at full speed: an engine maximum of 625
        // gives a low engine clock of 312.
        low = {hw.MaxEngineClock / 2, hw.MaxInterfaceClock / 2, hw.MaxMemoryClock, 0, 0};
    } else {
        high = {VcpClock(adapter, 4, 2), VcpClock(adapter, 5, 2), VcpClock(adapter, 0, 2), 0, 0};
        low = {VcpClock(adapter, 4, 1), VcpClock(adapter, 5, 1), VcpClock(adapter, 0, 1), 0, 0};
    }
    if (hw.AdapterFlags & QXGM_AF_ATOM_VOLTAGE)
        middle = {275, 350, 300, 0, 0};
    else
        middle = {low.EngineClock, low.InternalClock, high.MemoryClock, 0, 0};
    const bool atom = (hw.AdapterFlags & QXGM_AF_SUPPORT_ATOM) != 0;
    for (ULONG i = 1; i < power.LevelCount; i++)
        power.Levels[i].Lanes = atom ? 1 : QxgmMaxLanes(adapter);
    low.Lanes = 1;
    power.VoltsavvyMask = 0x17;
    QueryVoltageFunction(adapter);
    if (atom) {
        // Has to follow QueryVoltageFunction, which may have just set the voltage bit. The voltage
        // indexes written to the levels remain, but the mask no longer selects them.
        power.VoltsavvyMask &= ~(ULONG)(QXGM_CLOCK_VOLTAGE | QXGM_CLOCK_LANES);
        hw.AdapterFlags |= QXGM_AF_VIDEO_CLOCK_SET;
        power.VideoSet = {350, 600, 400, power.VideoSet.Lanes, power.VideoSet.Voltage};
    }
}

VOID QxgmInitialVoltsavvy(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = adapter->Hw;
    power.MaxLanes = hw.LaneWidthInUse;
    // Runs before the support test on purpose of effect: an unsupported adapter still needs its
    // power-plan key hidden.
    if (hw.OsVersion >= 0x600)
        QxgmUpdateRegistryForVoltsavvySupport(adapter);
    if (!hw.DynamicClockSupported) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitialVoltsavvy: volt savvy is not supported\n");
        return;
    }
    power.VoltsavvyPowerPlanControl = 0;
    power.AcStatus[1] = 0;
    power.TimerArmed = 0;
    memset(power.Levels, 0, sizeof power.Levels);

    const ULONG vcp = TunnelVcp(hw);
    // Set independently of bit 0, since the video BIOS path taken when bit 0 is clear also reads
    // this flag.
    if (vcp & 8)
        hw.AdapterFlags |= QXGM_AF_SUPPORT_ATOM;
    const UCHAR link = QxgmReadRegisterByteAt(adapter, 0x8052);
    if (vcp & 1) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitialVoltsavvy: Voltsavvy uses VBIOS tunnel\n");
        const ULONG caps = TunnelCaps(hw);
        // The one caps word supplies both masks and two switches: 0x60 would set the ATOM voltage
        // flag from bit 6 and PerClockBiosPath to 1 from bit 5.
        power.VoltsavvyMask = caps;
        if (caps & 0x40)
            hw.AdapterFlags |= QXGM_AF_ATOM_VOLTAGE;
        if (vcp & 2)
            hw.AdapterFlags |= QXGM_AF_VIDEO_CLOCK_SET;
        power.PerClockBiosPath = (caps >> 5) & 1;
        power.LevelCount = 3;
        // Levels run from slowest to fastest. The code below takes the last entry as the highest,
        // and BuildThresholds takes entry 0 as its base.
        power.Levels[0] = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_IDLE);
        power.Levels[1] = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_LOW);
        power.Levels[2] = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_HIGH);
        power.VideoSet = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_VIDEO);
        power.VideoMask = caps;
    } else if (hw.VbiosClockTables) {
        QxgmInitVoltsavvyFromVbios(adapter);
    } else if (!LoadDefaultLevels(adapter, link)) {
        // No source gave levels: the feature declines to run.
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "QxgmInitialVoltsavvy: no clock table, volt savvy is off\n");
        // Returning here matters because LevelCount - 1 is used as an index further down and would
        // wrap at zero.
        power.LevelCount = 0;
        hw.DynamicClockSupported = 0;
        return;
    }
    // Validation comes before clamping because it can raise clocks. If the hardware maximum is
    // itself below a floor, the maximum wins.
    if (link & 2)
        ValidateLevelsForGen2(adapter);
    for (ULONG i = 0; i < power.LevelCount; i++)
        QxgmClampToMaxima(adapter, &power.Levels[i]);
    // Only the lane count of the video set is limited here; its clocks are kept as the source gave
    // them.
    if (power.VideoSet.Lanes > QxgmMaxLanes(adapter))
        power.VideoSet.Lanes = QxgmMaxLanes(adapter);

    const QxgmClockSet &highest = power.Levels[power.LevelCount - 1];
    // The highest level is assumed to be running until QxgmStartVoltsavvyTimer reads the actual
    // clocks.
    power.CurrentSet = highest;
    power.Slots[0] = {0, 1, highest};
    power.Slots[1] = {1, 0, highest};
    power.TargetLevel = power.CurrentLevel = power.LevelCount - 1;
    // Uses the engine clocks as validated and clamped, so it cannot move above those steps.
    BuildThresholds(adapter);

    power.Running = power.Frozen = 0;
    const ULONG test = QxgmReadOptionOr(adapter, u"VoltSavvyTest", 0);
    // Test values 1 to 3 pick levels 0 to 2. The early return leaves the feature options unread
    // and the AC status callback unregistered.
    if (test >= 1 && test <= 3 && test - 1 < power.LevelCount) {
        QxgmChangeClock(adapter, &power.Levels[test - 1], &power.CurrentSet, &highest,
                        QXGM_CLOCK_REQUEST_VOLTSAVVY, power.VoltsavvyMask);
        return;
    }
    ReadFeatureOptions(adapter);
    LogLevels(adapter);
}

// Supplies a video set for this chip family when no earlier source did, with the adapter flag
// telling the two cases apart. Run it after QxgmInitialVoltsavvy, which may set that flag and
// which fills the VoltsavvyMask used here.
VOID QxgmInitFamilyVideoClock(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    QxgmPowerClockState &power = adapter->Power;
    if (hw.ChipFamily != QXGM_FAMILY_13 || (hw.AdapterFlags & QXGM_AF_VIDEO_CLOCK_SET))
        return;
    ULONG internal;
    if (QxgmOnPlatformA(adapter))
        internal = 900;
    else if (hw.MaxInterfaceClock < 970 && hw.VideoFileInterfaceClock == 0)
        internal = 970;
    else
        return;
    // The 970 case applies only when the interface maximum is lower, so passing this set through
    // QxgmClampToMaxima would undo it.
    power.VideoSet = {hw.MaxEngineClock, internal, hw.MaxMemoryClock, QxgmMaxLanes(adapter),
                      power.VideoSet.Voltage};
    hw.AdapterFlags |= QXGM_AF_VIDEO_CLOCK_SET;
    // Voltage is left out of video switches and the internal clock is always included, whatever
    // the general mask says.
    power.VideoMask = (power.VoltsavvyMask & ~(ULONG)QXGM_CLOCK_VOLTAGE) | QXGM_CLOCK_INTERNAL;
}

// Replaces the assumed current set with clocks read from the BIOS, then starts the periodic timer.
// The refresh happens even if the timer is vetoed, absent or already armed. TimerArmed keeps a
// second call from restarting it.
VOID QxgmStartVoltsavvyTimer(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmHardware &hw = adapter->Hw;
    power.RecordFlag = QxgmReadOptionOr(adapter, u"VoltsavvyRecord", 0) == 1 ? 1 : 0;
    QxgmVbiosGetClock(&hw, 0, &power.CurrentSet.MemoryClock);
    QxgmVbiosGetClock(&hw, 4, &power.CurrentSet.EngineClock);
    QxgmVbiosGetClock(&hw, 5, &power.CurrentSet.InternalClock);
    power.CurrentSet.Lanes = hw.LaneWidthInUse;
    power.CurrentSet.Voltage = 1;
    power.CurrentEngineClock = power.CurrentSet.EngineClock;
    if (power.PowerFeatureVeto || power.TimerArmed || !adapter->HousekeepingTimer)
        return;
    LARGE_INTEGER due;
    due.QuadPart = kTimerDueTime;
    KeSetTimerEx(adapter->HousekeepingTimer, due, kTimerPeriodMs, adapter->HousekeepingDpc);
    power.TimerArmed = 1;
}

VOID QxgmEnableEngineIdleCounter(QxgmAdapter *adapter)
{
    if (adapter->Hw.ChipClass != QXGM_CHIP_CLASS_8E00)
        return;
    // Only the upper half counts, so an option such as 0x1234 becomes zero and turns the whole
    // set-up off.
    const ULONG counter = QxgmReadOptionOr(adapter, u"QxGDW_EngIdleCounter", 0x80000000) & 0xFFFF0000;
    const ULONG man0 = QxgmReadOptionOr(adapter, u"QxGDW_PowerMan0", 0x05050101);
    const ULONG man1 = QxgmReadOptionOr(adapter, u"QxGDW_PowerMan1", 0x05050105);
    if ((adapter->Hw.FeatureFlags & 0x100) || counter == 0)
        return;
    // The array is complete before the first write, so the register read for the second pair sees
    // the value from before this sequence. That pair sets bit 3 and keeps the other bits.
    const ULONG pairs[5][2] = {{0x90001C84, counter},
                               {0x90001C08, QxgmReadRegisterAt(adapter, 0x31C08) | 8},
                               {0x900028BC, 0x110},
                               {0x90001C88, man0},
                               {0x90001C8C, man1}};
    for (ULONG i = 0; i < 5; i++) {
        // Each pair fills eight bytes, first half then second: pair 2 goes to 0x10010 and 0x10014.
        QxgmWriteRegisterAt(adapter, 0x10000 + 8 * i, pairs[i][0]);
        QxgmWriteRegisterAt(adapter, 0x10000 + 8 * i + 4, pairs[i][1]);
    }
}

namespace
{

// The engine start-up writes these seven into the hardware.
VOID HandPowerManToEngine(QxgmAdapter *adapter, const QxgmPowerManOptions &o)
{
    QxgmEngineMemory &engine = adapter->Engine;
    // The values are copied by position, so this order is part of the agreement with the engine
    // start-up.
    const ULONG values[7] = {o.Cfg,         o.SurgCnt0,    o.SurgCnt1,   o.PowerMan[0],
                             o.PowerMan[1], o.PowerMan[2], o.PowerMan[3]};
    memcpy(engine.ClockRegisterBlock, values, sizeof values);
    // Cfg can be zero even when the feature is enabled: a registry value of 8 loses bit 3 in
    // QxgmReadPowerManOptions, and the block is then marked absent.
    engine.ClockRegisterBlockPresent = o.Enable && o.Cfg ? TRUE : FALSE;
}

} // namespace

// Starts from defaults, applies the registry and hands the result to the engine. The early returns
// skip the hand-over and leave the engine's block and its present flag unchanged.
VOID QxgmReadPowerManOptions(QxgmAdapter *adapter)
{
    if (adapter->Hw.ChipClass != QXGM_CHIP_CLASS_900F || (adapter->Hw.FeatureFlags & 0x100))
        return;
    QxgmPowerManOptions &o = adapter->Power.PowerMan;
    o = {1, 511, 0, 0, {1023, 1023, 1023, 2047}};
    ULONG value = 0;
    bool writeDefaults = false;
    if (QxgmReadOption(adapter, u"QxGDW_PowerMan_Enable", &value))
        o.Enable = value != 0;
    // Read after the enable option because a nonzero value here overrides an explicit zero there.
    if (QxgmReadOption(adapter, u"QxGDW_PowerMan_Default", &value) && value) {
        o.Enable = 1;
        writeDefaults = true;
    }
    // A missing configuration writes the defaults out if the feature is enabled. A nonzero one is
    // used, and a zero switches the feature off unless defaults were requested, in which case the
    // default configuration stays.
    if (!QxgmReadOption(adapter, u"QxGDW_PowerManCFG", &value)) {
        if (!o.Enable)
            return;
        writeDefaults = true;
    } else if (value) {
        o.Cfg = value;
    } else if (!writeDefaults) {
        o.Cfg = o.Enable = 0;
        return;
    }
    if (!o.Enable)
        return;
    // Bit 3 is cleared in the stored value too, so 511 is written back as 503.
    o.Cfg &= ~8u;
    QxgmSetRegistryParameter(adapter, u"QxGDW_PowerManCFG", &o.Cfg, sizeof o.Cfg);
    // The counters and PowerMan words were not read on this path, so any registry values for them
    // are overwritten with defaults. A nonzero configuration from the registry does survive, less
    // bit 3.
    if (writeDefaults) {
        const struct {
            PCWSTR name;
            ULONG *value;
        } all[8] = {{u"QxGDW_PowerMan_Enable", &o.Enable},    {u"QxGDW_PowerManCFG", &o.Cfg},
                    {u"QxGDW_PowerManSurgCnt0", &o.SurgCnt0}, {u"QxGDW_PowerManSurgCnt1", &o.SurgCnt1},
                    {u"QxGDW_PowerMan0", &o.PowerMan[0]},     {u"QxGDW_PowerMan1", &o.PowerMan[1]},
                    {u"QxGDW_PowerMan2", &o.PowerMan[2]},     {u"QxGDW_PowerMan3", &o.PowerMan[3]}};
        for (const auto &v : all)
            QxgmSetRegistryParameter(adapter, v.name, v.value, sizeof(ULONG));
        HandPowerManToEngine(adapter, o);
        return;
    }
    // The results are not checked: this depends on QxgmReadOption leaving its output alone for a
    // missing option, so that the default remains.
    QxgmReadOption(adapter, u"QxGDW_PowerManSurgCnt0", &o.SurgCnt0);
    QxgmReadOption(adapter, u"QxGDW_PowerManSurgCnt1", &o.SurgCnt1);
    QxgmReadOption(adapter, u"QxGDW_PowerMan0", &o.PowerMan[0]);
    QxgmReadOption(adapter, u"QxGDW_PowerMan1", &o.PowerMan[1]);
    QxgmReadOption(adapter, u"QxGDW_PowerMan2", &o.PowerMan[2]);
    QxgmReadOption(adapter, u"QxGDW_PowerMan3", &o.PowerMan[3]);
    HandPowerManToEngine(adapter, o);
}

// Clearing each pointer after its release makes a repeated call harmless, and the separate tests
// cope with a half-finished BuildThresholds. Only the TimerArmed flag is reset; the timer object
// is not touched here.
VOID QxgmReleasePowerResources(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    if (power.ThresholdsA)
        QxgmFreePool(power.ThresholdsA);
    if (power.ThresholdsB)
        QxgmFreePool(power.ThresholdsB);
    power.ThresholdsA = power.ThresholdsB = nullptr;
    if (power.PowerStateCallback)
        ExUnregisterCallback(power.PowerStateCallback);
    power.PowerStateCallback = nullptr;
    power.TimerArmed = 0;
}
