// The texture-format chooser: constant tables from GL internal formats to
// internal texture format ids, the rows both forms share and the rows where
// the form of families 13, 14 and 16 differs from that of family 12.
#include <cstddef>

#include "context/gl_enums.h"
#include "hw/surfaces.h"

namespace gl_hw_format_choice
{

using namespace gl;

// A format, or a run of consecutive formats, with its ids without and with
// the render-target flag.
struct ChoiceRow {
    // Both ends are inclusive; a single format has first equal to last.
    uint32_t first, last;
    // Either id is final unless id holds one of the two markers, kFollowsDepth or kBySamples. In a
    // kBySamples row targetId is not tied to the render-target flag: it carries the id used below
    // two samples.
    uint16_t id, targetId;
};
// For a format that needs another id once the render-target flag is set: One(GL_INTENSITY12, 25,
// 48) gives 25 without the flag and 48 with it.
constexpr ChoiceRow One(uint32_t f, uint16_t id, uint16_t targetId)
{
    return {f, f, id, targetId};
}
// The same id goes in both fields, so the render-target flag makes no difference to such a row.
constexpr ChoiceRow One(uint32_t f, uint16_t id)
{
    return {f, f, id, id};
}
// The last format is included: Run(GL_RGBA16UI, GL_RGBA16UI + 5, 73) maps six formats to 73.
constexpr ChoiceRow Run(uint32_t first, uint32_t last, uint16_t id)
{
    return {first, last, id, id};
}

// Also the answer for a format with no row in either table searched, so a missing row shows up as
// 69 and not as an error.
constexpr uint16_t kRgba8 = 69;
// Marks GL_DEPTH_COMPONENT, which follows the depth surface.
constexpr uint16_t kFollowsDepth = 0xFFFF;

// Reached only when the form's own table has no match, so a row here cannot override one there.
// The plain 1 and 2 are the old component counts GL accepts as internal formats; 3 and 4 have no
// row and end at kRgba8.
constexpr ChoiceRow kShared[] = {
    One(1, 11, 69), One(GL_LUMINANCE, 11, 69), One(GL_LUMINANCE4, 11, 69), One(GL_LUMINANCE8, 11, 69),
    One(2, 34, 69), One(GL_LUMINANCE_ALPHA, 34, 69), One(GL_LUMINANCE6_ALPHA2, 34, 69),
    One(GL_LUMINANCE8_ALPHA8, 34, 69),
    One(GL_STENCIL_INDEX, 90), One(GL_STENCIL_INDEX1, 90), One(GL_STENCIL_INDEX4, 90), One(GL_STENCIL_INDEX8, 90),
    One(GL_STENCIL_INDEX16, 90),
    One(GL_DEPTH_COMPONENT, kFollowsDepth),
    One(GL_DEPTH_COMPONENT16, 51), One(GL_DEPTH_COMPONENT24, 52), One(GL_DEPTH_COMPONENT32, 54),
    One(GL_ALPHA, 0), One(GL_ALPHA4, 0), One(GL_ALPHA8, 0), One(GL_ALPHA12, 3), One(GL_ALPHA16, 3),
    One(GL_R3_G3_B2, 44), One(GL_RGB4, 44), One(GL_RGB5, 44),
    One(GL_LUMINANCE12, 14, 69), One(GL_LUMINANCE16, 14, 69), One(GL_LUMINANCE4_ALPHA4, 33, 69),
    One(GL_LUMINANCE12_ALPHA4, 37, 69), One(GL_LUMINANCE12_ALPHA12, 37, 69), One(GL_LUMINANCE16_ALPHA16, 37, 69),
    One(GL_INTENSITY, 22, 69), One(GL_INTENSITY4, 22, 69), One(GL_INTENSITY8, 22, 69),
    One(GL_INTENSITY12, 25, 48), One(GL_INTENSITY16, 25, 48),
    One(GL_RGBA2, 45), One(GL_RGBA4, 45), One(GL_RGB5_A1, 46), One(GL_RGBA12, 48), One(GL_RGBA16, 48),
    One(0x83A0, 55, 44), One(0x83A1, 55, 44), One(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 55, 44),
    One(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 56, 46),
    One(0x83A2, 58, 69), One(0x83A5, 58, 69), One(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 58, 69),
    One(0x83A3, 61, 69), One(GL_COMPRESSED_LUMINANCE_LATC1_EXT, 61, 69),
    One(0x83A4, 63, 69), One(GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT, 63, 69),
    One(0x83A6, 57, 46), One(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 57, 46),
    One(GL_COMPRESSED_SIGNED_LUMINANCE_LATC1_EXT, 62, 70),
    One(GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT, 64, 70),
    One(GL_COMPRESSED_RED_RGTC1, 65, 69), One(GL_COMPRESSED_SIGNED_RED_RGTC1, 66, 70),
    One(GL_COMPRESSED_RG_RGTC2, 67, 69), One(GL_COMPRESSED_SIGNED_RG_RGTC2, 68, 70),
    One(GL_DEPTH_STENCIL, 60), One(GL_DEPTH24_STENCIL8, 60), One(GL_DEPTH32F_STENCIL8, 111),
    One(GL_ALPHA32F_ARB, 10, 80), One(GL_INTENSITY32F_ARB, 32, 80), One(GL_LUMINANCE32F_ARB, 21, 80),
    One(GL_LUMINANCE_ALPHA32F_ARB, 80),
    One(GL_RGBA16F, 79), One(GL_RGB16F, 79), One(GL_LUMINANCE_ALPHA16F_ARB, 79),
    One(GL_ALPHA16F_ARB, 10, 79), One(GL_INTENSITY16F_ARB, 32, 79), One(GL_LUMINANCE16F_ARB, 21, 79),
    One(GL_R11F_G11F_B10F, 88), One(GL_RGB9_E5, 86, 69),
    One(GL_SRGB, 81, 69), One(GL_SRGB8, 81, 69), One(GL_SRGB_ALPHA, 81, 69), One(GL_SRGB8_ALPHA8, 81, 69),
    One(GL_SLUMINANCE_ALPHA, 81, 69), One(GL_SLUMINANCE8_ALPHA8, 81, 69), One(GL_SLUMINANCE, 81, 69),
    One(GL_SLUMINANCE8, 81, 69),
    One(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 82, 44), One(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 83, 46),
    One(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 84, 46), One(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 85, 69),
    // The integer formats: RGBA, RGB, then the alpha, intensity,
    // luminance and luminance-alpha forms of each class.
    One(GL_RGBA32UI, 71), One(GL_RGB32UI, 77), Run(GL_RGBA32UI + 2, GL_RGBA32UI + 5, 71),
    Run(GL_RGBA16UI, GL_RGBA16UI + 5, 73), Run(GL_RGBA8UI, GL_RGBA8UI + 5, 75),
    One(GL_RGBA32I, 72), One(GL_RGB32I, 78), Run(GL_RGBA32I + 2, GL_RGBA32I + 5, 72),
    Run(GL_RGBA16I, GL_RGBA16I + 5, 74), Run(GL_RGBA8I, GL_RGBA8I + 5, 76),
    One(0xAFFFF, 47),
};

// Family 12's own rows (looked up before the shared ones).
constexpr uint16_t kBySamples = 0xFFFE; // GL_RGBA32F and GL_RGB32F: 80 or 87 below two samples, else 79
// GL_RGBA32F and GL_RGB32F depend on the sample count in this form only; the second form gives
// them fixed ids. Formats listed only in the second form, such as GL_R8, fall through to kRgba8
// here.
constexpr ChoiceRow kFirstForm[] = {
    One(GL_RGB10_A2, 50),
    One(GL_RGBA32F, kBySamples, 80), One(GL_RGB32F, kBySamples, 87),
    One(GL_COMPRESSED_ALPHA, 0), One(GL_COMPRESSED_LUMINANCE, 61, 69), One(GL_COMPRESSED_LUMINANCE_ALPHA, 63, 69),
    One(GL_COMPRESSED_INTENSITY, 25, 48), One(GL_COMPRESSED_RGB, 55, 44), One(GL_COMPRESSED_RGBA, 58, 69),
    One(GL_COMPRESSED_SRGB, 81, 69), One(GL_COMPRESSED_SRGB_ALPHA, 81, 69), One(GL_COMPRESSED_SLUMINANCE, 81, 69),
    One(GL_COMPRESSED_SLUMINANCE_ALPHA, 81, 69),
};

// Families 13, 14 and 16's own rows.
constexpr ChoiceRow kSecondForm[] = {
    One(GL_RGB10_A2, 89),
    One(GL_RGBA32F, 80), One(GL_RGB32F, 87),
    One(GL_R8, 91), One(GL_R16, 92), One(GL_RG8, 101), One(GL_RG16, 102),
    One(GL_R16F, 93), One(GL_R32F, 94), One(GL_RG16F, 103), One(GL_RG32F, 104),
    // GL_R8I to GL_R32UI, then GL_RG8I to GL_RG32UI, in enum order.
    {GL_R8I, GL_R8I, 95, 95}, {GL_R8I + 1, GL_R8I + 1, 96, 96}, {GL_R8I + 2, GL_R8I + 2, 97, 97},
    {GL_R8I + 3, GL_R8I + 3, 98, 98}, {GL_R8I + 4, GL_R8I + 4, 99, 99}, {GL_R8I + 5, GL_R8I + 5, 100, 100},
    {GL_R8I + 6, GL_R8I + 6, 105, 105}, {GL_R8I + 7, GL_R8I + 7, 106, 106}, {GL_R8I + 8, GL_R8I + 8, 107, 107},
    {GL_R8I + 9, GL_R8I + 9, 108, 108}, {GL_R8I + 10, GL_R8I + 10, 109, 109},
    {GL_R8I + 11, GL_R8I + 11, 110, 110},
    One(GL_DEPTH_COMPONENT32F, 54),
};
// The rows above are written as offsets from GL_R8I, so a gap in the enum values would pair ids
// with the wrong formats.
static_assert(GL_R8I + 11 == GL_RG32UI, "the integer red and red-green formats are consecutive");
// The 32-bit RGB formats have ids of their own (77 and 78), so their runs resume at offset 2; this
// holds only while RGB sits at offset 1.
static_assert(GL_RGBA32UI + 1 == GL_RGB32UI && GL_RGBA32I + 1 == GL_RGB32I, "RGB follows RGBA");

// Linear search in table order, where the first matching row wins. The array length is deduced, so
// adding a row needs no count to be updated.
template <size_t N> constexpr const ChoiceRow *Find(const ChoiceRow (&rows)[N], uint32_t format)
{
    for (const ChoiceRow &r : rows)
        if (format >= r.first && format <= r.last)
            return &r;
    return nullptr;
}

// The depth surface's id for GL_DEPTH_COMPONENT.
constexpr uint32_t DepthFollowing(uint32_t depthId)
{
    // The cases turn a depth surface's id into the one used for a sized depth format: 54, 52 and
    // 51 are also the ids of GL_DEPTH_COMPONENT32, 24 and 16 in the shared rows.
    switch (depthId) {
    case 40:
        return 54;
    case 45:
    case 149:
        return 52;
    case 55:
        return 51;
    // With no depth surface to follow, the result equals that of GL_DEPTH_COMPONENT24.
    case kGlTexFormatNone:
        return 52;
    // Other ids pass through unchanged.
    default:
        return depthId;
    }
}

} // namespace gl_hw_format_choice

