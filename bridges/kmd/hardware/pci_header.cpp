// First stage of bring-up: the PCI header, the host bridge, the legacy VGA
// ranges, the memory BARs, the register windows and the hardware
// information published to the registry.
#include <string.h>
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

namespace
{

// The copy avoids a misaligned access, as the byte array need not be aligned for T. The offset is
// not checked, so the caller must keep it inside the array.
template <typename T> T Get(const UCHAR *bytes, ULONG offset)
{
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
}

} // namespace

// Returns 1 only if the BIOS area, the VGA memory and the I/O ports 0x3C0 to 0x3DB can all be
// reached; the first failure stops the probing. Without a probe routine the adapter counts as not
// holding the legacy ranges.
ULONG QxgmCheckLegacyVga(QxgmHardware *hw)
{
    if (!hw->Access.ProbeLegacyRange)
        return 0;
    void *c = hw->Access.Context;
    return hw->Access.ProbeLegacyRange(c, 0xC0000, 0x10000, FALSE) &&
                   hw->Access.ProbeLegacyRange(c, 0xA0000, 0x20000, FALSE) &&
                   hw->Access.ProbeLegacyRange(c, 0x3C0, 28, TRUE)
               ? 1
               : 0;
}

// Fills the identity block that later steps work from. It returns 0 only when the header cannot be
// read or belongs to another kind of device; the link and bridge reads may fail without stopping
// the start.
ULONG QxgmReadPciHeader(QxgmHardware *hw)
{
    UCHAR header[64] = {};
    if (!hw->Access.ReadDeviceSpace ||
        hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_CONFIG, header, 0, sizeof header) !=
            sizeof header) {
        QxgmHwLog(hw, "QxgmReadPciHeader: configuration space read failed\n");
        return 0;
    }
    // Base class 3 is a display controller. The check comes before the identity block is touched,
    // so a foreign device leaves it unchanged.
    if (header[0x0B] != 3 || Get<USHORT>(header, 0) != QXGM_PCI_VENDOR_ID) {
        QxgmHwLog(hw, "QxgmReadPciHeader: not a display controller of this maker\n");
        return 0;
    }
    QxgmIdentityBlock &id = hw->Identity;
    id.VendorId = Get<USHORT>(header, 0x00);
    id.DeviceId = Get<USHORT>(header, 0x02);
    id.Command = Get<USHORT>(header, 0x04);
    id.Status = Get<USHORT>(header, 0x06);
    id.RevisionId = header[0x08];
    id.ProgIf = header[0x09];
    id.SubClass = header[0x0A];
    id.BaseClass = header[0x0B];
    id.CacheLineSize = header[0x0C];
    id.LatencyTimer = header[0x0D];
    id.HeaderType = header[0x0E];
    id.Bist = header[0x0F];
    for (int i = 0; i < 6; i++)
        id.Bars[i] = Get<ULONG>(header, 0x10 + 4 * i);
    id.SubsystemVendorId = Get<USHORT>(header, 0x2C);
    id.SubsystemId = Get<USHORT>(header, 0x2E);
    id.DeviceFunction = 0;
    hw->AperturePresent = TRUE;
    hw->BusInterface = 2;

    // The bus number has to be set here, as both the I/O decode change and the link read below
    // address the adapter by it. A failed query keeps the earlier value.
    ULONG bus = 0;
    if (hw->Access.QueryBusNumber && hw->Access.QueryBusNumber(hw->Access.Context, &bus))
        id.BusNumber = bus;
    // Decides more than the flag itself: QxgmCollectMemoryBars probes the BIOS area again and
    // QxgmMapRegisterWindows maps the VGA ports only when it is set.
    hw->LegacyVga = QxgmCheckLegacyVga(hw);
    id.BootVga = (UCHAR)hw->LegacyVga;
    if (!hw->LegacyVga)
        QxgmDisableIoDecode(hw);
    QxgmReadOwnPcieLink(hw);

    // The bus number once more: the read above may have come before the
    // platform assigned it.
    if (hw->Access.QueryBusNumber && hw->Access.QueryBusNumber(hw->Access.Context, &bus))
        id.BusNumber = bus;
    // Default for a bridge that cannot be read; the device ID then keeps its earlier value.
    hw->BridgeVendorId = QXGM_BRIDGE_VENDOR_INTEL;
    UCHAR bridge[4];
    if (hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE, bridge, 0, 4) == 4) {
        hw->BridgeVendorId = Get<USHORT>(bridge, 0);
        hw->BridgeDeviceId = Get<USHORT>(bridge, 2);
    }
    if (hw->Access.ReadDeviceSpace(hw->Access.Context, QXGM_SPACE_BRIDGE, bridge, 44, 4) == 4) {
        hw->BridgeSubsystemVendorId = Get<USHORT>(bridge, 0);
        hw->BridgeSubsystemId = Get<USHORT>(bridge, 2);
    }
    // Both the vendor and the range must match: device 0x2580 passes, 0x3400 does not.
    hw->IntelChipset = hw->BridgeVendorId == QXGM_BRIDGE_VENDOR_INTEL && hw->BridgeDeviceId >= 0x2500 &&
                       hw->BridgeDeviceId <= 0x2EFF;
    return 1;
}

