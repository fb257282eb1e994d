// Device mode lists: what the video BIOS reports for a device, with its
// custom modes and its stored detailed timing, pruned of what the hardware
// cannot use, sorted and free of duplicates; the combined list that adds
// the monitor's own modes; and the look-ups on them.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "hardware/chip_caps.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

constexpr ULONG kDeviceBiosEntryBytes = 44;
// Refresh bounds (1/100 Hz) where the monitor states no range: what a
// mode must have at least, and what no mode but the monitor's own detailed
// timings may exceed.
constexpr ULONG kMinRefresh = 100;
constexpr ULONG kMaxRefresh = 15000;
// The largest active size the IGAs program.
constexpr ULONG kMaxLines = 4096;
constexpr ULONG kMaxWidth = 8191, kMaxWidthFamily12 = 4095;
// Lists never hold more entries than this: counts from the library are
// bounded before anything is sized from them.
constexpr ULONG kMaxEntries = 0x10000;

ULONG DeviceModePacked(const QxgmModeRecord &mode)
{
    return mode.width << 16 | (mode.height & 0xFFFF);
}

bool Covers(const QxgmModeRecord &mode, ULONG size)
{
    return mode.width >= (size >> 16) && mode.height >= (size & 0xFFFF);
}

bool Fits(const QxgmModeRecord &mode, ULONG size)
{
    return mode.width <= (size >> 16) && mode.height <= (size & 0xFFFF);
}

bool Less(const QxgmModeRecord &a, const QxgmModeRecord &b)
{
    if (a.width != b.width)
        return a.width < b.width;
    if (a.height != b.height)
        return a.height < b.height;
    return a.refreshRate < b.refreshRate;
}

bool SameMode(const QxgmModeRecord &a, const QxgmModeRecord &b)
{
    return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate;
}

void TakeUnions(QxgmModeRecord &into, const QxgmModeRecord &other)
{
    into.formatMask |= other.formatMask;
    into.scanMask |= other.scanMask;
}

ULONG FormatMaskOfBytes(ULONG bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 1:
        return QXGM_FORMAT_P8;
    case 2:
        return QXGM_FORMAT_R5G6B5;
    case 4:
        return 0xB9;
    case 8:
        return QXGM_FORMAT_A16B16G16R16F;
    default:
        return 0;
    }
}

bool InterlacedHdtvFormat(ULONG code)
{
    return code == 16 || code == 64 || code == 144 || code == 192;
}

} // namespace

// ---- Shared list operations ----

VOID QxgmConvertBiosEntry(const ULONG *entry, QxgmModeRecord *out)
{
    std::memset(out, 0, sizeof *out);
    out->width = entry[1];
    out->height = entry[2];
    out->refreshRate = out->biosRefreshRate = entry[3];
    out->scanMask = entry[4] ? entry[4] : QXGM_SCAN_PROGRESSIVE;
    out->origin = entry[5];
    out->deviceBit = entry[6];
    out->formatMask = entry[7];
    out->biosWord1 = entry[8];
    out->biosWord2 = entry[9];
    out->flags = entry[10];
}

// The monitor's bounds of a mode: its range limits (whole hertz, the
// mode's refresh rounded) when its EDID states them, else the fixed
// ceiling; a timing the EDID itself lists (established, standard, detailed
// or a CEA format) is the monitor's own statement and never out of bounds.
// A built-in panel is always driven at its own timing, the chip scaling
// every mode of its list to it: its range does not bound that list.
static bool WithinMonitorBounds(QxgmAdapter *adapter, const QxgmModeRecord &mode)
{
    const QxgmDeviceRecord *record = mode.deviceBit ? QxgmGetDeviceRecord(adapter, mode.deviceBit) : nullptr;
    const ULONG size = QxgmRecordEdidSize(record);
    const bool panel = (mode.deviceBit & (QXGM_DEVICE_LCD | QXGM_DEVICE_LCD2)) != 0;
    QxgmEdidRanges ranges;
    if (!panel && size && QxgmEdidRangeLimits(record->edid, size, &ranges)) {
        const ULONG hertz = (mode.refreshRate + 50) / 100;
        if (hertz >= ranges.minVerticalHz && hertz <= ranges.maxVerticalHz)
            return true;
    } else if (mode.refreshRate <= kMaxRefresh) {
        return true;
    }
    for (ULONG scan = QXGM_SCAN_PROGRESSIVE; scan <= QXGM_SCAN_INTERLACED; scan <<= 1)
        if ((mode.scanMask & scan) &&
            QxgmEdidListsMode(record ? record->edid : nullptr, size, mode.width, mode.height,
                              mode.refreshRate, scan == QXGM_SCAN_INTERLACED))
            return true;
    return false;
}

