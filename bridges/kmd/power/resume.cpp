// The adapter after a resume: its configuration space checked against what
// the start and the power-down saved (and repaired, through the parent
// bridge when nothing else works), the video BIOS's state, its strap
// registers, a POST when the BIOS state was lost, the link width, and the
// extension registers the chip lost.
#include "bios/bios_interface.h"
#include "hardware/hw_steps.h"
#include "memory/gart.h"
#include "power/clock_start.h"
#include "power/power_internal.h"
#include "power/power_transitions.h"
#include "services/services.h"

namespace
{

// One extension register's address. Every list below uses it, and its place in kShadows decides
// which RegisterShadow slot holds the saved byte.
struct ShadowRegister {
    UCHAR Group, Index;
};

// Every extension register the power code writes back, kept at the start.
constexpr ShadowRegister kShadows[] = {
    {0, 0x31}, {0, 0x36}, {0, 0x37}, {0, 0x3D}, {0, 0x50}, {0, 0x52}, {0, 0x67}, {0, 0x68}, {0, 0x6F},
    {0, 0xA1}, {0, 0xAC}, {0, 0xAD}, {0, 0xAE}, {0, 0xAF}, {0, 0xC3}, {0, 0xC4}, {0, 0xC7}, {0, 0xC8},
    {0, 0xD0}, {1, 0x0D}, {1, 0x56}, {1, 0x8F}, {7, 0xE0}, {8, 0xD7}, {8, 0xF0}, {8, 0xF1},
};
// Slot i of RegisterShadow belongs to kShadows[i], so a longer table needs a larger
// QXGM_POWER_SHADOW_COUNT; otherwise QxgmSavePowerShadows would write past the array.
static_assert(sizeof kShadows / sizeof kShadows[0] <= QXGM_POWER_SHADOW_COUNT, "shadow slots");

// Finds the saved byte by linear search, so callers need not know slot numbers. A register absent
// from kShadows yields 0, which WriteBack would then write to the chip; whatever is added to the
// restore or strap lists must be added to kShadows too.
UCHAR Shadow(const QxgmAdapter *adapter, UCHAR group, UCHAR index)
{
    for (ULONG i = 0; i < sizeof kShadows / sizeof kShadows[0]; i++)
        if (kShadows[i].Group == group && kShadows[i].Index == index)
            return adapter->Power.RegisterShadow[i];
    return 0;
}

// The last argument of QxgmBiosWriteReg names the bits to keep. With 0 the whole byte is replaced
// by its shadow, so no current bit survives.
void WriteBack(QxgmAdapter *adapter, const ShadowRegister *list, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        QxgmBiosWriteReg(adapter, list[i].Group, list[i].Index, Shadow(adapter, list[i].Group, list[i].Index),
                         0);
}

// Written in this order by QxgmRestoreAfterPost, which skips (0, 0xD0) on chips outside family 9.
constexpr ShadowRegister kAfterPost[] = {{8, 0xD7}, {1, 0x56}, {0, 0x68}, {0, 0xD0},
                                         {0, 0x31}, {0, 0x50}, {0, 0x67}};
constexpr ShadowRegister kAfterSleep[] = {{0, 0x52}, {0, 0x3D}, {1, 0x8F}, {0, 0xA1}, {0, 0xAC},
                                          {0, 0xAD}, {0, 0xAE}, {0, 0xAF}, {0, 0xC3}, {0, 0xC4},
                                          {0, 0xC7}, {0, 0xC8}, {8, 0xD7}};
constexpr ShadowRegister kAfterSleepFamily9[] = {{1, 0x0D}, {7, 0xE0}};

// The strap registers: {group, mask, index}.
constexpr QxgmBiosStrapEntry kStraps[6] = {
    {0, 0x40, 0x36, 0}, {0, 0x67, 0x37, 0}, {0, 0x38, 0x68, 0},
    {0, 0x00, 0x6F, 0}, {8, 0x01, 0xF0, 0}, {8, 0x80, 0xF1, 0},
};

// Results of the BIOS strap service and of the POST. 0 and 16 both count as success; 22 and 23 ask
// the driver to repair the link width or BAR1 and then call again.
constexpr ULONG kResultSuccess = 0, kResultDone = 16, kResultLaneWidth = 22, kResultBar1 = 23;
constexpr ULONG kPostWindow = 0x2000000; // 32 MB

ULONG Bus(const QxgmAdapter *adapter)
{
    return adapter->Hw.Identity.BusNumber;
}

// The preset of all ones is also what a PCI read of an absent device returns, so a read that
// stores nothing cannot pass for a stale or zero value.
ULONG ReadOwnDword(QxgmAdapter *adapter, ULONG offset)
{
    ULONG value = 0xFFFFFFFF;
    QxgmReadConfig(&adapter->Hw, Bus(adapter), 0, 0, offset, 4, &value);
    return value;
}

// Assembles a little-endian dword: bytes 34 12 78 56 give 0x56781234. The cast keeps a top byte of
// 0x80 or more from being shifted into the sign bit of an int.
ULONG SavedDword(const UCHAR *image, ULONG offset)
{
    return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 | (ULONG)image[offset + 3] << 24;
}

// Expects a zeroed record. The values come from the shadows and not from the chip, so the BIOS
// gets the straps as they were when QxgmSavePowerShadows ran. The loop bound, EntryCount and the
// size of kStraps must change together.
void FillStrapRecord(QxgmAdapter *adapter, QxgmBiosStrapRecord *record, ULONG kind)
{
    record->Size = sizeof *record;
    record->Kind = kind;
    for (ULONG i = 0; i < 6; i++) {
        record->Entries[i] = kStraps[i];
        record->Entries[i].Value = Shadow(adapter, kStraps[i].Group, kStraps[i].Index);
    }
    record->EntryCount = 6;
}

// BAR1 back to what the start found; the two POST codes frame the rewrite.
void RepairBar1(QxgmAdapter *adapter, ULONG before)
{
    // When BAR1 already matches, nothing is written and neither POST code is emitted. Otherwise
    // the caller's code goes out first, and 0x85 follows only if the rewritten value does not read
    // back.
    const ULONG saved = QxgmBootConfigDword(adapter, 0x14);
    if (ReadOwnDword(adapter, 0x14) == saved)
        return;
    QxgmPostCode(adapter, before);
    QxgmPortWriteConfigDword(&adapter->Hw, Bus(adapter), 0, 0, 0x14, saved);
    if (ReadOwnDword(adapter, 0x14) != saved)
        QxgmPostCode(adapter, 0x85);
}

bool StrapServiceDone(ULONG result)
{
    return result == kResultSuccess || result == kResultDone;
}

} // namespace

