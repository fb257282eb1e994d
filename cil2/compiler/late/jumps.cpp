// The jump peephole before scheduling: an always-taken branch to the very
// next instruction goes; any other becomes a JUMP, its target block marked.
#include "compiler/late/late.h"
#include "compiler/late/late_internal.h"


void scPeepholeJumps(ScContext *ctx)
{
    lateEachBlock(ctx, [&](ULONG fi, ScFunction *f, ULONG b, ScBlock &blk) {
        lateEachInstr(blk, [&](EuInstr *in) {
            if (in->opcode != EU_IB || in->condCode != 7)
                return true;
            ScBlock *target = scValidBlock(f, in->targetBlock);
            if (target != nullptr && in->next != nullptr && in->next == target->firstEu) {
                const LONG to = in->targetBlock;
                scRemoveEuInstr(static_cast<LONG>(fi), in, ctx, &blk);
                if (blk.firstEu == nullptr) {
                    blk.flags |= SC_BLOCK_REMOVED;
                    lateBypassBlock(f, static_cast<LONG>(b), to);
                }
                return blk.firstEu != nullptr;
            }
            in->opcode = EU_JUMP;
            in->flags2 |= EU_F2_BRANCH_TO_JUMP;
            // The jump's inline word is its offset; 0 would read as the end
            // of the function until the branches are resolved.
            in->src[0].kind = EU_KIND_IMMEDIATE;
            if (in->src[0].reg == 0)
                in->src[0].reg = 1;
            if (target != nullptr)
                target->flags |= SC_BLOCK_KEPT_JUMP_TARGET;
            return true;
        });
        return true;
    });
}
