// The fixed-function transform constants (tcl.h).
#include "hw/tcl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"

// Answers whether the vertex shader cache could be set up. The constants are usable either way,
// and __glHwTermTclState copes with a cache that has no pool.
bool __glHwInitTclState(__GlHwTclState *tcl)
{
    std::memset(tcl, 0, sizeof *tcl);
    const float vector[4] = {0.0f, 0.5f, 1.0f, -1.0f};
    __glHwSetTclConstant(tcl, kGlTclConstantVector, vector);
    // Marks all registers as changed, including those that merely hold zeros, since the hardware
    // has been given none of them yet.
    for (uint32_t &word : tcl->dirty)
        word = 0xFFFFFFFFu;
    // Zero is a real slot, so the memset above cannot stand for "no slot"; -1 does.
    for (int8_t &slot : tcl->lightSlot)
        slot = -1;
    // No shader is generated into the cache yet: nothing for the hook to free.
    return __glHwInitVsCache(&tcl->vsCache, kGlVsCacheEntries, nullptr, nullptr);
}

void __glHwTermTclState(__GlHwTclState *tcl)
{
    if (tcl->vsCache.pool)
        __glHwTermVsCache(&tcl->vsCache);
}

// The common way into the register file. An index past the end is ignored. Each dirty word covers
// 16 registers, so register 37 sets bit 5 of word 2. The bit is set even if the value did not
// change.
void __glHwSetTclConstant(__GlHwTclState *tcl, uint32_t c, const float v[4])
{
    if (c >= kGlTclRegisters)
        return;
    std::memcpy(tcl->constants[c], v, sizeof tcl->constants[c]);
    tcl->dirty[c / 16] |= 1u << (c % 16);
}

namespace
{

// Row r of a GL matrix (its elements are stored column by column).
void TclMatrixRow(const float m[16], uint32_t r, float out[4])
{
    // With column storage, row 1 consists of elements 1, 5, 9 and 13.
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = m[4 * c + r];
}

} // namespace

// Writes the rows of the top modelview matrix and of its combined matrix side by side. Without a
// stack top both the registers and the derived bits stay as they were.
void __glHwSetModelviewConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlMatrixEntry *top = gc->transform.modelview.top;
    if (!top)
        return;
    float row[4];
    for (uint32_t r = 0; r < 4; ++r) {
        TclMatrixRow(top->matrix.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelview + r, row);
        TclMatrixRow(top->combined.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelviewProjection + r, row);
    }
    // Because bit 0 is cleared here, callers that want further derived work raise their bits after
    // this call, not before.
    tcl->derived &= ~1u;
}

namespace
{

// Fills five registers in a row from first: diffuse, specular, emission, ambient, and shininess in
// x. The front and back blocks share this layout.
void SetTclMaterial(__GlHwTclState *tcl, const __GlMaterial &m, uint32_t first)
{
    __glHwSetTclConstant(tcl, first, m.diffuse);
    __glHwSetTclConstant(tcl, first + 1, m.specular);
    __glHwSetTclConstant(tcl, first + 2, m.emission);
    __glHwSetTclConstant(tcl, first + 3, m.ambient);
    const float shininess[4] = {m.shininess, 0.0f, 0.0f, 0.0f};
    __glHwSetTclConstant(tcl, first + 4, shininess);
}

// c = material ambient x model ambient (xyz), and that plus the emission.
void SetTclSceneColours(__GlHwTclState *tcl, const __GlMaterial &m, const float model[4], uint32_t product,
                     uint32_t scene, bool ambient, bool withEmission)
{
    // Computed even when the product itself is not written, because the scene colour is built on
    // it.
    float p[4] = {m.ambient[0] * model[0], m.ambient[1] * model[1], m.ambient[2] * model[2], 0.0f};
    if (ambient)
        __glHwSetTclConstant(tcl, product, p);
    if (withEmission) {
        const float c[4] = {p[0] + m.emission[0], p[1] + m.emission[1], p[2] + m.emission[2], 0.0f};
        __glHwSetTclConstant(tcl, scene, c);
    }
}

} // namespace

// The material enters both the scene colours and the light products, so those are marked for
// __glHwUpdateTclConstants. Masks 0 to 2 are the front ambient, diffuse and specular products;
// 0xFF asks for them at all eight slots.
void __glHwSetFrontMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    SetTclMaterial(tcl, gc->lighting.front, kGlTclFrontMaterial);
    tcl->derived |= kGlTclDeriveFrontAmbient | kGlTclDeriveFrontScene | kGlTclDeriveLightProducts;
    tcl->productMask[0] = tcl->productMask[1] = tcl->productMask[2] = 0xFF;
}

// The back face's counterpart, with product masks 3 to 5.
void __glHwSetBackMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    SetTclMaterial(tcl, gc->lighting.back, kGlTclBackMaterial);
    tcl->derived |= kGlTclDeriveBackAmbient | kGlTclDeriveBackScene | kGlTclDeriveLightProducts;
    tcl->productMask[3] = tcl->productMask[4] = tcl->productMask[5] = 0xFF;
}

