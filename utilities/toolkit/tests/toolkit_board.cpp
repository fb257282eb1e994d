// The escape tests' board (toolkit_board.h).
#include "toolkit_board.h"

#include <dlfcn.h>

#include "sim/board.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace toolkitboard
{

int Start(const char *miniportPath, unsigned minorVersion)
{
    // Kept loaded across boots, so each boot starts the same driver image.
    static void *const resident = dlopen(miniportPath, RTLD_NOW | RTLD_LOCAL);
    if (!resident)
        return -1;
    simdxgk::Reset();
    simnt::ResetAll();
    simd3dkmt::Reset();
    simwin32::Reset();
    sim::reg::Reset();
    sim::sandbox::Reset();
    simnt::SetVersion(6, minorVersion, minorVersion ? 7600 : 6002);
    int index = -1;
    if (simdxgk::LoadMiniport(miniportPath) != STATUS_SUCCESS || simdxgk::BootBoard(1, &index) != STATUS_SUCCESS)
        return -1;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    return index;
}

std::string Stop()
{
    simdxgk::Unload();
    std::string leaks = simnt::LeakReport();
    simdxgk::Reset();
    simd3dkmt::Reset();
    return leaks;
}

} // namespace toolkitboard
