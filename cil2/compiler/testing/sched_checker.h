// Test-only: an independent check of a schedule. Before scheduling it records
// every block's instructions and, from its own dependence and latency rules
// (written from the execution unit's, apart from the scheduler's), which
// instruction must stay after which and by how many slots; afterwards it
// checks the blocks against that record.
//
// What it checks: the new list without inserted NOPs is a permutation of the
// old one; every dependent pair keeps its order and at least its latency in
// slots between the two (a NOP of count k fills k + 1 slots, another
// instruction 1 + runCount, fetches and scratch stores one); every FMAC
// stays right after the instruction whose result it accumulates into; every fetch and
// scratch store outside a group is followed by a NOP of count 5; groups stay
// whole and in order; and across fall-through and loop edges no dependent
// pair is closer than its latency. The address-setter reload may add moves
// into temporaries and copies of a setter (and nothing else), which keep
// their latencies to everything in the block, and may move a setter past
// what lost its address; no relative reader may then read an address set
// before a fetch or a stream word.
#pragma once

#include "compiler/core/context.h"

#include <string>
#include <vector>

namespace sctest
{

struct SchedSnapshot {
    struct Pair {
        ULONG before, after; // instruction ids
        ULONG latency;
    };
    struct Block {
        LONG index;
        std::vector<ULONG> ids; // in the old order, padding NOPs left out
        std::vector<Pair> pairs;
        std::vector<std::vector<ULONG>> groups; // ids of each group, in order
        std::vector<Pair> accumulates;          // an FMAC right after what it accumulates into
    };
    ULONG function = 0;
    std::vector<Block> blocks;
    static SchedSnapshot take(ScContext *ctx, ULONG function);
};

// An empty string when the schedule holds, else the first fault found.
std::string checkSchedule(const SchedSnapshot &before, ScContext *ctx);

} // namespace sctest
