// The composite's pixel programs in the 3D engine's machine words. The
// pixel stage's fixed fetch leaves the source texel in temporaries 0-3 (a
// packed YUV source as Y, Cb, Cr, 1) and the program leaves the output
// colour there; the variant's constants travel in the program as
// immediate moves, so one upload carries both.
#include <cstring>

#include "resource/blt_programs.h"
#include "video/composite/composite.h"

namespace
{

// Temporaries: the texel 0-3, results 4-6, constants from 16.
constexpr uint32_t kTexelY = 0, kTexelCb = 1, kTexelCr = 2, kResult = 4, kFirstConstant = 16;

struct ProgramWriter {
    uint32_t *words;
    uint32_t capacity, count = 0;
    bool Put(uint32_t low, uint32_t high)
    {
        if (count + 2 > capacity)
            return false;
        words[count++] = low;
        words[count++] = high;
        return true;
    }
    // t(d) = the float f.
    bool MoveImmediate(uint32_t d, float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Put(bits, 0x003F0040u + (d << 7));
    }
    // t(d) = t(a) x t(b) + t(c), temporaries throughout.
    bool MultiplyAdd(uint32_t d, uint32_t a, uint32_t b, uint32_t c)
    {
        const uint32_t low = a | 2u << 8 | b << 10 | 2u << 18 | 2u << 29 | (c & 1) << 31;
        const uint32_t high = (c >> 1) | d << 7 | 1u << 16;
        return Put(low, high);
    }
    // t(d .. d + n) = t(a .. a + n): the larger of a value and itself.
    bool Move(uint32_t d, uint32_t a, uint32_t n)
    {
        return Put(0x80000000u | a | 2u << 8 | a << 10 | 2u << 18, 0x00110003u | d << 7 | n << 29);
    }
    bool End()
    {
        return Put(kEngBltEndWords[0], kEngBltEndWords[1]) && Put(kEngBltCloseWords[0], kEngBltCloseWords[1]);
    }
};

// Rows R, G, B of a matrix over (Cb, Y, Cr, 1): each output the three
// products added to the row's offset.
bool MatrixProgram(const float m[3][4], ProgramWriter &w)
{
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            if (!w.MoveImmediate(kFirstConstant + 4 * r + c, m[r][c]))
                return false;
    for (uint32_t r = 0; r < 3; ++r) {
        const uint32_t k = kFirstConstant + 4 * r, d = kResult + r;
        if (!w.MultiplyAdd(d, kTexelCb, k + 0, k + 3) || !w.MultiplyAdd(d, kTexelY, k + 1, d) ||
            !w.MultiplyAdd(d, kTexelCr, k + 2, d))
            return false;
    }
    return w.Move(0, kResult, 2) && w.End();
}

// A block's 3 x 4 matrix as the program's: output rows in the target's
// channel order, input columns in the order the program multiplies them
// (temporaries 1, 0, 2), the offset last. 'rowOf' and 'columnOf' pick the
// block's row and column of each.
bool PermutedProgram(const float (*rows)[4], const uint32_t rowOf[3], const uint32_t columnOf[3], ProgramWriter &w)
{
    float m[3][4];
    for (uint32_t r = 0; r < 3; ++r) {
        const float *k = rows[rowOf[r]];
        for (uint32_t c = 0; c < 3; ++c)
            m[r][c] = k[columnOf[c]];
        m[r][3] = k[3];
    }
    return MatrixProgram(m, w);
}

// Orders: a YUV block's rows and columns are Cb, Y, Cr (the packed target
// takes Y, Cb, Cr; the texel is Y, Cb, Cr in temporaries 0-2); an RGB
// block's are R, G, B.
constexpr uint32_t kYuvRows[3] = {1, 0, 2}, kYuvColumns[3] = {0, 1, 2};
constexpr uint32_t kRgbRows[3] = {0, 1, 2}, kRgbColumns[3] = {1, 0, 2};

} // namespace

uint32_t CompositeProgramWords(const CompositeVariant &v, bool yuv, uint32_t *words, uint32_t capacity)
{
    ProgramWriter w{words, capacity};
    switch (v.program) {
    case CompositeProgram::Enhance11:
        // The adjusted matrix between surfaces of one kind.
        if (v.constants.bytes < 48 ||
            !PermutedProgram(v.constants.f, yuv ? kYuvRows : kRgbRows, yuv ? kYuvColumns : kRgbColumns, w))
            return 0;
        return w.count * 4;
    case CompositeProgram::TonalShort: {
        // Luma stretched from black .. white to the whole range, chroma kept.
        if (v.constants.bytes < 16)
            return 0;
        const float black = v.constants.f[0][0], scale = v.constants.f[0][2];
        const float m[3][4] = {{0, scale, 0, -black * scale}, {1, 0, 0, 0}, {0, 0, 1, 0}};
        if (!MatrixProgram(m, w))
            return 0;
        return w.count * 4;
    }
    case CompositeProgram::YuvToRgb:
        // Row 0 of the block is its row of ones; the matrix follows.
        if (v.constants.bytes < 64 || !MatrixProgram(&v.constants.f[1], w))
            return 0;
        return w.count * 4;
    case CompositeProgram::ProcAmp: {
        // The block's rows (Cb, Y, Cr out) take the input less its offsets
        // in row 0; folded into one affine matrix ordered Y, Cb, Cr as the
        // packed target's channels are.
        if (v.constants.bytes < 64)
            return 0;
        const float(*c)[4] = v.constants.f;
        float m[3][4];
        const uint32_t rowOf[3] = {2, 1, 3};
        for (uint32_t r = 0; r < 3; ++r) {
            const float *k = c[rowOf[r]];
            m[r][0] = k[0], m[r][1] = k[1], m[r][2] = k[2];
            m[r][3] = k[3] - (k[0] * c[0][0] + k[1] * c[0][1] + k[2] * c[0][2]);
        }
        if (!MatrixProgram(m, w))
            return 0;
        return w.count * 4;
    }
    case CompositeProgram::RgbToYuv: {
        // Rows 1-3: Cb, Y, Cr over (R, G, B, 1); the texel is R, G, B in
        // temporaries 0-2 and the packed target takes Y, Cb, Cr.
        if (v.constants.bytes < 64)
            return 0;
        const float(*c)[4] = v.constants.f;
        float m[3][4];
        const uint32_t rowOf[3] = {2, 1, 3};
        for (uint32_t r = 0; r < 3; ++r) {
            const float *k = c[rowOf[r]];
            m[r][0] = k[1], m[r][1] = k[0], m[r][2] = k[2], m[r][3] = k[3];
        }
        if (!MatrixProgram(m, w))
            return 0;
        return w.count * 4;
    }
    case CompositeProgram::Fill: {
        // Row 0 is the colour's R, G, B: the output whatever the texel.
        if (v.constants.bytes < 16)
            return 0;
        float m[3][4] = {};
        for (uint32_t r = 0; r < 3; ++r)
            m[r][3] = v.constants.f[0][r];
        if (!MatrixProgram(m, w))
            return 0;
        return w.count * 4;
    }
    default:
        return 0;
    }
}
