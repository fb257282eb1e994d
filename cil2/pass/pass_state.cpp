// The state of the internal passes: entering and leaving the pass mode,
// cache flushes, the colour and depth targets of a pass, its target control
// and depth-test words, the references of every allocation of a resource
// and the dirty marks of the bindings a pass wrote.
#include "pass/slots_private.h"
#include "resource/format.h"
#include "view/view.h"

namespace
{

// Writes the command words that move a device into and out of its internal passes and describe the
// surfaces a pass draws to. Most functions take a cursor, write register headers with their values
// there and advance it, so the caller must have reserved enough room. An address word is written
// first and then handed to Reference, which ties it to its allocation. The depth entry points
// share one route: TargetsOf picks the resources and EmitDepthTargets writes them. The last two
// functions serve the end of a pass: one references the tagged allocations of a resource, the
// other sets device masks for the bindings to prepare again.
constexpr uint32_t kKindHiz = 56, kKindDepth = 57, kKindStencil = 59, kKindColor = 65, kKindCompanion = 66,
                   kKindCompression = 71;
constexpr uint32_t kFlushC = 0x18040000;

bool StateChip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

// The slice offset is relative to its allocation. With no record the result is the bare offset.
uint32_t SliceAddress(const CilResource *r, const CilAllocRecord *record, const CilSliceEntry &e)
{
    (void)r;
    return (record ? record->gpuAddress : 0) + e.offset;
}

// Returns nullptr for whatever is out of range, so callers test one pointer instead of each index.
// A volume has one entry per depth slice, and a depth of 0 counts as 1. Other kinds have a single
// entry: slice 3 is found in a volume of depth 4, while an array texture accepts slice 0 only and
// selects its array slice through n.
const CilSliceEntry *SliceOf(const CilResource *r, uint32_t n, uint32_t slice)
{
    if (!r || !r->subresources || n >= r->subresourceCount || !r->subresources[n].slices)
        return nullptr;
    const CilSubresource &s = r->subresources[n];
    const uint32_t entries = r->kind == kResKindVolume ? (s.depth ? s.depth : 1) : 1;
    return slice < entries ? &s.slices[slice] : nullptr;
}

// The word must already lie in the command stream, since the list entry is tied to that position.
// A record without a handle gets no entry, and the address word then stays as written.
void Reference(__CilDevice *device, uint32_t kind, const CilAllocRecord *record, uint32_t index,
               uint32_t offset, uint32_t *word)
{
    if (record && record->handle)
        AddAllocationListEntry(kind, device->cm, word, SvcOf(record), index, 1, offset, 0);
}

// The multisample layout flag must be set as well as the pointer; a companion on a resource
// without the flag is ignored.
CilResource *DepthCompanionOf(const CilResource *r)
{
    return r && (r->layout & kResLayoutMultisample) && r->depthSide ? r->depthSide->msaaCompanion : nullptr;
}

// The three depth targets of a pass, with their values taken from a view's
// descriptor for its slice 0.
struct DepthTargets {
    // A null pointer here makes EmitDepthTargets switch that target off.
    CilResource *d = nullptr, *h = nullptr, *st = nullptr;
    uint32_t n = 0;                  // sub-resource
    const uint32_t *words = nullptr; // the view's words, for slice 0
};

// Sorts a resource into depth, stencil and hierarchical depth. A stencil-only resource fills st
// and leaves d and h null. A depth resource fills d and takes st from its stencil companion.
DepthTargets TargetsOf(CilResource *r, uint32_t n)
{
    DepthTargets t;
    t.n = n;
    const bool depth = r->usage & kResUsageDepth;
    t.d = depth ? r : nullptr;
    t.st = (r->usage & kResUsageStencil) && !depth ? r
           : r->depthSide                          ? r->depthSide->stencilCompanion
                                                   : nullptr;
    // With a multisample companion the pass draws to the companions instead. The stencil then
    // needs a companion of its own, otherwise st becomes null and stencil is switched off.
    if (CilResource *c = DepthCompanionOf(r)) {
        t.d = depth ? c : nullptr;
        t.st = t.st ? DepthCompanionOf(t.st) : nullptr;
    }
    // This has to follow the swap above, because the hierarchical buffer must belong to the
    // surface that ended up in d.
    t.h = t.d && t.d->depthSide ? t.d->depthSide->hizCompanion : nullptr;
    return t;
}

// Each of the three targets is written in full or switched off with a zero, so nothing from an
// earlier pass stays bound. The output is at most 18 words: 3 for hierarchical depth, 9 plus 2 for
// depth with a clear value, and 4 for stencil. Where view words are given they replace the
// computed values, but the references still use the slice 0 entry.
void EmitDepthTargets(__CilDevice *device, const DepthTargets &t, uint32_t **at)
{
    const uint32_t *v = t.words;
    if (const CilSliceEntry *e = SliceOf(t.h, t.n, 0)) {
        const CilSubresource &s = t.h->subresources[t.n];
        const CilAllocRecord *record = HoldingRecord(t.h, t.n);
        uint32_t *w = *at;
        w[0] = 0x2401181C;
        w[1] = v ? v[23] : (SliceAddress(t.h, record, *e) / kTileBytes) & 0x3FFFF;
        // Bit 0 is set, the width in units of 8 rounded up starts at bit 1, and the slice units
        // start at bit 8. A width of 100 gives 13, so with 5 slice units the word is 1 | 26 | 1280
        // = 1307.
        w[2] = v ? v[24] : 1 | (((s.width + 7) / 8) & 0x7F) << 1 | (s.sliceUnits & 0x3FFF) << 8;
        Reference(device, kKindHiz, record, 0, e->offset, w + 1);
        *at = w + 3;
    } else {
        PassPut(at, 0x24001820);
        PassPut(at, 0);
    }
    if (const CilSliceEntry *e = SliceOf(t.d, t.n, 0)) {
        const CilSubresource &s = t.d->subresources[t.n];
        const CilAllocRecord *record = HoldingRecord(t.d, t.n);
        const CilResource *owner = t.d;
        uint32_t *w = *at;
        w[0] = 0x24001C18;
        w[1] = v ? v[29] : resDepthEncoding(owner);
        w[2] = 0x24031C28;
        // Bit 0 is forced on whether the remaining bits come from the view or from the
        // sub-resource.
        w[3] = 1 | (v ? v[31] : (s.tilesAcross & 0x7F) << 1);
        w[4] = v ? v[34] : (SliceAddress(t.d, record, *e) / kTileBytes) & 0x3FFFF;
        w[5] = v ? v[35] : s.sliceUnits & 0x3FFFF;
        w[6] = v ? v[36] : resSliceLayoutBits(*e);
        w[7] = 0x24001C40;
        // The sample code sits in bits 7 to 9 and the initial-clear state in bit 0. Code 2 with
        // that state set gives 256 | 1 = 257.
        w[8] =
            v ? v[38] : (resSampleCode(owner) & 7) << 7 | ((s.stateWord & kSubStateInitialClear) ? 1u : 0u);
        Reference(device, kKindDepth, record, 0, e->offset, w + 4);
        *at = w + 9;
        // The clear value comes from the slice entry even when the view supplied the other words.
        // Its first four bytes are copied as raw bits, without conversion.
        if (e->clearFlags & 1) {
            uint32_t first;
            __builtin_memcpy(&first, e->clearValue, 4);
            PassPut(at, 0x24001C14);
            PassPut(at, first);
        }
    } else {
        PassPut(at, 0x24001C28);
        PassPut(at, 0);
    }
    if (const CilSliceEntry *e = SliceOf(t.st, t.n, 0)) {
        const CilSubresource &s = t.st->subresources[t.n];
        const CilAllocRecord *record = HoldingRecord(t.st, t.n);
        uint32_t *w = *at;
        w[0] = 0x24021C1C;
        w[1] = v ? v[41] : (SliceAddress(t.st, record, *e) / kTileBytes) & 0x3FFFF;
        // The outer parentheses matter: bit 0 is added to the view's word as well as to the
        // computed one. With 3 tiles across and 2 slice units the computed word is 1 | 6 | 256 =
        // 263.
        w[2] = 1 | (v ? v[43] : (s.tilesAcross & 0x3F) << 1 | (s.sliceUnits & 0x3FFFF) << 7);
        w[3] = v ? v[46] : resSliceLayoutBits(*e);
        Reference(device, kKindStencil, record, 0, e->offset, w + 1);
        *at = w + 4;
    } else {
        PassPut(at, 0x24001C20);
        PassPut(at, 0);
    }
}

// Writes one depth-test value followed by a closing word. On chip 14 an extra word goes between
// them when the selector differs from the last one and writeSelector allows it.
void DepthWord(__CilDevice *device, uint32_t value, uint32_t selector, bool writeSelector, uint32_t **at)
{
    PassPut(at, 0x24005804);
    PassPut(at, value);
    if (StateChip14(device)) {
        // Bit 31 marks the field as filled, so selector 0 is remembered as 0x80000000 and differs
        // from a field that holds 0.
        const uint32_t remembered = selector | 0x80000000u;
        if (device->lastDepthSelector != remembered) {
            device->lastDepthSelector = remembered;
            if (writeSelector)
                PassPut(at, 0x54005803);
        }
    }
    PassPut(at, 0x54401001);
}

} // namespace

