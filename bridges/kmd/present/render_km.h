#pragma once
// GDI kernel-mode rendering (DxgkDdiRenderKm): the 2D path and the 3D blit
// it hands the operations the 2D engine cannot do.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAllocation;
struct QxgmContext;

NTSTATUS APIENTRY DxgkDdiRenderKm(const HANDLE hContext, DXGKARG_RENDER *pRender);

// Whether ClearTypeBlend takes the record's second colour: a release after
// the first Windows 7 builds (RtlGetVersion above 6.1.7071).
BOOLEAN QxgmGdiUsesSecondColour();

// One rectangle of an operation for the 3D blit.
struct QxgmGdi3DJob {
    const DXGKARG_RENDER *render; // its allocation list
    const QxgmAllocation *alpha;  // ClearTypeBlend's alpha surface
    ULONG opCode;
    ULONG srcIndex, dstIndex;
    const QxgmAllocation *src, *dst;
    RECT from, to;             // this rectangle's source and destination
    RECT srcRect, dstRect;     // the operation's (a stretch scales between them)
    ULONG color, keyFlag;
    ULONG constantAlpha;
    BOOLEAN perPixelAlpha;
    ULONG gamma, gammaIndex, alphaIndex;
    ULONG srcPitch;
};
// The call's template scratch block, taken from pool on first use.
struct QxgmGdiScratch {
    PULONG block;
};
// Patch locations one 3D rectangle writes.
ULONG QxgmGdi3DPatches(ULONG opCode, BOOLEAN gamma);
// Writes one 3D blit at *at with its patch locations at *patch (both
// advanced); 'start' is the DMA buffer's start. STATUS_INSUFFICIENT_RESOURCES
// when the scratch block or the floating-point state cannot be had.
NTSTATUS QxgmEmit3dBlit(QxgmContext *context, const QxgmGdi3DJob *job, QxgmGdiScratch *scratch, PULONG *at,
                        D3DDDI_PATCHLOCATIONLIST **patch, PULONG start);
VOID QxgmFreeGdiScratch(QxgmGdiScratch *scratch);
