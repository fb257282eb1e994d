// Fast-clear state at draw time: a bound target either tells the engine its
// one clear value or has its cleared tiles written out first; a texture
// view is sampled with one clear value or expanded.
#include <cstring>

#include "clear/clear_private.h"
#include "pass/pass.h"
#include "surface/surface.h"

using namespace cleardetail;

namespace
{

// The resource a texture view's entries are read from.
CilResource *SampledResource(const CilView *v)
{
    // The colour companion is preferred over the depth one, and a resource with neither is read
    // directly even though the view's flag asks for a companion.
    CilResource *r = v->resource;
    if (v->flags & kCilViewFlagReadsCompanion) {
        CilResource *c = ColorCompanion(r) ? ColorCompanion(r) : DepthCompanion(r);
        if (c)
            return c;
    }
    return r;
}

// Walks every entry a texture view covers (slices, x 6 for cubes, levels,
// entries) and answers whether one clear value holds for all.
struct UniformWalk {
    // Stays 1 only while a single clear value can still stand for the whole view.
    uint32_t answer = 0;
    // Set once an entry with a stored clear value was met, which tells resDecompressView that
    // there is something to expand.
    bool foundValid = false;
};

// The answer starts at its best case and can only fall to 0 during the walk. A nonzero force
// starts it at 0, so the walk then serves only to find out whether a valid entry exists.
UniformWalk WalkUniform(const __CilDevice *device, const CilView *v, uint32_t force)
{
    UniformWalk w;
    CilResource *r = SampledResource(v);
    // The colour-tag state is taken from the view's own resource, even when the entries come from
    // its companion.
    w.answer = (!force && (device->options.QxGDW_TexAutoClear || (v->resource->state & kResStateColorTags))) ? 1 : 0;
    if (!r->subresources)
        return w;
    const uint32_t mips = Mips(r);
    const uint32_t slices = SlicesOf(v) * (v->dimension == kResKindCube ? 6 : 1);
    const uint32_t levels = v->levels ? v->levels : 1;
    const CilSliceEntry *first = nullptr;
    const uint32_t firstLevel = v->firstSubresource % mips;
    const uint32_t firstArray = v->firstSubresource / mips;
    for (uint32_t i = 0; i < slices; i++)
        for (uint32_t l = 0; l < levels; l++) {
            // The index is computed in 64 bits so that a large view cannot wrap past the count
            // check. With 4 mips and firstSubresource 6, the start is level 2 of array slice 1; i
            // = 1, l = 0 gives (1 + 1) * 4 + 2 = 10. A volume keeps its array index, its depth
            // slices being entries of one sub-resource.
            const uint64_t n = uint64_t(firstArray + (r->kind == kResKindVolume ? 0 : i)) * mips + firstLevel + l;
            if (n >= r->subresourceCount)
                continue;
            const CilSubresource &s = r->subresources[n];
            const uint32_t entries = r->kind == kResKindVolume && s.depth ? s.depth : 1;
            for (uint32_t e = 0; e < entries && s.slices; e++) {
                const CilSliceEntry &x = s.slices[e];
                if (x.clearFlags & kEntryValid) {
                    // The first valid entry becomes the reference against which each later valid
                    // one is compared, all 16 bytes of it.
                    if (!first) {
                        first = &x;
                        w.foundValid = true;
                    } else if (std::memcmp(first->clearValue, x.clearValue, 16) != 0) {
                        w.answer = 0;
                        break;
                    }
                } else if (s.stateWord & kSubStateFastClear) {
                    // An entry without a clear value inside a fast-clear sub-resource holds
                    // ordinary pixels, so one value cannot cover the view. The entry loop is left
                    // only if a valid entry is already known; otherwise it goes on, because
                    // foundValid may still change.
                    w.answer = 0;
                    if (first)
                        break;
                }
            }
            if (r->kind == kResKindVolume)
                break;
        }
    // Without a valid entry there is no clear value to sample with, so the optimistic start must
    // be withdrawn.
    if (!w.foundValid)
        w.answer = 0;
    return w;
}

// Entries of slot's target: from the companion when the resource itself is
// not fast-clear capable.
CilResource *EntrySource(CilResource *r, CilResource *c, uint32_t n)
{
    return !Capable(r, n) && c ? c : r;
}

} // namespace

