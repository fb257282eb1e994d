// The OpenGL section's fragment-operation part (see opengl_fragment_ops.h).
#include "opengl_fragment_ops.h"

#include <cstdio>
#include <vector>

#include "hw/tests/fragment_ops_scene.h"
#include "opengl_picture.h"

// Draws a scene of depth, stencil and logic operations on the current GL context, reports the
// picture against a reference, then dumps the last span's register words. Without a context it
// prints a line and stops, because the scene is built directly on the context pointer.
void GlDemonstrateFragmentOps(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc) {
        std::printf("opengl: fragment operations: no current context\n");
        return;
    }
    using namespace gl_fragment_ops_scene;
    Scene scene(context->gc);
    const Result r = scene.Draw();
    std::printf("opengl: depth LESS then GREATER, stencil replace then EQUAL, logic op XOR drawn from the "
                "driver's registers (%u dwords over six draws)\n",
                r.spanDwords);
    GlReportPicture("opengl_fragment_ops.png", kSize, r.pixels, Scene::Reference(), r.drawn);
    std::printf("opengl: the last draw's span:");
    // Prints twelve words per row: an index divisible by 12, such as 0, 12 or 24, starts a new
    // indented line and the others get a space.
    for (size_t i = 0; i < r.span.size(); i++)
        std::printf("%s%08X", i % 12 ? " " : "\n  ", r.span[i]);
    std::printf("\n");
}
