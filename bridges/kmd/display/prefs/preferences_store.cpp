// What the driver keeps of its displays in the registry besides the primary
// and boot preferences: the topology of each device combination, the
// refresh of the devices' current modes, the remembered HDMI monitors with
// their custom modes, and the stored source mode in the control channel's
// form. Stored values are outside input: each is parsed only inside the
// bytes read, and a short or malformed one counts as absent.
#include <cstring>
#include <initializer_list>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modeset/mode_set.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

// The longest topology text stays far below this: eleven characters for "Primary:" with its number
// and comma, then two per device, so fifteen devices take 41.
constexpr ULONG kTopologyBytes = 150;
constexpr ULONG kCustomTableBytes = 9200; // 200 entries of 46 bytes
// An upper bound for one entry's text. A ten-character format name, a two-digit sequence,
// five-digit width and height, a two-digit depth and a five-digit refresh take 40 characters with
// their separators.
constexpr ULONG kCustomEntryBytes = 46;
constexpr ULONG kNameChars = 100;

// A registry value read into a buffer: its bytes (cut to the buffer) and
// its full length.
struct ValueBuffer {
    // Full length of the stored value, which may exceed capacity; a reader has to cut it to
    // capacity before indexing data.
    ULONG length;
    UCHAR *data;
    ULONG capacity;
};

// Query callback that ReadValue hands to QxgmGetRegistryParameter, with its ValueBuffer as the
// destination. It copies no more than the capacity but records the full length, and returns 0 for
// success.
ULONG CopyValue(PVOID, PVOID destination, ULONG, PCWSTR, const VOID *data, ULONG length)
{
    auto *value = static_cast<ValueBuffer *>(destination);
    value->length = length;
    std::memcpy(value->data, data, length < value->capacity ? length : value->capacity);
    return 0;
}

// The bytes read (at most capacity); false when the value is missing.
bool ReadValue(QxgmAdapter *adapter, PCWSTR name, void *buffer, ULONG capacity, PULONG read)
{
    // The length starts at zero, so a query that succeeds without calling back reports no bytes
    // read instead of stale ones.
    ValueBuffer value = {0, static_cast<UCHAR *>(buffer), capacity};
    if (QxgmGetRegistryParameter(adapter, name, FALSE, CopyValue, &value, sizeof value) != 0)
        return false;
    *read = value.length < capacity ? value.length : capacity;
    return true;
}

// Reads a four-byte number. A shorter value fails and leaves *out as it was, so callers can preset
// a default.
bool ReadWord(QxgmAdapter *adapter, PCWSTR name, PULONG out)
{
    ULONG value = 0, read = 0;
    if (!ReadValue(adapter, name, &value, sizeof value, &read) || read != sizeof value)
        return false;
    *out = value;
    return true;
}

// Appends an ASCII text to a wide name (zero-terminated, bounded).
void AppendWide(PWSTR name, ULONG capacity, PCSTR text)
{
    // Finds the current end first. If the buffer holds no terminator within its capacity, both
    // loops and the final store do nothing, so a name must be terminated before the first append.
    ULONG used = 0;
    while (used < capacity && name[used])
        used++;
    // The "+ 1" keeps one place free for the terminator; text that does not fit is cut.
    for (; *text && used + 1 < capacity; text++)
        name[used++] = static_cast<WCHAR>(*text);
    if (used < capacity)
        name[used] = 0;
}

// The same append for text that is already wide, such as device names.
void AppendWide(PWSTR name, ULONG capacity, PCWSTR text)
{
    ULONG used = 0;
    while (used < capacity && name[used])
        used++;
    for (; *text && used + 1 < capacity; text++)
        name[used++] = *text;
    if (used < capacity)
        name[used] = 0;
}

// A device name right-aligned in six characters.
void AppendDeviceName(PWSTR name, ULONG capacity, ULONG bit)
{
    PCWSTR device = QxgmDeviceNameOfIndex(QxgmDeviceBitToNameIndex(bit));
    if (!device)
        return;
    const SIZE_T length = QxgmWideLength(device);
    // A three-character name gets three blanks in front; a name of six or more gets none and is
    // appended whole. The fixed width is part of the registry name, so changing it would orphan
    // values already stored.
    for (SIZE_T pad = length; pad < 6; pad++)
        AppendWide(name, capacity, " ");
    AppendWide(name, capacity, device);
}

