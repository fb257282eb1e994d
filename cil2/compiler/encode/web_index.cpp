// The operands' webs for the encoder's colour lookups, found in one walk of
// the def-use tables of the temporaries and the predicates. Each register's
// definitions are walked in the order a lookup walks them and the first
// answer for an operand is kept, so the index answers what the tables do.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/memory.h"
#include "compiler/core/web_index.h"

#include <string.h>

namespace
{

void put(ScWebIndex *index, const EuInstr *instr, ULONG reg, ULONG key, LONG web)
{
    const ULONG mask = index->capacity - 1;
    for (ULONG i = scWebIndexHash(instr, reg, key) & mask;; i = (i + 1) & mask) {
        ScWebIndexEntry &e = index->entries[i];
        if (e.instr == nullptr) {
            e = ScWebIndexEntry{instr, reg, key, web};
            return;
        }
        if (e.instr == instr && e.reg == reg && e.key == key)
            return; // an earlier definition answers first
    }
}

} // namespace

HRESULT scBuildWebIndex(ScContext *ctx, ScWebIndex *index)
{
    index->entries = nullptr;
    index->capacity = 0;
    ScWork *w = ctx->work;
    ULONG operands = 0;
    for (ULONG cls = 0; cls < 2; ++cls)
        operands += w->defUse[cls].defCount + w->defUse[cls].useCount;
    ULONG capacity = 16;
    while (capacity < 2 * operands + 1)
        capacity *= 2;
    void *mem = nullptr;
    if (scAlloc(&mem, capacity * sizeof(ScWebIndexEntry), ctx) != S_OK)
        return E_OUTOFMEMORY;
    memset(mem, 0, capacity * sizeof(ScWebIndexEntry));
    index->entries = static_cast<ScWebIndexEntry *>(mem);
    index->capacity = capacity;
    for (ULONG cls = 0; cls < 2; ++cls) {
        const ScDefUseSet &s = w->defUse[cls];
        const ScDef *defs = static_cast<const ScDef *>(s.defs.storage);
        const ScUse *uses = static_cast<const ScUse *>(s.uses.storage);
        if (defs == nullptr)
            continue;
        for (ULONG b = 0; b < SC_DEFUSE_BUCKETS; ++b) {
            ULONG steps = 0;
            for (LONG d = s.buckets[b]; d >= 0 && static_cast<ULONG>(d) < s.defCount && steps++ < s.defCount;
                 d = defs[d].nextInBucket) {
                const ScDef &def = defs[d];
                if (def.reg % SC_DEFUSE_BUCKETS != b)
                    continue; // a lookup of its register walks another chain
                if (def.instr != nullptr)
                    put(index, def.instr, def.reg, cls * 2, def.web);
                ULONG useSteps = 0;
                for (LONG u = def.firstUse; uses != nullptr && u >= 0 && static_cast<ULONG>(u) < s.useCount &&
                                            useSteps++ < s.useCount;
                     u = uses[u].nextOfDef)
                    if (uses[u].instr != nullptr)
                        put(index, uses[u].instr, def.reg, cls * 2 + 1, def.web);
            }
        }
    }
    return S_OK;
}
