// The adapter's mode list (what the IGAs can program, read once at start)
// and each source's list of the modes every device it shows can display,
// rebuilt only when the devices or the topology it was built for change;
// the classic mode query over them.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"

namespace
{

// Each BIOS mode entry is 11 ULONGs. This size gives the entry count, the step through the buffer
// and the value handed to the BIOS in its first ULONG.
constexpr ULONG kSourceBiosEntryBytes = 44;
// The same limit acts in two ways: a longer BIOS list is cut to it, while a source list that might
// need more room is not built at all and the old one stays.
constexpr ULONG kMaxAdapterModes = 0x10000;
constexpr ULONG kHdmiClass = 0x7208; // HDTV, HDMI1-4
constexpr ULONG kDeviceBits = QXGM_DEVICE_DP5 | (QXGM_DEVICE_DP5 - 1); // CRT up to DP5

const QxgmModeList *DeviceList(QxgmAdapter *adapter, ULONG bit)
{
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit);
    return modes ? &modes->modes : nullptr;
}

bool Multi(ULONG devices)
{
    // Clearing the lowest set bit leaves something only when a second bit was set: 6 & 5 is 4, so
    // two devices; 4 & 3 is 0, so one. No devices also gives false.
    return (devices & (devices - 1)) != 0;
}

// Does every entry of the list come in order of width? The lists the
// driver builds do; an entry narrower than a mode can neither match nor
// cover it, so a search in such a list starts at the mode's width.
bool SortedByWidth(const QxgmModeList *list)
{
    // A null list, or one with fewer than two entries, counts as sorted. That does no harm,
    // because the searches test for null before they use the order.
    for (ULONG i = 1; list && i < list->count; i++)
        if (list->entries[i - 1].width > list->entries[i].width)
            return false;
    return true;
}

// The first entry of a list in width order at least 'width' wide: the
// range halves by its count alone, a fixed number of steps for a list.
ULONG FirstAtLeastAsWide(const QxgmModeList &list, ULONG width)
{
    if (list.count == 0)
        return 0;
    const QxgmModeRecord *base = list.entries;
    // For widths 640, 800, 1024, 1280 and a wanted 1000, half is 2 and 800 is too narrow, so base
    // moves to 1024; then half is 1 and 1024 is wide enough, so base stays and the result is 2.
    for (ULONG n = list.count; n > 1;) {
        const ULONG half = n / 2;
        base = base[half - 1].width < width ? base + half : base;
        n -= half;
    }
    // The loop ends on one candidate that may itself be too narrow. Then the index after it is
    // returned, which equals the count when no entry is wide enough, so the caller's loop doesn't
    // run.
    return static_cast<ULONG>(base - list.entries) + (base->width < width ? 1 : 0);
}

// Where the search of the list for the mode starts: 0 unless the list is
// known to be in width order.
ULONG SearchStart(const QxgmModeList &list, const QxgmModeRecord &mode, bool byWidth)
{
    return byWidth ? FirstAtLeastAsWide(list, mode.width) : 0;
}

// The covering rule of one device: an entry of the device's list shows the
// mode; the accepted scan types go to *scan.
bool Covered(const QxgmModeList *list, const QxgmDeviceRecord &record, const QxgmModeRecord &mode, bool multi,
             bool anyRefresh, bool byWidth, PULONG scan)
{
    if (!list)
        return false;
    // The first entry that matches or covers decides, so list order affects which scan types are
    // reported. When nothing fits, *scan keeps the value it came in with.
    for (ULONG i = SearchStart(*list, mode, byWidth); i < list->count; i++) {
        const QxgmModeRecord &entry = list->entries[i];
        const bool refreshOk = anyRefresh || entry.refreshRate == mode.refreshRate;
        const ULONG common = entry.scanMask & mode.scanMask;
        if (entry.width == mode.width && entry.height == mode.height && refreshOk && common) {
            *scan = common;
            return true;
        }
        // For a device flagged as monitor keyed, a larger entry may stand in for the mode only if
        // the mode came from that device or the entry is a base timing. An exact match above
        // doesn't need this.
        const bool qualifies = !(record.flags & QXGM_DEVFLAG_MONITOR_KEYED) ||
                               (mode.deviceBit & record.deviceBit) || (entry.flags & QXGM_MODE_BASE_TIMING);
        if (!qualifies || entry.width < mode.width || entry.height < mode.height || !refreshOk)
            continue;
        // A larger entry is enough here: 1920x1080 covers 1280x720 at the same refresh rate, or at
        // another rate when anyRefresh is set.
        if (common) {
            *scan = common;
            return true;
        }
        // With no scan type in common, a single device still accepts a mode of origin 0, and the
        // result carries the entry's scan types in place of the mode's.
        if (!multi && mode.origin == 0) {
            *scan = entry.scanMask;
            return true;
        }
    }
    return false;
}

