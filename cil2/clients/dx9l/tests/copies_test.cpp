// Copies, fills, clears and mip generation through the test runtime, the
// front end, the hardware device, the common layer, the kernel driver and
// the simulated engine. Pixels are written and read back through the
// runtime's locks and compared with what the test computes itself. A
// recording method table in front of the hardware device's own shows what
// the front end hands to the methods.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

#include "blit/blit.h"
#include "d3d9_triangles.h"
#include "ddi/draw_path.h"
#include "driver_fixture.h"
#include "hw/copies.h"
#include "options/reg_options.h"
#include "sim/debug_capture.h"

namespace
{

constexpr uint32_t kArgb = 21, kXrgb = 22, kVertexData = 100, kD24S8 = 75;
constexpr uint32_t kYuy2 = 0x32595559, kAyuv = 0x56555941, kDxt1 = 0x31545844;
constexpr uint32_t kCounterHc = 0x43487851;

struct CopyCall {
    uint32_t slot;
    HwWord b;
    uint32_t lockFlags;
    D3D9BufBltArgs bufBlt;
};
std::vector<CopyCall> *g_copyCalls;

template <uint32_t Slot> HRESULT CopyRecording(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    CopyCall call = {Slot, b, 0, {}};
    if (Slot == kHwLock)
        call.lockFlags = reinterpret_cast<const D3DDDIARG_LOCK *>(a)->Flags;
    if (Slot == kHwBufBlt)
        call.bufBlt = *reinterpret_cast<const D3D9BufBltArgs *>(a);
    g_copyCalls->push_back(call);
    return kHwMethods.slot[Slot](hw, a, b, c, d);
}

class CopiesTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened(options_);
        if (HasFatalFailure())
            return;
        table_ = kHwMethods;
        g_copyCalls = &calls_;
        table_.slot[kHwLock] = CopyRecording<kHwLock>;
        table_.slot[kHwBufBlt] = CopyRecording<kHwBufBlt>;
        table_.slot[kHwGenerateMipSubLevels] = CopyRecording<kHwGenerateMipSubLevels>;
        Device()->hw->methods = &table_;
    }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            Device()->hw->methods = &kHwMethods;
            const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
            F().pfnSetRenderTarget(H(), &none);
            const D3DDDIARG_SETRENDERTARGET none1 = {1, nullptr, 0};
            F().pfnSetRenderTarget(H(), &none1);
            const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
            F().pfnSetDepthStencil(H(), &noDepth);
            for (HANDLE r : resources_)
                F().pfnDestroyResource(H(), r);
        }
        g_copyCalls = nullptr;
        DriverTest::TearDown();
    }

    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    HardwareDevice *Hw() { return Device()->hw; }

    // A resource of 'levels' levels per face, each half the one before.
    HANDLE Make(uint32_t format, uint32_t flags, uint32_t width, uint32_t height, uint32_t levels = 1,
                uint32_t faces = 1, uint32_t pool = D3DDDIPOOL_LOCALVIDMEM, uint32_t depth = 1)
    {
        std::vector<D3DDDI_SURFACEINFO> surfaces;
        for (uint32_t f = 0; f < faces; f++)
            for (uint32_t l = 0; l < levels; l++) {
                D3DDDI_SURFACEINFO s = {std::max(width >> l, 1u),
                                        std::max(height >> l, 1u),
                                        std::max(depth >> l, 1u),
                                        nullptr,
                                        0,
                                        0};
                if (pool == D3DDDIPOOL_SYSTEMMEM) {
                    // The application's memory: 16 bytes a texel is room for any format.
                    const bool blocks = format == kDxt1;
                    s.SysMemPitch =
                        blocks ? (s.Width + 3) / 4 * 8 : (format == kVertexData ? s.Width : s.Width * 16);
                    s.SysMemSlicePitch = s.SysMemPitch * (blocks ? (s.Height + 3) / 4 : s.Height);
                    memory_.emplace_back(size_t(s.SysMemSlicePitch) * s.Depth, 0);
                    s.pSysMem = memory_.back().data();
                }
                surfaces.push_back(s);
            }
        // Dynamic: linear and lockable, so the test reads and writes rows.
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(surfaces.data(), format, pool, flags | (linear_ ? uint32_t(D3DDDIRF_DYNAMIC) : 0u));
        create.SurfCount = uint32_t(surfaces.size());
        create.MipLevels = levels;
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    HANDLE Target(uint32_t width = 64, uint32_t height = 64, uint32_t format = kArgb)
    {
        return Make(format, D3DDDIRF_RENDERTARGET, width, height);
    }
    static CilResource &Rec(HANDLE r) { return static_cast<HwResource *>(r)->record; }

    // The sub-resource's elements of 'bytes' bytes, row by row.
    template <typename T> std::vector<T> Read(HANDLE r, uint32_t sub = 0, uint32_t slice = 0)
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        const CilSubresource &s = Rec(r).subresources[sub];
        std::vector<T> out(size_t(s.width) * s.height, T(0xEE));
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.SubResourceIndex = sub;
        lock.Flags = D3DDDILF_READONLY;
        if (F().pfnLock(H(), &lock) != S_OK || !lock.pSurfData) {
            ADD_FAILURE() << "the sub-resource cannot be read";
            return out;
        }
        const auto *bytes = static_cast<const uint8_t *>(lock.pSurfData) + size_t(slice) * lock.SlicePitch;
        for (uint32_t y = 0; y < s.height; y++)
            std::memcpy(&out[size_t(y) * s.width], bytes + size_t(y) * lock.Pitch, s.width * sizeof(T));
        const D3DDDIARG_UNLOCK unlock = {r, sub, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return out;
    }
    template <typename T>
    void Write(HANDLE r, const std::vector<T> &pixels, uint32_t sub = 0, uint32_t slice = 0)
    {
        const CilSubresource &s = Rec(r).subresources[sub];
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.SubResourceIndex = sub;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        auto *bytes = static_cast<uint8_t *>(lock.pSurfData) + size_t(slice) * lock.SlicePitch;
        for (uint32_t y = 0; y < s.height; y++)
            std::memcpy(bytes + size_t(y) * lock.Pitch, &pixels[size_t(y) * s.width], s.width * sizeof(T));
        const D3DDDIARG_UNLOCK unlock = {r, sub, 0};
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    }
    // A pattern no two pixels of a 64 x 64 surface share.
    static std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, uint32_t seed = 0)
    {
        std::vector<uint32_t> p(size_t(width) * height);
        for (uint32_t i = 0; i < p.size(); i++)
            p[i] = 0xFF000000 | (i * 2654435761u + seed) >> 8;
        return p;
    }
    static void ExpectEqual(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                            uint32_t width)
    {
        ASSERT_EQ(got.size(), want.size());
        uint32_t bad = 0;
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != want[i] && bad++ < 6)
                ADD_FAILURE() << "pixel " << i % width << "," << i / width << ": 0x" << std::hex << got[i]
                              << ", expected 0x" << want[i];
        EXPECT_EQ(bad, 0u);
    }
    // The reference of a copy of src's rectangle to dst at (x, y).
    static void CopyRect(std::vector<uint32_t> &dst, uint32_t dw, const std::vector<uint32_t> &src,
                         uint32_t sw, const RECT &r, int32_t x, int32_t y)
    {
        for (int32_t j = r.top; j < r.bottom; j++)
            for (int32_t i = r.left; i < r.right; i++)
                dst[size_t(y + j - r.top) * dw + (x + i - r.left)] = src[size_t(j) * sw + i];
    }
    static void FillRect(std::vector<uint32_t> &p, uint32_t w, const RECT &r, uint32_t value)
    {
        for (int32_t j = r.top; j < r.bottom; j++)
            for (int32_t i = r.left; i < r.right; i++)
                p[size_t(j) * w + i] = value;
    }

    HRESULT Blt(HANDLE src, RECT sr, HANDLE dst, RECT dr, uint32_t flags = 0, uint32_t srcSub = 0,
                uint32_t dstSub = 0)
    {
        const D3DDDIARG_BLT arg = {src, srcSub, sr, dst, dstSub, dr, 0, flags};
        return F().pfnBlt(H(), &arg);
    }
    // The executed packets of one header.
    uint32_t CountHeader(uint32_t header) const
    {
        uint32_t n = 0;
        for (const auto &p : engine_->ExecutedPackets())
            n += p.header() == header;
        return n;
    }
    // The values the engine received in one-register packets of a header.
    std::vector<uint32_t> RegisterValues(uint32_t header) const
    {
        std::vector<uint32_t> out;
        for (const auto &p : engine_->ExecutedPackets())
            if (p.header() == header && p.words.size() >= 2)
                out.push_back(p.words[1]);
        return out;
    }
    // The render-target addresses the engine's blit draws wrote, in order.
    std::vector<uint64_t> BlitTargets() const
    {
        std::vector<uint64_t> out;
        for (const auto &p : engine_->ExecutedPackets())
            if (p.header() == 0x2400587C && p.words.size() >= 2)
                out.push_back(p.words[1] & ~0x3Fu);
        return out;
    }
    // Where a sub-resource lies in the adapter's address space.
    static uint64_t SubresourceAddress(HANDLE r, uint32_t sub)
    {
        const CilResource &rec = Rec(r);
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(rec.allocRecords[0].handle));
        const simdxgk::Allocation *placed =
            svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                : nullptr;
        EXPECT_NE(placed, nullptr);
        return placed ? (placed->address + (svc->backingHandle ? svc->backingOffset : 0) +
                         rec.subresources[sub].slices[0].offset) &
                            ~0x3Full
                      : 0;
    }
    void ExpectAccepted()
    {
        for (const auto &l : sim::debug::Lines())
            if (l.text.find("refused") != std::string::npos)
                ADD_FAILURE() << l.text;
    }
    uint32_t CountPackets(simhw::PacketKind kind) const
    {
        uint32_t n = 0;
        for (const auto &p : engine_->ExecutedPackets())
            n += p.kind == kind;
        return n;
    }
    void Bind(uint32_t slot, HANDLE target)
    {
        const D3DDDIARG_SETRENDERTARGET bind = {slot, target, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    }
    void Viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        const D3DDDIARG_VIEWPORTINFO viewport = {x, y, w, h};
        ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
    }
    void State(uint32_t state, uint32_t value)
    {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        ASSERT_EQ(F().pfnSetRenderState(H(), &arg), S_OK);
    }
    // A processor clear of a rectangle of the 64 x 64 target 'b', checked
    // against 'want' with the rectangle filled.
    void ClearAndExpect(HANDLE b, std::vector<uint32_t> &want, const RECT &r, uint32_t colour)
    {
        Bind(0, b);
        Viewport(0, 0, 64, 64);
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, colour, 0, 0};
        ASSERT_EQ(F().pfnClear(H(), &clear, 1, &r), S_OK);
        FillRect(want, 64, r, colour);
        SCOPED_TRACE("after the clear");
        ExpectEqual(Read<uint32_t>(b), want, 64);
    }
    std::vector<CopyCall> Calls(uint32_t slot) const
    {
        std::vector<CopyCall> out;
        for (const CopyCall &c : calls_)
            if (c.slot == slot)
                out.push_back(c);
        return out;
    }

    // Clears and fills by the CPU: the simulated 3D engine does not draw
    // clear rectangles.
    std::vector<std::pair<const char *, uint32_t>> options_ = {{"QxGDW_UseCPUClearViews", 1}};
    bool linear_ = true; // resources are made dynamic (linear and lockable)
    HwMethodTable table_;
    std::vector<CopyCall> calls_;
    std::vector<HANDLE> resources_;
    std::list<std::vector<uint8_t>> memory_;
};

