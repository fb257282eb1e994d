// Thermal control: the on-die sensor, its sample ring and the four-state
// machine (Normal, Warning, Overheat, Danger) that asks the dynamic clock
// control for each state's clock set, the hardware threshold registers,
// the report to the system BIOS and the parameter interface.
#include <string.h>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "power/clock_start.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

namespace
{

// The values double as indexes into States and Clocks, and comparisons such as NewState < DANGER
// rely on their rising order.
enum : ULONG { NORMAL, WARNING, OVERHEAT, DANGER };

// One row per state, in state order. InitThermalClockTable copies the rows when the BIOS tunnel
// brings no thermal records, and validates and clamps the copy.
const QxgmClockSet kDefaultThermalClocks[4] = {
    {525, 702, 500, 16, 1}, {400, 535, 500, 16, 1}, {263, 351, 500, 16, 0}, {263, 351, 250, 1, 0}};
// Whole degrees Celsius by state; InitTemperatureTable turns them into tenths once all overrides
// are in.
const ULONG kDefaultTemperatures[4] = {42, 85, 95, 105};
const ULONG kPlatformBTemperatures[4] = {42, 85, 95, 110};
// Degrees on either side of a state's temperature: 85 C gives a High of 870 and a Low of 830 in
// tenths.
constexpr LONG kHysteresis = 2;
constexpr ULONG kAverageSamples = 5;

// The stress test's readings: 40 at 70 C, then 40 at 117 C, forever; one
// position for all adapters.
ULONG StressPosition;

// The sensor scale of the 0x900F generation.
ULONG SensorToCelsius(UCHAR code)
{
    // Integer arithmetic on the low six bits: code 15 gives 40 + 16 * 5 / 4 = 60 C. Code 0 reads
    // as 41 C and code 63 as 120 C, which are the ends of the scale.
    return 40 + ((code & 0x3Fu) + 1) * 5 / 4;
}

// Codes exist for 85 to 120 C in steps of five: 85 is 0, 95 is 2, 120 is 7. Other temperatures
// give 0xFF, which the callers' three-bit masks turn into 7, the code of 120 C.
UCHAR CodeOf8e00(ULONG celsius)
{
    return celsius >= 85 && celsius <= 120 && celsius % 5 == 0 ? (UCHAR)((celsius - 85) / 5) : 0xFF;
}

bool Is8e00(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00;
}
bool Is900F(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F;
}

ULONG ZoneOf(const QxgmThermal &t, ULONG celsius)
{
    // Tested from the top, so with overlapping or equal thresholds the highest zone reached wins.
    if (celsius >= t.Threshold[3])
        return 3;
    if (celsius >= t.Threshold[2])
        return 2;
    if (celsius < t.Threshold[1])
        return 0;
    return 1;
}

// The platform's thermal method with one integer argument: up to three
// integers (flat or as one package).
ULONG EvaluateIntegers(QxgmAdapter *adapter, const char *name, ULONG argument, ULONG values[3])
{
    // Sixteen bytes of header and one eight-byte argument; the size check below holds the layout
    // to what the ACPI driver expects for one integer.
    struct {
        ULONG Signature, Method, Size, Count;
        ACPI_METHOD_ARGUMENT Argument;
    } input = {};
    input.Signature = ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE;
    // The name goes in low byte first. The cast through UCHAR keeps a negative char from spreading
    // its sign into the higher bytes.
    for (int i = 0; i < 4; i++)
        input.Method |= (ULONG)(UCHAR)name[i] << (8 * i);
    input.Size = sizeof(ACPI_METHOD_ARGUMENT);
    input.Count = 1;
    input.Argument.Type = ACPI_METHOD_ARGUMENT_INTEGER;
    input.Argument.DataLength = 4;
    input.Argument.Argument = argument;
    static_assert(sizeof input == 24, "one-argument ACPI input");
    UCHAR output[60] = {};
    // A failed method counts as no integers found, which the callers treat like an answer that is
    // too short: they keep what they have.
    if (!NT_SUCCESS(QxgmEvaluateAcpiMethod(adapter, 0xFFFFFFFF, &input, sizeof input, output, sizeof output)))
        return 0;
    ULONG length, count;
    memcpy(&length, output + 4, 4);
    memcpy(&count, output + 8, 4);
    // The length comes from the answer itself, so it is capped at the buffer; the bounds checks
    // below use the capped value.
    const ULONG end = length < sizeof output ? length : (ULONG)sizeof output;
    ULONG at = 12, found = 0;
    ACPI_METHOD_ARGUMENT argumentHead;
    // The elements start at byte 12, after signature, length and count. A package counts as one
    // outer element, so its four-byte head is skipped and the count becomes 3 to walk the integers
    // inside.
    if (count >= 1 && at + 4 <= end) {
        memcpy(&argumentHead, output + at, 4);
        if (argumentHead.Type == ACPI_METHOD_ARGUMENT_PACKAGE) {
            at += 4;
            count = 3;
        }
    }
    // Integers take eight bytes apiece. The walk ends at three values, at the end of the data or
    // at the first element of another type, and the number found so far is returned.
    for (ULONG i = 0; i < count && found < 3 && at + 8 <= end; i++, at += 8) {
        ACPI_METHOD_ARGUMENT element;
        memcpy(&element, output + at, sizeof element);
        if (element.Type != ACPI_METHOD_ARGUMENT_INTEGER)
            break;
        values[found++] = element.Argument;
    }
    return found;
}

// Warning, Overheat and Danger temperatures, when each lies in 40..120 and
// they do not decrease.
bool TakeTemperatures(QxgmThermal &t, const ULONG values[3], ULONG count)
{
    if (count < 3)
        return false;
    // The whole set is checked before anything is stored, so a refused set leaves the table as it
    // was. {85, 80, 110} fails at the second value; {90, 90, 120} passes, since equal neighbours
    // are allowed.
    for (ULONG i = 0; i < 3; i++)
        if (values[i] < 40 || values[i] > 120 || (i && values[i] < values[i - 1]))
            return false;
    // Shifted by one: the values start at Warning, and Normal keeps its default.
    for (ULONG i = 0; i < 3; i++)
        t.States[i + 1].Temperature = (LONG)values[i];
    return true;
}

// Builds the table in layers: defaults, then the platform's QXTM answer, then the registry
// options, a later valid set replacing an earlier one. Temperatures stay in whole degrees until
// the last loop, because TakeTemperatures checks and stores degrees.
VOID InitTemperatureTable(QxgmAdapter *adapter, LONG h)
{
    QxgmThermal &t = adapter->Power.Thermal;
    // A negative hysteresis would put High below Low.
    if (h < 0)
        h = 0;
    t.StateCount = QXGM_THERMAL_STATES;
    for (ULONG i = 0; i < QXGM_THERMAL_STATES; i++) {
        QxgmThermalState &s = t.States[i];
        s = {};
        s.Temperature = (LONG)t.DefaultTemperature[i];
        // StepState acts when a counter exceeds these, so 10 means the eleventh sample in a row
        // and 20 the twenty-first.
        s.TimeAscend = 10;
        s.TimeDescend = 20;
        s.ChangeClock = 1;
        s.StateEntered = s.ZoneEntered = i;
    }
    // Danger is entered on the first sample whose average reaches its High.
    t.States[DANGER].TimeAscend = 0;
    t.MinimumState = 1;
    ULONG values[3] = {};
    // The integers are fetched while the arguments are evaluated, so TakeTemperatures already sees
    // the filled array. With fewer than three it changes nothing.
    TakeTemperatures(t, values, EvaluateIntegers(adapter, "QXTM", 0x100, values));
    if (QxgmOnPlatformA(adapter)) {
        ULONG dwell[3] = {};
        // The dwell answer replaces the ascend counts as a whole or not at all. Values are divided
        // by five before the check: 50 becomes 10, so the state is entered on the eleventh sample.
        if (EvaluateIntegers(adapter, "QXTM", 0x200, dwell) == 3) {
            for (ULONG &d : dwell)
                d /= 5;
            // Warning and Overheat need at least 2 here, while Danger may be 0 and so stay
            // immediate.
            if (dwell[0] >= 2 && dwell[0] <= 200 && dwell[1] >= 2 && dwell[1] <= 200 && dwell[2] <= 200)
                for (ULONG i = 0; i < 3; i++)
                    t.States[i + 1].TimeAscend = dwell[i];
        }
    }
    if (QxgmReadOptionOr(adapter, u"EnableThermalTemperatureModify", 0) == 1) {
        ULONG modified[3] = {0, 0, 0};
        // All three options must be present; one missing value leaves the earlier temperatures in
        // force.
        const bool all = QxgmReadOption(adapter, u"WarningTemperatureValue", &modified[0]) &&
                         QxgmReadOption(adapter, u"OverheatTemperatureValue", &modified[1]) &&
                         QxgmReadOption(adapter, u"DangerTemperatureValue", &modified[2]);
        if (all)
            TakeTemperatures(t, modified, 3);
    }
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitTemperatureTable: *****************************Temperature "
                                      "Table*****************************\n");
    for (ULONG i = 0; i < QXGM_THERMAL_STATES; i++) {
        QxgmThermalState &s = t.States[i];
        // Taken before Temperature is overwritten, since High and Low are computed from whole
        // degrees. 85 ends as Temperature 850, High 870 and Low 830.
        const LONG c = s.Temperature;
        s.High = (c + h) * 10;
        s.Low = (c - h) * 10;
        s.Temperature = c * 10;
        QxgmDebugPrint(
            DPFLTR_INFO_LEVEL,
            "QxgmInitTemperatureTable: Temp: %d, High: %d, Low: %d, TimeAscend: %d, TimeDescend: %d\n",
            (int)s.Temperature, (int)s.High, (int)s.Low, (int)s.TimeAscend, (int)s.TimeDescend);
    }
    QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                   "QxgmInitTemperatureTable: *****************************Temperature Table "
                   "End*************************\n");
    if (t.Log && t.SbiosReport)
        QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                       "QxgmInitTemperatureTable: Report temperature to SBIOS is supported.\n");
    // The Normal temperature stands for the last report, so with 42 C the first report upward
    // comes at 47 C.
    t.LastReported = t.States[NORMAL].Temperature;
}

