#pragma once
// Display modes: every device's sorted list of the modes it can show, the
// adapter's list of what the IGAs can program, the two sources' lists of
// what all their devices can show, the monitors' modes the graphics kernel
// is told about, and the GTF timing that gives a mode its video signal.
//
// Input policy: the records are outside input where they come from the
// video BIOS, a monitor or user mode: list counts are bounded by the bytes
// read, a look-up that finds nothing answers the list's count and no
// caller indexes with it; an empty list has no "largest" entry.
#include <ntddk.h>
#include <dispmprt.h>
#include <d3dkmdt.h>

#include "display/display_state.h"
#include "display/modes/mode_state.h"

struct QxgmAdapter;

// ---- Shared list operations ----
// A 44-byte video-BIOS mode entry as a mode record.
VOID QxgmConvertBiosEntry(const ULONG *entry, QxgmModeRecord *out);
// Removes, in place and in order, what the hardware cannot use (no refresh
// or one above 150 Hz, no size, 640 x 400, wider than a span desktop
// allows); the HDTV's 1920 x 1080 keeps only its interlaced form unless
// the outputs can show it progressive. The new count.
ULONG QxgmPruneModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count);
// Sorts ascending by width, height and refresh, equal entries in the order
// a selection sort leaves them (each position takes the first smallest).
VOID QxgmSortModes(QxgmModeRecord *list, ULONG count);
// Removes entries equal in size and refresh from a sorted list; the new
// count (the freed tail is zeroed).
ULONG QxgmRemoveDuplicateModes(QxgmModeRecord *list, ULONG count);
// Merges entries of one size less than 0.50 Hz apart when one of them may
// be merged (origin bit 1); the new count.
ULONG QxgmMergeNearModes(QxgmModeRecord *list, ULONG count);
// A zeroed non-paged array of count records (null for 0 or on failure).
QxgmModeRecord *QxgmAllocateModes(ULONG count);
VOID QxgmFreeModeList(QxgmModeList *list);
// The device's lists (null for a value that is not one device bit).
QxgmDeviceModes *QxgmGetDeviceModes(QxgmAdapter *adapter, ULONG bit);
// Frees every list of the adapter (StopDevice).
VOID QxgmFreeModeLists(QxgmAdapter *adapter);

// ---- Device mode lists ----
ULONG QxgmBuildDeviceModeList(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmNormalizeRefreshRate(QxgmAdapter *adapter, ULONG refresh, ULONG interlaced);
ULONG QxgmStoreDetailedTiming(QxgmAdapter *adapter, QxgmDeviceRecord *record, const ULONG *input,
                              QxgmStoredTiming *slot);
VOID QxgmDetailedTimingToModeRecord(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const ULONG *timing,
                                    QxgmModeRecord *out);
ULONG QxgmAppendCustomModes(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG count,
                            const QxgmCustomModeEntry *table, QxgmModeRecord *list, ULONG index,
                            const QxgmModeList *bios);
// Rebuilds the device's combined list (modes, then monitor modes).
VOID QxgmBuildCombinedModeList(QxgmAdapter *adapter, QxgmDeviceRecord *record);

// Look-up options of QxgmFindDeviceMode.
enum : ULONG {
    QXGM_FIND_FIRST_COVERING = 0x01,
    QXGM_FIND_LAST_COVERING = 0x02,
    QXGM_FIND_SKIP_CUSTOM = 0x04,
    QXGM_FIND_BASE_ONLY = 0x08,
    QXGM_FIND_LAST_FITTING = 0x10,
    QXGM_FIND_ANY_REFRESH = 0x20,
};
ULONG QxgmFindDeviceMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG size, ULONG refresh,
                         ULONG interlaced, ULONG options, PULONG index);
ULONG QxgmFindLargestFittingMode(QxgmAdapter *adapter, const QxgmModeRecord *list, ULONG count, ULONG size,
                                 ULONG refresh, ULONG interlaced, ULONG options);
ULONG QxgmFindClosestRefresh(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG size, ULONG refresh);
ULONG QxgmFindModeIndex(const QxgmModeRecord *list, ULONG count, const QxgmModeRecord *request, PULONG index);
ULONG QxgmGetModeIndex(QxgmAdapter *adapter, const QxgmModeRecord *list, ULONG count,
                       const QxgmModeRecord *request);
ULONG QxgmModeSmaller(ULONG a, ULONG b);
ULONG QxgmMinSize(ULONG a, ULONG b);
ULONG QxgmFindLargestActiveDevice(QxgmAdapter *adapter);
VOID QxgmSyncDviRefresh(QxgmAdapter *adapter, ULONG deviceBit);
VOID QxgmDeviceHook(QxgmDeviceRecord *record);
// Switches a CRT between the monitor policy (first covering mode, panel
// scaling) and following the source.
VOID QxgmSetCrtModePolicy(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on);

