// Hardware surfaces of drawables: the two surface-format tables, the
// multisampling option, and the creation and release of a surface set (a
// 2D common-layer resource with a target view and a sampling view).
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "copy/copy.h"
#include "hw/driver.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/service.h"
#include "hw/surfaces.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"
#include "wire/private_data.h"
#include "wgl/wgl.h"

// Creates, opens, releases and CPU-locks the video-memory surfaces that hang in a buffer
// descriptor's surface slot. A request's internal format id is mapped through the active format
// table, the multisampling option is applied, and one block holding head and resource record is
// created with views over it. The finished set goes into the slot as the last step, so the slot's
// surface is either whole or untouched. Opened shared surfaces end in the same kind of set, and
// the head remembers what the release needs to give the open back. The lock procedures work on the
// context's currently bound targets instead of on a slot.
uint32_t __glHwSurfaceFailAt = 0;

// By id: the alpha, luminance and intensity families, luminance-alpha,
// then one row each (the layouts of the texture-format table).
#define GL_HW_SURFACE_FORMATS(...)                                                                          \
    {                                                                                                        \
        /* 0-10 alpha */ kFmtA8Unorm, kFmtR8Uint, kFmtR8Sint, kFmtR16Unorm, kFmtR16Uint, kFmtR16Sint,           \
            kFmtR16Float, kFmtR24UnormX8, kFmtR32Uint, kFmtR32Sint, kFmtR32Float,                            \
            /* 11-21 luminance */ kFmtL8, kFmtR8Uint, kFmtR8Sint, kFmtL16, kFmtR16Uint, kFmtR16Sint,            \
            kFmtR16Float, kFmtR24UnormX8, kFmtR32Uint, kFmtR32Sint, kFmtR32Float,                            \
            /* 22-32 intensity */ kFmtL8, kFmtR8Uint, kFmtR8Sint, kFmtL16, kFmtR16Uint, kFmtR16Sint,            \
            kFmtR16Float, kFmtR24UnormX8, kFmtR32Uint, kFmtR32Sint, kFmtR32Float,                            \
            /* 33-43 luminance-alpha */ kFmtA4L4, kFmtA8L8, kFmtR8G8Uint, kFmtR8G8Sint, kFmtR16G16Unorm,        \
            kFmtR16G16Uint, kFmtR16G16Sint, kFmtR16G16Float, kFmtR32G32Uint, kFmtR32G32Sint, kFmtR32G32Float, \
            /* 44-50 */ kFmtR5G6B5, kFmtA4R4G4B4, kFmtA1R5G5B5, kFmtA8R8G8B8, kFmtR16G16B16A16Unorm,              \
            kFmtX8R8G8B8, kFmtA2R10G10B10,                                                                   \
            /* 51-54 depth */ kFmtD16Unorm, kFmtD24UnormS8Uint, kFmtD24UnormS8Uint, kFmtD32Float,               \
            /* 55-58 blocks */ kFmtDxt1, kFmtDxt1, kFmtDxt3, kFmtDxt5,                                          \
            /* 59, 60, 61-64 */ kFmtD24S8, 0x95, __VA_ARGS__,                                                                 \
            /* 65-68 */ kFmtBc4Bpp, kFmtBc4BppB, kFmtBc8Bpp, kFmtBc8BppB,                                        \
            /* 69-80 */ kFmtR8G8B8A8Unorm, kFmtR8G8B8A8Snorm, kFmtR32G32B32A32Uint, kFmtR32G32B32A32Sint,        \
            kFmtR16G16B16A16Uint, kFmtR16G16B16A16Sint, kFmtR8G8B8A8Uint, kFmtR8G8B8A8Sint, kFmtR32G32B32Uint,   \
            kFmtR32G32B32Sint, kFmtR16G16B16A16Float, kFmtR32G32B32A32Float,                                 \
            /* 81-88 */ kFmtR8G8B8A8UnormSrgb, kFmtDxt1Srgb, kFmtDxt1Srgb, kFmtDxt3Srgb, kFmtDxt5Srgb,           \
            kFmtR9G9B9E5, kFmtR32G32B32Float, kFmtR11G11B10Float,                                            \
            /* 89 10-10-10-2, 90 stencil */ kFmtR10G10B10A2Unorm, kFmtStencilPlane,                             \
            /* 91-100 red */ kFmtR8Unorm, kFmtR16Unorm, kFmtR16Float, kFmtR32Float, kFmtR8Sint, kFmtR8Uint,       \
            kFmtR16Sint, kFmtR16Uint, kFmtR32Sint, kFmtR32Uint,                                              \
            /* 101-110 red-green */ kFmtR8G8Unorm, kFmtR16G16Unorm, kFmtR16G16Float, kFmtR32G32Float,            \
            kFmtR8G8Sint, kFmtR8G8Uint, kFmtR16G16Sint, kFmtR16G16Uint, kFmtR32G32Sint, kFmtR32G32Uint,        \
            /* 111 */ kFmtD32FloatS8X24Uint, /* 112, 113: none */ 0, 0                                        \
    }

