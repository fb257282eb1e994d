// Resources through the runtime's table: creation, destruction and opening
// reach the common layer and the kernel driver on a started board; the
// records are read back from the driver's resource and the kernel's
// allocations. The format translations and fill values are checked against
// values computed here.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "resources_fixture.h"
#include "hw/formats.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "resource/tile.h"
#include "state/state_block.h"
#include "surface/surface.h"
#include "view/view.h"
#include "wire/private_data.h"

namespace
{

// ---- Formats ---------------------------------------------------------------------

struct FormatCase {
    // Ends up in the name of the instantiated test, so each row needs its own name made of
    // letters, digits and underscores only.
    const char *name;
    // back differs from d3d where several formats share one code: D16Lockable (70) and D16 (80)
    // both give 55, which comes back as 70. A zero in back means the code leads to no D3D format,
    // as for R8G8B8's 148.
    uint32_t d3d, code, back; // back: the format the code maps to
};
const FormatCase kFormatCases[] = {
    {"A8R8G8B8", 21, 80, 21},      {"R8G8B8", 20, 148, 0},      {"D16Lockable", 70, 55, 70},
    {"D16", 80, 55, 70},           {"D24S8", 75, 144, 75},      {"FrontEndStencil", 74, 144, 75},
    {"Index16", 101, 126, 100},    {"P8", 41, 61, 41},          {"Palette155", 155, 61, 41},
    {"A1", 118, 66, 118},          {"YUY2", hwFourCc("YUY2"), 69, hwFourCc("YUY2")},
    {"NV12", hwFourCc("NV12"), 95, hwFourCc("NV12")},           {"YV12", hwFourCc("YV12"), 95, hwFourCc("NV12")},
    {"DXT5", hwFourCc("DXT5"), 74, hwFourCc("DXT4")},           {"INTZ", hwFourCc("INTZ"), 144, 75},
    {"UYVY", hwFourCc("UYVY"), 68, hwFourCc("UYVL")},           {"NULL", hwFourCc("NULL"), 80, 21},
    {"A32B32G32R32F", 116, 2, 116},
};

// Only carries the row. The instantiated tests run as Table/FormatCodes, so the plain TEST that
// uses the same suite name further down is a separate suite and the two fixture types do not
// clash.
class FormatCodes : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatCodes, TranslateBothWays)
{
    const FormatCase &c = GetParam();
    // A start value that no row expects, so a translation that reported success without writing
    // its output would fail the comparison.
    uint32_t code = 0xDEAD;
    ASSERT_EQ(D3dFormatToFormatCode(c.d3d, &code), S_OK);
    EXPECT_EQ(code, c.code);
    uint32_t back = 0xDEAD;
    // The answer comes twice, as the return value and through the pointer. For a code without a
    // format both have to be 0, so the output must be written in that case as well.
    EXPECT_EQ(FormatCodeToD3dFormat(c.code, &back), c.back);
    EXPECT_EQ(back, c.back);
}
INSTANTIATE_TEST_SUITE_P(Table, FormatCodes, ::testing::ValuesIn(kFormatCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(FormatCodes, UnknownFormatsAreRefusedAndUnknownCodesGiveZero)
{
    // A refused format must leave the caller's variable alone; the 7 set here has to survive every
    // call of the loop.
    uint32_t code = 7;
    for (uint32_t format : {0u, 19u, 27u, 99u, 117u, 159u, hwFourCc("ABCD")}) {
        EXPECT_EQ(D3dFormatToFormatCode(format, &code), E_INVALIDARG) << format;
        EXPECT_EQ(code, 7u);
    }
    // The output pointer is optional, and null is passed here. Code 148 is in the list because it
    // works one way only: R8G8B8 translates to it, but nothing is given back.
    for (uint32_t c : {1u, 3u, 87u, 148u, 200u})
        EXPECT_EQ(FormatCodeToD3dFormat(c, nullptr), 0u) << c;
}

// Packs one colour through ConvertFillColor and returns the first bytes as a little-endian word.
// The bytes argument is the size of one element in the format, and everything after it in the
// 16-byte output has to be zero.
uint32_t FillWord(uint32_t format, uint32_t color, uint32_t gamma = 0, uint32_t bytes = 4)
{
    // The conversion gets a resource in which only the format is set, so it can depend on no other
    // field here.
    HwResource r = {};
    r.format = format;
    uint8_t out[16];
    // Filled with a non-zero pattern first, so that the zeros expected behind the element must
    // have been written by the conversion itself.
    std::memset(out, 0xCC, sizeof out);
    ConvertFillColor(gamma, &r, out, color);
    for (uint32_t i = bytes; i < 16; i++)
        EXPECT_EQ(out[i], 0) << "byte " << i << " of format " << format;
    uint32_t word = 0;
    // Formats of one or two bytes copy only that much. The rest of the word stays zero, so 565
    // data compares as 0xFC08 and not with neighbouring bytes mixed in.
    std::memcpy(&word, out, bytes < 4 ? bytes : 4);
    return word;
}

TEST(FillColor, PacksTheColourInTheSurfaceFormat)
{
    // Red into YUY2: Y, U, Y, V of BT.601 studio range.
    EXPECT_EQ(FillWord(hwFourCc("YUY2"), 0xFFFF0000), 0xEF515A51u);
    // Each component keeps its top bits: red 0xFF gives 31 << 11 = 0xF800, green 0x80 gives 32 <<
    // 5 = 0x0400 and blue 0x40 gives 8, together 0xFC08. Alpha has no place in this format and is
    // dropped.
    EXPECT_EQ(FillWord(23, 0x80FF8040, 0, 2), 0xFC08u);
    // The same colour with one alpha bit and five bits for green: alpha 0x80 has its top bit set,
    // which gives 0x8000, and green 0x80 becomes 16 where the format before had 32.
    EXPECT_EQ(FillWord(25, 0x80FF8040, 0, 2), 0x8000u | 31u << 10 | 16u << 5 | 8u);
    // Red and blue change places while alpha and green stay: 0x11223344 becomes 0x11443322.
    EXPECT_EQ(FillWord(32, 0x11223344), 0x11443322u);
    // A palette surface takes the low byte of the colour as its index, and the other three
    // components are ignored.
    EXPECT_EQ(FillWord(41, 0x11223344, 0, 1), 0x44u);
    // 8-bit components widened to 10 bits by their top bits.
    EXPECT_EQ(FillWord(35, 0xC0FF8001), 3u << 30 | 0x3FFu << 20 | (0x80u << 2 | 2) << 10 | 0x004u);
    // Binary16 of 1.0 and of 128/255 (truncated), float of 1.0.
    EXPECT_EQ(FillWord(111, 0x00FF0000, 0, 2), 0x3C00u);
    // The expected half float is derived from the 32-bit float of the same value, so the test does
    // not depend on a conversion in the driver.
    const float half = 128.0f / 255.0f;
    uint32_t bits;
    std::memcpy(&bits, &half, 4);
    // Moves the exponent from a bias of 127 to one of 15 (minus 112) and cuts the mantissa to its
    // top 10 bits without rounding. For 128/255 the exponent 126 becomes 14 and the mantissa 4,
    // which gives 0x3804.
    const uint32_t expected = (bits >> 31) << 15 | (((bits >> 23) & 0xFF) - 112) << 10 | (bits >> 13 & 0x3FF);
    EXPECT_EQ(FillWord(111, 0x00800000, 0, 2), expected);
    EXPECT_EQ(FillWord(114, 0x00FF0000), 0x3F800000u);
}

TEST(FillColor, GammaEncodesColourComponentsOnly)
{
    // Alpha and red hold the same 0x40, so an encoding applied to alpha too would show at once:
    // red has to change and alpha has to stay.
    const uint32_t c = 0x40408020;
    // Raises the component to 1/2.2 and truncates the result: 0x20 (32) becomes 99, 0x40 (64)
    // becomes 136 and 0x80 (128) becomes 186. Rounding to the nearest value instead could differ
    // by one.
    auto encoded = [](uint32_t v) { return uint32_t(std::pow(float(v) / 255.0f, 0.45454544f) * 255.0f); };
    const uint32_t want = 0x40u << 24 | encoded(0x40) << 16 | encoded(0x80) << 8 | encoded(0x20);
    EXPECT_EQ(FillWord(21, c, 1), want);
    // With gamma off the same colour must pass through unchanged, so the difference seen above
    // comes from the gamma argument alone.
    EXPECT_EQ(FillWord(21, c, 0), c);
}

// ---- The content of an overlay texture's CPU copy ------------------------------------

class OverlayContent : public ::testing::Test
{
  protected:
    // The pitch is in bytes with no padding between rows: 1920 x 4 = 7680.
    static constexpr uint32_t kW = 1920, kH = 1080, kPitch = kW * 4;
    void SetUp() override
    {
        // Every test starts from a copy that is transparent black throughout, which the scan takes
        // as no content.
        pixels_.assign(size_t(kPitch) * kH, 0);
        resource_ = std::make_unique<HwResource>();
        // Clears the whole resource, so the tracked flag is off and the stored box is four zeros
        // before the first scan or merge.
        std::memset(resource_.get(), 0, sizeof(HwResource));
        resource_->record.width = kW, resource_->record.height = kH;
    }
    // Right and bottom are inclusive here, while the rectangle given to Merge excludes them:
    // Fill(16, 16, 31, 31) covers the same pixels as Merge(16, 16, 32, 32).
    void Fill(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t value)
    {
        for (uint32_t y = top; y <= bottom; y++)
            for (uint32_t x = left; x <= right; x++)
                std::memcpy(&pixels_[size_t(y) * kPitch + x * 4], &value, 4);
    }
    // Copies the stored box as left, top, right, bottom. Four zeros do not mean an empty area:
    // they stand for the whole surface.
    std::vector<uint32_t> Box() const
    {
        const uint32_t *b = hwContentBox(resource_.get());
        return {b[0], b[1], b[2], b[3]};
    }
    // Scans the whole copy and stores the box in the resource. The result tells whether content
    // was found, which the box alone cannot tell, since four zeros are stored in more than one
    // case.
    bool Track() { return TrackOverlayContent(pixels_.data(), kPitch, resource_.get()); }
    // Reports one updated rectangle without a scan of the rest. The coordinates are signed, so a
    // rectangle may begin left of or above the copy.
    void Merge(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        const OverlayContentUpdate update = {pixels_.data(), kPitch, {left, top, right, bottom}, resource_.get()};
        MergeOverlayContentRect(&update);
    }
    std::vector<uint8_t> pixels_;
    std::unique_ptr<HwResource> resource_;
};

// In the lower half every third row from the bottom and every third column
// is looked at: a block over x 401-500, y 600-700 is seen from (402, 602)
// to (498, 698), and stored 6 wider on every side.
TEST_F(OverlayContent, TheScannedBoxIsPadded)
{
    // A block that begins and ends off the grid of threes, so the scan cannot see its exact edges.
    // The padding is what covers the missed pixels: 402 - 6 = 396 lies left of the block's true
    // edge at 401.
    Fill(401, 600, 500, 700, 0xFF204060);
    EXPECT_TRUE(Track());
    EXPECT_EQ(Box(), (std::vector<uint32_t>{396, 596, 504, 704}));
    // This flag decides what a later merge does: with it an update widens the stored box, without
    // it the update replaces the box.
    EXPECT_NE(resource_->videoFlags & kHwVideoContentTracked, 0u);
}

TEST_F(OverlayContent, EdgeToEdgeTransparentBlackAndNothingAreTheWholeSurface)
{
    // Nothing has been drawn yet, so the scan finds no content and reports false; the opaque black
    // further down stores the same four zeros but reports true.
    EXPECT_FALSE(Track());
    EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 0, 0, 0}));
    Fill(0, 0, kW - 1, kH - 1, 0xFF000000);
    EXPECT_TRUE(Track());
    EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 0, 0, 0}));
    // With colour the box stays, unpadded since it starts at column 0: the
    // last column looked at is 1917 and the top row 2.
    Fill(0, 0, kW - 1, kH - 1, 0xFF0000FF);
    // 1917 is the last multiple of 3 below the width (639 x 3), and row 2 is what remains of 1079
    // after 359 steps of 3. The bottom row is looked at itself, so it is stored exactly.
    EXPECT_TRUE(Track());
    EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 2, 1917, 1079}));
}

