// Device creation and destruction through the test runtime: the tables by
// interface word and stereo option, the process-wide feature level, the
// escapes to the kernel driver and their order, the device-level entries,
// and failures at every escape and heap allocation of a creation, which
// leave nothing behind.
#include "d3d10_fixture.h"

namespace
{

using DeviceTest = D3D10Test;

// Creates and destroys devices through the test runtime and inspects what each creation leaves
// visible: the copied function tables, the process-wide feature level, the recorded escapes and
// the counts of live objects. Options and profile data are put in place before the adapter is
// opened. The failure test repeats creation with one escape or heap allocation failing at a time
// and compares against counts taken after a first good run. Entry reads a table as a plain array
// of pointers, which lets tables of different interface versions be compared slot by slot.
void *Entry(const void *table, uint32_t index)
{
    void *entry = nullptr;
    std::memcpy(&entry, static_cast<const uint8_t *>(table) + index * sizeof(void *), sizeof entry);
    return entry;
}

struct TableCase {
    const char *name;
    UINT interfaceVersion;
    // Whether the stereo option is on, which is not the same as stereoFuncs: some interface words
    // get the plain device table even with stereo enabled.
    bool stereo;
    // How many pointers the driver may write; the runtime's table is longer than that for the 10.x
    // interfaces.
    uint32_t entries;
    bool stereoFuncs; // the stereo device table was copied
};

class DeviceTableTest : public D3D10Test, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(DeviceTableTest, CopiesTheTableOfTheInterfaceWord)
{
    const TableCase &c = GetParam();
    // Both the option and the adapter answer have to be set before OpenAndCreate, because opening
    // the adapter already consumes them.
    if (c.stereo) {
        SeedOption("VoVID_UzudovAredodiViruzo", 12);
        AnswerDeviceId(0x6122, 0x600); // stereo is for Windows Vista only
    }
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(c.interfaceVersion, &result);
    ASSERT_EQ(result, S_OK);
    simd3d10::RuntimeDeviceRecord &r = runtime_->Device(index);
    const D3D11DDI_DEVICEFUNCS &expected = c.stereoFuncs ? kStereoDeviceFuncs10 : kDeviceFuncs10;
    for (uint32_t i = 0; i < D3D11DDI_DEVICEFUNCS_ENTRIES; i++) {
        // A slot beyond the interface's table is outside the memory a real runtime of that version
        // provides, so the driver must not touch it.
        if (i >= c.entries) {
            // Slot 30 differs between the versions: the 101 and 103 entry tables get a 10.x
            // function for setting render targets in place of the one in the full table.
            EXPECT_FALSE(runtime_->EntryWritten(index, i)) << i;
        } else if (i == 30 && c.entries < D3D11DDI_DEVICEFUNCS_ENTRIES) {
            EXPECT_EQ(Entry(&r.funcs, i), reinterpret_cast<void *>(c.stereoFuncs ? kStereoSetRenderTargets10
                                                                                 : kSetRenderTargets10));
        } else if (i >= 145) {
            EXPECT_EQ(Entry(&r.funcs, i), nullptr) << i;
        } else {
            EXPECT_EQ(Entry(&r.funcs, i), Entry(&expected, i)) << i;
        }
    }
    // The DXGI table and currentFuncs follow the option alone. In TenZeroThreeStereo the runtime
    // therefore receives the plain device functions while both of these are the stereo ones.
    const DXGI_DDI_BASE_FUNCTIONS &dxgi = c.stereo ? kStereoDxgiFuncs10 : kDxgiFuncs10;
    EXPECT_EQ(std::memcmp(&r.dxgi, &dxgi, sizeof dxgi), 0);
    Device10 *device = DeviceAt(index);
    EXPECT_EQ(device->currentFuncs, c.stereo ? &kStereoDeviceFuncs10 : &kDeviceFuncs10);
    EXPECT_EQ(device->Interface, c.interfaceVersion);
    // Entry 99 destroys whatever table it came from.
    runtime_->DestroyDevice(index);
    EXPECT_EQ(drvLiveCount(kLiveDevice), 0u);
}

// The lengths are 101 for 10.0, 103 for 10.1 and 150 for 11. With stereo on, 0xA0001, 0xA0007 and
// 0xB000B get the stereo device table, while 0xA0003, 0xA0004 and 0xB0009 do not.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceTableTest,
                         ::testing::Values(TableCase{"TenZero", 0xA0001, false, 101, false},
                                           TableCase{"TenZeroStereo", 0xA0001, true, 101, true},
                                           TableCase{"TenZeroThree", 0xA0003, false, 101, false},
                                           TableCase{"TenZeroThreeStereo", 0xA0003, true, 101, false},
                                           TableCase{"TenOne", 0xA0002, false, 103, false},
                                           TableCase{"TenOneSeven", 0xA0007, true, 103, true},
                                           TableCase{"TenOneFourStereo", 0xA0004, true, 103, false},
                                           TableCase{"Eleven", 0xB000A, false, 150, false},
                                           TableCase{"ElevenStereo", 0xB000B, true, 150, true},
                                           TableCase{"ElevenNineStereo", 0xB0009, true, 150, false}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DeviceTest, InterfacesWithoutATableGetNoDevice)
{
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    for (UINT word : {0xA0000u, 0xA0005u, 0xC0000u}) {
        HRESULT result = S_OK;
        EXPECT_EQ(runtime_->CreateDevice(word, &result), -1);
        EXPECT_EQ(result, E_NOTIMPL) << word;
        // The runtime keeps a record even for a refused device, so the last record can be checked
        // for stray writes.
        EXPECT_EQ(runtime_->WrittenEntries(int(runtime_->DeviceCount() - 1)), 0u);
    }
    // The interface word is refused before anything is sent to the kernel driver.
    EXPECT_TRUE(runtime_->Escapes().empty());
    EXPECT_EQ(drvLiveCount(kLiveDevice), 0u);
}

TEST_F(DeviceTest, TheFeatureLevelKeepsTheLastTenOneOrElevenCreation)
{
    // Both values are process-wide and may hold what an earlier test left, so they get a known
    // start.
    g_FeatureLevel = 0xB000;
    g_ExtendedFormatList = 0;
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    const struct {
        UINT word;
        uint32_t level, extended;
    } steps[] = {{0xA0001, 0xB000, 0},
                 {0xA0002, 0xA100, 0},
                 {0xA0001, 0xA100, 0},
                 {0xA0006, 0xA100, 1},
                 {0xB000A, 0xB000, 1}};
    for (const auto &s : steps) {
        HRESULT result = E_FAIL;
        const int index = runtime_->CreateDevice(s.word, &result);
        ASSERT_EQ(result, S_OK);
        EXPECT_EQ(g_FeatureLevel, s.level) << s.word;
        EXPECT_EQ(g_ExtendedFormatList, s.extended) << s.word;
        runtime_->DestroyDevice(index);
    }
}

TEST_F(DeviceTest, EscapesRegisterAndReleaseTheDevice)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    std::vector<uint32_t> codes = ClassOneCodes();
    const auto at = [&](uint32_t code) {
        // A code that was not sent yields codes.size(), so the comparisons below also fail when an
        // expected escape is missing altogether.
        return std::find(codes.begin(), codes.end(), code) - codes.begin();
    };
    ASSERT_LT(at(20), at(14));
    ASSERT_LT(at(14), at(21));
    // Escape 21 closes the sequence; nothing of this class may follow it during creation.
    EXPECT_EQ(at(21), std::ptrdiff_t(codes.size() - 1));
    EXPECT_EQ(FindEscape(14)->hardwareAccess, 1u);
    EXPECT_EQ(FindEscape(20)->hardwareAccess, 0u);
    EXPECT_EQ(FindEscape(23)->context, nullptr);
    EXPECT_NE(FindEscape(14)->context, nullptr);
    // Escape 21 names the eight settings words the kernel copies.
    Device10 *device = DeviceAt(index);
    EXPECT_EQ(FindEscape(21)->words[2], uint32_t(reinterpret_cast<uintptr_t>(device->kernelDeviceData)));
    EXPECT_EQ(device->kernelDeviceData,
              reinterpret_cast<uint8_t *>(device->hw->cil->options.adapterSettings));
    EXPECT_NE(device->sharedBlock, nullptr);
    // Drops the escapes of the creation, so that what remains is only what destruction sends.
    runtime_->ClearEscapes();
    runtime_->DestroyDevice(index);
    EXPECT_EQ(ClassOneCodes(), std::vector<uint32_t>{15});
    EXPECT_EQ(FindEscape(15)->context, nullptr);
}

