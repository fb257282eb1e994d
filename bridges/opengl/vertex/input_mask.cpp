// The vertex input mask: the attribute slots the current vertex processing
// reads, from the program in use or the fixed-function state, with the
// slots texture generation, the polygon modes and feedback add. The batch
// carries only what is read; the entries that fetch normals give way to
// their plain forms while normals are not read.
#include "context/context.h"
#include "context/dispatch.h"
#include "vertex/batch.h"

namespace gl_input_mask
{

enum : uint32_t {
    GL_SPHERE_MAP = 0x2402,
    GL_NORMAL_MAP = 0x8511,
    GL_REFLECTION_MAP = 0x8512,
    GL_FOG_COORDINATE = 0x8451,
    GL_3D_COLOR = 0x0602,
    GL_3D_COLOR_TEXTURE = 0x0603,
    GL_FEEDBACK = 0x1C01,
};

constexpr uint32_t Slot(uint32_t s)
{
    return 1u << s;
}

// Texture generation that needs the normal: sphere maps on s or t, normal
// and reflection maps on s, t or r, of an enabled unit.
bool TexGenReadsNormal(const __GlContext *gc)
{
    const __GlVertexInputSources &in = gc->batch.inputs;
    for (uint32_t unit = 0; unit < kGlFixedTextureUnits && unit < 8; unit++) {
        if (!(gc->enables.enabledTextureUnits & (1u << unit)))
            continue;
        for (uint32_t coord = 0; coord < 3; coord++) {
            if (!gc->enables.texGenEnable[unit][coord])
                continue;
            const uint32_t mode = in.texGenMode[unit][coord];
            if ((mode == GL_SPHERE_MAP && coord < 2) || mode == GL_NORMAL_MAP || mode == GL_REFLECTION_MAP)
                return true;
        }
    }
    return false;
}

uint32_t Compute(const __GlContext *gc)
{
    const __GlEnableState &e = gc->enables;
    const __GlVertexInputSources &in = gc->batch.inputs;
    uint32_t mask;
    if (in.glslInUse && in.glslVertexStage)
        mask = in.glslInputMask;
    else if (e.vertexProgram)
        mask = in.arbVertexInputMask;
    else if (e.vertexShaderExt)
        mask = in.extVertexInputMask;
    else {
        if (e.lighting) {
            mask = Slot(0) | Slot(2);
            if (e.colorMaterial)
                mask |= Slot(3);
        } else {
            mask = Slot(0) | Slot(3);
            if (e.colorSum)
                mask |= Slot(4);
        }
        if (e.fog && gc->fog.coordinateSource == GL_FOG_COORDINATE)
            mask |= Slot(5);
        uint32_t units = e.enabledTextureUnits;
        if (e.fragmentProgram)
            units = in.fragmentProgramTexCoordMask;
        else if (in.glslInUse)
            units = in.glslTexCoordMask;
        mask |= (units & 0xFF) << 8;
    }
    if (TexGenReadsNormal(gc))
        mask |= Slot(2);
    if (!gc->batch.bothFacesFilled)
        mask |= Slot(6);
    if (gc->renderMode == GL_FEEDBACK &&
        (in.feedbackType == GL_3D_COLOR || in.feedbackType == GL_3D_COLOR_TEXTURE))
        mask |= Slot(8);
    return mask;
}

// Stores the mask by the override word.
uint32_t Store(__GlContext *gc, uint32_t mask)
{
    __GlVertexBatch *b = &gc->batch;
    if (b->inputs.overrideWord == 0)
        b->inputMask = mask;
    else if (b->inputs.overrideWord == 1)
        b->inputMask = b->inputs.overrideMask;
    return b->inputMask;
}

} // namespace gl_input_mask

uint32_t __glComputeVertexInputMask(__GlContext *gc)
{
    const uint32_t mask = gl_input_mask::Store(gc, gl_input_mask::Compute(gc));
    if (!(mask & (1u << 2))) {
        // Normals not read: the plain Vertex3fv members (the builder's or the
        // recorder's in table B by the recording switch, the replay's in C).
        gc->tableB.entries[kGlSlotVertex3fv] =
            __glImmSetEntry(gc->batch.recording ? kGlImmSetRecord : kGlImmSetBuild, kGlSlotVertex3fv);
        gc->tableC.entries[kGlSlotVertex3fv] = __glImmSetEntry(kGlImmSetReplay, kGlSlotVertex3fv);
    }
    return mask;
}

uint32_t __glQueryVertexInputMask(__GlContext *gc)
{
    return gl_input_mask::Store(gc, gl_input_mask::Compute(gc));
}
