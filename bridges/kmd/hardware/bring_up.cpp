// The two stages of hardware start as StartDevice runs them, over the
// adapter's hardware group, and the video-BIOS library context. What the
// stages learn stays in the hardware group, where every area reads it; the
// device masks they seed are the display group's.
#include <string.h>
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "hardware/adapter_hardware.h"
#include "hardware/bring_up.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

constexpr ULONG kCursorWindowSize = 0x18000;

// The option words of the buffer shared with the hardware.
VOID WriteSharedOptions(QxgmAdapter *adapter)
{
    QxgmSetClockSharedOption(adapter, QXGM_CLOCK_SHARED_CLONEVIEW_ROTATION,
                             adapter->Hw.SharedOptionCloneViewRotation);
}

} // namespace

BOOLEAN QxgmCreateBiosContext(void *context, const UCHAR *image, ULONG length)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    QxgmHardware &hw = adapter->Hw;
    QxgmBiosCallbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    QxgmFillBiosCallbacks(&callbacks);
    CBiosSetCallBackFunctions(&callbacks);

    // In simulator mode class 0x110F presents itself to the library as class 0x900F.
    bool simulated110F = hw.SimulatorMode && hw.Identity.DeviceId == QXGM_FAMILY17_DEVICE_ID;
    ULONG chipClass = simulated110F ? QXGM_CHIP_CLASS_900F : hw.ChipClass,
          family = simulated110F ? 0x90 : hw.ChipFamily;
    QxgmBiosExtensionQuery query = {12, chipClass, family};
    ULONG size = 0;
    if (CBiosGetExtensionSize(&query, &size) != CBIOS_SUCCESS || size == 0) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmStartBiosLibrary: library extension size 0\n");
        return FALSE;
    }
    PVOID bios = QxgmAllocatePool(0, size, QXGM_POOL_TAG);
    if (!bios)
        return FALSE;
    memset(bios, 0, size);
    hw.BiosZeroWord = 0;
    QxgmBiosInitInfo info;
    memset(&info, 0, sizeof info);
    info.Size = sizeof info;
    info.BiosImage = const_cast<UCHAR *>(image);
    info.BiosImageSize = length;
    info.ZeroWord = &hw.BiosZeroWord;
    info.Adapter = adapter;
    info.RegisterBase = hw.RegisterBase;
    info.RegisterBase8000 = hw.RegisterBase ? hw.RegisterBase + 0x8000 : nullptr;
    info.LegacyVga = hw.LegacyVga;
    info.ChipClass = chipClass;
    info.DeviceId = simulated110F ? 0x900F : hw.Identity.DeviceId;
    info.BusInterface = hw.BusInterface;
    info.ChipFamily = family;
    info.Revision = hw.Identity.RevisionId;
    info.FrameBufferPhysicalLow = (ULONG)hw.FrameBufferPhysical;
    info.FrameBufferPhysicalHigh = (ULONG)(hw.FrameBufferPhysical >> 32);
    info.SimulatorMode = hw.SimulatorMode ? 1 : 0;
    info.Port80Output = hw.Port80Output ? 1 : 0;
    if (CBiosInit(bios, &info) != CBIOS_SUCCESS) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmStartBiosLibrary: library initialisation failed\n");
        QxgmFreePool(bios);
        return FALSE;
    }
    hw.BiosHandle = bios;

    QxgmBiosVersion version;
    memset(&version, 0, sizeof version);
    version.Size = sizeof version;
    if (CBiosGetVersion(bios, &version) == CBIOS_SUCCESS)
        hw.BiosVersion = (ULONG)version.MajorVersion << 16 | version.MinorVersion;

    PUCHAR tunnel = static_cast<PUCHAR>(QxgmAllocatePool(0, 256, QXGM_POOL_TAG));
    if (tunnel) {
        memset(tunnel, 0, 256);
        QXBIOS_SERVICE routine = nullptr;
        struct {
            ULONG Kind;
            PVOID Buffer;
            ULONG Size;
        } record = {0, tunnel, 256};
        if (CBiosGetProcAddress("CBiosGetTunnelToVBIOS", &routine) == CBIOS_SUCCESS && routine &&
            routine(bios, &record) == CBIOS_SUCCESS) {
            memcpy(hw.BiosTunnel, tunnel, sizeof hw.BiosTunnel);
            hw.BiosTunnelValid = TRUE;
        }
        QxgmFreePool(tunnel);
    }
    return TRUE;
}

