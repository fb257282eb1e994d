// Display preferences: the primary device and its registry value, the
// default device, the boot preference and the resolution of wished device
// sets into sets the hardware can show.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/prefs/preferences.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

ULONG ReadDword(QxgmAdapter *adapter, PCWSTR name, ULONG otherwise)
{
    ULONG value = otherwise;
    QxgmGetRegistryDword(adapter, name, &value);
    return value;
}

bool ReadDwordIfPresent(QxgmAdapter *adapter, PCWSTR name, ULONG *value)
{
    ULONG read = 0;
    if (QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &read, sizeof read) != 0)
        return false;
    *value = read;
    return true;
}

} // namespace

VOID QxgmSavePrimaryDevices(QxgmAdapter *adapter, ULONG bits)
{
    adapter->Display.Masks.PrimaryDevices = bits;
    QxgmSetRegistryParameter(adapter, u"QxGDW_PrimaryDevices", &bits, sizeof bits);
}

ULONG QxgmLoadPrimaryDevices(QxgmAdapter *adapter)
{
    return ReadDword(adapter, u"QxGDW_PrimaryDevices", 0);
}

ULONG QxgmDefaultDevice(QxgmAdapter *adapter)
{
    const QxgmDeviceMasks &masks = adapter->Display.Masks;
    static const ULONG kPanels[] = {QXGM_DEVICE_LCD, QXGM_DEVICE_LCD2};
    for (ULONG panel : kPanels)
        if ((masks.SupportedDevices & panel) &&
            ((masks.ConnectStatus & panel) || (masks.ConnectStatus == 0 && adapter->OsVersion > 0x600)))
            return panel;
    return QXGM_DEVICE_CRT;
}

ULONG QxgmSelectPrimaryDevices(QxgmAdapter *adapter, ULONG candidates)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmDeviceMasks &masks = display.Masks;
    ULONG primary = masks.PrimaryDevices;
    if (primary == 0) {
        primary = masks.DefaultDevice;
        QxgmSavePrimaryDevices(adapter, primary);
    }
    ULONG c = candidates & masks.ConnectStatus;
    if (primary && (primary & c) == primary)
        return primary;
    if (c == 0) {
        if (masks.ConnectStatus == 0)
            return masks.DefaultDevice;
        c = QxgmPickPartnerDevice(adapter, masks.ConnectStatus, 0);
    } else if (QxgmBitCount(c) > 1) {
        c = QxgmPickPartnerDevice(adapter, candidates, 0);
        if (adapter->Power.SuspendOrHibInProgress && display.SeparateSources && c &&
            c == display.SourceDevices[1][0])
            c = candidates & ~c;
    }
    return c ? c : masks.DefaultDevice;
}

ULONG QxgmResolvePreferredDevices(QxgmAdapter *adapter, ULONG a, ULONG b, ULONG kind)
{
    const QxgmDisplayState &display = adapter->Display;
    if (adapter->Hw.Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A) {
        QxgmInt10Registers regs = {};
        regs.Eax = 0x4F14;
        regs.Ebx = 0x8303;
        regs.Ecx = a & b;
        if (NT_SUCCESS(QxgmBiosInt10(adapter, &regs)) && (regs.Eax & 0xFFFF) == 0x004F && (regs.Ecx & 0xFF7F))
            return regs.Ecx & 0xFF7F;
    }
    if (a && (a & b) == a)
        return a;
    const ULONG features = adapter->Hw.AdapterFlags;
    auto withPartners = [&]() {
        ULONG result = (a & b) | QxgmPickPartnerDevice(adapter, b, a & b);
        if (QxgmBitCount(result) < 2)
            result |= QxgmPickPartnerDevice(adapter, b, result);
        return result;
    };
    ULONG result = 0;
    if (kind == QXGM_RESOLVE_START) {
        if (b == 0)
            result = display.DisplayDevices;
        else if (a == 0)
            result = ((features & QXGM_AF_SIMULTANEOUS) && (features & QXGM_AF_SIMULTANEOUS_SPAN) &&
                      display.DisplayDevices == QXGM_DEVICE_CRT)
                         ? QxgmPickPartnerDevice(adapter, b, 0)
                         : display.DisplayDevices;
        else if (QxgmBitCount(a) == 1)
            result = QxgmPickPartnerDevice(adapter, b, 0);
        else if (QxgmBitCount(b) == 1)
            result = b;
        else
            result = withPartners();
    } else if (kind == QXGM_RESOLVE_REQUEST) {
        if (a == 0 || b == 0)
            result = display.Masks.DefaultDevice;
        else if (QxgmBitCount(a) == 1)
            result = QxgmPickPartnerDevice(adapter, b, 0);
        else if (QxgmBitCount(b) != 1)
            result = withPartners();
        else
            result = b;
    }
    return result;
}

