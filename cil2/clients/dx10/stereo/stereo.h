#pragma once
// The stereo layer of the Direct3D 10 driver: the twins of the stereo
// device table, the per-eye draw, the eye copies and views with the routing
// of resource operations, the composition at present, the settings and the
// configuration panel. Nothing here writes commands: all the work is done
// by calls of the device's own entries (kDeviceFuncs10).
#include <cstdint>

#include "ddi/d3d10_device.h"
#include "ddi/handles.h"
#include "stereo/stereo_state.h"

// The device block behind a handle when it is a live device whose stereo
// record was set up (its pools exist), else null: the twins then only
// forward.
Device10 *StereoDevice(D3D10DDI_HDEVICE hDevice);
Device10 *StereoDeviceOf(DXGI_DDI_HDEVICE hDevice);
inline D3D10DDI_HDEVICE StereoHandle(Device10 *device)
{
    return {device};
}
inline const D3D11DDI_DEVICEFUNCS &Own()
{
    return kDeviceFuncs10;
}

// Pair lookups over a pool's used ring; null when none matches.
StereoResourcePair *StereoFindResourcePair(Device10 *device, const void *resource);
StereoViewPair *StereoFindViewPair(__CilSlotPool *pool, Device10 *device, const void *view);
// The first pair of a view pool whose view was made on the resource.
StereoViewPair *StereoFindViewPairByResource(__CilSlotPool *pool, const void *resource);
// Forgets a destroyed shader-resource view in the recording: every slot of
// the three stages that holds it, with its mask bit.
void StereoForgetShaderResourceView(StereoState &s, const void *view);
// Forgets a destroyed resource, shader or layout wherever the recording
// holds it, so that the compose pass never binds it again.
void StereoForgetObject(StereoState &s, const void *object);

// The draw kinds of the five draw twins.
enum : uint32_t {
    kStereoDraw = 0,
    kStereoDrawInstanced = 1,
    kStereoDrawIndexed = 2,
    kStereoDrawIndexedInstanced = 3,
    kStereoDrawAuto = 4,
};
void StereoDraw(Device10 *device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                uint32_t kind);

// Destroys the eye copies and eye views whose application objects are still
// alive when the device goes (their blocks would stay on the heap).
void StereoDestroyLeftPairs(Device10 *device);

// Destroys the eye views of a depth-stencil view (and of the first
// shader-resource view pair on its resource): it is drawn mono from then on.
void StereoDropDepthPair(Device10 *device, const void *depthView);

// What the compose pass reads: the two eye copies and the presented surface,
// each with the present's source subresource and the pair's format.
struct StereoComposeRecord {
    void *eye0;
    uint32_t eye0Subresource, eye0Format;
    void *eye1;
    uint32_t eye1Subresource, eye1Format;
    void *surface;
    uint32_t surfaceSubresource, surfaceFormat;
};
HRESULT APIENTRY StereoPresent(DXGI_DDI_ARG_PRESENT *args);
HRESULT APIENTRY StereoBlt(DXGI_DDI_ARG_BLT *args);
bool StereoEnsureComposeObjects(const StereoComposeRecord &record, Device10 *device);
void StereoPresentOverlay(Device10 *device, const StereoComposeRecord &record);
void StereoDestroyComposeObjects(Device10 *device);

// The settings in the option store and the adjustment requests of the
// shared block.
void LoadStereoSettings(Device10 *device);
void SaveStereoSettings(Device10 *device);
void StereoApplyAdjustments(Device10 *device);
inline constexpr uint32_t kStereoPanelMs = 5000;

