// Common-layer draw-time routines whose words are not settled yet: each
// stands in for its routine and writes nothing.
#include "device/device.h"

// The chip-14 render-target list: its words are not settled, so nothing
// is written and the engine keeps its targets from their own registers.
void cilEmitTargetList(const CilTargetList *list, uint32_t **cursor, __CilDevice *device)
{
    (void)list, (void)cursor, (void)device;
}

// The depth-range surface: the internal resource it clears is not made yet.
HRESULT resUpdateDepthRangeSurface(const CilDepthRangeRequest *request, __CilDevice *device)
{
    (void)request, (void)device;
    return S_OK;
}
