// Direct3D 10 on a two-GPU board (a linked chain of two adapters) through
// the test runtime, the driver and the kernel driver: the linked record's
// contexts and synchronisation objects, failures at each step of their
// creation, the linked mode, the broadcast of recorded blocks into the side
// contexts and the scratch size codes.
#include <algorithm>

#include "d3d10_fixture.h"
#include "device/linked/linked_gpus.h"

namespace
{

class LinkedDevice : public D3D10Test
{
  protected:
    LinkedDevice()
    {
        links_ = 2;
        appData_[kProfLinkedGpuWord] = 4 | 1; // multi-GPU flag, mode 1
    }
    void SetUp() override
    {
        D3D10Test::SetUp();
        if (HasFatalFailure())
            return;
        AnswerDeviceId(0x6122);
    }
    Device10 *Created()
    {
        HRESULT result = E_FAIL;
        if (!opened_) {
            device_ = OpenAndCreate(0xA0001, &result);
            opened_ = true;
        } else {
            device_ = runtime_->CreateDevice(0xA0001, &result);
        }
        EXPECT_EQ(result, S_OK);
        return device_ >= 0 ? DeviceAt(device_) : nullptr;
    }
    static LinkedGpuRecord *Record(Device10 *d) { return LinkedRecord(d->hw); }

    int device_ = -1;
    bool opened_ = false;
};

TEST_F(LinkedDevice, CreationMakesTheFurtherContextsTheExtraContextAndOneObjectPerGpu)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Adapter()->gpuCount, 2u);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mode, 1u);
    EXPECT_EQ(d->hw->cil->gpuCount, 2u);
    EXPECT_EQ(d->cm.contextCount, 2u);
    ASSERT_NE(d->cm.contexts[1], nullptr);
    // Two main contexts, two side contexts and the extra kernel context.
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 5u);
    for (uint32_t g = 0; g < 2; g++) {
        ASSERT_NE(l->side[g], nullptr);
        EXPECT_NE(l->side[g]->hContext, nullptr);
        EXPECT_NE(l->side[g]->hContext, d->cm.contexts[g]->hContext);
        EXPECT_NE(simd3dkmt::SyncObjectType(d->cm.contextMutex[g]), 0u) << g;
    }
    EXPECT_NE(d->cm.presentContext, nullptr);
    // Frames start on GPU 0 alone.
    EXPECT_EQ(d->cm.targetMask, 1u);
    runtime_->DestroyDevice(device_);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
}

// A creation that fails at a given call of the kernel: which call, and
// whether the device keeps its linked record.
struct CreationFailure {
    simd3dkmt::Thunk thunk;
    uint32_t after; // calls of that thunk that succeed first
    bool keepsRecord;
    const char *what;
};

TEST_F(LinkedDevice, AFailureAtEachStepLeavesOneGpuOrNoCrossGpuObjects)
{
    // Context creations: the first context, main 1, side 0, side 1, the
    // extra context. Object creations: two per context, then one per GPU.
    const CreationFailure cases[] = {
        {simd3dkmt::Thunk::CreateContext, 1, false, "main context of GPU 1"},
        {simd3dkmt::Thunk::CreateContext, 2, false, "side context of GPU 0"},
        {simd3dkmt::Thunk::CreateContext, 3, false, "side context of GPU 1"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 3, false, "an object of the main context of GPU 1"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 7, false, "an object of the side context of GPU 1"},
        {simd3dkmt::Thunk::CreateContext, 4, true, "the extra kernel context"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 8, true, "the object of GPU 0"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 9, true, "the object of GPU 1"},
    };
    for (const CreationFailure &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t objectsBefore = simd3dkmt::LiveSyncObjectCount();
        simd3dkmt::FailNext(c.thunk, 1, STATUS_NO_MEMORY, c.after);
        Device10 *d = Created();
        simd3dkmt::FailNext(c.thunk, 0, STATUS_SUCCESS);
        ASSERT_NE(d, nullptr);
        LinkedGpuRecord *l = Record(d);
        if (c.keepsRecord) {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(d->cm.contextCount, 2u);
            EXPECT_EQ(d->cm.presentContext, nullptr);
            EXPECT_EQ(d->cm.contextMutex[0], 0u);
            EXPECT_EQ(d->cm.contextMutex[1], 0u);
            EXPECT_EQ(simd3dkmt::LiveContextCount(), 4u);
            EXPECT_EQ(simd3dkmt::LiveSyncObjectCount() - objectsBefore, 8u);
        } else {
            EXPECT_EQ(l, nullptr);
            EXPECT_EQ(d->cm.contextCount, 1u);
            EXPECT_EQ(d->hw->cil->gpuCount, 1u);
            EXPECT_EQ(simd3dkmt::LiveContextCount(), 1u);
            EXPECT_EQ(simd3dkmt::LiveSyncObjectCount() - objectsBefore, 2u);
        }
        runtime_->DestroyDevice(device_);
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), objectsBefore);
    }
}

class LinkedModeOff : public LinkedDevice
{
  protected:
    LinkedModeOff()
    {
        appData_[kProfLinkedGpuWord] = 4; // multi-GPU flag, mode 0
    }
};

TEST_F(LinkedModeOff, ModeZeroSendsEverythingToBothGpusAndReleasesAllAtDestruction)
{
    SeedOption("QxGDW_MULTIG_2Context_SingleMode", 1);
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mode, 0u);
    EXPECT_EQ(d->cm.targetMask, 3u);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 5u);

    runtime_->Kernel().ClearBuffers();
    runtime_->Device(device_).funcs.pfnFlush(runtime_->Device(device_).Handle());
    const auto &buffers = runtime_->Kernel().Buffers();
    ASSERT_FALSE(buffers.empty());
    const simd3d9::KeptBuffer &last = buffers.back();
    EXPECT_EQ(last.context, d->cm.contexts[0]->hContext);
    EXPECT_NE(std::find(last.broadcast.begin(), last.broadcast.end(), d->cm.contexts[1]->hContext),
              last.broadcast.end());
    runtime_->DestroyDevice(device_);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
}

TEST(LinkedScratch, SizeCodesFollowTheChipAndThePerThreadBytes)
{
    struct Case {
        uint32_t chip, bytes, code;
    };
    const Case cases[] = {
        {16, 0, 8},     {16, 64, 8},     {16, 256, 8},  {16, 320, 9},   {16, 2048, 15},
        {16, 2111, 15}, {16, 2112, 0},   {16, 8192, 1}, {14, 0, 0},     {14, 2048, 0},
        {14, 4096, 0},  {14, 4160, 1},   {14, 8192, 1}, {14, 16384, 2}, {13, 65536, 4},
        {13, 1u << 20, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkedScratchSizeCode(c.chip, c.bytes), c.code) << c.chip << " " << c.bytes;
}

} // namespace
