#pragma once
// Test control of the D3DKMT thunks.
#include "d3dkmthk.h"
#include "sim/export.h"

namespace simd3dkmt {

// The device context of a simulated adapter's display, for
// D3DKMTOpenAdapterFromHdc.
SIM_API HDC DisplayDc(int adapterIndex);
// Adapter handles still open.
SIM_API size_t OpenAdapterCount();
// Closes every handle (between tests).
SIM_API void Reset();

} // namespace simd3dkmt
