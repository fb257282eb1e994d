// The front-end scan between parsing and the function split: the
// pre-steps, the register-pressure estimate, the early translation of the
// input/output declarations, the reservation of the constant registers the
// program reads directly, and the counts that decide later options.
#include "compiler/core/compile.h"
#include "compiler/core/const_table.h"
#include "compiler/core/il_list.h"
#include "compiler/core/opcode_rows.h"
#include "compiler/core/passes.h"
#include "compiler/core/scan.h"

#include <cstring>

namespace
{

bool isMatrix(ULONG op)
{
    return op >= 20 && op <= 24;
}

// SM4 input and output declarations, D3D9 DCL and SM4 DCL_RESOURCE.
bool translatedEarly(ULONG op)
{
    return op == IL_OP_DCL || op == 216 || (op >= 223 && op <= 231);
}

// An indexable array addressed through a register somewhere in the program.
void markDynamicArray(ScWork *w, ULONG array)
{
    if (array < SC_INDEXABLE_ARRAYS)
        w->isel.dynamicIndexArrays[array / 32] |= 1u << (array % 32);
}

bool relativeDestType(ULONG type)
{
    return type == 5 || type == 6 || type == 8 || type == 9 || type == 20 || type == IL_REG_SM4_OUTPUT;
}

bool writesRegister(const IlInstr *n, ULONG type, ULONG reg)
{
    if (!(n->operandFlags & IL_OPF_DEST))
        return false;
    for (const IlDest &d : n->dst)
        if (d.writeMask != 0 && d.type == type && d.reg == reg)
            return true;
    return false;
}

bool readsRegister(const IlInstr *n, ULONG type, ULONG reg)
{
    for (ULONG k = 0; k < 5; ++k)
        if ((n->operandFlags & IL_OPF_SRC(k)) && n->src[k].type == type && n->src[k].reg == reg)
            return true;
    return false;
}

bool isFlow(const ScContext *ctx, const IlInstr *n)
{
    const IlOpcodeInfo *rows = ctx->work->isel.rows;
    const LONG row = scOpcodeRowIndex(n->opcode);
    return rows == nullptr || row < 0 || rows[row].isFlow != 0;
}

void unlink(ScContext *ctx, IlInstr *n)
{
    if (ctx->ilHead == n)
        ctx->ilHead = n->next;
    scUnlinkIlInstr(n);
}

// Two SM4 SINCOS of one source, one writing only the sine and the other only
// the cosine, become the later one writing both. The earlier computation
// moves later: only when nothing between writes the source or the moved
// destination, reads the moved destination, or branches.
void mergeSinCos(ScContext *ctx, IlInstr *n)
{
    constexpr ULONG kSinCos = 205;
    for (IlInstr *e = n->prev; e != nullptr; e = e->prev) {
        if (isFlow(ctx, e))
            return;
        if (e->opcode == kSinCos && scIlOperandsEqual(&e->src[0], &n->src[0])) {
            ULONG moved;
            if (n->dst[1].writeMask == 0 && e->dst[0].writeMask == 0 && e->dst[1].writeMask != 0)
                moved = 1;
            else if (n->dst[0].writeMask == 0 && e->dst[1].writeMask == 0 && e->dst[0].writeMask != 0)
                moved = 0;
            else
                return;
            const IlDest &d = e->dst[moved];
            const IlSource &x = n->src[0];
            if ((x.flags & IL_SRC_RELATIVE) || writesRegister(e, x.type, x.reg))
                return;
            for (IlInstr *m = e->next; m != n; m = m->next)
                if (writesRegister(m, x.type, x.reg) || writesRegister(m, d.type, d.reg) ||
                    readsRegister(m, d.type, d.reg))
                    return;
            n->dst[moved] = d;
            unlink(ctx, e);
            return;
        }
        const IlSource &x = n->src[0];
        if (writesRegister(e, x.type, x.reg))
            return;
    }
}

// MOVC on the result of NE(a, 0) in one component tests a itself. The
// walk back stops at the first write of the condition's register, whatever
// its mask; nothing between the NE and the MOVC may write a, and no flow may
// intervene.
void rewriteMovcCondition(ScContext *ctx, IlInstr *n)
{
    constexpr ULONG kNe = 185;
    IlSource &cond = n->src[0];
    if (cond.flags & IL_SRC_RELATIVE)
        return;
    const ULONG c = cond.select[0] & 3;
    for (IlInstr *m = n->prev; m != nullptr; m = m->prev) {
        if (isFlow(ctx, m))
            return;
        if (!writesRegister(m, cond.type, cond.reg))
            continue;
        if (m->opcode != kNe || m->dst[0].writeMask != (1u << c) || m->dst[1].writeMask != 0 ||
            m->src[1].type != IL_REG_IMMEDIATE32 || m->src[1].imm[m->src[1].select[c] & 3] != 0 ||
            (m->src[0].flags & IL_SRC_RELATIVE) || m->pred.flags != 0)
            return;
        const IlSource &a = m->src[0];
        for (IlInstr *k = m->next; k != n; k = k->next)
            if (writesRegister(k, a.type, a.reg))
                return;
        // Every component of the MOVC tests the one component NE compared.
        const ULONG sel = a.select[c] & 3;
        const ULONG keep[4] = {cond.select[0], cond.select[1], cond.select[2], cond.select[3]};
        bool uniform = true;
        for (ULONG j = 0; j < 4; ++j)
            uniform = uniform && (keep[j] & 3) == c;
        if (!uniform)
            return;
        cond = a;
        for (ULONG &s : cond.select)
            s = sel;
        return;
    }
}

} // namespace

