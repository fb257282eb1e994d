// GDI kernel-mode rendering through the simulated graphics kernel: streams
// of DXGK_RENDERKM_COMMAND records on a GDI context, run by the simulated 2D
// engine and read back from the surfaces against the test's own raster
// operations, and hostile streams refused with nothing submitted.
#include <cstddef>
#include <functional>

#include "present_fixture.h"
#include "present/blt_3d.h"
#include "present/present.h"
#include "present/render_km.h"
#include "sim/nt_sim.h"

namespace display_test
{
namespace
{

// A stream built record by record; each record's sub-rectangles follow its
// arguments, their pointer set once the stream has its final place.
class GdiStream
{
  public:
    // The record is an opcode, a byte size, the argument structure, then the sub-rectangle list.
    // The size covers all of that plus extra, which only lengthens the record with the zeros that
    // resize leaves. Returning the stream lets a test chain records in the order the driver will
    // walk them.
    template <typename Args>
    GdiStream &Add(UINT opCode, const Args &args, const std::vector<RECT> &subRects = {}, UINT extra = 0)
    {
        // Positions are kept as offsets, not pointers, because the next Add may reallocate bytes_
        // and leave a pointer into it dangling.
        const size_t at = bytes_.size();
        const size_t argsAt = at + offsetof(DXGK_RENDERKM_COMMAND, Command);
        const UINT size = static_cast<UINT>(offsetof(DXGK_RENDERKM_COMMAND, Command) + sizeof(Args) +
                                            subRects.size() * sizeof(RECT) + extra);
        bytes_.resize(at + size);
        std::memcpy(&bytes_[at], &opCode, 4);
        std::memcpy(&bytes_[at + 4], &size, 4);
        std::memcpy(&bytes_[argsAt], &args, sizeof args);
        const size_t listAt = argsAt + sizeof(Args);
        if (!subRects.empty())
            std::memcpy(&bytes_[listAt], subRects.data(), subRects.size() * sizeof(RECT));
        // Every record with arguments gets an entry, even one with no sub-rectangles, so that Into
        // writes its pointer as null. The list's address cannot be written yet, since the stream
        // still grows and moves.
        lists_.push_back({argsAt + offsetof(Args, pSubRects), listAt, !subRects.empty()});
        return *this;
    }
    // An Escape record (skipped by the driver).
    GdiStream &Escape()
    {
        // A bare header of eight bytes: the opcode and a size that counts only the header itself.
        // It has no argument structure, so it adds nothing to lists_ for Into to patch.
        const size_t at = bytes_.size();
        bytes_.resize(at + 8);
        const UINT words[2] = {DXGK_GDIOP_ESCAPE, 8};
        std::memcpy(&bytes_[at], words, 8);
        return *this;
    }
    std::vector<uint8_t> &Bytes() { return bytes_; }
    // Moves the stream into the call and points each record at its list.
    void Into(simdxgk::RenderKmCall &call)
    {
        // The move has to come before the loop, because the pointers written below must refer to
        // the storage the call will own. It also empties bytes_ while lists_ keeps its entries, so
        // a stream can be placed only once; a second Into would index an empty vector.
        call.command = std::move(bytes_);
        for (const List &l : lists_) {
            const RECT *p = l.present ? reinterpret_cast<const RECT *>(&call.command[l.listAt]) : nullptr;
            std::memcpy(&call.command[l.pointerAt], &p, sizeof p);
        }
    }

