// Declaration lookups and linkage services.
#include "compiler/core/decl.h"

#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

ULONG usageIndexOf(const ScIoComponent &c)
{
    // The index takes everything from the shift upwards and no mask is applied, so a new flag bit
    // must stay below SC_IOC_USAGE_INDEX_SHIFT or it would alter the index read here.
    return c.flags >> SC_IOC_USAGE_INDEX_SHIFT;
}

// 255 stands for any usage or any index; usage 30 with any index for any
// interpolated component.
bool matches(const ScIoComponent &c, ULONG usage, ULONG index)
{
    // This has to come first: the general test below would compare c.usage with 30 itself. With a
    // definite index, say usage 30 and index 2, the key is matched literally.
    if (usage == SC_USAGE_INTERPOLATED && index == SC_USAGE_ANY)
        return (c.flags & SC_IOC_INTERPOLATED) != 0;
    return (usage == SC_USAGE_ANY || c.usage == usage) && (index == SC_USAGE_ANY || usageIndexOf(c) == index);
}

// Slot and component act as a cursor. They are written only on a hit, so a failed search leaves
// them as they were. To go on after a hit at (2, 3), pass (2, 4): the component loop does not run
// for slot 2 and the search resumes at (3, 0).
ULONG findDecl(ULONGLONG mask, ScIoSlot *const *slots, ULONG slotCount, ULONG *slot, ULONG *component,
               ULONG usage, ULONG index)
{
    ULONG c = *component;
    // The component resets only in the loop step, so the caller's start component applies to the
    // first slot alone, even when that slot is skipped.
    for (ULONG s = *slot; s < slotCount; ++s, c = 0) {
        if (!((mask >> s) & 1) || slots[s] == nullptr)
            continue;
        for (; c < 4; ++c) {
            const ScIoComponent &comp = slots[s]->c[c];
            if ((comp.flags & SC_IOC_PRESENT) && matches(comp, usage, index)) {
                *slot = s;
                *component = c;
                return 1;
            }
        }
    }
    return 0;
}

HRESULT ensureSlot(ULONGLONG *mask, ScIoSlot **slots, ULONG slotCount, ScContext *owner, ULONG slot)
{
    // Checked before the shift and the array access below, both of which need a slot inside the
    // block.
    if (slot >= slotCount)
        return E_INVALIDARG;
    if (((*mask >> slot) & 1) || slots[slot] != nullptr)
        return 0;
    void *rec = scTakeSlotRecord(owner);
    if (rec == nullptr)
        return E_OUTOFMEMORY;
    // A pool record may hold old contents. Zeroed flags mean no component is present, so searches
    // pass over the slot until it is filled.
    memset(rec, 0, sizeof(ScIoSlot));
    slots[slot] = static_cast<ScIoSlot *>(rec);
    *mask |= 1ull << slot;
    return 0;
}

bool anyPresent(const ScIoSlot *s)
{
    for (const ScIoComponent &c : s->c)
        if (c.flags & SC_IOC_PRESENT)
            return true;
    return false;
}

} // namespace

ULONG scFindDeclByUsage(const ScInputDeclBlock *block, ULONG *slot, ULONG *component, ULONG usage,
                        ULONG usageIndex)
{
    return findDecl(block->mask, block->slots, SC_INPUT_SLOTS, slot, component, usage, usageIndex);
}

ULONG scFindDeclByUsage(const ScOutputDeclBlock *block, ULONG *slot, ULONG *component, ULONG usage,
                        ULONG usageIndex)
{
    return findDecl(block->mask, block->slots, SC_OUTPUT_SLOTS, slot, component, usage, usageIndex);
}

