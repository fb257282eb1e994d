// 3D-engine blits through the real path: resources the layer created, the
// blit driver and its draws in the command stream, the kernel driver's
// check and patches, and the simulated engine's executed packets. The
// template and its builder are also checked alone against the engine's own
// packet decoder.
#include <cmath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "blit/blit.h"
#include "copy/copy.h"
#include "resource/blt_template.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "sim/split_alpha.h"
#include "sim/tiling.h"
#include "sim/win32_sim.h"
#include "view/view.h"
#include "surface/tests/resource_fixture.h"

namespace
{

class BlitTest : public ResourceTest
{
  protected:
    void SetUp() override
    {
        ResourceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(cilCreateStateBuffer(&device_), S_OK);
        Submit();
        ASSERT_FALSE(HasFailure()) << "the state buffer's upload";
        engine_->ClearLog();
    }
    void TearDown() override
    {
        DestroyAllWithBlitState();
        ResourceTest::TearDown();
    }
    // The executed blit draws' blocks: the packets from the template's
    // first word to its draw, keyed by the header.
    std::vector<simhw::ExecutedPacket> Packets(uint32_t header) const
    {
        std::vector<simhw::ExecutedPacket> out;
        for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
            if (p.header() == header)
                out.push_back(p);
        return out;
    }
    size_t BlitDraws() const { return Packets(0x0900000D).size(); }
    // The values the engine received in one-register packets of a header,
    // draw by draw.
    std::vector<uint32_t> Values(uint32_t header) const
    {
        std::vector<uint32_t> out;
        for (const simhw::ExecutedPacket &p : Packets(header))
            if (p.words.size() >= 2)
                out.push_back(p.words[1]);
        return out;
    }
    // The words written since the last submission, then dropped unsent:
    // for draws the engine cannot run yet (its targets are 32- and 16-bit).
    std::vector<uint32_t> TakeUnsent()
    {
        __CmContext *c = cmCurrentContext(&head_);
        std::vector<uint32_t> words(c->bufferStart, c->writePointer);
        cmResetBuffer(c);
        return words;
    }
    static uint32_t After(const std::vector<uint32_t> &words, uint32_t header, uint32_t skip = 1)
    {
        for (size_t i = 0; i + skip < words.size(); ++i)
            if (words[i] == header)
                return words[i + skip];
        ADD_FAILURE() << std::hex << "no 0x" << header;
        return 0;
    }
    uint64_t Address(const CilAllocRecord &record) const { return Placed(record)->address; }
    uint32_t StateAddress() const { return uint32_t(Address(device_.stateBuffer)); }
    // What the submission did wrong, as the runtime and the kernel said it.
    void ExpectAccepted()
    {
        for (const auto &b : runtime_->Breaches())
            ADD_FAILURE() << b;
        for (const auto &l : sim::debug::Lines())
            if (l.text.find("refused") != std::string::npos)
                ADD_FAILURE() << l.text;
    }
    static CilBltArgs Args(CilResource *s, CilResource *d, std::initializer_list<int32_t> src,
                           std::initializer_list<int32_t> dst)
    {
        CilBltArgs a = {};
        a.srcResource = s, a.dstResource = d;
        auto box = [](int32_t *out, std::initializer_list<int32_t> v) {
            const int32_t *p = v.begin();
            out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3], out[4] = 0, out[5] = 1;
        };
        box(a.srcBox, src);
        box(a.dstBox, dst);
        return a;
    }
};

TEST_F(BlitTest, AStretchRunsThroughTheKernelAndTheEngine)
{
    Made *s = Create(Texture(64, 64, 80));
    Made *d = Create(Target(128, 128));
    ASSERT_TRUE(s && d);
    const CilBltArgs a = Args(s->r, d->r, {0, 0, 64, 64}, {0, 0, 128, 128});
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    ExpectAccepted();
    ASSERT_EQ(BlitDraws(), 1u);
    // The engine ran the chip's plain copy program from the state buffer,
    // drew into the destination's allocation over its whole viewport and
    // read the source's (its description is inline data on this chip).
    EXPECT_EQ(engine_->WrittenThroughCopies(13, 14),
              std::vector<uint32_t>{StateAddress() + kBltProgramCopyC14});
    EXPECT_EQ(Values(0x2400587C), std::vector<uint32_t>{uint32_t(Address(d->r->allocRecords[0]))});
    EXPECT_EQ(Values(0x24000EF0), std::vector<uint32_t>{127u << 16 | 127u});
    EXPECT_EQ(Values(0x24000D80), std::vector<uint32_t>{127u << 16});
    const std::vector<uint8_t> state = Read(&device_.stateBuffer);
    uint32_t texture;
    std::memcpy(&texture, state.data() + kBltC14Constants, 4);
    EXPECT_EQ(texture & 0x3FFFF, uint32_t(Address(s->r->allocRecords[0]) >> 14));
    EXPECT_EQ(texture >> 20 & 0x7F, 80u);
    // Nothing stays referenced.
    EXPECT_EQ(s->r->bindRefCount, 0u);
    EXPECT_EQ(d->r->bindRefCount, 0u);
}

// Level 0 of a resource as the hardware lays it out: rows of its pitch, or
// the chip's tiles; elements of 4 or 2 bytes, read and written through the
// allocation's own lock.
class PixelBlitTest : public BlitTest
{
  protected:
    // A surface kept in the split-alpha layout has its elements' colour and
    // alpha channels apart.
    static bool Split(const CilResource *r) { return (r->layout & kResLayoutCompressionMask) != 0; }
    uint32_t Offset(const CilResource *r, uint32_t x, uint32_t y) const
    {
        const CilSubresource &s = r->subresources[0];
        const uint32_t bytes = r->bitsPerElement / 8;
        return s.slices[0].offset +
               (r->layout & kResLayoutTiled
                    ? simhw::InterleavedOffset(*simhw::FindTileInterleave(bytes), s.tilesAcross, x, y)
                    : y * s.pitch + x * bytes);
    }
    void Put(CilResource *r, const std::function<uint64_t(uint32_t, uint32_t)> &texel)
    {
        const CilAllocRecord *record = &r->allocRecords[0];
        void *cpu = nullptr;
        ASSERT_EQ(Lock(Svc(*record), 0, &cpu), S_OK);
        for (uint32_t y = 0; y < r->height; ++y)
            for (uint32_t x = 0; x < r->width; ++x) {
                const uint64_t v = texel(x, y);
                if (Split(r))
                    simhw::WriteSplitAlpha(static_cast<uint8_t *>(cpu), Offset(r, x, y), r->bitsPerElement / 8,
                                           true, &v);
                else
                    std::memcpy(static_cast<uint8_t *>(cpu) + Offset(r, x, y), &v, r->bitsPerElement / 8);
            }
        ASSERT_EQ(Unlock(Svc(*record)), S_OK);
    }
    // Every element of a width-wide image against the one the test computes;
    // the first four differences are reported.
    static void ExpectImage(const std::vector<uint32_t> &got, uint32_t width, uint32_t height,
                            const std::function<uint32_t(uint32_t, uint32_t)> &want)
    {
        uint32_t bad = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t expect = want(x, y);
                if (got[y * width + x] != expect && bad++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got[y * width + x]
                                  << ", expected 0x" << expect;
            }
        EXPECT_EQ(bad, 0u);
    }
    std::vector<uint32_t> Get(CilResource *r)
    {
        const std::vector<uint8_t> bytes = Read(&r->allocRecords[0]);
        std::vector<uint32_t> out(size_t(r->width) * r->height);
        for (uint32_t y = 0; y < r->height; ++y)
            for (uint32_t x = 0; x < r->width; ++x)
                if (Split(r))
                    simhw::ReadSplitAlpha(bytes.data(), Offset(r, x, y), r->bitsPerElement / 8, true,
                                          &out[size_t(y) * r->width + x]);
                else
                    std::memcpy(&out[size_t(y) * r->width + x], bytes.data() + Offset(r, x, y),
                                r->bitsPerElement / 8);
        return out;
    }
    static uint32_t Pattern(uint32_t x, uint32_t y)
    {
        return 0xFF000000u | (x * 37 + y * 11) % 251 << 16 | (x * 5 + y * 53) % 241 << 8 | (x ^ y) * 3 % 256;
    }
};

