#pragma once
// Panel scaling and the devices' centre/expand modes. Flags of the scaling
// requests: bit 0 centre, 1 expand, 2 keep aspect, 0x10 SR38 bit 6,
// 0x20 use the computed scale factors.
#include <ntdef.h>

struct QxgmAdapter;
struct QxgmDeviceRecord;

// The chip's own scaling of the panel the IGA drives: 1 when it drives none.
ULONG QxgmSetPanelScaling(QxgmAdapter *adapter, ULONG source, ULONG flags, ULONG iga);
// The video BIOS's centre/expand service for the chip class; 0.
ULONG QxgmSetPanelCenterExpand(QxgmAdapter *adapter, ULONG source, ULONG flags, ULONG iga);
// Refreshes the IGAs' scaling words from the video BIOS; 0 on success.
ULONG QxgmGetPanelCenterExpand(QxgmAdapter *adapter, ULONG sourceIndex);
// Registry mirror of a device's scaling mode (OS 0x600 only; devices
// without a value name and other OS versions answer 1).
ULONG QxgmSyncCenterExpandMode(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmSaveCenterExpandMode(QxgmAdapter *adapter, ULONG bit);
// The control channel's panel queries.
ULONG QxgmGetLcdScalingMode(QxgmAdapter *adapter);
UCHAR QxgmReadCr6B(QxgmAdapter *adapter);
ULONG QxgmQueryVbiosPanelState(QxgmAdapter *adapter);
