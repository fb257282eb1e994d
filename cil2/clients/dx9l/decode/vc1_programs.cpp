// The VC-1 program buffer: the engine programs one after another in a
// fixed order of regions, each region starting at a multiple of 256 bytes
// and as long as its program rounded up to 256.
#include <cstring>

#include "decode/vc1_decoder.h"

namespace
{

// Ties a region to the program it holds on each chip family. The order of the rows, not the region
// numbers, fixes the memory layout: region 6 comes first, and region 3 follows region 9.
// vc1ProgramOffset and vc1FillPrograms walk the same rows, so their offsets agree.
struct Vc1RegionRow {
    uint32_t region;
    int32_t program[3]; // chip family 13, 14, 16
};
constexpr Vc1RegionRow kVc1Regions[kVc1RegionCount] = {
    {6, {43, 57, 57}},  {7, {37, 37, 37}},  {8, {39, 39, 39}},  {9, {41, 41, 41}},  {3, {33, 59, 33}},
    {4, {32, 58, 32}},  {5, {31, 31, 31}},  {10, {48, 48, 48}}, {11, {49, 49, 49}}, {12, {54, 54, 54}},
    {13, {55, 55, 55}}, {14, {45, 45, 45}}, {15, {46, 46, 46}}, {16, {51, 51, 51}}, {17, {52, 52, 52}},
    {18, {35, 35, 35}}, {19, {34, 34, 34}}, {20, {61, 61, 61}}, {21, {60, 60, 60}},
};

uint32_t ChipColumn(uint32_t chip)
{
    // Any other chip code falls back to the first column.
    return chip == kCilChip14 ? 1 : chip == kCilChip16 ? 2 : 0;
}

uint32_t RegionBytes(const Vc1Decoder *d, const Vc1RegionRow &row, uint32_t column)
{
    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    const uint32_t k = uint32_t(row.program[column]);
    // Without a kernel table, or with a program number out of range, the region takes no room and
    // the next one starts at the same offset. A length of 300 becomes 512, and 256 stays 256.
    const uint32_t bytes = table && k < kVideoKernelCount ? table->length[k] : 0;
    return (bytes + 255) & ~255u;
}

} // namespace

// Returns the program to place in a region, or -1 to leave it unfilled. The hardware flag
// overrides the table for some regions but does not change their size.
int32_t vc1RegionProgram(uint32_t region, uint32_t chip, bool hardware)
{
    const uint32_t column = ChipColumn(chip);
    if (hardware && region == 6)
        return chip == kCilChip13 ? 42 : 56;
    if (hardware && region == 7)
        return 36;
    if (hardware && (region == 8 || region == 9))
        return -1;
    if (!hardware && (region == 20 || region == 21))
        return -1;
    for (const Vc1RegionRow &row : kVc1Regions)
        if (row.region == region)
            return row.program[column];
    return -1;
}

uint32_t vc1ProgramOffset(const Vc1Decoder *d, uint32_t region)
{
    const uint32_t column = ChipColumn(cilDeviceChipCode(d->head.cilDevice));
    uint32_t offset = 0;
    for (const Vc1RegionRow &row : kVc1Regions) {
        if (row.region == region)
            return offset;
        offset += RegionBytes(d, row, column);
    }
    // A region not in the table gets the end of the last region, which is the total size.
    return offset;
}

void vc1FillPrograms(const Vc1Decoder *d, uint8_t *cpu, bool hardware)
{
    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    const uint32_t chip = cilDeviceChipCode(d->head.cilDevice);
    const uint32_t column = ChipColumn(chip);
    uint32_t offset = 0;
    for (const Vc1RegionRow &row : kVc1Regions) {
        // Room is measured from the table's program even if another one is placed here, because
        // vc1ProgramOffset knows nothing of the hardware flag.
        const uint32_t room = RegionBytes(d, row, column);
        const int32_t k = vc1RegionProgram(row.region, chip, hardware);
        if (table && k >= 0 && uint32_t(k) < kVideoKernelCount && table->code[k]) {
            // A program placed in another's region never runs into the next.
            const uint32_t bytes = table->length[k] < room ? table->length[k] : room;
            std::memcpy(cpu + offset, table->code[k], bytes);
        }
        // An unfilled region still advances the offset, so later programs stay where
        // vc1ProgramOffset expects them.
        offset += room;
    }
}