// Builds the value name from the device set alone, lowest bit first. The same combination
// therefore finds the same value whichever device is primary. The walk ends at QXGM_DEVICE_DP5, so
// a device bit above it would not enter the name.
void TopologyName(ULONG devices, PWSTR name, ULONG capacity)
{
    name[0] = 0;
    AppendWide(name, capacity, "QxTopology_");
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if (devices & bit)
            AppendDeviceName(name, capacity, bit);
}

// A decimal number of at most 'digits' characters at text[at], leading
// blanks allowed, inside 'length' bytes.
bool ParseNumber(const char *text, ULONG length, ULONG at, ULONG digits, PULONG out)
{
    // 'digits' limits the characters looked at, blanks included: with two, " 7," gives 7 and "12,"
    // gives 12. Blanks alone leave 'seen' at zero and the call fails without touching *out.
    ULONG value = 0, seen = 0;
    for (ULONG i = at; i < length && i < at + digits; i++) {
        const char c = text[i];
        if (c == ' ' && seen == 0)
            continue;
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<ULONG>(c - '0');
        seen++;
    }
    if (seen == 0)
        return false;
    *out = value;
    return true;
}

// ---- Custom-mode table text ----

const struct {
    // The number kept as an entry's key for an HDTV device; the name beside it is what the stored
    // text carries in its place.
    ULONG code;
    const char *name;
} kHdtvFormats[] = {{0, "1080P_60HZ"},  {16, "1080I_60HZ"},  {32, "720P_60HZ"},   {48, "480P_60HZ"},
                    {64, "480I_60HZ"},  {128, "1080P_50HZ"}, {144, "1080I_50HZ"}, {160, "720P_50HZ"},
                    {176, "576P_50HZ"}, {192, "576I_50HZ"}};
// Equals the code of "576I_50HZ", the name the formatter falls back to, so an unrecognised format
// reads and writes as the same entry.
constexpr ULONG kDefaultHdtvFormat = 192;

// True when at least one device of the mask has a record with the monitor-keyed flag. Parser and
// formatter both ask here, so for the same devices and flags they agree on whether entries begin
// with a hexadecimal key.
bool MonitorKeyed(QxgmAdapter *adapter, ULONG devices)
{
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        const QxgmDeviceRecord *record = (devices & bit) ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
        if (record && (record->flags & QXGM_DEVFLAG_MONITOR_KEYED))
            return true;
    }
    return false;
}

// A number up to the terminator 'end' (empty text: not a number).
bool ReadUntil(const char *text, ULONG length, ULONG *at, const char *end, PULONG out, ULONG base = 10)
{
    // Works on a copy of the position. *at and *out change only on success, when *at stands just
    // behind the terminator: "1920." read from 0 gives 1920 and moves *at to 5.
    ULONG value = 0, digits = 0, i = *at;
    for (; i < length; i++) {
        const char c = text[i];
        ULONG digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<ULONG>(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<ULONG>(c - 'A' + 10);
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<ULONG>(c - 'a' + 10);
        else
            break;
        value = value * base + digit;
        digits++;
    }
    const ULONG endLength = static_cast<ULONG>(std::strlen(end));
    // The length test comes before the comparison, so a terminator cut off by the end of the bytes
    // fails instead of being compared past them.
    if (digits == 0 || i + endLength > length || std::memcmp(text + i, end, endLength) != 0)
        return false;
    *at = i + endLength;
    *out = value;
    return true;
}

} // namespace

// ---- Topology ----

VOID QxgmSaveTopology(QxgmAdapter *adapter, ULONG primary)
{
    const ULONG devices = adapter->Display.DisplayOutsPreferred;
    // A single device has no arrangement to keep; QxgmLoadTopology refuses the same case.
    if (QxgmBitCount(devices) < 2)
        return;
    WCHAR name[kNameChars];
    TopologyName(devices, name, kNameChars);
    char text[kTopologyBytes] = {};
    // "%2u" keeps the number two characters wide, which the loader relies on to find the first
    // device digit. QxgmFormatString adds behind the text already present, which is why the buffer
    // starts zeroed.
    QxgmFormatString(text, sizeof text, "Primary:%2u,", QxgmDeviceBitToNameIndex(primary));
    // One IGA digit and a comma per device, lowest bit first. The loader assigns digits to devices
    // by this order alone, so both loops must walk the bits alike.
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        const QxgmDeviceRecord *record = (devices & bit) ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
        if (record)
            QxgmFormatString(text, sizeof text, "%1u,", record->igaIndex);
    }
    // Stored without a terminator, so whoever reads it back has to go by the length.
    QxgmSetRegistryParameter(adapter, name, text, static_cast<ULONG>(std::strlen(text)));
}

