// The stereo present: the two eye copies of the presented back buffer
// composed into the presented surface as a red/cyan anaglyph (red from eye
// 1, green, blue and alpha from eye 0), the configuration panel while the
// settings change, then the own Present. The compose objects are made on
// first use through the own entries and kept until the device goes.
#include <cstring>

#include "ddi/dxgi_entries.h"
#include "ddi/handles.h"
#include "shaders/builtin_shaders.inc"
#include "stereo/stereo.h"
#include "windows.h"

namespace
{

// One full-viewport triangle: position (x, y, z, w) and texture (u, v).
constexpr float kComposeVertices[18] = {-1, 1, 0, 1, 0, 0, -1, -3, 0, 1, 0, 2, 3, 1, 0, 1, 2, 0};

// The subresource number is used as the array slice with mip 0. Direct3D counts mip + slice * mip
// levels, so for a surface with one mip level subresource 2 is slice 2.
void *MakeTargetView(Device10 *device, void *surface, uint32_t subresource, uint32_t format)
{
    D3D10DDIARG_CREATERENDERTARGETVIEW a = {};
    a.hDrvResource.pDrvPrivate = surface;
    a.Format = DXGI_FORMAT(format);
    a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    a.Tex2D.MipSlice = 0;
    a.Tex2D.FirstArraySlice = subresource;
    a.Tex2D.ArraySize = 1;
    // The lambdas supply the size and the creation, and the kind tells which object to expect.
    // StereoEnsureComposeObjects later tests the result for null.
    return StereoMakeObject(
        device, &a,
        [](D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATERENDERTARGETVIEW *x) {
            return Own().pfnCalcPrivateRenderTargetViewSize(h, x);
        },
        [](D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATERENDERTARGETVIEW *x, void *b) {
            Own().pfnCreateRenderTargetView(h, x, {b}, {});
        },
        kObjectRenderTargetView);
}

// A shader view on an eye copy is possible because StereoCreateResource adds the shader resource
// flag to the copies, even where the application did not ask for it. Slice and mip follow the rule
// of MakeTargetView.
void *MakeEyeView(Device10 *device, void *eye, uint32_t subresource, uint32_t format)
{
    D3D10DDIARG_CREATESHADERRESOURCEVIEW a = {};
    a.hDrvResource.pDrvPrivate = eye;
    a.Format = DXGI_FORMAT(format);
    a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    a.Tex2D.MostDetailedMip = 0;
    a.Tex2D.FirstArraySlice = subresource;
    a.Tex2D.MipLevels = 1;
    a.Tex2D.ArraySize = 1;
    return StereoMakeObject(
        device, &a,
        [](D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *x) {
            return Own().pfnCalcPrivateShaderResourceViewSize(h, x);
        },
        [](D3D10DDI_HDEVICE h, const D3D10DDIARG_CREATESHADERRESOURCEVIEW *x, void *b) {
            Own().pfnCreateShaderResourceView(h, x, {b}, {});
        },
        kObjectShaderResourceView);
}

// Takes the pointer by reference and clears it. A cleared pointer is what makes the ensure step
// build the object again, and it turns a repeated call into a no-op.
template <typename Destroy> void DestroyObject(Device10 *device, void *&object, Destroy destroy)
{
    if (!object)
        return;
    destroy(StereoHandle(device), object);
    StereoFreeBlock(object);
    object = nullptr;
}

void ComposeDestroyRtv(D3D10DDI_HDEVICE h, void *o)
{
    Own().pfnDestroyRenderTargetView(h, {o});
}
void ComposeDestroySrv(D3D10DDI_HDEVICE h, void *o)
{
    Own().pfnDestroyShaderResourceView(h, {o});
}

// The cached views against the record's keys: a view whose key changed is
// made again.
void RefreshViews(const StereoComposeRecord &r, Device10 *device)
{
    StereoComposeViews &v = device->stereo.composeViews;
    // The view belongs to one surface and one subresource. When a different buffer is presented,
    // the old view must go before the new one takes its place.
    if (v.target && (v.targetSurface != r.surface || v.targetSubresource != r.surfaceSubresource))
        DestroyObject(device, v.target, ComposeDestroyRtv);
    if (!v.target) {
        // The keys are stored even if creation fails. The pointer is then null, so the next
        // present tries again whatever the keys say.
        v.target = MakeTargetView(device, r.surface, r.surfaceSubresource, r.surfaceFormat);
        v.targetSurface = r.surface;
        v.targetSubresource = r.surfaceSubresource;
    }
    void *const eyes[2] = {r.eye0, r.eye1};
    const uint32_t subs[2] = {r.eye0Subresource, r.eye1Subresource};
    const uint32_t formats[2] = {r.eye0Format, r.eye1Format};
    for (int e = 0; e < 2; e++) {
        // Each eye is checked on its own, so a change of one leaves the other's view in place.
        if (v.eye[e] && (v.eyeResource[e] != eyes[e] || v.eyeSubresource[e] != subs[e]))
            DestroyObject(device, v.eye[e], ComposeDestroySrv);
        if (!v.eye[e]) {
            v.eye[e] = MakeEyeView(device, eyes[e], subs[e], formats[e]);
            v.eyeResource[e] = eyes[e];
            v.eyeSubresource[e] = subs[e];
        }
    }
}

} // namespace

