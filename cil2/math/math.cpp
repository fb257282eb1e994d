// The processor probe and the once-per-process choice of the power and
// exponential routines.
#include "math/math.h"

#include <atomic>
#include <cmath>
#include "os/os.h"

// Until a device selects, the portable forms serve.
float (*mathPow)(float, float) = mathPowFloat;
float (*mathExp)(float) = mathExpFloat;

namespace
{

std::atomic<uint32_t> g_selected{0};

// The x87 tail both routines share: from t on the top of the stack, 2^t as
// (2^(t - n) - 1) + 1 scaled by 2^n, n = floor(t) (the rounding control is
// at round-down), stored as float; the stack is left as it was found.
#define QX_X87_EXP2_OF_TOP                                                                                   \
    "fld %%st(0)\n\t"        /* t, t */                                                                      \
    "frndint\n\t"            /* n = floor(t), t */                                                           \
    "fxch %%st(1)\n\t"       /* t, n */                                                                      \
    "fsub %%st(1), %%st\n\t" /* t - n, n */                                                                  \
    "f2xm1\n\t"              /* 2^(t - n) - 1, n */                                                          \
    "fld1\n\t"                                                                                               \
    "faddp\n\t"        /* 2^(t - n), n */                                                                    \
    "fscale\n\t"       /* 2^t, n */                                                                          \
    "fstp %%st(1)\n\t" /* 2^t */                                                                             \
    "fstps %[out]\n\t"

uint16_t RoundDownControl(uint16_t saved)
{
    return uint16_t((saved & ~0x0C00) | 0x0400);
}

} // namespace

float mathPowCrt(float x, float y)
{
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

float mathPowFloat(float x, float y)
{
    return std::pow(x, y);
}

float mathExpFloat(float x)
{
    return std::exp(x);
}

float mathPowX87(float x, float y)
{
    // log2 of zero, a negative or a non-finite base has no use here.
    if (!(x > 0.0f) || !std::isfinite(x) || !std::isfinite(y))
        return mathPowCrt(x, y);
    uint16_t saved = 0;
    float result = 0;
    __asm__ volatile("fnstcw %[saved]" : [saved] "=m"(saved));
    const uint16_t down = RoundDownControl(saved);
    __asm__ volatile("fldcw %[down]\n\t"
                     "flds %[y]\n\t"
                     "flds %[x]\n\t"
                     "fyl2x\n\t" // t = y * log2(x)
                     QX_X87_EXP2_OF_TOP "fldcw %[saved]"
                     : [out] "=m"(result)
                     : [x] "m"(x), [y] "m"(y), [down] "m"(down), [saved] "m"(saved)
                     : "st", "st(1)", "st(2)");
    return result;
}

float mathExpX87(float x)
{
    if (std::isnan(x))
        return x;
    if (std::isinf(x))
        return x > 0 ? x : 0.0f;
    uint16_t saved = 0;
    float result = 0;
    __asm__ volatile("fnstcw %[saved]" : [saved] "=m"(saved));
    const uint16_t down = RoundDownControl(saved);
    __asm__ volatile("fldcw %[down]\n\t"
                     "flds %[x]\n\t"
                     "fldl2e\n\t"
                     "fmulp\n\t" // t = x * log2(e)
                     QX_X87_EXP2_OF_TOP "fldcw %[saved]"
                     : [out] "=m"(result)
                     : [x] "m"(x), [down] "m"(down), [saved] "m"(saved)
                     : "st", "st(1)", "st(2)");
    return result;
}

void mathDetectCpuFeatures(uint32_t *features)
{
    uint32_t flags = 0;
    if (osCpuidAvailable()) {
        OsCpuidRegs regs;
        osCpuid(0, 0, &regs);
        OsCpuidRegs extended;
        osCpuid(0x80000000u, 0, &extended);
        if (regs.eax >= 1) {
            osCpuid(1, 0, &regs);
            flags = kMathCpuid;
            if (regs.edx & (1u << 23))
                flags |= kMathMmx;
            if (regs.edx & (1u << 25))
                flags |= kMathSse;
            if (regs.edx & (1u << 26))
                flags |= kMathSse2;
            if (!(flags & kMathSse2) && extended.eax != 0) {
                osCpuid(0x80000001u, 0, &regs);
                if (regs.edx & (1u << 31))
                    flags |= kMathExtendedLeafBit31;
            }
        }
        // Leaf 0x80000008 is asked only of a processor whose extended leaves reach it.
        if (extended.eax >= 0x80000008u) {
            osCpuid(0x80000008u, 0, &regs);
            if ((regs.eax & 0x3000) == 0x3000)
                flags |= kMathAddressSizes;
        }
    }
    *features = flags;
}

void mathSelectRoutines(uint32_t features)
{
    uint32_t expected = 0;
    if (!g_selected.compare_exchange_strong(expected, 1))
        return;
    mathExp = mathExpX87;
    mathPow = (features & kMathCpuid) ? mathPowX87 : mathPowCrt;
}

void mathResetSelection()
{
    mathPow = mathPowFloat;
    mathExp = mathExpFloat;
    g_selected = 0;
}
