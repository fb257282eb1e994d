// The stencil descriptor: its format, the test and operation tables built
// from the stencil state (256 entries whatever the stencil depth, results
// kept below 2^s), and the read, write, test and operation procedures.
#include <cstring>

#include "context/gl_enums.h"
#include "software/device.h"

namespace
{

// One entry for each value of a byte, so any stored stencil byte can index a table without a range
// check.
constexpr uint32_t kSwStencilEntries = 256;

uint32_t SwStencilLimit(const __GlSwBuffer *s)
{
    return s->stencilMax;
}

// Null for a pixel outside the buffer; the procedures below rely on this as their only bounds
// check.
uint8_t *SwStencilAddress(__GlSwBuffer *s, int32_t x, int32_t y)
{
    if (!__glSwPixelInside(s, x, y))
        return nullptr;
    return __glSwElementAddress(s, x, y) + s->stencilBitOffset / 8;
}

uint32_t SwReadStencil(__GlSwBuffer *s, int32_t x, int32_t y)
{
    const uint8_t *p = SwStencilAddress(s, x, y);
    return p ? *p : 0;
}

// Bits outside the write mask keep their stored value: with mask 0x0F, writing 0x3C over 0xA5
// leaves 0xAC. The result is then cut to the buffer's depth.
void SwWriteStencil(__GlContext *gc, __GlSwBuffer *s, int32_t x, int32_t y, uint32_t value)
{
    uint8_t *p = SwStencilAddress(s, x, y);
    if (!p)
        return;
    const uint32_t mask = gc->fragment.stencil.front.writeMask;
    *p = uint8_t(((*p & ~mask) | (value & mask)) & SwStencilLimit(s));
}

bool SwTestStencil(__GlContext *gc, __GlSwBuffer *s, int32_t x, int32_t y)
{
    const uint8_t *p = SwStencilAddress(s, x, y);
    if (!p || !s->stencilTestTable)
        return true; // nothing to test against
    return s->stencilTestTable[*p & gc->fragment.stencil.front.valueMask & 0xFF] != 0;
}

// A bare lookup is enough because the table entries already include the write mask and the depth
// limit.
void SwApplyTable(__GlSwBuffer *s, const uint8_t *table, int32_t x, int32_t y)
{
    uint8_t *p = SwStencilAddress(s, x, y);
    if (p && table)
        *p = table[*p];
}
void SwStencilFailOp(__GlSwBuffer *s, int32_t x, int32_t y)
{
    SwApplyTable(s, s->stencilFailTable, x, y);
}
void SwStencilDepthFailOp(__GlSwBuffer *s, int32_t x, int32_t y)
{
    SwApplyTable(s, s->stencilDepthFailTable, x, y);
}
void SwStencilDepthPassOp(__GlSwBuffer *s, int32_t x, int32_t y)
{
    SwApplyTable(s, s->stencilDepthPassTable, x, y);
}

void __glSwRepickStencil(__GlContext *gc)
{
    __glSwUpdateStencilTables(gc);
}

// The reference is the left operand, as GL defines it: GL_LESS passes when the reference is below
// the stored value. GL_ALWAYS falls to the default.
bool SwStencilFunc(uint32_t func, uint32_t ref, uint32_t v)
{
    switch (func) {
    case gl::GL_NEVER: return false;
    case gl::GL_LESS: return ref < v;
    case gl::GL_EQUAL: return ref == v;
    case gl::GL_LEQUAL: return ref <= v;
    case gl::GL_GREATER: return ref > v;
    case gl::GL_NOTEQUAL: return ref != v;
    case gl::GL_GEQUAL: return ref >= v;
    default: return true;
    }
}

} // namespace

void __glSwInitStencilFormat(__GlSwBuffer *s, const __GlConfig *config)
{
    s->xOrigin = s->yOrigin = 0;
    s->bytesPerElement = 1;
    s->elementBits = 8;
    s->updateStencil = __glSwRepickStencil;
    s->writeStencil = SwWriteStencil;
    s->readStencil = SwReadStencil;
    s->testStencil = SwTestStencil;
    s->stencilFailOp = SwStencilFailOp;
    s->stencilDepthFailOp = SwStencilDepthFailOp;
    s->stencilDepthPassOp = SwStencilDepthPassOp;
    s->stencilBitOffset = 0;
    uint32_t bits = config ? config->words[kGlSwCfgStencilBits] : 8;
    // A missing config, a zero or a depth above 8 all end up as 8 bits, since an element is one
    // byte.
    if (bits == 0 || bits > 8)
        bits = 8;
    s->stencilMax = (1u << bits) - 1; // 0xFF for 8 bits
    // Stays 256 even for shallow buffers: 4 bits give a stencilMax of 15, but the index mask still
    // keeps the whole byte.
    s->stencilValues = kSwStencilEntries;
}

