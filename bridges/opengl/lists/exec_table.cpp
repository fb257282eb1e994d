// The execute table, built while compiling from the areas' rows with the
// proof that no opcode is given twice. Slots no row names stay null: no
// compile entry writes their opcodes, so the finaliser never meets them.
#include "lists/exec_table.h"

#include <iterator>

namespace
{

struct ExecRows {
    const __GlListExecRow *rows;
    uint32_t count;
};
template <uint32_t N> constexpr ExecRows RowsOf(const __GlListExecRow (&rows)[N])
{
    return {rows, N};
}
// The areas' rows, one line each.
constexpr ExecRows kExecAreas[] = {
    RowsOf(kGlListCoreExecRows),
    RowsOf(kGlListVertexExecRows),
    RowsOf(kGlListAttribExecRows),
    RowsOf(kGlListStateExecRows),
    RowsOf(kGlListParamExecRows),
    RowsOf(kGlListExtExecRows),
    RowsOf(kGlListImageExecRows),
    RowsOf(kGlListPixelExecRows),
    RowsOf(kGlListProgramExecRows),
};

constexpr bool EveryOpcodeOnceAndInRange()
{
    bool seen[kGlListExecSlots] = {};
    for (const ExecRows &area : kExecAreas)
        for (uint32_t r = 0; r < area.count; r++) {
            const uint16_t op = area.rows[r].opcode;
            if (op >= kGlListExecSlots || seen[op])
                return false;
            seen[op] = true;
        }
    return true;
}
static_assert(EveryOpcodeOnceAndInRange(), "every opcode has at most one handler row, within the table");

struct ExecTable {
    __GlListHandler handlers[kGlListExecSlots];
};
constexpr ExecTable BuildExecTable()
{
    ExecTable t{};
    for (const ExecRows &area : kExecAreas)
        for (uint32_t r = 0; r < area.count; r++)
            t.handlers[area.rows[r].opcode] = area.rows[r].handler;
    return t;
}
constinit ExecTable g_execTable = BuildExecTable();

} // namespace

__GlListHandler (&__glListExecTable)[kGlListExecSlots] = g_execTable.handlers;
