// The OpenGL section's bitmap, accumulation and pixel-buffer part (see
// opengl_pixels.h).
#include "opengl_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "opengl_picture.h"

namespace
{

// Three 8 x 8 glyphs, bottom row first: "G", "L", a box.
constexpr uint8_t kGlyphs[3][8] = {
    {0x3C, 0x66, 0xC6, 0xCE, 0xC0, 0xC0, 0x66, 0x3C},
    {0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},
    {0xFF, 0x81, 0x81, 0x99, 0x99, 0x81, 0x81, 0xFF},
};

// Clamps before scaling, so out-of-range colours saturate, then rounds to nearest: 0.2 gives 51
// and 0.5 gives 127.5, which rounds to 128.
uint32_t Byte(float c)
{
    return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, c)) * 255.0f));
}
// Opaque ARGB word. In little-endian memory its bytes are blue, green, red, alpha, the order the
// GL_BGRA read-back below stores, so the two can be compared as whole words.
uint32_t Argb(float r, float g, float b)
{
    return 0xFF000000u | Byte(r) << 16 | Byte(g) << 8 | Byte(b);
}

} // namespace

// Every GL drawing step is paired with the same drawing done by hand in reference, both with the
// bottom row first. The back buffer is then read twice, into memory and into a pack buffer, and
// the memory copy is reported against the reference. A step changed on one side must be changed on
// the other.
void GlDemonstratePixels(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "bitmaps and accumulation", &scene))
        return;
    __GlContext *gc = scene.gc;
    // The picture is the square at the lower left of the back buffer. At the minimum side of 32
    // the three glyphs still fit across, ending before x = 30.
    const uint32_t side = std::min(scene.width, scene.height);
    if (side < 32) {
        std::printf("opengl: bitmaps and accumulation: the back buffer is too small\n");
        return;
    }
    using Fn1 = void(WINAPI *)(uint32_t);
    using Colour4 = void(WINAPI *)(float, float, float, float);
    std::vector<uint32_t> reference(size_t(side) * side);
    // One unit becomes one pixel with the origin at the lower left, so the raster positions below
    // can be given as window coordinates. Each entry is cast to the signature written beside it,
    // which must match the slot.
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    GlDemoEntry<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(
        0, scene.width, 0, scene.height, -1, 1);
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    // The glyph rows are one byte each. With GL's default alignment of 4 the bitmap calls would
    // step four bytes per row and run past the glyph.
    GlDemoEntry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    GlDemoEntry<Colour4>(kGlSlotClearColor)(0.0f, 0.0f, 0.2f, 1.0f);
    GlDemoEntry<Fn1>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
    std::fill(reference.begin(), reference.end(), Argb(0.0f, 0.0f, 0.2f));

    // The accumulation blend over the lower half: half of a red fill and
    // half of a green one, returned.
    const bool accum = gc->config.words[5] != 0;
    // Without an accumulation buffer both the GL drawing and the reference fill are skipped, so
    // the lower half stays the background colour in both.
    if (accum) {
        const int32_t h = int32_t(side / 2);
        // The scissor limits the clears and the accumulation operations to the lower half; it is
        // switched off again before the text, which lies above.
        GlDemoEntry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotScissor)(0, 0, int32_t(side), h);
        GlDemoEntry<Fn1>(kGlSlotEnable)(gl::GL_SCISSOR_TEST);
        GlDemoEntry<Colour4>(kGlSlotClearColor)(1.0f, 0.0f, 0.0f, 1.0f);
        GlDemoEntry<Fn1>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        // The load leaves (0.5, 0, 0), the accumulate adds half of green to make (0.5, 0.5, 0),
        // and the return writes that back times 1. The load must come first, since it replaces
        // what the buffer held.
        GlDemoEntry<void(WINAPI *)(uint32_t, float)>(kGlSlotAccum)(gl::GL_LOAD, 0.5f);
        GlDemoEntry<Colour4>(kGlSlotClearColor)(0.0f, 1.0f, 0.0f, 1.0f);
        GlDemoEntry<Fn1>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        GlDemoEntry<void(WINAPI *)(uint32_t, float)>(kGlSlotAccum)(gl::GL_ACCUM, 0.5f);
        GlDemoEntry<void(WINAPI *)(uint32_t, float)>(kGlSlotAccum)(gl::GL_RETURN, 1.0f);
        GlDemoEntry<Fn1>(kGlSlotDisable)(gl::GL_SCISSOR_TEST);
        for (uint32_t y = 0; y < uint32_t(h); y++)
            for (uint32_t x = 0; x < side; x++)
                reference[size_t(y) * side + x] = Argb(0.5f, 0.5f, 0.0f);
    }

    // The text: one line by the colour expansion, one by the mask quads.
    const __GlHwContext *hw = __glHwContextOf(gc);
    // The path counters run on over the context's life, so their values are kept here and
    // subtracted when the result is printed.
    const uint32_t expansions = hw ? hw->pixelPaths.colourExpansions : 0;
    const uint32_t masks = hw ? hw->pixelPaths.maskHits + hw->pixelPaths.maskMisses : 0;
    // The lines start 10 rows apart for glyphs 8 rows high, so they don't overlap: a side of 64
    // puts them at y = 44 and y = 34.
    const float lineY[2] = {float(side) * 0.5f + 12.0f, float(side) * 0.5f + 2.0f};
    for (int line = 0; line < 2; line++) {
        if (line == 1) {
            GlDemoEntry<void(WINAPI *)(uint32_t, float)>(kGlSlotAlphaFunc)(gl::GL_ALWAYS, 0.0f);
            GlDemoEntry<Fn1>(kGlSlotEnable)(gl::GL_ALPHA_TEST);
        }
        // The colour has to be set before the raster position, because glRasterPos latches the
        // current colour and glBitmap draws with the latched one.
        GlDemoEntry<Colour4>(kGlSlotColor4f)(1.0f, 1.0f, line ? 0.0f : 1.0f, 1.0f);
        GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotRasterPos2f)(2.0f, lineY[line]);
        const uint32_t colour = Argb(1.0f, 1.0f, line ? 0.0f : 1.0f);
        for (int g = 0; g < 3; g++) {
            // The move of 10 advances the raster position after each glyph, so one glRasterPos
            // serves the line and the glyphs start at x = 2, 12 and 22.
            GlDemoEntry<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(
                kGlSlotBitmap)(8, 8, 0.0f, 0.0f, 10.0f, 0.0f, kGlyphs[g]);
            const int32_t x0 = 2 + 10 * g, y0 = int32_t(lineY[line]);
            // The high bit of a row is its leftmost pixel: 0x3C sets columns 2 to 5. Pixels
            // outside the square are dropped; at side 32 the upper line starts at y = 28 and only
            // its first four rows remain.
            for (int32_t j = 0; j < 8; j++)
                for (int32_t i = 0; i < 8; i++)
                    if ((kGlyphs[g][j] >> (7 - i) & 1) && x0 + i < int32_t(side) && y0 + j < int32_t(side))
                        reference[size_t(y0 + j) * side + size_t(x0 + i)] = colour;
        }
        // The test is confined to the second line, so the gradient below is drawn without it.
        if (line == 1)
            GlDemoEntry<Fn1>(kGlSlotDisable)(gl::GL_ALPHA_TEST);
    }
    // A gradient drawn from a pixel-unpack buffer at an offset, in the
    // upper right corner.
    using Bind = void(WINAPI *)(uint32_t, uint32_t);
    using Data = void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t);
    using Names = void(WINAPI *)(int32_t, uint32_t *);
    using Deletes = void(WINAPI *)(int32_t, const uint32_t *);
    constexpr int32_t kImageW = 16, kImageH = 8;
    constexpr uint32_t kImageOffset = 64;
    const bool image = side >= 64;
    if (image) {
        // The 64 leading zero bytes are not part of the image; if the offset were ignored, they
        // would show as wrong pixels at its start.
        std::vector<uint8_t> bytes(kImageOffset + size_t(kImageW) * kImageH * 4, 0);
        // Leaves a margin of 4 at the top and right: for a side of 64 the image starts at (44,
        // 52), clear of the text.
        const int32_t x0 = int32_t(side) - kImageW - 4, y0 = int32_t(side) - kImageH - 4;
        for (int32_t j = 0; j < kImageH; j++)
            for (int32_t i = 0; i < kImageW; i++) {
                uint8_t *p = &bytes[kImageOffset + (size_t(j) * kImageW + i) * 4];
                // The steps keep within a byte, up to 15 * 16 = 240 and 7 * 32 = 224. The bytes
                // are in RGBA order, so the reference word swaps red and blue into ARGB places.
                p[0] = uint8_t(i * 16), p[1] = uint8_t(j * 32), p[2] = 0xC0, p[3] = 0xFF;
                reference[size_t(y0 + j) * side + size_t(x0 + i)] = 0xFF000000u | uint32_t(p[0]) << 16 |
                                                                    uint32_t(p[1]) << 8 | p[2];
            }
        uint32_t name = 0;
        GlDemoEntry<Names>(kGlSlotGenBuffers)(1, &name);
        GlDemoEntry<Bind>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, name);
        GlDemoEntry<Data>(kGlSlotBufferData)(gl::GL_PIXEL_UNPACK_BUFFER, intptr_t(bytes.size()), bytes.data(),
                                             gl::GL_STATIC_DRAW);
        GlDemoEntry<void(WINAPI *)(float, float)>(kGlSlotRasterPos2f)(float(x0), float(y0));
        // While an unpack buffer is bound, the pointer argument is a byte offset into it and not
        // an address.
        GlDemoEntry<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
            kImageW, kImageH, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(uintptr_t(kImageOffset)));
        // Unbinding makes later unpack pointers mean client memory again.
        GlDemoEntry<Bind>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, 0);
        GlDemoEntry<Deletes>(kGlSlotDeleteBuffers)(1, &name);
    }
    std::vector<uint32_t> argb(size_t(side) * side, 0);
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    // Four-byte pixels fill each row to GL's default pack alignment, so the rows arrive without
    // padding and fit the side * side words exactly.
    GlDemoEntry<ReadFn>(kGlSlotReadPixels)(0, 0, int32_t(side), int32_t(side), gl::GL_BGRA, gl::GL_UNSIGNED_BYTE,
                                           argb.data());
    // The same picture read into a pixel-pack buffer at an offset, mapped
    // and compared with the read into memory.
    bool packed = false;
    {
        constexpr uint32_t kPackOffset = 256;
        const size_t bytes = argb.size() * 4;
        uint32_t name = 0;
        GlDemoEntry<Names>(kGlSlotGenBuffers)(1, &name);
        GlDemoEntry<Bind>(kGlSlotBindBuffer)(gl::GL_PIXEL_PACK_BUFFER, name);
        // Null data only reserves storage. The size includes the offset, or the last 256 bytes of
        // the read would fall outside the buffer.
        GlDemoEntry<Data>(kGlSlotBufferData)(gl::GL_PIXEL_PACK_BUFFER, intptr_t(kPackOffset + bytes), nullptr,
                                             gl::GL_STREAM_READ);
        GlDemoEntry<ReadFn>(kGlSlotReadPixels)(0, 0, int32_t(side), int32_t(side), gl::GL_BGRA, gl::GL_UNSIGNED_BYTE,
                                               reinterpret_cast<void *>(uintptr_t(kPackOffset)));
        const auto *mapped = static_cast<const uint8_t *>(
            GlDemoEntry<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(gl::GL_PIXEL_PACK_BUFFER,
                                                                               gl::GL_READ_ONLY));
        // A failed map counts as a difference. The comparison has to finish before the unmap,
        // which ends the pointer's validity.
        packed = mapped && std::memcmp(mapped + kPackOffset, argb.data(), bytes) == 0;
        GlDemoEntry<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(gl::GL_PIXEL_PACK_BUFFER);
        GlDemoEntry<Bind>(kGlSlotBindBuffer)(gl::GL_PIXEL_PACK_BUFFER, 0);
        GlDemoEntry<Deletes>(kGlSlotDeleteBuffers)(1, &name);
    }
    // Asked once, after all drawing and both reads, so an error recorded by any of them still
    // shows here.
    const uint32_t error = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    std::printf("opengl: bitmap text: %u glyphs by the 2D engine's colour expansion, %u by mask quads; "
                "accumulation blend %s; error 0x%X\n",
                hw ? hw->pixelPaths.colourExpansions - expansions : 0,
                hw ? hw->pixelPaths.maskHits + hw->pixelPaths.maskMisses - masks : 0,
                accum ? "drawn" : "skipped (the pixel format has no accumulation buffer)", error);
    std::printf("opengl: pixel buffers: %s; the picture read into a pack buffer %s the read into memory\n",
                image ? "a 16 x 8 gradient drawn from an unpack buffer" : "no image (the back buffer is too small)",
                packed ? "equals" : "differs from");
    // The picture's rows top first, as the window shows them.
    std::vector<uint32_t> shown(argb.size()), expected(reference.size());
    // GL rows run bottom up and the saved picture top down, so row 0 is taken from row side - 1.
    // Both pictures are turned alike, which keeps the comparison valid.
    for (uint32_t y = 0; y < side; y++) {
        std::copy_n(&argb[size_t(side - 1 - y) * side], side, &shown[size_t(y) * side]);
        std::copy_n(&reference[size_t(side - 1 - y) * side], side, &expected[size_t(y) * side]);
    }
    // The report is also told whether GL raised no error and the pack buffer matched, so equal
    // pictures alone are not enough.
    GlReportPicture("gl_pixels.png", side, shown, expected, error == 0 && packed);
}
