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
#include <string>
#include <vector>

#include "blit/blit.h"
#include "d3d9_triangles.h"
#include "ddi/draw_path.h"
#include "driver_fixture.h"
#include "video/job/kernel_requests.h"
#include "hw/coherence.h"
#include "hw/copies.h"
#include "hw/formats.h"
#include "options/reg_options.h"
#include "resources_fixture.h"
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
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(
            surfaces.data(), format, pool, flags | (linear_ ? uint32_t(D3DDDIRF_DYNAMIC) : 0u));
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

// Red in YUY2 is Y 0x51, U 0x5A, V 0xEF: each pair of texels Y U Y V.
TEST_F(CopiesTest, ColorFillOfYuy2WritesItsStudioRangeBytes)
{
    HANDLE t = Make(kYuy2, 0, 16, 8);
    ASSERT_NE(t, nullptr);
    const CilSubresource &s = Rec(t).subresources[0];
    std::vector<uint16_t> before(size_t(s.width) * s.height);
    for (size_t i = 0; i < before.size(); i++)
        before[i] = uint16_t(0x1111 * (i % 7));
    Write(t, before);
    const D3DDDIARG_COLORFILL fill = {t, 0, {2, 1, 10, 5}, 0xFFFF0000, 0};
    ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    const std::vector<uint16_t> got = Read<uint16_t>(t);
    std::vector<uint16_t> want = before;
    for (uint32_t y = 1; y < 5; y++)
        for (uint32_t x = 2; x < 10; x++)
            want[y * s.width + x] = (x & 1) ? 0xEF51 : 0x5A51;
    EXPECT_EQ(got, want) << "width " << s.width;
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

// Drawn by the engine (the processor clear off): a Clear of target, depth
// and stencil draws depth and stencil first, then the colour, each inside
// its rectangle only. Elements are read from adapter memory; depth is in
// bits 0-23 of a D24S8 element (bits 24-31 kept), stencil in the bytes of the
// separate stencil plane.
class DrawnClearTest : public Resources
{
  protected:
    void SetUp() override { SetUpOpened({{"QxGDW_UseCPUClearViews", 0}, {"QxGDW_ZAutoClear", 0}}); }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
            F().pfnSetRenderTarget(Dev(), &none);
            const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
            F().pfnSetDepthStencil(Dev(), &noDepth);
        }
        Resources::TearDown();
    }
    // The 32-bit elements of a 64 x 64 surface, read or written in place.
    static std::vector<uint32_t> Elements(const HwResource *r)
    {
        std::vector<uint32_t> out(64 * 64);
        const uint8_t *bytes = AdapterBytes(r->record);
        for (uint32_t y = 0; bytes && y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                out[y * 64 + x] = Element32(r->record, bytes, x, y);
        return out;
    }
    static void Store(const HwResource *r, const std::vector<uint32_t> &elements)
    {
        auto *bytes = const_cast<uint8_t *>(AdapterBytes(r->record));
        ASSERT_NE(bytes, nullptr);
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                PutElement32(r->record, bytes, x, y, elements[y * 64 + x]);
    }
    // The stencil plane's bytes of the 64 x 64 depth surface.
    static std::vector<uint8_t> PlaneBytes(const CilResource &plane)
    {
        std::vector<uint8_t> out(64 * 64);
        const uint8_t *bytes = AdapterBytes(plane);
        for (uint32_t y = 0; bytes && y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                out[y * 64 + x] = bytes[Place(plane, x, y)];
        return out;
    }
    const CilResource *Plane() const
    {
        return depth_ && depth_->record.depthSide ? depth_->record.depthSide->stencilCompanion : nullptr;
    }
    // A 64 x 64 target and D24S8 depth surface, idle, holding 'colour' and
    // 'zs' (patterns of the seeds given).
    void MakeTargetAndDepth(uint32_t colourSeed, uint32_t depthSeed, uint32_t depthBase)
    {
        Spec t, z;
        t.flags = D3DDDIRF_RENDERTARGET;
        z.flags = D3DDDIRF_ZBUFFER, z.format = kD24S8;
        target_ = Make(t), depth_ = Make(z);
        ASSERT_TRUE(target_ && depth_);
        ASSERT_EQ(depth_->record.bitsPerElement, 32u);
        ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
        ASSERT_TRUE(WaitIdle());
        colour_.resize(64 * 64), zs_.resize(64 * 64);
        for (uint32_t i = 0; i < 64 * 64; i++)
            colour_[i] = 0xFF000000u | i * colourSeed, zs_[i] = i * depthSeed + depthBase;
        Store(target_, colour_);
        Store(depth_, zs_);
        const CilResource *plane = Plane();
        ASSERT_NE(plane, nullptr);
        ASSERT_EQ(plane->bitsPerElement, 8u);
        auto *bytes = const_cast<uint8_t *>(AdapterBytes(*plane));
        ASSERT_NE(bytes, nullptr);
        stencil_.resize(64 * 64);
        for (uint32_t i = 0; i < 64 * 64; i++) {
            stencil_[i] = uint8_t(i * 13 + depthBase);
            bytes[Place(*plane, i % 64, i / 64)] = stencil_[i];
        }
    }
    // Once the engine is idle, both surfaces hold 'colour_' and 'zs_'.
    void ExpectElements()
    {
        ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
        ASSERT_TRUE(WaitIdle());
        uint32_t bad = 0;
        const std::vector<uint32_t> gotColour = Elements(target_), gotDepth = Elements(depth_);
        const std::vector<uint8_t> gotStencil = PlaneBytes(*Plane());
        for (uint32_t i = 0; i < 64 * 64; i++) {
            if (gotStencil[i] != stencil_[i] && bad++ < 4)
                ADD_FAILURE() << "stencil " << i % 64 << "," << i / 64 << ": 0x" << std::hex << unsigned(gotStencil[i])
                              << ", expected 0x" << unsigned(stencil_[i]);
            if (gotColour[i] != colour_[i] && bad++ < 4)
                ADD_FAILURE() << "colour " << i % 64 << "," << i / 64 << ": 0x" << std::hex << gotColour[i]
                              << ", expected 0x" << colour_[i];
            if (gotDepth[i] != zs_[i] && bad++ < 4)
                ADD_FAILURE() << "depth " << i % 64 << "," << i / 64 << ": 0x" << std::hex << gotDepth[i]
                              << ", expected 0x" << zs_[i];
        }
        EXPECT_EQ(bad, 0u);
    }
    HwResource *target_ = nullptr, *depth_ = nullptr;
    std::vector<uint32_t> colour_, zs_;
    std::vector<uint8_t> stencil_;
};

TEST_F(DrawnClearTest, DepthAndStencilFirstThenTheColour)
{
    MakeTargetAndDepth(0x9E37u, 0x01010101u, 0x3C);
    if (HasFatalFailure())
        return;
    const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(Dev(), &bind), S_OK);
    const D3DDDIARG_SETDEPTHSTENCIL bindDepth = {depth_};
    ASSERT_EQ(F().pfnSetDepthStencil(Dev(), &bindDepth), S_OK);
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 64, 64};
    ASSERT_EQ(F().pfnSetViewport(Dev(), &viewport), S_OK);

    const size_t before = engine_->ThreeD().ClearDrawRecords().size();
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF336699, 0.25f,
                                   0x5A};
    const RECT r = {4, 6, 37, 21};
    ASSERT_EQ(F().pfnClear(Dev(), &clear, 1, &r), S_OK);
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    const auto &records = engine_->ThreeD().ClearDrawRecords();
    ASSERT_EQ(records.size(), before + 2);
    const simhw::ClearDrawRecord &first = records[before], &second = records[before + 1];
    EXPECT_TRUE(first.depth && first.stencil && !first.colour);
    EXPECT_TRUE(second.colour && !second.depth && !second.stencil);
    EXPECT_EQ(second.targetsWritten, 1u);

    // 24-bit depth of 0.25: round(0.25 x (2^24 - 1)) = 0x400000.
    for (uint32_t y = uint32_t(r.top); y < uint32_t(r.bottom); y++)
        for (uint32_t x = uint32_t(r.left); x < uint32_t(r.right); x++) {
            colour_[y * 64 + x] = 0xFF336699;
            zs_[y * 64 + x] = (zs_[y * 64 + x] & 0xFF000000u) | 0x400000u;
            stencil_[y * 64 + x] = 0x5A;
        }
    ExpectElements();
}

