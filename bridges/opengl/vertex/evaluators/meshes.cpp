// glEvalMesh1 and glEvalMesh2: the grid's points bracketed by glBegin and
// glEnd through the table in force, the current normal, colour and texture
// coordinates kept around the whole mesh. The filled and line meshes of two
// dimensions keep the previous row's points (up to 1,024 columns) in one
// block per call and issue them again instead of evaluating them twice;
// columns beyond are evaluated afresh. The block is freed on every path.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "vertex/evaluators/evaluators.h"

namespace gl_eval_meshes
{

using namespace gl;

inline void Begin(__GlContext *gc, uint32_t mode)
{
    reinterpret_cast<void(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[kGlSlotBegin]))(
        mode);
}
inline void End(__GlContext *gc)
{
    reinterpret_cast<void(WINAPI *)()>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[kGlSlotEnd]))();
}

// The steps a mesh takes first: refused inside glBegin/glEnd, pending
// vertex work drawn, pending current values made current.
bool EntrySteps(__GlContext *gc)
{
    if (__glRefusedInsideBegin(gc))
        return false;
    __glFlushVertexWork(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    return true;
}

// The mesh's batch is drawn before the kept values go back: left open, it
// would make its last point's values current when it is drawn later.
void Finish(__GlContext *gc, const __GlEvalSavedCurrent &saved)
{
    __glFlushVertexWork(gc);
    __glEvalRestoreCurrent(gc, &saved);
}

// The row block: zero-filled, GL_OUT_OF_MEMORY when it cannot be had.
__GlEvalPoint *AllocateRow(__GlContext *gc)
{
    auto *row = static_cast<__GlEvalPoint *>(gc->os.allocateArray(gc, kGlEvalRowPoints, sizeof(__GlEvalPoint)));
    if (!row)
        __glSetError(::GL_OUT_OF_MEMORY);
    return row;
}

void WINAPI EvalMesh1(uint32_t mode, int32_t i1, int32_t i2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    uint32_t primitive;
    if (mode == GL_POINT)
        primitive = GL_POINTS;
    else if (mode == GL_LINE)
        primitive = GL_LINE_STRIP;
    else {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    const __GlEvalGrid1 g = gc->eval.grid1;
    if (g.n == 0)
        return;
    __GlEvalSavedCurrent saved;
    __glEvalSaveCurrent(gc, &saved);
    Begin(gc, primitive);
    for (int64_t i = i1; i <= i2; i++)
        __glDoEvalCoord1(gc, __glEvalGridParameter(g.u1, g.u2, g.n, i));
    End(gc);
    Finish(gc, saved);
}

// The grid's parameters of one point.
struct Grid {
    __GlEvalGrid2 g;
    float U(int64_t i) const { return __glEvalGridParameter(g.u1, g.u2, g.un, i); }
    float V(int64_t j) const { return __glEvalGridParameter(g.v1, g.v2, g.vn, j); }
};

void Points(__GlContext *gc, const Grid &grid, int32_t i1, int32_t i2, int32_t j1, int32_t j2)
{
    Begin(gc, GL_POINTS);
    for (int64_t i = i1; i <= i2; i++)
        for (int64_t j = j1; j <= j2; j++)
            __glDoEvalCoord2(gc, grid.U(i), grid.V(j), nullptr);
    End(gc);
}

// Quad strips between rows i and i + 1, columns from j2 down to j1; row
// i + 1's points are kept for the next strip's first points.
void Fill(__GlContext *gc, const Grid &grid, __GlEvalPoint *row, int32_t i1, int32_t i2, int32_t j1, int32_t j2)
{
    for (int64_t i = i1; i < i2; i++) {
        Begin(gc, GL_QUAD_STRIP);
        const float u = grid.U(i), next = grid.U(i + 1);
        int64_t c = 0;
        for (int64_t k = j2; k >= j1; k--, c++) {
            const float v = grid.V(k);
            if (i == i1 || c >= int64_t(kGlEvalRowPoints))
                __glDoEvalCoord2(gc, u, v, nullptr);
            else
                __glReissueEvalPoint(gc, &row[c]);
            __glDoEvalCoord2(gc, next, v, c < int64_t(kGlEvalRowPoints) ? &row[c] : nullptr);
        }
        End(gc);
    }
}

// For each row but the last, one strip per column: (i, j + 1), (i, j),
// (i + 1, j); then one strip along the last row.
void Lines(__GlContext *gc, const Grid &grid, __GlEvalPoint *row, int32_t i1, int32_t i2, int32_t j1, int32_t j2)
{
    constexpr int64_t kKept = kGlEvalRowPoints;
    for (int64_t i = i1; i < i2; i++) {
        const bool first = i == i1;
        const float u = grid.U(i), next = grid.U(i + 1);
        int64_t c = 0;
        for (int64_t j = j1; j <= j2; j++, c++) {
            Begin(gc, GL_LINE_STRIP);
            if (j != j2) {
                if (c + 1 >= kKept)
                    __glDoEvalCoord2(gc, u, grid.V(j + 1), nullptr);
                else if (first)
                    __glDoEvalCoord2(gc, u, grid.V(j + 1), &row[c + 1]);
                else
                    __glReissueEvalPoint(gc, &row[c + 1]);
            }
            if (c >= kKept || first || c == 0)
                __glDoEvalCoord2(gc, u, grid.V(j), nullptr);
            else
                __glReissueEvalPoint(gc, &row[c]);
            __glDoEvalCoord2(gc, next, grid.V(j), c < kKept ? &row[c] : nullptr);
            End(gc);
        }
    }
    const bool rowsDrawn = i1 < i2;
    const float last = grid.U(i2);
    Begin(gc, GL_LINE_STRIP);
    for (int64_t j = j2; j >= j1; j--) {
        const int64_t c = j - j1;
        if (!rowsDrawn || c >= kKept)
            __glDoEvalCoord2(gc, last, grid.V(j), nullptr);
        else
            __glReissueEvalPoint(gc, &row[c]);
    }
    End(gc);
}

void WINAPI EvalMesh2(uint32_t mode, int32_t i1, int32_t i2, int32_t j1, int32_t j2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    if (mode != GL_POINT && mode != GL_LINE && mode != GL_FILL) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    const Grid grid{gc->eval.grid2};
    if (grid.g.un == 0 || grid.g.vn == 0)
        return;
    __GlEvalSavedCurrent saved;
    __glEvalSaveCurrent(gc, &saved);
    if (mode == GL_POINT) {
        Points(gc, grid, i1, i2, j1, j2);
    } else if (__GlEvalPoint *row = AllocateRow(gc)) {
        if (mode == GL_FILL)
            Fill(gc, grid, row, i1, i2, j1, j2);
        else
            Lines(gc, grid, row, i1, i2, j1, j2);
        gc->os.free(gc, row);
    }
    Finish(gc, saved);
}

} // namespace gl_eval_meshes

const __GlEntryTable &__glEvaluatorMeshEntries()
{
    using namespace gl_eval_meshes;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(EvalMesh1, EvalMesh1),
        GL_ENTRY(EvalMesh2, EvalMesh2),
    };
    return __glEntryTableOf("evaluator meshes", rows);
}
