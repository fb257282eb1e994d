#pragma once
// The demonstration's view of a Direct3D 9 device's dirty state groups.
#include "ntdef.h"

// Prints, per pass, the state groups the device's next validation will run.
void PrintPendingStateGroups(HANDLE driverDevice);
