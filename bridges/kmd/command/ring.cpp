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

volatile ULONG *Register(QxgmAdapter *adapter, ULONG offset)
{
    return reinterpret_cast<volatile ULONG *>(adapter->RegisterBase + offset);
}

VOID WriteRegister(QxgmAdapter *adapter, ULONG offset, ULONG value)
{
    if (adapter->RegisterBase)
        adapter->WriteRegisterUlong(Register(adapter, offset), value);
}

ULONG RingOffset(QxgmAdapter *adapter)
{
    return (ULONG)(adapter->RingWrite - adapter->RingBase) * 4;
}

LONGLONG Now()
{
    LARGE_INTEGER time;
    QxgmQuerySystemTime(&time);
    return time.QuadPart;
}

// Room in dwords between the first packet offset and the reader, for a
// writer that has wrapped. A read offset below 64 (the engine was reset) or
// beyond the ring means nothing has been consumed that may be overwritten.
ULONG RoomBeforeReader(QxgmAdapter *adapter, ULONG read)
{
    if (read < QXGM_RING_HEADER_BYTES || read > adapter->RingSize)
        return 0;
    return (read - QXGM_RING_HEADER_BYTES) / 4;
}

// Polls the read offset until 'done' holds for it or the wait limit passes.
// Returns FALSE on a hang (logged once per hang).
template <typename Done> BOOLEAN WaitForReader(QxgmAdapter *adapter, ULONG *read, Done done)
{
    LONGLONG start = 0;
    for (;;) {
        *read = QxgmRingReadOffset(adapter);
        if (done(*read))
            return TRUE;
        LONGLONG now = Now();
        if (!start)
            start = now;
        else if (now - start > QXGM_RING_WAIT_LIMIT)
            break;
        QxgmStallMicroseconds(QXGM_RING_POLL_STALL_US);
    }
    if (!adapter->RingHung)
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmRingReserve: the engine stopped at ring offset 0x%lx\n",
                       (unsigned long)*read);
    adapter->RingHung = TRUE;
    return FALSE;
}

} // namespace

ULONG QxgmRingReadOffset(QxgmAdapter *adapter)
{
    if (adapter->ChipFamily == 14)
        return adapter->RegisterBase ? adapter->ReadRegisterUlong(Register(adapter, QXGM_REG_RING_READ)) : 0;
    return adapter->ReadBackCpu ? *(volatile ULONG *)adapter->ReadBackCpu : 0;
}

PULONG QxgmRingReserve(QxgmAdapter *adapter, ULONG dwords)
{
    if (dwords < adapter->RingFreeDwords)
        return adapter->RingWrite;
    if (!adapter->RingBase || adapter->RingSizeDwords <= QXGM_RING_HEADER_BYTES / 4 ||
        dwords >= adapter->RingSizeDwords - QXGM_RING_HEADER_BYTES / 4) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmRingReserve: %lu dwords never fit the ring\n",
                       (unsigned long)dwords);
        return nullptr;
    }

    ULONG read = 0;
    PULONG end = adapter->RingBase + adapter->RingSizeDwords;
    if (adapter->RingWrite + dwords < end) {
        // Wait until the reader has wrapped behind the writer; then the room
        // runs to the end of the ring (a partial gap is never used).
        ULONG w = RingOffset(adapter);
        if (!WaitForReader(adapter, &read, [w](ULONG r) { return r <= w; }))
            return nullptr;
        adapter->RingFreeDwords = adapter->RingSizeDwords - w / 4;
        adapter->RingHung = FALSE;
        return adapter->RingWrite;
    }

    // Wrap: wait for room between offset 64 and the reader.
    if (dwords >= adapter->RingFreeDwords) {
        if (!WaitForReader(adapter, &read, [adapter, dwords](ULONG r) {
                adapter->RingFreeDwords = RoomBeforeReader(adapter, r);
                return dwords < adapter->RingFreeDwords;
            }))
            return nullptr;
    }
    ULONG gap = (ULONG)(end - adapter->RingWrite);
    if (gap) {
        *adapter->RingWrite = QxgmSkipHeader(gap);
        if (adapter->ChipFamily == 14) {
            // Deducts the gap from the free count too, which leaves it on the safe side.
            QxgmRingAdvance(adapter, gap, 1);
        }
        // Other families: the next, smaller announced offset implies the wrap.
    }
    adapter->RingWrite = adapter->RingBase + QXGM_RING_HEADER_BYTES / 4;
    adapter->RingHung = FALSE;
    return adapter->RingWrite;
}

