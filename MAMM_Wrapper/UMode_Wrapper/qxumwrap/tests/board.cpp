// The board of the real-path tests.
#include "board.h"

#include <dlfcn.h>

#include "sim/board.h"
#include "sim/clock.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace board
{

int Start()
{
    simdxgk::Reset();
    simnt::ResetAll();
    static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
    int index = -1;
    if (!resident || simdxgk::LoadMiniport(QXKMD_PATH) != STATUS_SUCCESS ||
        simdxgk::BootBoard(1, &index) != STATUS_SUCCESS)
        return -1;
    return index;
}

bool WaitIdle(int index)
{
    constexpr uint64_t kFrame = 10000000 / 60;
    for (int i = 0; i < 20 && simdxgk::LastCompletedFence(index) != simdxgk::LastSubmittedFence(index); i++) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    return simdxgk::LastCompletedFence(index) == simdxgk::LastSubmittedFence(index);
}

std::string DriverKeyPath(int index)
{
    return simdxgk::DriverKeyPath(index);
}

std::string Stop()
{
    simdxgk::Unload();
    std::string leaks = simnt::LeakReport();
    simdxgk::Reset();
    simd3dkmt::Reset();
    return leaks;
}

} // namespace board
