// glGenQueries, glDeleteQueries, glIsQuery, glBeginQuery, glEndQuery, their
// NV forms, glGetQueryiv, the glGetQueryObject* results and conditional
// rendering. Every call that changes what is measured first closes the
// pending vertex work, so the measured range follows the command order.
#include "context/queries.h"

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"

namespace gl_queries
{

constexpr uint32_t kTimerQueryRow = __glExtensionRowOf("GL_EXT_timer_query");
constexpr uint32_t kTransformFeedbackRow = __glExtensionRowOf("GL_EXT_transform_feedback");

// The back end never gets more polls than this for one result, so a record
// it never completes cannot hang the caller.
constexpr uint32_t kResultPolls = 1u << 16;

uintptr_t Hw(__GlContext *gc, uint32_t slot, uintptr_t a, uintptr_t b = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, a, b, 0) : 0;
}

// The active-query index of a target, -1 (GL_INVALID_ENUM recorded) for a
// target not accepted.
int32_t TargetIndex(uint32_t target)
{
    switch (target) {
    case gl::GL_SAMPLES_PASSED:
        return 0;
    case gl::GL_TIME_ELAPSED:
        if (__glExtensionOffered(kTimerQueryRow))
            return 1;
        break;
    case gl::GL_PRIMITIVES_GENERATED:
    case gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN:
        if (__glExtensionOffered(kTransformFeedbackRow))
            return target == gl::GL_PRIMITIVES_GENERATED ? 2 : 3;
        break;
    default:
        break;
    }
    __glSetError(GL_INVALID_ENUM);
    return -1;
}

bool AnyActive(const __GlContext *gc)
{
    for (const __GlQueryObject *q : gc->queries.active)
        if (q)
            return true;
    return false;
}

bool NameActive(const __GlContext *gc, uint32_t id)
{
    for (const __GlQueryObject *q : gc->queries.active)
        if (q && q->name == id)
            return true;
    return false;
}

__GlQueryObject *Lookup(__GlContext *gc, uint32_t id)
{
    return id && gc->queryNames ? static_cast<__GlQueryObject *>(__glNamesLookup(gc->queryNames, id))
                                : nullptr;
}

void WINAPI GenQueries(int32_t n, uint32_t *ids)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc) || !ids)
        return;
    if (!gc->queryNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (gc->queries.active[0] || gc->queries.active[1]) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (n == 0)
        return;
    bool outOfMemory = false;
    const uint32_t first = __glNamesAddRange(gc, gc->queryNames, uint32_t(n), &outOfMemory);
    if (!first || outOfMemory) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        ids[i] = first + uint32_t(i);
}

void WINAPI DeleteQueries(int32_t n, const uint32_t *ids)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!gc->queryNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (AnyActive(gc) || gc->queries.condRenderActive) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    for (int32_t i = 0; ids && i < n; ++i)
        if (ids[i])
            __glNamesDeleteName(gc, gc->queryNames, ids[i]);
}

uint8_t WINAPI IsQuery(uint32_t id)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return 0;
    return gc->queryNames && __glNamesIsObject(gc->queryNames, id) ? 1 : 0;
}