  private:
    struct List {
        size_t pointerAt, listAt;
        bool present;
    };
    std::vector<uint8_t> bytes_;
    std::vector<List> lists_;
};

// The copy reads allocation 0 and writes allocation 1, which matches the order of source_ and
// target_ in the list that Call builds. With subRects left at zero, the destination rectangle
// itself is what gets copied.
DXGK_GDIARG_BITBLT BitBlt(RECT src, RECT dst, UCHAR rop, UCHAR rop3 = 0, UINT subRects = 0)
{
    DXGK_GDIARG_BITBLT a = {};
    a.SrcRect = src, a.DstRect = dst, a.SrcAllocationIndex = 0, a.DstAllocationIndex = 1;
    a.NumSubRects = subRects, a.Rop = rop, a.Rop3 = rop3;
    return a;
}
DXGK_GDIARG_STRETCHBLT Stretch(RECT src, RECT dst)
{
    DXGK_GDIARG_STRETCHBLT a = {};
    a.SrcRect = src, a.DstRect = dst, a.SrcAllocationIndex = 0, a.DstAllocationIndex = 1;
    return a;
}

// A fill names only a destination, index 1, so the same two-entry allocation list serves fills and
// copies.
DXGK_GDIARG_COLORFILL GdiFill(RECT dst, UINT color, UCHAR rop, UCHAR rop3 = 0, UINT subRects = 0)
{
    DXGK_GDIARG_COLORFILL a = {};
    a.DstRect = dst, a.DstAllocationIndex = 1, a.NumSubRects = subRects, a.Color = color;
    a.Rop = rop, a.Rop3 = rop3;
    return a;
}

// Gives each test a GDI context and two 64 by 32 surfaces holding known patterns. A test builds a
// GdiStream, turns it into a call with Call, submits it with Run and compares the whole target
// with Expect. Tests that only inspect the emitted words use RenderDirect in place of Call and
// Run.
class RenderKmTest : public PresentTest
{
  protected:
    void BootGdi()
    {
        Boot();
        simdxgk::ContextSetup setup;
        setup.flags = 2; // a GDI context
        gdi_ = simdxgk::CreateContext(index_, device_, setup);
        ASSERT_NE(gdi_, nullptr);
        source_ = Shadow(64, 32, D3DDDIFMT_A8R8G8B8);
        target_ = Shadow(64, 32, D3DDDIFMT_A8R8G8B8);
        PaintSurfaces();
    }
    // The values follow from the position, so a pixel fetched from the wrong place shows up: (1,
    // 0) is 0x08010203 and (0, 1) is 0x08300507. The row term carries into the top byte, so the
    // alpha differs between rows too; row 6 has 0x09 where row 0 has 0x08.
    static uint32_t SourcePixel(UINT x, UINT y) { return 0x8000000u | ((x * 0x010203u) ^ (y * 0x300507u)); }
    // No two pixels share a value: x below 64 stays in bits 16 to 21 and y below 32 in bits 3 to
    // 7, so the two terms never overlap. Pixel (1, 1) is 0x55AB3308. Expect recomputes the old
    // contents from this, so no copy of the surface is needed.
    static uint32_t TargetPixel(UINT x, UINT y) { return 0x55AA3300u ^ (x << 16) ^ (y << 3); }
    void PaintSurfaces()
    {
        for (UINT y = 0; y < 32; y++)
            for (UINT x = 0; x < 64; x++) {
                const uint32_t s = SourcePixel(x, y), t = TargetPixel(x, y);
                // Rows are stepped by the recorded pitch, not by 64 * 4, since a surface's rows
                // may be padded.
                std::memcpy(source_.cpu + y * Record(source_).pitch + x * 4, &s, 4);
                std::memcpy(target_.cpu + y * Record(target_).pitch + x * 4, &t, 4);
            }
    }
    // The list order is a contract with the argument helpers: index 0 is the source and index 1
    // the target. The returned call still holds valid sub-rectangle pointers, because moving a
    // vector keeps its storage; a copied call would have its pointers aimed at the original's
    // bytes.
    simdxgk::RenderKmCall Call(GdiStream &stream)
    {
        simdxgk::RenderKmCall call;
        call.context = gdi_;
        call.allocations = {At(source_), At(target_)};
        stream.Into(call);
        return call;
    }
    // Submits the call and lets simulated time pass so that the engine can finish before the
    // pixels are read. Tests read the surfaces only after this returns.
    simdxgk::RenderKmResult Run(const simdxgk::RenderKmCall &call)
    {
        simdxgk::RenderKmResult r = simdxgk::RenderKm(index_, call);
        simdxgk::RunFor(20 * 10000);
        // A stream that draws nothing submits nothing and has no fences, and back() on an empty
        // vector is undefined.
        if (!r.fences.empty()) {
            EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fences.back());
        }
        // Checked on every run, so a stream that yields the right pixels but upsets the command
        // engine still fails its test.
        EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Faults().size(), 0u);
        return r;
    }
    // Every target pixel: 'inside' rectangles show want(x, y, old), the rest
    // is unchanged.
    void Expect(const std::vector<RECT> &inside, const std::function<uint32_t(UINT, UINT, uint32_t)> &want)
    {
        // The whole surface is walked, not only the rectangles, so a write that strays outside
        // them is caught. Rectangles exclude their right and bottom edges: {2, 3, 20, 9} covers
        // columns 2 to 19 and rows 3 to 8.
        for (UINT y = 0; y < 32; y++)
            for (UINT x = 0; x < 64; x++) {
                bool in = false;
                for (const RECT &q : inside)
                    in |= LONG(x) >= q.left && LONG(x) < q.right && LONG(y) >= q.top && LONG(y) < q.bottom;
                const uint32_t old = TargetPixel(x, y);
                // The want function is called only for pixels inside a rectangle. That is why
                // Expect({}, nullptr) works as a check that nothing changed: the empty function is
                // never invoked.
                ASSERT_EQ(Pixel<uint32_t>(target_, x, y), in ? want(x, y, old) : old) << x << "," << y;
            }
    }

    HANDLE gdi_ = nullptr;
    simdxgk::Allocation source_, target_;
};

// One row of the raster operation table. The fill flag picks the record type, and the meaning of
// rop depends on it: 3 is an AND for a copy but an inverted XOR for a fill. The result function
// computes the expected pixel from the pattern p, source s and destination d.
struct RopCase {
    const char *name;
    bool fill;
    UCHAR rop, rop3;
    std::function<uint32_t(uint32_t p, uint32_t s, uint32_t d)> result;
};

class RenderKmRopTest : public RenderKmTest, public ::testing::WithParamInterface<RopCase>
{
};

