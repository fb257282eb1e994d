// Carrying out a clock change: voltage, PCI Express lane width and the three
// clocks in their order, with the engine idle and its interrupts masked, and
// the hardware operations under it (the link retrain family, the scan
// position, the voltage function).
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "hardware/hw_steps.h"
#include "power/clock_start.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

namespace
{

// Changes an adapter's performance state in one locked sequence: QxgmChangeClock checks the
// request, quiets the engine, decides whether the change goes up or down, and runs the voltage,
// lane and clock steps in the matching order. The clocks go either one by one or in a single
// library call, depending on the mask. A lane change writes the wanted width and then retrains the
// link, which saves and restores the link registers around it. The steps share the state cached in
// the adapter, such as the voltage level and the lane width in use, and skip work when it already
// matches.
constexpr ULONG kClockGate = 0x8014;
// QxgmGetPcieLinkWidth reads one byte here: the width is in the high four bits and counts only
// while at least one of the low two bits is set.
constexpr ULONG kLinkStatus = 0x8052;
// At 1000 microseconds between polls this limits a wait to about 100 ms.
constexpr ULONG kRetrainPolls = 100;

// Indexed directly by the kind passed to QxgmChangeClock, so the order has to follow the values of
// the kinds.
const char *const kKindNames[] = {
    "VoltSavvy",         "ThermalControl",   "Suspend",         "Resume",           "StopDevice",
    "VideoSpecialClock", "VideoNormalClock", "EnableVoltSavvy", "DisableVoltSavvy", "NetbookVideo"};

// The text is used only in the debug line; a kind past the end of the table is printed as Unknown
// and does not stop the change.
const char *KindName(ULONG kind)
{
    return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "Unknown";
}

// The types are those of the clock calls: 0 for memory, 4 for engine. Anything else gives the
// internal clock, which SetClocks asks for as 5.
ULONG Member(const QxgmClockSet &set, ULONG type)
{
    switch (type) {
    case 0:
        return set.MemoryClock;
    case 4:
        return set.EngineClock;
    default:
        return set.InternalClock;
    }
}

// One clock through the video BIOS (the library's clock call on the
// per-clock path) with the clock gate register held at 0.
VOID SetOneClock(QxgmAdapter *adapter, const QxgmClockSet &target, const QxgmClockSet &current,
                 const QxgmClockSet &top, ULONG type, ULONG perClockPath)
{
    // An unchanged clock returns before the gate register is touched.
    const ULONG want = Member(target, type);
    if (want == Member(current, type))
        return;
    // The old gate value is read before the 0 is written, because it has to be put back once the
    // clock is set.
    const ULONG gate = QxgmReadRegisterAt(adapter, kClockGate);
    QxgmWriteRegisterAt(adapter, kClockGate, 0);
    if (perClockPath == 1) {
        ULONG result = 0;
        QxgmBiosSetClockRecord record = {};
        record.Size = sizeof record;
        record.Result = &result;
        record.ClockType = type;
        record.Single = 1;
        // A top clock of 0 cannot be divided by: the reduced selector.
        const ULONG topClock = Member(top, type);
        // Integer division makes this a range test: with a top of 400, a wanted 400 gives 1 and
        // selector 1, while 200 gives 0 and selector 2.
        record.Selector = topClock != 0 && want / topClock == 1 ? 1 : 2;
        CBiosSetClock(adapter->Hw.BiosHandle, &record, 0);
    } else {
        QxgmVbiosSetClockRaw(&adapter->Hw, type, want);
    }
    QxgmWriteRegisterAt(adapter, kClockGate, gate);
}

// Every changed clock of the mask in one library call, at dispatch level
// after the scan of IGA1 reached three quarters of its frame.
VOID SetClocksTogether(QxgmAdapter *adapter, const QxgmClockSet &target, const QxgmClockSet &current,
                       BOOLEAN raising, ULONG mask, BOOLEAN memoryAlone)
{
    // These locals are passed by address in the record, so they have to live until the library
    // call returns.
    ULONG result = 0;
    ULONG memory = 0, internal = 0, engine = 0;
    QxgmBiosSetClockRecord record = {};
    record.Size = sizeof record;
    record.Result = &result;
    record.ClockType = 6;
    record.Flags = raising ? 1 : 0;
    // A flag bit and its value are set together, and only for a clock that is in the mask and
    // really changes. A clock left out keeps the value 0 with its bit clear.
    if ((mask & QXGM_CLOCK_MEMORY) && !memoryAlone && target.MemoryClock != current.MemoryClock) {
        record.Flags |= 2;
        // The library takes finer units than the clock set holds: 400 becomes 4000000.
        memory = target.MemoryClock * 10000;
    }
    if ((mask & QXGM_CLOCK_ENGINE) && target.EngineClock != current.EngineClock) {
        record.Flags |= 4;
        engine = target.EngineClock * 10000;
    }
    if ((mask & QXGM_CLOCK_INTERNAL) && target.InternalClock != current.InternalClock) {
        record.Flags |= 8;
        internal = target.InternalClock * 10000;
    }
    record.MemoryValue = &memory;
    record.InternalValue = &internal;
    record.EngineValue = &engine;
    // The wait comes before the IRQL is raised because it may poll for a long time. Its result is
    // not used: with no timing on the display, or after a timeout, the clocks are still changed.
    QxgmWaitForScanPosition(adapter, 0);
    KIRQL old;
    // At DISPATCH_LEVEL this thread cannot be switched out in the middle of the clock call.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    CBiosSetClock(adapter->Hw.BiosHandle, &record, 0);
    KeLowerIrql(old);
}

VOID SetClocks(QxgmAdapter *adapter, const QxgmClockSet &target, const QxgmClockSet &current,
               const QxgmClockSet &top, BOOLEAN raising, ULONG mask, BOOLEAN memoryAlone)
{
    if (mask & QXGM_CLOCK_TOGETHER) {
        SetClocksTogether(adapter, target, current, raising, mask, memoryAlone);
        return;
    }
    const ULONG path = adapter->Power.PerClockBiosPath;
    struct Clock {
        ULONG bit, type;
    };
    // Raising: internal, engine, memory; lowering the reverse.
    const Clock order[3] = {{QXGM_CLOCK_INTERNAL, 5}, {QXGM_CLOCK_ENGINE, 4}, {QXGM_CLOCK_MEMORY, 0}};
    for (int i = 0; i < 3; i++) {
        const Clock &c = raising ? order[i] : order[2 - i];
        // memoryAlone holds back only the memory clock, type 0; the other two still follow the
        // mask.
        if (!(mask & c.bit) || (c.type == 0 && memoryAlone))
            continue;
        SetOneClock(adapter, target, current, top, c.type, path);
    }
}

UCHAR Crtc(QxgmAdapter *adapter, UCHAR index)
{
    return QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, index);
}