// Returns 1 with all three outputs set, or 0 with none of them touched. With more than two
// devices, *otherIga is the digit of the highest non-primary one, since each later device
// overwrites it.
ULONG QxgmLoadTopology(QxgmAdapter *adapter, ULONG devices, PULONG primary, PULONG primaryIga,
                       PULONG otherIga)
{
    if (QxgmBitCount(devices) < 2)
        return 0;
    QxgmDeviceMasks &masks = adapter->Display.Masks;
    // Happens before the stored value is looked up, so an unset primary mask is replaced by the
    // default device even when no topology is found afterwards.
    if (masks.PrimaryDevices == 0)
        QxgmSavePrimaryDevices(adapter, masks.DefaultDevice);
    WCHAR name[kNameChars];
    TopologyName(devices, name, kNameChars);
    char text[kTopologyBytes];
    ULONG length = 0;
    if (!ReadValue(adapter, name, text, sizeof text, &length))
        return 0;
    static const char kTag[] = "Primary:";
    const ULONG tag = sizeof kTag - 1;
    ULONG at = 0;
    // The tag may stand anywhere in the bytes read. Each comparison is made only while the whole
    // tag still fits, and running out of room means no topology.
    while (at + tag <= length && std::memcmp(text + at, kTag, tag) != 0)
        at++;
    if (at + tag > length)
        return 0;
    at += tag;
    ULONG index = 0;
    if (!ParseNumber(text, length, at, 2, &index))
        return 0;
    const ULONG primaryBit = QxgmNameIndexToDeviceBit(index);
    if (!primaryBit)
        return 0;
    // The device digits follow the comma behind the two-character number.
    ULONG digit = at + 3, first = 0, other = 0;
    // For "Primary: 3,0,1," the number starts at 8 and the digits stand at 11 and 13. The lower
    // device bit gets IGA 0 and the higher one IGA 1; if the higher one is primary, *primaryIga is
    // 1 and *otherIga is 0.
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        if (!(devices & bit))
            continue;
        ULONG iga = 0;
        // A missing digit rejects the whole value, so a text written for fewer devices is never
        // half applied.
        if (!ParseNumber(text, length, digit, 1, &iga))
            return 0;
        (bit == primaryBit ? first : other) = iga;
        digit += 2;
    }
    *primary = primaryBit;
    *primaryIga = first;
    *otherIga = other;
    return 1;
}

// ---- Refresh values ----

// The refresh each IGA's last mode set programmed (its device timing, in
// 1/100 Hz) becomes the current refresh of the IGA's devices, and the
// stored refresh of the kinds that keep one.
VOID QxgmSaveRefreshRates(QxgmAdapter *adapter)
{
    // Value name for each device kind whose refresh is stored. A device not listed here still gets
    // its record updated below, but nothing in the registry.
    static const struct {
        ULONG bit;
        PCWSTR name;
    } kStored[] = {{QXGM_DEVICE_CRT, u"CrtRefresh"},     {QXGM_DEVICE_CRT2, u"Crt2Refresh"},
                   {QXGM_DEVICE_DVI, u"DVIRefresh"},     {QXGM_DEVICE_DVI2, u"DVI2Refresh"},
                   {QXGM_DEVICE_DVI3, u"DVI3Refresh"},   {QXGM_DEVICE_DVI4, u"DVI4Refresh"},
                   {QXGM_DEVICE_DP5, u"DP5Refresh"},     {QXGM_DEVICE_HDMI1, u"HDMI1Refresh"},
                   {QXGM_DEVICE_HDMI2, u"HDMI2Refresh"}, {QXGM_DEVICE_HDMI3, u"HDMI3Refresh"},
                   {QXGM_DEVICE_HDMI4, u"HDMI4Refresh"}};
    for (ULONG i = 0; i < 2; i++) {
        const QxgmIgaModeState &iga = adapter->Display.ModeSet.igas[i];
        ULONG refresh = iga.lastRecord.refresh;
        // An IGA without a valid mode set, or with a zero refresh, keeps what its devices' records
        // and the registry already hold.
        if (!iga.lastValid || !refresh)
            continue;
        const ULONG devices = adapter->Display.IgaDevices[i];
        for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
            if (QxgmDeviceRecord *record = (devices & bit) ? QxgmGetDeviceRecord(adapter, bit) : nullptr)
                record->currentRefresh = refresh;
        // Goes by the device mask and not by the records, and stores a four-byte number: 60 Hz is
        // written as 6000.
        for (const auto &stored : kStored)
            if (devices & stored.bit)
                QxgmSetRegistryParameter(adapter, stored.name, &refresh, sizeof refresh);
    }
}

