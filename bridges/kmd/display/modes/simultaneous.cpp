// Simultaneous display: pairs of a device the operating system sees and a
// hidden one that its IGA drives too. The pairs are kept in the registry as
// text, read at start; detection hides the hidden devices and the source
// lists offer only what both devices of a pair can show.
#include <cstring>

#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"

namespace
{

constexpr ULONG kIndexBytes = 100;
// Far more pairs than a board has: a larger stored count is no table.
constexpr ULONG kMaxEntries = 1024;
constexpr ULONG kSpareEntries = 20;

struct TextValue {
    ULONG length;
    char text[kIndexBytes];
};

ULONG CopyText(PVOID, PVOID destination, ULONG, PCWSTR, const VOID *data, ULONG length)
{
    auto *value = static_cast<TextValue *>(destination);
    value->length = length < kIndexBytes ? length : kIndexBytes;
    std::memcpy(value->text, data, value->length);
    return 0;
}

// The hexadecimal number behind key (blanks before its digits allowed),
// looked for only inside the bytes read.
bool ValueOf(const TextValue &value, const char *key, PULONG out)
{
    const ULONG keyLength = static_cast<ULONG>(std::strlen(key));
    for (ULONG at = 0; at + keyLength <= value.length; at++) {
        if (std::memcmp(value.text + at, key, keyLength) != 0)
            continue;
        ULONG i = at + keyLength, number = 0, digits = 0;
        while (i < value.length && value.text[i] == ' ')
            i++;
        for (; i < value.length; i++, digits++) {
            const char c = value.text[i];
            const ULONG digit = c >= '0' && c <= '9'   ? static_cast<ULONG>(c - '0')
                                : c >= 'a' && c <= 'f' ? static_cast<ULONG>(c - 'a' + 10)
                                : c >= 'A' && c <= 'F' ? static_cast<ULONG>(c - 'A' + 10)
                                                       : 16;
            if (digit == 16)
                break;
            number = number << 4 | digit;
        }
        if (digits == 0)
            return false;
        *out = number;
        return true;
    }
    return false;
}

// The stored text of one entry into its nine words; 0 when a key is
// missing (the words read so far are kept).
ULONG ParseEntry(const TextValue &value, QxgmSimultaneousEntry *entry)
{
    ULONG *w = entry->words;
    ULONG os1 = 0, sim1 = 0, os2 = 0, sim2 = 0;
    if (!ValueOf(value, "OsDev1:0x", &os1))
        return 0;
    w[4] = os1, w[3] = os1, w[1] = os1, w[0] = os1;
    if (!ValueOf(value, "SimulDev1:0x", &sim1))
        return 0;
    w[5] = sim1, w[3] |= sim1, w[2] = sim1, w[0] |= sim1;
    if (!ValueOf(value, "OsDev2:0x", &os2))
        return 0;
    w[7] = os2, w[6] = os2, w[1] |= os2, w[0] |= os2;
    if (!ValueOf(value, "SimulDev2:0x", &sim2))
        return 0;
    w[8] = sim2, w[6] |= sim2, w[2] |= sim2, w[0] |= sim2;
    return 1;
}

// The hidden devices of a device set (none without simultaneous display).
ULONG HiddenDevices(QxgmAdapter *adapter, ULONG devices)
{
    QxgmSimultaneousQuery query;
    std::memset(&query, 0, sizeof query);
    query.key = QXGM_SIMULTANEOUS_ANY;
    return QxgmLookupSimultaneous(adapter, devices, &query) ? query.simultaneousDevices : 0;
}

// "QxGDW_Simul_Index" followed by the index in decimal.
VOID IndexName(ULONG index, WCHAR (&name)[32])
{
    char text[32] = {};
    QxgmFormatString(text, sizeof text, "QxGDW_Simul_Index%u", index);
    ULONG c = 0;
    for (; text[c] && c + 1 < 32; c++)
        name[c] = static_cast<WCHAR>(text[c]);
    name[c] = 0;
}

// What is connected before simultaneous devices were hidden (the set
// before the filter; none are hidden from the connected set itself, which
// also holds what arrived since).
ULONG RawConnected(const QxgmDeviceMasks &masks)
{
    return masks.PreFilter | masks.ConnectStatus;
}

QxgmSimultaneousEntry MakeEntry(ULONG os1, ULONG sim1, ULONG os2, ULONG sim2)
{
    QxgmSimultaneousEntry e;
    ULONG *w = e.words;
    w[0] = os1 | sim1 | os2 | sim2, w[1] = os1 | os2, w[2] = sim1 | sim2, w[3] = os1 | sim1;
    w[4] = os1, w[5] = sim1, w[6] = os2 | sim2, w[7] = os2, w[8] = sim2;
    return e;
}

} // namespace

