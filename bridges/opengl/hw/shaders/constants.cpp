// The GL state constant writers: matrices in their four forms (rows of the
// matrix, of its inverse, of its transpose and of its inverse transposed),
// materials and scene colours, lights with their half vectors and products,
// clip planes, texture-unit planes and colours, fog, points and the depth
// range, each into the registers a state slot table names.
#include "hw/shaders/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/lighting.h"
#include "context/matrix_math.h"
#include "hw/tcl.h"

namespace gl_state_constants
{

constexpr uint32_t kFixedOnly = 0x891D; // GL_FIXED_ONLY

// Whether colours written for the fragment stage are clamped.
bool ColoursClamped(const __GlContext *gc)
{
    const uint32_t setting = gc->fragment.clampFragment;
    // Under the fixed-only setting the answer comes from the configuration word, where zero means
    // clamp. Any other setting is a plain switch: zero leaves colours alone and nonzero clamps
    // them.
    return setting == kFixedOnly ? gc->config.words[1] == 0 : setting != 0;
}

// The result goes to the caller's buffer, so the GL state keeps its unclamped colour for a later
// change of the clamp setting.
void Clamped(const float in[4], float out[4], bool clamp)
{
    for (int k = 0; k < 4; k++)
        out[k] = clamp ? std::clamp(in[k], 0.0f, 1.0f) : in[k];
}

// Writes the forms of a matrix whose storage (column by column) is m and
// whose inverse transposed (the same storage) is inv; base is the slot of
// form 0 row 0. A form's bits come from its bindings, so each is bound.
void WriteForms(const __GlHwConstantBlock &block, const uint32_t *slots, uint32_t base, uint32_t forms,
                const float m[16], const float *inv, bool *written)
{
    // The block's fields held apart from the registers written through it.
    float(*const values)[4] = block.values;
    uint32_t *const dirty = block.dirty;
    // Each register has one dirty bit: the high part of its number picks the word and the low part
    // the bit. With a shift of 5, low is 31 and register 37 marks bit 5 of word 1.
    const uint32_t shift = block.wordShift, low = (1u << shift) - 1;
    bool any = false;
    // The plain rows alone into four consecutive registers (the common
    // binding of a whole matrix): one transposing copy.
    const uint32_t first = base < kGlSlotStateCount ? slots[base] : kGlHwUnboundSlot;
    if (forms == 1 && first + 3 < kGlHwConstantRegisters && base + 3 < kGlSlotStateCount &&
        slots[base + 1] == first + 1 && slots[base + 2] == first + 2 && slots[base + 3] == first + 3) {
        // Storage is column by column while registers hold rows, so row 1 is gathered from m[1],
        // m[5], m[9] and m[13].
        float rows[4][4];
        for (uint32_t r = 0; r < 4; r++)
            for (uint32_t c = 0; c < 4; c++)
                rows[r][c] = m[4 * c + r];
        std::memcpy(values[first], rows, sizeof rows);
        for (uint32_t r = first; r < first + 4; r++)
            dirty[r >> shift] |= 1u << (r & low);
        if (written)
            *written = true;
        return;
    }
    for (uint32_t f = 0; f < 4; f++) {
        if (!(forms >> f & 1))
            continue;
        // Rows of the matrix and of the inverse (forms 0, 1) are the
        // storage read across; of the transposes (2, 3) the storage as is.
        const float *s = f == 0 || f == 2 ? m : inv;
        // Since inv is already transposed, its stored columns are the rows of the inverse. Form 1
        // row 1 is therefore inv[4] to inv[7] as stored, while form 3 row 1 gathers inv[1],
        // inv[5], inv[9] and inv[13]. Forms 0 and 2 do the same with m, the other way round.
        const bool across = f == 0 || f == 3;
        float rows[4][4];
        for (uint32_t r = 0; r < 4; r++)
            for (uint32_t c = 0; c < 4; c++)
                rows[r][c] = across ? s[4 * c + r] : s[4 * r + c];
        for (uint32_t r = 0; r < 4; r++) {
            // A matrix owns sixteen slots, four rows for each of four forms, so form 2 row 3 is at
            // base + 11. The rows of a form are looked up separately and may be bound to scattered
            // registers or not at all.
            const uint32_t slot = base + 4 * f + r;
            const uint32_t reg = slot < kGlSlotStateCount ? slots[slot] : kGlHwUnboundSlot;
            if (reg >= kGlHwConstantRegisters)
                continue; // unbound, or outside the block
            std::memcpy(values[reg], rows[r], sizeof rows[r]);
            dirty[reg >> shift] |= 1u << (reg & low);
            any = true;
        }
    }
    // The flag is raised and not lowered, so a caller can pass the same one through a series of
    // writers and learn whether any of them wrote. It may be null here.
    if (any && written)
        *written = true;
}

// An entry's inverse transposed, refreshed with the context's routine when
// stale.
const float *InverseOf(__GlContext *gc, __GlMatrixEntry *e)
{
    // The inverse is worked out on first need and kept in the entry, so several programs reading
    // the same matrix pay for one inversion. Code that changes the matrix has to set inverseStale,
    // or the old inverse is written.
    if (e->inverseStale) {
        const auto invert = gc->transform.procs.invert ? gc->transform.procs.invert : __glInvertMatrix;
        invert(&e->inverseTransposed, &e->matrix);
        e->inverseStale = 0;
    }
    return e->inverseTransposed.m;
}

void WriteEntry(__GlContext *gc, __GlMatrixEntry *e, uint32_t base, uint32_t forms,
                const __GlHwConstantBlock &block, const uint32_t *slots, bool *written)
{
    if (!e || !(forms & 0xF))
        return;
    // Mask 0xA picks forms 1 and 3, the two that need the inverse. Without them the inversion is
    // saved and the matrix itself is passed as a filler that WriteForms does not read.
    const float *inv = (forms & 0xA) ? InverseOf(gc, e) : e->matrix.m;
    WriteForms(block, slots, base, forms, e->matrix.m, inv, written);
}

} // namespace gl_state_constants

