// The constant templates the H.264 job builders seed their constant images
// with: the engine's fixed constants (scan steps, masks, clip limits) at
// the rows the kernels read; rows the kernels do not read are zero.
#include <array>
#include <cstddef>

#include "decode/h264/picture_tables.h"

namespace
{

template <size_t N> constexpr void Dword(std::array<uint8_t, N> &t, size_t at, uint32_t v)
{
    for (size_t b = 0; b < 4; ++b)
        t[at + b] = uint8_t(v >> (8 * b));
}

template <size_t N> constexpr void Row(std::array<uint8_t, N> &t, size_t at, uint32_t a, uint32_t b, uint32_t c,
                                       uint32_t d)
{
    Dword(t, at, a);
    Dword(t, at + 4, b);
    Dword(t, at + 8, c);
    Dword(t, at + 12, d);
}

// The rows 0x60-0x1CF that the entropy and reconstruction templates share.
template <size_t N> constexpr void SharedRows(std::array<uint8_t, N> &t)
{
    Row(t, 0x60, 0x0F, 0x0F, 0x0F, 0x0F);             // 4x4 block index mask
    Row(t, 0x70, 0x19, 0x19, 0x19, 0x19);
    Row(t, 0x80, 0x33, 0x33, 0x33, 0x33);             // luma clip limit step
    Row(t, 0x90, 0x16, 0x16, 0x16, 0x16);
    Row(t, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF);             // sample clip
    Row(t, 0xB0, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF);
    Row(t, 0xC0, 0x10, 0x10, 0x10, 0x10);             // macroblock size
    Row(t, 0xD0, 0x08, 0x08, 0x08, 0x08);             // chroma block size
    for (uint32_t i = 0; i < 8; ++i)                  // QP to chroma QP, 30-51
        Row(t, 0xE0 + 16 * i, 29 + 3 * i, 30 + 3 * i, 31 + 3 * i, 32 + 3 * i > 39 ? 39 : 32 + 3 * i);
    Row(t, 0x160, 1, 2, 4, 8);
    Row(t, 0x170, 16, 32, 64, 128);
    Row(t, 0x180, 0x0000FFFF, 0xFFFF0000, 0x0000FFFF, 0xFFFF0000);
    Row(t, 0x190, 0, 4, 8, 12);                       // 4x4 block columns
    Row(t, 0x1A0, 0, 64, 128, 192);                   // 4x4 block rows in bytes
    Row(t, 0x1B0, 51, 51, 51, 51);                    // QP limit
    Row(t, 0x1C0, 52, 52, 52, 52);                    // QP wrap
}

constexpr std::array<uint8_t, 2928> MakeA()
{
    std::array<uint8_t, 2928> t{};
    Row(t, 0x1C, 0x00005556, 0x0022001E, 0x00270025, 0x002B0029);
    SharedRows(t);
    return t;
}

constexpr std::array<uint8_t, 1888> MakeB()
{
    std::array<uint8_t, 1888> t{};
    Row(t, 0x2B0, 0x20, 0x20, 0x20, 0x20); // weighting rounding
    Row(t, 0x2C0, 0xFF, 0xFF, 0xFF, 0xFF); // sample clip
    Row(t, 0x2D0, 1, 2, 4, 8);
    return t;
}

constexpr std::array<uint8_t, 3456> MakeC()
{
    std::array<uint8_t, 3456> t{};
    SharedRows(t);
    Row(t, 0x490, 0x56002813, 0x00000A0C, 0, 0);
    Row(t, 0x4A0, 0x00000A00, 4, 0, 0);
    return t;
}

constexpr std::array<uint8_t, 480> MakeD()
{
    std::array<uint8_t, 480> t{};
    Row(t, 0x00, 0x4C, 0x48, 0x73, 0);
    Row(t, 0x10, 0x40, 0x40, 0x40, 0x40);
    return t;
}

} // namespace

extern const std::array<uint8_t, 2928> kH264ConstTemplateA = MakeA();
extern const std::array<uint8_t, 1888> kH264ConstTemplateB = MakeB();
extern const std::array<uint8_t, 3456> kH264ConstTemplateC = MakeC();
extern const std::array<uint8_t, 480> kH264ConstTemplateD = MakeD();
