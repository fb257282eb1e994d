// The value compressor of alpha parts and channel blocks: a level fit with
// endpoints held inside 0..1, tried over the palette configurations that
// reserve the exact 0 and 1 codes.
#include <cassert>
#include <cmath>

#include "texcodec/blocks.h"

namespace {

// Fits up to 16 values in 0..1 with two byte endpoints and a palette code per value.
// __glEncodeAlphaBlock() tries several palette configurations and keeps the one with the least
// squared error. For each, __glCompressAlphaBlock() alternates between assigning values to evenly
// spaced levels and solving for the endpoints in valueEndpoints(), then rounds to bytes and picks
// the final codes. The signed entry point maps its values into 0..1, runs the same path and shifts
// the endpoints back.
inline double valueClamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Constrained endpoints of the line c ~ a + (k / L)(b - a) and their error.
double valueEndpoints(double kbar, double skk, double p, double suu, double svv, double suv, double lo, double hi,
                      int32_t L, double *low, double *high) {
    // These are divisors below. All three are positive as long as the values occupy at least two
    // levels, which the caller ensures.
    assert(skk > 0.0 && suu > 0.0 && svv > 0.0);
    // The unconstrained least squares line, read at level 0 and level L. It relies on the values
    // having zero mean, so p alone carries the covariance.
    const double as = -kbar * p / skk;
    const double bs = (L - kbar) * p / skk;
    // When one end is clamped the best position of the other moves, so b is solved again for the
    // clamped a, and then a for that b. If both ends are already in range, nothing changes.
    const double a1 = valueClamp(as, lo, hi);
    const double b1 = valueClamp(bs - (a1 - as) * suv / svv, lo, hi);
    const double a2 = valueClamp(as - (b1 - bs) * suv / suu, lo, hi);
    *low = a2;
    *high = b1;
    const double da = a2 - as, db = b1 - bs;
    // The sum of squared values is left out, as it is the same for every assignment, so results
    // can be negative and serve only for comparison. With values -0.5 and 0.5 at levels 0 and 7, p
    // = 3.5 and skk = 24.5 give -0.5; adding the omitted 0.5 gives a perfect fit.
    return -p * p / skk + (da * da * suu + 2.0 * da * db * suv + db * db * svv) / (double(L) * L);
}

// Rounds half up, so 0.5 becomes 128. The clamp absorbs small excesses from adding the mean back.
inline int32_t valueByte(double x) {
    const double r = std::floor(x * 255.0 + 0.5);
    return r < 0.0 ? 0 : (r > 255.0 ? 255 : int32_t(r));
}

} // namespace