ULONG QxgmBootConfigDword(QxgmAdapter *adapter, ULONG offset)
{
    // The mask rounds down to a dword and keeps the offset below 256: 0x2E reads the dword at
    // 0x2C.
    return SavedDword(adapter->Hw.RootPort.SavedAdapterConfig, offset & 0xFC);
}

// Has to run while the registers still hold good values, since every later write-back and strap
// record draws on these bytes.
VOID QxgmSavePowerShadows(QxgmAdapter *adapter)
{
    for (ULONG i = 0; i < sizeof kShadows / sizeof kShadows[0]; i++)
        adapter->Power.RegisterShadow[i] = QxgmBiosReadReg(adapter, kShadows[i].Group, kShadows[i].Index);
}

VOID QxgmSavePciConfig(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    // The first snapshot wins. While the flag is set, a repeated call leaves both the GART copy
    // and the configuration image alone, so values changed in between cannot replace the good
    // ones.
    if (power.PciConfigSaved)
        return;
    QxgmSaveGart(adapter);
    QxgmReadConfigSpace(&adapter->Hw, power.SavedPciConfig);
    power.PciConfigSaved = TRUE;
}

// Returns 1 only when vendor, device, subsystem and revision match at the first look. A mismatch
// returns 0 even if the rewrite succeeds; POST code 0x95 tells that it did not.
ULONG QxgmTestPciIds(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    const ULONG ids = QxgmBootConfigDword(adapter, 0), subsystem = QxgmBootConfigDword(adapter, 0x2C);
    const UCHAR revision = hw.RootPort.SavedAdapterConfig[8];
    auto same = [&]() {
        UCHAR rev = 0;
        QxgmReadConfigByte(&hw, Bus(adapter), 0, 0, 8, &rev);
        return ReadOwnDword(adapter, 0) == ids && ReadOwnDword(adapter, 0x2C) == subsystem && rev == revision;
    };
    if (same())
        return 1;
    // The values are read again and stored before the rewrite, so the registry keeps what was
    // wrong: the ID dword, the subsystem dword and the revision, in that order.
    UCHAR rev = 0;
    QxgmReadConfigByte(&hw, Bus(adapter), 0, 0, 8, &rev);
    const ULONG current[3] = {ReadOwnDword(adapter, 0), ReadOwnDword(adapter, 0x2C), rev};
    QxgmSetRegistryParameter(adapter, u"PowerTestHwIdsOfPciCfg", current, sizeof current);
    QxgmIncrementRegistryCounter(adapter, u"PowerTestHwIdsFailCount");
    QxgmPostCode(adapter, 0x94);
    QxgmPortWriteConfigDword(&hw, Bus(adapter), 0, 0, 0, ids);
    QxgmPortWriteConfigDword(&hw, Bus(adapter), 0, 0, 0x2C, subsystem);
    QxgmWriteConfigByte(&hw, Bus(adapter), 0, 0, 8, revision);
    if (!same())
        QxgmPostCode(adapter, 0x95);
    return 0;
}

