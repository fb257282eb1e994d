#pragma once
// The PCI Express controller's debug bus of the simulated adapter: a write
// of (block << 3) | line to register 0x8A00 selects a line, and register
// 0x8A04 + 4 x block (blocks 0 to 10) then reads that line of the block.
// The values are the test's; a line it never set reads
// 0xDB000000 | block << 8 | line.
#include <cstdint>

#include "sim/hooked_block.h"

namespace simhw
{

inline constexpr uint32_t kDebugBusSelect = 0x8A00;
inline constexpr uint32_t kDebugBusData = 0x8A04;
inline constexpr uint32_t kDebugBusBlocks = 11;
inline constexpr uint32_t kDebugBusLines = 8;

class SIM_API DebugBus : public HookedBlock
{
  public:
    // The adapter's debug bus, attached on first use.
    static DebugBus &AttachTo(Adapter &adapter);
    void Set(uint32_t block, uint32_t line, uint32_t value) { Store(block << 3 | line, value); }
    uint32_t Value(uint32_t block, uint32_t line) const;

  private:
    DebugBus();
    // A data register reads the selected line of its block.
    uint32_t Read(uint32_t aligned, uint32_t stored) const override;
};

} // namespace simhw