// ---- ColorFill and DepthFill -----------------------------------------------------------

TEST_F(CopiesTest, ColorFillFillsItsRectangleOnly)
{
    HANDLE t = Target();
    std::vector<uint32_t> want = Pattern(64, 64);
    Write(t, want);
    const D3DDDIARG_COLORFILL fill = {t, 0, {5, 7, 40, 33}, 0xFF123456, 0};
    ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    FillRect(want, 64, fill.DstRect, 0xFF123456);
    ExpectEqual(Read<uint32_t>(t), want, 64);
    EXPECT_EQ(Hw()->st.changeMask, ~0u);
}

TEST_F(CopiesTest, ColorFillOfAyuvKeepsItsFormatCode)
{
    HANDLE t = Make(kAyuv, 0, 16, 16);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Rec(t).format, 119u);
    const D3DDDIARG_COLORFILL fill = {t, 0, {0, 0, 8, 8}, 0xFF00FF00, 0};
    EXPECT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    EXPECT_EQ(Rec(t).format, 119u);
}

TEST_F(CopiesTest, DepthFillRefusesTwoLevelsAndFillsOne)
{
    HANDLE two = Make(kD24S8, D3DDDIRF_ZBUFFER | D3DDDIRF_TEXTURE, 16, 16, 2);
    ASSERT_NE(two, nullptr);
    const D3DDDIARG_DEPTHFILL refused = {two, 0, {0, 0, 16, 16}, 0};
    EXPECT_EQ(F().pfnDepthFill(H(), &refused), E_INVALIDARG);
    HANDLE one = Make(kD24S8, D3DDDIRF_ZBUFFER, 16, 16);
    float half = 0.5f;
    uint32_t bits;
    std::memcpy(&bits, &half, 4);
    const D3DDDIARG_DEPTHFILL fill = {one, 0, {0, 0, 16, 16}, bits};
    EXPECT_EQ(F().pfnDepthFill(H(), &fill), S_OK);
    EXPECT_EQ(Hw()->st.changeMask, ~0u);
}

