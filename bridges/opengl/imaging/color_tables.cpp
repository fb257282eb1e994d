// The colour tables: definition, sub-range loads, copies from the read
// framebuffer, read-back and the scale and bias parameters with their
// queries. Loads run the client data through the pixel engine into the
// table's float entries.
#include <type_traits>

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_color_tables
{

constexpr uint32_t kExtTextureFloat = __glExtensionRowOf("GL_ARB_texture_float");
constexpr uint32_t kSharedTexturePalette = 0x81FB;

// The base format of the floating-point formats (refused by the set-up).
uint32_t FloatBase(uint32_t f)
{
    static const uint32_t kBases[6] = {gl::GL_RGBA, gl::GL_RGB, gl::GL_ALPHA, gl::GL_INTENSITY, gl::GL_LUMINANCE,
                                       gl::GL_LUMINANCE_ALPHA};
    // The range holds two runs of six formats in the same base order, hence the remainder: 0x881A
    // is 6 past the start, 6 % 6 is 0, and the base is GL_RGBA. Zero means the value isn't a float
    // format.
    if (f < 0x8814 || f > 0x881F)
        return 0;
    return kBases[(f - 0x8814) % 6];
}

// The six targets are consecutive: three tables, then their three proxies. LookupColorTable and
// ChangeBit rely on this order.
bool TableTarget(uint32_t target)
{
    return target >= gl::GL_COLOR_TABLE && target <= gl::GL_COLOR_TABLE + 5;
}

uint32_t CheckFormatAndType(uint32_t format, uint32_t type)
{
    return __glCheckTableFormatType(format, type);
}

uint32_t CheckColorTableArgs(uint32_t target, uint32_t internalFormat, int32_t width, uint32_t format, uint32_t type)
{
    if (!TableTarget(target) && target != gl::GL_TEXTURE_1D && target != gl::GL_TEXTURE_2D &&
        target != gl::GL_PROXY_TEXTURE_1D && target != gl::GL_PROXY_TEXTURE_2D && target != kSharedTexturePalette)
        return gl::GL_INVALID_ENUM;
    uint32_t base = __glFilterBaseFormat(internalFormat);
    // A float format gets a base only here. SetupColorTable asks __glFilterBaseFormat alone and
    // refuses it with GL_INVALID_ENUM, after the width, size and type errors have had their turn.
    if (!base && __glExtensionOffered(kExtTextureFloat))
        base = FloatBase(internalFormat);
    if (!base)
        return gl::GL_INVALID_ENUM;
    // A power of two has one bit set, so 256 & 255 is 0 and passes, while 6 & 5 is 4 and fails. A
    // width of 0 passes too and defines an empty table.
    if (width < 0 || (width & (width - 1)) != 0)
        return gl::GL_INVALID_VALUE;
    // The size is measured in the client's type with the components of the internal format's base.
    // A type without a byte size skips the test and is left to CheckFormatAndType.
    if (const uint64_t t = __glTypeByteSize(type)) {
        const uint64_t c = __glFormatComponentCount(type, base);
        if (c && uint64_t(width) > kGlImagingTableBytes / (c * t))
            return gl::GL_TABLE_TOO_LARGE;
    }
    return CheckFormatAndType(format, type);
}

uint32_t CheckColorSubTableArgs(uint32_t format, uint32_t type, int32_t start, int32_t count)
{
    // The upper end isn't tested here, because it needs the table's width; the callers compare it
    // once they have the record.
    if (start < 0 || count < 0)
        return gl::GL_INVALID_VALUE;
    return CheckFormatAndType(format, type);
}

// The record of a target and whether it is a proxy; GL_INVALID_ENUM and
// null for another target.
__GlColorTable *LookupColorTable(__GlContext *gc, uint32_t target, bool *proxy)
{
    // The error is raised here, so callers just return on null. *proxy is left unwritten in that
    // case.
    if (!TableTarget(target)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return nullptr;
    }
    *proxy = target >= gl::GL_PROXY_COLOR_TABLE;
    return &gc->pixel.imaging.colorTables[target - gl::GL_COLOR_TABLE];
}

uint32_t ChangeBit(uint32_t target)
{
    // The remainder maps a proxy to the bit of its real table: offsets 1 and 4 both shift by 1.
    return kGlPixColorTable << ((target - gl::GL_COLOR_TABLE) % 3);
}

void SetSizes(__GlColorTable &t, uint32_t base, int32_t size)
{
    // All six are cleared first, so a table redefined from GL_RGBA to GL_ALPHA doesn't keep its
    // old red, green and blue sizes. A base of 0 stops at the cleared state.
    t.redSize = t.greenSize = t.blueSize = t.alphaSize = t.luminanceSize = t.intensitySize = 0;
    switch (base) {
    case gl::GL_ALPHA: t.alphaSize = size; break;
    case gl::GL_LUMINANCE: t.luminanceSize = size; break;
    case gl::GL_LUMINANCE_ALPHA: t.luminanceSize = t.alphaSize = size; break;
    case gl::GL_INTENSITY: t.intensitySize = size; break;
    case gl::GL_RGB: t.redSize = t.greenSize = t.blueSize = size; break;
    case gl::GL_RGBA: t.redSize = t.greenSize = t.blueSize = t.alphaSize = size; break;
    default: break;
    }
}

bool SetupColorTable(__GlColorTable &t, __GlContext *gc, bool proxy, uint32_t internalFormat, int32_t width)
{
    const uint32_t base = __glFilterBaseFormat(internalFormat);
    if (!base) {
        __glSetError(gl::GL_INVALID_ENUM);
        return false;
    }
    // Entries are stored as 4-byte floats whatever the client type, so a narrow type can pass the
    // size test in CheckColorTableArgs and still be too large here. With four components and a
    // width of 256 this gives 4 * 4 * 256 = 4096 bytes.
    const uint64_t bytes = uint64_t(__glImagingComponents(base)) * 4 * uint64_t(width < 0 ? 0 : width);
    if (bytes > kGlImagingTableBytes) {
        // A table that doesn't fit leaves a zeroed record, and that is how a proxy answers: the
        // application reads back a width of 0 and gets no error. A real table raises the error as
        // well.
        t.internalFormat = 0;
        t.width = 0;
        SetSizes(t, 0, 0);
        t.entryType = t.baseFormat = t.entryFormat = 0;
        if (!proxy)
            __glSetError(gl::GL_TABLE_TOO_LARGE);
        return false;
    }
    if (!proxy) {
        // The old block is released before the new one is requested, so a redefinition discards
        // the earlier entries even when the allocation fails.
        if (t.entries)
            gc->os.free(gc, t.entries);
        t.entries = nullptr;
        if (bytes) {
            t.entries = static_cast<float *>(gc->os.allocate(gc, uint32_t(bytes)));
            if (!t.entries) {
                t.width = 0;
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return false;
            }
        }
    }
    t.width = width;
    t.internalFormat = internalFormat;
    SetSizes(t, base, 8);
    t.entryType = gl::GL_FLOAT;
    // Entries hold only the components of this base format, so offsets into them must be counted
    // with __glImagingComponents(entryFormat).
    t.baseFormat = t.entryFormat = base;
    return true;
}

// Loads count client pixels into the entries from entry `start`.
void LoadEntries(__GlContext *gc, __GlColorTable &t, int32_t start, int32_t count, uint32_t format, uint32_t type,
                 const void *data)
{
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span || count <= 0 || !t.entries)
        return;
    __glResetSpanRequest(span);
    if (!__glSetClientSource(span, gc, format, type, count, 1, data))
        return;
    __glSetPlainDestinationAt(span, t.entryFormat, gl::GL_FLOAT, t.entries, start);
    // Scale and bias are applied while loading. Changing them later affects the next load, not the
    // entries already stored.
    __glSetTableScaleBias(span, t.scale, t.bias);
    __glRunImagingStore(gc, span);
}

