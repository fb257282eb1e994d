#pragma once
// Resources made, opened and destroyed through the runtime's table on a
// started board: the fixture of the resource and lock tests.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver_fixture.h"
#include "hw/resource.h"
#include "resource/tile.h"
#include "sim/split_alpha.h"

class Resources : public DriverTest
{
  protected:
    void SetUp() override { SetUpOpened(); }
    // The base set-up with the application's profile in both databases, so
    // that the hardware device's common-layer record has it too.
    void SetUpProfiled(const std::vector<std::pair<const char *, uint32_t>> &options = {})
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        profiled_ = true;
        for (const auto &[name, value] : options)
            SeedOption(name, value);
        ASSERT_EQ(OpenAndCreate(), S_OK);
    }
    void TearDown() override
    {
        if (second_) {
            second_->DestroyDevice();
            second_->Close();
            second_.reset();
        }
        DriverTest::TearDown();
        if (profiled_) // later tests run without it
            std::filesystem::remove(SystemFile("QxDApp.cfg"));
    }

    struct Spec {
        uint32_t format = D3DDDIFMT_A8R8G8B8, pool = D3DDDIPOOL_VIDEOMEMORY, flags = 0;
        uint32_t width = 64, height = 64, depth = 1, surfaces = 1, levels = 1, msType = 0, msQuality = 0;
        const void *sysMem = nullptr;
    };
    struct Made {
        std::vector<D3DDDI_SURFACEINFO> surfaces;
        D3DDDIARG_CREATERESOURCE create{};
        uint32_t token = 0; // the runtime's resource
    };

    HANDLE Dev() const { return runtime_->DriverDevice(); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }

    HRESULT Create(const Spec &s, HwResource **out = nullptr, simd3d9::Runtime *runtime = nullptr)
    {
        made_.push_back(std::make_unique<Made>());
        Made &m = *made_.back();
        for (uint32_t i = 0; i < s.surfaces; i++) {
            const uint32_t level = i % s.levels;
            D3DDDI_SURFACEINFO info = {std::max(1u, s.width >> level),
                                       std::max(1u, s.height >> level),
                                       std::max(1u, s.depth >> level),
                                       s.sysMem,
                                       s.width * 4,
                                       s.width * s.height * 4};
            m.surfaces.push_back(info);
        }
        D3DDDIARG_CREATERESOURCE &c = m.create;
        c.Format = s.format, c.Pool = s.pool, c.MultisampleType = s.msType,
        c.MultisampleQuality = s.msQuality;
        c.pSurfList = m.surfaces.empty() ? nullptr : m.surfaces.data();
        c.SurfCount = s.surfaces, c.MipLevels = s.levels, c.Flags = s.flags;
        c.hResource = &m.token;
        simd3d9::Runtime *rt = runtime ? runtime : runtime_;
        const HRESULT hr = rt->Funcs().pfnCreateResource(rt->DriverDevice(), &c);
        if (out)
            *out = SUCCEEDED(hr) ? static_cast<HwResource *>(c.hResource) : nullptr;
        return hr;
    }
    HwResource *Make(const Spec &s)
    {
        HwResource *r = nullptr;
        EXPECT_EQ(Create(s, &r), S_OK);
        return r;
    }
    HRESULT Destroy(HwResource *r, simd3d9::Runtime *runtime = nullptr)
    {
        simd3d9::Runtime *rt = runtime ? runtime : runtime_;
        return rt->Funcs().pfnDestroyResource(rt->DriverDevice(), r);
    }

    static const simdxgk::Allocation *Placed(const CilAllocRecord &record)
    {
        if (!record.handle)
            return nullptr;
        // A pooled allocation names the allocation it lives in.
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        return simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
    }

    // A second device in the same process: its own adapter and device.
    simd3d9::Runtime *Second()
    {
        if (!second_) {
            second_ = std::make_unique<simd3d9::Runtime>(index_, kCilCommandEndMarker);
            second_->UseEntry(OpenAdapter);
            EXPECT_EQ(second_->Open(), S_OK);
            EXPECT_EQ(second_->CreateDevice(1), S_OK);
        }
        return second_.get();
    }

    // What an opener receives of a shared resource: the resource private
    // data the runtime kept from its creation, and each allocation with the
    // private data the kernel holds.
    struct Shared {
        std::vector<uint32_t> data;
        std::vector<D3DDDI_OPENALLOCATIONINFO> allocations;
    };
    Shared ShareOf(const HwResource *r)
    {
        Shared s;
        const std::vector<uint8_t> &kept = runtime_->Device().ResourceData(r->svc.runtimeResource);
        s.data.resize(kept.size() / 4);
        if (!kept.empty())
            std::memcpy(s.data.data(), kept.data(), s.data.size() * 4);
        for (uint32_t i = 0; i < r->record.allocRecordCount; i++) {
            const simdxgk::Allocation *a = Placed(r->record.allocRecords[i]);
            EXPECT_NE(a, nullptr);
            if (a) {
                s.allocations.push_back({a->handle, a->privateData.data(), UINT(a->privateData.size())});
            }
        }
        return s;
    }
    HRESULT Open(Shared &s, HwResource **out, simd3d9::Runtime *rt)
    {
        D3DDDIARG_OPENRESOURCE open = {};
        open.NumAllocations = UINT(s.allocations.size());
        open.pOpenAllocationInfo = s.allocations.data();
        open.pPrivateDriverData = s.data.data();
        open.PrivateDriverDataSize = UINT(s.data.size() * 4);
        open.hResource = &openToken_;
        const HRESULT hr = rt->Funcs().pfnOpenResource(rt->DriverDevice(), &open);
        *out = SUCCEEDED(hr) ? static_cast<HwResource *>(open.hResource) : nullptr;
        if (FAILED(hr)) {
            EXPECT_EQ(open.hResource, &openToken_);
        }
        return hr;
    }

    // Sub-resource 0's first byte as the adapter holds it, and where
    // element (x, y) lies from there: at its tiled place or in rows.
    static const uint8_t *AdapterBytes(const CilResource &r)
    {
        const CilAllocRecord &record = r.allocRecords[0];
        const simdxgk::Allocation *a = Placed(record);
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        if (!a)
            return nullptr;
        return a->cpu + (svc->backingHandle ? svc->backingOffset : 0) + r.subresources[0].slices[0].offset;
    }
    static uint32_t Place(const CilResource &r, uint32_t x, uint32_t y)
    {
        const CilSubresource &s = r.subresources[0];
        if (r.layout & kResLayoutTiled)
            return resTileAddress(y + s.slices[0].tileY, x + s.slices[0].tileX, r.bitsPerElement,
                                  s.tilesAcross, &r);
        return y * s.pitch + x * (r.bitsPerElement / 8);
    }
    // The 32-bit element (x, y) of sub-resource 0 read or written in place; a
    // surface kept in the split-alpha layout has its colour and alpha
    // channels apart.
    static uint32_t Element32(const CilResource &r, const uint8_t *bytes, uint32_t x, uint32_t y)
    {
        uint32_t v = 0;
        if (r.layout & kResLayoutCompressionMask)
            simhw::ReadSplitAlpha(bytes, Place(r, x, y), 4, true, &v);
        else
            std::memcpy(&v, bytes + Place(r, x, y), 4);
        return v;
    }
    static void PutElement32(const CilResource &r, uint8_t *bytes, uint32_t x, uint32_t y, uint32_t v)
    {
        if (r.layout & kResLayoutCompressionMask)
            simhw::WriteSplitAlpha(bytes, Place(r, x, y), 4, true, &v);
        else
            std::memcpy(bytes + Place(r, x, y), &v, 4);
    }

    std::vector<std::unique_ptr<Made>> made_;
    std::unique_ptr<simd3d9::Runtime> second_;
    bool profiled_ = false;
    uint32_t openToken_ = 0;
};
