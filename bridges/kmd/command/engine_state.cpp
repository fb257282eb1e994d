// The engine's state layout (group sizes per family and their running end
// offsets) and the initial shadow state built on it.
#include <cstring>

#include "command/engine.h"
#include "core/adapter.h"

namespace
{

// Turns a fixed table of group sizes into running end offsets, packs sizes and offsets into
// dwords, and fills the shadow state at positions taken from those offsets. ChooseTable picks the
// table by ring type, engine family and the full flag, and QxgmComputeStateLayout sums it into the
// adapter's StateLayout. QxgmStateLayoutValues runs that step itself, but QxgmInitShadowState only
// reads the stored offsets, so a layout must have been computed before it is called.
struct LayoutRow {
    USHORT First;
    USHORT Second;
};

// Group sizes in dwords. The family-12 engine: full, short, alternate short;
// the other port-controlled engines: full, short; the register ring has one
// table of 18 rows.
constexpr LayoutRow kTable1[16] = {{32, 16}, {160, 189}, {12, 16},  {14, 22}, {48, 8}, {48, 48},
                                   {16, 4},  {96, 32},   {24, 24},  {40, 12}, {8, 8},  {64, 16},
                                   {32, 48}, {92, 2},    {256, 38}, {20, 1}};
constexpr LayoutRow kTable2[16] = {{32, 16}, {160, 189}, {12, 16},  {14, 22}, {48, 8}, {32, 32},
                                   {16, 4},  {64, 32},   {24, 24},  {40, 12}, {8, 8},  {48, 16},
                                   {32, 32}, {92, 2},    {128, 38}, {20, 1}};
constexpr LayoutRow kTable3[16] = {{32, 16}, {128, 189}, {12, 16},  {14, 22}, {32, 8}, {32, 32},
                                   {16, 4},  {64, 16},   {24, 24},  {40, 12}, {8, 8},  {48, 16},
                                   {16, 32}, {92, 2},    {128, 38}, {20, 1}};
constexpr LayoutRow kTable4[16] = {{32, 16}, {192, 189}, {12, 16},  {14, 22}, {64, 8}, {48, 48},
                                   {16, 4},  {128, 32},  {24, 24},  {40, 12}, {8, 8},  {96, 16},
                                   {32, 64}, {128, 2},   {256, 38}, {20, 1}};
// Differs from kTable4 only in row 13, 92 dwords against 128, so the end offsets from that row on
// are 36 lower.
constexpr LayoutRow kTable5[16] = {{32, 16}, {192, 189}, {12, 16},  {14, 22}, {64, 8}, {48, 48},
                                   {16, 4},  {128, 32},  {24, 24},  {40, 12}, {8, 8},  {96, 16},
                                   {32, 64}, {92, 2},    {256, 38}, {20, 1}};
constexpr LayoutRow kTable6[18] = {{16, 16}, {240, 189}, {12, 16},  {14, 22}, {64, 8}, {48, 48},
                                   {16, 4},  {128, 32},  {24, 24},  {40, 12}, {8, 8},  {96, 16},
                                   {32, 64}, {92, 2},    {256, 33}, {20, 1},  {1, 1},  {1, 1}};

struct LayoutTable {
    const LayoutRow *Rows;
    ULONG Count;
};

// The order of the tests matters: a register ring ignores full, and on family 12 a nonzero full
// wins over the alternate layout.
LayoutTable ChooseTable(const QxgmAdapter *adapter, ULONG full)
{
    if (QxgmRingThroughRegisters(adapter->Hw))
        return {kTable6, 18};
    if (QxgmFamily12Engine(adapter->Hw)) {
        if (full)
            return {kTable1, 16};
        if (adapter->Engine.AlternateStateLayout || (adapter->Hw.Identity.DeviceId & 0xF) == 0xF)
            return {kTable3, 16};
        return {kTable2, 16};
    }
    return full ? LayoutTable{kTable4, 16} : LayoutTable{kTable5, 16};
}

ULONG RoundUp4(ULONG value)
{
    return (value + 3) & ~3u;
}

// The k-th recorded end offset: two per row, first then second.
ULONG Layout(const QxgmAdapter *adapter, ULONG k)
{
    // The end of one group is the start of the next: k = 2 is the end of row 1's first group, and
    // so the place where row 1's second group begins.
    return adapter->Engine.StateLayout[k / 2][k % 2];
}

} // namespace

