// The address-setter reload: where a fetch or an intruder issues between the
// address setter and a relatively addressed reader, the setter's source is
// kept in a fresh temporary and the address is set again after it (the
// setter moved when it has one reader, a copy of it otherwise).
#include "compiler/sched/tests/sched_harness.h"

namespace
{

enum class Between {
    Fetch,       // a load overwrites the setter's source between it and the last reader
    Overwriting, // an overwriting instruction right after a plain one
};

struct ReloadCase {
    const char *name;
    Between between;
    bool readerBefore; // a second reader between the setter and the intruder
    ULONG chipFeatures;
};

void PrintTo(const ReloadCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReloadTest : public ::testing::TestWithParam<ReloadCase>, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }

    // The index value, the setter reading it, optionally a first reader, the
    // instruction between, then the last reader and the outputs.
    struct Built {
        EuInstr *setter, *between, *first, *last;
    };
    Built build(const ReloadCase &c)
    {
        const LONG b = straight();
        const ULONG index = temp(20);
        imm(b, index, 2);
        imm(b, temp(24), 1);
        EuInstr *s = setter(b, index, 1);
        // The first reader reads the index value, so that the instruction
        // overwriting it comes after.
        EuInstr *first = c.readerBefore ? relative(b, temp(1), index) : nullptr;
        EuInstr *mid = nullptr;
        if (c.between == Between::Fetch) {
            mid = load(b, index, temp(24));
        } else {
            mid = add(0, b, index, in(1, 2), in(1, 2));
            mid->opcode = EU_RCP;
            mid->flags |= SC_SCHED_TEX_OVERWRITE;
        }
        EuInstr *last = relative(b, temp(2), index);
        add(0, b, out(0, 0), temp(2), c.readerBefore ? temp(1) : in(0, 1));
        finish(b);
        return Built{s, mid, first, last};
    }
};

TEST_P(ReloadTest, SetsTheAddressAgainAfterWhatCameBetween)
{
    const ReloadCase &c = GetParam();
    options.chipFeatures = c.chipFeatures;
    const Built x = build(c);
    mainScheduler();
    ASSERT_EQ(schedule(), S_OK);
    EXPECT_EQ(fault, "") << listsText(ctx.get());
    EXPECT_EQ(same(7), "") << listsText(ctx.get());
    const std::vector<EuInstr *> l = list(2);
    // The move of the setter's source into a fresh temporary, its wait, the
    // setter reading the temporary.
    auto at = [&](const EuInstr *in) { return std::find(l.begin(), l.end(), in) - l.begin(); };
    const ptrdiff_t s = at(x.setter);
    ASSERT_LT(s, static_cast<ptrdiff_t>(l.size()));
    EXPECT_EQ(x.setter->src[0].kind, EU_KIND_GENERAL);
    const ULONG t = x.setter->src[0].reg;
    EXPECT_GE(t, SC_REG_SECOND_COUNTER_BASE) << listsText(ctx.get());
    const EuInstr *move = nullptr;
    for (const EuInstr *in : l)
        if (in->opcode == EU_MOV && in->dst.reg == t)
            move = in;
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->src[0].reg, temp(20));
    EXPECT_GE(gap(l, move, x.setter), SC_SCHED_LATENCY);
    // The address is set after the instruction between, and read eleven
    // slots later.
    const EuInstr *again = x.setter;
    if (c.readerBefore) {
        EXPECT_LT(at(x.setter), at(x.first));
        again = nullptr;
        for (ptrdiff_t k = at(x.between); k < static_cast<ptrdiff_t>(l.size()); ++k)
            if (l[k]->opcode == EU_SETA && l[k] != x.setter)
                again = l[k];
        ASSERT_NE(again, nullptr) << listsText(ctx.get());
        EXPECT_EQ(again->src[0].reg, t);
        EXPECT_EQ(again->src[1].reg, 1u);
    }
    EXPECT_GT(at(again), at(x.between));
    EXPECT_LT(at(again), at(x.last));
    EXPECT_GE(gap(l, again, x.last), SC_SCHED_ADDR_LATENCY);
    ASSERT_TRUE(again->next != nullptr && again->next->opcode == EU_NOP);
    EXPECT_EQ(again->next->src[0].reg, SC_SCHED_ADDR_LATENCY - 1);
    // Under the chip bits the empty cycle after the reciprocal stays before
    // the new setter.
    if (c.between == Between::Overwriting) {
        const bool chip = (c.chipFeatures & 0x3030300u) != 0;
        EXPECT_EQ(again->prev == x.between, !chip);
        if (chip) {
            EXPECT_EQ(again->prev->opcode, static_cast<ULONG>(EU_NOP));
            EXPECT_EQ(again->prev->prev, x.between);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadTest,
    ::testing::Values(ReloadCase{"FetchWithOneReaderMovesTheSetter", Between::Fetch, false, 0},
                      ReloadCase{"FetchBetweenTwoReadersCopiesTheSetter", Between::Fetch, true, 0},
                      ReloadCase{"OverwriteWithOneReaderMovesTheSetter", Between::Overwriting, false, 0},
                      ReloadCase{"OverwriteBetweenTwoReadersCopiesTheSetter", Between::Overwriting, true, 0},
                      ReloadCase{"ChipBitsMoveThePointPastTheEmptyCycle", Between::Overwriting, false,
                                 0x100u}),
    [](const ::testing::TestParamInfo<ReloadCase> &i) { return std::string(i.param.name); });

class ReloadLimits : public ::testing::Test, public SchedHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_F(ReloadLimits, NoTemporaryLeftFailsWithNotImplementedAndKeepsTheListsWhole)
{
    const LONG b = straight();
    imm(b, temp(20), 2);
    EuInstr *s = setter(b, temp(20));
    load(b, temp(20), temp(20));
    relative(b, temp(2), temp(20));
    add(0, b, out(0, 0), temp(2), in(0, 1));
    finish(b);
    mainScheduler();
    ASSERT_EQ(scBuildDefUseAllClasses(ctx.get()), S_OK);
    // The counter names the last temporary of its space.
    ctx->work->euTempCursor = SC_EU_TEMP_CURSOR_RESET + (kScSecondCounterTemps.end - kScSecondCounterTemps.first) - 1;
    EXPECT_EQ(scScheduleFunction(ctx.get(), 0), E_NOTIMPL);
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
    EXPECT_EQ(s->src[0].reg, temp(20)) << "the setter still reads its own source";
}

} // namespace