// The display mode record of the utility interface (39 words; words 26-30
// bits per pixel, width, height, display flags (bit 1 interlaced), refresh
// in 1/100 Hz; word 13 the orientation).
struct QxgmDisplayModeRecord {
    ULONG words[39];
};
static_assert(sizeof(QxgmDisplayModeRecord) == 156, "display mode record");
enum : ULONG {
    QXGM_DMR_ORIENTATION = 13,
    QXGM_DMR_BPP = 26,
    QXGM_DMR_WIDTH = 27,
    QXGM_DMR_HEIGHT = 28,
    QXGM_DMR_FLAGS = 29,
    QXGM_DMR_REFRESH = 30,
};
// Words 26-30 (bits per pixel, width, height, display flags, refresh) of an
// HDTV format code, of a timing (16-bit width at byte 4, height at 6,
// interlace flag at 8, refresh at 10) and of a stored detailed timing.
VOID QxgmFormatToDisplayMode(QxgmAdapter *adapter, ULONG format, QxgmDisplayModeRecord *out);
VOID QxgmTimingToDisplayMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const UCHAR *timing,
                             QxgmDisplayModeRecord *out);
ULONG QxgmIsTimingInSourceList(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const UCHAR *timing);
VOID QxgmDetailedTimingToDisplayMode(QxgmAdapter *adapter, const ULONG *timing, QxgmDisplayModeRecord *out);

// ---- Adapter and source mode lists ----
// Span and surround modes: the sizes the span's style 2 doubles (1024 x 768
// and 1280 x 1024 from the start), the doubled copies styles 2 and 4 add to
// a list with room for three times its modes (answering the new count), and
// the scaling of a finished list (the surround's views, style 1 in place).
VOID QxgmSetDualScreenLayout(QxgmAdapter *adapter);
// The pairs of simultaneous display: the entry equal to one given (the
// last such; the count when none) and the look-up of a device set (1 when
// found, the answer in the query); the table is freed at stop.
ULONG QxgmFindSimultaneousEntry(QxgmAdapter *adapter, const QxgmSimultaneousEntry *entry);
ULONG QxgmLookupSimultaneous(QxgmAdapter *adapter, ULONG devices, QxgmSimultaneousQuery *query);
VOID QxgmFreeSimultaneousTable(QxgmAdapter *adapter);
// Adds (or moves to the end) an entry, saving it when asked; applies the
// table to the IGAs' companion words (1 when an entry applies); the
// feature switch; the private requests 0x232CF0-0x232CF8 (status 0, 87 or
// 122; information set).
ULONG QxgmAddSimultaneousEntry(QxgmAdapter *adapter, const QxgmSimultaneousEntry *entry, ULONG save);
ULONG QxgmApplySimultaneousToIgas(QxgmAdapter *adapter);
ULONG QxgmSetSimultaneousEnable(QxgmAdapter *adapter, ULONG enable, ULONG persist);
ULONG QxgmSimultaneousRequest(QxgmAdapter *adapter, ULONG code, const VOID *input, ULONG inputSize, PVOID output,
                              ULONG outputSize, PULONG information);
ULONG QxgmAddSpanModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count);
VOID QxgmScaleSourceModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count);
ULONG QxgmUpdateSourceModeList(QxgmAdapter *adapter, ULONG extended, ULONG clone, ULONG source, ULONG primary,
                               ULONG devices, ULONG filter);
ULONG QxgmBuildSourceModeList(QxgmAdapter *adapter, ULONG source, const QxgmSourceListKey *key, ULONG filter,
                              PULONG count, QxgmModeRecord **list);
ULONG QxgmMakeSourceListKey(QxgmAdapter *adapter, ULONG primary, ULONG devices, ULONG extended, ULONG clone,
                            QxgmSourceListKey *key);
ULONG QxgmIsModeShownByDevices(QxgmAdapter *adapter, const QxgmModeRecord *mode, ULONG devices, PULONG scan);
ULONG QxgmIsMonitorModeUsable(QxgmAdapter *adapter, ULONG devices, const QxgmModeRecord *mode, PULONG scan);
ULONG QxgmSelectDefaultSourceMode(QxgmAdapter *adapter, const QxgmModeRecord *list, ULONG count, ULONG source,
                                  ULONG devices, ULONG primary, ULONG extended, PULONG bitsPerPixel);
ULONG QxgmFindSourceModeIndex(QxgmAdapter *adapter, const QxgmModeRecord *list, ULONG count,
                              const QxgmDisplayModeRecord *record);
ULONG QxgmIsModeInSourceList(QxgmAdapter *adapter, ULONG source, const QxgmDisplayModeRecord *record);
ULONG QxgmMatchSourceRefresh(QxgmAdapter *adapter, ULONG source, ULONG width, ULONG height, ULONG refresh,
                             ULONG displayFlags);

