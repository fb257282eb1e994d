// The hardware part of GLSL programs: each stage's executable from the
// library, compiled by the shader compile routines.
#include "shaders/glsl/hw_programs.h"

#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "hw/programs/programs.h"
#include "hw/shaders/records.h"
#include "shaders/glsl/objects.h"
#include "shaders/glsl/tables.h"

namespace
{

// Releases the three stage shaders and nulls each pointer, so a second pass over the same part
// finds nothing left to release. The loop holds the addresses of the pointers, not copies, because
// it has to clear the fields themselves.
void GlslReleaseShaders(__GlContext *gc, __GlGlslExecutables *part)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    for (__CilShader **shader : {&part->vertex, &part->geometry, &part->fragment}) {
        if (*shader && hw)
            __glHwReleaseProgram(hw, *shader);
        *shader = nullptr;
    }
}

// A library executable is outside input: a token stream is taken only
// with a pointer and a count whose bytes fit 32 bits.
bool GlslExecutableUsable(const __GlslExecutable *e)
{
    // The count bound is 0x3FFFFFFF tokens, which is 0xFFFFFFFC bytes; one more token would wrap a
    // 32-bit byte size to 0. The null test comes first because the other terms read through the
    // pointer.
    return e && e->tokens && e->tokenCount != 0 && e->tokenCount <= 0xFFFFFFFFu / 4;
}

} // namespace

// Compares the program's link count with the one the shaders were built from and recompiles the
// stages when they differ. False covers both "already up to date" and "failed";
// __glHwIsGlslProgramLoaded tells the two apart afterwards.
bool __glHwLoadGlslProgram(__GlContext *gc, __GlProgramObject *program, uint32_t, bool *rebuilt)
{
    if (rebuilt)
        *rebuilt = false;
    // The record is made on the first load and kept across relinks; __glHwFreeGlslProgram gives it
    // back.
    if (!program->glslExecutables) {
        program->glslExecutables =
            static_cast<__GlGlslExecutables *>(gc->os.allocateArray(gc, 1, sizeof(__GlGlslExecutables)));
        if (!program->glslExecutables)
            return false;
    }
    __GlGlslExecutables *part = program->glslExecutables;
    // With linkCount 3 and builtLinkCount 2 the program was linked again since the last build, so
    // the code below runs; with 3 and 3 the existing shaders stand.
    if (part->builtLinkCount == program->linkCount)
        return false;
    // The old shaders go before the new ones are built. Resetting builtLinkCount makes a failure
    // further down leave a mismatch, so the next call tries again instead of taking the empty part
    // as current.
    if (part->valid) {
        GlslReleaseShaders(gc, part);
        part->valid = 0;
        part->builtLinkCount = 0;
    }
    __GlHwContext *hw = __glHwContextOf(gc);
    const uint32_t handle = program->head.compilerHandle;
    // One row per stage: whether the program has it, where its token stream comes from, which
    // routine compiles it and which field receives the shader.
    struct Stage {
        uint8_t present;
        const __GlslExecutable *(*get)(uint32_t);
        bool (*upload)(__GlHwContext *, const uint32_t *, uint32_t, __CilShader **);
        __CilShader **out;
    } const stages[] = {
        {program->hasVertexShader, OGL_Compiler_GetBinVertexExecutable, __glHwUploadProgram, &part->vertex},
        {program->hasGeometryShader, OGL_Compiler_GetBinGeometryExecutable, __glHwUploadGeometryProgram,
         &part->geometry},
        {program->hasFragmentShader, OGL_Compiler_GetBinFragmentExecutable, __glHwUploadPixelProgram,
         &part->fragment},
    };
    for (const Stage &s : stages) {
        if (!s.present)
            continue;
        const __GlslExecutable *e = s.get(handle);
        // The order matters: the executable is checked before its tokens are read, and the
        // hardware context before it is handed to the upload.
        if (!GlslExecutableUsable(e) || !hw || !s.upload(hw, e->tokens, e->tokenCount, s.out)) {
            // All stages or none: if the fragment stage fails, the vertex and geometry shaders
            // uploaded just before are released too.
            GlslReleaseShaders(gc, part);
            return false;
        }
    }
    // Recorded only once the last stage is through, as this is what makes later calls return
    // early.
    part->builtLinkCount = program->linkCount;
    part->valid = 1;
    if (rebuilt)
        *rebuilt = true;
    return true;
}

bool __glHwIsGlslProgramLoaded(__GlContext *, __GlProgramObject *program)
{
    // Looks at the built shaders alone, not at the link count: after a relink it still answers for
    // the earlier build until the next load.
    return program->glslExecutables && program->glslExecutables->valid;
}

