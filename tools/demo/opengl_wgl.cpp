// The OpenGL section's WGL part: a window with a pixel format, a context
// created on its DC through the runtime's wglCreateContext (the GL context
// and its hardware context), bound with wglMakeCurrent (the drawable, the
// thread slot and its index record's GPU context), glFlush through the
// runtime's proc table and a GL call on a thread without a context, the
// first make-current's viewport and scissor, a light and the blend state
// changed and validated with what reached the back end, then released and
// deleted.
#include "opengl_wgl.h"
#include "opengl_arb.h"
#include "opengl_ext_shaders.h"
#include "opengl_glsl.h"
#include "opengl_shaders.h"
#include "opengl_textures.h"
#include "opengl_texture_state.h"
#include "opengl_framebuffers.h"
#include "opengl_fragment_ops.h"
#include "opengl_pixels.h"
#include "opengl_sw_fragments.h"
#include "opengl_imaging.h"
#include "opengl_pixel_stages.h"
#include "opengl_triangle.h"
#include "opengl_triangles.h"
#include "opengl_streams.h"
#include "opengl_capture.h"
#include "opengl_lists.h"
#include "opengl_swap.h"
#include "opengl_evaluators.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "context/context.h"
#include "hw/hw_context.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/gl_runtime.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

namespace
{

// The demonstration handles no message itself; the class merely needs a procedure.
LRESULT CALLBACK GlDemoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Printed at each stage of the context's life so that the lines can be compared: a count higher
// after the deletion than before the creation points to an object that outlived the context. The
// window and its DC still exist at the last of these prints.
void GlPrintKernelObjects(const char *when)
{
    std::printf("opengl: %s: kernel contexts %zu, allocations %zu, live hardware contexts %u, WGL contexts %d, "
                "bindings %d, desktop DCs %u\n",
                when, simd3dkmt::LiveContextCount(), simd3dkmt::LiveAllocationCount(), __glHwLiveContextCount(),
                __wglLiveContexts, __wglCurrentBindings, simdesktop::DcCount());
}

// The implementation strings, the extension rows the board's chip offers
// and one alias resolved by name, all through the runtime.
void GlPrintStrings(const __GlContext *gc)
{
    typedef const char *(WINAPI * GetString)(uint32_t);
    typedef const char *(WINAPI * GetStringi)(uint32_t, uint32_t);
    // One function comes from the runtime's table by slot and the other by name, so both ways of
    // lookup are exercised. The cast through void * turns the generic procedure pointer into the
    // typed one.
    auto getString = reinterpret_cast<GetString>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotGetString)));
    auto getStringi = reinterpret_cast<GetStringi>(reinterpret_cast<void *>(wglGetProcAddress("glGetStringi")));
    if (!getString || !getStringi)
        return;
    // The enums stand in the order of the labels: vendor, renderer, version, shading language.
    std::printf("opengl: glGetString: vendor \"%s\", renderer \"%s\", version \"%s\", shading language \"%s\"\n",
                getString(0x1F00), getString(0x1F01), getString(0x1F02), getString(0x8B8C));
    // Without a context the count is zero, so the loop below asks for no name.
    const uint32_t count = gc ? gc->limits.extensionCount : 0;
    std::printf("opengl: %u extensions on chip %u, the first through glGetStringi:", count, __glChipFamily());
    // At most six names are printed, fewer when the chip offers fewer.
    for (uint32_t i = 0; i < count && i < 6; i++)
        std::printf(" %s", getStringi(0x1F03, i));
    std::printf(" ...\n");
    // An alias has no entry of its own if the lookup yields the very address in the forwarder
    // table's slot for glGenQueries, which is what the comparison below tests.
    const void *alias = reinterpret_cast<void *>(wglGetProcAddress("glGenQueriesARB"));
    std::printf("opengl: wglGetProcAddress(\"glGenQueriesARB\") -> %s; (\"glBeginOcclusionQueryNV\") -> %s\n",
                alias == reinterpret_cast<const void *>(__wglForwarderTable.entries[kGlSlotGenQueries])
                    ? "the forwarder of glGenQueries"
                                                                                        : "another entry",
                wglGetProcAddress("glBeginOcclusionQueryNV") ? "an entry" : "null (its extension is not offered)");
}