ULONG QxgmPruneModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count)
{
    const ULONG span =
        adapter->Display.Modes.spanAdapterCount > 1 ? adapter->Display.Modes.spanAdapterCount : 1;
    const ULONG widthLimit =
        (QxgmIsFamily(adapter->Hw, QXGM_FAMILY_12) ? kMaxWidthFamily12 : kMaxWidth) / span;
    const bool progressive1080 = (adapter->Hw.DisplayCaps & 0x20000000) != 0;
    ULONG kept = 0;
    for (ULONG i = 0; i < count; i++) {
        const QxgmModeRecord &mode = list[i];
        if (mode.refreshRate < kMinRefresh || mode.width == 0 || mode.height == 0 ||
            (mode.width == 640 && mode.height == 400) || mode.width > widthLimit || mode.height > kMaxLines ||
            !WithinMonitorBounds(adapter, mode))
            continue;
        QxgmModeRecord &to = list[kept++];
        to = mode;
        if (to.deviceBit == QXGM_DEVICE_HDTV && to.width == 1920 && to.height == 1080 && !progressive1080)
            to.scanMask &= ~QXGM_SCAN_PROGRESSIVE;
    }
    if (kept < count)
        std::memset(list + kept, 0, (count - kept) * sizeof *list);
    return kept;
}

QxgmModeRecord *QxgmAllocateModes(ULONG count)
{
    if (count == 0 || count > kMaxEntries)
        return nullptr;
    auto *list =
        static_cast<QxgmModeRecord *>(QxgmAllocatePool(0, count * sizeof(QxgmModeRecord), QXGM_POOL_TAG));
    if (list)
        std::memset(list, 0, count * sizeof(QxgmModeRecord));
    return list;
}