// DepthFill and ColorFill drawn by the engine: each changes its rectangle
// only (DepthFill the depth bits, the stencil kept); refused requests
// (outside the level, inverted, a level past the count, a foreign handle)
// change nothing.
TEST_F(DrawnClearTest, FillsChangeOnlyTheirRectangle)
{
    MakeTargetAndDepth(0x7F4Bu, 0x01030507u, 0x11);
    if (HasFatalFailure())
        return;
    HwResource *target = target_, *depth = depth_;
    int foreign = 0;
    const D3DDDIARG_DEPTHFILL refusedDepth[] = {{depth, 0, {0, 0, 65, 8}, 0},
                                                {depth, 0, {9, 0, 8, 8}, 0},
                                                {depth, 1, {0, 0, 8, 8}, 0},
                                                {&foreign, 0, {0, 0, 8, 8}, 0}};
    for (const D3DDDIARG_DEPTHFILL &fill : refusedDepth)
        EXPECT_EQ(F().pfnDepthFill(Dev(), &fill), E_INVALIDARG) << fill.DstRect.right;
    const D3DDDIARG_COLORFILL refusedColour[] = {{target, 0, {0, -1, 8, 8}, 0, 0},
                                                 {target, 0, {0, 9, 8, 8}, 0, 0}};
    for (const D3DDDIARG_COLORFILL &fill : refusedColour)
        EXPECT_EQ(F().pfnColorFill(Dev(), &fill), E_INVALIDARG) << fill.DstRect.top;

    // DepthFill's value is already in the surface's encoding: 0xBFFFFF is
    // 24-bit depth 0.75, not a float's bits.
    const RECT dr = {3, 40, 29, 63}, cr = {50, 1, 64, 17};
    const D3DDDIARG_DEPTHFILL fill = {depth, 0, dr, 0xBFFFFF};
    ASSERT_EQ(F().pfnDepthFill(Dev(), &fill), S_OK);
    const D3DDDIARG_COLORFILL colourFill = {target, 0, cr, 0xFF40C0E0, 0};
    ASSERT_EQ(F().pfnColorFill(Dev(), &colourFill), S_OK);
    for (uint32_t y = uint32_t(dr.top); y < uint32_t(dr.bottom); y++)
        for (uint32_t x = uint32_t(dr.left); x < uint32_t(dr.right); x++)
            zs_[y * 64 + x] = (zs_[y * 64 + x] & 0xFF000000u) | 0xBFFFFFu;
    for (uint32_t y = uint32_t(cr.top); y < uint32_t(cr.bottom); y++)
        for (uint32_t x = uint32_t(cr.left); x < uint32_t(cr.right); x++)
            colour_[y * 64 + x] = 0xFF40C0E0;
    ExpectElements();
}