// glEnable of GL_DEPTH_TEST and GL_BLEND twice through the runtime's proc
// table, with the dirty block zeroed first as a validation would leave it:
// the first pair marks blending at once and defers the depth test until
// glIsEnabled applies it; the second pair marks nothing.
void GlPrintEnables(__GlContext *gc)
{
    typedef void(WINAPI * Enable)(uint32_t);
    typedef uint8_t(WINAPI * IsEnabled)(uint32_t);
    auto enable = reinterpret_cast<Enable>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnable)));
    auto isEnabled = reinterpret_cast<IsEnabled>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotIsEnabled)));
    if (!gc || !enable || !isEnabled)
        return;
    // Zeroed here and again at the end of each pass, so the words printed for a pass hold only
    // what its own calls marked.
    gc->dirty = __GlDirtyBlock{};
    for (int pass = 1; pass <= 2; pass++) {
        enable(0x0B71); // GL_DEPTH_TEST
        enable(0x0BE2); // GL_BLEND
        // These copies have to be taken before glIsEnabled is called, because that call applies
        // the deferred change and alters the words.
        const uint32_t pending = gc->pendingFlags;
        const uint32_t raster = gc->dirty.word[kGlDirtyRaster], summary = gc->dirty.word[kGlDirtySummary];
        const uint32_t depth = isEnabled(0x0B71), blend = isEnabled(0x0BE2);
        // The raster word appears twice: the copy from before the queries and the live word after
        // them. Their difference is what applying the deferred depth test marked.
        std::printf("opengl: glEnable(GL_DEPTH_TEST), glEnable(GL_BLEND), pass %d: pending flags 0x%X, summary "
                    "0x%X, raster 0x%08X; glIsEnabled -> depth test %u, blend %u (blend bytes %u..%u); raster "
                    "then 0x%08X\n",
                    pass, pending, summary, raster, depth, blend, gc->enables.blendEnable[0],
                    gc->enables.blendEnable[7], gc->dirty.word[kGlDirtyRaster]);
        gc->dirty = __GlDirtyBlock{};
    }
}


// A scripted glBegin/glEnd sequence through the runtime's proc table (the
// vertices through the per-vertex contract, the vertex entry points not
// being built), each batch printed where it reaches the draw validation.
uintptr_t GlPrintBatchDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    // Runs in place of the back end's draw procedure while GlPrintBatches has it installed, so a
    // batch is described here and nothing is rendered.
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    std::printf("opengl:   batch drawn: mode %u, %u vertices of %u floats, slots 0x%X, %u indices", d.mode,
                d.vertexCount, d.stride, d.slotMask, d.indexCount);
    // The opening bracket is printed with index 0, so a batch without indices gets none. At most
    // twelve are listed; the next statement then closes with dots for a longer list, a plain
    // bracket for a shorter one or nothing for an empty one.
    for (uint32_t i = 0; i < d.indexCount && i < 12; i++)
        std::printf("%s%u", i ? " " : " (", d.indices[i]);
    std::printf("%s\n", d.indexCount > 12 ? " ...)" : d.indexCount ? ")" : "");
    return 1;
}

