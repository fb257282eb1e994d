// Object name tables: used-name ranges, the direct array and the hash.
#include "context/names.h"

#include <cstring>

#include "context/context.h"

namespace
{

// Keeps two separate records per table: which names are reserved, as a sorted list of ranges, and
// which object a name has, in an array indexed by name or in hash chains. A table with an array
// serves lookups from it until a name reaches objectLimit; its objects then move to the hash for
// good. The public functions take the table's lock and call the Unlocked helpers, which expect it
// to be held already. Reserving a name and storing an object are independent steps, and an
// object's name counts as an object only when both are done. Tables are reference counted, and the
// last release deletes the objects.
void *NamesAlloc(__GlContext *gc, uint32_t bytes)
{
    return gc->os.allocate(gc, bytes);
}

// The callers rely on zeroed memory: a new table's ranges and buckets, the empty chains and the
// slots added by growing are never set to null explicitly.
void *NamesAllocArray(__GlContext *gc, uint32_t count, uint32_t size)
{
    return gc->os.allocateArray(gc, count, size);
}

void NamesFree(__GlContext *gc, void *block)
{
    gc->os.free(gc, block);
}

// The table's share-group lock, taken around every operation while more
// than one context uses the table (a table of one context is only ever
// used by the thread it is current to).
class TableLock
{
  public:
    // The decision is made once and kept in t_, so the destructor leaves the section exactly when
    // the constructor entered it, even if the count changes in between.
    explicit TableLock(__GlNameTable *t) : t_(__atomic_load_n(&t->refCount, __ATOMIC_ACQUIRE) > 1 ? t : nullptr)
    {
        if (t_)
            EnterCriticalSection(&t_->lock.section);
    }
    ~TableLock()
    {
        if (t_)
            LeaveCriticalSection(&t_->lock.section);
    }
    // A copy would leave the critical section twice.
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

