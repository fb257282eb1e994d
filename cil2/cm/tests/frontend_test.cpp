// The common layer over the real path: a runtime device creates a
// common-layer device through the kernel driver's escapes, and its batches go
// through the runtime's render callback to the kernel driver's Render, Patch
// and SubmitCommand, run on the simulated engine and complete at the
// graphics kernel.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cm/span.h"
#include "cm/tests/frontend_fixture.h"
#include "sim/debug_capture.h"
#include "profdb.h"
#include "profile/profile_db.h"

namespace
{

// Skip packets: the engine passes over the dwords after the header, so the
// kernel's command check lets bare patches stand there.
constexpr uint32_t kSkipOneDword = 0x00400001;
// The low part of the header is the number of dwords passed over, so exactly three dwords must
// follow it. Tests write {header, 0, 0, 0} and aim bare patches at words + 1, the first skipped
// dword.
constexpr uint32_t kSkipThreeDwords = 0x00400003;

using Creation = FrontEndTest;

// The fixture clears its escape log inside CreateDevice, after the contexts are made and just
// before cilCreateDevice, so the list below holds the escapes of the device's creation alone.
TEST_F(Creation, AsksTheKernelDriverInOrderAndKeepsItsAnswers)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    // Pairs of escape class and code, in sending order. Position matters: the check on escapes_[4]
    // below relies on {1, 0}, the shared-page query, being the fifth.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 1},  {2, 2}, {2, 4},
                                                                 {1, 13}, {1, 0}, {1, 24}};
    // An assertion that stops the test, because the loop indexes escapes_ by the size of the
    // expected list and would read past a shorter log.
    ASSERT_EQ(escapes_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(escapes_[i].cls, expected[i].first) << i;
        EXPECT_EQ(escapes_[i].code, expected[i].second) << i;
    }
    EXPECT_EQ(escapes_[4].argument, 0u); // GPU 0
    EXPECT_NE(device_.kmdSharedBuffer, nullptr);
    EXPECT_NE(device_.gpuSharedPage[0], nullptr);
    // The pages are indexed by GPU, and a one-GPU device must leave the second entry null instead
    // of asking for a page of a GPU that isn't there.
    EXPECT_EQ(device_.gpuSharedPage[1], nullptr);
    ASSERT_NE(device_.chip, nullptr);
    EXPECT_EQ(device_.chip->chipCode, 14u);
    EXPECT_EQ(device_.chip->revisionBit, 0x1000000u << 1);
    EXPECT_EQ(device_.chip->memorySize, 64u << 20);
    EXPECT_EQ(device_.syncPending, 1u);
    EXPECT_EQ(device_.simulatorMode, 0u);
    // Without a database the device carries a no-application record.
    ASSERT_NE(device_.profile, nullptr);
    EXPECT_EQ(device_.profile->appId, 0u);
    // One GPU: no multi-GPU slot pool.
    EXPECT_EQ(device_.multiGpuPool, nullptr);
}

// The same creation as above with another client code. The log is searched for class 1, code 0
// wherever it may stand, so a change in the order of the other escapes doesn't disturb this test.
TEST_F(Creation, OpenGlClientSendsNoSharedPageQuery)
{
    ASSERT_EQ(CreateDevice(1, kCilClientOpenGL), S_OK);
    for (const EscapeLog &e : escapes_)
        EXPECT_FALSE(e.cls == 1 && e.code == 0);
    EXPECT_EQ(device_.gpuSharedPage[0], nullptr);
}

// An OpenGL client's command manager belongs to its driver: the device
// stores no callbacks in it, asks the kernel only its capability escape and
// leaves the manager's fence memory and allocation manager alone.
uint32_t g_openGlFenceDestroys;
// The command manager takes a plain function pointer, which can't capture test state, so the count
// lives in a global that the test sets to zero before it destroys the device.
void CountFenceDestroy(void *, void *)
{
    g_openGlFenceDestroys++;
}

TEST_F(Creation, OpenGlClientLeavesTheCommandManagerToItsDriver)
{
    // The allocation manager is asked for on purpose, and before CreateDevice, which seeds this
    // value into the registry. With the option on, the null allocationManager below shows that the
    // client code kept it out, not that the option was off.
    allocationManager_ = 1;
    ASSERT_EQ(CreateDevice(1, kCilClientOpenGL), S_OK);
    std::vector<uint32_t> class1;
    for (const EscapeLog &e : escapes_)
        if (e.cls == 1)
            class1.push_back(e.code);
    // A Direct3D client sends codes 13, 0 and 24 in this class; here 13 must be the sole one, sent
    // once.
    EXPECT_EQ(class1, std::vector<uint32_t>{13});
    EXPECT_EQ(head_.fenceCallbacks.createFenceMemory, nullptr);
    EXPECT_EQ(head_.amFenceMemory, nullptr);
    EXPECT_EQ(head_.allocationManager, nullptr);
    // What the driver set up itself survives the device.
    int driverFence = 0;
    // The address of a local stands in for the driver's fence memory. It is compared and never
    // read through, so its type and value don't matter.
    head_.amFenceMemory = &driverFence;
    head_.fenceCallbacks.destroyFenceMemory = CountFenceDestroy;
    g_openGlFenceDestroys = 0;
    EXPECT_EQ(cilDestroyDevice(&device_), S_OK);
    // The device was destroyed by hand, so the flag must drop here; otherwise DestroyAll in
    // TearDown would destroy it a second time.
    deviceLive_ = false;
    EXPECT_EQ(g_openGlFenceDestroys, 0u);
    EXPECT_EQ(head_.amFenceMemory, &driverFence);
    // The pointer names a local that dies with this function, while TearDown still destroys the
    // contexts that hang on head_. Clearing it keeps a dangling address out of that teardown.
    head_.amFenceMemory = nullptr;
}

// Creation is spelled out here and not left to the fixture's CreateDevice, because that helper
// clears adapterInfo_ and queries it afresh, which would wipe the bytes planted in between.
TEST_F(Creation, KernelWordsInTheAdapterRecordNeverTurnOnTheSimulator)
{
    ASSERT_EQ(CreateContexts(), S_OK);
    D3DDDICB_QUERYADAPTERINFO query = {&adapterInfo_, sizeof adapterInfo_};
    ASSERT_EQ(simd3d9::RuntimeDevice::QueryAdapterInfoCb(runtime_->AdapterHandle(), &query), S_OK);
    // Bytes 148-171 as a hostile kernel side might fill them: code pointers.
    std::memset(reinterpret_cast<uint8_t *>(&adapterInfo_) + 148, 0x41, 24);
    __CilCreateParams params = {};
    params.clientCode = kCilClientD3D9;
    params.cm = &head_;
    params.adapterInfo = &adapterInfo_;
    params.gpuCount = 1;
    params.memory = &device_;
    ASSERT_EQ(cilCreateDevice(&params), S_OK);
    // The fixture's helper would have set this. Without it TearDown would skip cilDestroyDevice
    // and its checks for attached devices and live heap blocks would fail.
    deviceLive_ = true;
    EXPECT_EQ(cilSimulatorMode, 0u);
    EXPECT_EQ(device_.simulatorMode, 0u);
    // A simulated device doesn't ask for the shared page, so a page being present shows that
    // creation took the ordinary path through the kernel driver.
    EXPECT_NE(device_.gpuSharedPage[0], nullptr);
}

// The simulator's capability query a test front end registers in-process.
uint32_t ModelCaps(const char *key, const void **value)
{
    // Static because the caller gets pointers to these values, not copies: the device keeps them
    // in modelCaps, and the test reads through them long after this function has returned.
    static const uint32_t chipType = 0x1234, zl1 = 0, channels = 8;
    const std::pair<const char *, const void *> known[] = {
        {"DWORD_HWCHIPTYPE", &chipType}, {"@BOOL_ENABLEZL1", &zl1}, {"@DWORD_MIU_CHANNEL_NUM", &channels}};
    for (const auto &[name, answer] : known)
        if (std::strcmp(key, name) == 0) {
            *value = answer;
            return 1;
        }
    // Zero says the key is unknown and leaves *value as it was. The device then falls back to that
    // key's default, which is what the test sees for entries 2, 42 and 44.
    return 0;
}