// Memory-size bits of the engine's memory set-up word: the highest set bit
// of the size in megabytes, plus 3.
ULONG QxgmEngineMemoryWord(const QxgmAdapter *adapter)
{
    const ULONG megabytes = adapter->Hw.VideoMemorySize >> 20;
    LONG highest = -1;
    for (LONG bit = 31; bit >= 0; bit--)
        if (megabytes & (1u << bit)) {
            highest = bit;
            break;
        }
    // The mask keeps three bits, so the sum counts modulo 8: 256 MB has highest bit 8, 8 + 3 = 11
    // leaves 3, and the result is 0x60. A size below 1 MB leaves highest at -1 and gives 0x40.
    return ((ULONG)(highest + 3) << 5) & 0xE0;
}

VOID QxgmComputeStateLayout(QxgmAdapter *adapter, ULONG full)
{
    const LayoutTable table = ChooseTable(adapter, full);
    QxgmEngineMemory &engine = adapter->Engine;
    ULONG offset = 0;
    for (ULONG i = 0; i < table.Count; i++) {
        // Each group starts on a multiple of 4 dwords. With kTable2 the first four ends are 32,
        // 48, 208 and 400, the last because 189 is rounded up to 192.
        offset += RoundUp4(table.Rows[i].First);
        engine.StateLayout[i][0] = (USHORT)offset;
        offset += RoundUp4(table.Rows[i].Second);
        engine.StateLayout[i][1] = (USHORT)offset;
    }
    engine.StateLayoutRows = table.Count;
}

// Writes one offset dword per row, then one size dword per pair of rows, so values needs room for
// 24 dwords, or 27 with the register ring's 18 rows.
ULONG QxgmStateLayoutValues(QxgmAdapter *adapter, ULONG full, PULONG values)
{
    QxgmComputeStateLayout(adapter, full);
    const LayoutTable table = ChooseTable(adapter, full);
    const QxgmEngineMemory &engine = adapter->Engine;
    ULONG n = 0;
    for (ULONG i = 0; i < table.Count; i++)
        values[n++] = (ULONG)engine.StateLayout[i][1] << 16 | engine.StateLayout[i][0];
    for (ULONG i = 0; i + 1 < table.Count; i += 2) {
        const LayoutRow &r0 = table.Rows[i], &r1 = table.Rows[i + 1];
        // Sizes go in unrounded and less one, which lets 256 fit a byte as 0xFF. Rows {32, 16} and
        // {160, 189} pack to 0xBC9F0F1F.
        values[n++] = ((r0.First - 1u) & 0xFF) | ((r0.Second - 1u) & 0xFF) << 8 |
                      ((r1.First - 1u) & 0xFF) << 16 | (ULONG)(r1.Second - 1u) << 24;
    }
    return n;
}

VOID QxgmInitShadowState(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    PULONG copy = reinterpret_cast<PULONG>(engine.ShadowStateCpu);
    std::memset(copy, 0, engine.ShadowCopySize);
    const bool registerRing = QxgmRingThroughRegisters(adapter->Hw);
    const ULONG sampleMode = adapter->Hw.Identity.RevisionId == 0 ? 0 : 2;

    copy[0] |= 0x39;
    if (registerRing) {
        const ULONG localBase = QxgmLocalMemoryGpuBase(adapter->Hw);
        const ULONG base = Layout(adapter, 1);
        copy[base + 124] = 0;
        copy[base + 125] = adapter->Hw.VideoMemorySize & ~0x3FFFu;
        copy[base + 126] = 0;
        // The 4 KB page number lands in bits 4 and up, with 5 in the low four bits: a base of
        // 0x10000000 gives 0x100005.
        copy[base + 127] = (localBase / 4096) * 16 + 5;
        copy[base + 205] = QxgmEngineMemoryWord(adapter) | 0xFFFFF011;
    } else {
        copy[3] = (ULONG)engine.FenceAreaPage2.QuadPart;
    }
    const ULONG group2 = Layout(adapter, 2);
    for (ULONG i = 0; i < 16; i++) {
        copy[group2 + 64 + i] = 0;
        copy[group2 + 80 + i] = 0x3F800000; // 1.0
    }
    copy[group2 + 165] |= 0x40;
    copy[Layout(adapter, 9) + 233] = engine.ScratchGpu;
    // Sample positions and the sample mode, which follows the revision.
    const ULONG group5 = Layout(adapter, 5);
    if (!registerRing)
        for (ULONG i = 0; i < 8; i++)
            copy[group5 + i] = 0xE4E4E4E4;
    // Revision 0 leaves bits 4 and up clear, and any other revision sets 0x20; a family-12 engine
    // adds bit 0, making 0x21.
    copy[group5 + 8] = sampleMode << 4 | (QxgmFamily12Engine(adapter->Hw) ? 1 : 0);

    // The first copy must be complete here, since the others are duplicated from it.
    for (ULONG i = 1; i < QXGM_SHADOW_COPIES; i++)
        std::memcpy(engine.ShadowStateCpu + i * engine.ShadowCopySize, copy, engine.ShadowCopySize);
}