// keep is the mask of old bits to preserve. With the default of 0 the whole register is replaced,
// while 0xFE, for example, changes only bit 0.
VOID SetCrtc(QxgmAdapter *adapter, UCHAR index, UCHAR value, UCHAR keep = 0)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, index, value, keep);
}

// The link's register ranges that a retrain loses.
struct LinkWords {
    ULONG Values[48];
};
// A and B alternate in steps of 8 bytes and C follows in steps of 4. With 16 groups, B ends at
// 0x48C7C, directly before C begins.
constexpr ULONG kLinkWordsA = 0x48C00, kLinkWordsB = 0x48C04, kLinkWordsC = 0x48C80;

VOID SaveLinkWords(QxgmAdapter *adapter, LinkWords *words, ULONG count)
{
    for (ULONG i = 0; i < count; i++) {
        words->Values[3 * i] = QxgmReadRegisterAt(adapter, kLinkWordsA + 8 * i);
        words->Values[3 * i + 1] = QxgmReadRegisterAt(adapter, kLinkWordsB + 8 * i);
        words->Values[3 * i + 2] = QxgmReadRegisterAt(adapter, kLinkWordsC + 4 * i);
    }
}

// The count must be the one used for saving. A larger one would write array entries that were
// never filled into the link registers.
VOID RestoreLinkWords(QxgmAdapter *adapter, const LinkWords *words, ULONG count)
{
    for (ULONG i = 0; i < count; i++) {
        QxgmWriteRegisterAt(adapter, kLinkWordsA + 8 * i, words->Values[3 * i]);
        QxgmWriteRegisterAt(adapter, kLinkWordsB + 8 * i, words->Values[3 * i + 1]);
        QxgmWriteRegisterAt(adapter, kLinkWordsC + 4 * i, words->Values[3 * i + 2]);
    }
}

