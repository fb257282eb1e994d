// Instruction lists and operand utilities.
#include "compiler/core/eu_list.h"

#include "compiler/core/memory.h"

#include <string.h>

namespace
{

ScFunction *functionOf(ScContext *ctx, LONG index)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || index < 0 ||
        static_cast<ULONG>(index) >= ctx->functionCount)
        return nullptr;
    return &ctx->work->functions[index];
}

ScBlock *blockOf(ScFunction *f, LONG index)
{
    if (f == nullptr || f->blocks == nullptr || index < 0 || static_cast<ULONG>(index) >= f->blockCapacity)
        return nullptr;
    return &f->blocks[index];
}

// Blocks of a function: the array ends at the first block whose valid bit is clear.
template <typename F> void eachValidBlock(ScFunction *f, F fn)
{
    if (f == nullptr || f->blocks == nullptr)
        return;
    for (ULONG b = 0; b < f->blockCapacity; ++b) {
        if (!(f->blocks[b].flags & SC_BLOCK_VALID)) {
            if (b >= 2)
                break;
            continue;
        }
        fn(b, f->blocks[b]);
    }
}

void addPredecessor(ScBlock *block, LONG pred)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS; ++i) {
        if (block->pred[i] == pred)
            return;
        if (block->pred[i] == -1) {
            block->pred[i] = pred;
            if (i + 1 < SC_MAX_PREDECESSORS)
                block->pred[i + 1] = -1;
            return;
        }
    }
}

} // namespace

// ---- EU lists ----------------------------------------------------------
void scCopyEuInstr(EuInstr *to, const EuInstr *from)
{
    to->opcode = from->opcode;
    to->dst = from->dst;
    for (int i = 0; i < 3; ++i) {
        to->src[i] = from->src[i];
        to->cond[i] = from->cond[i];
    }
    to->memOffset = from->memOffset;
    to->intField = from->intField;
    to->constPos = from->constPos;
    to->runCount = from->runCount;
    to->condCode = from->condCode;
    to->texWord = from->texWord;
    to->targetBlock = from->targetBlock;
    to->flowRole = from->flowRole;
    const ULONG copied = EU_F_SIGNED | 0x7F0000u; // bit 3, bits 16-22
    to->flags = (to->flags & ~copied) | (from->flags & copied);
}

HRESULT scInsertEuInstr(EuInstr **anchor, ULONG before, ScContext *ctx, EuInstr *node)
{
    if (node == nullptr) {
        ULONG index = 0;
        node = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
        if (node == nullptr)
            return E_OUTOFMEMORY;
        node->id = index;
        scInitEuInstr(node);
    }
    EuInstr *a = *anchor;
    if (a != nullptr) {
        if (before) {
            node->prev = a->prev;
            node->next = a;
            if (a->prev != nullptr)
                a->prev->next = node;
            a->prev = node;
        } else {
            node->next = a->next;
            node->prev = a;
            if (a->next != nullptr)
                a->next->prev = node;
            a->next = node;
        }
        node->function = a->function;
        node->block = a->block;
    }
    *anchor = node;
    return S_OK;
}

HRESULT scInsertEuInstrInBlock(ScContext *ctx, EuInstr **anchor, ULONG before)
{
    EuInstr *a = *anchor;
    if (a == nullptr)
        return E_UNEXPECTED;
    ScFunction *f = functionOf(ctx, a->function);
    ScBlock *b = blockOf(f, a->block);
    EuInstr *slot = a;
    HRESULT hr = scInsertEuInstr(&slot, before, ctx, nullptr);
    if (hr != S_OK)
        return hr;
    EuInstr *node = slot;
    if (b != nullptr) {
        if (before && b->firstEu == a) {
            node->refCount = a->refCount;
            a->refCount = 0;
            b->firstEu = node;
            if (f->firstEu == a)
                f->firstEu = node;
        } else if (!before && b->lastEu == a) {
            b->lastEu = node;
            if (f->lastEu == a)
                f->lastEu = node;
        }
    }
    *anchor = node;
    return S_OK;
}

