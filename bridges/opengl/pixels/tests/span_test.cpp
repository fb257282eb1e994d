// The span request's layout, zoom table and source clip on a context the
// runtime made current, from the pixel-store, zoom and clipping rules.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "framebuffers/objects.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "pixels/span.h"
#include "textures/formats.h"

namespace gl_span_test
{

// Runs each test on a fresh window context and its one span request, which is reached through the
// context and reset to defaults before the test body starts. A test fills request fields by hand,
// calls one set-up, builder or runner function, and reads the derived fields back. The request and
// the pixel state belong to the context, so cases within a test reset the request between them and
// put changed context state back.
class GlSpan : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("SpanGlWindow");
        // A fatal assertion inside OpenWindowContext returns only from that helper, so without
        // this check the lines below would use a context that may not exist.
        if (HasFatalFailure())
            return;
        gc_->error = 0;
        span_ = __glSpanRequest(gc_);
        __glResetSpanRequest(span_);
    }
    void TearDown() override
    {
        // The window context goes first, while the driver set up by GlDriverTest is still there;
        // this mirrors SetUp in reverse. The span request is not freed here, since the fixture
        // only borrowed it from the context.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    __GlSpanInfo *span_ = nullptr;
};

TEST_F(GlSpan, TheRequestIsMadeWithTheContextAndResetToItsDefaults)
{
    ASSERT_NE(gc_->pixel.spanScratch, nullptr);
    // Two fields are moved off their defaults first, so the checks show that the reset writes them
    // and not merely that they began that way.
    span_->width = 5;
    span_->zoomX = 3.0f;
    __glResetSpanRequest(span_);
    EXPECT_EQ(span_->width, 0);
    EXPECT_EQ(span_->zoomX, 1.0f);
    EXPECT_EQ(span_->zoomY, 1.0f);
    EXPECT_EQ(span_->clampAllowed, 1);
    EXPECT_EQ(span_->applyTransfer, 1);
    EXPECT_EQ(span_->srcRowsPerPass, 1);
    EXPECT_EQ(span_->spanCapacity, kGlSpanPixels);
    // The two buffers must differ because stages alternate between them, reading one while writing
    // the other.
    EXPECT_NE(span_->spanA, span_->spanB);
}

TEST_F(GlSpan, UnpackLayoutCases)
{
    static uint8_t image[64];
    // The first row of numbers is the pixel-store input, the second the layout expected from it.
    // Strides and startOffset are in bytes, while bitOffset counts bits inside the first byte and
    // is nonzero only for bitmaps.
    struct Case {
        const char *what;
        uint32_t format, type;
        int32_t rowLength, alignment, skipPixels, skipRows, swap;
        int32_t rowStride, pixelStride, startOffset, bitOffset;
        // Plain means the source can be read as it lies: it starts on a whole byte and no element
        // needs swapping. Bitmap skip 11 gives byte 1, bit 3, so 0; skip 8 gives bit 0, so 1.
        uint8_t plain;
    } cases[] = {
        {"3 x 2 RGB bytes, alignment 4", 0x1907, 0x1401, 3, 4, 0, 0, 0, 12, 3, 0, 0, 1},
        {"bitmap, skip pixels 11, row length 20", 0x1900, 0x1A00, 20, 1, 11, 0, 0, 3, 1, 1, 3, 0},
        {"bitmap on a whole byte", 0x1900, 0x1A00, 16, 1, 8, 1, 0, 2, 1, 3, 0, 1},
        {"swapped bytes stay plain", 0x1907, 0x1401, 3, 1, 0, 0, 1, 9, 3, 0, 0, 1},
        {"swapped shorts are not plain", 0x1907, 0x1403, 3, 2, 1, 1, 1, 18, 6, 24, 0, 0},
        {"DXT1 blocks: row length in blocks", 0x83F0, __GL_BLOCK_DXT1, 8, 1, 0, 1, 0, 16, 8, 16, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        __glResetSpanRequest(span_);
        span_->srcFormat = k.format, span_->srcType = k.type;
        span_->width = 3, span_->height = 2, span_->depth = 1;
        span_->srcData = image;
        span_->srcRowLength = k.rowLength, span_->srcAlignment = k.alignment;
        span_->srcSkipPixels = k.skipPixels, span_->srcSkipRows = k.skipRows, span_->srcSwapBytes = k.swap;
        // Worked from the table: 20 bits of bitmap round up to 3 bytes a row. Swapped shorts take
        // 6 bytes a pixel and 18 a row, so one skipped row and one skipped pixel start at 18 + 6 =
        // 24. Eight DXT1 texels are two 8-byte blocks, so the stride is 16 and the skipped row
        // moves the start by 16.
        ASSERT_TRUE(__glComputeUnpackLayout(span_));
        EXPECT_EQ(span_->srcRowStride, k.rowStride);
        EXPECT_EQ(span_->srcPixelStride, k.pixelStride);
        EXPECT_EQ(span_->srcRow - image, k.startOffset);
        EXPECT_EQ(span_->srcBitOffset, k.bitOffset);
        EXPECT_EQ(span_->srcPlain, k.plain);
    }
    // An extent past the 32-bit address space is refused before any read.
    __glResetSpanRequest(span_);
    span_->srcFormat = 0x1908, span_->srcType = 0x1406;
    span_->width = 4, span_->height = 4, span_->depth = 1, span_->srcData = image;
    // RGBA floats take 16 bytes, so a row of 0x10000 pixels is 2^20 bytes and skipping 0x10000
    // rows gives an offset of 2^36. The image is only 64 bytes, so the refusal has to come from
    // the arithmetic alone.
    span_->srcRowLength = 0x10000, span_->srcAlignment = 4, span_->srcSkipRows = 0x10000;
    gc_->error = 0;
    EXPECT_FALSE(__glComputeUnpackLayout(span_));
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE));
    gc_->error = 0;
}

