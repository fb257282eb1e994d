#pragma once
// The registry of live driver objects: every adapter and device record the
// driver hands to the runtime is listed here from creation until it is freed.
// A handle is accepted only when it names a listed object of the asked kind,
// so a stale or foreign handle is refused without ever being read (the
// platform's pointer probes are not used).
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
