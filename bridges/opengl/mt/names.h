#pragma once
// The client's own record of the object names in use (display lists,
// textures, buffer objects, queries, vertex-array objects), answering glGen*
// and glIs* without the worker, and the bindings, unpack pixel-store values,
// vertex-array-object binding and client attribute stack the other stubs
// read. Everything here runs on the client thread of the queue, except that
// the three lists shared by contexts sharing display lists are taken under
// their own lock.
#include <cstdint>

struct __MtQueue;
struct __MtNameList;
struct __MtNameRange;
struct __GlNameTable;
struct __MtArrayState;

// A range list: sorted by first name, never overlapping nor touching.
// n consecutive names after the first range's run; 0 when n < 1, when the
// names would wrap past 2^32 or when the first range cannot be made.
uint32_t __mtNamesAlloc(__MtNameRange **list, int32_t n);
// false when a range node could not be made (the list is unchanged then).
bool __mtNamesMarkUsed(uint32_t name, __MtNameRange **list);
bool __mtNamesRemoveRange(uint32_t count, __MtNameRange **list, uint32_t first);
bool __mtNamesIsUsed(const __MtNameRange *list, uint32_t name);
// The same over a shared list, under its lock.
uint32_t __mtNamesAllocShared(__MtNameList *list, int32_t n);
bool __mtNamesMarkUsedShared(uint32_t name, __MtNameList *list);
bool __mtNamesRemoveRangeShared(uint32_t count, __MtNameList *list, uint32_t first);
bool __mtNamesIsUsedShared(__MtNameList *list, uint32_t name);

// The vertex-array-object table: a direct array that grows by 500 up to its
// limit, then hash nodes {next, name, record}.
__MtArrayState *__mtNamesLookup(const __GlNameTable *table, uint32_t name);
bool __mtNamesStore(uint32_t name, __GlNameTable *table, __MtArrayState *record);
// The hash node of a name, made when missing; null when it cannot be made.
struct __GlNameEntry *__mtNamesHashEntry(__GlNameTable *table, uint32_t name);
bool __mtNamesGrow(uint64_t needed, __GlNameTable *table);
// The ranges, every record, the array, the hash nodes, the buckets, the table.
void __mtNamesFreeTable(__GlNameTable *table);

// For a deleted buffer name: every binding and array descriptor naming it
// becomes 0.
void __mtForgetBufferBindings(__MtQueue *queue, uint32_t name);

// The shadow updates of the queued stubs of names, bindings, pixel store and
// the client attribute stack, made as their records are written.
void __mtNamesShadowCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// The client-answered name calls (glGen*, glIs*, glDelete* of textures,
// queries, vertex arrays and buffers): the call's result.
uint32_t __mtNamesAnswer(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// The names a queue handed out, marked used in the GL's own tables of gc,
// for a context leaving multi-threaded mode while its lists are shared.
struct __GlContext;
void __mtNamesHandBack(const __MtQueue *queue, __GlContext *gc);