TEST_F(Creation, InSimulatorModeTheRegisteredQueryAnswersAndNoSharedPageIsAsked)
{
    // Both globals must stand before the device is created, since creation is when the query is
    // called. They belong to the process and not to the device, so TearDown puts them back to zero
    // and null for the next test.
    cilSimulatorMode = 1;
    cilModelCapQuery = ModelCaps;
    ASSERT_EQ(CreateDevice(), S_OK);
    for (const EscapeLog &e : escapes_)
        EXPECT_FALSE(e.cls == 1 && e.code == 0);
    EXPECT_EQ(device_.simulatorMode, 1u);
    EXPECT_EQ(device_.modelChipType, 0x1234u);
    // Answered keys point at the live values, the others at their defaults.
    ASSERT_NE(device_.modelCaps[21], nullptr); // "@BOOL_ENABLEZL1"
    // An answer of zero is still an answer: the entry points at a value of 0, which differs from a
    // null entry such as number 44.
    EXPECT_EQ(*static_cast<const uint32_t *>(device_.modelCaps[21]), 0u);
    EXPECT_EQ(*static_cast<const uint32_t *>(device_.modelCaps[41]), 8u); // "@DWORD_MIU_CHANNEL_NUM"
    EXPECT_EQ(*static_cast<const uint32_t *>(device_.modelCaps[42]), 2048u);
    EXPECT_EQ(*static_cast<const uint32_t *>(device_.modelCaps[2]), 1u); // "@BOOL_ENABLEEUOPT"
    // This key has no default value to point at, so an unanswered query leaves its entry null.
    // Code that reads the table must test for null before it follows a pointer.
    EXPECT_EQ(device_.modelCaps[44], nullptr);                           // "@CHAR_CURSCRIPTNAME"
}

TEST_F(Creation, TheAllGpuFlushSubmitsAndWaitsForIdleWhenAsked)
{
    // Seeded under the display device's driver key, where the user-mode options live, and ahead of
    // CreateDevice.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "QxGDW_WaitChipIdlePerDraw", 1);
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    Write({0x54001803});
    // The first write has already caused the context's first submission, so the count is taken
    // after both writes. The single buffer added later is then the flush's own.
    const size_t before = runtime_->Buffers().size();
    // Creation's escapes are dropped from the log, so that the one left after the flush is the
    // wait for idle, class 2 and code 3.
    escapes_.clear();
    ASSERT_EQ(cilFlushAllGpus(&device_), S_OK);
    EXPECT_EQ(runtime_->Buffers().size(), before + 1);
    ASSERT_EQ(escapes_.size(), 1u);
    EXPECT_EQ(escapes_[0].cls, 2u);
    EXPECT_EQ(escapes_[0].code, 3u);
    // WaitIdle isn't called before this line, so the fences can agree only because the flush
    // itself waited until the engine had finished.
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), simdxgk::LastSubmittedFence(index_));
}

// A board of two linked GPUs.
class TwoGpus : public FrontEndTest
{
  protected:
    // The link count is set in the constructor because SetUp reads it to start the board, and
    // SetUp runs after construction. Setting it in the test body would come too late.
    TwoGpus() { links_ = 2; }
};

TEST_F(TwoGpus, AskEachPageAndGetTheSlotPool)
{
    ASSERT_EQ(CreateDevice(2), S_OK);
    std::vector<uint32_t> gpus;
    for (const EscapeLog &e : escapes_)
        if (e.cls == 1 && e.code == 0)
            gpus.push_back(e.gpu);
    // One shared-page query per GPU, in index order. The index is taken from the escape request,
    // not from the record's argument.
    EXPECT_EQ(gpus, (std::vector<uint32_t>{0, 1}));
    EXPECT_NE(device_.multiGpuPool, nullptr);
    EXPECT_EQ(device_.multiGpuElementCount, 4u);
}

TEST_F(Creation, AFailingSharedPageQueryLeavesNothingHeld)
{
    // The fixture's SendEscape logs the matching escape and returns E_FAIL without passing it on.
    // This one is the fifth of the creation, so the results of four earlier escapes already exist
    // and have to be given back.
    failEscapeClass = 1;
    failEscapeCode = 0;
    ASSERT_EQ(CreateDevice(), E_FAIL);
    // CreateDevice leaves deviceLive_ false on failure, so TearDown won't destroy the device.
    // Whatever the failed creation still held would show up here or in the fixture's leak checks.
    EXPECT_EQ(cilAttachedDeviceCount(), 0u);
    EXPECT_EQ(cilChipBlock(), nullptr);
}

TEST_F(Creation, ASecondGpuTheBoardLacksIsRefusedWithNothingHeld)
{
    // The kernel driver bounds the GPU index by the board's links.
    ASSERT_EQ(CreateDevice(2), E_INVALIDARG);
    // Two contexts can be created on a one-link board, as later tests do, so the refusal comes
    // from the device's creation. The contexts stay alive until TearDown; what must be gone is the
    // device's registration and the chip block.
    EXPECT_EQ(cilAttachedDeviceCount(), 0u);
    EXPECT_EQ(cilChipBlock(), nullptr);
}

TEST_F(TwoGpus, AFaultAtEveryHeapAllocationLeaksNothing)
{
    ASSERT_EQ(CreateContexts(), S_OK);
    // Taken after the contexts exist, so their heap blocks are part of the baseline and a
    // difference in the loop belongs to the device alone.
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    __CilCreateParams params = {};
    params.clientCode = kCilClientD3D9;
    params.cm = &head_;
    // Two GPUs make the creation set up the multi-GPU slot pool as well, which brings that
    // allocation within reach of the injected faults.
    params.gpuCount = 2;
    params.memory = &device_;
    // Each allocation creation makes fails once in turn: the creation either
    // fails holding nothing or (where the allocation is optional) succeeds,
    // and its destruction gives everything back.
    uint32_t faults = 0;
    // The counter is the number of allocations let through before one fails: 0 hits the first, 1
    // the second, and so on. Rounds that count beyond the creation's last allocation simply see it
    // succeed.
    for (uint32_t after = 0; after < 24; after++) {
        simwin32::FailHeapAllocations(after, 1);
        const HRESULT status = cilCreateDevice(&params);
        // Disarmed right after creation. In a round where creation made too few allocations to
        // reach the fault, it would still be waiting and would strike the destruction or the next
        // round instead.
        simwin32::FailHeapAllocations(0, 0);
        if (FAILED(status)) {
            faults++;
            EXPECT_EQ(status, E_OUTOFMEMORY) << "fault after " << after;
        } else {
            // The device is destroyed within the round and deviceLive_ is never set, so each round
            // starts from nothing and TearDown has no device left to destroy.
            EXPECT_EQ(cilDestroyDevice(&device_), S_OK);
        }
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before) << "fault after " << after;
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
        EXPECT_EQ(cilChipBlock(), nullptr);
    }
    // Guards the test itself: if the injection stopped reaching the creation, each round would
    // succeed and the loop would prove nothing. At least four rounds must really have failed.
    EXPECT_GE(faults, 4u);
}

using Batches = FrontEndTest;

TEST_F(Batches, TheFirstReservationAsksForLargerBuffersAndAHeaderOnlyBatchIsNotSent)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_NE(Write({0x54001408}), nullptr);
    // The first submission: one null dword, with the resize request.
    ASSERT_EQ(runtime_->Buffers().size(), 1u);
    const simd3d9::KeptBuffer &first = runtime_->Buffers()[0];
    EXPECT_EQ(first.command.size(), 2u);
    // The three lowest render flags ask for a larger command buffer, allocation list and patch
    // list, so 7 means all three at once. The sizes asked for follow.
    EXPECT_EQ(first.flags.Value & 7, 7u);
    EXPECT_EQ(first.newCommandBufferSize, 0x10000u);
    EXPECT_EQ(first.newAllocationListSize, 4096u);
    EXPECT_EQ(first.newPatchLocationListSize, 8192u);
    // The runtime counts the command buffer in bytes and the context counts it in dwords: 0x10000
    // bytes divided by 4 gives 0x4000.
    EXPECT_EQ(contexts_[0].commandSize, 0x4000u);
    EXPECT_EQ(contexts_[0].allocationListSize, 4096u);
    // Large lists now: no further resize request.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_EQ(runtime_->Buffers().size(), 2u);
    EXPECT_EQ(runtime_->Buffers()[1].flags.Value & 7, 0u);
    // A batch of the header alone is not submitted.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // Success without a submission: a flush of an empty batch isn't an error, and callers may
    // flush at will without sending header-only buffers.
    EXPECT_EQ(runtime_->Buffers().size(), 2u);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