ULONG QxgmBringUpAdapter(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    // A start after a stop begins from nothing: flags, masks and layout of
    // the previous start must not carry over. What other areas handed in
    // stays: the extra window the command engine asked for, the hybrid
    // manager's peer switch and the peer-range routine.
    ULONG extraOffset = hw.ExtraWindowOffset, extraSize = hw.ExtraWindowSize, hybridPeer = hw.HybridPeer;
    PVOID peerRangeRoutine = hw.PeerRangeRoutine;
    memset(&hw, 0, sizeof hw);
    memset(&adapter->Display.Masks, 0, sizeof adapter->Display.Masks);
    hw.Masks = &adapter->Display.Masks;
    hw.ExtraWindowOffset = extraOffset;
    hw.ExtraWindowSize = extraSize;
    hw.HybridPeer = hybridPeer;
    hw.PeerRangeRoutine = peerRangeRoutine;
    QxgmBindHardwareAccess(adapter);
    hw.OsVersion = adapter->OsVersion;
    hw.LinksInChain = adapter->LinksInChain;
    hw.LeadLink = adapter->LeadLink;
    ULONG ok = QxgmHwBringUp(&hw);
    WriteSharedOptions(adapter);
    return ok;
}

ULONG QxgmInitHardware(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    QxgmOpenDebugLog(adapter);
    if (!adapter->ModeMutex) {
        adapter->ModeMutex = static_cast<PRKMUTEX>(QxgmAllocatePool(0, sizeof(KMUTEX), QXGM_POOL_TAG));
        if (adapter->ModeMutex)
            KeInitializeMutex(adapter->ModeMutex, 0);
    }
    // What the platform's ACPI methods answered before bring-up.
    const QxgmDisplayState &display = adapter->Display;
    hw.AcpiOutputCount = display.AcpiDisplayOutputs ? display.AcpiDisplayOutputCount : 0;
    hw.PlatformMethods = display.PlatformMethods;
    hw.LidOpen = display.LidState;
    QxgmHwInitHardware(&hw);
    hw.StartTime = QxgmSystemTime();
    WriteSharedOptions(adapter);
    QxgmCurrentAdapter = adapter;
    return 1;
}

ULONG QxgmMapFrameBufferWindows(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (hw.WindowsMapped)
        return 1;
    if (!hw.RegisterBase || !hw.Layout.LocalSegmentEnd)
        return 1; // nothing laid out to map: the adapter runs without display services
    hw.CommandPort = hw.RegisterBase + 0x10000;
    PHYSICAL_ADDRESS cursor;
    cursor.QuadPart = (LONGLONG)(hw.FrameBufferPhysical + hw.Layout.CursorArea);
    hw.CursorWindow =
        static_cast<PUCHAR>(QxgmMapRange(adapter, cursor, kCursorWindowSize, QXGM_MAP_WRITE_COMBINED));
    if (!hw.CursorWindow)
        return 0;
    if (hw.ExtraWindowSize) {
        PHYSICAL_ADDRESS extra;
        extra.QuadPart = (LONGLONG)(hw.FrameBufferPhysical + hw.ExtraWindowOffset);
        hw.ExtraWindow = static_cast<PUCHAR>(QxgmMapRange(adapter, extra, hw.ExtraWindowSize, 0));
        if (!hw.ExtraWindow)
            return 0;
        memset(hw.ExtraWindow, 0, hw.ExtraWindowSize);
    }
    hw.WindowsMapped = TRUE;
    return 1;
}

namespace
{

VOID Unmap(QxgmAdapter *adapter, PUCHAR &window)
{
    if (window)
        QxgmUnmapMemory(adapter, window);
    window = nullptr;
}

} // namespace

// Device stop: every window bring-up mapped goes, and with it what points
// into it.
ULONG QxgmReleaseHardware(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    Unmap(adapter, hw.CursorWindow);
    Unmap(adapter, hw.ExtraWindow);
    Unmap(adapter, hw.CommandAreaWindow);
    Unmap(adapter, hw.FencePageWindow);
    hw.WindowsMapped = FALSE;
    if (hw.RegisterBase) {
        if (!hw.LegacyVga)
            QxgmSetMemoryDecode(&hw, FALSE);
        Unmap(adapter, hw.RegisterBase);
    }
    hw.VgaRegisterBase = hw.CommandPort = nullptr;
    hw.PortWindowMapped = FALSE;
    // The library context is freed right after the windows.
    hw.BiosHandle = nullptr;
    return 1;
}