// The two tables differ at ids 61 to 64 alone, which are the macro's arguments. Ids 112 and 113
// hold 0, which creation takes as "no hardware format" and refuses. Position is the id, so an
// entry inserted in the middle shifts each later format.
const uint32_t __glHwSurfaceFormatsFirst[kGlHwSurfaceFormatCount] = GL_HW_SURFACE_FORMATS(0x4C, 0x4D, 0x4E, 0x4F);
const uint32_t __glHwSurfaceFormatsSecond[kGlHwSurfaceFormatCount] =
    GL_HW_SURFACE_FORMATS(kFmtBc4Bpp, kFmtBc4BppB, kFmtBc8Bpp, kFmtBc8BppB);
#undef GL_HW_SURFACE_FORMATS

// Any other form gives null, which both creation and opening treat as a refusal.
const uint32_t *__glHwSurfaceFormatsOf(uint32_t form)
{
    return form == kGlTexChooserFirst ? __glHwSurfaceFormatsFirst
           : form == kGlTexChooserSecond ? __glHwSurfaceFormatsSecond
                                         : nullptr;
}

// Settles option against request. Option 0 turns multisampling off, 0x80000000 and 0x40000000
// leave the request as it is, and any other value forces itself as the count: option 4 with a
// plain request gives {2, 4}.
__GlHwSurfaceSamples __glHwSurfaceSampling(uint32_t option, uint32_t family, uint32_t multisample,
                                           uint32_t samples)
{
    if (option == 0) {
        multisample = 0;
    } else if (option != 0x80000000u && option != 0x40000000u) {
        multisample = 1;
        samples = option;
    }
    // Counts of 0 and 1 mean a plain surface, so a forced option of 1 also ends as {0, 1}.
    if (!multisample || samples < 2)
        return {0, 1};
    // These families get four samples whatever count was asked for: a request for 2 or for 8 both
    // return {2, 4}.
    const bool fourOnly = family == kGlFamily13 || family == kGlFamily14 || family == kGlFamily16;
    return {2, fourOnly ? 4 : samples};
}