// Blits against references the test computes: where each destination pixel
// samples the source, and what point and bilinear filters give there.
TEST_F(PixelBlitTest, StretchesTurnsAndCopiesMatchTheirReference)
{
    enum Filter { kPoint, kLinear };
    struct Case {
        const char *name;
        uint32_t format, sw, sh, dw, dh;
        std::vector<int32_t> src, dst;
        uint32_t rotation, pointFilter;
        Filter filter;
    };
    const Case cases[] = {
        {"1:1 sub-rectangle", 80, 64, 64, 64, 64, {3, 5, 35, 29}, {10, 20, 42, 44}, 0, 0, kPoint},
        {"stretch x2, point asked", 80, 32, 32, 64, 64, {0, 0, 32, 32}, {0, 0, 64, 64}, 0, 1, kPoint},
        {"stretch 16 -> 40 by 24, linear", 80, 16, 16, 64, 64, {0, 0, 16, 16}, {4, 8, 44, 32}, 0, 0, kLinear},
        {"shrink by half, linear", 80, 64, 64, 32, 32, {0, 0, 64, 64}, {0, 0, 32, 32}, 0, 0, kLinear},
        {"half turn", 80, 32, 32, 32, 32, {2, 4, 30, 20}, {1, 3, 29, 19}, 3, 0, kPoint},
        {"R5G6B5 1:1", 82, 64, 32, 64, 32, {0, 0, 48, 20}, {8, 6, 56, 26}, 0, 0, kPoint},
        {"into a target two tiles wide", 80, 64, 64, 128, 64, {0, 0, 64, 64}, {40, 0, 104, 64}, 0, 0, kPoint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Header sh = Texture(c.sw, c.sh, c.format), dh = Texture(c.dw, c.dh, c.format);
        dh.usage = kResUsageRenderTarget;
        Made *s = Create(sh), *d = Create(dh);
        ASSERT_TRUE(s && d);
        const bool wide = c.format == 80;
        auto texel = [&](uint32_t x, uint32_t y) {
            const uint32_t p = Pattern(x, y);
            return wide ? p : (p >> 8 & 0xF800) | (p >> 5 & 0x7E0) | (p >> 3 & 0x1F);
        };
        Put(s->r, texel);
        Put(d->r, [&](uint32_t x, uint32_t y) { return wide ? 0x12345678u : 0x1234u; });
        CilBltArgs a = Args(s->r, d->r, {c.src[0], c.src[1], c.src[2], c.src[3]},
                            {c.dst[0], c.dst[1], c.dst[2], c.dst[3]});
        a.flags |= c.rotation << kEngBltRotationShift;
        a.pointFilter = c.pointFilter;
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
        Submit();
        ExpectAccepted();
        const std::vector<uint32_t> got = Get(d->r);

        const int32_t L = c.dst[0], T = c.dst[1], R = c.dst[2], B = c.dst[3];
        const double scaleX = double(c.src[2] - c.src[0]) / (R - L),
                     scaleY = double(c.src[3] - c.src[1]) / (B - T);
        auto channel = [&](uint32_t v, int k) -> double {
            if (wide)
                return v >> (16 - 8 * k) & 0xFF;
            return k == 0 ? (v >> 11 & 31) : k == 1 ? (v >> 5 & 63) : (v & 31);
        };
        uint32_t bad = 0;
        for (uint32_t y = 0; y < c.dh; ++y)
            for (uint32_t x = 0; x < c.dw; ++x) {
                const uint32_t value = got[size_t(y) * c.dw + x];
                const bool inside = int32_t(x) >= L && int32_t(x) < R && int32_t(y) >= T && int32_t(y) < B;
                if (!inside) {
                    bad += value != (wide ? 0x12345678u : 0x1234u);
                    continue;
                }
                // The source position of the pixel's centre (a half turn
                // walks the box backwards).
                double u = (x - L + 0.5) * scaleX, v = (y - T + 0.5) * scaleY;
                if (c.rotation == 3)
                    u = (R - x - 0.5) * scaleX, v = (B - y - 0.5) * scaleY;
                u += c.src[0], v += c.src[1];
                for (int k = 0; k < 3; ++k) {
                    double want;
                    if (c.filter == kPoint) {
                        want = channel(texel(uint32_t(u), uint32_t(v)), k);
                    } else {
                        const double fx = u - 0.5, fy = v - 0.5;
                        const int32_t x0 = int32_t(std::floor(fx)), y0 = int32_t(std::floor(fy));
                        const double ax = fx - x0, ay = fy - y0;
                        auto at = [&](int32_t i, int32_t j) {
                            i = std::clamp<int32_t>(i, 0, c.sw - 1), j = std::clamp<int32_t>(j, 0, c.sh - 1);
                            return channel(texel(uint32_t(i), uint32_t(j)), k);
                        };
                        want = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                               (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
                    }
                    if (std::fabs(channel(value, k) - want) > (c.filter == kPoint ? 0.0 : 1.0) && bad++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                      << channel(value, k) << ", expected " << want;
                }
            }
        EXPECT_EQ(bad, 0u);
    }
}

// A colour-keyed blit leaves the destination where the source holds the
// key (its alpha and the other channels' neighbours do not matter), and
// copies every other pixel.
TEST_F(PixelBlitTest, AKeyedBlitSkipsTheKeysPixels)
{
    struct Case {
        uint32_t format, key;
    };
    for (const Case &c : {Case{80, 0x00336699u}, Case{82, 0x0000F81Fu}}) {
        SCOPED_TRACE(c.format);
        Header sh = Texture(32, 16, c.format), dh = Texture(32, 16, c.format);
        dh.usage = kResUsageRenderTarget;
        Made *s = Create(sh), *d = Create(dh);
        ASSERT_TRUE(s && d);
        const bool wide = c.format == 80;
        // Every third texel is the key (with another alpha); its neighbours
        // differ from it by one step of one channel.
        auto texel = [&](uint32_t x, uint32_t y) -> uint32_t {
            const uint32_t k = (x + 2 * y) % 3;
            if (wide)
                return k == 0 ? 0x7F000000u | c.key : k == 1 ? 0xFF000000u | (c.key + 1) : Pattern(x, y);
            return k == 0 ? c.key : k == 1 ? c.key ^ 0x20 : Pattern(x, y) & 0xFFFF;
        };
        const uint32_t background = wide ? 0x12345678u : 0x1234u;
        Put(s->r, texel);
        Put(d->r, [&](uint32_t, uint32_t) { return background; });
        CilBltArgs a = Args(s->r, d->r, {0, 0, 32, 16}, {0, 0, 32, 16});
        a.flags = kEngBltColorKey;
        a.colorKey = c.key;
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
        Submit();
        ExpectAccepted();
        const std::vector<uint32_t> got = Get(d->r);
        ExpectImage(got, 32, 16, [&](uint32_t x, uint32_t y) {
            const uint32_t t = texel(x, y);
            return (wide ? t & 0xFFFFFF : t) == c.key ? background : t;
        });
    }
}

// A uniform-value blit writes the destination's recorded element over its
// box, whatever the source holds: the value goes through the program's
// first instructions as floats of the destination's fields and back.
TEST_F(PixelBlitTest, AUniformBlitWritesTheRecordedValue)
{
    struct Case {
        uint32_t format, element;
    };
    for (const Case &c : {Case{80, 0x80336699u}, Case{82, 0xF81Fu}, Case{81, 0x00C0FFEEu}}) {
        SCOPED_TRACE(c.format);
        Header sh = Texture(16, 16, c.format), dh = Texture(16, 16, c.format);
        dh.usage = kResUsageRenderTarget;
        Made *s = Create(sh), *d = Create(dh);
        ASSERT_TRUE(s && d);
        const uint32_t mask = c.format == 82 ? 0xFFFFu : 0xFFFFFFFFu;
        Put(s->r, [&](uint32_t x, uint32_t y) { return Pattern(x, y) & mask; });
        Put(d->r, [&](uint32_t, uint32_t) { return 0x12345678u & mask; });
        for (uint32_t w = 0; w < 4; ++w)
            std::memcpy(d->r->subresources[0].slices[0].clearValue + 4 * w, &c.element, 4);
        CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {4, 4, 12, 12});
        a.flags = kBltUniformValue;
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
        Submit();
        ExpectAccepted();
        // An X channel reads back as the engine writes it: all ones.
        const uint32_t want = c.format == 81 ? c.element | 0xFF000000u : c.element;
        const std::vector<uint32_t> got = Get(d->r);
        ExpectImage(got, 16, 16, [&](uint32_t x, uint32_t y) {
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            return inside ? want : 0x12345678u & mask;
        });
    }
}

// A signed-normalised source into an unsigned-normalised destination: the
// source keeps its format (the engine samples it signed), positive values
// keep their value and negative ones become 0; the unsigned channels of the
// bump-map formats (L, A) keep theirs. Each source channel runs through
// every value of its top 8 bits, the extremes of the sign among them.
TEST_F(PixelBlitTest, SignedSourcesIntoUnsignedTargetsKeepTheirPositiveValues)
{
    struct Channel {
        uint8_t shift, bits;
        bool snorm;
    };
    struct Side {
        uint32_t format;
        std::vector<Channel> channels; // red, green, blue, alpha; bits 0: absent
    };
    struct Case {
        const char *name;
        Side src, dst;
    };
    const Case cases[] = {
        {"R8G8B8A8",
         {31, {{0, 8, true}, {8, 8, true}, {16, 8, true}, {24, 8, true}}},
         {28, {{0, 8, false}, {8, 8, false}, {16, 8, false}, {24, 8, false}}}},
        {"R16G16B16A16",
         {13, {{0, 16, true}, {16, 16, true}, {32, 16, true}, {48, 16, true}}},
         {11, {{0, 16, false}, {16, 16, false}, {32, 16, false}, {48, 16, false}}}},
        {"R16G16", {37, {{0, 16, true}, {16, 16, true}}}, {35, {{0, 16, false}, {16, 16, false}}}},
        {"R8G8", {51, {{0, 8, true}, {8, 8, true}}}, {49, {{0, 8, false}, {8, 8, false}}}},
        {"R16", {58, {{0, 16, true}}}, {56, {{0, 16, false}}}},
        {"R8", {63, {{0, 8, true}}}, {61, {{0, 8, false}}}},
        {"A2W10V10U10",
         {106, {{0, 10, true}, {10, 10, true}, {20, 10, true}, {30, 2, false}}},
         {24, {{0, 10, false}, {10, 10, false}, {20, 10, false}, {30, 2, false}}}},
        {"X8L8V8U8",
         {107, {{0, 8, true}, {8, 8, true}, {16, 8, false}, {0, 0, false}}},
         {28, {{0, 8, false}, {8, 8, false}, {16, 8, false}, {24, 8, false}}}},
    };
    // Channel c of texel (x, y): the top 8 bits run through every value.
    auto value = [](uint32_t x, uint32_t y, uint32_t c, uint32_t bits) {
        const uint32_t t = (y * 16 + x + 64 * c) & 0xFF;
        return bits <= 8 ? t & ((1u << bits) - 1) : t << (bits - 8) | (t * 37 & ((1u << (bits - 8)) - 1));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Header sh = Texture(16, 16, c.src.format), dh = Texture(16, 16, c.dst.format);
        dh.usage = kResUsageRenderTarget;
        Made *s = Create(sh), *d = Create(dh);
        ASSERT_TRUE(s && d);
        ASSERT_NE(s->r->layout & kResLayoutSnorm, 0u);
        const uint32_t dstBytes = d->r->bitsPerElement / 8;
        Put(s->r, [&](uint32_t x, uint32_t y) {
            uint64_t e = 0;
            for (uint32_t k = 0; k < c.src.channels.size(); ++k)
                e |= uint64_t(value(x, y, k, c.src.channels[k].bits)) << c.src.channels[k].shift;
            return e;
        });
        Put(d->r, [](uint32_t, uint32_t) { return 0x5A5A5A5A5A5A5A5Aull; });
        CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
        Submit();
        ExpectAccepted();
        const std::vector<uint32_t> programs = engine_->WrittenThroughCopies(13, 14);
        ASSERT_FALSE(programs.empty());
        EXPECT_EQ(programs.back(), StateAddress() + kBltProgramFormatPair);
        const std::vector<uint8_t> bytes = Read(&d->r->allocRecords[0]);
        uint32_t bad = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                uint64_t got = 0;
                if (Split(d->r))
                    simhw::ReadSplitAlpha(bytes.data(), Offset(d->r, x, y), dstBytes, true, &got);
                else
                    std::memcpy(&got, bytes.data() + Offset(d->r, x, y), dstBytes);
                for (uint32_t k = 0; k < c.dst.channels.size(); ++k) {
                    // The source channel as a value in [0, 1]: absent alpha
                    // reads 1, absent colours 0.
                    double v = k == 3 ? 1.0 : 0.0;
                    if (k < c.src.channels.size() && c.src.channels[k].bits) {
                        const Channel &sc = c.src.channels[k];
                        const uint32_t raw = value(x, y, k, sc.bits);
                        if (!sc.snorm)
                            v = raw / double((1u << sc.bits) - 1);
                        else
                            v = raw >> (sc.bits - 1) ? 0.0 : raw / double((1u << (sc.bits - 1)) - 1);
                    }
                    const Channel &dc = c.dst.channels[k];
                    const uint32_t max = (1u << dc.bits) - 1;
                    const int64_t want = std::llround(v * max);
                    const int64_t have = int64_t(got >> dc.shift & max);
                    // 16-bit fields: the engine's single-precision path
                    // may land one step off where the exact value is
                    // within a step's fraction of a half.
                    const int64_t slack = dc.bits == 16 ? 1 : 0;
                    if ((have > want + slack || have < want - slack) && bad++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << have
                                      << ", expected " << want;
                }
            }
        EXPECT_EQ(bad, 0u);
        Destroy(s), Destroy(d);
    }
}

// An equal-format copy of an X-channel format: before runtime version 1536
// the engine renders the format itself, writing the X field as ones; from
// 1536 on the copy moves the elements as raw 32- or 16-bit words, and the
// X field keeps its bits.
TEST_F(PixelBlitTest, AnXChannelCopyKeepsItsXBitsFromRuntime1536On)
{
    struct Case {
        uint32_t format, version, xMask;
        bool kept;
    };
    const Case cases[] = {
        {81, 0, 0xFF000000u, false}, {81, 1536, 0xFF000000u, true}, // X8R8G8B8
        {83, 1535, 0x8000u, false},  {83, 1536, 0x8000u, true},     // X1R5G5B5
        {86, 2048, 0xF000u, true},                                  // X4R4G4B4
    };
    const uint32_t version = device_.interfaceVersion;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", version " << c.version);
        Header h = Texture(16, 16, c.format);
        Made *s = Create(h);
        h.usage = kResUsageRenderTarget;
        Made *d = Create(h);
        ASSERT_TRUE(s && d);
        ASSERT_NE(s->r->layout & kResLayoutXChannel, 0u);
        const bool wide = c.xMask > 0xFFFF;
        // X bits vary from element to element, some of them zero.
        auto texel = [&](uint32_t x, uint32_t y) {
            const uint32_t v = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
            return wide ? v : v & 0xFFFF;
        };
        Put(s->r, texel);
        Put(d->r, [](uint32_t, uint32_t) { return 0u; });
        device_.interfaceVersion = c.version;
        CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
        const HRESULT hr = cilBlt(&device_, &a);
        device_.interfaceVersion = version;
        ASSERT_EQ(hr, S_OK);
        Submit();
        ExpectAccepted();
        const std::vector<uint32_t> got = Get(d->r);
        ExpectImage(got, 16, 16, [&](uint32_t x, uint32_t y) {
            return (texel(x, y) & ~c.xMask) | (c.kept ? texel(x, y) & c.xMask : c.xMask);
        });
        Destroy(s), Destroy(d);
    }
}

