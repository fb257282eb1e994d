// Video presentation through the overlays. The present overlay carries out
// the operations the kernel driver chooses (create or update, flip,
// destroy). The MMIO-flip presenter: while the kernel driver flips the
// display by register writes (MMIO flip), video surfaces are shown on the
// flip-owned overlay, paced by the kind of each present; its tear-down, the
// display check that ends it when the display changed, and the kernel's
// busy probe.
#include <algorithm>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "hw/video_present.h"
#include "os/os.h"
#include "video/job/kernel_requests.h"
#include "video/overlay/overlay.h"

namespace
{

constexpr uint32_t kMfProbeCommand = 7;
constexpr uint32_t kMfYuvLayout = 0x80 | 0x100;

// Display-block words the display check compares: engine 1's placement
// width and height.
constexpr uint32_t kMfDisplayWords[] = {11, 12};

MmioFlipPresenter *MfState(const __CilDevice *cil)
{
    return static_cast<MmioFlipPresenter *>(cil->mmioFlipState);
}

void MfFree(__CilDevice *cil, MmioFlipPresenter *state)
{
    if (VideoOverlay *overlay = state->overlay) {
        state->overlay = nullptr;
        VideoOverlay::Destroy(overlay);
        osFreeMem(overlay);
    }
    if (cil->mmioFlipState == state)
        cil->mmioFlipState = nullptr;
    osFreeMem(state);
}

void MfForget(VideoOverlay *v, const CilResource *r)
{
    for (uint32_t e = 0; e < 2; ++e)
        if (v->shown[e] == r) {
            v->shown[e] = nullptr;
            v->needsRebuild = 1;
        }
    if (v->info.hResource == r)
        v->info.hResource = nullptr;
    if (v->lastInfo.hResource == r)
        v->lastInfo.hResource = nullptr;
}

bool MfYuv(const CilResource *r)
{
    return r->layout & kMfYuvLayout;
}

// Shows the surface: the overlay made on the first present, a flip while
// the surface is like the last one and inside what the overlay shows, else
// an update.
HRESULT MfPresent(__CilDevice *cil, MmioFlipPresenter *state, const VideoOverlayPresent *r)
{
    D3DDDI_OVERLAYINFO info = {};
    info.hResource = r->source;
    info.SubResourceIndex = r->sourceSubresource;
    info.SrcRect = RECT{r->sourceRect[0], r->sourceRect[1], r->sourceRect[2], r->sourceRect[3]};
    HRESULT result = S_OK;
    if (!state->overlay) {
        void *block = nullptr;
        if (osAllocMem(kVideoOverlayBytes, osTag("DQx "), &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        std::memset(block, 0, kVideoOverlayBytes);
        auto *v = static_cast<VideoOverlay *>(block);
        v->flipOwned = 1;
        D3DDDIARG_CREATEOVERLAY create = {};
        create.VidPnSourceId = r->displayIndex;
        create.OverlayInfo = info;
        result = VideoOverlay::Create(v, cil, &create);
        if (FAILED(result)) {
            osFreeMem(block);
            return result;
        }
        state->overlay = v;
    } else {
        VideoOverlay *v = state->overlay;
        if (state->last && state->lastWidth == r->source->width && state->lastHeight == r->source->height &&
            v->convRect.right >= r->sourceRect[2] && v->convRect.bottom >= r->sourceRect[3] &&
            state->lastYuv == uint32_t(MfYuv(r->source))) {
            const D3DDDIARG_FLIPOVERLAY flip = {v, r->source, r->sourceSubresource, 0};
            result = VideoOverlay::Flip(v, &flip);
        } else {
            result = VideoOverlay::Update(v, &info);
        }
    }
    if (SUCCEEDED(result)) {
        state->last = r->source;
        state->lastWidth = r->source->width, state->lastHeight = r->source->height;
        state->lastYuv = MfYuv(r->source);
    }
    return result;
}

// The pacing of a present by its operation: whether it is shown now.
bool MfPaced(MmioFlipPresenter *s, const VideoOverlayPresent *r)
{
    uint32_t &a = s->counters[0], &b = s->counters[1], &c = s->counters[2], &d = s->counters[3];
    switch (r->operation) {
    case 2:
        a = b = c = d = 0;
        return s->stopped != 1;
    case 5:
        a = b = d = 0;
        if (c >= 1)
            return true;
        ++c;
        return false;
    case 6:
        a = 0;
        if (b >= 5)
            return true;
        ++b;
        return false;
    case 8:
        if (a >= 6)
            return true;
        if (r->sourceSubresource == 0)
            ++a;
        return false;
    case 9:
    case 10:
    case 11:
        return false;
    case 12:
        s->stopped = 1;
        a = b = c = d = 0;
        return true;
    default: // 1, 3, 4, 7 and above 12
        a = b = c = d = 0;
        return true;
    }
}

} // namespace

// ---- The present overlay ---------------------------------------------------------

HRESULT UpdateOrCreatePresentOverlay(__CilDevice *cil, CilResource *surface, uint32_t sub, const PlaybackGrant *reply)
{
    if (!cil || !surface || !reply || sub >= surface->subresourceCount)
        return E_INVALIDARG;
    const auto clamp = [](const int32_t r[4], int32_t w, int32_t h) {
        return RECT{std::clamp(r[0], 0, w), std::clamp(r[1], 0, h), std::clamp(r[2], 0, w), std::clamp(r[3], 0, h)};
    };
    D3DDDI_OVERLAYINFO info = {};
    info.hResource = surface;
    info.SubResourceIndex = sub;
    info.SrcRect = clamp(reply->rect[0], int32_t(surface->width), int32_t(surface->height));
    info.DstRect = clamp(reply->rect[1], int32_t(std::min<uint32_t>(reply->width, INT32_MAX)),
                         int32_t(std::min<uint32_t>(reply->height, INT32_MAX)));
    info.DstColorKeyLow = info.DstColorKeyHigh = reply->configurationMore;
    info.Flags = reply->configuration & 1; // the destination key
    if (auto *v = static_cast<VideoOverlay *>(cil->presentOverlay))
        return VideoOverlay::Update(v, &info);
    void *block = nullptr;
    if (osAllocMem(kVideoOverlayBytes, osTag("DQx "), &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, kVideoOverlayBytes);
    auto *v = static_cast<VideoOverlay *>(block);
    v->wrapMode = 1;
    D3DDDIARG_CREATEOVERLAY create = {};
    create.VidPnSourceId = reply->source;
    create.OverlayInfo = info;
    if (FAILED(VideoOverlay::Create(v, cil, &create))) {
        osFreeMem(block);
        return E_OUTOFMEMORY;
    }
    cil->presentOverlay = v;
    SetVideoPresentParams(nullptr, cil);
    return S_OK;
}

HRESULT FlipPresentOverlay(CilResource *surface, uint32_t sub, __CilDevice *cil)
{
    auto *v = cil ? static_cast<VideoOverlay *>(cil->presentOverlay) : nullptr;
    if (!v)
        return S_OK;
    const D3DDDIARG_FLIPOVERLAY flip = {v, surface, sub, 0};
    return VideoOverlay::Flip(v, &flip);
}

HRESULT DestroyPresentOverlay(HardwareDevice *hw)
{
    __CilDevice *cil = hw ? hw->cil : nullptr;
    auto *v = cil ? static_cast<VideoOverlay *>(cil->presentOverlay) : nullptr;
    if (!v)
        return S_OK;
    cil->presentOverlay = nullptr;
    VideoOverlay::Destroy(v);
    osFreeMem(v);
    std::memset(hw->overlayUpdate, 0, sizeof hw->overlayUpdate);
    return S_OK;
}

HRESULT ApplyOverlayRequest(PlaybackGrant *reply, HardwareDevice *hw, CilResource *surface, uint32_t sub)
{
    if (!reply || !hw || !hw->cil)
        return E_INVALIDARG;
    if (!reply->granted)
        return S_OK;
    __CilDevice *cil = hw->cil;
    uint32_t operation = reply->mode;
    int32_t update[5];
    std::memcpy(update, reply->rect[1], sizeof reply->rect[1]);
    update[4] = int32_t(reply->configurationMore);
    // A flip to another place or key is an update.
    if (operation == kOverlayRequestFlip && std::memcmp(update, hw->overlayUpdate, sizeof update) != 0)
        operation = kOverlayRequestUpdate;
    switch (operation) {
    case kOverlayRequestUpdate: {
        if ((reply->configuration & kOverlayRequestUpdateFlags) != kOverlayRequestUpdateFlags)
            return S_OK;
        const HRESULT result = UpdateOrCreatePresentOverlay(cil, surface, sub, reply);
        if (SUCCEEDED(result))
            std::memcpy(hw->overlayUpdate, update, sizeof update);
        return result;
    }
    case kOverlayRequestFlip:
        return FlipPresentOverlay(surface, sub, cil);
    case kOverlayRequestNone:
        return S_OK;
    case kOverlayRequestDestroy:
        return DestroyPresentOverlay(hw);
    default:
        return E_INVALIDARG;
    }
}

// The device's teardown: the present overlay goes.
void ReleasePresentationOverlay(HardwareDevice *hw)
{
    DestroyPresentOverlay(hw);
}

// ---- The MMIO-flip presenter -------------------------------------------------------

HRESULT ProbeMmioFlip(__CilDevice *cil)
{
    if (!cil->cm)
        return E_INVALIDARG;
    QxgmVideoEscape packet = {};
    packet.Command = kMfProbeCommand;
    const __CilEscapeRequest request = {cil->cm, 0, 0, &packet, sizeof packet};
    if (SendEscape(&request) != S_OK)
        return E_INVALIDARG;
    return packet.OutputBuffer ? E_OUTOFMEMORY : S_OK;
}

void TearDownMmioOverlay(__CilDevice *cil)
{
    MmioFlipPresenter *state = MfState(cil);
    if (!state)
        return;
    // A present in progress still uses the overlay: it ends the presenter
    // when it returns.
    if (state->presenting) {
        state->teardownPending = 1;
        return;
    }
    MfFree(cil, state);
}

void CheckMmioOverlayMode(__CilDevice *cil, const VideoDisplayBlock *block)
{
    const MmioFlipPresenter *state = MfState(cil);
    if (!state || !state->overlay || !block)
        return;
    uint32_t stored[29], fresh[29];
    static_assert(sizeof stored == sizeof(OverlayDisplayBlock) && sizeof fresh == sizeof *block);
    std::memcpy(stored, &state->overlay->kernelBlock, sizeof stored);
    std::memcpy(fresh, block, sizeof fresh);
    for (uint32_t w : kMfDisplayWords)
        if (stored[w] != fresh[w])
            cil->mmioFlipEnabled = 0;
}

HRESULT PresentVideoByOverlay(HardwareDevice *hw, const VideoOverlayPresent *r)
{
    if (!hw || !hw->cil || !r)
        return E_INVALIDARG;
    __CilDevice *cil = hw->cil;
    if (r->operation == 0) {
        TearDownMmioOverlay(cil);
        return S_OK;
    }
    if (ProbeMmioFlip(cil) != S_OK)
        return S_OK;
    MmioFlipPresenter *state = MfState(cil);
    if (!cil->mmioFlipEnabled)
        return E_INVALIDARG;
    if (!r->source || r->sourceSubresource >= r->source->subresourceCount)
        return E_INVALIDARG;
    if (!state) {
        void *block = nullptr;
        if (osAllocMem(sizeof(MmioFlipPresenter), osTag("DQx "), &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(MmioFlipPresenter));
        state = static_cast<MmioFlipPresenter *>(block);
        cil->mmioFlipState = state;
    }
    if (!MfPaced(state, r))
        return S_OK;
    state->presenting = 1;
    const HRESULT result = MfPresent(cil, state, r);
    state->presenting = 0;
    // A failed first present, or a tear-down asked for meanwhile, ends the
    // presenter.
    if (state->teardownPending || (FAILED(result) && !state->overlay))
        MfFree(cil, state);
    return result;
}

// A surface going away: an overlay that would show it again (a rebuild reads
// the last description) goes, the present overlay alone or the MMIO-flip
// presenter with its overlay; the presenter also forgets it as its last.
void ReleaseResourceVideoData(HardwareDevice *hw, HwResource *resource)
{
    __CilDevice *cil = hw ? hw->cil : nullptr;
    if (!cil || !resource)
        return;
    CilResource *record = &resource->record;
    // The runtime's overlays that show it forget it: the next flip or
    // update programs them afresh from its own surface.
    if (hw->device) {
        const DrvObjectSet &set = hw->device->objects;
        for (uint32_t i = 0; i < set.capacity; ++i)
            if (set.entries[i].handle && set.entries[i].kind == kObjectVideoOverlay)
                MfForget(static_cast<VideoOverlay *>(const_cast<void *>(set.entries[i].handle)), record);
    }
    // The present overlay would rebuild from it: it goes first.
    if (const auto *p = static_cast<const VideoOverlay *>(cil->presentOverlay);
        p && (p->info.hResource == record || p->lastInfo.hResource == record))
        DestroyPresentOverlay(hw);
    MmioFlipPresenter *state = MfState(cil);
    if (!state)
        return;
    if (state->last == record)
        state->last = nullptr;
    const VideoOverlay *v = state->overlay;
    if (v && (v->info.hResource == record || v->lastInfo.hResource == record))
        TearDownMmioOverlay(cil);
}
