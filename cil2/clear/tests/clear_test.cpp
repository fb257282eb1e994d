// Clears through the real path: views over resources the layer created,
// resClear and the draw-time preparation into the command stream, the
// kernel driver and the simulated engine; tag bytes and CPU-cleared pixels
// read back from adapter memory and compared with references computed here.
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "clear/clear.h"
#include "sim/debug_capture.h"
#include "sim/split_alpha.h"
#include "copy/copy.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "surface/tests/resource_fixture.h"

namespace
{

// Bits of an entry's clearFlags. Comparing the whole byte with kValid also checks that kExpanded
// is off, so the value still waits to be written into the pixels.
constexpr uint8_t kValid = 1, kExpanded = 2;

// Shared helpers on top of the resource fixture: they build views and clear records, and look at
// what the engine executed. Commands reach the engine at Submit(), so a test submits before it
// reads registers, draws or memory.
class ClearTest : public ResourceTest
{
  protected:
    uint32_t Reg(uint32_t address) const { return engine_->EngineRegister(address); }
    // Dwords between the start of the command buffer and the write pointer. Two equal readings
    // without a submission between them show that a call wrote no command.
    uint32_t Written() const
    {
        const __CmContext *c = cmCurrentContext(const_cast<__CmDevice *>(&head_));
        return uint32_t(c->writePointer - c->bufferStart);
    }
    // Runs the init call for the view's kind; a kind other than render target or depth goes to the
    // shader-resource one. A failed init is reported, yet the pointer is returned.
    CilView *View(CilResource *r, uint32_t kind, uint32_t first = 0, uint32_t slices = 1)
    {
        CilView &v = views_.emplace_back();
        v = {};
        v.kind = kind;
        v.resource = r;
        v.dimension = r->kind;
        v.firstSubresource = first;
        v.levels = 1;
        v.slices = slices;
        v.format = r->format;
        const CilViewRequest request = {device_.clientCode, 0, &v};
        const HRESULT hr = kind == kCilViewRenderTarget   ? resInitRenderTargetView(&device_, &request)
                           : kind == kCilViewDepthStencil ? resInitDepthStencilView(&device_, &request)
                                                          : resInitShaderResourceView(&device_, &request);
        EXPECT_EQ(hr, S_OK);
        return &v;
    }
    CilView *Rtv(CilResource *r, uint32_t first = 0, uint32_t slices = 1)
    {
        return View(r, kCilViewRenderTarget, first, slices);
    }
    // A colour clear with all four channels written and the value in the first word; tests for
    // wider elements overwrite the colour afterwards. The rectangle is taken as given, so it may
    // reach outside the surface.
    static CilClearArgs Colour(CilView *v, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t value)
    {
        CilClearArgs a = {};
        a.colorViews[0] = v;
        a.left = l, a.top = t, a.right = r, a.bottom = b;
        a.clearControl = kClearColor;
        std::memcpy(a.colorValues[0], &value, 4);
        a.writeMasks[0] = 15;
        return a;
    }
    // Times the engine turned the fast-clear bit (18) of a target slot's
    // format register on through its masked write.
    uint32_t FastClearBits(uint32_t slot) const
    {
        // A masked write has a header, a mask and a value. Bit 18 counts when it is set in both of
        // the latter, which means the write touches it and turns it on. For slot 1 the header is
        // 0x25005801 | 0x1A8 = 0x250059A9.
        uint32_t on = 0;
        for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
            if (p.header() == (0x25005801u | (0x59A4 + 4 * slot - 0x5800)) && p.words.size() == 3 &&
                (p.words[2] & p.words[1] & (1u << 18)))
                on++;
        return on;
    }
    // The draw-time preparation of a slot in space the test reserves, as a
    // front end's draw does.
    HRESULT Prepare(CilView *v, uint32_t slot)
    {
        // A generous room is reserved first, and the part really used is committed afterwards.
        // cmGetSpace puts the write position into at through the request.
        constexpr uint32_t kRoom = 8000;
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = kRoom;
        space.writePointer = &at;
        if (FAILED(cmGetSpace(&head_, &space)))
            return E_FAIL;
        uint32_t *start = at;
        const HRESULT hr = resPrepareRenderTargetForDraw(&device_, v, slot, &at);
        EXPECT_LE(uint32_t(at - start), kRoom);
        cmCommit(&head_, 0, uint32_t(at - start));
        return hr;
    }
    // Counts from the last ClearLog(), and takes in clear draws but not expansion passes.
    size_t Draws() const { return engine_->Executed(simhw::PacketKind::ClearDraw).size(); }
    // Executed register packets with this header.
    std::vector<std::vector<uint32_t>> Packets(uint32_t header) const
    {
        std::vector<std::vector<uint32_t>> out;
        for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
            if (p.header() == header)
                out.push_back(p.words);
        return out;
    }
    static uint32_t State(const CilSubresource &s)
    {
        return (s.stateWord & kSubStateCompressionMask) >> kSubStateCompressionShift;
    }
    static std::vector<uint32_t> Words(const CilSliceEntry &e)
    {
        uint32_t w[4];
        std::memcpy(w, e.clearValue, 16);
        return {w[0], w[1], w[2], w[3]};
    }
    Made *MakeTarget(uint32_t w, uint32_t h, uint32_t format = 87, uint32_t arraySize = 1)
    {
        Header x = Target(w, h);
        x.format = format;
        x.arraySize = arraySize;
        x.subresourceCount = arraySize;
        return Create(x);
    }

