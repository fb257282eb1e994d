// OpenGL programs on the simulated machine: a started board with its
// kernel driver, a 640 x 480 display, and the OpenGL driver opengl32 finds
// by the display device's registry key ("OpenGLDriverName"), either the
// driver itself or the hybrid shim in front of it. Programs are written
// against windows.h and GL/gl.h alone (gl_programs.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "../../hw/tests/reference_raster.h"
#include "gl_programs.h"
#include "program_board.h"
#include "profdb.h"
#include "sim/desktop_sim.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/gl_registered.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace
{

constexpr int kWindowX = 40, kWindowY = 30, kWindowSize = 64;
constexpr unsigned kScreenWidth = 640, kScreenHeight = 480;
const std::string kSelectionKey =
    std::string(sim::reg::kMachine) + "\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR";

class OpenGl32Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            simprogram::BootProgramBoard(&index_, kScreenWidth, kScreenHeight, [this] { SeedKey(); }));
        // The drivers in the system directory, as they are installed; the
        // display device's key names the one opengl32 loads.
        simwin32::MapModule("c:\\windows\\system32\\qxoglicd.dll", QXOGLICD_PATH);
        simwin32::MapModule("c:\\windows\\system32\\qxoglwrap.dll", QXOGLWRAP_PATH);
        NameDriver("qxoglicd.dll");
        window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        CloseProgramWindow(window_);
        simgl::UnloadRegisteredDriver();
        EXPECT_EQ(simgl::ActiveRuntime(), nullptr);
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
        simdesktop::Reset();
    }

    void NameDriver(const char *name)
    {
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "OpenGLDriverName", name);
    }
    // The shim's selection: this family's vendor, its driver by name.
    static void SeedShimSelection()
    {
        sim::reg::SeedDword(kSelectionKey, "QxCheckID", 0x5158);
        sim::reg::SeedString(kSelectionKey, "QxICDName", "qxoglicd.dll");
        sim::reg::SeedString(kSelectionKey, "UMAICDName", "umaicd.dll");
    }
    void SeedKey()
    {
        profdb::Key key{};
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error)) << error;
        profdb::Database db;
        const std::vector<uint8_t> file = profdb::BuildDatabaseFile(db, key);
        std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey", profdb::KeyText(key));
    }
    // The display's frame once the presents ran and the next blanks passed.
    simhw::Frame Shown()
    {
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        simdxgk::RunFor(40 * 10000);
        return simhw::DisplayController::Of(*simdxgk::Hardware(index_))->Capture(0);
    }

    int index_ = -1;
    HWND__ *window_ = nullptr;
};

// The presents of a window, in order.
std::vector<D3DKMT_PRESENT> PresentsOf(HWND__ *window)
{
    std::vector<D3DKMT_PRESENT> out;
    for (const D3DKMT_PRESENT &p : simd3dkmt::Presents())
        if (p.hWindow == window)
            out.push_back(p);
    return out;
}

// Colours no clear of the program makes. The surface's layout is the
// driver's own (it may be tiled), so the whole of it takes the colour.
constexpr uint32_t kMarks[] = {0x00336699, 0x00996633};

// After the program's second frame the back buffer is the one the swap
// before presented (the two buffers exchange): the colour goes into it, so
// the third frame shows it.
struct PatternHook {
    HWND__ *window = nullptr;
    uint32_t colour = 0;
    int swaps = 0;
    bool written = false;
    static void Run(void *data)
    {
        auto *self = static_cast<PatternHook *>(data);
        if (++self->swaps != 2)
            return;
        const std::vector<D3DKMT_PRESENT> presents = PresentsOf(self->window);
        if (presents.size() < 2)
            return;
        const simdxgk::Allocation *back = simdxgk::FindAllocation(presents[presents.size() - 2].hSource);
        if (!back || !back->cpu || back->info.Size < kWindowSize * kWindowSize * 4)
            return;
        for (size_t offset = 0; offset + 4 <= back->info.Size; offset += 4)
            std::memcpy(back->cpu + offset, &self->colour, 4);
        self->written = true;
    }
};

