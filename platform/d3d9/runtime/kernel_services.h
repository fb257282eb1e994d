#pragma once
// What the runtime asks of the graphics kernel beyond the driver's own
// entries: an adapter's texture memory and its hardware pointer.
#include <cstdint>

namespace qxd3d9app
{

// Its local memory segments whole and its aperture segments to their
// commit limits, as the graphics kernel was told at the adapter's start,
// rounded down to a whole megabyte (0 for an adapter not started).
uint32_t AdapterTextureMemory(uint32_t adapter);

// The adapter's colour pointer on its first source: 'pixels' rows of
// 'width' A8R8G8B8 words; false when the kernel driver refused it.
bool PointerShape(uint32_t adapter, uint32_t width, uint32_t height, const uint32_t *pixels, uint32_t hotX,
                  uint32_t hotY);
// The pointer's hot spot at (x, y) of the desktop, shown or hidden.
bool PointerPosition(uint32_t adapter, int32_t x, int32_t y, uint32_t hotX, uint32_t hotY, bool visible);

} // namespace qxd3d9app
