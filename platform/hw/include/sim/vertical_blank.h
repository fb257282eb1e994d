#pragma once
// Vertical blanks of the simulated adapter's two display engines: when
// enabled, each IGA raises its vertical-blank status bit (primary bit 0 for
// IGA1, bit 2 for IGA2) once per refresh period on the virtual clock. Like
// the hardware's status bits, blanks that fall between two reads of the
// status register collapse into one pending bit; Count() tells how many
// periods began.
#include <cstdint>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

inline constexpr uint32_t kVblankIga1Status = 1u << 0;
inline constexpr uint32_t kVblankIga2Status = 1u << 2;

class SIM_API VerticalBlank : public Block
{
  public:
    // The adapter's vertical-blank source, attached on first use (disabled).
    static VerticalBlank &AttachTo(Adapter &adapter);
    static VerticalBlank *Of(Adapter &adapter);
    ~VerticalBlank() override;

    // Starts (or stops) the blanks of the given IGAs at refreshHz; the first
    // blank comes one period from now.
    void Enable(uint32_t refreshHz = 60, bool iga1 = true, bool iga2 = true);
    void Disable();
    bool Enabled() const { return period_ != 0; }
    uint64_t Period() const { return period_; } // 100-ns units
    uint64_t Count() const { return count_; }

    void Attach(Adapter &adapter) override;
    void Step(uint64_t now) override;

  private:
    VerticalBlank() = default;
    Adapter *adapter_ = nullptr;
    uint64_t period_ = 0, next_ = 0, count_ = 0;
    uint32_t bits_ = 0;
};

} // namespace simhw
