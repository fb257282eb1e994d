// The GLSL built-in state uniforms of the current program: the writers that
// put a value into each stage's constant buffer that uses it, and the
// values themselves from the GL state (fog, lights with their products,
// materials with the scene colours, depth range, normal scale), written
// when they changed or, for a program just bound, all of them.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "context/transform.h"
#include "hw/programs/programs.h"
#include "textures/objects.h"

namespace
{

// Light usage bits.
constexpr uint32_t kLightUse[12] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800};
// Follows the twelve bits of kLightUse, so product 5 is 0x20000.
constexpr uint32_t kLightProductUse = 0x1000; // << p for products 0-5
// Material usage bits (front emission, ambient, diffuse, specular, shininess; back the same << 5).
constexpr uint32_t kMaterialEmission = 0x1, kMaterialAmbient = 0x2, kMaterialDiffuse = 0x4, kMaterialSpecular = 0x8,
                   kMaterialShininess = 0x10;
// These follow the ten face bits: the back shininess bit is 0x10 << 5 = 0x200, and 0x400 is the
// next one free.
constexpr uint32_t kModelAmbientUse = 0x400, kFrontSceneUse = 0x800, kBackSceneUse = 0x1000;
// State usage bits.
constexpr uint32_t kFogColourUse = 0x10000, kFogDensityUse = 0x20000, kFogStartUse = 0x40000,
                   kFogEndUse = 0x80000, kFogScaleUse = 0x100000;

// Puts n dwords of one record into the CPU copy of each stage's buffer that uses it, and marks
// that buffer dirty for __glHwUploadProgramConstants to send. The other writers end up here, so
// the range checks live here; a stage that fails one is skipped and the others still get the
// value. n must be at least 1, or the register span below would wrap.
void Write(__GlHwBuiltinTable *t, uint32_t record, const void *words, uint32_t n)
{
    if (record >= kGlHwBuiltinRecords)
        return;
    const __GlHwBuiltinRecord &r = t->records[record];
    for (uint32_t s = 0; s < kGlHwProgramStages; s++) {
        if (!r.used[s] || r.buffer[s] >= kGlHwProgramBuffers)
            continue;
        __GlHwProgramBuffer &b = t->buffers[s][r.buffer[s]];
        const uint32_t at = r.offset[s];
        // Testing 'at' first keeps the subtraction from wrapping. With 16 dwords and at = 14, a
        // four-dword value is refused because only 2 remain.
        if (!b.cpu || at > b.dwords || n > b.dwords - at)
            continue;
        if (n == 16) // a matrix: a fixed-size copy
            std::memcpy(b.cpu + at, words, 64);
        else
            std::memcpy(b.cpu + at, words, n * 4);
        b.dirty = 1;
        // One byte stands for a register of four dwords. A write of 4 dwords at offset 6 covers
        // dwords 6-9, so the bytes of registers 1 and 2 are set.
        if (b.registerDirty)
            std::memset(b.registerDirty + at / 4, 1, (at + n - 1) / 4 - at / 4 + 1);
    }
}

void WriteFloats(__GlHwBuiltinTable *t, uint32_t record, const float *v, uint32_t n)
{
    Write(t, record, v, n);
}

// A NaN fails both comparisons and comes back unchanged.
float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Any setting other than GL_TRUE leaves the fog and environment colours unclamped.
bool ClampsColours(const __GlContext *gc)
{
    return gc->fragment.clampFragment == gl::GL_TRUE;
}

void Product(const float *a, const float *b, float *out)
{
    for (int c = 0; c < 4; c++)
        out[c] = a[c] * b[c];
}

// Scene colour = material ambient x light-model ambient + material emission.
void SceneColour(const __GlContext *gc, const __GlMaterial &m, float *out)
{
    for (int c = 0; c < 4; c++)
        out[c] = m.ambient[c] * gc->lighting.modelAmbient[c] + m.emission[c];
}

// Capped at 8 because the update keeps its product marks in an array of eight, whatever limit the
// context reports.
uint32_t LightCount(const __GlContext *gc)
{
    const uint32_t n = gc->limits.maxLights;
    return n < 8 ? n : 8;
}

