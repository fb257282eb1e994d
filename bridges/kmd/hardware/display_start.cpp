// The display start of hardware initialisation: what the board supports,
// which devices are connected and active, and the display options. The
// device records, preferences and mode lists are the display side's; this
// unit calls them in their order.
#include "hardware/hw_steps.h"

namespace
{

// The devices a boot display can show without a connection known.
constexpr ULONG kBootDevices = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD | QXGM_DEVICE_HDTV | QXGM_DEVICE_CRT2;

ULONG ChooseActiveDevices(QxgmHardware *hw)
{
    bool connectedKnown = QxgmHwOutside(hw, QXGM_STEP_CONNECTED_DEVICES_KNOWN) != 0;
    ULONG active;
    if (hw->LegacyVga) {
        active = QxgmHwOutside(hw, QXGM_STEP_IGA_DEVICES);
        bool span =
            (hw->AdapterFlags & QXGM_AF_SIMULTANEOUS) && (hw->AdapterFlags & QXGM_AF_SIMULTANEOUS_SPAN);
        if ((!connectedKnown && !(active & kBootDevices)) || span)
            active = hw->Masks->DefaultDevice;
        if (!connectedKnown)
            QxgmHwOutside(hw, QXGM_STEP_REFRESH_CONNECTED_MONITORS, active);
    } else if (connectedKnown) {
        active = QxgmHwOutside(hw, QXGM_STEP_PICK_PARTNER_DEVICES);
    } else {
        active = hw->Masks->DefaultDevice;
        QxgmHwOutside(hw, QXGM_STEP_REFRESH_CONNECTED_MONITORS, active);
    }
    return active;
}

} // namespace

void QxgmFindHotplugPorts(QxgmHardware *hw, ULONG devices)
{
    for (ULONG n = 0; n < QXGM_DEVICE_BIT_POSITIONS; n++) {
        ULONG bit = 1u << n;
        if (!(devices & bit))
            continue;
        ULONG answer = QxgmHwOutside(hw, QXGM_STEP_DEVICE_NATIVE_MODE, bit);
        ULONG port = answer & 0xFFFF;
        auto &record = hw->Masks->Hotplug[n];
        record.Attribute = answer >> 16;
        record.Port = port == 0xFFFF ? 0xFFFFFFFF : port;
        record.InterruptBit = port == 0xFFFF ? 0 : QxgmHwOutside(hw, QXGM_STEP_HPD_PORT_TO_INTERRUPT, port);
    }
}

void QxgmBuildHotplugMask(QxgmHardware *hw)
{
    if (!(hw->FeatureFlags & QXGM_FF_NEW_CBIOS))
        return;
    ULONG mask = 0;
    for (ULONG n = 0; n < QXGM_DEVICE_BIT_POSITIONS; n++)
        if (hw->Masks->SupportedDevices & (1u << n))
            mask |= hw->Masks->Hotplug[n].InterruptBit;
    hw->Masks->HotplugSources = mask;
}

