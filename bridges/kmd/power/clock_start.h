#pragma once
// Clock, voltage, thermal and lane-width routines that hardware
// initialisation calls in its order. Until the clock code is built, each is
// a placeholder that logs its name and answers "feature off".
#include <ntddk.h>

struct QxgmAdapter;

VOID QxgmEnableEngineIdleCounter(QxgmAdapter *adapter);
ULONG QxgmIsVoltsavvySupported(QxgmAdapter *adapter);
ULONG QxgmIsThermalControlEnabled(QxgmAdapter *adapter);
ULONG QxgmGetDefaultClockFromVcp(QxgmAdapter *adapter, ULONG clockType);
VOID QxgmInitialVoltsavvy(QxgmAdapter *adapter);
VOID QxgmInitThermalControl(QxgmAdapter *adapter);
VOID QxgmInitFamilyVideoClock(QxgmAdapter *adapter);
VOID QxgmStartVoltsavvyTimer(QxgmAdapter *adapter);
VOID QxgmReadPowerManOptions(QxgmAdapter *adapter);
ULONG QxgmThermalReady(QxgmAdapter *adapter);
VOID QxgmRetrainPcieLink(QxgmAdapter *adapter, ULONG lanes);
VOID QxgmRetrainPcieLinkToGen(QxgmAdapter *adapter, ULONG lanes);
VOID QxgmRetrainPcieLinkAtInit(QxgmAdapter *adapter, ULONG lanes);