TEST_F(Batches, SubmissionsReachTheKernelRunAndComplete)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    // No write comes before this, so the first submission happens inside this call's reservation.
    // That is why two buffers are expected after the flush and the batch of interest is number 1.
    ASSERT_EQ(cilWriteBatchStart(&device_, nullptr), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_EQ(runtime_->Buffers().size(), 2u);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers()[1];
    EXPECT_EQ(batch.command.back(), kCilCommandEndMarker);
    EXPECT_EQ(batch.result, S_OK);
    ASSERT_FALSE(simd3dkmt::Submissions().empty());
    const simd3dkmt::SubmissionRecord &sent = simd3dkmt::Submissions().back();
    // The three statuses follow the batch through the kernel driver's Render, Patch and
    // SubmitCommand. Checking each one tells which stage refused a batch.
    EXPECT_EQ(sent.renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(sent.patchStatus, STATUS_SUCCESS);
    EXPECT_EQ(sent.submitStatus, STATUS_SUCCESS);
    EXPECT_NE(sent.fenceId, 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), sent.fenceId);
    // The batch start's chip-14 fences ran on the engine: index 5 (code 1)
    // and index 8 (code 6) with the device's values.
    EXPECT_EQ(engine_->EngineFence(1), device_.fences.fenceValues[5] & 0xFFFF);
    // The comparison takes the low 16 bits of the device's value, so a device counter that has
    // grown past 0xFFFF still matches what the engine holds.
    EXPECT_EQ(engine_->EngineFence(6), device_.fences.fenceValues[8] & 0xFFFF);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

TEST_F(Batches, ARepeatedAllocationGivesOneEntryTwoPatchesAndTheWriteBit)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    __SvcAllocation *target = MakeAllocation();
    ASSERT_NE(target->allocationHandle, 0u);
    Write({0x54001408}); // the first submission is behind us
    // Two commands of four dwords each. Their address dwords, at index 1 and 5, are left zero for
    // the patches to fill, and the values to be stored stand right behind them.
    uint32_t *words = Write({0x43008001, 0, 0xC0FFEE, 0, 0x43008001, 0, 0xBEEF, 0});
    ASSERT_NE(words, nullptr);
    // Kind 3 patches the plain address.
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, target, 0, 0, 0, 1), S_OK);
    // The last four arguments are slot 0, write access, byte offset 8 and dword index 5. The
    // earlier reference to the same record asked for no write access, so the shared entry has to
    // gain the write bit from this one.
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, target, 0, 1, 8, 5), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    // Entry 0 of the list is kept unused, and the runtime refuses a batch that fills it. One
    // allocation therefore makes a list of two, with its own entry at index 1.
    ASSERT_EQ(batch.allocations.size(), 2u);
    EXPECT_EQ(batch.allocations[1].hAllocation, target->allocationHandle);
    EXPECT_EQ(batch.allocations[1].WriteOperation, 1u);
    ASSERT_EQ(batch.patches.size(), 2u);
    EXPECT_EQ(batch.patches[0].AllocationIndex, 1u);
    EXPECT_EQ(batch.patches[1].AllocationIndex, 1u);
    // After the header and the first command.
    EXPECT_EQ(batch.patches[0].PatchOffset, 6u * 4);
    // Traced: 4 dwords of header, 1 of the first command and index 5 in these words make dword 10,
    // or byte 40. The dword index is relative to the pointer passed in, while the patch offset is
    // measured from the start of the buffer.
    EXPECT_EQ(batch.patches[1].PatchOffset, 10u * 4);
    EXPECT_EQ(batch.patches[1].AllocationOffset, 8u);
    // The slot ID is the kind's base in cilDriverIdBase plus the slot number, here 0.
    EXPECT_EQ(batch.patches[0].SlotId, cilDriverIdBase[3]);
    EXPECT_EQ(batch.patches[0].DriverId, 3u);
    // The engine wrote both values into the allocation.
    ASSERT_TRUE(WaitIdle());
    const simdxgk::Allocation *placed = simdxgk::FindAllocation(target->allocationHandle);
    ASSERT_NE(placed, nullptr);
    // Three dwords are read because the second value was written at byte offset 8, which is
    // values[2]. The dword between them wasn't written and isn't checked.
    uint32_t values[3];
    std::memcpy(values, placed->cpu, sizeof values);
    EXPECT_EQ(values[0], 0xC0FFEEu);
    EXPECT_EQ(values[2], 0xBEEFu);
    // The submission reset the record's indices.
    EXPECT_EQ(target->listIndex, -1);
    // A record that kept its old indices would point into the next batch's lists, where those
    // entries belong to something else.
    EXPECT_EQ(target->sideIndex, -1);
}

TEST_F(Batches, ALockWaitsForTheSubmissionThatReferencesTheAllocation)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    __SvcAllocation *target = MakeAllocation();
    Write({0x54001408});
    // With the engine held, the submission can't complete before the first lock is tried. Without
    // this the expected refusal would depend on timing.
    engine_->Hold();
    uint32_t *words = Write({0x43008001, 0, 7, 0});
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, target, 0, 1, 0, 1), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    D3DDDICB_LOCK lock = {};
    lock.hAllocation = target->allocationHandle;
    // This flag makes the lock answer at once instead of blocking, which is needed while the
    // engine is held and can't make progress.
    lock.Flags.DonotWait = 1;
    EXPECT_EQ(runtime_->Callbacks().pfnLockCb(runtime_->Handle(), &lock), D3DERR_WASSTILLDRAWING);
    engine_->Release();
    lock.Flags.DonotWait = 0;
    ASSERT_EQ(runtime_->Callbacks().pfnLockCb(runtime_->Handle(), &lock), S_OK);
    // Reading the value the batch writes proves the second lock returned after the engine had run
    // it, not merely after it was queued.
    EXPECT_EQ(*static_cast<uint32_t *>(lock.pData), 7u);
    D3DDDICB_UNLOCK unlock = {1, &target->allocationHandle};
    EXPECT_EQ(runtime_->Callbacks().pfnUnlockCb(runtime_->Handle(), &unlock), S_OK);
}

TEST_F(Batches, AFailedRenderAbandonsTheBatchAndResubmitsNothing)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    Write({0x54001803, 0x54001804});
    // The fault is armed after both writes, since the first write submits on its own and would
    // have used it up. The failure is thus met by the flush below.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 1, STATUS_NO_MEMORY);
    const size_t sent = simd3dkmt::Submissions().size();
    EXPECT_EQ(cmFlushAll(&head_), E_OUTOFMEMORY);
    // The hook hears of the loss exactly once, so a front end can learn that the state it put into
    // this batch never reached the hardware.
    EXPECT_EQ(hook_.requests[kCmHookAbandoned], 1u);
    // The abandoned commands are gone: the next flush has only a header.
    const size_t kept = runtime_->Buffers().size();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(runtime_->Buffers().size(), kept);
    // The count was taken before the failing flush, so neither that attempt nor the empty flush
    // after it added a submission.
    EXPECT_EQ(simd3dkmt::Submissions().size(), sent);
}

// What a reservation finds decides whether it submits first.
struct MarginCase {
    const char *name;
    uint32_t factor;  // "QxGDW_CommandBufferSizeDivFactor"
    uint32_t fill;    // dwords already in the batch (after the header)
    uint32_t records; // allocation-list entries already in the batch
    uint32_t patches; // bare patch entries already in the batch
    bool submitsFirst;
};

class Margins : public FrontEndTest, public ::testing::WithParamInterface<MarginCase>
{
};

