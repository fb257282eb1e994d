// The span pipeline over 1,024-pixel spans into 8888 and 565: flat, smooth,
// smooth with depth GL_LESS, with a bilinear texture, trilinear, and with
// GL_SRC_ALPHA blending; against a floor that interpolates and packs the
// same smooth colours with no stages. Lines of 1,000 pixels into 8888:
// aliased, width 5 and antialiased, in pixels of the run per second.
// Triangles across the window's edge, clipped and whole; DrawPixels into
// 565 by the direct writer and by the pipeline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "draw_request_builder.h"
#include "hw/surfaces.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"
#include "software/clip_context.h"
#include "software/line.h"
#include "software/procs.h"
#include "software/renderers.h"
#include "software/span.h"
#include "software/texture/sampling.h"
#include "sw_locked_memory.h"
#include "wgl/wgl.h"

namespace
{

// Each benchmark span fills one whole row, so a row index from 0 to 3 is enough to name its
// target. At 4 bytes a pixel the colour memory comes to 1,024 x 4 x 4 = 16,384 bytes.
constexpr int kSpanBenchWidth = 1024, kSpanBenchRows = 4;
// The surfaces the lock slots hand out.
std::vector<uint8_t> &g_spanBenchColor = gl_sw_locked_memory::Memory().color;
std::vector<uint8_t> &g_spanBenchDepth = gl_sw_locked_memory::Memory().depth;
// Bytes in one colour pixel, 2 or 4. The harness constructor sets it for the format asked for, so
// it describes the harness built last; the floor benchmark reads it to find a row.
uint32_t g_spanBenchBytes;

// Zero-filled, as calloc gives it; a block from here must go back through SpanBenchGcFree, which
// calls the matching std::free.
void *WINAPI SpanBenchGcAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI SpanBenchGcFree(__GlContext *, void *block)
{
    std::free(block);
}
uint8_t g_spanBenchTexels[64 * 64 * 4];
// Texels are addressed with the level's own width, and the levels share one array. Texel (1, 1)
// lies at byte 4 * 65 = 260 on the 64-wide level but at 4 * 33 = 132 on the 32-wide one, so the
// smaller levels are not filtered copies of the first. Coordinates outside the level give zeros in
// the four channels.
void SpanBenchFetch(const __GlTexLevel *level, const __GlTextureObject *, int32_t, int32_t y, int32_t x, uint8_t *out)
{
    const int32_t w = level->widthNoBorder, h = level->heightNoBorder;
    if (x < 0 || y < 0 || x >= w || y >= h) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    std::memcpy(out, g_spanBenchTexels + 4 * (y * w + x), 4);
}

// The order matters, because the harness compares modes with >=. A later mode keeps what the
// earlier ones switched on: kBlend also runs the depth test and the seven-level texture, and
// kBilinear also runs the depth test.
enum SpanBenchMode { kFlat, kSmooth, kDepth, kBilinear, kTrilinear, kBlend };

// Builds just enough context, device and drawable to run spans without a window. The context holds
// the addresses of device and drawable, and the texture those of the level members, so a harness
// must stay where it was constructed and must not be copied.
struct SpanBenchHarness {
    __GlContext *gc;
    __GlSwDevice device{};
    __GlDrawable drawable{};
    std::vector<float> colors, secondary;
    std::vector<uint32_t> mask;
    std::vector<__GlTexLevel> levels;
    // The texture reaches its levels in two steps: texture.faces points at this member, and this
    // member points at the storage of levels. Resizing levels after the constructor would leave it
    // dangling.
    __GlTexLevel *levelArray = nullptr;
    __GlTextureObject texture{};

