#pragma once
// The imaging scene the demo shows and a test checks: a 16 x 16 gradient
// drawn with glDrawPixels through a colour table, a 3 x 3 sharpening filter
// (replicated border) and a red-blue swap colour matrix while a 16-bin RGB
// histogram counts, read back from the window's bottom-left corner. The
// state the scene changes is put back. The reference is worked out from
// GL's imaging rules on its own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"

namespace gl_imaging_scene
{

constexpr int kSize = 16, kBins = 16, kTable = 16;

template <typename... A> void Call(uint32_t slot, A... a)
{
    reinterpret_cast<void(WINAPI *)(A...)>(reinterpret_cast<void *>(__glStubOf(slot)))(a...);
}

// The source image (RGBA bytes), the table's RGBA bytes and the filter.
inline uint8_t ImageByte(int x, int y, int c)
{
    const int v[4] = {x * 16 + 8, y * 16 + 8, (x + y) * 8, 255};
    return uint8_t(std::min(255, v[c]));
}
inline uint8_t TableByte(int e, int c)
{
    const int v[4] = {int(std::lround(255.0 * std::sqrt(e / 15.0))), e * 16 + 7, 250 - e * 16, 255};
    return uint8_t(v[c]);
}
// Whole weights: every filtered value is a whole number of 255ths, never on
// the edge of a bin (edges lie half-way between them).
constexpr float kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

struct Result {
    std::vector<uint8_t> pixels; // kSize x kSize RGBA, bottom row first
    std::vector<uint32_t> bins;  // kBins x 3
    bool drawn = false;
};

inline Result Draw(__GlContext *gc)
{
    Result r;
    if (!gc || !gc->drawDrawable || int64_t(gc->drawDrawable->width) < kSize ||
        int64_t(gc->drawDrawable->height) < kSize)
        return r;
    const __GlPixelRaster savedRaster = gc->pixel.raster;
    const __GlEnableState savedEnables = gc->enables;
    std::vector<uint8_t> image(kSize * kSize * 4), table(kTable * 4);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            for (int c = 0; c < 4; c++)
                image[(y * kSize + x) * 4 + c] = ImageByte(x, y, c);
    for (int e = 0; e < kTable; e++)
        for (int c = 0; c < 4; c++)
            table[e * 4 + c] = TableByte(e, c);
    Call(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, int32_t(kTable), gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
         static_cast<const void *>(table.data()));
    Call(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_LUMINANCE, int32_t(3), int32_t(3),
         gl::GL_LUMINANCE, gl::GL_FLOAT, static_cast<const void *>(kSharpen));
    Call(kGlSlotConvolutionParameteri, gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_BORDER_MODE,
         int32_t(gl::GL_REPLICATE_BORDER));
    Call(kGlSlotHistogram, gl::GL_HISTOGRAM, int32_t(kBins), gl::GL_RGB, uint8_t(0));
    const float swap[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    Call(kGlSlotMatrixMode, gl::GL_COLOR);
    Call(kGlSlotLoadMatrixf, swap);
    const uint32_t caps[] = {gl::GL_COLOR_TABLE, gl::GL_CONVOLUTION_2D, gl::GL_HISTOGRAM};
    for (uint32_t cap : caps)
        Call(kGlSlotEnable, cap);
    gc->pixel.raster = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 1};
    if (gc->drawDrawable->yInverted)
        gc->pixel.raster.window[1] = float(gc->drawDrawable->height);
    Call(kGlSlotDrawPixels, int32_t(kSize), int32_t(kSize), gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
         static_cast<const void *>(image.data()));
    // The read-back without the imaging stages.
    for (uint32_t cap : caps)
        Call(kGlSlotDisable, cap);
    Call(kGlSlotLoadIdentity);
    Call(kGlSlotMatrixMode, gl::GL_MODELVIEW);
    r.pixels.assign(kSize * kSize * 4, 0);
    Call(kGlSlotReadPixels, int32_t(0), int32_t(0), int32_t(kSize), int32_t(kSize), gl::GL_RGBA,
         gl::GL_UNSIGNED_BYTE, static_cast<void *>(r.pixels.data()));
    r.bins.assign(kBins * 3, 0);
    Call(kGlSlotGetHistogram, gl::GL_HISTOGRAM, uint8_t(0), gl::GL_RGB, gl::GL_UNSIGNED_INT,
         static_cast<void *>(r.bins.data()));
    gc->pixel.raster = savedRaster;
    gc->enables = savedEnables;
    r.drawn = true;
    return r;
}

// Round half up of c x (n - 1), clamped to the entries.
inline int Index(double c, int n)
{
    const double x = std::floor(c * (n - 1) + 0.5);
    return x < 0 ? 0 : x > n - 1 ? n - 1 : int(x);
}

// The scene's pixels before the window's 8-bit writer (unclamped) and its
// bins, worked out step by step: the table, the filter, the matrix. Bytes
// become single-precision floats (c / 255) as the unpack gives them, so
// values on a bin's edge fall as they do in GL's arithmetic.
struct Reference {
    std::vector<double> pixels; // kSize x kSize RGBA
    std::vector<uint32_t> bins;
};
inline Reference Expected()
{
    std::vector<double> looked(kSize * kSize * 4);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            for (int c = 0; c < 4; c++)
                looked[(y * kSize + x) * 4 + c] = double(
                    float(TableByte(Index(double(float(ImageByte(x, y, c)) / 255.0f), kTable), c)) / 255.0f);
    Reference r;
    r.pixels.assign(kSize * kSize * 4, 0.0);
    r.bins.assign(kBins * 3, 0);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            double v[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; c++)
                for (int a = 0; a < 3; a++)
                    for (int j = 0; j < 3; j++) {
                        const int sx = std::clamp(x + j - 1, 0, kSize - 1), sy = std::clamp(y + a - 1, 0, kSize - 1);
                        v[c] += double(kSharpen[a * 3 + j]) * looked[(sy * kSize + sx) * 4 + c];
                    }
            // A luminance filter passes alpha from the row below the centre.
            v[3] = looked[(std::min(y + 1, kSize - 1) * kSize + x) * 4 + 3];
            const double out[4] = {v[2], v[1], v[0], v[3]};
            for (int c = 0; c < 4; c++)
                r.pixels[(y * kSize + x) * 4 + c] = out[c];
            for (int c = 0; c < 3; c++)
                r.bins[Index(double(float(out[c])), kBins) * 3 + c]++;
        }
    return r;
}

} // namespace gl_imaging_scene
