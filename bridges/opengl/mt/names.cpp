// The client's names in use and its bindings: range lists, the vertex-array
// object table, and the stubs that answer glGen*/glIs* or keep the bindings,
// the unpack pixel-store values and the client attribute stack current as
// their records are queued.
#include "mt/names.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "mt/arrays.h"
#include "mt/client_memory.h"
#include "mt/draws.h"
#include "mt/queue.h"
#include "mt/shadows.h"
#include "wgl/wgl_layer.h"

using namespace gl;

namespace
{

// Blocks come back zeroed, and callers rely on it: a new node's next, a hash entry's object and
// unused array slots are null without being set. Returns null when the allocator fails.
void *NamesAlloc(uint32_t bytes)
{
    void *block = __glOsCallbackTable.allocate(nullptr, bytes);
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

void NamesFree(void *block)
{
    if (block)
        __glOsCallbackTable.free(nullptr, block);
}

// One past the largest 32-bit name. Range ends are exclusive and computed in 64 bits, so first +
// count can reach this value without wrapping to 0.
constexpr uint64_t kNameEnd = uint64_t(1) << 32;

// Hands out n consecutive unused names and returns the first, or 0 if n is below 1, memory runs
// out or no run fits. The list is sorted by first name, and ranges neither overlap nor touch. The
// search starts at the end of the first range and takes the first gap that is wide enough. With
// ranges 1-3 and 6-7, n = 1 gives 4, n = 2 gives 4 and joins the two ranges, and n = 3 gives 8.
template <typename Node> uint32_t AllocIn(Node **head, int32_t n)
{
    if (n < 1)
        return 0;
    if (!*head) {
        auto *r = static_cast<Node *>(NamesAlloc(sizeof(Node)));
        if (!r)
            return 0;
        // An empty list starts at name 1, because 0 is the failure answer and is not a name.
        r->first = 1;
        r->count = uint32_t(n);
        *head = r;
        return 1;
    }
    for (Node *r = *head; r; r = r->next) {
        const uint64_t candidate = uint64_t(r->first) + r->count;
        const uint64_t end = candidate + uint64_t(n);
        if (end >= kNameEnd)
            return 0; // the run would wrap past the last name
        // The strict comparison leaves at least one free name before the next range, so the two
        // stay separate nodes.
        if (!r->next || end < r->next->first) {
            r->count += uint32_t(n);
            return uint32_t(candidate);
        }
        // The run fills the gap exactly. The next range must be absorbed here, or two touching
        // nodes would break the rule that MarkIn and later allocations depend on.
        if (end == r->next->first) {
            Node *next = r->next;
            r->count += uint32_t(n) + next->count;
            r->next = next->next;
            NamesFree(next);
            return uint32_t(candidate);
        }
    }
    return 0;
}

// Adds one name, keeping the list sorted and its ranges apart, by growing a neighbour where
// possible and otherwise inserting a one-name node. Returns false just when that node cannot be
// allocated; a name already present is a success.
template <typename Node> bool MarkIn(uint32_t name, Node **head)
{
    // Name 0 is the default object and is not recorded, so UsedIn answers false for it.
    if (name == 0)
        return true;
    auto insert = [](Node **link, uint32_t first) {
        auto *n = static_cast<Node *>(NamesAlloc(sizeof(Node)));
        if (!n)
            return false;
        n->first = first;
        n->count = 1;
        n->next = *link;
        *link = n;
        return true;
    };
    // The 64-bit sum keeps name 4294967295 from wrapping to 0, which would pass as lying before
    // the head.
    if (!*head || uint64_t(name) + 1 < (*head)->first)
        return insert(head, name);
    Node *r = *head;
    // Stops at the range that holds or touches the name, or else at the last one before it. With
    // ranges 1-3 and 6-7, name 4 stops at the first because it equals that range's end, while name
    // 5 moves on to the second because 5 + 1 is its first name.
    while (r->next && uint64_t(r->first) + r->count < name && uint64_t(name) + 1 >= r->next->first)
        r = r->next;
    const uint64_t end = uint64_t(r->first) + r->count;
    if (r->first <= name && name < end)
        return true;
    // Growing downwards cannot meet the previous range: the walk passes a range only if its end is
    // below the name, so at least one free name remains between them.
    if (uint64_t(name) + 1 == r->first) {
        r->first--;
        r->count++;
        return true;
    }
    if (name == end) {
        r->count++;
        // The name may have filled a one-name gap. With ranges 1-4 and 6-7, adding 5 makes the
        // first range 1-5, and the second is merged to give 1-7.
        if (Node *next = r->next; next && next->first == end + 1) {
            r->count += next->count;
            r->next = next->next;
            NamesFree(next);
        }
        return true;
    }
    // The name touches neither neighbour, so it gets its own node between r and the next range.
    return insert(&r->next, name);
}

// Takes the names first to first + count - 1 out of the list; those not in it are ignored. Ranges
// are trimmed, unlinked or split as needed. Returns false only if a split finds no memory, and
// then nothing has changed.
template <typename Node> bool RemoveIn(uint32_t count, Node **head, uint32_t first)
{
    if (count == 0)
        return true;
    const uint64_t limit = uint64_t(first) + count;
    // Pointing at the link rather than the node lets the head and later nodes be unlinked the same
    // way.
    Node **link = head;
    while (Node *r = *link) {
        if (limit <= r->first)
            break;
        const uint64_t end = uint64_t(r->first) + r->count;
        if (first >= end) {
            link = &r->next;
            continue;
        }
        // The part of r to be removed, as a half-open interval. It is not empty, since the two
        // tests above rule out ranges that lie wholly outside.
        const uint64_t low = std::max<uint64_t>(first, r->first), high = std::min(limit, end);
        if (low > r->first) {
            if (high < end) {
                // The names lie inside r: it splits in two (the only change).
                auto *rest = static_cast<Node *>(NamesAlloc(sizeof(Node)));
                if (!rest)
                    return false;
                // Removing 3-4 from range 1-7 gives low 3, high 5 and end 8: the new node takes
                // 5-7 and r keeps 1-2. The allocation comes before the first write, so a failure
                // leaves r whole.
                rest->first = uint32_t(high);
                rest->count = uint32_t(end - high);
                rest->next = r->next;
                r->next = rest;
                r->count = uint32_t(low - r->first);
                return true;
            }
            r->count = uint32_t(low - r->first);
            link = &r->next;
        } else if (high < end) {
            r->first = uint32_t(high);
            r->count = uint32_t(end - high);
            link = &r->next;
        } else {
            *link = r->next;
            // The link already points at the following range, so it must not advance here or that
            // range would be skipped.
            NamesFree(r);
        }
    }
    return true;
}

template <typename Node> bool UsedIn(const Node *r, uint32_t name)
{
    // The sorted order allows the walk to stop at the first range that begins after the name.
    // Comparing the offset name - first with count avoids adding first and count in 32 bits.
    for (; r && r->first <= name; r = r->next)
        if (name - r->first < r->count)
            return true;
    return false;
}

// The lock of a shared list: held only for the few steps of one operation.
class ListLock
{
  public:
    // Spins until it gets the lock. It is not recursive: taking it again for the same list on the
    // same thread would spin forever, so code holding it calls the unlocked templates, not the
    // Shared functions.
    explicit ListLock(__MtNameList *list) : list_(list)
    {
        // The exchange tries to take the lock; while it is held, the inner loop just reads, so
        // waiters do not keep claiming the cache line for writing. Acquire pairs with the release
        // in the destructor and makes the last holder's list changes visible.
        while (__atomic_exchange_n(&list_->lock, 1, __ATOMIC_ACQUIRE))
            while (__atomic_load_n(&list_->lock, __ATOMIC_RELAXED))
                __builtin_ia32_pause();
    }
    ~ListLock() { __atomic_store_n(&list_->lock, 0, __ATOMIC_RELEASE); }
    // A copy would release the lock a second time, possibly while another thread holds it.
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

  private:
    __MtNameList *list_;
};

// The index counts 4-byte words, so it matches the parameter number as long as the parameters
// before it take one word each. The copy avoids alignment and aliasing trouble.
uint32_t NameArg(const uint8_t *args, uint32_t index)
{
    uint32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

// Reads the word's bits as a float with no conversion: 0x40800000 gives 4.0.
float FloatArg(const uint8_t *args, uint32_t index)
{
    float v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

// A pixel-store float as the GL takes it: rounded half away from zero, or
// truncated; false for a value no integer holds.
bool StoreInteger(float value, bool truncate, int32_t *out)
{
    // Rounding turns 1.5 into 2 and -1.5 into -2; truncation turns 2.9 into 2. Working in double
    // keeps the limits below exact, which float could not do for 2147483647.
    const double v = truncate ? std::trunc(double(value)) : std::round(double(value));
    // Written as a negated test so that NaN, which fails both comparisons, is turned away too,
    // before a cast that would be undefined for it.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        return false;
    *out = int32_t(v);
    return true;
}

// Updates the queue's copy of an unpack value. A value out of range leaves the copy alone, as the
// GL keeps its old value on an error: alignment 3 after 4 still reads 4. Other parameter names are
// ignored.
void PixelStore(__MtQueue *q, uint32_t pname, int32_t value)
{
    switch (pname) {
    case GL_UNPACK_ROW_LENGTH:
        if (value >= 0)
            q->unpackRowLength = value;
        break;
    case GL_UNPACK_ALIGNMENT:
        if (value == 1 || value == 2 || value == 4 || value == 8)
            q->unpackAlignment = value;
        break;
    case GL_UNPACK_IMAGE_HEIGHT:
        if (value >= 0)
            q->unpackImageHeight = value;
        break;
    case GL_UNPACK_SKIP_PIXELS:
        if (value >= 0)
            q->unpackSkipPixels = value;
        break;
    case GL_UNPACK_SKIP_ROWS:
        if (value >= 0)
            q->unpackSkipRows = value;
        break;
    case GL_UNPACK_SKIP_IMAGES:
        if (value >= 0)
            q->unpackSkipImages = value;
        break;
    default:
        break;
    }
}

// The levels the client attribute stack holds: the GL's own depth, so that
// a push it refuses saves nothing here either.
int32_t ClientAttribLevels()
{
    // 32 is the ceiling, whatever the context reports, and also the answer when there is no
    // current context or its limit is 0. A limit of 16 gives 16.
    int32_t levels = 32;
    if (const __GlContext *gc = __glCurrentContext(); gc && gc->limits.maxClientAttribStackDepth)
        levels = std::min<int32_t>(levels, int32_t(gc->limits.maxClientAttribStackDepth));
    return levels;
}

// Points q->arrays at the state of the named object, creating its record on the first bind. If
// there is no table or memory runs out, the previous binding stays.
void BindVertexArray(__MtQueue *q, uint32_t name)
{
    if (name == 0) {
        q->arrays = &q->defaultArrays;
        return;
    }
    __GlNameTable *t = q->vertexArrayNames;
    if (!t)
        return;
    __MtArrayState *record = __mtNamesLookup(t, name);
    if (!record) {
        record = static_cast<__MtArrayState *>(NamesAlloc(sizeof(__MtArrayState)));
        if (!record)
            return;
        __mtInitArrayState(record);
        // Until the store succeeds the record belongs to this function, which must free it.
        // Afterwards the table owns it and __mtNamesFreeTable releases it.
        if (!__mtNamesStore(name, t, record)) {
            NamesFree(record);
            return;
        }
        // A name bound without having been generated becomes used as well, so that
        // glGenVertexArrays will not hand it out.
        MarkIn(name, &t->ranges);
    }
    q->arrays = record;
}

// The words are array, size, type, stride, buffer and offset. The array enum is turned into an
// index into the bound object's arrays; an unknown enum changes nothing.
void ArrayObject(__MtQueue *q, const uint8_t *args)
{
    const uint32_t array = NameArg(args, 0), buffer = NameArg(args, 4);
    int number;
    switch (array) {
    case GL_VERTEX_ARRAY:
        number = int(kMtArrayVertex);
        break;
    case GL_NORMAL_ARRAY:
        number = int(kMtArrayNormal);
        break;
    case GL_COLOR_ARRAY:
        number = int(kMtArrayColor);
        break;
    case GL_SECONDARY_COLOR_ARRAY:
        number = int(kMtArraySecondaryColor);
        break;
    case GL_FOG_COORDINATE_ARRAY:
        number = int(kMtArrayFogCoord);
        break;
    case GL_EDGE_FLAG_ARRAY:
        number = int(kMtArrayEdgeFlag);
        break;
    case GL_INDEX_ARRAY:
        number = int(kMtArrayIndex);
        break;
    case GL_TEXTURE_COORD_ARRAY:
        // Texture coordinate arrays follow each other by unit, so client unit 2 gives
        // kMtArrayTexCoord + 2. The active unit is read from the default state even when another
        // object is bound, because it is not part of a vertex-array object.
        number = int(kMtArrayTexCoord) + q->defaultArrays.clientActiveTexture;
        break;
    // The element buffer is a plain binding with no size, type or stride to record.
    case GL_ELEMENT_ARRAY_BUFFER:
        q->arrays->elementBuffer = buffer;
        return;
    default:
        return;
    }
    q->arrays->arrayBuffer = buffer;
    __mtSetArray(uint32_t(number), q->arrays, int32_t(NameArg(args, 3)), int32_t(NameArg(args, 1)),
                 NameArg(args, 2), 0, NameArg(args, 5));
}

// F must match the slot's real signature, including WINAPI: on i386 the callee pops its arguments,
// so a wrong type would unbalance the stack.
template <typename F> F ClientEntry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// The call run by the GL on the client thread once the worker drained.
void SyncFirst(__MtQueue *q)
{
    if (q) {
        __mtSyncIfPending(q);
        q->syncCalls++;
    }
}

} // namespace

uint32_t __mtNamesAlloc(__MtNameRange **list, int32_t n)
{
    return AllocIn(list, n);
}
bool __mtNamesMarkUsed(uint32_t name, __MtNameRange **list)
{
    return MarkIn(name, list);
}
bool __mtNamesRemoveRange(uint32_t count, __MtNameRange **list, uint32_t first)
{
    return RemoveIn(count, list, first);
}
bool __mtNamesIsUsed(const __MtNameRange *list, uint32_t name)
{
    return UsedIn(list, name);
}

uint32_t __mtNamesAllocShared(__MtNameList *list, int32_t n)
{
    // The lock is released after the return expression has been evaluated, so the whole list
    // operation runs under it. The other Shared functions rely on the same order.
    ListLock lock(list);
    return AllocIn(&list->first, n);
}
bool __mtNamesMarkUsedShared(uint32_t name, __MtNameList *list)
{
    ListLock lock(list);
    return MarkIn(name, &list->first);
}
bool __mtNamesRemoveRangeShared(uint32_t count, __MtNameList *list, uint32_t first)
{
    ListLock lock(list);
    return RemoveIn(count, &list->first, first);
}
bool __mtNamesIsUsedShared(__MtNameList *list, uint32_t name)
{
    ListLock lock(list);
    return UsedIn(list->first, name);
}

// The table has two forms: an array indexed by name while objects is set, and hash buckets after
// that. Returns null for a name without a record, including one past the end of the array.
__MtArrayState *__mtNamesLookup(const __GlNameTable *t, uint32_t name)
{
    if (t->objects)
        return name < t->objectCount ? static_cast<__MtArrayState *>(t->objects[name]) : nullptr;
    if (!t->buckets)
        return nullptr;
    for (const __GlNameEntry *e = t->buckets[name & t->bucketMask]; e; e = e->next)
        if (e->name == name)
            return static_cast<__MtArrayState *>(e->object);
    return nullptr;
}

// Finds the entry of a name or adds one, making the bucket array on first use. A new entry's
// object is null until the caller sets it, and __mtNamesLookup reports it as no record. Returns
// null if memory runs out.
__GlNameEntry *__mtNamesHashEntry(__GlNameTable *t, uint32_t name)
{
    if (!t->buckets) {
        t->buckets = static_cast<__GlNameEntry **>(NamesAlloc(t->bucketCount * sizeof(__GlNameEntry *)));
        if (!t->buckets)
            return nullptr;
    }
    __GlNameEntry **bucket = &t->buckets[name & t->bucketMask];
    for (__GlNameEntry *e = *bucket; e; e = e->next)
        if (e->name == name)
            return e;
    auto *e = static_cast<__GlNameEntry *>(NamesAlloc(sizeof(__GlNameEntry)));
    if (!e)
        return nullptr;
    e->name = name;
    e->next = *bucket;
    *bucket = e;
    return e;
}

// Makes room for needed array slots, where needed is the highest name plus one. It returns true
// without work if the array is large enough or the table already uses buckets. On success the
// table may have changed form, so callers must look at objects again.
bool __mtNamesGrow(uint64_t needed, __GlNameTable *t)
{
    if (!t->objects || t->objectCount >= needed)
        return true;
    if (needed < t->objectLimit) {
        // The 500 spare slots save a copy on each new name. With a limit of 4096, needed = 1001
        // gives 1501 slots, while needed = 4000 is held to 4096.
        const uint32_t count = uint32_t(std::min<uint64_t>(t->objectLimit, needed + 500));
        auto *objects = static_cast<void **>(NamesAlloc(count * uint32_t(sizeof(void *))));
        if (!objects)
            return false;
        std::memcpy(objects, t->objects, t->objectCount * sizeof(void *));
        NamesFree(t->objects);
        t->objects = objects;
        t->objectCount = count;
        return true;
    }
    // Past the limit the records move into hash nodes; a node that cannot be
    // made leaves the array as it was.
    for (uint32_t name = 0; name < t->objectCount; name++) {
        if (!t->objects[name])
            continue;
        __GlNameEntry *e = __mtNamesHashEntry(t, name);
        if (!e) {
            // The entries made so far are emptied again, since the array still owns these records.
            // If both forms pointed at them, __mtNamesFreeTable would free them twice.
            for (uint32_t back = 0; back < name; back++)
                if (t->objects[back])
                    if (__GlNameEntry *moved = __mtNamesHashEntry(t, back))
                        moved->object = nullptr;
            return false;
        }
        e->object = t->objects[name];
    }
    NamesFree(t->objects);
    // A null objects pointer is what marks the hash form; from here on lookups and stores go to
    // the buckets.
    t->objects = nullptr;
    t->objectCount = 0;
    return true;
}

// Passes ownership of the record to the table on success; on false it stays with the caller. A
// record already stored under the name is replaced, not freed.
bool __mtNamesStore(uint32_t name, __GlNameTable *t, __MtArrayState *record)
{
    if (t->objects) {
        // The sum is done in 64 bits so that name 4294967295 asks for 4294967296 slots rather than
        // 0.
        if (!__mtNamesGrow(uint64_t(name) + 1, t))
            return false;
        // Tested again because the call above may have moved the records into buckets and dropped
        // the array.
        if (t->objects) {
            t->objects[name] = record;
            return true;
        }
    }
    __GlNameEntry *e = __mtNamesHashEntry(t, name);
    if (!e)
        return false;
    e->object = record;
    return true;
}

// Frees the table and what it owns: ranges, array-state records, hash entries and both index
// arrays. No queue may still have arrays pointing at one of the records. Null is accepted.
void __mtNamesFreeTable(__GlNameTable *t)
{
    if (!t)
        return;
    for (__GlNameRange *r = t->ranges; r;) {
        __GlNameRange *next = r->next;
        NamesFree(r);
        r = next;
    }
    if (t->objects) {
        for (uint32_t i = 0; i < t->objectCount; i++)
            NamesFree(t->objects[i]);
        NamesFree(t->objects);
    }
    if (t->buckets) {
        for (uint32_t b = 0; b < t->bucketCount; b++)
            for (__GlNameEntry *e = t->buckets[b]; e;) {
                // The link is read before the entry that holds it is freed.
                __GlNameEntry *next = e->next;
                NamesFree(e->object);
                NamesFree(e);
                e = next;
            }
        NamesFree(t->buckets);
    }
    NamesFree(t);
}

// Clears a buffer name from the queue's bindings and from the array descriptors of the bound
// object and the default one. Vertex-array objects that are not bound keep their references, as in
// the GL. Name 0 means no buffer, so there is nothing to clear.
void __mtForgetBufferBindings(__MtQueue *q, uint32_t name)
{
    if (name == 0)
        return;
    for (__MtArrayState *s : {q->arrays, &q->defaultArrays}) {
        for (__MtArrayDesc &d : s->array)
            if (d.buffer == name)
                d.buffer = 0;
        if (s == q->arrays) {
            if (s->arrayBuffer == name)
                s->arrayBuffer = 0;
            if (s->elementBuffer == name)
                s->elementBuffer = 0;
        }
    }
    for (uint32_t &binding : q->bufferBinding)
        if (binding == name)
            binding = 0;
}

// Brings the client's copies up to date for one call, from its argument words. Slots without a
// case have no state kept here.
void __mtNamesShadowCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    const uint32_t a0 = NameArg(args, 0);
    switch (slot) {
    case kGlSlotEndList:
        // The name becomes used when the list is ended, not when it is begun. Zero means that no
        // list is being compiled.
        if (q->newListName)
            __mtNamesMarkUsedShared(q->newListName, q->listNames);
        break;
    case kGlSlotDeleteLists:
        // Checked as signed first: a count of -1 passed on as unsigned would be 4294967295 and
        // empty the list from a0 upwards.
        if (int32_t(NameArg(args, 1)) >= 1)
            __mtNamesRemoveRangeShared(NameArg(args, 1), q->listNames, a0);
        break;
    case kGlSlotListBase:
        q->listBase = a0;
        break;
    case kGlSlotBindTexture:
        // Binding is enough to make a name used, whether or not it was generated. Texture 0 is
        // passed too and ignored by MarkIn.
        __mtNamesMarkUsedShared(NameArg(args, 1), q->textureNames);
        break;
    case kGlSlotBindBuffer: {
        const uint32_t buffer = NameArg(args, 1);
        switch (a0) {
        case GL_ARRAY_BUFFER:
            q->bufferBinding[0] = buffer;
            // The array and element bindings are kept twice: once per target in bufferBinding and
            // once in the bound vertex-array state, which changes when another object is bound.
            q->arrays->arrayBuffer = buffer;
            break;
        case GL_ELEMENT_ARRAY_BUFFER:
            q->bufferBinding[1] = buffer;
            q->arrays->elementBuffer = buffer;
            break;
        case GL_PIXEL_PACK_BUFFER:
            q->bufferBinding[2] = buffer;
            break;
        case GL_PIXEL_UNPACK_BUFFER:
            q->bufferBinding[3] = buffer;
            break;
        case GL_UNIFORM_BUFFER_EXT:
            q->bufferBinding[4] = buffer;
            break;
        case GL_TEXTURE_BUFFER:
            q->bufferBinding[5] = buffer;
            break;
        default:
            break;
        }
        __mtNamesMarkUsedShared(buffer, q->bufferNames);
        break;
    }
    case kGlSlotBeginQuery:
        // Query names belong to this queue alone, so their list is used without a lock.
        __mtNamesMarkUsed(NameArg(args, 1), &q->queryNames);
        break;
    case kGlSlotBindVertexArray:
        BindVertexArray(q, a0);
        break;
    case kGlSlotFreeObjectBufferATI:
        __mtForgetBufferBindings(q, a0);
        break;
    case kGlSlotArrayObjectATI:
        ArrayObject(q, args);
        break;
    case kGlSlotPixelStorei:
        PixelStore(q, a0, int32_t(NameArg(args, 1)));
        break;
    case kGlSlotPixelStoref: {
        int32_t value;
        // The image height is truncated and the other values are rounded: an alignment of 3.6
        // becomes 4 and is accepted. A float with no integer value leaves the copy unchanged.
        if (StoreInteger(FloatArg(args, 1), a0 == GL_UNPACK_IMAGE_HEIGHT, &value))
            PixelStore(q, a0, value);
        break;
    }
    case kGlSlotPushClientAttrib:
        // Every push takes a level, as the GL's does; each level keeps its
        // mask so that every pop restores what its own push saved.
        if (q->clientAttribDepth < ClientAttribLevels()) {
            // The depth counts the levels in use, so its old value is the index of the new one:
            // the first push fills level 0 and leaves the depth at 1.
            const int32_t level = q->clientAttribDepth++;
            q->clientAttribMasks[level] = a0;
            if (a0 & GL_CLIENT_VERTEX_ARRAY_BIT)
                q->clientAttribStack[level] = q->defaultArrays;
            if (a0 & GL_CLIENT_PIXEL_STORE_BIT) {
                int32_t *u = q->clientAttribUnpack[level];
                // The pop reads these six values back by position, so both places must keep the
                // same order.
                u[0] = q->unpackAlignment, u[1] = q->unpackRowLength, u[2] = q->unpackImageHeight;
                u[3] = q->unpackSkipPixels, u[4] = q->unpackSkipRows, u[5] = q->unpackSkipImages;
            }
            q->clientAttribMask = a0;
        }
        break;
    case kGlSlotPopClientAttrib:
        if (q->clientAttribDepth > 0) {
            const int32_t level = --q->clientAttribDepth;
            // The state is copied back in place, so q->arrays stays valid when it points at
            // defaultArrays.
            if (q->clientAttribMasks[level] & GL_CLIENT_VERTEX_ARRAY_BIT)
                q->defaultArrays = q->clientAttribStack[level];
            // The GL restores the pixel store too: the copies must follow it.
            if (q->clientAttribMasks[level] & GL_CLIENT_PIXEL_STORE_BIT) {
                const int32_t *u = q->clientAttribUnpack[level];
                q->unpackAlignment = u[0], q->unpackRowLength = u[1], q->unpackImageHeight = u[2];
                q->unpackSkipPixels = u[3], q->unpackSkipRows = u[4], q->unpackSkipImages = u[5];
            }
            // clientAttribMask mirrors the mask of the top level: popping level 1 brings back the
            // mask of level 0, and popping level 0 leaves 0.
            q->clientAttribMask = level ? q->clientAttribMasks[level - 1] : 0;
        }
        break;
    default:
        break;
    }
}

namespace
{

// glGen* of the four kinds that write names: first + i, or 0 for every name
// when none could be had.
void WriteNames(uint32_t first, int32_t n, uint32_t *names)
{
    for (int32_t i = 0; i < n; i++)
        names[i] = first ? first + uint32_t(i) : 0;
}

} // namespace

// Answers glGen* and glIs* from the client's lists without waiting for the worker, and updates
// those lists for glDelete* before queuing the call. The result matters for glGenLists and glIs*;
// the other calls return 0. With no queue, these name calls go straight to the GL.
uint32_t __mtNamesAnswer(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    const uint32_t a0 = NameArg(args, 0);
    auto *names = reinterpret_cast<uint32_t *>(uintptr_t(NameArg(args, 1)));
    const int32_t n = int32_t(a0);
    typedef void(WINAPI * NamesCall)(int32_t, uint32_t *);
    typedef uint8_t(WINAPI * IsCall)(uint32_t);
    // Calls the GL must refuse (a negative count, no array for the names)
    // run on the client after a sync, so that the GL reports them.
    const bool refused = n < 0 || (n > 0 && !names);
    switch (slot) {
    case kGlSlotGenLists:
        if (!q) {
            return ClientEntry<uint32_t(WINAPI *)(int32_t)>(slot)(n);
        }
        // A count of 0 is not sent to the GL: the allocation below returns 0 for it.
        if (n < 0) {
            SyncFirst(q);
            return ClientEntry<uint32_t(WINAPI *)(int32_t)>(slot)(n);
        }
        q->shadowAnswers++;
        return __mtNamesAllocShared(q->listNames, n);
    case kGlSlotGenTextures:
    case kGlSlotGenBuffers:
    case kGlSlotGenQueries:
    case kGlSlotGenVertexArrays: {
        if (!q || refused) {
            SyncFirst(q);
            ClientEntry<NamesCall>(slot)(n, names);
            return 0;
        }
        // With n = 0 the allocation yields 0 and WriteNames writes nothing, so a null names
        // pointer is fine in that case.
        uint32_t first;
        if (slot == kGlSlotGenTextures)
            first = __mtNamesAllocShared(q->textureNames, n);
        else if (slot == kGlSlotGenBuffers)
            first = __mtNamesAllocShared(q->bufferNames, n);
        else if (slot == kGlSlotGenQueries)
            first = __mtNamesAlloc(&q->queryNames, n);
        else
            first = q->vertexArrayNames ? AllocIn(&q->vertexArrayNames->ranges, n) : 0;
        WriteNames(first, n, names);
        q->shadowAnswers++;
        return 0;
    }
    case kGlSlotIsList:
    case kGlSlotIsTexture:
    case kGlSlotIsBuffer:
    case kGlSlotIsQuery:
    case kGlSlotIsVertexArray: {
        // The lists change as calls are queued, so a name bound a moment ago already counts as
        // used even if the worker has not reached the bind.
        if (!q)
            return ClientEntry<IsCall>(slot)(a0);
        q->shadowAnswers++;
        bool used;
        if (slot == kGlSlotIsList)
            used = __mtNamesIsUsedShared(q->listNames, a0);
        else if (slot == kGlSlotIsTexture)
            used = __mtNamesIsUsedShared(q->textureNames, a0);
        else if (slot == kGlSlotIsBuffer)
            used = __mtNamesIsUsedShared(q->bufferNames, a0);
        else if (slot == kGlSlotIsQuery)
            used = __mtNamesIsUsed(q->queryNames, a0);
        else
            used = q->vertexArrayNames && UsedIn(q->vertexArrayNames->ranges, a0);
        return used ? GL_TRUE : GL_FALSE;
    }
    case kGlSlotDeleteTextures:
    case kGlSlotDeleteBuffers:
    case kGlSlotDeleteQueries:
    case kGlSlotDeleteVertexArrays:
        if (q && !refused) {
            // The names become free for the next glGen* at once. This works because the delete is
            // queued ahead of later calls that use the names again.
            for (int32_t i = 0; i < n; i++) {
                const uint32_t name = names[i];
                if (name == 0)
                    continue;
                if (slot == kGlSlotDeleteTextures) {
                    __mtNamesRemoveRangeShared(1, q->textureNames, name);
                } else if (slot == kGlSlotDeleteBuffers) {
                    __mtForgetBufferBindings(q, name);
                    __mtNamesRemoveRangeShared(1, q->bufferNames, name);
                } else if (slot == kGlSlotDeleteQueries) {
                    __mtNamesRemoveRange(1, &q->queryNames, name);
                } else if (__GlNameTable *t = q->vertexArrayNames) {
                    RemoveIn(1u, &t->ranges, name);
                    // Deleting the bound object binds 0, as the GL does.
                    if (q->arrays != &q->defaultArrays && __mtNamesLookup(t, name) == q->arrays)
                        q->arrays = &q->defaultArrays;
                }
            }
        }
        // The names copied out of line; a call the GL refuses runs on the client.
        if (q && !refused) {
            __mtCopyCall(q, slot, args);
            return 0;
        }
        SyncFirst(q);
        ClientEntry<NamesCall>(slot)(n, names);
        return 0;
    default:
        // Remaining slots are offered to the draw code first; the client-memory code gets the call
        // when that returns false.
        if (!__mtDrawCall(q, slot, args))
            __mtClientMemoryCall(q, slot, args);
        return 0;
    }
}

// Copies the names in use from the queue's shared lists into the context's own tables. It only
// adds names: one that is used in the context but absent from the list is left alone. Query and
// vertex-array names are not passed back.
void __mtNamesHandBack(const __MtQueue *q, __GlContext *gc)
{
    if (!q || !gc)
        return;
    struct Pair {
        __MtNameList *list;
        __GlNameTable *table;
    };
    const Pair pairs[3] = {{q->listNames, gc->listNames}, {q->textureNames, gc->textureNames},
                           {q->bufferNames, gc->bufferNames}};
    for (const Pair &p : pairs) {
        // A list with fewer than two references is not copied, nor is one without a matching
        // table.
        if (!p.list || !p.table || p.list->references < 2)
            continue;
        // Held over the whole walk, so that another thread cannot merge or free a range while it
        // is being read.
        ListLock lock(p.list);
        // The inner counter is 64 bits wide because a range may end at 4294967296; a 32-bit
        // counter would wrap to 0 and never reach that end.
        for (const __MtNameRange *r = p.list->first; r; r = r->next)
            for (uint64_t name = r->first; name < uint64_t(r->first) + r->count; name++)
                if (!__glNamesIsUsed(p.table, uint32_t(name)))
                    __glNamesMarkUsed(gc, p.table, uint32_t(name));
    }
}
