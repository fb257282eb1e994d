// The state-emission table: one row per state group, by group number, with
// the bits a full re-emission marks, the group's pass and its handler. The
// rows come from the one list in state_groups.h; the pass invariant (every
// group a handler marks lies in a later pass) is proved here at compile time.
#include "state/state_groups.h"

namespace
{

#define QX_STATE_ROW(name, pass, mask, handler, marks) StateGroupRow{mask, pass, handler, marks},
constexpr StateGroupRow kRows[kStateGroupCount] = {QX_STATE_GROUPS(QX_STATE_ROW)};
#undef QX_STATE_ROW

constexpr bool MarksLieInLaterPasses()
{
    for (uint32_t g = 0; g < kStateGroupCount; g++)
        for (uint32_t m = 0; m < kStateGroupCount; m++)
            if ((kRows[g].marks >> m & 1) && kRows[m].pass <= kRows[g].pass)
                return false;
    return true;
}
static_assert(MarksLieInLaterPasses(), "a handler marks only groups of later passes");

constexpr bool PassesInRange()
{
    uint32_t highest = 0;
    for (const StateGroupRow &row : kRows)
        highest = row.pass > highest ? row.pass : highest;
    return highest + 1 == kStatePassCount;
}
static_assert(PassesInRange(), "the pass count is the highest pass plus one");

constexpr bool PassThreeEmpty()
{
    for (const StateGroupRow &row : kRows)
        if (row.pass == 3)
            return false;
    return true;
}
static_assert(PassThreeEmpty());

} // namespace

const StateGroupRow kStateEmissionTable[kStateGroupCount] = {
#define QX_STATE_ROW(name, pass, mask, handler, marks) kRows[name],
    QX_STATE_GROUPS(QX_STATE_ROW)
#undef QX_STATE_ROW
};

const char *const kStateGroupNames[kStateGroupCount] = {
#define QX_STATE_NAME(name, pass, mask, handler, marks) #name,
    QX_STATE_GROUPS(QX_STATE_NAME)
#undef QX_STATE_NAME
};