// Two sub-rectangles: the first carries the surfaces, the second runs on
// the engine's surface registers.
TEST_P(RenderKmRopTest, EachRasterOperationOnKnownPixels)
{
    const RopCase &c = GetParam();
    BootGdi();
    constexpr uint32_t kColour = 0x00C0FFEE;
    // Both rectangles lie inside the record's destination, which is larger. Expect therefore also
    // proves that the area of the destination between and around them stays untouched.
    const std::vector<RECT> rects = {{2, 3, 20, 9}, {30, 10, 61, 31}};
    GdiStream stream;
    // Sub-rectangles are in destination coordinates. The copy's source starts at column 1 and its
    // destination at column 0, so destination pixel (2, 3) must come from source pixel (3, 3);
    // mixing up the two coordinate spaces gives wrong pixels.
    if (c.fill)
        stream.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 64, 32}, kColour, c.rop, c.rop3, 2), rects);
    else
        stream.Add(DXGK_GDIOP_BITBLT, BitBlt({1, 0, 63, 32}, {0, 0, 62, 32}, c.rop, c.rop3, 2), rects);
    const simdxgk::RenderKmResult r = Run(Call(stream));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // Both rectangles must fit in a single submission.
    ASSERT_EQ(r.fences.size(), 1u);
    // The driver has to mark the destination entry as written in the allocation list it was given.
    EXPECT_EQ(r.allocationList[1].Flags.WriteOperation, 1u);
    // The source is read one column to the right of the destination.
    Expect(rects, [&](UINT x, UINT y, uint32_t d) { return c.result(kColour, c.fill ? 0 : SourcePixel(x + 1, y), d); });
}
// Only two rows carry a ternary code in rop3. With the usual masks P = 0xF0, S = 0xCC and D =
// 0xAA, NOT S is 0x33, and NOT P OR D is 0x0F | 0xAA = 0xAF, which agrees with the functions
// beside them. The other rows leave rop3 at zero and are chosen by rop alone.
INSTANTIATE_TEST_SUITE_P(
    Operations, RenderKmRopTest,
    ::testing::Values(RopCase{"Copy", false, 1, 0, [](uint32_t, uint32_t s, uint32_t) { return s; }},
                      RopCase{"Xor", false, 2, 0, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
                      RopCase{"And", false, 3, 0, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
                      RopCase{"Or", false, 4, 0, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
                      RopCase{"NotSource", false, 5, 0x33, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
                      RopCase{"Pattern", true, 1, 0, [](uint32_t p, uint32_t, uint32_t) { return p; }},
                      RopCase{"PatternXor", true, 2, 0, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
                      RopCase{"PatternXnor", true, 3, 0, [](uint32_t p, uint32_t, uint32_t d) { return ~(p ^ d); }},
                      RopCase{"NotDestination", true, 4, 0, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
                      RopCase{"PatternAnd", true, 5, 0, [](uint32_t p, uint32_t, uint32_t d) { return p & d; }},
                      RopCase{"PatternOr", true, 6, 0, [](uint32_t p, uint32_t, uint32_t d) { return p | d; }},
                      RopCase{"NotPatternOrDestination", true, 7, 0xAF,
                              [](uint32_t p, uint32_t, uint32_t d) { return ~p | d; }}),
    [](const auto &row) { return std::string(row.param.name); });

// Source and destination rectangles have equal sizes here, so no scaling is needed and the
// surfaces are 32-bit; the result is read back as pixels. The escape between two records shows
// that the walk carries on after a skipped one.
TEST_F(RenderKmTest, TransparentAndBlendedCopiesOnThe2DEngine)
{
    BootGdi();
    constexpr uint32_t kKey = 0x00123456;
    // Every third source pixel takes the key colour (with an alpha byte the
    // colour-bits-only flag ignores).
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 0; x < 64; x++)
            if ((x + y) % 3 == 0) {
                const uint32_t k = 0xAB000000u | kKey;
                std::memcpy(source_.cpu + y * Record(source_).pitch + x * 4, &k, 4);
            }
    // Mirrors the repainted source, as SourcePixel no longer describes the pixels that took the
    // key.
    auto source = [&](UINT x, UINT y) { return (x + y) % 3 == 0 ? 0xAB000000u | kKey : SourcePixel(x, y); };
    DXGK_GDIARG_TRANSPARENTBLT t = {};
    // The three records use disjoint columns (0 to 15, 20 to 39 and 44 to 63), so none of them
    // reads or changes another's result. Their source index stays 0 from the zeroed structure.
    t.SrcRect = t.DstRect = {0, 0, 16, 16};
    t.DstAllocationIndex = 1, t.Color = kKey, t.Flags = 1;
    DXGK_GDIARG_ALPHABLEND constant = {};
    constant.SrcRect = constant.DstRect = {20, 0, 40, 16};
    constant.DstAllocationIndex = 1, constant.SourceConstantAlpha = 0x40;
    DXGK_GDIARG_ALPHABLEND perPixel = constant;
    perPixel.SrcRect = perPixel.DstRect = {44, 0, 64, 16};
    perPixel.SourceConstantAlpha = 255, perPixel.AlphaFormat = 1;
    GdiStream stream;
    stream.Add(DXGK_GDIOP_TRANSPARENTBLT, t).Escape().Add(DXGK_GDIOP_ALPHABLEND, constant).Add(DXGK_GDIOP_ALPHABLEND, perPixel);
    const simdxgk::RenderKmResult r = Run(Call(stream));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> &w = r.buffers[0];
    // These searches prove only that each word occurs somewhere in the first buffer, not where or
    // in what order.
    EXPECT_NE(std::find(w.begin(), w.end(), 0x11CC3110u), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), 0x11CC3101u), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), 0x11CC3102u), w.end());
    // Reference blend, one byte channel at a time; adding 127 before dividing by 255 rounds to
    // nearest. With a = 64, a source of 200 over 100 gives (12800 + 19100 + 127) / 255 = 125. In
    // the premultiplied form only the destination is scaled, by 255 minus the source's own alpha.
    auto blend = [](uint32_t s, uint32_t d, uint32_t a, bool premultiplied) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
            uint32_t v = premultiplied ? sc + (dc * (255 - (s >> 24)) + 127) / 255
                                       : (sc * a + dc * (255 - a) + 127) / 255;
            // The painted colours can exceed their alpha, so a premultiplied sum may pass 255: 100
            // over 250 with alpha 8 gives 100 + 242 = 342. Without the clamp the carry would spill
            // into the next channel.
            out |= std::min<uint32_t>(v, 255) << shift;
        }
        return out;
    };
    // The column alone tells which record covers a pixel: below 16 the transparent copy, below 40
    // the constant blend, otherwise the per-pixel blend. The gaps never reach this function.
    Expect({{0, 0, 16, 16}, {20, 0, 40, 16}, {44, 0, 64, 16}}, [&](UINT x, UINT y, uint32_t d) {
        const uint32_t s = source(x, y);
        if (x < 16)
            return (s & 0xFFFFFF) == kKey ? d : s;
        return x < 40 ? blend(s, d, 0x40, false) : blend(s, d, 255, true);
    });
}

TEST_F(RenderKmTest, OnlyEmptySubRectanglesWriteNothingAndSucceed)
{
    BootGdi();
    GdiStream stream;
    // Each sub-rectangle is empty in its own way: no width, all zero, no height, and no width at
    // the lowest coordinate. All four must be skipped before any bounds check could refuse the
    // extreme one.
    stream.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 64, 32}, 7, 1, 0, 4),
               {{4, 4, 4, 9}, {0, 0, 0, 0}, {5, 6, 9, 6}, {INT32_MIN, 0, INT32_MIN, 8}});
    // A copy whose destination rectangle is empty at the far end of the range.
    stream.Add(DXGK_GDIOP_BITBLT, BitBlt({0, 0, 8, 8}, {INT32_MAX, 0, INT32_MAX, 8}, 1));
    // Taken before the call, so that the comparison below shows that no submission happened.
    const UINT fence = simdxgk::LastSubmittedFence(index_);
    const simdxgk::RenderKmResult r = Run(Call(stream));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // The driver was called once and succeeded, yet left the buffer empty.
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_TRUE(r.buffers[0].empty());
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fence);
    Expect({}, nullptr);
}