// Installs GlPrintBatchDraw, plays short primitive sequences and lets the hook show how they were
// grouped. There is no return between the installation and the restoring lines at the end; a new
// early exit would leave the hook in the context.
void GlPrintBatches(__GlContext *gc)
{
    typedef void(WINAPI * BeginFn)(uint32_t);
    typedef void(WINAPI * EndFn)();
    typedef void(WINAPI * Fn3f)(float, float, float);
    typedef void(WINAPI * Fn4f)(float, float, float, float);
    auto begin = reinterpret_cast<BeginFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotBegin)));
    auto end = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnd)));
    auto flush = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotFlush)));
    auto vertex = reinterpret_cast<Fn3f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotVertex3f)));
    auto vertex4 = reinterpret_cast<Fn4f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotVertex4f)));
    auto color = reinterpret_cast<Fn3f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotColor3f)));
    // Everything is checked before the context is touched, so this return has nothing to undo.
    if (!gc || !begin || !end || !flush || !vertex || !vertex4 || !color || !gc->procsInForce)
        return;
    // The draws are printed where the general path's draw-time validation
    // takes them; the drawable counts as usable while the back end attaches
    // no surfaces yet.
    const __GlHwProc saved = gc->hwProcs.slot[kGlHwDraw];
    // Only this bit is remembered. ORing it back at the end restores it without overwriting other
    // status bits that changed in the meantime.
    const uint32_t unusable = gc->status & kGlStatusDrawableUnusable;
    gc->status &= ~kGlStatusDrawableUnusable;
    gc->hwProcs.slot[kGlHwDraw] = GlPrintBatchDraw;
    // Counts on across primitives, so the x and y of each vertex made by the helper are its
    // running number.
    float id = 0;
    auto primitive = [&](uint32_t mode, uint32_t count) {
        begin(mode);
        for (uint32_t i = 0; i < count; i++) {
            vertex(id, id, 0);
            id += 1;
        }
        end();
    };
    std::printf("opengl: two GL_TRIANGLES of 3, glFlush:\n");
    // Two primitives of the same mode go in before a single flush, which gives them the chance to
    // share a batch; the hook's lines show whether they did.
    primitive(4, 3);
    // Read after glEnd and before the next glBegin, so it shows the state word outside a primitive
    // while vertices may still be waiting.
    std::printf("opengl:   state word between them %d\n", gc->beginState);
    primitive(4, 3);
    flush();
    std::printf("opengl: GL_LINE_STRIP of 3, GL_LINES of 2, glFlush:\n");
    // Here the modes differ between one flush and the next: a strip of three vertices is two
    // segments, which separate lines would need four indices to express.
    primitive(3, 3);
    primitive(1, 2);
    flush();
    std::printf("opengl: GL_TRIANGLES of 3, GL_TRIANGLE_STRIP of 5 (converted), glFlush:\n");
    primitive(4, 3);
    // A strip of five vertices is three triangles, or nine indices once converted. Together with
    // the triangle before it that makes twelve, just what the hook prints without dots.
    primitive(5, 5);
    flush();
    std::printf("opengl: GL_TRIANGLES of 3, then one whose third vertex brings glColor3f, glFlush:\n");
    primitive(4, 3);
    begin(4);
    vertex(10, 0, 0);
    vertex(11, 0, 0);
    // Two vertices of this triangle are already given when the colour arrives. By GL's rules they
    // keep the colour that was current before, so the new one may apply only from the third vertex
    // on.
    color(1.0f, 0.5f, 0.25f);
    vertex(12, 0, 0);
    end();
    flush();
    std::printf("opengl: GL_TRIANGLES whose third vertex is glVertex4f (widened):\n");
    begin(4);
    vertex(0, 0, 0);
    vertex(1, 0, 0);
    // The fourth component appears after two vertices given with three. GL defines the missing w
    // as 1, so widening the earlier ones must fill in 1 and not 0.
    vertex4(0, 1, 0, 1);
    end();
    std::printf("opengl: GL_TRIANGLE_STRIP of 9000, glFlush:\n");
    // Long enough to be split. The triangles of a strip share vertices with their neighbours, so
    // some vertices have to be repeated in the next batch or the triangles across the cut would be
    // lost.
    primitive(5, 9000);
    // Read before the flush, while the second batch is still the open one.
    std::printf("opengl:   carried into the second batch: %u vertices\n", gc->batch.carriedCount);
    flush();
    // Put back only after the last flush, so that the scripted vertices go to the printing hook
    // and not to the back end.
    gc->hwProcs.slot[kGlHwDraw] = saved;
    gc->status |= unusable;
}

// One triangle of glColor3f and glVertex3f calls through the runtime's
// proc table: the layout it builds and its vertex words as drawn.
uintptr_t GlPrintTriangleDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    // The hook for GlPrintImmediateTriangle. It reads stream 3 as the colour and stream 0 as the
    // position.
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    std::printf("opengl:   layout: %u floats per vertex, colour at %u (%u floats), position at %u (%u floats)\n",
                d.stride, d.streams[3].offset, d.streams[3].components, d.streams[0].offset,
                d.streams[0].components);
    // A stream's base points at its attribute inside the first vertex. Stepping back by the offset
    // gives the vertex's start: with the position at float 4, base - 4 is float 0, from where
    // whole vertices can be walked by stride.
    const float *data = d.streams[0].base - d.streams[0].offset;
    for (uint32_t v = 0; v < d.vertexCount; v++) {
        std::printf("opengl:   vertex %u:", v);
        for (uint32_t i = 0; i < d.stride; i++) {
            // Copying the bytes shows the float's exact bits without a cast that would break the
            // aliasing rules; 1.0f prints as 3F800000.
            uint32_t word;
            std::memcpy(&word, data + v * d.stride + i, 4);
            std::printf(" %08X", word);
        }
        std::printf("\n");
    }
    return 1;
}

