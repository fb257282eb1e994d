#pragma once
// Texture coherence when one GL context drives linked GPUs (alternate-frame
// rendering): the GPU of each frame, the stale marks per mip level, and the
// copies that bring a level up to date on every GPU; and the context's own
// small hardware resources (stipple and point textures, constant uploads,
// draw pools, scratch blocks).
#include <cstdint>

struct __CmDevice;
struct __GlContext;

// The multi-GPU words of a hardware context.
struct __GlHwMultiGpu {
    uint32_t alternateFrames;
    uint32_t gpuCount;
    uint32_t allMask;
    uint32_t one[2];
    int32_t frame; // negative: no selection
    uint32_t mode; // 1 alternate frames, 2 always resolve, 0 single GPU
    uint32_t copyMode; // bits 0-1 render targets, 2-3 sampled textures
    uint32_t noSync;
    uint32_t cleared[2];
    uint32_t maskWrites; // times the command manager's target mask was written
};

// One mip level and one texture as coherence sees them.
struct __GlHwGpuLevel {
    uint32_t lock;  // 0: not locked
    uint16_t stale; // GPUs whose copy is stale
    uint32_t flags; // bit 0 dirty
};
struct __GlHwGpuTexture {
    __GlHwGpuLevel *levels;
    uint32_t levelCount;
    uint32_t flags;     // bit 0 any level dirty
    uint32_t classWord; // bits 1-2 render-target use
    void *resource;
};

// How a level moves between GPUs: the copy (selector bits 0-3 source GPU,
// 4-7 destination) and the wait of one GPU for another.
struct __GlHwGpuCopyOps {
    void (*copy)(void *context, __GlHwGpuTexture *texture, uint32_t level, uint32_t selector);
    void (*wait)(void *context, uint32_t waiting, uint32_t signalling);
    void *context;
};

struct __GlHwContext;
// The copy and wait of a hardware context: the common layer's present copy
// of the level between GPUs and the kernel wait of one GPU context for
// another.
__GlHwGpuCopyOps __glHwGpuCopyOpsOf(__GlHwContext *hw);

void gpuInitMode(__GlHwMultiGpu *m, uint32_t gpuCount);
// Sets the command manager's target mask for the frame (written only when
// it differs) and returns frame / GPU count; -1 without a selection.
int32_t gpuSelectFrame(__GlHwMultiGpu *m, __CmDevice *cm);
uint32_t gpuFirstValidGpu(const __GlHwGpuLevel &level, const __GlHwMultiGpu &m);
void gpuMarkStale(__GlHwGpuTexture *t, uint32_t level, uint32_t mask, bool allLevels);
void gpuClearStale(__GlHwGpuTexture *t, uint32_t level, bool allLevels);
// flags: bit 0 all levels, bit 1 no synchronisation.
void gpuResolveTexture(__GlHwMultiGpu *m, const __GlHwGpuCopyOps &ops, __GlHwGpuTexture *t, uint32_t level,
                       uint32_t flags);
struct __GlHwPrepareRequest {
    __GlHwGpuTexture *texture, *destination;
    uint32_t level;
    uint32_t kind; // 0 one level, 2 or 4 all levels
    uint32_t outMask;
};
void gpuPrepareSubresource(__GlHwMultiGpu *m, const __GlHwGpuCopyOps &ops, uint32_t targetMask,
                           uint32_t profileFlags, __GlHwPrepareRequest *request);

// ---- The context's own resources ----

// A 32 x 32 stipple as 1,024 bytes (0xFF a set bit, most significant bit of
// each pattern byte first); true when every bit is set.
bool hwBuildPolygonStipple(const uint32_t pattern[32], uint8_t out[1024]);
// A 16-bit line stipple as 16 bytes, bit i to byte i.
void hwBuildLineStipple(uint16_t pattern, uint8_t out[16]);
// The 64 x 64 smooth-point disc.
void hwBuildPointDisc(uint8_t out[64 * 64]);

struct __GlHwContextResources {
    uint32_t stipple[32]; // the pattern last uploaded
    uint8_t stippleValid, solidStipple;
    uint32_t stippleUploads;
    uint8_t stippleBytes[1024];
    uint16_t lineStipple;
    uint8_t lineStippleValid;
    uint32_t lineStippleUploads;
    uint8_t lineStippleBytes[16];
    void *scratch[2];
    uint8_t *pools;  // the 12,290-byte block
    uint8_t *entries; // 512 entries of 120 bytes
    uint8_t *freeEntry;
};
inline constexpr uint32_t kGlHwDrawPoolBytes = 12290;
inline constexpr uint32_t kGlHwDrawPoolEntries = 512, kGlHwDrawPoolEntryBytes = 120;
inline constexpr uint32_t kGlHwScratchBytes = 9088;

// Uploads the pattern when it differs from the last one; true when it did.
bool hwUpdatePolygonStipple(__GlHwContextResources *r, const uint32_t pattern[32]);
bool hwUpdateLineStipple(__GlHwContextResources *r, uint16_t pattern);
// The runs of consecutive dirty 16-byte blocks of a constant map: each run
// {first byte, bytes}, the last ending at 'bytes'; the map's bytes cleared.
// Returns the number of runs written to 'runs' (at most 'maxRuns').
uint32_t hwConstantRuns(uint8_t *dirtyMap, uint32_t bytes, uint32_t (*runs)[2], uint32_t maxRuns);
bool hwInitDrawPools(__GlContext *gc, __GlHwContextResources *r);
void hwFreeDrawPools(__GlContext *gc, __GlHwContextResources *r);
// Each empty slot gets a zero-filled 9,088-byte block; a failed allocation
// leaves that slot empty.
void hwCreateScratchBlocks(__GlContext *gc, __GlHwContextResources *r, const uint32_t fifthWords[2]);
void hwFreeScratchBlocks(__GlContext *gc, __GlHwContextResources *r);
// Everything the context made for itself.
void hwFreeContextResources(__GlContext *gc, __GlHwContextResources *r);