TEST_F(OverlayContent, UpdatesMergeReplaceOrClearTheBox)
{
    // Gives the merges a tracked box to start from, {396, 596, 504, 704}; the order of the steps
    // matters, as each one works on the box the one before it left.
    Fill(401, 600, 500, 700, 0xFF204060);
    Track();
    // Content in a tracked box widens it.
    Fill(1000, 100, 1100, 200, 0xFFFFFFFF);
    // The result is the union of both rectangles, with the update taken as given and not padded:
    // the top falls from 596 to 100 and the right side grows from 504 to 1101.
    Merge(1000, 100, 1101, 201);
    EXPECT_EQ(Box(), (std::vector<uint32_t>{396, 100, 1101, 704}));
    // An empty update inside a box that reaches far beyond it keeps the box.
    Merge(1200, 900, 1300, 1000);
    EXPECT_EQ(Box(), (std::vector<uint32_t>{396, 100, 1101, 704}));
    // An empty update over the whole box clears it.
    Fill(0, 0, kW - 1, kH - 1, 0);
    // The rectangle encloses the stored box {396, 100, 1101, 704} on all four sides and the pixels
    // have just been cleared, so no content can remain anywhere in the box.
    Merge(390, 95, 1105, 708);
    EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 0, 0, 0}));
    // Untracked, content replaces whatever was stored.
    resource_->videoFlags = 0;
    // The pixels are drawn before the merge because the merge looks at them to decide whether the
    // rectangle holds content.
    Fill(16, 16, 31, 31, 0xFF00FF00);
    Merge(16, 16, 32, 32);
    EXPECT_EQ(Box(), (std::vector<uint32_t>{16, 16, 32, 32}));
    // An update past the copy is cut to it.
    Merge(-50, -50, 5000, 5000);
    // The green block still lies inside the rectangle, so it counts as content. The negative
    // corner is cut to 0 and 5000 to the width and height, and the sides are stored as they are,
    // not as four zeros.
    EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 0, 1920, 1080}));
}

// ---- Resources through the device ------------------------------------------------------

TEST_F(Resources, RenderTargetAndVertexBufferReachTheKernel)
{
    Spec target;
    target.flags = D3DDDIRF_RENDERTARGET;
    HwResource *rt = Make(target);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->record.usage & kResUsageRenderTarget, kResUsageRenderTarget);
    EXPECT_EQ(rt->record.kind, kResKind2D);
    EXPECT_EQ(rt->record.format, 80u);
    EXPECT_EQ(rt->format, D3DDDIFMT_A8R8G8B8);
    EXPECT_EQ(rt->record.layout & kResLayoutRgba8, kResLayoutRgba8);
    // The runtime's own handle for the resource is the address of the token in the newest made_
    // entry, so this has to be compared before another resource is created.
    EXPECT_EQ(rt->svc.runtimeResource, &made_.back()->token);
    // The record leads back to the driver resource that contains it, and the view checked below
    // points at the record, not at the driver resource.
    EXPECT_EQ(rt->record.runtimeHandle, rt);
    ASSERT_NE(rt->targetViews, nullptr);
    // targetViews is an array with one view per sub-resource; a plain target has a single one, at
    // index 0.
    const auto *view = static_cast<const CilView *>(rt->targetViews[0]);
    EXPECT_EQ(view->kind, uint32_t(kCilViewRenderTarget));
    EXPECT_EQ(view->resource, &rt->record);
    const simdxgk::Allocation *a = Placed(rt->record.allocRecords[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->segmentId, 0u);
    EXPECT_EQ(view->firstSubresource, 0u);
    EXPECT_EQ(view->format, 80u);

    Spec buffer;
    // A buffer is described as a surface of one row whose width is its size in bytes.
    buffer.format = D3DDDIFMT_VERTEXDATA, buffer.flags = D3DDDIRF_VERTEXBUFFER, buffer.width = 4096,
    buffer.height = 1;
    HwResource *vb = Make(buffer);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->record.kind, kResKindBuffer);
    // The mask keeps only the buffer kinds, so equality also proves that the resource was not
    // marked as another kind of buffer.
    EXPECT_EQ(vb->record.usage & kResUsageBuffers, kResUsageVertexBuffer);
    EXPECT_EQ(vb->targetViews, nullptr);
    const simdxgk::Allocation *b = Placed(vb->record.allocRecords[0]);
    ASSERT_NE(b, nullptr);
    // At least the bytes asked for; the allocation may be larger than the buffer.
    EXPECT_GE(b->info.Size, 4096u);
    // The default keeps buffers without a system-memory copy.
    EXPECT_EQ(vb->shadow, nullptr);

    // Taken while both resources are alive and compared after the board is idle. Only a fall is
    // asked for, not a fall by two, because a pooled resource can share its kernel allocation with
    // others.
    const size_t live = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(Destroy(rt), S_OK);
    EXPECT_EQ(Destroy(vb), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_LT(simd3dkmt::LiveAllocationCount(), live);
    // Gone handles are answered without being read.
    EXPECT_EQ(Destroy(rt), S_OK);
}

