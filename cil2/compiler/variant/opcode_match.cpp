// The opcode classifier of the patcher: the opcode word of a 13-bit operation
// number, read from the mnemonic table under seven masks (exact numbers
// first, then ever wider groups), and its form over the replication list;
// both searched once per number into tables.
#include "compiler/variant/patch.h"

#include <string.h>

namespace
{

constexpr ULONG kMasks[] = {0x1FFF, 0x1FFC, 0x1FF8, 0x1FF0, 0x1FE0, 0x1FC0, 0x1F00};

// Rows the replication list leaves out.
bool outsideReplicationList(const EuMnemonic &row)
{
    static const char *const kLeftOut[] = {"STREG", "SAMP_LOD", "SAMP_LD4", "SAMP_G(X)", "SAMP_G(Y)", "SAMP_AI"};
    for (const char *name : kLeftOut)
        if (strcmp(row.name, name) == 0)
            return true;
    return false;
}

ULONG match(ULONG number, bool replicationList)
{
    for (ULONG mask : kMasks)
        for (ULONG r = 0; r < EU_MNEMONIC_COUNT; ++r) {
            const EuMnemonic &row = g_euMnemonics[r];
            if (EU_OP_LOW(row.opcode) != (number & mask))
                continue;
            if (replicationList && outsideReplicationList(row))
                continue;
            return row.opcode;
        }
    return 0;
}

// Both searches for every 13-bit number, made once: the patcher classifies
// every word it moves, so a search per word would dominate a build.
struct MatchTables {
    ULONG plain[0x2000];
    ULONG replication[0x2000];
    MatchTables()
    {
        for (ULONG n = 0; n < 0x2000; ++n) {
            plain[n] = match(n, false);
            replication[n] = match(n, true);
        }
    }
};

const MatchTables &matchTables()
{
    static const MatchTables tables;
    return tables;
}

} // namespace

ULONG cilMatchOpcodePattern(ULONG number)
{
    return matchTables().plain[number & 0x1FFFu];
}

ULONG euOpcodeWordFromNumber(ULONG number)
{
    number &= 0x1FFFu;
    if (const ULONG word = matchTables().replication[number])
        return word;
    if (number < 0x100)
        return EU_FMAD;
    if (number < 0x200)
        return EU_FMAD_S;
    if (number < 0x300)
        return 0x80070200u; // FMAD2
    return 0;
}
