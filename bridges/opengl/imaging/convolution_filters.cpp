// The convolution filters: the 1D, 2D and separable definitions through the
// pixel engine into float taps, the copies from the read framebuffer, the
// parameters with their queries and the read-back of the taps.
#include <type_traits>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_convolution_filters
{

constexpr uint32_t kIgnoreBorder = 0x8150;

int32_t MaxWidth(uint32_t)
{
    return kGlMaxConvolutionWidth;
}
// A 1D filter reports 0 as its height limit, although it is stored with a height of 1.
// CheckFilterArgs therefore leaves the height of a 1D filter untested.
int32_t MaxHeight(uint32_t target)
{
    return target == gl::GL_CONVOLUTION_1D ? 0 : kGlMaxConvolutionHeight;
}

__GlConvolutionFilter *FilterOf(__GlContext *gc, uint32_t target)
{
    // The three targets are consecutive and index the records directly. Callers that dereference
    // the result at once must have checked the target first.
    if (target < gl::GL_CONVOLUTION_1D || target > gl::GL_SEPARABLE_2D)
        return nullptr;
    return &gc->pixel.imaging.filters[target - gl::GL_CONVOLUTION_1D];
}

uint32_t CheckFilterArgs(uint32_t target, uint32_t internalFormat, int32_t width, int32_t height, uint32_t format,
                         uint32_t type)
{
    // Zero sizes are valid and define an empty filter; unlike a colour table, a filter needs no
    // power-of-two size. The size is tested before the internal format, so it decides the error
    // when both are wrong.
    if (target == gl::GL_CONVOLUTION_1D) {
        if (width < 0 || width > MaxWidth(target))
            return gl::GL_INVALID_VALUE;
    } else if (target == gl::GL_CONVOLUTION_2D || target == gl::GL_SEPARABLE_2D) {
        if (width < 0 || width > MaxWidth(target) || height < 0 || height > MaxHeight(target))
            return gl::GL_INVALID_VALUE;
    } else {
        return gl::GL_INVALID_ENUM;
    }
    if (!__glFilterBaseFormat(internalFormat))
        return gl::GL_INVALID_ENUM;
    return __glCheckImagingFormatType(format, type);
}

// The record's format fields and a fresh block of taps; false (the filter
// left empty) when the block cannot be had. The separable filter holds its
// row and column taps: width + height pixels.
bool DefineFilter(__GlContext *gc, __GlConvolutionFilter &f, uint32_t internalFormat, int32_t width, int32_t height)
{
    const uint32_t base = __glFilterBaseFormat(internalFormat);
    f.width = width;
    f.height = height;
    f.baseFormat = f.tapFormat = base;
    f.internalFormat = internalFormat;
    f.tapType = gl::GL_FLOAT;
    // The old taps go before the new block is requested, so they are lost even if the allocation
    // fails.
    if (f.taps)
        gc->os.free(gc, f.taps);
    f.taps = nullptr;
    // The layout follows f.target, which this function doesn't set, so the record must already
    // hold its own target. For 7 x 5, a 2D filter needs 35 pixels and a separable one 7 + 5 = 12.
    const uint64_t pixels = f.target == gl::GL_SEPARABLE_2D ? uint64_t(width) + uint64_t(height)
                                                              : uint64_t(width) * uint64_t(height);
    // Each pixel gets 16 bytes, room for four floats whatever the base format: 35 pixels take 560
    // bytes. The taps themselves are packed by component count, so a format with fewer components
    // leaves the end of the block unused.
    const uint64_t bytes = pixels * 16;
    // An empty filter is a success with null taps, which is why LoadTaps and ReadTaps test the
    // pointer.
    if (bytes == 0)
        return true;
    // The allocator takes a 32-bit size. A larger one isn't cut down but skips the request and
    // ends as GL_OUT_OF_MEMORY below.
    if (bytes <= 0xFFFFFFFFu)
        f.taps = static_cast<float *>(gc->os.allocate(gc, uint32_t(bytes)));
    if (!f.taps) {
        f.width = f.height = 0;
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

// Loads a client image of width x height into the taps at `at`.
void LoadTaps(__GlContext *gc, const __GlConvolutionFilter &f, float *at, int32_t width, int32_t height,
              uint32_t format, uint32_t type, const void *image)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span || width <= 0 || height <= 0 || !at)
        return;
    __glResetSpanRequest(span);
    if (!__glSetClientSource(span, gc, format, type, width, height, image))
        return;
    __glSetPlainDestination(span, f.tapFormat, gl::GL_FLOAT, at);
    // The current scale and bias are worked into the taps as they are loaded, so a later change
    // doesn't alter the taps already stored.
    __glSetTableScaleBias(span, f.scale, f.bias);
    __glRunImagingStore(gc, span);
}

// Shared body of the three definition calls. want is the one target the calling entry point
// accepts, so glConvolutionFilter2D can't define a separable filter. column matters only for
// GL_SEPARABLE_2D; the others pass null.
void Define(uint32_t want, uint32_t target, uint32_t internalFormat, int32_t width, int32_t height, uint32_t format,
            uint32_t type, const void *image, const void *column)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != want)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = CheckFilterArgs(target, internalFormat, width, height, format, type))
        return void(__glSetError(e));
    __glFlushVertexWork(gc);
    __GlConvolutionFilter &f = *FilterOf(gc, target);
    if (DefineFilter(gc, f, internalFormat, width, height)) {
        if (target == gl::GL_SEPARABLE_2D) {
            if (width > 0 && height > 0) {
                LoadTaps(gc, f, f.taps, width, 1, format, type, image);
                // The column taps start right behind the row taps: with a width of 7 and three
                // components, at float 21. GetSeparableFilter uses the same offset, so the two
                // must change together.
                LoadTaps(gc, f, f.taps + int64_t(width) * __glImagingComponents(f.tapFormat), height, 1, format,
                         type, column);
            }
        } else {
            LoadTaps(gc, f, f.taps, width, height, format, type, image);
        }
    }
    // The change is marked even when DefineFilter failed, because the old taps are gone by then.
    __glMarkImagingChanged(gc, kGlPixConvolution1D << (target - gl::GL_CONVOLUTION_1D));
}

