// The aperture's outside users: the private aperture requests from user
// mode, and the graphics kernel's AGP service with the aperture probe.
#include "memory/tests/memory_fixture.h"

#include <string>

#include "memory/gart.h"

namespace
{

constexpr USHORT kApertureFamily16 = 0x9060;

// Sends private requests through the driver's I/O request DDI as arrays of ULONG words. Map and
// Unmap share one eight-word record: what Map returns is what Unmap takes to undo it.
class ApertureRequestTest : public MemoryTest
{
  protected:
    // The DDI itself has to return success even for a refused request; the outcome is in the
    // returned status block. Lengths are in bytes, so nine words are passed as 36.
    STATUS_BLOCK Request(int a, ULONG code, std::vector<ULONG> &input, std::vector<ULONG> &output)
    {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.data();
        packet.InputBufferLength = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = output.data();
        packet.OutputBufferLength = static_cast<ULONG>(output.size() * 4);
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(Context(a), 0, &packet), STATUS_SUCCESS);
        return status;
    }
    // Pages for the caller (allocated and mapped into it): {handle, user address}.
    std::pair<ULONG, uint8_t *> CallerPages(int a, ULONG count)
    {
        std::vector<ULONG> input(9, 0), output(9, 0);
        input[7] = count;
        EXPECT_EQ(Request(a, 0x2320D4, input, output).Status, 0);
        // Word 2 of the answer is the handle and word 0 the user address, a 32-bit value that is
        // widened before it becomes a pointer.
        return {output[2], reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(output[0]))};
    }
    // On input word 1 is the page count, word 2 the pages' handle and word 3 a byte offset. In the
    // answer the tests read the aperture address from word 0, the page count from word 4 and the
    // first table entry from word 6.
    std::vector<ULONG> Map(int a, ULONG handle, ULONG count, ULONG offset, ULONG *status)
    {
        std::vector<ULONG> input{0, count, handle, offset, 0, 0, 0, 0}, output(8, 0);
        STATUS_BLOCK answer = Request(a, 0x2320DC, input, output);
        *status = static_cast<ULONG>(answer.Status);
        // Eight words of four bytes. Refused maps pass through here too, so the full record has to
        // be reported for them as well.
        EXPECT_EQ(answer.Information, 32u);
        return output;
    }
    // The answer goes to a buffer of its own, so the caller's record stays unchanged and can be
    // sent again.
    ULONG Unmap(int a, std::vector<ULONG> record)
    {
        std::vector<ULONG> output(8, 0);
        return static_cast<ULONG>(Request(a, 0x2320E0, record, output).Status);
    }
};

