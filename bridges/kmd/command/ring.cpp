// Ring reservation, advance and wrap, and the ring's initial states.
//
// Offsets 0-63 of the ring are its header and never hold packets; a writer
// that does not fit before the end covers the rest with a skip header and
// continues at offset 64.
#include "command/ring.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

ULONG RingOffset(const QxgmRingState &ring)
{
    return (ULONG)(ring.RingWrite - ring.RingBase) * 4;
}

// Room in dwords between the first packet offset and the reader, for a
// writer that has wrapped. A read offset below 64 (the engine was reset) or
// beyond the ring means nothing has been consumed that may be overwritten.
ULONG RoomBeforeReader(const QxgmRingState &ring, ULONG read)
{
    if (read < QXGM_RING_HEADER_BYTES || read > ring.RingSize)
        return 0;
    return (read - QXGM_RING_HEADER_BYTES) / 4;
}

// Polls the read offset until 'done' holds for it or the wait limit passes.
// Returns FALSE on a hang (logged once per hang).
template <typename Done> BOOLEAN WaitForReader(QxgmAdapter *adapter, ULONG *read, Done done)
{
    QxgmRingState &ring = adapter->Ring;
    LONGLONG start = 0;
    for (;;) {
        *read = QxgmRingReadOffset(adapter);
        if (done(*read))
            return TRUE;
        const LONGLONG now = QxgmSystemTime();
        if (!start)
            start = now;
        else if (now - start > QXGM_RING_WAIT_LIMIT)
            break;
        QxgmStallMicroseconds(QXGM_RING_POLL_STALL_US);
    }
    if (!ring.RingHung)
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmRingReserve: the engine stopped at ring offset 0x%lx\n",
                       (unsigned long)*read);
    ring.RingHung = TRUE;
    return FALSE;
}

// Accounts 'dwords' at the write position and, with announce, tells the GPU.
VOID Account(QxgmAdapter *adapter, ULONG dwords, ULONG announce)
{
    QxgmRingState &ring = adapter->Ring;
    ring.RingFreeDwords -= dwords <= ring.RingFreeDwords ? dwords : ring.RingFreeDwords;
    ring.RingWrite += dwords;
    if (!announce)
        return;
    ULONG offset = RingOffset(ring) & ~3u;
    if (QxgmRingThroughRegisters(adapter->Hw)) {
        if (offset == ring.RingSize)
            offset = QXGM_RING_HEADER_BYTES;
        QxgmWriteRegisterAt(adapter, QXGM_REG_RING_WRITE, offset);
        return;
    }
    const ULONG words[4] = {MakeRegisterPacketHeader(0, 1, 0, 0xC8 >> 2), offset, 0, 0};
    QxgmPortSend(adapter, words, 4);
}

// The reservation is open at the write position: the writer covers it.
BOOLEAN Grant(QxgmAdapter *adapter, ULONG dwords, QxgmPacketWriter *writer)
{
    adapter->Ring.ReservedDwords = dwords;
    QxgmOpenWriter(writer, adapter->Ring.RingWrite, dwords);
    return TRUE;
}

BOOLEAN Refuse(QxgmPacketWriter *writer)
{
    QxgmOpenWriter(writer, nullptr, 0);
    return FALSE;
}

} // namespace

ULONG QxgmRingReadOffset(QxgmAdapter *adapter)
{
    if (QxgmRingThroughRegisters(adapter->Hw))
        return QxgmReadRegisterAt(adapter, QXGM_REG_RING_READ);
    const PULONG readBack = static_cast<PULONG>(adapter->Engine.ReadBackPage.Cpu);
    return readBack ? *(volatile ULONG *)readBack : 0;
}

