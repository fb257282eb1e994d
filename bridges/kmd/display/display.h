#pragma once
// The display side's interface to the other areas: the routines the
// adapter's lifecycle, the interrupt routine, the allocation code and the
// private control channel call, and the video-BIOS routing of devices to
// IGAs. The display side's state is display/display_state.h; the device
// bits are display/display_devices.h; the device model, detection and the
// output services have their own headers, included here.
//
// The library (qxkmd_display) sits right above the service layer and the
// hardware library: every area above it calls these routines directly; the
// display side reaches the engine only through the adapter operation table.
// Routines marked as placeholders in README answer as an adapter without
// displays would until their area is built.
#include <ntddk.h>
#include <dispmprt.h>
#include <d3dkmdt.h>

#include "display/detect/detection.h"
#include "display/devices/device_model.h"
#include "display/display_devices.h"
#include "display/devices/output_control.h"

// The number of bits set in a mask.
inline ULONG QxgmBitCount(ULONG mask)
{
    ULONG n = 0;
    for (; mask; mask &= mask - 1)
        n++;
    return n;
}

struct QxgmAdapter;

// The adapter's mode mutex (recursive, created at bring-up): it keeps the
// private I/O control requests, the VidPN and mode work, the child status
// and the hot-plug and polling work apart. With 'wait' the caller waits for
// it (passive level); without, it only tries, as a DPC must. TRUE when the
// caller holds it (or the adapter has none yet); each TRUE needs one release.
BOOLEAN QxgmAcquireModeMutex(QxgmAdapter *adapter, BOOLEAN wait);
VOID QxgmReleaseModeMutex(QxgmAdapter *adapter);

// The device's own modes for its monitor's source mode set.
NTSTATUS APIENTRY DxgkDdiRecommendMonitorModes(const HANDLE hAdapter,
                                               const DXGKARG_RECOMMENDMONITORMODES *args);

VOID QxgmReadRotationOptions(QxgmAdapter *adapter);
NTSTATUS QxgmBuildVideoKeyPath(QxgmAdapter *adapter);
VOID QxgmApplyConfigurationPreset(QxgmAdapter *adapter);
ULONG QxgmSaveSimultaneousTable(QxgmAdapter *adapter, ULONG from);
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *adapter);
// The digital audio blocks as the start left them (the power-up path).
VOID QxgmRestoreDigitalAudioBlocks(QxgmAdapter *adapter);
// The interrupt routine's audio event: queues the audio event DPC when the
// status has bit 26 and digital audio is on; TRUE when it was queued.
BOOLEAN QxgmFilterAudioInterrupt(QxgmAdapter *adapter, ULONG primary);
// The views of a surround across linked adapters that this adapter's
// committed source spreads over (0 when none): screens 0 and 1 are its own
// IGAs, screen 2 (and 3) the chain member with link index 1.
ULONG QxgmSurroundViews(QxgmAdapter *adapter);
// That chain member, when the surround reaches it (more than two views).
QxgmAdapter *QxgmSurroundPartner(QxgmAdapter *adapter);
// The interrupt routine's digital-audio status change: on each port whose
// audio block is on, a sample-rate code that changed is copied into the
// port's format register and strobed.
VOID QxgmAudioStatusInterrupt(QxgmAdapter *adapter);

// Operations of the adapter operation table (the first, the source's
// surface and mode, is the control channel's: control/control.h).

// What the allocation code asks of the sources. A source number comes from
// an allocation's private data, so every routine accepts any value and
// answers 0 for a source that does not exist.
// Current rotation of the source in degrees (0, 90, 180, 270).
ULONG QxgmSourceRotation(QxgmAdapter *adapter, ULONG source);
// Refresh rate of the source's mode in 1/100 Hz (family 14 keeps its own
// source state).
ULONG QxgmSourceRefreshRate(QxgmAdapter *adapter, ULONG source);
// Clone mode of two outputs (tandem mode on, multiple sources off).
BOOLEAN QxgmCloneModeActive(QxgmAdapter *adapter);
// The refresh rate the last scan-out address change recorded (hybrid-peer mode).
D3DDDI_RATIONAL QxgmScanoutRefreshRate(QxgmAdapter *adapter);

