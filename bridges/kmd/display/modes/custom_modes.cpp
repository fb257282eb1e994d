// Custom modes and chosen sizes: adding, deleting and listing the entries
// of a device name's custom-mode table (at most 200, ordered by key; per
// key its chosen size first, then its custom modes in ascending size), and
// whether the chosen size or the format default is what the device shows.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

QxgmCustomModeTable *CmTable(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    // A record never set up names no table (its name index is not its own).
    if (!record || !record->deviceBit || record->nameIndex >= QXGM_DISPLAY_DEVICE_COUNT)
        return nullptr;
    return &adapter->Display.Modes.customModes[record->nameIndex];
}

bool CmSameMode(const QxgmCustomModeEntry &a, const QxgmCustomModeEntry &b)
{
    return a.key == b.key && a.zero == b.zero && a.size == b.size && a.bytesPerPixel == b.bytesPerPixel &&
           a.refresh == b.refresh;
}

bool CmEnabled(const QxgmAdapter *adapter)
{
    return (adapter->Hw.FeatureFlags & QXGM_FF_CUSTOM_MODES) != 0;
}

ULONG CmSave(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    const QxgmCustomModeTable *table = CmTable(adapter, record);
    if (!table)
        return 0;
    if (record->flags & QXGM_DEVFLAG_MONITOR_KEYED)
        return QxgmSaveMonitorCustomModes(adapter, table, record, record->hdmiMonitorSlot, 1);
    return QxgmSaveMonitorCustomModes(adapter, table, record, 0, 2);
}

} // namespace

VOID QxgmShiftCustomEntries(QxgmAdapter *, QxgmCustomModeEntry *table, ULONG index, ULONG remove, ULONG n)
{
    // The caller has adjusted the count first when inserting; every move
    // stays inside the 200-entry block.
    constexpr ULONG kMax = QXGM_CUSTOM_MODES_MAX;
    if (!table || index > kMax || n == 0 || n > kMax)
        return;
    if (remove) {
        const ULONG from = index + n > kMax ? kMax : index + n;
        std::memmove(table + index, table + from, (kMax - from) * sizeof *table);
        std::memset(table + kMax - (from - index), 0, (from - index) * sizeof *table);
    } else {
        if (index + n > kMax)
            return;
        std::memmove(table + index + n, table + index, (kMax - index - n) * sizeof *table);
        std::memset(table + index, 0, n * sizeof *table);
    }
}

ULONG QxgmAddCustomMode(QxgmAdapter *adapter, QxgmDeviceRecord *record, const QxgmCustomModeEntry *entry,
                        ULONG mode)
{
    QxgmCustomModeTable *table = CmTable(adapter, record);
    if (!CmEnabled(adapter) || !table || !entry)
        return 0;
    ULONG formatSize = 0;
    QxgmFormatDefaultSize(adapter, record, record->format, &formatSize);
    if (formatSize && entry->size == formatSize)
        return 1;
    if (entry->size == record->nativeSize)
        return 0;
    if (table->count >= QXGM_CUSTOM_MODES_MAX)
        return 0;
    if (!table->entries) {
        const ULONG bytes = QXGM_CUSTOM_MODES_MAX * sizeof(QxgmCustomModeEntry);
        table->entries = static_cast<QxgmCustomModeEntry *>(QxgmAllocatePool(1, bytes, QXGM_POOL_TAG));
        if (!table->entries)
            return 0;
        std::memset(table->entries, 0, bytes);
        table->count = 0;
    }
    QxgmCustomModeEntry *e = table->entries;
    for (ULONG i = 0; i < table->count; i++)
        if (e[i].sequence != 0 && CmSameMode(e[i], *entry))
            return 1;
    ULONG at = 0;
    while (at < table->count && e[at].key < entry->key)
        at++;
    const bool keyed = at < table->count && e[at].key == entry->key;
    if (mode == 1) {
        if (!(keyed && e[at].sequence == 0)) {
            table->count++;
            QxgmShiftCustomEntries(adapter, e, at, 0, 1);
        }
        e[at] = *entry;
        e[at].sequence = 0;
    } else if (keyed) {
        ULONG i = at;
        while (i < table->count && e[i].key == entry->key && (e[i].sequence == 0 || e[i].size <= entry->size))
            i++;
        const ULONG previous = e[i - 1].sequence;
        table->count++;
        QxgmShiftCustomEntries(adapter, e, i, 0, 1);
        e[i] = *entry;
        e[i].sequence = previous + 1;
        for (ULONG j = i + 1; j < table->count && e[j].key == entry->key; j++)
            e[j].sequence++;
    } else {
        // A new key takes two places: its chosen-size entry and the mode.
        if (table->count + 2 > QXGM_CUSTOM_MODES_MAX)
            return 0;
        table->count += 2;
        QxgmShiftCustomEntries(adapter, e, at, 0, 2);
        e[at] = *entry;
        e[at].sequence = 0;
        e[at + 1] = *entry;
        e[at + 1].sequence = 1;
    }
    CmSave(adapter, record);
    return 1;
}