// ---- Clear --------------------------------------------------------------------------

struct ClearCase {
    const char *name;
    uint32_t count;
    RECT rect;
    bool scissor;
    RECT expected; // the part of the target that is cleared
};

TEST_F(CopiesTest, ClearClipsToTheViewportAndTheScissor)
{
    const ClearCase cases[] = {
        {"count 0: the viewport", 0, {}, false, {8, 4, 48, 36}},
        {"a rectangle inside", 1, {10, 10, 20, 30}, false, {10, 10, 20, 30}},
        {"a rectangle over the edge", 1, {0, 0, 20, 20}, false, {8, 4, 20, 20}},
        {"the scissor intersects", 0, {}, true, {16, 16, 48, 36}},
        {"outside the viewport: nothing", 1, {50, 40, 60, 60}, false, {0, 0, 0, 0}},
        {"inverted: nothing", 1, {30, 30, 20, 20}, false, {0, 0, 0, 0}},
    };
    HANDLE t = Target();
    Bind(0, t);
    for (const ClearCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> want = Pattern(64, 64, c.count);
        Write(t, want);
        Viewport(8, 4, 40, 32);
        const RECT scissor = {16, 16, 60, 60};
        ASSERT_EQ(F().pfnSetScissorRect(H(), &scissor), S_OK);
        State(174, c.scissor); // D3DRS_SCISSORTESTENABLE
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF0000FF, 0, 0};
        ASSERT_EQ(F().pfnClear(H(), &clear, c.count, c.count ? &c.rect : nullptr), S_OK);
        FillRect(want, 64, c.expected, 0xFF0000FF);
        ExpectEqual(Read<uint32_t>(t), want, 64);
    }
}

TEST_F(CopiesTest, ClearOfTargetOneAloneClearsNoColour)
{
    HANDLE t0 = Target(), t1 = Target();
    Bind(0, t0);
    Bind(1, t1);
    Bind(0, nullptr);
    const std::vector<uint32_t> want = Pattern(64, 64);
    Write(t1, want);
    Viewport(0, 0, 64, 64);
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0};
    ASSERT_EQ(F().pfnClear(H(), &clear, 0, nullptr), S_OK);
    ExpectEqual(Read<uint32_t>(t1), want, 64);
}

// Target, depth and stencil: the colour lands whatever the depth surface
// takes (its tiled lock is not built, so its elements are not read here).
TEST_F(CopiesTest, ClearOfTargetDepthAndStencilClearsTheColourToo)
{
    HANDLE t = Target(32, 32);
    HANDLE z = Make(kD24S8, D3DDDIRF_ZBUFFER, 32, 32);
    Bind(0, t);
    const D3DDDIARG_SETDEPTHSTENCIL bind = {z};
    ASSERT_EQ(F().pfnSetDepthStencil(H(), &bind), S_OK);
    Viewport(0, 0, 32, 32);
    Write(t, Pattern(32, 32));
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF336699, 1.0f,
                                   0x5A};
    const RECT r = {4, 4, 12, 10};
    ASSERT_EQ(F().pfnClear(H(), &clear, 1, &r), S_OK);
    std::vector<uint32_t> want = Pattern(32, 32);
    FillRect(want, 32, r, 0xFF336699);
    ExpectEqual(Read<uint32_t>(t), want, 32);
}

TEST_F(CopiesTest, ClearRefusesACountWithoutRectangles)
{
    HANDLE t = Target();
    Bind(0, t);
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0, 0, 0};
    EXPECT_EQ(F().pfnClear(H(), &clear, 2, nullptr), E_INVALIDARG);
}

// Profile 324 defers a single-rectangle clear of a video presentation
// ring's target: every ring surface is marked, nothing is cleared.
class RingClearTest : public CopiesTest
{
  protected:
    RingClearTest() { appId_ = 324; }
};
TEST_F(RingClearTest, MarksTheRingAndClearsNothing)
{
    HANDLE t = Make(kXrgb, D3DDDIRF_RENDERTARGET | D3DDDIRF_VIDEOPROCESSRENDERTARGET, 32, 32);
    HANDLE other = Make(kXrgb, D3DDDIRF_RENDERTARGET | D3DDDIRF_VIDEOPROCESSRENDERTARGET, 32, 32);
    ASSERT_NE(Rec(t).usage & kResUsageVideoProcessTarget, 0u);
    auto *ring = static_cast<HwResource *>(t);
    void *lists[1] = {};
    HwResource *surfaces[kHwWrapRingSize] = {ring, static_cast<HwResource *>(other)};
    lists[0] = surfaces;
    ring->ringLists = lists;
    ring->videoFlags |= 0x8000;
    Bind(0, t);
    Viewport(0, 0, 32, 32);
    const std::vector<uint32_t> want = Pattern(32, 32);
    Write(t, want);
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0, 0, 0};
    const RECT r = {0, 0, 32, 32};
    EXPECT_EQ(F().pfnClear(H(), &clear, 1, &r), S_OK);
    EXPECT_NE(ring->videoFlags & 0x20000, 0u);
    EXPECT_NE(static_cast<HwResource *>(other)->videoFlags & 0x20000, 0u);
    ring->ringLists = nullptr;
    ExpectEqual(Read<uint32_t>(t), want, 64 / 2);
}

// ---- Blt ----------------------------------------------------------------------------

TEST_F(CopiesTest, BltCopiesARectangleBetweenSurfaces)
{
    HANDLE a = Target(), b = Target();
    const std::vector<uint32_t> src = Pattern(64, 64, 1);
    std::vector<uint32_t> want = Pattern(64, 64, 2);
    Write(a, src);
    Write(b, want);
    engine_->ThreeD().ClearDraws();
    engine_->ClearLog();
    ASSERT_EQ(Blt(a, {3, 5, 35, 29}, b, {10, 20, 42, 44}), S_OK);
    CopyRect(want, 64, src, 64, {3, 5, 35, 29}, 10, 20);
    ExpectEqual(Read<uint32_t>(b), want, 64);
    // Between linear targets in video memory the GPU memory copy moved the
    // rectangle, a copy per row (by the 2D engine: the rows' addresses
    // differ in their low bits); with another layout the 3D engine draws it.
    ASSERT_TRUE((Rec(a).layout & kResLayoutLinear) && (Rec(b).layout & kResLayoutLinear));
    size_t rows = 0;
    for (const auto &p : engine_->Executed(simhw::PacketKind::Blit))
        rows += p.header() == 0x11CC2100;
    EXPECT_EQ(rows, 24u);
    uint32_t drawn = 0;
    for (const simhw::DrawRecord &d : engine_->ThreeD().Draws())
        drawn += d.windowCoordinates && d.textured ? d.pixelsWritten : 0;
    EXPECT_EQ(drawn, 0u);
}

