// The live-object registry: chains through the objects themselves, one per
// bucket of the object's address, under one spin word. A candidate handle is
// only compared with the listed owners, never dereferenced; with a bucket
// per address hash a look-up walks one short chain.
#include "util/live_objects.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kLiveBuckets = 256;

DrvLiveObject *g_liveBuckets[kLiveBuckets];
volatile uint32_t g_liveLock;

uint32_t LiveBucket(const void *owner)
{
    // Heap blocks are 8-byte aligned: the low bits carry nothing.
    const uint32_t key = uint32_t(reinterpret_cast<uintptr_t>(owner) >> 3);
    return (key * 0x9E3779B1u) >> 24;
}
static_assert(kLiveBuckets == 256, "the bucket index is the hash's top byte");

} // namespace

void drvListLive(DrvLiveObject *link, const void *owner, uint32_t kind)
{
    osSpinLock(&g_liveLock);
    link->owner = owner;
    link->kind = kind;
    DrvLiveObject *&head = g_liveBuckets[LiveBucket(owner)];
    link->next = head;
    head = link;
    osSpinUnlock(&g_liveLock);
}

void drvUnlistLive(DrvLiveObject *link)
{
    osSpinLock(&g_liveLock);
    if (link->owner)
        for (DrvLiveObject **at = &g_liveBuckets[LiveBucket(link->owner)]; *at; at = &(*at)->next)
            if (*at == link) {
                *at = link->next;
                break;
            }
    link->next = nullptr;
    link->owner = nullptr;
    osSpinUnlock(&g_liveLock);
}

bool drvIsLive(const void *handle, uint32_t kind)
{
    if (!handle)
        return false;
    osSpinLock(&g_liveLock);
    bool found = false;
    for (const DrvLiveObject *at = g_liveBuckets[LiveBucket(handle)]; at && !found; at = at->next)
        found = at->owner == handle && at->kind == kind;
    osSpinUnlock(&g_liveLock);
    return found;
}

uint32_t drvLiveCount(uint32_t kind)
{
    osSpinLock(&g_liveLock);
    uint32_t count = 0;
    for (const DrvLiveObject *bucket : g_liveBuckets)
        for (const DrvLiveObject *at = bucket; at; at = at->next)
            count += at->kind == kind;
    osSpinUnlock(&g_liveLock);
    return count;
}

const void *drvFindLive(uint32_t kind, bool (*match)(const void *handle, const void *context),
                        const void *context)
{
    osSpinLock(&g_liveLock);
    const void *found = nullptr;
    for (const DrvLiveObject *bucket : g_liveBuckets)
        for (const DrvLiveObject *at = bucket; at && !found; at = at->next)
            if (at->kind == kind && match(at->owner, context))
                found = at->owner;
    osSpinUnlock(&g_liveLock);
    return found;
}

// ---- Per-device object sets ----------------------------------------------------

namespace
{

const char g_removedMark = 0;
const void *const kRemoved = &g_removedMark;

uint32_t SlotOf(const void *handle, uint32_t capacity)
{
    // Heap blocks are 8-byte aligned: the low bits carry nothing.
    const uint32_t key = uint32_t(reinterpret_cast<uintptr_t>(handle) >> 3);
    return (key * 0x9E3779B1u) & (capacity - 1);
}

// The entry of a handle, or null.
const DrvObjectEntry *FindEntry(const DrvObjectSet *set, const void *handle)
{
    if (!handle || !set->capacity)
        return nullptr;
    for (uint32_t i = SlotOf(handle, set->capacity), n = 0; n < set->capacity;
         i = (i + 1) & (set->capacity - 1), n++) {
        const DrvObjectEntry &e = set->entries[i];
        if (!e.handle)
            return nullptr;
        if (e.handle == handle)
            return &e;
    }
    return nullptr;
}

void Place(DrvObjectEntry *entries, uint32_t capacity, const void *handle, uint32_t kind)
{
    uint32_t i = SlotOf(handle, capacity);
    while (entries[i].handle && entries[i].handle != kRemoved)
        i = (i + 1) & (capacity - 1);
    entries[i] = {handle, kind};
}

// Rebuilds the table at a capacity that keeps it at most half full.
bool Rehash(DrvObjectSet *set, uint32_t wanted)
{
    uint32_t capacity = 16;
    while (capacity < wanted * 2)
        capacity *= 2;
    void *block = nullptr;
    if (osAllocMem(capacity * sizeof(DrvObjectEntry), kTagGeneral, &block) != kOsOk || !block)
        return false;
    auto *entries = static_cast<DrvObjectEntry *>(block);
    for (uint32_t i = 0; i < capacity; i++)
        entries[i] = {nullptr, 0};
    for (uint32_t i = 0; i < set->capacity; i++) {
        const DrvObjectEntry &e = set->entries[i];
        if (e.handle && e.handle != kRemoved)
            Place(entries, capacity, e.handle, e.kind);
    }
    osFreeMem(set->entries);
    set->entries = entries;
    set->capacity = capacity;
    set->used = set->count;
    return true;
}

} // namespace

bool drvSetInsert(DrvObjectSet *set, const void *handle, uint32_t kind)
{
    if (!handle || FindEntry(set, handle))
        return handle != nullptr;
    if ((set->used + 1) * 2 > set->capacity && !Rehash(set, set->count + 1))
        return false;
    Place(set->entries, set->capacity, handle, kind);
    set->count++;
    set->used++;
    return true;
}

void drvSetRemove(DrvObjectSet *set, const void *handle)
{
    auto *e = const_cast<DrvObjectEntry *>(FindEntry(set, handle));
    if (!e)
        return;
    e->handle = kRemoved;
    e->kind = 0;
    set->count--;
}

bool drvSetHas(const DrvObjectSet *set, const void *handle, uint32_t kind)
{
    const DrvObjectEntry *e = FindEntry(set, handle);
    return e && e->kind == kind;
}

const void *drvSetAny(const DrvObjectSet *set, uint32_t kind)
{
    for (uint32_t i = 0; i < set->capacity; i++)
        if (set->entries[i].handle && set->entries[i].handle != kRemoved && set->entries[i].kind == kind)
            return set->entries[i].handle;
    return nullptr;
}

uint32_t drvSetCount(const DrvObjectSet *set, uint32_t kind)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < set->capacity; i++)
        count += set->entries[i].handle && set->entries[i].handle != kRemoved && set->entries[i].kind == kind;
    return count;
}

void drvSetDestroy(DrvObjectSet *set)
{
    osFreeMem(set->entries);
    *set = {};
}