// Entering writes two words, the mode header and its value. Leaving also syncs, writes flush words
// on both sides of the mode change, counts the pass and patches the target references. The two
// calls are therefore not mirror images, and the cursor needs much more room on leaving.
void engEmitPassState(uint32_t leave, __CilDevice *device, uint32_t **at)
{
    const uint32_t client = device->clientCode;
    const bool ownModes =
        client == kCilClientOpenGL || client == kCilClientD3D9Internal || client == kCilClientD3D9;
    // Two pairs of modes exist, chosen by client. An OpenGL device enters with 52 and leaves with
    // 60; a client outside the three listed uses 53 and 61. Both calls must see the same client
    // code for the pair to match.
    const uint32_t mode = leave ? (ownModes ? 60 : 61) : (ownModes ? 52 : 53);
    if (!leave) {
        PassPut(at, 0x24000000);
        PassPut(at, mode);
        return;
    }
    engEmitSyncPoint(device, at);
    for (uint32_t word : {0x54001408u, 0x54001803u, 0x54001808u, 0x54001C03u})
        PassPut(at, word);
    if (StateChip14(device))
        PassPut(at, 0x54005803);
    PassPut(at, 0x24000000);
    PassPut(at, mode);
    PassPut(at, 0x54001C04);
    PassPut(at, 0x54001804);
    // Advances only on leaving, so one enter and leave pair counts once.
    device->passSerial++;
    // Every bound target is referenced again by the next draw.
    static constexpr uint32_t kRebind[] = {56, 57, 58, 59, 60, 65, 66, 71};
    // The 8 is the length of kRebind and must change with it. The list holds the six kinds used
    // for references in this file, plus 58 and 60. A new target kind added above probably belongs
    // here too.
    cilBarePatches(device, at, kRebind, 8, 0);
}

