// The whole road through the stand-ins: the key option and the option words
// in the shared registry, the enciphered databases and the user file in the
// system directory, the running executable from the module stand-in.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include "options/reg_options.h"
#include "os/os.h"
#include "profdb.h"
#include "profile/profile_os.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

// The profile steps of an adapter open over the common layer's services:
// the database (a failed one is none here), the running application's
// record and its eight adapter settings. The Direct3D 9 driver runs them
// at OpenAdapter (and fails the open without a database; its own tests
// check that and its id rewrites).
struct AdapterProfile {
    __CilAppProfile *record = nullptr;
    uint32_t settings[8] = {};
};
HRESULT OpenAdapterProfile(AdapterProfile *out)
{
    *out = {};
    __CilProfileDb *db = nullptr;
    profLoadDatabase(nullptr, kProfAppDatabaseName, 0, &db);
    const HRESULT hr = profCreateRecord(db, &out->record);
    if (SUCCEEDED(hr))
        profReadAdapterSettings(db, out->record, out->settings);
    osFreeMem(db);
    return hr;
}
void CloseAdapterProfile(AdapterProfile *profile)
{
    osFreeMem(profile->record);
    profile->record = nullptr;
}

const char kDeviceKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{QX}\\0000";

class ProfileFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        sim::sandbox::Reset();
        sim::reg::Reset();
        ASSERT_EQ(osCreateHeap(&settings_), 0u);
        blocks_ = simwin32::HeapLiveBlocks(heap_);
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        simwin32::SetDisplayDevices(
            {{"\\\\.\\DISPLAY1", "Qx", DISPLAY_DEVICE_PRIMARY_DEVICE, "PCI\\VEN_1D17&DEV_61A5", kDeviceKey}});
        sim::reg::CreateKey(kDeviceKey);
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key_, &error)) << error;
        std::ifstream in(QX_PROJECT_KEY_FILE);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                keyText_ = line;
        sim::reg::SeedString(kDeviceKey, "QxGSZ_AppProfileKey", keyText_);
        simwin32::SetModulePath(u"c:\\games\\bin\\racer.exe");
    }
    void TearDown() override
    {
        EXPECT_EQ(simwin32::HeapLiveBlocks(heap_), blocks_) << "leaked heap blocks";
        EXPECT_EQ(simwin32::OpenHandleCount(), 0u);
        osDestroyHeap();
    }
    static void Put(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(sim::sandbox::HostPath(std::string("c:\\windows\\system32\\") + name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void PutDatabase(const char *name, const std::string &description)
    {
        profdb::Database db;
        std::string error;
        ASSERT_TRUE(profdb::ParseDescription(description, &db, &error)) << error;
        Put(name, profdb::BuildDatabaseFile(db, key_));
    }

    HANDLE heap_ = nullptr;
    OsHeapSettings settings_{1, 0x200000, 0, &heap_};
    uint32_t blocks_ = 0;
    profdb::Key key_;
    std::string keyText_;
};

// Listed, setting 0 forced off (code 2 -> 3), setting 3 code 4 -> 5.
const char kAppDatabase[] =
    "data-length 8\n"
    "app 185\n  name \"Racer\"\n  data 0 0x405\n  group\n    module \"bin\\racer.exe\"\n";

TEST_F(ProfileFiles, AdapterOpenReadsTheDatabaseAndTheUserFile)
{
    PutDatabase("QxApp.cfg", kAppDatabase);
    AdapterProfile adapter;
    ASSERT_EQ(OpenAdapterProfile(&adapter), S_OK);
    EXPECT_EQ(adapter.record->appId, 185u); // the driver tunes it as 183
    const uint32_t fromDatabase[8] = {3, 1, 1, 5, 2, 2, 3, 3};
    EXPECT_EQ(std::vector<uint32_t>(adapter.settings, adapter.settings + 8),
              std::vector<uint32_t>(fromDatabase, fromDatabase + 8));
    CloseAdapterProfile(&adapter);

    // A user application for the same executable wins.
    profdb::UserFile user;
    user.settingIds = {0, 1, 2, 3, 7, 10, 11, 13};
    user.apps.push_back({0x80000000, u"Mine", u"C:\\Games\\BIN\\RACER.EXE", {2, 2, 6, 7, 3, 3, 2, 12}});
    Put("QxUserApp.cfg", profdb::BuildUserFile(user));
    ASSERT_EQ(OpenAdapterProfile(&adapter), S_OK);
    EXPECT_EQ(adapter.settings[2], 6u);
    EXPECT_EQ(adapter.settings[7], 12u);

    // The settings reach the options of a device.
    CilOptionInputs in{};
    in.clientCode = kCilClientD3D9;
    in.chipCode = 14;
    in.gpuCount = 1;
    in.profile = adapter.record;
    auto options = std::make_unique<CilRegOptions>();
    cilReadRegOptions(options.get(), &in);
    cilReadSyncOptions(adapter.settings, options.get(), &in);
    EXPECT_EQ(options->QxGDW_D3D_MultiSampleCount, 8u);
    EXPECT_EQ(options->QxGDW_OGL_AnisotropicFilter, 16u);
    EXPECT_EQ(options->QxGDW_ForceVSyncOn, 1u);
    CloseAdapterProfile(&adapter);
}

TEST_F(ProfileFiles, NoKeyOrABadFileMeansNoDatabase)
{
    PutDatabase("QxApp.cfg", kAppDatabase);
    struct Case {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"no key option", [] { sim::reg::DeleteValue(kDeviceKey, "QxGSZ_AppProfileKey"); }},
        {"key too short",
         [] { sim::reg::SeedString(kDeviceKey, "QxGSZ_AppProfileKey", "0123456789abcdef"); }},
        {"another key",
         [] { sim::reg::SeedString(kDeviceKey, "QxGSZ_AppProfileKey", std::string(64, '7')); }},
        {"truncated file",
         [] {
             std::filesystem::resize_file(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), 40);
         }},
        {"missing file",
         [] { std::filesystem::remove(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::reg::SeedString(kDeviceKey, "QxGSZ_AppProfileKey", keyText_);
        PutDatabase("QxApp.cfg", kAppDatabase);
        c.spoil();
        __CilProfileDb *db = reinterpret_cast<__CilProfileDb *>(1);
        EXPECT_EQ(profLoadDatabase(nullptr, kProfAppDatabaseName, 0, &db), E_FAIL);
        EXPECT_EQ(db, nullptr);
        AdapterProfile adapter;
        ASSERT_EQ(OpenAdapterProfile(&adapter), S_OK);
        EXPECT_EQ(adapter.record->appId, 0u);
        EXPECT_EQ(adapter.settings[0], 1u); // the global record's defaults
        CloseAdapterProfile(&adapter);
    }
}

TEST_F(ProfileFiles, DeviceDatabaseGivesPerApplicationOptions)
{
    // Device data block: word 1 profile flags (bit 7: no depth compression).
    PutDatabase("QxDApp.cfg", "data-length 52\n"
                              "app 55\n  data 0 0x80\n  group\n    module \"racer.exe\"\n");
    __CilProfileDb *db = nullptr;
    ASSERT_EQ(profLoadDatabase(nullptr, kProfDeviceDatabaseName, 0, &db), S_OK);
    __CilAppProfile *record = nullptr;
    ASSERT_EQ(profCreateRecord(db, &record), S_OK);
    osFreeMem(db);
    EXPECT_EQ(record->appId, 55u);
    sim::reg::SeedDword(kDeviceKey, "QxGDW_D3D_TexKillOnAlphaBlend", 0);

    CilOptionInputs in{};
    in.clientCode = kCilClientD3D9;
    in.chipCode = 14;
    in.gpuCount = 1;
    in.profile = record;
    auto options = std::make_unique<CilRegOptions>();
    cilReadRegOptions(options.get(), &in);
    EXPECT_EQ(options->QxGDW_ZCompression, 0u);
    EXPECT_EQ(options->QxGDW_DirectSysmemAccess, 1u);
    EXPECT_EQ(options->QxGDW_D3D_TexKillOnAlphaBlend, 1u); // the id rule comes after the read
    osFreeMem(record);
}

} // namespace