TEST_F(DeviceTest, AProfileEightDeviceMarksTheSharedBlock)
{
    // The identifier is written into the database, so it must be set first, and both must happen
    // before the adapter is opened.
    appId_ = 8;
    PutAppDatabase();
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    // The pointer is taken now because the device memory holding it is given up at destruction,
    // while the block itself is read once more afterwards.
    QxgmSharedStateRecord *shared = DeviceAt(index)->sharedBlock;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->ProfiledAppDevice, 1u);
    runtime_->DestroyDevice(index);
    EXPECT_EQ(shared->ProfiledAppDevice, 0u);
}

TEST_F(DeviceTest, AFailingEscapeOrAllocationLeavesNothing)
{
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    HRESULT result = E_FAIL;
    // A complete trial run tells how many escapes there are to fail. It also makes any allocation
    // that outlives a device before the heap baseline is read.
    const int first = runtime_->CreateDevice(0xA0001, &result);
    ASSERT_GE(first, 0);
    runtime_->DestroyDevice(first);
    const uint32_t escapes = runtime_->EscapeCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_GT(escapes, 4u);
    for (uint32_t n = 1; n <= escapes; n++) {
        runtime_->ClearEscapes();
        runtime_->failEscapeAt = n;
        const int index = runtime_->CreateDevice(0xA0001, &result);
        // A failing escape does not have to fail the creation, so both outcomes are accepted and
        // only the leftovers are judged.
        if (index >= 0) {
            runtime_->DestroyDevice(index);
        } else {
            // Escape 15 goes only to a device the kernel counted.
            const std::vector<uint32_t> codes = ClassOneCodes();
            // The kernel counted the device if escape 14 was sent and was not itself the one that
            // failed. Then exactly one escape 15 must balance it; otherwise none may be sent.
            const bool opened = std::find(codes.begin(), codes.end(), 14) != codes.end() &&
                                runtime_->Escapes()[n - 1].words.size() == 10 &&
                                runtime_->Escapes()[n - 1].words[1] != 14;
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 15), opened ? 1 : 0) << n;
        }
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(drvLiveCount(kLiveDevice), 0u) << n;
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u) << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u) << n;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << n;
        EXPECT_EQ(cilAttachedDeviceCount(), 0u) << n;
    }
    runtime_->failEscapeAt = 0;
    for (uint32_t n = 0; n < 400; n++) {
        simwin32::FailHeapAllocations(n, 1);
        const int index = runtime_->CreateDevice(0xA0001, &result);
        // Turned off at once, so that destruction and the checks run with a working heap.
        simwin32::FailHeapAllocations(0, 0);
        if (index >= 0) {
            runtime_->DestroyDevice(index);
            // An early success may only mean that the creation tolerated the failed allocation, so
            // the loop does not stop before n passes 40. After that, success is taken to mean that
            // no allocation was left to fail.
            if (n > 40)
                break; // past the creation's last allocation
        }
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(drvLiveCount(kLiveDevice), 0u) << n;
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u) << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u) << n;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << n;
    }
}

