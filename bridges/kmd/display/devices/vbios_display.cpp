// The video BIOS's display services: the devices on each IGA and switching
// them on and off, device power, native modes, device settings, scaling,
// the device switch and the panel state.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/outputs/digital_output.h"
#include "display/display.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/hw_steps.h"

namespace
{

constexpr ULONG kInvalidParameter = 87;
// Bit 31 of a device mask is a request flag and no device, so it is stripped before the mask goes
// into a register.
constexpr ULONG kOffBit = 0x80000000;
constexpr ULONG kDigitalDevices = 0x8C30; // DVI2, DVI, DVI3, DVI4, DP5
constexpr ULONG kOemSwitchBoard = 2;
// The OEM switch waits for the video BIOS to clear CRA1 bit 0, reading it
// every millisecond; a BIOS that has not done so in 2 s is given up on.
constexpr ULONG kSwitchPollLimit = 2000;
constexpr ULONG kSwitchPollStallUs = 1000;
constexpr ULONG kGartMemoryType = 20;

// Zeroes the whole record first, so each register a caller does not set reaches the BIOS as 0 and
// not as stack contents.
QxgmInt10Registers Registers(ULONG ax, ULONG bx = 0)
{
    QxgmInt10Registers regs;
    std::memset(&regs, 0, sizeof regs);
    regs.Eax = ax;
    regs.Ebx = bx;
    return regs;
}

// Two things must hold: the library ran the call, and the BIOS left 0x004F in AX. Only the low 16
// bits of EAX are compared, since AX is just that half.
bool Answered(NTSTATUS status, const QxgmInt10Registers &regs)
{
    return NT_SUCCESS(status) && (regs.Eax & 0xFFFF) == QXGM_INT10_SUCCESS;
}

// The library's status, 87 when the BIOS did not answer 0x004F.
NTSTATUS Result(NTSTATUS status, const QxgmInt10Registers &regs)
{
    if (!NT_SUCCESS(status))
        return status;
    // 87 has no NTSTATUS error severity, so NT_SUCCESS accepts it; only a comparison with
    // STATUS_SUCCESS tells it from success.
    return (regs.Eax & 0xFFFF) == QXGM_INT10_SUCCESS ? STATUS_SUCCESS
                                                     : static_cast<NTSTATUS>(kInvalidParameter);
}

// The IGA that shows source 0's primary device (2: none).
ULONG PrimaryIga(QxgmAdapter *adapter)
{
    return QxgmIgaOfDevice(adapter, adapter->Display.SourceDevices[0][0]);
}

// Reads CRA1 until bit 0 is clear; FALSE when the BIOS never clears it.
bool WaitSwitchDone(QxgmAdapter *adapter)
{
    for (ULONG i = 0; i < kSwitchPollLimit; i++) {
        if (!(QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, 0xA1) & 1))
            return true;
        QxgmStallMicroseconds(kSwitchPollStallUs);
    }
    return false;
}

constexpr ULONG kVersionBuffer = 12; // "01.02.A0.FF" and its terminator

} // namespace

// Bit 1 wins over bit 0, and bit 2 adds 4 to either. Options 0x5 give 2 + 4 = 6, options 0x7 give
// 3 + 4 = 7, and options 0 give 0.
ULONG QxgmScalingCode(ULONG options)
{
    ULONG code = (options & 0x2) ? 3 : (options & 0x1) ? 2 : 0;
    return code + ((options & 0x4) ? 4 : 0);
}