// Float render targets copied by the copy entry on the engine: halves and
// 32-bit floats, one to four channels, whole and in part. The engine runs
// the copy without a fault and the destination holds the source's elements
// inside the box, its own outside.
TEST_F(PixelBlitTest, FloatTargetsCopyByTheEngine)
{
    struct Case {
        const char *name;
        uint32_t format;
        int32_t box[4];
    };
    const Case cases[] = {
        {"four halves", kFmtR16G16B16A16Float, {0, 0, 16, 16}},
        {"four floats", kFmtR32G32B32A32Float, {0, 0, 16, 16}},
        {"four floats, columns", kFmtR32G32B32A32Float, {4, 0, 12, 16}},
        {"four halves, part", kFmtR16G16B16A16Float, {3, 2, 13, 9}},
        {"two floats", kFmtR32G32Float, {0, 0, 16, 16}},
        {"two halves", kFmtR16G16Float, {0, 0, 16, 16}},
        {"one float", kFmtR32Float, {0, 0, 16, 16}},
        {"one half", kFmtR16Float, {1, 1, 15, 15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Header h = Texture(16, 16, c.format);
        h.usage = kResUsageRenderTarget;
        Made *s = Create(h), *d = Create(h);
        ASSERT_TRUE(s && d);
        const uint32_t bytes = s->r->bitsPerElement / 8;
        ASSERT_TRUE(bytes == 2 || bytes == 4 || bytes == 8 || bytes == 16) << bytes;
        const bool halves = c.format == kFmtR16G16B16A16Float || c.format == kFmtR16G16Float ||
                            c.format == kFmtR16Float;
        // Finite values of either sign, each channel its own: halves with
        // an exponent of 14 or 15 and every mantissa bit used; floats alike.
        auto element = [&](uint32_t x, uint32_t y, uint8_t *out) {
            for (uint32_t k = 0; k < bytes / (halves ? 2 : 4); ++k) {
                const uint32_t m = (x * 131 + y * 37 + k * 71) & 0x3FF;
                const bool negative = (x + k) % 3 == 0;
                if (halves) {
                    const uint16_t v =
                        uint16_t((negative ? 0x8000u : 0u) | (14u + (y & 1)) << 10 | m);
                    std::memcpy(out + 2 * k, &v, 2);
                } else {
                    const uint32_t v =
                        (negative ? 0x80000000u : 0u) | (126u + (y & 3)) << 23 | m << 13 | (x * 7 + k);
                    std::memcpy(out + 4 * k, &v, 4);
                }
            }
        };
        auto fill = [&](CilResource *r, bool source) {
            void *cpu = nullptr;
            ASSERT_EQ(Lock(Svc(r->allocRecords[0]), 0, &cpu), S_OK);
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x) {
                    uint8_t *at = static_cast<uint8_t *>(cpu) + Offset(r, x, y);
                    if (source)
                        element(x, y, at);
                    else
                        std::memset(at, 0x3C, bytes);
                }
            ASSERT_EQ(Unlock(Svc(r->allocRecords[0])), S_OK);
        };
        fill(s->r, true);
        fill(d->r, false);
        const CilBltArgs a = Args(s->r, d->r, {c.box[0], c.box[1], c.box[2], c.box[3]},
                                  {c.box[0], c.box[1], c.box[2], c.box[3]});
        ASSERT_EQ(resCopy(&device_, &a), S_OK);
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
        ASSERT_TRUE(WaitIdle());
        for (const auto &f : engine_->Faults())
            ADD_FAILURE() << f.reason;
        engine_->ClearFaults();
        ExpectAccepted();
        EXPECT_GE(BlitDraws(), 1u) << "the copy drew on the engine";
        const std::vector<uint8_t> got = Read(&d->r->allocRecords[0]);
        uint32_t bad = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                uint8_t want[16];
                const int32_t ix = int32_t(x), iy = int32_t(y);
                const bool inside = ix >= c.box[0] && ix < c.box[2] && iy >= c.box[1] && iy < c.box[3];
                if (inside)
                    element(x, y, want);
                else
                    std::memset(want, 0x3C, bytes);
                if (std::memcmp(got.data() + Offset(d->r, x, y), want, bytes) && bad++ < 4)
                    ADD_FAILURE() << "element " << x << "," << y
                                  << (inside ? " differs from the source's" : " changed");
            }
        EXPECT_EQ(bad, 0u);
        engine_->ClearLog();
        Destroy(s), Destroy(d);
    }
}

TEST_F(BlitTest, TheDrawRunsTheProgramItsDescriptorAsksFor)
{
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Target(16, 16));
    ASSERT_TRUE(s && d);
    __CilChip other = *device_.chip;
    other.chipCode = 13;
    struct Case {
        uint32_t flags, srcLayout, dstLayout, dstState;
        bool chip14;
        uint32_t offset;
    };
    const Case cases[] = {
        {0x800000, 0, 0, 0, true, 1792},
        {0x800000 | 0x800, 0x10000, 0x20000, 0x40000, true, 1792},
        {0x800, 0x10000, 0x20000, 0x40000, true, 1536},
        {0x800 | 0x4000000, 0, 0, 0x40000, true, 768},
        {0x4000000, 0, 0, 0x40000, true, 2048},
        {0x4000000, 0, 0, 0, true, 2304},
        {0, 0, 0, 0, true, 2816},
        {0, 0, 0, 0, false, 512},
    };
    __CilChip *own = device_.chip;
    for (const Case &c : cases) {
        CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
        a.flags = c.flags;
        const uint32_t layouts[2] = {s->r->layout, d->r->layout}, state = d->r->state;
        s->r->layout |= c.srcLayout, d->r->layout |= c.dstLayout, d->r->state |= c.dstState;
        device_.chip = c.chip14 ? own : &other;
        EXPECT_EQ(cilBltProgramOffset(&device_, &a), c.offset) << std::hex << c.flags;
        device_.chip = own;
        s->r->layout = layouts[0], d->r->layout = layouts[1], d->r->state = state;
    }
}