// A value is written only when it changed (or 'all' is set) and the program uses it. The change
// bits are 0x1 colour, 0x4 density, 0x8 start and 0x10 end, a numbering separate from the usage
// bits. The five records follow one another from kGlBuiltinFogColor.
void WriteFog(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t changed, bool all)
{
    const __GlFogState &f = gc->fog;
    const uint32_t use = t->stateUsage;
    if ((all || (changed & 0x1)) && (use & kFogColourUse)) {
        float c[4];
        for (int i = 0; i < 4; i++)
            c[i] = ClampsColours(gc) ? Clamp01(f.color[i]) : f.color[i];
        WriteFloats(t, kGlBuiltinFogColor, c, 4);
    }
    if ((all || (changed & 0x4)) && (use & kFogDensityUse))
        __glHwWriteScalar(t, kGlBuiltinFogColor + 1, f.density);
    // Kept as flags because the scale further down depends on both. A start of 10 and an end of 50
    // give a scale of 1 / 40 = 0.025.
    const bool start = all || (changed & 0x8), end = all || (changed & 0x10);
    if (start && (use & kFogStartUse))
        __glHwWriteScalar(t, kGlBuiltinFogColor + 2, f.start);
    if (end && (use & kFogEndUse))
        __glHwWriteScalar(t, kGlBuiltinFogColor + 3, f.end);
    // 1 / (end - start), infinite when they are equal; it follows a change of
    // either even when the program reads neither.
    if ((start || end) && (use & kFogScaleUse))
        __glHwWriteScalar(t, kGlBuiltinFogColor + 4, 1.0f / (f.end - f.start));
}

void WriteMaterialRecords(__GlHwBuiltinTable *t, uint32_t base, uint32_t shift, const __GlMaterial &m,
                          uint32_t which)
{
    // Shifting brings the back face's usage bits onto the front's positions, so one set of
    // constants serves both: back diffuse is 0x4 << 5 = 0x80 and becomes 0x4 again with shift 5.
    // 'which' is already in the front numbering for either face.
    const uint32_t use = t->materialUsage >> shift;
    if ((which & kMaterialEmission) && (use & kMaterialEmission))
        WriteFloats(t, base + 0, m.emission, 4);
    if ((which & kMaterialAmbient) && (use & kMaterialAmbient))
        WriteFloats(t, base + 1, m.ambient, 4);
    if ((which & kMaterialDiffuse) && (use & kMaterialDiffuse))
        WriteFloats(t, base + 2, m.diffuse, 4);
    if ((which & kMaterialSpecular) && (use & kMaterialSpecular))
        WriteFloats(t, base + 3, m.specular, 4);
    if ((which & kMaterialShininess) && (use & kMaterialShininess))
        __glHwWriteScalar(t, base + 4, m.shininess);
}

// The six products of light i marked in 'products' (bit p: product p).
void WriteProducts(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t i, uint32_t products)
{
    // A product depends on a light and a material, so a change of either has to lead here. The
    // current values of both are read from the GL state, which must be up to date before the call.
    const __GlLight &l = gc->lighting.lights[i];
    const __GlMaterial *faces[2] = {&gc->lighting.front, &gc->lighting.back};
    const float *lightColours[3] = {l.ambient, l.diffuse, l.specular};
    // p / 3 picks the face and p % 3 the colour: product 4 is the back face's diffuse, product 2
    // the front face's specular.
    for (uint32_t p = 0; p < 6; p++) {
        if (!(products >> p & 1) || !(t->lightUsage[i] & (kLightProductUse << p)))
            continue;
        const __GlMaterial &m = *faces[p / 3];
        const float *materialColours[3] = {m.ambient, m.diffuse, m.specular};
        float out[4];
        Product(lightColours[p % 3], materialColours[p % 3], out);
        WriteFloats(t, kGlBuiltinLight0 + kGlBuiltinLightRecords * i + kGlBuiltinLightFrontProducts + p, out, 4);
    }
}

