#pragma once
// A front end with a command-manager head whose allocations go through the
// memory manager: helpers to create, lock, unlock and free them and to write
// engine commands that reference them. Every record made is freed at the
// end; the base fixture then checks that nothing stayed live.
#include <sys/mman.h>
#include <vector>

#include "cm/tests/frontend_fixture.h"
#include "mm/mm.h"
#include "sim/host_memory.h"

// Whole pages of the test's own, mapped writable: memory of the caller's
// that an allocation may be made over.
class CallerPages
{
  public:
    explicit CallerPages(uint32_t pages) : bytes_(size_t(pages) * 4096)
    {
        void *p = sim::MapHostMemory(bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t *>(p);
    }
    ~CallerPages()
    {
        if (base_)
            munmap(base_, bytes_);
    }
    CallerPages(const CallerPages &) = delete;
    CallerPages &operator=(const CallerPages &) = delete;
    uint8_t *Page(uint32_t i) const { return base_ ? base_ + size_t(i) * 4096 : nullptr; }

  private:
    size_t bytes_;
    uint8_t *base_ = nullptr;
};

class MmTest : public FrontEndTest
{
  protected:
    // The engine's 64-bit memory write: header, address (patched), low, high.
    static constexpr uint32_t kMemoryWrite = 0x43008001;
    // Patch kind of a plain GPU address.
    static constexpr uint32_t kPlainAddress = 3;

    void SetUp() override
    {
        FrontEndTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CreateContexts(), S_OK);
        head_.sharedEngineLock = engineLock_;
    }
    void TearDown() override
    {
        engine_->Release();
        FreeAll();
        FrontEndTest::TearDown();
    }
    void FreeAll()
    {
        if (!records_.empty()) {
            __MmFreeRequest request = {nullptr, uint32_t(records_.size()), records_.data()};
            EXPECT_EQ(mmFree(&request, &head_), S_OK);
        }
        records_.clear();
    }

    // Private data of a CPU-visible buffer in either segment (the
    // graphics kernel places it in local memory, where the engine reaches it).
    static __CilAllocPrivateData EitherSegmentData(uint32_t bytes)
    {
        __CilAllocPrivateData d = LocalBufferData(bytes);
        d.readSegmentSet = d.writeSegmentSet = 3;
        return d;
    }

    __SvcAllocation *Make(const __CilAllocPrivateData &data, __SvcResource *resource = nullptr,
                          bool fixedAddress = false, HRESULT *result = nullptr, void *systemMemory = nullptr)
    {
        __CilAllocPrivateData d = data;
        const __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
        __MmAllocDesc desc = {0, systemMemory, 0, &d, sizeof d};
        __MmAllocRequest request = {};
        request.resource = resource;
        request.resourcePrivateData = &call;
        request.resourcePrivateDataSize = sizeof call;
        request.count = 1;
        request.allocations = &desc;
        request.fixedAddress = fixedAddress;
        const HRESULT status = mmAlloc(&head_, &request);
        if (result)
            *result = status;
        else
            EXPECT_EQ(status, S_OK);
        auto *record = SUCCEEDED(status) ? reinterpret_cast<__SvcAllocation *>(desc.handle) : nullptr;
        if (record && !resource)
            records_.push_back(record);
        return record;
    }
    // Private data of an allocation over system memory of the caller's, as
    // the layer writes it for a system-memory surface: cached, in the
    // aperture.
    static __CilAllocPrivateData CallerMemoryData(uint32_t bytes)
    {
        __CilAllocPrivateData d = {};
        d.alignment = 4096;
        d.size = bytes;
        d.readSegmentSet = d.writeSegmentSet = d.evictionSegmentSet = 2;
        d.allocationFlags =
            CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_CACHED | CIL_ALLOC_FLAG_EXISTING_SYS_MEM;
        d.driverFlags = 1;
        d.priority = 0x28000000;
        return d;
    }
    // A CPU-visible buffer of its own in segment 1 (local memory).
    __SvcAllocation *Make(uint32_t bytes = 4096) { return Make(LocalBufferData(bytes)); }

    HRESULT Lock(__SvcAllocation *record, uint32_t flags, void **cpu, __MmLockRequest *out = nullptr)
    {
        __MmLockRequest request = {};
        request.record = record;
        request.flags = flags;
        const HRESULT status = mmLock(&head_, &request);
        *cpu = request.cpu;
        if (out)
            *out = request;
        return status;
    }
    HRESULT Unlock(__SvcAllocation *record, bool lockHandle = false)
    {
        __MmUnlockRequest request = {1u | (lockHandle ? kMmUnlockLockHandle : 0u), &record};
        return mmUnlock(&request, &head_);
    }
    // The first dword at byte 'offset' of the allocation, through a lock.
    uint32_t ReadBack(__SvcAllocation *record, uint32_t offset)
    {
        void *cpu = nullptr;
        EXPECT_EQ(Lock(record, kMmLockReadOnly, &cpu), S_OK);
        uint32_t value = 0;
        if (cpu)
            std::memcpy(&value, static_cast<uint8_t *>(cpu) + offset, 4);
        EXPECT_EQ(Unlock(record), S_OK);
        return value;
    }

    // A batch command writing 'value' at byte 'offset' of the allocation.
    void EngineWrite(__SvcAllocation *record, uint32_t offset, uint32_t value)
    {
        uint32_t *words = Write({kMemoryWrite, 0, value, 0});
        ASSERT_NE(words, nullptr);
        ASSERT_EQ(AddAllocationListEntry(kPlainAddress, &head_, words, record, 0, 1, offset, 1), S_OK);
    }

    uint64_t GpuAddress(uint32_t handle)
    {
        const simdxgk::Allocation *a = simdxgk::FindAllocation(handle);
        return a ? a->address : 0;
    }

    volatile uint32_t engineLock_[2] = {0, 0};
    std::vector<__SvcAllocation *> records_;
};
