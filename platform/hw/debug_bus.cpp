// The debug bus of the simulated adapter: read hooks on the data registers
// answer the line the selector names.
#include "sim/debug_bus.h"

#include "block_registry.h"

namespace simhw
{
namespace
{

std::vector<uint32_t> DataRegisters()
{
    std::vector<uint32_t> registers;
    for (uint32_t block = 0; block < kDebugBusBlocks; block++)
        registers.push_back(kDebugBusData + 4 * block);
    return registers;
}

} // namespace

DebugBus &DebugBus::AttachTo(Adapter &adapter)
{
    return static_cast<DebugBus &>(
        HookedBlock::AttachTo(KindOf<DebugBus>(), adapter, []() -> HookedBlock * { return new DebugBus(); }));
}

DebugBus::DebugBus() : HookedBlock(KindOf<DebugBus>(), DataRegisters()) {}

uint32_t DebugBus::Value(uint32_t block, uint32_t line) const
{
    return Stored(block << 3 | line, 0xDB000000u | block << 8 | line);
}

uint32_t DebugBus::Read(uint32_t aligned, uint32_t) const
{
    return Value((aligned - kDebugBusData) / 4, adapter_->Registers().Peek(kDebugBusSelect) & 7);
}

} // namespace simhw
