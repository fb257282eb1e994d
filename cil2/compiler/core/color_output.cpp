// Where the alpha of a pixel shader's first colour output comes from: an
// input register passed through by output-move coalescing, or the
// definitions of the output's w component in the def-use tables. Alpha that
// an instruction covering a component run writes, or that an interpolated
// input supplies, sets declaration-flags bit 13.
#include "compiler/core/decl.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"

namespace
{

constexpr ULONG kAlphaFromRun = 0x2000u; // declaration-flags bit 13
// Flag-word bits of an instruction packed over a component run.
constexpr ULONG kPackedInstr = 0x100000u;
constexpr ULONG kComponentRun = 0x10000000u;
constexpr ULONG kFirstInterpolatedInput = SC_REG_INPUT_BASE + 4 * 32; // 0x3F2A80
constexpr ULONG kW = 3;

bool packedRun(const EuInstr *in)
{
    return scIsRealInstr(in) && (in->flags & kPackedInstr) && (in->flags & kComponentRun);
}

// The instruction writes reg, as its destination or inside its component run.
bool writesReg(const EuInstr *in, ULONG reg)
{
    return (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_GENERAL && reg >= in->dst.reg &&
           reg - in->dst.reg <= (in->runCount & 3);
}

// A source of a definition of the alpha: a temporary whose reaching
// definition (the source's cached link, or the tables' answer) a packed run
// writes in w, or an interpolated input's w.
bool sourceGivesRunAlpha(ScContext *ctx, EuInstr *in, ULONG slot)
{
    const EuSource &s = in->src[slot];
    if (!euSourcePresent(in, slot) || s.kind != EU_KIND_GENERAL || (s.reg & 3) != kW)
        return false;
    if (s.reg < SC_REG_INPUT_BASE + 1) {
        ScDefUseSet *general = scDefUseOf(ctx, 0);
        const ScDef *d = scDefIn(general, scGetSourceDefIn(general, in, slot));
        return d != nullptr && packedRun(d->instr) && (d->reg & 3) == kW;
    }
    return s.reg > kFirstInterpolatedInput && s.reg < SC_REG_INPUT_END;
}

} // namespace

void scFindColorOutput(ScContext *ctx)
{
    if (!scIsPixel(ctx))
        return;
    ULONG slot = 0, component = 0;
    if (scFindDeclByUsage(&ctx->outputs, &slot, &component, SC_USAGE_COLOR, 0) == 0 ||
        slot >= SC_OUTPUT_SLOTS)
        return;
    ScWork *w = ctx->work;
    // An output coalescing mapped onto an input register: the input's alpha.
    if (const ScOutputInputEntry *map = w->outputInputMap) {
        bool recorded = false;
        for (ULONG c = 0; c < 4; ++c)
            recorded = recorded || map[4 * slot + c].valid != 0;
        if (recorded) {
            const ScOutputInputEntry &alpha = map[4 * slot + kW];
            if (alpha.valid && alpha.inputReg >= kFirstInterpolatedInput && (alpha.inputReg & 3) == kW)
                ctx->declFlags |= kAlphaFromRun;
            return;
        }
    }
    ScDefUseSet *general = scDefUseOf(ctx, 0);
    const ULONG alphaReg = SC_REG_OUTPUT_BASE + 4 * slot + kW;
    LONG cursor = -1;
    for (LONG d = scNextDefOfRegIn(general, &cursor, alphaReg); d >= 0;
         d = scNextDefOfRegIn(general, &cursor, alphaReg)) {
        const ScDef *def = scDefIn(general, d);
        EuInstr *in = def != nullptr ? def->instr : nullptr;
        if (!scIsRealInstr(in))
            continue;
        if (packedRun(in)) {
            if (writesReg(in, alphaReg))
                ctx->declFlags |= kAlphaFromRun;
            continue;
        }
        for (ULONG k = 0; k < 3; ++k)
            if (sourceGivesRunAlpha(ctx, in, k))
                ctx->declFlags |= kAlphaFromRun;
    }
}