    // A deque leaves its elements where they are when it grows at the end, so the pointers View()
    // has handed out stay good until the test ends.
    std::deque<CilView> views_;
};

// ---- The clear entry -------------------------------------------------------------

TEST_F(ClearTest, AnOversizedRectangleIsAWholeSurfaceFastClear)
{
    Made *m = MakeTarget(256, 256);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_TRUE(r->subresources[0].stateWord & kSubStateFastClear);
    CilView *v = Rtv(r);
    // From -5 to 266 the rectangle passes the 256 x 256 surface on all sides and must count as the
    // whole of it.
    CilClearArgs a = Colour(v, -5, -5, 266, 266, 0x11223344);
    // resClear has to cut the rectangle to the surface, so the record is compared byte for byte to
    // show that the caller's own stays as it was.
    const CilClearArgs copy = a;
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    EXPECT_EQ(std::memcmp(&a, &copy, sizeof a), 0) << "the caller's record is not changed";
    const CilSliceEntry &e = r->subresources[0].slices[0];
    EXPECT_EQ(e.clearFlags, kValid);
    EXPECT_EQ(Words(e), (std::vector<uint32_t>(4, 0x11223344)));
    EXPECT_EQ(State(r->subresources[0]), 2u);
    EXPECT_EQ(r->bindRefCount, 0u);
    Submit();
    EXPECT_EQ(Draws(), 0u) << "a recorded clear draws nothing";
    EXPECT_EQ(Reg(0x59E4), r->subresources[0].sliceUnits & 0xFFFFFF);
    bool recorded = false;
    // The register may be written several times, so one packet with every bit of 0x43C01 set is
    // enough.
    for (const auto &p : Packets(0x240059A4))
        recorded |= (p[1] & 0x43C01) == 0x43C01;
    EXPECT_TRUE(recorded) << "the target's fast-clear word";

    // While fast clears are off the same clear is drawn and the older value
    // written out first.
    device_.fastClearDisable = 1;
    CilClearArgs drawn = Colour(v, 0, 0, 256, 256, 0x55667788);
    ASSERT_EQ(resClear(&device_, &drawn), S_OK);
    EXPECT_EQ(e.clearFlags & kValid, 0);
    EXPECT_EQ(resCanClearPartialByTags(&drawn, &device_), 0u);
    Submit();
    // One draw although the older clear was written out too: expansion passes are not counted as
    // clear draws.
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(Reg(0x5924), 0x55667788u);
    device_.fastClearDisable = 0;
    // Records 0x11223344 again, which the empty clear below must leave alone.
    ASSERT_EQ(resClear(&device_, &a), S_OK);

    // A zero-width rectangle does nothing.
    const uint32_t before = Written();
    CilClearArgs empty = Colour(v, 10, 0, 10, 256, 0x55);
    ASSERT_EQ(resClear(&device_, &empty), S_OK);
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(Words(e), (std::vector<uint32_t>(4, 0x11223344)));
}

// A mask that leaves out a channel makes the pixels keep part of their old contents, which one
// recorded value cannot express. The older clear is therefore expanded first and the new one drawn
// over it.
TEST_F(ClearTest, AMaskedClearExpandsTheOlderClearAndDraws)
{
    Made *m = MakeTarget(128, 64);
    ASSERT_NE(m, nullptr);
    CilView *v = Rtv(m->r);
    CilClearArgs first = Colour(v, 0, 0, 128, 64, 0xAABBCCDD);
    ASSERT_EQ(resClear(&device_, &first), S_OK);
    ASSERT_EQ(m->r->subresources[0].slices[0].clearFlags, kValid);
    CilClearArgs masked = Colour(v, 0, 0, 128, 64, 0x01020304);
    masked.writeMasks[0] = 7;
    ASSERT_EQ(resClear(&device_, &masked), S_OK);
    EXPECT_EQ(m->r->subresources[0].slices[0].clearFlags & kValid, 0) << "the older clear was written out";
    Submit();
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(Reg(0x5924), 0x01020304u);
    // Height in the upper half and width in the lower: 64 << 16 | 128 = 0x400080.
    EXPECT_EQ(Reg(0x1408), 64u << 16 | 128u);
    EXPECT_EQ(State(m->r->subresources[0]), 2u);
}

TEST_F(ClearTest, ValuesAreReplicatedByElementSize)
{
    struct Case {
        uint32_t bits;
        uint32_t in[4];
        uint32_t out[4];
    };
    // The 16-bit row shows that the low half of the first word is taken, and the 32-bit row that
    // the second word, 9, is ignored. A size of 12 bits is not handled, so the output keeps the 7s
    // it was filled with.
    const Case cases[] = {
        {8, {0x3C}, {0x3C3C3C3C, 0x3C3C3C3C, 0x3C3C3C3C, 0x3C3C3C3C}},
        {16, {0x1234ABCD}, {0xABCDABCD, 0xABCDABCD, 0xABCDABCD, 0xABCDABCD}},
        {32, {0x12345678, 9}, {0x12345678, 0x12345678, 0x12345678, 0x12345678}},
        {64, {0xA, 0xB, 0xC}, {0xA, 0xB, 0xA, 0xB}},
        {128, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {12, {1, 2, 3, 4}, {7, 7, 7, 7}},
    };
    for (const Case &c : cases) {
        uint8_t value[16];
        std::memcpy(value, c.in, 16);
        uint32_t out[4] = {7, 7, 7, 7};
        resReplicateClearValue(value, c.bits, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(c.out, c.out + 4)) << c.bits;
    }
    // Through a drawn clear of an 8-bit and a 64-bit target.
    for (const auto &[format, expected] : {std::pair<uint32_t, uint32_t>{65, 0x3C3C3C3Cu}, {10, 0x3Cu}}) {
        Made *m = MakeTarget(64, 64, format);
        ASSERT_NE(m, nullptr);
        CilClearArgs a = Colour(Rtv(m->r), 0, 0, 32, 32, 0x3C);
        ASSERT_EQ(resClear(&device_, &a), S_OK);
        Submit();
        EXPECT_EQ(Reg(0x5924), expected) << format;
        // With 64-bit elements the repeated pair is 0x3C and 0, so words 0 and 2 hold 0x3C and
        // word 1 holds 0.
        EXPECT_EQ(Reg(0x5928), format == 10 ? 0u : expected) << format;
        EXPECT_EQ(Reg(0x592C), expected) << format;
    }
}

// A refused call must have no side effect: no command written, no entry marked and no reference
// kept.
TEST_F(ClearTest, ViewsOutsideTheirResourceAreRefused)
{
    Made *m = MakeTarget(64, 64, 87, 2);
    ASSERT_NE(m, nullptr);
    CilView *v = Rtv(m->r, 0, 2);
    const uint32_t before = Written();
    CilView bad = *v;
    bad.slices = 3;
    CilClearArgs a = Colour(&bad, 0, 0, 64, 64, 1);
    EXPECT_EQ(resClear(&device_, &a), E_INVALIDARG);
    bad = *v;
    // The slices are two again, but they now start behind the last sub-resource, 1.
    bad.firstSubresource = 2;
    a.colorViews[0] = &bad;
    EXPECT_EQ(resClear(&device_, &a), E_INVALIDARG);
    uint32_t *at = nullptr;
    // Slots run from 0 to 7, so 8 is the first to be refused; at can be null here because nothing
    // may be written.
    EXPECT_EQ(resPrepareRenderTargetForDraw(&device_, v, 8, &at), E_INVALIDARG);
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(m->r->subresources[0].slices[0].clearFlags, 0);
    EXPECT_EQ(m->r->bindRefCount, 0u);
}

// ---- Depth ---------------------------------------------------------------------

// Nearest integer to d x (2^n - 1), ties up, from d's exact binary value.
uint32_t ReferenceDepth(float d, uint32_t n)
{
    // Written as a negated comparison so that NaN gives 0 too.
    if (!(d > 0.0f))
        return 0;
    if (d >= 1.0f)
        return (1u << n) - 1;
    int e = 0;
    // The float is split into an integer and a power of two to stay exact. For 0.75, m is 0.75 and
    // e is 0, so mant is 12582912 and shift is 24.
    const float m = std::frexp(d, &e); // d = m x 2^e, m in [0.5, 1)
    const uint64_t mant = uint64_t(std::ldexp(m, 24));
    const int shift = 24 - e; // d = mant / 2^shift
    // Such a value lies far below half a step, and the guard keeps the shifts below inside 64
    // bits.
    if (shift > 60)
        return 0;
    // Both factors fit in 24 bits for n up to 24, so the product fits in 48. Half a step is added
    // before the shift to round: for 0.75 and n = 16 the exact 49151.25 becomes 49151, or 0xBFFF,
    // and for 0.5 the tie 32767.5 goes up to 0x8000.
    const uint64_t top = mant * ((uint64_t(1) << n) - 1);
    return uint32_t((2 * top + (uint64_t(1) << shift)) >> (shift + 1));
}

TEST_F(ClearTest, DepthEncodingsMatchAnExactReference)
{
    struct Case {
        float d;
        uint32_t kind, bits;
    };
    // Values outside 0 to 1 are clamped, in the float kinds as well: 2.0 with kind 9 gives the
    // bits of 1.0. In 24 bits 0.5 is the tie 8388607.5, which goes up to 0x800000.
    const Case given[] = {{-0.5f, 4, 0},         {2.0f, 4, 0xFFFFFF}, {1.0f, 4, 0xFFFFFF}, {0.5f, 4, 0x800000},
                          {0.75f, 4, 0xBFFFFF},  {0.5f, 2, 0x8000},   {0.75f, 2, 0xBFFF},  {2.0f, 2, 0xFFFF},
                          {-0.5f, 8, 0x00000000}, {2.0f, 9, 0x3F800000}};
    for (const Case &c : given)
        EXPECT_EQ(resEncodeDepth(c.d, c.kind, 0x77), c.bits) << c.d << " kind " << c.kind;
    // The third argument is the value to hand back for a kind the function does not encode, so
    // 0x77 comes through.
    EXPECT_EQ(resEncodeDepth(0.5f, 3, 0x77), 0x77u) << "other kinds keep what they had";

    std::mt19937 random(85);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    uint32_t wrong = 0;
    for (int i = 0; i < 3000; i++) {
        // Every third value is scaled down by up to 2^19, because a plain uniform draw seldom
        // gives small depths, where rounding to 0 or 1 matters.
        float d = unit(random);
        if (i % 3 == 0)
            d = std::ldexp(d, -int(random() % 20));
        wrong += resEncodeDepth(d, 2, 0) != ReferenceDepth(d, 16);
        wrong += resEncodeDepth(d, 5, 0) != ReferenceDepth(d, 24);
    }
    EXPECT_EQ(wrong, 0u);

    // NaN: 0 in the fixed-point forms, its own bits in the float forms.
    const float nan = std::nanf("");
    uint32_t nanBits;
    std::memcpy(&nanBits, &nan, 4);
    EXPECT_EQ(resEncodeDepth(nan, 2, 5), 0u);
    EXPECT_EQ(resEncodeDepth(nan, 4, 5), 0u);
    EXPECT_EQ(resEncodeDepth(nan, 8, 5), nanBits);
}

// The option is set before Create() because the clear takes place inside it; the test issues none
// of its own.
TEST_F(ClearTest, ANewDepthBufferIsClearedToOneAtCreation)
{
    device_.options.QxGDW_ZAutoClear = 1;
    Made *m = Create(Depth(64, 64));
    ASSERT_NE(m, nullptr);
    const CilSubresource &s = m->r->subresources[0];
    ASSERT_TRUE(s.stateWord & kSubStateFastClear);
    EXPECT_EQ(s.slices[0].clearFlags, kValid);
    EXPECT_EQ(Words(s.slices[0]), (std::vector<uint32_t>(4, 0xFFFFFF)));
    EXPECT_EQ(State(s), 0u) << "the initial clear leaves compression state 0";
    Submit();
    // Bit 0x80000 in this register goes with a drawn depth clear, as the partial clear in the next
    // test shows, so it must be off in each packet.
    for (const auto &p : Packets(0x24001800))
        EXPECT_EQ(p[1] & 0x80000, 0u) << "nothing drawn for depth";
}

TEST_F(ClearTest, AWholeDepthClearIsRecordedAndAPartialOneDrawn)
{
    device_.options.QxGDW_ZAutoClear = 1;
    Made *m = Create(Depth(64, 64));
    ASSERT_NE(m, nullptr);
    CilView *dv = View(m->r, kCilViewDepthStencil);
    Submit();
    // Drops the packets of the creation, so the counts below belong to the clears alone.
    engine_->ClearLog();
    CilClearArgs a = {};
    a.depthView = dv;
    a.right = a.bottom = 64;
    a.clearControl = kClearDepth;
    a.depthValue = 0.5f;
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    EXPECT_EQ(Words(m->r->subresources[0].slices[0]), (std::vector<uint32_t>(4, 0x800000)));
    Submit();
    for (const auto &p : Packets(0x24001C14))
        EXPECT_NE(p[1], 0x800000u) << "a recorded depth clear writes no depth value";
    // The one draw clears the hierarchical depth buffer, not depth.
    EXPECT_EQ(Draws(), 1u);
    ASSERT_EQ(Packets(0x24001800).size(), 1u);
    EXPECT_EQ(Packets(0x24001800)[0][1] & 0x80000, 0u);
    EXPECT_EQ(Packets(0x24001C30).size(), 1u);

    engine_->ClearLog();
    a.right = 32;
    a.depthValue = 0.75f;
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    Submit();
    EXPECT_EQ(Draws(), 1u);
    ASSERT_FALSE(Packets(0x24001C14).empty());
    // back() is the latest packet, the one in force at the draw. 0.75 x (2^24 - 1) = 12582911.25,
    // which rounds to 0xBFFFFF.
    EXPECT_EQ(Packets(0x24001C14).back()[1], 0xBFFFFFu);
    EXPECT_EQ(Packets(0x24001800).back()[1] & 0x80000, 0x80000u);
}

// ---- Clear passes -----------------------------------------------------------------

TEST_F(ClearTest, TenSlicesGoInBatchesOfFourFourAndTwo)
{
    Made *m = MakeTarget(64, 64, 87, 10);
    ASSERT_NE(m, nullptr);
    CilView *v = Rtv(m->r, 0, 10);
    Submit();
    engine_->ClearLog();
    // 244 + 280 x 4 = 1364 dwords, room for a fixed part and four slices, so ten slices need three
    // batches.
    device_.commandBufferDwords = 244 + 280 * 4;
    CilClearArgs a = Colour(v, 0, 0, 32, 32, 0x600DF00D);
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    Submit();
    EXPECT_EQ(Draws(), 10u);
    // Each batch after a submission: the mode word and the full slice state;
    // between them the short form of the slice state.
    size_t mode = 0, full = 0, draws = 0;
    std::vector<size_t> perBatch;
    for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets()) {
        // The mode word opens a batch, and draws are booked to the batch opened last. A draw
        // before the first mode word would be left out of draws, which the total of 10 below would
        // show.
        if (p.header() == 0x24000000 && p.words[1] == 52) {
            mode++;
            perBatch.push_back(0);
        }
        full += p.header() == 0x24011404;
        if (p.kind == simhw::PacketKind::ClearDraw && !perBatch.empty()) {
            perBatch.back()++;
            draws++;
        }
    }
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(full, 3u);
    EXPECT_EQ(perBatch, (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(draws, 10u);
    EXPECT_EQ(m->r->bindRefCount, 0u);

    // A buffer that cannot hold one batch of one slice fails at once.
    device_.commandBufferDwords = 661;
    // 661 and 662 lie on both sides of the limit, so an estimate that is off by a single dword
    // fails one of the two calls.
    EXPECT_EQ(resClear(&device_, &a), E_FAIL);
    EXPECT_EQ(m->r->bindRefCount, 0u) << "the clear's references are dropped";
    device_.commandBufferDwords = 662;
    EXPECT_EQ(resClear(&device_, &a), S_OK);
}

// ---- CPU clears ---------------------------------------------------------------------

struct CpuCase {
    uint32_t format, bits, argFlags, mips;
};

class CpuClearTest : public ClearTest, public ::testing::WithParamInterface<CpuCase>
{
};

// A byte that depends on column, row and position in the element, so data put in the wrong place
// shows up. It wraps at 256; (1, 1, 0) gives 5 + 11 + 3 = 19.
uint8_t Pattern(uint32_t x, uint32_t y, uint32_t b)
{
    return uint8_t(x * 5 + y * 11 + b * 29 + 3);
}

// The surface is filled through a lock, cleared, and read back through a second lock. The tiling
// is thus hidden from the test, and both sides are compared as plain rows.
TEST_P(CpuClearTest, OnlyTheRectangleTakesTheValue)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    const CpuCase c = GetParam();
    Header h = Target(64, 32);
    h.format = c.format;
    h.mipCount = h.subresourceCount = c.mips;
    Made *m = Create(h, c.argFlags);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(r->bitsPerElement, c.bits);
    const uint32_t bytes = c.bits / 8;
    // The surface's start contents, written through the layer's lock.
    {
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {r, 0, 0, nullptr, &address, &pitch, nullptr};
        ASSERT_EQ(resLockSubresource(&device_, &lock), S_OK);
        auto *p = static_cast<uint8_t *>(address);
        for (uint32_t y = 0; y < 32; y++)
            for (uint32_t x = 0; x < 64; x++)
                for (uint32_t b = 0; b < bytes; b++)
                    p[y * pitch + x * bytes + b] = Pattern(x, y, b);
        const CilUnlockRequest unlock = {r, 0, 0};
        ASSERT_EQ(resUnlockSubresource(&device_, &unlock), S_OK);
    }
    device_.options.QxGDW_UseCPUClearViews = 1;
    const uint32_t value[4] = {0x89ABCDEF, 0x01234567, 0xFEDCBA98, 0x76543210};
    // Clamped, this is [3, 41) x [0, 29). The colour is overwritten on the next line, because
    // elements of up to 16 bytes need all four words.
    CilClearArgs a = Colour(Rtv(r), 3, -4, 41, 29, 0);
    std::memcpy(a.colorValues[0], value, 16);
    const size_t drawsBefore = Draws();
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    EXPECT_EQ(r->bindRefCount, 0u);

    // Reference: the start contents with the clamped rectangle filled.
    std::vector<uint8_t> expected(64 * 32 * bytes);
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 64; x++)
            for (uint32_t b = 0; b < bytes; b++) {
                const bool inside = x >= 3 && x < 41 && y < 29;
                // An element takes the first bytes of value as they lie in memory, so 16-bit ones
                // get EF CD on this little-endian platform.
                expected[(y * 64 + x) * bytes + b] =
                    inside ? reinterpret_cast<const uint8_t *>(value)[b] : Pattern(x, y, b);
            }
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
    ASSERT_EQ(resLockSubresource(&device_, &lock), S_OK);
    const auto *p = static_cast<const uint8_t *>(address);
    // Differences are counted here and judged after the unlock, so a mismatch does not leave the
    // surface locked.
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 32; y++) {
        const bool bad = std::memcmp(p + y * pitch, &expected[y * 64 * bytes], 64 * bytes) != 0;
        wrong += bad;
    }
    const CilUnlockRequest unlock = {r, 0, 0};
    EXPECT_EQ(resUnlockSubresource(&device_, &unlock), S_OK);
    EXPECT_EQ(wrong, 0u) << "rows that differ";
    // Submitted first, as a draw would not be counted until the engine had run it.
    Submit();
    EXPECT_EQ(Draws(), drawsBefore) << "nothing drawn";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CpuClearTest,
                         ::testing::Values(CpuCase{56, 16, kResArgTiled, 1}, CpuCase{56, 16, kResArgTiled, 2},
                                           CpuCase{87, 32, kResArgTiled, 1}, CpuCase{87, 32, kResArgTiled, 2},
                                           CpuCase{87, 32, kResArgLinear, 1}, CpuCase{10, 64, kResArgTiled, 2},
                                           CpuCase{10, 64, kResArgLinear, 1}, CpuCase{2, 128, kResArgTiled, 1},
                                           CpuCase{65, 8, kResArgTiled, 2}));