VOID LogSet(const char *routine, const char *name, const QxgmClockSet &set)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "%s: %s EClk: %d, IClk: %d, MClk: %d, Lane: %d\n", routine, name,
                   (int)set.EngineClock, (int)set.InternalClock, (int)set.MemoryClock, (int)set.Lanes);
}

VOID InitThermalClockTable(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    QxgmHardware &hw = adapter->Hw;
    // Both stay 0 without a valid tunnel, which selects the built-in mask and the built-in clocks
    // below.
    ULONG vcp = 0;
    USHORT caps = 0;
    if (hw.BiosTunnelValid) {
        memcpy(&vcp, hw.BiosTunnel + 4, 4);
        memcpy(&caps, hw.BiosTunnel + 12, 2);
    }
    // Bit 0 of the tunnel's flags says whether its own mask is used; bit 2, tested next, decides
    // separately about the clock records.
    t.ClockMask = (vcp & 1) ? caps : 0x97;
    if (vcp & 4) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitThermalClockTable: Thermal uses VBIOS tunnel\n");
        t.Clocks[DANGER] = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_DANGER);
        t.Clocks[OVERHEAT] = t.Clocks[WARNING] = t.Clocks[NORMAL] =
            QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_THERMALNORMAL);
        // This lowers the Normal set alone; Warning and Overheat keep the record they shared with
        // it.
        if (hw.AdapterFlags & QXGM_AF_DISABLE_HIGH_CLOCK) {
            QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitThermalClockTable: Driver disable high clock\n");
            t.Clocks[NORMAL] = QxgmTunnelRecordSet(adapter, QXGM_TUNNEL_LOW);
        }
    } else {
        memcpy(t.Clocks, kDefaultThermalClocks, sizeof t.Clocks);
    }
    if (QxgmReadRegisterByteAt(adapter, 0x8052) & 2) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Validate Thermal State Table For Gen2: Begin\n");
        QxgmValidateSetsForGen2(adapter, t.Clocks, QXGM_THERMAL_STATES, FALSE, "ThermalStateTable");
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "Validate Thermal State Table For Gen2: End\n");
    }
    const bool bothA = hw.Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A &&
                       hw.BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A;
    // Runs after the table's source is settled and the Gen2 validation is done, so tunnel and
    // built-in sets alike end within the adapter's maxima.
    for (QxgmClockSet &set : t.Clocks) {
        QxgmClampToMaxima(adapter, &set);
        // The table's own voltage survives when both the adapter and the bridge carry platform A's
        // subsystem vendor; otherwise all four sets get 1.
        if (!bothA)
            set.Voltage = 1;
    }
    QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                   "QxgmInitThermalClockTable: *******************************TSensor Clock "
                   "Table*******************************\n");
    const char *names[4] = {"Normal:   ", "Warning:  ", "Overheat: ", "Danger:   "};
    for (ULONG i = 0; i < QXGM_THERMAL_STATES; i++)
        LogSet("QxgmInitThermalClockTable", names[i], t.Clocks[i]);
    QxgmDebugPrint(DPFLTR_INFO_LEVEL,
                   "QxgmInitThermalClockTable: *******************************TSensor Clock "
                   "Table End***************************\n");
}

