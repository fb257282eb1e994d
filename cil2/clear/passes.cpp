// Drawn clears: one clear draw per array slice, in batches that fit the
// command buffer, and the recording of fast clears in the slice entries
// (and tags) of the targets that take them.
#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "clear/clear_private.h"
#include "pass/pass.h"
#include "surface/surface.h"

using namespace cleardetail;

namespace
{

constexpr uint32_t kClearDrawWord = 0xD4401001;
constexpr uint32_t kPassModeHeader = 0x24000000;

// Sums the submission counts of the contexts that exist. Only a change in the sum matters:
// resEmitClearPasses compares it between batches to learn whether register state must be written
// again. Without a cm the sum is 0.
uint32_t Submissions(const __CilDevice *device)
{
    uint32_t total = 0;
    const __CmDevice *head = device->cm;
    for (uint32_t i = 0; head && i < head->contextCount && i < kCmMaxContexts; i++)
        if (head->contexts[i])
            total += head->contexts[i]->submissions;
    return total;
}

// The command buffer's size in dwords as the front end reports it, else the
// current context's.
uint32_t BufferDwords(const __CilDevice *device)
{
    if (device->commandBufferDwords)
        return device->commandBufferDwords;
    const __CmContext *context = device->cm ? cmCurrentContext(device->cm) : nullptr;
    return context ? context->commandSize : 0;
}

// A value word of a view's register list: the word behind 'header'.
uint32_t ViewListWord(const CilView *v, uint32_t header)
{
    // The bound i + 1 keeps the value word inside the view's words. A header that isn't in the
    // list yields 0, which callers use as the register value without a further check.
    for (uint32_t i = kCilRtvListStart; i + 1 < kCilRenderTargetViewWords; i++)
        if (v->Word(i) == header)
            return v->Word(i + 1);
    return 0;
}

// Accepts a null entry, so callers can pass the result of EntryOf straight in, also for a
// companion that doesn't exist. The view's format is kept beside the value, in the field named
// reserved.
void StoreValue(CilSliceEntry *e, const uint32_t value[4], uint32_t format)
{
    if (!e)
        return;
    std::memcpy(e->clearValue, value, 16);
    e->reserved = format;
}

// Four value words of a depth clear: a 16-bit depth in both halves.
void DepthWords(uint32_t bits, bool sixteen, uint32_t out[4])
{
    // Multiplying by 0x10001 copies the low half into the high half: 0x8000 becomes 0x80008000.
    // The mask comes first, so the product can't exceed 32 bits.
    const uint32_t w = sixteen ? (bits & 0xFFFF) * 0x10001u : bits;
    out[0] = out[1] = out[2] = out[3] = w;
}

bool Sixteen(const CilResource *d)
{
    return DepthKind(d) == 2;
}

// Slots the tag memory takes for a colour fast clear.
bool TagPath(const __CilDevice *device, const CilView *v)
{
    // The view must have a resource and a valid first sub-resource. The product is taken in 64
    // bits so that it can't wrap to a small number. One unit in one slice passes; one unit in two
    // slices gives 2 and takes the register path instead.
    const CilResource *r = v->resource;
    const CilSubresource &s = r->subresources[v->firstSubresource];
    return device->chip && (device->chip->revisionBit & 0x300) && uint64_t(s.sliceUnits) * SlicesOf(v) < 2 &&
           r->colorSide && r->colorSide->tagRecord && r->colorSide->tagRecord->ranges;
}

bool DepthTagPath(const __CilDevice *device)
{
    // Without a profile the id is 0, so the depth clear goes through registers.
    // resEmitDepthFastClear and FastClearExtra both ask here, which keeps the reservation in line
    // with what is emitted.
    const uint32_t id = device->profile ? device->profile->appId : 0;
    return (id == 68 || id == 69) && !Chip14(device);
}

// Fills the tags of every sub-resource a view covers, in the side record.
void FillTags(__CilDevice *device, const CilView *v, CilResource *r, CilSideAllocRecord *side, uint32_t **at)
{
    if (!side || !side->ranges || !r)
        return;
    // The fills stand between two full syncs. FillDwords counts both, so a change to this sequence
    // has to be made there as well.
    engEmitFullSync(device, 0, at);
    for (uint32_t i = 0; i < SlicesOf(v); i++) {
        uint32_t n = 0;
        if (!EntryOf(r, v, i, &n))
            continue;
        // For a volume one fill is enough: the loop ends after its first slice.
        if (r->kind == kResKindVolume && i)
            break;
        resFillBufferRange(device, side, 0, 1, 0, 0, at, n, 0);
    }
    engEmitFullSync(device, 0, at);
}

// Size in dwords of what FillTags emits for the same arguments, with the same early exit of 0. It
// doesn't stop after the first slice of a volume, so there it may count more than is written,
// which a reservation allows.
uint64_t FillDwords(const CilView *v, const CilResource *r, const CilSideAllocRecord *side)
{
    if (!side || !side->ranges || !r)
        return 0;
    uint64_t total = 2 * kCilFullSyncDwords;
    for (uint32_t i = 0; i < SlicesOf(v); i++) {
        uint32_t n = 0;
        if (EntryOf(const_cast<CilResource *>(r), v, i, &n))
            total += resFillBufferRangeDwords(side->ranges[n].size);
    }
    return total;
}

// What the fast-clear recorders may add to the first batch beyond its
// fixed part: their tag fills.
uint64_t FastClearExtra(const __CilDevice *device, const CilClearArgs *a)
{
    // Follows the same conditions as the two recorders: the target's fast bit, the tag path and
    // the companion's side record. If a recorder gains a fill, it must be added here or the first
    // batch outgrows its reservation. The 64 dwords at the end are added even when there are no
    // fills.
    uint64_t extra = 0;
    for (uint32_t i = 0; i < 8; i++) {
        const CilView *v = a->colorViews[i];
        if (!v || !(a->clearControl & (0x100u << i)) || !TagPath(device, v))
            continue;
        extra += FillDwords(v, v->resource, v->resource->colorSide->tagRecord);
        if (CilResource *c = ColorCompanion(v->resource); c && c->colorSide)
            extra += FillDwords(v, c, c->colorSide->tagRecord);
    }
    if ((a->clearControl & kClearDepthFast) && a->depthView && DepthTagPath(device)) {
        CilResource *d = a->depthView->resource;
        CilResource *holder = DepthCompanion(d) ? DepthCompanion(d) : d;
        extra += FillDwords(a->depthView, holder, holder->depthSide ? holder->depthSide->tagRecord : nullptr);
    }
    return extra + 64;
}

} // namespace

