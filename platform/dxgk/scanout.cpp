// Scan-out, palette and pointer calls of the graphics kernel.
#include <vector>

#include "kernel_state.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace simdxgk
{
namespace
{

using SourceAddressDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETVIDPNSOURCEADDRESS *);
using PaletteDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETPALETTE *);
using UpdatePathDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH *);
using PointerShapeDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETPOINTERSHAPE *);
using PointerPositionDdi = NTSTATUS(APIENTRY *)(const HANDLE, const DXGKARG_SETPOINTERPOSITION *);

// The pointer and palette DDIs run at passive level; the flip at whatever
// level the caller is.
template <typename Ddi, typename Args> NTSTATUS Call(int index, PVOID slot, const Args &args)
{
    // StartedRecord decides whether the index is usable, so a null record returns
    // STATUS_INVALID_PARAMETER before the slot is looked at.
    detail::AdapterRecord *record = detail::StartedRecord(index);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    // The cast drops all type checking: Ddi has to match both the table member passed as slot and
    // the Args type.
    auto ddi = reinterpret_cast<Ddi>(slot);
    if (!ddi)
        return STATUS_NOT_SUPPORTED;
    // The miniport gets its own context and the address of the caller's argument block, which need
    // only stay valid for the length of the call.
    return ddi(record->context, &args);
}

} // namespace

const Allocation *SourcePrimary(int index, UINT source)
{
    detail::AdapterRecord *record = detail::StartedRecord(index);
    // The range test guards the array index that follows it: only sources 0 and 1 have an entry.
    if (!record || source >= 2 || !record->primaries[source])
        return nullptr;
    return FindAllocation(record->primaries[source]);
}

// Gives 0 by 0 under the same conditions that make SourcePrimary return null early, so a source
// without a primary has an empty size.
SIZE SourcePrimarySize(int index, UINT source)
{
    detail::AdapterRecord *record = detail::StartedRecord(index);
    if (!record || source >= 2 || !record->primaries[source])
        return {0, 0};
    return record->primarySizes[source];
}

// Segment and address are read from the allocation at the moment of the call, so the flip shows
// wherever it is placed now.
NTSTATUS SetVidPnSourceAddress(int index, UINT source, const Allocation &primary, UINT flags)
{
    DXGKARG_SETVIDPNSOURCEADDRESS args = {};
    args.VidPnSourceId = source;
    args.PrimarySegment = primary.segmentId;
    args.PrimaryAddress.QuadPart = static_cast<LONGLONG>(primary.address);
    args.hAllocation = primary.driverAllocation;
    args.Flags.Value = flags;
    return Call<SourceAddressDdi>(index, detail::State().table.DxgkDdiSetVidPnSourceAddress, args);
}

// The range is first plus the number of entries: first 16 with three entries covers colours 16 to
// 18.
NTSTATUS SetPalette(int index, UINT source, UINT first, const std::vector<D3DKMDT_PALETTEDATA> &entries)
{
    // Declared before everything else, so the scope is destroyed last and still holds while the
    // DDI runs.
    detail::PassiveScope passive;
    std::vector<D3DKMDT_PALETTEDATA> table(entries);
    DXGKARG_SETPALETTE args = {source, first, static_cast<UINT>(table.size()), table.data()};
    return Call<PaletteDdi>(index, detail::State().table.DxgkDdiSetPalette, args);
}

NTSTATUS UpdateActivePath(int index, const D3DKMDT_VIDPN_PRESENT_PATH &path)
{
    detail::PassiveScope passive;
    // The whole path goes in, gamma ramp pointer included; SetCommittedGamma depends on that to
    // deliver its ramp.
    DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH args = {path};
    return Call<UpdatePathDdi>(index, detail::State().table.DxgkDdiUpdateActiveVidPnPresentPath, args);
}

NTSTATUS SetPointerShape(int index, const DXGKARG_SETPOINTERSHAPE &shape)
{
    detail::PassiveScope passive;
    return Call<PointerShapeDdi>(index, detail::State().table.DxgkDdiSetPointerShape, shape);
}

NTSTATUS SetPointerPosition(int index, const DXGKARG_SETPOINTERPOSITION &position)
{
    detail::PassiveScope passive;
    return Call<PointerPositionDdi>(index, detail::State().table.DxgkDdiSetPointerPosition, position);
}

} // namespace simdxgk