// Profile 324 defers a single-rectangle clear of a video presentation
// ring's target: every ring surface is marked, nothing is cleared.
template <uint32_t Profile> class ProfileCopiesTest : public CopiesTest
{
  protected:
    ProfileCopiesTest() { appId_ = Profile; }
};
using RingClearTest = ProfileCopiesTest<324>;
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
            const double u = sr.left + (x - dr.left + 0.5) / 2 - 0.5,
                         v = sr.top + (y - dr.top + 0.5) / 2 - 0.5;
            const int32_t x0 = int32_t(std::floor(u)), y0 = int32_t(std::floor(v));
            const double ax = u - x0, ay = v - y0;
            for (uint32_t shift = 0; shift < 32; shift += 8) {
                auto at = [&](int32_t i, int32_t j) {
                    return double(src[size_t(std::clamp(j, 0, 63)) * 64 + std::clamp(i, 0, 63)] >> shift &
                                  0xFF);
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
    // The conversion path's composition blit draws it as A8R8G8B8; the
    // codes come back after it.
    EXPECT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 8, 8}), S_OK);
    EXPECT_EQ(Rec(a).format, 119u);
    EXPECT_EQ(Rec(b).format, 119u);
}

// The path a blit takes: the plain copy moves pixels, the conversion path
// reaches the composition blit (which draws it), a private kind does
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
        {"YUY2 to YUY2 stretched: conversion", yuy2, yuy2b, {0, 0, 8, 16}, false, S_OK, true},
        {"YUY2 to X8R8G8B8: conversion", yuy2, xrgb, {0, 0, 16, 16}, false, S_OK, true},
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

