// The pixel state's life: defaults at context creation, the component scale
// tables, the one-entry map reset and the release at destruction.
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"

#include "context/context.h"
#include "context/gl_enums.h"
#include "wgl/wgl.h"

namespace gl_pixel_state
{

inline constexpr uint32_t kConfigRedMask = 15; // then green, blue, alpha
inline constexpr uint32_t kScaleTableBytes = 256 * sizeof(float);

void InitStore(__GlPixelStoreState &s)
{
    s = {};
    // The one field here whose GL default is not 0. A rowLength or imageHeight left at 0 makes the
    // span setup use the request's own width or height.
    s.alignment = 4;
}

// With scale 31/255, entry 255 comes out at about 31, the maximum of a five-bit channel.
void FillTable(float *table, float scale)
{
    for (int i = 0; i < 256; i++)
        table[i] = float(i) * scale;
}

// A mask shifted down to its lowest set bit: the channel's maximum.
uint32_t ChannelMax(uint32_t mask)
{
    // 0xF800 is shifted eleven times and answers 31. The test of mask itself ends the loop for a
    // channel without bits, which answers 0.
    while (mask && !(mask & 1))
        mask >>= 1;
    return mask;
}

} // namespace gl_pixel_state

// Each map's table pointer must be null or a live allocation on entry, since the reset frees what
// it finds there. A failed map does not stop the remaining defaults from being set.
bool __glInitPixelState(__GlContext *gc)
{
    __GlPixelState &p = gc->pixel;
    gl_pixel_state::InitStore(p.pack);
    gl_pixel_state::InitStore(p.unpack);
    __GlPixelTransferState &t = p.transfer;
    t = {};
    // Scales of 1 over the biases zeroed above make every transfer stage an identity.
    for (int k = 0; k < 4; k++) {
        t.scale[k] = 1.0f;
        t.postConvolutionScale[k] = 1.0f;
        t.postColorMatrixScale[k] = 1.0f;
    }
    t.depthScale = 1.0f;
    t.zoomX = t.zoomY = 1.0f;
    p.raster = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 1};
    bool made = true;
    for (uint32_t m = 0; m < kGlPixelMaps; m++)
        made = __glResetPixelMap(gc, kGlPixelMapFirst + m) && made;
    const uint32_t buffer = gc->config.words[kGlConfigDoubleBuffered] ? gl::GL_BACK : gl::GL_FRONT;
    gc->readBuffer = gc->requestedReadBuffer = buffer;
    __glInitImagingState(gc);
    if (!made)
        __glSetError(GL_OUT_OF_MEMORY);
    return made;
}

// Tables that exist are kept and refilled, so a call after a failure allocates just the ones still
// null.
bool __glInitPixelMapTables(__GlContext *gc)
{
    __GlPixelState &p = gc->pixel;
    for (float *&table : p.componentScaleTables) {
        if (table)
            continue;
        table = static_cast<float *>(gc->os.allocate(gc, gl_pixel_state::kScaleTableBytes));
        if (!table) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
    }
    for (uint32_t c = 0; c < 4; c++) {
        const uint32_t m = gl_pixel_state::ChannelMax(gc->config.words[gl_pixel_state::kConfigRedMask + c]);
        float scale = float(double(m) / 255.0);
        // Without alpha bits the scale would be 0 and wipe out every alpha; 1 leaves entry i equal
        // to i. A colour channel without bits does get a table of zeros.
        if (c == 3 && m == 0)
            scale = 1.0f;
        gl_pixel_state::FillTable(p.componentScaleTables[c], scale);
    }
    WGL_NOT_BUILT("clearing the byte-colour tables' valid flag");
    return true;
}

// Refills in place and passes over a table that was never allocated, so it can neither fail nor
// allocate.
void __glBuildIndexColorMaps(__GlContext *gc, const float maxima[4])
{
    __GlPixelState &p = gc->pixel;
    for (uint32_t c = 0; c < 4; c++)
        if (p.componentScaleTables[c])
            gl_pixel_state::FillTable(p.componentScaleTables[c], float(maxima[c] / 255.0f));
}

// Takes the GL enum, not the index. A failed allocation is only returned, not recorded: SetMap and
// __glInitPixelState raise GL_OUT_OF_MEMORY themselves.
bool __glResetPixelMap(__GlContext *gc, uint32_t map)
{
    const uint32_t index = map - kGlPixelMapFirst;
    if (index >= kGlPixelMaps) {
        __glSetError(GL_INVALID_ENUM);
        return false;
    }
    __GlPixelMap &m = gc->pixel.maps[index];
    void *table = gc->os.allocate(gc, 4);
    if (!table) {
        // The old table stays; a map without one holds nothing, and its
        // readers answer entry 0.
        if (!m.table)
            m.size = 0;
        return false;
    }
    if (m.table)
        gc->os.free(gc, m.table);
    if (__glIsIndexPixelMap(index))
        *static_cast<int32_t *>(table) = 0;
    else
        *static_cast<float *>(table) = 0.0f;
    m.table = table;
    m.size = 1;
    return true;
}

// Pointers and sizes are cleared as they are freed, so a second pass over these maps and scale
// tables frees nothing. The span scratch block is not released here but by __glFreeSpanRequest.
void __glFreePixelState(__GlContext *gc)
{
    __GlPixelState &p = gc->pixel;
    for (__GlPixelMap &m : p.maps) {
        if (m.table)
            gc->os.free(gc, m.table);
        m.table = nullptr;
        m.size = 0;
    }
    for (float *&table : p.componentScaleTables) {
        if (table)
            gc->os.free(gc, table);
        table = nullptr;
    }
    __glFreeByteTables(gc);
    __glFreeImagingState(gc);
}

float __glPixelMapEntryFloat(const __GlPixelMap &map, uint32_t index, bool indexMap)
{
    // The sign is tested before the cast, which would turn a negative size into a huge bound. An
    // index past the end answers 0 and is not clamped to the last entry.
    if (!map.table || map.size <= 0 || index >= uint32_t(map.size))
        return 0.0f;
    // indexMap must agree with how the table was stored, since it alone decides whether the four
    // bytes are read as an integer or a float.
    return indexMap ? float(static_cast<const int32_t *>(map.table)[index])
                    : static_cast<const float *>(map.table)[index];
}
