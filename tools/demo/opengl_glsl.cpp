// The OpenGL section's GLSL uniform part (see opengl_glsl.h).
#include "opengl_glsl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/context.h"
#include "opengl_picture.h"
#include "shaders/glsl/tests/uniform_triangles_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

namespace
{

// Each number gets a leading space except the first, and %g drops trailing zeros, so {1, 0.5, 0,
// 1} becomes "1 0.5 0 1". With n zero the result is an empty string.
std::string Floats(const float *v, uint32_t n)
{
    std::string out;
    // Room to spare: %g writes at most a sign, six digits, a point and an exponent, as in
    // "-1.17549e-38".
    char one[32];
    for (uint32_t i = 0; i < n; i++) {
        std::snprintf(one, sizeof one, "%s%g", i ? " " : "", double(v[i]));
        out += one;
    }
    return out;
}

} // namespace

void GlDemonstrateGlslUniforms(HGLRC rc, int board)
{
    namespace scene = gl_glsl_uniform_triangles;
    GlDemoScene flat;
    if (!GlDemoFlatScene(rc, board, "GLSL uniforms", &flat))
        return;
    // What the section changes: the current program and colour.
    int32_t previousProgram = 0;
    float previousColour[4] = {};
    // Saved before SetUp and Draw run, so that the end of the function can put back what the
    // caller had.
    GlDemoEntry<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_CURRENT_PROGRAM, &previousProgram);
    GlDemoEntry<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(gl::GL_CURRENT_COLOR, previousColour);
    const uint32_t program = scene::SetUp();
    if (!program) {
        std::printf("opengl: GLSL uniforms: the program did not link\n");
        GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(uint32_t(previousProgram));
        return;
    }
    const gl_first_triangles::Picture pic = scene::Draw(flat.adapter, board, flat.gc, program);
    // The reference is made at the size of the drawn picture, so index i means the same pixel in
    // both.
    const std::vector<uint32_t> reference = scene::Reference(pic.width, pic.height);
    // Within 1/255 in every channel counts as equal: GL lets an interpolated
    // colour round either way.
    uint32_t beyond = 0;
    // Nothing is compared when nothing was drawn, so a count of 0 says something only together
    // with pic.drawn.
    for (size_t i = 0; pic.drawn && i < reference.size() && i < pic.argb.size(); i++) {
        // The largest difference of the four channels decides, so a pixel counts once however many
        // channels are off. 0x80 against 0x7F differs by 1 and passes; 0x80 against 0x7E differs
        // by 2 and counts.
        int most = 0;
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        beyond += most > 1;
    }
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            // k runs over red, green, blue, alpha and gives the shifts 16, 8, 0, 24. The pixel
            // 0x80FF4020 thus becomes the bytes FF 40 20 80.
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written =
        pic.drawn && sim::WritePng("gl_glsl_uniforms.png", pic.width, pic.height, rgba.data(), pic.width * 4, order);
    // The order of the tests matters: an undrawn picture has no pixels beyond the tolerance
    // either, so pic.drawn is asked first, and exact equality comes before the looser match.
    const char *verdict = !pic.drawn            ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: two triangles of one GLSL program, glUniformMatrix4fv and glUniform4fv set before each: "
                "%u pixels off by more than 1/255\n",
                beyond);
    std::printf("opengl: gl_glsl_uniforms.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);
    // The uniforms as the GL reads them back: the last values set.
    using GetUniformfv = void(WINAPI *)(uint32_t, int32_t, float *);
    float tint[4] = {}, transform[16] = {};
    // Locations are given out at link time, so they are asked for by name. The read-backs need the
    // program and therefore come before TearDown.
    const int32_t tintAt = scene::Location(program, "tint"), transformAt = scene::Location(program, "transform");
    GlDemoEntry<GetUniformfv>(kGlSlotGetUniformfv)(program, tintAt, tint);
    // A mat4 fills 16 floats with its columns one after another, so a translation would stand in
    // elements 12 to 14.
    GlDemoEntry<GetUniformfv>(kGlSlotGetUniformfv)(program, transformAt, transform);
    std::printf("opengl: uniform tint (location %d) reads back %s\n", tintAt, Floats(tint, 4).c_str());
    std::printf("opengl: uniform transform (location %d) reads back, column by column, %s\n", transformAt,
                Floats(transform, 16).c_str());
    scene::TearDown(program);
    GlDemoEntry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(uint32_t(previousProgram));
    GlDemoEntry<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(previousColour[0], previousColour[1],
                                                                           previousColour[2], previousColour[3]);
}
