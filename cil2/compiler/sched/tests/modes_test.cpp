// The scheduler's modes on random blocks of ALU chains and texture-class
// loads: the late switches, the level width of one, count mode 3 with its
// watched fetches, overwrite marks set by hand and a reschedule after
// allocation. Every schedule must pass the checker and compute what the
// block computed before. Then the level windows and their width, and whole
// compiles for the chips that run this scheduler.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/sm4_asm.h"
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

    // Blocks of ALU chains and loads whose words index buffer 0 again, some
    // falling through into the next; the outputs read the results.
    void build(ULONG seed, const ModeCase &m)
    {
        std::mt19937 rng(seed);
        auto pick = [&](ULONG n) { return std::uniform_int_distribution<ULONG>(0, n - 1)(rng); };
        LONG b = straight();
        std::vector<ULONG> written;
        for (ULONG k = 0; k < 4; ++k) {
            add(0, b, temp(k), in(k & 1, k), in(1, k));
            written.push_back(temp(k));
        }
        const ULONG idx = temp(20);
        imm(b, idx, 2);
        std::vector<ULONG> loaded;
        auto src = [&]() { return pick(4) == 0 ? in(pick(2), pick(4)) : written[pick(written.size())]; };
        ULONG alu = 0;
        for (ULONG blocks = 0, nb = 1 + pick(3); blocks < nb; ++blocks) {
            for (ULONG k = 0, n = 6 + pick(14); k < n; ++k) {
                const ULONG d = temp(pick(12));
                const ULONG what = pick(5);
                if (what == 0) {
                    EuInstr *l =
                        load(b, d & ~3u, loaded.empty() || pick(2) ? idx : loaded[pick(loaded.size())]);
                    if (m.countMode3 && pick(2) == 0)
                        l->flags2 |= SC_SCHED_F2_WATCHED;
                    loaded.push_back(d & ~3u);
                    for (ULONG c = 0; c < 4; ++c)
                        written.push_back((d & ~3u) + c);
                    continue;
                }
                EuInstr *x = what == 1 ? mul(b, d, src(), src()) : add(0, b, d, src(), src());
                if (m.overwrite && ++alu % 5 == 0)
                    x->flags |= SC_SCHED_TEX_OVERWRITE;
                std::erase(loaded, d & ~3u);
                written.push_back(d);
            }
            if (blocks + 1 < nb) {
                const LONG n = newBlock(0);
                edge(0, b, n);
                b = n;
            }
        }
        for (ULONG o = 0; o < 3; ++o)
            add(0, b, out(o, 0), src(), src());
        finish(b);
        ScWork *w = ctx->work;
        for (ULONG k = 0; k < 5; ++k)
            w->lateSwitches[k] = m.switches[k];
        if (m.countMode3)
            w->workFlags |= SC_WF_NO_RUN_MERGE;
        ctx->tempRegCount = m.tempRegs;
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