TEST_F(RenderKmTest, ABufferWith143BytesLeftStopsBeforeTheRectangleAndResumesThere)
{
    BootGdi();
    GdiStream probe;
    // The probe measures how many bytes a fill with one rectangle takes, setup included. Its
    // pixels stay on the target, which does no harm: the same rectangle and colour come first in
    // the real stream, so Expect holds.
    probe.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 64, 32}, 0x00010203, 1, 0, 1), {{1, 1, 9, 9}});
    const simdxgk::RenderKmResult one = simdxgk::RenderKm(index_, Call(probe));
    ASSERT_EQ(one.status, STATUS_SUCCESS);
    const UINT firstBytes = static_cast<UINT>(one.buffers[0].size() * 4);
    simdxgk::RunFor(20 * 10000);

    const std::vector<RECT> rects = {{1, 1, 9, 9}, {20, 2, 30, 30}, {40, 5, 41, 6}};
    GdiStream stream;
    stream.Escape().Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 64, 32}, 0x00010203, 1, 0, 3), rects);
    simdxgk::RenderKmCall call = Call(stream);
    // Leaves room for exactly the fill's setup and first rectangle plus 143 bytes, which is too
    // little for the second rectangle. The escape ahead of the fill takes stream bytes but no
    // buffer bytes, so the probe's size still applies.
    call.dmaBufferSize = firstBytes + 143;
    const simdxgk::RenderKmResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The fill record starts after the 8-byte escape.
    ASSERT_GE(r.multipassOffsets.size(), 2u);
    // The resume point packs the record's byte offset in the high 16 bits and the next
    // sub-rectangle's index in the low 16. Here that is 8 << 16 | 1 = 0x80001: the record at byte
    // 8, starting again at its second rectangle.
    EXPECT_EQ(r.multipassOffsets[0], 8u << 16 | 1);
    EXPECT_EQ(r.buffers[0].size() * 4, firstBytes);
    // Zero after the last pass means that nothing is left to resume.
    EXPECT_EQ(r.multipassOffsets.back(), 0u);
    Expect(rects, [](UINT, UINT, uint32_t) { return 0x00010203u; });
}

TEST_F(RenderKmTest, HostileStreamsAreRefusedWithNothingSubmitted)
{
    BootGdi();
    const simdxgk::Allocation other = Shadow(8, 8, D3DDDIFMT_A8R8G8B8);
    // A copy, so clearing the adapter leaves the driver's own record of the surface intact.
    QxgmAllocation foreign = Record(other);
    foreign.adapter = nullptr;
    const DXGK_GDIARG_BITBLT good = BitBlt({0, 0, 8, 8}, {0, 0, 8, 8}, 1);
    // A case that edits raw bytes or the length must call Into itself, since the bytes live in the
    // stream until then. A case that only adds records leaves call.command empty, and the loop
    // below places the stream for it.
    struct Case {
        const char *name;
        std::function<void(GdiStream &, simdxgk::RenderKmCall &)> make; // the stream, then the call
    } cases[] = {
        {"ASizeOfZero",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_BITBLT, good);
             s.Into(c);
             // The size field is at byte 4 of the record. A walk that accepted zero would never
             // move on to the next record.
             std::memset(&c.command[4], 0, 4);
         }},
        {"ASizeBelowItsRecord",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_BITBLT, good);
             s.Into(c);
             // Twelve bytes cover the header and four bytes of arguments, less than the copy's
             // argument structure.
             const UINT size = 12;
             std::memcpy(&c.command[4], &size, 4);
         }},
        {"ASizePastTheStream",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_BITBLT, good);
             s.Into(c);
             // The record's own size is right, but the stream is declared four bytes shorter, so
             // the record runs past its end.
             c.commandLength = static_cast<UINT>(c.command.size()) - 4;
         }},
        {"AnUnknownOperation", [&](GdiStream &s, simdxgk::RenderKmCall &) { s.Add(9, good); }},
        {"BitBltRop6",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // Copies use operations 1 to 5 in the table above, so 6 is the first value beyond
             // them.
             s.Add(DXGK_GDIOP_BITBLT, BitBlt({}, {0, 0, 8, 8}, 6));
         }},
        {"ColorFillRop8",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // Fills use operations 1 to 7, so 8 is the first value beyond them.
             s.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 8, 8}, 0, 8));
         }},
        {"AnIndexOutsideTheList",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             DXGK_GDIARG_BITBLT a = good;
             // The list has two entries, so 2 is the first index outside it.
             a.SrcAllocationIndex = 2;
             s.Add(DXGK_GDIOP_BITBLT, a);
         }},
        {"ASurfaceOfAnotherAdapter",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_BITBLT, good);
             c.allocations = {{&foreign, 0, 0}};
         }},
        {"ADestinationOutsideItsSurface",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The target is 64 pixels wide; a right edge of 65 is one column too far.
             s.Add(DXGK_GDIOP_COLORFILL, GdiFill({60, 0, 65, 8}, 0, 1));
         }},
        {"ASourceRectangleFromTheBottomOfTheRange",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The width, 16 - INT32_MIN, is 2^31 + 16 and does not fit a signed 32-bit value, so
             // a width computed in LONG would overflow.
             s.Add(DXGK_GDIOP_STRETCHBLT, Stretch({INT32_MIN, 0, 16, 8}, {0, 0, 8, 8}));
         }},
        {"AMoveBeyondTheRange",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The shift from destination to source is 0 - INT32_MIN = 2^31, one more than a LONG
             // can hold. The sub-rectangle is not empty, so the record cannot be passed over as
             // one that draws nothing.
             s.Add(DXGK_GDIOP_BITBLT, BitBlt({0, 0, 8, 8}, {INT32_MIN, 0, INT32_MIN, 8}, 1, 0, 1),
                   {{0, 0, 4, 4}});
         }},
        {"AStretchFromAnEmptySource",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The left edge is right of the right edge, so the source has no width to scale from,
             // while the destination is a normal rectangle.
             s.Add(DXGK_GDIOP_STRETCHBLT, Stretch({50, 0, 10, 8}, {0, 0, 8, 8}));
         }},
        {"AMovedSourceOutsideItsSurface",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The sub-rectangle fits the 64-pixel target, but the source lies 10 columns further
             // right: columns 50 to 60 become 60 to 70, past the source's edge. Checking the
             // destination alone would miss it.
             s.Add(DXGK_GDIOP_BITBLT, BitBlt({10, 0, 74, 32}, {0, 0, 64, 32}, 1, 0, 1), {{50, 0, 60, 4}});
         }},
        {"SubRectanglesPastTheirRecord",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             // The record claims two sub-rectangles but its size has room for one, so reading the
             // second would run past the record.
             s.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 8, 8}, 0, 1, 0, 2), {{0, 0, 1, 1}});
         }},
        {"AResumePointInsideARecord",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_BITBLT, good);
             // Byte 4 is in the middle of the first record's header, not at the start of a record.
             c.multipassOffset = 4u << 16;
         }},
        {"AResumeSubRectanglePastTheRecords",
         [&](GdiStream &s, simdxgk::RenderKmCall &c) {
             s.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 8, 8}, 0, 1, 0, 1), {{0, 0, 1, 1}});
             // The low half asks to resume at sub-rectangle 1, but the record has only number 0.
             c.multipassOffset = 1;
         }},
        {"AGammaTableOutsideItsSurface",
         [&](GdiStream &s, simdxgk::RenderKmCall &) {
             DXGK_GDIARG_CLEARTYPEBLEND a = {};
             a.DstRect = {0, 0, 8, 8};
             a.DstAllocationIndex = 1, a.AlphaSurfAllocationIndex = 0, a.GammaSurfAllocationIndex = 0;
             // Tables are 512 bytes apart, so this index is the first whose full 512 bytes do not
             // fit in the surface.
             a.Gamma = Record(source_).size / 512; // a table past the surface's bytes
             s.Add(DXGK_GDIOP_CLEARTYPEBLEND, a);
         }},
    };
    const UINT fence = simdxgk::LastSubmittedFence(index_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GdiStream stream;
        simdxgk::RenderKmCall call;
        call.context = gdi_;
        call.allocations = {At(source_), At(target_)};
        c.make(stream, call);
        // Skipped when the case has already placed its stream, because Into works only once per
        // stream.
        if (call.command.empty())
            stream.Into(call);
        const simdxgk::RenderKmResult r = simdxgk::RenderKm(index_, call);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        // The refusal must come from a single call that hands back neither command words nor patch
        // locations, even where a record was partly checked.
        ASSERT_EQ(r.buffers.size(), 1u);
        EXPECT_TRUE(r.buffers[0].empty());
        EXPECT_TRUE(r.patches[0].empty());
    }
    // Time passes before the final checks, so work submitted by mistake would have had the chance
    // to reach the target.
    simdxgk::RunFor(10 * 10000);
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fence);
    Expect({}, nullptr);
}

