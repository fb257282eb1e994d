#pragma once
// The stand-in of "dwmapi.dll" (LoadLibraryA maps the name to it): its two
// composition functions, exported by name, over a state a test sets; every
// call is recorded in order. Reset() puts composition on and forgets the calls.
#include <cstdint>
#include <vector>

#include "sim/export.h"

namespace simdwm
{

// On, off, or both functions failing with E_FAIL.
enum class Composition { On, Off, Failing };
struct DwmCall {
    enum Function { IsEnabled, Enable } function;
    uint32_t action; // DwmEnableComposition's argument
};

SIM_API void SetComposition(Composition composition);
SIM_API Composition CurrentComposition();
SIM_API const std::vector<DwmCall> &Calls();
SIM_API void Reset();

} // namespace simdwm
