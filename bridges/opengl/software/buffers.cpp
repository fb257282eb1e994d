// The software descriptors of a drawable's buffer blocks: made at the first
// attach, formatted from the configuration, freed through the owner
// callbacks the drawable calls when it releases its buffers.
#include "software/device.h"

namespace
{

// Blocks in the order their descriptors are made; the flag says which
// configuration word asks for the block (none: always).
struct SwBlockRule {
    uint32_t block;
    uint32_t configWord; // 0: always
};
constexpr SwBlockRule kSwAllocOrder[] = {
    {kGlBufferFrontLeft, 0},
    {kGlSwBlockExtra, 0},
    {kGlBufferFront, 0},
    {kGlBufferBackLeft, kGlSwCfgDouble},
    {kGlBufferBackRight, kGlSwCfgSecondBack},
    {kGlBufferDepth, kGlSwCfgDepth},
    {kGlBufferStencil, kGlSwCfgStencil},
    {kGlSwBlockDriver, kGlSwCfgDriverWord},
};
constexpr uint32_t kSwFreeOrder[] = {kGlBufferFrontLeft, kGlSwBlockExtra, kGlBufferBackLeft, kGlBufferBackRight,
                                     kGlBufferFront,     kGlBufferDepth,  kGlBufferStencil,  kGlBufferAccum,
                                     kGlSwBlockDriver};

uint32_t SwOwnerAnswersTrue(__GlDrawable *)
{
    return 1;
}

bool SwBlockWanted(const __GlDrawable *drawable, const SwBlockRule &rule)
{
    return rule.configWord == 0 || drawable->config.words[rule.configWord] != 0;
}

} // namespace

bool __glSwAllocBuffers(__GlDrawable *drawable)
{
    if (!drawable->allocate || !drawable->allocateArray || !drawable->free)
        return false;
    drawable->swOwner = drawable->allocate(sizeof(uint32_t));
    if (!drawable->swOwner)
        return false;
    drawable->swFreeOwner = __glSwFreeBufferOwner;
    drawable->swOwnerCheck = SwOwnerAnswersTrue;
    drawable->swFreeAll = __glSwFreeBuffers;
    for (const SwBlockRule &rule : kSwAllocOrder) {
        if (!SwBlockWanted(drawable, rule) || drawable->swBuffers[rule.block])
            continue;
        auto *b = static_cast<__GlSwBuffer *>(drawable->allocateArray(1, sizeof(__GlSwBuffer)));
        if (!b) {
            // Nothing half made: the descriptors and the owner go again.
            __glSwFreeBuffers(drawable);
            __glSwFreeBufferOwner(drawable);
            return false;
        }
        drawable->swBuffers[rule.block] = b;
    }
    return true;
}

void __glSwFreeBuffers(__GlDrawable *drawable)
{
    for (uint32_t block : kSwFreeOrder) {
        __GlSwBuffer *b = drawable->swBuffers[block];
        if (!b)
            continue;
        if (block == kGlBufferFrontLeft && b->alphaTestTable) {
            drawable->free(b->alphaTestTable);
            b->alphaTestTable = nullptr;
        }
        if (block == kGlBufferStencil)
            __glSwFreeStencilTables(drawable);
        drawable->free(b);
        drawable->swBuffers[block] = nullptr;
    }
}

void __glSwFreeBufferOwner(__GlDrawable *drawable)
{
    if (drawable->swOwner)
        drawable->free(drawable->swOwner);
    drawable->swOwner = nullptr;
}

void __glSwInitBufferFormats(__GlDrawable *drawable)
{
    const __GlConfig *config = &drawable->config;
    const uint32_t *w = config->words;
    for (const SwBlockRule &rule : kSwAllocOrder) {
        __GlSwBuffer *b = drawable->swBuffers[rule.block];
        if (!b || !SwBlockWanted(drawable, rule))
            continue;
        if (rule.block == kGlBufferDepth)
            __glSwSetDepthFormat(b, config);
        else if (rule.block == kGlBufferStencil)
            __glSwInitStencilFormat(b, config);
        else
            __glSwSetColorFormat(b, config);
    }
    (void)w;
}
