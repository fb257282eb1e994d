// Frames after the first on the hardware path: a command buffer the kernel
// checks on its own must carry the texture, sampler and target state it
// draws with even when none of it changed since the last buffer. Two frames
// of a textured quad, each ended by glFlush or SwapBuffers, the second drawn
// without a clear (no internal pass in between) and with nothing changed but
// the vertex colour, both through the kernel and the engine and compared
// with a sampler written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_controller.h"
#include "hw/surfaces.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
SIM_API NTSTATUS BootVidPn(int index, UINT source, UINT reason);
} // namespace simdxgk

namespace gl_resend_test
{

template <typename F> F Call(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

constexpr int32_t kSide = 4;
constexpr double kBorderColour[4] = {0.2, 0.4, 0.6, 0.8};

// The 4 x 4 image: R, G, B, A bytes, each texel distinct.
std::vector<uint8_t> ImageBytes()
{
    std::vector<uint8_t> bytes;
    for (int32_t j = 0; j < kSide; j++)
        for (int32_t i = 0; i < kSide; i++)
            bytes.insert(bytes.end(), {uint8_t(30 + 60 * i), uint8_t(25 + 65 * j), uint8_t(220 - 45 * j),
                                       uint8_t(90 + 40 * ((i + 2 * j) % 4))});
    return bytes;
}

// GL's texel fetch under the wrap mode: GL_REPEAT the true modulo,
// GL_CLAMP_TO_BORDER the border colour outside the image.
std::array<double, 4> Texel(const std::vector<uint8_t> &bytes, int64_t i, int64_t j, uint32_t wrap)
{
    if (wrap == gl::GL_CLAMP_TO_BORDER && (i < 0 || j < 0 || i >= kSide || j >= kSide))
        return {kBorderColour[0], kBorderColour[1], kBorderColour[2], kBorderColour[3]};
    const int64_t x = ((i % kSide) + kSide) % kSide, y = ((j % kSide) + kSide) % kSide;
    const uint8_t *p = &bytes[size_t(y * kSide + x) * 4];
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

std::array<double, 4> Sample(const std::vector<uint8_t> &bytes, double s, double t, uint32_t filter,
                             uint32_t wrap)
{
    if (filter == gl::GL_NEAREST)
        return Texel(bytes, int64_t(std::floor(s * kSide)), int64_t(std::floor(t * kSide)), wrap);
    const double u = s * kSide - 0.5, v = t * kSide - 0.5;
    const int64_t i0 = int64_t(std::floor(u)), j0 = int64_t(std::floor(v));
    const double a = u - double(i0), b = v - double(j0);
    std::array<double, 4> out = {};
    for (int dj = 0; dj < 2; dj++)
        for (int di = 0; di < 2; di++) {
            const double w = (di ? a : 1 - a) * (dj ? b : 1 - b);
            const auto c = Texel(bytes, i0 + di, j0 + dj, wrap);
            for (size_t k = 0; k < 4; k++)
                out[k] += w * c[k];
        }
    return out;
}

struct FrameCase {
    const char *name;
    bool swap; // the frames end with SwapBuffers, else with glFlush
    uint32_t filter, wrap;
    bool depthTest;     // the depth test on, GL_LEQUAL: the second quad lies where the first did
    bool arrays;        // glDrawArrays from client arrays, else glBegin/glEnd
    bool lit;           // lit by GL_LIGHT0 with GL_COLOR_MATERIAL, the normal towards the viewer
    uint32_t draws = 1; // with arrays: the draws of each frame, all but the last of no area
};

// Each frame's quad covers the viewport with coordinates from -0.5 to 1.5
// and GL_MODULATE by the frame's own colour, so a frame the kernel refused
// leaves the other frame's pixels behind.
constexpr float kSt0 = -0.5f, kSt1 = 1.5f;
constexpr double kColours[2][4] = {{1.0, 0.8, 0.6, 1.0}, {0.5, 1.0, 0.7, 0.9}};

uint32_t ReferencePixel(const std::vector<uint8_t> &bytes, const FrameCase &c, const double colour[4],
                        uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    const double s = kSt0 + (double(kSt1) - kSt0) * (x + 0.5) / w;
    const double t = kSt0 + (double(kSt1) - kSt0) * (y + 0.5) / h;
    const auto texel = Sample(bytes, s, t, c.filter, c.wrap);
    // Lit: the scene's ambient 0.2 and the light's diffuse 1 (n . L = 1)
    // times the tracked colour; alpha the diffuse alpha.
    double primary[4];
    for (size_t k = 0; k < 4; k++)
        primary[k] = c.lit && k < 3 ? std::min(1.0, 0.2 * colour[k] + colour[k]) : colour[k];
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return byte(primary[3] * texel[3]) << 24 | byte(primary[0] * texel[0]) << 16 |
           byte(primary[1] * texel[1]) << 8 | byte(primary[2] * texel[2]);
}

constexpr uint32_t kWindow = 64, kPlace = 16; // the window's side and its place on the screen

class GlFrames : public GlWindowTest
{
  protected:
    // A CRT whose boot commit gives source 0 its desktop primary, so a
    // window's present is shown and answers true.
    void SetUp() override
    {
        beforeStart_ = [](int index) {
            std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
            simd3dkmt::AttachBoardCrt(index,
                                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        };
        GlWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(simdxgk::BootVidPn(index_, 0, 0), STATUS_SUCCESS);
        // A 64 x 64 window of a double-buffered RGBA format with 24 depth bits.
        windowClass_ = "FramesWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, kPlace, kPlace, kWindow,
                                  kWindow, nullptr, nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        const LONG count = DrvDescribePixelFormat(dc_, 1, 0, nullptr);
        int chosen = 0;
        for (int i = 1; i <= count && !chosen; i++) {
            PIXELFORMATDESCRIPTOR p = {};
            DrvDescribePixelFormat(dc_, i, sizeof p, &p);
            if ((p.dwFlags & PFD_DOUBLEBUFFER) && (p.dwFlags & PFD_DRAW_TO_WINDOW) &&
                !(p.dwFlags & PFD_STEREO) && p.cDepthBits == 24 && p.cColorBits == 32 &&
                p.iPixelType == PFD_TYPE_RGBA)
                chosen = i;
        }
        ASSERT_NE(chosen, 0);
        SetPixelFormat(dc_, chosen, nullptr);
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
        simhw::Adapter *adapter = simdxgk::Hardware(index_);
        ASSERT_NE(adapter, nullptr);
        simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
        engine_ = attached ? attached : &simhw::CommandEngine::AttachTo(*adapter);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    void Frame(const FrameCase &c, const double colour[4], bool clear)
    {
        if (clear) {
            Call<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
            Call<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT |
                                                         (c.depthTest ? gl::GL_DEPTH_BUFFER_BIT : 0u));
        }
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        if (c.arrays) {
            // Client arrays drawn with glDrawArrays, the current normal.
            Call<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(0, 0, 1);
            // Vertices 4-7 one point: a quad of no area, drawn before the
            // whole one as often as the case asks.
            float positions[16] = {}, coords[16] = {}, colours[32] = {};
            for (int v = 0; v < 4; v++) {
                positions[2 * v] = corners[v][0] * 2 - 1, positions[2 * v + 1] = corners[v][1] * 2 - 1;
                coords[2 * v] = corners[v][0] ? kSt1 : kSt0, coords[2 * v + 1] = corners[v][1] ? kSt1 : kSt0;
                for (int k = 0; k < 4; k++)
                    colours[4 * v + k] = float(colour[k]);
            }
            using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
            Call<Pointer>(kGlSlotVertexPointer)(2, gl::GL_FLOAT, 0, positions);
            Call<Pointer>(kGlSlotTexCoordPointer)(2, gl::GL_FLOAT, 0, coords);
            Call<Pointer>(kGlSlotColorPointer)(4, gl::GL_FLOAT, 0, colours);
            const auto clientState = Call<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState);
            clientState(gl::GL_VERTEX_ARRAY), clientState(gl::GL_TEXTURE_COORD_ARRAY),
                clientState(gl::GL_COLOR_ARRAY);
            const auto drawArrays = Call<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays);
            for (uint32_t n = 1; n < c.draws; n++)
                drawArrays(gl::GL_QUADS, 4, 4);
            drawArrays(gl::GL_QUADS, 0, 4);
            const auto noClientState = Call<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState);
            noClientState(gl::GL_VERTEX_ARRAY), noClientState(gl::GL_TEXTURE_COORD_ARRAY),
                noClientState(gl::GL_COLOR_ARRAY);
        } else {
            Call<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
            Call<void(WINAPI *)(float, float, float)>(kGlSlotNormal3f)(0, 0, 1);
            for (const auto &k : corners) {
                Call<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(
                    float(colour[0]), float(colour[1]), float(colour[2]), float(colour[3]));
                Call<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(k[0] ? kSt1 : kSt0, k[1] ? kSt1 : kSt0);
                Call<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
            }
            Call<void(WINAPI *)()>(kGlSlotEnd)();
        }
        if (c.swap)
            ASSERT_TRUE(SwapBuffers(dc_));
        else
            Call<void(WINAPI *)()>(kGlSlotFlush)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    }

    // What the frame shows against the reference, within one step in every
    // channel: after a swap the screen at the window's place (no alpha),
    // after a flush the back buffer through the CPU lock (rows top first).
    // The count of pixels off.
    uint32_t CompareFrame(const std::vector<uint8_t> &bytes, const FrameCase &c, const double colour[4])
    {
        std::vector<uint32_t> shown(size_t(kWindow) * kWindow);
        uint32_t mask = ~0u;
        if (c.swap) {
            const simhw::Frame screen = simhw::DisplayController::Of(*simdxgk::Hardware(index_))->Capture(0);
            if (screen.width < kPlace + kWindow || screen.height < kPlace + kWindow) {
                ADD_FAILURE() << "no screen";
                return kWindow * kWindow;
            }
            for (uint32_t y = 0; y < kWindow; y++)
                for (uint32_t x = 0; x < kWindow; x++)
                    shown[size_t(y) * kWindow + x] = screen.At(kPlace + x, kPlace + y);
            mask = 0xFFFFFF;
        } else {
            __GlHwBufferLockResult lock = {};
            if (hwLockBuffer(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)) != 1 ||
                !lock.address) {
                ADD_FAILURE() << "the back buffer is not locked";
                return kWindow * kWindow;
            }
            for (uint32_t y = 0; y < kWindow; y++)
                std::memcpy(&shown[size_t(y) * kWindow],
                            static_cast<const uint8_t *>(lock.address) + size_t(y) * lock.pitch, kWindow * 4);
            hwUnlockBuffer(gc_, gl::GL_COLOR, 0, 0);
        }
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kWindow; y++)
            for (uint32_t x = 0; x < kWindow; x++) {
                const uint32_t got = shown[size_t(y) * kWindow + x] & mask;
                const uint32_t want =
                    ReferencePixel(bytes, c, colour, kWindow, kWindow, x, kWindow - 1 - y) & mask;
                bool near = true;
                for (int k = 0; k < 32; k += 8)
                    near = near && std::abs(int(got >> k & 0xFF) - int(want >> k & 0xFF)) <= 1;
                if (!near && wrong++ < 4)
                    ADD_FAILURE() << "GL pixel (" << x << ", " << kWindow - 1 - y << "): " << std::hex << got
                                  << " want " << want;
            }
        return wrong;
    }

    __GlHwContext *hw_ = nullptr;
    simhw::CommandEngine *engine_ = nullptr;
};

