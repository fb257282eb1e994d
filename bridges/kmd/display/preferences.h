#pragma once
// Display preferences: the primary device, the default device, the
// devices shown at start and the rules that turn a wish into a set the
// hardware can show, with what the driver keeps of them in the registry.
#include <ntdef.h>

struct QxgmAdapter;

VOID QxgmSavePrimaryDevices(QxgmAdapter *adapter, ULONG bits);
ULONG QxgmSelectPrimaryDevices(QxgmAdapter *adapter, ULONG candidates);
// Kinds of QxgmResolvePreferredDevices.
enum : ULONG {
    QXGM_RESOLVE_REQUEST = 1,
    QXGM_RESOLVE_START = 2,
};
ULONG QxgmResolvePreferredDevices(QxgmAdapter *adapter, ULONG wanted, ULONG available, ULONG kind);
ULONG QxgmReadActivePreference(QxgmAdapter *adapter);
ULONG QxgmGetPresentationDevices(QxgmAdapter *adapter, ULONG query);
// The default mode of a device set: {width, height, refresh}.
VOID QxgmGetDefaultDeviceMode(QxgmAdapter *adapter, ULONG devices, ULONG out[3]);
