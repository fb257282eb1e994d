// Uploads into new allocations and touches of allocations through a
// common-layer device, the runtime stand-in and the kernel driver: the bytes
// land at the source's 64-byte position and read back through the engine,
// a failed lock gives the allocation back, and a touch returns only once the
// GPU is done with each allocation.
#include "mm/tests/device_fixture.h"

namespace
{

// Checks uploads and touches by comparing records, bytes and counters of the simulated kernel,
// runtime and heap before and after each call. The parameterised test uploads a byte pattern and
// compares the kernel's backing memory; the failure tests refuse input or arm a fault in the lock
// thunk or the heap, then check that the record's handle is zero and no allocation is live. The
// touch tests make buffers, note the length of the runtime's list of locked handles, and judge the
// call by what was appended. Armed faults are cleared right after the call under test, so that the
// checks and the tear-down run without them.
class UploadTest : public MmDeviceTest
{
  protected:
    void SetUp() override
    {
        MmDeviceTest::SetUp();
        for (CilAllocRecord &record : records)
            Own(&record);
    }
    void MakeBuffer(CilAllocRecord *record, uint32_t bytes = 4096) { CreateBuffer(record, bytes); }

    CilAllocRecord records[3]{};
};

struct UploadCase {
    const char *name;
    uint32_t bytes, sourceOffset;
};

class UploadBytesTest : public UploadTest, public ::testing::WithParamInterface<UploadCase>
{
};

TEST_P(UploadBytesTest, LandAtTheSourcesPositionAndReadBack)
{
    const UploadCase &c = GetParam();
    std::vector<uint8_t> source(c.bytes);
    // The step of 7 shares no factor with 256, so 256 consecutive bytes all differ and data copied
    // to a shifted position does not compare equal.
    for (uint32_t i = 0; i < c.bytes; i++)
        source[i] = uint8_t(i * 7 + 1);
    __CilUploadRecord upload = {};
    upload.byteCount = c.bytes;
    upload.sourceOffset = c.sourceOffset;
    upload.target = &records[0];
    // The lead is at most 63, so this preset cannot pass for a result, and the aligned case has to
    // see a real 0 written.
    upload.outputOffset = 0xDEAD;
    upload.source = source.data();
    ASSERT_EQ(cilUploadToNewAllocation(&upload, &device_), S_OK);
    // Offset 0x1237 gives a lead of 0x37 = 55, and 300 bytes then need (300 + 55 + 3) & ~3 = 356.
    // Offset 0x7F gives 63, so a single byte ends a 64-byte allocation.
    const uint32_t lead = c.sourceOffset & 0x3F;
    EXPECT_EQ(upload.outputOffset, lead);
    EXPECT_EQ(records[0].size, (c.bytes + lead + 3) & ~3u) << "whole dwords";
    EXPECT_EQ(records[0].allocKind, 1u);
    EXPECT_EQ(records[0].segmentsRead, 2u); // non-local memory only
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
    // Non-local memory, which the engine reaches through the aperture: the
    // bytes as the graphics kernel's backing of the allocation holds them.
    const simdxgk::Allocation *made = simdxgk::FindAllocation(Svc(records[0])->allocationHandle);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->segmentId, 2u);
    ASSERT_NE(made->cpu, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(made->cpu + lead, made->cpu + lead + c.bytes), source);
}

