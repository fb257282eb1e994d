// Events of class 1 codes 10 and 11, registered through D3DKMTEscape by a
// device of the process, and signalled by the event DPC when the engine
// completes the command buffers the graphics kernel submitted.
#include "command/tests/submit_fixture.h"
#include "control/control_core.h"
#include "control/user_buffers.h"
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"

namespace
{

class EventRecordTest : public SubmitTest
{
  protected:
    void SetUp() override
    {
        SubmitTest::SetUp();
        StartFamily(13);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        adapterHandle_ = open.hAdapter;
    }

    void TearDown() override
    {
        for (HANDLE handle : handles_)
            EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
        simd3dkmt::Reset();
        SubmitTest::TearDown();
    }

    HANDLE NewEvent()
    {
        handles_.push_back(simnt::CreateEventHandle(u"", true, false));
        return handles_.back();
    }

    NTSTATUS Code(ULONG code, HANDLE handle, HANDLE device = nullptr)
    {
        QxgmEscapeRecord record = {QXGM_ESCAPE_CLASS_DEVICE, code, QxgmAddressWord(handle), 0, {}, {}};
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = adapterHandle_;
        escape.hDevice = simdxgk::UserHandle(device ? device : device_);
        escape.pPrivateDriverData = &record;
        escape.PrivateDriverDataSize = sizeof record;
        return D3DKMTEscape(&escape);
    }

    // One command buffer through the engine to its completion.
    void Complete()
    {
        simdxgk::SubmissionResult r = Submit(CommandBuffer({}));
        ASSERT_EQ(r.submitStatus, STATUS_SUCCESS);
        ASSERT_TRUE(WaitCompleted(r.fenceId));
    }

    D3DKMT_HANDLE adapterHandle_ = 0;
    std::vector<HANDLE> handles_;
};

TEST_F(EventRecordTest, ActiveEventsAreSignalledAtEveryCompletion)
{
    HANDLE first = NewEvent(), second = NewEvent();
    PKEVENT one = simnt::EventFromHandle(first), two = simnt::EventFromHandle(second);
    ASSERT_EQ(Code(10, first), STATUS_SUCCESS);
    ASSERT_EQ(Code(10, second), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(one), 0);
    Complete();
    EXPECT_EQ(KeReadStateEvent(one), 1);
    EXPECT_EQ(KeReadStateEvent(two), 1);

    // Deactivated by its handle, the first is no longer signalled, but its
    // entry keeps the event referenced until it is released.
    KeClearEvent(one);
    KeClearEvent(two);
    ASSERT_EQ(Code(11, first), STATUS_SUCCESS);
    Complete();
    EXPECT_EQ(KeReadStateEvent(one), 0);
    EXPECT_EQ(KeReadStateEvent(two), 1);
    EXPECT_NE(simnt::LeakReport().find("reference"), std::string::npos);

    // Released with 0: every entry of the device lets its event go.
    ASSERT_EQ(Code(11, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(simnt::LeakReport().find("reference"), std::string::npos);
    KeClearEvent(two);
    Complete();
    EXPECT_EQ(KeReadStateEvent(two), 0);
}

TEST_F(EventRecordTest, OnlyEventsAndOnlyThirtyTwo)
{
    EXPECT_EQ(Code(10, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Code(10, reinterpret_cast<HANDLE>(0x1234)), STATUS_UNSUCCESSFUL);
    // Each process holds at most a quarter of the table: four fill it.
    constexpr ULONG kShare = QXGM_EVENT_TABLE_SIZE / 4;
    const HANDLE home = PsGetCurrentProcessId();
    std::vector<std::pair<HANDLE, HANDLE>> others; // process, device
    for (ULONG p = 0; p < 4; p++) {
        HANDLE device = device_;
        if (p != 0) {
            others.push_back({simnt::StartProcess(), nullptr});
            simnt::SwitchProcess(others.back().first);
            device = others.back().second = simdxgk::CreateDevice(index_);
            ASSERT_NE(device, nullptr);
        }
        for (ULONG i = 0; i < kShare; i++)
            ASSERT_EQ(Code(10, NewEvent(), device), STATUS_SUCCESS) << p << " " << i;
        EXPECT_EQ(Code(10, NewEvent(), device), STATUS_UNSUCCESSFUL) << "past the share of process " << p;
        simnt::SwitchProcess(home);
    }
    others.push_back({simnt::StartProcess(), nullptr});
    simnt::SwitchProcess(others.back().first);
    others.back().second = simdxgk::CreateDevice(index_);
    HANDLE extra = NewEvent();
    EXPECT_EQ(Code(10, extra, others.back().second), STATUS_UNSUCCESSFUL) << "the table is full";
    simnt::SwitchProcess(home);
    QxgmRecordState &state = QxgmControl(adapter_)->Records;
    EXPECT_EQ(state.EventHighWater, QXGM_EVENT_TABLE_SIZE);

    // The count drops only when the topmost entry stops being in use.
    ASSERT_EQ(Code(11, handles_[5]), STATUS_SUCCESS);
    EXPECT_EQ(state.EventHighWater, QXGM_EVENT_TABLE_SIZE);
    // The topmost entry is the last process's: its device takes it back.
    simnt::SwitchProcess(others[2].first);
    ASSERT_EQ(Code(11, handles_[handles_.size() - 3], others[2].second), STATUS_SUCCESS);
    simnt::SwitchProcess(home);
    EXPECT_EQ(state.EventHighWater, QXGM_EVENT_TABLE_SIZE - 1);
    // The devices' destruction releases every reference.
    for (const auto &[process, device] : others) {
        simnt::SwitchProcess(process);
        simdxgk::DestroyDevice(index_, device);
        simnt::SwitchProcess(home);
    }
}

} // namespace