// An ordinary program: the format it chose is the driver's, double-buffered
// with the depth it asked for; the window takes one number only; the
// context is current on its DC and answers the driver's strings.
TEST_F(OpenGl32Test, AProgramChoosesAFormatMakesItsContextAndSwaps)
{
    const GlProgramReport report = RunClearProgram(window_, 1.0f, 0.5f, 0.0f);
    ASSERT_EQ(report.failed, "");
    EXPECT_GT(report.format, 0);
    EXPECT_TRUE(report.driverWindowFormat);
    EXPECT_GE(report.depthBits, 24);
    EXPECT_EQ(report.colourBits, 32);
    EXPECT_TRUE(report.sameFormatAccepted);
    EXPECT_TRUE(report.secondFormatRefused);
    EXPECT_TRUE(report.currentMatches);
    EXPECT_FALSE(report.vendor.empty());
    EXPECT_FALSE(report.renderer.empty());
    EXPECT_EQ(report.version.substr(0, 2), "3.");
    EXPECT_NE(report.extensions.find("GL_ARB_multitexture"), std::string::npos);
    EXPECT_EQ(report.errorAfterFrame, 0u);
    EXPECT_TRUE(report.swapped);
    EXPECT_TRUE(report.mainPlaneSwapped);
    EXPECT_TRUE(report.overlaySwapRefused);
    EXPECT_TRUE(report.layerPaletteRealized);
    EXPECT_TRUE(report.mainPaletteRefused);
    EXPECT_TRUE(report.releasedClean);
    // Both swaps of the main plane went to the window.
    EXPECT_EQ(PresentsOf(window_).size(), 2u);
}