ULONG QxgmSetChosenSize(QxgmAdapter *adapter, ULONG bit, ULONG key, ULONG size)
{
    const QxgmCustomModeEntry entry = {bit, key, 0, 0, size, 0, 0};
    return QxgmAddCustomMode(adapter, QxgmGetDeviceRecord(adapter, bit), &entry, 1);
}

ULONG QxgmDeleteCustomMode(QxgmAdapter *adapter, QxgmDeviceRecord *record, const QxgmCustomModeEntry *entry)
{
    QxgmCustomModeTable *table = CmTable(adapter, record);
    if (!CmEnabled(adapter) || !table || !table->entries || !entry)
        return 0;
    QxgmCustomModeEntry *e = table->entries;
    ULONG at = table->count;
    for (ULONG i = 0; i < table->count; i++)
        if (e[i].sequence != 0 && CmSameMode(e[i], *entry))
            at = i;
    if (at == table->count)
        return 0;
    const ULONG key = e[at].key;
    const bool others = (at + 1 < table->count && e[at + 1].key == key) || (at > 0 && e[at - 1].sequence != 0);
    if (others) {
        QxgmShiftCustomEntries(adapter, e, at, 1, 1);
        table->count--;
        for (ULONG j = at; j < table->count && e[j].key == key; j++)
            e[j].sequence--;
        if (table->count <= 1) {
            QxgmFreePool(table->entries);
            table->entries = nullptr;
            table->count = 0;
        }
    } else {
        // The key's last custom mode goes with its chosen-size entry.
        const ULONG first = at > 0 && e[at - 1].key == key && e[at - 1].sequence == 0 ? at - 1 : at;
        const ULONG n = at - first + 1;
        QxgmShiftCustomEntries(adapter, e, first, 1, n);
        table->count -= n;
    }
    CmSave(adapter, record);
    return 1;
}

ULONG QxgmListCustomSizes(QxgmAdapter *adapter, ULONG bit, ULONG key, PUSHORT out, ULONG capacity)
{
    const QxgmCustomModeTable *table = CmTable(adapter, QxgmGetDeviceRecord(adapter, bit));
    if (!CmEnabled(adapter) || !table || !table->entries)
        return 0;
    ULONG count = 0;
    for (ULONG i = 0; i < table->count; i++) {
        const QxgmCustomModeEntry &e = table->entries[i];
        if (e.sequence == 0 || e.key != key)
            continue;
        if (out && count < capacity) {
            USHORT *item = out + 4 * count;
            item[0] = static_cast<USHORT>(e.size >> 16);
            item[1] = static_cast<USHORT>(e.size & 0xFFFF);
            item[2] = static_cast<USHORT>(e.bytesPerPixel * 8);
            item[3] = static_cast<USHORT>(e.refresh);
        }
        count++;
    }
    return out && count > capacity ? capacity : count;
}

ULONG QxgmGetChosenSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG key, PULONG out)
{
    const QxgmCustomModeTable *table = CmTable(adapter, record);
    if (!table || !table->entries || !out)
        return 0;
    for (ULONG i = 0; i < table->count; i++) {
        const QxgmCustomModeEntry &e = table->entries[i];
        if (e.key == key && e.sequence == 0) {
            *out = e.size;
            return 1;
        }
    }
    return 0;
}

ULONG QxgmIsChosenSizeActive(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    if (!record)
        return 0;
    if (adapter->OsVersion == 0x601 && !(record->timingFlags & 1))
        return 0;
    if ((record->monitorType & 0x70) && (record->monitorCaps & 1))
        return 1;
    const ULONG shown = QxgmIgaSourceSize(adapter, record);
    ULONG chosen = 0, standard = 0;
    if (QxgmGetChosenSize(adapter, record, record->format, &chosen) && chosen == shown)
        return 1;
    return QxgmFormatDefaultSize(adapter, record, record->format, &standard) && standard == shown ? 1 : 0;
}

// The chosen size (or the format default) shown: the IGA's chosen-size bit
// follows the value, and turning it on applies the source's mode again; 1
// when it was applied.
ULONG QxgmSetChosenSizeActive(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on)
{
    if (!record || record->igaIndex >= 2)
        return 0;
    QxgmIgaHookState &iga = adapter->Display.Modes.igas[record->igaIndex];
    const ULONG shown = QxgmIgaSourceSize(adapter, record);
    ULONG chosen = 0, standard = 0;
    const bool matches = (QxgmGetChosenSize(adapter, record, record->format, &chosen) && chosen == shown) ||
                         (QxgmFormatDefaultSize(adapter, record, record->format, &standard) && standard == shown);
    if (!matches || !on) {
        iga.outputFlags &= ~QXGM_IGA_OUT_CHOSEN_SIZE;
        return 0;
    }
    iga.outputFlags |= QXGM_IGA_OUT_CHOSEN_SIZE;
    QxgmApplySourceMode(adapter, QxgmSourceOfDevice(adapter, record->deviceBit));
    return 1;
}

ULONG QxgmGetChosenSizeFlag(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG, PULONG out)
{
    if (!record || record->igaIndex >= 2 || !out)
        return 0;
    *out = (adapter->Display.Modes.igas[record->igaIndex].outputFlags & QXGM_IGA_OUT_CHOSEN_SIZE) ? 1 : 0;
    return 1;
}
