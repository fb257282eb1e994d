// Shared by the late clean-up's sources.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/context.h"
#include "compiler/core/eu_list.h"

// The register base of a fresh temporary of the work record's EU counter
// (scalar code: component x of it). False with the build fault E_NOTIMPL
// when its space is used up.
bool lateFreshTemp(ScContext *ctx, ULONG *reg);

// A fresh node linked before or after `at` in at's function and block
// (copying their numbers), flags bit 4 set and flags2 bit 19 cleared. Before
// the block's first instruction it becomes the first and takes over the
// branches and calls aimed at `at`; after the block's last it becomes the
// last. Null when the pool is exhausted.
EuInstr *lateInsert(ScContext *ctx, EuInstr *at, bool before);

// Block b, emptied, is gone: its predecessors lead to block `to` instead
// (successors and predecessor lists).
void lateBypassBlock(ScFunction *f, LONG b, LONG to);

// Identity selectors, and the slot of source k looked up again in geometry
// shaders: false when the lookup fails.
void lateIdentitySwizzle(EuSource *s);
bool lateRefreshSlot(ScContext *ctx, EuInstr *in, ULONG k);

// Walks every valid, not removed block of every function.
template <typename F> void lateEachBlock(ScContext *ctx, F fn)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (ULONG b = 0; b < f->blockCapacity; ++b) {
            ScBlock &blk = f->blocks[b];
            if (!(blk.flags & SC_BLOCK_VALID)) {
                if (b >= 2)
                    break;
                continue;
            }
            if (!(blk.flags & SC_BLOCK_REMOVED) && blk.firstEu != nullptr)
                if (!fn(fi, f, b, blk))
                    return;
        }
    }
}

// The instructions of a block in order, taking the successor before the
// visit (so the visit may insert around the instruction or remove it).
template <typename F> bool lateEachInstr(ScBlock &blk, F fn)
{
    EuInstr *last = blk.lastEu;
    for (EuInstr *in = blk.firstEu; in != nullptr;) {
        const bool end = in == last;
        EuInstr *next = in->next;
        if (!fn(in))
            return false;
        if (end)
            break;
        in = next;
    }
    return true;
}

#define LATE_F2_FRESH_CLEARED 0x80000u
#define LATE_F_CHAIN_HEAD_KEEP EU_F_CHAIN_HEAD
