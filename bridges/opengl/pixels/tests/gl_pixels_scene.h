#pragma once
// One scene of the pixel commands on the current context's window: the
// bottom-left 64 x 64 pixels cleared to opaque black with glDrawPixels, a
// 16 x 12 gradient drawn at zoom (2, 2), a 24 x 16 block of it copied with
// glCopyPixels onto rows and columns of its own source, and the square read
// back with glReadPixels. The reference is worked out from GL's rules (the
// pixel-centre rule of the zoomed rectangle; a copy reads its whole source
// before writing). The pixel, enable and fragment state the scene changes
// is given back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "pixels/pixel_state.h"
#include "software/device.h"

namespace gl_pixels_scene
{

constexpr int kSize = 64;
constexpr int kImageW = 16, kImageH = 12;
constexpr int kDrawX = 4, kDrawY = 6;
constexpr int kCopyX = 8, kCopyY = 10, kCopyW = 24, kCopyH = 16, kToX = 14, kToY = 16;

struct Result {
    std::vector<uint32_t> pixels; // ARGB, rows from window y = 0
    bool drawn = false;
};

inline uint32_t ImagePixel(int x, int y)
{
    const uint32_t r = uint32_t(15 * x + 10), g = uint32_t(20 * y + 5), b = uint32_t(255 - 9 * (x + y));
    return 0xFF000000u | r << 16 | g << 8 | b;
}

class Scene
{
  public:
    explicit Scene(__GlContext *gc) : gc_(gc) {}

    Result Draw()
    {
        Result r;
        if (!gc_ || !gc_->swDevice || !gc_->drawDrawable || gc_->drawDrawable->width < kSize ||
            gc_->drawDrawable->height < kSize)
            return r;
        const __GlPixelRaster savedRaster = gc_->pixel.raster;
        const __GlPixelTransferState savedTransfer = gc_->pixel.transfer;
        const __GlPixelStoreState savedPack = gc_->pixel.pack, savedUnpack = gc_->pixel.unpack;
        const __GlEnableState savedEnables = gc_->enables;
        const __GlFragmentState savedFragment = gc_->fragment;
        const uint32_t savedRead = gc_->readBuffer;
        gc_->pixel.pack = gc_->pixel.unpack = __GlPixelStoreState{4, 0, 0, 0, 0, 0, 0, 0};
        gc_->pixel.transfer = __GlPixelTransferState{};
        for (int c = 0; c < 4; c++)
            gc_->pixel.transfer.scale[c] = gc_->pixel.transfer.postConvolutionScale[c] =
                gc_->pixel.transfer.postColorMatrixScale[c] = 1.0f;
        gc_->pixel.transfer.depthScale = 1.0f;
        // No per-fragment operation: the pixels land as drawn.
        __GlEnableState &e = gc_->enables;
        e.depthTest = e.stencilTest = e.alphaTest = e.fog = e.dither = e.scissorTest = e.logicOpEnabled = 0;
        e.blendEnable[0] = 0;
        e.enabledTextureUnits = 0;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->readBuffer = gl::GL_BACK;
        gc_->swDirty.word[0] = 1;

        // RGBA bytes of the black square and the gradient.
        std::vector<uint32_t> black(kSize * kSize, 0xFF000000u), image(kImageW * kImageH);
        for (int y = 0; y < kImageH; y++)
            for (int x = 0; x < kImageW; x++)
                image[y * kImageW + x] = Rgba(ImagePixel(x, y));
        Zoom(1.0f, 1.0f);
        RasterAt(0.0f, 0.0f);
        DrawPixels(kSize, kSize, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, black.data());
        Zoom(2.0f, 2.0f);
        RasterAt(float(kDrawX), float(kDrawY));
        DrawPixels(kImageW, kImageH, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
        Zoom(1.0f, 1.0f);
        RasterAt(float(kToX), float(kToY));
        CopyPixels(kCopyX, kCopyY, kCopyW, kCopyH, gl::GL_COLOR);
        r.pixels.assign(kSize * kSize, 0);
        ReadPixels(0, 0, kSize, kSize, gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, r.pixels.data());
        r.drawn = true;

        gc_->pixel.raster = savedRaster;
        gc_->pixel.transfer = savedTransfer;
        gc_->pixel.pack = savedPack;
        gc_->pixel.unpack = savedUnpack;
        gc_->enables = savedEnables;
        gc_->fragment = savedFragment;
        gc_->readBuffer = savedRead;
        gc_->swDirty.word[0] = 1;
        return r;
    }

    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> p(kSize * kSize, 0xFF000000u);
        // Zoom 2 from an integer raster position: each image pixel covers a
        // 2 x 2 block whose centres lie inside its zoomed rectangle.
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                const int i = (x - kDrawX) >> 1, j = (y - kDrawY) >> 1;
                if (x >= kDrawX && y >= kDrawY && i < kImageW && j < kImageH)
                    p[y * kSize + x] = ImagePixel(i, j);
            }
        // The copy reads its source first.
        const std::vector<uint32_t> source = p;
        for (int y = 0; y < kCopyH; y++)
            for (int x = 0; x < kCopyW; x++)
                p[(kToY + y) * kSize + kToX + x] = source[(kCopyY + y) * kSize + kCopyX + x];
        return p;
    }

  private:
    // ARGB to the bytes R, G, B, A in memory order.
    static uint32_t Rgba(uint32_t argb)
    {
        const uint8_t b[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
        uint32_t v;
        std::memcpy(&v, b, 4);
        return v;
    }
    template <typename F> static F Stub(uint32_t slot)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    }
    void RasterAt(float x, float y)
    {
        const __GlDrawable *d = gc_->drawDrawable;
        gc_->pixel.raster.window[0] = x;
        gc_->pixel.raster.window[1] = d->yInverted ? float(d->height) - y : y;
        gc_->pixel.raster.valid = 1;
    }
    static void Zoom(float x, float y)
    {
        Stub<void(WINAPI *)(float, float)>(kGlSlotPixelZoom)(x, y);
    }
    static void DrawPixels(int32_t w, int32_t h, uint32_t format, uint32_t type, const void *pixels)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(w, h, format,
                                                                                                   type, pixels);
    }
    static void CopyPixels(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t type)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t)>(kGlSlotCopyPixels)(x, y, w, h, type);
    }
    static void ReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type, void *out)
    {
        Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
            x, y, w, h, format, type, out);
    }

    __GlContext *gc_;
};

} // namespace gl_pixels_scene
