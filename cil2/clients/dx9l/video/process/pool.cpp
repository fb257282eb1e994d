// The video-process device's work-surface pool: internal surfaces of the
// pool's size kept per kind, handed out and taken back by in-use flags and
// destroyed together. The tiled kind carries the decode-target flag: the
// video tile layout is the driver's own, linear to the common layer.
#include <cstring>

#include "hw/resource.h"
#include "os/os.h"
#include "surface/surface.h"
#include "video/process/process_device.h"

namespace
{

constexpr uint32_t kPoolSlotCount = 8;
constexpr uint32_t kPoolYuy2Format = 69, kPoolNv12Format = 95;

CilResource *MakePoolSurface(VideoWorkSurfacePool *pool, uint32_t format, uint32_t flags, uint32_t hints,
                             uint32_t layout, uint32_t subresources, uint32_t width = 0, uint32_t height = 0)
{
    CilResource *made = nullptr;
    InternalResourceDesc desc = {};
    desc.formatCode = format;
    desc.usage[0] = flags;
    desc.usage[1] = hints;
    desc.usage[2] = layout;
    desc.surfaceCount = subresources;
    desc.width = width ? width : pool->width;
    desc.height = height ? height : pool->height;
    desc.result = &made;
    if (!pool->device || FAILED(CreateInternalResource(pool->device, &desc, 1)))
        return nullptr;
    return made;
}

// The first free surface with enough sub-resources, else a new one in the
// first empty slot.
template <typename Make>
CilResource *AcquirePoolSlot(CilResource **slots, uint32_t *used, uint32_t subresources, Make make)
{
    int32_t empty = -1;
    for (uint32_t i = 0; i < kPoolSlotCount; ++i) {
        CilResource *s = slots[i];
        if (!s) {
            if (empty < 0)
                empty = int32_t(i);
            continue;
        }
        if (!used[i] && s->subresourceCount >= subresources) {
            used[i] = 1;
            return s;
        }
    }
    if (empty < 0)
        return nullptr;
    CilResource *made = make();
    if (!made)
        return nullptr;
    slots[empty] = made;
    used[empty] = 1;
    return made;
}

} // namespace

void ResetVideoWorkSurfacePool(VideoWorkSurfacePool *pool, __CilDevice *cil, uint32_t width, uint32_t height)
{
    std::memset(pool, 0, sizeof *pool);
    pool->device = cil;
    pool->width = (width + 15) & ~15u;
    pool->height = (height + 15) & ~15u;
}

CilResource *AcquireVideoWorkSurface(VideoWorkSurfacePool *pool)
{
    return AcquirePoolSlot(pool->yuy2, pool->yuy2Used, 1,
                   [pool] { return MakePoolSurface(pool, kPoolYuy2Format, kResUsageVideo, 0, 0, 1); });
}

CilResource *AcquireDecodeWorkSurface(VideoWorkSurfacePool *pool, uint32_t subresources)
{
    const uint32_t count = subresources ? subresources : 1;
    return AcquirePoolSlot(pool->tiled, pool->tiledUsed, count, [pool, count] {
        return MakePoolSurface(pool, kPoolNv12Format, kResUsageVideo | kResUsageDecodeTarget, 0, kResLayoutLinear, count);
    });
}

CilResource *AcquireSizedWorkSurface(VideoWorkSurfacePool *pool, uint32_t width, uint32_t height)
{
    if (!width || !height)
        return nullptr;
    int32_t empty = -1;
    for (uint32_t i = 0; i < kPoolSlotCount; ++i) {
        CilResource *s = pool->sized[i];
        if (!s) {
            if (empty < 0)
                empty = int32_t(i);
            continue;
        }
        if (!pool->sizedUsed[i] && s->subresourceCount >= 1 && s->width >= width && s->height >= height) {
            pool->sizedUsed[i] = 1;
            return s;
        }
    }
    // Every slot taken: the free ones are all too small, so they make room.
    if (empty < 0)
        for (uint32_t i = 0; i < kPoolSlotCount; ++i)
            if (!pool->sizedUsed[i]) {
                resDestroy(pool->device, pool->sized[i]);
                osFreeMem(pool->sized[i]);
                pool->sized[i] = nullptr;
                if (empty < 0)
                    empty = int32_t(i);
            }
    if (empty < 0)
        return nullptr;
    CilResource *made =
        MakePoolSurface(pool, kPoolYuy2Format, kResUsageVideo, 0, 0, 1, width, height);
    if (!made)
        return nullptr;
    pool->sized[empty] = made;
    pool->sizedUsed[empty] = 1;
    return made;
}

void ReleaseVideoWorkSurface(VideoWorkSurfacePool *pool, const CilResource *surface)
{
    if (!surface)
        return;
    CilResource **slots[4] = {pool->sized, pool->yuy2, pool->spare, pool->tiled};
    uint32_t *used[4] = {pool->sizedUsed, pool->yuy2Used, pool->spareUsed, pool->tiledUsed};
    for (uint32_t i = 0; i < kPoolSlotCount; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            if (slots[k][i] == surface) {
                used[k][i] = 0;
                return;
            }
}

void DestroyVideoWorkSurfaces(VideoWorkSurfacePool *pool)
{
    CilResource **slots[4] = {pool->sized, pool->yuy2, pool->spare, pool->tiled};
    uint32_t *used[4] = {pool->sizedUsed, pool->yuy2Used, pool->spareUsed, pool->tiledUsed};
    for (uint32_t i = 0; i < kPoolSlotCount; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            if (CilResource *s = slots[k][i]) {
                resDestroy(pool->device, s);
                osFreeMem(s);
                slots[k][i] = nullptr;
                used[k][i] = 0;
            }
}