// ---- Drawn clears: the engine's pixels ----------------------------------------------------

struct DrawnCase {
    uint32_t format, bits, argFlags, writeMask;
};

class DrawnClearTest : public ClearTest, public ::testing::WithParamInterface<DrawnCase>
{
  protected:
    // Empty when the two memories agree, else the count and the first byte that differs.
    static std::string Differing(const std::vector<uint8_t> &got, const std::vector<uint8_t> &expected)
    {
        if (got.size() != expected.size())
            return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
        uint32_t wrong = 0, first = 0;
        // !wrong++ is true for the first mismatch alone but counts each one: differences at 5 and
        // 9 give "2 bytes differ, the first at 5".
        for (uint32_t i = 0; i < got.size(); i++)
            if (got[i] != expected[i] && !wrong++)
                first = i;
        return wrong ? std::to_string(wrong) + " bytes differ, the first at " + std::to_string(first) : "";
    }
};

// Byte offset of element (x, y) in a tiled surface: 16 KB tiles, the
// element's x and y bits interleaved per element size (x0 first, from the
// bit above the byte-in-element bits).
uint32_t TiledByteOffset(uint32_t bits, uint32_t x, uint32_t y, uint32_t tilesAcross)
{
    struct Interleave {
        uint32_t bits;
        const char *order; // from the lowest address bit used
    };
    // Each order has as many letters as a 16 KB tile has address bits above the byte in the
    // element: 14 for 8 bits, 12 for 32, 10 for 128. For 32 bits six are x and six are y, hence a
    // tile of 64 x 64.
    static const Interleave kOrders[] = {{8, "xxxyyyxyxyxyxy"}, {16, "xxxyyyxxyxyxy"}, {32, "xxyyxyxyxyxy"},
                                         {64, "xxyyxxyxyxy"},   {128, "xyxyxyxyxy"}};
    for (const Interleave &o : kOrders) {
        if (o.bits != bits)
            continue;
        uint32_t at = 0, xi = 0, yi = 0, bit = 0;
        // Skips the address bits inside the element: 0 for 8 bits, 2 for 32, 4 for 128.
        while ((8u << bit) < bits)
            bit++;
        // Each letter takes the next unused bit of x or y. For 32 bits and element (5, 1), x0
        // lands in bit 2, y0 in bit 4 and x2 in bit 6, so the offset is 4 + 16 + 64 = 84.
        for (const char *c = o.order; *c; ++c, ++bit)
            at |= ((*c == 'x' ? x >> xi++ : y >> yi++) & 1) << bit;
        // What is left of x and y after their letters are used up is the tile's column and row: x
        // = 64 with 32 bits leaves column 1, offset 16384.
        return at + ((y >> yi) * tilesAcross + (x >> xi)) * 16384;
    }
    ADD_FAILURE() << "no interleave for " << bits << " bits";
    return 0;
}