// Decides whether all slices of the target share one clear value, expands them first if they do
// not, then writes the on/off bit for the slot and, when on, the value itself. Both the cursor and
// what it points to must be non-null, as words are appended in place.
HRESULT resPrepareRenderTargetForDraw(__CilDevice *device, CilView *view, uint32_t slot, uint32_t **at)
{
    if (!device || slot > 7 || !at || !*at || !ViewFits(view))
        return E_INVALIDARG;
    CilResource *r = view->resource;
    // The companion counts only if the view itself was built as multisampled.
    CilResource *c = (view->flags & kCilViewFlagMultisample) ? ColorCompanion(r) : nullptr;
    CilResource *src = EntrySource(r, c, view->firstSubresource);
    const uint32_t slices = SlicesOf(view);
    const CilSliceEntry *first = EntryOf(src, view, 0);
    bool uniform = first && (first->clearFlags & kEntryValid);
    bool anyValue = uniform;
    // A missing entry, an entry without a value or a differing value in one slice is enough to end
    // uniformity.
    for (uint32_t i = 1; i < slices && uniform; i++) {
        const CilSliceEntry *e = EntryOf(src, view, i);
        if (!e || !(e->clearFlags & kEntryValid) || std::memcmp(e->clearValue, first->clearValue, 16) != 0)
            uniform = false;
    }
    if (!uniform) {
        // Slice 0 may be plain while a later slice still holds a stored clear, so the others are
        // searched before the expansion is skipped.
        for (uint32_t i = 0; i < slices && !anyValue; i++) {
            const CilSliceEntry *e = EntryOf(src, view, i);
            anyValue = e && (e->clearFlags & kEntryValid);
        }
        if (anyValue) {
            CilViewExpandRequest request = {};
            // A sub-resource in single-target mode is expanded in its own slices even under a
            // multisampled view; otherwise the companion's slices are the ones written.
            const bool companion =
                (view->flags & kCilViewFlagMultisample) &&
                !(r->subresources[view->firstSubresource].stateWord & kSubSingleTarget);
            request.flags = kResExpandForget | kResExpandColor |
                            (companion ? kResExpandCompanionSlices : kResExpandOwnSlices);
            request.views[0] = view;
            request.viewCount = 1;
            resExpandColorClear(device, &request, at);
        }
    }
    const uint32_t u = uniform ? 1 : 0;
    // Slots lie 4 bytes apart: slot 1 gives 0x1A8 and slot 7 gives 0x1C0, so the mask cuts nothing
    // for the slots admitted above. The two words after it concern bit 18 (1 << 18 is 0x40000) and
    // are sent for 0 as well, so a bit left on by an earlier target is turned off.
    Put(at, 0x25005801 | ((slot * 4 + 0x1A4) & 0x3FC));
    Put(at, u << 18);
    Put(at, 0x40000);
    if (slot < 2)
        device->fastClearActive[slot] = u;
    if (uniform) {
        uint32_t values[4];
        std::memcpy(values, first->clearValue, 16);
        // Four value words per slot, 16 bytes apart: slot 3 starts at 3 * 16 + 0x124 = 0x154.
        Put(at, 0x25035800 | ((slot * 16 + 0x124) & 0x3FC));
        for (uint32_t w : values)
            Put(at, w);
        // Drawing continues with the stored clear in force, so the expanded mark is taken off own
        // and companion entries. resDecompressView then sees them as pending again when the target
        // is sampled.
        for (uint32_t i = 0; i < slices; i++) {
            if (CilSliceEntry *e = EntryOf(r, view, i))
                e->clearFlags &= uint8_t(~kEntryExpanded);
            if (CilSliceEntry *e = EntryOf(c, view, i))
                e->clearFlags &= uint8_t(~kEntryExpanded);
        }
        // Only an independent resource is referenced by the view's first sub-resource; others use
        // index 0.
        const CilReferenceAllRequest request = {device, (r->usage & kResUsageIndependent) ? view->firstSubresource : 0,
                                                0, at};
        resReferenceAllAllocations(&request, r, device);
    }
    return S_OK;
}

