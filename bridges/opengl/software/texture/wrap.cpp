// Wrap modes of one coordinate in texel units.
#include <cmath>

#include "context/gl_enums.h"
#include "software/texture/sampling.h"

namespace
{

// floor(v) as an integer, limited to a range no index arithmetic overflows
// (non-finite values give 0).
int64_t SwFloorIndex(double v)
{
    if (!std::isfinite(v))
        return 0;
    v = std::floor(v);
    if (v > 1e15)
        return int64_t(1e15);
    if (v < -1e15)
        return -int64_t(1e15);
    return int64_t(v);
}

// The true modulo: sizes need not be powers of two.
int32_t SwRepeat(int64_t i, int32_t n)
{
    int64_t r = i % n;
    if (r < 0)
        r += n;
    return int32_t(r);
}

int32_t SwLimit(int64_t i, int32_t n)
{
    return int32_t(i < -1 ? -1 : (i > n ? n : i));
}

// The mirrored coordinate n * g.
double SwMirror(double c, int32_t n)
{
    if (!std::isfinite(c))
        return 0.0;
    const double m = c / n;
    const double k = std::floor(m);
    double g = m - k;
    if (std::fmod(std::fabs(k), 2.0) == 1.0)
        g = 1.0 - g;
    return n * g;
}

// The mirrored index of texel i: i, n - 1 - i, i - 2n, ... over [0, n).
int32_t SwMirrorIndex(int64_t i, int32_t n)
{
    const int64_t m = i % (2 * int64_t(n));
    const int64_t r = m < 0 ? m + 2 * int64_t(n) : m;
    return int32_t(r < n ? r : 2 * int64_t(n) - 1 - r);
}

} // namespace

int32_t __glSwWrapNearest(uint32_t wrap, float cf, int32_t n)
{
    if (n <= 0)
        return 0;
    const double c = cf;
    switch (wrap) {
    case gl::GL_REPEAT:
        return SwRepeat(SwFloorIndex(c), n);
    case gl::GL_CLAMP_TO_EDGE:
        if (!(c > 0.5))
            return 0;
        if (c >= n - 0.5)
            return n - 1;
        return SwLimit(SwFloorIndex(c), n - 1);
    case gl::GL_CLAMP_TO_BORDER:
        if (!(c > -0.5))
            return -1;
        if (c >= n + 0.5)
            return n;
        return SwLimit(SwFloorIndex(c), n);
    case gl::GL_MIRRORED_REPEAT: {
        const int64_t i = SwFloorIndex(SwMirror(c, n));
        return int32_t(i < 0 ? 0 : (i > n - 1 ? n - 1 : i));
    }
    default: // GL_CLAMP
        if (!(c > 0.0))
            return 0;
        if (c >= n)
            return n - 1;
        return SwLimit(SwFloorIndex(c), n - 1);
    }
}

void __glSwWrapLinear(uint32_t wrap, float cf, int32_t n, int32_t *i0, int32_t *i1, float *alpha)
{
    if (n <= 0) {
        *i0 = *i1 = 0;
        *alpha = 0.0f;
        return;
    }
    double c = std::isfinite(cf) ? double(cf) : 0.0;
    switch (wrap) {
    case gl::GL_REPEAT: {
        const double u = c - 0.5;
        const int64_t f = SwFloorIndex(u);
        *i0 = SwRepeat(f, n);
        *i1 = SwRepeat(int64_t(*i0) + 1, n);
        *alpha = float(u - std::floor(u));
        return;
    }
    case gl::GL_CLAMP_TO_EDGE:
        c = c < 0.5 ? 0.5 : (c > n - 0.5 ? n - 0.5 : c);
        break;
    case gl::GL_CLAMP_TO_BORDER:
        c = c < -0.5 ? -0.5 : (c > n + 0.5 ? n + 0.5 : c);
        break;
    case gl::GL_MIRRORED_REPEAT: {
        // Both indices mirrored: the pair never reaches the border.
        const double u = c - 0.5;
        const int64_t f = SwFloorIndex(u);
        *i0 = SwMirrorIndex(f, n);
        *i1 = SwMirrorIndex(f + 1, n);
        *alpha = float(u - std::floor(u));
        return;
    }
    default: // GL_CLAMP
        c = c < 0.0 ? 0.0 : (c > n ? double(n) : c);
        break;
    }
    const double u = c - 0.5;
    const int64_t f = SwFloorIndex(u);
    *i0 = SwLimit(f, n);
    *i1 = SwLimit(f + 1, n);
    *alpha = float(u - double(f));
}
