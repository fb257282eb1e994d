// The per-chip surface-limit block: alignment, tile and size limits the
// resource layout reads, refilled at every attach. The word at
// kCilLimitKept belongs to its user and is never touched here.
#include "device/device.h"

namespace
{

// The words every chip shares, from word 0 on.
constexpr uint32_t kCommonLimits[kCilLimitKept] = {
    8, 16, 4, 4, 8, 320, 256, 16, 16, 128, 224, 16, 16, 256, 40, 16, 6, 16, 0x20000, 0x20000, 8192, 8192,
};

} // namespace

void cilInitChipSurfaceLimits(__CilChipSurfaceLimits *block, const __CilDevice *device)
{
    const uint32_t code = cilDeviceChipCode(device);
    if (code != kCilChip13 && code != kCilChip14 && code != kCilChip16)
        return;
    uint32_t *w = block->words;
    for (uint32_t i = 0; i < kCilLimitKept; i++)
        w[i] = kCommonLimits[i];
    // Flag bits 6 and up are the chip's own and survive the refill.
    if (code == kCilChip14)
        w[kCilLimitFlags] = (w[kCilLimitFlags] & ~0x3Fu) | 0x37u;
    else
        w[kCilLimitFlags] = (w[kCilLimitFlags] & ~0x37u) | 0x8u;
    w[kCilLimitCode14Zero] = code == kCilChip14 ? 0 : 16;
    w[25] = 2;
    w[kCilLimitChipValue] = code == kCilChip13 ? 48 : code == kCilChip14 ? 32 : 47;
    w[kCilLimitChipValue + 1] = code == kCilChip14 ? 4 : 0;
}