// Copies the first n entries so that whole tables compare in one expectation; n must stay within
// the table's capacity.
std::vector<int32_t> Table(const __GlSpanInfo *s, size_t n)
{
    return std::vector<int32_t>(s->zoomRunTable, s->zoomRunTable + n);
}

TEST_F(GlSpan, ZoomRunTables)
{
    // The walked edge is the raster position plus half a pixel. From -0.5,
    // source pixel 0 ([-0.5, 0)) holds column -1's centre and keeps, then
    // every second one; from 0, pixel 0 holds no centre and pixel 1 is the
    // first kept.
    span_->zoomX = 0.5f, span_->rasterX = 0.0f, span_->width = 6;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 4), (std::vector<int32_t>{2, 2, 2, 1}));
    span_->rasterX = 0.5f;
    __glBuildZoomRunTable(span_);
    // Read as forward steps through the source: 1 skips pixel 0, the two 2s go from pixel 1 to 3
    // and 5, and the last 1 reaches the row's end at 6.
    EXPECT_EQ(Table(span_, 4), (std::vector<int32_t>{1, 2, 2, 1}));

    // When enlarging, an entry is the number of output columns its source pixel fills, so the
    // three entries add up to outputWidth, 6.
    span_->zoomX = 2.0f, span_->rasterX = 0.5f, span_->width = 3;
    span_->xStart = 0, span_->outputWidth = 6, span_->xStepSign = 1;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 3), (std::vector<int32_t>{2, 2, 2}));

    // Zoom 1 leaves the table as it was.
    span_->zoomRunTable[0] = 77;
    // The marker 77 is a value no zoom used here would produce, so finding it again proves that
    // the builder wrote nothing.
    span_->zoomX = 1.0f;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(span_->zoomRunTable[0], 77);

    // A large zoom keeps its entries whole (no 16-bit wrap), and a row
    // needing more entries than the table holds writes none past it.
    span_->zoomX = 40000.0f, span_->rasterX = 0.5f, span_->width = 2;
    span_->xStart = 0, span_->outputWidth = 80000;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 2), (std::vector<int32_t>{40000, 40000}));
    std::vector<int32_t> guard(8, -5);
    span_->zoomRunTable = guard.data();
    // The capacity is set to half of the guard's 8 entries, so a write past the bound lands in
    // memory the test owns and shows as a lost -5. Of the 100 entries the row asks for, only 0 to
    // 3 may be written.
    span_->zoomCapacity = 4;
    span_->zoomX = 3.0f, span_->width = 100, span_->outputWidth = 300;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(guard[3], 3);
    EXPECT_EQ(guard[4], -5);
}