TEST_P(Margins, ReservationSubmitsFirstOnlyPastTheMargin)
{
    const MarginCase &c = GetParam();
    if (c.factor)
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "QxGDW_CommandBufferSizeDivFactor", c.factor);
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    __CmContext &context = contexts_[0];
    // These sizes are asserted because the cases are computed from them. With other sizes the
    // fills and list counts below would no longer sit on the margins.
    ASSERT_EQ(context.commandSize, 16384u);
    ASSERT_EQ(context.allocationListSize, 4096u);
    ASSERT_EQ(context.patchListSize, 8192u);
    ASSERT_EQ(context.remaining, 16380u); // after the header
    // Reserved in one piece and filled with zeros, which the engine treats as no-ops. The
    // fixture's Write takes a literal list and so can't serve for thousands of dwords.
    if (c.fill) {
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = c.fill;
        request.writePointer = &at;
        ASSERT_EQ(cmGetSpace(&head_, &request), S_OK);
        std::fill(at, at + c.fill, 0u);
        cmCommit(&head_, 0, c.fill);
    }
    // Sub-allocations of one backing allocation: a list entry each.
    std::vector<__SvcAllocation> records(c.records);
    // Entries are kept per record and not per handle, so several records that share the backing
    // allocation's handle take one list entry each. That fills the list without thousands of real
    // allocations.
    if (c.records || c.patches) {
        __SvcAllocation *backing = MakeAllocation();
        // A skipped block: the bare patches below land where the GPU never reads.
        uint32_t *words = Write({kSkipThreeDwords, 0, 0, 0});
        for (__SvcAllocation &record : records) {
            cmInitAllocationRecord(&record, backing->allocationHandle);
            ASSERT_EQ(AddAllocationListEntry(3, &head_, words, &record, 0, 0, 0, 1), S_OK);
        }
        // Each bare patch takes a patch entry but no allocation entry, so the patch margin is
        // reached on its own. They may all aim at the same skipped dword.
        for (uint32_t i = 0; i < c.patches; i++)
            ASSERT_EQ(AddPatchListEntry(0, &head_, words + 1, 0), S_OK);
    }
    // Counted after the lists have been filled, so a rise can come only from the one-dword
    // reservation that follows.
    const size_t before = runtime_->Buffers().size();
    uint32_t *at = Write({0x54001803});
    EXPECT_EQ(runtime_->Buffers().size() > before, c.submitsFirst);
    if (c.submitsFirst) {
        // After submitting first, the reservation is served from a fresh buffer in which only the
        // four-dword header stands ahead of it.
        EXPECT_EQ(at, context.bufferStart + 4);
    }
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

// Each pair sits on both sides of one limit. A fill of 16374 leaves 6 of 16380 dwords and one more
// still fits; 16375 leaves 5 and submits. With factor 2 the limit is 3276 dwords left, and without
// it the same fill passes. 3945 records plus the unused entry 0 leave 150 list entries, one more
// leaves 149 and submits. Patches may go down to 300 free entries, not 299.
INSTANTIATE_TEST_SUITE_P(Cases, Margins,
                         ::testing::Values(MarginCase{"RoomForTheTail", 0, 16374, 0, 0, false},
                                           MarginCase{"NoRoomForTheTail", 0, 16375, 0, 0, true},
                                           MarginCase{"AtTheLowWater", 2, 16380 - 3276, 0, 0, false},
                                           MarginCase{"UnderTheLowWater", 2, 16380 - 3275, 0, 0, true},
                                           MarginCase{"LowWaterOff", 0, 16380 - 3275, 0, 0, false},
                                           MarginCase{"AllocationsAtTheMargin", 0, 0, 4096 - 150 - 1, 0,
                                                      false},
                                           MarginCase{"AllocationsPastTheMargin", 0, 0, 4096 - 150, 0, true},
                                           MarginCase{"PatchesAtTheMargin", 0, 0, 0, 8192 - 300, false},
                                           MarginCase{"PatchesPastTheMargin", 0, 0, 0, 8192 - 300 + 1, true}),
                         [](const auto &param) { return std::string(param.param.name); });

// A writer's span: the reservation, where its cursor ends, what the end
// answers and commits.
struct SpanCase {
    const char *name;
    uint32_t reserved;
    // Signed, because one case puts the cursor before the start of the span.
    int32_t cursorAt; // dwords from the span's start
    HRESULT status;
    uint32_t committed;
    bool overrun; // logged as one
};

class Spans : public FrontEndTest, public ::testing::WithParamInterface<SpanCase>
{
};