void __glHwWriteMaterialConstants(__GlContext *gc, bool *written, uint32_t bits, const __GlHwConstantBlock &block,
                                  const uint32_t *slots)
{
    const __GlMaterial *faces[2] = {&gc->lighting.front, &gc->lighting.back};
    // The order of each row is also the slot order, five per face with front first, so back
    // specular lands at kGlSlotStateMaterial + 7. Reordering this table would send values to the
    // wrong slots.
    static const uint32_t kBits[2][5] = {
        {kGlDepFrontAmbient, kGlDepFrontDiffuse, kGlDepFrontSpecular, kGlDepFrontEmission, kGlDepFrontShininess},
        {kGlDepBackAmbient, kGlDepBackDiffuse, kGlDepBackSpecular, kGlDepBackEmission, kGlDepBackShininess}};
    for (uint32_t f = 0; f < 2; f++) {
        const __GlMaterial &m = *faces[f];
        const float *values[4] = {m.ambient, m.diffuse, m.specular, m.emission};
        for (uint32_t p = 0; p < 5; p++) {
            if (!(bits & kBits[f][p]))
                continue;
            // Shininess is a single number and has no place in values, which holds four pointers.
            // It is widened to a full register here, and the test on p below keeps index 4 from
            // reading past that array.
            const float shininess[4] = {m.shininess, 0.0f, 0.0f, 1.0f};
            __glHwWriteSlot(block, slots, kGlSlotStateMaterial + 5 * f + p, p < 4 ? values[p] : shininess, written);
        }
    }
    if (bits & kGlDepModelAmbient)
        __glHwWriteSlot(block, slots, kGlSlotStateModelAmbient, gc->lighting.modelAmbient, written);
}