// Empty is a finished build with no modes, so it replaces the old list and its key is recorded.
// NoMemory means nothing was built, so both must stay as they were.
enum class SourceBuild { List, Empty, NoMemory };
SourceBuild BuildSourceList(QxgmAdapter *adapter, ULONG source, const QxgmSourceListKey *key, ULONG filter,
                            PULONG countOut, QxgmModeRecord **listOut);

// What the mode tests read of each device a list is built for, looked up
// once per build: its record, its mode list, the list of the device its
// record names (which covers the mode) and whether that list may be
// searched from the mode's width.
struct ShownDevice {
    ULONG bit;
    const QxgmDeviceRecord *record;
    // Both pointers refer to lists held elsewhere and may be null. The set owns nothing and is
    // meant to live for one build or one query.
    const QxgmModeList *list, *covering;
    bool listByWidth, coveringByWidth;
};
struct ShownSet {
    // The full mask is kept beside the array because count can be smaller: filling stops at the
    // first device without a record.
    ULONG devices;
    ULONG count;
    bool multi, anyRefresh, largeDesktop, known;
    ShownDevice device[QXGM_DISPLAY_DEVICE_COUNT];
};
// 'widthOrdered': the devices whose lists may be searched from a mode's width.
VOID MakeShownSet(QxgmAdapter *adapter, ULONG devices, ULONG widthOrdered, ShownSet *set);

ULONG ShownByDevices(QxgmAdapter *adapter, const QxgmModeRecord *mode, const ShownSet &set, PULONG scan);
ULONG MonitorModeUsable(QxgmAdapter *adapter, const QxgmModeRecord *mode, const ShownSet &set, PULONG scan);

bool TimingSupported(QxgmAdapter *adapter, ULONG bit, const QxgmModeRecord &mode)
{
    PVOID bios = adapter->Hw.BiosHandle;
    if (!bios)
        return false;
    // The leading 20 is the size of the record in bytes, five ULONGs of four, so it must change if
    // a field is added.
    ULONG record[5] = {20, bit, mode.width, mode.height, mode.refreshRate};
    return CBiosIsDisplayTimingSupportedByDevice(bios, record) != 0;
}

} // namespace

VOID QxgmInitModeListFilter(QxgmAdapter *adapter)
{
    // Zero leaves bit 2 clear, so the monitors' own modes are included in the source lists.
    adapter->Display.Modes.listFilter = 0;
}