TEST_F(DeviceTest, DeviceLevelEntriesCheckTheirHandles)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xB000A, &result);
    ASSERT_EQ(result, S_OK);
    simd3d10::RuntimeDeviceRecord &r = runtime_->Device(index);
    const D3D10DDI_HDEVICE h = r.Handle();
    // A zeroed block of the right size, so reading it is harmless but nothing in it identifies a
    // device.
    uint8_t foreignBlock[kDevice10Bytes] = {};
    const D3D10DDI_HDEVICE foreign = {foreignBlock};
    // Sizes answer 0xFFFFFFFF for a device that is not one.
    EXPECT_EQ(r.funcs.pfnCalcPrivateCommandListSize(foreign, nullptr), SIZE_T(0xFFFFFFFF));
    EXPECT_EQ(r.funcs.pfnCalcPrivateResourceSize(foreign, nullptr), SIZE_T(0xFFFFFFFF));
    EXPECT_EQ(r.funcs.pfnCalcPrivateCommandListSize(h, nullptr), 16u);
    // The format questions reach the hardware device.
    UINT caps = 0xFFFF, levels = 0xFFFF;
    r.funcs.pfnCheckFormatSupport(h, 28, &caps);
    r.funcs.pfnCheckMultisampleQualityLevels(h, 28, 4, &levels);
    EXPECT_EQ(caps, 0x1Fu);
    EXPECT_EQ(levels, 3u);
    // Creating entries of later work report E_NOTIMPL, so no object is believed to exist.
    uint8_t viewMemory[220] = {};
    r.funcs.pfnCreateUnorderedAccessView(h, nullptr, {viewMemory}, {nullptr});
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_NOTIMPL);
    runtime_->ClearErrors();
    // A query's creation without its arguments is refused.
    uint8_t queryMemory[220] = {};
    r.funcs.pfnCreateQuery(h, nullptr, {queryMemory}, {nullptr});
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    runtime_->ClearErrors();
    // Command lists: created into the runtime's memory, then known by the device.
    const D3D11DDIARG_CREATECOMMANDLIST args = {{reinterpret_cast<void *>(0x1234)}, 0};
    // Four dwords match the 16 bytes reported above. Creation stores the handle from the
    // arguments, the runtime's handle and the tag, in that order.
    uint32_t listMemory[4] = {};
    const D3D11DDI_HCOMMANDLIST list = {listMemory};
    r.funcs.pfnCreateCommandList(h, &args, list, {reinterpret_cast<void *>(0x5678)});
    EXPECT_EQ(listMemory[0], 0x1234u);
    EXPECT_EQ(listMemory[1], 0x5678u);
    EXPECT_EQ(listMemory[2], kCommandListTag);
    EXPECT_EQ(listMemory[3], 0u);
    // Has the correct tag but was never created on this device. Execute and destroy both refuse
    // it, so the tag alone does not make a list valid.
    uint32_t other[4] = {0, 0, kCommandListTag, 0};
    r.funcs.pfnCommandListExecute(h, list);
    EXPECT_TRUE(runtime_->Errors().empty());
    r.funcs.pfnCommandListExecute(h, {other});
    r.funcs.pfnDestroyCommandList(h, {other});
    r.funcs.pfnCreateCommandList(h, &args, {nullptr}, {nullptr});
    // One report each for executing the unknown list, destroying it, and creating a list without
    // memory.
    ASSERT_EQ(runtime_->Errors().size(), 3u);
    for (const simd3d10::ErrorReport &e : runtime_->Errors())
        EXPECT_EQ(e.result, E_INVALIDARG);
    r.funcs.pfnDestroyCommandList(h, list);
    EXPECT_EQ(listMemory[2], 0u);
    // The relocated table becomes the current one.
    D3D10DDI_DEVICEFUNCS relocated = {};
    r.funcs.pfnRelocateDeviceFuncs(h, &relocated);
    EXPECT_EQ(DeviceAt(index)->currentFuncs, &relocated);
    r.funcs.pfnFlush(foreign);
    r.funcs.pfnDestroyDevice(foreign);
    // Neither call with the foreign handle had an effect: the real device is still the one live
    // device.
    EXPECT_EQ(drvLiveCount(kLiveDevice), 1u);
}