TEST_F(GlSpan, SourceClipCases)
{
    __GlDrawable *read = gc_->readDrawable;
    ASSERT_NE(read, nullptr);
    const int32_t w = read->width, h = read->height;
    const uint8_t inverted = read->yInverted;
    // A fixed 64 x 64 size makes the expected numbers independent of the real window. The checks
    // that follow are all EXPECT, because a failing ASSERT would return before the saved size and
    // orientation are put back.
    read->width = 64, read->height = 64, read->yInverted = 0;
    struct Case {
        const char *what;
        int32_t x;
        float y;
        int32_t width, height;
        // The answer is false when nothing is left to read, and the output fields are then not
        // checked. The limit is not quite an empty width: x -10 with width 10 ends exactly at
        // column 0 and still answers true with width 0, while x -11 answers false.
        bool answer;
        int32_t outWidth, outHeight, skipPixels, skipRows, outX;
    } cases[] = {
        {"10 x 10 at x -3", -3, 0.0f, 10, 10, true, 7, 10, 3, 0, 0},
        {"10 x 10 at x -11", -11, 0.0f, 10, 10, false, 0, 0, 0, 0, 0},
        {"10 x 10 at x -10", -10, 0.0f, 10, 10, true, 0, 10, 10, 0, 0},
        {"past the right edge", 60, 0.0f, 10, 10, true, 4, 10, 0, 0, 60},
        {"below the bottom", 0, -4.0f, 10, 10, true, 10, 6, 0, 4, 0},
        {"past the top", 0, 60.0f, 10, 10, true, 10, 4, 0, 0, 0},
        {"corner sums in 64 bits", 0x7FFFFFF0, 0.0f, 0x7FFFFFF0, 1, false, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        __glResetSpanRequest(span_);
        span_->srcX = k.x, span_->srcY = k.y, span_->width = k.width, span_->height = k.height;
        // Cutting the left or bottom edge moves the destination too, so the surviving pixels keep
        // their places: x -3 with width 10 becomes x 0, width 7 and 3 skipped pixels. Cutting the
        // right or top edge only shortens the rectangle. In the last case x + width exceeds a
        // 32-bit int and would wrap to a negative edge if summed there.
        EXPECT_EQ(__glClipPixelRect(span_, gc_), k.answer);
        if (!k.answer)
            continue;
        EXPECT_EQ(span_->width, k.outWidth);
        EXPECT_EQ(span_->height, k.outHeight);
        EXPECT_EQ(span_->dstSkipPixels, k.skipPixels);
        EXPECT_EQ(span_->dstSkipRows, k.skipRows);
        EXPECT_EQ(span_->srcX, k.outX);
    }
    // Downward rows of a y-inverted read drawable: from row 70 down, the
    // rows above the top are skipped.
    read->yInverted = 1;
    __glResetSpanRequest(span_);
    // The rows run from 70 down to 61. Rows 70 to 64 lie above the top row, 63, which makes 7
    // skipped and leaves 63, 62 and 61.
    span_->srcX = 0, span_->srcY = 70.0f, span_->width = 4, span_->height = 10;
    EXPECT_TRUE(__glClipPixelRect(span_, gc_));
    EXPECT_EQ(span_->dstSkipRows, 7);
    EXPECT_EQ(span_->height, 3);
    EXPECT_EQ(span_->srcY, 63.0f);

    // A read drawable smaller than the draw drawable bounds the read.
    read->yInverted = 0;
    // A copy is shrunk, not the real drawable. It lives on the stack, so the context must be
    // pointed back at the real one before the test returns.
    __GlDrawable small = *read;
    small.width = 16, small.height = 8;
    gc_->readDrawable = &small;
    __glResetSpanRequest(span_);
    span_->srcX = 0, span_->srcY = 0.0f, span_->width = 32, span_->height = 32;
    EXPECT_TRUE(__glClipPixelRect(span_, gc_));
    EXPECT_EQ(span_->width, 16);
    EXPECT_EQ(span_->height, 8);
    gc_->readDrawable = read;
    read->width = w, read->height = h, read->yInverted = inverted;
}

// Each case: a request and the flags the builder derives for it.
TEST_F(GlSpan, BuilderFlagCases)
{
    static uint16_t aligned[16];
    // The inputs come first, then the expected row counts, then the expected flags. passMultiple
    // is the number of rows one pass covers.
    struct Case {
        const char *what;
        int32_t srcKind, dstKind, op;
        uint32_t srcFormat, srcType, dstFormat, dstType;
        float zoomX;
        int32_t swap, elementSize;
        // These two go into context state, not the request. In the last two cases they decide the
        // clamp: fixed-only clamping applies to a fixed-point buffer and is off for a float one,
        // even though the latter case stores bytes.
        uint32_t clampRead;
        uint32_t floatBuffer;
        // expected
        int32_t srcRows, dstRows, passMultiple;
        uint8_t atMost, atLeast, shrink, swapSource, expand, clamp;
    } cases[] = {
        {"draw, zoom 1", 2, 1, 1, 0x1908, 0x1401, 0x1908, 0x1406, 1.0f, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0},
        {"draw, zoom -0.5", 2, 1, 1, 0x1908, 0x1401, 0x1908, 0x1406, -0.5f, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0},
        {"draw a bitmap, zoom 0.5", 2, 1, 1, 0x1900, 0x1A00, 0x1908, 0x1406, 0.5f, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1,
         0},
        {"store RGBA bytes into DXT5", 2, 2, 5, 0x1908, 0x1401, 0x1908, __GL_BLOCK_DXT5, 1.0f, 0, 1, 0, 0, 4, 1, 4, 1,
         1, 0, 0, 0, 0},
        {"store DXT1 blocks", 2, 2, 5, 0x1908, __GL_BLOCK_DXT1, 0x1908, 0x1401, 1.0f, 0, 8, 0, 0, 1, 4, 4, 1, 1, 0, 0,
         0, 0},
        {"swapped shorts", 2, 2, 5, 0x1908, 0x1403, 0x1908, 0x1401, 1.0f, 1, 2, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0},
        {"swapped bytes", 2, 2, 5, 0x1908, 0x1401, 0x1908, 0x1401, 1.0f, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"store luminance into red", 2, 2, 5, 0x1909, 0x1401, 0x1903, 0x1401, 1.0f, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0,
         0},
        {"store floats into bytes clamps", 2, 2, 5, 0x1908, 0x1406, 0x1908, 0x1401, 1.0f, 0, 4, 0, 0, 1, 1, 1, 1, 1, 0, 0,
         0, 1},
        {"read, fixed-only clamp, fixed buffer", 2, 2, 2, 0x1908, 0x1406, 0x1908, 0x1406, 1.0f, 0, 4, 0x891D, 0, 1, 1,
         1, 1, 1, 0, 0, 1, 1},
        {"read, fixed-only clamp, float buffer", 2, 2, 2, 0x1908, 0x1406, 0x1908, 0x1401, 1.0f, 0, 4, 0x891D, 1, 1, 1,
         1, 1, 1, 0, 0, 1, 0},
    };
    // Both words belong to the context and are overwritten by every case, so they are saved here
    // and put back after the loop.
    const uint32_t clampRead = gc_->fragment.clampRead, floatWord = gc_->config.words[1];
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        __glResetSpanRequest(span_);
        span_->width = 16, span_->height = 4;
        span_->srcFormat = k.srcFormat, span_->srcType = k.srcType;
        span_->dstFormat = k.dstFormat, span_->dstType = k.dstType;
        span_->dstBaseFormat = k.dstFormat;
        span_->zoomX = k.zoomX;
        span_->srcSwapBytes = k.swap, span_->srcElementSize = k.elementSize;
        span_->srcData = aligned, span_->srcAlignment = 1;
        gc_->fragment.clampRead = k.clampRead;
        gc_->config.words[1] = k.floatBuffer;
        // A zeroed request for each case keeps flags derived in one case from passing for results
        // of the next.
        __GlPixelRequest r = {};
        r.srcKind = k.srcKind, r.dstKind = k.dstKind, r.op = k.op;
        __glBuildPixelPipeline(&r, span_, gc_);
        EXPECT_EQ(span_->srcRowsPerPass, k.srcRows);
        EXPECT_EQ(span_->dstRowsPerPass, k.dstRows);
        // A block format handles four rows at once, so width 16 gives 64 pixels a pass whether the
        // blocks are the source or the destination. Only the side counts differ: storing into DXT5
        // takes 4 source rows for 1 destination row, and reading DXT1 takes 1 for 4.
        EXPECT_EQ(span_->pixelsPerPass, 16 * k.passMultiple);
        // The two zoom flags go by magnitude, so both hold at zoom 1, and -0.5 counts as at most
        // one. Shrinking the source is a separate choice: it is set for bytes at -0.5 but not for
        // a bitmap at 0.5.
        EXPECT_EQ(r.zoomAtMostOne, k.atMost);
        EXPECT_EQ(r.zoomAtLeastOne, k.atLeast);
        EXPECT_EQ(r.shrinkSource, k.shrink);
        // Swapping needs elements wider than a byte: with the swap state on, shorts of element
        // size 2 set the flag and bytes of size 1 do not.
        EXPECT_EQ(r.swapSource, k.swapSource);
        EXPECT_EQ(r.expandFormat, k.expand);
        EXPECT_EQ(r.clampBeforePack, k.clamp);
        EXPECT_EQ(span_->convFilter, nullptr);
    }
    gc_->fragment.clampRead = clampRead, gc_->config.words[1] = floatWord;

    // An integer source never evaluates the transfer state.
    gc_->pixel.transfer.scale[0] = 2.0f;
    __GlPixelTransferSummary *t = __glTransferSummary(gc_);
    t->colorTransferNeeded = 0;
    __glResetSpanRequest(span_);
    span_->srcFormat = 0x8D99, span_->dstFormat = 0x8D99, span_->applyTransfer = 0;
    __GlPixelRequest r = {};
    r.srcKind = 2, r.dstKind = 2, r.op = 5;
    __glBuildPixelPipeline(&r, span_, gc_);
    EXPECT_EQ(t->colorTransferNeeded, 0);
    EXPECT_EQ(r.colorTransfer, 0);
    gc_->pixel.transfer.scale[0] = 1.0f;

    // The chain takes stages up to its bound and no more.
    __glResetSpanRequest(span_);
    int appended = 0;
    // The 40 attempts must stay above kGlSpanStageLimit, or no append would be refused and the
    // bound would go untested.
    for (int i = 0; i < 40; i++)
        appended += __glAppendSpanStage(span_, __glColorTableStage) ? 1 : 0;
    EXPECT_EQ(appended, int(kGlSpanStageLimit));
    EXPECT_EQ(span_->stageCount, int32_t(kGlSpanStageLimit));
}

