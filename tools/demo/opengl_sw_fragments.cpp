// The OpenGL section's software-device part (see opengl_sw_fragments.h).
#include "opengl_sw_fragments.h"

#include <cstdio>
#include <vector>

#include "opengl_picture.h"
#include "software/tests/sw_fragments_scene.h"
#include "software/tests/sw_spans_scene.h"
#include "wgl/wgl_layer.h"

// Draws a scene through the context's software device and reports its pixels against a reference
// that Scene supplies without an instance. It needs a context with such a device and otherwise
// prints a message and returns.
void GlDemonstrateSwFragments(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || !context->gc->swDevice) {
        std::printf("opengl: software fragments: no current context with a software device\n");
        return;
    }
    using namespace gl_sw_fragments_scene;
    // The scene object is a temporary that ends with this statement; the picture and the drawn
    // flag live on in the result.
    const Result r = Scene(context->gc).Draw();
    std::printf("opengl: software device: a gradient stored with depth ALWAYS, then a gradient blended "
                "(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) with depth GL_LESS, fragment by fragment into the back "
                "buffer\n");
    GlReportPicture("gl_sw_fragments.png", kSize, r.pixels, Scene::Reference(), r.drawn);
}

// Follows the same course as GlDemonstrateSwFragments with the span scene.
void GlDemonstrateSwSpans(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    if (!context || !context->gc || !context->gc->swDevice) {
        std::printf("opengl: software spans: no current context with a software device\n");
        return;
    }
    namespace scene = gl_sw_spans_scene;
    const scene::Result r = scene::Scene(context->gc).Draw();
    std::printf("opengl: software device: 64 smooth spans modulated by a bilinear GL_REPEAT texture and "
                "depth-tested with GL_LESS over a stored depth pattern, through the span lists into the back "
                "buffer\n");
    // The drawn flag goes to the report beside the two pictures, so the report learns of the
    // draw's outcome as well as the pixels.
    GlReportPicture("gl_sw_spans.png", scene::kSize, r.pixels, scene::Scene::Reference(), r.drawn);
}
