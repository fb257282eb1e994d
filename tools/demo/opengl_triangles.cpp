// The OpenGL section's first frame (see opengl_triangles.h).
#include "opengl_triangles.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "context/context.h"
#include "hw/drawables.h"
#include "hw/tests/first_triangles_scene.h"
#include "opengl_picture.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

// Shared by the demonstrations below, which print a message and return while it is negative, and
// by GlDrawnBy, which uses it without a test of its own.
int g_glDemoBoard = -1;

// Compares a picture of the back buffer with its reference (within 1/255 in
// every channel counts as equal: GL lets an interpolated colour round either
// way), writes it as name and prints the verdict; what says what was drawn.
void WriteCheckedPicture(const char *name, const char *what, const gl_first_triangles::Picture &pic,
                         const std::vector<uint32_t> &reference)
{
    // The second count is a subset of the first: a pixel whose worst channel is off by 1 adds to
    // differ only, one off by 2 adds to both. Both stay zero when nothing was drawn, so they mean
    // nothing without pic.drawn.
    uint32_t differ = 0, beyond = 0;
    // The bound is the reference's length, so a drawn picture must hold at least that many pixels.
    for (size_t i = 0; pic.drawn && i < reference.size(); i++) {
        int most = 0;
        // k is the bit position of a channel in the packed word. For 0xFF102030 against 0xFF102132
        // the differences are 2, 1, 0 and 0, so most becomes 2 and the pixel adds to both counts.
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        differ += most > 0;
        beyond += most > 1;
    }
    std::printf("opengl: %s, through the kernel into the %u x %u back buffer: %s; %u pixels differ from the "
                "reference, %u by more than 1/255\n",
                what, pic.width, pic.height, pic.drawn ? "drawn" : "NOT drawn", differ, beyond);
    // The three codes are ORed so that one test catches a refusal in whichever of them it was
    // recorded.
    if (!pic.drawn && (pic.refused[0] | pic.refused[1] | pic.refused[2]))
        std::printf("opengl: a batch was refused: render 0x%08X, patch 0x%08X, submit 0x%08X\n",
                    pic.refused[0], pic.refused[1], pic.refused[2]);
    // The window's rows, top first; the board has no scan-out here: the
    // render target is the picture.
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    // Stops at the shorter of the two pictures. Bytes beyond that keep the zero their vector was
    // built with and still enter the checksums, which cover each vector whole.
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            // The pixels are packed with alpha on top, while the PNG writer is told to expect R,
            // G, B, A. k = 0, 1, 2 shift by 16, 8, 0 and k = 3 by 24, so 0x80112233 becomes the
            // bytes 11 22 33 80.
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    // Taken over the unpacked RGBA bytes and not over the PNG file, so the file's compression has
    // no influence on it.
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    // The && keeps an undrawn picture from reaching the writer. Rows are tightly packed, hence a
    // stride of four bytes per pixel.
    const bool written =
        pic.drawn && sim::WritePng(name, pic.width, pic.height, rgba.data(), pic.width * 4, order);
    // The order of the tests matters: beyond is zero for an undrawn picture and for an exact match
    // as well, so those two cases have to be ruled out before the tolerance is considered.
    const char *verdict = !pic.drawn            ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: %s %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n", name,
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);
}

} // namespace

void GlSetDemoBoard(int index)
{
    g_glDemoBoard = index;
}

int GlDemoBoard()
{
    return g_glDemoBoard;
}