// One combination of creation flags and format with the bits it has to produce in the record's
// four words.
struct UsageCase {
    const char *name;
    uint32_t flags, format;
    // Other bits may be set too, and a zero column checks nothing in its word. The usage column
    // does more: it also decides which views must exist, so a row has to name texture and depth
    // usage in full.
    uint32_t usage, hints, layout, state; // bits that must be set
};
const UsageCase kUsageCases[] = {
    {"Texture", D3DDDIRF_TEXTURE, D3DDDIFMT_A8R8G8B8, kResUsageTexture, 0, kResLayoutRgba8, 0},
    {"DepthStencil", D3DDDIRF_ZBUFFER, D3DDDIFMT_D24S8, kResUsageDepth | kResUsageStencil, 0, 0, 0},
    {"DepthByName", D3DDDIRF_ZBUFFER, hwFourCc("24S8"), kResUsageDepth | kResUsageStencil, 0, 0, 0},
    {"DynamicIndexBuffer", D3DDDIRF_INDEXBUFFER | D3DDDIRF_DYNAMIC, D3DDDIFMT_INDEX16, kResUsageIndexBuffer,
     kResHintDynamic, 0, 0},
    {"VertexAndIndex", D3DDDIRF_INDEXBUFFER | D3DDDIRF_VERTEXBUFFER, D3DDDIFMT_VERTEXDATA, kResUsageVertexBuffer,
     0, 0, 0x100},
    {"NotLockableShared", D3DDDIRF_RENDERTARGET | D3DDDIRF_NOTLOCKABLE | D3DDDIRF_SHAREDRESOURCE,
     D3DDDIFMT_X8R8G8B8, kResUsageRenderTarget, 0, 0, kResStateNotLockable | kResStateShared},
    {"AutogenTexture", D3DDDIRF_TEXTURE | D3DDDIRF_AUTOGENMIPMAP, D3DDDIFMT_R5G6B5, kResUsageTexture, 0,
     kResLayoutAutoMips, 0},
    {"PaletteIsLinear", D3DDDIRF_TEXTURE, D3DDDIFMT_P8, kResUsageTexture, 0, kResLayoutLinear, 0},
    {"Nv12DecodeTargetIsLinearVideo", D3DDDIRF_DECODERENDERTARGET, hwFourCc("NV12"),
     kResUsageVideo | kResUsageDecodeTarget, 0, kResLayoutLinear, kResStateNotLockable},
};

class ResourceUsage : public Resources, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(ResourceUsage, FlagsAndFormatSetTheUsageWords)
{
    const UsageCase &c = GetParam();
    Spec s;
    s.flags = c.flags, s.format = c.format;
    // Buffers get a single row of 256 bytes, since the default of 64 x 64 describes a surface.
    if (c.flags & (D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER)) {
        s.width = 256, s.height = 1;
    }
    HwResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->record.usage & c.usage, c.usage);
    EXPECT_EQ(r->record.hints & c.hints, c.hints);
    EXPECT_EQ(r->record.layout & c.layout, c.layout);
    EXPECT_EQ(r->record.state & c.state, c.state);
    // The request names one level only; the chain is filled in by the driver: 64, 32, 16, 8, 4, 2,
    // 1 makes seven.
    if (c.flags & D3DDDIRF_AUTOGENMIPMAP) {
        EXPECT_EQ(r->record.mipCount, 7u); // 64 x 64 down to 1 x 1
    }
    // Checked in both directions: a texture or depth view has to exist when the row names that
    // usage and must be absent when it does not.
    EXPECT_EQ(r->textureView != nullptr, (c.usage & kResUsageTexture) != 0);
    EXPECT_EQ(r->depthView != nullptr, (c.usage & kResUsageDepth) != 0);
    EXPECT_EQ(Destroy(r), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Table, ResourceUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Resources, MultisampleTypesGiveFourSamplesOrOne)
{
    // The arguments are type and quality. Type 1 is the non-maskable type, where the quality picks
    // the samples: 2 gives four, while 3 falls back to one.
    EXPECT_EQ(MultisampleCountFromType(16, 0), 4u);
    EXPECT_EQ(MultisampleCountFromType(17, 0), 1u);
    EXPECT_EQ(MultisampleCountFromType(1, 2), 4u);
    EXPECT_EQ(MultisampleCountFromType(1, 3), 1u);
    EXPECT_EQ(MultisampleCountFromType(0, 0), 1u);
    Spec s;
    s.flags = D3DDDIRF_RENDERTARGET, s.msType = 16;
    HwResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->record.layout & kResLayoutMultisample, kResLayoutMultisample);
    EXPECT_EQ(Destroy(r), S_OK);
    // A type without support is not an error: creation succeeds and the target gets a single
    // sample.
    s.msType = 17;
    r = Make(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->record.sampleCount, 1u);
    EXPECT_EQ(r->record.layout & kResLayoutMultisample, 0u);
    EXPECT_EQ(Destroy(r), S_OK);
}

// One change to an otherwise valid request and the answer it must get.
struct RefusalCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and have to
    // work on the argument alone.
    void (*mutate)(D3DDDIARG_CREATERESOURCE &);
    HRESULT result;
};
// Surfaces have to form whole faces: 3 surfaces with 2 levels leave half a face, and a cube of 5
// single-level surfaces lacks its sixth. Too many decode targets is the one row that answers
// E_OUTOFMEMORY rather than E_INVALIDARG.
const RefusalCase kRefusals[] = {
    {"NoSurfaceList", [](D3DDDIARG_CREATERESOURCE &c) { c.pSurfList = nullptr; }, E_INVALIDARG},
    {"NoSurfaces", [](D3DDDIARG_CREATERESOURCE &c) { c.SurfCount = 0; }, E_INVALIDARG},
    {"PartialFace", [](D3DDDIARG_CREATERESOURCE &c) { c.SurfCount = 3, c.MipLevels = 2; }, E_INVALIDARG},
    {"CubeOfFiveFaces",
     [](D3DDDIARG_CREATERESOURCE &c) { c.Flags |= D3DDDIRF_CUBEMAP, c.SurfCount = 5; }, E_INVALIDARG},
    {"UnknownFormat", [](D3DDDIARG_CREATERESOURCE &c) { c.Format = 27; }, E_INVALIDARG},
    {"ZeroWidth", [](D3DDDIARG_CREATERESOURCE &c) { const_cast<D3DDDI_SURFACEINFO *>(c.pSurfList)->Width = 0; },
     E_INVALIDARG},
    {"HugeTexture",
     [](D3DDDIARG_CREATERESOURCE &c) {
         // The list is const in the request but points into the test's own vector, which is not
         // const, so it may be written through the cast.
         auto *s = const_cast<D3DDDI_SURFACEINFO *>(c.pSurfList);
         // 65536 in each direction is 2^48 texels, or 2^50 bytes at four bytes each. A size
         // computed in 32 bits would wrap to a small number and let the request through.
         s->Width = s->Height = 0x10000, s->Depth = 0x10000, c.Flags |= D3DDDIRF_VOLUME;
     },
     E_INVALIDARG},
    {"TooManyDecodeTargets",
     [](D3DDDIARG_CREATERESOURCE &c) { c.Flags = D3DDDIRF_DECODERENDERTARGET, c.SurfCount = 33; }, E_OUTOFMEMORY},
};

class CreationRefusals : public Resources, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(CreationRefusals, AllocateAndCountNothing)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE, s.surfaces = 40;
    made_.push_back(std::make_unique<Made>());
    Made &m = *made_.back();
    // Forty entries, although the request starts with one surface: the rows raise the count to as
    // much as 33, and the driver must still find real entries for all of them.
    m.surfaces.assign(40, D3DDDI_SURFACEINFO{64, 64, 1, nullptr, 256, 0});
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFMT_A8R8G8B8, c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = m.surfaces.data();
    c.SurfCount = 1, c.MipLevels = 1, c.Flags = D3DDDIRF_TEXTURE, c.hResource = &m.token;
    GetParam().mutate(c);
    // Counted after the request is complete and just before the call, so any difference afterwards
    // belongs to the refused creation.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(F().pfnCreateResource(Dev(), &c), GetParam().result);
    // On failure the runtime's token must still be in hResource; on success the driver replaces it
    // with its own handle.
    EXPECT_EQ(c.hResource, &m.token);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, CreationRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Resources, AFailedAllocationAtAnyStepLeaksNothing)
{
    Spec s;
    // Both usages are asked for, so creation makes a target view and a texture view and has more
    // steps at which an allocation can fail.
    s.flags = D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE;
    // The device's object table lives from the first resource on.
    EXPECT_EQ(Destroy(Make(s)), S_OK);
    EXPECT_TRUE(WaitIdle());
    // The baseline is taken after a first resource has come and gone and the board is idle;
    // otherwise the table made for that first resource would count as a leak in every round.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    bool created = false;
    // Each round lets a number of heap allocations pass and fails the next one. The failure moves
    // one step further each time, until a creation gets through and ends the loop.
    for (uint32_t after = 0; after < 64 && !created; after++) {
        simwin32::FailHeapAllocations(after, 1);
        HwResource *r = nullptr;
        const HRESULT hr = Create(s, &r);
        // Switched off before anything else runs, so the clean-up and the checks of this round are
        // not hit by the failure.
        simwin32::FailHeapAllocations(0, 0);
        if (SUCCEEDED(hr)) {
            created = true;
            EXPECT_EQ(Destroy(r), S_OK);
            EXPECT_TRUE(WaitIdle());
        }
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "failing after " << after;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "failing after " << after;
    }
    // Shows that the sweep got past every failing step within its 64 rounds; without it a creation
    // that failed each time would pass the leak checks unnoticed.
    EXPECT_TRUE(created);
}

