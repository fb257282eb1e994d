#pragma once
// One scene of the software device's span pipeline on a context: a 64 x 64
// 8888 drawable with a 24-bit depth buffer, locked through the back end's
// lock slots (the scene's memory stands for the adapter's surfaces). A
// depth pattern is stored first; then 64 smooth spans, modulated by a 4 x 4
// bilinear GL_REPEAT texture and depth-tested with GL_LESS, run through
// the validated span lists into the back buffer. The reference is worked
// out from GL's rules: the texel sum truncated to bytes, the store rounding
// to nearest. The context's state is given back as it was. Shared by the
// tests and the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "software/span.h"
#include "software/texture/sampling.h"
#include "sw_locked_memory.h"

namespace gl_sw_spans_scene
{

constexpr int kSize = 64;
constexpr uint32_t kColorPitch = (kSize + 4) * 4, kDepthPitch = (kSize + 2) * 4;

struct Result {
    std::vector<uint32_t> pixels; // ARGB, rows from y = 0
    bool drawn = false;
};

inline uint8_t Texel(int x, int y, int ch)
{
    return uint8_t(60 + 45 * ((x + 4) % 4) + 35 * ((y + 4) % 4) + 11 * ch * (((x + 4) % 4) ^ ((y + 4) % 4)));
}
inline uint32_t StoredDepth(int x, int y)
{
    return 0x800000u + uint32_t((x * 37 + y * 11) % 64) * 0x1000u;
}
inline uint32_t FragmentDepth(int x, int y)
{
    return 0x7E0000u + uint32_t(y) * 0x1000u + uint32_t(x) * 0x400u;
}
// The start colour and step of row y (buffer units, steps exact in binary).
inline double StartColor(int y, int ch)
{
    return ch == 0 ? 250.0 - y : ch == 1 ? 40.0 + 2.0 * y : 180.0;
}
inline double ColorStep(int ch)
{
    return ch == 0 ? -1.5 : ch == 1 ? 0.5 : -1.0;
}

inline void SceneFetch(const __GlTexLevel *, const __GlTextureObject *, int32_t, int32_t y, int32_t x, uint8_t *out)
{
    for (int ch = 0; ch < 4; ch++)
        out[ch] = x < 0 || y < 0 || x >= 4 || y >= 4 ? 0 : Texel(x, y, ch);
}

class Scene
{
  public:
    explicit Scene(__GlContext *gc) : gc_(gc) {}

    Result Draw()
    {
        Result r;
        if (!gc_ || !gc_->swDevice || !gc_->swDevice->spanColors || !gc_->swDevice->spanMask)
            return r;
        __GlSwDevice *device = gc_->swDevice;
        // What the scene changes, given back at the end.
        const __GlSwDevice savedDevice = *device;
        const __GlFragmentState savedFragment = gc_->fragment;
        const __GlEnableState savedEnables = gc_->enables;
        const uint32_t savedShade = gc_->lighting.shadeModel, savedControl = gc_->lighting.colorControl;
        const __GlViewport savedViewport = gc_->viewport;
        int32_t savedBox[4];
        std::memcpy(savedBox, gc_->raster.clipBox, sizeof savedBox);
        __GlDrawable *savedDraw = gc_->drawDrawable, *savedRead = gc_->readDrawable;
        const __GlHwProc savedLock = gc_->hwProcs.slot[kGlHwLockBuffer];
        const __GlHwProc savedUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
        const uint32_t savedFloat = gc_->config.words[kGlSwCfgFloat];

        __GlDrawable drawable = {};
        drawable.width = drawable.height = kSize;
        gl_sw_locked_memory::Setup8888(drawable, kSize, kColorPitch, kDepthPitch, 0);
        gl_sw_locked_memory::Surfaces &memory = gl_sw_locked_memory::Memory();
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                const uint32_t z = StoredDepth(x, y);
                std::memcpy(&memory.depth[y * kDepthPitch + 4 * x], &z, 4);
            }
        gc_->drawDrawable = gc_->readDrawable = &drawable;
        gc_->config.words[kGlSwCfgFloat] = 0;
        gc_->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->fragment.logicOp = gl::GL_COPY;
        gc_->fragment.depthFunc = gl::GL_LESS;
        gc_->fragment.depthWriteMask = 1;
        gc_->enables.blendEnable[0] = 0;
        gc_->enables.polygonStipple = 0;
        gc_->lighting.shadeModel = gl::GL_SMOOTH;
        gc_->lighting.colorControl = 0;
        gc_->viewport = {0, 0, kSize, kSize};
        gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
        gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kSize;

        __GlTexLevel level = {};
        level.width = level.height = level.widthNoBorder = level.heightNoBorder = 4;
        level.depth = level.depthNoBorder = 1;
        level.widthF = level.heightF = 4.0f;
        level.depthF = 1.0f;
        level.widthLog2 = level.heightLog2 = 2;
        level.baseFormat = gl::GL_RGBA;
        level.fetch = SceneFetch;
        __GlTexLevel *levels = &level;
        __GlTextureObject texture = {};
        texture.faces = &levels;
        texture.faceCount = texture.levelCount = 1;
        texture.params.wrapS = texture.params.wrapT = texture.params.wrapR = gl::GL_REPEAT;
        texture.params.minFilter = texture.params.magFilter = gl::GL_LINEAR;
        texture.params.maxLod = 1000.0f;
        texture.params.maxLevel = 1000;

