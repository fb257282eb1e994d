// The copy entry's paths through the tests' front end, qxkmd and the
// simulated engine: which path a copy takes, seen in the packets the
// engine ran, and the bytes each path leaves in adapter (or system)
// memory, against the texels this file places itself.
#include <algorithm>
#include <cstring>
#include <vector>

#include "copy/copy.h"
#include "copy/copy_private.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "sim/tiling.h"
#include "surface/surface.h"
#include "surface/tests/resource_fixture.h"

namespace
{

uint8_t Texel(uint32_t x, uint32_t y, uint32_t b)
{
    return uint8_t(x * 5 + y * 17 + b * 61 + 3);
}

// ---- The in-tile converters and the engine's tiles ----------------------------------------

// Each converter against the tiled address: the linear place it gives for
// every element of a tile is the element the tiled address puts there.
TEST(TileConverterTest, EachAgreesWithTheTiledAddressOverAWholeTile)
{
    CilResource plain = {}, blocks = {};
    blocks.layout = kResLayoutBlockCompressed;
    const struct {
        const char *name;
        uint32_t (*convert)(uint32_t, uint32_t);
        uint32_t bits;
        const CilResource *r;
    } cases[] = {{"8", resTileToLinear8, 8, &plain},        {"16", resTileToLinear16, 16, &plain},
                 {"32", resTileToLinear32, 32, &plain},     {"64", resTileToLinear64, 64, &plain},
                 {"64 blocks", resTileToLinear64Alt, 64, &blocks}, {"128", resTileToLinear128, 128, &plain}};
    constexpr uint32_t kPitch = 8192;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t bytes = c.bits / 8;
        uint32_t wrong = 0;
        for (uint32_t f = 0; f < kTileBytes; f++) {
            const uint32_t at = c.convert(f, kPitch);
            const uint32_t y = at / kPitch, column = at % kPitch;
            wrong += column % bytes != f % bytes;
            wrong += resTileAddress(y, column / bytes, c.bits, 1, c.r) != f - f % bytes;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The 2D engine's tiles are the layer's for 16- and 32-bit elements: every
// in-tile offset, in the first tile and in the next one across and down.
TEST(TileConverterTest, TheEnginesTilesAreTheLayers)
{
    for (const uint32_t bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        const uint32_t bytes = bits / 8;
        CilTileLog2 tile;
        ASSERT_TRUE(resTileLog2(bits, nullptr, &tile));
        uint32_t wrong = 0;
        for (uint32_t f = 0; f < kTileBytes; f += bytes) {
            uint32_t x = 0, y = 0;
            resTileCoords(f, bits, nullptr, &x, &y);
            for (const uint32_t tx : {0u, 1u})
                for (const uint32_t ty : {0u, 1u}) {
                    const uint32_t ex = x + (tx << tile.width), ey = y + (ty << tile.height);
                    wrong += simhw::TiledOffset(2 * simhw::kTileRowBytes, bytes, ex, ey) !=
                             resTileAddress(ey, ex, bits, 2, nullptr);
                }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The 3D engine's tiles are the layer's at every element size it draws,
// the 8-byte blocks of block-compressed textures included.
TEST(TileConverterTest, TheThreeDEnginesTilesAreTheLayers)
{
    for (const bool blocks : {false, true})
        for (const uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
            if (blocks && bits != 64)
                continue;
            SCOPED_TRACE(testing::Message() << bits << (blocks ? " blocks" : ""));
            CilResource r = {};
            r.layout = blocks ? uint32_t(kResLayoutBlockCompressed) : 0u;
            const simhw::TileInterleave *tiles = simhw::FindTileInterleave(bits / 8, blocks);
            ASSERT_NE(tiles, nullptr);
            CilTileLog2 tile;
            ASSERT_TRUE(resTileLog2(bits, &r, &tile));
            EXPECT_EQ(simhw::TilesAcross(*tiles, 3u << tile.width), 3u);
            uint32_t wrong = 0;
            for (uint32_t f = 0; f < kTileBytes; f += bits / 8) {
                uint32_t x = 0, y = 0;
                resTileCoords(f, bits, &r, &x, &y);
                for (const uint32_t tx : {0u, 2u})
                    for (const uint32_t ty : {0u, 1u}) {
                        const uint32_t ex = x + (tx << tile.width), ey = y + (ty << tile.height);
                        wrong += simhw::InterleavedOffset(*tiles, 3, ex, ey) != resTileAddress(ey, ex, bits, 3, &r);
                    }
            }
            EXPECT_EQ(wrong, 0u);
        }
}

// ---- Through the entry -------------------------------------------------------------------

class CopyPathTest : public ResourceTest
{
  protected:
    void SetUp() override
    {
        ResourceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(cilCreateStateBuffer(&device_), S_OK);
        Submit();
        // Plain tiles, which the 2D engine writes (see APackedDestination...).
        device_.options.QxGDW_XRGBPacking = 0;
    }
    void TearDown() override
    {
        cilSimulatorMode = 0;
        if (savedProfile_)
            device_.profile = savedProfile_;
        DestroyAllWithBlitState();
        ResourceTest::TearDown();
    }

    // A page-aligned system-memory image of w x h elements at 'pitch', its
    // texels from Texel.
    struct Image {
        std::vector<uint8_t> memory;
        uint8_t *bytes = nullptr;
        uint32_t pitch = 0;
    };
    static void MakeImage(Image *image, uint32_t w, uint32_t h, uint32_t bytes, uint32_t pitch)
    {
        image->memory.assign(size_t(pitch) * h + 8192, 0);
        image->bytes = image->memory.data() + (4096 - reinterpret_cast<uintptr_t>(image->memory.data()) % 4096);
        image->pitch = pitch;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (uint32_t b = 0; b < bytes; b++)
                    image->bytes[y * pitch + x * bytes + b] = Texel(x, y, b);
    }
    Made *System(Image *image, uint32_t w, uint32_t h, uint32_t format, uint32_t bytes)
    {
        MakeImage(image, w, h, bytes, ((w * bytes + 63) & ~63u) + 64);
        Header x = Texture(w, h, format);
        x.layout = kResLayoutSystemMemory, x.placement = kCilPlaceSystem;
        const CilSurfaceEntry entry = {w, h, 1, image->bytes, image->pitch, image->pitch * h};
        return Create(x, 0, const_cast<CilSurfaceEntry *>(&entry));
    }
    Made *Tiled(uint32_t w, uint32_t h, uint32_t format) { return Create(Texture(w, h, format), kResArgTiled); }
    Made *Linear(uint32_t w, uint32_t h, uint32_t format)
    {
        Header x = Texture(w, h, format);
        x.hints = kResHintKeepLinear;
        return Create(x, kResArgLinear);
    }

    // Sub-resource 0's bytes where the adapter holds them, and the place of
    // element (x, y) from its first slice.
    static uint8_t *Bytes(const CilResource *r)
    {
        const simdxgk::Allocation *a = Placed(r->allocRecords[0]);
        return a ? a->cpu + r->subresources[0].slices[0].offset : nullptr;
    }
    static uint32_t At(const CilResource *r, uint32_t x, uint32_t y)
    {
        const CilSubresource &s = r->subresources[0];
        if (r->layout & kResLayoutTiled)
            return resTileAddress(y, x, r->bitsPerElement, s.tilesAcross, r);
        return y * s.pitch + x * r->bitsPerElement / 8;
    }
    // Fills a video-memory sub-resource with texels of 'seed', in adapter
    // memory, once the work its creation queued has run.
    void Paint(CilResource *r, uint8_t seed)
    {
        Submit();
        const CilSubresource &s = r->subresources[0];
        const uint32_t bytes = r->bitsPerElement / 8;
        uint8_t *out = Bytes(r);
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                for (uint32_t b = 0; b < bytes; b++)
                    out[At(r, x, y) + b] = uint8_t(Texel(x, y, b) ^ seed);
    }
    // Texels of the destination that are not what 'want' says: the source
    // texel for those it names, the painted texel of 'seed' otherwise.
    template <typename Want>
    static uint32_t Misses(const CilResource *d, const uint8_t *out, uint8_t seed, Want want)
    {
        const CilSubresource &s = d->subresources[0];
        const uint32_t bytes = d->bitsPerElement / 8;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++) {
                uint32_t sx = 0, sy = 0;
                const bool copied = want(x, y, &sx, &sy);
                for (uint32_t b = 0; b < bytes; b++)
                    wrong += out[At(d, x, y) + b] != (copied ? Texel(sx, sy, b) : uint8_t(Texel(x, y, b) ^ seed));
            }
        return wrong;
    }
    static CilBltArgs Args(CilResource *src, CilResource *dst, std::initializer_list<int32_t> from,
                           std::initializer_list<int32_t> to)
    {
        CilBltArgs a = {};
        a.srcResource = src, a.dstResource = dst;
        std::copy(from.begin(), from.end(), a.srcBox);
        std::copy(to.begin(), to.end(), a.dstBox);
        a.srcBox[5] = a.dstBox[5] = 1;
        return a;
    }

    enum class Path { Staged, Inline, Tiled, ReadBack, Rows, Cpu, Blit3D, None };
    static const char *Name(Path p)
    {
        static const char *const names[] = {"staged", "inline", "tiled", "read-back", "rows", "CPU", "3D blit", "none"};
        return names[int(p)];
    }
    // The path the engine's packets since the last log clearing show, or
    // the CPU's when the runtime locked something.
    Path Seen(uint32_t locks) const
    {
        bool draw = false, inlineData = false, copy = false;
        for (const auto &p : engine_->ExecutedPackets()) {
            const uint32_t h = p.header();
            if (p.kind == simhw::PacketKind::Blit) {
                const uint32_t shape = h & ~0x60u;
                if (shape == 0x11CC2E00 || shape == 0x11CC2D80)
                    return Path::Staged;
                if ((shape == 0x11CC2600 || shape == 0x11CC2580) && !inlineData)
                    return Path::Inline;
                if (h == 0x11CCB100)
                    return Path::ReadBack;
            }
            draw |= p.kind == simhw::PacketKind::Draw;
            inlineData |= p.kind == simhw::PacketKind::InlineData;
            copy |= p.kind == simhw::PacketKind::Copy;
        }
        if (draw)
            return Path::Blit3D;
        if (inlineData)
            return Path::Tiled;
        if (copy)
            return Path::Rows;
        return runtimeLocks_ != locks ? Path::Cpu : Path::None;
    }
    // Copies through the entry and answers the path taken.
    Path CopyAndSee(const CilBltArgs &args, HRESULT expect = S_OK)
    {
        engine_->ClearLog();
        const uint32_t locks = runtimeLocks_;
        EXPECT_EQ(resCopy(&device_, &args), expect);
        Submit();
        return Seen(locks);
    }
    // The device answers with application profile 'id'.
    void UseProfile(uint32_t id)
    {
        std::memset(profile_, 0, sizeof profile_);
        auto *p = reinterpret_cast<__CilAppProfile *>(profile_);
        p->recordSize = sizeof(__CilAppProfile);
        p->appId = id;
        savedProfile_ = device_.profile;
        device_.profile = p;
    }

    __CilAppProfile *savedProfile_ = nullptr;

  private:
    alignas(8) uint8_t profile_[256] = {};
};

// One table over placement, layout, format, options, the render-target
// marker, profile 65 and simulator mode: the path each copy takes, and
// every path moves the source's texels.
TEST_F(CopyPathTest, EachCopyTakesItsPath)
{
    enum Side { Sys32, Sys80, Sys8, Tiled32, Tiled8, Linear32, Tiled80, Tiled27, Linear27 };
    const struct {
        const char *name;
        Side from, to;
        void (*set)(__CilDevice &);
        uint32_t profile;
        bool simulator;
        Path path;
    } cases[] = {
        {"system 32-bit into tiles", Sys32, Tiled32, nullptr, 0, false, Path::Staged},
        {"... with the CPU asked for", Sys32, Tiled32, [](__CilDevice &d) { d.options.QxGDW_UseCPUBlt = 1; }, 0,
         false, Path::Cpu},
        {"system 32-bit into a linear texture", Sys32, Linear32, nullptr, 0, false, Path::Inline},
        {"... without the 2D upload option", Sys32, Linear32,
         [](__CilDevice &d) { d.options.QxGDW_2D_Resource_Upload = 0; }, 0, false, Path::Cpu},
        {"... in simulator mode", Sys32, Linear32, nullptr, 0, true, Path::Cpu},
        {"system 8-bit into tiles", Sys8, Tiled8, nullptr, 0, false, Path::Tiled},
        {"... without the software upload option", Sys8, Tiled8,
         [](__CilDevice &d) { d.options.QxGDW_SW_Resource_Upload = 0; d.options.QxGDW_UseCPUBlt = 1; }, 0, false,
         Path::Cpu},
        {"tiled into system memory, profile 65", Tiled32, Sys32, nullptr, 65, false, Path::ReadBack},
        {"... another profile", Tiled32, Sys32, [](__CilDevice &d) { d.options.QxGDW_UseCPUBlt = 1; }, 64, false,
         Path::Cpu},
        {"linear pair in video memory", Linear32, Linear32, nullptr, 0, false, Path::Rows},
        {"... with the CPU asked for", Linear32, Linear32, [](__CilDevice &d) { d.options.QxGDW_UseCPUBlt = 1; }, 0,
         false, Path::Rows},
        {"a linear pair of a format only the CPU writes", Linear27, Linear27, nullptr, 0, false, Path::Rows},
        {"a tiled pair of a format only the CPU writes", Tiled27, Tiled27, nullptr, 0, false, Path::Cpu},
        {"a tiled pair", Tiled80, Tiled80, nullptr, 0, false, Path::Blit3D},
        {"system into tiles", Sys80, Tiled80, nullptr, 0, false, Path::Staged},
        {"... with a render-target marker", Sys80, Tiled80, [](__CilDevice &d) { d.renderTargetMarker = 1; }, 0,
         false, Path::Blit3D},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CilRegOptions options = device_.options;
        Image a, b;
        auto make = [&](Side side, Image *image) -> Made * {
            switch (side) {
            case Sys32:
                return System(image, 64, 64, 87, 4);
            case Sys80:
                return System(image, 64, 64, 80, 4);
            case Sys8:
                return System(image, 64, 64, kFmtL8, 1);
            case Tiled32:
                return Tiled(64, 64, 87);
            case Tiled8:
                return Tiled(64, 64, kFmtL8);
            case Tiled80:
                return Tiled(64, 64, 80);
            case Tiled27:
                return Tiled(64, 64, 27);
            case Linear27:
                return Linear(64, 64, 27);
            default:
                return Linear(64, 64, 87);
            }
        };
        Made *src = make(c.from, &a), *dst = make(c.to, &b);
        ASSERT_TRUE(src && dst);
        if (src->r->placement != kCilPlaceSystem)
            Paint(src->r, 0);
        const bool systemDestination = dst->r->placement == kCilPlaceSystem;
        if (systemDestination)
            std::memset(b.bytes, 0xEE, size_t(b.pitch) * 64);
        else
            Paint(dst->r, 0x5A);
        if (c.set)
            c.set(device_);
        if (c.profile)
            UseProfile(c.profile);
        cilSimulatorMode = c.simulator;
        const Path path = CopyAndSee(Args(src->r, dst->r, {0, 0, 64, 64}, {0, 0, 64, 64}));
        cilSimulatorMode = 0;
        EXPECT_STREQ(Name(path), Name(c.path));
        const uint8_t *out = systemDestination ? b.bytes : Bytes(dst->r);
        if (systemDestination) {
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < 64; y++)
                for (uint32_t x = 0; x < 64; x++)
                    for (uint32_t k = 0; k < 4; k++)
                        wrong += out[y * b.pitch + x * 4 + k] != Texel(x, y, k);
            EXPECT_EQ(wrong, 0u);
        } else if (c.path != Path::Blit3D) {
            EXPECT_EQ(Misses(dst->r, out, 0x5A, [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                          *sx = x, *sy = y;
                          return true;
                      }),
                      0u);
        }
        device_.options = options;
        device_.renderTargetMarker = 0;
        if (c.profile)
            device_.profile = savedProfile_;
        Submit();
        DestroyAll();
        Submit();
    }
}

// The 2D engine writes plain tiles: an XRGB-packed destination is none of
// the direct paths'.
TEST_F(CopyPathTest, APackedDestinationIsNoneOfTheDirectPaths)
{
    device_.options.QxGDW_XRGBPacking = 1;
    Image image;
    Made *src = System(&image, 64, 64, 80, 4);
    Made *dst = Tiled(64, 64, 80);
    ASSERT_TRUE(src && dst);
    ASSERT_TRUE(dst->r->layout & kResLayoutCompressionMask) << "packed";
    const CilBltArgs args = Args(src->r, dst->r, {0, 0, 64, 64}, {0, 0, 64, 64});
    EXPECT_FALSE(resCanCopySysmemStaged(&args, &device_));
    EXPECT_FALSE(resCanUploadInline(&args, &device_));
    EXPECT_FALSE(resCanCopyTiled(&args, &device_));
}

// A 16-bit staged copy from an odd source x is widened by one element to
// the left (and by one more when width and height are both odd), with the
// clip words: exactly the asked rectangle changes.
TEST_F(CopyPathTest, AStagedCopyFromAnOddXChangesOnlyItsRectangle)
{
    Image image;
    Made *src = System(&image, 40, 20, 56, 2);
    Made *dst = Tiled(128, 64, 56);
    ASSERT_TRUE(src && dst);
    ASSERT_NE(src->r->allocRecords[0].handle, 0u) << "the kernel holds the source";
    Paint(dst->r, 0x5A);
    const CilBltArgs args = Args(src->r, dst->r, {3, 2, 12, 7}, {9, 5, 18, 10});
    ASSERT_STREQ(Name(CopyAndSee(args)), Name(Path::Staged));
    const auto staged = engine_->Executed(simhw::PacketKind::Blit);
    ASSERT_FALSE(staged.empty());
    bool clipped = false;
    for (const auto &p : staged)
        clipped |= p.header() == 0x11CC2DE0;
    EXPECT_TRUE(clipped) << "the 16-bit form with clip words";
    EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A,
                     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                         *sx = x - 6, *sy = y - 3;
                         return x >= 9 && x < 18 && y >= 5 && y < 10;
                     }),
              0u);
}

// Inline rows: an odd 16-bit width pads each row and clips it away; a
// small command buffer cuts the rows into several chunks; one under 4 KB
// has no room at all: nothing is written and the entry moves on.
TEST_F(CopyPathTest, InlineRowsPadOddWidthsAndFillChunks)
{
    Image image;
    Made *src = System(&image, 40, 100, 56, 2);
    Made *dst = Linear(64, 128, 56);
    ASSERT_TRUE(src && dst);
    const uint32_t dwords = device_.commandBufferDwords;
    // Rows of the 192-byte source pitch per chunk of a 4096-dword buffer:
    // (16384 - 4096) / 192 = 64.
    const struct {
        uint32_t bufferDwords;
        size_t packets; // host-data packets
    } cases[] = {{dwords, (100 + (dwords * 4 - 4096) / 192 - 1) / ((dwords * 4 - 4096) / 192)}, {4096, 2}, {1000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bufferDwords);
        Paint(dst->r, 0x5A);
        device_.commandBufferDwords = c.bufferDwords;
        const CilBltArgs args = Args(src->r, dst->r, {1, 0, 8, 100}, {20, 10, 27, 110});
        engine_->ClearLog();
        ASSERT_TRUE(resCanUploadInline(&args, &device_));
        const HRESULT status = resUploadInlineRows(&device_, &args);
        device_.commandBufferDwords = dwords;
        Submit();
        EXPECT_EQ(status, c.packets ? S_OK : E_FAIL);
        size_t hosts = 0;
        for (const auto &p : engine_->Executed(simhw::PacketKind::Blit))
            hosts += p.header() == 0x11CC25E0;
        EXPECT_EQ(hosts, c.packets);
        EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A,
                         [&c](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                             *sx = x - 19, *sy = y - 10;
                             return c.packets && x >= 20 && x < 27 && y >= 10 && y < 110;
                         }),
                  0u);
    }
    // Through the entry, the same copy takes this path.
    Paint(dst->r, 0x5A);
    EXPECT_STREQ(Name(CopyAndSee(Args(src->r, dst->r, {1, 0, 8, 100}, {20, 10, 27, 110}))), Name(Path::Inline));
}

