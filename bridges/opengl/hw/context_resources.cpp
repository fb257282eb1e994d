// The context's own small resources: the stipple and point images, the
// dirty runs of a program's constants, the draw pools and the scratch
// blocks. The textures that hold the images are made through the common
// layer when the context is first bound.
#include <cstring>

#include "context/context.h"
#include "hw/multi_gpu.h"
#include "wgl/wgl.h"

bool hwBuildPolygonStipple(const uint32_t pattern[32], uint8_t out[1024])
{
    // Row k of the texture is pattern row k: its four bytes in memory order,
    // each byte most significant bit first.
    uint8_t bytes[128];
    std::memcpy(bytes, pattern, sizeof bytes);
    bool solid = true;
    for (uint32_t i = 0; i < 128; i++)
        for (uint32_t b = 0; b < 8; b++) {
            const bool set = (bytes[i] >> (7 - b) & 1) != 0;
            out[i * 8 + b] = set ? 0xFF : 0;
            solid = solid && set;
        }
    return solid;
}

void hwBuildLineStipple(uint16_t pattern, uint8_t out[16])
{
    for (uint32_t i = 0; i < 16; i++)
        out[i] = (pattern >> i & 1) ? 0xFF : 0;
}

void hwBuildPointDisc(uint8_t out[64 * 64])
{
    for (uint32_t i = 0; i < 64; i++)
        for (uint32_t j = 0; j < 64; j++) {
            const float y = float(i) + 0.5f - 32.0f, x = float(j) + 0.5f - 32.0f;
            out[i * 64 + j] = y * y + x * x < 992.25f ? 0xFF : 0;
        }
}

bool hwUpdatePolygonStipple(__GlHwContextResources *r, const uint32_t pattern[32])
{
    if (r->stippleValid && std::memcmp(r->stipple, pattern, sizeof r->stipple) == 0)
        return false;
    std::memcpy(r->stipple, pattern, sizeof r->stipple);
    r->stippleValid = 1;
    r->solidStipple = hwBuildPolygonStipple(pattern, r->stippleBytes) ? 1 : 0;
    r->stippleUploads++;
    WGL_NOT_BUILT("hwCreatePolygonStippleTexture");
    return true;
}

bool hwUpdateLineStipple(__GlHwContextResources *r, uint16_t pattern)
{
    if (r->lineStippleValid && r->lineStipple == pattern)
        return false;
    r->lineStipple = pattern;
    r->lineStippleValid = 1;
    hwBuildLineStipple(pattern, r->lineStippleBytes);
    r->lineStippleUploads++;
    WGL_NOT_BUILT("hwCreateLineStippleTexture");
    return true;
}

uint32_t hwConstantRuns(uint8_t *dirtyMap, uint32_t bytes, uint32_t (*runs)[2], uint32_t maxRuns)
{
    const uint32_t blocks = (bytes + 15) / 16;
    uint32_t n = 0;
    for (uint32_t b = 0; b < blocks;) {
        if (!dirtyMap[b]) {
            b++;
            continue;
        }
        const uint32_t first = b;
        while (b < blocks && dirtyMap[b])
            dirtyMap[b++] = 0;
        const uint32_t end = b * 16 < bytes ? b * 16 : bytes;
        if (n < maxRuns) {
            runs[n][0] = first * 16;
            runs[n][1] = end - first * 16;
        }
        n++;
    }
    return n < maxRuns ? n : maxRuns;
}

bool hwInitDrawPools(__GlContext *gc, __GlHwContextResources *r)
{
    r->pools = static_cast<uint8_t *>(gc->os.allocateArray(gc, 1, kGlHwDrawPoolBytes));
    if (!r->pools)
        return false;
    r->entries = static_cast<uint8_t *>(gc->os.allocateArray(gc, kGlHwDrawPoolEntries, kGlHwDrawPoolEntryBytes));
    if (!r->entries) {
        gc->os.free(gc, r->pools);
        r->pools = nullptr;
        return false;
    }
    // The defaults at the block's head.
    const float defaults[4] = {0.5f, 1.0f, 0.03125f, 4.0f};
    std::memcpy(r->pools, defaults, sizeof defaults);
    // The free list: each entry's first word links to the next, the last to 0.
    for (uint32_t i = 0; i < kGlHwDrawPoolEntries; i++) {
        uint8_t *entry = r->entries + i * kGlHwDrawPoolEntryBytes;
        uint8_t *next = i + 1 < kGlHwDrawPoolEntries ? entry + kGlHwDrawPoolEntryBytes : nullptr;
        std::memcpy(entry, &next, sizeof next);
    }
    r->freeEntry = r->entries;
    return true;
}

void hwFreeDrawPools(__GlContext *gc, __GlHwContextResources *r)
{
    if (r->entries)
        gc->os.free(gc, r->entries);
    if (r->pools)
        gc->os.free(gc, r->pools);
    r->entries = r->pools = r->freeEntry = nullptr;
}

void hwCreateScratchBlocks(__GlContext *gc, __GlHwContextResources *r, const uint32_t fifthWords[2])
{
    for (uint32_t i = 0; i < 2; i++) {
        if (r->scratch[i])
            continue;
        auto *block = static_cast<uint32_t *>(gc->os.allocateArray(gc, 1, kGlHwScratchBytes));
        if (!block)
            continue; // the draw goes on without it
        block[2268] = fifthWords[i];
        r->scratch[i] = block;
    }
}

void hwFreeScratchBlocks(__GlContext *gc, __GlHwContextResources *r)
{
    for (void *&block : r->scratch)
        if (block) {
            gc->os.free(gc, block);
            block = nullptr;
        }
}

void hwFreeContextResources(__GlContext *gc, __GlHwContextResources *r)
{
    hwFreeDrawPools(gc, r);
    hwFreeScratchBlocks(gc, r);
}
