#pragma once
// The front end's 4x4 arithmetic on column-major GL matrices (element of row
// r and column c at 4c + r), vector normalisation, the rule for clamping
// colours handed back by the queries, and the conversions between the value
// types of the glGet* family.
#include <cstdint>

struct __GlContext;

// Matrix kinds: a smaller number is more general; every kind but the
// general one has a bottom row of 0, 0, 0, 1.
enum : uint32_t {
    MATRIX_GENERAL = 0,
    MATRIX_AFFINE = 1,
    MATRIX_PLANAR = 2,
    MATRIX_SCALE_TRANSLATE = 3,
    MATRIX_IDENTITY = 4,
    MATRIX_WINDOW_ORTHO = 5,
};

struct __GlMatrix {
    float m[16];
    uint32_t kind;
};

// One entry of a matrix stack: the matrix, its inverse transposed (valid
// while inverseStale is clear), the combined projection x modelview (on
// modelview entries), the inverse and transposed slots the consumers fill,
// the projection serial and the inverse-stale flag.
struct __GlMatrixEntry {
    __GlMatrix matrix;
    __GlMatrix inverseTransposed;
    __GlMatrix combined;
    __GlMatrix inverse;
    __GlMatrix transposed;
    uint32_t serial;
    uint8_t inverseStale;
};

// Source kinds and destination types of the query conversions.
enum __GlQueryValueKind : uint32_t {
    QUERY_FLOAT = 0,
    QUERY_INT = 3,
    QUERY_BOOLEAN = 4,
    QUERY_NORMALIZED = 5,
};
enum __GlQueryType : uint32_t {
    QUERY_TYPE_FLOAT = 1,
    QUERY_TYPE_DOUBLE = 2,
    QUERY_TYPE_INT = 3,
    QUERY_TYPE_BOOLEAN = 4,
};

// dst = src / |src| (src may be dst); a zero vector gives zero, a unit
// length leaves the vector as it is.
void __glNormalize(float dst[3], const float src[3]);
void __glCopyMatrix(__GlMatrix *dst, const __GlMatrix *src);
void __glMakeIdentityMatrix(__GlMatrix *m);
// dst = b·a in GL terms (a applied first); dst may be b but not a. Kinds
// are not touched.
void __glMultiplyMatrix(float dst[16], const float a[16], const float b[16]);
// dst = (src⁻¹)ᵀ, kind copied; a singular src leaves dst's elements alone.
void __glInvertMatrix(__GlMatrix *dst, const __GlMatrix *src);
void __glInvertMatrixRobust(__GlMatrix *dst, const __GlMatrix *src);
// Elements of magnitude strictly between 0 and 3·10⁻⁷ become ±3·10⁻⁷.
void __glCopyMatrixClampTiny(__GlMatrix *dst, const __GlMatrix *src);
void __glTransposeMatrix(const float src[16], float dst[16]);
// out = m·v (out may be v).
void __glTransformPoint(const float v[4], const float m[16], float out[4]);
// out = (M⁻¹)ᵀ·v for the entry's matrix, the inverse computed first when
// stale; normalised, only out's first three components are written.
void __glTransformByInverseMatrix(__GlContext *gc, __GlMatrixEntry *entry, const float v[4], float out[4],
                                  bool normalise);
bool __glIsQueryColorClamped(const __GlContext *gc);
void __glConvertQueryValues(uint32_t kind, uint32_t type, uint32_t count, const void *src, void *dst);

// A double to a 32-bit integer by truncation, saturated at the 32-bit range
// and NaN to 0 (the one conversion every float-to-integer path uses).
inline int32_t __glSaturateToInt32(double x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return int32_t(x);
}