// Reservation, write and commit go through the span alone, and the context's write pointer is the
// witness: it must stay at the start while the span is open and move by exactly the committed
// count when it ends.
TEST_P(Spans, EndCommitsWhatTheCursorCoveredAndNeverMoreThanTheReservation)
{
    const SpanCase &c = GetParam();
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    __CmSpan span{};
    ASSERT_EQ(cmSpanBegin(&head_, &span, c.reserved), S_OK);
    // Kept in a local because ending the span clears cmdBegin, and the later checks still measure
    // from here.
    uint32_t *const start = span.cmdBegin;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(span.cmdCursor, start);
    EXPECT_EQ(span.cmdReserved, c.reserved);
    EXPECT_EQ(contexts_[0].writePointer, start);
    std::fill(start, start + c.reserved, 0u); // no-op words
    // Just the pointer moves. The fill above stayed within the reservation, so the overrun cases
    // report a bad cursor without having written outside the span.
    span.cmdCursor = start + c.cursorAt;
    // The debug log is emptied so that an overrun message left by something earlier can't be taken
    // for this span's.
    sim::debug::Clear();
    EXPECT_EQ(cmSpanEnd(&head_, &span, "SpanWriter"), c.status);
    EXPECT_EQ(contexts_[0].writePointer, start + c.committed);
    EXPECT_EQ(sim::debug::Contains("SpanWriter: command overrun"), c.overrun);
    // The span is closed, and a second end finds nothing to commit.
    EXPECT_EQ(span.cmdBegin, nullptr);
    EXPECT_EQ(span.cmdCursor, nullptr);
    EXPECT_EQ(span.cmdReserved, 0u);
    // The first end has closed the span, so a second one reports failure and must not commit the
    // same dwords again.
    EXPECT_EQ(cmSpanEnd(&head_, &span, "SpanWriter"), E_FAIL);
    EXPECT_EQ(contexts_[0].writePointer, start + c.committed);
    // The context was released: the next reservation follows the commit.
    EXPECT_EQ(Write({0x54001803}), start + c.committed);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // Header 4, first command 1, the span's dwords, the following write 1 and the end marker 1.
    // For the case that commits 6 this makes 13.
    EXPECT_EQ(runtime_->Buffers().back().command.size(), 4u + 1 + c.committed + 1 + 1);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

// A cursor past the end fails but still commits the whole reservation, here 4 dwords of a claimed
// 5; a cursor before the start fails and commits none. An unused span is no error: it ends well
// with zero dwords committed.
INSTANTIATE_TEST_SUITE_P(Cases, Spans,
                         ::testing::Values(SpanCase{"Inside", 8, 6, S_OK, 6, false},
                                           SpanCase{"ToTheLastReservedDword", 3, 3, S_OK, 3, false},
                                           SpanCase{"NothingWritten", 4, 0, S_OK, 0, false},
                                           SpanCase{"PastTheEnd", 4, 5, E_FAIL, 4, true},
                                           SpanCase{"BeforeTheStart", 4, -1, E_FAIL, 0, true}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Batches, ASpanThatWasNeverBegunEndsWithNothingCommitted)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    uint32_t *const before = contexts_[0].writePointer;
    __CmSpan span{};
    EXPECT_EQ(cmSpanEnd(&head_, &span, "SpanWriter"), E_FAIL);
    EXPECT_EQ(contexts_[0].writePointer, before);
    // Direct writing opens no reservation: the cursor starts at the side
    // buffer and the span has nothing to end.
    ASSERT_EQ(cmSpanBeginDirect(&head_, &span), S_OK);
    EXPECT_EQ(span.cmdDirect, contexts_[0].sideBuffer);
    EXPECT_EQ(span.cmdCursor, span.cmdDirect);
    // With no reservation behind it, cmdBegin stays null, and this makes cmSpanEnd answer E_FAIL
    // just as for a span that was never begun.
    EXPECT_EQ(span.cmdBegin, nullptr);
    EXPECT_EQ(cmSpanEnd(&head_, &span, "SpanWriter"), E_FAIL);
    EXPECT_EQ(contexts_[0].writePointer, before);
    // The next write gets the very address seen before, so neither the failed ends nor the direct
    // writing consumed command space or left the context reserved.
    EXPECT_EQ(Write({0x54001803}), before);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
}

TEST_F(Batches, ReferencesThatDoNotFitAreRefusedAndNothingIsWrittenPastTheLists)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    __CmContext &context = contexts_[0];
    __SvcAllocation *target = MakeAllocation();
    uint32_t *words = Write({kSkipThreeDwords, 0, 0, 0});
    // Outside the command buffer (before it, past it): refused.
    EXPECT_EQ(AddAllocationListEntry(3, &head_, context.bufferStart - 1, target, 0, 0, 0, 0), E_FAIL);
    // commandSize counts dwords, so this address is the first one beyond the buffer.
    EXPECT_EQ(AddPatchListEntry(0, &head_, context.bufferStart + context.commandSize, 0), E_FAIL);
    EXPECT_EQ(context.patchCount, 0u);
    // A full patch list refuses the next reference, the entries stay as they are.
    for (uint32_t i = context.patchCount; i < context.patchListSize; i++)
        ASSERT_EQ(AddPatchListEntry(0, &head_, words + 1, 0), S_OK);
    // Remembered so that the refused reference can be shown to add no allocation entry. The target
    // hasn't been referenced yet, so a routine that added the entry before looking at the patch
    // list would leave one behind without a patch.
    const uint32_t used = context.allocationUsed;
    EXPECT_EQ(AddAllocationListEntry(3, &head_, words, target, 0, 0, 0, 1), E_FAIL);
    EXPECT_EQ(AddPatchListEntry(0, &head_, words + 1, 0), E_FAIL);
    EXPECT_EQ(context.patchCount, context.patchListSize);
    EXPECT_EQ(context.allocationUsed, used);
    // A list filled to its last entry is still a valid batch and must go out without a breach of
    // the runtime's rules.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

// An empty reference for an unbound slot names no allocation: the kernel
// leaves its location alone, even when the dword there is the next header.
TEST_F(Batches, ABarePatchLeavesTheNextHeaderAlone)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    // Two commands of one dword each, so words + 1, the place the bare patch names, is the second
    // command's header.
    uint32_t *words = Write({0x54001803, 0x54001804});
    ASSERT_EQ(AddPatchListEntry(16, &head_, words + 1, 0), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    ASSERT_FALSE(batch.patches.empty());
    // The offset carries a marker value that tells the kernel driver to leave the location alone.
    // Without it the header would be overwritten with an address.
    EXPECT_EQ(batch.patches.back().AllocationOffset, kCilNeverPatched);
    EXPECT_TRUE(runtime_->Breaches().empty());
    // Running the batch to its end lets the engine read the second header, and TearDown then
    // checks that no engine fault was raised.
    ASSERT_TRUE(WaitIdle());
}

TEST_F(Batches, AStaleCachedIndexIsNotTrusted)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    __SvcAllocation *first = MakeAllocation();
    __SvcAllocation *second = MakeAllocation();
    // Three commands of four dwords, with address dwords at index 1, 5 and 9 and the values 1, 2
    // and 3. The references below name the first record, the second, then the first again.
    uint32_t *words = Write({0x43008001, 0, 1, 0, 0x43008001, 0, 2, 0, 0x43008001, 0, 3, 0});
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, first, 0, 0, 0, 1), S_OK);
    // The second record claims the first one's indices (a record copied or
    // reused without being reset): it still gets its own entries, and the
    // first record's own stay as they were.
    second->sideIndex = first->sideIndex;
    // Both cached indices are copied, so the second record is a perfect imitation. An index
    // therefore has to be checked against the record that owns the entry before it is used.
    second->listIndex = first->listIndex;
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, second, 0, 1, 0, 5), S_OK);
    // The first record comes back after the impostor. It must find its own entry again, and its
    // write access now has to reach that entry and not the second record's.
    ASSERT_EQ(AddAllocationListEntry(3, &head_, words, first, 0, 1, 4, 9), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    // The unused entry 0, then one entry per record. Four would mean the first record was added
    // twice, two that the second was taken for the first.
    ASSERT_EQ(batch.allocations.size(), 3u);
    EXPECT_EQ(batch.allocations[1].hAllocation, first->allocationHandle);
    EXPECT_EQ(batch.allocations[1].WriteOperation, 1u);
    EXPECT_EQ(batch.allocations[2].hAllocation, second->allocationHandle);
    EXPECT_EQ(batch.allocations[2].WriteOperation, 1u);
    ASSERT_EQ(batch.patches.size(), 3u);
    EXPECT_EQ(batch.patches[1].AllocationIndex, 2u);
    EXPECT_EQ(batch.patches[2].AllocationIndex, 1u);
    // The submission forgot both records' indices.
    for (const __SvcAllocation *record : {first, second}) {
        EXPECT_EQ(record->sideIndex, -1);
        EXPECT_EQ(record->listIndex, -1);
    }
    // The engine wrote each value where its patch pointed.
    ASSERT_TRUE(WaitIdle());
    uint32_t values[2];
    std::memcpy(values, simdxgk::FindAllocation(first->allocationHandle)->cpu, sizeof values);
    EXPECT_EQ(values[0], 1u);
    // The first record's second reference had byte offset 4, so its value 3 lands in the next
    // dword of the same allocation.
    EXPECT_EQ(values[1], 3u);
    std::memcpy(values, simdxgk::FindAllocation(second->allocationHandle)->cpu, 4);
    EXPECT_EQ(values[0], 2u);
}

TEST_F(Batches, ANestedReservationFailsInsteadOfSpinning)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    Write({0x54001408});
    uint32_t *at = nullptr;
    __CmSpaceRequest outer = {};
    outer.count = 2;
    outer.writePointer = &at;
    // From here until cmCommit the reservation is open and the context is held. The calls below
    // are made in that state on one thread, so waiting for the release would never end.
    ASSERT_EQ(cmGetSpace(&head_, &outer), S_OK);
    uint32_t *inner = nullptr;
    __CmSpaceRequest nested = {};
    nested.count = 2;
    nested.writePointer = &inner;
    EXPECT_EQ(cmGetSpace(&head_, &nested), E_FAIL);
    // The refused request must not hand out a pointer, or its caller could write over the open
    // reservation.
    EXPECT_EQ(inner, nullptr);
    // Submission while the word is held is refused too.
    EXPECT_EQ(cmFlushAll(&head_), E_FAIL);
    // The outer reservation outlives both refusals: its pointer is still good and its two words
    // are committed as usual.
    at[0] = 0x54001803;
    at[1] = 0x54001804;
    cmCommit(&head_, 0, 2);
    EXPECT_NE(Write({0x54001808}), nullptr);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // Header 4, first command 1, the outer reservation 2, the last write 1 and the end marker 1.
    // The refused reservation adds nothing.
    EXPECT_EQ(runtime_->Buffers().back().command.size(), 4u + 1 + 2 + 1 + 1);
}

TEST_F(Batches, AFailedSignalStillTakesTheNewBuffersAndResubmitsNothing)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    device_.options.QxGDW_MULTIG_DeferSignal = 1; // the profile's signalling switch
    Write({0x54001408});
    __CmSyncObjectRequest create = {kCmSyncSemaphore, 4, 0, &head_.contextMutex[0]};
    ASSERT_EQ(cmCreateSyncObject(&create, &head_), S_OK);
    // Queued, not sent: the signal waits in the context and goes out with the next submission,
    // which is where the armed failure meets it.
    ASSERT_EQ(cmQueueSignal(&contexts_[0], head_.contextMutex[0]), S_OK);
    Write({0x54001803});
    const uint32_t *oldBuffer = contexts_[0].bufferStart;
    const size_t sent = simd3dkmt::Submissions().size();
    // The render succeeds and the signal behind it fails, so the flush reports an error for a
    // batch that has already been handed over.
    simd3dkmt::FailNext(simd3dkmt::Thunk::SignalSynchronizationObject, 1, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(cmFlushAll(&head_), E_INVALIDARG);
    // One more submission in spite of the error. A caller must not read a failed flush as proof
    // that the batch was not sent.
    EXPECT_EQ(simd3dkmt::Submissions().size(), sent + 1);
    // The render gave the context a new buffer, and that has to be taken before the signal's error
    // is returned. Staying on the old buffer would leave the sent commands in place for the next
    // flush.
    EXPECT_NE(contexts_[0].bufferStart, oldBuffer);
    EXPECT_EQ(contexts_[0].writePointer, contexts_[0].bufferStart + 4);
    // The batch went out once: the next flush finds only a header.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().size(), sent + 1);
    // The test made this object, so the test destroys it; TearDown expects no live synchronisation
    // object.
    D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {head_.contextMutex[0]};
    runtime_->Callbacks().pfnDestroySynchronizationObjectCb(runtime_->Handle(), &destroy);
}