// Follows one mapping from request to removal: its place in the aperture, a GPU write seen by the
// caller, unmap attempts that must change nothing, and the owner's unmap.
TEST_F(ApertureRequestTest, CallerPagesReachTheGpuAndAreUnmappedOnlyByTheirOwner)
{
    int a = AddBoard(kApertureFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    simhw::Gart &gpu = GpuView(a);
    auto [pages, user] = CallerPages(a, 2);
    ULONG status;
    std::vector<ULONG> record = Map(a, pages, 2, 0x10, &status);
    ASSERT_EQ(status, 0u);
    const ULONG first = record[6];
    EXPECT_EQ(record[4], 2u);
    // The returned address already includes the byte offset, so later accesses must not add 0x10
    // again.
    EXPECT_EQ(record[0], (ULONG)ApertureAddress(adapter, first) + 0x10);
    // In the driver's window, never in the segment the graphics kernel fills.
    EXPECT_GE(first, adapter->Gart.PrivateFirst);
    EXPECT_LE(first + 2, adapter->Gart.PrivateFirst + adapter->Gart.PrivatePages);
    const simdxgk::StartQueries &asked = simdxgk::AdapterStartQueries(a);
    ASSERT_GE(asked.descriptors.size(), 2u);
    // Segment descriptor 1 ends at its base plus size; the private mapping has to begin at or
    // after that end.
    EXPECT_GE(ApertureAddress(adapter, first),
              (ULONGLONG)asked.descriptors[1].BaseAddress.QuadPart + asked.descriptors[1].Size);
    // OwnPages is subtracted because the engine's own pages are counted in gartMapped too.
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 2u);
    const uint32_t word = 0x1234ABCD;
    // Lands at byte 0x10 of the second page, since record[0] carries the 0x10. The caller sees the
    // same word at user + 0x1010, which proves that both table entries lead to the right pages in
    // order.
    ASSERT_TRUE(gpu.Write(record[0] + 4096, &word, 4));
    uint32_t seen = 0;
    std::memcpy(&seen, user + 0x10 + 4096, 4);
    EXPECT_EQ(seen, word);

    // Another process, a forged handle or a changed range: nothing happens.
    HANDLE other = simnt::StartProcess();
    // Read before the switch, so it names the process that made the mapping.
    HANDLE mine = PsGetCurrentProcessId();
    simnt::SwitchProcess(other);
    // An unmap that matches nothing still answers 0. The status therefore cannot show that it was
    // ignored; the page count checked after the forged records does.
    EXPECT_EQ(Unmap(a, record), 0u);
    simnt::SwitchProcess(mine);
    simnt::EndProcess(other);
    std::vector<ULONG> forged = record;
    forged[5] += 0x100;
    EXPECT_EQ(Unmap(a, forged), 0u);
    forged = record;
    forged[4] = 100; // would reach entries it never mapped
    EXPECT_EQ(Unmap(a, forged), 0u);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 2u);
    // A zero in word 5 is refused with 87, unlike a wrong nonzero value, which is answered with 0
    // and ignored.
    forged[5] = 0;
    EXPECT_EQ(Unmap(a, forged), 87u);

    // The owner's record undoes it; a caller-given dummy page is not used.
    record[7] = 0x00DEAD00;
    EXPECT_EQ(Unmap(a, record), 0u);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 0u);
    // The entry now points at the adapter's own dummy page and not at 0x00DEAD00 from word 7.
    EXPECT_EQ(TableEntry(a, first), QxgmGartDummyEntryB((ULONGLONG)adapter->Gart.DummyPage.QuadPart));
    EXPECT_EQ(Unmap(a, record), 0u); // stale: nothing

    std::vector<ULONG> release(9, 0);
    release[2] = pages;
    EXPECT_EQ(Request(a, 0x2320D8, release, release).Status, 0);
}

// Releases the pages without unmapping them first. The driver has to clear the aperture entry
// itself, or the GPU could still reach memory that has been given back.
TEST_F(ApertureRequestTest, FreeingMappedPagesTakesThemOutOfTheAperture)
{
    int a = AddBoard(kApertureFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    auto [pages, user] = CallerPages(a, 1);
    (void)user;
    ULONG status;
    std::vector<ULONG> record = Map(a, pages, 1, 0, &status);
    ASSERT_EQ(status, 0u);
    std::vector<ULONG> release(9, 0);
    release[2] = pages;
    EXPECT_EQ(Request(a, 0x2320D8, release, release).Status, 0);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 0u);
    EXPECT_EQ(adapter->Gart.gartUsed[record[6]], 0u);
}