TEST_F(BlitTest, ATaggedDestinationCarriesItsClearValueAndTheOnePixelFlagHoldsTheSync)
{
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Texture(16, 16, 80));
    ASSERT_TRUE(s && d);
    d->r->state |= kResStateColorTags;
    const uint32_t value[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(d->r->subresources[0].slices[0].clearValue, value, 16);
    CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
    a.srcFormat = a.dstFormat = 80;
    ASSERT_EQ(cilEmit3DBlt(&device_, &a, nullptr), S_OK);
    EXPECT_EQ(device_.syncPending, 0u);
    d->r->state &= ~kResStateColorTags;
    // The one-pixel blit's flag leaves the synchronisation pending for the
    // next batch; the next blit without it clears it.
    a.flags = 0x4;
    ASSERT_EQ(cilEmit3DBlt(&device_, &a, nullptr), S_OK);
    EXPECT_EQ(device_.syncPending, 1u);
    a.flags = 0;
    ASSERT_EQ(cilEmit3DBlt(&device_, &a, nullptr), S_OK);
    EXPECT_EQ(device_.syncPending, 0u);
    Submit();
    ExpectAccepted();
    ASSERT_EQ(BlitDraws(), 3u);
    EXPECT_EQ(engine_->WrittenThroughCopies(13, 14),
              (std::vector<uint32_t>{StateAddress() + 2048, StateAddress() + 2816, StateAddress() + 2816}));
    const auto cleared = Packets(0x24035924);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(cleared[0].words.begin() + 1, cleared[0].words.end()),
              std::vector<uint32_t>(value, value + 4));
}

TEST_F(BlitTest, BlockCompressed64BitCopiesAsPlainTexelsAndPaddedEdgesAreReplicated)
{
    // A DXT1 surface and a plain 64-bit one: both sides as 64-bit texels.
    Made *bc = Create(Texture(16, 16, kFmtDxt1));
    Made *plain = Create(Texture(4, 4, kFmtR16G16B16A16Uint));
    ASSERT_TRUE(bc && plain);
    CilBltArgs a = Args(bc->r, plain->r, {0, 0, 4, 4}, {0, 0, 4, 4});
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    const std::vector<uint32_t> words = TakeUnsent();
    EXPECT_EQ(After(words, 0x240759A4) >> 1 & 0xFF, 12u) << "rendered as 64-bit texels";
    EXPECT_EQ(After(words, 0x41440003, 2) >> 20 & 0x7F, 112u) << "sampled as 64-bit texels";

    // A 13-wide texture: the copy that reaches its last column also copies
    // column 12 onto column 15, the padding's last.
    engine_->ClearLog();
    Made *src = Create(Texture(13, 8, 80));
    Made *dst = Create(Texture(13, 8, 80));
    ASSERT_TRUE(src && dst);
    ASSERT_TRUE(dst->r->subresources[0].stateWord & kSubStateEdgePadding);
    a = Args(src->r, dst->r, {0, 0, 13, 8}, {0, 0, 13, 8});
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    ExpectAccepted();
    ASSERT_EQ(BlitDraws(), 2u);
    EXPECT_EQ(Values(0x24000D80), (std::vector<uint32_t>{12u << 16, 15u | 15u << 16}));
    // A copy that stays left of the last column needs no pass.
    engine_->ClearLog();
    a = Args(src->r, dst->r, {0, 0, 8, 8}, {0, 0, 8, 8});
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    EXPECT_EQ(BlitDraws(), 1u);
}

TEST_F(BlitTest, InternalCallersPassBoxesInsideTheirSubresources)
{
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Texture(16, 16, 80));
    ASSERT_TRUE(s && d);
    for (const auto &box : {std::initializer_list<int32_t>{-1, 0, 8, 8}, {0, 0, 17, 8}, {0, 0, 8, 9000}}) {
        CilBltArgs a = Args(s->r, d->r, box, {0, 0, 8, 8});
        EXPECT_EQ(cilBltChecked(&device_, &a), E_INVALIDARG);
        a = Args(s->r, d->r, {0, 0, 8, 8}, box);
        EXPECT_EQ(cilBltChecked(&device_, &a), E_INVALIDARG);
    }
    Submit();
    EXPECT_EQ(BlitDraws(), 0u);
    CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
    EXPECT_EQ(cilBltChecked(&device_, &a), S_OK);
}

// ---- The template and its builder, alone ------------------------------------------

