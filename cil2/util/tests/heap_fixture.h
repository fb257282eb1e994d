#pragma once
// Tests of the pools and allocators run on the private heap and check that
// everything they allocate is given back.
#include <gtest/gtest.h>
#include "os/os.h"
#include "sim/win32_sim.h"

class PrivateHeapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(&settings_), 0u);
        baseline_ = simwin32::HeapLiveBlocks(heap_);
    }
    void TearDown() override
    {
        EXPECT_EQ(LiveBlocks(), 0u) << "blocks left on the private heap";
        osDestroyHeap();
    }
    uint32_t LiveBlocks() const { return simwin32::HeapLiveBlocks(heap_) - baseline_; }

    HANDLE heap_ = nullptr;
    OsHeapSettings settings_{1, 0x200000, 0, &heap_};
    uint32_t baseline_ = 0;
};