VOID ProgramThresholdRegister(QxgmAdapter *adapter, ULONG state, UCHAR index, ULONG celsius, ULONG enable)
{
    // Bit 6 is the enable bit and the low six bits are the sensor code: 105 C enabled is 0x40 | 51
    // = 0x73. The shadow keeps the byte as written.
    const UCHAR value = (UCHAR)((enable << 6) | (QxgmTemperatureToSensorCode(celsius) & 0x3F));
    QxgmBiosWriteReg(adapter, 9, index, value, 0);
    adapter->Power.Thermal.States[state].RegisterShadow = value;
}

// The upper register of a pair at the temperature, the lower 5 C below.
VOID ProgramThresholdPair(QxgmAdapter *adapter, UCHAR upper, UCHAR lower, ULONG celsius, ULONG upperState)
{
    // Four codes make five degrees on this scale: for 60 C the upper register gets code 15 and the
    // lower one code 11, which reads as 55 C.
    const UCHAR code = (UCHAR)QxgmTemperatureToSensorCode(celsius);
    const UCHAR high = (UCHAR)(0x40 | (code & 0x3F)), low = (UCHAR)(0x40 | ((code - 4) & 0x3F));
    QxgmBiosWriteReg(adapter, 9, upper, high, 0);
    QxgmBiosWriteReg(adapter, 9, lower, low, 0);
    // The lower register belongs to the state just beneath, so upperState must be at least 1; the
    // callers pass WARNING and DANGER.
    adapter->Power.Thermal.States[upperState].RegisterShadow = high;
    adapter->Power.Thermal.States[upperState - 1].RegisterShadow = low;
}