float F(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Walks the block as the engine's decoder reads it: every packet known and
// the last one ending on the block's last word.
void ExpectDecodes(const uint32_t *block)
{
    uint32_t i = 0;
    while (i < kEngBltTemplateWords) {
        simhw::PacketInfo info;
        ASSERT_TRUE(simhw::DecodePacket(block[i], &info)) << "word " << i << std::hex << " 0x" << block[i];
        ASSERT_GE(info.dwords, 1u);
        i += info.dwords;
    }
    EXPECT_EQ(i, kEngBltTemplateWords);
}

struct Built {
    uint32_t block[kEngBltTemplateWords];
    float X(uint32_t v) const { return F(block[kEngBltVertexWord + v * kEngBltVertexFloats]); }
    float Y(uint32_t v) const { return F(block[kEngBltVertexWord + v * kEngBltVertexFloats + 1]); }
    float Tex(uint32_t v, uint32_t c) const
    {
        return F(block[kEngBltVertexWord + v * kEngBltVertexFloats + 4 + c]);
    }
};

EngBltSurface Surface(uint32_t w, uint32_t h, uint32_t format, uint32_t address)
{
    EngBltSurface s = {};
    s.gpuAddress = address;
    s.width = w, s.height = h, s.paddedWidth = w, s.paddedHeight = h;
    s.pitch = w * 4;
    s.format = format;
    s.bitsPerElement = 32;
    s.kind = 3;
    s.arraySize = 1;
    s.depth = 1;
    return s;
}

EngBltParams Params(std::initializer_list<int32_t> src, std::initializer_list<int32_t> dst,
                    uint32_t flags = 0)
{
    EngBltParams p = {};
    const int32_t *s = src.begin(), *d = dst.begin();
    p.srcBox[0] = s[0], p.srcBox[1] = s[1], p.srcBox[2] = s[2], p.srcBox[3] = s[3], p.srcBox[5] = 1;
    p.dstBox[0] = d[0], p.dstBox[1] = d[1], p.dstBox[2] = d[2], p.dstBox[3] = d[3], p.dstBox[5] = 1;
    p.flags = flags;
    return p;
}

void Build(Built *b, const EngBltSurface &s, const EngBltSurface &d, const EngBltParams &p,
           uint32_t chip14 = 0)
{
    std::memset(b->block, 0, sizeof b->block);
    engInitBltTemplate(b->block, chip14);
    engBuildBltCommands(b->block, chip14, &s, &d, &p);
}

TEST(BltTemplate, DecodesAsOnePacketStreamOnEitherChipAndIsBuiltOnce)
{
    for (uint32_t chip14 : {0u, 1u}) {
        uint32_t block[kEngBltTemplateWords] = {};
        engInitBltTemplate(block, chip14);
        ExpectDecodes(block);
        EXPECT_NE(block[77], 0u);
        // The second init finds the template built and leaves every word.
        uint32_t again[kEngBltTemplateWords];
        std::memcpy(again, block, sizeof block);
        again[200] = 0x12345678;
        engInitBltTemplate(again, chip14);
        EXPECT_EQ(again[200], 0x12345678u);
        again[200] = block[200];
        EXPECT_EQ(std::memcmp(again, block, sizeof block), 0);
    }
    // Chip 14 writes its fences per draw: the template holds none.
    uint32_t other[kEngBltTemplateWords] = {}, c14[kEngBltTemplateWords] = {};
    engInitBltTemplate(other, 0);
    engInitBltTemplate(c14, 1);
    for (uint32_t w : {3u, 66u}) {
        EXPECT_EQ(other[w], 0x55000008u);
        EXPECT_EQ(c14[w], 0u);
    }
    // A built block still decodes, with a colour key and a depth target.
    Built b;
    EngBltSurface s = Surface(64, 64, 80, 0x100000), d = Surface(64, 64, 80, 0x200000);
    for (uint32_t flags : {0u, 0x800u, 0x800u | 0x40000000u, 0x800000u, 0x10000000u}) {
        Build(&b, s, d, Params({0, 0, 64, 64}, {0, 0, 32, 32}, flags));
        ExpectDecodes(b.block);
    }
}

// The source corner (in texture units of the whole source) a destination
// point samples: the affine map the three vertices define.
void Sample(const Built &b, float x, float y, float *u, float *v)
{
    const float x0 = b.X(0), y0 = b.Y(0), x1 = b.X(1), y1 = b.Y(1), x2 = b.X(2), y2 = b.Y(2);
    const float det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const float a = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det;
    const float c = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det;
    *u = b.Tex(0, 0) + a * (b.Tex(1, 0) - b.Tex(0, 0)) + c * (b.Tex(2, 0) - b.Tex(0, 0));
    *v = b.Tex(0, 1) + a * (b.Tex(1, 1) - b.Tex(0, 1)) + c * (b.Tex(2, 1) - b.Tex(0, 1));
}

TEST(BltBuilder, GeometryFilterScissorAndKeysFollowTheParameters)
{
    const EngBltSurface s = Surface(40, 20, 80, 0x100000), d = Surface(100, 100, 80, 0x200000);
    Built b;
    // Rotation codes: the source corner the destination's top-left corner
    // samples, turning a quarter at a time (code 1 is the plain mirror
    // slot and draws as code 0).
    struct Turn {
        uint32_t flags;
        float u, v;
    };
    for (const Turn &t :
         {Turn{0, 0, 0}, Turn{0x400, 0, 0}, Turn{2 << 6, 1, 0}, Turn{3 << 6, 1, 1}, Turn{4 << 6, 0, 1}}) {
        Build(&b, s, d, Params({0, 0, 40, 20}, {10, 20, 50, 40}, t.flags));
        float u, v;
        Sample(b, 10, 20, &u, &v);
        EXPECT_NEAR(u, t.u, 1e-5) << t.flags;
        EXPECT_NEAR(v, t.v, 1e-5) << t.flags;
        // The opposite corner samples the opposite source corner.
        Sample(b, 50, 40, &u, &v);
        EXPECT_NEAR(u, 1 - t.u, 1e-5) << t.flags;
        EXPECT_NEAR(v, 1 - t.v, 1e-5) << t.flags;
    }
    // Half a turn: the triangle's corners as drawn.
    Build(&b, s, d, Params({0, 0, 40, 20}, {10, 20, 50, 40}, 3 << 6));
    EXPECT_EQ(b.X(0), 50.0f);
    EXPECT_EQ(b.Y(0), 40.0f);
    EXPECT_EQ(b.X(1), -30.0f);
    EXPECT_EQ(b.Y(2), 0.0f);

    // Filter: 1:1 point, a stretch linear unless asked for point.
    struct Filter {
        std::initializer_list<int32_t> dst;
        uint32_t pointFilter;
        uint32_t bits261;
        bool upscaleBitsCleared;
    };
    uint32_t plain[kEngBltTemplateWords] = {};
    engInitBltTemplate(plain, 0);
    for (const Filter &f : {Filter{{0, 0, 40, 20}, 0, 0x00, false}, Filter{{0, 0, 80, 40}, 0, 0x50, true},
                            Filter{{0, 0, 80, 40}, 1, 0x00, true}, Filter{{0, 0, 20, 10}, 0, 0x50, false}}) {
        EngBltParams p = Params({0, 0, 40, 20}, f.dst);
        p.pointFilter = f.pointFilter;
        Build(&b, s, d, p);
        EXPECT_EQ(b.block[261] & 0xF0, f.bits261);
        EXPECT_EQ((b.block[259] & (0xFu << 18)) == 0, f.upscaleBitsCleared || !(plain[259] & (0xFu << 18)));
    }
    // Scissor: the clip rectangle when flagged, else the destination box.
    EngBltParams p = Params({0, 0, 40, 20}, {10, 20, 50, 40});
    Build(&b, s, d, p);
    EXPECT_EQ(b.block[179], 10u | 49u << 16);
    EXPECT_EQ(b.block[181], 20u | 39u << 16);
    p.flags = 0x80000000u;
    p.clipRect[0] = 12, p.clipRect[1] = 22, p.clipRect[2] = 30, p.clipRect[3] = 35;
    Build(&b, s, d, p);
    EXPECT_EQ(b.block[179], 12u | 29u << 16);
    EXPECT_EQ(b.block[181], 22u | 34u << 16);

    // Colour keys by working format, and the four-float form.
    struct Key {
        uint32_t format, key, flags;
        float r, g, b;
        uint32_t tolerance;
    };
    for (const Key &k :
         {Key{61, 0x000000CC, 0x800, 0xCC / 255.0f, 0, 0, 0x3A000000},
          Key{80, 0x00FF8040, 0x800, 1.0f, 0x80 / 255.0f, 0x40 / 255.0f, 0x3AC00000},
          Key{81, 0x00102030, 0x800, 0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 0x3AC00000},
          Key{82, 0x07E0 | 0x10 << 11 | 0x3, 0x800, 16 / 31.0f, 1.0f, 3 / 31.0f, 0x3BC00000}}) {
        EngBltSurface ks = s;
        ks.format = k.format;
        EngBltParams kp = Params({0, 0, 40, 20}, {0, 0, 40, 20}, k.flags);
        kp.colorKey = k.key;
        Build(&b, ks, d, kp);
        EXPECT_FLOAT_EQ(F(b.block[42]), k.r) << k.format;
        EXPECT_FLOAT_EQ(F(b.block[44]), k.g) << k.format;
        EXPECT_FLOAT_EQ(F(b.block[46]), k.b) << k.format;
        EXPECT_EQ(b.block[58], k.tolerance) << k.format;
        EXPECT_EQ(b.block[261] & 0xF0, 0u) << "a keyed blit samples point";
    }
    EngBltParams fp = Params({0, 0, 40, 20}, {0, 0, 40, 20}, 0x800 | 0x40000000u);
    fp.colorKey = 0x80FF4020;
    Build(&b, s, d, fp);
    EXPECT_EQ(b.block[40], 0x41440003u);
    const float rgba[4] = {1.0f, 0x40 / 255.0f, 0x20 / 255.0f, 0x80 / 255.0f};
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(F(b.block[42 + c]), rgba[c]);

    // The conversion mode adds the destination's texture description.
    Build(&b, s, d, Params({0, 0, 40, 20}, {0, 0, 40, 20}, 0x10000000u));
    EXPECT_EQ(b.block[286], 0x24074450u);
    EXPECT_EQ(b.block[291] & 0x3FFFF, 0x200000u >> 14);
    EXPECT_EQ(b.block[287] & 0x3FFFF, 0x100000u >> 14);
}

TEST(BltBuilder, CubeFacesAndVolumeSlicesGetTheirThirdCoordinate)
{
    Built b;
    EngBltSurface cube = Surface(16, 16, 80, 0x100000);
    cube.kind = 5;
    cube.packedTail = 1;
    const EngBltSurface d = Surface(16, 16, 80, 0x200000);
    for (uint32_t index = 0; index < 12; ++index) {
        cube.sliceIndex = index;
        Build(&b, cube, d, Params({0, 0, 16, 16}, {0, 0, 16, 16}));
        const uint32_t face = index % 6;
        for (uint32_t v = 0; v < 3; ++v) {
            // The major axis is the face's, signed by the face's parity;
            // the other two stay inside the face.
            EXPECT_FLOAT_EQ(b.Tex(v, face / 2), face & 1 ? -0.5000001f : 0.5000001f) << index;
            for (uint32_t c = 0; c < 3; ++c) {
                if (c != face / 2) {
                    EXPECT_LE(std::fabs(b.Tex(v, c)), 1.5f);
                }
            }
        }
    }
    EngBltSurface volume = Surface(8, 8, 80, 0x100000);
    volume.kind = 4;
    volume.depth = 8;
    EngBltSurface target = d;
    target.depth = 4;
    EngBltParams p = Params({0, 0, 8, 8}, {0, 0, 8, 8});
    p.srcSlice = 6, p.dstSlice = 1;
    Build(&b, volume, target, p);
    EXPECT_FLOAT_EQ(b.Tex(2, 2), 6.0f / 8.0f);
    p.flags = 0x400000;
    Build(&b, volume, target, p);
    EXPECT_FLOAT_EQ(b.Tex(0, 2), 3.0f / 8.0f);
}

// ---- Mips, the box-filter check and the fix-ups -------------------------------------

class MipTest : public BlitTest
{
  protected:
    Made *Chain(uint32_t w, uint32_t h, uint32_t levels, uint32_t format = 80, uint32_t hints = 0)
    {
        Header x = Texture(w, h, format);
        x.mipCount = levels;
        x.subresourceCount = levels;
        x.hints = hints;
        return Create(x);
    }
    CilView View(CilResource *r)
    {
        CilView v = {};
        v.resource = r;
        v.dimension = r->kind;
        v.levels = r->mipCount;
        v.slices = 1;
        v.format = r->format;
        return v;
    }
    size_t PassDraws() const { return Packets(0xD4401001).size(); }
    // Writes a level through a CPU lock: rows of 'rowBytes' from the pixel
    // function (32-bit elements) or raw bytes.
    void Fill(CilResource *r, uint32_t level, const std::function<void(uint8_t *row, uint32_t y)> &write,
              uint32_t rows)
    {
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {r, level, kResLockWriteOnly, nullptr, &address, &pitch, nullptr};
        ASSERT_EQ(resLockSubresource(&device_, &lock), S_OK);
        for (uint32_t y = 0; y < rows; ++y)
            write(static_cast<uint8_t *>(address) + y * pitch, y);
        CilUnlockRequest unlock = {r, level, 0};
        ASSERT_EQ(resUnlockSubresource(&device_, &unlock), S_OK);
    }
    // A chain of 32-bit levels, each the exact 2 x 2 average of the one
    // above (or, from level 'broken' on, its inverse).
    void FillBoxChain(CilResource *r, uint32_t broken = 99)
    {
        uint32_t w = r->width, h = r->height;
        std::vector<uint32_t> level(w * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                level[y * w + x] =
                    (x * 4 & 0xFF) << 16 | (y * 4 & 0xFF) << 8 | ((x + y) * 2 & 0xFF) | 0xFFu << 24;
        for (uint32_t m = 0; m < r->mipCount; ++m) {
            std::vector<uint32_t> stored = level;
            if (m >= broken)
                for (uint32_t &p : stored)
                    p ^= 0x00FFFFFF;
            Fill(
                r, m, [&](uint8_t *row, uint32_t y) { std::memcpy(row, &stored[y * w], w * 4); }, h);
            const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            std::vector<uint32_t> next(nw * nh);
            for (uint32_t y = 0; y < nh; ++y)
                for (uint32_t x = 0; x < nw; ++x) {
                    uint32_t out = 0;
                    for (uint32_t c = 0; c < 32; c += 8) {
                        uint32_t sum = 0;
                        for (uint32_t k = 0; k < 4; ++k) {
                            const uint32_t sx = std::min(2 * x + (k & 1), w - 1),
                                           sy = std::min(2 * y + (k >> 1), h - 1);
                            sum += level[sy * w + sx] >> c & 0xFF;
                        }
                        out |= (sum / 4) << c;
                    }
                    next[y * nw + x] = out;
                }
            level = next, w = nw, h = nh;
        }
    }
};

TEST_F(MipTest, TiledLevelsGoByPassesUntilALevelIsOneTexelThin)
{
    struct Case {
        uint32_t w, h, levels;
        size_t passes, blits;
    };
    for (const Case &c : {Case{256, 256, 9, 8, 0}, Case{256, 2, 9, 1, 7}}) {
        engine_->ClearLog();
        Made *t = Chain(c.w, c.h, c.levels);
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->r->layout & kResLayoutTiled);
        CilView v = View(t->r);
        const CilMipRequest linear = {&v, 2};
        ASSERT_EQ(resGenerateMips(&device_, &linear), S_OK);
        Submit();
        ExpectAccepted();
        EXPECT_EQ(PassDraws(), c.passes) << c.w << "x" << c.h;
        EXPECT_EQ(BlitDraws(), c.blits) << c.w << "x" << c.h;
    }
    // A point filter takes the blit path for every level.
    engine_->ClearLog();
    Made *t = Chain(64, 64, 7);
    ASSERT_TRUE(t);
    CilView v = View(t->r);
    const CilMipRequest point = {&v, 1};
    ASSERT_EQ(resGenerateMips(&device_, &point), S_OK);
    Submit();
    EXPECT_EQ(PassDraws(), 0u);
    EXPECT_EQ(BlitDraws(), 6u);
}

TEST_F(MipTest, TheBoxFilterCheckComparesAdjacentLevels)
{
    // One level is always box-filtered.
    Made *single = Chain(16, 16, 1, 80, kResHintKeepLinear);
    ASSERT_TRUE(single);
    EXPECT_EQ(resIsBoxFilteredChain(&device_, single->r), 1u);
    single->r->state |= kResStateBoxFilterCheck;
    EXPECT_EQ(resUpdateBoxFilterState(single->r, single->r, &device_), 1u);
    EXPECT_TRUE(single->r->state & kResStateBoxFiltered);
    EXPECT_FALSE(single->r->state & kResStateBoxFilterCheck);
    // 32-bit chains: exact box filters pass, an inverted level fails; in
    // nine levels only the pairs (0,1) to (4,5) are looked at.
    struct Case {
        uint32_t size, levels, broken, answer;
    };
    for (const Case &c : {Case{64, 5, 99, 1}, Case{64, 5, 1, 0}, Case{256, 9, 6, 1}, Case{256, 9, 5, 0}}) {
        Made *t = Chain(c.size, c.size, c.levels, 80, kResHintKeepLinear);
        ASSERT_TRUE(t);
        FillBoxChain(t->r, c.broken);
        Submit(); // the last level's write-back
        engine_->ClearLog();
        EXPECT_EQ(resIsBoxFilteredChain(&device_, t->r), c.answer) << c.size << " broken at " << c.broken;
        // The tiled levels are read through their staging copies: each
        // level the walk reads is staged once, by one blit.
        if (c.answer) {
            EXPECT_EQ(BlitDraws(), c.levels == 9 ? 6u : c.levels) << c.size;
        }
    }
    // DXT1: the samples are the blocks' ordered 5-6-5 endpoints.
    for (uint32_t answer : {1u, 0u}) {
        Made *t = Chain(64, 64, 4, kFmtDxt1, kResHintKeepLinear);
        ASSERT_TRUE(t);
        for (uint32_t m = 0; m < 4; ++m) {
            const uint32_t blocks = std::max(1u, (64u >> m) / 4);
            const uint16_t a = answer || m == 0 ? 0xF800 : 0x001F, b = answer || m == 0 ? 0x07E0 : 0x0010;
            Fill(
                t->r, m,
                [&](uint8_t *row, uint32_t) {
                    for (uint32_t k = 0; k < blocks; ++k) {
                        std::memcpy(row + 8 * k, &b, 2);
                        std::memcpy(row + 8 * k + 2, &a, 2);
                        std::memset(row + 8 * k + 4, 0, 4);
                    }
                },
                blocks);
        }
        EXPECT_EQ(resIsBoxFilteredChain(&device_, t->r), answer);
    }
    // Formats without a tolerance record are never box-filtered.
    Made *other = Chain(16, 16, 2, kFmtR16G16B16A16Uint, kResHintKeepLinear);
    ASSERT_TRUE(other);
    EXPECT_EQ(resIsBoxFilteredChain(&device_, other->r), 0u);
}

TEST_F(MipTest, UnalignedTargetsArePaddedAndTheTinyBlitCarriesItsValues)
{
    struct Case {
        uint32_t w, h;
        std::vector<uint32_t> columns, rows; // scissor words of the column and row copies
    };
    const Case cases[] = {
        {3, 3, {3u | 3u << 16, 0u | 3u << 16}, {0u | 3u << 16, 3u | 3u << 16}},
        {16, 9, {0u | 15u << 16}, {15u | 15u << 16}},
        {1, 1, {}, {}},
        {4, 4, {}, {}},
    };
    for (const Case &c : cases) {
        engine_->ClearLog();
        Made *t = Create(Texture(c.w, c.h, 80));
        ASSERT_TRUE(t);
        CilView v = View(t->r);
        ASSERT_EQ(resPadEdges(&device_, &v), S_OK);
        Submit();
        ExpectAccepted();
        EXPECT_EQ(Values(0x24000D80), c.columns) << c.w << "x" << c.h;
        EXPECT_EQ(Values(0x24000DC0), c.rows) << c.w << "x" << c.h;
    }
    // The internal surface's format is one the engine does not render yet:
    // the words are read before submission.
    const CilTinyBltRequest values = {0, 7, 9};
    resInternalTinyBlt(&values, &device_);
    ASSERT_TRUE(device_.internalSurface);
    std::vector<uint32_t> words = TakeUnsent();
    EXPECT_EQ(After(words, 0x24001028), 1u);
    EXPECT_EQ(After(words, 0x24000D00), 7u);
    EXPECT_EQ(After(words, 0x24000D40), 9u);
    // The mode form leaves the default words.
    const CilTinyBltRequest mode = {1, 0, 0};
    resInternalTinyBlt(&mode, &device_);
    words = TakeUnsent();
    EXPECT_EQ(After(words, 0x24001028), 0u);
    EXPECT_EQ(After(words, 0x24000D40), 0x3F800000u);
}

using BlitFaultTest = ResourceTest;

// A state buffer that could not be made leaves the device without blits:
// every blit fails before anything is written and nothing stays live.
TEST_F(BlitFaultTest, WithoutTheStateBufferBlitsFailAndLeaveNothing)
{
    failAllocate_ = true;
    EXPECT_EQ(cilCreateStateBuffer(&device_), E_OUTOFMEMORY);
    failAllocate_ = false;
    EXPECT_EQ(device_.stateBuffer.handle, 0u);
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Texture(16, 16, 80));
    ASSERT_TRUE(s && d);
    __CmContext *c = cmCurrentContext(&head_);
    const uint32_t *before = c->writePointer;
    CilBltArgs a = {};
    a.srcResource = s->r, a.dstResource = d->r;
    const int32_t box[6] = {0, 0, 16, 16, 0, 1};
    std::memcpy(a.srcBox, box, sizeof box);
    std::memcpy(a.dstBox, box, sizeof box);
    EXPECT_EQ(cilBlt(&device_, &a), HRESULT(0x80004005));
    EXPECT_EQ(c->writePointer, before);
    EXPECT_EQ(s->r->bindRefCount + d->r->bindRefCount, 0u);
}