// Creates whatever is still missing and reports whether the set is complete. Objects that exist
// are kept, so after the first success a present costs little more than the key checks in
// RefreshViews.
bool StereoEnsureComposeObjects(const StereoComposeRecord &record, Device10 *device)
{
    StereoState &s = device->stereo;
    if (!s.composeVertexShader)
        s.composeVertexShader = StereoMakeShader(device, kStereoComposeVertexTokens, false);
    if (!s.composePixelShader)
        s.composePixelShader = StereoMakeShader(device, kStereoComposePixelTokens, true);
    if (!s.composeLayout) {
        // Position is four floats at byte 0 for input register 0; texture is two floats at byte 16
        // for register 1. Together they make 24 bytes, the stride used for the draw. A change to
        // the vertex table has to be followed here.
        static const D3D10DDIARG_INPUT_ELEMENT_DESC elements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 16, 0, 0, 1}};
        const D3D10DDIARG_CREATEELEMENTLAYOUT a = {elements, 2};
        s.composeLayout = StereoMakeObject(
            device, &a,
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATEELEMENTLAYOUT *x) {
                return Own().pfnCalcPrivateElementLayoutSize(d, x);
            },
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATEELEMENTLAYOUT *x, void *b) {
                Own().pfnCreateElementLayout(d, x, {b}, {});
            },
            kObjectElementLayout);
    }
    if (!s.composeVertices) {
        // The buffer is 72 bytes: 3 vertices of 6 floats at 4 bytes each.
        static const D3D10DDI_MIPINFO mip = {72, 1, 1, 72, 1, 1};
        static const D3D10_DDIARG_SUBRESOURCE_UP initial = {kComposeVertices, 72, 0};
        // The longer 11 record is filled at either level and passed through the 10 type. An 11
        // level entry then finds zeros in the extra fields instead of reading past the record.
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = &mip;
        a.pInitialDataUP = &initial;
        a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
        a.Usage = 2, a.BindFlags = 1, a.MapFlags = 3;
        a.SampleDesc = {1, 0};
        a.MipLevels = a.ArraySize = 1;
        const auto *args = reinterpret_cast<const D3D10DDIARG_CREATERESOURCE *>(&a);
        s.composeVertices = StereoMakeObject(
            device, args,
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERESOURCE *x) { return Own().pfnCalcPrivateResourceSize(d, x); },
            [](D3D10DDI_HDEVICE d, const D3D10DDIARG_CREATERESOURCE *x, void *b) {
                Own().pfnCreateResource(d, x, {b}, {reinterpret_cast<void *>(uintptr_t(0xFFFFFFFF))});
            },
            kObjectResource);
    }
    // Runs on each call, since the views follow the record of the current present. The other
    // objects do not depend on it.
    RefreshViews(record, device);
    StereoComposeStates &c = s.composeStates;
    if (!c.rasterizer) {
        D3D10_DDI_RASTERIZER_DESC d = {};
        // Scissoring is switched on, so the pass must set a rectangle of its own or it would be
        // cut to the application's. Without culling, the winding of the triangle does not matter.
        d.FillMode = 3, d.CullMode = 1, d.ScissorEnable = 1, d.MultisampleEnable = 1;
        c.rasterizer = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_RASTERIZER_DESC *y) { return Own().pfnCalcPrivateRasterizerStateSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_RASTERIZER_DESC *y, void *b) {
                Own().pfnCreateRasterizerState(x, y, {b}, {});
            },
            kObjectRasterizerState);
    }
    if (!c.blend) {
        // Both records are declared out here because d points at one of them until the create call
        // further down. The interface version decides the layout: 0xA0001 takes the older record,
        // other versions the one with settings per target.
        D3D10_1_DDI_BLEND_DESC d1 = {};
        D3D10_DDI_BLEND_DESC d0 = {};
        const D3D10_DDI_BLEND_DESC *d = &d0;
        if (s.interfaceVersion == 0xA0001) {
            d0.RenderTargetWriteMask[0] = 0xF;
        } else {
            d1.IndependentBlendEnable = 1;
            // Blending is off and the write mask 0xF lets all four channels through, so the result
            // replaces what the surface held. The older record reaches the same with its mask
            // alone.
            d1.RenderTarget[0] = {0, 2, 1, 1, 2, 1, 1, 0xF};
            d = reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&d1);
        }
        c.blend = StereoMakeObject(
            device, d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_BLEND_DESC *y) { return Own().pfnCalcPrivateBlendStateSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_BLEND_DESC *y, void *b) { Own().pfnCreateBlendState(x, y, {b}, {}); },
            kObjectBlendState);
    }
    if (!c.depthStencil) {
        // A zeroed record turns the depth and stencil tests off, which suits a pass that binds no
        // depth view.
        const D3D10_DDI_DEPTH_STENCIL_DESC d = {};
        c.depthStencil = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_DEPTH_STENCIL_DESC *y) {
                return Own().pfnCalcPrivateDepthStencilStateSize(x, y);
            },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_DEPTH_STENCIL_DESC *y, void *b) {
                Own().pfnCreateDepthStencilState(x, y, {b}, {});
            },
            kObjectDepthStencilState);
    }
    if (!c.sampler) {
        D3D10_DDI_SAMPLER_DESC d = {};
        // Point sampling with clamped addresses: the eye copies have the size of the surface, so
        // each pixel reads its own texel.
        d.Filter = 0, d.AddressU = d.AddressV = d.AddressW = 3, d.MaxAnisotropy = 1, d.ComparisonFunc = 1;
        c.sampler = StereoMakeObject(
            device, &d,
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_SAMPLER_DESC *y) { return Own().pfnCalcPrivateSamplerSize(x, y); },
            [](D3D10DDI_HDEVICE x, const D3D10_DDI_SAMPLER_DESC *y, void *b) { Own().pfnCreateSampler(x, y, {b}, {}); },
            kObjectSampler);
    }
    const StereoComposeViews &v = s.composeViews;
    // One missing object makes the whole result false. What was made stays cached, and the next
    // call tries only the missing ones.
    return s.composeVertexShader && s.composePixelShader && s.composeLayout && s.composeVertices && v.target &&
           v.eye[0] && v.eye[1] && c.rasterizer && c.blend && c.depthStencil && c.sampler;
}

