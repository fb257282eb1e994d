// The bits-per-element table checked against its run-length description,
// every format test over every code against its list, the code maps, the
// compression mode, and the integer logarithms and mip counts.
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "resource/format.h"
#include "resource/record.h"

namespace
{

// One stretch of neighbouring codes that share a bit count, with both ends included: {10, 14, 64}
// stands for the five codes 10 to 14.
struct BitsRun {
    uint32_t first, last, bits;
};

// The table as runs of equal values, written independently of the per-code
// array so a slip in either shows.
constexpr BitsRun kRuns[] = {
    {0, 0, 8},      {1, 1, 4},      {2, 4, 128},    {5, 5, 4},      {6, 8, 96},     {9, 9, 8},
    {10, 14, 64},   {15, 15, 8},    {16, 18, 64},   {19, 19, 32},   {20, 22, 64},   {23, 47, 32},
    {48, 48, 8},    {49, 52, 16},   {53, 53, 32},   {54, 59, 16},   {60, 60, 24},   {61, 65, 8},
    {66, 66, 1},    {67, 67, 32},   {68, 69, 16},   {70, 71, 4},    {72, 75, 8},    {76, 77, 4},
    {78, 79, 8},    {80, 81, 32},   {82, 86, 16},   {87, 88, 32},   {89, 89, 8},    {90, 91, 16},
    {92, 92, 8},    {93, 93, 128},  {94, 94, 32},   {95, 95, 8},    {96, 99, 16},   {100, 101, 32},
    {102, 102, 64}, {103, 107, 32}, {108, 108, 64}, {109, 111, 32}, {112, 112, 64}, {113, 113, 32},
    {114, 114, 8},  {115, 117, 16}, {118, 118, 8},  {119, 120, 32}, {121, 121, 16}, {122, 122, 24},
    {123, 123, 32}, {124, 124, 24}, {125, 125, 32}, {126, 126, 8},  {127, 127, 16}, {128, 128, 128},
    {129, 129, 96}, {130, 131, 64}, {132, 132, 8},  {133, 133, 64}, {134, 135, 32}, {136, 137, 16},
    {138, 138, 8},  {139, 139, 4},  {140, 141, 8},  {142, 142, 4},  {143, 143, 8},  {144, 147, 32},
    {148, 148, 24}, {149, 151, 32},
};

TEST(FormatTest, BitsPerElementMatchesEveryRunAndRefusesUnknownCodes)
{
    uint32_t next = 0;
    for (const BitsRun &run : kRuns) {
        // next is the code after the last run, so a run that leaves a gap or overlaps its
        // neighbour stops the test here: after {2, 4, 128} the next run has to start at 5.
        // Together with the check after the loop, this proves that the runs cover each code
        // exactly once, up to 151.
        ASSERT_EQ(run.first, next);
        for (uint32_t code = run.first; code <= run.last; code++)
            EXPECT_EQ(fmtBitsPerElement(code), run.bits) << "code " << code;
        next = run.last + 1;
    }
    EXPECT_EQ(next, kFmtCodeCount);
    // The first code past the end and the largest 32-bit value must both give 0, so the lookup has
    // to check its range before it indexes.
    EXPECT_EQ(fmtBitsPerElement(kFmtCodeCount), 0u);
    EXPECT_EQ(fmtBitsPerElement(0xFFFFFFFFu), 0u);
}

// Each test's set, written as the plain list of its codes.
struct ClassCase {
    const char *name;
    // The result is compared with exactly 1 or 0, so a test that returned some other nonzero
    // value, such as a masked bit, would fail.
    uint32_t (*test)(uint32_t);
    std::vector<uint32_t> codes;
};

// Both ends are included, so Range(70, 79) yields ten codes. A last of 0xFFFFFFFF would loop
// forever, because c wraps to 0 before it can exceed it.
std::vector<uint32_t> Range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> v;
    for (uint32_t c = first; c <= last; c++)
        v.push_back(c);
    return v;
}

// Concatenates without removing repeats; the set built in the test absorbs them. In the calls
// below a braced {48} is a vector holding the one code 48, not 48 zeros, because list
// initialization prefers the initializer_list constructor.
std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

class FormatClassTest : public ::testing::TestWithParam<ClassCase>
{
};