// One DxgkDdiRenderKm call into a buffer of the test's (not run) over a
// stream already in place: the words, the patch locations and the resume
// point it left.
struct DirectRender {
    // The words and patches cover only what the driver advanced its output pointers over, so both
    // are empty when it leaves those pointers where they were.
    NTSTATUS status;
    std::vector<ULONG> words;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    UINT multipass;
};
// Calls the driver entry point without the simulated graphics kernel, so nothing is patched or
// submitted. The entries carry only the driver's allocation handle; placement stays zero, and
// tests judge addresses by the patch locations.
DirectRender RenderDirect(HANDLE gdi, const std::vector<uint8_t> &command,
                          const std::vector<const simdxgk::Allocation *> &surfaces)
{
    std::vector<DXGK_ALLOCATIONLIST> entries(surfaces.size());
    for (size_t i = 0; i < surfaces.size(); i++)
        entries[i].hDeviceSpecificAllocation = surfaces[i]->driverAllocation;
    // 4096 words are the 16384 bytes given as DmaSize below, and the 64 patch entries match
    // PatchLocationListOutSize; each pair has to change together.
    std::vector<ULONG> dma(4096);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches(64);
    DXGKARG_RENDER r = {};
    r.pCommand = command.data();
    r.CommandLength = static_cast<UINT>(command.size());
    r.pDmaBuffer = dma.data();
    r.DmaSize = 16384;
    r.pAllocationList = entries.data();
    r.AllocationListSize = static_cast<UINT>(entries.size());
    r.pPatchLocationListOut = patches.data();
    r.PatchLocationListOutSize = 64;
    DirectRender out;
    out.status = DxgkDdiRenderKm(gdi, &r);
    // The driver moves pDmaBuffer past what it wrote, so the distance from the start is the
    // output's length. The patch list on the next line works the same way.
    out.words.assign(dma.data(), static_cast<ULONG *>(r.pDmaBuffer));
    out.patches.assign(patches.data(), r.pPatchLocationListOut);
    out.multipass = r.MultipassOffset;
    return out;
}
DirectRender RenderDirect(HANDLE gdi, GdiStream &stream, const std::vector<const simdxgk::Allocation *> &surfaces)
{
    simdxgk::RenderKmCall call;
    // The local call owns the bytes that the sub-rectangle pointers refer to, and it outlives the
    // driver call below. The caller's stream is used up afterwards.
    stream.Into(call);
    return RenderDirect(gdi, call.command, surfaces);
}