TEST_F(Resources, DestroyUnbindsStreamsAndSamplers)
{
    Spec buffer;
    buffer.format = D3DDDIFMT_VERTEXDATA, buffer.flags = D3DDDIRF_VERTEXBUFFER, buffer.width = 1024,
    buffer.height = 1;
    HwResource *vb = Make(buffer);
    Spec texture;
    texture.flags = D3DDDIRF_TEXTURE;
    HwResource *tex = Make(texture);
    ASSERT_TRUE(vb && tex);
    HardwareDevice *hw = Device()->hw;
    // Stream 3 with offset 0 and a stride of 16 bytes. It is bound through the hardware device's
    // own entries and not through the runtime's table.
    D3DDDIARG_SETSTREAMSOURCE stream = {3, vb, 0, 16};
    ASSERT_EQ(hwCall(hw, kHwSetStreamSource, reinterpret_cast<HwWord>(&stream)), S_OK);
    // 257 is D3D9's first vertex texture sampler, and its texture is kept directly after those of
    // the pixel samplers, at index kPixelSamplers.
    ASSERT_EQ(hwCall(hw, kHwSetTexture, 257, reinterpret_cast<HwWord>(tex)), S_OK);
    // Required before the destruction: if the binding had not taken effect, the null checks at the
    // end would pass without proving anything.
    ASSERT_EQ(Device()->state.streams[3].buffer, vb);
    ASSERT_EQ(Device()->state.textures[kPixelSamplers], tex);
    EXPECT_EQ(Destroy(vb), S_OK);
    EXPECT_EQ(Destroy(tex), S_OK);
    // The slots have to be emptied by the destruction itself, as the device state would otherwise
    // keep pointers to resources that are gone.
    EXPECT_EQ(Device()->state.streams[3].buffer, nullptr);
    EXPECT_EQ(Device()->state.textures[kPixelSamplers], nullptr);
}

TEST_F(Resources, LeftoversAreDestroyedWithTheDevice)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE;
    // The handles are dropped on purpose, so nothing but the device can still release these two
    // textures.
    ASSERT_NE(Make(s), nullptr);
    ASSERT_NE(Make(s), nullptr);
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 2u);
    // The fixture's teardown checks that no heap block or allocation stays.
}

TEST_F(Resources, ASharedTextureOpensOnASecondDevice)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE | D3DDDIRF_SHAREDRESOURCE;
    s.format = D3DDDIFMT_A8R8G8B8;
    HwResource *created = Make(s);
    ASSERT_NE(created, nullptr);
    // Gathers what another opener would receive: the private data kept at creation and every
    // allocation with its own private data.
    Shared shared = ShareOf(created);
    // The data is held as 32-bit words, so the count is multiplied by 4 to compare it with a size
    // in bytes.
    ASSERT_EQ(shared.data.size() * 4, size_t(kHwSharedDataBytes)) << "what creation gave the runtime";
    ASSERT_FALSE(shared.allocations.empty());
    simd3d9::Runtime *second = Second();
    HwResource *opened = nullptr;
    ASSERT_EQ(Open(shared, &opened, second), S_OK);
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(opened, created);
    EXPECT_EQ(opened->record.width, 64u);
    EXPECT_EQ(opened->record.format, 80u);
    EXPECT_EQ(opened->format, D3DDDIFMT_A8R8G8B8);
    EXPECT_EQ(opened->record.layout & kResLayoutOpened, kResLayoutOpened);
    // The creator did not ask for this flag; opening adds it, so the second device cannot lock the
    // shared texture.
    EXPECT_NE(opened->flags & D3DDDIRF_NOTLOCKABLE, 0u);
    EXPECT_NE(opened->textureView, nullptr);
    // Both name the same memory.
    const simdxgk::Allocation *mine = Placed(created->record.allocRecords[0]);
    // The two resources have separate records and handles, so the addresses behind them are
    // compared to show that the memory is shared and not copied.
    const simdxgk::Allocation *theirs = Placed(opened->record.allocRecords[0]);
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->address, theirs->address);
    // A resource of one device is foreign to the other.
    EXPECT_EQ(Destroy(opened), S_OK);
    // The first device answered S_OK to a handle it does not know, and its own texture must still
    // be listed afterwards. The opened resource stays alive until its own device destroys it
    // below.
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 1u);
    EXPECT_EQ(Destroy(opened, second), S_OK);
    EXPECT_EQ(Destroy(created), S_OK);
}

struct PrefixCase {
    const char *name;
    // The table writes most positions as 2 + n: two leading words come first, and n counts the
    // words of the description that follows them.
    uint32_t word; // of the 36 words of the private data
    uint32_t value;
    // In bytes, and 144 is the full 36 words. It is given to the driver as it stands, so it need
    // not be a multiple of 4.
    uint32_t size = 144;
};
// Each row spoils one value in data that is otherwise valid for a 64 x 64 texture with one level.
// Its full chain has 7 levels, so 8 is one too many, and one level of one face allows a single
// sub-resource, so 2 is refused.
const PrefixCase kHostilePrefixes[] = {
    {"ShortData", 0, kHwSharedMagic, 143},
    {"WrongMagic", 0, 0xBABECAFF},
    {"SecondWordSet", 1, 1},
    {"DimensionZero", 2 + 2, 0},
    {"DimensionSix", 2 + 2, 6},
    {"DepthZero", 2 + 5, 0},
    {"DepthPast2048", 2 + 5, 2049},
    {"NoSubresources", 2 + 9, 0},
    {"MoreSubresourcesThanLevelsTimesFaces", 2 + 9, 2},
    {"LevelsPastTheChain", 2 + 7, 8},
    {"UnknownFormatCode", 2 + 33, 3},
    {"NoFormatForATexture", 2 + 33, 0},
    {"UnknownUsageBit", 2 + 28, kResUsageTexture | 0x8000},
    {"UnknownHintBit", 2 + 29, 0x1},
    {"SystemPlacement", 2 + 1, 1},
    {"SampleCountTwo", 2 + 11, 2},
    {"HugeSize", 2 + 3, 0x7FFFFFFF},
};

class HostilePrefixes : public Resources, public ::testing::WithParamInterface<PrefixCase>
{
};