// Works like GlPrintBatches, with the same borrowed slot and status bit, but its hook prints the
// contents of the vertices and not just their number. The two must be restored here as well.
void GlPrintImmediateTriangle(__GlContext *gc)
{
    typedef void(WINAPI * BeginFn)(uint32_t);
    typedef void(WINAPI * EndFn)();
    typedef void(WINAPI * Fn3f)(float, float, float);
    auto begin = reinterpret_cast<BeginFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotBegin)));
    auto end = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnd)));
    auto flush = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotFlush)));
    auto vertex = reinterpret_cast<Fn3f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotVertex3f)));
    auto color = reinterpret_cast<Fn3f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotColor3f)));
    if (!gc || !begin || !end || !flush || !vertex || !color || !gc->procsInForce)
        return;
    // The draws are printed where the general path's draw-time validation
    // takes them; the drawable counts as usable while the back end attaches
    // no surfaces yet.
    const __GlHwProc saved = gc->hwProcs.slot[kGlHwDraw];
    const uint32_t unusable = gc->status & kGlStatusDrawableUnusable;
    gc->status &= ~kGlStatusDrawableUnusable;
    gc->hwProcs.slot[kGlHwDraw] = GlPrintTriangleDraw;
    std::printf("opengl: glBegin(GL_TRIANGLES), glColor3f and glVertex3f for three vertices, glEnd, glFlush:\n");
    begin(4);
    // A colour comes before each vertex, the first included, so no vertex depends on the colour
    // left by an earlier section.
    color(1.0f, 0.0f, 0.0f);
    vertex(-0.5f, -0.5f, 0.0f);
    color(0.0f, 1.0f, 0.0f);
    vertex(0.5f, -0.5f, 0.0f);
    color(0.0f, 0.0f, 1.0f);
    vertex(0.0f, 0.5f, 0.0f);
    end();
    flush();
    // The current colour outlives glEnd. The last glColor3f was blue, so 0 0 1 is expected here,
    // with the alpha of 1 that glColor3f implies.
    std::printf("opengl:   current colour afterwards %.2f %.2f %.2f %.2f\n", gc->currentColor[0], gc->currentColor[1],
                gc->currentColor[2], gc->currentColor[3]);
    gc->hwProcs.slot[kGlHwDraw] = saved;
    gc->status |= unusable;
}

// A strip of glTexCoord2f and glVertex3f calls with GL_TEXTURE_2D enabled:
// the texture coordinates laid out before the position, and the words drawn.
uintptr_t GlPrintStripDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    // The hook for GlPrintTexturedStrip. It reads stream 8 as the coordinates of texture unit 0.
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    std::printf("opengl:   layout: %u floats per vertex, unit 0 at %u (%u floats), position at %u (%u floats)\n",
                d.stride, d.streams[8].offset, d.streams[8].components, d.streams[0].offset,
                d.streams[0].components);
    // The same step back to the start of the vertex as in GlPrintTriangleDraw; the values are
    // printed as decimals here, since the coordinates are simple fractions.
    const float *data = d.streams[0].base - d.streams[0].offset;
    for (uint32_t v = 0; v < d.vertexCount; v++) {
        std::printf("opengl:   vertex %u:", v);
        for (uint32_t i = 0; i < d.stride; i++)
            std::printf(" %g", double(data[v * d.stride + i]));
        std::printf("\n");
    }
    return 1;
}

// Borrows more than the other two scripts: besides the draw slot and the status bit it also
// overrides the batch's input mask. All of these are put back in the closing lines.
void GlPrintTexturedStrip(__GlContext *gc)
{
    typedef void(WINAPI * Fn1)(uint32_t);
    typedef void(WINAPI * Fn0)();
    typedef void(WINAPI * Fn2f)(float, float);
    typedef void(WINAPI * Fn3f)(float, float, float);
    auto begin = reinterpret_cast<Fn1>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotBegin)));
    auto end = reinterpret_cast<Fn0>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnd)));
    auto flush = reinterpret_cast<Fn0>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotFlush)));
    auto enable = reinterpret_cast<Fn1>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnable)));
    auto disable = reinterpret_cast<Fn1>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotDisable)));
    auto tex = reinterpret_cast<Fn2f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotTexCoord2f)));
    auto vertex = reinterpret_cast<Fn3f>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotVertex3f)));
    if (!gc || !begin || !end || !flush || !enable || !disable || !tex || !vertex || !gc->procsInForce)
        return;
    const __GlHwProc saved = gc->hwProcs.slot[kGlHwDraw];
    const uint32_t unusable = gc->status & kGlStatusDrawableUnusable;
    gc->status &= ~kGlStatusDrawableUnusable;
    gc->hwProcs.slot[kGlHwDraw] = GlPrintStripDraw;
    std::printf("opengl: GL_TEXTURE_2D on, glBegin(GL_TRIANGLE_STRIP), glTexCoord2f and glVertex3f for four "
                "vertices, glEnd, glFlush:\n");
    // The slots read are fixed here (position, colour, unit 0) so that the
    // strip carries the unit whatever the texture state.
    __GlVertexInputSources &in = gc->batch.inputs;
    // Both halves of the override are saved, because an earlier override would otherwise be lost.
    const uint32_t word = in.overrideWord, mask = in.overrideMask;
    in.overrideWord = 1;
    // Bits 0, 3 and 8, the same stream numbers that the hooks use for position, colour and unit 0.
    in.overrideMask = 0x109;
    // Marks the mask worked out earlier as out of date so that the override is noticed. The same
    // is needed after the old values are put back, or later batches would go on with this one.
    gc->batch.inputMaskStale = 1;
    enable(0x0DE1);
    begin(5);
    for (uint32_t i = 0; i < 4; i++) {
        // i / 2 and i % 2 give (0, 0), (0, 1), (1, 0), (1, 1): the zigzag order in which a strip
        // covers a square with two triangles. The position is the same point moved by -0.5, which
        // centres the square.
        tex(float(i / 2), float(i % 2));
        vertex(float(i / 2) - 0.5f, float(i % 2) - 0.5f, 0.0f);
    }
    end();
    // Flushed while the hook and the override are still in place; a batch left waiting would be
    // drawn under the restored settings.
    flush();
    // Texturing is off from here on, whatever it was before the script.
    disable(0x0DE1);
    in.overrideWord = word;
    in.overrideMask = mask;
    gc->batch.inputMaskStale = 1;
    gc->hwProcs.slot[kGlHwDraw] = saved;
    gc->status |= unusable;
}

