// The OpenGL section's imaging part (see opengl_imaging.h).
#include "opengl_imaging.h"

#include <cstdio>
#include <string>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_imaging_scene.h"
#include "sim/png.h"
#include "wgl/wgl_layer.h"

namespace
{

using gl_imaging_scene::Call;

// The GL writes nothing for a query it refuses, so v starts at 0 and a refused query prints as 0.
int32_t TableParam(uint32_t target, uint32_t pname)
{
    int32_t v = 0;
    Call(kGlSlotGetColorTableParameteriv, target, pname, &v);
    return v;
}

// The convolution counterpart of TableParam, with the same 0 for a refused query.
int32_t FilterParam(uint32_t target, uint32_t pname)
{
    int32_t v = 0;
    Call(kGlSlotGetConvolutionParameteriv, target, pname, &v);
    return v;
}

// The label is padded to 34 characters so that the values of successive lines start in the same
// column. Four significant digits keep an item well inside its 24 bytes.
void PrintFloats(const char *what, const float *v, int n)
{
    std::string line;
    char item[24];
    for (int i = 0; i < n; i++) {
        std::snprintf(item, sizeof item, "%s%.4g", i ? " " : "", double(v[i]));
        line += item;
    }
    std::printf("opengl: imaging: %-34s %s\n", what, line.c_str());
}

} // namespace

// The read-backs of the small table and filter come before the scene is drawn, the copied table
// after it, because the copy takes its colours from the window. The GL error is read once, after
// all these calls.
void GlDemonstrateImaging(HGLRC rc)
{
    // The low 32 bits of the handle are the key under which the context is looked up.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc) {
        std::printf("opengl: imaging: no current context\n");
        return;
    }
    __GlContext *gc = context->gc;
    // A colour table, a 3 x 3 filter and a histogram: their queries.
    const uint8_t ramp[4 * 3] = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
    Call(kGlSlotColorTable, gl::GL_COLOR_TABLE, gl::GL_RGB8, int32_t(4), gl::GL_RGB, gl::GL_UNSIGNED_BYTE,
         static_cast<const void *>(ramp));
    std::printf("opengl: imaging: colour table width %d, format 0x%04X, red size %d\n",
                TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH),
                uint32_t(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_FORMAT)),
                TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_RED_SIZE));
    // Four entries of four floats. The table was defined without alpha, which the GL returns as 1,
    // so entry 1 should print as 0.3333 0.3333 0.3333 1.
    float entries[4 * 4];
    Call(kGlSlotGetColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT, static_cast<void *>(entries));
    PrintFloats("colour table read back (RGBA)", entries, 16);
    Call(kGlSlotConvolutionFilter2D, gl::GL_CONVOLUTION_2D, gl::GL_LUMINANCE, int32_t(3), int32_t(3),
         gl::GL_LUMINANCE, gl::GL_FLOAT, static_cast<const void *>(gl_imaging_scene::kSharpen));
    std::printf("opengl: imaging: filter %d x %d, border mode 0x%04X, max height %d\n",
                FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_WIDTH),
                FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_HEIGHT),
                uint32_t(FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_CONVOLUTION_BORDER_MODE)),
                FilterParam(gl::GL_CONVOLUTION_2D, gl::GL_MAX_CONVOLUTION_HEIGHT));
    // A luminance filter returns its value in the red channel, so GL_RED gives one float for each
    // of the 3 x 3 taps.
    float taps[9];
    Call(kGlSlotGetConvolutionFilter, gl::GL_CONVOLUTION_2D, gl::GL_RED, gl::GL_FLOAT, static_cast<void *>(taps));
    PrintFloats("filter read back", taps, 9);

    // The scene, then a table copied from its first row.
    const gl_imaging_scene::Result r = gl_imaging_scene::Draw(gc);
    // Without a drawn scene there is nothing to copy, write or count, so the rest is left out.
    if (!r.drawn) {
        std::printf("opengl: imaging: the drawable is too small for the scene\n");
        return;
    }
    // Takes the four pixels from (0, 0) rightwards as the new table, in place of the one there
    // before. The GL counts rows from the bottom, so they come from the lowest row of the window.
    Call(kGlSlotCopyColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, int32_t(0), int32_t(0), int32_t(4));
    float copied[4 * 4];
    Call(kGlSlotGetColorTable, gl::GL_COLOR_TABLE, gl::GL_RGBA, gl::GL_FLOAT,
         static_cast<void *>(copied));
    std::printf("opengl: imaging: copied table width %d, format 0x%04X\n",
                TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_WIDTH),
                uint32_t(TableParam(gl::GL_COLOR_TABLE, gl::GL_COLOR_TABLE_FORMAT)));
    PrintFloats("table copied from the window", copied, 16);
    int32_t width = 0;
    Call(kGlSlotGetHistogramParameteriv, gl::GL_HISTOGRAM, gl::GL_HISTOGRAM_WIDTH, &width);
    // Stays 0 when the slot has no entry to call. The GL keeps an error until it is read, so this
    // one call also reports a failure of the earlier steps.
    uint32_t error = 0;
    if (const auto getError = reinterpret_cast<uint32_t(WINAPI *)()>(
            reinterpret_cast<void *>(__glStubOf(kGlSlotGetError))))
        error = getError();
    std::printf("opengl: imaging: histogram width %d, GL error 0x%04X\n", width, error);

    // The picture top row first, as the file keeps it.
    const int n = gl_imaging_scene::kSize;
    std::vector<uint8_t> rows(size_t(n) * n * 4);
    // Row y of the scene goes to row n - 1 - y: with n = 4, row 0 lands in row 3 and row 3 in row
    // 0. The bytes within a row keep their order.
    for (int y = 0; y < n; y++)
        for (int i = 0; i < n * 4; i++)
            rows[size_t(n - 1 - y) * n * 4 + i] = r.pixels[size_t(y) * n * 4 + i];
    const bool written = sim::WritePng("opengl_imaging.png", n, n, rows.data(), size_t(n) * 4);
    // (The test of the scene holds the picture and the bins against their
    // reference.)
    std::printf("opengl: imaging: opengl_imaging.png %s, %d x %d\n", written ? "written" : "NOT written", n, n);
    // A bin is three neighbouring counters, red, green and blue: bin 5 is bins[15], bins[16] and
    // bins[17].
    for (int b = 0; b < gl_imaging_scene::kBins; b++)
        std::printf("opengl: imaging: histogram bin %2d: red %3u green %3u blue %3u\n", b, r.bins[b * 3],
                    r.bins[b * 3 + 1], r.bins[b * 3 + 2]);
}
