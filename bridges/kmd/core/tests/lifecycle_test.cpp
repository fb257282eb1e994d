// The driver's entry, its adapters' life and link chains, through the
// simulated graphics kernel.
#include <cstring>
#include <set>

#include "core/tests/kmd_fixture.h"

namespace
{

const char kHybridKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MAMMControl";

// Walks the table as raw memory and returns the names of the non-null slots in table order, so two
// results can be compared element by element.
std::vector<std::string> FilledSlots(const DRIVER_INITIALIZATION_DATA &table)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < simdxgk::SlotCount(); i++) {
        const void *slot = nullptr;
        // The 4 bytes skipped are the Version field; slot i then sits at 4 + 4 * i, so slot 2 is
        // read at offset 12. The stride holds only for 4-byte pointers, which is also what
        // sizeof(slot) must be here.
        std::memcpy(&slot, reinterpret_cast<const uint8_t *>(&table) + 4 + i * 4, sizeof(slot));
        if (slot)
            names.push_back(simdxgk::SlotName(i));
    }
    return names;
}

// The slots the driver leaves empty: every other one of the table is filled.
const std::set<std::string> kEmptySlots = {
    "DxgkDdiQueryInterface",
    "DxgkDdiSetDisplayPrivateDriverFormat",
    "DxgkDdiDescribePageTable",
    "DxgkDdiUpdatePageTable",
    "DxgkDdiCreateProcess",
    "DxgkDdiDestroyProcess",
    "DxgkDdiRenderGdi",
    "DxgkDdiSubmitCommandVirtual",
    "Reserved",
};

// The expected counterpart of FilledSlots: the same walk over the slot names, in the same order,
// less those in kEmptySlots. A slot the driver starts or stops filling must be moved in that set,
// or both the direct and the hybrid registration tests fail.
std::vector<std::string> LifecycleSlots()
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < simdxgk::SlotCount(); i++)
        if (!kEmptySlots.count(simdxgk::SlotName(i)))
            names.push_back(simdxgk::SlotName(i));
    return names;
}

} // namespace

using LifecycleTest = KmdTest;

TEST_F(LifecycleTest, RegistersVersion2005TableWithItsLifecycleSlots)
{
    // 284 bytes are the 4-byte Version and 70 slots of 4 bytes, the layout FilledSlots relies on;
    // a build with another pointer size or interface version stops here.
    static_assert(sizeof(DRIVER_INITIALIZATION_DATA) == 284);
    Load();
    ASSERT_TRUE(simdxgk::Registered());
    EXPECT_EQ(simdxgk::Table().Version, 0x2005u);
    EXPECT_EQ(FilledSlots(simdxgk::Table()), LifecycleSlots());
    EXPECT_EQ(simdxgk::Table().DxgkDdiAddDevice, &DxgkDdiAddDevice);
}

// One load of the driver: what the registry and the manager look like beforehand, and who must end
// up with the table.
struct HybridCase {
    const char *name;
    bool seedMarker;
    uint32_t marker;
    bool manager;
    // The manager's status for the request; with pending set, the request is first left pending
    // and this status comes later.
    NTSTATUS answer;
    bool pending;
    bool managerTakesIt; // else the graphics kernel gets the table
};

class HybridTest : public KmdTest, public ::testing::WithParamInterface<HybridCase>
{
};

