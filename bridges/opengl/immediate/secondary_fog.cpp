// The glSecondaryColor3* and glFogCoord* members. Inside glBegin/glEnd the
// building members convert the value and hand it to the batch's attribute
// contract under the slot's one code (0x20: three floats; 0x21: one);
// outside, the current-value members make it current after settling an
// open batch that a changed value would make stale. The secondary colour's
// alpha is 1.0 always; a fog coordinate writes only the first word.
#include "immediate/members.h"

namespace gl_imm_secondary_fog
{

using gl_members::ScalarForm;
using gl_members::VectorForm;
using glconv::Normalised;

constexpr uint32_t kCodeSecondary = 0x20, kCodeFog = 0x21;
constexpr uint32_t kSlotSecondary = 4, kSlotFog = 5;

// Whether the batch left open carries the slot (a value it holds would be
// stale once the current value changes).
inline bool BatchCarries(const __GlVertexBatch *b, uint32_t slot)
{
    if (b->widened)
        return (b->widenedSlots & (1u << slot)) != 0;
    return ((b->batchCodes | b->primitiveFormat) & kGlSlotCodeMask[slot]) != 0;
}

// The current value of a slot from its first n words, compared as numbers
// (-0.0 equals 0.0, a NaN never equals anything).
template <uint32_t N> void SetCurrent(__GlContext *gc, uint32_t slot, const float *f)
{
    __GlVertexBatch *b = &gc->batch;
    __glFlushListBatch(gc);
    if ((b->inputMask & (1u << slot)) && gc->beginState == kGlBatchLeftOpen) {
        bool same = !BatchCarries(b, slot);
        for (uint32_t i = 0; i < N && same; i++)
            same = f[i] == b->current[slot][i];
        if (same)
            return;
        __glImmedFlushPending(gc);
    }
    glconv::CopyWords(b->current[slot], f, N);
}

template <typename T> void Secondary(const T *c, float *rgba)
{
    glconv::Convert<Normalised>(c, rgba, 3);
    rgba[3] = 1.0f;
}
template <typename T> struct BuildSecondary {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float rgba[4];
        Secondary(c, rgba);
        __glImmPutAttrib(gc, &gc->batch, kCodeSecondary, rgba, rgba);
    }
};
template <typename T> struct CurrentSecondary {
    static void Apply(const T *c)
    {
        float rgba[4];
        Secondary(c, rgba);
        SetCurrent<3>(__glCurrentContext(), kSlotSecondary, rgba);
    }
};

// A fog coordinate: one float (doubles rounded).
template <typename T> struct BuildFog {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float f[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glconv::Convert<Normalised>(c, f, 1);
        __glImmPutAttrib(gc, &gc->batch, kCodeFog, f, f);
    }
};
template <typename T> struct CurrentFog {
    static void Apply(const T *c)
    {
        float f;
        glconv::Convert<Normalised>(c, &f, 1);
        SetCurrent<1>(__glCurrentContext(), kSlotFog, &f);
    }
};

#define QX_ROWS QX_IMM_ROWS

constexpr __GlImmRow kSecondaryRows[] = {
    QX_ROWS(432, BuildSecondary, CurrentSecondary, 3, int8_t),
    QX_ROWS(434, BuildSecondary, CurrentSecondary, 3, double),
    QX_ROWS(436, BuildSecondary, CurrentSecondary, 3, float),
    QX_ROWS(438, BuildSecondary, CurrentSecondary, 3, int32_t),
    QX_ROWS(440, BuildSecondary, CurrentSecondary, 3, int16_t),
    QX_ROWS(442, BuildSecondary, CurrentSecondary, 3, uint8_t),
    QX_ROWS(444, BuildSecondary, CurrentSecondary, 3, uint32_t),
    QX_ROWS(446, BuildSecondary, CurrentSecondary, 3, uint16_t),
};
constexpr __GlImmRow kFogRows[] = {
    QX_ROWS(421, BuildFog, CurrentFog, 1, float),
    QX_ROWS(423, BuildFog, CurrentFog, 1, double),
};
#undef QX_ROWS
static_assert(gl_members::RowsAre(kSecondaryRows, kGlImmSecondaryColourSlots),
              "the secondary-colour rows name the group's slots");
static_assert(gl_members::RowsAre(kFogRows, kGlImmFogCoordSlots),
              "the fog-coordinate rows name the group's slots");

} // namespace gl_imm_secondary_fog

const __GlImmGroup &__glImmSecondaryColourGroup()
{
    static const __GlImmGroup group = {"secondary colour", gl_imm_secondary_fog::kSecondaryRows, 16};
    return group;
}
const __GlImmGroup &__glImmFogCoordGroup()
{
    static const __GlImmGroup group = {"fog coordinate", gl_imm_secondary_fog::kFogRows, 4};
    return group;
}
