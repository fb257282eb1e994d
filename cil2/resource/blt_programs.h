#pragma once
// Machine words of the blit draw's built-in programs that every blit's
// template can call (the user-mode state buffer and the kernel's program
// block load the same words): the end instruction, the two closing words,
// the chip-14 lead instruction and the colour-key program. Pure data.
#include <cstdint>

inline constexpr uint32_t kEngBltEndWords[2] = {0x00000000, 0x003E0048};
inline constexpr uint32_t kEngBltCloseWords[2] = {0xFFFFFFFF, 0xFFFFFFFF};
inline constexpr uint32_t kEngBltChip14Lead[2] = {0x00000200, 0x6E3F8028};

namespace engblt_detail
{
// The pixel stage's scalar instructions (temporaries; the fixed fetch leaves
// the source texel in temporaries 0-3).
inline constexpr uint32_t kNop[2] = {0x00000000, 0x003E0078};
constexpr uint32_t MovImmHigh(uint32_t d)
{
    return 0x003F0040 + (d << 7);
}
// MAX t(d) = t(a), t(b), repeated over n + 1 components (each index runs
// on within its group of four).
constexpr uint32_t MaxLow(uint32_t a, uint32_t b)
{
    return 0x80000000u | a | 2u << 8 | b << 10 | 2u << 18;
}
constexpr uint32_t MaxHigh(uint32_t d, uint32_t n)
{
    return 0x00110003u | d << 7 | n << 29;
}
} // namespace engblt_detail

// The format-pair program (a signed-normalised source into an
// unsigned-normalised destination): the sampled values' negative parts
// become 0, the rest is kept.
inline constexpr uint32_t kEngBltFormatPairInstructions = 8;
inline constexpr uint32_t kEngBltFormatPairBody[5][2] = {
    {0x00000000, engblt_detail::MovImmHigh(8)}, // t8..11 = 0
    {0x00000000, engblt_detail::MovImmHigh(9)},
    {0x00000000, engblt_detail::MovImmHigh(10)},
    {0x00000000, engblt_detail::MovImmHigh(11)},
    {engblt_detail::MaxLow(0, 8), engblt_detail::MaxHigh(0, 3)}, // MAX t0..3 = t0..3, t8..11
};

// The uniform-value program: its first four instructions are rewritten by
// every uniform draw (the value's red, green and blue into temporaries
// 9-11, its alpha into 8); the fifth moves them over the sampled texel.
inline constexpr uint32_t kEngBltUniformInstructions = 27;
inline constexpr uint32_t kEngBltUniformBody[5][2] = {
    {0x00000000, engblt_detail::MovImmHigh(9)}, // value red, green, blue, alpha (rewritten per draw)
    {0x00000000, engblt_detail::MovImmHigh(10)},
    {0x00000000, engblt_detail::MovImmHigh(11)},
    {0x00000000, engblt_detail::MovImmHigh(8)},
    {engblt_detail::MaxLow(9, 9), engblt_detail::MaxHigh(0, 3)}, // MAX t0..3 = t9, t10, t11, t8
};

// The colour-key program. Its first four instructions are rewritten by
// every keyed draw (the key's red, green and blue into temporaries 9-11),
// instructions 13 and 14 hold the draw's channel weights and the low word
// of instruction 19 its match tolerance: the program jumps over the data.
// A texel whose red, green and blue all lie within the tolerance of the key
// is killed (predicate 7 cleared), so the destination keeps its pixel.
inline constexpr uint32_t kEngBltColorKeyInstructions = 32;
inline constexpr uint32_t kEngBltColorKeyBody[kEngBltColorKeyInstructions][2] = {
    {0x00000000, engblt_detail::MovImmHigh(9)}, // key red, green, blue (rewritten per draw)
    {0x00000000, engblt_detail::MovImmHigh(10)},
    {0x00000000, engblt_detail::MovImmHigh(11)},
    {0x00000003, 0x003E0078},                   // NOP
    {0x04082600, 0x40110600},                   // FADD t12..14 = t0..2 - t9..11
    {0x8A08360C, 0x00110603},                   // MAX t12 = |t12|, |t13|
    {0x88083A0C, 0x00110603},                   // MAX t12 = t12, |t14|
    {0x70080200, 0x00300006},                   // B always +12: past the weights
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {0x3F800000, 0x00000000}, // weights (data)
    {0x3F800000, 0x00000000},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {0x3A800000, engblt_detail::MovImmHigh(8)}, // t8 = the tolerance (its value rewritten per draw)
    {0x8008220C, 0x0010038C},                   // FCMP p7 = t12 > t8
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
    {engblt_detail::kNop[0], engblt_detail::kNop[1]},
};