// The light's own records whose change bits are in 'changed' (all: every one).
void WriteLight(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t i, uint32_t changed, bool all)
{
    const __GlLight &l = gc->lighting.lights[i];
    const uint32_t base = kGlBuiltinLight0 + kGlBuiltinLightRecords * i, use = t->lightUsage[i];
    // The change bits and the usage bits are numbered differently, so both are passed. One change
    // bit can feed two records: 0x10 drives the position and the half vector, 0x400 the cutoff
    // angle and its cosine.
    auto wants = [&](uint32_t changeBit, uint32_t record) {
        return (all || (changed & changeBit)) && (use & kLightUse[record]);
    };
    if (wants(0x2, kGlBuiltinLightAmbient))
        WriteFloats(t, base + kGlBuiltinLightAmbient, l.ambient, 4);
    if (wants(0x4, kGlBuiltinLightDiffuse))
        WriteFloats(t, base + kGlBuiltinLightDiffuse, l.diffuse, 4);
    if (wants(0x8, kGlBuiltinLightSpecular))
        WriteFloats(t, base + kGlBuiltinLightSpecular, l.specular, 4);
    if (wants(0x10, kGlBuiltinLightPosition))
        WriteFloats(t, base + kGlBuiltinLightPosition, l.eyePosition, 4);
    if (wants(0x10, kGlBuiltinLightHalfVector)) {
        // The half vector of an infinite viewer: the light's direction plus
        // (0, 0, 1), normalised, w 1.
        float d[3] = {l.eyePosition[0], l.eyePosition[1], l.eyePosition[2]};
        // The position's w is not consulted, so x, y, z count as a direction for a positional
        // light too. (3, 0, 4) becomes (0.6, 0, 0.8), then (0.6, 0, 1.8), and ends near (0.316, 0,
        // 0.949).
        const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dl > 0)
            for (float &c : d)
                c /= dl;
        float h[4] = {d[0], d[1], d[2] + 1.0f, 1.0f};
        // A light pointing along (0, 0, -1) cancels the added axis and gives length 0; the guard
        // then leaves a zero vector instead of dividing into NaNs.
        const float hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        if (hl > 0)
            for (int c = 0; c < 3; c++)
                h[c] /= hl;
        WriteFloats(t, base + kGlBuiltinLightHalfVector, h, 4);
    }
    if (wants(0x20, kGlBuiltinLightConstant))
        __glHwWriteScalar(t, base + kGlBuiltinLightConstant, l.constantAttenuation);
    if (wants(0x40, kGlBuiltinLightLinear))
        __glHwWriteScalar(t, base + kGlBuiltinLightLinear, l.linearAttenuation);
    if (wants(0x80, kGlBuiltinLightQuadratic))
        __glHwWriteScalar(t, base + kGlBuiltinLightQuadratic, l.quadraticAttenuation);
    // Three floats only: the fourth dword of the register keeps its content.
    if (wants(0x100, kGlBuiltinLightSpotDirection))
        WriteFloats(t, base + kGlBuiltinLightSpotDirection, l.spotDirection, 3);
    if (wants(0x200, kGlBuiltinLightSpotExponent))
        __glHwWriteScalar(t, base + kGlBuiltinLightSpotExponent, l.spotExponent);
    if (wants(0x400, kGlBuiltinLightSpotCutoff))
        __glHwWriteScalar(t, base + kGlBuiltinLightSpotCutoff, l.spotCutoff);
    // The cutoff is held in degrees and the factor is pi / 180, so 60 gives 0.5 and the special
    // cutoff of 180 gives -1.
    if (wants(0x400, kGlBuiltinLightSpotCosCutoff))
        __glHwWriteScalar(t, base + kGlBuiltinLightSpotCosCutoff, std::cos(l.spotCutoff * 0.017453292f));
}

// The three values share one change bit in the caller, so only usage is tested here. The
// difference is signed: near 1 and far 0 give -1.
void WriteDepthRange(__GlContext *gc, __GlHwBuiltinTable *t)
{
    const float n = gc->raster.depthNear, f = gc->raster.depthFar;
    if (t->stateUsage & 0x1)
        __glHwWriteScalar(t, kGlBuiltinDepthRange, n);
    if (t->stateUsage & 0x2)
        __glHwWriteScalar(t, kGlBuiltinDepthRange + 1, f);
    if (t->stateUsage & 0x4)
        __glHwWriteScalar(t, kGlBuiltinDepthRange + 2, f - n);
}