VOID QxgmApplyBootPreference(QxgmAdapter *adapter, ULONG)
{
    QxgmDisplayState &display = adapter->Display;
    const QxgmDeviceMasks &masks = display.Masks;
    const ULONG boot = ReadDword(adapter, u"BootPreference", 0);
    if (boot & masks.SelectableDevices) {
        display.DisplayOutsPreferred = boot;
        return;
    }
    display.SammDisplayOutsPreferred = ReadDword(adapter, u"SAMM_DisplaysActivePreference", 0);
    ULONG view = 0;
    if (!ReadDwordIfPresent(adapter, u"DisplaysActivePreferenceViwe0", &view)) {
        view = 0;
        if (ReadDword(adapter, u"QxGDW_CUSTOMER_KESTRAVO", 0) == 1 &&
            (masks.ConnectStatus & (QXGM_DEVICE_LCD | QXGM_DEVICE_LCD2)))
            view = QXGM_DEVICE_LCD | QXGM_DEVICE_LCD2;
    }
    display.DisplayOutsPreferred =
        QxgmResolvePreferredDevices(adapter, view, masks.SelectableDevices, QXGM_RESOLVE_START);
    if (masks.ConnectStatus == 0)
        QxgmSavePrimaryDevices(adapter, QxgmPickPartnerDevice(adapter, display.DisplayOutsPreferred, 0));
    if (adapter->Hw.OemType == 2 && (masks.SelectableDevices & QXGM_DEVICE_DVI))
        display.DisplayOutsPreferred = QXGM_DEVICE_DVI;
}

ULONG QxgmReadActivePreference(QxgmAdapter *adapter)
{
    return ReadDword(adapter, u"DisplaysActivePreferenceViwe0", 0);
}

ULONG QxgmGetPresentationDevices(QxgmAdapter *adapter, ULONG query)
{
    QxgmDisplayState &display = adapter->Display;
    if (query == 1)
        return display.SavedDisplayDevices ? display.SavedDisplayDevices : display.DisplayDevices;
    display.SavedDisplayDevices = display.DisplayDevices;
    if (ReadDword(adapter, u"QxGDW_EnableTandrelInVGA", 0))
        return display.DisplayDevices;
    if (display.SeparateSources)
        return display.SourceDevices[0][0];
    return QxgmSelectPrimaryDevices(adapter, display.DisplayOutsPreferred);
}

VOID QxgmGetDefaultDeviceMode(QxgmAdapter *adapter, ULONG devices, ULONG out[3])
{
    out[0] = 800;
    out[1] = 600;
    out[2] = 6000;
    if (QxgmBitCount(devices) != 1)
        return;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, devices);
    if (devices == QXGM_DEVICE_TV ||
        ((devices == QXGM_DEVICE_CRT || devices == QXGM_DEVICE_CRT2) && !(record && record->edidValid))) {
        out[0] = 1024;
        out[1] = 768;
        return;
    }
    if (devices == QXGM_DEVICE_HDTV) {
        out[0] = 1280;
        out[1] = 720;
        return;
    }
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, devices);
    if (!modes || modes->modes.count == 0)
        return; // no largest mode: the several-device default
    const QxgmModeRecord &largest = modes->modes.entries[modes->modes.count - 1];
    out[0] = largest.width;
    out[1] = largest.height;
    out[2] = largest.refreshRate;
}
