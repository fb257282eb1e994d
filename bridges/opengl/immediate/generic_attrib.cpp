// The glVertexAttrib* and glVertexAttribI* members. Each forms its four-word
// value F first (y 0, z 0, w 1 where not given; N names normalise, integer
// calls keep raw words), then looks at the context: an index of 16 or more
// is GL_INVALID_VALUE and nothing else; index 0 is the position and is
// issued as glVertex4fv of the table in force (outside glBegin/glEnd that is
// the empty entry); any other index i is code 34 + i (always four words),
// slot 16 + i. Inside glBegin/glEnd the building members hand F to the
// batch's attribute contract; outside, the current-value members settle an
// open batch unless F equals the current words bit for bit, then store it.
// The integer calls have one entry each, which takes the building or the
// current-value road by the begin state.
#include "immediate/members.h"

namespace gl_imm_generic
{

using gl_members::Arg;
using Plain = glconv::Nearest; // the integer's value, not normalised

constexpr uint32_t kAttribs = 16;

// Integer calls: the words as given, signed types sign-extended.
struct Raw {
    template <typename T> static float Of(T c)
    {
        const uint32_t w = std::is_signed_v<T> ? uint32_t(int32_t(c)) : uint32_t(c);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
};

template <typename Policy, uint32_t N, typename T> inline void Form(const T *c, float *f)
{
    f[1] = f[2] = 0.0f;
    f[3] = 1.0f;
    if constexpr (std::is_same_v<Policy, Raw>) {
        // Integer w completes with integer 1.
        const uint32_t one = 1;
        std::memcpy(&f[3], &one, 4);
        for (uint32_t i = 0; i < N; i++)
            f[i] = Raw::Of(c[i]);
    } else {
        glconv::Convert<Policy>(c, f, N);
    }
}

// The index check, and index 0 as glVertex4fv of the table in force; true
// when the call goes on with attribute 'index'.
inline bool Attribute(__GlContext *gc, uint32_t index, const float *f)
{
    if (__builtin_expect(index - 1u < kAttribs - 1u, 1))
        return true;
    if (index >= kAttribs) {
        if (!gc->error)
            gc->error = GL_INVALID_VALUE;
        return false;
    }
    using Vertex4fv = void(WINAPI *)(const float *);
    reinterpret_cast<Vertex4fv>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[kGlSlotVertex4fv]))(f);
    return false;
}

void Build(__GlContext *gc, uint32_t index, const float *f)
{
    if (Attribute(gc, index, f))
        __glImmPutAttrib(gc, &gc->batch, 34 + index, f, f);
}

// Whether the batch left open carries the slot.
inline bool BatchCarries(const __GlVertexBatch *b, uint32_t slot)
{
    if (b->widened)
        return (b->widenedSlots & (1u << slot)) != 0;
    return ((b->batchCodes | b->primitiveFormat) & kGlSlotCodeMask[slot]) != 0;
}

void SetCurrent(__GlContext *gc, uint32_t index, const float *f)
{
    if (!Attribute(gc, index, f))
        return;
    __GlVertexBatch *b = &gc->batch;
    const uint32_t slot = 16 + index;
    __glFlushListBatch(gc);
    if ((b->inputMask & (1u << slot)) && gc->beginState == kGlBatchLeftOpen) {
        if (!BatchCarries(b, slot) && std::memcmp(f, b->current[slot], 16) == 0)
            return;
        __glImmedFlushPending(gc);
    }
    glconv::CopyWords(b->current[slot], f, 4);
}

template <bool Building, typename Policy, uint32_t N, typename T> void Apply(uint32_t index, const T *c)
{
    float f[4];
    Form<Policy, N>(c, f);
    __GlContext *gc = __glCurrentContext();
    if (Building)
        Build(gc, index, f);
    else
        SetCurrent(gc, index, f);
}

template <bool Building, typename Policy, uint32_t N, typename T, typename Seq> struct ScalarEntry;
template <bool Building, typename Policy, uint32_t N, typename T, size_t... I>
struct ScalarEntry<Building, Policy, N, T, std::index_sequence<I...>> {
    static void WINAPI Entry(uint32_t index, Arg<T, I>... c)
    {
        const T v[] = {c...};
        Apply<Building, Policy, N, T>(index, v);
    }
};
template <bool Building, typename Policy, uint32_t N, typename T> struct VectorEntry {
    static void WINAPI Entry(uint32_t index, const T *v) { Apply<Building, Policy, N, T>(index, v); }
};

template <uint16_t Slot, typename Policy, uint32_t N, typename T> constexpr __GlImmRow ScalarRow()
{
    using Seq = std::make_index_sequence<N>;
    return {Slot, &__glImmProc<Slot, &ScalarEntry<true, Policy, N, T, Seq>::Entry>, nullptr, nullptr,
            &__glImmProc<Slot, &ScalarEntry<false, Policy, N, T, Seq>::Entry>};
}
template <uint16_t Slot, typename Policy, uint32_t N, typename T> constexpr __GlImmRow VectorRow()
{
    return {Slot, &__glImmProc<Slot, &VectorEntry<true, Policy, N, T>::Entry>, nullptr, nullptr,
            &__glImmProc<Slot, &VectorEntry<false, Policy, N, T>::Entry>};
}
#define QX_SFD_ROWS(slot, n)                                                                                 \
    ScalarRow<slot, Plain, n, double>(), VectorRow<slot + 1, Plain, n, double>(),                            \
        ScalarRow<slot + 2, Plain, n, float>(), VectorRow<slot + 3, Plain, n, float>(),                      \
        ScalarRow<slot + 4, Plain, n, int16_t>(), VectorRow<slot + 5, Plain, n, int16_t>()