// Polls the link every millisecond, at most 100 times; TRUE when it shows the width.
BOOLEAN PollLinkWidth(QxgmAdapter *adapter, ULONG lanes)
{
    for (ULONG i = 0; i < kRetrainPolls; i++) {
        if (QxgmGetPcieLinkWidth(adapter) == lanes)
            return TRUE;
        QxgmStallMicroseconds(1000);
    }
    // One last look after the final stall, so a link that comes up during that millisecond still
    // counts as trained.
    return QxgmGetPcieLinkWidth(adapter) == lanes;
}

} // namespace

// One rising member is enough to make the whole change a raise, even if others fall.
// QxgmChangeClock passes the target first and the current set second. The three clocks are
// compared whatever the mask says; lanes and voltage count only when the adapter's VoltsavvyMask
// includes them.
BOOLEAN QxgmClockSetRaises(QxgmAdapter *adapter, const QxgmClockSet *r, const QxgmClockSet *x)
{
    const ULONG mask = adapter->Power.VoltsavvyMask;
    return x->MemoryClock < r->MemoryClock || x->EngineClock < r->EngineClock ||
           x->InternalClock < r->InternalClock || ((mask & QXGM_CLOCK_LANES) && x->Lanes < r->Lanes) ||
           ((mask & QXGM_CLOCK_VOLTAGE) && x->Voltage < r->Voltage);
}

// Returns 0 when the request is refused or the lock is not obtained, with the hardware untouched,
// and 1 once the sequence has run. The 1 says nothing about whether each step took effect, for
// example whether the link trained at the wanted width.
ULONG QxgmChangeClock(QxgmAdapter *adapter, const QxgmClockSet *targetSet, QxgmClockSet *current,
                      const QxgmClockSet *top, ULONG kind, ULONG mask)
{
    if (!targetSet || !current)
        return 0;
    QxgmPowerClockState &power = adapter->Power;
    const QxgmClockSet target = *targetSet;
    // Without a top set the target serves as its own top, so every division in SetOneClock gives 1
    // and the full selector is used.
    const QxgmClockSet topSet = top ? *top : target;
    const BOOLEAN memoryAlone = (power.DeviceControl & 0x10) && power.DisplayConfigFlag == 1;
    // A clock of 0 is never programmed. These checks stand before the lock, so their early returns
    // have nothing to release.
    if (!target.EngineClock || !target.InternalClock || !target.MemoryClock)
        return 0;
    if ((mask & QXGM_CLOCK_LANES) && !target.Lanes)
        return 0;
    // From here on every path must reach QxgmUnlockClockChange, so an early return added below
    // would keep later changes from starting.
    if (!QxgmTryLockClockChange(adapter))
        return 0;

    QxgmDebugPrint(
        DPFLTR_INFO_LEVEL,
        "QxgmChangeClock: %-20s, MCLK %d=>>%d,ECLK %d=>>%d,ICLK %d=>>%d, Voltage %02d=>>%02d, lane "
        "%02d=>>%02d\n",
        KindName(kind), (int)current->MemoryClock, (int)target.MemoryClock, (int)current->EngineClock,
        (int)target.EngineClock, (int)current->InternalClock, (int)target.InternalClock,
        (int)power.Voltage.CurrentLevel, (int)target.Voltage, (int)current->Lanes, (int)target.Lanes);
    // The codes mark progress: 0x61 to 0x63 on the way up, 0x64 to 0x66 on the way down, 0x67
    // after the steps. If the machine hangs, the last code tells which step it was in.
    QxgmPostCode(adapter, 0x60);
    const QxgmAdapterOps &engine = adapter->Ops;
    // Interrupts already held off (a power-down on its way) stay off after.
    const BOOLEAN interruptsWereOff = adapter->Interrupt.MasksHeld;
    // The engine operations are optional, so each pointer is tested before the call.
    if (engine.WaitEngineIdle)
        engine.WaitEngineIdle(adapter);
    if (engine.DisableEngineInterrupts)
        engine.DisableEngineInterrupts(adapter);

    // Decided while *current still holds the old values; it is overwritten only after all the
    // steps.
    const BOOLEAN raising = QxgmClockSetRaises(adapter, &target, current);
    power.FenceAtClockChange = adapter->Submission.ReportedFence;
    const ULONG method = adapter->Hw.ChangeVCoreMethod;
    // Going up, voltage and lanes are raised before the clocks, so the faster clocks never run on
    // the old, lower voltage.
    if (raising) {
        QxgmPostCode(adapter, 0x61);
        if (mask & QXGM_CLOCK_VOLTAGE)
            QxgmStepVoltage(adapter, target.Voltage, method);
        QxgmPostCode(adapter, 0x62);
        if (mask & QXGM_CLOCK_LANES)
            QxgmSetPcieLaneWidth(adapter, target.Lanes);
        QxgmPostCode(adapter, 0x63);
        SetClocks(adapter, target, *current, topSet, TRUE, mask, memoryAlone);
    } else {
        // Going down is the mirror image: the clocks drop first, and the voltage follows once
        // nothing needs the higher level any more.
        QxgmPostCode(adapter, 0x64);
        SetClocks(adapter, target, *current, topSet, FALSE, mask, memoryAlone);
        QxgmPostCode(adapter, 0x65);
        if (mask & QXGM_CLOCK_LANES)
            QxgmSetPcieLaneWidth(adapter, target.Lanes);
        QxgmPostCode(adapter, 0x66);
        if (mask & QXGM_CLOCK_VOLTAGE)
            QxgmStepVoltage(adapter, target.Voltage, method);
    }
    QxgmPostCode(adapter, 0x67);
    if (engine.EnableEngineInterrupts && !interruptsWereOff)
        engine.EnableEngineInterrupts(adapter);
    *current = target;
    // The separate engine clock copy follows only when the caller passed the adapter's own set. A
    // change tracked in another set leaves it alone. Both updates happen before the lock is
    // released.
    if (current == &power.CurrentSet)
        power.CurrentEngineClock = target.EngineClock;
    QxgmUnlockClockChange(adapter);
    return 1;
}