// The routing of devices to the IGAs through the video BIOS (INT 10h AX
// 0x4F90, ECX the IGA1 devices, EDX the IGA2 devices). With the
// simultaneous span option the CRT joins source 0's IGA (IGA1 here); with
// simultaneous display alone each IGA gets its simultaneous devices too. A
// null array sends no device on either. STATUS_SUCCESS when the library ran
// the call.
NTSTATUS QxgmVbiosSetIgaDevices(QxgmAdapter *adapter, const ULONG *devices);

// What the private control channel asks of the display side. Sizes and
// buffers come checked from the channel; each routine answers for a
// source or device that does not exist without touching anything.
ULONG QxgmDualView(QxgmAdapter *adapter);
ULONG QxgmDisplayCaps(QxgmAdapter *adapter);
// The digital-link request (its record and reply of the given sizes, which
// the caller has checked against the extents the request reads and writes).
BOOLEAN QxgmDigitalLinkControl(QxgmAdapter *adapter, PVOID input, ULONG inputSize, PVOID output,
                               ULONG outputSize);
ULONG QxgmCountSourceModes(QxgmAdapter *adapter, ULONG source);
VOID QxgmEnumSourceModes(QxgmAdapter *adapter, ULONG source, PVOID output);
VOID QxgmRebuildSourceModeLists(QxgmAdapter *adapter, ULONG source);
ULONG QxgmSetSourceMode(QxgmAdapter *adapter, PULONG modeRequest, ULONG apply);
ULONG QxgmSourceBitsPerPixel(QxgmAdapter *adapter, ULONG source);
// The span requests 0x232D20 (styles offered), 0x232D24 (layout in force)
// and 0x232D28 (a new layout for the source's lists); the status goes to
// *status and to the request's status block.
struct QxgmPrivateRequest;
VOID QxgmSpanModeRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG source, ULONG *status);
// The digital format and signal requests 0x232C10-0x232C2C.
VOID QxgmFormatRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG source, ULONG *status);
// The custom-size requests 0x232C40-0x232C50 and 0x232C68 (status into
// *status), and the display-configuration requests 0x2326A8, 0x232CC0 and
// 0x232CC4 (the status answered).
VOID QxgmCustomSizeRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG iga, ULONG *status);
ULONG QxgmDisplayConfigRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request);
// The stored source mode of a device combination in the control channel's
// nine-word form (fallback 2: the current mode of the primary's source
// when nothing is stored); 1 when out was filled.
ULONG QxgmGetStoredSourceMode(QxgmAdapter *adapter, ULONG all, ULONG primary, ULONG secondary, ULONG kind,
                              ULONG fallback, PULONG out);
// The target modes of the last committed VidPN of one target, the committed
// mode first (input at least 28 bytes, output at least 4); 1 when it
// answered, with the bytes written in *returned.
ULONG QueryVidPnTargetModeSet(QxgmAdapter *adapter, PVOID input, ULONG inputSize, PVOID output,
                              ULONG outputSize, PULONG returned);
VOID QxgmDisableGamma(QxgmAdapter *adapter, ULONG source);
VOID QxgmProgramGamma(QxgmAdapter *adapter, ULONG source);
ULONG QxgmHandleGammaRequest(QxgmAdapter *adapter, ULONG source, PVOID input, ULONG inputSize, PVOID output,
                             ULONG outputSize);
// The video-parameters request and its answer record, with their sizes
// (checked by the caller against the fields the request reads and writes).
ULONG QxgmGetVideoParameters(QxgmAdapter *adapter, PVOID request, ULONG requestSize, PVOID answer,
                             ULONG answerSize);
ULONG QxgmSetVideoParameters(QxgmAdapter *adapter, PVOID request, ULONG requestSize, PVOID answer,
                             ULONG answerSize);
BOOLEAN QxgmTvEncoderWrite(QxgmAdapter *adapter, ULONG reg, ULONG value);
BOOLEAN QxgmGetTypedSetting(QxgmAdapter *adapter, ULONG type, PULONG value);
BOOLEAN QxgmSetTypedSetting(QxgmAdapter *adapter, ULONG type, ULONG value);
