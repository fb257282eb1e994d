// The display-list commands glGenLists, glDeleteLists, glIsList, glListBase,
// glNewList, glEndList, glCallList and glCallLists; the compile entries and
// handlers of glCallList, glCallLists and glListBase; their entry rows.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "lists/compile.h"
#include "lists/execute.h"
#include "lists/merge.h"
#include "lists/records.h"
#include "vertex/batch.h"

namespace
{

// The list table's share-group lock while the table is shared.
class ListTableLock
{
  public:
    // The share count is read once and the decision kept in t_, so the destructor leaves the
    // section exactly when the constructor entered it, even if the count changes in between.
    explicit ListTableLock(__GlNameTable *t)
        : t_(__atomic_load_n(&t->refCount, __ATOMIC_ACQUIRE) > 1 ? t : nullptr)
    {
        if (t_)
            EnterCriticalSection(&t_->lock.section);
    }
    ~ListTableLock()
    {
        if (t_)
            LeaveCriticalSection(&t_->lock.section);
    }
    ListTableLock(const ListTableLock &) = delete;
    ListTableLock &operator=(const ListTableLock &) = delete;

  private:
    __GlNameTable *t_;
};

// Draws what merged list calls have left pending; in other begin states it does nothing. Commands
// that delete or replace records call it first.
void FlushDeferredDraw(__GlContext *gc)
{
    if (gc->beginState == kGlListBatchPending)
        __glFlushDeferredListDraw(gc);
}

// The table forgets the name's record, then the record is deleted.
void ForgetAndDelete(__GlContext *gc, uint32_t name)
{
    __GlListRecord *record = __glListLookup(gc, name);
    if (!record)
        return;
    __glNamesStore(gc, gc->listNames, name, nullptr); // the slot or hash node exists: no allocation
    __glDeleteListRecord(gc, record);
}

// Deletes the records of [first, first + count): the array part name by
// name, the hash part by its buckets once the range is larger than they are.
void DeleteRecordsIn(__GlContext *gc, uint32_t first, uint32_t count)
{
    __GlNameTable *t = gc->listNames;
    // Computed in 64 bits: a range that ends at the last name, such as first 0xFFFFFFFF with count
    // 1, has end 0x100000000 rather than 0.
    const uint64_t end = uint64_t(first) + count;
    uint64_t name = first;
    if (t->objects)
        for (const uint64_t arrayEnd = end < t->objectCount ? end : t->objectCount; name < arrayEnd; name++)
            ForgetAndDelete(gc, uint32_t(name));
    if (name >= end || !t->buckets)
        return;
    // Takes the cheaper walk: with 256 buckets, 10 remaining names are looked up one by one, while
    // 100000 names cost a single pass over the buckets.
    if (end - name <= t->bucketCount) {
        for (; name < end; name++)
            ForgetAndDelete(gc, uint32_t(name));
        return;
    }
    // Names below this were handled in the array part, so the bucket pass must not take them
    // again.
    const uint64_t from = name;
    for (uint32_t b = 0; b < t->bucketCount; b++) {
        // Takes one record per pass and rescans the bucket from its head. The lock is released
        // before each deletion, so no entry pointer may be carried over to the next pass.
        for (;;) {
            __GlListRecord *record = nullptr;
            {
                ListTableLock lock(t);
                for (__GlNameEntry *e = t->buckets[b]; e; e = e->next)
                    if (e->object && e->name >= from && e->name < end) {
                        record = static_cast<__GlListRecord *>(e->object);
                        // Detached under the lock, so a later lookup cannot find the record that
                        // is about to be deleted. The entry itself stays in the chain.
                        e->object = nullptr;
                        break;
                    }
            }
            if (!record)
                break;
            __glDeleteListRecord(gc, record);
        }
    }
}

// Immediate-mode call recording comes back only for a back-buffer draw to
// the window's framebuffer outside list execution (and compilation).
void RestoreRecording(__GlContext *gc, bool alsoNotCompiling)
{
    const uint32_t drawBuffer = gc->fragment.requestedDrawBuffer;
    const bool on = drawBuffer != gl::GL_FRONT_LEFT && drawBuffer != gl::GL_FRONT_RIGHT &&
                    gc->framebuffer.drawFramebuffer == &gc->framebuffer.windowFramebuffer &&
                    gc->framebuffer.readFramebuffer == &gc->framebuffer.windowFramebuffer && !gc->lists.current &&
                    (!alsoNotCompiling || gc->lists.mode == 0);
    // Both switches take the context's vertexCaching setting when the conditions hold and go to 0
    // otherwise, so a context without caching never has recording turned on here.
    gc->callRecording = gc->batchCacheable = on ? gc->vertexCaching : 0;
}

// Brings immediate mode to rest before a list runs: a batch left open is flushed, a replay is
// abandoned and recording stops. The callers end with RestoreRecording, which decides whether
// recording resumes.
void PrepareCall(__GlContext *gc)
{
    if (gc->beginState == kGlBatchLeftOpen)
        __glImmedFlushPending(gc);
    if (gc->batch.replaying)
        __glImmLeaveReplay(gc, 0);
    gc->callRecording = gc->batchCacheable = 0;
}

// Runs a record one nesting level deeper. The depth limit is not tested here; callers compare
// callDepth with maxListNesting first. The previous current record is put back, so
// RestoreRecording still sees an outer list as running.
void RunNested(__GlContext *gc, __GlListRecord *record)
{
    __GlListState &s = gc->lists;
    __GlListRecord *saved = s.current;
    s.current = record;
    s.callDepth++;
    __glExecuteList(gc, record);
    s.callDepth--;
    s.current = saved;
}

// One call of a name: nothing for a name without code; a mergeable list
// goes to the merged draw when that is on.
void CallOne(__GlContext *gc, uint32_t name, bool mayMerge)
{
    __GlListRecord *record = __glListLookup(gc, name);
    if (!record || !record->code)
        return;
    // When the merge declines the record, it is executed normally below, so the call is not lost.
    if (mayMerge && record->mergeable && gc->lists.mergeActive && __glMergeListBatch(gc, record))
        return;
    RunNested(gc, record);
}

// Bytes per array element of glCallLists. 0 marks a type that is not accepted, which callers turn
// into GL_INVALID_ENUM before they decode anything.
uint32_t ElementBytes(uint32_t type)
{
    switch (type) {
    case gl::GL_BYTE:
    case gl::GL_UNSIGNED_BYTE:
        return 1;
    case gl::GL_SHORT:
    case gl::GL_UNSIGNED_SHORT:
    case gl::GL_2_BYTES:
        return 2;
    case gl::GL_3_BYTES:
        return 3;
    case gl::GL_INT:
    case gl::GL_UNSIGNED_INT:
    case gl::GL_FLOAT:
    case gl::GL_4_BYTES:
        return 4;
    default:
        return 0;
    }
}

// Element i of a glCallLists array; false when it names no list (a float
// that is not finite or too large to truncate to 64 bits).
bool Decode(uint32_t type, const void *lists, uint32_t i, uint32_t *value)
{
    const uint8_t *b = static_cast<const uint8_t *>(lists) + uint64_t(i) * ElementBytes(type);
    switch (type) {
    // Signed types are sign-extended: the byte 0xFF becomes 0xFFFFFFFF, which with a list base of
    // 10 wraps around to list 9.
    case gl::GL_BYTE:
        *value = uint32_t(int32_t(int8_t(b[0])));
        return true;
    case gl::GL_UNSIGNED_BYTE:
        *value = b[0];
        return true;
    case gl::GL_SHORT: {
        // Copied by memcpy because the caller's array may have any alignment.
        int16_t v;
        std::memcpy(&v, b, 2);
        *value = uint32_t(int32_t(v));
        return true;
    }
    case gl::GL_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        *value = v;
        return true;
    }
    case gl::GL_INT:
    case gl::GL_UNSIGNED_INT:
        std::memcpy(value, b, 4);
        return true;
    case gl::GL_FLOAT: {
        float f;
        std::memcpy(&f, b, 4);
        // The bound is 2^63: converting a float outside the int64_t range is undefined. Accepted
        // values are truncated toward zero and keep their low 32 bits, so 2.7 gives 2 and -1.0
        // gives 0xFFFFFFFF.
        if (!std::isfinite(f) || std::fabs(f) >= 9223372036854775808.0f)
            return false;
        *value = uint32_t(uint64_t(int64_t(f)));
        return true;
    }
    // The byte-group types are big-endian whatever the host order: the bytes 1, 2 give 1 * 256 + 2
    // = 258.
    case gl::GL_2_BYTES:
        *value = uint32_t(b[0]) << 8 | b[1];
        return true;
    case gl::GL_3_BYTES:
        *value = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
        return true;
    case gl::GL_4_BYTES:
        *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    default:
        return false;
    }
}