ULONG QxgmCollectMemoryBars(QxgmHardware *hw)
{
    hw->MemoryBarCount =
        hw->Access.GetMemoryBars ? hw->Access.GetMemoryBars(hw->Access.Context, 6, hw->MemoryBars) : 0;
    // The count comes from the platform, and the array is passed with room for six.
    if (hw->MemoryBarCount > 6)
        hw->MemoryBarCount = 6;
    if (hw->MemoryBarCount == 0) {
        QxgmHwLog(hw, "QxgmCollectMemoryBars: no memory BAR\n");
        return 0;
    }
    // The probe pointer needs no check, because LegacyVga is set only when QxgmCheckLegacyVga
    // could call it. QxgmReadPciHeader must therefore have run before.
    if (hw->LegacyVga && !hw->Access.ProbeLegacyRange(hw->Access.Context, 0xC0000, 0x10000, FALSE)) {
        QxgmHwLog(hw, "QxgmCollectMemoryBars: legacy ranges unreachable\n");
        return 0;
    }
    // With a single BAR the frame buffer fields keep their earlier values, and that is not an
    // error.
    if (hw->MemoryBarCount > 1) {
        hw->FrameBufferPhysical = hw->MemoryBars[1].Start;
        hw->FrameBufferBarLength = hw->MemoryBars[1].Length;
    }
    return 1;
}

// Needs the BARs from QxgmCollectMemoryBars, as BAR 0 is the register window. The port window is
// optional; failing to map the registers ends the step with 0.
ULONG QxgmMapRegisterWindows(QxgmHardware *hw)
{
    if (hw->LegacyVga && hw->Access.MapPortWindow)
        hw->PortWindowMapped = hw->Access.MapPortWindow(hw->Access.Context, 0x3C0, 28);
    // A mapping that already exists is kept, so a second call does not map the window twice.
    if (!hw->RegisterBase && hw->Access.MapIoSpace)
        hw->RegisterBase = (PUCHAR)hw->Access.MapIoSpace(hw->Access.Context, hw->MemoryBars[0].Start,
                                                         hw->MemoryBars[0].Length, 0);
    if (!hw->RegisterBase) {
        QxgmHwLog(hw, "QxgmMapRegisterWindows: register window not mapped\n");
        return 0;
    }
    // Both pointers lead into the same mapping and are valid only as long as RegisterBase is.
    hw->VgaRegisterBase = hw->RegisterBase + 0x83C0;
    hw->CommandPort = hw->RegisterBase + 0x10000;
    return 1;
}

// Accepts an option ROM that starts with 55 AA, fits its declared size and sums to zero. Byte 2
// counts 512-byte blocks, so 0x80 declares 65536 bytes. Bytes past the declared size do not enter
// the sum, and the smallest accepted length of 3 covers the bytes read before it.
BOOLEAN QxgmIsValidRomImage(const UCHAR *image, ULONG length)
{
    if (!image || length < 3 || image[0] != 0x55 || image[1] != 0xAA)
        return FALSE;
    ULONG declared = (ULONG)image[2] * 512;
    if (declared == 0 || declared > length)
        return FALSE;
    UCHAR sum = 0;
    for (ULONG i = 0; i < declared; i++)
        sum = (UCHAR)(sum + image[i]);
    return sum == 0;
}

