#pragma once
// The demonstration's linked-GPU section: a linked pair of family-14 boards
// whose application runs in multi-GPU mode 1, a target filled on GPU 0, its
// stale mask, the resolve that brings GPU 1's copy up to date, the signals
// and waits the kernel received and the contexts the copy was submitted on.
#include <functional>

void DemonstrateD3D9Linked(const std::function<int(int)> &waitForBoard);
