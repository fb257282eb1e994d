#pragma once
// The adapter side of the bring-up: how StartDevice and the rest of the
// driver reach the hardware group of the adapter.
#include <ntddk.h>
#include "hardware/hw_steps.h"

struct QxgmAdapter;

// Binds the hardware group's access table to the adapter's services.
VOID QxgmBindHardwareAccess(QxgmAdapter *adapter);
// INT 10h through the video-BIOS library: STATUS_SUCCESS when the library
// ran the call (AX = 0x004F then says the BIOS function succeeded).
NTSTATUS QxgmBiosInt10(QxgmAdapter *adapter, QxgmInt10Registers *registers);
BOOLEAN QxgmCreateBiosContext(void *adapter, const UCHAR *image, ULONG length);
// The steps of initialisation other areas own (QxgmOutsideStep).
ULONG QxgmRunOutsideStep(void *adapter, ULONG step, ULONG argument);
// The memory windows (see hw_steps.h) for the power and aperture code.
VOID QxgmParkMemoryWindows(QxgmAdapter *adapter);
VOID QxgmProgramMemoryWindows(QxgmAdapter *adapter);