// glViewport to the drawable, glOrtho(0, W, 0, H, -1, 1) on the projection
// and glRotatef on the modelview through the runtime's proc table: both
// kinds, the combined matrix, and the clip box of a scissor that reaches
// past the window's lower-left corner.
void GlPrintTransforms(__GlContext *gc)
{
    typedef void(WINAPI * Fn1)(uint32_t);
    typedef void(WINAPI * Fn4i)(int32_t, int32_t, int32_t, int32_t);
    typedef void(WINAPI * Ortho)(double, double, double, double, double, double);
    typedef void(WINAPI * Rotate)(float, float, float, float);
    auto matrixMode = reinterpret_cast<Fn1>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotMatrixMode)));
    auto viewport = reinterpret_cast<Fn4i>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotViewport)));
    auto scissor = reinterpret_cast<Fn4i>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotScissor)));
    auto enable = reinterpret_cast<Fn1>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnable)));
    auto ortho = reinterpret_cast<Ortho>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotOrtho)));
    auto rotate = reinterpret_cast<Rotate>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotRotatef)));
    if (!gc || !gc->drawDrawable || !matrixMode || !viewport || !scissor || !enable || !ortho || !rotate)
        return;
    // Indexed by a matrix's kind. The uses take the kind modulo 6, the table's length, so an
    // unexpected number still selects a name instead of reading past the end.
    static const char *const kKinds[] = {"general", "affine", "planar", "scale-translate", "identity", "window-ortho"};
    const int32_t w = gc->drawDrawable->width, h = gc->drawDrawable->height;
    viewport(0, 0, w, h);
    matrixMode(0x1701); // GL_PROJECTION
    // Makes one unit equal one pixel: with a width of 320, x = 0 maps to -1, 160 to 0 and 320 to
    // 1. It multiplies the current projection, so the result is a pure ortho matrix only if that
    // was the identity.
    ortho(0, w, 0, h, -1, 1);
    const uint32_t projectionKind = gc->transform.projection.top->matrix.kind;
    // glRotatef acts on the selected matrix; without this switch it would turn the projection.
    matrixMode(0x1700); // GL_MODELVIEW
    rotate(30, 0, 0, 1);
    const __GlMatrixEntry &mv = *gc->transform.modelview.top;
    std::printf("opengl: glOrtho(0, %d, 0, %d, -1, 1) -> projection kind %s; glRotatef(30, 0, 0, 1) -> modelview "
                "kind %s\n",
                w, h, kKinds[projectionKind % 6], kKinds[mv.matrix.kind % 6]);
    // The matrix is stored by columns, so row r is made of elements r, r + 4, r + 8 and r + 12.
    for (int r = 0; r < 4; r++)
        std::printf("opengl:   combined row %d: %10.6f %10.6f %10.6f %10.6f\n", r, mv.combined.m[r],
                    mv.combined.m[4 + r], mv.combined.m[8 + r], mv.combined.m[12 + r]);
    // The rectangle spans x from -10 to 90 and y from -10 to 70, so the part inside the window is
    // 90 x 70. Counted from the top of a 240-row window, GL's lowest 70 rows are rows 170 to 240.
    scissor(-10, -10, 100, 80);
    enable(0x0C11); // GL_SCISSOR_TEST
    // Called directly so that the box can be printed without a draw to bring it up to date.
    __glComputeClipBox(gc);
    const int32_t *box = gc->raster.clipBox;
    std::printf("opengl: glScissor(-10, -10, 100, 80) on the %d x %d window (rows top down) -> clip box (%d, %d) "
                "to (%d, %d); sticky error 0x%X\n",
                w, h, box[0], box[1], box[2], box[3], gc->error);
}

