#pragma once
// What the control channel uses of the core and of the display side: the
// adapter's words, and the routines of other areas it calls.
#include "core/adapter.h"
#include "control/control.h"
#include "services/services.h"

// Status codes of the channel's answers that the kernel headers lack.
#ifndef STATUS_NOT_COMMITTED
#define STATUS_NOT_COMMITTED ((NTSTATUS)0xC000002DL)
#endif
#ifndef STATUS_PNP_RESTART_ENUMERATION
#define STATUS_PNP_RESTART_ENUMERATION ((NTSTATUS)0xC00002CEL)
#endif
#ifndef STATUS_GRAPHICS_INVALID_VIDPN
#define STATUS_GRAPHICS_INVALID_VIDPN ((NTSTATUS)0xC01E0303L)
#endif
#ifndef STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET
#define STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET ((NTSTATUS)0xC01E0314L)
#endif
#ifndef STATUS_GRAPHICS_STALE_MODESET
#define STATUS_GRAPHICS_STALE_MODESET ((NTSTATUS)0xC01E0320L)
#endif

constexpr ULONG QXGM_ERROR_SUCCESS = 0;
constexpr ULONG QXGM_ERROR_INVALID_FUNCTION = 1;

inline QxgmControlState *QxgmControl(QxgmAdapter *adapter) { return &adapter->Control; }
inline ULONG QxgmOsVersion(const QxgmAdapter *adapter) { return adapter->OsVersion; }
inline ULONG QxgmAdapterFlags(const QxgmAdapter *adapter) { return adapter->AdapterFlags; }
inline ULONG QxgmPowerChangePlan(const QxgmAdapter *adapter) { return adapter->PowerChangePlan; }
inline ULONG QxgmChipGeneration(const QxgmAdapter *adapter) { return adapter->Control.Records.ChipGeneration; }
inline QxgmUtilityCommandEntry *QxgmUtilityTable(QxgmAdapter *adapter)
{
    return reinterpret_cast<QxgmUtilityCommandEntry *>(adapter->UtilityCommandTable);
}

// ---- Core (clocks, engine, aperture) ----
ULONG QxgmVbiosGetClock(QxgmAdapter *adapter, ULONG clockType, PULONG value);
NTSTATUS QxgmVbiosSetClock(QxgmAdapter *adapter, ULONG clockType, ULONG value);
ULONG QxgmDefaultMemoryClock(QxgmAdapter *adapter);
ULONG QxgmDefaultEngineClock(QxgmAdapter *adapter);
BOOLEAN QxgmApertureMapPages(QxgmAdapter *adapter, PMDL pages, ULONG count, PULONG record, ULONG offset);
VOID QxgmApertureUnmapPages(QxgmAdapter *adapter, ULONG handle, ULONG a, ULONG b, ULONG c);
VOID QxgmApertureForgetPages(QxgmAdapter *adapter, PMDL pages);

// ---- Display side ----
ULONG QxgmDualView(QxgmAdapter *adapter);
ULONG QxgmDisplayCaps(QxgmAdapter *adapter);
BOOLEAN QxgmDigitalLinkControl(QxgmAdapter *adapter, PVOID input, PVOID output);
ULONG QxgmCountSourceModes(QxgmAdapter *adapter, ULONG source);
VOID QxgmEnumSourceModes(QxgmAdapter *adapter, ULONG source, PVOID output);
VOID QxgmRebuildSourceModeLists(QxgmAdapter *adapter, ULONG source);
ULONG QxgmSetSourceMode(QxgmAdapter *adapter, PULONG modeRequest, ULONG apply);
ULONG QxgmSourceBitsPerPixel(QxgmAdapter *adapter, ULONG source);
VOID QxgmDisableGamma(QxgmAdapter *adapter, ULONG source);
VOID QxgmProgramGamma(QxgmAdapter *adapter, ULONG source);
ULONG QxgmHandleGammaRequest(QxgmAdapter *adapter, ULONG source, PVOID input, ULONG inputSize, PVOID output,
                             ULONG outputSize);
ULONG QxgmGetVideoParameters(QxgmAdapter *adapter, PVOID request, PVOID answer);
ULONG QxgmSetVideoParameters(QxgmAdapter *adapter, PVOID request, PVOID answer);
BOOLEAN QxgmTvEncoderWrite(QxgmAdapter *adapter, ULONG reg, ULONG value);
BOOLEAN QxgmGetTypedSetting(QxgmAdapter *adapter, ULONG type, PULONG value);
BOOLEAN QxgmSetTypedSetting(QxgmAdapter *adapter, ULONG type, ULONG value);

// True when the value exists under the adapter's driver key.
BOOLEAN QxgmRegistryValueExists(QxgmAdapter *adapter, PCWSTR valueName);