// The 3D path, on its template words and patch locations (written into a
// buffer of the test's; the blends' programs are not ones the simulated
// shader unit runs).
TEST_F(RenderKmTest, WithoutScratchMemoryOrAFloatingPointSaveNothingIsWritten)
{
    BootGdi();
    // A 2D fill, then a stretch the 3D path draws.
    GdiStream stream;
    // The fill comes first so that the failure strikes after a record that needs no scratch
    // memory. The call must still hand back nothing, not the fill alone.
    stream.Add(DXGK_GDIOP_COLORFILL, GdiFill({0, 0, 8, 8}, 0x123456, 1));
    stream.Add(DXGK_GDIOP_STRETCHBLT, Stretch({0, 0, 16, 16}, {0, 0, 32, 32}));
    simdxgk::RenderKmCall call;
    stream.Into(call);
    const struct {
        const char *name;
        std::function<void()> fail;
    } cases[] = {{"ScratchMemory", [] { simnt::FailPoolAllocation(1, 0x64334751 /* "QG3d" */); }},
                 {"FloatingPointSave", [] { simnt::FailFloatingPointSave(1); }}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter of 3D blits must not move for a call that failed.
        const ULONG built = adapter_->Present.Blt3dCount;
        c.fail();
        const DirectRender d = RenderDirect(gdi_, call.command, {&source_, &target_});
        EXPECT_EQ(d.status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_TRUE(d.words.empty()) << "the buffer is not handed back";
        EXPECT_TRUE(d.patches.empty());
        EXPECT_EQ(adapter_->Present.Blt3dCount, built);
        // Both injections are disarmed after every case, so a leftover failure cannot reach the
        // next case or the successful call at the end.
        simnt::FailPoolAllocation(0);
        simnt::FailFloatingPointSave(0);
    }
    // Covers the floating-point case too: scratch memory must not be left allocated when the save
    // fails.
    EXPECT_EQ(simnt::LivePoolCount(0x64334751), 0u) << "no scratch block stays";
    const DirectRender d = RenderDirect(gdi_, call.command, {&source_, &target_});
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    // The stretch takes a template of 366 words, so anything above that shows that the fill's
    // words are in the buffer as well.
    EXPECT_GT(d.words.size(), 366u);
}

TEST_F(RenderKmTest, SixtyFourBitBlitsAndClearTypeTakeTheTemplate)
{
    BootGdi();
    const simdxgk::Allocation wide = Shadow(32, 16, D3DDDIFMT_A16B16G16R16F),
                              wideTarget = Shadow(32, 16, D3DDDIFMT_A16B16G16R16F);
    GdiStream stream;
    // This copy does not scale, yet it must take the 3D template because its surfaces are 64-bit.
    // The word count and Blt3dCount below confirm it.
    stream.Add(DXGK_GDIOP_BITBLT, BitBlt({0, 0, 8, 8}, {4, 4, 12, 12}, 1));
    DXGK_GDIARG_CLEARTYPEBLEND ct = {};
    ct.DstRect = {0, 0, 24, 24};
    ct.DstAllocationIndex = 1, ct.AlphaSurfAllocationIndex = 2, ct.GammaSurfAllocationIndex = 3, ct.Gamma = 3;
    stream.Add(DXGK_GDIOP_CLEARTYPEBLEND, ct);
    simdxgk::RenderKmCall call;
    stream.Into(call);
    const simdxgk::Allocation gamma = Shadow(64, 32, D3DDDIFMT_A8R8G8B8);
    // The ClearType record draws on the 32-bit target with the alpha of the source shadow.
    DXGK_RENDERKM_COMMAND *second = reinterpret_cast<DXGK_RENDERKM_COMMAND *>(
        call.command.data() + reinterpret_cast<DXGK_RENDERKM_COMMAND *>(call.command.data())->CommandSize);
    // In the list passed below, the 64-bit surfaces are entries 0 and 1, target_ is 2 and the
    // gamma surface is 3. The second record was found by stepping over the first one's
    // CommandSize, as a walk of the stream does.
    second->Command.ClearTypeBlend.DstAllocationIndex = 2;
    second->Command.ClearTypeBlend.AlphaSurfAllocationIndex = 2;
    const ULONG built = adapter_->Present.Blt3dCount;
    const DirectRender d = RenderDirect(gdi_, call.command, {&wide, &wideTarget, &target_, &gamma});
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(d.words.size(), 2 * 366u);
    EXPECT_EQ(adapter_->Present.Blt3dCount, built + 2);
    EXPECT_EQ(d.multipass, 0u);
    const std::vector<D3DDDI_PATCHLOCATIONLIST> &patches = d.patches;
    const size_t n = patches.size();
    ASSERT_EQ(n, 4u + 1 + 3 + 3 + 4) << "a copy; a blend with its destination, alpha and gamma table";
    // Patch offsets are in bytes from the start of the buffer: 904 is word 226 of the first
    // template and 1148 is word 287.
    EXPECT_EQ(patches[0].PatchOffset, 904u);
    EXPECT_EQ(patches[0].DriverId, 39u);
    EXPECT_EQ(patches[0].AllocationIndex, 1u);
    EXPECT_EQ(patches[1].PatchOffset, 1148u);
    EXPECT_EQ(patches[1].AllocationIndex, 0u);
    // Gamma table 3 starts at 3 * 512 = 1536, and its second half at 1792. Each half is patched in
    // two places.
    const struct {
        UINT offset, allocationOffset;
    } gammaWant[] = {{588, 3 * 512}, {580, 3 * 512}, {608, 3 * 512 + 256}, {600, 3 * 512 + 256}};
    for (int i = 0; i < 4; i++) {
        const D3DDDI_PATCHLOCATIONLIST &l = patches[n - 4 + i];
        // The blend's template follows the copy's, so its offsets are shifted by 366 * 4 = 1464
        // bytes; the first gamma patch is at 1464 + 588 = 2052.
        EXPECT_EQ(l.PatchOffset, 366 * 4 + gammaWant[i].offset) << i;
        EXPECT_EQ(l.AllocationOffset, gammaWant[i].allocationOffset) << i;
        EXPECT_EQ(l.AllocationIndex, 3u) << i;
        EXPECT_EQ(l.DriverId, 90u) << i;
    }
}

// Stretches take the template: the simulated 3D engine draws them, the
// transparent one through the colour-key program of the program block.
TEST_F(RenderKmTest, StretchedBlitsDrawTheirScaledImage)
{
    BootGdi();
    constexpr uint32_t kKey = 0x00123456;
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 40; x < 56; x++)
            if ((x + y) % 3 == 0)
                std::memcpy(source_.cpu + y * Record(source_).pitch + x * 4, &kKey, 4);
    // Mirrors the repainted source. The key lies only in columns 40 to 55, the keyed record's
    // source, so the plain stretch from columns 0 to 15 never meets it.
    auto source = [&](UINT x, UINT y) { return x >= 40 && x < 56 && (x + y) % 3 == 0 ? kKey : SourcePixel(x, y); };
    DXGK_GDIARG_STRETCHBLT stretch = {};
    stretch.SrcRect = {0, 0, 16, 8};
    stretch.DstRect = {0, 0, 32, 16};
    stretch.DstAllocationIndex = 1;
    DXGK_GDIARG_TRANSPARENTBLT keyed = {};
    keyed.SrcRect = {40, 0, 56, 16};
    keyed.DstRect = {32, 0, 64, 32};
    keyed.DstAllocationIndex = 1, keyed.Color = kKey;
    GdiStream stream;
    stream.Add(DXGK_GDIOP_STRETCHBLT, stretch).Add(DXGK_GDIOP_TRANSPARENTBLT, keyed);
    // Counted before the run, since the engine's list may already hold earlier draws.
    const ULONG draws = static_cast<ULONG>(simhw::CommandEngine::Of(*Hw())->ThreeD().Draws().size());
    const simdxgk::RenderKmResult r = Run(Call(stream));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0].size(), 2 * 366u);
    EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->ThreeD().Draws().size(), draws + 2);
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 0; x < 64; x++) {
            // The default covers pixels that no record draws: the left half below row 16 must keep
            // its old value exactly. The plain stretch may differ by 1 per Near, while keyed and
            // untouched pixels get no tolerance.
            uint32_t want = TargetPixel(x, y), by = 0;
            if (x < 32 && y < 16) {
                want = ScaledTexel(source, 64, 32, stretch.SrcRect, stretch.DstRect, x, y, false);
                by = 1;
            } else if (x >= 32) {
                const uint32_t texel = ScaledTexel(source, 64, 32, keyed.SrcRect, keyed.DstRect, x, y, true);
                // A texel whose colour bits equal the key is not drawn, so the old target pixel
                // stays the expected one.
                if ((texel & 0xFFFFFF) != kKey)
                    want = texel;
            }
            ASSERT_TRUE(Near(Pixel<uint32_t>(target_, x, y), want, by))
                << std::hex << Pixel<uint32_t>(target_, x, y) << " for " << want << std::dec << " at " << x << "," << y;
        }
}

