// Contexts registered through class 1 codes 6 to 9: the state owners the
// submission code finds by key, their ids, and the 12 KB context slots.
#include "control_fixture.h"

namespace
{

// Sends class 1 codes through the D3DKMT escape and checks each answer against the driver's own
// records. SetUp opens one device and one context, and Code() aims requests at them by default.
// Code 6 registers a key, 7 unregisters it, 8 answers a context slot and 9 reports progress. Both
// helpers read device_, so a test that destroys the device or context must store new handles
// before going on.
class ContextRecordTest : public ControlTest
{
  protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        device_ = NewDevice();
        context_ = NewContext(device_, 0, 1);
    }

    // A context of 0 selects context_. Any other context must belong to device_, since both
    // handles travel together. The record is copied out even on failure, so unwritten results show
    // the 0xAAAAAAAA marker.
    NTSTATUS Code(ULONG code, ULONG argument, QxgmEscapeRecord *out = nullptr, D3DKMT_HANDLE context = 0)
    {
        QxgmEscapeRecord r = Record(1, code, argument);
        NTSTATUS status = Escape(&r, 40, 0, device_, context ? context : context_);
        if (out)
            *out = r;
        return status;
    }

    // Counts the whole device's list, so owners registered through its other contexts are
    // included.
    size_t OwnerCount() const
    {
        size_t count = 0;
        for (QxgmStateOwner *o = DeviceRecord(device_)->StateOwners; o; o = o->Next)
            count++;
        return count;
    }

    D3DKMT_HANDLE device_ = 0, context_ = 0;
};

TEST_F(ContextRecordTest, RegistrationsAreStateOwnersWithIds)
{
    QxgmContext *context = ContextRecord(context_);
    ASSERT_EQ(Code(6, 5), STATUS_SUCCESS);
    QxgmStateOwner *five = QxgmFindStateOwner(context, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->NodeOrdinal, 0u);
    EXPECT_EQ(five->EngineAffinity, 1u);
    EXPECT_EQ(five->StateHandle, 1u); // id 0 means none
    ASSERT_EQ(Code(6, 5), STATUS_SUCCESS);
    EXPECT_EQ(OwnerCount(), 1u); // the same registration again
    ASSERT_EQ(Code(6, 7), STATUS_SUCCESS);
    EXPECT_EQ(QxgmFindStateOwner(context, 7)->StateHandle, 2u);

    // Another context of the device with other words has owners of its own.
    const D3DKMT_HANDLE other = NewContext(device_, 0, 2);
    ASSERT_EQ(Code(6, 5, nullptr, other), STATUS_SUCCESS);
    // Keys 5 and 7 of the first context plus key 5 of the second: equal keys stay apart because
    // the engine affinity differs, 1 against 2.
    EXPECT_EQ(OwnerCount(), 3u);
    EXPECT_EQ(QxgmFindStateOwner(ContextRecord(other), 5)->StateHandle, 3u);

    // Unregistering gives the id back; the next registration takes it.
    ASSERT_EQ(Code(7, 5), STATUS_SUCCESS);
    // Reading five here relies on the owner record outliving its registration; only the id is
    // cleared.
    EXPECT_EQ(five->StateHandle, 0u);
    ASSERT_EQ(Code(6, 9), STATUS_SUCCESS);
    // Ids 2 and 3 are still held, so the freed 1 is the lowest available.
    EXPECT_EQ(QxgmFindStateOwner(context, 9)->StateHandle, 1u);
    ASSERT_EQ(Code(7, 1234), STATUS_SUCCESS); // nothing registered with it
}

TEST_F(ContextRecordTest, IdsPastTheBitmapComeFromTheCounter)
{
    // Id 0 is reserved, so QXGM_CONTEXT_ID_BITS - 1 registrations use up the bitmap and key n gets
    // id n.
    for (ULONG key = 1; key < QXGM_CONTEXT_ID_BITS; key++)
        ASSERT_EQ(Code(6, key), STATUS_SUCCESS);
    QxgmContext *context = ContextRecord(context_);
    EXPECT_EQ(QxgmFindStateOwner(context, 127)->StateHandle, 127u);
    ASSERT_EQ(Code(6, 1000), STATUS_SUCCESS);
    ASSERT_EQ(Code(6, 1001), STATUS_SUCCESS);
    EXPECT_EQ(QxgmFindStateOwner(context, 1000)->StateHandle, QXGM_CONTEXT_ID_BITS);
    EXPECT_EQ(QxgmFindStateOwner(context, 1001)->StateHandle, QXGM_CONTEXT_ID_BITS + 1);
}

