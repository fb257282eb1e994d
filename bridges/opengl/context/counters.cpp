// glGetNumOfCounters, glGetCounterInfo, glGenCounters, glDeleteCounters,
// glBeginCounter, glEndCounter and glGetCounter. Counter numbers index the
// 30 active entries: a number outside them is refused before it indexes
// anything.
#include "context/counters.h"

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"

namespace gl_counters
{

// The back end never gets more calls than this for one result, so a record
// it never completes cannot hang the caller.
constexpr uint32_t kResultPolls = 1u << 16;

// Every back-end call of this code goes through here. A slot with no procedure answers 0 instead
// of being called, so callers must be able to take 0 as an answer: the number of counters then
// reads as none, and a begin or end still updates the state kept here.
uintptr_t Hw(__GlContext *gc, uint32_t slot, uintptr_t a = 0, uintptr_t b = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, a, b, 0) : 0;
}

// Answers null both for id 0 and for a context with no counter table, so callers need a single
// null test.
__GlCounterObject *Lookup(__GlContext *gc, uint32_t id)
{
    return id && gc->counterNames ? static_cast<__GlCounterObject *>(__glNamesLookup(gc->counterNames, id))
                                  : nullptr;
}

int32_t NumCounters(__GlContext *gc)
{
    return int32_t(Hw(gc, kGlHwGetNumCounters));
}

// A refused call answers -1, which keeps it apart from the 0 given when the back end has no
// counter procedure.
int32_t WINAPI GetNumOfCounters()
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return -1;
    return NumCounters(gc);
}

const void *WINAPI GetCounterInfo(uint32_t index)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return nullptr;
    const int32_t count = NumCounters(gc);
    // The sign is tested before the cast: a count of -1 would become 4294967295 and let nearly any
    // index through.
    if (count <= 0 || index >= uint32_t(count)) {
        __glSetError(GL_INVALID_VALUE);
        return nullptr;
    }
    return reinterpret_cast<const void *>(Hw(gc, kGlHwGetCounterInfo, index));
}

void WINAPI GenCounters(int32_t n, uint32_t *ids)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!gc->counterNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // The pointer is tested before the zero count, so a null ids is an error even when n is 0.
    if (n < 0 || !ids) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (n == 0)
        return;
    bool outOfMemory = false;
    // One call reserves a consecutive run: with first 5 and n 3, the caller receives 5, 6 and 7.
    // Only names are made here; the object behind a name is allocated by its first begin.
    const uint32_t first = __glNamesAddRange(gc, gc->counterNames, uint32_t(n), &outOfMemory);
    // Checked before the loop, so the caller's array stays untouched on failure.
    if (!first || outOfMemory) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        ids[i] = first + uint32_t(i);
}

void WINAPI DeleteCounters(int32_t n, const uint32_t *ids)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!gc->counterNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (n < 0 || !ids) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    // Zero entries are skipped without an error. The objects themselves are released by the delete
    // callback given to the table when it was created.
    for (int32_t i = 0; i < n; ++i)
        if (ids[i])
            __glNamesDeleteName(gc, gc->counterNames, ids[i]);
}