// Each mask bit adds its own group of words, and groups combine in ascending bit order: mask 5
// writes the groups of bits 0 and 2. With a cursor the words go into the caller's space and the
// caller commits them. Without one the function reserves and commits its own, and returns silently
// if there is no command stream or no space.
void engEmitCacheFlushMask(__CilDevice *device, uint32_t mask, uint32_t **cursor)
{
    uint32_t *own = nullptr;
    if (!cursor) {
        if (!device->cm)
            return;
        __CmSpaceRequest request = {};
        request.count = kEngCacheFlushDwords;
        request.writePointer = &own;
        if (FAILED(cmGetSpace(device->cm, &request)) || !own)
            return;
    }
    uint32_t **at = cursor ? cursor : &own;
    // The cursor moves as words are written, so the start is kept to work out the length for the
    // commit below.
    uint32_t *start = *at;
    const bool c14 = StateChip14(device);
    if (mask & 1)
        for (uint32_t word : {0x54001408u, 0x54001803u, 0x54001804u})
            PassPut(at, word);
    if (mask & 2) {
        engEmitSyncPoint(device, at);
        for (uint32_t word : {0x54001808u, 0x54001C03u, 0x54001C04u})
            PassPut(at, word);
    }
    if (mask & 4)
        PassPut(at, 0x54005803);
    if (mask & 8) {
        for (uint32_t engine : {5u, 8u}) {
            // Engine 8 needs these two words ahead of its fence on either kind of chip; engine 5
            // has none.
            if (engine == 8) {
                PassPut(at, 0x54000802);
                PassPut(at, 0x54000801);
            }
            __CilEngineFences &f = device->fences;
            // Chip 14 tracks each engine with counters. The fence value is raised first and the
            // wait value set equal to it, so 6 becomes 7 in both before the words are emitted.
            if (c14) {
                f.fenceValues[engine]++;
                f.waitValues[engine] = f.fenceValues[engine];
                engEmitFenceC14(device, engine, at);
                engEmitFlushC14(engine, device, at);
            } else {
                engEmitFence(device, engine, at);
                PassPut(at, kFlushC);
                // Once the fence and flush are in the stream, the engine's pending bit is dropped:
                // 0x20 for engine 5, 0x100 for engine 8.
                f.pendingWaitMask &= ~(1u << engine);
            }
        }
    }
    // Only space reserved here is committed here. Committing a caller's space would end its
    // reservation too early.
    if (!cursor)
        cmCommit(device->cm, 0, uint32_t(*at - start));
}