ULONG ReadTemperature(QxgmAdapter *adapter)
{
    // The stress test replaces the sensor before any register access. Positions 0 to 39 give 70 C
    // and 40 to 79 give 117 C, the latter above the default Danger limit of 107 C. The reading
    // InitTSensor takes at start also uses up a position.
    if (adapter->Power.Thermal.StressTest) {
        const ULONG position = StressPosition;
        StressPosition = (StressPosition + 1) % 80;
        return position < 40 ? 70 : 117;
    }
    QxgmBiosWriteReg(adapter, 14, 0xCF, 0xC0, 0);
    QxgmBiosWriteReg(adapter, 14, 0xCF, 0xC0, 0);
    return SensorToCelsius(QxgmBiosReadReg(adapter, 14, 0xCF));
}

// One reading into the ring; the average of the newest five samples.
VOID TakeSample(QxgmThermal &t, ULONG celsius)
{
    t.LastSample = (LONG)celsius * 10;
    // The index moves before the store, so it points at the newest sample. InitTSensor starts it
    // at -1 to make the first sample land in slot 0.
    t.RingIndex = (t.RingIndex + 1) % (LONG)QXGM_THERMAL_RING;
    t.Ring[t.RingIndex] = (SHORT)t.LastSample;
    if (t.SampleCount < QXGM_THERMAL_RING)
        t.SampleCount++;
    // Until five samples exist the average covers those there are, so a single first reading of
    // 107 C already averages 1070 and enters Danger.
    const ULONG n = t.SampleCount < kAverageSamples ? t.SampleCount : kAverageSamples;
    LONG sum = 0;
    LONG at = t.RingIndex;
    for (ULONG i = 0; i < n; i++) {
        sum += t.Ring[at];
        // Walks back from the newest sample and wraps from slot 0 to the end of the ring.
        at = at == 0 ? (LONG)QXGM_THERMAL_RING - 1 : at - 1;
    }
    t.Average = n ? sum / (LONG)n : 0;
}

// Moves Zone and NewState by the average, in tenths of a degree. QxgmSampleTemperature calls it
// with ThermalLock held. The counters count samples in a row, not time.
VOID StepState(QxgmThermal &t, LONG temperature)
{
    const ULONG z = t.Zone;
    if (z == 0 && temperature < t.States[t.MinimumState].Temperature)
        return;
    if (temperature > t.States[z].Temperature) {
        // All hotter states are counted on the same sample, and a later one overrides an earlier
        // one. Eleven samples at 97 C bring Warning and Overheat due together, and Overheat
        // stands.
        for (ULONG i = z + 1; i < t.StateCount; i++) {
            QxgmThermalState &s = t.States[i];
            if (temperature >= s.High) {
                // One counter serves both directions, so turning round clears it; samples counted
                // on the way down must not help the way up.
                if (s.Direction == 0) {
                    s.Direction = 1;
                    s.Counter = 0;
                }
                s.Counter++;
            } else {
                s.Counter = 0;
            }
            if (s.Counter > s.TimeAscend) {
                s.Counter = 0;
                t.NewState = s.StateEntered;
                t.Zone = s.ZoneEntered;
            }
        }
    } else if (z >= 1) {
        // Goes from the current state downwards, so when several counters run out on one sample
        // the coolest result stands. At 95 C, Danger's Low of 1030 is undercut but Overheat's 930
        // is not, so Danger falls back to Overheat and no further.
        for (ULONG i = z; i >= 1; i--) {
            QxgmThermalState &s = t.States[i];
            if (temperature < s.Low) {
                if (s.Direction == 1) {
                    s.Direction = 0;
                    s.Counter = 0;
                }
                s.Counter++;
            } else {
                s.Counter = 0;
            }
            if (s.Counter > s.TimeDescend) {
                s.Counter = 0;
                t.NewState = t.States[i - 1].StateEntered;
                t.Zone = t.States[i - 1].ZoneEntered;
            }
        }
    }
    // Measured against the state last carried out, not the last step, so the flag is raised again
    // on later samples until QxgmTSensorChangeStatus succeeds.
    if (t.NewState != t.ReportedState && t.States[t.NewState].ChangeClock)
        t.ChangePending = 1;
}