// The first make-current's viewport and scissor (the drawable's size).
void GlPrintFirstViewport(const __GlContext *gc)
{
    if (!gc)
        return;
    // GL sets both rectangles to the window's size when a context is first made current. This has
    // to be printed before the other sections, several of which set a viewport or scissor of their
    // own.
    const __GlViewport &v = gc->viewport;
    const int32_t *s = gc->raster.scissor;
    std::printf("opengl: first make-current: viewport (%d, %d, %d, %d), scissor (%d, %d, %d, %d), summary dirty "
                "word after its validation 0x%X\n",
                v.x, v.y, v.width, v.height, s[0], s[1], s[2], s[3], gc->dirty.word[kGlDirtySummary]);
}

// What the validation hands the back end (procedure 30), recorded.
uint32_t g_handOff[kGlDirtyWordCount + 1];
// Set to zero before each validation under test, so it tells whether that one validation reached
// the back end.
uint32_t g_handOffs;
uintptr_t GlRecordHandOff(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    // Copied during the call because the caller prints only after the validation has returned,
    // when the live words may have changed.
    for (uint32_t i = 0; i < kGlDirtyWordCount; i++)
        g_handOff[i] = gc->dirty.word[i];
    // Light 0's own word is kept in the extra last element, behind the dirty words.
    g_handOff[kGlDirtyWordCount] = gc->dirty.light[0];
    g_handOffs++;
    return 1;
}

// A light changed and one set again unchanged, the blend factors changed,
// then the validation: what survives the filter reaches procedure 30.
void GlPrintValidation(__GlContext *gc)
{
    typedef void(WINAPI * Lightfv)(uint32_t, uint32_t, const float *);
    typedef void(WINAPI * Fn2)(uint32_t, uint32_t);
    auto lightfv = reinterpret_cast<Lightfv>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotLightfv)));
    auto blendFunc = reinterpret_cast<Fn2>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotBlendFunc)));
    if (!gc || !lightfv || !blendFunc)
        return;
    // Settles what earlier sections left dirty while the real procedure is still installed, so the
    // recorder sees only the changes made below.
    __glValidateState(gc);
    const __GlHwProc saved = gc->hwProcs.slot[kGlHwValidateState];
    gc->hwProcs.slot[kGlHwValidateState] = GlRecordHandOff;
    g_handOffs = 0;
    const float diffuse[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    const float ambient[4] = {0, 0, 0, 1}; // light 0's default: filtered out
    lightfv(0x4000, 0x1201, diffuse);
    lightfv(0x4000, 0x1200, ambient);
    blendFunc(0x0302, 0x0303); // GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA
    // These are the marks as the entry points left them. The unchanged ambient colour may still be
    // marked at this point; the comparison with the applied state happens in the validation that
    // follows.
    std::printf("opengl: glLightfv(GL_LIGHT0, GL_DIFFUSE), glLightfv(GL_LIGHT0, GL_AMBIENT) unchanged, "
                "glBlendFunc: light 0 word 0x%X, raster word 0x%X marked\n",
                gc->dirty.light[0], gc->dirty.word[kGlDirtyRaster]);
    // The recorder runs inside this call, so the printed values from g_handOff are those of this
    // validation.
    __glValidateState(gc);
    std::printf("opengl: validation reached slot 30 %u time(s): summary 0x%X, raster 0x%X (blend factors), light "
                "mask 0x%X, light 0 word 0x%X (diffuse); applied diffuse now (%.2f, %.2f, %.2f, %.2f)\n",
                g_handOffs, g_handOff[kGlDirtySummary], g_handOff[kGlDirtyRaster], g_handOff[kGlDirtyLightMask],
                g_handOff[kGlDirtyWordCount], gc->applied.lights[0].light.diffuse[0],
                gc->applied.lights[0].light.diffuse[1], gc->applied.lights[0].light.diffuse[2],
                gc->applied.lights[0].light.diffuse[3]);
    // The second round repeats identical blend factors. The count starts again at zero, and zero
    // is what it should still be if nothing needs to reach the back end.
    g_handOffs = 0;
    blendFunc(0x0302, 0x0303);
    __glValidateState(gc);
    std::printf("opengl: the same glBlendFunc again: slot 30 reached %u time(s), summary dirty word 0x%X\n",
                g_handOffs, gc->dirty.word[kGlDirtySummary]);
    // Without this, later validations would go to the recorder and their state would never reach
    // the back end.
    gc->hwProcs.slot[kGlHwValidateState] = saved;
}

} // namespace

