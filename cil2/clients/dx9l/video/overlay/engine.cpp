// The overlay object: creation of its kernel overlays, the update that
// programs each engine in use through the command stream, the flip of the
// engines' start addresses and the destruction; the conversion step that
// decides what each engine scans.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "hw/video_methods.h"
#include "os/os.h"
#include "resource/record.h"
#include "surface/surface.h"
#include "video/job/kernel_requests.h"
#include "video/composite/composite.h"
#include "video/overlay/overlay.h"
#include "video/process/process_device.h"
#include "wire/control_records.h"

namespace
{

// Drives up to two overlay engines that scan one picture, each of them off, on or blanked. Create
// makes the kernel overlays, picks those states and runs the first update. An update clips the
// source, computes the geometry, makes the surfaces it needs, lets ConvertOverlaySource choose
// what each engine scans, and writes one packet per engine in use. A flip normally repeats only
// the conversion and sends new start addresses, but goes back through the update when needsRebuild
// is set or the stream changes. The steps meet in shown, shownIndex and addressOffset, from which
// the address references are built.
constexpr uint32_t kOvEngineYuy2 = 69;
constexpr uint32_t kOvScanOutUsage = 0x1000;
constexpr uint32_t kOvFlagBobOrInterleaved = 0x30, kOvStateDelayedFields = 0x200;
constexpr uint32_t kOvStateNewStream = 0x40000, kOvStateShownOnce = 0x2000000;
// The second-field bit is the same bit as kOvFlipOdd below: Flip tests it under this name, the
// conversion under the other.
constexpr uint32_t kOvFlipSecondField = 0x2, kOvFlipLatched = 0x80000000u;
constexpr uint32_t kOvFlipEvenOdd = 0x6;
constexpr uint32_t kOvEscapeCreate = 4, kOvEscapeSet = 3, kOvEscapeDestroy = 5, kOvEscapeControl = 20;
constexpr uint32_t kOvDriverOverlay = 0xFFFFFFFFu; // a kernel overlay made through the escapes
constexpr uint32_t kOvNeutralColour = 0x80808080u;
// Flips and blits number the fields differently. Even is 0x4 in both, but odd is 0x2 in a flip and
// 0x8 in a blit, so the bits are translated and not passed through.
constexpr uint32_t kOvFlipOdd = 0x2, kOvFlipEven = 0x4;
constexpr uint32_t kOvBltEnhance = 0x1, kOvBltTonal = 0x2, kOvBltEven = 0x4, kOvBltOdd = 0x8;
constexpr uint32_t kOvTiled = 0x200, kOvConvUsage = kResUsageVideo | kResUsageOverlay;
constexpr uint32_t kOvLayoutWrapTarget = 0x80000000u, kOvYuvLayout = kResLayoutVideoFormat | kResLayoutPacked;
// YUY2 black has luma 0x10 in bytes 0 and 2 and chroma 0x80 in bytes 1 and 3. Zero would show as
// green in that format, which is why OvBlack looks at the format first.
constexpr uint32_t kOvArgb = 80, kOvXrgb = 81, kOvYuy2Black = 0x80108010u;

uint32_t OvAddress(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Sends one video escape and leaves the answer in the caller's packet. The packet is zeroed first,
// so one packet can serve several requests in a row. Each failure comes back as E_INVALIDARG,
// whatever SendEscape reported.
HRESULT OvEscape(__CilDevice *device, uint32_t command, const void *input, uint32_t inputSize,
                 QxgmVideoEscape *packet)
{
    if (!device->cm)
        return E_INVALIDARG;
    std::memset(packet, 0, sizeof *packet);
    packet->Command = command;
    packet->InputBuffer = OvAddress(input);
    packet->InputSize = inputSize;
    const __CilEscapeRequest request = {device->cm, 0, 0, packet, sizeof *packet};
    return SendEscape(&request) == S_OK ? S_OK : E_INVALIDARG;
}

uint32_t OvProfile(const __CilDevice *device)
{
    // 0 stands for no profile and matches none of the ids tested in this code.
    return device->profile ? d3d9ProfileId(device->profile) : 0;
}

OverlayEnvironment OvEnvironment(const __CilDevice *device)
{
    const CilRegOptions &o = device->options;
    return OverlayEnvironment{o.QxGDW_TintoraMode, o.QxGDW_TintoraColor, o.QxGDW_TonalAdjustment, device->osVersion,
                              OvProfile(device)};
}

// The record index is packed into the sub-resource's state word. An index past the records falls
// back to record 0, so sub-resources may share the first one. Null means there are no records or n
// is out of range.
CilAllocRecord *OvAllocation(const CilResource *r, uint32_t n)
{
    if (!r || !r->allocRecords || !r->allocRecordCount || n >= r->subresourceCount || !r->subresources)
        return nullptr;
    const uint32_t index = (r->subresources[n].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return &r->allocRecords[index < r->allocRecordCount ? index : 0];
}

// A record with handle 0 also yields null, so OvReference catches a missing record and a missing
// allocation with one test.
__SvcAllocation *OvSvc(const CilAllocRecord *record)
{
    return record ? reinterpret_cast<__SvcAllocation *>(uintptr_t(record->handle)) : nullptr;
}

uint32_t OvStateFlags(const CilResource *r, uint32_t n)
{
    const uint32_t *s = VideoStateEntry(r, n);
    return s ? s[kVideoStateFlags] : 0;
}

// One kernel overlay of the source's sub-resource on a display source: the
// runtime's callback for a scan-out surface, else the video escapes (create,
// then the display block).
HRESULT OvCreateKernel(VideoOverlay *v, uint32_t source, const CilResource *surface, uint32_t n, uint32_t *handle)
{
    __CilDevice *device = v->cilDevice;
    const D3DDDI_DEVICECALLBACKS *callbacks = device->cm ? device->cm->callbacks : nullptr;
    // Overlay sources are the hardware device's resources: the runtime
    // knows them by the handle their header keeps.
    const auto *hw = reinterpret_cast<const HwResource *>(reinterpret_cast<const uint8_t *>(surface) -
                                                          offsetof(HwResource, record));
    // hw was reached by stepping back from the record embedded in it, so the surface handed in
    // must be the record of an HwResource. A resource without a runtime handle cannot be named to
    // the callback and takes the escapes below.
    if ((surface->usage & kOvScanOutUsage) && callbacks && callbacks->pfnCreateOverlayCb &&
        hw->svc.runtimeResource) {
        D3DDDICB_CREATEOVERLAY create = {};
        create.VidPnSourceId = source;
        create.OverlayInfo.hResource = hw->svc.runtimeResource;
        create.OverlayInfo.SubResourceIndex = n;
        // The callback gets the display block as its private data. Create zeroes the block
        // beforehand and afterwards reads the rotation, clone and delay fields from it.
        create.OverlayInfo.pPrivateDriverData = &v->kernelBlock;
        create.OverlayInfo.PrivateDriverDataSize = sizeof v->kernelBlock;
        const HRESULT status = callbacks->pfnCreateOverlayCb(device->cm->hDevice, &create);
        if (FAILED(status))
            return status;
        // Destroy takes handle 0 to mean that no kernel overlay was made, so a zero answer cannot
        // be kept as a success.
        if (!create.hKernelOverlay)
            return E_FAIL;
        *handle = create.hKernelOverlay;
        return S_OK;
    }
    QxgmVideoEscape packet;
    if (FAILED(OvEscape(device, kOvEscapeCreate, nullptr, 0, &packet)) ||
        FAILED(OvEscape(device, kOvEscapeSet, &v->kernelBlock, sizeof v->kernelBlock, &packet)))
        return E_INVALIDARG;
    *handle = kOvDriverOverlay;
    return S_OK;
}

HRESULT OvDestroyKernel(VideoOverlay *v, uint32_t handle)
{
    __CilDevice *device = v->cilDevice;
    const D3DDDI_DEVICECALLBACKS *callbacks = device->cm ? device->cm->callbacks : nullptr;
    // Each kernel overlay goes the way it was made.
    if (handle != kOvDriverOverlay && callbacks && callbacks->pfnDestroyOverlayCb) {
        D3DDDICB_DESTROYOVERLAY destroy = {handle};
        return callbacks->pfnDestroyOverlayCb(device->cm->hDevice, &destroy);
    }
    QxgmVideoEscape packet;
    return OvEscape(device, kOvEscapeDestroy, nullptr, 0, &packet);
}

// The two control words the engines share; the display block's copy stays
// when the kernel driver cannot answer.
void OvReadControl(VideoOverlay *v)
{
    QxgmVideoEscape packet;
    if (SUCCEEDED(OvEscape(v->cilDevice, kOvEscapeControl, nullptr, 0, &packet))) {
        v->kernelBlock.savedControl[0] = packet.OutputBuffer;
        v->kernelBlock.savedControl[1] = packet.Result1;
    }
}

// An engine counts only when it is not off and the conversion gave it a surface. The loops that
// size a reservation and the loops that fill it use this same test, which keeps the reserved and
// the written dwords equal.
bool OvEngineInUse(const VideoOverlay *v, uint32_t e)
{
    return v->engineState[e] != kOverlayEngineOff && v->shown[e];
}

// The colour controls of a YUV conversion format, written when the colour
// word changed; committed without a submission.
HRESULT OvApplyColorControls(VideoOverlay *v)
{
    __CilDevice *device = v->cilDevice;
    const CilRegOptions &o = device->options;
    // Without bit 0x400 in the mode the neutral word is used, so switching the option off writes
    // neutral controls over the earlier colour.
    const uint32_t word = (o.QxGDW_TintoraMode & 0x400) ? o.QxGDW_TintoraColor : kOvNeutralColour;
    if (word == v->colorCache)
        return S_OK;
    uint32_t engines = 0;
    for (uint32_t e = 0; e < 2; ++e)
        engines += v->engineState[e] != kOverlayEngineOff;
    // colorCache is left alone on this path, so the write is made up for by a later conversion
    // that finds an engine on. The count goes by engineState because shown is only filled in
    // later.
    if (!engines || !device->cm)
        return S_OK;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = 6 * engines;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    const OverlayColorCoefficients c = OverlayColorControls(word);
    uint32_t *at = start;
    for (uint32_t e = 0; e < 2; ++e)
        if (v->engineState[e] != kOverlayEngineOff) {
            BuildOverlayColorWrites(c, e, at);
            at += 6;
        }
    cmCommit(device->cm, 0, uint32_t(at - start));
    // The cache changes only after the commit. A failed reservation leaves the old word in place,
    // and the next conversion tries again.
    v->colorCache = word;
    return S_OK;
}

// The tile pitch of a sub-resource: its tiles across, or for a linear
// surface its pitch in 32-byte units.
uint32_t OvTilePitch(const CilResource *r, uint32_t n)
{
    const CilSubresource &s = r->subresources[n];
    // A linear pitch of 2,560 bytes gives 80.
    return (r->layout & kResLayoutLinear) ? s.pitch / 32 : s.tilesAcross;
}

// Registers the scanned surface of engine e at 'at' + dword with the kind and
// the engine's start offset.
HRESULT OvReference(VideoOverlay *v, uint32_t e, uint32_t kind, uint32_t *at, uint32_t dword)
{
    __SvcAllocation *svc = OvSvc(OvAllocation(v->shown[e], v->shownIndex[e]));
    if (!svc)
        return E_INVALIDARG;
    // dword is the index of the address slot within the words at 'at'. The offset is the one
    // OvUpdate last stored for the engine, so a flip scans from the same source corner without
    // computing it again.
    return AddAllocationListEntry(kind, v->cilDevice->cm, at, svc, 0, 0, v->addressOffset[e], dword);
}

// The conversion surfaces: driver-internal, one allocation per sub-resource.
HRESULT OvMakeSurface(VideoOverlay *v, CilResource **out, uint32_t format, uint32_t usage, uint32_t layout,
                      uint32_t count, uint32_t width, uint32_t height)
{
    // A display block that was left at zero leads to a zero size here, and it is refused before
    // any resource is requested.
    if (!width || !height || !count)
        return E_OUTOFMEMORY;
    InternalResourceDesc desc = {};
    desc.formatCode = format;
    desc.usage[0] = usage;
    desc.usage[2] = layout;
    desc.surfaceCount = count;
    desc.width = width;
    desc.height = height;
    desc.result = out;
    *out = nullptr;
    return SUCCEEDED(CreateInternalResource(v->cilDevice, &desc, 0)) && *out ? S_OK : E_OUTOFMEMORY;
}

void OvFreeSurface(VideoOverlay *v, CilResource *&surface)
{
    if (!surface)
        return;
    // Both engines can share one surface, so both entries are checked. This comes before the
    // destruction because later flips read through shown and would otherwise follow a pointer to
    // freed memory.
    for (uint32_t e = 0; e < 2; ++e)
        if (v->shown[e] == surface)
            v->shown[e] = nullptr;
    // The record is torn down first and its memory released after. The caller's pointer is passed
    // by reference and ends as null, so a second call does nothing and the owner knows to make the
    // surface anew.
    resDestroy(v->cilDevice, surface);
    osFreeMem(surface);
    surface = nullptr;
}

bool OvIsYuv(const CilResource *r)
{
    return r->layout & kOvYuvLayout;
}

uint32_t OvBlack(const CilResource *r)
{
    return r->format == kOvEngineYuy2 ? kOvYuy2Black : 0;
}

// A rectangle of one sub-resource filled, cut to the sub-resource first.
HRESULT OvClear(VideoOverlay *v, CilResource *surface, uint32_t index, const RECT &rect, uint32_t colour)
{
    if (!surface || index >= surface->subresourceCount)
        return E_INVALIDARG;
    const CilSubresource &s = surface->subresources[index];
    VideoFillRect fill = {};
    fill.surface = surface;
    fill.subresource = index;
    fill.left = std::max<LONG>(rect.left, 0), fill.top = std::max<LONG>(rect.top, 0);
    fill.right = std::min<LONG>(rect.right, LONG(s.width)), fill.bottom = std::min<LONG>(rect.bottom, LONG(s.height));
    // A rectangle that lies wholly outside the sub-resource, or is empty, counts as success with
    // nothing drawn. Callers can therefore pass a 32-column margin or a side bar without measuring
    // the surface first.
    if (fill.left >= fill.right || fill.top >= fill.bottom)
        return S_OK;
    std::memcpy(fill.colour, &colour, sizeof colour);
    return ClearSurfaceRect(v->cilDevice, &fill);
}

// One blit of the conversion (the composition blit, turned by the display's
// rotation).
HRESULT OvBlt(VideoOverlay *v, CilResource *src, uint32_t si, CilResource *dst, uint32_t di, const RECT &from,
              const RECT &to, uint32_t flags)
{
    VideoBltArgs blt = {};
    blt.source = src;
    blt.destination = dst;
    blt.sourceSubresource = si;
    blt.destinationSubresource = di;
    const int32_t s[4] = {from.left, from.top, from.right, from.bottom};
    const int32_t d[4] = {to.left, to.top, to.right, to.bottom};
    std::memcpy(blt.sourceRect, s, sizeof s);
    std::memcpy(blt.destinationRect, d, sizeof d);
    blt.option = flags;
    // Rotation values 0 and 1 both mean an unturned picture, and the blit gets 0 for either. Flip
    // draws the same line with its test for rotation <= 1.
    blt.rotation = v->rotation > 1 ? v->rotation : 0;
    return VideoCompositeBlt(v->cilDevice, &blt);
}

// An engine narrower than 32 columns is widened to 32: the added columns,
// on the left of the picture, carry the margin colour, which an overlay
// without a key shows through as its source key. A surface already widened
// gets its margin for the sub-resource now drawn.
void OvFillMargin(VideoOverlay *v, uint32_t e, CilResource *surface, uint32_t sourceFormat)
{
    // Bound by reference: widening changes the geometry that OvUpdate reads for the engine's
    // packet afterwards.
    int32_t &width = v->geometry[kOverlaySize + 2 * e];
    RECT &d = v->info.DstRect;
    // Width 32 with a narrower destination is the mark of an earlier widening, because the step
    // below shifts DstRect but keeps its width. Such an engine still needs the fill, since the
    // flips go round the sub-resources and each one needs its own margin.
    const bool widened = width == 32 && d.right - d.left < 32;
    if (width >= 32 && !widened)
        return;
    const uint32_t inUse = v->engineState[0] == kOverlayEngineOn ? 0 : 1;
    const uint32_t colour =
        OverlayMarginColour(v->info, sourceFormat, surface->format, v->kernelBlock.display[inUse][2]);
    if (!widened) {
        const int32_t added = 32 - width;
        width = 32;
        // The key goes into v->info and not into lastInfo. The packet of this update picks it up
        // through SelectOverlayKey, while the next update starts again from the flags the caller
        // gave.
        if (!(v->info.Flags & (kOverlayDestKey | kOverlayDestKeyRange | kOverlaySourceKey | kOverlaySourceKeyRange))) {
            v->info.Flags |= kOverlaySourceKey;
            v->info.SrcColorKeyLow = v->info.SrcColorKeyHigh = colour;
        }
        int32_t &x = v->geometry[kOverlayPosition + 2 * e];
        // The picture moves right in the surface and the engine moves left on the display by the
        // same amount, so the picture stays where it was on the screen. Width 20 at x = 100
        // becomes width 32 at x = 88, with DstRect shifted by 12. When x is not greater than the
        // added columns, neither moves.
        if (added < x) {
            d.left += added, d.right += added;
            x -= added;
        }
    }
    OvClear(v, surface, v->shownIndex[e], RECT{0, 0, 32, d.bottom}, colour);
}

HRESULT OvUpdate(VideoOverlay *v, const D3DDDI_OVERLAYINFO *in, bool conversionNeeded);

// The second engine follows the MMIO flip's availability: blanked while the
// MMIO flip owns the display, shown again when it gives it back. The
// conversion of the same flip has just refreshed the MMIO-flip state
// (without keeping the old word, as an overlay the MMIO flip does not own
// does): it is not asked for again.
void OvRefreshSecondEngine(VideoOverlay *v)
{
    __CilDevice *device = v->cilDevice;
    const uint32_t state = device->mmioFlipEnabled ? kOverlayEngineBlanked : kOverlayEngineOn;
    // Only a cloned display pair switches its second engine this way. The new state is stored
    // before the update, which chooses surfaces and packets by it. Passing lastInfo works although
    // the update overwrites it, because OvUpdate copies its argument first.
    if (v->engineState[1] != kOverlayEngineOff && v->engineState[1] != state && v->kernelBlock.clone) {
        v->engineState[1] = state;
        VideoOverlay::Update(v, &v->lastInfo);
    }
}

} // namespace

// Fills shown and shownIndex for the engines and issues the blits that make their pictures. A
// blanked engine is served from the third surface, an engine that is on from the first surface,
// the wrap ring or the source. On failure OvUpdate asks for a rebuild and still reports success,
// and Flip returns without sending new addresses.
HRESULT ConvertOverlaySource(VideoOverlay *v, CilResource *source, uint32_t index, bool conversionNeeded)
{
    __CilDevice *device = v->cilDevice;
    RefreshMmioFlipState(device, v->flipOwned);
    if (v->convFormat == kOvEngineYuy2 && FAILED(OvApplyColorControls(v)))
        return E_FAIL;
    // Cleared up front so that an engine which none of the branches below serves drops out of
    // OvEngineInUse instead of keeping the previous picture's surface.
    for (uint32_t e = 0; e < 2; ++e)
        v->shown[e] = nullptr;
    const uint32_t flags = OvStateFlags(source, 0);
    if (v->directShow) {
        // Nothing in this function clears directKey again, so one such source is enough for later
        // flips to take the two-dword path in Flip when the delay option is set.
        if ((flags & kVideoStateWrapTarget) && (flags & kVideoStateVideoTarget))
            v->directKey = 1;
        for (uint32_t e = 0; e < 2; ++e)
            if (v->engineState[e] == kOverlayEngineOn) {
                v->shown[e] = source;
                v->shownIndex[e] = index;
            }
        return S_OK;
    }
    const OverlayEnvironment env = OvEnvironment(device);
    const bool enhance = OverlayEnhancementActive(env, v->convFormat), tonal = OverlayTonalActive(env);
    // Even wins when both field bits are set.
    const uint32_t field = (v->flipFlags & kOvFlipEven) ? kOvBltEven : (v->flipFlags & kOvFlipOdd) ? kOvBltOdd : 0;

    // A tiled or field source is enhanced from a copy of itself; one
    // profile's linear sources are uploaded as they are.
    CilResource *from = source;
    uint32_t fromIndex = index;
    const bool uploaded = OvProfile(device) == 217 && source->kind == 4 && (source->layout & kResLayoutLinear);
    // The upload case takes the copy even with no enhancement or tonal step active; the other
    // sources take it only when one of the two will run.
    if ((((source->usage & kOvTiled) || v->flipFlags) && (enhance || tonal)) || uploaded) {
        CilResource *&copy = v->convSurface[1];
        // The copy is kept from call to call while the source size stays the same. A change from
        // 1280 x 720 to 1920 x 1080 frees it, and the next lines make it again.
        if (copy && (copy->width != source->width || copy->height != source->height))
            OvFreeSurface(v, copy);
        if (!copy) {
            const HRESULT made = uploaded ? OvMakeSurface(v, &copy, source->format, kOvConvUsage, kResLayoutLinear, 1,
                                                          source->width, source->height)
                                          : OvMakeSurface(v, &copy, v->convFormat, kResUsageVideo, 0, 1,
                                                          source->width, source->height);
            if (FAILED(made))
                return made;
        }
        const RECT whole = {0, 0, LONG(source->width), LONG(source->height)};
        // For a blitted copy the field is picked out here, because the later blit carries the
        // enhancement or tonal flag in the field's place.
        const HRESULT copied = uploaded ? UploadResourceInline(device, source, index, copy, 0)
                                        : OvBlt(v, source, index, copy, 0, whole, whole, field);
        if (FAILED(copied))
            return copied;
        from = copy;
        fromIndex = 0;
    }
    // One of the three applies, enhancement before tonal before field. Flip flag 0x4 with
    // enhancement active gives the copying blit 0x4 and this one 0x1.
    const uint32_t bltFlags = enhance ? kOvBltEnhance : tonal ? kOvBltTonal : field;
    HRESULT last = S_OK;

    // The engine the MMIO flip blanks shows the whole picture on its own
    // display, through the third surface.
    for (uint32_t e = 0; e < 2; ++e) {
        CilResource *third = v->convSurface[2];
        if (v->engineState[e] != kOverlayEngineBlanked || !third)
            continue;
        // The blit goes into the sub-resource after the one shown last, so the picture still being
        // scanned is not drawn over. With four sub-resources, index 3 is followed by 0.
        v->shownIndex[e] = (v->shownIndex[e] + 1) % third->subresourceCount;
        RECT &c = v->convRect;
        const LONG fw = LONG(from->width), fh = LONG(from->height);
        // For the flip owner the source area only grows: it keeps the largest right and bottom
        // edges asked for so far, cut to the picture. Otherwise it reaches to the picture's full
        // width and height.
        c.right = v->flipOwned ? std::min(std::max(c.right, v->info.SrcRect.right), fw) : fw;
        c.bottom = v->flipOwned ? std::min(std::max(c.bottom, v->info.SrcRect.bottom), fh) : fh;
        const OverlayPlacement &p = v->kernelBlock.placement[e];
        const int32_t w = int32_t(third->width);
        const RECT whole = {0, 0, w, LONG(third->height)};
        // The display size goes in as t and u, the picture size as m and n. w is the surface
        // width, which OvPrepareSurfaces makes two columns wider than the display, so a right-hand
        // bar is measured from the surface's edge.
        const OverlayNonlinear scaling =
            OverlayNonlinearScaling(device->nonlinearScaling, p.width, p.height, fw, fh, w, c, whole);
        for (uint32_t k = 0; k < scaling.clears; ++k)
            OvClear(v, third, v->shownIndex[e], scaling.clear[k], OvBlack(third));
        last = OvBlt(v, from, fromIndex, third, v->shownIndex[e], scaling.src, scaling.dst,
                     bltFlags | scaling.blitFlags);
        v->shown[e] = third;
        // One third surface serves both engines when both are blanked. The loop meets engine 0
        // first, so engine 1 only has to be filled in from there, and the break keeps the picture
        // from being drawn twice.
        if (e == 0 && v->engineState[1] == kOverlayEngineBlanked) {
            v->shown[1] = third;
            v->shownIndex[1] = v->shownIndex[0];
        }
        break;
    }

    // The engine on the overlay's display: the scaled or converted picture
    // in the first surface, a wrap target of the MMIO-flip owner at its
    // current index, or the source itself.
    CilResource *temporary = nullptr;
    for (uint32_t e = 0; e < 2; ++e) {
        if (v->engineState[e] != kOverlayEngineOn)
            continue;
        const uint32_t other = e ^ 1;
        // With both engines on, a single conversion serves the pair: the branches below store the
        // same surface and index for the other engine and then leave the loop.
        const bool otherToo = v->engineState[other] == kOverlayEngineOn;
        CilResource *first = v->convSurface[0];
        if (conversionNeeded) {
            if (!first)
                return E_OUTOFMEMORY;
            v->shownIndex[e] = (v->shownIndex[e] + 1) % first->subresourceCount;
            // The margin has to come before DstRect is read below, because widening shifts that
            // rectangle and the picture must land beside the margin.
            if (first->format != kOvArgb && first->format != kOvXrgb)
                OvFillMargin(v, e, first, source->format);
            RECT src = v->info.SrcRect;
            // Bit 0x400 is masked off, so modes 0x20 and 0x420 both come here. The temporary
            // reaches to DstRect's right and bottom edges, which lets the picture sit at its final
            // coordinates, and src then becomes the same rectangle for an unscaled second blit. If
            // either step fails, the blit below still works from the earlier picture and its own
            // source rectangle.
            if ((env.tintoraMode & ~0x400u) == 32) {
                // The enhancement reads the picture at its shown size.
                const RECT &d = v->info.DstRect;
                if (SUCCEEDED(OvMakeSurface(v, &temporary, first->format, kResUsageVideo, 0, 1,
                                            uint32_t(d.right), uint32_t(d.bottom)))) {
                    VideoCompositeArgs scale = {};
                    scale.source = from;
                    scale.sourceIndex = fromIndex;
                    scale.target = temporary;
                    const int32_t sr[4] = {src.left, src.top, src.right, src.bottom};
                    const int32_t dr[4] = {d.left, d.top, d.right, d.bottom};
                    std::memcpy(scale.srcRect, sr, sizeof sr);
                    std::memcpy(scale.dstRect, dr, sizeof dr);
                    if (SUCCEEDED(BuildVideoComposite(device, &scale))) {
                        from = temporary;
                        fromIndex = 0;
                        src = d;
                    }
                }
            }
            last = OvBlt(v, from, fromIndex, first, v->shownIndex[e], src, v->info.DstRect, bltFlags);
            // After a failed blit the engine is pointed one sub-resource further, away from the
            // one whose contents are now in doubt. In a ring of four, a failure at index 2 shows
            // index 3.
            if (FAILED(last))
                v->shownIndex[e] = (v->shownIndex[e] + 1) % first->subresourceCount;
            v->shown[e] = first;
            if (otherToo) {
                v->shown[other] = first;
                v->shownIndex[other] = v->shownIndex[e];
            }
            break;
        }
        if ((source->layout & kOvLayoutWrapTarget) && v->delayed) {
            uint32_t *entry = VideoStateEntry(source, index);
            const uint32_t count = std::max(1u, source->subresourceCount);
            // The index comes from the state entry of the sub-resource passed in. The modulo keeps
            // it inside the resource even when the stored value is larger than the count.
            uint32_t h = entry ? entry[kVideoStateWrapIndex] % count : 0;
            const uint32_t *at = VideoStateEntry(source, h);
            // This is not a memory failure; the code only tells the callers that there is no
            // picture to show yet. OvUpdate then schedules a rebuild, and Flip returns success
            // with the screen unchanged.
            if (at && (at[kVideoStateFlags] & kVideoStateFrameNotValid))
                return E_OUTOFMEMORY;
            // One pass clears the on-screen mark everywhere and sets it on h, so it ends on a
            // single sub-resource.
            for (uint32_t k = 0; k < source->subresourceCount; ++k)
                if (uint32_t *s = VideoStateEntry(source, k))
                    s[kVideoStateFlags] = (s[kVideoStateFlags] & ~uint32_t(kVideoStateOnScreen)) |
                                          (k == h ? uint32_t(kVideoStateOnScreen) : 0u);
            if (v->scaled || enhance || tonal) {
                const uint32_t ring = std::min(count, std::max(1u, device->options.QxGDW_VIDEO_WrapVPRTNum));
                // Source and target are the same resource, so the processed picture goes into the
                // slot before h: h = 0 in a ring of 4 writes to slot 3. The ring is cut to the
                // real sub-resource count so that the slot exists.
                const uint32_t before = OverlayWrapPrevious(h, ring);
                const RECT whole = {0, 0, LONG(source->width), LONG(source->height)};
                last = OvBlt(v, source, h, source, before, whole, whole, bltFlags);
                h = before;
            }
            for (uint32_t k : {e, other})
                if (k == e || otherToo) {
                    v->shown[k] = source;
                    v->shownIndex[k] = h;
                }
            break;
        }
        // The source is scanned unprocessed here. Set during a flip, the flag sends the next flip
        // through a full update; set during an update, it is cleared again once the conversion has
        // succeeded.
        if (enhance || tonal || (v->flipFlags & kOvFlipEvenOdd))
            v->needsRebuild = 1;
        for (uint32_t k : {e, other})
            if (k == e || otherToo) {
                v->shown[k] = source;
                v->shownIndex[k] = index;
            }
        break;
    }
    // No return lies between the making of the temporary and this line, so it is released on each
    // path that made it.
    if (temporary)
        OvFreeSurface(v, temporary);
    // A failed blit does not end here, since its engine already has a surface. Its error travels
    // in last instead.
    if (!v->shown[0] && !v->shown[1])
        return E_OUTOFMEMORY;
    return last;
}

namespace
{

// The surfaces the engines will scan: the third for a blanked engine (the
// size of its display, in the source's YUV-ness), the first for a scaled or
// converted picture (the size of the overlay's display). Each is made again
// when what it must hold changed.
HRESULT OvPrepareSurfaces(VideoOverlay *v, const CilResource *source, bool converted)
{
    // The count is at least 1, because the conversion uses the sub-resource count as a modulus.
    const uint32_t count = std::max(1u, v->convCount);
    for (uint32_t e = 0; e < 2; ++e) {
        if (v->engineState[e] != kOverlayEngineBlanked)
            continue;
        const OverlayPlacement &p = v->kernelBlock.placement[e];
        const uint32_t format = OvIsYuv(source) ? kOvEngineYuy2 : source->format;
        const uint32_t w = uint32_t(std::max(0, p.width)) + 2, h = uint32_t(std::max(0, p.height));
        CilResource *&third = v->convSurface[2];
        if (third && (third->format != format || third->width != w || third->height != h))
            OvFreeSurface(v, third);
        if (!third && FAILED(OvMakeSurface(v, &third, format, kOvConvUsage, 0, count, w, h)))
            return E_OUTOFMEMORY;
        // There is one third surface, sized for the first blanked engine found.
        break;
    }
    if (!converted)
        return S_OK;
    const uint32_t inUse = v->engineState[0] == kOverlayEngineOn ? 0 : 1;
    // A 1920 x 1080 display with the fix gets a surface of 1922 x 1081.
    const uint32_t w = v->kernelBlock.display[inUse][0] + (v->oddFix ? 2 : 0);
    const uint32_t h = v->kernelBlock.display[inUse][1] + (v->oddFix ? 1 : 0);
    CilResource *&first = v->convSurface[0];
    if (first && (first->format != v->convFormat || first->width != w || first->height != h))
        OvFreeSurface(v, first);
    bool made = false;
    if (!first) {
        if (FAILED(OvMakeSurface(v, &first, v->convFormat, kOvConvUsage, 0, count, w, h)))
            return E_OUTOFMEMORY;
        made = true;
    }
    // The odd-key fix leaves a column and a row the picture does not cover.
    const RECT &now = v->info.DstRect, &before = v->lastInfo.DstRect;
    // lastInfo still holds the previous update's rectangle, since OvUpdate replaces it only at its
    // end. All sub-resources are cleared because each comes up in turn, and each could still show
    // the edge of the old picture outside the new rectangle.
    if (v->oddFix && (made || now.left != before.left || now.top != before.top || now.right != before.right ||
                      now.bottom != before.bottom))
        for (uint32_t n = 0; n < first->subresourceCount; ++n)
            OvClear(v, first, n, RECT{0, 0, LONG(w), LONG(h)}, OvBlack(first));
    return S_OK;
}

// The steps depend on their order: each reads what the earlier ones left in v. A picture that
// cannot be prepared or converted is reported as success with needsRebuild set, and the next flip
// that gets as far as that test runs the whole update again from lastInfo. Bad arguments, a failed
// reservation and a failed address reference are returned as errors.
HRESULT OvUpdate(VideoOverlay *v, const D3DDDI_OVERLAYINFO *in, bool)
{
    __CilDevice *device = v->cilDevice;
    auto *source = static_cast<CilResource *>(in->hResource);
    if (!source || in->SubResourceIndex >= source->subresourceCount)
        return E_INVALIDARG;
    // The source rectangle within the surface; nothing left is refused.
    D3DDDI_OVERLAYINFO info = *in;
    RECT &s = info.SrcRect;
    s.left = std::max<LONG>(s.left, 0), s.top = std::max<LONG>(s.top, 0);
    s.right = std::min<LONG>(s.right, LONG(source->width)), s.bottom = std::min<LONG>(s.bottom, LONG(source->height));
    if (s.left >= s.right || s.top >= s.bottom)
        return E_INVALIDARG;
    // The flip-owned overlay shows the whole picture on its display and
    // takes no destination.
    const RECT &d = info.DstRect;
    if (!v->flipOwned && (d.left >= d.right || d.top >= d.bottom))
        return E_INVALIDARG;

    // Stored only after the checks, so a refused request leaves the current overlay's description
    // as it was.
    v->info = info;
    OvReadControl(v);
    const bool convert =
        ComputeOverlayGeometry(v, source, OvEnvironment(device), VideoStateEntry(source, 0));
    // A scaled picture is scaled into the first surface; the MMIO-flip
    // owner's wrap targets are scanned where they are.
    const bool shownOnItsDisplay = v->engineState[0] == kOverlayEngineOn || v->engineState[1] == kOverlayEngineOn;
    const bool converted = shownOnItsDisplay && (convert || v->scaled) &&
                           !((source->layout & kOvLayoutWrapTarget) && v->delayed);
    if (FAILED(OvPrepareSurfaces(v, source, converted))) {
        v->needsRebuild = 1;
        v->lastInfo = info;
        return S_OK;
    }
    // Runs ahead of the conversion because the margin step there adjusts the engine's position and
    // width, and the packet must be built from the adjusted values.
    PlaceOverlayEngines(v, converted);
    if (FAILED(ConvertOverlaySource(v, source, info.SubResourceIndex, converted))) {
        v->needsRebuild = 1;
        v->lastInfo = info;
        return S_OK;
    }
    v->needsRebuild = 0;

    const uint32_t first = OvEngineInUse(v, 0) ? 0 : 1;
    // The format code is taken once, from the first engine in use, and goes into the packets of
    // both.
    const uint32_t format = v->shown[first] ? OverlayFormatCode(v->shown[first]->format) : 1;
    uint32_t engines = 0;
    for (uint32_t e = 0; e < 2; ++e)
        engines += OvEngineInUse(v, e);
    if (!engines || !device->cm) {
        v->lastInfo = info;
        return S_OK;
    }
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kOverlayPacketDwords * engines;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    uint32_t *at = start;
    for (uint32_t e = 0; e < 2; ++e) {
        if (!OvEngineInUse(v, e))
            continue;
        const CilResource *shown = v->shown[e];
        const uint32_t n = v->shownIndex[e];
        const bool rgb32 = format == 7;
        // Negative source positions become 0 before the cast to unsigned, where -2 would turn into
        // 4,294,967,294 and push the start address far outside the surface.
        const int32_t sx = std::max(0, v->geometry[kOverlaySource + 2 * e]);
        const int32_t sy = std::max(0, v->geometry[kOverlaySource + 2 * e + 1]);
        v->addressOffset[e] = OverlayAddressOffset(uint32_t(sx), uint32_t(sy), OvTilePitch(shown, n), rgb32);
        if (v->delayed && device->options.QxGDW_VIDEO_MMIOFlipDelayNum)
            SetVideoPresentParams(VideoStateEntry(shown, 0), device);
        OverlayPacketInput p = {};
        p.engine = e;
        // A blanked engine shows the picture on its own display and gets a fixed key. The caller's
        // key applies to the overlay's display only, and by now it includes the one OvFillMargin
        // may have added.
        p.key = v->engineState[e] == kOverlayEngineBlanked
                    ? OverlayKey{0, 0, 8, 0, 0}
                    : SelectOverlayKey(v->info, shown->format, v->kernelBlock.display[e][2], OvProfile(device));
        p.format = format;
        p.start = 0; // the kernel patches the allocation's address in
        p.x = v->geometry[kOverlayPosition + 2 * e], p.y = v->geometry[kOverlayPosition + 2 * e + 1];
        p.width = v->geometry[kOverlaySize + 2 * e], p.height = v->geometry[kOverlaySize + 2 * e + 1];
        p.sourceX = sx, p.sourceY = sy;
        p.pitch = shown->subresources[n].pitch;
        p.linear = shown->layout & kResLayoutLinear;
        BuildOverlayPacket(p, v->kernelBlock.savedControl, at);
        // The kind is 6 or 7 by engine, or 8 or 9 when flips are delayed.
        if (FAILED(OvReference(v, e, (v->delayed ? 8 : 6) + e, at, kOverlayStartDword))) {
            // Committing 0 dwords gives up the whole reservation, including a packet already
            // finished for engine 0, so no half-updated pair of engines is sent.
            cmCommit(device->cm, 0, 0);
            return E_FAIL;
        }
        at += kOverlayPacketDwords;
    }
    cmCommit(device->cm, 0, uint32_t(at - start));
    cmFlushAll(device->cm);
    v->lastInfo = info;
    return S_OK;
}

} // namespace

HRESULT VideoOverlay::Update(VideoOverlay *v, const D3DDDI_OVERLAYINFO *info)
{
    if (!v || !info || !v->cilDevice)
        return E_INVALIDARG;
    return OvUpdate(v, info, false);
}

HRESULT VideoOverlay::Create(VideoOverlay *v, __CilDevice *device, D3DDDIARG_CREATEOVERLAY *args)
{
    if (!v || !device || !args)
        return E_INVALIDARG;
    // Stored first because Destroy, which cleans up after a failed creation below, returns at once
    // without a device.
    v->cilDevice = device;
    std::memset(&v->kernelBlock, 0, sizeof v->kernelBlock);
    auto *surface = static_cast<CilResource *>(args->OverlayInfo.hResource);
    const uint32_t n = args->OverlayInfo.SubResourceIndex;
    if (!surface || n >= surface->subresourceCount)
        return E_INVALIDARG;
    const uint32_t source = args->VidPnSourceId;
    HRESULT status = OvCreateKernel(v, source, surface, n, &v->kernelOverlay[0]);
    if (SUCCEEDED(status)) {
        v->rotation = v->kernelBlock.rotation;
        RefreshMmioFlipState(device, v->wrapMode);
        // The flip owner runs on engine 1 alone, in the blanked state, so its picture comes from
        // the third surface. A clone pair starts with engine 0 on and engine 1 on or blanked by
        // the MMIO flip.
        if (v->flipOwned) {
            v->engineState[0] = kOverlayEngineOff;
            v->engineState[1] = kOverlayEngineBlanked;
        } else if (v->kernelBlock.clone) {
            v->engineState[0] = kOverlayEngineOn;
            v->engineState[1] = device->mmioFlipEnabled ? kOverlayEngineBlanked : kOverlayEngineOn;
            // The second overlay's block answer is the same display pair's.
            const OverlayDisplayBlock kept = v->kernelBlock;
            // Losing the second overlay is not fatal. With its handle 0 and its engine off,
            // creation goes on with the first display, and Destroy has nothing to undo for the
            // second.
            if (FAILED(OvCreateKernel(v, source ^ 1, surface, n, &v->kernelOverlay[1]))) {
                v->kernelOverlay[1] = 0;
                v->engineState[1] = kOverlayEngineOff;
            }
            // The second creation was given the same block to work on, so the first answer is put
            // back whether it succeeded or not.
            v->kernelBlock = kept;
        } else {
            // The low bit of the source picks the engine: source 2 uses engine 0 and source 1 uses
            // engine 1. The handle is in kernelOverlay[0] either way, so that array must not be
            // read by engine number.
            v->engineState[source & 1] = kOverlayEngineOn;
        }
        v->convCount = 4;
        if (v->kernelBlock.delayFlag) {
            if (uint32_t *entry = VideoStateEntry(surface, 0)) {
                if (args->OverlayInfo.Flags & kOvFlagBobOrInterleaved)
                    entry[kVideoStateFlags] |= kOvStateDelayedFields;
                SetVideoPresentParams(entry, device);
            }
            // The conversion surfaces get as many sub-resources as the wrap ring option asks for,
            // with 0 raised to 1. This must be settled before the update below, which makes them.
            v->convCount = std::max(1u, device->options.QxGDW_VIDEO_WrapVPRTNum);
            v->delayed = 1;
        }
        status = VideoOverlay::Update(v, &args->OverlayInfo);
    }
    if (SUCCEEDED(status)) {
        args->hOverlay = v;
        return S_OK;
    }
    // Releases whatever was made before the failure. Its own result is dropped so that the caller
    // sees the error that stopped the creation.
    VideoOverlay::Destroy(v);
    return status;
}

HRESULT VideoOverlay::Flip(VideoOverlay *v, const D3DDDIARG_FLIPOVERLAY *args)
{
    if (!v || !args || !v->cilDevice)
        return E_INVALIDARG;
    __CilDevice *device = v->cilDevice;
    auto *r = static_cast<CilResource *>(args->hSource);
    const uint32_t n = args->SourceIndex;
    if (!r || n >= r->subresourceCount)
        return E_INVALIDARG;
    // Kept in the object because the conversion reads the field bits from there, also when this
    // flip turns into a full update.
    v->flipFlags = args->Reserved;
    const uint32_t flags = OvStateFlags(r, n);
    // A frame that is not valid counts as a successful flip, and the engines go on scanning the
    // previous picture.
    if (flags & kVideoStateFrameNotValid)
        return S_OK;
    bool full = false;
    const CilResource *before = v->shown[v->engineState[0] != kOverlayEngineOff ? 0 : 1];
    if (v->wrapMode && v->rotation <= 1) {
        // The wrap flag is read from entry 0, which speaks for the whole resource, while the frame
        // flags above belong to the flipped sub-resource. The counter covers wrap flips in a row:
        // the ninth frees the copy, and a change between wrap and ordinary sources starts it over.
        const bool wrap = OvStateFlags(r, 0) & kVideoStateWrapTarget;
        const bool wasWrap = before && (OvStateFlags(before, 0) & kVideoStateWrapTarget);
        if (wrap != wasWrap)
            v->wrapFlipCount = 0;
        else if (wrap && ++v->wrapFlipCount > 8)
            OvFreeSurface(v, v->convSurface[1]); // wrap targets shown directly need no enhancement copy
        full = wrap != wasWrap || (flags & kOvStateNewStream);
    }
    if (full || v->needsRebuild) {
        // Rectangles and keys stay those of the last update; only the picture is replaced.
        D3DDDI_OVERLAYINFO info = v->lastInfo;
        info.hResource = r;
        info.SubResourceIndex = n;
        return VideoOverlay::Update(v, &info);
    }
    const uint32_t profile = OvProfile(device);
    // This comes after the rebuild test, so a pending update is carried out even on a second field
    // that would otherwise be skipped.
    if (device->options.QxGDW_VIDEO_SkipOddForOverlay && (profile == 317 || profile == 324) && r->width >= 1280 &&
        r->height >= 720 && (v->flipFlags & kOvFlipSecondField))
        return S_OK;
    // The picture goes where the last update sent it.
    const uint32_t inUse = v->engineState[0] == kOverlayEngineOn ? 0 : 1;
    // Must be worked out before the conversion, which clears shown. An engine that scanned the
    // first surface gets its next picture there too; a source scanned directly stays direct.
    const bool converted = v->convSurface[0] && v->shown[inUse] == v->convSurface[0];
    if (FAILED(ConvertOverlaySource(v, r, n, converted)))
        return S_OK;
    if (!v->flipOwned)
        OvRefreshSecondEngine(v);
    if (!device->cm)
        return E_FAIL;

    if (v->delayed || (v->directKey && device->options.QxGDW_VIDEO_MMIOFlipDelayNum)) {
        // Work recorded so far is sent off first, so the two flip dwords travel in a submission of
        // their own, after the rendering they depend on.
        cmFlushAll(device->cm);
        uint32_t *start = nullptr;
        __CmSpaceRequest space = {};
        space.count = 2;
        space.writePointer = &start;
        if (FAILED(cmGetSpace(device->cm, &space)) || !start)
            return E_FAIL;
        const uint32_t e = OvEngineInUse(v, 0) ? 0 : 1;
        // The reservation is already open at this point, so it is closed with 0 dwords before
        // leaving.
        if (!OvEngineInUse(v, e)) {
            cmCommit(device->cm, 0, 0);
            return S_OK;
        }
        const bool shownOnce = OvStateFlags(v->shown[e], 0) & kOvStateShownOnce;
        // Engine 0 uses kind 12 and engine 1 kind 13 once the shown-once flag is set; until then
        // they use 10 and 11.
        const uint32_t kind = (e ? 13 : 12) - (shownOnce ? 0 : 2);
        const uint32_t *entry = VideoStateEntry(v->shown[e], 0);
        // Dword 0 is the address slot named in the reference below, and dword 1 carries the wrap
        // index from the shown surface's first state entry, or 0 when it has none.
        start[0] = 0;
        start[1] = entry ? entry[kVideoStateWrapIndex] : 0;
        if (FAILED(OvReference(v, e, kind, start, 0))) {
            cmCommit(device->cm, 0, 0);
            return E_FAIL;
        }
        cmCommit(device->cm, 0, 2);
        cmFlushAll(device->cm);
        return S_OK;
    }

    cilWriteBatchStart(device, nullptr);
    uint32_t engines = 0;
    // 3 dwords for engine 0 and 4 for engine 1, exactly what BuildOverlayFlipWords writes; both
    // together need 7.
    for (uint32_t e = 0; e < 2; ++e)
        engines += OvEngineInUse(v, e) ? 3 + e : 0;
    if (!engines)
        return S_OK;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = engines;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    // Any one of the four conditions is enough, and both engines get the same choice, so a pair
    // does not mix the two kinds of flip.
    const bool latched = (v->flipFlags & kOvFlipLatched) || device->mmioFlipEnabled || v->kernelBlock.latch ||
                         v->kernelBlock.clone;
    uint32_t *at = start;
    for (uint32_t e = 0; e < 2; ++e) {
        if (!OvEngineInUse(v, e))
            continue;
        // Start 0 is a placeholder. The words keep their address in dword 1, which is the slot the
        // reference names, and the engine's stored offset goes along with it.
        const uint32_t written = BuildOverlayFlipWords(e, latched, 0, at);
        if (FAILED(OvReference(v, e, 6 + e, at, 1))) {
            cmCommit(device->cm, 0, 0);
            return E_FAIL;
        }
        at += written;
    }
    cmCommit(device->cm, 0, uint32_t(at - start));
    cmFlushAll(device->cm);
    return S_OK;
}

// Undoes Create from whatever stage it reached: zero handles and null surfaces are passed over,
// and each handle is zeroed once used, so a second call does not destroy it again. One failure
// does not stop the rest, and the result is that of the last kernel overlay destroyed. The memory
// of v itself is left to its owner.
HRESULT VideoOverlay::Destroy(VideoOverlay *v)
{
    if (!v || !v->cilDevice)
        return S_OK;
    HRESULT last = S_OK;
    // Every kernel overlay that was made, and only those.
    for (uint32_t e = 0; e < 2; ++e)
        if (v->kernelOverlay[e]) {
            last = OvDestroyKernel(v, v->kernelOverlay[e]);
            v->kernelOverlay[e] = 0;
        }
    // These counters belong to the device and outlive the overlay, so they are reset here to keep
    // the next overlay from starting with old counts.
    if (auto *state = static_cast<MmioFlipPresenter *>(v->cilDevice->mmioFlipState))
        std::memset(state->counters, 0, sizeof state->counters);
    v->engineState[0] = v->engineState[1] = kOverlayEngineOff;
    v->shown[0] = v->shown[1] = nullptr;
    for (CilResource *&surface : v->convSurface)
        OvFreeSurface(v, surface);
    return last;
}

// The hardware device's entries.
HRESULT VideoOverlayCreate(void *record, __CilDevice *cil, D3DDDIARG_CREATEOVERLAY *args)
{
    // The record is storage the caller provides; Create fills it in place and hands its address
    // back as the overlay handle.
    return VideoOverlay::Create(static_cast<VideoOverlay *>(record), cil, args);
}

HRESULT VideoOverlayUpdate(void *record, const D3DDDIARG_UPDATEOVERLAY *args)
{
    // args is tested here because the address of a member taken from a null args could reach
    // Update as a non-null pointer and pass its check.
    return args ? VideoOverlay::Update(static_cast<VideoOverlay *>(record), &args->OverlayInfo) : E_INVALIDARG;
}

HRESULT VideoOverlayFlip(void *record, const D3DDDIARG_FLIPOVERLAY *args)
{
    return VideoOverlay::Flip(static_cast<VideoOverlay *>(record), args);
}

HRESULT VideoOverlayDestroy(void *record)
{
    return VideoOverlay::Destroy(static_cast<VideoOverlay *>(record));
}