// Depth and stencil are examined separately, but if either has mixed slices the pending clears of
// both are written out. The words emitted afterwards are based on the entries as they stand after
// that expansion.
HRESULT resPrepareDepthForDraw(__CilDevice *device, CilView *view, uint32_t **at)
{
    if (!device || !at || !*at || !ViewFits(view))
        return E_INVALIDARG;
    CilResource *r = view->resource;
    const CilRegOptions &o = device->options;
    // The companion's entries are used in preference to the resource's own. A resource without
    // depth usage yields null, which switches off the depth half.
    CilResource *d = (r->usage & kResUsageDepth) ? (DepthCompanion(r) ? DepthCompanion(r) : r) : nullptr;
    CilResource *plane = StencilOf(r);
    // StencilOf may hand back the resource itself; that counts as stencil only if its usage says
    // so.
    CilResource *st = plane && (plane != r || (r->usage & kResUsageStencil))
                          ? (DepthCompanion(plane) ? DepthCompanion(plane) : plane)
                          : nullptr;
    const uint32_t slices = SlicesOf(view);
    // Only the first 4 bytes are compared, against 16 for colour. The null test on slice 0 also
    // protects the later reads through first, since both name the same entry. On an early return,
    // any reflects just the slices seen so far.
    auto walk = [&](CilResource *x, bool *any) {
        bool uniform = true;
        *any = false;
        const CilSliceEntry *first = EntryOf(x, view, 0);
        for (uint32_t i = 0; i < slices; i++) {
            const CilSliceEntry *e = EntryOf(x, view, i);
            if (!e)
                return false;
            *any |= (e->clearFlags & kEntryValid) != 0;
            if (!(e->clearFlags & kEntryValid) || std::memcmp(e->clearValue, first->clearValue, 4) != 0)
                uniform = false;
        }
        return uniform;
    };
    bool depthAny = false, stencilAny = false;
    const bool depthOn = o.QxGDW_ZAutoClear && d;
    const bool stencilOn = o.QxGDW_SAutoClear && st;
    const bool depthUniform = depthOn && walk(d, &depthAny);
    const bool stencilUniform = stencilOn && walk(st, &stencilAny);
    if ((depthAny && !depthUniform) || (stencilAny && !stencilUniform)) {
        for (uint32_t i = 0; i < slices; i++) {
            uint32_t n = 0;
            // The index from these two lookups is overwritten by the lookup on the resource
            // itself, which is the one passed to the pass.
            const CilSliceEntry *de = depthOn ? EntryOf(d, view, i, &n) : nullptr;
            const CilSliceEntry *se = stencilOn ? EntryOf(st, view, i, &n) : nullptr;
            if (!EntryOf(r, view, i, &n))
                continue;
            // An entry already marked expanded adds no plane flag, so its pixels are not written
            // twice; the pass is still called with kResExpandForget.
            uint32_t flags = kResExpandForget;
            if (de && (de->clearFlags & kEntryValid) && !(de->clearFlags & kEntryExpanded))
                flags |= kResExpandDepth;
            if (se && (se->clearFlags & kEntryValid) && !(se->clearFlags & kEntryExpanded))
                flags |= kResExpandStencil;
            const CilExpandRequest request = {flags, r, n, nullptr};
            resDecompressDepth(device, &request, at);
        }
    }
    // The entries are looked up afresh because the expansion above may have changed their flags.
    uint32_t mask = 0, value = 0;
    const CilSliceEntry *de = depthOn ? EntryOf(d, view, 0) : nullptr;
    const CilSliceEntry *se = stencilOn ? EntryOf(st, view, 0) : nullptr;
    const bool depthValid = de && (de->clearFlags & kEntryValid);
    const bool stencilValid = se && (se->clearFlags & kEntryValid);
    // An enabled plane puts its bit in the mask even if it has no clear, so the state is switched
    // off and not left over. With depth valid and stencil not, mask is 0x30 and value 0x10.
    if (depthOn) {
        mask |= 0x10;
        value |= depthValid ? 0x10 : 0;
    }
    if (stencilOn) {
        mask |= 0x20;
        value |= stencilValid ? 0x20 : 0;
    }
    // The stencil byte travels in bits 8 to 15 of the same word: 0x80 becomes 0x8000. Its mask
    // bits are added only with a valid clear.
    if (stencilValid) {
        mask |= 0xFF00;
        value |= uint32_t(se->clearValue[0]) << 8;
        const CilReferenceAllRequest request = {device, view->firstSubresource, 0, at};
        resReferenceAllAllocations(&request, plane, device);
        for (uint32_t i = 0; i < slices; i++)
            if (CilSliceEntry *e = EntryOf(st, view, i))
                e->clearFlags &= uint8_t(~kEntryExpanded);
    }
    if (mask) {
        // The pending sync is consumed here, ahead of the state words, and its flag cleared so
        // that the next draw does not wait again.
        if (device->syncPending) {
            device->syncPending = 0;
            if (Chip14(device)) {
                Put(at, 0x54005808);
                Put(at, 0x54001C40);
            } else {
                engEmitFenceAndWait(device, 1, at);
            }
        }
        Put(at, 0x54001808);
        Put(at, 0x54001C03);
        Put(at, 0x25001C11);
        Put(at, value);
        Put(at, mask);
        if (depthValid) {
            uint32_t bits;
            std::memcpy(&bits, de->clearValue, 4);
            // Depth kind 2 takes only the low 16 bits of the stored word: 0x12345678 is sent as
            // 0x5678.
            Reg(at, 0x25001C14, DepthKind(r) == 2 ? bits & 0xFFFF : bits);
        }
        Put(at, 0x54001C04);
    }
    // A buffer still marked for its initial clear has its allocations referenced even when no
    // clear value is valid.
    const bool initial = d && Capable(d, view->firstSubresource) &&
                         (d->subresources[view->firstSubresource].stateWord & kSubStateInitialClear);
    if (depthValid || initial) {
        const CilReferenceAllRequest request = {device, view->firstSubresource, 0, at};
        resReferenceAllAllocations(&request, r, device);
        if (depthValid)
            for (uint32_t i = 0; i < slices; i++)
                if (CilSliceEntry *e = EntryOf(d, view, i))
                    e->clearFlags &= uint8_t(~kEntryExpanded);
    }
    return S_OK;
}

