#pragma once
// What the control channel uses of the core and of the display side: the
// adapter's words, and the routines of other areas it calls. The channel
// sits below the command path: it reaches the engine's operations through
// the adapter operation table, never by a direct call.
#include "core/adapter.h"
#include "control/control.h"
#include "display/display.h"
#include "power/power.h"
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

// The utility command with which the clock agent applies a pending clock change.
constexpr ULONG QXGM_UTIL_COMMAND_CLOCK_CHANGE = 207;

inline QxgmControlState *QxgmControl(QxgmAdapter *adapter)
{
    return &adapter->Control;
}
inline ULONG QxgmOsVersion(const QxgmAdapter *adapter)
{
    return adapter->OsVersion;
}
inline ULONG QxgmAdapterFlags(const QxgmAdapter *adapter)
{
    return adapter->Hw.AdapterFlags;
}
inline ULONG QxgmPowerChangePlan(const QxgmAdapter *adapter)
{
    return adapter->Hw.PowerChangePlan;
}
inline QxgmUtilityCommandEntry *QxgmUtilityTable(QxgmAdapter *adapter)
{
    return reinterpret_cast<QxgmUtilityCommandEntry *>(adapter->UtilityCommandTable);
}
// The engine-idle wait of the operation table (slot 2).
inline BOOLEAN QxgmControlWaitEngineIdle(QxgmAdapter *adapter)
{
    return adapter->Ops.WaitEngineIdle ? adapter->Ops.WaitEngineIdle(adapter) : TRUE;
}

// The source a view shows: without dual view both views show source 0.
inline ULONG QxgmViewSource(QxgmAdapter *adapter, ULONG viewIndex)
{
    return QxgmDualView(adapter) ? viewIndex : 0;
}

// True when the value exists under the adapter's driver key.
BOOLEAN QxgmRegistryValueExists(QxgmAdapter *adapter, PCWSTR valueName);
