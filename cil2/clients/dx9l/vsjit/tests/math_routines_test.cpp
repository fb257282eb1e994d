// The JIT's math routines run on four lanes through a trampoline that fills
// every other register with a pattern and records them all after the call:
// values against double libm, the special values, the MMX and SSE2 forms
// bit for bit, and the registers each routine may clobber.
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include "os/os.h"
#include "vsjit/math_routines.h"

extern "C" void qxjitCallHelper(void (*routine)(), const float *in0, const float *in1, float *out,
                                uint32_t *regs, const uint32_t *patterns);

__asm__(".intel_syntax noprefix\n"
        ".pushsection .text\n"
        ".globl qxjitCallHelper\n"
        "qxjitCallHelper:\n"
        "    push ebp\n"
        "    push ebx\n"
        "    push esi\n"
        "    push edi\n"
        "    mov ecx, [esp+24]\n"
        "    movups xmm0, [ecx]\n"
        "    mov ecx, [esp+28]\n"
        "    movups xmm1, [ecx]\n"
        "    mov ecx, [esp+40]\n"
        "    movups xmm2, [ecx+32]\n"
        "    movups xmm3, [ecx+48]\n"
        "    movups xmm4, [ecx+64]\n"
        "    movups xmm5, [ecx+80]\n"
        "    movups xmm6, [ecx+96]\n"
        "    movups xmm7, [ecx+112]\n"
        "    movq mm0, [ecx+0]\n"
        "    movq mm1, [ecx+16]\n"
        "    movq mm2, [ecx+32]\n"
        "    movq mm3, [ecx+48]\n"
        "    movq mm4, [ecx+64]\n"
        "    movq mm5, [ecx+80]\n"
        "    movq mm6, [ecx+96]\n"
        "    movq mm7, [ecx+112]\n"
        "    mov eax, [esp+20]\n"
        "    mov ebx, 0x0B0B0B0B\n"
        "    mov ecx, 0x0C0C0C0C\n"
        "    mov edx, 0x0D0D0D0D\n"
        "    mov esi, 0x05050505\n"
        "    mov edi, 0x07070707\n"
        "    mov ebp, 0x0E0E0E0E\n"
        "    call eax\n"
        "    push eax\n"
        "    mov eax, [esp+40]\n"
        "    mov [eax+4], ecx\n"
        "    mov [eax+8], edx\n"
        "    mov [eax+12], ebx\n"
        "    mov [eax+16], esi\n"
        "    mov [eax+20], edi\n"
        "    mov [eax+24], ebp\n"
        "    pop ecx\n"
        "    mov [eax], ecx\n"
        "    movups [eax+32], xmm0\n"
        "    movups [eax+48], xmm1\n"
        "    movups [eax+64], xmm2\n"
        "    movups [eax+80], xmm3\n"
        "    movups [eax+96], xmm4\n"
        "    movups [eax+112], xmm5\n"
        "    movups [eax+128], xmm6\n"
        "    movups [eax+144], xmm7\n"
        "    movq [eax+160], mm0\n"
        "    movq [eax+168], mm1\n"
        "    movq [eax+176], mm2\n"
        "    movq [eax+184], mm3\n"
        "    movq [eax+192], mm4\n"
        "    movq [eax+200], mm5\n"
        "    movq [eax+208], mm6\n"
        "    movq [eax+216], mm7\n"
        "    emms\n"
        "    mov ecx, [esp+32]\n"
        "    movups [ecx], xmm0\n"
        "    pop edi\n"
        "    pop esi\n"
        "    pop ebx\n"
        "    pop ebp\n"
        "    ret\n"
        ".popsection\n"
        ".att_syntax prefix\n");