void scMoveEuInstrToBlock(LONG function, EuInstr *node, ScContext *ctx, ScBlock *from, ScBlock *to,
                          EuInstr *after)
{
    ScFunction *f = functionOf(ctx, function);
    if (from->firstEu == node && from->lastEu == node) {
        from->firstEu = nullptr;
        from->lastEu = nullptr;
    } else if (from->firstEu == node) {
        from->firstEu = node->next;
    } else if (from->lastEu == node) {
        from->lastEu = node->prev;
    }
    if (f != nullptr && f->firstEu == node)
        f->firstEu = node->next;
    if (f != nullptr && f->lastEu == node)
        f->lastEu = node->prev;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    if (after != nullptr) {
        node->prev = after;
        node->next = after->next;
        if (after->next != nullptr)
            after->next->prev = node;
        after->next = node;
    }
    if (to->firstEu == nullptr) {
        to->firstEu = node;
        to->lastEu = node;
    } else if (to->lastEu == after) {
        to->lastEu = node;
    }
    if (f != nullptr && after != nullptr && f->lastEu == after)
        f->lastEu = node;
    if (f != nullptr && f->blocks != nullptr)
        node->block = static_cast<LONG>(to - f->blocks);
}

void scRetargetBranches(ScFunction *f, ScBlock *block, EuInstr *oldTarget, EuInstr *newTarget)
{
    if (f == nullptr || block == nullptr || oldTarget == nullptr || newTarget == nullptr)
        return;
    ScBlock *newBlock = blockOf(f, newTarget->block);
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && block->pred[i] != -1; ++i) {
        ScBlock *p = blockOf(f, block->pred[i]);
        if (p == nullptr || p->lastEu == nullptr || p->lastEu->target != oldTarget)
            continue;
        p->lastEu->target = newTarget;
        if (newBlock != nullptr && newBlock != block) {
            p->lastEu->targetBlock = newTarget->block;
            addPredecessor(newBlock, block->pred[i]);
        }
    }
    eachValidBlock(f, [&](ULONG, ScBlock &b) {
        if (b.lastEu != nullptr && b.lastEu->flowRole == 10 && b.lastEu->target == oldTarget)
            b.lastEu->target = newTarget;
    });
    newTarget->refCount += oldTarget->refCount;
    oldTarget->refCount = 0;
    if (newBlock == block && block->firstEu == oldTarget)
        block->firstEu = newTarget;
    if (f->firstEu == oldTarget)
        f->firstEu = newTarget;
}