void WINAPI ColorTable(uint32_t target, uint32_t internalFormat, int32_t width, uint32_t format, uint32_t type,
                       const void *table)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (const uint32_t e = CheckColorTableArgs(target, internalFormat, width, format, type))
        return void(__glSetError(e));
    // Vertices already queued belong to the state before this call, so they are flushed before the
    // record changes.
    __glFlushVertexWork(gc);
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    // A proxy stops after the set-up: it has no entries to fill, so no change bit is set. The
    // failing calls have already raised their errors.
    if (!t || !SetupColorTable(*t, gc, proxy, internalFormat, width) || proxy)
        return;
    if (width > 0)
        LoadEntries(gc, *t, 0, width, format, type, table);
    __glMarkImagingChanged(gc, ChangeBit(target));
}

void WINAPI ColorSubTable(uint32_t target, int32_t start, int32_t count, uint32_t format, uint32_t type,
                          const void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!TableTarget(target))
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = CheckColorSubTableArgs(format, type, start, count))
        return void(__glSetError(e));
    __glFlushVertexWork(gc);
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    // Among the loads and copies only glColorTable accepts a proxy; this refusal also keeps
    // proxies away from the entries.
    if (proxy)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // The sum is taken in 64 bits, because a start near 2147483647 plus a count would overflow
    // int32_t and could slip past the test. A start equal to the width is allowed with a count of
    // 0.
    if (int64_t(start) + count > t->width)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    LoadEntries(gc, *t, start, count, format, type, data);
    __glMarkImagingChanged(gc, ChangeBit(target));
}

