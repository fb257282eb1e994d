// Page tracking of recorded caller data (see page_tracking.h). The view is
// the back end's published first-level array: one element per first-level
// entry of the user range, each the address of that entry's table of
// page-state words (0 where there is none).
#include "immediate/page_tracking.h"

#include "context/context.h"
#include "hw/driver.h"
#include "wgl/wgl.h"

uint32_t __glUntrackedPageEntry = 0xFFFFFFF0u;
uint32_t __glPageEpoch = 1;

namespace gl_page_tracking
{

inline __GlPageTracking &Pages(__GlContext *gc)
{
    return gc->batch.cache.pages;
}

const uint32_t *PublishedView()
{
    return reinterpret_cast<const uint32_t *>(__atomic_load_n(&glDriver.mirror.published, __ATOMIC_ACQUIRE));
}

enum Walk { kFound, kMissing, kOutside };

// One walk of the view; an address past the elements the view has is
// outside it (never tracked, nothing switched off).
Walk WalkView(const uint32_t *view, uintptr_t a, uint32_t **entry)
{
    const GlPageTableMirror &m = glDriver.mirror;
    const uint32_t d = uint32_t((a & m.regionMask) >> m.regionShift);
    if (d >= m.bytes / sizeof(uint32_t))
        return kOutside;
    const uint32_t table = view[d];
    if (!table)
        return kMissing;
    const uint32_t words = m.entrySize == 8 ? 2 : 1;
    uint32_t *e = reinterpret_cast<uint32_t *>(uintptr_t(table)) + ((a & m.pageIndexMask) >> 12) * words;
    if (!*e)
        return kMissing;
    *entry = e;
    return kFound;
}

} // namespace gl_page_tracking

using namespace gl_page_tracking;

uint32_t *__glImmLookupPageEntry(__GlContext *gc, const void *data)
{
    const uint32_t *view = PublishedView();
    if ((gc->status & kGlStatusNoMirrorLookups) || !view) {
        if (!view)
            gc->status |= kGlStatusNoMirrorLookups;
        return &__glUntrackedPageEntry;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(data);
    uint32_t *entry = nullptr;
    Walk w = WalkView(view, a, &entry);
    if (w == kFound)
        return entry;
    if (w == kOutside)
        return &__glUntrackedPageEntry;
    // The view is out of date: everything tracked goes, and the back end
    // brings the view up to date once.
    __glImmResetPageTracking(gc);
    __GlDriverRecord *record = gc->os.driverRecord ? &gc->os.driverRecord[gc->os.adapterIndex] : nullptr;
    if (record && record->ops.refreshPageTableMirror)
        record->ops.refreshPageTableMirror(&__glDriverState.hw);
    view = PublishedView();
    w = view ? WalkView(view, a, &entry) : kMissing;
    if (w == kFound)
        return entry;
    if (w == kOutside)
        return &__glUntrackedPageEntry;
    gc->status |= kGlStatusNoMirrorLookups;
    __atomic_store_n(&glDriver.mirror.published, nullptr, __ATOMIC_RELEASE);
    return &__glUntrackedPageEntry;
}

bool __glImmRegisterPageEntry(__GlContext *gc, uint32_t *entry)
{
    __GlPageTracking &p = Pages(gc);
    if (!p.hash)
        return false;
    const uint32_t bucket = uint32_t(reinterpret_cast<uintptr_t>(entry)) & (kGlPageBuckets - 1);
    for (const __GlPageNode *n = p.hash[bucket]; n; n = n->nextInBucket)
        if (n->entry == entry)
            return true;
    auto *node = static_cast<__GlPageNode *>(gc->os.allocate(gc, sizeof(__GlPageNode)));
    if (!node)
        return false;
    node->nextInBucket = p.hash[bucket];
    node->nextOnList = p.list;
    node->bucket = bucket;
    node->entry = entry;
    p.hash[bucket] = p.list = node;
    p.nodes++;
    __atomic_fetch_and(entry, ~0x40u, __ATOMIC_RELAXED);
    return true;
}

void __glImmResetPageTracking(__GlContext *gc)
{
    __GlPageTracking &p = Pages(gc);
    for (__GlPageNode *n = p.list; n;) {
        __GlPageNode *next = n->nextOnList;
        if (p.hash)
            p.hash[n->bucket] = nullptr;
        gc->os.free(gc, n);
        n = next;
    }
    p.list = nullptr;
    p.nodes = 0;
    __glPageEpoch++;
    for (uint32_t *&e : p.lastPageEntry)
        e = nullptr;
}

uint32_t *__glImmTrackPage(__GlContext *gc, uint32_t slot, const void *data)
{
    __GlPageTracking &p = Pages(gc);
    uint32_t *entry = __glImmLookupPageEntry(gc, data);
    if (entry == p.lastPageEntry[slot])
        return entry;
    if (!__glImmRegisterPageEntry(gc, entry)) {
        // Every shortcut left names a registered entry.
        p.lastPageEntry[slot] = nullptr;
        return &__glUntrackedPageEntry;
    }
    p.lastPageEntry[slot] = entry;
    return entry;
}

bool __glAllocPageTracking(__GlContext *gc)
{
    __GlPageTracking &p = Pages(gc);
    if (!p.hash)
        p.hash = static_cast<__GlPageNode **>(gc->os.allocateArray(gc, kGlPageBuckets, sizeof(__GlPageNode *)));
    return p.hash != nullptr;
}

void __glFreePageTracking(__GlContext *gc)
{
    __GlPageTracking &p = Pages(gc);
    __glImmResetPageTracking(gc);
    if (p.hash)
        gc->os.free(gc, p.hash);
    p.hash = nullptr;
}
