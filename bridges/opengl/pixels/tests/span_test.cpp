// The span request's layout, zoom table and source clip on a context the
// runtime made current, from the pixel-store, zoom and clipping rules.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "framebuffers/objects.h"
#include "gl_fixture.h"
#include "pixels/span.h"
#include "textures/formats.h"

namespace gl_span_test
{

class GlSpan : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("SpanGlWindow");
        if (HasFatalFailure())
            return;
        gc_->error = 0;
        span_ = __glSpanRequest(gc_);
        __glResetSpanRequest(span_);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    __GlSpanInfo *span_ = nullptr;
};

TEST_F(GlSpan, TheRequestIsMadeWithTheContextAndResetToItsDefaults)
{
    ASSERT_NE(gc_->pixel.spanScratch, nullptr);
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
    EXPECT_NE(span_->spanA, span_->spanB);
}

TEST_F(GlSpan, UnpackLayoutCases)
{
    static uint8_t image[64];
    struct Case {
        const char *what;
        uint32_t format, type;
        int32_t rowLength, alignment, skipPixels, skipRows, swap;
        int32_t rowStride, pixelStride, startOffset, bitOffset;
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
    span_->srcRowLength = 0x10000, span_->srcAlignment = 4, span_->srcSkipRows = 0x10000;
    gc_->error = 0;
    EXPECT_FALSE(__glComputeUnpackLayout(span_));
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_VALUE));
    gc_->error = 0;
}

std::vector<int32_t> Table(const __GlSpanInfo *s, size_t n)
{
    return std::vector<int32_t>(s->zoomRunTable, s->zoomRunTable + n);
}

TEST_F(GlSpan, ZoomRunTables)
{
    span_->zoomX = 0.5f, span_->rasterX = 0.0f, span_->width = 6;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 4), (std::vector<int32_t>{1, 2, 2, 1}));
    span_->rasterX = 0.5f;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 4), (std::vector<int32_t>{2, 2, 2, 1}));

    span_->zoomX = 2.0f, span_->rasterX = 0.5f, span_->width = 3;
    span_->xStart = 0, span_->outputWidth = 6, span_->xStepSign = 1;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 3), (std::vector<int32_t>{2, 2, 2}));

    // Zoom 1 leaves the table as it was.
    span_->zoomRunTable[0] = 77;
    span_->zoomX = 1.0f;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(span_->zoomRunTable[0], 77);

    // A large zoom keeps its entries whole (no 16-bit wrap), and a row
    // needing more entries than the table holds writes none past it.
    span_->zoomX = 40000.0f, span_->rasterX = 0.0f, span_->width = 2;
    span_->xStart = 0, span_->outputWidth = 80000;
    __glBuildZoomRunTable(span_);
    EXPECT_EQ(Table(span_, 2), (std::vector<int32_t>{40000, 40000}));
    std::vector<int32_t> guard(8, -5);
    span_->zoomRunTable = guard.data();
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
    read->width = 64, read->height = 64, read->yInverted = 0;
    struct Case {
        const char *what;
        int32_t x;
        float y;
        int32_t width, height;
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
    span_->srcX = 0, span_->srcY = 70.0f, span_->width = 4, span_->height = 10;
    EXPECT_TRUE(__glClipPixelRect(span_, gc_));
    EXPECT_EQ(span_->dstSkipRows, 7);
    EXPECT_EQ(span_->height, 3);
    EXPECT_EQ(span_->srcY, 63.0f);

    // A read drawable smaller than the draw drawable bounds the read.
    read->yInverted = 0;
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

} // namespace gl_span_test
