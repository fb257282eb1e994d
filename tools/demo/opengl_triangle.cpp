// The OpenGL section's first triangle (see opengl_triangle.h).
#include "opengl_triangle.h"

#include <cstdio>
#include <vector>

#include "hw/tests/triangle_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

std::vector<uint8_t> GlTriangleRgba(const std::vector<uint32_t> &argb)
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

void GlDemonstrateTriangle(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc) {
        std::printf("opengl: triangle: no current context\n");
        return;
    }
    using namespace gl_triangle_scene;
    Scene scene(context->gc);
    const Result r = scene.Draw();
    const std::vector<uint8_t> image = GlTriangleRgba(r.pixels), reference = GlTriangleRgba(Scene::Reference());
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(reference.size()), reference.data());
    // The board has no scan-out here: the render target is the picture.
    const bool written = r.drawn && sim::WritePng("opengl_triangle.png", kSize, kSize, image.data(), kSize * 4);
    std::printf("opengl: a triangle (consecutive form) in front of a quad (converted, inline form) under "
                "glOrtho and glRotatef, depth LESS: %u triangles drawn\n",
                r.triangles);
    std::printf("opengl: opengl_triangle.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", kSize, kSize, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
    std::printf("opengl: the draw packets:");
    for (size_t i = 0; i < r.drawWords.size(); i++)
        std::printf("%s%08X", i % 12 ? " " : "\n  ", r.drawWords[i]);
    std::printf("\n");
}