void __glHwFreeGlslProgram(__GlContext *gc, __GlGlslExecutables **part)
{
    if (!*part)
        return;
    // A part that is not valid owns no shaders, since a failed load has already released its own.
    if ((*part)->valid)
        GlslReleaseShaders(gc, *part);
    gc->os.free(gc, *part);
    *part = nullptr;
}

namespace
{

// The sampler-map entries a record uses, in the order fragment, vertex,
// geometry (3 = none).
struct GlslSamplerUse {
    uint32_t stage; // 0 vertex, 1 geometry, 2 fragment
    // Index into the program's samplerUnits: fragment slots at 0 to 15, vertex slots at 16 to 31,
    // geometry slots at 32 to 47.
    uint32_t entry;
};
// Returns how many elements of out were filled. A sampler in fragment slot 2 and vertex slot 5
// gives {2, 2} and {0, 21} and returns 2. Slots of 16 and up are dropped, as they would run into
// the next stage's range.
uint32_t GlslSamplerUses(const __GlslSamplerBinding &r, GlslSamplerUse (&out)[3])
{
    uint32_t n = 0;
    if (r.fragmentUsed && r.fragmentSlot < 16)
        out[n++] = {2, r.fragmentSlot};
    if (r.vertexUsed && r.vertexSlot < 16)
        out[n++] = {0, 16 + r.vertexSlot};
    if (r.geometryUsed && r.geometrySlot < 16)
        out[n++] = {1, 32 + r.geometrySlot};
    return n;
}

} // namespace

namespace
{

// Calls fn(u) for each bit u of a 48-bit unit mask (two 32-bit halves: no
// 64-bit bit scan on this target).
template <typename Fn> void GlslForUnits(uint64_t mask, Fn fn)
{
    // m &= m - 1 clears the lowest set bit, and the loop ends at zero, for which the bit scan has
    // no defined result. With bits 3 and 40 set, the first half calls fn(3) and the second finds
    // bit 8 and calls fn(40).
    for (uint32_t half = 0; half < 2; half++)
        for (uint32_t m = uint32_t(mask >> (32 * half)); m; m &= m - 1)
            fn(32 * half + uint32_t(__builtin_ctz(m)));
}

} // namespace

void __glMapProgramResources(__GlContext *gc)
{
    __GlProgramObject *program = gc->glsl.currentProgram;
    if (!program)
        return;
    // The program's arrays in locals: the byte stores into the lists may
    // alias anything, and would reload every field each time round. The
    // counts are kept here and written once per unit.
    const __GlslSamplerBinding *const records = program->samplerBindings;
    const uint32_t recordCount = program->samplerBindingCount;
    const uint32_t *const units = program->samplerUnits;
    __GlUnitSamplers *const lists = program->unitSamplers;
    // Left uninitialised: an element of classes or counts has meaning only once its unit's bit is
    // set in seen.
    uint8_t classes[kGlslSamplerEntries];
    uint8_t counts[kGlslSamplerEntries][3];
    uint64_t seen = 0;
    bool conflict = false;
    for (uint32_t i = 0; i < recordCount; i++) {
        const __GlslSamplerBinding &r = records[i];
        const uint8_t t = r.typeCode < kGlslTypeCodes ? __glGlslTypeRow(r.typeCode)->samplerClass : 0;
        GlslSamplerUse uses[3];
        const uint32_t n = GlslSamplerUses(r, uses);
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t u = units[uses[k].entry];
            if (u >= kGlslSamplerEntries)
                continue; // no unit set for this entry
            const uint64_t bit = uint64_t(1) << u;
            // The first use of a unit fixes its class and zeroes its counts. A later use of
            // another class raises the conflict but is still listed, so the lists stay complete
            // either way.
            if (!(seen & bit)) {
                seen |= bit;
                classes[u] = t;
                counts[u][0] = counts[u][1] = counts[u][2] = 0;
            } else if (classes[u] != t) {
                conflict = true;
            }
            uint8_t &count = counts[u][uses[k].stage];
            if (count < kGlslSamplerEntries)
                lists[u].entries[uses[k].stage][count++] = uint8_t(uses[k].entry);
        }
    }
    // Units mapped last time but not now get zero counts; their old entries stay behind, hidden by
    // the count. With mappedUnits 0110 and seen 0011 in binary, only unit 2 is cleared. This has
    // to run before mappedUnits is overwritten.
    GlslForUnits(program->mappedUnits & ~seen, [&](uint32_t u) {
        lists[u].counts[0] = lists[u].counts[1] = lists[u].counts[2] = 0;
    });
    GlslForUnits(seen, [&](uint32_t u) {
        lists[u].counts[0] = counts[u][0];
        lists[u].counts[1] = counts[u][1];
        lists[u].counts[2] = counts[u][2];
    });
    program->mappedUnits = seen;
    program->samplerTargetConflict = conflict;
}

