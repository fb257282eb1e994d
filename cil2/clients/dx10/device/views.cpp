// Views on the hardware device (see device/views.h).
#include "device/views.h"

#include <cstring>

#include "device/formats.h"
#include "device/resources.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kViewClientCode = 0xA0000;
constexpr uint32_t kForcedFormat = 66; // R1_UNORM
constexpr uint32_t kCodeUnknown = 126;
constexpr uint32_t kSharingHasCompanion = 0x10;
constexpr uint32_t kMiscAlignedViews = 0x8;
constexpr uint32_t kPlacementNonLocal = 4;
constexpr uint32_t kDepthStencilLayout = 9; // misc bits 19-22
constexpr uint32_t kCodeR24X8 = 147;
constexpr uint32_t kChipNoWideCompanion = 0x10;

template <typename T> T *ViewArg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}

// The view's format code, in the order the force switch, the pending code
// and the translation give it.
uint32_t ViewFormatCode(HardwareDevice10 *hw, View10 *object)
{
    __CilDevice *cil = hw->cil;
    // The forced format is written into the object itself and stays there, even when a pending
    // code then decides the result.
    if (cil->forceFormatSwitch)
        object->format = kForcedFormat;
    if (cil->pendingFormatCode) {
        const uint32_t code = cil->pendingFormatCode;
        // A pending code serves one view only; clearing it sends the next view back to the
        // translation.
        cil->pendingFormatCode = 0;
        return code;
    }
    uint32_t typeless = 0;
    return MapFormatToHw(object->format, &typeless);
}

uint32_t ElementBytes(uint32_t code)
{
    return fmtBitsPerElement(code) / 8;
}

// The element codes that a companion widens to four components; CreateCompanionBuffer maps 6, 7
// and 8 to 2, 3 and 4.
bool IsThreeComponent32(uint32_t code)
{
    return code == 6 || code == 7 || code == 8;
}

