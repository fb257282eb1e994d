// Level layout and allocation sizes. The known cases (the tail of a 9-level
// texture, invalid levels, linear row padding, the video and buffer sizes,
// tags and initial clears), then a matrix of sizes, formats and kinds in
// which every element of every slice is addressed the way the copy paths
// address it: every byte must lie inside the allocation and belong to one
// element only.
#include <sstream>

#include "resource/format.h"
#include "resource/layout.h"
#include "resource/tile.h"
#include "resource_fixture.h"

namespace
{

struct Built {
    // Owns the memory that r points into, so r and everything reached through it are valid only
    // while this Built lives. Moving a Built keeps r valid, because the block itself stays where
    // it is.
    std::unique_ptr<ResourceFixture::Block> block;
    CilResource *r = nullptr;
    HRESULT hr = E_FAIL;
    CilSubresource &Sub(uint32_t i) { return r->subresources[i]; }
    // Reads the first allocation record only. For resources with separate surfaces that is the
    // size of one surface, not of the whole resource.
    uint32_t Size() const { return r->allocRecords[0].size; }
};

struct Spec {
    // The defaults describe a 64x64 single-level tiled texture with 32-bit elements, which fills
    // exactly one tile. Tests change only the fields they are about.
    uint32_t kind = kResKind2D;
    uint32_t width = 64, height = 64, depth = 1, mips = 1, arraySize = 1;
    uint32_t format = kFmtR8G8B8A8Unorm;
    uint32_t usage = kResUsageTexture, layout = kResLayoutTiled, state = 0, hints = 0;
};

class LayoutTest : public ResourceFixture
{
  protected:
    // Carves and lays out a resource as creation does, with the format
    // class bits creation would set.
    Built Build(const Spec &s)
    {
        Built b;
        CilResourceDesc d{};
        d.kind = s.kind;
        // A volume level holds all its depth slices in one sub-resource, so only its levels are
        // counted: 4 levels give 4. Other kinds have one sub-resource per level and array slice: 2
        // levels of 3 slices give 6.
        d.subresourceCount = s.kind == kResKindVolume ? s.mips : s.mips * s.arraySize;
        d.depth = s.depth;
        d.usage = s.usage;
        d.layout = s.layout;
        d.state = s.state;
        d.hints = s.hints;
        uint32_t size = 0;
        // The record size has to be known before the block is allocated, and the same size goes to
        // the carving step below. EXPECT is used because ASSERT returns without a value, which a
        // function returning Built does not allow.
        EXPECT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
        b.block = MakeBlock(size);
        b.r = b.block->Record();
        FillHeader(b.r, d, s.width, s.height, s.mips, s.arraySize, s.format);
        if (fmtIsBlockCompressed(s.format))
            b.r->layout |= kResLayoutBlockCompressed;
        if (s.format == kFmtR8G8B8G8Unorm || s.format == kFmtG8R8G8B8Unorm)
            b.r->layout |= kResLayoutPacked;
        CilCreateArgs args = Args(b.r, size);
        EXPECT_EQ(resCarveRecord(Device(), &args), S_OK);
        b.r->bitsPerElement = fmtBitsPerElement(s.format);
        const bool tiled = b.r->layout & kResLayoutTiled;
        // Linear block formats are laid out in 4x4 blocks from the start, so the bits per texel
        // are multiplied by the 16 texels of a block: 4 bits become 64. Tiled ones enter the
        // layout calls with the per-texel value and are converted there; the DXT1 test checks that
        // 64 comes out.
        if (fmtIsBlockCompressed(s.format) && !tiled)
            b.r->bitsPerElement *= 16;
        // The allocation size is computed from the levels set up here, so it is skipped when the
        // setup fails. hr keeps the first failure, and the sizes mean nothing unless hr reports
        // success.
        b.hr = resSetupSubresources(b.r, Device());
        if (SUCCEEDED(b.hr))
            b.hr = resComputeAllocationSize(Device(), b.r);
        return b;
    }
    void TearDown() override { ResourceFixture::TearDown(); }
};

TEST_F(LayoutTest, NineLevelTextureFillsWholeTilesThenTheTail)
{
    Spec s;
    s.width = s.height = 256;
    s.mips = 9;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // A 16384-byte tile holds 64x64 elements of 32 bits. Level 0 is 256x256 and takes 4x4 = 16
    // tiles, level 1 takes 4 and level 2 takes 1, so they start at tiles 0, 16 and 20.
    const uint32_t wholeTiles[3] = {16, 4, 1}, wholeStart[3] = {0, 16, 20};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(b.Sub(i).sliceUnits, wholeTiles[i]) << "level " << i;
        EXPECT_EQ(b.Sub(i).slices[0].offset, wholeStart[i] * kTileBytes) << "level " << i;
        EXPECT_EQ(b.Sub(i).stateWord & kSubStateSmall, 0u);
    }
    // Levels 3 to 8 share tile 21. Each one starts at row 64 minus twice its own height: the
    // 32-row level at 0, the 16-row level at 32, and the 1-row level at 62.
    const uint32_t tileY[6] = {0, 32, 48, 56, 60, 62};
    for (uint32_t i = 3; i < 9; i++) {
        const CilSliceEntry &e = b.Sub(i).slices[0];
        EXPECT_EQ(e.offset, 21 * kTileBytes) << "level " << i;
        EXPECT_EQ(e.tileY, tileY[i - 3]) << "level " << i;
        EXPECT_EQ(e.tileX, 0u);
        EXPECT_EQ(e.log2Width, 8 - i);
        EXPECT_EQ(b.Sub(i).stateWord & kSubStateSmall, kSubStateSmall);
        EXPECT_EQ(b.Sub(i).paddedWidth, 1u << (8 - i));
    }
    // 21 whole tiles plus the shared tail tile make 22. The literal and the product together also
    // pin the tile size at 16384 bytes.
    EXPECT_EQ(b.Size(), 360448u);
    EXPECT_EQ(b.Size(), 22 * kTileBytes);
    EXPECT_TRUE(b.r->layout & kResLayoutPackedLastLevel);
}

