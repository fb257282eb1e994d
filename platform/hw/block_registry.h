#pragma once
// One block of a kind per adapter: the first use adds it to the adapter,
// later uses find it, and a block that goes takes its entry with it.
#include <map>

#include "sim/adapter.h"

namespace simhw
{

class BlockKind
{
  public:
    Block *Find(Adapter &adapter) const
    {
        auto found = blocks_.find(&adapter);
        return found != blocks_.end() ? found->second : nullptr;
    }
    // Called by the block when it joins and when it goes.
    void Joined(Adapter &adapter, Block *block) { blocks_[&adapter] = block; }
    void Left(Adapter *adapter) { blocks_.erase(adapter); }

  private:
    std::map<Adapter *, Block *> blocks_;
};

// The registry of the blocks of kind T.
template <class T> BlockKind &KindOf()
{
    static auto *kind = new BlockKind;
    return *kind;
}

} // namespace simhw
