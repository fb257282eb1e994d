/*
 * Declares the records and function tables through which a miniport reads a monitor's modes and
 * adds its own. Access runs in two stages: DxgkCbQueryMonitorInterface yields a monitor interface,
 * and that yields a mode set handle together with a second table that works on it. When the kernel
 * asks for recommended modes, it hands over the handle and second table directly. What is acquired
 * through a table goes back through the same table. The layouts are shared with the miniport's
 * binary, so member order and sizes must not change.
 */
#pragma once
// The graphics kernel's mode records and the monitor interfaces a display
// miniport uses: the video signal of a mode, the monitor's source modes and
// the set that holds them, the operating system's additional monitor modes
// (detailed timings), and DxgkDdiRecommendMonitorModes's arguments.
#include <dispmprt.h>

#ifndef STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET
#define STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET ((NTSTATUS)0xC01E0314L)
#endif
#ifndef STATUS_GRAPHICS_DATASET_IS_EMPTY
#define STATUS_GRAPHICS_DATASET_IS_EMPTY ((NTSTATUS)0x4001E34BL)
#endif
#ifndef STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET
// The leading 4 marks an informational status, which NT_SUCCESS accepts. A loop over modes must
// therefore compare with this value itself, or it runs on past the last record.
#define STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET ((NTSTATUS)0x4001E34CL)
#endif
#ifndef STATUS_GRAPHICS_NO_PREFERRED_MODE
// This too passes NT_SUCCESS, as its severity bits are zero. A caller has to test for it before it
// uses the preferred mode record.
#define STATUS_GRAPHICS_NO_PREFERRED_MODE ((NTSTATUS)0x0001E31EL)
#endif
#ifndef STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET
#define STATUS_GRAPHICS_INVALID_MONITOR_SOURCEMODESET ((NTSTATUS)0xC01E0321L)
#endif
#ifndef STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET
#define STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET ((NTSTATUS)0xC01E0302L)
#endif

typedef struct _D3DKMDT_2DREGION {
    UINT cx;
    UINT cy;
} D3DKMDT_2DREGION;

// Zero means uninitialized in each enumeration of this header, so a zeroed record can be told from
// one that was filled in.
typedef enum _D3DKMDT_VIDEO_SIGNAL_STANDARD {
    D3DKMDT_VSS_UNINITIALIZED = 0,
    D3DKMDT_VSS_OTHER = 255,
} D3DKMDT_VIDEO_SIGNAL_STANDARD;

typedef enum _D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING {
    D3DDDI_VSSLO_UNINITIALIZED = 0,
    D3DDDI_VSSLO_PROGRESSIVE = 1,
    D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST = 2,
    D3DDDI_VSSLO_INTERLACED_LOWERFIELDFIRST = 3,
    D3DDDI_VSSLO_OTHER = 255,
} D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING;

// The total size includes blanking and the active size is the visible part. The rates must agree
// with the totals: 2200 by 1125 at 60 Hz gives a line rate of 67500 Hz and a pixel rate of
// 148500000.
typedef struct _D3DKMDT_VIDEO_SIGNAL_INFO {
    D3DKMDT_VIDEO_SIGNAL_STANDARD VideoStandard;
    D3DKMDT_2DREGION TotalSize;
    D3DKMDT_2DREGION ActiveSize;
    D3DDDI_RATIONAL VSyncFreq;
    D3DDDI_RATIONAL HSyncFreq;
    // Counted in Hz and as wide as a pointer, so a 32-bit build cannot hold a rate above about
    // 4.29 GHz.
    SIZE_T PixelRate;
    D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING ScanLineOrdering;
} D3DKMDT_VIDEO_SIGNAL_INFO;

typedef enum _D3DKMDT_COLOR_BASIS {
    D3DKMDT_CB_UNINITIALIZED = 0,
    D3DKMDT_CB_INTENSITY = 1,
    D3DKMDT_CB_SRGB = 2,
    D3DKMDT_CB_SCRGB = 3,
    D3DKMDT_CB_YCBCR = 4,
    D3DKMDT_CB_YPBPR = 5,
} D3DKMDT_COLOR_BASIS;

