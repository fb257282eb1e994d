#pragma once
// A started family-14 board (another chip where a test picks one, or a linked
// pair; the shared board helper) with
// the kernel driver loaded through the simulated graphics kernel, the
// profile key and a profile database in the system directory, and the test
// runtime driving the Direct3D 9 driver: by default the driver's code linked
// into the test (its module entry run as the loader would), or the
// deliverable loaded through LoadLibraryW. Every test ends with nothing live: no context,
// allocation or synchronisation object of the thunks, no heap block of the
// driver, no listed driver object, no engine fault.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "profdb.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/vertical_blank.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"
#include "wire/control_records.h"

// The runtime's primitive type of a triangle list.
constexpr uint32_t kTriangleList = 4;

class DriverTest : public ::testing::Test
{
  protected:
    static constexpr uint64_t kFrame = 10000000 / 60;
    static constexpr DWORD kAttach = 1, kDetach = 0; // DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH

    uint32_t links_ = 1;   // linked GPUs, before SetUp
    // The board's chip and its GART's entry format, before SetUp.
    uint16_t deviceId_ = 0x6122;
    simhw::GartFormat gartFormat_ = simhw::GartFormat::C;
    // Runs for each adapter before the board starts (monitors, a display).
    std::function<void(int index)> beforeStart_;
    bool database_ = true; // a "QxApp.cfg" with the application below
    // The runtime sends the device its default states after creation; a
    // test of the driver's own creation state turns it off.
    bool runtimeDefaults_ = true;

    // The application's profile: id and data words (1-2 flags, 9 multi-GPU).
    uint32_t appId_ = 7;
    std::vector<uint32_t> appData_ = std::vector<uint32_t>(12, 0);

    void SetUp() override
    {
        static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resident, nullptr);
        simd3dkmt::DisplayBoard board;
        board.links = links_;
        board.deviceId = deviceId_;
        board.gart = gartFormat_;
        board.beforeStart = beforeStart_;
        ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index_), STATUS_SUCCESS);
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
        ASSERT_NE(engine_, nullptr);
        SeedKey();
        if (links_ > 1) // the chain description the user-mode options read
            SeedOption("QxGDW_VISTA_CHAIN_INFO", links_ << 16 | 5);
        if (database_)
            PutAppDatabase();
        baselineBlocks_ = simwin32::TotalHeapLiveBlocks();
        DllMain(nullptr, kAttach, nullptr);
        runtime_ = new simd3d9::Runtime(index_, kCilCommandEndMarker);
        ASSERT_TRUE(runtime_->Ok());
        runtime_->UseEntry(OpenAdapter);
    }

    void TearDown() override
    {
        if (runtime_) {
            runtime_->DestroyDevice();
            runtime_->Close();
        }
        EXPECT_TRUE(WaitIdle());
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
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u);
        simhw::CommandEngine::ForgetFaults();
        simwin32::FailHeapAllocations(0, 0);
    }

    static std::string SystemFile(const char *name)
    {
        return sim::sandbox::HostPath(std::string("c:\\windows\\system32\\") + name);
    }
    static void Put(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(SystemFile(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void SeedKey()
    {
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key_, &error)) << error;
        std::ifstream in(QX_PROJECT_KEY_FILE);
        std::string line, text;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                text = line;
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey", text);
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

    // Before SetUp: a linked pair whose application asks for multi-GPU mode 1.
    void UseLinkedPairInMode1()
    {
        links_ = 2;
        appData_[9] = 1;
    }

    HRESULT OpenAndCreate(UINT flags = 1)
    {
        HRESULT status = runtime_->Open();
        if (FAILED(status))
            return status;
        runtime_->sendDefaultStates = runtimeDefaults_;
        return runtime_->CreateDevice(flags);
    }
    // The base set-up, the options seeded, then the adapter and device opened.
    // Callers that go on test HasFatalFailure() first.
    void SetUpOpened(const std::vector<std::pair<const char *, uint32_t>> &options = {})
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const auto &[name, value] : options)
            SeedOption(name, value);
        ASSERT_EQ(OpenAndCreate(), S_OK);
    }
    D3D9Device *Device() { return static_cast<D3D9Device *>(runtime_->DriverDevice()); }
    // The bytes of an allocation as the GPU sees them, read through a lock.
    std::vector<uint8_t> ReadAllocation(const CilAllocRecord &record)
    {
        std::vector<uint8_t> bytes(record.size);
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
        lock.flags = kMmLockReadOnly;
        EXPECT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        if (lock.cpu)
            std::memcpy(bytes.data(), lock.cpu, bytes.size());
        __MmUnlockRequest unlock = {1, &lock.record};
        EXPECT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);
        return bytes;
    }
    D3D9Adapter *Adapter() { return static_cast<D3D9Adapter *>(runtime_->DriverAdapter()); }

    // Sends a utility packet as a settings utility in its own process does:
    // the adapter opened from the display's device context, the escape, the
    // close. The packet's result word, bit 30 removed.
    uint32_t UtilityEscape(HANDLE process, QxgmUtilPacket *packet) const
    {
        simnt::SwitchProcess(process);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        packet->Tag = QXGM_UTIL_TAG;
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = open.hAdapter;
        escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
        escape.pPrivateDriverData = packet;
        escape.PrivateDriverDataSize = sizeof *packet;
        EXPECT_EQ(D3DKMTEscape(&escape), STATUS_SUCCESS);
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        simnt::SwitchProcess(simnt::SystemProcessId());
        EXPECT_NE(packet->FunctionCode & QXGM_UTIL_RESULT_BIT, 0u);
        return packet->FunctionCode & ~QXGM_UTIL_RESULT_BIT;
    }

    // The class 1 codes of the escapes sent, in order.
    std::vector<uint32_t> ClassOneCodes() const
    {
        std::vector<uint32_t> codes;
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            if (e.size == QXGM_ESCAPE_RECORD_SIZE && e.words.size() == 10 && e.words[0] == 1)
                codes.push_back(e.words[1]);
        return codes;
    }
    const simd3d9::EscapeEntry *FindEscape(uint32_t code) const
    {
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            if (e.size == QXGM_ESCAPE_RECORD_SIZE && e.words.size() == 10 && e.words[0] == 1 &&
                e.words[1] == code)
                return &e;
        return nullptr;
    }

    int index_ = -1;
    simhw::CommandEngine *engine_ = nullptr;
    simd3d9::Runtime *runtime_ = nullptr;
    profdb::Key key_{};
    uint32_t baselineBlocks_ = 0;
};
