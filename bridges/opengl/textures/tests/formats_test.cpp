// The texel-layout table against rows written out here, and the texel
// fetch procedures on small levels: expected bytes follow the layouts'
// decoding rules (single-precision scales, truncation), the bytes a layout
// does not write keep the caller's fill, borders come out clamped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "textures/formats.h"
#include "textures/objects.h"
#include "texel_strips.h"

namespace gl_formats_test
{

// One expected entry of the layout table. EveryRowAsListed gathers these from three sources,
// kListed, the generated single-letter families and the luminance-alpha rows, and compares each
// with the table entry at its id.
struct Row {
    int32_t id;
    uint32_t format, type;
    // For block layouts bits counts a whole 4 x 4 block, so 64 means eight bytes per block; for
    // the others it is one texel.
    int32_t bits, elem;
    int compressed;
    // Space-separated channels, each a letter, a decimal width and a kind: n unsigned normalized,
    // s signed normalized, f float, i signed integer, u unsigned integer. "R10n A2n" is ten bits
    // of red and two of alpha.
    const char *channels;
    // Whether the entry has fetch procedures. Non-block layouts must then fill all four slots, or
    // leave all four null when this is false.
    bool fetch;
};

// Ids 44 to 111 as the layouts are listed.
const Row kListed[] = {
    {44, gl::GL_BGR, gl::GL_UNSIGNED_SHORT_5_6_5_REV, 16, 2, 0, "R5n G6n B5n", true},
    {45, gl::GL_BGRA, gl::GL_UNSIGNED_SHORT_4_4_4_4_REV, 16, 2, 0, "R4n G4n B4n A4n", true},
    {46, gl::GL_BGRA, gl::GL_UNSIGNED_SHORT_1_5_5_5_REV, 16, 2, 0, "R5n G5n B5n A1n", true},
    {47, gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, 32, 1, 0, "R8n G8n B8n A8n", true},
    {48, gl::GL_RGBA, gl::GL_UNSIGNED_SHORT, 64, 2, 0, "R16n G16n B16n A16n", false},
    {49, gl::GL_BGR, gl::GL_UNSIGNED_BYTE, 32, 1, 0, "R8n G8n B8n", true},
    {50, gl::GL_BGRA, gl::GL_UNSIGNED_INT_2_10_10_10_REV, 32, 4, 0, "R10n G10n B10n A2n", true},
    {51, gl::GL_DEPTH_COMPONENT, gl::GL_UNSIGNED_SHORT, 16, 2, 0, "D16n", false},
    {52, gl::GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24, 32, 4, 0, "D24n", false},
    {53, gl::GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24, 32, 4, 0, "D24n S8n", false},
    {54, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, 32, 4, 0, "D32f", false},
    {55, gl::GL_RGB, __GL_BLOCK_DXT1, 64, 1, 1, "R5n G5n B5n", true},
    {56, gl::GL_RGBA, __GL_BLOCK_DXT1_ALPHA, 64, 1, 1, "R5n G5n B5n A1n", true},
    {57, gl::GL_RGBA, __GL_BLOCK_DXT3, 128, 1, 1, "R4n G4n B4n A8n", true},
    {58, gl::GL_RGBA, __GL_BLOCK_DXT5, 128, 1, 1, "R4n G4n B4n A8n", true},
    {59, gl::GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24_HIGH, 32, 4, 0, "D24n", false},
    {60, gl::GL_DEPTH_STENCIL, gl::GL_UNSIGNED_INT_24_8, 32, 4, 0, "D24n S8n", false},
    {61, gl::GL_LUMINANCE, __GL_BLOCK_LATC1, 64, 1, 1, "L4n", true},
    {62, gl::GL_LUMINANCE, __GL_BLOCK_SIGNED_LATC1, 64, 1, 1, "L4s", true},
    {63, gl::GL_LUMINANCE_ALPHA, __GL_BLOCK_LATC2, 128, 1, 1, "A4n L4n", true},
    {64, gl::GL_LUMINANCE_ALPHA, __GL_BLOCK_SIGNED_LATC2, 128, 1, 1, "A4s L4s", true},
    {65, gl::GL_RED, __GL_BLOCK_RGTC1, 64, 1, 1, "R4n", true},
    {66, gl::GL_RED, __GL_BLOCK_SIGNED_RGTC1, 64, 1, 1, "R4s", true},
    {67, gl::GL_RG, __GL_BLOCK_RGTC2, 128, 1, 1, "R4n G4n", true},
    {68, gl::GL_RG, __GL_BLOCK_SIGNED_RGTC2, 128, 1, 1, "R4s G4s", true},
    {69, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 32, 1, 0, "R8n G8n B8n A8n", true},
    {70, gl::GL_RGBA, gl::GL_BYTE, 32, 1, 0, "R8s G8s B8s A8s", true},
    {71, gl::GL_RGBA_INTEGER, gl::GL_UNSIGNED_INT, 128, 4, 0, "R32u G32u B32u A32u", false},
    {72, gl::GL_RGBA_INTEGER, gl::GL_INT, 128, 4, 0, "R32i G32i B32i A32i", false},
    {73, gl::GL_RGBA_INTEGER, gl::GL_UNSIGNED_SHORT, 64, 2, 0, "R16u G16u B16u A16u", false},
    {74, gl::GL_RGBA_INTEGER, gl::GL_SHORT, 64, 2, 0, "R16i G16i B16i A16i", false},
    {75, gl::GL_RGBA_INTEGER, gl::GL_UNSIGNED_BYTE, 32, 1, 0, "R8u G8u B8u A8u", false},
    {76, gl::GL_RGBA_INTEGER, gl::GL_BYTE, 32, 1, 0, "R8i G8i B8i A8i", false},
    {77, gl::GL_RGB_INTEGER, gl::GL_UNSIGNED_INT, 96, 4, 0, "R32u G32u B32u", false},
    {78, gl::GL_RGB_INTEGER, gl::GL_INT, 96, 4, 0, "R32i G32i B32i", false},
    {79, gl::GL_RGBA, gl::GL_HALF_FLOAT, 64, 2, 0, "R16f G16f B16f A16f", false},
    {80, gl::GL_RGBA, gl::GL_FLOAT, 128, 4, 0, "R32f G32f B32f A32f", false},
    {81, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 32, 1, 0, "R8n G8n B8n A8n", true},
    {82, gl::GL_RGB, __GL_BLOCK_DXT1, 64, 1, 1, "R5n G5n B5n", true},
    {83, gl::GL_RGB, __GL_BLOCK_DXT1_ALPHA, 64, 1, 1, "R5n G5n B5n A1n", true},
    {84, gl::GL_RGBA, __GL_BLOCK_DXT3, 128, 1, 1, "R4n G4n B4n A8n", true},
    {85, gl::GL_RGBA, __GL_BLOCK_DXT5, 128, 1, 1, "R4n G4n B4n A8n", true},
    {86, gl::GL_RGB, gl::GL_UNSIGNED_INT_5_9_9_9_REV, 32, 4, 1, "R9f G9f B9f", true},
    {87, gl::GL_RGB, gl::GL_FLOAT, 96, 4, 0, "R32f G32f B32f", false},
    {88, gl::GL_RGB, gl::GL_UNSIGNED_INT_10F_11F_11F_REV, 32, 1, 0, "R11f G11f B10f", false},
    {89, gl::GL_RGBA, gl::GL_UNSIGNED_INT_10_10_10_2, 32, 4, 0, "R10n G10n B10n A2n", false},
    {90, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_INT, 8, 1, 0, "S8u", false},
    {91, gl::GL_RED, gl::GL_UNSIGNED_BYTE, 8, 1, 0, "R8n", false},
    {92, gl::GL_RED, gl::GL_UNSIGNED_SHORT, 16, 2, 0, "R16n", false},
    {93, gl::GL_RED, gl::GL_HALF_FLOAT, 16, 2, 0, "R16f", false},
    {94, gl::GL_RED, gl::GL_FLOAT, 32, 4, 0, "R32f", false},
    {95, gl::GL_RED_INTEGER, gl::GL_BYTE, 8, 1, 0, "R8i", false},
    {96, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_BYTE, 8, 1, 0, "R8u", false},
    {97, gl::GL_RED_INTEGER, gl::GL_SHORT, 16, 2, 0, "R16i", false},
    {98, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_SHORT, 16, 2, 0, "R16u", false},
    {99, gl::GL_RED_INTEGER, gl::GL_INT, 32, 4, 0, "R32i", false},
    {100, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_INT, 32, 4, 0, "R32u", false},
    {101, gl::GL_RG, gl::GL_UNSIGNED_BYTE, 16, 1, 0, "R8n G8n", false},
    {102, gl::GL_RG, gl::GL_UNSIGNED_SHORT, 32, 2, 0, "R16n G16n", false},
    {103, gl::GL_RG, gl::GL_HALF_FLOAT, 32, 2, 0, "R16f G16f", false},
    {104, gl::GL_RG, gl::GL_FLOAT, 64, 4, 0, "R32f G32f", false},
    {105, gl::GL_RG_INTEGER, gl::GL_BYTE, 16, 1, 0, "R8i G8i", false},
    {106, gl::GL_RG_INTEGER, gl::GL_UNSIGNED_BYTE, 16, 1, 0, "R8u G8u", false},
    {107, gl::GL_RG_INTEGER, gl::GL_SHORT, 32, 2, 0, "R16i G16i", false},
    {108, gl::GL_RG_INTEGER, gl::GL_UNSIGNED_SHORT, 32, 2, 0, "R16u G16u", false},
    {109, gl::GL_RG_INTEGER, gl::GL_INT, 64, 4, 0, "R32i G32i", false},
    {110, gl::GL_RG_INTEGER, gl::GL_UNSIGNED_INT, 64, 4, 0, "R32u G32u", false},
    {111, gl::GL_DEPTH_STENCIL, gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 64, 4, 0, "D32f S8u", false},
};

int ChannelOf(char c)
{
    const char *order = "RGBADSLI";
    return int(std::strchr(order, c) - order);
}

TEST(GlTexFormats, EveryRowAsListed)
{
    std::vector<Row> rows(std::begin(kListed), std::end(kListed));
    // The alpha, luminance and intensity families, then luminance-alpha.
    struct Variant {
        bool integer;
        uint32_t type;
        int bits;
        char kind;
    };
    // The position in this array is part of the layout id, so the order matters: an entry moved
    // here would be compared with another table row.
    const Variant variants[11] = {
        {false, gl::GL_UNSIGNED_BYTE, 8, 'n'},
        {true, gl::GL_UNSIGNED_BYTE, 8, 'u'},
        {true, gl::GL_BYTE, 8, 'i'},
        {false, gl::GL_UNSIGNED_SHORT, 16, 'n'},
        {true, gl::GL_UNSIGNED_SHORT, 16, 'u'},
        {true, gl::GL_SHORT, 16, 'i'},
        {false, gl::GL_HALF_FLOAT, 16, 'f'},
        {false, __GL_UNSIGNED_INT_24, 32, 'n'},
        {true, gl::GL_UNSIGNED_INT, 32, 'u'},
        {true, gl::GL_INT, 32, 'i'},
        {false, gl::GL_FLOAT, 32, 'f'},
    };
    const struct {
        const char *letter;
        uint32_t plain, integer;
    } families[3] = {{"A", gl::GL_ALPHA, gl::GL_ALPHA_INTEGER},
                     {"L", gl::GL_LUMINANCE, gl::GL_LUMINANCE_INTEGER_EXT},
                     {"I", gl::GL_INTENSITY, __GL_INTENSITY_INTEGER}};
    static std::vector<std::string> names; // the channel strings live as long as the rows
    // The vector is static and outlives one run of the test, so it is emptied first; a repeated
    // run would otherwise add to the old strings and outgrow the reserve.
    names.clear();
    // Rows keep c_str() pointers into these strings. A reallocation would move the strings, and
    // short ones hold their characters inside the object, so the capacity must stay above the 33
    // names pushed below.
    names.reserve(64);
    for (int f = 0; f < 3; f++)
        for (int v = 0; v < 11; v++) {
            const Variant &x = variants[v];
            std::string ch = families[f].letter;
            ch += std::to_string(x.bits);
            ch += x.kind;
            names.push_back(ch);
            // Eleven ids per family: L is family 1, and its 16-bit normalized variant 3 gets id
            // 14. Only the 8-bit and 16-bit normalized variants, 0 and 3, are expected to have
            // fetch procedures.
            rows.push_back({f * 11 + v, x.integer ? families[f].integer : families[f].plain, x.type, x.bits,
                            x.bits / 8, 0, names.back().c_str(), v == 0 || v == 3});
        }
    const uint32_t LA = gl::GL_LUMINANCE_ALPHA, LAI = gl::GL_LUMINANCE_ALPHA_INTEGER_EXT;
    const Row la[] = {
        {33, LA, __GL_UNSIGNED_BYTE_4_4, 8, 1, 0, "L4n A4n", true},
        {34, LA, gl::GL_UNSIGNED_BYTE, 16, 1, 0, "L8n A8n", true},
        {35, LAI, gl::GL_UNSIGNED_BYTE, 16, 1, 0, "L8u A8u", false},
        {36, LAI, gl::GL_BYTE, 16, 1, 0, "L8i A8i", false},
        {37, LA, gl::GL_UNSIGNED_SHORT, 32, 2, 0, "L16n A16n", true},
        {38, LAI, gl::GL_UNSIGNED_SHORT, 32, 2, 0, "L16u A16u", false},
        {39, LAI, gl::GL_SHORT, 32, 2, 0, "L16i A16i", false},
        {40, LA, gl::GL_HALF_FLOAT, 32, 2, 0, "L16f A16f", false},
        {41, LAI, gl::GL_UNSIGNED_INT, 64, 4, 0, "L32u A32u", false},
        {42, LAI, gl::GL_INT, 64, 4, 0, "L32i A32i", false},
        {43, LA, gl::GL_FLOAT, 64, 4, 0, "L32f A32f", false},
    };
    rows.insert(rows.end(), std::begin(la), std::end(la));
    // 68 listed rows, 33 generated and 11 luminance-alpha make 112. Together with the range checks
    // and the seen counts this proves that each id is covered exactly once.
    ASSERT_EQ(rows.size(), 112u);

    std::vector<int> seen(112, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        // These two are assertions and not expectations because the id indexes both seen and the
        // table right after.
        ASSERT_GE(r.id, 0);
        ASSERT_LT(r.id, 112);
        seen[r.id]++;
        const __GlTexFormat &f = __glTexFormatTable[r.id];
        EXPECT_EQ(f.id, r.id);
        EXPECT_EQ(f.format, r.format);
        EXPECT_EQ(f.type, r.type);
        EXPECT_EQ(f.bitsPerTexel, r.bits);
        EXPECT_EQ(f.elementSize, r.elem);
        EXPECT_EQ(f.compressed, r.compressed);
        EXPECT_EQ(f.reserved, 0);
        // Layout 86, the 9-9-9-5 one, is the single entry with a shared exponent.
        EXPECT_EQ(f.sharedExponentBits, r.id == 86 ? 5 : 0);
        // Channels that the string does not name stay zero here, so the comparison below also
        // requires the table to hold zero for them.
        int bits[8] = {};
        uint32_t kinds[8] = {};
        // Reads letter, digits, kind letter. For "R10n", c becomes 0, b grows from 1 to 10 and k
        // is n.
        for (const char *p = r.channels; *p;) {
            if (*p == ' ') {
                p++;
                continue;
            }
            const int c = ChannelOf(*p++);
            int b = 0;
            while (*p >= '0' && *p <= '9')
                b = b * 10 + (*p++ - '0');
            const char k = *p++;
            bits[c] = b;
            // Signed normalized falls through to 0, the same kind as an absent channel. Layout 70
            // therefore has 8-bit channels of kind 0, and only channelBits tells whether a channel
            // is present.
            kinds[c] = k == 'n'   ? gl::GL_UNSIGNED_NORMALIZED
                       : k == 'f' ? gl::GL_FLOAT
                       : k == 'i' ? gl::GL_INT
                       : k == 'u' ? gl::GL_UNSIGNED_INT
                                  : 0;
        }
        for (int c = 0; c < 8; c++) {
            EXPECT_EQ(f.channelBits[c], bits[c]) << "channel " << c;
            EXPECT_EQ(f.channelKind[c], kinds[c]) << "channel " << c;
            // Masks must be zero for block layouts and absent channels. Non-zero masks are checked
            // only for the selected layouts in the table further down.
            if (__glIsBlockType(r.type) || bits[c] == 0) {
                EXPECT_EQ(f.channelMask[c], 0u) << "channel " << c;
            }
        }
        // The branch goes by the type and not by the compressed flag: layout 86 is flagged
        // compressed but is no block type, so it needs all four slots. Block layouts have a real
        // procedure in slot 0, the no-op in slot 1 and null in slots 2 and 3.
        if (__glIsBlockType(r.type)) {
            EXPECT_NE(f.fetch[0], nullptr);
            EXPECT_EQ(f.fetch[1], &__glNopFetch);
            EXPECT_EQ(f.fetch[2], nullptr);
            EXPECT_EQ(f.fetch[3], nullptr);
        } else {
            for (int s = 0; s < 4; s++)
                EXPECT_EQ(f.fetch[s] != nullptr, r.fetch) << "slot " << s;
        }
    }
    for (int id = 0; id < 112; id++)
        EXPECT_EQ(seen[id], 1) << id;

    // The packed layouts' masks.
    const struct {
        int id;
        uint32_t r, g, b, a;
    } masks[] = {
        {44, 0xF800, 0x7E0, 0x1F, 0},
        {45, 0xF00, 0xF0, 0xF, 0xF000},
        {46, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {47, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {50, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
        {69, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        {86, 0x1FF, 0x3FE00, 0x7FC0000, 0},
        {88, 0x7FF, 0x3FF800, 0xFFC00000, 0},
        {89, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
        {101, 0xFF, 0xFF, 0, 0},
    };
    // Layout 101 has 0xFF for both red and green, so its masks apply to single byte elements.
    // Layout 69 also has one-byte elements, yet its masks are places in the 32-bit word.
    for (const auto &m : masks) {
        const __GlTexFormat &f = __glTexFormatTable[m.id];
        EXPECT_EQ(f.channelMask[0], m.r) << m.id;
        EXPECT_EQ(f.channelMask[1], m.g) << m.id;
        EXPECT_EQ(f.channelMask[2], m.b) << m.id;
        EXPECT_EQ(f.channelMask[3], m.a) << m.id;
    }
    // Index 4 is depth and 5 is stencil, so depth takes the upper 24 bits and stencil the low
    // byte.
    EXPECT_EQ(__glTexFormatTable[60].channelMask[4], 0xFFFFFF00u);
    EXPECT_EQ(__glTexFormatTable[60].channelMask[5], 0xFFu);
    // Layout 7 is the alpha variant of type __GL_UNSIGNED_INT_24: it records 32 channel bits, but
    // its mask covers only the low 24.
    EXPECT_EQ(__glTexFormatTable[7].channelMask[3], 0xFFFFFFu);

    // The empty layout and the block-type test.
    const __GlTexFormat zero{};
    EXPECT_EQ(std::memcmp(&__glEmptyTexFormat, &zero, sizeof zero), 0);
    // The block types form one closed range, 0x1FFFFF to 0xCFFFFF. Both ends and the values just
    // outside them are tested.
    EXPECT_FALSE(__glIsBlockType(0x1FFFFE));
    EXPECT_TRUE(__glIsBlockType(0x1FFFFF));
    EXPECT_TRUE(__glIsBlockType(0xCFFFFF));
    EXPECT_FALSE(__glIsBlockType(0xD00000));
    EXPECT_FALSE(__glIsBlockType(__GL_INTENSITY_INTEGER));
}

TEST(GlTexFormats, SrgbTableIsTheStandardDecodingFloored)
{
    for (int v = 0; v < 256; v++) {
        const double c = v / 255.0;
        // The standard curve is linear up to 0.04045 and a power of 2.4 above. For v = 128, c is
        // about 0.502 and l about 0.2159, and 255 times that is 55.04, so the entry is 55; the
        // result is floored, not rounded.
        const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        EXPECT_EQ(__glSrgbToLinear8[v], int(std::floor(255.0 * l))) << v;
    }
}

// ---- Fetch ---------------------------------------------------------------------------

// A level of one layout over caller-given bytes.
struct TestLevel {
    // The level points into bytes, which this object owns. Copying a TestLevel would leave the
    // copy's level.data pointing at the source's storage, and resizing bytes could leave it
    // dangling.
    __GlTexLevel level{};
    __GlTextureObject object{};
    std::vector<uint8_t> bytes;

    TestLevel(int id, int width, int height, int depth, std::vector<uint8_t> data, int kind = kGlTex2D)
        : bytes(std::move(data))
    {
        level.data = bytes.data();
        // Starts out borderless, with stored and inner sizes equal. A test that needs a border
        // changes the inner sizes and the border field afterwards.
        level.width = level.widthNoBorder = width;
        level.height = level.heightNoBorder = height;
        level.depth = level.depthNoBorder = depth;
        level.imageTexels = width * height;
        int log = 0;
        // Floor of the base-two logarithm: width 1 gives 0, 4 gives 2, and 3 gives 1, so for
        // widths that are not powers of two it does not describe the row pitch.
        while ((2 << log) <= width)
            log++;
        level.widthLog2 = log;
        level.format = &__glTexFormatTable[id];
        object.targetKind = kind;
    }
    // Coordinates go in the order z, y, x. In these tests slots 0 and 2 serve 2D and 3D levels
    // without a border, 1 and 3 bordered ones. The chosen slot must not be null.
    std::vector<uint8_t> Fetch(int slot, int z, int y, int x, uint8_t fill = 0xAA) const
    {
        // All four bytes are set to the fill beforehand, so a byte the procedure does not write
        // shows up as the fill in the comparison.
        std::vector<uint8_t> out(4, fill);
        level.format->fetch[slot](&level, &object, z, y, x, out.data());
        return out;
    }
};

// Writes the low byte first whatever the host's order: 0x8410 becomes 0x10, 0x84.
std::vector<uint8_t> Le16(std::initializer_list<uint16_t> words)
{
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    return b;
}
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

// The layouts' single-precision scales; a code's product with one is exact
// before the truncation.
uint8_t K(uint32_t code, float k)
{
    // The product is taken in double so that it is not rounded up before truncation. 31 times k5
    // lies just below 255 and gives 254, where a float product would round to 255.
    return uint8_t(int(double(code) * double(k)));
}
// Scales for 16-, 5-, 6- and 10-bit codes. As floats, the first three lie slightly below 255 /
// max, so full codes give 254; the ten-bit scale takes 1023 to 255.
const float k16 = 0.0038910506f, k5 = 8.2258062f, k6 = 4.0476189f, k10 = 0.24926686f;
constexpr uint8_t kFill = 0xAA;

// A DXT1 colour block: endpoints and one index row for row 0.
std::vector<uint8_t> Dxt1(uint16_t c0, uint16_t c1, uint8_t row0)
{
    // Two bits per texel, the first texel in the lowest bits. A row0 of 3 therefore gives texel 0
    // index 3 and its three neighbours index 0; rows 1 to 3 are all index 0.
    std::vector<uint8_t> b = Le16({c0, c1});
    b.push_back(row0);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    return b;
}
// An eight-value block with every index k.
std::vector<uint8_t> Values(uint8_t e0, uint8_t e1, int k)
{
    // Two endpoint bytes, then sixteen 3-bit indices packed low bits first into six bytes, eight
    // in all. k must be 0 to 7, or neighbouring indices would overlap. As all the indices agree, a
    // test may fetch any texel of the block.
    std::vector<uint8_t> b = {e0, e1};
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++)
        bits |= uint64_t(k) << (3 * i);
    for (int i = 0; i < 6; i++)
        b.push_back(uint8_t(bits >> (8 * i)));
    return b;
}

TEST(GlTexFetch, EachFamilyDecodesItsTexelIntoItsOwnBytes)
{
    // DXT1 four-colour endpoints: c0 = (31, 0, 0), c1 = (0, 63, 31).
    const uint16_t red = 0xF800, cyan = 0x07FF;
    // Rounded to float, unlike K: 31 * k5 becomes exactly 255, while 63 * k6 stays just below and
    // truncates to 254. The expected DXT1 values depend on this: index 3 of red and cyan is 85,
    // 169, 170.
    const float r0 = 31 * k5, g1 = 63 * k6, b1 = 31 * k5;
    struct Case {
        const char *what;
        int id;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
    };
    // Some cases traced: LA4 0x3C has luminance 12 in the low nibble and alpha 3 in the high one,
    // giving 204 and 51. RGB9E5 with exponent 15 and mantissa 256 is 256 / 512 = 0.5, which
    // truncates to 127; with exponent 31 even mantissa 1 is 128.0 and clamps to 255.
    const Case cases[] = {
        {"A8", 0, {0x5C}, {kFill, kFill, kFill, 0x5C}},
        {"A16", 3, Le16({0xFFFF}), {kFill, kFill, kFill, 254}},
        {"L8", 11, {0x31}, {0x31, 0x31, 0x31, kFill}},
        {"L16 0xFFFF is 254", 14, Le16({0xFFFF}), {254, 254, 254, kFill}},
        {"L16 mid", 14, Le16({0x8000}), {K(0x8000, k16), K(0x8000, k16), K(0x8000, k16), kFill}},
        {"I8", 22, {0x77}, {0x77, 0x77, 0x77, 0x77}},
        {"I16", 25, Le16({0x1234}), {K(0x1234, k16), K(0x1234, k16), K(0x1234, k16), K(0x1234, k16)}},
        {"LA4", 33, {0x3C}, {12 * 17, 12 * 17, 12 * 17, 3 * 17}},
        {"LA8", 34, {0x10, 0xE0}, {0x10, 0x10, 0x10, 0xE0}},
        {"LA16", 37, Le32({0xFFFF0101}), {K(0x101, k16), K(0x101, k16), K(0x101, k16), 254}},
        {"RGB565 0xFFFF is 254s", 44, Le16({0xFFFF}), {254, 254, 254, kFill}},
        {"RGB565 fields", 44, Le16({0x8410}), {K(16, k5), K(32, k6), K(16, k5), kFill}},
        {"BGRA4444 0xFFFF", 45, Le16({0xFFFF}), {255, 255, 255, 255}},
        {"BGRA4444 fields", 45, Le16({0x1234}), {2 * 17, 3 * 17, 4 * 17, 1 * 17}},
        {"BGRA5551", 46, Le16({0x8000 | (31 << 10) | (1 << 5) | 2}), {254, K(1, k5), K(2, k5), 255}},
        {"BGRA8", 47, Le32({0x80112233}), {0x11, 0x22, 0x33, 0x80}},
        {"BGRX8 alpha 255", 49, Le32({0x00112233}), {0x11, 0x22, 0x33, 255}},
        {"BGRA1010102 1023 is 255",
         50,
         Le32({0xC0000000u | (1023u << 20) | (512u << 10) | 1}),
         {255, K(512, k10), K(1, k10), 255}},
        {"RGBA8", 69, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"RGBA8 signed copied", 70, {0x80, 0x7F, 0xFF, 0x01}, {0x80, 0x7F, 0xFF, 0x01}},
        {"sRGB RGBA8", 81, {255, 128, 0, 77}, {255, 55, 0, 77}},
        {"RGB9E5 e 15 m 256", 86, Le32({(15u << 27) | 256u}), {127, 0, 0, kFill}},
        {"RGB9E5 above 1 clamps", 86, Le32({(31u << 27) | (511u << 18) | 1u}), {255, 0, 255, kFill}},
        {"DXT1 c0 > c1 index 3",
         55,
         Dxt1(red, cyan, 3),
         {uint8_t(int(r0 / 3.0f)), uint8_t(int(2.0f * g1 / 3.0f)), uint8_t(int(2.0f * b1 / 3.0f)), kFill}},
        {"DXT1 c0 <= c1 index 3 black", 55, Dxt1(cyan, red, 3), {0, 0, 0, kFill}},
        {"DXT1 c0 <= c1 index 2 half",
         55,
         Dxt1(cyan, red, 2),
         {uint8_t(int(r0 * 0.5f)), uint8_t(int(g1 * 0.5f)), uint8_t(int(b1 * 0.5f)), kFill}},
        {"DXT1A c0 > c1 index 3",
         56,
         Dxt1(red, cyan, 3),
         {uint8_t(int(r0 / 3.0f)), uint8_t(int(2.0f * g1 / 3.0f)), uint8_t(int(2.0f * b1 / 3.0f)), 255}},
        {"DXT1A c0 <= c1 index 3 transparent", 56, Dxt1(cyan, red, 3), {0, 0, 0, 0}},
        {"DXT1A index 0", 56, Dxt1(cyan, red, 0), {0, uint8_t(int(g1)), uint8_t(int(b1)), 255}},
        {"sRGB DXT1 index 1",
         82,
         Dxt1(red, cyan, 1),
         {0, __glSrgbToLinear8[uint8_t(int(g1))], __glSrgbToLinear8[uint8_t(int(b1))], kFill}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int bytes = __glTexFormatTable[c.id].bitsPerTexel / 8;
        const bool block = __glIsBlockType(__glTexFormatTable[c.id].type);
        // Stops the test before the fetch could read beyond data of the wrong size. For blocks,
        // bitsPerTexel / 8 is the size of the whole block.
        ASSERT_EQ(int(c.data.size()), bytes) << "one texel or block";
        TestLevel l(c.id, block ? 4 : 1, block ? 4 : 1, 1, c.data);
        EXPECT_EQ(l.Fetch(0, 0, 0, 0, kFill), c.expected);
    }
}

TEST(GlTexFetch, BlockAlphaAndValueBlocks)
{
    // DXT3: alpha nibbles from the first four words, colour always four-colour.
    {
        // The nibbles run from the low end of the first word: texel 0 has 0 and texel 1 has 15, so
        // the alphas are 0 and 255.
        std::vector<uint8_t> b = Le16({0x00F0, 0, 0, 0});
        const std::vector<uint8_t> colour =
            Dxt1(0x001F, 0xF800, 0); // c0 < c1 still four-colour: index 0 = c0
        b.insert(b.end(), colour.begin(), colour.end());
        TestLevel l(57, 4, 4, 1, b);
        // The float product rounds to 255, so blue is 255 here, not the 254 that layout 44 gives
        // for the same five-bit code.
        const uint8_t blue = uint8_t(int(31.0f * k5)); // the float palette, truncated
        EXPECT_EQ(l.Fetch(0, 0, 0, 1), (std::vector<uint8_t>{0, 0, blue, 255}));
        EXPECT_EQ(l.Fetch(0, 0, 0, 0), (std::vector<uint8_t>{0, 0, blue, 0}));
    }
    // DXT5 alpha: e0 > e1 interpolates in sevenths; e0 <= e1 has 0 and 255.
    {
        std::vector<uint8_t> b = Values(200, 10, 2);
        const std::vector<uint8_t> colour = Dxt1(0xFFFF, 0, 0);
        b.insert(b.end(), colour.begin(), colour.end());
        TestLevel l(58, 4, 4, 1, b);
        const uint8_t r = uint8_t(int(31.0f * k5)), g = uint8_t(int(63.0f * k6));
        // Index 2 weighs e0 by six and e1 by one, plus 3 before the division: 1213 / 7 is 173.
        // Texel (3, 3) takes the last index of both halves of the block.
        EXPECT_EQ(l.Fetch(0, 0, 3, 3), (std::vector<uint8_t>{r, g, r, uint8_t((6 * 200 + 1 * 10 + 3) / 7)}));
    }
    struct Case {
        const char *what;
        int id;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> second = Values(10, 200, 3); // (3 e0 + 2 e1 + 2) / 5
    // Index 1 is the second endpoint, so the first block decodes to 10 and the second to 432 / 5 =
    // 86. Two-channel layouts must show the 10 in the first channel and the 86 in the second.
    std::vector<uint8_t> two = Values(200, 10, 1);
    two.insert(two.end(), second.begin(), second.end());
    const uint8_t fifth = uint8_t((3 * 10 + 2 * 200 + 2) / 5);
    // Signed layouts compare the endpoints as signed bytes. 0xF0 is -16, so the pair 0xF0, 0x10
    // selects the second mode, where index 6 is -128 and 7 is 127; swapped, it interpolates: 83 /
    // 7 is 11. Division truncates toward zero, so RGTC2S green is -59 / 7 = -8. Channels without
    // data read 0, and a missing alpha reads 255, or 127 in the signed layouts.
    const Case cases[] = {
        {"LATC1 unsigned second mode 6", 61, Values(10, 200, 6), {0, 0, 0, 255}},
        {"LATC1 unsigned second mode 7", 61, Values(10, 200, 7), {255, 255, 255, 255}},
        {"LATC1S second mode 6", 62, Values(0x10, 0x20, 6), {0x80, 0x80, 0x80, 127}},
        {"LATC2", 63, two, {10, 10, 10, fifth}},
        {"RGTC1", 65, Values(100, 50, 4), {uint8_t((4 * 100 + 3 * 50 + 3) / 7), 0, 0, 255}},
        {"RGTC1S second mode 6", 66, Values(0xF0, 0x10, 6), {0x80, 0, 0, 127}},
        {"RGTC1S second mode 7", 66, Values(0xF0, 0x10, 7), {127, 0, 0, 127}},
        {"RGTC1S first mode signed",
         66,
         Values(0x10, 0xF0, 2),
         {uint8_t(int8_t((6 * 16 + 1 * -16 + 3) / 7)), 0, 0, 127}},
        {"RGTC2", 67, two, {10, fifth, 0, 255}},
        {"RGTC2S", 68, two, {10, uint8_t(int8_t((5 * 10 + 2 * -56 + 3) / 7)), 0, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestLevel l(c.id, 4, 4, 1, c.data);
        EXPECT_EQ(l.Fetch(0, 0, 2, 1), c.expected);
    }
}

TEST(GlTexFetch, BordersAreClampedAndWrittenIntoTheLayoutsBytes)
{
    struct Case {
        int id;
        float border[4];
        std::vector<uint8_t> expected;
    };
    // Components are clamped, scaled and truncated: 0.5 * 255 gives 127. Signed layout 70 clamps
    // to -1..1 and scales by 127, so -2.0 gives -127 and -0.5 gives -63. Luminance and intensity
    // take the red component, layout 49 writes alpha 255 whatever the border says, and sRGB layout
    // 81 does not decode the border.
    const Case cases[] = {
        {0, {0.2f, 0.4f, 0.6f, 0.5f}, {kFill, kFill, kFill, 127}},
        {11, {0.5f, 0.4f, 0.6f, 0.9f}, {127, 127, 127, kFill}},
        {22, {0.5f, 0.4f, 0.6f, 0.9f}, {127, 127, 127, 127}},
        {34, {0.5f, 0.4f, 0.6f, 0.9f}, {127, 127, 127, 229}},
        {44, {2.0f, -1.0f, 0.5f, 0.9f}, {255, 0, 127, kFill}},
        {49, {1.0f, 0.0f, 0.25f, 0.0f}, {255, 0, 63, 255}},
        {69, {3.0f, -3.0f, 0.5f, 1.0f}, {255, 0, 127, 255}},
        {70, {-2.0f, 1.0f, 0.5f, -0.5f}, {uint8_t(int8_t(-127)), 127, 63, uint8_t(int8_t(-63))}},
        {81, {0.5f, 0.5f, 0.5f, 0.5f}, {127, 127, 127, 127}},
        {86, {0.5f, 0.5f, 0.5f, 0.5f}, {127, 127, 127, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The storage is all zero while each expected result has a non-zero byte, so a texel read
        // from storage cannot pass for the border colour.
        TestLevel l(c.id, 2, 2, 1, std::vector<uint8_t>(64, 0));
        std::memcpy(l.object.params.borderColor, c.border, sizeof c.border);
        EXPECT_EQ(l.Fetch(0, 0, 0, 2), c.expected) << "x = width";
        EXPECT_EQ(l.Fetch(0, 0, -1, 0), c.expected) << "y = -1";
        EXPECT_EQ(l.Fetch(2, 2, 0, 0), c.expected) << "z = depth, 3D";
    }
}

TEST(GlTexFetch, AddressingByRowAndImagePitch)
{
    // A width-3 RGBA8 level, 3 x 2 x 2: texel n holds (n, n, n, n).
    std::vector<uint8_t> texels;
    for (int n = 0; n < 12; n++)
        texels.insert(texels.end(), 4, uint8_t(n));
    // Texel n sits at z * 6 + y * 3 + x, so (z 1, y 1, x 2) is 11. Width 3 has widthLog2 1;
    // stepping rows by that shift would read texel 2 at row 1 instead of 3.
    TestLevel l(69, 3, 2, 2, texels, kGlTex3D);
    EXPECT_EQ(l.Fetch(0, 0, 1, 0)[0], 3) << "row 1 starts after three texels";
    EXPECT_EQ(l.Fetch(0, 0, 1, 2)[0], 5);
    EXPECT_EQ(l.Fetch(2, 1, 1, 2)[0], 11) << "image 1 starts after six texels";
    EXPECT_EQ(l.Fetch(2, 1, 0, 1)[0], 7);
    // Address y = 2 falls on texel 6, the start of image 1, so the zeros show that each coordinate
    // is checked by itself and not just the final offset.
    EXPECT_EQ(l.Fetch(0, 0, 2, 0), (std::vector<uint8_t>(4, 0))) << "past the rows: the border colour";
}

TEST(GlTexFetch, BorderedStorageSkipsTheBorderTexels)
{
    // A 2 x 2 image with a one-texel border: stored 4 x 4 (x 4 for 3D).
    std::vector<uint8_t> texels;
    for (int n = 0; n < 64; n++)
        texels.insert(texels.end(), 4, uint8_t(n));
    TestLevel l(69, 4, 4, 4, texels, kGlTex2D);
    // Only the inner sizes shrink; width and height stay 4 because rows and images are still
    // stepped by the stored size.
    l.level.widthNoBorder = l.level.heightNoBorder = l.level.depthNoBorder = 2;
    l.level.border = 1;
    // The border is added to x and y: (0 + 1) * 4 + (0 + 1) = 5, and inner texel (1, 1) is 2 * 4 +
    // 2 = 10.
    EXPECT_EQ(l.Fetch(1, 0, 0, 0)[0], 5) << "2D: row 1, column 1";
    EXPECT_EQ(l.Fetch(1, 0, 1, 1)[0], 10);
    EXPECT_EQ(l.Fetch(1, 0, -1, -1)[0], 0) << "the border texel itself";
    // Slot 1 serves both 1D and 2D, and targetKind decides which axes get the border offset. In 1D
    // only x moves, so texel 0 is stored at 1.
    l.object.targetKind = kGlTex1D;
    EXPECT_EQ(l.Fetch(1, 0, 0, 0)[0], 1) << "1D: no row offset";
    l.object.targetKind = kGlTex3D;
    // In 3D the border shifts z too: one image of 16 texels, one row of 4 and one column make 21.
    EXPECT_EQ(l.Fetch(3, 0, 0, 0)[0], 16 + 4 + 1);
    EXPECT_EQ(l.Fetch(3, 1, 1, 1)[0], 32 + 8 + 2);
}

TEST(GlTexFetch, BlockAddressingAndTheNoOpSlot)
{
    // An 8 x 8 RGTC1 level of four blocks; block n has e0 = e1 = 10 n.
    std::vector<uint8_t> blocks;
    for (int n = 0; n < 4; n++) {
        // With equal endpoints and index 0 each texel of block n decodes to 10 n + 1, so the
        // result names the block that was read.
        const std::vector<uint8_t> b = Values(uint8_t(10 * n + 1), uint8_t(10 * n + 1), 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    TestLevel l(65, 8, 8, 1, blocks);
    // The level is two blocks wide, so the block is (y / 4) * 2 + x / 4: x = 5 is block 1 and
    // gives 11, y = 6 is block 2 and gives 21, and (7, 7) is block 3 and gives 31.
    EXPECT_EQ(l.Fetch(0, 0, 0, 5)[0], 11);
    EXPECT_EQ(l.Fetch(0, 0, 6, 1)[0], 21);
    EXPECT_EQ(l.Fetch(0, 0, 7, 7)[0], 31);
    EXPECT_EQ(l.Fetch(1, 0, 7, 7), (std::vector<uint8_t>(4, kFill))) << "slot 1 does nothing";
}

} // namespace gl_formats_test

namespace gl_formats_test
{

// Checks the fetch procedures against a separate decoding of the same stored bytes, one layout at
// a time.
TEST(GlTexFetch, ThePatternInEightLayoutsFetchesAsTheRulesDecodeIt)
{
    for (int id : gl_texel_strips::kLayouts) {
        SCOPED_TRACE(id);
        const std::vector<uint8_t> bytes = gl_texel_strips::Store(id);
        const std::vector<gl_texel_strips::Rgba> fetched = gl_texel_strips::Fetch(id, bytes);
        const std::vector<gl_texel_strips::Rgba> reference = gl_texel_strips::Reference(id, bytes);
        // Differences are counted and reported once per layout instead of once per texel.
        // Reference must return at least as many texels as Fetch, in the same order, because the
        // loop runs over the size of fetched and indexes both.
        int mismatches = 0;
        for (size_t i = 0; i < fetched.size(); i++)
            mismatches += std::memcmp(&fetched[i], &reference[i], 4) != 0;
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace gl_formats_test