// Takes out again the devices that simultaneous display adds to an IGA, so the caller sees the
// IGA's own. With a null array just the library's status comes back; when the BIOS does not
// answer, both entries are 0.
NTSTATUS QxgmVbiosGetIgaDevices(QxgmAdapter *adapter, PULONG devices)
{
    QxgmInt10Registers regs = Registers(0x4F91);
    const NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    if (!devices)
        return status;
    devices[0] = devices[1] = 0;
    if (!Answered(status, regs))
        return Result(status, regs);
    devices[0] = regs.Ecx & 0xFFFF;
    devices[1] = regs.Edx & 0xFFFF;
    const ULONG flags = adapter->Hw.AdapterFlags;
    if (!(flags & QXGM_AF_SIMULTANEOUS))
        return status;
    if (flags & QXGM_AF_SIMULTANEOUS_SPAN) {
        // The CRT beside the primary is the span's, not the IGA's own.
        const ULONG iga = PrimaryIga(adapter);
        // PrimaryIga may answer 2, so the range test has to come before the array is indexed. The
        // CRT is dropped only beside another device: 0x0003 becomes 0x0002, while 0x0001 alone
        // stays.
        if (iga < 2 && (devices[iga] & ~QXGM_DEVICE_CRT) && (devices[iga] & QXGM_DEVICE_CRT))
            devices[iga] &= ~QXGM_DEVICE_CRT;
        return status;
    }
    for (ULONG iga = 0; iga < 2; iga++) {
        // An IGA showing nothing but companions keeps its mask, as it would otherwise read as
        // empty. With companions 0x0001, devices 0x0021 become 0x0020 and 0x0001 stays 0x0001.
        const ULONG kept = devices[iga] & ~adapter->Display.IgaCompanionDevices[iga];
        if (kept)
            devices[iga] = kept;
    }
    return status;
}

NTSTATUS QxgmSetIgaDevicesOnOff(QxgmAdapter *adapter, ULONG on, ULONG iga, ULONG devices)
{
    // A mask without device bits ends here, before companions are added, so companions are not
    // switched on their own.
    if ((devices & ~kOffBit) == 0)
        return STATUS_SUCCESS;
    PVOID bios = adapter->Hw.BiosHandle;
    if (devices & kOffBit) {
        devices &= ~kOffBit;
        // A panel that is on is only blanked or unblanked.
        ULONG state = 1;
        // The short way needs all of it: the LCD alone in the mask, a library handle, a successful
        // query and state 0. Otherwise the request goes on to the BIOS call below, now without the
        // flag bit.
        if (devices == QXGM_DEVICE_LCD && bios &&
            CBiosGetDisplayDevicePowerState(bios, QXGM_DEVICE_LCD, &state) == CBIOS_SUCCESS && state == 0)
            return CBiosSetIgaScreenOnOffState(bios, on, static_cast<UCHAR>(iga)) == CBIOS_SUCCESS
                       ? STATUS_SUCCESS
                       : STATUS_UNSUCCESSFUL;
    }
    if (on && (devices & (QXGM_DEVICE_HDMI3 | QXGM_DEVICE_HDMI4)))
        QxgmNoDeviceHook(adapter);
    // Companions follow their IGA both on and off. The test for iga below 2 guards the two-entry
    // companion array.
    if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS) {
        if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS_SPAN) {
            if (iga == PrimaryIga(adapter))
                devices |= QXGM_DEVICE_CRT;
        } else if (iga < 2) {
            devices |= adapter->Display.IgaCompanionDevices[iga];
        }
    }
    QxgmInt10Registers regs = Registers(on ? 0x4F60 : 0x4F61, iga);
    regs.Ecx = devices;
    return QxgmBiosInt10(adapter, &regs);
}

// States 2, 3 and 4 or 5 become levels 1, 2 and 4; other values become 0. The level goes in BH
// with BL = 1, so state 3 sends BX = 0x0201.
VOID QxgmVbiosSetDevicePower(QxgmAdapter *adapter, ULONG state, ULONG devices)
{
    ULONG level = 0;
    if (state == 2)
        level = 1;
    else if (state == 3)
        level = 2;
    else if (state == 4 || state == 5)
        level = 4;
    QxgmInt10Registers regs = Registers(0x4F92, level << 8 | 1);
    regs.Ecx = devices;
    QxgmBiosInt10(adapter, &regs);
}

// Words[0] is input and is left alone; the other words are written only once the BIOS has
// answered, so a failed query leaves the record as it was.
NTSTATUS QxgmVbiosQueryDeviceNativeMode(QxgmAdapter *adapter, QxgmNativeMode *record)
{
    if (!record)
        return STATUS_INVALID_PARAMETER;
    QxgmInt10Registers regs = Registers(0x4F98);
    regs.Ecx = record->Words[0];
    const NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    if (!Answered(status, regs))
        return Result(status, regs);
    record->Words[1] = regs.Ebx;
    record->Words[2] = (regs.Edx >> 16) & 0xFF;
    record->Words[3] = regs.Edx & 0xFF;
    // EDI packs width over height: 0x05560300 gives 1366 and 768.
    record->Words[4] = regs.Edi >> 16;
    record->Words[5] = regs.Edi & 0xFFFF;
    record->Words[6] = regs.Esi;
    return STATUS_SUCCESS;
}

