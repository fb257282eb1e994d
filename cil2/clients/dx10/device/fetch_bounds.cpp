// The draw path's workarounds for applications that pass absurd draw
// arguments: an indexed draw whose start index lies far past its index data
// is pointed just past that data.
#include "ddi/handles.h"
#include "device/resources.h"
#include "state/validate.h"

namespace
{

// Start indices up to this value are drawn as given.
constexpr uint32_t kLargestPlainStartIndex = 0x1FFFFFFE;

} // namespace

bool ClampStartIndex(HardwareDevice10 *hw, uint32_t *startIndex)
{
    if (!hw || !startIndex || *startIndex <= kLargestPlainStartIndex)
        return false;
    const auto *object =
        static_cast<const Resource10 *>(d3d10FindObject(hw->device, hw->shadow->indexBuffer, kObjectResource10));
    if (!object)
        return false;
    const CilResource *r = ResourceRecord10(object);
    const uint32_t bytes = r->width, offset = hw->shadow->indexOffset;
    const uint32_t size = hw->draw->indexSize == 4 ? 4 : 2;
    const uint32_t available = offset < bytes ? (bytes - offset) / size : 0;
    if (available >= *startIndex)
        return false;
    *startIndex = available + 1;
    return true;
}