TEST_P(HostilePrefixes, AreRefusedWithNothingMade)
{
    const PrefixCase &c = GetParam();
    Spec s;
    s.flags = D3DDDIRF_TEXTURE | D3DDDIRF_SHAREDRESOURCE;
    HwResource *created = Make(s);
    ASSERT_NE(created, nullptr);
    // Real data from a successful creation, so the refusal can only come from the one word or the
    // size changed next.
    Shared shared = ShareOf(created);
    shared.data[c.word] = c.value;
    // Rounds up to whole words: 143 bytes still keep 36 words, so the data behind the pointer is
    // complete and only the stated size is short.
    shared.data.resize(c.size / 4 + (c.size % 4 ? 1 : 0));
    // Brought up before the heap is counted, because its adapter and device take heap blocks of
    // their own.
    simd3d9::Runtime *second = Second();
    auto *device = static_cast<D3D9Device *>(second->DriverDevice());
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    D3DDDIARG_OPENRESOURCE open = {};
    open.NumAllocations = UINT(shared.allocations.size());
    open.pOpenAllocationInfo = shared.allocations.data();
    open.pPrivateDriverData = shared.data.data();
    // The row's size and not that of the vector. This is why the entry is called directly here:
    // the fixture's Open always passes whole words and would turn 143 into 144.
    open.PrivateDriverDataSize = c.size;
    open.hResource = &openToken_;
    EXPECT_EQ(second->Funcs().pfnOpenResource(second->DriverDevice(), &open), E_INVALIDARG);
    EXPECT_EQ(open.hResource, &openToken_);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    // The set of the second device, where the opened resource would have been listed; the
    // creator's device still holds its own texture.
    EXPECT_EQ(drvSetCount(&device->objects, kObjectResource), 0u);
    EXPECT_EQ(Destroy(created), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Table, HostilePrefixes, ::testing::ValuesIn(kHostilePrefixes),
                         [](const auto &param) { return std::string(param.param.name); });

// A surface the kernel made (the shared primary) opens from its standard
// allocation data alone.
class KernelSurfaces : public Resources
{
  protected:
    void TearDown() override
    {
        // The test owns these allocations, as the driver only opens them. They go before the base
        // teardown, which checks that no allocation is left.
        for (D3DKMT_HANDLE h : standard_)
            simdxgk::DestroyAllocations(index_, {h});
        Resources::TearDown();
    }
    // The shared primary the graphics kernel makes for a mode.
    simdxgk::Allocation Primary(uint32_t width, uint32_t height)
    {
        // The mode's size and format, a refresh rate of 60/1 and video source 0.
        D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {width, height, D3DDDIFMT_X8R8G8B8, {60, 1}, 0};
        simdxgk::Allocation made;
        EXPECT_EQ(simdxgk::CreateStandardAllocation(index_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data,
                                                    &made),
                  STATUS_SUCCESS);
        // Remembered by handle, so that teardown can destroy it whatever the test does with the
        // copy it gets back.
        standard_.push_back(made.handle);
        return made;
    }
    // Opens the allocation through the test's own device. Flags and rotation are zero unless a
    // test asks for a full-screen open.
    HRESULT OpenKernelSurface(std::vector<uint8_t> &data, D3DKMT_HANDLE handle, HwResource **out, UINT flags = 0,
                              UINT rotation = 0)
    {
        D3DDDI_OPENALLOCATIONINFO allocation = {handle, data.data(), UINT(data.size())};
        D3DDDIARG_OPENRESOURCE open = {};
        // One allocation and no private data for the resource itself: that pointer stays null and
        // its size zero, unlike with a shared texture.
        open.NumAllocations = 1;
        open.pOpenAllocationInfo = &allocation;
        open.hResource = &openToken_;
        open.Flags = flags;
        open.Rotation = rotation;
        const HRESULT hr = F().pfnOpenResource(Dev(), &open);
        *out = SUCCEEDED(hr) ? static_cast<HwResource *>(open.hResource) : nullptr;
        return hr;
    }
    std::vector<D3DKMT_HANDLE> standard_;
};

TEST_F(KernelSurfaces, TheSharedPrimaryOpensFromItsAllocationData)
{
    simdxgk::Allocation made = Primary(640, 480);
    ASSERT_EQ(made.privateData.size(), sizeof(__CilStandardAllocationData));
    __CilStandardAllocationData d;
    // Copied out of the byte vector so that the fields can be read as a properly aligned
    // structure.
    std::memcpy(&d, made.privateData.data(), sizeof d);
    HwResource *primary = nullptr;
    ASSERT_EQ(OpenKernelSurface(made.privateData, made.handle, &primary), S_OK);
    ASSERT_NE(primary, nullptr);
    const CilResource &r = primary->record;
    EXPECT_EQ(r.width, 640u);
    EXPECT_EQ(r.height, 480u);
    EXPECT_EQ(r.format, 81u);
    EXPECT_EQ(primary->format, uint32_t(D3DDDIFMT_X8R8G8B8));
    // The segment chosen by the kernel driver decides the placement: segment 1 is local memory,
    // and the other one is non-local.
    EXPECT_EQ(r.placement, d.segmentId == 1 ? uint32_t(kCilPlaceLocal) : uint32_t(kCilPlaceNonLocal));
    EXPECT_EQ(r.usage & (kResUsageRenderTarget | kResUsagePrimary), kResUsageRenderTarget | kResUsagePrimary);
    EXPECT_NE(r.layout & kResLayoutRgba8, 0u);
    EXPECT_EQ((r.layout & kResLayoutTiled) != 0, (d.tiled & 1) != 0);
    EXPECT_NE(r.state & kResStateOwnDescription, 0u);
    // The surface's description: the mode's source and refresh rate.
    EXPECT_EQ(r.vidPnSourceId, d.userWords[1]);
    EXPECT_EQ(r.refreshNumerator, 60u);
    EXPECT_EQ(r.refreshDenominator, 1u);
    // The open passed no flags, so these were worked out from the allocation data.
    EXPECT_EQ(primary->flags & (D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET), D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET);
    ASSERT_GE(r.allocRecordCount, 1u);
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
    // The resource uses the kernel's own allocation instead of making one. Destroying it leaves
    // that allocation in place, which is why the same handle can be opened a second time below.
    EXPECT_EQ(svc->allocationHandle, made.handle);
    ASSERT_NE(primary->targetViews, nullptr);
    EXPECT_EQ(Destroy(primary), S_OK);
    // A full-screen open of a surface turned a quarter swaps its sides.
    ASSERT_EQ(OpenKernelSurface(made.privateData, made.handle, &primary, D3DDDIORF_FULLSCREEN, 2), S_OK);
    // The allocation is still 640 x 480; only the opened resource reports 480 x 640, together with
    // the rotation it was given.
    EXPECT_EQ(primary->record.width, 480u);
    EXPECT_EQ(primary->record.height, 640u);
    EXPECT_EQ(primary->record.rotation, 2u);
    EXPECT_EQ(Destroy(primary), S_OK);
}

// Holds no expected result, since every row has to be refused with E_INVALIDARG.
struct StandardCase {
    const char *name;
    void (*mutate)(std::vector<uint8_t> &);
};
// Overwrites the low bytes of a field in the raw data. The byte count has to match the field:
// segmentId is one byte wide, and the default of four would change the fields behind it too.
void SetStandard(std::vector<uint8_t> &data, size_t offset, uint32_t value, size_t bytes = 4)
{
    std::memcpy(data.data() + offset, &value, bytes);
}
// The size must match exactly, as 191 and 193 bytes are both refused. Segments other than 1 and 2
// are unknown. A 640 x 480 surface of four bytes per pixel needs at least 1,228,800 bytes, so a
// stated size of 4096 cannot hold it.
const StandardCase kHostileStandardData[] = {
    {"ShortData", [](std::vector<uint8_t> &d) { d.resize(191); }},
    {"LongData", [](std::vector<uint8_t> &d) { d.resize(193); }},
    {"NoSegment",
     [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, segmentId), 0, 1); }},
    {"ThirdSegment",
     [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, segmentId), 3, 1); }},
    {"ZeroWidth", [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, width), 0); }},
    {"HugeHeight",
     [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, height), 0x10001); }},
    {"UnknownFormatCode",
     [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, formatCode), 3); }},
    {"SmallerThanItsSurface",
     [](std::vector<uint8_t> &d) { SetStandard(d, offsetof(__CilStandardAllocationData, size), 4096); }},
};

class HostileStandardData : public KernelSurfaces, public ::testing::WithParamInterface<StandardCase>
{
};

TEST_P(HostileStandardData, IsRefusedWithNothingMade)
{
    simdxgk::Allocation made = Primary(640, 480);
    // Changes the test's copy only; the kernel's allocation stays valid, and teardown still
    // destroys it by its handle.
    GetParam().mutate(made.privateData);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    HwResource *opened = nullptr;
    EXPECT_EQ(OpenKernelSurface(made.privateData, made.handle, &opened), E_INVALIDARG);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, HostileStandardData, ::testing::ValuesIn(kHostileStandardData),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Resources, OpeningWithoutAllocationsIsRefused)
{
    Shared empty;
    // Data of the full 36 words that starts with the right magic, but with no allocation to go
    // with it.
    empty.data.assign(36, 0);
    empty.data[0] = kHwSharedMagic;
    HwResource *opened = nullptr;
    // The fixture's Open also checks that a refused call leaves the runtime's token in hResource.
    EXPECT_EQ(Open(empty, &opened, runtime_), E_INVALIDARG);
}

// ---- Options ------------------------------------------------------------------------

class ResourceOptions : public Resources
{
  protected:
    void SetUp() override
    {
        // The first option is a negative one: setting it to 0 turns the system copies on, which
        // the default leaves off. The second allows the internal back buffer.
        SetUpOpened({{"QxGDW_D3D_DisableVBSysCache", 0}, {"QxGDW_D3D_CreateInternalBackBuffer", 1}});
    }
};

