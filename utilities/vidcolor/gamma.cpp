// The gamma ramp of one gamma setting: a power curve whose exponent is the
// setting below 1.00 and twice it less one above, truncated to 8 bits and
// never below its first entry.
#include <cmath>

#include "video_colour.h"

bool ComputeGammaRamp(int32_t gamma, uint8_t table[256])
{
    if (!InUserRange(VC_GAMMA, gamma))
        return false;
    const float x = static_cast<float>(gamma) / 100.0f;
    const float e = x <= 1.0f ? x : 2.0f * x - 1.0f;
    const double inverse = 1.0 / static_cast<double>(e);
    for (int i = 0; i < 256; i++) {
        double v = std::trunc(255.0 * std::pow(i / 255.0, inverse) + 0.005);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        table[i] = static_cast<uint8_t>(v);
        if (i > 0 && table[i] < table[0])
            table[i] = table[0];
    }
    return true;
}
