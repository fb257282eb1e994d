#pragma once
// Private: hands out space from one block in order, or only counts it while
// measuring, so that one routine both sizes and fills a table.
#include <cstdint>

namespace profile_detail
{

class Arena
{
  public:
    explicit Arena(uint8_t *block) : block_(block) {}

    bool Filling() const { return block_ != nullptr; }
    uint64_t Used() const { return used_; }

    template <typename T> T *Take(uint64_t count)
    {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T *p = block_ ? reinterpret_cast<T *>(block_ + used_) : nullptr;
        used_ += count * sizeof(T);
        return p;
    }

  private:
    uint8_t *block_;
    uint64_t used_ = 0;
};

} // namespace profile_detail