// ---- Custom-mode tables as text ----

ULONG QxgmParseCustomModes(QxgmAdapter *adapter, const char *text, ULONG length, QxgmCustomModeEntry *table,
                           ULONG count, ULONG devices)
{
    // The devices decide what stands before an entry's first dot: a hexadecimal monitor key, an
    // HDTV format name, or nothing. With both kinds present the monitor key wins.
    const bool keyed = MonitorKeyed(adapter, devices);
    const bool hdtv = (devices & QXGM_DEVICE_HDTV) != 0;
    ULONG at = 0, parsed = 0;
    // Ends at the caller's count, at the table limit or at the end of the text, whichever comes
    // first; the table must have room for the smaller of the first two.
    while (parsed < count && parsed < QXGM_CUSTOM_MODES_MAX && at < length) {
        ULONG dot = at;
        while (dot < length && text[dot] != '.')
            dot++;
        if (dot >= length)
            break;
        ULONG key = 0;
        if (keyed) {
            ULONG from = at;
            // Reads through a copy of the position and accepts only hexadecimal digits that run
            // right up to the first dot.
            if (!ReadUntil(text, length, &from, ".", &key, 16) || from != dot + 1)
                break;
        } else if (hdtv) {
            key = kDefaultHdtvFormat;
            for (const auto &format : kHdtvFormats) {
                // The names are nine or ten characters long. The distance to the dot is checked
                // first, so the comparison stays within this entry's prefix.
                const ULONG n = static_cast<ULONG>(std::strlen(format.name)) == 10 ? 10 : 9;
                if (dot - at >= n && std::memcmp(text + at, format.name, n) == 0) {
                    key = format.code;
                    break;
                }
            }
        }
        at = dot + 1;
        ULONG sequence, width, height, bits, refresh;
        // The first malformed entry ends the parse, since the start of the next one is no longer
        // certain. Entries before it are kept and counted.
        if (!ReadUntil(text, length, &at, ".", &sequence) || !ReadUntil(text, length, &at, ".", &width) ||
            !ReadUntil(text, length, &at, ".", &height) || !ReadUntil(text, length, &at, "BPP.", &bits) ||
            !ReadUntil(text, length, &at, "HZ;", &refresh))
            break;
        // Width goes in the upper and height in the lower 16 bits.
        // "1080P_60HZ.01.1920.1080.32BPP.00060HZ;" on an HDTV device gives key 0, sequence 1, size
        // 0x07800438, 4 bytes per pixel and refresh 60.
        table[parsed] = {devices, key, sequence, 0, width << 16 | (height & 0xFFFF), bits / 8, refresh};
        parsed++;
    }
    return parsed;
}

// The inverse of QxgmParseCustomModes; field order, separators and prefix rule must change in both
// together. Returns the text length without the terminator.
ULONG QxgmFormatCustomModes(QxgmAdapter *adapter, char *text, ULONG size, const QxgmCustomModeEntry *table,
                            ULONG count, ULONG devices)
{
    const bool keyed = MonitorKeyed(adapter, devices);
    const bool hdtv = (devices & QXGM_DEVICE_HDTV) != 0;
    if (size == 0)
        return 0;
    // Each format call below appends, so the text has to start empty even if the caller's buffer
    // was not cleared.
    text[0] = 0;
    for (ULONG i = 0; i < count; i++) {
        const QxgmCustomModeEntry &e = table[i];
        if (keyed) {
            QxgmFormatString(text, size, "%08X", e.key);
        } else if (hdtv) {
            const char *name = "576I_50HZ";
            for (const auto &format : kHdtvFormats)
                if (format.code == e.key)
                    name = format.name;
            QxgmFormatString(text, size, "%s", name);
        }
        // Entries of devices with neither a monitor key nor an HDTV format begin directly with
        // this dot, which the parser needs to find the start of the sequence.
        QxgmFormatString(text, size, ".%02u.%u.%u.%02uBPP.%05uHZ;", e.sequence, e.size >> 16, e.size & 0xFFFF,
                         e.bytesPerPixel * 8, e.refresh);
    }
    return static_cast<ULONG>(std::strlen(text));
}

// ---- Remembered HDMI monitors ----

