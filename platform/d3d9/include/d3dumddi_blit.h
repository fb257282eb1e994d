/*
 * Describes the copies, fills, clears and mip generation that the runtime asks of the driver
 * through the device function table. The driver receives each record by const pointer and finds
 * the surfaces by resource handle, with a sub-resource index where one level or face is meant.
 */
#pragma once
// The runtime's copy, fill, clear and mip-generation records of a Direct3D 9
// user-mode driver. Every record keeps the platform's size.
#include "d3dumddi.h"
#include "d3dumddi_resource.h"

// D3DDDI_BLTFLAGS, by bit.
enum : UINT {
    D3DDDIBLT_POINT = 0x1,
    D3DDDIBLT_LINEAR = 0x2,
    D3DDDIBLT_SRCCOLORKEY = 0x4,
    D3DDDIBLT_DSTCOLORKEY = 0x8,
    D3DDDIBLT_MIRRORLEFTRIGHT = 0x10,
    D3DDDIBLT_MIRRORUPDOWN = 0x20,
    D3DDDIBLT_ROTATE = 0x40,
    D3DDDIBLT_PRESENT = 0x80,
    D3DDDIBLT_BEGINPRESENTTOGDI = 0x100,
    D3DDDIBLT_ENDPRESENTTOGDI = 0x200,
    D3DDDIBLT_PRESENTTOGDI = 0x400,
};

// D3DDDI clear flags.
enum : UINT {
    D3DCLEAR_TARGET = 0x1,
    D3DCLEAR_ZBUFFER = 0x2,
    D3DCLEAR_STENCIL = 0x4,
};

// Source and destination have separate rectangles, so a copy may scale: 64 by 64 into 128 by 128
// doubles each side.
struct _D3DDDIARG_BLT {
    HANDLE hSrcResource;
    UINT SrcSubResourceIndex;
    RECT SrcRect;
    HANDLE hDstResource;
    UINT DstSubResourceIndex;
    RECT DstRect;
    UINT ColorKey;
    // Bits combine: a linearly filtered present is 0x80 | 0x2 = 0x82.
    UINT Flags; // D3DDDIBLT_*
};

struct _D3DDDIARG_TEXBLT {
    HANDLE hDstResource;
    HANDLE hSrcResource;
    UINT CubeMapFace;
    // The destination has a corner but no size, so nothing is scaled: a SrcRect from (16,16) to
    // (48,32) writes 32 by 16 texels from here.
    POINT DstPoint;
    RECT SrcRect;
};

struct _D3DDDIARG_VOLUMEBLT {
    HANDLE hDstResource;
    HANDLE hSrcResource;
    UINT DstX, DstY, DstZ;
    D3DDDIBOX SrcBox;
};

struct _D3DDDIARG_BUFFERBLT {
    HANDLE hDstResource;
    HANDLE hSrcResource;
    UINT DstOffset;
    D3DDDIRANGE SrcRange;
};

// Names no surface: it acts on the bound render targets and depth buffer, and pfnClear takes the
// rectangles beside it. Flags of 0x3 clear colour and depth and leave FillStencil unused.
struct _D3DDDIARG_CLEAR {
    UINT Flags;     // D3DCLEAR_*
    UINT FillColor; // D3DCOLOR
    float FillDepth;
    UINT FillStencil;
};

struct _D3DDDIARG_COLORFILL {
    HANDLE hResource;
    UINT SubResourceIndex;
    RECT DstRect;
    UINT Color; // D3DCOLOR
    UINT Flags;
};

struct _D3DDDIARG_DEPTHFILL {
    HANDLE hResource;
    UINT SubResourceIndex;
    RECT DstRect;
    UINT Depth; // the depth value's bits
};

struct _D3DDDIARG_GENERATEMIPSUBLEVELS {
    HANDLE hResource;
    UINT Filter; // D3DDDITEXTUREFILTERTYPE
};

#if defined(__i386__)
// Two handles, two indices, two four-word rectangles, the colour key and the flags make the 14
// words.
static_assert(sizeof(_D3DDDIARG_BLT) == 56, "the blit record is 14 words");
static_assert(sizeof(_D3DDDIARG_TEXBLT) == 36, "the texture blit record is nine words");
static_assert(sizeof(_D3DDDIARG_VOLUMEBLT) == 44, "the volume blit record is 11 words");
static_assert(sizeof(_D3DDDIARG_BUFFERBLT) == 20, "the buffer blit record is five words");
static_assert(sizeof(_D3DDDIARG_CLEAR) == 16, "the clear record is four words");
static_assert(sizeof(_D3DDDIARG_COLORFILL) == 32, "the colour fill record is eight words");
static_assert(sizeof(_D3DDDIARG_DEPTHFILL) == 28, "the depth fill record is seven words");
static_assert(sizeof(_D3DDDIARG_GENERATEMIPSUBLEVELS) == 8, "the mip generation record is two words");
#endif
