// The functional VidPN recommendation: on a display-switch hot key, or when
// the utilities ask through D3DKMTInvalidateActiveVidPn, which devices are
// shown, on which source, and with which modes, as the paths and pinned
// modes of an empty VidPN.
//
// The utilities' request is a utility packet whose input buffer is caller
// memory: it is copied once (at most 4 KB) and every payload offset is
// checked against the copy before it is read.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/prefs/preferences.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"
#include "wire/control_records.h"

namespace
{

// Progress codes posted as the display DDI is entered and left; both posts happen whatever status
// the recommendation returns, so they stay paired.
constexpr ULONG kPostEnter = 38;
constexpr ULONG kPostExit = 39;
constexpr ULONG kMaxRequestInput = 4096;
// Written into the packet's FunctionCode once a VidPN has been filled for a utility request.
constexpr ULONG kRecommendedAnswer = 513;
// Bits of Modes.storeControl: the first is set after the pinned modes have been saved, the second
// when a hot key picks an extended topology while neither SeparateSources nor DualView is on.
constexpr ULONG kStoreSaved = 0x40000000;
constexpr ULONG kStoreExtendedHotKey = 0x80000000;

// What a request asks for.
enum Kind : ULONG {
    kEmpty = 0, // success with nothing to show
    // Default modes from the source list for a new set of devices. Both paths go on source 0.
    kNewDevices = 1,
    // The record names the mode for targetSource; a path on the other source keeps its current
    // mode. The refresh is matched to the source list before the record is checked.
    kExplicitMode = 2,
    kSourceZeroMode = 3,
    // Like an explicit mode, but the source list is not rebuilt and the refresh is taken as it
    // came, so the record must already be in the list.
    kSizeMode = 4,
    kCurrentModes = 5,
    kRestoreSaved = 6,
    kHotKey = 7,
    kSavedConfiguration = 9,
    // The current mode if the rebuilt list still has it, otherwise the default mode.
    kReapply = 10,
    kMonitorMode = 11,
};

// The copy of the utilities' input buffer, read only through checked offsets.
struct RequestInput {
    const UCHAR *bytes;
    ULONG size;

    // The subtraction form cannot wrap, where offset + length could for offsets near 4 GB. With
    // size 100, offset 96 and length 4 pass, offset 98 fails because only 2 bytes remain, and an
    // offset of 0xFFFFFFFC already fails the first test.
    bool Holds(ULONG offset, ULONG length) const { return offset <= size && length <= size - offset; }
    // Copies bytewise because a payload offset need not be aligned. On failure *out keeps its
    // former value, so callers initialise it and test the result.
    bool Word(ULONG offset, PULONG out) const
    {
        if (!Holds(offset, 4))
            return false;
        std::memcpy(out, bytes + offset, 4);
        return true;
    }
};

// One mode of a saved configuration: bits per pixel, width, height,
// refresh (1/100 Hz) and display orientation.
struct ConfigurationMode {
    ULONG bitsPerPixel, width, height, refresh, orientation;
};

struct Recommendation {
    ULONG kind;
    ULONG devices;
    ULONG primary, secondary;
    // Source indices, 0 or 1. Equal values with a secondary present mean both devices show the
    // same source.
    ULONG primarySource, secondarySource;
    // Comes from the packet's Flag and is checked against QXGM_SOURCE_COUNT before a request is
    // read. Command 177 replaces it with its own flag word; for a hot key it stays 0.
    ULONG targetSource;
    bool userMode;
    QxgmDisplayModeRecord record; // kinds 2, 3, 4, 11
    // Entry 0 belongs to the primary and entry 1 to the secondary, not to source 0 and source 1.
    ConfigurationMode configuration[2];
    ULONG extended, clone; // kinds 7 and 9
};

// The secondary's entry is used only when a secondary exists. With one device both source fields
// may be 0, and without that test the lone primary would take entry 1.
ULONG OrientationOf(const Recommendation &r, ULONG source)
{
    if (r.kind == kSavedConfiguration)
        return r.configuration[source == r.secondarySource && r.secondary ? 1 : 0].orientation;
    return r.record.words[QXGM_DMR_ORIENTATION];
}

// A depth outside 8, 16 and 32 gives 0, which ChoosePathMode takes as "no format named" and
// replaces by the lowest format bit of the list entry.
ULONG FormatBitOfDepth(ULONG bits)
{
    switch (bits) {
    case 8:
        return QXGM_FORMAT_P8;
    case 16:
        return QXGM_FORMAT_R5G6B5;
    case 32:
        return QXGM_FORMAT_A8R8G8B8;
    default:
        return 0;
    }
}

// Two's complement trick: for 12 (1100b) the negated value shares only bit 2 with it, giving 4. A
// mask of 0 gives 0, so callers can test the result for "no device".
ULONG LowestBit(ULONG mask)
{
    return mask & (~mask + 1);
}

void SetRecordMode(QxgmDisplayModeRecord *record, ULONG bits, ULONG width, ULONG height, ULONG flags,
                   ULONG refresh)
{
    record->words[QXGM_DMR_BPP] = bits;
    record->words[QXGM_DMR_WIDTH] = width;
    record->words[QXGM_DMR_HEIGHT] = height;
    record->words[QXGM_DMR_FLAGS] = flags;
    record->words[QXGM_DMR_REFRESH] = refresh;
}

// Clears the whole record first, so the orientation and the other words not set here are 0. Bit 2
// of the scan value goes into the flags word, where FromRecord reads it back as interlaced.
void CurrentModeRecord(QxgmAdapter *adapter, ULONG source, QxgmDisplayModeRecord *out)
{
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[source].mode;
    std::memset(out, 0, sizeof *out);
    SetRecordMode(out, mode.bitsPerPixel, mode.width, mode.height, mode.scan & 2, mode.refresh);
}

// True for an empty set as well, so callers that need a device test for that separately.
bool AllConnected(QxgmAdapter *adapter, ULONG devices)
{
    return (devices & ~adapter->Display.Masks.ConnectStatus) == 0;
}

// The shown devices when some of them went away: the primary choice among
// the connected ones is stored.
void StorePrimaryIfDisconnected(QxgmAdapter *adapter)
{
    const QxgmDisplayState &display = adapter->Display;
    if (!AllConnected(adapter, display.DisplayDevices))
        QxgmSavePrimaryDevices(adapter, QxgmSelectPrimaryDevices(adapter, display.Masks.ConnectStatus));
}

// Saved configuration (command 206): byte 4 the mode count n, from byte 8
// n records of 284 bytes (a DEVMODEW behind 64 bytes), 260 bytes, the
// target-entry count k and the entries.
constexpr ULONG kConfigModeRecord = 284;
// These offsets count from the start of a mode record, so each is the DEVMODEW field offset plus
// 64: dmBitsPerPel lies at 168 and is read at 232, dmDisplayFrequency at 184 and is read at 248.
constexpr ULONG kConfigOrientation = 148;
constexpr ULONG kConfigBits = 232;
constexpr ULONG kConfigWidth = 236;
constexpr ULONG kConfigHeight = 240;
constexpr ULONG kConfigFrequency = 248;
constexpr ULONG kConfigGap = 260;

} // namespace