namespace
{

enum : ULONG {
    // Selects values named after a remembered monitor slot. Another kind, such as the 2 passed
    // further down, selects those named after the device.
    kMonitorSlotKind = 1,
};

// Builds a pair such as "HDMI_USED_3.CustomModes.Number" and "HDMI_USED_3.CustomModes.Table". The
// record is used only for device names, the slot only for slot names. Both buffers must hold
// kNameChars characters.
void CustomValueNames(const QxgmDeviceRecord *record, ULONG slot, ULONG kind, PWSTR number, PWSTR table)
{
    number[0] = table[0] = 0;
    if (kind == kMonitorSlotKind) {
        char prefix[32] = {};
        QxgmFormatString(prefix, sizeof prefix, "HDMI_USED_%u", slot);
        AppendWide(number, kNameChars, prefix);
        AppendWide(table, kNameChars, prefix);
    } else if (PCWSTR name = QxgmDeviceNameOfIndex(record->nameIndex)) {
        AppendWide(number, kNameChars, name);
        AppendWide(table, kNameChars, name);
    }
    AppendWide(number, kNameChars, ".CustomModes.Number");
    AppendWide(table, kNameChars, ".CustomModes.Table");
}

} // namespace

ULONG QxgmLoadMonitorCustomModes(QxgmAdapter *adapter, QxgmCustomModeTable *table,
                                 const QxgmDeviceRecord *record, ULONG slot, ULONG kind)
{
    WCHAR numberName[kNameChars], tableName[kNameChars];
    CustomValueNames(record, slot, kind, numberName, tableName);
    // Cleared before anything can fail, so after a return of 0 the table reads as empty, although
    // an entry block it had before stays attached.
    table->count = 0;
    ULONG stored = 0;
    if (!ReadWord(adapter, numberName, &stored) || stored > QXGM_CUSTOM_MODES_MAX)
        return 0;
    // Taken from the pool because 9200 bytes would use up much of a kernel stack.
    auto *text = static_cast<char *>(QxgmAllocatePool(1, kCustomTableBytes, QXGM_POOL_TAG));
    if (!text)
        return 0;
    ULONG length = 0;
    const bool read = ReadValue(adapter, tableName, text, kCustomTableBytes, &length);
    const ULONG bytes = QXGM_CUSTOM_MODES_MAX * sizeof(QxgmCustomModeEntry);
    // Allocated only after a successful read, so the one null test below covers both a missing
    // value and a failed allocation. The block has room for the maximum, whatever number was
    // stored.
    auto *entries =
        read ? static_cast<QxgmCustomModeEntry *>(QxgmAllocatePool(1, bytes, QXGM_POOL_TAG)) : nullptr;
    if (!entries) {
        QxgmFreePool(text);
        return 0;
    }
    std::memset(entries, 0, bytes);
    // The table owns its entry block. The old one is freed only once the replacement exists, so
    // 'entries' must be null or a pool block on entry.
    if (table->entries)
        QxgmFreePool(table->entries);
    table->entries = entries;
    // The count is what parsed, which can be lower than the stored number; the entries behind it
    // stay zero.
    table->count = QxgmParseCustomModes(adapter, text, length, entries, stored, record->deviceBit);
    QxgmFreePool(text);
    return 1;
}

ULONG QxgmSaveMonitorCustomModes(QxgmAdapter *adapter, const QxgmCustomModeTable *table,
                                 const QxgmDeviceRecord *record, ULONG slot, ULONG kind)
{
    WCHAR numberName[kNameChars], tableName[kNameChars];
    CustomValueNames(record, slot, kind, numberName, tableName);
    ULONG count = table->entries ? table->count : 0;
    if (count > QXGM_CUSTOM_MODES_MAX)
        count = QXGM_CUSTOM_MODES_MAX;
    QxgmSetRegistryParameter(adapter, numberName, &count, sizeof count);
    if (count == 0) {
        // Two zero bytes replace an earlier table, so old text does not linger. On loading they
        // hold no dot and parse to no entries, and the load still succeeds.
        const USHORT empty = 0;
        QxgmSetRegistryParameter(adapter, tableName, &empty, sizeof empty);
        return 1;
    }
    // The extra byte is for the terminator, which is not stored: three entries get 139 bytes.
    const ULONG size = count * kCustomEntryBytes + 1;
    auto *text = static_cast<char *>(QxgmAllocatePool(1, size, QXGM_POOL_TAG));
    if (!text)
        return 0;
    std::memset(text, 0, size);
    const ULONG length = QxgmFormatCustomModes(adapter, text, size, table->entries, count, record->deviceBit);
    QxgmSetRegistryParameter(adapter, tableName, text, length);
    QxgmFreePool(text);
    return 1;
}

