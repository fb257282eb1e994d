// The overlay engines' registers in user display writes and the extent an
// engine scans from its start.
#include "command/overlay_check.h"

namespace
{

// Sorts user display writes by the overlay register they address and computes how many bytes an
// engine reads from its start address. QxgmClassifyOverlayWrite yields a role and an engine; that
// engine number selects the pitch and height registers, whose words, with the shared sizes word,
// feed QxgmOverlayScannedBytes. Nothing here keeps state.
constexpr ULONG kOverlayTileRows = 64;

struct OverlayRegisterRole {
    UCHAR Index;
    QxgmOverlayRole Role;
    // The Sizes row's 0 does not single out an engine, as that word holds a tiled bit for both.
    ULONG Engine;
};

// Per engine: keys, start, position, height, pitch and colour controls;
// shared: the control and width words.
constexpr OverlayRegisterRole kOverlayRegisters[] = {
    {0x61, QxgmOverlayRole::Plain, 0},  {0x62, QxgmOverlayRole::Plain, 1},  {0x63, QxgmOverlayRole::Plain, 1},
    {0x64, QxgmOverlayRole::Plain, 0},  {0x65, QxgmOverlayRole::Plain, 0},  {0x66, QxgmOverlayRole::Plain, 0},
    {0x67, QxgmOverlayRole::Plain, 0},  {0x6A, QxgmOverlayRole::Height, 0}, {0x6B, QxgmOverlayRole::Height, 1},
    {0x6F, QxgmOverlayRole::Start, 1},  {0x73, QxgmOverlayRole::Pitch, 1},  {0x74, QxgmOverlayRole::Start, 0},
    {0x76, QxgmOverlayRole::Pitch, 0},  {0x77, QxgmOverlayRole::Sizes, 0},  {0x78, QxgmOverlayRole::Start, 1},
    {0x79, QxgmOverlayRole::Plain, 0},  {0x7C, QxgmOverlayRole::Plain, 1},  {0x7D, QxgmOverlayRole::Plain, 1},
    {0x7E, QxgmOverlayRole::Plain, 0},  {0x80, QxgmOverlayRole::Plain, 1},  {0x83, QxgmOverlayRole::Plain, 1},
};

} // namespace

QxgmOverlayWrite QxgmClassifyOverlayWrite(ULONG header)
{
    // A header of 0x61740001 passes with flags 1 and index 0x74, giving Start for engine 0.
    const ULONG flags = header & 0xFFFF;
    if ((header >> 24) != 0x61 || (flags != 1 && flags != 5 && flags != 9))
        return {QxgmOverlayRole::Refused, 0};
    const ULONG index = (header >> 16) & 0xFF;
    for (const OverlayRegisterRole &r : kOverlayRegisters)
        if (r.Index == index)
            return {r.Role, r.Engine};
    return {QxgmOverlayRole::Refused, 0};
}

ULONG QxgmOverlayPitchRegister(ULONG engine)
{
    return 0x8000 + (engine ? 0x73 : 0x76) * 4;
}

ULONG QxgmOverlayHeightRegister(ULONG engine)
{
    return 0x8000 + (engine ? 0x6B : 0x6A) * 4;
}

ULONGLONG QxgmOverlayScannedBytes(ULONG engine, ULONG pitchWord, ULONG heightWord, ULONG sizesWord)
{
    // The pitch field counts units of 32 bytes.
    const ULONGLONG pitch = ((pitchWord >> 5) & 0x7FF) * 32ull;
    ULONGLONG rows = heightWord & 0xFFF;
    const bool tiled = sizesWord & (engine ? 0x80000000u : 0x8000u);
    // With a start 10 rows into its tile and a height of 120, 130 rows are touched and 192 are
    // counted.
    if (tiled)
        rows = (((pitchWord >> 25) & 0x3F) + rows + kOverlayTileRows - 1) / kOverlayTileRows * kOverlayTileRows;
    return pitch * rows;
}
