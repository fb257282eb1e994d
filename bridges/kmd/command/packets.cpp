// The adapter's table of precomputed packet dwords and the unit flush block.
#include "command/packets.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

// Entries 0-24 and 44: {register ring, port-controlled ring}.
struct HeaderPair {
    ULONG registerRing, portRing;
};

constexpr HeaderPair kCommonEntries[25] = {
    {0x5400280E, 0x5400280E},
    {0x54003406, 0x54003406},
    {0x54001408, 0x54001408},
    {0x54001804, 0x54001804},
    {0x54001802, 0x54001802},
    {0x54001803, 0x54001803},
    {0x54001808, 0x54001808},
    {0x54001C04, 0x54001C04},
    {0x54001C02, 0x54001C02},
    {0x54001C03, 0x54001C03},
    {0x54005803, 0x54005803},
    {0x54000802, 0x54000802},
    {0x54000801, 0x54000801},
    {0x54002C01, 0x54002C01},
    {QXGM_PACKET_CLOSE, QXGM_PACKET_CLOSE},
    {QXGM_PACKET_OPEN_FENCE, QXGM_PACKET_OPEN_FENCE},
    {0x29000000, 0x28008000},
    {0x29800000, 0x25000003},
    {0x24207402, 0},
    {0x4D837404, 0x4C977400},
    {0, 0},
    {0x4D010000, 0x4D010000},
    {0x54000810, 0x54000810},
    {QXGM_PACKET_FLUSH_A, QXGM_PACKET_FLUSH_A},
    {QXGM_PACKET_FLUSH_B, QXGM_PACKET_FLUSH_B},
};

// A unit flush block with counter 1, as the other families' table holds it.
VOID FixedUnitFlush(PULONG at, ULONG unitDword)
{
    at[0] = QXGM_PACKET_UNIT_FLUSH;
    at[1] = 1;
    at[2] = unitDword;
    at[3] = 1;
    at[4] = QXGM_PACKET_FLUSH_C;
}

static_assert(sizeof(QxgmRingState::HeaderTable) == QXGM_HEADER_TABLE_ENTRIES * sizeof(ULONG));

} // namespace

BOOLEAN QxgmCheckWriter(const QxgmPacketWriter &writer, PCSTR writerName)
{
    const bool inside = !writer.Overrun && writer.Start <= writer.Cursor && writer.Cursor <= writer.Limit;
    if (inside)
        return TRUE;
    QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "%s: wrote past its reservation of %lu dwords, refused\n", writerName,
                   static_cast<unsigned long>(writer.Limit - writer.Start));
    QXGM_ASSERT(inside);
    return FALSE;
}

VOID QxgmBuildHeaderTable(QxgmAdapter *adapter)
{
    const bool registerRing = QxgmRingThroughRegisters(adapter->Hw);
    ULONG *table = adapter->Ring.HeaderTable;
    for (ULONG i = 0; i < QXGM_HEADER_TABLE_ENTRIES; i++)
        table[i] = 0;
    for (ULONG i = 0; i < 25; i++)
        table[i] = registerRing ? kCommonEntries[i].registerRing : kCommonEntries[i].portRing;
    if (!registerRing) {
        // The register ring uses sync tokens where these flush blocks stand.
        FixedUnitFlush(table + QXGM_HT_UNIT22_FLUSH, QxgmUnitDword(22));
        FixedUnitFlush(table + QXGM_HT_UNIT2_FLUSH, QxgmUnitDword(2));
        FixedUnitFlush(table + QXGM_HT_UNIT29_FLUSH, 0x553D0004);
        table[40] = 0x43205800;
    }
    table[QXGM_HT_MEMORY_WRITE] =
        registerRing ? QXGM_PACKET_MEMORY_WRITE_REGISTER_RING : QXGM_PACKET_MEMORY_WRITE;
}

VOID QxgmEmitUnitFlush(QxgmAdapter *adapter, QxgmPacketWriter &writer, ULONG unit)
{
    QxgmRingState &ring = adapter->Ring;
    if (ring.UnitFlushCounter == 0)
        ring.UnitFlushCounter = 1;
    QxgmPut(writer, QXGM_PACKET_UNIT_FLUSH);
    QxgmPut(writer, ring.UnitFlushCounter);
    QxgmPut(writer, QxgmUnitDword(unit));
    QxgmPut(writer, ring.UnitFlushCounter);
    QxgmPut(writer, QXGM_PACKET_FLUSH_C);
    ring.UnitFlushCounter++;
}
