// Compressed texture companions: eligibility and the refresh interval.
#include "compress/companion.h"
#include "compress/compress_pass.h"

#include <cstring>

#include "device/device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/record.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kCompanionUsage = 8; // a texture and nothing else
constexpr uint32_t kSpecialResource = 0x80000000u;
constexpr uint32_t kLargeTexels = 0x100000;
constexpr uint32_t kLargeInterval = 40;
constexpr uint32_t kCompanionCreateFlags = 0x200;
constexpr uint32_t kTagCompanion = osTag("DQxT");

// Zero is refused first. For other values v & (v - 1) drops the lowest set bit, so nothing remains
// only if there was a single one: 64 & 63 is 0, while 96 & 95 leaves 64.
bool PowerOfTwo(uint32_t v)
{
    return v && !(v & (v - 1));
}

// One compression pass per sub-resource; a pass that cannot run leaves
// its level as it was and the next one goes on.
void CompressAll(__CilDevice *device, CilResource *texture, CilView *view)
{
    // cilCompressLevel refuses a null view, so without one the loop could not render a single
    // level.
    if (!view)
        return;
    for (uint32_t n = 0; n < texture->subresourceCount; ++n)
        cilCompressLevel(device, texture, view, n);
}

} // namespace

bool cilCompanionFormat(uint32_t format)
{
    return (format >= 80 && format <= 84) || format == 148;
}

uint32_t cilCompanionFormatOf(uint32_t format)
{
    // The pass relies on this pair: cilCompressTargetFormat turns 74 into 3 and 70 into 112, and
    // cilCompressLevel picks its program by the same alpha test on the source format. Change them
    // together.
    return fmtHasAlpha(format) ? 74 : 70;
}

uint32_t cilCompanionInterval(uint32_t width, uint32_t height)
{
    // The widening comes before the multiply, so large sides cannot wrap below the threshold;
    // 65536 x 65536 would be 0 in 32 bits.
    const uint64_t n = uint64_t(width) * height;
    if (n >= kLargeTexels)
        return kLargeInterval;
    const uint32_t interval = uint32_t(((n * 40) >> 10) << 10);
    // Rounding down to a multiple of 1024 gives 0 below 26 texels (4 x 4: 16 x 40 = 640, then 0),
    // which is raised to 1 here.
    return interval ? interval : 1;
}

HRESULT cilCompanionRefreshDue(uint32_t now, const CilResource *texture)
{
    if (!texture)
        return E_FAIL;
    const uint32_t interval = cilCompanionInterval(texture->width, texture->height);
    // The unsigned difference stays right when the counter wraps between the two times. The test
    // is strict: with an interval of 40 and a time of 100, the refresh is due from 141 on, not at
    // 140.
    return interval < now - texture->textureCompressTime ? S_OK : E_FAIL;
}

HRESULT cilCompanionEligible(uint32_t now, const CilResource *texture)
{
    if (!texture || texture->kind != kResKind2D)
        return E_FAIL;
    // Once a companion exists, usage, flags, sides and format are not tested again; the stale flag
    // alone decides whether the interval matters.
    if (texture->textureCompressCopy)
        return texture->textureCompressDirty ? cilCompanionRefreshDue(now, texture) : S_OK;
    if (texture->usage != kCompanionUsage || (texture->miscFlags & kSpecialResource) ||
        !PowerOfTwo(texture->width) || !PowerOfTwo(texture->height) || !cilCompanionFormat(texture->format))
        return E_FAIL;
    return S_OK;
}

uint32_t cilChipCompressionWord(const __CilDevice *device)
{
    // A 0 makes cilCreateCompressionImage switch the device's option off and make no image.
    switch (cilDeviceChipCode(device)) {
    case 13:
    case 14:
    case 16:
        return 1;
    default:
        return 0;
    }
}

