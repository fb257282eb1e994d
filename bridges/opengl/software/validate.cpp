// The derived tables of the state validation: the front colour buffer's
// alpha-test table.
#include "context/gl_enums.h"
#include "software/convert.h"
#include "software/span.h"

void __glSwBuildAlphaTestTable(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    __GlSwBuffer *front = drawable ? drawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (!device || !front)
        return;
    const uint32_t size = device->alphaTableSize > 256 || device->alphaTableSize == 0 ? 256 : device->alphaTableSize;
    if (!front->alphaTestTable) {
        if (!drawable->allocate)
            return;
        front->alphaTestTable = static_cast<uint8_t *>(drawable->allocate(256));
        if (!front->alphaTestTable)
            return; // no table: the alpha test has nothing to reject with
    }
    // The reference's index, kept inside the table (references outside
    // [0, 1] when colours are not clamped, and NaN, land on its ends).
    int32_t r = __glSwFloatToInt(device->alphaRef * front->alphaScale * device->alphaIndexScale);
    if (r == INT32_MIN)
        r = device->alphaRef > 0.0f ? int32_t(size) : 0;
    const int32_t last = int32_t(size) - 1;
    const uint32_t func = gc->fragment.alphaFunc;
    for (int32_t a = 0; a < 256; a++) {
        bool pass;
        switch (func) {
        case gl::GL_NEVER: pass = false; break;
        case gl::GL_LESS: pass = a < r; break;
        case gl::GL_EQUAL: pass = a == r; break;
        case gl::GL_LEQUAL: pass = a <= r; break;
        case gl::GL_GREATER: pass = a > r; break;
        case gl::GL_NOTEQUAL: pass = a != r; break;
        case gl::GL_GEQUAL: pass = a >= r; break;
        default: pass = true; break;
        }
        front->alphaTestTable[a] = uint8_t(pass && a <= last ? 1 : 0);
    }
}