VOID QxgmFreeModeList(QxgmModeList *list)
{
    if (list->entries)
        QxgmFreePool(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

QxgmDeviceModes *QxgmGetDeviceModes(QxgmAdapter *adapter, ULONG bit)
{
    const ULONG index = QxgmDeviceRecordIndex(bit);
    return adapter && index < QXGM_DISPLAY_DEVICE_COUNT ? &adapter->Display.Modes.devices[index] : nullptr;
}

VOID QxgmFreeModeLists(QxgmAdapter *adapter)
{
    QxgmModeState &modes = adapter->Display.Modes;
    for (QxgmDeviceModes &device : modes.devices) {
        QxgmFreeModeList(&device.modes);
        QxgmFreeModeList(&device.bios);
        QxgmFreeModeList(&device.combined);
        QxgmFreeModeList(&device.monitor);
    }
    QxgmFreeModeList(&modes.adapterModes);
    for (QxgmModeList &source : modes.sources)
        QxgmFreeModeList(&source);
    // The mode set's private copies of the source lists.
    for (QxgmSourceState &source : adapter->Display.ModeSet.sources)
        QxgmFreeModeList(&source.modeList);
    for (QxgmCustomModeTable &table : modes.customModes) {
        if (table.entries)
            QxgmFreePool(table.entries);
        table.entries = nullptr;
        table.count = 0;
    }
    QxgmFreeSimultaneousTable(adapter);
}

namespace
{

// Lists this short are sorted by plain selection.
constexpr ULONG kPlainSortEntries = 16;

// Swaps the first smallest entry of [i, count) into place, for each i.
void SelectionSort(QxgmModeRecord *list, ULONG count)
{
    for (ULONG i = 0; i + 1 < count; i++) {
        ULONG smallest = i;
        for (ULONG j = i + 1; j < count; j++)
            if (Less(list[j], list[smallest]))
                smallest = j;
        if (smallest != i)
            std::swap(list[i], list[smallest]);
    }
}

// The same selection (each position in turn takes the first smallest entry
// left, swapped into place, so that equal entries end where the plain one
// leaves them) in n log n: one sort of the entries splits them into runs of
// equal entries, and the selection is replayed on positions alone. The runs
// are taken in order; while a run is taken none of its entries moves (the
// entry a step displaces stands at the lowest position left, so it is the
// run's own only when the run takes it), so the run goes in the order of
// its entries' positions when its turn comes, and each entry it takes
// swaps places with the one at the position it fills. False when the work
// space cannot be had.
class RunSelection
{
  public:
    RunSelection(QxgmModeRecord *list, ULONG count) : list_(list), count_(count)
    {
        work_ = static_cast<ULONG *>(QxgmAllocatePool(0, kArrays * count * sizeof(ULONG), QXGM_POOL_TAG));
    }
    ~RunSelection()
    {
        if (work_)
            QxgmFreePool(work_);
    }
    RunSelection(const RunSelection &) = delete;
    RunSelection &operator=(const RunSelection &) = delete;

    bool Sort()
    {
        if (!work_)
            return false;
        // order: the entries by value, equal ones by position; at: the entry
        // first at each position, as the replay moves them; place: where
        // each entry stands now.
        ULONG *order = work_, *at = order + count_, *place = at + count_;
        for (ULONG n = 0; n < count_; n++)
            order[n] = at[n] = place[n] = n;
        std::sort(order, order + count_, [this](ULONG a, ULONG b) {
            return Less(list_[a], list_[b]) || (!Less(list_[b], list_[a]) && a < b);
        });
        const auto byPlace = [place](ULONG a, ULONG b) { return place[a] < place[b]; };
        for (ULONG i = 0; i < count_;) {
            ULONG end = i + 1;
            while (end < count_ && SameMode(list_[order[i]], list_[order[end]]))
                end++;
            if (end - i > 1)
                std::sort(order + i, order + end, byPlace);
            for (; i < end; i++) {
                const ULONG taken = order[i], from = place[taken];
                if (from == i)
                    continue;
                const ULONG displaced = at[i];
                at[from] = displaced;
                place[displaced] = from;
                at[i] = taken;
                place[taken] = i;
            }
        }
        // Each entry moves once, cycle by cycle: position n takes the entry
        // first at at[n].
        for (ULONG n = 0; n < count_; n++) {
            if (at[n] == n)
                continue;
            const QxgmModeRecord first = list_[n];
            ULONG to = n;
            while (at[to] != n) {
                const ULONG from = at[to];
                list_[to] = list_[from];
                at[to] = to;
                to = from;
            }
            list_[to] = first;
            at[to] = to;
        }
        return true;
    }

  private:
    static constexpr ULONG kArrays = 3;
    QxgmModeRecord *list_;
    ULONG count_;
    ULONG *work_ = nullptr;
};

// Of two equal entries, whether the earlier goes; the one kept takes what
// the rules give it of the other.
bool MergeEqual(QxgmModeRecord &earlier, QxgmModeRecord &later)
{
    if (earlier.origin != later.origin) {
        const bool removeEarlier = (later.origin & QXGM_ORIGIN_PREFERRED) != 0;
        if (removeEarlier)
            TakeUnions(later, earlier);
        else
            TakeUnions(earlier, later);
        return removeEarlier;
    }
    if (earlier.flags & QXGM_MODE_DETAILED_TIMING)
        return false;
    if (later.flags & QXGM_MODE_DETAILED_TIMING)
        return true;
    if (earlier.biosRefreshRate > later.biosRefreshRate) {
        TakeUnions(later, earlier);
        return true;
    }
    TakeUnions(earlier, later);
    return false;
}

} // namespace

VOID QxgmSortModes(QxgmModeRecord *list, ULONG count)
{
    if (count <= kPlainSortEntries) {
        SelectionSort(list, count);
        return;
    }
    RunSelection selection(list, count);
    if (!selection.Sort())
        SelectionSort(list, count);
}

ULONG QxgmRemoveDuplicateModes(QxgmModeRecord *list, ULONG count)
{
    // Equal entries of the sorted list are neighbours: each run folds into
    // one, the earlier against the next in turn.
    ULONG kept = 0;
    for (ULONG i = 0; i < count; i++) {
        if (kept != 0 && SameMode(list[kept - 1], list[i])) {
            if (MergeEqual(list[kept - 1], list[i]))
                list[kept - 1] = list[i];
            continue;
        }
        if (kept != i)
            list[kept] = list[i];
        kept++;
    }
    if (kept < count)
        std::memset(list + kept, 0, (count - kept) * sizeof *list);
    return kept;
}

ULONG QxgmMergeNearModes(QxgmModeRecord *list, ULONG count)
{
    // One pass: the last entry kept meets each next one in turn; of a near
    // pair one survives in its place, with what it takes of the other.
    ULONG kept = 0;
    for (ULONG i = 0; i < count; i++) {
        QxgmModeRecord &later = list[i];
        if (kept != 0) {
            QxgmModeRecord &earlier = list[kept - 1];
            const bool near = earlier.width == later.width && earlier.height == later.height &&
                              later.refreshRate - earlier.refreshRate < 50 &&
                              ((earlier.origin | later.origin) & QXGM_ORIGIN_NEAR);
            if (near) {
                if (later.origin & QXGM_ORIGIN_NEAR) {
                    TakeUnions(earlier, later);
                } else {
                    TakeUnions(later, earlier);
                    earlier = later;
                }
                continue;
            }
        }
        if (kept != i)
            list[kept] = later;
        kept++;
    }
    if (kept < count)
        std::memset(list + kept, 0, (count - kept) * sizeof *list);
    return kept;
}

// ---- Building ----

ULONG QxgmNormalizeRefreshRate(QxgmAdapter *, ULONG refresh, ULONG)
{
    return refresh;
}

ULONG QxgmStoreDetailedTiming(QxgmAdapter *, QxgmDeviceRecord *, const ULONG *input, QxgmStoredTiming *slot)
{
    if (!input || !slot)
        return 0;
    static const UCHAR kFrom[QXGM_DETAILED_TIMING_WORDS] = {0,  1, 2, 3, 14, 16, 15, 17, 18, 19, 21,
                                                            20, 4, 5, 6, 7,  8,  9,  11, 10, 12, 13};
    std::memset(slot->words, 0, sizeof slot->words);
    slot->words[0] = QXGM_DETAILED_TIMING_WORDS * 4;
    for (ULONG i = 1; i < QXGM_DETAILED_TIMING_WORDS; i++)
        slot->words[i] = input[kFrom[i]];
    return 1;
}

VOID QxgmDetailedTimingToModeRecord(QxgmAdapter *, const QxgmDeviceRecord *record, const ULONG *timing,
                                    QxgmModeRecord *out)
{
    std::memset(out, 0, sizeof *out);
    out->width = timing[20];
    out->height = timing[21];
    out->refreshRate = out->biosRefreshRate =
        timing[9] ? timing[10] * 100000 / 1001 : timing[10] * 100000 / 1000;
    out->scanMask = timing[11] ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    out->origin = 1;
    out->deviceBit = record->deviceBit;
    out->formatMask = QXGM_FORMAT_ALL;
    out->biosWord1 = 1;
    out->flags = QXGM_MODE_DETAILED_TIMING;
}

ULONG QxgmAppendCustomModes(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG count,
                            const QxgmCustomModeEntry *table, QxgmModeRecord *list, ULONG index,
                            const QxgmModeList *bios)
{
    QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, record->deviceBit);
    if (!modes)
        return index;
    if (!record->customModesOn)
        return modes->modes.count;
    modes->customCount = 0;
    ULONG n = index, appended = 0;
    for (ULONG i = 0; table && i < count; i++) {
        const QxgmCustomModeEntry &entry = table[i];
        if (entry.sequence == 0)
            continue;
        QxgmModeRecord mode;
        std::memset(&mode, 0, sizeof mode);
        mode.width = entry.size >> 16;
        mode.height = entry.size & 0xFFFF;
        mode.refreshRate = mode.biosRefreshRate = entry.refresh;
        mode.origin = 1;
        mode.deviceBit = record->deviceBit;
        mode.flags = QXGM_MODE_CUSTOM;
        if (record->deviceBit == QXGM_DEVICE_HDTV) {
            QxgmFormatDefaultSize(adapter, record, entry.key, &mode.baseSize);
            mode.scanMask = InterlacedHdtvFormat(entry.key) ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
        } else if (record->flags & QXGM_DEVFLAG_MONITOR_KEYED) {
            const ULONG base = entry.key & 0xFF;
            mode.scanMask = (entry.key >> 8) & 0xFF;
            if (bios && base < bios->count) {
                mode.baseSize = DeviceModePacked(bios->entries[base]);
                if (bios->entries[base].flags & QXGM_MODE_BASE_TIMING)
                    mode.flags |= QXGM_MODE_BASE_TIMING;
            }
        }
        mode.formatMask = FormatMaskOfBytes(entry.bytesPerPixel);
        if (appended) {
            QxgmModeRecord &last = list[n - 1];
            if (SameMode(last, mode) && last.scanMask == mode.scanMask &&
                last.formatMask != mode.formatMask) {
                last.formatMask |= mode.formatMask;
                continue;
            }
        }
        list[n++] = mode;
        appended++;
    }
    modes->customCount = appended;
    return n;
}

namespace
{

// The combined list of a mode list and a monitor list: both, sorted, near
// duplicates merged. FALSE when its array could not be allocated.
BOOLEAN CombineModes(const QxgmModeList &modes, const QxgmModeList &monitor, QxgmModeList *out)
{
    out->count = 0;
    out->entries = nullptr;
    const ULONG count = modes.count + monitor.count;
    if (count == 0)
        return TRUE;
    QxgmModeRecord *list = QxgmAllocateModes(count);
    if (!list)
        return FALSE;
    if (modes.count)
        std::memcpy(list, modes.entries, modes.count * sizeof *list);
    if (monitor.count)
        std::memcpy(list + modes.count, monitor.entries, monitor.count * sizeof *list);
    QxgmSortModes(list, count);
    const ULONG merged = QxgmMergeNearModes(list, count);
    if (merged == 0) {
        QxgmFreePool(list);
        return TRUE;
    }
    out->count = merged;
    out->entries = list;
    return TRUE;
}

// The BIOS's entries of the device, converted; FALSE on an allocation
// failure (nothing allocated then).
BOOLEAN ReadBiosList(QxgmAdapter *adapter, ULONG bit, QxgmModeList *out)
{
    out->count = 0;
    out->entries = nullptr;
    PVOID bios = adapter->Hw.BiosHandle;
    ULONG size = 0;
    if (!bios || CBiosGetDeviceModeListBufferSize(bios, bit, &size) != CBIOS_SUCCESS)
        return TRUE;
    ULONG entries = size / kDeviceBiosEntryBytes;
    if (entries == 0)
        return TRUE;
    if (entries > kMaxEntries)
        entries = kMaxEntries;
    size = entries * kDeviceBiosEntryBytes;
    auto *buffer = static_cast<ULONG *>(QxgmAllocatePool(0, size, QXGM_POOL_TAG));
    if (!buffer)
        return FALSE;
    std::memset(buffer, 0, size);
    buffer[0] = kDeviceBiosEntryBytes;
    ULONG returned = size;
    if (CBiosGetDeviceModeList(bios, bit, buffer, &returned) != CBIOS_SUCCESS)
        returned = 0;
    // Only what the buffer holds counts.
    entries = (returned < size ? returned : size) / kDeviceBiosEntryBytes;
    QxgmModeRecord *list = entries ? QxgmAllocateModes(entries) : nullptr;
    if (entries && !list) {
        QxgmFreePool(buffer);
        return FALSE;
    }
    const bool quirk = adapter->Hw.Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_B;
    for (ULONG i = 0; i < entries; i++) {
        QxgmModeRecord &mode = list[i];
        QxgmConvertBiosEntry(buffer + i * (kDeviceBiosEntryBytes / 4), &mode);
        // A panel of these boards reports its 60 Hz as a near value.
        if (quirk && bit == QXGM_DEVICE_LCD && mode.refreshRate > 5900 && mode.refreshRate < 6200 &&
            mode.refreshRate != 6000)
            mode.refreshRate = 6000;
    }
    QxgmFreePool(buffer);
    out->count = entries;
    out->entries = list;
    return TRUE;
}

} // namespace

VOID QxgmBuildCombinedModeList(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmDeviceModes *modes = record ? QxgmGetDeviceModes(adapter, record->deviceBit) : nullptr;
    QxgmModeList combined;
    if (!modes || !CombineModes(modes->modes, modes->monitor, &combined))
        return; // the previous combined list stays
    QxgmFreeModeList(&modes->combined);
    modes->combined = combined;
}

ULONG QxgmBuildDeviceModeList(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmDeviceModes *modes = record ? QxgmGetDeviceModes(adapter, record->deviceBit) : nullptr;
    if (!modes)
        return 1;
    const BOOLEAN held = QxgmAcquireModeMutex(adapter, TRUE);
    const ULONG bit = record->deviceBit;
    QxgmModeState &state = adapter->Display.Modes;
    const ULONG name = record->nameIndex < QXGM_DISPLAY_DEVICE_COUNT ? record->nameIndex : 0;
    const QxgmCustomModeTable &table = state.customModes[name];
    ULONG custom = 0;
    if (record->customModesOn && table.entries)
        custom = table.count < QXGM_CUSTOM_MODES_MAX ? table.count : QXGM_CUSTOM_MODES_MAX;
    const QxgmStoredTiming &stored = state.storedTimings[name];
    const bool timing = (record->flags & QXGM_DEVFLAG_DETAILED_TIMING) && stored.valid;

    QxgmModeList bios;
    QxgmModeRecord *list = nullptr;
    bool read = ReadBiosList(adapter, bit, &bios);
    const ULONG capacity = bios.count + custom + (timing ? 1 : 0);
    if (read && capacity) {
        list = QxgmAllocateModes(capacity);
        read = list != nullptr;
    }
    if (!read) {
        // A failed allocation keeps the previous lists.
        QxgmFreeModeList(&bios);
        if (held)
            QxgmReleaseModeMutex(adapter);
        return 1;
    }
    if (bios.count)
        std::memcpy(list, bios.entries, bios.count * sizeof *list);

    ULONG count = QxgmPruneModes(adapter, list, bios.count);
    const ULONG customBefore = modes->customCount;
    if (record->customModesOn)
        count = QxgmAppendCustomModes(adapter, record, custom, table.entries, list, count, &bios);
    if (timing)
        QxgmDetailedTimingToModeRecord(adapter, record, stored.words, &list[count++]);
    QxgmSortModes(list, count);
    count = QxgmRemoveDuplicateModes(list, count);

    // The three lists are replaced together: the combined one is made
    // before anything is given up.
    QxgmModeList built = {count, count ? list : nullptr};
    if (!count && list)
        QxgmFreePool(list);
    QxgmModeList combined;
    if (!CombineModes(built, modes->monitor, &combined)) {
        QxgmFreeModeList(&built);
        QxgmFreeModeList(&bios);
        modes->customCount = customBefore;
        if (held)
            QxgmReleaseModeMutex(adapter);
        return 1;
    }
    QxgmFreeModeList(&modes->modes);
    QxgmFreeModeList(&modes->bios);
    QxgmFreeModeList(&modes->combined);
    modes->modes = built;
    modes->bios = bios;
    modes->combined = combined;
    if (held)
        QxgmReleaseModeMutex(adapter);
    return 1;
}

// ---- Look-ups ----

ULONG QxgmFindDeviceMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG size, ULONG refresh,
                         ULONG interlaced, ULONG options, PULONG index)
{
    const QxgmDeviceModes *modes = record ? QxgmGetDeviceModes(adapter, record->deviceBit) : nullptr;
    if (!modes)
        return 0;
    const QxgmModeList &list = modes->combined;
    const ULONG scan = interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    const bool baseOnly = (options & QXGM_FIND_BASE_ONLY) && (record->flags & QXGM_DEVFLAG_MONITOR_KEYED);
    LONG chosen = -1, before = -1, lastMatch = -1;
    ULONG choices = 0;
    for (ULONG i = 0; i < list.count; i++) {
        const QxgmModeRecord &mode = list.entries[i];
        if ((options & QXGM_FIND_SKIP_CUSTOM) && (mode.flags & QXGM_MODE_CUSTOM))
            continue;
        if (baseOnly && !(mode.flags & QXGM_MODE_BASE_TIMING) && (!Covers(mode, size) || choices >= 2))
            continue;
        if (!(options & QXGM_FIND_ANY_REFRESH) && (mode.refreshRate != refresh || !(mode.scanMask & scan)))
            continue;
        lastMatch = static_cast<LONG>(i);
        if ((options & QXGM_FIND_LAST_COVERING) && Covers(mode, size)) {
            before = chosen;
            chosen = static_cast<LONG>(i);
            choices++;
        } else if ((options & QXGM_FIND_FIRST_COVERING) && Covers(mode, size)) {
            chosen = static_cast<LONG>(i);
            choices++;
            break;
        } else if ((options & QXGM_FIND_LAST_FITTING) && Fits(mode, size)) {
            chosen = static_cast<LONG>(i);
            choices++;
        }
    }
    if (chosen < 0) {
        if ((record->flags & QXGM_DEVFLAG_FOLLOWS_SOURCE) || (record->timingFlags & 1))
            return size;
        chosen = lastMatch;
    }
    if ((options & QXGM_FIND_LAST_COVERING) && before >= 0 && (list.entries[before].flags & QXGM_MODE_CUSTOM))
        chosen = before;
    if (chosen < 0)
        return 0;
    if (index)
        *index = static_cast<ULONG>(chosen);
    return DeviceModePacked(list.entries[chosen]);
}

