// The depth-range minimum the chip expects: lowered until the chip's own
// float addition of min + (max - min) no longer lands above max.
#include "device/draw_state.h"
#include "query/query.h"

float cilAdjustDepthNear(float nearValue, float farValue)
{
    // The query area's stepping routine already runs the chip's addition;
    // this is the device's name for it.
    return cilAdjustBelowSum(nearValue, farValue);
}