// Puts the window's surfaces and plain state back, prints a few state queries, then has
// gl_first_triangles draw the frame and compares the result with a reference built for the size
// that was really drawn.
void GlDemonstrateFirstTriangles(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || g_glDemoBoard < 0) {
        std::printf("opengl: first triangles: no current context\n");
        return;
    }
    // The sections before this one drew into targets of their own: the
    // window's surfaces are the draw targets again.
    __glHwAttachDrawSurfaces(context->gc);
    // Nor do their tests, texturing, matrices and viewport apply to this frame.
    using gl_first_triangles::Entry;
    for (const uint32_t cap : {gl::GL_DEPTH_TEST, gl::GL_BLEND, gl::GL_SCISSOR_TEST, gl::GL_TEXTURE_2D,
                               gl::GL_LIGHTING, gl::GL_CULL_FACE})
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(cap);
    // The modelview comes second, so it is the matrix mode still selected after the loop.
    for (const uint32_t matrix : {gl::GL_PROJECTION, gl::GL_MODELVIEW}) {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(matrix);
        Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    }
    // The state queries around an attribute push: the depth test turned on
    // inside it is off again after the pop.
    int32_t viewport[4] = {};
    Entry<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_VIEWPORT, viewport);
    float modelview[16] = {};
    Entry<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(gl::GL_MODELVIEW_MATRIX, modelview);
    // Three samples of one flag: before the push, inside it and after the pop. With the depth test
    // disabled above, the row to expect is 0, 1, 0.
    uint8_t depthTest[3] = {};
    const auto depthTestInto = [](uint8_t *v) {
        Entry<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(gl::GL_DEPTH_TEST, v);
    };
    depthTestInto(&depthTest[0]);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotPushAttrib)(gl::GL_ENABLE_BIT);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_DEPTH_TEST);
    depthTestInto(&depthTest[1]);
    Entry<void(WINAPI *)()>(kGlSlotPopAttrib)();
    depthTestInto(&depthTest[2]);
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix in row order and column order
    // alike. After glLoadIdentity each of them is 1.
    std::printf("opengl: glGetIntegerv(GL_VIEWPORT) %d %d %d %d; glGetFloatv(GL_MODELVIEW_MATRIX) diagonal %g %g %g "
                "%g; glGetBooleanv(GL_DEPTH_TEST) %u, after glPushAttrib(GL_ENABLE_BIT) and glEnable %u, after "
                "glPopAttrib %u\n",
                viewport[0], viewport[1], viewport[2], viewport[3], double(modelview[0]), double(modelview[5]),
                double(modelview[10]), double(modelview[15]), depthTest[0], depthTest[1], depthTest[2]);
    using namespace gl_first_triangles;
    // One vector feeds both Draw and Reference, so a change to kTriangles alters the drawn and the
    // expected picture together.
    const std::vector<Triangle> frame(std::begin(kTriangles), std::end(kTriangles));
    const Picture pic =
        gl_first_triangles::Draw(GlDemoAdapter(g_glDemoBoard), g_glDemoBoard, context->gc, frame);
    // The window's rows run from its top: GL's image upright.
    WriteCheckedPicture("gl_triangles.png",
                        "a smooth glBegin/glEnd triangle, then a glDrawArrays triangle over it", pic,
                        gl_first_triangles::Reference(pic.width, pic.height, true, frame));
}

