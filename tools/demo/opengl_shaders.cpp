// The OpenGL section's shader part (see opengl_shaders.h).
#include "opengl_shaders.h"

#include <cstdio>
#include <utility>

#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/ffvs.h"
#include "hw/shaders/records.h"
#include "util/hash_table.h"

// Borrows the context's live shader state: it puts its own keys in, generates and compiles from
// them, and restores what it changed. Without a hardware context or a token buffer it returns
// without printing.
void GlPrintShaders(__GlContext *gc)
{
    __GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr;
    if (!hw || !hw->shaderState.ffVs.tokenBuffer)
        return;
    struct Shown {
        const char *name;
        __GlFfVsKey key;
    };
    // Lighting with lit colours: one directional light, then five in one loop.
    const Shown keys[] = {
        {"the all-zero key", {0, 0, 0, 0, 0, 0, 0}},
        {"one directional light", {0x81000000u, 1, 0, 0, 0, 0, 0}},
        {"five directional lights", {0x81000000u, 1, 1, 0, 0, 0, 0}},
    };
    __GlFfVsState &state = hw->shaderState.ffVs;
    // A copy of the whole state, since the loop overwrites the mode and key and the generator
    // works on the same state.
    const __GlFfVsState saved = state;
    for (const Shown &s : keys) {
        state.mode = 0;
        state.key = s.key;
        __GlFfVsCacheEntry entry = {};
        uint32_t bytes = 0;
        // Writes the tokens for the key just set and gives their size in bytes. A token takes four
        // bytes, so the count printed is bytes / 4.
        __glHwWriteFixedFunctionVs(hw, &entry, &bytes);
        const bool compiled = __glHwGenFixedFunctionVs(gc, hw, &entry);
        // The variant is looked up only after a successful compile, because the lookup goes
        // through the program the compile leaves in the entry.
        const __CilShaderVariant *v =
            compiled ? static_cast<const __CilShaderVariant *>(hashItem(entry.program->variants, 0)) : nullptr;
        std::printf("opengl: fixed-function vertex shader of %s: %u tokens, %s, program id %u, %u bytes of code\n",
                    s.name, bytes / 4, compiled ? "compiled" : "not compiled", compiled ? entry.program->serial : 0,
                    v ? v->codeSize : 0);
        // The entry is local to this turn of the loop, so its program and token copy are released
        // here, after the print has read the serial and code size.
        __glHwReleaseProgram(hw, entry.program);
        if (entry.tokenCopy)
            hw->os.free(nullptr, entry.tokenCopy);
    }
    state = saved;

    // The fixed-function fragment stage: untextured, one modulated texture,
    // two units combined with fog; a second validation of each is a hit.
    __GlHwFragmentState &fs = hw->fragmentState;
    const __GlFfFragmentKey savedKey = fs.key;
    __GlFfFragmentKey untextured = {};
    __GlFfFragmentKey modulated = {};
    // The stage control and coordinate sizes use three bits per unit: 2 describes unit 0, and 2 |
    // 2 << 3 = 18 in the combined key describes both.
    modulated.stageControl = 2;
    modulated.texCoordSizes = 2;
    modulated.units[0].colorCombiner = FfColourCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    modulated.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    // Starts from the one-texture key, so unit 0 stays the same and only unit 1 and the fog bit
    // are added.
    __GlFfFragmentKey combined = modulated;
    combined.stageControl = 2 | 2 << 3 | 1u << kFfPsFogShift;
    combined.texCoordSizes = 2 | 2 << 3;
    combined.units[1].colorCombiner =
        FfColourCombiner(kFfFuncInterpolate, kFfSrcTexture, kFfSrcPrevious, uint32_t(kFfSrcConstant) | kFfArgAlpha, 2);
    combined.units[1].alphaCombiner = FfAlphaCombiner(kFfFuncAddSigned, kFfSrcTexture, kFfSrcPrevious, 0);
    const std::pair<const char *, __GlFfFragmentKey> states[] = {
        {"the untextured state", untextured}, {"one modulated texture", modulated},
        {"a two-unit combine with fog", combined}};
    for (const auto &[name, key] : states) {
        fs.key = key;
        // This separate write serves only for the token count; the validation below does the
        // building.
        uint32_t *first = nullptr, count = 0;
        __glHwWriteFragmentShader(hw, &first, &count);
        // The counter goes down with a build. Taken before the first validation, it must be
        // exactly one lower after both for the second to count as a hit, and the program must be
        // the same one.
        const int32_t builds = fs.buildCounter;
        const bool built = __glHwValidateFragmentShader(hw);
        __CilShader *program = fs.currentProgram;
        fs.currentEntry = nullptr; // the second validation goes through the cache
        __glHwValidateFragmentShader(hw);
        std::printf("opengl: fixed-function pixel shader of %s: %u tokens, %s; a second validation %s\n", name,
                    count, built ? "compiled" : "not compiled",
                    fs.currentProgram == program && fs.buildCounter == builds - 1 ? "hits the cache" : "builds again");
    }
    fs.key = savedKey;
    // The current program still belongs to the last demonstration key, so the stage is marked
    // dirty to be validated against the restored key.
    fs.shaderDirty = 1;
}