INSTANTIATE_TEST_SUITE_P(Upload, UploadBytesTest,
                         ::testing::Values(UploadCase{"AlignedSource", 100, 0x1000},
                                           UploadCase{"SourceInsideA64ByteBlock", 300, 0x1237},
                                           UploadCase{"LastByteOfABlock", 1, 0x7F}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(UploadTest, AFailedLockGivesTheAllocationBack)
{
    const uint8_t bytes[16] = {1};
    __CilUploadRecord upload = {};
    upload.byteCount = sizeof bytes;
    upload.target = &records[0];
    upload.source = bytes;
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 2, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(FAILED(cilUploadToNewAllocation(&upload, &device_)));
    // A count of 0 disarms the thunk before the record is examined and the fixture is torn down.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 0, STATUS_SUCCESS);
    // The allocation was made before the lock was tried, so a zero handle and no live allocation
    // show that the upload destroyed it again.
    EXPECT_EQ(records[0].handle, 0u);
    EXPECT_EQ(records[0].deviceEntries, nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
}

TEST_F(UploadTest, RefusedRecordsMakeNothing)
{
    const uint8_t bytes[4] = {};
    struct Bad {
        const char *name;
        __CilUploadRecord upload;
    };
    // In the last case the limit is 0xFFFFFFFF - 63 - 3 = 0xFFFFFFBD, which 0xFFFFFFF0 exceeds.
    // The check comes before the copy, so the four source bytes are enough for the huge count.
    const Bad cases[] = {
        {"no target", {4, 0, 0, nullptr, 0, {}, bytes}},
        {"no source", {4, 0, 0, &records[0], 0, {}, nullptr}},
        {"size past 4 GB", {0xFFFFFFF0u, 0x3F, 0, &records[0], 0, {}, bytes}},
    };
    // Taken by value, because the call wants a record it may write to and the table is const.
    for (Bad bad : cases) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(cilUploadToNewAllocation(&bad.upload, &device_), E_INVALIDARG);
        EXPECT_EQ(records[0].handle, 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
    }
    EXPECT_EQ(cilUploadToNewAllocation(nullptr, &device_), E_INVALIDARG);
}

TEST_F(UploadTest, AHeapFaultAtEveryAllocationLeaksNothing)
{
    const uint32_t baseline = simwin32::TotalHeapLiveBlocks();
    const uint8_t bytes[64] = {9};
    bool made = false;
    // Each round moves the fault one heap allocation further, until an upload gets through; 50
    // only bounds the search.
    for (uint32_t n = 0; n < 50 && !made; n++) {
        __CilUploadRecord upload = {};
        upload.byteCount = sizeof bytes;
        upload.target = &records[0];
        upload.source = bytes;
        simwin32::FailHeapAllocations(n, 1);
        const HRESULT status = cilUploadToNewAllocation(&upload, &device_);
        simwin32::FailHeapAllocations(0, 0);
        made = SUCCEEDED(status);
        if (made) {
            EXPECT_EQ(cilDestroyAllocation(&records[0], &device_), S_OK);
        } else {
            EXPECT_EQ(records[0].handle, 0u) << n;
        }
        // Holds after failure and success alike, since a successful upload has been destroyed by
        // now.
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baseline) << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u) << n;
    }
    // Without this, 50 failures in a row would also pass.
    EXPECT_TRUE(made);
}

// ---- Touches ----------------------------------------------------------------------

TEST_F(UploadTest, ATouchReturnsOnceTheEngineHasWrittenTheAllocation)
{
    MakeBuffer(&records[0]);
    MakeBuffer(&records[2]);
    Write({0x54001408});
    EngineWrite(Svc(records[2]), 16, 0x600DF00D);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // The engine must still have work outstanding here, or the fence check after the touch would
    // prove nothing.
    ASSERT_NE(simdxgk::LastCompletedFence(index_), simdxgk::LastSubmittedFence(index_));
    const size_t locks = runtime_->LockedHandles().size();

    // The record without an allocation is passed over.
    cilTouchAllocations(&device_, records, 3);
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), simdxgk::LastSubmittedFence(index_));
    const std::vector<D3DKMT_HANDLE> touched(runtime_->LockedHandles().begin() + locks,
                                             runtime_->LockedHandles().end());
    // Exactly the two records with allocations, in the order of the array.
    EXPECT_EQ(touched,
              (std::vector<D3DKMT_HANDLE>{Svc(records[0])->lockHandle, Svc(records[2])->lockHandle}));
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
    uint32_t value = 0;
    ASSERT_TRUE(engine_->ReadGpu(GpuAddress(Svc(records[2])->allocationHandle) + 16, &value, 4));
    EXPECT_EQ(value, 0x600DF00Du);
}

TEST_F(UploadTest, ATouchStopsAtTheFirstFailure)
{
    MakeBuffer(&records[0]);
    MakeBuffer(&records[1]);
    const size_t locks = runtime_->LockedHandles().size();
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 1, STATUS_INVALID_PARAMETER);
    cilTouchAllocations(&device_, records, 2);
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 0, STATUS_SUCCESS);
    // Two successful touches would append two handles; growth by one shows that the loop ended at
    // the failed lock.
    EXPECT_EQ(runtime_->LockedHandles().size(), locks + 1);
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
}

TEST(SafeCopyPathTest, CopiesTheDefaultPath)
{
    char path[260];
    // No terminator is left in the buffer, so the comparison holds only if the call writes its
    // own.
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(cilSafeCopyPath(path), S_OK);
    EXPECT_STREQ(path, "c:\\");
}

} // namespace
