// The OpenGL section's shader part (see opengl_shaders.h).
#include "opengl_shaders.h"

#include <cstdio>

#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"
#include "hw/shaders/records.h"
#include "util/hash_table.h"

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
    const __GlFfVsState saved = state;
    for (const Shown &s : keys) {
        state.mode = 0;
        state.key = s.key;
        __GlFfVsCacheEntry entry = {};
        uint32_t bytes = 0;
        __glHwWriteFixedFunctionVs(hw, &entry, &bytes);
        const bool compiled = __glHwGenFixedFunctionVs(gc, hw, &entry);
        const __CilShaderVariant *v =
            compiled ? static_cast<const __CilShaderVariant *>(hashItem(entry.program->variants, 0)) : nullptr;
        std::printf("opengl: fixed-function vertex shader of %s: %u tokens, %s, program id %u, %u bytes of code\n",
                    s.name, bytes / 4, compiled ? "compiled" : "not compiled", compiled ? entry.program->serial : 0,
                    v ? v->codeSize : 0);
        __glHwReleaseProgram(hw, entry.program);
        if (entry.tokenCopy)
            hw->os.free(nullptr, entry.tokenCopy);
    }
    state = saved;
}