// The four forms of a matrix group (plain, transpose, inverse transpose,
// inverse) at records base..base + 3, as the usage bits (use >> 0..3) ask.
void WriteMatrixGroup(__GlHwBuiltinTable *t, uint32_t base, uint32_t use, const float m[16])
{
    // Leaves before any transpose or inversion when the program reads none of the four forms.
    if (!(use & 0xF))
        return;
    float scratch[16];
    if (use & 0x1)
        __glHwWriteMatrix(t, base, m);
    if (use & 0x2) {
        __glTransposeMatrix(m, scratch);
        __glHwWriteMatrix(t, base + 1, scratch);
    }
    // Both inverse forms share one inversion. Its result is already the inverse transpose, so
    // record base + 2 takes it as it is, and base + 3 needs it transposed back.
    if (use & 0xC) {
        __GlMatrix src{}, invT{};
        std::memcpy(src.m, m, sizeof src.m);
        __glMakeIdentityMatrix(&invT);
        __glInvertMatrix(&invT, &src);
        if (use & 0x4)
            __glHwWriteMatrix(t, base + 2, invT.m);
        if (use & 0x8) {
            __glTransposeMatrix(invT.m, scratch);
            __glHwWriteMatrix(t, base + 3, scratch);
        }
    }
}

// The usage word holds four bits per group: model-view in bits 0-3, projection in 4-7, their
// product in 8-11. The normal matrix (0x1000) and the normal scale (0x2000) come after them.
void WriteMatrices(__GlContext *gc, __GlHwBuiltinTable *t, bool modelView, bool projection)
{
    const uint32_t use = t->matrixUsage;
    const __GlMatrixStack &mvStack = gc->transform.modelview, &pStack = gc->transform.projection;
    // Both tops are needed even when one matrix changed, because the product reads the two
    // together.
    if (!mvStack.top || !pStack.top)
        return;
    const float *mv = mvStack.top->matrix.m, *p = pStack.top->matrix.m;
    if (modelView) {
        WriteMatrixGroup(t, kGlBuiltinModelView, use, mv);
        // Tested apart from the group above, which inverts only for its own usage bits; a program
        // may read the normal matrix without reading any inverse.
        if (use & 0x3000) {
            // The normal matrix: the inverse transpose's upper 3 x 3; the
            // normal scale: the fixed-function factor from the inverse.
            __GlMatrix src{}, invT{};
            std::memcpy(src.m, mv, sizeof src.m);
            __glMakeIdentityMatrix(&invT);
            __glInvertMatrix(&invT, &src);
            if (use & 0x1000)
                __glHwWriteMatrix3(t, kGlBuiltinNormalMatrix, invT.m);
            if (use & 0x2000) {
                float inverse[16];
                // __glHwNormalScale expects the plain inverse, so the transpose is undone first.
                __glTransposeMatrix(invT.m, inverse);
                __glHwWriteScalar(t, kGlBuiltinNormalScale, __glHwNormalScale(inverse));
            }
        }
    }
    if (projection)
        WriteMatrixGroup(t, kGlBuiltinModelView + 4, use >> 4, p);
    // The product is stale as soon as either factor changes. It is skipped when none of its forms
    // is used, which saves the multiplication.
    if ((modelView || projection) && (use >> 8 & 0xF)) {
        float mvp[16];
        __glMultiplyMatrix(mvp, mv, p);
        WriteMatrixGroup(t, kGlBuiltinModelView + 8, use >> 8, mvp);
    }
}

// Bit p of 'mask' selects plane p. The usage bits start at 0x8, above the three of the depth
// range, so plane 2 is 0x20.
void WriteClipPlanes(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t mask)
{
    for (uint32_t p = 0; p < kGlMaxClipPlanes; p++)
        if ((mask >> p & 1) && (t->stateUsage & (0x8u << p)))
            WriteFloats(t, kGlBuiltinClipPlane0 + p, gc->raster.clipPlanes[p], 4);
}

