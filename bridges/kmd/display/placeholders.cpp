// Stand-in bodies of the display-side routines until they are built.
#include "core/adapter.h"
#include "display/display.h"
#include "services/services.h"

NTSTATUS QxgmQueryPlatformAcpiMethods(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmQueryPlatformAcpiMethods\n");
    return STATUS_SUCCESS;
}
NTSTATUS QxgmReadAcpiDisplayOutputs(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadAcpiDisplayOutputs\n");
    return STATUS_SUCCESS;
}
VOID QxgmReadRotationOptions(QxgmAdapter *) {}
VOID QxgmBuildVideoKeyPath(QxgmAdapter *) {}
VOID QxgmApplyConfigurationPreset(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmApplyConfigurationPreset\n");
}
ULONG QxgmSaveSimultaneousTable(QxgmAdapter *, ULONG)
{
    return 1;
}
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *) {}

VOID NTAPI QxgmHotplugDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmHotplugSettleDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmHotplugRetryDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmVideoPacingDpc(PKDPC, PVOID, PVOID, PVOID) {}

NTSTATUS QxgmSetSourceSurface(QxgmAdapter *, ULONG, PVOID)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *, PVOID, ULONG)
{
    return STATUS_SUCCESS;
}

// Single devices only, by the device table's child UID low words; device
// pairs and the shared connector come with the display-device model.
namespace
{
struct ChildUidEntry {
    ULONG Bit, UidLow;
};
constexpr ChildUidEntry kChildUids[] = {
    {QXGM_DEVICE_CRT, 0x0001},   {QXGM_DEVICE_LCD, 0x0002},   {QXGM_DEVICE_TV, 0x0004},
    {QXGM_DEVICE_HDTV, 0x0008},  {QXGM_DEVICE_DVI2, 0x0010},  {QXGM_DEVICE_DVI, 0x0020},
    {QXGM_DEVICE_CRT2, 0x0040},  {QXGM_DEVICE_LCD2, 0x0400},  {QXGM_DEVICE_HDMI3, 0x0800},
    {QXGM_DEVICE_DVI3, 0x1000},  {QXGM_DEVICE_DVI4, 0x8001},  {QXGM_DEVICE_HDMI1, 0x2000},
    {QXGM_DEVICE_HDMI2, 0x4000}, {QXGM_DEVICE_HDMI4, 0x8000}, {QXGM_DEVICE_DP5, 0x8002},
};
static_assert(sizeof kChildUids / sizeof kChildUids[0] == QXGM_DISPLAY_DEVICE_COUNT);

ULONG ChildUid(const QxgmAdapter *adapter, const ChildUidEntry &entry)
{
    return static_cast<ULONG>(adapter->Hw.Identity.VendorId) << 16 | entry.UidLow;
}
} // namespace

ULONG QxgmDeviceBitToChildUid(QxgmAdapter *adapter, ULONG bit)
{
    for (const ChildUidEntry &entry : kChildUids)
        if (entry.Bit == bit)
            return ChildUid(adapter, entry);
    return 0;
}

ULONG QxgmChildUidToDeviceBit(QxgmAdapter *adapter, ULONG childUid)
{
    for (const ChildUidEntry &entry : kChildUids)
        if (ChildUid(adapter, entry) == childUid)
            return entry.Bit;
    return 0;
}
ULONG QxgmSourceRotation(QxgmAdapter *, ULONG)
{
    return 0;
}
ULONG QxgmSourceRefreshRate(QxgmAdapter *, ULONG)
{
    return 0;
}
BOOLEAN QxgmCloneModeActive(QxgmAdapter *)
{
    return FALSE;
}
D3DDDI_RATIONAL QxgmScanoutRefreshRate(QxgmAdapter *)
{
    return D3DDDI_RATIONAL{0, 0};
}
