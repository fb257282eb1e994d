// Vertical-blank reports of the interrupt routine: one CRTC_VSYNC per IGA
// that shows a device, with the scan-out address the blank latched, the
// flip statistics of the IGA, and the stereo eye flips.
#include "interrupt/interrupt.h"

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kFlipPendingBit = 0x80000000u;
constexpr ULONG kStereoFrameSequential = 16;
constexpr ULONG kStereoDualOutput = 15;
constexpr UCHAR kSyncOutputOn = 0x10;
constexpr UCHAR kSyncKeepMask = 0xED;

struct SyncRegister {
    UCHAR group, index;
};
constexpr SyncRegister kSyncRegisters[4] = {{0, 0xA0}, {0, 0xAA}, {7, 0xC5}, {7, 0xC6}};

bool Iga2Only(const QxgmAdapter *adapter)
{
    return !adapter->DualView && adapter->IgaActiveDevices[1] != 0 && adapter->IgaActiveDevices[0] == 0;
}

LONGLONG Now()
{
    LARGE_INTEGER now;
    QxgmQuerySystemTime(&now);
    return now.QuadPart;
}

VOID PushHistory(ULONG (&history)[4], ULONG value)
{
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
    history[0] = value;
}

// One IGA's report; 'scanout' is the latched register value. Returns TRUE
// when it reported.
BOOLEAN ReportIga(QxgmAdapter *adapter, ULONG iga, ULONG scanout)
{
    auto &flip = adapter->IgaFlip[iga];
    const ULONG devices = adapter->IgaActiveDevices[iga];
    const ULONG target = QxgmDeviceBitToChildUid(adapter, devices);
    if (target == 0) {
        if (flip.FlipPending) {
            flip.FlipCount++;
            flip.FlipPending = 0;
        }
        return FALSE;
    }
    const ULONG address = scanout * 4;
    if (flip.FlipPending) {
        flip.FlipLatency = (Now() - flip.FlipLatency) / 10;
        flip.FlipCount++;
        PushHistory(flip.TargetHistory, target);
        PushHistory(flip.AddressHistory, address);
        flip.FlipPending = 0;
    }
    DXGKARGCB_NOTIFY_INTERRUPT_DATA data = {};
    data.InterruptType = DXGK_INTERRUPT_CRTC_VSYNC;
    data.CrtcVsync.VidPnTargetId = target;
    data.CrtcVsync.PhysicalAddress.QuadPart = address;
    DXGKRNL_INTERFACE *kernel = adapter->KernelInterface;
    if (kernel && kernel->DxgkCbNotifyInterrupt)
        kernel->DxgkCbNotifyInterrupt(kernel->DeviceHandle, &data);
    adapter->LastReportedFlipAddress = address;
    return TRUE;
}

VOID WriteSyncOutput(QxgmAdapter *adapter, ULONG iga, UCHAR value)
{
    const SyncRegister &reg = kSyncRegisters[adapter->StereoSyncSelector[iga] & 3];
    QxgmBiosWriteReg(adapter, reg.group, reg.index, value, kSyncKeepMask);
}

// Frame-sequential stereo: odd frames show the right eye with the sync
// output raised, even frames the left eye with it lowered.
VOID FlipEye(QxgmAdapter *adapter, ULONG iga)
{
    const ULONG reg = iga == 0 ? QXGM_REG_SCANOUT_IGA1 : QXGM_REG_SCANOUT_IGA2;
    const bool odd = adapter->StereoFrameCount[iga] & 1;
    const ULONG eye = odd ? adapter->StereoAddressLow[1] : adapter->StereoAddressLow[0];
    QxgmWriteRegisterAt(adapter, reg, (eye / 4) | kFlipPendingBit);
    WriteSyncOutput(adapter, iga, odd ? kSyncOutputOn : 0);
    adapter->StereoFrameCount[iga]++;
}

VOID StereoFlips(QxgmAdapter *adapter, BOOLEAN blank1, BOOLEAN blank2)
{
    if (!adapter->StereoEnabled || !adapter->StereoAddressLow[0] || !adapter->StereoAddressLow[1])
        return;
    if (adapter->StereoType == kStereoFrameSequential) {
        if (blank1)
            FlipEye(adapter, 0);
        if (blank2 && (adapter->DualView || adapter->SeparateSources))
            FlipEye(adapter, 1);
    } else if (adapter->StereoType == kStereoDualOutput) {
        QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_IGA2,
                            (adapter->StereoAddressLow[0] / 4) | kFlipPendingBit);
        QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_IGA1,
                            (adapter->StereoAddressLow[1] / 4) | kFlipPendingBit);
    }
}

} // namespace

VOID QxgmReportVerticalBlanks(QxgmAdapter *adapter, ULONG status, BOOLEAN *dpcNeeded)
{
    const BOOLEAN blank1 = (status & QXGM_IRQ_VBLANK_IGA1) != 0;
    const BOOLEAN blank2 = (status & QXGM_IRQ_VBLANK_IGA2) != 0;
    BOOLEAN reported1 = FALSE, reported2 = FALSE;
    if (adapter->OsVsyncWanted && (blank1 || blank2)) {
        const ULONG a1 = QxgmReadRegisterAt(adapter, QXGM_REG_SCANOUT_IGA1);
        const ULONG a2 = QxgmReadRegisterAt(adapter, QXGM_REG_SCANOUT_IGA2);
        const bool p1 = a1 & kFlipPendingBit, p2 = a2 & kFlipPendingBit;
        bool run1 = blank1, run2 = blank2;
        if (adapter->DualView && !adapter->SeparateSources) {
            // Clone: both IGAs report together, or neither while the other
            // still has a flip pending.
            const bool otherPending = blank1 ? p2 : p1;
            run1 = run2 = !otherPending;
        }
        if (run1 && adapter->IgaActiveDevices[0] != 0)
            reported1 = ReportIga(adapter, 0, a1 & ~kFlipPendingBit);
        if (run2 && (adapter->DualView || Iga2Only(adapter)) && adapter->IgaActiveDevices[1] != 0)
            reported2 = ReportIga(adapter, 1, a2 & ~kFlipPendingBit);
        if (reported1 || reported2)
            *dpcNeeded = TRUE;
    }
    StereoFlips(adapter, blank1 && reported1, blank2 && reported2);
}
