// Reading a monitor's EDID through the video-BIOS library, and the DDC and
// DisplayPort AUX reads of the display side.
//
// The EDID is outside input: a base block counts only with the EDID header,
// version 1 and a checksum that holds; an extension block is kept only when
// the base block announces it and its own checksum holds, else its bytes
// are zero. A short reply or a failed check is a failed read, and the
// caller's buffer is then left as it was. A read that lost an announced
// extension keeps a connected monitor's stored EDID.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "hardware/settings.h"

namespace
{

constexpr ULONG kBlock = QXGM_EDID_BLOCK;
constexpr ULONG kEdidBytes = QXGM_EDID_READ_MAX;
constexpr ULONG kVersionByte = 18;
constexpr UCHAR kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr UCHAR kPortBytes[4] = {0xA0, 0xAA, 0xC5, 0xC6};

bool ChecksumHolds(const UCHAR *block)
{
    UCHAR sum = 0;
    for (ULONG i = 0; i < kBlock; i++)
        sum = static_cast<UCHAR>(sum + block[i]);
    return sum == 0;
}

// The port byte of the device's DDC bus.
bool PortOfDevice(QxgmAdapter *adapter, ULONG bit, ULONG *port)
{
    if (adapter->Display.PerDeviceDdcPorts) {
        // TV, HDTV and anything but a device: no DDC.
        if (bit == QXGM_DEVICE_TV || bit == QXGM_DEVICE_HDTV)
            return false;
        const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
        if (!record)
            return false;
        *port = record->ddcPort < 4 ? kPortBytes[record->ddcPort] : record->ddcPort;
        return true;
    }
    switch (bit) {
    case QXGM_DEVICE_DVI2:
    case QXGM_DEVICE_CRT2:
    case QXGM_DEVICE_HDMI3:
    case QXGM_DEVICE_DVI3:
    case QXGM_DEVICE_DVI4:
    case QXGM_DEVICE_HDMI1:
    case QXGM_DEVICE_HDMI2:
    case QXGM_DEVICE_HDMI4:
    case QXGM_DEVICE_DP5:
        *port = 0xAA;
        return true;
    default:
        *port = 0xA0;
        return true;
    }
}

ULONG PortIndex(ULONG port)
{
    for (ULONG i = 0; i < 4; i++)
        if (kPortBytes[i] == port)
            return i;
    return port;
}

bool OemPanelBoard(const QxgmHardware &hw)
{
    auto oem = [](USHORT vendor) {
        return vendor == QXGM_OEM_PLATFORM_VENDOR_A || vendor == QXGM_OEM_PLATFORM_VENDOR_B;
    };
    return oem(hw.Identity.SubsystemVendorId) || oem(hw.BridgeSubsystemVendorId);
}

} // namespace

BOOLEAN QxgmEdidBaseBlockValid(const UCHAR *block)
{
    return block && std::memcmp(block, kHeader, sizeof kHeader) == 0 && block[kVersionByte] == 1 &&
                   ChecksumHolds(block)
               ? TRUE
               : FALSE;
}

namespace
{

// The read itself; 'whole' tells whether every extension the base block
// announces inside the length passed its checks.
BOOLEAN ReadEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit, bool *whole)
{
    *whole = true;
    if (!adapter || !buffer || length == 0 || length > kEdidBytes)
        return FALSE;
    ULONG port = 0;
    if (!PortOfDevice(adapter, bit, &port))
        return FALSE;
    // Non-paged: the hot-plug DPCs read at dispatch level.
    auto *scratch = static_cast<PUCHAR>(QxgmAllocatePool(0, kEdidBytes, QXGM_POOL_TAG));
    if (!scratch)
        return FALSE;
    std::memset(scratch, 0, kEdidBytes);
    BOOLEAN ok = FALSE;
    if (bit == QXGM_DEVICE_LCD && adapter->Display.PerDeviceDdcPorts && OemPanelBoard(adapter->Hw)) {
        // These boards' panels have no DDC: the panel's EDID is made here.
        ok = QxgmBuildPanelEdid(adapter, scratch, kEdidBytes, QxgmGetDeviceRecord(adapter, bit), 1) != 0;
    } else {
        adapter->Display.CurrentDdcPort = static_cast<UCHAR>(port);
        const ULONG wanted = (length + kBlock - 1) / kBlock * kBlock;
        QxgmBiosEdidRequest request = {sizeof request, PortIndex(port) & 0xFF, scratch, wanted, bit, 0};
        PVOID bios = adapter->Hw.BiosHandle;
        ok = bios && CBiosGetEdid(bios, &request) == CBIOS_SUCCESS && QxgmEdidBaseBlockValid(scratch);
        // Extensions the base block does not announce, or whose checksum
        // fails, are not kept.
        for (ULONG b = 1; ok && b < wanted / kBlock; b++)
            if (b > scratch[126] || !ChecksumHolds(scratch + b * kBlock)) {
                if (b <= scratch[126])
                    *whole = false;
                std::memset(scratch + b * kBlock, 0, kBlock);
            }
    }
    if (ok)
        std::memcpy(buffer, scratch, length);
    QxgmFreePool(scratch);
    return ok;
}