// BX = 1 reads and BX = 0 writes under the same AX. A null out still yields the status, and *out
// is unchanged on failure.
NTSTATUS QxgmVbiosGetDeviceSetting(QxgmAdapter *adapter, ULONG selector, PULONG out)
{
    QxgmInt10Registers regs = Registers(0x4FA2, 1);
    regs.Esi = selector;
    const NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    if (out && Answered(status, regs))
        *out = regs.Ecx;
    return Result(status, regs);
}

NTSTATUS QxgmVbiosSetDeviceSetting(QxgmAdapter *adapter, ULONG selector, ULONG value)
{
    QxgmInt10Registers regs = Registers(0x4FA2, 0);
    regs.Esi = selector;
    regs.Ecx = value;
    const NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    return Result(status, regs);
}

// The answer is 0 whatever the BIOS says. A panel that scales itself is programmed in addition to
// the BIOS call, not in place of it.
ULONG QxgmVbiosSetPanelScaling(QxgmAdapter *adapter, ULONG source, ULONG options, ULONG skip)
{
    if (skip)
        return 0;
    QxgmInt10Registers regs = Registers(0x4F14, 0x0306);
    regs.Ecx = QxgmScalingCode(options);
    QxgmBiosInt10(adapter, &regs);
    if (adapter->Display.PanelScalesItself)
        QxgmSetPanelScaling(adapter, source, options, 0);
    return 0;
}

ULONG QxgmVbiosSetIgaScaling(QxgmAdapter *adapter, ULONG source, ULONG options, ULONG iga)
{
    QxgmInt10Registers regs = Registers(0x4F14, 0x0306);
    const ULONG code = QxgmScalingCode(options);
    // ECX carries IGA 0's code and EDX IGA 1's; the other IGA is sent 0. Options 0x6 with iga 1
    // send ECX = 0 and EDX = 7.
    regs.Ecx = iga == 0 ? code : 0;
    regs.Edx = iga == 1 ? code : 0;
    QxgmBiosInt10(adapter, &regs);
    if (adapter->Display.PanelScalesItself)
        QxgmSetPanelScaling(adapter, source, options, iga);
    return 0;
}

// Other boards need just the 0x8003 call. OEM boards bracket it with two 0x020A calls, ECX 0 to
// begin and 1 to end, each followed by a wait on CRA1, with CRC2 bit 1 marking the switch as in
// progress.
ULONG QxgmVbiosSwitchDevices(QxgmAdapter *adapter, ULONG devices, ULONG value, ULONG digitalFlag, ULONG extra)
{
    // Only the low byte counts: 0x100 is the same as 0.
    const bool flagged = (digitalFlag & 0xFF) != 0;
    const bool digital = (devices & kDigitalDevices) && flagged;
    const ULONG c = flagged ? 0x80 : 0;
    const bool oem = adapter->Hw.OemType == kOemSwitchBoard;
    ULONG d = 0;
    if (oem) {
        if (QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, 0xC2) & 0x2)
            return kInvalidParameter; // a switch is in progress
        d = adapter->Display.SourceModeSet ? 0x90 : 0;
        QxgmInt10Registers before = Registers(0x4F14, 0x0103);
        NTSTATUS status = QxgmBiosInt10(adapter, &before);
        if (!Answered(status, before))
            return NT_SUCCESS(status) ? kInvalidParameter : static_cast<ULONG>(status);
        const ULONG e = before.Ecx;
        QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC2, 0x02, 0xFD);
        QxgmInt10Registers begin = Registers(0x4F14, 0x020A);
        // With e = 0xFF, d = 0x90, c = 0x80 and devices 0x20 this is 0xB7B0.
        begin.Edx = ((e & 0xB7) << 8) | d | c | devices;
        QxgmBiosInt10(adapter, &begin);
        if (!WaitSwitchDone(adapter)) {
            // A mark left set would make the next call return 87 at the entry test.
            QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC2, 0x00, 0xFD);
            return kInvalidParameter;
        }
    }
    QxgmInt10Registers regs = Registers(0x4F14, 0x8003);
    regs.Ecx = devices | c;
    regs.Edx = value;
    regs.Edi = extra;
    if (digital) {
        // The bit is raised 10 ms (1000 stalls of 10 us) ahead of the switch and dropped after it,
        // before the status is looked at, so a failed call drops it too.
        QxgmBiosWriteReg(adapter, 7, 0xFC, 0x01, 0xFE);
        for (int i = 0; i < 1000; i++)
            QxgmStallMicroseconds(10);
    }
    // The system-memory page table is off while the BIOS switches on these
    // boards.
    const bool gartOff = adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00 &&
                         adapter->Hw.MemoryTypeCode == kGartMemoryType &&
                         (QxgmBiosReadReg(adapter, 8, 0xA0) & 0x10);
    if (gartOff)
        QxgmDisableGart(&adapter->Hw);
    NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    // Turned on again only if it was found on and disabled above, and before any return that
    // follows the call.
    if (gartOff)
        QxgmEnableGart(&adapter->Hw);
    if (digital)
        QxgmBiosWriteReg(adapter, 7, 0xFC, 0x00, 0xFE);
    if (!NT_SUCCESS(status))
        return static_cast<ULONG>(status);
    if ((regs.Eax & 0xFFFF) != QXGM_INT10_SUCCESS)
        return kInvalidParameter;
    if (!oem)
        return 0;
    QxgmInt10Registers end = Registers(0x4F14, 0x020A);
    end.Ecx = 1;
    end.Edx = devices | c | d;
    status = QxgmBiosInt10(adapter, &end);
    adapter->Display.SwitchPending = 0;
    // The result is kept so that the mark is cleared after the wait, whether or not the BIOS
    // finished in time.
    const bool done = WaitSwitchDone(adapter);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0xC2, 0x00, 0xFD);
    if (!done)
        return kInvalidParameter;
    return static_cast<ULONG>(status);
}

