// The desktop window manager's composition switch ("dwmapi.dll"): whether
// composition is on, and a request to switch it, as a test sets them; every
// call is recorded.
#include "sim/dwmapi_sim.h"
#include "windows.h"

namespace simdwm
{
namespace
{

struct DwmState {
    Composition composition = Composition::On;
    std::vector<DwmCall> calls;
};

DwmState &State()
{
    static DwmState state;
    return state;
}

} // namespace

void SetComposition(Composition composition)
{
    State().composition = composition;
}

Composition CurrentComposition()
{
    return State().composition;
}

const std::vector<DwmCall> &Calls()
{
    return State().calls;
}

void Reset()
{
    State() = DwmState{};
}

} // namespace simdwm

extern "C" {

SIM_API HRESULT WINAPI DwmIsCompositionEnabled(BOOL *pfEnabled)
{
    simdwm::DwmState &s = simdwm::State();
    s.calls.push_back({simdwm::DwmCall::IsEnabled, 0});
    if (!pfEnabled || s.composition == simdwm::Composition::Failing)
        return E_FAIL;
    *pfEnabled = s.composition == simdwm::Composition::On;
    return S_OK;
}

SIM_API HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction)
{
    simdwm::DwmState &s = simdwm::State();
    s.calls.push_back({simdwm::DwmCall::Enable, uCompositionAction});
    if (s.composition == simdwm::Composition::Failing)
        return E_FAIL;
    s.composition = uCompositionAction ? simdwm::Composition::On : simdwm::Composition::Off;
    return S_OK;
}

} // extern "C"