// The change the state machine wants, logged in the history; 0 when there
// is nothing to change or clocks must not change.
ULONG PrepareChange(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    if (t.NewState == t.ReportedState)
        return 0;
    // Done before the ChangeClocks test, so the register follows Danger even when clock changes
    // are switched off. LaneFlag limits the write to real transitions, and the mask 0xFD leaves
    // the bits other than bit 1 alone.
    if (QxgmOnPlatformA(adapter)) {
        const ULONG danger = t.NewState == DANGER ? 1 : 0;
        if (danger != t.LaneFlag) {
            QxgmBiosWriteReg(adapter, 7, 0xDA, danger ? 2 : 0, 0xFD);
            t.LaneFlag = danger;
        }
    }
    if (!t.ChangeClocks)
        return 0;
    // The entry records the wish before the request is made, so a refused request is logged again
    // when it is retried.
    t.HistoryIndex = (t.HistoryIndex + 1) % (LONG)QXGM_THERMAL_HISTORY;
    t.History[t.HistoryIndex] = {t.Clocks[t.NewState], t.NewState, QxgmSystemTime()};
    if (t.HistoryUsed < QXGM_THERMAL_HISTORY)
        t.HistoryUsed++;
    return 1;
}

ULONG InitTSensor(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    if (!Is900F(adapter) || !adapter->Hw.ThermalControlEnabled)
        return 0;
    ULONG value = 0;
    t.Log = QxgmReadOptionOr(adapter, u"TSensorLog", 0) == 1;
    t.Port80 = QxgmReadOptionOr(adapter, u"EnableThermalControlPort80", 0) == 1;
    // The option is worded the other way round: absent or 0 allows clock changes, and other values
    // forbid them.
    t.ChangeClocks = QxgmReadOption(adapter, u"DisableThermalControlChangeClk", &value) ? value == 0 : 1;
    t.StressTest = QxgmReadOptionOr(adapter, u"ThermalStressTest", 0) != 0;
    // QxgmThermalTick samples in this mode alone.
    t.Mode = 2;
    t.LaneFlag = 0;
    t.ChangePending = 0;
    QxgmBiosWriteReg(adapter, 14, 0xFB, 8, 0xF7);
    // Kept as FirstReading and LastSample but not put into the ring, which is emptied below; the
    // average starts with the first regular sample.
    const ULONG first = ReadTemperature(adapter);
    t.FirstReading = (UCHAR)first;
    t.LastSample = (LONG)first * 10;
    t.Ready = QXGM_THERMAL_READY_MARKER;
    t.Zone = t.NewState = t.ReportedState = 0;
    t.SampleCount = 0;
    t.RingIndex = -1;
    memset(t.Ring, 0, sizeof t.Ring);
    // Must come before the threshold registers, which take their temperatures from this table.
    InitTemperatureTable(adapter, kHysteresis);
    InitThermalClockTable(adapter);
    const ULONG n = (ULONG)t.States[NORMAL].Temperature / 10;
    // The registers get strictly rising temperatures even where the table has equal neighbours:
    // {90, 90, 120} is programmed as 90, 95 and 120. The table, and so the state machine, keeps
    // its own values.
    const ULONG w =
        (ULONG)t.States[WARNING].Temperature / 10 > 45 ? (ULONG)t.States[WARNING].Temperature / 10 : 45;
    ULONG o = (ULONG)t.States[OVERHEAT].Temperature / 10;
    if (o <= w)
        o = w + 5;
    ULONG d = (ULONG)t.States[DANGER].Temperature / 10;
    if (d <= o)
        d = o + 5;
    // Danger alone has its enable bit set; the other three registers hold their codes with the bit
    // clear.
    ProgramThresholdRegister(adapter, DANGER, 0xD1, d, 1);
    ProgramThresholdRegister(adapter, OVERHEAT, 0xD0, o, 0);
    ProgramThresholdRegister(adapter, WARNING, 0xCE, w, 0);
    ProgramThresholdRegister(adapter, NORMAL, 0xCD, n, 0);
    t.HistoryIndex = -1;
    t.HistoryUsed = 0;
    return 1;
}

VOID ProgramZoneThresholds(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    // Zone 2's code sits in bits 4 to 6 and zone 1's in bits 0 to 2. The starting 70 and 65 C have
    // no code, so both fields become 7 and the value is 0x77.
    QxgmBiosWriteReg(adapter, 9, 0xCD,
                     (UCHAR)(((CodeOf8e00(t.Threshold[2]) << 4) & 0x7F) | (CodeOf8e00(t.Threshold[1]) & 7)),
                     0xFF);
    // Zone 3's code takes bits 0 to 2, with ZoneField[1] in bits 4 and 5 and ZoneField[0] in bit
    // 6. At start, 85 C is code 0 and the value is 0x70.
    QxgmBiosWriteReg(adapter, 9, 0xCE,
                     (UCHAR)(((t.ZoneField[1] << 4) & 0x3F) | (CodeOf8e00(t.Threshold[3]) & 7) |
                             ((t.ZoneField[0] << 6) & 0x7F)),
                     0xFF);
    QxgmBiosWriteReg(adapter, 9, 0xCF, (UCHAR)(t.ZoneField[2] | 0xC0), 0x38);
}

} // namespace

