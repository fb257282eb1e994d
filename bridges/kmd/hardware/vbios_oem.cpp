// The video BIOS's OEM services (INT 10h AX 0x4F14) and VESA power
// management: clocks, device presence, the OEM level, and the fixed EDIDs
// of the TV and HDTV outputs.
#include <string.h>
#include "hardware/hw_steps.h"

namespace
{

constexpr ULONG kOemEntry = 0x4F14;
constexpr ULONG kInvalidParameter = 87;

// Fills in EAX and EBX only; callers start from a zeroed block and put their other inputs in
// first. The same block carries the answer, so inputs must not be read back from it after the
// call.
NTSTATUS OemCall(QxgmHardware *hw, ULONG bx, QxgmInt10Registers *regs)
{
    regs->Eax = kOemEntry;
    regs->Ebx = bx;
    return QxgmHwInt10(hw, regs);
}

// 0 on success, the library's status when it failed, 87 when the BIOS did
// not answer 0x004F.
ULONG CallResult(NTSTATUS status, const QxgmInt10Registers &regs)
{
    // The status goes first because the registers mean something only when the call ran.
    if (status != 0)
        return (ULONG)status;
    // Only the low word counts. An answer of 0x014F, a refusal by the BIOS, becomes 87.
    return (regs.Eax & 0xFFFF) == 0x004F ? 0 : kInvalidParameter;
}

} // namespace

// Bits 8 to 10 of EDX report clock capability, and one of them is enough: 0x400 gives 1, 0x0FF
// gives 0. A failed call also gives 0, so callers cannot tell it from a missing capability.
ULONG QxgmVbiosQueryClockCaps(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    NTSTATUS status = OemCall(hw, 0x0000, &regs);
    return QxgmInt10Succeeded(status, regs) && (regs.Edx & 0x700) ? 1 : 0;
}

// Asks the BIOS first and falls back on the two stored engine clock states. The second must be
// nonzero and either differ from the first or come with the ATOM flag: states 5 and 5 give 1 only
// with that flag, states 5 and 6 give 1 without it.
ULONG QxgmVbiosHasClockControl(QxgmHardware *hw)
{
    if (QxgmVbiosQueryClockCaps(hw) == 1)
        return 1;
    ULONG state2 = hw->VcpEngineClockState2;
    return state2 != 0 && (state2 != hw->VcpEngineClockState1 || (hw->AdapterFlags & QXGM_AF_SUPPORT_ATOM))
               ? 1
               : 0;
}

// Service 0 runs twice here, once directly for the table bit (bit 2 of EDX) and once inside
// QxgmVbiosHasClockControl. Its block is separate, so the first answer is still intact when the
// bit is tested. If the first call fails, the stored flag is not written.
BOOLEAN QxgmVbiosHasClockTables(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    NTSTATUS status = OemCall(hw, 0x0000, &regs);
    if (!QxgmInt10Succeeded(status, regs))
        return FALSE;
    // The flag records the answer: a BIOS without tables leaves the
    // built-in ones to the clock code.
    hw->VbiosClockTables = QxgmVbiosHasClockControl(hw) == 1 && (regs.Edx & 0x4) ? TRUE : FALSE;
    return hw->VbiosClockTables;
}

// The value is in units of 1/10000 MHz, so 4000000 means 400 MHz, and the clock fields keep that
// unit.
ULONG QxgmVbiosSetClock(QxgmHardware *hw, ULONG type, ULONG value)
{
    QxgmInt10Registers regs = {};
    regs.Ecx = type;
    regs.Edi = value;
    ULONG result = CallResult(OemCall(hw, 0x0005, &regs), regs);
    // The fields change only after the BIOS has accepted the value. Type 0 is the memory clock and
    // type 4 the engine clock; another type is sent but recorded nowhere.
    if (result == 0) {
        if (type == 0)
            hw->MemoryClock = value;
        else if (type == 4)
            hw->EngineClock = value;
    }
    return result;
}

// Takes MHz and scales it to the BIOS unit, for example 400 to 4000000. Unlike QxgmVbiosSetClock
// it leaves the clock fields alone, and its status tells whether the call ran, not whether the
// BIOS answered 0x004F.
NTSTATUS QxgmVbiosSetClockRaw(QxgmHardware *hw, ULONG type, ULONG mhz)
{
    QxgmInt10Registers regs = {};
    regs.Ecx = type;
    regs.Edi = mhz * 10000;
    return OemCall(hw, 0x0005, &regs);
}

