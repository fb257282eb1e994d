// The variant key: the stage's current draw-state key copied and masked down
// to what the shader can see, with the patch mask, the driver-constant count
// and the bound of the patched code computed from counts the compile kept.
// It runs before every draw, so it copies fixed-size records and tests masks
// only; the pointers of the state record are the common layer's and may be
// null where a stage has no such state (a missing plane reads as all zero).
#include "compiler/variant/patch.h"

#include "compiler/core/decl.h"

#include <bit>
#include <string.h>

namespace
{

// Estimates of the patches, in instruction words.
constexpr ULONG kColourRoutineOpenGL = 161;
constexpr ULONG kColourRoutineOther = 233;
constexpr ULONG kInputRemapBound = 99;
constexpr ULONG kPointExpandBound = 836;
// The gap before the clip routines, and one routine for EMIT and one for EMITCUT.
constexpr ULONG kGsClipBound = 23;

constexpr ULONG kFeaturesLoadAddress = 0x300u;
constexpr ULONG kFeaturesSignedLinks = 0x30300u;
constexpr ULONG kFeaturesResultMoves = 0x3030300u;

bool anyWord(const ULONG *w, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        if (w[i] != 0)
            return true;
    return false;
}

// Keeps in the copy only the samplers the shader reads; true when any is left.
bool maskBySamplers(ULONG *copy, const ScContext *ctx)
{
    bool any = false;
    for (ULONG k = 0; k < 4; ++k) {
        copy[k] &= ctx->sampledResources[k];
        any = any || copy[k] != 0;
    }
    return any;
}

// The texture-pair patch applies when the shader samples pairs and the key
// names one of their samplers: the copy's four words then all carry the
// first, else none.
bool texPairs(ULONG *copy, const ScContext *ctx)
{
    bool meet = false;
    if (ctx->flagsWord & SC_CF_CUBE_ARRAY)
        for (ULONG k = 0; k < 4; ++k)
            meet = meet || (copy[k] & ctx->cubeArrayResources[k]) != 0;
    const ULONG first = meet ? copy[0] : 0;
    for (ULONG k = 0; k < 4; ++k)
        copy[k] = first;
    return meet;
}

// Flags the texture-fetch entries whose resource bit the key sets (bit 12 of
// the first field), for the load-address patch.
void flagLoadResources(ScContext *ctx, const ULONG *resources)
{
    if (ctx->texFetch == nullptr)
        return;
    ULONG last = ctx->texFetchCount;
    if (last >= SC_TEX_FETCH_ENTRIES)
        last = SC_TEX_FETCH_ENTRIES - 1;
    for (ULONG e = 0; e <= last; ++e) {
        if ((resources[e >> 5] >> (e & 31)) & 1)
            ctx->texFetch[e].dimension |= SC_TEX_FETCH_LOAD_ADDRESS;
        else
            ctx->texFetch[e].dimension &= ~SC_TEX_FETCH_LOAD_ADDRESS;
    }
}

bool loadAddressApplies(const ScVariantDevice &dev, const ULONG *resources)
{
    return (dev.chipFeatures & kFeaturesLoadAddress) && dev.clientCode >= SC_CLIENT_D3D10 &&
           anyWord(resources, 4);
}

bool planeIsZero(const float *plane)
{
    // A NaN coefficient counts as different from zero.
    for (ULONG k = 1; k < SC_CLIP_PLANE_WORDS; ++k)
        if (!(plane[k] == 0.0f))
            return false;
    return true;
}

// What every branch reads of the shader: its version, the client, and the
// counts the encoder and the linkage kept (texture-class words T, SAMP_LD
// words L, input links N).
struct ShaderCounts {
    ULONG major;
    bool opengl;
    ULONG T, L, N;
    ShaderCounts(const ScVariantState *state, const ScContext *ctx)
        : major(scMajorVersion(ctx)), opengl(state->device->clientCode == SC_CLIENT_OPENGL),
          T(ctx->encodeTables.textureCount & 0xFFFF), L(ctx->encodeTables.textureLoadCount & 0xFFFF),
          N(ctx->inputLinkCount)
    {
    }
};

struct Results {
    ULONG mask = 0;
    ULONG bound = 0;
    ULONG extra = 0;
    void add(ULONG bit, ULONG words)
    {
        mask |= 1u << bit;
        bound += words;
    }
};

// The pixel input test, answered again from the last call while nothing it
// reads can have changed: the key words and device word it reads, the
// context and its input block, the previous stage's block, and the slot
// records behind them (no compile or build ran since).
ULONG inputsNeedRemap(ScVariantState *state, const ScContext *ctx)
{
    ScVariantState::RemapMemo &m = state->remapMemo;
    const ScOutputDeclBlock *prev = scPreviousStageOutputs(state);
    const ULONG *k = state->pixelKeyCopy;
    const ULONG epoch = scDeclarationEpoch(), key0 = k[0] & 0xC1u, client = state->device->clientCode;
    const ULONGLONG prevMask = prev != nullptr ? prev->mask : 0;
    if (m.epoch == epoch && m.pixel == ctx && m.previous == prev && m.version == ctx->version && m.client == client &&
        m.key0 == key0 && m.projectedCounts == k[3] && m.projected == k[4] && m.inputMask == ctx->inputs.mask &&
        m.previousMask == prevMask && memcmp(m.inputSlots, ctx->inputs.slots, sizeof(m.inputSlots)) == 0 &&
        (prev == nullptr || memcmp(m.previousSlots, prev->slots, sizeof(m.previousSlots)) == 0))
        return m.answer;
    m.answer = scPixelInputsNeedRemap(state, ctx);
    m.epoch = epoch;
    m.pixel = ctx;
    m.previous = prev;
    m.version = ctx->version;
    m.client = client;
    m.key0 = key0;
    m.projectedCounts = k[3];
    m.projected = k[4];
    m.inputMask = ctx->inputs.mask;
    m.previousMask = prevMask;
    memcpy(m.inputSlots, ctx->inputs.slots, sizeof(m.inputSlots));
    if (prev != nullptr)
        memcpy(m.previousSlots, prev->slots, sizeof(m.previousSlots));
    return m.answer;
}

void pixelKey(ScVariantState *state, ScContext *ctx, Results *r)
{
    const ScVariantDevice &dev = *state->device;
    ULONG *k = state->pixelKeyCopy;
    memcpy(k, state->pixelKey, sizeof(state->pixelKeyCopy));
    const ShaderCounts n(state, ctx);
    const ULONG major = n.major, T = n.T, L = n.L, N = n.N, S = T + N;
    const bool opengl = n.opengl;
    const UCHAR clientFlags = ctx->options->clientFlags;
    ULONG &w0 = k[0];

    if ((w0 & 0x2u) && ((w0 & 0x4u) || opengl || major >= 4))
        r->add(SC_PPATCH_COLOUR_ROUTINE, opengl ? kColourRoutineOpenGL : kColourRoutineOther);
    else
        w0 &= ~0x1Eu;
    if (w0 & (1u << 5))
        r->add(3, 10);
    if (w0 & (1u << 17))
        r->add(5, 15);
    if (w0 & (1u << 18))
        r->add(6, 10);
    if ((k[5] &= ctx->sampledResources[0]) != 0)
        r->add(2, S * 38 + 12);
    if ((k[6] &= ctx->sampledResources[0]) != 0)
        r->add(18, S * 10);
    if ((dev.chipFeatures & kFeaturesResultMoves) && maskBySamplers(&k[8], ctx))
        r->add(7, S * 3);
    else
        memset(&k[8], 0, 4 * sizeof(ULONG));
    if ((w0 & (1u << 8)) && (w0 & 0x1FE00u)) {
        r->add(4, S * 17 + 4);
        r->extra = S;
    } else {
        w0 &= ~0x1FF00u;
    }
    if (w0 & (1u << 19)) {
        r->add(8, 21);
        r->extra += 1;
    }
    if ((dev.chipFeatures & kFeaturesSignedLinks) && (k[7] &= ctx->sampledResources[0]) != 0)
        r->add(9, N * 10 + 4);
    else
        k[7] = 0;
    if (w0 & (1u << 20)) {
        r->add(16, 23);
        r->extra += 1;
    }
    if (loadAddressApplies(dev, &k[16])) {
        flagLoadResources(ctx, &k[16]);
        r->add(SC_PPATCH_LOAD_ADDRESS, L * 10);
    }
    if (maskBySamplers(&k[24], ctx))
        r->add(SC_PPATCH_DEGAMMA, S * 25);
    if (dev.clientCode == SC_CLIENT_D3D10 && anyWord(&k[20], 4) && (dev.chipFeatures & kFeaturesLoadAddress))
        r->add(12, L);
    if (texPairs(&k[12], ctx))
        r->add(SC_PPATCH_TEX_PAIRS, T);
    if ((w0 & (1u << 21)) && (ctx->shaderFlags & SC_SF_INPUTS_RELATIVE))
        r->add(15, 2);
    else
        w0 &= ~(1u << 21);
    if (w0 & (1u << 22))
        r->add(13, 25);
    if (k[28] & 0xFFu)
        r->add(19, 30);
    if ((clientFlags & 0x4u) && (w0 & (1u << 24))) {
        r->mask |= 1u << 20;
        r->extra += 1;
    } else {
        w0 &= ~0x3F000000u;
    }
    if (w0 & (1u << 23))
        r->add(22, 11);
    if ((clientFlags & 0x2u) && (w0 & 0x1u) && !(ctx->shaderFlags & SC_SF_GEOMETRY))
        r->mask |= 1u << 21;

    if ((clientFlags & SC_FEATURE_REPLICATION) && (w0 & SC_PIXEL_KEY_REPLICATE)) {
        // Every word is written at most once per pixel the thread runs.
        r->bound = ctx->encodeTables.instructionCount * scReplicationFactor(ctx);
        r->mask = 1u << SC_PPATCH_REPLICATE;
        return;
    }
    if ((clientFlags & SC_FEATURE_REPLICATION) && r->mask == 0 && inputsNeedRemap(state, ctx) == 0)
        return;
    r->add(SC_PPATCH_INPUT_REMAP, kInputRemapBound);
}

void vertexKey(ScVariantState *state, ScContext *ctx, Results *r)
{
    const ScVariantDevice &dev = *state->device;
    ULONG *k = state->vertexKeyCopy;
    memcpy(k, state->vertexKey, sizeof(state->vertexKeyCopy));
    const ShaderCounts n(state, ctx);
    const ULONG major = n.major, T = n.T, L = n.L;
    const bool opengl = n.opengl;
    ULONG &w0 = k[0];

    const bool clipping = (w0 & 0x100u) && (w0 & SC_VPATCH_CLIP_PLANES) &&
                          !(ctx->stageOptions & SC_STAGE_NO_CLIP_PLANES) &&
                          (major < 4 || (opengl && ctx->clipVertexWritten != 0 && !(w0 & 0x200u)));
    if (clipping) {
        const float(*planes)[SC_CLIP_PLANE_WORDS] = state->clipPlanes ? *state->clipPlanes : nullptr;
        for (ULONG i = 0; i < SC_CLIP_PLANES; ++i) {
            if (!(w0 & (1u << i)))
                continue;
            if (planes == nullptr || planeIsZero(planes[i])) {
                w0 &= ~(1u << i);
                continue;
            }
            r->add(i, 14);
            r->extra += 1;
        }
    } else {
        w0 &= ~0x13Fu;
    }
    if ((w0 & 0x40u) && ctx->pointSizeWritten == 0 && !(major >= 4 && (!opengl || (w0 & 0x200u)))) {
        r->add(SC_VPATCH_POINT_SIZE, 6);
        r->extra += 1;
    } else {
        w0 &= ~0x40u;
    }
    if (w0 & 0x800u)
        r->add(SC_VPATCH_POSITION_COPY, 1);
    const ULONG entries = state->otherContext != nullptr ? state->otherContext->indexCountA : 0;
    if (entries > 0 && entries <= SC_INDEX_ENTRIES) {
        r->add(SC_VPATCH_PRECOMPUTE, 32 * entries);
        r->extra += 16 * entries;
    } else {
        w0 &= ~0x80u;
        k[1] = k[2] = 0;
    }
    if (loadAddressApplies(dev, &k[3])) {
        flagLoadResources(ctx, &k[3]);
        r->add(SC_VPATCH_LOAD_ADDRESS, L * 10);
    }
    if (maskBySamplers(&k[7], ctx))
        r->add(SC_VPATCH_DEGAMMA, T * 10);
    if (texPairs(&k[11], ctx))
        r->add(SC_VPATCH_TEX_PAIRS, T);
    if (w0 & 0x400u)
        r->add(SC_VPATCH_POSITION_ZW, 9);
    // The format prologue: at least 20 words, and room for every element's
    // routines and the closing wait.
    ULONG elements = 0, words = 1;
    for (ULONG e = 0; e < 16; ++e) {
        const ULONG field = (k[15 + e / 2] >> (16 * (e & 1))) & 0xFFFFu;
        elements += field != 0;
        words += scFormatRoutineWords(field);
    }
    if (elements != 0)
        r->add(SC_VPATCH_FORMATS, words < 20 ? 20 : words);
}

// The vertex stage's output slots with a present component.
ULONG vertexOutputSlots(const ScContext *vs)
{
    ULONG n = 0;
    for (ULONG s = 0; vs != nullptr && s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((vs->outputs.mask >> s) & 1) ? vs->outputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c)
            if (slot->c[c].flags & SC_IOC_PRESENT) {
                ++n;
                break;
            }
    }
    return n;
}

