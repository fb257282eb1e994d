// Chip registers at initialisation and the PCI Express link retrain that
// depends on the chip and on the host bridge vendor.
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

namespace
{

constexpr ULONG kFamily11StartupRows = 659;
// Rows beyond the first two carry no setting for this revision and are 0.
constexpr ULONG kFamily11StartupHead[2] = {0x90102050, 0x20403F30};

void Stall(QxgmHardware *hw, ULONG microseconds)
{
    if (hw->Access.StallMicroseconds)
        hw->Access.StallMicroseconds(hw->Access.Context, microseconds);
}

struct LinkDecision {
    bool Retrain;
    bool OemHandling;
};

LinkDecision DecideRetrain(QxgmHardware *hw)
{
    LinkDecision d = {false, false};
    USHORT vendor = hw->BridgeVendorId, device = hw->BridgeDeviceId;
    switch (hw->ChipFamily) {
    case QXGM_FAMILY_9:
        d.Retrain = hw->Identity.RevisionId <= 2;
        if (vendor == QXGM_BRIDGE_VENDOR_INTEL && device == 0x2580 &&
            (QxgmPortReadConfigDword(hw, 0, 1, 0, 0) & 0xFFFF) != 0xFFFF) {
            d.Retrain = false;
            QxgmHwWriteReg(hw, 8, 0x70, 0x82, 0x7D);
        } else if (vendor == QXGM_BRIDGE_VENDOR_INTEL && device == 0x2590) {
            d.Retrain = d.OemHandling = QxgmIsOemA(hw);
        } else if (vendor == QXGM_BRIDGE_VENDOR_NVIDIA) {
            QxgmHwWriteReg(hw, 8, 0x70, 0x82, 0x7D);
        } else if (vendor == QXGM_BRIDGE_VENDOR_ATI) {
            d.Retrain = false;
        } else if (vendor == QXGM_BRIDGE_VENDOR_ALI) {
            d.Retrain = false;
            QxgmHwWriteReg(hw, 8, 0x70, 0x82, 0x7D);
        } else if (vendor == QXGM_PARENT_BRIDGE_VENDOR_ID && device == QXGM_PARENT_BRIDGE_WORKAROUND_DEVICE) {
            hw->BridgeWorkaround = TRUE;
        }
        break;
    case QXGM_FAMILY_11:
        if (hw->DoubleMemory)
            QxgmHwWrite32(hw, 0x853C, QxgmHwRead32(hw, 0x853C) & ~0x8u);
        if (vendor == QXGM_BRIDGE_VENDOR_INTEL && QxgmIsOemA(hw))
            d.Retrain = d.OemHandling = true;
        break;
    default:
        break;
    }
    return d;
}

// Lane retrains are the dynamic clock code's; the last request is kept.
void RetrainLanes(QxgmHardware *hw, ULONG step, ULONG lanes)
{
    hw->RequestedLaneWidth = lanes;
    QxgmHwOutside(hw, step, lanes);
}

void RetrainLink(QxgmHardware *hw, const LinkDecision &d)
{
    if (d.OemHandling)
        QxgmSetBridgeSerrEnable(hw, FALSE);
    if (QxgmIsFamily(*hw, QXGM_FAMILY_11))
        QxgmHwWriteReg(hw, 8, 0xA7, 0x01, 0xFE);
    else
        QxgmHwWrite32(hw, 0x8540, QxgmHwRead32(hw, 0x8540) | 0x80000000);
    ULONG saved48C00 = QxgmHwRead32(hw, 0x48C00), saved48C04 = QxgmHwRead32(hw, 0x48C04),
          saved48C80 = QxgmHwRead32(hw, 0x48C80);
    UCHAR savedSeq2A = QxgmHwReadReg(hw, 1, 0x2A);
    QxgmHwWriteReg(hw, 0, 0x37, 0x10, 0xEF);
    if (QxgmIsFamily(*hw, QXGM_FAMILY_9) && hw->Identity.RevisionId > 2)
        RetrainLanes(hw, QXGM_STEP_RETRAIN_PCIE_LINK_TO_GEN, 8);
    else if (QxgmIsFamily(*hw, QXGM_FAMILY_11))
        RetrainLanes(hw, QXGM_STEP_RETRAIN_PCIE_LINK_AT_INIT, 8);
    if (d.OemHandling)
        QxgmRestoreBridgeSerrEnable(hw);
    QxgmHwWriteReg(hw, 1, 0x2A, savedSeq2A, 0);
    QxgmHwWrite32(hw, 0x48C00, saved48C00);
    QxgmHwWrite32(hw, 0x48C04, saved48C04);
    QxgmHwWrite32(hw, 0x48C80, saved48C80);
}

} // namespace

void QxgmProgramChipRegisters(QxgmHardware *hw)
{
    if (QxgmIsFamily(*hw, QXGM_FAMILY_11)) {
        if (hw->Identity.RevisionId < 2) {
            for (ULONG n = 0; n < kFamily11StartupRows; n++)
                QxgmHwWrite32(hw, 0x10000 + 4 * n, n < 2 ? kFamily11StartupHead[n] : 0);
            Stall(hw, 5000);
        }
        QxgmHwWrite32(hw, 0x8524, 0xFF30);
        Stall(hw, 100);
        QxgmHwWrite32(hw, 0x8524, 0);
        Stall(hw, 5000);
    }
    if (hw->BusInterface != 2)
        return;
    if (QxgmIsFamily(*hw, QXGM_FAMILY_12) || QxgmIsFamily(*hw, QXGM_FAMILY_13) ||
        QxgmIsFamily(*hw, QXGM_FAMILY_16)) {
        if (hw->BridgeVendorId == QXGM_BRIDGE_VENDOR_SIS)
            RetrainLanes(hw, QXGM_STEP_RETRAIN_PCIE_LINK, 16);
        return;
    }
    if (!QxgmIsFamily(*hw, QXGM_FAMILY_9) && !QxgmIsFamily(*hw, QXGM_FAMILY_11))
        return;
    LinkDecision d = DecideRetrain(hw);
    if (!d.Retrain || QxgmGetPcieLinkWidth(hw) == 8 || hw->LaneWidthInUse == 1)
        return;
    RetrainLink(hw, d);
}