  private:
    __GlNameTable *t_;
};

// One past the last name, in 64 bits: a range that ends at 0xFFFFFFFF has the end 0x100000000,
// which would wrap to 0 in 32 bits.
uint64_t EndOf(const __GlNameRange *r)
{
    return uint64_t(r->first) + r->count;
}

__GlNameRange *NewRange(__GlContext *gc, uint32_t first, uint32_t count, __GlNameRange *next)
{
    auto *r = static_cast<__GlNameRange *>(NamesAlloc(gc, sizeof(__GlNameRange)));
    if (r) {
        r->first = first;
        r->count = count;
        r->next = next;
    }
    return r;
}

__GlNameEntry *FindEntry(const __GlNameTable *t, uint32_t name)
{
    if (!t->buckets)
        return nullptr;
    // The mask works as a modulus only if bucketCount is a power of two. With 256 buckets, name
    // 300 lands in chain 300 & 255 = 44.
    for (__GlNameEntry *e = t->buckets[name & t->bucketMask]; e; e = e->next)
        if (e->name == name)
            return e;
    return nullptr;
}

void *LookupUnlocked(const __GlNameTable *t, uint32_t name)
{
    // The presence of the array decides the mode. While it exists the hash is not consulted, even
    // if entries were made there.
    if (t->objects)
        return name < t->objectCount ? t->objects[name] : nullptr;
    const __GlNameEntry *e = FindEntry(t, name);
    return e ? e->object : nullptr;
}

bool IsUsedUnlocked(const __GlNameTable *t, uint32_t name)
{
    // The list is sorted by first name, so the search can stop at the first range that starts
    // beyond the name.
    for (const __GlNameRange *r = t->ranges; r && r->first <= name; r = r->next)
        if (name < EndOf(r))
            return true;
    return false;
}

bool AllocBuckets(__GlContext *gc, __GlNameTable *t)
{
    if (t->buckets)
        return true;
    t->buckets = static_cast<__GlNameEntry **>(NamesAllocArray(gc, t->bucketCount, sizeof(__GlNameEntry *)));
    return t->buckets != nullptr;
}

// Finds or creates the entry. A new one has a null object, which a lookup reports just like a
// missing entry. Returns null only when memory runs out.
__GlNameEntry *HashEntryUnlocked(__GlContext *gc, __GlNameTable *t, uint32_t name)
{
    const bool hadBuckets = t->buckets != nullptr;
    if (!AllocBuckets(gc, t))
        return nullptr;
    if (__GlNameEntry *e = FindEntry(t, name))
        return e;
    auto *e = static_cast<__GlNameEntry *>(NamesAlloc(gc, sizeof(__GlNameEntry)));
    if (!e) {
        if (!hadBuckets) { // as it was: no chains
            NamesFree(gc, t->buckets);
            t->buckets = nullptr;
        }
        return nullptr;
    }
    e->name = name;
    e->object = nullptr;
    __GlNameEntry *&head = t->buckets[name & t->bucketMask];
    e->next = head;
    head = e;
    return e;
}

// Array to hash: every entry the move needs is made first, so a failed
// allocation leaves the table in array mode as it was.
bool ToHashMode(__GlContext *gc, __GlNameTable *t)
{
    // Remembered so that a failure frees only buckets made by this call; existing ones may hold
    // entries.
    const bool hadBuckets = t->buckets != nullptr;
    if (!AllocBuckets(gc, t))
        return false;
    __GlNameEntry *fresh = nullptr; // made, not yet linked
    bool failed = false;
    for (uint32_t i = 0; i < t->objectCount && !failed; i++) {
        // HashEntryUnlocked can add entries while the array is in use, so a name may already have
        // one. It is reused, since a second entry for the same name would hide the first.
        if (!t->objects[i] || FindEntry(t, i))
            continue;
        auto *e = static_cast<__GlNameEntry *>(NamesAlloc(gc, sizeof(__GlNameEntry)));
        if (!e) {
            failed = true;
            break;
        }
        e->name = i;
        e->object = nullptr;
        e->next = fresh;
        fresh = e;
    }
    if (failed) {
        while (fresh) {
            __GlNameEntry *next = fresh->next;
            NamesFree(gc, fresh);
            fresh = next;
        }
        if (!hadBuckets) {
            NamesFree(gc, t->buckets);
            t->buckets = nullptr;
        }
        return false;
    }
    // From here on nothing allocates, so the move can no longer fail halfway.
    while (fresh) {
        __GlNameEntry *next = fresh->next;
        __GlNameEntry *&head = t->buckets[fresh->name & t->bucketMask];
        fresh->next = head;
        head = fresh;
        fresh = next;
    }
    // Every non-null slot has an entry by now, so FindEntry cannot return null. The array's object
    // replaces whatever the entry held.
    for (uint32_t i = 0; i < t->objectCount; i++)
        if (t->objects[i])
            FindEntry(t, i)->object = t->objects[i];
    NamesFree(gc, t->objects);
    // Clearing the pointer is what switches lookups over to the hash.
    t->objects = nullptr;
    t->objectCount = 0;
    return true;
}

// Makes room for names below needed. In hash mode, or when the array is large enough, there is
// nothing to do.
bool GrowUnlocked(__GlContext *gc, __GlNameTable *t, uint64_t needed)
{
    if (!t->objects || needed <= t->objectCount)
        return true;
    if (needed < t->objectLimit) {
        // Grows by 500 spare slots to avoid a copy for every new name, capped at the limit. With a
        // limit of 10000, needed 1025 gives 1525 slots and needed 9800 gives 10000; needed 10000
        // is no longer below the limit and goes to the hash.
        const uint64_t stepped = needed + 500;
        const uint32_t slots = uint32_t(stepped < t->objectLimit ? stepped : t->objectLimit);
        auto **grown = static_cast<void **>(NamesAllocArray(gc, slots, sizeof(void *)));
        if (!grown)
            return false;
        std::memcpy(grown, t->objects, size_t(t->objectCount) * sizeof(void *));
        NamesFree(gc, t->objects);
        t->objects = grown;
        t->objectCount = slots;
        return true;
    }
    return ToHashMode(gc, t);
}

// Frees [first, end). Only a removal strictly inside one range needs a new
// record (the spare when one is given), and then nothing else changes, so a
// failed allocation leaves the list as it was.
bool RemoveUnlocked(__GlContext *gc, __GlNameTable *t, uint32_t first, uint64_t end, __GlNameRange *spare = nullptr)
{
    // Frees a spare that was not used on every way out. It holds a reference to the parameter, so
    // setting spare to null once it is in the list keeps it alive.
    struct SpareGuard {
        __GlContext *gc;
        __GlNameRange *&spare;
        ~SpareGuard()
        {
            if (spare)
                NamesFree(gc, spare);
        }
    } guard{gc, spare};
    if (end <= first)
        return true;
    __GlNameRange **link = &t->ranges;
    while (__GlNameRange *r = *link) {
        if (r->first >= end)
            break;
        const uint64_t rEnd = EndOf(r);
        if (rEnd <= first) {
            link = &r->next;
            continue;
        }
        // Ranges wholly before the removal were skipped above, so r overlaps it. The four cases
        // are covered, front cut, back cut and split.
        if (first <= r->first && end >= rEnd) { // covers r
            *link = r->next;
            NamesFree(gc, r);
            continue;
        }
        // The removal ends inside r, and later ranges start beyond it, so the walk is over.
        if (first <= r->first) { // keeps the tail
            r->count = uint32_t(rEnd - end);
            r->first = uint32_t(end);
            break;
        }
        if (end >= rEnd) { // keeps the head
            r->count = first - r->first;
            link = &r->next;
            continue;
        }
        // Strictly inside: head and a new tail.
        __GlNameRange *tail = spare ? spare : NewRange(gc, 0, 0, nullptr);
        spare = nullptr;
        if (!tail)
            return false;
        // Removing [4, 6) from the names 1 to 10 has rEnd = 11: the tail starts at 6 with 11 - 6 =
        // 5 names, and the head keeps 4 - 1 = 3. The tail is filled before r->count changes.
        tail->first = uint32_t(end);
        tail->count = uint32_t(rEnd - end);
        tail->next = r->next;
        r->count = first - r->first;
        r->next = tail;
        break;
    }
    return true;
}

bool MarkUsedUnlocked(__GlContext *gc, __GlNameTable *t, uint32_t name)
{
    if (name == 0)
        return true; // never a name
    __GlNameRange *r = t->ranges;
    // The name lies before the first range with a gap between them, so it becomes a new head. A
    // name that touches the range is joined to it further down.
    if (!r || uint64_t(name) + 1 < r->first) {
        __GlNameRange *fresh = NewRange(gc, name, 1, r);
        if (!fresh)
            return false;
        t->ranges = fresh;
        return true;
    }
    // Stops at the range that holds the name, ends right before it, or is the last one before its
    // gap; it moves on when the next range holds or touches the name. With 1-2 and 5, name 4 moves
    // on to the range at 5, while name 3 stays at 1-2.
    while (r->next && name > EndOf(r) && uint64_t(name) + 1 >= r->next->first)
        r = r->next;
    if (name >= r->first && name < EndOf(r))
        return true;
    if (uint64_t(name) + 1 == r->first) {
        r->first = name;
        r->count++;
        return true;
    }
    if (name == EndOf(r)) {
        r->count++;
        __GlNameRange *next = r->next;
        // The name may have filled the last gap between two ranges. They are merged, because
        // AddRange and the walk above count on neighbours being separated by at least one free
        // name.
        if (next && EndOf(r) == next->first) {
            r->count += next->count;
            r->next = next->next;
            NamesFree(gc, next);
        }
        return true;
    }
    // The name touches neither side, so it gets a range of its own between r and its successor,
    // which keeps the list sorted.
    __GlNameRange *fresh = NewRange(gc, name, 1, r->next);
    if (!fresh)
        return false;
    r->next = fresh;
    return true;
}

} // namespace