typedef struct _D3DKMDT_COLOR_COEFF_DYNAMIC_RANGES {
    UINT FirstChannel;
    UINT SecondChannel;
    UINT ThirdChannel;
    UINT FourthChannel;
} D3DKMDT_COLOR_COEFF_DYNAMIC_RANGES;

typedef enum _D3DKMDT_MONITOR_CAPABILITIES_ORIGIN {
    D3DKMDT_MCO_UNINITIALIZED = 0,
    D3DKMDT_MCO_DEFAULTMONITORPROFILE = 1,
    D3DKMDT_MCO_MONITORDESCRIPTOR = 2,
    D3DKMDT_MCO_MONITORDESCRIPTOR_REGISTRYOVERRIDE = 3,
    D3DKMDT_MCO_SPECIFICCAP_REGISTRYOVERRIDE = 4,
    D3DKMDT_MCO_DRIVER = 5,
} D3DKMDT_MONITOR_CAPABILITIES_ORIGIN;

typedef enum _D3DKMDT_MODE_PREFERENCE {
    D3DKMDT_MP_UNINITIALIZED = 0,
    D3DKMDT_MP_PREFERRED = 1,
    D3DKMDT_MP_NOTPREFERRED = 2,
} D3DKMDT_MODE_PREFERENCE;

typedef UINT D3DKMDT_MONITOR_SOURCE_MODE_ID;

typedef struct _D3DKMDT_MONITOR_SOURCE_MODE {
    D3DKMDT_MONITOR_SOURCE_MODE_ID Id;
    D3DKMDT_VIDEO_SIGNAL_INFO VideoSignalInfo;
    D3DKMDT_COLOR_BASIS ColorBasis;
    D3DKMDT_COLOR_COEFF_DYNAMIC_RANGES ColorCoeffDynamicRanges;
    D3DKMDT_MONITOR_CAPABILITIES_ORIGIN Origin;
    D3DKMDT_MODE_PREFERENCE Preference;
} D3DKMDT_MONITOR_SOURCE_MODE;
#if defined(__i386__)
// The sum is 4 for the id, 44 for the signal, 4 for the colour basis, 16 for the ranges and 4 each
// for origin and preference. The check is limited to 32-bit x86 because PixelRate grows with the
// pointer size.
static_assert(sizeof(D3DKMDT_MONITOR_SOURCE_MODE) == 76, "monitor source mode");
#endif

// A monitor's source mode set, and the interface that reaches it. Mode
// records come from the set: a new one (CreateNewModeInfo) is the caller's
// until AddMode takes it or ReleaseModeInfo frees it; an acquired one (the
// first, next or preferred) is lent until ReleaseModeInfo gives it back.
typedef HANDLE D3DKMDT_HMONITORSOURCEMODESET;

// Callers reach these functions by their place in the table, so a new one may go at the end but
// not in between.
typedef struct _DXGK_MONITORSOURCEMODESET_INTERFACE {
    NTSTATUS(APIENTRY *pfnCreateNewModeInfo)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     D3DKMDT_MONITOR_SOURCE_MODE **ppNewMonitorSourceModeInfo);
    // If the add is refused, for instance because the mode is in the set already, the record was
    // not taken and the caller still has to release it.
    NTSTATUS(APIENTRY *pfnAddMode)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     const D3DKMDT_MONITOR_SOURCE_MODE *pMonitorSourceModeInfo);
    NTSTATUS(APIENTRY *pfnReleaseModeInfo)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     const D3DKMDT_MONITOR_SOURCE_MODE *pMonitorSourceModeInfo);
    NTSTATUS(APIENTRY *pfnGetNumModes)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet, SIZE_T *pNumModes);
    NTSTATUS(APIENTRY *pfnAcquirePreferredModeInfo)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     const D3DKMDT_MONITOR_SOURCE_MODE **ppPreferredMonitorSourceModeInfo);
    NTSTATUS(APIENTRY *pfnAcquireFirstModeInfo)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     const D3DKMDT_MONITOR_SOURCE_MODE **ppFirstMonitorSourceModeInfo);
    // The record passed in marks the position, so a walk fetches the next one first and releases
    // the current one after that.
    NTSTATUS(APIENTRY *pfnAcquireNextModeInfo)
    (D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet,
     const D3DKMDT_MONITOR_SOURCE_MODE *pMonitorSourceModeInfo,
     const D3DKMDT_MONITOR_SOURCE_MODE **ppNextMonitorSourceModeInfo);
} DXGK_MONITORSOURCEMODESET_INTERFACE;

