// The rest of gdi32's D3DKMT thunks a user-mode driver resolves by name at
// its start. The simulated graphics kernel has no scheduling priorities or
// memory DCs, so these answer STATUS_NOT_IMPLEMENTED (source ownership, the
// mode list and the queued limit are in source_owner.cpp).
// D3DKMTChangeSurfacePointer and D3DKMTWaitForIdle are not exported, as on
// systems whose gdi32 lacks them.
#include "d3dkmt_state.h"
#include "sim/dxgk_sim.h"

#define QX_UNSUPPORTED_THUNKS(X)                                                                             \
    X(D3DKMTGetMultisampleMethodList)                                                                        \
    X(D3DKMTOpenAdapterFromDeviceName)                                                                       \
    X(D3DKMTReleaseProcessVidPnSourceOwners)                                                                 \
    X(D3DKMTWaitForVerticalBlankEvent)                                                                       \
    X(D3DKMTGetDeviceState)                                                                                  \
    X(D3DKMTCreateDCFromMemory)                                                                              \
    X(D3DKMTDestroyDCFromMemory)                                                                             \
    X(D3DKMTSetContextSchedulingPriority)                                                                    \
    X(D3DKMTGetContextSchedulingPriority)                                                                    \
    X(D3DKMTSetProcessSchedulingPriorityClass)                                                               \
    X(D3DKMTGetProcessSchedulingPriorityClass)                                                               \
    X(D3DKMTGetScanLine)                                                                                     \
    X(D3DKMTPollDisplayChildren)                                                                             \
    X(D3DKMTCheckOcclusion)                                                                                  \
    X(D3DKMTCheckExclusiveOwnership)                                                                         \
    X(D3DKMTSetDisplayPrivateDriverFormat)

extern "C" {

#define QX_DEFINE_UNSUPPORTED(name)                                                                          \
    NTSYSAPI NTSTATUS APIENTRY name(const void *)                                                           \
    {                                                                                                        \
        return STATUS_NOT_IMPLEMENTED;                                                                       \
    }
QX_UNSUPPORTED_THUNKS(QX_DEFINE_UNSUPPORTED)
#undef QX_DEFINE_UNSUPPORTED

// The graphics kernel hands the ramp to the miniport on every committed
// path of the source.
NTSTATUS APIENTRY D3DKMTSetGammaRamp(const D3DKMT_SETGAMMARAMP *pData)
{
    int index = 0;
    if (!pData || !simdxgk::UserDevice(pData->hDevice, &index))
        return STATUS_INVALID_PARAMETER;
    return simdxgk::SetCommittedGamma(index, pData->VidPnSourceId, pData->Type, pData->pGammaRamp, pData->Size);
}

} // extern "C"
