// The colour patch point of a Direct3D 9 pixel shader with one colour
// output: a constant whose y holds 255.0 is reserved, and the place a later
// colour fix-up goes is recorded with the register it writes. The program
// itself is not changed.
#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "compiler/core/defuse.h"
#include "compiler/core/passes.h"
#include "compiler/middle/fusion/fusion.h"
#include "compiler/core/registers.h"

namespace
{

constexpr ULONG kCpColourSlots = 16;
constexpr ULONG kCp255 = 0x437F0000u;
constexpr LONG kCpNoPatchPoint = -4;

// Direct3D 9 pixel shaders declare no outputs: a component the program
// writes counts as declared.
constexpr USHORT kCpDeclared = SC_IOC_PRESENT | SC_IOC_DECLARED;

bool cpDeclaredColour(const ScIoSlot *s, ULONG c)
{
    return s != nullptr && (s->c[c].flags & kCpDeclared) && s->c[c].usage == SC_USAGE_COLOR;
}

// A plain move of an input: the fix-up can go at the program's start.
bool cpMovesAnInput(const EuInstr *d)
{
    const ULONG mod = d->dst.resultModifier;
    if (!((d->opcode == EU_MOV) || (d->opcode == EU_FMOV && d->src[0].modifier == 0 && d->dst.shift == 0)))
        return false;
    return (mod == 0 || mod == 2 || mod == 16) && !scFuGuarded(d) && !(d->flags & EU_F_INDEXED) &&
           d->src[0].kind == EU_KIND_GENERAL && scIsInputRegister(d->src[0].reg);
}

} // namespace

void scMarkColorPatchPoint(ScContext *ctx)
{
    if (scShaderKind(ctx) != SC_KIND_PIXEL || scIsSm4(ctx) || ctx->predicateCount == 6 || ctx->work == nullptr ||
        ctx->work->functions == nullptr)
        return;
    LONG slot = -1;
    for (ULONG s = 0; s < kCpColourSlots && s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *io = ctx->outputs.slots[s];
        bool colour = false;
        for (ULONG c = 0; c < 4; ++c)
            colour = colour || cpDeclaredColour(io, c);
        if (!colour)
            continue;
        if (slot >= 0)
            return; // two colour outputs
        slot = static_cast<LONG>(s);
    }
    if (slot < 0)
        slot = 0;
    const ScIoSlot *io = ctx->outputs.slots[slot];
    if (io == nullptr || !(io->c[3].flags & kCpDeclared))
        return;
    const LONG reg = scFindFreeConstReg(ctx);
    if (reg < 0)
        return;
    const ULONG x = 4 * static_cast<ULONG>(reg);
    scConstSlotReserve(x, ctx);
    scConstSlotReserve(x + 1, ctx);
    scConstSlotSetValue(x + 1, ctx, kCp255);
    ctx->colorPatchConst = reg;
    ScFunction &main = ctx->work->functions[0];
    const ULONG output = scOutputReg(static_cast<ULONG>(slot), 3, false);
    ScWork *w = ctx->work;
    const ULONG entry = output - SC_REG_OUTPUT_BASE;
    if (w->outputRemap && w->outputInputMap != nullptr && entry < SC_OUTPUT_INPUT_ENTRIES &&
        w->outputInputMap[entry].valid) {
        ctx->colorPatchInstr = main.firstEu;
        ctx->colorPatchOutput = w->outputInputMap[entry].inputReg;
        ctx->colorPatchIndex = static_cast<LONG>(ctx->colorPatchOutput);
        return;
    }
    const ScDef *def =
        scDefIn(scGeneralDefUse(ctx), scLookupDefIn(scGeneralDefUse(ctx), scUseExit(), output, 1));
    if (def == nullptr)
        return;
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), def->web);
    if (web == nullptr)
        return;
    ctx->colorPatchOutput = output;
    if (web->defCount > 0 && (ctx->functionCount > 1 || main.loopCount != 0)) {
        ctx->colorPatchIndex = kCpNoPatchPoint;
        ctx->colorPatchInstr = nullptr;
        return;
    }
    // The web's last definition.
    LONG last = -1;
    for (LONG d = web->firstDef; d >= 0; d = scDefIn(scGeneralDefUse(ctx), d)->nextOfWeb)
        if (d > last)
            last = d;
    const ScDef *ld = scDefIn(scGeneralDefUse(ctx), last);
    if (ld == nullptr || !scIsRealInstr(ld->instr))
        return;
    EuInstr *D = ld->instr;
    ctx->colorPatchInstr = cpMovesAnInput(D) ? main.firstEu : D->next;
    ctx->colorPatchIndex = static_cast<LONG>(output);
}