// A 16-bit tile is twice as wide as tall: the tail levels of a single 2D
// texture are made square, each starting below the last.
TEST_F(LayoutTest, WideTileTailLevelsAreSquare)
{
    Spec s;
    s.format = kFmtR16Float;
    s.width = 64, s.height = 16, s.mips = 7;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // Level 0 fills tile 0 by itself, and levels 1 to 6 share tile 1. Level 1 is 32 rows high from
    // row 0, level 2 is 16 rows from row 32, and so on down to a single row at 62.
    const uint32_t tile[7] = {0, 1, 1, 1, 1, 1, 1}, tileY[7] = {0, 0, 32, 48, 56, 60, 62};
    for (uint32_t i = 0; i < 7; i++) {
        const CilSliceEntry &e = b.Sub(i).slices[0];
        EXPECT_EQ(e.offset, tile[i] * kTileBytes) << "level " << i;
        EXPECT_EQ(e.tileY, tileY[i]) << "level " << i;
        EXPECT_EQ(e.log2Width, 6 - i) << "level " << i;
        // The height exponent equals the width exponent although the texture is 64x16: level 0
        // gets 64 rows, not 16.
        EXPECT_EQ(e.log2Height, 6 - i) << "level " << i;
    }
    EXPECT_EQ(b.Size(), 2 * kTileBytes);
}

// The two smallest levels of a packed block-compressed chain sit side by
// side; after the conversion to blocks the positions are in blocks.
TEST_F(LayoutTest, LastBlockLevelSitsBesideTheOneBefore)
{
    Spec s;
    s.format = kFmtDxt1;
    s.width = s.height = 16, s.mips = 5;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(b.r->bitsPerElement, 64u);
    EXPECT_TRUE(b.r->state & kResStateBlockUnits);
    // The levels are 16, 8, 4, 2 and 1 texels wide, which makes 4, 2, 1, 1 and 1 blocks. Levels 3
    // and 4 both need one block and share row 7, at columns 0 and 1, so they differ only in tileX.
    const uint32_t tileX[5] = {0, 0, 0, 0, 1}, tileY[5] = {0, 4, 6, 7, 7}, log2[5] = {2, 1, 0, 0, 0};
    for (uint32_t i = 0; i < 5; i++) {
        const CilSliceEntry &e = b.Sub(i).slices[0];
        EXPECT_EQ(e.offset, 0u) << "level " << i;
        EXPECT_EQ(e.tileX, tileX[i]) << "level " << i;
        EXPECT_EQ(e.tileY, tileY[i]) << "level " << i;
        EXPECT_EQ(e.log2Width, log2[i]) << "level " << i;
    }
    EXPECT_EQ(b.Sub(0).width, 4u);
    EXPECT_EQ(b.Sub(4).width, 1u);
    EXPECT_EQ(b.Sub(0).paddedWidth, 64u) << "a tile of 64 blocks";
}