void WINAPI BeginQuery(uint32_t target, uint32_t id)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!gc->queryNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    const int32_t index = TargetIndex(target);
    if (index < 0)
        return;
    __GlQueryState &s = gc->queries;
    if (s.active[index] || id == 0 || NameActive(gc, id) ||
        (s.condRenderQuery && s.condRenderQuery->name == id)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    __GlQueryObject *q = Lookup(gc, id);
    if (!q) {
        q = static_cast<__GlQueryObject *>(gc->os.allocateArray(gc, 1, sizeof(__GlQueryObject)));
        if (!q) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
        q->name = id;
        // A name never generated is taken into use by its first begin.
        if (!__glNamesStore(gc, gc->queryNames, id, q) || !__glNamesMarkUsed(gc, gc->queryNames, id)) {
            if (__glNamesLookup(gc->queryNames, id) == q)
                __glNamesDeleteName(gc, gc->queryNames, id);
            else
                gc->os.free(gc, q);
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    q->target = target;
    q->result = 0;
    q->available = 0;
    q->status = 1;
    s.active[index] = q;
    Hw(gc, kGlHwBeginQuery, reinterpret_cast<uintptr_t>(q));
}

void WINAPI EndQuery(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const int32_t index = TargetIndex(target);
    if (index < 0)
        return;
    __GlQueryObject *q = gc->queries.active[index];
    if (!q || q->status != 1) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    Hw(gc, kGlHwEndQuery, reinterpret_cast<uintptr_t>(q));
    q->status = 2;
    gc->queries.active[index] = nullptr;
}

void WINAPI BeginQueryNV(uint32_t id)
{
    BeginQuery(gl::GL_SAMPLES_PASSED, id);
}

void WINAPI EndQueryNV()
{
    EndQuery(gl::GL_SAMPLES_PASSED);
}

void WINAPI GetQueryiv(uint32_t target, uint32_t pname, int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_SAMPLES_PASSED &&
        !(target == gl::GL_TIME_ELAPSED && __glExtensionOffered(kTimerQueryRow))) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const __GlQueryObject *q = gc->queries.active[target == gl::GL_SAMPLES_PASSED ? 0 : 1];
    if (pname == gl::GL_QUERY_COUNTER_BITS)
        *params = int32_t(gc->limits.queryCounterBits);
    else if (pname == gl::GL_CURRENT_QUERY)
        *params = q && q->status == 1 ? int32_t(q->name) : 0;
    else
        __glSetError(GL_INVALID_ENUM);
}

// The common part of the result queries; false after recording an error.
bool GetQueryResult(__GlContext *gc, uint32_t id, uint32_t pname, uint64_t *out)
{
    __glFlushVertexWork(gc);
    __GlQueryObject *q = Lookup(gc, id);
    if (!q || q->status == 1) {
        __glSetError(GL_INVALID_OPERATION);
        return false;
    }
    if (pname == gl::GL_QUERY_RESULT) {
        for (uint32_t polls = 0; !q->available && polls < kResultPolls; ++polls)
            Hw(gc, kGlHwGetQueryResult, gl::GL_QUERY_RESULT, reinterpret_cast<uintptr_t>(q));
        *out = q->result;
        return true;
    }
    if (pname == gl::GL_QUERY_RESULT_AVAILABLE) {
        if (!q->available)
            Hw(gc, kGlHwGetQueryResult, gl::GL_QUERY_RESULT_AVAILABLE, reinterpret_cast<uintptr_t>(q));
        *out = q->available ? 1 : 0;
        return true;
    }
    __glSetError(GL_INVALID_VALUE);
    return false;
}

void WINAPI GetQueryObjectiv(uint32_t id, uint32_t pname, int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    uint64_t value = 0;
    const bool ok = GetQueryResult(gc, id, pname, &value);
    // A failure stores 0, but never through a null pointer or one into the
    // never-mapped first 64 KB of the address space.
    if (ok || uintptr_t(params) >= 0x10000)
        *params = ok ? int32_t(uint32_t(value)) : 0;
}

void WINAPI GetQueryObjecti64v(uint32_t id, uint32_t pname, uint64_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    uint64_t value = 0;
    if (GetQueryResult(gc, id, pname, &value))
        *params = value;
}

void WINAPI BeginConditionalRender(uint32_t id, uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (mode < gl::GL_QUERY_WAIT || mode > gl::GL_QUERY_BY_REGION_NO_WAIT) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __GlQueryState &s = gc->queries;
    if (NameActive(gc, id) || s.condRenderActive) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __GlQueryObject *q = Lookup(gc, id);
    if (!q) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (q->target != gl::GL_SAMPLES_PASSED) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    s.condRenderQuery = q;
    s.condRenderMode = mode;
    s.condRenderActive = 1;
    Hw(gc, kGlHwBeginConditionalRender, reinterpret_cast<uintptr_t>(q));
}

void WINAPI EndConditionalRender()
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __GlQueryState &s = gc->queries;
    if (!s.condRenderActive) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    Hw(gc, kGlHwEndConditionalRender, reinterpret_cast<uintptr_t>(s.condRenderQuery));
    s.condRenderQuery = nullptr;
    s.condRenderMode = 0;
    s.condRenderActive = 0;
}

} // namespace gl_queries

bool __glDeleteQueryObject(__GlContext *gc, void *query)
{
    auto *q = static_cast<__GlQueryObject *>(query);
    // The back end gives its record back first; no state may keep the object.
    gl_queries::Hw(gc, kGlHwFreeQuery, reinterpret_cast<uintptr_t>(q));
    for (__GlQueryObject *&active : gc->queries.active)
        if (active == q)
            active = nullptr;
    if (gc->queries.condRenderQuery == q) {
        gc->queries.condRenderQuery = nullptr;
        gc->queries.condRenderActive = 0;
    }
    gc->os.free(gc, q);
    return true;
}

bool __glInitQueryState(__GlContext *gc)
{
    if (!gc->queryNames)
        gc->queryNames = __glNamesCreate(gc, kGlNamesQueries, __glDeleteQueryObject);
    return gc->queryNames != nullptr;
}

const __GlEntryTable &__glQueryObjectEntries()
{
    using namespace gl_queries;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GenQueries, GenQueries),
        GL_ENTRY(DeleteQueries, DeleteQueries),
        GL_ENTRY(IsQuery, IsQuery),
        GL_ENTRY(BeginQuery, BeginQuery),
        GL_ENTRY(EndQuery, EndQuery),
        GL_ENTRY(GetQueryiv, GetQueryiv),
        GL_ENTRY(GetQueryObjectiv, GetQueryObjectiv),
        GL_ENTRY(GetQueryObjectuiv, GetQueryObjectiv),
        GL_ENTRY(GetQueryObjecti64vEXT, GetQueryObjecti64v),
        GL_ENTRY(GetQueryObjectui64vEXT, GetQueryObjecti64v),
        GL_ENTRY(BeginQueryNV, BeginQueryNV),
        GL_ENTRY(EndQueryNV, EndQueryNV),
        GL_ENTRY(BeginConditionalRender, BeginConditionalRender),
        GL_ENTRY(EndConditionalRender, EndConditionalRender),
    };
    return __glEntryTableOf("query objects", rows);
}
