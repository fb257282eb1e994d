#pragma once
// What a test reads of the Direct3D 9 application runtime: how many calls
// of the driver's device entries it has made in this process, so that a
// refused call can be seen not to reach the driver.
#include <cstdint>

#include "sim/export.h"

namespace simd3d9
{

SIM_API uint32_t ApplicationDdiCalls();

} // namespace simd3d9
