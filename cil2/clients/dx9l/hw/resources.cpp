// Creation, destruction and opening of resources. Creation translates the
// runtime's description into the common layer's record, sizes one block for
// header, record and views, lets resCreate build the storage and fills the
// views; every failure after the block exists goes through DestroyResource,
// which accepts any partial state. Opening rebuilds the record from the
// creator's 34 header words (or, for a surface the kernel made, from its
// allocation data), each word checked before it is used.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/channel.h"
#include "hw/perf_counters.h"
#include "hw/formats.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"
#include "wire/private_data.h"

namespace
{

// Turns creation and opening records into live resources and takes them apart again. The entry
// points check the request, widen the GPU mask through GpuMaskScope and hand over to a worker. A
// worker settles a CilResourceDesc first, because the record and view sizes follow from its usage
// words; it then allocates, runs resCreate and only afterwards fills the views, which lie behind
// the finished record. Destruction runs the other way: device references go first, then dependent
// surfaces, then the record and its block.
constexpr uint32_t kTagResource = osTag("DQx0");
constexpr uint32_t kViewClientTag = 0x90000;
constexpr uint32_t kOutOfVideoMemory = 0x8876017C;
constexpr uint32_t kMaxOpenDepth = 2048;
constexpr uint32_t kMaxDecodeSurfaces = 32;

// Usage words 0 and 1 as creation fills them: an opened description may
// carry nothing else.
constexpr uint32_t kCreatedUsage = kResUsageRenderTarget | kResUsageDepth | kResUsageStencil | kResUsageTexture |
                                   kResUsageVertexBuffer | kResUsageIndexBuffer | kResUsagePrimary |
                                   kResUsageDecodeTarget | kResUsageDecodeBuffer | kResUsageVideoProcessTarget |
                                   kResUsageOverlay | kResUsageCapture | kResUsageIndependent | kResUsageVideo;
constexpr uint32_t kCreatedHints = kResHintDynamic | kResHintCpuOptimised;

// Words of usage word 3 (state) creation sets.
enum : uint32_t {
    kStateVertexAndIndex = 0x100,
    kStateInternal = 0x400,
    kStateCallerStorage = 0x1000,
    kStateVideoTarget = 0x40000,
    kStateCpuCopyTexture = 0x80000,
};

// The D3DDDI flags whose absence lets a lockable pool-4 resource be linear.
constexpr uint32_t kSurfaceKindFlags = 0x24F9E003;

// The destructor restores the mask on every return path, so an early return in a worker cannot
// leave it widened. `cm` stays null on a single GPU, with multi-GPU operation inactive or without
// a device, and then nothing is restored. Scopes may nest: an inner one saves the widened mask and
// puts the same value back.
struct GpuMaskScope {
    // On a linked device every resource operation spans all GPUs.
    explicit GpuMaskScope(HardwareDevice *hw) : cm(nullptr), saved(0)
    {
        if (hw->gpuCount > 1 && hw->multiGpuActive && hw->device) {
            cm = &hw->device->cm;
            saved = cm->targetMask;
            cm->targetMask = hw->gpuMask;
        }
    }
    ~GpuMaskScope()
    {
        if (cm)
            cm->targetMask = saved;
    }
    __CmDevice *cm;
    uint32_t saved;
};

// Without a common device or a profile the id is 0, which matches none of the application ids
// tested in the creation path.
uint32_t ResourceProfileId(const HardwareDevice *hw)
{
    return hw->cil && hw->cil->profile ? hw->cil->profile->appId : 0;
}

const CilRegOptions &ResourceOptions(const HardwareDevice *hw)
{
    return hw->cil->options;
}

// D3DDDIPOOL_VIDEOMEMORY falls to the default and leaves the choice of memory open. Later tests
// compare against kCilPlaceSystem only, so kCilPlaceAny is treated like video memory there.
uint32_t PlacementFromPool(uint32_t pool)
{
    switch (pool) {
    case D3DDDIPOOL_SYSTEMMEM:
        return kCilPlaceSystem;
    case D3DDDIPOOL_LOCALVIDMEM:
        return kCilPlaceLocal;
    case D3DDDIPOOL_NONLOCALVIDMEM:
        return kCilPlaceNonLocal;
    default:
        return kCilPlaceAny;
    }
}

// The order decides when flags are combined: a buffer flag wins over cube, and cube wins over
// volume.
uint32_t ResourceDimensionFromFlags(uint32_t flags)
{
    if (flags & (D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER))
        return kResKindBuffer;
    if (flags & D3DDDIRF_CUBEMAP)
        return kResKindCube;
    if (flags & D3DDDIRF_VOLUME)
        return kResKindVolume;
    return kResKind2D;
}

// The usage words of the runtime's flags.
void TranslateResourceFlags(uint32_t f, uint32_t callerFlags, CilResourceDesc *d)
{
    auto set = [&](uint32_t flag, uint32_t &word, uint32_t bit) {
        if (f & flag)
            word |= bit;
    };
    set(D3DDDIRF_RENDERTARGET, d->usage, kResUsageRenderTarget);
    set(D3DDDIRF_ZBUFFER, d->usage, kResUsageDepth);
    set(D3DDDIRF_TEXTURE, d->usage, kResUsageTexture);
    // A buffer used for both vertices and indices gets the vertex usage plus a state bit, not both
    // usages.
    if (f & D3DDDIRF_VERTEXBUFFER) {
        d->usage |= kResUsageVertexBuffer;
        if (f & D3DDDIRF_INDEXBUFFER)
            d->state |= kStateVertexAndIndex;
    } else if (f & D3DDDIRF_INDEXBUFFER) {
        d->usage |= kResUsageIndexBuffer;
    }
    set(D3DDDIRF_PRIMARY, d->usage, kResUsagePrimary);
    set(D3DDDIRF_CAPTUREBUFFER, d->usage, kResUsageCapture);
    constexpr uint32_t video = D3DDDIRF_VIDEO | D3DDDIRF_DECODERENDERTARGET | D3DDDIRF_DECODECOMPRESSEDBUFFER |
                               D3DDDIRF_VIDEOPROCESSRENDERTARGET | D3DDDIRF_OVERLAY;
    // The three specific video roles exclude each other and the first match wins, while overlay is
    // added independently. A decode target that is also an overlay ends with the video,
    // decode-target and overlay bits; D3DDDIRF_VIDEO alone gives just the video bit.
    if (f & video) {
        d->usage |= kResUsageVideo;
        if (f & D3DDDIRF_DECODERENDERTARGET)
            d->usage |= kResUsageDecodeTarget;
        else if (f & D3DDDIRF_DECODECOMPRESSEDBUFFER)
            d->usage |= kResUsageDecodeBuffer;
        else if (f & D3DDDIRF_VIDEOPROCESSRENDERTARGET)
            d->usage |= kResUsageVideoProcessTarget;
        set(D3DDDIRF_OVERLAY, d->usage, kResUsageOverlay);
    }
    set(D3DDDIRF_DYNAMIC, d->hints, kResHintDynamic);
    set(D3DDDIRF_CPUOPTIMIZED, d->hints, kResHintCpuOptimised);
    set(D3DDDIRF_AUTOGENMIPMAP, d->layout, kResLayoutAutoMips);
    set(D3DDDIRF_NOTLOCKABLE, d->state, kResStateNotLockable);
    set(D3DDDIRF_SHAREDRESOURCE, d->state, kResStateShared);
    if (callerFlags & 1)
        d->state |= kStateInternal;
}

// The flag is set but never cleared here, so the caller must start it at false. 6 * 9 returns 54;
// 0x10000 * 0x10000 returns 0 with the flag set.
uint32_t Mul32(uint64_t a, uint64_t b, bool *overflow)
{
    const uint64_t p = a * b;
    if (p > 0xFFFFFFFFu)
        *overflow = true;
    return uint32_t(p);
}

// Bytes of the views a record with these usage words and sub-resources needs.
uint64_t ViewBytes(uint32_t usage, uint32_t subresources)
{
    // The sum must agree with how CreateResourceViews advances its cursor, or the views run past
    // the block. A texture that is also a render target with 3 sub-resources needs 3 * 352 + 104 =
    // 1160 bytes.
    uint64_t bytes = 0;
    if (usage & kResUsageRenderTarget)
        bytes += uint64_t(subresources) * kHwTargetViewBytes;
    if (usage & kResUsageDepth)
        bytes += kHwDepthViewBytes;
    if (usage & kResUsageTexture)
        bytes += kHwTextureViewBytes;
    return bytes;
}

// The view is filled before the request is passed, because the initialiser receives only a pointer
// to it. Any kind other than render target and depth-stencil is initialised as a shader resource.
HRESULT InitView(__CilDevice *cil, CilView *view, uint32_t kind, CilResource *r, uint32_t first, uint32_t levels,
                 uint32_t slices, uint32_t format)
{
    view->kind = kind;
    view->resource = r;
    view->dimension = r->kind;
    view->firstSubresource = first;
    view->firstSlice = 0;
    view->levels = levels;
    view->slices = slices;
    view->format = format;
    const CilViewRequest request = {kViewClientTag, 0, view};
    switch (kind) {
    case kCilViewRenderTarget:
        return resInitRenderTargetView(cil, &request);
    case kCilViewDepthStencil:
        return resInitDepthStencilView(cil, &request);
    default:
        return resInitShaderResourceView(cil, &request);
    }
}

// The block of a resource: header, record, then the views.
HwResource *AllocateResource(uint64_t bytes)
{
    void *block = nullptr;
    // The limit is tested in 64 bits before the size is narrowed; 0x100000010 would otherwise
    // allocate 16 bytes.
    if (bytes > 0x7FFFFFFF || osAllocMem(uint32_t(bytes), kTagResource, &block) != kOsOk || !block)
        return nullptr;
    // Destruction relies on this clearing: a null pointer or zero mask in a half-built resource
    // means there is nothing to release.
    std::memset(block, 0, size_t(bytes));
    return static_cast<HwResource *>(block);
}

// The view space starts where the record really ends, so this is usable only once resCreate has
// succeeded; both workers call it at that point.
uint8_t *ViewSpace(HwResource *resource)
{
    return reinterpret_cast<uint8_t *>(&resource->record) + resource->record.recordSize;
}

// The checked part of a creation record; E_INVALIDARG before anything is
// allocated.
HRESULT CheckCreation(const D3DDDIARG_CREATERESOURCE *c, uint32_t *levels, uint32_t *faces)
{
    if (!c->pSurfList || c->SurfCount == 0)
        return E_INVALIDARG;
    *levels = c->MipLevels ? c->MipLevels : 1;
    // For a cube `perFace` is the count for the whole cube: 4 levels need exactly 24 surfaces and
    // give 6 faces. Otherwise the count must be a multiple of the levels: 6 surfaces of 3 levels
    // give 2 faces, 7 are refused.
    const uint32_t perFace = (c->Flags & D3DDDIRF_CUBEMAP) ? 6 * *levels : *levels;
    if (c->SurfCount % *levels || ((c->Flags & D3DDDIRF_CUBEMAP) && c->SurfCount != perFace))
        return E_INVALIDARG;
    *faces = c->SurfCount / *levels;
    // Only the first surface's size is examined, and it is also the one creation takes the
    // resource's dimensions from.
    const D3DDDI_SURFACEINFO &first = c->pSurfList[0];
    if (first.Width == 0 || first.Height == 0)
        return E_INVALIDARG;
    return S_OK;
}

// The internal back buffer's second surface is a copy of the first.
struct SurfaceList {
    D3DDDI_SURFACEINFO doubled[2];
    // Points either at the runtime's array or at `doubled` in the same object, so a copy of this
    // struct would still point into the original.
    const D3DDDI_SURFACEINFO *list;
    uint32_t count;
};

bool Option(uint32_t value)
{
    return value != 0;
}

// Only the format field of this block is meaningful. It is how DestroyResourceLocked recognises a
// placeholder, and it must free it as user memory because that is where it comes from here.
HRESULT CreatePlaceholderRecord(D3DDDIARG_CREATERESOURCE *c)
{
    void *block = nullptr;
    if (osAllocUserMem(kHwPlaceholderBytes, kTagResource, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, kHwPlaceholderBytes);
    static_cast<HwResource *>(block)->format = kHwKindPlaceholder;
    c->hResource = block;
    return S_OK;
}

HRESULT CreateResourceLocked(HardwareDevice *hw, const HwCreateResourceRequest *request)
{
    D3DDDIARG_CREATERESOURCE *c = static_cast<D3DDDIARG_CREATERESOURCE *>(request->create);
    __CilDevice *cil = hw->cil;
    const CilRegOptions &o = ResourceOptions(hw);
    const uint32_t profile = ResourceProfileId(hw);

    // Private kinds.
    if (c->Format == kHwKindPlaceholder)
        return CreatePlaceholderRecord(c);
    // The private kinds leave before CheckCreation, so the rules for surface lists do not apply to
    // them.
    if (c->Format == kHwKindCommandChannel)
        return CreateCommandChannel(c);
    if (IsPerfCounterKind(c->Format))
        return CreatePerfCounterResource(hw, c);

    uint32_t levels = 1, faces = 1;
    if (FAILED(CheckCreation(c, &levels, &faces)))
        return E_INVALIDARG;

    uint32_t flags = c->Flags;
    SurfaceList surfaces = {{}, c->pSurfList, c->SurfCount};
    // The single surface becomes two with the same description, held locally so that the runtime's
    // record is untouched. SurfCount of 1 admits only one level, so two faces mean two
    // sub-resources.
    const bool backBuffer = o.QxGDW_D3D_CreateInternalBackBuffer && (flags & D3DDDIRF_PRIMARY) &&
                            (flags & D3DDDIRF_RENDERTARGET) && c->SurfCount == 1;
    if (backBuffer) {
        surfaces.doubled[0] = surfaces.doubled[1] = c->pSurfList[0];
        surfaces.list = surfaces.doubled;
        surfaces.count = 2;
        faces = 2;
    }

    // Per-application adjustments of the runtime's flags.
    const uint32_t pool = c->Pool;
    // The adjustments change a local copy. Usage translation, placement and the resource's own
    // flag word all follow the adjusted flags, while the runtime's record keeps what it passed.
    if (profile == 324 && c->Format == D3DDDIFMT_X8R8G8B8 && pool == D3DDDIPOOL_VIDEOMEMORY &&
        (flags & (D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE | D3DDDIRF_NOTLOCKABLE)) ==
            (D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE | D3DDDIRF_NOTLOCKABLE))
        flags |= D3DDDIRF_VIDEO;
    // The flags must match exactly here, not merely contain the bit. The added flag is the one the
    // layout requests below turn into linear storage in non-local memory.
    if (profile == 3 && pool == D3DDDIPOOL_VIDEOMEMORY &&
        ((flags == D3DDDIRF_RENDERTARGET && c->Format == D3DDDIFMT_X8R8G8B8) ||
         (flags == 0 && c->Format == hwFourCc("YUY2"))))
        flags |= D3DDDIRF_CPUOPTIMIZED;

    const D3DDDI_SURFACEINFO &first = surfaces.list[0];
    if ((flags & D3DDDIRF_DECODERENDERTARGET) && surfaces.count > kMaxDecodeSurfaces)
        return E_OUTOFMEMORY;
    // Both size limits are strict and the count must exceed 5: six 1920x1080 overlay surfaces are
    // refused on such a chip, five are accepted.
    if (profile == 330 && cil->chip && cil->chip->memorySize <= 0x8000000 && (flags & D3DDDIRF_OVERLAY) &&
        first.Width > 1088 && first.Height > 720 && surfaces.count > 5)
        return E_OUTOFMEMORY;

    CilResourceDesc desc = {};
    TranslateResourceFlags(flags, request->callerFlags, &desc);
    SetFormatUsageBits(c->Format, &desc);
    // Not final for decode targets: their branch below sets the bit again unless
    // QxGDW_VIDEO_DXVADump has bit 0 or 1.
    if (o.QxGDW_Dump_Resource)
        desc.state &= ~kResStateNotLockable;
    const uint32_t samples = MultisampleCountFromType(c->MultisampleType, c->MultisampleQuality);
    if (samples > 1)
        desc.layout |= kResLayoutMultisample;
    uint32_t code = 0;
    if (FAILED(D3dFormatToFormatCode(c->Format, &code)))
        return E_INVALIDARG;

    const uint32_t kind = ResourceDimensionFromFlags(flags);
    const uint32_t depth = first.Depth > 1 ? first.Depth : 1;
    uint32_t placement = PlacementFromPool(pool);
    bool surfaceArray = false;
    // Decode targets stay one array and are normally closed to locks. Several single-level
    // surfaces of another kind, a chain of three for instance, become independent surfaces
    // instead, which also rules them out for the promotions below.
    if (flags & D3DDDIRF_DECODERENDERTARGET) {
        if (!(o.QxGDW_VIDEO_DXVADump & 3))
            desc.state |= kResStateNotLockable;
    } else if (!(flags & D3DDDIRF_DECODECOMPRESSEDBUFFER) && kind != kResKindCube && levels == 1 &&
               surfaces.count > 1) {
        surfaceArray = true;
        desc.usage |= kResUsageIndependent;
    }

    // Texture promotions of a few applications.
    const bool promotable = placement != kCilPlaceSystem && (desc.usage & kResUsageTexture) &&
                            !(desc.usage & kResUsageDepth) && !surfaceArray && samples == 1;
    if (promotable && (profile == 317 || profile == 318) && code == 81 && first.Width == 1920 &&
        (first.Height == 1080 || first.Height == 1088))
        desc.usage |= kResUsageVideo;
    // The usage has to change before the sizes are computed: the render-target bit makes ViewBytes
    // reserve a target view for each sub-resource, and CreateResourceViews later writes there.
    if (promotable && profile == 330 && code == 80 && first.Width == 1920 && first.Height == 1080) {
        desc.usage |= kResUsageRenderTarget;
        desc.state |= kStateVideoTarget;
        if (o.QxGDW_VIDEO_SetScissorOnVPRT)
            desc.usage |= kResUsageVideo, desc.state |= kStateCpuCopyTexture;
        if (o.QxGDW_VIDEO_HDTexUploadWithCPU)
            desc.state &= ~kResStateNotLockable;
    }

    uint32_t mipCount = levels;
    uint32_t faceCount = faces;
    // The full mip chain replaces the runtime's level count, and the face count is derived anew
    // from the kind. With a chain of 9 levels a cube gets 6 * 9 = 54 sub-resources, a plain
    // texture 9.
    if (flags & D3DDDIRF_AUTOGENMIPMAP) {
        mipCount = resMipCount(first.Width, first.Height, depth, kind);
        faceCount = kind == kResKindCube ? 6 : 1;
    }
    bool overflow = false;
    const uint32_t subresources = Mul32(faceCount, mipCount, &overflow);
    if (overflow)
        return E_INVALIDARG;
    desc.kind = kind;
    desc.subresourceCount = subresources;
    desc.depth = depth;
    desc.openCount = 1;

    // Layout requests.
    const bool systemSource = pool == D3DDDIPOOL_SYSTEMMEM && first.pSysMem;
    // The resource will lie over memory the runtime supplied. The surface list becomes the source
    // for resCreate, and this layout bit also makes the block go without view space.
    if (systemSource)
        desc.layout |= kResLayoutSystemMemory;
    uint32_t argFlags = 0;
    // The first matching branch decides the layout, so format code 66 is tiled and lockable even
    // when the runtime asked for a CPU-optimised resource. The capture, decode-buffer and overlay
    // rules after the chain are separate and add to its choice.
    if (code == 66) {
        desc.state &= ~kResStateNotLockable;
        argFlags |= kResArgTiled;
    } else if (desc.state & kStateVideoTarget) {
        argFlags |= kResArgTiled;
    } else if (flags & D3DDDIRF_CPUOPTIMIZED) {
        argFlags |= kResArgLinear;
        placement = kCilPlaceNonLocal;
    } else if ((!(flags & kSurfaceKindFlags) && !(desc.state & kResStateNotLockable) &&
                pool == D3DDDIPOOL_NONLOCALVIDMEM) ||
               cil->linearLayoutForced) {
        argFlags |= kResArgLinear;
    }
    // Capture and decode compressed buffers are plain rows the CPU fills.
    if (desc.usage & (kResUsageCapture | kResUsageDecodeBuffer))
        argFlags |= kResArgLinear;
    if (profile == 217 && (flags & D3DDDIRF_OVERLAY)) {
        argFlags |= kResArgLinear;
        placement = kCilPlaceNonLocal;
    }
    void *source = systemSource ? const_cast<D3DDDI_SURFACEINFO *>(surfaces.list) : nullptr;
    // Comes after the system-memory case so that storage supplied by the caller replaces the
    // surface list as source.
    if (request->callerFlags & 2) {
        desc.state |= kStateCallerStorage;
        source = request->callerValue;
    }

    uint32_t recordBytes = 0;
    if (FAILED(resGetRecordSize(cil, &desc, &recordBytes)))
        return E_INVALIDARG;
    // Zero for system memory, which also skips CreateResourceViews below. Usage bits must not
    // change after this point, or the reserved space and the views would disagree.
    const uint64_t viewBytes = (desc.layout & kResLayoutSystemMemory) ? 0 : ViewBytes(desc.usage, subresources);
    HwResource *resource = AllocateResource(uint64_t(kHwResourceHeaderBytes) + recordBytes + viewBytes);
    if (!resource)
        return E_OUTOFMEMORY;

    CilResource &r = resource->record;
    // `c->hResource` still holds the runtime's handle here and is replaced by the driver's at the
    // end. A null one gives the record no back pointer.
    r.runtimeHandle = c->hResource ? resource : nullptr;
    r.placement = placement;
    r.kind = kind;
    r.width = first.Width;
    r.height = first.Height;
    r.depth = depth;
    r.mipCount = mipCount;
    r.arraySize = faceCount;
    r.subresourceCount = subresources;
    r.sampleCount = samples;
    r.usage = desc.usage, r.hints = desc.hints, r.layout = desc.layout, r.state = desc.state;
    r.extra = desc.extra;
    r.format = r.logicalFormat = code;
    r.header13 = fmtHasAlpha(code);
    r.vidPnSourceId = c->VidPnSourceId;
    r.refreshNumerator = c->RefreshRate.Numerator;
    r.refreshDenominator = c->RefreshRate.Denominator;
    r.rotation = c->Rotation;
    r.logicalWidth = first.Width;
    r.logicalHeight = first.Height;
    resource->svc.runtimeResource = c->hResource;
    resource->flags = flags;
    resource->format = c->Format;
    resource->surfaceCount = surfaces.count;

    // A 16-bit target some applications render at 10 bits a channel.
    if (profile == 21 && cil->chip && (cil->chip->revisionBit & 0x300) && (desc.usage & kResUsageRenderTarget) &&
        (code == 83 || code == 84)) {
        // Code 83 gets its alpha word cleared and 84 keeps what fmtHasAlpha said; both then become
        // 88, with a layout bit recording the change. CreateResourceViews reads the format from
        // the record, so the views are made in 88 although the local `code` keeps the old value.
        if (code == 83)
            r.header13 = 0;
        r.format = r.logicalFormat = 88;
        resource->format = D3DDDIFMT_A2R10G10B10;
        r.layout |= kHwLayoutWideTarget;
    }

    CilCreateArgs args = {};
    args.record = &r;
    args.recordBlockSize = recordBytes;
    args.source = source;
    args.argFlags = argFlags;
    HRESULT result = resCreate(cil, &args);
    if (SUCCEEDED(result) && viewBytes) {
        uint8_t *cursor = ViewSpace(resource);
        result = CreateResourceViews(hw, resource, &cursor);
    }
    // Reached when either the storage or the views failed, so the record may be complete, partial
    // or barely started. A primary with 15 or more surfaces reports video memory exhausted
    // whatever the cause was; otherwise the original error is passed on.
    if (FAILED(result)) {
        hwCall(hw, kHwDestroyResource, reinterpret_cast<HwWord>(resource));
        return (flags & D3DDDIRF_PRIMARY) && surfaces.count >= 15 ? HRESULT(kOutOfVideoMemory) : result;
    }

    c->hResource = resource;
    if (backBuffer) {
        hw->internalBackBuffer = 1;
        // The second allocation belongs to the added surface. With fewer than two allocation
        // records the handle is 0.
        hw->backBufferAllocation = r.allocRecords && r.allocRecordCount > 1 ? r.allocRecords[1].handle : 0;
    }
    // A system-memory copy of a buffer in video memory serves reads and
    // small updates; without it the buffer still works.
    if (kind == kResKindBuffer && placement != kCilPlaceSystem && !o.QxGDW_D3D_DisableVBSysCache) {
        // FreeShadow repeats this test to pick the matching free function, so the two conditions
        // must change together. For a buffer the width is its size in bytes. A failed allocation
        // leaves the pointer null and the state 0, and creation still succeeds.
        const bool user = (d3d9ProfileFlags(cil->profile) & 0x4000000) || Option(o.QxGDW_D3D_ForceVBSysCacheToUserMem);
        void *shadow = nullptr;
        const uint32_t status = user ? osAllocUserMem(r.width, kTagGeneral, &shadow)
                                     : osAllocMem(r.width, kTagGeneral, &shadow);
        resource->shadow = status == kOsOk ? static_cast<uint8_t *>(shadow) : nullptr;
        resource->shadowState = resource->shadow ? uint32_t(kHwShadowAllocated) : 0u;
    }
    return S_OK;
}

// Clears every binding of the resource through the device's own setters.
void UnbindResource(HardwareDevice *hw, HwResource *resource)
{
    // Each loop shifts a local copy of a binding mask, so the setters may update the binding words
    // while it runs. A stream mask of 0b101 clears streams 0 and 2, and the loop stops once no
    // higher bit is left.
    const uint32_t *words = resource->record.bindingWords;
    if (words[kResBindIndices]) {
        D3DDDIARG_SETINDICES none = {nullptr, 0};
        hwCall(hw, kHwSetIndices, reinterpret_cast<HwWord>(&none));
    }
    for (uint32_t streams = words[kResBindStreams], s = 0; streams; s++, streams >>= 1)
        if (streams & 1) {
            D3DDDIARG_SETSTREAMSOURCE none = {s, nullptr, 0, 0};
            hwCall(hw, kHwSetStreamSource, reinterpret_cast<HwWord>(&none));
        }
    for (uint32_t samplers = words[kResBindPixelTextures], s = 0; samplers; s++, samplers >>= 1)
        if (samplers & 1)
            hwCall(hw, kHwSetTexture, s, 0);
    // Direct3D 9 numbers the vertex texture samplers from 257, so bit 1 of this mask clears stage
    // 258.
    for (uint32_t samplers = words[kResBindVertexTextures], s = 0; samplers; s++, samplers >>= 1)
        if (samplers & 1)
            hwCall(hw, kHwSetTexture, 257 + s, 0);
    for (uint32_t targets = words[kResBindColorTargets], t = 0; targets; t++, targets >>= 1)
        if (targets & 1) {
            D3DDDIARG_SETRENDERTARGET none = {t, nullptr, 0};
            hwCall(hw, kHwSetRenderTarget, reinterpret_cast<HwWord>(&none));
        }
    if (words[kResBindDepth]) {
        D3DDDIARG_SETDEPTHSTENCIL none = {nullptr};
        hwCall(hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&none));
    }
}

void FreeShadow(HardwareDevice *hw, HwResource *resource)
{
    if (!resource->shadow)
        return;
    const CilRegOptions &o = ResourceOptions(hw);
    if ((d3d9ProfileFlags(hw->cil->profile) & 0x4000000) || o.QxGDW_D3D_ForceVBSysCacheToUserMem)
        osFreeUserMem(resource->shadow);
    else
        osFreeMem(resource->shadow);
    // With the pointer cleared, a second call returns at the first test.
    resource->shadow = nullptr;
    resource->shadowState = 0;
}

HRESULT DestroyResourceLocked(HardwareDevice *hw, HwResource *resource)
{
    __CilDevice *cil = hw->cil;
    // The private kinds are sorted out by format before any other field is used, since their
    // blocks are built and released by their own rules. A placeholder is not even from the same
    // allocator as an ordinary resource.
    if (resource->format == kHwKindPlaceholder) {
        osFreeUserMem(resource);
        return S_OK;
    }
    if (resource->format == kHwKindCommandChannel) {
        DestroyCommandChannel(resource);
        return S_OK;
    }
    if (IsPerfCounterKind(resource->format))
        return DestroyPerfCounterResource(resource, hw);
    // True for a primary render target while the internal back buffer is in use, and for either of
    // the two resources the device keeps for it. The reset runs while the resource is still whole.
    if (((resource->flags & (D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET)) ==
             (D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET) &&
         hw->internalBackBuffer) ||
        resource == hw->ibbResource[0] || resource == hw->ibbResource[1])
        ResetInternalBackBuffer(hw);
    ForgetOutputSurfaces(hw, resource);
    ForgetAfrSurface(hw, resource);
    ForgetChannelTarget(resource);
    FreeShadow(hw, resource);
    // Queued commands may still refer to the storage, so they are flushed before it is released.
    // System memory resources skip this, as does a device without contexts.
    if (resource->record.placement != kCilPlaceSystem && hw->device && hw->device->cm.contextCount)
        cmFlushAll(&hw->device->cm);
    // The setters must run before the record is destroyed; otherwise the device would keep
    // bindings to a freed block.
    UnbindResource(hw, resource);
    // The link is cleared before the recursion, so the companion cannot be reached through this
    // resource again while it is being torn down.
    if (HwResource *companion = resource->companion) {
        resource->companion = nullptr;
        DestroyResourceLocked(hw, companion);
    }
    // The shadow surface and the synchronisation table of a presented or
    // shared surface go with it.
    if (hw->device)
        DestroySyncTable(hw->device, resource);
    if (HwResource *shadow = resource->shadowResource) {
        resource->shadowResource = nullptr;
        if (hw->device)
            DestroySyncTable(hw->device, shadow);
        DestroyResourceLocked(hw, shadow);
    }
    if (resource->record.videoBlock)
        ReleaseResourceVideoData(hw, resource);
    ReleaseResourceVideoProcess(resource);
    // The twin and the staging surface are bare common-layer records without the HwResource
    // header, so they must not go through DestroyResourceLocked.
    if (CilResource *twin = resource->linearTwin) { // a presented surface's twin in rows
        resource->linearTwin = nullptr;
        resDestroyAndFree(cil, twin);
    }
    if (CilResource *staging = resource->decodeStaging) { // a decode target's lock staging
        resource->decodeStaging = nullptr;
        resDestroyAndFree(cil, staging);
    }
    // The block is freed whatever the common layer returns, so the handle is dead even when the
    // result is an error.
    const HRESULT result = resDestroy(cil, &resource->record);
    osFreeMem(resource);
    return result;
}

// ---- Opening ----------------------------------------------------------------------

// Header words the creator fills; the others of an opener's copy stay 0.
constexpr uint32_t kSharedWords[] = {1, 2, 3, 4, 5, 7, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19, 21, 28, 29, 30, 31, 32, 33};

// Every named flag of usage words 2 and 3 (set by creation or by the
// common layer while it lays the resource out).
constexpr uint32_t kKnownLayout = 0xFFFF3FFF & ~0x8000u;
// ReadSharedPrefix refuses a header with any other bit. A new state flag that can end up in a
// shared header has to be added here, or opening that resource fails.
constexpr uint32_t kKnownState = kResStateRefreshClear | kResStateCreated | kResStateLockSecond |
                                 kResStateRefreshed | kResStateDirectMap | kResStateNotLockable |
                                 kResStateShared | kStateVertexAndIndex | kResStateStagingRead | kStateInternal |
                                 kResStateStaging | kStateCallerStorage | kResStateTransposedTile16 |
                                 kResStateBlockUnits | kStateVideoTarget | kResStateColorTags |
                                 kStateCpuCopyTexture | kResStateCpuCopies | kResStateMultisampleDropped |
                                 kResStateMultisampleForced | kResStateMsaaCompanionApart |
                                 kResStateCompressed;

// The creator's header as another process hands it over, checked.
HRESULT ReadSharedPrefix(const uint32_t *words, CilResource *prefix)
{
    // The indices count 32-bit words from the start of the record, so this depends on the order of
    // the header fields. Words outside the list keep the zero the caller initialised them with.
    uint32_t *out = reinterpret_cast<uint32_t *>(prefix);
    for (uint32_t w : kSharedWords)
        out[w] = words[w];
    const CilResource &p = *prefix;
    const bool buffer = p.kind == kResKindBuffer;
    if (p.kind < kResKindBuffer || p.kind > kResKindCube || p.depth < 1 || p.depth > kMaxOpenDepth)
        return E_INVALIDARG;
    if (p.width == 0 || p.height == 0 || p.mipCount == 0 || p.arraySize == 0 || p.subresourceCount == 0)
        return E_INVALIDARG;
    // The product is formed in 64 bits so that it cannot wrap. 3 levels and 2 slices allow up to 6
    // sub-resources; more are accepted only for independent surfaces with a single level.
    if (uint64_t(p.subresourceCount) > uint64_t(p.mipCount) * p.arraySize &&
        !(p.usage & kResUsageIndependent && p.mipCount == 1))
        return E_INVALIDARG;
    if (p.mipCount > resMipCount(p.width, p.height, p.depth, p.kind))
        return E_INVALIDARG;
    // System memory is refused, because a resource from another process has to lie in memory the
    // GPU allocations describe.
    if (p.placement != kCilPlaceLocal && p.placement != kCilPlaceNonLocal && p.placement != kCilPlaceAny)
        return E_INVALIDARG;
    // 1 and 4 are the only counts MultisampleCountFromType produces.
    if (p.sampleCount != 1 && p.sampleCount != 4)
        return E_INVALIDARG;
    // Format 0 is valid for a buffer alone; any other code must translate back to a D3DDDI format.
    if ((p.format == 0 && !buffer) || (p.format != 0 && FormatCodeToD3dFormat(p.format, nullptr) == 0))
        return E_INVALIDARG;
    if ((p.usage & ~kCreatedUsage) || (p.hints & ~kCreatedHints) || (p.layout & ~kKnownLayout) ||
        (p.state & ~kKnownState))
        return E_INVALIDARG;
    // The logical format is not checked on its own. A differing one is replaced by the format that
    // was.
    if (p.logicalFormat != p.format)
        prefix->logicalFormat = p.format;
    return S_OK;
}

// A surface the kernel made itself (the shared primary, a GDI surface)
// comes with no description of its creator: its first allocation's private
// data is the kernel's standard allocation data, checked field by field.
constexpr uint32_t kMaxStandardSide = 16384;

HRESULT ReadStandardAllocation(const __CilDevice *cil, const D3DDDIARG_OPENRESOURCE *open, uint32_t openFlags,
                               CilResource *prefix)
{
    const D3DDDI_OPENALLOCATIONINFO &info = open->pOpenAllocationInfo[0];
    // The size must match exactly, and the data is then copied out, so the checks and the later
    // uses see the same values.
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize != sizeof(__CilStandardAllocationData))
        return E_INVALIDARG;
    __CilStandardAllocationData d;
    std::memcpy(&d, info.pPrivateDriverData, sizeof d);
    const uint32_t code = d.formatCode == 126 ? 61 : d.formatCode;
    if ((d.segmentId != 1 && d.segmentId != 2) || d.width == 0 || d.height == 0 || d.width > kMaxStandardSide ||
        d.height > kMaxStandardSide || FormatCodeToD3dFormat(code, nullptr) == 0)
        return E_INVALIDARG;
    CilResource &p = *prefix;
    p.placement = d.segmentId == 1 ? kCilPlaceLocal : kCilPlaceNonLocal;
    p.kind = kResKind2D;
    p.width = d.width, p.height = d.height;
    // Fills consecutive header words from header13 on, so those fields must stay in the order of
    // userWords. It precedes the rotation case, which may overwrite the rotation.
    std::memcpy(&p.header13, d.userWords, sizeof d.userWords);
    // Rotations 2 and 4 are the quarter turns, so the sides are swapped: a 1920x1080 allocation is
    // opened as 1080x1920. Other rotations leave the size alone.
    if ((open->Flags & D3DDDIORF_FULLSCREEN) && (open->Rotation == 2 || open->Rotation == 4)) {
        p.width = d.height, p.height = d.width;
        p.rotation = open->Rotation;
    }
    p.depth = p.mipCount = p.arraySize = p.subresourceCount = 1;
    // Only the low five bits count: 1 to 16 give four samples, 0 and 17 to 31 give one.
    const uint32_t samples = openFlags & 0x1F;
    p.sampleCount = samples >= 1 && samples <= 16 ? 4 : 1;
    p.usage = kResUsageRenderTarget | kResUsagePrimary;
    if (cil->osVersion >= 0x601 && d.standardType == 4)
        p.usage |= kResUsageTexture;
    if (p.sampleCount > 1)
        p.layout |= kResLayoutMultisample;
    // A zero word means linear and bit 0 means tiled. A nonzero even value sets neither bit, and
    // the opening worker then asks for a linear layout.
    if (d.tiled == 0)
        p.layout |= kResLayoutLinear;
    if (d.tiled & 1)
        p.layout |= kResLayoutTiled;
    if (code == 80 || code == 81)
        p.layout |= kResLayoutRgba8;
    p.format = p.logicalFormat = code;
    return S_OK;
}

