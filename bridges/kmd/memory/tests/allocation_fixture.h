/*
 * Starts one simulated adapter per test and gives tests of the allocation DDIs short ways to build
 * private data, issue a create call and inspect the result. SetUp counts the driver's live pool
 * blocks last, once the adapter runs, so that ExtraBlocks shows what the test itself added. Buffer
 * and Surface build records, Create sends them as raw bytes under a valid call header, and Record
 * and After read back the driver's object and the private data of an allocation made.
 */
#pragma once
// A started simulated adapter and builders of the common layer's private
// data, for the allocation DDIs driven through the simulated graphics kernel.
#include <cstring>
#include <vector>

#include "wire/private_data.h"
#include "core/tests/kmd_fixture.h"
#include "memory/allocation.h"
#include "resource/format.h"

class AllocationTest : public KmdTest
{
  protected:
    void SetUp() override
    {
        KmdTest::SetUp();
        Load();
        a_ = Add(MachineSetup());
        // The adapter exists but has not started, so an override can still change what the start
        // will find.
        BeforeStart(a_);
        ASSERT_EQ(simdxgk::StartAdapter(a_), STATUS_SUCCESS);
        adapter_ = Context(a_);
        baselineBlocks_ = simnt::LivePoolCount(simnt::kDriverTag);
    }

    // A board whose memory is laid out, so that its segments can hold allocations.
    virtual simdxgk::AdapterSetup MachineSetup()
    {
        simdxgk::AdapterSetup setup;
        setup.hardware.rom = simhw::MinimalVideoRom();
        return setup;
    }
    virtual void BeforeStart(int) {}

  public:
    static __CilAllocPrivateData Buffer(uint32_t size, uint32_t segment, uint32_t flags)
    {
        __CilAllocPrivateData d;
        std::memset(&d, 0, sizeof d);
        d.alignment = 4096;
        d.size = size;
        d.preferredSegment = segment;
        // Segment n becomes bit n - 1: segment 3 gives 4. Segment 0 gives an empty set and must
        // skip the shift, whose count would wrap.
        d.readSegmentSet = segment ? 1u << (segment - 1) : 0;
        d.writeSegmentSet = d.readSegmentSet;
        d.evictionSegmentSet = 2;
        d.maxRenamingListLength = 16;
        d.allocationFlags = flags;
        d.priority = D3DDDI_ALLOCATIONPRIORITY_NORMAL;
        return d;
    }

    static __CilAllocPrivateData Surface(uint32_t width, uint32_t height, uint32_t bits, uint32_t pitch,
                                         uint32_t segment, uint32_t flags)
    {
        // Sized as the common layer sizes it: a tiled surface's rows padded
        // to whole tiles.
        const uint32_t tileHeight = QxgmTileHeight[mathCeilLog2(bits) & 7];
        // Rounds up to whole tiles: with a tile height of 16, 100 rows become 112 and 112 stay
        // 112.
        const uint32_t rows =
            (flags & CIL_ALLOC_FLAG_SWIZZLED) ? (height + tileHeight - 1) / tileHeight * tileHeight : height;
        // The size covers the padded rows, while the height stored below stays the caller's. The
        // product is 32 bits wide.
        __CilAllocPrivateData d = Buffer(pitch * rows, segment, flags);
        d.width = width;
        d.height = height;
        d.bitsPerElement = bits;
        d.pitch = pitch;
        d.formatCode = 81;
        return d;
    }

  protected:
    static std::vector<uint8_t> Bytes(const __CilAllocPrivateData &d)
    {
        std::vector<uint8_t> bytes(sizeof d);
        std::memcpy(bytes.data(), &d, sizeof d);
        return bytes;
    }

    // The defaults give the header Create sends; other arguments build one with a different magic
    // or a nonzero second word.
    static std::vector<uint8_t> CallData(uint32_t magic = kCilResourcePrivateMagic, uint32_t second = 0)
    {
        __CilResourcePrivateData call = {magic, second};
        std::vector<uint8_t> bytes(sizeof call);
        std::memcpy(bytes.data(), &call, sizeof call);
        return bytes;
    }

    // One user-mode create call.
    NTSTATUS Create(const std::vector<__CilAllocPrivateData> &records, std::vector<simdxgk::Allocation> *made,
                    bool resource = false, HANDLE *resourceOut = nullptr)
    {
        simdxgk::CreateAllocationsCall call;
        call.callData = CallData();
        for (const auto &d : records)
            call.privateData.push_back(Bytes(d));
        call.resource = resource;
        return simdxgk::CreateAllocations(a_, call, made, resourceOut);
    }

    static const QxgmAllocation &Record(const simdxgk::Allocation &allocation)
    {
        return *static_cast<const QxgmAllocation *>(allocation.driverAllocation);
    }

    static __CilAllocPrivateData After(const simdxgk::Allocation &allocation)
    {
        __CilAllocPrivateData d;
        std::memcpy(&d, allocation.privateData.data(), sizeof d);
        return d;
    }

    // Driver pool blocks beyond those of the started adapter.
    size_t ExtraBlocks() const { return simnt::LivePoolCount(simnt::kDriverTag) - baselineBlocks_; }

    // The totals are 64-bit words from 0x60 and the peaks start at 0x88, so set must be 0 to 4; 5
    // would read the first peak.
    uint64_t SetTotal(ULONG set) const
    {
        uint64_t value;
        std::memcpy(&value, static_cast<const uint8_t *>(adapter_->SubmissionShared) + 0x60 + 8 * set, 8);
        return value;
    }
    uint64_t SetPeak(ULONG set) const
    {
        uint64_t value;
        std::memcpy(&value, static_cast<const uint8_t *>(adapter_->SubmissionShared) + 0x88 + 8 * set, 8);
        return value;
    }

    int a_ = -1;
    QxgmAdapter *adapter_ = nullptr;
    size_t baselineBlocks_ = 0;
};