ULONG QxgmVbiosGetClock(QxgmHardware *hw, ULONG type, ULONG *mhz)
{
    QxgmInt10Registers regs = {};
    regs.Ecx = type;
    ULONG result = CallResult(OemCall(hw, 0x0105, &regs), regs);
    // Adding 5000 before the division rounds to the nearest MHz, and the 64-bit sum cannot wrap
    // for a large EDI. The output is optional and stays unwritten on failure.
    if (result == 0 && mhz)
        *mhz = (ULONG)(((ULONGLONG)regs.Edi + 5000) / 10000);
    return result;
}

NTSTATUS QxgmVbiosSetOemLevel(QxgmHardware *hw, ULONG level)
{
    QxgmInt10Registers regs = {};
    regs.Ecx = level & 0xFF;
    NTSTATUS status = OemCall(hw, 0x0506, &regs);
    // Levels are kept in hundredths, so level 3 is stored as 300. The number comes from the
    // request; the answer decides only whether it is stored.
    if (QxgmInt10Succeeded(status, regs))
        hw->OemLevel = level * 100;
    return status;
}

NTSTATUS QxgmVbiosGetOemLevel(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    NTSTATUS status = OemCall(hw, 0x0606, &regs);
    // Only CL holds the level: ECX = 0x0107 gives 7 * 100 = 700. After a failure the previous
    // level stays.
    if (QxgmInt10Succeeded(status, regs))
        hw->OemLevel = (regs.Ecx & 0xFF) * 100;
    return status;
}

NTSTATUS QxgmVbiosGetOemLevelInfo(QxgmHardware *hw, ULONG *info1, ULONG *info2)
{
    // Both outputs are optional and are zeroed before the call, so a caller reads 0 instead of
    // stale data when the BIOS refuses.
    if (info1)
        *info1 = 0;
    if (info2)
        *info2 = 0;
    QxgmInt10Registers regs = {};
    NTSTATUS status = OemCall(hw, 0x0706, &regs);
    if (QxgmInt10Succeeded(status, regs)) {
        if (info1)
            *info1 = regs.Ebx & 0xFF;
        if (info2)
            *info2 = regs.Ecx;
    }
    return status;
}

// Sends a device set and returns the one the BIOS answers with, cut down to known device bits. A
// result of 0 can mean an empty set or a failed call.
ULONG QxgmVbiosAdjustDevices(ULONG deviceBits, QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    regs.Ecx = deviceBits;
    NTSTATUS status = OemCall(hw, 0x8303, &regs);
    return QxgmInt10Succeeded(status, regs) ? (regs.Ecx & QXGM_DEVICES_ALL) : 0;
}