HRESULT OpenResourceLocked(HardwareDevice *hw, const HwOpenResourceRequest *request)
{
    auto *open = static_cast<D3DDDIARG_OPENRESOURCE *>(request->open);
    __CilDevice *cil = hw->cil;
    if (!open->NumAllocations || !open->pOpenAllocationInfo)
        return E_INVALIDARG;
    CilResource prefix = {};
    // The presence of private data alone selects the route. Data that is present but fails the
    // checks is refused and does not fall back to the standard allocation.
    const bool shared = open->PrivateDriverDataSize != 0;
    uint32_t argFlags = 0;
    if (shared) {
        const auto *words = static_cast<const uint32_t *>(open->pPrivateDriverData);
        if (open->PrivateDriverDataSize < kHwSharedDataBytes || !words || words[0] != kHwSharedMagic || words[1])
            return E_INVALIDARG;
        // The header follows the two magic words. It is copied to the stack first, so that it
        // cannot change between being checked and being used.
        uint32_t prefixWords[kResHeaderBytes / 4];
        std::memcpy(prefixWords, words + 2, sizeof prefixWords);
        if (FAILED(ReadSharedPrefix(prefixWords, &prefix)))
            return E_INVALIDARG;
        prefix.layout |= kResLayoutOpened;
        // A shared resource is opened as not lockable whatever its creator recorded.
        prefix.state |= kResStateNotLockable;
    } else {
        if (FAILED(ReadStandardAllocation(cil, open, request->openFlags, &prefix)))
            return E_INVALIDARG;
        prefix.layout |= kResLayoutOpened;
        argFlags |= kResArgOwnDescription;
    }
    // An alpha format may be opened as its alpha-less twin.
    if (request->openFlags & 2) {
        // Runs after the format was checked and before the description is built, so sizes and
        // views use the twin. 80 becomes 81, 84 becomes 83 and 85 becomes 86; other formats are
        // opened as they are.
        if (prefix.format == 80)
            prefix.format = prefix.logicalFormat = 81;
        else if (prefix.format == 84)
            prefix.format = prefix.logicalFormat = 83;
        else if (prefix.format == 85)
            prefix.format = prefix.logicalFormat = 86;
    }

    CilResourceDesc desc = {};
    desc.usage = prefix.usage, desc.hints = prefix.hints, desc.layout = prefix.layout, desc.state = prefix.state;
    desc.extra = prefix.extra;
    desc.kind = prefix.kind;
    desc.subresourceCount = prefix.subresourceCount;
    desc.depth = prefix.depth;
    desc.openCount = open->NumAllocations;
    desc.openInfo = reinterpret_cast<const CilOpenAllocation *>(open->pOpenAllocationInfo);
    uint32_t recordBytes = 0;
    if (FAILED(resGetRecordSize(cil, &desc, &recordBytes)))
        return E_INVALIDARG;
    const uint64_t viewBytes = ViewBytes(desc.usage, prefix.subresourceCount);
    HwResource *resource = AllocateResource(uint64_t(kHwResourceHeaderBytes) + recordBytes + viewBytes);
    if (!resource)
        return E_OUTOFMEMORY;
    CilResource &r = resource->record;
    // Only the header is copied; the rest of the record stays zero for resCreate to fill.
    std::memcpy(&r, &prefix, kResHeaderBytes);
    r.usage = desc.usage, r.hints = desc.hints, r.layout = desc.layout, r.state = desc.state;
    r.runtimeHandle = open->hResource ? resource : nullptr;
    resource->format = FormatCodeToD3dFormat(r.format, nullptr);
    resource->runtimeOpened = open->hResource;
    resource->svc.kernelResource = open->hKMResource;
    resource->surfaceCount = open->NumAllocations;

    CilCreateArgs args = {};
    args.record = &r;
    args.recordBlockSize = recordBytes;
    args.openCount = desc.openCount;
    args.openInfo = desc.openInfo;
    // Exactly one of the two layout requests is passed, following the checked layout word.
    args.argFlags = argFlags | ((r.layout & kResLayoutTiled) ? uint32_t(kResArgTiled) : uint32_t(kResArgLinear)) |
                    ((request->openFlags & 0x40) ? 0x100u : 0u);
    HRESULT result = resCreate(cil, &args);
    if (SUCCEEDED(result)) {
        uint8_t *cursor = ViewSpace(resource);
        result = CreateResourceViews(hw, resource, &cursor);
    }
    if (FAILED(result)) {
        // The flag word is still 0 here, so destruction cannot mistake the half-opened resource
        // for the primary behind the internal back buffer. The caller sees either E_OUTOFMEMORY or
        // E_INVALIDARG, whatever the lower layer returned.
        DestroyResourceLocked(hw, resource);
        return result == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
    }
    // Rebuilt from the usage words because an opening record carries no creation flags;
    // destruction later tests the primary and render-target bits.
    resource->flags = ((r.usage & kResUsagePrimary) ? uint32_t(D3DDDIRF_PRIMARY) : 0u) |
                      ((r.usage & kResUsageRenderTarget) ? uint32_t(D3DDDIRF_RENDERTARGET) : 0u) |
                      ((r.state & kResStateNotLockable) ? uint32_t(D3DDDIRF_NOTLOCKABLE) : 0u);
    open->hResource = resource;
    return S_OK;
}

} // namespace