ULONG QxgmTemperatureToSensorCode(ULONG celsius)
{
    // Up to 41 C the scale has no code of its own: the lowest (the formula
    // would wrap to the top code there).
    const ULONG steps = celsius > 40 ? (4 * (celsius - 40)) / 5 : 0;
    // Rounds down: 60 C gives 80 / 5 - 1 = 15, and so does 61 C. The step count of 0 is kept apart
    // because subtracting 1 from it would wrap.
    return steps ? (UCHAR)(steps - 1) : 0;
}

ULONG QxgmIsThermalControlEnabled(QxgmAdapter *adapter)
{
    const QxgmHardware &hw = adapter->Hw;
    // These two rule thermal control out whatever the platform or the registry says.
    if (hw.ChipClass == QXGM_CHIP_CLASS_110F || adapter->Power.PowerFeatureVeto)
        return 0;
    // Both OEM platforms have it on by default; elsewhere bit 27 of the BIOS configuration word
    // turns it off. The option below overrides this either way, and a present value other than 1
    // disables.
    bool enabled = QxgmOnPlatformA(adapter) || QxgmOnPlatformB(adapter) || !(hw.BiosConfigWord & (1u << 27));
    ULONG value = 0;
    if (QxgmReadOption(adapter, u"EnableThermalControl", &value))
        enabled = value == 1;
    return enabled ? 1 : 0;
}

ULONG QxgmThermalReady(QxgmAdapter *adapter)
{
    return adapter->Hw.ThermalControlEnabled && adapter->Power.Thermal.Ready == QXGM_THERMAL_READY_MARKER ? 1
                                                                                                          : 0;
}

VOID QxgmInitThermalControl(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    // Set up before the early return, because QxgmSendTemperatureToSBios takes this lock even when
    // thermal control is disabled.
    KeInitializeSpinLock(&adapter->Power.ThermalLock);
    if (QxgmOnPlatformB(adapter))
        t.SbiosReport = 1;
    if (!adapter->Hw.ThermalControlEnabled) {
        t.ChangeClocks = 0;
        return;
    }
    if (Is900F(adapter)) {
        t.ControlOn = 1;
        // An adapter that matches both platforms gets the ordinary temperatures, with Danger at
        // 105 C rather than 110 C.
        const bool b = QxgmOnPlatformB(adapter) && !QxgmOnPlatformA(adapter);
        memcpy(t.DefaultTemperature, b ? kPlatformBTemperatures : kDefaultTemperatures,
               sizeof t.DefaultTemperature);
        t.HistoryCount[0] = t.HistoryCount[1] = 0;
        t.PeriodSeconds = 5;
        t.CurrentTemperature = QxgmReadCurrentTemperature(adapter);
        t.CurrentZone = ZoneOf(t, t.CurrentTemperature);
        InitTSensor(adapter);
    } else if (Is8e00(adapter)) {
        const ULONG maxE = adapter->Hw.MaxEngineClock;
        t.ControlOn = 1;
        t.Threshold[1] = 65;
        t.Threshold[2] = 70;
        t.Threshold[3] = 85;
        // Steps of 50 below the maximum: 500 gives 450, 400 and 350. A maximum too small for a
        // step gives 0 instead of wrapping.
        for (ULONG i = 0; i < 3; i++)
            t.ReducedEngineClock[i] = maxE > 50 * (i + 1) ? maxE - 50 * (i + 1) : 0;
        t.ZoneField[0] = 1;
        t.ZoneField[1] = 3;
        t.ZoneField[2] = 4;
        t.HistoryCount[0] = t.HistoryCount[1] = 0;
        t.PeriodSeconds = 5;
        memset(t.HistoryBuffer, 0xFF, sizeof t.HistoryBuffer);
        // The hardware derives the zone from these thresholds, so they must be in place before the
        // zone is read back.
        ProgramZoneThresholds(adapter);
        t.CurrentZone = QxgmReadCurrentTemperature(adapter);
    }
}

