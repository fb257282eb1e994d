// DxgkDdiGetScanLine: the scan line of the IGA that shows the target, read
// from its CRT controller until the high byte holds still.
#include "interrupt/interrupt.h"

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr UCHAR kCrtcLineHigh = 0x3E;
constexpr UCHAR kCrtcLineLow = 0x3A;
constexpr int kReadRounds = 5;

} // namespace

NTSTATUS APIENTRY DxgkDdiGetScanLine(const HANDLE hAdapter, DXGKARG_GETSCANLINE *pGetScanLine)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pGetScanLine)
        return STATUS_INVALID_PARAMETER;
    const ULONG bit = QxgmChildUidToDeviceBit(adapter, pGetScanLine->VidPnTargetId);
    const ULONG(&igaDevices)[2] = adapter->Display.IgaDevices;
    const ULONG iga = (bit & igaDevices[1]) && !(bit & igaDevices[0]) ? 1 : 0;
    const UCHAR group = iga == 0 ? QXGM_GROUP_CRTC1 : QXGM_GROUP_CRTC2;

    // A line read between the two high-byte reads may mix two lines: read
    // again (a few rounds at most) until both high bytes agree.
    ULONG x = 0, y = 0, z = 0;
    for (int round = 0; round < kReadRounds; round++) {
        x = QxgmBiosReadReg(adapter, group, kCrtcLineHigh);
        y = QxgmBiosReadReg(adapter, group, kCrtcLineLow);
        z = QxgmBiosReadReg(adapter, group, kCrtcLineHigh);
        if (x == z)
            break;
    }
    const ULONG line = ((y & 0x40) << 5) | (z << 3) | (y & 7);
    pGetScanLine->ScanLine = line;
    pGetScanLine->InVerticalBlank = line >= adapter->Display.IgaActiveHeight[iga] ? TRUE : FALSE;
    return STATUS_SUCCESS;
}