ULONG QxgmStartDisplays(QxgmHardware *hw)
{
    if (hw->LegacyVga && hw->Access.BiosSyncData)
        hw->Access.BiosSyncData(hw->Access.Context);
    // Read before the first device query so that they count from the start.
    hw->TvHdtvAlwaysOn = QxgmHwReadDwordOr(hw, u"TV_HDTVAlwaysOn", 0xFFFFFFFF);
    hw->ForceHdmi3AsDvi3 = QxgmHwReadDwordOr(hw, u"QxGW_ForceHDMI3ASDVI3", 0);
    hw->ForceHdmi4AsDvi4 = QxgmHwReadDwordOr(hw, u"QxGW_ForceHDMI4ASDVI4", 0);

    QxgmReadSupportedDevices(hw);
    hw->Masks->PrimaryDevices = QxgmHwOutside(hw, QXGM_STEP_LOAD_PRIMARY_DEVICES);
    QxgmFindHotplugPorts(hw, hw->Masks->SupportedDevices);
    // The mask is made of the ports' interrupt bits: only once they are known.
    QxgmBuildHotplugMask(hw);
    if (hw->FeatureFlags & QXGM_FF_CUSTOM_MODES)
        QxgmHwOutside(hw, QXGM_STEP_LOAD_CUSTOM_MODES);
    QxgmHwOutside(hw, QXGM_STEP_SETUP_TV_RECORD, QXGM_DEVICE_TV);
    QxgmHwOutside(hw, QXGM_STEP_SETUP_TV_RECORD, QXGM_DEVICE_HDTV);
    QxgmHwOutside(hw, QXGM_STEP_SETUP_CRT_RECORD, QXGM_DEVICE_CRT);
    if (hw->Masks->SupportedDevices & QXGM_DEVICE_CRT2)
        QxgmHwOutside(hw, QXGM_STEP_SETUP_CRT_RECORD, QXGM_DEVICE_CRT2);
    QxgmVbiosQueryDevices(hw);

    hw->Masks->DefaultDevice = QxgmHwOutside(hw, QXGM_STEP_DEFAULT_DEVICE);
    if (!QxgmHwOutside(hw, QXGM_STEP_CONNECTED_DEVICES_KNOWN) &&
        (hw->Masks->DefaultDevice == QXGM_DEVICE_LCD || hw->Masks->DefaultDevice == QXGM_DEVICE_LCD2))
        QxgmHwOutside(hw, QXGM_STEP_SETUP_DEFAULT_PANEL, hw->Masks->DefaultDevice);
    QxgmSelectReportedDevices(hw);
    hw->Masks->ActiveDevices = ChooseActiveDevices(hw);
    QxgmHwOutside(hw, QXGM_STEP_APPLY_BOOT_PREFERENCE, hw->Masks->ActiveDevices);

    if (hw->Masks->SupportedDevices & QXGM_DEVICE_TV) {
        hw->TvType[0] = QxgmHwSeqRead(hw, 0x97);
        hw->TvType[1] = QxgmHwSeqRead(hw, 0x98);
    }
    if (((hw->Masks->SupportedDevices & QXGM_DEVICE_HDMI3) && QxgmHwOutside(hw, QXGM_STEP_HDMI_TYPE)) ||
        (hw->Masks->SupportedDevices & QXGM_DEVICE_HDMI4))
        hw->HdmiTvFeature |= QXGM_HDMI_TV_WORK_AREA;

    hw->PanelOverDrive = QxgmHwReadDwordOr(hw, u"QxGDW_PANELOverDrive", 0);
    hw->AlphaValue[0] = QxgmHwReadDwordOr(hw, u"QxGDW_LCD_AlphaValue", 0);
    hw->AlphaValue[1] = QxgmHwReadDwordOr(hw, u"QxGDW_LCD2_AlphaValue", 0);
    hw->AlphaValue[2] = QxgmHwReadDwordOr(hw, u"QxGDW_DVI_AlphaValue", 0);
    hw->AlphaValue[3] = QxgmHwReadDwordOr(hw, u"QxGDW_DVI2_AlphaValue", 0);
    hw->ForceSnoopOn = QxgmHwReadDwordOr(hw, u"QxGDW_ForceSnoopOn", 0);
    hw->CrtLcdMonitorEnable = QxgmHwReadDwordOr(hw, u"QxGDW_CRT_LCD_MonitorEnable", 0);
    QxgmHwOutside(hw, QXGM_STEP_DISPLAY_OPTIONS);
    return 1;
}

ULONG QxgmVbiosGetIgaState(QxgmHardware *hw, QxgmIgaState *iga1, QxgmIgaState *iga2)
{
    QxgmInt10Registers regs = {};
    regs.Eax = 0x4F82;
    NTSTATUS status = QxgmHwInt10(hw, &regs);
    if (status != 0)
        return (ULONG)status;
    if ((regs.Eax & 0xFFFF) != 0x004F)
        return 87;
    if (iga1)
        *iga1 = {regs.Edx & 0xFFFF, (regs.Edx >> 16) & 0xFF, regs.Ecx};
    if (iga2)
        *iga2 = {regs.Esi & 0xFFFF, (regs.Esi >> 16) & 0xFF, regs.Edi};
    return 0;
}

void QxgmResetIgaDevices(QxgmHardware *hw)
{
    if (hw->ChipClass == QXGM_CHIP_CLASS_8E00) {
        QxgmHwWriteReg(hw, 8, 0xA4, 0x80, 0x7F);
        QxgmHwWriteReg(hw, 8, 0xA4, 0x00, 0x7F);
    } else if (hw->ChipClass == QXGM_CHIP_CLASS_900F) {
        QxgmHwOutside(hw, QXGM_STEP_IGA_DEVICES_OFF, 0);
        QxgmHwOutside(hw, QXGM_STEP_IGA_DEVICES_OFF, 1);
    }
}