TEST_F(LayoutTest, LevelsBeyondWhatTheResourceCanHaveAreRefused)
{
    Spec s;
    // Sixteen levels are still within the chain of 17, so the refusal comes from the level index
    // alone: 15 is too high and 14 is the last one allowed. The volume below works the same way
    // with a chain of 14 levels, where index 12 is the last. The 4x4 case instead fails because
    // its chain is too short.
    s.width = 65536, s.height = 1, s.mips = 16; // the chain has 17 levels
    EXPECT_EQ(Build(s).hr, E_INVALIDARG) << "level 15";
    s.mips = 15;
    EXPECT_EQ(Build(s).hr, S_OK) << "level 14";
    s.width = 4, s.height = 4, s.mips = 4; // a chain of 3
    EXPECT_EQ(Build(s).hr, E_INVALIDARG);
    Spec v;
    v.kind = kResKindVolume, v.width = 8192, v.height = 1, v.depth = 1, v.mips = 14;
    EXPECT_EQ(Build(v).hr, E_INVALIDARG) << "volume level 13";
    v.mips = 13;
    EXPECT_EQ(Build(v).hr, S_OK);
    // An element size the tiled placement does not define.
    Spec odd;
    odd.format = kFmtR8G8B8; // 24 bits
    EXPECT_EQ(Build(odd).hr, E_INVALIDARG);
}

TEST_F(LayoutTest, ArraySlicesBeyondTheArrayAreRefused)
{
    Spec s;
    s.arraySize = 3;
    s.mips = 2;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // A header that claims fewer slices than the sub-resources name.
    b.r->arraySize = 2;
    // The record still holds six sub-resources, for slices 0 to 2, but the header now allows
    // slices 0 and 1 only. The size calculation must notice the third slice by itself, since the
    // setup step is not run again.
    EXPECT_EQ(resComputeAllocationSize(Device(), b.r), E_INVALIDARG);
}

TEST_F(LayoutTest, LinearRowsArePaddedForTheTextureUnit)
{
    Spec s;
    s.layout = kResLayoutLinear;
    s.width = 64;
    // Row counts go up to the next power of two, and those that are powers already stay: 5 becomes
    // 8, while 4 and 1 are unchanged. The slice pitch uses the padded count, not the real one.
    for (const auto &[rows, padded] : {std::pair{3u, 4u}, {5u, 8u}, {4u, 4u}, {9u, 16u}, {1u, 1u}}) {
        s.height = rows;
        Built b = Build(s);
        ASSERT_EQ(b.hr, S_OK);
        EXPECT_EQ(b.Sub(0).paddedHeight, padded) << rows << " rows";
        EXPECT_EQ(b.Sub(0).slicePitch, padded * b.Sub(0).pitch);
    }
    // Pitches: 512-bit rows, halved per level, never below 64 bytes; a
    // non-power-of-two width with levels goes to the next power of two.
    s.height = 64, s.width = 100, s.mips = 7;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // A width of 100 with levels is padded to 128, and 128 texels of 4 bytes make 512. Level 6
    // would come to 8 bytes and is held at the minimum of 64. rowBytes stays at the unpadded 100 x
    // 4 = 400.
    EXPECT_EQ(b.Sub(0).pitch, 512u);
    EXPECT_EQ(b.Sub(1).pitch, 256u);
    EXPECT_EQ(b.Sub(6).pitch, 64u);
    EXPECT_EQ(b.Sub(0).rowBytes, 400u);
    s.format = kFmtR32G32B32A32Float, s.width = 100, s.mips = 1;
    // With a single level the width is not taken to a power of two: 100 x 16 = 1600 bytes, and the
    // next multiple of 128 is 1664.
    EXPECT_EQ(Build(s).Sub(0).pitch, 1664u) << "128-bit rows of a non-power-of-two width align to 128 bytes";
}