// Depth buffers of different kinds, or of different sizes, are drawn
// through the depth target with the source kind's depth format; such a
// copy never copies the depth tags, a whole copy between two of one kind
// does.
TEST_F(BlitTest, DepthCopiesOfAnotherKindOrSizeGoThroughTheDepthTarget)
{
    Made *d24 = Create(Depth(64, 64));
    Made *other = Create(Depth(64, 64));
    Header h16 = Depth(64, 64);
    h16.format = kFmtD16Unorm;
    h16.usage = kResUsageDepth;
    Made *d16 = Create(h16);
    Made *small = Create(Depth(32, 32));
    ASSERT_TRUE(d24 && other && d16 && small);
    ASSERT_TRUE(d24->r->depthSide && d24->r->depthSide->tagRecord);
    auto sourceFormat = [](const std::vector<uint32_t> &words) {
        return After(words, 0x41440003, 2) >> 20 & 0x7F;
    };
    // Tagged contents with a recorded clear value the tag copy carries over.
    const uint8_t marker[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        Made *from, *to;
        int32_t size;
        uint32_t format;
        bool depthTarget, tagsCopied;
    };
    for (const Case &c : {Case{d24, d16, 64, 45, true, false}, Case{d16, d24, 64, 55, true, false},
                          Case{d24, small, 32, 45, true, false}, Case{d24, other, 64, 0, false, true}}) {
        CilSubresource &from = c.from->r->subresources[0], &to = c.to->r->subresources[0];
        from.stateWord |= kSubStateInitialClear;
        to.stateWord |= kSubStateInitialClear;
        std::memcpy(from.slices[0].clearValue, marker, 16);
        std::memset(to.slices[0].clearValue, 0, 16);
        const CilBltArgs a = Args(c.from->r, c.to->r, {0, 0, 64, 64}, {0, 0, c.size, c.size});
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
        const std::vector<uint32_t> words = TakeUnsent();
        if (c.format) {
            EXPECT_EQ(sourceFormat(words), c.format);
        }
        EXPECT_EQ(std::count(words.begin(), words.end(), 0x24031C28u) > 0, c.depthTarget);
        EXPECT_EQ(std::memcmp(to.slices[0].clearValue, marker, 16) == 0, c.tagsCopied);
    }
}