namespace
{

bool TclAnyRgb(const float c[4])
{
    return c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f;
}

// One light's activity and kind from the context.
void TclClassifyLight(__GlHwTclState *tcl, const __GlContext *gc, uint32_t i)
{
    const __GlLight &l = gc->lighting.lights[i];
    // An enabled light whose three colours are black adds nothing, so it counts as inactive and
    // takes no slot.
    const bool active =
        gc->enables.lightEnable[i] && (TclAnyRgb(l.ambient) || TclAnyRgb(l.diffuse) || TclAnyRgb(l.specular));
    uint8_t kind = 0;
    if (l.eyePosition[3] != 0.0f)
        kind |= kGlTclLightPositional;
    // A cutoff of 180 degrees is GL's value for a light without a cone.
    if (l.spotCutoff != 180.0f)
        kind |= kGlTclLightSpotKind;
    if (TclAnyRgb(l.specular))
        kind |= kGlTclLightSpecularKind;
    tcl->lightKind[i] = kind;
    const uint8_t bit = uint8_t(1u << i);
    tcl->activeLights = active ? tcl->activeLights | bit : tcl->activeLights & ~bit;
    const bool specular = active && (kind & kGlTclLightSpecularKind);
    tcl->specularLights = specular ? tcl->specularLights | bit : tcl->specularLights & ~bit;
    // An active light keeps its previous slot here, so that __glHwSetLightConstants can tell
    // whether it moved.
    if (!active)
        tcl->lightSlot[i] = -1;
}

// Compares only the number of lights per kind. Two lights that swap kinds leave the counts equal
// and give false, though their slots change; __glHwSetLightConstants notices that itself.
bool TclCountLightKinds(__GlHwTclState *tcl)
{
    uint8_t counts[8] = {};
    for (uint32_t i = 0; i < kGlTclLights; i++)
        if (tcl->activeLights >> i & 1)
            counts[tcl->lightKind[i]]++;
    const bool changed = std::memcmp(counts, tcl->kindCount, sizeof counts) != 0;
    std::memcpy(tcl->kindCount, counts, sizeof counts);
    return changed;
}

} // namespace

bool __glHwClassifyLights(__GlHwTclState *tcl, const __GlContext *gc)
{
    for (uint32_t i = 0; i < kGlTclLights; i++)
        TclClassifyLight(tcl, gc, i);
    return TclCountLightKinds(tcl);
}

// Reclassifies just the lights whose dirty bits can alter activity or kind, then recounts. It
// reads the context's dirty words, so it has to run before they are cleared.
bool __glHwUpdateLightKinds(__GlHwTclState *tcl, const __GlContext *gc)
{
    // The enable, the colours, the position and the cutoff decide.
    constexpr uint32_t kDeciding = kGlLightEnable | kGlLightAmbient | kGlLightDiffuse | kGlLightSpecular |
                                   kGlLightPosition | kGlLightSpotCutoff;
    const uint32_t mask = gc->dirty.word[kGlDirtyLightMask];
    for (uint32_t i = 0; i < kGlTclLights; i++)
        if ((mask >> i & 1) && (gc->dirty.light[i] & kDeciding))
            TclClassifyLight(tcl, gc, i);
    return TclCountLightKinds(tcl);
}

void __glHwLightKindWords(const __GlHwTclState *tcl, uint32_t *low, uint32_t *high)
{
    *low = *high = 0;
    // Splits each count into two 2-bit fields, one per word. Five lights of kind 3 (binary 101)
    // put 1 into bits 6-7 of both words, 0x40 each; a count of 8 puts 0 in low and 2 in high.
    for (uint32_t k = 0; k < 8; k++) {
        *low |= uint32_t(tcl->kindCount[k] & 3) << (2 * k);
        *high |= uint32_t(tcl->kindCount[k] >> 2 & 3) << (2 * k);
    }
}

