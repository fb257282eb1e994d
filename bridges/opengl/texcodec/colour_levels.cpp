// Colour endpoint quantisation: rounds fitted endpoints to 5:6:5 codes,
// choosing the rounding per channel, assigns every texel its block code and
// chooses between the three- and four-level palettes.
#include <cmath>

#include "texcodec/blocks.h"

namespace {

// Turns weighted floating-point endpoints into integer codes in two layers. The scorer brackets
// each endpoint channel between two representable values, tries the four combinations against
// fixed texel positions, then reassigns the texels to the winning palette and returns the summed
// squared error. The chooser runs the scorer on one to three candidates and writes back the
// cheapest. Indices enter as positions along the endpoint line and leave as block codes, so a
// scored array must not be scored again.
const int32_t kLevelChannelBits[3] = {5, 6, 5};

// Bit replication of a top-aligned code of B bits: the encoder's model of a
// decoded endpoint.
inline int32_t levelReplicate(int32_t q, int32_t bits) { return q + (q >> bits); }

// Block code that line position p stands for, per mode.
inline int32_t positionCode(int32_t mode, int32_t p) {
    // Positions run from endpoint 0 to endpoint 1, while codes 0 and 1 name the endpoints and the
    // blends follow. With four levels position 1, a third of the way along, is code 2, and the far
    // end, position 3, is code 1.
    static const int32_t four[4] = {0, 2, 3, 1};
    static const int32_t three[3] = {0, 2, 1};
    return mode == kGlColourFourLevels ? four[p & 3] : three[p < 3 ? p : 2];
}

// Palette in block-code order from two 8-bit endpoint values.
inline void levelPalette(int32_t mode, int32_t e0, int32_t e1, int32_t out[4]) {
    out[0] = e0;
    out[1] = e1;
    if (mode == kGlColourFourLevels) {
        out[2] = (2 * e0 + e1 + 1) / 3;
        out[3] = (e0 + 2 * e1 + 1) / 3;
    } else {
        out[2] = (e0 + e1) / 2;
        out[3] = 0;
    }
}

} // namespace

double __glScoreColorIndices(const __GlColorFit *fit, const double endpoints[2][3], int32_t mode, int32_t *indices,
                             int32_t codes[6]) {
    const int32_t n = fit->count;
    // mode doubles as the number of usable palette entries, so L is the last line position and the
    // black entry of three-level mode is never a candidate.
    const int32_t L = mode - 1;
    const double inv255 = 1.0 / 255.0;
    double palette[4][3]; // chosen entries in the weighted space, block-code order

    for (int32_t c = 0; c < 3; ++c) {
        const int32_t bits = kLevelChannelBits[c];
        const int32_t step = 1 << (8 - bits);
        const int32_t mask = 256 - step;
        const double w = fit->weights[c];
        int32_t loQ[2], hiQ[2];
        for (int32_t j = 0; j < 2; ++j) {
            const double v = w != 0.0 ? endpoints[j][c] / w * 255.0 : 0.0;
            const double fl = std::floor(v);
            int32_t q;
            if (fl < 0.0)
                q = 0;
            else if (fl > 255.0)
                q = mask;
            else
                q = int32_t(fl);
            q &= mask;
            // The replicated value can lie above v although q does not. For v = 130 at 5 bits q is
            // 128, which decodes to 132, so the low code steps back to 120 (decoded 123) and the
            // high one becomes 128.
            if (double(levelReplicate(q, bits)) > v && q - step >= 0)
                q -= step;
            loQ[j] = q;
            if (q + step < 256)
                q += step;
            hiQ[j] = q;
        }

        // Per-position counts and sums of this channel.
        double count[4] = {0, 0, 0, 0}, sum[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
            int32_t p = indices[i];
            p = p < 0 ? 0 : (p > L ? L : p);
            count[p] += 1.0;
            sum[p] += fit->texels[i][c];
        }

        // With positions fixed the error splits by channel, so four rounding pairs per channel
        // replace 64 joint combinations.
        const int32_t pairs[4][2] = {{loQ[0], loQ[1]}, {loQ[0], hiQ[1]}, {hiQ[0], loQ[1]}, {hiQ[0], hiQ[1]}};
        int32_t best = 0;
        double bestError = 0.0;
        double bestEntries[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < 4; ++k) {
            int32_t ints[4];
            levelPalette(mode, levelReplicate(pairs[k][0], bits), levelReplicate(pairs[k][1], bits), ints);
            double entries[4];
            for (int32_t e = 0; e < 4; ++e)
                entries[e] = double(ints[e]) * w * inv255;
            double error = 0.0;
            for (int32_t p = 0; p <= L; ++p) {
                const double P = entries[positionCode(mode, p)];
                // This is the squared error without the sum of squared texel values, which is the
                // same for the four pairs. It can be negative, so the first pair has to be
                // accepted without comparing it to 0.0.
                error += count[p] * P * P - 2.0 * sum[p] * P;
            }
            if (k == 0 || error < bestError) {
                best = k;
                bestError = error;
                for (int32_t e = 0; e < 4; ++e)
                    bestEntries[e] = entries[e];
            }
        }
        for (int32_t e = 0; e < 4; ++e)
            palette[e][c] = bestEntries[e];
        codes[c] = pairs[best][0] >> (8 - bits);
        codes[3 + c] = pairs[best][1] >> (8 - bits);
    }

    // Reassignment: nearest entry, ties to the lower code.
    const double bound =
        2.0 * (fit->weights[0] * fit->weights[0] + fit->weights[1] * fit->weights[1] + fit->weights[2] * fit->weights[2]);
    double total = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        double nearest = bound;
        int32_t code = 0;
        for (int32_t k = 0; k < mode; ++k) {
            const double dr = fit->texels[i][0] - palette[k][0];
            const double dg = fit->texels[i][1] - palette[k][1];
            const double db = fit->texels[i][2] - palette[k][2];
            const double d = dr * dr + dg * dg + db * db;
            if (d < nearest) {
                nearest = d;
                code = k;
            }
        }
        indices[i] = code;
        total += nearest;
    }
    return total;
}

