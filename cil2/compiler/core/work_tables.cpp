// Call edges and the work record's growable tables: indexed arrays, index
// chains and matches, array records and the per-opcode lists.
#include "compiler/core/work_tables.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"

// Hands out records from the work record's growable tables and links them by index, because
// growing may replace an array and leave pointers into it stale. Call edges and opcode lists are
// chains inside one shared array, ended by -1, with the newest entry first. Each growing step
// works on a local copy of the array pointer and stores it back only on success, so a failed
// growth leaves the old pointer in place.
LONG scNewCallEdge(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w->callEdgeCount == w->callEdgeCapacity) {
        ULONG step = 4 * (ctx->functionCount != 0 ? ctx->functionCount : 1);
        void *array = w->callEdges;
        if (scGrowArray(sizeof(ScCallEdge), step, ctx, &array, &w->callEdgeCapacity) != S_OK)
            return -1;
        w->callEdges = static_cast<ScCallEdge *>(array);
        if (w->callEdgeCount >= w->callEdgeCapacity)
            return -1;
    }
    return static_cast<LONG>(w->callEdgeCount++);
}

HRESULT scAddCallEdge(ScContext *ctx, LONG caller, LONG callee, LONG block, LONG value)
{
    // Both functions are checked before any edge is taken, so a bad index leaves the edge table
    // untouched.
    if (scFunctionAt(ctx, static_cast<ULONG>(caller)) == nullptr ||
        scFunctionAt(ctx, static_cast<ULONG>(callee)) == nullptr)
        return E_INVALIDARG;
    LONG a = scNewCallEdge(ctx);
    if (a < 0)
        return E_OUTOFMEMORY;
    LONG b = scNewCallEdge(ctx);
    if (b < 0) {
        // Gives back the first edge, which is still the last one counted because the second
        // request took none.
        --ctx->work->callEdgeCount;
        return E_OUTOFMEMORY;
    }
    ScFunction *from = scFunctionAt(ctx, static_cast<ULONG>(caller));
    ScFunction *to = scFunctionAt(ctx, static_cast<ULONG>(callee));
    // Edges are written only after both requests, since the second may have moved the array. Each
    // goes to the front of its list: with callees at 7 and a = 12, edge 12 gets next 7 and callees
    // becomes 12. A function calling itself works too, as the two lists have separate heads.
    ctx->work->callEdges[a] = ScCallEdge{callee, block, value, 0, from->callees};
    from->callees = a;
    ctx->work->callEdges[b] = ScCallEdge{caller, block, value, 0, to->callers};
    to->callers = b;
    return S_OK;
}

namespace
{
// Counts one more record of a growable list, growing it by 16 when the count
// reaches the capacity. When growing fails the count is taken back, so the
// next record is written over the last one instead of past the end.
HRESULT commitRecord(ScContext *ctx, ScGrowList *list, ULONG recordSize)
{
    // Growing one record early keeps the slot at used free after each success: with capacity 16, a
    // count of 14 becomes 15 without growing, and the next commit grows first.
    if (list->used + 1 >= list->capacity) {
        void *data = list->data;
        if (scGrowArray(recordSize, SC_GROW_LIST_INITIAL, ctx, &data, &list->capacity) != S_OK) {
            if (list->capacity != 0 && list->used + 1 >= list->capacity)
                list->used = list->capacity - 1;
            return E_OUTOFMEMORY;
        }
        list->data = data;
    }
    ++list->used;
    return S_OK;
}
} // namespace

HRESULT scNewIndexedArray(ScContext *ctx)
{
    // The list does not know its record type, so the size passed here must match the records it
    // holds.
    return commitRecord(ctx, &ctx->work->indexedRegs, sizeof(ScIndexedArray));
}
HRESULT scNewIndexChain(ScContext *ctx)
{
    return commitRecord(ctx, &ctx->work->indexChains, sizeof(ScIndexChain));
}
HRESULT scNewIndexMatch(ScContext *ctx)
{
    return commitRecord(ctx, &ctx->work->indexMatches, sizeof(ScIndexMatch));
}
HRESULT scCommitArrayRecord(ScContext *ctx)
{
    return commitRecord(ctx, &ctx->work->arrays, sizeof(ScArrayRecord));
}

