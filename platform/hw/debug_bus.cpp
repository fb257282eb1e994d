// The debug bus of the simulated adapter: read hooks on the data registers
// answer the line the selector names.
#include "sim/debug_bus.h"

#include "block_registry.h"

namespace simhw
{
namespace
{

PerAdapterBlocks<DebugBus> &Buses()
{
    static auto *buses = new PerAdapterBlocks<DebugBus>;
    return *buses;
}

} // namespace

DebugBus &DebugBus::AttachTo(Adapter &adapter)
{
    return Buses().AttachTo(adapter, [] { return new DebugBus(); });
}

DebugBus::~DebugBus()
{
    if (!adapter_)
        return;
    Buses().Left(adapter_);
    for (uint32_t block = 0; block < kDebugBusBlocks; block++)
        adapter_->Registers().ClearBehaviour(kDebugBusData + 4 * block);
}

uint32_t DebugBus::Value(uint32_t block, uint32_t line) const
{
    auto found = values_.find(block << 3 | line);
    return found != values_.end() ? found->second : 0xDB000000u | block << 8 | line;
}

void DebugBus::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Buses().Joined(adapter, this);
    for (uint32_t block = 0; block < kDebugBusBlocks; block++)
        adapter.Registers().SetReadHook(kDebugBusData + 4 * block, [this, block](uint32_t, uint32_t) {
            return Value(block, adapter_->Registers().Peek(kDebugBusSelect) & 7);
        });
}

} // namespace simhw