VOID QxgmSetVoltageLevel(QxgmAdapter *adapter, ULONG level)
{
    QXBIOS_SERVICE routine = nullptr;
    // The voltage function is looked up by name on each call. If the library does not offer it,
    // the level and its cached value stay as they are.
    if (CBiosGetProcAddress("CBiosVoltageFunction", &routine) != CBIOS_SUCCESS || !routine)
        return;
    QxgmBiosVoltageRecord record = {};
    record.Size = sizeof record;
    record.Function = 2;
    record.TargetLevel = level & 0xFF;
    // The cached level moves only when the library reports 0. After a failure it still shows the
    // old level, so a later QxgmStepVoltage starts from there.
    if (routine(adapter->Hw.BiosHandle, &record) == 0)
        adapter->Power.Voltage.CurrentLevel = (UCHAR)level;
}

// Going from level 2 to 5, mode 1 makes a single step to 3, mode 4 goes through 3, 4 and 5 with 5
// ms after each, and any other mode jumps straight to 5.
VOID QxgmStepVoltage(QxgmAdapter *adapter, ULONG target, ULONG mode)
{
    const ULONG current = adapter->Power.Voltage.CurrentLevel;
    if (current == target)
        return;
    const bool up = target > current;
    if (mode == 1) {
        QxgmSetVoltageLevel(adapter, up ? current + 1 : current - 1);
    } else if (mode == 4) {
        // The loop counts in its own variable and not in the cached level, so it ends even if the
        // library refuses a step.
        for (ULONG level = current; level != target;) {
            level = up ? level + 1 : level - 1;
            QxgmSetVoltageLevel(adapter, level);
            QxgmStallMicroseconds(5000);
        }
    } else {
        QxgmSetVoltageLevel(adapter, target);
    }
}

// The two bits form a code: both set mean 1 lane, only the group 8 bit 4, only the CRTC bit 8,
// neither 16. QxgmSetPcieLaneWidth writes the same code in the other direction.
ULONG QxgmLaneBitsToWidth(UCHAR crtc37, UCHAR group8F1)
{
    const bool a = (crtc37 & 0x10) != 0, b = (group8F1 & 0x04) != 0;
    return a && b ? 1 : b ? 4 : a ? 8 : 16;
}

