// The single-fragment chains of the point, bitmap and pixel paths: window
// box, alpha, stencil and depth tests in GL order with the stencil
// operations, then the store; and the picker of chain and store.
#include "context/gl_enums.h"
#include "software/convert.h"
#include "software/device.h"

namespace
{

// Lets a fragment run through its tests and stencil updates without any colour being written.
void SwStoreNothing(__GlContext *, __GlSwBuffer *, __GlSwFragment *) {}

// The box is half open: with x bounds 0 and 640, column 639 is inside and 640 is outside.
bool SwInsideBox(const __GlContext *gc, const __GlSwFragment *f)
{
    const int32_t *box = gc->raster.clipBox;
    return box[0] <= f->x && f->x < box[2] && box[1] <= f->y && f->y < box[3];
}

// Looks the alpha test's result up in a table indexed by scaled alpha. The table is read from the
// front left buffer whichever buffer is being drawn to.
bool SwAlphaPasses(__GlContext *gc, const __GlSwFragment *f)
{
    const __GlSwDevice *device = gc->swDevice;
    const __GlSwBuffer *front = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (!front || !front->alphaTestTable || device->alphaTableSize == 0)
        return true; // no table built: nothing to test against
    int32_t index = __glSwFloatToInt(f->color[3] * device->alphaIndexScale);
    // At most 256 entries are used, so the last index never exceeds 255.
    const int32_t last = int32_t(device->alphaTableSize > 256 ? 256 : device->alphaTableSize) - 1;
    // INT32_MIN is treated as a conversion that gave no usable index: positive alpha takes the
    // last entry, anything else, NaN included, the first. This must come before the clamp, which
    // would send both to 0.
    if (index == INT32_MIN)
        index = f->color[3] > 0.0f ? last : 0;
    index = index < 0 ? 0 : (index > last ? last : index);
    return front->alphaTestTable[index] != 0;
}

// Tests is a bit set fixed at compile time: 1 alpha, 2 stencil, 4 depth. A fragment that fails the
// box or alpha test leaves the stencil untouched.
template <uint32_t Tests> void SwFragmentChain(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *f)
{
    // The box comes first so that the stencil and depth routines are not handed positions outside
    // it.
    if (!SwInsideBox(gc, f))
        return;
    if ((Tests & 1) && !SwAlphaPasses(gc, f))
        return;
    __GlDrawable *drawable = gc->drawDrawable;
    // A drawable without the buffer leaves the pointer null, and the test then counts as passed.
    __GlSwBuffer *stencil = (Tests & 2) && drawable ? drawable->swBuffers[kGlBufferStencil] : nullptr;
    __GlSwBuffer *depth = (Tests & 4) && drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    if (stencil && !stencil->testStencil(gc, stencil, f->x, f->y)) {
        stencil->stencilFailOp(stencil, f->x, f->y);
        return;
    }
    if (depth && depth->testDepth && !depth->testDepth(depth, f->x, f->y, f->z)) {
        if (stencil)
            stencil->stencilDepthFailOp(stencil, f->x, f->y);
        return;
    }
    // Also reached when there is no depth test, as GL counts a missing depth test as a pass.
    if (stencil)
        stencil->stencilDepthPassOp(stencil, f->x, f->y);
    gc->swDevice->storeFragment(gc, buffer, f);
}

} // namespace

// Entry n must be the chain for bit set n, since the picker indexes this table with the same bits;
// entry 5 tests alpha and depth.
const __GlSwFragmentProc fragmentTestProcs[8] = {
    SwFragmentChain<0>, SwFragmentChain<1>, SwFragmentChain<2>, SwFragmentChain<3>,
    SwFragmentChain<4>, SwFragmentChain<5>, SwFragmentChain<6>, SwFragmentChain<7>,
};

// Ignores the buffer it is handed and finds both buffers through the drawable; one that is missing
// or has no store is skipped.
void __glSwStoreFragmentFrontBack(__GlContext *gc, __GlSwBuffer *, __GlSwFragment *f)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable)
        return;
    __GlSwBuffer *front = drawable->kind == 1 ? drawable->swBuffers[kGlBufferFrontLeft]
                                              : drawable->swBuffers[kGlBufferFront];
    __GlSwBuffer *back = drawable->swBuffers[kGlBufferBackLeft];
    // Each store may blend; both see the fragment's own colour.
    __GlSwFragment copy = *f;
    if (front && front->fragmentStore)
        front->fragmentStore(gc, front, &copy);
    // The front store may have changed the copy, so it is refilled before the back store.
    copy = *f;
    if (back && back->fragmentStore)
        back->fragmentStore(gc, back, &copy);
}

// Must run again after the enables, the draw buffer or the drawable change, because the chain and
// store chosen here stay in the device until the next pick.
void __glSwPickFragmentProc(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    const uint32_t e = device->enables;
    device->lockMask = uint8_t(((e & kGlSwStencilTest) ? kGlSwLockStencil : 0) | ((e & kGlSwDepthTest) ? kGlSwLockDepth : 0));
    // Alpha and depth on with stencil off give 1 | 4 = 5, the chain SwFragmentChain<5>.
    const uint32_t index = ((e & kGlSwAlphaTest) ? 1 : 0) | ((e & kGlSwStencilTest) ? 2 : 0) | ((e & kGlSwDepthTest) ? 4 : 0);
    const uint32_t buffer = gc->fragment.drawBuffers[0];
    const bool doubled = gc->drawDrawable && gc->drawDrawable->config.words[kGlSwCfgDouble];
    switch (buffer) {
    case gl::GL_NONE:
        device->processFragment = fragmentTestProcs[index];
        device->storeFragment = SwStoreNothing;
        return;
    case gl::GL_LEFT:
    case gl::GL_FRONT_AND_BACK:
        if (doubled) {
            device->processFragment = fragmentTestProcs[index];
            device->storeFragment = __glSwStoreFragmentFrontBack;
            return;
        }
        // With a single-buffered drawable there is just one colour buffer to write, handled like
        // the names below.
        [[fallthrough]];
    case gl::GL_FRONT_LEFT:
    case gl::GL_FRONT_RIGHT:
    case gl::GL_BACK_LEFT:
    case gl::GL_BACK_RIGHT:
    case gl::GL_FRONT:
    case gl::GL_BACK:
    case gl::GL_RIGHT:
    case gl::GL_AUX0:
    case gl::GL_AUX1:
    case gl::GL_AUX2:
    case gl::GL_AUX3: {
        // Without a draw buffer, or one without a store, colour is dropped but the tests still
        // run.
        __GlSwFragmentProc store =
            device->drawBuffer && device->drawBuffer->fragmentStore ? device->drawBuffer->fragmentStore : SwStoreNothing;
        device->storeFragment = store;
        // Entry 0 still drops fragments outside the window box.
        device->processFragment = fragmentTestProcs[index];
        return;
    }
    // Any other value keeps the previous chain and store, though lockMask has already been
    // updated.
    default: return;
    }
}
