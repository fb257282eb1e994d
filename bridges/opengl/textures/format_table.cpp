// The texel-layout table, built by a constexpr routine from rows written as
// the layouts are described (channels as letter, bit count and kind), and
// proved while compiling: every id given exactly once and in its place,
// each row's bits, element size, masks and compressed flag consistent.
#include <array>

#include "context/gl_enums.h"
#include "textures/formats.h"

// The header's extern declaration gives this const external linkage; without that include it would
// be local to this source. Its id of 0 equals that of the first real row, so the id cannot tell
// the two apart, but bitsPerTexel and elementSize can: both are 0 here and nonzero in the table
// rows. Its fetch pointers are null.
const __GlTexFormat __glEmptyTexFormat = {};

namespace gl_format_table
{

using gl::GL_ALPHA;
using gl::GL_ALPHA_INTEGER;
using gl::GL_BGR;
using gl::GL_BGRA;
using gl::GL_BYTE;
using gl::GL_DEPTH_COMPONENT;
using gl::GL_DEPTH_STENCIL;
using gl::GL_FLOAT;
using gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
using gl::GL_HALF_FLOAT;
using gl::GL_INT;
using gl::GL_INTENSITY;
using gl::GL_LUMINANCE;
using gl::GL_LUMINANCE_ALPHA;
using gl::GL_LUMINANCE_ALPHA_INTEGER_EXT;
using gl::GL_LUMINANCE_INTEGER_EXT;
using gl::GL_RED;
using gl::GL_RED_INTEGER;
using gl::GL_RG;
using gl::GL_RG_INTEGER;
using gl::GL_RGB;
using gl::GL_RGB_INTEGER;
using gl::GL_RGBA;
using gl::GL_RGBA_INTEGER;
using gl::GL_SHORT;
using gl::GL_STENCIL_INDEX;
using gl::GL_UNSIGNED_BYTE;
using gl::GL_UNSIGNED_INT;
using gl::GL_UNSIGNED_INT_10_10_10_2;
using gl::GL_UNSIGNED_INT_10F_11F_11F_REV;
using gl::GL_UNSIGNED_INT_24_8;
using gl::GL_UNSIGNED_INT_2_10_10_10_REV;
using gl::GL_UNSIGNED_INT_5_9_9_9_REV;
using gl::GL_UNSIGNED_NORMALIZED;
using gl::GL_UNSIGNED_SHORT;
using gl::GL_UNSIGNED_SHORT_1_5_5_5_REV;
using gl::GL_UNSIGNED_SHORT_4_4_4_4_REV;
using gl::GL_UNSIGNED_SHORT_5_6_5_REV;

// Tags which slots a fetch set fills, so Fill can check a row against its layout class without
// comparing function pointers: no slots, all four, or the two of a block layout.
enum FetchShape { kNoSlots, kTexelSlots, kBlockSlots };
struct TableFetch {
    // In the order of the kGlFetch enumerators: slots 0 and 1 for 1D/2D, 2 and 3 for 3D.
    __GlTexelFetchProc slot[4];
    FetchShape shape;
};
// Rows with this set end up with four null pointers in their record, so a slot has to be tested
// before it is called.
constexpr TableFetch kNoFetch = {{}, kNoSlots};
// Token pasting ties the names together: F = A8 defines kFetchA8 from __glFetchA8_0 to
// __glFetchA8_3. The address of a declared function is a constant expression, so the table can
// hold it while compiling and the linker fills in the value.
#define GL_TEXEL_SET(F)                                                                                      \
    constexpr TableFetch kFetch##F = {                                                                       \
        {__glFetch##F##_0, __glFetch##F##_1, __glFetch##F##_2, __glFetch##F##_3}, kTexelSlots};
// Block layouts have one real procedure, in slot 0. Slot 1 can be called but does nothing, while
// the 3D slots 2 and 3 are null and must not be called.
#define GL_BLOCK_SET(F)                                                                                      \
    constexpr TableFetch kFetch##F = {{__glFetch##F, __glNopFetch, nullptr, nullptr}, kBlockSlots};
// Both lists live in the header, so a family added there gets its declarations and its kFetch
// constant together; a row then has to name the constant to use it.
GL_TEXEL_FETCH_FAMILIES(GL_TEXEL_SET)
GL_BLOCK_FETCH_FAMILIES(GL_BLOCK_SET)
#undef GL_TEXEL_SET
#undef GL_BLOCK_SET

// One row: channels "R5n G6n B5n" with their masks in the same order
// (none for the block layouts).
struct TableRow {
    // The index of the record in the finished table. The place of the row in kRows has no effect
    // on the result.
    int32_t id;
    uint32_t format, type;
    // bits is the storage of a whole texel with its padding, or of a 4x4 block; elem is the size
    // in bytes of one element. Row 49 has 24 channel bits but takes 32.
    int32_t bits, elem;
    // Tokens of letter, decimal bit count and kind letter, separated by spaces: "D24n S8n" is 24
    // depth and 8 stencil bits, both unsigned normalized. For block layouts the counts are nominal
    // and not checked against the size of the block.
    const char *channels;
    // Paired with the channels by position; entries left out are zero, which marks the end of the
    // list. Two conventions occur: row 37 places its masks within the 32-bit texel (0xFFFF,
    // 0xFFFF0000), while row 102 repeats 0xFFFF for both 16-bit channels. A reader of the masks
    // has to allow for both.
    std::array<uint32_t, 4> masks;
    TableFetch fetch;
    bool compressed;
    // Exponent bits common to the colour channels, zero for layouts without one. In row 86 these 5
    // bits and three 9-bit channels make up the 32-bit texel.
    int32_t sharedExponent;
};

// Maps a channel letter to its place in the per-channel arrays. Letters are case-sensitive.
constexpr int32_t ChannelIndex(char c)
{
    switch (c) {
    case 'R':
        return kGlChannelRed;
    case 'G':
        return kGlChannelGreen;
    case 'B':
        return kGlChannelBlue;
    case 'A':
        return kGlChannelAlpha;
    case 'D':
        return kGlChannelDepth;
    case 'S':
        return kGlChannelStencil;
    case 'L':
        return kGlChannelLuminance;
    case 'I':
        return kGlChannelIntensity;
    default:
        // Negative, so it cannot be mistaken for red, whose index is 0. Fill faults on it before
        // using it as an index.
        return -1;
    }
}

// Turns the kind letter into the GL code stored in channelKind. Since 's' gives 0, a zero kind
// does not mean that the channel is absent; channelBits has to be consulted for that.
constexpr uint32_t KindOf(char c)
{
    switch (c) {
    case 'n':
        return GL_UNSIGNED_NORMALIZED;
    case 'f':
        return GL_FLOAT;
    case 'i':
        return GL_INT;
    case 'u':
        return GL_UNSIGNED_INT;
    case 's':
        return 0; // signed normalized channels carry no kind
    default:
        // The error value cannot be 0, which is the valid answer for 's'.
        return 0xFFFFFFFFu;
    }
}

// Bytes of one element of a pixel type.
constexpr int32_t TypeBytes(uint32_t type)
{
    // Block codes are not among the cases below and would fall through to 0. One byte agrees with
    // the element size that Fill demands of block rows.
    if (__glIsBlockType(type))
        return 1;
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
    case __GL_UNSIGNED_BYTE_4_4:
        return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
    // In a packed type one element holds the whole texel, so 5-6-5 counts 2 bytes for its three
    // channels together.
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
    // The 24-bit values are stored in 32-bit words, hence 4 bytes and not 3.
    case __GL_UNSIGNED_INT_24:
    case __GL_UNSIGNED_INT_24_HIGH:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    // Two elements make this texel: row 111 has 64 bits, the float depth in one 4-byte word and
    // the stencil in the other.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return 4;
    default:
        // Unknown type. No usable element size equals 0, so a row with a type not listed here
        // fails the comparison in Fill, and a new type needs its case first.
        return 0;
    }
}

constexpr int32_t PopCount(uint32_t v)
{
    int32_t n = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 0xF0, 0xE0, 0xC0,
    // 0x80, 0 counts 4. Zero gives 0.
    for (; v; v &= v - 1)
        n++;
    return n;
}

// Block types that take 64 bits per 4x4 block; Fill expects 128 of the other block types. A new
// 8-byte block type has to be added here or its row stops the build.
constexpr bool IsSmallBlock(uint32_t type)
{
    return type == __GL_BLOCK_DXT1 || type == __GL_BLOCK_DXT1_ALPHA || type == __GL_BLOCK_LATC1 ||
           type == __GL_BLOCK_SIGNED_LATC1 || type == __GL_BLOCK_RGTC1 || type == __GL_BLOCK_SIGNED_RGTC1;
}

// A row that contradicts itself calls this (not constexpr), which stops the
// constant evaluation: the build fails with the reason in the message.
inline void RowFault(const char *) {}

// Fills one record.
constexpr void Fill(__GlTexFormat &f, const TableRow &r)
{
    // The record must arrive zeroed, as BuildTable supplies it: the duplicate test below reads
    // channelBits before writing it, and channels the row does not name keep their zeros.
    f.id = r.id;
    f.compressed = r.compressed ? 1 : 0;
    f.bitsPerTexel = r.bits;
    f.format = r.format;
    f.type = r.type;
    f.elementSize = r.elem;
    f.sharedExponentBits = r.sharedExponent;
    // Rows 69 and 81 differ in nothing but the id and these pointers, so the other fields cannot
    // tell the two layouts apart.
    for (int i = 0; i < 4; i++)
        f.fetch[i] = r.fetch.slot[i];
    const bool block = __glIsBlockType(r.type);
    int32_t sumBits = 0;
    // Next unused entry of r.masks; it advances with each channel of a non-block row.
    uint32_t maskIndex = 0;
    // The loop header has no step because every path moves p itself. For "R5n G6n B5n" a pass
    // reads 'R', then 5, then 'n', and the next pass skips the space.
    for (const char *p = r.channels; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        const int32_t c = ChannelIndex(*p++);
        if (c < 0)
            RowFault("a channel letter");
        int32_t bits = 0;
        // Decimal digits accumulate: "16" gives 1, then 16. With no digits bits stays 0, which the
        // test below rejects.
        while (*p >= '0' && *p <= '9')
            bits = bits * 10 + (*p++ - '0');
        // In a token cut short this reads the terminating zero, which KindOf rejects; the fault
        // then ends the evaluation before p is read beyond the string.
        const uint32_t kind = KindOf(*p++);
        // A nonzero channelBits means that an earlier token of this row already named the channel;
        // a second one would overwrite its mask and count its bits twice.
        if (bits == 0 || kind == 0xFFFFFFFFu || f.channelBits[c] != 0)
            RowFault("a channel given once with bits and kind");
        f.channelBits[c] = bits;
        f.channelKind[c] = kind;
        sumBits += bits;
        if (!block) {
            // The size test comes first so that a fifth channel faults instead of indexing past
            // the four masks. A zero entry means that the row has fewer masks than channels.
            if (maskIndex >= r.masks.size() || r.masks[maskIndex] == 0)
                RowFault("a mask per channel");
            f.channelMask[c] = r.masks[maskIndex++];
        }
    }
    // After four channels maskIndex equals the size, and the bound test keeps masks[4] from being
    // read. With fewer channels the next entry has to be zero.
    if (!block && (maskIndex < r.masks.size() && r.masks[maskIndex] != 0))
        RowFault("no mask without its channel");
    if (block && r.masks[0] != 0)
        RowFault("block layouts have no masks");
    // The flag is wider than "stored in blocks": row 86 is compressed yet holds one texel per
    // 32-bit word. Code that needs 4x4 blocks has to test the type with __glIsBlockType.
    if (r.compressed != (block || r.sharedExponent != 0))
        RowFault("compressed exactly for the block and shared-exponent layouts");
    // Row 77 has 96 bits, 12 bytes, which is three 4-byte elements. An element size of 0 also
    // stops the build, since a remainder by zero is not a constant expression.
    if (r.bits % 8 != 0 || (r.bits / 8) % r.elem != 0)
        RowFault("whole elements per texel");
    if (block) {
        if (r.bits != (IsSmallBlock(r.type) ? 64 : 128) || r.elem != 1)
            RowFault("8- or 16-byte blocks");
        // Stricter than for the other layouts: a block row may not use kNoFetch.
        if (r.fetch.shape != kBlockSlots)
            RowFault("block fetches: slot 0 and the no-op");
    } else {
        // Less than the full size is allowed because texels may carry padding or an exponent: row
        // 49 uses 24 of 32 bits, row 86 27 of 32, row 111 40 of 64.
        if (sumBits > r.bits)
            RowFault("channels fit the texel");
        // Rows 88 and 90 keep element size 1 as the layouts define them.
        if (r.elem != TypeBytes(r.type) && r.id != 88 && r.id != 90)
            RowFault("element size of the type");
        // Runs after the parse, over the filled record; absent channels have a zero mask and are
        // skipped. The test compares widths, not positions: 0x7E0 has six bits set and matches
        // "G6n".
        for (uint32_t c = 0; c < kGlChannelCount; c++) {
            // The 24-bit values of rows 7, 18 and 29 sit in 32-bit channels.
            const bool padded = r.type == __GL_UNSIGNED_INT_24 && f.channelBits[c] == 32;
            if (f.channelMask[c] && !padded && PopCount(f.channelMask[c]) != f.channelBits[c])
                RowFault("mask as wide as the channel");
        }
        if (r.fetch.shape == kBlockSlots)
            RowFault("all four slots or none");
    }
}

// The one-channel macro adds the base to an offset: base 11 and offset 3 give id 14, "L16n". Its
// parameter L is joined to the count by literal concatenation, and the space in L "16n" is
// essential: written without it, the preprocessor would read a wide string literal and never
// substitute the parameter. The three uses cover ids 0 to 32, and the rows written out go on from
// 33.
constexpr TableRow kRows[] = {
// Alpha, luminance and intensity: eleven variants each.
#define GL_ONE_CHANNEL_FAMILY(base, L, plain, integer, f8, f16)                                              \
    {base + 0, plain, GL_UNSIGNED_BYTE, 8, 1, L "8n", {0xFF}, f8, false, 0},                                 \
        {base + 1, integer, GL_UNSIGNED_BYTE, 8, 1, L "8u", {0xFF}, kNoFetch, false, 0},                     \
        {base + 2, integer, GL_BYTE, 8, 1, L "8i", {0xFF}, kNoFetch, false, 0},                              \
        {base + 3, plain, GL_UNSIGNED_SHORT, 16, 2, L "16n", {0xFFFF}, f16, false, 0},                       \
        {base + 4, integer, GL_UNSIGNED_SHORT, 16, 2, L "16u", {0xFFFF}, kNoFetch, false, 0},                \
        {base + 5, integer, GL_SHORT, 16, 2, L "16i", {0xFFFF}, kNoFetch, false, 0},                         \
        {base + 6, plain, GL_HALF_FLOAT, 16, 2, L "16f", {0xFFFF}, kNoFetch, false, 0},                      \
        {base + 7, plain, __GL_UNSIGNED_INT_24, 32, 4, L "32n", {0xFFFFFF}, kNoFetch, false, 0},             \
        {base + 8, integer, GL_UNSIGNED_INT, 32, 4, L "32u", {0xFFFFFFFF}, kNoFetch, false, 0},              \
        {base + 9, integer, GL_INT, 32, 4, L "32i", {0xFFFFFFFF}, kNoFetch, false, 0},                       \
        {base + 10, plain, GL_FLOAT, 32, 4, L "32f", {0xFFFFFFFF}, kNoFetch, false, 0},
    GL_ONE_CHANNEL_FAMILY(0, "A", GL_ALPHA, GL_ALPHA_INTEGER, kFetchA8, kFetchA16)
        GL_ONE_CHANNEL_FAMILY(11, "L", GL_LUMINANCE, GL_LUMINANCE_INTEGER_EXT, kFetchL8, kFetchL16)
            GL_ONE_CHANNEL_FAMILY(22, "I", GL_INTENSITY, __GL_INTENSITY_INTEGER, kFetchI8, kFetchI16)
#undef GL_ONE_CHANNEL_FAMILY
    // Luminance-alpha.
    {33, GL_LUMINANCE_ALPHA, __GL_UNSIGNED_BYTE_4_4, 8, 1, "L4n A4n", {0xF, 0xF0}, kFetchLA4, false, 0},
    {34, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, 1, "L8n A8n", {0xFF, 0xFF00}, kFetchLA8, false, 0},
    {35,
     GL_LUMINANCE_ALPHA_INTEGER_EXT,
     GL_UNSIGNED_BYTE,
     16,
     1,
     "L8u A8u",
     {0xFF, 0xFF00},
     kNoFetch,
     false,
     0},
    {36, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_BYTE, 16, 1, "L8i A8i", {0xFF, 0xFF00}, kNoFetch, false, 0},
    {37,
     GL_LUMINANCE_ALPHA,
     GL_UNSIGNED_SHORT,
     32,
     2,
     "L16n A16n",
     {0xFFFF, 0xFFFF0000},
     kFetchLA16,
     false,
     0},
    {38,
     GL_LUMINANCE_ALPHA_INTEGER_EXT,
     GL_UNSIGNED_SHORT,
     32,
     2,
     "L16u A16u",
     {0xFFFF, 0xFFFF0000},
     kNoFetch,
     false,
     0},
    {39,
     GL_LUMINANCE_ALPHA_INTEGER_EXT,
     GL_SHORT,
     32,
     2,
     "L16i A16i",
     {0xFFFF, 0xFFFF0000},
     kNoFetch,
     false,
     0},
    {40, GL_LUMINANCE_ALPHA, GL_HALF_FLOAT, 32, 2, "L16f A16f", {0xFFFF, 0xFFFF0000}, kNoFetch, false, 0},
    {41,
     GL_LUMINANCE_ALPHA_INTEGER_EXT,
     GL_UNSIGNED_INT,
     64,
     4,
     "L32u A32u",
     {0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {42,
     GL_LUMINANCE_ALPHA_INTEGER_EXT,
     GL_INT,
     64,
     4,
     "L32i A32i",
     {0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {43, GL_LUMINANCE_ALPHA, GL_FLOAT, 64, 4, "L32f A32f", {0xFFFFFFFF, 0xFFFFFFFF}, kNoFetch, false, 0},
    // Colour, depth and stencil, block and red-green layouts.
    {44,
     GL_BGR,
     GL_UNSIGNED_SHORT_5_6_5_REV,
     16,
     2,
     "R5n G6n B5n",
     {0xF800, 0x7E0, 0x1F},
     kFetchRGB565,
     false,
     0},
    {45,
     GL_BGRA,
     GL_UNSIGNED_SHORT_4_4_4_4_REV,
     16,
     2,
     "R4n G4n B4n A4n",
     {0xF00, 0xF0, 0xF, 0xF000},
     kFetchBGRA4444,
     false,
     0},
    {46,
     GL_BGRA,
     GL_UNSIGNED_SHORT_1_5_5_5_REV,
     16,
     2,
     "R5n G5n B5n A1n",
     {0x7C00, 0x3E0, 0x1F, 0x8000},
     kFetchBGRA5551,
     false,
     0},
    {47,
     GL_BGRA,
     GL_UNSIGNED_BYTE,
     32,
     1,
     "R8n G8n B8n A8n",
     {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     kFetchBGRA8,
     false,
     0},
    {48,
     GL_RGBA,
     GL_UNSIGNED_SHORT,
     64,
     2,
     "R16n G16n B16n A16n",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     kNoFetch,
     false,
     0},
    {49, GL_BGR, GL_UNSIGNED_BYTE, 32, 1, "R8n G8n B8n", {0xFF0000, 0xFF00, 0xFF}, kFetchBGRX8, false, 0},
    {50,
     GL_BGRA,
     GL_UNSIGNED_INT_2_10_10_10_REV,
     32,
     4,
     "R10n G10n B10n A2n",
     {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
     kFetchBGRA1010102,
     false,
     0},
    {51, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 16, 2, "D16n", {0xFFFF}, kNoFetch, false, 0},
    {52, GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24, 32, 4, "D24n", {0xFFFFFF}, kNoFetch, false, 0},
    {53,
     GL_DEPTH_COMPONENT,
     __GL_UNSIGNED_INT_24,
     32,
     4,
     "D24n S8n",
     {0xFFFFFF, 0xFF000000},
     kNoFetch,
     false,
     0},
    {54, GL_DEPTH_COMPONENT, GL_FLOAT, 32, 4, "D32f", {0xFFFFFFFF}, kNoFetch, false, 0},
    {55, GL_RGB, __GL_BLOCK_DXT1, 64, 1, "R5n G5n B5n", {}, kFetchDXT1RGB, true, 0},
    {56, GL_RGBA, __GL_BLOCK_DXT1_ALPHA, 64, 1, "R5n G5n B5n A1n", {}, kFetchDXT1RGBA, true, 0},
    {57, GL_RGBA, __GL_BLOCK_DXT3, 128, 1, "R4n G4n B4n A8n", {}, kFetchDXT3, true, 0},
    {58, GL_RGBA, __GL_BLOCK_DXT5, 128, 1, "R4n G4n B4n A8n", {}, kFetchDXT5, true, 0},
    {59, GL_DEPTH_COMPONENT, __GL_UNSIGNED_INT_24_HIGH, 32, 4, "D24n", {0xFFFFFF00}, kNoFetch, false, 0},
    {60, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 32, 4, "D24n S8n", {0xFFFFFF00, 0xFF}, kNoFetch, false, 0},
    {61, GL_LUMINANCE, __GL_BLOCK_LATC1, 64, 1, "L4n", {}, kFetchLATC1, true, 0},
    {62, GL_LUMINANCE, __GL_BLOCK_SIGNED_LATC1, 64, 1, "L4s", {}, kFetchLATC1S, true, 0},
    {63, GL_LUMINANCE_ALPHA, __GL_BLOCK_LATC2, 128, 1, "A4n L4n", {}, kFetchLATC2, true, 0},
    {64, GL_LUMINANCE_ALPHA, __GL_BLOCK_SIGNED_LATC2, 128, 1, "A4s L4s", {}, kFetchLATC2S, true, 0},
    {65, GL_RED, __GL_BLOCK_RGTC1, 64, 1, "R4n", {}, kFetchRGTC1, true, 0},
    {66, GL_RED, __GL_BLOCK_SIGNED_RGTC1, 64, 1, "R4s", {}, kFetchRGTC1S, true, 0},
    {67, GL_RG, __GL_BLOCK_RGTC2, 128, 1, "R4n G4n", {}, kFetchRGTC2, true, 0},
    {68, GL_RG, __GL_BLOCK_SIGNED_RGTC2, 128, 1, "R4s G4s", {}, kFetchRGTC2S, true, 0},
    {69,
     GL_RGBA,
     GL_UNSIGNED_BYTE,
     32,
     1,
     "R8n G8n B8n A8n",
     {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     kFetchRGBA8,
     false,
     0},
    {70,
     GL_RGBA,
     GL_BYTE,
     32,
     1,
     "R8s G8s B8s A8s",
     {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     kFetchRGBA8S,
     false,
     0},
    {71,
     GL_RGBA_INTEGER,
     GL_UNSIGNED_INT,
     128,
     4,
     "R32u G32u B32u A32u",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {72,
     GL_RGBA_INTEGER,
     GL_INT,
     128,
     4,
     "R32i G32i B32i A32i",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {73,
     GL_RGBA_INTEGER,
     GL_UNSIGNED_SHORT,
     64,
     2,
     "R16u G16u B16u A16u",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     kNoFetch,
     false,
     0},
    {74,
     GL_RGBA_INTEGER,
     GL_SHORT,
     64,
     2,
     "R16i G16i B16i A16i",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     kNoFetch,
     false,
     0},
    {75,
     GL_RGBA_INTEGER,
     GL_UNSIGNED_BYTE,
     32,
     1,
     "R8u G8u B8u A8u",
     {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     kNoFetch,
     false,
     0},
    {76,
     GL_RGBA_INTEGER,
     GL_BYTE,
     32,
     1,
     "R8i G8i B8i A8i",
     {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     kNoFetch,
     false,
     0},
    {77,
     GL_RGB_INTEGER,
     GL_UNSIGNED_INT,
     96,
     4,
     "R32u G32u B32u",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {78,
     GL_RGB_INTEGER,
     GL_INT,
     96,
     4,
     "R32i G32i B32i",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {79,
     GL_RGBA,
     GL_HALF_FLOAT,
     64,
     2,
     "R16f G16f B16f A16f",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     kNoFetch,
     false,
     0},
    {80,
     GL_RGBA,
     GL_FLOAT,
     128,
     4,
     "R32f G32f B32f A32f",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
     kNoFetch,
     false,
     0},
    {81,
     GL_RGBA,
     GL_UNSIGNED_BYTE,
     32,
     1,
     "R8n G8n B8n A8n",
     {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     kFetchSRGBA8,
     false,
     0},
    {82, GL_RGB, __GL_BLOCK_DXT1, 64, 1, "R5n G5n B5n", {}, kFetchSDXT1RGB, true, 0},
    {83, GL_RGB, __GL_BLOCK_DXT1_ALPHA, 64, 1, "R5n G5n B5n A1n", {}, kFetchSDXT1RGBA, true, 0},
    {84, GL_RGBA, __GL_BLOCK_DXT3, 128, 1, "R4n G4n B4n A8n", {}, kFetchSDXT3, true, 0},
    {85, GL_RGBA, __GL_BLOCK_DXT5, 128, 1, "R4n G4n B4n A8n", {}, kFetchSDXT5, true, 0},
    {86,
     GL_RGB,
     GL_UNSIGNED_INT_5_9_9_9_REV,
     32,
     4,
     "R9f G9f B9f",
     {0x1FF, 0x3FE00, 0x7FC0000},
     kFetchRGB9E5,
     true,
     5},
    {87, GL_RGB, GL_FLOAT, 96, 4, "R32f G32f B32f", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, kNoFetch, false, 0},
    {88,
     GL_RGB,
     GL_UNSIGNED_INT_10F_11F_11F_REV,
     32,
     1,
     "R11f G11f B10f",
     {0x7FF, 0x3FF800, 0xFFC00000},
     kNoFetch,
     false,
     0},
    {89,
     GL_RGBA,
     GL_UNSIGNED_INT_10_10_10_2,
     32,
     4,
     "R10n G10n B10n A2n",
     {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
     kNoFetch,
     false,
     0},
    {90, GL_STENCIL_INDEX, GL_UNSIGNED_INT, 8, 1, "S8u", {0xFF}, kNoFetch, false, 0},
    {91, GL_RED, GL_UNSIGNED_BYTE, 8, 1, "R8n", {0xFF}, kNoFetch, false, 0},
    {92, GL_RED, GL_UNSIGNED_SHORT, 16, 2, "R16n", {0xFFFF}, kNoFetch, false, 0},
    {93, GL_RED, GL_HALF_FLOAT, 16, 2, "R16f", {0xFFFF}, kNoFetch, false, 0},
    {94, GL_RED, GL_FLOAT, 32, 4, "R32f", {0xFFFFFFFF}, kNoFetch, false, 0},
    {95, GL_RED_INTEGER, GL_BYTE, 8, 1, "R8i", {0xFF}, kNoFetch, false, 0},
    {96, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 8, 1, "R8u", {0xFF}, kNoFetch, false, 0},
    {97, GL_RED_INTEGER, GL_SHORT, 16, 2, "R16i", {0xFFFF}, kNoFetch, false, 0},
    {98, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 16, 2, "R16u", {0xFFFF}, kNoFetch, false, 0},
    {99, GL_RED_INTEGER, GL_INT, 32, 4, "R32i", {0xFFFFFFFF}, kNoFetch, false, 0},
    {100, GL_RED_INTEGER, GL_UNSIGNED_INT, 32, 4, "R32u", {0xFFFFFFFF}, kNoFetch, false, 0},
    {101, GL_RG, GL_UNSIGNED_BYTE, 16, 1, "R8n G8n", {0xFF, 0xFF}, kNoFetch, false, 0},
    {102, GL_RG, GL_UNSIGNED_SHORT, 32, 2, "R16n G16n", {0xFFFF, 0xFFFF}, kNoFetch, false, 0},
    {103, GL_RG, GL_HALF_FLOAT, 32, 2, "R16f G16f", {0xFFFF, 0xFFFF}, kNoFetch, false, 0},
    {104, GL_RG, GL_FLOAT, 64, 4, "R32f G32f", {0xFFFFFFFF, 0xFFFFFFFF}, kNoFetch, false, 0},
    {105, GL_RG_INTEGER, GL_BYTE, 16, 1, "R8i G8i", {0xFF, 0xFF}, kNoFetch, false, 0},
    {106, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 16, 1, "R8u G8u", {0xFF, 0xFF}, kNoFetch, false, 0},
    {107, GL_RG_INTEGER, GL_SHORT, 32, 2, "R16i G16i", {0xFFFF, 0xFFFF}, kNoFetch, false, 0},
    {108, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 32, 2, "R16u G16u", {0xFFFF, 0xFFFF}, kNoFetch, false, 0},
    {109, GL_RG_INTEGER, GL_INT, 64, 4, "R32i G32i", {0xFFFFFFFF, 0xFFFFFFFF}, kNoFetch, false, 0},
    {110, GL_RG_INTEGER, GL_UNSIGNED_INT, 64, 4, "R32u G32u", {0xFFFFFFFF, 0xFFFFFFFF}, kNoFetch, false, 0},
    {111,
     GL_DEPTH_STENCIL,
     GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
     64,
     4,
     "D32f S8u",
     {0xFFFFFFFF, 0xFF},
     kNoFetch,
     false,
     0},
};

// Places each row by its id and faults on a bad set of ids. Rows may therefore stand in any order,
// but the ids must cover 0 to 111 without a gap.
constexpr std::array<__GlTexFormat, kGlTexFormatCount> BuildTable()
{
    // The braces zero every record, which Fill relies on.
    std::array<__GlTexFormat, kGlTexFormatCount> table{};
    std::array<bool, kGlTexFormatCount> given{};
    for (const TableRow &r : kRows) {
        // The order of the tests matters: the sign is checked before the cast and the range before
        // given is indexed. A repeated id would otherwise fill the same record twice.
        if (r.id < 0 || uint32_t(r.id) >= kGlTexFormatCount || given[r.id])
            RowFault("each id once");
        given[r.id] = true;
        Fill(table[r.id], r);
    }
    for (bool g : given)
        if (!g)
            RowFault("every id given");
    return table;
}

// Checks the count by itself, so a missing or extra row is reported with this plain message. A new
// layout needs kGlTexFormatCount raised along with its row.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kGlTexFormatCount, "112 rows");

} // namespace gl_format_table

// constexpr forces the evaluation at compile time, and that is what turns a RowFault call into a
// build error; with plain const the compiler could fall back to initialization at run time, where
// RowFault does nothing. It also means that the table is ready before any dynamic initialization
// runs. External linkage comes from the extern declaration in the header.
constexpr std::array<__GlTexFormat, kGlTexFormatCount> __glTexFormatTable = gl_format_table::BuildTable();