HRESULT scOpcodeListInit(ULONG *capacity, ScContext *ctx, ScOpcodeListEntry **table)
{
    void *mem = nullptr;
    *table = nullptr;
    if (scAlloc(&mem, SC_OPCODE_ORDINALS * sizeof(ScOpcodeListEntry), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ScOpcodeListEntry *t = static_cast<ScOpcodeListEntry *>(mem);
    // A value of -1 marks an unused head, and a link of -1 ends the chain.
    for (ULONG i = 0; i < SC_OPCODE_ORDINALS; ++i)
        t[i] = ScOpcodeListEntry{-1, -1};
    *table = t;
    *capacity = SC_OPCODE_ORDINALS;
    // The first SC_OPCODE_ORDINALS entries are the heads, one per ordinal, so further entries are
    // counted from there. Count and capacity start equal, which makes the first overflow entry
    // grow the table.
    ctx->work->opcodeListCount = SC_OPCODE_ORDINALS;
    ctx->work->opcodeListCapacity = SC_OPCODE_ORDINALS;
    return S_OK;
}

HRESULT scOpcodeListAdd(ScContext *ctx, LONG ordinal, ScOpcodeListEntry **table, LONG value)
{
    // -1 is refused as a value because it would make the head look unused. S_FALSE is a success
    // code, so a caller testing only for failure does not notice the refusal.
    if (ordinal < 0 || ordinal >= static_cast<LONG>(SC_OPCODE_ORDINALS) || *table == nullptr || value == -1)
        return S_FALSE;
    ScWork *w = ctx->work;
    if ((*table)[ordinal].value == -1) {
        (*table)[ordinal].value = value;
        return S_OK;
    }
    if (w->opcodeListCount >= w->opcodeListCapacity) {
        void *array = *table;
        if (scGrowArray(sizeof(ScOpcodeListEntry), 32, ctx, &array, &w->opcodeListCapacity) != S_OK)
            return E_OUTOFMEMORY;
        *table = static_cast<ScOpcodeListEntry *>(array);
    }
    // The old head moves to the new slot and the new value takes its place, so the head stays at
    // its ordinal. Adding 10, then 20 to an empty ordinal 5, with k = N, leaves {20, N} at 5 and
    // {10, -1} at N.
    ULONG k = w->opcodeListCount++;
    (*table)[k] = (*table)[ordinal];
    (*table)[ordinal] = ScOpcodeListEntry{value, static_cast<LONG>(k)};
    return S_OK;
}

LONG scEuOpcodeOrdinal(ULONG opcode)
{
    // An opcode's ordinal is its position plus one, so 0x80070100 gives 1 and 0x82078000 gives 92;
    // reordering the table would renumber the lists.
    static const ULONG kOrdinals[92] = {
        0x80070100, 0x80070200, 0x82070300, 0xC0070800, 0xD0070801, 0xF0070802, 0xC0070803, 0xC0070804,
        0xC0070805, 0xC0070806, 0xC0070807, 0xC0070808, 0xC0070818, 0x80070900, 0x80070901, 0x80070902,
        0x80070903, 0x92870904, 0x92070905, 0x92870906, 0x92070907, 0x80070908, 0x80070909, 0x8287090A,
        0x8287090B, 0x8287090C, 0x8287090D, 0x8287090E, 0xB28F0910, 0xB28F0918, 0x82870920, 0x868F0A00,
        0x8E8F0A40, 0x868F0A80, 0x8E8F0AC0, 0x828F0B00, 0x828F0B40, 0x828F0B80, 0x828F0BC0, 0x82031003,
        0x82031004, 0x82431005, 0x82431006, 0x824B1010, 0x824B1018, 0x82431020, 0x82031028, 0x82431029,
        0x8243102A, 0x8243102B, 0x8043102C, 0x8003102F, 0x80031030, 0x80031031, 0x82431032, 0x82431033,
        0x82431035, 0x8242103C, 0x864B1100, 0x8E4B1140, 0x864B1180, 0x8E4B11C0, 0x824B1200, 0x824B1240,
        0x824B1280, 0x824B12C0, 0xC0031300, 0xC0031301, 0xC0031302, 0xC0031303, 0xC0031320, 0xC0031324,
        0xC0031325, 0xC0031326, 0xC0031327, 0xC2031328, 0xC0031329, 0xD003132A, 0xC003132B, 0x81061800,
        0x81061900, 0x83061A00, 0x83061B00, 0x81021C00, 0x81021D00, 0x80131F68, 0x80131F70, 0x80211F80,
        0x80021FA0, 0x80021FB0, 0x80021FC0, 0x82078000,
    };
    // The end opcode's ordinal lies just past the heads, so scOpcodeListAdd turns it away, as it
    // does the -1 for an unknown opcode.
    if (opcode == EU_OP_END)
        return SC_OPCODE_ORDINALS;
    for (ULONG i = 0; i < 92; ++i)
        if (kOrdinals[i] == opcode)
            return static_cast<LONG>(i + 1);
    return -1;
}