namespace
{

// The head the back end keeps before a surface's resource record.
struct SurfaceHead {
    // A fresh head links to itself, a list of one.
    SurfaceHead *next, *prev;
    uint32_t dimensionCode, type, width, height, usage, multisample, format, eye;
    uint32_t sharedHandle;
    uint32_t openResource; // the open's resource handle of an opened surface, 0 for others
};
// With 4-byte pointers the two links and ten 32-bit fields take 8 + 40 = 48 bytes, so the space is
// full. Another field needs a larger kSurfaceHeadBytes, which both conversions below and the block
// allocations share.
static_assert(sizeof(SurfaceHead) <= 48, "the head fits its space");
constexpr uint32_t kSurfaceHeadBytes = 48;

// Block and record convert by a fixed offset, so the set stores the record pointer alone and the
// release recovers the pointer to free from it.
CilResource *SurfaceResourceIn(void *block)
{
    return reinterpret_cast<CilResource *>(static_cast<uint8_t *>(block) + kSurfaceHeadBytes);
}
void *SurfaceBlockOf(CilResource *resource)
{
    return reinterpret_cast<uint8_t *>(resource) - kSurfaceHeadBytes;
}

// The usage has to agree with the views made later: stencil has no texture usage because it gets
// no sampling view, while render textures and accumulation surfaces take the default.
uint32_t SurfaceUsage(uint32_t kind, bool primary)
{
    switch (kind) {
    case kGlHwSurfacePrimary:
    case kGlHwSurfaceColour:
        // In creation this flag only takes effect for kGlHwSurfaceColour, because a
        // kGlHwSurfacePrimary request with primary set has already gone to the shared open.
        return (kResUsageRenderTarget | kResUsageTexture) | (primary ? uint32_t(kResUsagePrimary) : 0u);
    case kGlHwSurfaceDepth:
        return kResUsageDepth | kResUsageTexture;
    case kGlHwSurfaceStencil:
        return kResUsageStencil;
    default:
        return kResUsageRenderTarget | kResUsageTexture;
    }
}

struct SurfaceDevice {
    __CilDevice *cil;
    const __GlOsCallbacks *os;
};
// Pairs the device with the callbacks that allocate for it. Creation and release each ask again,
// so a release must reach the same pair that made the surface, or memory is freed through the
// wrong callbacks.
SurfaceDevice DeviceFor(__GlContext *gc)
{
    if (__GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr)
        return {&hw->device.cil, &hw->os};
    return {&__glDriverState.hw.cil, &__glOsCallbackTable};
}

// Fires once: the matching step clears the hook, so the cleanup and later creations run normally.
bool Failing(uint32_t step)
{
    if (__glHwSurfaceFailAt != step)
        return false;
    __glHwSurfaceFailAt = 0;
    return true;
}

// A view of one sub-resource (first), or with levels 0 of every level and
// face (a sampling view of a render-texture surface).
CilView *MakeView(const SurfaceDevice &d, CilResource *r, uint32_t kind, uint32_t first = 0, uint32_t levels = 1)
{
    // Level targets also count as step 4, but the main target view is made first and uses the hook
    // up.
    if (Failing(kind == kCilViewShaderResource ? 5 : 4))
        return nullptr;
    auto *view = static_cast<CilView *>(d.os->allocate(nullptr, sizeof(CilView)));
    if (!view)
        return nullptr;
    std::memset(static_cast<void *>(view), 0, sizeof *view);
    view->kind = kind;
    view->resource = r;
    // Only a sampling view sees a cube as a cube. A target view covers a single face and level, so
    // it stays 2D even on a cube resource.
    view->dimension = kind == kCilViewShaderResource && r->kind == kResKindCube ? kResKindCube : kResKind2D;
    view->firstSubresource = first;
    // A count of 0 stands for the whole mip chain of the record, so mipCount must be filled in
    // before the view is made.
    view->levels = levels ? levels : r->mipCount;
    view->slices = 1;
    view->format = r->format;
    const CilViewRequest request = {0x40000, 0, view};
    const HRESULT made = kind == kCilViewRenderTarget   ? resInitRenderTargetView(d.cil, &request)
                         : kind == kCilViewDepthStencil ? resInitDepthStencilView(d.cil, &request)
                                                        : resInitShaderResourceView(d.cil, &request);
    if (FAILED(made)) {
        // A view is plain memory from these callbacks and is released with free alone. It keeps a
        // bare pointer to the resource and does not hold it alive.
        d.os->free(nullptr, view);
        return nullptr;
    }
    return view;
}

void FreeLevelTargets(const SurfaceDevice &d, __GlHwSurfaceSet *set)
{
    if (!set->levelTargets)
        return;
    // Relies on levelTargetCount covering just the views really made, since the array itself is
    // not cleared when allocated.
    for (uint32_t i = 0; i < set->levelTargetCount; i++)
        d.os->free(nullptr, set->levelTargets[i]);
    d.os->free(nullptr, set->levelTargets);
    set->levelTargets = nullptr;
    set->levelTargetCount = 0;
}

} // namespace

