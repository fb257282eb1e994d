/*
 * Sets out how the runtime and a Direct3D 9 user-mode driver find each other and what they then
 * pass. The runtime calls the driver's open function, which swaps adapter handles and fills the
 * adapter functions; one of these creates a device, swapping device handles and filling the device
 * function table in the same way. From then on the runtime drives the device through that table,
 * handing over the argument records, and the driver reaches back through the callbacks it was
 * given. Slot order and record sizes are a binary contract, checked at the end for 32-bit builds.
 */
#pragma once
// The Direct3D 9 runtime's side of a user-mode driver's adapter and device:
// OpenAdapter's record, the adapter callbacks and functions, the device
// creation record and the 121 device functions in the platform's order, with
// the argument records of the state entries. Records of entries whose
// arguments the suite does not read yet are declared only by name.
#include "d3dumddi.h"
#include "d3dumddi_resource.h"

// ---- Adapter -----------------------------------------------------------------

typedef struct _D3DDDICB_GETMULTISAMPLEMETHODLIST D3DDDICB_GETMULTISAMPLEMETHODLIST;

// The runtime supplies this table when the adapter is opened. Its functions expect the runtime's
// adapter handle, not the one the driver answers with.
typedef struct _D3DDDI_ADAPTERCALLBACKS {
    PFND3DDDI_QUERYADAPTERINFOCB pfnQueryAdapterInfoCb;
    HRESULT(APIENTRY *pfnGetMultisampleMethodListCb)(HANDLE hAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST *);
} D3DDDI_ADAPTERCALLBACKS;

// Type decides how pInfo and pData are to be read. The record itself is const, yet the answer goes
// through pData, so the driver must not write more than DataSize bytes there.
typedef struct _D3DDDIARG_GETCAPS {
    UINT Type;
    VOID *pInfo;
    VOID *pData;
    UINT DataSize;
} D3DDDIARG_GETCAPS;

// What a format can be used for, as a row of the format-operation list
// reports it.
#define D3DFORMAT_OP_TEXTURE 0x00000001L
// The values are single bits and a row combines them: a format usable as a plain texture, a cube
// texture and an offscreen render target reports 0x1 | 0x4 | 0x8 = 0xD. Bits 0x20, 0x200 and
// 0x02000000 have no name in this list.
#define D3DFORMAT_OP_VOLUMETEXTURE 0x00000002L
#define D3DFORMAT_OP_CUBETEXTURE 0x00000004L
#define D3DFORMAT_OP_OFFSCREEN_RENDERTARGET 0x00000008L
#define D3DFORMAT_OP_SAME_FORMAT_RENDERTARGET 0x00000010L
#define D3DFORMAT_OP_ZSTENCIL 0x00000040L
#define D3DFORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH 0x00000080L
#define D3DFORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET 0x00000100L
#define D3DFORMAT_OP_DISPLAYMODE 0x00000400L
#define D3DFORMAT_OP_3DACCELERATION 0x00000800L
#define D3DFORMAT_OP_PIXELSIZE 0x00001000L
#define D3DFORMAT_OP_CONVERT_TO_ARGB 0x00002000L
#define D3DFORMAT_OP_OFFSCREENPLAIN 0x00004000L
#define D3DFORMAT_OP_SRGBREAD 0x00008000L
#define D3DFORMAT_OP_BUMPMAP 0x00010000L
#define D3DFORMAT_OP_DMAP 0x00020000L
// This bit takes an ability away instead of granting one, as do NOALPHABLEND and
// NOTEXCOORDWRAPNORMIP. Leaving it clear on a format that cannot be filtered would therefore
// promise filtering.
#define D3DFORMAT_OP_NOFILTER 0x00040000L
// Breaks the OP naming but shares the same word with the others, so its value must stay distinct
// from theirs.
#define D3DFORMAT_MEMBEROFGROUP_ARGB 0x00080000L
#define D3DFORMAT_OP_SRGBWRITE 0x00100000L
#define D3DFORMAT_OP_NOALPHABLEND 0x00200000L
#define D3DFORMAT_OP_AUTOGENMIPMAP 0x00400000L
#define D3DFORMAT_OP_VERTEXTEXTURE 0x00800000L
#define D3DFORMAT_OP_NOTEXCOORDWRAPNORMIP 0x01000000L
#define D3DFORMAT_OP_OVERLAY 0x04000000L

// From 2 up the value is the sample count itself, but 1 does not mean one sample: it selects the
// non-maskable mode, and no multisampling is 0. Counts without a name here, such as 6, still fit
// the type, so a switch over it needs a default case. The last value keeps the enumeration 32 bits
// wide.
typedef enum _D3DDDIMULTISAMPLE_TYPE {
    D3DDDIMULTISAMPLE_NONE = 0,
    D3DDDIMULTISAMPLE_NONMASKABLE = 1,
    D3DDDIMULTISAMPLE_2_SAMPLES = 2,
    D3DDDIMULTISAMPLE_4_SAMPLES = 4,
    D3DDDIMULTISAMPLE_8_SAMPLES = 8,
    D3DDDIMULTISAMPLE_FORCE_UINT = 0x7FFFFFFF,
} D3DDDIMULTISAMPLE_TYPE;

