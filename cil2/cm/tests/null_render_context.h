// A command-manager context over buffers of the runtime's large sizes whose
// render callback takes the batch and hands back no new buffers, for the
// benchmarks of the paths that write into it. It owns the private heap.
#pragma once

#include <cstring>
#include <vector>

#include "cm/cm.h"
#include "os/os.h"

class NullRenderContext
{
  public:
    static constexpr uint32_t kCommandDwords = 0x4000, kAllocationEntries = 4096, kPatchEntries = 8192;

    NullRenderContext() : command_(kCommandDwords), allocations_(kAllocationEntries), patches_(kPatchEntries)
    {
        osCreateHeap(nullptr);
        callbacks_.pfnRenderCb = NullRender;
        head_.callbacks = &callbacks_;
        head_.contextCount = 1;
        head_.contexts[0] = &context_;
        head_.hook = &hook_;
        const __CmExternalBuffers buffers = {command_.data(),    kCommandDwords * 4, allocations_.data(),
                                             kAllocationEntries, patches_.data(),    kPatchEntries};
        const __CmCreateInfo info = {0, 1, &buffers};
        ok_ = SUCCEEDED(cmCreateContext(&context_, &head_, &info));
        head_.targetMask = 1;
    }
    ~NullRenderContext()
    {
        cmDestroyContext(&context_);
        osDestroyHeap();
    }
    NullRenderContext(const NullRenderContext &) = delete;
    NullRenderContext &operator=(const NullRenderContext &) = delete;

    bool Ok() const { return ok_; }

    __CmDevice head_{};
    __CmContext context_{};

  private:
    static HRESULT APIENTRY NullRender(HANDLE, D3DDDICB_RENDER *) { return S_OK; }

    // The batch header is four zero words; no other hook request writes any.
    static HRESULT HeaderHook(__CmHook *, __CmHookRequest *request)
    {
        if (request->kind == kCmHookBatchHeader) {
            if (request->count < 4)
                return E_FAIL;
            std::memset(request->pointer, 0, 16);
            request->count = 4;
        } else {
            request->count = 0;
        }
        return S_OK;
    }
    static constexpr __CmHookOps kHookOps = {nullptr, HeaderHook};

    D3DDDI_DEVICECALLBACKS callbacks_{};
    __CmHook hook_{&kHookOps};
    std::vector<uint32_t> command_;
    std::vector<D3DDDI_ALLOCATIONLIST> allocations_;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches_;
    bool ok_ = false;
};