double __glChooseColorLevels(const __GlColorFit *fit, int32_t *mode, int32_t requestedMode,
                             const double endpoints[2][3], int32_t codes[6], int32_t *indices, bool strictFour) {
    const int32_t n = fit->count;
    const int32_t fitMode = *mode;
    const bool extend = requestedMode == kGlColourFourLevels && fitMode == kGlColourThreeLevels;

    bool have = false;
    double bestError = 0.0;
    int32_t bestMode = fitMode;
    int32_t bestCodes[6] = {0, 0, 0, 0, 0, 0};
    int32_t bestIndices[16] = {};

    auto consider = [&](const double e[2][3], int32_t m, const int32_t *positions) {
        // The scorer overwrites positions with codes, so it gets a copy; later candidates still
        // need the untouched positions. The array limits fit->count to 16.
        int32_t work[16];
        int32_t cand[6];
        for (int32_t i = 0; i < n; ++i)
            work[i] = positions[i];
        const double error = __glScoreColorIndices(fit, e, m, work, cand);
        if (!have || error < bestError) {
            have = true;
            bestError = error;
            bestMode = m;
            for (int32_t k = 0; k < 6; ++k)
                bestCodes[k] = cand[k];
            for (int32_t i = 0; i < n; ++i)
                bestIndices[i] = work[i];
        }
    };

    // A three-level result read in four-colour mode would decode its code 2
    // at a third, not the midpoint: strictFour leaves only the extensions.
    if (!(extend && strictFour))
        consider(endpoints, fitMode, indices);
    if (extend) {
        double e[2][3];
        int32_t shifted[16];
        // Moving endpoint 0 outward by half the span makes the three old levels positions 1 to 3
        // of a four-level line. From 100 and 160 it goes to 70, giving 70, 100, 130, 160, hence
        // the shifted indices.
        for (int32_t c = 0; c < 3; ++c) {
            e[0][c] = 1.5 * endpoints[0][c] - 0.5 * endpoints[1][c];
            e[1][c] = endpoints[1][c];
        }
        for (int32_t i = 0; i < n; ++i)
            shifted[i] = indices[i] + 1;
        consider(e, kGlColourFourLevels, shifted);
        // The mirror case extends endpoint 1: 100 and 160 become 100 and 190, and the old
        // positions 0 to 2 still fit. An endpoint pushed out of range is clamped by the scorer.
        for (int32_t c = 0; c < 3; ++c) {
            e[0][c] = endpoints[0][c];
            e[1][c] = -0.5 * endpoints[0][c] + 1.5 * endpoints[1][c];
        }
        consider(e, kGlColourFourLevels, indices);
    }

    *mode = bestMode;
    for (int32_t k = 0; k < 6; ++k)
        codes[k] = bestCodes[k];
    for (int32_t i = 0; i < n; ++i)
        indices[i] = bestIndices[i];
    return bestError;
}