// A process that ends without undoing its requests loses its aperture
// mappings and its user mappings then (the notification runs in its
// context); another process's stay.
TEST_F(ApertureRequestTest, AnEndedProcessLosesItsMappings)
{
    int a = AddBoard(kApertureFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    HANDLE mine = PsGetCurrentProcessId();
    HANDLE mineDevice = simdxgk::CreateDevice(a);
    // The map request's record travels in its output buffer.
    std::vector<ULONG> keepIn(5, 0), keepOut{7, 0, 4096, 0, 0, 0};
    // This mapping belongs to the first process and is the one that must survive the other's end.
    ASSERT_EQ(Request(a, 0x2325E0, keepIn, keepOut).Status, 0);

    HANDLE other = simnt::StartProcess();
    simnt::SwitchProcess(other);
    HANDLE device = simdxgk::CreateDevice(a);
    ASSERT_NE(device, nullptr);
    auto [pages, user] = CallerPages(a, 1);
    (void)user;
    ULONG status;
    std::vector<ULONG> record = Map(a, pages, 1, 0, &status);
    ASSERT_EQ(status, 0u);
    std::vector<ULONG> in(5, 0), out{5, 0, 4096, 0, 0, 0};
    ASSERT_EQ(Request(a, 0x2325E0, in, out).Status, 0);
    // Destroying the device must not undo the aperture mapping: the entry is still in use two
    // lines on, so its later removal is due to the process ending.
    EXPECT_EQ(simdxgk::DestroyDevice(a, device), STATUS_SUCCESS);
    simnt::SwitchProcess(mine);
    ASSERT_EQ(adapter->Gart.gartUsed[record[6]], 1u);

    simnt::EndProcess(other);
    EXPECT_EQ(adapter->Gart.gartUsed[record[6]], 0u);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), 0u);
    ULONG kept = 0;
    for (const QxgmUserMapping &slot : adapter->UserMappings) {
        // A slot may be free or belong to the living process; one still held by the ended process
        // fails here.
        EXPECT_TRUE(!slot.InUse || slot.Process == mine);
        kept += slot.InUse ? 1 : 0;
    }
    EXPECT_EQ(kept, 1u) << "the living process's mapping stays";
    EXPECT_EQ(simdxgk::DestroyDevice(a, mineDevice), STATUS_SUCCESS);
}