void geometryKey(ScVariantState *state, ScContext *ctx, Results *r)
{
    const ScVariantDevice &dev = *state->device;
    ULONG *k = state->geometryKeyCopy;
    memcpy(k, state->geometryKey, sizeof(state->geometryKeyCopy));
    const ShaderCounts n(state, ctx);
    const ULONG T = n.T, L = n.L, N = n.N;
    k[2] = 0;
    if (k[3] != 0) {
        k[2] = state->geometryKey[2];
        r->bound = kPointExpandBound;
        r->mask |= 1u << SC_GPATCH_POINT_EXPAND;
    } else if (ctx->stageOptions & SC_STAGE_PASS_THROUGH) {
        k[2] = state->geometryKey[2];
        // Room for a move of every register of every vertex after the first.
        const ULONG regs = vertexOutputSlots(state->vertexContext);
        const ULONG program = ULONG(ctx->inputSizeScale) * (regs + 1) + 1;
        r->bound = N * 8 + 141 > program ? N * 8 + 141 : program;
        r->mask |= 1u << SC_GPATCH_PASS_THROUGH;
    }
    if (k[0] & 0x100u)
        r->add(SC_GPATCH_CLIP, kGsClipBound);
    if (texPairs(&k[5], ctx))
        r->add(SC_GPATCH_TEX_PAIRS, T);
    if (loadAddressApplies(dev, &k[9])) {
        flagLoadResources(ctx, &k[9]);
        r->add(SC_GPATCH_LOAD_ADDRESS, L * 10);
    }
    r->extra = 0;
}

} // namespace

