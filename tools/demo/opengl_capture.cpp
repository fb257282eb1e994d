// The OpenGL section's stream output (see opengl_capture.h).
#include "opengl_capture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "copy/copy.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "opengl_picture.h"
#include "shaders/glsl/objects.h"
#include "vertex/buffer_objects.h"
#include "wgl/wgl_layer.h"

namespace
{

// The entries past the runtime's positions are reached through the
// driver's own stubs, as wglGetProcAddress gives them.
template <typename F> F GlCaptureProc(uint32_t slot)
{
    // The cast is unchecked: F must match the slot's real signature and calling convention, or the
    // call passes its arguments wrongly.
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Each vertex has its own z, so depths vary across the triangle and every captured vertex can be
// told apart in the printed values.
const float kCaptureTriangle[3][3] = {{-0.5f, -0.5f, 0.25f}, {0.5f, -0.5f, 0.0f}, {0.0f, 0.5f, -0.25f}};

// Sends the triangle in immediate mode and flushes it. The feedback, selection, query and
// transform feedback steps all share it, so a change to its vertices alters each of their printed
// results.
void GlCaptureTriangle()
{
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
    for (const auto &v : kCaptureTriangle)
        GlCaptureProc<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v[0], v[1], v[2]);
    GlCaptureProc<void(WINAPI *)()>(kGlSlotEnd)();
    GlCaptureProc<void(WINAPI *)()>(kGlSlotFlush)();
}

// Creates a shader of the given type, gives it one source string and compiles it, returning the
// name for the caller to attach. The null length array tells GL that the text ends at its
// terminating zero.
uint32_t GlCaptureShader(uint32_t type, const char *text)
{
    const uint32_t s = GlCaptureProc<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    GlCaptureProc<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        s, 1, &text, nullptr);
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

// Draws the same triangle once in feedback mode and once in selection mode. Both follow one
// pattern: hand GL the buffer, enter the mode, draw, then return to GL_RENDER, whose return value
// is the count for the mode being left.
void GlCaptureFeedback()
{
    float values[32] = {};
    // The buffer has to be given before entering GL_FEEDBACK, since GL refuses the mode without
    // one. An unclipped GL_3D triangle takes 11 floats: the polygon token, the vertex count 3 and
    // three x, y, z triples, so 32 leaves room.
    GlCaptureProc<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(32, gl::GL_3D, values);
    GlCaptureProc<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    GlCaptureTriangle();
    const int32_t n = GlCaptureProc<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    std::printf("opengl: GL_FEEDBACK of a triangle (vertex stage on the hardware, captured, drawn in software): "
                "%d values:", n);
    // GL returns a negative count when the buffer overflows, in which case this loop prints
    // nothing; the second bound keeps the reads inside the array.
    for (int32_t k = 0; k < n && k < 32; k++)
        std::printf(" %.4g", values[k]);
    std::printf("\n");
    uint32_t hits[16] = {};
    GlCaptureProc<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotSelectBuffer)(16, hits);
    GlCaptureProc<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_SELECT);
    // Name stack commands are ignored outside selection mode, so the stack is set up only after
    // the mode switch. The pushed name 7 is what a hit on the triangle carries.
    GlCaptureProc<void(WINAPI *)()>(kGlSlotInitNames)();
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotPushName)(7);
    GlCaptureTriangle();
    const int32_t h = GlCaptureProc<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER);
    // A hit record holds the name count, the lowest and highest depth, then the names. With one
    // name pushed, a hit gives hits[0] = 1 and hits[3] = 7; without a hit the zeros from the
    // initialiser are printed.
    std::printf("opengl: GL_SELECT of the same triangle: %d hit(s); names %u, depths 0x%08X-0x%08X, name %u\n", h,
                hits[0], hits[1], hits[2], hits[3]);
}

// Runs two queries at once around two draws. GL allows this because they use different targets; a
// second query on the same target would be an error.
void GlCaptureQueries()
{
    uint32_t q[2] = {};
    GlCaptureProc<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenQueries)(2, q);
    GlCaptureProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(gl::GL_SAMPLES_PASSED, q[0]);
    GlCaptureProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(gl::GL_PRIMITIVES_GENERATED, q[1]);
    // Both draws fall inside the queries, so the counts add up: one triangle per call gives 2
    // primitives generated.
    GlCaptureTriangle();
    GlCaptureTriangle();
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(gl::GL_SAMPLES_PASSED);
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(gl::GL_PRIMITIVES_GENERATED);
    uint32_t samples = 0, primitives = 0;
    using Get = void(WINAPI *)(uint32_t, uint32_t, uint32_t *);
    // GL_QUERY_RESULT waits until the result is available, so no polling is needed, but both
    // queries must have ended first.
    GlCaptureProc<Get>(kGlSlotGetQueryObjectuiv)(q[0], gl::GL_QUERY_RESULT, &samples);
    GlCaptureProc<Get>(kGlSlotGetQueryObjectuiv)(q[1], gl::GL_QUERY_RESULT, &primitives);
    std::printf("opengl: queries around the triangle drawn twice: %u samples passed, %u primitives generated\n",
                samples, primitives);
    GlCaptureProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteQueries)(2, q);
}

