// Refreshing device records from the connected monitors: the monitor's
// kind from the video-BIOS library, then the set-up of the record for that
// kind (device_setup.cpp), which reads the monitor's EDID into the record
// and builds its mode list.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kDigitalSinks = CBIOS_MONITOR_DVI | CBIOS_MONITOR_HDMI | CBIOS_MONITOR_DISPLAYPORT;

// The connected monitor's type and attribute word; FALSE (the record keeps
// its values) when the library cannot say.
BOOLEAN QueryMonitorAttribute(QxgmAdapter *adapter, ULONG bit, ULONG *type, ULONG *attributes)
{
    PVOID bios = adapter->Hw.BiosHandle;
    QXBIOS_SERVICE query = nullptr;
    if (!bios || CBiosGetProcAddress("CBiosQueryConnectedMonitorAttribute", &query) != CBIOS_SUCCESS ||
        !query)
        return FALSE;
    QxgmBiosMonitorAttribute record = {sizeof record, bit, 0, 0, 0};
    if (query(bios, &record) != CBIOS_SUCCESS)
        return FALSE;
    *type = record.MonitorType;
    *attributes = record.Attributes;
    return TRUE;
}

} // namespace

VOID QxgmRefreshConnectedMonitors(QxgmAdapter *adapter, ULONG mask)
{
    if (!adapter)
        return;
    for (ULONG bit = 1; bit <= QXGM_DEVICE_DP5; bit <<= 1) {
        QxgmDeviceRecord *record = (mask & bit) ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
        if (!record)
            continue;
        record->nameIndex = QxgmDeviceBitToNameIndex(bit);
        record->deviceBit = QxgmNameIndexToDeviceBit(record->nameIndex);
        ULONG type = 0, attributes = 0;
        if (QueryMonitorAttribute(adapter, bit, &type, &attributes)) {
            record->monitorType = type;
            record->monitorCaps = attributes;
        }
        // Every kind of sink gets its native size from its largest mode,
        // the CEA kind too.
        if (record->monitorType & kDigitalSinks) {
            if (record->monitorCaps & CBIOS_ATTRIBUTE_CEA_BLOCK)
                QxgmSetupHdmiRecord(adapter, record, record->nameIndex);
            else
                QxgmSetupDviRecord(adapter, record, bit);
        } else if (record->monitorType & CBIOS_MONITOR_ANALOGUE) {
            QxgmSetupCrtRecord(adapter, record, bit);
        } else if (record->monitorType & CBIOS_MONITOR_PANEL) {
            QxgmSetupPanelRecord(adapter, record, bit);
        } else {
            continue;
        }
        record->nativeSize = QxgmLargestDeviceMode(adapter, bit);
    }
}
