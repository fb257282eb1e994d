// The timeout dump's formatting blocks and the report itself.
#include "command/dump.h"

#include <cstring>
#include <initializer_list>

#include "services/services.h"

namespace
{

constexpr ULONG kRowBytes = 16;

// Days from 1601-01-01 to a civil date, and back (proleptic Gregorian).
VOID CivilFromDays(LONGLONG days, ULONG *year, ULONG *month, ULONG *day)
{
    // Shift to an era count from 0000-03-01: 1601-01-01 is day 584694.
    LONGLONG z = days + 584694;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const ULONG doe = static_cast<ULONG>(z - era * 146097);
    const ULONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const ULONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const ULONG mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<ULONG>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

} // namespace

ULONG QxgmDumpBytes(PCHAR buffer, ULONG size, const UCHAR *data, ULONG count, ULONG startOffset)
{
    if (count == 0)
        return 1;
    ULONG ok = QxgmFormatString(buffer, size, "########   #0 #1 #2 #3 #4 #5 #6 #7 #8 #9 #A #B #C #D #E #F\n");
    const ULONG rows = (count - 1) / kRowBytes + 1;
    for (ULONG row = 0; row < rows; row++) {
        ok &= QxgmFormatString(buffer, size, "%08x  ", static_cast<unsigned>(startOffset + kRowBytes * row));
        const ULONG inRow = row + 1 == rows && count % kRowBytes ? count % kRowBytes : kRowBytes;
        for (ULONG i = 0; i < inRow; i++)
            ok &= QxgmFormatString(buffer, size, i + 1 == inRow ? " %02x\n" : " %02x",
                                   data[row * kRowBytes + i]);
        // A full buffer is noticed at the end of a row.
        if (!ok)
            return 0;
    }
    return 1;
}

ULONG QxgmDumpDwords(PCHAR buffer, ULONG size, const VOID *data, ULONG byteCount, ULONG startOffset)
{
    if (byteCount < 4)
        return 1;
    const ULONG dwords = byteCount / 4;
    const auto *bytes = static_cast<const UCHAR *>(data);
    ULONG ok = 1;
    for (ULONG first = 0; first < dwords; first += kRowBytes / 4) {
        ok &= QxgmFormatString(buffer, size, "%08x  ", static_cast<unsigned>(startOffset + first * 4));
        const ULONG inRow = dwords - first < kRowBytes / 4 ? dwords - first : kRowBytes / 4;
        for (ULONG i = 0; i < inRow; i++) {
            ULONG value;
            std::memcpy(&value, bytes + (first + i) * 4, 4);
            ok &= QxgmFormatString(buffer, size, i + 1 == inRow ? " %08x\n" : " %08x",
                                   static_cast<unsigned>(value));
        }
        if (!ok)
            return 0;
    }
    return 1;
}

ULONG QxgmFormatTimeStamp(PCHAR buffer, ULONG size, LONGLONG systemTime)
{
    // The simulated machine keeps local time in UTC.
    const LONGLONG ms = systemTime / 10000;
    const LONGLONG days = ms / 86400000;
    ULONG rest = static_cast<ULONG>(ms - days * 86400000);
    ULONG year, month, day;
    CivilFromDays(days, &year, &month, &day);
    const unsigned hour = rest / 3600000, minute = rest / 60000 % 60, second = rest / 1000 % 60,
                   milli = rest % 1000;
    ULONG ok = QxgmFormatString(buffer, size, "%04d/", static_cast<int>(year));
    ok &= QxgmFormatString(buffer, size, "%02d/", static_cast<int>(month));
    ok &= QxgmFormatString(buffer, size, "%02d ", static_cast<int>(day));
    ok &= QxgmFormatString(buffer, size, "%02d:", static_cast<int>(hour));
    ok &= QxgmFormatString(buffer, size, "%02d:", static_cast<int>(minute));
    ok &= QxgmFormatString(buffer, size, "%02d:", static_cast<int>(second));
    ok &= QxgmFormatString(buffer, size, "%03d ", static_cast<int>(milli));
    return ok;
}

ULONG QxgmFormatDebugBus(const ULONG (*values)[QXGM_DEBUG_BUS_BLOCKS], PCHAR buffer, ULONG size)
{
    ULONG ok = QxgmFormatString(buffer, size, "*********Hardware Debug Bus Information*****\n");
    ok &= QxgmFormatString(buffer, size,
                           "########        TLT      TLR      DLT      DLR      MAC      TLM      MSG      "
                           "PMC      CIF     MISC      BIU\n");
    for (ULONG line = 0; line < QXGM_DEBUG_BUS_LINES; line++) {
        ok &= QxgmFormatString(buffer, size, "%08x  ", static_cast<unsigned>(line));
        for (ULONG block = 0; block < QXGM_DEBUG_BUS_BLOCKS; block++)
            ok &= QxgmFormatString(buffer, size, " %08x", static_cast<unsigned>(values[line][block]));
        ok &= QxgmFormatString(buffer, size, "\n");
    }
    return ok;
}

ULONG QxgmDumpThermalHistory(const QxgmThermalRecord *history, PCHAR buffer, ULONG size)
{
    QxgmFormatString(buffer, size, "*********TSensor History Information*****\n");
    QxgmFormatString(buffer, size, "### Time ###              Eclk   Iclk   Mclk   Lane    Vlt   Zone\n");
    for (ULONG i = 0; i < QXGM_THERMAL_HISTORY_ENTRIES; i++) {
        const QxgmThermalRecord &r = history[i];
        char stamp[64] = {};
        QxgmFormatTimeStamp(stamp, sizeof stamp, r.Time);
        QxgmFormatString(buffer, size, "%s  ", stamp);
        for (ULONG value : {r.EngineClock, r.InterfaceClock, r.MemoryClock, r.Lanes, r.Voltage})
            QxgmFormatString(buffer, size, "%4d   ", static_cast<int>(value));
        QxgmFormatString(buffer, size, "%4d   \n", static_cast<int>(r.Zone));
    }
    return 1;
}

ULONG QxgmDumpSourceMode(const QxgmSourceModeRecord *m, PCHAR buffer, ULONG size)
{
    ULONG ok = QxgmFormatString(buffer, size, "OSMode 0: %d * %d * %dbpp * %dHz\n",
                                static_cast<int>(m->Width), static_cast<int>(m->Height),
                                static_cast<int>(m->BitsPerPixel), static_cast<int>(m->Refresh));
    ok &= QxgmFormatString(buffer, size, "OSMode 0: dmColorDeptchBit: 0x%X\n",
                           static_cast<unsigned>(m->ColorDepthBits));
    ok &= QxgmFormatString(buffer, size, "OSMode 0: dmDisplayFlags:   0x%X\n",
                           static_cast<unsigned>(m->DisplayFlags));
    ok &= QxgmFormatString(buffer, size, "OSMode 0: SourceId:         0x%X\n",
                           static_cast<unsigned>(m->SourceId));
    ok &= QxgmFormatString(buffer, size, "OSMode 0: ScreenStride:     0x%X\n",
                           static_cast<unsigned>(m->Stride));
    return ok;
}

ULONG QxgmDumpTarget(const QxgmTargetRecord *t, PCHAR buffer, ULONG size)
{
    ULONG ok = QxgmFormatString(buffer, size, "Target: SourceID :%d\n", static_cast<int>(t->SourceId));
    ok &= QxgmFormatString(buffer, size, "Target: Device :0x%08x\n", static_cast<unsigned>(t->Devices));
    ok &= QxgmFormatString(buffer, size, "Target: IGA: %d\n", static_cast<int>(t->Iga));
    ok &= QxgmFormatString(buffer, size, "Target: %d * %d * %dbpp * %dHz\n",
                           static_cast<int>(t->PackedSize >> 16), static_cast<int>(t->PackedSize & 0xFFFF),
                           static_cast<int>(t->BitsPerPixel), static_cast<int>(t->Refresh));
    return ok;
}

namespace
{

VOID FlipBlock(PCHAR buffer, ULONG size, ULONG iga, const QxgmDumpIgaFlips &f)
{
    const unsigned n = static_cast<unsigned>(iga);
    QxgmFormatString(buffer, size, "IGA %u Flip Pending:                    0x%X\n", n,
                     static_cast<unsigned>(f.Pending));
    QxgmFormatString(buffer, size, "IGA %u Flip Requests:                   0x%X\n", n,
                     static_cast<unsigned>(f.Requests));
    QxgmFormatString(buffer, size, "IGA %u Flip Count:                      0x%X\n", n,
                     static_cast<unsigned>(f.Count));
    for (ULONG j = 0; j < QXGM_DUMP_FLIP_DEPTH; j++) {
        const int k = static_cast<int>(j);
        QxgmFormatString(buffer, size, "IGA %u MMIO Flip Source ID      [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioSourceId[j]));
        QxgmFormatString(buffer, size, "IGA %u MMIO Flip Target ID      [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioTargetId[j]));
        QxgmFormatString(buffer, size, "IGA %u MMIO Last Requested Flip [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioRequested[j]));
        QxgmFormatString(buffer, size, "IGA %u MMIO Last Reported Flip  [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioReported[j]));
        QxgmFormatString(buffer, size, "IGA %u MMIO Flip on Mode Change [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioOnModeChange[j]));
        QxgmFormatString(buffer, size, "IGA %u MMIO Flip Report Time    [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.MmioReportTime[j]));
        QxgmFormatString(buffer, size, "IGA %u DMA Last Requested Flip  [%d]:   0x%X\n", n, k,
                         static_cast<unsigned>(f.DmaRequested[j]));
    }
}

} // namespace

VOID QxgmFormatTimeoutDump(const QxgmTimeoutDumpInputs *in, PCHAR buffer, ULONG size)
{
    if (!in || !buffer || size == 0)
        return;
    QxgmFormatString(buffer, size,
                     "*******************ZoV TDR Dump Info************************************\n");
    char stamp[64] = {};
    QxgmFormatTimeStamp(stamp, sizeof stamp, in->Now);
    QxgmFormatString(buffer, size, "TDR at %s \n", stamp);
    QxgmFormatString(buffer, size, "the CRA7_C is 0x%02x\n", static_cast<unsigned>(in->Cra7));

    const int bus = static_cast<int>(in->Bus), device = static_cast<int>(in->Device);
    QxgmFormatString(buffer, size, "PCI Config Data at Boot time: Bus:%d Dev:%d Fun:0\n", bus, device);
    QxgmDumpBytes(buffer, size, in->BootConfig, QXGM_DUMP_CONFIG_BYTES, 0);
    QxgmFormatString(buffer, size, "Pcie Root Port Config Data at Boot time: Bus:0 Dev:1 Fun:0\n");
    QxgmDumpBytes(buffer, size, in->BootRootPort, QXGM_DUMP_CONFIG_BYTES, 0);
    QxgmFormatString(buffer, size, "PCI Config Data at TDR time: Bus:%d Dev:%d Fun:0\n", bus, device);
    QxgmDumpBytes(buffer, size, in->Config, QXGM_DUMP_CONFIG_BYTES, 0);
    QxgmFormatString(buffer, size, "Pcie Root Port Config Data at TDR time: Bus:0 Dev:1 Fun:0\n");
    QxgmDumpBytes(buffer, size, in->RootPort, QXGM_DUMP_CONFIG_BYTES, 0);

    QxgmFormatString(buffer, size, "hAdapter: 0x%X\n", static_cast<unsigned>(in->AdapterAddress));
    QxgmFormatString(buffer, size, "PCIDeviceID: 0x%X\n", static_cast<unsigned>(in->DeviceId));
    QxgmFormatString(buffer, size, "PCIVendorID: 0x%X\n", static_cast<unsigned>(in->VendorId));
    QxgmFormatString(buffer, size, "PCISubSystemID: 0x%X\n", static_cast<unsigned>(in->SubsystemId));
    QxgmFormatString(buffer, size, "PCISubSystemVendorID: 0x%X\n",
                     static_cast<unsigned>(in->SubsystemVendorId));
    QxgmFormatString(buffer, size, "ulDriverInternalVersion: %d\n",
                     static_cast<int>(QXGM_DRIVER_INTERNAL_VERSION));
    QxgmFormatString(buffer, size, "ulChipRevision: %d\n", static_cast<int>(in->Revision));
    QxgmFormatString(buffer, size, "BiosVersionInfo: 0x%X\n", static_cast<unsigned>(in->BiosVersion));
    QxgmFormatString(buffer, size, "bMAMMPrimaryAdapter: 0x%X\n", static_cast<unsigned>(in->MammPrimary));
    QxgmFormatString(buffer, size, "AdapterMemorySize: 0x%X\n", static_cast<unsigned>(in->MemorySize));
    QxgmFormatString(buffer, size, "ulAvailableAdapterMemorySize: 0x%X\n",
                     static_cast<unsigned>(in->AvailableMemory));
    QxgmFormatString(buffer, size, "ulMaxMclk: %d\n", static_cast<int>(in->MaxMclk));
    QxgmFormatString(buffer, size, "ulMaxEclk: %d\n", static_cast<int>(in->MaxEclk));
    QxgmFormatString(buffer, size, "ulMaxIclk: %d\n", static_cast<int>(in->MaxIclk));
    QxgmFormatString(buffer, size, "ulCurrentMclk: %d\n", static_cast<int>(in->CurrentMclk));
    QxgmFormatString(buffer, size, "ulCurrentEclk: %d\n", static_cast<int>(in->CurrentEclk));
    QxgmFormatString(buffer, size, "ulCurrentIclk: %d\n", static_cast<int>(in->CurrentIclk));
    QxgmFormatString(buffer, size, "current temperature: %d\n", static_cast<int>(in->Temperature));
    QxgmFormatString(buffer, size, "last fence ID when change clocks: %d\n",
                     static_cast<int>(in->ClockChangeFence));
    QxgmFormatString(buffer, size, "current FenceID: %d\n", static_cast<int>(in->CurrentFence));

    QxgmFormatString(buffer, size, "Device: ActivatedCaps:    0x%X\n",
                     static_cast<unsigned>(in->ActivatedCaps));
    QxgmFormatString(buffer, size, "Device: ConnectStatus:    0x%X\n",
                     static_cast<unsigned>(in->ConnectStatus));
    QxgmFormatString(buffer, size, "Device: bTandrelMode:    0x%X\n", static_cast<unsigned>(in->TandemMode));
    QxgmFormatString(buffer, size, "Device: DisplayDevices:    0x%X\n",
                     static_cast<unsigned>(in->DisplayDevices));
    QxgmFormatString(buffer, size, "Device: DisplayOutsPreferred:    0x%X\n",
                     static_cast<unsigned>(in->DisplayOutsPreferred));
    QxgmFormatString(buffer, size, "Device: SAMM_DisplayOutsPreferred:    0x%X\n",
                     static_cast<unsigned>(in->SammDisplayOutsPreferred));
    QxgmFormatString(buffer, size, "Device: bSAMMEnabled:    0x%X\n", static_cast<unsigned>(in->SammEnabled));
    QxgmFormatString(buffer, size, "Device: bIGA1Status:    0x%X\n", static_cast<unsigned>(in->Iga1Status));
    QxgmFormatString(buffer, size, "Device: bIGA2Status:    0x%X\n", static_cast<unsigned>(in->Iga2Status));
    QxgmFormatString(buffer, size, "Device: Vsync 1 Enabled:%d\n", static_cast<int>(in->InterruptEnable & 1));
    QxgmFormatString(buffer, size, "Device: Vsync 2 Enabled:%d\n", static_cast<int>(in->InterruptEnable & 4));

    QxgmDumpSourceMode(&in->Modes[0], buffer, size);
    if (in->SeparateSources)
        QxgmDumpSourceMode(&in->Modes[1], buffer, size);
    QxgmDumpTarget(&in->Targets[0], buffer, size);
    if (in->DualView)
        QxgmDumpTarget(&in->Targets[1], buffer, size);

    QxgmFormatString(buffer, size, "Power: SuspendOrHibInProgress:    0x%X\n",
                     static_cast<unsigned>(in->SuspendOrHib));
    QxgmFormatString(buffer, size, "Power: bPowerSaveFeatureAvail:    0x%X\n",
                     static_cast<unsigned>(in->PowerSaveAvailable));
    QxgmFormatString(buffer, size, "Power: bBatteryPowerInUse:    0x%X\n",
                     static_cast<unsigned>(in->BatteryInUse));
    QxgmFormatString(buffer, size, "Power: ulCurrentPowerSaveSetting:    0x%X\n",
                     static_cast<unsigned>(in->PowerSaveSetting));
    QxgmFormatString(buffer, size, "Power: bVoltageScalingEnabled:    0x%X\n",
                     static_cast<unsigned>(in->VoltageScaling));

    if (in->OsVersion >= 0x601) {
        QxgmFormatString(buffer, size, "Last SetVidpnSourceAddress\n");
        QxgmFormatString(buffer, size, "   VidPnSourceId:%d\n", static_cast<int>(in->SourceAddressSourceId));
        QxgmFormatString(buffer, size, "   PrimarySegment:%d\n", static_cast<int>(in->SourceAddressSegment));
        QxgmFormatString(buffer, size, "   PrimaryAddress:%d\n", static_cast<int>(in->SourceAddress));
        QxgmFormatString(buffer, size, "   Flags:%d\n", static_cast<int>(in->SourceAddressFlags));
        QxgmFormatString(buffer, size, "Last Requested Flip Address:           0x%X\n",
                         static_cast<unsigned>(in->LastRequestedFlip));
        QxgmFormatString(buffer, size, "Last Reported Flip Address:            0x%X\n",
                         static_cast<unsigned>(in->LastReportedFlip));
        FlipBlock(buffer, size, 1, in->Flips[0]);
        QxgmFormatString(buffer, size, "\n\n\n\n");
        FlipBlock(buffer, size, 2, in->Flips[1]);
    }

    QxgmFormatString(buffer, size, "CSP Register Dump: \n");
    QxgmDumpDwords(buffer, size, in->Csp, sizeof in->Csp, QXGM_DUMP_CSP_FIRST);
    QxgmFormatDebugBus(in->DebugBus, buffer, size);
    QxgmFormatString(buffer, size, "BuildPagingBuffer: Swizzle/Unswizzle transfer times = 0x%X\n",
                     static_cast<unsigned>(in->SwizzleTransfers));
    QxgmFormatString(buffer, size, "3D: KMD 3DBltCount = 0x%X\n", static_cast<unsigned>(in->Blt3dCount));
    QxgmDumpThermalHistory(in->Thermal, buffer, size);
}

VOID QxgmWriteTimeoutDump(QxgmAdapter *adapter, PCHAR buffer, ULONG size)
{
    if (!adapter || !buffer || size == 0)
        return;
    buffer[0] = 0;
    auto *inputs = static_cast<QxgmTimeoutDumpInputs *>(
        QxgmAllocatePool(0, sizeof(QxgmTimeoutDumpInputs), QXGM_POOL_TAG));
    if (!inputs)
        return;
    QxgmGatherTimeoutDump(adapter, inputs);
    QxgmFormatTimeoutDump(inputs, buffer, size);
    QxgmFreePool(inputs);
}