// A stretched blit samples its source bilinearly at each pixel's centre.
TEST_F(CopiesTest, StretchedBltFiltersItsSource)
{
    HANDLE a = Target(), b = Target();
    const std::vector<uint32_t> src = Pattern(64, 64, 5);
    const std::vector<uint32_t> before = Pattern(64, 64, 6);
    Write(a, src);
    Write(b, before);
    const RECT sr = {4, 2, 20, 14}, dr = {8, 10, 40, 34};
    ASSERT_EQ(Blt(a, sr, b, dr), S_OK);
    const std::vector<uint32_t> got = Read<uint32_t>(b);
    uint32_t bad = 0;
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++) {
            const uint32_t value = got[size_t(y) * 64 + x];
            if (x < dr.left || x >= dr.right || y < dr.top || y >= dr.bottom) {
                bad += value != before[size_t(y) * 64 + x];
                continue;
            }
            const double u = sr.left + (x - dr.left + 0.5) / 2 - 0.5, v = sr.top + (y - dr.top + 0.5) / 2 - 0.5;
            const int32_t x0 = int32_t(std::floor(u)), y0 = int32_t(std::floor(v));
            const double ax = u - x0, ay = v - y0;
            for (uint32_t shift = 0; shift < 32; shift += 8) {
                auto at = [&](int32_t i, int32_t j) {
                    return double(src[size_t(std::clamp(j, 0, 63)) * 64 + std::clamp(i, 0, 63)] >> shift & 0xFF);
                };
                const double want = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                                    (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
                if (std::fabs(double(value >> shift & 0xFF) - want) > 1.0 && bad++ < 6)
                    ADD_FAILURE() << "pixel " << x << "," << y << " byte " << shift / 8 << ": "
                                  << (value >> shift & 0xFF) << ", expected " << want;
            }
        }
    EXPECT_EQ(bad, 0u);
}

TEST_F(CopiesTest, OverlappingSelfCopyEqualsACopyFromASeparateSource)
{
    HANDLE a = Target(), b = Target();
    const std::vector<uint32_t> src = Pattern(64, 64, 3);
    std::vector<uint32_t> want = src;
    const RECT sr = {0, 0, 40, 40}, dr = {10, 6, 50, 46};
    CopyRect(want, 64, src, 64, sr, dr.left, dr.top);
    Write(a, src);
    ASSERT_EQ(Blt(a, sr, a, dr), S_OK);
    const std::vector<uint32_t> self = Read<uint32_t>(a);
    ExpectEqual(self, want, 64);
    // The same from a separate source.
    Write(a, src);
    Write(b, src);
    ASSERT_EQ(Blt(b, sr, a, dr), S_OK);
    ExpectEqual(Read<uint32_t>(a), self, 64);
    // The overlapping copy needs its temporary: without memory for it,
    // E_OUTOFMEMORY and nothing copied.
    Write(a, src);
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(Blt(a, sr, a, dr), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    ExpectEqual(Read<uint32_t>(a), src, 64);
    // Touching rectangles copy directly, without one.
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(Blt(a, {0, 0, 20, 20}, a, {20, 0, 40, 20}), S_OK);
    simwin32::FailHeapAllocations(0, 0);
    std::vector<uint32_t> touching = src;
    CopyRect(touching, 64, src, 64, {0, 0, 20, 20}, 20, 0);
    ExpectEqual(Read<uint32_t>(a), touching, 64);
}

TEST_F(CopiesTest, BltOfAyuvRestoresItsCodeAfterAFailure)
{
    HANDLE a = Make(kAyuv, 0, 16, 16), b = Make(kAyuv, 0, 16, 16);
    ASSERT_NE(b, nullptr);
    // The conversion path's composition blit is not built: it fails.
    EXPECT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 8, 8}), E_NOTIMPL);
    EXPECT_EQ(Rec(a).format, 119u);
    EXPECT_EQ(Rec(b).format, 119u);
}

// The path a blit takes: the plain copy moves pixels, the conversion path
// reaches the composition blit (not built: E_NOTIMPL), a private kind does
// nothing.
TEST_F(CopiesTest, BltChoosesItsPath)
{
    HANDLE argb = Target(16, 16), xrgb = Target(16, 16, kXrgb), argb2 = Target(16, 16);
    HANDLE yuy2 = Make(kYuy2, 0, 16, 16), yuy2b = Make(kYuy2, 0, 16, 16);
    ASSERT_NE(yuy2b, nullptr);
    // A performance-counter resource stands for the private kinds.
    HwResource *counter = static_cast<HwResource *>(argb2);
    struct Case {
        const char *name;
        HANDLE src, dst;
        RECT dr;
        bool counterKind;
        HRESULT result;
        bool copies;
    } cases[] = {
        {"A8R8G8B8 to X8R8G8B8: plain copy", argb, xrgb, {0, 0, 16, 16}, false, S_OK, true},
        {"YUY2 to YUY2: plain copy", yuy2, yuy2b, {0, 0, 16, 16}, false, S_OK, true},
        {"YUY2 to YUY2 stretched: conversion", yuy2, yuy2b, {0, 0, 8, 16}, false, E_NOTIMPL, false},
        {"YUY2 to X8R8G8B8: conversion", yuy2, xrgb, {0, 0, 16, 16}, false, E_NOTIMPL, false},
        {"from a private kind: nothing", argb2, xrgb, {0, 0, 16, 16}, true, S_OK, false},
        {"into a private kind: nothing", argb, argb2, {0, 0, 16, 16}, true, S_OK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t pitch = Rec(c.dst).subresources[0].width;
        std::vector<uint32_t> before = Pattern(pitch, 16, 90),
                              source = Pattern(Rec(c.src).subresources[0].width, 16, 91);
        Write(c.dst, before);
        Write(c.src, source);
        const uint32_t format = counter->format;
        if (c.counterKind)
            counter->format = kCounterHc;
        EXPECT_EQ(Blt(c.src, {0, 0, 16, 16}, c.dst, c.dr), c.result);
        counter->format = format;
        EXPECT_EQ(Read<uint32_t>(c.dst) != before, c.copies);
    }
}

TEST_F(CopiesTest, BltFlagsThatReloadTheConstants)
{
    const struct {
        uint32_t flags;
        bool reload;
    } cases[] = {{0x800, true}, {0x900, true}, {0xC00, true}, {0x1000, false}, {0x1800, false}, {0, false}};
    for (const auto &c : cases)
        EXPECT_EQ((c.flags & 0xFFFFF800) == 0x800, c.reload) << std::hex << c.flags;
    // Flag 0x100 leaves the target mask at the first GPU.
    HANDLE a = Target(16, 16), b = Target(16, 16);
    ASSERT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 16, 16}, 0x100), S_OK);
    EXPECT_EQ(Device()->cm.targetMask, 1u);
    // Flag 0x400 sends the batch at once; a plain Blt leaves it in the buffer.
    const UINT before = simdxgk::LastSubmittedFence(index_);
    ASSERT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 16, 16}, 0), S_OK);
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), before);
    ASSERT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 16, 16}, 0x400), S_OK);
    EXPECT_GT(simdxgk::LastSubmittedFence(index_), before);
}

