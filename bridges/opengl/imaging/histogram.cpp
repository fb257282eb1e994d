// The histogram and minmax records: definition, resets, read-back through
// the pixel engine (the counts unconverted) and the parameter queries.
#include <cstring>
#include <type_traits>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_histogram
{

// The statistics formats: the table formats without intensity.
uint32_t StatisticsBase(uint32_t internalFormat)
{
    // Intensity formats and unknown ones both end as 0, which the entry points turn into
    // GL_INVALID_ENUM.
    const uint32_t base = __glFilterBaseFormat(internalFormat);
    return base == gl::GL_INTENSITY ? 0 : base;
}

void SetSizes(__GlHistogram &h, uint32_t base, int32_t size)
{
    // Clearing first removes sizes left by a previous format. Base 0 then leaves them all zero,
    // which is how a refused definition is reported.
    h.redSize = h.greenSize = h.blueSize = h.alphaSize = h.luminanceSize = 0;
    switch (base) {
    case gl::GL_ALPHA: h.alphaSize = size; break;
    case gl::GL_LUMINANCE: h.luminanceSize = size; break;
    case gl::GL_LUMINANCE_ALPHA: h.luminanceSize = h.alphaSize = size; break;
    case gl::GL_RGB: h.redSize = h.greenSize = h.blueSize = size; break;
    case gl::GL_RGBA: h.redSize = h.greenSize = h.blueSize = h.alphaSize = size; break;
    default: break;
    }
}

// Fills a real or proxy record and returns whether it took. A proxy goes through the same size
// test but gets no memory. New counts are left unset, so the caller has to reset them.
bool SetupHistogram(__GlHistogram &h, __GlContext *gc, bool proxy, int32_t width, uint32_t internalFormat,
                    uint8_t sink)
{
    const uint32_t base = StatisticsBase(internalFormat);
    // Computed in 64 bits so that a large width can't wrap below the limit. A width of 256 in
    // GL_RGBA needs 256 * 4 * 4 = 4096 bytes.
    const uint64_t bytes = uint64_t(width < 0 ? 0 : width) * uint64_t(__glImagingComponents(base)) * 4;
    // A refused proxy shows the refusal through its zeroed fields and sets no error; the real
    // target also raises GL_TABLE_TOO_LARGE. The count block isn't released here, but with width 0
    // a read-back returns early.
    if (bytes > kGlImagingTableBytes) {
        h.width = 0;
        h.baseFormat = h.internalFormat = h.countFormat = h.countType = 0;
        SetSizes(h, 0, 0);
        if (!proxy)
            __glSetError(gl::GL_TABLE_TOO_LARGE);
        return false;
    }
    if (!proxy) {
        if (h.counts)
            gc->os.free(gc, h.counts);
        // Pointer and size are cleared before the new allocation, so a failure leaves an empty
        // record and not a pointer to freed memory. The old counts are lost in that case.
        h.counts = nullptr;
        h.countsSize = 0;
        if (bytes) {
            h.counts = static_cast<uint32_t *>(gc->os.allocate(gc, uint32_t(bytes)));
            if (!h.counts) {
                h.width = 0;
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return false;
            }
        }
    }
    h.width = width;
    h.internalFormat = internalFormat;
    h.baseFormat = h.countFormat = base;
    h.countType = gl::GL_UNSIGNED_INT;
    // The reported component size is 32 bits because a count is an uint32_t, whatever sized format
    // was asked for.
    SetSizes(h, base, 32);
    h.sink = sink ? 1 : 0;
    h.countsSize = proxy ? 0 : uint32_t(bytes);
    return true;
}

// Checks run in the order target, format, width, and the first failure decides the error. Nothing
// in the record changes before all three have passed.
void WINAPI Histogram(uint32_t target, int32_t width, uint32_t internalFormat, uint8_t sink)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_HISTOGRAM && target != gl::GL_PROXY_HISTOGRAM)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (!StatisticsBase(internalFormat))
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // A power of two has no bit in common with its predecessor: 256 & 255 is 0, while 100 & 99 is
    // 96 and is refused. Zero passes and defines an empty histogram.
    if (width < 0 || (width & (width - 1)) != 0)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    __glFlushVertexWork(gc);
    const bool proxy = target == gl::GL_PROXY_HISTOGRAM;
    __GlHistogram &h = gc->pixel.imaging.histogram[proxy ? 1 : 0];
    // Proxies and empty tables stop here, as they have no counts to clear.
    if (!SetupHistogram(h, gc, proxy, width, internalFormat, sink) || proxy || width == 0)
        return;
    // Needs the width and count format just stored, from which it works out how many bytes to
    // clear.
    __glResetHistogramTable(&h);
    __glMarkImagingChanged(gc, kGlPixHistogram);
}

