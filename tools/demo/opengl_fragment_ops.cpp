// The OpenGL section's fragment-operation part (see opengl_fragment_ops.h).
#include "opengl_fragment_ops.h"

#include <cstdio>
#include <vector>

#include "hw/tests/fragment_ops_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

std::vector<uint8_t> GlFragmentRgba(const std::vector<uint32_t> &argb)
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

void GlDemonstrateFragmentOps(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc) {
        std::printf("opengl: fragment operations: no current context\n");
        return;
    }
    using namespace gl_fragment_ops_scene;
    Scene scene(context->gc);
    const Result r = scene.Draw();
    const std::vector<uint8_t> image = GlFragmentRgba(r.pixels), reference = GlFragmentRgba(Scene::Reference());
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(reference.size()), reference.data());
    const bool written = r.drawn && sim::WritePng("opengl_fragment_ops.png", kSize, kSize, image.data(), kSize * 4);
    std::printf("opengl: depth LESS then GREATER, stencil replace then EQUAL, logic op XOR drawn from the "
                "driver's registers (%u dwords over six draws)\n",
                r.spanDwords);
    std::printf("opengl: opengl_fragment_ops.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", kSize, kSize, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
    std::printf("opengl: the last draw's span:");
    for (size_t i = 0; i < r.span.size(); i++)
        std::printf("%s%08X", i % 12 ? " " : "\n  ", r.span[i]);
    std::printf("\n");
}