// The flags that shape a plain copy, through the method itself (the front
// end clears the Present flag of the runtime's blits): the source colour
// key leaves the destination where the source holds the key in its colour
// channels; a Present blit turns the copy as its source is turned; the
// override rectangles of the state block place the source, and the
// argument's destination rectangle (inside the override's) is what is
// drawn.
TEST_F(CopiesTest, BltFlagsShapeThePlainCopy)
{
    HANDLE a = Target(), b = Target();
    constexpr uint32_t kKey = 0x00336699;
    std::vector<uint32_t> src = Pattern(64, 64, 9);
    for (size_t i = 0; i < src.size(); i += 3)
        src[i] = 0x40000000u | kKey;
    const std::vector<uint32_t> before = Pattern(64, 64, 10);
    struct Case {
        const char *name;
        uint32_t flags;
        RECT sr, dr;
        uint32_t rotation;
        int32_t overrideWords[8]; // source w, h, destination w, h, source top, left, destination top, left
    };
    const Case cases[] = {
        {"source colour key", 0x4, {4, 4, 36, 28}, {10, 20, 42, 44}, 0, {}},
        {"present of a half-turned source", 0x80, {2, 4, 30, 20}, {1, 3, 29, 19}, 3, {}},
        {"override rectangles", 0x1000, {0, 0, 8, 8}, {24, 12, 40, 30}, 0, {32, 32, 32, 32, 4, 8, 10, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(a, src);
        Write(b, before);
        Rec(a).rotation = c.rotation;
        std::memcpy(Hw()->shadow->bltOverride, c.overrideWords, sizeof c.overrideWords);
        const D3DDDIARG_BLT arg = {a, 0, c.sr, b, 0, c.dr, kKey, c.flags};
        ASSERT_EQ(hwCall(Hw(), kHwBlt, reinterpret_cast<HwWord>(&arg)), S_OK);
        Rec(a).rotation = 0;

        std::vector<uint32_t> want = before;
        for (int32_t y = c.dr.top; y < c.dr.bottom; y++)
            for (int32_t x = c.dr.left; x < c.dr.right; x++) {
                int32_t sx = c.sr.left + x - c.dr.left, sy = c.sr.top + y - c.dr.top;
                if (c.rotation == 3)
                    sx = c.sr.right - 1 - (x - c.dr.left), sy = c.sr.bottom - 1 - (y - c.dr.top);
                if (c.flags & 0x1000) {
                    const int32_t *w = c.overrideWords;
                    sx = w[5] + x - w[7], sy = w[4] + y - w[6];
                }
                const uint32_t texel = src[size_t(sy) * 64 + sx];
                if ((c.flags & 0x4) && (texel & 0xFFFFFF) == kKey)
                    continue;
                want[size_t(y) * 64 + x] = texel;
            }
        ExpectEqual(Read<uint32_t>(b), want, 64);
    }
    std::memset(Hw()->shadow->bltOverride, 0, sizeof Hw()->shadow->bltOverride);
    ExpectAccepted();
}

// Profile 331 presents video-process targets and profile 315 video
// surfaces: a blit from one is a presentation, which goes to the video
// composition (E_NOTIMPL and nothing copied where its variant is not built) while the refreshed
// enhancement words ask for Tintora or a tonal adjustment, and is a plain
// copy when they are neutral. A plain target's blit is never a
// presentation.
struct VideoPresentProfile {
    uint32_t profile, videoFlags;
};
class VideoPresentBltTest : public CopiesTest, public ::testing::WithParamInterface<VideoPresentProfile>
{
  protected:
    VideoPresentBltTest() { appId_ = GetParam().profile; }
};
TEST_P(VideoPresentBltTest, EnhancementWordsSendItToTheComposition)
{
    HANDLE video = Make(kArgb, D3DDDIRF_RENDERTARGET | GetParam().videoFlags, 16, 16);
    HANDLE plain = Target(16, 16), dst = Target(16, 16);
    ASSERT_TRUE(video && plain && dst);
    struct Case {
        const char *name;
        HANDLE src;
        uint32_t mode, colour, tonal;
        HRESULT result;
        bool composed = false; // drawn by the composition: near the source
    };
    const Case cases[] = {
        {"neutral words: plain copy", video, 0, 0x80808080, 0x1EE11E, S_OK},
        {"Tintora mode 8: composition", video, 8, 0x80808080, 0x1EE11E, E_NOTIMPL},
        {"mode bit 0x400 with a colour: composition", video, 0x400, 0x80808081, 0x1EE11E, E_NOTIMPL},
        {"tonal low half 0xE11F: composition", video, 0, 0x80808080, 0x1EE11F, S_OK, true},
        {"not a video target: plain copy", plain, 8, 0x80808080, 0x1EE11F, S_OK},
    };
    CilRegOptions &o = Hw()->cil->options;
    // The words as each case sets them: the refresh does not ask the kernel
    // driver for its own (video/job/tests show the refresh).
    struct EscapesOff {
        EscapesOff() { cilVideoEscapesOff = 1; }
        ~EscapesOff() { cilVideoEscapesOff = 0; }
    } off;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> before = Pattern(16, 16, 40), src = Pattern(16, 16, 41);
        Write(dst, before);
        Write(c.src, src);
        o.QxGDW_TintoraMode = c.mode, o.QxGDW_TintoraColor = c.colour, o.QxGDW_TonalAdjustment = c.tonal;
        EXPECT_EQ(Blt(c.src, {0, 0, 16, 16}, dst, {0, 0, 16, 16}), c.result);
        if (!c.composed) {
            ExpectEqual(Read<uint32_t>(dst), c.result == S_OK ? src : before, 16);
            continue;
        }
        // The composition's near-neutral stretch: each channel within 3 of
        // the source (the target held another pattern before).
        const std::vector<uint32_t> got = Read<uint32_t>(dst);
        ASSERT_EQ(got.size(), src.size());
        uint32_t far = 0;
        for (size_t i = 0; i < got.size(); i++)
            for (int sh = 0; sh < 24; sh += 8)
                far += std::abs(int((got[i] >> sh) & 0xFF) - int((src[i] >> sh) & 0xFF)) > 3;
        EXPECT_EQ(far, 0u);
    }
    o.QxGDW_TintoraMode = 0, o.QxGDW_TintoraColor = 0x80808080, o.QxGDW_TonalAdjustment = 0x1EE11E;
}
INSTANTIATE_TEST_SUITE_P(Profiles, VideoPresentBltTest,
                         ::testing::Values(VideoPresentProfile{331, D3DDDIRF_VIDEOPROCESSRENDERTARGET},
                                           VideoPresentProfile{315, D3DDDIRF_VIDEO}),
                         [](const auto &p) { return "Profile" + std::to_string(p.param.profile); });

// Flag 0x100 with a forced multisample count marks a render-target source
// that is neither multisampled nor excluded (bits 26 and 28 of its state
// word); counts 0, 0x40000000 and 0x80000000, an excluded source, a texture
// source or a blit without the flag leave it unmarked.
TEST_F(CopiesTest, FirstGpuBltMarksItsSourceForForcedMultisampling)
{
    constexpr uint32_t kMarks = 0x14000000, kExcluded = 0x2000000;
    HANDLE dst = Target(16, 16);
    const struct {
        const char *name;
        uint32_t count, flags;
        bool texture, excluded, marked;
    } cases[] = {
        {"count 4 with 0x100", 4, 0x100, false, false, true},
        {"count 0", 0, 0x100, false, false, false},
        {"count 0x40000000", 0x40000000, 0x100, false, false, false},
        {"count 0x80000000", 0x80000000, 0x100, false, false, false},
        {"without 0x100", 4, 0, false, false, false},
        {"an excluded source", 4, 0x100, false, true, false},
        {"a texture source", 4, 0x100, true, false, false},
    };
    CilRegOptions &o = Hw()->cil->options;
    const uint32_t saved = o.QxGDW_D3D_MultiSampleCount;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE src = c.texture ? Make(kArgb, D3DDDIRF_TEXTURE, 16, 16) : Target(16, 16);
        ASSERT_NE(src, nullptr);
        ASSERT_EQ(Rec(src).state & kMarks, 0u);
        if (c.excluded)
            Rec(src).state |= kExcluded;
        o.QxGDW_D3D_MultiSampleCount = c.count;
        EXPECT_EQ(Blt(src, {0, 0, 16, 16}, dst, {0, 0, 16, 16}, c.flags), S_OK);
        o.QxGDW_D3D_MultiSampleCount = saved;
        EXPECT_EQ(Rec(src).state & kMarks, c.marked ? kMarks : 0u);
    }
}

