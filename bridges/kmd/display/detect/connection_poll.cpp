// Polling of the analogue outputs, which have no hot-plug line: the
// housekeeping timer asks whether a CRT answers DDC and, when the answer
// holds on two more asks, tells the graphics kernel to look at the child
// again. It runs at dispatch level, so it only tries the mode mutex; while
// another holds it the poll gives up until the next tick.
#include "core/adapter.h"
#include "display/display.h"

namespace
{

bool Present(QxgmAdapter *adapter, ULONG bit)
{
    PVOID bios = adapter->Hw.BiosHandle;
    return bios && CBiosIsEDIDSupported(bios, bit) != 0;
}

} // namespace

VOID QxgmPollAnalogConnections(QxgmAdapter *adapter)
{
    if (!adapter || !adapter->ModeMutex)
        return;
    QxgmDisplayState &display = adapter->Display;
    const ULONG analogue[] = {QXGM_DEVICE_CRT, QXGM_DEVICE_CRT2};
    for (ULONG bit : analogue) {
        if (!(display.Masks.SupportedDevices & bit))
            continue;
        if (!QxgmAcquireModeMutex(adapter, FALSE))
            return;
        const bool present = Present(adapter, bit);
        QxgmReleaseModeMutex(adapter);

        const bool connected = (display.Masks.ConnectStatus & bit) != 0;
        if (present == connected && !(present && display.LastEdidState == 0))
            continue;
        if (!present && display.LastEdidState == 0)
            return; // gone, and it never answered: nothing to tell yet
        if (!QxgmAcquireModeMutex(adapter, FALSE))
            return;
        const bool second = Present(adapter, bit), third = Present(adapter, bit);
        if (second == present && third == present) {
            display.LastEdidState = present ? 1 : 0;
            if (adapter->OsVersion >= 0x601) {
                DXGK_CHILD_STATUS child = {};
                child.Type = StatusConnection;
                child.ChildUid = QxgmDeviceBitToChildUid(adapter, bit);
                child.HotPlug.Connected = connected ? FALSE : TRUE;
                QxgmIndicateChildStatus(adapter, &child);
            }
        }
        QxgmReleaseModeMutex(adapter);
    }
}
