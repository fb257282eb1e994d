// The target-mode query of the utilities: the modes of one target of the
// last committed VidPN that have the size asked for (or the device's
// largest), the committed mode first.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// What the request reads of its input (byte offsets 4 to 27).
struct QueryInput {
    ULONG command;
    ULONG target;
    ULONG replySize; // 4 or less: the count alone
    ULONG selector;  // 256: the size at width and height
    ULONG reserved;
    ULONG width, height;
};
// The input is copied byte for byte into this structure, so its seven ULONGs must stay without
// padding.
static_assert(sizeof(QueryInput) == 28, "target-mode query input");

// One mode as it stands in the reply. Entries follow the leading 4-byte count without gaps.
struct QueryEntry {
    ULONG vsyncNumerator, vsyncDenominator;
    ULONG width, height;
    ULONG scanLineOrdering;
};
static_assert(sizeof(QueryEntry) == 20, "target-mode query entry");

constexpr ULONG kSelectGivenSize = 256;

// Refresh rate in hundredths of a hertz, the unit of the committed mode it is compared with: 59940
// / 1000 gives 5994. The product is formed in 64 bits so that it can't overflow, and a zero
// denominator gives 0 instead of a division fault.
ULONG EntryRefresh(const QueryEntry &e)
{
    return e.vsyncDenominator ? static_cast<ULONG>(1ull * e.vsyncNumerator * 100 / e.vsyncDenominator) : 0;
}

// Reduces the scan-line ordering to the form kept for the committed mode: 2 for either interlaced
// field order, 0 for everything else.
ULONG EntryScan(const QueryEntry &e)
{
    return e.scanLineOrdering == D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST ||
                   e.scanLineOrdering == D3DDDI_VSSLO_INTERLACED_LOWERFIELDFIRST
               ? 2
               : 0;
}

// Entry 2 lands at byte 4 + 2 * 20 = 44. The index isn't checked here; callers must keep it below
// the room of the buffer. Copying bytes avoids any demand on the alignment of output.
void WriteEntry(PUCHAR output, ULONG index, const QueryEntry &entry)
{
    std::memcpy(output + 4 + index * sizeof entry, &entry, sizeof entry);
}

} // namespace