void WINAPI BeginCounter(uint32_t counter, uint32_t id, uint32_t param)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!gc->counterNames) { // a context whose creation stopped before its table
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // The low half is the counter number and the high half the sub-selector: 0x00020011 gives
    // number 17 and select 2.
    const uint32_t number = counter & 0xFFFF, select = counter >> 16;
    if (number >= kGlActiveCounters) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlCounterObject **active = gc->activeCounters;
    if (active[number] || id == 0) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // One object may be active on one number only. It has a single counter field, so a second
    // begin would overwrite it, and the end would clear the new entry while the old one kept
    // pointing at the object.
    for (uint32_t k = 0; k < kGlActiveCounters; ++k)
        if (active[k] && active[k]->name == id) {
            __glSetError(GL_INVALID_OPERATION);
            return;
        }
    __glFlushVertexWork(gc);
    __GlCounterObject *c = Lookup(gc, id);
    if (!c) {
        // Reached on the first begin of a name; later begins reuse the object found in the table.
        c = static_cast<__GlCounterObject *>(gc->os.allocateArray(gc, 1, sizeof(__GlCounterObject)));
        if (!c) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
        c->name = id;
        c->pipelineKind = number >= 16 ? 1 : 0;
        // A name never generated is taken into use by its first begin.
        if (!__glNamesStore(gc, gc->counterNames, id, c) || !__glNamesMarkUsed(gc, gc->counterNames, id)) {
            // The cleanup depends on who holds the object. Once the table has it, the name is
            // deleted there so that no entry is left pointing at freed memory; otherwise it is
            // freed directly.
            if (__glNamesLookup(gc->counterNames, id) == c)
                __glNamesDeleteName(gc, gc->counterNames, id);
            else
                gc->os.free(gc, c);
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    // These fields are rewritten on every begin, and before the back end is handed the object, so
    // it sees the values of this begin.
    c->select = select;
    c->counter = number;
    c->param = param;
    c->status = 1;
    active[number] = c;
    Hw(gc, kGlHwBeginCounter, reinterpret_cast<uintptr_t>(c));
}

// Shared by glEndCounter and the delete callback. The object's counter must be below
// kGlActiveCounters, since it indexes the active entries unchecked; both callers make sure of it.
// Clearing available makes the next glGetCounter ask the back end for the new result.
void EndActive(__GlContext *gc, __GlCounterObject *c)
{
    Hw(gc, kGlHwEndCounter, reinterpret_cast<uintptr_t>(c));
    c->status = 2;
    c->available = 0;
    gc->activeCounters[c->counter] = nullptr;
}

// Takes the bare number, without a sub-selector: 17 ends what 0x00020011 began, while 0x00020011
// itself is 131089 and is refused as out of range.
void WINAPI EndCounter(uint32_t counter)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (counter >= kGlActiveCounters) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlCounterObject *c = gc->activeCounters[counter];
    if (!c || c->status != 1) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    __glFlushVertexWork(gc);
    EndActive(gc, c);
}

// The driver values glGetCounter answers for id 0; other pnames write
// nothing.
void QueryCounterValue(__GlContext *gc, uint32_t pname, void *params)
{
    __glFlushVertexWork(gc);
    // The unit is checked before it indexes the bindings. With no texture found, the texture cases
    // below answer 0.
    const __GlTextureObject *t =
        gc->activeTexture < kGlTexUnits ? gc->texture.boundTextures[gc->activeTexture][kGlTexKinds] : nullptr;
    switch (pname) {
    case 31:
        *static_cast<uint32_t *>(params) = gc->draw.lastPrimitive;
        break;
    case 32:
    case 33:
    case 34:
        // The back end receives the caller's pointer and the pname, so the answer to these three
        // is its own to write.
        Hw(gc, kGlHwQueryCounterValue, pname, reinterpret_cast<uintptr_t>(params));
        break;
    case 35:
        *static_cast<uint32_t *>(params) = t ? t->params.minFilter : 0;
        break;
    case 36:
        *static_cast<uint32_t *>(params) = t ? t->params.magFilter : 0;
        break;
    // This answer is stored as a float, while the two filter cases store a uint32_t; the caller
    // must read the memory according to pname.
    case 37:
        *static_cast<float *>(params) = t ? t->params.maxAnisotropy : 0.0f;
        break;
    default:
        break;
    }
}

void WINAPI GetCounter(uint32_t id, uint32_t pname, void *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (id == 0) {
        QueryCounterValue(gc, pname, params);
        return;
    }
    __GlCounterObject *c = Lookup(gc, id);
    // A name that was generated but never begun has no object yet, so it is refused just like a
    // counter that is still active.
    if (!c || c->status == 1) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (pname != gl::GL_QUERY_RESULT) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // The application's pointer is handed over for this call only.
    c->destination = params;
    // The object is handed over again until its available flag is set, at most 65536 times. A flag
    // that is already set skips the loop.
    for (uint32_t polls = 0; !c->available && polls < kResultPolls; ++polls)
        Hw(gc, kGlHwGetCounter, reinterpret_cast<uintptr_t>(c));
    c->destination = nullptr;
}

} // namespace gl_counters

bool __glDeleteCounterObject(__GlContext *gc, void *counter)
{
    auto *c = static_cast<__GlCounterObject *>(counter);
    // An active object is ended first, so no active entry keeps it.
    if (c->status == 1 && c->counter < kGlActiveCounters && gc->activeCounters[c->counter] == c)
        gl_counters::EndActive(gc, c);
    // Must come before the free, because the back end is given the object itself to release its
    // hardware record.
    gl_counters::Hw(gc, kGlHwCounterSelect, reinterpret_cast<uintptr_t>(c));
    gc->os.free(gc, c);
    return true;
}

// Can be called again: an existing table is kept along with its names. The callback registered
// here is what ends and frees objects when the table deletes them.
bool __glInitCounterState(__GlContext *gc)
{
    if (!gc->counterNames)
        gc->counterNames = __glNamesCreate(gc, kGlNamesCounters, __glDeleteCounterObject);
    return gc->counterNames != nullptr;
}

const __GlEntryTable &__glCounterEntries()
{
    using namespace gl_counters;
    // Static, so the rows outlive the call that hands them to the table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GetNumOfCounters, GetNumOfCounters),
        GL_ENTRY(GetCounterInfo, GetCounterInfo),
        GL_ENTRY(GenCounters, GenCounters),
        GL_ENTRY(DeleteCounters, DeleteCounters),
        GL_ENTRY(BeginCounter, BeginCounter),
        GL_ENTRY(EndCounter, EndCounter),
        GL_ENTRY(GetCounter, GetCounter),
    };
    return __glEntryTableOf("performance counters", rows);
}
