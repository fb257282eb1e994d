// The imaging entry points' common ground: the records' life with the pixel
// state, the format and type rules, the read-framebuffer check, the
// memory-to-memory run of definitions and read-backs, and the entry table.
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_imaging_entries
{

// Holds what the colour table, histogram and convolution entry points share. A definition or
// read-back first has its format and type checked, then describes source and destination in a span
// request and hands it to the store run, which builds the stage chain, moves the rows and ends the
// request. The records live in the context's pixel state: initialisation gives them their defaults
// without releasing anything, and the free routine returns their memory. The entry rows of the
// three groups are merged once into a single table.
constexpr uint32_t kExtHalfFloatPixel = __glExtensionRowOf("GL_ARB_half_float_pixel");
constexpr uint32_t kExtPackedFloat = __glExtensionRowOf("GL_EXT_packed_float");
constexpr uint32_t kExtSharedExponent = __glExtensionRowOf("GL_EXT_texture_shared_exponent");

constexpr bool In(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

bool ImagingFormat(uint32_t format)
{
    // The range covers the eight consecutive values from GL_RED to GL_LUMINANCE_ALPHA. Colour
    // index, stencil and depth lie just below it and are refused.
    return In(format, gl::GL_RED, gl::GL_LUMINANCE_ALPHA) || format == gl::GL_ABGR_EXT || format == gl::GL_BGR ||
           format == gl::GL_BGRA;
}

// The type steps both rules share; `packed` allows the packed types.
uint32_t CheckType(uint32_t format, uint32_t type, bool packed)
{
    // Covers the plain integer types and GL_FLOAT, which go with any accepted format. GL_BITMAP is
    // outside the range and ends in the default case.
    if (In(type, gl::GL_BYTE, gl::GL_FLOAT))
        return 0;
    const bool three = format == gl::GL_RGB || format == gl::GL_BGR;
    const bool four = format == gl::GL_RGBA || format == gl::GL_ABGR_EXT || format == gl::GL_BGRA;
    switch (type) {
    case gl::GL_HALF_FLOAT: return __glExtensionOffered(kExtHalfFloatPixel) ? 0 : gl::GL_INVALID_ENUM;
    // A wrong format gives GL_INVALID_ENUM here, while the shared exponent type below answers the
    // same mistake with GL_INVALID_OPERATION once its extension is offered.
    case gl::GL_UNSIGNED_INT_10F_11F_11F_REV:
        return __glExtensionOffered(kExtPackedFloat) && format == gl::GL_RGB ? 0 : gl::GL_INVALID_ENUM;
    case gl::GL_UNSIGNED_INT_5_9_9_9_REV:
        if (!__glExtensionOffered(kExtSharedExponent))
            return gl::GL_INVALID_ENUM;
        return format == gl::GL_RGB ? 0 : gl::GL_INVALID_OPERATION;
    case gl::GL_UNSIGNED_BYTE_3_3_2:
    case gl::GL_UNSIGNED_BYTE_2_3_3_REV:
    case gl::GL_UNSIGNED_SHORT_5_6_5:
    case gl::GL_UNSIGNED_SHORT_5_6_5_REV:
        // Tested before the format, so a caller without packed types gets GL_INVALID_ENUM even
        // when the component count would match.
        if (!packed)
            return gl::GL_INVALID_ENUM;
        return three ? 0 : gl::GL_INVALID_OPERATION;
    case gl::GL_UNSIGNED_SHORT_4_4_4_4:
    case gl::GL_UNSIGNED_SHORT_5_5_5_1:
    case gl::GL_UNSIGNED_INT_8_8_8_8:
    case gl::GL_UNSIGNED_INT_10_10_10_2:
    case gl::GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case gl::GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV:
    case gl::GL_UNSIGNED_INT_2_10_10_10_REV:
        if (!packed)
            return gl::GL_INVALID_ENUM;
        return four ? 0 : gl::GL_INVALID_OPERATION;
    default: return gl::GL_INVALID_ENUM;
    }
}

// One row pass: the chain from the source row into the destination row.
void RunRow(__GlContext *gc, __GlSpanInfo *span)
{
    // Needs at least one stage: with none, nothing reaches dstRow, so the caller copies the row
    // itself. Between stages the data alternates between spanA and spanB, and the last stage
    // writes the destination.
    const int32_t n = span->stageCount;
    const void *in = span->srcRow;
    for (int32_t i = 0; i < n; i++) {
        void *out = i == n - 1 ? static_cast<void *>(span->dstRow)
                               : (in == span->spanA ? static_cast<void *>(span->spanB) : span->spanA);
        span->stages[i](gc, span, in, out);
        in = out;
    }
}

void InitTable(__GlColorTable &t, uint32_t target)
{
    // Overwrites the entries pointer without freeing it, so the record must not own memory at this
    // point.
    t = {};
    t.target = target;
    t.internalFormat = gl::GL_RGBA;
    for (int c = 0; c < 4; c++)
        t.scale[c] = 1.0f;
}

void InitFilter(__GlConvolutionFilter &f, uint32_t target)
{
    // As with the tables, a record that still owns taps would lose them here.
    f = {};
    f.target = target;
    f.internalFormat = gl::GL_RGBA;
    f.borderMode = gl::GL_REDUCE;
    for (int c = 0; c < 4; c++)
        f.scale[c] = 1.0f;
}

} // namespace gl_imaging_entries

void __glInitImagingState(__GlContext *gc)
{
    using namespace gl_imaging_entries;
    __GlImagingState &s = gc->pixel.imaging;
    // The six table targets have consecutive values, the three real tables first and their proxies
    // after them, so the index is the target minus GL_COLOR_TABLE.
    for (uint32_t i = 0; i < 6; i++)
        InitTable(s.colorTables[i], gl::GL_COLOR_TABLE + i);
    for (__GlHistogram &h : s.histogram) {
        h = {};
        h.internalFormat = gl::GL_RGBA;
    }
    s.minmax = {};
    s.minmax.internalFormat = s.minmax.baseFormat = s.minmax.valueFormat = gl::GL_RGBA;
    s.minmax.valueType = gl::GL_FLOAT;
    // Must follow the formats above: the reset takes its component count from baseFormat, and a
    // zero there would leave the extremes unset.
    __glResetMinmax(&s.minmax);
    InitFilter(s.filters[0], gl::GL_CONVOLUTION_1D);
    InitFilter(s.filters[1], gl::GL_CONVOLUTION_2D);
    InitFilter(s.filters[2], gl::GL_SEPARABLE_2D);
}

// Pointers and sizes are cleared along with the memory, so a second call finds nothing to free and
// later readers see empty records.
void __glFreeImagingState(__GlContext *gc)
{
    __GlImagingState &s = gc->pixel.imaging;
    for (__GlColorTable &t : s.colorTables) {
        if (t.entries)
            gc->os.free(gc, t.entries);
        t.entries = nullptr;
        t.width = 0;
    }
    for (__GlHistogram &h : s.histogram) {
        if (h.counts)
            gc->os.free(gc, h.counts);
        h.counts = nullptr;
        h.width = 0;
        h.countsSize = 0;
    }
    for (__GlConvolutionFilter &f : s.filters) {
        if (f.taps)
            gc->os.free(gc, f.taps);
        f.taps = nullptr;
        f.width = f.height = 0;
    }
}

// Also the number of floats in one filter tap. The 0 for an unknown format makes sizes computed
// from it zero.
int32_t __glImagingComponents(uint32_t baseFormat)
{
    switch (baseFormat) {
    case gl::GL_ALPHA:
    case gl::GL_LUMINANCE:
    case gl::GL_INTENSITY: return 1;
    case gl::GL_LUMINANCE_ALPHA: return 2;
    case gl::GL_RGB: return 3;
    case gl::GL_RGBA: return 4;
    default: return 0;
    }
}

// Maps a base format, or a sized one by its value range, to the base format: 0x8058 lies in 0x8055
// to 0x805B and gives GL_RGBA. Component counts such as 3 or 4 are not accepted and give 0, as
// does any other value.
uint32_t __glFilterBaseFormat(uint32_t f)
{
    using gl_imaging_entries::In;
    if (f == gl::GL_ALPHA || In(f, 0x803B, 0x803E))
        return gl::GL_ALPHA;
    if (f == gl::GL_LUMINANCE || In(f, 0x803F, 0x8042))
        return gl::GL_LUMINANCE;
    if (f == gl::GL_LUMINANCE_ALPHA || In(f, 0x8043, 0x8048))
        return gl::GL_LUMINANCE_ALPHA;
    if (f == gl::GL_INTENSITY || In(f, 0x804A, 0x804D))
        return gl::GL_INTENSITY;
    if (f == gl::GL_RGB || f == 0x2A10 || In(f, 0x804F, 0x8054))
        return gl::GL_RGB;
    if (f == gl::GL_RGBA || In(f, 0x8055, 0x805B))
        return gl::GL_RGBA;
    return 0;
}

// Returns the error instead of setting it, 0 meaning accepted. The format is judged first, so a
// bad format hides a bad type.
uint32_t __glCheckImagingFormatType(uint32_t format, uint32_t type)
{
    if (!gl_imaging_entries::ImagingFormat(format))
        return gl::GL_INVALID_ENUM;
    return gl_imaging_entries::CheckType(format, type, true);
}

uint32_t __glCheckTableFormatType(uint32_t format, uint32_t type)
{
    if (!gl_imaging_entries::ImagingFormat(format))
        return gl::GL_INVALID_ENUM;
    return gl_imaging_entries::CheckType(format, type, false);
}

// Window reads pass at once. A framebuffer object must pass its check and have no samples;
// otherwise the error is set here and the caller just has to return.
bool __glCheckImagingReadFramebuffer(__GlContext *gc)
{
    __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    if (!read || read == &gc->framebuffer.windowFramebuffer || read->name == 0)
        return true;
    if (__glFbCheck(gc, read) && read->samples == 0)
        return true;
    __glSetError(gl::GL_INVALID_FRAMEBUFFER_OPERATION);
    return false;
}

void __glSetTableScaleBias(__GlSpanInfo *span, const float scale[4], const float bias[4])
{
    bool identity = true;
    for (int c = 0; c < 4; c++)
        identity = identity && scale[c] == 1.0f && bias[c] == 0.0f;
    // The identity leaves the span untouched, which relies on the request having been reset
    // before, as an older applyTableScaleBias would stay in force.
    if (identity)
        return;
    for (int c = 0; c < 4; c++) {
        span->tableScale[c] = scale[c];
        span->tableBias[c] = bias[c];
    }
    span->applyTableScaleBias = 1;
}

// Source and destination must be set on the span beforehand. The request is ended here on success
// and failure alike, so callers don't end it again.
void __glRunImagingStore(__GlContext *gc, __GlSpanInfo *span)
{
    __GlPixelRequest request = {};
    request.srcKind = 2, request.dstKind = 2, request.op = 5;
    span->applyTransfer = 0;
    // Building appends stages, so the count has to start at zero or an earlier chain would run
    // first.
    span->stageCount = 0;
    span->dstBaseFormat = span->dstFormat;
    __glBuildPixelPipeline(&request, span, gc);
    if (__glFitSpanRequest(gc, span) && span->width > 0) {
        // Without a stage source and destination share one float layout.
        const uint64_t bytes = uint64_t(span->width) * __glFormatComponentCount(span->dstType, span->dstFormat) *
                               __glTypeByteSize(span->dstType);
        // A row of 256 RGBA floats without a stage is copied as 256 * 4 * 4 = 4096 bytes.
        for (int32_t y = 0; y < span->height; y++) {
            if (span->stageCount == 0)
                std::memcpy(span->dstRow, span->srcRow, size_t(bytes));
            else
                gl_imaging_entries::RunRow(gc, span);
            span->srcRow += span->srcRowStride;
            span->dstRow += span->dstRowStride;
        }
    }
    __glEndSpanRequest(gc, span);
}

void __glMarkImagingChanged(__GlContext *gc, uint32_t bits)
{
    __glMarkPixelPathDirty(gc->swDirty, bits);
}

const __GlEntryTable &__glColorTableEntries();
const __GlEntryTable &__glHistogramEntries();
const __GlEntryTable &__glConvolutionEntries();

namespace gl_imaging_entries
{

struct MergedRows {
    __GlEntryRow rows[64];
    uint32_t count;
};

MergedRows Merge()
{
    MergedRows m = {};
    // The three tables together have to fit into the 64 rows, since the loop stops copying when
    // the array is full.
    for (const __GlEntryTable *t : {&__glColorTableEntries(), &__glHistogramEntries(), &__glConvolutionEntries()})
        for (uint32_t r = 0; r < t->count && m.count < 64; r++)
            m.rows[m.count++] = t->rows[r];
    return m;
}

} // namespace gl_imaging_entries

const __GlEntryTable &__glImagingEntries()
{
    // Merged on the first call and kept for the life of the program, so the rows stay valid behind
    // the returned table.
    static const gl_imaging_entries::MergedRows merged = gl_imaging_entries::Merge();
    return __glEntryTableFor("imaging", merged.rows, merged.count);
}