ULONG QxgmVbiosQueryDevices(QxgmHardware *hw)
{
    if (hw->FeatureFlags & QXGM_FF_SIMULATOR) {
        // On the simulator only ConnectStatus is written; PreviousConnected and DeviceCapabilities
        // keep their values.
        hw->Masks->ConnectStatus = 0x1;
        QxgmHwOutside(hw, QXGM_STEP_REFRESH_CONNECTED_MONITORS, 0x1);
        return 0;
    }
    QxgmInt10Registers regs = {};
    ULONG result = CallResult(OemCall(hw, 0x0004, &regs), regs);
    if (result == 0) {
        const ULONG tvAndHdtv = QXGM_DEVICE_TV | QXGM_DEVICE_HDTV;
        ULONG r = regs.Ecx & QXGM_DEVICES_ALL;
        // Forced outputs join the report before the support filter, so forcing cannot add an
        // unsupported one: report 0x01 with TV forced becomes 0x05, and support 0x23 cuts it back
        // to 0x01.
        switch (hw->TvHdtvAlwaysOn) {
        case 1:
            r |= tvAndHdtv;
            break;
        case 2:
            r |= QXGM_DEVICE_TV;
            break;
        case 3:
            r |= QXGM_DEVICE_HDTV;
            break;
        case 0xFFFFFFFF:
            if (hw->FeatureFlags & QXGM_FF_TV_HDTV_DEFAULT)
                r |= tvAndHdtv;
            break;
        default:
            break;
        }
        const ULONG s = hw->Masks->SupportedDevices;
        const ULONG crtAndLcd = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD;
        // CRT and LCD are taken from the report without a look at the supported set. TV, like the
        // outputs handled below, must also be supported.
        ULONG kept = (s & QXGM_DEVICE_TV) ? (r & (crtAndLcd | QXGM_DEVICE_TV)) : (r & crtAndLcd);
        static const ULONG both[] = {QXGM_DEVICE_HDTV,  QXGM_DEVICE_CRT2,  QXGM_DEVICE_HDMI1,
                                     QXGM_DEVICE_HDMI2, QXGM_DEVICE_HDMI3, QXGM_DEVICE_HDMI4,
                                     QXGM_DEVICE_DP5,   QXGM_DEVICE_LCD2};
        for (ULONG bit : both)
            if (s & r & bit)
                kept |= bit;
        // A reported HDMI3 can stand for DVI3 when the option is set and DVI3 is supported. The
        // HDMI3 bit is not removed, so both can be present: report 0x201 with support 0x60F gives
        // 0x601.
        if ((s & QXGM_DEVICE_DVI3) &&
            ((r & QXGM_DEVICE_DVI3) || ((r & QXGM_DEVICE_HDMI3) && hw->ForceHdmi3AsDvi3)))
            kept |= QXGM_DEVICE_DVI3;
        if ((s & QXGM_DEVICE_DVI4) &&
            ((r & QXGM_DEVICE_DVI4) || ((r & QXGM_DEVICE_HDMI4) && hw->ForceHdmi4AsDvi4)))
            kept |= QXGM_DEVICE_DVI4;
        kept |= s & r & (QXGM_DEVICE_DVI2 | QXGM_DEVICE_DVI);

        // PreviousConnected takes the set before the lid rule below, so it still holds the panel
        // when ConnectStatus drops it.
        hw->Masks->ConnectStatus = hw->Masks->PreviousConnected = kept;
        hw->Masks->DeviceCapabilities = regs.Edx & QXGM_DEVICES_ALL;
        // A closed lid hides the panel when another device is connected.
        if (hw->OemAcpiSwitch && !hw->LidOpen && (kept & QXGM_DEVICE_LCD) && (kept & ~QXGM_DEVICE_LCD))
            hw->Masks->ConnectStatus &= ~QXGM_DEVICE_LCD;
        if (hw->HotplugPortDiscovery && hw->Masks->ConnectStatus)
            QxgmFindHotplugPorts(hw, kept);
        // This step, like the port search above, gets the set from before the lid rule.
        QxgmHwOutside(hw, QXGM_STEP_REFRESH_CONNECTED_MONITORS, kept);
    }
    // Runs after a failed query too, with the ConnectStatus left from before. The copy is made
    // ahead of the filter step so that the set it started from stays available.
    if (hw->AdapterFlags & QXGM_AF_SIMULTANEOUS) {
        hw->Masks->PreFilter = hw->Masks->ConnectStatus;
        QxgmHwOutside(hw, QXGM_STEP_DIGITAL_LINK_FILTER);
    }
    return result;
}

ULONG QxgmSelectReportedDevices(QxgmHardware *hw)
{
    // Except for OEM type 2, this copies ConnectStatus, so QxgmVbiosQueryDevices has to run first
    // for a current result.
    hw->Masks->SelectableDevices = hw->OemType == 2 ? hw->Masks->SupportedDevices : hw->Masks->ConnectStatus;
    return 0;
}

void QxgmSetMonitorPower(QxgmHardware *hw, ULONG state)
{
    QxgmInt10Registers regs = {};
    regs.Eax = 0x4F10;
    // State 1 means on; every other value turns the monitor off (BH = 4). The result of the call
    // is not looked at.
    regs.Ebx = state == 1 ? 0x0001 : 0x0401;
    QxgmHwInt10(hw, &regs);
}