void __glGlslStageSamplerKinds(const __GlProgramObject *program, uint32_t stage, uint32_t (&kinds)[kGlImageUnits])
{
    // Cleared before the null test, so a null program reports 0 for each unit.
    std::memset(kinds, 0, sizeof kinds);
    if (!program)
        return;
    for (uint32_t i = 0; i < program->samplerBindingCount; i++) {
        const __GlslSamplerBinding &r = program->samplerBindings[i];
        const __GlslTypeRow *row = __glGlslTypeRow(r.typeCode);
        const uint32_t t = row ? row->samplerClass : 0;
        GlslSamplerUse uses[3];
        const uint32_t n = GlslSamplerUses(r, uses);
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t u = program->samplerUnits[uses[k].entry];
            // The first sampler of a unit names its kind; a second of
            // another class is the conflict validation reports.
            if (uses[k].stage == stage && u < kGlImageUnits && !kinds[u])
                kinds[u] = t;
        }
    }
}

// Finds the same kind of conflict as __glMapProgramResources but changes nothing in the program,
// and stops at the first clash.
bool __glCheckSamplerTargets(__GlContext *gc, const __GlProgramObject *program)
{
    uint32_t classes[kGlslSamplerEntries] = {};
    // Seeds the units with the fixed-function targets: if unit 0 has effective target 2 and a
    // vertex sampler of class 3 reads it, the result is true.
    if (!program->hasFragmentShader)
        for (uint32_t u = 0; u < kGlFixedTextureUnits; u++)
            classes[u] = gc->enables.effectiveTarget[u];
    for (uint32_t i = 0; i < program->samplerBindingCount; i++) {
        const __GlslSamplerBinding &r = program->samplerBindings[i];
        const __GlslTypeRow *row = __glGlslTypeRow(r.typeCode);
        const uint32_t t = row ? row->samplerClass : 0;
        GlslSamplerUse uses[3];
        const uint32_t n = GlslSamplerUses(r, uses);
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t u = program->samplerUnits[uses[k].entry];
            if (u >= kGlslSamplerEntries)
                continue;
            // Class 0 means the unit is still unclaimed, so the first sampler to reach it sets the
            // class the others must match.
            if (classes[u] == 0)
                classes[u] = t;
            else if (classes[u] != t)
                return true;
        }
    }
    return false;
}

namespace
{

// How a uniform's stored words become register floats: the executables
// hold every value as a float, a bool as 0.0 or 1.0.
enum class GlslValueForm { Float, Int, Uint, Bool };

GlslValueForm GlslValueFormOf(uint32_t type)
{
    switch (type) {
    case gl::GL_INT:
    case gl::GL_INT_VEC2:
    case gl::GL_INT_VEC3:
    case gl::GL_INT_VEC4: return GlslValueForm::Int;
    case gl::GL_UNSIGNED_INT:
    case gl::GL_UNSIGNED_INT_VEC2:
    case gl::GL_UNSIGNED_INT_VEC3:
    case gl::GL_UNSIGNED_INT_VEC4: return GlslValueForm::Uint;
    case gl::GL_BOOL:
    case gl::GL_BOOL_VEC2:
    case gl::GL_BOOL_VEC3:
    case gl::GL_BOOL_VEC4: return GlslValueForm::Bool;
    default: return GlslValueForm::Float;
    }
}

// Works on the bits of each word. The stored word 0xFFFFFFFF becomes -1.0 as Int, 4294967296.0 as
// Uint and 1.0 as Bool. The memcpy puts the float's bits into an integer word without breaking the
// aliasing rules.
void GlslRegisterWords(uint32_t *to, const uint32_t *from, uint32_t count, GlslValueForm form)
{
    if (form == GlslValueForm::Float) {
        std::memcpy(to, from, count * 4);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const float f = form == GlslValueForm::Int    ? float(int32_t(from[i]))
                        : form == GlslValueForm::Uint ? float(from[i])
                                                      : (from[i] != 0 ? 1.0f : 0.0f);
        std::memcpy(to + i, &f, 4);
    }
}

} // namespace

