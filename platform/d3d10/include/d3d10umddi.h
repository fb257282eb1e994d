/*
 * Declares the binary contract between the Direct3D 10, 10.1 and 11 runtimes and a user-mode
 * driver; field order and size carry the meaning and nothing here executes. Control starts with
 * the adapter open record, whose function table the driver fills. The runtime then asks for a
 * device size and passes a creation record holding callbacks to use and tables to fill. Later work
 * goes through the device and DXGI tables, with errors from void entries sent back through the
 * core-layer callbacks. The three device tables are generated from shared field lists, so common
 * entries keep one index, and compile-time checks on i386 hold sizes and key offsets.
 */
#pragma once
// The Direct3D 10, 10.1 and 11 runtimes' side of a user-mode driver's
// adapter and device, and the DXGI base functions: OpenAdapter10's record,
// the adapter callbacks and functions (three, or five for OpenAdapter10_2),
// the device creation record, the core-layer and DXGI callbacks, the 101
// (10.0), 103 (10.1) and 150 (11) device functions and the seven DXGI
// functions in the platform's order. Records the suite does not read are declared only by
// name; handles are the platform's one-pointer records.
#include "d3dumddi.h"
#include "d3dumddi_resource.h"

// ---- Handles -------------------------------------------------------------------

#define QX_D3D10DDI_HANDLE(name)                                                                             \
    typedef struct name {                                                                                    \
        void *pDrvPrivate;                                                                                   \
    } name
// Each use makes a separate struct type around one pointer, so passing a view handle where a
// resource handle is expected does not compile, although both are a single pointer in memory. The
// pointer itself is reached through pDrvPrivate.
QX_D3D10DDI_HANDLE(D3D10DDI_HADAPTER);
// The HRT types are the runtime's own handles for the same kinds of object. A driver keeps the
// value it was given and hands it back in callbacks; it does not look behind the pointer. The
// names without RT lead to the driver's private memory.
QX_D3D10DDI_HANDLE(D3D10DDI_HRTADAPTER);
QX_D3D10DDI_HANDLE(D3D10DDI_HDEVICE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTDEVICE);
// This is a different type from D3D10DDI_HRTDEVICE on purpose: the callbacks in
// D3D10DDI_CORELAYER_DEVICECALLBACKS take this one, and the creation record supplies both handles
// side by side.
QX_D3D10DDI_HANDLE(D3D10DDI_HRTCORELAYER);
QX_D3D10DDI_HANDLE(D3D10DDI_HRESOURCE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTRESOURCE);
QX_D3D10DDI_HANDLE(D3D10DDI_HSHADERRESOURCEVIEW);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTSHADERRESOURCEVIEW);
QX_D3D10DDI_HANDLE(D3D10DDI_HRENDERTARGETVIEW);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTRENDERTARGETVIEW);
QX_D3D10DDI_HANDLE(D3D10DDI_HDEPTHSTENCILVIEW);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTDEPTHSTENCILVIEW);
// One handle type serves the vertex, geometry, pixel, hull, domain and compute stages. The
// compiler therefore accepts a pixel shader's handle in pfnVsSetShader; a driver that needs the
// stage has to record it when the shader is created.
QX_D3D10DDI_HANDLE(D3D10DDI_HSHADER);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTSHADER);
QX_D3D10DDI_HANDLE(D3D10DDI_HELEMENTLAYOUT);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTELEMENTLAYOUT);
QX_D3D10DDI_HANDLE(D3D10DDI_HBLENDSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTBLENDSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HDEPTHSTENCILSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTDEPTHSTENCILSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRASTERIZERSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTRASTERIZERSTATE);
QX_D3D10DDI_HANDLE(D3D10DDI_HSAMPLER);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTSAMPLER);
// Predicates and counters use this handle too: pfnSetPredication takes it as its first argument
// after the device, and pfnCreateQuery makes a counter from a counter id.
QX_D3D10DDI_HANDLE(D3D10DDI_HQUERY);
QX_D3D10DDI_HANDLE(D3D10DDI_HRTQUERY);
QX_D3D10DDI_HANDLE(D3D11DDI_HCOMMANDLIST);
QX_D3D10DDI_HANDLE(D3D11DDI_HRTCOMMANDLIST);
QX_D3D10DDI_HANDLE(D3D11DDI_HUNORDEREDACCESSVIEW);
QX_D3D10DDI_HANDLE(D3D11DDI_HRTUNORDEREDACCESSVIEW);
#undef QX_D3D10DDI_HANDLE

// These are plain UINT aliases instead of enumerations, so their width in a record is fixed at
// four bytes and a value without a named constant can still be carried. The cost is that the
// compiler accepts one in place of another: a map type passed as a format is not diagnosed.
typedef UINT DXGI_FORMAT;
typedef UINT D3D10_DDI_MAP;
typedef UINT D3D10_DDI_PRIMITIVE_TOPOLOGY;
// Query ids and device counter ids share this one number space, which is why both
// D3D10DDIARG_CREATEQUERY and D3D10DDI_COUNTER_INFO use the type.
typedef UINT D3D10DDI_QUERY;
typedef UINT D3D10DDI_COUNTER_TYPE;
typedef uint8_t UINT8;
typedef uint64_t UINT64;
typedef uint32_t UINT32;
typedef UINT D3D11DDI_HANDLETYPE;

#define QX_D3D10DDI_ARG(name) typedef struct name name
// Declaring the names first lets the function signatures use them as bare type names. Some get
// their fields further down, such as the viewport and the view records; the others stay incomplete
// in this header, so they can be passed by pointer but not copied, indexed or measured with
// sizeof.
QX_D3D10DDI_ARG(D3D10_DDI_VIEWPORT);
QX_D3D10DDI_ARG(D3D10_DDI_RECT);
QX_D3D10DDI_ARG(D3D10DDIARG_CREATESHADERRESOURCEVIEW);
QX_D3D10DDI_ARG(D3D10DDIARG_CREATERENDERTARGETVIEW);
QX_D3D10DDI_ARG(D3D10DDIARG_CREATEDEPTHSTENCILVIEW);
QX_D3D10DDI_ARG(D3D10DDIARG_STAGE_IO_SIGNATURES);
QX_D3D10DDI_ARG(D3D10DDIARG_CREATEQUERY);
QX_D3D10DDI_ARG(D3D10DDI_COUNTER_INFO);
QX_D3D10DDI_ARG(DXGI_DDI_GAMMA_CONTROL_CAPABILITIES);
QX_D3D10DDI_ARG(D3D11DDIARG_TESSELLATION_IO_SIGNATURES);
QX_D3D10DDI_ARG(D3D11DDI_HANDLESIZE);
QX_D3D10DDI_ARG(D3D11DDIARG_CALCPRIVATEDEFERREDCONTEXTSIZE);
QX_D3D10DDI_ARG(D3D11DDIARG_CREATEDEFERREDCONTEXT);
QX_D3D10DDI_ARG(D3D11DDIARG_POINTERDATA);
QX_D3D10DDI_ARG(D3D11DDIARG_CREATEUNORDEREDACCESSVIEW);
#undef QX_D3D10DDI_ARG

// ---- Resources ----------------------------------------------------------------

// D3D10DDIRESOURCE_TYPE.
enum : UINT {
    // The value selects the union member in the view records, so it has to be looked at before any
    // of the union's fields are read. Zero is not a listed dimension.
    D3D10DDIRESOURCE_BUFFER = 1,
    D3D10DDIRESOURCE_TEXTURE1D = 2,
    D3D10DDIRESOURCE_TEXTURE2D = 3,
    D3D10DDIRESOURCE_TEXTURE3D = 4,
    D3D10DDIRESOURCE_TEXTURECUBE = 5,
};

// D3D10_DDI_MAP and the map flag.
enum : UINT {
    // The types are values to compare, not bits to test. READWRITE happens to equal READ | WRITE
    // (1 | 2 = 3), but WRITE_NOOVERWRITE is 5, so a test of 5 & 1 would take a write-only map for
    // a read.
    D3D10_DDI_MAP_READ = 1,
    D3D10_DDI_MAP_WRITE = 2,
    D3D10_DDI_MAP_READWRITE = 3,
    D3D10_DDI_MAP_WRITE_DISCARD = 4,
    D3D10_DDI_MAP_WRITE_NOOVERWRITE = 5,
    // Travels in the UINT that follows the map type in the map functions, not in the map type
    // itself. It asks that a map which would have to wait for the GPU report that instead of
    // blocking.
    D3D10_DDI_MAP_FLAG_DONOTWAIT = 0x100000,
};

// DXGI_DDI_PRIMARY_DESC flags.
enum : UINT {
    // Bits for the Flags field, which the runtime sets. They can be combined: 0x3 is an optional
    // primary that is also not prerotated.
    DXGI_DDI_PRIMARY_OPTIONAL = 0x1,
    DXGI_DDI_PRIMARY_NONPREROTATED = 0x2,
    // Has the same value as DXGI_DDI_PRIMARY_OPTIONAL but belongs to another field, so testing it
    // against Flags would read the runtime's optional bit as the driver's answer.
    DXGI_DDI_PRIMARY_DRIVER_FLAG_NO_SCANOUT = 0x1, // DriverFlags
};

