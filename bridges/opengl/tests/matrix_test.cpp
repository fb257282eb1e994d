// The matrix, vector and conversion routines against references computed
// here in double precision under GL's column-major rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "context/context.h"
#include "context/matrix_math.h"

namespace gl_matrix_test
{

// Column-major double reference: (A·B)[4c + r] = sum_k A[4k + r]·B[4c + k].
void RefMultiply(const double a[16], const double b[16], double out[16])
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = s;
        }
}

// Gauss-Jordan inverse with partial pivoting; false when singular.
bool RefInverse(const double m[16], double inv[16])
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[4 * c + r];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (a[p][c] == 0)
            return false;
        for (int k = 0; k < 8; ++k)
            std::swap(a[c][k], a[p][k]);
        const double d = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv[4 * c + r] = a[r][c + 4];
    return true;
}

__GlMatrix Make(std::initializer_list<float> elements, uint32_t kind)
{
    __GlMatrix m{};
    int i = 0;
    for (float e : elements)
        m.m[i++] = e;
    m.kind = kind;
    return m;
}

__GlMatrix Translation(float x, float y, float z)
{
    return Make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}, MATRIX_SCALE_TRANSLATE);
}

TEST(GlMatrixMath, NormalizeEstimatesWithinTheBoundAndKeepsUnitAndZeroVectors)
{
    float v[3] = {3, 0, 4};
    __glNormalize(v, v);
    EXPECT_NEAR(v[0], 0.6, 0.6 * 5e-6);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_NEAR(v[2], 0.8, 0.8 * 5e-6);

    const float unit[3] = {1, 0, 0};
    float out[3] = {9, 9, 9};
    __glNormalize(out, unit);
    EXPECT_EQ(std::memcmp(out, unit, sizeof unit), 0);

    const float zero[3] = {0, 0, 0};
    __glNormalize(out, zero);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);

    // Across magnitudes the relative error stays within the bound.
    std::srand(146);
    for (int n = 0; n < 2000; ++n) {
        float s[3];
        for (float &c : s)
            c = float(std::ldexp(double(std::rand()) / RAND_MAX - 0.5, std::rand() % 40 - 20));
        const double len = std::sqrt(double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]);
        if (len == 0)
            continue;
        __glNormalize(out, s);
        for (int i = 0; i < 3; ++i)
            ASSERT_NEAR(out[i], s[i] / len, 5e-6) << n;
    }
}

TEST(GlMatrixMath, MultiplyAppliesAFirstAndMayWriteOverB)
{
    const __GlMatrix t = Translation(2, 3, 4);
    const __GlMatrix s = Make({2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0, 0, 0, 0, 1}, MATRIX_SCALE_TRANSLATE);
    float out[16];
    __glMultiplyMatrix(out, t.m, s.m);
    // S·T: the translation column scaled.
    const float expected[16] = {2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0, 4, 15, 28, 1};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);

    // Random products against the double reference, dst aliasing b.
    std::srand(7);
    for (int n = 0; n < 200; ++n) {
        float a[16], b[16];
        double da[16], db[16], ref[16];
        for (int i = 0; i < 16; ++i) {
            a[i] = float(std::rand() % 2001 - 1000) / 100.0f;
            b[i] = float(std::rand() % 2001 - 1000) / 100.0f;
            da[i] = a[i], db[i] = b[i];
        }
        RefMultiply(db, da, ref); // b·a
        __glMultiplyMatrix(b, a, b);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(b[i], float(ref[i])) << n << " " << i; // double sums round once
    }
}

TEST(GlMatrixMath, InverseTransposedByKindWithTheRobustAndSingularCases)
{
    __GlMatrix id{}, out{};
    __glMakeIdentityMatrix(&id);
    __glInvertMatrix(&out, &id);
    EXPECT_EQ(out.kind, uint32_t(MATRIX_IDENTITY));
    EXPECT_EQ(std::memcmp(out.m, id.m, sizeof id.m), 0);

    const __GlMatrix t = Translation(2, 3, 4);
    __glInvertMatrix(&out, &t);
    const float tExpected[16] = {1, 0, 0, -2, 0, 1, 0, -3, 0, 0, 1, -4, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(out.m, tExpected, sizeof tExpected), 0);
    EXPECT_EQ(out.kind, uint32_t(MATRIX_SCALE_TRANSLATE));

    // General and affine matrices: the transposed inverse of the reference.
    std::srand(11);
    for (int n = 0; n < 200; ++n) {
        __GlMatrix m{};
        for (float &e : m.m)
            e = float(std::rand() % 201 - 100) / 10.0f;
        m.kind = (n & 1) ? MATRIX_AFFINE : MATRIX_GENERAL;
        if (m.kind == MATRIX_AFFINE)
            m.m[3] = m.m[7] = m.m[11] = 0, m.m[15] = 1;
        double d[16], inv[16];
        for (int i = 0; i < 16; ++i)
            d[i] = m.m[i];
        if (!RefInverse(d, inv))
            continue;
        __glInvertMatrix(&out, &m);
        double scale = 0;
        for (double v : inv)
            scale = std::max(scale, std::fabs(v));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(out.m[4 * c + r], inv[4 * r + c], 1e-3 * scale) << n;
    }

    // Determinant 1e-8: the robust path gives finite values.
    const __GlMatrix tiny =
        Make({1e-2f, 0, 0, 0, 0, 1e-2f, 0, 0, 0, 0, 1e-2f, 0, 0, 0, 0, 1e-2f}, MATRIX_GENERAL);
    __glInvertMatrix(&out, &tiny);
    for (float e : out.m)
        EXPECT_TRUE(std::isfinite(e));
    // The cofactor 1e-6 over the determinant pushed out to 3e-7.
    EXPECT_NEAR(out.m[0], 1e-6 / 3e-7, 1e-4);
    EXPECT_EQ(out.m[1], 0.0f);

    // The zero matrix leaves dst's elements and takes only the kind.
    __GlMatrix zero{};
    zero.kind = MATRIX_GENERAL;
    __GlMatrix keep = t;
    __glInvertMatrix(&keep, &zero);
    EXPECT_EQ(std::memcmp(keep.m, t.m, sizeof t.m), 0);
    EXPECT_EQ(keep.kind, uint32_t(MATRIX_GENERAL));
    zero.kind = MATRIX_AFFINE;
    __glInvertMatrix(&keep, &zero);
    EXPECT_EQ(std::memcmp(keep.m, t.m, sizeof t.m), 0);
}