// The configuration panel.
struct OverlayPanelRecord {
    uint32_t x, y, width, bodyHeight, titleHeight, W, H, body, outline;
};
struct OverlayBarRecord {
    uint32_t x, y, width, height, W, H, value;
};
struct OverlayTextRecord {
    uint32_t x, y, cellWidth, cellHeight, W, H, colour;
    const char *text;
};
void CreateOverlayObjects(StereoOverlay *overlay, Device10 *device);
void OverlayDrawPanel(const OverlayPanelRecord &panel, StereoOverlay *overlay, Device10 *device);
void OverlayDrawBar(const OverlayBarRecord &bar, StereoOverlay *overlay, Device10 *device);
void OverlayDrawText(StereoOverlay *overlay, Device10 *device, const OverlayTextRecord &text);
void StereoDrawConfigurationPanel(Device10 *device);
void DestroyOverlayObjects(StereoOverlay *overlay, Device10 *device);

// A driver object made through an own Create entry: a block of the size the
// own CalcPrivate...Size entry reported, from osAllocMem; null when the
// memory could not be had.
void *StereoObjectBlock(SIZE_T size);
void StereoFreeBlock(void *block);

// An object of the present or the panel made through the own entries in a
// block of its own: calc sizes it, create makes it; null, and nothing kept,
// when the block or the object cannot be had.
template <typename Args, typename Calc, typename Create>
void *StereoMakeObject(Device10 *device, const Args *args, Calc calc, Create create, uint32_t kind)
{
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    void *block = StereoObjectBlock(calc(h, args));
    if (!block)
        return nullptr;
    create(h, args, block);
    if (!d3d10FindObject(device, block, kind)) {
        StereoFreeBlock(block);
        return nullptr;
    }
    return block;
}
void *StereoMakeShader(Device10 *device, const uint32_t *tokens, bool pixel);

// The twins the stereo tables hold where they do more than forward.
#define D3D10_STEREO_TWINS(X)                                                                                \
    X(VsSetShader)                                                                                           \
    X(GsSetShader)                                                                                           \
    X(PsSetShader)                                                                                           \
    X(IaSetInputLayout)                                                                                      \
    X(IaSetTopology)                                                                                         \
    X(SetRasterizerState)                                                                                    \
    X(IaSetVertexBuffers)                                                                                    \
    X(IaSetIndexBuffer)                                                                                      \
    X(SetBlendState)                                                                                         \
    X(SetDepthStencilState)                                                                                  \
    X(SetViewports)                                                                                          \
    X(SetScissorRects)                                                                                       \
    X(PsSetSamplers)                                                                                         \
    X(VsSetShaderResources)                                                                                  \
    X(GsSetShaderResources)                                                                                  \
    X(PsSetShaderResources)                                                                                  \
    X(SetRenderTargets)                                                                                      \
    X(DestroyRasterizerState)                                                                                \
    X(DestroyBlendState)                                                                                     \
    X(DestroyDepthStencilState)                                                                              \
    X(DestroySampler)                                                                                        \
    X(DestroyShader)                                                                                         \
    X(DestroyElementLayout)                                                                                  \
    X(CreateVertexShader)                                                                                    \
    X(CreateGeometryShader)                                                                                  \
    X(Draw)                                                                                                  \
    X(DrawInstanced)                                                                                         \
    X(DrawIndexed)                                                                                           \
    X(DrawIndexedInstanced)                                                                                  \
    X(DrawAuto)                                                                                              \
    X(CreateResource)                                                                                        \
    X(DestroyResource)                                                                                       \
    X(ResourceCopy)                                                                                          \
    X(ResourceCopyRegion)                                                                                    \
    X(ResourceResolveSubresource)                                                                            \
    X(ResourceUpdateSubresourceUP)                                                                           \
    X(ResourceMap)                                                                                           \
    X(ResourceUnmap)                                                                                         \
    X(StagingResourceMap)                                                                                    \
    X(StagingResourceUnmap)                                                                                  \
    X(DynamicResourceMapDiscard)                                                                             \
    X(DynamicResourceUnmap)                                                                                  \
    X(ResourceIsStagingBusy)                                                                                 \
    X(ResourceReadAfterWriteHazard)                                                                          \
    X(CreateShaderResourceView)                                                                              \
    X(CreateRenderTargetView)                                                                                \
    X(CreateDepthStencilView)                                                                                \
    X(DestroyShaderResourceView)                                                                             \
    X(DestroyRenderTargetView)                                                                               \
    X(DestroyDepthStencilView)                                                                               \
    X(ClearRenderTargetView)                                                                                 \
    X(ClearDepthStencilView)                                                                                 \
    X(GenMips)                                                                                               \
    X(ShaderResourceViewReadAfterWriteHazard)                                                                \
    X(DestroyDevice)