// The entry must succeed in every case, because a manager that is absent, not asked or refusing
// only sends the table to the graphics kernel instead.
TEST_P(HybridTest, HandsTheTableToTheManagerOrFallsBack)
{
    const HybridCase &c = GetParam();
    if (c.seedMarker)
        sim::reg::SeedDword(kHybridKey, "bMAMM", c.marker);
    if (c.manager)
        simdxgk::InstallHybridManager(c.answer, c.pending);
    NTSTATUS status = simdxgk::LoadMiniport(DriverEntry);
    EXPECT_EQ(status, STATUS_SUCCESS);
    // Exactly one side gets the table: a driver registered with both, or with neither, fails this
    // line.
    EXPECT_EQ(simdxgk::Registered(), !c.managerTakesIt);
    // The manager is asked only if it exists and the marker is exactly 1929; with 1928 it sees no
    // request at all. A refusal still counts as one request, so ManagerRefuses expects 1 here and
    // a registered table above.
    const bool asked = c.manager && c.seedMarker && c.marker == 1929;
    EXPECT_EQ(simdxgk::HybridManagerRequests(), asked ? 1u : 0u);
    if (asked) {
        const std::vector<uint8_t> &table = simdxgk::HybridManagerTable();
        ASSERT_EQ(table.size(), 284u);
        DRIVER_INITIALIZATION_DATA received;
        // The manager's copy is a plain byte vector, so it is copied into a real structure before
        // its fields are read. The size check before it keeps this copy in bounds.
        std::memcpy(&received, table.data(), sizeof(received));
        EXPECT_EQ(received.Version, 0x2005u);
        EXPECT_EQ(FilledSlots(received), LifecycleSlots());
    }
    simdxgk::RemoveHybridManager();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HybridTest,
    ::testing::Values(HybridCase{"ManagerAccepts", true, 1929, true, STATUS_SUCCESS, false, true},
                      HybridCase{"ManagerAcceptsLater", true, 1929, true, STATUS_SUCCESS, true, true},
                      HybridCase{"NoManagerDevice", true, 1929, false, STATUS_SUCCESS, false, false},
                      HybridCase{"ManagerRefuses", true, 1929, true, STATUS_UNSUCCESSFUL, false, false},
                      HybridCase{"ManagerRefusesLater", true, 1929, true, STATUS_NOT_SUPPORTED, true, false},
                      HybridCase{"OtherMarker", true, 1928, true, STATUS_SUCCESS, false, false},
                      HybridCase{"NoMarker", false, 0, true, STATUS_SUCCESS, false, false}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Failing to build the request is not treated like a refusal: there is no fallback to the graphics
// kernel, and the entry itself fails. Marker and manager are both set up to accept, so the failed
// IRP is the only cause.
TEST_F(LifecycleTest, HybridRequestThatCannotBeBuiltFailsTheEntry)
{
    sim::reg::SeedDword(kHybridKey, "bMAMM", 1929);
    simdxgk::InstallHybridManager(STATUS_SUCCESS);
    simnt::FailIrpBuild(1);
    EXPECT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(simdxgk::Registered());
    simdxgk::RemoveHybridManager();
}

// The digits match the marker but the value's type does not, so the manager is never asked and the
// normal registration follows.
TEST_F(LifecycleTest, HybridMarkerStoredAsStringIsNotTheMarker)
{
    sim::reg::SeedString(kHybridKey, "bMAMM", "1929");
    simdxgk::InstallHybridManager(STATUS_SUCCESS);
    Load();
    EXPECT_TRUE(simdxgk::Registered());
    EXPECT_EQ(simdxgk::HybridManagerRequests(), 0u);
    simdxgk::RemoveHybridManager();
}

struct VersionCase {
    ULONG major, minor;
    ULONG expected;
};

class OsVersionTest : public KmdTest, public ::testing::WithParamInterface<VersionCase>
{
};

// OsVersion has just two outcomes here: 6.0 gives 0x600 and every other pair, older or newer,
// gives 0x601. So 5.1 and 10.0 are both expected as 0x601.
TEST_P(OsVersionTest, OnlySixZeroIsVista)
{
    simnt::SetVersion(GetParam().major, GetParam().minor, 7600);
    Load();
    int a = Add();
    EXPECT_EQ(Context(a)->OsVersion, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, OsVersionTest,
                         ::testing::Values(VersionCase{6, 0, 0x600}, VersionCase{6, 1, 0x601},
                                           VersionCase{6, 2, 0x601}, VersionCase{5, 1, 0x601},
                                           VersionCase{10, 0, 0x601}));

TEST_F(LifecycleTest, AddDeviceOutOfMemoryCreatesAndCountsNothing)
{
    Load();
    // Fails the first pool allocation carrying the driver's tag, so the add breaks off before it
    // has counted the adapter or left a power setting callback registered.
    simnt::FailPoolAllocation(1, simnt::kDriverTag);
    EXPECT_EQ(simdxgk::AddAdapter(), -1);
    EXPECT_EQ(simdxgk::LastStatus(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(QxgmAdapterCount, 0u);
    EXPECT_EQ(simnt::PowerSettingCallbackCount(), 0u);
}

TEST_F(LifecycleTest, AddDeviceFillsContextAndOperationTable)
{
    Load();
    int a = Add();
    QxgmAdapter *adapter = Context(a);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->Self, adapter);
    EXPECT_EQ(QxgmAdapterCount, 1u);
    EXPECT_EQ(QxgmAdapterSlots[0], adapter);
    EXPECT_EQ(adapter->WriteRegisterUlong, &WRITE_REGISTER_ULONG);
    EXPECT_EQ(adapter->ReadRegisterUchar, &READ_REGISTER_UCHAR);
    EXPECT_NE(adapter->Ops.WaitEngineIdle, nullptr);
    // This entry is expected to stay null while its neighbours are filled.
    EXPECT_EQ(adapter->Ops.Empty, nullptr);
    EXPECT_NE(adapter->Ops.CheckDirectVideoSurface, nullptr);
    EXPECT_EQ(adapter->Ring.CommandRingSwitch, 1u);
    EXPECT_EQ(adapter->Submission.SubmissionSwitch, 0u);
    // The callback belongs to the add, not the start: it is there before any start and gone once
    // the adapter is removed.
    EXPECT_EQ(simnt::PowerSettingCallbackCount(), 1u);
    EXPECT_EQ(simdxgk::RemoveAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(QxgmAdapterSlots[0], nullptr);
    EXPECT_EQ(simnt::PowerSettingCallbackCount(), 0u);
}

// The count and the slot table are separate: the count follows every adapter, while the table
// holds only the first QXGM_ADAPTER_SLOT_COUNT. Code that walks the slots can therefore miss an
// adapter that is counted.
TEST_F(LifecycleTest, SixthAdapterIsCountedWithoutASlot)
{
    Load();
    int indices[6];
    for (int &index : indices)
        index = Add();
    EXPECT_EQ(QxgmAdapterCount, 6u);
    for (ULONG i = 0; i < QXGM_ADAPTER_SLOT_COUNT; i++)
        EXPECT_EQ(QxgmAdapterSlots[i], Context(indices[i]));
    // Removing the third adapter empties its own slot and lowers the count from 6 to 5. The other
    // five are left for the fixture's unload, which must bring the count to 0.
    simdxgk::RemoveAdapter(indices[2]);
    EXPECT_EQ(QxgmAdapterSlots[2], nullptr);
    EXPECT_EQ(QxgmAdapterCount, 5u);
}

struct ChainCase {
    const char *name;
    bool seed;
    // As the cases show, bit 0 marks the lead, the bits above it hold the chain identifier, bits
    // 16 to 23 the number of links and the top byte the link index. 0x01030004 gives no lead,
    // identifier 4 >> 1 = 2, 3 links and index 1.
    uint32_t info;
    bool lead;
    ULONG uid; // ~0u: the next identifier handed out
    ULONG links;
    ULONG index;
};

class ChainInfoTest : public KmdTest, public ::testing::WithParamInterface<ChainCase>
{
};

// Checks the decoded chain twice, in the structure handed back to the graphics kernel and in the
// adapter's own fields, since both must agree.
TEST_P(ChainInfoTest, DecodesTheInstallersChainDescription)
{
    const ChainCase &c = GetParam();
    Load();
    int a = Add();
    if (c.seed)
        sim::reg::SeedDword(simdxgk::ClassKeyPath(a), "QxGDW_VISTA_CHAIN_INFO", c.info);
    // Set after the add and just before the link, so the identifier handed out to an undescribed
    // adapter is known to be 7.
    QxgmNextChainUid = 7;
    LINKED_DEVICE linked{};
    EXPECT_EQ(simdxgk::LinkAdapter(a, &linked), STATUS_SUCCESS);
    const ULONG uid = c.uid == ~0u ? 7u : c.uid;
    EXPECT_EQ(linked.LeadLink, c.lead ? TRUE : FALSE);
    EXPECT_EQ(linked.ChainUid, uid);
    EXPECT_EQ(linked.NumberOfLinksInChain, c.links);
    QxgmAdapter *adapter = Context(a);
    EXPECT_EQ(adapter->LeadLink, c.lead ? TRUE : FALSE);
    EXPECT_EQ(adapter->ChainUid, uid);
    EXPECT_EQ(adapter->LinksInChain, c.links);
    EXPECT_EQ(adapter->LinkIndex, c.index);
    // The counter moves on by one per link call even when the identifier came from the registry,
    // as in the Lead case, which uses 2 and still leaves 8.
    EXPECT_EQ(QxgmNextChainUid, 8u);
}

// A lead always has index 0, whatever the top byte says: 0x05030005 still gives 0. A zero value
// and a missing one mean the same, an adapter alone in its chain that leads it.
INSTANTIATE_TEST_SUITE_P(Cases, ChainInfoTest,
                         ::testing::Values(ChainCase{"Lead", true, 0x00030005, true, 2, 3, 0},
                                           ChainCase{"SecondLink", true, 0x01030004, false, 2, 3, 1},
                                           ChainCase{"LeadIgnoresIndex", true, 0x05030005, true, 2, 3, 0},
                                           ChainCase{"Zero", true, 0, true, ~0u, 1, 0},
                                           ChainCase{"Missing", false, 0, true, ~0u, 1, 0}),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

namespace
{

// Three adapters linked as one chain (identifier 2), started in order.
struct ChainOfThree {
    int index[3];
    QxgmAdapter *adapter[3];
};

// The three values decode to identifier 2 with 3 links and indices 0, 1 and 2. Each value is
// seeded before its adapter is linked, because linking is what reads it.
ChainOfThree StartChainOfThree()
{
    ChainOfThree chain{};
    const uint32_t infos[3] = {0x00030005, 0x01030004, 0x02030004};
    for (int i = 0; i < 3; i++) {
        chain.index[i] = simdxgk::AddAdapter();
        sim::reg::SeedDword(simdxgk::ClassKeyPath(chain.index[i]), "QxGDW_VISTA_CHAIN_INFO", infos[i]);
        simdxgk::LinkAdapter(chain.index[i]);
        chain.adapter[i] = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(chain.index[i]));
    }
    // A second loop, so that all three are linked before the first one starts; the start order
    // then sets the order of the started list, with adapter 0 at its head.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(simdxgk::StartAdapter(chain.index[i]), STATUS_SUCCESS);
    return chain;
}

} // namespace

TEST_F(LifecycleTest, FindLinkedAdapterPicksTheChainMemberOrTheAsker)
{
    Load();
    ChainOfThree chain = StartChainOfThree();
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[0], 1), chain.adapter[1]);
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[2], 0), chain.adapter[0]);
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[1], 2), chain.adapter[2]);
    // No member has index 9, so the asker itself comes back rather than null. Callers cannot tell
    // a miss from a hit by a null check.
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[1], 9), chain.adapter[1]);
}