// Returns 1 with the slot whose EDID matches, or 0 with the slot a new monitor should take.
// hdmiRecent is the last used slot plus one, and zero means none, which gives slot 0.
ULONG QxgmFindHdmiMonitor(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PULONG slot)
{
    const QxgmModeState &state = adapter->Display.Modes;
    if (state.hdmiRecent == 0) {
        *slot = 0;
        return 0;
    }
    // If no slot matches, the modulo below picks the next in the ring: after slot 4 hdmiRecent is
    // 5 and slot 5 follows; after slot 9 it is 10 and slot 0 is reused.
    for (ULONG i = 0; i < QXGM_HDMI_MONITOR_SLOTS; i++) {
        if (std::memcmp(state.hdmiEdids[i], record->edid, QXGM_EDID_REMEMBERED_BYTES) == 0) {
            *slot = i;
            return 1;
        }
    }
    *slot = state.hdmiRecent % QXGM_HDMI_MONITOR_SLOTS; // the slot after the last used one
    return 0;
}

VOID QxgmRememberHdmiMonitor(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmModeState &state = adapter->Display.Modes;
    // The name index selects the table in customModes, so it has to be in range before the
    // reference is formed.
    if (record->nameIndex >= QXGM_DISPLAY_DEVICE_COUNT)
        return;
    QxgmCustomModeTable &table = state.customModes[record->nameIndex];
    ULONG slot = 0;
    const ULONG found = QxgmFindHdmiMonitor(adapter, record, &slot);
    record->hdmiMonitorSlot = slot;
    if (found) {
        // A known monitor brings back its own table. The last used slot stays as it is, so
        // reconnecting does not move the ring.
        QxgmLoadMonitorCustomModes(adapter, &table, record, slot, kMonitorSlotKind);
        return;
    }
    // In memory the slot is kept plus one, while the registry gets the plain slot number;
    // QxgmLoadRecentHdmiMonitors adds the one again.
    state.hdmiRecent = slot + 1;
    std::memcpy(state.hdmiEdids[slot], record->edid, QXGM_EDID_REMEMBERED_BYTES);
    ULONG recent = slot;
    QxgmSetRegistryParameter(adapter, u"HDMI_USED_RECENTLY", &recent, sizeof recent);
    char prefix[32] = {};
    QxgmFormatString(prefix, sizeof prefix, "HDMI_USED_%u.EDID", slot);
    WCHAR name[kNameChars] = {};
    AppendWide(name, kNameChars, prefix);
    QxgmSetRegistryParameter(adapter, name, record->edid, QXGM_EDID_REMEMBERED_BYTES);
    // The order matters: the table stored under the device's name is loaded first, then saved
    // under the slot. A new monitor thus starts from the device's modes, and a failed load leaves
    // a zero count, which clears the table of the slot's previous monitor.
    QxgmLoadMonitorCustomModes(adapter, &table, record, slot, 2);
    QxgmSaveMonitorCustomModes(adapter, &table, record, slot, kMonitorSlotKind);
}

// What start-up reads of the remembered HDMI monitors: the last slot used
// (absent, short or above 9: none) and every slot's EDID; a missing EDID
// leaves its slot zero, and when it is the last used slot, none is.
VOID QxgmLoadRecentHdmiMonitors(QxgmAdapter *adapter)
{
    QxgmModeState &state = adapter->Display.Modes;
    ULONG recent = 0;
    // A stored 0 to 9 becomes 1 to 10, leaving 0 free to mean that no slot was used.
    state.hdmiRecent = ReadWord(adapter, u"HDMI_USED_RECENTLY", &recent) && recent < QXGM_HDMI_MONITOR_SLOTS
                           ? recent + 1
                           : 0;
    for (ULONG slot = 0; slot < QXGM_HDMI_MONITOR_SLOTS; slot++) {
        char text[32] = {};
        QxgmFormatString(text, sizeof text, "HDMI_USED_%u.EDID", slot);
        WCHAR name[kNameChars] = {};
        AppendWide(name, kNameChars, text);
        // Cleared before the read, so a value shorter than the EDID leaves zeros behind it instead
        // of old bytes.
        std::memset(state.hdmiEdids[slot], 0, sizeof state.hdmiEdids[slot]);
        ULONG read = 0;
        if (!ReadValue(adapter, name, state.hdmiEdids[slot], sizeof state.hdmiEdids[slot], &read) &&
            state.hdmiRecent == slot + 1)
            state.hdmiRecent = 0;
    }
}