void WritePoint(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t changed, bool all)
{
    const __GlPointState &p = gc->raster.point;
    const float values[4] = {p.size, p.sizeMin, p.sizeMax, p.fadeThreshold};
    // The change bits have a gap after the first, so they are listed, while the usage bits run on
    // from 0x200 and can be shifted.
    const uint32_t bits[4] = {0x800000, 0x2000000, 0x4000000, 0x8000000};
    for (uint32_t i = 0; i < 4; i++)
        if ((all || (changed & bits[i])) && (t->stateUsage & (0x200u << i)))
            __glHwWriteScalar(t, kGlBuiltinPointSize + i, values[i]);
    // One change bit covers the three attenuation factors, but each has its own usage bit and
    // record, so only those the program reads are written.
    if (all || (changed & 0x10000000))
        for (uint32_t i = 0; i < 3; i++)
            if (t->stateUsage & (0x2000u << i))
                __glHwWriteScalar(t, kGlBuiltinPointSize + 4 + i, p.attenuation[i]);
}

// Texture unit u's records: environment colour, eye and object planes S-Q,
// the texture matrix group.
void WriteUnit(__GlContext *gc, __GlHwBuiltinTable *t, uint32_t u, uint32_t changed, bool all)
{
    // Each unit owns 14 records: the colour at + 0, eye planes at + 1 to + 4, object planes at + 5
    // to + 8 and the matrix forms from + 9. The object plane S of unit 2 is thus 28 + 5 = 33
    // records after unit 0's first.
    const uint32_t base = kGlBuiltinUnit0 + 14 * u, use = t->unitUsage[u];
    const __GlTexUnit &unit = gc->texture.units[u];
    if ((all || (changed & 0x4000)) && (use & 0x1)) {
        float c[4];
        for (int i = 0; i < 4; i++)
            c[i] = ClampsColours(gc) ? Clamp01(unit.env.color[i]) : unit.env.color[i];
        WriteFloats(t, base, c, 4);
    }
    // One change bit per coordinate covers both of its planes. For k = 2 the change bit is 0x800,
    // the eye plane's usage bit 0x8 and the object plane's 0x80.
    for (uint32_t k = 0; k < 4; k++) {
        if (!all && !(changed & (0x200u << k)))
            continue;
        if (use & (0x2u << k))
            WriteFloats(t, base + 1 + k, unit.texGen[k].eyePlane, 4);
        if (use & (0x20u << k))
            WriteFloats(t, base + 5 + k, unit.texGen[k].objectPlane, 4);
    }
    const __GlMatrixStack &stack = gc->transform.texture[u];
    // A unit whose matrix stack has no top keeps the matrix values already in its buffers.
    if ((all || (changed & 0x8)) && stack.top)
        WriteMatrixGroup(t, base + 9, use >> 9, stack.top->matrix.m);
}

} // namespace

void __glHwWriteScalar(__GlHwBuiltinTable *t, uint32_t record, float value)
{
    WriteFloats(t, record, &value, 1);
}

// A count outside 2-4 is ignored without a sign to the caller; single values go through
// __glHwWriteScalar.
void __glHwWriteVector(__GlHwBuiltinTable *t, uint32_t record, const float *v, uint32_t n)
{
    if (n >= 2 && n <= 4)
        WriteFloats(t, record, v, n);
}

void __glHwWriteMatrix(__GlHwBuiltinTable *t, uint32_t record, const float m[16])
{
    WriteFloats(t, record, m, 16);
}