// Takes the DEVMODE orientation values, quarter turns from 0 to 3. The two enumerations are offset
// by one, so a plain cast would turn 90 degrees into identity; values above 3 are treated as
// unrotated.
ULONG QxgmOrientationToRotation(ULONG orientation)
{
    switch (orientation) {
    case 1:
        return D3DKMDT_VPPR_ROTATE90;
    case 2:
        return D3DKMDT_VPPR_ROTATE180;
    case 3:
        return D3DKMDT_VPPR_ROTATE270;
    default:
        return D3DKMDT_VPPR_IDENTITY;
    }
}

// Walks the payload from front to back and checks each read, since the counts that steer the walk
// come from the payload too. Returns 1 only if a primary device was found; on 0 the output may be
// partly filled and must not be used.
ULONG QxgmParseSavedConfiguration(QxgmAdapter *adapter, const UCHAR *data, ULONG size,
                                  QxgmSavedConfiguration *out)
{
    std::memset(out, 0, sizeof *out);
    const RequestInput in = {data, size};
    ULONG n = 0;
    // The limit of 2 keeps the index within out->modes and the offset sums below far from
    // overflow.
    if (!in.Word(4, &n) || n < 1 || n > 2)
        return 0;
    for (ULONG i = 0; i < n; i++) {
        const ULONG base = 8 + i * kConfigModeRecord;
        ULONG *mode = out->modes[i];
        ULONG frequency = 0;
        if (!in.Word(base + kConfigBits, &mode[0]) || !in.Word(base + kConfigWidth, &mode[1]) ||
            !in.Word(base + kConfigHeight, &mode[2]) || !in.Word(base + kConfigFrequency, &frequency) ||
            !in.Word(base + kConfigOrientation, &mode[4]))
            return 0;
        // DEVMODE frequencies are whole hertz, while the rest of the code works in 1/100 Hz: 60
        // becomes 6000.
        mode[3] = frequency * 100;
    }
    // One mode record serves both displays, so the secondary's entry is valid whichever device
    // asks for it.
    if (n == 1)
        std::memcpy(out->modes[1], out->modes[0], sizeof out->modes[0]);
    out->extended = n == 2 ? 1 : 0;

    // For one mode the count lies at 8 + 284 + 260 = 552 and the entries start at 556; for two
    // modes they are at 836 and 840.
    ULONG offset = 8 + n * kConfigModeRecord + kConfigGap;
    ULONG k = 0;
    if (!in.Word(offset, &k))
        return 0;
    offset += 4;
    ULONG targets[2][2] = {{0, 0}, {0, 0}};
    ULONG counts[2] = {0, 0};
    // k is not limited beforehand. Each pass must read an entry header inside the buffer and moves
    // on by at least 8 bytes, so the buffer's size ends the loop even for a huge k.
    for (ULONG e = 0; e < k; e++) {
        ULONG source = 0, c = 0;
        if (!in.Word(offset, &source) || !in.Word(offset + 4, &c))
            return 0;
        // Entries for sources other than 0 and 1 are passed over by their 8 header bytes alone,
        // without looking at c.
        if (source >= 2) {
            offset += 8;
            continue;
        }
        if (c > 2)
            return 0;
        for (ULONG t = 0; t < c; t++) {
            ULONG uid = 0;
            if (!in.Word(offset + 8 + 4 * t, &uid))
                return 0;
            // Several entries may name the same source. The count is held at 2 here, so further
            // targets are dropped and do not run past the array.
            if (counts[source] < 2)
                targets[source][counts[source]++] = QxgmChildUidToDeviceBit(adapter, uid);
        }
        // An entry with no targets still takes one 4-byte slot: c = 0 and c = 1 both advance 12
        // bytes, c = 2 advances 16.
        offset += c ? 8 + 4 * c : 12;
        if (!in.Holds(offset, 0))
            return 0;
    }
    // Source 0 leads whenever it has targets. Two targets on source 0 make a clone and source 1 is
    // ignored; one on each makes an extended desktop with the secondary on source 1. Only if
    // source 0 is empty does source 1 supply the primary.
    if (counts[0] || !counts[1]) {
        out->primary = targets[0][0];
        out->primarySource = 0;
        if (counts[0] > 1) {
            out->secondary = targets[0][1];
            out->secondarySource = 0;
            out->clone = 1;
        } else if (counts[1]) {
            out->secondary = targets[1][0];
            out->secondarySource = 1;
            out->extended = 1;
        }
    } else {
        out->primary = targets[1][0];
        out->primarySource = 1;
        if (counts[1] > 1) {
            out->secondary = targets[1][1];
            out->secondarySource = 1;
            out->clone = 1;
        }
    }
    // Two mode records set extended earlier on, but two targets on one source are a clone; the two
    // flags must not both be set.
    if (out->clone)
        out->extended = 0;
    return out->primary ? 1 : 0;
}

