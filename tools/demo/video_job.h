#pragma once
// The demonstration's video-job section: a family-14 board with the kernel
// driver, the kernel file written into the system directory and loaded by a
// Direct3D 9 device, one job on unit 0 whose kernel is the file's probe and
// whose four thread records get their targets through job references; the
// simulated video engine's record and the probed dwords printed.
#include <functional>

void DemonstrateVideoJob(const std::function<int(int)> &waitForBoard);
