#pragma once
// Helpers shared by the units of the power area.
#include "core/adapter.h"
#include "hardware/settings.h"
#include "power/power.h"
#include "services/services.h"

// A 4-byte option under the driver key: TRUE when it is there; the second
// form answers 'fallback' when it is missing.
inline bool QxgmReadOption(QxgmAdapter *adapter, PCWSTR name, ULONG *value)
{
    return QxgmGetRegistryDword(adapter, name, value) == 0;
}
inline ULONG QxgmReadOptionOr(QxgmAdapter *adapter, PCWSTR name, ULONG fallback)
{
    ULONG value = fallback;
    return QxgmReadOption(adapter, name, &value) ? value : fallback;
}

// Retrains the link to a width; TRUE when the link showed it in time.
BOOLEAN QxgmRetrainLink(QxgmAdapter *adapter, ULONG lanes);

// The OEM platforms: A by the adapter's or the bridge's subsystem vendor
// ID, B by the adapter's alone.
inline bool QxgmOnPlatformA(const QxgmAdapter *adapter)
{
    return adapter->Hw.Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A ||
           adapter->Hw.BridgeSubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_A;
}
inline bool QxgmOnPlatformB(const QxgmAdapter *adapter)
{
    return adapter->Hw.Identity.SubsystemVendorId == QXGM_OEM_PLATFORM_VENDOR_B;
}

inline bool QxgmVoltsavvySupported(const QxgmAdapter *adapter)
{
    return adapter->Hw.DynamicClockSupported != 0 && adapter->Power.LevelCount != 0;
}

// The clock mask of the feature that runs: the dynamic clock feature's,
// else thermal control's, else none.
inline ULONG QxgmGetClockMask(const QxgmAdapter *adapter)
{
    if (adapter->Hw.DynamicClockSupported)
        return adapter->Power.VoltsavvyMask;
    if (adapter->Hw.ThermalControlEnabled)
        return adapter->Power.ThermalMask;
    return 0;
}

// TRUE when the two sets agree in every member the dynamic clock mask compares.
inline bool QxgmClockSetsEqual(const QxgmAdapter *adapter, const QxgmClockSet &a, const QxgmClockSet &b)
{
    const ULONG mask = adapter->Power.VoltsavvyMask;
    return (!(mask & QXGM_CLOCK_MEMORY) || a.MemoryClock == b.MemoryClock) &&
           (!(mask & QXGM_CLOCK_ENGINE) || a.EngineClock == b.EngineClock) &&
           (!(mask & QXGM_CLOCK_INTERNAL) || a.InternalClock == b.InternalClock) &&
           (!(mask & QXGM_CLOCK_LANES) || a.Lanes == b.Lanes) &&
           (!(mask & QXGM_CLOCK_VOLTAGE) || a.Voltage == b.Voltage);
}

// The adapter's widest link (what bring-up found in use; 16 when unknown).
inline ULONG QxgmMaxLanes(const QxgmAdapter *adapter)
{
    return adapter->Power.MaxLanes ? adapter->Power.MaxLanes : 16;
}

// The tunnel block's clock records.
enum QxgmTunnelRecord : ULONG {
    QXGM_TUNNEL_HIGH,
    QXGM_TUNNEL_LOW,
    QXGM_TUNNEL_IDLE,
    QXGM_TUNNEL_VIDEO,
    QXGM_TUNNEL_THERMALNORMAL,
    QXGM_TUNNEL_DANGER,
};
QxgmClockSet QxgmTunnelRecordSet(QxgmAdapter *adapter, ULONG record);
// Every member at most the adapter's maximum.
VOID QxgmClampToMaxima(QxgmAdapter *adapter, QxgmClockSet *set);
// On a Gen2 link every set gets the widest link, and the sets below the
// engine and internal floors take the clocks of the last set that met them
// (walking from the last set down when fromTop, else from the first up).
// The log lines name the table.
VOID QxgmValidateSetsForGen2(QxgmAdapter *adapter, QxgmClockSet *sets, ULONG count, BOOLEAN fromTop,
                             const char *table);

constexpr ULONG QXGM_THERMAL_READY_MARKER = 0x54524459; // "TRDY"