// Binds one slice as target 0 and switches targets 1 to 7 off. Arguments are checked before the
// first write, so E_INVALIDARG leaves the cursor untouched. At most 32 words are written: 17 for
// the target, 5 for a clear colour, 6 for the companion and 4 for the compression range.
HRESULT engEmitPassColorTarget(__CilDevice *device, const CilPassTargetRequest *request, uint32_t **at)
{
    CilResource *r = request ? request->resource : nullptr;
    const CilSliceEntry *e = r ? SliceOf(r, request->subresource, request->slice) : nullptr;
    if (!e || !at || !*at)
        return E_INVALIDARG;
    const CilSubresource &s = r->subresources[request->subresource];
    const CilAllocRecord *record = HoldingRecord(r, request->subresource);
    CilResource *c = request->companion;
    const CilSliceEntry *ce = c ? SliceOf(c, request->companionSubresource, 0) : nullptr;
    // The clear flag and colour come from the companion when its sub-resource is marked
    // fast-cleared, otherwise from the resource's own slice.
    const CilSliceEntry *cleared =
        ce && (c->subresources[request->companionSubresource].stateWord & kSubStateFastClear) ? ce : e;
    // A nonzero reserved field in the slice entry overrides the resource's format in the target
    // word.
    const uint32_t format = e->reserved ? e->reserved : r->format;
    const bool tiled = r->layout & kResLayoutTiled;

    uint32_t *w = *at;
    w[0] = 0x2400587C;
    w[1] = SliceAddress(r, record, *e) & ~0x3Fu;
    Reference(device, kKindColor, record, 0, e->offset, w + 1);
    // The unit depends on the layout. A linear surface gives its byte pitch divided by 64, so 4096
    // bytes become 64. A tiled one gives its width in pixels, or 1 << log2Width when it has no
    // slice units, so a log2Width of 8 gives 256.
    uint32_t pitch = !tiled ? s.pitch / 64 : s.sliceUnits ? s.width : 1u << (e->log2Width & 31);
    const uint32_t client = device->clientCode;
    // For these two clients a rotation of 2 or 4 swaps the axes, so the height takes the place of
    // the width. A linear surface keeps its byte pitch.
    if ((client == kCilClientD3D9Internal || client == kCilClientOther) &&
        (r->rotation == 2 || r->rotation == 4))
        pitch = !tiled ? s.pitch / 64 : s.sliceUnits ? s.height : 1u << (e->log2Height & 31);
    w[2] = 0x2400589C;
    w[3] = pitch & 0x1FFF;
    w[4] = 0x240059E4;
    w[5] = s.sliceUnits & 0xFFFFFF;
    w[6] = 0x240059C4;
    // Bit 29 marks a surface that is not tiled.
    w[7] = resSliceLayoutBits(*e) << 9 | (tiled ? 0 : 1u << 29);
    w[8] = 0x240759A4;
    // Bit 0 enables the target, bits 1 to 8 hold the format, bit 9 sRGB and bits 10 to 13 the four
    // channel writes, all on. Format 21 without sRGB and with a norm kind of 0 gives 0x83C2B.
    uint32_t target = 1 | (format & 0xFF) << 1 | ((r->layout & kResLayoutSrgb) ? 1u << 9 : 0) | 0xFu << 10 |
                      1u << 19 | fmtGetNormKind(r->format) << 20;
    const uint32_t packing = (r->layout & kResLayoutCompressionMask) >> kResLayoutCompressionShift;
    if (packing)
        target |= 1u << 23 | (packing == 2 ? 1u << 24 : 0);
    // Nothing above sets bit 18, so this XOR turns it on: 0x83C2B becomes 0xC3C2B. The bit
    // announces the clear colour written further down.
    if (cleared->clearFlags & 1)
        target ^= 1u << 18;
    w[9] = target;
    // The header in w[8] opens a run of eight values, one per target. The seven zeros leave
    // targets 1 to 7 off, just as engEmitPassColorTargets writes a zero for a missing view.
    for (uint32_t i = 10; i < 17; i++)
        w[i] = 0;
    *at = w + 17;
    if (cleared->clearFlags & 1) {
        uint32_t values[4];
        __builtin_memcpy(values, cleared->clearValue, 16);
        PassPut(at, 0x24035924);
        for (uint32_t v : values)
            PassPut(at, v);
    }
    if (ce) {
        const CilSubresource &cs = c->subresources[request->companionSubresource];
        const CilAllocRecord *companionRecord = HoldingRecord(c, request->companionSubresource);
        w = *at;
        w[0] = 0x240058BC;
        // The companion address is cut to a multiple of 0x4000, while the colour address above
        // needs only 64 bytes.
        w[1] = SliceAddress(c, companionRecord, *ce) & ~0x3FFFu;
        Reference(device, kKindCompanion, companionRecord, 0, ce->offset, w + 1);
        w[2] = 0x240058DC;
        // Packs the tile position, the log2 sizes and the tiles across. Position (3, 2), log2
        // sizes 1 and 0 and 4 tiles across give 3 | 256 | 16384 | 8388608 = 8405251.
        w[3] = (ce->tileX & 0x7F) | (ce->tileY & 0x7F) << 7 | (ce->log2Width & 7) << 14 |
               (ce->log2Height & 7) << 17 | (cs.tilesAcross & 0x3FF) << 21;
        w[4] = 0x240058FC;
        w[5] = cs.sliceUnits & 0x1FFF;
        *at = w + 6;
    }
    const CilSideAllocRecord *cr = r->colorSide ? r->colorSide->compressRecord : nullptr;
    // Compression ranges are kept per sub-resource. The address is stored in units of 32 bytes and
    // the size in units of 8, so a range of 65536 bytes is written as 8192.
    if (cr && cr->ranges) {
        const CilRange &range = cr->ranges[request->subresource];
        w = *at;
        w[0] = 0x2400591C;
        w[1] = (cr->record.gpuAddress + range.offset) / 32;
        Reference(device, kKindCompression, &cr->record, 0, range.offset, w + 1);
        w[2] = 0x24005920;
        w[3] = (range.size / 8) & 0x3FFFF;
        *at = w + 4;
    }
    return S_OK;
}

