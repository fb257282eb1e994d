#pragma once
// Scan-out address and palette, and the hardware pointer: the DDIs that
// make a source scan out from a new primary, load an IGA's colour table and
// program the cursor, with the steps the present path and the device-switch
// request share. The scan-out registers of the two IGAs are written here
// and only here (besides the stop and the interrupt's stereo flips).
//
// Input policy: every argument record comes from the graphics kernel; a
// source above 1, an allocation that is not this adapter's or is smaller
// than the mode keeps the old scan-out (the call still answers success, as
// the graphics kernel expects of a flip), and a palette never loads more
// than 256 entries.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;
struct QxgmAllocation;

// Scan-out registers (32-bit, memory-mapped).
constexpr ULONG QXGM_REG_SCANOUT_ADDRESS[2] = {0x81C0, 0x81B0}; // address >> 2, bit 31: at vertical sync
constexpr ULONG QXGM_REG_SCANOUT_STRIDE[2] = {0x81C8, 0x81B8};
constexpr ULONG QXGM_REG_SCANOUT_FORMAT[2][3] = {{0x8180, 0x81B4, 0x81C4}, {0x81A0, 0x81A4, 0x81E8}};
constexpr ULONG QXGM_SCANOUT_AT_VSYNC = 0x80000000u;

// An IGA index that names no IGA (a source that drives none).
constexpr ULONG QXGM_NO_IGA = 2;

NTSTATUS APIENTRY DxgkDdiSetVidPnSourceAddress(const HANDLE hAdapter,
                                               const DXGKARG_SETVIDPNSOURCEADDRESS *pSetVidPnSourceAddress);
NTSTATUS APIENTRY DxgkDdiSetPalette(const HANDLE hAdapter, const DXGKARG_SETPALETTE *pSetPalette);
NTSTATUS APIENTRY DxgkDdiSetPointerShape(const HANDLE hAdapter,
                                         const DXGKARG_SETPOINTERSHAPE *pSetPointerShape);
NTSTATUS APIENTRY DxgkDdiSetPointerPosition(const HANDLE hAdapter,
                                            const DXGKARG_SETPOINTERPOSITION *pSetPointerPosition);

// Whether an allocation can scan out a mode of width x height: nothing may
// scan past it.
BOOLEAN QxgmAllocationCoversMode(const QxgmAllocation *allocation, ULONG width, ULONG height);
// The stride word of a surface; 'pitch' is the tiles across for a tiled one.
ULONG QxgmStrideWord(ULONG bitsPerPixel, ULONG format, ULONG pitch, BOOLEAN tiled);
// The start offset of a screen that begins x pixels into a surface.
ULONG QxgmSubPixelOffset(ULONG x, ULONG bitsPerPixel, BOOLEAN tiled);
// Writes one IGA's start address (and, on a mode change, its stride and
// format registers) and keeps its flip history.
VOID QxgmProgramScanout(ULONGLONG address, ULONG iga, QxgmAdapter *adapter, ULONG source, ULONG strideWord,
                        BOOLEAN immediate, ULONG format, BOOLEAN modeChange);
// Programs every IGA that shows the flip's source.
VOID QxgmFlipSource(QxgmAdapter *adapter, const DXGKARG_SETVIDPNSOURCEADDRESS *args);
VOID QxgmLoadPalette(QxgmAdapter *adapter, const DXGKARG_SETPALETTE *args, ULONG iga);

// The rotation code of a clone-view rotation setting (0, 16, 3, 19 for 0,
// 90, 180, 270 degrees) added to a source's rotation code (1 to 4).
ULONG QxgmCombineRotation(ULONG setting, ULONG sourceRotation);

// The overlay DDIs over the two overlay engines, and the display geometry
// record (112 bytes) the user-mode driver programs an overlay from: the
// overlay keeps it and copies it into the call's private data. The fill is
// also adapter operation 5 (video command 3); a null record is left alone.
constexpr ULONG QXGM_OVERLAY_GEOMETRY_BYTES = 112;
NTSTATUS APIENTRY DxgkDdiCreateOverlay(const HANDLE hAdapter, DXGKARG_CREATEOVERLAY *args);
NTSTATUS APIENTRY DxgkDdiUpdateOverlay(const HANDLE hOverlay, const DXGKARG_UPDATEOVERLAY *args);
NTSTATUS APIENTRY DxgkDdiDestroyOverlay(const HANDLE hOverlay);
NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *adapter, PVOID record, ULONG source);
// The eight video-playback slot records cleared (a step of the bring-up,
// through the adapter operation table).
VOID QxgmClearVideoSlots(QxgmAdapter *adapter);
BOOLEAN QxgmOverlayEngineInUse(const QxgmAdapter *adapter, ULONG engine);

// The video flip-pacing DPC (queued by the interrupt on the video IGA's
// vertical sync while the frame queue is armed).
VOID NTAPI QxgmVideoPacingDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);

// The pointer's last position on the IGAs now showing the source, again
// (after a device switch moved the source to other IGAs).
NTSTATUS QxgmRefreshPointerPosition(QxgmAdapter *adapter, ULONG source);
