// The built-in GPU programs: an 8 KB block in local memory, rewritten at
// every engine initialisation. Kernel-mode rendering calls them by their
// byte offset in the block.
#include <cstring>

#include "command/engine.h"
#include "core/adapter.h"

namespace
{

constexpr ULONG kProgramHeader[4] = {0, 0x003E0048, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr ULONG kRegisterRingHeader[6] = {512, 0x6E3F8028, 0, 0x003E0048, 0xFFFFFFFF, 0xFFFFFFFF};

// A program table: where it goes (dword index) and its length. The programs
// are pairs of instruction dwords; each table is generated from its first
// pair, the next pairs stepping the operand fields.
struct ProgramTable {
    ULONG Dword;
    ULONG Length;
    ULONG Opcode;
    ULONG Operand;
};

// In the order they are written: the table at 256 overwrites the last four
// dwords of the one at 192.
constexpr ProgramTable kPrograms[] = {
    {1792, 52, 0x00600310, 0x00270001}, {192, 68, 0x00600320, 0x00270101},
    {256, 68, 0x00600322, 0x00270201},  {384, 12, 0x00600324, 0x00270301},
    {448, 32, 0x00600325, 0x00270401},  {512, 12, 0x00600327, 0x00270501},
    {576, 64, 0x00600328, 0x00270601},  {768, 1014, 0x00600326, 0x00270715},
};
constexpr ProgramTable kRegisterRingPrograms[] = {{192, 70, 0x00600330, 0x00270801}};

VOID WriteTable(PULONG block, const ProgramTable &table)
{
    for (ULONG i = 0; i + 1 < table.Length; i += 2) {
        block[table.Dword + i] = table.Opcode + (i / 2 << 16 & 0x000F0000);
        block[table.Dword + i + 1] = table.Operand + (i / 2 & 0xFF) * 0x10;
    }
    if (table.Length & 1)
        block[table.Dword + table.Length - 1] = 0;
}

} // namespace

VOID QxgmFillProgramBlock(QxgmAdapter *adapter)
{
    PULONG block = adapter->Engine.ProgramBlock;
    if (!block)
        return;
    std::memset(block, 0, QXGM_PROGRAM_BLOCK_SIZE);
    std::memcpy(block + 64, kProgramHeader, sizeof kProgramHeader);
    if (QxgmRingThroughRegisters(adapter->Hw)) {
        std::memcpy(block + 128, kRegisterRingHeader, sizeof kRegisterRingHeader);
        for (const ProgramTable &table : kRegisterRingPrograms)
            WriteTable(block, table);
        return;
    }
    for (const ProgramTable &table : kPrograms)
        WriteTable(block, table);
}
