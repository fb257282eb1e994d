#pragma once
// A started adapter of a chosen device ID with its video-BIOS library, for
// the command path and the interrupt tests.
#include <vector>

#include "core/tests/kmd_fixture.h"
#include "sim/adapter.h"

class RenderPathTest : public KmdTest
{
  protected:
    // Starts one adapter (0x9045: family 13 through the command port;
    // 0x6122: family 14 with the register ring).
    int Start(uint16_t deviceId = 0x9045)
    {
        Load();
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = deviceId;
        setup.hardware.revision = 1;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.videoMemorySize = 64u << 20;
        index_ = Add(setup);
        EXPECT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        adapter_ = Context(index_);
        hw_ = simdxgk::Hardware(index_);
        return index_;
    }

    int index_ = -1;
    QxgmAdapter *adapter_ = nullptr;
    simhw::Adapter *hw_ = nullptr;
};