// With fast clears off and the CPU clear off the clear is drawn: the engine
// fills the clamped rectangle in the target's format and tiling, keeps the
// channels the write mask leaves out, and touches nothing else. Adapter
// memory is read back whole.
TEST_P(DrawnClearTest, TheDrawnRectangleTakesTheValue)
{
    device_.options.QxGDW_UseCPUClearViews = 0;
    device_.fastClearDisable = 1;
    const DrawnCase c = GetParam();
    constexpr uint32_t kW = 80, kH = 40;
    Header h = Target(kW, kH);
    h.format = c.format;
    Made *m = Create(h, c.argFlags);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(r->bitsPerElement, c.bits);
    const uint32_t bytes = c.bits / 8;
    const CilSubresource &s = r->subresources[0];
    const bool tiled = c.argFlags == kResArgTiled;
    CilAllocRecord *record = m->Records().at(0);
    // Fill puts the byte over the whole allocation and returns the same contents, on which the
    // reference is then painted.
    std::vector<uint8_t> expected = Fill(record, 0x35);

    const uint32_t value[4] = {0x89ABCDEF, 0x01234567, 0xFEDCBA98, 0x76543210};
    CilClearArgs a = Colour(Rtv(r), 5, -3, kW + 9, 33, 0);
    std::memcpy(a.colorValues[0], value, 16);
    a.writeMasks[0] = c.writeMask;
    const size_t drawsBefore = Draws();
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    Submit();
    // One more draw shows that the clear took the drawn path; the reference alone could not tell
    // it from a CPU clear.
    ASSERT_EQ(Draws(), drawsBefore + 1);
    const auto &records = engine_->ThreeD().ClearDrawRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().targetsWritten, 1u);

    // Reference: rectangle [5, 80) x [0, 33); a channel outside the mask
    // keeps its byte (X8B8G8R8: red, green, blue, alpha in bytes 0-3).
    for (uint32_t y = 0; y < 33; y++)
        for (uint32_t x = 5; x < kW; x++) {
            // The tiled offset comes from this file's own table and not from the layer, so an
            // error in the layer's tiling cannot hide itself.
            const uint32_t at = s.slices[0].offset + (tiled ? TiledByteOffset(c.bits, x, y, s.tilesAcross)
                                                            : y * s.pitch + x * bytes);
            ASSERT_LE(at + bytes, expected.size());
            // A target kept in the split-alpha layout has its elements'
            // colour and alpha channels apart.
            const bool split = (r->layout & kResLayoutCompressionMask) != 0;
            // The element is gathered, changed and put back in one piece, since in the split
            // layout its bytes are not next to each other.
            uint8_t element[16];
            if (split)
                simhw::ReadSplitAlpha(expected.data(), at, bytes, true, element);
            else
                std::memcpy(element, &expected[at], bytes);
            for (uint32_t b = 0; b < bytes; b++) {
                // With mask 5 bytes 0 and 2 take the value, while 1 and 3 keep 0x35. The other
                // formats know just all or nothing here, as their rows use 15.
                const bool kept = c.format == kFmtX8B8G8R8 ? !((c.writeMask >> b) & 1) : c.writeMask == 0;
                if (!kept)
                    element[b] = reinterpret_cast<const uint8_t *>(value)[b];
            }
            if (split)
                simhw::WriteSplitAlpha(expected.data(), at, bytes, true, element);
            else
                std::memcpy(&expected[at], element, bytes);
        }
    // The whole allocation is compared, so a write outside the rectangle or the surface fails as
    // well.
    EXPECT_EQ(Differing(Read(record), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, DrawnClearTest,
                         ::testing::Values(DrawnCase{kFmtX8B8G8R8, 32, kResArgTiled, 15},
                                           DrawnCase{kFmtX8B8G8R8, 32, kResArgLinear, 15},
                                           DrawnCase{kFmtX8B8G8R8, 32, kResArgTiled, 5},
                                           DrawnCase{kFmtR16Unorm, 16, kResArgTiled, 15},
                                           DrawnCase{kFmtA8Unorm, 8, kResArgTiled, 15},
                                           DrawnCase{kFmtR16G16B16A16Float, 64, kResArgLinear, 15},
                                           DrawnCase{kFmtR16G16B16A16Float, 64, kResArgTiled, 15},
                                           DrawnCase{kFmtR32G32B32A32Float, 128, kResArgLinear, 15},
                                           DrawnCase{kFmtR32G32B32A32Float, 128, kResArgTiled, 15}));

// A partial depth and stencil clear is drawn: 24-bit depth into bits 0-23 of
// each 32-bit element of the depth surface (bits 24-31 kept), stencil into
// each byte of the separate stencil plane, each only where its flag asks,
// nothing outside the rectangle.
TEST_F(DrawnClearTest, APartialDepthStencilClearIsDrawnIntoTheSurface)
{
    // Without the clear at creation the surface has no recorded value, and without CPU clears the
    // engine has to draw.
    device_.options.QxGDW_ZAutoClear = 0;
    device_.options.QxGDW_UseCPUClearViews = 0;
    Made *m = Create(Depth(64, 64));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->r->bitsPerElement, 32u);
    CilResource *plane = m->r->depthSide ? m->r->depthSide->stencilCompanion : nullptr;
    ASSERT_NE(plane, nullptr);
    ASSERT_EQ(plane->bitsPerElement, 8u);
    CilView *dv = View(m->r, kCilViewDepthStencil);
    Submit();
    const CilSubresource &s = m->r->subresources[0], &ps = plane->subresources[0];
    CilAllocRecord *record = m->Records().at(0), *planeRecord = plane->allocRecords;
    struct Step {
        uint32_t control;
        float depth;
        uint32_t stencil;
    };
    // Both references live across the steps. The second step leaves depth out and the third leaves
    // stencil out, so a depth of 0.25 or a stencil of 0x11 must not show up in memory.
    std::vector<uint8_t> expected = Fill(record, 0x71), expectedPlane = Fill(planeRecord, 0x2B);
    for (const Step &step : {Step{kClearDepth | kClearStencil, 0.75f, 0x5A}, Step{kClearStencil, 0.25f, 0xC3},
                             Step{kClearDepth, 0.5f, 0x11}}) {
        CilClearArgs a = {};
        a.depthView = dv;
        a.left = 8, a.top = 3, a.right = 40, a.bottom = 50;
        a.clearControl = step.control;
        a.depthValue = step.depth;
        a.stencilValue = step.stencil;
        ASSERT_EQ(resClear(&device_, &a), S_OK);
        Submit();
        // 24-bit depth of d: round(d x (2^24 - 1)), exact for these values.
        const uint32_t depth = uint32_t(std::lround(double(step.depth) * 0xFFFFFF));
        // Depth 0.75 has become 0xBFFFFF by now; 0.5 gives the tie 8388607.5, which lround takes
        // away from zero to 0x800000.
        for (uint32_t y = 3; y < 50; y++)
            for (uint32_t x = 8; x < 40; x++) {
                const uint32_t at = s.slices[0].offset + TiledByteOffset(32, x, y, s.tilesAcross);
                ASSERT_LE(at + 4, expected.size());
                uint32_t word;
                std::memcpy(&word, &expected[at], 4);
                if (step.control & kClearDepth)
                    word = (word & 0xFF000000u) | depth;
                std::memcpy(&expected[at], &word, 4);
                // The plane has 8-bit elements, so the same (x, y) lies at another offset: its
                // tiles are 128 x 128.
                const uint32_t st = ps.slices[0].offset + TiledByteOffset(8, x, y, ps.tilesAcross);
                ASSERT_LT(st, expectedPlane.size());
                if (step.control & kClearStencil)
                    expectedPlane[st] = uint8_t(step.stencil);
            }
        EXPECT_EQ(Differing(Read(record), expected), "") << "depth, control " << step.control;
        EXPECT_EQ(Differing(Read(planeRecord), expectedPlane), "") << "stencil, control " << step.control;
    }
}