void __glHwWriteMatrix3(__GlHwBuiltinTable *t, uint32_t record, const float m[16])
{
    // Three 16-byte rows of which the last dword is not written: each row
    // goes as three floats at its own register.
    if (record >= kGlHwBuiltinRecords)
        return;
    // Write takes its offsets from the table, so the record's own offsets are moved for each row
    // and put back afterwards. The untouched copy in 'r' is the base for every row: an offset of 8
    // gives 8, 12 and 16.
    __GlHwBuiltinRecord r = t->records[record];
    for (uint32_t row = 0; row < 3; row++) {
        const float v[3] = {m[row * 4 + 0], m[row * 4 + 1], m[row * 4 + 2]};
        uint32_t words[3];
        std::memcpy(words, v, sizeof words);
        __GlHwBuiltinRecord shifted = r;
        for (uint32_t s = 0; s < kGlHwProgramStages; s++)
            shifted.offset[s] = r.offset[s] + 4 * row;
        const __GlHwBuiltinRecord saved = t->records[record];
        t->records[record] = shifted;
        Write(t, record, words, 3);
        // Must follow each write; otherwise later writes of this record would land at the last
        // row's register.
        t->records[record] = saved;
    }
}

// Takes the inverse model-view matrix and returns one over the length of its elements 8-10. A
// uniform scale of 2 leaves (0, 0, 0.5) there and gives 2. A zero length gives 1, so normals are
// not scaled by infinity.
float __glHwNormalScale(const float i[16])
{
    const float len = std::sqrt(i[8] * i[8] + i[9] * i[9] + i[10] * i[10]);
    return len > 0 ? 1.0f / len : 1.0f;
}

// Writes what 'changes' marks, each value still subject to the program's usage bits. It relies on
// the buffers holding current values for everything unmarked, which is why a newly bound program
// goes through __glHwWriteAllBuiltinUniforms. The values reach only the CPU copies, so the
// constant upload has to come after.
void __glHwUpdateBuiltinUniforms(__GlContext *gc, __GlHwBuiltinTable *t, const __GlHwBuiltinChanges &changes)
{
    if (!t || !t->any)
        return;
    if (changes.depthRange & 0x2)
        WriteDepthRange(gc, t);
    // 0x1D is the union of the bits WriteFog tests: 0x1, 0x4, 0x8 and 0x10.
    if (changes.fog & 0x1D)
        WriteFog(gc, t, changes.fog, false);
    if (changes.matrices & 0x6)
        WriteMatrices(gc, t, changes.matrices & 0x2, changes.matrices & 0x4);
    if (changes.clipPlanes)
        WriteClipPlanes(gc, t, changes.clipPlanes);
    // The union of WritePoint's four listed bits and the attenuation bit 0x10000000.
    if (changes.point & 0x1E800000)
        WritePoint(gc, t, changes.point, false);
    for (uint32_t u = 0; u < 8; u++)
        if (changes.units >> u & 1)
            WriteUnit(gc, t, u, changes.unit[u], false);
    // Materials and lights are handled together from here because the products need both; either
    // one changing is enough to go on.
    if (!changes.material && !changes.lights)
        return;
    // Materials: the changed records, the products they feed and the scene colours.
    const uint32_t m = changes.material;
    // Translates the change bits into the material usage numbering and collects the products that
    // read the changed colours. Back diffuse, 0x20000, sets kMaterialDiffuse in 'back' and product
    // 4 (0x10). Emission and shininess feed no product.
    uint32_t front = 0, back = 0, products = 0;
    if (m & 0x80) front |= kMaterialEmission;
    if (m & 0x400) front |= kMaterialAmbient, products |= 0x1;
    if (m & 0x800) front |= kMaterialDiffuse, products |= 0x2;
    if (m & 0x100) front |= kMaterialSpecular, products |= 0x4;
    if (m & 0x200) front |= kMaterialShininess;
    if (m & 0x2000) back |= kMaterialEmission;
    if (m & 0x10000) back |= kMaterialAmbient, products |= 0x8;
    if (m & 0x20000) back |= kMaterialDiffuse, products |= 0x10;
    if (m & 0x4000) back |= kMaterialSpecular, products |= 0x20;
    if (m & 0x8000) back |= kMaterialShininess;
    WriteMaterialRecords(t, kGlBuiltinFrontMaterial, 0, gc->lighting.front, front);
    WriteMaterialRecords(t, kGlBuiltinBackMaterial, 5, gc->lighting.back, back);
    if ((m & 0x4) && (t->materialUsage & kModelAmbientUse))
        WriteFloats(t, kGlBuiltinModelAmbient, gc->lighting.modelAmbient, 4);
    // The marks name the inputs of SceneColour: the model ambient (0x4), which both faces share,
    // and the face's own emission and ambient.
    const bool frontMark = (m & (0x4 | 0x80 | 0x400)) != 0;
    const bool backMark = (m & (0x4 | 0x2000 | 0x10000)) != 0;
    float scene[4];
    if (frontMark && (t->materialUsage & kFrontSceneUse)) {
        SceneColour(gc, gc->lighting.front, scene);
        WriteFloats(t, kGlBuiltinFrontScene, scene, 4);
    }
    // The back scene colour follows either mark.
    if ((frontMark || backMark) && (t->materialUsage & kBackSceneUse)) {
        SceneColour(gc, gc->lighting.back, scene);
        WriteFloats(t, kGlBuiltinBackScene, scene, 4);
    }
    // Lights: their own records, then the products a light or material change marked.
    uint32_t lightProducts[8] = {};
    for (uint32_t i = 0; i < LightCount(gc); i++) {
        // Set before the light's own change bit is tested: a material change alters the products
        // of each light, including those that did not change.
        lightProducts[i] = products;
        if (!(changes.lights >> i & 1))
            continue;
        const uint32_t c = changes.light[i];
        WriteLight(gc, t, i, c, false);
        // A light colour enters one product per face, three apart: ambient marks 0 and 3 (0x9),
        // diffuse 1 and 4 (0x12), specular 2 and 5 (0x24).
        if (c & 0x2) lightProducts[i] |= 0x9;
        if (c & 0x4) lightProducts[i] |= 0x12;
        if (c & 0x8) lightProducts[i] |= 0x24;
    }
    // Runs after the marks are merged, so a product touched by both a light and a material change
    // is computed once.
    for (uint32_t i = 0; i < LightCount(gc); i++)
        if (lightProducts[i])
            WriteProducts(gc, t, i, lightProducts[i]);
}

