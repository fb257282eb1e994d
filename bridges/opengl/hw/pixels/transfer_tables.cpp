// The buffer paths' format tables: the mode and hardware code of each GL
// client layout (plain and packed types), the plain code of the
// single-channel codes, the pixel programs by path and mode, and the
// routines that patch a program copy's literal words.
#include <algorithm>
#include <bit>
#include <cstring>

#include "context/gl_enums.h"
#include "hw/pixels/pixels.h"

namespace gl_hw_transfer_tables
{

using namespace gl;

struct Cell {
    // Column index into kPrograms, meaningful only when the code is not 0.
    uint8_t mode;
    uint8_t code; // 0: refused
};

// Rows GL_BYTE to GL_FLOAT; columns RED, GREEN, BLUE, ALPHA, RGB, RGBA,
// LUMINANCE, LUMINANCE_ALPHA, BGR, BGRA.
constexpr uint32_t kPlainColumns = 10;
// Indexed by type minus GL_BYTE, then by PlainColumn. GL_UNSIGNED_BYTE with GL_BGRA is row 1,
// column 9: mode 0, code 80. The row order must follow the GL enum values.
constexpr Cell kPlain[7][kPlainColumns] = {
    {{0, 63}, {3, 63}, {4, 63}, {5, 63}, {1, 63}, {0, 31}, {6, 63}, {7, 51}, {2, 63}, {10, 31}},
    {{0, 61}, {3, 61}, {4, 61}, {0, 65}, {1, 61}, {0, 28}, {0, 89}, {0, 117}, {2, 61}, {0, 80}},
    {{0, 58}, {3, 58}, {4, 58}, {5, 58}, {1, 58}, {0, 13}, {6, 58}, {7, 37}, {2, 58}, {10, 13}},
    {{0, 56}, {3, 56}, {4, 56}, {0, 121}, {1, 56}, {0, 11}, {0, 91}, {0, 120}, {2, 56}, {10, 11}},
    {{0, 43}, {3, 43}, {4, 43}, {5, 43}, {0, 8}, {0, 4}, {6, 43}, {7, 18}, {10, 8}, {10, 4}},
    {{0, 42}, {3, 42}, {4, 42}, {5, 42}, {0, 7}, {0, 3}, {6, 42}, {7, 17}, {10, 7}, {10, 3}},
    {{0, 41}, {3, 41}, {4, 41}, {0, 123}, {0, 6}, {0, 2}, {0, 125}, {7, 16}, {10, 6}, {10, 2}},
};

// Packed types: columns RGB, BGR, RGBA, BGRA. The byte-packed 3-3-2 types
// have no row: they stay with the software path.
struct PackedRow {
    // A search key, not an index: the packed type values do not form one run as the plain ones do.
    uint32_t type;
    Cell cells[4];
};
// A {0, 0} cell refuses the pair, as for GL_UNSIGNED_SHORT_5_6_5 with GL_RGBA. Swapping the
// component order often keeps the code and changes only the mode: 5_6_5 is code 82 with mode 0 for
// RGB and mode 9 for BGR.
constexpr PackedRow kPacked[] = {
    {GL_UNSIGNED_SHORT_5_6_5, {{0, 82}, {9, 82}, {0, 0}, {0, 0}}},
    {GL_UNSIGNED_SHORT_5_6_5_REV, {{9, 82}, {0, 82}, {0, 0}, {0, 0}}},
    {GL_UNSIGNED_SHORT_4_4_4_4, {{0, 0}, {0, 0}, {11, 85}, {9, 85}}},
    {GL_UNSIGNED_SHORT_4_4_4_4_REV, {{0, 0}, {0, 0}, {10, 85}, {0, 85}}},
    {GL_UNSIGNED_SHORT_5_5_5_1, {{0, 0}, {0, 0}, {0, 84}, {10, 84}}},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, {{0, 0}, {0, 0}, {10, 84}, {0, 84}}},
    {GL_UNSIGNED_INT_8_8_8_8, {{0, 0}, {0, 0}, {8, 28}, {9, 80}}},
    {GL_UNSIGNED_INT_8_8_8_8_REV, {{0, 0}, {0, 0}, {0, 28}, {0, 80}}},
    {GL_UNSIGNED_INT_10_10_10_2, {{0, 0}, {0, 0}, {11, 25}, {0, 25}}},
    {GL_UNSIGNED_INT_2_10_10_10_REV, {{0, 0}, {0, 0}, {0, 24}, {0, 88}}},
};

