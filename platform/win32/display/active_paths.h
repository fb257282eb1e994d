#pragma once
// The active paths of the started adapters' committed VidPNs, in plain
// words, so that the display configuration (with the Win32 headers) and
// the reader of the graphics kernel (with the kernel's) stay apart.
#include <cstdint>
#include <map>
#include <string>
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
// The bits a pixel of a D3DDDIFORMAT takes (0 for a format a desktop
// does not show).
uint32_t BitsPerPixelOf(uint32_t format);
// The adapter's LUID as the thunks report it.
uint32_t AdapterLuid(int adapter);

// The started adapters, with what their configuration space and driver key say.
struct AdapterIdentity {
    uint16_t vendorId = 0, deviceId = 0;
    uint32_t subsystem = 0; // subsystem ID above the subsystem vendor
    uint8_t revision = 0;
    std::string driverKey;
};
std::vector<int> StartedAdapters();
AdapterIdentity IdentityOf(int adapter);

// The modes a source offers over the committed VidPN (the miniport's
// cofunctional enumeration) and one commit of new source modes; the commit
// answers the kernel's status.
struct ModeChoice {
    uint32_t width = 0, height = 0, format = 0; // D3DDDIFORMAT
    std::vector<uint32_t> refreshRates;         // hertz
};
std::vector<ModeChoice> SourceModes(int adapter, uint32_t source);
// Which VidPN the adapter has committed (changes with every commit).
uintptr_t CommittedVidPnKey(int adapter);
struct ModeWish {
    uint32_t width = 0, height = 0, format = 0, refresh = 0;
};
int32_t CommitModes(int adapter, const std::map<uint32_t, ModeWish> &wishes);

} // namespace qxdisplay