TEST_F(ContextRecordTest, ContextSlotsAreTheEnginesShadowCopiesMappedForTheCaller)
{
    QxgmAdapter *adapter = Adapter();
    uint8_t *local = simdxgk::Hardware(index_)->VideoMemory();
    const size_t mappings = simdxgk::LiveMappingCount();
    const ULONG shadow = adapter->Engine.ShadowStateOffset;
    ASSERT_NE(shadow, 0u);

    // The context's own slot: slot 1, the shadow copy after the default one.
    QxgmEscapeRecord r;
    ASSERT_EQ(Code(8, 0, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], shadow + 0x3000);
    ASSERT_NE(r.Result[2], 0u);
    ULONG first;
    memcpy(&first, local + r.Result[0], 4);
    EXPECT_EQ(first, 0x39u) << "the copy holds the engine's initial state";
    // 0x2FFC is the last dword of a 0x3000-byte slot, so this write proves that the mapping
    // reaches the slot's end and aliases video memory.
    memset(QxgmWordAddress(r.Result[2] + 0x2FFC), 0x5C, 4);
    EXPECT_EQ(local[r.Result[0] + 0x2FFF], 0x5C);
    EXPECT_EQ(ContextRecord(context_)->OwnState.StateAddress, r.Result[0]); // local memory starts at 0
    QxgmEscapeRecord again;
    ASSERT_EQ(Code(8, 0, &again), STATUS_SUCCESS);
    EXPECT_EQ(again.Result[0], r.Result[0]);
    EXPECT_EQ(again.Result[2], r.Result[2]);

    // A registration with its slot.
    ASSERT_EQ(Code(8, 11, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], shadow + 2 * 0x3000);
    QxgmStateOwner *owner = QxgmFindStateOwner(ContextRecord(context_), 11);
    ASSERT_NE(owner, nullptr);
    // Code 8 registers an unknown key itself; no code 6 came first.
    EXPECT_NE(owner->StateHandle, 0u);
    EXPECT_EQ(owner->StateAddress, r.Result[0]);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings + 2);

    // Fifteen slots in all.
    for (ULONG key = 12; key < 12 + 13; key++)
        ASSERT_EQ(Code(8, key), STATUS_SUCCESS) << key;
    EXPECT_EQ(Code(8, 99, &r), STATUS_UNSUCCESSFUL);

    // The context's slot goes with the context, the owners' with the device.
    D3DKMT_DESTROYCONTEXT destroy = {context_};
    ASSERT_EQ(D3DKMTDestroyContext(&destroy), STATUS_SUCCESS);
    context_ = NewContext(device_, 0, 1);
    // Fifteen mappings less the destroyed context's one.
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings + 14);
    ASSERT_EQ(Code(8, 0, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], shadow + 0x3000);
    ASSERT_EQ(DestroyDevice(device_), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
    device_ = NewDevice();
    context_ = NewContext(device_);
    ASSERT_EQ(Code(8, 5, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], shadow + 0x3000);
    EXPECT_EQ(QxgmFindStateOwner(ContextRecord(context_), 5)->StateHandle, 1u); // the ids came back too
}

TEST_F(ContextRecordTest, ProgressAnswersFromTheContextAndTheDeviceStatus)
{
    QxgmEscapeRecord r;
    ASSERT_EQ(Code(9, 0, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u);
    // The marker was replaced by 0, so the handler did write this result.
    EXPECT_EQ(r.Result[2], 0u);
    ContextRecord(context_)->Progress[1] = 4;
    ASSERT_EQ(Code(9, 0, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u);
    DeviceRecord(device_)->Status = 0x2C;
    ASSERT_EQ(Code(9, 0, &r), STATUS_SUCCESS);
    // Progress[1] is still 4, so this 0 does not come from the status.
    EXPECT_EQ(r.Result[0], 0u);
    EXPECT_EQ(r.Result[2], 0x2Cu);
}

} // namespace