// Refused requests: nothing of the destination changes.
TEST_F(CopiesTest, RefusedRequestsLeaveTheDestination)
{
    HANDLE a = Target(32, 32), b = Target(32, 32);
    HANDLE tex = Make(kArgb, D3DDDIRF_TEXTURE, 32, 32, 3), tex2 = Make(kArgb, D3DDDIRF_TEXTURE, 32, 32, 3);
    const std::vector<uint32_t> src = Pattern(32, 32, 5), want = Pattern(32, 32, 6);
    Write(a, src);
    Write(b, want);
    Write(tex2, want);
    int foreign = 0;
    const D3DDDIARG_BLT blts[] = {
        {a, 0, {0, 0, 33, 16}, b, 0, {0, 0, 33, 16}, 0, 0},   // source past the width
        {a, 0, {0, 0, 16, 16}, b, 0, {20, 20, 36, 36}, 0, 0}, // destination past the edge
        {a, 0, {10, 0, 0, 16}, b, 0, {10, 0, 0, 16}, 0, 0},   // inverted
        {a, 0, {-1, 0, 15, 16}, b, 0, {0, 0, 16, 16}, 0, 0},  // negative
        {a, 1, {0, 0, 16, 16}, b, 0, {0, 0, 16, 16}, 0, 0},   // index past the count
        {&foreign, 0, {0, 0, 16, 16}, b, 0, {0, 0, 16, 16}, 0, 0},
    };
    for (const D3DDDIARG_BLT &blt : blts)
        EXPECT_EQ(F().pfnBlt(H(), &blt), E_INVALIDARG) << blt.SrcRect.left << "," << blt.DstRect.left;
    const D3DDDIARG_BLT none = {nullptr, 0, {}, b, 0, {}, 0, 0};
    EXPECT_EQ(F().pfnBlt(H(), &none), E_OUTOFMEMORY);
    const D3DDDIARG_COLORFILL fills[] = {{b, 0, {0, 0, 33, 1}, 0, 0},
                                         {b, 1, {0, 0, 1, 1}, 0, 0},
                                         {&foreign, 0, {0, 0, 1, 1}, 0, 0},
                                         {b, 0, {5, 5, 4, 6}, 0, 0}};
    for (const D3DDDIARG_COLORFILL &fill : fills)
        EXPECT_EQ(F().pfnColorFill(H(), &fill), E_INVALIDARG);
    const D3DDDIARG_TEXBLT texBlts[] = {
        {tex2, tex, 0, {20, 0}, {0, 0, 16, 16}}, // past the destination
        {tex2, tex, 0, {0, 0}, {0, 0, 40, 16}},  // past the source
        {tex2, tex, 6, {0, 0}, {0, 0, 16, 16}},  // face 6
        {tex2, tex, 1, {0, 0}, {0, 0, 16, 16}},  // face past the count
        {tex2, &foreign, 0, {0, 0}, {0, 0, 16, 16}}, {tex2, tex, 0, {-1, 0}, {0, 0, 16, 16}},
    };
    for (const D3DDDIARG_TEXBLT &t : texBlts)
        EXPECT_EQ(F().pfnTexBlt(H(), &t), E_INVALIDARG) << t.CubeMapFace << "," << t.DstPoint.x;
    ExpectEqual(Read<uint32_t>(b), want, 32);
    ExpectEqual(Read<uint32_t>(tex2), want, 32);
}

// ---- TexBlt ---------------------------------------------------------------------------

TEST_F(CopiesTest, TexBltOfOnePixelCopiesEveryLevel)
{
    HANDLE s = Make(kArgb, D3DDDIRF_TEXTURE, 256, 256, 9), d = Make(kArgb, D3DDDIRF_TEXTURE, 256, 256, 9);
    ASSERT_EQ(Rec(s).mipCount, 9u);
    std::vector<std::vector<uint32_t>> wants;
    for (uint32_t l = 0; l < 9; l++) {
        const uint32_t w = 256 >> l;
        Write(s, Pattern(w, w, 10 + l), l);
        wants.push_back(Pattern(w, w, 30 + l));
        Write(d, wants.back(), l);
    }
    const D3DDDIARG_TEXBLT blt = {d, s, 0, {0, 0}, {0, 0, 1, 1}};
    ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK);
    for (uint32_t l = 0; l < 9; l++) {
        const uint32_t w = 256 >> l;
        wants[l][0] = Pattern(w, w, 10 + l)[0];
        ExpectEqual(Read<uint32_t>(d, l), wants[l], w);
    }
}

TEST_F(CopiesTest, TexBltFromMoreLevelsPlacesEachAtItsDestinationLevel)
{
    HANDLE s = Make(kArgb, D3DDDIRF_TEXTURE, 512, 512, 10), d = Make(kArgb, D3DDDIRF_TEXTURE, 128, 128, 8);
    for (uint32_t l = 0; l < 10; l++)
        Write(s, Pattern(512 >> l, 512 >> l, 50 + l), l);
    for (uint32_t l = 0; l < 8; l++)
        Write(d, std::vector<uint32_t>((128 >> l) * (128 >> l), 0), l);
    // A 32 x 32 rectangle of level 2 at (64, 32) of destination level 0.
    const D3DDDIARG_TEXBLT blt = {d, s, 0, {64, 32}, {0, 0, 128, 128}};
    ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK);
    RECT r = {0, 0, 128, 128};
    for (uint32_t j = 0; j < 10; j++) {
        if (j) {
            r.left >>= 1, r.top >>= 1, r.right = std::max((r.right + 1) / 2, r.left + 1),
                                       r.bottom = std::max((r.bottom + 1) / 2, r.top + 1);
        }
        if (j < 2)
            continue;
        const uint32_t dl = j - 2, w = 128 >> dl;
        std::vector<uint32_t> want(w * w, 0);
        const int32_t x = 64 >> dl, y = 32 >> dl;
        RECT clipped = r;
        clipped.right = std::min<LONG>(clipped.right, LONG(w) - x + clipped.left);
        clipped.bottom = std::min<LONG>(clipped.bottom, LONG(w) - y + clipped.top);
        CopyRect(want, w, Pattern(512 >> j, 512 >> j, 50 + j), 512 >> j, clipped, x, y);
        SCOPED_TRACE(dl);
        ExpectEqual(Read<uint32_t>(d, dl), want, w);
    }
}

// ---- VolBlt -----------------------------------------------------------------------------

