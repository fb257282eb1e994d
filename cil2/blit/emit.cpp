// One 3D-engine blit draw: the device's template completed for the draw,
// the references the kernel patches, the destination's binding refresh and
// the synchronisation around it.
#include <cstring>
#include <initializer_list>

#include "blit/blit_private.h"
#include "cm/cm.h"
#include "pass/pass.h"
#include "resource/blt_programs.h"
#include "resource/convert.h"
#include "surface/surface.h"
#include "wire/register_packet.h"

namespace
{

// Turns one blit request into a filled command block. cilEmit3DBlt settles the destination's clear
// mode, finds room for the block, takes holds on resources with clear state, copies the device's
// template and has engBuildBltCommands complete it from two bltDescribe records. It then
// overwrites single words by fixed index and registers references for words that carry addresses,
// so the index in an assignment and in its Reference call must agree. The template, state buffer,
// fence counters and last clear mode belong to the device and carry over from draw to draw.
// Without a cursor the block is committed here; with one, the caller's cursor is moved past it.
constexpr uint32_t kBlockDwords = 974;
constexpr uint32_t kBltPixelStageOn = 0x80000000;
// Where the per-draw counter goes: the state buffer's last 8 bytes.
constexpr uint32_t kDrawCounterOffset = kCilStateBufferBytes - 8;

__SvcAllocation *SvcOf(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

CilSubresource *Sub(CilResource *r, uint32_t n)
{
    return &r->subresources[n];
}

// Source references: the slice's offset, on a 16 KB boundary for a
// resource in block units (its texture words count 16 KB units).
uint32_t SourceOffset(CilResource *r, uint32_t sub, uint32_t slice)
{
    const uint32_t offset = bltSlice(r, sub, slice)->offset;
    // The low 14 bits are dropped, so an offset of 0x16500 becomes 0x14000. bltDescribe rounds the
    // same way, which keeps the reference and the texture words on the same place.
    return r->state & kResStateBlockUnits ? offset & ~0x3FFFu : offset;
}

// Registers block[word] as an address lying offset bytes into the record's allocation. Callers
// look after the word's own value, which comes from the template, engBuildBltCommands or an
// assignment beside the call, and it must name the same place as offset.
void Reference(__CilDevice *device, uint32_t *block, uint32_t word, const CilAllocRecord *record, uint32_t offset,
               uint32_t kind, uint32_t write)
{
    AddAllocationListEntry(kind, device->cm, block, SvcOf(record), 0, write, offset, word);
}

uint32_t DestinationKind(uint32_t flags)
{
    // Bits 17 to 20 hold a GPU number from 0 to 15, which is added to a base kind. GPU 2 gives 130
    // for a depth staging target and 114 for any other. The combined test has to come first, or
    // the plain depth test would catch the case and lose the number.
    const uint32_t gpu = (flags >> 17) & 0xF;
    if ((flags & kBltDepthStaging) && (flags & kBltGpuTarget))
        return 128 + gpu;
    if (flags & kBltDepthStaging)
        return 57;
    if (flags & kBltGpuTarget)
        return 112 + gpu;
    if (flags & kBltPeerTarget)
        return 146;
    return 65;
}

// Decides whether the source needs a hold: either its colour tags are on, or a depth staging blit
// reads a sub-resource with clear state. For the latter, clearFlags 1 counts while 3 does not, the
// same test that later selects the source's clear inputs.
bool KeepSource(const CilBltArgs *d)
{
    CilResource *s = d->srcResource;
    const CilSubresource *sub = Sub(s, d->srcSubresource);
    const uint8_t clear = sub->slices[0].clearFlags;
    return ((d->flags & kBltDepthStaging) &&
            ((sub->stateWord & kSubStateInitialClear) || ((clear & 1) && !(clear & 2)))) ||
           (s->state & kResStateColorTags);
}

// A uniform or cleared target counts whatever the resource's own state is, because the draw then
// works from the clear value kept with the destination.
bool KeepDestination(const CilBltArgs *d)
{
    CilResource *t = d->dstResource;
    return ((d->flags & kBltDepthStaging) && (Sub(t, d->dstSubresource)->stateWord & kSubStateInitialClear)) ||
           (t->state & kResStateColorTags) || (d->flags & (kBltUniformValue | kBltClearedTarget));
}

// Keeps a resource referenced while the draw is in flight. Inside a
// caller's block (a preset cursor) the caller's pass references the
// allocations already and sized its block for the draw alone.
HRESULT Hold(__CilDevice *device, CilResource *r, uint32_t sub, uint32_t **at, bool preset)
{
    // The count is raised in both modes, and cilEmit3DBlt lowers it again with resAddBindRef(r, 0)
    // once the block is finished.
    resAddBindRef(r, 1);
    if (preset)
        return S_OK;
    // The request carries the address of the write cursor, so what it emits lands ahead of the
    // template copy. This is what the extra kResReferenceDwords in the reservation are for.
    CilReferenceAllRequest request = {device, sub, 0, at};
    return resReferenceAllAllocations(&request, r, device);
}

// The channels of a uniform value's element in the destination formats
// whose fields are plain unsigned-normalised ones: shift and width of red,
// green, blue and alpha (width 0: absent, alpha then 1).
struct UniformLayout {
    uint8_t format;
    uint8_t shift[4], width[4];
};
// Searched from the top by format number. Format 61 has only red, so green and blue become 0 and
// alpha 1; format 65 has only alpha, so all three colours become 0.
constexpr UniformLayout kUniformLayouts[] = {
    {80, {16, 8, 0, 24}, {8, 8, 8, 8}}, {81, {16, 8, 0, 0}, {8, 8, 8, 0}},  {87, {0, 8, 16, 0}, {8, 8, 8, 0}},
    {28, {0, 8, 16, 24}, {8, 8, 8, 8}}, {82, {11, 5, 0, 0}, {5, 6, 5, 0}},  {83, {10, 5, 0, 0}, {5, 5, 5, 0}},
    {84, {10, 5, 0, 15}, {5, 5, 5, 1}}, {85, {8, 4, 0, 12}, {4, 4, 4, 4}},  {86, {8, 4, 0, 0}, {4, 4, 4, 0}},
    {88, {20, 10, 0, 30}, {10, 10, 10, 2}}, {24, {0, 10, 20, 30}, {10, 10, 10, 2}},
    {61, {0, 0, 0, 0}, {8, 0, 0, 0}},   {65, {0, 0, 0, 0}, {0, 0, 0, 8}},
};

uint32_t FloatBits(float f)
{
    uint32_t w;
    // Copies the bits instead of casting the pointer, which would break the aliasing rules.
    std::memcpy(&w, &f, 4);
    return w;
}

// The value a uniform draw writes, as four floats: the element (word 0 of
// the clear value) unpacked by the destination's fields; formats without
// plain fields take the client's rule.
void UniformValue(const __CilDevice *device, uint32_t format, const uint32_t clearValue[4], uint32_t out[4])
{
    for (const UniformLayout &l : kUniformLayouts) {
        if (l.format != format)
            continue;
        // Each field is divided by its own maximum. For format 82 and the element 0xF800, red is
        // 31 / 31 = 1.0, green and blue are 0, and alpha, having no field, is 0x3F800000, which is
        // 1.0. Widths reach at most 10 bits, so the shift that builds the mask cannot overflow.
        for (uint32_t c = 0; c < 4; c++) {
            const uint32_t w = l.width[c];
            out[c] = w ? FloatBits(float((clearValue[0] >> l.shift[c]) & ((1u << w) - 1)) / float((1u << w) - 1))
                       : c == 3 ? 0x3F800000u : 0;
        }
        return;
    }
    // Reached only when the table has no entry for the format. The unpacker gets all four words of
    // the clear value, not just the first.
    fmtUnpackColor(clearValue, out, device->clientCode == 0xA0000 ? 1 : 0, 0);
}

} // namespace

// Maps a sample count to the code that goes into the command words. The order is not monotonic: 0
// and 1 give 1, 2 gives 0, 4 gives 3 and 8 gives 7. Anything above 8 is treated as 8.
uint32_t bltSampleCode(uint32_t n)
{
    static constexpr uint8_t kCodes[9] = {1, 1, 0, 2, 3, 4, 5, 6, 7};
    return n < 9 ? kCodes[n] : 7;
}

CilAllocRecord *bltSubAllocation(CilResource *r, uint32_t subresource)
{
    // The allocation's index is packed into the state word. An index past the record count falls
    // back to record 0, so the resource must have at least one record. The result points into the
    // resource's own array.
    const uint32_t index = (r->subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return &r->allocRecords[index < r->allocRecordCount ? index : 0];
}

CilSliceEntry *bltSlice(CilResource *r, uint32_t subresource, uint32_t slice)
{
    CilSubresource *s = &r->subresources[subresource];
    // Only a volume has an entry per depth slice; for other kinds the slice number is ignored and
    // entry 0 is used. Slice 9 of a volume of depth 4 is clamped to entry 3, and a depth of 0
    // counts as 1 so that count - 1 cannot wrap.
    const uint32_t count = r->kind == kResKindVolume && s->depth ? s->depth : 1;
    return &s->slices[slice < count ? slice : count - 1];
}

// Flattens one slice into the record the engine code reads. The format is the caller's, which may
// differ from the resource's own, and the address stays the allocation's start with the slice
// offset kept apart.
void bltDescribe(EngBltSurface *out, CilResource *r, uint32_t subresource, uint32_t slice, uint32_t format)
{
    std::memset(out, 0, sizeof *out);
    const CilSubresource *s = &r->subresources[subresource];
    const CilSliceEntry *e = bltSlice(r, subresource, slice);
    out->gpuAddress = bltSubAllocation(r, subresource)->gpuAddress;
    out->sliceOffset = r->state & kResStateBlockUnits ? e->offset & ~0x3FFFu : e->offset;
    out->width = s->width, out->height = s->height;
    out->paddedWidth = s->paddedWidth, out->paddedHeight = s->paddedHeight;
    out->pitch = s->pitch;
    out->tilesAcross = s->tilesAcross;
    out->format = format;
    out->bitsPerElement = r->bitsPerElement;
    out->tiled = r->layout & kResLayoutTiled ? 1 : 0;
    out->srgb = r->layout & kResLayoutSrgb ? 1 : 0;
    out->blockUnits = r->state & kResStateBlockUnits ? 1 : 0;
    out->kind = r->kind;
    out->arraySize = r->arraySize;
    out->depth = s->depth;
    out->sliceUnits = s->sliceUnits;
    out->tileX = e->tileX, out->tileY = e->tileY;
    out->log2Width = e->log2Width, out->log2Height = e->log2Height;
    out->sliceIndex = e->index;
    out->packedTail = r->layout & kResLayoutPackedLastLevel ? 1 : 0;
    out->miscFlags = r->miscFlags;
    out->rotation = r->rotation;
    out->depthKind = (r->layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
    out->xrgbMode = (r->layout & kResLayoutCompressionMask) >> kResLayoutCompressionShift;
}

// Picks the pixel program's offset in the state buffer; the first match wins. A non-zero
// programOffset overrides everything, so 0 means the choice is left to this function. The chip is
// looked at last and therefore only changes the plain copy.
uint32_t cilBltProgramOffset(const __CilDevice *device, const CilBltArgs *d)
{
    if (d->programOffset)
        return d->programOffset;
    if (d->flags & kBltDepthStaging)
        return kBltProgramDepth;
    if ((d->srcResource->layout & kResLayoutSnorm) && (d->dstResource->layout & kResLayoutUnorm))
        return kBltProgramFormatPair;
    if (d->flags & kEngBltColorKey)
        return kBltProgramColorKey;
    if (d->dstResource->state & kResStateColorTags)
        return kBltProgramNoDecompress;
    if (d->flags & kBltUniformValue)
        return kBltProgramUniform;
    if (cilDeviceChipCode(device) == 14)
        return kBltProgramCopyC14;
    return kBltProgramCopy;
}

namespace
{

// Adds the chip 14 words to a block that is already built. It must run after engBuildBltCommands,
// because it copies the finished texture words 287 to 290 into words 62 to 65.
void CompleteC14(CilBltArgs *d, uint32_t *block, __CilDevice *device, uint32_t mode)
{
    const CilAllocRecord *state = &device->stateBuffer;
    const uint32_t a = state->gpuAddress;
    block[60] = 0x41440003;
    Reference(device, block, 61, state, kBltC14Constants, 90, 0);
    block[61] = a + kBltC14Constants;
    // The description also stays in the texture registers, where the
    // kernel checks what the draw may read.
    std::memcpy(block + 62, block + 287, 4 * 4);
    block[74] = device->regDefaultCount > 1 ? device->regDefaults[1] : 0;
    Reference(device, block, 75, state, kBltC14Constants, 53, 0);
    Reference(device, block, 143, state, kBltC14Constants, 64, 0);
    // Word 75 takes the constants' address rounded down to 256 bytes, while words 61 and 143 take
    // it exactly.
    block[75] = (a + kBltC14Constants) & ~0xFFu;
    block[76] = 0xFFFFFF00;
    block[142] = 0x240034B0;
    block[143] = a + kBltC14Constants;
    // Only bit 0 of the mode reaches bit 27: mode 1 sets it, mode 2 clears it.
    block[307] = (block[307] & ~(1u << 27)) | (mode & 1) << 27;
    // The device remembers the last mode, so word 303 is replaced only when the mode changes and
    // otherwise keeps its template value.
    if (mode != device->lastBltClearMode) {
        block[303] = 0x54005803;
        device->lastBltClearMode = mode;
    }
    // This cursor is local and writes into a gap of the template, leaving the caller's position
    // alone. The fence and flush must fit in words 3 to 8, since word 9 already holds the state
    // buffer's address.
    uint32_t *at = block + 3;
    device->fences.fenceValues[7]++;
    engEmitFenceC14(device, 7, &at);
    engEmitFlushC14(7, device, &at);
    // The second pair has to end before word 71, which a uniform draw has filled by now.
    at = block + 66;
    device->fences.fenceValues[8]++;
    engEmitFenceC14(device, 8, &at);
    engEmitFlushC14(8, device, &at);
    if (d->flags & kBltDepthStaging) {
        at = block + 346;
        device->fences.fenceValues[5]++;
        engEmitFenceC14(device, 5, &at);
        engEmitFlushC14(5, device, &at);
    }
}

} // namespace

// Applies the same chip 14 completion to a block the caller has built in the template's layout.
// The clear mode is settled with no cursor, and that happens before any word of the block is
// changed.
void cilEmitBltC14State(CilBltArgs *d, uint32_t *block, __CilDevice *device)
{
    CompleteC14(d, block, device, resSyncClearModeC14(device, d->dstResource, d->dstSubresource, nullptr));
}

// Emits the whole draw. A null cursor means reserve, commit and apply the per-draw flush options
// here; otherwise the block goes to *cursor, where the caller must have reserved enough room, and
// the commit is left to the caller.
HRESULT cilEmit3DBlt(__CilDevice *device, CilBltArgs *d, uint32_t **cursor)
{
    __CmDevice *head = device->cm;
    CilAllocRecord *state = &device->stateBuffer;
    if (!head || !state->handle)
        return 0x80004005;
    // Stays set for the whole emission, so every return below this line has to clear it.
    device->blitInProgress = 1;
    const uint32_t chip = cilDeviceChipCode(device);
    const bool chip14 = chip == 14;
    const uint32_t program = cilBltProgramOffset(device, d);
    CilResource *src = d->srcResource, *dst = d->dstResource;
    // Decided once and remembered, so the releases at the end match the holds even if the calls in
    // between change the resources' state.
    const bool keepSource = KeepSource(d), keepDestination = KeepDestination(d);

    // The destination's fast-clear mode is settled before the block is
    // reserved (settling may run its own passes).
    const uint32_t clearMode =
        chip14 ? resSyncClearModeC14(device, dst, d->dstSubresource, cursor) : 0;
    uint32_t *start = nullptr;
    if (!cursor) {
        __CmSpaceRequest space = {};
        // The base size covers the template and what follows it; each hold adds its own reference
        // dwords.
        space.count = kBlockDwords + (keepSource ? kResReferenceDwords : 0) +
                      (keepDestination ? kResReferenceDwords : 0);
        space.writePointer = &start;
        // No hold has been taken at this point, so there are no references to give back.
        if (FAILED(cmGetSpace(head, &space)) || !start) {
            device->blitInProgress = 0;
            return 0x80004005;
        }
    } else {
        // Read only after the clear mode is settled, because that call receives the cursor and may
        // move it.
        start = *cursor;
    }
    uint32_t *at = start;
    if (!cursor && device->options.QxGDW_FlushPipePerDraw)
        cilWriteBatchStart(device, &at);
    if (keepSource)
        Hold(device, src, d->srcSubresource, &at, cursor != nullptr);
    if (keepDestination)
        Hold(device, dst, d->dstSubresource, &at, cursor != nullptr);
    engEmitSyncPoint(device, &at);

    // The state area's range and the program.
    uint32_t *t = device->bltTemplate;
    // These writes go to the device's template, not to a copy, and are repeated for each draw so
    // that the addresses follow the current state buffer. The range ends at e - 1, its last byte.
    const uint32_t a = state->gpuAddress, e = a + kBltStateRangeBytes;
    const uint32_t mask = engStateRangeMask(a, e);
    t[9] = t[98] = a;
    t[95] = a & ~0xFFu;
    t[96] = mask;
    t[104] = e - 1;
    // Whatever the low 12 bits were, they end as 0x01C: 0x12345FFF becomes 0x1234501C.
    t[102] = (t[102] & 0xFFFFF01Cu) | 0x1C;
    t[141] = a + program;

    // Word indexes count from here, not from start, because a batch start, holds and the sync
    // point may come first.
    uint32_t *block = at;
    std::memcpy(block, t, kEngBltTemplateBytes);
    EngBltSurface srcSurface, dstSurface;
    bltDescribe(&srcSurface, src, d->srcSubresource, d->srcSlice, d->srcFormat);
    bltDescribe(&dstSurface, dst, d->dstSubresource, d->dstSlice, d->dstFormat);
    EngBltParams params = {};
    std::memcpy(params.srcBox, d->srcBox, sizeof params.srcBox);
    std::memcpy(params.dstBox, d->dstBox, sizeof params.dstBox);
    std::memcpy(params.clipRect, d->clipRect, sizeof params.clipRect);
    params.pointFilter = d->pointFilter;
    params.colorKey = d->colorKey, params.colorKeyHigh = d->colorKeyHigh;
    params.flags = d->flags, params.flags2 = d->flags2;
    params.srcSlice = d->srcSlice, params.dstSlice = d->dstSlice;
    if (d->flags & kEngBltTinyValues) {
        // The internal one-pixel blit keeps its two values in the
        // destination's first slice entry.
        std::memcpy(params.tinyValues, bltSlice(dst, d->dstSubresource, 0)->clearValue, 8);
    }
    // Has to precede the edits below: words such as 261, 290 and 307 are changed in place and
    // would lose those bits if the engine code ran later.
    engBuildBltCommands(block, chip14, &srcSurface, &dstSurface, &params);

    // The per-draw counter, into the state buffer's own reserved bytes.
    if (device->options.QxGDW_SendPerDrawCounter) {
        block[341] = chip14 ? 0x43005801 : 0x43000001;
        Reference(device, block, 342, state, kDrawCounterOffset, 90, 1);
        block[342] = a + kDrawCounterOffset;
        // The low 32 bits of the counter are sent, and it is raised afterwards, so a draw carries
        // the value from before its own increment.
        block[343] = static_cast<uint32_t>(device->drawCounter);
        block[344] = 0xFFFFFFFF;
        device->drawCounter++;
    }

    // A source kept in the split-alpha layout is fetched through it.
    if (src->layout & kResLayoutCompressionMask)
        block[290] |= 1u << 15;

    // Fast-clear inputs of the source.
    const CilSliceEntry *srcFirst = &Sub(src, d->srcSubresource)->slices[0];
    // The two source cases exclude each other and set opposite bits in word 290: this one turns
    // bit 14 on and bit 13 off, the tagged one the reverse. Here the clear value comes from slice
    // entry 0; a tagged source uses the entry of the slice being read.
    if ((d->flags & kBltDepthStaging) && (srcFirst->clearFlags & 1) && !(srcFirst->clearFlags & 2)) {
        block[261] = (block[261] & 0xFF0FFFFFu) | 0x1000000u;
        block[290] = (block[290] | 0x4000u) & ~0x2000u;
        block[269] = 0x24034650;
        std::memcpy(block + 270, srcFirst->clearValue, 16);
    } else if (src->state & kResStateColorTags) {
        block[261] = (block[261] & 0xFF0FFFFFu) | 0x1000000u;
        block[290] = (block[290] | 0x2000u) & ~0x4000u;
        block[269] = 0x24034650;
        std::memcpy(block + 270, bltSlice(src, d->srcSubresource, d->srcSlice)->clearValue, 16);
    }

    // The destination's clear state.
    const CilSliceEntry *dstFirst = &Sub(dst, d->dstSubresource)->slices[0];
    const bool taggedTarget = dst->state & kResStateColorTags;
    if (taggedTarget || (d->flags & (kBltUniformValue | kBltClearedTarget))) {
        block[322] |= 0x40000;
        block[330] = 0x24035924;
        std::memcpy(block + 331, dstFirst->clearValue, 16);
        // A target marked only as cleared gets the clear value above but not this bit. Chips 14
        // and 16 have it at bit 28, the others at bit 6.
        if (taggedTarget || (d->flags & kBltUniformValue))
            block[307] |= chip == 16 || chip14 ? 0x10000000u : 0x40u;
    }
    if (d->flags & kBltUniformValue) {
        block[71] = device->regDefaultCount > 12 ? device->regDefaults[12] : 0;
        block[73] = 0xFFFFF000;
        // The program's first four instructions: the value's channels into
        // temporaries 9-11 and 8 (behind chip 14's lead instruction).
        block[40] = 0x41440007;
        uint32_t clear[4], value[4] = {};
        std::memcpy(clear, dstFirst->clearValue, sizeof clear);
        UniformValue(device, dst->format, clear, value);
        // Values go to words 42, 44, 46 and 48, and the fixed second half of each instruction to
        // the word after it.
        for (uint32_t c = 0; c < 4; c++) {
            block[42 + 2 * c] = value[c];
            block[43 + 2 * c] = kEngBltUniformBody[c][1];
        }
    }

    // A multisample companion read as a depth source.
    const bool resolveSource = (d->flags & kBltDepthStaging) && (src->layout & kResLayoutMsaaCompanion) &&
                               (Sub(src, d->srcSubresource)->stateWord & kSubStateInitialClear);
    const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
    if (chip14) {
        CompleteC14(d, block, device, clearMode);
    } else if (resolveSource && !(chipFlags & 0x10300)) {
        const uint32_t surfaceConstant = device->chipLimits ? device->chipLimits->words[kCilLimitChipValue] : 0;
        // With a limit value of 47 the sum is 764, or 0x2FC, and the word becomes 0x24000AFC.
        block[234] = 0x24000800 | (((surfaceConstant << 4) + 12) & 0x3FC);
        // Four samples have code 3, so the word is 0x180 | 0x50 = 0x1D0.
        block[235] = bltSampleCode(src->sampleCount) << 7 | 0x50;
    }

    // The chip-14 pixel pipe.
    if (chip14) {
        // Each byte keeps its top two bits while its low six become the byte's own number, so
        // 0xFFFFFFFF turns into 0xC3C2C1C0.
        block[137] = (block[137] & 0xC3C2C1C0u) | 0x03020100u;
        block[135] = (block[135] & 0x1FFFu) | 0x10408000u;
        block[298] = (block[298] & 0xFF7FFFFFu) | 0x1000000u;
        block[305] = (block[305] & ~0x8u) | 0x10u;
    }

    // The addresses the kernel patches.
    Reference(device, block, 9, state, 0, 55, 1);
    if (d->flags & kEngBltColorKey) {
        // On chip 14 the patched places lie 8 bytes further on, behind the lead instruction. Word
        // 72 stays at 768, as it gives the program's start.
        const uint32_t shift = chip14 ? 8 : 0;
        Reference(device, block, 41, state, 768 + shift, 90, 1);
        Reference(device, block, 51, state, 872 + shift, 90, 1);
        Reference(device, block, 57, state, 920 + shift, 90, 1);
        Reference(device, block, 72, state, 768, 53, 0);
        block[41] = a + 768 + shift, block[51] = a + 872 + shift, block[57] = a + 920 + shift;
        block[72] = a + 768;
    }
    if (d->programOffset) {
        // A caller's program: the pixel code range moves to it.
        block[71] = device->regDefaultCount > 12 ? device->regDefaults[12] : 0;
        block[73] = 0xFFFFF000;
        Reference(device, block, 72, state, d->programOffset, 53, 0);
        block[72] = a + d->programOffset;
    }
    if (d->flags & kBltUniformValue) {
        const uint32_t shift = chip14 ? 8 : 0;
        Reference(device, block, 41, state, kBltProgramUniform + shift, 90, 1);
        Reference(device, block, 72, state, kBltProgramUniform, 53, 0);
        block[41] = a + kBltProgramUniform + shift;
        block[72] = a + kBltProgramUniform;
    }
    CilSliceEntry *dstSlice = bltSlice(dst, d->dstSubresource, d->dstSlice);
    // Rounded like the sliceOffset in bltDescribe, so that the reference agrees with the surface
    // words built from it.
    const uint32_t dstOffset = dst->state & kResStateBlockUnits ? dstSlice->offset & ~0x3FFFu : dstSlice->offset;
    Reference(device, block, d->flags & kBltDepthStaging ? 227 : 226, bltSubAllocation(dst, d->dstSubresource),
              dstOffset, DestinationKind(d->flags), 1);
    Reference(device, block, 112, state, kBltProgramNull, 61, 0);
    block[112] = a + kBltProgramNull;
    Reference(device, block, 141, state, program, 62, 0);
    const CilAllocRecord *srcAlloc = bltSubAllocation(src, d->srcSubresource);
    const uint32_t srcOffset = SourceOffset(src, d->srcSubresource, d->srcSlice);
    Reference(device, block, 283, srcAlloc, srcOffset, 90, 0);
    // Word 62 is the copy of word 287 made by CompleteC14, so it needs a reference of its own.
    if (chip14)
        Reference(device, block, 62, srcAlloc, srcOffset, 63, 0);
    Reference(device, block, 287, srcAlloc, srcOffset, 63, 0);
    Reference(device, block, 362, srcAlloc, srcOffset, 90, 0);
    block[283] = block[362] = srcAlloc->gpuAddress + srcOffset;
    // The state range appears twice: as base and mask in words 95 and 96, and as base and last
    // byte in words 98 and 104. The length passed must be the one used when the template was
    // filled.
    EmitResourceReference(53, SvcOf(state), head, 0, block, 54, 0, 0, 95, kBltStateRangeBytes, 96);
    EmitResourceReference(55, SvcOf(state), head, 0, block, 55, 0, 0, 98, kBltStateRangeBytes, 104);
    at = block + kEngBltTemplateWords;
    // The pixel stage back as the clients' draws run it: switched on, the
    // blit's fixed texture fetch off (no client draw writes that bit).
    *at++ = MakeRegisterPacketHeader(0, 1, 13, 0);
    *at++ = kBltPixelStageOn;

    resRefreshBindings(device, dst, &at, 1);
    // End-of-draw markers of the draw's reference kinds, on a skipped dword.
    static constexpr uint32_t kMarkerKinds[] = {55, 61, 62, 63, 65, 57};
    // The 6 is the length of kMarkerKinds and has to change with it. Kinds 57 and 65 are what
    // DestinationKind returns for a plain depth and a plain colour target.
    cilBarePatches(device, &at, kMarkerKinds, 6, 0);
    if (taggedTarget || (d->flags & kBltUniformValue))
        engEmitFullSync(device, 0, &at);

    if (!cursor) {
        // The length runs from start, so it includes whatever was written ahead of the template
        // copy.
        cmCommit(head, 0, static_cast<uint32_t>(at - start));
        if (device->options.QxGDW_KickOffPerDraw) {
            cmFlushAll(head);
            if (device->clientCode != 0x40000 && cilModelFlush && !cilModelNoFlush)
                cilModelFlush(0);
        }
        if (device->options.QxGDW_WaitChipIdlePerDraw)
            cilFlushAllGpus(device);
    } else {
        *cursor = at;
    }
    if (keepSource)
        resAddBindRef(src, 0);
    if (keepDestination)
        resAddBindRef(dst, 0);
    // Assigned on each successful draw, so an ordinary blit also resets a flag left by an earlier
    // one.
    device->syncPending = d->flags & (uint32_t(kEngBltTinyValues) | kBltDepthStaging) ? 1 : 0;
    // The blit drew with its own targets, shaders and raster state: like a
    // pass, it makes the client's next draw emit its whole state again.
    device->passSerial++;
    device->blitInProgress = 0;
    return S_OK;
}
