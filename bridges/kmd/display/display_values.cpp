// Values the display side computes for others: the video BIOS's version
// text, whole seconds between two times, the default size of the
// system-memory aperture; and the re-enable of the GART after a switch.
#include "core/adapter.h"
#include "display/display.h"
#include "hardware/hw_steps.h"

namespace
{

constexpr ULONG kVersionBuffer = 12; // "01.02.A0.FF" and its terminator
constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr ULONG kFamily11Aperture = 512;
constexpr ULONG kMinimumAperture = 64, kMaximumAperture = 3072;

} // namespace

ULONG QxgmFormatVbiosVersion(ULONG version, PWSTR buffer, ULONG length)
{
    if (!buffer || length < kVersionBuffer)
        return 87;
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    ULONG at = 0;
    for (; at < length - kVersionBuffer; at++)
        buffer[at] = u' ';
    for (int pair = 3; pair >= 0; pair--) {
        const ULONG byte = (version >> (8 * pair)) & 0xFF;
        buffer[at++] = kDigits[byte >> 4];
        buffer[at++] = kDigits[byte & 0xF];
        if (pair)
            buffer[at++] = u'.';
    }
    buffer[at] = 0;
    return at == length - 1 ? 0 : 87;
}

LONGLONG QxgmElapsedSeconds(QxgmAdapter *, LONGLONG later, LONGLONG earlier)
{
    return (later - earlier) / kUnitsPerSecond;
}

ULONG QxgmDefaultApertureSizeMb(QxgmAdapter *adapter)
{
    if (QxgmIsFamily(adapter->Hw, QXGM_FAMILY_11))
        return kFamily11Aperture;
    const LONGLONG memoryMb = adapter->DeviceInfo ? adapter->DeviceInfo->SystemMemorySize.QuadPart >> 20 : 0;
    LONGLONG mb = (memoryMb - 512) / 2;
    if (mb < kMinimumAperture)
        mb = kMinimumAperture;
    mb = (mb + 3) & ~3LL;
    if (mb > kMaximumAperture)
        mb = kMaximumAperture;
    return static_cast<ULONG>(mb);
}

VOID QxgmPublishBiosString(QxgmAdapter *adapter)
{
    WCHAR text[kVersionBuffer];
    if (QxgmFormatVbiosVersion(adapter->Hw.BiosVersion, text, kVersionBuffer) == 0)
        QxgmSetRegistryParameter(adapter, u"HardwareInformation.BiosString", text, sizeof text);
}

VOID QxgmEnableGartAgain(QxgmAdapter *adapter)
{
    QxgmEnableGart(&adapter->Hw);
}