__GlNameTable *__glNamesCreate(__GlContext *gc, const __GlNameTableKind &kind, __GlNameDeleteFn deleteObject)
{
    auto *t = static_cast<__GlNameTable *>(NamesAllocArray(gc, 1, sizeof(__GlNameTable)));
    if (!t)
        return nullptr;
    t->objectLimit = kind.objectLimit;
    // Without initial slots the table has no array and works from the hash from the start.
    if (kind.initialSlots) {
        t->objects = static_cast<void **>(NamesAllocArray(gc, kind.initialSlots, sizeof(void *)));
        if (!t->objects) {
            NamesFree(gc, t);
            return nullptr;
        }
        t->objectCount = kind.initialSlots;
    }
    t->bucketCount = kind.bucketCount;
    // Valid as a mask only for a power of two, so the kind must supply one.
    t->bucketMask = kind.bucketCount - 1;
    t->refCount = 1;
    t->deleteObject = deleteObject;
    gc->os.initLock(&t->lock);
    return t;
}

// Reserves count consecutive names and returns the first. A result of 0 means that none were
// reserved, and *outOfMemory tells a failed allocation from an exhausted name space or a count of
// 0.
uint32_t __glNamesAddRange(__GlContext *gc, __GlNameTable *t, uint32_t count, bool *outOfMemory)
{
    if (outOfMemory)
        *outOfMemory = false;
    TableLock lock(t);
    __GlNameRange *r = t->ranges;
    const auto noMemory = [&] {
        if (outOfMemory)
            *outOfMemory = true;
        return 0u;
    };
    if (count == 0)
        return 0; // no names asked, none reserved
    if (!r) {
        __GlNameRange *fresh = NewRange(gc, 1, count, nullptr);
        if (!fresh)
            return noMemory();
        t->ranges = fresh;
        return 1;
    }
    // The names 1 to count fit in front of the first range. If that range starts at 11 and 10
    // names are asked, it is extended down to 1; with 5 names asked, a separate range 1-5 is
    // needed.
    if (r->first > count) {
        if (r->first == uint64_t(count) + 1) {
            r->first = 1;
            r->count += count;
        } else {
            __GlNameRange *fresh = NewRange(gc, 1, count, r);
            if (!fresh)
                return noMemory();
            t->ranges = fresh;
        }
        return 1;
    }
    // Takes the first gap that is wide enough and extends the range before it, so no allocation is
    // needed here. With 1-3 and 10-12, five names return 4 and give 1-8; six names also return 4
    // but close the gap into 1-12.
    for (; r; r = r->next) {
        const uint64_t end = EndOf(r);
        // Later ranges end even higher, so the search can give up. This is not reported as a lack
        // of memory.
        if (end + count > 0xFFFFFFFFull)
            return 0;
        if (!r->next || end + count < r->next->first) {
            r->count += count;
            return uint32_t(end);
        }
        if (end + count == r->next->first) {
            __GlNameRange *next = r->next;
            r->count += count + next->count;
            r->next = next->next;
            NamesFree(gc, next);
            return uint32_t(end);
        }
    }
    return 0;
}