namespace
{

const UCHAR kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const UCHAR kEdidVendor[4] = {0x41, 0xD0, 0xFE, 0x09};
const UCHAR kEdidVersion[4] = {0x01, 0x0A, 0x01, 0x03};
const UCHAR kEdidColour[10] = {0x78, 0xA0, 0x56, 0x48, 0x9A, 0x26, 0x12, 0x48, 0x4C, 0xFF};
// Each row fills one 18-byte descriptor slot of the EDID, at offsets 54, 72 and 90.
const UCHAR kHdtvTimings[3][18] = {
    {0x85, 0x0A, 0xD0, 0x58, 0x20, 0xE3, 0x12, 0x10, 0x10, 0x48, 0x13, 0x00, 0x36, 0x1E, 0x00, 0x00, 0x00,
     0x00},
    {0x18, 0x1D, 0x00, 0x80, 0x51, 0xD0, 0x1A, 0x20, 0x38, 0x88, 0x13, 0x00, 0x36, 0x1E, 0x00, 0x00, 0x00,
     0x00},
    {0x80, 0x43, 0x80, 0x90, 0x72, 0x38, 0x26, 0x40, 0x78, 0xD0, 0x13, 0x00, 0x36, 0x1E, 0x00, 0x00, 0x00,
     0x00},
};

// The BIOS acts as a yes or no here: its registers are dropped, and the EDID bytes come from the
// constants above.
bool EdidCallAnswers(QxgmHardware *hw)
{
    QxgmInt10Registers regs = {};
    return QxgmInt10Succeeded(OemCall(hw, 0x0107, &regs), regs);
}

// Writes the parts both EDIDs share and leaves gaps, among them bytes 20 to 24 and 35 to 39, to
// the caller. The buffer must be cleared beforehand, since bytes nobody writes have to be zero.
void CommonEdid(UCHAR *edid)
{
    memcpy(edid, kEdidHeader, 8);
    memcpy(edid + 8, kEdidVendor, 4);
    memcpy(edid + 16, kEdidVersion, 4);
    memcpy(edid + 25, kEdidColour, 10);
    // A pair of 0x01 bytes marks an unused standard timing. These 14 bytes cover seven of the
    // eight slots; the first, at 38 and 39, is set by the builders.
    memset(edid + 40, 0x01, 14);
}

// Has to run last, because a later change to bytes 0 to 126 would spoil the sum. A sum of 0x30
// stores 0xD0; a sum of 0 stores 0x100 cut to 0.
void Checksum(UCHAR *edid)
{
    UCHAR sum = 0;
    for (int i = 0; i < 127; i++)
        sum = (UCHAR)(sum + edid[i]);
    edid[127] = (UCHAR)(0x100 - sum);
}

// EDID standard timings store the width as width / 8 - 31: 1024 gives 0x61 and 2048 gives 0xE1.
UCHAR StandardTimingWidthByte(ULONG width)
{
    return (UCHAR)(width / 8 - 31);
}

} // namespace

ULONG QxgmBuildTvEdid(QxgmHardware *hw, UCHAR *buffer, ULONG size, ULONG outputMode)
{
    // Pointer and size are tested before the BIOS is asked, and a refusal of either kind leaves
    // the buffer untouched.
    if (!buffer || size < 256 || !EdidCallAnswers(hw))
        return 0;
    memset(buffer, 0, size);
    CommonEdid(buffer);
    const UCHAR basic[5] = {0x00, 0x28, 0x1E, 0x00, 0xE8};
    memcpy(buffer + 20, basic, 5);
    buffer[35] = 0x21;
    buffer[36] = 0x08;
    buffer[37] = 0x00;
    // A mode packs the width in the high half and the height in the low half, and both must match:
    // 1280x720 is listed, 1280x1024 is not and gets 0x81 from the formula.
    static const ULONG wide[] = {848u << 16 | 480,  1280u << 16 | 600,  1280u << 16 | 720, 1280u << 16 | 768,
                                 1280u << 16 | 800, 1360u << 16 | 768,  1366u << 16 | 768, 1400u << 16 | 1050,
                                 1440u << 16 | 900, 1680u << 16 | 1050, 1920u << 16 | 1200};
    UCHAR first = StandardTimingWidthByte(outputMode >> 16);
    if (outputMode == 0) {
        // Mode 0 carries no width, and the formula would wrap to 0xE1, so the byte for 1024 is set
        // instead.
        first = 0x61;
    } else {
        for (ULONG mode : wide)
            if (mode == outputMode)
                first = 0xE1; // taken as 2048 wide
    }
    buffer[38] = first;
    buffer[39] = 0x40;
    Checksum(buffer);
    return 256;
}

ULONG QxgmBuildHdtvEdid(QxgmHardware *hw, UCHAR *buffer, ULONG size, ULONG outputMode)
{
    if (!buffer || size < 256 || !EdidCallAnswers(hw))
        return 0;
    memset(buffer, 0, size);
    CommonEdid(buffer);
    const UCHAR basic[5] = {0x00, 0x32, 0x1E, 0x00, 0xE8};
    memcpy(buffer + 20, basic, 5);
    // 0xFFFFFFFF means no mode, and bytes 36 and 38 then stay zero. Otherwise 1280 sets them to
    // 0x08 and 0x81, while 800 sets only byte 38, to 0x45.
    if (outputMode != 0xFFFFFFFF) {
        ULONG width = outputMode >> 16;
        buffer[38] = StandardTimingWidthByte(width);
        if (width >= 1024)
            buffer[36] = 0x08;
    }
    buffer[39] = 0x00;
    // The three descriptors end at byte 107. Bytes 108 to 126 and everything from 128 on stay zero
    // from the clear.
    for (int i = 0; i < 3; i++)
        memcpy(buffer + 54 + 18 * i, kHdtvTimings[i], 18);
    Checksum(buffer);
    return 256;
}
