#pragma once
// Display-side routines that hardware initialisation calls in its order
// (hardware/outside_steps.cpp adapts the steps to them). The ones of the
// display parts not built yet are placeholders that log their name and
// answer what a board without the feature would.
#include <ntddk.h>

struct QxgmAdapter;

VOID QxgmReadFamily9Revision(QxgmAdapter *adapter);
VOID QxgmStartDisplayEngine(QxgmAdapter *adapter);
VOID QxgmInitDigitalAudio(QxgmAdapter *adapter);
VOID QxgmCreateDigitalOutputBlock(QxgmAdapter *adapter);
// The audio entries of the digital outputs, once the block exists.
VOID QxgmInitAudioOutputEntries(QxgmAdapter *adapter);
VOID QxgmInitModeListFilter(QxgmAdapter *adapter);
VOID QxgmBuildAdapterModeList(QxgmAdapter *adapter);
VOID QxgmLoadSimultaneousTable(QxgmAdapter *adapter);
VOID QxgmFirstBootSettings(QxgmAdapter *adapter);
// The surrounding view of two linked adapters: 1 when it is enabled (the
// second adapter always answers 1).
ULONG QxgmInitSurroundingView(QxgmAdapter *adapter);
VOID QxgmInitVideoMemoryBase(QxgmAdapter *adapter);
VOID QxgmStartOutputs(QxgmAdapter *adapter, ULONG tvWorkArea);
VOID QxgmSetDualScreenLayout(QxgmAdapter *adapter);
VOID QxgmLoadSpanModeOptions(QxgmAdapter *adapter);
ULONG QxgmLoadPrimaryDevices(QxgmAdapter *adapter);
VOID QxgmLoadCustomModes(QxgmAdapter *adapter);
VOID QxgmSetupTvRecord(QxgmAdapter *adapter, ULONG device);
ULONG QxgmDefaultDevice(QxgmAdapter *adapter);
// Connected devices are known when any device is in ConnectStatus.
ULONG QxgmConnectedDevicesKnown(QxgmAdapter *adapter);
VOID QxgmSetupDefaultPanel(QxgmAdapter *adapter, ULONG device);
VOID QxgmApplyBootPreference(QxgmAdapter *adapter, ULONG activeDevices);
ULONG QxgmHdmiTypeAvailable(QxgmAdapter *adapter);
VOID QxgmReadDisplayOptions(QxgmAdapter *adapter);
VOID QxgmDigitalLinkFilter(QxgmAdapter *adapter);
VOID QxgmInstallResetHardwareBlock(QxgmAdapter *adapter);
// Switches off the devices the video BIOS reports on the IGA, when it
// reports any.
VOID QxgmTurnOffIgaDevices(QxgmAdapter *adapter, ULONG iga);
ULONG QxgmSimultaneousDevices(QxgmAdapter *adapter, ULONG iga);
