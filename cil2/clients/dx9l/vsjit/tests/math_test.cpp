// The processor probes (the common layer's and the JIT's) over processors a
// table describes, and the power and exponential routines against libm.
#include <cfenv>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>
#include "math/math.h"
#include "os/os.h"
#include "vsjit/jit.h"

namespace
{

constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;

struct ProbeCase {
    const char *name;
    uint32_t cpuid;                // 0: the ID bit does not toggle
    uint32_t maxLeaf, leaf1Edx;    // leaf 0 EAX, leaf 1 EDX
    uint32_t maxExtended, ext1Edx; // leaf 0x80000000 EAX, leaf 0x80000001 EDX
    uint32_t ext8Eax;              // leaf 0x80000008 EAX
    uint32_t msw;
    uint32_t mathFlags;
    uint32_t jitResult;
};

const ProbeCase kProbeCases[] = {
    {"NoCpuid", 0, 5, kMmx | kSse | kSse2, 0x80000008u, 0, 0x3000, 0, 0, 0},
    {"MaximumLeafZero", 1, 0, kMmx | kSse | kSse2, 0x80000008u, 1u << 31, 0x3000, 0, kMathAddressSizes, 0},
    {"Sse2", 1, 1, kMmx | kSse | kSse2, 0x80000008u, 1u << 31, 0x3000, 0,
     kMathCpuid | kMathMmx | kMathSse | kMathSse2 | kMathAddressSizes, 2},
    {"SseWithoutSse2AndExtendedBit31", 1, 1, kMmx | kSse, 0x80000001u, 1u << 31, 0x3000, 0,
     kMathCpuid | kMathMmx | kMathSse | kMathExtendedLeafBit31, 1},
    {"Leaf8NotReached", 1, 1, kMmx | kSse | kSse2, 0x80000004u, 0, 0x3000, 0,
     kMathCpuid | kMathMmx | kMathSse | kMathSse2, 2},
    {"Leaf8HalfSet", 1, 1, kMmx | kSse | kSse2, 0x80000008u, 0, 0x1000, 0,
     kMathCpuid | kMathMmx | kMathSse | kMathSse2, 2},
    {"NoMmx", 1, 1, kSse | kSse2, 0, 0, 0, 0, kMathCpuid | kMathSse | kMathSse2, 0},
    {"SseButFpuEmulated", 1, 1, kMmx | kSse | kSse2, 0, 0, 0, 0x4,
     kMathCpuid | kMathMmx | kMathSse | kMathSse2, 0},
    {"MmxOnly", 1, 1, kMmx, 0, 0, 0, 0, kMathCpuid | kMathMmx, 0},
};

class Probe : public ::testing::TestWithParam<ProbeCase>
{
  protected:
    void TearDown() override { osSetCpuModel(nullptr); }
};

TEST_P(Probe, FlagsAndJitLevel)
{
    const ProbeCase &c = GetParam();
    const OsCpuidAnswer answers[] = {
        {0, {c.maxLeaf, 0, 0, 0}},
        {1, {0, 0, 0, c.leaf1Edx}},
        {0x80000000u, {c.maxExtended, 0, 0, 0}},
        {0x80000001u, {0, 0, 0, c.ext1Edx}},
        {0x80000008u, {c.ext8Eax, 0, 0, 0}},
    };
    const OsCpuModel model = {c.cpuid, c.msw, answers, 5};
    osSetCpuModel(&model);
    uint32_t flags = 0xDEAD;
    mathDetectCpuFeatures(&flags);
    EXPECT_EQ(flags, c.mathFlags);
    EXPECT_EQ(jitProbeCpuFeatures(), c.jitResult);
}

INSTANTIATE_TEST_SUITE_P(Table, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const auto &test) { return std::string(test.param.name); });

// The processor this runs on: the model's absence reads the real one.
TEST(ProbeHost, TheRealProcessorHasSse2)
{
    uint32_t flags = 0;
    mathDetectCpuFeatures(&flags);
    EXPECT_EQ(flags & 0xF, kMathCpuid | kMathMmx | kMathSse | kMathSse2);
    EXPECT_EQ(jitProbeCpuFeatures(), 2u);
}

uint16_t X87Control()
{
    uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

// Within a few float steps of the double reference.
void ExpectNear(float got, double want)
{
    EXPECT_NEAR(got, want, std::fabs(want) * 4e-7 + 1e-38) << got << " vs " << want;
}

TEST(MathRoutines, PowerAndExponentialAgainstLibm)
{
    ExpectNear(mathPowX87(2.0f, 10.0f), 1024.0);
    ExpectNear(mathPowX87(0.5f, 2.0f), 0.25);
    ExpectNear(mathExpX87(0.0f), 1.0);
    ExpectNear(mathExpX87(-1.0f), 0.36787944117144233);
    const float bases[] = {1e-6f, 0.125f, 0.9f, 1.0f, 1.5f, 3.0f, 77.0f, 1e6f};
    const float powers[] = {-8.0f, -1.5f, -0.25f, 0.0f, 0.5f, 1.0f, 2.2f, 5.0f};
    for (float x : bases) {
        for (float y : powers) {
            const double want = std::pow(double(x), double(y));
            if (want < 1e38 && want > 1e-37) // results a float holds
                ExpectNear(mathPowX87(x, y), want);
        }
    }
    for (float x : {-60.0f, -10.0f, -0.3f, 0.001f, 1.0f, 7.5f, 50.0f, 88.0f})
        ExpectNear(mathExpX87(x), std::exp(double(x)));
    // The x87 power answers what it cannot compute as the C run-time does.
    for (float x : {0.0f, -0.0f, -2.0f, -8.0f}) {
        for (float y : {2.0f, 3.0f, 0.5f, -1.0f}) {
            const float crt = mathPowCrt(x, y);
            if (std::isnan(crt)) {
                EXPECT_TRUE(std::isnan(mathPowX87(x, y)));
            } else {
                EXPECT_EQ(mathPowX87(x, y), crt) << x << "^" << y;
            }
        }
    }
    EXPECT_EQ(mathPowX87(INFINITY, 2.0f), INFINITY);
    EXPECT_EQ(mathExpX87(-INFINITY), 0.0f);
    EXPECT_TRUE(std::isnan(mathExpX87(NAN)));
}

TEST(MathRoutines, TheCallersRoundingIsKept)
{
    const uint16_t control = X87Control();
    const int rounding = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const uint16_t before = X87Control();
        volatile float sink = mathPowX87(3.0f, 1.7f) + mathExpX87(2.3f);
        (void)sink;
        EXPECT_EQ(X87Control(), before);
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(rounding);
    EXPECT_EQ(X87Control(), control);
}

// The first selection of the process chooses; later ones change nothing.
TEST(MathRoutines, SelectionHappensOncePerProcess)
{
    mathResetSelection();
    EXPECT_EQ(mathPow, &mathPowFloat);
    EXPECT_EQ(mathExp, &mathExpFloat);
    EXPECT_NEAR(mathPow(2.0f, 10.0f), 1024.0f, 1e-3f);
    EXPECT_NEAR(mathExp(-1.0f), 0.36787944f, 1e-6f);
    mathSelectRoutines(kMathCpuid | kMathSse2);
    EXPECT_EQ(mathPow, &mathPowX87);
    EXPECT_EQ(mathExp, &mathExpX87);
    mathSelectRoutines(0);
    EXPECT_EQ(mathPow, &mathPowX87);
    mathResetSelection();
    mathSelectRoutines(0);
    EXPECT_EQ(mathPow, &mathPowCrt);
    mathResetSelection();
}

} // namespace