void WINAPI ResetHistogram(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The proxy target is refused, since a proxy record never holds counts.
    if (target != gl::GL_HISTOGRAM)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __glFlushVertexWork(gc);
    __glResetHistogramTable(&gc->pixel.imaging.histogram[0]);
    __glMarkImagingChanged(gc, kGlPixHistogram);
}

// Reads a plain float or count image of `width` x 1 into the client memory.
void ReadBack(__GlContext *gc, uint32_t srcFormat, uint32_t srcType, int32_t width, const void *data, bool raw,
              uint32_t format, uint32_t type, void *values)
{
    // Shared by both read-backs. The stored values become the plain source and the client memory
    // the destination of the same store run that definitions use, which also ends the request.
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span || width <= 0)
        return;
    __glResetSpanRequest(span);
    if (!__glSetPlainSource(span, srcFormat, srcType, width, 1, data))
        return;
    __glSetClientDestination(span, gc, format, type, values);
    // After the pack layout: counts move as they are, unclamped.
    if (raw) {
        span->rawValues = 1;
        span->clampAllowed = 0;
    }
    __glRunImagingStore(gc, span);
}

// Without counts the call returns quietly and leaves the client memory as it was. The reset comes
// after the read, so the caller receives the values that are about to be cleared.
void WINAPI GetHistogram(uint32_t target, uint8_t reset, uint32_t format, uint32_t type, void *values)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_HISTOGRAM)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = __glCheckImagingFormatType(format, type))
        return void(__glSetError(e));
    __GlHistogram &h = gc->pixel.imaging.histogram[0];
    if (!h.counts)
        return;
    // Passed as raw, so a count of 1000 arrives as 1000 and is not scaled to the 0 to 1 range that
    // unsigned integers normally map to.
    ReadBack(gc, h.countFormat, h.countType, h.width, h.counts, true, format, type, values);
    if (reset)
        __glResetHistogramTable(&h);
}

// Serves the integer and float queries. The value is collected as an integer and converted at the
// end, so a float query for the format GL_RGBA (0x1908) yields 6408.0.
template <typename T> void GetHistogramParameter(uint32_t target, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    if (target != gl::GL_HISTOGRAM && target != gl::GL_PROXY_HISTOGRAM)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // Index 1 is the proxy, which keeps its width and sizes from the last definition although it
    // has no counts.
    const __GlHistogram &h = gc->pixel.imaging.histogram[target == gl::GL_PROXY_HISTOGRAM ? 1 : 0];
    int32_t value = 0;
    switch (pname) {
    case gl::GL_HISTOGRAM_WIDTH: value = h.width; break;
    case gl::GL_HISTOGRAM_FORMAT: value = int32_t(h.internalFormat); break;
    case gl::GL_HISTOGRAM_RED_SIZE: value = h.redSize; break;
    case gl::GL_HISTOGRAM_GREEN_SIZE: value = h.greenSize; break;
    case gl::GL_HISTOGRAM_BLUE_SIZE: value = h.blueSize; break;
    case gl::GL_HISTOGRAM_ALPHA_SIZE: value = h.alphaSize; break;
    case gl::GL_HISTOGRAM_LUMINANCE_SIZE: value = h.luminanceSize; break;
    case gl::GL_HISTOGRAM_SINK: value = h.sink; break;
    default: __glSetError(gl::GL_INVALID_ENUM); break;
    }
    if (params)
        params[0] = T(value);
}

void WINAPI GetHistogramParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetHistogramParameter(target, pname, params);
}

void WINAPI GetHistogramParameterfv(uint32_t target, uint32_t pname, float *params)
{
    GetHistogramParameter(target, pname, params);
}