void scRemoveEuInstr(LONG function, EuInstr *node, ScContext *ctx, ScBlock *block)
{
    ScFunction *f = functionOf(ctx, function);
    if (ctx->colorPatchInstr == node)
        ctx->colorPatchInstr = node->next;
    if (node->refCount != 0 && node->next != nullptr)
        scRetargetBranches(f, block, node, node->next);
    if (node->target != nullptr && node->target != node && !(node->opcode == EU_IB && node->condCode == 0))
        scNodeRelease(node->target);
    if (block != nullptr) {
        if (block->firstEu == node && block->lastEu == node) {
            block->firstEu = nullptr;
            block->lastEu = nullptr;
            if (ctx->work != nullptr)
                ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
        } else if (block->firstEu == node) {
            block->firstEu = node->next;
        } else if (block->lastEu == node) {
            block->lastEu = node->prev;
        }
    }
    if (f != nullptr) {
        if (f->firstEu == node && f->lastEu == node) {
            f->firstEu = nullptr;
            f->lastEu = nullptr;
        } else if (f->firstEu == node) {
            f->firstEu = node->next;
        } else if (f->lastEu == node) {
            f->lastEu = node->prev;
        }
        // A function reduced to its call or return is empty: neutralise its call sites.
        EuInstr *only = f->firstEu;
        if (only != nullptr && only == f->lastEu && only->flowRole >= 15 && only->flowRole <= 17 &&
            ctx->work->callEdges != nullptr) {
            for (LONG e = f->callers; e >= 0 && static_cast<ULONG>(e) < ctx->work->callEdgeCount;
                 e = ctx->work->callEdges[e].next) {
                const ScCallEdge &edge = ctx->work->callEdges[e];
                ScBlock *site = blockOf(functionOf(ctx, edge.function), edge.block);
                if (site == nullptr)
                    continue;
                site->kind = 0;
                if (EuInstr *first = site->firstEu) {
                    first->opcode = EU_IB;
                    first->flowRole = 0;
                    first->condCode = 0;
                    first->target = nullptr;
                    first->targetBlock = -1;
                }
            }
        }
    }
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

void scReplaceFirstInstr(ScContext *ctx, EuInstr *oldFirst, EuInstr *newFirst)
{
    ScFunction *f = functionOf(ctx, 0);
    if (f == nullptr)
        return;
    if (f->firstEu == oldFirst)
        f->firstEu = newFirst;
    eachValidBlock(f, [&](ULONG, ScBlock &b) {
        if (b.firstEu == oldFirst)
            b.firstEu = newFirst;
    });
}

LONG scInstrDistance(ScContext *ctx, EuInstr *a, EuInstr *b)
{
    ScBlock *blk = blockOf(functionOf(ctx, a->function), a->block);
    if (blk == nullptr || blk->firstEu == nullptr)
        return 0;
    LONG pa = -1, pb = -1, pos = 0;
    for (EuInstr *i = blk->firstEu; i != nullptr; i = i->next, ++pos) {
        if (i == a)
            pa = pos;
        if (i == b)
            pb = pos;
        if (i == blk->lastEu)
            break;
    }
    return pa - pb;
}

// ---- IL lists ----------------------------------------------------------
IlInstr *scNewIlInstr(ScContext *ctx)
{
    ULONG index = 0;
    IlInstr *node = static_cast<IlInstr *>(scPoolAlloc(&ctx->ilPool, ctx, &index));
    if (node == nullptr)
        return nullptr;
    node->poolIndex = index;
    node->kind = ctx->version >> 16;
    node->pred.flags &= ~IL_PRED_ON;
    node->nodeFlags &= ~0x1Bu;
    node->control = 0;
    node->fetchLevel = 0;
    node->context = ctx;
    node->next = nullptr;
    node->prev = nullptr;
    node->links[0] = node->links[1] = node->links[2] = nullptr;
    return node;
}

HRESULT scInsertIlInstr(IlInstr *node, ScContext *ctx, IlInstr **anchor, ULONG before)
{
    if (node == nullptr) {
        node = scNewIlInstr(ctx);
        if (node == nullptr)
            return E_OUTOFMEMORY;
    }
    IlInstr *a = *anchor;
    if (a != nullptr) {
        if (before) {
            node->prev = a->prev;
            node->next = a;
            if (a->prev != nullptr)
                a->prev->next = node;
            a->prev = node;
            if (ctx->ilHead == a)
                ctx->ilHead = node;
        } else {
            node->next = a->next;
            node->prev = a;
            if (a->next != nullptr)
                a->next->prev = node;
            a->next = node;
        }
    }
    if (scIsGeometry(ctx))
        node->nodeFlags |= IL_NODE_VECTOR;
    else
        node->nodeFlags &= ~IL_NODE_VECTOR;
    *anchor = node;
    return S_OK;
}

void scUnlinkIlInstr(IlInstr *node)
{
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

void scCopyIlInstr(IlInstr *to, const IlInstr *from)
{
    to->kind = from->kind;
    to->operandFlags = from->operandFlags;
    to->opcode = from->opcode;
    to->control = from->control;
    to->pred = from->pred;
    to->pred2 = from->pred2;
    to->dst[0] = from->dst[0];
    to->dst[1] = from->dst[1];
    for (int i = 0; i < 5; ++i) {
        to->src[i] = from->src[i];
        to->srcAddr[i] = from->srcAddr[i];
    }
    to->dstAddr = from->dstAddr;
    to->customClass = from->customClass;
    to->customLength = from->customLength;
    to->customData = from->customData;
    to->context = from->context;
    to->nodeFlags = (to->nodeFlags & ~IL_NODE_VECTOR) | (from->nodeFlags & IL_NODE_VECTOR);
}

bool scOperandsEqual(const IlSource *a, const IlSource *b)
{
    for (int c = 0; c < 4; ++c)
        if (a->select[c] != b->select[c])
            return false;
    return a->modifier == b->modifier && a->reg == b->reg && a->type == b->type && a->slot == b->slot &&
           a->modHigh == b->modHigh;
}

bool scIlOperandsEqual(const IlSource *a, const IlSource *b)
{
    return memcmp(a, b, sizeof(IlSource)) == 0;
}

// ---- Call graph and tables ---------------------------------------------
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
    if (functionOf(ctx, caller) == nullptr || functionOf(ctx, callee) == nullptr)
        return E_INVALIDARG;
    LONG a = scNewCallEdge(ctx);
    if (a < 0)
        return E_OUTOFMEMORY;
    LONG b = scNewCallEdge(ctx);
    if (b < 0) {
        --ctx->work->callEdgeCount;
        return E_OUTOFMEMORY;
    }
    ScFunction *from = functionOf(ctx, caller);
    ScFunction *to = functionOf(ctx, callee);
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
    for (ULONG i = 0; i < SC_OPCODE_ORDINALS; ++i)
        t[i] = ScOpcodeListEntry{-1, -1};
    *table = t;
    *capacity = SC_OPCODE_ORDINALS;
    ctx->work->opcodeListCount = SC_OPCODE_ORDINALS;
    ctx->work->opcodeListCapacity = SC_OPCODE_ORDINALS;
    return S_OK;
}

HRESULT scOpcodeListAdd(ScContext *ctx, LONG ordinal, ScOpcodeListEntry **table, LONG value)
{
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
    ULONG k = w->opcodeListCount++;
    (*table)[k] = (*table)[ordinal];
    (*table)[ordinal] = ScOpcodeListEntry{value, static_cast<LONG>(k)};
    return S_OK;
}

LONG scEuOpcodeOrdinal(ULONG opcode)
{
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
    if (opcode == EU_OP_END)
        return SC_OPCODE_ORDINALS;
    for (ULONG i = 0; i < 92; ++i)
        if (kOrdinals[i] == opcode)
            return static_cast<LONG>(i + 1);
    return -1;
}

// ---- Registers and components ------------------------------------------
namespace
{
const ScIndexedArray *findArray(const ScContext *ctx, ULONG key)
{
    const ScGrowList &list = ctx->work->indexedRegs;
    const ScIndexedArray *a = static_cast<const ScIndexedArray *>(list.data);
    for (ULONG i = 0; a != nullptr && i < list.used && i < list.capacity; ++i)
        if (a[i].key == key)
            return &a[i];
    return nullptr;
}
} // namespace

bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg)
{
    if (instr->flags2 & EU_F2_RELATIVE_IO)
        return (instr->flags & EU_F_INDEXED_DEST) ? scIsOutputRegister(reg) : scIsInputRegister(reg);
    if (reg < SC_REG_STREAM_BASE || ctx->work == nullptr)
        return false;
    const ScIndexedArray *a = findArray(ctx, instr->indexedArray);
    if (a == nullptr)
        return false;
    ULONG first = scIsGeometry(ctx) ? (a->arrayNumber + 0xFD28u) * 64 : (a->arrayNumber + 16202u) * 256;
    ULONG span = scIsGeometry(ctx) ? 64 : 256;
    return reg >= first && reg - first <= span;
}

