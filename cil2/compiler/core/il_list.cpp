// IL instruction lists: nodes from the IL pool, insertion, unlinking, copies
// and operand comparison.
#include "compiler/core/il_list.h"

#include "compiler/core/links.h"
#include "compiler/core/pool.h"

#include <stddef.h>
#include <string.h>

IlInstr *scNewIlInstr(ScContext *ctx)
{
    ULONG index = 0;
    IlInstr *node = static_cast<IlInstr *>(scPoolTake(&ctx->ilPool, ctx, &index));
    if (node == nullptr)
        return nullptr;
    // Everything reads as zero but the relative-address operands (42% of the
    // node), which whoever marks an operand relative writes whole.
    memset(node, 0, offsetof(IlInstr, srcAddr));
    memset(&node->customClass, 0, sizeof(IlInstr) - offsetof(IlInstr, customClass));
    node->poolIndex = index;
    node->kind = ctx->version >> 16;
    node->context = ctx;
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
            scLinkBefore(node, a);
            if (ctx->ilHead == a)
                ctx->ilHead = node;
        } else {
            scLinkAfter(node, a);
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
    scUnlinkNode(node);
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
