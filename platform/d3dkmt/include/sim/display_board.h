#pragma once
// A started board as a user-mode driver sees it: the stand-ins reset, the
// kernel driver (the shared object at its host path) loaded through the
// simulated graphics kernel, the board's adapters started, its display
// listed as the desktop's primary display device (the device context
// CreateDCA answers for it opens the adapter through the thunks, its driver
// key holds the user-mode options) and the system directory in the file
// sandbox. For the tests of the Direct3D and OpenGL drivers alike; the
// header carries no kernel-side declarations, so a user-mode test can
// include it beside windows.h.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntdef.h"
#include "sim/export.h"

namespace simhw
{
enum class GartFormat : uint8_t; // sim/gart.h
}

namespace simd3dkmt
{

struct DisplayBoard {
    uint32_t links = 1;         // linked adapters
    uint16_t deviceId = 0x6122; // the chip
    // Its GART's entry format: C (the family-14 one, which follows the
    // driver's control writes) unless another chip asks for A or B.
    simhw::GartFormat gart = simhw::GartFormat(2);
    std::string displayName = "\\\\.\\DISPLAY1";
    // Runs for each adapter after it is added and before the start.
    std::function<void(int index)> beforeStart;
};

// For a board's beforeStart: a CRT on an added adapter's first output (the
// monitor answers with the EDID) and the display controller that scans
// IGA1 out.
SIM_API void AttachBoardCrt(int index, const std::vector<uint8_t> &edid);

// Boots the board; *lead is the first adapter's index. The miniport stays
// loaded until ShutDownBoard.
SIM_API NTSTATUS BootDisplayBoard(const std::string &miniportPath, const DisplayBoard &board, int *lead);
// Lists a started adapter's display as the desktop's primary display device
// (for a board started another way) and makes the system directory.
SIM_API void ListPrimaryDisplay(int index, uint16_t deviceId,
                                const std::string &displayName = "\\\\.\\DISPLAY1");
// Stops and removes an adapter and lists no display again.
SIM_API void RemoveBoardAdapter(int index);
// The registry path of an adapter's driver key (where user-mode options live).
SIM_API std::string BoardDriverKey(int index);
// Kernel devices live on an adapter.
SIM_API size_t BoardLiveDevices(int index);
// Runs the graphics kernel's DPCs over the given frames of the virtual clock
// until the adapter's last submission completed; false when it did not.
SIM_API bool BoardWaitIdle(int index, int frames = 20);
// Unloads the miniport and forgets the board; answers the kernel's leak
// report (empty when nothing leaked).
SIM_API std::string ShutDownBoard();

} // namespace simd3dkmt
