// Opening and closing an adapter through the test runtime: the two exports,
// the interface and build checks, the excluded chip block, the profile
// files, the supported versions, the caps, the device size and the handle
// checks; the deliverable loaded as the runtime loads it.
#include "d3d10_fixture.h"

namespace
{

using AdapterTest = D3D10Test;

// One row of the open table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct OpenCase {
    const char *name;
    bool second; // OpenAdapter10_2
    UINT interfaceVersion, version;
    HRESULT expected;
};

// Joins the runtime fixture with the parameter, so every row starts from a new fixture and its own
// heap baseline.
class AdapterOpenTest : public D3D10Test, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(AdapterOpenTest, OpensByInterfaceAndBuild)
{
    const OpenCase &c = GetParam();
    EXPECT_EQ(runtime_->Open(c.interfaceVersion, c.version, c.second), c.expected);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(Adapter()->tag, kAdapter10Tag);
        EXPECT_EQ(Adapter()->openKind, c.second ? kOpenKind10_2 : kOpenKind10);
        EXPECT_EQ(Adapter()->deviceIdWord, 0x612Fu);
        // OpenAdapter10 fills three entries, OpenAdapter10_2 five.
        EXPECT_NE(runtime_->AdapterFuncs().pfnCloseAdapter, nullptr);
        // pfnGetCaps is one of the entries that only OpenAdapter10_2 fills, so its presence tells
        // which export did the work.
        EXPECT_EQ(runtime_->AdapterFuncs().pfnGetCaps != nullptr, c.second);
    } else {
        // A refused open must leave no trace: no adapter handle, no function entry and no heap
        // block beyond the baseline.
        EXPECT_EQ(runtime_->DriverAdapter().pDrvPrivate, nullptr);
        EXPECT_EQ(runtime_->AdapterFuncs().pfnCreateDevice, nullptr);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
    }
}

