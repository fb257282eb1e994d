#pragma once
// The cut-index runs of an index buffer on chip code 13: the stretches of
// indices whose value is the cut value (all ones), kept current as the
// buffer's contents change. The list lives in a slot pool of 16-byte
// entries (its links, then [first, end) in indices); runs are disjoint and
// never touch, so the list read in index order is the maximal stretches.
//
// Input policy: the changed range is clamped to the buffer's bytes and to
// whole indices; a list that cannot grow keeps the runs it had and is
// marked for a full rescan.
#include <cstdint>

#include "util/slot_pool.h"

struct CutIndexRun {
    SlotLinks links;
    uint32_t first, end; // indices, end excluded
};
static_assert(sizeof(CutIndexRun) == 16, "a run entry is 16 bytes");

inline constexpr uint32_t kCutIndexR16 = 57; // R16_UINT: 2-byte indices, else 4

// Updates the list for the bytes [firstByte, endByte) of the buffer's
// 'bytes' bytes of index data, which changed. Creates the list when it has
// none. False when the list could not hold the runs (it is then emptied).
bool UpdateCutIndexRuns(__CilSlotPool **list, const uint8_t *data, uint32_t bytes, uint32_t format,
                        uint32_t firstByte, uint32_t endByte);
// Empties the list (making it when missing) and scans the whole buffer.
bool RebuildCutIndexRuns(__CilSlotPool **list, const uint8_t *data, uint32_t bytes, uint32_t format);
// The runs in index order, at most 'capacity' of them; the count of runs.
uint32_t ListCutIndexRuns(__CilSlotPool *list, CutIndexRun *out, uint32_t capacity);
void DestroyCutIndexRuns(__CilSlotPool **list);