// The second frame changes nothing of the texture, its parameters, the
// environment or the targets: its command buffer still names them all, the
// kernel takes every batch and the engine draws the same texels.
TEST_F(GlFrames, AnUnchangedTextureIsSentAgainInEachNewCommandBuffer)
{
    const FrameCase cases[] = {
        {"nearest repeat, glFlush", false, gl::GL_NEAREST, gl::GL_REPEAT, false, false, false},
        {"linear clamp-to-border, glFlush, depth test", false, gl::GL_LINEAR, gl::GL_CLAMP_TO_BORDER, true,
         false, false},
        {"nearest repeat, glFlush, arrays", false, gl::GL_NEAREST, gl::GL_REPEAT, false, true, false},
        {"nearest repeat, SwapBuffers, depth test, lit", true, gl::GL_NEAREST, gl::GL_REPEAT, true, false,
         true},
        {"linear clamp-to-border, SwapBuffers", true, gl::GL_LINEAR, gl::GL_CLAMP_TO_BORDER, false, false,
         false},
        {"linear clamp-to-border, SwapBuffers, depth test, arrays, lit", true, gl::GL_LINEAR,
         gl::GL_CLAMP_TO_BORDER, true, true, true},
        {"nearest repeat, glFlush, lit", false, gl::GL_NEAREST, gl::GL_REPEAT, false, false, true},
        {"nearest repeat, glFlush, depth test, arrays, lit, frames of several buffers", false, gl::GL_NEAREST,
         gl::GL_REPEAT, true, true, true, 400},
    };
    const std::vector<uint8_t> bytes = ImageBytes();
    const float border[4] = {float(kBorderColour[0]), float(kBorderColour[1]), float(kBorderColour[2]),
                             float(kBorderColour[3])};
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t name = 0;
        Call<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
        Call<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
        Call<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
        using TexImage2D = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                          uint32_t, const void *);
        Call<TexImage2D>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kSide, kSide, 0,
                                            gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, bytes.data());
        const auto parameter = Call<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri);
        parameter(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, int32_t(c.filter));
        parameter(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, int32_t(c.filter));
        parameter(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_S, int32_t(c.wrap));
        parameter(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_T, int32_t(c.wrap));
        Call<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotTexParameterfv)(
            gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, border);
        Call<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(
            gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_MODULATE));
        Call<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
        if (c.depthTest) {
            Call<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_DEPTH_TEST);
            Call<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(gl::GL_LEQUAL);
        }
        if (c.lit) {
            Call<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_LIGHTING);
            Call<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_LIGHT0);
            Call<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_COLOR_MATERIAL);
        }
        ASSERT_EQ(Call<uint32_t(WINAPI *)()>(kGlSlotGetError)(), gl::GL_NO_ERROR);

        for (int f = 0; f < 2; f++) {
            SCOPED_TRACE(f == 0 ? "first frame" : "second frame");
            const size_t sent = simd3dkmt::Submissions().size(), faults = engine_->Faults().size();
            Frame(c, kColours[f], f == 0);
            for (size_t i = faults; i < engine_->Faults().size(); i++)
                ADD_FAILURE() << "engine fault: " << engine_->Faults()[i].reason;
            const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
            ASSERT_GT(log.size(), sent) << "the frame was submitted";
            if (c.draws > 1) {
                EXPECT_GE(log.size() - sent, 2u) << "the frame fills more than one command buffer";
            }
            for (size_t i = sent; i < log.size(); i++)
                EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
            EXPECT_EQ(CompareFrame(bytes, c, kColours[f]), 0u) << "of " << kWindow * kWindow;
        }
        Call<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
        Call<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_DEPTH_TEST);
        Call<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_LIGHTING);
        Call<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_COLOR_MATERIAL);
        Call<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
        Call<void(WINAPI *)()>(kGlSlotFinish)();
    }
}

} // namespace gl_resend_test