VOID QxgmLoadSimultaneousTable(QxgmAdapter *adapter)
{
    QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    ULONG count = 0;
    QxgmGetRegistryDword(adapter, u"QxGDW_Simul_Numbers", &count);
    if (table.entries)
        QxgmFreePool(table.entries);
    table.entries = nullptr;
    table.dirty = 0;
    table.count = count;
    table.capacity = 0;
    if (count > kMaxEntries) {
        table.count = 0;
        return;
    }
    const ULONG capacity = count + kSpareEntries;
    const ULONG bytes = capacity * static_cast<ULONG>(sizeof(QxgmSimultaneousEntry));
    auto *entries = static_cast<QxgmSimultaneousEntry *>(QxgmAllocatePool(0, bytes, QXGM_POOL_TAG));
    if (!entries)
        return;
    std::memset(entries, 0, bytes);
    table.entries = entries;
    table.capacity = capacity;
    for (ULONG i = 0; i < count; i++) {
        WCHAR name[32];
        IndexName(i, name);
        TextValue value;
        std::memset(&value, 0, sizeof value);
        if (QxgmGetRegistryParameter(adapter, name, FALSE, CopyText, &value, sizeof value) != 0)
            return; // the entries read so far, the count as stored
        ParseEntry(value, &entries[i]);
    }
}

VOID QxgmFreeSimultaneousTable(QxgmAdapter *adapter)
{
    QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    if (table.entries)
        QxgmFreePool(table.entries);
    std::memset(&table, 0, sizeof table);
}

ULONG QxgmFindSimultaneousEntry(QxgmAdapter *adapter, const QxgmSimultaneousEntry *entry)
{
    const QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    if (!table.entries)
        return table.count;
    for (ULONG i = table.count; i-- > 0;)
        if (std::memcmp(&table.entries[i], entry, sizeof *entry) == 0)
            return i;
    return table.count;
}

ULONG QxgmLookupSimultaneous(QxgmAdapter *adapter, ULONG devices, QxgmSimultaneousQuery *query)
{
    if (!adapter || !query)
        return 0;
    if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS_SPAN) {
        // The built-in rule: the CRT beside any other device.
        if (devices == QXGM_DEVICE_CRT || query->key != QXGM_SIMULTANEOUS_ANY)
            return 0;
        query->simultaneousDevices = QXGM_DEVICE_CRT;
        return 1;
    }
    const QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    if (!table.entries)
        return 0;
    const ULONG count = table.count < table.capacity ? table.count : table.capacity;
    // The most recent entry is the last one.
    for (ULONG i = count; i-- > 0;) {
        const ULONG *w = table.entries[i].words;
        // A place the load left empty pairs nothing (it would match any set).
        if (!w[1] || ((w[1] | w[2]) & ~devices))
            continue;
        if (query->key == QXGM_SIMULTANEOUS_ANY) {
            query->simultaneousDevices = w[2];
            return 1;
        }
        if (w[1] != static_cast<ULONG>(query->key))
            continue;
        query->osDev1 = w[4];
        query->simulDev1 = w[5];
        query->osDev2 = w[7];
        query->simulDev2 = w[8];
        query->simultaneousDevices = w[5] | w[8];
        return 1;
    }
    return 0;
}