TEST_F(Batches, LeavingATargetMaskSubmitsItsContextsFirst)
{
    ASSERT_EQ(CreateContexts(2), S_OK);
    Write({0x54001408});
    Write({0x54001803});
    const size_t before = runtime_->Buffers().size();
    // Bit i of the mask stands for context i, so 2 selects context 1 alone. CreateContexts had
    // left the mask at 1. The change takes effect at the next reservation.
    head_.targetMask = 2;
    Write({0x54001804});
    ASSERT_GE(runtime_->Buffers().size(), before + 1);
    // Context 0 goes out first, with its command, then context 1's first one.
    const simd3d9::KeptBuffer &left = runtime_->Buffers()[before];
    EXPECT_EQ(left.context, contexts_[0].hContext);
    ASSERT_GE(left.command.size(), 2u);
    // The last dword of a kept buffer is the end marker, so the last real command stands one place
    // before it.
    EXPECT_EQ(left.command[left.command.size() - 2], 0x54001803u);
    for (size_t i = before + 1; i < runtime_->Buffers().size(); i++)
        EXPECT_EQ(runtime_->Buffers()[i].context, contexts_[1].hContext);
    EXPECT_EQ(head_.currentIndex, 1u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &written = runtime_->Buffers().back();
    EXPECT_EQ(written.context, contexts_[1].hContext);
    EXPECT_EQ(written.command[written.command.size() - 2], 0x54001804u);
}

TEST_F(Batches, DirectWritingKeepsItsReferencesAcrossASubmission)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    __SvcAllocation *target = MakeAllocation();
    Write({0x54001408});
    Write({0x54001803});
    // Commands written into the side buffer, measured from where they will
    // be copied to.
    uint32_t *side = nullptr;
    __CmSpaceRequest request = {};
    request.count = 4;
    request.writePointer = &side;
    // Hands out the side buffer and not space in the command buffer. Nothing is reserved or
    // committed, so the commands must later be copied into the batch by whoever wrote them.
    ASSERT_EQ(cmBeginDirect(&head_, &request), S_OK);
    ASSERT_EQ(side, contexts_[0].sideBuffer);
    const uint32_t packet[4] = {0x43008001, 0, 0x77, 0};
    std::memcpy(side, packet, sizeof packet);
    ASSERT_EQ(AddAllocationListEntry(3, &head_, side, target, 0, 1, 0, 1), S_OK);
    // Header 4, two committed commands and dword index 1 in the packet: dword 7, byte 28. The
    // reference is measured as if the packet already stood at the write pointer.
    EXPECT_EQ(contexts_[0].patchList[0].PatchOffset, (4u + 1 + 1 + 1) * 4);
    // A submission in between takes the batch without the reference and
    // measures it again from the fresh buffer.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_TRUE(runtime_->Buffers().back().patches.empty());
    ASSERT_EQ(contexts_[0].patchCount, 1u);
    // The fresh buffer holds the header alone, so the same reference now falls on dword 5, byte
    // 20.
    EXPECT_EQ(contexts_[0].patchList[0].PatchOffset, (4u + 1) * 4);
    // The allocation moves along with its patch into the new list, where it takes the first free
    // entry after the unused entry 0.
    EXPECT_EQ(contexts_[0].patchList[0].AllocationIndex, 1u);
    EXPECT_EQ(contexts_[0].allocationList[1].hAllocation, target->allocationHandle);
    // The client copies the commands to the write pointer.
    uint32_t *at = Write({0, 0, 0, 0});
    ASSERT_EQ(at, contexts_[0].bufferStart + 4);
    // The copy must begin where the reference was measured from. A command written ahead of it
    // would shift the packet and let the patch hit another dword.
    std::memcpy(at, side, sizeof packet);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_EQ(runtime_->Buffers().back().patches.size(), 1u);
    ASSERT_TRUE(WaitIdle());
    uint32_t value = 0;
    std::memcpy(&value, simdxgk::FindAllocation(target->allocationHandle)->cpu, 4);
    EXPECT_EQ(value, 0x77u);
}

TEST_F(Batches, SlotTrackingRecordsTheLastReferenceOfEachSlot)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(cmSetAllContextsMode(&head_, 1), S_OK);
    ASSERT_NE(head_.slotTable, nullptr);
    // The count comes from the front end's hook, which answers 956 in this fixture.
    EXPECT_EQ(head_.slotCount, 956u);
    EXPECT_EQ(hook_.requests[kCmHookSlotCount], 1u); // one table for the head
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks + 1);
    __SvcAllocation *target = MakeAllocation();
    Write({0x54001408});
    uint32_t *words = Write({kSkipThreeDwords, 0, 0, 0});
    ASSERT_EQ(AddAllocationListEntry(35, &head_, words, target, 2, 0, 64, 1), S_OK);
    // A reference into the table and not a copy, so the checks further down see each change. A
    // slot's place is its kind's base plus the slot number.
    const __CmSlotEntry &slot = head_.slotTable[cilDriverIdBase[35] + 2];
    EXPECT_EQ(slot.record, target);
    EXPECT_EQ(slot.offset, 64u);
    // A bare patch of the slot clears it; so does forgetting the record.
    ASSERT_EQ(AddPatchListEntry(35, &head_, words + 1, 2), S_OK);
    EXPECT_EQ(slot.record, nullptr);
    ASSERT_EQ(AddAllocationListEntry(35, &head_, words, target, 2, 0, 0, 1), S_OK);
    // Drops the slot's pointer to the record. A front end that frees a record would otherwise
    // leave the table pointing at dead memory.
    cmForgetAllocation(&head_, target);
    EXPECT_EQ(slot.record, nullptr);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // The last context to go gives the table back (the fixture counts the blocks).
}

// A range reference's start and last byte keep a slot each, under their own
// kinds: the draw-time binding block writes each from its kind's part.
TEST_F(Batches, ARangeReferenceKeepsItsStartAndLastByteInTheirOwnSlots)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_EQ(cmSetAllContextsMode(&head_, 1), S_OK);
    __SvcAllocation *buffer = MakeAllocation();
    uint32_t *words = Write({kSkipThreeDwords, 0, 0, 0});
    // A range of 48 bytes from offset 16: kind 14 takes its start and kind 15 its last byte, each
    // with a patch of its own.
    ASSERT_EQ(EmitResourceReference(14, buffer, &head_, 16, words, 15, 3, 0, 1, 48, 3), S_OK);
    const __CmSlotEntry &start = head_.slotTable[cilDriverIdBase[14] + 3];
    const __CmSlotEntry &last = head_.slotTable[cilDriverIdBase[15] + 3];
    EXPECT_EQ(start.record, buffer);
    EXPECT_EQ(start.offset, 16u);
    EXPECT_EQ(last.record, buffer);
    // The end is inclusive: 16 + 48 - 1 = 63, not 64.
    EXPECT_EQ(last.offset, 16u + 48 - 1);
    ASSERT_EQ(contexts_[0].patchCount, 2u);
    EXPECT_EQ(contexts_[0].patchList[0].SlotId, cilDriverIdBase[14] + 3);
    EXPECT_EQ(contexts_[0].patchList[1].SlotId, cilDriverIdBase[15] + 3);
    // A second kind past the table is refused before anything is added.
    EXPECT_EQ(EmitResourceReference(14, buffer, &head_, 0, words, kCilReferenceKinds, 3, 0, 1, 48, 3), E_INVALIDARG);
    // Still two patches, so the bad second kind was noticed before the first half of the reference
    // was added.
    EXPECT_EQ(contexts_[0].patchCount, 2u);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
}