// Works in order through checks, sampling, set, record, resource and views, each failure undoing
// what came before it. The slot is written only after the last step, but the request's sampling
// fields are updated earlier and stay changed on a later failure.
bool __glHwCreateTextureResource(__GlContext *gc, __GlHwSurfaceRequest *request, uint32_t)
{
    const SurfaceDevice d = DeviceFor(gc);
    __GlBufferDescriptor *slot = request->slot;
    const uint32_t *formats = __glHwSurfaceFormatsOf(glDriver.surfaceTable);
    const uint32_t id = slot ? slot->words[0] : kGlHwSurfaceFormatCount;
    // A null slot yields an id equal to the count, so the descriptor is not read before the test
    // refuses it.
    if (!slot || !formats || id >= kGlHwSurfaceFormatCount || formats[id] == 0)
        return false;
    // The window's displayable front is the source's shared primary, opened.
    if (request->kind == kGlHwSurfacePrimary && request->primary)
        return __glHwOpenSharedSurface(gc, slot, 0);
    // Checked after the shared-primary path, because that one takes its size from the kernel's
    // description and ignores the slot's.
    if (slot->width == 0 || slot->height == 0 || slot->width > kGlHwSurfaceMaxSide ||
        slot->height > kGlHwSurfaceMaxSide)
        return false;
    const __GlHwSurfaceSamples sampling = __glHwSurfaceSampling(d.cil->options.QxGDW_D3D_MultiSampleCount,
                                                                glDriver.family, request->multisample,
                                                                request->samples);
    // Written back so the caller learns what the surface really has, which may differ from what it
    // asked for.
    request->multisample = sampling.flags ? 1 : 0;
    request->samples = sampling.samples;

    auto *set = Failing(1) ? nullptr
                           : static_cast<__GlHwSurfaceSet *>(d.os->allocate(nullptr, sizeof(__GlHwSurfaceSet)));
    if (!set)
        return false;
    std::memset(static_cast<void *>(set), 0, sizeof *set);
    const bool colour = request->kind != kGlHwSurfaceDepth && request->kind != kGlHwSurfaceStencil;
    // A render-texture surface holds the texture's levels of every face.
    const bool renderTexture = request->kind == kGlHwSurfaceRenderTexture;
    // Levels and faces are honoured for render textures alone, and a face count other than 6
    // becomes 1.
    const uint32_t levels = renderTexture && request->levels ? request->levels : 1;
    const uint32_t faces = renderTexture && request->faces == 6 ? 6 : 1;
    const uint32_t kind = faces == 6 ? uint32_t(kResKindCube) : uint32_t(kResKind2D);
    // The largest side is 16384, or 2 to the 14th, whose full chain down to 1 has 15 levels.
    if (levels > 15) {
        d.os->free(nullptr, set);
        return false;
    }
    CilResourceDesc desc = {};
    // The record is sized from this description, so the counts, kind, usage and layout here must
    // match those stored in the record below.
    desc.usage = SurfaceUsage(request->kind, request->primary);
    desc.layout = sampling.flags ? uint32_t(kResLayoutMultisample) : 0u;
    desc.kind = kind;
    desc.subresourceCount = levels * faces;
    desc.depth = 1;
    uint32_t recordBytes = 0;
    void *block = nullptr;
    // The bound on recordBytes keeps the sum with the head from wrapping to a small allocation.
    if (SUCCEEDED(resGetRecordSize(d.cil, &desc, &recordBytes)) && recordBytes < 0x1000000u && !Failing(2))
        block = d.os->allocate(nullptr, recordBytes + kSurfaceHeadBytes);
    if (!block) {
        d.os->free(nullptr, set);
        return false;
    }
    auto *head = static_cast<SurfaceHead *>(block);
    head->next = head->prev = head;
    head->dimensionCode = 1;
    head->type = kind;
    head->width = slot->width;
    head->height = slot->height;
    head->usage = desc.usage;
    head->multisample = sampling.flags;
    head->format = formats[id];
    head->eye = request->eye;
    CilResource *r = SurfaceResourceIn(block);
    // The record is filled before resCreate, which receives it as its input through args.record.
    r->kind = kind;
    r->width = slot->width;
    r->height = slot->height;
    r->depth = 1;
    r->mipCount = levels;
    r->arraySize = faces;
    r->subresourceCount = levels * faces;
    r->usage = desc.usage;
    r->layout = desc.layout;
    r->format = formats[id];
    r->sampleCount = sampling.samples;
    r->placement = kCilPlaceAny;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    if (Failing(3) || FAILED(resCreate(d.cil, &args))) {
        // The record lives inside the block, so it is destroyed before the block is freed.
        resDestroy(d.cil, r);
        d.os->free(nullptr, block);
        d.os->free(nullptr, set);
        return false;
    }
    CilView *target = MakeView(d, r, colour ? kCilViewRenderTarget : kCilViewDepthStencil);
    // A stencil plane is never sampled: its set has the target view alone.
    const bool needsSampled = request->kind != kGlHwSurfaceStencil;
    // Skipped when the target failed, so the cleanup below has less to undo. A render texture
    // passes 0 levels to sample its whole chain; other surfaces expose one.
    CilView *sampled = target && needsSampled ? MakeView(d, r, kCilViewShaderResource, 0, renderTexture ? 0 : 1)
                                              : nullptr;
    // A render-texture surface has a target view of each level of each face.
    bool levelsMade = true;
    if (renderTexture && target && sampled) {
        // The index runs through all levels of a face before the next face. A cube with 3 levels
        // has 18 views, and index 4 is level 1 of face 1 (1 + 1 x 3).
        const uint32_t count = levels * faces;
        set->levelTargets = static_cast<CilView **>(d.os->allocate(nullptr, count * sizeof(CilView *)));
        levelsMade = set->levelTargets != nullptr;
        for (uint32_t i = 0; levelsMade && i < count; i++) {
            set->levelTargets[i] = MakeView(d, r, kCilViewRenderTarget, i, 1);
            levelsMade = set->levelTargets[i] != nullptr;
            // Counts only finished views: if the view at index 4 fails the count stays 4, and the
            // cleanup frees entries 0 to 3 without touching unset ones.
            set->levelTargetCount = set->levelTargets[i] ? i + 1 : i;
        }
    }
    // One exit for all view failures. The missing sampling view of a stencil plane is not a
    // failure, hence needsSampled in the test.
    if (!target || (needsSampled && !sampled) || !levelsMade) {
        FreeLevelTargets(d, set);
        if (sampled)
            d.os->free(nullptr, sampled);
        if (target)
            d.os->free(nullptr, target);
        resDestroy(d.cil, r);
        d.os->free(nullptr, block);
        d.os->free(nullptr, set);
        return false;
    }
    set->resource = r;
    set->target = target;
    set->sampled = sampled;
    slot->surface = set;
    // Points into a static table, so it needs no release and stays valid after the surface is
    // gone.
    slot->hwFormat = &formats[id];
    return true;
}