ULONG QxgmSimultaneousPartners(QxgmAdapter *adapter, ULONG shown)
{
    return HiddenDevices(adapter, shown);
}

ULONG QxgmSimultaneousConflicts(QxgmAdapter *adapter, ULONG mask)
{
    return HiddenDevices(adapter, mask);
}

ULONG QxgmSaveSimultaneousTable(QxgmAdapter *adapter, ULONG from)
{
    QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    if (!table.dirty)
        return 1;
    ULONG count = table.entries ? table.count : 0;
    QxgmSetRegistryParameter(adapter, u"QxGDW_Simul_Numbers", &count, 4);
    for (ULONG i = from; i < count && i < table.capacity; i++) {
        const ULONG *w = table.entries[i].words;
        char text[kIndexBytes] = {};
        QxgmFormatString(text, sizeof text, "OsDev1:0x%8x,SimulDev1:0x%8x,OsDev2:0x%8x,SimulDev2:0x%8x;", w[4], w[5],
                         w[7], w[8]);
        WCHAR name[32];
        IndexName(i, name);
        QxgmSetRegistryParameter(adapter, name, text, kIndexBytes);
    }
    table.dirty = 0;
    return 1;
}

ULONG QxgmAddSimultaneousEntry(QxgmAdapter *adapter, const QxgmSimultaneousEntry *entry, ULONG save)
{
    QxgmSimultaneousTable &table = adapter->Display.Modes.simultaneous;
    table.dirty = 1;
    if (!table.entries)
        table.count = 0; // a table that could not be loaded starts empty
    ULONG b = QxgmFindSimultaneousEntry(adapter, entry);
    if (b < table.count) {
        // The most recent entry is the last one.
        for (ULONG i = b; i + 1 < table.count; i++)
            table.entries[i] = table.entries[i + 1];
        table.entries[table.count - 1] = *entry;
    } else {
        if (table.count >= table.capacity) {
            const ULONG capacity = table.count + kSpareEntries;
            const ULONG bytes = capacity * static_cast<ULONG>(sizeof(QxgmSimultaneousEntry));
            auto *grown = static_cast<QxgmSimultaneousEntry *>(QxgmAllocatePool(0, bytes, QXGM_POOL_TAG));
            if (!grown)
                return 1;
            std::memset(grown, 0, bytes);
            if (table.entries) {
                std::memcpy(grown, table.entries, table.count * sizeof(QxgmSimultaneousEntry));
                QxgmFreePool(table.entries);
            }
            table.entries = grown;
            table.capacity = capacity;
        }
        b = table.count;
        table.entries[table.count++] = *entry;
    }
    if (save)
        QxgmSaveSimultaneousTable(adapter, b);
    return 1;
}

ULONG QxgmApplySimultaneousToIgas(QxgmAdapter *adapter)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG before[2] = {display.IgaCompanionDevices[0], display.IgaCompanionDevices[1]};
    display.IgaCompanionDevices[0] = display.IgaCompanionDevices[1] = 0;
    QxgmSimultaneousQuery query;
    std::memset(&query, 0, sizeof query);
    query.key = static_cast<LONG>(display.IgaDevices[0] | display.IgaDevices[1]);
    if (!QxgmLookupSimultaneous(adapter, RawConnected(display.Masks), &query)) {
        if (before[0] || before[1])
            for (QxgmIgaModeState &iga : display.ModeSet.igas)
                std::memset(&iga.lastRecord, 0, sizeof iga.lastRecord);
        return 0;
    }
    for (ULONG iga = 0; iga < 2; iga++) {
        const ULONG os = display.IgaDevices[iga];
        display.IgaOsDevices[iga] = os;
        ULONG sim = 0;
        if (os && os == query.osDev1)
            sim = query.simulDev1;
        else if (os && os == query.osDev2)
            sim = query.simulDev2;
        display.IgaCompanionDevices[iga] = sim;
        // A new partner: the IGA's last accepted record no longer holds.
        if (sim != before[iga])
            std::memset(&display.ModeSet.igas[iga].lastRecord, 0, sizeof display.ModeSet.igas[iga].lastRecord);
    }
    return 1;
}