TEST_F(Batches, ABatchForBothContextsIsWrittenOnceAndBroadcast)
{
    ASSERT_EQ(CreateContexts(2), S_OK);
    // Bits 0 and 1 together select both contexts for one batch.
    head_.targetMask = 3;
    Write({0x54001408});
    uint32_t *at = nullptr;
    __CmSpaceRequest request = {};
    request.count = 1;
    request.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &request), S_OK);
    // Context 0 takes the commands itself, so the broadcast covers the one context besides it, and
    // the mask 2 names context 1.
    EXPECT_EQ(request.broadcastCount, 1u);
    EXPECT_EQ(request.broadcastMask, 2u);
    *at = 0x54001803;
    cmCommit(&head_, 0, 1);
    // Taken after the first write, whose own submissions would otherwise be counted with the
    // broadcast.
    const size_t sent = simd3dkmt::Submissions().size();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    EXPECT_EQ(batch.context, contexts_[0].hContext);
    EXPECT_EQ(batch.broadcast, std::vector<HANDLE>{contexts_[1].hContext});
    // The stand-in ran it through the driver once per context.
    ASSERT_EQ(simd3dkmt::Submissions().size(), sent + 2);
    for (size_t i = sent; i < sent + 2; i++)
        EXPECT_EQ(simd3dkmt::Submissions()[i].submitStatus, STATUS_SUCCESS);
    EXPECT_NE(simd3dkmt::Submissions()[sent].context, simd3dkmt::Submissions()[sent + 1].context);
    // The broadcast list belongs to one batch. Left standing, it would send the next batch to
    // context 1 even if that was meant for context 0 alone.
    EXPECT_EQ(contexts_[0].broadcastCount, 0u);
}

TEST_F(Batches, ASideArrayThatCannotGrowCapsTheNewList)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    const uint32_t small = contexts_[0].allocationListSize;
    // The test needs a list that has room to grow; if it started at 4096, no larger side array
    // would be wanted and the fault would go unused.
    ASSERT_LT(small, 4096u);
    // The first submission hands out larger lists; the allocation side array
    // cannot follow.
    simwin32::FailHeapAllocations(0, 1);
    Write({0x54001408});
    simwin32::FailHeapAllocations(0, 0);
    // The list is held to what the side array can describe, although the runtime offered more. The
    // two are used side by side, so an entry beyond the side array would have no place there.
    EXPECT_EQ(contexts_[0].allocationListSize, small);
    EXPECT_EQ(contexts_[0].sideCapacity, small);
    // Only the allocation list is capped. The patch list takes its new size.
    EXPECT_EQ(contexts_[0].patchListSize, 8192u);
    // The batch goes on in the new buffers, and the next submission asks again.
    ASSERT_EQ(contexts_[0].writePointer, contexts_[0].bufferStart + 4 + 1);
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    EXPECT_EQ(runtime_->Buffers().back().flags.Value & 7, 7u);
    EXPECT_EQ(contexts_[0].allocationListSize, 4096u);
    EXPECT_TRUE(runtime_->Breaches().empty());
}

TEST_F(Batches, PendingSignalsGoOutInGroupsOfThirtyTwo)
{
    ASSERT_EQ(CreateDevice(), S_OK);
    device_.options.QxGDW_MULTIG_DeferSignal = 1;
    Write({0x54001408});
    __CmSyncObjectRequest create = {kCmSyncSemaphore, 64, 0, &head_.contextMutex[0]};
    ASSERT_EQ(cmCreateSyncObject(&create, &head_), S_OK);
    // Forty signals on one object, more than one call to the runtime takes, so the flush has to
    // split them: 32 in the first call and the remaining 8 in the second.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(cmQueueSignal(&contexts_[0], head_.contextMutex[0]), S_OK);
    Write({0x54001803});
    const size_t before = simd3dkmt::SyncEvents().size();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const auto &events = simd3dkmt::SyncEvents();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].objects.size(), 32u);
    EXPECT_EQ(events[before + 1].objects.size(), 8u);
    // The queue is emptied after both groups, so the next flush doesn't signal again.
    EXPECT_EQ(contexts_[0].pendingSignalCount, 0u);
    D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {head_.contextMutex[0]};
    runtime_->Callbacks().pfnDestroySynchronizationObjectCb(runtime_->Handle(), &destroy);
}

// The runtime stand-in's render callback refuses what the runtime would.
struct RenderCase {
    const char *name;
    // The handle put into list entry 0, the patch's allocation index and byte offset, and the
    // dword placed behind the command.
    uint32_t listEntry0, patchIndex, patchOffset, marker;
    bool taken;
};

class RuntimeRender : public FrontEndTest, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P(RuntimeRender, ChecksTheBufferItTakes)
{
    const RenderCase &c = GetParam();
    // Contexts without a common-layer device: the test fills the context's buffers by hand and
    // calls the render callback itself, so nothing in the command manager can correct the values
    // first.
    ASSERT_EQ(CreateContexts(), S_OK);
    __CmContext &context = contexts_[0];
    context.bufferStart[0] = kSkipOneDword; // the patch lands in the skipped dword
    context.bufferStart[1] = 0;
    context.bufferStart[2] = c.marker;
    context.allocationList[0] = {};
    context.allocationList[0].hAllocation = c.listEntry0;
    context.patchList[0] = {};
    context.patchList[0].AllocationIndex = c.patchIndex;
    context.patchList[0].PatchOffset = c.patchOffset;
    D3DDDICB_RENDER render = {};
    // The length is in bytes and covers the skip header and its one dword. The marker at dword 2
    // stands just beyond it and isn't counted.
    render.CommandLength = 8;
    render.NumAllocations = 1;
    render.NumPatchLocations = 1;
    render.hContext = context.hContext;
    const HRESULT status = runtime_->Callbacks().pfnRenderCb(runtime_->Handle(), &render);
    EXPECT_EQ(SUCCEEDED(status), c.taken);
    // A refused buffer leaves exactly one breach, is not kept and never reaches the kernel driver;
    // a good one leaves none and goes through once.
    EXPECT_EQ(runtime_->Breaches().size(), c.taken ? 0u : 1u);
    EXPECT_EQ(runtime_->Buffers().size(), c.taken ? 1u : 0u);
    EXPECT_EQ(simd3dkmt::Submissions().size(), c.taken ? 1u : 0u);
}

// Each refused case differs from the sound one in a single value, so the refusal can be put down
// to that value. The limits are exact: with one list entry, index 1 is already outside, and with 8
// bytes of command, so is offset 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeRender,
    ::testing::Values(RenderCase{"Sound", 0, 0, 4, kCilCommandEndMarker, true},
                      RenderCase{"ListEntryZeroInUse", 4, 0, 4, kCilCommandEndMarker, false},
                      RenderCase{"PatchPastTheList", 0, 1, 4, kCilCommandEndMarker, false},
                      RenderCase{"PatchPastTheCommand", 0, 0, 8, kCilCommandEndMarker, false},
                      RenderCase{"PatchNotOnADword", 0, 0, 2, kCilCommandEndMarker, false},
                      RenderCase{"NoEndMarker", 0, 0, 4, 0, false}),
    [](const auto &param) { return std::string(param.param.name); });

using Services = FrontEndTest;

TEST_F(Services, AHandOffFlushesThenSignalsTheSourceMutexThenWaits)
{
    ASSERT_EQ(CreateContexts(2), S_OK);
    Write({0x54001408});
    Write({0x54001803});
    const size_t before = simd3dkmt::SyncEvents().size();
    const size_t rendered = runtime_->Buffers().size();
    __CmSyncRequest request = {0, 0, 1, 0};
    ASSERT_EQ(cmSyncObject(&request, &head_), S_OK);
    EXPECT_GT(runtime_->Buffers().size(), rendered); // flushed first
    const auto &events = simd3dkmt::SyncEvents();
    ASSERT_EQ(events.size(), before + 2);
    // The runtime's context handles are pointer-sized and the event log keeps the thunks' own
    // handle type, so they are converted before they are compared.
    const auto ctx = [](HANDLE h) { return static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(h)); };
    EXPECT_TRUE(events[before].signal);
    EXPECT_EQ(events[before].context, ctx(contexts_[0].hContext));
    // The signal and the wait name the same object, the source context's mutex. This is what holds
    // context 1 back until context 0 has got there; a wait on its own mutex would order nothing.
    EXPECT_EQ(events[before].objects, std::vector<D3DKMT_HANDLE>{contexts_[0].mutex[0]});
    EXPECT_FALSE(events[before + 1].signal);
    EXPECT_EQ(events[before + 1].context, ctx(contexts_[1].hContext));
    EXPECT_EQ(events[before + 1].objects, std::vector<D3DKMT_HANDLE>{contexts_[0].mutex[0]});
}

