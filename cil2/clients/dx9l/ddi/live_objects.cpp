// The live-object list: a singly linked list through the objects themselves,
// under one spin word. A candidate handle is only compared with the listed
// owners, never dereferenced.
#include "ddi/live_objects.h"
#include "os/os.h"

namespace
{

DrvLiveObject *g_live;
volatile uint32_t g_liveLock;

} // namespace

void drvListLive(DrvLiveObject *link, const void *owner, uint32_t kind)
{
    osSpinLock(&g_liveLock);
    link->owner = owner;
    link->kind = kind;
    link->next = g_live;
    g_live = link;
    osSpinUnlock(&g_liveLock);
}

void drvUnlistLive(DrvLiveObject *link)
{
    osSpinLock(&g_liveLock);
    for (DrvLiveObject **at = &g_live; *at; at = &(*at)->next)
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
    for (const DrvLiveObject *at = g_live; at && !found; at = at->next)
        found = at->owner == handle && at->kind == kind;
    osSpinUnlock(&g_liveLock);
    return found;
}

uint32_t drvLiveCount(uint32_t kind)
{
    osSpinLock(&g_liveLock);
    uint32_t count = 0;
    for (const DrvLiveObject *at = g_live; at; at = at->next)
        count += at->kind == kind;
    osSpinUnlock(&g_liveLock);
    return count;
}
