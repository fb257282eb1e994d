// The application sections' board (see app_board.h).
#include "app_board.h"

#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/png.h"

int StartAppBoard(uint32_t width, uint32_t height, bool (*seedKey)(int board))
{
    // The kernel driver stays resident across the board's unload.
    static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!resident) {
        std::printf("    the kernel driver did not load\n");
        return -1;
    }
    std::ifstream edidFile(QX_DEMO_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    const std::vector<uint8_t> edid{std::istreambuf_iterator<char>(edidFile), std::istreambuf_iterator<char>()};
    int board = -1;
    simd3dkmt::DisplayBoard setup;
    setup.deviceId = 0x6122;
    setup.beforeStart = [&edid](int index) { simd3dkmt::AttachBoardCrt(index, edid); };
    if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, setup, &board) != STATUS_SUCCESS) {
        std::printf("    the board did not start\n");
        return -1;
    }
    simdxgk::SourceModeRequest mode;
    mode.width = width, mode.height = height;
    const bool shown = seedKey(board) && simdxgk::BootVidPn(board) == STATUS_SUCCESS &&
                       simdxgk::CommitSourceModes(board, {{0, mode}}) == STATUS_SUCCESS &&
                       simd3dkmt::BoardWaitIdle(board);
    if (!shown) {
        std::printf("    the display did not come up\n");
        RemoveAppBoard();
        return -1;
    }
    simdesktop::SetScreenSize(int(width), int(height));
    return board;
}

bool CaptureAppWindow(int board, int x, int y, uint32_t width, uint32_t height, const char *png,
                      std::vector<uint32_t> *client, bool *saved)
{
    simd3dkmt::BoardWaitIdle(board);
    simdxgk::RunFor(40 * 10000);
    const simhw::Frame frame = simhw::DisplayController::Of(*simdxgk::Hardware(board))->Capture(0);
    if (frame.width < x + width || frame.height < y + height) {
        std::printf("    no frame on the display (%u x %u)\n", frame.width, frame.height);
        return false;
    }
    client->assign(size_t{width} * height, 0);
    for (uint32_t row = 0; row < height; row++)
        for (uint32_t column = 0; column < width; column++)
            (*client)[size_t{row} * width + column] = frame.At(x + column, y + row);
    *saved = sim::WritePng(png, width, height, client->data(), width * 4);
    return true;
}

void RemoveAppBoard()
{
    const std::string leaks = simd3dkmt::ShutDownBoard();
    std::printf("    board removed; kernel leaks: %s\n", leaks.empty() ? "none" : leaks.c_str());
}