bool __glNamesMarkUsed(__GlContext *gc, __GlNameTable *t, uint32_t name)
{
    TableLock lock(t);
    return MarkUsedUnlocked(gc, t, name);
}

bool __glNamesRemoveRange(__GlContext *gc, __GlNameTable *t, uint32_t first, uint32_t count)
{
    TableLock lock(t);
    // The sum is taken in 64 bits, so a range reaching the top of the name space does not wrap.
    return RemoveUnlocked(gc, t, first, uint64_t(first) + count);
}

bool __glNamesIsUsedShared(__GlNameTable *t, uint32_t name)
{
    TableLock lock(t);
    return IsUsedUnlocked(t, name);
}

bool __glNamesIsObject(__GlNameTable *t, uint32_t name)
{
    if (name == 0)
        return false;
    TableLock lock(t);
    // A name that was only reserved is not yet an object, and neither is a stored object whose
    // name is in no range.
    return IsUsedUnlocked(t, name) && LookupUnlocked(t, name) != nullptr;
}

void *__glNamesLookupShared(__GlNameTable *t, uint32_t name)
{
    TableLock lock(t);
    return LookupUnlocked(t, name);
}

__GlNameEntry *__glNamesHashEntry(__GlContext *gc, __GlNameTable *t, uint32_t name)
{
    TableLock lock(t);
    return HashEntryUnlocked(gc, t, name);
}

bool __glNamesGrow(__GlContext *gc, __GlNameTable *t, uint64_t needed)
{
    TableLock lock(t);
    return GrowUnlocked(gc, t, needed);
}