// Types 2 to 16 all become four samples. Type 1, the non-maskable one, does so for qualities 0 to
// 2; type 1 with quality 3 and type 0 give a single sample.
uint32_t MultisampleCountFromType(uint32_t type, uint32_t quality)
{
    if (type >= 2 && type <= 16)
        return 4;
    if (type == 1 && quality <= 2)
        return 4;
    return 1;
}

uint32_t hwResourceSubresources(const HwResource *resource)
{
    return resource->record.subresourceCount;
}

// The order target, depth, texture and the step sizes must match ViewBytes. Each pointer in the
// header is set only once its views are initialised, so after a failure the remaining ones are
// still null.
HRESULT CreateResourceViews(HardwareDevice *hw, HwResource *resource, uint8_t **cursor)
{
    CilResource &r = resource->record;
    __CilDevice *cil = hw->cil;
    const uint32_t code = r.format;
    if (r.usage & kResUsageRenderTarget) {
        void **slots = reinterpret_cast<void **>(*cursor);
        // The pointer slots come first and the views follow in steps of 348 bytes. With 4-byte
        // pointers and 3 sub-resources the views start at 12, 360 and 708 and end at 1056, which
        // is 3 * 352.
        uint8_t *views = *cursor + r.subresourceCount * sizeof(void *);
        for (uint32_t i = 0; i < r.subresourceCount; i++) {
            auto *view = reinterpret_cast<CilView *>(views + i * (kHwTargetViewBytes - 4));
            const HRESULT result = InitView(cil, view, kCilViewRenderTarget, &r, i, 1, 1, code);
            if (FAILED(result))
                return result;
            slots[i] = view;
        }
        resource->targetViews = slots;
        *cursor += r.subresourceCount * kHwTargetViewBytes;
    }
    if (r.usage & kResUsageDepth) {
        auto *view = reinterpret_cast<CilView *>(*cursor);
        const HRESULT result = InitView(cil, view, kCilViewDepthStencil, &r, 0, 1, 1, code);
        if (FAILED(result))
            return result;
        resource->depthView = view;
        *cursor += kHwDepthViewBytes;
    }
    if (r.usage & kResUsageTexture) {
        auto *view = reinterpret_cast<CilView *>(*cursor);
        // Two formats are sampled through a different code than the one they are stored in; target
        // and depth views keep the stored code.
        const uint32_t format = code == 144 ? 45 : code == 148 ? 81 : code;
        // A cube passes one slice although its array size is 6, whereas an array passes all its
        // slices.
        const HRESULT result = InitView(cil, view, kCilViewShaderResource, &r, 0, r.mipCount,
                                        r.kind == kResKindCube ? 1 : r.arraySize, format);
        if (FAILED(result))
            return result;
        resource->textureView = view;
        *cursor += kHwTextureViewBytes;
    }
    return S_OK;
}

