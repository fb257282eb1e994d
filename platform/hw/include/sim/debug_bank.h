#pragma once
// The debug register bank of the simulated adapter. A byte written to
// register 0x862A selects what the bank's registers answer: 0x02 opens the
// bank, any other value (0x42, the normal register window) leaves them
// plain registers. A byte written to 0x8B6C picks one of the bank's eight
// indices, and while the bank is open the bytes 0x8B6D-0x8B76 and 0x8B7F
// read its eleven registers at that index. The values are the test's; one
// it never set reads index << 4 | position, position 0-9 for 0x8B6D-0x8B76
// and 10 for 0x8B7F.
#include <cstdint>

#include "sim/hooked_block.h"

namespace simhw
{

inline constexpr uint32_t kDebugBankSelect = 0x862A;
inline constexpr uint32_t kDebugBankIndex = 0x8B6C;
inline constexpr uint32_t kDebugBankFirst = 0x8B6D;
inline constexpr uint32_t kDebugBankRun = 10; // 0x8B6D-0x8B76
inline constexpr uint32_t kDebugBankLast = 0x8B7F;
inline constexpr uint32_t kDebugBankIndices = 8;
inline constexpr uint8_t kDebugBankOpen = 0x02;

class SIM_API DebugBank : public HookedBlock
{
  public:
    // The adapter's debug bank, attached on first use.
    static DebugBank &AttachTo(Adapter &adapter);
    // position: 0-9 for 0x8B6D-0x8B76, 10 for 0x8B7F.
    void Set(uint32_t index, uint32_t position, uint8_t value) { Store(index << 4 | position, value); }
    uint8_t Value(uint32_t index, uint32_t position) const;

  private:
    DebugBank();
    // The register at 'aligned' as it reads: its stored bytes, with the
    // bank's registers in their lanes while the bank is open.
    uint32_t Read(uint32_t aligned, uint32_t stored) const override;
};

} // namespace simhw
