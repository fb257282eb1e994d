// glGetMapfv, glGetMapdv and glGetMapiv: a map's control points in storage
// order, its order (or both orders) and its domain (or both domains),
// converted into the caller's type as the state queries convert them.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "vertex/evaluators/evaluators.h"

namespace gl_eval_get
{

using namespace gl;

// One body serves the three entry points; Type only tells the conversion what to write. Target and
// query are checked before the pointer, so a bad enum is reported even when values is null.
template <uint32_t Type> void WINAPI GetMap(uint32_t target, uint32_t query, void *values)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const __GlEvaluatorState &s = gc->eval.state;
    // Unsigned subtraction makes one comparison check both ends: a target below the first wraps to
    // a huge number and fails. GL_MAP1_VERTEX_3 gives 7, so it passes.
    const bool one = target - GL_MAP1_COLOR_4 < kGlEvalTargets, two = target - GL_MAP2_COLOR_4 < kGlEvalTargets;
    if ((!one && !two) || (query != GL_COEFF && query != GL_ORDER && query != GL_DOMAIN)) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    if (!values)
        return;
    const uint32_t n = one ? target - GL_MAP1_COLOR_4 : target - GL_MAP2_COLOR_4;
    // n is below 9 in either group, so both references are valid whichever one the target names.
    const __GlEval1Map &m1 = s.map1[n];
    const __GlEval2Map &m2 = s.map2[n];
    if (query == GL_COEFF) {
        // Orders are capped at 40 and k at 4, so the largest count is 40 x 40 x 4 = 6400 and the
        // narrowing below loses nothing.
        const uint64_t count = one ? uint64_t(m1.order) * uint64_t(m1.k)
                                   : uint64_t(m2.uOrder) * uint64_t(m2.vOrder) * uint64_t(m2.k);
        __glConvertQueryValues(QUERY_FLOAT, Type, uint32_t(count), s.points[one ? n : kGlEvalTargets + n], values);
    } else if (query == GL_ORDER) {
        // For a one-dimensional target the second entry comes from an unrelated map, and the count
        // of 1 keeps it from the caller. The domain below relies on its count of 2 in the same
        // way.
        const int32_t orders[2] = {one ? m1.order : m2.uOrder, m2.vOrder};
        __glConvertQueryValues(QUERY_INT, Type, one ? 1 : 2, orders, values);
    } else {
        const float domain[4] = {one ? m1.u1 : m2.u1, one ? m1.u2 : m2.u2, m2.v1, m2.v2};
        __glConvertQueryValues(QUERY_FLOAT, Type, one ? 2 : 4, domain, values);
    }
}

void WINAPI GetMapfv(uint32_t target, uint32_t query, float *values)
{
    GetMap<QUERY_TYPE_FLOAT>(target, query, values);
}
void WINAPI GetMapdv(uint32_t target, uint32_t query, double *values)
{
    GetMap<QUERY_TYPE_DOUBLE>(target, query, values);
}
void WINAPI GetMapiv(uint32_t target, uint32_t query, int32_t *values)
{
    GetMap<QUERY_TYPE_INT>(target, query, values);
}

} // namespace gl_eval_get

const __GlEntryTable &__glGetMapEntries()
{
    using namespace gl_eval_get;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GetMapfv, GetMapfv),
        GL_ENTRY(GetMapdv, GetMapdv),
        GL_ENTRY(GetMapiv, GetMapiv),
    };
    return __glEntryTableOf("evaluator queries", rows);
}