// Packs active lights by kind, in light order within a kind, and writes the values that changed.
// The counts must match the current kinds, so classification has to come first.
void __glHwSetLightConstants(__GlHwTclState *tcl, const __GlContext *gc, bool all)
{
    uint32_t next[8], first = 0;
    for (uint32_t k = 0; k < 8; k++) {
        // Running sums give each kind its first slot: with two lights of kind 0 and one of kind 3,
        // kind 0 starts at slot 0 and kind 3 at slot 2.
        next[k] = first;
        first += tcl->kindCount[k];
    }
    const uint32_t dirtyMask = gc->dirty.word[kGlDirtyLightMask];
    for (uint32_t i = 0; i < kGlTclLights; i++) {
        if (!(tcl->activeLights >> i & 1))
            continue;
        const uint32_t e = next[tcl->lightKind[i]]++;
        // Keeps the writes inside the light registers should the counts not match the kinds.
        if (e >= kGlTclLights)
            continue;
        const __GlLight &l = gc->lighting.lights[i];
        // A light that moved finds another light's values at its new slot, so its dirty bits are
        // not enough and everything is rewritten.
        const bool moved = all || tcl->lightSlot[i] != int8_t(e);
        const uint32_t d = moved ? 0xFFFFFFFFu : (dirtyMask >> i & 1) ? gc->dirty.light[i] : 0u;
        const uint8_t bit = uint8_t(1u << e);
        if (d & kGlLightAmbient) {
            __glHwSetTclConstant(tcl, kGlTclLightAmbient + e, l.ambient);
            // Product masks are indexed by slot e, not by light i, and a light colour concerns
            // both the front and the back product.
            tcl->productMask[0] |= bit, tcl->productMask[3] |= bit;
        }
        if (d & kGlLightDiffuse) {
            __glHwSetTclConstant(tcl, kGlTclLightDiffuse + e, l.diffuse);
            tcl->productMask[1] |= bit, tcl->productMask[4] |= bit;
        }
        if (d & kGlLightSpecular) {
            __glHwSetTclConstant(tcl, kGlTclLightSpecular + e, l.specular);
            tcl->productMask[2] |= bit, tcl->productMask[5] |= bit;
        }
        if (d & (kGlLightAmbient | kGlLightDiffuse | kGlLightSpecular))
            tcl->derived |= kGlTclDeriveLightProducts;
        if (d & kGlLightPosition) {
            float position[4] = {l.eyePosition[0], l.eyePosition[1], l.eyePosition[2], 1.0f};
            float half[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (l.eyePosition[3] != 0.0f) {
                // A point in space: its homogeneous coordinates divided out.
                // The shader forms its half vector per vertex.
                const float w = l.eyePosition[3];
                // Position (2, 4, 6, 2) becomes (1, 2, 3) with w left at 1; the half vector
                // register is written as zero.
                position[0] /= w, position[1] /= w, position[2] /= w;
            } else {
                // A direction: normalised, with its half vector to the viewer.
                float direction[3];
                __glHwLightHalfVector(position, direction, half);
                position[0] = direction[0], position[1] = direction[1], position[2] = direction[2];
                // A w of 0 marks the constant as a direction, against 1 for a point in space.
                position[3] = 0.0f;
            }
            __glHwSetTclConstant(tcl, kGlTclLightPosition + e, position);
            __glHwSetTclConstant(tcl, kGlTclLightHalf + e, half);
        }
        if (d & (kGlLightConstantAttenuation | kGlLightLinearAttenuation | kGlLightQuadraticAttenuation |
                 kGlLightSpotExponent)) {
            // The spot exponent shares this register with the three attenuation factors, so a
            // change to any of the four rewrites it.
            const float v[4] = {l.constantAttenuation, l.linearAttenuation, l.quadraticAttenuation, l.spotExponent};
            __glHwSetTclConstant(tcl, kGlTclLightAttenuation + e, v);
        }
        if (d & (kGlLightSpotDirection | kGlLightSpotCutoff)) {
            // The cutoff is turned from degrees into a cosine: 60 gives about 0.5, and 180 about
            // -1, the lowest value a cosine can take.
            const double radians = double(l.spotCutoff) * double(0.01745329238474369f);
            const float v[4] = {l.spotDirection[0], l.spotDirection[1], l.spotDirection[2],
                                float(std::cos(radians))};
            __glHwSetTclConstant(tcl, kGlTclLightSpot + e, v);
        }
        // Recorded only after the comparison above, and needed by SetTclLightProducts to find the
        // light's registers.
        tcl->lightSlot[i] = int8_t(e);
    }
}

void __glHwSetPointConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t targetClass)
{
    const __GlPointState &p = gc->raster.point;
    constexpr uint32_t kNoTarget = 7;
    // The unrounded size is used only with multisampling enabled and a target class other than 7;
    // otherwise the rounded size applies.
    const float size[4] = {gc->enables.multisample && targetClass != kNoTarget ? p.size : p.roundedSize, 0.0f,
                           0.0f, 0.0f};
    __glHwSetTclConstant(tcl, kGlTclPointSize, size);
    const float attenuation[4] = {p.attenuation[0], p.attenuation[1], p.attenuation[2], 0.0f};
    __glHwSetTclConstant(tcl, kGlTclPointAttenuation, attenuation);
}

void __glHwSetOffsetConstant(__GlHwTclState *tcl, const __GlContext *gc, bool depthTarget)
{
    if (!depthTarget)
        return;
    float v[4];
    // Only z belongs to the offset, so the register is read back first to keep its other three
    // components. Without a depth target the old constant stays. Two units give 2 / 65535, about
    // 0.00003.
    std::memcpy(v, tcl->constants[kGlTclOffset], sizeof v);
    v[2] = gc->raster.polygon.offsetUnits / 65535.0f;
    __glHwSetTclConstant(tcl, kGlTclOffset, v);
}

