#pragma once
// Display-side routines the adapter's lifecycle calls.
#include <ntddk.h>
#include <dispmprt.h>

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

// What the allocation code asks of the sources. A source number comes from
// an allocation's private data, so every routine accepts any value and
// answers 0 for a source that does not exist.
// Current rotation of the source in degrees (0, 90, 180, 270).
ULONG QxgmSourceRotation(QxgmAdapter *adapter, ULONG source);
// Refresh rate of the source's mode in 1/100 Hz (family 14 keeps its own
// source state).
ULONG QxgmSourceRefreshRate(QxgmAdapter *adapter, ULONG source);
// Clone mode of two outputs (tandem mode on, multiple sources off).
BOOLEAN QxgmCloneModeActive(QxgmAdapter *adapter);
// The refresh rate the last scan-out address change recorded (hybrid-peer mode).
D3DDDI_RATIONAL QxgmScanoutRefreshRate(QxgmAdapter *adapter);