// Binds up to eight views at the slice named by the set. The result is 1 when a compression range
// was written and 0 otherwise. At most 172 words are needed: 21 for each of the eight targets and
// 4 for the range.
uint32_t engEmitPassColorTargets(__CilDevice *device, const CilPassTargetSet *set, uint32_t **at)
{
    int32_t firstCompanion = -1;
    uint32_t firstSub = 0;
    for (uint32_t i = 0; i < 8; i++) {
        // Registers of neighbouring targets lie 4 bytes apart, so this offset is added to each
        // header.
        const uint32_t r4 = i * 4;
        const CilView *v = set->views[i];
        CilResource *r = v ? v->resource : nullptr;
        const uint32_t mips = r && r->mipCount ? r->mipCount : 1;
        // Array slices are separate sub-resources; volume slices are entries within one. With a
        // first sub-resource of 1, 5 mips and slice 2, an array uses sub-resource 11 and entry 0,
        // while a volume uses sub-resource 1 and entry 2.
        const uint32_t n = r ? v->firstSubresource + (set->volume ? 0 : set->slice * mips) : 0;
        const uint32_t entry = set->volume ? set->slice : 0;
        const CilSliceEntry *e = r ? SliceOf(r, n, entry) : nullptr;
        // A missing view or an out-of-range slice still writes its target word as 0, so an older
        // target does not stay enabled.
        if (!e) {
            PassPut(at, 0x240059A4 + r4);
            PassPut(at, 0);
            continue;
        }
        const CilAllocRecord *record = HoldingRecord(r, n);
        const CilSubresource &s = r->subresources[n];
        CilResource *c =
            r->colorSide && (r->layout & kResLayoutMultisample) ? r->colorSide->msaaCompanion : nullptr;
        const CilSliceEntry *ce = c ? SliceOf(c, n, entry) : nullptr;
        // The view's address and layout words describe slice 0. For later slices they are worked
        // out from the slice entry, while pitch, format and slice units are still taken from the
        // view.
        const bool first = set->slice == 0;
        const CilSliceEntry *cleared = (s.stateWord & kSubStateFastClear) || !ce ? e : ce;

        uint32_t *w = *at;
        w[0] = 0x2400587C + r4;
        w[1] = first ? v->Word(kCilRtvAddress) : SliceAddress(r, record, *e) & ~0x3Fu;
        Reference(device, kKindColor, record, i, e->offset, w + 1);
        w[2] = 0x2400589C + r4;
        w[3] = v->Word(kCilRtvPitch);
        w[4] = 0x240059A4 + r4;
        // The view's channel mask and clear bit are removed before the pass's own are put in,
        // otherwise the OR could only add channels. A channel mask of 7 sets bits 10 to 12 and
        // leaves bit 13 off.
        w[5] = (v->Word(kCilRtvFormat) & ~(0xFu << 10 | 1u << 18)) | (set->channelMasks[i] & 0xF) << 10 |
               (cleared->clearFlags & 1) << 18;
        w[6] = 0x240059C4 + r4;
        w[7] = first ? v->Word(kCilRtvLayout)
                     : (v->Word(kCilRtvLayout) & ~(0xFFFFFu << 9)) | resSliceLayoutBits(*e) << 9;
        w[8] = 0x240059E4 + r4;
        w[9] = v->Word(kCilRtvSliceUnits);
        *at = w + 10;
        if (cleared->clearFlags & 1) {
            uint32_t values[4];
            __builtin_memcpy(values, cleared->clearValue, 16);
            // A clear colour takes four registers, hence a step of 16 bytes: target 2 uses header
            // 0x24035944.
            PassPut(at, 0x24035924 + i * 16);
            for (uint32_t value : values)
                PassPut(at, value);
        }
        if (ce) {
            const CilAllocRecord *companionRecord = HoldingRecord(c, n);
            w = *at;
            w[0] = 0x240058BC + r4;
            w[1] =
                first ? v->Word(kCilRtvCompanionAddress) : SliceAddress(c, companionRecord, *ce) & ~0x3FFFu;
            Reference(device, kKindCompanion, companionRecord, i, ce->offset, w + 1);
            w[2] = 0x240058DC + r4;
            // The lower 20 bits hold the slice's position and log2 sizes and are rebuilt; the
            // upper 12 come from the view.
            w[3] = first ? v->Word(kCilRtvCompanionLayout)
                         : (ce->tileX & 0x7F) | (ce->tileY & 0x7F) << 7 | (ce->log2Width & 7) << 14 |
                               (ce->log2Height & 7) << 17 | (v->Word(kCilRtvCompanionLayout) & 0xFFF00000u);
            w[4] = 0x240058FC + r4;
            w[5] = v->Word(kCilRtvCompanionUnits);
            *at = w + 6;
            // There is one compression range for the whole set, and the first target with a
            // companion supplies it.
            if (firstCompanion < 0) {
                firstCompanion = int32_t(i);
                firstSub = n;
            }
        }
    }
    if (firstCompanion < 0)
        return 0;
    const CilResource *r = set->views[firstCompanion]->resource;
    // colorSide cannot be null here, because firstCompanion is set only when a companion was found
    // through it.
    const CilSideAllocRecord *cr = r->colorSide->compressRecord;
    if (!(r->subresources[firstSub].stateWord & 0x8) || !cr || !cr->ranges)
        return 0;
    const CilRange &range = cr->ranges[firstSub];
    // With wholeSlices set, the size covers each slice of the view: 4096 bytes and 6 slices give
    // 24576 / 8 = 3072. A slice count of 0 is treated as 1.
    const uint32_t slices =
        set->wholeSlices && set->views[firstCompanion]->slices ? set->views[firstCompanion]->slices : 1;
    uint32_t *w = *at;
    w[0] = 0x2400591C;
    w[1] = (cr->record.gpuAddress + range.offset) / 32;
    Reference(device, kKindCompression, &cr->record, uint32_t(firstCompanion), range.offset, w + 1);
    w[2] = 0x24005920;
    w[3] = ((range.size * slices) / 8) & 0x3FFFF;
    *at = w + 4;
    return 1;
}

