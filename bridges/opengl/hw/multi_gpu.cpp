// Texture coherence over linked GPUs: the frame's GPU, the stale marks of
// each mip level, and the resolves that copy a level from a GPU that holds
// it to those whose copy is stale.
#include "hw/multi_gpu.h"

#include "cm/cm.h"
#include "copy/copy.h"
#include "hw/hw_context.h"
#include "hw/service.h"

namespace
{

// Tracks, for each mip level, which GPUs hold an outdated copy, and brings those copies up to date
// or chooses GPUs that don't need it. gpuSelectFrame sets the frame's target mask on the command
// manager; gpuPrepareSubresource takes a target mask, resolves, marks or clears the texture's
// levels and answers in outMask which GPUs to use. Copies and waits go through the
// __GlHwGpuCopyOps table, for which PresentCopy and WaitGpu are the hardware versions. Bit 0 of a
// level's flags marks it as possibly stale, and bit 0 of the texture's flags sums up its levels.
void PresentCopy(void *context, __GlHwGpuTexture *t, uint32_t level, uint32_t selector)
{
    auto *hw = static_cast<__GlHwContext *>(context);
    if (!t->resource)
        return;
    CilPresentCopyArgs args{};
    // Source and destination are the same level of the same resource; only the GPUs differ. The
    // selector has them the other way round from the control word: 0x10, source 0 and target 1,
    // becomes 0x01.
    args.srcResource = args.dstResource = static_cast<CilResource *>(t->resource);
    args.srcSubresource = args.dstSubresource = level;
    // The present copy takes the target GPU in bits 0-3 and the source in 4-7.
    args.control = (selector >> 4 & 0xF) | (selector & 0xF) << 4;
    resPresentCopy(&hw->device.cil, &args);
}

void WaitGpu(void *context, uint32_t waiting, uint32_t signalling)
{
    auto *hw = static_cast<__GlHwContext *>(context);
    if (!hw->device.cm)
        return;
    // Operation 0: the second GPU waits for what the first was given so far.
    const __GlSyncRequest request{0, signalling, waiting, 0};
    __glHwWaitSignalSync(hw->device.cm, &request);
}

} // namespace

__GlHwGpuCopyOps __glHwGpuCopyOpsOf(__GlHwContext *hw)
{
    // The table keeps a bare pointer to the hardware context, so it must not be used after that
    // context is gone.
    return __GlHwGpuCopyOps{PresentCopy, WaitGpu, hw};
}

void gpuInitMode(__GlHwMultiGpu *m, uint32_t gpuCount)
{
    *m = __GlHwMultiGpu{};
    // A count of 0 becomes 1, because gpuSelectFrame divides by it. Two or more GPUs start in mode
    // 1, where frames alternate between them.
    m->gpuCount = gpuCount ? gpuCount : 1;
    m->alternateFrames = m->mode = m->gpuCount >= 2 ? 1 : 0;
    m->one[0] = m->one[1] = 1;
    m->allMask = (1u << m->gpuCount) - 1;
    m->frame = 0;
}

int32_t gpuSelectFrame(__GlHwMultiGpu *m, __CmDevice *cm)
{
    // A negative frame number leaves the target mask untouched.
    if (m->frame < 0)
        return -1;
    uint32_t mask = m->allMask;
    int32_t result = m->frame;
    if (m->mode == 1) {
        // With 2 GPUs, frame 5 goes to GPU 1 (mask 2) and the result is 5 / 2 = 2, the frame's
        // number on that GPU.
        mask = 1u << (uint32_t(m->frame) % m->gpuCount);
        result = m->frame / int32_t(m->gpuCount);
    }
    // Writes only on a change, so maskWrites counts real switches of the target.
    if (cm && cm->targetMask != mask) {
        cm->targetMask = mask;
        m->maskWrites++;
    }
    return result;
}

uint32_t gpuFirstValidGpu(const __GlHwGpuLevel &level, const __GlHwMultiGpu &m)
{
    uint32_t i = 0;
    while (i < m.gpuCount && (level.stale >> i & 1))
        i++;
    // Equals gpuCount when every copy is stale, so callers must rule that out before using it as a
    // GPU number. With two GPUs a stale mask of 1 gives 1.
    return i;
}

void gpuMarkStale(__GlHwGpuTexture *t, uint32_t level, uint32_t mask, bool allLevels)
{
    for (uint32_t l = 0; l < t->levelCount; l++)
        if (allLevels || l == level) {
            // Replaces the level's old mask instead of adding to it, so the caller passes the
            // complete set of stale GPUs.
            t->levels[l].stale = uint16_t(mask);
            t->levels[l].flags |= 1;
        }
    t->flags |= 1;
}

void gpuClearStale(__GlHwGpuTexture *t, uint32_t level, bool allLevels)
{
    bool any = false;
    for (uint32_t l = 0; l < t->levelCount; l++) {
        if (allLevels || l == level) {
            t->levels[l].stale = 0;
            t->levels[l].flags &= ~1u;
        }
        // Looks at every level, also those not cleared, because the texture's own bit has to stay
        // while another level is still marked.
        any = any || (t->levels[l].flags & 1);
    }
    t->flags = any ? t->flags | 1 : t->flags & ~1u;
}

