// The 4x4 arithmetic, normalisation, the query clamp rule and the query
// value conversions. The inverse is a cofactor expansion, over the 3x3
// block for every kind that keeps a bottom row of 0, 0, 0, 1; a near-
// singular matrix is inverted again in double precision from a copy whose
// tiny elements are pushed out to the threshold, so it always yields
// finite values.
#include "context/matrix_math.h"

#include <cmath>
#include <cstring>

#include "context/context.h"

namespace gl_matrix_math
{

constexpr float kTiny = 3e-7f;
constexpr uint32_t GL_FIXED_ONLY = 0x891D;
constexpr uint32_t kConfigFloatingPoint = 1;

// Element of row r and column c.
template <typename T> struct Grid {
    T a[4][4]; // [row][column]
};

template <typename T> Grid<T> Load(const float m[16])
{
    Grid<T> g;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            g.a[r][c] = T(m[4 * c + r]);
    return g;
}

// The inverse transposed by cofactors in precision T; false when the
// determinant is exactly zero (dst untouched), and the determinant in *det
// for the caller's threshold test. With clampDet a determinant below the
// threshold is pushed out to it before the division.
template <typename T> bool InvertAffine(float dst[16], const float src[16], bool clampDet, T *det)
{
    const Grid<T> g = Load<T>(src);
    T c[3][3]; // cofactors of the 3x3 block
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, k0 = (k + 1) % 3, k1 = (k + 2) % 3;
            c[r][k] = T(T(g.a[r0][k0] * g.a[r1][k1]) - T(g.a[r0][k1] * g.a[r1][k0]));
        }
    T d = T(T(T(g.a[0][0] * c[0][0]) + T(g.a[0][1] * c[0][1])) + T(g.a[0][2] * c[0][2]));
    *det = d;
    if (d == T(0))
        return false;
    if (!clampDet && d > T(-kTiny) && d < T(kTiny))
        return true; // the caller goes the robust way
    if (clampDet && std::fabs(d) < T(kTiny))
        d = d < T(0) ? T(-kTiny) : T(kTiny);
    const T t[3] = {g.a[0][3], g.a[1][3], g.a[2][3]};
    T out[16];
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 3; ++r)
            out[4 * k + r] = T(c[r][k] / d);
        // Row 3 holds -R⁻¹·t (R⁻¹(k, j) is out(j, k)), subtracted from zero so
        // that zeros stay positive.
        out[4 * k + 3] =
            T(0) - T(T(T(out[4 * k] * t[0]) + T(out[4 * k + 1] * t[1])) + T(out[4 * k + 2] * t[2]));
    }
    out[12] = out[13] = out[14] = T(0);
    out[15] = T(1);
    for (int i = 0; i < 16; ++i)
        dst[i] = float(out[i]);
    return true;
}

template <typename T> bool InvertGeneral(float dst[16], const float src[16], bool clampDet, T *det)
{
    const Grid<T> g = Load<T>(src);
    // 2x2 minors of rows r0, r1 over columns i < j.
    auto minor2 = [&](int r0, int r1, int i, int j) -> T {
        return T(T(g.a[r0][i] * g.a[r1][j]) - T(g.a[r0][j] * g.a[r1][i]));
    };
    T cof[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            int rows[3], cols[3], nr = 0, nc = 0;
            for (int k = 0; k < 4; ++k) {
                if (k != r)
                    rows[nr++] = k;
                if (k != c)
                    cols[nc++] = k;
            }
            // The 3x3 minor along its first row.
            const T v = T(T(T(g.a[rows[0]][cols[0]] * minor2(rows[1], rows[2], cols[1], cols[2])) -
                            T(g.a[rows[0]][cols[1]] * minor2(rows[1], rows[2], cols[0], cols[2]))) +
                          T(g.a[rows[0]][cols[2]] * minor2(rows[1], rows[2], cols[0], cols[1])));
            cof[r][c] = ((r + c) & 1) ? T(T(0) - v) : v; // no negative zeros
        }
    T d = T(T(T(T(g.a[0][0] * cof[0][0]) + T(g.a[0][1] * cof[0][1])) + T(g.a[0][2] * cof[0][2])) +
            T(g.a[0][3] * cof[0][3]));
    *det = d;
    if (d == T(0))
        return false;
    if (!clampDet && std::fabs(d) < T(kTiny))
        return true;
    if (clampDet && std::fabs(d) < T(kTiny))
        d = d < T(0) ? T(-kTiny) : T(kTiny);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst[4 * c + r] = float(cof[r][c] / d);
    return true;
}