// The result is a bare common-layer record without header, views or runtime handle, owned by the
// caller. `*result` is written only on success.
HRESULT CreateInternalResource(__CilDevice *cil, const InternalResourceDesc *d, uint32_t notLockable)
{
    if (!d || !d->result || d->surfaceCount == 0)
        return E_INVALIDARG;
    CilResourceDesc desc = {};
    desc.usage = d->usage[0], desc.hints = d->usage[1], desc.layout = d->usage[2];
    desc.state = d->usage[3] | kStateInternal;
    desc.extra = d->extra;
    desc.subresourceCount = d->surfaceCount;
    desc.depth = 1;
    desc.kind = kResKind2D;
    uint32_t bytes = 0;
    if (FAILED(resGetRecordSize(cil, &desc, &bytes)))
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(bytes, kTagResource, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *r = static_cast<CilResource *>(block);
    r->placement = d->placement ? d->placement : uint32_t(kCilPlaceLocal);
    r->kind = kResKind2D;
    r->width = d->width, r->height = d->height, r->depth = 1;
    r->mipCount = 1;
    r->arraySize = r->subresourceCount = d->surfaceCount;
    r->sampleCount = 1;
    r->format = r->logicalFormat = d->formatCode;
    r->usage = desc.usage, r->hints = desc.hints, r->layout = desc.layout;
    // The parameter overrides the caller's usage word: both bits are removed first and then set
    // together or not at all.
    r->state = (desc.state & ~(0x200u | kResStateNotLockable)) | (notLockable ? 0x200u | kResStateNotLockable : 0);
    r->extra = desc.extra;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = bytes;
    const HRESULT result = resCreate(cil, &args);
    if (FAILED(result)) {
        osFreeMem(block);
        return result;
    }
    *d->result = r;
    return S_OK;
}

HRESULT HwCreateResource_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *request = reinterpret_cast<const HwCreateResourceRequest *>(a);
    if (!request || !request->create || !hw->cilCreated)
        return E_INVALIDARG;
    const GpuMaskScope all(hw);
    return CreateResourceLocked(hw, request);
}

