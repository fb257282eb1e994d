// The rotation arithmetic of rotated presents, as tables: rectangles turned
// into a rotated frame, the rotation register, the rotated copy command per
// format and form.
#include <gtest/gtest.h>

#include "present/rotation.h"

namespace
{

struct RectCase {
    const char *name;
    ULONG rotation;
    RECT in, out;
};
class RotateRectTest : public ::testing::TestWithParam<RectCase>
{
};
TEST_P(RotateRectTest, TurnsIntoTheRotatedFrame)
{
    const RectCase &c = GetParam();
    RECT r = c.in;
    QxgmRotateRect(100, 50, c.rotation, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{c.out.left, c.out.top, c.out.right, c.out.bottom}));
}
// In a 100 x 50 surface.
INSTANTIATE_TEST_SUITE_P(Rotations, RotateRectTest,
                         ::testing::Values(RectCase{"Ninety", 2, {0, 0, 10, 20}, {0, 90, 20, 100}},
                                           RectCase{"OneEighty", 3, {0, 0, 10, 20}, {90, 30, 100, 50}},
                                           RectCase{"TwoSeventy", 4, {0, 0, 10, 20}, {30, 0, 50, 10}},
                                           RectCase{"None", 1, {5, 6, 7, 8}, {5, 6, 7, 8}}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(RotationTest, TurningAndTurningBackGivesTheRectangleAgain)
{
    const RECT start = {3, 7, 40, 19};
    for (ULONG rotation = 1; rotation <= 4; rotation++) {
        ULONG w = 100, h = 50;
        RECT r = start;
        QxgmRotateRect(w, h, rotation, &r);
        QxgmSwapForRotation(rotation, &w, &h);
        QxgmRotateRect(w, h, QxgmInverseRotation(rotation), &r);
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<LONG>{start.left, start.top, start.right, start.bottom}))
            << rotation;
    }
    EXPECT_EQ(QxgmRotationBits(2), 0x40000000u);
    EXPECT_EQ(QxgmRotationBits(4), 0xC0000000u);
    EXPECT_EQ(QxgmRotationBits(1), 0u);
}

struct CommandCase {
    const char *name;
    ULONG format;
    BOOLEAN clip, surround;
    ULONG command;
};
class RotatedCopyTest : public ::testing::TestWithParam<CommandCase>
{
};
TEST_P(RotatedCopyTest, Encodes)
{
    const CommandCase &c = GetParam();
    EXPECT_EQ(QxgmRotatedCopyCommand(c.format, c.clip, c.surround), c.command);
}
INSTANTIATE_TEST_SUITE_P(Formats, RotatedCopyTest,
                         ::testing::Values(CommandCase{"A8R8G8B8", 80, FALSE, FALSE, 0x11CCAE00},
                                           CommandCase{"A2R10G10B10", 88, FALSE, FALSE, 0x11CCAE80},
                                           CommandCase{"R5G6B5Clipped", 82, TRUE, FALSE, 0x11CCADE0},
                                           CommandCase{"SurroundX8R8G8B8", 81, FALSE, TRUE, 0x59CCAE00},
                                           CommandCase{"NotRotated", 85, FALSE, FALSE, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