// The 80-byte mode record of the classic mode query.
struct QxgmVideoModeInformation {
    ULONG Length;
    ULONG ModeIndex;
    ULONG VisScreenWidth;
    ULONG VisScreenHeight;
    ULONG ScreenStride;
    ULONG NumberOfPlanes;
    ULONG BitsPerPlane;
    ULONG Frequency;
    ULONG XMillimeter;
    ULONG YMillimeter;
    ULONG NumberRedBits;
    ULONG NumberGreenBits;
    ULONG NumberBlueBits;
    ULONG RedMask;
    ULONG GreenMask;
    ULONG BlueMask;
    ULONG AttributeFlags;
    ULONG VideoMemoryBitmapWidth;
    ULONG VideoMemoryBitmapHeight;
    ULONG DriverSpecificAttributeFlags;
};
static_assert(sizeof(QxgmVideoModeInformation) == 80, "VIDEO_MODE_INFORMATION");

// ---- GTF ----
struct QxgmGtfTiming {
    double horizontalKhz;
    double pixelClockMhz;
    ULONG extraHz; // added to the pixel rate: a re-commit's new target mode
};
// FALSE (and a zero timing) when the GTF blanking is negative: the mode has
// no timing and is not offered.
BOOLEAN QxgmComputeGtfTiming(QxgmAdapter *adapter, const QxgmDeviceRecord *record, double width, double height,
                             double refresh, QxgmGtfTiming *result);
// The video signal of a mode as the graphics kernel wants it: horizontal
// sync numerator (denominator 1000) and pixel rate, from the GTF timing of
// its width, height and whole-hertz refresh (with the floating-point
// state saved around it). FALSE, with both zero, for a mode GTF refuses; a
// mode without size or whole-hertz refresh gives zeros and TRUE.
BOOLEAN QxgmGtfSignal(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const QxgmModeRecord *mode,
                      PULONG hsyncNumerator, PULONGLONG pixelRate);
// What a re-commit adds to a target mode's pixel rate (Hz) so that it
// differs from the mode already set: 1 for a device that may carry a stored
// timing while the re-commit marker is set, else 0.
ULONG QxgmRecommitExtraHz(QxgmAdapter *adapter, const QxgmDeviceRecord *record);
// The video signal the graphics kernel is given for a mode shown at
// width x height: the monitor's own detailed timing when the mode is one
// (its totals, horizontal rate and pixel rate), else the GTF timing of the
// mode over totals equal to the active size. The vertical rate is the
// mode's refresh. FALSE when the mode has no GTF timing: it is not offered.
BOOLEAN QxgmModeSignal(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const QxgmModeRecord *mode, ULONG width,
                       ULONG height, ULONG interlaced, D3DKMDT_VIDEO_SIGNAL_INFO *out);

// ---- Monitor modes ----
// Adds one mode of a device to a monitor source mode set (GTF timing,
// progressive or interlaced); a mode the set refuses is released. The
// status of the addition; STATUS_NO_MEMORY or STATUS_UNSUCCESSFUL when no
// record could be created.
NTSTATUS QxgmAddMonitorSourceMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record,
                                  D3DKMDT_HMONITORSOURCEMODESET set,
                                  const DXGK_MONITORSOURCEMODESET_INTERFACE *modes,
                                  const QxgmModeRecord *mode, ULONG interlaced);
// Fills the device's monitor list once from the operating system's
// additional monitor modes (Windows 7).
VOID QxgmImportMonitorModes(QxgmAdapter *adapter, ULONG bit);
// The modes offered for one device's monitor on Vista: a source list of
// the device alone without monitor lists; 0 for a device not set up.
ULONG QxgmBuildMonitorCandidateList(QxgmAdapter *adapter, ULONG bit, ULONG filter, PULONG count,
                                    QxgmModeRecord **list);
// Adds a custom mode of the source list to the device's monitor; 1 when
// the last addition succeeded.
ULONG QxgmAddCustomModeToMonitor(QxgmAdapter *adapter, ULONG source, ULONG bit,
                                 const QxgmDisplayModeRecord *request);
// The committed target slot of a child (seven words); 1 when found.
ULONG QxgmFindCommittedTarget(QxgmAdapter *adapter, ULONG childUid, PULONG slot);

// ---- The per-device steps around a mode set ----
// Before the IGA of the device is programmed: its format, signal and TV
// standard, where its mode comes from (modeOrigin, modeIndex) and, during a
// mode set, its native size and contraction state. Answers 1.
ULONG QxgmPrepareDeviceForModeSet(QxgmAdapter *adapter, PVOID unused, ULONG bit);
// After it: CRT adjustments, picture controls, TV settings, digital audio
// and the IGA's shrink-shown word. Answers 1.
ULONG QxgmFinishDeviceModeSet(QxgmAdapter *adapter, QxgmDeviceRecord *record);

// The hidden devices of simultaneous display in a device set (built in
// simultaneous.cpp): what detection hides of the connected devices, and the
// partners the source lists add to the shown devices.
ULONG QxgmSimultaneousConflicts(QxgmAdapter *adapter, ULONG mask);
ULONG QxgmSimultaneousPartners(QxgmAdapter *adapter, ULONG shown);
