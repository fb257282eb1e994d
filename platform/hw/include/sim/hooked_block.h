#pragma once
// A block of the simulated adapter whose registers answer reads from values
// a test sets: one block of a kind per adapter (a later use finds it again),
// read hooks on the kind's registers while it is attached, and the hooks
// cleared when it goes. The kind says which registers it hooks and how they
// read.
#include <cstdint>
#include <map>
#include <vector>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

class BlockKind;

class SIM_API HookedBlock : public Block
{
  public:
    ~HookedBlock() override;
    void Attach(Adapter &adapter) override;

  protected:
    // The adapter's block of the kind; 'make' builds it on first use.
    static HookedBlock &AttachTo(BlockKind &kind, Adapter &adapter, HookedBlock *(*make)());
    HookedBlock(BlockKind &kind, std::vector<uint32_t> hooked);
    // What the hooked register at 'aligned' reads; 'stored' is its dword.
    virtual uint32_t Read(uint32_t aligned, uint32_t stored) const = 0;
    void Store(uint32_t key, uint32_t value) { values_[key] = value; }
    // The value stored for key, else 'unset'.
    uint32_t Stored(uint32_t key, uint32_t unset) const;
    Adapter *adapter_ = nullptr;

  private:
    BlockKind &kind_;
    std::vector<uint32_t> hooked_;
    std::map<uint32_t, uint32_t> values_;
};

} // namespace simhw
