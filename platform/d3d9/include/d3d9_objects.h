#pragma once
// The runtime's argument records of the device functions that create and
// use declarations, shaders and queries, and of the text-composition pair.
#include "d3dumddi_device.h"

struct _D3DDDIVERTEXELEMENT {
    WORD Stream;
    WORD Offset;
    UCHAR Type;
    UCHAR Method;
    UCHAR Usage;
    UCHAR UsageIndex;
};
static_assert(sizeof(D3DDDIVERTEXELEMENT) == 8);

struct _D3DDDIARG_CREATEVERTEXSHADERDECL {
    UINT NumVertexElements;
    HANDLE ShaderHandle; // out
};

struct _D3DDDIARG_CREATEVERTEXSHADERFUNC {
    UINT Size;           // bytes of tokens
    HANDLE ShaderHandle; // out; may carry a caller's marker on input
};

struct _D3DDDIARG_CREATEPIXELSHADER {
    UINT CodeSize; // bytes of tokens
    HANDLE ShaderHandle;
};

typedef enum _D3DDDIQUERYTYPE {
    D3DDDIQUERYTYPE_EVENT = 8,
    D3DDDIQUERYTYPE_OCCLUSION = 9,
    D3DDDIQUERYTYPE_TIMESTAMP = 10,
    D3DDDIQUERYTYPE_TIMESTAMPDISJOINT = 11,
    D3DDDIQUERYTYPE_TIMESTAMPFREQ = 12,
} D3DDDIQUERYTYPE;

struct _D3DDDIARG_CREATEQUERY {
    UINT QueryType;
    HANDLE hQuery; // out
};

enum : UINT {
    D3DDDIISSUE_BEGIN = 0x1,
    D3DDDIISSUE_END = 0x2,
};
struct _D3DDDIARG_ISSUEQUERY {
    HANDLE hQuery;
    UINT Flags;
};

struct _D3DDDIARG_GETQUERYDATA {
    HANDLE hQuery;
    VOID *pData;
};

struct _D3DDDIARG_SETCONVOLUTIONKERNELMONO {
    UINT Width;
    UINT Height;
    FLOAT *pKernelRow;
    FLOAT *pKernelCol;
};

typedef struct _D3DCOMPOSERECTDESC {
    USHORT X, Y;
    USHORT Width, Height;
} D3DCOMPOSERECTDESC;
typedef struct _D3DCOMPOSERECTDESTINATION {
    USHORT SrcRectIndex;
    USHORT Reserved;
    SHORT X, Y;
} D3DCOMPOSERECTDESTINATION;
static_assert(sizeof(D3DCOMPOSERECTDESC) == 8 && sizeof(D3DCOMPOSERECTDESTINATION) == 8);

struct _D3DDDIARG_COMPOSERECTS {
    HANDLE hSrcResource;
    UINT SrcSubResourceIndex;
    HANDLE hDstResource;
    UINT DstSubResourceIndex;
    HANDLE hSrcRectDescsVB;
    UINT NumSrcRects;
    HANDLE hDstRectDescsVB;
    UINT NumDstRects;
    UINT Operation; // 1 copy, 2 or, 3 and, 4 not
    INT XOffset;
    INT YOffset;
};

#if defined(__i386__)
static_assert(sizeof(D3DDDIARG_CREATEVERTEXSHADERDECL) == 8 &&
              sizeof(D3DDDIARG_CREATEVERTEXSHADERFUNC) == 8 && sizeof(D3DDDIARG_CREATEPIXELSHADER) == 8 &&
              sizeof(D3DDDIARG_CREATEQUERY) == 8 && sizeof(D3DDDIARG_ISSUEQUERY) == 8 &&
              sizeof(D3DDDIARG_GETQUERYDATA) == 8 && sizeof(D3DDDIARG_SETCONVOLUTIONKERNELMONO) == 16 &&
              sizeof(D3DDDIARG_COMPOSERECTS) == 44);
#endif