ULONG scLookupSemanticSlot(const ScContext *ctx, ULONG usage, ULONG usageIndex, ULONG *link)
{
    if (ctx->inputLinks == nullptr)
        return 0;
    // One comparison covers shader type and version, since pixel version tokens have the high word
    // 0xFFFF: 0xFFFF0300 and vertex tokens such as 0xFFFE0300 both fall below the limit.
    const bool byIndex = ctx->version >= 0xFFFF0400u; // shader-model-4 pixel shaders match by index alone
    for (ULONG k = 0; k < ctx->inputLinkCount; ++k) {
        const ScInputLink &l = ctx->inputLinks[k];
        // The index must agree in every case; only the usage test can be waived. The first link in
        // table order wins, so the order matters when several share an index.
        if (l.usageIndex == usageIndex && (l.usage == usage || (l.flags & SC_LINK_ANY_USAGE) || byIndex)) {
            *link = k;
            return 1;
        }
    }
    return 0;
}

// Bits are ORed in, so the caller clears words first and may gather several blocks into one pair.
// Colour 1 sets 0x2 in words[0] and texture coordinate 3 sets 0x8 in words[1]; other usages and
// higher indices are left out.
void scCollectUsageMask(ScIoSlot *const *slots, ULONG slotCount, USHORT words[2])
{
    for (ULONG s = 0; slots != nullptr && s < slotCount; ++s) {
        if (slots[s] == nullptr)
            continue;
        for (const ScIoComponent &c : slots[s]->c) {
            if (!(c.flags & SC_IOC_PRESENT))
                continue;
            const ULONG index = usageIndexOf(c);
            if (c.usage == SC_USAGE_COLOR && index <= 1)
                words[0] |= static_cast<USHORT>(1u << index);
            else if (c.usage == SC_USAGE_TEXCOORD && index <= 15)
                words[1] |= static_cast<USHORT>(1u << index);
        }
    }
}

void scDeclareDefaultInputSlot(ScContext *ctx)
{
    if (scIsPixel(ctx) || !(ctx->declFlags & 0x4000u))
        return;
    ScIoSlot *slot = ctx->inputs.slots[0];
    if (slot == nullptr && ctx->work != nullptr)
        slot = &ctx->work->inputs[0];
    if (slot == nullptr)
        return;
    for (ULONG c = 0; c < 4; ++c) {
        // ORed so that the usage index and other flags already in the slot survive.
        slot->c[c].flags |= SC_IOC_PRESENT;
        slot->c[c].hwNumber = static_cast<LONG>(c);
    }
    ctx->inputs.usedSlots = 1;
    ctx->inputs.registerCount = 4;
}

LONG scCanReplicatePixelShader(ScContext *ctx)
{
    // Only pixel shaders of a client that asks for the test.
    if (!(ctx->options->featureByte & SC_FEATURE_REPLICATION) || scShaderKind(ctx) != SC_KIND_PIXEL)
        return 0;
    // At most one colour-like output over the first nine slots.
    const ScOutputDeclBlock *copy =
        ctx->output != nullptr ? scOutputOutputBlock(ctx->output, SC_KIND_PIXEL) : nullptr;
    ULONG counted = 0;
    // The counter runs across all indices, so outputs with index 0 and index 1 together already
    // refuse. An output is counted only in the pass equal to its own index, hence at most once,
    // and an index of 8 or more is not counted.
    for (ULONG index = 0; index < 8; ++index)
        for (ULONG s = 0; s < 9; ++s) {
            if (!((ctx->outputs.mask >> s) & 1) || ctx->outputs.slots[s] == nullptr ||
                !anyPresent(ctx->outputs.slots[s]))
                continue;
            // Presence was judged on the context's own slot, but usage and index come from the
            // output's copy when it has that slot.
            const ScIoSlot *rec =
                copy != nullptr && copy->slots[s] != nullptr ? copy->slots[s] : ctx->outputs.slots[s];
            const ScIoComponent &c = rec->c[0];
            if (usageIndexOf(c) == index && c.usage != SC_USAGE_DEPTH && c.usage != 34 && ++counted > 1)
                return 0;
        }
    // No declarations, registers or instructions that the replicated variant cannot take.
    if (ctx->declFlags & (0x2u | 0x4u | 0x400u))
        return 0;
    if (ctx->tempRegCount < 1 || ctx->tempRegCount > 8)
        return 0;
    if (ctx->replicationCount > 3)
        return 0;
    if (ctx->work != nullptr && (ctx->work->featureByte & SC_FEAT_FLOW))
        return 0;
    if (ctx->shaderFlags & 0x300u)
        return 0;
    return ctx->replicationBlockers == 0 ? 1 : 0;
}