void WINAPI CopyColorTable(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y, int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!__glCheckImagingReadFramebuffer(gc))
        return;
    // A copy has no client format, so GL_RGBA and GL_FLOAT fill those arguments of the shared
    // check.
    if (const uint32_t e = CheckColorTableArgs(target, internalFormat, width, gl::GL_RGBA, gl::GL_FLOAT))
        return void(__glSetError(e));
    __glFlushVertexWork(gc);
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    if (proxy)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (!SetupColorTable(*t, gc, false, internalFormat, width))
        return;
    if (width > 0)
        __glCopyImagingRect(gc, x, y, width, 1, t->entryFormat, t->entries, t->scale, t->bias);
    __glMarkImagingChanged(gc, ChangeBit(target));
}

void WINAPI CopyColorSubTable(uint32_t target, int32_t start, int32_t x, int32_t y, int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!__glCheckImagingReadFramebuffer(gc))
        return;
    if (!TableTarget(target))
        return void(__glSetError(gl::GL_INVALID_ENUM));
    if (const uint32_t e = CheckColorSubTableArgs(gl::GL_RGBA, gl::GL_FLOAT, start, width))
        return void(__glSetError(e));
    __glFlushVertexWork(gc);
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    if (proxy)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // The range stays inside the table, as for glColorSubTable.
    if (int64_t(start) + width > t->width)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    // The copy takes a plain float pointer, so the offset is counted in floats: with three
    // components, start 10 begins at float 30. LoadEntries instead hands start on to the pixel
    // engine.
    if (width > 0 && t->entries)
        __glCopyImagingRect(gc, x, y, width, 1, t->entryFormat,
                            t->entries + int64_t(start) * __glImagingComponents(t->entryFormat), t->scale, t->bias);
    __glMarkImagingChanged(gc, ChangeBit(target));
}

void WINAPI GetColorTable(uint32_t target, uint32_t format, uint32_t type, void *table)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // GL_RGB and a width of 0 satisfy the internal format and size tests, which leaves the target,
    // format and type as the arguments really checked.
    if (const uint32_t e = CheckColorTableArgs(target, gl::GL_RGB, 0, format, type))
        return void(__glSetError(e));
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    if (proxy)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __GlSpanInfo *span = __glSpanRequest(gc);
    // An empty table returns without an error and leaves the client's memory untouched.
    if (!span || t->width <= 0 || !t->entries)
        return;
    __glResetSpanRequest(span);
    if (!__glSetPlainSource(span, t->entryFormat, t->entryType, t->width, 1, t->entries))
        return;
    __glSetClientDestination(span, gc, format, type, table);
    __glRunImagingStore(gc, span);
}

