#pragma once
// A started adapter of a chosen device ID with its video-BIOS library, for
// the command path and the interrupt tests.
#include <vector>

#include "core/tests/kmd_fixture.h"
#include "sim/adapter.h"

class RenderPathTest : public KmdTest
{
  protected:
    static std::vector<uint8_t> Rom()
    {
        std::vector<uint8_t> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = 0xAA;
        rom[2] = 0x40;
        uint8_t sum = 0;
        for (uint8_t v : rom)
            sum = static_cast<uint8_t>(sum + v);
        rom[0x7FFF] = static_cast<uint8_t>(0x100 - sum);
        return rom;
    }

    // Starts one adapter (0x9045: family 13 through the command port;
    // 0x6122: family 14 with the register ring).
    int Start(uint16_t deviceId = 0x9045)
    {
        Load();
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = deviceId;
        setup.hardware.revision = 1;
        setup.hardware.rom = Rom();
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
