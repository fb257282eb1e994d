// The OpenGL section's evaluator frame (see opengl_evaluators.h).
#include "opengl_evaluators.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "hw/tests/first_triangles_scene.h"
#include "opengl_picture.h"
#include "sim/png.h"
#include "util/crc32.h"
#include "vertex/evaluators/tests/bicubic_patch_scene.h"

// Evaluates a bicubic patch twice: its first row as points under feedback, set beside positions
// computed from the Bezier surface, and the filled patch drawn to the back buffer and compared
// pixel by pixel with a reference. Both passes rely on the map and grid that the first Draw call
// sets up, so that call has to come before glEvalMesh2. Feedback mode produces values instead of
// pixels, so render mode is restored before the picture is drawn and saved.
void GlDemonstrateEvaluator(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "evaluator", &scene))
        return;
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    // The first row (u = 0) as points, through feedback: a point token and
    // the window's x, y, z for each.
    // The map, grid and colour set (the patch drawn once, cleared below).
    gl_bicubic_patch::Draw();
    // Each GL_3D point takes four floats, the token and x, y, z, and the row has kVn + 1 points;
    // eight more are spare.
    std::vector<float> feedback(4 * (gl_bicubic_patch::kVn + 1) + 8, 0.0f);
    GlDemoEntry<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(int32_t(feedback.size()),
                                                                                  gl::GL_3D, feedback.data());
    GlDemoEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    // The first index runs from 0 to 0 and the second from 0 to kVn, which selects just the row at
    // u = 0.
    GlDemoEntry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotEvalMesh2)(
        gl::GL_POINT, 0, 0, 0, gl_bicubic_patch::kVn);
    const int32_t values = GlDemoEntry<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    std::printf("opengl: glEvalMesh2(GL_POINT) of the bicubic patch's first row under GL_FEEDBACK: %d values\n",
                values);
    // The index at moves through the feedback values across all points and never goes back, so the
    // points are matched in the order GL emitted them.
    for (int j = 0, at = 0; j <= gl_bicubic_patch::kVn; j++) {
        // The window's rows from the bottom here, as feedback reports them.
        const std::array<double, 2> p = gl_bicubic_patch::Surface(0.0, double(j) / gl_bicubic_patch::kVn);
        // Maps -1..1 onto the window: -1 gives 0, 0 gives half the width and 1 gives the full
        // width.
        const double x = (p[0] + 1) * scene.width / 2, y = (p[1] + 1) * scene.height / 2;
        // Skips forward to the next point token. Requiring at + 3 < values means a whole record is
        // there to read; a short or negative count sends the remaining points to the "not fed
        // back" line.
        while (at + 3 < values && feedback[size_t(at)] != float(gl::GL_POINT_TOKEN))
            at++;
        if (at + 3 < values) {
            std::printf("opengl:   point %d: (%.3f, %.3f) in the window, Bezier (%.3f, %.3f)\n", j,
                        double(feedback[size_t(at) + 1]), double(feedback[size_t(at) + 2]), x, y);
            at += 4;
        } else {
            std::printf("opengl:   point %d: not fed back, Bezier (%.3f, %.3f)\n", j, x, y);
        }
    }
    // Takes the patch's Draw as the calls to issue, so the picture uses the same commands as the
    // set-up call above.
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(scene.adapter, board, scene.gc, gl_bicubic_patch::Draw);
    const std::vector<uint32_t> reference = gl_bicubic_patch::Reference(pic.width, pic.height);
    uint32_t beyond = 0, covered = 0;
    // Nothing is compared when the draw failed, which leaves both counts at 0; the verdict in the
    // last line therefore tests pic.drawn first.
    for (size_t i = 0; pic.drawn && i < reference.size(); i++) {
        int most = 0;
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        beyond += most > 1;
        // A non-zero reference pixel counts as covered by the patch, which gives a scale for
        // judging the number of differing pixels.
        covered += reference[i] != 0;
    }
    std::vector<uint8_t> rgba(pic.argb.size() * 4);
    for (size_t i = 0; i < pic.argb.size(); i++)
        for (int k = 0; k < 4; k++)
            rgba[4 * i + size_t(k)] = uint8_t(pic.argb[i] >> (k == 3 ? 24 : 16 - 8 * k));
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written = pic.drawn && sim::WritePng("gl_evaluator.png", pic.width, pic.height, rgba.data(),
                                                    pic.width * 4, order);
    std::printf("opengl: gl_evaluator.png %s: the patch filled by glEvalMesh2(GL_FILL) over a %d x %d grid, "
                "%u x %u, CRC-32 0x%08X; %u pixels covered by the Bezier quads, %u differ by more than 1/255 "
                "(%s)\n",
                written ? "written" : "NOT written", gl_bicubic_patch::kUn, gl_bicubic_patch::kVn, pic.width,
                pic.height, crc32Compute(uint32_t(rgba.size()), rgba.data()), covered, beyond,
                !pic.drawn ? "NOT drawn" : beyond ? "DIFFERS" : "equal");
}