// A buffer in video memory holding the view's elements in a four-component
// format: the record in its own private-heap block.
HRESULT CreateCompanionBuffer(HardwareDevice10 *hw, CilResource *app, uint32_t elements, uint32_t code,
                              CilResource **out)
{
    // The descriptor takes the application's usage words so that the record size asked for fits
    // the record filled in below. On success the caller owns the block, and DestroyCompanion later
    // releases it.
    __CilDevice *cil = hw->cil;
    CilResourceDesc d = {};
    d.usage = app->usage, d.hints = app->hints, d.layout = app->layout, d.state = app->state;
    d.extra = app->extra;
    d.kind = kResKindBuffer;
    d.subresourceCount = 1;
    d.depth = 1;
    d.openCount = 1;
    uint32_t bytes = 0;
    if (FAILED(resGetRecordSize(cil, &d, &bytes)))
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(bytes, kTagGeneral, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *c = static_cast<CilResource *>(block);
    c->placement = kPlacementNonLocal;
    c->kind = kResKindBuffer;
    // The width counts elements, not bytes, and covers just the view's range, not the
    // application's whole buffer.
    c->width = elements;
    c->height = c->depth = 1;
    c->mipCount = c->arraySize = c->subresourceCount = c->sampleCount = 1;
    c->usage = d.usage, c->hints = d.hints, c->layout = d.layout, c->state = d.state, c->extra = d.extra;
    // A code other than 6, 7 or 8 is kept: that companion exists only to give the view an aligned
    // start.
    c->format = c->logicalFormat = code == 6 ? 2 : code == 7 ? 3 : code == 8 ? 4 : code;
    CilCreateArgs args = {};
    args.record = c;
    args.recordBlockSize = bytes;
    const HRESULT result = resCreate(cil, &args);
    if (FAILED(result)) {
        osFreeMem(block);
        return result;
    }
    // The application's resource is marked only once the companion exists, so a failed creation
    // leaves it unchanged.
    app->state |= kSharingHasCompanion;
    ResourceBody(app)->wideFlags |= kWideTexelStale; // the new companion holds nothing yet
    *out = c;
    return S_OK;
}

// The words a view with a companion keeps, by kind (null for a kind that
// keeps none).
struct CompanionWords {
    // Indexes into the view's words, not values. Render targets and shader resources keep the same
    // three facts at different places, and the kind picks the set.
    uint32_t saved, elementBytes, byteOffset;
};
const CompanionWords *CompanionWordsOf(const CilView *v)
{
    static constexpr CompanionWords kTarget = {kView10SavedResource, kView10ElementBytes, kView10ByteOffset};
    static constexpr CompanionWords kShaderResource = {kView10SrvSavedResource, kView10SrvElementBytes,
                                                       kView10SrvByteOffset};
    return v->kind == kCilViewRenderTarget     ? &kTarget
           : v->kind == kCilViewShaderResource ? &kShaderResource
                                               : nullptr;
}

// A non-zero saved word is the mark of a view with a companion: it holds the application's
// resource, while v->resource is the companion.
CilResource *SavedResource(const CilView *v)
{
    const CompanionWords *w = CompanionWordsOf(v);
    return w ? reinterpret_cast<CilResource *>(uintptr_t(v->Word(w->saved))) : nullptr;
}

// Undoes the swap: the companion is destroyed, then its heap block freed, then the application's
// resource put back. Clearing the saved word makes a second call do nothing.
void DestroyCompanion(HardwareDevice10 *hw, CilView *v)
{
    CilResource *app = SavedResource(v);
    if (!app)
        return;
    CilResource *companion = v->resource;
    resDestroy(hw->cil, companion);
    osFreeMem(companion);
    v->resource = app;
    v->Word(CompanionWordsOf(v)->saved) = 0;
}

// Buffer companions of a target or shader-resource view: S_FALSE when none
// is needed.
HRESULT MaybeBufferCompanion(HardwareDevice10 *hw, CilView *v, bool threeComponentCase,
                             CilResource **companion)
{
    // Leaves *companion unset when it returns S_FALSE. That is a success code, so callers test
    // FAILED first and then the pointer.
    CilResource *r = v->resource;
    if (r->kind != kResKindBuffer)
        return S_FALSE;
    const uint32_t elementBytes = ElementBytes(v->format);
    // The product is taken in 64 bits so that a large first element can't wrap and look aligned.
    const uint64_t offset = uint64_t(v->Word(kView10FirstElement)) * elementBytes;
    // With 16-byte elements, first element 3 starts at byte 48 and needs a companion, while first
    // element 4 starts at 64 and doesn't. Resources with the aligned-views flag skip this test.
    const bool misaligned = !(r->miscFlags & kMiscAlignedViews) && offset % 64 != 0;
    // Widening applies only to a buffer whose own format is the unknown code, and only where the
    // caller allows it.
    const bool wide = threeComponentCase && r->format == kCodeUnknown && IsThreeComponent32(v->format);
    if (!misaligned && !wide)
        return S_FALSE;
    return CreateCompanionBuffer(hw, r, v->elementCount, v->format, companion);
}

// Turns the view into one with a companion. The element size is that of the format before
// widening, since it describes the application's buffer.
void KeepCompanion(CilView *v, CilResource *app, uint32_t byteOffset, uint32_t narrowFormat)
{
    const CompanionWords *w = CompanionWordsOf(v);
    v->Word(w->saved) = uint32_t(reinterpret_cast<uintptr_t>(app));
    v->Word(w->elementBytes) = ElementBytes(narrowFormat);
    v->Word(w->byteOffset) = byteOffset;
}

// A buffer view on a companion starts at the companion's first element;
// the byte offset of its first element in the application's buffer.
uint32_t MoveToCompanionStart(CilView *v)
{
    // Must run while v->format is still the application's: with 12-byte elements, first element 5
    // gives 60, where the four-component format would give 80.
    const uint32_t offset = v->Word(kView10FirstElement) * ElementBytes(v->format);
    v->Word(kView10FirstElement) = 0;
    return offset;
}

} // namespace

CilResource *ViewCompanion10(View10 *object)
{
    CilView *v = ViewRecord10(object);
    return SavedResource(v) ? v->resource : nullptr;
}

// Fills in what a copy between the two buffers needs: the application's elements start at
// byteOffset and are narrowBytes apart, and count of them match the companion from its start.
// Returns false with *out untouched for a view without a companion.
bool ViewCompanionPair10(View10 *object, WideTexelPair10 *out)
{
    CilView *v = ViewRecord10(object);
    CilResource *app = SavedResource(v);
    if (!app)
        return false;
    const CompanionWords *w = CompanionWordsOf(v);
    out->narrow = app;
    out->wide = v->resource;
    out->narrowBytes = v->Word(w->elementBytes);
    out->byteOffset = v->Word(w->byteOffset);
    out->count = v->elementCount;
    return true;
}

HRESULT CalcPrivateRenderTargetViewSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    // The size itself travels in the HRESULT, so it is not a status to test.
    return HRESULT(kRenderTargetViewBytes);
}
HRESULT CalcPrivateDepthStencilViewSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    return HRESULT(kDepthStencilViewBytes);
}
HRESULT CalcPrivateShaderResourceViewSizeMethod(HardwareDevice10 *, const Hw10Args *)
{
    return HRESULT(kShaderResourceViewBytes);
}

