// The OpenGL section's pixel-engine part (see opengl_pixel_stages.h).
#include "opengl_pixel_stages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"
#include "pixels/span.h"
#include "wgl/wgl_layer.h"

namespace
{

// Joins the values with single spaces into one line, so a pass of any count prints as one row. Six
// significant digits with sign, exponent and leading space take about 13 characters, well inside
// the 32 of item. An infinity prints as text.
void GlPrintPass(const char *family, const float *values, int count)
{
    std::string line;
    char item[32];
    for (int i = 0; i < count; i++) {
        std::snprintf(item, sizeof item, "%s%.6g", i ? " " : "", double(values[i]));
        line += item;
    }
    std::printf("opengl: pixel stages: %-28s -> %s\n", family, line.c_str());
}

} // namespace

void GlDemonstratePixelStages(HGLRC rc)
{
    // The lookup takes the low 32 bits of the handle as its key, hence the narrowing through
    // uintptr_t.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc || !context->gc->pixel.spanScratch) {
        std::printf("opengl: pixel stages: no current context with a span request\n");
        return;
    }
    __GlContext *gc = context->gc;
    __GlSpanInfo *span = __glSpanRequest(gc);
    // The passes below set only the fields they need, so the shared request must start from its
    // reset state, and it is reset again at the end.
    __glResetSpanRequest(span);
    float out[64];
    // The count shown is passed apart from pixels times components because a stage may write fewer
    // floats than it reads: the luminance passes take four components and show one.
    auto run = [&](const char *family, __GlSpanStage stage, const void *in, int pixels, int components, int shown) {
        span->pixelsPerPass = pixels;
        span->srcComponents = components;
        stage(gc, span, in, out);
        GlPrintPass(family, out, shown);
    };
    const uint8_t ubytes[] = {0, 51, 204, 255};
    run("GL_UNSIGNED_BYTE RGBA", __glUnpackSpan_UNSIGNED_BYTE, ubytes, 1, 4, 4);
    const int8_t bytes[] = {-128, 0, 127, -1};
    run("GL_BYTE RGBA", __glUnpackSpan_BYTE, bytes, 1, 4, 4);
    // As IEEE half floats these are 1, minus infinity, the smallest denormal 2^-24 and about
    // 0.33325, so the special exponents are covered as well as the ordinary ones.
    const uint16_t halves[] = {0x3C00, 0xFC00, 0x0001, 0x3555};
    run("GL_HALF_FLOAT RGBA", __glUnpackSpan_HALF_FLOAT, halves, 1, 4, 4);
    const uint16_t rgb565[] = {0xF81F};
    run("GL_UNSIGNED_SHORT_5_6_5", __glUnpackSpan_UNSIGNED_SHORT_5_6_5, rgb565, 1, 3, 3);
    // Each exponent has a bias of 15 and sits above its mantissa: 15 gives red 1, 16 gives green 2
    // and 14 gives blue 0.5.
    const uint32_t small[] = {(15u << 6) | (16u << 17) | (14u << 27)};
    run("GL_UNSIGNED_INT_10F_11F_11F_REV", __glUnpackSpan_UNSIGNED_INT_10F_11F_11F_REV, small, 1, 3, 3);
    // The shared exponent 17 scales every 9-bit mantissa by 2^(17-15-9) = 1/128: red is 511/128 =
    // 3.9921875, green 256/128 = 2 and blue 0.
    const uint32_t shared[] = {(17u << 27) | 511u | (256u << 9)};
    run("GL_UNSIGNED_INT_5_9_9_9_REV", __glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV, shared, 1, 3, 3);
    const uint32_t depthStencil[] = {0x80000000u | 0x7Fu};
    run("GL_UNSIGNED_INT_24_8", __glUnpackSpan_UNSIGNED_INT_24_8, depthStencil, 1, 2, 2);
    const uint8_t bitmap[] = {0xA5};
    span->srcLsbFirst = 0, span->srcBitOffset = 0;
    run("GL_BITMAP (MSB first)", __glUnpackBitmapSpanDirect, bitmap, 8, 1, 8);

    // A DXT1 block of pure red and pure blue endpoints, texels by index.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    // Room for 16 texels of three bytes. Each index byte 0xE4 holds 0, 1, 2, 3 from the low bits
    // up, so every row runs through the block's four colours; the pass below shows the first row
    // only.
    uint8_t texels[4 * 4 * 3];
    span->width = 4;
    __glDecodeBlockRow_DXT1(gc, span, dxt1, texels);
    run("DXT1 block row, first row", __glBlockBytesToFloatSpan, texels, 4, 3, 12);

    const float read[] = {0.3f, 0.6f, 0.9f, 1.0f};
    // By the GL rules a read-back adds red, green and blue, here 1.8 before any clamp, while a
    // texture read takes red alone, 0.3.
    run("ReadPixels GL_LUMINANCE", __glSelectSpan_LUMINANCE_READ, read, 1, 4, 1);
    run("glGetTexImage GL_LUMINANCE", __glSelectSpan_LUMINANCE, read, 1, 4, 1);

    // The colour and index transfers on the context's own state, restored.
    const __GlPixelTransferState saved = gc->pixel.transfer;
    gc->pixel.transfer.scale[0] = 2.0f;
    gc->pixel.transfer.bias[2] = 0.25f;
    // The flags are derived from the transfer state, so they are recomputed after the scale and
    // bias change and again after the final restore.
    __glUpdatePixelTransferFlags(gc);
    run("RGBA transfer (red x2, blue +.25)", __glTransferStageRGBA, read, 1, 4, 4);
    gc->pixel.transfer = saved;
    gc->pixel.transfer.indexShift = 3, gc->pixel.transfer.indexOffset = 1;
    span->dstFormat = 0x1900; // GL_COLOR_INDEX
    // Shift, then offset: 2 becomes 2 * 8 + 1 = 17 and -5 becomes -5 * 8 + 1 = -39.
    const float indices[] = {2.0f, -5.0f};
    run("index transfer (<<3, +1)", __glIndexTransferStage, indices, 2, 1, 2);
    gc->pixel.transfer = saved;
    __glUpdatePixelTransferFlags(gc);
    __glResetSpanRequest(span);
}