// The unit depends on the generation: the 0x8E00 chips return a zone from 0 to 3, the 0x900F chips
// degrees Celsius, and other chips 0. Besides reading, it raises HighestTemperature.
ULONG QxgmReadCurrentTemperature(QxgmAdapter *adapter)
{
    QxgmThermal &t = adapter->Power.Thermal;
    ULONG result = 0;
    if (Is8e00(adapter)) {
        QxgmBiosWriteReg(adapter, 9, 0xCF, 0x30, 0xCF);
        result = (QxgmBiosReadReg(adapter, 9, 0xCF) >> 4) & 3;
    } else if (Is900F(adapter)) {
        // Sequencer register 0x2A is borrowed for the reading and must get its old value back
        // afterwards.
        const UCHAR saved = QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 0x16, 0);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xCF, 0xFF, 0);
        const UCHAR code = QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, 0xCF);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, saved, 0);
        result = SensorToCelsius(code);
    }
    if (result > t.HighestTemperature) {
        t.HighestTemperature = result;
        t.HighestZoneBit = result >= t.Threshold[3]   ? 8
                           : result >= t.Threshold[2] ? 4
                           : result >= t.Threshold[1] ? 2
                                                      : 1;
    }
    return result;
}

VOID QxgmSampleTemperature(QxgmAdapter *adapter)
{
    if (!adapter->Hw.ThermalControlEnabled)
        return;
    QxgmThermal &t = adapter->Power.Thermal;
    KIRQL old;
    // The ring, the average and the state machine change together under this lock, since the
    // system BIOS report may add samples to the same ring.
    KeAcquireSpinLock(&adapter->Power.ThermalLock, &old);
    TakeSample(t, ReadTemperature(adapter));
    StepState(t, t.Average);
    // Outside platform A without video only Danger, and the way back from
    // it, change clocks.
    const bool allStates = QxgmOnPlatformA(adapter) && !adapter->Control.VideoPlayback.Active;
    // Warning and Overheat are folded back into Normal here. If Danger was carried out before, the
    // pending flag is kept so that the clocks are restored: after 107 C and 21 samples at 95 C the
    // step to Overheat becomes a pending change to Normal.
    if (!allStates && t.NewState < DANGER) {
        if (t.ReportedState != DANGER)
            t.ChangePending = 0;
        t.NewState = t.States[NORMAL].StateEntered;
        t.Zone = t.States[NORMAL].ZoneEntered;
    }
    KeReleaseSpinLock(&adapter->Power.ThermalLock, old);
}

ULONG QxgmThermalTick(QxgmAdapter *adapter)
{
    if (!adapter->Hw.ThermalControlEnabled || adapter->Power.Thermal.Mode != 2)
        return 0;
    QxgmSampleTemperature(adapter);
    // Tells the caller that a change is due; carrying it out is left to QxgmTSensorChangeStatus,
    // outside the sampling lock.
    return adapter->Power.Thermal.ChangePending;
}

VOID QxgmTSensorChangeStatus(QxgmAdapter *adapter)
{
    if (!adapter->Hw.ThermalControlEnabled)
        return;
    QxgmPowerClockState &power = adapter->Power;
    QxgmThermal &t = power.Thermal;
    if (!PrepareChange(adapter))
        return;
    const QxgmClockSet target = t.Clocks[t.NewState];
    if (t.Log) {
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmTSensorChangeStatus: **********************************Sensor "
                                          "Change Clock**********************************\n");
        LogSet("QxgmTSensorChangeStatus", "From:", power.CurrentSet);
        LogSet("QxgmTSensorChangeStatus", "To:", target);
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmTSensorChangeStatus: ****************************************"
                                          "***********************************************\n");
    }
    // Any result but 1 leaves ChangePending and ReportedState untouched, so the next call tries
    // the same change again.
    if (QxgmRequestClockChange(adapter, &target, &power.CurrentSet, &t.Clocks[NORMAL],
                               QXGM_CLOCK_REQUEST_THERMAL, t.ClockMask) != 1)
        return;
    t.ChangePending = 0;
    t.ReportedState = t.NewState;
    if (t.Port80)
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80), (UCHAR)t.NewState);
}

VOID QxgmSendTemperatureToSBios(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    QxgmThermal &t = power.Thermal;
    if (!t.SbiosReport)
        return;
    // With control disabled QxgmSampleTemperature returns at once, so the average would stand
    // still; this path takes its own sample.
    if (!adapter->Hw.ThermalControlEnabled || power.HoldActive) {
        KIRQL old;
        KeAcquireSpinLock(&power.ThermalLock, &old);
        TakeSample(t, ReadTemperature(adapter));
        KeReleaseSpinLock(&power.ThermalLock, old);
    }
    // Compared in whole degrees, and a move of less than five either way is dropped: after 42 C,
    // 46 is not reported and 47 is.
    const LONG a = t.Average / 10, l = t.LastReported / 10;
    if (l - 5 < a && a < l + 5)
        return;
    struct {
        ULONG Signature, Method, Size, Count;
        ACPI_METHOD_ARGUMENT Argument;
    } input = {ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE,
               'S' | 'T' << 8 | 'H' << 16 | (ULONG)'M' << 24,
               sizeof(ACPI_METHOD_ARGUMENT),
               1,
               {}};
    input.Argument.Type = ACPI_METHOD_ARGUMENT_INTEGER;
    input.Argument.DataLength = 4;
    input.Argument.Argument = (ULONG)a;
    const NTSTATUS status = QxgmEvaluateAcpiMethod(adapter, 0xFFFFFFFF, &input, sizeof input, nullptr, 0);
    if (t.Log)
        QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmSendTemperatureToSBios: Report Temp: %d\n", (int)a);
    // LastReported moves on success alone, so a failed report is tried again by the next call.
    if (NT_SUCCESS(status))
        t.LastReported = a * 10;
}