// An additional mode of the monitor the operating system keeps (28 bytes):
// a detailed timing whose first word holds the pixel clock in 10 kHz units
// (bits 0-23) and the interlaced bit (bit 28).
typedef struct _DISPLAYID_DETAILED_TIMING_TYPE_I {
    struct {
        // A 148.5 MHz clock is 14850 units here, while PixelRate in the signal record holds the
        // same clock as 148500000. Converting takes a factor of 10000.
        ULONG PixelClock : 24;
        ULONG AspectRatio : 3;
        ULONG Reserved : 1;
        ULONG ScanningType : 1; // 1: interlaced
        ULONG StereoMode : 2;
        ULONG PreferredTiming : 1;
    };
    USHORT HorizontalActivePixels;
    // Blanking covers front porch, sync and back porch, so the back porch is what remains: 280
    // blank pixels with a porch of 88 and a sync of 44 leave 148. Active plus blank gives the
    // total, 1920 + 280 = 2200.
    USHORT HorizontalBlankPixels;
    USHORT HorizontalFrontPorch;
    USHORT HorizontalSyncWidth;
    USHORT VerticalActiveLines;
    USHORT VerticalBlankLines;
    USHORT VerticalFrontPorch;
    USHORT VerticalSyncWidth;
} DISPLAYID_DETAILED_TIMING_TYPE_I;
// The bit fields add up to 32 bits, or 4 bytes, and the eight USHORT members add 16.
static_assert(sizeof(DISPLAYID_DETAILED_TIMING_TYPE_I) == 20, "detailed timing type I");

typedef struct _DXGK_TARGETMODE_DETAIL_TIMING {
    D3DKMDT_VIDEO_SIGNAL_STANDARD VideoStandard;
    UINT TimingId;
    DISPLAYID_DETAILED_TIMING_TYPE_I DetailTiming;
} DXGK_TARGETMODE_DETAIL_TIMING;
// Two 4-byte members stand before the 20-byte timing. Additional modes arrive as an array of
// these, so a wrong size would shift each entry after the first.
static_assert(sizeof(DXGK_TARGETMODE_DETAIL_TIMING) == 28, "target mode detail timing");

// The monitor interface (DxgkCbQueryMonitorInterface): version 1 reaches
// a monitor's source mode set; version 2 adds its additional modes.
typedef enum _DXGK_MONITOR_INTERFACE_VERSION {
    DXGK_MONITOR_INTERFACE_VERSION_UNINITIALIZED = 0,
    DXGK_MONITOR_INTERFACE_VERSION_V1 = 1,
    DXGK_MONITOR_INTERFACE_VERSION_V2 = 2,
} DXGK_MONITOR_INTERFACE_VERSION;

