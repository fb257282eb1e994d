// The texture-format chooser of both chip-family forms against the rows of
// its table, written out here format by format.
#include <gtest/gtest.h>

#include "context/gl_enums.h"
#include "hw/surfaces.h"

namespace gl_format_choice_test
{

using namespace gl;

// Checks the texture-format chooser against ids written out as literals, so an edited table row
// shows up as a mismatch here. Rows both forms share run through each form, with and without the
// render-target flag; rows where the forms part carry one pair of ids per form. Two further
// inputs, the sample count and the depth surface's format id, are held fixed in those sweeps and
// varied in small tables of their own. The tests keep no state between them and can run in any
// order.
struct Choice {
    uint32_t format;
    uint32_t plain, target; // without and with the render-target flag
};

// Rows both forms answer alike.
const Choice kShared[] = {
    {1, 11, 69}, {GL_LUMINANCE8, 11, 69}, {GL_LUMINANCE_ALPHA, 34, 69}, {GL_LUMINANCE6_ALPHA2, 34, 69},
    {GL_STENCIL_INDEX, 90, 90}, {GL_STENCIL_INDEX4, 90, 90}, {GL_STENCIL_INDEX16, 90, 90}, {4, 69, 69},
    {GL_DEPTH_COMPONENT16, 51, 51}, {GL_DEPTH_COMPONENT24, 52, 52}, {GL_DEPTH_COMPONENT32, 54, 54},
    {GL_ALPHA8, 0, 0}, {GL_ALPHA16, 3, 3}, {GL_R3_G3_B2, 44, 44}, {GL_RGB5, 44, 44},
    {GL_LUMINANCE16, 14, 69}, {GL_LUMINANCE4_ALPHA4, 33, 69}, {GL_LUMINANCE16_ALPHA16, 37, 69},
    {GL_INTENSITY4, 22, 69}, {GL_INTENSITY12, 25, 48}, {GL_RGBA2, 45, 45}, {GL_RGB5_A1, 46, 46},
    {GL_RGBA12, 48, 48}, {0x83A1, 55, 44}, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 56, 46}, {0x83A5, 58, 69},
    {0x83A3, 61, 69}, {GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT, 63, 69}, {0x83A6, 57, 46},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 57, 46}, {GL_COMPRESSED_SIGNED_LUMINANCE_LATC1_EXT, 62, 70},
    {GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT, 64, 70}, {GL_COMPRESSED_RED_RGTC1, 65, 69},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, 66, 70}, {GL_COMPRESSED_RG_RGTC2, 67, 69},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, 68, 70}, {GL_DEPTH24_STENCIL8, 60, 60}, {GL_DEPTH32F_STENCIL8, 111, 111},
    {GL_ALPHA32F_ARB, 10, 80}, {GL_INTENSITY32F_ARB, 32, 80}, {GL_LUMINANCE32F_ARB, 21, 80},
    {GL_LUMINANCE_ALPHA32F_ARB, 80, 80}, {GL_RGB16F, 79, 79}, {GL_LUMINANCE16F_ARB, 21, 79},
    {GL_R11F_G11F_B10F, 88, 88}, {GL_RGB9_E5, 86, 69}, {GL_SLUMINANCE8, 81, 69},
    {GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 82, 44}, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 85, 69},
    {GL_RGBA32UI, 71, 71}, {0x8D75, 71, 71}, {GL_RGB32UI, 77, 77}, {0x8D7B, 73, 73}, {0x8D7D, 75, 75},
    {GL_RGBA32I, 72, 72}, {GL_RGB32I, 78, 78}, {0x8D87, 72, 72}, {0x8D89, 74, 74}, {0x8D93, 76, 76},
    {0xAFFFF, 47, 47}, {GL_RGB, 69, 69}, {GL_RGBA8, 69, 69}, {3, 69, 69}, {GL_RGB12, 69, 69},
};

