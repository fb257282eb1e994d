#pragma once
// The simulated machine an application test program runs on: the kernel
// driver resident, a started board with the analogue CRT attached, a mode
// committed on source 0 and the desktop of that size. The test program
// defines QXKMD_PATH (the kernel driver) and QX_EDID_DIR (the CRT's EDID).
#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"

namespace simprogram
{

inline std::vector<uint8_t> CrtEdid()
{
    std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Boots the board into *index; seed runs once the board has started (its
// driver key exists) and before the display's paths are brought up.
template <typename Seed> void BootProgramBoard(int *index, unsigned width, unsigned height, Seed seed)
{
    static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(resident, nullptr);
    simd3dkmt::DisplayBoard board;
    board.deviceId = 0x6122;
    board.beforeStart = [](int started) { simd3dkmt::AttachBoardCrt(started, CrtEdid()); };
    ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, index), STATUS_SUCCESS);
    seed();
    ASSERT_EQ(simdxgk::BootVidPn(*index), STATUS_SUCCESS);
    simdxgk::SourceModeRequest mode;
    mode.width = width, mode.height = height;
    ASSERT_EQ(simdxgk::CommitSourceModes(*index, {{0, mode}}), STATUS_SUCCESS);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(*index));
    simdesktop::SetScreenSize(int(width), int(height));
}

} // namespace simprogram
