#pragma once
// A 64 x 64 render target's pixels, row by row, read through a lock (which
// gives rows, a tiled target's through its linear copy). The lock's and
// unlock's results go to 'check' with what was asked.
#include <cstring>
#include <vector>

#include "sim/d3d9_runtime.h"
#include "tests/d3d9_triangles.h"

template <typename Check>
std::vector<uint32_t> ReadD3D9Frame(D3DDDI_DEVICEFUNCS &f, HANDLE device, HANDLE target, Check &&check)
{
    using d3d9_triangles::kSize;
    std::vector<uint32_t> frame(kSize * kSize, 0);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = target;
    lock.Flags = D3DDDILF_READONLY;
    check(f.pfnLock(device, &lock), "Lock target");
    if (!lock.pSurfData)
        return frame;
    const auto *bytes = static_cast<const uint8_t *>(lock.pSurfData);
    for (uint32_t y = 0; y < kSize; y++)
        std::memcpy(&frame[y * kSize], bytes + y * lock.Pitch, kSize * 4);
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = target;
    check(f.pfnUnlock(device, &unlock), "Unlock target");
    return frame;
}
