// The overlay DDIs: one of the chip's two overlay engines reserved for a
// VidPN source, routed to the source's IGA with its overlay path on, and
// the display geometry the user-mode driver programs the overlay from.
//
// The geometry record is kept in the overlay object and copied into the
// call's private data (which must hold all of it); the driver never writes
// through an address a caller hands it.
#include <cstring>

#include "command/video.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "scanout/scanout.h"
#include "services/services.h"

namespace
{

constexpr ULONG kOverlayTag = 0x764F7851; // "QxOv"
constexpr ULONG kAdapterFlagDualScreen = 0x200000;
constexpr ULONG kRegOverlayRouting = 0x8190, kRegOverlayGeometry = 0x81DC;

// Byte offsets of the geometry record.
constexpr ULONG kGeoIgaSource = 0;   // + 12 x IGA: source width, height, bits per pixel
constexpr ULONG kGeoIgaTarget = 24;  // + 32 x IGA: the target block below
constexpr ULONG kGeoIgaStride = 32;
constexpr ULONG kGeoEngines = 88;    // + 4 x source
constexpr ULONG kGeoSpan = 96, kGeoClone = 97, kGeoFilled = 98;
constexpr ULONG kGeoOverlayWord = 100;
constexpr ULONG kGeoRouting = 104, kGeoGeometryRegister = 108;

struct QxgmOverlay {
    QxgmAdapter *Adapter;
    ULONG Engine;
    ULONG Source;
    UCHAR Geometry[QXGM_OVERLAY_GEOMETRY_BYTES];
};

VOID PutWord(PUCHAR record, ULONG offset, ULONG value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

ULONG GetWord(const UCHAR *record, ULONG offset)
{
    ULONG value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// One IGA's geometry: the source it shows and its target.
VOID FillIga(QxgmAdapter *adapter, PUCHAR record, ULONG iga, ULONG source)
{
    const QxgmModeSetState &set = adapter->Display.ModeSet;
    const QxgmSourceMode &mode = set.sources[source].mode;
    PutWord(record, kGeoIgaSource + 12 * iga, mode.width);
    PutWord(record, kGeoIgaSource + 12 * iga + 4, mode.height);
    PutWord(record, kGeoIgaSource + 12 * iga + 8, mode.bitsPerPixel);
    const QxgmIgaModeState &state = set.igas[iga];
    const ULONG at = kGeoIgaTarget + kGeoIgaStride * iga;
    const ULONG targetWidth = state.viewSize >> 16, targetHeight = state.viewSize & 0xFFFF;
    const ULONG panelWidth = state.timingSize >> 16, panelHeight = state.timingSize & 0xFFFF;
    const bool scaled = state.scaling != 0;
    PutWord(record, at, adapter->Display.IgaDevices[iga]);
    PutWord(record, at + 4, 0);
    PutWord(record, at + 8, 0);
    PutWord(record, at + 12, !scaled && panelWidth > targetWidth ? ((panelWidth - targetWidth) / 2) & ~7u : 0);
    PutWord(record, at + 16, !scaled && panelHeight > targetHeight ? (panelHeight - targetHeight) / 2 : 0);
    PutWord(record, at + 20, targetWidth);
    PutWord(record, at + 24, targetHeight);
    PutWord(record, at + 28, scaled ? 1 : 0);
}

bool OverlayEngineBusy(const QxgmAdapter *adapter, ULONG engine)
{
    return adapter->Scanout.OverlayInUse[engine] != 0;
}

// Copies the object's record into the call's private data; too short a
// buffer is the user-mode driver's mismatch.
NTSTATUS HandOver(const QxgmOverlay *overlay, const DXGK_OVERLAYINFO &info)
{
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize < QXGM_OVERLAY_GEOMETRY_BYTES)
        return STATUS_GRAPHICS_DRIVER_MISMATCH;
    std::memcpy(info.pPrivateDriverData, overlay->Geometry, QXGM_OVERLAY_GEOMETRY_BYTES);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *adapter, PVOID record, ULONG source)
{
    if (!adapter || !record || source >= QXGM_SOURCE_COUNT)
        return STATUS_SUCCESS;
    auto *r = static_cast<PUCHAR>(record);
    const QxgmModeSetState &set = adapter->Display.ModeSet;
    const QxgmSourceState &s = set.sources[source];
    if (adapter->Display.SpanMode) {
        // The source's IGA takes the engine of its number, the other source
        // the other engine.
        const ULONG iga = s.primaryIga < 2 ? s.primaryIga : 0;
        PutWord(r, kGeoEngines + 4 * source, iga);
        PutWord(r, kGeoEngines + 4 * (source ^ 1), iga ^ 1);
        FillIga(adapter, r, iga, source);
        r[kGeoSpan] = 1;
    } else {
        const bool clone = !adapter->Display.SeparateSources && s.secondIga < 2 && s.secondIga != s.primaryIga;
        const ULONG shown = clone ? 0 : source;
        for (ULONG iga = 0; iga < 2; iga++)
            if (set.igas[iga].inUse)
                FillIga(adapter, r, iga, shown);
        PutWord(r, kGeoEngines + 4 * source, 0);
        PutWord(r, kGeoEngines + 4 * (source ^ 1), 1);
        r[kGeoClone] = clone ? 1 : 0;
    }
    r[kGeoFilled] = 1;
    const ULONG iga = s.primaryIga < 2 ? s.primaryIga : 0;
    PutWord(r, kGeoOverlayWord, adapter->Video.OverlayRecordWord[iga]);
    return STATUS_SUCCESS;
}

BOOLEAN QxgmOverlayEngineInUse(const QxgmAdapter *adapter, ULONG engine)
{
    return engine < 2 && OverlayEngineBusy(adapter, engine);
}

NTSTATUS APIENTRY DxgkDdiCreateOverlay(const HANDLE hAdapter, DXGKARG_CREATEOVERLAY *args)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    if ((adapter->Hw.AdapterFlags & kAdapterFlagDualScreen) && adapter->Video.VideoLock)
        return STATUS_INSUFFICIENT_RESOURCES;
    const DXGK_OVERLAYINFO &info = args->OverlayInfo;
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize < QXGM_OVERLAY_GEOMETRY_BYTES)
        return STATUS_GRAPHICS_DRIVER_MISMATCH;
    const ULONG source = args->VidPnSourceId;
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_INVALID_PARAMETER;
    UCHAR geometry[QXGM_OVERLAY_GEOMETRY_BYTES] = {};
    QxgmFillOverlayGeometry(adapter, geometry, source);
    const ULONG engine = GetWord(geometry, kGeoEngines + 4 * source) & 1;
    if (OverlayEngineBusy(adapter, engine))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto *overlay = static_cast<QxgmOverlay *>(QxgmAllocatePool(0, sizeof(QxgmOverlay), kOverlayTag));
    if (!overlay)
        return STATUS_INSUFFICIENT_RESOURCES;
    overlay->Adapter = adapter;
    overlay->Engine = engine;
    overlay->Source = source;
    std::memcpy(overlay->Geometry, geometry, sizeof geometry);
    // The engine on the source's IGA, its path on.
    const QxgmSourceState &s = adapter->Display.ModeSet.sources[source];
    const ULONG iga = adapter->Display.SpanMode ? engine : (s.primaryIga < 2 ? s.primaryIga : engine);
    QxgmRouteVideoEngine(adapter, iga);
    if (!QxgmVideoEnginePathOn(adapter, engine))
        QxgmSetVideoEnginePath(adapter, engine, TRUE);
    HandOver(overlay, info);
    adapter->Scanout.OverlayInUse[engine] = 1;
    adapter->Scanout.OverlayUses[engine]++;
    args->hOverlay = overlay;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiUpdateOverlay(const HANDLE hOverlay, const DXGKARG_UPDATEOVERLAY *args)
{
    auto *overlay = static_cast<QxgmOverlay *>(hOverlay);
    if (!overlay || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmAdapter *adapter = overlay->Adapter;
    QxgmFillOverlayGeometry(adapter, overlay->Geometry, overlay->Source);
    PutWord(overlay->Geometry, kGeoRouting, QxgmReadRegisterAt(adapter, kRegOverlayRouting));
    PutWord(overlay->Geometry, kGeoGeometryRegister, QxgmReadRegisterAt(adapter, kRegOverlayGeometry));
    return HandOver(overlay, args->OverlayInfo);
}

NTSTATUS APIENTRY DxgkDdiDestroyOverlay(const HANDLE hOverlay)
{
    auto *overlay = static_cast<QxgmOverlay *>(hOverlay);
    if (!overlay)
        return STATUS_INVALID_PARAMETER;
    QxgmAdapter *adapter = overlay->Adapter;
    const ULONG engine = overlay->Engine;
    if (OverlayEngineBusy(adapter, engine)) {
        if (QxgmVideoEnginePathOn(adapter, engine))
            QxgmSetVideoEnginePath(adapter, engine, FALSE);
        QxgmRouteVideoEngine(adapter, engine);
        adapter->Scanout.OverlayInUse[engine] = 0;
        if (adapter->Scanout.OverlayUses[engine])
            adapter->Scanout.OverlayUses[engine]--;
    }
    QxgmFreePool(overlay);
    // The overlay's state words go with it: each IGA's record word and the
    // overlay-active word.
    adapter->Video.OverlayRecordWord[0] = adapter->Video.OverlayRecordWord[1] = 0;
    adapter->Video.OverlayActive = 0;
    return STATUS_SUCCESS;
}

VOID QxgmClearVideoSlots(QxgmAdapter *adapter)
{
    if (adapter)
        std::memset(&adapter->VideoStreams, 0, sizeof adapter->VideoStreams);
}
