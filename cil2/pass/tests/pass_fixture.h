#pragma once
// The test front end over a started board with a common-layer device, and
// resources as a creator makes them: described, sized, carved and laid out
// with the resource code, each allocation (the main one and the tags) made
// by cilCreateAllocation through the runtime and the kernel driver.
// Register checks read the simulated engine's register file after the
// batch ran.
#include <memory>
#include <vector>

#include "cm/tests/frontend_fixture.h"
#include "mm/mm.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/resource.h"
#include "view/view.h"

struct ResourceSpec {
    uint32_t kind = kResKind2D;
    uint32_t width = 64, height = 64, depth = 1, mips = 1, arraySize = 1;
    uint32_t format = 28;
    uint32_t usage = kResUsageRenderTarget;
    uint32_t layout = kResLayoutTiled;
    uint32_t sampleCount = 1, sampleQuality = 0;
    bool tags = true; // make the tag allocations the record has room for
};

class PassTest : public FrontEndTest
{
  protected:
    void SetUp() override
    {
        FrontEndTest::SetUp();
        ASSERT_EQ(CreateDevice(), S_OK);
        // The first submission is behind us.
        Write({0x54001408});
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
    }

    void TearDown() override
    {
        for (CilAllocRecord *record : made_)
            cilDestroyAllocation(record, &device_);
        made_.clear();
        for (auto &r : resources_)
            Release(r.get());
        resources_.clear();
        // Freed records go with the next submission.
        if (deviceLive_) {
            Write({0x54001408});
            EXPECT_EQ(cmFlushAll(&head_), S_OK);
        }
        if (device_.chip == &chip_)
            device_.chip = sharedChip_;
        FrontEndTest::TearDown();
    }

    // The device's chip as another chip code (13, 14 or 16), for the parts
    // the engine does not tell apart.
    void UseChip(uint32_t code, uint32_t revisionBit = 0x200)
    {
        sharedChip_ = device_.chip;
        chip_ = *device_.chip;
        chip_.chipCode = code;
        chip_.revisionBit = revisionBit;
        device_.chip = &chip_;
        cilInitRegDefaults(&device_);
    }

    struct Resource {
        std::vector<uint8_t> block;
        CilResource *r = nullptr;
    };

    // Makes a resource; null (with a failure) when any step fails.
    CilResource *Make(const ResourceSpec &s)
    {
        CilResourceDesc d{};
        d.kind = s.kind;
        d.subresourceCount = s.kind == kResKindVolume ? s.mips : s.mips * s.arraySize;
        d.depth = s.depth;
        d.usage = s.usage;
        d.layout = s.layout;
        uint32_t size = 0;
        EXPECT_EQ(resGetRecordSize(&device_, &d, &size), S_OK);
        auto res = std::make_unique<Resource>();
        res->block.assign(size, 0);
        CilResource *r = res->r = reinterpret_cast<CilResource *>(res->block.data());
        r->kind = d.kind;
        r->width = s.width;
        r->height = s.height;
        r->depth = s.depth;
        r->mipCount = s.mips;
        r->arraySize = s.arraySize;
        r->subresourceCount = d.subresourceCount;
        r->usage = d.usage;
        r->layout = d.layout;
        r->format = s.format;
        r->layout |= fmtDepthKind(s.format) << kResLayoutDepthKindShift;
        r->sampleCount = s.sampleCount;
        r->sampleQuality = s.sampleQuality;
        r->placement = 2;
        CilCreateArgs args{};
        args.record = r;
        args.recordBlockSize = size;
        EXPECT_EQ(resCarveRecord(&device_, &args), S_OK);
        r->bitsPerElement = fmtBitsPerElement(s.format);
        EXPECT_EQ(resSetupSubresources(r, &device_), S_OK);
        EXPECT_EQ(resComputeAllocationSize(&device_, r), S_OK);
        resources_.push_back(std::move(res));
        r->allocRecordCount = r->allocationCount = 1;
        if (!Allocate(r, nullptr, r->allocRecords[0].size))
            return nullptr;
        if (s.tags) {
            CilSideAllocRecord *tags = r->colorSide   ? r->colorSide->tagRecord
                                       : r->depthSide ? r->depthSide->tagRecord
                                       : r->tagSide   ? r->tagSide->tagRecord
                                                      : nullptr;
            if (tags && !Allocate(r, &tags->record, 4096))
                return nullptr;
            if (tags && r->colorSide && !r->colorSide->tagSize)
                r->colorSide->tagSize = r->allocRecords[0].size;
            if (tags && r->depthSide && !r->depthSide->tagSize)
                r->depthSide->tagSize = r->allocRecords[0].size;
        }
        return r;
    }

    bool Allocate(CilResource *r, CilAllocRecord *target, uint32_t bytes)
    {
        __CilAllocRequest request{};
        request.size = bytes ? bytes : 4096;
        request.placement = kCilPlaceLocal;
        request.allocKind = 1;
        request.resource = target ? nullptr : r;
        request.target = target;
        const HRESULT status = cilCreateAllocation(&request, &device_);
        EXPECT_EQ(status, S_OK);
        if (SUCCEEDED(status))
            made_.push_back(target ? target : r->allocRecords);
        return SUCCEEDED(status);
    }

    void Release(Resource *res)
    {
        CilResource *r = res->r;
        if (r->videoBlock)
            osFreeMem(r->videoBlock);
        r->videoBlock = nullptr;
    }

    // Reserves `count` dwords, lets the emitter write and commits what it
    // wrote; the words written.
    template <class F> std::vector<uint32_t> Emit(uint32_t count, F emitter)
    {
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = count;
        request.writePointer = &at;
        EXPECT_EQ(cmGetSpace(&head_, &request), S_OK);
        if (!at)
            return {};
        uint32_t *start = at;
        emitter(&at);
        const uint32_t written = uint32_t(at - start);
        EXPECT_LE(written, count) << "wrote past the reservation";
        std::vector<uint32_t> words(start, at);
        cmCommit(&head_, 0, written);
        return words;
    }

    // Submits, runs and checks that the kernel took the batch.
    void Run()
    {
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
        ASSERT_FALSE(simd3dkmt::Submissions().empty());
        const simd3dkmt::SubmissionRecord &sent = simd3dkmt::Submissions().back();
        EXPECT_EQ(sent.renderStatus, STATUS_SUCCESS);
        EXPECT_EQ(sent.patchStatus, STATUS_SUCCESS);
        EXPECT_EQ(sent.submitStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(runtime_->Breaches().empty());
    }

    uint32_t Reg(uint32_t address) const { return engine_->EngineRegister(address); }

    // The GPU address the kernel placed an allocation at.
    static uint32_t Placed(const CilAllocRecord &record)
    {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed = simdxgk::FindAllocation(svc->allocationHandle);
        return placed ? uint32_t(placed->address) : 0;
    }

    __CilChip chip_{};
    __CilChip *sharedChip_ = nullptr;
    std::vector<std::unique_ptr<Resource>> resources_;
    std::vector<CilAllocRecord *> made_; // every allocation record made, in order
};