// Needs m of at most 16 and levels of at most 8, the sizes of the local arrays. It returns the
// squared error in byte units; with m <= 0 it returns 0 and leaves endpoints and codes untouched.
double __glCompressAlphaBlock(int32_t levels, int32_t m, const double *values, int32_t endpoints[2], int32_t *codes) {
    if (m <= 0)
        return 0.0;
    const int32_t L = levels - 1;
    double mean = 0.0;
    for (int32_t i = 0; i < m; ++i)
        mean += values[i];
    mean /= m;
    double c[16];
    double lowEnd = 0.0, highEnd = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        c[i] = values[i] - mean;
        if (i == 0 || c[i] < lowEnd)
            lowEnd = c[i];
        if (i == 0 || c[i] > highEnd)
            highEnd = c[i];
    }
    // The range 0..1 as seen after the mean is subtracted.
    const double lo = -mean, hi = 1.0 - mean;
    int32_t k[16] = {};
    // Bounds the search at 64 endpoint solves, in case assignments keep changing.
    int32_t counter = 64;

    for (;;) {
        int32_t count[8] = {};
        bool changed = false;
        double t[7];
        // Thresholds lie midway between neighbouring levels. For ends 0 and 0.7 with L = 7 the
        // first is 0.05, and a value equal to a threshold goes to the upper level.
        for (int32_t j = 0; j < L; ++j)
            t[j] = lowEnd + (j + 0.5) * (highEnd - lowEnd) / L;
        for (int32_t i = 0; i < m; ++i) {
            int32_t level = L;
            for (int32_t j = 0; j < L; ++j)
                if (c[i] < t[j]) {
                    level = j;
                    break;
                }
            if (level != k[i])
                changed = true;
            k[i] = level;
            ++count[level];
        }
        int32_t used = 0;
        for (int32_t j = 0; j <= L; ++j)
            used += count[j] != 0;
        // With one level in use skk would be 0 and the endpoints undefined. Equal values end here
        // in the first round, with both ends at their common value.
        if (used == 1 || counter == 0)
            break;
        --counter;

        double p = 0;
        for (int32_t i = 0; i < m; ++i)
            p += k[i] * c[i];
        // Integer moments of the levels, from the counts (exact in double).
        int32_t sk = 0, suuI = 0, svvI = 0, suvI = 0;
        for (int32_t j = 0; j <= L; ++j) {
            sk += count[j] * j;
            svvI += count[j] * j * j;
            suuI += count[j] * (L - j) * (L - j);
            suvI += count[j] * j * (L - j);
        }
        const double kbar = double(sk) / m;
        const double skk = double(svvI) - m * kbar * kbar;
        const double suu = suuI, svv = svvI, suv = suvI;
        const double error = valueEndpoints(kbar, skk, p, suu, svv, suv, lo, hi, L, &lowEnd, &highEnd);
        // Single moves are tried only once the assignment is stable; until then the new endpoints
        // give new thresholds.
        if (changed)
            continue;

        // One value across one level boundary; the first strictly better wins.
        int32_t lowest[8], highest[8];
        for (int32_t j = 0; j < 8; ++j)
            lowest[j] = highest[j] = -1;
        // Only the extreme values of a level can sensibly cross its boundary: the highest going
        // up, the lowest going down.
        for (int32_t i = 0; i < m; ++i) {
            if (lowest[k[i]] < 0 || c[i] < c[lowest[k[i]]])
                lowest[k[i]] = i;
            if (highest[k[i]] < 0 || c[i] > c[highest[k[i]]])
                highest[k[i]] = i;
        }
        bool moved = false;
        for (int32_t pass = 0; pass < 2 && !moved; ++pass) {
            const int32_t d = pass == 0 ? 1 : -1;
            for (int32_t j = pass == 0 ? 0 : 1; j <= (pass == 0 ? L - 1 : L); ++j) {
                // Moving the lone value of a level when just two are in use could merge everything
                // into one level and make skk 0.
                if (count[j] == 0 || (count[j] == 1 && used <= 2))
                    continue;
                const int32_t v = pass == 0 ? highest[j] : lowest[j];
                const double ckbar = kbar + double(d) / m;
                // Updates skk without another pass over the values. For two values at levels 0 and
                // 6, skk is 18; moving the upper one to 7 gives 18 + 2 * (6 - 3) + 1 - 0.5 = 24.5.
                const double cskk = skk + 2.0 * d * (j - kbar) + 1.0 - 1.0 / m;
                const double cp = p + d * c[v];
                // The moments with the value at level j + d (integer sums, exact).
                const int32_t to = j + d;
                const double cuu = suu + double((L - to) * (L - to) - (L - j) * (L - j));
                const double cvv = svv + double(to * to - j * j);
                const double cuv = suv + double(to * (L - to) - j * (L - j));
                double cl, ch;
                const double candError = valueEndpoints(ckbar, cskk, cp, cuu, cvv, cuv, lo, hi, L, &cl, &ch);
                // Both errors omit the same constant, so they compare directly. A strict test
                // prevents moves that gain nothing.
                if (candError < error) {
                    lowEnd = cl;
                    highEnd = ch;
                    k[v] = to;
                    moved = true;
                    break;
                }
            }
        }
        if (!moved)
            break;
    }

    const int32_t e0 = valueByte(lowEnd + mean);
    const int32_t e1 = valueByte(highEnd + mean);
    int32_t palette[8];
    palette[0] = e0;
    palette[1] = e1;
    // Codes 0 and 1 are the ends and the steps between start at code 2, so a code is not a level
    // number. With 8 levels and ends 0 and 255, code 2 is (255 + 3) / 7 = 36 in integer division.
    for (int32_t j = 2; j < levels; ++j)
        palette[j] = ((L - (j - 1)) * e0 + (j - 1) * e1 + (levels - 2) / 2) / L;
    double total = 0.0;
    // Codes are chosen afresh against the rounded palette, since rounding the ends can change
    // which entry is nearest. On a tie the lower code wins.
    for (int32_t i = 0; i < m; ++i) {
        const double target = values[i] * 255.0;
        int32_t best = 0;
        double nearest = 0.0;
        for (int32_t j = 0; j < levels; ++j) {
            const double dd = (palette[j] - target) * (palette[j] - target);
            if (j == 0 || dd < nearest) {
                nearest = dd;
                best = j;
            }
        }
        codes[i] = best;
        total += nearest;
    }
    endpoints[0] = e0;
    endpoints[1] = e1;
    return total;
}