TEST_F(ResourceOptions, BuffersInVideoMemoryKeepASystemCopy)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER, s.width = 4096, s.height = 1;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    EXPECT_NE(vb->shadow, nullptr);
    EXPECT_EQ(vb->shadowState, uint32_t(kHwShadowAllocated));
    EXPECT_EQ(Destroy(vb), S_OK);
    // The driver uses these bytes in place, so the vector must outlive the buffer; the resource is
    // destroyed before the vector leaves scope.
    std::vector<uint8_t> bytes(4096);
    s.pool = D3DDDIPOOL_SYSTEMMEM, s.sysMem = bytes.data();
    vb = Make(s);
    ASSERT_NE(vb, nullptr);
    // The option is still on, but this buffer already lies in system memory, so a second copy
    // would gain nothing and none is made.
    EXPECT_EQ(vb->shadow, nullptr);
    EXPECT_EQ(vb->record.placement, uint32_t(kCilPlaceSystem));
    EXPECT_EQ(Destroy(vb), S_OK);
}

TEST_F(ResourceOptions, APrimaryGetsAnInternalBackBuffer)
{
    Spec s;
    s.flags = D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, s.format = D3DDDIFMT_X8R8G8B8;
    HwResource *primary = Make(s);
    ASSERT_NE(primary, nullptr);
    // One surface was asked for and two are reported: the back buffer is added as a second
    // sub-resource and gets its own target view.
    EXPECT_EQ(primary->surfaceCount, 2u);
    EXPECT_EQ(primary->record.subresourceCount, 2u);
    EXPECT_EQ(Device()->hw->internalBackBuffer, 1u);
    EXPECT_NE(Device()->hw->backBufferAllocation, 0u);
    ASSERT_NE(primary->targetViews, nullptr);
    EXPECT_NE(primary->targetViews[1], nullptr);
    EXPECT_EQ(Destroy(primary), S_OK);
    // The count on the hardware device has to fall again with the primary.
    EXPECT_EQ(Device()->hw->internalBackBuffer, 0u);
    // Only a single-surface primary gets one.
    s.flags = D3DDDIRF_RENDERTARGET;
    HwResource *target = Make(s);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->record.subresourceCount, 1u);
    EXPECT_EQ(Destroy(target), S_OK);
}

// ---- Locks ----------------------------------------------------------------------------

class Locks : public Resources
{
  protected:
    void SetUp() override
    {
        // Staged locks copy by the CPU until the 3D blit exists; with the
        // upload ring a NoSysLock buffer lock answers without a pointer.
        SetUpOpened({{"QxGDW_D3D_EnableTMPBuffer", 1}, {"QxGDW_UseCPUBlt", 1}});
    }
    // Takes the request by reference, because the driver writes the address and the pitches back
    // into it.
    HRESULT Lock(D3DDDIARG_LOCK &lock) { return F().pfnLock(Dev(), &lock); }
    HRESULT Unlock(HwResource *r, uint32_t sub = 0)
    {
        D3DDDIARG_UNLOCK unlock = {r, sub, 0};
        return F().pfnUnlock(Dev(), &unlock);
    }
    // A system-memory volume of A8R8G8B8 over the test's bytes.
    HwResource *SystemVolume()
    {
        // 16 x 8 x 4 texels of four bytes, 2048 in all. The volume lives in this vector, so a
        // second call of either system-memory helper would pull the memory from under the first
        // resource; each test makes only one.
        bytes_.assign(16 * 8 * 4 * 4, 0);
        Spec s;
        s.flags = D3DDDIRF_TEXTURE | D3DDDIRF_VOLUME, s.pool = D3DDDIPOOL_SYSTEMMEM, s.sysMem = bytes_.data();
        s.width = 16, s.height = 8, s.depth = 4;
        return Make(s);
    }
    HwResource *SystemBuffer(uint32_t bytes)
    {
        bytes_.assign(bytes, 0);
        Spec s;
        s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER, s.pool = D3DDDIPOOL_SYSTEMMEM;
        s.sysMem = bytes_.data(), s.width = bytes, s.height = 1;
        return Make(s);
    }
    // A pattern that differs between neighbouring texels, rows and bytes, so swapped or shifted
    // data shows: Texel(1, 2, 1) is 5 + 22 + 67 + 3 = 97.
    static uint8_t Texel(uint32_t x, uint32_t y, uint32_t b) { return uint8_t(x * 5 + y * 11 + b * 67 + 3); }
    std::vector<uint8_t> bytes_;
};

// A texture in video memory locks through the common layer: the bytes
// written in rows reach the adapter at the texture's own places, and a
// read-only lock hands them back in rows.
TEST_F(Locks, AVideoMemoryTextureLocksThroughTheCommonLayer)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE, s.format = D3DDDIFMT_R5G6B5;
    HwResource *tex = Make(s);
    ASSERT_NE(tex, nullptr);
    const CilResource &r = tex->record;
    // The comparison below reads whole elements at their places in memory, which works only while
    // the surface is not kept in the split layout.
    ASSERT_EQ(r.layout & kResLayoutCompressionMask, 0u) << "channels kept in one element";
    ASSERT_EQ(r.bitsPerElement, 16u);
    constexpr uint32_t n = 2;
    // With no flags and no region the lock is writable and covers the whole sub-resource.
    D3DDDIARG_LOCK lock = {};
    lock.hResource = tex;
    ASSERT_EQ(Lock(lock), S_OK);
    ASSERT_NE(lock.pSurfData, nullptr);
    // At least 128 bytes for 64 texels of two bytes. Rows may be padded, so the loops step by the
    // returned pitch.
    ASSERT_GE(lock.Pitch, 64u * n);
    auto *rows = static_cast<uint8_t *>(lock.pSurfData);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++)
            for (uint32_t b = 0; b < n; b++)
                rows[y * lock.Pitch + x * n + b] = Texel(x, y, b);
    EXPECT_EQ(tex->lockCount, 1u);
    EXPECT_EQ(Device()->hw->outstandingLocks, 1u);
    ASSERT_EQ(Unlock(tex), S_OK);
    EXPECT_EQ(tex->lockCount, 0u);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
    // The staging lock and the allocation's own lock must both be released, not just the counts
    // the driver keeps per resource and device.
    EXPECT_EQ(r.subresources[0].stagingLocks, 0u);
    EXPECT_EQ(r.allocRecords[0].lockDepth, 0);
    const uint8_t *adapter = AdapterBytes(r);
    ASSERT_NE(adapter, nullptr);
    // Mismatches are counted over all 8192 bytes and checked once, so a broken layout gives one
    // failure instead of thousands.
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++)
            for (uint32_t b = 0; b < n; b++)
                wrong += adapter[Place(r, x, y) + b] != Texel(x, y, b);
    EXPECT_EQ(wrong, 0u);

    D3DDDIARG_LOCK back = {};
    back.hResource = tex;
    back.Flags = D3DDDILF_READONLY | D3DDDILF_AREAVALID;
    // Left 8, top 4, right 16, bottom 12. The returned address is that of texel (8, 4), so the
    // loops count from zero over 8 x 8 texels and add the corner to the expected value.
    back.Area = {8, 4, 16, 12};
    ASSERT_EQ(Lock(back), S_OK);
    const auto *seen = static_cast<const uint8_t *>(back.pSurfData);
    wrong = 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            for (uint32_t b = 0; b < n; b++)
                wrong += seen[y * back.Pitch + x * n + b] != Texel(8 + x, 4 + y, b);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Unlock(tex), S_OK);
    EXPECT_EQ(Destroy(tex), S_OK);
}