void APIENTRY StereoVsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY StereoGsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY StereoPsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY StereoIaSetInputLayout(D3D10DDI_HDEVICE, D3D10DDI_HELEMENTLAYOUT);
void APIENTRY StereoIaSetTopology(D3D10DDI_HDEVICE, D3D10_DDI_PRIMITIVE_TOPOLOGY);
void APIENTRY StereoSetRasterizerState(D3D10DDI_HDEVICE, D3D10DDI_HRASTERIZERSTATE);
void APIENTRY StereoIaSetVertexBuffers(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HRESOURCE *, const UINT *,
                                       const UINT *);
void APIENTRY StereoIaSetIndexBuffer(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, DXGI_FORMAT, UINT);
void APIENTRY StereoSetBlendState(D3D10DDI_HDEVICE, D3D10DDI_HBLENDSTATE, const FLOAT *, UINT);
void APIENTRY StereoSetDepthStencilState(D3D10DDI_HDEVICE, D3D10DDI_HDEPTHSTENCILSTATE, UINT);
void APIENTRY StereoSetViewports(D3D10DDI_HDEVICE, UINT, UINT, const D3D10_DDI_VIEWPORT *);
void APIENTRY StereoSetScissorRects(D3D10DDI_HDEVICE, UINT, UINT, const D3D10_DDI_RECT *);
void APIENTRY StereoPsSetSamplers(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSAMPLER *);
void APIENTRY StereoVsSetShaderResources(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *);
void APIENTRY StereoGsSetShaderResources(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *);
void APIENTRY StereoPsSetShaderResources(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *);
void APIENTRY StereoSetRenderTargets(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT,
                                     D3D10DDI_HDEPTHSTENCILVIEW, const D3D11DDI_HUNORDEREDACCESSVIEW *,
                                     const UINT *, UINT, UINT, UINT, UINT);
void APIENTRY StereoSetRenderTargets10Form(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT,
                                           D3D10DDI_HDEPTHSTENCILVIEW);
void APIENTRY StereoDestroyRasterizerState(D3D10DDI_HDEVICE, D3D10DDI_HRASTERIZERSTATE);
void APIENTRY StereoDestroyBlendState(D3D10DDI_HDEVICE, D3D10DDI_HBLENDSTATE);
void APIENTRY StereoDestroyDepthStencilState(D3D10DDI_HDEVICE, D3D10DDI_HDEPTHSTENCILSTATE);
void APIENTRY StereoDestroySampler(D3D10DDI_HDEVICE, D3D10DDI_HSAMPLER);
void APIENTRY StereoDestroyShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY StereoDestroyElementLayout(D3D10DDI_HDEVICE, D3D10DDI_HELEMENTLAYOUT);
void APIENTRY StereoCreateVertexShader(D3D10DDI_HDEVICE, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,
                                       const D3D10DDIARG_STAGE_IO_SIGNATURES *);
void APIENTRY StereoCreateGeometryShader(D3D10DDI_HDEVICE, const UINT *, D3D10DDI_HSHADER, D3D10DDI_HRTSHADER,
                                         const D3D10DDIARG_STAGE_IO_SIGNATURES *);