ULONG scBuildVariantKey(ScVariantState *state, ScContext *ctx)
{
    Results r;
    r.bound = ctx->encodeTables.instructionCount;
    switch (scShaderKind(ctx)) {
    case SC_KIND_PIXEL:
        pixelKey(state, ctx, &r);
        break;
    case SC_KIND_VERTEX:
        vertexKey(state, ctx, &r);
        break;
    default:
        geometryKey(state, ctx, &r);
        break;
    }
    if (r.mask == 0)
        return 0;
    ctx->patchMask = r.mask;
    ctx->extraCount = r.extra;
    ctx->instructionBound = r.bound;
    return 1;
}

const ScOutputDeclBlock *scPreviousStageOutputs(const ScVariantState *state)
{
    const ScContext *prev = state->geometryContext != nullptr ? state->geometryContext : state->vertexContext;
    if (prev == nullptr || prev->output == nullptr)
        return nullptr;
    return scOutputOutputBlock(prev->output, scShaderKind(prev));
}

namespace
{

// The components of a slot whose flags have the bit set, and whether all of
// them name the pair (usage, index) of the first, which is returned.
struct SlotPair {
    ULONG components;
    ULONG usage;
    ULONG index;
    bool one;
};

inline SlotPair slotPair(const ScIoSlot *slot, ULONG bit)
{
    const ScIoComponent *c = slot->c;
    const ULONG f0 = c[0].flags, f1 = c[1].flags, f2 = c[2].flags, f3 = c[3].flags;
    SlotPair p;
    p.components = ((f0 & bit) != 0) | ((f1 & bit) != 0) << 1 | ((f2 & bit) != 0) << 2 | ((f3 & bit) != 0) << 3;
    if (p.components == 0xFu) {
        // The usual slot: four components, mostly of one pair.
        p.usage = c[0].usage;
        p.index = f0 >> SC_IOC_USAGE_INDEX_SHIFT;
        p.one = ((c[1].usage ^ p.usage) | (c[2].usage ^ p.usage) | (c[3].usage ^ p.usage) |
                 (((f1 ^ f0) | (f2 ^ f0) | (f3 ^ f0)) >> SC_IOC_USAGE_INDEX_SHIFT)) == 0;
        return p;
    }
    const ULONG first = static_cast<ULONG>(std::countr_zero(p.components | 0x10u)) & 3u;
    p.usage = c[first].usage;
    p.index = c[first].flags >> SC_IOC_USAGE_INDEX_SHIFT;
    p.one = true;
    for (ULONG k = first + 1; k < 4; ++k)
        p.one &= !((p.components >> k) & 1) ||
                 (c[k].usage == p.usage && (c[k].flags >> SC_IOC_USAGE_INDEX_SHIFT) == p.index);
    return p;
}

// Files a slot's declared components under (usage, index) unless an
// earlier slot declares the pair.
inline void filePair(ScPreviousOutputs *index, ULONG usage, ULONG usageIndex, ULONG present)
{
    if (usage < SC_PREV_SMALL_USAGES && usageIndex < 16) {
        ULONG &word = index->small[usage][usageIndex >> 3];
        const ULONG shift = 4 * (usageIndex & 7);
        if (((word >> shift) & 0xFu) == 0)
            word |= present << shift;
        return;
    }
    index->entries[index->count++] = {usage, usageIndex, static_cast<LONG>(present)};
}

} // namespace