// Always works from the slice 0 entries, as no view words are passed on. It writes no sync point
// and no flush words, unlike engEmitPassDepthView, so a caller that needs them must emit them
// first.
HRESULT engEmitDepthPassTargets(CilResource *resource, __CilDevice *device, uint32_t subresource,
                                uint32_t **at)
{
    if (!resource || !resource->subresources || subresource >= resource->subresourceCount || !at || !*at)
        return E_INVALIDARG;
    EmitDepthTargets(device, TargetsOf(resource, subresource), at);
    return S_OK;
}

// Checks the view and sub-resource before writing, then places the targets between a sync with
// flush words and two closing words.
HRESULT engEmitPassDepthView(__CilDevice *device, const CilView *view, uint32_t slice, uint32_t **at)
{
    if (!view || view->kind != kCilViewDepthStencil || !view->resource || !at || !*at)
        return E_INVALIDARG;
    CilResource *r = view->resource;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    // Computed in 64 bits so that a large slice number cannot wrap around and pass the range check
    // below.
    const uint64_t n = view->firstSubresource + uint64_t(slice) * mips;
    if (!r->subresources || n >= r->subresourceCount)
        return E_INVALIDARG;
    engEmitSyncPoint(device, at);
    for (uint32_t word : {0x54001408u, 0x54001803u, 0x54001808u, 0x54001C03u})
        PassPut(at, word);
    DepthTargets t = TargetsOf(r, uint32_t(n));
    // The view's words carry slice 0 addresses. For other slices the pointer stays null and
    // EmitDepthTargets computes the values.
    if (slice == 0)
        t.words = &view->Word(0);
    EmitDepthTargets(device, t, at);
    PassPut(at, 0x54001C04);
    PassPut(at, 0x54001804);
    return S_OK;
}

