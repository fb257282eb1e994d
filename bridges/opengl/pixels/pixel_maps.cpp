// The pixel maps: glPixelMap{fv,uiv,usv} and glGetPixelMap{fv,uiv,usv}.
// A new table is allocated before the old one is given back, so a failed
// allocation keeps the map as it was.
#include <cmath>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "pixels/pixel_state.h"

namespace gl_pixel_maps
{

// The size bound while the back end has set none.
inline constexpr uint32_t kDefaultMapLimit = 0x10000;

// Picks the element type by which SetMap and GetMap cast the untyped client pointer, so the three
// suffixes share one body each.
enum Form : uint32_t { kFormF, kFormUi, kFormUs };

uint32_t TypeOf(Form f)
{
    return f == kFormF ? gl::GL_FLOAT : (f == kFormUi ? gl::GL_UNSIGNED_INT : gl::GL_UNSIGNED_SHORT);
}

// Rounded to the nearest integer, halves away from zero.
int32_t RoundAway(double v)
{
    // The half goes on before the conversion to int32_t: 2.5 is passed as 3.0 and -2.5 as -3.0.
    return __glSaturateToInt32(v > 0 ? v + 0.5 : v - 0.5);
}

// Runs once the new table and size are in place, so a back end that reads the map from its handler
// sees the new contents. The handler is optional; the software copy is marked dirty either way.
void Notify(__GlContext *gc, uint32_t type)
{
    if (__GlHwProc proc = gc->hwProcs.slot[kGlHwPixelMapChanged])
        proc(gc, type, 0, 0);
    __glMarkPixelPathDirty(gc->swDirty, kGlPixelChangeTransfer);
}

// Checks, allocates, converts and only then swaps the table in. Both the range checks and the
// allocation come before the map is touched, so a refused call changes neither table nor size.
void SetMap(Form form, uint32_t map, int32_t mapsize, const void *values)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Stands ahead of the argument checks, so a call that ends in an error has flushed too.
    __glFlushVertexWork(gc);
    // Unsigned wrap turns two range checks into one: 0x0C6F gives 0xFFFFFFFF and is refused,
    // 0x0C79 gives 9 and passes, 0x0C7A gives 10 and is refused.
    const uint32_t index = map - kGlPixelMapFirst;
    if (index >= kGlPixelMaps) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const bool colourToColour = index >= kGlPixelMapRtoR;
    // Maps 0 to 5 are looked up by an index that GL masks with size - 1, hence the power of two: 8
    // & 7 is 0 and passes, 6 & 5 is 4 and is refused. Maps 6 to 9 take any size from 0 up.
    if (colourToColour ? mapsize < 0 : (mapsize <= 0 || (mapsize & (mapsize - 1)) != 0)) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    const uint32_t limit = gc->limits.maxPixelMapTable ? gc->limits.maxPixelMapTable : kDefaultMapLimit;
    if (uint32_t(mapsize) > limit) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlPixelMap &m = gc->pixel.maps[index];
    // Only a colour-to-colour map gets here with 0. The reset leaves it one entry 0, so its size
    // reads 1 afterwards, not 0.
    if (mapsize == 0) {
        if (!__glResetPixelMap(gc, map)) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
        Notify(gc, TypeOf(form));
        return;
    }
    // Tested after the enum and size, so a null pointer does not hide their errors, and a size of
    // 0 resets the map without needing values.
    if (!values)
        return;
    void *table = gc->os.allocate(gc, uint32_t(mapsize) * 4u);
    if (!table) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    // The map, not the form, decides how entries are stored: int32_t for the two index maps, float
    // for the rest. Both are four bytes, so one allocation size serves either.
    const bool indexMap = __glIsIndexPixelMap(index);
    int32_t *ints = static_cast<int32_t *>(table);
    float *floats = static_cast<float *>(table);
    for (int32_t i = mapsize - 1; i >= 0; i--) {
        switch (form) {
        case kFormF: {
            const float v = static_cast<const float *>(values)[i];
            if (indexMap)
                ints[i] = RoundAway(v);
            else
                floats[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); // a NaN passes
            break;
        }
        case kFormUi: {
            const uint32_t v = static_cast<const uint32_t *>(values)[i];
            // The bits are kept: 0xFFFFFFFF is stored as -1, and GetMap's unsigned form hands the
            // same bits back.
            if (indexMap)
                ints[i] = int32_t(v);
            else
                floats[i] = float(double(v) / 4294967295.0);
            break;
        }
        case kFormUs: {
            const uint16_t v = static_cast<const uint16_t *>(values)[i];
            if (indexMap)
                ints[i] = int32_t(v);
            else
                floats[i] = float(v) * (1.0f / 65535.0f);
            break;
        }
        }
    }
    // Nothing below can fail, so the table and its size change together and the size matches the
    // block.
    if (m.table)
        gc->os.free(gc, m.table);
    m.table = table;
    m.size = mapsize;
    Notify(gc, TypeOf(form));
}