// Converters by (source kind, destination type).
typedef void (*Converter)(uint32_t count, const void *src, void *dst);

template <typename S, typename D, D (*F)(S)> void Each(uint32_t count, const void *src, void *dst)
{
    const S *s = static_cast<const S *>(src);
    D *d = static_cast<D *>(dst);
    for (uint32_t i = 0; i < count; ++i) {
        S v;
        std::memcpy(&v, s + i, sizeof v);
        const D out = F(v);
        std::memcpy(d + i, &out, sizeof out);
    }
}

float FloatCopy(float x)
{
    return x;
}
double FloatWiden(float x)
{
    return double(x);
}
int32_t FloatRound(float x)
{
    const double v = x;
    return __glSaturateToInt32(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}
uint8_t FloatTruth(float x)
{
    return x != 0.0f ? 1 : 0;
}
float IntToFloat(int32_t x)
{
    return float(x);
}
double IntToDouble(int32_t x)
{
    return double(x);
}
int32_t IntCopy(int32_t x)
{
    return x;
}
uint8_t IntTruth(int32_t x)
{
    return x != 0 ? 1 : 0;
}
float BoolToFloat(uint8_t x)
{
    return float(x);
}
double BoolToDouble(uint8_t x)
{
    return double(x);
}
int32_t BoolToInt(uint8_t x)
{
    return int32_t(x);
}
uint8_t BoolTruth(uint8_t x)
{
    return x != 0 ? 1 : 0;
}
int32_t NormalizedToInt(float x)
{
    return __glSaturateToInt32((double(x) * 4294967295.0 - 1.0) * 0.5);
}

constexpr Converter kConverters[6][5] = {
    /* QUERY_FLOAT */ {nullptr, Each<float, float, FloatCopy>, Each<float, double, FloatWiden>,
                       Each<float, int32_t, FloatRound>, Each<float, uint8_t, FloatTruth>},
    {},
    {},
    /* QUERY_INT */
    {nullptr, Each<int32_t, float, IntToFloat>, Each<int32_t, double, IntToDouble>,
     Each<int32_t, int32_t, IntCopy>, Each<int32_t, uint8_t, IntTruth>},
    /* QUERY_BOOLEAN */
    {nullptr, Each<uint8_t, float, BoolToFloat>, Each<uint8_t, double, BoolToDouble>,
     Each<uint8_t, int32_t, BoolToInt>, Each<uint8_t, uint8_t, BoolTruth>},
    /* QUERY_NORMALIZED */
    {nullptr, Each<float, float, FloatCopy>, Each<float, double, FloatWiden>,
     Each<float, int32_t, NormalizedToInt>, Each<float, uint8_t, FloatTruth>},
};

} // namespace gl_matrix_math

using namespace gl_matrix_math;

void __glNormalize(float dst[3], const float src[3])
{
    const float x = src[0], y = src[1], z = src[2];
    const float s = float(double(x) * x + double(y) * y + double(z) * z);
    if (s <= 0.0f) {
        dst[0] = dst[1] = dst[2] = 0.0f;
        return;
    }
    if (s == 1.0f) {
        dst[0] = x, dst[1] = y, dst[2] = z;
        return;
    }
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits = 0x5F375A00u - (bits >> 1);
    float r;
    std::memcpy(&r, &bits, sizeof r);
    // Two Newton steps in one: r' = r·g·(12 − f·g²)/16 with f = s·r², g = 3 − f.
    const float r2 = r * r;
    const float f = s * r2;
    const float g = 3.0f - f;
    const float g2 = g * g;
    const float fg2 = f * g2;
    const float h = 12.0f - fg2;
    const float rg = r * g;
    const float rgh = rg * h;
    const float rn = rgh / 16.0f;
    dst[0] = x * rn, dst[1] = y * rn, dst[2] = z * rn;
}

