// Registry options read at bring-up, and the feature and adapter flags that
// follow from them and from the chip family.
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

namespace
{

// One match is enough, whether the adapter's own subsystem vendor or the bridge's names the
// platform. Tests that look at BridgeSubsystemVendorId alone are narrower, so the two forms are
// not interchangeable.
bool IsOemVendor(const QxgmHardware *hw, USHORT vendor)
{
    return hw->Identity.SubsystemVendorId == vendor || hw->BridgeSubsystemVendorId == vendor;
}

// A present value sets the bits when non-zero and clears them when zero;
// an absent one leaves them.
void SetOrClear(QxgmHardware *hw, PCWSTR name, ULONG *word, ULONG bits)
{
    ULONG value;
    if (!QxgmHwReadDword(hw, name, &value))
        return;
    if (value)
        *word |= bits;
    else
        *word &= ~bits;
}

} // namespace

// Board marker of the boards that need the OEM-style hot-plug handling.
static ULONG BoardMarker(const QxgmHardware *hw)
{
    USHORT id = hw->Identity.SubsystemId;
    return (id == 0x470 || id == 0x471) ? 3 : 0;
}

// Builds both flag words in layers: general options first, then the chip family's bundle, then
// options that override the family. Bits are mostly ORed into what the words already hold. The
// identity block, bridge IDs, chip family, OS version and chain fields must be filled before the
// call, because the choices below read them.
ULONG QxgmReadStartOptions(QxgmHardware *hw)
{
    ULONG &ff = hw->FeatureFlags;
    ULONG &af = hw->AdapterFlags;
    ULONG value;

    hw->BoardMarker = BoardMarker(hw);
    hw->Port80Output = QxgmHwReadDwordOr(hw, u"QxGDW_EnablePort80Output", 0);
    hw->BypassHpdNotification = QxgmHwReadDwordOr(hw, u"QxGDW_BypassHPDNotification", 0);
    hw->FilterHdtvMode = QxgmHwReadDwordOr(hw, u"QxGDW_FiterHDTVMODE", 0);
    hw->CoarseLineBuffer = QxgmHwReadDwordOr(hw, u"QxGDW_CoarseLineBuffer", 0);
    if (hw->CoarseLineBuffer)
        ff |= QXGM_FF_COARSE_LINE_BUFFER;
    // Read for completeness; TV contraction is never on for these systems.
    hw->DisableTvContraction = QxgmHwReadDwordOr(hw, u"QxGDW_DisableTVContraction", 0);
    ff &= ~QXGM_FF_TV_CONTRACTION;
    // Needs the lead link, at least two links and a value of exactly 1; any other value counts as
    // off.
    if (hw->LeadLink && hw->LinksInChain > 1 && QxgmHwReadDwordOr(hw, u"QxGDW_SurroundingModes", 0) == 1)
        ff |= QXGM_FF_SURROUNDING_MODES;
    ff |= QXGM_FF_ALWAYS;
    SetOrClear(hw, u"SupportAtom", &af, QXGM_AF_SUPPORT_ATOM);
    SetOrClear(hw, u"ZoV_NewCBIOS", &ff, QXGM_FF_NEW_CBIOS);
    SetOrClear(hw, u"QxGDW_DVI_3D_PANEL", &ff, QXGM_FF_DVI_3D_PANEL);
    if (QxgmHwReadDword(hw, u"QxGDW_EnableTandrelInVGA", &value))
        hw->DualViewInVga = value;

    switch (hw->ChipFamily) {
    case QXGM_FAMILY_9:
        if (hw->Identity.RevisionId > 1)
            ff |= QXGM_FF_FAMILY9_REV2;
        if (hw->BridgeSubsystemVendorId != QXGM_OEM_PLATFORM_VENDOR_A)
            ff |= QXGM_FF_FAMILY9_NOT_OEM_A;
        break;
    case QXGM_FAMILY_11:
        ff |= 0xA100000;
        hw->ExtendedBios = 1;
        break;
    case QXGM_FAMILY_12:
    case QXGM_FAMILY_13:
    case QXGM_FAMILY_14:
    case QXGM_FAMILY_16:
        ff |= 0xE040080;
        af |= QXGM_AF_HOTPLUG;
        hw->ExtendedBios = 1;
        if (IsOemVendor(hw, QXGM_OEM_PLATFORM_VENDOR_A) || IsOemVendor(hw, QXGM_OEM_PLATFORM_VENDOR_B) ||
            hw->BoardMarker == 3) {
            // The family bundle has just turned hot-plug on, so it is taken back here. The
            // feature-flag half is cleared only for OS version 0x600.
            af &= ~QXGM_AF_HOTPLUG;
            if (hw->OsVersion == 0x600)
                ff &= ~QXGM_FF_HOTPLUG;
        }
        if (QxgmIsFamily(*hw, QXGM_FAMILY_13) && IsOemVendor(hw, QXGM_OEM_PLATFORM_VENDOR_A))
            af |= QXGM_AF_FAMILY13_OEM_A;
        break;
    case QXGM_FAMILY_17:
        ff |= 0xC040080;
        hw->ExtendedBios = 1;
        break;
    default:
        if (hw->CoarseLineBuffer)
            ff |= 0x80;
        break;
    }

    af |= QXGM_AF_ALWAYS;
    hw->GartPageAttribute = (ff & 0x200) ? 0 : 8;

    USHORT device = hw->Identity.DeviceId;
    // These four device IDs select simulator mode even when the registry value is absent or zero.
    if (QxgmHwReadDwordOr(hw, u"QxGDW_QTDriverEnable", 0) || device == 0x110F || device == 0x902F ||
        device == 0x904F || device == 0x906F)
        ff |= QXGM_FF_SIMULATOR;
    if (hw->BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A) {
        ff |= QXGM_FF_OEM_A_BRIDGE;
        af |= QXGM_AF_OEM_A_BRIDGE;
    }
    if (QxgmHwReadDwordOr(hw, u"EnableTimeMeasure", 0) == 1)
        af |= QXGM_AF_TIME_MEASURE;
    // Runs after SupportAtom has been applied, so a value of 0 there also keeps this step from
    // adding the voltage flag.
    if (af & QXGM_AF_SUPPORT_ATOM)
        af |= QXGM_AF_ATOM_VOLTAGE;
    if (QxgmHwReadDwordOr(hw, u"QxGDW_CLONEVIEW_ROTATION_SUPPORT", 0) == 1) {
        af |= QXGM_AF_CLONEVIEW_ROTATION;
        hw->SharedOptionCloneViewRotation = 1;
    }
    if (QxgmHwReadDwordOr(hw, u"QxGDW_CUSTOMER_KESTRAVO", 0) == 1)
        hw->BoardCustomer = 1;
    // A present value decides alone: 0 on platform A keeps this step from setting the flag, while
    // an absent value lets the platform default apply.
    if (QxgmHwReadDword(hw, u"QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", &value)) {
        if (value == 1)
            af |= QXGM_AF_CRT_HOTPLUG;
    } else if (IsOemVendor(hw, QXGM_OEM_PLATFORM_VENDOR_A)) {
        af |= QXGM_AF_CRT_HOTPLUG;
    }
    if (QxgmHwReadDwordOr(hw, u"QxGDW_DisableXPInterlace", 0))
        af |= QXGM_AF_DISABLE_XP_INTERLACE;
    hw->ReadBiosFromFile = QxgmHwReadDwordOr(hw, u"QxGDW_ReadBiosFromFile", 0);
    // The two low bits are independent: 3 sets both flags, and 2 sets only the second.
    if (hw->ReadBiosFromFile & 1)
        af |= QXGM_AF_BIOS_FROM_FILE;
    if (hw->ReadBiosFromFile & 2)
        af |= QXGM_AF_BIOS_FROM_FILE_ALWAYS;
    if (QxgmHwReadDwordOr(hw, u"QxGDW_DisableHighClock", 0))
        af |= QXGM_AF_DISABLE_HIGH_CLOCK;
    if (QxgmHwReadDword(hw, u"OldSammStatus", &value))
        hw->OldSammStatus = value;
    // The span options belong to the display side; it reads them here and
    // keeps its flags in the adapter flags.
    QxgmHwOutside(hw, QXGM_STEP_LOAD_SPAN_MODE_OPTIONS);
    // Must stay behind the family switch, which would otherwise turn hot-plug on again.
    if (QxgmHwReadDwordOr(hw, u"QxGDW_DISABLE_HOTPLUG", 0)) {
        ff &= ~QXGM_FF_HOTPLUG;
        af &= ~QXGM_AF_HOTPLUG;
    }
    // Derived from the finished word, so it covers both the registry value and the device IDs
    // above.
    hw->SimulatorMode = (ff & QXGM_FF_SIMULATOR) ? 1 : 0;
    return 1;
}