// Rows where the forms differ: family 12's ids, then the others'.
struct Differing {
    // The format handed to the chooser; the one inside each nested Choice stays 0 and is not read,
    // only its two ids are.
    uint32_t format;
    Choice first, second;
};
// GL_COMPRESSED_RGB, for example, expects 55 plain and 44 as a target from the first form, but 69
// both ways from the second.
const Differing kDiffering[] = {
    {GL_RGB10_A2, {0, 50, 50}, {0, 89, 89}},
    {GL_COMPRESSED_ALPHA, {0, 0, 0}, {0, 69, 69}},
    {GL_COMPRESSED_LUMINANCE, {0, 61, 69}, {0, 69, 69}},
    {GL_COMPRESSED_INTENSITY, {0, 25, 48}, {0, 69, 69}},
    {GL_COMPRESSED_RGB, {0, 55, 44}, {0, 69, 69}},
    {GL_COMPRESSED_RGBA, {0, 58, 69}, {0, 69, 69}},
    {GL_COMPRESSED_SLUMINANCE_ALPHA, {0, 81, 69}, {0, 69, 69}},
    {GL_R8, {0, 69, 69}, {0, 91, 91}},
    {GL_RG32F, {0, 69, 69}, {0, 104, 104}},
    {GL_R8I, {0, 69, 69}, {0, 95, 95}},
    {GL_R32UI, {0, 69, 69}, {0, 100, 100}},
    {GL_RG8I, {0, 69, 69}, {0, 105, 105}},
    {GL_RG32UI, {0, 69, 69}, {0, 110, 110}},
    {GL_DEPTH_COMPONENT32F, {0, 69, 69}, {0, 54, 54}},
};

TEST(GlTexFormatChoice, BothFormsFollowTheSharedRows)
{
    for (uint32_t form : {kGlTexChooserFirst, kGlTexChooserSecond})
        for (const Choice &c : kShared) {
            // One sample and no depth surface, so only the format and the target flag can move the
            // answer: GL_RGB9_E5 expects 86 here and 69 as a target below.
            EXPECT_EQ(__glHwChooseTexFormat(form, c.format, false, 1, kGlTexFormatNone), c.plain)
                << std::hex << c.format << " form " << form;
            EXPECT_EQ(__glHwChooseTexFormat(form, c.format, true, 1, kGlTexFormatNone), c.target)
                << std::hex << c.format << " form " << form << " as a target";
        }
}

TEST(GlTexFormatChoice, TheFormsDifferWhereTheirRowsSay)
{
    for (const Differing &d : kDiffering) {
        // The plain id is asked of the form's own function, which takes the format alone; the
        // target id has to go through the general entry, where the flag is passed.
        EXPECT_EQ(__glHwChooseTexFormatFirst(d.format), d.first.plain) << std::hex << d.format;
        EXPECT_EQ(__glHwChooseTexFormat(kGlTexChooserFirst, d.format, true, 1, kGlTexFormatNone), d.first.target)
            << std::hex << d.format;
        EXPECT_EQ(__glHwChooseTexFormatSecond(d.format), d.second.plain) << std::hex << d.format;
        EXPECT_EQ(__glHwChooseTexFormat(kGlTexChooserSecond, d.format, true, 1, kGlTexFormatNone), d.second.target)
            << std::hex << d.format;
    }
    // 32-bit float RGBA and RGB: by samples on family 12 only.
    struct Float {
        // Filled by position and all of one type, so a change of field order must be matched in
        // every row. On the first form GL_RGBA32F goes from 80 at one sample to 79 at two, and
        // GL_RGB32F from 87 at zero to 79 at four; the second form still gives 80 and 87 at four.
        uint32_t form, format, samples, id;
    } floats[] = {
        {kGlTexChooserFirst, GL_RGBA32F, 1, 80},  {kGlTexChooserFirst, GL_RGB32F, 0, 87},
        {kGlTexChooserFirst, GL_RGBA32F, 2, 79},  {kGlTexChooserFirst, GL_RGB32F, 4, 79},
        {kGlTexChooserSecond, GL_RGBA32F, 4, 80}, {kGlTexChooserSecond, GL_RGB32F, 4, 87},
    };
    for (const Float &f : floats)
        EXPECT_EQ(__glHwChooseTexFormat(f.form, f.format, false, f.samples, kGlTexFormatNone), f.id)
            << std::hex << f.format << " samples " << f.samples;
}

// The unsized GL_DEPTH_COMPONENT has no fixed row: its id depends on the last argument, the depth
// surface's format, and both forms must agree on it.
TEST(GlTexFormatChoice, DepthComponentFollowsTheDepthSurface)
{
    struct Case {
        // The results match the sized rows above: 51, 52 and 54 are the ids of
        // GL_DEPTH_COMPONENT16, 24 and 32, and 60 that of GL_DEPTH24_STENCIL8. Surface 40 thus
        // gives the 32-bit id, while 45, 149 and no surface at all give the 24-bit one.
        uint32_t depthId, id;
    } cases[] = {{40, 54}, {45, 52}, {149, 52}, {55, 51}, {60, 60}, {kGlTexFormatNone, 52}};
    for (const Case &c : cases)
        for (uint32_t form : {kGlTexChooserFirst, kGlTexChooserSecond})
            EXPECT_EQ(__glHwChooseTexFormat(form, GL_DEPTH_COMPONENT, false, 1, c.depthId), c.id)
                << "depth surface " << c.depthId;
}

} // namespace gl_format_choice_test