// DXGI_DDI_MODE_ROTATION: 1 identity, 2-4 the quarter turns.
enum : UINT {
    // Zero needs its own branch before any arithmetic. For the other four the angle is (value - 1)
    // * 90, so 4 gives 270 degrees, but 0 - 1 in unsigned arithmetic wraps to a huge number.
    DXGI_DDI_MODE_ROTATION_UNSPECIFIED = 0,
    DXGI_DDI_MODE_ROTATION_IDENTITY = 1,
    DXGI_DDI_MODE_ROTATION_ROTATE90 = 2,
    DXGI_DDI_MODE_ROTATION_ROTATE180 = 3,
    DXGI_DDI_MODE_ROTATION_ROTATE270 = 4,
};

// ---- Views -------------------------------------------------------------------

// The view arguments by dimension.
typedef struct D3D10DDIARG_BUFFER_RENDERTARGETVIEW {
    // Both numbers count elements of the view's format, not bytes. With a 16-byte format,
    // FirstElement 4 starts at byte 64.
    UINT FirstElement, NumElements;
} D3D10DDIARG_BUFFER_RENDERTARGETVIEW;
// The 1D, 2D and cube names are aliases of one struct, so code that takes a pointer to one form
// also accepts the others. Changing a field here changes all three.
typedef struct D3D10DDIARG_TEX1D_RENDERTARGETVIEW {
    UINT MipSlice, FirstArraySlice, ArraySize;
} D3D10DDIARG_TEX1D_RENDERTARGETVIEW, D3D10DDIARG_TEX2D_RENDERTARGETVIEW, D3D10DDIARG_TEXCUBE_RENDERTARGETVIEW;
// A volume has no array slices; FirstW and WSize select a run of depth slices inside the chosen
// mip level. They lie at the offsets of FirstArraySlice and ArraySize, so reading the wrong union
// member gives plausible but wrong numbers.
typedef struct D3D10DDIARG_TEX3D_RENDERTARGETVIEW {
    UINT MipSlice, FirstW, WSize;
} D3D10DDIARG_TEX3D_RENDERTARGETVIEW;

// The union carries no tag of its own; ResourceDimension is the tag. For a buffer only two of the
// union's three words have a meaning, and the word where ArraySize would lie must not be relied
// on.
struct D3D10DDIARG_CREATERENDERTARGETVIEW {
    D3D10DDI_HRESOURCE hDrvResource;
    DXGI_FORMAT Format;
    UINT ResourceDimension; // D3D10DDIRESOURCE_TYPE
    union {
        D3D10DDIARG_BUFFER_RENDERTARGETVIEW Buffer;
        D3D10DDIARG_TEX1D_RENDERTARGETVIEW Tex1D;
        D3D10DDIARG_TEX2D_RENDERTARGETVIEW Tex2D;
        D3D10DDIARG_TEX3D_RENDERTARGETVIEW Tex3D;
        D3D10DDIARG_TEXCUBE_RENDERTARGETVIEW TexCube;
    };
};

typedef struct D3D10DDIARG_TEX1D_DEPTHSTENCILVIEW {
    UINT MipSlice, FirstArraySlice, ArraySize;
} D3D10DDIARG_TEX1D_DEPTHSTENCILVIEW, D3D10DDIARG_TEX2D_DEPTHSTENCILVIEW, D3D10DDIARG_TEXCUBE_DEPTHSTENCILVIEW;

// The 10 and 10.1 form; the 11 form carries a flags word after the dimension.
struct D3D10DDIARG_CREATEDEPTHSTENCILVIEW {
    // On i386 the union starts at byte 12 here and at byte 16 in the 11 form. Reading an 11 record
    // through this type would take its Flags word for MipSlice, so the interface the device was
    // created with has to decide which type is used.
    D3D10DDI_HRESOURCE hDrvResource;
    DXGI_FORMAT Format;
    UINT ResourceDimension;
    union {
        D3D10DDIARG_TEX1D_DEPTHSTENCILVIEW Tex1D;
        D3D10DDIARG_TEX2D_DEPTHSTENCILVIEW Tex2D;
        D3D10DDIARG_TEXCUBE_DEPTHSTENCILVIEW TexCube;
    };
};
// The device function list for entries 31-100 is shared by all three tables, so even in the 11
// table pfnCreateDepthStencilView is typed with the 10 record. An 11 driver has to cast that
// pointer to this type before reading past ResourceDimension.
typedef struct D3D11DDIARG_CREATEDEPTHSTENCILVIEW {
    D3D10DDI_HRESOURCE hDrvResource;
    DXGI_FORMAT Format;
    UINT ResourceDimension;
    // The two bits are independent: 0x3 makes both planes read-only, which lets the same depth
    // surface be bound for sampling while it is used for testing.
    UINT Flags; // read-only depth 0x1, read-only stencil 0x2
    union {
        D3D10DDIARG_TEX1D_DEPTHSTENCILVIEW Tex1D;
        D3D10DDIARG_TEX2D_DEPTHSTENCILVIEW Tex2D;
        D3D10DDIARG_TEXCUBE_DEPTHSTENCILVIEW TexCube;
    };
} D3D11DDIARG_CREATEDEPTHSTENCILVIEW;

typedef struct D3D10DDIARG_BUFFER_SHADERRESOURCEVIEW {
    UINT FirstElement, NumElements;
} D3D10DDIARG_BUFFER_SHADERRESOURCEVIEW;
// MipLevels comes third here, after FirstArraySlice, while in the volume and cube forms it comes
// second. Code that reads the mip range has to go through the right member and cannot assume a
// common start beyond MostDetailedMip.
typedef struct D3D10DDIARG_TEX1D_SHADERRESOURCEVIEW {
    UINT MostDetailedMip, FirstArraySlice, MipLevels, ArraySize;
} D3D10DDIARG_TEX1D_SHADERRESOURCEVIEW, D3D10DDIARG_TEX2D_SHADERRESOURCEVIEW;
typedef struct D3D10DDIARG_TEX3D_SHADERRESOURCEVIEW {
    UINT MostDetailedMip, MipLevels;
} D3D10DDIARG_TEX3D_SHADERRESOURCEVIEW, D3D10DDIARG_TEXCUBE_SHADERRESOURCEVIEW;
// The 10.1 and 11 cube form.
typedef struct D3D10_1DDIARG_TEXCUBE_SHADERRESOURCEVIEW {
    // The first two words match the 10.0 cube form, so the mip range reads the same through either
    // member. The last two exist only for 10.1 and 11 devices and use different units:
    // First2DArrayFace counts faces and NumCubes counts cubes, so the second cube of an array
    // alone is face 6 with a count of 1.
    UINT MostDetailedMip, MipLevels, First2DArrayFace, NumCubes;
} D3D10_1DDIARG_TEXCUBE_SHADERRESOURCEVIEW;
typedef struct D3D11DDIARG_BUFFEREX_SHADERRESOURCEVIEW {
    // A raw view addresses the buffer as 32-bit words without a structure, so bit 0 has to be
    // examined before the element size is derived from a format or a stride.
    UINT FirstElement, NumElements, Flags; // Flags bit 0: raw
} D3D11DDIARG_BUFFEREX_SHADERRESOURCEVIEW;
enum : UINT {
    // Kept apart from the values 1-5 because it names a kind of view, not a kind of resource: the
    // resource behind it is still a buffer. A switch on ResourceDimension for shader resource
    // views needs this sixth case.
    D3D11DDIRESOURCE_BUFFEREX = 6, // the 11 level's extended buffer view
};

// Here the widest member has four words, so the record is one word longer than the render target
// one. TexCube and TexCube1 are both reached with the cube dimension, and the device's interface
// decides which of them applies.
struct D3D10DDIARG_CREATESHADERRESOURCEVIEW {
    D3D10DDI_HRESOURCE hDrvResource;
    DXGI_FORMAT Format;
    UINT ResourceDimension;
    union {
        D3D10DDIARG_BUFFER_SHADERRESOURCEVIEW Buffer;
        D3D10DDIARG_TEX1D_SHADERRESOURCEVIEW Tex1D;
        D3D10DDIARG_TEX2D_SHADERRESOURCEVIEW Tex2D;
        D3D10DDIARG_TEX3D_SHADERRESOURCEVIEW Tex3D;
        D3D10DDIARG_TEXCUBE_SHADERRESOURCEVIEW TexCube;
        D3D10_1DDIARG_TEXCUBE_SHADERRESOURCEVIEW TexCube1;
        D3D11DDIARG_BUFFEREX_SHADERRESOURCEVIEW BufferEx;
    };
};

// Clear flags of ClearDepthStencilView.
enum : UINT {
    // These are bits, and 3 clears both planes in one call. A plane whose bit is missing has to
    // keep its contents, even though a depth and a stencil value are passed to
    // pfnClearDepthStencilView in either case.
    D3D10_DDI_CLEAR_DEPTH = 1,
    D3D10_DDI_CLEAR_STENCIL = 2,
};

#if defined(__i386__)
// The checks run only where pointers have four bytes, since the records hold pointers and the
// literal sizes would differ elsewhere. Each is three fixed words plus the widest union member: 12
// + 12 = 24, 12 + 4 + 12 = 28 for the 11 depth form, and 12 + 16 = 28 for the shader resource
// view.
static_assert(sizeof(D3D10DDIARG_CREATERENDERTARGETVIEW) == 24 && sizeof(D3D10DDIARG_CREATEDEPTHSTENCILVIEW) == 24 &&
              sizeof(D3D11DDIARG_CREATEDEPTHSTENCILVIEW) == 28 && sizeof(D3D10DDIARG_CREATESHADERRESOURCEVIEW) == 28,
              "view records");
#endif

// ---- State objects and element layouts ------------------------------------------