// Bits 11-31 of exactly 0x800 reload the state buffer's tables: its
// programs are uploaded again and the vertex stage's code range points at
// its null program once more.
TEST_F(CopiesTest, BltFlagsThatReloadTheConstants)
{
    const struct {
        uint32_t flags;
        bool reload;
    } cases[] = {{0x800, true}, {0x900, true}, {0xC00, true}, {0x1000, false}, {0x1800, false}, {0, false}};
    HANDLE a = Target(16, 16), b = Target(16, 16);
    ASSERT_EQ(Blt(a, {0, 0, 16, 16}, b, {0, 0, 16, 16}), S_OK);
    const __CilDevice &cil = *Hw()->cil;
    ASSERT_NE(cil.stateBuffer.handle, 0u) << "made by the first blit";
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(cil.stateBuffer.handle));
    const simdxgk::Allocation *placed =
        simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
    ASSERT_NE(placed, nullptr);
    const uint32_t rangeHeader = cil.regDefaults[3],
                   nullProgram =
                       uint32_t(placed->address) + (svc->backingHandle ? svc->backingOffset : 0) + 256;
    for (const auto &c : cases) {
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        engine_->ClearLog();
        const RECT r = {0, 0, 16, 16};
        const D3DDDIARG_BLT arg = {a, 0, r, b, 0, r, 0, c.flags};
        ASSERT_EQ(F().pfnBlt(H(), &arg), S_OK);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        uint32_t ranges = 0;
        for (const auto &p : engine_->ExecutedPackets())
            ranges += p.header() == rangeHeader && p.words.size() >= 2 && p.words[1] == nullProgram;
        EXPECT_EQ(ranges, c.reload ? 1u : 0u) << std::hex << c.flags;
    }
    ExpectAccepted();
    // Flag 0x100 leaves the target mask at the first GPU.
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

// ---- The overlay texture's content upload ------------------------------------------

// The profile's 1920 x 1080 overlay texture takes system-memory images
// through its CPU copy. Only the box that holds anything, with a margin of
// 16, reaches the texture: the texels around it keep what the texture
// held before. Texels are read from adapter memory at their tiled places.
class OverlayUploadTest : public Resources
{
  protected:
    static constexpr int32_t kW = 1920, kH = 1080;
    void SetUp() override
    {
        appId_ = 330;
        SetUpProfiled({{"QxGDW_VIDEO_SetScissorOnVPRT", 1}});
    }
    HwResource *Overlay()
    {
        Spec s;
        s.flags = D3DDDIRF_TEXTURE, s.width = kW, s.height = kH;
        HwResource *t = Make(s);
        EXPECT_TRUE(t && (t->record.state & 0x80000)) << "the profile's overlay texture";
        return t;
    }
    // A system-memory image over the given pixels (rows width x 4 apart).
    HwResource *Image(std::vector<uint32_t> &pixels, uint32_t width, uint32_t height)
    {
        Spec s;
        s.pool = D3DDDIPOOL_SYSTEMMEM, s.width = width, s.height = height, s.sysMem = pixels.data();
        return Make(s);
    }
    HRESULT Blt(HwResource *src, RECT sr, HwResource *dst, RECT dr)
    {
        const D3DDDIARG_BLT arg = {src, 0, sr, dst, 0, dr, 0, 0};
        return F().pfnBlt(Dev(), &arg);
    }
    std::vector<uint32_t> Texels(const HwResource *t)
    {
        EXPECT_EQ(F().pfnFlush(Dev()), S_OK);
        EXPECT_TRUE(WaitIdle());
        std::vector<uint32_t> out(size_t(kW) * kH);
        const uint8_t *adapter = AdapterBytes(t->record);
        if (!adapter) {
            ADD_FAILURE() << "no adapter memory";
            return out;
        }
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                out[size_t(y) * kW + x] = Element32(t->record, adapter, x, y);
        return out;
    }
    static void Put(std::vector<uint32_t> &to, const std::vector<uint32_t> &from, const RECT &r)
    {
        for (int32_t y = r.top; y < r.bottom; y++)
            for (int32_t x = r.left; x < r.right; x++)
                to[size_t(y) * kW + x] = from[size_t(y) * kW + x];
    }
    static uint32_t Differing(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
    {
        uint32_t bad = 0;
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != want[i] && bad++ < 4)
                ADD_FAILURE() << "texel " << i % kW << "," << i / kW << ": 0x" << std::hex << got[i]
                              << ", expected 0x" << want[i];
        return bad;
    }
};