using gl_hw_format_choice::ChoiceRow;
using gl_hw_format_choice::Find;

// Looks in the form's own rows, then the shared ones, then resolves the markers. samples matters
// only to kBySamples rows and depthId only to GL_DEPTH_COMPONENT.
uint32_t __glHwChooseTexFormat(uint32_t form, uint32_t internalFormat, bool renderTarget, uint32_t samples,
                               uint32_t depthId)
{
    // Any form other than kGlTexChooserFirst selects the second table. GL_RGB10_A2, for instance,
    // gives 50 in the first and 89 in the second.
    const ChoiceRow *row = form == kGlTexChooserFirst ? Find(gl_hw_format_choice::kFirstForm, internalFormat)
                                                    : Find(gl_hw_format_choice::kSecondForm, internalFormat);
    if (!row)
        row = Find(gl_hw_format_choice::kShared, internalFormat);
    if (!row)
        return gl_hw_format_choice::kRgba8;
    // Both marker tests must come before the final return, which would otherwise hand out 0xFFFF
    // or 0xFFFE as a format id.
    if (row->id == gl_hw_format_choice::kFollowsDepth)
        return gl_hw_format_choice::DepthFollowing(depthId);
    // renderTarget is not consulted here: GL_RGB32F gives 87 for 0 or 1 samples and 79 for 4, with
    // or without the flag.
    if (row->id == gl_hw_format_choice::kBySamples)
        return samples < 2 ? row->targetId : 79;
    return renderTarget ? row->targetId : row->id;
}

// Fixes the inputs to a single-sampled texture that is no render target and has no depth surface:
// GL_RGBA32F gives 80 and GL_DEPTH_COMPONENT gives 52.
uint32_t __glHwChooseTexFormatFirst(uint32_t internalFormat)
{
    return __glHwChooseTexFormat(kGlTexChooserFirst, internalFormat, false, 1, kGlTexFormatNone);
}

uint32_t __glHwChooseTexFormatSecond(uint32_t internalFormat)
{
    return __glHwChooseTexFormat(kGlTexChooserSecond, internalFormat, false, 1, kGlTexFormatNone);
}