typedef struct D3D10DDIARG_INPUT_ELEMENT_DESC {
    UINT InputSlot;
    // The offset is in bytes from the start of one vertex in that slot. The stride is not part of
    // the layout; it arrives with pfnIaSetVertexBuffers, so a fetch needs both pieces of state.
    UINT AlignedByteOffset;
    DXGI_FORMAT Format;
    UINT InputSlotClass; // 0 per vertex, 1 per instance
    // Matters only for per-instance slots. With a rate of 2, instances 0 and 1 read the first
    // element, instances 2 and 3 the second.
    UINT InstanceDataStepRate;
    UINT InputRegister;
} D3D10DDIARG_INPUT_ELEMENT_DESC;
// A query's creation: its id (an engine query 0-7 or a counter id) and flags
// (bit 0: a predicate hint).
typedef struct D3D10DDIARG_CREATEQUERY {
    // Decide first whether the id lies in the query or the counter range, because the size and
    // format of the data that pfnQueryGetData returns depend on it.
    D3D10DDI_QUERY Query;
    UINT MiscFlags;
} D3D10DDIARG_CREATEQUERY;
// QueryGetData's flag: answer from what was submitted, submit nothing.
#define D3D10_DDI_GET_DATA_DO_NOT_FLUSH 0x1

// The device's counter range.
typedef struct D3D10DDI_COUNTER_INFO {
    // The driver fills this record in pfnCheckCounterInfo. The last id bounds the counter ids that
    // pfnCheckCounter can describe, and NumSimultaneousCounters limits how many can be active
    // together.
    D3D10DDI_QUERY LastDeviceDependentCounter;
    UINT NumSimultaneousCounters;
    UINT8 NumDetectableParallelUnits;
} D3D10DDI_COUNTER_INFO;
// The value type CheckCounter answers: 64-bit unsigned.
#define D3D10_DDI_COUNTER_TYPE_UINT64 3

typedef struct D3D10DDIARG_CREATEELEMENTLAYOUT {
    // NumElements is the only bound on this array; nothing marks its end. Each entry is 24 bytes
    // on i386, so a layout of three elements spans 72.
    const D3D10DDIARG_INPUT_ELEMENT_DESC *pVertexElements;
    UINT NumElements;
} D3D10DDIARG_CREATEELEMENTLAYOUT;

// The 10.0 blend description: one set of factors shared by the enabled targets.
typedef struct D3D10_DDI_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    // Blending is switched per target here, although the factors below are common, and the write
    // mask is per target as well. A target with blending off still obeys its own write mask.
    BOOL BlendEnable[8];
    UINT SrcBlend, DestBlend, BlendOp;
    UINT SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    UINT8 RenderTargetWriteMask[8];
} D3D10_DDI_BLEND_DESC;
// The single mask byte at the end is padded to a full word, so each target takes 32 bytes: seven
// words plus one byte and three bytes of padding. RenderTarget[2] thus starts 64 bytes after
// RenderTarget[0].
typedef struct D3D10_DDI_RENDER_TARGET_BLEND_DESC1 {
    BOOL BlendEnable;
    UINT SrcBlend, DestBlend, BlendOp;
    UINT SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    UINT8 RenderTargetWriteMask;
} D3D10_DDI_RENDER_TARGET_BLEND_DESC1;
typedef struct D3D10_1_DDI_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    // When this is FALSE, the settings of RenderTarget[0] apply to all eight targets and the other
    // entries are to be ignored. This word also occupies the place of BlendEnable[0] in the 10.0
    // record, so the two descriptions cannot be read through each other's type, although
    // pfnCreateBlendState is typed with the 10.0 one in all three tables.
    BOOL IndependentBlendEnable;
    D3D10_DDI_RENDER_TARGET_BLEND_DESC1 RenderTarget[8];
} D3D10_1_DDI_BLEND_DESC;

typedef struct D3D10_DDI_DEPTH_STENCILOP_DESC {
    // The operations come first and the comparison last. StencilFailOp applies when the comparison
    // fails, StencilDepthFailOp when it passes but the depth test fails, and StencilPassOp when
    // both pass.
    UINT StencilFailOp, StencilDepthFailOp, StencilPassOp, StencilFunc;
} D3D10_DDI_DEPTH_STENCILOP_DESC;
typedef struct D3D10_DDI_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    UINT DepthWriteMask; // 0 zero, 1 all
    UINT DepthFunc;
    BOOL StencilEnable;
    // The two faces have their own switches besides StencilEnable, so a face's operations count
    // only when its own switch is on too.
    BOOL FrontEnable;
    BOOL BackEnable;
    // The two mask bytes end at byte 26 and FrontFace needs word alignment, so two bytes of
    // padding follow and FrontFace starts at byte 28. The padding holds no defined value; hashing
    // or comparing the whole record bytewise can make equal states look different.
    UINT8 StencilReadMask;
    UINT8 StencilWriteMask;
    D3D10_DDI_DEPTH_STENCILOP_DESC FrontFace;
    D3D10_DDI_DEPTH_STENCILOP_DESC BackFace;
} D3D10_DDI_DEPTH_STENCIL_DESC;

typedef struct D3D10_DDI_RASTERIZER_DESC {
    UINT FillMode, CullMode;
    BOOL FrontCounterClockwise;
    // The constant bias is a signed integer while the clamp and the slope factor are floats. An
    // integer bias is counted in steps of the depth format, so the same number moves depth by a
    // different amount on a 16-bit and a 24-bit surface.
    INT DepthBias;
    FLOAT DepthBiasClamp;
    FLOAT SlopeScaledDepthBias;
    BOOL DepthClipEnable, ScissorEnable, MultisampleEnable, AntialiasedLineEnable;
} D3D10_DDI_RASTERIZER_DESC;

typedef struct D3D10_DDI_SAMPLER_DESC {
    // Linear on all three axes is 0x1 | 0x4 | 0x10 = 0x15, and 0x95 is the same with comparison.
    // Anisotropic 0x55 contains 0x15, so test for anisotropic first; otherwise such a sampler
    // looks like an ordinary trilinear one.
    UINT Filter; // mip linear 0x1, mag linear 0x4, min linear 0x10, anisotropic 0x55, comparison 0x80
    UINT AddressU, AddressV, AddressW;
    FLOAT MipLODBias;
    UINT MaxAnisotropy;
    // Has an effect only when the comparison bit 0x80 is set in Filter. In the same way
    // BorderColor counts only if an address mode selects the border.
    UINT ComparisonFunc;
    FLOAT BorderColor[4];
    FLOAT MinLOD, MaxLOD;
} D3D10_DDI_SAMPLER_DESC;

#if defined(__i386__)
// The blend sizes show the layouts: 4 + 32 + 24 + 8 = 68 for the shared factors, and 8 + 8 * 32 =
// 264 for per-target ones. The depth-stencil size of 60 includes the two padding bytes after the
// masks.
static_assert(sizeof(D3D10DDIARG_INPUT_ELEMENT_DESC) == 24 && sizeof(D3D10DDIARG_CREATEELEMENTLAYOUT) == 8 &&
                  sizeof(D3D10_DDI_BLEND_DESC) == 68 && sizeof(D3D10_1_DDI_BLEND_DESC) == 264 &&
                  sizeof(D3D10_DDI_DEPTH_STENCIL_DESC) == 60 && sizeof(D3D10_DDI_RASTERIZER_DESC) == 40 &&
                  sizeof(D3D10_DDI_SAMPLER_DESC) == 52,
              "state records");
#endif

// ---- Geometry shaders with stream output --------------------------------------

typedef struct D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY {
    // The entries of one slot are written one after another in list order, so the byte offset of
    // an entry follows from the masks before it. RegisterMask has one bit per component: 0x7
    // stores x, y and z, which takes 12 bytes.
    UINT OutputSlot;
    UINT RegisterIndex;
    UINT8 RegisterMask;
} D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY;
// Stream comes first, which shifts the other fields by one word and makes an entry 16 bytes
// instead of 12. The two arrays need their own element type; walking one with the other's stride
// goes wrong from the second entry on.
typedef struct D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY {
    UINT Stream;
    UINT OutputSlot;
    UINT RegisterIndex;
    UINT8 RegisterMask;
} D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY;
// The 10 and 10.1 form; the 11 form has per-buffer strides and the
// rasterized stream.
struct D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT {
    // The record gives no length for the shader code, so its extent has to come from the code
    // itself. NumEntries counts declaration entries, not shader words.
    const UINT *pShaderCode;
    const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY *pOutputStreamDecl;
    UINT NumEntries;
    UINT StreamOutputStrideInBytes;
};
typedef struct D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT {
    const UINT *pShaderCode;
    const D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY *pOutputStreamDecl;
    UINT NumEntries;
    // This word is a pointer to NumStrides values where the 10 form holds the stride itself.
    // Following a 10 record's stride as a pointer, or taking this pointer for a stride, is the
    // result of choosing the wrong form. As with the depth view, the shared function list is typed
    // with the 10 record.
    const UINT *BufferStridesInBytes;
    UINT NumStrides;
    UINT RasterizedStream;
} D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT;
#if defined(__i386__)
static_assert(sizeof(D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY) == 12 &&
                  sizeof(D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY) == 16 &&
                  sizeof(D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT) == 16 &&
                  sizeof(D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT) == 24,
              "stream-output records");
#endif

// A viewport (its depth range in [0, 1]) and a scissor rectangle (right
// and bottom exclusive).
struct D3D10_DDI_VIEWPORT {
    // Position and size are floats, so a viewport can begin between pixels. The far edge is
    // TopLeftX + Width, unlike the rectangle below, which stores its edges.
    FLOAT TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};
