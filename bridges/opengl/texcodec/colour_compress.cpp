// The colour block compressor: weighted colours, their principal axis, the
// level search with least-squares endpoints along it (inside the colour cube
// when needed), then quantisation.
#include <cassert>
#include <cmath>

#include "texcodec/blocks.h"

namespace {

inline double axisDot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline double axisClamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The product is built in a separate matrix, because each result element needs the old values of a
// whole row and column.
void matrixSquare(double m[3][3]) {
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i][0] * m[0][j] + m[i][1] * m[1][j] + m[i][2] * m[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[i][j];
}

// The least-squares state of one level assignment.
struct RefineSums {
    // These sums suffice because the texels are centred: their sum is zero, so the usual mean
    // terms of a line fit drop out. d is positive as soon as two different levels are in use.
    double s1;   // sum of levels
    double d;    // n (n S2 - S1^2)
    double v[3]; // n x sum of level x texel
};

// Endpoints and error of a level assignment; with a box each channel is held
// inside [lo, hi] by the constrained solution.
double refineEndpoints(const RefineSums &s, int32_t n, int32_t L, const double (*box)[3], double suu, double svv,
                       double suv, double e[2][3]) {
    // The constant sum of squared texels is left out, so errors are zero or negative before the
    // box term and serve only for comparison. Example in one channel: texels -1, -1, 1, 1 at
    // levels 0, 0, 3, 3 give s1 = 6, d = 4 (4 x 18 - 36) = 144 and v = 24; the endpoints are -24 x
    // 6 / 144 = -1 and 24 x (12 - 6) / 144 = 1, and the error is -576 / 144 = -4, an exact fit.
    const double error = -axisDot(s.v, s.v) / s.d;
    double extra = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double as = s.v[c] * -s.s1 / s.d;
        const double bs = s.v[c] * (double(n) * L - s.s1) / s.d;
        if (!box) {
            e[0][c] = as;
            e[1][c] = bs;
            continue;
        }
        // svv is zero if all texels sit at level 0, and suu if all sit at level L. The caller
        // rules out both by keeping at least two levels in use.
        assert(svv > 0.0 && suu > 0.0);
        // The first endpoint is clamped, the second is solved again for that value and clamped,
        // then the first is solved again for the second. The factors L x L cancel in the ratios,
        // so they appear only in the error term.
        const double a1 = axisClamp(as, box[0][c], box[1][c]);
        const double b1 = axisClamp(bs - (a1 - as) * suv / svv, box[0][c], box[1][c]);
        const double a2 = axisClamp(as - (b1 - bs) * suv / suu, box[0][c], box[1][c]);
        e[0][c] = a2;
        e[1][c] = b1;
        const double da = a2 - as, db = b1 - bs;
        // Moving the endpoints away from the free optimum by da and db adds exactly this quadratic
        // form to the squared error.
        extra += (da * da * suu + 2.0 * da * db * suv + db * db * svv) / (double(L) * L);
    }
    return error + extra;
}

// A texel at level k takes (L - k) / L of the first endpoint and k / L of the second. The sums
// here omit the divisor L x L, which refineEndpoints applies.
void levelMoments(int32_t n, const int32_t *levels, int32_t L, double *suu, double *svv, double *suv) {
    double uu = 0, vv = 0, uv = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double k = levels[i];
        uu += (L - k) * (L - k);
        vv += k * k;
        uv += k * (L - k);
    }
    *suu = uu;
    *svv = vv;
    *suv = uv;
}

} // namespace