void APIENTRY StereoDraw(D3D10DDI_HDEVICE, UINT, UINT);
void APIENTRY StereoDrawInstanced(D3D10DDI_HDEVICE, UINT, UINT, UINT, UINT);
void APIENTRY StereoDrawIndexed(D3D10DDI_HDEVICE, UINT, UINT, INT);
void APIENTRY StereoDrawIndexedInstanced(D3D10DDI_HDEVICE, UINT, UINT, UINT, INT, UINT);
void APIENTRY StereoDrawAuto(D3D10DDI_HDEVICE);
void APIENTRY StereoCreateResource(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATERESOURCE *, D3D10DDI_HRESOURCE,
                                   D3D10DDI_HRTRESOURCE);
void APIENTRY StereoDestroyResource(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE);
void APIENTRY StereoResourceCopy(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, D3D10DDI_HRESOURCE);
void APIENTRY StereoResourceCopyRegion(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, UINT, UINT, UINT,
                                       D3D10DDI_HRESOURCE, UINT, const D3D10_DDI_BOX *);
void APIENTRY StereoResourceResolveSubresource(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, D3D10DDI_HRESOURCE,
                                               UINT, DXGI_FORMAT);
void APIENTRY StereoResourceUpdateSubresourceUP(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, const D3D10_DDI_BOX *,
                                                const void *, UINT, UINT);
void APIENTRY StereoResourceMap(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,
                                D3D10DDI_MAPPED_SUBRESOURCE *);
void APIENTRY StereoResourceUnmap(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);
void APIENTRY StereoStagingResourceMap(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,
                                       D3D10DDI_MAPPED_SUBRESOURCE *);
void APIENTRY StereoStagingResourceUnmap(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);
void APIENTRY StereoDynamicResourceMapDiscard(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT, D3D10_DDI_MAP, UINT,
                                              D3D10DDI_MAPPED_SUBRESOURCE *);
void APIENTRY StereoDynamicResourceUnmap(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);
BOOL APIENTRY StereoResourceIsStagingBusy(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE);
void APIENTRY StereoResourceReadAfterWriteHazard(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE);
void APIENTRY StereoCreateShaderResourceView(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *,
                                             D3D10DDI_HSHADERRESOURCEVIEW, D3D10DDI_HRTSHADERRESOURCEVIEW);
void APIENTRY StereoCreateRenderTargetView(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATERENDERTARGETVIEW *,
                                           D3D10DDI_HRENDERTARGETVIEW, D3D10DDI_HRTRENDERTARGETVIEW);
void APIENTRY StereoCreateDepthStencilView(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *,
                                           D3D10DDI_HDEPTHSTENCILVIEW, D3D10DDI_HRTDEPTHSTENCILVIEW);
void APIENTRY StereoDestroyShaderResourceView(D3D10DDI_HDEVICE, D3D10DDI_HSHADERRESOURCEVIEW);
void APIENTRY StereoDestroyRenderTargetView(D3D10DDI_HDEVICE, D3D10DDI_HRENDERTARGETVIEW);
void APIENTRY StereoDestroyDepthStencilView(D3D10DDI_HDEVICE, D3D10DDI_HDEPTHSTENCILVIEW);
void APIENTRY StereoClearRenderTargetView(D3D10DDI_HDEVICE, D3D10DDI_HRENDERTARGETVIEW, FLOAT *);
void APIENTRY StereoClearDepthStencilView(D3D10DDI_HDEVICE, D3D10DDI_HDEPTHSTENCILVIEW, UINT, FLOAT, UINT8);
void APIENTRY StereoGenMips(D3D10DDI_HDEVICE, D3D10DDI_HSHADERRESOURCEVIEW);
void APIENTRY StereoShaderResourceViewReadAfterWriteHazard(D3D10DDI_HDEVICE, D3D10DDI_HSHADERRESOURCEVIEW,
                                                           D3D10DDI_HRESOURCE);
void APIENTRY StereoDestroyDevice(D3D10DDI_HDEVICE);