TEST_F(GlSpan, TransferSummaryValues)
{
    // A reference into the context, so assigning the saved copy to it later restores the context's
    // own state.
    __GlPixelTransferState &t = gc_->pixel.transfer;
    const __GlPixelTransferState saved = t;
    __GlPixelTransferSummary *s = __glTransferSummary(gc_);
    __glUpdatePixelTransferFlags(gc_);
    EXPECT_EQ(s->colorTransferNeeded, 0);
    EXPECT_EQ(s->missingComponent[3], 1.0f);
    EXPECT_EQ(s->imagingFlags, 0u);

    // Biases, with the alpha scale added, clamped to [0, 1].
    t.bias[0] = 0.25f, t.bias[1] = 2.0f, t.bias[2] = -1.0f, t.bias[3] = 0.25f, t.scale[3] = 0.5f;
    __glUpdatePixelTransferFlags(gc_);
    EXPECT_EQ(s->colorTransferNeeded, 1);
    EXPECT_EQ(s->missingComponent[0], 0.25f);
    EXPECT_EQ(s->missingComponent[1], 1.0f);
    EXPECT_EQ(s->missingComponent[2], 0.0f);
    EXPECT_EQ(s->missingComponent[3], 0.75f);

    // Through the maps: entry nearest v x (size - 1) + 0.5, ties to even.
    float table[4] = {10.0f, 11.0f, 12.0f, 13.0f};
    __GlPixelMap savedMaps[4];
    for (uint32_t c = 0; c < 4; c++) {
        savedMaps[c] = gc_->pixel.maps[kGlPixelMapRtoR + c];
        gc_->pixel.maps[kGlPixelMapRtoR + c] = {4, table};
    }
    t.mapColor = 1;
    t.bias[0] = 0.5f;       // 2.0 -> 2
    t.bias[1] = 1.0f / 6;   // 1.0 -> 1
    t.bias[2] = 0.0f;       // 0.5 -> 0 (tie to even)
    // With scale 0, alpha is its bias alone, 0.5, and 0.5 x 3 + 0.5 picks entry 2.
    t.bias[3] = 0.5f, t.scale[3] = 0.0f; // 2.0 -> 2
    __glUpdatePixelTransferFlags(gc_);
    EXPECT_EQ(s->missingComponent[0], 12.0f);
    EXPECT_EQ(s->missingComponent[1], 11.0f);
    EXPECT_EQ(s->missingComponent[2], 10.0f);
    EXPECT_EQ(s->missingComponent[3], 12.0f);
    // The maps point at the local table, so they must be put back before it goes out of scope.
    for (uint32_t c = 0; c < 4; c++)
        gc_->pixel.maps[kGlPixelMapRtoR + c] = savedMaps[c];

    // Returns mapping, scales and biases to their starting values, so the flags checked next come
    // only from the four fields changed below.
    t = saved;
    t.postConvolutionBias[2] = 0.5f;
    t.postColorMatrixScale[0] = 2.0f;
    t.depthBias = 0.1f;
    t.indexShift = 1;
    __glUpdatePixelTransferFlags(gc_);
    // An exact comparison: the post-convolution bias and post-colour-matrix scale together set
    // these two bits and no others.
    EXPECT_EQ(s->imagingFlags, 0x100u | 0x800u);
    EXPECT_EQ(s->depthTransferNeeded, 1);
    EXPECT_EQ(s->indexTransferNeeded, 1);
    t = saved;
}

} // namespace gl_span_test