void __glEncodeAlphaBlock(__GlAlphaBlock *block) {
    const int32_t n = block->count < 1 ? 1 : (block->count > 16 ? 16 : block->count);
    bool anyZero = false, anyOne = false;
    for (int32_t i = 0; i < n; ++i) {
        // Exact comparison is intended: only a value equal to 0 or 1 can take a reserved code
        // without error.
        anyZero |= block->values[i] == 0.0f;
        anyOne |= block->values[i] == 1.0f;
    }
    // Configurations: palette size and which exact values have their own code.
    struct Config {
        int32_t levels;
        bool reserveZero, reserveOne, tried;
    };
    // The last configuration fits the same list as the third or fourth when
    // only one of the exact values occurs: it could only tie, never win.
    const Config configs[5] = {
        {8, false, false, true}, {6, false, false, true}, {6, true, false, anyZero},
        {6, false, true, anyOne}, {6, true, true, anyZero && anyOne},
    };
    // The first configuration reserves nothing and n is at least 1, so best is set before it is
    // used as an index.
    int32_t best = -1;
    double bestError = 0.0;
    int32_t bestEnds[2] = {0, 0};
    int32_t bestCodes[16] = {};
    for (int32_t k = 0; k < 5; ++k) {
        if (!configs[k].tried)
            continue;
        double fitted[16];
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float v = block->values[i];
            if ((configs[k].reserveZero && v == 0.0f) || (configs[k].reserveOne && v == 1.0f))
                continue;
            fitted[m++] = double(v);
        }
        if (m == 0)
            continue;
        int32_t ends[2], codes[16];
        const double error = __glCompressAlphaBlock(configs[k].levels, m, fitted, ends, codes);
        // Reserved values add no error, so totals over different list lengths are comparable. Ties
        // keep the earlier configuration.
        if (best < 0 || error < bestError) {
            best = k;
            bestError = error;
            bestEnds[0] = ends[0];
            bestEnds[1] = ends[1];
            for (int32_t i = 0; i < m; ++i)
                bestCodes[i] = codes[i];
        }
        if (bestError == 0.0)
            break; // nothing later is strictly better than exact
    }
    const Config &cfg = configs[best];
    block->levelCount = cfg.levels;
    block->endpoint0 = bestEnds[0];
    block->endpoint1 = bestEnds[1];
    // bestCodes holds codes for the fitted values alone, so the tests here must match those used
    // to build the list. With both ends reserved, 0, 0.3, 1, 0.4 becomes 6, bestCodes[0], 7,
    // bestCodes[1].
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float v = block->values[i];
        if (cfg.reserveZero && v == 0.0f)
            block->indices[i] = 6;
        else if (cfg.reserveOne && v == 1.0f)
            block->indices[i] = 7;
        else
            block->indices[i] = bestCodes[next++];
    }
}

// Maps -1..1 to 0..1 in place, so the caller's values are overwritten and must be refilled before
// the block is encoded again.
void __glEncodeSignedAlphaBlock(__GlAlphaBlock *block) {
    const int32_t n = block->count < 1 ? 1 : (block->count > 16 ? 16 : block->count);
    for (int32_t i = 0; i < n; ++i)
        block->values[i] = block->values[i] * 0.5f + 0.5f;
    __glEncodeAlphaBlock(block);
    // Moves the ends from 0..255 to -128..127: an input of 0 maps to 0.5, then byte 128, then 0.
    // The indices need no change because the shift applies equally to the whole palette.
    block->endpoint0 -= 128;
    block->endpoint1 -= 128;
}