namespace
{

void CopyLevel(__GlHwMultiGpu *m, const __GlHwGpuCopyOps &ops, __GlHwGpuTexture *t, uint32_t l, bool sync)
{
    __GlHwGpuLevel &level = t->levels[l];
    if (level.lock)
        return;
    // Chosen once, before the loop clears any bits. With three GPUs and a stale mask of 6 the
    // source is GPU 0, the selectors are 0x10 and 0x20, and the mask ends at 0.
    const uint32_t source = gpuFirstValidGpu(level, *m);
    if (source >= m->gpuCount)
        return; // no GPU holds the level
    for (uint32_t i = 0; i < m->gpuCount; i++) {
        if (!(level.stale >> i & 1))
            continue;
        if (ops.copy)
            ops.copy(ops.context, t, l, source | i << 4);
        level.stale = uint16_t(level.stale & ~(1u << i) & m->allMask);
        // Comes after the copy, so the target GPU also waits for the copy that the source was just
        // given.
        if (sync && ops.wait)
            ops.wait(ops.context, i, source);
    }
}

} // namespace

void gpuResolveTexture(__GlHwMultiGpu *m, const __GlHwGpuCopyOps &ops, __GlHwGpuTexture *t, uint32_t level,
                       uint32_t flags)
{
    // Bit 1 of the flags drops the waits for this call, noSync for all calls; bit 0 asks for the
    // whole texture.
    const bool sync = !m->noSync && !(flags & 2);
    if (flags & 1) {
        if (m->gpuCount < 2 || !(t->flags & 1))
            return;
        for (uint32_t l = 0; l < t->levelCount; l++)
            CopyLevel(m, ops, t, l, sync);
        t->flags &= ~1u;
        for (uint32_t l = 0; l < t->levelCount; l++) {
            t->levels[l].flags &= ~1u;
            t->levels[l].stale = 0;
        }
        return;
    }
    if (level >= t->levelCount || !(t->levels[level].flags & 1))
        return;
    // A single GPU has nothing to copy from, so only the marks are cleared.
    if (m->gpuCount >= 2)
        CopyLevel(m, ops, t, level, sync);
    gpuClearStale(t, level, false);
}

void gpuPrepareSubresource(__GlHwMultiGpu *m, const __GlHwGpuCopyOps &ops, uint32_t targetMask,
                           uint32_t profileFlags, __GlHwPrepareRequest *r)
{
    __GlHwGpuTexture *t = r->texture;
    r->outMask = targetMask;
    if (!t || r->level >= t->levelCount)
        return;
    __GlHwGpuLevel &level = t->levels[r->level];
    // Kinds 2 and 4 concern the whole texture, other kinds just the requested level.
    const bool all = r->kind == 2 || r->kind == 4;
    auto resolve = [&] { gpuResolveTexture(m, ops, t, r->level, all ? 1 : 0); };
    auto clear = [&] { gpuClearStale(t, r->level, all); };
    auto renderTarget = [](const __GlHwGpuTexture *x) { return x && (x->classWord & 0x6); };
    const bool dirty = level.flags & 1;
    if (m->mode == 2) {
        if (t->flags & 1)
            resolve();
        clear();
        r->outMask = m->allMask;
        return;
    }
    if (renderTarget(r->destination)) {
        // Here the old marks are dropped without any copy, and all GPUs are put to work.
        if (t->classWord == 1) {
            clear();
            r->outMask = m->allMask;
            return;
        }
        uint32_t mode = m->copyMode & 3;
        // The profile bit changes policy 0 to policy 1, but for kind 4 only.
        if (mode == 0 && (profileFlags & 0x200000) && r->kind == 4)
            mode = 1;
        switch (mode) {
        case 1:
            // Only staleness on a target GPU forces a resolve. Otherwise the targets work alone
            // and the rest go stale: of two GPUs with target mask 1, the new stale mask is 2.
            if (dirty && (level.stale & targetMask)) {
                resolve();
                clear();
                r->outMask = m->allMask;
            } else {
                gpuMarkStale(t, r->level, m->allMask & ~targetMask, all);
            }
            break;
        case 2:
            // With two GPUs and a stale mask of 1, GPU 1 is chosen: outMask becomes 2 and GPU 0
            // stays stale.
            if (level.stale != m->allMask) {
                // The GPU that holds the level renders it; the others go stale.
                const uint32_t n = gpuFirstValidGpu(level, *m);
                gpuMarkStale(t, r->level, m->allMask & ~(1u << n), all);
                r->outMask = 1u << n;
            } else {
                resolve();
                clear();
                r->outMask = m->allMask;
            }
            break;
        case 0:
            if (t->flags & 1)
                resolve();
            clear();
            r->outMask = m->allMask;
            break;
        default:
            break;
        }
        return;
    }
    if (renderTarget(t)) {
        // Bits 2 and 3 hold a separate policy for a render-target texture whose destination is not
        // one. Branches that don't set outMask leave it at the caller's target mask.
        switch (m->copyMode >> 2 & 3) {
        case 0:
            if (dirty && (level.stale & 1))
                resolve();
            r->outMask = 1;
            break;
        case 1:
            if (dirty && (level.stale & targetMask)) {
                resolve();
                r->outMask = m->allMask;
            }
            break;
        case 2:
            if (level.stale != m->allMask) {
                // Going to a GPU that already holds the level avoids the copy.
                r->outMask = 1u << gpuFirstValidGpu(level, *m);
            } else {
                resolve();
            }
            break;
        default:
            break;
        }
    }
}