// Opens the allocation first, then trusts nothing in the slot: size, format and placement come
// from the kernel's description, and the slot is overwritten with them. The slot must be empty,
// and the device needs a command manager, whose record performs the open.
bool __glHwOpenSharedSurface(__GlContext *gc, __GlBufferDescriptor *slot, uint32_t globalHandle)
{
    const SurfaceDevice d = DeviceFor(gc);
    if (!slot || slot->surface || !d.cil->cm)
        return false;
    __GlCmRecord *record = svcRecordOf(d.cil->cm);
    __SvcPrimary opened = {globalHandle, 0, 0, nullptr};
    if (FAILED(mmAllocPrimary(record, &opened)))
        return false;
    // Every failure after the open must leave through here, since it is what gives the open back.
    // Views and the resource are undone by the caller first.
    auto fail = [&](void *block, __GlHwSurfaceSet *set) {
        if (block)
            d.os->free(nullptr, block);
        if (set)
            d.os->free(nullptr, set);
        mmFreePrimary(&opened, record);
        return false;
    };
    // The kernel's description of its one allocation, checked before use:
    // a colour format this driver renders, sides within the surface limit,
    // a segment the engine reaches.
    const D3DDDI_OPENALLOCATIONINFO &info = opened.descriptions[0];
    __CilStandardAllocationData k;
    // The private data must have exactly the size of the structure, since the copy below reads
    // that many bytes.
    if (opened.allocationCount != 1 || !info.pPrivateDriverData || info.PrivateDriverDataSize != sizeof k)
        return fail(nullptr, nullptr);
    std::memcpy(&k, info.pPrivateDriverData, sizeof k);
    const uint32_t *formats = __glHwSurfaceFormatsOf(glDriver.surfaceTable);
    uint32_t id = 0;
    // Turns a hardware code back into an id. Several ids share a code and the lowest wins:
    // kFmtR16Float is found as id 6, not 93. A code of 0 matches nothing, so the empty entries 112
    // and 113 cannot be chosen.
    while (formats && id < kGlHwSurfaceFormatCount && (formats[id] != k.formatCode || !k.formatCode))
        id++;
    if (!formats || id >= kGlHwSurfaceFormatCount || k.width == 0 || k.height == 0 ||
        k.width > kGlHwSurfaceMaxSide || k.height > kGlHwSurfaceMaxSide || (k.segmentId != 1 && k.segmentId != 2))
        return fail(nullptr, nullptr);

    auto *set = static_cast<__GlHwSurfaceSet *>(d.os->allocate(nullptr, sizeof(__GlHwSurfaceSet)));
    if (!set)
        return fail(nullptr, nullptr);
    std::memset(static_cast<void *>(set), 0, sizeof *set);
    CilResourceDesc desc = {};
    // Handle 0 stands for the display source's primary, so only then is the primary usage added.
    desc.usage = kResUsageRenderTarget | kResUsageTexture | (globalHandle ? 0u : uint32_t(kResUsagePrimary));
    desc.layout = ((k.tiled & 1) ? uint32_t(kResLayoutTiled) : uint32_t(kResLayoutLinear)) | kResLayoutOpened;
    desc.kind = kResKind2D;
    desc.subresourceCount = 1;
    desc.depth = 1;
    desc.openCount = 1;
    // Both the sizing and the creation read the open's descriptions through this pointer, so they
    // must stay allocated until resCreate has returned.
    desc.openInfo = reinterpret_cast<const CilOpenAllocation *>(opened.descriptions);
    uint32_t recordBytes = 0;
    void *block = nullptr;
    if (SUCCEEDED(resGetRecordSize(d.cil, &desc, &recordBytes)) && recordBytes < 0x1000000u)
        block = d.os->allocate(nullptr, recordBytes + kSurfaceHeadBytes);
    if (!block)
        return fail(nullptr, set);
    // Clears head and record together, so fields not set below, such as multisample and eye, are
    // 0.
    std::memset(block, 0, recordBytes + kSurfaceHeadBytes);
    auto *head = static_cast<SurfaceHead *>(block);
    head->next = head->prev = head;
    head->dimensionCode = 1;
    head->type = kResKind2D;
    head->width = k.width;
    head->height = k.height;
    head->usage = desc.usage;
    head->format = k.formatCode;
    head->sharedHandle = opened.globalHandle;
    // The release rebuilds the open from these two fields; a nonzero openResource is what marks
    // the surface as opened.
    head->openResource = opened.resource;
    CilResource *r = SurfaceResourceIn(block);
    r->kind = kResKind2D;
    r->width = k.width;
    r->height = k.height;
    r->depth = r->mipCount = r->arraySize = r->subresourceCount = r->sampleCount = 1;
    r->usage = desc.usage;
    r->layout = desc.layout;
    r->format = r->logicalFormat = k.formatCode;
    // The earlier check let only segments 1 and 2 through, so everything but 1 here is segment 2.
    r->placement = k.segmentId == 1 ? kCilPlaceLocal : kCilPlaceNonLocal;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    args.openCount = desc.openCount;
    args.openInfo = desc.openInfo;
    args.argFlags = kResArgOwnDescription | ((k.tiled & 1) ? uint32_t(kResArgTiled) : uint32_t(kResArgLinear));
    const HRESULT created = resCreate(d.cil, &args);
    // The open's descriptions are the creation's to read only.
    osFreeMem(opened.descriptions);
    // Cleared because a later failure still hands this structure to mmFreePrimary, which must not
    // see the freed pointer.
    opened.descriptions = nullptr;
    // The rows are where the kernel laid them out: a linear surface takes
    // the kernel's pitch when its rows fit the allocation; any other
    // difference leaves the surface unwritten (a longer pitch would write
    // past its allocation).
    CilSubresource &sub = r->subresources[0];
    // For example, a width of 1366 at 32 bits needs 5464 bytes. A kernel pitch of 5632 covers
    // that, and with 768 rows it is accepted if the allocation has at least 4325376 bytes. The
    // products are 64-bit so that they cannot wrap and pass by mistake.
    const uint64_t rowBytes = uint64_t(k.width) * (k.bitsPerElement / 8);
    if (SUCCEEDED(created) && k.pitch && sub.pitch != k.pitch && !(k.tiled & 1) && k.pitch >= rowBytes &&
        uint64_t(k.pitch) * k.height <= k.size) {
        sub.pitch = k.pitch;
        sub.slicePitch = k.pitch * k.height;
    }
    // A tiled surface whose pitch differs from the kernel's is refused here, as is a linear one
    // that failed the test above. A kernel pitch of 0 means there is nothing to compare.
    if (FAILED(created) || (k.pitch && sub.pitch != k.pitch)) {
        resDestroy(d.cil, r);
        return fail(block, set);
    }
    CilView *target = MakeView(d, r, kCilViewRenderTarget);
    CilView *sampled = target ? MakeView(d, r, kCilViewShaderResource) : nullptr;
    // Covers both failures, since sampled stays null when the target could not be made.
    if (!sampled) {
        if (target)
            d.os->free(nullptr, target);
        resDestroy(d.cil, r);
        return fail(block, set);
    }
    set->resource = r;
    set->target = target;
    set->sampled = sampled;
    slot->surface = set;
    slot->hwFormat = &formats[id];
    // The id found from the kernel's format replaces the one the caller had put in the slot.
    slot->words[0] = id;
    slot->width = k.width;
    slot->height = k.height;
    slot->elementBits = k.bitsPerElement;
    slot->bytesPerElement = k.bitsPerElement / 8;
    return true;
}