// A YUY2 surface maps its allocation whole, once: a rectangle lock points
// at the rectangle's first pair, a nested lock reuses the mapping, and the
// last unlock releases it with the bytes in place.
TEST_F(Locks, AVideoSurfaceMapsItsAllocationOnce)
{
    Spec s;
    s.format = hwFourCc("YUY2"), s.width = 32, s.height = 16;
    HwResource *yuy2 = Make(s);
    ASSERT_NE(yuy2, nullptr);
    const CilResource &r = yuy2->record;
    ASSERT_TRUE(r.layout & kResLayoutPacked);
    // Other allocations may be mapped already, so the test looks at the difference from this
    // count.
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    D3DDDIARG_LOCK whole = {};
    whole.hResource = yuy2;
    ASSERT_EQ(Lock(whole), S_OK);
    ASSERT_NE(whole.pSurfData, nullptr);
    EXPECT_EQ(whole.Pitch, r.subresources[0].pitch);
    D3DDDIARG_LOCK part = {};
    part.hResource = yuy2;
    part.Flags = D3DDDILF_AREAVALID;
    // Starts at pixel 4 of row 3: three pitches down and 4 x 2 = 8 bytes in. It is 6 pixels wide,
    // which is the 12 bytes written below.
    part.Area = {4, 3, 10, 7};
    ASSERT_EQ(Lock(part), S_OK);
    EXPECT_EQ(static_cast<uint8_t *>(part.pSurfData), static_cast<uint8_t *>(whole.pSurfData) + 3 * whole.Pitch + 8);
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks + 1) << "one mapping";
    // Two locks on one mapping: the depth counts the locks, and only the unlock that brings it to
    // zero may release the memory.
    EXPECT_EQ(r.allocRecords[0].lockDepth, 2);
    EXPECT_EQ(yuy2->specialLocks, 2u);
    std::memset(part.pSurfData, 0xA5, 12);
    EXPECT_EQ(Unlock(yuy2), S_OK);
    EXPECT_TRUE(r.allocRecords[0].recFlags & kAllocRecMapped) << "still locked once";
    EXPECT_EQ(Unlock(yuy2), S_OK);
    EXPECT_EQ(r.allocRecords[0].lockDepth, 0);
    EXPECT_FALSE(r.allocRecords[0].recFlags & kAllocRecMapped);
    EXPECT_EQ(r.allocRecords[0].lockAddress, nullptr);
    // An unlock too many is answered with success, and the count of outstanding locks checked at
    // the end shows that nothing was counted below zero.
    EXPECT_EQ(Unlock(yuy2), S_OK) << "not locked";
    const uint8_t *adapter = AdapterBytes(r);
    ASSERT_NE(adapter, nullptr);
    const uint32_t pitch = r.subresources[0].pitch;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 12; i++)
        wrong += adapter[3 * pitch + 8 + i] != 0xA5;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
}

// The runtime's NoSysLock and MightDrawFromLocked are not the common
// layer's notify-only and do-not-wait: a writable lock with them still
// marks the texture written.
TEST_F(Locks, RuntimeOnlyBitsStayOutOfTheCommonLayersWord)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE;
    HwResource *tex = Make(s);
    ASSERT_NE(tex, nullptr);
    const CilResource &r = tex->record;
    // The field has to start at zero, or the value found after the lock would say nothing about
    // the lock.
    ASSERT_EQ(r.subresources[0].stateWord & kSubStateCompressionMask, 0u);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = tex;
    lock.Flags = D3DDDILF_NOSYSLOCK | D3DDDILF_MIGHTDRAWFROMLOCKED;
    ASSERT_EQ(Lock(lock), S_OK);
    // Both low bits of the field are set by the lock itself, before any unlock. A lock mistaken
    // for a notification would leave them clear.
    EXPECT_EQ(r.subresources[0].stateWord & kSubStateCompressionMask, 3u << kSubStateCompressionShift);
    EXPECT_NE(r.state & kResStateCompressed, 0u);
    EXPECT_EQ(Unlock(tex), S_OK);
}

TEST_F(Locks, AReadOnlyBoxOfASystemVolumePointsAtItsTexel)
{
    HwResource *volume = SystemVolume();
    ASSERT_NE(volume, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = volume;
    // In the order left, top, right, bottom, front, back, so this is the single texel (3, 2) of
    // slice 1.
    lock.Box = {3, 2, 4, 3, 1, 2};
    lock.Flags = D3DDDILF_READONLY | D3DDDILF_BOXVALID;
    ASSERT_EQ(Lock(lock), S_OK);
    const CilSubresource &s = volume->record.subresources[0];
    EXPECT_EQ(lock.Pitch, s.pitch);
    EXPECT_EQ(lock.SlicePitch, s.slicePitch);
    // One slice, two rows and 3 x 4 = 12 bytes in. With the pitches the fixture passes, 64 and
    // 512, that is 512 + 128 + 12 = 652 bytes from the start.
    EXPECT_EQ(static_cast<uint8_t *>(lock.pSurfData), s.slices[0].cpuAddress + s.slicePitch + 2 * s.pitch + 12);
    EXPECT_EQ(volume->lockCount, 1u);
    EXPECT_EQ(Unlock(volume), S_OK);
    EXPECT_EQ(volume->lockCount, 0u);
    // An unlock of what is not locked changes nothing and counts nothing down.
    EXPECT_EQ(Unlock(volume), S_OK);
    EXPECT_EQ(volume->lockCount, 0u);
}

TEST_F(Locks, WritableBufferLocksWidenTheDirtyRange)
{
    HwResource *vb = SystemBuffer(4096);
    ASSERT_NE(vb, nullptr);
    // The ranges are offset and size: 100 to 140, then 20 to 60. The buffer keeps one span and no
    // list, so the result is 20 to 140 with the untouched gap from 60 to 100 included.
    for (D3DDDIRANGE range : {D3DDDIRANGE{100, 40}, D3DDDIRANGE{20, 40}}) {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = vb;
        lock.Range = range;
        lock.Flags = D3DDDILF_RANGEVALID | D3DDDILF_NOSYSLOCK;
        ASSERT_EQ(Lock(lock), S_OK);
        EXPECT_EQ(lock.pSurfData, nullptr); // the runtime keeps its own pointer
    }
    EXPECT_EQ(vb->dirtyStart, 20u);
    EXPECT_EQ(vb->dirtyEnd, 140u);
    EXPECT_NE(vb->record.state & 0x2, 0u); // written by the CPU
    D3DDDIARG_LOCK whole = {};
    whole.hResource = vb;
    // The range is flagged valid but left at zero offset and size, which stands for the whole
    // buffer and widens the span to all 4096 bytes.
    whole.Flags = D3DDDILF_RANGEVALID | D3DDDILF_NOSYSLOCK;
    ASSERT_EQ(Lock(whole), S_OK);
    EXPECT_EQ(vb->dirtyStart, 0u);
    EXPECT_EQ(vb->dirtyEnd, 4096u);
}

// Without the upload ring a NoSysLock buffer lock takes the common route:
// it answers the application's own bytes at the range, and still widens
// the dirty range and marks the buffer written by the CPU.
class LocksWithoutRing : public Locks
{
  protected:
    // The same set-up as its base class except for the upload ring's option, which is left out.
    void SetUp() override { SetUpOpened({{"QxGDW_UseCPUBlt", 1}}); }
};

TEST_F(LocksWithoutRing, ANoSysLockBufferLockAnswersTheApplicationsBytes)
{
    HwResource *vb = SystemBuffer(4096);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = vb;
    lock.Range = {100, 40};
    lock.Flags = D3DDDILF_RANGEVALID | D3DDDILF_NOSYSLOCK;
    ASSERT_EQ(Lock(lock), S_OK);
    // The address lies in the application's own memory, 100 bytes in, with no copy between.
    EXPECT_EQ(lock.pSurfData, bytes_.data() + 100);
    EXPECT_EQ(vb->dirtyStart, 100u);
    EXPECT_EQ(vb->dirtyEnd, 140u);
    EXPECT_NE(vb->record.state & 0x2, 0u); // written by the CPU
    EXPECT_EQ(Unlock(vb), S_OK);
}

TEST_F(Locks, ANotLockableTargetIsNeverMapped)
{
    Spec s;
    s.flags = D3DDDIRF_RENDERTARGET | D3DDDIRF_NOTLOCKABLE;
    HwResource *rt = Make(s);
    ASSERT_NE(rt, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = rt;
    EXPECT_EQ(Lock(lock), E_FAIL);
    EXPECT_EQ(lock.pSurfData, nullptr);
    // A failed lock must not be counted, since no unlock will follow to count it down.
    EXPECT_EQ(rt->lockCount, 0u);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
}

TEST_F(Locks, NotifyOnlyAsynchronousLocksMarkTheBufferDirty)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC, s.width = 2048, s.height = 1;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCKASYNC lock = {};
    lock.hResource = vb;
    lock.Flags = D3DDDILAF_NOTIFYONLY;
    // The lock hands out no memory and answers E_NOTIMPL, but it is not without effect: the whole
    // buffer, 0 to 2048, is marked dirty.
    EXPECT_EQ(F().pfnLockAsync(Dev(), &lock), E_NOTIMPL);
    EXPECT_EQ(vb->dirtyStart, 0u);
    EXPECT_EQ(vb->dirtyEnd, 2048u);
    EXPECT_EQ(vb->lockCount, 0u);
}

TEST_F(Locks, NoOverwriteAsynchronousLocksReuseTheMapping)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC, s.width = 2048, s.height = 1;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCKASYNC lock = {};
    lock.hResource = vb;
    // The discard comes first because it gives the buffer fresh memory and maps it; the
    // no-overwrite lock that follows depends on that mapping.
    lock.Flags = D3DDDILAF_DISCARD;
    ASSERT_EQ(F().pfnLockAsync(Dev(), &lock), S_OK);
    ASSERT_NE(lock.pSurfData, nullptr);
    EXPECT_EQ(vb->renameCount, 1u);
    std::memset(lock.pSurfData, 0x5A, 2048);
    void *mapped = lock.pSurfData;
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    D3DDDIARG_LOCKASYNC again = {};
    again.hResource = vb;
    again.Flags = D3DDDILAF_NOOVERWRITE | D3DDDILAF_RANGEVALID;
    // Only the offset shows in the answer: the address has to be the earlier mapping plus 64.
    again.Range = {64, 16};
    ASSERT_EQ(F().pfnLockAsync(Dev(), &again), S_OK);
    EXPECT_EQ(again.pSurfData, static_cast<uint8_t *>(mapped) + 64);
    // An unchanged count shows that the second lock did not go back to the runtime for a mapping.
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks);
    EXPECT_EQ(vb->lockCount, 2u);
    D3DDDIARG_UNLOCKASYNC unlock = {vb, 0, 0};
    EXPECT_EQ(F().pfnUnlockAsync(Dev(), &unlock), S_OK);
    EXPECT_EQ(vb->asyncUnlocked, 1u);
    // Two locks and one unlock leave one lock open.
    EXPECT_EQ(vb->lockCount, 1u);
}

