// The code tables of the bitstream path's engine programs: the VC-1
// variable-length code tables in the engine's own form, 16-bit decode-tree
// entries (a high byte not 0 branches, a high byte of 0 ends in the symbol
// of the low byte) at fixed offsets. The engine's decode trees are the
// programs' data; until programs that walk them exist, every table holds
// leaf entries naming its symbols in order.
#include <cstring>

#include "decode/vc1_decoder.h"

// MBMODE, MV, CBP, 4MVBP, AC, DC luma, DC chroma, and the last small table.
const Vc1CodeTableLayout kVc1CodeTableLayout[8] = {
    {0x0000, 24, 52},  {0x0500, 16, 428}, {0x2000, 12, 200}, {0x2A00, 4, 48},
    {0x2B00, 8, 608},  {0x3E00, 2, 380},  {0x40F8, 2, 380},  {0x4400, 1, 204},
};
// The hardware path's further tables.
const Vc1CodeTableLayout kVc1HwCodeTableLayout[5] = {
    {0x4500, 1, 512}, {0x4700, 1, 1024}, {0x4B00, 1, 256}, {0x4C00, 1, 128}, {0x4D00, 1, 512},
};

namespace
{

void FillTables(uint8_t *cpu, const Vc1CodeTableLayout &t)
{
    for (uint32_t k = 0; k < t.count; k++) {
        uint8_t *table = cpu + t.offset + k * t.bytes;
        for (uint32_t e = 0; e < t.bytes / 2; e++) {
            const uint16_t leaf = uint16_t(e & 0xFF);
            std::memcpy(table + 2 * e, &leaf, 2);
        }
    }
}

} // namespace

void vc1FillCodeTables(uint8_t *cpu, bool hardware)
{
    for (const Vc1CodeTableLayout &t : kVc1CodeTableLayout)
        FillTables(cpu, t);
    if (hardware)
        for (const Vc1CodeTableLayout &t : kVc1HwCodeTableLayout)
            FillTables(cpu, t);
}
