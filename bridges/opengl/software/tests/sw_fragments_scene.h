#pragma once
// One scene of the software device's fragment chain on a context: a 32 x 32
// double-buffered 8888 drawable with a 24-bit depth buffer, locked through
// the back end's lock slots (the scene's memory stands for the adapter's
// surfaces), a gradient with a depth ramp stored first, then a blended
// gradient (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) depth-tested with GL_LESS
// over it, every fragment through processFragment into the back buffer.
// The reference is worked out from GL's rules. The context's state is
// given back as it was. Shared by the tests and the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "sw_locked_memory.h"

namespace gl_sw_fragments_scene
{

constexpr int kSize = 32;
constexpr uint32_t kColorPitch = (kSize + 8) * 4, kDepthPitch = (kSize + 4) * 4;

struct Result {
    std::vector<uint32_t> pixels; // ARGB, rows from y = 0
    bool drawn = false;
};

// The two passes' fragments.
inline void Background(int x, int y, float c[4], uint32_t *depth)
{
    c[0] = float(8 * x);
    c[1] = float(4 * y + 3);
    c[2] = float(250 - 7 * x);
    c[3] = 255.0f;
    *depth = uint32_t(x) * 0x80000u + 0x1000u; // buffer units, rising with x
}
inline void Overlay(int x, int y, float c[4], uint32_t *depth)
{
    c[0] = float(30 + 6 * y);
    c[1] = float(200 - 5 * x);
    c[2] = float(40 + 3 * (x + y));
    c[3] = float(16 + 7 * y);
    *depth = 0x800000u + uint32_t(y) * 0x100u; // passes LESS where the ramp is above it
}

class Scene
{
  public:
    explicit Scene(__GlContext *gc) : gc_(gc) {}

    Result Draw()
    {
        Result r;
        if (!gc_ || !gc_->swDevice)
            return r;
        __GlSwDevice *device = gc_->swDevice;
        // What the scene changes, given back at the end.
        const __GlSwDevice savedDevice = *device;
        const __GlFragmentState savedFragment = gc_->fragment;
        const uint8_t savedBlend = gc_->enables.blendEnable[0];
        int32_t savedBox[4];
        std::memcpy(savedBox, gc_->raster.clipBox, sizeof savedBox);
        __GlDrawable *savedDraw = gc_->drawDrawable, *savedRead = gc_->readDrawable;
        const __GlHwProc savedLock = gc_->hwProcs.slot[kGlHwLockBuffer];
        const __GlHwProc savedUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
        const uint32_t savedFloat = gc_->config.words[kGlSwCfgFloat];

        __GlDrawable drawable = {};
        gl_sw_locked_memory::Setup8888(drawable, kSize, kColorPitch, kDepthPitch, 0xFF);
        gl_sw_locked_memory::Surfaces &memory = gl_sw_locked_memory::Memory();
        gc_->drawDrawable = gc_->readDrawable = &drawable;
        gc_->config.words[kGlSwCfgFloat] = 0;
        gc_->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->fragment.logicOp = gl::GL_COPY;
        gc_->fragment.blendEquationRgb = gc_->fragment.blendEquationAlpha = gl::GL_FUNC_ADD;
        gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = gl::GL_SRC_ALPHA;
        gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = gl::GL_ONE_MINUS_SRC_ALPHA;
        gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
        gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kSize;
        if (__glSwAllocBuffers(&drawable)) {
            __glSwInitBufferFormats(&drawable);
            __glSwSelectDrawBuffer(gc_);
            __glSwUpdateScales(gc_);
            __GlSwBuffer *depth = drawable.swBuffers[kGlBufferDepth];
            // Pass 1: depth ALWAYS with writes, no blending.
            Pass(drawable, depth, gl::GL_ALWAYS, false, Background);
            // Pass 2: depth LESS, blended.
            Pass(drawable, depth, gl::GL_LESS, true, Overlay);
            r.pixels.resize(kSize * kSize);
            for (int y = 0; y < kSize; y++)
                std::memcpy(&r.pixels[y * kSize], memory.color.data() + y * kColorPitch, kSize * 4);
            r.drawn = true;
            __glSwFreeBuffers(&drawable);
            __glSwFreeBufferOwner(&drawable);
        }
        *device = savedDevice;
        gc_->fragment = savedFragment;
        gc_->enables.blendEnable[0] = savedBlend;
        std::memcpy(gc_->raster.clipBox, savedBox, sizeof savedBox);
        gc_->drawDrawable = savedDraw;
        gc_->readDrawable = savedRead;
        gc_->hwProcs.slot[kGlHwLockBuffer] = savedLock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = savedUnlock;
        gc_->config.words[kGlSwCfgFloat] = savedFloat;
        return r;
    }

    // GL's result: the background rounded to 8 bits, then where the
    // overlay's depth is less, s * a + d * (1 - a) rounded, a = alpha / 255.
    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> pixels(kSize * kSize);
        auto round8 = [](double v) { return uint32_t(std::floor(std::min(std::max(v, 0.0), 255.0) + 0.5)); };
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                float b[4], o[4];
                uint32_t bz, oz;
                Background(x, y, b, &bz);
                Overlay(x, y, o, &oz);
                uint32_t d[4];
                for (int c = 0; c < 4; c++)
                    d[c] = round8(b[c]);
                uint32_t out[4] = {d[0], d[1], d[2], d[3]};
                if (oz < bz) {
                    const double a = o[3] / 255.0;
                    for (int c = 0; c < 4; c++)
                        out[c] = round8(o[c] * a + d[c] * (1.0 - a));
                }
                pixels[y * kSize + x] = out[3] << 24 | out[0] << 16 | out[1] << 8 | out[2];
            }
        return pixels;
    }

  private:
    void Pass(__GlDrawable &drawable, __GlSwBuffer *depth, uint32_t func, bool blend,
              void (*fragment)(int, int, float *, uint32_t *))
    {
        __GlSwDevice *device = gc_->swDevice;
        gc_->fragment.depthFunc = func;
        gc_->fragment.depthWriteMask = 1;
        gc_->enables.blendEnable[0] = blend ? 1 : 0;
        device->enables = kGlSwDepthTest | (blend ? kGlSwBlend : 0u);
        depth->pickDepthProc(gc_, depth, __glSwDepthIndex(func, true, depth->elementBits));
        __glSwRepickColorBuffers(gc_);
        __glSwPickBlendProc(gc_);
        __glSwPickFragmentProc(gc_);
        __glSwLockBuffer(gc_, gl::GL_COLOR, false);
        __glSwLockBuffer(gc_, gl::GL_DEPTH_COMPONENT, false);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                __GlSwFragment f = {x, y, 0, {}};
                uint32_t z;
                fragment(x, y, f.color, &z);
                // The device's fixed point: the buffer value above the depth shift.
                f.z = z << depth->depthShift;
                device->processFragment(gc_, device->drawBuffer, &f);
            }
        __glSwUnlockBuffer(gc_, gl::GL_COLOR, false);
        __glSwUnlockBuffer(gc_, gl::GL_DEPTH_COMPONENT, false);
        (void)drawable;
    }

    __GlContext *gc_;
};

} // namespace gl_sw_fragments_scene
