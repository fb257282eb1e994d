// The direct command port of the engines whose ring is controlled through
// it: the FIFO space wait and the one writer of the port, which counts its
// free slots.
#include "command/ring.h"
#include "core/adapter.h"
#include "services/services.h"

BOOLEAN QxgmWaitPortSpace(QxgmAdapter *adapter, ULONG dwords)
{
    QxgmRingState &ring = adapter->Ring;
    if (QxgmRingThroughRegisters(adapter->Hw) || !adapter->Hw.RegisterBase)
        return TRUE;
    ULONG stallReads = 0, lastUsed = 0, progressSeen = 0;
    LONGLONG start = 0;
    while (ring.PortFreeSlots < dwords) {
        ULONG used = (QxgmReadRegisterAt(adapter, QXGM_REG_PORT_STATUS) >> 24) * 4;
        ring.PortFreeSlots = used > QXGM_PORT_SLOTS ? 0 : QXGM_PORT_SLOTS - used;
        if (ring.PortFreeSlots >= dwords)
            break;
        // However the FIFO's level moves, the wait has a time limit.
        const LONGLONG now = QxgmSystemTime();
        if (!start)
            start = now;
        const bool timedOut = now - start > QXGM_RING_WAIT_LIMIT;
        // Stall guard: a FIFO whose fill level does not move while the
        // engine's progress register stands still is hung; let the caller
        // write anyway, as the hardware expects.
        if (used && used == lastUsed)
            stallReads++;
        if (used)
            lastUsed = used;
        bool stalled = false;
        if (stallReads >= QXGM_PORT_STALL_READS) {
            const ULONG progress = QxgmReadRegisterAt(adapter, QXGM_REG_ENGINE_PROGRESS);
            stalled = progress == progressSeen;
            progressSeen = progress;
            stallReads = 0;
        }
        if (stalled || timedOut) {
            QxgmDebugPrint(DPFLTR_ERROR_LEVEL,
                           "QxgmWaitPortSpace: command port stalled with %lu entries used\n",
                           (unsigned long)used);
            return FALSE;
        }
    }
    return TRUE;
}

VOID QxgmPortWrite(QxgmAdapter *adapter, const ULONG *dwords, ULONG count)
{
    QxgmRingState &ring = adapter->Ring;
    if (!adapter->Hw.RegisterBase)
        return; // no port without the register window: nothing sent, no slot used
    for (ULONG k = 0; k < count; k++) {
        QxgmWriteRegisterAt(adapter, QXGM_PORT_OFFSET + 4 * k, dwords[k]);
        if (ring.PortFreeSlots)
            ring.PortFreeSlots--;
    }
}

VOID QxgmPortSend(QxgmAdapter *adapter, const ULONG *dwords, ULONG count)
{
    QxgmWaitPortSpace(adapter, count);
    QxgmPortWrite(adapter, dwords, count);
}