// Reads the 32-bit word at an index counted in words, not bytes, from the start of the payload.
uint32_t PayloadWord(const uint8_t *p, uint32_t index)
{
    uint32_t w;
    std::memcpy(&w, p + 4 * uint64_t(index), 4);
    return w;
}

} // namespace

// Reserves a run of consecutive unused names and returns its first. The names have no record yet,
// so calling one does nothing until glEndList stores a definition.
uint32_t WINAPI __glGenLists(int32_t range)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return 0;
    if (gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return 0;
    }
    if (range < 0) {
        __glSetError(GL_INVALID_VALUE);
        return 0;
    }
    if (range == 0)
        return 0;
    bool outOfMemory = false;
    const uint32_t first = __glNamesAddRange(gc, gc->listNames, uint32_t(range), &outOfMemory);
    // Zero with outOfMemory unset is returned to the caller without recording an error.
    if (!first) {
        if (outOfMemory)
            __glSetError(GL_OUT_OF_MEMORY);
        return 0;
    }
    // Grows the array part, if there is one, to reach past the last new name: first 5 with range 3
    // asks for 8 entries.
    if (gc->listNames->objects)
        __glNamesGrow(gc, gc->listNames, uint64_t(first) + uint32_t(range)); // a store grows it again if this fails
    return first;
}