HRESULT HwDestroyResource_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *resource = reinterpret_cast<HwResource *>(a);
    // Destroying a null handle counts as done, whereas creating and opening refuse a null request.
    if (!resource || !hw->cilCreated)
        return S_OK;
    const GpuMaskScope all(hw);
    return DestroyResourceLocked(hw, resource);
}

HRESULT HwOpenResource_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *request = reinterpret_cast<const HwOpenResourceRequest *>(a);
    if (!request || !request->open || !hw->cilCreated)
        return E_INVALIDARG;
    const GpuMaskScope all(hw);
    return OpenResourceLocked(hw, request);
}

// Builds a shared record from the first allocation's private data and forwards it, so the values
// pass the same checks as a header from another process. Larger private data is accepted, and only
// the leading structure is read.
HRESULT HwOpenResourceDefault_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *request = reinterpret_cast<const HwOpenResourceRequest *>(a);
    if (!request || !request->open)
        return E_INVALIDARG;
    auto *open = static_cast<D3DDDIARG_OPENRESOURCE *>(request->open);
    if (!open->NumAllocations || !open->pOpenAllocationInfo)
        return E_INVALIDARG;
    const D3DDDI_OPENALLOCATIONINFO &info = open->pOpenAllocationInfo[0];
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize < sizeof(__CilAllocPrivateData))
        return E_INVALIDARG;
    __CilAllocPrivateData data;
    std::memcpy(&data, info.pPrivateDriverData, sizeof data);
    // Words not set below stay 0. That includes the usage words, so the opened resource gets no
    // views.
    uint32_t words[kHwSharedDataBytes / 4] = {kHwSharedMagic, 0};
    uint32_t *p = words + 2;
    // The indices are the header positions ReadSharedPrefix copies. The result is a local 2D
    // surface with one level, one slice and one sample.
    p[1] = kCilPlaceLocal, p[2] = kResKind2D, p[3] = data.width, p[4] = data.height, p[5] = 1;
    p[7] = 1, p[8] = 1, p[9] = 1, p[11] = 1;
    p[30] = (data.driverFlags & 1) ? uint32_t(kResLayoutTiled) : 0u;
    p[33] = data.formatCode;
    open->pPrivateDriverData = words;
    open->PrivateDriverDataSize = sizeof words;
    const HwOpenResourceRequest forward = {open, request->openFlags};
    const HRESULT result = HwOpenResource_(hw, reinterpret_cast<HwWord>(&forward), 0, 0, 0);
    // `words` lives on this stack frame, so the runtime's record must not keep pointing at it,
    // whether opening succeeded or failed.
    open->pPrivateDriverData = nullptr;
    open->PrivateDriverDataSize = 0;
    return result;
}
