// The OpenGL section's shared picture report (see opengl_picture.h).
#include "opengl_picture.h"

#include <cstdio>

#include "sim/png.h"
#include "util/crc32.h"
#include "wgl/wgl_layer.h"

namespace
{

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

__WglContext *GlDemoContext(HGLRC rc)
{
    return __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
}

void GlReportPicture(const char *file, uint32_t side, const std::vector<uint32_t> &argb,
                     const std::vector<uint32_t> &reference, bool drawn)
{
    const std::vector<uint8_t> image = GlPictureRgba(argb), expected = GlPictureRgba(reference);
    const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    // The board has no scan-out here: the render target is the picture.
    const bool written = drawn && sim::WritePng(file, side, side, image.data(), side * 4);
    std::printf("opengl: %s %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n", file,
                written ? "written" : "NOT written", side, side, crc, referenceCrc,
                crc == referenceCrc ? "equal" : "DIFFERS");
}