// ClearType rectangles of 24 rows without a gamma table read their alpha
// rows from the video area window, copied there first; the others read the
// alpha surface itself.
TEST_F(RenderKmTest, ClearTypeStagesTwentyFourAlphaRowsThroughTheVideoWindow)
{
    BootGdi();
    const simdxgk::Allocation tiledAlpha = Primary(0, 64, 32);
    // Guards the last case, which means nothing unless this surface really is tiled.
    ASSERT_TRUE(Record(tiledAlpha).tiled);
    const ULONG window = adapter_->Hw.Layout.VideoArea;
    ASSERT_NE(window, 0u);
    // The first case meets every condition for staging, and each later one breaks a single
    // condition: 27 - 4 = 23 rows, a gamma table, or a tiled alpha surface. A gamma value of
    // 0xFFFFFFFF stands for no table.
    const struct {
        const char *name;
        RECT dst;
        UINT gamma, alphaIndex;
        bool staged;
    } cases[] = {
        {"TwentyFourRows", {8, 4, 40, 28}, 0xFFFFFFFF, 0, true},
        {"TwentyThreeRows", {8, 4, 40, 27}, 0xFFFFFFFF, 0, false},
        {"WithAGammaTable", {8, 4, 40, 28}, 0, 0, false},
        {"ATiledAlphaSurface", {8, 4, 40, 28}, 0xFFFFFFFF, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DXGK_GDIARG_CLEARTYPEBLEND ct = {};
        ct.DstRect = c.dst;
        ct.DstAllocationIndex = 1, ct.AlphaSurfAllocationIndex = c.alphaIndex, ct.GammaSurfAllocationIndex = 0;
        ct.Gamma = c.gamma;
        // Both colours are the same, so the expected words do not depend on which one the driver
        // picks for the running system version.
        ct.Color = ct.Color2 = 0x00FF8000;
        GdiStream stream;
        stream.Add(DXGK_GDIOP_CLEARTYPEBLEND, ct);
        const DirectRender d = RenderDirect(gdi_, stream, {&source_, &target_, &tiledAlpha});
        ASSERT_EQ(d.status, STATUS_SUCCESS);
        // The staging copy takes 18 words ahead of the template. Making t point past it lets the
        // same template indices serve staged and direct cases.
        const size_t staging = c.staged ? 18 : 0;
        ASSERT_EQ(d.words.size(), staging + 366);
        const ULONG *t = d.words.data() + staging;
        // The text colour goes to the second program as four floats; with a
        // gamma table the source's description goes to 3072 as well.
        const ULONG P = QxgmBltScratchAddress(adapter_);
        float red, green;
        std::memcpy(&red, &t[52], 4);
        std::memcpy(&green, &t[53], 4);
        EXPECT_EQ(t[50], 0x41440003u);
        EXPECT_EQ(t[51], P + (c.gamma == 0xFFFFFFFF ? 2304 : 1904));
        // Red is 0xFF / 255 = 1.0 and green is 0x80 / 255, about 0.502.
        EXPECT_FLOAT_EQ(red, 1.0f);
        EXPECT_FLOAT_EQ(green, 128 / 255.0f);
        if (c.gamma != 0xFFFFFFFF) {
            EXPECT_EQ(t[60], 0x41440003u);
            EXPECT_EQ(t[61], P + 3072);
            EXPECT_EQ(std::vector<ULONG>(t + 62, t + 66), std::vector<ULONG>(t + 287, t + 291));
        }
        if (!c.staged) {
            EXPECT_NE(d.words[0], QXGM_2D_PLANE_MASK);
            // Offset 1148 can be used as it stands because there is no staging copy ahead of the
            // template in these cases.
            const auto source = std::find_if(d.patches.begin(), d.patches.end(), [](const auto &l) { return l.PatchOffset == 1148; });
            ASSERT_NE(source, d.patches.end()) << "the template reads the alpha surface";
            EXPECT_EQ(source->AllocationIndex, c.alphaIndex);
            continue;
        }
        const QxgmAllocation &alpha = Record(source_);
        const ULONG descriptor = 80u << 16 | alpha.pitch;
        // Positions and sizes are packed with y from bit 13 up and x below: 8 is column 8 of row
        // 0, 4 << 13 | 8 is column 8 of row 4, and 24 << 13 | 32 is 32 columns by 24 rows, the
        // size of {8, 4, 40, 28}. Word 5 is zero because the alpha surface's patch fills it.
        const std::vector<ULONG> copy = {QXGM_2D_PLANE_MASK, 0xFFFFFFFF, 0x11CCB100, window, descriptor, 0, descriptor,
                                         8, 4u << 13 | 8, 24u << 13 | 32,
                                         0x54005803, 0x55004802, window, 0x55000008, 1, 0x55360004, 1, 0x18040000};
        EXPECT_EQ(std::vector<ULONG>(d.words.begin(), d.words.begin() + 18), copy);
        ASSERT_EQ(d.patches.size(), 1u + 1 + 3) << "the alpha rows, the destination and the blend's reads of it";
        // Byte 20 is word 5 of the copy, the zero in the expected words above.
        EXPECT_EQ(d.patches[0].PatchOffset, 20u);
        EXPECT_EQ(d.patches[0].AllocationIndex, 0u);
        EXPECT_EQ(d.patches[0].DriverId, 1u);
        // The template's own offset of 904 moves by the 18 staging words, 72 bytes. Forgetting
        // that shift would patch the wrong word.
        EXPECT_EQ(d.patches[1].PatchOffset, 72u + 904);
        // The template reads the window, at its top rows.
        EXPECT_EQ(t[1132 / 4], window);
        // The same window appears here shifted right by 14, in the low 18 bits; the mask leaves
        // out the other bits of the word.
        EXPECT_EQ(t[1148 / 4] & 0x3FFFF, (window >> 14) & 0x3FFFF);
        float top;
        std::memcpy(&top, &t[15], 4);
        // The rectangle starts at row 4, but the staged rows start at row 0 of the window, so the
        // source's top edge has to be 0, not 4.
        EXPECT_FLOAT_EQ(top, 0.0f) << "the source's top edge";
    }
}

// Doubling the size sends the blend to the 3D template. Both kinds of alpha share one layout and
// differ in the constant and the blend word.
TEST_F(RenderKmTest, AStretchedAlphaBlendCarriesItsConstantAndBlendState)
{
    BootGdi();
    const ULONG P = QxgmBltScratchAddress(adapter_);
    const struct {
        const char *name;
        UCHAR constant, perPixel;
        ULONG blendWord;
    } cases[] = {{"ConstantAlpha", 0x40, 0, 0x39A1CD}, {"PerPixelAlpha", 255, 1, 0x1420A1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DXGK_GDIARG_ALPHABLEND a = {};
        a.SrcRect = {0, 0, 16, 16};
        a.DstRect = {0, 0, 32, 32};
        a.DstAllocationIndex = 1, a.SourceConstantAlpha = c.constant, a.AlphaFormat = c.perPixel;
        GdiStream stream;
        stream.Add(DXGK_GDIOP_ALPHABLEND, a);
        const DirectRender d = RenderDirect(gdi_, stream, {&source_, &target_});
        ASSERT_EQ(d.status, STATUS_SUCCESS);
        ASSERT_EQ(d.words.size(), 366u);
        // The constant is passed as a fraction of 255: 0x40 becomes about 0.251 and 255 becomes
        // 1.0. Its bit pattern is expected four times in a row.
        const float alpha = c.constant / 255.0f;
        ULONG word;
        std::memcpy(&word, &alpha, 4);
        EXPECT_EQ(std::vector<ULONG>(d.words.begin() + 50, d.words.begin() + 56),
                  (std::vector<ULONG>{0x41440003, P + 1536, word, word, word, word}));
        EXPECT_EQ(d.words[309], c.blendWord);
        EXPECT_EQ(d.words[141], P + 1792);
    }
}

TEST(RenderKmVersionTest, ClearTypeTakesTheSecondColourAfterTheFirstWindows7Builds)
{
    const struct {
        // The build number counts only for version 6.1, where 7072 is the first to use the second
        // colour. Version 6.2 build 100 qualifies despite its lower build, and 7.0 despite its
        // lower minor number, so major and minor must be compared first.
        ULONG major, minor, build;
        BOOLEAN second;
    } cases[] = {{6, 1, 7071, FALSE}, {6, 1, 7072, TRUE}, {6, 0, 6002, FALSE}, {6, 2, 100, TRUE}, {7, 0, 0, TRUE}};
    for (const auto &c : cases) {
        simnt::SetVersion(c.major, c.minor, c.build);
        EXPECT_EQ(QxgmGdiUsesSecondColour(), c.second) << c.major << "." << c.minor << "." << c.build;
    }
    // The simulated version outlives this test, and the loop ends at 7.0.0, so a 6.1 build is set
    // again for tests that run afterwards.
    simnt::SetVersion(6, 1, 7600);
}

} // namespace
} // namespace display_test