// 0 stands both for no answer and for three clear bits; the caller cannot tell them apart.
ULONG QxgmVbiosQueryPanelState(QxgmAdapter *adapter)
{
    QxgmInt10Registers regs = Registers(0x4F14, 0x8103);
    const NTSTATUS status = QxgmBiosInt10(adapter, &regs);
    return Answered(status, regs) ? regs.Ecx & 7 : 0;
}

NTSTATUS QxgmVbiosPanelStateDone(QxgmAdapter *adapter)
{
    QxgmInt10Registers regs = Registers(0x4F14, 0x8203);
    return QxgmBiosInt10(adapter, &regs);
}

ULONG QxgmSetAllIgasOnOff(QxgmAdapter *adapter, ULONG on)
{
    for (ULONG iga = 0; iga < 2; iga++) {
        // Switching on uses the current devices, switching off the IGA's device mask. An IGA with
        // an empty mask is skipped, and the individual results are dropped.
        const ULONG devices = on ? adapter->Display.IgaCurrentDevices[iga] : adapter->Display.IgaDevices[iga];
        if (devices)
            QxgmSetIgaDevicesOnOff(adapter, on, iga, devices);
    }
    return 0;
}

// Right-aligns the text in the buffer: version 0x0102A0FF with length 14 gives two spaces, then
// 01.02.A0.FF.
ULONG QxgmFormatVbiosVersion(ULONG version, PWSTR buffer, ULONG length)
{
    // Without the length test the unsigned subtraction below would wrap and the padding would run
    // past the buffer.
    if (!buffer || length < kVersionBuffer)
        return 87;
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    ULONG at = 0;
    for (; at < length - kVersionBuffer; at++)
        buffer[at] = u' ';
    for (int pair = 3; pair >= 0; pair--) {
        const ULONG byte = (version >> (8 * pair)) & 0xFF;
        buffer[at++] = kDigits[byte >> 4];
        buffer[at++] = kDigits[byte & 0xF];
        if (pair)
            buffer[at++] = u'.';
    }
    buffer[at] = 0;
    return at == length - 1 ? 0 : 87;
}

VOID QxgmPublishBiosString(QxgmAdapter *adapter)
{
    WCHAR text[kVersionBuffer];
    // The buffer fits the text exactly, so there is no padding, and sizeof counts the terminator
    // in the registry value.
    if (QxgmFormatVbiosVersion(adapter->Hw.BiosVersion, text, kVersionBuffer) == 0)
        QxgmSetRegistryParameter(adapter, u"HardwareInformation.BiosString", text, sizeof text);
}