HRESULT cilCreateCompanionView(__CilDevice *device, CilView *view)
{
    if (!device || !view || !view->resource || !view->resource->textureCompressCopy)
        return E_INVALIDARG;
    // An existing companion view is kept as it is, so cilUpdateCompanion can ask for one on each
    // call.
    if (view->companionView)
        return S_OK;
    auto *companion = static_cast<CilResource *>(view->resource->textureCompressCopy);
    void *block = nullptr;
    if (osAllocMem(kCilShaderResourceViewWords * 4, kTagCompanion, &block) != kOsOk)
        return E_OUTOFMEMORY;
    std::memset(block, 0, kCilShaderResourceViewWords * 4);
    auto *v = static_cast<CilView *>(block);
    v->kind = kCilViewShaderResource;
    v->resource = companion;
    v->dimension = companion->kind == kResKindCube ? kResKind1D : view->dimension;
    v->firstSubresource = view->firstSubresource;
    v->firstSlice = view->firstSlice;
    v->levels = view->levels;
    v->slices = view->slices;
    // The format comes from the companion, not from the view, because the blocks it describes are
    // in the companion's format.
    v->format = companion->format;
    CilViewRequest request = {device->clientCode, 0, v};
    const HRESULT hr = resInitShaderResourceView(device, &request);
    if (FAILED(hr)) {
        osFreeMem(block);
        return hr;
    }
    // The links are set only after the builder has accepted the view, so a refused block can be
    // freed above with no pointer to it left in the texture's view.
    v->replacedView = view;
    v->isCompanionView = 1;
    view->companionView = v;
    return S_OK;
}

void cilReleaseCompanionView(CilView *view)
{
    if (!view || !view->companionView)
        return;
    osFreeMem(view->companionView);
    // Clearing the pointer turns a second release into a no-op and lets cilCreateCompanionView
    // build a new view later.
    view->companionView = nullptr;
}

HRESULT cilUpdateCompanion(CilResource *texture, CilView *view, __CilDevice *device)
{
    if (!texture || !device)
        return E_FAIL;
    if (!texture->textureCompressCopy) {
        CilResourceDesc desc = {};
        desc.usage = kCompanionUsage;
        desc.kind = kResKind2D;
        desc.subresourceCount = texture->subresourceCount;
        desc.depth = 1;
        uint32_t size = 0;
        void *block = nullptr;
        // The record's size depends on this description, so its kind, usage and sub-resource count
        // have to match what is written into the record below.
        if (FAILED(resGetRecordSize(device, &desc, &size)) || osAllocMem(size, kTagCompanion, &block) != kOsOk)
            return E_FAIL;
        std::memset(block, 0, size);
        auto *c = static_cast<CilResource *>(block);
        c->placement = kCilPlaceAny;
        c->kind = kResKind2D;
        c->width = texture->width;
        c->height = texture->height;
        c->depth = 1;
        c->mipCount = texture->mipCount;
        c->arraySize = texture->arraySize;
        c->subresourceCount = texture->subresourceCount;
        c->sampleCount = 1;
        c->usage = kCompanionUsage;
        c->format = cilCompanionFormatOf(texture->format);
        CilCreateArgs args = {};
        args.record = c;
        args.recordBlockSize = size;
        args.argFlags = kCompanionCreateFlags;
        if (FAILED(resCreate(device, &args))) {
            // The texture does not point to the new record yet, so destroying it here leaves
            // nothing dangling.
            resDestroyAndFree(device, c);
            return E_FAIL;
        }
        // The link must come before the compression: cilCompressLevel finds its target through
        // textureCompressCopy and answers E_INVALIDARG while it is null, and CompressAll would
        // pass over that silently.
        texture->textureCompressCopy = c;
        CompressAll(device, texture, view);
        c->companionSource = texture;
    } else if (texture->textureCompressDirty) {
        // A stale companion: its content comes again from the pass.
        CompressAll(device, texture, view);
        texture->textureCompressDirty = 0;
        return S_OK;
    }
    if (!view)
        return E_INVALIDARG;
    const HRESULT hr = cilCreateCompanionView(device, view);
    if (SUCCEEDED(hr))
        texture->textureCompressDirty = 0;
    return hr;
}
