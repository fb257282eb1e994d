#pragma once
// Hardware bring-up and initialisation as the adapter's start and stop call them.
#include <ntddk.h>

struct QxgmAdapter;

ULONG QxgmBringUpAdapter(QxgmAdapter *adapter);
ULONG QxgmInitHardware(QxgmAdapter *adapter);
ULONG QxgmMapFrameBufferWindows(QxgmAdapter *adapter);
// Device stop: unmaps every window bring-up mapped (and with it what points
// into it); the video-BIOS library context is freed right after.
ULONG QxgmReleaseHardware(QxgmAdapter *adapter);