// Covers a bad count, offset or handle, then the two limits of the private window: its pages and
// its mapping slots. Bad arguments are answered with 87, lack of room with 122.
TEST_F(ApertureRequestTest, RequestsTheApertureCannotServe)
{
    int a = AddBoard(kApertureFamily16);
    QxgmAdapter *adapter = StartBoard(a);
    auto [pages, user] = CallerPages(a, 2);
    (void)user;
    ULONG status;
    Map(a, pages, 3, 0, &status); // more pages than the caller has
    EXPECT_EQ(status, 87u);
    Map(a, pages, 2, 4096, &status); // the offset leaves one page
    EXPECT_EQ(status, 122u);
    // Handle 0 names no pages.
    Map(a, 0, 1, 0, &status);
    EXPECT_EQ(status, 87u);
    // More than the driver's window holds.
    auto [many, manyUser] = CallerPages(a, QXGM_APERTURE_PRIVATE_PAGES + 1);
    (void)manyUser;
    Map(a, many, QXGM_APERTURE_PRIVATE_PAGES + 1, 0, &status);
    EXPECT_EQ(status, 122u);
    // Every private slot taken: the next map is refused.
    std::vector<std::vector<ULONG>> records;
    // The same pages can be mapped repeatedly. Each map takes one slot and one table entry, so the
    // loop uses up the slots and the mapped count below equals their number.
    for (ULONG i = 0; i < QXGM_APERTURE_MAPPING_SLOTS; i++) {
        records.push_back(Map(a, pages, 1, 0, &status));
        ASSERT_EQ(status, 0u);
    }
    Map(a, pages, 1, 0, &status);
    EXPECT_EQ(status, 122u);
    EXPECT_EQ(adapter->Gart.gartMapped - OwnPages(adapter), QXGM_APERTURE_MAPPING_SLOTS);
    // Stop undoes what callers left mapped (the fixture sees nothing left).
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// AGP

std::vector<std::string> &Calls()
{
    // The service callbacks are plain functions without access to the fixture, so they log to this
    // shared list; AgpTest::SetUp empties it between tests.
    static std::vector<std::string> calls;
    return calls;
}
ULONG gGrantUpTo = 0;            // reserve-physical succeeds up to this many pages
const char *gFailStep = nullptr; // a step that fails

// Stands in for the service's context, its reservation handles and its virtual addresses. Its
// address matters as a non-null pointer; the value is not read.
int gContext;
PHYSICAL_ADDRESS NTAPI ReservePhysical(PVOID, ULONG pages, ULONG caching, PVOID *reserve)
{
    Calls().push_back("reserve-physical " + std::to_string(pages) + " " + std::to_string(caching));
    PHYSICAL_ADDRESS address;
    // Address 0 means the reservation was refused. With gGrantUpTo at 4096, a request for 8192
    // pages gets 0 and one for 4096 gets 0xE0000000.
    address.QuadPart = pages <= gGrantUpTo ? 0xE0000000 : 0;
    *reserve = &gContext;
    return address;
}
VOID NTAPI ReleasePhysical(PVOID, PVOID)
{
    Calls().push_back("release-physical");
}
BOOLEAN NTAPI CommitPhysical(PVOID, PVOID, ULONG, ULONG)
{
    // Logged before the result is chosen, so a step made to fail still shows up in the expected
    // call lists.
    Calls().push_back("commit-physical");
    return !gFailStep || std::string(gFailStep) != "commit-physical";
}
VOID NTAPI FreePhysical(PVOID, PVOID, ULONG, ULONG)
{
    Calls().push_back("free-physical");
}
PVOID NTAPI ReserveVirtual(PVOID, HANDLE process, PVOID, PVOID *reserve)
{
    // A non-null process is logged under a different text, so the expected lists also prove that
    // the driver reserves without naming a process.
    Calls().push_back(process ? "reserve-virtual in a process" : "reserve-virtual");
    *reserve = &gContext;
    return gFailStep && std::string(gFailStep) == "reserve-virtual" ? nullptr : &gContext;
}
VOID NTAPI ReleaseVirtual(PVOID, PVOID)
{
    Calls().push_back("release-virtual");
}
PVOID NTAPI CommitVirtual(PVOID, PVOID, ULONG, ULONG)
{
    Calls().push_back("commit-virtual");
    return gFailStep && std::string(gFailStep) == "commit-virtual" ? nullptr : &gContext;
}
VOID NTAPI FreeVirtual(PVOID, PVOID, ULONG, ULONG)
{
    Calls().push_back("free-virtual");
}

// Replaces the AGP service with the logging callbacks above. A test sets gGrantUpTo and gFailStep
// to steer them and compares the order of calls.
class AgpTest : public MemoryTest
{
  protected:
    void SetUp() override
    {
        MemoryTest::SetUp();
        // The log and both switches are globals and would otherwise carry over from the test
        // before.
        Calls().clear();
        gGrantUpTo = 0;
        gFailStep = nullptr;
    }
    // Version 0 installs no service at all. The service is set before the adapter is added and
    // started, so it is in place whenever the driver asks for it.
    QxgmAdapter *Start(USHORT version)
    {
        DXGK_AGP_BUS_INTERFACE agp = {};
        agp.Context = &gContext;
        agp.AgpReservePhysical = ReservePhysical;
        agp.AgpReleasePhysical = ReleasePhysical;
        agp.AgpCommitPhysical = CommitPhysical;
        agp.AgpFreePhysical = FreePhysical;
        agp.AgpReserveVirtual = ReserveVirtual;
        agp.AgpReleaseVirtual = ReleaseVirtual;
        agp.AgpCommitVirtual = CommitVirtual;
        agp.AgpFreeVirtual = FreeVirtual;
        agp.AgpAllocationLimit = 0x10000000;
        simdxgk::SetAgpService(version ? &agp : nullptr, version);
        Load();
        int a = Add();
        EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
        return Context(a); // a default aperture of 256 MB
    }
};

// The log is not cleared after Start, so the expected list also requires that starting the adapter
// makes no service calls. 256 MB is 65536 pages; four halvings reach 4096 pages, which is 16 MB.
// The trial is then committed and mapped and undone in reverse order, leaving just the size and
// the interface record.
TEST_F(AgpTest, ProbeHalvesUntilTheServiceGrantsAndReleasesTheTrial)
{
    QxgmAdapter *adapter = Start(2);
    gGrantUpTo = 4096;
    QxgmProbeAgpAperture(adapter);
    EXPECT_EQ(adapter->Hw.Layout.ApertureMb, 16u);
    EXPECT_EQ(adapter->Gart.Agp.Version, 2u);
    EXPECT_NE(adapter->Gart.Agp.AgpAllocationLimit, 0u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"reserve-physical 65536 2", "reserve-physical 32768 2",
                                                 "reserve-physical 16384 2", "reserve-physical 8192 2",
                                                 "reserve-physical 4096 2", "commit-physical",
                                                 "reserve-virtual", "commit-virtual", "free-virtual",
                                                 "release-virtual", "free-physical", "release-physical"}));
}

