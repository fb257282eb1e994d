#pragma once
// Resources made the way a front end makes them (a header, a record block
// of the size the layer answers, resCreate) over a started board, with the
// runtime's allocation callbacks wrapped: every creation call is logged with
// the private data the kernel driver received, every release by handle is
// logged in order, every lock is counted, and a test can make the runtime
// refuse a creation. Every
// resource a test makes is destroyed at the end, so the base fixture's
// check that nothing stays live covers them.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "surface/surface.h"
#include "upload/tests/upload_fixture.h"

class ResourceTest : public UploadFixture
{
  protected:
    // Create answers whatever came back.
    static constexpr HRESULT kAnyResult = HRESULT(0x7FFFFFFF);

    struct Header {
        uint32_t kind = kResKind2D, width = 0, height = 0, depth = 1, mipCount = 1, arraySize = 1;
        uint32_t subresourceCount = 1, usage = 0, hints = 0, layout = 0, state = 0, format = 0;
        uint32_t sampleCount = 1, placement = kCilPlaceLocal;
    };
    static Header Texture(uint32_t w, uint32_t h, uint32_t format)
    {
        Header x;
        x.width = w, x.height = h, x.usage = kResUsageTexture, x.format = format;
        return x;
    }
    static Header Target(uint32_t w, uint32_t h)
    {
        Header x = Texture(w, h, 80);
        x.usage = kResUsageRenderTarget;
        return x;
    }
    // A depth buffer with a stencil plane.
    static Header Depth(uint32_t w, uint32_t h)
    {
        Header x = Texture(w, h, 144);
        x.usage = kResUsageDepth | kResUsageStencil;
        return x;
    }
    static Header Buffer(uint32_t bytes, uint32_t usage)
    {
        Header x = Texture(bytes, 1, 126);
        x.kind = kResKindBuffer, x.usage = usage;
        return x;
    }

    struct Made {
        std::vector<uint8_t> block;
        CilResource *r = nullptr;
        __SvcResource svc{};
        HRESULT result = S_OK;
        std::vector<CilAllocRecord *> Records()
        {
            CilAllocRecord *list[kResMaxAllocations];
            const uint32_t count = resListAllocations(r, list);
            // Filled one by one: GCC's -O3 misreads the range construction's
            // release as freeing a pointer into the array.
            std::vector<CilAllocRecord *> out;
            out.reserve(kResMaxAllocations);
            for (uint32_t i = 0; i < count && i < kResMaxAllocations; i++)
                out.push_back(list[i]);
            return out;
        }
    };

    struct Call {
        std::vector<uint8_t> callData;
        std::vector<__CilAllocPrivateData> data; // as the kernel driver received them
        bool byResource = false;
    };

    void SetUp() override
    {
        UploadFixture::SetUp();
        if (HasFatalFailure())
            return;
        logger_ = this;
        original_ = head_.callbacks;
        callbacks_ = *head_.callbacks;
        callbacks_.pfnAllocateCb = LoggedAllocate;
        callbacks_.pfnDeallocateCb = LoggedDeallocate;
        callbacks_.pfnLockCb = CountedLock;
        head_.callbacks = &callbacks_;
    }
    void TearDown() override
    {
        DestroyAll();
        // The device's own end (the allocation manager's pools) goes to the
        // runtime unlogged.
        head_.callbacks = original_;
        logger_ = nullptr;
        UploadFixture::TearDown();
    }

    // Sizes the record, fills the header and creates the resource. Null
    // (after checking the answer) unless it answered S_OK or expect is
    // kAnyResult.
    Made *Create(const Header &h, uint32_t argFlags = 0, void *source = nullptr, HRESULT expect = S_OK,
                 bool runtimeResource = false, const std::vector<CilOpenAllocation> *open = nullptr)
    {
        CilResourceDesc desc = {};
        desc.usage = h.usage, desc.hints = h.hints, desc.layout = h.layout, desc.state = h.state;
        desc.kind = h.kind, desc.subresourceCount = h.subresourceCount, desc.depth = h.depth;
        if (open)
            desc.openCount = uint32_t(open->size()), desc.openInfo = open->data();
        uint32_t size = 0;
        EXPECT_EQ(resGetRecordSize(&device_, &desc, &size), S_OK);
        made_.push_back(std::make_unique<Made>());
        Made *m = made_.back().get();
        m->block.assign(size, 0);
        CilResource *r = m->r = reinterpret_cast<CilResource *>(m->block.data());
        r->kind = h.kind, r->width = h.width, r->height = h.height, r->depth = h.depth;
        r->mipCount = h.mipCount, r->arraySize = h.arraySize, r->subresourceCount = h.subresourceCount;
        r->usage = desc.usage, r->hints = desc.hints, r->layout = desc.layout, r->state = desc.state;
        r->format = h.format, r->sampleCount = h.sampleCount, r->placement = h.placement;
        if (runtimeResource || (open && !openWithoutRuntimeResource_)) {
            m->svc.runtimeResource = runtimeResource ? static_cast<HANDLE>(&m->svc) : nullptr;
            r->runtimeHandle = &m->svc;
        }
        CilCreateArgs args = {};
        args.record = r;
        args.recordBlockSize = size;
        args.source = source;
        args.argFlags = argFlags;
        if (open)
            args.openCount = desc.openCount, args.openInfo = desc.openInfo;
        m->result = resCreate(&device_, &args);
        if (expect == kAnyResult || m->result == S_OK) {
            EXPECT_TRUE(expect == kAnyResult || expect == S_OK) << std::hex << m->result;
            return m;
        }
        EXPECT_EQ(m->result, expect);
        Forget(m);
        return nullptr;
    }
    // Opens a creator's allocations as another device would.
    Made *Open(Header h, const std::vector<CilOpenAllocation> &open, HRESULT expect = S_OK)
    {
        h.layout |= kResLayoutOpened;
        return Create(h, 0, nullptr, expect, false, &open);
    }
    // What the runtime hands an opener: the handles, and the private data
    // the kernel driver keeps.
    std::vector<CilOpenAllocation> OpenInfo(const std::vector<CilAllocRecord *> &records)
    {
        std::vector<CilOpenAllocation> open;
        for (CilAllocRecord *record : records) {
            const simdxgk::Allocation *a = Placed(*record);
            EXPECT_NE(a, nullptr);
            if (!a)
                return {};
            open.push_back({a->handle, a->privateData.data(), uint32_t(a->privateData.size())});
        }
        return open;
    }

