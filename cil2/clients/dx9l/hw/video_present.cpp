// The MMIO-flip presenter: while the kernel driver flips the display by
// register writes (MMIO flip), video surfaces are shown on the flip-owned
// overlay, paced by the kind of each present; its tear-down, the display
// check that ends it when the display changed, and the kernel's busy probe.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/video_methods.h"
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
        const CilResource *last = state->last;
        if (last && last->width == r->source->width && last->height == r->source->height &&
            v->convRect.right >= r->sourceRect[2] && v->convRect.bottom >= r->sourceRect[3] &&
            MfYuv(last) == MfYuv(r->source)) {
            const D3DDDIARG_FLIPOVERLAY flip = {v, r->source, r->sourceSubresource, 0};
            result = VideoOverlay::Flip(v, &flip);
        } else {
            result = VideoOverlay::Update(v, &info);
        }
    }
    if (SUCCEEDED(result))
        state->last = r->source;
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

// A surface going away: the presenter forgets it; when its overlay would
// show it again (a rebuild reads the last description), the presenter ends.
void ReleaseResourceVideoData(HardwareDevice *hw, HwResource *resource)
{
    __CilDevice *cil = hw ? hw->cil : nullptr;
    MmioFlipPresenter *state = cil ? MfState(cil) : nullptr;
    if (!state || !resource)
        return;
    CilResource *record = &resource->record;
    if (state->last == record)
        state->last = nullptr;
    const VideoOverlay *v = state->overlay;
    if (v && (v->info.hResource == record || v->lastInfo.hResource == record))
        TearDownMmioOverlay(cil);
}