void WINAPI ConvolutionFilter1D(uint32_t target, uint32_t internalFormat, int32_t width, uint32_t format,
                                uint32_t type, const void *image)
{
    Define(gl::GL_CONVOLUTION_1D, target, internalFormat, width, 1, format, type, image, nullptr);
}

void WINAPI ConvolutionFilter2D(uint32_t target, uint32_t internalFormat, int32_t width, int32_t height,
                                uint32_t format, uint32_t type, const void *image)
{
    Define(gl::GL_CONVOLUTION_2D, target, internalFormat, width, height, format, type, image, nullptr);
}

void WINAPI SeparableFilter2D(uint32_t target, uint32_t internalFormat, int32_t width, int32_t height,
                              uint32_t format, uint32_t type, const void *row, const void *column)
{
    Define(gl::GL_SEPARABLE_2D, target, internalFormat, width, height, format, type, row, column);
}

// Needs a current context and arguments the caller has checked: neither gc nor the result of
// FilterOf is tested here.
void Copy(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    __GlConvolutionFilter &f = *FilterOf(gc, target);
    __glFlushVertexWork(gc);
    // DefineFilter must run first, as it replaces f.taps and sets f.tapFormat, and both are read
    // by the copy.
    if (DefineFilter(gc, f, internalFormat, width, height) && width > 0 && height > 0)
        __glCopyImagingRect(gc, x, y, width, height, f.tapFormat, f.taps, f.scale, f.bias);
    __glMarkImagingChanged(gc, kGlPixConvolution1D << (target - gl::GL_CONVOLUTION_1D));
}

void WINAPI CopyConvolutionFilter1D(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y, int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!__glCheckImagingReadFramebuffer(gc))
        return;
    if (target != gl::GL_CONVOLUTION_1D)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // This test and the next repeat the 1D branch of CheckFilterArgs in the same order; the format
    // and type check is left out, as a copy has no client data.
    if (width < 0 || width > MaxWidth(target))
        return void(__glSetError(gl::GL_INVALID_VALUE));
    if (!__glFilterBaseFormat(internalFormat))
        return void(__glSetError(gl::GL_INVALID_ENUM));
    Copy(target, internalFormat, x, y, width, 1);
}

void WINAPI CopyConvolutionFilter2D(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y, int32_t width,
                                    int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!__glCheckImagingReadFramebuffer(gc))
        return;
    if (target != gl::GL_CONVOLUTION_2D)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = CheckFilterArgs(target, internalFormat, width, height, gl::GL_RGBA, gl::GL_FLOAT))
        return void(__glSetError(e));
    Copy(target, internalFormat, x, y, width, height);
}