// With gGrantUpTo at 0 each reservation is refused. Halving goes on through 512 pages, and 256 is
// still tried before the aperture size becomes 0. Refused reservations are not released.
TEST_F(AgpTest, ProbeGivesUpBelowFiveHundredTwelvePages)
{
    QxgmAdapter *adapter = Start(1); // only the first version of the record
    adapter->Hw.Layout.ApertureMb = 256;
    QxgmProbeAgpAperture(adapter);
    EXPECT_EQ(adapter->Hw.Layout.ApertureMb, 0u);
    EXPECT_EQ(adapter->Gart.Agp.Version, 1u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "reserve-physical 65536 2", "reserve-physical 32768 2", "reserve-physical 16384 2",
                           "reserve-physical 8192 2", "reserve-physical 4096 2", "reserve-physical 2048 2",
                           "reserve-physical 1024 2", "reserve-physical 512 2", "reserve-physical 256 2"}));
}

// A failed step is not undone itself, but those that succeeded before it are. When commit-physical
// fails, for instance, release-physical follows without free-physical.
TEST_F(AgpTest, EachFailedStepUndoesTheEarlierOnesInReverse)
{
    struct Row {
        const char *fail;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"commit-physical", {"reserve-physical 8 2", "commit-physical", "release-physical"}},
        {"reserve-virtual",
         {"reserve-physical 8 2", "commit-physical", "reserve-virtual", "free-physical", "release-physical"}},
        {"commit-virtual",
         {"reserve-physical 8 2", "commit-physical", "reserve-virtual", "commit-virtual", "release-virtual",
          "free-physical", "release-physical"}},
    };
    QxgmAdapter *adapter = Start(2);
    // Equal to the pages requested below, so the reservation succeeds and the failure comes from
    // the step under test.
    gGrantUpTo = 8;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fail);
        // All rows share one adapter, so the log has to start empty for each; the rows also show
        // that a failed commit does not block the next.
        Calls().clear();
        gFailStep = row.fail;
        QxgmAgpRequest request = {};
        request.Pages = 8;
        EXPECT_FALSE(QxgmAgpCommitPages(adapter, &request));
        EXPECT_EQ(Calls(), row.calls);
    }
}

// Without an interface the query and the commit fail, and the probe sets the aperture size to 0
// instead of keeping its default. The empty log shows that no callback was reached.
TEST_F(AgpTest, WithoutTheServiceNothingIsCommitted)
{
    QxgmAdapter *adapter = Start(0);
    EXPECT_FALSE(QxgmQueryAgpInterface(adapter));
    QxgmAgpRequest request = {};
    request.Pages = 8;
    EXPECT_FALSE(QxgmAgpCommitPages(adapter, &request));
    QxgmProbeAgpAperture(adapter);
    EXPECT_EQ(adapter->Hw.Layout.ApertureMb, 0u);
    EXPECT_TRUE(Calls().empty());
}

} // namespace
