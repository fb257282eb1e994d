// The AGP bus service of the graphics kernel: its interface, page
// commitments and the probe that sizes an AGP adapter's aperture.
#include <cstring>

#include "display/display.h"
#include "memory/gart_internal.h"
#include "services/services.h"

namespace
{
constexpr ULONG kProbeMinimumPages = 512;
constexpr ULONG kFamily11Aperture = 512;
constexpr ULONG kMinimumAperture = 64, kMaximumAperture = 3072;

} // namespace

BOOLEAN QxgmQueryAgpInterface(QxgmAdapter *adapter)
{
    if (!adapter)
        return FALSE;
    QxgmGartState &gart = adapter->Gart;
    if (gart.AgpInterfaceHeld)
        return TRUE;
    const struct {
        USHORT size, version;
    } forms[2] = {{QXGM_AGP_INTERFACE_V2_SIZE, 2}, {QXGM_AGP_INTERFACE_V1_SIZE, 1}};
    for (const auto &form : forms) {
        DXGK_AGP_BUS_INTERFACE record;
        std::memset(&record, 0, sizeof(record));
        record.Size = form.size;
        record.Version = form.version;
        if (!NT_SUCCESS(QxgmQueryServices(adapter, DxgkServicesAgp, reinterpret_cast<PINTERFACE>(&record))))
            continue;
        if (form.version == 1)
            record.AgpSetRate = nullptr; // not part of the shorter record
        gart.Agp = record;
        gart.Agp.Version = form.version;
        gart.AgpInterfaceHeld = TRUE;
        return TRUE;
    }
    return FALSE;
}

BOOLEAN QxgmAgpCommitPages(QxgmAdapter *adapter, QxgmAgpRequest *request)
{
    if (!adapter || !request || !QxgmQueryAgpInterface(adapter))
        return FALSE;
    const DXGK_AGP_BUS_INTERFACE &agp = adapter->Gart.Agp;
    if (!agp.AgpReservePhysical || !agp.AgpReleasePhysical || !agp.AgpCommitPhysical || !agp.AgpFreePhysical ||
        !agp.AgpReserveVirtual || !agp.AgpReleaseVirtual || !agp.AgpCommitVirtual || !agp.AgpFreeVirtual)
        return FALSE;
    PVOID context = agp.Context;
    request->PhysicalReserveContext = nullptr;
    request->VirtualReserveContext = nullptr;
    request->VirtualAddress = nullptr;
    request->PhysicalAddress =
        agp.AgpReservePhysical(context, request->Pages, QXGM_AGP_WRITE_COMBINED, &request->PhysicalReserveContext);
    if (request->PhysicalAddress.QuadPart == 0)
        return FALSE;
    if (!agp.AgpCommitPhysical(context, request->PhysicalReserveContext, request->Pages, 0)) {
        agp.AgpReleasePhysical(context, request->PhysicalReserveContext);
        return FALSE;
    }
    if (!agp.AgpReserveVirtual(context, nullptr, request->PhysicalReserveContext,
                               &request->VirtualReserveContext)) {
        agp.AgpFreePhysical(context, request->PhysicalReserveContext, request->Pages, 0);
        agp.AgpReleasePhysical(context, request->PhysicalReserveContext);
        return FALSE;
    }
    request->VirtualAddress = agp.AgpCommitVirtual(context, request->VirtualReserveContext, request->Pages, 0);
    if (!request->VirtualAddress) {
        agp.AgpReleaseVirtual(context, request->VirtualReserveContext);
        agp.AgpFreePhysical(context, request->PhysicalReserveContext, request->Pages, 0);
        agp.AgpReleasePhysical(context, request->PhysicalReserveContext);
        return FALSE;
    }
    return TRUE;
}

VOID QxgmAgpReleasePages(QxgmAdapter *adapter, QxgmAgpRequest *request)
{
    if (!adapter || !request || !adapter->Gart.AgpInterfaceHeld)
        return;
    const DXGK_AGP_BUS_INTERFACE &agp = adapter->Gart.Agp;
    PVOID context = agp.Context;
    if (agp.AgpFreeVirtual)
        agp.AgpFreeVirtual(context, request->VirtualReserveContext, request->Pages, 0);
    if (agp.AgpReleaseVirtual)
        agp.AgpReleaseVirtual(context, request->VirtualReserveContext);
    if (agp.AgpFreePhysical)
        agp.AgpFreePhysical(context, request->PhysicalReserveContext, request->Pages, 0);
    if (agp.AgpReleasePhysical)
        agp.AgpReleasePhysical(context, request->PhysicalReserveContext);
}

VOID QxgmProbeAgpAperture(QxgmAdapter *adapter)
{
    if (!adapter)
        return;
    QxgmMemoryLayout &layout = adapter->Hw.Layout;
    layout.ApertureMb = 0;
    ULONG pages = (QxgmDefaultApertureSizeMb(adapter) & 0xFFF) * 256;
    while (pages != 0) {
        QxgmAgpRequest request;
        std::memset(&request, 0, sizeof(request));
        request.Pages = pages;
        if (QxgmAgpCommitPages(adapter, &request)) {
            layout.ApertureMb = (pages >> 8) & 0xFFF;
            QxgmAgpReleasePages(adapter, &request);
            return;
        }
        if (pages < kProbeMinimumPages)
            return;
        pages /= 2;
    }
}

ULONG QxgmDefaultApertureSizeMb(QxgmAdapter *adapter)
{
    if (QxgmIsFamily(adapter->Hw, QXGM_FAMILY_11))
        return kFamily11Aperture;
    const LONGLONG memoryMb = adapter->DeviceInfo ? adapter->DeviceInfo->SystemMemorySize.QuadPart >> 20 : 0;
    LONGLONG mb = (memoryMb - 512) / 2;
    if (mb < kMinimumAperture)
        mb = kMinimumAperture;
    mb = (mb + 3) & ~3LL;
    if (mb > kMaximumAperture)
        mb = kMaximumAperture;
    return static_cast<ULONG>(mb);
}
