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
// TRUE when 'length' bytes (at most QXGM_EDID_READ_MAX: the base block and
// three extensions) of the device's checked EDID are in buffer.
BOOLEAN QxgmReadEdid(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit);
constexpr ULONG QXGM_EDID_READ_MAX = QXGM_EDID_BLOCK * QXGM_EDID_MAX_BLOCKS;
// As QxgmReadEdid, but a monitor whose announced extensions cannot be read
// still gives its base block (the rest of 'length' zero).
BOOLEAN QxgmReadEdidBlocks(QxgmAdapter *adapter, PUCHAR buffer, ULONG length, ULONG bit);
// Reads 'length' bytes of the device's EDID into its record: READ after a
// good read; KEPT when the read failed but the record holds a good EDID of
// a monitor still connected, which stays as it was (a bad DDC answer cannot
// replace it); NONE otherwise, with the record's EDID cleared.
enum QxgmRecordEdidRead : ULONG {
    QXGM_EDID_NONE = 0,
    QXGM_EDID_READ = 1,
    QXGM_EDID_KEPT = 2,
};
QxgmRecordEdidRead QxgmReadRecordEdid(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit, ULONG length);

// ---- What the display side reads of an EDID (edid_decode.cpp) ----
// One detailed timing: pixel clock in 10 kHz units, the frame's active and
// total sizes (an interlaced timing's two fields and half line counted),
// and the refresh in 1/100 Hz (the field rate when interlaced), truncated.
struct QxgmEdidTiming {
    ULONG pixelClock;
    ULONG width, height;
    ULONG hTotal, vTotal;
    ULONG interlaced;
    ULONG refreshRate;
};
// The monitor's range limits (whole hertz, kilohertz and megahertz).
struct QxgmEdidRanges {
    ULONG minVerticalHz, maxVerticalHz;
    ULONG minHorizontalKhz, maxHorizontalKhz;
    ULONG maxPixelClockMhz;
};
// The whole blocks of 'size' bytes the base block accounts for (0: no valid
// base block).
ULONG QxgmEdidBlockCount(const UCHAR *edid, ULONG size);
// The first extension block with the tag (a block map is never one); 0: none.
ULONG QxgmEdidFindExtension(const UCHAR *edid, ULONG size, UCHAR tag);
// The n-th detailed timing of the base block and the CEA extensions.
BOOLEAN QxgmEdidDetailedTiming(const UCHAR *edid, ULONG size, ULONG n, QxgmEdidTiming *out);
// The detailed timing of that size and scan type whose refresh is nearest
// the one given, less than half a hertz away.
BOOLEAN QxgmEdidFindTiming(const UCHAR *edid, ULONG size, ULONG width, ULONG height, ULONG refreshRate,
                           ULONG interlaced, QxgmEdidTiming *out);
// The monitor's preferred timing: its first detailed timing (EDID 1.3 and
// later, or an older one that marks it so).
BOOLEAN QxgmEdidPreferredTiming(const UCHAR *edid, ULONG size, QxgmEdidTiming *out);
BOOLEAN QxgmEdidRangeLimits(const UCHAR *edid, ULONG size, QxgmEdidRanges *out);
// TRUE when the monitor's EDID itself lists the mode (refresh in 1/100 Hz,
// less than half a hertz away): an established, standard or detailed
// timing, or a CEA format of a video data block.
BOOLEAN QxgmEdidListsMode(const UCHAR *edid, ULONG size, ULONG width, ULONG height, ULONG refreshRate,
                          ULONG interlaced);
// TRUE when the EDID has a CEA extension and none declares audio (neither
// basic audio in its support byte nor an audio data block).
BOOLEAN QxgmEdidDeclaresNoAudio(const UCHAR *edid, ULONG size);
// A CEA-861 video format: active size, field rate (1/100 Hz), scan and
// picture aspect; null for a code the table does not hold.
struct QxgmCeaFormat {
    UCHAR code;
    USHORT width, height;
    ULONG refreshRate;
    UCHAR interlaced;
    UCHAR wide; // 16:9, else 4:3
};
const QxgmCeaFormat *QxgmCeaFormatOf(ULONG code);
// Who made the monitor and what it calls itself: the three-letter maker
// code, product code, serial number and week and year of manufacture of
// the base block, and the texts of its name (0xFC) and serial (0xFF)
// descriptors, each up to 13 characters without the line feed and the
// padding that end them (empty when the monitor gives none).
constexpr ULONG QXGM_EDID_TEXT_CHARS = 13;
struct QxgmEdidIdentity {
    CHAR maker[4];
    ULONG product;
    ULONG serialNumber;
    ULONG week;
    ULONG year;
    CHAR name[QXGM_EDID_TEXT_CHARS + 1];
    CHAR serialText[QXGM_EDID_TEXT_CHARS + 1];
};
BOOLEAN QxgmEdidMonitorIdentity(const UCHAR *edid, ULONG size, QxgmEdidIdentity *out);
// The monitor identifier the operating system's display configuration
// knows the monitor by ("AUO103C0_01_07D8_40": maker, product, serial
// number, week, year and checksum of the base block); FALSE, with an
// empty text, when the EDID holds no valid base block.
BOOLEAN QxgmEdidMonitorId(const UCHAR *edid, ULONG size, PWSTR out, ULONG capacity);
// The bytes of the record's EDID (0 when it holds none).
inline ULONG QxgmRecordEdidSize(const QxgmDeviceRecord *record)
{
    return record && record->edidValid ? sizeof record->edid : 0;
}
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
// TRUE when the record's EDID block is one: header, version 1 and checksum.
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