// ---- Partial clears by tags -------------------------------------------------------------

TEST_F(ClearTest, APartialClearMarksTheInnerTilesAndDrawsTheStrips)
{
    device_.options.QxGDW_UseAutoClearForRtPartialClear = 1;
    Made *m = MakeTarget(256, 256);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    CilSideAllocRecord *tags = r->colorSide->tagRecord;
    ASSERT_NE(tags, nullptr);
    CilView *v = Rtv(r);
    // An older whole clear of another value.
    CilClearArgs old = Colour(v, 0, 0, 256, 256, 0x0BADCAFE);
    // Gives the entry a different value that is still pending, so the partial clear has to write
    // it out around the inner tiles.
    ASSERT_EQ(resClear(&device_, &old), S_OK);
    Submit();
    // Filled after the older clear was submitted, so the bytes that differ from 0x21 later come
    // from the partial clear alone.
    std::vector<uint8_t> expected = Fill(&tags->record, 0x21);
    engine_->ClearLog();

    CilClearArgs a = Colour(v, 10, 20, 200, 150, 0x12345678);
    ASSERT_EQ(resCanClearPartialByTags(&a, &device_), 1u);
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    Submit();
    // 32-bit elements: 64 x 64 tiles, four across. The inner tiles are
    // (1, 1) and (2, 1): 32 tag bytes each at 32 x tile index.
    const uint32_t base = tags->ranges[0].offset;
    // With four tiles across, (1, 1) is tile 5 and (2, 1) is tile 6, so bytes 160 to 223 from the
    // range's start turn to 0xFF.
    std::fill(expected.begin() + base + 32 * 5, expected.begin() + base + 32 * 7, 0xFF);
    EXPECT_EQ(Read(&tags->record), expected);
    // Left, right, top and bottom strip; the expansions of the older value do not count as clear
    // draws.
    EXPECT_EQ(Draws(), 4u) << "the four strips";
    const CilSliceEntry &e = r->subresources[0].slices[0];
    EXPECT_EQ(e.clearFlags, kValid);
    EXPECT_EQ(Words(e), (std::vector<uint32_t>(4, 0x12345678)));
    // The older value was written out around the inner tiles first: the
    // left piece of the surface is one of the expansions.
    bool leftPiece = false;
    // The left piece is (0, 0) to (64, 256): the origin packed as 0 and then height << 16 | width.
    for (const auto &p : Packets(0x24011404))
        leftPiece |= p[1] == 0 && p[2] == (256u << 16 | 64u);
    EXPECT_TRUE(leftPiece);
}

// ---- Expansions: the engine's pixels ----------------------------------------------------

// A recorded clear leaves the pixels as they were until an expansion writes
// the stored value into them. After a partial clear by tags over an older
// clear of another value the older value is written around the inner tiles,
// the strips take the new one and the inner tiles wait for their expansion.
TEST_F(DrawnClearTest, ExpansionsWriteTheStoredValueIntoThePixels)
{
    device_.options.QxGDW_UseCPUClearViews = 0;
    device_.options.QxGDW_UseAutoClearForRtPartialClear = 1;
    constexpr uint32_t kOld = 0x0BADCAFE, kNew = 0x12345678;
    struct Stage {
        bool partial;
    };
    for (const Stage stage : {Stage{false}, Stage{true}}) {
        SCOPED_TRACE(stage.partial ? "partial by tags" : "whole");
        Made *m = MakeTarget(256, 256);
        ASSERT_NE(m, nullptr);
        CilResource *r = m->r;
        const CilSubresource &s = r->subresources[0];
        CilAllocRecord *record = m->Records().at(0);
        const std::vector<uint8_t> start = Fill(record, 0x35);
        CilView *v = Rtv(r);
        CilClearArgs whole = Colour(v, 0, 0, 256, 256, kOld);
        ASSERT_EQ(resClear(&device_, &whole), S_OK);
        Submit();
        EXPECT_EQ(Differing(Read(record), start), "") << "a recorded clear writes no pixel";
        // Reference: the value each element holds, or the start contents.
        auto reference = [&](auto valueOf) {
            // An element for which valueOf returns false keeps the fill byte, as its pixels were
            // not written. Each stage passes its own rule, so the tiling is worked out in one
            // place.
            std::vector<uint8_t> e = start;
            for (uint32_t y = 0; y < 256; y++)
                for (uint32_t x = 0; x < 256; x++) {
                    uint32_t value = 0;
                    if (valueOf(x, y, &value))
                        std::memcpy(&e[s.slices[0].offset + TiledByteOffset(32, x, y, s.tilesAcross)], &value, 4);
                }
            return e;
        };
        if (!stage.partial) {
            ASSERT_EQ(resDecompress(r, &device_, 0, 0), S_OK);
            Submit();
            EXPECT_EQ(Differing(Read(record), reference([](uint32_t, uint32_t, uint32_t *value) {
                          *value = kOld;
                          return true;
                      })),
                      "");
            continue;
        }
        CilClearArgs a = Colour(v, 10, 20, 200, 150, kNew);
        ASSERT_EQ(resClear(&device_, &a), S_OK);
        Submit();
        // 64 x 64 tiles: the inner tiles cover [64, 192) x [64, 128).
        EXPECT_EQ(Differing(Read(record), reference([](uint32_t x, uint32_t y, uint32_t *value) {
                      // Both the old and the new value are absent here: the inner tiles were
                      // marked in the tags and their pixels still hold the fill.
                      if (x >= 64 && x < 192 && y >= 64 && y < 128)
                          return false;
                      *value = x >= 10 && x < 200 && y >= 20 && y < 150 ? kNew : kOld;
                      return true;
                  })),
                  "");
    }
}

// A recorded whole depth and stencil clear leaves the surface as it was until
// an expansion writes the stored values into it: 16-bit depth in the whole
// element, 24-bit depth in bits 0-23 (bits 24-31 kept) and stencil in every
// byte of the stencil plane, where the stencil part is expanded with the
// depth. A partial depth clear over a
// recorded one expands the older depth first and draws the new one inside
// its rectangle only; the stencil stays recorded.
TEST_F(DrawnClearTest, DepthExpansionsWriteTheStoredValuesIntoTheSurface)
{
    device_.options.QxGDW_UseCPUClearViews = 0;
    constexpr uint32_t kW = 100, kH = 70;
    struct Form {
        uint32_t format, bits, depthBits;
    };
    for (const Form form : {Form{144, 32, 24}, Form{55, 16, 16}})
        for (const bool partial : {false, true}) {
            SCOPED_TRACE(std::to_string(form.format) + (partial ? ", partial clear over a recorded one" : ""));
            Header h = Depth(kW, kH);
            h.format = form.format;
            Made *m = Create(h);
            ASSERT_NE(m, nullptr);
            CilResource *r = m->r;
            ASSERT_EQ(r->bitsPerElement, form.bits);
            CilView *dv = View(r, kCilViewDepthStencil);
            Submit();
            const CilSubresource &s = r->subresources[0];
            CilAllocRecord *record = m->Records().at(0);
            const std::vector<uint8_t> start = Fill(record, 0x71);
            // Only the 24-bit form clears stencil here.
            CilResource *plane = form.bits == 32 && r->depthSide ? r->depthSide->stencilCompanion : nullptr;
            ASSERT_EQ(plane != nullptr, form.bits == 32);
            const std::vector<uint8_t> planeStart = plane ? Fill(plane->allocRecords, 0x2B) : std::vector<uint8_t>();
            CilClearArgs whole = {};
            whole.depthView = dv;
            whole.left = 0, whole.top = 0, whole.right = kW, whole.bottom = kH;
            whole.clearControl = kClearDepth | (form.bits == 32 ? uint32_t(kClearStencil) : 0u);
            whole.depthValue = 0.25f;
            whole.stencilValue = 0x5A;
            ASSERT_EQ(resClear(&device_, &whole), S_OK);
            Submit();
            EXPECT_EQ(Differing(Read(record), start), "") << "a recorded clear writes no element";
            // n-bit depth of d: round(d x (2^n - 1)), exact for these values.
            const double top = double((1u << form.depthBits) - 1);
            // In 24 bits 0.25 is 4194303.75, rounded to 0x400000; in 16 bits it is 16383.75,
            // rounded to 0x4000.
            const uint32_t oldDepth = uint32_t(std::lround(0.25 * top));
            const uint32_t newDepth = uint32_t(std::lround(0.75 * top));
            if (form.bits == 32) {
                // The stencil reference for the full expansion relies on this bit; without it the
                // plane would keep its fill.
                ASSERT_TRUE(r->layout & kResLayoutExpandStencil) << "the stencil part is expanded with the depth";
            }
            const uint32_t bytes = form.bits / 8;
            // The word starts at 0 and takes 2 or 4 bytes, so a 16-bit element is replaced whole,
            // while a 32-bit one keeps its top byte, 0x71.
            auto reference = [&](auto depthOf) {
                std::vector<uint8_t> e = start;
                for (uint32_t y = 0; y < kH; y++)
                    for (uint32_t x = 0; x < kW; x++) {
                        const uint32_t at = s.slices[0].offset + TiledByteOffset(form.bits, x, y, s.tilesAcross);
                        uint32_t word = 0;
                        std::memcpy(&word, &e[at], bytes);
                        word = bytes == 2 ? depthOf(x, y) : (word & 0xFF000000u) | depthOf(x, y);
                        std::memcpy(&e[at], &word, bytes);
                    }
                return e;
            };
            // The stencil plane: 0x5A over the surface once its part is expanded.
            auto planeReference = [&](bool stencil) {
                // With false the plane is expected as it was filled: its clear is still only in
                // the entry.
                std::vector<uint8_t> e = planeStart;
                const CilSubresource &ps = plane->subresources[0];
                for (uint32_t y = 0; stencil && y < kH; y++)
                    for (uint32_t x = 0; x < kW; x++)
                        e[ps.slices[0].offset + TiledByteOffset(8, x, y, ps.tilesAcross)] = 0x5A;
                return e;
            };
            if (!partial) {
                // A count that grows shows the engine ran a depth expansion; the pixels alone
                // would not say which path wrote them.
                const size_t before = engine_->ThreeD().DepthExpansionRecords().size();
                ASSERT_EQ(resDecompress(r, &device_, 0, 0), S_OK);
                Submit();
                EXPECT_GT(engine_->ThreeD().DepthExpansionRecords().size(), before);
                EXPECT_EQ(Differing(Read(record), reference([&](uint32_t, uint32_t) { return oldDepth; })), "");
                if (plane) {
                    EXPECT_EQ(Differing(Read(plane->allocRecords), planeReference(true)), "") << "stencil plane";
                }
                continue;
            }
            // The stencil value is copied along but has no effect, because the flag for it is
            // taken off.
            CilClearArgs a = whole;
            a.left = 8, a.top = 3, a.right = 40, a.bottom = 50;
            a.clearControl = kClearDepth;
            a.depthValue = 0.75f;
            ASSERT_EQ(resClear(&device_, &a), S_OK);
            Submit();
            EXPECT_EQ(Differing(Read(record), reference(
                                                  [&](uint32_t x, uint32_t y) {
                                                      return x >= 8 && x < 40 && y >= 3 && y < 50 ? newDepth
                                                                                                  : oldDepth;
                                                  })),
                      "");
            if (plane) {
                EXPECT_EQ(Differing(Read(plane->allocRecords), planeReference(false)), "") << "stencil plane";
            }
        }
}

