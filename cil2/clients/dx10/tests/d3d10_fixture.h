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

#include "clients/tests/client_fixture.h"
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

class D3D10Test : public ClientBoardTest<simd3d10::Runtime>
{
  protected:
    static constexpr DWORD kAttach = 1, kDetach = 0;

    void SetUp() override
    {
        StartBoard();
        if (HasFatalFailure())
            return;
        driverKey_ = simd3dkmt::BoardDriverKey(index_);
        SeedKey();
        if (HasFatalFailure())
            return;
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
        ExpectNothingLive();
        simwin32::FailHeapAllocations(0, 0);
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
    }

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

    std::string driverKey_;
};
