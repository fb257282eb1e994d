// The driver's power setting: the power plan level the dynamic clock
// control follows.
#include "core/adapter.h"
#include "services/services.h"

// {D1F2EA2C-99E2-4C5B-AEC6-3F66B4766E70}
const GUID QxgmPowerSettingGuid = {
    0xD1F2EA2C, 0x99E2, 0x4C5B, {0xAE, 0xC6, 0x3F, 0x66, 0xB4, 0x76, 0x6E, 0x70}};

NTSTATUS NTAPI QxgmPowerSettingCallback(LPCGUID SettingGuid, PVOID Value, ULONG ValueLength, PVOID Context)
{
    auto *adapter = static_cast<QxgmAdapter *>(Context);
    if (!adapter || !adapter->Hw.DynamicClockSupported)
        return STATUS_NOT_IMPLEMENTED;
    // A notification for another setting, or one whose value is not a single ULONG, is answered
    // with success and leaves PowerPlanLevel as it was.
    if (!SettingGuid || !(*SettingGuid == QxgmPowerSettingGuid) || ValueLength != sizeof(ULONG) || !Value)
        return STATUS_SUCCESS;
    ULONG value = *static_cast<const ULONG *>(Value);
    // Values 1 and 0xFFFF both end as level 0xFFFF, and only with VoltsavvyPowerPlanControl set;
    // without it the old level stays. Value 2 is stored as 1, other values such as 0 unchanged.
    if (value == 1 || value == 0xFFFF) {
        if (!adapter->Power.VoltsavvyPowerPlanControl)
            return STATUS_NOT_IMPLEMENTED;
        value = 0xFFFF;
    } else if (value == 2) {
        value = 1;
    }
    adapter->PowerPlanLevel = value;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmRegisterPowerSettingCallback(QxgmAdapter *adapter, PDEVICE_OBJECT deviceObject)
{
    if (!adapter)
        return STATUS_SUCCESS;
    // The adapter is the callback's context, so it must stay allocated until the setting is
    // unregistered.
    return PoRegisterPowerSettingCallback(deviceObject, &QxgmPowerSettingGuid, QxgmPowerSettingCallback,
                                          adapter, &adapter->PowerSettingHandle);
}

NTSTATUS QxgmUnregisterPowerSetting(QxgmAdapter *adapter)
{
    if (adapter && adapter->PowerSettingHandle) {
        PoUnregisterPowerSettingCallback(adapter->PowerSettingHandle);
        // Cleared so that a second call finds nothing to unregister.
        adapter->PowerSettingHandle = nullptr;
    }
    return STATUS_SUCCESS;
}