template <typename T> void SetParameter(uint32_t target, uint32_t pname, const T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!params)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    if (proxy)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __glFlushVertexWork(gc);
    float *field = pname == gl::GL_COLOR_TABLE_SCALE ? t->scale : pname == gl::GL_COLOR_TABLE_BIAS ? t->bias : nullptr;
    if (!field)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    // Integers are converted by value, so 2 becomes 2.0 and isn't mapped to a unit range. No
    // change bit is set, as the stored entries stay the same.
    for (int c = 0; c < 4; c++)
        field[c] = float(params[c]);
}

void WINAPI ColorTableParameteriv(uint32_t target, uint32_t pname, const int32_t *params)
{
    SetParameter(target, pname, params);
}

void WINAPI ColorTableParameterfv(uint32_t target, uint32_t pname, const float *params)
{
    SetParameter(target, pname, params);
}

template <typename T> void GetParameter(uint32_t target, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!params)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    bool proxy = false;
    __GlColorTable *t = LookupColorTable(gc, target, &proxy);
    if (!t)
        return;
    if (pname == gl::GL_COLOR_TABLE_SCALE || pname == gl::GL_COLOR_TABLE_BIAS) {
        // Scale and bias are refused for a proxy, but the format, width and size queries below
        // accept one, as they deliver the outcome of a proxy definition.
        if (proxy)
            return void(__glSetError(gl::GL_INVALID_ENUM));
        const float *v = pname == gl::GL_COLOR_TABLE_SCALE ? t->scale : t->bias;
        for (int c = 0; c < 4; c++) {
            // Converting a float outside the int32_t range directly would be undefined in C++, so
            // the integer form goes through __glSaturateToInt32 first.
            if constexpr (std::is_integral_v<T>)
                params[c] = T(__glSaturateToInt32(v[c]));
            else
                params[c] = T(v[c]);
        }
        return;
    }
    int32_t value = 0;
    switch (pname) {
    case gl::GL_COLOR_TABLE_FORMAT: value = int32_t(t->internalFormat); break;
    case gl::GL_COLOR_TABLE_WIDTH: value = t->width; break;
    case gl::GL_COLOR_TABLE_RED_SIZE: value = t->redSize; break;
    case gl::GL_COLOR_TABLE_GREEN_SIZE: value = t->greenSize; break;
    case gl::GL_COLOR_TABLE_BLUE_SIZE: value = t->blueSize; break;
    case gl::GL_COLOR_TABLE_ALPHA_SIZE: value = t->alphaSize; break;
    case gl::GL_COLOR_TABLE_LUMINANCE_SIZE: value = t->luminanceSize; break;
    case gl::GL_COLOR_TABLE_INTENSITY_SIZE: value = t->intensitySize; break;
    default: return void(__glSetError(gl::GL_INVALID_ENUM));
    }
    // Only params[0] is written here, unlike the four values of scale and bias.
    params[0] = T(value);
}

void WINAPI GetColorTableParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetParameter(target, pname, params);
}

void WINAPI GetColorTableParameterfv(uint32_t target, uint32_t pname, float *params)
{
    GetParameter(target, pname, params);
}

} // namespace gl_color_tables

const __GlEntryTable &__glColorTableEntries()
{
    namespace ct = gl_color_tables;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(ColorTable, ct::ColorTable),
        GL_ENTRY(ColorSubTable, ct::ColorSubTable),
        GL_ENTRY(CopyColorTable, ct::CopyColorTable),
        GL_ENTRY(CopyColorSubTable, ct::CopyColorSubTable),
        GL_ENTRY(GetColorTable, ct::GetColorTable),
        GL_ENTRY(ColorTableParameteriv, ct::ColorTableParameteriv),
        GL_ENTRY(ColorTableParameterfv, ct::ColorTableParameterfv),
        GL_ENTRY(GetColorTableParameteriv, ct::GetColorTableParameteriv),
        GL_ENTRY(GetColorTableParameterfv, ct::GetColorTableParameterfv),
    };
    return __glEntryTableOf("colour tables", rows);
}