void scIndexPreviousOutputs(const ScOutputDeclBlock *prev, ScPreviousOutputs *index)
{
    index->block = prev;
    index->count = 0;
    memset(index->small, 0, sizeof(index->small));
    if (prev == nullptr)
        return;
    for (ULONG slots = static_cast<ULONG>(prev->mask); slots != 0; slots &= slots - 1) {
        const ScIoSlot *slot = prev->slots[std::countr_zero(slots)];
        if (slot == nullptr)
            continue;
        const SlotPair p = slotPair(slot, SC_IOC_PRESENT);
        if (p.components == 0)
            continue;
        if (p.one) {
            filePair(index, p.usage, p.index, p.components);
            continue;
        }
        for (ULONG live = p.components; live != 0; live &= live - 1) {
            const ScIoComponent &o = slot->c[std::countr_zero(live)];
            filePair(index, o.usage, o.flags >> SC_IOC_USAGE_INDEX_SHIFT, p.components);
        }
    }
}

ULONG scProjectedComponent(const ULONG *pixelKey, ULONG usageIndex)
{
    if (usageIndex >= 8 || !((pixelKey[4] >> usageIndex) & 1))
        return SC_NOT_PROJECTED;
    return ((pixelKey[3] >> (4 * usageIndex)) & 0xFu) - 1u;
}