// The custom-mode table of every supported device's name, then the
// remembered HDMI monitors.
VOID QxgmLoadCustomModes(QxgmAdapter *adapter)
{
    QxgmModeState &state = adapter->Display.Modes;
    for (ULONG index = 0; index < QXGM_DISPLAY_DEVICE_COUNT; index++) {
        const ULONG bit = QxgmNameIndexToDeviceBit(index);
        if (!(bit & adapter->Display.Masks.SupportedDevices))
            continue;
        // A temporary record is enough: the loader uses only the name index, for the value names,
        // and the device bit, for the entry form.
        QxgmDeviceRecord name = {};
        name.deviceBit = bit;
        name.nameIndex = index;
        QxgmLoadMonitorCustomModes(adapter, &state.customModes[index], &name, 0, 2);
    }
    QxgmLoadRecentHdmiMonitors(adapter);
}

// ---- Stored source modes ----

namespace
{

constexpr ULONG kSourceModeBytes = 150;
constexpr ULONG kSourceKeyChars = 200; // fifteen devices of eleven characters
constexpr ULONG kStoreNoLoad = 0x40000000;

// Devices that can carry the "_E" mark in a key; QXGM_DEVICE_DP5 counts among them.
bool DviClass(ULONG bit)
{
    return (bit & (QXGM_DEVICE_DVI | QXGM_DEVICE_DVI2 | QXGM_DEVICE_DVI3 | QXGM_DEVICE_DVI4 |
                   QXGM_DEVICE_DP5)) != 0;
}

// The number at text[*at] (blanks before it allowed) up to the terminator,
// inside length bytes.
bool ReadField(const char *text, ULONG length, ULONG *at, const char *end, PULONG out)
{
    // The writer pads numbers with blanks, as in "   60Hz,", and ReadUntil itself accepts none.
    while (*at < length && text[*at] == ' ')
        (*at)++;
    return ReadUntil(text, length, at, end, out);
}

} // namespace

// Both loading and saving build value names here. A key is the six-character name, an optional
// "_L" or "_E" and the source, eleven characters at most for names up to six; "_L" wins if both
// apply. A device without a record adds nothing.
VOID QxgmAppendDeviceKey(QxgmAdapter *adapter, PWSTR name, ULONG capacity, ULONG bit, ULONG source)
{
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    if (!record)
        return;
    AppendDeviceName(name, capacity, bit);
    if (record->flags & QXGM_DEVFLAG_MONITOR_ENABLE)
        AppendWide(name, capacity, "_L");
    else if (DviClass(bit) && (record->flags & QXGM_DEVFLAG_LISTED_ONLY))
        AppendWide(name, capacity, "_E");
    AppendWide(name, capacity, source ? "(1)" : "(0)");
}

// Fills out[0], out[2] to out[5] and out[7]; out[1] and out[6] are left to the caller, and the
// array needs at least eight elements.
ULONG QxgmParseSourceModeText(QxgmAdapter *, const char *text, ULONG length, ULONG source, PULONG out)
{
    char item[16] = {};
    QxgmFormatString(item, sizeof item, "SourceID%1u,", source);
    const ULONG itemLength = static_cast<ULONG>(std::strlen(item));
    // The first item for the source decides: if one of its fields is malformed the call fails
    // without trying later items. Nothing is written to 'out' before all five fields have parsed.
    for (ULONG at = 0; at + itemLength <= length; at++) {
        if (std::memcmp(text + at, item, itemLength) != 0)
            continue;
        ULONG i = at + itemLength, width, height, refresh, bits, scan;
        if (!ReadField(text, length, &i, ",", &width) || !ReadField(text, length, &i, ",", &height) ||
            !ReadField(text, length, &i, "Hz,", &refresh) || !ReadField(text, length, &i, "BPP,", &bits) ||
            !ReadField(text, length, &i, ";", &scan))
            return 0;
        out[0] = bits;
        out[2] = width;
        out[3] = height;
        out[4] = scan;
        out[5] = refresh;
        out[7] = source;
        return 1;
    }
    return 0;
}

