// The glVertex2*, glVertex3* and glVertex4* members: inside glBegin/glEnd
// the building member converts the position and hands it to the batch's
// per-vertex contract; outside, glVertex does nothing (the typed empty
// entry of its slot).
#include <type_traits>

#include "immediate/members.h"

namespace gl_imm_vertex
{

using gl_members::ScalarForm;
using gl_members::VectorForm;

// A position of N components; z and w completed to 0 and 1.
template <uint32_t N, typename T> struct BuildVertex {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glconv::Convert<glconv::Nearest>(c, v, N);
        __glImmPutVertex(gc, &gc->batch, N - 2, v);
    }
};

template <uint16_t Slot> __GlProc Nop()
{
    return __glNop(kGlSlotArgBytes[Slot]);
}

// The replay form: the same conversion, compared with the record at the
// replay cursor by the per-vertex contract while a cached batch replays.
template <uint32_t N, typename T> struct ReplayVertex : BuildVertex<N, T> {
};

// glVertex2fv, glVertex3fv and glVertex4fv: the caller's array goes along
// to the record (its page tracked) and to the replay's address test.
template <uint32_t N> struct VertexArray {
    static void WINAPI Entry(const float *c)
    {
        __GlContext *gc = __glCurrentContext();
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glconv::Convert<glconv::Nearest>(c, v, N);
        gc->batch.callData = c;
        __glImmPutVertex(gc, &gc->batch, N - 2, v);
        gc->batch.callData = nullptr;
    }
};
template <uint32_t N> struct ReplayVertexArray {
    static void WINAPI Entry(const float *c) { VertexArray<N>::Entry(c); }
};

// The scalar and vector rows of one source type, from the scalar's slot.
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow ScalarRow()
{
    return {Slot, &__glImmProc<Slot, &ScalarForm<BuildVertex<N, T>, T, N>::Entry>, nullptr,
            &__glImmProc<Slot, &ScalarForm<ReplayVertex<N, T>, T, N>::Entry>, &Nop<Slot>};
}
template <uint16_t Slot, uint32_t N, typename T> constexpr __GlImmRow VectorRow()
{
    if constexpr (std::is_same_v<T, float>)
        return {Slot, &__glImmProc<Slot, &VertexArray<N>::Entry>, nullptr,
                &__glImmProc<Slot, &ReplayVertexArray<N>::Entry>, &Nop<Slot>};
    else
        return {Slot, &__glImmProc<Slot, &VectorForm<BuildVertex<N, T>, T>::Entry>, nullptr,
                &__glImmProc<Slot, &VectorForm<ReplayVertex<N, T>, T>::Entry>, &Nop<Slot>};
}
#define QX_VERTEX_ROWS(slot, n, T) ScalarRow<slot, n, T>(), VectorRow<slot + 1, n, T>()

constexpr __GlImmRow kRows[] = {
    QX_VERTEX_ROWS(126, 2, double),  QX_VERTEX_ROWS(128, 2, float),   QX_VERTEX_ROWS(130, 2, int32_t),
    QX_VERTEX_ROWS(132, 2, int16_t), QX_VERTEX_ROWS(134, 3, double),  QX_VERTEX_ROWS(136, 3, float),
    QX_VERTEX_ROWS(138, 3, int32_t), QX_VERTEX_ROWS(140, 3, int16_t), QX_VERTEX_ROWS(142, 4, double),
    QX_VERTEX_ROWS(144, 4, float),   QX_VERTEX_ROWS(146, 4, int32_t), QX_VERTEX_ROWS(148, 4, int16_t),
};
#undef QX_VERTEX_ROWS
static_assert(gl_members::RowsAre(kRows, kGlImmVertexSlots), "the vertex rows name the group's slots");

} // namespace gl_imm_vertex

const __GlImmGroup &__glImmVertexGroup()
{
    static const __GlImmGroup group = {"vertex", gl_imm_vertex::kRows, 24};
    return group;
}