// Compares against two images: the low command byte with the one QxgmSavePciConfig took, which
// must therefore have run, and BAR0 with the one from the start. As with the IDs, 0 means a
// mismatch was found, not that the repair failed.
ULONG QxgmTestPciConfig(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    const UCHAR *saved = adapter->Power.SavedPciConfig;
    const ULONG bar0 = QxgmBootConfigDword(adapter, 0x10);
    auto same = [&]() {
        UCHAR command = 0;
        QxgmReadConfigByte(&hw, Bus(adapter), 0, 0, 4, &command);
        return command == saved[4] && ReadOwnDword(adapter, 0x10) == bar0;
    };
    if (same())
        return 1;
    UCHAR current[256];
    QxgmReadConfigSpace(&hw, current);
    QxgmSetRegistryParameter(adapter, u"PowerTestPciCfgLast", saved, 256);
    QxgmSetRegistryParameter(adapter, u"PowerTestPciCfgCurrent", current, 256);
    QxgmIncrementRegistryCounter(adapter, u"PowerTestPciCfgFailCount");
    QxgmPostCode(adapter, 0x91);
    QxgmWriteConfigByte(&hw, Bus(adapter), 0, 0, 4, saved[4]);
    QxgmPortWriteConfigDword(&hw, Bus(adapter), 0, 0, 0x10, bar0);
    // The link reset is the last resort, used only when direct writes of the command byte and BAR0
    // do not hold.
    if (!same()) {
        QxgmPostCode(adapter, 0x92);
        QxgmResetLinkViaBridge(adapter);
        QxgmPostCode(adapter, 0x93);
    }
    return 0;
}

