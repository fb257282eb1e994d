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
// The EDID bytes the graphics kernel received of a target (its child):
// empty when the child is unknown or sent none.
std::vector<uint8_t> TargetEdid(int adapter, uint32_t target);

// The desktop's side of the settings (display_settings.cpp): new source
// modes of listed displays, by adapter and source, committed one VidPN
// commit per adapter; the positions given with them are kept, then the
// desktop learns of its displays. A DISP_CHANGE_* code.
struct SourceSetting {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, refresh = 0;
    bool positioned = false;
    int32_t x = 0, y = 0;
};
int32_t CommitSettings(const std::map<std::pair<int, uint32_t>, SourceSetting> &settings);
// A listed display's place on the virtual screen.
bool DisplayPosition(int adapter, uint32_t source, int32_t *x, int32_t *y);

} // namespace qxdisplay