ULONG QxgmSetSimultaneousEnable(QxgmAdapter *adapter, ULONG enable, ULONG persist)
{
    const ULONG before = adapter->Hw.AdapterFlags;
    if (enable)
        adapter->Hw.AdapterFlags |= QXGM_AF_SIMULTANEOUS;
    else
        adapter->Hw.AdapterFlags &= ~QXGM_AF_SIMULTANEOUS;
    ULONG value = enable ? 1 : 0;
    if (before != adapter->Hw.AdapterFlags && persist)
        QxgmSetRegistryParameter(adapter, u"QxGDW_Simultaneous_Enable", &value, 4);
    return 1;
}

ULONG QxgmSimultaneousRequest(QxgmAdapter *adapter, ULONG code, const VOID *input, ULONG inputSize, PVOID output,
                              ULONG outputSize, PULONG information)
{
    if (information)
        *information = 0;
    auto word = [&](ULONG i) {
        ULONG v = 0;
        std::memcpy(&v, static_cast<const UCHAR *>(input) + 4 * i, 4);
        return v;
    };
    QxgmDisplayState &display = adapter->Display;
    const ULONG raw = RawConnected(display.Masks);
    switch (code) {
    case 0x232CF0:
        if (!input || inputSize < 8)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        QxgmSetSimultaneousEnable(adapter, word(1), 1);
        return 0;
    case 0x232CF4: {
        if (!input || inputSize < 16)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!(adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS))
            return QXGM_ERROR_INVALID_PARAMETER;
        adapter->Hw.AdapterFlags &= ~QXGM_AF_SIMULTANEOUS_SPAN;
        const ULONG os1 = QxgmUtilityBitsToDeviceBits(adapter, word(1));
        const ULONG sim1 = QxgmUtilityBitsToDeviceBits(adapter, word(2));
        const ULONG os2 = QxgmUtilityBitsToDeviceBits(adapter, word(3));
        if (!os1 || !sim1 || os1 == os2 || ((os1 | sim1 | os2) & ~raw))
            return QXGM_ERROR_INVALID_PARAMETER;
        const QxgmSimultaneousEntry entry = MakeEntry(os1, sim1, os2, 0);
        QxgmAddSimultaneousEntry(adapter, &entry, 1);
        display.DisplayOutsPreferred = os1 | os2;
        return 0;
    }
    case 0x232CF8: {
        if (!(adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS))
            return QXGM_ERROR_INVALID_PARAMETER;
        if (!output || outputSize < 12)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        ULONG out[3] = {0, raw & ~display.Masks.ConnectStatus, 0};
        if (display.IgaCompanionDevices[0])
            out[0] = display.IgaOsDevices[0], out[1] = display.IgaCompanionDevices[0], out[2] = display.IgaOsDevices[1];
        else if (display.IgaCompanionDevices[1])
            out[0] = display.IgaOsDevices[1], out[1] = display.IgaCompanionDevices[1], out[2] = display.IgaOsDevices[0];
        for (ULONG &o : out)
            o = QxgmDeviceBitsToUtilityBits(adapter, o);
        std::memcpy(output, out, sizeof out);
        if (information)
            *information = sizeof out;
        return 0;
    }
    default:
        return QXGM_ERROR_INVALID_PARAMETER;
    }
}

ULONG QxgmSimultaneousDevices(QxgmAdapter *adapter, ULONG iga)
{
    return iga < 2 ? adapter->Display.IgaCompanionDevices[iga] : 0;
}

VOID QxgmDigitalLinkFilter(QxgmAdapter *adapter)
{
    // The hidden devices of simultaneous display leave the connected set
    // the graphics kernel sees, as detection does.
    QxgmDeviceMasks &masks = adapter->Display.Masks;
    if (adapter->Hw.AdapterFlags & QXGM_AF_SIMULTANEOUS) {
        masks.PreFilter = masks.ConnectStatus;
        masks.ConnectStatus &= ~QxgmSimultaneousConflicts(adapter, masks.ConnectStatus);
    }
}
