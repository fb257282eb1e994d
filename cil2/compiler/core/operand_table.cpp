// The operand table of operand legalisation.
#include "compiler/core/operand_table.h"

#include "compiler/core/context.h"
#include "compiler/core/memory.h"

namespace
{

// Run position b of a register: its low two bits advanced by b within the register.
ULONG runPosition(ULONG reg, ULONG b)
{
    return (reg & ~3u) | ((reg + b) & 3u);
}

// The entry a move of the instruction's block and function recorded for the
// constant, or null.
const ScConstLoadEntry *findLoad(const ScConstLoadCache *t, const EuInstr *in, ULONG reg, LONG kind)
{
    ULONG steps = 0;
    for (LONG e = t->buckets[reg % SC_CONST_LOAD_BUCKETS]; e >= 0 && static_cast<ULONG>(e) < t->count;
         e = t->entries[e].next) {
        if (++steps > t->count)
            break; // a bucket never holds more than the table
        const ScConstLoadEntry &x = t->entries[e];
        if (x.valid && x.srcReg == reg && x.srcKind == kind && x.instr != nullptr &&
            x.instr->block == in->block && x.instr->function == in->function)
            return &x;
    }
    return nullptr;
}

} // namespace

void scConstLoadCacheClear(ScConstLoadCache *table)
{
    for (LONG &b : table->buckets)
        b = -1;
    table->count = 0;
}

HRESULT scRecordDestComponents(ScConstLoadCache *table, EuInstr *instr, ScContext *ctx)
{
    if (table == nullptr || instr == nullptr)
        return SC_INVALID_PARAMETER;
    const bool vector = scIsGeometry(ctx);
    const ULONG runs = instr->runCount < 3 ? instr->runCount : 3;
    const EuSource &src = instr->src[0];
    for (ULONG b = 0; b <= runs; ++b) {
        if (table->count >= table->capacity) {
            void *array = table->entries;
            if (scGrowArray(sizeof(ScConstLoadEntry), SC_CONST_LOAD_GROWTH, ctx, &array, &table->capacity) !=
                S_OK)
                return E_OUTOFMEMORY;
            table->entries = static_cast<ScConstLoadEntry *>(array);
        }
        const ULONG index = table->count++;
        ScConstLoadEntry &e = table->entries[index];
        e.dstReg = runPosition(instr->dst.reg, b);
        e.srcReg = src.kind == EU_KIND_IMMEDIATE ? src.reg : runPosition(src.reg, b);
        e.dstKind = instr->dst.kind;
        e.srcKind = src.kind;
        e.writeMask = instr->dst.writeMask;
        for (UCHAR c = 0; c < 4; ++c)
            e.comps[c] = vector ? c : 0;
        const ULONG bucket = e.srcReg % SC_CONST_LOAD_BUCKETS;
        e.next = table->buckets[bucket];
        table->buckets[bucket] = static_cast<LONG>(index);
        e.valid = 1;
        e.instr = instr;
    }
    return S_OK;
}

HRESULT scRecordSourceOperands(ScContext *ctx, ScConstLoadCache *table, EuInstr *instr)
{
    if (table == nullptr || instr == nullptr || instr->runCount != 0)
        return SC_INVALID_PARAMETER;
    for (ULONG s = 0; s < 3; ++s) {
        EuSource &src = instr->src[s];
        if (!euSourcePresent(instr, s) || src.kind != EU_KIND_CONST)
            continue;
        const ScConstLoadEntry *hit = findLoad(table, instr, src.reg, EU_KIND_CONST);
        if (hit == nullptr)
            continue;
        src.reg = hit->dstReg;
        src.kind = hit->dstKind;
        // The constant the encoding reads is now another source, if any.
        if (!scIsGeometry(ctx) && instr->constPos == static_cast<LONG>(s))
            for (ULONG k = 0; k < 3; ++k)
                if (euSourcePresent(instr, k) && instr->src[k].kind == EU_KIND_CONST) {
                    instr->constPos = static_cast<LONG>(k);
                    break;
                }
        return S_OK;
    }
    if (instr->dst.kind == EU_KIND_CONST) {
        if (const ScConstLoadEntry *hit = findLoad(table, instr, instr->dst.reg, EU_KIND_CONST)) {
            instr->dst.reg = hit->dstReg;
            instr->dst.kind = hit->dstKind;
            return S_OK;
        }
    }
    return S_FALSE;
}
