// The GTF timing of a mode (the VESA default parameter set, refresh given,
// no margins, not interlaced) and the device adjustments of its pixel
// clock; the video signal the graphics kernel is given from it. A mode whose
// GTF blanking comes out negative (low rates at small sizes) has no timing.
#include <cmath>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"

namespace
{

constexpr double kCellGranularity = 8;
constexpr double kMinVsyncBackPorchUs = 550;
constexpr double kGradientPrime = 300; // K / 256 x M
constexpr double kOffsetPrime = 30;    // (C - J) x K / 256 + J

double Nearest(double x)
{
    return std::floor(x + 0.5);
}

} // namespace

BOOLEAN QxgmComputeGtfTiming(QxgmAdapter *adapter, const QxgmDeviceRecord *record, double width,
                             double height, double refresh, QxgmGtfTiming *result)
{
    const double active = Nearest(width / kCellGranularity) * kCellGranularity;
    const double estimatedPeriod = (1 / refresh - kMinVsyncBackPorchUs / 1000000) / (height + 1) * 1000000;
    const double syncAndBackPorch = Nearest(kMinVsyncBackPorchUs / estimatedPeriod);
    const double totalLines = height + syncAndBackPorch + 1;
    const double estimatedVertical = 1 / estimatedPeriod / totalLines * 1000000;
    const double linePeriod = estimatedPeriod / (refresh / estimatedVertical);
    const double duty = kOffsetPrime - kGradientPrime * linePeriod / 1000;
    const double blanking = Nearest(active * duty / (100 - duty) / 16) * 16;
    if (blanking < 0) {
        *result = {0, 0, 0};
        return FALSE;
    }
    const double totalPixels = active + blanking;
    result->pixelClockMhz = totalPixels / linePeriod;
    result->horizontalKhz = 1000 / linePeriod;
    result->extraHz = 0;
    if (!record)
        return TRUE;

    const ULONG bit = record->deviceBit;
    if (bit == QXGM_DEVICE_TV) {
        result->pixelClockMhz += record->clockAdjust;
    } else if (bit == QXGM_DEVICE_CRT || bit == QXGM_DEVICE_CRT2) {
        if (record->flags & QXGM_DEVFLAG_MONITOR_ENABLE)
            result->pixelClockMhz += 1.0;
    } else if ((record->monitorType & 0x50) && !(record->monitorCaps & 1) &&
               (record->flags & QXGM_DEVFLAG_LISTED_ONLY)) {
        result->pixelClockMhz += 1.0;
    }
    result->extraHz = QxgmRecommitExtraHz(adapter, record);
    return TRUE;
}

ULONG QxgmRecommitExtraHz(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    // The mode already set is being recommended again: the new target mode
    // must differ from it, by one hertz of pixel rate.
    return record && (record->flags & QXGM_DEVFLAG_DETAILED_TIMING) && adapter &&
                   (adapter->Display.Modes.storeControl & QXGM_STORE_RECOMMIT)
               ? 1
               : 0;
}

BOOLEAN QxgmGtfSignal(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const QxgmModeRecord *mode,
                      PULONG hsyncNumerator, PULONGLONG pixelRate)
{
    QxgmGtfTiming timing = {0, 0, 0};
    const ULONG refresh = mode->refreshRate / 100;
    if (mode->width && mode->height && refresh) {
        KFLOATING_SAVE save;
        const NTSTATUS saved = KeSaveFloatingPointState(&save);
        const BOOLEAN timed =
            QxgmComputeGtfTiming(adapter, record, mode->width, mode->height, refresh, &timing);
        *hsyncNumerator =
            timed ? static_cast<ULONG>(static_cast<ULONGLONG>(timing.horizontalKhz * 1000000)) : 0;
        *pixelRate = timed ? static_cast<ULONGLONG>(timing.pixelClockMhz * 1000000) + timing.extraHz : 0;
        if (NT_SUCCESS(saved))
            KeRestoreFloatingPointState(&save);
        return timed;
    }
    *hsyncNumerator = 0;
    *pixelRate = 0;
    return TRUE;
}
