// Pixel shaders 1.1-1.4: a TEX whose every read carries the bx2 modifier
// (2x - 1) delivers the expanded value itself, and its reads drop the
// modifier. Up to eight texture results are tracked.
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"

namespace
{

constexpr ULONG kBx2Entries = 8;
constexpr ULONG kBx2Modifier = 4;
constexpr ULONG kSignExpansion = 0x10;

struct Bx2Entry {
    IlInstr *tex; // null while free; an entry once taken stays with its TEX
    ULONG reg, type;
    bool active, bx2;
    ULONG mask; // the TEX's components not overwritten since
};

struct Bx2Table {
    Bx2Entry e[kBx2Entries];
};

bool bx2Matches(const Bx2Entry &x, ULONG type, ULONG reg)
{
    return x.active && x.reg == reg && x.type == type;
}

void scTexBx2Use(Bx2Table *t, ULONG read, ULONG type, ULONG reg)
{
    for (Bx2Entry &x : t->e)
        if (bx2Matches(x, type, reg) && (read & ~x.mask) == 0)
            x.bx2 = true;
}

// A read that is not wholly one tracked result (a plain read, or a bx2 read
// that also covers overwritten components) ends the entries it meets.
void bx2Clear(Bx2Table *t, ULONG read, ULONG type, ULONG reg)
{
    for (Bx2Entry &x : t->e)
        if (bx2Matches(x, type, reg) && (x.mask & read) != 0) {
            x.active = false;
            x.mask = 0;
            x.bx2 = false;
        }
}

void scTexBx2Kill(Bx2Table *t, ULONG writeMask, ULONG type, const IlInstr *instr, ULONG reg)
{
    for (Bx2Entry &x : t->e) {
        if (!bx2Matches(x, type, reg) || (x.tex == instr && x.mask == writeMask))
            continue;
        x.mask &= ~writeMask;
        if (x.mask == 0)
            x.active = false;
    }
}

// One walk over the list; on the second (strip) the bx2 reads of marked
// results lose their modifier.
void bx2Walk(ScContext *ctx, Bx2Table *t, bool strip)
{
    for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
            if (!(n->operandFlags & IL_OPF_SRC(i)))
                continue;
            IlSource &s = n->src[i];
            const ULONG read = scIlSourceReadMask(i, n);
            if (s.modifier != kBx2Modifier) {
                bx2Clear(t, read, s.type, s.reg);
                continue;
            }
            bool covered = false, partial = false;
            for (Bx2Entry &x : t->e)
                if (bx2Matches(x, s.type, s.reg) && (x.mask & read) != 0) {
                    if ((read & ~x.mask) == 0)
                        covered = true;
                    else
                        partial = true;
                }
            if (partial && !covered) {
                // Part tracked, part overwritten: expanding at the TEX would
                // expand the tracked part twice.
                bx2Clear(t, read, s.type, s.reg);
                continue;
            }
            if (!strip) {
                scTexBx2Use(t, read, s.type, s.reg);
                continue;
            }
            for (const Bx2Entry &x : t->e)
                if (bx2Matches(x, s.type, s.reg) && x.bx2 && (read & ~x.mask) == 0) {
                    s.modifier = 0;
                    break;
                }
        }
        if (n->operandFlags & IL_OPF_DEST)
            scTexBx2Kill(t, n->dst[0].writeMask, n->dst[0].type, n, n->dst[0].reg);
        if (n->opcode != IL_OP_TEX || !(n->operandFlags & IL_OPF_DEST))
            continue;
        Bx2Entry *slot = nullptr;
        for (Bx2Entry &x : t->e)
            if (strip ? x.tex == n : x.tex == nullptr) {
                slot = &x;
                break;
            }
        if (slot == nullptr)
            continue;
        slot->tex = n;
        slot->reg = n->dst[0].reg;
        slot->type = n->dst[0].type;
        slot->active = true;
        slot->mask = n->dst[0].writeMask & 0xF;
        if (!strip)
            slot->bx2 = false;
    }
}

} // namespace

void scFoldTexBx2(ScContext *ctx)
{
    if (scPoolUsed(&ctx->ilPool) == 0)
        return; // no IL: the list head means nothing
    Bx2Table t = {};
    bx2Walk(ctx, &t, false);
    bool marked = false;
    for (Bx2Entry &x : t.e)
        if (x.tex != nullptr && x.bx2) {
            x.tex->dst[0].resultMod |= kSignExpansion;
            marked = true;
        }
    if (!marked)
        return;
    // The second walk keeps each entry's bx2 flag from the first.
    for (Bx2Entry &x : t.e) {
        x.active = false;
        x.mask = 0;
    }
    bx2Walk(ctx, &t, true);
}