ULONG QxgmFindLargestFittingMode(QxgmAdapter *, const QxgmModeRecord *list, ULONG count, ULONG size,
                                 ULONG refresh, ULONG interlaced, ULONG options)
{
    if (!(options & QXGM_FIND_LAST_FITTING) || !list)
        return 0;
    const ULONG scan = interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    LONG best = -1;
    ULONG bestWidth = 0, bestHeight = 0;
    for (ULONG i = 0; i < count; i++) {
        const QxgmModeRecord &mode = list[i];
        if ((options & QXGM_FIND_SKIP_CUSTOM) && (mode.flags & QXGM_MODE_CUSTOM))
            continue;
        if ((options & QXGM_FIND_BASE_ONLY) && !(mode.flags & QXGM_MODE_BASE_TIMING))
            continue;
        if (mode.refreshRate != refresh || !(mode.scanMask & scan) || !Fits(mode, size))
            continue;
        const ULONG dw = (size >> 16) - mode.width, dh = (size & 0xFFFF) - mode.height;
        if (best < 0 || dw < bestWidth || (dw == bestWidth && dh <= bestHeight)) {
            best = static_cast<LONG>(i);
            bestWidth = dw;
            bestHeight = dh;
        }
    }
    return best < 0 ? 0 : DeviceModePacked(list[best]);
}

