#pragma once
// The video BIOS's display services (INT 10h through the library, AX =
// 0x004F on success unless stated), switching a whole IGA's devices on and
// off, the screen on/off sequences, the utilities' access to a monitor's DDC
// channel, and the register-level operations the mode set and gamma code
// share; the default size of the system-memory aperture and the version
// text of the video BIOS.
//
// Input policy: the monitor channel is reached from user mode through the
// control channel. Only the caller that presents the channel's access key
// opens a device's channel, and only the process that opened it may use or
// close it; addresses, counts and modes are checked before the library is
// called, and a read hands back data only when the library succeeded.
#include <ntddk.h>

struct QxgmAdapter;

// Video-BIOS display services.
NTSTATUS QxgmVbiosGetIgaDevices(QxgmAdapter *adapter, PULONG devices /* [2] */);
NTSTATUS QxgmSetIgaDevicesOnOff(QxgmAdapter *adapter, ULONG on, ULONG iga, ULONG devices);
VOID QxgmVbiosSetDevicePower(QxgmAdapter *adapter, ULONG state, ULONG devices);
// The native-mode record: in the video-BIOS device number; out the
// attribute (BX), DX bits 16-23 (the hot-plug port), the DDC port index,
// the native width and height, and SI. Words[0] is the device number.
struct QxgmNativeMode {
    ULONG Words[7];
};
NTSTATUS QxgmVbiosQueryDeviceNativeMode(QxgmAdapter *adapter, QxgmNativeMode *record);
NTSTATUS QxgmVbiosGetDeviceSetting(QxgmAdapter *adapter, ULONG selector, PULONG out);
NTSTATUS QxgmVbiosSetDeviceSetting(QxgmAdapter *adapter, ULONG selector, ULONG value);
ULONG QxgmVbiosSetPanelScaling(QxgmAdapter *adapter, ULONG source, ULONG options, ULONG skip);
ULONG QxgmVbiosSetIgaScaling(QxgmAdapter *adapter, ULONG source, ULONG options, ULONG iga);
ULONG QxgmVbiosSwitchDevices(QxgmAdapter *adapter, ULONG devices, ULONG value, ULONG digitalFlag,
                             ULONG extra);
ULONG QxgmVbiosQueryPanelState(QxgmAdapter *adapter);
NTSTATUS QxgmVbiosPanelStateDone(QxgmAdapter *adapter);
// Scaling code of panel-scaling option bits.
ULONG QxgmScalingCode(ULONG options);

// IGAs and the screen.
ULONG QxgmSetAllIgasOnOff(QxgmAdapter *adapter, ULONG on);
ULONG QxgmScreenOn(QxgmAdapter *adapter);
ULONG QxgmScreenOff(QxgmAdapter *adapter);
VOID QxgmResumeScreenForOem(QxgmAdapter *adapter);
VOID QxgmBlankTvForOem(QxgmAdapter *adapter);
ULONG QxgmWaitVerticalRetrace(QxgmAdapter *adapter);
ULONG QxgmSinkCapabilityCount(QxgmAdapter *adapter, ULONG bit, PULONG out);
ULONG QxgmSinkCapabilityBits(QxgmAdapter *adapter, ULONG bit, PULONG out);
NTSTATUS QxgmGetCurrentFormatAttributes(QxgmAdapter *adapter, ULONG bit, PVOID record48);

// The monitor DDC channel of the utilities. Results as the control channel
// passes them on; STATUS_ACCESS_DENIED (as a ULONG) for a process other
// than the one that opened the channel.
constexpr ULONG QXGM_MONITOR_KEY_SIZE = 16;
ULONG QxgmOpenMonitorChannel(QxgmAdapter *adapter, ULONG bit, const UCHAR key[QXGM_MONITOR_KEY_SIZE]);
ULONG QxgmCloseMonitorChannel(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmWriteMonitorChannel(QxgmAdapter *adapter, ULONG bit, ULONG address, ULONG count, const UCHAR *data);
ULONG QxgmReadMonitorChannel(QxgmAdapter *adapter, ULONG bit, ULONG address, ULONG mode, ULONG count,
                             PUCHAR data);
BOOLEAN QxgmAnyMonitorChannelDevice(QxgmAdapter *adapter);
// Closes the channels a process left open (its exit).
VOID QxgmCloseProcessMonitorChannels(QxgmAdapter *adapter, HANDLE process);

// Registers.
VOID QxgmSelectRegisterBank(QxgmAdapter *adapter, ULONG nibble, PULONG previous);
VOID QxgmSetCursorColours(QxgmAdapter *adapter, ULONG iga);
VOID QxgmSaveCrtcBytes(QxgmAdapter *adapter);
VOID QxgmEnableGartAgain(QxgmAdapter *adapter);

// Values.
ULONG QxgmFormatVbiosVersion(ULONG version, PWSTR buffer, ULONG length);
// Writes "HardwareInformation.BiosString" from the video BIOS's version.
VOID QxgmPublishBiosString(QxgmAdapter *adapter);
