// The last per-block step after allocation: flags bit 4 reaches no further
// than the next texture-class instruction, and each IFALL gets the padding
// the client asks for (a NOP 5 and a special-register move grouped with it).
#include "compiler/late/late.h"
#include "compiler/late/late_internal.h"

void scPadSpecialJumps(ScContext *ctx, ULONG fi, ULONG b)
{
    ScFunction *f = scFunctionAt(ctx, fi);
    ScBlock *blk = scValidBlock(f, static_cast<LONG>(b));
    if (blk == nullptr || blk->firstEu == nullptr)
        return;
    const bool padIfAll = ctx->clientWords[5] != 0;
    bool clearing = false;
    lateEachInstr(*blk, [&](EuInstr *in) {
        if (clearing) {
            in->flags &= ~EU_F_HIGH22;
            const ULONG low = EU_OP_LOW(in->opcode);
            if ((low >= 0x1F00 && low <= 0x1F7F) || in->opcode == EU_RESINFO || in->opcode == EU_ICML ||
                in->opcode == EU_ITML)
                clearing = false;
        } else if (in->flags & EU_F_HIGH22) {
            clearing = true;
        }
        if (!padIfAll || in->opcode != EU_IFALL)
            return true;
        EuInstr *nop = lateInsert(ctx, in, true);
        EuInstr *mv = nop != nullptr ? lateInsert(ctx, in, true) : nullptr;
        if (mv == nullptr) {
            // Out of EU nodes: the finish fails the compile.
            if (nop != nullptr)
                scRemoveEuInstr(static_cast<LONG>(fi), nop, ctx, blk);
            if (ctx->work->buildFault == S_OK)
                ctx->work->buildFault = E_OUTOFMEMORY;
            return false;
        }
        nop->src[0].reg = 5;
        mv->opcode = EU_FMOV;
        mv->flags |= EU_F_CHAIN_HEAD;
        mv->chainCount = 1;
        mv->dst.kind = EU_KIND_INDEXED;
        mv->dst.reg = 0;
        mv->dst.writeMask = scIsGeometry(ctx) ? 0xFu : 1u;
        mv->src[0].kind = EU_KIND_INDEXED;
        mv->src[0].reg = 0;
        in->flags |= EU_F_CHAIN_HEAD;
        in->chainCount = 0;
        return true;
    });
}
