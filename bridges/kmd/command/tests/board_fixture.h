#pragma once
// A started board with its engine: the driver loaded through the simulated
// graphics kernel, the video BIOS answering the memory query, and video
// memory laid out.
#include <cstring>
#include <vector>
#include <qxbios/script.h>

#include "core/tests/kmd_fixture.h"

struct BoardSetup {
    USHORT deviceId = 0x9045; // family 13
    UCHAR revision = 1;
    bool simulator = false;
    uint32_t videoMemory = 64u << 20;
    bool commandEngine = true;
    USHORT subsystemVendorId = 0;
};

class BoardTest : public KmdTest
{
  protected:
    // Adds the board; the caller starts it (after seeding what it needs).
    int AddBoard(const BoardSetup &board = {})
    {
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = board.deviceId;
        setup.hardware.revision = board.revision;
        setup.hardware.subsystemVendorId = board.subsystemVendorId;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.legacyVga = simdxgk::AdapterCount() == 0;
        setup.hardware.frameBufferBarSize = board.videoMemory;
        setup.hardware.videoMemorySize = board.videoMemory;
        setup.commandEngine = board.commandEngine;
        int a = Add(setup);
        QxgmInt10Registers answer = {};
        answer.Eax = 0x4F;
        answer.Ecx = 3;
        answer.Esi = 0x00230000 | (board.videoMemory >> 16);
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        // Memory window A 4 MB below the top: the BIOS keeps those.
        const uint32_t window = board.videoMemory - (4u << 20);
        simdxgk::Hardware(a)->PokeGroup(1, 0x94, (uint8_t)(((window >> 25) & 7) << 5));
        simdxgk::Hardware(a)->PokeGroup(1, 0x98, (uint8_t)(window >> 17));
        if (board.simulator)
            SeedDriverDword(a, "QxGDW_QTDriverEnable", 1);
        return a;
    }

    int StartBoard(const BoardSetup &board = {})
    {
        Load();
        int a = AddBoard(board);
        EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
        return a;
    }

    // Dword i of local video memory as the adapter holds it.
    static uint32_t LocalDword(int a, uint32_t offset)
    {
        uint32_t value;
        std::memcpy(&value, simdxgk::Hardware(a)->VideoMemory() + offset, 4);
        return value;
    }
};
