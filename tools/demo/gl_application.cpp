// The OpenGL application section: a started board with its display, the
// OpenGL driver installed in the system directory and named by the display
// device's key ("OpenGLDriverName"), and a window on the desktop; an
// ordinary OpenGL program (windows.h and GL/gl.h) chooses a pixel format,
// makes its context current, clears, draws and swaps (gl_application_scene.cpp).
// The window's frame, read from the display controller, is saved as
// "gl_application.png" and compared with the scene's picture computed here
// under OpenGL's rules.
#include "gl_application.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../platform/hw/tests/reference_raster.h"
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

// The scene as the window shows it (0x00RRGGBB, top row first): the clear
// colour in the 8-bit buffer (each component scaled to 0..255, its
// fraction dropped as the driver converts), the quad's pixels, the textured
// quad's, then the triangle's over them in the order drawn, each covering the pixels whose
// centres it holds under the top-left rule, the triangle's colours
// interpolated in double.
std::vector<uint32_t> GlDemoReference()
{
    uint32_t cleared = 0;
    for (const float c : kGlDemoClearColour)
        cleared = cleared << 8 | uint32_t(std::clamp(c, 0.0f, 1.0f) * 255.0);
    std::vector<uint32_t> px(size_t{kGlWidth} * kGlHeight, cleared);
    auto window = [](float x, float y, float *wx, float *wy) {
        *wx = float((double(x) + 1) * kGlWidth / 2);
        *wy = float(kGlHeight - (double(y) + 1) * kGlHeight / 2);
    };
    auto fill = [&](const GlDemoVertex (&v)[3]) {
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++)
            window(v[i].x, v[i].y, &xs[i], &ys[i]);
        const double area =
            (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
        for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(kGlWidth), int(kGlHeight))) {
            const double cx = p.first + 0.5, cy = p.second + 0.5;
            const double l1 = ((cx - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (cy - ys[0])) / area;
            const double l2 = ((double(xs[1]) - xs[0]) * (cy - ys[0]) - (cx - xs[0]) * (double(ys[1]) - ys[0])) / area;
            const double l0 = 1 - l1 - l2;
            auto channel = [&](double a, double b, double c) {
                return uint32_t(std::lround(std::clamp(l0 * a + l1 * b + l2 * c, 0.0, 1.0) * 255));
            };
            px[size_t(p.second) * kGlWidth + size_t(p.first)] = channel(v[0].r, v[1].r, v[2].r) << 16 |
                                                                channel(v[0].g, v[1].g, v[2].g) << 8 |
                                                                channel(v[0].b, v[1].b, v[2].b);
        }
    };
    const float *q[4] = {kGlDemoQuad[0], kGlDemoQuad[1], kGlDemoQuad[2], kGlDemoQuad[3]};
    const float *c = kGlDemoQuadColour;
    // Either split of the quad covers the same pixels in its one colour.
    const int halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto &half : halves) {
        GlDemoVertex v[3];
        for (int i = 0; i < 3; i++)
            v[i] = {q[half[i]][0], q[half[i]][1], q[half[i]][2], c[0], c[1], c[2]};
        fill(v);
    }
    // The textured quad: the coordinates at each pixel centre inside it
    // interpolated across it, the image sampled with GL_LINEAR (the four
    // texels around the point less half a texel) and GL_REPEAT.
    const float *tq = kGlDemoTexturedQuad;
    float left, top, right, bottom;
    window(tq[0], tq[1], &left, &bottom);
    window(tq[2], tq[3], &right, &top);
    const int n = kGlDemoTextureSize;
    auto texel = [&](long i, long j, int k) {
        const long x = ((i % n) + n) % n, y = ((j % n) + n) % n;
        return kGlDemoTexels[(size_t(y) * size_t(n) + size_t(x)) * 3 + size_t(k)] / 255.0;
    };
    for (uint32_t y = 0; y < kGlHeight; y++)
        for (uint32_t x = 0; x < kGlWidth; x++) {
            const double cx = x + 0.5, cy = y + 0.5;
            if (cx < left || cx >= right || cy < top || cy >= bottom)
                continue;
            const double s = tq[4] + (double(tq[6]) - tq[4]) * (cx - left) / (double(right) - left);
            const double t = tq[5] + (double(tq[7]) - tq[5]) * (double(bottom) - cy) / (double(bottom) - top);
            const double u = s * n - 0.5, v = t * n - 0.5;
            const long i0 = long(std::floor(u)), j0 = long(std::floor(v));
            const double a = u - double(i0), b = v - double(j0);
            uint32_t rgb = 0;
            for (int k = 0; k < 3; k++) {
                const double value = (1 - a) * (1 - b) * texel(i0, j0, k) + a * (1 - b) * texel(i0 + 1, j0, k) +
                                     (1 - a) * b * texel(i0, j0 + 1, k) + a * b * texel(i0 + 1, j0 + 1, k);
                rgb |= uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255)) << (16 - 8 * k);
            }
            px[size_t(y) * kGlWidth + x] = rgb;
        }
    fill(kGlDemoTriangle);
    return px;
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
        // GL lets an interpolated colour round either way: within 1/255
        // in every channel counts as equal.
        const std::vector<uint32_t> want = GlDemoReference();
        size_t differ = 0, beyond = 0;
        for (size_t i = 0; i < client.size(); i++) {
            int most = 0;
            for (int k = 0; k < 24; k += 8)
                most = std::max(most, std::abs(int(client[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)));
            differ += most > 0;
            beyond += most > 1;
        }
        std::printf("    against the scene's reference (the clear, the quads, the triangle over one): %zu of "
                    "%zu pixels differ, %zu by more than 1/255 -> %s\n",
                    differ, client.size(), beyond, beyond == 0 ? "the frame is the scene" : "NOT the scene");
    }
    DestroyGlDemoWindow(window);
    simgl::UnloadRegisteredDriver();
    simd3dkmt::BoardWaitIdle(board);
    RemoveAppBoard();
}
