// The debug register bank of the simulated adapter: read hooks on the four
// registers that hold the bank's bytes answer the index last written while
// the bank is open.
#include "sim/debug_bank.h"

#include "block_registry.h"

namespace simhw
{
namespace
{

// The aligned registers that carry bank bytes.
const std::vector<uint32_t> kHooked = {kDebugBankIndex & ~3u, (kDebugBankFirst + 3) & ~3u,
                                       (kDebugBankFirst + 7) & ~3u, kDebugBankLast & ~3u};

// The bank position of a byte offset; -1 when the byte is none of the bank's.
int Position(uint32_t offset)
{
    if (offset >= kDebugBankFirst && offset < kDebugBankFirst + kDebugBankRun)
        return static_cast<int>(offset - kDebugBankFirst);
    return offset == kDebugBankLast ? static_cast<int>(kDebugBankRun) : -1;
}

} // namespace

DebugBank &DebugBank::AttachTo(Adapter &adapter)
{
    return static_cast<DebugBank &>(HookedBlock::AttachTo(KindOf<DebugBank>(), adapter,
                                                          []() -> HookedBlock * { return new DebugBank(); }));
}

DebugBank::DebugBank() : HookedBlock(KindOf<DebugBank>(), kHooked) {}

uint8_t DebugBank::Value(uint32_t index, uint32_t position) const
{
    return static_cast<uint8_t>(Stored(index << 4 | position, index << 4 | position));
}

uint32_t DebugBank::Read(uint32_t aligned, uint32_t stored) const
{
    RegisterFile &registers = adapter_->Registers();
    if (registers.Peek8(kDebugBankSelect) != kDebugBankOpen)
        return stored;
    const uint32_t index = registers.Peek8(kDebugBankIndex);
    uint32_t value = stored;
    for (uint32_t lane = 0; lane < 4; lane++) {
        const int position = Position(aligned + lane);
        if (position < 0)
            continue;
        // An index past the bank's eight reads as ones.
        const uint32_t byte =
            index < kDebugBankIndices ? Value(index, static_cast<uint32_t>(position)) : 0xFF;
        value = (value & ~(0xFFu << 8 * lane)) | byte << 8 * lane;
    }
    return value;
}

} // namespace simhw
