// The OpenGL section's first frame (see opengl_triangles.h).
#include "opengl_triangles.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hw/drawables.h"
#include "hw/tests/first_triangles_scene.h"
#include "opengl_picture.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

int g_glDemoBoard = -1;

} // namespace

void GlSetDemoBoard(int index)
{
    g_glDemoBoard = index;
}

void GlDemonstrateFirstTriangles(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || g_glDemoBoard < 0) {
        std::printf("opengl: first triangles: no current context\n");
        return;
    }
    // The sections before this one drew into targets of their own: the
    // window's surfaces are the draw targets again.
    __glHwAttachDrawSurfaces(context->gc);
    // Nor do their tests, texturing, matrices and viewport apply to this frame.
    using gl_first_triangles::Entry;
    for (const uint32_t cap : {gl::GL_DEPTH_TEST, gl::GL_BLEND, gl::GL_SCISSOR_TEST, gl::GL_TEXTURE_2D,
                               gl::GL_LIGHTING, gl::GL_CULL_FACE})
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(cap);
    for (const uint32_t matrix : {gl::GL_PROJECTION, gl::GL_MODELVIEW}) {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(matrix);
        Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    }
    // The state queries around an attribute push: the depth test turned on
    // inside it is off again after the pop.
    int32_t viewport[4] = {};
    Entry<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_VIEWPORT, viewport);
    float modelview[16] = {};
    Entry<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(gl::GL_MODELVIEW_MATRIX, modelview);
    uint8_t depthTest[3] = {};
    const auto depthTestInto = [](uint8_t *v) {
        Entry<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(gl::GL_DEPTH_TEST, v);
    };
    depthTestInto(&depthTest[0]);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotPushAttrib)(gl::GL_ENABLE_BIT);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_DEPTH_TEST);
    depthTestInto(&depthTest[1]);
    Entry<void(WINAPI *)()>(kGlSlotPopAttrib)();
    depthTestInto(&depthTest[2]);
    std::printf("opengl: glGetIntegerv(GL_VIEWPORT) %d %d %d %d; glGetFloatv(GL_MODELVIEW_MATRIX) diagonal %g %g %g "
                "%g; glGetBooleanv(GL_DEPTH_TEST) %u, after glPushAttrib(GL_ENABLE_BIT) and glEnable %u, after "
                "glPopAttrib %u\n",
                viewport[0], viewport[1], viewport[2], viewport[3], double(modelview[0]), double(modelview[5]),
                double(modelview[10]), double(modelview[15]), depthTest[0], depthTest[1], depthTest[2]);
    using namespace gl_first_triangles;
    const std::vector<Triangle> frame(std::begin(kTriangles), std::end(kTriangles));
    const Picture pic = gl_first_triangles::Draw(GlDemoAdapter(g_glDemoBoard), g_glDemoBoard, context->gc, frame);
    // The window's rows run from its top: GL's image upright.
    const std::vector<uint32_t> reference = gl_first_triangles::Reference(pic.width, pic.height, true, frame);
    uint32_t differ = 0, beyond = 0;
    for (size_t i = 0; pic.drawn && i < reference.size(); i++) {
        int most = 0;
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        differ += most > 0;
        beyond += most > 1;
    }
    std::printf("opengl: a smooth glBegin/glEnd triangle, then a glDrawArrays triangle over it, through the "
                "kernel into the %u x %u back buffer: %s; %u pixels differ from the reference, %u by more than "
                "1/255\n",
                pic.width, pic.height, pic.drawn ? "drawn" : "NOT drawn", differ, beyond);
    if (!pic.drawn && (pic.refused[0] | pic.refused[1] | pic.refused[2]))
        std::printf("opengl: a batch was refused: render 0x%08X, patch 0x%08X, submit 0x%08X\n", pic.refused[0],
                    pic.refused[1], pic.refused[2]);
    // The window's rows, top first; the board has no scan-out here: the
    // render target is the picture. GL lets an interpolated colour round
    // either way: within 1/255 of the reference in every channel counts as equal.
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written =
        pic.drawn && sim::WritePng("gl_triangles.png", pic.width, pic.height, rgba.data(), pic.width * 4, order);
    const char *verdict = !pic.drawn        ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0     ? "equal within 1/255"
                                            : "DIFFERS";
    std::printf("opengl: gl_triangles.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);
}
