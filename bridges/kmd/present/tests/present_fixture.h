#pragma once
// A started board with a CRT, its engine and a device with a context, for
// the present and GDI rendering tests: surfaces to paint, calls to make and
// the frames and surfaces to read back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "../../scanout/tests/scanout_fixture.h"
#include "command/render.h"
#include "command/submission.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"
#include "sim/command_engine.h"
#include "sim/gart.h"

namespace display_test
{

class PresentTest : public ScanoutTest
{
  protected:
    // The engine waits for the GART the start lays out (format B).
    void BeforeStart() override
    {
        ScanoutTest::BeforeStart();
        simhw::CommandEngine::AttachTo(*Hw()).Hold();
        Hw()->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
    }

    // The board with a CRT and its engine, its boot commit, and a device
    // with a context.
    void Boot()
    {
        StartBoard(kCrt);
        simhw::InstallGart(*Hw(), {simhw::GartFormat::B, adapter_->Gart.TableLocalOffset,
                                   adapter_->Gart.gartEntries, adapter_->Hw.VideoMemorySize});
        simhw::CommandEngine &engine = *simhw::CommandEngine::Of(*Hw());
        engine.Release();
        ASSERT_TRUE(engine.RunUntilIdle());
        ASSERT_TRUE(engine.Faults().empty());
        simhw::VerticalBlank::AttachTo(*Hw()).Enable(60);
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        RearmInterrupts();
        device_ = simdxgk::CreateDevice(index_);
        ASSERT_NE(device_, nullptr);
        context_ = simdxgk::CreateContext(index_, device_);
        ASSERT_NE(context_, nullptr);
        // A small mode keeps the frames the tests paint and capture quick.
        ASSERT_EQ(Commit(VidPn({{0, kCrt}}, 640, 480), 0), STATUS_SUCCESS);
        front_ = Primary(0, 640, 480);
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front_, kModeChange | kImmediate),
                  STATUS_SUCCESS);
    }

    // A CRT and an HDMI output cloning source 0 from one dual-image primary
    // (no engine), and a device with a context.
    void StartDualClone()
    {
        StartBoard(kCrt | kHdmi1);
        ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}, 640, 480), 0), STATUS_SUCCESS);
        device_ = simdxgk::CreateDevice(index_);
        context_ = simdxgk::CreateContext(index_, device_);
        ASSERT_NE(context_, nullptr);
        adapter_->Hw.AdapterFlags |= QXGM_AF_CLONEVIEW_ROTATION;
    }

    simdxgk::Allocation Shadow(UINT width, UINT height, D3DDDIFORMAT format)
    {
        D3DKMDT_SHADOWSURFACEDATA data = {width, height, format, 0};
        simdxgk::Allocation made;
        EXPECT_EQ(
            simdxgk::CreateStandardAllocation(index_, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &data, &made),
            STATUS_SUCCESS);
        return made;
    }

    static simdxgk::RenderAllocation At(const simdxgk::Allocation &a)
    {
        return {a.driverAllocation, a.segmentId, a.address};
    }

    simdxgk::PresentCall Call(UINT flags, const simdxgk::Allocation *source,
                              const simdxgk::Allocation &destination)
    {
        simdxgk::PresentCall call;
        call.context = context_;
        call.flags = flags;
        if (source)
            call.source = At(*source);
        call.destination = At(destination);
        return call;
    }

    // Presents and lets the engine finish what was submitted.
    simdxgk::PresentResult Run(const simdxgk::PresentCall &call)
    {
        simdxgk::PresentResult r = simdxgk::Present(index_, call);
        simdxgk::RunFor(20 * 10000);
        if (!r.fences.empty()) {
            EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fences.back());
        }
        EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Faults().size(), 0u);
        return r;
    }

    template <typename T> static T Pixel(const simdxgk::Allocation &a, UINT x, UINT y)
    {
        T value;
        std::memcpy(&value, a.cpu + y * Record(a).pitch + x * sizeof(T), sizeof(T));
        return value;
    }
    template <typename T> static void Fill(const simdxgk::Allocation &a, T value)
    {
        const QxgmAllocation &r = Record(a);
        for (UINT y = 0; y < r.height; y++)
            for (UINT x = 0; x < r.width; x++)
                std::memcpy(a.cpu + y * r.pitch + x * sizeof(T), &value, sizeof(T));
    }
    static bool Contains(const std::vector<uint32_t> &words, std::initializer_list<uint32_t> run)
    {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    }

    // The 3D blit's reference: the A8R8G8B8 colour a destination pixel centre
    // (x + 0.5, y + 0.5) of 'dst' shows of 'src' scaled onto it, bilinear
    // between the four nearest texel centres of a w x h source whose edges
    // clamp (or the nearest texel when 'point').
    static uint32_t ScaledTexel(const std::function<uint32_t(UINT, UINT)> &source, UINT w, UINT h, RECT src,
                                RECT dst, UINT x, UINT y, bool point)
    {
        const double sx = src.left + (x + 0.5 - dst.left) * (src.right - src.left) / (dst.right - dst.left);
        const double sy = src.top + (y + 0.5 - dst.top) * (src.bottom - src.top) / (dst.bottom - dst.top);
        auto clamp = [](long v, UINT n) { return static_cast<UINT>(std::min<long>(std::max<long>(v, 0), n - 1)); };
        if (point)
            return source(clamp(long(std::floor(sx)), w), clamp(long(std::floor(sy)), h));
        const double tx = sx - 0.5, ty = sy - 0.5;
        const long x0 = long(std::floor(tx)), y0 = long(std::floor(ty));
        const double fx = tx - x0, fy = ty - y0;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            auto c = [&](long X, long Y) { return double((source(clamp(X, w), clamp(Y, h)) >> shift) & 0xFF); };
            const double v = (c(x0, y0) * (1 - fx) + c(x0 + 1, y0) * fx) * (1 - fy) +
                             (c(x0, y0 + 1) * (1 - fx) + c(x0 + 1, y0 + 1) * fx) * fy;
            out |= static_cast<uint32_t>(std::lround(v)) << shift;
        }
        return out;
    }
    // Whether two colours differ by at most 'by' in each of the channels of 'mask'.
    static bool Near(uint32_t a, uint32_t b, uint32_t by, uint32_t mask = 0xFFFFFFFF)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            if (!((mask >> shift) & 0xFF))
                continue;
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d > int(by) || d < -int(by))
                return false;
        }
        return true;
    }

    // A back buffer of the boot mode.
    simdxgk::Allocation Back() { return Primary(0, SourceMode(0).width, SourceMode(0).height); }
    void PaintMode(const simdxgk::Allocation &a, uint32_t salt)
    {
        Paint(a, SourceMode(0).width, SourceMode(0).height, salt);
    }

    HANDLE device_ = nullptr, context_ = nullptr;
    simdxgk::Allocation front_; // the source's primary, scanned out
};

} // namespace display_test