// Returns 0 when the link shows no valid state or an unknown width. For example, 0x41 gives 4
// lanes, 0x01 gives 16, and 0x40 gives 0 because the low two bits are clear.
ULONG QxgmGetPcieLinkWidth(QxgmAdapter *adapter)
{
    const UCHAR status = QxgmReadRegisterByteAt(adapter, kLinkStatus);
    if (!(status & 3))
        return 0;
    switch (status >> 4) {
    case 0:
        return 16;
    case 1:
        return 1;
    case 4:
        return 4;
    case 8:
        return 8;
    default:
        return 0;
    }
}

// Returns 0 only for a width other than 1, 4, 8 or 16. A link that trains at some other width
// still returns 1, and the difference shows only in LaneWidthInUse.
ULONG QxgmSetPcieLaneWidth(QxgmAdapter *adapter, ULONG lanes)
{
    if (lanes != 1 && lanes != 4 && lanes != 8 && lanes != 16)
        return 0;
    QxgmHardware &hw = adapter->Hw;
    // Compares with the cached width, so a repeated request costs neither the waits nor a retrain.
    if (lanes == hw.LaneWidthInUse)
        return 1;
    const bool quick = (hw.AdapterFlags & QXGM_AF_FAMILY13_OEM_A) != 0;
    if (!quick)
        QxgmStallMicroseconds(100000);
    const bool bit37 = lanes == 1 || lanes == 8, bitF1 = lanes == 1 || lanes == 4;
    // The masks 0xEF and 0xFB limit the writes to bit 4 and bit 2. For 8 lanes the first bit is
    // set and the second cleared. The new width takes effect only with the retrain that follows.
    QxgmBiosWriteReg(adapter, 0, 0x37, bit37 ? 0x10 : 0, 0xEF);
    QxgmBiosWriteReg(adapter, 8, 0xF1, bitF1 ? 0x04 : 0, 0xFB);
    if (!quick)
        QxgmStallMicroseconds(1000);
    // A link that did not train keeps the width it reports.
    hw.LaneWidthInUse = QxgmRetrainLink(adapter, lanes) ? lanes : QxgmGetPcieLinkWidth(adapter);
    return 1;
}

VOID QxgmUnlockVgaExtensions(QxgmAdapter *adapter)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x08, 0x06, 0);
    SetCrtc(adapter, 0x38, 0x48);
    SetCrtc(adapter, 0x39, 0xA5);
    SetCrtc(adapter, 0x35, 0, 0x0F);
    // Clears bit 7 of CRTC 0x11, the standard VGA write protection of CRTC registers 0 to 7, and
    // keeps the other bits.
    SetCrtc(adapter, 0x11, 0, 0x7F);
}

// Saves the link words, starts the retrain, polls for the width, and restores the words whether or
// not the link came up. The caller learns the outcome from the return value and has to update
// LaneWidthInUse itself.
BOOLEAN QxgmRetrainLink(QxgmAdapter *adapter, ULONG lanes)
{
    QxgmHardware &hw = adapter->Hw;
    const bool quick = (hw.AdapterFlags & QXGM_AF_FAMILY13_OEM_A) != 0;
    QxgmUnlockVgaExtensions(adapter);
    // The value 4 stays in this register for the whole retrain and goes back to 0 as the last
    // step.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 4, 0);
    LinkWords words;
    SaveLinkWords(adapter, &words, 16);
    SetCrtc(adapter, 0xF2, 0, 0xFE);
    SetCrtc(adapter, 0xA7, 1, 0xFE);
    // On these adapters the retrain is started from the root port: bit 4 of its config byte 0xB0
    // is set and the old value written straight back. The byte is read first so that its other
    // bits survive.
    if (quick && hw.RootPort.Found) {
        UCHAR previous = 0;
        QxgmReadConfigByte(&hw, hw.RootPort.Bus, hw.RootPort.Device, hw.RootPort.Function, 0xB0, &previous);
        QxgmWriteConfigByte(&hw, hw.RootPort.Bus, hw.RootPort.Device, hw.RootPort.Function, 0xB0,
                            (UCHAR)(previous | 0x10));
        QxgmWriteConfigByte(&hw, hw.RootPort.Bus, hw.RootPort.Device, hw.RootPort.Function, 0xB0, previous);
    } else {
        SetCrtc(adapter, 0xA6, 2);
    }
    if (!quick)
        QxgmStallMicroseconds(1000);
    // The result is held in a local because the registers must be restored before returning.
    const BOOLEAN trained = PollLinkWidth(adapter, lanes);
    if (!quick)
        QxgmStallMicroseconds(100000);
    RestoreLinkWords(adapter, &words, 16);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 0, 0);
    return trained;
}

