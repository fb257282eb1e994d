#pragma once
// Name tables of every kind of named GL object: the sorted list of used-name
// ranges, a direct array of objects indexed by small names, and hash chains
// once names outgrow the array. A table may be shared by contexts joined by
// list sharing; it is reference counted and carries one counted lock for its
// share group, which every operation takes while the table is shared. Every record comes from the allocation callbacks of the
// context doing the operation.
//
// Input policy: names are any 32-bit value. Sums of a name and a count are
// made in 64 bits, so names near 0xFFFFFFFF never wrap an index, and a name
// at or above the array's limit lives in the hash. An allocation that fails
// leaves the table as it was and is reported to the caller, which answers
// GL_OUT_OF_MEMORY.
#include <cstdint>

#include "wgl/wgl.h"

struct __GlContext;

struct __GlNameRange {
    __GlNameRange *next;
    uint32_t first;
    uint32_t count;
};

struct __GlNameEntry {
    __GlNameEntry *next;
    uint32_t name;
    void *object;
};

// Destroys one object; true when it is gone and its slot may be cleared.
typedef bool (*__GlNameDeleteFn)(__GlContext *gc, void *object);

struct __GlNameTable {
    void **objects;          // null in hash mode
    __GlNameEntry **buckets; // null until the first hash entry
    __GlNameRange *ranges;   // null when no name is used
    int32_t refCount;
    uint32_t objectCount;
    uint32_t objectLimit; // 0 for hash-only tables
    uint32_t bucketCount; // a power of two
    uint32_t bucketMask;
    __GlNameDeleteFn deleteObject;
    __WglSharedLock lock; // one per share group
};

// The parameters of one object kind's table.
struct __GlNameTableKind {
    uint32_t initialSlots; // 0: hash only
    uint32_t objectLimit;
    uint32_t bucketCount;
};
inline constexpr __GlNameTableKind kGlNamesDisplayLists = {1024, 120000, 16384};
inline constexpr __GlNameTableKind kGlNamesTextures = {1024, 8192, 8192};
inline constexpr __GlNameTableKind kGlNamesBuffers = {1024, 16000, 8192};
inline constexpr __GlNameTableKind kGlNamesArbPrograms = {256, 1024, 512};
inline constexpr __GlNameTableKind kGlNamesShaderObjects = {256, 1024, 512};
inline constexpr __GlNameTableKind kGlNamesAtiFragmentShaders = {0, 0, 2048};
inline constexpr __GlNameTableKind kGlNamesExtVertexShaders = {0, 0, 2048};
inline constexpr __GlNameTableKind kGlNamesFramebuffers = {512, 4096, 4096};
inline constexpr __GlNameTableKind kGlNamesRenderbuffers = {1024, 4096, 4096};
inline constexpr __GlNameTableKind kGlNamesQueries = {256, 1024, 512};
inline constexpr __GlNameTableKind kGlNamesVertexArrays = {256, 1024, 512};
inline constexpr __GlNameTableKind kGlNamesCounters = {0, 0, 512};

// A new table of a kind, or null when an allocation fails.
__GlNameTable *__glNamesCreate(__GlContext *gc, const __GlNameTableKind &kind, __GlNameDeleteFn deleteObject);

// Reserves count consecutive free names (first fit from 1) and answers the
// first; 0 when no run fits below 2^32 or, with *outOfMemory set, when the
// range record could not be made.
uint32_t __glNamesAddRange(__GlContext *gc, __GlNameTable *t, uint32_t count, bool *outOfMemory = nullptr);
// Marks one name used; false when the range record could not be made.
bool __glNamesMarkUsed(__GlContext *gc, __GlNameTable *t, uint32_t name);
// Marks [first, first + count) free (objects untouched); false, with the
// table unchanged, when a split record could not be made.
bool __glNamesRemoveRange(__GlContext *gc, __GlNameTable *t, uint32_t first, uint32_t count);
// Whether a name lies in a used range (the object is not consulted): the
// range walk inline, under the share group's lock while the table is shared.
bool __glNamesIsUsedShared(__GlNameTable *t, uint32_t name);
inline bool __glNamesIsUsed(__GlNameTable *t, uint32_t name)
{
    if (__atomic_load_n(&t->refCount, __ATOMIC_ACQUIRE) > 1)
        return __glNamesIsUsedShared(t, name);
    for (const __GlNameRange *r = t->ranges; r && r->first <= name; r = r->next)
        if (name - r->first < r->count)
            return true;
    return false;
}
bool __glNamesIsObject(__GlNameTable *t, uint32_t name);
// The object of a name (the used ranges are not consulted): one array load
// in array mode, the chain of the name in hash mode; under the share
// group's lock while the table is shared.
void *__glNamesLookupShared(__GlNameTable *t, uint32_t name);
inline void *__glNamesLookup(__GlNameTable *t, uint32_t name)
{
    if (__atomic_load_n(&t->refCount, __ATOMIC_ACQUIRE) > 1)
        return __glNamesLookupShared(t, name);
    if (t->objects)
        return name < t->objectCount ? t->objects[name] : nullptr;
    if (!t->buckets)
        return nullptr;
    for (const __GlNameEntry *e = t->buckets[name & t->bucketMask]; e; e = e->next)
        if (e->name == name)
            return e->object;
    return nullptr;
}
// The hash entry of a name, made with a null object when missing; null when
// an allocation fails.
__GlNameEntry *__glNamesHashEntry(__GlContext *gc, __GlNameTable *t, uint32_t name);
// Makes the array hold at least needed slots, or moves the table to hash
// mode; false, with the table unchanged, when an allocation fails.
bool __glNamesGrow(__GlContext *gc, __GlNameTable *t, uint64_t needed);
// Stores an object under a name; false, with the table unchanged, when an
// allocation fails.
bool __glNamesStore(__GlContext *gc, __GlNameTable *t, uint32_t name, void *object);
// Frees the name and destroys its object. An object the callback refuses to
// destroy stays, and so does its name's reservation. False when the name
// could not be freed for want of memory (nothing changed then).
bool __glNamesDeleteName(__GlContext *gc, __GlNameTable *t, uint32_t name);
// Drops one use; the last destroys every object and the table.
void __glNamesRelease(__GlContext *gc, __GlNameTable *t);
// *target gives up its table and takes one use of source.
void __glNamesShareTable(__GlContext *gc, __GlNameTable **target, __GlNameTable *source);