// Every cell's mode is a program row; modes 1 and 2 (three elements per
// pixel) only over single-channel codes of RGB and BGR.
constexpr bool TablesSound()
{
    for (const auto &row : kPlain)
        for (uint32_t c = 0; c < kPlainColumns; c++) {
            // Each plain cell must carry a code, while the packed rows below may hold refused
            // cells and are checked for their mode alone.
            if (!row[c].code || row[c].mode >= kGlHwPixelModes)
                return false;
            if ((row[c].mode == 1 && c != 4) || (row[c].mode == 2 && c != 8))
                return false;
        }
    for (const PackedRow &row : kPacked)
        for (const Cell &cell : row.cells)
            if (cell.mode >= kGlHwPixelModes || cell.mode == 1 || cell.mode == 2)
                return false;
    return true;
}
static_assert(TablesSound(), "every cell names a program of one element per pixel or a three-element layout");

int32_t PlainColumn(uint32_t format)
{
    // GL_RED to GL_LUMINANCE_ALPHA are eight consecutive enum values, so the difference is the
    // column: GL_RGBA gives 5. GL_BGR and GL_BGRA lie outside that run and are placed by hand.
    if (format >= GL_RED && format <= GL_LUMINANCE_ALPHA)
        return int32_t(format - GL_RED);
    if (format == GL_BGR)
        return 8;
    if (format == GL_BGRA)
        return 9;
    return -1;
}
int32_t PackedColumn(uint32_t format)
{
    switch (format) {
    case GL_RGB: return 0;
    case GL_BGR: return 1;
    case GL_RGBA: return 2;
    case GL_BGRA: return 3;
    default: return -1;
    }
}

// First index the path, second the mode. Paths 0 and 1 use the routines that
// __glHwDrawPixelsConsts patches, path 2 those of __glHwReadPixelsConsts. In each path modes 1 and
// 2 take the three-element variant.
constexpr __GlHwPixelProgramRow kPrograms[3][kGlHwPixelModes] = {
    {{208, kGlHwConstsA}, {304, kGlHwConstsB}, {320, kGlHwConstsB}, {248, kGlHwConstsA}, {248, kGlHwConstsA},
     {248, kGlHwConstsA}, {256, kGlHwConstsA}, {248, kGlHwConstsA}, {256, kGlHwConstsA}, {224, kGlHwConstsA},
     {256, kGlHwConstsA}, {224, kGlHwConstsA}},
    {{208, kGlHwConstsC}, {304, kGlHwConstsD}, {320, kGlHwConstsD}, {232, kGlHwConstsC}, {232, kGlHwConstsC},
     {232, kGlHwConstsC}, {240, kGlHwConstsC}, {232, kGlHwConstsC}, {240, kGlHwConstsC}, {208, kGlHwConstsC},
     {240, kGlHwConstsC}, {208, kGlHwConstsC}},
    {{256, kGlHwConstsE}, {424, kGlHwConstsF}, {424, kGlHwConstsF}, {256, kGlHwConstsE}, {264, kGlHwConstsE},
     {264, kGlHwConstsE}, {344, kGlHwConstsE}, {352, kGlHwConstsE}, {288, kGlHwConstsE}, {288, kGlHwConstsE},
     {288, kGlHwConstsE}, {288, kGlHwConstsE}},
};

// The highest word each routine writes must lie in every image it serves.
constexpr bool ProgramsHoldTheirWords()
{
    for (const auto &path : kPrograms)
        for (const __GlHwPixelProgramRow &row : path) {
            // These are the highest word indices the patch routines write, and must change with
            // them. Routine E ends at word 52, so its image needs at least 4 * 53 = 212 bytes; the
            // smallest listed has 256.
            const uint32_t last = row.routine == kGlHwConstsE ? 52 : row.routine == kGlHwConstsF ? 74 : 6;
            if (row.bytes < 4 * (last + 1) || row.bytes % 8)
                return false;
        }
    return true;
}
static_assert(ProgramsHoldTheirWords(), "each program image holds the words its routine patches");

void PutFloat(uint32_t *image, uint32_t word, float v)
{
    // Stores the float's bit pattern, not its value converted to an integer.
    image[word] = std::bit_cast<uint32_t>(v);
}
// The 16-bit field at bits 10 to 25, the other bits kept.
void PutField(uint32_t *image, uint32_t word, uint32_t v)
{
    constexpr uint32_t kMask = 0xFFFFu << 10;
    image[word] = (image[word] & ~kMask) | ((v & 0xFFFFu) << 10);
}

} // namespace gl_hw_transfer_tables