// For callers that do not need the outcome. LaneWidthInUse is not updated on this path.
VOID QxgmRetrainPcieLink(QxgmAdapter *adapter, ULONG lanes)
{
    QxgmRetrainLink(adapter, lanes);
}

// The start-up variant saves only the first group of link words, starts the retrain through the
// CRTC registers alone, and does not shorten its waits. A link that misses the width is logged and
// start-up goes on.
VOID QxgmRetrainPcieLinkAtInit(QxgmAdapter *adapter, ULONG lanes)
{
    QxgmUnlockVgaExtensions(adapter);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 4, 0);
    LinkWords words;
    SaveLinkWords(adapter, &words, 1);
    SetCrtc(adapter, 0xA7, 1, 0xFE);
    SetCrtc(adapter, 0xA6, 2);
    if (!PollLinkWidth(adapter, lanes))
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "QxgmRetrainPcieLinkAtInit: the link did not reach x%u\n",
                       lanes);
    QxgmStallMicroseconds(100000);
    RestoreLinkWords(adapter, &words, 1);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 0, 0);
}

// Waits for the start register to settle instead of for a certain width; lanes appears only in the
// warning. Unlike the other retrain functions it does not save the link words.
VOID QxgmRetrainPcieLinkToGen(QxgmAdapter *adapter, ULONG lanes)
{
    QxgmUnlockVgaExtensions(adapter);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 4, 0);
    if (adapter->Hw.BridgeVendorId == 0x10DE)
        SetCrtc(adapter, 0x44, 5);
    else
        SetCrtc(adapter, 0xA6, 2);
    QxgmStallMicroseconds(1000);
    ULONG polls = 0;
    // The count tells a timeout from a late success. If the register clears after the 100th stall,
    // polls stays at 100; if it is still busy, the failed comparison raises polls to 101 and the
    // warning below is printed.
    while ((Crtc(adapter, 0xA6) & 0xFE) != 0 && polls++ < kRetrainPolls)
        QxgmStallMicroseconds(1000);
    if (polls > kRetrainPolls)
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "QxgmRetrainPcieLinkToGen: the link did not settle at x%u\n",
                       lanes);
    QxgmStallMicroseconds(100000);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x2A, 0, 0);
}

ULONG QxgmReadScanLine(QxgmAdapter *adapter, ULONG iga)
{
    const UCHAR group = iga == 0 ? QXGM_GROUP_CRTC1 : QXGM_GROUP_CRTC2;
    UCHAR low = 0, high = 0;
    // The position is spread over two registers and moves while it is read. Reading the low part
    // again shows whether it changed in between; after five tries the last pair is used as it is.
    for (int i = 0; i < 5; i++) {
        low = QxgmBiosReadReg(adapter, group, 0x3E);
        high = QxgmBiosReadReg(adapter, group, 0x3A);
        if (QxgmBiosReadReg(adapter, group, 0x3E) == low)
            break;
    }
    // Bit 6 of high becomes bit 11, low fills bits 3 to 10, and the bottom three bits of high
    // complete the number. With low 0x87 and high 0x02 this gives 135 * 8 + 2 = 1082; high 0x42
    // adds 2048.
    return ((((ULONG)(high & 0x40) << 2) | low) << 3) | (high & 7);
}

ULONG QxgmWaitForScanPosition(QxgmAdapter *adapter, ULONG iga)
{
    const LONG total = (LONG)adapter->Power.IgaVerticalTotal[iga & 1];
    if (total == 0)
        return 0; // no timing on the IGA yet
    // Signed arithmetic matters here: for a very small total, centre - 10 goes below zero and must
    // not wrap to a huge value.
    const LONG centre = 3 * total / 4;
    for (ULONG i = 0; i < 65535; i++) {
        const LONG position = (LONG)QxgmReadScanLine(adapter, iga);
        if (position > centre - 10 && position < centre + 10)
            return 1;
    }
    return 0;
}
