// The copies of a window rectangle into a colour table or a filter: read
// through the framebuffer read path with pixel transfer applied (the
// imaging stages left out), then stored in the record's entry format with
// the record's scale and bias.
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"

bool __glCopyImagingRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                         float *destination, const float scale[4], const float bias[4])
{
    if (width <= 0 || height <= 0 || !destination)
        return false;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 16;
    if (bytes > 0xFFFFFFFFu)
        return false;
    auto *rgba = static_cast<float *>(gc->os.allocate(gc, uint32_t(bytes)));
    if (!rgba) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    // Pixels the read leaves out (outside the window) read as zero.
    std::memset(rgba, 0, size_t(bytes));
    const __GlPixelStoreState pack = gc->pixel.pack;
    gc->pixel.pack = {};
    gc->pixel.pack.alignment = 4;
    gc->pixel.imaging.suspended = 1;
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    reinterpret_cast<ReadFn>(reinterpret_cast<void *>(__glMainTemplate().entries[kGlSlotReadPixels]))(
        x, y, width, height, gl::GL_RGBA, gl::GL_FLOAT, rgba);
    gc->pixel.imaging.suspended = 0;
    gc->pixel.pack = pack;
    bool stored = false;
    if (__GlSpanInfo *span = __glSpanRequest(gc)) {
        __glResetSpanRequest(span);
        if (__glSetPlainSource(span, gl::GL_RGBA, gl::GL_FLOAT, width, height, rgba)) {
            __glSetPlainDestination(span, format, gl::GL_FLOAT, destination);
            __glSetTableScaleBias(span, scale, bias);
            __glRunImagingStore(gc, span);
            stored = true;
        }
    }
    gc->os.free(gc, rgba);
    return stored;
}
