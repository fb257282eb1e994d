// The refresh of a variant's driver-generated constants before a draw: each
// descriptor names MOVIMM words of the variant's code whose immediates hold
// draw-state values; only values that changed are stored, so an unchanged
// draw state costs no upload. A descriptor whose words lie outside the code,
// whose selector names no source entry, or whose source the state record
// does not carry is left alone.
#include "compiler/variant/patch.h"

#include <bit>

namespace
{

constexpr ULONG kMaxValues = 8;
constexpr float kMinusLog2E = -1.442695f;
constexpr float kMinusLn2 = -0.6931472f;

// Where a descriptor's values go: compared with and stored into its words
// as they come, or collected.
struct Store {
    EuWord *words;
    ULONG room;
    ULONG n = 0;
    ULONG changed = 0;
    void add(float f)
    {
        const ULONG w = std::bit_cast<ULONG>(f);
        if (n < room && words[n].lo != w) {
            words[n].lo = w;
            changed = 1;
        }
        ++n;
    }
};
struct Collect {
    ULONG n = 0;
    ULONG v[kMaxValues];
    void add(float f)
    {
        if (n < kMaxValues)
            v[n++] = std::bit_cast<ULONG>(f);
    }
};

float colourByte(ULONG colour, ULONG byte)
{
    return static_cast<float>((colour >> (8 * byte)) & 0xFFu) / 255.0f;
}

float pixelConstant(const ScVariantState &s, ULONG reg, ULONG component)
{
    const float *constants = s.pixelConstantsIndirect != nullptr && *s.pixelConstantsIndirect != nullptr
                                 ? *s.pixelConstantsIndirect
                                 : s.pixelConstants;
    return constants != nullptr && component < 4 ? constants[4 * reg + component] : 0.0f;
}

// The point size as the point-size patch inlines it: 0.0 draws as 1.0.
float pointSizeValue(const ScVariantState &s)
{
    const float size = s.pointSize != nullptr ? *s.pointSize : 0.0f;
    return size == 0.0f ? 1.0f : size;
}

float linearFogScale(const ScVariantState &s)
{
    const float start = *s.fogStart, end = *s.fogEnd;
    return start == end ? 1.0f : 1.0f / (end - start);
}

template <typename Out> bool fogValues(const ScVariantState &s, ULONG key0, Out *out)
{
    const bool blend = (key0 >> 27) & 1, noParams = (key0 >> 25) & 1;
    const ULONG mode = (key0 >> 28) & 3;
    const bool needsColour = blend;
    const bool needsRange = !noParams && mode == 3;
    const bool needsDensity = !noParams && mode != 3;
    if ((needsColour && s.colour == nullptr) ||
        (needsRange && (s.fogStart == nullptr || s.fogEnd == nullptr)) ||
        (needsDensity && s.fogDensity == nullptr))
        return false;
    if (!blend) {
        if (noParams)
            return false;
        if (mode == 1)
            out->add(*s.fogDensity * kMinusLog2E);
        else if (mode == 2)
            out->add(*s.fogDensity * *s.fogDensity * kMinusLog2E);
        else if (mode == 3) {
            out->add(*s.fogEnd);
            out->add(linearFogScale(s));
        } else
            return false;
    } else if (!noParams) {
        if (mode == 3) {
            out->add(*s.fogEnd);
            out->add(linearFogScale(s));
        } else {
            // The blended EXP2 routine squares density x z x -log2 e: its
            // second value turns the square back into -(density x z)^2 log2 e.
            out->add(*s.fogDensity * kMinusLog2E);
            out->add(mode == 2 ? kMinusLn2 : 1.0f);
        }
    }
    static const ULONG kRgba[4] = {2, 1, 0, 3};
    if (blend)
        for (ULONG byte : kRgba)
            out->add(colourByte(*s.colour, byte));
    return true;
}

template <typename Out> bool vertexValues(const ScVariantState &s, const ScDriverConstant &d, Out *out)
{
    if (d.kind >= SC_DC_CLIP_PLANE(0) && d.kind <= SC_DC_CLIP_PLANE(5) && std::has_single_bit(d.kind)) {
        if (s.clipPlanes == nullptr || *s.clipPlanes == nullptr)
            return false;
        const float *plane = (*s.clipPlanes)[std::countr_zero(d.kind)];
        for (ULONG k = 0; k < SC_CLIP_PLANE_WORDS; ++k)
            out->add(plane[k]);
        return true;
    }
    if (d.kind == SC_DC_POINT_SIZE) {
        out->add(pointSizeValue(s));
        return true;
    }
    if (d.kind == SC_DC_PIXEL_CONSTANT) {
        if (d.selector >= 256 || d.option >= 4)
            return false;
        out->add(pixelConstant(s, d.selector, d.option));
        return true;
    }
    for (ULONG j = 0; j < 4; ++j)
        if (d.kind == SC_DC_WORD(j)) {
            if (s.wordArray == nullptr)
                return false;
            const float f = static_cast<float>(s.wordArray[j]);
            out->add(j >= 2 ? f * 0.5f : f);
            return true;
        }
    return false;
}

template <typename Out>
bool pixelValues(const ScVariantState &s, const ScContext &ctx, const ScShaderOutput &v,
                 const ScDriverConstant &d, Out *out)
{
    switch (d.kind) {
    case SC_DC_STAGE_VECTOR:
        if (s.stageVectors == nullptr || d.selector >= 16)
            return false;
        for (ULONG k = 0; k < 4; ++k) {
            const float f = s.stageVectors[d.selector][k];
            out->add(d.option != 0 && k < 3 ? (f - 0.5f) * 2.0f : f);
        }
        return true;
    case SC_DC_VECTOR:
        if (s.vector == nullptr)
            return false;
        for (ULONG k = 0; k < 3; ++k)
            out->add(s.vector[k]);
        return true;
    case SC_DC_COLOUR:
        if (s.colour == nullptr)
            return false;
        for (ULONG byte = 3; byte-- > 0;)
            out->add(colourByte(*s.colour, byte));
        return true;
    case SC_DC_FOG:
        // Refreshed on every chip: the fog routine holds its values inline.
        return fogValues(s, v.pixelKey[0], out);
    default:
        return false;
    }
}

} // namespace