TEST_F(LayoutTest, LinearBlockLevelsStartOnARowOfTheirPage)
{
    Spec s;
    s.format = kFmtDxt1;
    s.layout = kResLayoutLinear;
    s.hints = kResHintKeepLinear;
    s.width = 200, s.height = 200, s.mips = 8;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_TRUE(b.r->state & kResStateBlockUnits);
    EXPECT_EQ(b.Sub(0).width, 50u);
    // An array whose level rows do not fit the rest of a page.
    Spec a = s;
    a.width = 516, a.height = 36, a.arraySize = 3, a.mips = 10;
    Built c = Build(a);
    ASSERT_EQ(c.hr, S_OK);
    for (Built *built : {&b, &c})
        for (uint32_t i = 0; i < built->r->subresourceCount; i++) {
            const CilSliceEntry &e = built->Sub(i).slices[0];
            // The remainder is the position of the level within its page. It has to be a whole
            // number of rows, and tileY has to be that number: at a pitch of 1024, a level 2048
            // bytes into its page needs tileY 2.
            EXPECT_EQ(e.offset % kTileBytes % built->Sub(i).pitch, 0u) << "sub-resource " << i;
            EXPECT_EQ(e.tileY * built->Sub(i).pitch, e.offset % kTileBytes) << "sub-resource " << i;
        }
}

TEST_F(LayoutTest, SeparateSurfacesEachTakeTheirOwnAllocation)
{
    Spec s;
    s.layout = kResLayoutLinear;
    s.usage = kResUsageTexture | kResUsageIndependent;
    s.arraySize = 4;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // The size describes one surface, and each of the four starts at offset 0 of its own
    // allocation. What tells them apart is the allocation index packed into stateWord, which must
    // agree with the sub-resource number kept in the matching allocation record.
    EXPECT_EQ(b.Size(), b.Sub(0).slicePitch) << "one surface per allocation";
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(b.Sub(i).slices[0].offset, 0u);
        EXPECT_EQ((b.Sub(i).stateWord & kSubStateAllocMask) >> kSubStateAllocShift, i);
        EXPECT_EQ(b.r->allocRecords[i].subresource, i);
    }
    s.layout = kResLayoutTiled;
    Built t = Build(s);
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.Size(), kTileBytes);
    EXPECT_EQ((t.Sub(3).stateWord & kSubStateAllocMask) >> kSubStateAllocShift, 3u);
    // A volume marked so keeps each level's own slice count: the copies of
    // the first level never reach past the slices carved for the others.
    Spec v = s;
    v.kind = kResKindVolume, v.depth = 8, v.mips = 4, v.arraySize = 1;
    for (uint32_t layout : {kResLayoutTiled, kResLayoutLinear}) {
        v.layout = layout;
        Built b3 = Build(v);
        ASSERT_EQ(b3.hr, S_OK);
        // The depth halves with each level, 8, 4, 2 and then 1, so level 3 has a single slice
        // entry. Writing the eight slices of level 0 into it would run past the entries carved for
        // it.
        EXPECT_EQ(b3.Sub(3).depth, 1u);
        EXPECT_EQ(b3.Sub(3).slices[0].offset, 0u);
    }
}