ULONG QxgmGetThermalParameter(QxgmAdapter *adapter, ULONG code)
{
    QxgmThermal &t = adapter->Power.Thermal;
    switch (code) {
    case 1:
        return t.Threshold[0];
    case 2:
        return t.Threshold[1];
    case 4:
        return t.Threshold[2];
    case 8:
        return t.Threshold[3];
    case 0x400:
        // A live hardware read, not a stored value: a zone on the 0x8E00 generation, degrees on
        // 0x900F.
        return QxgmReadCurrentTemperature(adapter);
    case 0x20002:
        return t.ReducedEngineClock[0];
    case 0x20004:
        return t.ReducedEngineClock[1];
    case 0x20008:
        return t.ReducedEngineClock[2];
    case 0x80000:
        return QXGM_THERMAL_RING;
    case 0x100000:
        return t.PeriodSeconds * 1000;
    default:
        // Also the answer for codes that can be set but not read, such as 0x80, 0x20000 and
        // 0x200000.
        return 0xFFFF;
    }
}

// Threshold codes change the Threshold fields and the registers but not the state machine's
// temperature table. The result is 0 for unknown codes too.
ULONG QxgmSetThermalParameter(QxgmAdapter *adapter, ULONG code, ULONG value)
{
    QxgmThermal &t = adapter->Power.Thermal;
    const bool e8 = Is8e00(adapter), f9 = Is900F(adapter);
    const UCHAR c = e8 ? CodeOf8e00(value) : (UCHAR)QxgmTemperatureToSensorCode(value);
    switch (code) {
    case 1:
        t.Threshold[0] = value;
        // The 0x8E00 generation has no register for this code, so the value is just remembered.
        // Elsewhere the mask 0xC0 keeps the register's top two bits.
        if (!e8)
            QxgmBiosWriteReg(adapter, 9, 0xCD, c & 0x3F, 0xC0);
        break;
    case 2:
        t.Threshold[1] = value;
        // For 90 C an 0x8E00 chip gets code 1 in the low three bits of 0xCD; the others get a
        // six-bit code in 0xCE.
        QxgmBiosWriteReg(adapter, 9, e8 ? 0xCD : 0xCE, e8 ? (UCHAR)(c & 7) : (UCHAR)(c & 0x3F),
                         e8 ? 0xF8 : 0xC0);
        break;
    case 4:
        t.Threshold[2] = value;
        // On 0x900F this writes both 0xCE and 0xCD and so replaces what codes 2 and 1 put there.
        // On 0x8E00 it fills bits 4 to 6 of 0xCD and leaves zone 1's code alone.
        if (f9)
            ProgramThresholdPair(adapter, 0xCE, 0xCD, value, WARNING);
        else if (e8)
            QxgmBiosWriteReg(adapter, 9, 0xCD, (UCHAR)((c & 7) << 4), 0x8F);
        else
            QxgmBiosWriteReg(adapter, 9, 0xD0, c & 0x3F, 0xC0);
        break;
    case 8:
        t.Threshold[3] = value;
        if (f9)
            ProgramThresholdPair(adapter, 0xD1, 0xD0, value, DANGER);
        else if (e8)
            QxgmBiosWriteReg(adapter, 9, 0xCE, c & 7, 0xF8);
        else
            QxgmBiosWriteReg(adapter, 9, 0xD1, c & 0x3F, 0xC0);
        break;
    case 0x80:
        t.HistoryCount[0] = t.HistoryCount[1] = 0;
        memset(t.HistoryBuffer, 0xFF, sizeof t.HistoryBuffer);
        break;
    case 0x20000:
        // 0xFFFFFFFF switches control off; other values, 0 included, switch it on.
        t.ControlOn = value != 0xFFFFFFFF ? 1 : 0;
        break;
    case 0x20002:
        t.ReducedEngineClock[0] = value;
        break;
    case 0x20004:
        t.ReducedEngineClock[1] = value;
        break;
    case 0x20008:
        t.ReducedEngineClock[2] = value;
        break;
    case 0x100000:
        // Whole seconds are kept, so 7999 is read back as 7000.
        t.PeriodSeconds = value / 1000;
        break;
    case 0x200000:
        t.HighestTemperature = 0;
        break;
    default:
        break;
    }
    return 0;
}

VOID QxgmApplyThermalEngineClock(QxgmAdapter *) {}
VOID QxgmThermalInterrupt(QxgmAdapter *) {}