ULONG QxgmLoadSourceMode(QxgmAdapter *adapter, ULONG source, PULONG out, ULONG devices, ULONG primary,
                         ULONG twoSource)
{
    if (!adapter || !out || (adapter->Display.Modes.storeControl & kStoreNoLoad) || !(devices & primary))
        return 0;
    WCHAR name[kSourceKeyChars] = {};
    // The primary comes first and the others follow by rising bit, as in QxgmSaveSourceModes;
    // another order would give a name that was never stored. With two sources the primary is keyed
    // to 0 and the rest to 1.
    QxgmAppendDeviceKey(adapter, name, kSourceKeyChars, primary, twoSource ? 0 : source);
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if ((devices & bit) && bit != primary)
            QxgmAppendDeviceKey(adapter, name, kSourceKeyChars, bit, twoSource ? 1 : source);
    char text[kSourceModeBytes];
    ULONG length = 0;
    if (!ReadValue(adapter, name, text, sizeof text, &length))
        return 0;
    return QxgmParseSourceModeText(adapter, text, length, source, out);
}

namespace
{
// Contains the kStoreNoLoad bit, so a control word that stops loading stops saving too; the other
// two bits stop only saving.
constexpr ULONG kStoreNoSave = 0xD0000000;
} // namespace

VOID QxgmAppendSourceModeText(QxgmAdapter *adapter, char *text, ULONG size, ULONG source)
{
    if (source >= QXGM_SOURCE_COUNT)
        return;
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[source].mode;
    // Mode 1920 by 1080, refresh 60, 32 bits and scan 0 on source 0 gives "SourceID0,1920,1080,
    // 60Hz,  32BPP,   0;". QxgmParseSourceModeText depends on this order and these terminators.
    QxgmFormatString(text, size, "SourceID%1u,%4u,%4u,%5uHz,%4uBPP,%4u;", source, mode.width, mode.height,
                     mode.refresh, mode.bitsPerPixel, mode.scan);
}

// Extends name and text in one step from the same source number, so the key and the mode items
// describe the same assignment.
VOID QxgmAppendOtherDevice(QxgmAdapter *adapter, PWSTR name, ULONG capacity, char *text, ULONG size,
                           ULONG bit)
{
    const ULONG source = QxgmSourceOfDevice(adapter, bit);
    QxgmAppendDeviceKey(adapter, name, capacity, bit, source);
    QxgmAppendSourceModeText(adapter, text, size, source);
}

ULONG QxgmSaveSourceModes(QxgmAdapter *adapter, ULONG source, ULONG devices)
{
    QxgmDisplayState &display = adapter->Display;
    if ((display.Modes.storeControl & kStoreNoSave) || source >= QXGM_SOURCE_COUNT)
        return 0;
    // With separate sources the primary is the first device of source 0, whichever source was
    // asked for.
    const ULONG primary = display.SourceDevices[display.SeparateSources ? 0 : source][0];
    if (!primary || !QxgmGetDeviceRecord(adapter, primary))
        return 0;
    WCHAR name[kSourceKeyChars] = {};
    char text[kSourceModeBytes] = {};
    QxgmAppendOtherDevice(adapter, name, kSourceKeyChars, text, sizeof text, primary);
    // Devices that share a source add the same item again, which does no harm because the parser
    // stops at the first.
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if ((devices & bit) && bit != primary && QxgmGetDeviceRecord(adapter, bit))
            QxgmAppendOtherDevice(adapter, name, kSourceKeyChars, text, sizeof text, bit);
    const ULONG length = static_cast<ULONG>(std::strlen(text));
    if (length == 0)
        return 0;
    QxgmSetRegistryParameter(adapter, name, text, length);
    // Takes its device set from DisplayOutsPreferred and not from 'devices', so that mask must be
    // current when this runs.
    QxgmSaveTopology(adapter, primary);
    return 1;
}

// Takes the layout QxgmParseSourceModeText fills, plus mode[6], which that parser does not set,
// and writes nine elements. The arrays must not overlap: mode[4] is read after out[4] has been
// written.
VOID QxgmConvertStoredSourceMode(QxgmAdapter *, const ULONG *mode, PULONG out)
{
    const ULONG bpp = mode[0], width = mode[2], height = mode[3];
    out[0] = height;
    out[1] = width;
    out[2] = height;
    out[3] = width;
    out[4] = mode[5];
    out[5] = bpp / 8;
    out[6] = mode[6];
    // Bytes per line: 32 bits at width 1920 give 7680. Multiplying before dividing keeps depths
    // that are not whole bytes exact.
    out[7] = bpp * width / 8;
    // Bit 1 of the scan value: 2 or 3 gives 1, while 0 or 1 gives 0.
    out[8] = (mode[4] >> 1) & 1;
}
