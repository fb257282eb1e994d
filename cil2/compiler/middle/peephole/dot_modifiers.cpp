// Dot-product source modifiers on chips that cannot take every pair: a DP2
// or DP3 whose absolute-value modifiers sit where the chip does not read
// them gets its sources swapped, or one source moved through a temporary.
//
// In per-register code each source's swizzle has a slot word in its
// position's pattern table; a swap or a move leaves each operand with the
// slot word of the swizzle it now has. Where a table has no room for one,
// the instruction stays as it was.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"

#include <utility>

namespace
{

constexpr ULONG kNone = 0, kNegate = 1, kAbs = 2, kNegAbs = 3;

enum class DotAction { nothing, swap, moveSource0, moveSource1 };

DotAction actionFor(ULONG m0, ULONG m1)
{
    if ((m0 == kNone || m0 == kNegate) && m1 == kAbs)
        return DotAction::swap;
    if (m0 == kAbs && m1 == kAbs)
        return DotAction::moveSource1;
    if (m0 == kNegAbs && (m1 == kNone || m1 == kNegate))
        return DotAction::swap;
    if (m0 == kNegAbs && m1 == kNegAbs)
        return DotAction::moveSource0;
    return DotAction::nothing;
}

// The slot word of source k's swizzle; false when its table is full.
bool refreshSlot(ScContext *ctx, EuInstr *in, ULONG k)
{
    const LONG slot = scGetSwizzleSlot(ctx, in, k, 1);
    if (slot < 0)
        return false;
    in->src[k].swizzleSlot = slot;
    return true;
}

void swapSources(ScContext *ctx, EuInstr *in)
{
    const EuSource kept[2] = {in->src[0], in->src[1]};
    std::swap(in->src[0], in->src[1]);
    if (!refreshSlot(ctx, in, 0) || !refreshSlot(ctx, in, 1)) {
        in->src[0] = kept[0];
        in->src[1] = kept[1];
    }
}

// A move of source k into a fresh temporary in front of the instruction (in
// front of its chain's head for a chain member), which then reads the
// temporary without modifier. E_FAIL when no instruction could be had.
HRESULT moveSourceToTemp(ScContext *ctx, ScFunction *f, ScBlock *b, EuInstr *in, ULONG k)
{
    ULONG temp = 0;
    if (scNewMiddleTemp(ctx, &temp) != S_OK)
        return S_OK; // no fresh temporary left: the instruction stays
    EuInstr *place = in;
    if (in->flags & EU_F_CHAIN_HEAD)
        while (place->chainCount == 0 && place != b->firstEu && place->prev != nullptr)
            place = place->prev;
    EuInstr *mv = place;
    if (scInsertEuInstr(&mv, 1, ctx, nullptr) != S_OK)
        return E_FAIL;
    mv->opcode = EU_FMOV;
    mv->flags = 0;
    mv->flags2 = 0;
    mv->runCount = in->runCount;
    mv->chainCount = 0;
    mv->condCode = 7;
    mv->target = nullptr;
    mv->targetBlock = -1;
    mv->flowRole = 0;
    mv->guard = EuCondSlot{};
    for (EuCondSlot &c : mv->cond)
        c = EuCondSlot{};
    mv->dst = EuDest{};
    mv->dst.reg = temp;
    mv->dst.kind = EU_KIND_GENERAL;
    mv->dst.writeMask = 15;
    mv->src[0] = in->src[k];
    for (ULONG c = 0; c < 4; ++c)
        mv->src[0].swizzle[c] = static_cast<UCHAR>(c);
    for (ULONG s = 1; s < 3; ++s) {
        mv->src[s] = EuSource{};
        mv->src[s].kind = EU_KIND_IMMEDIATE;
    }
    mv->function = in->function;
    mv->block = in->block;
    const EuSource kept = in->src[k];
    EuSource &s = in->src[k];
    s.reg = temp;
    s.kind = EU_KIND_GENERAL;
    s.modifier = kNone;
    s.compOffset = 0;
    for (ULONG c = 0; c < 4; ++c)
        s.defLink[c] = s.useLink[c] = -1;
    if (!refreshSlot(ctx, mv, 0) || !refreshSlot(ctx, in, k)) {
        // No slot word for one of them: the move goes again.
        s = kept;
        scRemoveEuInstr(in->function, mv, ctx, b);
        return S_OK;
    }
    if (b->firstEu == place) {
        scRetargetFirstInstr(ctx, f, b, place, mv);
        b->firstEu = mv;
        if (f->firstEu == place)
            f->firstEu = mv;
    }
    return S_OK;
}

} // namespace

HRESULT scLegalizeDotModifiers(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
            if (b->flags & SC_BLOCK_REMOVED)
                continue;
            for (EuInstr *in = b->firstEu; in != nullptr; in = in->next) {
                if (in->opcode == EU_DP2 || in->opcode == EU_DP3) {
                    HRESULT hr = S_OK;
                    switch (actionFor(in->src[0].modifier & 3, in->src[1].modifier & 3)) {
                    case DotAction::swap:
                        swapSources(ctx, in);
                        break;
                    case DotAction::moveSource0:
                        hr = moveSourceToTemp(ctx, f, b, in, 0);
                        break;
                    case DotAction::moveSource1:
                        hr = moveSourceToTemp(ctx, f, b, in, 1);
                        break;
                    case DotAction::nothing:
                        break;
                    }
                    if (hr < 0)
                        return hr;
                }
                if (in == b->lastEu)
                    break;
            }
        }
    }
    return S_OK;
}