// Reads width x height taps from `at` into the client image.
void ReadTaps(__GlContext *gc, const __GlConvolutionFilter &f, const float *at, int32_t width, int32_t height,
              uint32_t format, uint32_t type, void *image)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span || width <= 0 || height <= 0 || !at)
        return;
    __glResetSpanRequest(span);
    // The reverse of LoadTaps: the stored taps are the source and the client image the
    // destination. No scale or bias is set, as the taps already include them.
    if (!__glSetPlainSource(span, f.tapFormat, f.tapType, width, height, at))
        return;
    __glSetClientDestination(span, gc, format, type, image);
    __glRunImagingStore(gc, span);
}

void WINAPI GetConvolutionFilter(uint32_t target, uint32_t format, uint32_t type, void *image)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // GL_SEPARABLE_2D is refused, since its block holds two separate runs of taps and not a width
    // x height image.
    if (target != gl::GL_CONVOLUTION_1D && target != gl::GL_CONVOLUTION_2D)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = __glCheckImagingFormatType(format, type))
        return void(__glSetError(e));
    const __GlConvolutionFilter &f = *FilterOf(gc, target);
    ReadTaps(gc, f, f.taps, f.width, f.height, format, type, image);
}

// The last pointer has no name because it isn't used; the row and column images carry the whole
// filter.
void WINAPI GetSeparableFilter(uint32_t target, uint32_t format, uint32_t type, void *row, void *column, void *)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_SEPARABLE_2D)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = __glCheckImagingFormatType(format, type))
        return void(__glSetError(e));
    const __GlConvolutionFilter &f = *FilterOf(gc, target);
    // The test for null taps has to come before the column offset is added. The offset pointer
    // wouldn't be null any more, and the check in ReadTaps would miss it.
    if (f.width <= 0 || f.height <= 0 || !f.taps)
        return;
    ReadTaps(gc, f, f.taps, f.width, 1, format, type, row);
    ReadTaps(gc, f, f.taps + int64_t(f.width) * __glImagingComponents(f.tapFormat), f.height, 1, format, type,
             column);
}

bool BorderMode(uint32_t mode)
{
    return mode == gl::GL_REDUCE || mode == kIgnoreBorder || mode == gl::GL_CONSTANT_BORDER ||
           mode == gl::GL_REPLICATE_BORDER;
}

// The integer form's border colour: c to (2c + 1) / (2^32 - 1).
float SignedUnit(int32_t c)
{
    // The ends of the range map exactly: 2147483647 gives 4294967295 / 4294967295 = 1 and
    // -2147483648 gives -1, while 0 gives about 2.3e-10. The sum is formed in double because 2c +
    // 1 can exceed int32_t and has more digits than a float holds.
    return float((2.0 * double(c) + 1.0) / 4294967295.0);
}

template <typename T> void SetParameter(uint32_t target, uint32_t pname, const T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!params)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    __GlConvolutionFilter *f = FilterOf(gc, target);
    if (!f)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __glFlushVertexWork(gc);
    switch (pname) {
    case gl::GL_CONVOLUTION_BORDER_MODE: {
        // Only params[0] is read for the mode, so the scalar entry points can pass the address of
        // one value. The float form arrives as a number, such as 32790.0 for GL_REDUCE, and is
        // converted back to the enumerant.
        const uint32_t mode = uint32_t(__glSaturateToInt32(double(params[0])));
        if (!BorderMode(mode))
            return void(__glSetError(gl::GL_INVALID_ENUM));
        f->borderMode = mode;
        break;
    }
    case gl::GL_CONVOLUTION_FILTER_SCALE:
    case gl::GL_CONVOLUTION_FILTER_BIAS: {
        float *field = pname == gl::GL_CONVOLUTION_FILTER_SCALE ? f->scale : f->bias;
        for (int c = 0; c < 4; c++)
            field[c] = float(params[c]);
        break;
    }
    case gl::GL_CONVOLUTION_BORDER_COLOR:
        for (int c = 0; c < 4; c++) {
            if constexpr (std::is_integral_v<T>)
                f->borderColor[c] = SignedUnit(params[c]);
            else
                f->borderColor[c] = float(params[c]);
        }
        break;
    default: return void(__glSetError(gl::GL_INVALID_ENUM));
    }
    __glMarkImagingChanged(gc, kGlPixConvolution1D << (target - gl::GL_CONVOLUTION_1D));
}

void WINAPI ConvolutionParameteriv(uint32_t target, uint32_t pname, const int32_t *params)
{
    SetParameter(target, pname, params);
}

