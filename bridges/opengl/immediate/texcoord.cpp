// The glTexCoord* and glMultiTexCoord* members. Inside glBegin/glEnd the
// building members complete the coordinates and hand them to the batch's
// attribute contract under the unit's code for the width given (7+u for one
// or two coordinates, 15+u for three, 23+u for four); a unit joining a
// primitive that already has vertices takes its code from the unit's current
// coordinates, so that the earlier vertices keep them. Outside, the
// current-value members make the coordinates current after settling what a
// changed value would make stale.
#include <type_traits>

#include "immediate/members.h"

namespace gl_imm_texcoord
{

using gl_members::Arg;
using glconv::Nearest;

inline constexpr uint32_t kGlTexture0 = 0x84C0;
inline constexpr uint32_t kUnits = 8;

// The completed value (s, t, r, q): t = 0, r = 0, q = 1 where not given.
// Its first two, three or four words are the narrow value of the call's code.
template <uint32_t N, typename T> inline void Complete(const T *c, float *f)
{
    f[1] = f[2] = 0.0f;
    f[3] = 1.0f;
    glconv::Convert<Nearest>(c, f, N);
}

template <uint32_t N> constexpr uint32_t OwnCode(uint32_t u)
{
    return (N <= 2 ? 7u : N == 3 ? 15u : 23u) + u;
}

// Ordered equality of four components (-0.0 equals 0.0, a NaN never does).
inline bool SameNumbers(const float *a, const float *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// A unit the open primitive's format lacks, or holds at another width.
template <uint32_t N> __attribute__((noinline)) void BuildSlow(__GlContext *gc, uint32_t u, const float *f)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t slot = 8 + u;
    uint32_t code = OwnCode<N>(u);
    const bool later = !b->widened && (b->inputMask & (1u << slot)) && b->streams[0].count != b->primitiveFirst;
    if (later && b->primitiveFormat && !(b->primitiveFormat & kGlSlotCodeMask[slot])) {
        // Joining vertices laid out before: the narrow code only while the
        // current coordinates it would fill them with are complete in it.
        const float *cur = b->current[slot];
        if (N <= 2)
            code = cur[2] == 0.0f && cur[3] == 1.0f ? 7 + u : 23 + u;
        else if (N == 3)
            code = cur[3] == 1.0f ? 15 + u : 23 + u;
    } else if (later && !b->primitiveFormat) {
        // No format to extend: an unchanged value needs nothing, anything
        // else (a NaN included) widens the primitive.
        if (SameNumbers(f, b->current[slot]))
            return;
        if (!__glImmWidenBatchFormat(gc))
            return;
    }
    __glImmAttribSlow(gc, b, code, f, f);
}

template <uint32_t N> inline void Build(__GlContext *gc, uint32_t u, const float *f)
{
    __GlVertexBatch *b = &gc->batch;
    if (__glImmRecordOrReplay(gc, b, OwnCode<N>(u), f, f))
        return;
    const uint64_t bit = 1ull << OwnCode<N>(u);
    if (__builtin_expect((b->primitiveFormat & bit) != 0, 1)) {
        // The attribute contract's common path with the width known here:
        // the unit's next vertex on its first write in this vertex.
        __GlStreamDescriptor &d = b->streams[8 + u];
        if (!(b->vertexCodes & bit)) {
            d.write += b->stride;
            d.count++;
        }
        std::memcpy(d.write, f, (N <= 2 ? 2 : N) * sizeof(float));
        b->vertexCodes |= bit;
        return;
    }
    BuildSlow<N>(gc, u, f);
}

// A value not read, or unchanged while the batch left open does not carry
// the unit, is stored without settling anything.
inline bool BatchCarries(const __GlVertexBatch *b, uint32_t slot)
{
    if (b->widened)
        return (b->widenedSlots & (1u << slot)) != 0;
    return ((b->batchCodes | b->primitiveFormat) & kGlSlotCodeMask[slot]) != 0;
}

void SetCurrent(__GlContext *gc, uint32_t u, const float *f)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t slot = 8 + u;
    __glFlushListBatch(gc);
    if ((b->inputMask & (1u << slot)) && gc->beginState == kGlBatchLeftOpen) {
        if (!BatchCarries(b, slot) && SameNumbers(f, b->current[slot]))
            return;
        __glImmedFlushPending(gc);
    }
    // After the flush, whose copy of the last vertex must not win.
    glconv::CopyWords(b->current[slot], f, 4);
}

// The unit of a target, or false (GL_INVALID_ENUM while no error is pending)
// for one outside the eight units; below GL_TEXTURE0 wraps past them.
inline bool UnitOf(uint32_t target, uint32_t *u)
{
    *u = target - kGlTexture0;
    if (__builtin_expect(*u < kUnits, 1))
        return true;
    __GlContext *gc = __glCurrentContext();
    if (!gc->error)
        gc->error = GL_INVALID_ENUM;
    return false;
}

template <uint32_t N, typename T> struct BuildUnit0 {
    static void Apply(const T *c)
    {
        float f[4];
        Complete<N>(c, f);
        Build<N>(__glCurrentContext(), 0, f);
    }
};
// The float vector forms of two to four coordinates: the caller's array goes
// along to the record (its page tracked) and to the replay's address test.
template <uint32_t N, bool Replay> struct ArrayUnit0 {
    static void WINAPI Entry(const float *c)
    {
        __GlContext *gc = __glCurrentContext();
        float f[4];
        Complete<N>(c, f);
        gc->batch.callData = c;
        Build<N>(gc, 0, f);
        gc->batch.callData = nullptr;
    }
};

