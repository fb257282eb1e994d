// The OpenGL section's shared picture report (see opengl_picture.h).
#include "opengl_picture.h"

#include <cstdio>

#include "context/gl_enums.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "opengl_triangles.h"
#include "sim/png.h"
#include "util/crc32.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace
{

// Shifts pick the channels, so the result does not depend on the byte order of the host:
// 0x80FF4020 becomes FF 40 20 80.
std::vector<uint8_t> GlPictureRgba(const std::vector<uint32_t> &argb)
{
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); i++) {
        rgba[4 * i + 0] = uint8_t(argb[i] >> 16);
        rgba[4 * i + 1] = uint8_t(argb[i] >> 8);
        rgba[4 * i + 2] = uint8_t(argb[i]);
        rgba[4 * i + 3] = uint8_t(argb[i] >> 24);
    }
    return rgba;
}

} // namespace

// The low 32 bits of the handle are the key of the lookup.
__WglContext *GlDemoContext(HGLRC rc)
{
    return __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
}

void GlReportPicture(const char *file, uint32_t side, const std::vector<uint32_t> &argb,
                     const std::vector<uint32_t> &reference, bool drawn)
{
    // Both pictures go through the same conversion, so the CRCs cover the very bytes handed to the
    // PNG writer. The comparison is exact: one channel off by 1 already gives "DIFFERS".
    const std::vector<uint8_t> image = GlPictureRgba(argb), expected = GlPictureRgba(reference);
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    // The board has no scan-out here: the render target is the picture.
    const bool written = drawn && sim::WritePng(file, side, side, image.data(), side * 4);
    std::printf("opengl: %s %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n", file,
                written ? "written" : "NOT written", side, side, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
}

// Fills *scene only on success; after false it holds what the caller put there. The GL state it
// changes stays changed for the drawing that follows.
bool GlDemoFlatScene(HGLRC rc, int board, const char *what, GlDemoScene *scene)
{
    __WglContext *context = GlDemoContext(rc);
    // A negative board number means no board and is not looked up.
    simhw::Adapter *adapter = board >= 0 ? GlDemoAdapter(board) : nullptr;
    if (!context || !context->gc || !adapter) {
        std::printf("opengl: %s: no current context\n", what);
        return false;
    }
    __GlContext *gc = context->gc;
    // The surfaces are attached first, because the size of the picture is read from the colour
    // target in the hardware state.
    __glHwAttachDrawSurfaces(gc);
    __GlHwContext *hw = __glHwContextOf(gc);
    const CilView *back = hw ? hw->state.targets.colour[0] : nullptr;
    // Unlike the case above, a missing back buffer returns false without printing a line.
    if (!back || !back->resource || !back->resource->subresources)
        return false;
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    for (const uint32_t cap : {gl::GL_DEPTH_TEST, gl::GL_BLEND, gl::GL_SCISSOR_TEST, gl::GL_LIGHTING,
                               gl::GL_CULL_FACE})
        GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(cap);
    // With both matrices the identity, vertices are given directly in the range -1 to 1. Modelview
    // comes last and so stays the current matrix mode.
    for (const uint32_t matrix : {gl::GL_PROJECTION, gl::GL_MODELVIEW}) {
        GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(matrix);
        GlDemoEntry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    }
    // In a buffer 64 pixels wide, x = -1 falls on the left edge, 0 on 32 and 1 on 64.
    GlDemoEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, int32_t(width),
                                                                                    int32_t(height));
    *scene = {gc, adapter, width, height};
    return true;
}