void WINAPI __glDeleteLists(uint32_t list, int32_t range)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (range < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (range == 0)
        return;
    // Must come before the removal, since the pending draw may still read records that are deleted
    // below.
    FlushDeferredDraw(gc);
    if (!__glNamesRemoveRange(gc, gc->listNames, list, uint32_t(range)))
        __glSetError(GL_OUT_OF_MEMORY); // the names stay reserved; their records still go
    // Past this bound the 32-bit name casts in DeleteRecordsIn would wrap round to low names. A
    // sum of exactly 0x100000000 is still valid and ends at name 0xFFFFFFFF.
    if (uint64_t(list) + uint32_t(range) > 0x100000000ull)
        return;
    DeleteRecordsIn(gc, list, uint32_t(range));
}

uint8_t WINAPI __glIsList(uint32_t list)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return 0;
    if (gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return 0;
    }
    return __glNamesIsObject(gc->listNames, list) ? 1 : 0;
}

// Only stores the offset. glCallLists adds it to each decoded element when it runs; glCallList
// ignores it.
void WINAPI __glListBase(uint32_t base)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    gc->lists.base = base;
}

// Opens a compilation: checks the arguments, settles pending drawing, reserves the name and
// switches dispatch to the compile table. An existing definition of the name stays in place until
// glEndList has a replacement.
void WINAPI __glNewList(uint32_t list, uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlListState &s = gc->lists;
    if (gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (mode != gl::GL_COMPILE && mode != gl::GL_COMPILE_AND_EXECUTE) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (s.mode != 0) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (list == 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // A pending merged draw may point at records a redefinition deletes.
    FlushDeferredDraw(gc);
    if (gc->beginState == kGlBatchLeftOpen)
        __glImmedFlushPending(gc);
    if (gc->batch.replaying)
        __glImmLeaveReplay(gc, 0);
    gc->callRecording = gc->batchCacheable = 0;
    s.mergeActive = 0;
    if (!__glNamesMarkUsed(gc, gc->listNames, list)) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    // Created at the first compilation and kept afterwards; glEndList empties it but does not
    // destroy it.
    if (!s.arena) {
        s.arena = __glNewListArena(gc);
        if (!s.arena) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    // Saved before the table switch so that glEndList can restore the caller's dispatch state.
    // Everything that can fail is already done, so a failed glNewList never leaves mode nonzero,
    // which is what marks a list as open.
    s.savedSelector = gc->selector;
    s.savedCount = gc->activeCount;
    __glSetActiveTable(gc, &gc->tableD);
    s.compiling = list;
    s.mode = mode;
    s.head = s.tail = s.lastBatch = nullptr;
}

// Closes the compilation: optimizes the nodes, turns them into a record, stores it under the name
// and restores the saved dispatch state. That state is restored even when no record was made, and
// in that case the old definition is left alone.
void WINAPI __glEndList()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlListState &s = gc->lists;
    if (gc->beginState == kGlInBegin || s.mode == 0) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    FlushDeferredDraw(gc);
    __glOptimizeList(gc, &s);
    const uint32_t name = s.compiling;
    __GlListRecord *record = __glFinalizeList(gc);
    // The nodes live in the arena, so this has to wait until both the optimizer and the finalizer
    // are done with them.
    if (s.arena)
        __glFreeListArena(s.arena);
    // These pointers now lead into reclaimed arena memory and must not survive it.
    s.head = s.tail = s.lastBatch = nullptr;
    if (record) {
        // The old definition goes only now that the new one exists.
        if (__glListLookup(gc, name) != record)
            ForgetAndDelete(gc, name);
        // If the table cannot take the record, nothing else refers to it, so it is deleted here.
        if (!__glNamesStore(gc, gc->listNames, name, record)) {
            __glDeleteListRecord(gc, record);
            __glSetError(GL_OUT_OF_MEMORY);
        } else {
            // The total starts as the list's own bounds. The two calls after it are given only the
            // name, so the record must already be stored when they run.
            std::memcpy(record->totalBounds, record->ownBounds, sizeof record->totalBounds);
            __glListMergeCalleeBounds(gc, name);
            __glListPropagateBounds(gc, name);
        }
    }
    gc->selector = s.savedSelector;
    gc->activeCount = s.savedCount;
    s.compiling = 0;
    s.mode = 0;
    // Runs after mode is cleared. Recording still stays off if a front buffer or another
    // framebuffer is the target.
    RestoreRecording(gc, false);
    s.mergeActive = s.mergeAllowed;
}

// Allowed between glBegin and glEnd, hence no begin-state check. At the nesting limit the call is
// dropped without an error, which also ends a list that calls itself.
void WINAPI __glCallList(uint32_t list)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (list == 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    PrepareCall(gc);
    if (gc->lists.callDepth < gc->limits.maxListNesting)
        CallOne(gc, list, true);
    RestoreRecording(gc, true);
}

void WINAPI __glCallLists(int32_t n, uint32_t type, const void *lists)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (n == 0)
        return;
    PrepareCall(gc);
    // At the nesting limit the whole call is ignored, the type check included.
    if (gc->lists.callDepth < gc->limits.maxListNesting) {
        if (!ElementBytes(type)) {
            __glSetError(GL_INVALID_ENUM);
        } else if (lists) {
            // Read once, so a glListBase inside one of the called lists does not shift the
            // remaining elements. With base 1000, the unsigned bytes 65, 66 call lists 1065 and
            // 1066.
            const uint32_t base = gc->lists.base;
            for (uint32_t i = 0; i < uint32_t(n); i++) {
                uint32_t value;
                if (Decode(type, lists, i, &value))
                    CallOne(gc, value + base, true);
            }
        }
    }
    RestoreRecording(gc, true);
}

// ---- Compile entries ------------------------------------------------------------------

void WINAPI __glListCompile_CallList(uint32_t list)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Under GL_COMPILE_AND_EXECUTE the command runs first and is recorded afterwards. A list of 0
    // thus raises its error now and also leaves an error node that stands for it in the compiled
    // list.
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        __glCallList(list);
    if (list == 0) {
        __glListRecordError(gc, kGlListOpInvalidValue);
        return;
    }
    __GlListNode *node = __glAllocListNode(gc, 4);
    if (!node)
        return;
    node->opcode = kGlListOpCallList;
    std::memcpy(__glListPayload(node), &list, 4);
    __glAppendListNode(node, gc);
    __glListAddCallRef(gc, gc->lists.compiling, list);
}

