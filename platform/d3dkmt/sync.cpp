// D3DKMT synchronisation objects and present: mutexes and semaphores of a
// device, signals and waits of its contexts recorded in call order, presents
// recorded. Nothing blocks the caller (one thread drives the simulation);
// a wait holds the waiting context's next submission until the submissions
// the signal followed have completed, as the waiting GPU would.
#include <dlfcn.h>

#include <algorithm>

#include "d3dkmt_state.h"
#include "sim/dxgk_sim.h"
#include "winuser.h"

using namespace simd3dkmt::detail;

namespace
{

// The objects named by a signal or wait: at most 32, each a live object of
// the context's device.
bool Check(const ContextRecord *context, UINT count, const D3DKMT_HANDLE *objects, UINT limit)
{
    if (!context || count == 0 || count > limit)
        return false;
    for (UINT i = 0; i < count; i++) {
        auto found = State().syncObjects.find(objects[i]);
        if (found == State().syncObjects.end() || found->second.device != context->userDevice)
            return false;
    }
    return true;
}

// A Blt to a window: the window's client rectangle on the desktop primary
// of source 0, clipped to the primary, with the source part behind it and
// the sub-rectangles clipped to that part. False when the window or the
// primary is gone; an empty *dst when nothing of the window is shown.
struct WindowBlt {
    const simdxgk::Allocation *primary = nullptr;
    RECT src{}, dst{};
    std::vector<RECT> subRects;
};

bool Intersect(const RECT &a, const RECT &b, RECT *out)
{
    *out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    return out->left < out->right && out->top < out->bottom;
}

// The window manager's geometry, found in the process as the graphics
// kernel asks the window manager (user32 is loaded above these thunks, so
// it is looked up rather than linked); null entries when it is not loaded.
struct WindowGeometry {
    BOOL(WINAPI *isWindow)(HWND) = nullptr;
    BOOL(WINAPI *clientRect)(HWND, LPRECT) = nullptr;
    BOOL(WINAPI *clientToScreen)(HWND, LPPOINT) = nullptr;
};

const WindowGeometry &Geometry()
{
    static const WindowGeometry geometry = [] {
        WindowGeometry g;
        g.isWindow = reinterpret_cast<decltype(g.isWindow)>(dlsym(RTLD_DEFAULT, "IsWindow"));
        g.clientRect = reinterpret_cast<decltype(g.clientRect)>(dlsym(RTLD_DEFAULT, "GetClientRect"));
        g.clientToScreen = reinterpret_cast<decltype(g.clientToScreen)>(dlsym(RTLD_DEFAULT, "ClientToScreen"));
        return g;
    }();
    return geometry;
}

bool ResolveWindow(int adapter, const D3DKMT_PRESENT &p, WindowBlt *blt)
{
    const WindowGeometry &g = Geometry();
    RECT client = {};
    if (!g.isWindow || !g.clientRect || !g.clientToScreen || !g.isWindow(p.hWindow) ||
        !g.clientRect(p.hWindow, &client))
        return false;
    blt->primary = simdxgk::SourcePrimary(adapter, 0);
    const SIZE size = simdxgk::SourcePrimarySize(adapter, 0);
    if (!blt->primary || size.cx <= 0 || size.cy <= 0)
        return false;
    POINT origin = {0, 0};
    g.clientToScreen(p.hWindow, &origin);
    const RECT window = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    const RECT screen = {0, 0, size.cx, size.cy};
    if (!Intersect(window, screen, &blt->dst)) {
        blt->dst = {};
        return true;
    }
    // The source is the window's size; what is off the screen is cut from it.
    blt->src = {blt->dst.left - window.left, blt->dst.top - window.top, blt->dst.right - window.left,
                blt->dst.bottom - window.top};
    for (UINT i = 0; p.pSrcSubRects && i < p.SubRectCnt; i++) {
        RECT cut;
        if (Intersect(p.pSrcSubRects[i], blt->src, &cut))
            blt->subRects.push_back(cut);
    }
    if (p.pSrcSubRects && blt->subRects.empty())
        blt->dst = {};
    return true;
}

void Record(D3DKMT_HANDLE context, bool signal, UINT count, const D3DKMT_HANDLE *objects)
{
    simd3dkmt::SyncRecord record;
    record.context = context;
    record.signal = signal;
    record.objects.assign(objects, objects + count);
    State().syncEvents.push_back(record);
}

} // namespace