void WINAPI PixelMapfv(uint32_t map, int32_t mapsize, const float *values)
{
    SetMap(kFormF, map, mapsize, values);
}
void WINAPI PixelMapuiv(uint32_t map, int32_t mapsize, const uint32_t *values)
{
    SetMap(kFormUi, map, mapsize, values);
}
void WINAPI PixelMapusv(uint32_t map, int32_t mapsize, const uint16_t *values)
{
    SetMap(kFormUs, map, mapsize, values);
}

// x × scale truncated, within [0, max] (NaN 0).
uint32_t ScaleToUnsigned(double x, double scale, double max)
{
    // The test is written as a negation so that a NaN, which compares false, ends as 0. The upper
    // bound is checked before the cast because converting an out-of-range double is undefined.
    // With scale 65535, 0.5 gives 32767.5 and answers 32767.
    const double v = x * scale;
    if (!(v > 0.0))
        return 0;
    if (v >= max)
        return uint32_t(max);
    return uint32_t(v);
}

// The client gives no size, so its buffer must have room for the map's whole current size, and for
// one entry when the map is empty.
void GetMap(Form form, uint32_t map, void *values)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const uint32_t index = map - kGlPixelMapFirst;
    if (index >= kGlPixelMaps) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (!values)
        return;
    const __GlPixelMap &m = gc->pixel.maps[index];
    const bool indexMap = __glIsIndexPixelMap(index);
    // A map without a table answers one entry 0.
    const bool empty = !m.table || m.size <= 0;
    const int32_t count = empty ? 1 : m.size;
    for (int32_t i = 0; i < count; i++) {
        // Just one of iv and fv is read from the table, the one matching its stored type; the
        // other stays 0.
        const int32_t iv = empty || !indexMap ? 0 : static_cast<const int32_t *>(m.table)[i];
        const float fv = empty || indexMap ? 0.0f : static_cast<const float *>(m.table)[i];
        switch (form) {
        case kFormF:
            static_cast<float *>(values)[i] = indexMap ? float(iv) : fv;
            break;
        case kFormUi:
            static_cast<uint32_t *>(values)[i] =
                indexMap ? uint32_t(iv) : ScaleToUnsigned(fv, 4294967295.0, 4294967295.0);
            break;
        case kFormUs:
            // An index keeps its low 16 bits instead of saturating: 70000 answers 4464, and -1
            // answers 65535.
            static_cast<uint16_t *>(values)[i] =
                indexMap ? uint16_t(uint32_t(iv) & 0xFFFF) : uint16_t(ScaleToUnsigned(fv, 65535.0, 65535.0));
            break;
        }
    }
}

void WINAPI GetPixelMapfv(uint32_t map, float *values)
{
    GetMap(kFormF, map, values);
}
void WINAPI GetPixelMapuiv(uint32_t map, uint32_t *values)
{
    GetMap(kFormUi, map, values);
}
void WINAPI GetPixelMapusv(uint32_t map, uint16_t *values)
{
    GetMap(kFormUs, map, values);
}

} // namespace gl_pixel_maps

const __GlEntryTable &__glPixelMapEntries()
{
    using namespace gl_pixel_maps;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(PixelMapfv, PixelMapfv),         GL_ENTRY(PixelMapuiv, PixelMapuiv),
        GL_ENTRY(PixelMapusv, PixelMapusv),       GL_ENTRY(GetPixelMapfv, GetPixelMapfv),
        GL_ENTRY(GetPixelMapuiv, GetPixelMapuiv), GL_ENTRY(GetPixelMapusv, GetPixelMapusv),
    };
    return __glEntryTableOf("pixel maps", rows);
}