// The replay form of unit 0's members (the per-call contract compares).
template <uint32_t N, typename T> struct ReplayUnit0 : BuildUnit0<N, T> {
};
template <uint32_t N, typename T> struct CurrentUnit0 {
    static void Apply(const T *c)
    {
        float f[4];
        Complete<N>(c, f);
        SetCurrent(__glCurrentContext(), 0, f);
    }
};

// glMultiTexCoord*: the target first, then N coordinates or a pointer.
template <bool Building, uint32_t N, typename T> void Multi(uint32_t target, const T *c)
{
    uint32_t u;
    if (!UnitOf(target, &u))
        return;
    float f[4];
    Complete<N>(c, f);
    if (Building)
        Build<N>(__glCurrentContext(), u, f);
    else
        SetCurrent(__glCurrentContext(), u, f);
}
template <bool Building, uint32_t N, typename T, typename Seq> struct MultiScalar;
template <bool Building, uint32_t N, typename T, size_t... I>
struct MultiScalar<Building, N, T, std::index_sequence<I...>> {
    static void WINAPI Entry(uint32_t target, Arg<T, I>... c)
    {
        const T v[] = {c...};
        Multi<Building, N, T>(target, v);
    }
};
template <bool Building, uint32_t N, typename T> struct MultiVector {
    static void WINAPI Entry(uint32_t target, const T *v)
    {
        if constexpr (Building && std::is_same_v<T, float> && N >= 2) {
            __GlContext *gc = __glCurrentContext();
            gc->batch.callData = v;
            Multi<Building, N, T>(target, v);
            gc->batch.callData = nullptr;
        } else {
            Multi<Building, N, T>(target, v);
        }
    }
};

// The scalar and vector rows of one width and type, from the scalar's slot.
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow Unit0Scalar()
{
    using gl_members::ScalarForm;
    return {Slot, &__glImmProc<Slot, &ScalarForm<BuildUnit0<N, T>, T, N>::Entry>, nullptr,
            &__glImmProc<Slot, &ScalarForm<ReplayUnit0<N, T>, T, N>::Entry>,
            &__glImmProc<Slot, &ScalarForm<CurrentUnit0<N, T>, T, N>::Entry>};
}
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow Unit0Vector()
{
    using gl_members::VectorForm;
    if constexpr (std::is_same_v<T, float> && N >= 2)
        return {Slot, &__glImmProc<Slot, &ArrayUnit0<N, false>::Entry>, nullptr,
                &__glImmProc<Slot, &ArrayUnit0<N, true>::Entry>,
                &__glImmProc<Slot, &VectorForm<CurrentUnit0<N, T>, T>::Entry>};
    else
        return {Slot, &__glImmProc<Slot, &VectorForm<BuildUnit0<N, T>, T>::Entry>, nullptr,
            &__glImmProc<Slot, &VectorForm<ReplayUnit0<N, T>, T>::Entry>,
            &__glImmProc<Slot, &VectorForm<CurrentUnit0<N, T>, T>::Entry>};
}
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow MultiScalarRow()
{
    using Seq = std::make_index_sequence<N>;
    return {Slot, &__glImmProc<Slot, &MultiScalar<true, N, T, Seq>::Entry>, nullptr, nullptr,
            &__glImmProc<Slot, &MultiScalar<false, N, T, Seq>::Entry>};
}
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow MultiVectorRow()
{
    return {Slot, &__glImmProc<Slot, &MultiVector<true, N, T>::Entry>, nullptr, nullptr,
            &__glImmProc<Slot, &MultiVector<false, N, T>::Entry>};
}

#define QX_UNIT0_ROWS(slot, n)                                                                               \
    Unit0Scalar<slot, n, double>(), Unit0Vector<slot + 1, n, double>(), Unit0Scalar<slot + 2, n, float>(),   \
        Unit0Vector<slot + 3, n, float>(), Unit0Scalar<slot + 4, n, int32_t>(),                              \
        Unit0Vector<slot + 5, n, int32_t>(), Unit0Scalar<slot + 6, n, int16_t>(),                            \
        Unit0Vector<slot + 7, n, int16_t>()
#define QX_MULTI_ROWS(slot, n)                                                                               \
    MultiScalarRow<slot, n, double>(), MultiVectorRow<slot + 1, n, double>(),                                \
        MultiScalarRow<slot + 2, n, float>(), MultiVectorRow<slot + 3, n, float>(),                          \
        MultiScalarRow<slot + 4, n, int32_t>(), MultiVectorRow<slot + 5, n, int32_t>(),                      \
        MultiScalarRow<slot + 6, n, int16_t>(), MultiVectorRow<slot + 7, n, int16_t>()

constexpr __GlImmRow kRows[] = {
    QX_UNIT0_ROWS(94, 1),  QX_UNIT0_ROWS(102, 2), QX_UNIT0_ROWS(110, 3), QX_UNIT0_ROWS(118, 4),
    QX_MULTI_ROWS(376, 1), QX_MULTI_ROWS(384, 2), QX_MULTI_ROWS(392, 3), QX_MULTI_ROWS(400, 4),
};
#undef QX_UNIT0_ROWS
#undef QX_MULTI_ROWS
static_assert(gl_members::RowsAre(kRows, kGlImmTexCoordSlots), "the texture rows name the group's slots");

} // namespace gl_imm_texcoord

const __GlImmGroup &__glImmTexCoordGroup()
{
    static const __GlImmGroup group = {"texture coordinate", gl_imm_texcoord::kRows, 64};
    return group;
}