VOID QxgmBuildAdapterModeList(QxgmAdapter *adapter)
{
    QxgmModeState &state = adapter->Display.Modes;
    QxgmSetDualScreenLayout(adapter);
    // The default is stored before the registry is read, so the field is defined even if the read
    // stores nothing. Both settings come before the BIOS check and so are set without a BIOS too.
    state.largeDesktop = 0;
    QxgmGetRegistryDword(adapter, u"QxGDW_LargeDesktop", &state.largeDesktop);
    PVOID bios = adapter->Hw.BiosHandle;
    ULONG size = 0;
    if (!bios || CBiosGetAdapterModeListBufferSize(bios, &size) != CBIOS_SUCCESS)
        return;
    ULONG count = size / kSourceBiosEntryBytes;
    if (count == 0)
        return;
    if (count > kMaxAdapterModes)
        count = kMaxAdapterModes;
    // The size is worked out again from the capped count so that the raw buffer and the record
    // list hold the same number of entries. At the cap it is 65536 * 44 = 2883584, well within a
    // ULONG.
    size = count * kSourceBiosEntryBytes;
    auto *buffer = static_cast<ULONG *>(QxgmAllocatePool(0, size, QXGM_POOL_TAG));
    QxgmModeRecord *list = QxgmAllocateModes(count);
    // Either allocation can fail alone, so whichever succeeded is released. The list from an
    // earlier call hasn't been touched at this point.
    if (!buffer || !list) {
        if (buffer)
            QxgmFreePool(buffer);
        if (list)
            QxgmFreePool(list);
        return;
    }
    std::memset(buffer, 0, size);
    buffer[0] = kSourceBiosEntryBytes;
    ULONG returned = size;
    // A failed query becomes zero bytes returned, which leads to a zero count and the release of
    // the new list further down.
    if (CBiosGetAdapterModeList(bios, buffer, &returned) != CBIOS_SUCCESS)
        returned = 0;
    // The smaller of the two sizes is used, so a returned size above the buffer's can't carry the
    // loop past its end. A partial last entry is dropped by the division.
    count = (returned < size ? returned : size) / kSourceBiosEntryBytes;
    for (ULONG i = 0; i < count; i++)
        QxgmConvertBiosEntry(buffer + i * (kSourceBiosEntryBytes / 4), &list[i]);
    QxgmFreePool(buffer);
    count = QxgmPruneModes(adapter, list, count);
    QxgmFreeModeList(&state.adapterModes);
    if (count == 0) {
        QxgmFreePool(list);
        return;
    }
    state.adapterModes.count = count;
    state.adapterModes.entries = list;
}

ULONG QxgmMakeSourceListKey(QxgmAdapter *adapter, ULONG primary, ULONG devices, ULONG extended, ULONG clone,
                            QxgmSourceListKey *key)
{
    // A zero primary asks for one to be chosen from the devices; QxgmRebuildSourceModeLists relies
    // on this.
    if (primary == 0)
        primary = QxgmSelectPrimaryDevices(adapter, devices);
    // Every requested device must already be initialised. One missing bit refuses the whole set,
    // and the key is left unwritten.
    if (devices == 0 || (devices & ~adapter->Display.Modes.initialisedDevices))
        return 0;
    ULONG split[2] = {0, 0};
    if (!(QxgmCheckDeviceCombination(adapter, devices, clone ? 1 : 0, split) & 0xFF))
        return 0;
    const ULONG first = split[0];
    key->Primary = primary;
    key->PrimaryNotFirst = primary != first ? 1 : 0;
    if (clone || extended) {
        // The secondary devices are what remains without the primary: devices 5 with primary 1
        // give 4. Only clone and extended keys carry them; otherwise the field is 0, so the key
        // doesn't vary with unused devices.
        key->Secondary = devices & ~primary;
        key->PrimaryIsFirst = primary == first ? 1 : 0;
    } else {
        key->Secondary = 0;
        key->PrimaryIsFirst = 0;
    }
    return 1;
}

ULONG QxgmUpdateSourceModeList(QxgmAdapter *adapter, ULONG extended, ULONG clone, ULONG source, ULONG primary,
                               ULONG devices, ULONG filter)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return 0;
    QxgmSourceListKey key;
    // The key is compared bytewise with memcmp, so all of it, including any padding, must start
    // from zero or equal keys could look different.
    std::memset(&key, 0, sizeof key);
    key.Clone = clone;
    key.Extended = extended;
    if (!QxgmMakeSourceListKey(adapter, primary, devices, extended, clone, &key))
        return 0;
    QxgmSourceListKey &current = adapter->Display.SourceListKeys[source];
    if (std::memcmp(&key, &current, sizeof key) == 0)
        return 1;
    ULONG count = 0;
    QxgmModeRecord *entries = nullptr;
    // Without memory for the new list the old one and its key stay, so the
    // next update tries again.
    if (BuildSourceList(adapter, source, &key, filter, &count, &entries) == SourceBuild::NoMemory)
        return 0;
    // An empty result also gets here: the old list is freed, and a zero count and null entries are
    // stored. The key is written last, so it describes the list that is now in place.
    QxgmModeList &list = adapter->Display.Modes.sources[source];
    QxgmFreeModeList(&list);
    list.count = count;
    list.entries = entries;
    current = key;
    return 1;
}

