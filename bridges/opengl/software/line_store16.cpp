// The 16-bit line stores: a line's pixels packed and written straight into
// a 2-byte colour buffer while walking the run with two precomputed byte
// steps. Rounding is to nearest, ties to even, through the 1.5 * 2^23 sum;
// the dithered pair adds the ordered-dither offset of each pixel's
// position. Alpha is never written. The picker installs these only for
// runs the clip box keeps inside the buffer.
#include <cstring>

#include "software/line.h"

namespace
{

inline uint32_t SwRoundBits(float v)
{
    const float sum = v + 12582912.0f;
    uint32_t bits;
    std::memcpy(&bits, &sum, 4);
    return bits;
}

inline uint16_t SwPack16(const __GlSwBuffer *b, float r, float g, float bl)
{
    return uint16_t((SwRoundBits(r) << (b->redShift & 31)) | (SwRoundBits(g) << (b->greenShift & 31)) |
                    (SwRoundBits(bl) << (b->blueShift & 31)));
}

// (B + 0.5) / 16 - 0.5 of the 4 x 4 ordered-dither matrix B.
constexpr float SwLineDitherOffset(int b)
{
    return (float(b) + 0.5f) / 16.0f - 0.5f;
}
constexpr float kSwLineDither[16] = {
    SwLineDitherOffset(0),  SwLineDitherOffset(8),  SwLineDitherOffset(2),  SwLineDitherOffset(10),
    SwLineDitherOffset(12), SwLineDitherOffset(4),  SwLineDitherOffset(14), SwLineDitherOffset(6),
    SwLineDitherOffset(3),  SwLineDitherOffset(11), SwLineDitherOffset(1),  SwLineDitherOffset(9),
    SwLineDitherOffset(15), SwLineDitherOffset(7),  SwLineDitherOffset(13), SwLineDitherOffset(5),
};

enum SwStoreKind { kSwFlat, kSwEach, kSwDither };

template <SwStoreKind Kind, bool Masked> bool SwLineStore16(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwSpan &span = d->span;
    const __GlSwBuffer *b = span.colorBuffer;
    if (!b || !b->address || b->bytesPerElement != 2 || span.length <= 0)
        return false;
    const __GlSwLine &l = d->line;
    const int64_t pitch = b->pitchElements;
    uint8_t *p = b->address + ((int64_t(l.lineY) + b->yOrigin) * pitch + l.lineX + b->xOrigin) * 2;
    const int64_t little = (int64_t(l.lineLittleStepY) * pitch + l.lineLittleStepX) * 2;
    const int64_t big = (int64_t(l.lineBigStepY) * pitch + l.lineBigStepX) * 2;
    uint32_t fraction = l.lineFraction;
    const uint32_t step = uint32_t(l.lineFractionStep);
    int32_t x = l.lineX, y = l.lineY;
    const float *c = d->spanColors;
    const uint16_t flat = SwPack16(b, c[0], c[1], c[2]);
    uint32_t word = 0;
    auto pixel = [&](int32_t k) {
        if (!Masked || (word >> (k & 31) & 1)) {
            uint16_t v = flat;
            if (Kind == kSwEach) {
                v = SwPack16(b, c[4 * k], c[4 * k + 1], c[4 * k + 2]);
            } else if (Kind == kSwDither) {
                const float o = kSwLineDither[(y & 3) * 4 + (x & 3)];
                v = SwPack16(b, c[4 * k] + o, c[4 * k + 1] + o, c[4 * k + 2] + o);
            }
            std::memcpy(p, &v, 2);
        }
        fraction += step;
        if (fraction & 0x80000000u) {
            fraction &= 0x7FFFFFFFu;
            p += big;
            x += l.lineBigStepX;
            y += l.lineBigStepY;
        } else {
            p += little;
            x += l.lineLittleStepX;
            y += l.lineLittleStepY;
        }
    };
    const int32_t n = span.length;
    int32_t k = 0;
    if (Masked) {
        // One mask word per 32 pixels; dead pixels are stepped over.
        for (; k < n; k++) {
            if ((k & 31) == 0)
                word = d->spanMask[k >> 5];
            pixel(k);
        }
    } else {
        for (; k + 4 <= n; k += 4) {
            pixel(k);
            pixel(k + 1);
            pixel(k + 2);
            pixel(k + 3);
        }
        for (; k < n; k++)
            pixel(k);
    }
    return false;
}

} // namespace

bool __glSwLineStore16(__GlContext *gc)
{
    return SwLineStore16<kSwEach, false>(gc);
}
bool __glSwLineStore16Masked(__GlContext *gc)
{
    return SwLineStore16<kSwEach, true>(gc);
}
bool __glSwLineStore16Flat(__GlContext *gc)
{
    return SwLineStore16<kSwFlat, false>(gc);
}
bool __glSwLineStore16FlatMasked(__GlContext *gc)
{
    return SwLineStore16<kSwFlat, true>(gc);
}
bool __glSwLineStore16Dither(__GlContext *gc)
{
    return SwLineStore16<kSwDither, false>(gc);
}
bool __glSwLineStore16DitherMasked(__GlContext *gc)
{
    return SwLineStore16<kSwDither, true>(gc);
}