TEST_F(LayoutTest, SizesOfBuffersAndVideoSurfaces)
{
    Spec buffer;
    buffer.kind = kResKindBuffer, buffer.width = 0x30000, buffer.height = 1, buffer.format = kFmtBuffer;
    buffer.layout = 0;
    EXPECT_EQ(Build(buffer).Size(), 0x30000u);
    // The chip code stays set for the rest of the test, so the video sizes below are computed for
    // chip 14 too. 0x30000 bytes are 192 KB and round up to 0x40000, while a size that is already
    // a multiple stays as it is.
    chip_.chipCode = kCilChip14;
    EXPECT_EQ(Build(buffer).Size(), 0x40000u) << "chip 14 texture buffers round to 256 KB";
    buffer.width = 0x40000;
    EXPECT_EQ(Build(buffer).Size(), 0x40000u);
    buffer.width = 0x30000, buffer.usage = kResUsageVertexBuffer;
    EXPECT_EQ(Build(buffer).Size(), 0x30000u);

    Spec decode;
    decode.usage = kResUsageDecodeTarget | kResUsageVideo, decode.format = kFmtNv12;
    decode.width = 1920, decode.height = 1080, decode.arraySize = 2;
    Built d = Build(decode);
    // 207 tiles are 3391488 bytes, enough for one 1920x1080 frame at 12 bits per pixel (3110400
    // bytes) but not for two. The size therefore covers one surface, and the second slice starts
    // at 0 again.
    EXPECT_EQ(d.Size(), 207u * kTileBytes);
    EXPECT_EQ(d.Sub(1).slices[0].offset, 0u);
    // The record lies inside the block that d owns, so it has to be released while d is still
    // alive. The decode target below is released as well, although its layout failed.
    ReleaseRecord(d.r);

    Spec planar;
    planar.format = kFmtNv12, planar.width = 720, planar.height = 480, planar.layout = kResLayoutTiled;
    Built p = Build(planar);
    // NV12 stores a full-height luma plane followed by an interleaved chroma plane with half as
    // many rows, hence one and a half times 480 rows of the pitch.
    EXPECT_EQ(p.Size(), 480u * p.Sub(0).pitch * 3 / 2);

    Spec huge = decode;
    // 60000 x 60000 luma bytes are 3.6 billion and still fit in 32 bits. Only the chroma half
    // takes the total to 5.4 billion, so a check on the luma plane alone would let this through.
    huge.width = huge.height = 60000, huge.arraySize = 1;
    Built h = Build(huge);
    EXPECT_EQ(h.hr, E_INVALIDARG) << "a decode target past 4 GB";
    ReleaseRecord(h.r);

    Spec nvd2;
    nvd2.format = kFmtNvd2, nvd2.layout = kResLayoutLinear, nvd2.width = 300, nvd2.height = 200;
    // This format is sized in whole tiles even though the layout is linear: 10 tiles, or 163840
    // bytes.
    EXPECT_EQ(Build(nvd2).Size(), (3u + 2) * 2 * kTileBytes);
}

TEST_F(LayoutTest, FastClearTagsCoverTheWholeTileLevels)
{
    Options().QxGDW_DAutoClear = 1;
    chip_.chipCode = kCilChip14;
    Spec s;
    s.usage = kResUsageRenderTarget | kResUsageTexture;
    s.width = s.height = 256, s.mips = 9;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    ASSERT_NE(b.r->colorSide->tagRecord, nullptr);
    // Levels 0 to 2 take 16 + 4 + 1 tiles. The tail levels share one tile and lie outside the
    // tagged range, so level 3 does not carry the fast-clear bit.
    EXPECT_EQ(b.r->colorSide->tagSize, 21 * kTileBytes) << "up to the tail";
    EXPECT_TRUE(b.Sub(2).stateWord & kSubStateFastClear);
    EXPECT_FALSE(b.Sub(3).stateWord & kSubStateFastClear);
    s.mips = 1;
    EXPECT_EQ(Build(s).r->colorSide->tagSize, 16 * kTileBytes) << "no tail: the rounded size";
    // A target on one shared tail tile cannot be fast-cleared.
    s.width = s.height = 32, s.mips = 2;
    // The tag state is set before the build to show that the layout step removes it when the
    // target turns out not to qualify, rather than merely not adding it.
    s.state = kResStateColorTags;
    Built small = Build(s);
    EXPECT_FALSE(small.Sub(0).stateWord & kSubStateFastClear);
    EXPECT_FALSE(small.r->state & kResStateColorTags);
}