void scReserveConstantRegs(ScContext *ctx, ULONG reg, ULONG opcode, ULONG source)
{
    // A matrix instruction reads the rows after its second source's register.
    ULONG rows = 1;
    if (source == 1 && isMatrix(opcode))
        rows = opcode == 20 || opcode == 22 ? 4 : opcode == 24 ? 2 : 3;
    for (ULONG i = rows; i-- > 0;) {
        const ULONG r = reg + i;
        if (r < reg || r >= SC_CONST_SEARCH_GROUPS * 16u)
            continue; // past the float constant file
        ScConstGroup &g = ctx->constTable->groups[r >> 4];
        const ULONG bits = 0xFu << (4 * (r & 7));
        ULONG &word = g.usedMask[(r >> 3) & 1];
        if ((word & bits) != bits) {
            word |= bits;
            ++ctx->constRegsTaken;
        }
    }
}

void scEstimateRegisterPressure(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (scIsSm4(ctx)) {
        ULONG a = 0;
        for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
            if (n->opcode >= 223 && n->opcode <= 231)
                a += 4;
            else if (n->opcode == IL_OP_SM4_DCL_TEMPS)
                a += 4 * n->src[0].imm[0];
        }
        if (a >= 64)
            w->workFlags |= SC_WF_NO_RUN_MERGE;
        w->pressure = 2 * a;
        w->spareRegisters = 2 * a < 130 ? (128 - 2 * a) / 4 : 0;
        return;
    }
    // Components of r0-r15 written, a bit each (r16 and up are not counted).
    ULONGLONG written = 0;
    ULONG p = 0;
    for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        const IlDest &d = n->dst[0];
        if (n->opcode == IL_OP_DCL) {
            if (d.type == IL_REG_INPUT || d.type == 3)
                p += 4;
            continue;
        }
        if (!(n->operandFlags & IL_OPF_DEST) || d.type != IL_REG_TEMP || d.reg >= 16)
            continue;
        for (ULONG c = 0; c < 4; ++c)
            if (d.writeMask & (1u << c))
                written |= 1ull << (4 * d.reg + c);
    }
    for (ULONG b = 0; b < 64; ++b)
        if (written & (1ull << b))
            p += 2;
    if (p > 63)
        w->workFlags |= SC_WF_NO_RUN_MERGE;
    w->pressure = p;
}

namespace
{

// A Direct3D 9 vertex shader reading its inputs (writing its outputs)
// through an index may reach any declared slot from the first to the last:
// each such access reaches them all (the def-use build follows the marks).
template <typename Table> void markRelativeSlots(ScContext *ctx, Table &t, ULONG slots)
{
    if (!scIoAddressedBySlot(ctx))
        return;
    LONG first = -1, last = -1;
    for (ULONG s = 0; s < slots; ++s) {
        if (!((t.mask >> s) & 1) || t.slots[s] == nullptr)
            continue;
        for (const ScIoComponent &c : t.slots[s]->c)
            if (c.flags & SC_IOC_DECLARED) {
                first = first < 0 ? static_cast<LONG>(s) : first;
                last = static_cast<LONG>(s);
            }
    }
    for (LONG s = first; s >= 0 && s <= last; ++s)
        if (((t.mask >> s) & 1) && t.slots[s] != nullptr)
            for (ScIoComponent &c : t.slots[s]->c)
                c.mark |= SC_IOS_RELATIVE;
}

} // namespace

