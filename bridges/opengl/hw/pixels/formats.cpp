// The read-back layouts of the surface format codes: how the pack pipeline
// reads a surface copied into system memory. A code-28 surface is copied
// through a code-80 staging surface (the copy swaps red and blue) and read
// as BGRA bytes.
#include "context/gl_enums.h"
#include "hw/pixels/pixels.h"
#include "textures/formats.h"

namespace gl_hw_pixel_formats
{

using namespace gl;

constexpr __GlHwReadbackLayout kReadback[] = {
    {11, 8, GL_RGBA, GL_UNSIGNED_SHORT, 11},
    {20, 8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 20},
    {24, 4, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 24},
    {28, 4, GL_BGRA, GL_UNSIGNED_BYTE, 80},
    {29, 4, GL_RGBA, GL_UNSIGNED_BYTE, 29},
    {35, 4, GL_RG, GL_UNSIGNED_SHORT, 35},
    {40, 4, GL_DEPTH_COMPONENT, GL_FLOAT, 40},
    {45, 4, GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24, 45},
    {49, 2, GL_RG, GL_UNSIGNED_BYTE, 49},
    {55, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 55},
    {56, 2, GL_RED, GL_UNSIGNED_SHORT, 56},
    {61, 1, GL_RED, GL_UNSIGNED_BYTE, 61},
    {80, 4, GL_BGRA, GL_UNSIGNED_BYTE, 80},
    {82, 2, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 82},
    {84, 2, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 84},
    {85, 2, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 85},
    {132, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 132},
    {149, 4, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 149},
};
constexpr uint32_t kReadbackCount = sizeof kReadback / sizeof kReadback[0];

// The rows ascend by code (the lookup's order), and a staging code always
// has a row of its own with the same bytes per pixel.
constexpr bool ReadbackTableSound()
{
    for (uint32_t i = 0; i < kReadbackCount; i++) {
        if (i && kReadback[i - 1].code >= kReadback[i].code)
            return false;
        bool staged = false;
        for (const __GlHwReadbackLayout &r : kReadback)
            staged |= r.code == kReadback[i].stagingCode && r.bytes == kReadback[i].bytes;
        if (!staged || kReadback[i].bytes == 0 || kReadback[i].bytes > 8)
            return false;
    }
    return true;
}
static_assert(ReadbackTableSound(), "read-back rows ascend and their staging codes are rows");

} // namespace gl_hw_pixel_formats

const __GlHwReadbackLayout *__glHwReadbackFormat(uint32_t code)
{
    using namespace gl_hw_pixel_formats;
    uint32_t lo = 0, hi = kReadbackCount;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (kReadback[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < kReadbackCount && kReadback[lo].code == code ? &kReadback[lo] : nullptr;
}

const __GlHwReadbackLayout *__glHwReadbackTable(uint32_t *count)
{
    using namespace gl_hw_pixel_formats;
    if (count)
        *count = kReadbackCount;
    return kReadback;
}
