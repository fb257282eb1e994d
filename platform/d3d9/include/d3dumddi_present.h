#pragma once
// The runtime's present and display-mode records of a Direct3D 9 user-mode
// driver, and the display-mode callback's record. Every record keeps the
// platform's size.
#include "d3dumddi.h"

// D3DDDI_PRESENTFLAGS, by bit.
enum : UINT {
    D3DDDIPRESENT_BLT = 0x1,
    D3DDDIPRESENT_COLORFILL = 0x2,
    D3DDDIPRESENT_FLIP = 0x4,
};

struct _D3DDDIARG_PRESENT {
    HANDLE hSrcResource;
    UINT SrcSubResourceIndex;
    HANDLE hDstResource;
    UINT DstSubResourceIndex;
    UINT Flags; // D3DDDIPRESENT_*
    UINT FlipInterval;
};

struct _D3DDDIARG_SETDISPLAYMODE {
    HANDLE hResource;
    UINT SubResourceIndex;
};

struct _D3DDDICB_SETDISPLAYMODE {
    D3DKMT_HANDLE hPrimaryAllocation;
    UINT PrivateDriverFormatAttribute;
};

#if defined(__i386__)
static_assert(sizeof(_D3DDDIARG_PRESENT) == 24 && sizeof(_D3DDDIARG_SETDISPLAYMODE) == 8);
#endif