TEST_F(Services, APresentContextSignalDoesNotFlush)
{
    ASSERT_EQ(CreateContexts(2), S_OK);
    D3DDDICB_CREATECONTEXT present = {};
    present.EngineAffinity = 1;
    ASSERT_EQ(runtime_->Callbacks().pfnCreateContextCb(runtime_->Handle(), &present), S_OK);
    head_.presentContext = present.hContext;
    for (uint32_t i = 0; i < 2; i++) {
        __CmSyncObjectRequest create = {kCmSyncMutex, 0, 0, &head_.contextMutex[i]};
        ASSERT_EQ(cmCreateSyncObject(&create, &head_), S_OK);
    }
    EXPECT_EQ(simd3dkmt::SyncObjectType(head_.contextMutex[0]), UINT(D3DDDI_SYNCHRONIZATION_MUTEX));
    Write({0x54001408});
    Write({0x54001803});
    const size_t rendered = runtime_->Buffers().size();
    // Signals the mutex of context 1 on the present context. The command written just before is
    // still pending, which makes a flush visible if one happens.
    __CmSyncRequest request = {1, kCmSyncSignal | kCmSyncPresentContext | kCmSyncContextObject, 0, 1};
    ASSERT_EQ(cmSyncObject(&request, &head_), S_OK);
    EXPECT_EQ(runtime_->Buffers().size(), rendered);
    ASSERT_FALSE(simd3dkmt::SyncEvents().empty());
    EXPECT_EQ(simd3dkmt::SyncEvents().back().objects, std::vector<D3DKMT_HANDLE>{head_.contextMutex[1]});
    // Without the present-context flag a signal flushes first.
    request.word1 = kCmSyncSignal | kCmSyncContextObject;
    ASSERT_EQ(cmSyncObject(&request, &head_), S_OK);
    // The pending command is the one the earlier signal left alone, so the change in flags by
    // itself accounts for the flush.
    EXPECT_GT(runtime_->Buffers().size(), rendered);
    // Present goes out on the present context.
    __SvcAllocation *source = MakeAllocation();
    __CmPresentRequest show = {1, 0, source, nullptr};
    ASSERT_EQ(cmPresent(&show, &head_), S_OK);
    ASSERT_EQ(simd3dkmt::Presents().size(), 1u);
    EXPECT_EQ(simd3dkmt::Presents()[0].hSource, source->allocationHandle);
    // The mutexes and the present context were made by this test and aren't in the fixture's
    // teardown, which expects no live object or context at its end.
    for (D3DKMT_HANDLE &mutex : head_.contextMutex) {
        D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {mutex};
        runtime_->Callbacks().pfnDestroySynchronizationObjectCb(runtime_->Handle(), &destroy);
    }
    D3DDDICB_DESTROYCONTEXT destroy = {present.hContext};
    runtime_->Callbacks().pfnDestroyContextCb(runtime_->Handle(), &destroy);
}

// The device profile "QxDApp.cfg" of the running application.
struct ProfileCase {
    const char *name;
    uint32_t appId, storedId;
};

class DeviceProfile : public FrontEndTest, public ::testing::WithParamInterface<ProfileCase>
{
  protected:
    // Builds the profile file from a text description, seeds the matching key in the registry and
    // names the running program. Call it before CreateDevice, since the profile is looked up while
    // the device is created.
    void PutDeviceDatabase(const std::string &description)
    {
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        profdb::Key key;
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error)) << error;
        std::ifstream in(QX_PROJECT_KEY_FILE);
        std::string line, text;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                text = line;
        // The registry gets the last line of the key file that is neither empty nor a comment. The
        // database is built with the key from the same file, so both sides agree.
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey", text);
        profdb::Database db;
        ASSERT_TRUE(profdb::ParseDescription(description, &db, &error)) << error;
        const std::vector<uint8_t> bytes = profdb::BuildDatabaseFile(db, key);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the device is created.
        std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxDApp.cfg"), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The path's last part matches the module name in the description, and this is how the
        // record is found for the running program.
        simwin32::SetModulePath(u"c:\\games\\bin\\racer.exe");
    }
};

TEST_P(DeviceProfile, KeepsTheApplicationsRecordWithItsChipsFlagsOnly)
{
    const ProfileCase &c = GetParam();
    // Words 3-4, 5-6 and 7-8: the flag words of chips 13, 16 and 14.
    PutDeviceDatabase(
        "data-length 36\napp " + std::to_string(c.appId) +
        "\n  data 1 2 3 0x13 0x1313 0x16 0x1616 0x14 0x1414\n  group\n    module \"racer.exe\"\n");
    ASSERT_EQ(CreateDevice(), S_OK);
    ASSERT_NE(device_.profile, nullptr);
    EXPECT_EQ(device_.profile->appId, c.storedId);
    // Thirty-six bytes are nine dwords, the size of the vector that is copied into below.
    ASSERT_EQ(device_.profile->dataLength, 36u);
    std::vector<uint32_t> words(9);
    std::memcpy(words.data(), profRecordData(device_.profile), 36);
    // The chip is family 14, so words 7 and 8 survive and the words of chips 13 and 16 are
    // cleared. The three words in front belong to no chip and stay.
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, 3, 0, 0, 0, 0, 0x14, 0x1414}));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceProfile,
                         ::testing::Values(ProfileCase{"Id329IsStoredAs330", 329, 330},
                                           ProfileCase{"OtherIdsStayAsRead", 331, 331}),
                         [](const auto &param) { return std::string(param.param.name); });

// The context count a linked pair gets.
struct ModeCase {
    const char *name;
    std::vector<std::pair<const char *, uint32_t>> options;
    uint32_t profileWord;
    int query; // 0 none, 1 the runtime's, 2 a pair that shares (bit 16)
    uint32_t contexts;
};

class MultiGpuMode : public FrontEndTest, public ::testing::WithParamInterface<ModeCase>
{
  protected:
    MultiGpuMode() { links_ = 2; }
    // Asks the real query first and then sets the shared flag in its answer, so the pair looks
    // like one that shares while the rest of the record stays true to the board.
    static HRESULT APIENTRY SharedPair(HANDLE adapter, const D3DDDICB_QUERYADAPTERINFO *query)
    {
        HRESULT status = simd3d9::RuntimeDevice::QueryAdapterInfoCb(adapter, query);
        static_cast<QxgmUmdAdapterInfo *>(query->pPrivateDriverData)->LinkedAdapters |=
            QXGM_LINKED_ADAPTERS_SHARED_FLAG;
        return status;
    }
};

TEST_P(MultiGpuMode, CountsTheContexts)
{
    const ModeCase &c = GetParam();
    for (const auto &[name, value] : c.options)
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    PFND3DDDI_QUERYADAPTERINFOCB query = c.query == 0   ? nullptr
                                         : c.query == 1 ? simd3d9::RuntimeDevice::QueryAdapterInfoCb
                                                        : SharedPair;
    // The mode is asked for before any context or device exists. head_ is still zeroed here, and
    // the answer tells a front end how many contexts to create.
    EXPECT_EQ(cmQueryMultiGpuMode(&head_, runtime_->AdapterHandle(), query, c.profileWord), c.contexts);
}

// The profile word picks the mode unless an option overrules it. Disabling wins over mode 1.
// Forcing puts the default mode in the word's place: word 0 with default 2 gives two contexts,
// word 3 without a default gives one. The two-context option gives two even in mode 0. Without a
// query callback the answer is one. A sharing pair needs bit 16 in the word besides the mode, so 1
// gives one context and 0x10001 gives two.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiGpuMode,
    ::testing::Values(ModeCase{"ProfileModeZero", {}, 0, 1, 1}, ModeCase{"ProfileModeOne", {}, 1, 1, 2},
                      ModeCase{"Disabled", {{"QxGDW_MultiG_Enable", 0}}, 1, 1, 1},
                      ModeCase{"ForcedDefaultMode",
                               {{"QxGDW_MultiG_ForceDefaultMode", 1}, {"QxGDW_MultiG_DefaultMode", 2}},
                               0,
                               1,
                               2},
                      ModeCase{"ForcedModeZero", {{"QxGDW_MultiG_ForceDefaultMode", 1}}, 3, 1, 1},
                      ModeCase{"TwoContextSingleMode", {{"QxGDW_MULTIG_2Context_SingleMode", 1}}, 0, 1, 2},
                      ModeCase{"NoQuery", {}, 1, 0, 1}, ModeCase{"SharedPairWithoutProfileBit", {}, 1, 2, 1},
                      ModeCase{"SharedPairAllowed", {}, 0x10001, 2, 2}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
