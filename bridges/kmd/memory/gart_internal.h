#pragma once
// Helpers shared by the GART units of this area.
#include "core/adapter.h"
#include "memory/gart.h"

namespace qxgm_gart
{

// Group 8 index 0xA0 bit 4: the GART on.
VOID EnableGart(QxgmAdapter *adapter);
// What variant C writes into the control register besides its control bits.
ULONG TableLocation(const QxgmGartState &gart);
// The control register after a variant-C table change.
VOID WriteControlC(QxgmAdapter *adapter);
// One table entry; with the simulator feature flag written again until it
// reads back (bounded, so stuck memory cannot hang the caller).
VOID WriteEntry(QxgmAdapter *adapter, ULONG index, ULONG value);
inline ULONG ReadEntry(const QxgmGartState &gart, ULONG index)
{
    return static_cast<volatile ULONG *>(gart.gartTable)[index];
}

} // namespace qxgm_gart