namespace
{

// The values the trampoline puts in xmm2-xmm7 (16 bytes each, from byte 32)
// and mm0-mm7 (the first 8 bytes of each 16).
const uint32_t kPatterns[32] = {
    0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x20202020, 0x21212121, 0x22222222, 0x23232323,
    0x30303030, 0x31313131, 0x32323232, 0x33333333, 0x40404040, 0x41414141, 0x42424242, 0x43434343,
    0x50505050, 0x51515151, 0x52525252, 0x53535353, 0x60606060, 0x61616161, 0x62626262, 0x63636363,
    0x70707070, 0x71717171, 0x72727272, 0x73737373, 0x80808080, 0x81818181, 0x82828282, 0x83838383};

// Registers after a call: eax, ecx, edx, ebx, esi, edi, ebp, then xmm0-7
// and mm0-7.
struct Registers {
    uint32_t gp[8];
    uint32_t xmm[8][4];
    uint32_t mm[8][2];
};
static_assert(sizeof(Registers) == 224);

struct Lanes {
    float v[4];
};

Lanes Call(void (*routine)(), Lanes a, Lanes b = {}, Registers *regs = nullptr)
{
    Registers scratch;
    Lanes out;
    qxjitCallHelper(routine, a.v, b.v, out.v, reinterpret_cast<uint32_t *>(regs ? regs : &scratch),
                    kPatterns);
    return out;
}

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Register sets: bit n of xmm / mm / gp (eax 0, ecx 1, edx 2).
// The installed routines (the block is made once for the process).
const JitMathRoutines &R()
{
    static const JitMathRoutines *routines = [] {
        jitInstallMathRoutines();
        return jitMathRoutines();
    }();
    return *routines;
}

struct Clobbers {
    const char *name;
    JitRoutine JitMathRoutines::*routine;
    uint32_t xmm, mm, gp;
};
const Clobbers kClobbers[] = {
    {"Sin", &JitMathRoutines::sin, 0xCF, 0, 0},
    {"Cos", &JitMathRoutines::cos, 0x0F, 0, 0},
    {"Exp2Mmx", &JitMathRoutines::exp2Mmx, 0xFF, 0xFF, 7},
    {"Exp2Sse2", &JitMathRoutines::exp2Sse2, 0xFF, 0, 7},
    {"Log2Mmx", &JitMathRoutines::log2Mmx, 0x27, 0x03, 4},
    {"Log2Sse2", &JitMathRoutines::log2Sse2, 0x27, 0, 0},
    {"PowMmx", &JitMathRoutines::powMmx, 0xFF, 0xFF, 7},
    {"PowSse2", &JitMathRoutines::powSse2, 0xFF, 0, 7},
    {"LitPow", &JitMathRoutines::litPow, 0xFF, 0xFF, 2},
    {"SinPoly", &JitMathRoutines::sinPoly, 0x0F, 0, 0},
    {"CosPoly", &JitMathRoutines::cosPoly, 0x0F, 0, 0},
};

class Clobber : public ::testing::TestWithParam<Clobbers>
{
  protected:
    void SetUp() override
    {
        osCreateHeap(nullptr);
        ASSERT_NE(&R(), nullptr);
    }
};

TEST_P(Clobber, RegistersOutsideTheListKeepTheirValues)
{
    const Clobbers &c = GetParam();
    // Inputs that reach every path: a special lane sends exp to its slow path.
    for (Lanes in : {Lanes{{0.5f, 2.0f, 3.0f, 0.25f}}, Lanes{{130.0f, -200.0f, NAN, 1.5f}}}) {
        Registers regs;
        Call(R().*c.routine, in, Lanes{{2.0f, 0.5f, 1.0f, 3.0f}}, &regs);
        const uint32_t gpPattern[7] = {0,          0x0C0C0C0C, 0x0D0D0D0D, 0x0B0B0B0B,
                                       0x05050505, 0x07070707, 0x0E0E0E0E};
        for (int r = 1; r < 7; r++) {
            if (!(c.gp & (1u << r))) {
                EXPECT_EQ(regs.gp[r], gpPattern[r]) << c.name << " general register " << r;
            }
        }
        for (int x = 2; x < 8; x++) {
            if (!(c.xmm & (1u << x))) {
                for (int lane = 0; lane < 4; lane++)
                    EXPECT_EQ(regs.xmm[x][lane], 0x01010101u * (0x10 * (x + 1) + lane))
                        << c.name << " xmm" << x;
            }
        }
        for (int m = 0; m < 8; m++) {
            if (!(c.mm & (1u << m))) {
                EXPECT_EQ(regs.mm[m][0], 0x01010101u * (0x10 * m + 0x10)) << c.name << " mm" << m;
                EXPECT_EQ(regs.mm[m][1], 0x01010101u * (0x10 * m + 0x11)) << c.name << " mm" << m;
            }
        }
    }
}

class MathRoutinesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        osCreateHeap(nullptr);
        ASSERT_NE(&R(), nullptr);
    }
};