// A depth clear also clears the hierarchical depth buffer (one element per
// 8 x 8 pixels, 4 bytes on this chip): every element the rectangle touches
// holds the depth value's float bits in each of its words, the others keep
// theirs. A whole
// clear recorded as a fast clear still draws it; so does a partial one.
TEST_F(DrawnClearTest, DepthClearsWriteTheHierarchicalDepthBuffer)
{
    device_.options.QxGDW_UseCPUClearViews = 0;
    constexpr uint32_t kW = 100, kH = 70;
    Made *m = Create(Depth(kW, kH));
    ASSERT_NE(m, nullptr);
    CilResource *z = m->r->depthSide ? m->r->depthSide->hizCompanion : nullptr;
    ASSERT_NE(z, nullptr);
    const uint32_t bits = z->bitsPerElement;
    ASSERT_TRUE(bits == 32 || bits == 128) << bits;
    CilView *dv = View(m->r, kCilViewDepthStencil);
    Submit();
    const CilSubresource &zs = z->subresources[0];
    CilAllocRecord *record = z->allocRecords;
    // Carried over from the first step to the second, so elements outside the second box must
    // still hold the first depth.
    std::vector<uint8_t> expected = Fill(record, 0x4D);
    struct Step {
        int32_t left, top, right, bottom;
        float depth;
    };
    // The second box starts at x = 9 and ends at 40: 9 / 8 = 1 and 5 x 8 = 40 is not below 40, so
    // columns 1 to 4 are touched, and rows 0 to 6 for y from 3 to 50.
    for (const Step step : {Step{0, 0, int32_t(kW), int32_t(kH), 0.25f}, Step{9, 3, 40, 50, 0.75f}}) {
        SCOPED_TRACE(step.left);
        CilClearArgs a = {};
        a.depthView = dv;
        a.left = step.left, a.top = step.top, a.right = step.right, a.bottom = step.bottom;
        a.clearControl = kClearDepth;
        a.depthValue = step.depth;
        ASSERT_EQ(resClear(&device_, &a), S_OK);
        Submit();
        uint32_t word;
        // The buffer holds floats even where the depth surface has 24 bits: 0.25 is stored as
        // 0x3E800000.
        std::memcpy(&word, &step.depth, 4);
        // The start rounds down and the loop goes on while the element begins before the edge,
        // which takes in partly covered elements.
        for (uint32_t ey = uint32_t(step.top) / 8; ey * 8 < uint32_t(step.bottom); ey++)
            for (uint32_t ex = uint32_t(step.left) / 8; ex * 8 < uint32_t(step.right); ex++) {
                const uint32_t at = zs.slices[0].offset + TiledByteOffset(bits, ex, ey, zs.tilesAcross);
                ASSERT_LE(at + bits / 8, expected.size());
                for (uint32_t k = 0; k < bits / 32; k++)
                    std::memcpy(&expected[at + 4 * k], &word, 4);
            }
        EXPECT_EQ(Differing(Read(record), expected), "");
    }
}

// ---- Draw time ------------------------------------------------------------------------

TEST_F(ClearTest, TwoSlicesOfDifferentColoursAreExpandedBeforeTheDraw)
{
    Made *m = MakeTarget(64, 64, 87, 2);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    // Each slice is cleared through its own view and ends up with its own value, 0x100 and 0x101.
    for (uint32_t i = 0; i < 2; i++) {
        CilClearArgs a = Colour(Rtv(r, i, 1), 0, 0, 64, 64, 0x100 + i);
        ASSERT_EQ(resClear(&device_, &a), S_OK);
    }
    ASSERT_EQ(r->subresources[1].slices[0].clearFlags, kValid);
    CilView *both = Rtv(r, 0, 2);
    // Pretends that slot 1 still had the bit on from an earlier draw, so the test sees it being
    // turned off.
    device_.fastClearActive[1] = 1;
    // The slot has room for one clear colour, so two slices that differ cannot both be read
    // through it; both are written out.
    ASSERT_EQ(Prepare(both, 1), S_OK);
    Submit();
    EXPECT_EQ(FastClearBits(1), 0u) << "drawn without the fast-clear bit";
    EXPECT_EQ(Reg(0x59A4 + 4) & (1u << 18), 0u);
    EXPECT_EQ(device_.fastClearActive[1], 0u);
    EXPECT_EQ(r->subresources[0].slices[0].clearFlags & kValid, 0);
    EXPECT_EQ(r->subresources[1].slices[0].clearFlags & kValid, 0);
}

TEST_F(ClearTest, OneValidSliceSendsItsColour)
{
    Made *m = MakeTarget(64, 64);
    ASSERT_NE(m, nullptr);
    CilView *v = Rtv(m->r);
    CilClearArgs a = Colour(v, 0, 0, 64, 64, 0xC0FFEE00);
    ASSERT_EQ(resClear(&device_, &a), S_OK);
    // Set by hand, as if the value had been written into the pixels while the entry stayed valid.
    // The preparation has to take the mark off again.
    m->r->subresources[0].slices[0].clearFlags |= kExpanded;
    ASSERT_EQ(Prepare(v, 0), S_OK);
    Submit();
    EXPECT_EQ(FastClearBits(0), 1u) << "the slot's fast-clear bit went on";
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(Reg(0x5924 + 4 * i), 0xC0FFEE00u);
    EXPECT_EQ(m->r->subresources[0].slices[0].clearFlags, kValid) << "no longer expanded";
    EXPECT_EQ(device_.fastClearActive[0], 1u);

    // A texture view of a surface without fast clears needs nothing.
    Made *t = Create(Texture(64, 64, 87));
    ASSERT_NE(t, nullptr);
    CilView *srv = View(t->r, kCilViewShaderResource);
    const uint32_t before = Written();
    EXPECT_EQ(resViewHasUniformClear(&device_, srv), 0u);
    EXPECT_EQ(resDecompressView(&device_, srv, 0, nullptr), 0u);
    EXPECT_EQ(Written(), before);
    // The cleared target read as a texture: one value.
    device_.options.QxGDW_TexAutoClear = 1;
    CilView *asTexture = View(m->r, kCilViewShaderResource);
    EXPECT_EQ(resViewHasUniformClear(&device_, asTexture), 1u);
}

// ---- Multisample companions ---------------------------------------------------------------