struct LockRefusal {
    const char *name;
    // Also receives the volume, which the foreign-handle row needs to build an address inside it.
    void (*mutate)(D3DDDIARG_LOCK &, HwResource *);
    HRESULT result;
};
// The volume is 16 x 8 x 4, so a right edge of 17 and a back of 5 are each one too far, and the
// range would end at 0xFFFFFFF8 in 2048 bytes. The foreign handle points at readable memory inside
// a live resource, yet it is not a listed handle.
const LockRefusal kLockRefusals[] = {
    {"IndexPastTheCount", [](D3DDDIARG_LOCK &l, HwResource *) { l.SubResourceIndex = 1; }, E_INVALIDARG},
    {"TwoRegionFlags", [](D3DDDIARG_LOCK &l, HwResource *) { l.Flags |= D3DDDILF_AREAVALID; }, E_INVALIDARG},
    {"InvertedBox", [](D3DDDIARG_LOCK &l, HwResource *) { l.Box = {4, 0, 3, 1, 0, 1}; }, E_INVALIDARG},
    {"BoxPastTheWidth", [](D3DDDIARG_LOCK &l, HwResource *) { l.Box = {0, 0, 17, 1, 0, 1}; }, E_INVALIDARG},
    {"BoxPastTheDepth", [](D3DDDIARG_LOCK &l, HwResource *) { l.Box = {0, 0, 1, 1, 3, 5}; }, E_INVALIDARG},
    {"RangePastTheEnd",
     [](D3DDDIARG_LOCK &l, HwResource *) { l.Flags = D3DDDILF_READONLY | D3DDDILF_RANGEVALID, l.Range = {8, 0xFFFFFFF0}; },
     E_INVALIDARG},
    {"PitchQueryBit", [](D3DDDIARG_LOCK &l, HwResource *) { l.Flags |= 1u << 29; }, E_INVALIDARG},
    {"AddressQueryBit", [](D3DDDIARG_LOCK &l, HwResource *) { l.Flags |= 1u << 31; }, E_INVALIDARG},
    {"ForeignHandle", [](D3DDDIARG_LOCK &l, HwResource *r) { l.hResource = &r->record; }, HRESULT(0x88760082)},
    {"NoHandle", [](D3DDDIARG_LOCK &l, HwResource *) { l.hResource = nullptr; }, HRESULT(0x88760082)},
};

class LockRefusals : public Locks, public ::testing::WithParamInterface<LockRefusal>
{
};

TEST_P(LockRefusals, ChangeNothing)
{
    HwResource *volume = SystemVolume();
    ASSERT_NE(volume, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = volume;
    lock.Box = {0, 0, 1, 1, 0, 1};
    lock.Flags = D3DDDILF_READONLY | D3DDDILF_BOXVALID;
    GetParam().mutate(lock, volume);
    // A byte copy of the whole resource, taken just before the call, so a change to any field is
    // noticed and not just one to the lock count.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(volume),
                                reinterpret_cast<uint8_t *>(volume) + sizeof(HwResource));
    const std::vector<uint8_t> bytes = bytes_;
    EXPECT_EQ(Lock(lock), GetParam().result);
    EXPECT_EQ(lock.pSurfData, nullptr);
    EXPECT_EQ(std::memcmp(before.data(), volume, sizeof(HwResource)), 0);
    EXPECT_EQ(bytes_, bytes);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, LockRefusals, ::testing::ValuesIn(kLockRefusals),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Locks, DestroyedHandlesAreAnsweredUnread)
{
    HwResource *volume = SystemVolume();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(Destroy(volume), S_OK);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = volume;
    // The pointer dangles by now, so the driver may only look it up and must not follow it. The
    // answers differ by entry: lock and unlock share one code, while the asynchronous lock and the
    // rename give E_INVALIDARG.
    EXPECT_EQ(Lock(lock), HRESULT(0x88760082));
    EXPECT_EQ(Unlock(volume), HRESULT(0x88760082));
    D3DDDIARG_LOCKASYNC async = {};
    async.hResource = volume;
    EXPECT_EQ(F().pfnLockAsync(Dev(), &async), E_INVALIDARG);
    D3DDDIARG_RENAME rename = {volume, 0, nullptr};
    EXPECT_EQ(F().pfnRename(Dev(), &rename), E_INVALIDARG);
}

// ---- Priority and residency ------------------------------------------------------------

TEST_F(Resources, PriorityGoesToTheRuntimeWithTheResource)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE;
    HwResource *tex = Make(s);
    ASSERT_NE(tex, nullptr);
    D3DDDIARG_SETPRIORITY priority = {tex, 0x78000000};
    ASSERT_EQ(F().pfnSetPriority(Dev(), &priority), S_OK);
    // The runtime passes the resource's kernel resource to the thunk.
    const auto &calls = simd3dkmt::PriorityCalls();
    // Exactly one call must have been logged. The log is held by reference, so the check at the
    // end would also see a call caused by the foreign handle.
    ASSERT_EQ(calls.size(), 1u);
    const D3DKMT_HANDLE kernel = runtime_->Device().FindKernelResource(&made_.back()->token);
    ASSERT_NE(kernel, 0u);
    EXPECT_EQ(calls[0].resource, kernel);
    // The thunk takes either a resource or a list of allocations; here the resource stands for all
    // of its allocations.
    EXPECT_TRUE(calls[0].allocations.empty());
    EXPECT_EQ(calls[0].priority, 0x78000000u);
    // An address inside a live resource is not a handle and must be refused before it reaches the
    // runtime.
    D3DDDIARG_SETPRIORITY foreign = {&tex->record, 1};
    EXPECT_EQ(F().pfnSetPriority(Dev(), &foreign), E_INVALIDARG);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Resources, ResidencyAnswersByTheRuntimesStatus)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE;
    HwResource *a = Make(s), *b = Make(s);
    ASSERT_TRUE(a && b);
    HANDLE list[2] = {a, b};
    D3DDDIARG_QUERYRESOURCERESIDENCY query = {list, 2};
    struct {
        UINT status;
        HRESULT result;
    } const answers[] = {{1, S_OK}, {2, HRESULT(0x08760876)}, {3, HRESULT(0x08760875)}, {7, E_FAIL}};
    // The simulated kernel gives the same status for every resource during one round.
    for (const auto &answer : answers) {
        simd3dkmt::SetResidency(answer.status);
        EXPECT_EQ(F().pfnQueryResourceResidency(Dev(), &query), answer.result) << answer.status;
    }
    // Resident resources are all asked about; the first that is not ends the answer.
    ASSERT_EQ(simd3dkmt::ResidencyQueries().size(), 2u + 1 + 1 + 1);
    // In the first round both resources were asked about in list order, so the second entry
    // belongs to the texture made last.
    EXPECT_EQ(simd3dkmt::ResidencyQueries()[1].resource,
              runtime_->Device().FindKernelResource(&made_[made_.size() - 1]->token));
    // Without any resource there is nothing to answer, which is a failure and not the resident
    // result.
    D3DDDIARG_QUERYRESOURCERESIDENCY empty = {list, 0};
    EXPECT_EQ(F().pfnQueryResourceResidency(Dev(), &empty), E_FAIL);
    HANDLE bad[2] = {a, nullptr};
    D3DDDIARG_QUERYRESOURCERESIDENCY withNull = {bad, 2};
    // Set back to resident, as the loop ended with another status: the first texture then passes
    // and the query goes on to the null handle behind it.
    simd3dkmt::SetResidency(1);
    EXPECT_EQ(F().pfnQueryResourceResidency(Dev(), &withNull), E_INVALIDARG);
}

} // namespace
