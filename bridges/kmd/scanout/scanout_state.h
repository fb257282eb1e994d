#pragma once
// The scan-out group of the adapter context (QxgmAdapter::Scanout): what the
// flips and palette loads leave for the timeout dump and for the next
// call, and the hardware cursor's state. The per-source words (address,
// segment, stride word) live in the source's state (display/mode_set_state.h).
#include <ntdef.h>
#include <d3dkmdt.h>

constexpr ULONG QXGM_SCANOUT_HISTORY = 4;

// One IGA's flip history, newest first.
struct QxgmScanoutIgaHistory {
    ULONG Source[QXGM_SCANOUT_HISTORY];
    ULONG Address[QXGM_SCANOUT_HISTORY]; // as written: address >> 2
    ULONG ModeChange[QXGM_SCANOUT_HISTORY];
    LONGLONG FlipTime[QXGM_SCANOUT_HISTORY]; // of vertical-sync flips
    ULONG Flips, ImmediateFlips;
    BOOLEAN HaveTimestamp;
    ULONG LastAddress; // address >> 2 last written
    ULONG LastStride;
};

// The last DXGKARG_SETVIDPNSOURCEADDRESS, for the dump.
struct QxgmLastSourceAddress {
    ULONG Source, Segment, Address, Flags;
};

// The hardware cursor: per source the image the last shape loaded.
struct QxgmPointerSource {
    ULONG ImageOffset; // in video memory
    ULONG Format;      // 1 AND/XOR mask, 2 masked colour, 4 colour
    BOOLEAN ShapeValid;
    LONG LastX, LastY; // the last position, for a refresh
    BOOLEAN LastVisible;
    BOOLEAN HavePosition;
};

struct QxgmScanoutState {
    QxgmScanoutIgaHistory Igas[2];
    QxgmLastSourceAddress LastCall;
    ULONG LastRequestedAddress; // the newest start address written, in bytes
    // The refresh of the source the last scan-out address change showed
    // (what a hybrid-peer adapter describes its primaries with).
    D3DDDI_RATIONAL LastRefresh;
    QxgmPointerSource Pointer[2];
    BOOLEAN PointerShapeSet;
    // The two overlay engines: the overlays created on each, and whether one
    // holds it now.
    ULONG OverlayUses[2];
    UCHAR OverlayInUse[2];
};