INSTANTIATE_TEST_SUITE_P(Routines, Clobber, ::testing::ValuesIn(kClobbers),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(MathRoutinesTest, Exp2SpecialValues)
{
    for (JitRoutine exp2 : {R().exp2Mmx, R().exp2Sse2}) {
        const Lanes ones = Call(exp2, {{0.0f, std::bit_cast<float>(0x00000123u), -0.0f, 1.0f}});
        for (int lane = 0; lane < 3; lane++)
            EXPECT_NEAR(ones.v[lane], 1.0f, 1.2e-7f) << lane;
        EXPECT_NEAR(ones.v[3], 2.0f, 3e-7f);
        const Lanes big = Call(exp2, {{127.5f, 128.0f, INFINITY, 126.0f}});
        EXPECT_NEAR(big.v[0] / std::exp2(127.5), 1.0, 5e-7);
        EXPECT_EQ(Bits(big.v[1]), 0x7F7FFFFFu);
        EXPECT_EQ(Bits(big.v[2]), 0x7F7FFFFFu);
        EXPECT_NEAR(big.v[3] / std::exp2(126.0), 1.0, 5e-7);
        const Lanes small = Call(exp2, {{-126.5f, -INFINITY, NAN, -125.999f}});
        EXPECT_EQ(small.v[0], 0.0f);
        EXPECT_EQ(small.v[1], 0.0f);
        EXPECT_EQ(Bits(small.v[2]), 0xFFFFFFFFu);
        EXPECT_NEAR(small.v[3] / std::exp2(-125.999), 1.0, 5e-7);
    }
}

TEST_F(MathRoutinesTest, Log2SpecialValues)
{
    for (JitRoutine log2 : {R().log2Mmx, R().log2Sse2}) {
        const Lanes out = Call(log2, {{1.0f, -8.0f, 8.0f, 0.0f}});
        EXPECT_NEAR(out.v[0], 5.6e-8f, 1e-9f);
        EXPECT_EQ(out.v[1], out.v[2]);
        EXPECT_NEAR(out.v[2], 3.0f, 2e-6f);
        EXPECT_EQ(Bits(out.v[3]), 0xFF7FFFFFu);
        EXPECT_EQ(Bits(Call(log2, {{-0.0f, 0, 0, 0}}).v[0]), 0xFF7FFFFFu);
    }
}

TEST_F(MathRoutinesTest, SineAndCosine)
{
    const Lanes s = Call(R().sin, {{float(M_PI / 2), 0.0f, float(-M_PI / 2), float(M_PI / 6)}});
    // The half-angle polynomials fall short of 1 by about 4e-7 at pi/2.
    EXPECT_NEAR(s.v[0], 1.0f, 5e-7f);
    EXPECT_EQ(s.v[1], 0.0f);
    EXPECT_NEAR(s.v[2], -1.0f, 5e-7f);
    EXPECT_NEAR(s.v[3], 0.5f, 1e-6f);
    EXPECT_NEAR(Call(R().cos, {{0.0f, 0, 0, 0}}).v[0], 1.0f, 1.2e-7f);
}

TEST_F(MathRoutinesTest, LitPower)
{
    const Lanes out = Call(R().litPow, {{-2.0f, 0.0f, 1.0f, 1.0f}}, {{3.0f, 5.0f, 17.0f, 0.0f}});
    EXPECT_EQ(out.v[0], 0.0f);
    EXPECT_EQ(out.v[1], 0.0f);
    EXPECT_EQ(out.v[2], 1.0f);
    EXPECT_EQ(out.v[3], 1.0f);
    const Lanes zero = Call(R().litPow, {{0.0f, -1.0f, -0.0f, -5.0f}}, {{1.0f, 2.0f, 3.0f, 4.0f}});
    for (float f : zero.v)
        EXPECT_EQ(f, 0.0f);
}

// Random lanes against double libm, within each routine's precision; the
// MMX and SSE2 forms agree bit for bit.
TEST_F(MathRoutinesTest, RandomLanesAgainstLibm)
{
    std::mt19937 random(1217);
    std::uniform_real_distribution<float> exponent(-125.0f, 125.0f), angle(float(-M_PI), float(M_PI)),
        magnitude(-30.0f, 30.0f), base(0.001f, 50.0f), power(-4.0f, 4.0f), litPower(0.0f, 12.0f);
    for (int round = 0; round < 250; round++) {
        Lanes e, a, x, b, y, w;
        for (int lane = 0; lane < 4; lane++) {
            e.v[lane] = exponent(random);
            a.v[lane] = angle(random);
            x.v[lane] = std::ldexp(1.0f + std::fabs(magnitude(random)) / 30.0f, int(magnitude(random)));
            if (lane == 1)
                x.v[lane] = -x.v[lane]; // log2 reads |x|
            b.v[lane] = base(random);
            y.v[lane] = power(random);
            w.v[lane] = litPower(random);
        }
        const Lanes exp2 = Call(R().exp2Sse2, e), log2 = Call(R().log2Sse2, x), pow = Call(R().powSse2, b, y);
        const Lanes exp2Mmx = Call(R().exp2Mmx, e), log2Mmx = Call(R().log2Mmx, x),
                    powMmx = Call(R().powMmx, b, y);
        EXPECT_EQ(std::memcmp(&exp2, &exp2Mmx, 16), 0);
        EXPECT_EQ(std::memcmp(&log2, &log2Mmx, 16), 0);
        EXPECT_EQ(std::memcmp(&pow, &powMmx, 16), 0);
        const Lanes sin = Call(R().sin, a), cos = Call(R().cos, a), lit = Call(R().litPow, b, w);
        for (int lane = 0; lane < 4; lane++) {
            EXPECT_NEAR(exp2.v[lane] / std::exp2(double(e.v[lane])), 1.0, 5e-7) << e.v[lane];
            EXPECT_NEAR(log2.v[lane], std::log2(std::fabs(double(x.v[lane]))), 2e-6) << x.v[lane];
            const double p = std::pow(double(b.v[lane]), double(y.v[lane]));
            EXPECT_NEAR(pow.v[lane] / p, 1.0, 2e-5) << b.v[lane] << "^" << y.v[lane];
            EXPECT_NEAR(sin.v[lane], std::sin(double(a.v[lane])), 2e-4) << a.v[lane];
            // 1 - 2 S^2 carries S's error fourfold near +-pi.
            EXPECT_NEAR(cos.v[lane], std::cos(double(a.v[lane])), 8e-4) << a.v[lane];
            const double l = std::pow(double(b.v[lane]), double(w.v[lane]));
            if (l < 1e37) {
                EXPECT_NEAR(lit.v[lane] / l, 1.0, 3e-3) << b.v[lane] << "^" << w.v[lane];
            }
        }
    }
}

} // namespace
