// What the timeout dump prints, gathered from the adapter's areas (the
// power words from the power area). Parts of the driver not built here yet
// (the VidPN source modes and targets, the scan-out flip code) answer 0
// through the display accessor at the end.
#include <cstring>

#include "bios/bios_interface.h"
#include "command/dump.h"
#include "command/paging.h"
#include "core/adapter.h"
#include "hardware/hw_steps.h"
#include "power/power.h"

namespace
{

constexpr ULONG kRegInterruptEnable = 0x8508;
constexpr UCHAR kCra7Group = 8, kCra7Index = 0xA7;

ULONG StatsRead32(QxgmAdapter *adapter, ULONG offset)
{
    ULONG value = 0;
    if (auto *stats = static_cast<PUCHAR>(adapter->SubmissionShared))
        std::memcpy(&value, stats + offset, sizeof value);
    return value;
}

} // namespace

VOID QxgmReadDebugBus(QxgmAdapter *adapter, ULONG (*values)[QXGM_DEBUG_BUS_BLOCKS])
{
    constexpr ULONG kSelect = 0x8A00, kData = 0x8A04;
    for (ULONG block = 0; block < QXGM_DEBUG_BUS_BLOCKS; block++)
        for (ULONG line = 0; line < QXGM_DEBUG_BUS_LINES; line++) {
            QxgmWriteRegisterAt(adapter, kSelect, block << 3 | line);
            values[line][block] = QxgmReadRegisterAt(adapter, kData + 4 * block);
        }
}

ULONG QxgmDumpDebugBus(QxgmAdapter *adapter, PCHAR buffer, ULONG size)
{
    ULONG values[QXGM_DEBUG_BUS_LINES][QXGM_DEBUG_BUS_BLOCKS];
    QxgmReadDebugBus(adapter, values);
    return QxgmFormatDebugBus(values, buffer, size);
}

VOID QxgmGatherTimeoutDump(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *in)
{
    std::memset(in, 0, sizeof *in);
    QxgmHardware &hw = adapter->Hw;
    in->Now = QxgmSystemTime();
    in->OsVersion = adapter->OsVersion;
    in->Cra7 = QxgmBiosReadReg(adapter, kCra7Group, kCra7Index);
    in->Bus = hw.Identity.BusNumber;
    in->Device = hw.Identity.DeviceFunction;
    std::memcpy(in->BootConfig, hw.RootPort.SavedAdapterConfig, sizeof in->BootConfig);
    std::memcpy(in->BootRootPort, hw.RootPort.SavedConfig, sizeof in->BootRootPort);
    QxgmReadConfig(&hw, hw.Identity.BusNumber, 0, 0, 0, sizeof in->Config, in->Config);
    // The root port byte by byte; its title stays fixed wherever it lies.
    if (hw.RootPort.Found)
        for (ULONG i = 0; i < sizeof in->RootPort; i++)
            QxgmReadConfigByte(&hw, hw.RootPort.Bus, hw.RootPort.Device, 0, i, &in->RootPort[i]);

    in->AdapterAddress = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(adapter));
    in->DeviceId = hw.Identity.DeviceId;
    in->VendorId = hw.Identity.VendorId;
    in->SubsystemId = hw.Identity.SubsystemId;
    in->SubsystemVendorId = hw.Identity.SubsystemVendorId;
    in->Revision = hw.Identity.RevisionId;
    in->BiosVersion = hw.BiosVersion;
    in->MammPrimary = QxgmHybridMode && adapter->LeadLink;
    in->MemorySize = hw.VideoMemorySize;
    in->AvailableMemory = hw.Layout.UsableLocal;
    in->MaxMclk = hw.MaxMemoryClock;
    in->MaxEclk = hw.MaxEngineClock;
    in->MaxIclk = hw.MaxInterfaceClock;
    in->CurrentFence = adapter->Submission.ReportedFence;
    in->ActivatedCaps = hw.ActivatedCaps;
    in->InterruptEnable = QxgmReadRegisterAt(adapter, kRegInterruptEnable);

    for (ULONG i = 0; i < QXGM_DUMP_CSP_REGISTERS; i++)
        in->Csp[i] = QxgmReadRegisterAt(adapter, QXGM_DUMP_CSP_FIRST + 4 * i);
    // All 88 values are read before anything is printed.
    QxgmReadDebugBus(adapter, in->DebugBus);
    in->SwizzleTransfers = StatsRead32(adapter, QXGM_STATS_SWIZZLE_TRANSFERS);
    in->Blt3dCount = adapter->Present.Blt3dCount;
    QxgmDumpPowerWords(adapter, in);
    QxgmDumpDisplayWords(adapter, in);
}

VOID QxgmDumpDisplayWords(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *in)
{
    const QxgmDisplayState &display = adapter->Display;
    in->DisplayDevices = display.DisplayDevices;
    in->DisplayOutsPreferred = display.DisplayOutsPreferred;
    in->SammDisplayOutsPreferred = display.SammDisplayOutsPreferred;
    in->SeparateSources = display.SeparateSources;
    in->DualView = display.DualView;
    in->SammEnabled = display.SeparateSources;
    // Source modes and targets come with the VidPN code; the scan-out's,
    // the interrupt routine's and Patch's flip histories are here.
    const QxgmScanoutState &scanout = adapter->Scanout;
    in->SourceAddressSourceId = scanout.LastCall.Source;
    in->SourceAddressSegment = scanout.LastCall.Segment;
    in->SourceAddress = scanout.LastCall.Address;
    in->SourceAddressFlags = scanout.LastCall.Flags;
    in->LastReportedFlip = adapter->Interrupt.LastReportedFlipAddress;
    for (ULONG iga = 0; iga < 2; iga++) {
        const QxgmIgaFlip &flip = adapter->Interrupt.IgaFlip[iga];
        const QxgmScanoutIgaHistory &history = scanout.Igas[iga];
        QxgmDumpIgaFlips &out = in->Flips[iga];
        out.Pending = flip.FlipPending;
        out.Requests = history.Flips;
        out.Count = flip.FlipCount;
        for (ULONG j = 0; j < QXGM_DUMP_FLIP_DEPTH; j++) {
            out.MmioSourceId[j] = history.Source[j];
            out.MmioTargetId[j] = flip.TargetHistory[j];
            out.MmioRequested[j] = history.Address[j] * 4;
            out.MmioReported[j] = flip.AddressHistory[j];
            out.MmioOnModeChange[j] = history.ModeChange[j];
            out.MmioReportTime[j] = static_cast<ULONG>(history.FlipTime[j]);
            out.DmaRequested[j] = adapter->Render.DmaFlipHistory[iga][j];
        }
    }
    in->LastRequestedFlip = scanout.LastRequestedAddress;
}