// What the driver presents is what the window shows on the display, at the
// window's client area, and nothing around it changes: with the driver
// named in the registry, and with the shim in front of it.
TEST_F(OpenGl32Test, TheWindowShowsWhatTheDriverPresents)
{
    const char *const drivers[] = {"qxoglicd.dll", "qxoglwrap.dll"};
    for (size_t run = 0; run < 2; run++) {
        const char *driver = drivers[run];
        const uint32_t marked = kMarks[run];
        SCOPED_TRACE(driver);
        CloseProgramWindow(window_);
        simgl::UnloadRegisteredDriver();
        SeedShimSelection();
        NameDriver(driver);
        window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
        const simhw::Frame before = Shown();
        const size_t earlier = PresentsOf(window_).size();
        PatternHook hook;
        hook.window = window_;
        hook.colour = marked;
        const GlProgramReport report = RunClearProgram(window_, 0.0f, 0.0f, 0.0f, 3, PatternHook::Run, &hook);
        ASSERT_EQ(report.failed, "");
        ASSERT_TRUE(hook.written);
        const std::vector<D3DKMT_PRESENT> presents = PresentsOf(window_);
        ASSERT_EQ(presents.size(), earlier + 4); // the main plane's swap, then the three frames
        EXPECT_EQ(presents.back().hSource, presents[presents.size() - 3].hSource);
        const simhw::Frame frame = Shown();
        ASSERT_EQ(frame.width, kScreenWidth);
        int wrong = 0;
        for (int y = 0; y < int(kScreenHeight); y++)
            for (int x = 0; x < int(kScreenWidth); x++) {
                const bool inside =
                    x >= kWindowX && x < kWindowX + kWindowSize && y >= kWindowY && y < kWindowY + kWindowSize;
                const uint32_t want = inside ? marked : before.At(uint32_t(x), uint32_t(y));
                const uint32_t shown = frame.At(uint32_t(x), uint32_t(y));
                if ((shown & 0xFFFFFF) != (want & 0xFFFFFF) && wrong++ < 4)
                    ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The colour a clear leaves in a buffer of 8 bits a component, as the
// display shows it (0x00RRGGBB): each component clamped to [0, 1], 0 and 1
// mapped to 0 and 255, and the scaled value's fraction dropped (this
// driver's conversion to fixed point truncates).
uint32_t Unorm8(float c)
{
    return uint32_t(std::floor(double(std::clamp(c, 0.0f, 1.0f)) * 255.0));
}
uint32_t ShownColour(const float colour[4])
{
    return Unorm8(colour[0]) << 16 | Unorm8(colour[1]) << 8 | Unorm8(colour[2]);
}

// What a program's window should show: its buffers as the test follows
// them under GL's rules (a clear writes the back buffer inside the scissor
// box, counted from the lower left; a swap makes the back buffer the front
// one and leaves the new back buffer undefined).
struct BufferModel {
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;
    std::vector<uint32_t> front = std::vector<uint32_t>(size_t{kWindowSize} * kWindowSize, kUnknown);
    std::vector<uint32_t> back = front;
    void Apply(const ClearStep &step)
    {
        const uint32_t colour = ShownColour(step.colour);
        for (int row = 0; row < kWindowSize; row++)
            for (int x = 0; x < kWindowSize; x++) {
                const int y = kWindowSize - 1 - row;
                if (!step.scissored || (x >= step.box[0] && x < step.box[0] + step.box[2] && y >= step.box[1] &&
                                        y < step.box[1] + step.box[3]))
                    back[size_t(row) * kWindowSize + size_t(x)] = colour;
            }
        if (step.swap) {
            front = back;
            std::fill(back.begin(), back.end(), kUnknown);
        }
    }
};

// Programs that clear and swap, each frame checked on the display: the
// window's client area shows the front buffer the test followed, nothing
// around it changes; a clear not yet swapped shows nothing. Directly and
// through the shim.
TEST_F(OpenGl32Test, ClearedFramesShowTheirColoursOnTheDisplay)
{
    const float a[4] = {0.25f, 0.61f, 0.83f, 1.0f}, b[4] = {0.93f, 0.14f, 0.36f, 1.0f};
    auto step = [](const float c[4], bool swap, bool clearBuffer = false, std::initializer_list<int> box = {}) {
        ClearStep s = {{c[0], c[1], c[2], c[3]}, box.size() == 4, {0, 0, 0, 0}, clearBuffer, swap};
        std::copy(box.begin(), box.end(), s.box);
        return s;
    };
    const float outside[4] = {1.5f, -0.25f, 0.2f, 2.0f};
    struct Program {
        const char *what;
        std::vector<ClearStep> steps;
    };
    const Program programs[] = {
        {"one colour", {step(a, true)}},
        {"components outside [0, 1]", {step(outside, true)}},
        {"a scissored clear over a whole one", {step(a, false), step(b, true, false, {8, 4, 20, 12})}},
        {"a scissor box past the window's edges", {step(b, false), step(a, true, false, {-5, 50, 30, 40})}},
        {"the front buffer until the swap", {step(a, true), step(b, false), step(b, true)}},
        {"glClearBufferfv, whole and scissored", {step(b, false, true), step(a, true, true, {30, 20, 16, 40})}},
    };
    const char *const drivers[] = {"qxoglicd.dll", "qxoglwrap.dll"};
    for (const char *driver : drivers) {
        SCOPED_TRACE(driver);
        CloseProgramWindow(window_);
        simgl::UnloadRegisteredDriver();
        SeedShimSelection();
        NameDriver(driver);
        window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
        const simhw::Frame before = Shown();
        ASSERT_EQ(before.width, kScreenWidth);
        for (const Program &program : programs) {
            SCOPED_TRACE(program.what);
            BufferModel model;
            const simhw::Frame start = Shown();
            std::vector<uint32_t> shownBefore(model.front.size());
            for (int row = 0; row < kWindowSize; row++)
                for (int x = 0; x < kWindowSize; x++)
                    shownBefore[size_t(row) * kWindowSize + size_t(x)] =
                        start.At(uint32_t(kWindowX + x), uint32_t(kWindowY + row)) & 0xFFFFFF;
            int wrong = 0;
            auto observe = [&](size_t index) {
                model.Apply(program.steps[index]);
                const simhw::Frame frame = Shown();
                for (int y = 0; y < int(kScreenHeight); y++)
                    for (int x = 0; x < int(kScreenWidth); x++) {
                        const int cx = x - kWindowX, cy = y - kWindowY;
                        const bool inside = cx >= 0 && cx < kWindowSize && cy >= 0 && cy < kWindowSize;
                        uint32_t want = before.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                        if (inside) {
                            const size_t at = size_t(cy) * kWindowSize + size_t(cx);
                            // Before the first swap the window shows what it showed.
                            want = model.front[at] == BufferModel::kUnknown ? shownBefore[at] : model.front[at];
                        }
                        const uint32_t shown = frame.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                        if (shown != want && wrong++ < 4)
                            ADD_FAILURE() << "after step " << index << ": (" << x << ", " << y << ") shows "
                                          << std::hex << shown << ", not " << want;
                    }
            };
            EXPECT_EQ(RunClearSteps(window_, program.steps, observe), "");
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A program that draws a smooth triangle and swaps: the window's client
// area shows it upright (GL's window y runs up, the display's rows down),
// against the test's own rasterisation: pixel centres at .5, the top-left
// rule on the displayed rows, colours interpolated in double and within
// 1/255 (GL lets them round either way); black around it, nothing outside
// the window changed. Directly and through the shim.
TEST_F(OpenGl32Test, ATriangleShowsUprightAtTheClientRectangle)
{
    const GlTriangle triangle = {{-0.8f, 0.9f, -0.1f}, {-0.7f, -0.5f, 0.8f}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::vector<uint32_t> want(size_t(kWindowSize) * kWindowSize, 0);
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        xs[i] = float((double(triangle.x[i]) + 1) * kWindowSize / 2);
        ys[i] = float(kWindowSize - (double(triangle.y[i]) + 1) * kWindowSize / 2);
    }
    const double area = (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, kWindowSize, kWindowSize)) {
        const double px = p.first + 0.5, py = p.second + 0.5;
        const double l1 = ((px - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (py - ys[0])) / area;
        const double l2 = ((double(xs[1]) - xs[0]) * (py - ys[0]) - (px - xs[0]) * (double(ys[1]) - ys[0])) / area;
        const double l[3] = {1 - l1 - l2, l1, l2};
        uint32_t colour = 0;
        for (int c = 0; c < 3; c++) {
            const double v = l[0] * triangle.rgb[0][c] + l[1] * triangle.rgb[1][c] + l[2] * triangle.rgb[2][c];
            colour |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << (16 - 8 * c);
        }
        want[size_t(p.second) * kWindowSize + size_t(p.first)] = colour;
    }
    // The vertex highest in GL's window is in the displayed rows' top part.
    ASSERT_NE(want[size_t(8) * kWindowSize + size_t(29)] & 0xFF, 0u);
    const char *const drivers[] = {"qxoglicd.dll", "qxoglwrap.dll"};
    for (const char *driver : drivers) {
        SCOPED_TRACE(driver);
        CloseProgramWindow(window_);
        simgl::UnloadRegisteredDriver();
        SeedShimSelection();
        NameDriver(driver);
        window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
        const simhw::Frame before = Shown();
        ASSERT_EQ(before.width, kScreenWidth);
        ASSERT_EQ(RunTriangleProgram(window_, triangle), "");
        const simhw::Frame frame = Shown();
        int wrong = 0, covered = 0;
        for (int y = 0; y < int(kScreenHeight); y++)
            for (int x = 0; x < int(kScreenWidth); x++) {
                const int cx = x - kWindowX, cy = y - kWindowY;
                const bool inside = cx >= 0 && cx < kWindowSize && cy >= 0 && cy < kWindowSize;
                const uint32_t expected = inside ? want[size_t(cy) * kWindowSize + size_t(cx)]
                                                 : before.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                const uint32_t shown = frame.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                covered += inside && expected != 0;
                bool near = true;
                for (int k = 0; k < 24; k += 8)
                    near = near && std::abs(int(shown >> k & 0xFF) - int(expected >> k & 0xFF)) <= (inside ? 1 : 0);
                if (!near && wrong++ < 4)
                    ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown << ", not " << expected;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(covered, kWindowSize * kWindowSize / 4);
    }
}

// The test's own picture of an array program's frame, in the display's rows:
// each triangle's pixels under GL's rules (sample points at pixel centres,
// the top-left rule), colours and window depth interpolated in double, and
// with the depth test GL_LESS against a buffer cleared to 1. Pixels where two
// depths are too near for either to win surely are left unjudged.
struct ArrayReference {
    std::vector<uint32_t> colour = std::vector<uint32_t>(size_t(kWindowSize) * kWindowSize, 0);
    std::vector<double> depth = std::vector<double>(size_t(kWindowSize) * kWindowSize, 1.0);
    std::vector<bool> loose = std::vector<bool>(size_t(kWindowSize) * kWindowSize, false);

    void Draw(const GlArrayVertex &a, const GlArrayVertex &b, const GlArrayVertex &c, bool depthTest)
    {
        const GlArrayVertex *v[3] = {&a, &b, &c};
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++) {
            xs[i] = float((double(v[i]->x) + 1) * kWindowSize / 2);
            ys[i] = float(kWindowSize - (double(v[i]->y) + 1) * kWindowSize / 2);
        }
        const double area =
            (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
        for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, kWindowSize, kWindowSize)) {
            const double px = p.first + 0.5, py = p.second + 0.5;
            const double l1 = ((px - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (py - ys[0])) / area;
            const double l2 = ((double(xs[1]) - xs[0]) * (py - ys[0]) - (px - xs[0]) * (double(ys[1]) - ys[0])) / area;
            const double l[3] = {1 - l1 - l2, l1, l2};
            double z = 0;
            for (int i = 0; i < 3; i++)
                z += l[i] * (double(v[i]->z) + 1) / 2;
            const size_t at = size_t(p.second) * kWindowSize + size_t(p.first);
            if (depthTest) {
                if (std::abs(z - depth[at]) < 1e-4)
                    loose[at] = true;
                if (!(z < depth[at]))
                    continue;
            }
            depth[at] = z;
            uint32_t rgb = 0;
            for (int k = 0; k < 3; k++) {
                const double value = l[0] * v[0]->rgb[k] + l[1] * v[1]->rgb[k] + l[2] * v[2]->rgb[k];
                rgb |= uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255)) << (16 - 8 * k);
            }
            colour[at] = rgb;
        }
    }
};

// Runs an array program on a fresh window over each driver (directly and
// through the shim) and compares the display at the client rectangle and the
// program's glReadPixels with the reference, within 1/255; nothing outside
// the window changes.
class OpenGl32ArrayTest : public OpenGl32Test
{
  protected:
    void Check(GlArrayShape shape, const std::vector<GlArrayVertex> &vertices, const GlArrayOptions &options,
               const ArrayReference &want)
    {
        CheckProgram([&](std::vector<uint8_t> *read) { return RunArrayProgram(window_, shape, vertices, options, read); },
                     want);
    }
    // 'run' draws on window_ and reads its frame into its argument.
    void CheckProgram(const std::function<std::string(std::vector<uint8_t> *)> &run, const ArrayReference &want)
    {
        const char *const drivers[] = {"qxoglicd.dll", "qxoglwrap.dll"};
        for (const char *driver : drivers) {
            SCOPED_TRACE(driver);
            CloseProgramWindow(window_);
            simgl::UnloadRegisteredDriver();
            SeedShimSelection();
            NameDriver(driver);
            window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
            const simhw::Frame before = Shown();
            ASSERT_EQ(before.width, kScreenWidth);
            std::vector<uint8_t> read;
            ASSERT_EQ(run(&read), "");
            ASSERT_EQ(read.size(), size_t(kWindowSize) * kWindowSize * 4);
            const simhw::Frame frame = Shown();
            int wrong = 0, wrongRead = 0, covered = 0;
            auto near = [](uint32_t a, uint32_t b, int by) {
                for (int k = 0; k < 24; k += 8)
                    if (std::abs(int(a >> k & 0xFF) - int(b >> k & 0xFF)) > by)
                        return false;
                return true;
            };
            for (int y = 0; y < int(kScreenHeight); y++)
                for (int x = 0; x < int(kScreenWidth); x++) {
                    const int cx = x - kWindowX, cy = y - kWindowY;
                    const bool inside = cx >= 0 && cx < kWindowSize && cy >= 0 && cy < kWindowSize;
                    const size_t at = inside ? size_t(cy) * kWindowSize + size_t(cx) : 0;
                    if (inside && want.loose[at])
                        continue;
                    const uint32_t expected =
                        inside ? want.colour[at] : before.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                    const uint32_t shown = frame.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                    covered += inside && expected != 0;
                    if (!near(shown, expected, inside ? 1 : 0) && wrong++ < 4)
                        ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown << ", not "
                                      << expected;
                    if (!inside)
                        continue;
                    // glReadPixels' rows run up from the window's bottom.
                    const uint8_t *p = &read[(size_t(kWindowSize - 1 - cy) * kWindowSize + size_t(cx)) * 4];
                    const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    if (!near(got, expected, 1) && wrongRead++ < 4)
                        ADD_FAILURE() << "read (" << cx << ", " << cy << ") is " << std::hex << got << ", not "
                                      << expected;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(wrongRead, 0);
            EXPECT_GT(covered, kWindowSize * kWindowSize / 4);
        }
    }
};

// A vertex-array quad: a parallelogram whose colours change linearly across
// it (the fourth corner's colour is the sum of its neighbours' less the
// opposite's), so however the quad is split its pixels take one colour each.
// Drawn as GL_QUADS and as a GL_TRIANGLE_STRIP, each the program's first
// draw; read before the swap from GL_BACK named and from the buffer GL reads
// by default (the back one of a double-buffered format); the same quad
// between glBegin and glEnd, whose batch the read must draw first; and from
// a buffer object filled through the functions wglGetProcAddress answers,
// deleted after the draw (the drawn frame keeps it); read from the front
// buffer after the swap; and as two indexed triangles by glDrawElements.
TEST_F(OpenGl32ArrayTest, AVertexArrayQuadShowsAtTheClientRectangleAndReadsBack)
{
    // Corners in order round the quad: lower left, lower right, upper right, upper left.
    const GlArrayVertex corner[4] = {{-0.75f, -0.6f, 0, {0.1f, 0.2f, 0.9f}},
                                     {0.55f, -0.8f, 0, {0.9f, 0.1f, 0.5f}},
                                     {0.8f, 0.7f, 0, {0.8f, 0.7f, 0.1f}},
                                     {-0.5f, 0.9f, 0, {0.0f, 0.8f, 0.5f}}};
    ArrayReference want;
    want.Draw(corner[0], corner[1], corner[2], false);
    want.Draw(corner[0], corner[2], corner[3], false);
    const std::vector<GlArrayVertex> quad = {corner[0], corner[1], corner[2], corner[3]};
    const std::vector<GlArrayVertex> strip = {corner[0], corner[1], corner[3], corner[2]};
    GlArrayOptions byDefault, beginEnd, inBuffer, front, byteIndices, shortIndices;
    byDefault.defaultReadBuffer = true;
    beginEnd.beginEnd = true;
    inBuffer.bufferObject = true;
    front.frontAfterSwap = true;
    byteIndices.indices = shortIndices.indices = {0, 1, 2, 0, 2, 3};
    shortIndices.shortIndices = true;
    struct Case {
        const char *what;
        GlArrayShape shape;
        const std::vector<GlArrayVertex> &vertices;
        GlArrayOptions options;
    };
    const Case cases[] = {
        {"GL_QUADS", GlArrayShape::Quads, quad, {}},
        {"GL_TRIANGLE_STRIP", GlArrayShape::TriangleStrip, strip, {}},
        {"GL_QUADS, the default read buffer", GlArrayShape::Quads, quad, byDefault},
        {"GL_QUADS between glBegin and glEnd", GlArrayShape::Quads, quad, beginEnd},
        {"GL_QUADS from a buffer object", GlArrayShape::Quads, quad, inBuffer},
        {"GL_QUADS read from GL_FRONT after the swap", GlArrayShape::Quads, quad, front},
        {"GL_TRIANGLES by glDrawElements of unsigned bytes", GlArrayShape::Triangles, quad, byteIndices},
        {"GL_TRIANGLES by glDrawElements of unsigned shorts", GlArrayShape::Triangles, quad, shortIndices},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Check(c.shape, c.vertices, c.options, want);
    }
}

// A quad in one colour set by glColor3fv before the draw: from the arrays
// without a colour array, and between glBegin and glEnd without a glColor
// inside; every covered pixel takes the current colour.
TEST_F(OpenGl32ArrayTest, AQuadWithoutColoursTakesTheCurrentColour)
{
    const float rgb[3] = {0.9f, 0.6f, 0.2f};
    const float xy[4][2] = {{-0.7f, -0.5f}, {0.6f, -0.75f}, {0.75f, 0.65f}, {-0.45f, 0.8f}};
    std::vector<GlArrayVertex> quad;
    for (const auto &p : xy)
        quad.push_back({p[0], p[1], 0, {rgb[0], rgb[1], rgb[2]}});
    ArrayReference want;
    want.Draw(quad[0], quad[1], quad[2], false);
    want.Draw(quad[0], quad[2], quad[3], false);
    GlArrayOptions arrays, beginEnd;
    arrays.currentColour = beginEnd.currentColour = true;
    beginEnd.beginEnd = true;
    for (const GlArrayOptions &options : {arrays, beginEnd}) {
        SCOPED_TRACE(options.beginEnd ? "glBegin/glEnd" : "glDrawArrays");
        Check(GlArrayShape::Quads, quad, options, want);
    }
}

// A depth-tested scene: colour and depth cleared, GL_DEPTH_TEST with
// GL_LESS, a red triangle leaning in depth from near to far and a green one
// level between them drawn after it, overlapping: where the red is nearer it
// stays, elsewhere the green covers it, the line between them where the
// interpolated depths cross.
TEST_F(OpenGl32ArrayTest, ADepthTestedSceneKeepsTheNearerTriangle)
{
    const std::vector<GlArrayVertex> scene = {
        {-0.9f, -0.8f, -0.6f, {1, 0, 0}}, {0.7f, -0.6f, 0.8f, {1, 0, 0}}, {-0.6f, 0.85f, -0.6f, {1, 0, 0}},
        {-0.4f, -0.9f, 0.1f, {0, 1, 0}},  {0.9f, 0.2f, 0.1f, {0, 1, 0}},  {-0.7f, 0.6f, 0.1f, {0, 1, 0}},
    };
    ArrayReference want;
    want.Draw(scene[0], scene[1], scene[2], true);
    want.Draw(scene[3], scene[4], scene[5], true);
    // Both triangles are seen.
    int red = 0, green = 0;
    for (uint32_t c : want.colour) {
        red += c == 0xFF0000;
        green += c == 0x00FF00;
    }
    ASSERT_GT(red, 100);
    ASSERT_GT(green, 100);
    GlArrayOptions depth;
    depth.depthTest = true;
    Check(GlArrayShape::Triangles, scene, depth, want);
}

// The test's own sampling of a texture under GL's rules: texel centres at
// half-texel offsets, GL_REPEAT the true modulo of the texel index, GL_NEAREST
// the texel whose square holds (s, t), GL_LINEAR the four around it weighted.
struct TextureReference {
    int w, h;
    std::vector<std::array<double, 3>> rgb; // row 0 the image's first (bottom) row

    const std::array<double, 3> &At(long i, long j) const
    {
        const long x = ((i % w) + w) % w, y = ((j % h) + h) % h;
        return rgb[size_t(y) * size_t(w) + size_t(x)];
    }
    std::array<double, 3> Sample(double s, double t, bool linear) const
    {
        if (!linear)
            return At(long(std::floor(s * w)), long(std::floor(t * h)));
        const double u = s * w - 0.5, v = t * h - 0.5;
        const long i0 = long(std::floor(u)), j0 = long(std::floor(v));
        const double a = u - double(i0), b = v - double(j0);
        std::array<double, 3> out = {};
        for (int dj = 0; dj < 2; dj++)
            for (int di = 0; di < 2; di++) {
                const double weight = (di ? a : 1 - a) * (dj ? b : 1 - b);
                for (size_t k = 0; k < 3; k++)
                    out[k] += weight * At(i0 + di, j0 + dj)[k];
            }
        return out;
    }
};

// A textured quad of a program written against GL/gl.h: a rectangle inside
// the client area whose texture coordinates run past 1 (and below 0) with
// GL_REPEAT, under GL_NEAREST and GL_LINEAR, GL_MODULATE with the current
// colour and GL_REPLACE, of RGB and RGBA images; each pixel centre's
// coordinates interpolated across the rectangle and the texture sampled by
// the test's own rules. The rectangle's edges and the sample points are
// placed so that no pixel centre lies on an edge and no nearest sample on a
// texel boundary.
TEST_F(OpenGl32ArrayTest, ATexturedQuadSamplesItsTextureUnderGlRules)
{
    struct Case {
        const char *what;
        bool linear, modulate, rgb;
        int w, h;
    };
    const Case cases[] = {
        {"GL_NEAREST, GL_MODULATE, RGB 4 x 4", false, true, true, 4, 4},
        {"GL_LINEAR, GL_REPLACE, RGBA 8 x 4", true, false, false, 8, 4},
        {"GL_LINEAR, GL_MODULATE, RGB 4 x 4", true, true, true, 4, 4},
        {"GL_NEAREST, GL_REPLACE, RGBA 8 x 4", false, false, false, 8, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlTexturedQuad quad = {-0.75f, -0.5f, 0.75f, 0.75f, -0.5f, 0.25f, 1.5f, 2.25f, c.w, c.h, c.rgb, {},
                               c.linear, c.modulate, {0.9f, 0.7f, 0.5f}};
        TextureReference texture = {c.w, c.h, {}};
        for (int j = 0; j < c.h; j++)
            for (int i = 0; i < c.w; i++) {
                const uint8_t r = uint8_t(30 + 220 * i / (c.w - 1)), g = uint8_t(240 - 70 * j),
                              b = uint8_t(((i + j) % 3) * 110 + 10);
                quad.texels.insert(quad.texels.end(), {r, g, b});
                if (!c.rgb)
                    quad.texels.push_back(uint8_t(60 + 50 * j));
                texture.rgb.push_back({r / 255.0, g / 255.0, b / 255.0});
            }
        // The rectangle in GL's window coordinates, whole pixels on each side.
        const double left = (double(quad.x0) + 1) * kWindowSize / 2, right = (double(quad.x1) + 1) * kWindowSize / 2;
        const double bottom = (double(quad.y0) + 1) * kWindowSize / 2, top = (double(quad.y1) + 1) * kWindowSize / 2;
        ArrayReference want;
        for (int gy = 0; gy < kWindowSize; gy++)
            for (int gx = 0; gx < kWindowSize; gx++) {
                const double px = gx + 0.5, py = gy + 0.5;
                if (px < left || px >= right || py < bottom || py >= top)
                    continue;
                const double s = quad.s0 + (double(quad.s1) - quad.s0) * (px - left) / (right - left);
                const double t = quad.t0 + (double(quad.t1) - quad.t0) * (py - bottom) / (top - bottom);
                const std::array<double, 3> texel = texture.Sample(s, t, c.linear);
                uint32_t rgb = 0;
                for (int k = 0; k < 3; k++) {
                    const double value = c.modulate ? texel[size_t(k)] * quad.rgbColour[k] : texel[size_t(k)];
                    rgb |= uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255)) << (16 - 8 * k);
                }
                want.colour[size_t(kWindowSize - 1 - gy) * kWindowSize + size_t(gx)] = rgb;
            }
        CheckProgram([&](std::vector<uint8_t> *read) { return RunTexturedQuadProgram(window_, quad, read); }, want);
    }
}

// Two contexts of one program: sharing, copying, and the copy into the
// current context that the driver refuses.
TEST_F(OpenGl32Test, TwoContextsShareAndCopyThroughTheDriver)
{
    const ContextPairReport report = RunContextPair(window_);
    ASSERT_EQ(report.failed, "");
    EXPECT_TRUE(report.layerContextMade);
    EXPECT_TRUE(report.shared);
    EXPECT_TRUE(report.copied);
    EXPECT_TRUE(report.copyIntoCurrentRefused);
    EXPECT_TRUE(report.bothDeleted);
}

// Before any context and after the program let its context go, every
// GL call does nothing and glGetError answers nothing.
TEST_F(OpenGl32Test, WithoutACurrentContextGlCallsDoNothing)
{
    for (const bool afterAProgram : {false, true}) {
        SCOPED_TRACE(afterAProgram ? "after a program" : "before any context");
        if (afterAProgram) {
            ASSERT_EQ(RunClearProgram(window_, 0, 0, 1).failed, "");
        }
        const NoContextReport report = RunWithoutContext();
        EXPECT_TRUE(report.currentNull);
        EXPECT_TRUE(report.versionNull);
        EXPECT_TRUE(report.vendorNull);
        EXPECT_EQ(report.error, 0u);
        EXPECT_TRUE(report.readUntouched);
        EXPECT_TRUE(report.getUntouched);
        EXPECT_EQ(report.isEnabled, 0u);
    }
}

// A later function through wglGetProcAddress works on the current context;
// an unknown name and a look-up without a context answer null; entries kept
// after the context went do nothing.
TEST_F(OpenGl32Test, ALaterFunctionComesThroughGetProcAddress)
{
    const ProcAddressReport report = RunProcAddressProgram(window_);
    ASSERT_EQ(report.failed, "");
    EXPECT_TRUE(report.noContextNull);
    EXPECT_TRUE(report.activeTextureFound);
    EXPECT_TRUE(report.unknownNull);
    EXPECT_EQ(report.error, 0u);
    // A generated name is a buffer object once it was bound.
    EXPECT_FALSE(report.bufferBefore);
    EXPECT_TRUE(report.bufferAfter);
    // Kept past the context's end, the entries do nothing.
    EXPECT_TRUE(report.laterNullWithoutContext);
    EXPECT_TRUE(report.keptUntouched);
    EXPECT_EQ(report.keptError, 0u);
}

// The same program with the hybrid shim named in the registry: the shim
// chooses this family's driver, which answers and presents as before.
TEST_F(OpenGl32Test, ThroughTheShimTheSameDriverAnswers)
{
    const GlProgramReport direct = RunClearProgram(window_, 1, 1, 1);
    ASSERT_EQ(direct.failed, "");
    CloseProgramWindow(window_);
    simgl::UnloadRegisteredDriver();
    SeedShimSelection();
    NameDriver("qxoglwrap.dll");
    window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
    const size_t before = PresentsOf(window_).size();
    const GlProgramReport shimmed = RunClearProgram(window_, 1, 1, 1, 2);
    ASSERT_EQ(shimmed.failed, "");
    EXPECT_EQ(shimmed.format, direct.format);
    EXPECT_EQ(shimmed.renderer, direct.renderer);
    EXPECT_EQ(shimmed.version, direct.version);
    EXPECT_EQ(shimmed.extensions, direct.extensions);
    EXPECT_TRUE(shimmed.swapped);
    EXPECT_EQ(PresentsOf(window_).size(), before + 3);
}

// No driver named, or one the loader cannot find: GDI's own formats only,
// and no context.
TEST_F(OpenGl32Test, WithoutARegisteredDriverThereIsNoContext)
{
    for (const char *name : {"", "absent.dll"}) {
        SCOPED_TRACE(name);
        NameDriver(name);
        const GlProgramReport report = RunClearProgram(window_, 1, 1, 1);
        EXPECT_EQ(report.failed, "wglCreateContext");
        EXPECT_FALSE(report.driverWindowFormat); // GDI's generic format
        EXPECT_EQ(simgl::ActiveRuntime(), nullptr);
        CloseProgramWindow(window_);
        window_ = OpenProgramWindow(kWindowX, kWindowY, kWindowSize, kWindowSize);
    }
}

// ChoosePixelFormat gives a format with what was asked for, the driver's
// before GDI's generic ones where the driver has one; a request GDI's
// drawing needs goes to GDI's; a malformed request gets none.
TEST_F(OpenGl32Test, ChoosePixelFormatFindsAFormatWithWhatWasAsked)
{
    const std::vector<ChoiceReport> choices = RunChoices(window_);
    ASSERT_EQ(choices.size(), 7u);
    for (size_t i = 0; i < choices.size(); i++) {
        const ChoiceReport &c = choices[i];
        SCOPED_TRACE(c.what);
        if (i == 6) {
            EXPECT_EQ(c.format, 0);
            continue;
        }
        EXPECT_GT(c.format, 0);
        EXPECT_TRUE(c.fits);
        EXPECT_EQ(c.generic, i == 5);
    }
    // A 16-bit depth request takes no more depth than a 24-bit one.
    EXPECT_LE(choices[1].depthBits, choices[0].depthBits);
}

} // namespace
