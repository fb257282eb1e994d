// Convolution in the pixel pipeline: the picker, and the run of a request
// with a filter. The stages before the filter fill an image of RGBA rows;
// the image is convolved whole under the filter's border mode; the stages
// after the filter then take the result row by row to the destination.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_convolution
{

constexpr uint32_t kIgnoreBorder = 0x8150;

bool KnownMode(uint32_t mode)
{
    return mode == gl::GL_REDUCE || mode == kIgnoreBorder || mode == gl::GL_CONSTANT_BORDER ||
           mode == gl::GL_REPLICATE_BORDER;
}

// Which tap float weighs each RGBA component (-1: the component passes
// through), by the filter's format.
struct TapMap {
    int8_t tap[4];
};
bool MapOf(uint32_t format, TapMap *m)
{
    switch (format) {
    case gl::GL_ALPHA: *m = {{-1, -1, -1, 0}}; return true;
    case gl::GL_LUMINANCE: *m = {{0, 0, 0, -1}}; return true;
    case gl::GL_LUMINANCE_ALPHA: *m = {{0, 0, 0, 1}}; return true;
    case gl::GL_INTENSITY: *m = {{0, 0, 0, 0}}; return true;
    case gl::GL_RGB: *m = {{0, 1, 2, -1}}; return true;
    case gl::GL_RGBA: *m = {{0, 1, 2, 3}}; return true;
    default: return false;
    }
}

// The tap of filter row a, column j, component float t: the separable
// filter's product of its row and column taps.
float Tap(const __GlConvolutionFilter &f, int32_t k, int32_t a, int32_t j, int32_t t)
{
    if (f.target == gl::GL_SEPARABLE_2D)
        return f.taps[int64_t(j) * k + t] * f.taps[(int64_t(f.width) + a) * k + t];
    return f.taps[(int64_t(a) * f.width + j) * k + t];
}

// Convolves a w x h image of RGBA floats into out (ow x oh).
void Convolve(const __GlConvolutionFilter &f, bool oneRow, const float *in, int32_t w, int32_t h, float *out,
              int32_t ow, int32_t oh)
{
    TapMap map = {{-1, -1, -1, -1}};
    MapOf(f.tapFormat, &map);
    const int32_t k = __glImagingComponents(f.tapFormat);
    const int32_t fw = f.width, fh = oneRow ? 1 : f.height;
    const bool reduce = f.borderMode == gl::GL_REDUCE;
    const int32_t cx = reduce ? 0 : fw / 2, cy = reduce ? 0 : fh / 2;
    // The last input row that contributes to an output row.
    const int32_t lead = reduce ? fh - 1 : fh - fh / 2 - 1;
    auto pixel = [&](int32_t x, int32_t y) { return in + (int64_t(y) * w + x) * 4; };
    for (int32_t o = 0; o < oh; o++)
        for (int32_t i = 0; i < ow; i++) {
            float *d = out + (int64_t(o) * ow + i) * 4;
            if (f.borderMode == kIgnoreBorder) {
                const bool inside = i - cx >= 0 && i + fw - cx - 1 < w && o - cy >= 0 && o + fh - cy - 1 < h;
                if (!inside) {
                    std::memcpy(d, pixel(i, o), 16);
                    continue;
                }
            }
            const float *pass = pixel(i, o + lead < h ? o + lead : h - 1);
            double sum[4] = {0, 0, 0, 0};
            for (int32_t a = 0; a < fh; a++)
                for (int32_t j = 0; j < fw; j++) {
                    int32_t x = i - cx + j, y = o - cy + a;
                    const float *src;
                    if (x >= 0 && x < w && y >= 0 && y < h) {
                        src = pixel(x, y);
                    } else if (f.borderMode == gl::GL_REPLICATE_BORDER) {
                        x = x < 0 ? 0 : x >= w ? w - 1 : x;
                        y = y < 0 ? 0 : y >= h ? h - 1 : y;
                        src = pixel(x, y);
                    } else {
                        src = f.borderColor; // the constant border
                    }
                    for (int c = 0; c < 4; c++)
                        if (map.tap[c] >= 0)
                            sum[c] += double(Tap(f, k, a, j, map.tap[c])) * double(src[c]);
                }
            for (int c = 0; c < 4; c++)
                d[c] = map.tap[c] >= 0 ? float(sum[c]) : pass[c];
        }
}

// Runs stages [from, to) on one pass from `in`; the last writes `last`.
void RunRange(__GlContext *gc, __GlSpanInfo *span, const void *in, int32_t from, int32_t to, void *last)
{
    if (from >= to) {
        std::memcpy(last, in, size_t(span->pixelsPerPass) * 16);
        return;
    }
    for (int32_t s = from; s < to; s++) {
        void *out = s == to - 1 ? last : (in == span->spanA ? static_cast<void *>(span->spanB) : span->spanA);
        span->stages[s](gc, span, in, out);
        in = out;
    }
}

// The rows of a framebuffer destination in zoom order.
template <typename Process> void ZoomedRows(__GlSpanInfo *span, int32_t rows, Process process)
{
    float y = span->rasterY;
    int64_t prev = int64_t(std::trunc(y));
    for (int32_t i = 0; i < rows; i++) {
        span->rasterY = y;
        y += span->zoomY;
        while (int64_t(std::trunc(y)) == prev && i != rows - 1) {
            span->rasterY = y;
            y += span->zoomY;
            i++;
        }
        process(i);
        prev = int64_t(std::trunc(y));
    }
}

int32_t CopyStep(const __GlContext *gc)
{
    const __GlFramebuffer *draw = gc->framebuffer.drawFramebuffer;
    const bool window = !draw || draw->name == 0;
    return window && gc->drawDrawable && gc->drawDrawable->yInverted ? -1 : 1;
}

} // namespace gl_convolution