    SpanBenchHarness(bool sixteen, int mode)
    {
        g_spanBenchBytes = sixteen ? 2 : 4;
        // calloc leaves all GL state that is not assigned below at zero, so disabled features need
        // no line of their own.
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->swDevice = &device;
        gc->os.allocateArray = SpanBenchGcAllocateArray;
        gc->os.free = SpanBenchGcFree;
        device.alphaTableSize = 256;
        // Four floats for each pixel of the longest span the arrays take, and below one mask bit
        // for each pixel, 32 to a word.
        colors.assign(4 * kGlSwMaxSpan, 0.0f);
        secondary.assign(4 * kGlSwMaxSpan, 0.0f);
        mask.assign(kGlSwMaxSpan / 32, 0);
        device.spanColors = colors.data();
        device.spanSecondaryColors = secondary.data();
        device.spanMask = mask.data();
        drawable.allocate = gl_sw_locked_memory::Allocate;
        drawable.allocateArray = gl_sw_locked_memory::AllocateArray;
        drawable.free = std::free;
        drawable.width = kSpanBenchWidth;
        drawable.height = kSpanBenchRows;
        uint32_t *w = drawable.config.words;
        w[kGlSwCfgDouble] = 1;
        w[kGlSwCfgDepth] = 1;
        // 565 has no alpha mask, while 8888 keeps alpha in the top byte. The same four values also
        // fix the packing that the floor benchmark does by hand.
        const uint32_t masks16[4] = {0xF800, 0x07E0, 0x001F, 0};
        const uint32_t masks32[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        for (int i = 0; i < 4; i++)
            w[kGlSwCfgRedMask + i] = sixteen ? masks16[i] : masks32[i];
        w[kGlSwCfgColorBits] = sixteen ? 16 : 32;
        w[kGlSwCfgDepthBits] = 24;
        gc->config = drawable.config;
        gc->drawDrawable = gc->readDrawable = &drawable;
        // Block 12 has 4 bytes an element in both formats, in step with depthPitch below; the
        // other blocks follow the colour size.
        for (uint32_t b : {0u, 2u, 8u, 9u, 12u}) {
            drawable.buffers[b].width = kSpanBenchWidth;
            drawable.buffers[b].height = kSpanBenchRows;
            drawable.buffers[b].bytesPerElement = b == 12 ? 4 : g_spanBenchBytes;
            drawable.buffers[b].elementBits = 8 * drawable.buffers[b].bytesPerElement;
        }
        // Pitches are in bytes: 2,048 for a 565 row and 4,096 for an 8888 row.
        gl_sw_locked_memory::Memory().colorPitch = kSpanBenchWidth * g_spanBenchBytes;
        gl_sw_locked_memory::Memory().depthPitch = kSpanBenchWidth * 4;
        // The memory must have its full size before the locks at the end of the constructor, which
        // hand out pointers into it. Depth starts with all bits set, the farthest value, so the
        // first fragments can pass GL_LESS.
        g_spanBenchColor.assign(size_t(kSpanBenchWidth) * kSpanBenchRows * g_spanBenchBytes, 0x40);
        g_spanBenchDepth.assign(size_t(kSpanBenchWidth) * kSpanBenchRows * 4, 0xFF);
        gc->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        for (int i = 0; i < 4; i++)
            gc->fragment.colorMask[i] = 1;
        gc->fragment.drawBuffers[0] = gl::GL_BACK;
        gc->fragment.logicOp = gl::GL_COPY;
        // The blend factors are set for each mode but come into play only when blendEnable[0] is
        // set further down, in kBlend.
        gc->fragment.blendEquationRgb = gc->fragment.blendEquationAlpha = gl::GL_FUNC_ADD;
        gc->fragment.blendSrcRgb = gc->fragment.blendSrcAlpha = gl::GL_SRC_ALPHA;
        gc->fragment.blendDstRgb = gc->fragment.blendDstAlpha = gl::GL_ONE_MINUS_SRC_ALPHA;
        gc->fragment.depthFunc = gl::GL_LESS;
        gc->fragment.depthWriteMask = 1;
        gc->fragment.clampFragment = gl::GL_FIXED_ONLY;
        gc->lighting.shadeModel = mode == kFlat ? gl::GL_FLAT : gl::GL_SMOOTH;
        gc->enables.depthTest = mode >= kDepth;
        gc->enables.blendEnable[0] = mode >= kBlend;
        gc->viewport = {0, 0, kSpanBenchWidth, kSpanBenchRows};
        __glSwAllocBuffers(&drawable);
        __glSwInitBufferFormats(&drawable);
        if (mode >= kBilinear) {
            // The product is cut to a byte, so the pattern wraps: i = 6 gives 222 and i = 7 gives
            // 259, kept as 3.
            for (int i = 0; i < 64 * 64 * 4; i++)
                g_spanBenchTexels[i] = uint8_t(i * 37);
            // Seven levels take 64 down to 64 >> 6 = 1, a complete chain for the mipmapped filter.
            const int count = mode >= kTrilinear ? 7 : 1;
            levels.resize(size_t(count));
            for (int l = 0; l < count; l++) {
                __GlTexLevel &v = levels[size_t(l)];
                v.width = v.height = v.widthNoBorder = v.heightNoBorder = 64 >> l;
                v.depth = v.depthNoBorder = 1;
                v.widthF = v.heightF = float(64 >> l);
                v.depthF = 1.0f;
                v.widthLog2 = v.heightLog2 = 6 - l;
                v.baseFormat = gl::GL_RGBA;
                v.fetch = SpanBenchFetch;
            }
            levelArray = levels.data();
            texture.faces = &levelArray;
            texture.faceCount = 1;
            texture.levelCount = count;
            texture.params.wrapS = texture.params.wrapT = gl::GL_REPEAT;
            texture.params.minFilter = mode >= kTrilinear ? gl::GL_LINEAR_MIPMAP_LINEAR : gl::GL_LINEAR;
            texture.params.magFilter = gl::GL_LINEAR;
            // These are GL's default LOD limits and maximum level, so they do not narrow the
            // choice of level.
            texture.params.minLod = -1000.0f;
            texture.params.maxLod = 1000.0f;
            texture.params.maxLevel = 1000;
            texture.params.borderColor[3] = 0.0f;
        }
        // Validation comes first and builds a stage list from the GL state. The texture unit is
        // picked after it, so the span procedures have to be picked once more for the list to take
        // the texture in.
        __glSwValidate(gc);
        if (mode >= kBilinear) {
            const float env[4] = {};
            __glSwPickTextureUnit(gc, 0, &texture, 2, gl::GL_MODULATE, env, 0.0f);
            __glSwPickSpanProcs(gc);
        }
        // The locks are held until the destructor, which keeps locking out of the timed loops that
        // call processSpan directly.
        __glSwLockBuffer(gc, gl::GL_COLOR, false);
        __glSwLockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
    }
    // Unlocking and releasing the sampler both take the context, so it is freed last. The release
    // passes the texture's address and runs in each mode, textured or not.
    ~SpanBenchHarness()
    {
        __glSwUnlockBuffer(gc, gl::GL_COLOR, false);
        __glSwUnlockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        __glSwReleaseSampler(gc, reinterpret_cast<uintptr_t>(&texture), 0, 0);
        std::free(device.spanScratch);
        __glSwFreeBuffers(&drawable);
        __glSwFreeBufferOwner(&drawable);
        std::free(gc);
    }
    // Refills the whole span record, since each run should start from the same values whatever the
    // last one left there. Over 1,024 pixels of 8888, red climbs from 10 to 214.6 and green falls
    // from 200 to about 46.6, so no channel reaches a clamp.
    void SetSpan(int row, uint32_t z, bool sixteen)
    {
        __GlSwSpan &s = device.span;
        s = __GlSwSpan{};
        s.x = 0;
        s.y = row;
        s.length = kSpanBenchWidth;
        const float scale = sixteen ? 31.0f / 255.0f : 1.0f;
        s.color[0][0] = 10.0f * scale;
        s.color[0][1] = 200.0f * scale;
        s.color[0][2] = 90.0f * scale;
        s.color[0][3] = 128.0f;
        s.dColor[0][0] = 0.2f * scale;
        s.dColor[0][1] = -0.15f * scale;
        s.dColor[0][2] = 0.1f * scale;
        s.z = z;
        // One depth unit per pixel, as the 24-bit depth sits in the upper bits of z. The second
        // step is that of a whole group of 32 pixels: 32 * 0x100 = 0x2000.
        s.dzdx = 0x100;
        s.dzdx32 = 0x2000;
        s.tex[0].s = 0.01f;
        s.tex[0].t = 0.3f;
        s.tex[0].q = 1.0f;
        // Set directly and not worked out from the coordinates: the s step of 1/512 over 64 texels
        // would move only 1/8 of a texel per pixel.
        s.tex[0].rho2 = 6.0f;
        s.dTex[0][0] = 1.0f / 512.0f;
        // Comes after x and y are set, because the addresses are derived for the span as it
        // stands.
        __glSwSpanAddresses(gc, &s);
    }
};

void BM_SpanPipeline(benchmark::State &state)
{
    const bool sixteen = state.range(0) == 565;
    const int mode = int(state.range(1));
    SpanBenchHarness h(sixteen, mode);
    uint32_t z = 0xFFFF0000u;
    int row = 0;
    for (auto _ : state) {
        // Each iteration starts 0x10000 nearer than the last. At the 61,440th z falls below
        // 0x10000000, goes back to the top, and the depth memory is refilled, as the far start
        // values would otherwise meet the near depths already stored. The refill keeps the
        // vector's size, so it does not reallocate and the locked pointer stays valid.
        z -= 0x10000;
        if (z < 0x10000000u)
            z = 0xFFFF0000u, g_spanBenchDepth.assign(g_spanBenchDepth.size(), 0xFF);
        h.SetSpan(row, z, sixteen);
        h.device.processSpan(h.gc);
        row = (row + 1) % kSpanBenchRows;
        // Makes the compiler treat the pixel memory as read here, so the stores cannot be dropped
        // as dead.
        benchmark::ClobberMemory();
    }
    // One item is one pixel, which turns the reported items per second into pixels per second.
    state.SetItemsProcessed(state.iterations() * kSpanBenchWidth);
}
BENCHMARK(BM_SpanPipeline)->ArgsProduct({{8888, 565}, {kFlat, kSmooth, kDepth, kBilinear, kTrilinear, kBlend}});

// The floor: the same smooth colours interpolated and packed inline.
void BM_SpanInterpolatePackFloor(benchmark::State &state)
{
    const bool sixteen = state.range(0) == 565;
    // The harness only supplies the start colours, the steps and the memory; processSpan is not
    // called in this benchmark.
    SpanBenchHarness h(sixteen, kSmooth);
    int row = 0;
    for (auto _ : state) {
        h.SetSpan(row, 0, sixteen);
        const __GlSwSpan &s = h.device.span;
        float c[3] = {s.color[0][0], s.color[0][1], s.color[0][2]};
        uint8_t *out = g_spanBenchColor.data() + size_t(row) * kSpanBenchWidth * g_spanBenchBytes;
        for (int i = 0; i < kSpanBenchWidth; i++) {
            // Clamps to 0 and max, then rounds to nearest by adding 0.5 and truncating: 30.6
            // becomes 31, and 31.0 gives 31.5 and stays 31. A NaN fails the first comparison and
            // becomes 0.
            auto round = [](float v, float max) {
                v = v > 0.0f ? v : 0.0f;
                v = v < max ? v : max;
                return uint32_t(int32_t(v + 0.5f));
            };
            if (sixteen) {
                const uint16_t e = uint16_t(round(c[0], 31.0f) << 11 | round(c[1], 63.0f) << 5 | round(c[2], 31.0f));
                std::memcpy(out + 2 * i, &e, 2);
            } else {
                // The constant top byte 0x80 is the span's alpha of 128, which has no step and so
                // needs no interpolation.
                const uint32_t e = 0x80000000u | round(c[0], 255.0f) << 16 | round(c[1], 255.0f) << 8 |
                                   round(c[2], 255.0f);
                std::memcpy(out + 4 * i, &e, 4);
            }
            // Stepping follows the store, so pixel 0 takes the start colour itself.
            for (int k = 0; k < 3; k++)
                c[k] += s.dColor[0][k];
        }
        row = (row + 1) % kSpanBenchRows;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSpanBenchWidth);
}
BENCHMARK(BM_SpanInterpolatePackFloor)->Arg(8888)->Arg(565);

} // namespace

namespace
{

enum LineBenchMode { kLineAliased, kLineWide, kLineSmooth };

void BM_SwLines(benchmark::State &state)
{
    const int mode = int(state.range(0));
    SpanBenchHarness h(false, kSmooth);
    __GlContext *gc = h.gc;
    gc->limits.lineWidthMin = 1.0f;
    gc->limits.lineWidthMax = 10.0f;
    const float width = mode == kLineWide ? 5.0f : 1.0f;
    gc->raster.line.width = gc->raster.line.quantizedWidth = width;
    gc->raster.line.integerWidth = int32_t(width);
    gc->raster.line.stippleRepeat = 1;
    gc->enables.lineSmooth = mode == kLineSmooth;
    gc->raster.clipBox[2] = kSpanBenchWidth;
    gc->raster.clipBox[3] = kSpanBenchRows;
    // Antialiased lines carry their coverage in alpha, so they are blended; the other two modes
    // simply overwrite.
    gc->enables.blendEnable[0] = mode == kLineSmooth;
    // The harness validated before the line state above existed, so validation is repeated, and
    // the line procedures are picked from its result.
    __glSwValidate(gc);
    __glSwPickLineProcs(gc);
    __GlSwVertex v[2] = {};
    // The line runs along x, 1,000 columns against 1.9 rows, and starts and ends off pixel
    // centres.
    const float ends[2][2] = {{10.3f, 1.2f}, {1010.3f, 3.1f}};
    for (int i = 0; i < 2; i++) {
        v[i].x = ends[i][0];
        v[i].y = ends[i][1];
        v[i].z = 0.5f;
        v[i].rhw = v[i].w = 1.0f;
        // color and secondaryColor are pointers into the same vertex, so the values written to
        // frontColor afterwards are seen through them. Copying v elsewhere would leave them
        // pointing at the old array.
        v[i].color = v[i].frontColor;
        v[i].secondaryColor = v[i].frontSecondaryColor;
        v[i].frontColor[0] = 0.2f + 0.5f * float(i);
        v[i].frontColor[1] = 0.7f;
        v[i].frontColor[2] = 0.4f;
        v[i].frontColor[3] = 1.0f;
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        h.device.primitives.renderLine(gc, &v[0], &v[1]);
        // The count comes from what the device recorded for the line just drawn, steps along it
        // times its replicas, so it must be read after renderLine.
        pixels += int64_t(h.device.line.linePixels) * h.device.line.lineReplicas;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_SwLines)->Arg(kLineAliased)->Arg(kLineWide)->Arg(kLineSmooth);

} // namespace

// 10,000 small smooth triangles across the window's right edge: through the
// clipper, and the same triangles drawn whole (their clip codes cleared, the
// clip box cutting the rows), in triangles per second.

namespace
{

void BM_SwClippedTriangles(benchmark::State &state)
{
    const bool clipped = state.range(0) != 0;
    SpanBenchHarness h(false, kSmooth);
    __GlContext *gc = h.gc;
    // If this fails, the early return still runs the harness destructor, so nothing further has to
    // be released here.
    if (!__glNewClipContext(gc)) {
        state.SkipWithError("no clip context");
        return;
    }
    h.device.clipContext = gc->clipContext;
    gc->raster.depthNear = 0.0f;
    gc->raster.depthFar = 1.0f;
    gc->raster.clipBox[2] = kSpanBenchWidth;
    gc->raster.clipBox[3] = kSpanBenchRows;
    constexpr int kTriangles = 10000;
    gl_sw_request::Builder b;
    b.color = true;
    b.width = float(kSpanBenchWidth);
    b.height = float(kSpanBenchRows);
    b.drawableHeight = float(kSpanBenchRows);
    for (int k = 0; k < kTriangles; k++) {
        const float dy = 0.1f * float(k % 5);
        // Only the middle corner has an x beyond 1, so each triangle crosses the right edge alone.
        // dy cycles through five heights from 0 to 0.4.
        const float corners[3][2] = {{0.985f, -0.6f + dy}, {1.01f, -0.5f + dy}, {0.99f, 0.4f + dy}};
        for (const auto &c : corners) {
            gl_sw_request::Vertex v;
            v.clip[0] = c[0], v.clip[1] = c[1];
            v.color[0] = 0.5f, v.color[1] = c[1] + 0.5f, v.color[3] = 1.0f;
            b.vertices.push_back(v);
        }
    }
    b.Fill(gc);
    // Must follow Fill, which produces the clip codes, and precede the take below. The vertices
    // are the same in both runs; only the codes and the combined word differ.
    if (!clipped) {
        std::fill(b.codes.begin(), b.codes.end(), 0u);
        gc->swRequest.clipWord = 0;
    }
    if (!__glSwTakeDrawRequest(gc)) {
        state.SkipWithError("request refused");
        __glFreeClipContext(gc);
        return;
    }
    __glSwPickPrimitiveProc(gc, gl::GL_TRIANGLES);
    for (auto _ : state) {
        h.device.renderPrimitive(gc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
    // Needs the context, so it runs before the harness goes out of scope and frees it.
    __glFreeClipContext(gc);
}
BENCHMARK(BM_SwClippedTriangles)->Arg(0)->Arg(1);

} // namespace

// DrawPixels of 1,024 x 4 GL_RGB unsigned bytes into 565 with dithering:
// the direct writer against the pixel pipeline (taken for a red scale just
// under 1), in pixels per second.
namespace
{

void *WINAPI SpanBenchGcAllocate(__GlContext *, uint32_t bytes)
{
    return std::calloc(1, bytes);
}

void BM_SwDrawPixels565(benchmark::State &state)
{
    const bool direct = state.range(0) != 0;
    SpanBenchHarness h(true, kFlat);
    __GlContext *gc = h.gc;
    // The harness installs only the array allocator. This one has to be in place before the three
    // set-up calls below, which run in order and stop at the first failure.
    gc->os.allocate = SpanBenchGcAllocate;
    if (!__glInitPixelState(gc) || !__glInitPixelMapTables(gc) || !__glAllocSpanRequest(gc)) {
        state.SkipWithError("no pixel state");
        return;
    }
    // Rows are read without padding: 1,024 x 3 = 3,072 bytes each, matching the tightly packed
    // image vector.
    gc->pixel.unpack.alignment = 1;
    gc->pixel.raster.valid = 1;
    gc->pixel.raster.window[0] = gc->pixel.raster.window[1] = 0.0f;
    if (!direct)
        gc->pixel.transfer.scale[0] = 0.999f;
    gc->raster.clipBox[2] = kSpanBenchWidth;
    gc->raster.clipBox[3] = kSpanBenchRows;
    // Replaces the whole enables word that validation derived, leaving dithering as the one bit
    // set.
    h.device.enables = kGlSwDither;
    h.device.storePixelFragment = __glSwStorePixelFragment;
    std::vector<uint8_t> image(size_t(kSpanBenchWidth) * kSpanBenchRows * 3);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 7);
    for (auto _ : state) {
        __glSwDrawPixelsCore(gc, kSpanBenchWidth, kSpanBenchRows, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, image.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSpanBenchWidth * kSpanBenchRows);
    // Released in the reverse order of set-up and before the harness frees the context.
    __glFreeSpanRequest(gc);
    __glFreePixelState(gc);
}
BENCHMARK(BM_SwDrawPixels565)->Arg(1)->Arg(0);

} // namespace