HRESULT scEnsureDeclSlot(ScInputDeclBlock *block, ScContext *owner, ULONG slot)
{
    return ensureSlot(&block->mask, block->slots, SC_INPUT_SLOTS, owner, slot);
}

HRESULT scEnsureDeclSlot(ScOutputDeclBlock *block, ScContext *owner, ULONG slot)
{
    return ensureSlot(&block->mask, block->slots, SC_OUTPUT_SLOTS, owner, slot);
}

LONG scFreeContextBuffers(ScContext *ctx, ScOptions *options)
{
    if (ctx == nullptr)
        return 0;
    if (options != nullptr && options->free != nullptr) {
        scFreeTyped(&ctx->indexTableA, options);
        scFreeTyped(&ctx->indexTableB, options);
        scFreeTyped(&ctx->inputLinks, options);
        scFreeTyped(&ctx->constTable, options);
        scFreeTyped(&ctx->texFetch, options);
        // Tables not owned are left allocated; the context merely forgets its pointers to them in
        // the clear below.
        if (ctx->outputTablesOwned) {
            scFreeTyped(&ctx->outputDecls, options);
            scFreeTyped(&ctx->linkRecords, options);
        }
        scFreeTyped(&ctx->samplerFlagsCopy, options);
        scFreeTyped(&ctx->swizzlePatterns, options);
        scFreeTyped(&ctx->relocs, options);
        scFreeTyped(&ctx->constBanks, options);
    }
    // Clears the contents only; the context's own memory stays with the caller.
    memset(ctx, 0, sizeof(*ctx));
    return 0;
}

void *scTakeSlotRecord(ScContext *ctx)
{
    ScRecordPool *pool = ctx->options->recordPool;
    if (pool == nullptr) {
        void *rec = nullptr;
        return scAlloc(&rec, sizeof(ScIoSlot), ctx) == S_OK ? rec : nullptr;
    }
    if (pool->lock != nullptr && pool->acquire != nullptr)
        pool->acquire(pool->lock);
    // A null from the pool is passed on after the lock is released, and ensureSlot turns it into
    // E_OUTOFMEMORY.
    void *rec = pool->take != nullptr ? pool->take(pool->pool) : nullptr;
    if (pool->lock != nullptr && pool->release != nullptr)
        pool->release(pool->lock);
    return rec;
}

// The options must name the same pool, or lack of one, as when the record was taken, because that
// alone decides where it goes back.
void scGiveSlotRecord(const ScOptions *options, void *rec)
{
    ScRecordPool *pool = options->recordPool;
    if (pool == nullptr) {
        options->free(rec);
        return;
    }
    if (pool->lock != nullptr && pool->acquire != nullptr)
        pool->acquire(pool->lock);
    pool->give(pool->pool, rec);
    if (pool->lock != nullptr && pool->release != nullptr)
        pool->release(pool->lock);
}

namespace
{
// Starts at 1, so a saved value of 0 can mean that nothing has been computed yet.
ULONG g_scDeclarationEpoch = 1;
}

ULONG scDeclarationEpoch()
{
    // Pairs with the release half of the increment: a thread that sees a new count also sees what
    // the incrementing thread wrote before it.
    return __atomic_load_n(&g_scDeclarationEpoch, __ATOMIC_ACQUIRE);
}

void scDeclarationsWritten()
{
    __atomic_add_fetch(&g_scDeclarationEpoch, 1, __ATOMIC_ACQ_REL);
}