namespace
{

// The sizes are in bytes and include the terminator, ready for the registry write.
struct ProductName {
    PCWSTR Chip;
    ULONG ChipBytes;
    PCWSTR Dac;
    ULONG DacBytes;
};

// Expands to two initialisers, the text and its size. It works only with a literal, since sizeof
// of a pointer would give the pointer's size: u"QX Graphics 17" yields 30.
#define QXGM_NAME(text) text, sizeof(text)

ProductName ProductFor(const QxgmHardware *hw)
{
    // Only the lowest bit of this digit is tested, and only for families 13 and 16: 0x3150 gives
    // 5, the Pro name, while 0x3160 gives 6, the plain one.
    ULONG nibble = (hw->Identity.DeviceId >> 4) & 0xF;
    switch (hw->ChipFamily) {
    case QXGM_FAMILY_13:
        return nibble & 1 ? ProductName{QXGM_NAME(u"QX Graphics 13 Pro"), QXGM_NAME(u"QX Integrated RAMDAC")}
                          : ProductName{QXGM_NAME(u"QX Graphics 13"), QXGM_NAME(u"QX Integrated RAMDAC")};
    case QXGM_FAMILY_16:
        return nibble & 1 ? ProductName{QXGM_NAME(u"QX Graphics 16 Pro"), QXGM_NAME(u"QX Integrated RAMDAC")}
                          : ProductName{QXGM_NAME(u"QX Graphics 16"), QXGM_NAME(u"QX Integrated RAMDAC")};
    case QXGM_FAMILY_17:
        return {QXGM_NAME(u"QX Graphics 17"), QXGM_NAME(u"QX Digital Output")};
    case QXGM_FAMILY_14:
        return {QXGM_NAME(u"QX Graphics 14 Shared Memory"), QXGM_NAME(u"QX Integrated RAMDAC")};
    default:
        return {QXGM_NAME(u"QX Graphics"), QXGM_NAME(u"QX Integrated RAMDAC")};
    }
}

// Kept as an array so that sizeof below gives the length of the text with its terminator.
constexpr WCHAR kDefaultAdapterName[] = u"QX Graphics Adapter";

} // namespace

// Writes what is already in the hardware block, so the memory size, bus number and legacy flag
// must be settled first. It returns 1 even without a registry writer, so publishing never stops
// the start.
ULONG QxgmPublishHardwareInfo(QxgmHardware *hw)
{
    if (!hw->Access.WriteRegistry)
        return 1;
    void *c = hw->Access.Context;
    ProductName name = ProductFor(hw);
    hw->Access.WriteRegistry(c, u"HardwareInformation.ChipType", name.Chip, name.ChipBytes);
    hw->Access.WriteRegistry(c, u"HardwareInformation.DacType", name.Dac, name.DacBytes);
    WCHAR description[128];
    ULONG bytes =
        hw->Access.ReadRegistryString
            ? hw->Access.ReadRegistryString(c, u"Device Description", description, sizeof description)
            : 0;
    // Rejects a missing description, one too short for a single character and a reported size
    // beyond the buffer; each falls back to the default name. A 40-byte text has its last
    // character, index 19, set to zero.
    if (bytes >= sizeof(WCHAR) && bytes <= sizeof description) {
        description[bytes / sizeof(WCHAR) - 1] = 0; // keep the text terminated inside its own length
        hw->Access.WriteRegistry(c, u"HardwareInformation.AdapterString", description, bytes);
    } else {
        hw->Access.WriteRegistry(c, u"HardwareInformation.AdapterString", kDefaultAdapterName,
                                 sizeof kDefaultAdapterName);
    }
    hw->Access.WriteRegistry(c, u"HardwareInformation.MemorySize", &hw->VideoMemorySize, 4);
    hw->Access.WriteRegistry(c, u"QxGDW_BUS_NUMBER", &hw->Identity.BusNumber, 4);
    hw->Access.WriteRegistry(c, u"QxGDW_BMAMM_PRIMARY_ADAPTER", &hw->LegacyVga, 4);
    return 1;
}
