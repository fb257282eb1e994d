// The depth descriptor: its format from the configuration, and the two
// 32-entry tables of depth tests (per window position and per element),
// both generated from one template over compare function, write mode and
// element width.
#include <cstring>
#include <utility>

#include "context/gl_enums.h"
#include "software/device.h"

namespace
{

template <uint32_t Func> inline bool SwDepthCompare(uint32_t incoming, uint32_t stored)
{
    switch (Func) {
    case 0: return false;
    case 1: return incoming < stored;
    case 2: return incoming == stored;
    case 3: return incoming <= stored;
    case 4: return incoming > stored;
    case 5: return incoming != stored;
    case 6: return incoming >= stored;
    default: return true;
    }
}

template <uint32_t Func, bool Writes, bool Wide>
bool SwDepthPixel(__GlSwBuffer *d, int32_t x, int32_t y, uint32_t z)
{
    if (!__glSwPixelInside(d, x, y))
        return false;
    uint8_t *p = __glSwElementAddress(d, x, y);
    if (!Wide) {
        uint16_t stored;
        std::memcpy(&stored, p, 2);
        const uint16_t incoming = uint16_t((z >> d->depthShift) + d->depthBias);
        if (!SwDepthCompare<Func>(incoming, stored))
            return false;
        if (Writes)
            std::memcpy(p, &incoming, 2);
        return true;
    }
    uint32_t stored;
    std::memcpy(&stored, p, 4);
    const uint32_t incoming = __glSwDepthToBuffer(d, z) & d->depthMask;
    if (!SwDepthCompare<Func>(incoming, stored & d->depthMask))
        return false;
    if (Writes) {
        const uint32_t e = incoming | (stored & ~d->depthMask);
        std::memcpy(p, &e, 4);
    }
    return true;
}

uint32_t SwDepthMaskOf(const __GlContext *gc)
{
    const __GlDrawable *drawable = gc ? gc->drawDrawable : nullptr;
    const __GlSwBuffer *d = drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    return d ? d->depthMask : 0x00FFFFFFu;
}
uint32_t SwDepthShiftLeftOf(const __GlContext *gc)
{
    const __GlDrawable *drawable = gc ? gc->drawDrawable : nullptr;
    const __GlSwBuffer *d = drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    return d ? d->depthShiftLeft : 0;
}

template <uint32_t Func, bool Writes, bool Wide>
bool SwDepthElement(__GlContext *gc, uint32_t depth, uint8_t *element)
{
    if (!element)
        return false;
    if (!Wide) {
        uint16_t stored;
        std::memcpy(&stored, element, 2);
        const uint16_t incoming = uint16_t(depth);
        if (!SwDepthCompare<Func>(incoming, stored))
            return false;
        if (Writes)
            std::memcpy(element, &incoming, 2);
        return true;
    }
    const uint32_t mask = SwDepthMaskOf(gc);
    uint32_t stored;
    std::memcpy(&stored, element, 4);
    const uint32_t shifted = SwDepthShiftLeftOf(gc) >= 32 ? 0 : depth << SwDepthShiftLeftOf(gc);
    const uint32_t incoming = mask & shifted;
    if (!SwDepthCompare<Func>(incoming, stored & mask))
        return false;
    if (Writes) {
        const uint32_t e = (Func == 7 ? (depth & mask) : incoming) | (stored & ~mask);
        std::memcpy(element, &e, 4);
    }
    return true;
}

template <bool Writes, bool Wide, size_t... F>
constexpr void SwFillGroup(__GlSwDepthPixelProc *pixel, __GlSwDepthElementProc *element,
                           std::index_sequence<F...>)
{
    ((pixel[F] = SwDepthPixel<F, Writes, Wide>), ...);
    ((element[F] = SwDepthElement<F, Writes, Wide>), ...);
}

struct SwDepthTables {
    __GlSwDepthPixelProc pixel[32];
    __GlSwDepthElementProc element[32];
};

constexpr SwDepthTables SwMakeDepthTables()
{
    SwDepthTables t = {};
    SwFillGroup<true, false>(t.pixel, t.element, std::make_index_sequence<8>());
    SwFillGroup<false, false>(t.pixel + 8, t.element + 8, std::make_index_sequence<8>());
    SwFillGroup<true, true>(t.pixel + 16, t.element + 16, std::make_index_sequence<8>());
    SwFillGroup<false, true>(t.pixel + 24, t.element + 24, std::make_index_sequence<8>());
    return t;
}
constexpr SwDepthTables kSwDepthTables = SwMakeDepthTables();

uint32_t SwFetchDepth16(__GlSwBuffer *d, int32_t x, int32_t y)
{
    if (!__glSwPixelInside(d, x, y))
        return 0;
    uint16_t v;
    std::memcpy(&v, __glSwElementAddress(d, x, y), 2);
    return v;
}
uint32_t SwFetchDepth32(__GlSwBuffer *d, int32_t x, int32_t y)
{
    if (!__glSwPixelInside(d, x, y))
        return 0;
    uint32_t v;
    std::memcpy(&v, __glSwElementAddress(d, x, y), 4);
    return (d->depthShiftLeft >= 32 ? 0 : v >> d->depthShiftLeft) & d->depthMask;
}

} // namespace