void __glConvolveStage(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The chain's place of the filter: the convolution run stops here.
    if (in != out)
        std::memmove(out, in, size_t(span->pixelsPerPass) * 16);
}

void __glPickConvolutionStage(__GlPixelRequest *, __GlSpanInfo *span, __GlContext *gc)
{
    using namespace gl_convolution;
    const int32_t dims = span->convolutionDims;
    if (dims < 1 || dims > 3)
        return;
    const __GlPixelTransferSummary &t = *__glTransferSummary(gc);
    const auto *f = static_cast<const __GlConvolutionFilter *>(dims == 1 ? t.conv1D : t.conv2D);
    span->convFilter = nullptr;
    if (f) {
        TapMap map = {{-1, -1, -1, -1}};
        if (!MapOf(f->tapFormat, &map) || !KnownMode(f->borderMode) || !f->taps)
            return;
        span->convFilter = f;
        span->convStageIndex = span->stageCount;
        __glAppendSpanStage(span, __glConvolveStage);
        if (t.imagingFlags & 0x100)
            __glAppendSpanStage(span, __glPostConvScaleBiasStage);
    }
    if (t.imagingFlags & 0x200)
        __glAppendSpanStage(span, __glPostConvColorTableStage);
}

void __glRunConvolutionSpans(__GlContext *gc, __GlSpanInfo *span, int32_t op)
{
    using namespace gl_convolution;
    const auto &f = *static_cast<const __GlConvolutionFilter *>(span->convFilter);
    const bool oneRow = span->convolutionDims == 1;
    const int32_t w = span->width, h = span->height;
    const int32_t fh = oneRow ? 1 : f.height;
    const bool reduce = f.borderMode == gl::GL_REDUCE;
    const int32_t ow = reduce ? w - f.width + 1 : w;
    const int32_t oh = reduce ? (oneRow ? h : h - fh + 1) : h;
    if (w <= 0 || h <= 0 || ow <= 0 || oh <= 0)
        return;
    const uint64_t inBytes = uint64_t(w) * uint64_t(h) * 16, outBytes = uint64_t(ow) * uint64_t(oh) * 16;
    if (inBytes > 0x7FFFFFFF || outBytes > 0x7FFFFFFF)
        return void(__glSetError(gl::GL_OUT_OF_MEMORY));
    auto *image = static_cast<float *>(gc->os.allocate(gc, uint32_t(inBytes)));
    auto *result = static_cast<float *>(gc->os.allocate(gc, uint32_t(outBytes)));
    if (!image || !result) {
        if (image)
            gc->os.free(gc, image);
        if (result)
            gc->os.free(gc, result);
        return void(__glSetError(gl::GL_OUT_OF_MEMORY));
    }
    // The source rows through the stages before the filter.
    const int32_t at = span->convStageIndex, count = span->stageCount;
    const float step = op == 3 ? float(CopyStep(gc)) : float(span->srcYStep);
    span->pixelsPerPass = w;
    for (int32_t y = 0; y < h; y++) {
        float *row = image + int64_t(y) * w * 4;
        if (op == 1) {
            RunRange(gc, span, span->srcRow, 0, at, row);
            span->srcRow += span->srcRowStride;
        } else {
            if (span->spanReader)
                span->spanReader(gc, span, span->spanA);
            RunRange(gc, span, span->spanA, 0, at, row);
            span->srcY += step;
        }
    }
    if (oneRow) {
        for (int32_t y = 0; y < h; y++)
            Convolve(f, true, image + int64_t(y) * w * 4, w, 1, result + int64_t(y) * ow * 4, ow, 1);
    } else {
        Convolve(f, false, image, w, h, result, ow, oh);
    }
    // The result through the stages after it.
    span->width = ow;
    span->height = oh;
    span->pixelsPerPass = ow;
    if (op == 2) {
        for (int32_t y = 0; y < oh; y++) {
            RunRange(gc, span, result + int64_t(y) * ow * 4, at + 1, count, span->dstRow);
            span->dstRow += span->dstRowStride;
        }
    } else {
        __glBuildZoomRunTable(span);
        ZoomedRows(span, oh, [&](int32_t y) {
            const float *row = result + int64_t(y) * ow * 4;
            const void *out = row;
            if (at + 1 < count) {
                RunRange(gc, span, row, at + 1, count, span->spanC);
                out = span->spanC;
            }
            if (span->spanWriter)
                span->spanWriter(gc, span, out);
        });
    }
    gc->os.free(gc, image);
    gc->os.free(gc, result);
}