HRESULT scScanProgram(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const ULONG version = ctx->version & 0xFFFF;
    // The pre-steps of the middle passes, through the pass table (a table
    // or slot left empty runs none).
    const ScPassTable *p = w->passes;
    if (p != nullptr && p->foldTexBx2 != nullptr && scIsPixel(ctx) && version >= 0x101 && version <= 0x104)
        p->foldTexBx2(ctx);
    if (p != nullptr && scIsSm4(ctx)) {
        if (p->scanIfConditions != nullptr)
            p->scanIfConditions(ctx);
        if ((p->ilUnrollLoops != nullptr && p->ilUnrollLoops(ctx) != 0) ||
            (p->ilConstPropagate != nullptr && p->ilConstPropagate(ctx) != 0))
            return E_OUTOFMEMORY;
    }
    if (scPoolUsed(&ctx->ilPool) == 0) {
        w->labelCount = 1;
        return S_OK;
    }
    scEstimateRegisterPressure(ctx);
    const IlOpcodeInfo *rows = w->isel.rows;
    ULONG dots = 0, discards = 0, fetches = 0, labels = 0, texs = 0;
    for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        const ULONG op = n->opcode;
        if (op == IL_OP_SM4_DCL_TEMPS)
            w->declaredTemps = n->src[0].imm[0];
        if (op == 8 || op == 9 || (op >= 143 && op <= 145))
            ++dots;
        // The declarations are translated again by selection, to the same records.
        if (translatedEarly(op) && rows != nullptr) {
            const LONG row = scOpcodeRowIndex(op);
            if (row >= 0 && rows[row].translate != nullptr)
                rows[row].translate(ctx, n, nullptr);
        }
        if (ctx->options->clientCode == SC_CLIENT_D3D10 && op == 141)
            ++discards;
        if (op == 173 || op == 174 || (op >= 197 && op <= 202))
            ++fetches;
        if (op == 205)
            mergeSinCos(ctx, n);
        if (op == 183)
            rewriteMovcCondition(ctx, n);
        if ((n->operandFlags & IL_OPF_DEST) && n->dst[0].relative) {
            if (relativeDestType(n->dst[0].type))
                ctx->declFlags |= SC_DECL_OUTPUTS_RELATIVE;
            else if (n->dst[0].type == IL_REG_INDEXABLE_TEMP)
                markDynamicArray(w, n->dst[0].slot);
        }
        for (ULONG k = 0; k < 5; ++k) {
            if (!(n->operandFlags & IL_OPF_SRC(k)))
                continue;
            const IlSource &s = n->src[k];
            if (s.flags & IL_SRC_RELATIVE) {
                if (s.type == IL_REG_INPUT)
                    ctx->declFlags |= (s.flags & IL_SRC_RELATIVE_SECOND)
                                          ? SC_DECL_INPUTS_RELATIVE | SC_DECL_INPUTS_RELATIVE_SECOND
                                          : SC_DECL_INPUTS_RELATIVE;
                else if (s.type == IL_REG_CONST)
                    ctx->declFlags |= 0x20u;
                else if (s.type == IL_REG_INDEXABLE_TEMP)
                    markDynamicArray(w, s.slot);
            } else if (s.type == IL_REG_CONST) {
                scReserveConstantRegs(ctx, s.reg, op, k);
            }
        }
        if (op == 30 || op == 172)
            ++labels;
        if (op == 66)
            ++texs;
    }
    if (ctx->sizeCounts.il == 3 && texs == 1)
        w->featureByte |= SC_FEAT_SINGLE_TEX;
    // Dot-product-heavy programs do not take the chained dot products.
    const ULONG estimate = ctx->sizeCounts.il;
    if (estimate != 0 && static_cast<float>(dots) / static_cast<float>(estimate) > 1.58f)
        ctx->options->optH &= ~0x4u;
    if (ctx->declFlags & 0x20u) {
        // Relative float constants may read any register of the file.
        for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g) {
            ctx->constTable->groups[g].usedMask[0] = ctx->constTable->groups[g].usedMask[1] = ~0u;
            ctx->constTable->groups[g].groupFlags |= SC_CGROUP_RESERVED;
        }
        ctx->constantsInUse = 1;
        ctx->constRegsTaken = 256;
    }
    if (ctx->declFlags & SC_DECL_INPUTS_RELATIVE)
        markRelativeSlots(ctx, ctx->inputs, SC_INPUT_SLOTS);
    if (ctx->declFlags & SC_DECL_OUTPUTS_RELATIVE)
        markRelativeSlots(ctx, ctx->outputs, SC_OUTPUT_SLOTS);
    w->labelCount = 1 + labels;
    if (discards == 1)
        ctx->shaderFlags |= 0x80u;
    if (fetches > 150)
        w->featureByte |= SC_FEAT_MANY_SAMPLES;
    return S_OK;
}