ULONG QxgmBuildSourceModeList(QxgmAdapter *adapter, ULONG source, const QxgmSourceListKey *key, ULONG filter,
                              PULONG countOut, QxgmModeRecord **listOut)
{
    // Callers see 0 both for an empty result and for lack of memory. On 1 the list is handed over
    // and the caller has to free it.
    return BuildSourceList(adapter, source, key, filter, countOut, listOut) == SourceBuild::List ? 1 : 0;
}

namespace
{

SourceBuild BuildSourceList(QxgmAdapter *adapter, ULONG source, const QxgmSourceListKey *key, ULONG filter,
                            PULONG countOut, QxgmModeRecord **listOut)
{
    *countOut = 0;
    *listOut = nullptr;
    const QxgmDisplayState &display = adapter->Display;
    const ULONG flags = adapter->Hw.AdapterFlags;
    ULONG shown;
    // Extended is tested first, so it wins if Clone is set as well: source 0 gets the primary and
    // any other source the secondary. Without it, every source shows the same devices.
    if (key->Extended)
        shown = source == 0 ? key->Primary : key->Secondary;
    else
        shown = key->Primary | (key->Clone ? key->Secondary : 0);
    if (flags & QXGM_AF_SIMULTANEOUS)
        shown |= QxgmSimultaneousPartners(adapter, key->Extended ? key->Primary | key->Secondary : shown);
    // The pool says whose modes are candidates, the shown set whose limits they must meet. A
    // connected device that isn't shown can thus offer modes, but they are still tested against
    // the shown ones.
    ULONG pool = shown | display.Masks.ConnectStatus;
    if ((flags & QXGM_AF_CLONEVIEW_ROTATION) && key->Clone && !key->Extended)
        shown = pool = key->Primary;

    // This is an upper bound, since each candidate adds at most one entry, and the loops below
    // write without checking for room. The sum is 64 bits wide so that adding ULONG counts can't
    // wrap.
    ULONGLONG capacity = display.Modes.adapterModes.count;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        const QxgmDeviceModes *modes = (pool & bit) ? QxgmGetDeviceModes(adapter, bit) : nullptr;
        if (modes)
            capacity += modes->modes.count + modes->monitor.count;
    }
    // Span modes may add two doubled copies of each mode, one per layout. With 100 adapter modes
    // and 60 from devices, 160 becomes 480.
    if (flags & QXGM_AF_DUAL_SCREEN_LAYOUT)
        capacity *= 3;
    if (capacity == 0)
        return SourceBuild::Empty;
    // Too many candidates are reported like a failed allocation, so QxgmUpdateSourceModeList keeps
    // the old list.
    if (capacity > kMaxAdapterModes)
        return SourceBuild::NoMemory;
    QxgmModeRecord *list = QxgmAllocateModes(static_cast<ULONG>(capacity));
    if (!list)
        return SourceBuild::NoMemory;
    ULONG count = 0;