TEST_F(DeviceTest, OneQualityLevelForTheProfileAtTenOne)
{
    appData_[kProfMultisampleWord] = 1;
    PutAppDatabase();
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    // The hardware device answers 4 for these checks.
    const struct {
        UINT word;
        UINT answer, expected;
    } cases[] = {{0xA0002, 4, 1}, {0xA0002, 1, 1}, {0xA0002, 0, 0}, {0xA0001, 4, 4}};
    for (const auto &c : cases) {
        HRESULT result = E_FAIL;
        const int index = runtime_->CreateDevice(c.word, &result);
        ASSERT_EQ(result, S_OK);
        Device10 *device = DeviceAt(index);
        // A copy is patched, so the shared method table stays as it is for other devices.
        Hw10MethodTable methods = *device->hw->methods;
        // Static because the lambda has to convert to a plain function pointer and so cannot
        // capture; it is assigned anew for each case.
        static UINT answer;
        answer = c.answer;
        methods.slot[kHw10CheckMultisampleQualityLevels] = [](HardwareDevice10 *, const Hw10Args *args) {
            *reinterpret_cast<UINT *>(args->word[2]) = answer;
            return S_OK;
        };
        device->hw->methods = &methods;
        UINT levels = 0xFFFF;
        runtime_->Device(index).funcs.pfnCheckMultisampleQualityLevels(runtime_->Device(index).Handle(), 28,
                                                                       4, &levels);
        EXPECT_EQ(levels, c.expected) << c.word << " " << c.answer;
        // The patched copy is a local of this loop pass, so the device must be given its real
        // table back before it is destroyed.
        device->hw->methods = &kHw10Methods;
        runtime_->DestroyDevice(index);
    }
}

} // namespace
