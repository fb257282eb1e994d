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

#include "clients/tests/client_fixture.h"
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

class DriverTest : public ClientBoardTest<simd3d9::Runtime>
{
  protected:
    static constexpr uint64_t kFrame = 10000000 / 60;
    static constexpr DWORD kAttach = 1, kDetach = 0; // DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH

    // The runtime sends the device its default states after creation; a
    // test of the driver's own creation state turns it off.
    bool runtimeDefaults_ = true;

    void SetUp() override
    {
        StartBoard();
        if (HasFatalFailure())
            return;
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
        ASSERT_NE(engine_, nullptr);
        SeedKey();
        if (HasFatalFailure())
            return;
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
        ExpectNothingLive();
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u);
        simhw::CommandEngine::ForgetFaults();
        simwin32::FailHeapAllocations(0, 0);
    }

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

    simhw::CommandEngine *engine_ = nullptr;
};
