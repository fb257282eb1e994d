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

// Runs pixel requests with a convolution filter in two halves around that filter. The picker puts
// a placeholder stage into the span's chain, stores its index and the filter, and appends the
// stages that follow. The run sends the source rows through the stages before that index into one
// float image, convolves it, and sends the result rows through the stages after it. One plan of
// sizes drives both the convolution and its scratch size, so the two must stay in step. The picker
// has to come first, because the run dereferences the stored filter.
constexpr uint32_t kIgnoreBorder = 0x8150;

bool KnownMode(uint32_t mode)
{
    return mode == gl::GL_REDUCE || mode == kIgnoreBorder || mode == gl::GL_CONSTANT_BORDER ||
           mode == gl::GL_REPLICATE_BORDER;
}

// Which tap float weighs each RGBA component (-1: the component passes
// through), by the filter's format.
struct TapMap {
    // The index counts floats within one tap. With GL_LUMINANCE_ALPHA a tap holds two floats:
    // float 0 weighs red, green and blue, float 1 weighs alpha.
    int8_t tap[4];
};
// Returns false and leaves the map untouched for other formats, so a caller that presets -1
// everywhere gets a map that passes all four components through.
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

// Accumulates the rw x rh result of weights W (fw x fh pixels of four
// floats) over the source P (pw wide): R(i, o) += W[a][j] x P(i + j, o + a),
// summed in single precision in tap order.
void Accumulate(const float *P, int32_t pw, const float *W, int32_t fw, int32_t fh, float *R, int32_t rw, int32_t rh)
{
    // P must hold rw + fw - 1 columns and rh + fh - 1 rows, since the footprint reaches that far
    // right and down from the last result pixel. The taps are not mirrored.
    for (int32_t o = 0; o < rh; o++) {
        float *acc = R + int64_t(o) * rw * 4;
        // The sums are built up in place, so the row has to start from zero whatever the buffer
        // held before.
        for (int64_t i = 0; i < int64_t(rw) * 4; i++)
            acc[i] = 0.0f;
        for (int32_t a = 0; a < fh; a++)
            for (int32_t j = 0; j < fw; j++) {
                const float *w = W + (int64_t(a) * fw + j) * 4;
                const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
                const float *src = P + (int64_t(o + a) * pw + j) * 4;
                // The tap loops are outside and the pixel loop inside: one tap is added across the
                // whole row before the next tap starts. Changing the tap order would change the
                // rounding of the float sums.
                for (int32_t i = 0; i < rw; i++) {
                    acc[4 * i + 0] += w0 * src[4 * i + 0];
                    acc[4 * i + 1] += w1 * src[4 * i + 1];
                    acc[4 * i + 2] += w2 * src[4 * i + 2];
                    acc[4 * i + 3] += w3 * src[4 * i + 3];
                }
            }
    }
}

// Sizes of one convolution: fw x fh is the footprint, cx and cy its centre, pw x ph the source as
// it is summed (with borders if padded), and rw x rh the pixels whose footprint fits in that
// source. lead is the row offset for components that pass through.
struct Plan {
    int32_t fw, fh, cx, cy, lead, pw, ph, rw, rh;
    bool padded, separate;
};

// With w = 10 and a filter 3 wide, GL_REDUCE gives pw 10 and rw 8. The two padded modes give pw 12
// and rw 10. The ignore mode also gives rw 8 but keeps cx = 1, so its sums land on columns 1 to 8.
// rw and rh can be zero or negative when the filter is larger than the image.
Plan PlanOf(const __GlConvolutionFilter &f, bool oneRow, int32_t w, int32_t h)
{
    Plan p = {};
    p.fw = f.width;
    p.fh = oneRow ? 1 : f.height;
    const bool reduce = f.borderMode == gl::GL_REDUCE;
    p.cx = reduce ? 0 : p.fw / 2;
    p.cy = reduce ? 0 : p.fh / 2;
    // For a filter 3 high this is 2 under GL_REDUCE and 1 otherwise; for one 4 high it is 3 and 1.
    p.lead = reduce ? p.fh - 1 : p.fh - p.fh / 2 - 1;
    p.padded = f.borderMode == gl::GL_CONSTANT_BORDER || f.borderMode == gl::GL_REPLICATE_BORDER;
    p.pw = p.padded ? w + p.fw - 1 : w;
    p.ph = p.padded ? h + p.fh - 1 : h;
    p.rw = p.pw - p.fw + 1;
    p.rh = p.ph - p.fh + 1;
    // A one-row run never takes the two-pass path, because its footprint has a single row.
    p.separate = f.target == gl::GL_SEPARABLE_2D && !oneRow;
    return p;
}

} // namespace gl_convolution

