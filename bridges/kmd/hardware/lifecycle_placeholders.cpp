// Stand-in bodies of the hardware bring-up until it is built: they do the
// least that lets the adapter's start and stop run in order and reach the
// adapter's registers.
#include "core/adapter.h"
#include "hardware/bring_up.h"
#include "services/services.h"

// Brings the adapter up just far enough for its registers to be reached: memory BAR 0 becomes the
// mapped register window, while BAR 1 is only recorded as the frame buffer. A zero-length BAR 0 or
// a failed mapping makes bring-up return 0. The other steps report success with little or no work,
// and the current adapter is set in QxgmInitHardware, not during bring-up.
ULONG QxgmBringUpAdapter(QxgmAdapter *adapter)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmBringUpAdapter: minimal bring-up\n");
    QxgmGetRegistryDword(adapter, u"QxGDW_EnablePort80Output", &adapter->EnablePort80Output);
    QxgmMemoryBar bars[6] = {};
    QxgmGetMemoryBars(adapter, 6, bars);
    // A BAR 0 that the query did not fill keeps the zero from the initialiser, so nothing is
    // mapped for it.
    if (bars[0].Length == 0)
        return 0;
    adapter->RegisterPhysical.u.LowPart = bars[0].StartLow;
    adapter->RegisterPhysical.u.HighPart = static_cast<LONG>(bars[0].StartHigh);
    adapter->RegisterLength = bars[0].Length;
    adapter->FrameBufferPhysical.u.LowPart = bars[1].StartLow;
    adapter->FrameBufferPhysical.u.HighPart = static_cast<LONG>(bars[1].StartHigh);
    adapter->FrameBufferBarLength = bars[1].Length;
    adapter->RegisterBase =
        static_cast<PUCHAR>(QxgmMapRange(adapter, adapter->RegisterPhysical, adapter->RegisterLength, 0));
    return adapter->RegisterBase ? 1 : 0;
}

ULONG QxgmInitHardware(QxgmAdapter *adapter)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitHardware: minimal initialisation\n");
    QxgmCurrentAdapter = adapter;
    return 1;
}

ULONG QxgmMapFrameBufferWindows(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmMapFrameBufferWindows: nothing mapped\n");
    return 1;
}

NTSTATUS QxgmVbiosSetIgaDevices(QxgmAdapter *, const ULONG *devices)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmVbiosSetIgaDevices: IGA1 0x%x, IGA2 0x%x\n",
                   devices ? devices[0] : 0, devices ? devices[1] : 0);
    return STATUS_SUCCESS;
}
