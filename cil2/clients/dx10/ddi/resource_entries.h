/*
 * Names the resource slots of the device function table in one X-macro and declares an APIENTRY
 * function under each of those names, so that a table can be filled from the list. The list and
 * the declarations must stay in step: a name in the macro needs a function here whose signature
 * fits its slot. An object's life starts with a CalcPrivate size, for which the runtime sets
 * memory aside, goes on with CreateResource or OpenResource on that memory, and ends with
 * DestroyResource. Maps, copies and updates come in between. Apart from the two sizes and the busy
 * query the entries return void, so a caller cannot see a failure in a result.
 */
#pragma once
// The DDI resource entries: sizing, creation, opening and destruction,
// maps and unmaps (with their dynamic and staging forms), copies, the
// resolve and the updates from application memory. Each checks the device
// and the resource handles (ddi/handles.h), fills the handle part and the
// description words of a new object, calls the hardware device's method
// and reports a failure through the runtime's error callback.
#include "ddi/handles.h"

// X(name) for every entry here, named as its slot without "pfn".
#define D3D10_RESOURCE_ENTRIES(X)                                                                            \
    X(DefaultConstantBufferUpdateSubresourceUP)                                                              \
    X(DynamicIABufferMapNoOverwrite)                                                                         \
    X(DynamicIABufferUnmap)                                                                                  \
    X(DynamicConstantBufferMapDiscard)                                                                       \
    X(DynamicIABufferMapDiscard)                                                                             \
    X(DynamicConstantBufferUnmap)                                                                            \
    X(DynamicResourceMapDiscard)                                                                             \
    X(DynamicResourceUnmap)                                                                                  \
    X(StagingResourceMap)                                                                                    \
    X(StagingResourceUnmap)                                                                                  \
    X(ResourceCopyRegion)                                                                                    \
    X(ResourceUpdateSubresourceUP)                                                                           \
    X(ResourceCopy)                                                                                          \
    X(ResourceResolveSubresource)                                                                            \
    X(ResourceMap)                                                                                           \
    X(ResourceUnmap)                                                                                         \
    X(ResourceIsStagingBusy)                                                                                 \
    X(CalcPrivateResourceSize)                                                                               \
    X(CalcPrivateOpenedResourceSize)                                                                         \
    X(CreateResource)                                                                                        \
    X(OpenResource)                                                                                          \
    X(DestroyResource)                                                                                       \
    X(ResourceConvert)                                                                                       \
    X(ResourceConvertRegion)                                                                                 \
    X(SetResourceMinLOD)

// Takes the same parameters as ResourceUpdateSubresourceUP. The data pointer is application memory
// and is good only for the length of the call, so the bytes must be consumed or copied before it
// returns.
void APIENTRY DefaultConstantBufferUpdateSubresourceUP(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                                       UINT subresource, const D3D10_DDI_BOX *box,
                                                       const void *data, UINT rowPitch, UINT depthPitch);
// A no-overwrite map keeps the buffer's contents, because earlier draws may still read them. The
// application promises to write only ranges that no pending draw uses.
void APIENTRY DynamicIABufferMapNoOverwrite(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                            UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                            D3D10DDI_MAPPED_SUBRESOURCE *out);
// Ends either form of the vertex and index buffer map, since the no-overwrite and the discard map
// have no unmap of their own.
void APIENTRY DynamicIABufferUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource);
// A discard map gives up the old contents. The application must write again whatever later draws
// read, even if only one constant changed.
void APIENTRY DynamicConstantBufferMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                              UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                              D3D10DDI_MAPPED_SUBRESOURCE *out);
void APIENTRY DynamicIABufferMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                        UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                        D3D10DDI_MAPPED_SUBRESOURCE *out);
void APIENTRY DynamicConstantBufferUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                         UINT subresource);
// The subresource number matters here, as a texture has one for each mip of each array slice: with
// 10 mips, mip 2 of slice 3 is 3 * 10 + 2 = 32.
void APIENTRY DynamicResourceMapDiscard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                        UINT subresource, D3D10_DDI_MAP type, UINT flags,
                                        D3D10DDI_MAPPED_SUBRESOURCE *out);
void APIENTRY DynamicResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource);
// A staging map exposes contents the GPU may still be writing, so unlike a discard map it has to
// respect pending work. The type says whether the application reads, writes or does both, and the
// flags can ask not to wait.
void APIENTRY StagingResourceMap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource,
                                 D3D10_DDI_MAP type, UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out);
void APIENTRY StagingResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource);
// The box selects the source region and x, y, z place its corner in the destination, so the size
// comes from the box alone. Its far edges are exclusive: left 8 and right 24 cover 16 units, which
// land at x to x + 15. A null box means the whole source subresource.
void APIENTRY ResourceCopyRegion(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, UINT dstSubresource,
                                 UINT x, UINT y, UINT z, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                 const D3D10_DDI_BOX *box);
// The pitches describe the application's memory, not the resource: with a rowPitch of 64, row 2 of
// the source starts at data + 128. The depthPitch does the same from slice to slice.
void APIENTRY ResourceUpdateSubresourceUP(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource,
                                          UINT subresource, const D3D10_DDI_BOX *box, const void *data,
                                          UINT rowPitch, UINT depthPitch);
// Has no subresource or box, so it covers the whole resource and needs source and destination of
// matching shape.
void APIENTRY ResourceCopy(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, D3D10DDI_HRESOURCE src);
// The format is passed separately because the resources may be typeless, and samples cannot be
// averaged without knowing how to read them.
void APIENTRY ResourceResolveSubresource(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst,
                                         UINT dstSubresource, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                         DXGI_FORMAT format);
void APIENTRY ResourceMap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource,
                          D3D10_DDI_MAP type, UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out);
void APIENTRY ResourceUnmap(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, UINT subresource);
BOOL APIENTRY ResourceIsStagingBusy(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource);
// The result must cover everything CreateResource later writes behind its handle, because the
// runtime allocates exactly on this answer.
SIZE_T APIENTRY CalcPrivateResourceSize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERESOURCE *args);
SIZE_T APIENTRY CalcPrivateOpenedResourceSize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_OPENRESOURCE *args);
void APIENTRY CreateResource(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATERESOURCE *args,
                             D3D10DDI_HRESOURCE resource, D3D10DDI_HRTRESOURCE runtimeResource);
// Pairs with CalcPrivateOpenedResourceSize as CreateResource does with CalcPrivateResourceSize.
// The runtimeResource is the runtime's own handle for the same object, the one to use in callbacks
// to it.
void APIENTRY OpenResource(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_OPENRESOURCE *args,
                           D3D10DDI_HRESOURCE resource, D3D10DDI_HRTRESOURCE runtimeResource);
void APIENTRY DestroyResource(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource);
void APIENTRY ResourceConvert(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, D3D10DDI_HRESOURCE src);
// Takes the same parameters as ResourceCopyRegion, with the box again measured in the source.
void APIENTRY ResourceConvertRegion(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE dst, UINT dstSubresource,
                                    UINT x, UINT y, UINT z, D3D10DDI_HRESOURCE src, UINT srcSubresource,
                                    const D3D10_DDI_BOX *box);
void APIENTRY SetResourceMinLOD(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource, FLOAT minLod);

// The one-dimensional texture served from constant buffers:
// ddi/tex1d_substitution.h. The buffered frame-statistics rows a map
// writes: ddi/frame_stats.h.
