#pragma once
// Hardware bring-up and initialisation as the adapter's start and stop call them.
#include <ntddk.h>

struct QxgmAdapter;

ULONG QxgmBringUpAdapter(QxgmAdapter *adapter);
ULONG QxgmInitHardware(QxgmAdapter *adapter);
ULONG QxgmMapFrameBufferWindows(QxgmAdapter *adapter);
NTSTATUS QxgmVbiosSetIgaDevices(QxgmAdapter *adapter, const ULONG *devices);