    HRESULT Destroy(Made *m, bool forget = true)
    {
        const HRESULT hr = resDestroy(&device_, m->r);
        if (forget)
            Forget(m);
        return hr;
    }
    void Forget(Made *m)
    {
        for (auto it = made_.begin(); it != made_.end(); ++it)
            if (it->get() == m) {
                made_.erase(it);
                return;
            }
    }
    void DestroyAll()
    {
        while (!made_.empty()) {
            EXPECT_EQ(resDestroy(&device_, made_.back()->r), S_OK);
            made_.pop_back();
        }
    }
    // DestroyAll for a test that made the device's blit state: the blits'
    // deferred frees and that state go before the logged callbacks do.
    void DestroyAllWithBlitState()
    {
        auto flush = [this] {
            Write({0});
            cmFlushAll(&head_);
            WaitIdle();
        };
        flush();
        DestroyAll();
        flush();
        if (device_.releaseBlitState)
            device_.releaseBlitState(&device_);
        device_.releaseBlitState = nullptr;
        flush();
    }

    // The kinds of the last resource's allocations, in creation order.
    std::vector<uint32_t> Kinds()
    {
        std::vector<uint32_t> kinds;
        if (!made_.empty())
            for (CilAllocRecord *record : made_.back()->Records())
                kinds.push_back(record->allocKind);
        return kinds;
    }
    static uint32_t Handle(const CilAllocRecord &record) { return record.handle ? Svc(record)->allocationHandle : 0; }
    static const simdxgk::Allocation *Placed(const CilAllocRecord &record)
    {
        return record.handle ? simdxgk::FindAllocation(Handle(record)) : nullptr;
    }

    std::vector<Call> calls_;
    std::vector<uint32_t> freed_; // handles released one call at a time, in order
    uint32_t deallocations_ = 0;  // release calls by handle
    uint32_t byResource_ = 0;     // release calls by resource
    bool failAllocate_ = false;
    size_t failAfterCall_ = SIZE_MAX; // creation calls past this count are refused
    // Runtime locks, and the handles they locked in order.
    uint32_t runtimeLocks_ = 0;
    std::vector<uint32_t> lockedHandles_;
    // Opened resources get no resource record of the memory manager.
    bool openWithoutRuntimeResource_ = false;

  private:
    static HRESULT APIENTRY LoggedAllocate(HANDLE device, D3DDDICB_ALLOCATE *args)
    {
        ResourceTest &t = *logger_;
        Call call;
        const auto *bytes = static_cast<const uint8_t *>(args->pPrivateDriverData);
        call.callData.assign(bytes, bytes + args->PrivateDriverDataSize);
        call.byResource = args->hResource != nullptr;
        for (UINT i = 0; i < args->NumAllocations; i++) {
            __CilAllocPrivateData d = {};
            const D3DDDI_ALLOCATIONINFO &info = args->pAllocationInfo[i];
            std::memcpy(&d, info.pPrivateDriverData, std::min<size_t>(sizeof d, info.PrivateDriverDataSize));
            call.data.push_back(d);
        }
        t.calls_.push_back(call);
        if (t.failAllocate_ || t.calls_.size() > t.failAfterCall_)
            return E_OUTOFMEMORY;
        return t.runtime_->Callbacks().pfnAllocateCb(device, args);
    }
    static HRESULT APIENTRY CountedLock(HANDLE device, D3DDDICB_LOCK *args)
    {
        logger_->runtimeLocks_++;
        logger_->lockedHandles_.push_back(args->hAllocation);
        return logger_->runtime_->Callbacks().pfnLockCb(device, args);
    }
    static HRESULT APIENTRY LoggedDeallocate(HANDLE device, const D3DDDICB_DEALLOCATE *args)
    {
        ResourceTest &t = *logger_;
        if (args->hResource)
            t.byResource_++;
        else if (args->NumAllocations)
            t.deallocations_++;
        for (UINT i = 0; i < args->NumAllocations; i++)
            t.freed_.push_back(args->HandleList[i]);
        return t.runtime_->Callbacks().pfnDeallocateCb(device, args);
    }

    static inline ResourceTest *logger_ = nullptr;
    D3DDDI_DEVICECALLBACKS callbacks_{};
    const D3DDDI_DEVICECALLBACKS *original_ = nullptr;
    std::deque<std::unique_ptr<Made>> made_;
};