TEST_P(FormatClassTest, HoldsForExactlyItsCodes)
{
    const std::set<uint32_t> codes(GetParam().codes.begin(), GetParam().codes.end());
    // The loop runs past the last known code, 151, so codes 152 to 255 must answer 0 as well. A
    // code that is missing from a list fails just as a surplus one does.
    for (uint32_t code = 0; code < 256; code++)
        EXPECT_EQ(GetParam().test(code), codes.count(code) ? 1u : 0u) << "code " << code;
    EXPECT_EQ(GetParam().test(0xFFFFFFFFu), 0u);
}

// The lambda turns each case's name into part of the test name, so names must be unique and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Tests, FormatClassTest,
    ::testing::Values(ClassCase{"BlockCompressed", fmtIsBlockCompressed,
                                Join({{1, 5, 9, 15}, Range(70, 79), Range(139, 143)})},
                      ClassCase{"Video", fmtIsVideo, Join({{48}, Range(95, 103), {118, 119}})},
                      ClassCase{"XChannel", fmtIsXChannel, {33, 39, 44, 81, 83, 86, 87, 151}},
                      ClassCase{"Srgb", fmtIsSrgb, {29, 71, 73, 75, 150, 151}},
                      ClassCase{"Snorm", fmtIsSnorm, {13, 23, 31, 37, 39, 51, 58, 63, 90, 105, 106, 107}},
                      ClassCase{"Unorm", fmtIsUnorm,
                                Join({{11, 24, 28, 35, 49, 56, 61}, Range(80, 88), {94}})},
                      ClassCase{"ClearColor", fmtIsClearColor,
                                Join({{10, 24, 26, 28, 29, 34, 49, 54, 61, 65}, Range(80, 88), {150, 151}})},
                      ClassCase{"Float", fmtIsFloat, {2, 6, 10, 16, 26, 34, 40, 41, 54, 123, 125}},
                      ClassCase{"Alpha", fmtHasAlpha,
                                Join({Range(2, 4),
                                      Range(10, 14),
                                      {19, 24, 25},
                                      Range(28, 32),
                                      {65, 72, 74, 80, 84, 85, 88, 92, 94, 106, 107, 108, 110, 112, 113, 117},
                                      Range(120, 123),
                                      {128, 130, 134, 135, 150}})}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(FormatTest, CodeMapsChangeOnlyTheirPairs)
{
    const std::pair<uint32_t, uint32_t> srgb[] = {{29, 28}, {71, 70},  {73, 72},
                                                  {75, 74}, {150, 80}, {151, 81}};
    const std::pair<uint32_t, uint32_t> copy[] = {{19, 33}, {25, 104}, {28, 87},   {80, 81},
                                                  {84, 83}, {85, 86},  {106, 105}, {113, 44}};
    for (uint32_t code = 0; code < 200; code++) {
        uint32_t linear = code, twin = code;
        // Each pair is matched against code, not against the running result, so a mapping applies
        // once and does not chain. Codes without a pair, including those from 152 to 199, must
        // come back unchanged.
        for (auto [from, to] : srgb)
            linear = from == code ? to : linear;
        for (auto [from, to] : copy)
            twin = from == code ? to : twin;
        EXPECT_EQ(fmtSrgbToLinear(code), linear) << "code " << code;
        EXPECT_EQ(fmtCopyFormat(code), twin) << "code " << code;
    }
    EXPECT_EQ(fmtSrgbToLinear(150), 80u);
    EXPECT_EQ(fmtSrgbToLinear(80), 80u);
    EXPECT_EQ(fmtCopyFormat(28), 87u);
    EXPECT_EQ(fmtCopyFormat(27), 27u);
}

TEST(FormatTest, DepthKindsOfTheDepthFormats)
{
    // Each entry is a group of codes and the kind they share. Any code outside the groups is
    // expected to give 0, which therefore means that the format has no depth kind.
    const std::pair<std::vector<uint32_t>, uint32_t> kinds[] = {
        {{20, 21, 22, 133}, 9},       {{40, 41, 146}, 8}, {{45}, 4},
        {{46, 47, 144, 147, 149}, 5}, {{55, 56, 136}, 2}, {{132}, 1}};
    for (uint32_t code = 0; code < 200; code++) {
        uint32_t expected = 0;
        for (const auto &[codes, kind] : kinds)
            for (uint32_t c : codes)
                expected = c == code ? kind : expected;
        EXPECT_EQ(fmtDepthKind(code), expected) << "code " << code;
    }
}

TEST(FormatTest, CompressionModeNeedsATiledResource)
{
    // The record starts zeroed and is changed step by step, so each expectation depends on the
    // assignments before it. The tiled bit set below stays on for the whole table of cases.
    CilResource r{};
    EXPECT_EQ(fmtCompressionMode(nullptr), 0u);
    r.format = 6;
    r.usage = kResUsageRenderTarget;
    EXPECT_EQ(fmtCompressionMode(&r), 0u) << "untiled";
    r.layout = kResLayoutTiled;
    EXPECT_EQ(fmtCompressionMode(&r), 3u);
    r.usage = kResUsageTexture;
    EXPECT_EQ(fmtCompressionMode(&r), 0u) << "96-bit needs a render target";
    // Formats 28, 150 and 135 give mode 1 and 81 gives 2, while the independent usage turns the
    // mode off for 28, 129 and 151, even when 129 is also a render target. Format 87 gives 0
    // although it is on the same XChannel list as 81 and 151, so that list alone does not decide
    // the mode.
    const struct {
        uint32_t format, usage, mode;
    } cases[] = {{28, kResUsageTexture, 1},
                 {150, 0, 1},
                 {28, kResUsageIndependent, 0},
                 {129, kResUsageRenderTarget, 3},
                 {129, kResUsageRenderTarget | kResUsageIndependent, 0},
                 {81, 0, 2},
                 {151, kResUsageIndependent, 0},
                 {87, 0, 0},
                 {135, 0, 1}};
    for (const auto &c : cases) {
        r.format = c.format;
        r.usage = c.usage;
        EXPECT_EQ(fmtCompressionMode(&r), c.mode) << "format " << c.format << " usage " << c.usage;
    }
}

TEST(FormatTest, MipCountOfTheLargestDimension)
{
    // The count is the floor of the base-2 logarithm of the largest dimension, plus one: 256 gives
    // 8 + 1, and 100 gives 6 + 1. Depth takes part only for volumes, hence 7 and 5 for the same
    // 16x16x64. All-zero dimensions still give one level.
    EXPECT_EQ(resMipCount(256, 64, 1, kResKind2D), 9u);
    EXPECT_EQ(resMipCount(1, 1, 1, kResKind2D), 1u);
    EXPECT_EQ(resMipCount(16, 16, 64, kResKindVolume), 7u);
    EXPECT_EQ(resMipCount(16, 16, 64, kResKind2D), 5u);
    EXPECT_EQ(resMipCount(0, 0, 0, kResKind2D), 1u);
    EXPECT_EQ(resMipCount(100, 3, 1, kResKindCube), 7u);
    EXPECT_EQ(resMipCount(0xFFFFFFFFu, 1, 1, kResKind2D), 32u);
}

TEST(FormatTest, FloorLog2)
{
    const struct {
        uint32_t n, k;
    } cases[] = {{0, 0},           {1, 0}, {2, 1}, {3, 1}, {4, 2}, {255, 7}, {256, 8}, {0x80000000u, 31},
                 {0xFFFFFFFFu, 31}};
    for (const auto &c : cases)
        EXPECT_EQ(mathFloorLog2(c.n), c.k) << "n " << c.n;
}

TEST(FormatTest, CeilLog2IsTheSmallestCoveringPower)
{
    // The result is the smallest k for which 2 to the power k is at least n: 24 gives 5, since 16
    // is too small and 32 is enough. Zero gives 0. Above 0x80000000 the result is 32, which is not
    // a valid shift count for a 32-bit value.
    const struct {
        uint32_t n, k;
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 2},
                 {4, 2},
                 {5, 3},
                 {8, 3},
                 {16, 4},
                 {24, 5},
                 {32, 5},
                 {96, 7},
                 {128, 7},
                 {0x80000000u, 31},
                 {0x80000001u, 32},
                 {0xFFFFFFFFu, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(mathCeilLog2(c.n), c.k) << "n " << c.n;
}

} // namespace