// Takes one window and one context through their whole life and runs the other sections in
// between. They share the context, so each inherits the state its predecessors left, and moving a
// call can change what a later one prints. mark is only passed on to GlPrintEscapes.
void GlDemonstrateWgl(size_t *mark)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GlDemoWindowProc;
    wc.lpszClassName = "QxGlDemo";
    RegisterClassA(&wc);
    // A popup without a border, so the client area, and with it the drawable, is the full 320 x
    // 240.
    HWND window = CreateWindowExA(0, "QxGlDemo", "OpenGL", WS_POPUP | WS_VISIBLE, 40, 30, 320, 240, nullptr,
                                  nullptr, nullptr, nullptr);
    HDC dc = GetDC(window);
    __GlPixelFormat format = {};
    // Fills format with the description of format 2, which SetPixelFormat is then given; the
    // return value is printed as the number of formats.
    const uint32_t count = __glHwDescribePixelFormat(2, sizeof format, &format, 1);
    // Windows wants a pixel format on the DC before a context can be created for it, so this has
    // to precede wglCreateContext.
    const BOOL set = SetPixelFormat(dc, 2, &format.pfd);
    std::printf("opengl: window %p, DC %p; %u accelerated pixel formats; format 2: %u-bit colour, %u-bit depth, "
                "%u-bit stencil, flags 0x%04X; SetPixelFormat -> %d\n",
                static_cast<void *>(window), static_cast<void *>(dc), count, format.pfd.cColorBits,
                format.pfd.cDepthBits, format.pfd.cStencilBits, unsigned(format.pfd.dwFlags), set);
    GlPrintKernelObjects("before the context");

    const HGLRC rc = wglCreateContext(dc);
    // The handle is a number used as a key and not a pointer to follow. The lookup can fail, which
    // is why the later uses test both context and context->gc.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    std::printf("opengl: wglCreateContext -> handle %u, GL context %s, own DC %p\n",
                unsigned(reinterpret_cast<uintptr_t>(rc)), context && context->gc ? "created" : "missing",
                context ? static_cast<void *>(context->ownDc) : nullptr);
    GlPrintKernelObjects("context created");
    GlPrintEscapes(mark, "GL context");
    // The condition yields null when the context, its GL context or the hardware context is
    // missing, and the block is then skipped.
    if (const __GlHwContext *hw = context && context->gc ? __glHwContextOf(context->gc) : nullptr) {
        const __GlHwCompilerBlock &c = hw->compiler;
        std::printf("opengl: hardware context: common-layer device %s, compiler client 0x%X version %u, stage "
                    "records 0x%X/0x%X/0x%X with descriptor memory %s, shader-binary table of %u-byte entries\n",
                    hw->device.deviceLive ? "open" : "missing", unsigned(c.options.clientCode),
                    unsigned(c.options.interfaceLevel), c.stages[0].type, c.stages[1].type, c.stages[2].type,
                    c.stages[0].allocations[0].handle && c.stages[1].allocations[0].handle &&
                            c.stages[2].allocations[0].handle
                        ? "made"
                        : "missing",
                    hw->shaderBinaries ? hw->shaderBinaries->itemSize : 0);
    }

    // From here until the release the entry points act on this context, which the sections below
    // depend on.
    const BOOL bound = wglMakeCurrent(dc, rc);
    const __WglDrawable *drawable = __wglFindDrawable(0, dc, window);
    // Compares addresses to tell whether this thread now dispatches through the stub table.
    std::printf("opengl: wglMakeCurrent -> %d: proc table %s, thread slot %d\n", bound,
                static_cast<const void *>(simgl::ThreadProcTable()) == &__glStubProcTable() ? "the TEB stubs"
                                                                                           : "another",
                context && context->gc ? context->gc->threadSlot : -1);
    if (drawable)
        std::printf("opengl: drawable of the window: %d x %d at (%ld, %ld), pixel format %d, references %d, "
                    "colour format 0x%X, depth format 0x%X\n",
                    drawable->gl.width, drawable->gl.height, long(drawable->origin.x), long(drawable->origin.y),
                    drawable->pixelFormatNumber, drawable->gl.refCount, drawable->gl.colourFormat,
                    drawable->gl.depthFormat);
    GlPrintKernelObjects("context current");
    // Comes ahead of the scripted sections so that the values are still those of the first
    // make-current.
    GlPrintFirstViewport(context && context->gc ? context->gc : nullptr);
    if (context && context->gc) {
        const __GlHwContext *hw = __glHwContextOf(context->gc);
        // The record may be missing, so each value printed from it has a fallback; the context
        // handle also needs a non-empty list before its first element is read.
        const __GlCmRecord *record = __glHwIndexCmRecord(uint32_t(context->gc->wglIndex));
        std::printf("opengl: index %d record id %u: %u GPU context(s), context handle 0x%08X, attached to the "
                    "hardware context: %s; state allocation %s\n",
                    context->gc->wglIndex, record ? record->id : 0, record ? record->head.contextCount : 0,
                    record && record->head.contextCount
                        ? uint32_t(reinterpret_cast<uintptr_t>(record->head.contexts[0]->hContext))
                        : 0,
                    record && hw && record->attachedHw == &hw->device ? "yes" : "no",
                    hw && hw->device.cil.stateBuffer.handle ? "made" : "missing");
    }
    GlPrintEscapes(mark, "make-current");
    if (FARPROC flush = simgl::ProcAt(kGlSlotFlush)) {
        reinterpret_cast<void(WINAPI *)()>(flush)();
        std::printf("opengl: glFlush through the runtime's proc table: sticky error 0x%X\n",
                    context && context->gc ? context->gc->error : 0);
    }
    GlPrintStrings(context && context->gc ? context->gc : nullptr);
    GlPrintEnables(context && context->gc ? context->gc : nullptr);
    GlPrintBatches(context && context->gc ? context->gc : nullptr);
    GlPrintImmediateTriangle(context && context->gc ? context->gc : nullptr);
    GlPrintTexturedStrip(context && context->gc ? context->gc : nullptr);
    // The last of the printing scripts. It leaves its projection, rotation and scissor test in
    // force, which is why GlDemonstrateFirstTriangles resets them.
    GlPrintTransforms(context && context->gc ? context->gc : nullptr);
    // The scripts above have put the real draw procedure back by now, so the draws from here on
    // reach the back end.
    GlDemonstrateFirstTriangles(rc);
    GlDemonstrateArbPrograms(rc, GlDemoBoard());
    GlDemonstrateExtShaders(rc, GlDemoBoard());
    GlDemonstrateGlslUniforms(rc, GlDemoBoard());
    GlDemonstrateListRects(rc);
    GlDemonstrateTexturedQuad(rc, GlDemoBoard());
    GlDemonstrateTexImages(rc, GlDemoBoard());
    GlDemonstrateTextures(dc, rc);
    GlDemonstrateTextureState(dc, rc);
    GlDemonstrateFramebuffers(dc, rc);
    GlDemonstrateFragmentOps(rc);
    GlDemonstrateSwFragments(rc);
    GlDemonstrateTriangle(rc);
    GlDemonstrateStreams(rc);
    GlDemonstrateCapture(rc);
    GlDemonstrateSwSpans(rc);
    GlDemonstrateLists(rc);
    GlDemonstrateStateLists(rc);
    GlDemonstrateEvaluator(rc, GlDemoBoard());
    GlDemonstratePixelStages(rc);
    GlDemonstratePixels(rc, GlDemoBoard());
    GlDemonstrateImaging(rc);
    // Can follow the drawing sections whatever they changed, since it begins with a validation of
    // its own.
    GlPrintValidation(context && context->gc ? context->gc : nullptr);
    GlPrintShaders(context && context->gc ? context->gc : nullptr);
    GlDemonstrateWglExtensionsAndSwap(dc);
    if (FARPROC isList = simgl::ProcAt(kGlSlotIsList)) {
        // glIsList answers 0 or 1, so a printed 99 would mean that no answer was stored.
        uint32_t answer = 99;
        // A context is current per thread, so a new thread starts with none. The join comes before
        // the print because the lambda writes to a local variable by reference.
        std::thread([&] { answer = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(isList))(1); }).join();
        std::printf("opengl: glIsList(1) through the same table on a thread without a context -> %u\n", answer);
    }

    // The context is released before it is deleted, and the drawable's reference count is printed
    // in between to show what the binding had held.
    const BOOL released = wglMakeCurrent(nullptr, nullptr);
    std::printf("opengl: wglMakeCurrent(null) -> %d: drawable references %d\n", released,
                drawable ? drawable->gl.refCount : 0);
    const BOOL deleted = wglDeleteContext(rc);
    std::printf("opengl: wglDeleteContext -> %d\n", deleted);
    GlPrintKernelObjects("context deleted");
    // Teardown runs in the reverse order of creation: the DC, the window, then the class, which
    // Windows does not unregister while a window of it exists.
    ReleaseDC(window, dc);
    DestroyWindow(window);
    UnregisterClassA("QxGlDemo", nullptr);
}