ULONG QxgmFindClosestRefresh(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG size, ULONG refresh)
{
    const QxgmDeviceModes *modes = record ? QxgmGetDeviceModes(adapter, record->deviceBit) : nullptr;
    if (!modes || modes->combined.count == 0)
        return 0;
    const QxgmModeList &list = modes->combined;
    LONG best = -1;
    ULONG bestDistance = 0;
    for (ULONG i = 0; i < list.count; i++) {
        const QxgmModeRecord &mode = list.entries[i];
        if (DeviceModePacked(mode) != size)
            continue;
        const ULONG distance =
            mode.refreshRate > refresh ? mode.refreshRate - refresh : refresh - mode.refreshRate;
        if (best < 0 || distance <= bestDistance) {
            best = static_cast<LONG>(i);
            bestDistance = distance;
        }
    }
    return list.entries[best < 0 ? 0 : best].biosRefreshRate;
}

ULONG QxgmFindModeIndex(const QxgmModeRecord *list, ULONG count, const QxgmModeRecord *request, PULONG index)
{
    for (ULONG i = 0; list && request && i < count; i++)
        if (SameMode(list[i], *request) && (list[i].scanMask & request->scanMask)) {
            if (index)
                *index = i;
            return 1;
        }
    if (index)
        *index = 0;
    return 0;
}