TEST(GlMatrixMath, TransformPointAndByTheCachedInverse)
{
    const __GlMatrix t = Translation(0, 0, -5);
    float p[4] = {1, 2, 3, 1};
    __glTransformPoint(p, t.m, p);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], -2.0f);
    const float q[4] = {1, 2, 3, 2};
    float out[4];
    __glTransformPoint(q, t.m, out);
    EXPECT_EQ(out[2], -7.0f);
    EXPECT_EQ(out[3], 2.0f);

    // A plane through the translation: computed from the stale entry once.
    __GlMatrixEntry entry{};
    entry.matrix = t;
    entry.inverseStale = 1;
    const float plane[4] = {0, 0, 1, 0};
    __glTransformByInverseMatrix(nullptr, &entry, plane, out, false);
    EXPECT_EQ(entry.inverseStale, 0);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 5.0f);
    const float dir[4] = {0, 0, 2, 0};
    out[3] = 42;
    __glTransformByInverseMatrix(nullptr, &entry, dir, out, true);
    EXPECT_NEAR(out[2], 1.0, 5e-6);
    EXPECT_EQ(out[3], 42.0f); // the fourth is not written when normalising
}

TEST(GlMatrixMath, QueryConversionTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t kind;
        float in;
        int32_t out;
    };
    const Case cases[] = {
        {QUERY_FLOAT, 2.5f, 3},
        {QUERY_FLOAT, -2.5f, -3},
        {QUERY_FLOAT, 0.49f, 0},
        {QUERY_FLOAT, 0.49999997f, 0},
        {QUERY_FLOAT, 3e9f, INT32_MAX},
        {QUERY_FLOAT, -3e9f, INT32_MIN},
        {QUERY_FLOAT, nan, 0},
        {QUERY_NORMALIZED, 1.0f, 2147483647},
        {QUERY_NORMALIZED, -1.0f, INT32_MIN},
        {QUERY_NORMALIZED, 0.0f, 0},
        {QUERY_NORMALIZED, 0.5f, 1073741823},
        {QUERY_NORMALIZED, 2.0f, INT32_MAX},
        {QUERY_NORMALIZED, nan, 0},
    };
    for (const Case &c : cases) {
        int32_t got = 12345;
        __glConvertQueryValues(c.kind, QUERY_TYPE_INT, 1, &c.in, &got);
        EXPECT_EQ(got, c.out) << c.kind << " " << c.in;
    }
    const int32_t ints[3] = {7, 0, -16777217};
    uint8_t truth[3];
    __glConvertQueryValues(QUERY_INT, QUERY_TYPE_BOOLEAN, 3, ints, truth);
    EXPECT_EQ(truth[0], 1);
    EXPECT_EQ(truth[1], 0);
    EXPECT_EQ(truth[2], 1);
    float f[3];
    __glConvertQueryValues(QUERY_INT, QUERY_TYPE_FLOAT, 3, ints, f);
    EXPECT_EQ(f[2], -16777216.0f); // nearest float
    const uint8_t bools[2] = {1, 0};
    double d[2];
    __glConvertQueryValues(QUERY_BOOLEAN, QUERY_TYPE_DOUBLE, 2, bools, d);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 0.0);
    __glConvertQueryValues(QUERY_BOOLEAN, QUERY_TYPE_FLOAT, 1, bools, f);
    EXPECT_EQ(f[0], 1.0f);
    const float floats[2] = {nan, -0.0f};
    __glConvertQueryValues(QUERY_FLOAT, QUERY_TYPE_BOOLEAN, 2, floats, truth);
    EXPECT_EQ(truth[0], 1); // NaN is not equal to zero
    EXPECT_EQ(truth[1], 0);
    // An unknown kind or type writes nothing.
    int32_t untouched = 5;
    __glConvertQueryValues(1, QUERY_TYPE_INT, 1, floats, &untouched);
    __glConvertQueryValues(QUERY_FLOAT, 0, 1, floats, &untouched);
    EXPECT_EQ(untouched, 5);
}

TEST(GlMatrixMath, QueryColourClampFollowsTheFragmentClampAndTheBuffer)
{
    __GlContext *gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
    __glInitFragmentState(gc);
    struct Case {
        uint32_t clamp, floating;
        bool clamped;
    };
    const Case cases[] = {
        {0x891D, 0, true}, {0x891D, 1, false}, {1, 1, true}, {0, 0, false}, {1, 0, true}, {0, 1, false},
    };
    for (const Case &c : cases) {
        gc->fragment.clampFragment = c.clamp;
        gc->config.words[1] = c.floating;
        for (const uint32_t read : {0u, 1u, 0x891Du}) {
            gc->fragment.clampRead = read; // plays no part
            EXPECT_EQ(__glIsQueryColorClamped(gc), c.clamped) << c.clamp << " " << c.floating;
        }
    }
    std::free(gc);
}

} // namespace gl_matrix_test