namespace gl_span_test
{

TEST_F(GlSpan, SourceSetUps)
{
    static uint8_t image[256];
    gc_->pixel.unpack = {2, 1, 1, 0, 1, 2, 0, 0};
    EXPECT_TRUE(__glSetClientSource(span_, gc_, 0x1907, 0x1401, 5, 3, image));
    // The pixel store gives no row length or image height here, so both fall back to the width and
    // height passed in.
    EXPECT_EQ(span_->srcRowLength, 5);
    EXPECT_EQ(span_->srcImageHeight, 3);
    EXPECT_EQ(span_->srcRowStride, 16);      // 15 rounded to 2
    EXPECT_EQ(span_->srcRow - image, 16 + 6); // a row and two pixels in
    EXPECT_EQ(span_->srcPlain, 1);           // bytes are never swapped

    // While a list executes: the plain state whatever the store says.
    gc_->executingList = gc_;
    EXPECT_TRUE(__glSetClientSource(span_, gc_, 0x1907, 0x1401, 5, 3, image));
    gc_->executingList = nullptr;
    EXPECT_EQ(span_->srcAlignment, 1);
    EXPECT_EQ(span_->srcRow, image);
    EXPECT_EQ(span_->srcRowStride, 15);
    gc_->pixel.unpack = {4, 0, 0, 0, 0, 0, 0, 0};

    EXPECT_TRUE(__glSetPlainSource(span_, 0x1908, 0x1403, 3, 2, image));
    // The plain set-up aligns to the element size, 2 for shorts. Three RGBA pixels of 8 bytes make
    // 24, which needs no padding.
    EXPECT_EQ(span_->srcAlignment, 2);
    EXPECT_EQ(span_->srcRowStride, 24);
    EXPECT_EQ(span_->srcLsbFirst, 1);

    __GlDrawable *read = gc_->readDrawable;
    const uint8_t inverted = read->yInverted;
    read->yInverted = 1;
    __glSetFramebufferSource(span_, gc_, 0x1908, 3, 10, 4, 4);
    // Row 10 counted from the other end is height - 1 - 10. The step of -1 goes with it, since the
    // following rows then lie at lower addresses of the flipped drawable.
    EXPECT_EQ(span_->srcY, float(read->height - 11));
    EXPECT_EQ(span_->srcYStep, -1);
    read->yInverted = 0;
    __glSetFramebufferSource(span_, gc_, 0x1908, 3, 10, 4, 4);
    EXPECT_EQ(span_->srcY, 10.0f);
    EXPECT_EQ(span_->srcYStep, 1);
    EXPECT_EQ(span_->srcType, 0x1406u);
    read->yInverted = inverted;
}

TEST_F(GlSpan, AWiderPassGetsBuffersOfItsOwnOrOutOfMemory)
{
    __glResetSpanRequest(span_);
    // The pass must be wider than kGlSpanPixels to make the request outgrow its own buffers.
    span_->width = 10000, span_->pixelsPerPass = 10000;
    ASSERT_TRUE(__glFitSpanRequest(gc_, span_));
    EXPECT_EQ(span_->spanCapacity, 10000u);
    // The zoom table gets one entry more than the width, which leaves room for a closing entry.
    EXPECT_EQ(span_->zoomCapacity, 10001u);
    // The whole pass and the whole table are writable.
    span_->spanC[10000 * 4 - 1] = 1.0f;
    span_->spanA[10000 * 4 - 1] = 1.0f;
    span_->zoomRunTable[10000] = 1;
    __glEndSpanRequest(gc_, span_);
    EXPECT_EQ(span_->spanCapacity, kGlSpanPixels);
    // The cast relies on the request being the first member of its scratch record. Ending the
    // request must point it back at the record's own table, or the next use would follow a pointer
    // to released memory.
    EXPECT_EQ(span_->zoomRunTable, reinterpret_cast<__GlSpanScratch *>(span_)->zoomTable);

    // A pass that fits keeps the record's own buffers.
    span_->width = 100, span_->pixelsPerPass = 400;
    float *own = span_->spanA;
    EXPECT_TRUE(__glFitSpanRequest(gc_, span_));
    EXPECT_EQ(span_->spanA, own);

    // A failed allocation: GL_OUT_OF_MEMORY and the record's own buffers kept.
    const __GlOsCallbacks os = gc_->os;
    gc_->os.allocate = GlCountingAlloc::Allocate;
    gc_->os.free = GlCountingAlloc::Free;
    GlCountingAlloc::live = 0;
    // The first allocation succeeds and the second fails, so the zero live count below shows that
    // the buffers already obtained were given back.
    GlCountingAlloc::failIn = 1; // the table fails after the buffers
    span_->width = 10000, span_->pixelsPerPass = 10000;
    gc_->error = 0;
    EXPECT_FALSE(__glFitSpanRequest(gc_, span_));
    EXPECT_EQ(gc_->error, uint32_t(GL_OUT_OF_MEMORY));
    EXPECT_EQ(span_->spanA, own);
    EXPECT_EQ(GlCountingAlloc::live, 0);
    // The counting hooks cover this one call only, so memory obtained through one pair of
    // callbacks is not released through the other.
    gc_->os = os;
    gc_->error = 0;
}

} // namespace gl_span_test