ULONG scSourceReadMask(ULONG source, const EuInstr *instr)
{
    const ULONG op = instr->opcode;
    const ULONG low = EU_OP_LOW(op);
    if (low == 0x1000 || low == 0x1001 || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 ||
        low == 0x1039 || low == 0x103A || op == 0x80021FA0 || op == 0x80021FB0 || op == 0x80021FC0)
        return 15;
    if (op == EU_ITMS)
        return instr->dst.writeMask & 15;
    if (op & EU_OP_TEXTURE_UNIT)
        return (instr->flags >> 16) & 15;
    ULONG comps = instr->dst.writeMask & 15;
    if (op == EU_DP4)
        comps = 15;
    else if (op == EU_DP3)
        comps = 7;
    else if (op == EU_DP2)
        comps = 3;
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (comps & (1u << c))
            mask |= 1u << (instr->src[source % 3].swizzle[c] & 3);
    return mask;
}

ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (writeMask & (1u << c))
            mask |= 1u << (select[c] & 3);
    return mask;
}

ULONG scSwizzleComponents(const ULONG select[4])
{
    return scSwizzleReadMask(select, 15);
}

ULONG scByteSwizzleComponents(const UCHAR select[4])
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << (select[c] & 3);
    return mask;
}

ULONG scPackedSwizzleComponents(ULONG packed)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << ((packed >> (2 * c)) & 3);
    return mask;
}

ULONG scMaskToSwizzle(ULONG mask)
{
    mask &= 15;
    if (mask == 0)
        return 0;
    ULONG swizzle = 0, field = 0, last = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c)) {
            swizzle |= c << (2 * field++);
            last = c;
        }
    for (; field < 4; ++field)
        swizzle |= last << (2 * field);
    return swizzle;
}

// ---- Services for the passes -------------------------------------------
void scFreePerFunctionSets(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    scFree(&w->sharedSets, ctx->options);
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i) {
        ScFunctionDf *df = w->functions[i].df;
        if (df == nullptr)
            continue;
        scFree(&df->blockSets, ctx->options);
        scFree(&df->liveSets, ctx->options);
        df->blockSetSize = 0;
        df->liveSetSize = 0;
    }
}

