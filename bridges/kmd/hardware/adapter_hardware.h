#pragma once
// The adapter side of the bring-up: how StartDevice and the rest of the
// driver reach the hardware group of the adapter.
#include <ntddk.h>
#include "hardware/hw_steps.h"

struct QxgmAdapter;

// Binds the hardware group's access table to the adapter's services.
VOID QxgmBindHardwareAccess(QxgmAdapter *adapter);
BOOLEAN QxgmCreateBiosContext(void *adapter, const UCHAR *image, ULONG length);
// The steps of initialisation other areas own (QxgmOutsideStep).
ULONG QxgmRunOutsideStep(void *adapter, ULONG step, ULONG argument);