NTSTATUS APIENTRY D3DKMTCreateSynchronizationObject(D3DKMT_CREATESYNCHRONIZATIONOBJECT *pData)
{
    if (!pData || !simdxgk::UserDevice(pData->hDevice))
        return STATUS_INVALID_PARAMETER;
    const D3DDDI_SYNCHRONIZATIONOBJECTINFO &info = pData->Info;
    const bool mutex = info.Type == D3DDDI_SYNCHRONIZATION_MUTEX;
    const bool semaphore = info.Type == D3DDDI_SEMAPHORE && info.Semaphore.MaxCount != 0 &&
                           info.Semaphore.InitialCount <= info.Semaphore.MaxCount;
    if (!mutex && !semaphore)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::CreateSynchronizationObject, &injected))
        return injected;
    const D3DKMT_HANDLE handle = State().nextSyncObject++;
    SyncObject &object = State().syncObjects[handle];
    object.device = pData->hDevice;
    object.info = info;
    pData->hSyncObject = handle;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroySynchronizationObject(const D3DKMT_DESTROYSYNCHRONIZATIONOBJECT *pData)
{
    if (!pData)
        return STATUS_INVALID_PARAMETER;
    auto found = State().syncObjects.find(pData->hSyncObject);
    if (found == State().syncObjects.end() || !simdxgk::UserDevice(found->second.device))
        return STATUS_INVALID_PARAMETER;
    State().syncObjects.erase(found);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTWaitForSynchronizationObject(const D3DKMT_WAITFORSYNCHRONIZATIONOBJECT *pData)
{
    if (!pData || !Check(FindContext(pData->hContext), pData->ObjectCount, pData->ObjectHandleArray,
                         D3DDDI_MAX_OBJECT_WAITED_ON))
        return STATUS_INVALID_PARAMETER;
    Record(pData->hContext, false, pData->ObjectCount, pData->ObjectHandleArray);
    ContextRecord *context = FindContext(pData->hContext);
    for (UINT i = 0; i < pData->ObjectCount; i++) {
        const EngineFence &signalled = State().syncObjects[pData->ObjectHandleArray[i]].signalled;
        if (signalled.engine >= 0 && signalled.fence)
            context->gates.push_back(signalled);
    }
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTSignalSynchronizationObject(const D3DKMT_SIGNALSYNCHRONIZATIONOBJECT *pData)
{
    if (!pData || !Check(FindContext(pData->hContext), pData->ObjectCount, pData->ObjectHandleArray,
                         D3DDDI_MAX_OBJECT_SIGNALED))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::SignalSynchronizationObject, &injected))
        return injected;
    Record(pData->hContext, true, pData->ObjectCount, pData->ObjectHandleArray);
    const ContextRecord *context = FindContext(pData->hContext);
    for (UINT i = 0; i < pData->ObjectCount; i++)
        State().syncObjects[pData->ObjectHandleArray[i]].signalled = context->last;
    return STATUS_SUCCESS;
}

// The device's own allocation becomes the primary of source 0 at once, as
// the graphics kernel sets a new primary after a mode change.
NTSTATUS APIENTRY D3DKMTSetDisplayMode(const D3DKMT_SETDISPLAYMODE *pData)
{
    int index = 0;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index))
        return STATUS_INVALID_PARAMETER;
    auto found = State().allocations.find(pData->hPrimaryAllocation);
    if (found == State().allocations.end() || found->second.device != pData->hDevice)
        return STATUS_INVALID_PARAMETER;
    const simdxgk::Allocation *primary = simdxgk::FindAllocation(pData->hPrimaryAllocation);
    if (!primary)
        return STATUS_INVALID_PARAMETER;
    State().displayModes.push_back(*pData);
    constexpr UINT kModeChangeNow = 0x3; // ModeChange | FlipImmediate
    return simdxgk::SetVidPnSourceAddress(index, 0, *primary, kModeChangeNow);
}