// A pure query: the walk changes no entry and emits nothing. A view that does not fit answers 0.
uint32_t resViewHasUniformClear(__CilDevice *device, const CilView *view)
{
    if (!device || !ViewFits(view))
        return 0;
    return WalkUniform(device, view, 0).answer;
}

// Returns 1 if the view can be sampled with one clear value. The answer is computed before any
// pass runs and returned unchanged, while a nonzero forceFlag makes it 0 so that stored clears are
// expanded.
uint32_t resDecompressView(__CilDevice *device, const CilView *view, uint32_t forceFlag, uint32_t **cursor)
{
    if (!device || !ViewFits(view))
        return 0;
    const UniformWalk w = WalkUniform(device, view, forceFlag);
    CilResource *r = view->resource;
    const bool companion = ColorCompanion(r) || DepthCompanion(r);
    // A resource with a companion goes on even when its clear is uniform, because one
    // representation may still need resolving from the other.
    if (!((w.foundValid && !w.answer) || companion))
        return w.answer;
    const bool readsCompanion = view->flags & kCilViewFlagReadsCompanion;
    uint32_t flags = readsCompanion ? kResExpandCompanionSlices : kResExpandOwnSlices;
    if (companion && !readsCompanion)
        flags |= (r->usage & kResUsageRenderTarget) ? uint32_t(kResExpandResolveColor)
                 : (r->usage & kResUsageDepth)      ? kResExpandResolveDepth
                 : (r->usage & kResUsageStencil)    ? kResExpandResolveStencil
                                                    : 0u;
    // Per covered sub-resource: the pass of its kind.
    const uint32_t mips = Mips(r);
    const uint32_t slices = SlicesOf(view) * (view->dimension == kResKindCube ? 6 : 1);
    const uint32_t levels = view->levels ? view->levels : 1;
    for (uint32_t i = 0; i < (r->kind == kResKindVolume ? 1 : slices); i++)
        for (uint32_t l = 0; l < levels; l++) {
            const uint64_t n = uint64_t(view->firstSubresource / mips + i) * mips + view->firstSubresource % mips + l;
            if (n >= r->subresourceCount)
                continue;
            const CilSubresource &s = r->subresources[n];
            // Clear entries are looked up in the resource that is sampled, while the stateWord
            // bits and the passes use the view's own resource.
            CilResource *held = readsCompanion ? SampledResource(view) : r;
            const CilSliceEntry *e = held->subresources && n < held->subresourceCount ? held->subresources[n].slices
                                                                                      : nullptr;
            const bool pending = e && (e->clearFlags & kEntryValid) && !(e->clearFlags & kEntryExpanded);
            // A resolve is due when the representation to be read lacks its own expanded mark;
            // resResetSliceFlags takes both marks away.
            const bool resolve = companion && (((flags & kResExpandOwnSlices) && !(s.stateWord & kSubMainExpanded)) ||
                                               ((flags & kResExpandCompanionSlices) &&
                                                !(s.stateWord & kSubCompanionExpanded)));
            if (!pending && !resolve)
                continue;
            if (r->colorSide) {
                const CilExpandRequest request = {flags | kResExpandColor, r, uint32_t(n), nullptr};
                resDecompressColor(device, &request, cursor);
            } else if (r->depthSide) {
                const uint32_t part = (r->usage & kResUsageDepth) ? kResExpandDepth : kResExpandStencil;
                const CilExpandRequest request = {flags | part, r, uint32_t(n), nullptr};
                resDecompressDepth(device, &request, cursor);
            }
        }
    return w.answer;
}