// Frees both created and opened surfaces, and does nothing for an empty slot. Clearing the slot at
// the end makes a second release harmless and lets the slot take a new surface.
void __glHwReleaseTextureResource(__GlHwSurfaceRequest *request, __GlContext *gc)
{
    __GlBufferDescriptor *slot = request->slot;
    if (!slot || !slot->surface)
        return;
    const SurfaceDevice d = DeviceFor(gc);
    auto *set = static_cast<__GlHwSurfaceSet *>(slot->surface);
    if (set->resource) {
        const auto *head = static_cast<const SurfaceHead *>(SurfaceBlockOf(set->resource));
        // Copied out of the head now, because the head goes with the block before the open is
        // given back.
        __SvcPrimary opened = {head->sharedHandle, 1, head->openResource, nullptr};
        resDestroy(d.cil, set->resource);
        d.os->free(nullptr, SurfaceBlockOf(set->resource));
        // An opened surface gives its open back.
        if (opened.resource && d.cil->cm)
            mmFreePrimary(&opened, svcRecordOf(d.cil->cm));
    }
    // The views still hold pointers to the destroyed resource, but from here on only their memory
    // is returned and nothing reads through them.
    FreeLevelTargets(d, set);
    if (set->target)
        d.os->free(nullptr, set->target);
    if (set->sampled)
        d.os->free(nullptr, set->sampled);
    d.os->free(nullptr, set);
    slot->surface = nullptr;
}