// Repeated squaring of the covariance matrix raises it to a huge power, in which the largest
// eigenvalue dominates and every row points along its axis.
void __glFitColorAxis(int32_t n, const double y[16][3], double axis[3]) {
    double c[3][3] = {};
    for (int32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                c[a][b] += y[i][a] * y[i][b];
    double m[3][3] = {};
    for (int series = 0; series < 3; ++series) {
        const double trace = c[0][0] + c[1][1] + c[2][2];
        assert(trace > 0.0);
        if (!(trace > 0.0)) {
            axis[0] = 1.0;
            axis[1] = axis[2] = 0.0;
            return;
        }
        // With trace 3.5 the largest eigenvalue lies between 3.5 / 3 and 3.5. Eight squarings
        // raise it to the 256th power, roughly 1e17 to 1e139, which a double holds; a further
        // series without rescaling would overflow.
        const double scale = 3.5 / trace;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                c[a][b] *= scale;
        for (int k = 0; k < 8; ++k) {
            // m keeps the matrix from before the last squaring, so that c equals m times m when
            // the loops end.
            if (k == 7)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        m[a][b] = c[a][b];
            matrixSquare(c);
        }
    }
    // The row with the largest diagonal element is used, since a row for a channel the axis barely
    // touches could be close to zero.
    int u;
    if (c[0][0] <= c[1][1])
        u = c[2][2] < c[1][1] ? 1 : 2;
    else
        u = c[2][2] < c[0][0] ? 0 : 2;
    // m is symmetric, so c[u][u] is the squared length of row u of m, and dividing by its root
    // gives a unit vector.
    const double len = std::sqrt(c[u][u]);
    for (int a = 0; a < 3; ++a)
        axis[a] = m[u][a] / len;
}

// The search alternates between assigning texels to levels 0..L and solving for the endpoints.
// Once the assignment settles it tries moving single texels, then drops unused end levels. The
// texels must be centred on zero. The returned error omits their constant sum of squares.
double __glRefineColorEndpoints(int32_t *levelCount, int32_t n, const double y[16][3], int32_t *levels,
                                double e[2][3], double axis[3], const double (*box)[3]) {
    int32_t L = *levelCount;
    double p[16];
    double pmin = 0.0, pmax = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        p[i] = axisDot(axis, y[i]);
        if (i == 0 || p[i] < pmin)
            pmin = p[i];
        if (i == 0 || p[i] > pmax)
            pmax = p[i];
        levels[i] = -1; // unset: the first pass counts as a change
    }
    RefineSums sums = {0.0, 1.0, {0.0, 0.0, 0.0}};
    double error = 0.0;
    int32_t counter = 20;

    for (;;) {
        // Levels from the thresholds between the current end projections.
        double t[3];
        // The thresholds lie halfway between neighbouring levels. With L = 3 and ends 0 and 3 they
        // are 0.5, 1.5 and 2.5: a projection of 1.2 gets level 1, and 2.5 itself gets level 3,
        // because the comparison is strict.
        for (int32_t j = 0; j < L; ++j)
            t[j] = pmin + (j + 0.5) * (pmax - pmin) / L;
        int32_t count[4] = {0, 0, 0, 0};
        bool changed = false;
        for (int32_t i = 0; i < n; ++i) {
            int32_t k = L;
            for (int32_t j = 0; j < L; ++j)
                if (p[i] < t[j]) {
                    k = j;
                    break;
                }
            if (k != levels[i])
                changed = true;
            levels[i] = k;
            ++count[k];
        }
        int32_t used = 0;
        for (int32_t k = 0; k <= L; ++k)
            used += count[k] != 0;
        // One level cannot define a line: d would be zero. The caller sees 0 and encodes a single
        // colour instead.
        if (used == 1) {
            *levelCount = 0;
            return error;
        }
        // Tested after the assignment, so the levels handed back match the latest end projections
        // even when the passes run out.
        if (counter < 0)
            break;
        --counter;

        bool moved = false;
        if (changed) {
            double s1 = 0, s2 = 0, v[3] = {0, 0, 0};
            for (int32_t i = 0; i < n; ++i) {
                const double k = levels[i];
                s1 += k;
                s2 += k * k;
                for (int c = 0; c < 3; ++c)
                    v[c] += k * y[i][c];
            }
            sums.s1 = s1;
            sums.d = double(n) * (double(n) * s2 - s1 * s1);
            assert(sums.d > 0.0);
            for (int c = 0; c < 3; ++c)
                sums.v[c] = double(n) * v[c];
            double suu = 0, svv = 0, suv = 0;
            if (box)
                levelMoments(n, levels, L, &suu, &svv, &suv);
            error = refineEndpoints(sums, n, L, box, suu, svv, suv, e);
            // The slope of the fitted line is parallel to v, so v is the new axis. It need not
            // have unit length, because texels and endpoints are projected on the same vector and
            // the scale cancels in the thresholds.
            for (int c = 0; c < 3; ++c)
                axis[c] = sums.v[c];
        } else {
            // One texel across one level boundary: up from the top of levels
            // 0..L-1, then down from the bottom of levels 1..L.
            int32_t lowest[4] = {-1, -1, -1, -1}, highest[4] = {-1, -1, -1, -1};
            for (int32_t i = 0; i < n; ++i) {
                const int32_t k = levels[i];
                if (lowest[k] < 0 || p[i] < p[lowest[k]])
                    lowest[k] = i;
                if (highest[k] < 0 || p[i] > p[highest[k]])
                    highest[k] = i;
            }
            for (int32_t pass = 0; pass < 2 && !moved; ++pass) {
                const int32_t d = pass == 0 ? 1 : -1;
                for (int32_t k = pass == 0 ? 0 : 1; k <= (pass == 0 ? L - 1 : L); ++k) {
                    // An empty level has no texel to move, and taking the last texel of one of
                    // only two used levels would leave a single level and a zero divisor.
                    if (count[k] == 0 || (count[k] == 1 && used <= 2))
                        continue;
                    const int32_t m = pass == 0 ? highest[k] : lowest[k];
                    RefineSums cand;
                    cand.s1 = sums.s1 + d;
                    // The update avoids summing again: s2 grows by 2dk + 1 and s1 by d. For levels
                    // 0, 0, 3, 3, moving a texel from 0 to 1 gives 144 + 4 (2 (0 - 6) + 3) = 108,
                    // the same as 4 (4 x 19 - 49).
                    cand.d = sums.d + double(n) * (2.0 * d * (double(k) * n - sums.s1) + n - 1);
                    for (int c = 0; c < 3; ++c)
                        cand.v[c] = sums.v[c] + double(n) * d * y[m][c];
                    double suu = 0, svv = 0, suv = 0;
                    if (box) {
                        // The move is made just long enough to take the moments, then undone,
                        // since the candidate may still be rejected.
                        levels[m] = k + d;
                        levelMoments(n, levels, L, &suu, &svv, &suv);
                        levels[m] = k;
                    }
                    double ce[2][3];
                    const double candError = refineEndpoints(cand, n, L, box, suu, svv, suv, ce);
                    // The first move that is no worse is taken, without looking for the best one.
                    // Equal errors count too, so the pass counter is what guarantees an end.
                    if (candError <= error) {
                        sums = cand;
                        error = candError;
                        for (int c = 0; c < 3; ++c) {
                            e[0][c] = ce[0][c];
                            e[1][c] = ce[1][c];
                            axis[c] = cand.v[c];
                        }
                        levels[m] = k + d;
                        --count[k];
                        ++count[k + d];
                        used = 0;
                        for (int32_t j = 0; j <= L; ++j)
                            used += count[j] != 0;
                        moved = true;
                        break;
                    }
                }
            }
            changed = moved;
        }

        if (changed) {
            for (int32_t i = 0; i < n; ++i)
                p[i] = axisDot(axis, y[i]);
            pmin = axisDot(axis, e[0]);
            pmax = axisDot(axis, e[1]);
            // End checks wait until the assignment has settled, except on the twentieth pass,
            // where they run once even if it is still changing.
            if (counter != 0)
                continue;
        }

        // End checks: unused end levels pull their endpoint inward.
        if (used == 2 && (count[0] == 0 || count[L] == 0)) {
            int32_t f = 0;
            while (count[f] == 0)
                ++f;
            int32_t g = f + 1;
            while (count[g] == 0)
                ++g;
            const double ff = double(f) / L, gg = double(g) / L;
            // Both new endpoints are computed from the old pair before either is overwritten. With
            // levels 1 and 2 of L = 3 in use and ends at 0 and 3, the ends move to 1 and 2, so the
            // two groups become the end levels.
            double ne[2][3];
            for (int c = 0; c < 3; ++c) {
                ne[0][c] = (1.0 - ff) * e[0][c] + ff * e[1][c];
                ne[1][c] = (1.0 - gg) * e[0][c] + gg * e[1][c];
            }
            const double np0 = (1.0 - ff) * pmin + ff * pmax;
            const double np1 = (1.0 - gg) * pmin + gg * pmax;
            for (int c = 0; c < 3; ++c) {
                e[0][c] = ne[0][c];
                e[1][c] = ne[1][c];
            }
            pmin = np0;
            pmax = np1;
            continue;
        }
        if (L == 3 && used == 3) {
            // With level 0 empty, the remaining three levels are evenly spaced by themselves: ends
            // 0 and 3 become 1 and 3, and old levels 1, 2, 3 turn into 0, 1, 2 of a three-level
            // line. The case below does the same at the other end.
            if (count[0] == 0) {
                for (int c = 0; c < 3; ++c)
                    e[0][c] = (2.0 / 3.0) * e[0][c] + (1.0 / 3.0) * e[1][c];
                pmin = (2.0 / 3.0) * pmin + (1.0 / 3.0) * pmax;
                L = 2;
                continue;
            }
            if (count[3] == 0) {
                for (int c = 0; c < 3; ++c)
                    e[1][c] = (1.0 / 3.0) * e[0][c] + (2.0 / 3.0) * e[1][c];
                pmax = (1.0 / 3.0) * pmin + (2.0 / 3.0) * pmax;
                L = 2;
                continue;
            }
        }
        if (changed)
            continue;
        break;
    }
    *levelCount = L;
    return error;
}

