#pragma once
// The demonstration's view of a Direct3D 9 device's dirty state groups.
#include "d3dumddi_device.h"
#include "ntdef.h"

// Prints, per pass, the state groups the device's next validation will run.
void PrintPendingStateGroups(HANDLE driverDevice);
// Sets the cull mode, then blending, through the device functions and
// prints, decoded, the register writes the next validation makes for each.
void PrintStateChangeRegisters(D3DDDI_DEVICEFUNCS &f, HANDLE driverDevice);
