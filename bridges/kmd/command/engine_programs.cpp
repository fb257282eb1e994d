// The built-in GPU programs: an 8 KB block in local memory, rewritten at
// every engine initialisation. Kernel-mode rendering calls them by their
// byte offset in the block.
#include <cstring>

#include "command/engine.h"
#include "core/adapter.h"
#include "resource/blt_programs.h"

namespace
{

constexpr ULONG kProgramHeader[4] = {0, 0x003E0048, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr ULONG kRegisterRingHeader[6] = {512, 0x6E3F8028, 0, 0x003E0048, 0xFFFFFFFF, 0xFFFFFFFF};

// A program table: where it goes (dword index) and its length. The programs
// are pairs of instruction dwords. The colour-key program (byte 768, dword
// 192) is the blit draws' own, whose data words the keyed templates rewrite;
// the other tables are generated from their first pair, the next pairs
// stepping the operand fields (the simulated shader unit does not run them).
struct ProgramTable {
    ULONG Dword;
    ULONG Length;
    ULONG Opcode;
    ULONG Operand;
};

constexpr ProgramTable kPrograms[] = {
    {1792, 52, 0x00600310, 0x00270001},
    {256, 68, 0x00600322, 0x00270201},  {384, 12, 0x00600324, 0x00270301},
    {448, 32, 0x00600325, 0x00270401},  {512, 12, 0x00600327, 0x00270501},
    {576, 64, 0x00600328, 0x00270601},  {768, 1014, 0x00600326, 0x00270715},
};
constexpr ULONG kColorKeyDword = 192;

// The colour-key program at dword 192: on family 14 behind the lead
// instruction, so its data words sit 8 bytes further on.
static_assert(2 * (kEngBltColorKeyInstructions + 2) == 68, "the key program fills its table");
VOID WriteColorKeyProgram(PULONG block, bool lead)
{
    PULONG at = block + kColorKeyDword;
    auto put = [&at](const uint32_t *pair) {
        *at++ = pair[0];
        *at++ = pair[1];
    };
    if (lead)
        put(kEngBltChip14Lead);
    for (const auto &pair : kEngBltColorKeyBody)
        put(pair);
    put(kEngBltEndWords);
    put(kEngBltCloseWords);
}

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
        WriteColorKeyProgram(block, true);
        return;
    }
    // The table at dword 256 starts over the key program's last four
    // dwords: it is written first, and the key program whole after it.
    for (const ProgramTable &table : kPrograms)
        WriteTable(block, table);
    WriteColorKeyProgram(block, false);
}

VOID QxgmFillProgramPool(QxgmAdapter *adapter)
{
    PUCHAR pool = adapter->Engine.ProgramPoolCpu;
    if (!pool)
        return;
    // Behind each stage's copy area, end words as far as a fetch reaches.
    for (ULONG stage = 0; stage < QXGM_PROGRAM_STAGES; stage++) {
        PUCHAR guard = pool + (2 * stage + 1) * QXGM_PROGRAM_REACH;
        for (ULONG at = 0; at < QXGM_PROGRAM_REACH; at += sizeof kEngBltEndWords)
            std::memcpy(guard + at, kEngBltEndWords, sizeof kEngBltEndWords);
    }
}