TEST_F(CopiesTest, VolBltMovesABoxThatSticksOutBackInside)
{
    HANDLE s = Make(kArgb, D3DDDIRF_VOLUME | D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_LOCALVIDMEM, 4);
    HANDLE d = Make(kArgb, D3DDDIRF_VOLUME | D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_LOCALVIDMEM, 4);
    ASSERT_EQ(Rec(s).kind, uint32_t(kResKindVolume));
    std::vector<std::vector<uint32_t>> src, want;
    for (uint32_t z = 0; z < 4; z++) {
        src.push_back(Pattern(16, 16, 70 + z));
        want.push_back(std::vector<uint32_t>(256, 0));
        Write(s, src.back(), 0, z);
        Write(d, want.back(), 0, z);
    }
    // Columns 10-19 do not fit the 16 columns: the box becomes 6-15.
    const D3DDDIARG_VOLUMEBLT blt = {d, s, 0, 0, 1, {10, 2, 20, 6, 0, 2}};
    ASSERT_EQ(F().pfnVolBlt(H(), &blt), S_OK);
    for (uint32_t z = 1; z < 3; z++)
        CopyRect(want[z], 16, src[z - 1], 16, {6, 2, 16, 6}, 0, 0);
    for (uint32_t z = 0; z < 4; z++) {
        SCOPED_TRACE(z);
        ExpectEqual(Read<uint32_t>(d, 0, z), want[z], 16);
    }
}

// ---- BufBlt ----------------------------------------------------------------------------

TEST_F(CopiesTest, BufBltClampsToTheDestination)
{
    HANDLE s = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 4096, 1);
    HANDLE d = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 1024, 1);
    std::vector<uint8_t> src(4096), want(1024);
    for (uint32_t i = 0; i < src.size(); i++)
        src[i] = uint8_t(i * 7 + 1);
    for (uint32_t i = 0; i < want.size(); i++)
        want[i] = uint8_t(0xA0 + i % 16);
    Write(s, src);
    Write(d, want);
    const D3DDDIARG_BUFFERBLT blt = {d, s, 1000, {100, 2000}};
    ASSERT_EQ(F().pfnBufBlt(H(), &blt), S_OK);
    std::memcpy(&want[1000], &src[100], 24);
    EXPECT_EQ(Read<uint8_t>(d), want);
    const D3DDDIARG_BUFFERBLT past = {d, s, 1025, {0, 4}};
    EXPECT_EQ(F().pfnBufBlt(H(), &past), E_INVALIDARG);
}

TEST_F(CopiesTest, BufBltFromSystemMemoryStagesThroughTheRing)
{
    HANDLE s = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 0x100000, 1, 1, 1, D3DDDIPOOL_SYSTEMMEM);
    HANDLE d = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 0x100000, 1);
    std::vector<uint8_t> src(0x100000);
    for (uint32_t i = 0; i < src.size(); i++)
        src[i] = uint8_t(i * 13 + i / 251);
    // A system-memory buffer is the application's memory.
    std::memcpy(memory_.front().data(), src.data(), src.size());
    std::vector<uint8_t> want(0x100000, 0);
    Write(d, want);
    // Three copies of 0xC0000 bytes at source offset 0x40000: the third
    // does not fit behind the second and starts the ring over.
    const D3D9BlitStaging &st = Device()->blitStaging;
    uint32_t places[3];
    for (uint32_t i = 0; i < 3; i++) {
        calls_.clear();
        const D3DDDIARG_BUFFERBLT blt = {d, s, 0x40000, {0x40000, 0xC0000}};
        ASSERT_EQ(F().pfnBufBlt(H(), &blt), S_OK);
        places[i] = st.placed;
        const std::vector<CopyCall> locks = Calls(kHwLock), blits = Calls(kHwBufBlt);
        ASSERT_EQ(locks.size(), 2u);
        ASSERT_EQ(blits.size(), 1u);
        EXPECT_EQ(blits[0].bufBlt.source, st.buffer);
        EXPECT_EQ(blits[0].bufBlt.sourceOffset, st.placed + 0x40000);
        const uint32_t flags = locks[1].lockFlags;
        if (i == 2)
            EXPECT_EQ(flags & (D3DDDILF_DISCARD | D3DDDILF_NOOVERWRITE), D3DDDILF_DISCARD);
        else
            EXPECT_EQ(flags & (D3DDDILF_DISCARD | D3DDDILF_NOOVERWRITE), D3DDDILF_NOOVERWRITE);
    }
    EXPECT_EQ(st.size, 0x200000u);
    EXPECT_EQ(places[0], 0u);
    EXPECT_EQ(places[1], 0x100000u);
    EXPECT_EQ(places[2], 0u);
    std::memcpy(&want[0x40000], &src[0x40000], 0xC0000);
    const std::vector<uint8_t> got = Read<uint8_t>(d);
    const auto first = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(first.first == got.end())
        << "first difference at 0x" << std::hex << (first.first - got.begin());
}

// ---- The range copy ---------------------------------------------------------------------

TEST_F(CopiesTest, CopyAllocationRangeMovesTheBytesInsideBothAllocations)
{
    HANDLE s = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 0x100100, 1);
    HANDLE d = Make(kVertexData, D3DDDIRF_VERTEXBUFFER, 0x100100, 1);
    std::vector<uint8_t> src(0x100100), want(0x100100, 0x11);
    for (uint32_t i = 0; i < src.size(); i++)
        src[i] = uint8_t(i ^ i >> 9);
    Write(s, src);
    Write(d, want);
    CopyRangeArgs range = {&Rec(s).allocRecords[0], 0x10, &Rec(d).allocRecords[0], 0x20, 0x100001};
    ASSERT_EQ(CopyAllocationRange(&range, Hw()->cil), S_OK);
    std::memcpy(&want[0x20], &src[0x10], 0x100001);
    EXPECT_TRUE(Read<uint8_t>(d) == want);
    // Outside either allocation: refused.
    range.count = Rec(d).allocRecords[0].size;
    EXPECT_EQ(CopyAllocationRange(&range, Hw()->cil), E_INVALIDARG);
    range.destinationOffset = 0xFFFFFFF0, range.count = 0x20;
    EXPECT_EQ(CopyAllocationRange(&range, Hw()->cil), E_INVALIDARG);
}

// ---- Mips ---------------------------------------------------------------------------------

TEST_F(CopiesTest, CubeFacesCountAndRestartOnAnotherTexture)
{
    HANDLE cube = Make(kArgb, D3DDDIRF_TEXTURE | D3DDDIRF_CUBEMAP, 16, 16, 3, 6);
    HANDLE cube2 = Make(kArgb, D3DDDIRF_TEXTURE | D3DDDIRF_CUBEMAP, 16, 16, 3, 6);
    HANDLE flat = Make(kArgb, D3DDDIRF_TEXTURE, 16, 16, 1);
    const D3DDDIARG_GENERATEMIPSUBLEVELS on = {cube, 0}, other = {cube2, 0}, single = {flat, 0};
    for (int i = 0; i < 7; i++)
        F().pfnGenerateMipSubLevels(H(), &on);
    F().pfnGenerateMipSubLevels(H(), &other);
    F().pfnGenerateMipSubLevels(H(), &on);
    F().pfnGenerateMipSubLevels(H(), &on);
    // One level still reaches the common layer's generation, which has
    // nothing to write.
    EXPECT_EQ(F().pfnGenerateMipSubLevels(H(), &single), S_OK);
    std::vector<HwWord> faces;
    for (const CopyCall &c : Calls(kHwGenerateMipSubLevels))
        faces.push_back(c.b);
    EXPECT_EQ(faces, (std::vector<HwWord>{0, 1, 2, 3, 4, 5, 0, 0, 0, 1, 0}));
}