// A read-back of a tiled 32-bit target into system memory returns with
// the texels already there.
TEST_F(CopyPathTest, AReadBackReturnsWithThePixelsInSystemMemory)
{
    Image image;
    Made *src = Tiled(64, 32, 87);
    Made *dst = System(&image, 64, 32, 87, 4);
    ASSERT_TRUE(src && dst);
    std::memset(image.bytes, 0xEE, size_t(image.pitch) * 32);
    Paint(src->r, 0);
    UseProfile(65);
    engine_->ClearLog();
    const CilBltArgs args = Args(src->r, dst->r, {8, 4, 40, 20}, {16, 8, 48, 24});
    ASSERT_EQ(resCopy(&device_, &args), S_OK);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const bool copied = x >= 16 && x < 48 && y >= 8 && y < 24;
            for (uint32_t k = 0; k < 4; k++)
                wrong += image.bytes[y * image.pitch + x * 4 + k] != (copied ? Texel(x - 8, y - 4, k) : 0xEE);
        }
    EXPECT_EQ(wrong, 0u) << "before any submission of the test's";
    EXPECT_STREQ(Name(Seen(runtimeLocks_)), Name(Path::ReadBack));
}

// Linear rows: a full-width box between equal pitches is one GPU memory
// copy, a narrower one a copy per row.
TEST_F(CopyPathTest, LinearRowsMoveInOneCopyOrOnePerRow)
{
    Made *src = Linear(64, 32, 87);
    Made *dst = Linear(64, 32, 87);
    ASSERT_TRUE(src && dst);
    Paint(src->r, 0);
    const struct {
        int32_t left, right, top, bottom;
        size_t copies;
    } cases[] = {{0, 64, 4, 20, 1}, {8, 40, 2, 12, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.copies);
        Paint(dst->r, 0x5A);
        const CilBltArgs args = Args(src->r, dst->r, {c.left, c.top, c.right, c.bottom}, {c.left, c.top + 6, c.right, c.bottom + 6});
        ASSERT_STREQ(Name(CopyAndSee(args)), Name(Path::Rows));
        EXPECT_EQ(engine_->Executed(simhw::PacketKind::Copy).size(), c.copies);
        EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A,
                         [&c](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                             *sx = x, *sy = y - 6;
                             return int32_t(x) >= c.left && int32_t(x) < c.right && int32_t(y) >= c.top + 6 &&
                                    int32_t(y) < c.bottom + 6;
                         }),
                  0u);
    }
}

