// The built-in fragment programs that replace two profiled applications
// own (profile 128 with program 11, profile 227 with program 20), and the
// replacement of the program text before its load.
#include <cstring>

#include "context/context.h"
#include "hw/hw_context.h"
#include "shaders/arb/programs.h"

namespace gl_arb_texts
{

// Text A: a bump-mapped light through two projected maps with a squared
// specular term.
const char kTextA[] =
    "!!ARBfp1.0\n"
    "OPTION ARB_precision_hint_fastest;\n"
    "TEMP light, color, R1, R2, localNormal, specular;\n"
    "PARAM subOne = {-1, -1, -1, -1};\n"
    "PARAM scaleTwo = {2, 2, 2, 2};\n"
    "# to the viewer\n"
    "# TEX specular, fragment.texcoord[6], texture[0], CUBE;\n"
    "DP3 specular.x, fragment.texcoord[6], fragment.texcoord[6];\n"
    "RSQ specular.x, specular.x;\n"
    "MUL specular, specular.x, fragment.texcoord[6];\n"
    "# to the light\n"
    "# TEX light, fragment.texcoord[0], texture[0], CUBE;\n"
    "DP3 light.x, fragment.texcoord[0], fragment.texcoord[0];\n"
    "RSQ light.x, light.x;\n"
    "MUL light, light.x, fragment.texcoord[0];\n"
    "# the normal\n"
    "TEX localNormal, fragment.texcoord[1], texture[1], 2D;\n"
    "MOV localNormal.x, localNormal.a;\n"
    "MAD localNormal, localNormal, scaleTwo, subOne;\n"
    "# diffuse\n"
    "DP3 light, light, localNormal;\n"
    "TXP R1, fragment.texcoord[3], texture[3], 2D;\n"
    "MUL light, light, R1;\n"
    "TXP R1, fragment.texcoord[2], texture[2], 2D;\n"
    "MUL light, light, R1;\n"
    "# the base colour\n"
    "TEX color, fragment.texcoord[4], texture[4], 2D;\n"
    "MUL color, color, program.env[0];\n"
    "# specular\n"
    "DP3 specular, specular, localNormal;\n"
    "MAD_SAT specular, specular, 4.0, -3.0;\n"
    "MUL specular, specular, specular;\n"
    "MUL R1, specular, program.env[1];\n"
    "# the gloss map, doubled\n"
    "TEX R2, fragment.texcoord[5], texture[5], 2D;\n"
    "ADD R2, R2, R2;\n"
    "MAD color, R1, R2, color;\n"
    "MUL color, light, color;\n"
    "MUL result.color.xyz, color, fragment.color;\n"
    "#----------------------------------------------------\n"
    "END\n";

// Text B: the same with a normalised half angle and the specular power and
// scale from program.env[2].
const char kTextB[] =
    "!!ARBfp1.0\n"
    "OPTION ARB_precision_hint_fastest;\n"
    "TEMP toLight, light, toViewer, halfAngle, color, R1, R2, localNormal;\n"
    "PARAM subOne = {-1, -1, -1, -1};\n"
    "PARAM scaleTwo = {2, 2, 2, 2};\n"
    "# to the light\n"
    "# TEX toLight, fragment.texcoord[0], texture[0], CUBE;\n"
    "DP3 toLight.x, fragment.texcoord[0], fragment.texcoord[0];\n"
    "RSQ toLight.x, toLight.x;\n"
    "MUL toLight, toLight.x, fragment.texcoord[0];\n"
    "# to the viewer\n"
    "# TEX toViewer, fragment.texcoord[6], texture[0], CUBE;\n"
    "DP3 toViewer.x, fragment.texcoord[6], fragment.texcoord[6];\n"
    "RSQ toViewer.x, toViewer.x;\n"
    "MUL toViewer.xyz, toViewer.x, fragment.texcoord[6];\n"
    "# the normal, expanded and normalised\n"
    "TEX localNormal, fragment.texcoord[1], texture[1], 2D;\n"
    "MOV localNormal.x, localNormal.a;\n"
    "MAD localNormal.xyz, localNormal, scaleTwo, subOne;\n"
    "DP3 localNormal.w, localNormal, localNormal;\n"
    "RSQ localNormal.w, localNormal.w;\n"
    "MUL localNormal.xyz, localNormal, localNormal.w;\n"
    "# diffuse\n"
    "DP3 light.w, toLight, localNormal;\n"
    "TXP R1, fragment.texcoord[3], texture[3], 2D;\n"
    "MUL light.xyz, light.w, R1;\n"
    "TXP R1, fragment.texcoord[2], texture[2], 2D;\n"
    "MUL light.xyz, light, R1;\n"
    "# the base colour\n"
    "TEX color, fragment.texcoord[4], texture[4], 2D;\n"
    "MUL color, color, program.env[0];\n"
    "# the half angle, normalised\n"
    "ADD halfAngle, toLight, toViewer;\n"
    "DP3 halfAngle.w, halfAngle, halfAngle;\n"
    "RSQ halfAngle.w, halfAngle.w;\n"
    "MUL halfAngle, halfAngle, halfAngle.w;\n"
    "# specular\n"
    "DP3_SAT R1.w, halfAngle, localNormal;\n"
    "POW R1.w, R1.w, program.env[2].x;\n"
    "MUL R1.w, R1.w, program.env[2].y;\n"
    "MUL R1, R1.w, program.env[1];\n"
    "# the gloss map, doubled\n"
    "TEX R2, fragment.texcoord[5], texture[5], 2D;\n"
    "ADD R2, R2, R2;\n"
    "MAD color, R1, R2, color;\n"
    "MUL color, light, color;\n"
    "MUL result.color.xyz, color, fragment.color;\n"
    "#----------------------------------------------------------------------\n"
    "#--------------------\n"
    "END\n";

// The minus one drops the terminating NUL that sizeof counts, so these are strlen values. Line
// breaks and the # lines inside the programs count too, so an edit that changes a text's length
// needs its number changed here or the build stops.
static_assert(sizeof kTextA - 1 == 1381 && sizeof kTextB - 1 == 1791, "the built-in texts' lengths");

// A row matches on the profile and the program name together. Its text points at static storage,
// so the row owns nothing and a program has to be given a copy.
struct Replacement {
    uint32_t profile, name;
    const char *text;
};
// The same name means different things per profile: program 11 gets Text A under profile 128 and
// nothing under 227. The pairs are distinct, so the order of the rows does not matter.
constexpr Replacement kReplacements[] = {{128, 11, kTextA}, {227, 20, kTextB}};

// Yields 0 when neither source has a record. No row uses profile 0, so an application without a
// profile keeps its own programs.
uint32_t ProfileId(const __GlHwContext *hw)
{
    const __GlAppWorkarounds *w = hw->device.workarounds;
    // The profile in the workaround block wins; the one in device.cil serves when the block is
    // missing or holds no profile.
    const __CilAppProfile *record = w && w->profile ? w->profile : hw->device.cil.profile;
    return record ? record->appId : 0;
}

} // namespace gl_arb_texts

