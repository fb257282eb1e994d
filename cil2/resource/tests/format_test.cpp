// The bits-per-element table checked against its run-length description,
// the sRGB test over every code, and the ceiling logarithm.
#include <gtest/gtest.h>

#include "resource/format.h"

namespace
{

struct BitsRun {
    uint32_t first, last, bits;
};

// The table as runs of equal values, written independently of the per-code
// array so a slip in either shows.
constexpr BitsRun kRuns[] = {
    {0, 0, 8},       {1, 1, 4},       {2, 4, 128},     {5, 5, 4},       {6, 8, 96},      {9, 9, 8},
    {10, 14, 64},    {15, 15, 8},     {16, 18, 64},    {19, 19, 32},    {20, 22, 64},    {23, 47, 32},
    {48, 48, 8},     {49, 52, 16},    {53, 53, 32},    {54, 59, 16},    {60, 60, 24},    {61, 65, 8},
    {66, 66, 1},     {67, 67, 32},    {68, 69, 16},    {70, 71, 4},     {72, 75, 8},     {76, 77, 4},
    {78, 79, 8},     {80, 81, 32},    {82, 86, 16},    {87, 88, 32},    {89, 89, 8},     {90, 91, 16},
    {92, 92, 8},     {93, 93, 128},   {94, 94, 32},    {95, 95, 8},     {96, 99, 16},    {100, 101, 32},
    {102, 102, 64},  {103, 107, 32},  {108, 108, 64},  {109, 111, 32},  {112, 112, 64},  {113, 113, 32},
    {114, 114, 8},   {115, 117, 16},  {118, 118, 8},   {119, 120, 32},  {121, 121, 16},  {122, 122, 24},
    {123, 123, 32},  {124, 124, 24},  {125, 125, 32},  {126, 126, 8},   {127, 127, 16},  {128, 128, 128},
    {129, 129, 96},  {130, 131, 64},  {132, 132, 8},   {133, 133, 64},  {134, 135, 32},  {136, 137, 16},
    {138, 138, 8},   {139, 139, 4},   {140, 141, 8},   {142, 142, 4},   {143, 143, 8},   {144, 147, 32},
    {148, 148, 24},  {149, 151, 32},
};

TEST(FormatTest, BitsPerElementMatchesEveryRunAndRefusesUnknownCodes)
{
    uint32_t next = 0;
    for (const BitsRun &run : kRuns) {
        ASSERT_EQ(run.first, next);
        for (uint32_t code = run.first; code <= run.last; code++)
            EXPECT_EQ(fmtBitsPerElement(code), run.bits) << "code " << code;
        next = run.last + 1;
    }
    EXPECT_EQ(next, kFmtCodeCount);
    EXPECT_EQ(fmtBitsPerElement(kFmtCodeCount), 0u);
    EXPECT_EQ(fmtBitsPerElement(0xFFFFFFFFu), 0u);
}

TEST(FormatTest, SrgbHoldsForExactlyTheSixSrgbCodes)
{
    uint32_t found = 0;
    for (uint32_t code = 0; code < 256; code++) {
        bool expected = code == 29 || code == 71 || code == 73 || code == 75 || code == 150 || code == 151;
        EXPECT_EQ(fmtIsSrgb(code), expected ? 1u : 0u) << "code " << code;
        found += fmtIsSrgb(code);
    }
    EXPECT_EQ(found, 6u);
    EXPECT_EQ(fmtIsSrgb(0xFFFFFFFFu), 0u);
}

TEST(FormatTest, CeilLog2IsTheSmallestCoveringPower)
{
    const struct {
        uint32_t n, k;
    } cases[] = {{0, 0},  {1, 0},  {2, 1},  {3, 2},   {4, 2},   {5, 3},          {8, 3},
                 {16, 4}, {24, 5}, {32, 5}, {96, 7},  {128, 7}, {0x80000000u, 31}, {0x80000001u, 32},
                 {0xFFFFFFFFu, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(mathCeilLog2(c.n), c.k) << "n " << c.n;
}

} // namespace
