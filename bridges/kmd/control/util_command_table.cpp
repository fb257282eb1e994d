// The utility-command table: what each utility-command number becomes as a
// private I/O control, with the sizes it needs. Built once at adapter start
// into the zeroed block the core allocates.
#include "control/control.h"
#include "control/control_core.h"

namespace {

struct CommandRow {
    USHORT Number;
    ULONG IoctlCode;
    USHORT MinInput;
    UCHAR KeepsNumber;
    UCHAR DeviceArgument;
    USHORT MinOutput;
};

// Number, I/O control, minimum input (number included), keeps number,
// device-selector dword, minimum output.
const CommandRow kCommands[] = {
    {0, 0x2324D0, 0, 1, 0, 6},      {1, 0x232400, 0, 1, 0, 4},      {3, 0x2324D4, 0, 1, 0, 4},
    {4, 0x2324D8, 4, 0, 0, 0},      {5, 0x2324D4, 0, 1, 0, 4},      {6, 0x2324D8, 4, 0, 0, 0},
    {7, 0x23240C, 0, 1, 0, 4},      {8, 0x23240C, 0, 0, 0, 4},      {15, 0x2324F4, 0, 0, 0, 4},
    {16, 0x2324F8, 4, 0, 0, 0},     {17, 0x23241C, 0, 1, 0, 8},     {18, 0x232420, 8, 0, 0, 0},
    {21, 0x23242C, 0, 1, 0, 4},     {22, 0x232430, 4, 0, 0, 0},     {23, 0x232570, 0, 1, 1, 16},
    {24, 0x232574, 16, 0, 5, 0},    {29, 0x232410, 0, 1, 0, 18},    {34, 0x232444, 0, 1, 0, 4},
    {35, 0x232448, 4, 0, 0, 0},     {38, 0x232574, 16, 0, 5, 0},    {44, 0x232C98, 0, 0, 0, 0},
    {45, 0x232C9C, 0, 0, 0, 0},     {60, 0x232414, 0, 1, 0, 8},     {65, 0x232544, 8, 0, 0, 52},
    {66, 0x232548, 8, 0, 0, 0},     {67, 0x232668, 16, 1, 0, 256},  {69, 0x232450, 0, 1, 1, 4},
    {70, 0x232454, 4, 0, 2, 0},     {71, 0x232458, 0, 0, 1, 4},     {72, 0x23245C, 0, 1, 1, 4},
    {73, 0x232460, 4, 0, 2, 0},     {74, 0x232464, 0, 0, 1, 4},     {75, 0x232480, 0, 1, 1, 4},
    {76, 0x232484, 4, 0, 2, 0},     {77, 0x232488, 0, 0, 1, 4},     {78, 0x23248C, 0, 1, 1, 4},
    {79, 0x232490, 4, 0, 2, 0},     {80, 0x232494, 0, 0, 1, 4},     {81, 0x232498, 0, 1, 0, 8},
    {82, 0x23249C, 0, 1, 0, 8},     {83, 0x2324A0, 8, 0, 0, 0},     {84, 0x2324A4, 0, 1, 0, 8},
    {91, 0x2324C0, 0, 1, 1, 12},    {92, 0x2324C4, 12, 0, 4, 0},    {93, 0x2324C8, 0, 1, 1, 12},
    {94, 0x2324CC, 0, 1, 1, 8},     {95, 0x232408, 0, 1, 0, 8},     {98, 0x232568, 0, 1, 1, 16},
    {99, 0x23256C, 0, 1, 0, 12},    {100, 0x23268C, 2, 1, 1, 4},    {106, 0x232CB0, 8, 1, 0, 16},
    {108, 0x2325A0, 0, 0, 0, 4},    {117, 0x232614, 4, 0, 2, 0},    {127, 0x232628, 4, 0, 0, 0},
    {128, 0x232698, 12, 1, 3, 4},   {129, 0x23269C, 16, 1, 4, 0},   {130, 0x2326A4, 16, 1, 0, 0},
    {134, 0x232690, 0, 1, 0, 8},    {135, 0x232694, 12, 1, 0, 0},   {137, 0x232014, 4, 0, 0, 4},
    {138, 0x23208C, 8, 0, 0, 0},    {140, 0x23264C, 4, 0, 0, 8},    {141, 0x232650, 16, 1, 0, 0},
    {142, 0x232638, 28, 1, 0, 4},   {150, 0x232644, 0, 0, 0, 8},    {151, 0x232648, 8, 0, 0, 0},
    {158, 0x232C5C, 4, 1, 0, 4},    {159, 0x232C60, 16, 1, 0, 0},   {163, 0x232C10, 8, 1, 0, 4},
    {164, 0x232C14, 12, 1, 0, 0},   {165, 0x232C18, 24, 1, 0, 20},  {166, 0x232C1C, 28, 1, 0, 0},
    {167, 0x232C20, 8, 1, 0, 4},    {168, 0x232C24, 12, 1, 0, 4},   {169, 0x232C28, 24, 1, 0, 4},
    {170, 0x232C2C, 12, 1, 0, 0},   {171, 0x232C34, 12, 1, 0, 8},   {172, 0x232C38, 16, 1, 0, 8},
    {173, 0x232C3C, 20, 1, 0, 0},   {175, 0x232C6C, 12, 1, 0, 4},   {176, 0x232C70, 12, 1, 0, 4},
    {178, 0x232C40, 20, 1, 0, 0},   {179, 0x232C44, 20, 1, 0, 0},   {180, 0x232C48, 12, 1, 0, 4},
    {181, 0x232C4C, 16, 1, 0, 8},   {182, 0x232C50, 16, 1, 0, 0},   {183, 0x232C54, 12, 1, 0, 8},
    {184, 0x232C58, 12, 1, 0, 0},   {186, 0x232C74, 24, 1, 0, 8},   {187, 0x232C78, 8, 1, 0, 4},
    {188, 0x232C7C, 16, 1, 0, 4},   {189, 0x232C80, 20, 1, 0, 4},   {190, 0x232C84, 12, 1, 0, 4},
    {192, 0x232CC0, 32, 1, 0, 36},  {193, 0x2326A0, 0, 0, 0, 4},    {195, 0x232C88, 8, 1, 0, 516},
    {196, 0x232CC4, 16, 1, 0, 260}, {198, 0x2326A8, 24, 1, 0, 16},  {201, 0x232CA8, 268, 1, 0, 0},
    {216, 0x232CEC, 0, 0, 0, 0},    {220, 0x232D14, 12, 1, 0, 0},   {221, 0x232D18, 12, 1, 0, 0},
    {224, 0x232CFC, 4, 0, 0, 8},    {225, 0x232D00, 12, 0, 0, 0},   {226, 0x232D04, 8, 0, 0, 0},
    {320, 0x232CB4, 336, 1, 0, 0},  {499, 0x232C8C, 8, 1, 0, 20},
};

} // namespace

VOID QxgmBuildUtilityCommandTable(QxgmAdapter *adapter)
{
    QxgmUtilityCommandEntry *table = QxgmUtilityTable(adapter);
    if (!table)
        return;
    for (ULONG number = 0; number < QXGM_UTILITY_COMMAND_COUNT; number++)
        table[number].number = number;
    for (const CommandRow &row : kCommands) {
        QxgmUtilityCommandEntry &entry = table[row.Number];
        entry.ioctlCode = row.IoctlCode;
        entry.minInputSize = row.MinInput;
        entry.keepsNumber = row.KeepsNumber;
        entry.deviceArgument = row.DeviceArgument;
        entry.minOutputSize = row.MinOutput;
    }
}