void scReleaseDefUse(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->currentClass < 0 || w->currentClass >= SC_REG_CLASSES)
        return;
    ScDefUseSet &set = w->defUse[w->currentClass];
    ScPool *pools[3] = {&set.defs, &set.uses, &set.webs};
    for (ScPool *p : pools)
        for (ScPool *c = p; c != nullptr; c = c->next)
            c->used = 0;
    set.defCount = set.useCount = set.webCount = 0;
    set.groupedWebs = set.ioWebs = 0;
    for (LONG &b : set.buckets)
        b = -1;
    w->currentDefs = nullptr;
    w->currentUses = nullptr;
    w->currentWebs = nullptr;
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i)
        eachValidBlock(&w->functions[i], [](ULONG b, ScBlock &blk) {
            if (b < 2 || (blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                return;
            for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
                for (EuSource &s : in->src)
                    for (int c = 0; c < 4; ++c)
                        s.defLink[c] = s.useLink[c] = -1;
                if (in == blk.lastEu)
                    break;
            }
        });
    if (w->currentClass == 0)
        w->class0SetSize = 0;
}

HRESULT scCompactOutputTables(ScContext *ctx)
{
    ScOutputDecl *decls = ctx->outputDecls;
    ScLinkRecord *links = ctx->linkRecords;
    if (ctx->options->linkageTable == 0 || (decls == nullptr && links == nullptr)) {
        if (ctx->outputTablesOwned) {
            scFreeTyped(&ctx->outputDecls, ctx->options);
            scFreeTyped(&ctx->linkRecords, ctx->options);
        }
        ctx->outputDecls = nullptr;
        ctx->linkRecords = nullptr;
        ctx->outputDeclCount = 0;
        ctx->linkRecordCount = 0;
        ctx->outputTablesOwned = 0;
        return S_OK;
    }
    const ULONG declCount = decls != nullptr ? ctx->outputDeclCount : 0;
    const ULONG linkCount = links != nullptr ? ctx->linkRecordCount : 0;
    // 1. Number the used declarations (at most 64).
    ULONG declOrder[64];
    ULONG usedDecls = 0;
    for (ULONG i = 0; i < declCount && usedDecls < 64; ++i) {
        if (!(decls[i].flags & 1))
            continue;
        if ((decls[i].flags & 0x80) && decls[i].linkIndex < linkCount)
            links[decls[i].linkIndex].declIndex = usedDecls;
        declOrder[usedDecls++] = i;
    }
    // 2. Number the used linkage records; the declaration that links to each learns its number.
    ULONG usedLinks = 0;
    for (ULONG i = 0; i < linkCount; ++i) {
        if (links[i].used == 0)
            continue;
        ULONG d = links[i].declIndex;
        if (d < usedDecls)
            decls[declOrder[d]].linkIndex = usedLinks;
        ++usedLinks;
    }
    // 3, 4. Copy both tables into client memory.
    void *newLinks = nullptr;
    if (usedLinks != 0) {
        if (scAlloc(&newLinks, usedLinks * sizeof(ScLinkRecord), ctx) != S_OK)
            return E_OUTOFMEMORY;
        ULONG k = 0;
        for (ULONG i = 0; i < linkCount; ++i)
            if (links[i].used != 0)
                static_cast<ScLinkRecord *>(newLinks)[k++] = links[i];
    }
    void *newDecls = nullptr;
    if (usedDecls != 0) {
        if (scAlloc(&newDecls, usedDecls * sizeof(ScOutputDecl), ctx) != S_OK) {
            scFree(&newLinks, ctx->options);
            return E_OUTOFMEMORY;
        }
        for (ULONG k = 0; k < usedDecls; ++k)
            static_cast<ScOutputDecl *>(newDecls)[k] = decls[declOrder[k]];
    }
    if (ctx->outputTablesOwned) {
        scFreeTyped(&ctx->outputDecls, ctx->options);
        scFreeTyped(&ctx->linkRecords, ctx->options);
    }
    ctx->linkRecords = static_cast<ScLinkRecord *>(newLinks);
    ctx->linkRecordCount = usedLinks;
    ctx->outputDecls = static_cast<ScOutputDecl *>(newDecls);
    ctx->outputDeclCount = usedDecls;
    ctx->outputTablesOwned = 1;
    return S_OK;
}