void __glHwSetTexGenConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t unit, uint32_t coords)
{
    if (unit >= kGlTclUnits)
        return;
    // Bit c of coords selects S, T, R or Q. Each coordinate has eight consecutive registers, one
    // per unit, so T on unit 2 lands at offset 8 + 2 = 10 in both plane blocks.
    for (uint32_t c = 0; c < 4; c++)
        if (coords >> c & 1) {
            const __GlTexGen &g = gc->texture.units[unit].texGen[c];
            __glHwSetTclConstant(tcl, kGlTclObjectPlanes + 8 * c + unit, g.objectPlane);
            __glHwSetTclConstant(tcl, kGlTclEyePlanes + 8 * c + unit, g.eyePlane);
        }
}

void __glHwSetTextureMatrixConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t unit)
{
    if (unit >= kGlTclUnits)
        return;
    const __GlMatrixEntry *top = gc->transform.texture[unit].top;
    // An identity matrix is not written, so the unit's four registers may still hold an older
    // matrix afterwards.
    if (!top || top->matrix.kind == MATRIX_IDENTITY)
        return;
    float row[4];
    for (uint32_t r = 0; r < 4; ++r) {
        TclMatrixRow(top->matrix.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclTextureMatrix + 4 * unit + r, row);
    }
}

void __glHwSetModelAmbientConstant(__GlHwTclState *tcl, const __GlContext *gc)
{
    __glHwSetTclConstant(tcl, kGlTclModelAmbient, gc->lighting.modelAmbient);
    // The model ambient enters the ambient product and the scene colour of both faces; the light
    // products do not depend on it.
    tcl->derived |= kGlTclDeriveFrontAmbient | kGlTclDeriveFrontScene | kGlTclDeriveBackAmbient |
                    kGlTclDeriveBackScene;
}

namespace
{

// The products of the lights in each product mask, at their slots.
void SetTclLightProducts(__GlHwTclState *tcl, const __GlContext *gc)
{
    // One row ties a product mask to its first register and to the material and light colours to
    // multiply.
    struct Product {
        uint32_t first;
        const float *(*material)(const __GlContext *);
        const float *(*light)(const __GlLight &);
    };
    // The row order has to follow the productMask indices that the material and light setters use:
    // front ambient, diffuse, specular, then the same for back.
    static const Product kProducts[kGlTclProductMasks] = {
        {kGlTclFrontAmbientProducts, [](const __GlContext *c) -> const float * { return c->lighting.front.ambient; },
         [](const __GlLight &l) -> const float * { return l.ambient; }},
        {kGlTclFrontDiffuseProducts, [](const __GlContext *c) -> const float * { return c->lighting.front.diffuse; },
         [](const __GlLight &l) -> const float * { return l.diffuse; }},
        {kGlTclFrontSpecularProducts,
         [](const __GlContext *c) -> const float * { return c->lighting.front.specular; },
         [](const __GlLight &l) -> const float * { return l.specular; }},
        {kGlTclBackAmbientProducts, [](const __GlContext *c) -> const float * { return c->lighting.back.ambient; },
         [](const __GlLight &l) -> const float * { return l.ambient; }},
        {kGlTclBackDiffuseProducts, [](const __GlContext *c) -> const float * { return c->lighting.back.diffuse; },
         [](const __GlLight &l) -> const float * { return l.diffuse; }},
        {kGlTclBackSpecularProducts, [](const __GlContext *c) -> const float * { return c->lighting.back.specular; },
         [](const __GlLight &l) -> const float * { return l.specular; }},
    };
    for (uint32_t p = 0; p < kGlTclProductMasks; p++) {
        const uint8_t mask = tcl->productMask[p];
        // The mask is consumed even for slots without a light. Nothing is lost, because a light
        // that later takes such a slot counts as moved and raises its mask bits again.
        tcl->productMask[p] = 0;
        if (!mask)
            continue;
        const float *m = kProducts[p].material(gc);
        for (uint32_t i = 0; i < kGlTclLights; i++) {
            const int8_t e = tcl->lightSlot[i];
            if (!(tcl->activeLights >> i & 1) || e < 0 || !(mask >> e & 1))
                continue;
            const float *l = kProducts[p].light(gc->lighting.lights[i]);
            const float v[4] = {l[0] * m[0], l[1] * m[1], l[2] * m[2], 0.0f};
            __glHwSetTclConstant(tcl, kProducts[p].first + uint32_t(e), v);
        }
    }
}

} // namespace