// A blit that stages a side in system memory, with the runtime refusing
// each of its allocations in turn: every refusal fails the blit, and once
// the sides are gone nothing it made stays live. A source that already
// caches a staging copy of the other kind stages through a temporary.
TEST_F(BlitTest, ARefusedAllocationAtAnyStepLeavesNothingLive)
{
    auto settle = [this] {
        Write({0});
        cmFlushAll(&head_);
        WaitIdle();
    };
    Header system = Texture(16, 16, 80);
    system.layout = kResLayoutSystemMemory, system.placement = kCilPlaceSystem;
    const Header local = Texture(16, 16, 80);
    std::vector<uint8_t> memory(16 * 64, 0x5A);
    const CilSurfaceEntry entry = {16, 16, 1, memory.data(), 64, 64 * 16};
    auto make = [&](const Header &h) {
        return Create(h, 0, h.placement == kCilPlaceSystem ? const_cast<CilSurfaceEntry *>(&entry) : nullptr);
    };
    struct Case {
        Header from, to;
        bool cachedUpload; // the source caches an upload copy first
    };
    for (const Case &c :
         {Case{system, local, false}, Case{local, system, false}, Case{system, local, true}}) {
        // One blit with the allocation n creation calls on refused (none
        // for SIZE_MAX); whether a refusal happened.
        auto run = [&](size_t n, HRESULT *hr) {
            Made *s = make(c.from), *d = make(c.to);
            if (!s || !d)
                return false;
            if (c.cachedUpload) {
                CilStagingRequest upload = {};
                upload.source = s->r, upload.stagingKind = kResStagingUpload;
                EXPECT_EQ(resGetStagingCopy(&device_, &upload, 0), S_OK);
                EXPECT_EQ(s->r->stagingCopy, upload.record);
            }
            const CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
            failAfterCall_ = n == SIZE_MAX ? n : calls_.size() + n;
            *hr = cilBlt(&device_, &a);
            const bool refused = calls_.size() > failAfterCall_;
            failAfterCall_ = SIZE_MAX;
            settle();
            EXPECT_EQ(Destroy(s), S_OK);
            EXPECT_EQ(Destroy(d), S_OK);
            settle();
            return refused;
        };
        HRESULT hr = E_FAIL;
        run(SIZE_MAX, &hr); // the pools' first growth
        ASSERT_EQ(hr, S_OK);
        const size_t live = simd3dkmt::LiveAllocationCount();
        for (size_t n = 0;; ++n) {
            hr = E_FAIL;
            const bool refused = run(n, &hr);
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "refusing allocation " << n;
            if (!refused) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_GT(n, 0u) << "the blit made no allocation of its own";
                break;
            }
            EXPECT_TRUE(FAILED(hr)) << "refusing allocation " << n;
        }
    }
}

// The same with the private heap refusing its n-th allocation of a blit
// (the descriptor first): the blit fails (out of memory, with nothing
// written, when the descriptor is refused), and no heap block and no
// allocation stays behind.
TEST_F(BlitTest, ARefusedHeapBlockAtAnyStepLeavesNothingLive)
{
    auto settle = [this] {
        Write({0});
        cmFlushAll(&head_);
        WaitIdle();
    };
    Header system = Texture(16, 16, 80);
    system.layout = kResLayoutSystemMemory, system.placement = kCilPlaceSystem;
    std::vector<uint8_t> memory(16 * 64, 0x5A);
    const CilSurfaceEntry entry = {16, 16, 1, memory.data(), 64, 64 * 16};
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged source" : "plain copy");
        auto run = [&](uint32_t n, HRESULT *hr, size_t *written) {
            Made *s = staged ? Create(system, 0, const_cast<CilSurfaceEntry *>(&entry))
                             : Create(Texture(16, 16, 80));
            Made *d = Create(Target(16, 16));
            ASSERT_TRUE(s && d);
            const CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
            const __CmContext *c = cmCurrentContext(&head_);
            const uint32_t *before = c->writePointer;
            simwin32::FailHeapAllocations(n, n == UINT32_MAX ? 0 : 1);
            *hr = cilBlt(&device_, &a);
            simwin32::FailHeapAllocations(0, 0);
            *written = size_t(cmCurrentContext(&head_)->writePointer - before);
            settle();
            EXPECT_EQ(Destroy(s), S_OK);
            EXPECT_EQ(Destroy(d), S_OK);
            settle();
        };
        HRESULT hr = E_FAIL;
        size_t written = 0;
        run(UINT32_MAX, &hr, &written); // the pools' first growth
        ASSERT_EQ(hr, S_OK);
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        const size_t live = simd3dkmt::LiveAllocationCount();
        run(0, &hr, &written);
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "the descriptor";
        EXPECT_EQ(written, 0u);
        uint32_t n = 1;
        for (; n < 64; ++n) {
            run(n, &hr, &written);
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "refusing block " << n;
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "refusing block " << n;
            if (SUCCEEDED(hr))
                break; // no n-th block: the blit is whole
        }
        EXPECT_LT(n, 64u);
        EXPECT_EQ(staged, n > 1) << "the staged blit takes heap blocks of its own";
    }
}

// Multisampled depth textures a draw samples: without the chip's feature
// flags the texture unit takes the most common mode and the rest are
// resolved into their staging copies; with them a texture of the draw's
// mode is sampled as it stands. A slot bound but read by neither shader
// is left alone.
TEST_F(BlitTest, MultisampledDepthTexturesShareTheCommonModeOrAreResolved)
{
    ASSERT_TRUE(device_.chip);
    struct Case {
        uint32_t chip, revisionBit, mode;
        uint32_t tagModes[4]; // slots 0, 1, 40 and the unread slot 5
        bool registerWritten;
        uint32_t value;
        bool resolved[3];
    };
    const Case cases[] = {
        {13, 0x400, 0, {7, 7, 1, 1}, true, 0x1B0, {false, false, true}},  // 3 wins: code 3 from slot 1's
                                                                          // companion
        {16, 0x20000, 0, {1, 7, 1, 7}, true, 0x50, {false, true, false}}, // 1 wins over 0 and 3
        {13, 0x800, 0, {7, 1, 0, 1}, true, 0x40, {true, true, false}},    // ties go to 0, then 1
        {13, 0x100, 1, {7, 7, 1, 1}, false, 0, {true, true, false}},      // sampled in the draw's mode
        {14, 0x1000000, 1, {7, 1, 1, 1}, false, 0, {true, true, true}},   // no mode register: all resolved
    };
    const __CilChip saved = *device_.chip;
    for (const Case &c : cases) {
        device_.chip->chipCode = c.chip, device_.chip->revisionBit = c.revisionBit;
        const uint32_t header = c.chip == 16 ? 0x25000AFD : 0x25000B0D;
        Made *made[4];
        CilView views[4] = {};
        CilView *slots[128] = {};
        const uint32_t slotOf[4] = {0, 1, 40, 5};
        for (int i = 0; i < 4; ++i) {
            Header h = Depth(16, 16);
            h.usage |= kResUsageTexture;
            made[i] = Create(h);
            ASSERT_TRUE(made[i] && made[i]->r->depthSide);
            CilResource *r = made[i]->r;
            r->depthSide->tagMode = c.tagModes[i];
            r->state |= kResStateDepthUnresolved | kResStateDepthResolved;
            views[i].resource = r;
            views[i].levels = views[i].slices = 1;
            slots[slotOf[i]] = &views[i];
        }
        // The chosen mode's sample code comes from the companion's quality.
        made[1]->r->depthSide->msaaCompanion = made[3]->r;
        made[1]->r->sampleQuality = 4;
        CilDepthTextureSlots stage = {slots, {0x23, 0x100, 0, 0}, {{0x1, 0x100, 0, 0}, {0x2, 0, 0, 0}}};
        TakeUnsent();
        EXPECT_EQ(resResolveDepthTextures(&device_, &stage, c.mode), S_OK);
        made[1]->r->depthSide->msaaCompanion = nullptr;
        const std::vector<uint32_t> words = TakeUnsent();
        const bool written = std::count(words.begin(), words.end(), header) > 0;
        EXPECT_EQ(written, c.registerWritten);
        if (c.registerWritten) {
            EXPECT_EQ(After(words, header), c.value);
            EXPECT_EQ(After(words, header, 2), 0x3F0u);
        }
        bool anyResolved = false;
        for (int i = 0; i < 3; ++i) {
            const CilResource *r = made[i]->r;
            SCOPED_TRACE(i);
            anyResolved |= c.resolved[i];
            EXPECT_EQ(r->stagingCopy != nullptr, c.resolved[i]);
            EXPECT_EQ(r->state & (kResStateDepthUnresolved | kResStateDepthResolved),
                      c.resolved[i]       ? kResStateDepthResolved
                      : c.registerWritten ? 0u
                                          : uint32_t(kResStateDepthUnresolved));
        }
        EXPECT_EQ(std::count(words.begin(), words.end(), 0x0900000Du) > 0, anyResolved);
        EXPECT_EQ(made[3]->r->state & (kResStateDepthUnresolved | kResStateDepthResolved),
                  uint32_t(kResStateDepthUnresolved | kResStateDepthResolved));
        EXPECT_FALSE(made[3]->r->stagingCopy);
        for (Made *m : made)
            EXPECT_EQ(Destroy(m), S_OK);
    }
    *device_.chip = saved;
}

// A keyed blit and a uniform-value blit reach the engine with their
// programs and inline key data, the kernel accepting every reference.
TEST_F(BlitTest, KeyedAndUniformBlitsAreAcceptedWithTheirPrograms)
{
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Texture(16, 16, 80));
    ASSERT_TRUE(s && d);
    CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
    a.flags = 0x800;
    a.colorKey = 0x00FF0000;
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    a.flags = 0x4000000;
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    ExpectAccepted();
    ASSERT_EQ(BlitDraws(), 2u);
    EXPECT_EQ(engine_->WrittenThroughCopies(13, 14),
              (std::vector<uint32_t>{StateAddress() + 768, StateAddress() + 2304}));
    // The key's red channel landed in the key program's constants.
    const std::vector<uint8_t> state = Read(&device_.stateBuffer);
    float red;
    std::memcpy(&red, state.data() + 776, 4);
    EXPECT_FLOAT_EQ(red, 1.0f);
}