namespace gl_span_test
{

// Recording stages: what each call read and wrote, in order.
struct Call {
    // The callback that ran: 's' for a stage, 'w' for the writer, 'r' for the reader. None of them
    // touches pixels, so the tests follow pointers and order alone.
    char who;
    const void *in;
    void *out;
    // The position when the call was made. The reader stores srcY here instead, as it walks the
    // source and not the raster.
    float rasterY;
};
std::vector<Call> gCalls;
void StageA(__GlContext *, __GlSpanInfo *s, const void *in, void *out)
{
    gCalls.push_back({'s', in, out, s->rasterY});
}
void Writer(__GlContext *, __GlSpanInfo *s, const void *in)
{
    gCalls.push_back({'w', in, nullptr, s->rasterY});
}
void Reader(__GlContext *, __GlSpanInfo *s, void *out)
{
    gCalls.push_back({'r', nullptr, out, s->srcY});
}

TEST_F(GlSpan, RunnersRowOrderAndBuffers)
{
    static uint8_t rows[4][16];
    auto draw = [&](float zoomY, int stages, float edge = 0.0f) {
        gCalls.clear();
        // The reset also drops the stages of the previous draw; without it they would add up from
        // call to call.
        __glResetSpanRequest(span_);
        span_->width = 4, span_->height = 4, span_->zoomY = zoomY, span_->rasterY = edge;
        span_->srcRow = rows[0], span_->srcRowStride = 16;
        for (int i = 0; i < stages; i++)
            __glAppendSpanStage(span_, StageA);
        span_->spanWriter = Writer;
        __glRunDrawPixelsSpans(gc_, span_);
    };
    // Zoom y 0.5 from raster row 0 (walked edge 0.5): source rows 1 and 3
    // hold the centres of rows 0 and 1 and are drawn; zoom 1: all four.
    draw(0.5f, 0, 0.5f);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].in, rows[1]);
    EXPECT_EQ(gCalls[1].in, rows[3]);
    draw(1.0f, 0);
    ASSERT_EQ(gCalls.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(gCalls[size_t(i)].in, rows[i]);
        EXPECT_EQ(gCalls[size_t(i)].rasterY, float(i));
    }
    // Two stages: source into A, A into B, the writer takes B.
    draw(1.0f, 2);
    // Each of the four rows passes through both stages and the writer before the next row starts,
    // 4 x 3 = 12 calls, so the first three belong to row 0.
    ASSERT_EQ(gCalls.size(), 12u);
    EXPECT_EQ(gCalls[0].in, rows[0]);
    EXPECT_EQ(gCalls[0].out, span_->spanA);
    EXPECT_EQ(gCalls[1].in, span_->spanA);
    EXPECT_EQ(gCalls[1].out, span_->spanB);
    EXPECT_EQ(gCalls[2].who, 'w');
    EXPECT_EQ(gCalls[2].in, span_->spanB);

    // ReadPixels through three stages into a block destination of five
    // rows: two passes, the last stage writing the destination row.
    static uint8_t dst[2][64];
    gCalls.clear();
    __glResetSpanRequest(span_);
    span_->width = 4, span_->height = 5, span_->srcRowsPerPass = 4, span_->srcYStep = 1;
    span_->dstRow = dst[0], span_->dstRowStride = 64;
    for (int i = 0; i < 3; i++)
        __glAppendSpanStage(span_, StageA);
    span_->spanReader = Reader;
    __glRunReadPixelsSpans(gc_, span_);
    // Five rows at four a pass make passes of 4 and 1. Each pass is one reader call and three
    // stages, so calls 3 and 7 are the last stages, and the destination moves on by one stride per
    // pass.
    ASSERT_EQ(gCalls.size(), 8u);
    EXPECT_EQ(gCalls[0].out, span_->spanA);
    EXPECT_EQ(gCalls[1].in, span_->spanA);
    EXPECT_EQ(gCalls[1].out, span_->spanB);
    EXPECT_EQ(gCalls[3].out, dst[0]);
    EXPECT_EQ(gCalls[7].out, dst[1]);
    // Without stages the reader writes the destination row itself.
    gCalls.clear();
    __glResetSpanRequest(span_);
    span_->height = 2, span_->srcYStep = -1, span_->srcY = 9.0f;
    span_->dstRow = dst[0], span_->dstRowStride = 64;
    span_->spanReader = Reader;
    __glRunReadPixelsSpans(gc_, span_);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].out, dst[0]);
    EXPECT_EQ(gCalls[1].out, dst[1]);
    EXPECT_EQ(gCalls[1].rasterY, 8.0f); // the reader saw srcY step down
}

} // namespace gl_span_test

