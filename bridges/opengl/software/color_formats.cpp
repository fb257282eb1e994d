// Colour descriptors: formatting from the configuration, the pixel reads of
// each element size, the re-pick of the store procedures, and the choice of
// the draw and read colour buffers.
#include <cstring>

#include "context/gl_enums.h"
#include "software/device.h"

// The fragment stores of each element size (color_store.cpp).
void __glSwStore16(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStore32Alpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStore32NoAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStoreHalfAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStoreHalfNoAlpha(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStore96(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);
void __glSwStore128(__GlContext *gc, __GlSwBuffer *b, __GlSwFragment *f);

namespace
{

// The builtin is undefined for 0, so an absent channel gets shift 0.
uint32_t SwLowestBit(uint32_t mask)
{
    return mask ? uint32_t(__builtin_ctz(mask)) : 0;
}

// Returns channels in their own integer scale, not 0 to 1: with a red mask of 0xF800 and shift 11,
// a full red reads as 31. A position outside the buffer reads as four zeros, while a missing alpha
// channel reads as alphaScale, the full value.
void SwReadPacked(__GlContext *, __GlSwBuffer *b, int32_t x, int32_t y, float out[4])
{
    if (!__glSwPixelInside(b, x, y)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    uint32_t e = 0;
    const uint8_t *p = __glSwElementAddress(b, x, y);
    // The element is copied out bytewise, so its address needs no particular alignment. Any size
    // other than 2 is read as four bytes.
    if (b->bytesPerElement == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        e = v;
    } else {
        std::memcpy(&e, p, 4);
    }
    const uint32_t shifts[4] = {b->redShift, b->greenShift, b->blueShift, b->alphaShift};
    for (int c = 0; c < 3; c++)
        out[c] = float((e & b->channelMasks[c]) >> shifts[c]);
    out[3] = b->channelMasks[3] ? float((e & b->channelMasks[3]) >> shifts[3]) : b->alphaScale;
}

// Each of the two words holds two half floats, the lower half first: red and green, then blue and
// alpha. The alpha mask serves only to tell whether alpha is stored.
void SwReadHalf(__GlContext *, __GlSwBuffer *b, int32_t x, int32_t y, float out[4])
{
    if (!__glSwPixelInside(b, x, y)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    uint32_t w[2];
    std::memcpy(w, __glSwElementAddress(b, x, y), 8);
    __glSwHalfToFloatInto(uint16_t(w[0]), &out[0]);
    __glSwHalfToFloatInto(uint16_t(w[0] >> 16), &out[1]);
    __glSwHalfToFloatInto(uint16_t(w[1]), &out[2]);
    if (b->channelMasks[3])
        __glSwHalfToFloatInto(uint16_t(w[1] >> 16), &out[3]);
    else
        out[3] = b->alphaScale;
}

void SwReadFloats(__GlContext *, __GlSwBuffer *b, int32_t x, int32_t y, float out[4])
{
    if (!__glSwPixelInside(b, x, y)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    const uint8_t *p = __glSwElementAddress(b, x, y);
    // A 96-bit element ends after blue, so only 12 bytes are read and alpha is filled in.
    if (b->elementBits == 96) {
        std::memcpy(out, p, 12);
        out[3] = b->alphaScale;
    } else {
        std::memcpy(out, p, 16);
    }
}

void SwPickFragmentStore(__GlSwBuffer *b)
{
    const bool alpha = b->channelMasks[3] != 0;
    // By the configured element size: the element size of the descriptor
    // is only known after the first lock.
    switch (b->elementBits / 8) {
    case 2: b->fragmentStore = __glSwStore16; break;
    case 4: b->fragmentStore = alpha ? __glSwStore32Alpha : __glSwStore32NoAlpha; break;
    case 8: b->fragmentStore = alpha ? __glSwStoreHalfAlpha : __glSwStoreHalfNoAlpha; break;
    case 12: b->fragmentStore = __glSwStore96; break;
    case 16: b->fragmentStore = __glSwStore128; break;
    // Other sizes leave the procedure as it was; after __glSwSetColorFormat that is null, and the
    // general span stores then return without drawing.
    default: break;
    }
}

// The write and keep masks from glColorMask of the first draw buffer.
void SwMasksFromColorMask(__GlContext *gc, __GlSwBuffer *b)
{
    const uint8_t *mask = gc->fragment.colorMask;
    // The two masks split the channel bits between them. With 5-6-5 channels and green switched
    // off, writeMask is 0xF81F and keepMask 0x07E0. Bits that belong to no channel are in neither
    // mask, so the packed stores write them as 0.
    uint32_t write = 0, all = 0;
    for (int c = 0; c < 4; c++) {
        all |= b->channelMasks[c];
        if (mask[c])
            write |= b->channelMasks[c];
    }
    b->writeMask = write;
    b->keepMask = all & ~write;
}

void SwRepickGeneral(__GlContext *gc, __GlSwBuffer *b)
{
    SwMasksFromColorMask(gc, b);
    SwPickFragmentStore(b);
}

// The choice is cached in storeSpan, so this must run again after a change to the colour mask or
// to the blend, logic operation or dither enables. The masked span store is not touched and keeps
// going through fragmentStore.
void SwRepick16(__GlContext *gc, __GlSwBuffer *b)
{
    SwMasksFromColorMask(gc, b);
    b->fragmentStore = __glSwStore16;
    b->storeSpan = __glSwStoreSpan16General;
    const uint32_t all = b->channelMasks[0] | b->channelMasks[1] | b->channelMasks[2] | b->channelMasks[3];
    const uint32_t enables = gc->swDevice ? gc->swDevice->enables : 0;
    // The fast stores never load the old element, so they are allowed only if no channel has to be
    // kept and neither blending nor a logic operation could need it.
    if (b->writeMask == all && !(enables & (kGlSwBlend | kGlSwLogicOp)))
        b->storeSpan = (enables & kGlSwDither) ? __glSwStoreSpan16FastDither : __glSwStoreSpan16FastRound;
}

} // namespace

void __glSwSetColorFormat(__GlSwBuffer *b, const __GlConfig *config)
{
    const uint32_t *w = config->words;
    const bool floating = w[kGlSwCfgFloat] != 0;
    // A provisional size: the real element size is not known until the buffer is locked, which is
    // why the choices further down go by elementBits.
    b->bytesPerElement = 1;
    b->xOrigin = b->yOrigin = 0;
    b->needsDestSpan = 0;
    b->floatFormat = floating ? 1 : 0;
    b->readSpan = b->returnSpan = __glSwFetchSpanByPixels;
    b->fetchDestSpan[0] = b->fetchDestSpan[1] = __glSwFetchSpanByPixels;
    b->storeSpan = __glSwStoreSpanGeneral;
    b->storeSpanMasked = __glSwStoreSpanGeneralMasked;
    b->repickProcs = SwRepickGeneral;
    // Stays null until repickProcs runs, so a freshly formatted descriptor needs a re-pick before
    // the general span stores draw anything.
    b->fragmentStore = nullptr;
    b->readPixel[0] = b->readPixel[1] = nullptr;
    // Relies on the four mask words lying next to each other in the configuration, in the order
    // red, green, blue, alpha.
    for (int c = 0; c < 4; c++)
        b->channelMasks[c] = w[kGlSwCfgRedMask + c];
    uint32_t *maxima[3] = {&b->redMax, &b->greenMax, &b->blueMax};
    uint32_t *copies[3] = {&b->redMax2, &b->greenMax2, &b->blueMax2};
    uint32_t *shifts[3] = {&b->redShift, &b->greenShift, &b->blueShift};
    float *scales[3] = {&b->redScale, &b->greenScale, &b->blueScale};
    float *inverses[3] = {&b->redInvScale, &b->greenInvScale, &b->blueInvScale};
    for (int c = 0; c < 3; c++) {
        const uint32_t mask = b->channelMasks[c];
        *shifts[c] = SwLowestBit(mask);
        // Shifting the mask down gives the channel's largest value if its bits are contiguous:
        // 0x07E0 has shift 5 and maximum 63. Floating formats use 1, so their colours stay
        // unscaled. An absent channel has maximum 0 and gets an inverse of 0 instead of a division
        // by zero.
        const uint32_t max = floating ? 1 : mask >> *shifts[c];
        *maxima[c] = *copies[c] = max;
        *scales[c] = float(max);
        *inverses[c] = max ? 1.0f / float(max) : 0.0f;
    }
    const uint32_t alphaMask = b->channelMasks[3];
    b->alphaShift = SwLowestBit(alphaMask);
    // Without stored alpha the maximum is 255, not 0. That keeps the inverse below finite and
    // gives the pixel reads a full alpha to return.
    b->alphaMax = floating ? 1 : (alphaMask ? alphaMask >> b->alphaShift : 255);
    b->alphaScale = float(b->alphaMax);
    b->alphaInvScale = 1.0f / float(b->alphaMax);
    // All channels are writable until a re-pick applies the colour mask.
    b->writeMask = b->channelMasks[0] | b->channelMasks[1] | b->channelMasks[2] | alphaMask;
    b->keepMask = 0;
    b->elementBits = w[kGlSwCfgColorBits];
    switch (b->elementBits) {
    case 16:
        b->repickProcs = SwRepick16;
        b->readPixel[0] = b->readPixel[1] = SwReadPacked;
        break;
    case 32: b->readPixel[0] = b->readPixel[1] = SwReadPacked; break;
    case 64: b->readPixel[0] = b->readPixel[1] = SwReadHalf; break;
    case 96:
    case 128: b->readPixel[0] = b->readPixel[1] = SwReadFloats; break;
    // For any other depth readPixel stays null.
    default: break;
    }
}

void __glSwSelectDrawBuffer(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    if (!device || !drawable)
        return;
    const uint32_t buffer = gc->fragment.drawBuffers[0];
    // GL_NONE leaves the device's previous buffer in place. Names other than the front ones select
    // the back left buffer, and right buffers share the left one's descriptor.
    if (buffer != gl::GL_NONE) {
        if (buffer == gl::GL_FRONT || buffer == gl::GL_FRONT_LEFT || buffer == gl::GL_FRONT_RIGHT)
            device->drawBuffer = drawable->kind == 1 ? drawable->swBuffers[kGlBufferFrontLeft]
                                                     : drawable->swBuffers[kGlBufferFront];
        else
            device->drawBuffer = drawable->swBuffers[kGlBufferBackLeft];
    }
    // The device's blend colour is refreshed here only when the kind of colour buffer changes. The
    // context keeps the unclamped value, so 1.5 becomes 1.0 for a fixed-point buffer and is 1.5
    // again after a switch to a floating one.
    const uint8_t floating = gc->config.words[kGlSwCfgFloat] ? 1 : 0;
    if (floating != device->floatColorBuffer) {
        for (int c = 0; c < 4; c++) {
            float v = gc->fragment.blendColor[c];
            if (!floating)
                v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            device->blendColor[c] = v;
        }
        device->floatColorBuffer = floating;
    }
}

void __glSwSelectReadBuffer(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    // Without a separate read drawable, reads come from the draw drawable.
    __GlDrawable *drawable = gc->readDrawable ? gc->readDrawable : gc->drawDrawable;
    if (!device || !drawable)
        return;
    const uint32_t buffer = gc->readBuffer;
    if (buffer == gl::GL_FRONT || buffer == gl::GL_FRONT_LEFT || buffer == gl::GL_FRONT_RIGHT)
        device->readBuffer = drawable->kind == 1 ? drawable->swBuffers[kGlBufferFrontLeft]
                                                 : drawable->swBuffers[kGlBufferFront];
    else if (buffer == gl::GL_BACK || buffer == gl::GL_BACK_LEFT || buffer == gl::GL_BACK_RIGHT ||
             buffer == gl::GL_LEFT)
        device->readBuffer = drawable->swBuffers[kGlBufferBackLeft];
}

void __glSwRepickColorBuffers(__GlContext *gc)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable)
        return;
    // The drawable's own configuration decides which back buffers are visited, and blocks without
    // a descriptor or a re-pick procedure are passed over.
    const uint32_t *w = drawable->config.words;
    auto repick = [&](uint32_t block) {
        if (__GlSwBuffer *b = drawable->swBuffers[block])
            if (b->repickProcs)
                b->repickProcs(gc, b);
    };
    repick(kGlBufferFrontLeft);
    repick(kGlBufferFront);
    if (w[kGlSwCfgDouble])
        repick(kGlBufferBackLeft);
    if (w[kGlSwCfgSecondBack])
        repick(kGlBufferBackRight);
}