    // The shown devices whose lists are in width order: their searches
    // start at each mode's width.
    ULONG widthOrdered = 0;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1)
        if ((shown & bit) && SortedByWidth(DeviceList(adapter, bit)))
            widthOrdered |= bit;
    ShownSet set;
    MakeShownSet(adapter, shown, widthOrdered, &set);
    const QxgmModeList &adapterModes = display.Modes.adapterModes;
    for (ULONG i = 0; i < adapterModes.count; i++) {
        const QxgmModeRecord &mode = adapterModes.entries[i];
        ULONG scan = mode.scanMask;
        // Modes without a pixel format are dropped. The accepted scan types go into a local and
        // then into the copy, so the adapter's own list stays unchanged.
        if (mode.formatMask && ShownByDevices(adapter, &mode, set, &scan)) {
            list[count] = mode;
            list[count++].scanMask = scan;
        }
    }
    const bool untested = (adapter->Hw.FeatureFlags & QXGM_FF_SIMULATOR) != 0;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        const QxgmModeList *modes = (pool & bit) ? DeviceList(adapter, bit) : nullptr;
        for (ULONG i = 0; modes && i < modes->count; i++) {
            const QxgmModeRecord &mode = modes->entries[i];
            ULONG scan = mode.scanMask;
            if (!mode.formatMask)
                continue;
            // With the simulator feature set, the devices' modes enter the list untested. The
            // adapter's modes above are tested even then.
            if (untested) {
                list[count++] = mode;
            } else if (ShownByDevices(adapter, &mode, set, &scan)) {
                list[count] = mode;
                list[count++].scanMask = scan;
            }
        }
    }
    // Monitor modes come from the shown devices only, not from the whole pool, and bit 2 of the
    // filter leaves them out.
    if (!(filter & 2) && shown) {
        for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
            const QxgmDeviceModes *modes = (shown & bit) ? QxgmGetDeviceModes(adapter, bit) : nullptr;
            for (ULONG i = 0; modes && i < modes->monitor.count; i++) {
                const QxgmModeRecord &mode = modes->monitor.entries[i];
                ULONG scan = mode.scanMask;
                if (!MonitorModeUsable(adapter, &mode, set, &scan))
                    continue;
                QxgmModeRecord &added = list[count++];
                added = mode;
                added.scanMask = scan;
                // Unlike the two loops above, which skip a mode without formats, a monitor mode is
                // kept and given all of them.
                if (!added.formatMask)
                    added.formatMask = QXGM_FORMAT_ALL;
            }
        }
    }
    // Spans are added first so that they are sorted and checked for duplicates too. Scaling comes
    // last, so duplicates are judged by the unscaled sizes and each remaining mode is widened
    // once.
    count = QxgmAddSpanModes(adapter, list, count);
    QxgmSortModes(list, count);
    count = QxgmRemoveDuplicateModes(list, count);
    if (adapter->OsVersion == 0x601)
        count = QxgmMergeNearModes(list, count);
    QxgmScaleSourceModes(adapter, list, count);
    // An empty list is freed here and the outputs keep their zero and null, so the caller has
    // nothing to release.
    if (count == 0) {
        QxgmFreePool(list);
        return SourceBuild::Empty;
    }
    *countOut = count;
    *listOut = list;
    return SourceBuild::List;
}

} // namespace

ULONG QxgmIsModeShownByDevices(QxgmAdapter *adapter, const QxgmModeRecord *mode, ULONG devices, PULONG scan)
{
    ShownSet set;
    // No device is marked as width ordered, because the order wasn't checked here; every search
    // then starts at entry 0. The result is the same, only slower.
    MakeShownSet(adapter, devices, 0, &set);
    return ShownByDevices(adapter, mode, set, scan);
}

