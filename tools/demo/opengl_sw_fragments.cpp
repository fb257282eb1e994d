// The OpenGL section's software-device part (see opengl_sw_fragments.h).
#include "opengl_sw_fragments.h"

#include <cstdio>
#include <vector>

#include "sim/png.h"
#include "software/tests/sw_fragments_scene.h"
#include "software/tests/sw_spans_scene.h"
#include "util/crc32.h"
#include "wgl/wgl_layer.h"

namespace
{

std::vector<uint8_t> GlSwRgba(const std::vector<uint32_t> &argb)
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

void GlDemonstrateSwFragments(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc || !context->gc->swDevice) {
        std::printf("opengl: software fragments: no current context with a software device\n");
        return;
    }
    using namespace gl_sw_fragments_scene;
    const Result r = Scene(context->gc).Draw();
    const std::vector<uint8_t> image = GlSwRgba(r.pixels), reference = GlSwRgba(Scene::Reference());
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(reference.size()), reference.data());
    const bool written = r.drawn && sim::WritePng("gl_sw_fragments.png", kSize, kSize, image.data(), kSize * 4);
    std::printf("opengl: software device: a gradient stored with depth ALWAYS, then a gradient blended "
                "(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) with depth GL_LESS, fragment by fragment into the back "
                "buffer\n");
    std::printf("opengl: gl_sw_fragments.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", kSize, kSize, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
}

void GlDemonstrateSwSpans(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc || !context->gc->swDevice) {
        std::printf("opengl: software spans: no current context with a software device\n");
        return;
    }
    namespace scene = gl_sw_spans_scene;
    const scene::Result r = scene::Scene(context->gc).Draw();
    const std::vector<uint8_t> image = GlSwRgba(r.pixels), reference = GlSwRgba(scene::Scene::Reference());
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(reference.size()), reference.data());
    const bool written =
        r.drawn && sim::WritePng("gl_sw_spans.png", scene::kSize, scene::kSize, image.data(), scene::kSize * 4);
    std::printf("opengl: software device: 64 smooth spans modulated by a bilinear GL_REPEAT texture and "
                "depth-tested with GL_LESS over a stored depth pattern, through the span lists into the back "
                "buffer\n");
    std::printf("opengl: gl_sw_spans.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", scene::kSize, scene::kSize, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
}