        if (__glSwAllocBuffers(&drawable)) {
            // The textured, depth-tested state, validated piece by piece.
            device->enables = kGlSwDepthTest | 0x2 | 0x8;
            __glSwInitBufferFormats(&drawable);
            __glSwSelectDrawBuffer(gc_);
            __glSwUpdateScales(gc_);
            __glSwRepickColorBuffers(gc_);
            __glSwPickBlendProc(gc_);
            __glSwPickFragmentProc(gc_);
            __glSwPickDepthTest(gc_);
            const float env[4] = {};
            const bool textured = __glSwPickTextureUnit(gc_, 0, &texture, 2, gl::GL_MODULATE, env, 0.0f);
            __glSwPickSpanProcs(gc_);
            if (textured) {
                __glSwLockBuffer(gc_, gl::GL_COLOR, false);
                __glSwLockBuffer(gc_, gl::GL_DEPTH_COMPONENT, false);
                for (int y = 0; y < kSize; y++) {
                    __GlSwSpan &s = device->span;
                    s = __GlSwSpan{};
                    s.y = y;
                    s.length = kSize;
                    for (int ch = 0; ch < 3; ch++) {
                        s.color[0][ch] = float(StartColor(y, ch));
                        s.dColor[0][ch] = float(ColorStep(ch));
                    }
                    s.color[0][3] = 255.0f;
                    // s advances 1/8 texel a pixel, t a quarter texel a row.
                    s.tex[0].s = 0.015625f;
                    s.dTex[0][0] = 0.03125f;
                    s.tex[0].t = float((y * 0.25 + 0.125) / 4.0);
                    s.tex[0].q = 1.0f;
                    s.z = FragmentDepth(0, y) << 8;
                    s.dzdx = 0x400 << 8;
                    s.dzdx32 = 32 * s.dzdx;
                    __glSwSpanAddresses(gc_, &s);
                    device->processSpan(gc_);
                }
                __glSwUnlockBuffer(gc_, gl::GL_COLOR, false);
                __glSwUnlockBuffer(gc_, gl::GL_DEPTH_COMPONENT, false);
                r.pixels.resize(kSize * kSize);
                for (int y = 0; y < kSize; y++)
                    std::memcpy(&r.pixels[y * kSize], memory.color.data() + y * kColorPitch, kSize * 4);
                r.drawn = true;
            }
            __glSwReleaseSampler(gc_, reinterpret_cast<uintptr_t>(&texture), 0, 0);
            __glSwFreeBuffers(&drawable);
            __glSwFreeBufferOwner(&drawable);
        }
        *device = savedDevice;
        gc_->fragment = savedFragment;
        gc_->enables = savedEnables;
        gc_->lighting.shadeModel = savedShade;
        gc_->lighting.colorControl = savedControl;
        gc_->viewport = savedViewport;
        std::memcpy(gc_->raster.clipBox, savedBox, sizeof savedBox);
        gc_->drawDrawable = savedDraw;
        gc_->readDrawable = savedRead;
        gc_->hwProcs.slot[kGlHwLockBuffer] = savedLock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = savedUnlock;
        gc_->config.words[kGlSwCfgFloat] = savedFloat;
        return r;
    }

    // GL's pixels: where the fragment's depth is less than the stored one,
    // the smooth colour times the bilinear texel (truncated to a byte),
    // rounded to nearest; elsewhere the cleared buffer.
    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> pixels(kSize * kSize, 0);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                if (!(FragmentDepth(x, y) < StoredDepth(x, y)))
                    continue;
                const double u = (0.015625 + 0.03125 * x) * 4.0 - 0.5, v = y * 0.25 + 0.125 - 0.5;
                const int i0 = int(std::floor(u)), j0 = int(std::floor(v));
                const double a = u - i0, b = v - j0;
                uint32_t out = 0;
                for (int ch = 0; ch < 4; ch++) {
                    const double t = Texel(i0, j0, ch) * (1 - a) * (1 - b) + Texel(i0 + 1, j0, ch) * a * (1 - b) +
                                     Texel(i0, j0 + 1, ch) * (1 - a) * b + Texel(i0 + 1, j0 + 1, ch) * a * b;
                    const double colour = ch == 3 ? 255.0 : StartColor(y, ch) + ColorStep(ch) * x;
                    const double value = std::min(std::max(colour * std::floor(t) / 255.0, 0.0), 255.0);
                    const uint32_t q = uint32_t(std::floor(value + 0.5));
                    out |= ch == 3 ? q << 24 : q << (16 - 8 * ch);
                }
                pixels[y * kSize + x] = out;
            }
        return pixels;
    }

  private:
    __GlContext *gc_;
};

} // namespace gl_sw_spans_scene