// Computes the constants that combine several pieces of state, after the setters have stored the
// plain ones. The light products rely on lightSlot, so __glHwSetLightConstants must run first.
void __glHwUpdateTclConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    // A copy decides what is done, since __glHwSetModelviewConstants clears a bit of the original
    // on the way.
    const uint32_t f = tcl->derived;
    if (f & kGlTclDeriveModelviewProjection)
        __glHwSetModelviewConstants(tcl, gc);
    const float *model = gc->lighting.modelAmbient;
    SetTclSceneColours(tcl, gc->lighting.front, model, kGlTclFrontAmbientProduct, kGlTclFrontSceneColour,
                    f & kGlTclDeriveFrontAmbient, f & kGlTclDeriveFrontScene);
    SetTclSceneColours(tcl, gc->lighting.back, model, kGlTclBackAmbientProduct, kGlTclBackSceneColour,
                    f & kGlTclDeriveBackAmbient, f & kGlTclDeriveBackScene);
    if (f & kGlTclDeriveLightProducts)
        SetTclLightProducts(tcl, gc);
    const __GlMatrixEntry *top = gc->transform.modelview.top;
    if ((f & kGlTclDeriveNormalMatrix) && top && gc->transform.procs.invert) {
        // The matrix procedure gives the inverse transposed: its columns,
        // stored one after the other, are the inverse's rows.
        __GlMatrix inverseTransposed;
        gc->transform.procs.invert(&inverseTransposed, &top->matrix);
        const float *m = inverseTransposed.m;
        float scale = 1.0f;
        if (gc->enables.rescaleNormal) {
            // The third row's length gives the rescale factor. A modelview that scales by 2 has
            // the inverse row (0, 0, 0.5), so the sum is 0.25 and the factor 2, which restores
            // unit length. A zero row keeps the factor 1.
            const float sum = m[8] * m[8] + m[9] * m[9] + m[10] * m[10];
            scale = sum > 0.0f ? 1.0f / std::sqrt(sum) : 1.0f;
        }
        for (uint32_t r = 0; r < 3; ++r) {
            const float row[4] = {m[4 * r] * scale, m[4 * r + 1] * scale, m[4 * r + 2] * scale, 0.0f};
            __glHwSetTclConstant(tcl, kGlTclNormalMatrix + r, row);
        }
    }
    tcl->derived = 0;
}

// Rewrites the constants from the context without looking at its dirty bits. Point size and
// polygon offset are not included, because they depend on the render targets; the caller sets
// them.
void __glHwResetTclConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const float vector[4] = {0.0f, 0.5f, 1.0f, -1.0f};
    __glHwSetTclConstant(tcl, kGlTclConstantVector, vector);
    __glHwSetFogConstants(tcl, gc);
    __glHwSetModelviewConstants(tcl, gc);
    __glHwSetModelAmbientConstant(tcl, gc);
    __glHwSetFrontMaterialConstants(tcl, gc);
    __glHwSetBackMaterialConstants(tcl, gc);
    // Classification fills the counts from which the next call assigns slots, so these two cannot
    // change places.
    __glHwClassifyLights(tcl, gc);
    __glHwSetLightConstants(tcl, gc, true);
    for (uint32_t u = 0; u < kGlTclUnits; u++) {
        __glHwSetTexGenConstants(tcl, gc, u, 0xF);
        __glHwSetTextureMatrixConstants(tcl, gc, u);
    }
    // Raised last, because the modelview setter above clears bit 0.
    tcl->derived |= kGlTclDeriveModelviewProjection | kGlTclDeriveNormalMatrix | kGlTclDeriveLightProducts;
}

