#pragma once
// Display-side routines that hardware initialisation calls in its order.
// Until the display side is built, each is a placeholder that logs its name
// and answers what a board without the feature would.
#include <ntddk.h>

struct QxgmAdapter;

VOID QxgmReadFamily9Revision(QxgmAdapter *adapter);
VOID QxgmStartDisplayEngine(QxgmAdapter *adapter);
VOID QxgmInitDigitalAudio(QxgmAdapter *adapter);
VOID QxgmCreateDigitalOutputBlock(QxgmAdapter *adapter);
VOID QxgmInitModeListFilter(QxgmAdapter *adapter);
VOID QxgmBuildAdapterModeList(QxgmAdapter *adapter);
VOID QxgmLoadSimultaneousTable(QxgmAdapter *adapter);
VOID QxgmFirstBootSettings(QxgmAdapter *adapter);
VOID QxgmInitSurroundingView(QxgmAdapter *adapter);
VOID QxgmInitVideoMemoryBase(QxgmAdapter *adapter);
ULONG QxgmDefaultApertureSizeMb(QxgmAdapter *adapter);
VOID QxgmStartOutputs(QxgmAdapter *adapter, ULONG tvWorkArea);
VOID QxgmBuildPairChildTable(QxgmAdapter *adapter, ULONG fromCombinations);
VOID QxgmSetDualScreenLayout(QxgmAdapter *adapter);
VOID QxgmLoadSpanModeOptions(QxgmAdapter *adapter);
ULONG QxgmLoadPrimaryDevices(QxgmAdapter *adapter);
VOID QxgmLoadCustomModes(QxgmAdapter *adapter);
VOID QxgmSetupTvRecord(QxgmAdapter *adapter, ULONG device);
VOID QxgmSetupCrtRecord(QxgmAdapter *adapter, ULONG device);
ULONG QxgmDefaultDevice(QxgmAdapter *adapter);
ULONG QxgmConnectedDevicesKnown(QxgmAdapter *adapter);
VOID QxgmSetupDefaultPanel(QxgmAdapter *adapter, ULONG device);
ULONG QxgmVbiosGetIgaDevices(QxgmAdapter *adapter);
VOID QxgmRefreshConnectedMonitors(QxgmAdapter *adapter, ULONG devices);
ULONG QxgmPickPartnerDevice(QxgmAdapter *adapter);
VOID QxgmApplyBootPreference(QxgmAdapter *adapter, ULONG activeDevices);
ULONG QxgmHdmiTypeAvailable(QxgmAdapter *adapter);
VOID QxgmReadDisplayOptions(QxgmAdapter *adapter);
ULONG QxgmVbiosQueryDeviceNativeMode(QxgmAdapter *adapter, ULONG device);
ULONG QxgmHpdPortToInterruptBit(QxgmAdapter *adapter, ULONG port);
VOID QxgmDigitalLinkFilter(QxgmAdapter *adapter);
VOID QxgmInstallResetHardwareBlock(QxgmAdapter *adapter);
VOID QxgmTurnOffIgaDevices(QxgmAdapter *adapter, ULONG iga);
ULONG QxgmSimultaneousDevices(QxgmAdapter *adapter, ULONG iga);
VOID QxgmClearVideoSlots(QxgmAdapter *adapter);