void __glWriteGlslConstants(__GlContext *gc, const __GlProgramObject *program, float (*vertex)[4],
                            float (*fragment)[4], uint32_t registers)
{
    // Indexed by stage number. The geometry entry is null, so the loops below pass over that
    // stage.
    float(*files[kGlslStages])[4] = {vertex, nullptr, fragment};
    const uint64_t dwords = uint64_t(registers) * 4;
    // The uniforms: one register per vector or matrix column, elements in
    // consecutive registers.
    for (uint32_t i = 0; i < program->uniformCount; i++) {
        const __GlUniform &u = program->uniforms[i];
        if (!u.values || u.bindable || !u.placement || u.type == 0)
            continue;
        // Anything but a matrix is one column holding all its components: a three-component vector
        // has columns 1 and rows 3.
        uint32_t columns = 1, rows = u.componentsPerElement;
        switch (u.type) {
        case gl::GL_FLOAT_MAT2: columns = rows = 2; break;
        case gl::GL_FLOAT_MAT3: columns = rows = 3; break;
        case gl::GL_FLOAT_MAT4: columns = rows = 4; break;
        case gl::GL_FLOAT_MAT2x3: columns = 2, rows = 3; break;
        case gl::GL_FLOAT_MAT2x4: columns = 2, rows = 4; break;
        case gl::GL_FLOAT_MAT3x2: columns = 3, rows = 2; break;
        case gl::GL_FLOAT_MAT3x4: columns = 3, rows = 4; break;
        case gl::GL_FLOAT_MAT4x2: columns = 4, rows = 2; break;
        case gl::GL_FLOAT_MAT4x3: columns = 4, rows = 3; break;
        default: break;
        }
        // A column must fit one register, and the shape must agree with the stored component
        // count, because the source offsets below are computed from columns and rows.
        if (rows > 4 || columns * rows != u.componentsPerElement)
            continue;
        const GlslValueForm form = GlslValueFormOf(u.type);
        for (uint32_t s = 0; s < kGlslStages; s++) {
            if (!files[s] || !u.placement->stageUsed[s] || u.placement->bufferIndex[s] != 0)
                continue;
            auto *file = reinterpret_cast<uint32_t *>(files[s]);
            const uint64_t base = u.placement->componentAddress[s];
            for (uint32_t e = 0; e < u.elementCount; e++)
                for (uint32_t c = 0; c < columns; c++) {
                    // Addresses count floats, so each column moves on by 4 while the source is
                    // packed by rows. For a mat3 array at base 20, element 1, column 2 goes to 20
                    // + 4 * 5 = 40 and is read from word 5 * 3 = 15.
                    const uint64_t at = base + 4 * (uint64_t(e) * columns + c);
                    // The sum is 64-bit, so a large address cannot wrap back into the file. Only
                    // the column that would overrun is skipped.
                    if (at + rows > dwords)
                        continue;
                    GlslRegisterWords(file + at, u.values + (uint64_t(e) * columns + c) * rows, rows, form);
                }
        }
    }
    // The built-in state through the built-in writers, over the same files.
    auto *table = static_cast<__GlHwBuiltinTable *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwBuiltinTable)));
    if (!table)
        return;
    // Needed because the loops below set just the entries in use; the rest must read as unused.
    std::memset(table, 0, sizeof *table);
    // Bounded by both sizes, since p indexes the program's placements and the table's records
    // alike.
    for (uint32_t p = 0; p < kGlslStatePlacements && p < kGlHwBuiltinRecords; p++) {
        const __GlUniformPlacement &place = program->statePlacements[p];
        for (uint32_t s = 0; s < kGlslStages; s++)
            if (files[s] && place.stageUsed[s] && place.bufferIndex[s] == 0) {
                table->records[p].used[s] = 1;
                table->records[p].offset[s] = place.componentAddress[s];
                table->any = 1;
            }
    }
    for (uint32_t s = 0; s < kGlslStages; s++)
        if (files[s]) {
            // Buffer 0 of each stage points at the caller's own file, so built-in state lands
            // beside the uniforms written above.
            table->buffers[s][0].cpu = reinterpret_cast<uint32_t *>(files[s]);
            table->buffers[s][0].dwords = uint32_t(dwords);
        }
    const uint32_t *w = program->stateUseFlags;
    table->matrixUsage = w[kGlslStateMatrix];
    table->stateUsage = w[kGlslStateMisc];
    table->materialUsage = w[kGlslStateMaterial];
    for (uint32_t k = 0; k < 8; k++) {
        table->lightUsage[k] = w[kGlslStatePerLight + k];
        table->unitUsage[k] = w[kGlslStatePerUnit + k];
    }
    __glHwWriteAllBuiltinUniforms(gc, table);
    gc->os.free(gc, table);
}
