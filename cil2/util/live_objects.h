#pragma once
// The registry of live driver objects, shared by the user-mode drivers: every
// adapter and device record a driver hands to the runtime is listed here
// from creation until it is freed. A handle is accepted only when it names a
// listed object of the asked kind, so a stale or foreign handle is refused
// without ever being read; this stands for the platform's pointer probes,
// which are not used. A look-up costs one hash of the address and a walk of
// its bucket, under the registry's spin word. Kinds are the client's own
// numbers; each driver module has its own registry.
#include <cstdint>

enum : uint32_t {
    kLiveAdapter = 1,
    kLiveDevice = 2,
};

// Lives inside the object it lists.
struct DrvLiveObject {
    DrvLiveObject *next;
    const void *owner;
    uint32_t kind;
};

void drvListLive(DrvLiveObject *link, const void *owner, uint32_t kind);
void drvUnlistLive(DrvLiveObject *link);
// True when the handle names a listed object of that kind.
bool drvIsLive(const void *handle, uint32_t kind);
uint32_t drvLiveCount(uint32_t kind);
// The first listed handle of the kind that match accepts, or null. match
// runs under the list's lock and may read the object: a listed one is live.
const void *drvFindLive(uint32_t kind, bool (*match)(const void *handle, const void *context),
                        const void *context);

// A device's own objects (resources, and the kinds other entries add), in
// an open-addressed table keyed by address: finding a handle costs one probe
// sequence, and a candidate is only compared, never read. Storage comes from
// the common layer's heap; a zeroed set is empty.
enum : uint32_t {
    kObjectResource = 1,
};

struct DrvObjectEntry {
    const void *handle; // null: empty; the tombstone address: removed
    uint32_t kind;
};

struct DrvObjectSet {
    DrvObjectEntry *entries;
    uint32_t capacity; // a power of two, or 0
    uint32_t count;    // live entries
    uint32_t used;     // live and removed entries
};

// False when the table could not grow (nothing added).
bool drvSetInsert(DrvObjectSet *set, const void *handle, uint32_t kind);
void drvSetRemove(DrvObjectSet *set, const void *handle);
bool drvSetHas(const DrvObjectSet *set, const void *handle, uint32_t kind);
// Some live handle of the kind, or null.
const void *drvSetAny(const DrvObjectSet *set, uint32_t kind);
uint32_t drvSetCount(const DrvObjectSet *set, uint32_t kind);
void drvSetDestroy(DrvObjectSet *set);