TEST_F(OverlayUploadTest, OnlyThePaddedContentBoxIsUploaded)
{
    HwResource *tex = Overlay();
    ASSERT_NE(tex, nullptr);
    // What the texture holds first, every texel non-zero, written straight
    // into adapter memory.
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    std::vector<uint32_t> want(size_t(kW) * kH);
    auto *adapter = const_cast<uint8_t *>(AdapterBytes(tex->record));
    ASSERT_NE(adapter, nullptr);
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++) {
            want[size_t(y) * kW + x] = 0xFF000000u | uint32_t(x) << 12 | uint32_t(y);
            PutElement32(tex->record, adapter, x, y, want[size_t(y) * kW + x]);
        }

    // A whole image, empty but for columns 600-897 of rows 701-800 (on the
    // scan's grid): the box found is padded by 6 to (594, 695)-(903, 806),
    // and (578, 679)-(919, 822) is uploaded.
    std::vector<uint32_t> image(size_t(kW) * kH, 0);
    for (int32_t y = 701; y <= 800; y++)
        for (int32_t x = 600; x <= 897; x++)
            image[size_t(y) * kW + x] = 0x80000001u | uint32_t(x * 7 + y * 13) << 4;
    HwResource *full = Image(image, kW, kH);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(Blt(full, {0, 0, kW, kH}, tex, {0, 0, kW, kH}), S_OK);
    const uint32_t *box = hwContentBox(tex);
    EXPECT_EQ(std::vector<uint32_t>(box, box + 4), (std::vector<uint32_t>{594, 695, 903, 806}));
    Put(want, image, {578, 679, 919, 822});
    {
        SCOPED_TRACE("after the whole image");
        EXPECT_EQ(Differing(Texels(tex), want), 0u);
    }

    // A 64 x 32 image into (100, 900): merged into the stored box, which
    // becomes (100, 695)-(903, 932); (84, 679)-(919, 948) of the CPU copy is
    // uploaded: the whole image there, and the small one at its place.
    std::vector<uint32_t> small(64 * 32);
    for (uint32_t i = 0; i < small.size(); i++)
        small[i] = 0xFF000000u | (i * 2654435761u) >> 8;
    HwResource *part = Image(small, 64, 32);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(Blt(part, {0, 0, 64, 32}, tex, {100, 900, 164, 932}), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(box, box + 4), (std::vector<uint32_t>{100, 695, 903, 932}));
    std::vector<uint32_t> copy = image;
    for (int32_t y = 0; y < 32; y++)
        for (int32_t x = 0; x < 64; x++)
            copy[size_t(900 + y) * kW + 100 + x] = small[size_t(y) * 64 + x];
    Put(want, copy, {84, 679, 919, 948});
    {
        SCOPED_TRACE("after the part");
        EXPECT_EQ(Differing(Texels(tex), want), 0u);
    }

    // An empty whole image leaves nothing to show: the box is cleared and
    // nothing is uploaded.
    std::vector<uint32_t> empty(size_t(kW) * kH, 0);
    HwResource *none = Image(empty, kW, kH);
    ASSERT_NE(none, nullptr);
    const size_t submissions = simd3dkmt::Submissions().size();
    ASSERT_EQ(Blt(none, {0, 0, kW, kH}, tex, {0, 0, kW, kH}), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(box, box + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(simd3dkmt::Submissions().size(), submissions);
    for (HwResource *r : {none, part, full, tex})
        EXPECT_EQ(Destroy(r), S_OK);
}

// The upload never fails the blit: without memory for the CPU copy the
// Blt answers S_OK and the texture keeps what it held.
TEST_F(OverlayUploadTest, AFailedUploadStillSucceeds)
{
    HwResource *tex = Overlay();
    std::vector<uint32_t> small(64 * 32, 0xFF102030);
    HwResource *part = Image(small, 64, 32);
    ASSERT_TRUE(tex && part);
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(Blt(part, {0, 0, 64, 32}, tex, {10, 10, 74, 42}), S_OK);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(tex->record.sysCopy, nullptr);
    for (HwResource *r : {part, tex})
        EXPECT_EQ(Destroy(r), S_OK);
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

// A box inverted on any axis, a coordinate past 2^31 or a foreign handle is
// refused with nothing written.
TEST_F(CopiesTest, VolBltRefusalsLeaveTheVolume)
{
    HANDLE s = Make(kArgb, D3DDDIRF_VOLUME | D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_LOCALVIDMEM, 4);
    HANDLE d = Make(kArgb, D3DDDIRF_VOLUME | D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_LOCALVIDMEM, 4);
    ASSERT_TRUE(s && d);
    std::vector<std::vector<uint32_t>> want;
    for (uint32_t z = 0; z < 4; z++) {
        Write(s, Pattern(16, 16, 80 + z), 0, z);
        want.push_back(Pattern(16, 16, 90 + z));
        Write(d, want.back(), 0, z);
    }
    int foreign = 0;
    const D3DDDIARG_VOLUMEBLT refused[] = {
        {d, s, 0, 0, 0, {8, 0, 4, 4, 0, 1}},           // left past right
        {d, s, 0, 0, 0, {0, 5, 4, 4, 0, 1}},           // top past bottom
        {d, s, 0, 0, 0, {0, 0, 4, 4, 2, 1}},           // front past back
        {d, s, 0, 0, 0, {0, 0, 0x80000000u, 4, 0, 1}}, // right past 2^31
        {d, s, 0x80000000u, 0, 0, {0, 0, 4, 4, 0, 1}}, // destination x past 2^31
        {d, &foreign, 0, 0, 0, {0, 0, 4, 4, 0, 1}},    {&foreign, s, 0, 0, 0, {0, 0, 4, 4, 0, 1}},
    };
    for (const D3DDDIARG_VOLUMEBLT &blt : refused)
        EXPECT_EQ(F().pfnVolBlt(H(), &blt), E_INVALIDARG)
            << blt.SrcBox.Left << "," << blt.SrcBox.Top << "," << blt.SrcBox.Front << "," << blt.DstX;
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

// A 256 x 256 chain generated with the linear filter: every level is the
// 2 x 2 box average of the level above it (within 1 for the rounding),
// channel by channel.
TEST_F(CopiesTest, GeneratedLevelsAreTheBoxAverageOfTheLevelAbove)
{
    HANDLE t = Make(kArgb, D3DDDIRF_TEXTURE, 256, 256, 9);
    ASSERT_NE(t, nullptr);
    Write(t, Pattern(256, 256, 17));
    for (uint32_t l = 1; l < 9; l++)
        Write(t, std::vector<uint32_t>((256 >> l) * (256 >> l), 0), l);
    const D3DDDIARG_GENERATEMIPSUBLEVELS arg = {t, 2}; // D3DTEXF_LINEAR
    ASSERT_EQ(F().pfnGenerateMipSubLevels(H(), &arg), S_OK);
    std::vector<uint32_t> above = Read<uint32_t>(t, 0);
    for (uint32_t l = 1; l < 9; l++) {
        const uint32_t w = 256 >> l;
        const std::vector<uint32_t> got = Read<uint32_t>(t, l);
        uint32_t bad = 0;
        for (uint32_t y = 0; y < w; y++)
            for (uint32_t x = 0; x < w; x++)
                for (uint32_t shift = 0; shift < 32; shift += 8) {
                    uint32_t sum = 0;
                    for (uint32_t k = 0; k < 4; k++)
                        sum += above[(2 * y + (k >> 1)) * 2 * w + 2 * x + (k & 1)] >> shift & 0xFF;
                    const int32_t value = int32_t(got[y * w + x] >> shift & 0xFF);
                    if (std::abs(value * 4 - int32_t(sum)) > 4 && bad++ < 4)
                        ADD_FAILURE() << "level " << l << " texel " << x << "," << y << " byte " << shift / 8
                                      << ": " << value << ", expected " << sum / 4.0;
                }
        EXPECT_EQ(bad, 0u) << "level " << l;
        above = got;
    }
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
                level[y * size + x] =
                    0xFF000000 | (x * 4 & 0xFF) << 16 | (y * 4 & 0xFF) << 8 | ((x + y) * 2 & 0xFF);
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

// The scan reads only what each lock hands it: a lock that reports a pitch
// of one block per row and four rows gives 32 bytes, and a three-colour
// block right behind them is not read. A lock that fails answers 1.
HANDLE g_narrowed;
HRESULT g_narrowResult;
HRESULT NarrowedLock(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    auto *lock = reinterpret_cast<D3DDDIARG_LOCK *>(a);
    if (lock->hResource != g_narrowed)
        return kHwMethods.slot[kHwLock](hw, a, b, c, d);
    if (FAILED(g_narrowResult))
        return g_narrowResult;
    const HRESULT result = kHwMethods.slot[kHwLock](hw, a, b, c, d);
    lock->Pitch = 8;
    return result;
}
TEST_F(FastAlphaTest, TheScanStaysInsideEachLockAndAFailedLockAnswersOne)
{
    HANDLE s = Make(kDxt1, D3DDDIRF_TEXTURE, 16, 16, 1, 1, D3DDDIPOOL_SYSTEMMEM);
    HANDLE d = Make(kDxt1, D3DDDIRF_TEXTURE, 16, 16);
    ASSERT_TRUE(s && d);
    // The application's memory: four four-colour blocks, then one of three.
    std::vector<uint8_t> &bytes = memory_.front();
    ASSERT_GE(bytes.size(), 40u);
    for (uint32_t b = 0; b < 5; b++) {
        const uint16_t c[2] = {uint16_t(b < 4 ? 0xF000 : 0x0100), uint16_t(b < 4 ? 0x0100 : 0xF000)};
        std::memcpy(&bytes[b * 8], c, 4);
    }
    g_narrowed = s;
    table_.slot[kHwLock] = NarrowedLock;
    const D3DDDIARG_TEXBLT blt = {d, s, 0, {0, 0}, {0, 0, 16, 16}};
    const struct {
        const char *name;
        HRESULT lock;
        uint32_t flag;
    } cases[] = {{"a pitch of one block", S_OK, 0}, {"a failed lock", E_FAIL, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_narrowResult = c.lock;
        static_cast<HwResource *>(d)->oneBitAlpha = 1 - c.flag;
        F().pfnTexBlt(H(), &blt);
        EXPECT_EQ(static_cast<HwResource *>(d)->oneBitAlpha, c.flag);
    }
    table_.slot[kHwLock] = CopyRecording<kHwLock>;
    g_narrowed = nullptr;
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

// A new depth buffer on a linked pair is instanced on each board, so its
// initial clear (made whatever "QxGDW_ZAutoClear" says) locks it through a
// staging copy: the engine moves the depth content both ways as format 45
// textures and targets. The batch is accepted and every element ends at
// depth 1.0, written by the processor as the 24-bit value's word.
class LinkedPairDepthTest : public LinkedPairCopiesTest
{
  protected:
    LinkedPairDepthTest() { options_.push_back({"QxGDW_ZAutoClear", 0}); }
};
TEST_F(LinkedPairDepthTest, ANewDepthBufferIsClearedAndItsBatchAccepted)
{
    ASSERT_EQ(Hw()->cil->gpuCount, 2u);
    HANDLE z = Make(kD24S8, D3DDDIRF_ZBUFFER, 64, 64);
    ASSERT_NE(z, nullptr);
    const CilResource &r = Rec(z);
    ASSERT_NE(r.hints & 0x800, 0u) << "instanced on each board";
    ASSERT_NE(r.layout & kResLayoutTiled, 0u);
    EXPECT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    // The reads and the write go through the staging copy, moved by the
    // engine: the clear value first, then a written pattern.
    EXPECT_EQ(Read<uint32_t>(z), std::vector<uint32_t>(64 * 64, (1u << 24) - 1));
    const std::vector<uint32_t> pattern = Pattern(64, 64, 7);
    Write(z, pattern);
    ExpectEqual(Read<uint32_t>(z), pattern, 64);
}

// A shared target's first Clear on a linked pair gives it its
// synchronisation table. Once a copy on another GPU has armed an entry
// (bits 2 and 3, none of the mask's GPUs in bits 4-7), a Clear on GPUs 0 and
// 1 waits on the entry's object on GPU 0, the lowest of the mask, and
// records the mask in the entry.
TEST_F(LinkedPairCopiesTest, ASharedTargetsClearWaitsOnTheLowestGpuOfTheMask)
{
    HANDLE t = Make(kArgb, D3DDDIRF_RENDERTARGET | D3DDDIRF_SHAREDRESOURCE, 64, 64);
    ASSERT_NE(t, nullptr);
    Bind(0, t);
    Viewport(0, 0, 64, 64);
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF405060, 0, 0};
    const RECT r = {0, 0, 8, 8};
    ASSERT_EQ(F().pfnClear(H(), &clear, 1, &r), S_OK);
    auto *sync = static_cast<uint32_t *>(static_cast<HwResource *>(t)->syncTable);
    ASSERT_NE(sync, nullptr);
    ASSERT_EQ(sync[0], 0x4u);
    ASSERT_NE(sync[1], 0u) << "the entry's object";
    sync[0] |= 0x8;
    __CmDevice &cm = Device()->cm;
    ASSERT_EQ(cm.contextCount, 2u);
    const uint32_t mask = cm.targetMask;
    cm.targetMask = 3;
    const size_t before = simd3dkmt::SyncEvents().size();
    ASSERT_EQ(F().pfnClear(H(), &clear, 1, &r), S_OK);
    cm.targetMask = mask;
    std::vector<simd3dkmt::SyncRecord> waits;
    for (size_t i = before; i < simd3dkmt::SyncEvents().size(); i++)
        if (!simd3dkmt::SyncEvents()[i].signal)
            waits.push_back(simd3dkmt::SyncEvents()[i]);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].context, D3DKMT_HANDLE(reinterpret_cast<uintptr_t>(cm.contexts[0]->hContext)));
    EXPECT_EQ(waits[0].objects, std::vector<D3DKMT_HANDLE>{sync[1]});
    EXPECT_EQ(sync[0], 0x4u | 0x100 | 3u << 9);
}

// With hardware event sync on a linked pair, ColorFill and mip generation
// of a resource tracked for uses record their writes on each GPU of the
// target mask: GPU g's write fence is the counter it emits, its waiters
// 1 << g; mip generation does so for every level but the first. A
// resource not tracked records nothing and emits no fence; the target
// mask comes back every time. (DepthFill is left out: a depth buffer's
// creation on a linked pair submits an initial clear draw the engine
// faults on.)
TEST_F(LinkedPairCopiesTest, FillsAndMipsRecordTheirWritesPerGpu)
{
    HANDLE colour = Target(16, 16), untracked = Target(16, 16);
    HANDLE mips = Make(kArgb, D3DDDIRF_TEXTURE, 16, 16, 3);
    ASSERT_TRUE(colour && untracked && mips);
    for (HANDLE r : {colour, mips})
        CoherenceSummary(&Rec(r)) |= kCoherenceUses;
    CilRegOptions &o = Hw()->cil->options;
    const uint32_t sync = o.QxGDW_MULTIG_EnableHwEventSync;
    o.QxGDW_MULTIG_EnableHwEventSync = 1;
    __CmDevice &cm = Device()->cm;
    const uint32_t mask = cm.targetMask;
    cm.targetMask = 3;
    auto expectWrites = [](HANDLE r, uint32_t sub, uint32_t fence) {
        const CoherenceEntry &e = *CoherenceEntryOf(&Rec(r), sub);
        EXPECT_EQ(e.writeFence[0], fence);
        EXPECT_EQ(e.writeFence[1], fence + 1);
        EXPECT_EQ(e.writeWaiters[0], 1u);
        EXPECT_EQ(e.writeWaiters[1], 2u);
    };

    uint32_t c = cm.crossGpuFenceCounter;
    const D3DDDIARG_COLORFILL fill = {colour, 0, {0, 0, 16, 16}, 0xFF102030, 0};
    EXPECT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    EXPECT_EQ(cm.targetMask, 3u);
    EXPECT_EQ(cm.crossGpuFenceCounter, c + 2);
    expectWrites(colour, 0, c);

    c = cm.crossGpuFenceCounter;
    const D3DDDIARG_COLORFILL other = {untracked, 0, {0, 0, 16, 16}, 0xFF102030, 0};
    EXPECT_EQ(F().pfnColorFill(H(), &other), S_OK);
    EXPECT_EQ(cm.crossGpuFenceCounter, c);
    EXPECT_EQ(CoherenceEntryOf(&Rec(untracked), 0)->writeWaiters[0], 0u);

    const D3DDDIARG_GENERATEMIPSUBLEVELS gen = {mips, 1}; // D3DTEXF_POINT
    EXPECT_EQ(F().pfnGenerateMipSubLevels(H(), &gen), S_OK);
    EXPECT_EQ(cm.targetMask, 3u);
    EXPECT_EQ(cm.crossGpuFenceCounter, c + 2);
    EXPECT_EQ(CoherenceEntryOf(&Rec(mips), 0)->writeWaiters[0], 0u) << "the top level is only read";
    for (uint32_t level = 1; level < 3; level++) {
        SCOPED_TRACE(level);
        expectWrites(mips, level, c);
    }
    cm.targetMask = mask;
    o.QxGDW_MULTIG_EnableHwEventSync = sync;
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