ULONG scFogValues(const ScVariantState *state, ULONG key0, ULONG *values, ULONG max)
{
    Collect v;
    if (!fogValues(*state, key0, &v))
        return 0;
    const ULONG n = v.n < max ? v.n : max;
    for (ULONG k = 0; k < n; ++k)
        values[k] = v.v[k];
    return n;
}

ULONG scFillInternalConstants(const ScVariantState *state, ScShaderOutput *variant)
{
    if (state == nullptr || variant == nullptr || variant->context == nullptr || variant->code == nullptr ||
        variant->driverConsts == nullptr)
        return 0;
    const ScContext &ctx = *variant->context;
    const ULONG kind = scShaderKind(&ctx);
    const ULONG words = variant->codeSize / sizeof(EuWord);
    EuWord *code = reinterpret_cast<EuWord *>(variant->code);
    const float(*planes)[SC_CLIP_PLANE_WORDS] =
        kind == SC_KIND_VERTEX && state->clipPlanes != nullptr ? *state->clipPlanes : nullptr;
    ULONG changed = 0;
    for (ULONG i = 0; i < variant->driverConstCount; ++i) {
        const ScDriverConstant &d = variant->driverConsts[i];
        if (d.codeIndex >= words || d.count > words - d.codeIndex)
            continue;
        // Clip planes, the most of a vertex variant's, straight from their floats.
        if (planes != nullptr && (d.kind & ~0x3Fu) == 0 && std::has_single_bit(d.kind)) {
            const ULONG *plane = reinterpret_cast<const ULONG *>(planes[std::countr_zero(d.kind)]);
            const ULONG n = d.count < SC_CLIP_PLANE_WORDS ? d.count : SC_CLIP_PLANE_WORDS;
            EuWord *w = code + d.codeIndex;
            for (ULONG k = 0; k < n; ++k)
                if (w[k].lo != plane[k]) {
                    w[k].lo = plane[k];
                    changed = 1;
                }
            continue;
        }
        // A source the state record lacks stores nothing.
        Store values{code + d.codeIndex, d.count};
        if (kind == SC_KIND_VERTEX)
            vertexValues(*state, d, &values);
        else if (kind == SC_KIND_PIXEL)
            pixelValues(*state, ctx, *variant, d, &values);
        changed |= values.changed;
    }
    return changed;
}