namespace
{

// Only the first colour target can be locked. A view without a resource counts as no target.
CilView *BoundTarget(const __GlHwRenderTargets &t, uintptr_t buffer)
{
    CilView *view = buffer == gl::GL_COLOR     ? t.colour[0]
                    : buffer == gl::GL_DEPTH   ? t.depth
                    : buffer == gl::GL_STENCIL ? t.stencil
                                               : nullptr;
    return view && view->resource ? view : nullptr;
}

// Finds the bound view for the buffer, attaching the window's surfaces when nothing at all is
// bound. Returns null without a hardware context or when the buffer has no target.
CilView *LockedTarget(__GlContext *gc, uintptr_t buffer)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return nullptr;
    const __GlHwRenderTargets &t = hw->state.targets;
    CilView *view = BoundTarget(t, buffer);
    // A sync of the window's drawable gives all its targets back until the
    // next hardware draw attaches them again: a CPU lock in between attaches
    // the window's surfaces itself.
    bool none = !t.depth && !t.stencil;
    for (const CilView *colour : t.colour)
        none = none && !colour;
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    // If anything is attached, a missing target is a real absence: GL_STENCIL with only colour
    // bound stays null. A framebuffer object, whose name is not 0, never has the window's surfaces
    // attached in its place.
    if (!view && none && (!fb || fb->name == 0) && gc->drawDrawable) {
        __glHwAttachDrawSurfaces(gc);
        view = BoundTarget(hw->state.targets, buffer);
    }
    return view;
}

} // namespace