// Looks for 0x54005840 in the device's header table and copies up to three consecutive words from
// there, stopping at the table's end. If the table lacks that header, three fixed words are
// written instead.
void cleardetail::PutAuxResetWords(__CilDevice *device, uint32_t **at)
{
    for (uint32_t i = 0; i < device->registerHeaderCount && i < kCilRegisterHeaderCount; i++)
        if (device->registerHeaders[i] == 0x54005840) {
            for (uint32_t j = i; j < i + 3 && j < device->registerHeaderCount; j++)
                Put(at, device->registerHeaders[j]);
            return;
        }
    Put(at, 0x54005840);
    Put(at, 0x54001408);
    Put(at, 0x54001803);
}

// Expects the pass targets to be emitted already, as resEmitClearPasses does. For each flagged
// target it either fills tags or programs the slot's registers, then marks the slice entries as
// holding the clear value. The word 0x24005804 and the closing 0x54005810 come once, after all
// slots. The fast bits are only read here; the caller drops them.
void resEmitColorFastClear(__CilDevice *device, CilClearArgs *a, uint32_t **at)
{
    Put(at, 0x54005803);
    uint32_t lastMultisampleMode = 0;
    bool auxWords = false;
    for (uint32_t i = 0; i < 8; i++) {
        const CilView *v = a->colorViews[i];
        // Bit 8 + i of clearControl belongs to slot i, so slot 3 is tested with 0x800.
        if (!v || !(a->clearControl & (0x100u << i)))
            continue;
        CilResource *r = v->resource;
        CilResource *c = ColorCompanion(r);
        const CilSubresource &s = r->subresources[v->firstSubresource];
        const bool multisample = v->flags & kCilViewFlagMultisample;
        if (TagPath(device, v)) {
            FillTags(device, v, r, r->colorSide->tagRecord, at);
            if (c && c->colorSide)
                FillTags(device, v, c, c->colorSide->tagRecord, at);
        } else {
            // The per-slot registers lie 4 apart: slot 2 uses 0x240059EC for the size and
            // 0x240059AC for the word taken from the view's list.
            Reg(at, 0x240059E4 + 4 * i, s.sliceUnits & 0xFFFFFF);
            Reg(at, 0x240059A4 + 4 * i, ViewListWord(v, 0x250059A5) | 0x43C01);
            if (multisample && c && c->subresources && v->firstSubresource < c->subresourceCount)
                Reg(at, 0x240058FC + 4 * i, c->subresources[v->firstSubresource].sliceUnits & 0x1FFF);
            // The reset words go out at most once per call, however many multisampled targets ask
            // for them.
            if (multisample && !auxWords && (r->subresources[0].stateWord & kSubSingleTarget)) {
                PutAuxResetWords(device, at);
                auxWords = true;
            }
        }
        // One register serves all slots, so the last flagged multisampled view decides its value.
        // It stays 0 when there is none.
        if (multisample)
            lastMultisampleMode = ViewListWord(v, 0x25005805);
        bool firstMultisample = multisample;
        for (uint32_t m = 0; m < SlicesOf(v); m++) {
            uint32_t n = 0;
            CilSliceEntry *e = EntryOf(r, v, m, &n);
            if (!e)
                continue;
            // The entry becomes valid and loses its expanded mark, while its other flag bits are
            // kept. A sub-resource that isn't capable keeps both its flags and its old value.
            if (Capable(r, n)) {
                e->clearFlags = uint8_t((e->clearFlags | kEntryValid) & ~kEntryExpanded);
                StoreValue(e, a->replicatedValues[i], v->format);
            }
            // The companion's entry differs from the main one: its value is stored whenever the
            // entry exists, and only the flags depend on Capable.
            if (CilSliceEntry *ce = EntryOf(c, v, m); ce) {
                if (Capable(c, n))
                    ce->clearFlags = uint8_t((ce->clearFlags | kEntryValid) & ~kEntryExpanded);
                StoreValue(ce, a->replicatedValues[i], v->format);
            }
            if (firstMultisample && (r->subresources[n].stateWord & kSubSingleTarget))
                r->subresources[n].stateWord &= ~kSubAuxReset;
        }
    }
    uint32_t word = lastMultisampleMode;
    // On these chips bit 27 carries the low bit of the packing mode in force, so whatever the
    // view's list held there is replaced by the device's current mode.
    if (Chip14(device))
        word = (word & ~(1u << 27)) | (device->fastClearMode & 1) << 27;
    if (device->options.QxGDW_DisableD4SmallTrianglePerfFix)
        word |= 1u << 30;
    Reg(at, 0x24005804, word);
    Put(at, 0x54005810);
}