namespace {

// A null record or a count of zero or less leaves the outputs untouched. strictFour is passed on
// to both ways of finishing, the single-colour encoder and the level choice.
void compressColour(__GlColorBlock *block, bool strictFour) {
    if (!block || block->count <= 0)
        return;
    __GlColorFit fit;
    fit.count = block->count > 16 ? 16 : block->count;
    const int32_t n = fit.count;
    for (int c = 0; c < 3; ++c)
        fit.weights[c] = block->weights[c] < 0.0f ? 0.0 : double(block->weights[c]);
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            fit.texels[i][c] = double(block->colors[i][c]) * fit.weights[c];

    // Any requested mode other than 3 is treated as a four-level request.
    const int32_t requested = block->requestedMode == kGlColourThreeLevels ? kGlColourThreeLevels : kGlColourFourLevels;
    auto single = [&] {
        int32_t mode = requested;
        __glEncodeSingleColor(&fit, &mode, block->codes, block->indices, strictFour);
        block->chosenMode = mode;
    };

    bool uniform = true;
    // Colours are compared with the first texel, so small steps cannot add up unnoticed. The
    // tolerance is 1/2048, well below the 1/255 step of 8-bit colours, so two different byte
    // values do not count as equal.
    for (int32_t i = 1; i < n && uniform; ++i)
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(double(block->colors[i][c]) - double(block->colors[0][c])) < 0.00048828125)) {
                uniform = false;
                break;
            }
    if (uniform) {
        single();
        return;
    }

    double mean[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            mean[c] += fit.texels[i][c];
    for (int c = 0; c < 3; ++c)
        mean[c] /= n;
    double y[16][3];
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            y[i][c] = fit.texels[i][c] - mean[c];
    // This is the weighted colour cube shifted by the mean, like the texels: with weight 1 and
    // mean 0.3 a channel may run from -0.3 to 0.7.
    double box[2][3];
    for (int c = 0; c < 3; ++c) {
        box[0][c] = -mean[c];
        box[1][c] = fit.weights[c] - mean[c];
    }

    double axis[3];
    __glFitColorAxis(n, y, axis);
    // L counts the intervals between levels, so four levels give 3 and three levels give 2.
    int32_t L = requested - 1;
    int32_t levels[16];
    // Zeroed because the search can return before it writes any endpoint, and the cube test below
    // reads them regardless.
    double e[2][3] = {};
    __glRefineColorEndpoints(&L, n, y, levels, e, axis, nullptr);
    bool outside = false;
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 3; ++c)
            if (e[j][c] < box[0][c] || e[j][c] > box[1][c])
                outside = true;
    if (outside) {
        // The free search may have lowered L, so it is reset. The boxed search starts from the
        // axis the first one left behind, not from the original fit.
        L = requested - 1;
        __glRefineColorEndpoints(&L, n, y, levels, e, axis, box);
    }
    if (L == 0) {
        single();
        return;
    }
    // The mean is added back, since the quantisation step works on the weighted colours
    // themselves, not on centred ones.
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 3; ++c)
            e[j][c] += mean[c];
    // This can be 3 for a four-level request when the search dropped an end level, which is why
    // the request is passed on as well.
    int32_t mode = L + 1;
    __glChooseColorLevels(&fit, &mode, requested, e, block->codes, levels, strictFour);
    block->chosenMode = mode;
    // The levels have been turned into block codes by now. Entries from n on are left as they
    // were.
    for (int32_t i = 0; i < n; ++i)
        block->indices[i] = levels[i];
}

} // namespace

void __glCompressColorBlock(__GlColorBlock *block) { compressColour(block, false); }

void __glCompressColorBlockFourLevels(__GlColorBlock *block) { compressColour(block, true); }
