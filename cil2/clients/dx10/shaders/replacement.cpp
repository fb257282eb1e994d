// The replacement lists and their search, the one-time clear of the mode
// bit and its per-draw write. The lists are searched in order and the first
// equal CRC wins; a length outside the stage's only keeps the stream out of
// the search.
#include "shaders/replacement.h"

#include "shaders/builtin_shaders.inc"
#include "util/crc32.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kVertexLengths[] = {310, 311, 314};
constexpr uint32_t kGeometryLengths[] = {324, 325, 334};
constexpr uint32_t kPixelLengths[] = {139, 140, 288, 289, 292};

constexpr const uint32_t *R1 = kReplacementR1Tokens, *R2 = kReplacementR2Tokens, *R3 = kReplacementR3Tokens,
                         *R4 = kReplacementR4Tokens, *R5 = kReplacementR5Tokens, *R6 = kReplacementR6Tokens,
                         *R7 = kReplacementR7Tokens, *R8 = kReplacementR8Tokens;

constexpr ReplacementEntry kVertexEntries[] = {
    {0x2DA1C3D9, R1}, {0x41474CF3, R2}, {0xBA620E76, R3}, {0x141CBFF1, R3}, {0x7DDAD50F, R3},
    {0x4758E3AF, R3}, {0x2BBE6C85, R3}, {0xD2A9FA22, R3}, {0x9F119370, R3}, {0xCA4A6072, R1},
};
constexpr ReplacementEntry kGeometryEntries[] = {
    {0x74215955, R4}, {0xDFF5BB8A, R5}, {0x4447F925, R6}, {0xB3A9EA63, R6}, {0xC3A83D19, R6},
    {0x1C8EAC36, R6}, {0xB75A4EE9, R6}, {0x251FEB34, R6}, {0x1F02B5CC, R6}, {0x735EE425, R4},
};
constexpr ReplacementEntry kPixelEntries[] = {
    {0xD1BDA9BC, R7}, {0xD1E0EE75, R8}, {0x00C56AB6, R8}, {0x908835B7, R7}, {0xF99E8888, R8},
    {0x1EC19216, R7}, {0x44D2AAB6, R7}, {0x1DCA61E2, R7}, {0xB448707F, R7}, {0xEE5B48DF, R7},
    {0xBFE9CF0D, R7}, {0xEDBF0615, R7}, {0x39E59914, R7},
};

template <typename T, uint32_t N> constexpr uint32_t Count(const T (&)[N])
{
    return N;
}

} // namespace

const ReplacementList kReplacementLists[3] = {
    {kVertexLengths, Count(kVertexLengths), kVertexEntries, Count(kVertexEntries)},
    {kGeometryLengths, Count(kGeometryLengths), kGeometryEntries, Count(kGeometryEntries)},
    {kPixelLengths, Count(kPixelLengths), kPixelEntries, Count(kPixelEntries)},
};
const uint32_t *const kReplacementShaders[8] = {R1, R2, R3, R4, R5, R6, R7, R8};

bool hw10ReplacementSwitch(const HardwareDevice10 *hw)
{
    return d3d10ProfileWord(hw->device->profile, kProfFlagsWord) & 1;
}

HRESULT ReplaceShaderByCrc(HardwareDevice10 *hw, ReplacementRecord *record)
{
    if (!hw->replacementCleared) {
        // In a reservation of its own; inside another writer's window there
        // is no room for it, and it waits for the next creation.
        if (hw->cmdCursor)
            return E_FAIL;
        const HRESULT status = BeginCommands(hw, 3);
        if (FAILED(status))
            return status;
        *hw->cmdCursor++ = kReplacementModeHeader;
        *hw->cmdCursor++ = 0;
        *hw->cmdCursor++ = kReplacementModeBit;
        EndCommands(hw);
        hw->replacementCleared = 1;
    }
    if (!record || !record->tokens)
        return S_OK;
    const uint32_t n = record->tokens[1];
    const ReplacementList &list = kReplacementLists[record->stage == 1 ? 0 : record->stage == 2 ? 1 : 2];
    bool admitted = false;
    for (uint32_t i = 0; i < list.lengthCount; i++)
        admitted = admitted || list.lengths[i] == n;
    if (!admitted)
        return S_OK;
    const uint32_t crc = crc32Compute(4 * n, record->tokens);
    for (uint32_t i = 0; i < list.entryCount; i++)
        if (list.entries[i].crc == crc) {
            record->tokens = list.entries[i].shader;
            break;
        }
    return S_OK;
}

void EmitReplacementModeBit(HardwareDevice10 *hw)
{
    if (!hw10ReplacementSwitch(hw) || hw->ddiKind != 11)
        return;
    const CilView *view = hw->stages[kStagePixel10].views[0];
    if (!view)
        return;
    const uint32_t kind = view->resource ? view->resource->kind : view->dimension;
    uint32_t value = 0;
    if (kind == kResKind1D) {
        if (hw->replacementModeBit)
            return;
        value = kReplacementModeBit;
    } else if (!hw->replacementModeBit) {
        return;
    }
    const bool own = !hw->cmdCursor;
    if (own && FAILED(BeginCommands(hw, 3)))
        return; // the bit keeps its old value, and so does the flag
    *hw->cmdCursor++ = kReplacementModeHeader;
    *hw->cmdCursor++ = value;
    *hw->cmdCursor++ = kReplacementModeBit;
    if (own)
        EndCommands(hw);
    hw->replacementModeBit = value ? 1 : 0;
}