// The tiled upload: a whole 256 x 256 texture in bands of tile rows, 4096
// bytes a packet; a 64 x 64 box at (64, 64) in units; a box at (32, 0) of
// width 64 is not the path's; a unit at an address that is no multiple of
// 16 goes as one GPU copy.
TEST_F(CopyPathTest, TheTiledUploadGoesByBandsOrUnits)
{
    Image whole, block, pair;
    Made *dst = Tiled(256, 256, 80);
    Made *all = System(&whole, 256, 256, 80, 4);
    Made *part = System(&block, 64, 64, 80, 4);
    Made *two = System(&pair, 2, 1, 80, 4);
    ASSERT_TRUE(dst && all && part && two);
    const struct {
        const char *name;
        Made *src;
        std::initializer_list<int32_t> from, to;
        bool tiled;
        size_t packets;
        int32_t dx, dy, w, h;
    } cases[] = {
        {"whole", all, {0, 0, 256, 256}, {0, 0, 256, 256}, true, 256 * 256 * 4 / 4096, 0, 0, 256, 256},
        {"a box in units", part, {0, 0, 64, 64}, {64, 64, 128, 128}, true, 4, 64, 64, 64, 64},
        {"a box off its width", part, {0, 0, 64, 64}, {32, 0, 96, 64}, false, 0, 32, 0, 64, 64},
        {"a unit at byte 8", two, {0, 0, 2, 1}, {2, 0, 4, 1}, true, 0, 2, 0, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Paint(dst->r, 0x5A);
        CilBltArgs args = Args(c.src->r, dst->r, c.from, c.to);
        EXPECT_EQ(resCanCopyTiled(&args, &device_), c.tiled);
        engine_->ClearLog();
        ASSERT_EQ(resCopySubresource(&device_, &args), S_OK);
        Submit();
        EXPECT_EQ(engine_->Executed(simhw::PacketKind::InlineData).size(), c.packets);
        EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A,
                         [&c](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                             *sx = x - c.dx, *sy = y - c.dy;
                             return int32_t(x) >= c.dx && int32_t(x) < c.dx + c.w && int32_t(y) >= c.dy &&
                                    int32_t(y) < c.dy + c.h;
                         }),
                  0u);
    }
}