// Fills the buffers for a program whose constants hold nothing current. The usage bits still
// apply; only the change tests are bypassed. A value added to the update path needs its
// counterpart here, or it stays unset until it first changes.
void __glHwWriteAllBuiltinUniforms(__GlContext *gc, __GlHwBuiltinTable *t)
{
    if (!t || !t->any)
        return;
    WriteDepthRange(gc, t);
    WriteFog(gc, t, 0, true);
    WriteMatrices(gc, t, true, true);
    // This writer has no 'all' flag, so it gets a mask with a bit for each plane; the material
    // writer is given 'every' for the same reason.
    WriteClipPlanes(gc, t, (1u << kGlMaxClipPlanes) - 1);
    WritePoint(gc, t, 0, true);
    for (uint32_t u = 0; u < 8; u++)
        WriteUnit(gc, t, u, 0, true);
    const uint32_t every = kMaterialEmission | kMaterialAmbient | kMaterialDiffuse | kMaterialSpecular |
                           kMaterialShininess;
    WriteMaterialRecords(t, kGlBuiltinFrontMaterial, 0, gc->lighting.front, every);
    WriteMaterialRecords(t, kGlBuiltinBackMaterial, 5, gc->lighting.back, every);
    if (t->materialUsage & kModelAmbientUse)
        WriteFloats(t, kGlBuiltinModelAmbient, gc->lighting.modelAmbient, 4);
    float scene[4];
    if (t->materialUsage & kFrontSceneUse) {
        SceneColour(gc, gc->lighting.front, scene);
        WriteFloats(t, kGlBuiltinFrontScene, scene, 4);
    }
    if (t->materialUsage & kBackSceneUse) {
        SceneColour(gc, gc->lighting.back, scene);
        WriteFloats(t, kGlBuiltinBackScene, scene, 4);
    }
    for (uint32_t i = 0; i < LightCount(gc); i++) {
        WriteLight(gc, t, i, 0, true);
        // 0x3F marks the six products, three for each face.
        WriteProducts(gc, t, i, 0x3F);
    }
}
