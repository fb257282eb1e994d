// The Direct3D 9 application section: a started board with its display, the
// user-mode driver installed in the system directory, and a window on the
// desktop; an ordinary Direct3D 9 program (windows.h and d3d9.h) draws a
// small scene into it: a fixed-function lit quad, a textured quad through
// vs_2_0/ps_2_0 and a blended quad over both, read back through
// GetRenderTargetData. The window's frame, read from the display
// controller, is saved as "d3d9_application.png".
#include "d3d9_application.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_board.h"
#include "profdb.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace
{

constexpr int kAppX = 64, kAppY = 48;
constexpr uint32_t kAppWidth = 128, kAppHeight = 96;
constexpr uint32_t kAppScreenWidth = 640, kAppScreenHeight = 480;
const char kAppPng[] = "d3d9_application.png";

// The profile key in the driver's key and the profile database the
// driver's installation puts in the system directory.
bool SeedAppProfileKey(int board)
{
    profdb::Key key{};
    std::string error;
    if (!profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error))
        return false;
    const std::vector<uint8_t> file = profdb::BuildDatabaseFile(profdb::Database{}, key);
    std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    std::ifstream in(QX_PROJECT_KEY_FILE);
    std::string line, text;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            text = line;
    sim::reg::SeedString(simdxgk::DriverKeyPath(board), "QxGSZ_AppProfileKey", text);
    return true;
}

} // namespace

void DemonstrateD3D9Application()
{
    std::printf("Direct3D 9 application:\n");
    const int board = StartAppBoard(kAppScreenWidth, kAppScreenHeight, SeedAppProfileKey);
    if (board < 0)
        return;
    simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QXD3D9_PATH);
    std::printf("    display 640 x 480 on IGA1; qxd3d9.dll in the system directory\n");
    HWND__ *window = CreateDemoAppWindow(kAppX, kAppY, int(kAppWidth), int(kAppHeight));
    std::printf("    window %u x %u at (%d, %d)\n", kAppWidth, kAppHeight, kAppX, kAppY);
    const long hr = window ? RunDemoAppScene(window) : long(0x80004005);
    std::printf("    the program answered 0x%08x\n", static_cast<unsigned>(hr));
    std::vector<uint32_t> client;
    bool saved = false;
    if (CaptureAppWindow(board, kAppX, kAppY, kAppWidth, kAppHeight, kAppPng, &client, &saved))
        std::printf("    the window's frame from the display controller: pixel (8, 8) 0x%06x, (30, 40) "
                    "0x%06x, (96, 40) 0x%06x, (64, 70) 0x%06x -> %s\n",
                    client[8 * kAppWidth + 8] & 0xFFFFFF, client[40 * kAppWidth + 30] & 0xFFFFFF,
                    client[40 * kAppWidth + 96] & 0xFFFFFF, client[70 * kAppWidth + 64] & 0xFFFFFF,
                    saved ? kAppPng : "not saved");
    DestroyDemoAppWindow(window);
    simd3dkmt::BoardWaitIdle(board);
    RemoveAppBoard();
}