TEST_F(LayoutTest, CompressedDepthBuffersStartInTheInitialClear)
{
    Options().QxGDW_ZCompression = 1;
    Options().QxGDW_ZAutoClear = 1;
    Spec s;
    s.usage = kResUsageDepth, s.format = kFmtD24UnormS8Uint, s.width = s.height = 128;
    Built b = Build(s);
    ASSERT_EQ(b.hr, S_OK);
    // The initial clear is recorded twice, on the sub-resource and on its allocation record, and
    // the two have to agree.
    EXPECT_TRUE(b.Sub(0).stateWord & kSubStateInitialClear);
    EXPECT_TRUE(b.r->allocRecords[0].recFlags & kAllocRecInitialClear);
    s.hints = kResHintKeepLinear;
    EXPECT_FALSE(Build(s).Sub(0).stateWord & kSubStateInitialClear);
    s.hints = 0, s.format = kFmtD16Unorm;
    // The same 16-bit depth buffer is built under two application ids, so only the profile can
    // explain the different results. In the last step the automatic clear is still enabled, which
    // shows that it has no effect without depth compression.
    Profile(22);
    EXPECT_FALSE(Build(s).Sub(0).stateWord & kSubStateInitialClear) << "application 22";
    Profile(23);
    EXPECT_TRUE(Build(s).Sub(0).stateWord & kSubStateInitialClear);
    Options().QxGDW_ZCompression = 0;
    EXPECT_FALSE(Build(s).Sub(0).stateWord & kSubStateInitialClear);
}

TEST_F(LayoutTest, EdgePadding)
{
    Spec s;
    s.layout = kResLayoutLinear;
    const struct {
        uint32_t w, h, format;
        // In these cases padding goes with a width or height that is not a power of two: 3 and 12
        // wide, or 5 high. The block-compressed 6x8 and the packed 7x8 are exempt despite their
        // widths.
        bool padded;
    } cases[] = {{3, 8, kFmtR8G8B8A8Unorm, true},  {8, 8, kFmtR8G8B8A8Unorm, false},
                 {12, 8, kFmtR8G8B8A8Unorm, true}, {4, 4, kFmtR8G8B8A8Unorm, false},
                 {6, 8, kFmtDxt1, false},          {7, 8, kFmtR8G8B8G8Unorm, false},
                 {16, 5, kFmtR8G8B8A8Unorm, true}};
    for (const auto &c : cases) {
        s.width = c.w, s.height = c.h, s.format = c.format;
        s.hints = kResHintKeepLinear;
        EXPECT_EQ(bool(Build(s).Sub(0).stateWord & kSubStateEdgePadding), c.padded) << c.w << "x" << c.h;
    }
    // The height is still 5 from the last case, so both dimensions call for padding and only the
    // usage can prevent it.
    s.width = 3, s.format = kFmtR8G8B8A8Unorm, s.usage = kResUsageRenderTarget;
    EXPECT_FALSE(Build(s).Sub(0).stateWord & kSubStateEdgePadding) << "textures only";
}

// ---- No slice overlaps another, none passes the allocation ---------------------

