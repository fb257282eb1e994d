// The pixel pipeline builder: the request's flags and pass sizes from the
// span request and the transfer summary, then the pickers in their order:
// fast path, source, imaging, destination.
#include "context/context.h"
#include "pixels/span.h"
#include "textures/formats.h"

namespace gl_builder
{

// Works out how one span request is to be carried out and fills the span with the stages for it.
// __glBuildPixelPipeline derives pass sizes first, then the request's flags, and only then calls
// the pickers, which receive both structures. The order among the flags matters too:
// ClampBeforePack reads the conversion, transfer and imaging flags set before it. A fast path that
// accepts the request ends the build; otherwise the source, imaging and destination pickers follow
// in the order in which the pixels flow.
enum : uint32_t {
    GL_FLOAT = 0x1406,
    GL_HALF_FLOAT = 0x140B,
    GL_COLOR_INDEX = 0x1900,
    GL_STENCIL_INDEX = 0x1901,
    GL_DEPTH_COMPONENT = 0x1902,
    GL_RED = 0x1903,
    GL_RGBA = 0x1908,
    GL_LUMINANCE = 0x1909,
    GL_LUMINANCE_ALPHA = 0x190A,
    GL_BITMAP = 0x1A00,
    GL_ABGR_EXT = 0x8000,
    GL_INTENSITY = 0x8049,
    GL_BGR = 0x80E0,
    GL_BGRA = 0x80E1,
    GL_RG = 0x8227,
    GL_DEPTH_STENCIL = 0x84F9,
    GL_UNSIGNED_INT_10F_11F_11F_REV = 0x8C3B,
    GL_UNSIGNED_INT_5_9_9_9_REV = 0x8C3E,
    GL_TRUE = 1,
    GL_FALSE = 0,
};
// Index into the config words, not a flag value.
constexpr uint32_t kConfigFloatingPoint = 1;

bool IsColourFormat(uint32_t f)
{
    // The range takes in the red, green, blue, alpha, RGB, RGBA and luminance formats; colour
    // index, stencil and depth lie just below GL_RED and stay out.
    return (f >= GL_RED && f <= GL_LUMINANCE_ALPHA) || f == GL_ABGR_EXT || f == GL_INTENSITY || f == GL_BGR ||
           f == GL_BGRA || f == GL_RG;
}

bool Misaligned(uint32_t type, const void *data, int32_t alignment)
{
    // The test for alignment > 1 comes first, so the modulo never sees zero or a negative number.
    // Address 0x1002 with alignment 4 leaves 2 and counts as misaligned.
    return type != GL_BITMAP && alignment > 1 && uintptr_t(data) % uint32_t(alignment) != 0;
}

uint8_t ClampBeforePack(const __GlPixelRequest &r, const __GlSpanInfo &s, const __GlPixelTransferSummary &t)
{
    if (!s.clampAllowed)
        return 0;
    const uint32_t f = s.dstFormat;
    if (f == GL_DEPTH_COMPONENT) {
        // Values converted from the source type that no transfer has changed need no clamp; the
        // next branch applies the same rule to colours, where imaging counts as a change too.
        if (!t.depthTransferNeeded && r.convertSource)
            return 0;
    } else if (f != GL_DEPTH_STENCIL && !r.colorTransfer && !r.imaging && r.convertSource) {
        return 0;
    }
    // Stencil and integer formats carry whole numbers, which are not to be clamped as fractions.
    if (f == GL_STENCIL_INDEX || f == GL_DEPTH_STENCIL || __glIsIntegerFormat(f))
        return 0;
    const uint32_t ty = s.dstType;
    // These destination types can hold values above 1, so ops 4 and 5 keep them as they are.
    if ((ty == GL_FLOAT || ty == GL_HALF_FLOAT || ty == GL_UNSIGNED_INT_10F_11F_11F_REV ||
         ty == GL_UNSIGNED_INT_5_9_9_9_REV) &&
        (r.op == 4 || r.op == 5))
        return 0;
    return r.dstKind == 1 ? 0 : 1;
}

} // namespace gl_builder

bool __glAppendSpanStage(__GlSpanInfo *span, __GlSpanStage stage)
{
    // A full list is left unchanged and reported by false; a negative count is refused before the
    // cast could make it look huge.
    if (span->stageCount < 0 || uint32_t(span->stageCount) >= kGlSpanStageLimit)
        return false;
    span->stages[span->stageCount++] = stage;
    return true;
}

