#pragma once
// What the Direct3D 9 and Direct3D 10 drivers' test fixtures share: a board
// started through the shared board helper with the kernel driver, the
// profile key in the display's driver key and a profile database in the
// system directory, the runtime stand-in the fixture drives the driver
// through, and the checks that nothing of the thunks, the driver's heap or
// the common layer outlived a test. Each fixture starts its driver and its
// runtime itself and ends them in its own order.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/device.h"
#include "profdb.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "wire/control_records.h"

template <typename Runtime> class ClientBoardTest : public ::testing::Test
{
  protected:
    using EscapeEntry = typename std::decay_t<decltype(std::declval<Runtime &>().Escapes())>::value_type;

    // Before SetUp: the board's linked adapters, its chip and its GART's
    // entry format, and what runs for each adapter before the board starts
    // (monitors, a display).
    uint32_t links_ = 1;
    uint16_t deviceId_ = 0x6122;
    simhw::GartFormat gartFormat_ = simhw::GartFormat::C;
    std::function<void(int index)> beforeStart_;
    // A "QxApp.cfg" with the application below: its id and data words (1-2
    // flags, 9 multi-GPU).
    bool database_ = true;
    uint32_t appId_ = 7;
    std::vector<uint32_t> appData_ = std::vector<uint32_t>(12, 0);

    // The board started and its index kept; the kernel driver stays loaded
    // for the process (loaded and unloaded per test under the sanitizer, it
    // would leave address space behind each time).
    void StartBoard()
    {
        static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resident, nullptr);
        simd3dkmt::DisplayBoard board;
        board.links = links_;
        board.deviceId = deviceId_;
        board.gart = gartFormat_;
        board.beforeStart = beforeStart_;
        ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index_), STATUS_SUCCESS);
    }
    // The project's key, read from its file, as the driver's option.
    void SeedKey()
    {
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key_, &error)) << error;
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey", profdb::KeyText(key_));
    }

    static std::string SystemFile(const char *name)
    {
        // Appended rather than concatenated: g++ 12 at -O3 warns falsely on
        // the moved temporary of operator+.
        std::string path = "c:\\windows\\system32\\";
        path += name;
        return sim::sandbox::HostPath(path);
    }
    static void Put(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(SystemFile(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The database: the running executable ("c:\app\app.exe") is appId_.
    // The adapter reads "QxApp.cfg", the common layer's device "QxDApp.cfg".
    void PutAppDatabase(const char *name = "QxApp.cfg")
    {
        profdb::Database db;
        db.dataLength = uint32_t(appData_.size() * 4);
        profdb::App app;
        app.id = appId_;
        app.hasData = true;
        app.data = appData_;
        app.groups = {{profdb::Condition{0, u"app.exe"}}};
        db.apps.push_back(app);
        Put(name, profdb::BuildDatabaseFile(db, key_));
    }
    void SeedOption(const char *name, uint32_t value)
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    }

    // Every engine of the board (both of a linked pair) has completed.
    bool WaitIdle(int frames = 20) { return simd3dkmt::BoardWaitIdle(index_, frames); }

    // No context, allocation or synchronisation object of the thunks, no
    // heap block beyond those live before the driver started, no attached
    // common-layer device.
    void ExpectNothingLive() const
    {
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
    }

    // The class 1 codes of the escapes sent, in order.
    std::vector<uint32_t> ClassOneCodes() const
    {
        std::vector<uint32_t> codes;
        for (const EscapeEntry &e : runtime_->Escapes())
            if (IsClassOne(e))
                codes.push_back(e.words[1]);
        return codes;
    }
    // The first escape of class 1 with the code, or null.
    const EscapeEntry *FindEscape(uint32_t code) const
    {
        for (const EscapeEntry &e : runtime_->Escapes())
            if (IsClassOne(e) && e.words[1] == code)
                return &e;
        return nullptr;
    }

    int index_ = -1;
    Runtime *runtime_ = nullptr;
    profdb::Key key_{};
    uint32_t baselineBlocks_ = 0;

  private:
    static bool IsClassOne(const EscapeEntry &e)
    {
        return e.size == QXGM_ESCAPE_RECORD_SIZE && e.words.size() == 10 && e.words[0] == 1;
    }
};
