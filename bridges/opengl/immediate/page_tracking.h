#pragma once
// Page tracking of recorded caller data: a recorded call that names the
// caller's array keeps the page-state word of that array's page, whose bit 6
// is cleared when the page is tracked; a later replay that passes the same
// address and finds the page present, user and unwritten accepts the call
// without reading its values. The page-state words come from the page-table
// view the back end publishes (none in production: the kernel refuses to
// map its paging structures, so every record takes the untracked word and
// replays compare values).
#include <cstdint>

struct __GlContext;

// A tracked page: its bucket chain, the context's list of every node, the
// bucket and the page-state word's address (16 bytes in the 32-bit build).
struct __GlPageNode {
    __GlPageNode *nextInBucket;
    __GlPageNode *nextOnList;
    uint32_t bucket;
    uint32_t *entry;
};
#if defined(__i386__)
static_assert(sizeof(__GlPageNode) == 16, "four words");
#endif

inline constexpr uint32_t kGlPageBuckets = 32768;

struct __GlPageTracking {
    __GlPageNode **hash; // kGlPageBuckets heads
    __GlPageNode *list;
    uint32_t *lastPageEntry[32]; // per attribute slot: the entry of its last recorded call
    uint32_t nodes;
};

// The word records take while tracking is unavailable; it never passes the
// replay test.
extern uint32_t __glUntrackedPageEntry;
// Moves on at every reset and whenever another context starts recording:
// a cached batch takes the address test only in the epoch it was recorded
// in (a later registration clears bit 6 again over data that may have
// changed since).
extern uint32_t __glPageEpoch;

// The page-state word of the page holding `data` (the untracked word when
// there is none). A failed walk resets the context's tracking and has the
// view brought up to date once; a second failure switches tracking off for
// the process.
uint32_t *__glImmLookupPageEntry(__GlContext *gc, const void *data);
// Adds an entry to the context's set (its bit 6 cleared when it is added);
// false when no node could be had.
bool __glImmRegisterPageEntry(__GlContext *gc, uint32_t *entry);
// Releases every node and clears the per-slot shortcuts.
void __glImmResetPageTracking(__GlContext *gc);
// A recording call's tracking step for attribute slot `slot`: the entry
// its record carries.
uint32_t *__glImmTrackPage(__GlContext *gc, uint32_t slot, const void *data);
// Present, user and not written since tracked.
inline bool __glImmPageUnchanged(const uint32_t *entry)
{
    return ((*reinterpret_cast<const volatile uint8_t *>(entry) ^ 5u) & 0x45u) == 0;
}

bool __glAllocPageTracking(__GlContext *gc);
void __glFreePageTracking(__GlContext *gc);