// Records depth, stencil or both, as the fast bits ask. Needs a depth view whose pass state has
// been emitted. Values and flags go to the companion's entries where a companion exists, else to
// the resource's own. Depth is cleared either through registers before 0x54001C04 or, on the tag
// path, by fills after it; stencil always uses registers.
void resEmitDepthFastClear(__CilDevice *device, CilClearArgs *a, uint32_t **at)
{
    const CilView *v = a->depthView;
    CilResource *view = v->resource;
    // A resource without depth usage leaves d null, and the depth half is then skipped even if its
    // fast bit is set.
    CilResource *d = (view->usage & kResUsageDepth) ? view : nullptr;
    CilResource *st = (a->clearControl & kClearStencilFast) ? StencilOf(view) : nullptr;
    const bool tagFill = DepthTagPath(device);
    engEmitSyncPoint(device, at);
    Put(at, 0x54001808);
    Put(at, 0x54001C03);
    uint32_t test = Chip14(device) ? 1 : 0;
    bool wroteRange = false;
    const uint32_t slices = SlicesOf(v);
    if ((a->clearControl & kClearDepthFast) && d) {
        CilResource *holder = DepthCompanion(d) ? DepthCompanion(d) : d;
        uint32_t words[4];
        DepthWords(a->depthBits, Sixteen(d), words);
        for (uint32_t m = 0; m < slices; m++)
            if (CilSliceEntry *e = EntryOf(holder, v, m)) {
                std::memcpy(e->clearValue, words, 16);
                e->clearFlags = uint8_t((e->clearFlags | kEntryValid) & ~kEntryExpanded);
            }
        if (!tagFill) {
            test |= 0x10;
            const uint32_t units = holder->subresources[v->firstSubresource].sliceUnits;
            // Slice count less one from bit 18 up, total units in the low 18 bits. With 100 units
            // per slice and 6 slices this is 5 << 18 | 600, or 0x140258.
            Reg(at, 0x24001C30, ((slices - 1) << 18 & 0x7FFFFFF) | ((units * slices) & 0x3FFFF));
            wroteRange = true;
        }
    }
    if (st) {
        CilResource *holder = DepthCompanion(st) ? DepthCompanion(st) : st;
        const uint32_t byte = a->stencilBits & 0xFF;
        for (uint32_t m = 0; m < slices; m++)
            if (CilSliceEntry *e = EntryOf(holder, v, m)) {
                // The stencil byte fills all 16 bytes, so 0x80 is kept as four words of
                // 0x80808080.
                std::memset(e->clearValue, int(byte), 16);
                e->clearFlags = uint8_t((e->clearFlags | kEntryValid) & ~kEntryExpanded);
            }
        const CilSubresource &s = holder->subresources[v->firstSubresource];
        // Doubling tilesAcross leaves bit 0 free for the constant 1. With 4 units, 3 slices and 10
        // tiles across, the word is 12 << 7 | 20 | 1, or 0x615.
        Reg(at, 0x24001C20, ((s.sliceUnits * slices) << 7 & 0x1FFFFFF) | ((s.tilesAcross * 2) & 0x7F) | 1);
        Reg(at, 0x24001C10, test | 0x20);
        // The trigger names the parts to clear: 0x54001C08 for stencil alone, 0x54001C18 with
        // depth, and 0x54001C10 below for depth alone. On the tag path with no stencil neither
        // trigger is written.
        Put(at, 0x54001C00 | 8 | (wroteRange ? 0x10 : 0));
    } else if (wroteRange) {
        Reg(at, 0x24001C10, test);
        Put(at, 0x54001C00 | 0x10);
    }
    Put(at, 0x54001C04);
    if ((a->clearControl & kClearDepthFast) && d && tagFill) {
        CilResource *holder = DepthCompanion(d) ? DepthCompanion(d) : d;
        if (holder->depthSide)
            FillTags(device, v, holder, holder->depthSide->tagRecord, at);
    }
}

