#pragma once
// One block of a kind per adapter: the first use adds it to the adapter,
// later uses find it, and a block that goes takes its entry with it.
#include <map>
#include <memory>

#include "sim/adapter.h"

namespace simhw
{

template <class T> class PerAdapterBlocks
{
  public:
    // The adapter's block; 'make' builds it on first use.
    template <class Make> T &AttachTo(Adapter &adapter, Make make)
    {
        auto found = blocks_.find(&adapter);
        if (found != blocks_.end())
            return *found->second;
        std::unique_ptr<Block> block(make());
        return static_cast<T &>(adapter.AddBlock(std::move(block)));
    }
    // Called by the block when it joins and when it goes.
    void Joined(Adapter &adapter, T *block) { blocks_[&adapter] = block; }
    void Left(Adapter *adapter) { blocks_.erase(adapter); }

  private:
    std::map<Adapter *, T *> blocks_;
};

} // namespace simhw
