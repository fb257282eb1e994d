// The OpenGL section's ARB program part (see opengl_arb.h).
#include "opengl_arb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/context.h"
#include "opengl_picture.h"
#include "opengl_triangles.h"
#include "shaders/arb/tests/arb_triangle_scene.h"
#include "sim/png.h"
#include "util/crc32.h"

// Draws one triangle through an ARB vertex and fragment program pair, scores it against a computed
// reference and saves it as a PNG, then loads a malformed fragment program and prints what the GL
// says about it. The scene supplies the adapter and context that the triangle helpers need, so
// nothing runs if it cannot be made. The picture's pixels are held locally, which lets the
// programs be torn down before any comparison. The error half reuses the same current context and
// ends by binding program 0.
void GlDemonstrateArbPrograms(HGLRC rc, int board)
{
    GlDemoScene scene;
    if (!GlDemoFlatScene(rc, board, "ARB programs", &scene))
        return;
    // The programs have to exist before Draw and are released straight after it; the code below
    // needs only the pixels held in pic.
    gl_arb_triangle::SetUp();
    const gl_first_triangles::Picture pic = gl_arb_triangle::Draw(scene.adapter, board, scene.gc);
    gl_arb_triangle::TearDown();
    const std::vector<uint32_t> reference = gl_arb_triangle::Reference(pic.width, pic.height);
    // Within 1/255 in every channel counts as equal: GL lets an interpolated
    // colour round either way.
    uint32_t beyond = 0;
    // Testing pic.drawn first keeps argb from being indexed when no picture came back; beyond then
    // stays 0, so 0 alone does not mean a match.
    for (size_t i = 0; pic.drawn && i < reference.size(); i++) {
        int most = 0;
        // Channels are compared one byte at a time and the largest gap is kept, so a pixel counts
        // once however many channels differ: 0x80 against 0x81 passes, 0x80 against 0x82 adds one.
        for (int k = 0; k < 32; k += 8)
            most = std::max(most, std::abs(int(pic.argb[i] >> k & 0xFF) - int(reference[i] >> k & 0xFF)));
        beyond += most > 1;
    }
    std::vector<uint8_t> rgba(pic.argb.size() * 4), expected(reference.size() * 4);
    for (size_t i = 0; i < pic.argb.size() && i < reference.size(); i++)
        for (int k = 0; k < 4; k++) {
            // Turns a packed ARGB word into R, G, B, A bytes with shifts 16, 8, 0 and 24:
            // 0xFF804020 is stored as 80 40 20 FF.
            const int shift = k == 3 ? 24 : 16 - 8 * k;
            rgba[4 * i + k] = uint8_t(pic.argb[i] >> shift);
            expected[4 * i + k] = uint8_t(reference[i] >> shift);
        }
    const uint32_t crc = crc32Compute(uint32_t(rgba.size()), rgba.data());
    const uint32_t referenceCrc = crc32Compute(uint32_t(expected.size()), expected.data());
    sim::PngWriteOptions order;
    order.order = sim::PixelOrder::RGBA;
    const bool written =
        pic.drawn && sim::WritePng("gl_arb_triangle.png", pic.width, pic.height, rgba.data(), pic.width * 4, order);
    // The order of the tests matters: an undrawn picture also has beyond == 0 and would otherwise
    // be reported as equal within 1/255.
    const char *verdict = !pic.drawn            ? "NOT drawn"
                          : crc == referenceCrc ? "equal"
                          : beyond == 0         ? "equal within 1/255"
                                                : "DIFFERS";
    std::printf("opengl: a triangle drawn by an ARB vertex program (local parameters, state.matrix.mvp) and an "
                "ARB fragment program (the colour times program.env[0]): %u pixels off by more than 1/255\n",
                beyond);
    std::printf("opengl: gl_arb_triangle.png %s: %u x %u, CRC-32 0x%08X, reference 0x%08X (%s)\n",
                written ? "written" : "NOT written", pic.width, pic.height, crc, referenceCrc, verdict);

    // A program that does not assemble: the GL's error position and string.
    const std::string bad = "!!ARBfp1.0\nTEMP r;\nMUL r, fragment.color, program.env[0];\nMOVE result.color, r;\nEND\n";
    // The program string goes to whichever program is bound to the target, so the name is bound
    // before the load.
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(gl::GL_FRAGMENT_PROGRAM_ARB, 3);
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const void *)>(kGlSlotProgramStringARB)(
        gl::GL_FRAGMENT_PROGRAM_ARB, gl::GL_PROGRAM_FORMAT_ASCII_ARB, int32_t(bad.size()), bad.data());
    // glGetError returns the flag and clears it, so this failure is not left for later calls to
    // report.
    const uint32_t error = GlDemoEntry<uint32_t(WINAPI *)()>(kGlSlotGetError)();
    int32_t position = 0;
    // The position is a byte offset into the string. The three lines before "MOVE" take 11, 8 and
    // 39 bytes, so the text search printed beside it gives 58.
    GlDemoEntry<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_PROGRAM_ERROR_POSITION_ARB, &position);
    const auto *text = GlDemoEntry<const uint8_t *(WINAPI *)(uint32_t)>(kGlSlotGetString)(
        gl::GL_PROGRAM_ERROR_STRING_ARB);
    // A null string becomes an empty message, and newlines turn into spaces so the report stays on
    // one output line.
    std::string message = text ? reinterpret_cast<const char *>(text) : "";
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::printf("opengl: a fragment program with \"MOVE\" at byte %d: error 0x%X, GL_PROGRAM_ERROR_POSITION_ARB %d, "
                "GL_PROGRAM_ERROR_STRING_ARB \"%s\"\n",
                int(bad.find("MOVE")), error, position, message.c_str());
    GlDemoEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(gl::GL_FRAGMENT_PROGRAM_ARB, 0);
}
