// Vertical-blank reports of the interrupt routine: one CRTC_VSYNC per IGA
// that shows a device, with the scan-out address the blank latched, the
// flip statistics of the IGA, and the stereo eye flips.
#include "command/device.h"
#include "interrupt/interrupt.h"

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/devices/device_model.h"

namespace
{

constexpr ULONG kFlipPendingBit = 0x80000000u;

bool Iga2Only(const QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    return !display.DualView && display.IgaDevices[1] != 0 && display.IgaDevices[0] == 0;
}

VOID PushHistory(ULONG (&history)[4], ULONG value)
{
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
    history[0] = value;
}

// The devices an IGA's blank is reported for. A clone-view rotation board
// in clone mode whose primary is source 0's first path target drives the
// primary from IGA2: the IGAs' device sets trade places.
ULONG ReportedDevices(QxgmAdapter *adapter, ULONG iga)
{
    const QxgmDisplayState &display = adapter->Display;
    const ULONG firstTarget = display.Modes.committed[0].pathTargets[0];
    const bool swap = (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) && display.DualView &&
                      !display.SeparateSources && firstTarget != 0 &&
                      QxgmDeviceBitToChildUid(adapter, display.Masks.PrimaryDevices) == firstTarget;
    return display.IgaDevices[swap ? 1 - iga : iga];
}

// One IGA's report; 'scanout' is the latched register value. Returns TRUE
// when it reported.
BOOLEAN ReportIga(QxgmAdapter *adapter, ULONG iga, ULONG scanout)
{
    QxgmIgaFlip &flip = adapter->Interrupt.IgaFlip[iga];
    const ULONG devices = ReportedDevices(adapter, iga);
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
        flip.FlipLatency = (QxgmSystemTime() - flip.FlipLatency) / 10;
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
    adapter->Interrupt.LastReportedFlipAddress = address;
    return TRUE;
}

VOID WriteSyncOutput(QxgmAdapter *adapter, ULONG iga, UCHAR value)
{
    const QxgmStereoSyncRegister reg = QxgmStereoSyncRegisterOf(adapter->Stereo.SyncSelector[iga]);
    QxgmBiosWriteReg(adapter, reg.Group, reg.Index, value, QXGM_STEREO_SYNC_KEEP);
}

// Frame-sequential stereo: odd frames show the right eye with the sync
// output raised, even frames the left eye with it lowered.
VOID FlipEye(QxgmAdapter *adapter, ULONG iga)
{
    const ULONG reg = iga == 0 ? QXGM_REG_SCANOUT_IGA1 : QXGM_REG_SCANOUT_IGA2;
    QxgmStereoState &stereo = adapter->Stereo;
    const bool odd = stereo.FrameCount[iga] & 1;
    const ULONG eye = odd ? stereo.Surfaces.AddressLow[1] : stereo.Surfaces.AddressLow[0];
    QxgmWriteRegisterAt(adapter, reg, (eye / 4) | kFlipPendingBit);
    WriteSyncOutput(adapter, iga, odd ? QXGM_STEREO_SYNC_ON : 0);
    stereo.FrameCount[iga]++;
}

VOID StereoFlips(QxgmAdapter *adapter, BOOLEAN blank1, BOOLEAN blank2)
{
    const QxgmStereoState &stereo = adapter->Stereo;
    const ULONG(&eyes)[2] = stereo.Surfaces.AddressLow;
    if (!stereo.Enabled || !eyes[0] || !eyes[1])
        return;
    if (stereo.Type == QXGM_STEREO_FRAME_SEQUENTIAL) {
        if (blank1)
            FlipEye(adapter, 0);
        if (blank2 && (adapter->Display.DualView || adapter->Display.SeparateSources))
            FlipEye(adapter, 1);
    } else if (stereo.Type == QXGM_STEREO_DUAL_OUTPUT) {
        QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_IGA2, (eyes[0] / 4) | kFlipPendingBit);
        QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_IGA1, (eyes[1] / 4) | kFlipPendingBit);
    }
}

} // namespace

VOID QxgmReportVerticalBlanks(QxgmAdapter *adapter, ULONG status, BOOLEAN *dpcNeeded)
{
    const BOOLEAN blank1 = (status & QXGM_IRQ_VBLANK_IGA1) != 0;
    const BOOLEAN blank2 = (status & QXGM_IRQ_VBLANK_IGA2) != 0;
    BOOLEAN reported1 = FALSE, reported2 = FALSE;
    const QxgmDisplayState &display = adapter->Display;
    if (adapter->Interrupt.OsVsyncWanted && (blank1 || blank2)) {
        const ULONG a1 = QxgmReadRegisterAt(adapter, QXGM_REG_SCANOUT_IGA1);
        const ULONG a2 = QxgmReadRegisterAt(adapter, QXGM_REG_SCANOUT_IGA2);
        const bool p1 = a1 & kFlipPendingBit, p2 = a2 & kFlipPendingBit;
        // A surround over more than two views also waits for the flips of
        // the chain member that shows its third and fourth screens.
        bool linkedPending = false;
        if (QxgmAdapter *partner = QxgmSurroundPartner(adapter))
            linkedPending = ((QxgmReadRegisterAt(partner, QXGM_REG_SCANOUT_IGA1) |
                              QxgmReadRegisterAt(partner, QXGM_REG_SCANOUT_IGA2)) &
                             kFlipPendingBit) != 0;
        bool run1 = blank1, run2 = blank2;
        if (display.DualView && !display.SeparateSources) {
            // Clone: both IGAs report together, or neither while another
            // IGA still has a flip pending.
            const bool otherPending = (blank1 ? p2 : p1) || linkedPending;
            run1 = run2 = !otherPending;
        }
        if (run1 && display.IgaDevices[0] != 0)
            reported1 = ReportIga(adapter, 0, a1 & ~kFlipPendingBit);
        if (run2 && (display.DualView || Iga2Only(adapter)) && display.IgaDevices[1] != 0)
            reported2 = ReportIga(adapter, 1, a2 & ~kFlipPendingBit);
        if (reported1 || reported2)
            *dpcNeeded = TRUE;
    }
    StereoFlips(adapter, blank1 && reported1, blank2 && reported2);
}
