#pragma once
// The demonstration's view of a Direct3D 9 device's dirty state groups.
#include "ntdef.h"

// Prints, per pass, the state groups the device's next validation will run.
void PrintPendingStateGroups(HANDLE driverDevice);
// Runs the dirty state groups' handlers, as the next validation would, into
// the device's command buffer (submitted with its next flush) and prints the
// register writes they produced when asked to.
void PrintValidationWrites(HANDLE driverDevice, const char *change, bool decode);