// A tiled upload whose fence finds no command space answers E_FAIL: the
// buffer is full and its submission refused once (behind an earlier
// upload, at the first fence: nothing more is written) or from then on (at
// the last fence, after the units).
struct RefusingHook : __CmHook {
    __CmHook *inner = nullptr;
    uint32_t refusals = 0;
    static HRESULT Request(__CmHook *self, __CmHookRequest *request)
    {
        auto *hook = static_cast<RefusingHook *>(self);
        if (request->kind == kCmHookEndOfBatch && hook->refusals) {
            hook->refusals--;
            return E_FAIL;
        }
        return hook->inner->ops->privateRequest(hook->inner, request);
    }
    static constexpr __CmHookOps kOps = {nullptr, Request};
};

TEST_F(CopyPathTest, ATiledUploadWithoutRoomForItsFencesFails)
{
    Image block;
    Made *dst = Tiled(256, 256, 80);
    Made *src = System(&block, 64, 64, 80, 4);
    ASSERT_TRUE(dst && src);
    const CilBltArgs args = Args(src->r, dst->r, {0, 0, 64, 64}, {64, 64, 128, 128});
    ASSERT_TRUE(resCanCopyTiled(&args, &device_));
    __CmContext *context = cmCurrentContext(&head_);
    ASSERT_NE(context, nullptr);
    // The words the upload writes into a buffer with room for all of them.
    Submit();
    const uint32_t room = context->remaining;
    const uint32_t f8 = device_.fences.fenceValues[8];
    ASSERT_EQ(resUploadLinearToTiled(&device_, &args), S_OK);
    const uint32_t moved8 = device_.fences.fenceValues[8] - f8;
    const uint32_t words = room - context->remaining;
    Submit();

    RefusingHook hook;
    hook.inner = head_.hook;
    hook.ops = &RefusingHook::kOps;
    const struct {
        const char *name;
        bool behind; // an upload already in the buffer
        uint32_t refusals, remaining;
        uint32_t engine, moved; // an engine's fence values the attempt uses
    } cases[] = {
        {"the first fence", true, 1, 4, 5, 0},
        {"the last fence", false, ~0u, words + 4, 8, moved8 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Paint(dst->r, 0x5A);
        engine_->ClearLog();
        if (c.behind) {
            ASSERT_EQ(resUploadLinearToTiled(&device_, &args), S_OK);
        }
        const uint32_t fence = device_.fences.fenceValues[c.engine];
        head_.hook = &hook;
        hook.refusals = c.refusals;
        context->remaining = c.remaining;
        EXPECT_EQ(resUploadLinearToTiled(&device_, &args), HRESULT(0x80004005));
        EXPECT_EQ(device_.fences.fenceValues[c.engine] - fence, c.moved);
        hook.refusals = 0;
        head_.hook = hook.inner;
        Submit();
        EXPECT_EQ(engine_->Executed(simhw::PacketKind::InlineData).size(), 4u);
    }
}

// With the allocation manager on, a system-memory surface the kernel wraps
// is still the caller's memory: the staged copy reads the caller's texels.
class ManagedCopyPathTest : public CopyPathTest
{
  protected:
    ManagedCopyPathTest() { allocationManager_ = 1; }
};

TEST_F(ManagedCopyPathTest, AWrappedSourceIsTheCallersMemory)
{
    ASSERT_NE(head_.allocationManager, nullptr);
    Image image;
    Made *src = System(&image, 64, 64, 87, 4);
    Made *dst = Tiled(64, 64, 87);
    ASSERT_TRUE(src && dst);
    ASSERT_NE(src->r->allocRecords[0].handle, 0u);
    Paint(dst->r, 0x5A);
    ASSERT_STREQ(Name(CopyAndSee(Args(src->r, dst->r, {0, 0, 64, 64}, {0, 0, 64, 64}))), Name(Path::Staged));
    EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A,
                     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                         *sx = x, *sy = y;
                         return true;
                     }),
              0u);
}

