// The direct command port of the families whose ring is controlled through
// it: the FIFO space wait and sequences of dwords sent through the port.
#include "command/devices.h"
#include "command/ring.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

PULONG Port(QxgmAdapter *adapter)
{
    if (!adapter->PortAddress && adapter->RegisterBase)
        adapter->PortAddress = reinterpret_cast<PULONG>(adapter->RegisterBase + QXGM_PORT_OFFSET);
    return adapter->PortAddress;
}

ULONG ReadRegister(QxgmAdapter *adapter, ULONG offset)
{
    return adapter->ReadRegisterUlong(reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + offset));
}

LONGLONG Now()
{
    LARGE_INTEGER time;
    QxgmQuerySystemTime(&time);
    return time.QuadPart;
}

} // namespace

BOOLEAN QxgmWaitPortSpace(QxgmAdapter *adapter, ULONG dwords)
{
    if (adapter->ChipFamily == 14 || !adapter->RegisterBase)
        return TRUE;
    ULONG stallReads = 0, lastUsed = 0, progressSeen = 0;
    LONGLONG start = 0;
    while (adapter->PortFreeSlots < dwords) {
        ULONG used = (ReadRegister(adapter, QXGM_REG_PORT_STATUS) >> 24) * 4;
        adapter->PortFreeSlots = used > QXGM_PORT_SLOTS ? 0 : QXGM_PORT_SLOTS - used;
        if (adapter->PortFreeSlots >= dwords)
            break;
        // Stall guard: a FIFO whose fill level does not move while the
        // engine's progress register stands still is hung; let the caller
        // write anyway, as the hardware expects.
        if (used && used == lastUsed)
            stallReads++;
        if (used)
            lastUsed = used;
        if (stallReads < QXGM_PORT_STALL_READS)
            continue;
        ULONG progress = ReadRegister(adapter, QXGM_REG_ENGINE_PROGRESS);
        LONGLONG now = Now();
        if (!start)
            start = now;
        if (progress == progressSeen || now - start > QXGM_RING_WAIT_LIMIT) {
            QxgmDebugPrint(DPFLTR_ERROR_LEVEL,
                           "QxgmWaitPortSpace: command port stalled with %lu entries used\n",
                           (unsigned long)used);
            return FALSE;
        }
        progressSeen = progress;
        stallReads = 0;
    }
    return TRUE;
}

VOID QxgmPortWrite(QxgmAdapter *adapter, const ULONG *dwords, ULONG count)
{
    PULONG port = Port(adapter);
    if (!port)
        return;
    for (ULONG k = 0; k < count; k++) {
        adapter->WriteRegisterUlong(port + k, dwords[k]);
        if (adapter->PortFreeSlots)
            adapter->PortFreeSlots--;
    }
}

VOID QxgmWaitFifoEntries(QxgmAdapter *adapter, ULONG entries)
{
    QxgmWaitPortSpace(adapter, entries);
}