// Returns 1 with the reply length in returned, or 0 with that length at zero. The reply is the
// number of matching modes followed by as many entries as fit.
ULONG QueryVidPnTargetModeSet(QxgmAdapter *adapter, PVOID input, ULONG inputSize, PVOID output,
                              ULONG outputSize, PULONG returned)
{
    QueryInput in;
    *returned = 0;
    // The minimum of 4 output bytes also keeps the later subtraction for the room from wrapping
    // around.
    if (!adapter || !input || !output || inputSize < sizeof in || outputSize < 4)
        return 0;
    // The whole request is copied before the first write to output, so both pointers may name the
    // same buffer.
    std::memcpy(&in, input, sizeof in);
    const auto vidpn = static_cast<D3DKMDT_HVIDPN>(adapter->Display.ModeSet.lastCommittedVidPn);
    const DXGK_VIDPN_INTERFACE *itf = QxgmVidPnInterface(adapter, vidpn);
    D3DKMDT_HVIDPNTARGETMODESET set = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *modes = nullptr;
    if (!itf || !NT_SUCCESS(itf->pfnAcquireTargetModeSet(vidpn, in.target, &set, &modes)) || !set || !modes)
        return 0;

    auto out = static_cast<PUCHAR>(output);
    ULONG count = 0;
    // A zero count goes out first, so a failure further down leaves an empty list in the buffer.
    std::memcpy(out, &count, 4);
    ULONG width = in.width, height = in.height;
    // Without an explicit size the last entry of the device's mode list is taken, which relies on
    // the list ending with its largest mode. With no list the size stays 0 by 0.
    if (in.selector != kSelectGivenSize) {
        const QxgmDeviceModes *device =
            QxgmGetDeviceModes(adapter, QxgmChildUidToDeviceBit(adapter, in.target));
        const QxgmModeList *list = device ? &device->modes : nullptr;
        width = height = 0;
        if (list && list->count) {
            width = list->entries[list->count - 1].width;
            height = list->entries[list->count - 1].height;
        }
    }
    ULONG committed[7] = {};
    const ULONG slotFound = QxgmFindCommittedTarget(adapter, in.target, committed);
    const bool countOnly = in.replySize <= 4;
    // Whole entries that fit after the count: 70 bytes leave 66, which is room for 3.
    const ULONG room = (outputSize - 4) / sizeof(QueryEntry);

    SIZE_T total = 0;
    const D3DKMDT_VIDPN_TARGET_MODE *mode = nullptr;
    if (!NT_SUCCESS(modes->pfnGetNumModes(set, &total)) ||
        !NT_SUCCESS(modes->pfnAcquireFirstModeInfo(set, &mode))) {
        // The mode set was acquired above, so each exit from here on has to release it.
        itf->pfnReleaseTargetModeSet(vidpn, set);
        return 0;
    }
    bool preferredPlaced = false;
    // Keeps a copy of entry 0, so the swap needn't read it back from the caller's buffer.
    QueryEntry head = {};
    while (mode) {
        const D3DKMDT_VIDEO_SIGNAL_INFO &signal = mode->VideoSignalInfo;
        if (signal.ActiveSize.cx == width && signal.ActiveSize.cy == height) {
            const QueryEntry entry = {signal.VSyncFreq.Numerator, signal.VSyncFreq.Denominator,
                                      signal.ActiveSize.cx, signal.ActiveSize.cy,
                                      static_cast<ULONG>(signal.ScanLineOrdering)};
            // Counts each match, written or not, so the caller learns how large a buffer the full
            // list needs.
            const ULONG index = count++;
            // Entries past the room are counted, not written.
            if (!countOnly && index < room)
                WriteEntry(out, index, entry);
            if (index == 0)
                head = entry;
            // The first entry with the committed refresh rate and scan type is moved to the head,
            // and preferredPlaced stops later duplicates from moving again. Without a committed
            // slot for this target the order stays as enumerated.
            if (!countOnly && room && !preferredPlaced && slotFound && EntryRefresh(entry) == committed[2] &&
                EntryScan(entry) == committed[4]) {
                preferredPlaced = true;
                if (index == 0) {
                    QxgmLogPrintf(DPFLTR_INFO_LEVEL,
                                  "QueryVidPnTargetModeSet: The Preferred Mode is on the head of the Mode "
                                  "List. \n");
                } else {
                    QxgmLogPrintf(DPFLTR_INFO_LEVEL,
                                  "QueryVidPnTargetModeSet: Put Preferred Mode on the head of the Mode List, "
                                  "switch item %2d with item 0. \n",
                                  index);
                    // A preferred mode beyond the room still goes to the
                    // head; the former head then takes the last place.
                    WriteEntry(out, index < room ? index : room - 1, head);
                    // Must follow the write of the former head. With room for one entry both go to
                    // place 0, and the preferred mode has to be the one that remains.
                    WriteEntry(out, 0, entry);
                    head = entry;
                }
            }
        }
        const D3DKMDT_VIDPN_TARGET_MODE *next = nullptr;
        // The next mode is fetched while the current one is still held, since the enumeration
        // continues from it. A failure here ends the list as if it were complete.
        if (!NT_SUCCESS(modes->pfnAcquireNextModeInfo(set, mode, &next)))
            next = nullptr;
        modes->pfnReleaseModeInfo(set, mode);
        mode = next;
    }
    // Replaces the zero written at the start with the full count, which can exceed the entries
    // present. With 5 matches and room for 3 the count says 5 and the length is 4 + 3 * 20 = 64.
    std::memcpy(out, &count, 4);
    *returned = 4 + (countOnly ? 0 : (count < room ? count : room) * static_cast<ULONG>(sizeof(QueryEntry)));
    itf->pfnReleaseTargetModeSet(vidpn, set);
    return 1;
}