// Elements are decoded now, so the caller's array is not needed after the call. The list base is
// not added here; it is applied when the node executes.
void WINAPI __glListCompile_CallLists(int32_t n, uint32_t type, const void *lists)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        __glCallLists(n, type, lists);
    if (n < 0) {
        __glListRecordError(gc, kGlListOpInvalidValue);
        return;
    }
    if (!ElementBytes(type)) {
        __glListRecordError(gc, kGlListOpInvalidEnum);
        return;
    }
    // A null array is recorded like an empty one: the node is still appended, with a count of 0.
    const uint32_t count = lists ? uint32_t(n) : 0;
    uint32_t bytes = 0;
    if (__glListPayloadSize(count, 4, 4, &bytes) != 0) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    __GlListNode *node = __glAllocListNode(gc, bytes);
    if (!node)
        return;
    node->opcode = kGlListOpCallLists;
    uint8_t *p = __glListPayload(node);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t value;
        if (Decode(type, lists, i, &value))
            std::memcpy(p + 4 + 4 * uint64_t(kept++), &value, 4);
    }
    // Payload layout: the kept count, then that many 32-bit names. Five elements of which one
    // float is infinite give the count 4 and 20 payload bytes. The room reserved for the dropped
    // element stays unused in the arena.
    std::memcpy(p, &kept, 4);
    node->payloadBytes = 4 + 4 * kept; // elements that name no list are left out
    __glAppendListNode(node, gc);
}

