#pragma once
// A started board of this family with the kernel driver loaded through the
// simulated graphics kernel (kept apart from the user-mode headers).
#include <string>

namespace board
{

// Resets the kernel stand-ins, loads the kernel driver and starts one
// adapter; its index, or -1.
int Start();
// Runs frames until every submission has completed.
bool WaitIdle(int index);
// The adapter's driver key, as display devices name it.
std::string DriverKeyPath(int index);
// Unloads the kernel driver; what the kernel stand-ins still hold.
std::string Stop();

} // namespace board
