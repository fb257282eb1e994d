// Loop unrolling on the EU lists after instruction selection (before the
// blocks exist): loops that cannot run their body go, short loops with a
// known count are unrolled, others replicate their body two to four times.
#pragma once

#include "compiler/core/context.h"

// Option bits of the low word.
#define SC_OPT_L_PARTIAL_UNROLL 0x10000u
#define SC_OPT_L_FULL_UNROLL 0x20000u

// At most this many instructions come out of one unrolled loop.
#define SC_UNROLL_LIMIT 128u

struct ScLoopInfo {
    ULONG bodyLength;
    EuInstr *begin;
    EuInstr *end;
    ULONG breakCount;
    ULONG continueCount;
    ULONG branchCount;
    ULONG switchBreakCount;
    ULONG switchCount;
    EuInstr *lastMarked[3]; // unused lists of this compiler: always null
    ULONG constant[4];      // count, start, step, fourth word
    ULONG constantKnown;
    ULONG emptyBody;
    ULONG beginHasCondition;
    // The body's ends and the instruction after the end, kept while the
    // begin and the end are unlinked.
    EuInstr *bodyFirst;
    EuInstr *bodyLast;
    EuInstr *after;
};

HRESULT scUnrollLoop(ScContext *ctx, EuInstr *begin);
// 1 when the loop's constant is known (out filled), else 0.
ULONG scGetLoopConstant(ScContext *ctx, EuInstr *begin, ULONG out[4]);
HRESULT scUnrollLoopFully(ScContext *ctx, ScLoopInfo *info, ULONG *done, ULONG sm4);
HRESULT scUnrollLoopPartially(ScContext *ctx, ScLoopInfo *info, ULONG sm4);
HRESULT scReplicateLoopBody(ScContext *ctx, ScLoopInfo *info, ULONG copies, ULONG straight, ULONG peel);
// A new instruction before or after *anchor with every field of source but
// its serial number and list links (and no branch references of its own);
// it becomes the anchor.
HRESULT scCloneEuInstr(ScContext *ctx, EuInstr **anchor, const EuInstr *source, ULONG before);
