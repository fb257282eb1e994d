// The glyph cells of the on-screen displays' font texture.
#include "util/osd_glyphs.h"

#include <cstdint>

bool OsdGlyphLookup(char c, float *u, float *v)
{
    int32_t g = -1;
    if (c >= 'A' && c <= 'Z')
        g = 2 * (c - 'A');
    else if (c >= 'a' && c <= 'z')
        g = 2 * (c - 'a') + 1;
    else if (c >= '0' && c <= '9')
        g = 52 + (c - '0');
    else if (c == '.')
        g = 62;
    else if (c == '%')
        g = 63;
    if (g < 0) {
        *u = *v = 0.125f;
        return false;
    }
    const uint32_t column = (g & 1) | (g >> 1 & 2) | (g >> 2 & 4);
    const uint32_t row = (g >> 1 & 1) | (g >> 2 & 2) | (g >> 3 & 4);
    *u = float(column) * 0.125f + 0.0625f;
    *v = float(row) * 0.125f + 0.0625f;
    return true;
}

void OsdGlyphQuad(char c, float quad[4])
{
    float u, v;
    if (!OsdGlyphLookup(c, &u, &v)) {
        quad[0] = quad[1] = quad[2] = quad[3] = 0.125f;
        return;
    }
    quad[0] = u - 1.0f / 32;
    quad[1] = v - 1.0f / 16;
    quad[2] = u + 1.0f / 32;
    quad[3] = v + 1.0f / 16;
}