void __glHwWriteSceneColourConstants(__GlContext *gc, bool *written, uint32_t bits,
                                     const __GlHwConstantBlock &block, const uint32_t *slots)
{
    const __GlMaterial *faces[2] = {&gc->lighting.front, &gc->lighting.back};
    const float *a = gc->lighting.modelAmbient;
    for (uint32_t f = 0; f < 2; f++) {
        if (!(bits & (f ? kGlDepBackScene : kGlDepFrontScene)))
            continue;
        const __GlMaterial &m = *faces[f];
        // Emission plus material ambient times model ambient: 0.1 + 0.5 * 0.2 gives 0.2. Alpha is
        // the diffuse alpha alone. The result depends on four separate pieces of state, so a
        // change to any of them makes this register stale.
        const float c[4] = {m.emission[0] + m.ambient[0] * a[0], m.emission[1] + m.ambient[1] * a[1],
                            m.emission[2] + m.ambient[2] * a[2], m.diffuse[3]};
        __glHwWriteSlot(block, slots, kGlSlotStateSceneColour + f, c, written);
    }
}

void __glHwWriteLightConstants(__GlContext *gc, bool *written, uint32_t n, uint32_t bits,
                               const __GlHwConstantBlock &block, const uint32_t *slots)
{
    // A light outside the slot range or outside the context's records is ignored without a write,
    // which also keeps the index below in range.
    if (n >= 8 || n >= kGlLightRecords)
        return;
    const __GlLight &l = gc->lighting.lights[n];
    // Each light has seven consecutive slots, so light 2 starts at +14. This routine fills the
    // first six; the seventh, the half vector, has its own writer.
    const uint32_t base = kGlSlotStateLight + 7 * n;
    if (bits & kGlDepLightAmbient)
        __glHwWriteSlot(block, slots, base + 0, l.ambient, written);
    if (bits & kGlDepLightDiffuse)
        __glHwWriteSlot(block, slots, base + 1, l.diffuse, written);
    if (bits & kGlDepLightSpecular)
        __glHwWriteSlot(block, slots, base + 2, l.specular, written);
    if (bits & kGlDepLightPosition)
        __glHwWriteSlot(block, slots, base + 3, l.eyePosition, written);
    if (bits & kGlDepLightAttenuation) {
        // The spot exponent travels in the fourth component of the attenuation register, so a
        // change of exponent has to be reported under the attenuation bit.
        const float v[4] = {l.constantAttenuation, l.linearAttenuation, l.quadraticAttenuation, l.spotExponent};
        __glHwWriteSlot(block, slots, base + 4, v, written);
    }
    if (bits & kGlDepLightSpot) {
        // The cutoff's cosine from the single-precision factor, in double.
        const double radians = double(l.spotCutoff) * double(0.0174532924f);
        // The direction and the cosine share a register, so either change rewrites both. A cutoff
        // of 60 degrees gives about 0.5, and 180 gives -1.
        const float v[4] = {l.spotDirection[0], l.spotDirection[1], l.spotDirection[2], float(std::cos(radians))};
        __glHwWriteSlot(block, slots, base + 5, v, written);
    }
}

void __glHwWriteLightHalfConstant(__GlContext *gc, bool *written, uint32_t n, const __GlHwConstantBlock &block,
                                  const uint32_t *slots)
{
    if (n >= 8 || n >= kGlLightRecords)
        return;
    const __GlLight &l = gc->lighting.lights[n];
    // The helper also returns the direction to the light, which is not used here. The fourth
    // component is set again after the call so that it is 1 whatever the helper leaves there.
    float direction[3], half[4] = {0, 0, 0, 1.0f};
    __glHwLightHalfVector(l.eyePosition, direction, half);
    half[3] = 1.0f;
    __glHwWriteSlot(block, slots, kGlSlotStateLight + 7 * n + 6, half, written);
}