uint64_t __glConvolveScratchFloats(const __GlConvolutionFilter &f, bool oneRow, int32_t w, int32_t h)
{
    const gl_convolution::Plan p = gl_convolution::PlanOf(f, oneRow, w, h);
    // A filter larger than the image makes these negative, and the unsigned cast would turn that
    // into a huge size.
    const uint64_t rw = p.rw > 0 ? uint64_t(p.rw) : 0, rh = p.rh > 0 ? uint64_t(p.rh) : 0;
    // Room for the padded source, a separate result, the row sums of the two-pass path and the
    // three weight arrays. The result and row sums are counted even where the mode doesn't use
    // them, so this is an upper bound for what __glConvolveImage carves from scratch.
    return (p.padded ? uint64_t(p.pw) * uint64_t(p.ph) * 4 : 0) + rw * rh * 4 + rw * uint64_t(p.ph) * 4 +
           (uint64_t(p.fw) * uint64_t(p.fh) + uint64_t(p.fw) + uint64_t(p.fh)) * 4;
}

// Unless the border mode is the ignore mode, the sums go straight into out, so ow x oh must equal
// the plan's rw x rh. In the ignore mode it must be w x h. in and out must not overlap, as source
// pixels are still read after out is written.
void __glConvolveImage(const __GlConvolutionFilter &f, bool oneRow, const float *in, int32_t w, int32_t h,
                       float *out, int32_t ow, int32_t oh, float *scratch)
{
    using namespace gl_convolution;
    TapMap map = {{-1, -1, -1, -1}};
    MapOf(f.tapFormat, &map);
    const int32_t k = __glImagingComponents(f.tapFormat);
    const Plan p = PlanOf(f, oneRow, w, h);
    const bool ignore = f.borderMode == kIgnoreBorder;
    // Weights per RGBA component: the format's tap, 0 for a component that
    // passes through.
    float *weights = scratch;
    // Scratch is handed out front to back: weights, row weights, column weights, then at next the
    // padded source, the separate result and the row sums as needed.
    float *rowWeights = weights + int64_t(p.fw) * p.fh * 4, *columnWeights = rowWeights + int64_t(p.fw) * 4;
    float *next = columnWeights + int64_t(p.fh) * 4;
    for (int c = 0; c < 4; c++) {
        const int t = map.tap[c];
        for (int32_t j = 0; j < p.fw; j++)
            rowWeights[j * 4 + c] = t < 0 ? 0.0f : f.taps[int64_t(j) * k + t];
        // A separable filter stores its width row taps first and its height column taps behind
        // them, k floats each. In a 3 x 3 RGBA filter the alpha of column tap 1 is float (3 + 1) *
        // 4 + 3 = 19.
        for (int32_t a = 0; a < p.fh; a++)
            columnWeights[a * 4 + c] =
                t < 0 ? 0.0f : p.separate ? f.taps[(int64_t(f.width) + a) * k + t] : 1.0f;
        for (int32_t a = 0; a < p.fh; a++)
            for (int32_t j = 0; j < p.fw; j++)
                weights[(int64_t(a) * p.fw + j) * 4 + c] =
                    t < 0 ? 0.0f
                          : f.target == gl::GL_SEPARABLE_2D ? rowWeights[j * 4 + c] * columnWeights[a * 4 + c]
                                                             : f.taps[(int64_t(a) * f.width + j) * k + t];
    }
    // The source with its border rows and columns for the border modes.
    const float *source = in;
    if (p.padded) {
        float *padded = next;
        next += int64_t(p.pw) * p.ph * 4;
        for (int32_t y = 0; y < p.ph; y++)
            for (int32_t x = 0; x < p.pw; x++) {
                // Shifts back to source coordinates, so that the centre tap falls on the pixel
                // being computed. With w = 4 and cx = 1, padded column 0 maps to -1 and column 5
                // to 4; replication clamps these to 0 and 3, the constant mode takes the border
                // colour.
                int32_t sx = x - p.cx, sy = y - p.cy;
                const float *src = f.borderColor;
                if (f.borderMode == gl::GL_REPLICATE_BORDER || (sx >= 0 && sx < w && sy >= 0 && sy < h)) {
                    sx = sx < 0 ? 0 : sx >= w ? w - 1 : sx;
                    sy = sy < 0 ? 0 : sy >= h ? h - 1 : sy;
                    src = in + (int64_t(sy) * w + sx) * 4;
                }
                for (int c = 0; c < 4; c++)
                    padded[(int64_t(y) * p.pw + x) * 4 + c] = src[c];
            }
        source = padded;
    }
    auto pixel = [&](int32_t x, int32_t y) { return in + (int64_t(y) * w + x) * 4; };
    // Has to come before the sums, which need a positive rw and rh.
    if (ignore && (p.rw <= 0 || p.rh <= 0)) {
        // No pixel has its footprint inside: the image as it is.
        for (int64_t i = 0; i < int64_t(w) * h * 4; i++)
            out[i] = in[i];
        return;
    }
    // In the ignore mode the sums cover fewer pixels than out and are moved by the centre
    // afterwards, so they need a buffer of their own.
    float *result = ignore ? next : out;
    if (ignore)
        next += int64_t(p.rw) * p.rh * 4;
    if (p.separate) {
        // Row sums over every source row, then the column taps over them.
        float *across = next;
        // This pass keeps p.ph rows, since the column pass reads p.fh of them for one result row.
        // It costs fw + fh products per pixel and component instead of fw * fh.
        Accumulate(source, p.pw, rowWeights, p.fw, 1, across, p.rw, p.ph);
        Accumulate(across, p.rw, columnWeights, 1, p.fh, result, p.rw, p.rh);
    } else {
        Accumulate(source, p.pw, weights, p.fw, p.fh, result, p.rw, p.rh);
    }
    for (int32_t o = 0; o < oh; o++)
        for (int32_t i = 0; i < ow; i++) {
            float *d = out + (int64_t(o) * ow + i) * 4;
            const int32_t ri = i - (ignore ? p.cx : 0), ro = o - (ignore ? p.cy : 0);
            if (ignore) {
                // A pixel whose footprint leaves the image keeps its source value in the ignore
                // mode.
                if (ri < 0 || ri >= p.rw || ro < 0 || ro >= p.rh) {
                    std::memcpy(d, pixel(i, o), 16);
                    continue;
                }
                std::memcpy(d, result + (int64_t(ro) * p.rw + ri) * 4, 16);
            }
            // Unfiltered components had weight 0, so their sums are replaced by source values
            // taken lead rows further down and held at the last row. With h = 5 and lead = 1,
            // result row 2 takes row 3 and row 4 takes row 4.
            const float *pass = pixel(i, o + p.lead < h ? o + p.lead : h - 1);
            for (int c = 0; c < 4; c++)
                if (map.tap[c] < 0)
                    d[c] = pass[c];
        }
}