// Disables and re-enables the link at the parent bridge, then rewrites the adapter's configuration
// space. Without a bridge or its PCIe capability the reset is skipped, but the restore still runs
// and the result is still 1.
ULONG QxgmResetLinkViaBridge(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    UCHAR command = 0;
    QxgmReadConfigByte(&hw, Bus(adapter), 0, 0, 4, &command);
    // Command bit 1 enables memory decoding. Only with that set and BAR0 unchanged does the
    // adapter answer at its expected MMIO address, so bit 0 of (8, 0xA0) is cleared only then and
    // the register put back at the end.
    const bool quiet = ReadOwnDword(adapter, 0x10) == QxgmBootConfigDword(adapter, 0x10) && (command & 2);
    UCHAR a0 = 0;
    if (quiet) {
        a0 = QxgmBiosReadReg(adapter, 8, 0xA0);
        QxgmBiosWriteReg(adapter, 8, 0xA0, 0, 0xFE);
    }
    UCHAR bus, device, function, cap;
    if (QxgmFindParentBridge(&hw, &bus, &device, &function) &&
        QxgmFindPcieCapability(&hw, bus, device, function, &cap)) {
        // Offset 16 in the PCIe capability is Link Control, and bit 4 is Link Disable. Disabling
        // the link resets the device below it, which is why the configuration must be restored
        // afterwards. The two stalls add up to 400 ms of busy waiting.
        const ULONG control = cap + 16u;
        const USHORT link = QxgmPortReadConfigWord(&hw, bus, device, function, control);
        QxgmPortWriteConfigWord(&hw, bus, device, function, control, (USHORT)(link | 0x10));
        QxgmStallMicroseconds(200000);
        QxgmPortWriteConfigWord(&hw, bus, device, function, control, (USHORT)(link & ~0x10));
        QxgmStallMicroseconds(200000);
    }
    // The saved image, adjusted when the saved BAR1 was a 64-bit BAR that
    // now reads as a 32-bit one.
    UCHAR image[256];
    // Works on a copy so that SavedPciConfig stays as it was taken and a later reset starts from
    // the same image.
    RtlCopyMemory(image, adapter->Power.SavedPciConfig, sizeof image);
    // Bits 2:1 of a BAR give its type, 2 meaning 64-bit. A saved low byte of 0x0C has type 2;
    // clearing 0x04 leaves 0x08, a 32-bit prefetchable BAR. The bytes at 0xC2 and 0xC8 to 0xCD are
    // changed along with it.
    if (((image[0x14] >> 1) & 3) == 2 && ((ReadOwnDword(adapter, 0x14) >> 1) & 3) == 0) {
        image[0x14] &= ~0x04;
        image[0xC2] &= ~0x80;
        image[0xC8] = image[0xCC];
        image[0xC9] = image[0xCD];
        image[0xCC] = image[0xCD] = 0;
    }
    QxgmRestoreConfigSpace(&hw, image, nullptr);
    if (quiet)
        QxgmBiosWriteReg(adapter, 8, 0xA0, a0, 0);
    return 1;
}

// Goes from cheap register checks to BIOS calls, and the first failure ends it. Index 8 must read
// back from the sequencer unless bit 1 of 0x850C was set. Both clocks must then lie from 101 to
// 4999, so a zero or absurd clock counts as a lost BIOS state.
BOOLEAN QxgmIsVbiosAlive(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    const UCHAR status = QxgmReadRegisterByteAt(adapter, 0x850C);
    if (!(QxgmHwRead8(&hw, QXGM_MMIO_SEQ_INDEX - 1) & 1))
        return FALSE;
    QxgmHwWrite8(&hw, QXGM_MMIO_SEQ_INDEX, 8);
    if (QxgmHwRead8(&hw, QXGM_MMIO_SEQ_INDEX) != 8 && !(status & 2))
        return FALSE;
    ULONG memory = 0, engine = 0;
    if (QxgmVbiosGetClock(&hw, 0, &memory) != 0 || QxgmVbiosGetClock(&hw, 4, &engine) != 0)
        return FALSE;
    return memory > 100 && memory < 5000 && engine > 100 && engine < 5000;
}

VOID QxgmCheckStrapRegisters(QxgmAdapter *adapter)
{
    if (adapter->Hw.ChipClassIndex != QXGM_CLASS_INDEX_900F_6122)
        return;
    QXBIOS_SERVICE service = nullptr;
    // The service is optional: a BIOS without it, like a failed allocation below, ends the check
    // silently.
    if (CBiosGetProcAddress("CBiosCheckAndRestoreStrapReg", &service) != CBIOS_SUCCESS || !service)
        return;
    auto *record = static_cast<QxgmBiosStrapRecord *>(QxgmAllocatePool(0, 256, QXGM_POOL_TAG));
    if (!record)
        return;
    RtlZeroMemory(record, 256);
    FillStrapRecord(adapter, record, 1);
    QxgmPostCode(adapter, 0x82);
    ULONG result = service(adapter->Hw.BiosHandle, record);
    // BAR1 comes before the lane width, and each repair is followed by one new call. Results 23,
    // 22, 0 run both repairs and end well; a 23 returned after the lane repair is not handled
    // again and ends in code 0x8B.
    if (result == kResultBar1) {
        QxgmPostCode(adapter, 0x83);
        RepairBar1(adapter, 0x84);
        QxgmPostCode(adapter, 0x86);
        result = service(adapter->Hw.BiosHandle, record);
    }
    if (result == kResultLaneWidth) {
        QxgmPostCode(adapter, 0x87);
        QxgmRestoreLaneWidth(adapter);
        QxgmPostCode(adapter, 0x88);
        result = service(adapter->Hw.BiosHandle, record);
        if (result == kResultLaneWidth)
            QxgmPostCode(adapter, 0x89);
    }
    if (!StrapServiceDone(result))
        QxgmPostCode(adapter, 0x8B);
    QxgmFreePool(record);
}