// Compiles two display lists, replays them inside DrawCalls and checks the picture against plain
// triangles worked out from the same numbers, so the reference never goes through a list.
void GlDemonstrateListRects(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || g_glDemoBoard < 0) {
        std::printf("opengl: list rectangles: no current context\n");
        return;
    }
    using gl_first_triangles::Entry;
    using gl_first_triangles::Point;
    using gl_first_triangles::Triangle;
    auto colour = Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f);
    auto vertex = Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f);
    auto rect = Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRectf);
    auto newList = Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList);
    auto endList = Entry<void(WINAPI *)()>(kGlSlotEndList);
    auto callList = Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList);
    auto deleteLists = Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotDeleteLists);
    // Two rectangles in the current colour, and a triangle's coloured
    // vertices to be called between glBegin and glEnd.
    struct Rect {
        // Two opposite corners, then the single colour of the whole rectangle.
        float x1, y1, x2, y2, r, g, b;
    };
    // The two overlap for x from -0.35 to 0.15 and y from -0.4 to 0.1. The order of this array is
    // both the recording order and the order in the reference, so the later one covers the earlier
    // in both.
    const Rect rects[2] = {{-0.9f, -0.85f, 0.15f, 0.1f, 0.2f, 0.4f, 0.9f},
                           {-0.35f, -0.4f, 0.8f, 0.65f, 0.9f, 0.7f, 0.1f}};
    const Triangle fan = {
        "list vertices", {{-0.7f, 0.9f, 1, 0, 0}, {-0.2f, 0.2f, 0, 1, 0}, {0.6f, 0.85f, 0, 0, 1}}, false};
    // The names are fixed here instead of coming from glGenLists, which GL permits. They must stay
    // consecutive because the deletion below takes a first name and a count.
    constexpr uint32_t kRects = 901, kVertices = 902;
    // GL_COMPILE only records: the colours and rectangles take effect when the list is called, not
    // here.
    newList(kRects, gl::GL_COMPILE);
    for (const Rect &r : rects) {
        colour(r.r, r.g, r.b);
        rect(r.x1, r.y1, r.x2, r.y2);
    }
    endList();
    // This list holds no glBegin of its own, so it is meant to be called only while a primitive is
    // open.
    newList(kVertices, gl::GL_COMPILE);
    for (const Point &p : fan.p) {
        colour(p.r, p.g, p.b);
        vertex(p.x, p.y);
    }
    endList();
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(GlDemoAdapter(g_glDemoBoard), g_glDemoBoard, context->gc, [&] {
            // Called before glBegin because GL does not allow glRectf between glBegin and glEnd.
            callList(kRects);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
            // glCallList is one of the few commands GL accepts inside a primitive; the recorded
            // colours and vertices feed the triangle opened just above.
            callList(kVertices);
            Entry<void(WINAPI *)()>(kGlSlotEnd)();
        });
    // The 2 is a count, so this frees 901 and 902.
    deleteLists(kRects, 2);
    // A rectangle is the quad (x1, y1), (x2, y1), (x2, y2), (x1, y2) in one
    // colour: two triangles covering its pixels once.
    std::vector<Triangle> frame;
    // Both halves share the diagonal from a to c and wind the same way.
    for (const Rect &r : rects) {
        const Point a{r.x1, r.y1, r.r, r.g, r.b}, b{r.x2, r.y1, r.r, r.g, r.b}, c{r.x2, r.y2, r.r, r.g, r.b},
            d{r.x1, r.y2, r.r, r.g, r.b};
        frame.push_back({"rectangle", {a, b, c}, false});
        frame.push_back({"rectangle", {a, c, d}, false});
    }
    // Added last to match the call order: the triangle reaches over the second rectangle and has
    // to win there.
    frame.push_back(fan);
    WriteCheckedPicture("gl_list_rects.png",
                        "a display list of two glRectf rectangles called, then a list of coloured vertices "
                        "called between glBegin and glEnd",
                        pic, gl_first_triangles::Reference(pic.width, pic.height, true, frame));
}