namespace
{

// The components the first output slot declaring (usage, index) declares,
// or -1 when no slot does. Search keys (any usage or index, any
// interpolated) take the block's own search.
LONG declaredComponents(const ScPreviousOutputs &prev, ULONG usage, ULONG index)
{
    if (usage < SC_PREV_SMALL_USAGES && index < 16) {
        const ULONG nibble = (prev.small[usage][index >> 3] >> (4 * (index & 7))) & 0xFu;
        return nibble != 0 ? static_cast<LONG>(nibble) : -1;
    }
    if (prev.block == nullptr)
        return -1;
    if (usage == SC_USAGE_ANY || index == SC_USAGE_ANY || usage == SC_USAGE_INTERPOLATED) {
        ULONG slot = 0, comp = 0;
        if (!scFindDeclByUsage(prev.block, &slot, &comp, usage, index) || slot >= SC_OUTPUT_SLOTS ||
            prev.block->slots[slot] == nullptr)
            return -1;
        LONG present = 0;
        for (ULONG k = 0; k < 4; ++k)
            present |= (prev.block->slots[slot]->c[k].flags & SC_IOC_PRESENT) ? 1 << k : 0;
        return present;
    }
    for (ULONG k = 0; k < prev.count; ++k)
        if (prev.entries[k].usage == usage && prev.entries[k].usageIndex == index)
            return prev.entries[k].present;
    return -1;
}

// The components c of an input of (usage, index) that the previous stage
// feeds, outside the projected coordinates of early shaders.
inline ULONG fedComponents(const ScVariantState *state, const ScPreviousOutputs &prev, ULONG usage, ULONG index)
{
    const ULONG key0 = state->pixelKeyCopy[0];
    if (key0 & 0x1u)
        return 0;
    ULONG fed = 0;
    if (!(usage == SC_USAGE_COLOR && ((key0 >> 6) & 3u) == 1u)) {
        const LONG present = declaredComponents(prev, usage, index);
        fed = present >= 0 ? static_cast<ULONG>(present) : 0;
    }
    // OpenGL: the back-face colours stand in.
    if (fed != 0xFu && usage == SC_USAGE_COLOR && state->device->clientCode == SC_CLIENT_OPENGL &&
        declaredComponents(prev, usage, index + 2) >= 0)
        fed = 0xFu;
    return fed;
}

} // namespace