namespace
{

VOID MakeShownSet(QxgmAdapter *adapter, ULONG devices, ULONG widthOrdered, ShownSet *set)
{
    set->devices = devices;
    set->count = 0;
    set->multi = Multi(devices);
    set->anyRefresh = set->multi && adapter->OsVersion == 0x601;
    set->largeDesktop = adapter->Display.Modes.largeDesktop != 0;
    set->known = true;
    for (ULONG rest = devices & kDeviceBits; rest; rest &= rest - 1) {
        // This isolates the lowest set bit: 12 gives 4, then rest becomes 8 and gives 8. Devices
        // are therefore stored in rising bit order.
        const ULONG bit = rest & (~rest + 1);
        const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
        if (!record) {
            set->known = false; // no mode is shown
            return;
        }
        const bool byWidth = (widthOrdered & bit) != 0;
        // The covering list may belong to another device, whose order wasn't checked, so the width
        // search is allowed on it only when the record names this same device.
        set->device[set->count++] = {bit,
                                     record,
                                     DeviceList(adapter, bit),
                                     DeviceList(adapter, record->deviceBit),
                                     byWidth,
                                     byWidth && record->deviceBit == bit};
    }
}

ULONG ShownByDevices(QxgmAdapter *adapter, const QxgmModeRecord *mode, const ShownSet &set, PULONG scan)
{
    const bool multi = set.multi;
    // Refresh rates are in hundredths of a hertz, so the limit of 15000 is 150 Hz. These checks
    // hold even for a large desktop.
    if (mode->refreshRate == 0 || mode->refreshRate > 15000 || mode->width == 0 || mode->height == 0)
        return 0;
    // The large desktop setting skips every device test, including the one for a missing record,
    // and leaves *scan as it was.
    if (set.largeDesktop)
        return 1;
    if (set.devices == 0)
        return 0;
    for (ULONG d = 0; d < set.count; d++) {
        const ShownDevice &device = set.device[d];
        const QxgmDeviceRecord *record = device.record;
        // A device isn't asked about a mode that came from it; the other devices in the set still
        // are.
        if (mode->deviceBit == device.bit)
            continue;
        // When shown alone, such a device needs an exact entry with a shared scan type. Together
        // with others it falls through to the rules below.
        if ((record->flags & QXGM_DEVFLAG_LISTED_ONLY) && !multi) {
            const QxgmModeList *list = device.list;
            bool found = false;
            const ULONG first = list ? SearchStart(*list, *mode, device.listByWidth) : 0;
            for (ULONG i = first; list && i < list->count && !found; i++) {
                const QxgmModeRecord &entry = list->entries[i];
                const ULONG common = entry.scanMask & mode->scanMask;
                if (entry.width == mode->width && entry.height == mode->height &&
                    entry.refreshRate == mode->refreshRate && common) {
                    *scan = common;
                    found = true;
                }
            }
            if (!found)
                return 0;
            continue;
        }
        if (!(record->flags & QXGM_DEVFLAG_COVERING))
            return 0;
        // These devices skip the list search. With a valid EDID the BIOS must support the timing,
        // and a missing BIOS handle counts as a refusal; without a valid EDID the mode passes.
        if (record->flags & QXGM_DEVFLAG_FOLLOWS_SOURCE) {
            if (record->edidValid && !TimingSupported(adapter, device.bit, *mode))
                return 0;
            continue;
        }
        if (!Covered(device.covering, *record, *mode, multi, set.anyRefresh, device.coveringByWidth, scan))
            return 0;
    }
    return set.known ? 1 : 0;
}

} // namespace

ULONG QxgmIsMonitorModeUsable(QxgmAdapter *adapter, ULONG devices, const QxgmModeRecord *mode, PULONG scan)
{
    ShownSet set;
    MakeShownSet(adapter, devices, 0, &set);
    return MonitorModeUsable(adapter, mode, set, scan);
}

namespace
{

ULONG MonitorModeUsable(QxgmAdapter *adapter, const QxgmModeRecord *mode, const ShownSet &set, PULONG scan)
{
    if (mode->width == 656 && mode->height == 496)
        return 0;
    // A single device takes its monitor's modes without a list search, and *scan stays as passed
    // in.
    if (set.devices && !set.multi)
        return 1;
    for (ULONG rest = set.devices & kDeviceBits; rest; rest &= rest - 1) {
        const ULONG bit = rest & (~rest + 1);
        // The size is packed with width in the high 16 bits and height in the low 16, so 1920x1080
        // is 0x07800438. The mode must fit within this size on every device before the full test
        // runs.
        const ULONG largest = QxgmLargestDeviceMode(adapter, bit);
        if ((largest >> 16) < mode->width || (largest & 0xFFFF) < mode->height)
            return 0;
    }
    ULONG own = *scan;
    const ULONG shown = ShownByDevices(adapter, mode, set, &own);
    *scan = own;
    return shown;
}

} // namespace

