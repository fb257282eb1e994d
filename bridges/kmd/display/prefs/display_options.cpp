// Per-mode hardware settings the mode set re-evaluates: the display fetch
// value of 16-bit modes.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"

namespace
{
constexpr ULONG kFetchHigh = 0x90, kFetchLow = 0x91;
constexpr ULONG kWidePanel = 1400 << 16 | 1050;
constexpr ULONG kWidePanelFetch = 175;
} // namespace

VOID QxgmAdjustFetchFor16Bpp(QxgmAdapter *adapter, ULONG iga)
{
    if (iga > 1 || adapter->Hw.ChipClassIndex == 2)
        return;
    const QxgmDisplayState &display = adapter->Display;
    const ULONG device = display.IgaDevices[iga];
    if (!device)
        return;
    const QxgmSourceMode &mode =
        display.ModeSet.sources[QxgmSourceOfDevice(adapter, device & (0u - device))].mode;
    if (mode.bitsPerPixel != 16)
        return;
    const UCHAR group = iga ? QXGM_GROUP_CRTC2 : QXGM_GROUP_CRTC1;
    const UCHAR high = QxgmBiosReadReg(adapter, group, kFetchHigh);
    ULONG value = 2 * (((high & 7u) << 8) | QxgmBiosReadReg(adapter, group, kFetchLow));
    const QxgmDeviceRecord *lcd = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_LCD);
    if (iga == 0 && (display.DisplayDevices & QXGM_DEVICE_LCD) && lcd && lcd->nativeSize == kWidePanel &&
        QxgmModeSmaller(mode.width << 16 | mode.height, kWidePanel))
        value = kWidePanelFetch;
    QxgmBiosWriteReg(adapter, group, kFetchHigh, static_cast<UCHAR>((high & 0xF8) | (value >> 8)), 0);
    QxgmBiosWriteReg(adapter, group, kFetchLow, static_cast<UCHAR>(value & 0xFF), 0);
}
