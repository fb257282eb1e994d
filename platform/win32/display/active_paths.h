#pragma once
// The active paths of the started adapters' committed VidPNs, in plain
// words, so that the display configuration (with the Win32 headers) and
// the reader of the graphics kernel (with the kernel's) stay apart.
#include <cstdint>
#include <vector>

namespace qxdisplay
{

struct ActivePath {
    int adapter = 0;
    uint32_t source = 0, target = 0;
    uint32_t rotation = 1; // 1 identity, 2 by 90 degrees, 3 by 180, 4 by 270
    uint32_t sourceWidth = 0, sourceHeight = 0, sourceFormat = 0; // the pinned source mode (D3DDDIFORMAT)
    uint32_t targetWidth = 0, targetHeight = 0;                   // the pinned target mode
    uint32_t vsyncNumerator = 0, vsyncDenominator = 1;
    uint32_t scanLineOrdering = 1;
    uint32_t targetTotalWidth = 0, targetTotalHeight = 0;
    uint64_t pixelRate = 0;
};

std::vector<ActivePath> ActivePaths();
// The adapter's LUID as the thunks report it.
uint32_t AdapterLuid(int adapter);

} // namespace qxdisplay
