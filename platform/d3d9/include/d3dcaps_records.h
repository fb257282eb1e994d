#pragma once
// The capability records a Direct3D 9 driver hands to the runtime: the
// Direct3D 9 (d3d9caps.h, the application's record) and 8 capabilities,
// the legacy HAL's global driver data with its device description and
// texture formats, and the extended capabilities. Only their layout is
// given here.
#include "d3d9caps.h"
#include "ntdef.h"

// The words both capability records share, in their order.
#define QX_D3DCAPS_COMMON_FIELDS                                                                             \
    DWORD DeviceType;                                                                                        \
    UINT AdapterOrdinal;                                                                                     \
    DWORD Caps, Caps2, Caps3;                                                                                \
    DWORD PresentationIntervals;                                                                             \
    DWORD CursorCaps;                                                                                        \
    DWORD DevCaps;                                                                                           \
    DWORD PrimitiveMiscCaps, RasterCaps, ZCmpCaps, SrcBlendCaps, DestBlendCaps, AlphaCmpCaps, ShadeCaps;     \
    DWORD TextureCaps, TextureFilterCaps, CubeTextureFilterCaps, VolumeTextureFilterCaps;                   \
    DWORD TextureAddressCaps, VolumeTextureAddressCaps;                                                      \
    DWORD LineCaps;                                                                                          \
    DWORD MaxTextureWidth, MaxTextureHeight, MaxVolumeExtent;                                                \
    DWORD MaxTextureRepeat, MaxTextureAspectRatio, MaxAnisotropy;                                            \
    FLOAT MaxVertexW;                                                                                        \
    FLOAT GuardBandLeft, GuardBandTop, GuardBandRight, GuardBandBottom;                                      \
    FLOAT ExtentsAdjust;                                                                                     \
    DWORD StencilCaps, FVFCaps, TextureOpCaps;                                                               \
    DWORD MaxTextureBlendStages, MaxSimultaneousTextures;                                                    \
    DWORD VertexProcessingCaps, MaxActiveLights, MaxUserClipPlanes;                                          \
    DWORD MaxVertexBlendMatrices, MaxVertexBlendMatrixIndex;                                                 \
    FLOAT MaxPointSize;                                                                                      \
    DWORD MaxPrimitiveCount, MaxVertexIndex, MaxStreams, MaxStreamStride;                                    \
    DWORD VertexShaderVersion, MaxVertexShaderConst;                                                         \
    DWORD PixelShaderVersion;

typedef struct _D3DCAPS8 {
    QX_D3DCAPS_COMMON_FIELDS
    FLOAT MaxPixelShaderValue;
} D3DCAPS8;

#undef QX_D3DCAPS_COMMON_FIELDS

typedef struct _D3DTRANSFORMCAPS {
    DWORD dwSize, dwCaps;
} D3DTRANSFORMCAPS;
typedef struct _D3DLIGHTINGCAPS {
    DWORD dwSize, dwCaps, dwLightingModel, dwNumLights;
} D3DLIGHTINGCAPS;
typedef struct _D3DPrimCaps {
    DWORD dwSize, dwMiscCaps, dwRasterCaps, dwZCmpCaps, dwSrcBlendCaps, dwDestBlendCaps, dwAlphaCmpCaps;
    DWORD dwShadeCaps, dwTextureCaps, dwTextureFilterCaps, dwTextureBlendCaps, dwTextureAddressCaps;
    DWORD dwStippleWidth, dwStippleHeight;
} D3DPRIMCAPS;

typedef struct _D3DDeviceDesc_V1 {
    DWORD dwSize, dwFlags;
    DWORD dcmColorModel;
    DWORD dwDevCaps;
    D3DTRANSFORMCAPS dtcTransformCaps;
    BOOL bClipping;
    D3DLIGHTINGCAPS dlcLightingCaps;
    D3DPRIMCAPS dpcLineCaps, dpcTriCaps;
    DWORD dwDeviceRenderBitDepth, dwDeviceZBufferBitDepth;
    DWORD dwMaxBufferSize, dwMaxVertexCount;
} D3DDEVICEDESC_V1;

typedef struct _DDPIXELFORMAT {
    DWORD dwSize, dwFlags, dwFourCC, dwRGBBitCount;
    DWORD dwRBitMask, dwGBitMask, dwBBitMask, dwRGBAlphaBitMask;
} DDPIXELFORMAT;

typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue, dwColorSpaceHighValue;
} DDCOLORKEY;

typedef struct _DDSURFACEDESC {
    DWORD dwSize, dwFlags, dwHeight, dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount, dwMipMapCount, dwAlphaBitDepth, dwReserved;
    VOID *lpSurface;
    DDCOLORKEY ddckCKDestOverlay, ddckCKDestBlt, ddckCKSrcOverlay, ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DWORD ddsCaps;
} DDSURFACEDESC;

typedef struct _D3DHAL_GLOBALDRIVERDATA {
    DWORD dwSize;
    D3DDEVICEDESC_V1 hwCaps;
    DWORD dwNumVertices, dwNumClipVertices;
    DWORD dwNumTextureFormats;
    DDSURFACEDESC *lpTextureFormats;
} D3DHAL_GLOBALDRIVERDATA;

typedef struct _D3DHAL_D3DEXTENDEDCAPS {
    DWORD dwSize;
    DWORD dwMinTextureWidth, dwMinTextureHeight, dwMaxTextureWidth, dwMaxTextureHeight;
    DWORD dwMinStippleWidth, dwMaxStippleWidth, dwMinStippleHeight, dwMaxStippleHeight;
    DWORD dwMaxTextureRepeat, dwMaxTextureAspectRatio, dwMaxAnisotropy;
    FLOAT dvGuardBandLeft, dvGuardBandTop, dvGuardBandRight, dvGuardBandBottom;
    FLOAT dvExtentsAdjust;
    DWORD dwStencilCaps, dwFVFCaps, dwTextureOpCaps;
    WORD wMaxTextureBlendStages, wMaxSimultaneousTextures;
    DWORD dwMaxActiveLights;
    FLOAT dvMaxVertexW;
    WORD wMaxUserClipPlanes, wMaxVertexBlendMatrices;
    DWORD dwVertexProcessingCaps;
    DWORD dwReserved1, dwReserved2, dwReserved3, dwReserved4;
} D3DHAL_D3DEXTENDEDCAPS;

static_assert(sizeof(D3DCAPS9) == 304 && sizeof(D3DCAPS8) == 212 && sizeof(D3DPRIMCAPS) == 56 &&
              sizeof(D3DDEVICEDESC_V1) == 172 && sizeof(DDPIXELFORMAT) == 32 &&
              sizeof(D3DHAL_D3DEXTENDEDCAPS) == 116);
#if defined(__i386__)
static_assert(sizeof(DDSURFACEDESC) == 108 && sizeof(D3DHAL_GLOBALDRIVERDATA) == 192);
#endif
