// Stand-ins of routines the allocation code calls, until their areas are
// built. No unswizzling range can be acquired yet, so an allocation holds
// none.
#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/swizzle.h"

VOID QxgmReleaseSwizzlingRanges(QxgmAdapter *, QxgmAllocation *allocation)
{
    for (ULONG range = 0; range < QXGM_SWIZZLING_RANGE_COUNT; range++)
        allocation->rangeHeld[range] = 0;
}