void StereoPresentOverlay(Device10 *device, const StereoComposeRecord &record)
{
    StereoState &s = device->stereo;
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    // Without every compose object the pass is skipped; the present still runs.
    if (!StereoEnsureComposeObjects(record, device))
        return;
    const StereoComposeStates &c = s.composeStates;
    const StereoComposeViews &v = s.composeViews;
    // The size is the one StereoCreateResource recorded from the back buffer.
    const D3D10_DDI_VIEWPORT viewport = {0, 0, float(s.width), float(s.height), 0, 1};
    Own().pfnSetViewports(h, 1, 0, &viewport);
    const D3D10_DDI_RECT scissor = {0, 0, LONG(s.width), LONG(s.height)};
    Own().pfnSetScissorRects(h, 1, 0, &scissor);
    const D3D10DDI_HRENDERTARGETVIEW target[1] = {{v.target}};
    // The application's depth view is unbound for the pass and comes back in the restore below.
    kSetRenderTargets10(h, target, 1, 0, {nullptr});
    Own().pfnSetRasterizerState(h, {c.rasterizer});
    static const FLOAT kOnes[4] = {1, 1, 1, 1};
    Own().pfnSetBlendState(h, {c.blend}, kOnes, 0xFFFFFFFF);
    Own().pfnSetDepthStencilState(h, {c.depthStencil}, 0);
    const D3D10DDI_HRESOURCE vb[1] = {{s.composeVertices}};
    // The stride of 24 bytes is the six floats of one vertex and has to agree with the offsets in
    // the element layout.
    const UINT stride[1] = {24}, offset[1] = {0};
    Own().pfnIaSetVertexBuffers(h, 0, 1, vb, stride, offset);
    Own().pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    Own().pfnIaSetInputLayout(h, {s.composeLayout});
    Own().pfnVsSetShader(h, {s.composeVertexShader});
    // A geometry shader left bound by the application would process the compose triangle, so the
    // stage is emptied.
    Own().pfnGsSetShader(h, {nullptr});
    Own().pfnPsSetShader(h, {s.composePixelShader});
    // The order is fixed by the pixel shader: eye 0 in slot 0, eye 1 in slot 1. Swapping them
    // would swap the colours of the eyes.
    const D3D10DDI_HSHADERRESOURCEVIEW eyes[2] = {{v.eye[0]}, {v.eye[1]}};
    Own().pfnPsSetShaderResources(h, 0, 2, eyes);
    const D3D10DDI_HSAMPLER samplers[2] = {{c.sampler}, {c.sampler}};
    Own().pfnPsSetSamplers(h, 0, 2, samplers);
    // Three vertices cover the screen, with corners at (-1, 1), (-1, -3) and (3, 1). The screen
    // corner (1, -1) is the midpoint of the long edge, where the texture coordinate is the mean of
    // (0, 2) and (2, 0), that is (1, 1). The parts outside the viewport are clipped.
    Own().pfnDraw(h, 3, 0);

    // The tick count wraps after about 49.7 days. With a 32-bit lastChange the unsigned difference
    // still holds: from 0xFFFFFF00 to 0x100 gives 512 ms. The panel is drawn after the compose
    // draw, so it lies on top of the image.
    if (GetTickCount() - s.lastChange < kStereoPanelMs)
        StereoDrawConfigurationPanel(device);
    // Submits the pass before the application's state is put back.
    Own().pfnFlush(h);

    // The application's state from the recording.
    const D3D10_DDI_RECT appScissor = {s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]};
    Own().pfnSetScissorRects(h, 1, 0, &appScissor);
    D3D10_DDI_VIEWPORT appViewport;
    // Copied as raw bytes, so the recorded viewport must have the exact layout of
    // D3D10_DDI_VIEWPORT.
    std::memcpy(&appViewport, s.viewport, sizeof appViewport);
    Own().pfnSetViewports(h, 1, 0, &appViewport);
    // These are the application's own view pointers. The destroy entries clear them when a view
    // goes, so a destroyed view comes back here as null.
    const D3D10DDI_HRENDERTARGETVIEW appTarget[1] = {{s.targets[0]}};
    kSetRenderTargets10(h, appTarget, 1, 0, {s.depthView});
    Own().pfnSetRasterizerState(h, {s.rasterizer});
    Own().pfnSetBlendState(h, {s.blend}, s.blendFactor, s.sampleMask);
    Own().pfnSetDepthStencilState(h, {s.depthStencil}, s.stencilRef);
    const D3D10DDI_HRESOURCE appVb[1] = {{s.vertexBuffer}};
    const UINT appStride[1] = {s.vertexStride}, appOffset[1] = {s.vertexOffset};
    Own().pfnIaSetVertexBuffers(h, 0, 1, appVb, appStride, appOffset);
    Own().pfnIaSetIndexBuffer(h, {s.indexBuffer}, DXGI_FORMAT(s.indexFormat), s.indexOffset);
    Own().pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(s.topology));
    Own().pfnIaSetInputLayout(h, {s.inputLayout});
    Own().pfnVsSetShader(h, {s.vertexShader});
    Own().pfnGsSetShader(h, {s.geometryShader});
    Own().pfnPsSetShader(h, {s.pixelShader});
    // Row 2 of the recorded views belongs to the pixel stage. The two slots put back are the two
    // the pass has overwritten.
    const D3D10DDI_HSHADERRESOURCEVIEW appViews[2] = {{s.views[2][0]}, {s.views[2][1]}};
    Own().pfnPsSetShaderResources(h, 0, 2, appViews);
    const D3D10DDI_HSAMPLER appSamplers[2] = {{s.pixelSamplers[0]}, {s.pixelSamplers[1]}};
    Own().pfnPsSetSamplers(h, 0, 2, appSamplers);
}

