#pragma once
// Display-side routines the adapter's lifecycle calls.
#include <ntddk.h>

struct QxgmAdapter;

NTSTATUS QxgmQueryPlatformAcpiMethods(QxgmAdapter *adapter);
NTSTATUS QxgmReadAcpiDisplayOutputs(QxgmAdapter *adapter);
VOID QxgmReadRotationOptions(QxgmAdapter *adapter);
VOID QxgmBuildVideoKeyPath(QxgmAdapter *adapter);
VOID QxgmApplyConfigurationPreset(QxgmAdapter *adapter);
ULONG QxgmSaveSimultaneousTable(QxgmAdapter *adapter, ULONG from);
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *adapter);

VOID NTAPI QxgmHotplugDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmHotplugSettleDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmHotplugRetryDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmVideoPacingDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);

// Device bits and the child UIDs the graphics kernel knows them by; 0 when
// there is none.
ULONG QxgmDeviceBitToChildUid(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmChildUidToDeviceBit(QxgmAdapter *adapter, ULONG childUid);

// Operations of the adapter operation table.
NTSTATUS QxgmSetSourceSurface(QxgmAdapter *adapter, ULONG source, PVOID surface);
NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *adapter, PVOID record, ULONG mode);