// Returns 0 only when the record cannot be allocated. A POST that keeps failing still returns 1
// and shows in the registry and the POST codes.
ULONG QxgmRedoPost(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    auto *record = static_cast<QxgmBiosStrapRecord *>(QxgmAllocatePool(0, 256, QXGM_POOL_TAG));
    if (!record)
        return 0;
    RtlZeroMemory(record, 256);
    record->Size = sizeof *record;
    record->Kind = 1;
    if (hw.ChipClassIndex == QXGM_CLASS_INDEX_900F_6122)
        FillStrapRecord(adapter, record, 1);
    // The POST sees at most 32 MB of the frame buffer.
    const ULONG length = hw.FrameBufferBarLength && hw.FrameBufferBarLength < kPostWindow
                             ? hw.FrameBufferBarLength
                             : kPostWindow;
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = (LONGLONG)hw.FrameBufferPhysical;
    PVOID mapped = QxgmMapRange(adapter, physical, length, QXGM_MAP_WRITE_COMBINED);
    QxgmBiosPostMemory memory = {sizeof memory, mapped, length};
    auto post = [&]() {
        QxgmPostCode(adapter, 0x97);
        // If the mapping failed, the POST runs without a memory description instead of being
        // skipped.
        const ULONG r = CBiosPost(hw.BiosHandle, mapped ? &memory : nullptr, record);
        QxgmPostCode(adapter, 0x45);
        return r;
    };
    ULONG result = post();
    if (result == kResultBar1) {
        QxgmPostCode(adapter, 0x98);
        RepairBar1(adapter, 0x99);
        QxgmPostCode(adapter, 0x9A);
        result = post();
    }
    if (result == kResultLaneWidth) {
        QxgmPostCode(adapter, 0x9B);
        QxgmRestoreLaneWidth(adapter);
        QxgmPostCode(adapter, 0x9C);
        result = post();
        if (result == kResultLaneWidth)
            QxgmPostCode(adapter, 0x9D);
    }
    // The failing result is recorded before one last attempt, whose own result is not examined.
    // With both repairs taken, the POST can thus run four times.
    if (!StrapServiceDone(result)) {
        QxgmPostCode(adapter, 0x46);
        QxgmSetRegistryParameter(adapter, u"PowerTestCBPostErr", &result, sizeof result);
        QxgmIncrementRegistryCounter(adapter, u"PowerTestCBPostFailCount");
        QxgmPostCode(adapter, 0x9F);
        CBiosPost(hw.BiosHandle, mapped ? &memory : nullptr, record);
        QxgmPostCode(adapter, 0xA0);
    }
    // The mapping and the record must outlive that last attempt, as it uses both.
    if (mapped)
        QxgmUnmapMemory(adapter, mapped);
    QxgmFreePool(record);
    return 1;
}