void __glHwWriteLightProductConstants(__GlContext *gc, bool *written, uint32_t n, uint32_t frontBits,
                                      uint32_t backBits, const __GlHwConstantBlock &block, const uint32_t *slots)
{
    if (n >= 8 || n >= kGlLightRecords)
        return;
    const __GlLight &l = gc->lighting.lights[n];
    const __GlMaterial *faces[2] = {&gc->lighting.front, &gc->lighting.back};
    // The back-face bits lie three places above the front ones. Shifting them down lets one loop
    // test bits 0 to 2 as ambient, diffuse and specular for both faces.
    const uint32_t bits[2] = {frontBits & kGlDepFrontProducts, (backBits & kGlDepBackProducts) >> 3};
    for (uint32_t f = 0; f < 2; f++) {
        const __GlMaterial &m = *faces[f];
        const float *light[3] = {l.ambient, l.diffuse, l.specular};
        const float *material[3] = {m.ambient, m.diffuse, m.specular};
        for (uint32_t p = 0; p < 3; p++) {
            if (!(bits[f] >> p & 1))
                continue;
            // Only red, green and blue are multiplied; alpha is the material's own and the light's
            // alpha plays no part.
            const float v[4] = {light[p][0] * material[p][0], light[p][1] * material[p][1],
                                light[p][2] * material[p][2], material[p][3]};
            // Six slots per light, three for each face: the back specular product of light 1 is at
            // 3 * (2 * 1 + 1) + 2 = 11.
            __glHwWriteSlot(block, slots, kGlSlotStateLightProduct + 3 * (2 * n + f) + p, v, written);
        }
    }
}

void __glHwWriteClipPlaneConstants(__GlContext *gc, bool *written, uint32_t planes, const __GlHwConstantBlock &block,
                                   const uint32_t *slots)
{
    for (uint32_t n = 0; n < 8; n++) {
        if (!(planes >> n & 1))
            continue;
        // A requested plane beyond those the context stores is written as zeros and not skipped,
        // so its register does not keep an earlier value.
        float v[4] = {0, 0, 0, 0};
        if (n < kGlMaxClipPlanes)
            std::memcpy(v, gc->raster.clipPlanes[n], sizeof v);
        __glHwWriteSlot(block, slots, kGlSlotStateClipPlane + n, v, written);
    }
}

void __glHwWriteTexUnitConstants(__GlContext *gc, bool *written, uint32_t u, uint64_t bits,
                                 const __GlHwConstantBlock &block, const uint32_t *slots)
{
    if (u >= 8)
        return;
    const auto &unit = gc->texture.units[u];
    for (uint32_t c = 0; c < 4; c++) {
        // One bit per coordinate starting at 0x200, so the third coordinate is 0x800. It stands
        // for both planes of that coordinate, since they are written together.
        if (!(bits & (0x200u << c)))
            continue;
        // Eight slots per unit, four eye planes and then four object planes: for unit 1 the third
        // coordinate uses +10 and +14.
        __glHwWriteSlot(block, slots, kGlSlotStateTexGen + 8 * u + c, unit.texGen[c].eyePlane, written);
        __glHwWriteSlot(block, slots, kGlSlotStateTexGen + 8 * u + 4 + c, unit.texGen[c].objectPlane, written);
    }
    if (bits & kGlDepTexEnvColour) {
        float v[4];
        // The clamp applies to a local copy, and the rule is looked up at write time. A change of
        // the clamp setting therefore reaches the register only when this routine runs again.
        gl_state_constants::Clamped(unit.env.color, v, gl_state_constants::ColoursClamped(gc));
        __glHwWriteSlot(block, slots, kGlSlotStateTexEnvColour + u, v, written);
    }
}

void __glHwWriteModelviewConstants(__GlContext *gc, bool *written, uint32_t forms, const __GlHwConstantBlock &block,
                                   const uint32_t *slots)
{
    // Only the top of the stack is read. The low four bits of forms choose the forms, and an
    // inverse form may refresh the entry's kept inverse on the way.
    gl_state_constants::WriteEntry(gc, gc->transform.modelview.top, kGlSlotStateModelview, forms, block, slots, written);
}

void __glHwWriteProjectionConstants(__GlContext *gc, bool *written, uint32_t forms,
                                    const __GlHwConstantBlock &block, const uint32_t *slots)
{
    gl_state_constants::WriteEntry(gc, gc->transform.projection.top, kGlSlotStateProjection, forms, block, slots, written);
}