// Returns false for a pair the tables do not serve. The code is then still written, as 0, but the
// mode is left untouched, so a caller must not read it after a failure. Either output pointer may
// be null.
bool __glHwLookupPixelFormat(__GlContext *, uint32_t format, uint32_t type, uint32_t *mode, uint32_t *code)
{
    using namespace gl_hw_transfer_tables;
    Cell cell = {0, 0};
    if (type >= GL_BYTE && type <= GL_FLOAT) {
        const int32_t c = PlainColumn(format);
        // An unknown format keeps the cell at {0, 0}, which is refused below.
        if (c >= 0)
            cell = kPlain[type - GL_BYTE][c];
    } else {
        const int32_t c = PackedColumn(format);
        for (const PackedRow &row : kPacked)
            if (row.type == type && c >= 0)
                cell = row.cells[c];
    }
    if (code)
        *code = cell.code;
    if (!cell.code)
        return false;
    if (mode)
        *mode = cell.mode;
    return true;
}

// Folds special single-channel codes into the plain code and passes others through. GL_LUMINANCE
// as GL_UNSIGNED_BYTE has code 89 and becomes 61, the code GL_RED has for that type.
uint32_t __glHwRawChannelFormat(uint32_t code)
{
    switch (code) {
    case 89:
    case 126: return 61;
    case 91:
    case 121:
    case 127: return 56;
    case 123:
    case 125: return 42;
    default: return code;
    }
}

// Null for a path or mode out of range; otherwise a pointer into the constant table, which the
// caller does not own.
const __GlHwPixelProgramRow *__glHwPixelProgram(uint32_t path, uint32_t mode)
{
    using namespace gl_hw_transfer_tables;
    return path < 3 && mode < kGlHwPixelModes ? &kPrograms[path][mode] : nullptr;
}

// Patches words 0, 2, 4 and 6 of a program copy. All checks precede the first write, so a result
// of 0 means the image is unchanged.
uint32_t __glHwDrawPixelsConsts(uint32_t routine, uint32_t *image, uint32_t bytes, const int32_t rect[4],
                                uint32_t offset)
{
    using namespace gl_hw_transfer_tables;
    if (!image || !rect || routine > kGlHwConstsD || bytes < 7 * 4)
        return 0;
    // The corners as GL's integers; the differences in 64 bits, so no
    // rectangle wraps.
    const int64_t x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    // The left edge must be the smaller, but the y corners may come in either order; only an empty
    // height is refused.
    if (x1 <= x0 || y1 == y0)
        return 0;
    const bool threeElements = routine == kGlHwConstsB || routine == kGlHwConstsD;
    const bool upward = routine == kGlHwConstsC || routine == kGlHwConstsD;
    PutFloat(image, 0, threeElements ? 0.17f - float(x0) : float(-x0));
    // For rect {10, 20, 110, 70}, routine A stores -10, -20 and 100 in words 0, 2 and 4. Routine C
    // stores 69 in word 2, the last row below the larger y.
    PutFloat(image, 2, upward ? float(std::max(y0, y1) - 1) : float(-y0));
    PutFloat(image, 4, float(x1 - x0));
    PutFloat(image, 6, float(offset));
    // 7680 divides evenly by three, which 8192 does not.
    return threeElements ? 7680 : 8192;
}

// Serves only routines E and F and, like the draw counterpart, writes nothing when it returns 0.
// The rectangle's fourth value is not used.
uint32_t __glHwReadPixelsConsts(uint32_t routine, uint32_t *image, uint32_t bytes, const int32_t rect[4],
                                uint32_t count, uint32_t height)
{
    using namespace gl_hw_transfer_tables;
    if (!image || !rect || (routine != kGlHwConstsE && routine != kGlHwConstsF))
        return 0;
    // The y word lies four below the x word in both routines, so the size check on the x word
    // covers every write.
    const uint32_t xWord = routine == kGlHwConstsE ? 52 : 74, yWord = routine == kGlHwConstsE ? 48 : 70;
    if (bytes < (xWord + 1) * 4)
        return 0;
    const int64_t x0 = rect[0], y0 = rect[1], x1 = rect[2];
    // Also keeps the reciprocal below from dividing by zero.
    if (x1 <= x0)
        return 0;
    PutFloat(image, 2, float(count));
    PutFloat(image, 4, 1.0f / float(x1 - x0));
    PutFloat(image, 10, float(x1 - x0));
    PutField(image, xWord, uint32_t(x0));
    // Turns GL's bottom-up row into a top-down one: height 480 and y0 20 give 459. The 64-bit
    // subtraction avoids unsigned wrap, and PutField keeps the low 16 bits.
    PutField(image, yWord, uint32_t(int64_t(height) - y0 - 1));
    return 8192;
}