// The slice count of the first view governs all views of the request. An empty first slot is
// success with nothing done, and empty later slots are skipped.
HRESULT resExpandColorClear(__CilDevice *device, const CilViewExpandRequest *request, uint32_t **cursor)
{
    if (!device || !request)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    const CilView *first = request->views[0];
    if (!first || !ViewFits(first))
        return first ? E_INVALIDARG : S_OK;
    const uint32_t slices = SlicesOf(first);
    // The packing mode is settled before the passes, since it may expand entries itself and stamps
    // the mode on the rest.
    if (Chip14(device))
        resSelectPackingC14(0, device, const_cast<CilView *const *>(request->views),
                            request->viewCount ? request->viewCount : 1, cursor);
    // Each covered sub-resource of each view through the expansion pass of
    // its sub-resource, which marks the entries it writes expanded.
    for (uint32_t i = 0; i < slices; i++)
        for (const CilView *v : request->views) {
            if (!v || !ViewFits(v))
                continue;
            uint32_t n = 0;
            if (!EntryOf(v->resource, v, i, &n))
                continue;
            // A volume is one sub-resource, so its pass runs for i = 0 only and is not repeated
            // per depth slice.
            if (v->resource->kind == kResKindVolume && i)
                continue;
            const CilExpandRequest pass = {request->flags & (kResExpandOwnSlices | kResExpandCompanionSlices |
                                                             kResExpandColor | kResExpandForget),
                                           v->resource, n, nullptr};
            const HRESULT hr = resDecompressColor(device, &pass, cursor);
            // A failed pass does not stop the others; the last failure is returned.
            if (FAILED(hr))
                result = hr;
            if (request->flags & kResExpandForget)
                resMarkBindingsDirty(v->resource, n, device);
        }
    return result;
}