BOOLEAN QxgmRingReserve(QxgmAdapter *adapter, ULONG dwords, QxgmPacketWriter *writer)
{
    QxgmRingState &ring = adapter->Ring;
    ring.ReservedDwords = 0;
    if (dwords < ring.RingFreeDwords)
        return Grant(adapter, dwords, writer);
    if (!ring.RingBase || ring.RingSizeDwords <= QXGM_RING_HEADER_BYTES / 4 ||
        dwords >= ring.RingSizeDwords - QXGM_RING_HEADER_BYTES / 4) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmRingReserve: %lu dwords never fit the ring\n",
                       (unsigned long)dwords);
        return Refuse(writer);
    }

    ULONG read = 0;
    PULONG end = ring.RingBase + ring.RingSizeDwords;
    if (ring.RingWrite + dwords < end) {
        // Wait until the reader has wrapped behind the writer; then the room
        // runs to the end of the ring (a partial gap is never used).
        ULONG w = RingOffset(ring);
        if (!WaitForReader(adapter, &read, [w](ULONG r) { return r <= w; }))
            return Refuse(writer);
        ring.RingFreeDwords = ring.RingSizeDwords - w / 4;
        ring.RingHung = FALSE;
        return Grant(adapter, dwords, writer);
    }

    // Wrap: wait for room between offset 64 and the reader.
    if (dwords >= ring.RingFreeDwords) {
        if (!WaitForReader(adapter, &read, [&ring, dwords](ULONG r) {
                ring.RingFreeDwords = RoomBeforeReader(ring, r);
                return dwords < ring.RingFreeDwords;
            }))
            return Refuse(writer);
    }
    ULONG gap = (ULONG)(end - ring.RingWrite);
    if (gap) {
        *ring.RingWrite = QxgmSkipHeader(gap);
        if (QxgmRingThroughRegisters(adapter->Hw)) {
            // Deducts the gap from the free count too, which leaves it on the safe side.
            Account(adapter, gap, 1);
        }
        // Port-controlled rings: the next, smaller announced offset implies the wrap.
    }
    ring.RingWrite = ring.RingBase + QXGM_RING_HEADER_BYTES / 4;
    ring.RingHung = FALSE;
    return Grant(adapter, dwords, writer);
}

BOOLEAN QxgmRingAdvance(QxgmAdapter *adapter, QxgmPacketWriter *writer, ULONG announce)
{
    QxgmRingState &ring = adapter->Ring;
    const ULONG reserved = ring.ReservedDwords;
    ring.ReservedDwords = 0;
    // Only the open reservation advances the ring, and only by what stayed in it.
    const bool ours =
        reserved != 0 && writer->Start == ring.RingWrite && writer->Limit == writer->Start + reserved;
    if (!QxgmCheckWriter(*writer, "ring writer"))
        return FALSE;
    if (!ours) {
        QXGM_ASSERT(ours);
        return FALSE;
    }
    Account(adapter, QxgmWritten(*writer), announce);
    return TRUE;
}

VOID QxgmRingStart(QxgmAdapter *adapter)
{
    QxgmRingState &ring = adapter->Ring;
    if (QxgmRingThroughRegisters(adapter->Hw) || !ring.RingBase)
        return;
    PULONG header = ring.RingBase;
    header[0] = QXGM_RING_HEADER_BYTES;
    header[1] = QXGM_RING_HEADER_BYTES;
    header[2] = ((header[2] & 0xFC000FFF) | (ring.RingSize & 0x03FFF000)) & ~0x80000000u;

    ring.RingWrite = ring.RingBase + QXGM_RING_HEADER_BYTES / 4;
    ring.RingSizeDwords = ring.RingSize / 4;
    ring.RingFreeDwords = ring.RingSizeDwords - QXGM_RING_HEADER_BYTES / 4;
    ring.ReservedDwords = 0;

    // The first packets are 16 null dwords, already accounted as written.
    for (ULONG i = 0; i < 16; i++)
        ring.RingWrite[i] = QXGM_PACKET_NULL;
    header[0] += 64;
    ring.RingFreeDwords -= 16;
    ring.RingWrite += 16;
    ring.RingHung = FALSE;

    const ULONG words[4] = {QXGM_PACKET_RING_START, ring.RingGpuAddress, 0, 0};
    QxgmPortWrite(adapter, words, 4);
}

VOID QxgmRingReset(QxgmAdapter *adapter)
{
    QxgmRingState &ring = adapter->Ring;
    if (!ring.RingBase)
        return;
    RtlZeroMemory(ring.RingBase, ring.RingSize);
    PULONG header = ring.RingBase;
    header[0] = QXGM_RING_HEADER_BYTES;
    header[1] = QXGM_RING_HEADER_BYTES;
    header[2] = ring.RingSize & 0x03FFF000;

    ring.RingWrite = ring.RingBase + QXGM_RING_HEADER_BYTES / 4;
    ring.RingSizeDwords = ring.RingSize / 4;
    ring.RingFreeDwords = ring.RingSizeDwords - QXGM_RING_HEADER_BYTES / 4;
    ring.ReservedDwords = 0;
    ring.RingHung = FALSE;

    QxgmWriteRegisterAt(adapter, QXGM_REG_RING_MODE, 2);
    QxgmWriteRegisterAt(adapter, QXGM_REG_RING_READ, QXGM_RING_HEADER_BYTES);
    QxgmWriteRegisterAt(adapter, QXGM_REG_RING_WRITE, QXGM_RING_HEADER_BYTES);
    QxgmWriteRegisterAt(adapter, QXGM_REG_RING_SIZE, ring.RingSize & 0x03FFF000);
    QxgmWriteRegisterAt(adapter, QXGM_REG_RING_BASE, (ring.RingGpuAddress & ~0xFFCu) | 3);
}