bool scInputComponentMatches(const ScVariantState *state, const ScContext *ctx, const ScPreviousOutputs &prev,
                             const ScIoComponent &in, ULONG c)
{
    const ULONG usage = in.usage;
    const ULONG index = in.flags >> SC_IOC_USAGE_INDEX_SHIFT;
    if (ctx->version < 0xFFFF0104u && usage == SC_USAGE_TEXCOORD) {
        const ULONG selected = scProjectedComponent(state->pixelKeyCopy, index);
        if (selected != SC_NOT_PROJECTED)
            return !(state->pixelKeyCopy[0] & 0x1u) && c == selected;
    }
    return (fedComponents(state, prev, usage, index) >> c) & 1;
}

ULONG scPixelInputsNeedRemap(const ScVariantState *state, const ScContext *ctx)
{
    ScPreviousOutputs prev;
    scIndexPreviousOutputs(scPreviousStageOutputs(state), &prev);
    const bool early = ctx->version < 0xFFFF0104u;
    const ULONGLONG mask = ctx->inputs.mask;
    for (ULONG half = 0; half < 2; ++half)
        for (ULONG slots = static_cast<ULONG>(mask >> (32 * half)) & (half ? 0x1FFFFu : ~0u); slots != 0;
             slots &= slots - 1) {
            const ScIoSlot *slot = ctx->inputs.slots[32 * half + std::countr_zero(slots)];
            if (slot == nullptr)
                continue;
            const SlotPair p = slotPair(slot, SC_IOC_PRESENT);
            if (p.components == 0)
                continue;
            const ULONG live = p.components, usage = p.usage, index = p.index;
            // The live components that move their input.
            ULONG moved = 0;
            for (ULONG c = 0; c < 4; ++c)
                moved |= scMoveIndexOf(slot->c[c]) != SC_NO_MOVE ? 1u << c : 0;
            moved &= live;
            const bool mixed = !p.one || (early && usage == SC_USAGE_TEXCOORD);
            if (!mixed) {
                if (moved & ~fedComponents(state, prev, usage, index))
                    return 1;
                continue;
            }
            for (ULONG c = 0; c < 4; ++c) {
                const ScIoComponent &in = slot->c[c];
                if (!((live >> c) & 1))
                    continue;
                if (early && in.usage == SC_USAGE_TEXCOORD) {
                    const ULONG selected =
                        scProjectedComponent(state->pixelKeyCopy, in.flags >> SC_IOC_USAGE_INDEX_SHIFT);
                    if (selected != SC_NOT_PROJECTED && c != selected)
                        return 1;
                }
                if (((moved >> c) & 1) && !scInputComponentMatches(state, ctx, prev, in, c))
                    return 1;
            }
        }
    return 0;
}
