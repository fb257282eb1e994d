#pragma once
// Display preferences: the primary device, the default device, the
// devices shown at start and the rules that turn a wish into a set the
// hardware can show, with what the driver keeps of them in the registry.
#include <ntdef.h>

struct QxgmAdapter;

VOID QxgmSavePrimaryDevices(QxgmAdapter *adapter, ULONG bits);
ULONG QxgmSelectPrimaryDevices(QxgmAdapter *adapter, ULONG candidates);
// Kinds of QxgmResolvePreferredDevices.
enum : ULONG {
    QXGM_RESOLVE_REQUEST = 1,
    QXGM_RESOLVE_START = 2,
};
ULONG QxgmResolvePreferredDevices(QxgmAdapter *adapter, ULONG wanted, ULONG available, ULONG kind);
ULONG QxgmReadActivePreference(QxgmAdapter *adapter);
ULONG QxgmGetPresentationDevices(QxgmAdapter *adapter, ULONG query);
// The default mode of a device set: {width, height, refresh}.
VOID QxgmGetDefaultDeviceMode(QxgmAdapter *adapter, ULONG devices, ULONG out[3]);

// The topology of DisplayOutsPreferred ("QxTopology_" and the device
// names): the primary's name index and every device's IGA. Loading answers
// 1 with the primary device and the IGAs of the primary and the other
// device; 0 for fewer than two devices or a missing, short or malformed
// value.
VOID QxgmSaveTopology(QxgmAdapter *adapter, ULONG primary);
ULONG QxgmLoadTopology(QxgmAdapter *adapter, ULONG devices, PULONG primary, PULONG primaryIga,
                       PULONG otherIga);
// The refresh of both IGAs' modes into their devices' records and the
// CRT, DVI and DisplayPort refresh values.
VOID QxgmSaveRefreshRates(QxgmAdapter *adapter);

// Custom-mode tables as the registry keeps them (46 bytes of text per
// entry at most): parsing stops at the first item that does not match and
// answers the entries parsed, at most count; formatting answers the length.
struct QxgmDeviceRecord;
struct QxgmCustomModeEntry;
struct QxgmCustomModeTable;
ULONG QxgmParseCustomModes(QxgmAdapter *adapter, const char *text, ULONG length, QxgmCustomModeEntry *table,
                           ULONG count, ULONG devices);
ULONG QxgmFormatCustomModes(QxgmAdapter *adapter, char *text, ULONG size, const QxgmCustomModeEntry *table,
                            ULONG count, ULONG devices);
// The remembered HDMI monitors: a monitor seen before gets its slot and
// its custom modes back; a new one takes the slot after the last used one
// (of ten) and the device's own custom modes. Custom modes of a monitor
// slot (kind 1) or of the device's name (other kinds).
ULONG QxgmFindHdmiMonitor(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PULONG slot);
VOID QxgmRememberHdmiMonitor(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmLoadMonitorCustomModes(QxgmAdapter *adapter, QxgmCustomModeTable *table,
                                 const QxgmDeviceRecord *record, ULONG slot, ULONG kind);
ULONG QxgmSaveMonitorCustomModes(QxgmAdapter *adapter, const QxgmCustomModeTable *table,
                                 const QxgmDeviceRecord *record, ULONG slot, ULONG kind);
// Start-up: the last used slot and the EDID of every slot.
VOID QxgmLoadRecentHdmiMonitors(QxgmAdapter *adapter);
// Editing a custom-mode table (custom_modes.cpp). Adding with mode 1 sets
// the chosen size of the entry's key, any other mode adds a custom mode:
// 1 when stored or already there, 0 when refused. Deleting answers 1 when
// the mode was removed and the table saved. Listing writes {width, height,
// bits per pixel, refresh} per custom mode of the key, at most capacity of
// them (out may be null to count) and answers how many it wrote (or counted).
VOID QxgmShiftCustomEntries(QxgmAdapter *adapter, QxgmCustomModeEntry *table, ULONG index, ULONG remove,
                            ULONG n);
ULONG QxgmAddCustomMode(QxgmAdapter *adapter, QxgmDeviceRecord *record, const QxgmCustomModeEntry *entry,
                        ULONG mode);
ULONG QxgmSetChosenSize(QxgmAdapter *adapter, ULONG bit, ULONG key, ULONG size);
ULONG QxgmDeleteCustomMode(QxgmAdapter *adapter, QxgmDeviceRecord *record, const QxgmCustomModeEntry *entry);
ULONG QxgmListCustomSizes(QxgmAdapter *adapter, ULONG bit, ULONG key, PUSHORT out, ULONG capacity);
ULONG QxgmGetChosenSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG key, PULONG out);
// The device shows its chosen size or its format's default (digital sinks
// with a format list always count as doing so).
ULONG QxgmIsChosenSizeActive(QxgmAdapter *adapter, const QxgmDeviceRecord *record);
// The IGA's chosen-size bit: set (and the source's mode applied again) when
// the device shows its chosen size or format default and on is set, else
// cleared (1 when applied); read back into *out.
ULONG QxgmSetChosenSizeActive(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on);
ULONG QxgmGetChosenSizeFlag(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG unused, PULONG out);
// Stored source modes: a device's part of the value name of a device
// combination (its name in six characters, "_L" or "_E", and its source),
// and the item of one source in the stored text (1 when it parses).
VOID QxgmAppendDeviceKey(QxgmAdapter *adapter, PWSTR name, ULONG capacity, ULONG bit, ULONG source);
ULONG QxgmParseSourceModeText(QxgmAdapter *adapter, const char *text, ULONG length, ULONG source, PULONG out);
// Saving at a commit (1 when a value was written): the value name and text
// of the source's primary device and then of the other devices shown, each
// with its own source's mode.
VOID QxgmAppendSourceModeText(QxgmAdapter *adapter, char *text, ULONG size, ULONG source);
VOID QxgmAppendOtherDevice(QxgmAdapter *adapter, PWSTR name, ULONG capacity, char *text, ULONG size, ULONG bit);
// A stored 88-byte source mode as the control channel answers it (nine
// words: height, width, height, width, refresh, bytes per pixel, format
// word, pitch, interlaced).
VOID QxgmConvertStoredSourceMode(QxgmAdapter *adapter, const ULONG *mode, PULONG out);

// The first boot's hardware-profile settings of a device set, and the
// settings read back (none on the supported OS versions: 0).
VOID QxgmWriteProfileSettings(QxgmAdapter *adapter, ULONG devices);
ULONG QxgmReadProfileSettings(QxgmAdapter *adapter, ULONG devices, PULONG out);

// Settings of the operating system's configuration preset of the
// dual-panel board: the hash texts of its two keys and its time stamp.
#define QXGM_PRESET_CONFIGURATION_HASH u"9372F43550429063488FEDC8F7CB93A2"
#define QXGM_PRESET_CONNECTIVITY_HASH u"98E459DD7167144599CA2AB7671AC8C4"
constexpr ULONGLONG QXGM_PRESET_TIMESTAMP = 0x01CA8762FA747FCBull;

// The source mode saved for a device combination into an 88-byte source
// mode record (words 0 bits per pixel, 2 width, 3 height, 4 scan word,
// 5 refresh, 7 source); 0 when nothing is saved (preferences_store.cpp).
ULONG QxgmLoadSourceMode(QxgmAdapter *adapter, ULONG source, PULONG out, ULONG devices, ULONG primary,
                         ULONG twoSource);
