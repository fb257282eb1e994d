// Queries, draw time stamps and report counters answered from the reports
// the simulated engine writes, through the kernel driver; and the emulated
// float addition against an integer reference of its rules.
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "query/query.h"
#include "sim/sandbox.h"
#include "upload/tests/upload_fixture.h"

namespace
{

using simhw::PacketKind;

// Shared base of the query, time-stamp and counter tests. It keeps the queries a test makes and
// gives their blocks back while the device still exists, which is why TearDown destroys them
// before the base fixture runs its own.
class QueryTest : public UploadFixture
{
  protected:
    void TearDown() override
    {
        for (CilQuery &q : queries_)
            cilDestroyQuery(&q, &device_);
        UploadFixture::TearDown();
    }
    CilQuery *Make(uint32_t type)
    {
        queries_.emplace_back();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_EQ(cilCreateQuery(&queries_.back(), &device_, type, 0), S_OK);
        return &queries_.back();
    }
    // Joins the two 32-bit halves of the begin value: low 0x23456789 and high 1 give 0x123456789.
    uint64_t Begin(const CilQuery *q, uint32_t g = 0)
    {
        return uint64_t(q->results[g][1]) << 32 | q->results[g][0];
    }
    uint64_t End(const CilQuery *q, uint32_t g = 0)
    {
        return uint64_t(q->results[g][3]) << 32 | q->results[g][2];
    }

