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
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "profdb.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/gl_registered.h"
#include "sim/png.h"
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
    static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!resident) {
        std::printf("    the kernel driver did not load\n");
        return;
    }
    std::ifstream edidFile(QX_DEMO_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    const std::vector<uint8_t> edid{std::istreambuf_iterator<char>(edidFile), std::istreambuf_iterator<char>()};
    int board = -1;
    simd3dkmt::DisplayBoard setup;
    setup.deviceId = 0x6122;
    setup.beforeStart = [&edid](int index) { simd3dkmt::AttachBoardCrt(index, edid); };
    if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, setup, &board) != STATUS_SUCCESS) {
        std::printf("    the board did not start\n");
        return;
    }
    simdxgk::SourceModeRequest mode;
    mode.width = kGlScreenWidth, mode.height = kGlScreenHeight;
    const bool shown = SeedGlProfileKey(board) && simdxgk::BootVidPn(board) == STATUS_SUCCESS &&
                       simdxgk::CommitSourceModes(board, {{0, mode}}) == STATUS_SUCCESS &&
                       simd3dkmt::BoardWaitIdle(board);
    if (shown) {
        simdesktop::SetScreenSize(int(kGlScreenWidth), int(kGlScreenHeight));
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
        simd3dkmt::BoardWaitIdle(board);
        simdxgk::RunFor(40 * 10000);
        const simhw::Frame frame = simhw::DisplayController::Of(*simdxgk::Hardware(board))->Capture(0);
        if (frame.width >= kGlX + kGlWidth && frame.height >= kGlY + kGlHeight) {
            std::vector<uint32_t> client(size_t{kGlWidth} * kGlHeight);
            for (uint32_t y = 0; y < kGlHeight; y++)
                for (uint32_t x = 0; x < kGlWidth; x++)
                    client[size_t{y} * kGlWidth + x] = frame.At(kGlX + x, kGlY + y);
            const bool saved = sim::WritePng(kGlPng, kGlWidth, kGlHeight, client.data(), kGlWidth * 4);
            std::printf("    the window's frame from the display controller: pixel (4, 4) 0x%06x, (64, 60) "
                        "0x%06x, (100, 20) 0x%06x -> %s\n",
                        client[4 * kGlWidth + 4] & 0xFFFFFF, client[60 * kGlWidth + 64] & 0xFFFFFF,
                        client[20 * kGlWidth + 100] & 0xFFFFFF, saved ? kGlPng : "not saved");
            // The clear colour in the 8-bit buffer: each component scaled
            // to 0..255, its fraction dropped as the driver converts.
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
        } else {
            std::printf("    no frame on the display (%u x %u)\n", frame.width, frame.height);
        }
        DestroyGlDemoWindow(window);
        simgl::UnloadRegisteredDriver();
        simd3dkmt::BoardWaitIdle(board);
    } else {
        std::printf("    the display did not come up\n");
    }
    const std::string leaks = simd3dkmt::ShutDownBoard();
    std::printf("    board removed; kernel leaks: %s\n", leaks.empty() ? "none" : leaks.c_str());
}