ULONG QxgmSelectDefaultSourceMode(QxgmAdapter *adapter, const QxgmModeRecord *list, ULONG count, ULONG source,
                                  ULONG devices, ULONG primary, ULONG extended, PULONG bitsPerPixel)
{
    // An empty list also returns 0, which looks like the first index, and bitsPerPixel isn't
    // written, so the caller must check the count itself.
    if (count == 0 || !list)
        return 0;
    ULONG saved[22];
    std::memset(saved, 0, sizeof saved);
    // From the saved mode this uses word 0 as bits per pixel, 2 and 3 as width and height, 4 as
    // flags with bit 2 for interlaced, and 5 as refresh rate.
    if (QxgmLoadSourceMode(adapter, source, saved, devices, primary, extended)) {
        QxgmModeRecord wanted;
        std::memset(&wanted, 0, sizeof wanted);
        wanted.width = saved[2];
        wanted.height = saved[3];
        wanted.refreshRate = saved[5];
        wanted.scanMask = (saved[4] & 2) ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
        ULONG index = QxgmGetModeIndex(adapter, list, count, &wanted);
        *bitsPerPixel = saved[0];
        // If the saved mode is no longer in the list, the last entry is chosen while the saved
        // colour depth is kept.
        return index < count ? index : count - 1;
    }
    *bitsPerPixel = 32;
    // This holds only when nothing but CRTs is shown. The first 1024x768 entry wins at whatever
    // refresh rate it has, whereas the HDMI branch also insists on 60 Hz.
    if (devices == QXGM_DEVICE_CRT || devices == QXGM_DEVICE_CRT2 ||
        devices == (QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2)) {
        for (ULONG i = 0; i < count; i++)
            if (list[i].width == 1024 && list[i].height == 768)
                return i;
    } else if (devices & kHdmiClass) {
        for (ULONG i = 0; i < count; i++)
            if (list[i].width == 1280 && list[i].height == 720 && list[i].refreshRate == 6000)
                return i;
    }
    return count - 1;
}

ULONG QxgmFindSourceModeIndex(QxgmAdapter *, const QxgmModeRecord *list, ULONG count,
                              const QxgmDisplayModeRecord *record)
{
    // Not found is reported as count, never as an error code, so callers must compare the index
    // with count before using it.
    if (!list || !record)
        return count;
    const ULONG scan = (record->words[QXGM_DMR_FLAGS] & 2) ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    for (ULONG i = 0; i < count; i++)
        if (list[i].width == record->words[QXGM_DMR_WIDTH] &&
            list[i].height == record->words[QXGM_DMR_HEIGHT] &&
            list[i].refreshRate == record->words[QXGM_DMR_REFRESH] && (list[i].scanMask & scan))
            return i;
    return count;
}

ULONG QxgmIsModeInSourceList(QxgmAdapter *adapter, ULONG source, const QxgmDisplayModeRecord *record)
{
    if (source >= QXGM_SOURCE_COUNT)
        return 0;
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    return list.count && QxgmFindSourceModeIndex(adapter, list.entries, list.count, record) < list.count ? 1
                                                                                                         : 0;
}

ULONG QxgmMatchSourceRefresh(QxgmAdapter *adapter, ULONG source, ULONG width, ULONG height, ULONG refresh,
                             ULONG displayFlags)
{
    if (source >= QXGM_SOURCE_COUNT)
        return refresh * 100;
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    const ULONG scan = (displayFlags & 2) ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
    const QxgmModeRecord *rounded = nullptr;
    for (ULONG i = 0; i < list.count; i++) {
        const QxgmModeRecord &mode = list.entries[i];
        if (mode.width != width || mode.height != height || !(mode.scanMask & scan))
            continue;
        // Whole hertz are matched to hundredths. A request for 59 returns 5994 at once, since 5994
        // / 100 is 59.
        if (mode.refreshRate / 100 == refresh)
            return mode.refreshRate;
        // A request for 60 only notes 5994, because (5994 + 50) / 100 is 60, and goes on looking
        // for an entry such as 6000 that matches without rounding. If several round to it, the
        // last is used.
        if ((mode.refreshRate + 50) / 100 == refresh)
            rounded = &mode;
    }
    return rounded ? rounded->refreshRate : refresh * 100;
}

VOID QxgmRebuildSourceModeLists(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return;
    const QxgmDisplayState &display = adapter->Display;
    const ULONG preferred = display.DisplayOutsPreferred;
    ULONG devices = preferred;
    // The connection mask is ignored during suspend or hibernation and when it is empty; the
    // preferred outputs are then used in full.
    if (!adapter->Power.SuspendOrHibInProgress && display.Masks.ConnectStatus)
        devices &= display.Masks.ConnectStatus;
    // Clone follows the preferred outputs, not the connected ones, so unplugging one of two leaves
    // it set.
    const ULONG clone = QxgmBitCount(preferred) == 2 ? 1 : 0;
    const ULONG extended = display.SeparateSources ? 1 : 0;
    const ULONG filter = display.Modes.listFilter;
    QxgmUpdateSourceModeList(adapter, extended, clone, source, 0, devices, filter);
    // With separate sources the other list is brought up to date as well, from the preferred
    // outputs without the connection mask.
    if (extended)
        QxgmUpdateSourceModeList(adapter, extended, clone, 1 - source, 0, preferred, filter);
}