// The new base takes effect when the list executes; the current one changes during compilation
// only under GL_COMPILE_AND_EXECUTE.
void WINAPI __glListCompile_ListBase(uint32_t base)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        __glListBase(base);
    __GlListNode *node = __glAllocListNode(gc, 4);
    if (!node)
        return;
    node->opcode = kGlListOpListBase;
    std::memcpy(__glListPayload(node), &base, 4);
    __glAppendListNode(node, gc);
}

// ---- Handlers -------------------------------------------------------------------------

const uint8_t *__glListExec_CallList(const uint8_t *payload)
{
    __GlContext *gc = __glCurrentContext();
    __GlListState &s = gc->lists;
    // Merging is off while the callee runs, so glCallList commands met inside it execute instead
    // of adding to a merged draw.
    s.mergeActive = 0;
    if (s.callDepth < gc->limits.maxListNesting)
        CallOne(gc, PayloadWord(payload, 0), false);
    if (s.mode == 0) // no merging while a list is compiled
        s.mergeActive = s.mergeAllowed;
    return payload + 4;
}

// Runs the recorded names in order, each shifted by the base and wrapped to 32 bits. As with
// glCallLists, a base change made by a callee affects later commands only.
const uint8_t *__glListExec_CallLists(const uint8_t *payload)
{
    __GlContext *gc = __glCurrentContext();
    __GlListState &s = gc->lists;
    const uint32_t base = s.base; // the base in force now
    const uint32_t count = PayloadWord(payload, 0);
    s.mergeActive = 0;
    if (s.callDepth < gc->limits.maxListNesting)
        for (uint32_t i = 0; i < count; i++)
            CallOne(gc, PayloadWord(payload, 1 + i) + base, false);
    if (s.mode == 0)
        s.mergeActive = s.mergeAllowed;
    // The payload is stepped over even when the depth limit skipped the calls: the count word plus
    // the names, 16 bytes for three. This must match the size set in __glListCompile_CallLists, or
    // the next command would be read from the wrong place.
    return payload + 4 + 4 * uint64_t(count);
}

// Goes through the public entry, so a base change replayed between glBegin and glEnd raises
// GL_INVALID_OPERATION as a direct call would.
const uint8_t *__glListExec_ListBase(const uint8_t *payload)
{
    __glListBase(PayloadWord(payload, 0));
    return payload + 4;
}

const __GlEntryTable &__glListEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(NewList, __glNewList),   GL_ENTRY(EndList, __glEndList),       GL_ENTRY(CallList, __glCallList),
        GL_ENTRY(CallLists, __glCallLists), GL_ENTRY(DeleteLists, __glDeleteLists), GL_ENTRY(GenLists, __glGenLists),
        GL_ENTRY(ListBase, __glListBase), GL_ENTRY(IsList, __glIsList),
    };
    return __glEntryTableOf("display lists", rows);
}

// Holds only the commands that are recorded into a list. glGenLists, glDeleteLists and glIsList
// have no row here, as OpenGL executes them at once even during compilation.
const __GlEntryTable &__glListCompileEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(CallList, __glListCompile_CallList),
        GL_ENTRY(CallLists, __glListCompile_CallLists),
        GL_ENTRY(ListBase, __glListCompile_ListBase),
    };
    return __glEntryTableOf("display-list compile", rows);
}

uint32_t __glCallListsElementBytes(uint32_t type)
{
    return ElementBytes(type);
}

// Gives code outside this file the same decoding as glCallLists. The type must have a nonzero
// element size, the list base is not added, and on false *value is left unwritten.
bool __glCallListsElement(uint32_t type, const void *lists, uint32_t i, uint32_t *value)
{
    return Decode(type, lists, i, value);
}