// The per-draw counter goes into the state buffer's own reserved bytes
// through a referenced address (never a fixed GPU address).
TEST_F(BlitTest, ThePerDrawCounterLandsInTheStateBuffer)
{
    Made *s = Create(Texture(16, 16, 80));
    Made *d = Create(Texture(16, 16, 80));
    ASSERT_TRUE(s && d);
    device_.options.QxGDW_SendPerDrawCounter = 1;
    CilBltArgs a = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    ExpectAccepted();
    const auto writes = Packets(0x43005801);
    ASSERT_EQ(writes.size(), 3u);
    for (const auto &w : writes)
        EXPECT_EQ(w.words[1], StateAddress() + kCilStateBufferBytes - 8);
    const std::vector<uint8_t> state = Read(&device_.stateBuffer);
    uint32_t last;
    std::memcpy(&last, state.data() + kCilStateBufferBytes - 8, 4);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(device_.drawCounter, 3u);
}

// A copy between depth buffers of two kinds draws into the destination as
// the engine's depth target: its address word is patched in 16 KB units
// (the depth-staging reference kind), the kernel accepts the buffer and the
// engine receives the destination's address.
TEST_F(BlitTest, ADepthTargetBlitIsPatchedAndAccepted)
{
    Made *d24 = Create(Depth(64, 64));
    Header h16 = Depth(64, 64);
    h16.format = kFmtD16Unorm;
    h16.usage = kResUsageDepth;
    Made *d16 = Create(h16);
    ASSERT_TRUE(d24 && d16);
    const CilBltArgs a = Args(d24->r, d16->r, {0, 0, 64, 64}, {0, 0, 64, 64});
    ASSERT_EQ(cilBlt(&device_, &a), S_OK);
    Submit();
    ExpectAccepted();
    ASSERT_EQ(BlitDraws(), 1u);
    // The depth target the blit set last (the creations' clears set theirs).
    const std::vector<simhw::ExecutedPacket> targets = Packets(0x24031C28);
    ASSERT_FALSE(targets.empty());
    ASSERT_GE(targets.back().words.size(), 3u);
    EXPECT_EQ(targets.back().words[2], uint32_t(Address(d16->r->allocRecords[0]) >> 14));
}

// A depth-target copy after a colour blit in the same buffer: the colour
// target the first blit set stays in the engine's registers, and the depth
// copy writes no colour into it. The kernel accepts the buffer, and the
// colour destination holds the first blit's pixels.
TEST_F(PixelBlitTest, ADepthTargetBlitAfterAColourBlitWritesNoColour)
{
    Header ch = Texture(16, 16, 80);
    Made *s = Create(ch);
    ch.usage = kResUsageRenderTarget;
    Made *d = Create(ch);
    Made *d24 = Create(Depth(64, 64));
    Header h16 = Depth(64, 64);
    h16.format = kFmtD16Unorm;
    h16.usage = kResUsageDepth;
    Made *d16 = Create(h16);
    ASSERT_TRUE(s && d && d24 && d16);
    Put(s->r, Pattern);
    Put(d->r, [](uint32_t, uint32_t) { return 0x12345678u; });
    const CilBltArgs colour = Args(s->r, d->r, {0, 0, 16, 16}, {0, 0, 16, 16});
    ASSERT_EQ(cilBlt(&device_, &colour), S_OK);
    const CilBltArgs depth = Args(d24->r, d16->r, {0, 0, 64, 64}, {0, 0, 64, 64});
    ASSERT_EQ(cilBlt(&device_, &depth), S_OK);
    Submit();
    ExpectAccepted();
    EXPECT_EQ(BlitDraws(), 2u);
    const std::vector<uint32_t> got = Get(d->r);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            bad += got[y * 16 + x] != Pattern(x, y);
    EXPECT_EQ(bad, 0u);
}

// A board of two linked GPUs, the device driving both.
class PeerBlitTest : public PixelBlitTest
{
  protected:
    PeerBlitTest() { links_ = 2, deviceGpus_ = 2; }
    uint8_t *Memory(uint32_t member) const { return simdxgk::Hardware(index_ + int(member))->VideoMemory(); }
    bool IdleBoth()
    {
        for (int i = 0; i < 20; i++) {
            bool idle = true;
            for (int m = 0; m < 2; m++)
                idle = idle &&
                       simdxgk::LastCompletedFence(index_ + m) == simdxgk::LastSubmittedFence(index_ + m);
            if (idle)
                return true;
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        return false;
    }
    // Level 0 of r (in local memory) on one member, element by element.
    void PutOn(uint32_t member, CilResource *r, const std::function<uint32_t(uint32_t, uint32_t)> &texel)
    {
        ASSERT_LT(Address(r->allocRecords[0]), simdxgk::Hardware(index_)->VideoMemorySize())
            << "in local memory";
        uint8_t *base = Memory(member) + Address(r->allocRecords[0]);
        for (uint32_t y = 0; y < r->height; ++y)
            for (uint32_t x = 0; x < r->width; ++x) {
                const uint32_t v = texel(x, y);
                if (Split(r))
                    simhw::WriteSplitAlpha(base, Offset(r, x, y), 4, true, &v);
                else
                    std::memcpy(base + Offset(r, x, y), &v, 4);
            }
    }
    std::vector<uint32_t> GetOn(uint32_t member, CilResource *r)
    {
        EXPECT_LT(Address(r->allocRecords[0]), simdxgk::Hardware(index_)->VideoMemorySize())
            << "in local memory";
        const uint8_t *base = Memory(member) + Address(r->allocRecords[0]);
        std::vector<uint32_t> out(size_t(r->width) * r->height);
        for (uint32_t y = 0; y < r->height; ++y)
            for (uint32_t x = 0; x < r->width; ++x)
                if (Split(r))
                    simhw::ReadSplitAlpha(base, Offset(r, x, y), 4, true, &out[size_t(y) * r->width + x]);
                else
                    std::memcpy(&out[size_t(y) * r->width + x], base + Offset(r, x, y), 4);
        return out;
    }
};

// A present copy between the two GPUs' copies of a level that shares its
// tile goes by the 3D blit on the target GPU; with another source GPU its
// destination is named through the target's peer window (the peer-view
// kind of the source GPU, which that window shows): the kernel accepts and
// patches it, and the pixels land in that member's copy of the
// destination, the running member's own copy keeping its bytes. With the
// same GPU on both sides the blit writes the running member's copy.
TEST_F(PeerBlitTest, APresentCopyOfASharedTileLevelDrawsIntoTheMemberItNames)
{
    struct Case {
        uint32_t target, source, written;
    };
    const Case cases[] = {{1, 0, 0}, {0, 1, 1}, {1, 1, 1}};
    Header th = Texture(16, 16, 80);
    Made *s = Create(th);
    th.usage = kResUsageRenderTarget;
    Made *d = Create(th);
    ASSERT_TRUE(s && d);
    Put(s->r, Pattern); // the aperture: one copy both members read
    std::vector<uint32_t> drawn(256), untouched(256, 0x5A5A5A5Au);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            drawn[y * 16 + x] = Pattern(x, y);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "GPU " << c.source << " to GPU " << c.target);
        PutOn(0, d->r, [](uint32_t, uint32_t) { return 0x5A5A5A5Au; });
        PutOn(1, d->r, [](uint32_t, uint32_t) { return 0x5A5A5A5Au; });
        s->r->subresources[0].stateWord |= kSubStateSmall;
        const CilPresentCopyArgs copy = {s->r, d->r, 0, 0, c.target | c.source << 4, nullptr, nullptr};
        sim::debug::Clear();
        ASSERT_EQ(resPresentCopy(&device_, &copy), S_OK);
        s->r->subresources[0].stateWord &= ~kSubStateSmall;
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
        ASSERT_TRUE(IdleBoth());
        ExpectAccepted();
        for (uint32_t m = 0; m < 2; ++m)
            EXPECT_TRUE(GetOn(m, d->r) == (m == c.written ? drawn : untouched)) << "member " << m;
    }
}

// The same between depth buffers whose compression states differ: the copy
// goes by the depth target, named through the peer window in 16 KB units
// (the peer-view kind of that form), and the address the running member's
// engine received reaches the other member's copy of the destination.
TEST_F(PeerBlitTest, ADepthPresentCopyBetweenGpusNamesThePeersDepthTarget)
{
    Header h = Depth(64, 64);
    h.format = kFmtD16Unorm;
    h.usage = kResUsageDepth;
    Made *s = Create(h), *d = Create(h);
    ASSERT_TRUE(s && d);
    ASSERT_LT(Address(d->r->allocRecords[0]), simdxgk::Hardware(index_)->VideoMemorySize());
    s->r->subresources[0].stateWord |= kSubStateSmall | kSubStateInitialClear;
    d->r->subresources[0].stateWord &= ~kSubStateInitialClear;
    const CilPresentCopyArgs copy = {s->r, d->r, 0, 0, 1u | 0u << 4, nullptr, nullptr};
    sim::debug::Clear();
    ASSERT_EQ(resPresentCopy(&device_, &copy), S_OK);
    s->r->subresources[0].stateWord &= ~(kSubStateSmall | kSubStateInitialClear);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_TRUE(IdleBoth());
    ExpectAccepted();
    simhw::CommandEngine *running = simhw::CommandEngine::Of(*simdxgk::Hardware(index_ + 1));
    std::vector<uint32_t> targets;
    for (const simhw::ExecutedPacket &p : running->ExecutedPackets())
        if (p.header() == 0x24031C28 && p.words.size() >= 3)
            targets.push_back(p.words[2]);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(running->Resolve(uint64_t(targets.back()) << 14, 4),
              Memory(0) + Address(d->r->allocRecords[0]));
}

} // namespace
