// Test memory that ends flush against a page the process may not touch, so
// that generated code reading or writing one byte too far faults.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace jittest
{

class GuardedBytes
{
  public:
    explicit GuardedBytes(size_t size) : size_(size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (size + page - 1) / page * page + page;
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = base_ + mapped_ - page - size;
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }

  private:
    size_t size_, mapped_;
    uint8_t *base_, *data_;
};

} // namespace jittest
