#pragma once
// CRT position and size: the IGA's CRTC timing rewritten to move the sync
// pulse inside the blanking or to change the total and porches, the pixel
// clock kept at the refresh, and the settings per mode in the registry.
// Settings are around 50 (unchanged); 0 means no CRT mode was set yet.
#include <ntdef.h>

struct QxgmAdapter;
struct QxgmDeviceRecord;

// A mode as the adjustments see it: width, height, refresh (whole hertz),
// IGA, and the refresh in hundredths the value names use.
struct QxgmCrtMode {
    ULONG width, height, refresh, iga, refresh100;
};

// The control channel's request (words: 0 sub-function, 2 IGA, 3
// horizontal value, 4 vertical value or range kind): 1 success, 0 failure,
// 2 when it does not apply. The output takes up to four words.
ULONG QxgmCrtAdjustRequest(QxgmAdapter *adapter, const ULONG *request, PULONG output);
ULONG QxgmSetCrtPosition(QxgmAdapter *adapter, const ULONG *request, const QxgmCrtMode *mode);
ULONG QxgmSetCrtSize(QxgmAdapter *adapter, const ULONG *request, const QxgmCrtMode *mode);
ULONG QxgmAdjustCrtTiming(QxgmAdapter *adapter, ULONG iga, LONG dx, LONG dy, LONG dw, LONG dh,
                          const QxgmCrtMode *mode);
VOID QxgmRestoreCrtTiming(QxgmAdapter *adapter, ULONG iga, const QxgmCrtMode *mode);
VOID QxgmSaveCrtAdjustments(QxgmAdapter *adapter, const QxgmCrtMode *mode);
// The number writer of the value names: up to four digits, no leading
// zeros; 10000-15999 with a letter first. Returns the characters written
// (0 for 0, and for 16000 or more, which cannot be written).
ULONG QxgmFormatDecimal(PWSTR buffer, ULONG value);
// "QxCRT.IGA<n>.<w>_<h>_<refresh>.POSI" / ".SIZE"; FALSE when a number
// cannot be written.
BOOLEAN QxgmCrtPositionValueName(QxgmAdapter *adapter, const QxgmCrtMode *mode, PWSTR buffer, ULONG capacity);
BOOLEAN QxgmCrtSizeValueName(QxgmAdapter *adapter, const QxgmCrtMode *mode, PWSTR buffer, ULONG capacity);

// The per-device mode-set steps of the CRT adjustments.
VOID QxgmClearCrtAdjustments(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSaveCrtTiming(QxgmAdapter *adapter, ULONG iga);
VOID QxgmLoadCrtAdjustments(QxgmAdapter *adapter, ULONG iga, const ULONG *mode);
