#pragma once
// The display-device model: the fifteen devices' records and names, the
// conversions between device bits and the encodings used outside the
// driver (child UIDs of the graphics kernel, ACPI output IDs, video-BIOS
// device numbers, descriptor indexes, the control channel's utility bits),
// the shared connector and the device-pair children, the priority that
// picks one device out of a set, and the rules that decide which devices
// can be shown together.
//
// Input policy: every routine takes any 32-bit value where a bit, UID, ID,
// index or mask is expected (they come from the graphics kernel, the
// platform firmware and user mode) and answers 0 (or null) for one it does
// not know; nothing indexes a table with an unchecked value.
#include <ntdef.h>

#include "display/display_devices.h"
#include "display/display_state.h"

struct QxgmAdapter;

// Device records and names.
QxgmDeviceRecord *QxgmGetDeviceRecord(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmDeviceBitToNameIndex(ULONG bit); // TV, and any value without a row, give 0
ULONG QxgmNameIndexToDeviceBit(ULONG index);
// The name of a name index ("TV" ... "DP5"), null above 14.
PCWSTR QxgmDeviceNameOfIndex(ULONG index);
// Appends the record's name to the zero-terminated wide string in buffer
// (capacity in characters); FALSE, leaving it unchanged, when it would not fit.
BOOLEAN QxgmGetDeviceName(const QxgmDeviceRecord *record, PWSTR buffer, ULONG capacity);

// Encodings.
ULONG QxgmDeviceBitToVbiosDevice(ULONG bit); // -1 gives -1, anything unknown 0
ULONG QxgmDeviceBitToChildUid(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmChildUidToDeviceBit(QxgmAdapter *adapter, ULONG uid);
ULONG QxgmAcpiOutputIdToDeviceBit(ULONG id);
ULONG QxgmAcpiIdToDeviceBit(QxgmAdapter *adapter, ULONG value);
BOOLEAN QxgmIsSharedConnectorUid(QxgmAdapter *adapter, ULONG uid);
ULONG QxgmDeviceBitToDescriptorIndex(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmDescriptorIndexToDeviceBit(QxgmAdapter *adapter, ULONG index);
// A request carrying a descriptor index and an ACPI ID.
struct QxgmDescriptorRequest {
    ULONG DescriptorIndex;
    ULONG AcpiId;
};
ULONG QxgmDescriptorRequestToDeviceBit(QxgmAdapter *adapter, const QxgmDescriptorRequest *request);
ULONG QxgmUtilityBitsToDeviceBits(QxgmAdapter *adapter, ULONG mask);
ULONG QxgmDeviceBitsToUtilityBits(QxgmAdapter *adapter, ULONG mask);
ULONG QxgmDeviceBitToCompactBit(ULONG bit);
ULONG QxgmHpdPortToInterruptBit(QxgmAdapter *adapter, ULONG port);
// The maker's child UID of a device table row: the vendor ID in the high
// word, the row's low word.
ULONG QxgmMakeChildUid(ULONG lowWord);

// The shared connector entries (0 and 1); entry 0 is the OEM ACPI
// identifiers of bring-up while the shared-connector flag is set, else zero.
QxgmSharedConnector QxgmSharedConnectorEntry(QxgmAdapter *adapter, ULONG entry);

// Sets and priorities.
ULONG QxgmCountBits(ULONG mask);
ULONG QxgmPreferredDevice(QxgmAdapter *adapter, ULONG mask);
BOOLEAN QxgmIsSharedPathSet(QxgmAdapter *adapter, ULONG mask);
// Low byte of the answer: 1 when mask can be shown. With the split flag a
// pair is divided into out[0] (the preferred device) and out[1].
ULONG QxgmCheckDeviceCombination(QxgmAdapter *adapter, ULONG mask, ULONG split, ULONG out[2]);
ULONG QxgmPickPartnerDevice(QxgmAdapter *adapter, ULONG candidates, ULONG current);
// Lists the devices and allowed pairs of SupportedDevices (driver bits, or
// utility bits when driverEncoding is 0); out holds at least max + 1 and,
// before the pairs, one entry per supported device.
ULONG QxgmEnumDeviceCombinations(QxgmAdapter *adapter, ULONG max, PULONG out, ULONG outCapacity,
                                 ULONG driverEncoding);
VOID QxgmBuildPairChildTable(QxgmAdapter *adapter, const ULONG *combinations, ULONG count);
ULONG QxgmLargestNativeDevice(QxgmAdapter *adapter, ULONG mask);
ULONG QxgmIgaOfDevice(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmGetPrimaryDevices(QxgmAdapter *adapter);

// Child lists for the control channel; size in bytes of out.
ULONG QxgmNextConnectedChildUid(QxgmAdapter *adapter, PULONG cursor);
ULONG QxgmListConnectedChildren(QxgmAdapter *adapter, ULONG kind, ULONG size, PULONG out, PULONG count);
ULONG QxgmListSourceChildren(QxgmAdapter *adapter, ULONG source, ULONG size, PULONG out, PULONG count);

// Digital outputs and format codes.
ULONG QxgmDigitalLinkOfDevice(QxgmAdapter *adapter, ULONG bit);
ULONG QxgmParseHex(PCWSTR text, ULONG length);
ULONG QxgmParseFormatKey(QxgmAdapter *adapter, PCWSTR text, ULONG length, ULONG bit, PULONG out);
// Writes the key name as a zero-terminated wide string (capacity in
// characters, at least 11).
ULONG QxgmFormatKeyName(QxgmAdapter *adapter, ULONG code, ULONG bit, PWSTR out, ULONG capacity);
ULONG QxgmFormatDefaultSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG code, PULONG out);
// The HDTV output of a format code: its size (width << 16 | height; 720 x
// 480 for a code of no format) and its refresh in hertz (60 or 50).
ULONG QxgmHdtvFormatSize(QxgmAdapter *adapter, ULONG format);
ULONG QxgmHdtvFormatRefresh(QxgmAdapter *adapter, ULONG format);
ULONG QxgmUtilityFormatToFormatCode(const QxgmDeviceRecord *record, ULONG number);

// The largest mode of a device (the last entry of its mode list), width <<
// 16 | height; 0 while the device has no mode list.
ULONG QxgmLargestDeviceMode(QxgmAdapter *adapter, ULONG bit);