ULONG QxgmGetModeIndex(QxgmAdapter *, const QxgmModeRecord *list, ULONG count, const QxgmModeRecord *request)
{
    ULONG index = 0;
    return QxgmFindModeIndex(list, count, request, &index) ? index : count;
}

ULONG QxgmModeSmaller(ULONG a, ULONG b)
{
    return (b >> 16) < (a >> 16) || (b & 0xFFFF) < (a & 0xFFFF) ? 1 : 0;
}

ULONG QxgmMinSize(ULONG a, ULONG b)
{
    const ULONG width = (a >> 16) < (b >> 16) ? a >> 16 : b >> 16;
    const ULONG height = (a & 0xFFFF) < (b & 0xFFFF) ? a & 0xFFFF : b & 0xFFFF;
    return width << 16 | height;
}

ULONG QxgmLargestDeviceMode(QxgmAdapter *adapter, ULONG bit)
{
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit);
    if (!modes || modes->modes.count == 0)
        return 0;
    return DeviceModePacked(modes->modes.entries[modes->modes.count - 1]);
}

ULONG QxgmFindLargestActiveDevice(QxgmAdapter *adapter)
{
    if (!adapter)
        return 0;
    const QxgmDisplayState &display = adapter->Display;
    const ULONG devices = display.FirstModeSetDone ? display.DisplayDevices : display.DisplayOutsPreferred;
    ULONG best = 0, bestSize = 0;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        if (!(devices & bit))
            continue;
        const ULONG size = QxgmLargestDeviceMode(adapter, bit);
        if (size && size > bestSize) {
            best = bit;
            bestSize = size;
        }
    }
    return best;
}