    // A deque, because Make hands out pointers to its elements and adding at the end must not move
    // the earlier ones.
    std::deque<CilQuery> queries_;
};

TEST_F(QueryTest, AnEventIsReadyExactlyWhenTheEngineWroteItsNumber)
{
    CilQuery *q = Make(kCilQueryEvent);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    const uint32_t n = q->sequence;
    uint32_t word = 0;
    // The event's number is written at byte 16 of the block, where the end report of the other
    // types starts. Pre-set to n - 1, it cannot match before the engine writes n.
    std::memcpy(&word, q->cpu + 16, 4);
    EXPECT_EQ(word, n - 1) << "pre-set below the number";
    EXPECT_EQ(cilGetQueryData(q, &device_), 1u);
    EXPECT_EQ(q->results[0][0], 0u);
    Submit();
    EXPECT_EQ(cilGetQueryData(q, &device_), 0u);
    EXPECT_EQ(q->results[0][0], 1u);
    // Type 16 is the first one refused, as 0 to 15 are accepted. The element is removed again so
    // that TearDown does not destroy a query that was never created.
    EXPECT_EQ(cilCreateQuery(&queries_.emplace_back(), &device_, 16, 0), E_INVALIDARG);
    queries_.pop_back();
}

TEST_F(QueryTest, AQueryEndedTwiceWaitsForItsFence)
{
    CilQuery *q = Make(kCilQueryOcclusion);
    ASSERT_EQ(cilBeginQuery(q, &device_), S_OK);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    Submit();
    // Ended again before it was read: the new end carries a fence.
    engine_->Hold();
    // The first end has already landed, so the block may hold an old finished report. The fence is
    // what keeps that one from being taken for the answer of the second end.
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    EXPECT_TRUE(q->state & kCilQueryReissued);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(cilGetQueryData(q, &device_), 1u) << "the fence has not landed";
    engine_->Release();
    Submit();
    EXPECT_EQ(cilGetQueryData(q, &device_), 0u);
    EXPECT_FALSE(q->state & kCilQueryReissued);
}

TEST_F(QueryTest, TimeStampsFollowTheClockAndOcclusionTheScriptedCount)
{
    CilQuery *first = Make(kCilQueryTimeStamp), *second = Make(kCilQueryTimeStamp);
    ASSERT_EQ(cilEndQuery(first, &device_), S_OK);
    // The first stamp has to be taken before the clock moves on, so it is submitted on its own.
    Submit();
    sim::ClockAdvance(5000);
    ASSERT_EQ(cilEndQuery(second, &device_), S_OK);
    Submit();
    ASSERT_EQ(cilGetQueryData(first, &device_), 0u);
    ASSERT_EQ(cilGetQueryData(second, &device_), 0u);
    EXPECT_GT(End(first), 0u);
    EXPECT_GE(End(second), End(first) + 5000);

    CilQuery *occlusion = Make(kCilQueryOcclusion);
    engine_->SetOcclusionCount(100);
    ASSERT_EQ(cilBeginQuery(occlusion, &device_), S_OK);
    // The begin must execute while the scripted count is still 100. If both reports went out in
    // one submission after the change, they would both read 1234.
    Submit();
    engine_->SetOcclusionCount(1234);
    ASSERT_EQ(cilEndQuery(occlusion, &device_), S_OK);
    Submit();
    ASSERT_EQ(cilGetQueryData(occlusion, &device_), 0u);
    EXPECT_EQ(Begin(occlusion), 100u);
    EXPECT_EQ(End(occlusion), 1234u);
    // The family-14 occlusion report word.
    EXPECT_EQ(occlusion->reportWord, 0x51015800u);
}

TEST_F(QueryTest, ReportIdsRunModulo1024)
{
    CilQuery *q = Make(4);
    // The last id before the wrap: this begin takes 1023 and the next one takes 0. The low ten
    // bits of the report word carry the id.
    device_.reportIdCounter = 1023;
    ASSERT_EQ(cilBeginQuery(q, &device_), S_OK);
    EXPECT_EQ(q->sequence, 1023u);
    EXPECT_EQ(q->reportWord & 0x3FF, 1023u);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    EXPECT_EQ(q->reportWord & 0xE00000, 0x600000u) << "the end form";
    ASSERT_EQ(cilBeginQuery(q, &device_), S_OK);
    EXPECT_EQ(q->sequence, 0u);
    EXPECT_EQ(q->reportWord & 0x3FF, 0u);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    // The reports still waiting are submitted before TearDown gives the block back.
    Submit();
}

// A counter report (the predicate form) answers once its end landed, with
// its begin and end values apart.
TEST_F(QueryTest, ACounterReportAnswersWithItsBeginAndEnd)
{
    CilQuery *q = Make(4);
    engine_->SetOcclusionCount(100);
    ASSERT_EQ(cilBeginQuery(q, &device_), S_OK);
    Submit();
    engine_->SetOcclusionCount(250);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    EXPECT_EQ(cilGetQueryData(q, &device_), 1u) << "not submitted yet";
    Submit();
    ASSERT_EQ(cilGetQueryData(q, &device_), 0u);
    EXPECT_EQ(Begin(q), 100u);
    EXPECT_EQ(End(q), 250u);
}

// Runs the query tests' helpers on a device with two linked GPUs. SetUp calls MmTest's directly,
// so the set-up of the fixtures in between does not run, and the device is made here instead.
class TwoGpuQueryTest : public QueryTest
{
  protected:
    void SetUp() override
    {
        // Set before the base set-up runs, so that it sees two links.
        links_ = 2;
        MmTest::SetUp();
        // A failed ASSERT inside the base set-up only returns from that function, so this one has
        // to check and stop by itself.
        if (HasFatalFailure())
            return;
        // The context from the base set-up is destroyed before CreateDevice, and the command
        // buffer size is then read from the context in the same slot.
        cmDestroyContext(&contexts_[0]);
        ASSERT_EQ(CreateDevice(2), S_OK);
        device_.commandBufferDwords = contexts_[0].commandSize;
    }
};

TEST_F(TwoGpuQueryTest, ANarrowedMaskReadsOnlyItsGpu)
{
    CilQuery *q = Make(kCilQueryOcclusion);
    EXPECT_EQ(q->gpuMask, 3u);
    // Bits 1 and 2 are set. Narrowed by the device's mask 3 this leaves 2, so GPU 1 alone must
    // report and be waited for.
    q->gpuMask = 0x6; // GPU 1, and one the device does not have
    // GPU 1's commands run on the second board's engine.
    engine_->SetOcclusionCount(5);
    // Different counts on the two engines show which one answered: 77 can only come from the
    // second board.
    simhw::CommandEngine::Of(*simdxgk::Hardware(index_ + 1))->SetOcclusionCount(77);
    ASSERT_EQ(cilBeginQuery(q, &device_), S_OK);
    ASSERT_EQ(cilEndQuery(q, &device_), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // Moves the clock frame by frame and runs the deferred calls, so that the flushed work can
    // finish on both boards.
    for (int i = 0; i < 20; i++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    // Starts at 1 so that the 0 read back is really from memory. Byte 28 is the ready word of GPU
    // 0's end report: the record starts at 16, with the 8-byte value and the status before the
    // ready word.
    uint32_t ready0 = 1;
    std::memcpy(&ready0, q->cpu + 28, 4);
    EXPECT_EQ(ready0, 0u) << "GPU 0 wrote no report";
    ASSERT_EQ(cilGetQueryData(q, &device_), 0u);
    EXPECT_EQ(End(q, 1), 77u);
    EXPECT_EQ(End(q, 0), 0u);
}

// ---- Draw time stamps --------------------------------------------------------

class TimeStampTest : public QueryTest
{
  protected:
    // Stands for one draw: the start stamp is written into a reservation and committed, the clock
    // moves by 300, and cilRecordTimeStamp adds the end stamp. The start must come first, as the
    // second call completes the record it opened.
    void Draw(uint32_t kind)
    {
        uint32_t *start = nullptr;
        __CmSpaceRequest space = {};
        space.count = 4;
        space.writePointer = &start;
        ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
        uint32_t *at = start;
        cilEmitTimeStamp(&device_, kind, &at);
        // Commits what the cursor advanced by, not the four dwords asked for.
        cmCommit(&head_, 0, uint32_t(at - start));
        sim::ClockAdvance(300);
        cilRecordTimeStamp(&device_, &contexts_[0]);
    }
    // Gives an empty string when the file does not exist, which is how a test sees that nothing
    // was written. Binary mode keeps the carriage returns.
    std::string Csv(uint32_t frame)
    {
        char name[64];
        std::snprintf(name, sizeof name, "c:\\dump\\DUMP\\BRIDGE%04u.CSV", frame);
        std::ifstream file(sim::sandbox::HostPath(std::string(name)), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

TEST_F(TimeStampTest, AFrameOfDrawsGivesItsCsv)
{
    std::strcpy(device_.options.QxGSZ_ChipImage_Command_Dump_Path, "c:\\dump\\");
    // The DUMP directory is created in advance, under the path the dump option names.
    std::filesystem::create_directories(sim::sandbox::HostPath(std::string("c:\\dump\\DUMP")));
    cilDumpTimeStamps(&device_); // an empty list writes nothing
    EXPECT_EQ(Csv(0), "");
    Draw(4);
    Draw(11);
    cilDumpTimeStamps(&device_);
    const std::string csv = Csv(0);
    std::istringstream lines(csv);
    std::string header, one, two;
    std::getline(lines, header);
    std::getline(lines, one);
    std::getline(lines, two);
    // getline removes the line feed only, so the carriage return left at the end shows that the
    // lines end in both.
    EXPECT_EQ(header, "FrameNum,DrawNum,Type,TimeStamp\r");
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // time itself open.
    EXPECT_EQ(one.rfind("0,0,Indexed_TRIANGLELIST,", 0), 0u) << one;
    EXPECT_EQ(two.rfind("0,1,TRIANGLELIST,", 0), 0u) << two;
    // The time is the last column, taken from behind the last comma; stoll stops at the carriage
    // return.
    EXPECT_GE(std::stoll(one.substr(one.rfind(',') + 1)), 0) << "end not before start";
    // Two dumps were called but the count is 1, so the dump with an empty list did not advance it.
    EXPECT_EQ(device_.timeStampFrame, 1u);
    EXPECT_EQ(device_.timeStampList, nullptr);
    // A path over MAX_PATH writes nothing.
    std::memset(device_.options.QxGSZ_ChipImage_Command_Dump_Path, 'd', 255);
    // 255 characters of path plus the 19 of DUMP\BRIDGE0001.CSV make 274, above the 260 of
    // MAX_PATH. The list must be emptied even though no file is written.
    device_.options.QxGSZ_ChipImage_Command_Dump_Path[255] = 0;
    Draw(7);
    cilDumpTimeStamps(&device_);
    EXPECT_EQ(device_.timeStampList, nullptr);
}

// ---- Report counters ---------------------------------------------------------

TEST_F(QueryTest, ACounterWriteSelectsOnceAndLandsInTheSharedPool)
{
    ASSERT_NE(device_.sharedPool, nullptr);
    // No counter is selected at first. Since -1 differs from 66, the first write has to emit the
    // select.
    EXPECT_EQ(device_.reportCounterType, -1);
    int32_t chunk = -1, block = -1;
    ASSERT_EQ(gpuPoolGetBlock(&device_, device_.sharedPool, &chunk, &block), S_OK);
    // A value wider than 32 bits, so that a lost upper half would show.
    engine_->SetCounterValue(0x123456789ull);
    CilReportRequest request = {uint32_t(chunk), uint32_t(block), 66, 1};
    ASSERT_EQ(cilEmitQueryReport(&device_, &request, nullptr), S_OK);
    EXPECT_EQ(request.pending, 0u);
    // Same type and same block again: this write goes out without a second select.
    ASSERT_EQ(cilEmitQueryReport(&device_, &request, nullptr), S_OK);
    Submit();
    EXPECT_EQ(engine_->CounterSelects(), std::vector<uint32_t>{0x4810A800u}) << "selected once";
    const uint8_t *cpu =
        static_cast<const uint8_t *>(gpuPoolMapBlock(device_.sharedPool, &device_, chunk, block));
    uint64_t value = 0;
    std::memcpy(&value, cpu, 8);
    EXPECT_EQ(value, 0x123456789ull);
    gpuPoolFreeBlock(device_.sharedPool, chunk, block);
    // The chunk exists but block 5000 is past its end; the next request names a chunk the pool
    // does not have. Both are refused before anything is reserved.
    CilReportRequest outside = {uint32_t(chunk), 5000, 1, 1};
    EXPECT_EQ(cilEmitQueryReport(&device_, &outside, nullptr), E_INVALIDARG);
    CilReportRequest noChunk = {999, 0, 1, 1};
    EXPECT_EQ(cilEmitQueryReport(&device_, &noChunk, nullptr), E_INVALIDARG);
}

// ---- The emulated float addition ------------------------------------------------

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}
float Float(uint32_t b)
{
    return std::bit_cast<float>(b);
}

// The rules written over integers apart from the adder: each operand is
// m * 2^(e - 150); the smaller one is cut to the larger one's unit, the sum
// rounded half up to 24 bits, flushed below the normal range.
uint32_t Reference(uint32_t a, uint32_t b)
{
    const uint32_t ea = a >> 23 & 0xFF, eb = b >> 23 & 0xFF;
    const bool nanA = ea == 255 && (a & 0x7FFFFF), nanB = eb == 255 && (b & 0x7FFFFF);
    const bool infA = ea == 255 && !nanA, infB = eb == 255 && !nanB;
    if (nanA || nanB || (infA && infB && (a >> 31) != (b >> 31)))
        return 0x7FC00000;
    if (infA)
        return a;
    if (infB)
        return b;
    // Anding the operands keeps the sign bit only if both have it, so -0 comes from two negative
    // zeros or subnormals alone.
    if (ea == 0 && eb == 0)
        return (a & b) & 0x80000000;
    if (ea == 0)
        return b;
    if (eb == 0)
        return a;
    const uint32_t top = ea > eb ? ea : eb;
    auto scaled = [top](uint32_t x) {
        const uint32_t e = x >> 23 & 0xFF;
        const int64_t m = int64_t((x & 0x7FFFFF) | 0x800000);
        // A 24-bit mantissa is already cut to 0 at a distance of 24; the limit of 40 keeps the
        // shift within 64 bits. The sign is applied after the division, so negative operands are
        // cut toward zero too.
        const int64_t magnitude = top - e >= 40 ? 0 : m / (int64_t(1) << (top - e));
        return x >> 31 ? -magnitude : magnitude;
    };
    const int64_t sum = scaled(a) + scaled(b);
    if (sum == 0)
        return 0;
    const uint32_t sign = sum < 0 ? 0x80000000u : 0;
    uint64_t m = uint64_t(sum < 0 ? -sum : sum);
    // The zero sum has returned above, as __builtin_clzll is undefined for 0.
    int length = 64 - __builtin_clzll(m);
    if (length > 24) {
        const int cut = length - 24;
        // The highest cut bit is read before the shift drops it. For 0x1000001 the length is 25
        // and the cut 1, so 0x800000 is rounded up to 0x800001.
        const bool half = (m >> (cut - 1)) & 1;
        m >>= cut;
        if (half)
            m++;
        // Rounding up 24 set bits gives 2^24, one bit too long, so it is halved and the exponent
        // grows by one through length.
        if (m == (1u << 24)) {
            m >>= 1;
            length++;
        }
    } else {
        m <<= 24 - length;
    }
    // Length counts bits, so 24 means no change of exponent: a top of 127 with a length of 25
    // gives 128.
    const int exponent = int(top) + length - 24;
    if (exponent <= 0)
        return sign;
    if (exponent >= 255)
        return sign | 0x7F800000;
    return sign | uint32_t(exponent) << 23 | (uint32_t(m) & 0x7FFFFF);
}

TEST(SoftFloatTest, ThePartsVectors)
{
    const float ulp = std::ldexp(1.0f, -23);
    // The mantissas add to 0x1000001, and the lowest bit is exactly half a unit of the result, so
    // it is rounded up to 0x800001 with exponent 128.
    EXPECT_EQ(cilSoftFloatAdd(1.0f, 1.0f + ulp), 2.0f + 2 * ulp) << "round half up";
    EXPECT_EQ(cilSoftFloatAdd(1.0f, std::ldexp(1.0f, -24)), 1.0f) << "cut before the addition";
    // The exact difference is 2^-127, a subnormal. The results are compared as bits because -0
    // equals 0 and a NaN is unequal to itself as floats.
    EXPECT_EQ(Bits(cilSoftFloatAdd(1.5f * std::ldexp(1.0f, -126), -std::ldexp(1.0f, -126))), 0u) << "flushed";
    EXPECT_EQ(Bits(cilSoftFloatAdd(INFINITY, -INFINITY)), 0x7FC00000u);
    EXPECT_EQ(cilSoftFloatAdd(INFINITY, 1.0f), INFINITY);
    EXPECT_EQ(Bits(cilSoftFloatAdd(-0.0f, -0.0f)), 0x80000000u);
    EXPECT_EQ(Bits(cilSoftFloatAdd(-0.0f, 0.0f)), 0u);
    EXPECT_EQ(cilSoftFloatAdd(std::ldexp(1.0f, -140), 3.0f), 3.0f) << "a subnormal counts as zero";
    EXPECT_EQ(cilSoftFloatAdd(3e38f, 3e38f), INFINITY);
}

TEST(SoftFloatTest, AMillionRandomPairsFollowTheRules)
{
    // The fixed seed gives the same million pairs on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> any;
    for (int i = 0; i < 1000000; i++) {
        uint32_t a = any(random), b = any(random);
        if (i % 3 == 1) // near exponents, where cutting and rounding matter
            b = (b & 0x807FFFFF) | (((a >> 23 & 0xFF) + (b & 3)) & 0xFF) << 23;
        const uint32_t got = Bits(cilSoftFloatAdd(Float(a), Float(b)));
        const uint32_t want = Reference(a, b);
        // Any two NaNs count as equal, whatever their payload.
        const bool bothNan = (got & 0x7FFFFFFF) > 0x7F800000 && (want & 0x7FFFFFFF) > 0x7F800000;
        if (got != want && !bothNan) {
            ASSERT_EQ(got, want) << std::hex << a << " + " << b;
        }
    }
}

TEST(SoftFloatTest, AdjustBelowSum)
{
    EXPECT_EQ(Bits(cilAdjustBelowSum(0.0f, 5.0f)), 0u) << "n = 0 unchanged";
    for (float x : {1.0f, 3.1f, 1000.25f, -7.5f, 1e-30f})
        for (float n : {0.3f, 1.7f, 123.456f, -2.2f}) {
            // The result must satisfy the bound under the emulated addition itself and may not
            // grow in magnitude, for negative n as well.
            const float m = cilAdjustBelowSum(n, x);
            EXPECT_LE(cilSoftFloatAdd(m, cilSoftFloatAdd(x, -m)), x) << n << " " << x;
            EXPECT_LE(std::fabs(m), std::fabs(n));
        }
    EXPECT_TRUE(std::isnan(cilAdjustBelowSum(NAN, 1.0f)));
    EXPECT_EQ(cilAdjustBelowSum(1.0f, NAN), 1.0f) << "a NaN comparison ends the loop";
}

} // namespace
