// The OpenGL section's first triangle (see opengl_triangle.h).
#include "opengl_triangle.h"

#include <cstdio>
#include <vector>

#include "hw/tests/triangle_scene.h"
#include "opengl_picture.h"

// Draws the scene with the context's GL state, then reports the triangle count, the picture
// against the scene's reference and the draw packets in hex. Both pointers are tested first
// because Scene is built straight on the GL context.
void GlDemonstrateTriangle(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc) {
        std::printf("opengl: triangle: no current context\n");
        return;
    }
    using namespace gl_triangle_scene;
    Scene scene(context->gc);
    const Result r = scene.Draw();
    std::printf("opengl: a triangle (consecutive form) in front of a quad (converted, inline form) under "
                "glOrtho and glRotatef, depth LESS: %u triangles drawn\n",
                r.triangles);
    GlReportPicture("opengl_triangle.png", kSize, r.pixels, Scene::Reference(), r.drawn);
    std::printf("opengl: the draw packets:");
    // A line break precedes words 0, 12, 24 and so on, which makes rows of twelve.
    for (size_t i = 0; i < r.drawWords.size(); i++)
        std::printf("%s%08X", i % 12 ? " " : "\n  ", r.drawWords[i]);
    std::printf("\n");
}