void __glBuildPixelPipeline(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc)
{
    using namespace gl_builder;
    __GlPixelRequest &r = *request;
    __GlSpanInfo &s = *span;
    s.srcRowsPerPass = s.dstRowsPerPass = 1;
    s.pixelsPerPass = s.width;
    // A block row covers four texel rows, so the plain side moves four rows per pass. Width 10
    // into a block type: 4 source rows, 1 destination row, 40 pixels. If both sides are blocks,
    // the pass is still 4 * width.
    if (r.op == 4 || r.op == 5) {
        if (__glIsBlockType(s.dstType))
            s.srcRowsPerPass = 4, s.pixelsPerPass = 4 * s.width;
        if (__glIsBlockType(s.srcType))
            s.dstRowsPerPass = 4, s.pixelsPerPass = 4 * s.width;
    }
    // Must come before the summary is fetched and read, or the flags below could rest on outdated
    // transfer state.
    if (s.applyTransfer)
        __glUpdatePixelTransferFlags(gc);
    const __GlPixelTransferSummary &t = *__glTransferSummary(gc);

    if (r.dstKind == 1) {
        // Both flags hold at exactly 1 and -1. A zoom of 0.5 sets only zoomAtMostOne and, unless
        // the source is a bitmap, shrinkSource; a zoom of -2 sets only zoomAtLeastOne.
        r.zoomAtMostOne = s.zoomX >= -1.0f && s.zoomX <= 1.0f;
        r.zoomAtLeastOne = s.zoomX <= -1.0f || s.zoomX >= 1.0f;
        r.shrinkSource = !r.zoomAtLeastOne && s.srcType != GL_BITMAP;
    } else {
        r.zoomAtMostOne = r.zoomAtLeastOne = 1;
        r.shrinkSource = 0;
    }
    // Single-byte elements have no byte order, so a swap request is dropped for them.
    r.swapSource = s.srcSwapBytes && s.srcElementSize > 1;
    r.swapDest = s.dstSwapBytes && s.dstElementSize > 1;
    r.srcMisaligned = Misaligned(s.srcType, s.srcData, s.srcAlignment);
    r.dstMisaligned = Misaligned(s.dstType, s.dstData, s.dstAlignment);
    // Float data needs no conversion and raw values must not get one. A bitmap destination turns
    // off both conversions, except for op 5.
    r.convertSource = s.srcType != GL_FLOAT && !s.rawValues && (r.op == 5 || s.dstType != GL_BITMAP);
    r.convertDest = s.dstType != GL_FLOAT && !s.rawValues && (r.op == 5 || s.dstType != GL_BITMAP);

    r.colorTransfer = r.indexTransfer = r.imaging = 0;
    if (s.applyTransfer) {
        const uint32_t f = s.srcFormat;
        if (f == GL_COLOR_INDEX) {
            // Colour indices count as a colour transfer whatever the summary says.
            r.colorTransfer = 1;
        } else if (f == GL_DEPTH_STENCIL) {
            // Depth travels under the colour flag and stencil under the index flag, so a combined
            // format can need either or both.
            r.colorTransfer = t.depthTransferNeeded != 0;
            r.indexTransfer = t.indexTransferNeeded != 0;
        } else if (f == GL_STENCIL_INDEX) {
            r.indexTransfer = t.indexTransferNeeded != 0;
        } else if (f == GL_DEPTH_COMPONENT) {
            r.colorTransfer = t.depthTransferNeeded != 0;
        } else if (IsColourFormat(f)) {
            r.colorTransfer = t.colorTransferNeeded != 0;
            r.imaging = (t.imagingFlags & kGlImagingBits) != 0;
        }
    }

    r.expandFormat = r.reduceFormat = 1;
    if (!r.colorTransfer && !r.indexTransfer) {
        const uint32_t a = s.srcFormat, b = s.dstFormat;
        // Op 5 treats luminance and red as the same format, as both have a single component; the
        // other ops skip expansion and reduction only for depth to depth.
        const bool same = r.op == 5 ? a == b || (a == GL_LUMINANCE && b == GL_RED) || (a == GL_RED && b == GL_LUMINANCE)
                                    : a == GL_DEPTH_COMPONENT && b == GL_DEPTH_COMPONENT;
        if (same)
            r.expandFormat = r.reduceFormat = 0;
    }

    r.clampBeforePack = ClampBeforePack(r, s, t);
    // For op 2 with a colour destination the client's read clamp replaces the result above. Any
    // setting other than GL_TRUE and GL_FALSE clamps only when the config is not floating point.
    if (r.op == 2 && s.dstFormat != GL_DEPTH_COMPONENT && s.dstFormat != GL_STENCIL_INDEX &&
        s.dstFormat != GL_DEPTH_STENCIL) {
        const uint32_t clamp = gc->fragment.clampRead;
        r.clampBeforePack = clamp == GL_TRUE                     ? 1
                            : clamp == GL_FALSE                  ? 0
                                                                 : !gc->config.words[kConfigFloatingPoint];
    }

    r.reduceBase = 0;
    if (r.op == 5) {
        // True when the destination's base format keeps fewer components than the format in which
        // the data is delivered.
        r.reduceBase = __glBaseFormatComponents(s.dstBaseFormat) < __glBaseFormatComponents(s.dstFormat);
        if (s.srcIsTexture == 1)
            r.expandBase = __glBaseFormatComponents(s.srcBaseFormat) < __glBaseFormatComponents(s.srcFormat);
    }
    // Cleared before the pickers run, so that a span used before does not carry its old filter
    // along.
    s.convFilter = nullptr;

    // Only the picker for the current op is called. One that answers true must have set up
    // everything, because no further stage is added.
    if ((r.op == 1 && __glPickDrawFastPath(request, span, gc)) ||
        (r.op == 2 && __glPickReadFastPath(request, span, gc)) ||
        (r.op == 5 && __glPickStoreFastPath(request, span, gc)))
        return;
    if (r.srcKind == 1 || (r.srcKind == 2 && r.op == 2))
        __glPickSpanReader(request, span, gc);
    else
        __glPickUnpackStage(request, span, gc);
    if (r.imaging) {
        // The colour table goes first, ahead of convolution and colour matrix, since stages are
        // kept in the order they are appended.
        if (t.imagingFlags & 0x40)
            __glAppendSpanStage(span, __glColorTableStage);
        __glPickConvolutionStage(request, span, gc);
        __glPickColorMatrixStage(request, span, gc);
        // When the histogram picker answers true the pixels go no further: the empty writer takes
        // the place of a destination, and no pack or write stage is picked.
        if (__glPickHistogramStage(request, span, gc)) {
            s.spanWriter = [](__GlContext *, __GlSpanInfo *, const void *) {};
            return;
        }
    }
    if (r.dstKind == 1)
        __glPickSpanWriter(request, span, gc);
    else
        __glPickPackStage(request, span, gc);
}