// Each call draws the face's levels after the first, each from the one
// above, into that level's own place; a single level draws nothing.
TEST_F(CopiesTest, GeneratedLevelsAreDrawnIntoTheirFace)
{
    HANDLE cube = Make(kArgb, D3DDDIRF_TEXTURE | D3DDDIRF_CUBEMAP, 16, 16, 3, 6);
    HANDLE flat = Make(kArgb, D3DDDIRF_TEXTURE, 16, 16, 1);
    ASSERT_TRUE(cube && flat);
    const D3DDDIARG_GENERATEMIPSUBLEVELS onCube = {cube, 2}, onFlat = {flat, 2};
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    for (uint32_t face = 0; face < 2; face++) {
        engine_->ClearLog();
        ASSERT_EQ(F().pfnGenerateMipSubLevels(H(), &onCube), S_OK);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        SCOPED_TRACE(face);
        EXPECT_EQ(CountHeader(0x0900000D), 2u);
        EXPECT_EQ(BlitTargets(), (std::vector<uint64_t>{SubresourceAddress(cube, face * 3 + 1),
                                                        SubresourceAddress(cube, face * 3 + 2)}));
    }
    engine_->ClearLog();
    ASSERT_EQ(F().pfnGenerateMipSubLevels(H(), &onFlat), S_OK);
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CountHeader(0x0900000D), 0u);
    ExpectAccepted();
}

// A tiled texture with a linear filter goes level by level through the 3D
// pass; a point filter blits every level; a pass without command space
// fails, and the runtime gets the failure.
TEST_F(CopiesTest, GenerationFollowsTheFilterAndReportsAFailure)
{
    linear_ = false;
    HANDLE t = Make(kArgb, D3DDDIRF_TEXTURE, 256, 256, 9);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Rec(t).layout & kResLayoutTiled);
    struct Case {
        uint32_t filter, passes, blits;
    };
    for (const Case &c : {Case{2, 8, 0}, Case{3, 8, 0}, Case{1, 0, 8}}) {
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        engine_->ClearLog();
        const D3DDDIARG_GENERATEMIPSUBLEVELS arg = {t, c.filter};
        ASSERT_EQ(F().pfnGenerateMipSubLevels(H(), &arg), S_OK);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(CountHeader(0xD4401001), c.passes) << c.filter;
        EXPECT_EQ(CountHeader(0x0900000D), c.blits) << c.filter;
    }
    ExpectAccepted();
    // The context's command lock held elsewhere: no space for the pass.
    __CmContext *context = cmCurrentContext(&Hw()->device->cm);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(osTrySpinLock(&context->spin), 1u);
    const uint32_t *before = context->writePointer;
    const D3DDDIARG_GENERATEMIPSUBLEVELS arg = {t, 2};
    EXPECT_EQ(F().pfnGenerateMipSubLevels(H(), &arg), E_FAIL);
    EXPECT_EQ(context->writePointer, before);
    osSpinUnlock(&context->spin);
    EXPECT_EQ(Rec(t).bindRefCount, 0u);
}

// ---- Edge padding of unbound targets -------------------------------------------------

// A texture target whose height is not aligned gets its last row copied
// into the padding row when it is unbound; an aligned one draws nothing.
TEST_F(CopiesTest, UnboundTargetsArePaddedToTheirAlignment)
{
    struct Case {
        uint32_t w, h;
        uint32_t draws;
        std::vector<uint32_t> rowScissors;
    };
    HANDLE other = Target(16, 16);
    for (const Case &c : {Case{16, 9, 1, {15u | 15u << 16}}, Case{16, 16, 0, {}}}) {
        SCOPED_TRACE(c.h);
        HANDLE t = Make(kArgb, D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE, c.w, c.h);
        ASSERT_TRUE(t && other);
        ASSERT_EQ((Rec(t).subresources[0].stateWord & kSubStateEdgePadding) != 0, c.draws != 0);
        Bind(0, t);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        engine_->ClearLog();
        Bind(0, other);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(CountHeader(0x0900000D), c.draws);
        EXPECT_EQ(RegisterValues(0x24000DC0), c.rowScissors);
        if (c.draws) {
            EXPECT_EQ(BlitTargets(), std::vector<uint64_t>{SubresourceAddress(t, 0)});
        }
    }
    ExpectAccepted();
}

// ---- The box-filter state of TexBlt destinations ------------------------------------

class BoxFilterTest : public CopiesTest
{
  protected:
    BoxFilterTest() { options_.push_back({"QxGDW_D3D_BoxFilterCheck", 1}); }
    // A chain whose every level is the 2 x 2 average of the one above; from
    // level 'broken' on each level is inverted instead.
    void FillChain(HANDLE r, uint32_t size, uint32_t levels, uint32_t broken)
    {
        std::vector<uint32_t> level(size * size);
        for (uint32_t y = 0; y < size; y++)
            for (uint32_t x = 0; x < size; x++)
                level[y * size + x] = 0xFF000000 | (x * 4 & 0xFF) << 16 | (y * 4 & 0xFF) << 8 | ((x + y) * 2 & 0xFF);
        for (uint32_t m = 0, w = size; m < levels; m++, w /= 2) {
            std::vector<uint32_t> stored = level;
            if (m >= broken)
                for (uint32_t &p : stored)
                    p ^= 0x00FFFFFF;
            Write(r, stored, m);
            std::vector<uint32_t> next(w / 2 * (w / 2));
            for (uint32_t y = 0; y < w / 2; y++)
                for (uint32_t x = 0; x < w / 2; x++) {
                    uint32_t out = 0;
                    for (uint32_t c = 0; c < 32; c += 8) {
                        uint32_t sum = 0;
                        for (uint32_t k = 0; k < 4; k++)
                            sum += level[(2 * y + (k >> 1)) * w + 2 * x + (k & 1)] >> c & 0xFF;
                        out |= (sum / 4) << c;
                    }
                    next[y * (w / 2) + x] = out;
                }
            level = next;
        }
    }
};

