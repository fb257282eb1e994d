#pragma once
// How the driver uses the video-BIOS service library: its register groups
// and the callback record through which the library reaches the driver.
#include <qxbios/qxbios.h>

struct QxgmAdapter;

// Register groups used across the driver.
constexpr UCHAR QXGM_GROUP_CRTC1 = 0;
constexpr UCHAR QXGM_GROUP_SEQUENCER = 1;
constexpr UCHAR QXGM_GROUP_CRTC2 = 10;

// The register becomes (old AND keepMask) OR value. Nothing happens while
// the adapter has no library context.
VOID QxgmBiosWriteReg(QxgmAdapter *adapter, UCHAR group, UCHAR index, UCHAR value, UCHAR keepMask);
// 0 while the adapter has no library context.
UCHAR QxgmBiosReadReg(QxgmAdapter *adapter, UCHAR group, UCHAR index);
// INT 10h through the video-BIOS library: STATUS_SUCCESS when the library
// ran the call (AX = 0x004F then says the BIOS function succeeded);
// STATUS_UNSUCCESSFUL without a library context.
NTSTATUS QxgmBiosInt10(QxgmAdapter *adapter, QxgmInt10Registers *registers);

// Fills the 96-byte record of the driver's services for the library.
VOID QxgmFillBiosCallbacks(QxgmBiosCallbacks *callbacks);
