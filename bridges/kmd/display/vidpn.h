#pragma once
// The VidPN side of the display: the support check and commit with the
// topology state they keep, source visibility, and the hardware's path
// capabilities; the records and interfaces are the graphics kernel's
// (dispmprt.h).
#include <ntddk.h>
#include <dispmprt.h>

#include "display/mode_set_state.h"

struct QxgmAdapter;

NTSTATUS APIENTRY DxgkDdiIsSupportedVidPn(const HANDLE hAdapter, DXGKARG_ISSUPPORTEDVIDPN *args);
NTSTATUS APIENTRY DxgkDdiCommitVidPn(const HANDLE hAdapter, const DXGKARG_COMMITVIDPN *args);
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
ULONG QxgmSetSourceVisibility(QxgmAdapter *adapter, ULONG source, ULONG visible);
VOID QxgmSetDeviceScreenOnOff(QxgmAdapter *adapter, ULONG visible, ULONG iga, ULONG devices);
// Saves the source's modes for a device combination (stored source modes,
// not built yet: it keeps nothing).
VOID QxgmSaveSourceModes(QxgmAdapter *adapter, ULONG source, ULONG devices);
