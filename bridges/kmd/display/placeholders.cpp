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
    {0x0001, 0x0001}, {0x0002, 0x0002}, {0x0004, 0x0004}, {0x0008, 0x0008}, {0x0010, 0x0010},
    {0x0020, 0x0020}, {0x0040, 0x0040}, {0x0100, 0x0400}, {0x0200, 0x0800}, {0x0400, 0x1000},
    {0x0800, 0x8001}, {0x1000, 0x2000}, {0x2000, 0x4000}, {0x4000, 0x8000}, {0x8000, 0x8002},
};
} // namespace

ULONG QxgmDeviceBitToChildUid(QxgmAdapter *adapter, ULONG bit)
{
    for (const ChildUidEntry &entry : kChildUids)
        if (entry.Bit == bit)
            return static_cast<ULONG>(adapter->VendorId) << 16 | entry.UidLow;
    return 0;
}

ULONG QxgmChildUidToDeviceBit(QxgmAdapter *adapter, ULONG childUid)
{
    for (const ChildUidEntry &entry : kChildUids)
        if ((static_cast<ULONG>(adapter->VendorId) << 16 | entry.UidLow) == childUid)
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