// Brings the constants up to date with the context's dirty bits and finishes with the derived
// ones. Except on the full reset it does not refresh the light kinds, so __glHwUpdateLightKinds or
// __glHwClassifyLights must have run before it on the same dirty state.
void __glHwValidateTclState(__GlContext *gc)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwTclState *tcl = &hw->tcl;
    const __GlDirtyBlock &d = gc->dirty;
    const uint32_t primitive = d.word[kGlDirtyPrimitive];
    const bool depthTarget = hw->state.targets.depth != nullptr;
    // A full reset includes what the dirty bits could ask for, hence the early return.
    if (hw->state.previousKinds[kGlHwStageVertex] != kGlHwKindFixed) {
        // Nothing was kept while another kind of vertex stage ran.
        __glHwResetTclConstants(tcl, gc);
        __glHwSetPointConstants(tcl, gc, hw->state.targets.formatClass);
        __glHwSetOffsetConstant(tcl, gc, depthTarget);
        __glHwUpdateTclConstants(tcl, gc);
        return;
    }
    if (primitive & 0xFF)
        __glHwSetFogConstants(tcl, gc);
    if (primitive & (kGlPrimPointSize | kGlPrimPointSizeMin | kGlPrimPointSizeMax | kGlPrimPointFadeThreshold |
                     kGlPrimPointAttenuation | kGlPrimPointSmooth | kGlPrimPointSprite | kGlPrimPointSpriteOrigin))
        __glHwSetPointConstants(tcl, gc, hw->state.targets.formatClass);
    if (primitive & kGlPrimPolygonOffset)
        __glHwSetOffsetConstant(tcl, gc, depthTarget);
    const uint32_t ms = d.word[kGlDirtyMultisample];
    if (ms & kGlMsModelview) {
        __glHwSetModelviewConstants(tcl, gc);
        // Must follow the setter, which clears bit 0; the normal matrix is derived from the
        // modelview as well.
        tcl->derived |= kGlTclDeriveModelviewProjection | kGlTclDeriveNormalMatrix;
    }
    // A projection change alone does not touch the normal matrix, so only the combined rows are
    // asked for.
    if (ms & kGlMsProjection)
        tcl->derived |= kGlTclDeriveModelviewProjection;
    const uint32_t shading = d.word[kGlDirtyShading];
    const bool lighting = gc->enables.lighting != 0;
    // Lighting switched on: the light values changed while it was off were
    // not kept.
    if ((shading & kGlShadeLighting) && lighting)
        __glHwSetLightConstants(tcl, gc, true);
    if (shading & kGlShadeModelAmbient)
        __glHwSetModelAmbientConstant(tcl, gc);
    constexpr uint32_t kFront = kGlShadeFrontEmission | kGlShadeFrontSpecular | kGlShadeFrontShininess |
                                kGlShadeFrontAmbient | kGlShadeFrontDiffuse;
    constexpr uint32_t kBack = kGlShadeBackEmission | kGlShadeBackSpecular | kGlShadeBackShininess |
                               kGlShadeBackAmbient | kGlShadeBackDiffuse;
    if (shading & kFront)
        __glHwSetFrontMaterialConstants(tcl, gc);
    if (shading & kBack)
        __glHwSetBackMaterialConstants(tcl, gc);
    // Skipped when lighting was just switched on, since the full rewrite above has already covered
    // the lights.
    if ((d.word[kGlDirtyLightMask] & 0xFF) && lighting && !(shading & kGlShadeLighting))
        __glHwSetLightConstants(tcl, gc, false);
    constexpr uint32_t kPlanes = kGlUnitTexGenModeS | kGlUnitTexGenModeT | kGlUnitTexGenModeR | kGlUnitTexGenModeQ;
    // Visits the set bits from the lowest up, clearing one per turn: a mask of 101 binary handles
    // units 0 and 2.
    for (uint64_t units = d.unitMask & 0xFF; units; units &= units - 1) {
        const uint32_t u = uint32_t(__builtin_ctzll(units));
        const uint32_t w0 = d.unit[u][0];
        // The division moves the four mode bits down to bits 0 to 3, where
        // __glHwSetTexGenConstants expects S to Q. It relies on the flags being adjacent and in
        // that order; T and Q together give 1010 binary.
        if (w0 & kPlanes)
            __glHwSetTexGenConstants(tcl, gc, u, (w0 & kPlanes) / kGlUnitTexGenModeS);
        if (w0 & kGlUnitTextureMatrix)
            __glHwSetTextureMatrixConstants(tcl, gc, u);
    }
    if (tcl->derived)
        __glHwUpdateTclConstants(tcl, gc);
}

void __glHwSetFogConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlFogState &fog = gc->fog;
    const float range = fog.end - fog.start;
    float v[4];
    v[0] = static_cast<float>(static_cast<double>(fog.density) * 1.4426950216293335);
    v[2] = fog.density;
    // Equal start and end would divide by zero. The pair 1 and 0 stands in and gives a linear fog
    // factor of 1 at any distance.
    if (range == 0.0f) {
        v[1] = 1.0f;
        v[3] = 0.0f;
    } else {
        // The linear factor (end - z) / range becomes v[1] - z * v[3]. For start 10 and end 110
        // that is 1.1 and 0.01, so z = 60 gives 0.5.
        v[1] = fog.end / range;
        v[3] = 1.0f / range;
    }
    __glHwSetTclConstant(tcl, kGlTclFog, v);
}

// Packs the modes into 11 bits: three each for S, T and R, two for Q. S object linear, T eye
// linear, R off and Q eye linear give 1 + (2 << 3) + (2 << 9) = 0x411. Disabled coordinates and
// unknown modes give 0.
uint32_t __glHwTexGenCode(const uint32_t mode[4], const bool enabled[4])
{
    auto codeOf = [](uint32_t m) -> uint32_t {
        switch (m) {
        case gl::GL_OBJECT_LINEAR:
            return 1;
        case gl::GL_EYE_LINEAR:
            return 2;
        case gl::GL_SPHERE_MAP:
            return 3;
        case gl::GL_REFLECTION_MAP:
            return 4;
        case gl::GL_NORMAL_MAP:
            return 5;
        default:
            return 0;
        }
    };
    uint32_t code = 0;
    for (uint32_t c = 0; c < 3; ++c)
        if (enabled[c])
            code |= codeOf(mode[c]) << (3 * c);
    const uint32_t q = enabled[3] ? codeOf(mode[3]) : 0;
    // Q has only two bits, enough for the two linear modes; codes 3 to 5 would spill over and are
    // dropped.
    if (q == 1 || q == 2)
        code |= q << 9;
    return code;
}

