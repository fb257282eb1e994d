// Display capability words and the adapter flags that follow from the chip
// and the output options.
#include "hardware/hw_steps.h"

// Builds the display capability word from a panel flag and the chip family, then lets registry
// options adjust it and the adapter flags. The order matters: the activated subset is taken before
// the family bits are added, and the registry comes last so that it can override them. An option
// missing from the registry leaves its bits as they were.
void QxgmSetOutputCapabilityOptions(QxgmHardware *hw)
{
    hw->DisplayCaps = (hw->FeatureFlags & QXGM_FF_DVI_3D_PANEL) ? 0x00540000 : 0x00550000;
    hw->DisplayCaps |= 0x10000000;
    // Both starting values give 0x00500000 here, as the mask drops bits 16, 18 and 28.
    hw->ActivatedCaps = hw->DisplayCaps & 0x08700000;

    switch (hw->ChipFamily) {
    case QXGM_FAMILY_11:
    case QXGM_FAMILY_12:
    case QXGM_FAMILY_13:
    case QXGM_FAMILY_16:
        hw->DisplayCaps |= 0x100;
        break;
    case QXGM_FAMILY_17:
        // Family 17 reports every capability but leaves bit 8 as it was.
        hw->DisplayCaps |= 0xFFFFFEFF;
        break;
    default:
        break;
    }

    ULONG value;
    if (QxgmHwReadDword(hw, u"QxGDW_HDTV_1080P", &value)) {
        if (value)
            hw->DisplayCaps |= 0x20000000;
        else
            hw->DisplayCaps &= ~0x20000000u;
    }
    if (QxgmHwReadDword(hw, u"QxGDW_HDMI_FormatList_Enable", &value) && value)
        hw->HdmiFormatList = 1;
    if (hw->Access.ReadRegistryDwordAbsolute &&
        hw->Access.ReadRegistryDwordAbsolute(
            hw->Access.Context, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR",
            u"QxDISCRETE_IN_HYBRID", &value) &&
        value)
        hw->AdapterFlags |= QXGM_AF_GAMMA_PER_DEVICE;
    if (QxgmHwReadDword(hw, u"QxGDW_ENABLE_GAMMA_PER_DEVICE", &value) && value)
        hw->AdapterFlags |= QXGM_AF_GAMMA_PER_DEVICE;
    if (QxgmHwReadDword(hw, u"QxGDW_Simultaneous_Enable", &value)) {
        // A value of 3 sets both simultaneous flags, other nonzero values only the first. Zero
        // clears that first flag and leaves the hot-plug and span flags alone.
        if (value) {
            hw->FeatureFlags &= ~QXGM_FF_HOTPLUG;
            hw->AdapterFlags &= ~QXGM_AF_HOTPLUG;
            hw->AdapterFlags |= QXGM_AF_SIMULTANEOUS;
            if (value == 3)
                hw->AdapterFlags |= QXGM_AF_SIMULTANEOUS_SPAN;
        } else {
            hw->AdapterFlags &= ~QXGM_AF_SIMULTANEOUS;
        }
    }
}