// Works in two steps: it gathers register values in locals while storing clear values in the slice
// entries, then writes them out. The entries are therefore updated for each slice, also when the
// short form is emitted. The order of the blocks matters: HiZ and depth assign values that later
// blocks add to, and the last block that sets mode wins, so colour overrides depth and stencil.
void resEmitClearSlice(CilClearArgs *a, __CilDevice *device, uint32_t m, uint32_t firstInBatch, uint32_t **at)
{
    const uint32_t c = a->clearControl;
    const bool c14 = Chip14(device);
    uint32_t v1400 = 0, v1800 = 0, v1814 = 0, v1c10 = 0, v1c00 = 0xC2000, v5804 = 0;
    uint32_t mode = 3, multisample = 0;
    const bool whole = c & kClearWhole;
    const CilView *dv = a->depthView;
    CilResource *d = dv ? dv->resource : nullptr;

    if ((c & kClearHiz) && d && d->depthSide) {
        CilResource *holder = DepthCompanion(d) ? DepthCompanion(d) : d;
        CilResource *z = holder->depthSide ? holder->depthSide->hizCompanion : nullptr;
        mode = d->depthSide->tagMode;
        v1400 = 8;
        // The extra 0x10000 is for a HiZ clear with no colour, depth or stencil beside it. Alone,
        // on a chip that isn't Chip14, the sum is 0x23000E.
        v1800 = (c14 ? 0xA0000E : 0x20000E) + ((c & (kClearColor | kClearDepth | kClearStencil)) ? 0 : 0x10000) +
                0x20000;
        v1814 = 8;
        uint32_t n = 0;
        EntryOf(d, dv, m, &n);
        if (z && z->subresources && z->subresourceCount) {
            CilSubresource &zs = z->subresources[n < z->subresourceCount ? n : 0];
            // The old valid bit has to be read before a whole clear sets it. The first whole clear
            // of a sub-resource thus gives 8 in v1814, and a later one gives 12.
            if (zs.stateWord & kSubHizValid)
                v1814 += 4;
            if (whole) {
                zs.stateWord |= kSubHizValid;
                if (zs.slices)
                    std::memcpy(zs.slices[0].clearValue, &a->depthBits, 4);
            }
        }
    }
    if ((c & kClearDepth) && d && d->depthSide) {
        mode = d->depthSide->tagMode;
        v1800 |= 0x80000;
        v1c00 = 0xC2800;
        v1c10 = c14 ? 0xD : 0xE;
        if (whole) {
            CilResource *holder = DepthCompanion(d) ? DepthCompanion(d) : d;
            uint32_t words[4];
            DepthWords(a->depthBits, Sixteen(d), words);
            if (CilSliceEntry *e = EntryOf(holder, dv, m))
                std::memcpy(e->clearValue, words, 16);
        }
    }
    if ((c & kClearStencil) && d) {
        CilResource *st = StencilOf(d);
        if (st->depthSide)
            mode = st->depthSide->tagMode;
        v1800 |= 0x70;
        v1c00 |= 0x1000;
        // Stencil 0x80 gives 0x380 << 8, or 0x38000. On Chip14 the added 1 turns depth's 0xD into
        // 0xE, the low digit other chips already have when both parts are cleared; stencil alone
        // ends in 1.
        v1c10 |= ((a->stencilBits & 0xFF) | 0x300) << 8;
        if (c14)
            v1c10 += 1;
        if (whole) {
            CilResource *holder = DepthCompanion(st) ? DepthCompanion(st) : st;
            if (CilSliceEntry *e = EntryOf(holder, dv, m))
                std::memset(e->clearValue, int(a->stencilBits & 0xFF), 16);
        }
    }
    const bool colour = c & (kClearColor | kClearFill);
    bool firstColour = true;
    CilView *colourViews[8] = {};
    uint32_t colourCount = 0;
    if (colour) {
        for (uint32_t i = 0; i < 8; i++) {
            CilView *v = a->colorViews[i];
            if (!v)
                continue;
            colourViews[colourCount++] = v;
            CilResource *r = v->resource;
            // Only the first bound view sets the tag mode and the multisample state for the draw,
            // and only for kClearColor; a fill leaves both as they were. The clear values below
            // are still stored for each bound view.
            if (firstColour && (c & kClearColor)) {
                if (r->colorSide)
                    mode = r->colorSide->tagMode;
                multisample = (v->flags & kCilViewFlagMultisample) ? 1 : 0;
                if (multisample) {
                    uint32_t n = 0;
                    EntryOf(r, v, m, &n);
                    // With mode 2 this gives 0xD, or 5 when the sub-resource has kSubSingleTarget.
                    v5804 = 1 | (mode & 3) * 2 | ((r->subresources[n].stateWord & kSubSingleTarget) ? 0 : 8);
                }
            }
            firstColour = false;
            if (whole) {
                StoreValue(EntryOf(r, v, m), a->replicatedValues[i], v->format);
                StoreValue(EntryOf(ColorCompanion(r), v, m), a->replicatedValues[i], v->format);
            }
        }
    }
    uint32_t packing = 0;
    if (c14) {
        // Without colour the current packing is kept, so the comparison further down finds no
        // change and writes no switch.
        packing = colour ? resSelectPackingC14(0, device, colourViews, colourCount, at) : device->fastClearMode;
        v5804 |= (packing & 1) << 27;
    }
    if (!colour) {
        v1c00 |= 0x400;
    } else {
        v1c00 |= 0x8000;
        v5804 |= 0x800;
    }
    if (multisample) {
        v1400 |= (mode & 3) << 1 | 1;
        // Mode 7 counts as 0 in v1814 and v1c00, though v1400 above takes its low two bits. For
        // mode 2 the three registers gain 5, 0x50 and 0xA0.
        const uint32_t mm = (mode == 7 ? 0 : mode) & 3;
        v1814 |= mm << 5 | 0x10;
        v1c00 |= mm << 6 | 0x20;
    }

    // Later slices of a batch rely on the state the first one wrote. Only 0x24001814 is repeated,
    // as its HiZ bit can differ from slice to slice. State that starts to vary by slice must be
    // added to this short form.
    if (!firstInBatch) {
        Put(at, 0x54001408);
        Put(at, 0x54001803);
        Reg(at, 0x24001814, v1814);
        Put(at, 0x54001804);
        return;
    }
    Put(at, 0x24011404);
    // Origin, then extent, with y in the upper half. A rectangle from (16, 8) to (80, 40) gives
    // 0x00080010 and 0x00200040.
    Put(at, uint32_t(a->top & 0x1FFF) << 16 | uint32_t(a->left & 0x1FFF));
    Put(at, uint32_t((a->bottom - a->top) & 0x1FFF) << 16 | uint32_t((a->right - a->left) & 0x1FFF));
    Reg(at, 0x24001400, v1400);
    for (uint32_t w : {0x54001408u, 0x54001803u, 0x54001808u, 0x54001C03u})
        Put(at, w);
    Reg(at, 0x24001814, v1814);
    Reg(at, 0x24001800, v1800);
    Reg(at, 0x24001804, 0xFFFF);
    if (c & kClearHiz) {
        uint32_t bits;
        std::memcpy(&bits, &a->depthValue, 4);
        Reg(at, 0x24001828, bits);
    }
    Reg(at, 0x24001C00, v1c00);
    Reg(at, 0x24001C10, v1c10);
    Reg(at, 0x24001C04, 0);
    if (c & kClearDepth)
        Reg(at, 0x24001C14, a->depthBits);
    Put(at, 0x54001C04);
    Put(at, 0x54001804);
    // The device remembers the packing mode across draws, so 0x54005803 is needed only on a
    // change. Updating the field here keeps later slices and fast clears in step with the
    // hardware.
    if (c14 && packing != device->fastClearMode) {
        Put(at, 0x54005803);
        device->fastClearMode = packing;
    }
    if (c & kClearColor)
        Reg(at, 0x24005800, 2);
    Reg(at, 0x24005804, v5804 | (device->options.QxGDW_DisableD4SmallTrianglePerfFix ? 1u << 30 : 0));
    Reg(at, 0x2400586C, 0);
    Reg(at, 0x24005868, 0);
    if (colour)
        for (uint32_t i = 0; i < 8; i++)
            if (a->colorViews[i]) {
                // The header comes from the slot number, not from the packed list colourViews, so
                // gaps between targets keep their place: slot 2 is 0x24035944.
                Put(at, 0x24035924 + 0x10 * i);
                for (uint32_t w : a->replicatedValues[i])
                    Put(at, w);
            }
}