NTSTATUS APIENTRY D3DKMTPresent(const D3DKMT_PRESENT *pData)
{
    const ContextRecord *context = pData ? FindContext(pData->hContext) : nullptr;
    if (!context || context->userDevice != pData->hDevice ||
        pData->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT)
        return STATUS_INVALID_PARAMETER;
    // The device's own allocations, or the standard ones the graphics kernel
    // made (its primaries and shadows).
    for (D3DKMT_HANDLE allocation : {pData->hSource, pData->hDestination}) {
        if (allocation == 0)
            continue;
        auto found = State().allocations.find(allocation);
        const bool own = found != State().allocations.end() && found->second.device == pData->hDevice;
        const bool standard = found == State().allocations.end() && simdxgk::FindAllocation(allocation);
        if (!own && !standard)
            return STATUS_INVALID_PARAMETER;
    }
    State().presents.push_back(*pData);
    NTSTATUS injected;
    if (Injected(simd3dkmt::Thunk::Present, &injected))
        return injected;
    constexpr UINT kOperations = 0x7; // Blt, ColorFill, Flip
    if (!(pData->Flags & kOperations))
        return STATUS_SUCCESS;
    // A source another device owns exclusively takes no flips from this one.
    constexpr UINT kFlip = 0x4;
    if ((pData->Flags & kFlip) && SourceOwnedElsewhere(context->adapter, pData->VidPnSourceId, pData->hDevice))
        return STATUS_GRAPHICS_PRESENT_OCCLUDED;
    constexpr UINT kBlt = 0x1;
    WindowBlt window;
    const bool toWindow = (pData->Flags & kBlt) && !pData->hDestination && pData->hWindow;
    if (toWindow) {
        if (!ResolveWindow(context->adapter, *pData, &window))
            return STATUS_INVALID_PARAMETER;
        if (window.dst.left >= window.dst.right)
            return STATUS_SUCCESS; // nothing of the window is on the screen
    }
    // The graphics kernel's present of the context, with the allocations at
    // their places.
    simdxgk::PresentCall call;
    call.context = context->miniport;
    auto place = [](D3DKMT_HANDLE handle) {
        const simdxgk::Allocation *a = handle ? simdxgk::FindAllocation(handle) : nullptr;
        return a ? simdxgk::RenderAllocation{a->driverAllocation, a->segmentId, a->address}
                 : simdxgk::RenderAllocation{};
    };
    call.source = place(pData->hSource);
    call.destination = place(pData->hDestination);
    call.flags = pData->Flags;
    call.color = pData->Color;
    call.srcRect = pData->SrcRect;
    call.dstRect = pData->DstRect;
    if (pData->pSrcSubRects)
        call.subRects.assign(pData->pSrcSubRects, pData->pSrcSubRects + pData->SubRectCnt);
    if (toWindow) {
        call.destination = {window.primary->driverAllocation, window.primary->segmentId, window.primary->address};
        call.srcRect = window.src;
        call.dstRect = window.dst;
        if (pData->pSrcSubRects)
            call.subRects = window.subRects;
    }
    call.flipInterval = pData->FlipInterval;
    call.vidPnSource = pData->VidPnSourceId;
    const simdxgk::PresentResult result = simdxgk::Present(context->adapter, call);
    for (D3DKMT_HANDLE allocation : {pData->hSource, pData->hDestination}) {
        auto found = State().allocations.find(allocation);
        if (!result.fences.empty() && found != State().allocations.end())
            found->second.lastFence = result.fences.back();
    }
    return result.status;
}
