// Blocks of one colour: a table of endpoint pairs that reproduce each byte
// value most exactly at each palette position, and the encoder over it.
#include <cmath>
#include <mutex>

#include "texcodec/blocks.h"

namespace {

// Encodes a tile of one colour by lookup instead of fitting. A table, built once on first use,
// holds the closest pair of endpoint codes that decodes to a byte value, per channel and palette
// position, where such a pair exists. The encoder brackets the colour between table values, totals
// the error per position and keeps the cheapest position the requested mode allows. Positions 0, 1
// and 2 are an endpoint, the midpoint and the two-thirds blend.
const int32_t kSingleChannelBits[3] = {5, 6, 5};

inline int32_t singleReplicate(int32_t q, int32_t bits) { return q + (q >> bits); }

// Static storage starts zeroed, so an entry counts as missing until buildSingleTable marks it
// valid.
__GlSingleColorTable g_singleTable;
std::once_flag g_singleOnce;

void buildSingleTable() {
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t bits = kSingleChannelBits[c];
        const int32_t shift = 8 - bits;
        for (int32_t a = (1 << bits) - 1; a >= 0; --a) {
            for (int32_t b = (1 << bits) - 1; b >= 0; --b) {
                const int32_t A = singleReplicate(a << shift, bits);
                const int32_t B = singleReplicate(b << shift, bits);
                const int32_t t[3] = {A, (A + B) / 2, (A + 2 * B + 1) / 3};
                const int32_t distance = B > A ? B - A : A - B;
                for (int32_t p = 0; p < 3; ++p) {
                    __GlSingleColorEntry &e = g_singleTable[t[p]][c][p];
                    const int32_t stored = e.b > e.a ? e.b - e.a : e.a - e.b;
                    // Pairs run from high to low and a tie keeps the earlier one: red value 4 at
                    // the midpoint comes from 8 and 0, not from 0 and 8.
                    if (!e.valid || stored > distance) {
                        e.valid = 1;
                        e.a = uint8_t(a << shift);
                        e.b = uint8_t(b << shift);
                    }
                }
            }
        }
    }
}

} // namespace

const __GlSingleColorTable &__glSingleColorTable() {
    std::call_once(g_singleOnce, buildSingleTable);
    return g_singleTable;
}

double __glEncodeSingleColor(const __GlColorFit *fit, int32_t *mode, int32_t codes[6], int32_t *indices,
                             bool strictFour) {
    const __GlSingleColorTable &table = __glSingleColorTable();
    const int32_t n = fit->count;
    const int32_t requested = *mode;

    double totals[3] = {0.0, 0.0, 0.0};
    uint8_t chosen[3][3][2] = {}; // [position][channel] top-aligned a, b
    // The two-thirds blend needs four levels and the midpoint three, so strictFour rules the
    // midpoint out.
    bool tried[3] = {true, true, requested == kGlColourFourLevels};
    if (strictFour)
        tried[1] = false;

    for (int32_t p = 0; p < 3; ++p) {
        if (!tried[p])
            continue;
        for (int32_t c = 0; c < 3; ++c) {
            const double w = fit->weights[c];
            const double t = w != 0.0 ? fit->texels[0][c] / w * 255.0 : 0.0;
            double r = std::floor(t + 0.5);
            r = r < 0.0 ? 0.0 : (r > 255.0 ? 255.0 : r);
            const int32_t v = int32_t(r);

            int32_t up = v;
            // up becomes the nearest table value not below t, and down the nearest not above. For
            // red at 130.4 and position 0 these are 132 and 123. The scans end on valid entries,
            // since 0 and 255 are reachable at each position.
            if (!(table[v][c][p].valid && t <= double(v))) {
                up = v + 1 > 255 ? 255 : v + 1;
                while (!table[up][c][p].valid && up < 255)
                    ++up;
            }
            int32_t down = v;
            if (!(table[v][c][p].valid && t >= double(v))) {
                down = v - 1 < 0 ? 0 : v - 1;
                while (!table[down][c][p].valid && down > 0)
                    --down;
            }
            double errorUp = 0.0, errorDown = 0.0;
            for (int32_t i = 0; i < n; ++i) {
                const double target = 255.0 * fit->texels[i][c];
                const double du = double(up) * w - target;
                const double dd = double(down) * w - target;
                errorUp += du * du;
                errorDown += dd * dd;
            }
            bool takeDown;
            if (errorDown < errorUp)
                takeDown = true;
            else if (errorDown > errorUp)
                takeDown = false;
            else
                takeDown = (v & 1) == 0;
            const int32_t value = takeDown ? down : up;
            totals[p] += takeDown ? errorDown : errorUp;
            chosen[p][c][0] = table[value][c][p].a;
            chosen[p][c][1] = table[value][c][p].b;
        }
    }

    int32_t position;
    // The skipped midpoint still has total 0.0 and would win, so it is left out of the comparison.
    if (strictFour && requested == kGlColourFourLevels)
        position = totals[0] <= totals[2] ? 0 : 2;
    else if (requested == kGlColourFourLevels) {
        if (totals[1] < totals[0])
            position = totals[1] <= totals[2] ? 1 : 2;
        else
            position = totals[0] <= totals[2] ? 0 : 2;
    } else
        position = totals[0] <= totals[1] ? 0 : 1;

    for (int32_t c = 0; c < 3; ++c) {
        const int32_t shift = 8 - kSingleChannelBits[c];
        codes[c] = chosen[position][c][0] >> shift;
        codes[3 + c] = chosen[position][c][1] >> shift;
    }
    // Code 1 is endpoint 1, 2 the midpoint and 3 the two-thirds blend. Position 0 can use code 1
    // because its closest pair has equal endpoints, which is also why its mode is left as
    // requested.
    for (int32_t i = 0; i < n; ++i)
        indices[i] = position + 1;
    if (position == 1)
        *mode = kGlColourThreeLevels;
    else if (position == 2)
        *mode = kGlColourFourLevels;
    // The total is on the byte scale, 255 x 255 times the unit that __glScoreColorIndices returns.
    return totals[position];
}