// Stores a unit's code in its place in the cache key, leaving the neighbouring fields alone. A
// unit above 7 changes nothing. The key must have at least six words.
void __glHwSetTexGenKeyCode(uint32_t key[kGlTclKeyWords], uint32_t unit, uint32_t code)
{
    // Key words are counted from 1.
    auto put = [key](uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
        // The old field is cleared before the new value goes in, so a key can be updated
        // repeatedly without leftover bits.
        const uint32_t mask = ((1u << bits) - 1) << shift;
        key[word - 1] = (key[word - 1] & ~mask) | ((value << shift) & mask);
    };
    code &= 0x7FF;
    switch (unit) {
    case 0:
        put(2, 16, 11, code);
        break;
    case 1:
        put(4, 0, 11, code);
        break;
    case 2:
        put(4, 11, 11, code);
        break;
    case 3:
        // Only ten bits are left in this word, so bit 10 moves to word 6. Code 0x411 puts 0x011
        // here from bit 22 up and a 1 into bit 11 of word 6; unit 6 is split the same way.
        put(4, 22, 10, code);
        put(6, 11, 1, code >> 10);
        break;
    case 4:
        put(5, 0, 11, code);
        break;
    case 5:
        put(5, 11, 11, code);
        break;
    case 6:
        put(5, 22, 10, code);
        put(6, 12, 1, code >> 10);
        break;
    case 7:
        put(6, 0, 11, code);
        break;
    default:
        break;
    }
}

// Halving the bits of the float gives a first estimate, which two Newton steps folded into one
// expression then sharpen. An exact estimate makes t = 1 and l = 2, and the formula returns y0
// unchanged. Meant for x above zero, which both callers here test first.
float __glHwInverseSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const uint32_t estimate = 0x5F375A00u - (bits >> 1);
    float y0;
    std::memcpy(&y0, &estimate, 4);
    const float t = y0 * (x * y0);
    const float l = 3.0f - t;
    return (12.0f - l * (t * l)) * (l * (y0 * 0.0625f));
}

// Normalises the vector to the light and forms the half vector with a viewer along +z. Position
// (0, 0, 5) gives the direction (0, 0, 1), then g = 2, h = 4 and the half vector (0, 0, 1).
void __glHwLightHalfVector(const float position[3], float direction[3], float half[3])
{
    float d[3] = {position[0], position[1], position[2]};
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Written as a negated comparison so that a NaN takes this branch together with the zero
    // vector.
    if (!(a > 0.0f)) {
        direction[0] = direction[1] = direction[2] = 0.0f;
        half[0] = half[1] = 0.0f;
        half[2] = 1.0f;
        return;
    }
    if (a != 1.0f) {
        const float s = __glHwInverseSqrt(a);
        d[0] *= s, d[1] *= s, d[2] *= s;
    }
    direction[0] = d[0], direction[1] = d[1], direction[2] = d[2];
    const float g = d[2] + 1.0f;
    // For a unit direction, the squared length of direction plus (0, 0, 1) is 2 + 2z, so this is
    // the value to take the inverse root of.
    const float h = 2.0f * g;
    // A light straight behind, direction (0, 0, -1), has no half vector; it gets zero instead of a
    // division by zero.
    if (!(h > 0.0f)) {
        half[0] = half[1] = half[2] = 0.0f;
    } else if (h == 1.0f) {
        half[0] = d[0], half[1] = d[1], half[2] = g;
    } else {
        const float s = __glHwInverseSqrt(h);
        half[0] = d[0] * s, half[1] = d[1] * s, half[2] = g * s;
    }
}

// Copies 16 registers of four floats, the same grouping that one dirty word covers, so group g
// belongs to dirty[g]. A group past the end is filled with zeros.
void __glHwCopyTclGroup(const __GlHwTclState *tcl, uint32_t group, float out[64])
{
    if (group >= kGlTclRegisters / 16) {
        std::memset(out, 0, 64 * sizeof(float));
        return;
    }
    std::memcpy(out, tcl->constants[16 * group], 64 * sizeof(float));
}

bool __glHwInitVsCache(__GlHwVsCache *cache, uint32_t capacity, __GlHwVsCacheFree freeShader, void *context)
{
    // Cleared before the checks, so a failed call leaves a cache without a pool, from which adding
    // returns null.
    std::memset(cache, 0, sizeof *cache);
    if (capacity == 0 || capacity > kGlVsCacheEntries)
        return false;
    cache->pool = static_cast<uint8_t *>(std::calloc(capacity, kGlVsCacheEntryBytes));
    if (!cache->pool)
        return false;
    cache->capacity = capacity;
    cache->freeShader = freeShader;
    cache->freeContext = context;
    // Free entries are chained through their older pointer. Counting down leaves entry 0 at the
    // head, so entries are first handed out in pool order.
    for (uint32_t i = capacity; i-- > 0;) {
        auto *entry = reinterpret_cast<__GlHwVsCacheEntry *>(cache->pool + size_t(i) * kGlVsCacheEntryBytes);
        entry->older = cache->free;
        cache->free = entry;
    }
    return true;
}