// Picks a text by index without looking at the profile; an index other than 0 or 1 gives null. The
// result is static storage and must not be freed.
const char *__glHwArbBuiltinText(uint32_t which)
{
    return which == 0 ? gl_arb_texts::kTextA : which == 1 ? gl_arb_texts::kTextB : nullptr;
}

// Changes just the program's text and length, so it has to run before the text is loaded. Under
// profile 227, program 20 ends up with a 1792-byte buffer and a length of 1791; a program that
// matches no row is left as it was.
void __glHwSubstituteArbFp(__GlContext *gc, __GlArbProgram *program)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    // Both texts are fragment programs, so a program of another target is left alone even if its
    // name matches.
    if (!hw || !program || program->target != 1)
        return;
    const uint32_t profile = gl_arb_texts::ProfileId(hw);
    for (const gl_arb_texts::Replacement &r : gl_arb_texts::kReplacements) {
        if (r.profile != profile || r.name != program->name)
            continue;
        // The application's text is not looked at.
        const size_t length = std::strlen(r.text);
        // The copy comes from the context's allocator because a program's text is released through
        // that same allocator. Allocating before the old text is freed leaves text and length
        // untouched when memory runs out.
        auto *copy = static_cast<char *>(gc->os.allocate(gc, uint32_t(length + 1)));
        if (!copy)
            return; // the application's text stays
        // The extra byte carries the NUL over, so the copy also reads as a C string.
        std::memcpy(copy, r.text, length + 1);
        if (program->text)
            gc->os.free(gc, program->text);
        program->text = copy;
        // The length leaves out the NUL. It has to change together with the text, or the old
        // length would be applied to the new buffer.
        program->length = int32_t(length);
        return;
    }
}
