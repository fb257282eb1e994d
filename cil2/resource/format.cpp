// The per-code tables of the format codes: bits per element and the class
// bits behind the format tests, both built at compile time from the code
// lists so a list and its table can never drift apart; then the small code
// maps (sRGB to linear, copy twin, depth kind) and the compression mode.
#include "resource/format.h"
#include "resource/record.h"

namespace
{

// One byte per code, in code order.
constexpr uint8_t kBitsPerElement[kFmtCodeCount] = {
    8,  4,  128, 128, 128, 4,  96, 96, 96,  8,  //   0-9
    64, 64, 64,  64,  64,  8,  64, 64, 64,  32, //  10-19
    64, 64, 64,  32,  32,  32, 32, 32, 32,  32, //  20-29
    32, 32, 32,  32,  32,  32, 32, 32, 32,  32, //  30-39
    32, 32, 32,  32,  32,  32, 32, 32, 8,   16, //  40-49
    16, 16, 16,  32,  16,  16, 16, 16, 16,  16, //  50-59
    24, 8,  8,   8,   8,   8,  1,  32, 16,  16, //  60-69
    4,  4,  8,   8,   8,   8,  4,  4,  8,   8,  //  70-79
    32, 32, 16,  16,  16,  16, 16, 32, 32,  8,  //  80-89
    16, 16, 8,   128, 32,  8,  16, 16, 16,  16, //  90-99
    32, 32, 64,  32,  32,  32, 32, 32, 64,  32, // 100-109
    32, 32, 64,  32,  8,   16, 16, 16, 8,   32, // 110-119
    32, 16, 24,  32,  24,  32, 8,  16, 128, 96, // 120-129
    64, 64, 8,   64,  32,  32, 16, 16, 8,   4,  // 130-139
    8,  8,  4,   8,   32,  32, 32, 32, 24,  32, // 140-149
    32, 32,                                     // 150-151
};

enum : uint16_t {
    kClassBlockCompressed = 1 << 0,
    kClassVideo = 1 << 1,
    kClassXChannel = 1 << 2,
    kClassSrgb = 1 << 3,
    kClassSnorm = 1 << 4,
    kClassUnorm = 1 << 5,
    kClassClearColor = 1 << 6,
    kClassFloat = 1 << 7,
    kClassAlpha = 1 << 8,
};

// A set of codes as ranges {first, last}.
struct CodeRange {
    uint8_t first, last;
};

struct ClassTable {
    uint16_t bits[kFmtCodeCount] = {};

    template <uint32_t N> constexpr void Add(uint16_t bit, const CodeRange (&ranges)[N])
    {
        for (const CodeRange &r : ranges)
            for (uint32_t code = r.first; code <= r.last; code++)
                bits[code] |= bit;
    }
};

constexpr ClassTable BuildClasses()
{
    ClassTable t;
    t.Add(kClassBlockCompressed, {{1, 1}, {5, 5}, {9, 9}, {15, 15}, {70, 79}, {139, 143}});
    t.Add(kClassVideo, {{48, 48}, {95, 103}, {118, 119}});
    t.Add(kClassXChannel, {{33, 33}, {39, 39}, {44, 44}, {81, 81}, {83, 83}, {86, 87}, {151, 151}});
    t.Add(kClassSrgb, {{29, 29}, {71, 71}, {73, 73}, {75, 75}, {150, 151}});
    t.Add(kClassSnorm, {{13, 13},
                        {23, 23},
                        {31, 31},
                        {37, 37},
                        {39, 39},
                        {51, 51},
                        {58, 58},
                        {63, 63},
                        {90, 90},
                        {105, 107}});
    t.Add(kClassUnorm,
          {{11, 11}, {24, 24}, {28, 28}, {35, 35}, {49, 49}, {56, 56}, {61, 61}, {80, 88}, {94, 94}});
    t.Add(kClassClearColor, {{10, 10},
                             {24, 24},
                             {26, 26},
                             {28, 29},
                             {34, 34},
                             {49, 49},
                             {54, 54},
                             {61, 61},
                             {65, 65},
                             {80, 88},
                             {150, 151}});
    t.Add(
        kClassFloat,
        {{2, 2}, {6, 6}, {10, 10}, {16, 16}, {26, 26}, {34, 34}, {40, 41}, {54, 54}, {123, 123}, {125, 125}});
    t.Add(kClassAlpha,
          {{2, 4},     {10, 14},   {19, 19},   {24, 25},   {28, 32},   {65, 65},   {72, 72},   {74, 74},
           {80, 80},   {84, 85},   {88, 88},   {92, 92},   {94, 94},   {106, 108}, {110, 110}, {112, 113},
           {117, 117}, {120, 123}, {128, 128}, {130, 130}, {134, 135}, {150, 150}});
    return t;
}

constexpr ClassTable kClasses = BuildClasses();

uint32_t HasClass(uint32_t code, uint16_t bit)
{
    return code < kFmtCodeCount && (kClasses.bits[code] & bit) ? 1 : 0;
}

// Two-way code maps written as pairs; a code without a pair maps to itself.
struct CodePair {
    uint8_t from, to;
};

template <uint32_t N> uint32_t MapCode(const CodePair (&pairs)[N], uint32_t code, uint32_t otherwise)
{
    for (const CodePair &p : pairs)
        if (p.from == code)
            return p.to;
    return otherwise;
}

constexpr CodePair kSrgbToLinear[] = {{29, 28}, {71, 70}, {73, 72}, {75, 74}, {150, 80}, {151, 81}};
constexpr CodePair kCopyFormat[] = {{19, 33}, {25, 104}, {28, 87},   {80, 81},
                                    {84, 83}, {85, 86},  {106, 105}, {113, 44}};
constexpr CodePair kDepthKind[] = {{20, 9},  {21, 9}, {22, 9}, {133, 9}, {40, 8},  {41, 8},
                                   {146, 8}, {45, 4}, {46, 5}, {47, 5},  {144, 5}, {147, 5},
                                   {149, 5}, {55, 2}, {56, 2}, {136, 2}, {132, 1}};

} // namespace

