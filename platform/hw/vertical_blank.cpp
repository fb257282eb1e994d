// Vertical blanks at the refresh rate, on the virtual clock.
#include "sim/vertical_blank.h"

#include <map>

#include "sim/clock.h"
#include "sim/display_controller.h"

namespace simhw
{
namespace
{

constexpr uint64_t kTicksPerSecond = 10000000; // 100-ns units

// The map is a function-local static, built on first use, so a caller never finds it
// unconstructed. It holds plain pointers and owns neither adapter nor block.
std::map<Adapter *, VerticalBlank *> &Sources()
{
    static std::map<Adapter *, VerticalBlank *> sources;
    return sources;
}

} // namespace

VerticalBlank &VerticalBlank::AttachTo(Adapter &adapter)
{
    // A repeated attach returns the block already registered, so an adapter keeps one blank
    // source.
    if (VerticalBlank *existing = Of(adapter))
        return *existing;
    std::unique_ptr<Block> block(new VerticalBlank());
    return static_cast<VerticalBlank &>(adapter.AddBlock(std::move(block)));
}

VerticalBlank *VerticalBlank::Of(Adapter &adapter)
{
    auto found = Sources().find(&adapter);
    return found == Sources().end() ? nullptr : found->second;
}

VerticalBlank::~VerticalBlank()
{
    if (adapter_)
        Sources().erase(adapter_);
}

void VerticalBlank::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Sources()[&adapter] = this;
}

void VerticalBlank::Enable(uint32_t refreshHz, bool iga1, bool iga2)
{
    bits_ = (iga1 ? kVblankIga1Status : 0) | (iga2 ? kVblankIga2Status : 0);
    // Integer division drops the remainder: 60 Hz gives 166666 ticks. A zero rate or no selected
    // output leaves the period at 0, which stops Step before it divides.
    period_ = refreshHz && bits_ ? kTicksPerSecond / refreshHz : 0;
    next_ = sim::ClockNow() + period_;
}

void VerticalBlank::Disable()
{
    period_ = 0;
}

void VerticalBlank::Step(uint64_t now)
{
    if (!period_ || now < next_)
        return;
    // Counts the blanks passed since the last step. With period 166666, next_ 1000000 and now
    // 1400000 this is 2 + 1 = 3, and next_ moves to 1499998, still on the original grid. The three
    // blanks share one latch and one interrupt.
    const uint64_t periods = (now - next_) / period_ + 1;
    count_ += periods;
    next_ += periods * period_;
    // The display controller latches its flips at the blank, before the
    // interrupt reports it.
    if (DisplayController *display = DisplayController::Of(*adapter_))
        display->VerticalBlank(((bits_ & kVblankIga1Status) ? 1u : 0u) |
                               ((bits_ & kVblankIga2Status) ? 2u : 0u));
    adapter_->RaiseInterrupt(bits_);
}

} // namespace simhw