// Always a single record of fixed size, so unlike the histogram there is no width, no proxy and no
// allocation that could fail.
void WINAPI Minmax(uint32_t target, uint32_t internalFormat, uint8_t sink)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_MINMAX)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    const uint32_t base = StatisticsBase(internalFormat);
    if (!base)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __glFlushVertexWork(gc);
    __GlMinmax &m = gc->pixel.imaging.minmax;
    // Set before the reset below, because the base format decides how many components are reset
    // and where the maxima start.
    m.baseFormat = m.valueFormat = base;
    m.internalFormat = internalFormat;
    m.valueType = gl::GL_FLOAT;
    m.sink = sink ? 1 : 0;
    __glResetMinmax(&m);
    __glMarkImagingChanged(gc, kGlPixMinmax);
}

void WINAPI ResetMinmax(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_MINMAX)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __glFlushVertexWork(gc);
    __glResetMinmax(&gc->pixel.imaging.minmax);
    __glMarkImagingChanged(gc, kGlPixMinmax);
}

// Follows the same pattern as the histogram read-back, but the values are floats and go through
// the normal conversion to the client's type.
void WINAPI GetMinmax(uint32_t target, uint8_t reset, uint32_t format, uint32_t type, void *values)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_MINMAX)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = __glCheckImagingFormatType(format, type))
        return void(__glSetError(e));
    __glFlushVertexWork(gc);
    __GlMinmax &m = gc->pixel.imaging.minmax;
    // The record reads as an image two pixels wide: pixel 0 holds the minima and pixel 1 the
    // maxima, packed in the record's own format.
    ReadBack(gc, m.valueFormat, gl::GL_FLOAT, 2, m.values, false, format, type, values);
    if (reset)
        __glResetMinmax(&m);
}

// An unknown name returns before anything is written to params.
template <typename T> void GetMinmaxParameter(uint32_t target, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_MINMAX)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    const __GlMinmax &m = gc->pixel.imaging.minmax;
    int32_t value = 0;
    switch (pname) {
    case gl::GL_MINMAX_FORMAT: value = int32_t(m.internalFormat); break;
    case gl::GL_MINMAX_SINK: value = m.sink; break;
    default: return void(__glSetError(gl::GL_INVALID_ENUM));
    }
    if (params)
        params[0] = T(value);
}

void WINAPI GetMinmaxParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetMinmaxParameter(target, pname, params);
}

void WINAPI GetMinmaxParameterfv(uint32_t target, uint32_t pname, float *params)
{
    GetMinmaxParameter(target, pname, params);
}

} // namespace gl_histogram

// Clears by the current width and count format, and just when that fits the allocated size.
// Proxies and empty records have no counts and are left alone.
void __glResetHistogramTable(__GlHistogram *h)
{
    const uint64_t bytes = uint64_t(h->width < 0 ? 0 : h->width) * uint64_t(__glImagingComponents(h->countFormat)) * 4;
    if (h->counts && bytes <= h->countsSize)
        std::memset(h->counts, 0, size_t(bytes));
}

// Minima start at the largest finite float and maxima at the most negative one, so the first
// finite value seen replaces both. The constants are the bit patterns of these floats, copied
// bytewise.
void __glResetMinmax(__GlMinmax *m)
{
    const int32_t k = __glImagingComponents(m->baseFormat);
    const uint32_t most = 0x7F7FFFFF, least = 0xFF7FFFFF;
    for (int32_t j = 0; j < k; j++) {
        std::memcpy(&m->values[j], &most, 4);
        // The maxima follow directly after the k minima: for GL_RGB the minima are values 0 to 2
        // and the maxima 3 to 5. A change of base format moves them, so it has to be followed by a
        // reset.
        std::memcpy(&m->values[k + j], &least, 4);
    }
}

const __GlEntryTable &__glHistogramEntries()
{
    namespace hg = gl_histogram;
    // Static, so the rows outlive this call and stay valid when the tables are merged.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Histogram, hg::Histogram),
        GL_ENTRY(ResetHistogram, hg::ResetHistogram),
        GL_ENTRY(GetHistogram, hg::GetHistogram),
        GL_ENTRY(GetHistogramParameteriv, hg::GetHistogramParameteriv),
        GL_ENTRY(GetHistogramParameterfv, hg::GetHistogramParameterfv),
        GL_ENTRY(Minmax, hg::Minmax),
        GL_ENTRY(ResetMinmax, hg::ResetMinmax),
        GL_ENTRY(GetMinmax, hg::GetMinmax),
        GL_ENTRY(GetMinmaxParameteriv, hg::GetMinmaxParameteriv),
        GL_ENTRY(GetMinmaxParameterfv, hg::GetMinmaxParameterfv),
    };
    return __glEntryTableOf("histogram and minmax", rows);
}