uint32_t fmtBitsPerElement(uint32_t code)
{
    return code < kFmtCodeCount ? kBitsPerElement[code] : 0;
}

uint32_t fmtIsBlockCompressed(uint32_t code)
{
    return HasClass(code, kClassBlockCompressed);
}
uint32_t fmtIsVideo(uint32_t code)
{
    return HasClass(code, kClassVideo);
}
uint32_t fmtIsXChannel(uint32_t code)
{
    return HasClass(code, kClassXChannel);
}
uint32_t fmtIsSrgb(uint32_t code)
{
    return HasClass(code, kClassSrgb);
}
uint32_t fmtIsSnorm(uint32_t code)
{
    return HasClass(code, kClassSnorm);
}
uint32_t fmtIsUnorm(uint32_t code)
{
    return HasClass(code, kClassUnorm);
}
uint32_t fmtIsClearColor(uint32_t code)
{
    return HasClass(code, kClassClearColor);
}
uint32_t fmtIsFloat(uint32_t code)
{
    return HasClass(code, kClassFloat);
}
uint32_t fmtHasAlpha(uint32_t code)
{
    return HasClass(code, kClassAlpha);
}

uint32_t fmtSrgbToLinear(uint32_t code)
{
    return MapCode(kSrgbToLinear, code, code);
}

uint32_t fmtCopyFormat(uint32_t code)
{
    return MapCode(kCopyFormat, code, code);
}

uint32_t fmtDepthKind(uint32_t code)
{
    return MapCode(kDepthKind, code, 0);
}

uint32_t fmtCompressionMode(const CilResource *resource)
{
    if (resource == nullptr || (resource->layout & kResLayoutTiled) == 0)
        return 0;
    // A surface the display controller scans out keeps its elements whole:
    // the scan-out reads no split-alpha layout.
    if (resource->usage & kResUsagePrimary)
        return 0;
    const bool independent = resource->usage & kResUsageIndependent;
    switch (resource->format) {
    case 2:
    case 3:
    case 4:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 80:
    case 128:
    case 135:
    case 150:
        return independent ? 0 : 1;
    case 6:
    case 7:
    case 8:
    case 129:
        return (resource->usage & kResUsageRenderTarget) && !independent ? 3 : 0;
    case 81:
    case 151:
        return independent ? 0 : 2;
    default:
        return 0;
    }
}

namespace
{

uint32_t NormKind(uint32_t code, bool blitTemplate)
{
    switch (code) {
    case 11:
    case 24:
    case 28:
    case 29:
    case 35:
    case 45:
    case 46:
    case 49:
    case 55:
    case 56:
    case 60:
    case 61:
    case 65:
    case 66:
    case 68:
    case 69:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 88:
    case 89:
    case 91:
    case 92:
    case 117:
    case 120:
    case 121:
    case 122:
    case 124:
    case 126:
    case 127:
    case 144:
    case 150:
    case 151:
        return 1;
    case 149:
        return blitTemplate ? 0 : 1;
    case 13:
    case 31:
    case 37:
    case 51:
    case 58:
    case 63:
    case 106:
    case 107:
        return 2;
    default:
        return 0;
    }
}

} // namespace

uint32_t fmtGetNormKind(uint32_t code)
{
    return NormKind(code, false);
}

uint32_t fmtGetNormKind2D(uint32_t code)
{
    return NormKind(code, true);
}