// Withdraws the claim that either representation is up to date, so that a later read resolves
// again. A single-target sub-resource also gets kSubAuxReset, which resSyncTargetMode and the
// colour drop read to choose a range reset or a pass with saved words.
void resResetSliceFlags(const CilView *view)
{
    if (!ViewFits(view))
        return;
    for (uint32_t i = 0; i < SlicesOf(view); i++) {
        uint32_t n = 0;
        if (!EntryOf(view->resource, view, i, &n))
            continue;
        uint32_t &w = view->resource->subresources[n].stateWord;
        w &= ~(kSubMainExpanded | kSubCompanionExpanded);
        if (w & kSubSingleTarget)
            w |= kSubAuxReset;
    }
}

void resResetBoundTargetFlags(__CilDevice *device)
{
    if (!device)
        return;
    for (uint32_t i = 0; i < 8; i++)
        if ((device->boundTargets.mask >> i & 1) && device->boundTargets.views[i])
            resResetSliceFlags(device->boundTargets.views[i]);
}

// Returns the packing mode, 0 where packing does not apply. Entries store mode + 1, so 0 in
// clearMode keeps meaning that no mode was stamped: mode 0 is stored as 1, mode 1 as 2.
uint32_t resSelectPackingC14(uint32_t mode, __CilDevice *device, CilView *const *views, uint32_t count,
                             uint32_t **cursor)
{
    if (!device || !Chip14(device) || !device->options.QxGDW_XRGBPacking)
        return 0;
    count = count > 8 ? 8 : count;
    // Visits valid entries of each view's resource and of its colour companion. Both are reported
    // with the index in the view's resource, which is what the passes take.
    auto each = [&](auto &&fn) {
        for (uint32_t k = 0; k < count; k++) {
            const CilView *v = views[k];
            if (!v || !ViewFits(v) || (v->resource->layout & kResLayoutCompressionMask))
                continue;
            for (uint32_t i = 0; i < SlicesOf(v); i++) {
                uint32_t n = 0;
                if (CilSliceEntry *e = EntryOf(v->resource, v, i, &n); e && (e->clearFlags & kEntryValid))
                    fn(v, n, *e);
                if (CilSliceEntry *e = EntryOf(ColorCompanion(v->resource), v, i); e && (e->clearFlags & kEntryValid))
                    fn(v, n, *e);
            }
        }
    };
    if (mode == 0) {
        bool anyMode = false, zero = false;
        each([&](const CilView *, uint32_t, CilSliceEntry &e) {
            if (e.clearMode) {
                anyMode = true;
                zero |= e.clearMode == 1;
            }
        });
        // Without a stamped entry the device's mode decides. Otherwise mode 1 needs both the
        // device in mode 1 and no entry stamped 1: stamps 2 and 2 give 1, stamps 2 and 1 give 0.
        mode = !anyMode ? device->fastClearMode : (device->fastClearMode == 0 || zero) ? 0 : 1;
    }
    if (mode == 1)
        each([&](const CilView *v, uint32_t n, CilSliceEntry &e) {
            // Entries stamped for mode 0 cannot be kept when going to mode 1, so their pixels are
            // written out, in the companion too if there is one.
            if (e.clearMode != 1)
                return;
            CilExpandRequest own = {kResExpandOwnSlices | kResExpandColor, v->resource, n, nullptr};
            resDecompressColor(device, &own, cursor);
            if (ColorCompanion(v->resource)) {
                CilExpandRequest other = {kResExpandCompanionSlices | kResExpandColor, v->resource, n, nullptr};
                resDecompressColor(device, &other, cursor);
            }
            // Neither representation counts as resolved from the other after this, so a later
            // resDecompressView still resolves the one it reads.
            v->resource->subresources[n].stateWord &= ~(kSubMainExpanded | kSubCompanionExpanded);
        });
    // Stamping comes last, because the steps above depend on the old stamps.
    each([&](const CilView *, uint32_t, CilSliceEntry &e) { e.clearMode = uint8_t(mode + 1); });
    return mode;
}