void StereoDestroyComposeObjects(Device10 *device)
{
    // DestroyObject skips null pointers and clears the rest, so this works on a partly built set
    // and may run more than once. A later compose would build the objects again.
    StereoState &s = device->stereo;
    StereoComposeStates &c = s.composeStates;
    StereoComposeViews &v = s.composeViews;
    DestroyObject(device, c.sampler, [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroySampler(h, {o}); });
    DestroyObject(device, c.depthStencil,
                  [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyDepthStencilState(h, {o}); });
    DestroyObject(device, c.blend, [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyBlendState(h, {o}); });
    DestroyObject(device, c.rasterizer,
                  [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyRasterizerState(h, {o}); });
    DestroyObject(device, v.eye[1], ComposeDestroySrv);
    DestroyObject(device, v.eye[0], ComposeDestroySrv);
    DestroyObject(device, v.target, ComposeDestroyRtv);
    DestroyObject(device, s.composeVertices, [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyResource(h, {o}); });
    DestroyObject(device, s.composeLayout,
                  [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyElementLayout(h, {o}); });
    DestroyObject(device, s.composeVertexShader, [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyShader(h, {o}); });
    DestroyObject(device, s.composePixelShader, [](D3D10DDI_HDEVICE h, void *o) { Own().pfnDestroyShader(h, {o}); });
}

