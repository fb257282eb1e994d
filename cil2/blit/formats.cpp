// The blit format table: which format codes the 3D engine renders, and the
// code in which the blit samples and renders each format.
#include "blit/blit_private.h"

namespace
{

// Answers two questions about a format code by linear scans of constant tables: whether it lies in
// a renderable range, and which code stands in for it in a blit. The lookups are independent of
// each other and keep no state. A code absent from the tables gets 0 from the first and itself
// from the second.
struct CodeRange {
    uint8_t first, last;
};
// Both ends are inclusive, so a single code is a range with equal ends, as {54, 54}.
constexpr CodeRange kRenderable[] = {{2, 4},     {6, 8},     {10, 14},   {16, 19},   {23, 26},   {28, 39},
                                     {41, 44},   {49, 52},   {54, 54},   {56, 59},   {61, 65},   {80, 88},
                                     {104, 107}, {112, 113}, {150, 151}};

struct Substitute {
    uint8_t code, substitute;
};
// Each code appears once, so row order does not matter, and every substitute lies in a range of
// kRenderable.
constexpr Substitute kSubstitutes[] = {
    {2, 3},    {4, 3},    {9, 3},    {15, 3},   {72, 3},   {73, 3},   {74, 3},   {75, 3},   {78, 3},
    {79, 3},   {93, 3},   {128, 3},  {140, 3},  {141, 3},  {143, 3},  {6, 7},    {8, 7},    {129, 7},
    {10, 12},  {13, 12},  {14, 12},  {108, 12}, {130, 12}, {16, 17},  {18, 17},  {20, 17},  {21, 17},
    {22, 17},  {131, 17}, {133, 17}, {26, 25},  {106, 25}, {111, 25}, {134, 25}, {29, 28},  {31, 30},
    {32, 30},  {110, 30}, {135, 30}, {120, 35}, {34, 36},  {37, 36},  {38, 36},  {109, 36}, {145, 36},
    {27, 42},  {40, 42},  {41, 42},  {43, 42},  {45, 42},  {46, 42},  {47, 42},  {53, 42},  {67, 42},
    {104, 42}, {105, 42}, {123, 42}, {125, 42}, {144, 42}, {146, 42}, {147, 42}, {149, 42}, {117, 49},
    {51, 50},  {52, 50},  {137, 50}, {55, 56},  {91, 56},  {121, 56}, {127, 56}, {54, 57},  {58, 57},
    {59, 57},  {68, 57},  {69, 57},  {90, 57},  {115, 57}, {136, 57}, {126, 61}, {63, 62},  {64, 62},
    {89, 62},  {92, 62},  {132, 62}, {138, 62}, {107, 80}, {150, 80}, {148, 81}, {151, 81}, {94, 88},
    {1, 112},  {5, 112},  {70, 112}, {71, 112}, {76, 112}, {77, 112}, {139, 112}, {142, 112},
};

} // namespace

uint32_t bltRenderable(uint32_t format)
{
    for (const CodeRange &r : kRenderable)
        if (format >= r.first && format <= r.last)
            return 1;
    return 0;
}

// One lookup is final, because no substitute is itself listed as a code: 27 gives 42, and 42 gives
// 42.
uint32_t bltSubstitute(uint32_t format)
{
    for (const Substitute &s : kSubstitutes)
        if (s.code == format)
            return s.substitute;
    return format;
}
