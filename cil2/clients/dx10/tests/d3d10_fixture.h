#pragma once
// A started family-14 board (the shared board helper) with the kernel driver,
// the profile key and a profile database in the system directory, and the
// test runtime driving the Direct3D 10 driver: by default the driver's code
// linked into the test (its module entry run as the loader would), or the
// deliverable loaded through LoadLibraryW. Every test ends with nothing
// live: no kernel device, context, allocation or synchronisation object of
// the thunks, no heap block of the driver, no listed driver object, no
// guard of the runtime's memory written.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ddi/d3d10_device.h"
#include "device/hw_device10.h"
#include "profdb.h"
#include "sim/clock.h"
#include "sim/d3d10_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_capture.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"
#include "wire/control_records.h"

inline std::u16string Wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

class D3D10Test : public ::testing::Test
{
  protected:
    static constexpr DWORD kAttach = 1, kDetach = 0;

    bool database_ = true; // before SetUp
    uint32_t links_ = 1;   // before SetUp: the board's linked adapters
    std::function<void(int index)> beforeStart_; // before the board starts (a display attached)
    uint32_t appId_ = 7;
    std::vector<uint32_t> appData_ = std::vector<uint32_t>(12, 0);

    void SetUp() override
    {
        static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resident, nullptr);
        simd3dkmt::DisplayBoard board;
        board.beforeStart = beforeStart_;
        board.links = links_;
        ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index_), STATUS_SUCCESS);
        driverKey_ = simd3dkmt::BoardDriverKey(index_);
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key_, &error)) << error;
        sim::reg::SeedString(driverKey_, "QxGSZ_AppProfileKey", profdb::KeyText(key_));
        if (database_)
            PutAppDatabase();
        sim::debug::Clear();
        baselineBlocks_ = simwin32::TotalHeapLiveBlocks();
        DllMain(nullptr, kAttach, nullptr);
        runtime_ = new simd3d10::Runtime(index_, kCilCommandEndMarker);
        ASSERT_TRUE(runtime_->Ok());
        runtime_->UseEntries(OpenAdapter10, OpenAdapter10_2);
    }

    void TearDown() override
    {
        if (runtime_) {
            runtime_->Close();
            EXPECT_TRUE(WaitIdle());
            EXPECT_EQ(runtime_->Breaches(), std::vector<std::string>{});
            EXPECT_EQ(runtime_->Kernel().Breaches(), std::vector<std::string>{});
        }
        EXPECT_EQ(drvLiveCount(kLiveAdapter), 0u);
        EXPECT_EQ(drvLiveCount(kLiveDevice), 0u);
        delete runtime_;
        runtime_ = nullptr;
        DllMain(nullptr, kDetach, nullptr);
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
        simwin32::FailHeapAllocations(0, 0);
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
    }

    static std::string SystemFile(const char *name)
    {
        // Appended rather than concatenated: g++ 12 at -O3 warns falsely on
        // the moved temporary of operator+.
        std::string path = "c:\\windows\\system32\\";
        path += name;
        return sim::sandbox::HostPath(path);
    }
    void PutAppDatabase()
    {
        profdb::Database db;
        db.dataLength = uint32_t(appData_.size() * 4);
        profdb::App app;
        app.id = appId_;
        app.hasData = true;
        app.data = appData_;
        app.groups = {{profdb::Condition{0, u"app.exe"}}};
        db.apps.push_back(app);
        const std::vector<uint8_t> bytes = profdb::BuildDatabaseFile(db, key_);
        std::ofstream(SystemFile("QxApp.cfg"), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    void SeedOption(const char *name, uint32_t value) { sim::reg::SeedDword(driverKey_, name, value); }

    // Rewrites the adapter record the driver receives.
    void AnswerDeviceId(uint16_t id, uint32_t osVersion = 0, uint32_t linked = 0)
    {
        runtime_->adapterAnswer = [=](void *data, UINT size, HRESULT answer) {
            if (size == sizeof(QxgmUmdAdapterInfo)) {
                auto *info = static_cast<QxgmUmdAdapterInfo *>(data);
                info->Identity.DeviceId = id;
                if (osVersion)
                    info->OsVersion = osVersion;
                if (linked)
                    info->LinkedAdapters = linked;
            }
            return answer;
        };
    }

    bool WaitIdle(int frames = 20) { return simd3dkmt::BoardWaitIdle(index_, frames); }

    // Opens with OpenAdapter10_2 and creates one device; its index or -1.
    int OpenAndCreate(UINT interfaceVersion = 0xA0001, HRESULT *result = nullptr)
    {
        HRESULT local;
        HRESULT &r = result ? *result : local;
        r = runtime_->Open(interfaceVersion, 0x40000, true);
        if (FAILED(r))
            return -1;
        return runtime_->CreateDevice(interfaceVersion, &r);
    }
    Device10 *DeviceAt(int index)
    {
        return reinterpret_cast<Device10 *>(runtime_->Device(index).memory.data());
    }
    Adapter10 *Adapter() { return static_cast<Adapter10 *>(runtime_->DriverAdapter().pDrvPrivate); }

    // The class 1 codes of the escapes sent, in order.
    std::vector<uint32_t> ClassOneCodes() const
    {
        std::vector<uint32_t> codes;
        for (const simd3d10::EscapeEntry &e : runtime_->Escapes())
            if (e.size == QXGM_ESCAPE_RECORD_SIZE && e.words.size() == 10 && e.words[0] == 1)
                codes.push_back(e.words[1]);
        return codes;
    }
    const simd3d10::EscapeEntry *FindEscape(uint32_t code) const
    {
        for (const simd3d10::EscapeEntry &e : runtime_->Escapes())
            if (e.size == QXGM_ESCAPE_RECORD_SIZE && e.words.size() == 10 && e.words[0] == 1 &&
                e.words[1] == code)
                return &e;
        return nullptr;
    }

    int index_ = -1;
    std::string driverKey_;
    profdb::Key key_{};
    simd3d10::Runtime *runtime_ = nullptr;
    uint32_t baselineBlocks_ = 0;
};