class CompanionTest : public ClearTest
{
  protected:
    // With the blit state: conversions between a depth companion and its
    // buffer are 3D blits.
    void SetUp() override
    {
        // An ASSERT in the base class returns from that function alone, so its failure has to be
        // looked for here.
        ClearTest::SetUp();
        if (HasFatalFailure())
            return;
        device_.options.QxGDW_D3D_MultiSampleCount = 4;
        ASSERT_EQ(cilCreateStateBuffer(&device_), S_OK);
        Submit();
    }
    void TearDown() override
    {
        DestroyAllWithBlitState();
        ClearTest::TearDown();
    }
    Made *Multisampled(uint32_t w, uint32_t h)
    {
        Header x = Target(w, h);
        // The layout bit and four samples are part of the record at creation, so the companion is
        // made together with the target.
        x.layout = kResLayoutMultisample;
        x.sampleCount = 4;
        return Create(x);
    }
    static bool Has(const CilResource *r)
    {
        // The layout bit and the link have to agree; a companion that is linked while the bit is
        // off does not count.
        return (r->layout & kResLayoutMultisample) && r->colorSide && r->colorSide->msaaCompanion;
    }
    static CilTargetSet Set(std::initializer_list<CilView *> views, CilView *depth = nullptr)
    {
        CilTargetSet s = {};
        for (CilView *v : views)
            s.colorViews[s.colorCount++] = v;
        s.depthView = depth;
        return s;
    }
};

// A set with one multisampled target must end with a companion for each: first for a target that
// had lost its own, then for one created without.
TEST_F(CompanionTest, TargetsOfASetAgree)
{
    Made *a = Multisampled(64, 64);
    Made *b = Multisampled(64, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(Has(a->r));
    ASSERT_EQ(resDropColorMultisample(b->r, &device_, 0), S_OK);
    ASSERT_FALSE(Has(b->r));
    // The views are made after the drop, so vb starts without the flag and a rebuild becomes
    // visible.
    CilView *va = Rtv(a->r), *vb = Rtv(b->r);
    EXPECT_FALSE(vb->flags & kCilViewFlagMultisample);
    const CilTargetSet set = Set({va, vb});
    resMatchTargetMultisample(&device_, &set);
    EXPECT_TRUE(Has(a->r));
    EXPECT_TRUE(Has(b->r)) << "both end with a companion";
    EXPECT_TRUE(vb->flags & kCilViewFlagMultisample) << "its view was rebuilt";
    EXPECT_EQ(device_.msaaCreateFailed, 0u);

    // A target that never had one gets a companion of its own: twice the
    // size, with its allocation; dropping it releases them.
    Made *plain = MakeTarget(64, 64);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->r->colorSide->msaaCompanion, nullptr);
    CilView *vp = Rtv(plain->r);
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    const CilTargetSet three = Set({va, vp});
    resMatchTargetMultisample(&device_, &three);
    ASSERT_TRUE(Has(plain->r));
    const CilResource *c = plain->r->colorSide->msaaCompanion;
    // Four samples are laid out as 2 x 2, so 64 becomes 128 in both directions.
    EXPECT_EQ(c->width, 128u);
    EXPECT_EQ(c->height, 128u);
    EXPECT_NE(Placed(c->allocRecords[0]), nullptr);
    EXPECT_GT(simd3dkmt::LiveAllocationCount(), live);
    EXPECT_TRUE(vp->flags & kCilViewFlagMultisample);
    Submit();
    EXPECT_EQ(resDropColorMultisample(plain->r, &device_, 0), S_OK);
    EXPECT_EQ(plain->r->colorSide->msaaCompanion, nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    // Made again, then left to the target's destruction.
    resMatchTargetMultisample(&device_, &three);
    EXPECT_TRUE(Has(plain->r));
    Submit();
}

// A failure in one target takes multisampling from the whole set, and the device remembers it.
TEST_F(CompanionTest, AFailedCreationDropsTheSetsCompanionsForGood)
{
    Made *a = Multisampled(64, 64);
    Made *plain = MakeTarget(64, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(plain, nullptr);
    CilView *va = Rtv(a->r), *vp = Rtv(plain->r);
    const CilTargetSet set = Set({va, vp});
    // Both counts are read before the fault, so anything the half-made companion leaves behind
    // would show up.
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    // Switched on for this single call; later allocations work again, so the refusal at the end
    // comes from msaaCreateFailed.
    failAllocate_ = true;
    resMatchTargetMultisample(&device_, &set);
    failAllocate_ = false;
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "the failed creation left nothing";
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(device_.msaaCreateFailed, 1u);
    EXPECT_FALSE(Has(a->r)) << "the set falls back to no multisampling";
    EXPECT_FALSE(Has(plain->r));
    EXPECT_FALSE(va->flags & kCilViewFlagMultisample);
    // Later colour-only sets create none, even for a target that wants one.
    a->r->state |= 0x4000000;
    const CilTargetSet alone = Set({va});
    resMatchTargetMultisample(&device_, &alone);
    EXPECT_FALSE(Has(a->r));
    Submit();
}

// With no colour target in the set, the depth buffer has nothing to agree with and its layout word
// stays unchanged.
TEST_F(CompanionTest, ADepthOnlySetLeavesItsCompanion)
{
    Header h = Depth(64, 64);
    h.layout = kResLayoutMultisample;
    h.sampleCount = 4;
    Made *d = Create(h);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->r->depthSide->msaaCompanion, nullptr);
    const uint32_t layout = d->r->layout;
    CilView *dv = View(d->r, kCilViewDepthStencil);
    const CilTargetSet set = Set({}, dv);
    resMatchTargetMultisample(&device_, &set);
    EXPECT_EQ(d->r->layout, layout);
    EXPECT_TRUE(d->r->layout & kResLayoutMultisample);
    Submit();
}

// A depth buffer whose record holds no companion takes one apart when its
// set multisamples: four times the height, with its own hierarchical depth
// buffer and stencil plane (the buffer's plane's companion). Dropping it,
// or destroying the buffer while it holds one, leaves nothing behind; a
// failed creation leaves nothing either and the set falls back.
TEST_F(CompanionTest, ADepthBufferWithoutACompanionTakesOneApart)
{
    // The colour target is what makes the set multisampled; the depth buffer under test follows
    // it.
    Made *a = Multisampled(64, 64);
    ASSERT_NE(a, nullptr);
    CilView *va = Rtv(a->r);
    Submit();
    // Taken before the loop: each ending destroys its depth buffer and has to come back to these
    // counts.
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    enum Ending { kDropped, kDestroyed, kFailed };
    // kFailed has to come last. It leaves msaaCreateFailed at 1 and takes the companion from the
    // colour target, which the other two endings need.
    for (const Ending ending : {kDropped, kDestroyed, kFailed}) {
        SCOPED_TRACE(ending);
        Made *d = Create(Depth(64, 64));
        ASSERT_NE(d, nullptr);
        CilResource *r = d->r;
        ASSERT_EQ(r->depthSide->msaaCompanion, nullptr);
        CilResource *plane = r->depthSide->stencilCompanion;
        ASSERT_NE(plane, nullptr);
        CilView *dv = View(r, kCilViewDepthStencil);
        // A whole clear recorded in the buffer's own entries before.
        CilClearArgs whole = {};
        whole.depthView = dv;
        // kClearWhole stands in for a rectangle, which is left at 0 here.
        whole.clearControl = kClearDepth | kClearStencil | kClearWhole;
        whole.depthValue = 0.25f;
        whole.stencilValue = 0x5A;
        ASSERT_EQ(resClear(&device_, &whole), S_OK);
        ASSERT_EQ(r->subresources[0].slices[0].clearFlags, kValid);
        Submit();
        const CilTargetSet set = Set({va}, dv);
        failAllocate_ = ending == kFailed;
        resMatchTargetMultisample(&device_, &set);
        failAllocate_ = false;
        CilResource *c = r->depthSide->msaaCompanion;
        if (ending == kFailed) {
            EXPECT_EQ(device_.msaaCreateFailed, 1u);
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(plane->depthSide->msaaCompanion, nullptr);
            EXPECT_FALSE(r->layout & kResLayoutMultisample);
            EXPECT_FALSE(Has(a->r)) << "the set falls back to no multisampling";
        } else {
            EXPECT_EQ(device_.msaaCreateFailed, 0u);
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(r->layout & kResLayoutMultisample);
            EXPECT_EQ(c->width, 64u);
            // The four samples lie one below the other here, so the width stays 64 and the height
            // is 4 x 64 = 256.
            EXPECT_EQ(c->height, 256u);
            ASSERT_NE(c->depthSide, nullptr);
            EXPECT_NE(c->depthSide->hizCompanion, nullptr);
            EXPECT_NE(c->depthSide->stencilCompanion, nullptr);
            // The stencil companion is linked from the plane and from the depth companion, and
            // both links must name the same object.
            EXPECT_EQ(plane->depthSide->msaaCompanion, c->depthSide->stencilCompanion);
            EXPECT_TRUE(dv->flags & kCilViewFlagMultisample);
            EXPECT_TRUE(Has(a->r));
            // The whole clear now stands in the companion's entries, at
            // 24 bits: round(0.25 x (2^24 - 1)).
            const CilSliceEntry &e = c->subresources[0].slices[0];
            EXPECT_EQ(e.clearFlags, kValid);
            EXPECT_EQ(Words(e)[0], uint32_t(std::lround(0.25 * 0xFFFFFF)));
            const CilSliceEntry &st = c->depthSide->stencilCompanion->subresources[0].slices[0];
            EXPECT_EQ(st.clearFlags, kValid);
            EXPECT_EQ(st.clearValue[0], 0x5A);
            // The clear has moved and not been copied: of the two entries one is valid at a time.
            EXPECT_EQ(r->subresources[0].slices[0].clearFlags & kValid, 0);
        }
        Submit();
        if (ending == kDropped) {
            EXPECT_EQ(resDropDepthMultisample(r, &device_, 0), S_OK);
            EXPECT_EQ(r->depthSide->msaaCompanion, nullptr);
            EXPECT_EQ(plane->depthSide->msaaCompanion, nullptr);
            EXPECT_FALSE(r->layout & kResLayoutMultisample);
            // The whole clear comes back into the buffer's own entries.
            const CilSliceEntry &e = r->subresources[0].slices[0];
            EXPECT_EQ(e.clearFlags, kValid);
            EXPECT_EQ(Words(e)[0], uint32_t(std::lround(0.25 * 0xFFFFFF)));
            EXPECT_EQ(plane->subresources[0].slices[0].clearFlags, kValid);
            EXPECT_EQ(plane->subresources[0].slices[0].clearValue[0], 0x5A);
            Submit();
        }
        // No slot names a hierarchical depth buffer that went.
        const CilAllocRecord *hiz = r->depthSide->hizCompanion ? r->depthSide->hizCompanion->allocRecords : nullptr;
        // hiz was read before this call, as r may not be used after it. The address is then
        // compared with the slot table.
        EXPECT_EQ(Destroy(d), S_OK);
        Submit();
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        for (uint32_t slot = 0; slot < 64; slot++)
            EXPECT_FALSE((device_.slotUseMask >> slot & 1) && hiz && cilSlotTable(&device_)[slot] == hiz) << slot;
    }
}

// A state word that claims a companion made apart (a shared resource's
// comes from its creator) while the companion is carved in the record: the
// companion stays linked and goes with the record, never as a block of its
// own.
TEST_F(CompanionTest, AClaimedApartCompanionInTheRecordStaysThere)
{
    Made *a = Multisampled(64, 64);
    ASSERT_NE(a, nullptr);
    CilResource *r = a->r;
    ASSERT_NE(r->colorSide->msaaCompanion, nullptr);
    Submit();
    // Set after creation, so the bit contradicts where the companion really lies.
    r->state |= kResStateMsaaCompanionApart;
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(resDropColorMultisample(r, &device_, 1), S_OK);
    EXPECT_NE(r->colorSide->msaaCompanion, nullptr) << "a carved companion stays linked";
    // Neither count below moves: a block inside the record cannot be freed by itself.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    EXPECT_EQ(Destroy(a), S_OK);
    Submit();
}

// The clear is recorded but its pixels are not written yet, so dropping the companion must expand
// it and resolve the result into the resource.
TEST_F(CompanionTest, DroppingAFastClearedTargetWritesTheClearOut)
{
    Made *a = Multisampled(64, 64);
    ASSERT_NE(a, nullptr);
    CilView *va = Rtv(a->r);
    CilAllocRecord *record = a->Records().at(0);
    const std::vector<uint8_t> start = Fill(record, 0x35);
    CilClearArgs clear = Colour(va, 0, 0, 64, 64, 0x5A5A5A5A);
    ASSERT_EQ(resClear(&device_, &clear), S_OK);
    Submit();
    // Leaves the log with the packets of the drop, so the expansion found below cannot stem from
    // the clear.
    engine_->ClearLog();
    ASSERT_EQ(resDropColorMultisample(a->r, &device_, 0), S_OK);
    EXPECT_FALSE(Has(a->r));
    EXPECT_TRUE(a->r->subresources[0].stateWord & 0x20) << "the samples are resolved into the resource";
    Submit();
    EXPECT_FALSE(Packets(0x2400587C).empty()) << "an expansion pass ran";
    // The resource keeps the cleared contents: every element, against a
    // reference filled here.
    std::vector<uint8_t> expected = start;
    const CilSubresource &sub = a->r->subresources[0];
    // All four bytes of the value are 0x5A, so a memset per element does. Other bytes of the
    // allocation must keep 0x35.
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++)
            std::memset(&expected[sub.slices[0].offset + TiledByteOffset(32, x, y, sub.tilesAcross)], 0x5A, 4);
    EXPECT_EQ(Read(record), expected);
}

