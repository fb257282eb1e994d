// DXGI format numbers to the common layer's format codes and back, and the
// runtime's resource words to the common layer's creation-flag words. Both
// code tables are constants; a compile-time walk ties the two directions
// together where they are each other's inverse.
#include <array>

#include "device/formats.h"

namespace
{

constexpr uint32_t kCodeTypelessBit = 0x80000000; // set in the forward table for TYPELESS formats
constexpr uint32_t kCodeUnknown = 126;
constexpr uint32_t kCodeRows = 256;

struct CodePair {
    uint32_t dxgi, code;
};

// Formats that keep their number as their code.
constexpr bool IsIdentityFormat(uint32_t f)
{
    constexpr CodePair ranges[] = {{2, 4},   {6, 8},   {10, 14}, {16, 18}, {20, 22}, {24, 26}, {28, 32},
                                   {34, 38}, {40, 43}, {46, 47}, {49, 52}, {54, 59}, {61, 69}};
    for (const CodePair &r : ranges)
        if (f >= r.dxgi && f <= r.code)
            return true;
    return false;
}

constexpr CodePair kTypelessCodes[] = {
    {1, 128},  {5, 129},  {9, 130},  {15, 131}, {19, 133}, {23, 134}, {27, 135},
    {33, 145}, {39, 146}, {44, 147}, {48, 137}, {53, 136}, {60, 138}, {70, 139},
    {73, 140}, {76, 141}, {79, 142}, {82, 143}, {90, 152}, {92, 153},
};
constexpr CodePair kOtherCodes[] = {
    {0, kCodeUnknown}, {45, 144}, {71, 70}, {72, 71}, {74, 72}, {75, 73}, {77, 74}, {78, 75},  {80, 76},
    {81, 77},          {83, 78},  {84, 79}, {85, 82}, {86, 84}, {87, 80}, {88, 81}, {91, 150}, {93, 151},
};
// Codes that lead back to a DXGI number besides the identity range.
constexpr CodePair kBackCodes[] = {
    {71, 70},  {72, 71},  {74, 72},  {75, 73},  {77, 74},  {78, 75},  {80, 76},  {81, 77},
    {83, 78},  {84, 79},  {87, 80},  {88, 81},  {85, 82},  {86, 84},  {1, 128},  {5, 129},
    {9, 130},  {15, 131}, {19, 133}, {23, 134}, {27, 135}, {45, 144}, {33, 145}, {39, 146},
    {44, 147}, {91, 150}, {93, 151}, {90, 152}, {92, 153},
};

constexpr std::array<uint32_t, kDxgiFormatCount> MakeForward()
{
    std::array<uint32_t, kDxgiFormatCount> t{};
    for (uint32_t f = 0; f < kDxgiFormatCount; f++)
        if (IsIdentityFormat(f))
            t[f] = f;
    for (const CodePair &p : kTypelessCodes)
        t[p.dxgi] = p.code | kCodeTypelessBit;
    for (const CodePair &p : kOtherCodes)
        t[p.dxgi] = p.code;
    return t;
}

constexpr std::array<uint8_t, kCodeRows> MakeBack()
{
    std::array<uint8_t, kCodeRows> t{};
    for (uint32_t f = 0; f < kDxgiFormatCount; f++)
        if (IsIdentityFormat(f))
            t[f] = uint8_t(f);
    for (const CodePair &p : kBackCodes)
        t[p.code] = uint8_t(p.dxgi);
    return t;
}

constexpr std::array<uint32_t, kDxgiFormatCount> kForward = MakeForward();
constexpr std::array<uint8_t, kCodeRows> kBack = MakeBack();

// Forward then back gives the number again on the identity range and for
// every listed code but the three that have no way back (UNKNOWN, and the
// typeless codes 136-143 below BC's own).
constexpr bool RoundTripHolds()
{
    for (uint32_t f = 0; f < kDxgiFormatCount; f++) {
        const uint32_t code = kForward[f] & ~kCodeTypelessBit;
        if (code == 0)
            continue;
        const bool oneWay = code == kCodeUnknown || (code >= 136 && code <= 143);
        if (oneWay ? kBack[code] != 0 : kBack[code] != f)
            return false;
    }
    return kBack[kCodeUnknown] == 0;
}
static_assert(RoundTripHolds(), "the two code tables are inverse where they should be");
static_assert(kForward[89] == 0 && kForward[94] == 0, "format 89 and the formats above 93 have no code");

} // namespace

uint32_t MapFormatToHw(uint32_t dxgiFormat, uint32_t *typeless)
{
    const uint32_t entry = dxgiFormat < kDxgiFormatCount ? kForward[dxgiFormat] : 0;
    if (typeless)
        *typeless = entry & kCodeTypelessBit ? 1 : 0;
    return entry & ~kCodeTypelessBit;
}

uint32_t MapInternalFormatToDxgi(uint32_t code, uint32_t *dxgiFormat)
{
    const uint32_t f = code < kCodeRows ? kBack[code] : 0;
    if (dxgiFormat)
        *dxgiFormat = f;
    return f;
}

void TranslateResourceFlags(ResourceCreationFlags *flags, uint32_t dxgiFormat, uint32_t usage, uint32_t bind,
                            uint32_t misc, uint32_t cpuAccess)
{
    constexpr CodePair kBindBits[] = {
        {kDdiBindRenderTarget, 1u << 0},   {kDdiBindDepthStencil, 1u << 1}, {kDdiBindShaderResource, 1u << 3},
        {kDdiBindStreamOutput, 1u << 4},   {kDdiBindVertexBuffer, 1u << 5}, {kDdiBindIndexBuffer, 1u << 6},
        {kDdiBindConstantBuffer, 1u << 7}, {kDdiBindPresent, 1u << 8},
    };
    for (const CodePair &b : kBindBits)
        if (bind & b.dxgi)
            flags->binding |= b.code;
    // Formats with a stencil part get the stencil binding as well.
    if (bind & kDdiBindDepthStencil &&
        (dxgiFormat == kDxgiR32G8X24Typeless || dxgiFormat == kDxgiD32FloatS8X24Uint ||
         dxgiFormat == kDxgiR24G8Typeless || dxgiFormat == kDxgiD24UnormS8Uint))
        flags->binding |= 1u << 2;

    switch (usage) {
    case kDdiUsageDefault:
        flags->usage |= 1u << 0;
        break;
    case kDdiUsageImmutable:
        flags->usage |= 1u << 1;
        break;
    case kDdiUsageDynamic:
        flags->usage |= 1u << 2;
        break;
    case kDdiUsageStaging:
        flags->usage |= 1u << 3 | 1u << 4;
        break;
    default:
        break;
    }
    if (misc & kDdiMiscGenerateMips)
        flags->misc |= 1u << 0;

    const bool shared = misc & kDdiMiscShared;
    if (shared)
        flags->sharing |= 1u << 7;
    const bool target = bind & kDdiBindRenderTarget;
    if (cpuAccess == 0 && target && (bind & kDdiBindShaderResource || shared))
        flags->sharing |= 1u << 6;
}
