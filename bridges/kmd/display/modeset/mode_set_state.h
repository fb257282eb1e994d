#pragma once
// The records of the mode set on the IGAs and the state it keeps per video
// present source and per IGA (QxgmDisplayState::ModeSet).
#include <ntdef.h>

#include "display/modes/mode_state.h"

// One target slot of a source mode record (seven words).
struct QxgmSourceTarget {
    ULONG device;
    ULONG size; // width << 16 | height
    ULONG refresh;
    ULONG rotation;
    ULONG flags; // bit 1 interlaced
    ULONG reserved;
    ULONG scaling;
};

// The source mode record (88 bytes): the input of the source-mode request
// and each source's current mode.
struct QxgmSourceMode {
    ULONG bitsPerPixel;
    ULONG secondaryFormat; // consulted with 32 bits per pixel
    ULONG width;
    ULONG height;
    ULONG scan; // bit 1 interlaced
    ULONG refresh;
    ULONG rotation; // 1 none, 2 90, 3 180, 4 270 degrees
    ULONG source;
    QxgmSourceTarget targets[2];
};
static_assert(sizeof(QxgmSourceMode) == 88, "source mode record");

// The record one IGA's mode is built in (168 bytes).
struct QxgmModeSetRecord {
    ULONG viewWidth, viewHeight;
    ULONG formatCode;
    ULONG reserved3;
    ULONG timingWidth, timingHeight;
    ULONG refresh;
    ULONG interlaced;
    ULONG aspect;
    ULONG tvStandard;
    ULONG reserved10[3];
    ULONG scaledWidth, scaledHeight;
    ULONG reserved15;
    ULONG iga;
    ULONG reserved17;
    ULONG detailedSize; // 96 when the stored detailed timing is used
    ULONG detailedFlag; // 1 then
    ULONG detailed[QXGM_DETAILED_TIMING_WORDS];
};
static_assert(sizeof(QxgmModeSetRecord) == 168, "mode-set record");

// The request and answer of the device timing.
enum : ULONG {
    QXGM_TIMING_TARGET_SIZE = 0x01,
    QXGM_TIMING_TV_STANDARD = 0x02,
    QXGM_TIMING_08 = 0x08,
    QXGM_TIMING_10 = 0x10,
    QXGM_TIMING_SCALED_SIZE = 0x20,
    QXGM_TIMING_PANNED_SIZE = 0x40,
};
struct QxgmDeviceTimingRequest {
    ULONG device;
    ULONG options;
    ULONG size;      // 0: the source's
    ULONG refresh;   // 0: the source's
    ULONG selection; // 2: from the source's target record; 1: any refresh; 0
};
static_assert(sizeof(QxgmDeviceTimingRequest) == 20, "device timing request");
struct QxgmDeviceTiming {
    ULONG view;
    ULONG timing;
    ULONG scaled;
    ULONG panned;
    ULONG refresh;
    ULONG interlaced;
    ULONG aspect;
    ULONG tvStandard;
};
static_assert(sizeof(QxgmDeviceTiming) == 32, "device timing");

// A video present source: its current mode, the list it was set from, the
// pinned modes of the last commit and what the scan-out reads (the committed
// path targets are in QxgmModeState::committed).
struct QxgmSourceState {
    QxgmSourceMode mode;
    ULONG pitch;
    QxgmModeList modeList; // private copy of the source's list
    ULONG pendingPath;
    ULONG primaryIga, secondIga; // 0, 1, or 2 for none
    ULONG pinnedSourceMode[10];  // the first words of the pinned modes
    ULONG pinnedTargetMode[13];
    HANDLE primaryAllocation;
    ULONG slotDevices[2];
    ULONG slotIga[2];
    ULONG scanoutFormat;
    // What the scan-out shows: the last primary's address and segment, its
    // stride word and, in clone state, the second IGA's address.
    LONGLONG scanoutAddress;
    ULONG scanoutSegment;
    ULONG strideWord;
    LONGLONG secondScanoutAddress;
    // The size a hybrid manager's target shows of the source.
    ULONG visibleWidth, visibleHeight;
};

// One IGA: what its last mode set left.
struct QxgmIgaModeState {
    ULONG inUse;
    ULONG scaling; // 1 the scaled size fits the view, 2 expansion, 0 none
    ULONG device;
    ULONG timingSize, viewSize, pannedSize;
    QxgmModeSetRecord lastRecord; // the last the video BIOS accepted
    ULONG lastValid;
    ULONG lastDevice;
    ULONG mark; // 0x40: 8-bit source, else the device's scaling mode
    ULONG outputFlags;
    PVOID tvData[2];
};

// Bits of an IGA's output flag word.
enum : ULONG {
    QXGM_IGA_OUTSIDE_COMMIT = 0x4,
    QXGM_IGA_DEVICE_FLAGS = 0x0FC00000, // bits 22-27 of the device's mode-set flags
    QXGM_IGA_SHRINK = 0x80000000,
};

struct QxgmModeSetState {
    QxgmSourceState sources[2];
    QxgmIgaModeState igas[2];
    ULONG unchanged;        // the last programming changed nothing
    ULONG commitInProgress; // a VidPN commit hands a source mode over
    ULONG largeDesktopActive;
    UCHAR miuResult[2];
    UCHAR miuReadBack;
    ULONG singleIgaClone; // the single-IGA clone preference
    ULONG gammaInitialised;
    ULONG largestDevice;
    ULONG nativeAttributes;
    ULONG forcedRefreshWord, forcedRefreshValue;
    ULONG startupCountdown;
    LONGLONG startupTime;
    ULONG startupFlag;
    ULONG resumeWord;
    // The commit's topology words.
    ULONG extendedBefore;
    PVOID lastCommittedVidPn;
    PVOID committingVidPn; // the functional VidPN of the commit under way
    ULONG recordedPowerState;
    // The rotations the options allow (0x1 180, 0x2 90, 0x4 270 degrees).
    ULONG rotationOptions;
    // "QxGDW_CLONEVIEW_ROTATION_DEGREE" as last read.
    ULONG cloneRotationDegree;
    // The recommendations: a topology was recommended once; the pinned
    // modes a display-switch request saved per source (source mode, then
    // target mode words).
    ULONG onceRecommended;
    ULONG savedSourceModes[2][10];
    ULONG savedTargetModes[2][13];
};
