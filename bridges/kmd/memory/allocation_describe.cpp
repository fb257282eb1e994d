// DxgkDdiDescribeAllocation: size, format and refresh rate of an
// allocation as the graphics kernel shows it (primaries being scanned out).
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_state.h"
#include "memory/allocation.h"

namespace
{

// The kernel's format for a 32-bit format code; FALSE leaves it unchanged.
BOOLEAN Format32(ULONG code, D3DDDIFORMAT *format)
{
    switch (code) {
    case 24:
        *format = D3DDDIFMT_A2B10G10R10;
        return TRUE;
    case 28:
    case 29:
        *format = D3DDDIFMT_A8B8G8R8;
        return TRUE;
    case 80:
    case 81:
        *format = D3DDDIFMT_A8R8G8B8;
        return TRUE;
    case 87:
        *format = D3DDDIFMT_X8B8G8R8;
        return TRUE;
    case 88:
        *format = D3DDDIFMT_A2R10G10B10;
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

NTSTATUS APIENTRY DxgkDdiDescribeAllocation(const HANDLE hAdapter,
                                            DXGKARG_DESCRIBEALLOCATION *pDescribeAllocation)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pDescribeAllocation || !pDescribeAllocation->hAllocation)
        return STATUS_INVALID_PARAMETER;
    DXGKARG_DESCRIBEALLOCATION &args = *pDescribeAllocation;
    const auto *allocation = static_cast<const QxgmAllocation *>(args.hAllocation);
    args.Width = allocation->width;
    args.Height = allocation->height;

    NTSTATUS status = STATUS_SUCCESS;
    switch (allocation->bitsPerElement) {
    case 8:
        args.Format = D3DDDIFMT_P8;
        break;
    case 16:
        args.Format = D3DDDIFMT_R5G6B5;
        break;
    case 64:
        args.Format = D3DDDIFMT_A16B16G16R16F;
        break;
    case 32:
        Format32(allocation->formatCode, &args.Format);
        break;
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }

    // The source comes from user data for user allocations: bounded first.
    const ULONG source = allocation->userWords[QXGM_USER_WORD_SOURCE];
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_INVALID_PARAMETER;
    if (adapter->Hw.HybridPeer) {
        args.RefreshRate = QxgmScanoutRefreshRate(adapter);
    } else if (adapter->OsVersion == 0x601 && !QxgmSeparateSourceState(adapter->Hw) &&
               QxgmCloneModeActive(adapter)) {
        args.RefreshRate = adapter->Allocations.SharedPrimaryRefresh;
    } else {
        // Source rates are kept in 1/100 Hz.
        args.RefreshRate.Numerator = 10 * QxgmSourceRefreshRate(adapter, source);
        args.RefreshRate.Denominator = 1000;
    }
    return status;
}
