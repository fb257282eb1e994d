// The rewrites after register allocation, before the words are encoded.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"

namespace
{

#define STAGING_REGS 8
#define SLOT_UNKNOWN 0xFFFFFFFFu

bool isStaging(const ScContext *ctx, LONG kind, ULONG reg)
{
    const ULONG base = scStagingBase(ctx);
    return kind == EU_KIND_INDEXED && reg >= base && reg < base + STAGING_REGS;
}

void removeRedundantInBlock(ScContext *ctx, ULONG fi, ScBlock &b)
{
    const ULONG base = scStagingBase(ctx);
    ULONG held[STAGING_REGS];
    for (ULONG &h : held)
        h = SLOT_UNKNOWN;
    EuInstr *end = b.lastEu;
    for (EuInstr *in = b.firstEu, *next = nullptr; in != nullptr; in = next) {
        const bool last = in == end;
        next = last ? nullptr : in->next;
        if (in->opcode == EU_ITMS && isStaging(ctx, in->src[0].kind, in->src[0].reg)) {
            held[in->src[0].reg - base] = SLOT_UNKNOWN;
        } else if (in->opcode == EU_ITML && isStaging(ctx, in->dst.kind, in->dst.reg)) {
            ULONG &h = held[in->dst.reg - base];
            if (h == in->src[1].reg) {
                if ((in->flags & EU_F_HIGH22) && in->next != nullptr)
                    in->next->flags |= EU_F_HIGH22;
                scRemoveEuInstr(static_cast<LONG>(fi), in, ctx, &b);
            } else {
                h = in->src[1].reg;
            }
        } else if ((in->opcode & EU_OP_WRITES_DEST) && isStaging(ctx, in->dst.kind, in->dst.reg)) {
            // Any other write changes what the register holds.
            held[in->dst.reg - base] = SLOT_UNKNOWN;
        }
    }
}

} // namespace

void scRemoveRedundantSpecialWrites(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        scEachValidBlock(scFunctionAt(ctx, fi), [&](ULONG, ScBlock &b) {
            if (!(b.flags & SC_BLOCK_REMOVED) && b.firstEu != nullptr)
                removeRedundantInBlock(ctx, fi, b);
        });
}

LONG scFinishAllocatedCode(ScContext *ctx)
{
    ScWork *w = ctx->work;
    scRemoveRedundantSpecialWrites(ctx);
    // Recursion deeper than the hardware's call stack is cut at 32 (no
    // recursion, all ones, too).
    if (w->lowestRecursionDepth > 32)
        w->lowestRecursionDepth = 32;
    // Software-stack accesses take the stack's offset.
    if (ctx->shaderFlags & SC_SF_SOFT_STACK)
        for (EuInstr *in = w->stackAccesses; in != nullptr; in = in->chainNext)
            if (in->opcode == EU_ITMS || in->opcode == EU_ITML)
                in->src[1].reg += ctx->encodeTables.saveBase;
    // Returns of the main function of an SM4 program end it.
    if (scIsSm4(ctx))
        if (ScFunction *main = scFunctionAt(ctx, 0))
            for (EuInstr *in = main->firstEu; in != nullptr; in = in->next) {
                if (in->opcode == EU_BLR) {
                    in->opcode = EU_JUMP;
                    in->flowRole = SC_FLOW_END;
                    in->src[0].kind = EU_KIND_IMMEDIATE;
                    in->src[0].reg = 0;
                }
                if (in == main->lastEu)
                    break;
            }
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (ULONG b = 2; b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID); ++b) {
            ScBlock &blk = f->blocks[b];
            if ((blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                continue;
            if (scCleanBlockMovesAndNops(ctx, fi, b) < 0)
                return E_OUTOFMEMORY;
            scPadSpecialJumps(ctx, fi, b);
        }
    }
    return 0;
}
