#pragma once
// Child devices, detection and EDID; hot-plug and connection polling; the
// platform's ACPI video methods and events. The graphics kernel's child
// DDIs and DxgkDdiNotifyAcpiEvent are here, with what the rest of the
// driver asks of detection.
//
// Input policy: the EDID a monitor answers is outside input. QxgmReadEdid
// accepts a base block only with the EDID header and a valid checksum, and
// keeps the extension block only when the base block announces one and its
// checksum holds (otherwise bytes 128-255 are zero); what it hands on is
// always whole blocks. The graphics kernel's descriptor buffers are filled
// only within the length it gives. The platform's ACPI answers are checked
// for their shape; a display-output list is clamped to the entries its
// output holds.
#include <ntddk.h>
#include <dispmprt.h>

#include "display/display_state.h"

struct QxgmAdapter;

// ---- Graphics-kernel entry points ----
NTSTATUS NTAPI DxgkDdiQueryChildRelations(PVOID MiniportDeviceContext, PDXGK_CHILD_DESCRIPTOR ChildRelations,
                                          ULONG ChildRelationsSize);
NTSTATUS NTAPI DxgkDdiQueryChildStatus(PVOID MiniportDeviceContext, PDXGK_CHILD_STATUS ChildStatus,
                                       BOOLEAN NonDestructiveOnly);
NTSTATUS NTAPI DxgkDdiQueryDeviceDescriptor(PVOID MiniportDeviceContext, ULONG ChildUid,
                                            PDXGK_DEVICE_DESCRIPTOR DeviceDescriptor);
NTSTATUS NTAPI DxgkDdiNotifyAcpiEvent(PVOID MiniportDeviceContext, DXGK_EVENT_TYPE EventType, ULONG Event,
                                      PVOID Argument, PULONG AcpiFlags);

// The number of children the adapter reports: the entries of the
// platform's display-output list when there is one, else the supported
// devices.
ULONG QxgmCountChildren(QxgmAdapter *adapter);

// ---- Detection and EDID ----
// Refreshes the records of the devices in mask from their monitors.
VOID QxgmRefreshConnectedMonitors(QxgmAdapter *adapter, ULONG mask);
// TRUE when 'length' bytes (at most 256) of the device's checked EDID are in
// buffer.
BOOLEAN QxgmReadEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit);
// The EDID of a panel that gives none: 256 bytes (only the first 128 not
// zero) for the record's native size; 0 when size < 256 or no record.
ULONG QxgmBuildPanelEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG size, const QxgmDeviceRecord *record,
                         ULONG fill);
UCHAR QxgmGetLcdStatus(QxgmAdapter *adapter, ULONG bit, BOOLEAN destructiveAllowed);
UCHAR QxgmDetectSharedConnector(QxgmAdapter *adapter, ULONG uid, PULONG bit);
ULONG QxgmRedetectAnalogDevices(QxgmAdapter *adapter);

// The monitor descriptor of a descriptor index: kind 1 and 256 bytes of
// EDID with the device's child UID.
struct QxgmMonitorDescriptorRequest {
    ULONG Size;   // 20
    ULONG Length; // 256
    ULONG DescriptorIndex;
    ULONG AcpiId;
    ULONG Reserved;
};
static_assert(sizeof(QxgmMonitorDescriptorRequest) == 20, "monitor descriptor request");
constexpr ULONG QXGM_DESCRIPTOR_FOUND = 1246;
constexpr ULONG QXGM_DESCRIPTOR_NO_EDID = 123;
constexpr ULONG QXGM_DESCRIPTOR_NOT_A_DEVICE = 1248;
ULONG QxgmMonitorDescriptor(QxgmAdapter *adapter, const QxgmMonitorDescriptorRequest *request, PULONG kind,
                            PUCHAR data, ULONG dataSize, PULONG uid);

BOOLEAN QxgmI2cRead(QxgmAdapter *adapter, ULONG port, ULONG address, ULONG offset, PUCHAR buffer,
                    ULONG length);
BOOLEAN QxgmDpcdRead(QxgmAdapter *adapter, ULONG bit, ULONG address, PUCHAR buffer, ULONG length);

// The EDID blocks of the two built-in panels (third-party panel data, kept
// as the panels give them), for LCD and LCD2 while the clone-view rotation
// option is on; the configuration preset reads them too.
extern const UCHAR QxgmBuiltInLcdEdid[128];
extern const UCHAR QxgmBuiltInLcd2Edid[128];
// TRUE when the record's EDID block is one: header and checksum.
BOOLEAN QxgmEdidBaseBlockValid(const UCHAR *block);

// The device set-ups that read the monitor (they fill the record and read
// its EDID; the mode lists come with the mode-list code).
ULONG QxgmSetupCrtRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit);
ULONG QxgmSetupPanelRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit);
ULONG QxgmSetupDviRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit);
ULONG QxgmSetupHdmiRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG nameIndex);

// ---- Hot-plug and connection polling ----
// The interrupt routine's step: at device level, with the masked primary
// status; no library calls, only the hand-over to the hot-plug DPCs.
VOID QxgmFilterHotplugInterrupt(QxgmAdapter *adapter, ULONG status);
VOID NTAPI QxgmHotplugDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmHotplugSettleDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
VOID NTAPI QxgmHotplugRetryDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
BOOLEAN QxgmHandleHotplug(QxgmAdapter *adapter, ULONG port, PULONG plugged, PULONG unplugged);
VOID QxgmSetHotplugDebounce(QxgmAdapter *adapter, ULONG reserved, ULONG seconds);
ULONG QxgmHpdSourceIndex(ULONG status);
ULONG QxgmEnableHotplug(QxgmAdapter *adapter);
VOID QxgmPollAnalogConnections(QxgmAdapter *adapter);

// ---- ACPI ----
NTSTATUS QxgmReadAcpiDisplayOutputs(QxgmAdapter *adapter);
ULONG QxgmEvaluatePlatformMethod(QxgmAdapter *adapter, const char *name, PULONG value);
// Asks _DGS of every supported output: the devices the platform wants
// shown; STATUS_NOT_SUPPORTED without the display-output list or when none.
NTSTATUS QxgmEvaluateDgs(QxgmAdapter *adapter, PULONG devices);
NTSTATUS QxgmQueryPlatformAcpiMethods(QxgmAdapter *adapter);
NTSTATUS QxgmSetAcpiAudioState(QxgmAdapter *adapter, ULONG portBits);
// The output ID of entry i of the display-output list (its data word).
ULONG QxgmAcpiDisplayOutputWord(QxgmAdapter *adapter, ULONG entry);