// Settles the format, swaps in a companion if the buffer needs one, has the view built on
// whichever resource is then current, and last records the swap.
HRESULT CreateRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ViewArg<View10>(args, 0);
    CilView *v = ViewRecord10(object);
    v->format = ViewFormatCode(hw, object);
    CilResource *app = v->resource, *companion = nullptr;
    const HRESULT made = MaybeBufferCompanion(hw, v, true, &companion);
    if (FAILED(made))
        return made;
    uint32_t offset = 0;
    // Kept before the format is replaced: a view of code 6 is built as code 2 but still records
    // the element size of code 6.
    const uint32_t narrowFormat = v->format;
    if (companion) {
        v->resource = companion;
        offset = MoveToCompanionStart(v);
        // The chip renders the companion's four-component texels.
        v->format = companion->format;
    }
    const CilViewRequest request = {kViewClientCode, 0, v};
    const HRESULT result = resInitRenderTargetView(hw->cil, &request);
    if (companion) {
        // Runs even when the build failed, because DestroyCompanion finds the application's
        // resource through the saved word.
        KeepCompanion(v, app, offset, narrowFormat);
        if (FAILED(result))
            DestroyCompanion(hw, v);
    }
    return result;
}

HRESULT DestroyRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ViewArg<View10>(args, 0);
    CilView *v = ViewRecord10(object);
    DestroyCompanion(hw, v);
    __CilDevice *cil = hw->cil;
    // The view's memory goes away after this, so no slot may keep pointing at it. The loop runs
    // through all 8 slots, as one view can sit in several; each match also clears its mask bit.
    if (v->kind == kCilViewRenderTarget)
        for (uint32_t i = 0; i < 8; ++i)
            if (cil->boundTargets.views[i] == v) {
                cil->boundTargets.views[i] = nullptr;
                cil->boundTargets.mask = uint8_t(cil->boundTargets.mask & ~(1u << i));
            }
    return S_OK;
}

HRESULT CreateDepthStencilViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ViewArg<View10>(args, 0);
    CilView *v = ViewRecord10(object);
    uint32_t typeless = 0;
    // Uses the plain translation: the force switch and a pending code play no part here, and a
    // pending code stays for a later view.
    v->format = MapFormatToHw(object->format, &typeless);
    const CilViewRequest request = {kViewClientCode, 0, v};
    return resInitDepthStencilView(hw->cil, &request);
}

HRESULT CreateShaderResourceViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    View10 *object = ViewArg<View10>(args, 0);
    CilView *v = ViewRecord10(object);
    v->format = ViewFormatCode(hw, object);
    CilResource *r = v->resource;
    // Depth read through its colour twin, stencil through the stencil companion.
    CilResource *stencil = r->depthSide ? r->depthSide->stencilCompanion : nullptr;
    if (object->resource && (object->resource->bindFlags & kDdiBindDepthStencil)) {
        if (((r->miscFlags >> 19) & 0xF) == kDepthStencilLayout) {
            // Code 21 becomes 41 on the same resource. Code 22 becomes 62 and moves to the stencil
            // companion if there is one; without it only the code changes.
            if (v->format == 21) {
                v->format = 41;
            } else if (v->format == 22) {
                v->format = 62;
                if (stencil)
                    v->resource = stencil;
            }
        } else if (r->format == kCodeR24X8 && v->format == 47 && stencil) {
            v->format = 62, v->resource = stencil;
        }
    }
    // Read after the stencil swap, so it is the count of the resource really viewed. A count of 0
    // is taken as 1 to keep the remainder defined; with 5 mips, subresource 7 gives mip 2.
    const uint32_t mips = v->resource->mipCount ? v->resource->mipCount : 1;
    const uint32_t firstMip = v->firstSubresource % mips;
    CilResource *app = v->resource, *companion = nullptr;
    // The chip flag turns off only the widening; a misaligned buffer view still gets a companion.
    // With no chip record, widening is on.
    const bool wideCase = !(hw->cil->chip && (hw->cil->chip->revisionBit & kChipNoWideCompanion));
    const HRESULT made = MaybeBufferCompanion(hw, v, wideCase, &companion);
    if (FAILED(made))
        return made;
    uint32_t offset = 0;
    if (companion) {
        v->resource = companion;
        offset = MoveToCompanionStart(v);
    }
    // Read before the build, which clears this word, and written back after it.
    const uint32_t bufferFlags = v->Word(kView10SrvBufferFlags);
    const uint32_t narrowFormat = v->format;
    const CilViewRequest request = {kViewClientCode, 0, v};
    const HRESULT result = resInitShaderResourceView(hw->cil, &request);
    // The builder cleared the words behind the header: the kept ones go in after it.
    v->Word(kView10SrvFirstMip) = firstMip;
    v->Word(kView10SrvBufferFlags) = bufferFlags;
    if (companion) {
        // The companion words also lie behind the header, so storing them before the build would
        // lose them.
        KeepCompanion(v, app, offset, narrowFormat);
        if (FAILED(result))
            DestroyCompanion(hw, v);
    }
    return result;
}

HRESULT DestroyShaderResourceViewMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    // A view without a companion has nothing to release here, and the call then changes nothing.
    DestroyCompanion(hw, ViewRecord10(ViewArg<View10>(args, 0)));
    return S_OK;
}