VOID QxgmRingAdvance(QxgmAdapter *adapter, ULONG dwords, ULONG announce)
{
    adapter->RingFreeDwords -= dwords <= adapter->RingFreeDwords ? dwords : adapter->RingFreeDwords;
    adapter->RingWrite += dwords;
    if (!announce)
        return;
    ULONG offset = RingOffset(adapter) & ~3u;
    if (adapter->ChipFamily == 14) {
        if (offset == adapter->RingSize)
            offset = QXGM_RING_HEADER_BYTES;
        WriteRegister(adapter, QXGM_REG_RING_WRITE, offset);
        return;
    }
    QxgmWaitPortSpace(adapter, 4);
    const ULONG words[4] = {MakeRegisterPacketHeader(0, 1, 0, 0xC8 >> 2), offset, 0, 0};
    QxgmPortWrite(adapter, words, 4);
}

VOID QxgmRingStart(QxgmAdapter *adapter)
{
    if (adapter->ChipFamily == 14 || !adapter->RingBase)
        return;
    PULONG header = adapter->RingBase;
    header[0] = QXGM_RING_HEADER_BYTES;
    header[1] = QXGM_RING_HEADER_BYTES;
    header[2] = ((header[2] & 0xFC000FFF) | (adapter->RingSize & 0x03FFF000)) & ~0x80000000u;

    adapter->RingWrite = adapter->RingBase + QXGM_RING_HEADER_BYTES / 4;
    adapter->RingSizeDwords = adapter->RingSize / 4;
    adapter->RingFreeDwords = adapter->RingSizeDwords - QXGM_RING_HEADER_BYTES / 4;

    // The first packets are 16 null dwords, already accounted as written.
    for (ULONG i = 0; i < 16; i++)
        adapter->RingWrite[i] = QXGM_PACKET_NULL;
    header[0] += 64;
    adapter->RingFreeDwords -= 16;
    adapter->RingWrite += 16;
    adapter->RingHung = FALSE;

    const ULONG words[4] = {QXGM_PACKET_RING_START, adapter->RingGpuAddress, 0, 0};
    QxgmPortWrite(adapter, words, 4);
}

VOID QxgmRingReset(QxgmAdapter *adapter)
{
    if (!adapter->RingBase)
        return;
    RtlZeroMemory(adapter->RingBase, adapter->RingSize);
    PULONG header = adapter->RingBase;
    header[0] = QXGM_RING_HEADER_BYTES;
    header[1] = QXGM_RING_HEADER_BYTES;
    header[2] = adapter->RingSize & 0x03FFF000;

    adapter->RingWrite = adapter->RingBase + QXGM_RING_HEADER_BYTES / 4;
    adapter->RingSizeDwords = adapter->RingSize / 4;
    adapter->RingFreeDwords = adapter->RingSizeDwords - QXGM_RING_HEADER_BYTES / 4;
    adapter->RingHung = FALSE;

    WriteRegister(adapter, QXGM_REG_RING_MODE, 2);
    WriteRegister(adapter, QXGM_REG_RING_READ, QXGM_RING_HEADER_BYTES);
    WriteRegister(adapter, QXGM_REG_RING_WRITE, QXGM_RING_HEADER_BYTES);
    WriteRegister(adapter, QXGM_REG_RING_SIZE, adapter->RingSize & 0x03FFF000);
    WriteRegister(adapter, QXGM_REG_RING_BASE, (adapter->RingGpuAddress & ~0xFFCu) | 3);
}
