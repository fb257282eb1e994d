#pragma once
// The adapter's gamma tables and look-up table mode (QxgmDisplayState::Gamma)
// and the gamma routines the display side shares.
#include <ntdef.h>

struct QxgmAdapter;
struct QxgmDeviceRecord;

constexpr ULONG QXGM_GAMMA_ENTRIES = 256;
// The four adapter tables, in this order.
enum : ULONG {
    QXGM_GAMMA_IGA1 = 0,
    QXGM_GAMMA_IGA2 = 1,
    QXGM_GAMMA_IGA1_SS = 2,
    QXGM_GAMMA_IGA2_SS = 3,
};

// Entries: 8-bit modes 0x00RRGGBB; 10-bit modes red in bits 20-29, green
// 10-19, blue 0-9. Look-up table modes: 0 single 8-bit, 1 split 8-bit,
// 2 single 10-bit, 3 split 10-bit.
struct QxgmGammaState {
    ULONG tables[4][QXGM_GAMMA_ENTRIES];
    ULONG lutMode;
    ULONG lutOptions;
};

// The sub-function 4 gamma request (2076 bytes).
constexpr ULONG QXGM_GAMMA_SET_REQUEST_SIZE = 2076;

VOID QxgmLoadGammaSettings(QxgmAdapter *adapter, ULONG source);
VOID QxgmSavePalette(QxgmAdapter *adapter, ULONG bank, PUCHAR buffer);
VOID QxgmRestorePalette(QxgmAdapter *adapter, ULONG bank, const UCHAR *buffer);

// Per-device gamma: the device's 16- and 32-bit tables (registry
// "GammaPerDevice16BPPModes" / "GammaPerDevice32BPPModes" + device name).
// The table of the first device of a set for a depth; null for other depths.
PULONG QxgmGetDeviceGammaTable(QxgmAdapter *adapter, ULONG devices, ULONG bits);
VOID QxgmStoreDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bits, const ULONG *entries,
                          ULONG save);
VOID QxgmSaveDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bits);
// Each entry's red, green and blue bytes index the chosen table's.
VOID QxgmComposeDeviceGamma(const ULONG *device, const ULONG *chosen, PULONG out);
// Waits for the start of IGA1's vertical retrace (at most two frames).
VOID QxgmWaitRetraceStart(QxgmAdapter *adapter);

// The device's own gamma ramp, loaded by its set-up.
VOID QxgmLoadDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record);
