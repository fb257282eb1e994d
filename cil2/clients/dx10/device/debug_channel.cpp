// The debug channel of the blend factor (device/debug_channel.h).
#include "device/debug_channel.h"

#include <cmath>

#include "windows.h"

namespace
{

// The difference taken in double precision, then rounded to single.
bool DebugNear(float value, float constant)
{
    const float difference = static_cast<float>(double(value) - double(constant));
    return std::fabs(difference) < kDebugSignatureTolerance;
}

// Component 1 truncated toward zero, as the integer it must equal; values
// with no integer of that range never match.
bool DebugIntegerMatches(float value)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return false;
    return static_cast<int32_t>(value) == kDebugSignatureInteger;
}

} // namespace

bool IsDebugBlendFactor(HardwareDevice10 *, const float *factor)
{
    return factor && DebugNear(factor[2], kDebugSignatureFirst) &&
           DebugNear(factor[3], kDebugSignatureSecond);
}

HRESULT RunDebugCommand(HardwareDevice10 *hw, const float *factor)
{
    if (!hw || !factor || !DebugIntegerMatches(factor[1]))
        return S_OK;
    // The record at component 0's address would be copied here, after a
    // probe of its span; without one the address is refused.
    static bool told = false;
    if (!told) {
        told = true;
        OutputDebugStringA("qxd3d10: a debug command record cannot be probed here, nothing is written\n");
    }
    return S_OK;
}