VOID QxgmSyncDviRefresh(QxgmAdapter *adapter, ULONG deviceBit)
{
    PCWSTR name = nullptr;
    switch (deviceBit) {
    case QXGM_DEVICE_DVI:
        name = u"DVIRefresh";
        break;
    case QXGM_DEVICE_DVI2:
        name = u"DVI2Refresh";
        break;
    case QXGM_DEVICE_DVI3:
        name = u"DVI3Refresh";
        break;
    case QXGM_DEVICE_DVI4:
        name = u"DVI4Refresh";
        break;
    case QXGM_DEVICE_DP5:
        name = u"DP5Refresh";
        break;
    default:
        return;
    }
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, deviceBit);
    if (!record ||
        (adapter->Display.FirstModeSetDone && (adapter->Display.Modes.initialisedDevices & deviceBit)))
        return;
    ULONG value = 0;
    if (QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &value, sizeof value) == 0) {
        record->refreshOverride = value;
        return;
    }
    record->refreshOverride = record->nativeRefresh;
    QxgmSetRegistryParameter(adapter, name, &record->refreshOverride, sizeof record->refreshOverride);
}

VOID QxgmDeviceHook(QxgmDeviceRecord *) {}

// ---- Display mode records ----

VOID QxgmFormatToDisplayMode(QxgmAdapter *adapter, ULONG format, QxgmDisplayModeRecord *out)
{
    const QxgmDeviceRecord *hdtv = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    const ULONG iga = hdtv ? hdtv->igaIndex : 0;
    const ULONG size = QxgmHdtvFormatSize(adapter, format);
    out->words[QXGM_DMR_BPP] = QxgmSourceBitsPerPixel(adapter, iga < 2 ? iga : 0);
    out->words[QXGM_DMR_WIDTH] = size >> 16;
    out->words[QXGM_DMR_HEIGHT] = size & 0xFFFF;
    out->words[QXGM_DMR_FLAGS] = InterlacedHdtvFormat(format) ? 2 : 0;
    out->words[QXGM_DMR_REFRESH] = QxgmHdtvFormatRefresh(adapter, format) * 100;
}

VOID QxgmTimingToDisplayMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const UCHAR *timing,
                             QxgmDisplayModeRecord *out)
{
    USHORT width = 0, height = 0, refresh = 0;
    std::memcpy(&width, timing + 4, 2);
    std::memcpy(&height, timing + 6, 2);
    std::memcpy(&refresh, timing + 10, 2);
    const ULONG iga = record ? record->igaIndex : 0;
    out->words[QXGM_DMR_BPP] = QxgmSourceBitsPerPixel(adapter, iga < 2 ? iga : 0);
    out->words[QXGM_DMR_WIDTH] = width;
    out->words[QXGM_DMR_HEIGHT] = height;
    out->words[QXGM_DMR_FLAGS] = timing[8] ? 2 : 0;
    out->words[QXGM_DMR_REFRESH] = refresh;
}

ULONG QxgmIsTimingInSourceList(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const UCHAR *timing)
{
    if (!record || !timing)
        return 0;
    QxgmDisplayModeRecord mode;
    std::memset(&mode, 0, sizeof mode);
    QxgmTimingToDisplayMode(adapter, record, timing, &mode);
    return QxgmIsModeInSourceList(adapter, record->igaIndex < 2 ? record->igaIndex : 0, &mode);
}

VOID QxgmDetailedTimingToDisplayMode(QxgmAdapter *, const ULONG *timing, QxgmDisplayModeRecord *out)
{
    std::memset(out, 0, sizeof *out);
    out->words[QXGM_DMR_BPP] = 32;
    out->words[QXGM_DMR_WIDTH] = timing[12];
    out->words[QXGM_DMR_HEIGHT] = timing[13];
    out->words[QXGM_DMR_FLAGS] = timing[20] ? 2 : 0;
    out->words[QXGM_DMR_REFRESH] = timing[19] ? timing[21] * 100000 / 1001 : timing[21] * 100000 / 1000;
}
