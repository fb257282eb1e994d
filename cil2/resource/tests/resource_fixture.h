#pragma once
// A device record built directly (chip record, options, profile) on the
// private heap, and the creator's side of a resource record: describe, size,
// fill the header and carve, as a front end does before creation.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "device/device.h"
#include "os/os.h"
#include "resource/resource.h"
#include "sim/win32_sim.h"

class ResourceFixture : public ::testing::Test
{
  public:
    // A record block with guard bytes on both sides.
    struct Block {
        static constexpr uint32_t kGuard = 64;
        std::vector<uint8_t> bytes;
        uint32_t size = 0;
        CilResource *Record() { return reinterpret_cast<CilResource *>(bytes.data() + kGuard); }
        bool GuardsIntact() const
        {
            for (uint32_t i = 0; i < kGuard; i++)
                if (bytes[i] != 0xEE || bytes[kGuard + size + i] != 0xEE)
                    return false;
            return true;
        }
    };

  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(&settings_), 0u);
        baseline_ = simwin32::HeapLiveBlocks(heap_);
        device_ = std::make_unique<__CilDevice>();
        std::memset(device_.get(), 0, sizeof(__CilDevice));
        chip_.chipCode = kCilChip13;
        chip_.revisionBit = 0x100;
        device_->chip = &chip_;
        device_->clientCode = kCilClientD3D9;
        device_->interfaceVersion = 9;
        device_->gpuCount = 1;
        device_->gpuBlockSize = 4;
        Options().QxGDW_D3D_MultiSampleCount = kCilOptionAppDecides;
    }
    void TearDown() override
    {
        EXPECT_EQ(simwin32::HeapLiveBlocks(heap_) - baseline_, 0u) << "blocks left on the private heap";
        osDestroyHeap();
    }

    CilRegOptions &Options() { return device_->options; }
    __CilDevice *Device() { return device_.get(); }

    // A profile record of the application with data words set.
    void Profile(uint32_t appId, std::vector<std::pair<uint32_t, uint32_t>> words = {})
    {
        profile_.assign(sizeof(__CilAppProfile) + 52, 0);
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile_.size());
        head.dataLength = 52;
        head.appId = appId;
        std::memcpy(profile_.data(), &head, sizeof(head));
        for (auto [index, value] : words)
            std::memcpy(profile_.data() + sizeof(head) + 4 * index, &value, 4);
        device_->profile = reinterpret_cast<__CilAppProfile *>(profile_.data());
    }

    static std::unique_ptr<Block> MakeBlock(uint32_t size)
    {
        auto b = std::make_unique<Block>();
        b->size = size;
        b->bytes.assign(size + 2 * Block::kGuard, 0xEE);
        std::memset(b->bytes.data() + Block::kGuard, 0xCD, size);
        return b;
    }

    // The header a creator writes from its description and shape.
    static void FillHeader(CilResource *r, const CilResourceDesc &d, uint32_t width, uint32_t height,
                           uint32_t mipCount, uint32_t arraySize, uint32_t format = 28)
    {
        std::memset(r, 0, kResHeaderBytes);
        r->kind = d.kind;
        r->width = width;
        r->height = height;
        r->depth = d.depth;
        r->mipCount = mipCount;
        r->arraySize = arraySize;
        r->subresourceCount = d.subresourceCount;
        r->usage = d.usage;
        r->hints = d.hints;
        r->layout = d.layout;
        r->state = d.state;
        r->extra = d.extra;
        r->format = format;
        r->sampleCount = 1;
        r->placement = 2;
    }

    static CilCreateArgs Args(CilResource *r, uint32_t blockSize, uint32_t openCount = 0,
                              const CilOpenAllocation *openInfo = nullptr)
    {
        CilCreateArgs args{};
        args.record = r;
        args.recordBlockSize = blockSize;
        args.openCount = openCount;
        args.openInfo = openInfo;
        return args;
    }

    // Sizes a 64 x 64 record of the description, fills its header and carves
    // it; the block, or null when sizing failed.
    std::unique_ptr<Block> SizeFillCarve(CilResourceDesc &d, uint32_t mips, uint32_t arraySize,
                                         HRESULT *carved)
    {
        uint32_t size = 0;
        if (FAILED(resGetRecordSize(Device(), &d, &size)))
            return nullptr;
        auto block = MakeBlock(size);
        FillHeader(block->Record(), d, 64, 64, mips, arraySize);
        CilCreateArgs args = Args(block->Record(), size, d.openCount, d.openInfo);
        *carved = resCarveRecord(Device(), &args);
        return block;
    }

    // Releases what a carve allocated apart.
    static void ReleaseRecord(CilResource *r)
    {
        if (r->videoBlock)
            osFreeMem(r->videoBlock);
        r->videoBlock = nullptr;
    }

    std::unique_ptr<__CilDevice> device_;
    __CilChip chip_{};
    std::vector<uint8_t> profile_;
    HANDLE heap_ = nullptr;
    OsHeapSettings settings_{1, 0x200000, 0, &heap_};
    uint32_t baseline_ = 0;
};