// Size and Version come first in both versions of the record, so a reader can tell from them which
// layout it holds.
typedef struct _DXGK_MONITOR_INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PVOID InterfaceReference;
    PVOID InterfaceDereference;
    // Yields the set's handle and the table that works on it. The handle is on loan until
    // pfnReleaseMonitorSourceModeSet gets it back with the same adapter.
    NTSTATUS(APIENTRY *pfnAcquireMonitorSourceModeSet)
    (HANDLE hAdapter, D3DDDI_VIDEO_PRESENT_TARGET_ID VideoPresentTargetId,
     D3DKMDT_HMONITORSOURCEMODESET *phMonitorSourceModeSet,
     const DXGK_MONITORSOURCEMODESET_INTERFACE **ppMonitorSourceModeSetInterface);
    NTSTATUS(APIENTRY *pfnReleaseMonitorSourceModeSet)
    (HANDLE hAdapter, D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet);
    PVOID pfnGetMonitorFrequencyRangeSet; // not offered
    PVOID pfnGetMonitorDescriptorSet;     // not offered
} DXGK_MONITOR_INTERFACE;

// The members up to pfnGetMonitorDescriptorSet repeat the version 1 record in the same order. That
// lets the query return either one through a DXGK_MONITOR_INTERFACE pointer, which the caller
// casts after checking Version.
typedef struct _DXGK_MONITOR_INTERFACE_V2 {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PVOID InterfaceReference;
    PVOID InterfaceDereference;
    NTSTATUS(APIENTRY *pfnAcquireMonitorSourceModeSet)
    (HANDLE hAdapter, D3DDDI_VIDEO_PRESENT_TARGET_ID VideoPresentTargetId,
     D3DKMDT_HMONITORSOURCEMODESET *phMonitorSourceModeSet,
     const DXGK_MONITORSOURCEMODESET_INTERFACE **ppMonitorSourceModeSetInterface);
    NTSTATUS(APIENTRY *pfnReleaseMonitorSourceModeSet)
    (HANDLE hAdapter, D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet);
    PVOID pfnGetMonitorFrequencyRangeSet;
    PVOID pfnGetMonitorDescriptorSet;
    // Gives the number of modes and a pointer to their array. The array stays the lender's and
    // goes back through pfnReleaseAdditionalMonitorModeSet, so a caller that needs the modes later
    // copies them first.
    NTSTATUS(APIENTRY *pfnGetAdditionalMonitorModeSet)
    (HANDLE hAdapter, D3DDDI_VIDEO_PRESENT_TARGET_ID VideoPresentTargetId, DWORD *pNumberModes,
     const DXGK_TARGETMODE_DETAIL_TIMING **ppAdditionalModesSet);
    NTSTATUS(APIENTRY *pfnReleaseAdditionalMonitorModeSet)
    (HANDLE hAdapter, const DXGK_TARGETMODE_DETAIL_TIMING *pAdditionalModesSet);
} DXGK_MONITOR_INTERFACE_V2;

// DXGKRNL_INTERFACE::DxgkCbQueryMonitorInterface. A version-2 request
// answers a DXGK_MONITOR_INTERFACE_V2 record (its Version word says so).
typedef NTSTATUS(APIENTRY *PDXGKCB_QUERYMONITORINTERFACE)(
    HANDLE hAdapter, DXGK_MONITOR_INTERFACE_VERSION MonitorInterfaceVersion,
    const DXGK_MONITOR_INTERFACE **ppMonitorInterface);

typedef struct _DXGKARG_RECOMMENDMONITORMODES {
    D3DDDI_VIDEO_PRESENT_TARGET_ID VideoPresentTargetId;
    // The set to be extended comes with its function table in the next member, so the miniport can
    // create and add modes without acquiring a monitor interface first.
    D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSetToAdd;
    const DXGK_MONITORSOURCEMODESET_INTERFACE *pMonitorSourceModeSetInterface;
    HANDLE hMonitorFrequencyRangeSet; // not offered: null
    PVOID pMonitorFrequencyRangeSetInterface;
    HANDLE hMonitorDescriptorSet; // not offered: null
    PVOID pMonitorDescriptorSetInterface;
} DXGKARG_RECOMMENDMONITORMODES;

typedef NTSTATUS(APIENTRY *PDXGKDDI_RECOMMENDMONITORMODES)(
    const HANDLE hAdapter, const DXGKARG_RECOMMENDMONITORMODES *pRecommendMonitorModes);