// A source the kernel does not hold goes through a staging copy the copy
// frees again; a heap fault anywhere on the way leaks nothing, and the
// texels arrive whichever path took them.
TEST_F(CopyPathTest, AStagedCopyOfAnUnheldSourceLeaksNothing)
{
    Image image;
    cilSimulatorMode = 1; // the runtime's memory is not wrapped
    Made *src = System(&image, 64, 64, 87, 4);
    cilSimulatorMode = 0;
    Made *dst = Tiled(64, 64, 87);
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(src->r->allocRecords[0].handle, 0u);
    const CilBltArgs args = Args(src->r, dst->r, {0, 0, 64, 64}, {0, 0, 64, 64});
    cilSimulatorMode = 1;
    ASSERT_STREQ(Name(CopyAndSee(args)), Name(Path::Staged));
    cilSimulatorMode = 0;
    EXPECT_EQ(src->r->stagingCopy, nullptr) << "the staging copy is freed";
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    uint32_t failed = 0;
    for (uint32_t after = 0; after < 24; after++) {
        SCOPED_TRACE(after);
        Paint(dst->r, 0x5A);
        cilSimulatorMode = 1;
        simwin32::FailHeapAllocations(after, 1);
        const HRESULT status = resCopy(&device_, &args);
        simwin32::FailHeapAllocations(0, 0);
        cilSimulatorMode = 0;
        Submit();
        failed += FAILED(status);
        EXPECT_EQ(src->r->stagingCopy, nullptr);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
        if (SUCCEEDED(status)) {
            EXPECT_EQ(Misses(dst->r, Bytes(dst->r), 0x5A, [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
                          *sx = x, *sy = y;
                          return true;
                      }),
                      0u);
        }
    }
    EXPECT_EQ(failed, 0u) << "a refused staging copy moves the copy to the next path";
}

} // namespace