void __glSwBuildStencilOpTable(__GlContext *gc, uint8_t *table, uint32_t reference, uint32_t writeMask, uint32_t op)
{
    const __GlDrawable *drawable = gc->drawDrawable;
    const __GlSwBuffer *s = drawable ? drawable->swBuffers[kGlBufferStencil] : nullptr;
    const uint32_t limit = s ? s->stencilMax : 0xFF;
    for (uint32_t v = 0; v < kSwStencilEntries; v++) {
        uint32_t n;
        switch (op) {
        case gl::GL_ZERO: n = 0; break;
        case gl::GL_REPLACE: n = reference; break;
        // Saturates at the buffer's own maximum, so 15 stays 15 with 4 bits.
        case gl::GL_INCR: n = (v & limit) >= limit ? limit : v + 1; break;
        case gl::GL_DECR: n = v == 0 ? 0 : v - 1; break;
        case gl::GL_INVERT: n = ~v & 0xFF; break;
        // Wrapping is done at 8 bits and finished by the final limit: with 4 bits, 15 becomes 16
        // and is stored as 0, and decrementing 0 gives 255, stored as 15.
        case gl::GL_INCR_WRAP: n = (v + 1) & 0xFF; break;
        case gl::GL_DECR_WRAP: n = (v - 1) & 0xFF; break;
        default: n = v; break; // GL_KEEP
        }
        // Protected bits come from the old value: replacing 4 with reference 3 under write mask 1
        // gives 5.
        table[v] = uint8_t(((v & ~writeMask) | (n & writeMask)) & limit);
    }
}

// Function, reference, masks and operations are all baked into the tables, so this must run again
// after any of them changes, before the next stencil test or update.
void __glSwUpdateStencilTables(__GlContext *gc)
{
    __GlDrawable *drawable = gc->drawDrawable;
    __GlSwBuffer *s = drawable ? drawable->swBuffers[kGlBufferStencil] : nullptr;
    if (!s || !drawable->allocate)
        return;
    // The four tables are installed together or not at all, so checking one pointer is enough.
    // Later calls refill the same memory.
    if (!s->stencilTestTable) {
        uint8_t *tables[4];
        for (uint8_t *&t : tables)
            t = static_cast<uint8_t *>(drawable->allocate(kSwStencilEntries));
        if (!tables[0] || !tables[1] || !tables[2] || !tables[3]) {
            for (uint8_t *t : tables)
                if (t)
                    drawable->free(t);
            return; // no tables: the stencil buffer is left as it is
        }
        s->stencilTestTable = tables[0];
        s->stencilFailTable = tables[1];
        s->stencilDepthFailTable = tables[2];
        s->stencilDepthPassTable = tables[3];
    }
    const __GlStencilFace &face = gc->fragment.stencil.front;
    const uint32_t m = face.valueMask;
    // Both sides of the comparison are masked: with value mask 0x0F, reference 0x13 equals a
    // stored 0x23.
    const uint32_t ref = uint32_t(face.ref) & m;
    for (uint32_t v = 0; v < kSwStencilEntries; v++)
        s->stencilTestTable[v] = SwStencilFunc(face.func, ref, v & m) ? 1 : 0;
    // The operations take the reference without the value mask, which applies to comparisons only;
    // GL_REPLACE must be able to store all its bits.
    const uint32_t reference = uint32_t(face.ref) & 0xFF;
    __glSwBuildStencilOpTable(gc, s->stencilFailTable, reference, face.writeMask, face.fail);
    __glSwBuildStencilOpTable(gc, s->stencilDepthFailTable, reference, face.writeMask, face.depthFail);
    __glSwBuildStencilOpTable(gc, s->stencilDepthPassTable, reference, face.writeMask, face.depthPass);
}

void __glSwFreeStencilTables(__GlDrawable *drawable)
{
    __GlSwBuffer *s = drawable->swBuffers[kGlBufferStencil];
    if (!s)
        return;
    uint8_t **tables[4] = {&s->stencilTestTable, &s->stencilFailTable, &s->stencilDepthFailTable,
                           &s->stencilDepthPassTable};
    // Freed through the same drawable that allocated them. Clearing the pointers makes a second
    // call harmless and lets __glSwUpdateStencilTables allocate again.
    for (uint8_t **t : tables) {
        if (*t)
            drawable->free(*t);
        *t = nullptr;
    }
}
