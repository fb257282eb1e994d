// The per-mode settings the mode set re-evaluates after every source mode
// change: the capability bits (ActivatedCaps, which the user-mode drivers
// read), the clone copy's rotation in the buffer shared with them, the TV
// outputs' shrink flags and PCI Express relaxed ordering under rotation.
#include "core/adapter.h"
#include "display/display.h"
#include "display/modeset/mode_set.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

enum : ULONG {
    kCapAlignment = 0x1,
    kCapHardwareCursor = 0x10000,
    kCapProgressive = 0x40000,
    kCapChipClass8E00 = 0x10000000,
    kCapsCopied = 0x4 | 0x8 | 0x800000 | 0x1000000,
};

constexpr ULONG kCursorMinWidth = 400;

// Outputs whose mode set ends the TV outputs' shrink mode.
constexpr ULONG kShrinkEndingDevices = QXGM_DEVICE_TV | QXGM_DEVICE_HDTV | QXGM_DEVICE_DVI2 |
                                       QXGM_DEVICE_DVI | QXGM_DEVICE_HDMI3 | QXGM_DEVICE_DVI3 |
                                       QXGM_DEVICE_DVI4 | QXGM_DEVICE_HDMI1 | QXGM_DEVICE_HDMI2 |
                                       QXGM_DEVICE_HDMI4 | QXGM_DEVICE_DP5;
static_assert(kShrinkEndingDevices == 0xFE3C, "shrink-ending outputs");

// The rotation the clone copy gets for a degree value.
ULONG CloneRotation(ULONG degree)
{
    switch (degree) {
    case 3:
        return 3;
    case 16:
        return 4;
    case 19:
        return 2;
    }
    return 1;
}

VOID SetShared(QxgmAdapter *adapter, ULONG word, ULONG value)
{
    if (adapter->ClockShared)
        adapter->ClockShared[word] = value;
}

// The panel's native lines must be whole fetch blocks and its line whole
// 128-byte units; otherwise modes need the alignment restriction.
bool PanelNeedsAlignment(QxgmAdapter *adapter, const QxgmSourceMode &mode)
{
    const QxgmDeviceRecord *panel = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_LCD);
    const ULONG native = panel ? panel->nativeSize : 0;
    const ULONG lines = adapter->Hw.ChipClass == QXGM_CHIP_CLASS_8E00 ? 32 : 16;
    return (native & 0xFFFF) % lines != 0 || (native >> 16) * (mode.bitsPerPixel / 8) % 128 != 0;
}

VOID UpdateCloneRotation(QxgmAdapter *adapter, ULONG source)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmModeSetState &set = display.ModeSet;
    if (display.SeparateSources || !display.DualView) {
        SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_ROTATION_ON, 0);
        SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_ROTATION, 1);
        return;
    }
    ULONG degree = 0;
    if (QxgmGetRegistryDword(adapter, u"QxGDW_CLONEVIEW_ROTATION_DEGREE", &degree) != 0)
        return; // absent: the shared words stay
    set.cloneRotationDegree = degree;
    SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_ROTATION_ON, 1);
    SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_ROTATION, CloneRotation(degree));
    const ULONG iga = set.sources[source].secondIga;
    const QxgmModeSetRecord *last = iga < 2 && set.igas[iga].lastValid ? &set.igas[iga].lastRecord : nullptr;
    SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_WIDTH, last ? last->viewWidth : 0);
    SetShared(adapter, QXGM_CLOCK_SHARED_CLONE_HEIGHT, last ? last->viewHeight : 0);
}

} // namespace

VOID QxgmUpdateModeCaps(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return;
    QxgmHardware &hw = adapter->Hw;
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[source].mode;
    ULONG &caps = hw.ActivatedCaps;
    if (hw.DisplayCaps & kCapProgressive) {
        if (mode.scan & 2)
            caps &= ~kCapProgressive;
        else
            caps |= kCapProgressive;
    }
    caps &= ~kCapHardwareCursor;
    if (hw.DisplayCaps & kCapHardwareCursor) {
        ULONG software = 0;
        QxgmGetRegistryDword(adapter, u"UseSoftwareCursor", &software);
        if (software != 1 && mode.width > kCursorMinWidth)
            caps |= kCapHardwareCursor;
    }
    if (PanelNeedsAlignment(adapter, mode))
        caps |= kCapAlignment;
    else
        caps &= ~kCapAlignment;
    if (hw.ChipClass == QXGM_CHIP_CLASS_8E00)
        caps |= kCapChipClass8E00;
    caps |= hw.DisplayCaps & kCapsCopied;
    if (hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION)
        UpdateCloneRotation(adapter, source);
}

VOID QxgmUpdateShrinkFlags(QxgmAdapter *adapter, ULONG)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG devices = display.DisplayOutsPreferred & display.Modes.initialisedDevices;
    if (!(devices & kShrinkEndingDevices))
        return;
    const ULONG tvOutputs[] = {QXGM_DEVICE_TV, QXGM_DEVICE_HDTV};
    for (ULONG tv : tvOutputs)
        if (QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, tv))
            record->shrinkOn = 0;
}

ULONG QxgmNormalizeRotation(QxgmAdapter *adapter, ULONG stored)
{
    if (adapter->OsVersion == 0x601)
        return stored;
    return stored >= 2 && stored <= 4 ? stored - 1 : 0;
}

VOID QxgmApplyRotationOrdering(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    const QxgmSourceState *sources = display.ModeSet.sources;
    ULONG rotation = sources[0].mode.rotation;
    if (display.SeparateSources)
        rotation = sources[0].mode.rotation || sources[1].mode.rotation ? 1 : 0;
    rotation = QxgmNormalizeRotation(adapter, rotation);
    QxgmHardware &hw = adapter->Hw;
    // Once the desktop is up, only a bridge that had relaxed ordering on at
    // start is ever switched; before that, and on a resume, always.
    if (display.FirstModeSetDone && !adapter->Power.SuspendOrHibInProgress && !hw.RelaxedOrderingMarker)
        return;
    if (rotation)
        QxgmDisableRelaxedOrdering(&hw);
    else if (hw.RelaxedOrderingMarker)
        QxgmEnableRelaxedOrdering(&hw);
}