// Writes 24 words plus those of the sync point, all through the cursor stored in the state.
void engEmitPassTargetState(const CilPassTargetState *state, __CilDevice *device)
{
    uint32_t **at = state->cursor;
    // Mode 7 counts as 0 in the two later words but gives 3 in the first. With sampleEnable 1 and
    // mode 7 the words are 1 | 6 = 7, then 1 << 4 = 16, then 1025 << 5 = 32800.
    const uint32_t s = state->sampleEnable & 1, m = state->mode & 3,
                   m7 = (state->mode == 7 ? 0 : state->mode) & 3;
    PassPut(at, 0x24001400);
    PassPut(at, s | m << 1);
    PassPut(at, 0x24001404);
    PassPut(at, 0);
    engEmitSyncPoint(device, at);
    PassPut(at, 0x54001408);
    PassPut(at, 0x54001802);
    PassPut(at, 0x24001814);
    PassPut(at, (2 * m7 | s) << 4);
    PassPut(at, 0x24001800);
    PassPut(at, StateChip14(device) ? 0x80000E : 14);
    PassPut(at, 0x24001804);
    PassPut(at, 0xFFFF);
    PassPut(at, 0x54001804);
    PassPut(at, 0x54001808);
    PassPut(at, 0x54001C02);
    PassPut(at, 0x24001C10);
    PassPut(at, 0);
    PassPut(at, 0x24001C00);
    PassPut(at, ((2 * m7 + 1024) | s) << 5);
    PassPut(at, 0x24001C04);
    PassPut(at, 0);
    PassPut(at, 0x54001C04);
    PassPut(at, 0x2400586C);
    PassPut(at, 0);
}

// Writes up to three depth-test values in a fixed order, one for each nonzero switch among first,
// second and final. They share the base g and differ in a marker bit: 0x10, 0x20 or 0x400.
void engEmitPassDepthTest(uint32_t write, uint32_t function, __CilDevice *device, uint32_t selector,
                          uint32_t final, uint32_t first, uint32_t second, uint32_t test, uint32_t **at)
{
    // Bit 3 is set when test is zero. With write 1, function 2 and test 0 the base is 13, so the
    // three values are 29, 45 and 1037 when neither condition below adds a bit.
    uint32_t g = (write & 1) | (function & 3) << 1 | (test ? 0 : 8);
    if (StateChip14(device))
        g |= (selector & 1) << 27;
    if (device->options.QxGDW_DisableD4SmallTrianglePerfFix)
        g |= 1u << 30;
    if (first)
        DepthWord(device, g | 0x10, selector, true, at);
    if (second) {
        // The flush is needed only between two steps; when second runs alone there is nothing
        // before it to flush.
        if (first)
            engEmitCacheFlushMask(device, 4, at);
        // Bit 30 is meant for the first step only, so it is masked out here and in the final
        // value.
        DepthWord(device, (g & ~(0x10u | 0x400u | 1u << 30)) | 0x20, selector, true, at);
    }
    if (final)
        DepthWord(device, (g & ~(0x10u | 0x20u | 1u << 30)) | 0x400, selector, false, at);
}