namespace gl_span_test
{

TEST_F(GlSpan, DestinationSetUps)
{
    static uint8_t out[64];
    gc_->pixel.pack = {8, 1, 0, 0, 2, 3, 0, 0};
    __glResetSpanRequest(span_);
    // A raster position and zoom are set on purpose, to show that a client destination clears
    // them: packed rows start at column 0 and are not zoomed.
    span_->width = 6, span_->height = 2, span_->rasterX = 5.0f, span_->zoomX = 2.0f;
    __glSetClientDestination(span_, gc_, 0x1908, 0x1401, out);
    EXPECT_EQ(span_->dstAlignment, 8);
    EXPECT_EQ(span_->dstRowLength, 6);
    EXPECT_EQ(span_->dstImageHeight, 2);
    EXPECT_EQ(span_->dstSkipRows, 2);
    EXPECT_EQ(span_->dstSkipPixels, 3);
    EXPECT_EQ(span_->dstSwapBytes, 1);
    EXPECT_EQ(span_->rasterX, 0.0f);
    EXPECT_EQ(span_->zoomX, 1.0f);

    gc_->executingList = gc_;
    __glSetClientDestination(span_, gc_, 0x1908, 0x1401, out);
    gc_->executingList = nullptr;
    EXPECT_EQ(span_->dstAlignment, 1);
    EXPECT_EQ(span_->dstSkipRows, 0);
    gc_->pixel.pack = {4, 0, 0, 0, 0, 0, 0, 0};

    // The two plain set-ups differ here: the one taking an offset keeps the convolution setting,
    // while the other clears it along with the skipped pixels.
    span_->convolutionDims = 2;
    __glSetPlainDestinationAt(span_, 0x1908, 0x1406, out, 7);
    EXPECT_EQ(span_->dstSkipPixels, 7);
    EXPECT_EQ(span_->dstAlignment, 4);
    EXPECT_EQ(span_->dstLsbFirst, 1);
    EXPECT_EQ(span_->convolutionDims, 2);
    __glSetPlainDestination(span_, 0x1908, 0x1403, out);
    EXPECT_EQ(span_->dstSkipPixels, 0);
    EXPECT_EQ(span_->dstAlignment, 2);
    EXPECT_EQ(span_->convolutionDims, 0);
}

} // namespace gl_span_test