BOOLEAN ReadEdidBlocks(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit, bool *whole)
{
    if (ReadEdid(adapter, buffer, length, bit, whole))
        return TRUE;
    // A monitor that cannot serve the extensions it announces still has
    // its base block.
    if (length <= kBlock || !ReadEdid(adapter, buffer, kBlock, bit, whole))
        return FALSE;
    *whole = false;
    std::memset(buffer + kBlock, 0, length - kBlock);
    return TRUE;
}

} // namespace

BOOLEAN QxgmReadEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit)
{
    bool whole = true;
    return ReadEdid(adapter, buffer, length, bit, &whole);
}

BOOLEAN QxgmReadEdidBlocks(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit)
{
    bool whole = true;
    return ReadEdidBlocks(adapter, buffer, length, bit, &whole);
}

QxgmRecordEdidRead QxgmReadRecordEdid(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit, ULONG length)
{
    if (!adapter || !record)
        return QXGM_EDID_NONE;
    UCHAR scratch[sizeof record->edid];
    std::memset(scratch, 0, sizeof scratch);
    if (length > sizeof scratch)
        length = sizeof scratch;
    const bool stored = record->edidValid && QxgmEdidBaseBlockValid(record->edid) &&
                        (adapter->Display.Masks.ConnectStatus & bit);
    bool whole = true;
    if (ReadEdidBlocks(adapter, scratch, length, bit, &whole)) {
        // An extension that failed this once does not replace the stored
        // EDID of the same monitor (same base block) while it stays
        // connected: only a whole read does, or one with nothing stored.
        if (!whole && stored && std::memcmp(record->edid, scratch, kBlock) == 0)
            return QXGM_EDID_KEPT;
        std::memcpy(record->edid, scratch, sizeof record->edid);
        record->edidValid = 1;
        return QXGM_EDID_READ;
    }
    if (stored)
        return QXGM_EDID_KEPT;
    std::memset(record->edid, 0, sizeof record->edid);
    record->edidValid = 0;
    return QXGM_EDID_NONE;
}

BOOLEAN QxgmI2cRead(QxgmAdapter *adapter, ULONG port, ULONG address, ULONG offset, PUCHAR buffer,
                    ULONG length)
{
    PVOID bios = adapter ? adapter->Hw.BiosHandle : nullptr;
    if (!bios || !buffer || length == 0)
        return FALSE;
    QxgmBiosI2cRequest request = {sizeof request,
                                  static_cast<UCHAR>(port),
                                  static_cast<UCHAR>(address),
                                  static_cast<UCHAR>(offset),
                                  0,
                                  buffer,
                                  length,
                                  0,
                                  1,
                                  0};
    return CBiosI2CDataRead(bios, &request) == CBIOS_SUCCESS;
}

BOOLEAN QxgmDpcdRead(QxgmAdapter *adapter, ULONG bit, ULONG address, PUCHAR buffer, ULONG length)
{
    PVOID bios = adapter ? adapter->Hw.BiosHandle : nullptr;
    QXBIOS_SERVICE access = nullptr;
    if (!bios || !buffer || CBiosGetProcAddress("CBiosAccessDpcdData", &access) != CBIOS_SUCCESS || !access)
        return FALSE;
    QxgmBiosDpcdRequest request = {sizeof request, 0, bit, address, length, buffer};
    return access(bios, &request) == CBIOS_SUCCESS;
}