void __glHwWriteMvpConstants(__GlContext *gc, bool *written, uint32_t forms, const __GlHwConstantBlock &block,
                             const uint32_t *slots)
{
    // The combined matrix is stored with the modelview entry, so the projection stack is not
    // consulted. It is used as it stands, which means it has to be up to date before this call.
    const __GlMatrixEntry *e = gc->transform.modelview.top;
    if (!e || !(forms & 0xF))
        return;
    // The combined matrix keeps no inverse: made afresh each time.
    __GlMatrix inverse;
    if (forms & 0xA) {
        // The result starts as the identity, so it has defined contents before the inversion runs.
        // When no inverse form is asked for, this local stays unset and the call below passes the
        // combined matrix in its place.
        __glMakeIdentityMatrix(&inverse);
        // Its kind is not kept either: inverted as a general matrix.
        __GlMatrix combined = e->combined;
        combined.kind = MATRIX_GENERAL;
        __glInvertMatrix(&inverse, &combined);
    }
    gl_state_constants::WriteForms(block, slots, kGlSlotStateMvp, forms, e->combined.m,
                                   (forms & 0xA) ? inverse.m : e->combined.m, written);
}

void __glHwWriteProgramMatrixConstants(__GlContext *gc, bool *written, uint32_t n, uint32_t forms,
                                       const __GlHwConstantBlock &block, const uint32_t *slots)
{
    if (n >= kGlProgramMatrices)
        return;
    // Sixteen slots per matrix, as WriteForms lays them out: form 3 row 1 of program matrix 2 is
    // at 32 + 12 + 1 = 45.
    gl_state_constants::WriteEntry(gc, gc->transform.program[n].top, kGlSlotStateProgramMatrix + 16 * n, forms, block, slots, written);
}

void __glHwWriteTextureMatrixConstants(__GlContext *gc, bool *written, uint32_t u, uint32_t forms,
                                       const __GlHwConstantBlock &block, const uint32_t *slots)
{
    if (u >= 8)
        return;
    // The same sixteen-slot step as for the program matrices, here counted by texture unit.
    gl_state_constants::WriteEntry(gc, gc->transform.texture[u].top, kGlSlotStateTextureMatrix + 16 * u, forms, block, slots, written);
}

void __glHwWriteFogColourConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                  const uint32_t *slots)
{
    float v[4];
    // This path applies the clamp rule. __glHwUpdateExtBoundStateConstants writes the same slot
    // with the stored colour instead, so the two can leave different values for colours outside 0
    // to 1.
    gl_state_constants::Clamped(gc->fog.color, v, gl_state_constants::ColoursClamped(gc));
    __glHwWriteSlot(block, slots, kGlSlotStateFogColour, v, written);
}

void __glHwWriteFogParamsConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                  const uint32_t *slots)
{
    // The fourth component saves the shader a division: start 10 and end 60 give 1 / 50 = 0.02.
    const __GlFogState &f = gc->fog;
    // Start equal to end gives an infinite scale, as GL's own rule does.
    const float v[4] = {f.density, f.start, f.end, 1.0f / (f.end - f.start)};
    __glHwWriteSlot(block, slots, kGlSlotStateFogParams, v, written);
}

void __glHwWritePointConstants(__GlContext *gc, bool *written, uint32_t bits, const __GlHwConstantBlock &block,
                               const uint32_t *slots)
{
    const __GlPointState &p = gc->raster.point;
    if (bits & kGlDepPointSize) {
        // Size, its two limits and the fade threshold share one register, so a change to any of
        // the four rewrites all.
        const float v[4] = {p.size, p.sizeMin, p.sizeMax, p.fadeThreshold};
        __glHwWriteSlot(block, slots, kGlSlotStatePointSize, v, written);
    }
    if (bits & kGlDepPointAttenuation) {
        const float v[4] = {p.attenuation[0], p.attenuation[1], p.attenuation[2], 1.0f};
        __glHwWriteSlot(block, slots, kGlSlotStatePointAttenuation, v, written);
    }
}

void __glHwWriteDepthRangeConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                   const uint32_t *slots)
{
    const float n = gc->raster.depthNear, f = gc->raster.depthFar;
    // The third component is the signed width of the range: 0 and 1 give 1, and a reversed range
    // gives a negative width.
    const float v[4] = {n, f, f - n, 1.0f};
    __glHwWriteSlot(block, slots, kGlSlotStateDepthRange, v, written);
}