ULONG QxgmRestoreLaneWidth(QxgmAdapter *adapter)
{
    const UCHAR crtc37 = QxgmBiosReadReg(adapter, 0, 0x37), f1 = QxgmBiosReadReg(adapter, 8, 0xF1);
    const UCHAR saved37 = Shadow(adapter, 0, 0x37), savedF1 = Shadow(adapter, 8, 0xF1);
    const ULONG saved = QxgmLaneBitsToWidth(saved37, savedF1);
    // Only a narrower link is repaired. With a saved width of 16 and a current one of 8 it goes
    // on; a link as wide as saved or wider is left alone and counts as success.
    if (QxgmLaneBitsToWidth(crtc37, f1) >= saved)
        return 1;
    QxgmBiosWriteReg(adapter, 0, 0x37, saved37 & 0x10, 0xEF);
    QxgmBiosWriteReg(adapter, 8, 0xF1, savedF1 & 0x04, 0xFB);
    // Retraining makes sense only once both strap bits hold their saved values. If either does not
    // read back, the function gives up with 0 and leaves the link untouched.
    if ((QxgmBiosReadReg(adapter, 0, 0x37) & 0x10) != (saved37 & 0x10) ||
        (QxgmBiosReadReg(adapter, 8, 0xF1) & 0x04) != (savedF1 & 0x04)) {
        QxgmPostCode(adapter, 0x8D);
        return 0;
    }
    QxgmPostCode(adapter, 0x8E);
    QxgmRetrainPcieLink(adapter, saved);
    QxgmPostCode(adapter, 0x8F);
    return 1;
}

VOID QxgmRestoreAfterPost(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (hw.BridgeVendorId == QXGM_BRIDGE_VENDOR_NVIDIA && hw.ChipClass == QXGM_CHIP_CLASS_8E00 &&
        hw.BusInterface == 1) {
        QxgmBridgePcieRegs host = {};
        if (QxgmReadBridgePcieRegs(&hw, 0, &host)) {
            const UCHAR *root = hw.RootPort.SavedConfig;
            const UCHAR cap = hw.RootPort.PcieCap;
            // Offset 8 in the PCIe capability is Device Control. Without a known capability the
            // current value stands in for the saved one, so the comparison below finds no
            // difference and nothing is written.
            const USHORT saved = cap ? (USHORT)(root[cap + 8] | root[cap + 9] << 8) : host.DeviceControl;
            if (host.DeviceControl != saved) {
                // The saved value goes to bus 0 first and then to the adapter's bus, so both ends
                // of the link get the same Device Control setting.
                QxgmUpdateBridgeDeviceControl(&hw, 0, 0, saved);
                QxgmUpdateBridgeDeviceControl(&hw, Bus(adapter), 0, saved);
            }
        }
    }
    // Registers are written one at a time so that (0, 0xD0) can be left out while the others keep
    // their order.
    for (const ShadowRegister &r : kAfterPost)
        if (!(r.Group == 0 && r.Index == 0xD0) || hw.ChipFamily == QXGM_FAMILY_9)
            WriteBack(adapter, &r, 1);
}

VOID QxgmRestoreAfterSleep(QxgmAdapter *adapter)
{
    WriteBack(adapter, kAfterSleep, sizeof kAfterSleep / sizeof kAfterSleep[0]);
    if (adapter->Hw.ChipFamily == QXGM_FAMILY_9)
        WriteBack(adapter, kAfterSleepFamily9, sizeof kAfterSleepFamily9 / sizeof kAfterSleepFamily9[0]);
}

// Bit 0 of mask drives 0x82A0 and bit 1 drives 0x33040; the extension bit is set for any nonzero
// mask. A mask of 2 clears the first, sets the second and sets the extension bit.
VOID QxgmSetAudioRouteBits(QxgmAdapter *adapter, ULONG mask)
{
    const ULONG a = QxgmReadRegisterAt(adapter, 0x82A0);
    QxgmWriteRegisterAt(adapter, 0x82A0, (mask & 1) ? a | 0x10 : a & ~0x10u);
    const ULONG b = QxgmReadRegisterAt(adapter, 0x33040);
    QxgmWriteRegisterAt(adapter, 0x33040, (mask & 2) ? b | 0x10 : b & ~0x10u);
    // Keeping 0xBF matters because (8, 0xF1) also holds the link-width bit 0x04 that
    // QxgmRestoreLaneWidth depends on.
    QxgmBiosWriteReg(adapter, 8, 0xF1, mask ? 0x40 : 0, 0xBF);
}