// One 32-bit word seen either as bits or through Value. On x86 AllowMultithreading is 0x1 and
// PreserveFpu is 0x2, so both together read as 3.
typedef struct _D3DDDI_CREATEDEVICEFLAGS {
    union {
        struct {
            UINT AllowMultithreading : 1;
            UINT PreserveFpu : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    };
} D3DDDI_CREATEDEVICEFLAGS;

// The creation record points to the function table before the table is defined, so the tag has to
// be known here.
struct _D3DDDI_DEVICEFUNCS;

// The driver must save the incoming hDevice before it stores its own handle in the same field. The
// callbacks in pCallbacks want the runtime's handle, while the device functions are later called
// with the driver's. Losing the first value leaves the driver unable to call back.
typedef struct _D3DDDIARG_CREATEDEVICE {
    HANDLE hDevice; // in: the runtime's device; out: the driver's
    UINT Interface;
    UINT Version;
    const D3DDDI_DEVICECALLBACKS *pCallbacks;
    VOID *pCommandBuffer; // buffers the runtime may hand over, else null
    UINT CommandBufferSize;
    D3DDDI_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationList;
    UINT PatchLocationListSize;
    // Memory of the runtime that the driver fills. How many slots it has room for depends on the
    // runtime's interface: writing all 121 entries where only the 99 of the Vista layout fit would
    // run 22 pointers past the end, 88 bytes on 32-bit x86.
    _D3DDDI_DEVICEFUNCS *pDeviceFuncs;
    D3DDDI_CREATEDEVICEFLAGS Flags;
} D3DDDIARG_CREATEDEVICE;

// Filled by the driver while the adapter is being opened. The runtime calls by position and passes
// the handle the driver answered with, so the three entries must keep their order. pfnCreateDevice
// takes its record as non-const because the driver answers in it.
typedef struct _D3DDDI_ADAPTERFUNCS {
    HRESULT(APIENTRY *pfnGetCaps)(HANDLE hAdapter, const D3DDDIARG_GETCAPS *);
    HRESULT(APIENTRY *pfnCreateDevice)(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *);
    HRESULT(APIENTRY *pfnCloseAdapter)(HANDLE hAdapter);
} D3DDDI_ADAPTERFUNCS;

// The exchange works as it does for a device: read the runtime's hAdapter first and keep it for
// the adapter callbacks, then overwrite the field with the driver's own handle and fill the table
// behind pAdapterFuncs.
typedef struct _D3DDDIARG_OPENADAPTER {
    HANDLE hAdapter; // in: the runtime's adapter; out: the driver's
    UINT Interface;
    UINT Version;
    const D3DDDI_ADAPTERCALLBACKS *pAdapterCallbacks;
    D3DDDI_ADAPTERFUNCS *pAdapterFuncs;
    // An answer from the driver, unlike Interface and Version above it, which the runtime sets.
    UINT DriverVersion;
} D3DDDIARG_OPENADAPTER;

// The type of the driver's entry point, through which the runtime reaches everything else declared
// here.
typedef HRESULT(APIENTRY *PFND3DDDI_OPENADAPTER)(D3DDDIARG_OPENADAPTER *);

// ---- Argument records of the state entries ------------------------------------

typedef struct _D3DDDIARG_RENDERSTATE {
    UINT State;
    // Raw 32 bits whose meaning depends on State. A floating-point state travels as its bit
    // pattern, so 1.0 arrives as 0x3F800000 and must be reinterpreted, not converted.
    UINT Value;
} D3DDDIARG_RENDERSTATE;

// Sampler settings come through this record too, next to the true stage states: Stage 0 with State
// 13 sets the U address mode of texture 0.
typedef struct _D3DDDIARG_TEXTURESTAGESTATE {
    UINT Stage;
    UINT State;
    UINT Value;
} D3DDDIARG_TEXTURESTAGESTATE;

// pfnValidateDevice takes this record as non-const, since the driver writes the number of passes
// that the current state needs.
typedef struct _D3DDDIARG_VALIDATETEXTURESTAGESTATE {
    UINT NumPasses; // out
} D3DDDIARG_VALIDATETEXTURESTAGESTATE;

// Holds a corner and a size, not two corners as a RECT does: X 10 with Width 100 covers columns 10
// to 109. The depth part of the viewport arrives separately through pfnSetZRange, so both must be
// combined to build the full transform.
typedef struct _D3DDDIARG_VIEWPORTINFO {
    UINT X;
    UINT Y;
    UINT Width;
    UINT Height;
} D3DDDIARG_VIEWPORTINFO;

// Binds one sub-resource, such as a mip level or a cube face, to the slot RenderTargetIndex. A
// null hRenderTarget empties the slot, so the handle must be tested before it is followed.
typedef struct _D3DDDIARG_SETRENDERTARGET {
    UINT RenderTargetIndex;
    HANDLE hRenderTarget;
    UINT SubResourceIndex;
} D3DDDIARG_SETRENDERTARGET;

// Vertex-shader constants: the first register and the register count.
typedef struct _D3DDDIARG_SETVERTEXSHADERCONST {
    // The values are not in the record but come as the next argument of the set call. A float
    // register is four components wide: Register 4 with Count 2 updates registers 4 and 5 and
    // reads eight floats, 32 bytes.
    UINT Register;
    UINT Count;
} D3DDDIARG_SETVERTEXSHADERCONST;
// Integer registers are four components wide as well, so Count 2 reads eight INTs.
typedef struct _D3DDDIARG_SETVERTEXSHADERCONSTI {
    UINT Register;
    UINT Count;
} D3DDDIARG_SETVERTEXSHADERCONSTI;
// A boolean register is a single BOOL, so Count 3 reads three values, not twelve. Copy code shared
// with the float or integer form would read past the caller's array.
typedef struct _D3DDDIARG_SETVERTEXSHADERCONSTB {
    UINT Register;
    UINT Count;
} D3DDDIARG_SETVERTEXSHADERCONSTB;

// The three pixel-shader records have the same fields and the same widths per register as the
// vertex-shader ones, but they are separate types and address a separate register file.
typedef struct _D3DDDIARG_SETPIXELSHADERCONST {
    UINT Register;
    UINT Count;
} D3DDDIARG_SETPIXELSHADERCONST;
typedef struct _D3DDDIARG_SETPIXELSHADERCONSTI {
    UINT Register;
    UINT Count;
} D3DDDIARG_SETPIXELSHADERCONSTI;
typedef struct _D3DDDIARG_SETPIXELSHADERCONSTB {
    UINT Register;
    UINT Count;
} D3DDDIARG_SETPIXELSHADERCONSTB;

// Vertex input: index buffer, streams (buffer or user memory) and stream
// frequency (bit 30 indexed data with its instance count, bit 31 instance data).
typedef struct _D3DDDIARG_SETINDICES {
    HANDLE hIndexBuffer;
    // Bytes per index, 2 or 4. It turns a draw's start index into a byte offset: StartIndex 6
    // begins at byte 12 with 2-byte indices.
    UINT Stride;
} D3DDDIARG_SETINDICES;
// Vertex i of the stream starts at Offset + i * Stride: with Offset 64 and Stride 32, vertex 3 is
// at byte 160. A Stride of 0 makes each vertex read the same data.
typedef struct _D3DDDIARG_SETSTREAMSOURCE {
    UINT Stream;
    HANDLE hVertexBuffer;
    UINT Offset;
    UINT Stride;
} D3DDDIARG_SETSTREAMSOURCE;
// The vertex pointer is the next argument of pfnSetStreamSourceUm. There is no Offset field, so
// vertex 0 starts at the pointer itself.
typedef struct _D3DDDIARG_SETSTREAMSOURCEUM {
    UINT Stream;
    UINT Stride;
} D3DDDIARG_SETSTREAMSOURCEUM;
// Divider packs a flag and a number together, so the flag bits must be masked off before the
// number is used. 0x4000000A draws the indexed data for 10 instances, and 0x80000001 on another
// stream steps it once per instance.
typedef struct _D3DDDIARG_SETSTREAMSOURCEFREQ {
    UINT Stream;
    UINT Divider;
} D3DDDIARG_SETSTREAMSOURCEFREQ;

// Draws. PrimitiveType is a D3DPRIMITIVETYPE (1 point list ... 6 triangle fan).
typedef struct _D3DDDIARG_DRAWPRIMITIVE {
    // The type decides how many vertices PrimitiveCount stands for: ten primitives take 30
    // vertices as a triangle list but 12 as a strip or a fan.
    UINT PrimitiveType;
    UINT VStart;
    UINT PrimitiveCount;
} D3DDDIARG_DRAWPRIMITIVE;
// BaseVertexIndex is signed and is added to each index after it is fetched: index 5 with a base of
// -2 reads vertex 3. MinIndex and NumVertices bound the indices before that addition, so 4 and 8
// promise values from 4 to 11. Treating the base as unsigned would break negative offsets.
typedef struct _D3DDDIARG_DRAWINDEXEDPRIMITIVE {
    UINT PrimitiveType;
    INT BaseVertexIndex;
    UINT MinIndex;
    UINT NumVertices;
    UINT StartIndex;
    UINT PrimitiveCount;
} D3DDDIARG_DRAWINDEXEDPRIMITIVE;
typedef struct _D3DDDIARG_DRAWPRIMITIVE2 {
    UINT PrimitiveType;
    // Divided by the stream's stride this gives the first vertex: offset 96 with stride 32 starts
    // at vertex 3. VStart in the record above counts vertices, so the two cannot be exchanged.
    UINT FirstVertexOffset; // bytes
    UINT PrimitiveCount;
} D3DDDIARG_DRAWPRIMITIVE2;
// Positions are in bytes here, while MinIndex, NumVertices and PrimitiveCount remain plain counts.
// A StartIndexOffset of 12 skips six 2-byte indices or three 4-byte ones. The index size and the
// index data come as further arguments of pfnDrawIndexedPrimitive2, not from the buffer set by
// pfnSetIndices.
typedef struct _D3DDDIARG_DRAWINDEXEDPRIMITIVE2 {
    UINT PrimitiveType;
    INT BaseVertexOffset; // bytes
    UINT MinIndex;
    UINT NumVertices;
    UINT StartIndexOffset; // bytes
    UINT PrimitiveCount;
} D3DDDIARG_DRAWINDEXEDPRIMITIVE2;

// Transform state.
typedef struct _D3DDDIARG_SETCLIPPLANE {
    UINT Index;
    // The coefficients a, b, c and d of a plane; points where ax + by + cz + dw is at least 0 are
    // kept. With w at 1, the plane (0, 1, 0, -2) keeps what has y of 2 or more.
    FLOAT Plane[4];
} D3DDDIARG_SETCLIPPLANE;
// The depth half of the viewport: a depth z between 0 and 1 maps to MinZ + z * (MaxZ - MinZ), so
// 0.5 in a range from 0.2 to 0.6 becomes 0.4.
typedef struct _D3DDDIARG_ZRANGE {
    FLOAT MinZ;
    FLOAT MaxZ;
} D3DDDIARG_ZRANGE;
typedef struct _D3DDDIARG_WINFO {
    FLOAT WNear;
    FLOAT WFar;
} D3DDDIARG_WINFO;

// There is one depth buffer at a time, so no slot index is needed. A null hZBuffer unbinds it.
typedef struct _D3DDDIARG_SETDEPTHSTENCIL {
    HANDLE hZBuffer;
} D3DDDIARG_SETDEPTHSTENCIL;

// Render states and texture-stage states the entries look at.
enum : UINT {
    // Two separate number spaces share this enumeration: D3DRS values are compared with the State
    // of a render-state record, D3DTSS values with that of a texture-stage record. The compiler
    // does not stop a mix-up, since both fields are plain UINTs.
    D3DRS_FOGENABLE = 28,
    D3DRS_CULLMODE = 22,
    D3DRS_COLORWRITEENABLE = 168,
    D3DTSS_TEXCOORDINDEX = 11,
    // A write of this state has to be spread to 13 and 14, or a later read of either one would see
    // an old mode.
    D3DTSS_ADDRESS = 12, // both texture-address states at once
    D3DTSS_ADDRESSU = 13,
    D3DTSS_ADDRESSV = 14,
};

// ---- Overlay callbacks ----------------------------------------------------------

// The overlay an overlay callback creates or updates: the surface it shows
// (the runtime's resource) and the driver's private data, which the kernel
// driver answers into.
typedef struct _D3DDDI_KERNELOVERLAYINFO {
    HANDLE hResource;
    UINT SubResourceIndex;
    // Must address PrivateDriverDataSize bytes that can be written, since the answer comes back in
    // the same block. Its content is agreed between the two halves of the driver.
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3DDDI_KERNELOVERLAYINFO;

// Completes the tag that the callback table only names. The returned hKernelOverlay has to be
// kept, since updating, flipping and destroying the overlay identify it by that handle alone.
struct _D3DDDICB_CREATEOVERLAY {
    UINT VidPnSourceId;
    D3DDDI_KERNELOVERLAYINFO OverlayInfo;
    D3DKMT_HANDLE hKernelOverlay; // out
};
// The tag was declared earlier without a typedef, so the short name is added separately. Both
// names mean the same type, and a pointer to either fits the callback's parameter.
typedef struct _D3DDDICB_CREATEOVERLAY D3DDDICB_CREATEOVERLAY;

// The handle comes first here and is an input, whereas creation returns it in its last field. The
// two records therefore cannot be used in each other's place, although they share the overlay
// description.
struct _D3DDDICB_UPDATEOVERLAY {
    D3DKMT_HANDLE hKernelOverlay;
    D3DDDI_KERNELOVERLAYINFO OverlayInfo;
};
typedef struct _D3DDDICB_UPDATEOVERLAY D3DDDICB_UPDATEOVERLAY;

// A flip of a kernel overlay to a sub-resource of the runtime's resource.
struct _D3DDDICB_FLIPOVERLAY {
    // Identifies an overlay that creation has already returned. The flip names the new surface
    // directly instead of carrying a whole overlay description.
    D3DKMT_HANDLE hKernelOverlay;
    HANDLE hSource;
    UINT SourceSubResourceIndex;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
typedef struct _D3DDDICB_FLIPOVERLAY D3DDDICB_FLIPOVERLAY;

// The handle is dead after a successful call, so the driver must drop its copy to avoid a later
// update or flip on it.
struct _D3DDDICB_DESTROYOVERLAY {
    D3DKMT_HANDLE hKernelOverlay;
};
typedef struct _D3DDDICB_DESTROYOVERLAY D3DDDICB_DESTROYOVERLAY;

// ---- Device functions ---------------------------------------------------------

#define QX_D3DDDI_ARG(name) typedef struct _##name name
// The macro puts one underscore before the name to form the tag, so this line becomes typedef
// struct _D3DDDIARG_DRAWPRIMITIVE D3DDDIARG_DRAWPRIMITIVE. Repeating a typedef for the same type
// is legal in C++, which is why records already defined above may appear again. A record defined
// elsewhere must use exactly that tag, or its name would conflict.
QX_D3DDDI_ARG(D3DDDIARG_DRAWPRIMITIVE);
QX_D3DDDI_ARG(D3DDDIARG_DRAWINDEXEDPRIMITIVE);
QX_D3DDDI_ARG(D3DDDIARG_DRAWRECTPATCH);
QX_D3DDDI_ARG(D3DDDIRECTPATCH_INFO);
QX_D3DDDI_ARG(D3DDDIARG_DRAWTRIPATCH);
QX_D3DDDI_ARG(D3DDDITRIPATCH_INFO);
QX_D3DDDI_ARG(D3DDDIARG_DRAWPRIMITIVE2);
QX_D3DDDI_ARG(D3DDDIARG_DRAWINDEXEDPRIMITIVE2);
// Defined with its tag by the blit header, which is included only after the function table. Until
// then the type is incomplete, which is enough for the pointers in the table but not for sizeof or
// field access.
QX_D3DDDI_ARG(D3DDDIARG_VOLUMEBLT);
QX_D3DDDI_ARG(D3DDDIARG_BUFFERBLT);
QX_D3DDDI_ARG(D3DDDIARG_TEXBLT);
QX_D3DDDI_ARG(D3DDDIARG_STATESET);
QX_D3DDDI_ARG(D3DDDIARG_SETPRIORITY);
QX_D3DDDI_ARG(D3DDDIARG_CLEAR);
QX_D3DDDI_ARG(D3DDDIARG_UPDATEPALETTE);
QX_D3DDDI_ARG(PALETTEENTRY);
QX_D3DDDI_ARG(D3DDDIARG_SETPALETTE);
QX_D3DDDI_ARG(D3DDDIARG_MULTIPLYTRANSFORM);
QX_D3DDDI_ARG(D3DDDIARG_SETTRANSFORM);
QX_D3DDDI_ARG(D3DDDIARG_SETMATERIAL);
QX_D3DDDI_ARG(D3DDDIARG_SETLIGHT);
QX_D3DDDI_ARG(D3DDDI_LIGHT);
QX_D3DDDI_ARG(D3DDDIARG_CREATELIGHT);
QX_D3DDDI_ARG(D3DDDIARG_DESTROYLIGHT);
QX_D3DDDI_ARG(D3DDDIARG_LOCK);
QX_D3DDDI_ARG(D3DDDIARG_UNLOCK);
QX_D3DDDI_ARG(D3DDDIARG_CREATERESOURCE);
QX_D3DDDI_ARG(D3DDDIARG_SETDISPLAYMODE);
QX_D3DDDI_ARG(D3DDDIARG_PRESENT);
QX_D3DDDI_ARG(D3DDDIARG_CREATEVERTEXSHADERFUNC);
QX_D3DDDI_ARG(D3DDDIARG_CREATEVERTEXSHADERDECL);
QX_D3DDDI_ARG(D3DDDIVERTEXELEMENT);
QX_D3DDDI_ARG(D3DDDIARG_SETCONVOLUTIONKERNELMONO);
QX_D3DDDI_ARG(D3DDDIARG_COMPOSERECTS);
QX_D3DDDI_ARG(D3DDDIARG_BLT);
QX_D3DDDI_ARG(D3DDDIARG_COLORFILL);
QX_D3DDDI_ARG(D3DDDIARG_DEPTHFILL);
QX_D3DDDI_ARG(D3DDDIARG_CREATEQUERY);
QX_D3DDDI_ARG(D3DDDIARG_ISSUEQUERY);
QX_D3DDDI_ARG(D3DDDIARG_GETQUERYDATA);
QX_D3DDDI_ARG(D3DDDIARG_GENERATEMIPSUBLEVELS);
QX_D3DDDI_ARG(D3DDDIARG_CREATEPIXELSHADER);
QX_D3DDDI_ARG(D3DDDIARG_CREATEDECODEDEVICE);
QX_D3DDDI_ARG(D3DDDIARG_SETDECODERENDERTARGET);
QX_D3DDDI_ARG(D3DDDIARG_DECODEBEGINFRAME);
QX_D3DDDI_ARG(D3DDDIARG_DECODEENDFRAME);
QX_D3DDDI_ARG(D3DDDIARG_DECODEEXECUTE);
QX_D3DDDI_ARG(D3DDDIARG_DECODEEXTENSIONEXECUTE);
QX_D3DDDI_ARG(D3DDDIARG_CREATEVIDEOPROCESSDEVICE);
QX_D3DDDI_ARG(D3DDDIARG_VIDEOPROCESSENDFRAME);
QX_D3DDDI_ARG(D3DDDIARG_SETVIDEOPROCESSRENDERTARGET);
QX_D3DDDI_ARG(D3DDDIARG_VIDEOPROCESSBLT);
QX_D3DDDI_ARG(D3DDDIARG_CREATEEXTENSIONDEVICE);
QX_D3DDDI_ARG(D3DDDIARG_EXTENSIONEXECUTE);
// An ARG record travels from the runtime to the driver's device function, while the CB record of
// the same operation travels from the driver to the runtime's callback. Their contents differ in
// spite of the similar names.
QX_D3DDDI_ARG(D3DDDIARG_CREATEOVERLAY);
QX_D3DDDI_ARG(D3DDDIARG_UPDATEOVERLAY);
QX_D3DDDI_ARG(D3DDDIARG_FLIPOVERLAY);
QX_D3DDDI_ARG(D3DDDIARG_GETOVERLAYCOLORCONTROLS);
QX_D3DDDI_ARG(D3DDDIARG_SETOVERLAYCOLORCONTROLS);
QX_D3DDDI_ARG(D3DDDIARG_DESTROYOVERLAY);
QX_D3DDDI_ARG(D3DDDIARG_QUERYRESOURCERESIDENCY);
QX_D3DDDI_ARG(D3DDDIARG_OPENRESOURCE);
QX_D3DDDI_ARG(D3DDDIARG_GETCAPTUREALLOCATIONHANDLE);
QX_D3DDDI_ARG(D3DDDIARG_CAPTURETOSYSMEM);
QX_D3DDDI_ARG(D3DDDIARG_LOCKASYNC);
QX_D3DDDI_ARG(D3DDDIARG_UNLOCKASYNC);
QX_D3DDDI_ARG(D3DDDIARG_RENAME);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE);
QX_D3DDDI_ARG(D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD);
QX_D3DDDI_ARG(D3DDDIARG_CREATEAUTHENTICATEDCHANNEL);
QX_D3DDDI_ARG(D3DDDIARG_AUTHENTICATEDCHANNELKEYEXCHANGE);
QX_D3DDDI_ARG(D3DDDIARG_QUERYAUTHENTICATEDCHANNEL);
QX_D3DDDI_ARG(D3DDDIARG_CONFIGUREAUTHENTICATEDCHANNEL);
QX_D3DDDI_ARG(D3DDDIARG_DESTROYAUTHENTICATEDCHANNEL);
QX_D3DDDI_ARG(D3DDDIARG_CREATECRYPTOSESSION);
QX_D3DDDI_ARG(D3DDDIARG_CRYPTOSESSIONKEYEXCHANGE);
QX_D3DDDI_ARG(D3DDDIARG_DESTROYCRYPTOSESSION);
QX_D3DDDI_ARG(D3DDDIARG_ENCRYPTIONBLT);
QX_D3DDDI_ARG(D3DDDIARG_GETPITCH);
QX_D3DDDI_ARG(D3DDDIARG_STARTSESSIONKEYREFRESH);
QX_D3DDDI_ARG(D3DDDIARG_FINISHSESSIONKEYREFRESH);
QX_D3DDDI_ARG(D3DDDIARG_GETENCRYPTIONBLTKEY);
QX_D3DDDI_ARG(D3DDDIARG_DECRYPTIONBLT);
QX_D3DDDI_ARG(D3DDDIARG_RESOLVESHAREDRESOURCE);
#undef QX_D3DDDI_ARG

// The device functions as one field list, X(name, arguments after the
// device handle); every entry answers an HRESULT. The structure is made
// from it, and so is anything that needs one item per entry.
#define D3DDDI_DEVICEFUNCS_FIELDS(X)                                                                         \
    X(pfnSetRenderState, const D3DDDIARG_RENDERSTATE *)                                                      \
    X(pfnUpdateWInfo, const D3DDDIARG_WINFO *)                                                               \
    X(pfnValidateDevice, D3DDDIARG_VALIDATETEXTURESTAGESTATE *)                                              \
    X(pfnSetTextureStageState, const D3DDDIARG_TEXTURESTAGESTATE *)                                          \
    X(pfnSetTexture, UINT, HANDLE)                                                                           \
    X(pfnSetPixelShader, HANDLE)                                                                             \
    X(pfnSetPixelShaderConst, const D3DDDIARG_SETPIXELSHADERCONST *, const FLOAT *)                          \
    X(pfnSetStreamSourceUm, const D3DDDIARG_SETSTREAMSOURCEUM *, const VOID *)                               \
    X(pfnSetIndices, const D3DDDIARG_SETINDICES *)                                                           \
    X(pfnSetIndicesUm, UINT, const VOID *)                                                                   \
    X(pfnDrawPrimitive, const D3DDDIARG_DRAWPRIMITIVE *, const UINT *)                                       \
    X(pfnDrawIndexedPrimitive, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *)                                       \
    X(pfnDrawRectPatch, const D3DDDIARG_DRAWRECTPATCH *, const D3DDDIRECTPATCH_INFO *, const FLOAT *)        \
    X(pfnDrawTriPatch, const D3DDDIARG_DRAWTRIPATCH *, const D3DDDITRIPATCH_INFO *, const FLOAT *)           \
    X(pfnDrawPrimitive2, const D3DDDIARG_DRAWPRIMITIVE2 *)                                                   \
    X(pfnDrawIndexedPrimitive2, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *, UINT, const VOID *, const UINT *)   \
    X(pfnVolBlt, const D3DDDIARG_VOLUMEBLT *)                                                                \
    X(pfnBufBlt, const D3DDDIARG_BUFFERBLT *)                                                                \
    X(pfnTexBlt, const D3DDDIARG_TEXBLT *)                                                                   \
    X(pfnStateSet, D3DDDIARG_STATESET *)                                                                     \
    X(pfnSetPriority, const D3DDDIARG_SETPRIORITY *)                                                         \
    X(pfnClear, const D3DDDIARG_CLEAR *, UINT, const RECT *)                                                 \
    X(pfnUpdatePalette, const D3DDDIARG_UPDATEPALETTE *, const PALETTEENTRY *)                               \
    X(pfnSetPalette, const D3DDDIARG_SETPALETTE *)                                                           \
    X(pfnSetVertexShaderConst, const D3DDDIARG_SETVERTEXSHADERCONST *, const VOID *)                         \
    X(pfnMultiplyTransform, const D3DDDIARG_MULTIPLYTRANSFORM *)                                             \
    X(pfnSetTransform, const D3DDDIARG_SETTRANSFORM *)                                                       \
    X(pfnSetViewport, const D3DDDIARG_VIEWPORTINFO *)                                                        \
    X(pfnSetZRange, const D3DDDIARG_ZRANGE *)                                                                \
    X(pfnSetMaterial, const D3DDDIARG_SETMATERIAL *)                                                         \
    X(pfnSetLight, const D3DDDIARG_SETLIGHT *, const D3DDDI_LIGHT *)                                         \
    X(pfnCreateLight, const D3DDDIARG_CREATELIGHT *)                                                         \
    X(pfnDestroyLight, const D3DDDIARG_DESTROYLIGHT *)                                                       \
    X(pfnSetClipPlane, const D3DDDIARG_SETCLIPPLANE *)                                                       \
    X(pfnGetInfo, UINT, VOID *, UINT)                                                                        \
    X(pfnLock, D3DDDIARG_LOCK *)                                                                             \
    X(pfnUnlock, const D3DDDIARG_UNLOCK *)                                                                   \
    X(pfnCreateResource, D3DDDIARG_CREATERESOURCE *)                                                         \
    X(pfnDestroyResource, HANDLE)                                                                            \
    X(pfnSetDisplayMode, const D3DDDIARG_SETDISPLAYMODE *)                                                   \
    X(pfnPresent, const D3DDDIARG_PRESENT *)                                                                 \
    X(pfnFlush)                                                                                              \
    X(pfnCreateVertexShaderFunc, D3DDDIARG_CREATEVERTEXSHADERFUNC *, const UINT *)                           \
    X(pfnDeleteVertexShaderFunc, HANDLE)                                                                     \
    X(pfnSetVertexShaderFunc, HANDLE)                                                                        \
    X(pfnCreateVertexShaderDecl, D3DDDIARG_CREATEVERTEXSHADERDECL *, const D3DDDIVERTEXELEMENT *)            \
    X(pfnDeleteVertexShaderDecl, HANDLE)                                                                     \
    X(pfnSetVertexShaderDecl, HANDLE)                                                                        \
    X(pfnSetVertexShaderConstI, const D3DDDIARG_SETVERTEXSHADERCONSTI *, const INT *)                        \
    X(pfnSetVertexShaderConstB, const D3DDDIARG_SETVERTEXSHADERCONSTB *, const BOOL *)                       \
    X(pfnSetScissorRect, const RECT *)                                                                       \
    X(pfnSetStreamSource, const D3DDDIARG_SETSTREAMSOURCE *)                                                 \
    X(pfnSetStreamSourceFreq, const D3DDDIARG_SETSTREAMSOURCEFREQ *)                                         \
    X(pfnSetConvolutionKernelMono, const D3DDDIARG_SETCONVOLUTIONKERNELMONO *)                               \
    X(pfnComposeRects, const D3DDDIARG_COMPOSERECTS *)                                                       \
    X(pfnBlt, const D3DDDIARG_BLT *)                                                                         \
    X(pfnColorFill, const D3DDDIARG_COLORFILL *)                                                             \
    X(pfnDepthFill, const D3DDDIARG_DEPTHFILL *)                                                             \
    X(pfnCreateQuery, D3DDDIARG_CREATEQUERY *)                                                               \
    X(pfnDestroyQuery, HANDLE)                                                                               \
    X(pfnIssueQuery, const D3DDDIARG_ISSUEQUERY *)                                                           \
    X(pfnGetQueryData, const D3DDDIARG_GETQUERYDATA *)                                                       \
    X(pfnSetRenderTarget, const D3DDDIARG_SETRENDERTARGET *)                                                 \
    X(pfnSetDepthStencil, const D3DDDIARG_SETDEPTHSTENCIL *)                                                 \
    X(pfnGenerateMipSubLevels, const D3DDDIARG_GENERATEMIPSUBLEVELS *)                                       \
    X(pfnSetPixelShaderConstI, const D3DDDIARG_SETPIXELSHADERCONSTI *, const INT *)                          \
    X(pfnSetPixelShaderConstB, const D3DDDIARG_SETPIXELSHADERCONSTB *, const BOOL *)                         \
    X(pfnCreatePixelShader, D3DDDIARG_CREATEPIXELSHADER *, const UINT *)                                     \
    X(pfnDeletePixelShader, HANDLE)                                                                          \
    X(pfnCreateDecodeDevice, D3DDDIARG_CREATEDECODEDEVICE *)                                                 \
    X(pfnDestroyDecodeDevice, HANDLE)                                                                        \
    X(pfnSetDecodeRenderTarget, const D3DDDIARG_SETDECODERENDERTARGET *)                                     \
    X(pfnDecodeBeginFrame, D3DDDIARG_DECODEBEGINFRAME *)                                                     \
    X(pfnDecodeEndFrame, D3DDDIARG_DECODEENDFRAME *)                                                         \
    X(pfnDecodeExecute, const D3DDDIARG_DECODEEXECUTE *)                                                     \
    X(pfnDecodeExtensionExecute, const D3DDDIARG_DECODEEXTENSIONEXECUTE *)                                   \
    X(pfnCreateVideoProcessDevice, D3DDDIARG_CREATEVIDEOPROCESSDEVICE *)                                     \
    X(pfnDestroyVideoProcessDevice, HANDLE)                                                                  \
    X(pfnVideoProcessBeginFrame, HANDLE)                                                                     \
    X(pfnVideoProcessEndFrame, D3DDDIARG_VIDEOPROCESSENDFRAME *)                                             \
    X(pfnSetVideoProcessRenderTarget, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *)                         \
    X(pfnVideoProcessBlt, const D3DDDIARG_VIDEOPROCESSBLT *)                                                 \
    X(pfnCreateExtensionDevice, D3DDDIARG_CREATEEXTENSIONDEVICE *)                                           \
    X(pfnDestroyExtensionDevice, HANDLE)                                                                     \
    X(pfnExtensionExecute, const D3DDDIARG_EXTENSIONEXECUTE *)                                               \
    X(pfnCreateOverlay, D3DDDIARG_CREATEOVERLAY *)                                                           \
    X(pfnUpdateOverlay, const D3DDDIARG_UPDATEOVERLAY *)                                                     \
    X(pfnFlipOverlay, const D3DDDIARG_FLIPOVERLAY *)                                                         \
    X(pfnGetOverlayColorControls, D3DDDIARG_GETOVERLAYCOLORCONTROLS *)                                       \
    X(pfnSetOverlayColorControls, const D3DDDIARG_SETOVERLAYCOLORCONTROLS *)                                 \
    X(pfnDestroyOverlay, const D3DDDIARG_DESTROYOVERLAY *)                                                   \
    X(pfnDestroyDevice)                                                                                      \
    X(pfnQueryResourceResidency, const D3DDDIARG_QUERYRESOURCERESIDENCY *)                                   \
    X(pfnOpenResource, D3DDDIARG_OPENRESOURCE *)                                                             \
    X(pfnGetCaptureAllocationHandle, D3DDDIARG_GETCAPTUREALLOCATIONHANDLE *)                                 \
    X(pfnCaptureToSysMem, const D3DDDIARG_CAPTURETOSYSMEM *)                                                 \
    X(pfnLockAsync, D3DDDIARG_LOCKASYNC *)                                                                   \
    X(pfnUnlockAsync, const D3DDDIARG_UNLOCKASYNC *)                                                         \
    X(pfnRename, const D3DDDIARG_RENAME *)                                                                   \
    X(pfnCreateVideoProcessor, D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR *)                                      \
    X(pfnSetVideoProcessBltState, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE *)                          \
    X(pfnGetVideoProcessBltStatePrivate, D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE *)                  \
    X(pfnSetVideoProcessStreamState, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE *)                    \
    X(pfnGetVideoProcessStreamStatePrivate, D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE *)            \
    X(pfnVideoProcessBltHD, const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD *)                                      \
    X(pfnDestroyVideoProcessor, HANDLE)                                                                      \
    X(pfnCreateAuthenticatedChannel, D3DDDIARG_CREATEAUTHENTICATEDCHANNEL *)                                 \
    X(pfnAuthenticatedChannelKeyExchange, D3DDDIARG_AUTHENTICATEDCHANNELKEYEXCHANGE *)                       \
    X(pfnQueryAuthenticatedChannel, D3DDDIARG_QUERYAUTHENTICATEDCHANNEL *)                                   \
    X(pfnConfigureAuthenticatedChannel, D3DDDIARG_CONFIGUREAUTHENTICATEDCHANNEL *)                           \
    X(pfnDestroyAuthenticatedChannel, const D3DDDIARG_DESTROYAUTHENTICATEDCHANNEL *)                         \
    X(pfnCreateCryptoSession, D3DDDIARG_CREATECRYPTOSESSION *)                                               \
    X(pfnCryptoSessionKeyExchange, D3DDDIARG_CRYPTOSESSIONKEYEXCHANGE *)                                     \
    X(pfnDestroyCryptoSession, const D3DDDIARG_DESTROYCRYPTOSESSION *)                                       \
    X(pfnEncryptionBlt, const D3DDDIARG_ENCRYPTIONBLT *)                                                     \
    X(pfnGetPitch, D3DDDIARG_GETPITCH *)                                                                     \
    X(pfnStartSessionKeyRefresh, const D3DDDIARG_STARTSESSIONKEYREFRESH *)                                   \
    X(pfnFinishSessionKeyRefresh, const D3DDDIARG_FINISHSESSIONKEYREFRESH *)                                 \
    X(pfnGetEncryptionBltKey, const D3DDDIARG_GETENCRYPTIONBLTKEY *)                                         \
    X(pfnDecryptionBlt, const D3DDDIARG_DECRYPTIONBLT *)                                                     \
    X(pfnResolveSharedResource, const D3DDDIARG_RESOLVESHAREDRESOURCE *)

// Turns one list item into a function pointer that takes the device handle first. X(pfnSetTexture,
// UINT, HANDLE) becomes a member called with (HANDLE hDevice, UINT, HANDLE). pfnFlush and
// pfnDestroyDevice have no further arguments, and __VA_OPT__ leaves out the comma for them, which
// would otherwise be a syntax error.
#define QX_DDI(name, ...) HRESULT(APIENTRY *name)(HANDLE hDevice __VA_OPT__(, ) __VA_ARGS__);
// The members follow the list's order, and the runtime calls by position, so a new or moved list
// item shifts what later slots mean. The hDevice these functions receive is the handle the driver
// stored during device creation, so they can turn it straight into their own device object.
typedef struct _D3DDDI_DEVICEFUNCS {
    D3DDDI_DEVICEFUNCS_FIELDS(QX_DDI)
} D3DDDI_DEVICEFUNCS;
#undef QX_DDI

// Entries of the Windows 7 layout, and the first ones Windows Vista knows.
#define D3DDDI_DEVICEFUNCS_ENTRIES 121
// Also the index of the first entry beyond the Vista layout, pfnCreateVideoProcessor, since slots
// count from 0. Filling a Vista table means copying slots 0 to 98 and leaving the last 22 out.
#define D3DDDI_DEVICEFUNCS_VISTA_ENTRIES 99
#if defined(__i386__)
// 121 pointers of four bytes make 484. The checks hold for 32-bit x86 alone, because wider
// pointers change the sizes and offsets.
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == D3DDDI_DEVICEFUNCS_ENTRIES * 4, "121 device functions");
// Slot 91 lies at byte 364. An entry added before it and another dropped after it would leave the
// total size unchanged, and this check catches that case.
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnDestroyDevice) == 91 * 4);
// Ties the Vista count to the list itself: the entry at byte 396 must be the first one that layout
// lacks, or a partial copy would stop at the wrong slot.
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnCreateVideoProcessor) == D3DDDI_DEVICEFUNCS_VISTA_ENTRIES * 4);
// Twelve fields of one word each, the flags union included. A flags union that grew past 32 bits
// would fail here.
static_assert(sizeof(D3DDDIARG_CREATEDEVICE) == 48, "device creation record");
static_assert(sizeof(D3DDDIARG_OPENADAPTER) == 24, "adapter open record");
#endif

// The copy, fill, clear and mip-generation records.
#include "d3dumddi_blit.h"
// The present and display-mode records.
#include "d3dumddi_present.h"