namespace gl_convolution
{

// Runs stages [from, to) on one pass from `in`; the last writes `last`.
void RunRange(__GlContext *gc, __GlSpanInfo *span, const void *in, int32_t from, int32_t to, void *last)
{
    // An empty range still has to deliver the row, which is copied as four floats per pixel.
    if (from >= to) {
        std::memcpy(last, in, size_t(span->pixelsPerPass) * 16);
        return;
    }
    for (int32_t s = from; s < to; s++) {
        // Intermediate results alternate between spanA and spanB so that a stage doesn't write
        // over its input. Three stages from a client row go to spanA, then spanB, then last.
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
        // Rows that fall on the same destination line are skipped up to the last of them. With
        // rasterY 10, zoomY 0.5 and four rows, rows 1 and 3 are processed, at y 10.5 and 11.5. The
        // final row is processed in any case.
        while (int64_t(std::trunc(y)) == prev && i != rows - 1) {
            span->rasterY = y;
            y += span->zoomY;
            i++;
        }
        process(i);
        prev = int64_t(std::trunc(y));
    }
}

// Gives the source row step of a copy: -1 when the draw target is a window whose drawable is
// inverted in y, 1 otherwise.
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
    // Dimensions outside 1 to 3 leave the span as it is. Dimension 1 uses the 1D filter, 2 and 3
    // the 2D one.
    if (dims < 1 || dims > 3)
        return;
    const __GlPixelTransferSummary &t = *__glTransferSummary(gc);
    const auto *f = static_cast<const __GlConvolutionFilter *>(dims == 1 ? t.conv1D : t.conv2D);
    // Clears what an earlier request may have left, so a non-null filter means this pick accepted
    // one.
    span->convFilter = nullptr;
    if (f) {
        TapMap map = {{-1, -1, -1, -1}};
        if (!MapOf(f->tapFormat, &map) || !KnownMode(f->borderMode) || !f->taps)
            return;
        span->convFilter = f;
        // Must be read before the append: the count is then the index that the placeholder is
        // about to take.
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
    // GL_REDUCE shrinks the result: 5 pixels under a filter 3 wide leave 3. If nothing is left,
    // the request ends without output or error.
    const int32_t ow = reduce ? w - f.width + 1 : w;
    const int32_t oh = reduce ? (oneRow ? h : h - fh + 1) : h;
    if (w <= 0 || h <= 0 || ow <= 0 || oh <= 0)
        return;
    const uint64_t inBytes = uint64_t(w) * uint64_t(h) * 16, outBytes = uint64_t(ow) * uint64_t(oh) * 16;
    // One-row filters convolve row by row and reuse the same scratch, so it is sized for a height
    // of 1.
    const uint64_t scratchBytes = __glConvolveScratchFloats(f, oneRow, w, oneRow ? 1 : h) * 4;
    if (inBytes > 0x7FFFFFFF || outBytes > 0x7FFFFFFF || scratchBytes > 0x7FFFFFFF)
        return void(__glSetError(gl::GL_OUT_OF_MEMORY));
    auto *image = static_cast<float *>(gc->os.allocate(gc, uint32_t(inBytes)));
    auto *result = static_cast<float *>(gc->os.allocate(gc, uint32_t(outBytes)));
    auto *scratch = static_cast<float *>(gc->os.allocate(gc, uint32_t(scratchBytes)));
    if (!image || !result || !scratch) {
        for (float *block : {image, result, scratch})
            if (block)
                gc->os.free(gc, block);
        return void(__glSetError(gl::GL_OUT_OF_MEMORY));
    }
    // The source rows through the stages before the filter.
    const int32_t at = span->convStageIndex, count = span->stageCount;
    const float step = op == 3 ? float(CopyStep(gc)) : float(span->srcYStep);
    span->pixelsPerPass = w;
    // The source is read completely before the first result row is written, so a copy between
    // overlapping rectangles doesn't read its own output.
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
            __glConvolveImage(f, true, image + int64_t(y) * w * 4, w, 1, result + int64_t(y) * ow * 4, ow, 1, scratch);
    } else {
        __glConvolveImage(f, false, image, w, h, result, ow, oh, scratch);
    }
    // The result through the stages after it.
    span->width = ow;
    span->height = oh;
    span->pixelsPerPass = ow;
    if (op == 2) {
        // Starting at at + 1 skips the placeholder, whose work is already done.
        for (int32_t y = 0; y < oh; y++) {
            RunRange(gc, span, result + int64_t(y) * ow * 4, at + 1, count, span->dstRow);
            span->dstRow += span->dstRowStride;
        }
    } else {
        __glBuildZoomRunTable(span);
        ZoomedRows(span, oh, [&](int32_t y) {
            const float *row = result + int64_t(y) * ow * 4;
            const void *out = row;
            // spanC receives the last stage's output because RunRange uses spanA and spanB in
            // between. Without later stages the writer takes the result row directly.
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
    gc->os.free(gc, scratch);
}