// Each batch is planned, reserved, filled and committed before the next begins. Fast clears are
// recorded with slice 0, and their bits are then removed from a->clearControl, so the caller's
// arguments are changed. With a slice count of 0 and a large enough buffer nothing is emitted and
// S_OK is returned. If a later batch fails, the earlier ones have already been committed.
HRESULT resEmitClearPasses(__CilDevice *device, CilClearArgs *a)
{
    if (!device || !a)
        return E_INVALIDARG;
    const uint32_t total = a->sliceCount;
    uint32_t size = BufferDwords(device);
    // A buffer that cannot hold one batch of one slice never will.
    if (size < kClearBufferOverhead + kClearSliceDwords || size < kClearSliceDwords + kClearBatchDwords)
        return E_FAIL;
    // The check above makes this at least 1, so the loop always advances.
    uint32_t perBatch = (size - kClearBufferOverhead) / kClearSliceDwords;
    const CilRegOptions &o = device->options;
    uint32_t done = 0;
    uint32_t lastSubmissions = 0;
    bool firstBatch = true;
    while (done < total) {
        uint32_t count = 0;
        uint64_t dwords = 0;
        // Run again after a flush, because perBatch may have changed with the buffer's size. The
        // sum is 64 bits wide and is tested against the limit before it is narrowed for Reserve.
        auto plan = [&] {
            count = total - done < perBatch ? total - done : perBatch;
            dwords = uint64_t(count) * kClearSliceDwords + kClearBatchDwords +
                     (firstBatch ? FastClearExtra(device, a) : 0) + (o.QxGDW_FlushPipePerDraw ? kCilBatchStartDwords : 0);
        };
        plan();
        uint32_t *at = nullptr;
        if (dwords > 0xFFFFFFF || FAILED(Reserve(device, uint32_t(dwords), &at))) {
            // Once more after a submission, with the buffer's size now.
            cmFlushAll(device->cm);
            size = BufferDwords(device);
            if (size < kClearSliceDwords + kClearBatchDwords)
                return E_FAIL;
            perBatch = (size - kClearBufferOverhead) / kClearSliceDwords;
            plan();
            if (dwords > 0xFFFFFFF || FAILED(Reserve(device, uint32_t(dwords), &at)))
                return E_FAIL;
        }
        uint32_t *start = at;
        if (o.QxGDW_FlushPipePerDraw)
            cilWriteBatchStart(device, &at);
        // Read after the reservation, so that submissions counted during the retry are noticed and
        // the state is written anew.
        const uint32_t submissions = Submissions(device);
        bool modeWritten = false;
        if (firstBatch || submissions != lastSubmissions) {
            Reg(&at, kPassModeHeader, PassModeWord(device));
            modeWritten = true;
        }
        bool fullState = modeWritten;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t m = done + k;
            // A reference on purpose: bits dropped after recording must stay dropped for later
            // slices and batches, and resEmitClearSlice reads the same field.
            uint32_t &c = a->clearControl;
            if (c & kClearColor) {
                CilPassTargetSet set = {};
                const bool recorded = c & kClearColorFastMask;
                bool allRecorded = true;
                for (uint32_t i = 0; i < 8; i++) {
                    CilView *v = a->colorViews[i];
                    if (!v)
                        continue;
                    const bool fast = c & (0x100u << i);
                    // Empty slots are skipped before this, so they don't prevent a clear from
                    // counting as fully recorded.
                    allRecorded &= fast;
                    if (!recorded || m > 0) {
                        if (!fast)
                            set.views[i] = v;
                    } else {
                        set.views[i] = v;
                    }
                    set.channelMasks[i] = a->writeMasks[i] & 0xF;
                }
                set.slice = m;
                set.volume = a->colorViews[0] && a->colorViews[0]->resource->kind == kResKindVolume;
                if (!recorded || m > 0) {
                    engEmitPassColorTargets(device, &set, &at);
                } else {
                    // Recording covers all slices of the views at once, hence slice 0 with
                    // wholeSlices. If one bound target has no fast bit, kClearColor stays and the
                    // draws go on; if all were recorded, no colour draw is left.
                    set.slice = 0;
                    set.wholeSlices = 1;
                    engEmitPassColorTargets(device, &set, &at);
                    resEmitColorFastClear(device, a, &at);
                    c &= ~kClearColorFastMask;
                    if (allRecorded)
                        c &= ~kClearColor;
                }
            }
            if ((c & (kClearDepth | kClearStencil | kClearHiz)) && a->depthView) {
                engEmitPassDepthView(device, a->depthView, a->depthView->resource->kind == kResKindVolume ? 0 : m,
                                     &at);
                // The plain depth and stencil bits go first, since the recorder looks only at the
                // fast ones. The fast bits may be dropped only after the call, or it would record
                // nothing. A HiZ request survives and is still drawn.
                if (m == 0 && (c & (kClearDepthFast | kClearStencilFast))) {
                    if (c & kClearDepthFast)
                        c &= ~kClearDepth;
                    if (c & kClearStencilFast)
                        c &= ~kClearStencil;
                    resEmitDepthFastClear(device, a, &at);
                    c &= ~(kClearDepthFast | kClearStencilFast);
                }
            }
            if (c & kClearFill) {
                CilView *v = a->colorViews[0];
                uint32_t n = 0;
                if (v && EntryOf(v->resource, v, m, &n)) {
                    const bool volume = v->resource->kind == kResKindVolume;
                    // A volume is addressed by its depth slice within the sub-resource; for other
                    // kinds the sub-resource index alone selects the slice.
                    const CilPassTargetRequest request = {v->resource, n, volume ? v->firstSlice + m : 0, nullptr, 0};
                    engEmitPassColorTarget(device, &request, &at);
                }
            }
            // Bits are only ever removed, so once nothing is left to draw the remaining slices
            // need no work either. The batch is still closed and committed below, as it holds the
            // recorded clears.
            if (!(c & (kClearColor | kClearDepth | kClearStencil | kClearFill | kClearHiz)))
                break;
            resEmitClearSlice(a, device, m, fullState ? 1 : 0, &at);
            fullState = false;
            Put(&at, kClearDrawWord);
        }
        if (modeWritten) {
            engEmitCacheFlushMask(device, a->clearedParts, &at);
            engEmitPassState(1, device, &at);
        }
        // The plan is an upper bound, so the commit takes the dwords really written.
        const uint32_t written = uint32_t(at - start);
        if (written > dwords)
            OutputDebugStringA("QxCil: a clear batch wrote past its reservation\n");
        cmCommit(device->cm, 0, written);
        resFinishPass(device);
        done += count;
        firstBatch = false;
        // Taken before the flush below, so a submission counted by that flush makes the next batch
        // write its pass mode and full state again. The last batch isn't flushed here.
        lastSubmissions = Submissions(device);
        if (done < total)
            cmFlushAll(device->cm);
    }
    return S_OK;
}