// Marks what every element of every slice occupies: its bytes, or for
// 1-bit elements its bit.
::testing::AssertionResult ElementsAreDisjointAndInside(const CilResource *r)
{
    const uint32_t size = r->allocRecords[0].size, b = r->bitsPerElement;
    const bool separate = r->usage & kResUsageSeparateSurfaces;
    // Separate surfaces all start at offset 0 of different allocations, so checking them against
    // each other would report false overlaps. Only the first one is checked, against its own
    // allocation.
    const uint32_t count = separate ? 1 : r->subresourceCount;
    const uint32_t unit = b < 8 ? 1 : 8; // bits per mark
    // The number of marks one element takes: a 32-bit element covers 4 byte marks, a 1-bit element
    // covers 1 bit mark.
    const uint32_t marks = b < 8 ? b : b / 8;
    // The product is widened first, because eight times a 32-bit size can exceed 32 bits.
    std::vector<uint8_t> used(uint64_t(size) * 8 / unit, 0);
    for (uint32_t i = 0; i < count; i++) {
        const CilSubresource &s = r->subresources[i];
        const uint32_t slices = r->kind == kResKindVolume ? s.depth : 1;
        for (uint32_t k = 0; k < slices; k++) {
            const CilSliceEntry &e = s.slices[k];
            for (uint32_t y = 0; y < s.height; y++)
                for (uint32_t x = 0; x < s.width; x++) {
                    uint64_t bit;
                    // The tiled address takes the row before the column and is a byte address, so
                    // a 1-bit element adds its place within the byte. Tail levels are reached by
                    // shifting both coordinates. The linear branch leaves tileY out, because the
                    // slice offset already includes those rows and they would be counted twice.
                    if (r->layout & kResLayoutTiled)
                        bit = 8ull *
                                  (e.offset + resTileAddress(y + e.tileY, x + e.tileX, b, s.tilesAcross, r)) +
                              (b == 1 ? (x + e.tileX) % 8 : 0);
                    else
                        bit = 8ull * e.offset + 8ull * y * s.pitch + uint64_t(x) * b;
                    for (uint64_t m = bit / unit; m < bit / unit + marks; m++) {
                        if (m >= used.size())
                            return ::testing::AssertionFailure()
                                   << "sub-resource " << i << " slice " << k << " element (" << x << ", " << y
                                   << ") past the allocation";
                        // The old value is tested and the mark is set in the same step, so the
                        // second element to reach a byte fails. The bounds check has to come
                        // first, or the index would run past the vector.
                        if (used[m]++)
                            return ::testing::AssertionFailure()
                                   << "sub-resource " << i << " slice " << k << " element (" << x << ", " << y
                                   << ") overlaps";
                    }
                }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(LayoutTest, NoElementOfAnySliceOverlapsOrLeavesTheAllocation)
{
    struct Kind {
        const char *name;
        uint32_t kind, mips, arraySize, depth;
    };
    // A level count of 0 asks for the full chain, worked out further down from the dimensions that
    // are actually used.
    const Kind kinds[] = {{"2d", kResKind2D, 1, 1, 1},
                          {"2d-mips", kResKind2D, 0, 1, 1},
                          {"array", kResKind2D, 0, 3, 1},
                          {"cube", kResKindCube, 0, 6, 1},
                          {"volume", kResKindVolume, 0, 1, 5}};
    const uint32_t formats[] = {kFmtR8Unorm,
                                kFmtR16Float,
                                kFmtR8G8B8A8Unorm,
                                kFmtR16G16B16A16Float,
                                kFmtR32G32B32A32Float,
                                kFmtDxt1,
                                kFmtDxt5,
                                kFmtR8G8B8G8Unorm,
                                kFmtR1Unorm};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},    {3, 5},    {17, 9}, {64, 64},
                                                   {100, 36}, {32, 128}, {600, 3}};
    uint32_t checked = 0;
    for (const Kind &k : kinds)
        for (uint32_t format : formats)
            for (auto [w, h] : sizes)
                for (uint32_t layout : {kResLayoutTiled, kResLayoutLinear})
                    for (uint32_t state : {0u, uint32_t(kResStateTransposedTile16)}) {
                        if (state && fmtBitsPerElement(format) != 16)
                            continue;
                        if (format == kFmtR1Unorm && (layout != kResLayoutTiled || k.kind == kResKindVolume))
                            continue;
                        Spec s;
                        // A cube needs square faces, so it takes the smaller dimension for both:
                        // 100x36 becomes 36x36.
                        const uint32_t side = w < h ? w : h;
                        s.kind = k.kind, s.width = k.kind == kResKindCube ? side : w;
                        s.height = k.kind == kResKindCube ? side : h;
                        s.depth = k.depth, s.arraySize = k.arraySize, s.format = format;
                        s.layout = layout, s.state = state, s.hints = kResHintKeepLinear;
                        s.mips = k.mips ? k.mips : resMipCount(s.width, s.height, s.depth, k.kind);
                        Built b = Build(s);
                        std::ostringstream name;
                        name << k.name << " format " << format << " " << w << "x" << h
                             << (layout == kResLayoutTiled ? " tiled" : " linear")
                             << (state ? " transposed" : "");
                        ASSERT_EQ(b.hr, S_OK) << name.str();
                        ASSERT_TRUE(ElementsAreDisjointAndInside(b.r)) << name.str();
                        checked++;
                    }
    // Guards against skip conditions that quietly empty the matrix. The eight formats other than
    // the 1-bit one already give 5 kinds x 8 formats x 7 sizes x 2 layouts = 560 builds, before
    // the transposed and 1-bit ones are added.
    EXPECT_GT(checked, 500u);
}

} // namespace