HRESULT APIENTRY StereoPresent(DXGI_DDI_ARG_PRESENT *args)
{
    // Null arguments or an unknown device leave the pair null, and the call goes straight to
    // DxgiPresent.
    Device10 *device = args ? StereoDeviceOf(args->hDevice) : nullptr;
    const StereoResourcePair *pair =
        device ? StereoFindResourcePair(device, reinterpret_cast<void *>(args->hSurfaceToPresent)) : nullptr;
    if (pair && pair->eye[0] && pair->eye[1]) {
        const uint32_t sub = args->SrcSubResourceIndex;
        // The application drew into the eye copies, and its own surface, pair->resource, receives
        // the composed image. One subresource number and one format serve all three, because the
        // copies were created from the surface's own record.
        const StereoComposeRecord record = {pair->eye[0], sub, pair->format, pair->eye[1], sub, pair->format,
                                            pair->resource, sub, pair->format};
        StereoPresentOverlay(device, record);
        // Runs only when a paired surface is presented. The pair is not used after this point.
        StereoApplyAdjustments(device);
    }
    return DxgiPresent(args);
}

HRESULT APIENTRY StereoBlt(DXGI_DDI_ARG_BLT *args)
{
    Device10 *device = args ? StereoDeviceOf(args->hDevice) : nullptr;
    if (!device)
        return DxgiBlt(args);
    const StereoResourcePair *dp = StereoFindResourcePair(device, reinterpret_cast<void *>(args->hDstResource));
    const StereoResourcePair *sp = StereoFindResourcePair(device, reinterpret_cast<void *>(args->hSrcResource));
    if (!dp && !sp)
        return DxgiBlt(args);
    // The handles are replaced inside the caller's record, so the originals are kept for the
    // restore before returning.
    const DXGI_DDI_HRESOURCE d = args->hDstResource, s = args->hSrcResource;
    // Gives the eye copy when there is a pair and the original handle otherwise, so a mono source
    // can feed both eyes of a paired destination.
    auto eye = [](const StereoResourcePair *p, int e, DXGI_DDI_HRESOURCE own) {
        return p ? reinterpret_cast<DXGI_DDI_HRESOURCE>(p->eye[e]) : own;
    };
    HRESULT result;
    if (!dp) {
        // A mono destination takes eye 0 in one blit, the same choice as in RouteTwo.
        args->hSrcResource = eye(sp, 0, s);
        result = DxgiBlt(args);
    } else {
        // The record is filled again for each eye because DxgiBlt takes its handles from it.
        // Destination and source always name the same eye.
        args->hDstResource = eye(dp, 0, d);
        args->hSrcResource = eye(sp, 0, s);
        DxgiBlt(args);
        args->hDstResource = eye(dp, 1, d);
        args->hSrcResource = eye(sp, 1, s);
        result = DxgiBlt(args);
    }
    // The runtime's record as it came.
    args->hDstResource = d, args->hSrcResource = s;
    return result;
}

// Returns a block that the caller owns and later hands to DestroyObject, or null on failure. The
// create entries return no status, so the shader is looked up afterwards; if it is not found, the
// block is freed without a destroy call.
void *StereoMakeShader(Device10 *device, const uint32_t *tokens, bool pixel)
{
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    void *block = StereoObjectBlock(Own().pfnCalcPrivateShaderSize(h, tokens, nullptr));
    if (!block)
        return nullptr;
    if (pixel)
        Own().pfnCreatePixelShader(h, tokens, {block}, {}, nullptr);
    else
        Own().pfnCreateVertexShader(h, tokens, {block}, {}, nullptr);
    if (!d3d10FindObject(device, block, kObjectShader)) {
        StereoFreeBlock(block);
        return nullptr;
    }
    return block;
}