ULONG QxgmCountSourceModes(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return 0;
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    ULONG count = 0;
    // The total must equal the number of entries QxgmEnumSourceModes writes, one per format and
    // scan type: format mask 5 with scan mask 3 gives 2 * 2 = 4.
    for (ULONG i = 0; i < list.count; i++)
        count +=
            QxgmBitCount(list.entries[i].formatMask & 0xFF) * QxgmBitCount(list.entries[i].scanMask & 3);
    return count;
}

namespace
{

struct FormatLayout {
    // bytes is the size of a pixel, bits the depth reported for each colour channel, and the three
    // masks show where the channels lie in the pixel.
    ULONG bit, bytes, bits, red, green, blue, attributes;
};
// There is one row for each of the low eight format bits, the same bits QxgmCountSourceModes
// counts. A row added or removed here must be matched there, or the count and the output differ.
const FormatLayout kFormats[] = {
    {0x01, 4, 8, 0xFF0000, 0xFF00, 0xFF, 3},
    {0x02, 2, 8, 0xF800, 0x7E0, 0x1F, 3},
    {0x04, 1, 6, 0, 0, 0, 15},
    {0x08, 4, 8, 0xFF, 0xFF00, 0xFF0000, 3},
    {0x10, 4, 10, 0x3FF00000, 0xFFC00, 0x3FF, 3},
    {0x20, 4, 10, 0x3FF, 0xFFC00, 0x3FF00000, 3},
    {0x40, 4, 10, 0x3FF, 0xFFC00, 0x3FF00000, 3},
    {0x80, 4, 8, 0xFF0000, 0xFF00, 0xFF, 3},
};

} // namespace

VOID QxgmEnumSourceModes(QxgmAdapter *adapter, ULONG source, PVOID output)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT || !output)
        return;
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    // No size is passed in, so the buffer must have room for as many entries as
    // QxgmCountSourceModes reports for the same, unchanged list.
    auto *out = static_cast<QxgmVideoModeInformation *>(output);
    for (ULONG i = 0; i < list.count; i++) {
        const QxgmModeRecord &mode = list.entries[i];
        for (const FormatLayout &format : kFormats) {
            if (!(mode.formatMask & format.bit))
                continue;
            for (ULONG scan = QXGM_SCAN_PROGRESSIVE; scan <= QXGM_SCAN_INTERLACED; scan <<= 1) {
                if (!(mode.scanMask & scan))
                    continue;
                QxgmVideoModeInformation &info = *out++;
                // The index already in the caller's buffer is saved across the clearing, so the
                // caller must have set it before the call.
                const ULONG modeIndex = info.ModeIndex; // the caller's
                std::memset(&info, 0, sizeof info);
                info.ModeIndex = modeIndex;
                info.Length = sizeof info;
                info.VisScreenWidth = mode.width;
                info.VisScreenHeight = mode.height;
                info.ScreenStride = format.bytes * mode.width;
                info.NumberOfPlanes = 1;
                info.BitsPerPlane = 8 * format.bytes;
                // The rate is cut to whole hertz and halved for interlaced: 6000 is reported as 60
                // or 30, and 5994 as 59 or 29.
                info.Frequency = mode.refreshRate / 100 / (scan == QXGM_SCAN_INTERLACED ? 2 : 1);
                // The physical size is a fixed 320 by 240 for every mode and isn't taken from the
                // monitor.
                info.XMillimeter = 320;
                info.YMillimeter = 240;
                info.NumberRedBits = info.NumberGreenBits = info.NumberBlueBits = format.bits;
                info.RedMask = format.red;
                info.GreenMask = format.green;
                info.BlueMask = format.blue;
                info.AttributeFlags = format.attributes;
                // The format bit tells apart entries that are otherwise alike, such as 0x01 and
                // 0x80, whose rows have the same layout.
                info.DriverSpecificAttributeFlags = format.bit;
            }
        }
    }
}