// Collects the allocations by following the side structures and references each for writing. A
// resource with no tagged allocation, auxiliary record or other match writes nothing and still
// returns S_OK.
HRESULT resReferenceAllAllocations(const CilReferenceAllRequest *request, CilResource *r, __CilDevice *device)
{
    if (!request || !r || !request->cursor)
        return E_INVALIDARG;
    uint32_t **at = request->cursor;
    // Despite its name, count is used as a sub-resource index. It falls back to 0 for a companion
    // that has fewer sub-resources.
    const uint32_t n = request->count;
    bool wrote = false;
    HRESULT status = S_OK;
    auto reference = [&](CilResource *x) {
        // After the first failure the remaining references are skipped, so the first error is the
        // one returned.
        if (!x || FAILED(status))
            return;
        status = resReferenceAllocation(device, x, n < x->subresourceCount ? n : 0, 1, at);
        wrote = true;
    };
    auto colorTagged = [](const CilResource *x) { return x && x->colorSide && x->colorSide->tagRecord; };
    auto depthTagged = [](const CilResource *x) { return x && x->depthSide && x->depthSide->tagRecord; };
    if (r->colorSide) {
        if (colorTagged(r))
            reference(r);
        CilResource *c = (r->layout & kResLayoutMultisample) ? r->colorSide->msaaCompanion : nullptr;
        if (colorTagged(c))
            reference(c);
    }
    if (r->depthSide) {
        // For depth the tagged multisample companion replaces the resource itself; the colour path
        // above references both.
        auto depthSide = [&](CilResource *x) {
            CilResource *c = x && x->depthSide ? x->depthSide->msaaCompanion : nullptr;
            if (depthTagged(c))
                reference(c);
            else if (depthTagged(x))
                reference(x);
        };
        depthSide(r);
        if (r->usage & kResUsageDepth) {
            depthSide(r->depthSide->stencilCompanion);
            // On chip 14 the hierarchical buffer is referenced without a tag test. The companion's
            // buffer is preferred whenever a multisample companion exists.
            if (StateChip14(device)) {
                CilResource *c = DepthCompanionOf(r);
                CilResource *h = c && c->depthSide ? c->depthSide->hizCompanion : r->depthSide->hizCompanion;
                reference(h);
            }
        }
    }
    if (r->auxSide && r->auxSide->record)
        reference(r);
    // The closing word goes out only on request, and only after at least one reference with no
    // failure.
    if (wrote && request->endWord && SUCCEEDED(status))
        PassPut(at, 0x54000000);
    return status;
}

// Marks bindings only when sub-resource n, or its multisample companion, is in the fast-clear
// state. The binding words are bit masks and are ORed in, so marks from other resources are kept.
// r must not be null.
void resMarkBindingsDirty(CilResource *r, uint32_t n, __CilDevice *device)
{
    auto has = [n](const CilResource *x) {
        return x && x->subresources && n < x->subresourceCount &&
               (x->subresources[n].stateWord & kSubStateFastClear);
    };
    auto qualifies = [&](const CilResource *x, const CilResource *companion) {
        return has(x) || ((x && (x->layout & kResLayoutMultisample)) && has(companion));
    };
    auto slots = [device](const CilResource *x) {
        // Only resources usable as textures can be read through these slots.
        if (!x || !(x->usage & kResUsageTexture))
            return;
        device->pixelDescriptorRefresh |= x->bindingWords[kResBindPixelTextures];
        device->vertexDescriptorRefresh |= x->bindingWords[kResBindVertexTextures];
        device->streamRefreshMask |= x->bindingWords[kResBindStreams];
    };
    if (r->colorSide) {
        if (qualifies(r, r->colorSide->msaaCompanion)) {
            device->prepareTargetMask |= r->bindingWords[kResBindColorTargets];
            slots(r);
        }
    } else if (r->depthSide) {
        if (qualifies(r, r->depthSide->msaaCompanion)) {
            device->prepareDepth |= r->bindingWords[kResBindDepth];
            slots(r);
        }
        const CilResource *stencil = r->depthSide->stencilCompanion;
        if (stencil && qualifies(stencil, stencil->depthSide ? stencil->depthSide->msaaCompanion : nullptr)) {
            // The stencil is bound together with its depth resource, so the depth mask comes from
            // r while the texture slots come from the stencil itself.
            device->prepareDepth |= r->bindingWords[kResBindDepth];
            slots(stencil);
        }
    } else if (has(r)) {
        slots(r);
    }
}