struct D3D10_DDI_RECT {
    // Signed edges in the same order as RECT. Because right and bottom are exclusive, left 10 and
    // right 20 cover ten pixels, and equal edges cover none.
    LONG left, top, right, bottom;
};

typedef struct D3D10_DDI_BOX {
    // Copies and updates take a pointer to a box, and a null pointer stands for the whole
    // sub-resource. A box with left 4 and right 8 covers four texels; one whose edges meet on an
    // axis is empty and copies nothing.
    UINT left, top, front, right, bottom, back; // right, bottom and back exclusive
} D3D10_DDI_BOX;

// The driver fills this for the caller of a map. A texel row is found at pData + slice *
// DepthPitch + row * RowPitch, so with a RowPitch of 256 row 2 begins at byte 512. The pitch can
// be larger than the visible row, so it must not be recomputed from the width.
typedef struct D3D10DDI_MAPPED_SUBRESOURCE {
    void *pData;
    UINT RowPitch;
    UINT DepthPitch;
} D3D10DDI_MAPPED_SUBRESOURCE;

// One mip level of a new resource.
typedef struct D3D10DDI_MIPINFO {
    // The texel size is the logical one; the physical size is rounded up to whole blocks for
    // block-compressed formats. A 2 x 2 level in a 4 x 4 block format has a physical size of 4 x
    // 4, and the storage has to be sized from that.
    UINT TexelWidth, TexelHeight, TexelDepth;
    UINT PhysicalWidth, PhysicalHeight, PhysicalDepth;
} D3D10DDI_MIPINFO;

