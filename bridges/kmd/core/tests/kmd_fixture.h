#pragma once
// A simulated machine with the driver loaded through the simulated graphics
// kernel. Every test ends with nothing left over: no pool block, handle,
// mapping or request of the driver outlives the adapters it made.
#include <gtest/gtest.h>

#include <string>

#include "command/device.h"
#include "command/engine.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "command/video.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"
#include "memory/gart.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

class KmdTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdxgk::Reset();
        simnt::ResetAll();
        QxgmNextChainUid = 0;
    }

    void TearDown() override
    {
        simdxgk::Unload();
        EXPECT_EQ(QxgmAdapterCount, 0u);
        EXPECT_EQ(QxgmFirstStartedAdapter, nullptr);
        EXPECT_EQ(simdxgk::LiveMappingCount(), 0u);
        EXPECT_EQ(simnt::LeakReport(), "");
        // A packet the simulated command engine could not execute fails the test.
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u);
        simhw::CommandEngine::ForgetFaults();
        simdxgk::Reset();
    }

    // Loads the driver; the table is registered with the graphics kernel.
    void Load() { ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS); }

    int Add(const simdxgk::AdapterSetup &setup = {})
    {
        int index = simdxgk::AddAdapter(setup);
        EXPECT_GE(index, 0);
        return index;
    }

    static QxgmAdapter *Context(int index)
    {
        return static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    }

    static void SeedDriverDword(int index, const std::string &name, uint32_t value)
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index), name, value);
    }
};
