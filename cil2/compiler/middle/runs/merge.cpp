// Component-run merging: up to four identical instructions on consecutive
// components of one register become one instruction with a run count.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"

namespace
{

constexpr ULONG kLongestRun = 3; // further components one instruction covers

// Position k of a register: its low two bits stepped k components on, within the register.
ULONG position(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3u);
}

bool sameSlot(const EuCondSlot &a, const EuCondSlot &b)
{
    const bool on = (a.flags & EU_COND_ACTIVE) != 0;
    if (on != ((b.flags & EU_COND_ACTIVE) != 0))
        return false;
    return !on || (a.reg == b.reg && a.negate == b.negate && a.flags == b.flags);
}

bool canHead(const EuInstr *in)
{
    const ULONG op = in->opcode;
    if (euWritesAllComponents(op) || op == 0x80021FA0u || op == 0x80021FB0u || op == 0x80021FC0u)
        return false;
    if ((op & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED))
        return false;
    if (EU_OP_LOW(op) <= 0x300 || (op & (EU_OP_INLINE_SRC0 | EU_OP_INLINE_SRC1)))
        return false;
    // Flow, chained multiplies (an FMAC takes the instruction before it as
    // its accumulator) and relatively addressed operands do not step.
    return in->flowRole == 0 && (op & EU_OP_FLOW) == 0 && !euIsChained(in) && op != EU_FMAC &&
           !(in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) && in->runCount == 0 &&
           (op & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_GENERAL && !scIsOutputRegister(in->dst.reg);
}

// A source that a run steps along with its components: a register or a
// constant slot (an immediate would be read unchanged by every step). Input
// registers stay out: the allocator copies an input's conflicting reads
// only out of single instructions.
bool stepsWithRun(const EuSource &s)
{
    return s.kind == EU_KIND_CONST || s.kind == EU_KIND_GENERAL;
}

bool sourceFollows(const EuSource &head, const EuSource &n, ULONG k)
{
    return head.kind == n.kind && head.modifier == n.modifier && stepsWithRun(head) &&
           n.reg == position(head.reg, k);
}

// Whether n reads a register that one of the run's steps 0..k-1 writes: such
// a run's meaning would depend on the order of its steps.
bool readsEarlierStep(const EuInstr *head, ULONG k, const EuInstr *n)
{
    const ULONG present[2] = {(n->opcode & EU_OP_HAS_SRC0) != 0, (n->opcode & EU_OP_HAS_SRC1) != 0};
    for (ULONG s = 0; s < 2; ++s)
        for (ULONG j = 0; present[s] && j < k; ++j)
            if (n->src[s].kind == head->dst.kind && n->src[s].reg == position(head->dst.reg, j))
                return true;
    return false;
}

// Whether n can become step k of the run that head starts.
bool mergesAsStep(const EuInstr *head, const EuInstr *n, ULONG k)
{
    const ULONG op = head->opcode;
    if ((n->opcode & EU_OP_TEXTURE_UNIT) || n->opcode != op || n->refCount != 0 || n->runCount != 0)
        return false;
    if (!sameSlot(head->guard, n->guard))
        return false;
    for (ULONG s = 0; s < 3; ++s)
        if (!sameSlot(head->cond[s], n->cond[s]))
            return false;
    if (n->flags != head->flags || n->condCode != head->condCode || n->intField != head->intField ||
        n->memOffset != head->memOffset || n->flowRole != 0)
        return false;
    if (n->dst.kind != EU_KIND_GENERAL || n->dst.reg != position(head->dst.reg, k) ||
        n->dst.resultModifier != head->dst.resultModifier || n->dst.shift != head->dst.shift)
        return false;
    if ((op & EU_OP_HAS_SRC0) && !sourceFollows(head->src[0], n->src[0], k))
        return false;
    if (op & EU_OP_HAS_SRC1) {
        if (head->src[1].kind == EU_KIND_PREDICATE || !sourceFollows(head->src[1], n->src[1], k))
            return false;
    }
    return !readsEarlierStep(head, k, n);
}

} // namespace

HRESULT scMergeComponentRuns(ScContext *ctx, ULONG function)
{
    if (scIsGeometry(ctx) || (ctx->work->workFlags & SC_WF_NO_RUN_MERGE))
        return S_OK;
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr)
        return S_OK;
    for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
        if (b->flags & SC_BLOCK_REMOVED)
            continue;
        for (EuInstr *in = b->firstEu; in != nullptr; in = in->next) {
            if (canHead(in)) {
                ULONG merged = 0;
                while (merged < kLongestRun && in != b->lastEu) {
                    EuInstr *n = in->next;
                    if (n == nullptr || !mergesAsStep(in, n, merged + 1))
                        break;
                    scRemoveEuInstr(static_cast<LONG>(function), n, ctx, b);
                    ++merged;
                }
                in->runCount = merged;
            }
            if (in == b->lastEu)
                break;
        }
    }
    return S_OK;
}