void __glCopyMatrix(__GlMatrix *dst, const __GlMatrix *src)
{
    *dst = *src;
}

void __glMakeIdentityMatrix(__GlMatrix *m)
{
    for (int i = 0; i < 16; ++i)
        m->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    m->kind = MATRIX_IDENTITY;
}

void __glMultiplyMatrix(float dst[16], const float a[16], const float b[16])
{
    double bb[16];
    for (int i = 0; i < 16; ++i)
        bb[i] = b[i];
    for (int i = 0; i < 4; ++i) {
        const double a0 = a[4 * i], a1 = a[4 * i + 1], a2 = a[4 * i + 2], a3 = a[4 * i + 3];
        for (int j = 0; j < 4; ++j)
            dst[4 * i + j] = float(a0 * bb[j] + a1 * bb[4 + j] + a2 * bb[8 + j] + a3 * bb[12 + j]);
    }
}

void __glCopyMatrixClampTiny(__GlMatrix *dst, const __GlMatrix *src)
{
    for (int i = 0; i < 16; ++i) {
        const float v = src->m[i];
        dst->m[i] = (v > 0.0f && v < kTiny) ? kTiny : (v < 0.0f && v > -kTiny) ? -kTiny : v;
    }
    dst->kind = src->kind;
}

void __glInvertMatrixRobust(__GlMatrix *dst, const __GlMatrix *src)
{
    __GlMatrix copy;
    __glCopyMatrixClampTiny(&copy, src);
    dst->kind = src->kind;
    double det;
    if (src->kind != MATRIX_GENERAL)
        InvertAffine<double>(dst->m, copy.m, true, &det);
    else
        InvertGeneral<double>(dst->m, copy.m, true, &det);
}

void __glInvertMatrix(__GlMatrix *dst, const __GlMatrix *src)
{
    dst->kind = src->kind;
    float det;
    const bool written = src->kind != MATRIX_GENERAL ? InvertAffine<float>(dst->m, src->m, false, &det)
                                                     : InvertGeneral<float>(dst->m, src->m, false, &det);
    if (written && std::fabs(det) < kTiny)
        __glInvertMatrixRobust(dst, src);
}

void __glTransposeMatrix(const float src[16], float dst[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[4 * i + j] = src[4 * j + i];
}

void __glTransformPoint(const float v[4], const float m[16], float out[4])
{
    const float x = v[0], y = v[1], z = v[2], w = v[3];
    if (w == 1.0f) {
        for (int j = 0; j < 4; ++j)
            out[j] = m[j] * x + m[4 + j] * y + m[8 + j] * z + m[12 + j];
        return;
    }
    for (int j = 0; j < 4; ++j)
        out[j] = m[j] * x + m[4 + j] * y + m[8 + j] * z + m[12 + j] * w;
}

void __glTransformByInverseMatrix(__GlContext *gc, __GlMatrixEntry *entry, const float v[4], float out[4],
                                  bool normalise)
{
    if (entry->inverseStale) {
        // The context's invert proc (the plain routine without a context).
        const auto invert = gc && gc->transform.procs.invert ? gc->transform.procs.invert : __glInvertMatrix;
        invert(&entry->inverseTransposed, &entry->matrix);
        entry->inverseStale = 0;
    }
    if (!normalise) {
        __glTransformPoint(v, entry->inverseTransposed.m, out);
        return;
    }
    float t[4];
    __glTransformPoint(v, entry->inverseTransposed.m, t);
    __glNormalize(out, t);
}

bool __glIsQueryColorClamped(const __GlContext *gc)
{
    // The window-system framebuffer: never integer, floating-point by the
    // configuration (framebuffer objects bring their own two flags).
    const bool integer = false;
    const bool floating = gc->config.words[kConfigFloatingPoint] != 0;
    if (integer)
        return false;
    const uint32_t clamp = gc->fragment.clampFragment;
    if (clamp == GL_FIXED_ONLY)
        return !floating;
    return clamp != 0;
}

void __glConvertQueryValues(uint32_t kind, uint32_t type, uint32_t count, const void *src, void *dst)
{
    if (kind >= 6 || type >= 5 || !kConverters[kind][type])
        return;
    kConverters[kind][type](count, src, dst);
}