namespace
{

using gl_first_triangles::Entry;

// Clears colour and depth, runs draw and reads the back buffer as the
// engine addresses target 0.
gl_first_triangles::Picture GlDrawnBy(__GlContext *gc, const std::function<void()> &draw)
{
    // The early returns below hand this back without setting drawn, so callers have one flag to
    // test.
    gl_first_triangles::Picture pic;
    simhw::Adapter *adapter = GlDemoAdapter(g_glDemoBoard);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw || !adapter)
        return pic;
    // An engine already on the adapter is reused; a new one is attached only when there is none.
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    // Earlier sections' queued commands go out before the target, the fault count and the clear
    // are dealt with.
    Entry<void(WINAPI *)()>(kGlSlotFlush)();
    const CilView *back = hw->state.targets.colour[0];
    if (!back || !back->resource || !back->resource->subresources)
        return pic;
    pic.width = back->resource->subresources[0].width;
    pic.height = back->resource->subresources[0].height;
    // The count before drawing. Only an increase spoils this picture, so faults left by earlier
    // sections do not.
    const size_t faults = engine.Faults().size();
    Entry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, int32_t(pic.width),
                                                                               int32_t(pic.height));
    // The clear is zero in every channel, alpha included. GlDemonstrateStateLists relies on this
    // when it counts non-zero pixels as covered.
    Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
    Entry<void(WINAPI *)(double)>(kGlSlotClearDepth)(1.0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT | gl::GL_DEPTH_BUFFER_BIT);
    draw();
    Entry<void(WINAPI *)()>(kGlSlotFinish)();
    // The pixels are read from the board's memory, so the board has to be idle first; otherwise a
    // half-drawn frame could be read.
    if (!simd3dkmt::BoardWaitIdle(g_glDemoBoard))
        return pic;
    bool ok = engine.Faults().size() == faults;
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // The target's place comes from the engine's registers, so the read follows what the engine
    // was told to draw into. The masks clear the base's low six bits, a 64-byte alignment, and
    // keep 13 bits of across.
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    // The loop dereferences tile, so a missing interleave must clear ok before it starts.
    ok = ok && base != 0 && tile;
    pic.argb.assign(size_t(pic.width) * pic.height, 0);
    for (uint32_t y = 0; ok && y < pic.height; y++)
        for (uint32_t x = 0; ok && x < pic.width; x++) {
            // With bit 29 set, pixels lie in plain rows of across * 64 bytes: for across = 20,
            // pixel (3, 2) is at 2 * 1280 + 12 = 2572. With it clear, the tile helper works out
            // the offset.
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            // The first failed read clears ok, which ends both loops and leaves the remaining
            // pixels zero.
            ok = engine.ReadGpu(base + offset, &pic.argb[size_t(y) * pic.width + x], 4);
        }
    pic.drawn = ok;
    return pic;
}

// Unpacks the pixels as WriteCheckedPicture does, but without a reference. written must point to a
// bool and is set in either case; the CRC-32 is returned even when no file was written, so callers
// should look at both.
uint32_t GlWriteRgba(const char *file, const gl_first_triangles::Picture &pic, bool *written)
{
    std::vector<uint8_t> rgba(pic.argb.size() * 4);
    for (size_t i = 0; i < pic.argb.size(); i++)
        for (int k = 0; k < 4; k++)
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> (k == 3 ? 24 : 16 - 8 * k));
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    *written = pic.drawn && sim::WritePng(file, pic.width, pic.height, rgba.data(), pic.width * 4, order);
    return crc32Compute(uint32_t(rgba.size()), rgba.data());
}

} // namespace