// The initial data of one sub-resource.
typedef struct D3D10_DDIARG_SUBRESOURCE_UP {
    // Source memory in the caller's layout, with its own pitches. When the destination pitch
    // differs, the data has to be copied row by row; one large copy would slant the image.
    const void *pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D10_DDIARG_SUBRESOURCE_UP;

typedef struct DXGI_DDI_RATIONAL {
    // Kept as a fraction so that rates like 60000/1001 (about 59.94) stay exact. Check the
    // denominator before dividing, since a mode that leaves its rate unspecified can carry zero.
    UINT Numerator, Denominator;
} DXGI_DDI_RATIONAL;

typedef struct DXGI_DDI_MODE_DESC {
    UINT Width, Height;
    DXGI_FORMAT Format;
    DXGI_DDI_RATIONAL RefreshRate;
    UINT ScanlineOrdering;
    UINT Rotation; // DXGI_DDI_MODE_ROTATION
    UINT Scaling;
} DXGI_DDI_MODE_DESC;

typedef struct DXGI_DDI_PRIMARY_DESC {
    UINT Flags; // DXGI_DDI_PRIMARY_*
    UINT VidPnSourceId;
    DXGI_DDI_MODE_DESC ModeDesc;
    // This is an answer from the driver inside an input record. The creation record is passed as
    // const, but its pPrimaryDesc points to non-const data, and that is what allows
    // pfnCreateResource to write here.
    UINT DriverFlags; // written back by the driver
} DXGI_DDI_PRIMARY_DESC;

typedef struct DXGI_SAMPLE_DESC {
    UINT Count, Quality;
} DXGI_SAMPLE_DESC;

// The 10.0 and 10.1 creation record: the 11 record without its last word,
// which the 10 runtimes do not pass.
typedef struct D3D10DDIARG_CREATERESOURCE {
    // One entry per mip level, shared by all array slices, while pInitialDataUP has one entry per
    // sub-resource. With 4 mips and 3 slices there are 4 and 12 entries, and mip 1 of slice 2 uses
    // initial data 2 * 4 + 1 = 9.
    const D3D10DDI_MIPINFO *pMipInfoList;
    const D3D10_DDIARG_SUBRESOURCE_UP *pInitialDataUP; // one per sub-resource, or null
    UINT ResourceDimension;                            // D3D10DDIRESOURCE_TYPE
    UINT Usage;
    UINT BindFlags;
    UINT MapFlags; // CPU access
    UINT MiscFlags;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_DDI_PRIMARY_DESC *pPrimaryDesc; // null unless a primary
} D3D10DDIARG_CREATERESOURCE;

typedef struct D3D11DDIARG_CREATERESOURCE {
    // The first thirteen words match the 10 record exactly, so common code may read those fields
    // through either type. Keep the order in step when either record changes.
    const D3D10DDI_MIPINFO *pMipInfoList;
    const D3D10_DDIARG_SUBRESOURCE_UP *pInitialDataUP;
    UINT ResourceDimension;
    UINT Usage;
    UINT BindFlags;
    UINT MapFlags;
    UINT MiscFlags;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_DDI_PRIMARY_DESC *pPrimaryDesc;
    // Only an 11 device's record has this word. Reading it from a 10 or 10.1 record goes past that
    // record's 52 bytes, and since pfnCreateResource is typed with the 10 record in all three
    // tables, the device's interface has to be checked before the cast.
    UINT ByteStride;
} D3D11DDIARG_CREATERESOURCE;

// A resource another device (or the kernel) made: its allocations and the
// resource-level private data its creator left.
typedef struct D3D10DDIARG_OPENRESOURCE {
    // Bounds the array behind pOpenAllocationInfo. The private data is untyped and
    // PrivateDriverDataSize is its only limit, so the size should be compared with the expected
    // record before any field is read.
    UINT NumAllocations;
    D3DDDI_OPENALLOCATIONINFO *pOpenAllocationInfo;
    D3DKMT_HANDLE hKMResource;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} D3D10DDIARG_OPENRESOURCE;

#if defined(__i386__)
// Each group pins a record to its word count. The primary description is two words, an eight-word
// mode and the driver's answer: 8 + 32 + 4 = 44 bytes.
static_assert(sizeof(D3D10_DDI_BOX) == 24 && sizeof(D3D10DDI_MAPPED_SUBRESOURCE) == 12);
static_assert(sizeof(D3D10DDI_MIPINFO) == 24 && sizeof(D3D10_DDIARG_SUBRESOURCE_UP) == 12);
static_assert(sizeof(DXGI_DDI_MODE_DESC) == 32 && sizeof(DXGI_DDI_PRIMARY_DESC) == 44);
static_assert(sizeof(D3D10DDIARG_CREATERESOURCE) == 52, "the 10 creation record is 13 words");
static_assert(sizeof(D3D11DDIARG_CREATERESOURCE) == 56, "the 11 creation record is 14 words");
static_assert(sizeof(D3D10DDIARG_OPENRESOURCE) == 20, "the open record is five words");
#endif

// The tail list names this type in pfnRelocateDeviceFuncs, and the 10.1 and 11 tables reuse that
// entry unchanged. A driver that filled a longer table has to cast the pointer to reach the
// entries after index 100.
struct D3D10DDI_DEVICEFUNCS;

// A command list's creation record: the deferred context it was recorded on.
typedef struct D3D11DDIARG_CREATECOMMANDLIST {
    D3D10DDI_HDEVICE hDeferredContext;
    UINT Flags;
} D3D11DDIARG_CREATECOMMANDLIST;

// The core layer's callbacks to a device: the error report first, then the
// state refreshes a driver asks for after it rotated resource identities.
typedef struct D3D10DDI_CORELAYER_DEVICECALLBACKS {
    // Most device functions return void, including pfnCreateResource and the maps, so this
    // callback is their only way to report a failure to the runtime. It takes the creation
    // record's hRTCoreLayer, not hRTDevice.
    void(APIENTRY *pfnSetErrorCb)(D3D10DDI_HRTCORELAYER, HRESULT);
    // The callbacks with two UINTs refresh a range, given as a first slot and a count; those
    // without refresh a single binding or the whole state. Many neighbours have identical
    // signatures, so swapping two would compile and pass the size check, yet call the wrong
    // refresh.
    void(APIENTRY *pfnStateVsConstBufCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStatePsSrvCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStatePsShaderCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStatePsSamplerCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStatePsConstBufCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateVsShaderCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateVsSrvCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateVsSamplerCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateGsConstBufCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateGsShaderCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateGsSrvCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateGsSamplerCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateIaVertexBuffersCb)(D3D10DDI_HRTCORELAYER, UINT, UINT);
    void(APIENTRY *pfnStateIaIndexBufCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateIaInputLayoutCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateIaTopologyCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateViewportsCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateScissorRectCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateRasterizerCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateBlendCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateDepthStencilCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateSoTargetsCb)(D3D10DDI_HRTCORELAYER);
    void(APIENTRY *pfnStateOmRenderTargetsCb)(D3D10DDI_HRTCORELAYER);
} D3D10DDI_CORELAYER_DEVICECALLBACKS;

// ---- Device functions ------------------------------------------------------------

// The device functions as field lists, X(result, name, arguments after the
// device handle), in the runtime's order. The 10.0 table is the head, the 10
// form of SetRenderTargets (entry 30) and the tail; the 10.1 table adds two
// entries; the 11 table has the 11 form of SetRenderTargets at entry 30 and
// 47 more entries after the 10.1 ones. The structures are made from these
// lists, and so is anything that needs one item per entry.
#define D3D10DDI_DEVICEFUNCS_FIELDS(X)                                                                       \
    D3D10DDI_DEVICEFUNCS_HEAD_FIELDS(X)                                                                      \
    X(void, pfnSetRenderTargets, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT, D3D10DDI_HDEPTHSTENCILVIEW) \
    D3D10DDI_DEVICEFUNCS_TAIL_FIELDS(X)

// Entries 0-29.
#define D3D10DDI_DEVICEFUNCS_HEAD_FIELDS(X)                                                                  \
    X(void, pfnDefaultConstantBufferUpdateSubresourceUP, D3D10DDI_HRESOURCE, UINT, const D3D10_DDI_BOX *,    \
      const void *, UINT, UINT)                                                                              \
    X(void, pfnVsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(void, pfnPsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnPsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnPsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)                                         \
    X(void, pfnVsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnDrawIndexed, UINT, UINT, INT)                                                                 \
    X(void, pfnDraw, UINT, UINT)                                                                             \
    X(void, pfnDynamicIABufferMapNoOverwrite, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,                 \
      D3D10DDI_MAPPED_SUBRESOURCE *)                                                                         \
    X(void, pfnDynamicIABufferUnmap, D3D10DDI_HRESOURCE, UINT)                                               \
    X(void, pfnDynamicConstantBufferMapDiscard, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,               \
      D3D10DDI_MAPPED_SUBRESOURCE *)                                                                         \
    X(void, pfnDynamicIABufferMapDiscard, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,                     \
      D3D10DDI_MAPPED_SUBRESOURCE *)                                                                         \
    X(void, pfnDynamicConstantBufferUnmap, D3D10DDI_HRESOURCE, UINT)                                         \
    X(void, pfnPsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(void, pfnIaSetInputLayout, D3D10DDI_HELEMENTLAYOUT)                                                    \
    X(void, pfnIaSetVertexBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *, const UINT *, const UINT *)       \
    X(void, pfnIaSetIndexBuffer, D3D10DDI_HRESOURCE, DXGI_FORMAT, UINT)                                      \
    X(void, pfnDrawIndexedInstanced, UINT, UINT, UINT, INT, UINT)                                            \
    X(void, pfnDrawInstanced, UINT, UINT, UINT, UINT)                                                        \
    X(void, pfnDynamicResourceMapDiscard, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,                     \
      D3D10DDI_MAPPED_SUBRESOURCE *)                                                                         \
    X(void, pfnDynamicResourceUnmap, D3D10DDI_HRESOURCE, UINT)                                               \
    X(void, pfnGsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(void, pfnGsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnIaSetTopology, D3D10_DDI_PRIMITIVE_TOPOLOGY)                                                  \
    X(void, pfnStagingResourceMap, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,                            \
      D3D10DDI_MAPPED_SUBRESOURCE *)                                                                         \
    X(void, pfnStagingResourceUnmap, D3D10DDI_HRESOURCE, UINT)                                               \
    X(void, pfnVsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnVsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)                                         \
    X(void, pfnGsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnGsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)

// Entries 31-100.
#define D3D10DDI_DEVICEFUNCS_TAIL_FIELDS(X)                                                                  \
    X(void, pfnShaderResourceViewReadAfterWriteHazard, D3D10DDI_HSHADERRESOURCEVIEW, D3D10DDI_HRESOURCE)     \
    X(void, pfnResourceReadAfterWriteHazard, D3D10DDI_HRESOURCE)                                             \
    X(void, pfnSetBlendState, D3D10DDI_HBLENDSTATE, const FLOAT *, UINT)                                     \
    X(void, pfnSetDepthStencilState, D3D10DDI_HDEPTHSTENCILSTATE, UINT)                                      \
    X(void, pfnSetRasterizerState, D3D10DDI_HRASTERIZERSTATE)                                                \
    X(void, pfnQueryEnd, D3D10DDI_HQUERY)                                                                    \
    X(void, pfnQueryBegin, D3D10DDI_HQUERY)                                                                  \
    X(void, pfnResourceCopyRegion, D3D10DDI_HRESOURCE, UINT, UINT, UINT, UINT, D3D10DDI_HRESOURCE, UINT,     \
      const D3D10_DDI_BOX *)                                                                                 \
    X(void, pfnResourceUpdateSubresourceUP, D3D10DDI_HRESOURCE, UINT, const D3D10_DDI_BOX *, const void *,   \
      UINT, UINT)                                                                                            \
    X(void, pfnSoSetTargets, UINT, UINT, const D3D10DDI_HRESOURCE *, const UINT *)                           \
    X(void, pfnDrawAuto)                                                                                     \
    X(void, pfnSetViewports, UINT, UINT, const D3D10_DDI_VIEWPORT *)                                         \
    X(void, pfnSetScissorRects, UINT, UINT, const D3D10_DDI_RECT *)                                          \
    X(void, pfnClearRenderTargetView, D3D10DDI_HRENDERTARGETVIEW, FLOAT *)                                   \
    X(void, pfnClearDepthStencilView, D3D10DDI_HDEPTHSTENCILVIEW, UINT, FLOAT, UINT8)                        \
    X(void, pfnSetPredication, D3D10DDI_HQUERY, BOOL)                                                        \
    X(void, pfnQueryGetData, D3D10DDI_HQUERY, void *, UINT, UINT)                                            \
    X(void, pfnFlush)                                                                                        \
    X(void, pfnGenMips, D3D10DDI_HSHADERRESOURCEVIEW)                                                        \
    X(void, pfnResourceCopy, D3D10DDI_HRESOURCE, D3D10DDI_HRESOURCE)                                         \
    X(void, pfnResourceResolveSubresource, D3D10DDI_HRESOURCE, UINT, D3D10DDI_HRESOURCE, UINT, DXGI_FORMAT)  \
    X(void, pfnResourceMap, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT, D3D10DDI_MAPPED_SUBRESOURCE *)    \
    X(void, pfnResourceUnmap, D3D10DDI_HRESOURCE, UINT)                                                      \
    X(BOOL, pfnResourceIsStagingBusy, D3D10DDI_HRESOURCE)                                                    \
    X(void, pfnRelocateDeviceFuncs, D3D10DDI_DEVICEFUNCS *)                                                  \
    X(SIZE_T, pfnCalcPrivateResourceSize, const D3D10DDIARG_CREATERESOURCE *)                                \
    X(SIZE_T, pfnCalcPrivateOpenedResourceSize, const D3D10DDIARG_OPENRESOURCE *)                            \
    X(void, pfnCreateResource, const D3D10DDIARG_CREATERESOURCE *, D3D10DDI_HRESOURCE, D3D10DDI_HRTRESOURCE) \
    X(void, pfnOpenResource, const D3D10DDIARG_OPENRESOURCE *, D3D10DDI_HRESOURCE, D3D10DDI_HRTRESOURCE)     \
    X(void, pfnDestroyResource, D3D10DDI_HRESOURCE)                                                          \
    X(SIZE_T, pfnCalcPrivateShaderResourceViewSize, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *)            \
    X(void, pfnCreateShaderResourceView, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *,                       \
      D3D10DDI_HSHADERRESOURCEVIEW, D3D10DDI_HRTSHADERRESOURCEVIEW)                                          \
    X(void, pfnDestroyShaderResourceView, D3D10DDI_HSHADERRESOURCEVIEW)                                      \
    X(SIZE_T, pfnCalcPrivateRenderTargetViewSize, const D3D10DDIARG_CREATERENDERTARGETVIEW *)                \
    X(void, pfnCreateRenderTargetView, const D3D10DDIARG_CREATERENDERTARGETVIEW *,                           \
      D3D10DDI_HRENDERTARGETVIEW, D3D10DDI_HRTRENDERTARGETVIEW)                                              \
    X(void, pfnDestroyRenderTargetView, D3D10DDI_HRENDERTARGETVIEW)                                          \
    X(SIZE_T, pfnCalcPrivateDepthStencilViewSize, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *)                \
    X(void, pfnCreateDepthStencilView, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *,                           \
      D3D10DDI_HDEPTHSTENCILVIEW, D3D10DDI_HRTDEPTHSTENCILVIEW)                                              \
    X(void, pfnDestroyDepthStencilView, D3D10DDI_HDEPTHSTENCILVIEW)                                          \
    X(SIZE_T, pfnCalcPrivateElementLayoutSize, const D3D10DDIARG_CREATEELEMENTLAYOUT *)                      \
    X(void, pfnCreateElementLayout, const D3D10DDIARG_CREATEELEMENTLAYOUT *, D3D10DDI_HELEMENTLAYOUT,        \
      D3D10DDI_HRTELEMENTLAYOUT)                                                                             \
    X(void, pfnDestroyElementLayout, D3D10DDI_HELEMENTLAYOUT)                                                \
    X(SIZE_T, pfnCalcPrivateBlendStateSize, const D3D10_DDI_BLEND_DESC *)                                    \
    X(void, pfnCreateBlendState, const D3D10_DDI_BLEND_DESC *, D3D10DDI_HBLENDSTATE, D3D10DDI_HRTBLENDSTATE) \
    X(void, pfnDestroyBlendState, D3D10DDI_HBLENDSTATE)                                                      \
    X(SIZE_T, pfnCalcPrivateDepthStencilStateSize, const D3D10_DDI_DEPTH_STENCIL_DESC *)                     \
    X(void, pfnCreateDepthStencilState, const D3D10_DDI_DEPTH_STENCIL_DESC *, D3D10DDI_HDEPTHSTENCILSTATE,   \
      D3D10DDI_HRTDEPTHSTENCILSTATE)                                                                         \
    X(void, pfnDestroyDepthStencilState, D3D10DDI_HDEPTHSTENCILSTATE)                                        \
    X(SIZE_T, pfnCalcPrivateRasterizerStateSize, const D3D10_DDI_RASTERIZER_DESC *)                          \
    X(void, pfnCreateRasterizerState, const D3D10_DDI_RASTERIZER_DESC *, D3D10DDI_HRASTERIZERSTATE,          \
      D3D10DDI_HRTRASTERIZERSTATE)                                                                           \
    X(void, pfnDestroyRasterizerState, D3D10DDI_HRASTERIZERSTATE)                                            \
    X(SIZE_T, pfnCalcPrivateShaderSize, const UINT *, const D3D10DDIARG_STAGE_IO_SIGNATURES *)               \
    X(void, pfnCreateVertexShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,                       \
      const D3D10DDIARG_STAGE_IO_SIGNATURES *)                                                               \
    X(void, pfnCreateGeometryShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,                     \
      const D3D10DDIARG_STAGE_IO_SIGNATURES *)                                                               \
    X(void, pfnCreatePixelShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,                        \
      const D3D10DDIARG_STAGE_IO_SIGNATURES *)                                                               \
    X(SIZE_T, pfnCalcPrivateGeometryShaderWithStreamOutput,                                                  \
      const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *, const D3D10DDIARG_STAGE_IO_SIGNATURES *)     \
    X(void, pfnCreateGeometryShaderWithStreamOutput,                                                         \
      const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,        \
      const D3D10DDIARG_STAGE_IO_SIGNATURES *)                                                               \
    X(void, pfnDestroyShader, D3D10DDI_HSHADER)                                                              \
    X(SIZE_T, pfnCalcPrivateSamplerSize, const D3D10_DDI_SAMPLER_DESC *)                                     \
    X(void, pfnCreateSampler, const D3D10_DDI_SAMPLER_DESC *, D3D10DDI_HSAMPLER, D3D10DDI_HRTSAMPLER)        \
    X(void, pfnDestroySampler, D3D10DDI_HSAMPLER)                                                            \
    X(SIZE_T, pfnCalcPrivateQuerySize, const D3D10DDIARG_CREATEQUERY *)                                      \
    X(void, pfnCreateQuery, const D3D10DDIARG_CREATEQUERY *, D3D10DDI_HQUERY, D3D10DDI_HRTQUERY)             \
    X(void, pfnDestroyQuery, D3D10DDI_HQUERY)                                                                \
    X(void, pfnCheckFormatSupport, DXGI_FORMAT, UINT *)                                                      \
    X(void, pfnCheckMultisampleQualityLevels, DXGI_FORMAT, UINT, UINT *)                                     \
    X(void, pfnCheckCounterInfo, D3D10DDI_COUNTER_INFO *)                                                    \
    X(void, pfnCheckCounter, D3D10DDI_QUERY, D3D10DDI_COUNTER_TYPE *, UINT *, LPSTR, UINT *, LPSTR, UINT *,  \
      LPSTR, UINT *)                                                                                         \
    X(void, pfnDestroyDevice)                                                                                \
    X(void, pfnSetTextFilterSize, UINT, UINT)

// What the 10.1 device functions add after the 10.0 ones.
#define D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(X)                                                               \
    X(void, pfnResourceConvert, D3D10DDI_HRESOURCE, D3D10DDI_HRESOURCE)                                      \
    X(void, pfnResourceConvertRegion, D3D10DDI_HRESOURCE, UINT, UINT, UINT, UINT, D3D10DDI_HRESOURCE, UINT,  \
      const D3D10_DDI_BOX *)

// The 11 form of SetRenderTargets: the render targets and the unordered-access
// views of the pixel stage.
#define D3D11DDI_SETRENDERTARGETS_FIELD(X)                                                                   \
    X(void, pfnSetRenderTargets, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT, D3D10DDI_HDEPTHSTENCILVIEW, \
      const D3D11DDI_HUNORDEREDACCESSVIEW *, const UINT *, UINT, UINT, UINT, UINT)

// What the 11 device functions add after the 10.1 ones (entries 103-149).
#define D3D11DDI_DEVICEFUNCS_EXTRA_FIELDS(X)                                                                 \
    X(void, pfnDrawIndexedInstancedIndirect, D3D10DDI_HRESOURCE, UINT)                                       \
    X(void, pfnDrawInstancedIndirect, D3D10DDI_HRESOURCE, UINT)                                              \
    X(void, pfnCommandListExecute, D3D11DDI_HCOMMANDLIST)                                                    \
    X(void, pfnHsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnHsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnHsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)                                         \
    X(void, pfnHsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(void, pfnDsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnDsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnDsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)                                         \
    X(void, pfnDsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(void, pfnCreateHullShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,                         \
      const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)                                                        \
    X(void, pfnCreateDomainShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,                       \
      const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)                                                        \
    X(void, pfnCheckDeferredContextHandleSizes, UINT *, D3D11DDI_HANDLESIZE *)                               \
    X(SIZE_T, pfnCalcDeferredContextHandleSize, D3D11DDI_HANDLETYPE, void *)                                 \
    X(SIZE_T, pfnCalcPrivateDeferredContextSize, const D3D11DDIARG_CALCPRIVATEDEFERREDCONTEXTSIZE *)         \
    X(void, pfnCreateDeferredContext, const D3D11DDIARG_CREATEDEFERREDCONTEXT *)                             \
    X(void, pfnAbandonCommandList)                                                                           \
    X(SIZE_T, pfnCalcPrivateCommandListSize, const D3D11DDIARG_CREATECOMMANDLIST *)                          \
    X(void, pfnCreateCommandList, const D3D11DDIARG_CREATECOMMANDLIST *, D3D11DDI_HCOMMANDLIST,              \
      D3D11DDI_HRTCOMMANDLIST)                                                                               \
    X(void, pfnDestroyCommandList, D3D11DDI_HCOMMANDLIST)                                                    \
    X(SIZE_T, pfnCalcPrivateTessellationShaderSize, const UINT *,                                            \
      const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)                                                        \
    X(void, pfnPsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnVsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnGsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnHsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnDsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnCsSetShaderWithIfaces, D3D10DDI_HSHADER, UINT, const UINT *, const D3D11DDIARG_POINTERDATA *) \
    X(void, pfnCreateComputeShader, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER)                      \
    X(void, pfnCsSetShader, D3D10DDI_HSHADER)                                                                \
    X(void, pfnCsSetShaderResources, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *)                       \
    X(void, pfnCsSetSamplers, UINT, UINT, const D3D10DDI_HSAMPLER *)                                         \
    X(void, pfnCsSetConstantBuffers, UINT, UINT, const D3D10DDI_HRESOURCE *)                                 \
    X(SIZE_T, pfnCalcPrivateUnorderedAccessViewSize, const D3D11DDIARG_CREATEUNORDEREDACCESSVIEW *)          \
    X(void, pfnCreateUnorderedAccessView, const D3D11DDIARG_CREATEUNORDEREDACCESSVIEW *,                     \
      D3D11DDI_HUNORDEREDACCESSVIEW, D3D11DDI_HRTUNORDEREDACCESSVIEW)                                        \
    X(void, pfnDestroyUnorderedAccessView, D3D11DDI_HUNORDEREDACCESSVIEW)                                    \
    X(void, pfnClearUnorderedAccessViewUint, D3D11DDI_HUNORDEREDACCESSVIEW, const UINT *)                    \
    X(void, pfnClearUnorderedAccessViewFloat, D3D11DDI_HUNORDEREDACCESSVIEW, const FLOAT *)                  \
    X(void, pfnCsSetUnorderedAccessViews, UINT, UINT, const D3D11DDI_HUNORDEREDACCESSVIEW *, const UINT *)   \
    X(void, pfnDispatch, UINT, UINT, UINT)                                                                   \
    X(void, pfnDispatchIndirect, D3D10DDI_HRESOURCE, UINT)                                                   \
    X(void, pfnSetResourceMinLOD, D3D10DDI_HRESOURCE, FLOAT)                                                 \
    X(void, pfnCopyStructureCount, D3D10DDI_HRESOURCE, UINT, D3D11DDI_HUNORDEREDACCESSVIEW)                  \
    X(void, pfnRecycleCommandList, D3D11DDI_HCOMMANDLIST)                                                    \
    X(HRESULT, pfnRecycleCreateCommandList, const D3D11DDIARG_CREATECOMMANDLIST *, D3D11DDI_HCOMMANDLIST,    \
      D3D11DDI_HRTCOMMANDLIST)                                                                               \
    X(void, pfnRecycleDestroyCommandList, D3D11DDI_HCOMMANDLIST)                                             \
    X(HRESULT, pfnRecycleCreateDeferredContext, const D3D11DDIARG_CREATEDEFERREDCONTEXT *)

// The sum is 30 head entries, 1 for SetRenderTargets, 70 in the tail, 2 from 10.1 and 47 from 11,
// which is 150. The 11 form takes the place of the 10 form at index 30, so the entries behind it
// keep their indices.
#define D3D11DDI_DEVICEFUNCS_FIELDS(X)                                                                       \
    D3D10DDI_DEVICEFUNCS_HEAD_FIELDS(X)                                                                      \
    D3D11DDI_SETRENDERTARGETS_FIELD(X)                                                                       \
    D3D10DDI_DEVICEFUNCS_TAIL_FIELDS(X)                                                                      \
    D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(X)                                                                   \
    D3D11DDI_DEVICEFUNCS_EXTRA_FIELDS(X)

// Turns one list item into a function pointer field with the device handle as its first argument.
// __VA_OPT__ emits the comma only if more arguments follow: pfnFlush becomes a function of hDevice
// alone, pfnDraw one of hDevice, UINT, UINT. The semicolon is part of the expansion, so the lists
// have no separators.
#define QX_D3D10DDI(result, name, ...)                                                                       \
    result(APIENTRY *name)(D3D10DDI_HDEVICE hDevice __VA_OPT__(, ) __VA_ARGS__);
// The position of a field is what the runtime calls, not its name. pfnQueryEnd stands at 36 and
// pfnQueryBegin at 37 with the same signature, so exchanging them would raise no compile error and
// no check below would notice.
struct D3D10DDI_DEVICEFUNCS {
    D3D10DDI_DEVICEFUNCS_FIELDS(QX_D3D10DDI)
};
// Repeats the complete 10.0 list and appends two entries at 101 and 102, so its first 101 slots
// can be filled by the same code as the 10.0 table.
typedef struct D3D10_1DDI_DEVICEFUNCS {
    D3D10DDI_DEVICEFUNCS_FIELDS(QX_D3D10DDI) D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(QX_D3D10DDI)
} D3D10_1DDI_DEVICEFUNCS;
// Shares indices with the other tables, but the function placed at entry 30 must have the longer
// argument list. With a callee-cleaned calling convention on i386, a function of the 10 form there
// would remove too few bytes from the stack.
typedef struct D3D11DDI_DEVICEFUNCS {
    D3D11DDI_DEVICEFUNCS_FIELDS(QX_D3D10DDI)
} D3D11DDI_DEVICEFUNCS;
#undef QX_D3D10DDI

// The counts are written by hand and do not follow from the lists. Adding an entry to a list means
// changing the count too; the size checks at the end compare the two on i386.
#define D3D10DDI_DEVICEFUNCS_ENTRIES 101
#define D3D10_1DDI_DEVICEFUNCS_ENTRIES 103
#define D3D11DDI_DEVICEFUNCS_ENTRIES 150

// ---- DXGI base functions ---------------------------------------------------------------

typedef UINT_PTR DXGI_DDI_HDEVICE;
// Unlike the Direct3D handles these are integers, and the device and resource types are the same
// underlying type. Swapping them compiles, and a driver has to cast the value to a pointer before
// it can reach its object.
typedef UINT_PTR DXGI_DDI_HRESOURCE;

typedef struct DXGI_DDI_ARG_PRESENT {
    DXGI_DDI_HDEVICE hDevice;
    // Opaque to the driver, which passes it on in the pDXGIContext field of DXGIDDICB_PRESENT so
    // that the present callback can be matched to this call.
    void *pDXGIContext;
    DXGI_DDI_HRESOURCE hSurfaceToPresent;
    UINT SrcSubResourceIndex;
    DXGI_DDI_HRESOURCE hDstResource;
    UINT DstSubResourceIndex;
    UINT Flags;
    UINT FlipInterval;
} DXGI_DDI_ARG_PRESENT;

// The gamma ramp's capabilities: whether scale and offset apply, the range
// of converted values and the control points' positions.
struct DXGI_DDI_GAMMA_CONTROL_CAPABILITIES {
    BOOL ScaleAndOffsetSupported;
    float MaxConvertedValue;
    float MinConvertedValue;
    // Says how many of the 1025 positions are meaningful and therefore must not exceed 1025. The
    // record is over four kilobytes, which is why the request below holds a pointer to it.
    UINT NumGammaControlPoints;
    float ControlPointPositions[1025];
};

typedef struct DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS {
    DXGI_DDI_HDEVICE hDevice;
    // Points to the caller's record, which the driver fills in place; the HRESULT of
    // pfnGetGammaCaps tells whether the contents count.
    DXGI_DDI_GAMMA_CONTROL_CAPABILITIES *pGammaCapabilities;
} DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS;

typedef struct DXGI_DDI_ARG_SETDISPLAYMODE {
    DXGI_DDI_HDEVICE hDevice;
    DXGI_DDI_HRESOURCE hResource;
    UINT SubResourceIndex;
} DXGI_DDI_ARG_SETDISPLAYMODE;

typedef struct DXGI_DDI_ARG_SETRESOURCEPRIORITY {
    DXGI_DDI_HDEVICE hDevice;
    DXGI_DDI_HRESOURCE hResource;
    UINT Priority;
} DXGI_DDI_ARG_SETRESOURCEPRIORITY;

typedef struct DXGI_DDI_ARG_QUERYRESOURCERESIDENCY {
    DXGI_DDI_HDEVICE hDevice;
    const DXGI_DDI_HRESOURCE *pResources;
    // Runs parallel to pResources: entry i of the status array answers for resource i, so both
    // need room for Resources entries.
    UINT *pStatus;
    // The count is a SIZE_T here but a UINT in the rotate request below. The two agree on i386 and
    // differ in width on 64-bit targets, so the records cannot share one reader there.
    SIZE_T Resources;
} DXGI_DDI_ARG_QUERYRESOURCERESIDENCY;

// The handles in the list stay valid while the memory behind them moves round. Anything derived
// from a resource's old memory, such as a bound view, is stale afterwards, and the refresh
// callbacks of the core layer let the driver have those bindings set again.
typedef struct DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES {
    DXGI_DDI_HDEVICE hDevice;
    const DXGI_DDI_HRESOURCE *pResources;
    UINT Resources;
} DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES;

typedef struct DXGI_DDI_ARG_BLT {
    DXGI_DDI_HDEVICE hDevice;
    DXGI_DDI_HRESOURCE hDstResource;
    UINT DstSubresource;
    // The destination is given as four edges, while no source rectangle is passed: the whole
    // source sub-resource is the input. A destination of another size therefore means a stretch,
    // and a quarter turn swaps the source's width and height for that comparison.
    UINT DstLeft;
    UINT DstTop;
    UINT DstRight;
    UINT DstBottom;
    DXGI_DDI_HRESOURCE hSrcResource;
    UINT SrcSubresource;
    UINT Flags;
    UINT Rotate;
} DXGI_DDI_ARG_BLT;

// The seven DXGI functions as one field list, X(name, argument record).
#define DXGI_DDI_BASE_FUNCTIONS_FIELDS(X)                                                                    \
    X(pfnPresent, DXGI_DDI_ARG_PRESENT)                                                                      \
    X(pfnGetGammaCaps, DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS)                                                  \
    X(pfnSetDisplayMode, DXGI_DDI_ARG_SETDISPLAYMODE)                                                        \
    X(pfnSetResourcePriority, DXGI_DDI_ARG_SETRESOURCEPRIORITY)                                              \
    X(pfnQueryResourceResidency, DXGI_DDI_ARG_QUERYRESOURCERESIDENCY)                                        \
    X(pfnRotateResourceIdentities, DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES)                                  \
    X(pfnBlt, DXGI_DDI_ARG_BLT)

// These functions differ from the device functions in two ways: the device handle is inside the
// record, not a separate argument, and failure comes back as the HRESULT, so no core-layer
// callback is needed to report it.
#define QX_DXGIDDI(name, record) HRESULT(APIENTRY *name)(record *);
typedef struct DXGI_DDI_BASE_FUNCTIONS {
    DXGI_DDI_BASE_FUNCTIONS_FIELDS(QX_DXGIDDI)
} DXGI_DDI_BASE_FUNCTIONS;
#undef QX_DXGIDDI
#define DXGI_DDI_BASE_FUNCTIONS_ENTRIES 7

typedef struct DXGIDDICB_PRESENT {
    D3DKMT_HANDLE hSrcAllocation;
    D3DKMT_HANDLE hDstAllocation;
    void *pDXGIContext;
    HANDLE hContext;
    // Tells how many entries of BroadcastContext are in use, at most 64. hContext is a separate
    // field and is not one of the counted entries.
    UINT BroadcastContextCount;
    HANDLE BroadcastContext[64];
} DXGIDDICB_PRESENT;

// The DXGI base callbacks: the present.
typedef struct DXGI_DDI_BASE_CALLBACKS {
    // The driver's pfnPresent reaches the kernel through this call after it has replaced resource
    // handles with allocation handles. hDevice is the runtime's device handle from the creation
    // record, not the driver's own.
    HRESULT(APIENTRY *pfnPresentCb)(HANDLE hDevice, DXGIDDICB_PRESENT *);
} DXGI_DDI_BASE_CALLBACKS;

// The two pointers go in opposite directions: the callbacks are there for the driver to call, and
// the function table is storage that the driver fills during device creation.
typedef struct DXGI_DDI_BASE_ARGS {
    DXGI_DDI_BASE_CALLBACKS *pDXGIBaseCallbacks;
    DXGI_DDI_BASE_FUNCTIONS *pDXGIDDIBaseFunctions;
} DXGI_DDI_BASE_ARGS;

// ---- Adapter -----------------------------------------------------------------------

#define D3D10_0_DDI_INTERFACE_VERSION 0xa0001
// Compared with the Interface field of the records below. The value decides how much of the device
// table may be written: 101 entries for the 10.0 interface, 103 for this one.
#define D3D10_1_DDI_INTERFACE_VERSION 0xa0002

// Asked before the device exists, so the answer can depend only on the adapter and these three
// values. The same three appear in the creation record; a size that varies by interface has to be
// worked out the same way in both places.
typedef struct D3D10DDIARG_CALCPRIVATEDEVICESIZE {
    UINT Interface;
    UINT Version;
    UINT Flags;
} D3D10DDIARG_CALCPRIVATEDEVICESIZE;

typedef struct D3D10DDIARG_CREATEDEVICE {
    D3D10DDI_HRTDEVICE hRTDevice;
    UINT Interface;
    UINT Version;
    const D3DDDI_DEVICECALLBACKS *pKTCallbacks;
    // The memory has the size that pfnCalcPrivateDeviceSize returned. The driver builds its device
    // object in place and does not free this block; pfnDestroyDevice only has to end the object's
    // life.
    D3D10DDI_HDEVICE hDrvDevice; // the runtime's memory for the driver's device
    D3D10DDI_HRTCORELAYER hRTCoreLayer;
    const D3D10DDI_CORELAYER_DEVICECALLBACKS *pUMCallbacks;
    // All three pointers name the same table storage, and Interface tells how long it is. Filling
    // 150 entries where the runtime provided 101 would write 49 pointers too many, 196 bytes on
    // i386.
    union {
        D3D10DDI_DEVICEFUNCS *pDeviceFuncs;
        D3D10_1DDI_DEVICEFUNCS *p10_1DeviceFuncs;
        D3D11DDI_DEVICEFUNCS *p11DeviceFuncs;
    };
    // Embedded by value, so it takes two words in the middle of the record. Its function table has
    // to be filled in the same pfnCreateDevice call as the device functions.
    DXGI_DDI_BASE_ARGS DXGIBaseDDI;
    UINT Flags;
} D3D10DDIARG_CREATEDEVICE;

typedef struct D3D10DDI_ADAPTERCALLBACKS {
    // Takes hRTAdapter from the open record. It lets the driver query its kernel-side counterpart
    // while the adapter is being opened, before any device and its callbacks exist.
    HRESULT(APIENTRY *pfnQueryAdapterInfoCb)(D3D10DDI_HRTADAPTER hAdapter, const D3DDDICB_QUERYADAPTERINFO *);
    HRESULT(APIENTRY *pfnGetMultisampleMethodListCb)(D3D10DDI_HRTADAPTER hAdapter, void *);
} D3D10DDI_ADAPTERCALLBACKS;

typedef struct D3D10DDI_ADAPTERFUNCS {
    // The three are used in this order: the size, then creation in memory of that size, and the
    // close once the adapter's devices are gone. The size function has no way to return an error
    // code, so a failure has to surface in pfnCreateDevice.
    SIZE_T(APIENTRY *pfnCalcPrivateDeviceSize)(D3D10DDI_HADAPTER, const D3D10DDIARG_CALCPRIVATEDEVICESIZE *);
    HRESULT(APIENTRY *pfnCreateDevice)(D3D10DDI_HADAPTER, D3D10DDIARG_CREATEDEVICE *);
    HRESULT(APIENTRY *pfnCloseAdapter)(D3D10DDI_HADAPTER);
} D3D10DDI_ADAPTERFUNCS;

// The caps request of OpenAdapter10_2's GetCaps.
typedef struct D3D10_2DDIARG_GETCAPS {
    // Decides what pInfo and pData point to, so it has to be handled first. DataSize is the room
    // behind pData and has to be checked against the answer's size before writing.
    UINT Type;
    void *pInfo;
    void *pData;
    UINT DataSize;
} D3D10_2DDIARG_GETCAPS;

// OpenAdapter10_2's five adapter functions: the three of OpenAdapter10, the
// supported interface versions and the caps.
typedef struct D3D10_2DDI_ADAPTERFUNCS {
    // The first three entries equal D3D10DDI_ADAPTERFUNCS in order and type, so one routine can
    // fill them through either pointer of the open record's union.
    SIZE_T(APIENTRY *pfnCalcPrivateDeviceSize)(D3D10DDI_HADAPTER, const D3D10DDIARG_CALCPRIVATEDEVICESIZE *);
    HRESULT(APIENTRY *pfnCreateDevice)(D3D10DDI_HADAPTER, D3D10DDIARG_CREATEDEVICE *);
    HRESULT(APIENTRY *pfnCloseAdapter)(D3D10DDI_HADAPTER);
    // Used in two steps: with a null array the driver only reports the number of versions in
    // puEntries, then the caller passes an array with room for them. The versions are 64-bit
    // values, wider than the 32-bit Interface field.
    HRESULT(APIENTRY *pfnGetSupportedVersions)(D3D10DDI_HADAPTER, UINT32 *puEntries, UINT64 *pSupportedDDIInterfaceVersions);
    HRESULT(APIENTRY *pfnGetCaps)(D3D10DDI_HADAPTER, const D3D10_2DDIARG_GETCAPS *);
} D3D10_2DDI_ADAPTERFUNCS;

typedef struct D3D10DDIARG_OPENADAPTER {
    D3D10DDI_HRTADAPTER hRTAdapter;
    D3D10DDI_HADAPTER hAdapter; // out
    UINT Interface;
    UINT Version;
    const D3D10DDI_ADAPTERCALLBACKS *pAdapterCallbacks;
    // No field says which table is behind the pointer; the entry point that was called decides.
    // Writing pfnGetSupportedVersions and pfnGetCaps into a table supplied to OpenAdapter10 would
    // go two pointers past its end.
    union { // out: filled by the driver
        D3D10DDI_ADAPTERFUNCS *pAdapterFuncs;
        D3D10_2DDI_ADAPTERFUNCS *pAdapterFuncs_2;
    };
} D3D10DDIARG_OPENADAPTER;

// Both entry points, OpenAdapter10 and OpenAdapter10_2, fit this type, since they take the same
// record and differ only in the table they fill.
typedef HRESULT(APIENTRY *PFND3D10DDI_OPENADAPTER)(D3D10DDIARG_OPENADAPTER *);

#if defined(__i386__)
// A size check catches an entry added or lost but not two exchanged ones; the offset checks that
// follow cover that for chosen entries. The factor 4 is the i386 pointer size.
static_assert(sizeof(D3D10DDI_DEVICEFUNCS) == D3D10DDI_DEVICEFUNCS_ENTRIES * 4, "101 device functions");
static_assert(sizeof(D3D10_1DDI_DEVICEFUNCS) == D3D10_1DDI_DEVICEFUNCS_ENTRIES * 4, "103 device functions");
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnCheckCounter) == 98 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnDestroyDevice) == 99 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnFlush) == 48 * 4);
static_assert(sizeof(DXGI_DDI_BASE_FUNCTIONS) == DXGI_DDI_BASE_FUNCTIONS_ENTRIES * 4, "7 DXGI functions");
static_assert(sizeof(D3D11DDI_DEVICEFUNCS) == D3D11DDI_DEVICEFUNCS_ENTRIES * 4, "150 device functions");
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnSetRenderTargets) == 30 * 4);
// The same index as in the 10.0 table. The longer argument list at entry 30 moves nothing, because
// a slot is one pointer whatever the signature is.
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnFlush) == 48 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnRelocateDeviceFuncs) == 55 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCheckFormatSupport) == 95 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCheckMultisampleQualityLevels) == 96 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnDestroyDevice) == 99 * 4);
// The 11 additions start after the 103 entries of 10.1, and this is the third of them: 103 + 2 =
// 105, at byte 420.
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCommandListExecute) == 105 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCheckDeferredContextHandleSizes) == 116 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCalcDeferredContextHandleSize) == 117 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCalcPrivateDeferredContextSize) == 118 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCreateDeferredContext) == 119 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnAbandonCommandList) == 120 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCalcPrivateCommandListSize) == 121 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCreateCommandList) == 122 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnDestroyCommandList) == 123 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnCopyStructureCount) == 145 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnRecycleCommandList) == 146 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnRecycleCreateCommandList) == 147 * 4);
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnRecycleDestroyCommandList) == 148 * 4);
// Index 149 is the last slot of a 150-entry table, so together with the size check this proves
// that nothing follows it.
static_assert(offsetof(D3D11DDI_DEVICEFUNCS, pfnRecycleCreateDeferredContext) == 149 * 4);
static_assert(offsetof(D3D10_1DDI_DEVICEFUNCS, pfnResourceConvertRegion) == 102 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnSetRenderTargets) == 30 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnRelocateDeviceFuncs) == 55 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnCheckFormatSupport) == 95 * 4);
static_assert(offsetof(D3D10DDI_DEVICEFUNCS, pfnCheckMultisampleQualityLevels) == 96 * 4);
// One error report and 23 state refreshes, 96 bytes in all. Only the total is checked here, not
// the order.
static_assert(sizeof(D3D10DDI_CORELAYER_DEVICECALLBACKS) == 24 * 4);
static_assert(sizeof(D3D10_2DDI_ADAPTERFUNCS) == 5 * 4 && sizeof(D3D10_2DDIARG_GETCAPS) == 16);
static_assert(sizeof(DXGI_DDI_ARG_PRESENT) == 32 && sizeof(DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS) == 8);
static_assert(sizeof(DXGI_DDI_ARG_SETDISPLAYMODE) == 12 && sizeof(DXGI_DDI_ARG_SETRESOURCEPRIORITY) == 12);
static_assert(sizeof(DXGI_DDI_ARG_QUERYRESOURCERESIDENCY) == 16 &&
              sizeof(DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES) == 12);
static_assert(sizeof(DXGI_DDI_ARG_BLT) == 44);
// Eleven words: seven before the table pointer, the pointer itself, two for the embedded DXGI
// arguments and the flags. The union counts once because its three pointers overlap.
static_assert(sizeof(D3D10DDIARG_CREATEDEVICE) == 44, "device creation record");
static_assert(sizeof(D3D10DDIARG_OPENADAPTER) == 24, "adapter open record");
#endif