namespace
{

// The devices, primary, kind and mode of a hot-key request.
bool ReadHotKey(QxgmAdapter *adapter, Recommendation *r)
{
    QxgmDisplayState &display = adapter->Display;
    ULONG devices = 0;
    if (!NT_SUCCESS(QxgmEvaluateDgs(adapter, &devices)) || !AllConnected(adapter, devices))
        return false;
    const ULONG count = QxgmCountBits(devices);
    if (count == 0 || count > 2)
        return false;
    r->primarySource = r->secondarySource = 0;
    if (count == 1) {
        r->primary = devices;
        r->clone = 0;
    } else {
        ULONG primary = 0, primaryIga = 0, otherIga = 0;
        // The stored primary must be one of the devices about to be shown; otherwise the stored
        // layout is dropped and the pair becomes a clone with a freshly chosen primary.
        if (QxgmLoadTopology(adapter, devices, &primary, &primaryIga, &otherIga) && (primary & devices)) {
            r->primary = primary;
            // Equal IGAs mean both devices scan out the same picture. Different ones become the
            // source numbers, so a primary on IGA 1 puts the primary on source 1 and the secondary
            // on source 0.
            r->clone = primaryIga == otherIga ? 1 : 0;
            if (!r->clone) {
                r->primarySource = primaryIga ? 1 : 0;
                r->secondarySource = otherIga ? 1 : 0;
                if (!display.SeparateSources && !display.DualView)
                    display.Modes.storeControl |= kStoreExtendedHotKey;
            }
        } else {
            r->primary = QxgmSelectPrimaryDevices(adapter, devices);
            r->clone = 1;
        }
    }
    // For one device this is 0, which also keeps extended at 0.
    r->secondary = devices & ~r->primary;
    r->extended = r->secondary && !r->clone ? 1 : 0;
    r->devices = devices;
    QxgmSavePrimaryDevices(adapter, r->primary);
    r->kind = kHotKey;
    return true;
}

// Command 177: show exactly these targets.
bool ReadTargets(QxgmAdapter *adapter, const RequestInput &in, Recommendation *r)
{
    QxgmDisplayState &display = adapter->Display;
    ULONG flag = 0, n = 0;
    // n is bounded before 4 * n is formed. Because the whole target array is checked here, the
    // reads in the loop cannot fail and their results are not tested.
    if (!in.Word(4, &flag) || !in.Word(12, &n) || n < 1 || n > 2 || !in.Holds(16, 4 * n))
        return false;
    ULONG devices = 0, last = 0;
    for (ULONG i = 0; i < n; i++) {
        ULONG uid = 0;
        in.Word(16 + 4 * i, &uid);
        last = QxgmChildUidToDeviceBit(adapter, uid);
        // The bits are merged, so a target listed twice counts as one device.
        devices |= last;
    }
    if (!devices)
        return false;
    if (!AllConnected(adapter, devices)) {
        if (!display.DualView || n != 1)
            return false;
        devices = QxgmSelectPrimaryDevices(adapter, display.Masks.ConnectStatus) | last;
    }
    ULONG primary = 0;
    if (n == 1) {
        primary = devices;
    } else {
        // With two targets the stored topology decides which is primary, but only if that device
        // is in the requested set; its IGAs are not used, as both paths of this kind go on source
        // 0.
        ULONG primaryIga = 0, otherIga = 0;
        if (!QxgmLoadTopology(adapter, devices, &primary, &primaryIga, &otherIga) || !(primary & devices))
            primary = QxgmSelectPrimaryDevices(adapter, devices);
    }
    r->devices = devices;
    r->primary = primary;
    r->secondary = devices & ~primary;
    if (!(n == 1 && flag == 1))
        QxgmSavePrimaryDevices(adapter, primary);
    if (flag > 1)
        return false;
    r->targetSource = flag;
    r->kind = kNewDevices;
    return true;
}

bool ReadSavedConfiguration(QxgmAdapter *adapter, const RequestInput &in, Recommendation *r)
{
    QxgmSavedConfiguration saved;
    // The parser's offsets start behind the command word. in.size - 4 cannot wrap because the
    // caller accepts inputs of 4 bytes or more only.
    if (!QxgmParseSavedConfiguration(adapter, in.bytes + 4, in.size - 4, &saved))
        return false;
    r->devices = saved.primary | saved.secondary;
    r->primary = saved.primary;
    r->secondary = saved.secondary;
    r->primarySource = saved.primarySource;
    r->secondarySource = saved.secondarySource;
    r->extended = saved.extended;
    r->clone = saved.clone;
    // The stored primary: in clone the stored topology's (whose IGAs then
    // become the sources), else the primary choice.
    ULONG primary = 0, primaryIga = 0, otherIga = 0;
    if (saved.clone && QxgmLoadTopology(adapter, r->devices, &primary, &primaryIga, &otherIga) &&
        (primary & r->devices)) {
        r->primarySource = primaryIga ? 1 : 0;
        r->secondarySource = otherIga ? 1 : 0;
    } else {
        primary = QxgmSelectPrimaryDevices(adapter, r->devices);
    }
    QxgmSavePrimaryDevices(adapter, primary);
    for (ULONG i = 0; i < 2; i++) {
        const ULONG *mode = saved.modes[i];
        r->configuration[i] = {mode[0], mode[1], mode[2], mode[3], mode[4]};
    }
    r->kind = kSavedConfiguration;
    return true;
}

// The devices, kind and mode of a user-mode request.
bool ReadUserRequest(QxgmAdapter *adapter, const RequestInput &in, Recommendation *r)
{
    QxgmDisplayState &display = adapter->Display;
    ULONG command = 0;
    if (!in.Word(0, &command))
        return false;
    switch (command) {
    case 177:
        return ReadTargets(adapter, in, r);
    case 206:
        return ReadSavedConfiguration(adapter, in, r);
    case 2: {
        ULONG set = 0;
        if (!in.Word(4, &set))
            return false;
        r->devices = QxgmUtilityBitsToDeviceBits(adapter, set);
        const ULONG count = QxgmCountBits(r->devices);
        if (count == 0 || count > 2)
            return false;
        r->primary = QxgmSelectPrimaryDevices(adapter, r->devices);
        r->secondary = r->devices & ~r->primary;
        QxgmSavePrimaryDevices(adapter, r->primary);
        r->kind = kNewDevices;
        return true;
    }
    case 16: {
        ULONG sub = 0;
        if (!in.Word(4, &sub) || sub > 2)
            return false;
        if (sub == 0) {
            CurrentModeRecord(adapter, 0, &r->record);
            r->kind = kSourceZeroMode;
        } else if (sub == 1) {
            // Keeps a copy of every source's pinned modes before the new devices replace them.
            // Sub-command 2 later pins from these copies through kRestoreSaved.
            QxgmModeSetState &set = display.ModeSet;
            for (ULONG s = 0; s < QXGM_SOURCE_COUNT; s++) {
                std::memcpy(set.savedSourceModes[s], set.sources[s].pinnedSourceMode,
                            sizeof set.savedSourceModes[s]);
                std::memcpy(set.savedTargetModes[s], set.sources[s].pinnedTargetMode,
                            sizeof set.savedTargetModes[s]);
            }
            display.Modes.storeControl |= kStoreSaved;
            r->kind = kNewDevices;
        } else {
            r->kind = kRestoreSaved;
        }
        r->devices = display.DisplayDevices;
        StorePrimaryIfDisconnected(adapter);
        return true;
    }
    case 185: {
        if (!in.Holds(12, sizeof r->record))
            return false;
        std::memcpy(&r->record, in.bytes + 12, sizeof r->record);
        ULONG *w = r->record.words;
        // An interlaced mode arrives with its frame rate, and the lists are searched with twice
        // that: 3000 becomes 6000.
        if (w[QXGM_DMR_FLAGS] & 2)
            w[QXGM_DMR_REFRESH] *= 2;
        // For a quarter turn the size arrives as the user sees it, while list entries are
        // unrotated: 1080x1920 at orientation 1 becomes 1920x1080. The orientation word stays, as
        // AddPaths derives the path's rotation from it.
        if (w[QXGM_DMR_ORIENTATION] == 1 || w[QXGM_DMR_ORIENTATION] == 3) {
            const ULONG width = w[QXGM_DMR_WIDTH];
            w[QXGM_DMR_WIDTH] = w[QXGM_DMR_HEIGHT];
            w[QXGM_DMR_HEIGHT] = width;
        }
        r->devices = display.DisplayDevices;
        r->kind = kExplicitMode;
        return true;
    }
    case 35: {
        ULONG selector = 0;
        if (!in.Word(4, &selector))
            return false;
        r->devices = display.DisplayDevices;
        if (selector & 0xFF) {
            r->kind = kCurrentModes;
            return true;
        }
        // The TV output's format: no TV encoder is driven here, so a
        // request for it has no mode to recommend.
        return false;
    }
    case 173: {
        ULONG set = 0, reason = 0;
        if (!in.Word(4, &set) || !in.Word(8, &reason))
            return false;
        // One connected device among those named is enough. The recommendation then covers the
        // devices shown now, not the set named in the request.
        if (!(QxgmUtilityBitsToDeviceBits(adapter, set) & display.Masks.ConnectStatus))
            return false;
        r->devices = display.DisplayDevices;
        // Only these two reasons lead to new modes. With others the request still succeeds, but
        // the VidPN is left without paths.
        r->kind = reason == 16 || reason == 512 ? kReapply : kEmpty;
        return true;
    }
    case 320: {
        ULONG set = 0, sub = 0;
        if (!in.Word(4, &set) || !in.Word(8, &sub))
            return false;
        const ULONG device = QxgmUtilityBitsToDeviceBits(adapter, set);
        if (sub == 1) {
            ULONG timing[QXGM_DETAILED_TIMING_WORDS];
            if (!in.Holds(12, sizeof timing))
                return false;
            std::memcpy(timing, in.bytes + 12, sizeof timing);
            QxgmDetailedTimingToDisplayMode(adapter, timing, &r->record);
            r->kind = kMonitorMode;
        } else if (sub == 2) {
            if (!in.Holds(180, sizeof r->record))
                return false;
            std::memcpy(&r->record, in.bytes + 180, sizeof r->record);
            r->kind = kExplicitMode;
        } else {
            return false;
        }
        r->devices = display.DisplayDevices;
        // Only the lowest named device is looked up. The IGA result can lie outside the array, for
        // which the bound check is needed before lastValid is cleared.
        const ULONG iga = QxgmIgaOfDevice(adapter, LowestBit(device));
        if (iga < 2)
            display.ModeSet.igas[iga].lastValid = 0;
        return true;
    }
    case 107: {
        if (!(display.DisplayDevices & QXGM_DEVICE_DP5))
            return false;
        std::memset(&r->record, 0, sizeof r->record);
        // 32 bits per pixel, 640x480, progressive, at 60 Hz written as 6000.
        SetRecordMode(&r->record, 32, 640, 480, 0, 6000);
        r->devices = display.DisplayDevices;
        const ULONG iga = QxgmIgaOfDevice(adapter, QXGM_DEVICE_DP5);
        if (iga < 2)
            display.ModeSet.igas[iga].lastValid = 0;
        r->kind = kMonitorMode;
        return true;
    }
    case 166: {
        ULONG set = 0;
        if (!in.Word(4, &set) || !in.Holds(8, 12))
            return false;
        const ULONG device = LowestBit(QxgmUtilityBitsToDeviceBits(adapter, set));
        QxgmTimingToDisplayMode(adapter, QxgmGetDeviceRecord(adapter, device), in.bytes + 8, &r->record);
        r->devices = display.DisplayDevices;
        r->kind = kSizeMode;
        return true;
    }
    default:
        return false;
    }
}

// The list entry a path's modes come from: its size, refresh and scan,
// and the colour-format bit of the source mode.
struct PathMode {
    QxgmModeRecord entry;
    ULONG formatBit;
    ULONG interlaced;
};

// Copies the entry out, so the chosen mode can later be changed, as for a rotated configuration,
// without touching the source list.
bool EntryOf(const QxgmModeList &list, ULONG index, PathMode *out)
{
    if (index >= list.count || !list.entries)
        return false; // a look-up that found nothing is never an index
    out->entry = list.entries[index];
    return true;
}

// The record-based format bit and scan type.
void FromRecord(const QxgmDisplayModeRecord &record, PathMode *out)
{
    out->formatBit = FormatBitOfDepth(record.words[QXGM_DMR_BPP]);
    out->interlaced = record.words[QXGM_DMR_FLAGS] & 2 ? 1 : 0;
}

// Asks the shared selection for an index and a depth, then narrows both to what the entry offers.
// The format bit can come out as 0 if the entry lacks that depth; ChoosePathMode then fills in
// another. Interlaced is used only if the entry has no progressive scan.
bool ChooseDefault(QxgmAdapter *adapter, const Recommendation &r, ULONG source, ULONG devices, PathMode *out)
{
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    ULONG bits = 32;
    const ULONG index = QxgmSelectDefaultSourceMode(adapter, list.entries, list.count, source, devices, r.primary,
                                                    r.extended, &bits);
    if (!EntryOf(list, index, out))
        return false;
    ULONG depthBit = FormatBitOfDepth(bits);
    if (!depthBit)
        depthBit = QXGM_FORMAT_A8R8G8B8;
    out->formatBit = out->entry.formatMask & depthBit;
    out->interlaced = out->entry.scanMask & QXGM_SCAN_PROGRESSIVE ? 0 : 1;
    return true;
}

// The list entry gives the size and refresh, while depth and scan come from the record, because
// one entry can cover several formats and both scan types.
bool ChooseByRecord(QxgmAdapter *adapter, ULONG source, const QxgmDisplayModeRecord &record, PathMode *out)
{
    const QxgmModeList &list = adapter->Display.Modes.sources[source];
    if (!EntryOf(list, QxgmFindSourceModeIndex(adapter, list.entries, list.count, &record), out))
        return false;
    FromRecord(record, out);
    return true;
}

// The mode a path on a source pins.
bool ChoosePathMode(QxgmAdapter *adapter, const Recommendation &r, ULONG source, ULONG devices, PathMode *out)
{
    // Clearing matters for kinds that build the entry by hand: their formatMask stays 0. A saved
    // 24-bit mode thus gets format bit 0, finds no substitute in the empty mask and is refused.
    std::memset(out, 0, sizeof *out);
    QxgmDisplayModeRecord current;
    CurrentModeRecord(adapter, source, &current);
    bool found = false;
    switch (r.kind) {
    case kNewDevices:
    case kHotKey:
        found = ChooseDefault(adapter, r, source, devices, out);
        break;
    case kExplicitMode:
    case kSizeMode:
    case kMonitorMode:
        // A request addresses one source only; a path on the other source must find its present
        // mode in its own list, or the whole recommendation fails.
        found = ChooseByRecord(adapter, source, source == r.targetSource ? r.record : current, out);
        break;
    case kSourceZeroMode:
    case kSavedConfiguration: {
        QxgmDisplayModeRecord record = r.record;
        if (r.kind == kSavedConfiguration) {
            const ConfigurationMode &m = r.configuration[source == r.secondarySource && r.secondary ? 1 : 0];
            std::memset(&record, 0, sizeof record);
            SetRecordMode(&record, m.bitsPerPixel, m.width, m.height, 0, m.refresh);
        }
        out->entry.width = record.words[QXGM_DMR_WIDTH];
        out->entry.height = record.words[QXGM_DMR_HEIGHT];
        out->entry.refreshRate = record.words[QXGM_DMR_REFRESH];
        FromRecord(record, out);
        found = true;
        break;
    }
    case kCurrentModes:
        found = ChooseByRecord(adapter, source, current, out);
        break;
    case kReapply:
        // The fallback runs only when the search found nothing, and a failed search leaves out
        // untouched.
        found = ChooseByRecord(adapter, source, current, out) || ChooseDefault(adapter, r, source, devices, out);
        break;
    default:
        break;
    }
    if (!found)
        return false;
    // A format bit of 0 names no format: the entry's lowest one stands in.
    if (!out->formatBit)
        out->formatBit = LowestBit(out->entry.formatMask);
    return out->formatBit != 0;
}

struct VidPnParts {
    D3DKMDT_HVIDPN vidpn;
    const DXGK_VIDPN_INTERFACE *itf;
    D3DKMDT_HVIDPNTOPOLOGY topology;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *topologyItf;
};

// Builds a one-mode set, pins that mode and hands the set to the VidPN. A set that could not be
// filled or pinned is released here, since the VidPN does not hold it until it is assigned.
NTSTATUS PinSourceMode(QxgmAdapter *adapter, const VidPnParts &v, const Recommendation &r, ULONG source,
                       const PathMode &mode)
{
    D3DKMDT_HVIDPNSOURCEMODESET set = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE *itf = nullptr;
    NTSTATUS status = v.itf->pfnCreateNewSourceModeSet(v.vidpn, source, &set, &itf);
    // A success status without a set or interface is turned into an error, so that the caller does
    // not go on as if a mode were pinned.
    if (!NT_SUCCESS(status) || !set || !itf)
        return NT_SUCCESS(status) ? STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN : status;
    ULONG id = 0;
    D3DKMDT_GRAPHICS_RENDERING_FORMAT format = {};
    if (r.kind == kRestoreSaved) {
        D3DKMDT_VIDPN_SOURCE_MODE saved;
        // The saved modes are taken crosswise: source 0 gets what source 1 had pinned and the
        // reverse. The index relies on source being 0 or 1, which PathAt guarantees for this kind.
        std::memcpy(&saved, adapter->Display.ModeSet.savedSourceModes[1 - source], sizeof saved);
        format = saved.Format.Graphics;
        status = QxgmAddSourceMode(set, itf, &format, &id);
    } else if (QxgmFillSourceModeFormat(mode.entry.width, mode.entry.height, mode.formatBit, &format)) {
        status = QxgmAddSourceMode(set, itf, &format, &id);
    } else {
        status = STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
    }
    if (NT_SUCCESS(status))
        status = itf->pfnPinMode(set, id);
    if (NT_SUCCESS(status))
        return v.itf->pfnAssignSourceModeSet(v.vidpn, source, set);
    v.itf->pfnReleaseSourceModeSet(v.vidpn, set);
    return status;
}

NTSTATUS PinTargetMode(QxgmAdapter *adapter, const VidPnParts &v, const Recommendation &r, ULONG source,
                       ULONG device, const PathMode &mode)
{
    const ULONG target = QxgmDeviceBitToChildUid(adapter, device);
    D3DKMDT_HVIDPNTARGETMODESET set = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *itf = nullptr;
    NTSTATUS status = v.itf->pfnCreateNewTargetModeSet(v.vidpn, target, &set, &itf);
    if (!NT_SUCCESS(status) || !set || !itf)
        return NT_SUCCESS(status) ? STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN : status;
    D3DKMDT_VIDEO_SIGNAL_INFO signal = {};
    if (r.kind == kRestoreSaved) {
        D3DKMDT_VIDPN_TARGET_MODE saved;
        std::memcpy(&saved, adapter->Display.ModeSet.savedTargetModes[1 - source], sizeof saved);
        signal = saved.VideoSignalInfo;
    } else {
        QxgmModeSetState &modeSet = adapter->Display.ModeSet;
        const QxgmSourceMode &current = modeSet.sources[source].mode;
        ULONG &store = adapter->Display.Modes.storeControl;
        // True when a re-apply or monitor request ends in the size and refresh already in use on
        // this source.
        const bool recommit = (r.kind == kReapply || r.kind == kMonitorMode) &&
                              mode.entry.width == current.width && mode.entry.height == current.height &&
                              mode.entry.refreshRate == current.refresh;
        // The flag is raised only around the timing calculation and lowered before its result is
        // tested, so it does not stay set when no timing is found.
        if (recommit)
            store |= QXGM_STORE_RECOMMIT;
        const BOOLEAN timed = QxgmModeSignal(adapter, QxgmGetDeviceRecord(adapter, device), &mode.entry,
                                             mode.entry.width, mode.entry.height, mode.interlaced, &signal);
        if (recommit)
            store &= ~QXGM_STORE_RECOMMIT;
        if (!timed) {
            // A mode without a GTF timing is never programmed.
            v.itf->pfnReleaseTargetModeSet(v.vidpn, set);
            return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
        }
        signal.VideoStandard = D3DKMDT_VSS_OTHER;
    }
    ULONG id = 0;
    status = QxgmAddTargetMode(set, itf, &signal, &id, D3DKMDT_MP_PREFERRED);
    if (NT_SUCCESS(status))
        status = itf->pfnPinMode(set, id);
    if (NT_SUCCESS(status))
        return v.itf->pfnAssignTargetModeSet(v.vidpn, target, set);
    v.itf->pfnReleaseTargetModeSet(v.vidpn, set);
    return status;
}

// Rebuilds the source lists the request's modes are checked against.
bool PrepareSourceLists(QxgmAdapter *adapter, Recommendation *r)
{
    QxgmDisplayState &display = adapter->Display;
    const ULONG filter = display.Modes.listFilter;
    switch (r->kind) {
    case kNewDevices:
    case kExplicitMode:
    case kReapply:
    case kMonitorMode: {
        r->clone = QxgmCountBits(r->devices) > 1 ? 1 : 0;
        r->extended = r->kind == kNewDevices ? 0 : (display.SeparateSources ? 1 : 0);
        // The keys are cleared before the update, so the list is not matched with the key of an
        // earlier one.
        std::memset(display.SourceListKeys, 0, sizeof display.SourceListKeys);
        QxgmUpdateSourceModeList(adapter, r->extended, r->clone, r->targetSource,
                                 QxgmSelectPrimaryDevices(adapter, r->devices), r->devices, filter);
        break;
    }
    case kHotKey:
    case kSavedConfiguration: {
        // An extended list shows its key's primary on source 0 and the
        // rest on source 1.
        const bool extended = r->extended && r->secondary && r->primarySource != r->secondarySource;
        // With the primary on source 1, source 0 shows the secondary, so that device is passed as
        // the key for both list updates.
        const ULONG onSourceZero = extended && r->primarySource != 0 ? r->secondary : r->primary;
        QxgmUpdateSourceModeList(adapter, extended, extended ? 0 : r->clone, r->primarySource, onSourceZero,
                                 r->devices, filter);
        if (extended)
            QxgmUpdateSourceModeList(adapter, 1, 0, r->secondarySource, onSourceZero, r->devices, filter);
        break;
    }
    default:
        break;
    }
    ULONG *w = r->record.words;
    // Must come before the membership check, which then sees the matched refresh. The division
    // drops the fraction: 5994 is looked up as 59 Hz.
    if (r->kind == kExplicitMode)
        w[QXGM_DMR_REFRESH] = QxgmMatchSourceRefresh(adapter, r->targetSource, w[QXGM_DMR_WIDTH],
                                                     w[QXGM_DMR_HEIGHT], w[QXGM_DMR_REFRESH] / 100,
                                                     w[QXGM_DMR_FLAGS]);
    if ((r->kind == kExplicitMode || r->kind == kSizeMode) &&
        !QxgmIsModeInSourceList(adapter, r->targetSource, &r->record))
        return false;
    if (r->kind == kSavedConfiguration) {
        // Checks the secondary's mode only if there is a secondary; entry 1 is otherwise just
        // spare data. The size is still the one seen by the user, with the orientation passed
        // beside it; AddPaths swaps it later.
        for (ULONG i = 0; i < (r->secondary ? 2u : 1u); i++) {
            const ConfigurationMode &m = r->configuration[i];
            QxgmDisplayModeRecord record;
            std::memset(&record, 0, sizeof record);
            SetRecordMode(&record, m.bitsPerPixel, m.width, m.height, 0, m.refresh);
            record.words[QXGM_DMR_ORIENTATION] = m.orientation;
            if (!QxgmIsModeInSourceList(adapter, i == 0 ? r->primarySource : r->secondarySource, &record))
                return false;
        }
    }
    // Reached only when each check has passed, so a refused request leaves the preferred outputs
    // as they were.
    display.DisplayOutsPreferred = r->devices;
    return true;
}

// The device and source of the path at a position; false for none.
bool PathAt(QxgmAdapter *adapter, const Recommendation &r, ULONG position, ULONG shownSoFar, PULONG device,
            PULONG source)
{
    switch (r.kind) {
    case kSourceZeroMode:
    // Both kinds put the primary on source 0. Restoring puts the second device on source 1, while
    // the source-zero mode keeps both on source 0.
    case kRestoreSaved: {
        const ULONG primary = QxgmSelectPrimaryDevices(adapter, r.devices);
        *device = position == 0 ? primary : r.devices & ~primary;
        *source = r.kind == kRestoreSaved && position == 1 ? 1 : 0;
        break;
    }
    case kHotKey:
    case kSavedConfiguration:
        *device = position == 0 ? r.primary : r.secondary;
        *source = position == 0 ? r.primarySource : r.secondarySource;
        break;
    default:
        // The partner is picked with the devices already placed passed in, so AddPaths must update
        // shown before asking for the next position.
        if (position == 0)
            *device = QxgmSelectPrimaryDevices(adapter, r.devices);
        else
            *device = QxgmPickPartnerDevice(adapter, r.devices, shownSoFar);
        *source = position >= 1 && adapter->Display.SeparateSources && r.kind != kNewDevices ? 1 : 0;
        break;
    }
    return *device != 0;
}

// For each of at most two devices, adds the path and then pins its source and target modes. The
// first failure ends the loop, and the caller reports it as no recommendation.
NTSTATUS AddPaths(QxgmAdapter *adapter, const VidPnParts &v, Recommendation *r)
{
    const ULONG count = QxgmCountBits(r->devices);
    ULONG shown = 0;
    for (ULONG p = 0; p < count && p < 2; p++) {
        ULONG device = 0, source = 0;
        if (!PathAt(adapter, *r, p, shown, &device, &source))
            continue;
        shown |= device;
        D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION t = {};
        t.Scaling = D3DKMDT_VPPS_IDENTITY;
        t.ScalingSupport = 0x1;
        // Bits for identity, 90, 180 and 270 degrees, so every rotation that can be set below is
        // also declared as supported.
        t.RotationSupport = 0x1 | 0x2 | 0x4 | 0x8;
        // A path keeps its source's present rotation unless the request carries an orientation for
        // it. A stored value of 0 is not a valid rotation and is replaced by 1, identity.
        ULONG rotation = adapter->Display.ModeSet.sources[source].mode.rotation;
        if (r->kind == kSavedConfiguration || (r->kind == kExplicitMode && source == r->targetSource))
            rotation = QxgmOrientationToRotation(OrientationOf(*r, source));
        t.Rotation = static_cast<D3DKMDT_VIDPN_PRESENT_PATH_ROTATION>(rotation ? rotation : 1);
        NTSTATUS status = QxgmAddPath(adapter, v.topology, v.topologyItf, source,
                                      QxgmDeviceBitToChildUid(adapter, device), &t);
        if (!NT_SUCCESS(status))
            return status;

        PathMode mode;
        if (r->kind != kRestoreSaved) {
            // In an extended layout the source shows this device alone; in a clone the mode has to
            // suit all the devices together.
            const ULONG listDevices = r->extended ? device : r->devices;
            if (!ChoosePathMode(adapter, *r, source, listDevices, &mode))
                return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
            // The saved size is as seen by the user, but modes are pinned unrotated: 1080x1920 at
            // 90 degrees is pinned as 1920x1080. Command 185 has already swapped its size when it
            // was read, so it is left out here.
            if (r->kind == kSavedConfiguration && (rotation == D3DKMDT_VPPR_ROTATE90 ||
                                                   rotation == D3DKMDT_VPPR_ROTATE270)) {
                const ULONG width = mode.entry.width;
                mode.entry.width = mode.entry.height;
                mode.entry.height = width;
            }
        } else {
            std::memset(&mode, 0, sizeof mode);
        }
        status = PinSourceMode(adapter, v, *r, source, mode);
        if (NT_SUCCESS(status))
            status = PinTargetMode(adapter, v, *r, source, device, mode);
        if (!NT_SUCCESS(status))
            return status;
        const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device);
        // Done only after both modes are pinned, so a custom mode that was refused is not added to
        // the monitor.
        if (r->kind == kExplicitMode && record && record->customModesOn)
            QxgmAddCustomModeToMonitor(adapter, source, device, &r->record);
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS QxgmRecommendFunctionalVidPn(QxgmAdapter *adapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *args)
{
    Recommendation r;
    // Zero also means kind kEmpty, no devices and targetSource 0, so each reader sets only what
    // differs.
    std::memset(&r, 0, sizeof r);
    QxgmUtilPacket *packet = nullptr;
    PUCHAR copy = nullptr;
    bool ok = false;
    if (args->RecommendationReason == D3DKMDT_RFVR_HOTKEY) {
        ok = ReadHotKey(adapter, &r);
    } else if (args->RecommendationReason == D3DKMDT_RFVR_USERMODE && args->pPrivateDriverData &&
               args->PrivateDriverDataSize >= sizeof(QxgmUtilPacket)) {
        packet = static_cast<QxgmUtilPacket *>(args->pPrivateDriverData);
        // Read into a local once, so the range check, the allocation and the copy all work with
        // the same size.
        const ULONG size = packet->InputSize;
        r.userMode = true;
        r.targetSource = packet->Flag;
        if (size >= 4 && size <= kMaxRequestInput && r.targetSource < QXGM_SOURCE_COUNT) {
            copy = static_cast<PUCHAR>(QxgmAllocatePool(0, size, QXGM_POOL_TAG));
            if (copy && NT_SUCCESS(QxgmCopyFromUser(copy, packet->InputBuffer, size)))
                ok = ReadUserRequest(adapter, {copy, size}, &r);
        }
    }
    // The recommendation holds values and no pointers into the copy, so the buffer can go before
    // the result is used.
    QxgmFreePool(copy);
    if (!ok)
        return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
    if (r.kind == kEmpty)
        return STATUS_SUCCESS; // a re-apply for no reason the utilities name: an empty VidPN
    if (!PrepareSourceLists(adapter, &r))
        return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;

    VidPnParts v = {args->hRecommendedFunctionalVidPn, QxgmVidPnInterface(adapter, args->hRecommendedFunctionalVidPn),
                    nullptr, nullptr};
    // The topology handle and its interface are both needed by AddPaths, so a missing one ends the
    // call before any path is added.
    if (!v.itf || !NT_SUCCESS(v.itf->pfnGetTopology(v.vidpn, &v.topology, &v.topologyItf)) || !v.topologyItf)
        return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
    if (!NT_SUCCESS(AddPaths(adapter, v, &r)))
        return STATUS_GRAPHICS_NO_RECOMMENDED_FUNCTIONAL_VIDPN;
    // Set only when the paths and modes are all in place. A failure or an empty recommendation
    // leaves the packet's code as it was.
    if (packet)
        packet->FunctionCode = kRecommendedAnswer;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiRecommendFunctionalVidPn(const HANDLE hAdapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *args)
{
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, kPostEnter);
    const NTSTATUS status = QxgmRecommendFunctionalVidPn(adapter, args);
    QxgmPostCode(adapter, kPostExit);
    return status;
}
