#pragma once
// The private control interface as the adapter's lifecycle reaches it.
#include <ntddk.h>

struct QxgmAdapter;

VOID QxgmBuildUtilityCommandTable(QxgmAdapter *adapter);
VOID QxgmApplyColourDefaults(QxgmAdapter *adapter);
VOID NTAPI QxgmProcessNotifyRoutine(HANDLE parentId, HANDLE processId, BOOLEAN create);
VOID QxgmFreeAppProfileTables();
VOID NTAPI QxgmEventNotificationDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