TEST_F(LifecycleTest, StoppingTheChainHeadMakesTheSecondTheHead)
{
    Load();
    ChainOfThree chain = StartChainOfThree();
    ASSERT_EQ(QxgmFirstStartedAdapter, chain.adapter[0]);
    EXPECT_EQ(simdxgk::StopAdapter(chain.index[0]), STATUS_SUCCESS);
    EXPECT_EQ(QxgmFirstStartedAdapter, chain.adapter[1]);
    EXPECT_EQ(chain.adapter[1]->ChainNext, chain.adapter[2]);
    EXPECT_EQ(chain.adapter[2]->ChainNext, nullptr);
    // Both remaining adapters must be pointed at the new head, not just the one that became it;
    // otherwise the last would still refer to the stopped adapter.
    EXPECT_EQ(chain.adapter[1]->ChainFirst, chain.adapter[1]);
    EXPECT_EQ(chain.adapter[2]->ChainFirst, chain.adapter[1]);
    // The stopped head's chain members are still found from the others.
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[2], 1), chain.adapter[1]);
    // Index 0 belonged to the stopped head, so the lookup now misses and answers with the asker.
    EXPECT_EQ(QxgmFindLinkedAdapter(chain.adapter[2], 0), chain.adapter[2]);
}

TEST_F(LifecycleTest, StoppedAdapterStartsAgain)
{
    Load();
    int a = Add();
    EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(QxgmFirstStartedAdapter, Context(a));
    // Head of the list and also its end: after the stop and second start the adapter is in the
    // started list once.
    EXPECT_EQ(Context(a)->ChainNext, nullptr);
}