// Captures the varying p of a small program into a buffer while the triangle is drawn, then reads
// the buffer back through the driver's own lock. The varying is set on the program object
// directly, so gc is needed for the name lookup and hw for the lock.
void GlCaptureTransformFeedback(__GlContext *gc, __GlHwContext *hw)
{
    const uint32_t program = GlCaptureProc<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    GlCaptureProc<Attach>(kGlSlotAttachShader)(
        program, GlCaptureShader(gl::GL_VERTEX_SHADER, "varying vec4 p;\nvoid main() {\n gl_Position = ftransform();\n"
                                                       " p = gl_Vertex * 2.0 + vec4(0.5);\n}"));
    GlCaptureProc<Attach>(kGlSlotAttachShader)(
        program, GlCaptureShader(gl::GL_FRAGMENT_SHADER, "varying vec4 p;\nvoid main() { gl_FragColor = p; }"));
    // The varying to capture, named on the program object before the link.
    auto *object = static_cast<__GlProgramObject *>(__glNamesLookup(gc->shaderNames, program));
    if (!object) {
        std::printf("opengl: transform feedback: no program object\n");
        return;
    }
    std::strcpy(object->xfbVaryingNames[0], "p");
    object->xfbVaryingCount = 1;
    // Interleaved mode puts all captured varyings into one buffer, which is why a single binding
    // at index 0 is enough.
    object->xfbBufferMode = gl::GL_INTERLEAVED_ATTRIBS;
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    uint32_t buffer = 0;
    GlCaptureProc<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
    GlCaptureProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    // 48 bytes hold 3 vertices of one vec4: 3 x 4 floats x 4 bytes. Starting from zeros makes
    // vertices that were never captured show up as 0.
    std::vector<uint8_t> zeros(48, 0);
    GlCaptureProc<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
        gl::GL_TRANSFORM_FEEDBACK_BUFFER, 48, zeros.data(), gl::GL_STREAM_DRAW);
    // Capture writes to the indexed binding, here index 0, and the readback below takes its buffer
    // object from that same index.
    GlCaptureProc<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindBufferBase)(
        gl::GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    // The mode given here must agree with the primitive that is drawn, and GlCaptureTriangle draws
    // GL_TRIANGLES.
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotBeginTransformFeedback)(gl::GL_TRIANGLES);
    GlCaptureTriangle();
    GlCaptureProc<void(WINAPI *)()>(kGlSlotEndTransformFeedback)();
    // Waits for the draw to complete so that the captured values are in the buffer before it is
    // locked for reading.
    GlCaptureProc<void(WINAPI *)()>(kGlSlotFinish)();
    const uint32_t error = GlCaptureProc<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    __GlBufferObject *bo = gc->xfb.xfbBindings[0].object;
    float got[12] = {};
    __GlHwBufferLock lock = {bo ? bo->hw : nullptr, kResLockReadOnly, nullptr, {}};
    // If there is no buffer, no hardware storage or the lock fails, got keeps its zeros and those
    // are printed. A successful lock is paired with an unlock once the 48 bytes are copied.
    if (bo && bo->hw && __glHwLockBuffer(hw, &lock)) {
        std::memcpy(got, lock.address, sizeof got);
        __glHwUnlockBuffer(hw, &lock);
    }
    std::printf("opengl: transform feedback of varying p = 2 gl_Vertex + 0.5 (error 0x%X), captured:", error);
    // With w = 1 from glVertex3f, the first vertex (-0.5, -0.5, 0.25, 1) should be captured as
    // (-0.5, -0.5, 1, 2.5).
    for (int v = 0; v < 3; v++)
        std::printf(" (%.4g, %.4g, %.4g, %.4g)", got[4 * v], got[4 * v + 1], got[4 * v + 2], got[4 * v + 3]);
    std::printf("\n");
    // GL keeps a deleted program alive while it is in use, so it is made not current before the
    // delete below.
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    GlCaptureProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);
    GlCaptureProc<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

} // namespace

// Entry point of the stream output demonstration. It resolves the context handle to the GL context
// and then to its hardware context; a null at either step ends in the same message and return. The
// program made by the last step is unbound again there, so the first two steps run without it.
void GlDemonstrateCapture(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    __GlContext *gc = context ? context->gc : nullptr;
    __GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr;
    if (!hw) {
        std::printf("opengl: stream output: no current hardware context\n");
        return;
    }
    GlCaptureFeedback();
    GlCaptureQueries();
    GlCaptureTransformFeedback(gc, hw);
}