using glconv::Normalised;
constexpr __GlImmRow kRows[] = {
    QX_SFD_ROWS(540, 1),
    QX_SFD_ROWS(546, 2),
    QX_SFD_ROWS(552, 3),
    VectorRow<558, Normalised, 4, int8_t>(),
    VectorRow<559, Normalised, 4, int32_t>(),
    VectorRow<560, Normalised, 4, int16_t>(),
    ScalarRow<561, Normalised, 4, uint8_t>(),
    VectorRow<562, Normalised, 4, uint8_t>(),
    VectorRow<563, Normalised, 4, uint32_t>(),
    VectorRow<564, Normalised, 4, uint16_t>(),
    VectorRow<565, Plain, 4, int8_t>(),
    ScalarRow<566, Plain, 4, double>(),
    VectorRow<567, Plain, 4, double>(),
    ScalarRow<568, Plain, 4, float>(),
    VectorRow<569, Plain, 4, float>(),
    VectorRow<570, Plain, 4, int32_t>(),
    ScalarRow<571, Plain, 4, int16_t>(),
    VectorRow<572, Plain, 4, int16_t>(),
    VectorRow<573, Plain, 4, uint8_t>(),
    VectorRow<574, Plain, 4, uint32_t>(),
    VectorRow<575, Plain, 4, uint16_t>(),
};
#undef QX_SFD_ROWS
static_assert(gl_members::RowsAre(kRows, kGlImmGenericSlots), "the generic rows name the group's slots");

// The integer calls: one entry, the road by the begin state.
template <uint32_t N, typename T> void Integer(uint32_t index, const T *c)
{
    float f[4];
    Form<Raw, N>(c, f);
    __GlContext *gc = __glCurrentContext();
    if (gc->beginState == kGlInBegin)
        Build(gc, index, f);
    else
        SetCurrent(gc, index, f);
}
template <uint32_t N, typename T, typename Seq> struct IntegerScalar;
template <uint32_t N, typename T, size_t... I> struct IntegerScalar<N, T, std::index_sequence<I...>> {
    static void WINAPI Entry(uint32_t index, Arg<T, I>... c)
    {
        const T v[] = {c...};
        Integer<N, T>(index, v);
    }
};
template <uint32_t N, typename T> void WINAPI IntegerVector(uint32_t index, const T *v)
{
    Integer<N, T>(index, v);
}
template <uint32_t N, typename T> using IScalar = IntegerScalar<N, T, std::make_index_sequence<N>>;

} // namespace gl_imm_generic

const __GlImmGroup &__glImmGenericGroup()
{
    static const __GlImmGroup group = {"generic attributes", gl_imm_generic::kRows, 36};
    return group;
}

const __GlEntryTable &__glIntegerAttribEntries()
{
    using namespace gl_imm_generic;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(VertexAttribI1i, (IScalar<1, int32_t>::Entry)),
        GL_ENTRY(VertexAttribI2i, (IScalar<2, int32_t>::Entry)),
        GL_ENTRY(VertexAttribI3i, (IScalar<3, int32_t>::Entry)),
        GL_ENTRY(VertexAttribI4i, (IScalar<4, int32_t>::Entry)),
        GL_ENTRY(VertexAttribI1ui, (IScalar<1, uint32_t>::Entry)),
        GL_ENTRY(VertexAttribI2ui, (IScalar<2, uint32_t>::Entry)),
        GL_ENTRY(VertexAttribI3ui, (IScalar<3, uint32_t>::Entry)),
        GL_ENTRY(VertexAttribI4ui, (IScalar<4, uint32_t>::Entry)),
        GL_ENTRY(VertexAttribI1iv, (IntegerVector<1, int32_t>)),
        GL_ENTRY(VertexAttribI2iv, (IntegerVector<2, int32_t>)),
        GL_ENTRY(VertexAttribI3iv, (IntegerVector<3, int32_t>)),
        GL_ENTRY(VertexAttribI4iv, (IntegerVector<4, int32_t>)),
        GL_ENTRY(VertexAttribI1uiv, (IntegerVector<1, uint32_t>)),
        GL_ENTRY(VertexAttribI2uiv, (IntegerVector<2, uint32_t>)),
        GL_ENTRY(VertexAttribI3uiv, (IntegerVector<3, uint32_t>)),
        GL_ENTRY(VertexAttribI4uiv, (IntegerVector<4, uint32_t>)),
        GL_ENTRY(VertexAttribI4bv, (IntegerVector<4, int8_t>)),
        GL_ENTRY(VertexAttribI4sv, (IntegerVector<4, int16_t>)),
        GL_ENTRY(VertexAttribI4ubv, (IntegerVector<4, uint8_t>)),
        GL_ENTRY(VertexAttribI4usv, (IntegerVector<4, uint16_t>)),
    };
    return __glEntryTableOf("integer attributes", rows);
}