void __glHwTermVsCache(__GlHwVsCache *cache)
{
    // Evicting one by one lets the free hook see each shader before the pool memory goes away.
    while (cache->newest)
        __glHwEvictVsCacheEntry(cache, cache->newest);
    std::free(cache->pool);
    std::memset(cache, 0, sizeof *cache);
}

// XORs the key words together and folds the result to one byte: 0x12345678 becomes 0x444C in its
// low half and then 0x08. Different keys can share a bucket, so a lookup still compares whole
// keys.
uint8_t __glHwVsCacheBucket(const uint32_t key[kGlTclKeyWords])
{
    uint32_t x = 0;
    for (uint32_t k = 0; k < kGlTclKeyWords; ++k)
        x ^= key[k];
    x ^= x >> 16;
    x ^= x >> 8;
    return static_cast<uint8_t>(x);
}

namespace
{

// Live entries form a closed ring in order of use. An entry that is its own neighbour is the last
// one, and removing it empties the ring.
void VsCacheUnring(__GlHwVsCache *cache, __GlHwVsCacheEntry *e)
{
    if (e->newer == e) {
        cache->newest = nullptr;
    } else {
        e->newer->older = e->older;
        e->older->newer = e->newer;
        if (cache->newest == e)
            cache->newest = e->older;
    }
    e->newer = e->older = nullptr;
}

void VsCacheFront(__GlHwVsCache *cache, __GlHwVsCacheEntry *e)
{
    __GlHwVsCacheEntry *head = cache->newest;
    if (!head) {
        e->newer = e->older = e;
    } else {
        // The head's 'newer' is the oldest: the new head goes between them.
        e->older = head;
        e->newer = head->newer;
        head->newer->older = e;
        head->newer = e;
    }
    cache->newest = e;
}

bool VsCacheSameKey(const uint32_t *a, const uint32_t *b)
{
    uint32_t diff = 0;
    for (uint32_t k = 0; k < kGlTclKeyWords; ++k)
        diff |= a[k] ^ b[k];
    return diff == 0;
}

} // namespace

// A hit moves the entry to the front of the ring, so even a lookup changes the cache and protects
// the entry from early eviction. The cache keeps ownership; the pointer holds only until the entry
// is evicted.
__GlHwVsCacheEntry *__glHwFindVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords])
{
    for (__GlHwVsCacheEntry *e = cache->buckets[__glHwVsCacheBucket(key)]; e; e = e->bucketNext)
        if (VsCacheSameKey(e->key, key)) {
            if (cache->newest != e) {
                VsCacheUnring(cache, e);
                VsCacheFront(cache, e);
            }
            return e;
        }
    return nullptr;
}

void __glHwEvictVsCacheEntry(__GlHwVsCache *cache, __GlHwVsCacheEntry *entry)
{
    if (!entry || !entry->live)
        return;
    // Walking by the address of the link lets the bucket's head be unlinked in the same way as a
    // later entry.
    for (__GlHwVsCacheEntry **at = &cache->buckets[entry->bucket]; *at; at = &(*at)->bucketNext)
        if (*at == entry) {
            *at = entry->bucketNext;
            break;
        }
    VsCacheUnring(cache, entry);
    if (entry->shader && cache->freeShader)
        cache->freeShader(cache->freeContext, entry->shader);
    // Wiped only after the bucket, the ring links and the shader have been used. The older pointer
    // then serves as the free-list link.
    std::memset(entry, 0, sizeof *entry);
    entry->older = cache->free;
    cache->free = entry;
    cache->live--;
}

// Does not look for an existing entry with the same key, so callers should try
// __glHwFindVsCacheEntry first. The new entry starts without a shader, which is the caller's to
// fill in. Returns null when there is no pool.
__GlHwVsCacheEntry *__glHwAddVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords])
{
    if (!cache->pool)
        return nullptr;
    if (!cache->free && cache->newest) {
        cache->evictions++;
        __glHwEvictVsCacheEntry(cache, cache->newest->newer); // the least recently used
    }
    __GlHwVsCacheEntry *e = cache->free;
    if (!e)
        return nullptr;
    // The next free entry must be read before the memset below wipes the link.
    cache->free = e->older;
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->key, key, sizeof e->key);
    e->bucket = __glHwVsCacheBucket(key);
    e->bucketNext = cache->buckets[e->bucket];
    cache->buckets[e->bucket] = e;
    e->live = 1;
    VsCacheFront(cache, e);
    cache->live++;
    return e;
}
