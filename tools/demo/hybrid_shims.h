#pragma once
// The hybrid section's user-mode side (apart from the kernel's headers): the
// selection values, the displays, the shims and their drivers over a started
// board.
#include <string>

void RunHybridMachine(int index, const std::string &driverKey);