bool __glNamesStore(__GlContext *gc, __GlNameTable *t, uint32_t name, void *object)
{
    TableLock lock(t);
    if (t->objects && !GrowUnlocked(gc, t, uint64_t(name) + 1))
        return false;
    // Tested again because growing may just have moved the table to the hash. The name itself is
    // not reserved here; that is MarkUsed's or AddRange's part.
    if (t->objects) {
        t->objects[name] = object;
        return true;
    }
    __GlNameEntry *e = HashEntryUnlocked(gc, t, name);
    if (!e)
        return false;
    e->object = object;
    return true;
}

bool __glNamesDeleteName(__GlContext *gc, __GlNameTable *t, uint32_t name)
{
    TableLock lock(t);
    // A name inside a range splits it: that record is made before the object
    // goes, so a failure changes nothing.
    __GlNameRange *spare = nullptr;
    for (const __GlNameRange *r = t->ranges; r && r->first <= name; r = r->next)
        if (r->first < name && uint64_t(name) + 1 < EndOf(r)) {
            spare = NewRange(gc, 0, 0, nullptr);
            if (!spare)
                return false;
            break;
        }
    void *object = LookupUnlocked(t, name);
    // The callback runs with the table lock held if the table is shared, and its false return
    // vetoes the deletion.
    if (object && !t->deleteObject(gc, object)) {
        if (spare)
            NamesFree(gc, spare);
        return true; // the object stays, and its name stays reserved
    }
    // The result can be ignored: the one case that needs a record has it in spare, and
    // RemoveUnlocked frees it if it stays unused.
    RemoveUnlocked(gc, t, name, uint64_t(name) + 1, spare);
    if (!object)
        return true;
    // The lookup found an object, so the name is below objectCount and the slot exists.
    if (t->objects) {
        t->objects[name] = nullptr;
        return true;
    }
    // An object came from the hash, so the buckets exist. Walking by link rather than by entry
    // lets the head of the chain and a later entry be unlinked the same way.
    __GlNameEntry **link = &t->buckets[name & t->bucketMask];
    while (*link && (*link)->name != name)
        link = &(*link)->next;
    if (__GlNameEntry *e = *link) {
        *link = e->next;
        NamesFree(gc, e);
    }
    return true;
}

void __glNamesRelease(__GlContext *gc, __GlNameTable *t)
{
    if (!t)
        return;
    EnterCriticalSection(&t->lock.section);
    // Read and lowered under the lock, so two contexts releasing together cannot both take
    // themselves for the last. The last user leaves the count at 1, and TableLock therefore takes
    // no lock during the callbacks below.
    const bool lastUse = t->refCount <= 1;
    if (!lastUse)
        __atomic_sub_fetch(&t->refCount, 1, __ATOMIC_ACQ_REL);
    LeaveCriticalSection(&t->lock.section);
    // The lock has been left by now; it must not be held when deleteLock destroys it.
    if (!lastUse)
        return;
    for (__GlNameRange *r = t->ranges; r;) {
        __GlNameRange *next = r->next;
        NamesFree(gc, r);
        r = next;
    }
    t->ranges = nullptr; // the delete callbacks may still ask the table
    if (t->objects) {
        for (uint32_t i = 0; i < t->objectCount; i++)
            if (t->objects[i])
                t->deleteObject(gc, t->objects[i]);
        NamesFree(gc, t->objects);
    }
    if (t->buckets) {
        for (uint32_t b = 0; b < t->bucketCount; b++)
            for (__GlNameEntry *e = t->buckets[b]; e;) {
                // Read before the entry is freed.
                __GlNameEntry *next = e->next;
                if (e->object)
                    t->deleteObject(gc, e->object);
                NamesFree(gc, e);
                e = next;
            }
        NamesFree(gc, t->buckets);
    }
    gc->os.deleteLock(&t->lock);
    NamesFree(gc, t);
}

void __glNamesShareTable(__GlContext *gc, __GlNameTable **target, __GlNameTable *source)
{
    // Without this test a context sharing with itself would release its only reference, destroying
    // the table it is about to use.
    if (*target == source)
        return;
    if (*target)
        __glNamesRelease(gc, *target);
    // From here on every operation on the table takes its lock.
    EnterCriticalSection(&source->lock.section);
    // The new reference keeps the table alive until this context releases it too; the source must
    // not be null.
    __atomic_add_fetch(&source->refCount, 1, __ATOMIC_ACQ_REL);
    LeaveCriticalSection(&source->lock.section);
    *target = source;
}
