#pragma once
// The texture memory the runtime reports for an adapter.
#include <cstdint>

namespace qxd3d9app
{

// Its local memory segments whole and its aperture segments to their
// commit limits, as the graphics kernel was told at the adapter's start,
// rounded down to a whole megabyte (0 for an adapter not started).
uint32_t AdapterTextureMemory(uint32_t adapter);

} // namespace qxd3d9app