void __glHwUpdateExtBoundStateConstants(__GlContext *gc, const __GlHwStateDependencies &deps,
                                        const uint32_t *slots, const __GlHwConstantBlock &b, bool full, bool *w)
{
    // The dirty words are read here and not cleared, so clearing them is left to the caller once
    // everything that depends on them has been updated.
    const __GlDirtyBlock &d = gc->dirty;
    // Counts are capped at eight, the range the per-light and per-unit writers accept.
    const uint32_t lights = deps.lightCount < 8 ? deps.lightCount : 8;
    const uint32_t units = deps.unitCount < 8 ? deps.unitCount : 8;
    constexpr uint32_t kExtFogColour = 0x8;
    // Shared by the full pass and by both dirty paths below, so the choice of products is made in
    // one place.
    auto products = [&](uint32_t n) {
        const uint32_t front = deps.lightExtraBits[2 * n] & kGlDepFrontProducts;
        const uint32_t back = deps.lightExtraBits[2 * n + 1] & kGlDepBackProducts;
        if (front | back)
            __glHwWriteLightProductConstants(gc, w, n, front, back, b, slots);
    };
    auto fog = [&] {
        if (deps.miscBits & kExtFogColour) // as stored: this pass does not clamp it
            __glHwWriteSlot(b, slots, kGlSlotStateFogColour, gc->fog.color, w);
        if (deps.miscBits & kGlDepFogParams)
            __glHwWriteFogParamsConstant(gc, w, b, slots);
    };
    // The argument says which units to consider, and four bits per unit say which forms the
    // program reads: unit 3 uses bits 12 to 15. A unit with no form bits is passed over even if
    // its matrix changed.
    auto textureMatrices = [&](uint64_t which) {
        for (uint32_t u = 0; u < 8; u++)
            if (which >> u & 1)
                if (uint32_t forms = deps.textureMatrixBits >> (4 * u) & 0xF)
                    __glHwWriteTextureMatrixConstants(gc, w, u, forms, b, slots);
    };
    // Eight matrices fit in one word at four bits each, so matrix 10 is found in word 1, bits 8 to
    // 11.
    auto programMatrices = [&](uint32_t which) {
        for (uint32_t i = 0; i < 16; i++)
            if (which >> i & 1)
                if (uint32_t forms = deps.programMatrixBits[i / 8] >> (4 * (i % 8)) & 0xF)
                    __glHwWriteProgramMatrixConstants(gc, w, i, forms, b, slots);
    };
    // A full update ignores the dirty state and writes everything the program depends on, then
    // returns, so the checks below serve the incremental case alone.
    if (full) {
        __glHwWriteMaterialConstants(gc, w, deps.materialBits, b, slots);
        __glHwWriteSceneColourConstants(gc, w, deps.miscBits, b, slots);
        fog();
        for (uint32_t n = 0; n < lights; n++) {
            __glHwWriteLightConstants(gc, w, n, deps.lightBits[n], b, slots);
            if (deps.lightExtraBits[n] & kGlDepLightHalf)
                __glHwWriteLightHalfConstant(gc, w, n, b, slots);
            products(n);
        }
        for (uint32_t u = 0; u < units; u++)
            if (deps.unitBits[u])
                __glHwWriteTexUnitConstants(gc, w, u, deps.unitBits[u], b, slots);
        __glHwWriteClipPlaneConstants(gc, w, deps.clipPlanesUsed, b, slots);
        // One word holds the forms of three matrices: modelview in bits 0 to 3, projection in 16
        // to 19 and the combined matrix in 20 to 23.
        if (deps.matrixBits) {
            __glHwWriteModelviewConstants(gc, w, deps.matrixBits & 0xF, b, slots);
            __glHwWriteProjectionConstants(gc, w, deps.matrixBits >> 16 & 0xF, b, slots);
            __glHwWriteMvpConstants(gc, w, deps.matrixBits >> 20 & 0xF, b, slots);
        }
        textureMatrices(0xFF);
        programMatrices(0xFFFF);
        return;
    }
    if (d.word[kGlDirtyPrimitive] & 0xFF)
        fog();
    const uint32_t material = d.word[kGlDirtyShading] & 0x3FFC4;
    if (material) {
        // The dirty word and materialBits share bit positions, so their intersection is what both
        // changed and is read by the program.
        __glHwWriteMaterialConstants(gc, w, deps.materialBits & material, b, slots);
        // Scene colours and light products are derived from the material, so they are rewritten
        // for whatever the program reads, without working out which part of the material changed.
        __glHwWriteSceneColourConstants(gc, w, deps.miscBits, b, slots);
        for (uint32_t n = 0; n < lights; n++)
            products(n);
    }
    const uint32_t changedLights = d.word[kGlDirtyLightMask] & deps.lightsUsed;
    for (uint32_t n = 0; n < lights; n++) {
        if (!(changedLights >> n & 1))
            continue;
        const uint32_t lw = d.light[n];
        // Each light's dirty word uses the same bits as lightBits, so a changed value that the
        // program does not read costs nothing.
        __glHwWriteLightConstants(gc, w, n, deps.lightBits[n] & lw, b, slots);
        // The half vector is computed from the eye position, so a change of position is what makes
        // it stale.
        if ((deps.lightExtraBits[n] & kGlDepLightHalf) && (lw & kGlDepLightPosition))
            __glHwWriteLightHalfConstant(gc, w, n, b, slots);
        // If the material changed too, the products of all lights in use were already rewritten
        // above, so this would repeat the work. Attenuation and spot changes do not enter the
        // products.
        if (!material && (lw & (kGlDepLightAmbient | kGlDepLightDiffuse | kGlDepLightSpecular)))
            products(n);
    }
    const uint64_t changedUnits = d.unitMask & deps.unitsUsed;
    for (uint32_t u = 0; u < units; u++)
        if ((changedUnits >> u & 1) && (d.unit[u][0] & deps.unitBits[u]))
            __glHwWriteTexUnitConstants(gc, w, u, d.unit[u][0] & deps.unitBits[u], b, slots);
    // One changed plane among those in use rewrites all of them, since the writer receives the
    // whole mask of used planes.
    if (d.word[kGlDirtyClipPlanes] & deps.clipPlanesUsed)
        __glHwWriteClipPlaneConstants(gc, w, deps.clipPlanesUsed, b, slots);
    // A program that reads none of these matrices gets zero here, and all three tests below then
    // fail.
    const uint32_t ms = deps.matrixBits ? d.word[kGlDirtyMultisample] : 0;
    if ((ms & kGlMsModelview) && (deps.matrixBits & 0xF))
        __glHwWriteModelviewConstants(gc, w, deps.matrixBits & 0xF, b, slots);
    if ((ms & kGlMsProjection) && (deps.matrixBits >> 16 & 0xF))
        __glHwWriteProjectionConstants(gc, w, deps.matrixBits >> 16 & 0xF, b, slots);
    // The combined matrix depends on both factors, so a change to either one is enough.
    if ((ms & (kGlMsModelview | kGlMsProjection)) && (deps.matrixBits >> 20 & 0xF))
        __glHwWriteMvpConstants(gc, w, deps.matrixBits >> 20 & 0xF, b, slots);
    // The outer test saves the scan when the program reads no texture matrix or no unit changed.
    // The loop then keeps the units whose own dirty word names the matrix, since a unit can change
    // for other reasons.
    if (deps.textureMatrixBits && (d.unitMask & 0xFF)) {
        uint64_t matrixUnits = 0;
        for (uint32_t u = 0; u < 8; u++)
            if ((d.unitMask >> u & 1) && (d.unit[u][0] & kGlUnitTextureMatrix))
                matrixUnits |= uint64_t(1) << u;
        textureMatrices(matrixUnits);
    }
    // The dirty bit says that some program matrix changed, and programMatrixChanged says which.
    // The lambda narrows that to the matrices and forms the program reads.
    if (d.word[kGlDirtyPrograms] & kGlProgProgramMatrix)
        programMatrices(gc->transform.programMatrixChanged);
}
