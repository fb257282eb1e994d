// The scheduler's modes on random blocks of ALU chains and texture-class
// loads: the late switches, the level width of one, count mode 3 with its
// watched fetches, overwrite marks set by hand and a reschedule after
// allocation. Every schedule must pass the checker and compute what the
// block computed before. Then the level windows and their width, and whole
// compiles for the chips that run this scheduler.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/sched/tests/sched_harness.h"

namespace
{

struct ModeCase {
    const char *name;
    ULONG switches[5]; // C, A, B, the fourth, level width
    bool countMode3;   // work flag 8
    bool overwrite;    // every fifth ALU instruction carries the overwrite mark
    USHORT tempRegs;   // a reschedule after allocation
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.name;
}

const ModeCase kModes[] = {
    {"Plain", {0, 0, 0, 0, 28}, false, false, 0},
    {"SwitchA", {0, 1, 0, 0, 28}, false, false, 0},
    {"SwitchB", {0, 0, 1, 0, 28}, false, false, 0},
    {"SwitchC", {1, 0, 0, 0, 28}, false, false, 0},
    {"LevelWidthOne", {0, 0, 0, 0, 1}, false, false, 0},
    {"LongShaderWithoutFlow", {1, 1, 1, 1, 1}, false, false, 0},
    {"CountMode3", {0, 0, 0, 0, 28}, true, false, 0},
    {"CountMode3WithOverwrites", {0, 0, 0, 0, 28}, true, true, 0},
    {"OverwritesAtPressure", {0, 0, 0, 0, 28}, false, true, 0},
    {"EverythingAtOnce", {1, 1, 1, 1, 1}, true, true, 0},
    {"RescheduleAfterAllocation", {0, 0, 0, 0, 1}, false, false, 8},
};

class ModeTest : public ::testing::TestWithParam<ModeCase>, public SchedHarness
{
  protected:
    void TearDown() override { close(); }

    // Random blocks of the mode's shape, with the mode's switches set.
    void build(ULONG seed, const ModeCase &m)
    {
        RandomShape shape;
        shape.minLength = 6;
        shape.lengthRange = 14;
        shape.kinds = 5;
        shape.watched = m.countMode3;
        shape.overwrite = m.overwrite;
        randomBlocks(seed, shape);
        ScWork *w = ctx->work;
        for (ULONG k = 0; k < 5; ++k)
            w->lateSwitches[k] = m.switches[k];
        if (m.countMode3)
            w->workFlags |= SC_WF_NO_RUN_MERGE;
        ctx->tempRegCount = m.tempRegs;
        mainScheduler(); // the hand-set overwrite marks reach the scheduler
    }
    // Whether an instruction still carries the overwrite mark (the def-use
    // build also sets it where a load overwrites a value still read).
    bool marksLive() const
    {
        for (const EuInstr *x = ctx->work->functions[0].firstEu; x != nullptr; x = x->next)
            if (x->flags & SC_SCHED_TEX_OVERWRITE)
                return true;
        return false;
    }
};

TEST_P(ModeTest, RandomBlocksPassTheCheckerAndKeepTheirMeaning)
{
    for (ULONG seed = 1; seed <= 8; ++seed) {
        close();
        openVertex();
        build(seed, GetParam());
        ASSERT_EQ(schedule(), S_OK) << "seed " << seed;
        EXPECT_EQ(fault, "") << "seed " << seed << "\n" << listsText(ctx.get());
        EXPECT_EQ(same(seed), "") << "seed " << seed << "\n" << listsText(ctx.get());
        if (GetParam().overwrite) {
            EXPECT_TRUE(marksLive()) << "seed " << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                             return std::string(i.param.name);
                         });

class LevelWindowTest : public ::testing::Test, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    // Three loads on one level, then a reader of all three.
    void threeLoads()
    {
        const LONG b = straight();
        imm(b, temp(20), 2);
        for (ULONG k = 0; k < 3; ++k)
            load(b, temp(4 * (k + 1)), temp(20));
        add(0, b, temp(30), temp(4), temp(8));
        add(0, b, out(0, 0), temp(30), temp(12));
        finish(b);
    }
};

struct WindowCase {
    const char *name;
    ULONG width;     // level width limit
    USHORT tempRegs; // the allocator's temporary count
    ULONG maxBefore; // largest per-level fetch count before
    ULONG maxAfter;  // and after scheduling
};

class LevelWindows : public LevelWindowTest, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P(LevelWindows, WindowsSpreadOneLevelsFetches)
{
    const WindowCase &c = GetParam();
    threeLoads();
    ctx->work->lateSwitches[4] = c.width;
    ctx->tempRegCount = c.tempRegs;
    ctx->maxLevelFetches = c.maxBefore;
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(same(3), "");
    EXPECT_EQ(ctx->maxLevelFetches, c.maxAfter);
    EXPECT_EQ(ctx->maxBlockNodes, 7u); // six instructions and the end
}

const WindowCase kWindows[] = {
    // Wide enough: the three fetches stay on one level.
    {"WideLevel", 28, 0, 0, 3},
    // Width one: the fetch past the width closes the window, the next one
    // opens a window of its own.
    {"WidthOne", 1, 0, 0, 2},
    // After allocation the widest level seen is the width.
    {"RescheduleKeepsTheWidestLevel", 28, 8, 3, 3},
    // A reschedule of a compile that saw no fetch: width 0 is taken as 1.
    {"RescheduleWithoutEarlierFetches", 28, 8, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Widths, LevelWindows, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