const __GlSwDepthPixelProc depthPixelProcs[32] = {
#define SW_P(i) kSwDepthTables.pixel[i]
    SW_P(0),  SW_P(1),  SW_P(2),  SW_P(3),  SW_P(4),  SW_P(5),  SW_P(6),  SW_P(7),  SW_P(8),  SW_P(9),  SW_P(10),
    SW_P(11), SW_P(12), SW_P(13), SW_P(14), SW_P(15), SW_P(16), SW_P(17), SW_P(18), SW_P(19), SW_P(20), SW_P(21),
    SW_P(22), SW_P(23), SW_P(24), SW_P(25), SW_P(26), SW_P(27), SW_P(28), SW_P(29), SW_P(30), SW_P(31)
#undef SW_P
};
const __GlSwDepthElementProc depthElementProcs[32] = {
#define SW_E(i) kSwDepthTables.element[i]
    SW_E(0),  SW_E(1),  SW_E(2),  SW_E(3),  SW_E(4),  SW_E(5),  SW_E(6),  SW_E(7),  SW_E(8),  SW_E(9),  SW_E(10),
    SW_E(11), SW_E(12), SW_E(13), SW_E(14), SW_E(15), SW_E(16), SW_E(17), SW_E(18), SW_E(19), SW_E(20), SW_E(21),
    SW_E(22), SW_E(23), SW_E(24), SW_E(25), SW_E(26), SW_E(27), SW_E(28), SW_E(29), SW_E(30), SW_E(31)
#undef SW_E
};

uint32_t __glSwDepthIndex(uint32_t func, bool writes, uint32_t elementBits)
{
    return ((func - gl::GL_NEVER) & 7) + (writes ? 0 : 8) + (elementBits > 16 ? 16 : 0);
}

uint32_t __glSwDepthToBuffer(const __GlSwBuffer *d, uint32_t z)
{
    if (d->elementBits <= 16)
        return ((z >> d->depthShift) + d->depthBias) & 0xFFFF;
    if (z == 0)
        return 0;
    const uint32_t v = (d->depthShift >= 32 ? 0 : z >> d->depthShift) + d->depthBias;
    return d->depthShiftLeft >= 32 ? 0 : v << d->depthShiftLeft;
}

void __glSwPickDepthPixelProc(__GlContext *, __GlSwBuffer *depth, uint32_t index)
{
    depth->testDepth = depthPixelProcs[index & 31];
}

void __glSwSetDepthFormat(__GlSwBuffer *d, const __GlConfig *config)
{
    const uint32_t bits = config->words[kGlSwCfgDepthBits];
    if (bits == 16) {
        d->bytesPerElement = 2;
        d->elementBits = 16;
        d->storeDepth = depthPixelProcs[7];
        d->fetchDepth = SwFetchDepth16;
        d->maxDepth = 0x7FFFFFFF;
        d->depthShift = 15;
        d->depthMask = 0xFFFF;
    } else if (bits == 24 || bits == 32) {
        d->bytesPerElement = 4;
        d->elementBits = 32;
        d->storeDepth = depthPixelProcs[23];
        d->fetchDepth = SwFetchDepth32;
        d->maxDepth = 0xFFFFFF00u;
        d->depthShift = 8;
        d->depthMask = 0x00FFFFFF;
    }
    if (bits == 16 || bits == 24 || bits == 32) {
        d->depthShiftLeft = 0;
        d->depthFunc = gl::GL_LESS;
        d->depthBias = 0;
        d->pickDepthProc = __glSwPickDepthPixelProc;
        d->xOrigin = d->yOrigin = 0;
        d->testDepth = depthPixelProcs[__glSwDepthIndex(gl::GL_LESS, true, d->elementBits)];
    }
    d->depthMaxFloat = float(d->maxDepth);
}
