#pragma once
// The VidPN side of the display: the support check and commit with the
// topology state they keep, source visibility, and the hardware's path
// capabilities; the records and interfaces are the graphics kernel's
// (dispmprt.h).
#include <ntddk.h>
#include <dispmprt.h>

#include "display/modeset/mode_set_state.h"
#include "display/display_state.h"

struct QxgmAdapter;

NTSTATUS APIENTRY DxgkDdiIsSupportedVidPn(const HANDLE hAdapter, DXGKARG_ISSUPPORTEDVIDPN *args);
NTSTATUS APIENTRY DxgkDdiCommitVidPn(const HANDLE hAdapter, const DXGKARG_COMMITVIDPN *args);
// A committed path's changed gamma ramp.
NTSTATUS APIENTRY DxgkDdiUpdateActiveVidPnPresentPath(const HANDLE hAdapter,
                                                      const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH *args);
// Single to half float, mantissa truncated; float to 0..255 (NaN gives 0).
USHORT QxgmFloatToHalf(ULONG bits);
ULONG QxgmFloatToByte(float value);
NTSTATUS APIENTRY DxgkDdiSetVidPnSourceVisibility(const HANDLE hAdapter,
                                                  const DXGKARG_SETVIDPNSOURCEVISIBILITY *args);
NTSTATUS APIENTRY DxgkDdiQueryVidPnHWCapability(const HANDLE hAdapter, DXGKARG_QUERYVIDPNHWCAPABILITY *args);

// The graphics kernel's interface of a VidPN (null when it gives none).
const DXGK_VIDPN_INTERFACE *QxgmVidPnInterface(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn);
// Bits per pixel and format bit of a pixel format (0 for one no source shows).
ULONG QxgmPixelFormatBits(UINT format, PULONG formatBit);
VOID QxgmAnalyzeTopology(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, PULONG extended, PULONG twoPaths,
                         PULONG singleOnSource1, PULONG primary, PULONG all);
NTSTATUS QxgmReadCommitPath(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, ULONG source, ULONG slot,
                            PULONG target, QxgmSourceMode *record);
NTSTATUS QxgmCommitSourceMode(QxgmAdapter *adapter, ULONG source, QxgmSourceMode *record);
NTSTATUS QxgmCommitVidPnSource(QxgmAdapter *adapter, const DXGKARG_COMMITVIDPN *args);
// The commit's surround step: a source mode wider than high is divided
// among the active views, the second linked adapter committed with its
// share first (its failure is returned); this adapter then shows one source
// on all its connected devices.
NTSTATUS QxgmCommitSurround(QxgmAdapter *adapter, ULONG source, QxgmSourceMode *record);
ULONG QxgmSetSourceVisibility(QxgmAdapter *adapter, ULONG source, ULONG visible);
VOID QxgmSetDeviceScreenOnOff(QxgmAdapter *adapter, ULONG visible, ULONG iga, ULONG devices);
// Saves the source's modes for a device combination (stored source modes,
// not built yet: it keeps nothing).
ULONG QxgmSaveSourceModes(QxgmAdapter *adapter, ULONG source, ULONG devices);

// ---- Mode records of the VidPN ----
// Pixel format, bits per pixel and access mode of a colour-format bit;
// FALSE for a value that is not one format bit.
BOOLEAN QxgmFormatOfBit(ULONG bit, UINT *format, PULONG bits, UINT *accessMode);
// A graphics source mode of the size in the bit's format (sRGB).
BOOLEAN QxgmFillSourceModeFormat(ULONG width, ULONG height, ULONG formatBit,
                                 D3DKMDT_GRAPHICS_RENDERING_FORMAT *out);
// Create, fill and add one mode; a mode the set refuses is released and
// the refusal returned.
NTSTATUS QxgmAddSourceMode(D3DKMDT_HVIDPNSOURCEMODESET set, const DXGK_VIDPNSOURCEMODESET_INTERFACE *itf,
                           const D3DKMDT_GRAPHICS_RENDERING_FORMAT *format, PULONG idOut);
NTSTATUS QxgmAddTargetMode(D3DKMDT_HVIDPNTARGETMODESET set, const DXGK_VIDPNTARGETMODESET_INTERFACE *itf,
                           const D3DKMDT_VIDEO_SIGNAL_INFO *signal, PULONG idOut, ULONG preference);

// ---- Cofunctional modality ----
// What one path of a VidPN has pinned.
struct QxgmPinnedModes {
    ULONG source, target;
    ULONG sourcePinned, sourceWidth, sourceHeight, sourceStride, sourceFormat;
    ULONG targetPinned, targetWidth, targetHeight, vsyncNumerator, vsyncDenominator;
};
NTSTATUS APIENTRY DxgkDdiEnumVidPnCofuncModality(const HANDLE hAdapter,
                                                 const DXGKARG_ENUMVIDPNCOFUNCMODALITY *args);
NTSTATUS QxgmEnumCofuncModality(QxgmAdapter *adapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *args);
// The pinned modes of each path (at most two).
NTSTATUS QxgmReadPinnedModes(QxgmAdapter *adapter, D3DKMDT_HVIDPN vidpn, QxgmPinnedModes *table, PULONG count);
// The scaling a path may use; monitorOnly tells whether the pinned size is
// one its monitor alone reported.
UINT QxgmScalingSupport(QxgmAdapter *adapter, const D3DKMDT_VIDPN_PRESENT_PATH &path,
                        const QxgmPinnedModes &pinned, PULONG monitorOnly);
UINT QxgmRotationSupport(QxgmAdapter *adapter, const QxgmPinnedModes &pinned);

// ---- Recommendations ----
NTSTATUS APIENTRY DxgkDdiRecommendVidPnTopology(const HANDLE hAdapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *args);
NTSTATUS QxgmRecommendVidPnTopology(QxgmAdapter *adapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *args);
// The devices a topology recommendation shows (0: none to recommend).
ULONG QxgmRecommendTopologyDevices(QxgmAdapter *adapter);
// Adds a path (importance 1 for source 0, 2 for source 1; no other source)
// with the transformation, no offsets and an sRGB target.
NTSTATUS QxgmAddPath(QxgmAdapter *adapter, D3DKMDT_HVIDPNTOPOLOGY topology, const DXGK_VIDPNTOPOLOGY_INTERFACE *itf,
                     ULONG source, ULONG targetUid, const D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION *transformation);

// ---- Functional VidPN ----
NTSTATUS APIENTRY DxgkDdiRecommendFunctionalVidPn(const HANDLE hAdapter,
                                                  const DXGKARG_RECOMMENDFUNCTIONALVIDPN *args);
NTSTATUS QxgmRecommendFunctionalVidPn(QxgmAdapter *adapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *args);
// Display orientation 1, 2, 3 (90, 180, 270 degrees) as a path rotation;
// anything else is identity.
ULONG QxgmOrientationToRotation(ULONG orientation);
// A display configuration the utilities saved: the two source modes (bits
// per pixel, width, height, refresh in 1/100 Hz, orientation), the
// primary and secondary devices with their sources, extended or clone.
struct QxgmSavedConfiguration {
    ULONG modes[2][5];
    ULONG extended, clone;
    ULONG primary, secondary;
    ULONG primarySource, secondarySource;
};
// 1 when the size bytes at data hold a well-formed configuration naming at
// least one device; every offset is checked against size.
ULONG QxgmParseSavedConfiguration(QxgmAdapter *adapter, const UCHAR *data, ULONG size,
                                  QxgmSavedConfiguration *out);
