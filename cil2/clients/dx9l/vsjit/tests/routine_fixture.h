// What the fetch and output routine tests share: memory that ends flush
// against a page the process may not touch, so that generated code reading
// or writing one byte too far faults, and the output layout's fields.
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

// The 56-byte output layout of the run record.
struct OutputLayout {
    uint32_t word0, unused4, unused8;
    uint16_t pointSize, colours[4], fog, tex[8];
    uint16_t unused40[4];
    uint16_t stride, unused50, planes, unused54;
};
static_assert(sizeof(OutputLayout) == 56);

} // namespace jittest
