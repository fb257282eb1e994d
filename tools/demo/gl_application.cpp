// The OpenGL application section: a started board with its display, the
// OpenGL driver installed in the system directory and named by the display
// device's key ("OpenGLDriverName"), and a window on the desktop; an
// ordinary OpenGL program (windows.h and GL/gl.h) chooses a pixel format,
// makes its context current, clears, draws and swaps (gl_application_scene.cpp).
// The window's frame, read from the display controller, is saved as
// "gl_application.png"; its pixels are counted against the clear colour (the
// clear reaches the hardware, the draws do not yet).
#include "gl_application.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_board.h"
#include "profdb.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/gl_registered.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace
{

constexpr int kGlX = 64, kGlY = 48;
constexpr uint32_t kGlWidth = 128, kGlHeight = 96;
constexpr uint32_t kGlScreenWidth = 640, kGlScreenHeight = 480;
const char kGlPng[] = "gl_application.png";

bool SeedGlProfileKey(int board)
{
    profdb::Key key{};
    std::string error;
    if (!profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error))
        return false;
    const std::vector<uint8_t> file = profdb::BuildDatabaseFile(profdb::Database{}, key);
    std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    sim::reg::SeedString(simdxgk::DriverKeyPath(board), "QxGSZ_AppProfileKey", profdb::KeyText(key));
    return true;
}

} // namespace

void DemonstrateGlApplication()
{
    std::printf("OpenGL application:\n");
    const int board = StartAppBoard(kGlScreenWidth, kGlScreenHeight, SeedGlProfileKey);
    if (board < 0)
        return;
    simwin32::MapModule("c:\\windows\\system32\\qxoglicd.dll", QXOGLICD_PATH);
    sim::reg::SeedString(simdxgk::DriverKeyPath(board), "OpenGLDriverName", "qxoglicd.dll");
    std::printf("    display 640 x 480 on IGA1; qxoglicd.dll in the system directory, named by the "
                "display device's OpenGLDriverName\n");
    HWND__ *window = CreateGlDemoWindow(kGlX, kGlY, int(kGlWidth), int(kGlHeight));
    std::printf("    window %u x %u at (%d, %d)\n", kGlWidth, kGlHeight, kGlX, kGlY);
    GlDemoStrings strings = {};
    const char *failed = window ? RunGlDemoScene(window, &strings) : "CreateWindowExA";
    std::printf("    pixel format %d; GL_VENDOR \"%s\", GL_RENDERER \"%s\", GL_VERSION \"%s\"\n", strings.format,
                strings.vendor, strings.renderer, strings.version);
    std::printf("    the program %s%s\n", failed ? "failed at " : "ran to its swap", failed ? failed : "");
    std::vector<uint32_t> client;
    bool saved = false;
    if (CaptureAppWindow(board, kGlX, kGlY, kGlWidth, kGlHeight, kGlPng, &client, &saved)) {
        std::printf("    the window's frame from the display controller: pixel (4, 4) 0x%06x, (64, 60) "
                    "0x%06x, (100, 20) 0x%06x -> %s\n",
                    client[4 * kGlWidth + 4] & 0xFFFFFF, client[60 * kGlWidth + 64] & 0xFFFFFF,
                    client[20 * kGlWidth + 100] & 0xFFFFFF, saved ? kGlPng : "not saved");
        // The clear colour in the 8-bit buffer: each component scaled to
        // 0..255, its fraction dropped as the driver converts.
        uint32_t cleared = 0;
        for (const float c : kGlDemoClearColour)
            cleared = cleared << 8 | uint32_t(std::clamp(c, 0.0f, 1.0f) * 255.0);
        size_t matching = 0;
        for (const uint32_t pixel : client)
            matching += (pixel & 0xFFFFFF) == cleared;
        std::printf("    glClear to (%.1f, %.1f, %.1f) reached the hardware: %zu of %zu pixels show 0x%06x; "
                    "the triangle and the quad are not drawn yet\n",
                    double(kGlDemoClearColour[0]), double(kGlDemoClearColour[1]), double(kGlDemoClearColour[2]),
                    matching, client.size(), cleared);
    }
    DestroyGlDemoWindow(window);
    simgl::UnloadRegisteredDriver();
    simd3dkmt::BoardWaitIdle(board);
    RemoveAppBoard();
}