uintptr_t hwLockBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t flags, uintptr_t result)
{
    CilView *view = LockedTarget(gc, buffer);
    auto *out = reinterpret_cast<__GlHwBufferLockResult *>(result);
    if (!view || !out)
        return 0;
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest request = {};
    request.resource = view->resource;
    // The view's own sub-resource is locked, so a target on one level or face of a render texture
    // gives the address of that part.
    request.subresourceIndex = view->firstSubresource;
    request.lockFlags = uint32_t(flags);
    request.outAddress = &address;
    request.outPitch = &pitch;
    // A lock that succeeds without an address also counts as refused. The result is written only
    // after this test.
    if (FAILED(resLockSubresource(&__glHwContextOf(gc)->device.cil, &request)) || !address)
        return 0;
    out->address = address;
    out->pitch = pitch;
    return 1;
}

uintptr_t hwUnlockBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t, uintptr_t)
{
    // The target is looked up again, not remembered from the lock, so the same target must still
    // be bound for the unlock to reach the locked sub-resource.
    CilView *view = LockedTarget(gc, buffer);
    if (!view)
        return 0;
    const CilUnlockRequest request = {view->resource, view->firstSubresource, 0};
    return SUCCEEDED(resUnlockSubresource(&__glHwContextOf(gc)->device.cil, &request)) ? 1 : 0;
}

// Only fills table entries; the procedures look up the hardware context on each call, so it need
// not exist yet.
void __glHwInstallSurfaceProcs(__GlContext *gc)
{
    gc->hwProcs.slot[kGlHwLockBuffer] = hwLockBuffer;
    gc->hwProcs.slot[kGlHwUnlockBuffer] = hwUnlockBuffer;
}

bool __glHwMakeAccumSurface(__GlContext *gc)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable)
        return false;
    __GlBufferDescriptor &slot = drawable->buffers[kGlBufferAccum];
    if (slot.surface)
        return true;
    // One missing side is enough to replace both. The drawable's sides are checked as signed
    // values first, since a negative one would turn into a huge unsigned size.
    if (slot.width == 0 || slot.height == 0) {
        if (drawable->width <= 0 || drawable->height <= 0)
            return false;
        slot.width = uint32_t(drawable->width);
        slot.height = uint32_t(drawable->height);
    }
    // Must come before the creation, which reads the format id from words[0].
    slot.words[0] = __glHwChooseTexFormat(glDriver.texChooser, drawable->accumFormat, false, 1, kGlTexFormatNone);
    // Asks for one sample, though the multisampling option can still raise that. Levels and faces
    // keep their defaults of 1.
    __GlHwSurfaceRequest request = {&slot, kGlHwSurfaceAccum, 0, 0, 1, 0, nullptr};
    return __glHwCreateTextureResource(gc, &request, 0);
}