// A whole copy answers from the source's chain; any other copy from the
// destination's own; either way the check is done once.
TEST_F(BoxFilterTest, TexBltRecordsWhetherTheDestinationChainIsBoxFiltered)
{
    struct Case {
        const char *what;
        uint32_t sourceBroken, destinationBroken;
        RECT rect;
        bool boxFiltered;
    };
    const Case cases[] = {
        {"whole copy of a box-filtered chain", 99, 1, {0, 0, 64, 64}, true},
        {"whole copy of a broken chain", 2, 99, {0, 0, 64, 64}, false},
        {"corner of a box-filtered chain into a broken one", 99, 1, {0, 0, 4, 4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE s = Make(kArgb, D3DDDIRF_TEXTURE, 64, 64, 5), d = Make(kArgb, D3DDDIRF_TEXTURE, 64, 64, 5);
        ASSERT_TRUE(s && d);
        FillChain(s, 64, 5, c.sourceBroken);
        FillChain(d, 64, 5, c.destinationBroken);
        const D3DDDIARG_TEXBLT blt = {d, s, 0, {c.rect.left, c.rect.top}, c.rect};
        ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK);
        EXPECT_EQ((Rec(d).state & kResStateBoxFiltered) != 0, c.boxFiltered);
        EXPECT_EQ(Rec(d).state & kResStateBoxFilterCheck, 0u);
    }
}

// ---- The 1-bit-alpha scan ---------------------------------------------------------------

class FastAlphaTest : public CopiesTest
{
  protected:
    FastAlphaTest() { options_.push_back({"QxGDW_D3D_FastAlphaTest", 1}); }
};
TEST_F(FastAlphaTest, DxtOneBlocksOfThreeColoursSetTheFlag)
{
    HANDLE s = Make(kDxt1, D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_SYSTEMMEM);
    HANDLE d = Make(kDxt1, D3DDDIRF_TEXTURE, 16, 16);
    ASSERT_NE(d, nullptr);
    // Sixteen blocks of four colours (first colour above the second).
    std::vector<uint8_t> blocks(16 * 8);
    for (uint32_t b = 0; b < 16; b++) {
        const uint16_t c[2] = {uint16_t(0xF000 + b), uint16_t(0x0100 + b)};
        std::memcpy(&blocks[b * 8], c, 4);
    }
    auto put = [&]() {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = s;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        for (uint32_t row = 0; row < 4; row++)
            std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + row * lock.Pitch, &blocks[row * 32], 32);
        const D3DDDIARG_UNLOCK unlock = {s, 0, 0};
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    };
    put();
    const D3DDDIARG_TEXBLT blt = {d, s, 0, {0, 0}, {0, 0, 16, 16}};
    ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK);
    EXPECT_EQ(static_cast<HwResource *>(d)->oneBitAlpha, 0u);
    // One block of three colours.
    const uint16_t three[2] = {0x0100, 0xF000};
    std::memcpy(&blocks[9 * 8], three, 4);
    put();
    ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK);
    EXPECT_EQ(static_cast<HwResource *>(d)->oneBitAlpha, 1u);
}

// ---- A linked pair's instanced targets -----------------------------------------------

// Render targets that are not lockable are instanced on each board of a
// linked pair, and the CPU reaches them through their staging copies, whose
// own copies lock the targets' memory itself. A Blt between two of them and
// a processor clear of one put their pixels in place, and every lock that
// went through a staging copy ends.
class LinkedPairCopiesTest : public CopiesTest
{
  protected:
    LinkedPairCopiesTest()
    {
        UseLinkedPairInMode1();
        linear_ = false;
    }
};
TEST_F(LinkedPairCopiesTest, BltAndProcessorClearOfInstancedTargets)
{
    ASSERT_EQ(Hw()->cil->gpuCount, 2u);
    HANDLE a = Target(), b = Target();
    ASSERT_TRUE(a && b);
    for (HANDLE t : {a, b}) {
        ASSERT_NE(Rec(t).hints & 0x800, 0u) << "instanced on each board";
        ASSERT_NE(Rec(t).layout & kResLayoutTiled, 0u);
    }
    const std::vector<uint32_t> src = Pattern(64, 64, 5);
    Write(a, src);
    Write(b, Pattern(64, 64, 6));
    ASSERT_EQ(Blt(a, {0, 0, 64, 64}, b, {0, 0, 64, 64}), S_OK);
    std::vector<uint32_t> want = src;
    {
        SCOPED_TRACE("after the Blt");
        ExpectEqual(Read<uint32_t>(b), want, 64);
    }

    ClearAndExpect(b, want, {6, 9, 50, 31}, 0xFF2468AC);
    ExpectEqual(Read<uint32_t>(a), src, 64);
    // Each lock that went through a staging copy has ended there.
    for (HANDLE t : {a, b})
        EXPECT_EQ(Rec(t).subresources[0].stagingLocks, 0u);
}


// ---- Directly mapped tiled targets --------------------------------------------------

// Tiled render targets the CPU may map directly: their locks show rows,
// in the order the copies and the engine place them in tiles. A Blt of a
// sub-rectangle between two of them changes exactly that rectangle, and a
// processor clear exactly its rectangle.
// Run with the chip's packed channel blocks on (the clear goes through the
// lock's rows) and off (the clear writes the target's own tiles).
class DirectMapCopiesTest : public CopiesTest, public ::testing::WithParamInterface<uint32_t>
{
  protected:
    DirectMapCopiesTest()
    {
        linear_ = false;
        options_.push_back({"QxGDW_XRGBPacking", GetParam()});
    }
};
INSTANTIATE_TEST_SUITE_P(Packing, DirectMapCopiesTest, ::testing::Values(1u, 0u));
TEST_P(DirectMapCopiesTest, SubRectangleBltAndClearChangeOnlyTheirRectangles)
{
    ASSERT_EQ((Rec(Target(8, 8)).layout & kResLayoutCompressionMask) != 0, GetParam() != 0);
    ASSERT_EQ(Hw()->cil->gpuCount, 1u);
    HANDLE a = Target(), b = Target();
    ASSERT_TRUE(a && b);
    for (HANDLE t : {a, b}) {
        ASSERT_NE(Rec(t).layout & kResLayoutTiled, 0u);
        ASSERT_NE(Rec(t).state & kResStateDirectMap, 0u) << "may be mapped directly";
    }
    const std::vector<uint32_t> src = Pattern(64, 64, 7);
    std::vector<uint32_t> want = Pattern(64, 64, 8);
    Write(a, src);
    Write(b, want);
    {
        SCOPED_TRACE("written and read back");
        ExpectEqual(Read<uint32_t>(a), src, 64);
        ExpectEqual(Read<uint32_t>(b), want, 64);
    }
    ASSERT_EQ(Blt(a, {3, 5, 35, 29}, b, {17, 30, 49, 54}), S_OK);
    CopyRect(want, 64, src, 64, {3, 5, 35, 29}, 17, 30);
    {
        SCOPED_TRACE("after the Blt");
        ExpectEqual(Read<uint32_t>(b), want, 64);
        ExpectEqual(Read<uint32_t>(a), src, 64);
    }

    ClearAndExpect(b, want, {5, 40, 37, 61}, 0xFF13579B);
    for (HANDLE t : {a, b})
        EXPECT_EQ(Rec(t).subresources[0].stagingLocks, 0u);
}

} // namespace