void WINAPI ConvolutionParameterfv(uint32_t target, uint32_t pname, const float *params)
{
    SetParameter(target, pname, params);
}

void WINAPI ConvolutionParameteri(uint32_t target, uint32_t pname, int32_t param)
{
    // The other parameters read four values, and param is a single one, so they must not reach
    // SetParameter. The context is tested here too, so that GL_INVALID_ENUM is raised only where
    // __glRefusedInsideBegin lets the call through.
    if (pname != gl::GL_CONVOLUTION_BORDER_MODE) {
        __GlContext *gc = __glCurrentContext();
        if (gc && !__glRefusedInsideBegin(gc))
            __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    SetParameter(target, pname, &param);
}

void WINAPI ConvolutionParameterf(uint32_t target, uint32_t pname, float param)
{
    if (pname != gl::GL_CONVOLUTION_BORDER_MODE) {
        __GlContext *gc = __glCurrentContext();
        if (gc && !__glRefusedInsideBegin(gc))
            __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    SetParameter(target, pname, &param);
}

template <typename T> void GetParameter(uint32_t target, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!params)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    const __GlConvolutionFilter *f = FilterOf(gc, target);
    if (!f)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // four decides the shape of the answer: set, it names a vector of four floats; null, the
    // answer is the single number in value.
    const float *four = nullptr;
    int32_t value = 0;
    switch (pname) {
    case gl::GL_CONVOLUTION_BORDER_MODE: value = int32_t(f->borderMode); break;
    case gl::GL_CONVOLUTION_FILTER_SCALE: four = f->scale; break;
    case gl::GL_CONVOLUTION_FILTER_BIAS: four = f->bias; break;
    case gl::GL_CONVOLUTION_BORDER_COLOR: four = f->borderColor; break;
    case gl::GL_CONVOLUTION_FORMAT: value = int32_t(f->internalFormat); break;
    case gl::GL_CONVOLUTION_WIDTH: value = f->width; break;
    case gl::GL_CONVOLUTION_HEIGHT: value = f->height; break;
    // The two limits don't depend on the filter currently defined; the other cases read the
    // record.
    case gl::GL_MAX_CONVOLUTION_WIDTH: value = MaxWidth(target); break;
    case gl::GL_MAX_CONVOLUTION_HEIGHT: value = MaxHeight(target); break;
    default: return void(__glSetError(gl::GL_INVALID_ENUM));
    }
    if (!four)
        return void(params[0] = T(value));
    for (int c = 0; c < 4; c++) {
        if constexpr (std::is_integral_v<T>)
            params[c] = T(__glSaturateToInt32(four[c]));
        else
            params[c] = T(four[c]);
    }
}

void WINAPI GetConvolutionParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetParameter(target, pname, params);
}

void WINAPI GetConvolutionParameterfv(uint32_t target, uint32_t pname, float *params)
{
    GetParameter(target, pname, params);
}

} // namespace gl_convolution_filters

const __GlEntryTable &__glConvolutionEntries()
{
    namespace cf = gl_convolution_filters;
    // The static array is built once and lives on after the call returns, so the table may refer
    // to it.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(ConvolutionFilter1D, cf::ConvolutionFilter1D),
        GL_ENTRY(ConvolutionFilter2D, cf::ConvolutionFilter2D),
        GL_ENTRY(SeparableFilter2D, cf::SeparableFilter2D),
        GL_ENTRY(CopyConvolutionFilter1D, cf::CopyConvolutionFilter1D),
        GL_ENTRY(CopyConvolutionFilter2D, cf::CopyConvolutionFilter2D),
        GL_ENTRY(GetConvolutionFilter, cf::GetConvolutionFilter),
        GL_ENTRY(GetSeparableFilter, cf::GetSeparableFilter),
        GL_ENTRY(ConvolutionParameteriv, cf::ConvolutionParameteriv),
        GL_ENTRY(ConvolutionParameterfv, cf::ConvolutionParameterfv),
        GL_ENTRY(ConvolutionParameteri, cf::ConvolutionParameteri),
        GL_ENTRY(ConvolutionParameterf, cf::ConvolutionParameterf),
        GL_ENTRY(GetConvolutionParameteriv, cf::GetConvolutionParameteriv),
        GL_ENTRY(GetConvolutionParameterfv, cf::GetConvolutionParameterfv),
    };
    return __glEntryTableOf("convolution filters", rows);
}