// The reset of a sub-resource's compression data sets its range to 0 in
// adapter memory and leaves the rest of the allocation as it was.
TEST_F(CompanionTest, AResetOfCompressionDataZeroesItsRangeOnly)
{
    device_.options.QxGDW_MsaaSsfOptimization = 1;
    Header h = Target(64, 64);
    h.layout = kResLayoutMultisample;
    h.sampleCount = 4;
    // Two slices give two ranges, so clearing the second shows that the first is left alone.
    h.arraySize = 2;
    h.subresourceCount = 2;
    Made *a = Create(h);
    ASSERT_NE(a, nullptr);
    CilSideAllocRecord *data = a->r->colorSide->compressRecord;
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->ranges, nullptr);
    Submit();
    std::vector<uint8_t> expected = Fill(&data->record, 0x4D);
    const CilRange range = data->ranges[1];
    ASSERT_GT(range.size, 0u);
    ASSERT_LE(uint64_t(range.offset) + range.size, expected.size());
    ASSERT_EQ(resResetAuxMemoryRange(&device_, data, 1, 0), S_OK);
    Submit();
    std::fill(expected.begin() + range.offset, expected.begin() + range.offset + range.size, 0);
    EXPECT_EQ(Read(&data->record), expected);
    // A sub-resource past the resource's is refused with nothing written.
    EXPECT_EQ(resResetAuxMemoryRange(&device_, data, 2, 0), E_INVALIDARG);
}

// Lets the first heap allocation of the creation fail, then the second, and so on until one round
// succeeds. Each point of failure has then been passed, and after each one the heap and the
// allocations must be as before.
TEST_F(CompanionTest, AHeapFaultInACompanionsCreationLeaksNothing)
{
    Made *a = Multisampled(64, 64);
    ASSERT_NE(a, nullptr);
    CilView *va = Rtv(a->r);
    bool made = false;
    for (uint32_t after = 0; after < 64 && !made; after++) {
        SCOPED_TRACE(after);
        Made *plain = MakeTarget(64, 64);
        ASSERT_NE(plain, nullptr);
        CilView *vp = Rtv(plain->r);
        Submit();
        // Read after the target and its view exist, since those are meant to stay for the round.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        const uint32_t live = simd3dkmt::LiveAllocationCount();
        // The mark of a failed creation would keep the companion from being tried at all.
        device_.msaaCreateFailed = 0;
        const CilTargetSet set = Set({va, vp});
        simwin32::FailHeapAllocations(after, 1);
        resMatchTargetMultisample(&device_, &set);
        // Switched off at once, as a round that succeeds may not have used up its fault.
        simwin32::FailHeapAllocations(0, 0);
        made = Has(plain->r);
        if (!made) {
            EXPECT_EQ(device_.msaaCreateFailed, 1u);
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
            // The set fell back: the other target is taken up again.
            device_.msaaCreateFailed = 0;
        }
        Submit();
        EXPECT_EQ(Destroy(plain), S_OK);
        if (!made) {
            const CilTargetSet alone = Set({va});
            // The failed round took the companion from a as well. The bit asks for it again, and
            // the set of one brings it back before the next round.
            a->r->layout |= kResLayoutMultisample;
            resMatchTargetMultisample(&device_, &alone);
        }
    }
    // False here would mean that 64 rounds were not enough and the success case was not reached.
    EXPECT_TRUE(made);
}

// ---- Heap faults ---------------------------------------------------------------------------

TEST_F(ClearTest, AHeapFaultAnywhereLeaksNothing)
{
    // Brings in the tag path with its expansions, strips and fills, so the fault can strike in any
    // of them.
    device_.options.QxGDW_UseAutoClearForRtPartialClear = 1;
    Made *m = MakeTarget(256, 256);
    ASSERT_NE(m, nullptr);
    CilView *v = Rtv(m->r);
    Submit();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (uint32_t after = 0; after < 16; after++) {
        SCOPED_TRACE(after);
        simwin32::FailHeapAllocations(after, 1);
        // The value changes with each round, so from the second on an older whole clear of another
        // value may be pending and has to be expanded.
        CilClearArgs a = Colour(v, 10, 20, 200, 150, after);
        // The result is not checked: a clear may fail or succeed with the fault, and the leak
        // checks hold for both.
        resClear(&device_, &a);
        CilClearArgs whole = Colour(v, 0, 0, 256, 256, after);
        resClear(&device_, &whole);
        simwin32::FailHeapAllocations(0, 0);
        Submit();
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(m->r->bindRefCount, 0u);
    }
}

} // namespace
