// Registers answered from a test's values: the per-adapter registry of a
// block kind and the read hooks on its registers.
#include "sim/hooked_block.h"

#include <memory>

#include "block_registry.h"

namespace simhw
{

// A repeat call for the same adapter returns the block found in kind and never calls make; the
// downcast needs that block to be a HookedBlock.
HookedBlock &HookedBlock::AttachTo(BlockKind &kind, Adapter &adapter, HookedBlock *(*make)())
{
    if (Block *found = kind.Find(adapter))
        return static_cast<HookedBlock &>(*found);
    std::unique_ptr<Block> block(make());
    return static_cast<HookedBlock &>(adapter.AddBlock(std::move(block)));
}

HookedBlock::HookedBlock(BlockKind &kind, std::vector<uint32_t> hooked)
    : kind_(kind), hooked_(std::move(hooked))
{
}

HookedBlock::~HookedBlock()
{
    if (!adapter_)
        return;
    kind_.Left(adapter_);
    // The hooks installed in Attach capture this, so they must not outlive the block.
    for (uint32_t aligned : hooked_)
        adapter_->Registers().ClearBehaviour(aligned);
}

void HookedBlock::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    kind_.Joined(adapter, this);
    for (uint32_t aligned : hooked_)
        adapter.Registers().SetReadHook(
            aligned, [this, aligned](uint32_t, uint32_t stored) { return Read(aligned, stored); });
}

// Only a missing key yields unset: a key stored as 0 returns 0, even when unset is 5.
uint32_t HookedBlock::Stored(uint32_t key, uint32_t unset) const
{
    auto found = values_.find(key);
    return found != values_.end() ? found->second : unset;
}

} // namespace simhw