// The build sits in the upper half of the version word: 0x30000 is build 3 and 0x40000 is build 4.
// The rows test both sides of each limit, 4 for interface 0xA0001 and 1 for 0xA0002. The word
// 0xB000A is refused by OpenAdapter10 and accepted by OpenAdapter10_2, which takes even 0x12345.
INSTANTIATE_TEST_SUITE_P(Cases, AdapterOpenTest,
                         ::testing::Values(OpenCase{"TenZeroBuild3", false, 0xA0001, 0x30000, E_NOTIMPL},
                                           OpenCase{"TenZeroBuild4", false, 0xA0001, 0x40000, S_OK},
                                           OpenCase{"TenOneBuild0", false, 0xA0002, 0x00000, E_NOTIMPL},
                                           OpenCase{"TenOneBuild1", false, 0xA0002, 0x10000, S_OK},
                                           OpenCase{"ElevenThroughTen", false, 0xB000A, 0x20000, E_NOTIMPL},
                                           OpenCase{"SecondAnyWord", true, 0x12345, 0, S_OK},
                                           OpenCase{"SecondEleven", true, 0xB000A, 0x20000, S_OK}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(AdapterTest, TheExcludedBlockIsRefusedOnTenOneOnly)
{
    // The excluded block covers sixteen device ids, and the low digits 0, 7 and F try both ends
    // and the middle.
    for (uint16_t low : {0x0, 0x7, 0xF}) {
        AnswerDeviceId(uint16_t(kD3D10ChipConfig.excludedFromTenOne | low));
        EXPECT_EQ(runtime_->Open(0xA0002, 0x10000, true), E_NOTIMPL) << low;
        EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
    }
    // The last excluded id is still the one answered here, so this shows that only the 0xA0002
    // interface is refused on it.
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    EXPECT_EQ(runtime_->Close(), S_OK);
    // The next block is not excluded.
    AnswerDeviceId(uint16_t(kD3D10ChipConfig.excludedFromTenOne + 0x10));
    EXPECT_EQ(runtime_->Open(0xA0002, 0x10000, true), S_OK);
}

TEST_F(AdapterTest, NoDatabaseFailsTheOpenAndHoldsNothing)
{
    // The file must be gone before the open, which is when the database is needed.
    std::filesystem::remove(SystemFile("QxApp.cfg"));
    EXPECT_EQ(runtime_->Open(0xA0001, 0x40000, true), E_FAIL);
    EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
}

TEST_F(AdapterTest, TheUserFileGivesTheSettingsAndTheDescriptorNamesIt)
{
    const WCHAR *name = nullptr;
    const __CilSettingDescriptor *descriptor = profUserFileDescriptor(&name);
    EXPECT_EQ(std::u16string(name), u"QxUserApp.cfg");
    EXPECT_EQ(descriptor->userFileKind, 0x10100u);
    // The order of these ids matters as well as the set, because the settings below are looked up
    // by position in this list.
    EXPECT_EQ(std::vector<uint32_t>(descriptor->ids, descriptor->ids + 8),
              (std::vector<uint32_t>{0, 1, 2, 3, 7, 10, 11, 13}));
    profdb::UserFile user;
    user.settingIds = {0, 1, 2, 3, 7, 10, 11, 13};
    // The eight values stand in the order of settingIds. Position 2 is id 2 with value 6, and
    // position 7 is id 13 with value 12. The adapter's settings are indexed by position, so
    // settings[7] is 12, while id 7 is at position 4 with value 3.
    user.apps.push_back({0x80000000, u"Mine", u"C:\\APP\\App.exe", {2, 2, 6, 7, 3, 3, 2, 12}});
    const std::vector<uint8_t> bytes = profdb::BuildUserFile(user);
    std::ofstream(SystemFile("QxUserApp.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    EXPECT_EQ(Adapter()->settings[2], 6u);
    EXPECT_EQ(Adapter()->settings[7], 12u);
}

TEST_F(AdapterTest, TheProfileRecordLosesFourWords)
{
    // Each word under test starts with a value of its own, such as 0x33 in word 3, so a zero read
    // later proves that the open cleared it. Words 5 and 9 show that their neighbours survive.
    appData_ = {0, 0, 0, 0x33, 0x44, 0x55, 0, 0x77, 0x88, 0x99, 0, 0};
    PutAppDatabase();
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    const __CilAppProfile *profile = Adapter()->profile;
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->appId, 7u);
    for (uint32_t word : {3u, 4u, 7u, 8u})
        EXPECT_EQ(profRecordWord(profile, word), 0u) << word;
    EXPECT_EQ(profRecordWord(profile, 5), 0x55u);
    EXPECT_EQ(profRecordWord(profile, 9), 0x99u);
}

TEST_F(AdapterTest, SupportedVersionsCountsAndCopiesTwelve)
{
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    // A null array only asks for the count.
    UINT32 count = 0;
    EXPECT_EQ(runtime_->GetSupportedVersions(&count, nullptr), S_OK);
    EXPECT_EQ(count, 12u);
    // One entry more than the twelve versions, all preset, so a write past the end or on a refused
    // call would show.
    std::vector<UINT64> versions(13, 0x5A5A);
    count = 11;
    // 0x8007007A is the HRESULT of ERROR_INSUFFICIENT_BUFFER. An array one entry short is refused
    // as a whole: the count stays 11 and nothing is copied.
    EXPECT_EQ(runtime_->GetSupportedVersions(&count, versions.data()), HRESULT(0x8007007A));
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(versions[0], 0x5A5Au);
    // A larger array is accepted, and the count comes down to the number of entries written.
    count = 13;
    EXPECT_EQ(runtime_->GetSupportedVersions(&count, versions.data()), S_OK);
    EXPECT_EQ(count, 12u);
    // Each entry holds the interface in its upper 32 bits and the version in its lower 32.
    // 0xA000100040000 is interface 0xA0001 with version 0x40000, the pair most tests here open
    // with.
    const std::vector<UINT64> expected = {0xA000100040000, 0xA000200010000, 0xB000A00020000, 0xA000000000000,
                                          0xA000600000000, 0xA000700000000, 0xA000300000000, 0xA000400000000,
                                          0xB000900020000, 0xA000900000000, 0xA000A00000000, 0xB000B00020000};
    EXPECT_EQ(std::vector<UINT64>(versions.begin(), versions.begin() + 12), expected);
    EXPECT_EQ(versions[12], 0x5A5Au);
    EXPECT_EQ(runtime_->GetSupportedVersions(nullptr, versions.data()), E_INVALIDARG);
}

TEST_F(AdapterTest, CapsByTypeSizeAndChip)
{
    struct Case {
        UINT type, size;
        HRESULT result;
        uint32_t extended, other;
    };
    // The last two columns are the answers for the chip of the first pass and for device id
    // 0x6132. A wrong size gives E_UNEXPECTED and an unknown type gives E_NOTIMPL.
    const Case cases[] = {{0x80, 4, S_OK, 1, 1},         {0x81, 4, S_OK, 3, 0},
                          {0x82, 4, S_OK, 7, 3},         {0x80, 8, E_UNEXPECTED, 0, 0},
                          {0x82, 2, E_UNEXPECTED, 0, 0}, {0x83, 4, E_NOTIMPL, 0, 0}};
    for (bool extended : {true, false}) {
        if (!extended)
            AnswerDeviceId(0x6132);
        ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
        for (const Case &c : cases) {
            // The second word guards the end of the four-byte answer. It must survive the accepted
            // calls and also the refused one that claims eight bytes.
            uint32_t value[2] = {0xEEEE, 0xEEEE};
            EXPECT_EQ(runtime_->GetCaps(c.type, value, c.size), c.result) << c.type;
            EXPECT_EQ(value[0], c.result == S_OK ? (extended ? c.extended : c.other) : 0xEEEEu) << c.type;
            EXPECT_EQ(value[1], 0xEEEEu);
        }
        EXPECT_EQ(runtime_->GetCaps(0x80, nullptr, 4), E_INVALIDARG);
        ASSERT_EQ(runtime_->Close(), S_OK);
    }
}

TEST_F(AdapterTest, DeviceSizeFollowsTheGpuCount)
{
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    EXPECT_EQ(runtime_->DeviceSize(), 34320u);
    ASSERT_EQ(runtime_->Close(), S_OK);
    // Two linked GPUs with an application that asks for linked mode 1.
    appData_[kProfLinkedGpuWord] = 1;
    PutAppDatabase();
    AnswerDeviceId(0x6122, 0, 2);
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    EXPECT_EQ(Adapter()->gpuCount, 2u);
    // The two-GPU device takes 1936 bytes more than the 34320 of the single one.
    EXPECT_EQ(runtime_->DeviceSize(), 36256u);
}

TEST_F(AdapterTest, BadRecordsAndHandlesAreRefusedWithoutWrites)
{
    D3D10DDIARG_OPENADAPTER open = {};
    D3D10_2DDI_ADAPTERFUNCS funcs = {};
    EXPECT_EQ(OpenAdapter10(nullptr), E_INVALIDARG);
    EXPECT_EQ(OpenAdapter10_2(nullptr), E_INVALIDARG);
    open.pAdapterFuncs_2 = &funcs; // no adapter callbacks
    EXPECT_EQ(OpenAdapter10_2(&open), E_INVALIDARG);
    EXPECT_EQ(open.hAdapter.pDrvPrivate, nullptr);
    EXPECT_EQ(funcs.pfnCreateDevice, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);

    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    D3D10_2DDI_ADAPTERFUNCS &f = runtime_->AdapterFuncs();
    // Seventeen words put the tag in word 16, at byte offset 64. The record is refused all the
    // same, so a matching tag alone does not make a handle valid.
    uint32_t stale[17] = {};
    stale[16] = kAdapter10Tag; // a foreign record with the right tag
    for (void *handle : {static_cast<void *>(nullptr), static_cast<void *>(stale)}) {
        const D3D10DDI_HADAPTER h = {handle};
        UINT32 count = 0;
        // This entry returns a size and not an HRESULT, so 0xFFFFFFFF is its way to report
        // failure.
        EXPECT_EQ(f.pfnCalcPrivateDeviceSize(h, nullptr), SIZE_T(0xFFFFFFFF));
        EXPECT_EQ(f.pfnCreateDevice(h, nullptr), E_INVALIDARG);
        EXPECT_EQ(f.pfnCloseAdapter(h), E_INVALIDARG);
        EXPECT_EQ(f.pfnGetSupportedVersions(h, &count, nullptr), E_INVALIDARG);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(f.pfnGetCaps(h, nullptr), E_INVALIDARG);
    }
    // A closed adapter is gone.
    const D3D10DDI_HADAPTER closed = runtime_->DriverAdapter();
    ASSERT_EQ(runtime_->Close(), S_OK);
    EXPECT_EQ(f.pfnCloseAdapter(closed), E_INVALIDARG);
}

TEST_F(AdapterTest, TheDeliverableLoadsWithItsTwoExports)
{
    // A second runtime that loads the built module from its path, so the exports are found by name
    // and not through the linker.
    simd3d10::Runtime loaded(index_, kCilCommandEndMarker);
    ASSERT_EQ(loaded.Load(Wide(QXD3D10_PATH)), S_OK);
    ASSERT_NE(loaded.Module(), nullptr);
    EXPECT_TRUE(simwin32::ThreadCallsDisabled(loaded.Module()));
    for (const char *name : {"OpenAdapter10", "OpenAdapter10_2"})
        EXPECT_NE(loaded.Export(name), nullptr) << name;
    // Internal names and the older OpenAdapter must not be visible outside the module.
    for (const char *name : {"OpenAdapter", "DllMain", "InitDevice10", "SendEscape"})
        EXPECT_EQ(loaded.Export(name), nullptr) << name;
    ASSERT_EQ(loaded.Open(0xA0001, 0x40000, false), S_OK);
    HRESULT result = E_FAIL;
    const int device = loaded.CreateDevice(0xB000A, &result);
    ASSERT_EQ(result, S_OK);
    // Counts the device table entries the driver wrote for interface 0xB000A, so adding or
    // dropping an entry there changes this number.
    EXPECT_EQ(loaded.WrittenEntries(device), 150u);
    // The device goes first, then the adapter, then the module, as each one depends on the next.
    loaded.DestroyDevice(device);
    EXPECT_EQ(loaded.Close(), S_OK);
    loaded.Unload();
}

} // namespace