// Draws the same two lambdas twice, once directly and once through lists compiled from them, and
// compares the pixels. A reset before each draw keeps one run's state out of the other.
void GlDemonstrateStateLists(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || g_glDemoBoard < 0) {
        std::printf("opengl: state lists: no current context\n");
        return;
    }
    __GlContext *gc = context->gc;
    __glHwAttachDrawSurfaces(gc);
    // Calls any entry point that takes one enum, which is why glDepthFunc goes through it too.
    auto cap = [](uint32_t slot, uint32_t c) { Entry<void(WINAPI *)(uint32_t)>(slot)(c); };
    // The state: a moved and turned modelview, additive blending, the depth
    // test keeping the nearer triangle, and the current colour the second
    // triangle takes.
    auto state = [&] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
        Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        // GL multiplies each new matrix on the right, so a vertex is scaled first, then turned by
        // 15 degrees and moved last. Another order of these calls gives another picture.
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(0.1f, -0.05f, 0.0f);
        Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(15.0f, 0.0f, 0.0f, 1.0f);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotScalef)(0.9f, 0.9f, 1.0f);
        cap(kGlSlotEnable, gl::GL_BLEND);
        Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBlendFunc)(gl::GL_ONE, gl::GL_ONE);
        cap(kGlSlotEnable, gl::GL_DEPTH_TEST);
        cap(kGlSlotDepthFunc, gl::GL_LESS);
        Entry<void(WINAPI *)(uint8_t)>(kGlSlotDepthMask)(1);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(0.25f, 0.5f, 0.75f);
    };
    const gl_first_triangles::Triangle &t0 = gl_first_triangles::kTriangles[0];
    const gl_first_triangles::Triangle &t1 = gl_first_triangles::kTriangles[1];
    auto vertices = [&] {
        // The first in the state's colour, the second smooth over it.
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        // Depth is half of x, so this triangle is tilted against the other's constant 0.25. They
        // are level at x = 0.5; left of that this one is nearer and GL_LESS rejects the other,
        // right of it the other passes and is added.
        for (const gl_first_triangles::Point &p : t1.p)
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(p.x, p.y, p.x * 0.5f);
        for (const gl_first_triangles::Point &p : t0.p) {
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(p.r, p.g, p.b);
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(p.x, p.y, 0.25f);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    };
    // The earlier sections' tests, texturing and matrices do not apply.
    auto reset = [&] {
        for (const uint32_t c : {gl::GL_DEPTH_TEST, gl::GL_BLEND, gl::GL_SCISSOR_TEST, gl::GL_TEXTURE_2D,
                                 gl::GL_LIGHTING, gl::GL_CULL_FACE, gl::GL_ALPHA_TEST, gl::GL_STENCIL_TEST})
            cap(kGlSlotDisable, c);
        // One and zero are GL's default factors: the source replaces the destination.
        Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBlendFunc)(gl::GL_ONE, gl::GL_ZERO);
        Entry<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMask)(1, 1, 1, 1);
        for (const uint32_t matrix : {gl::GL_PROJECTION, gl::GL_MODELVIEW}) {
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(matrix);
            Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        }
    };
    auto newList = Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList);
    auto endList = Entry<void(WINAPI *)()>(kGlSlotEndList);
    auto callList = Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList);
    // glGenLists returns the first of a consecutive range, so first + 1 is the second reserved
    // name.
    const uint32_t first = Entry<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists)(2);
    newList(first, gl::GL_COMPILE);
    state();
    endList();
    newList(first + 1, gl::GL_COMPILE);
    vertices();
    endList();

    reset();
    // The state is set inside the callback, after GlDrawnBy's clear, and the comma operator
    // guarantees that it precedes the vertices.
    const gl_first_triangles::Picture direct = GlDrawnBy(gc, [&] { state(), vertices(); });
    reset();
    const gl_first_triangles::Picture listed = GlDrawnBy(gc, [&] { callList(first), callList(first + 1); });
    reset();
    Entry<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotDeleteLists)(first, 2);
    bool directWritten = false, listWritten = false;
    const uint32_t directCrc = GlWriteRgba("gl_state_list_direct.png", direct, &directWritten);
    const uint32_t listCrc = GlWriteRgba("gl_state_list.png", listed, &listWritten);
    uint32_t covered = 0;
    // Any non-zero word counts as covered, since the clear left zeros.
    for (uint32_t p : listed.argb)
        covered += p != 0;
    // Both pictures must be drawn before they are compared, because two empty ones would compare
    // equal as well.
    std::printf("opengl: a list of matrices, colour, depth and blend state called before a list of two "
                "triangles: gl_state_list.png %s (CRC-32 0x%08X, %u pixels drawn), the same calls made directly: "
                "gl_state_list_direct.png %s (CRC-32 0x%08X): %s; sticky error 0x%X\n",
                listWritten ? "written" : "NOT written", listCrc, covered, directWritten ? "written" : "NOT written",
                directCrc,
                direct.drawn && listed.drawn && direct.argb == listed.argb ? "byte-identical" : "DIFFERENT",
                gc->error);
}
