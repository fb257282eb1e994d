#pragma once
// Every test starts on a machine fresh from power-on and must leave nothing
// behind.
#include <gtest/gtest.h>

#include "sim/nt_sim.h"

class NtTest : public ::testing::Test
{
  protected:
    void SetUp() override { simnt::ResetAll(); }
    void TearDown() override
    {
        EXPECT_EQ(simnt::LeakReport(), "");
        simnt::ResetAll();
    }
};
