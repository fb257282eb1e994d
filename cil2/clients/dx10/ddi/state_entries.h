/*
 * Offers the state setters twice: as a macro list for code that needs one expansion per entry, and
 * as prototypes for direct calls. The entries return nothing, so a caller learns of a refusal only
 * through the error reported on the device. What they share is the shadow inside the device, which
 * several of them also read first to drop a call that would bind what is already bound. The stage
 * entries come in families of six that differ only in the stage they address, while the remaining
 * ones stand alone.
 */
#pragma once
// The DDI entries that bind pipeline state: shaders of every stage, their
// constant buffers, shader resources and samplers, the input assembler,
// stream output, rasterizer, viewports and scissors, render targets (both
// forms), blend and depth-stencil state, the compute stage's unordered
// views and the hazard entries. Each checks its handles (the handles in an
// array too, a null one passing: the setters read the records behind them)
// and its ranges against the shadow, calls its hardware-device slot, and
// records what was bound in the shadow only after a non-negative result.
// Entries that only the 11 table has call stubs that answer S_OK.
#include "ddi/handles.h"

// X is applied to each name in turn, with no separator between the expansions, so X must supply
// its own comma or semicolon. The list holds 45 names, and each needs a prototype below for
// expansions that refer to the function. SetRenderTargets10Form is declared below but is not in
// the list, so code that expands the list must deal with it separately.
#define D3D10_STATE_ENTRIES(X)                                                                               \
    X(VsSetShader)                                                                                           \
    X(GsSetShader)                                                                                           \
    X(PsSetShader)                                                                                           \
    X(HsSetShader)                                                                                           \
    X(DsSetShader)                                                                                           \
    X(CsSetShader)                                                                                           \
    X(VsSetShaderWithIfaces)                                                                                 \
    X(GsSetShaderWithIfaces)                                                                                 \
    X(PsSetShaderWithIfaces)                                                                                 \
    X(HsSetShaderWithIfaces)                                                                                 \
    X(DsSetShaderWithIfaces)                                                                                 \
    X(CsSetShaderWithIfaces)                                                                                 \
    X(VsSetConstantBuffers)                                                                                  \
    X(GsSetConstantBuffers)                                                                                  \
    X(PsSetConstantBuffers)                                                                                  \
    X(HsSetConstantBuffers)                                                                                  \
    X(DsSetConstantBuffers)                                                                                  \
    X(CsSetConstantBuffers)                                                                                  \
    X(VsSetShaderResources)                                                                                  \
    X(GsSetShaderResources)                                                                                  \
    X(PsSetShaderResources)                                                                                  \
    X(HsSetShaderResources)                                                                                  \
    X(DsSetShaderResources)                                                                                  \
    X(CsSetShaderResources)                                                                                  \
    X(VsSetSamplers)                                                                                         \
    X(GsSetSamplers)                                                                                         \
    X(PsSetSamplers)                                                                                         \
    X(HsSetSamplers)                                                                                         \
    X(DsSetSamplers)                                                                                         \
    X(CsSetSamplers)                                                                                         \
    X(IaSetTopology)                                                                                         \
    X(IaSetInputLayout)                                                                                      \
    X(IaSetIndexBuffer)                                                                                      \
    X(IaSetVertexBuffers)                                                                                    \
    X(SoSetTargets)                                                                                          \
    X(SetViewports)                                                                                          \
    X(SetScissorRects)                                                                                       \
    X(SetRasterizerState)                                                                                    \
    X(SetBlendState)                                                                                         \
    X(SetDepthStencilState)                                                                                  \
    X(SetRenderTargets)                                                                                      \
    X(CsSetUnorderedAccessViews)                                                                             \
    X(ShaderResourceViewReadAfterWriteHazard)                                                                \
    X(ResourceReadAfterWriteHazard)                                                                          \
    X(SetTextFilterSize)

// The six SetShader entries accept a null shader, which unbinds the stage. A shader made for
// another stage is refused, and the stage keeps what it had.
void APIENTRY VsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY GsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY PsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY HsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY DsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
void APIENTRY CsSetShader(D3D10DDI_HDEVICE, D3D10DDI_HSHADER);
// Pastes the stage prefix onto the name, so QX_WITH_IFACES(Vs) declares VsSetShaderWithIfaces. The
// prefixes must be the ones used where the entries are defined, or a declared name would have no
// definition to link to.
#define QX_WITH_IFACES(S)                                                                                    \
    void APIENTRY S##SetShaderWithIfaces(D3D10DDI_HDEVICE, D3D10DDI_HSHADER, UINT, const UINT *,             \
                                         const D3D11DDIARG_POINTERDATA *);
// After the shader come the count and two parallel arrays of that length, the class instance words
// and the pointer data. Both may be null only when the count is 0.
QX_WITH_IFACES(Vs)
QX_WITH_IFACES(Gs)
QX_WITH_IFACES(Ps)
QX_WITH_IFACES(Hs)
QX_WITH_IFACES(Ds)
QX_WITH_IFACES(Cs)
#undef QX_WITH_IFACES
#define QX_STAGE_ARRAYS(S)                                                                                   \
    void APIENTRY S##SetConstantBuffers(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HRESOURCE *);           \
    void APIENTRY S##SetShaderResources(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *); \
    void APIENTRY S##SetSamplers(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSAMPLER *);
QX_STAGE_ARRAYS(Vs)
QX_STAGE_ARRAYS(Gs)
QX_STAGE_ARRAYS(Ps)
QX_STAGE_ARRAYS(Hs)
QX_STAGE_ARRAYS(Ds)
QX_STAGE_ARRAYS(Cs)
#undef QX_STAGE_ARRAYS
void APIENTRY IaSetTopology(D3D10DDI_HDEVICE, D3D10_DDI_PRIMITIVE_TOPOLOGY);
// A layout that is already recorded as bound is dropped without reaching the hardware device.
void APIENTRY IaSetInputLayout(D3D10DDI_HDEVICE, D3D10DDI_HELEMENTLAYOUT);
// Buffer, format and offset are compared and recorded as one binding, so a change in any of them
// leads to a new call.
void APIENTRY IaSetIndexBuffer(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, DXGI_FORMAT, UINT);
// Takes the first slot and the count, then buffers, strides and offsets as parallel arrays of that
// count. All three must be given: if one is null the call does nothing and reports nothing.
void APIENTRY IaSetVertexBuffers(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HRESOURCE *, const UINT *,
                                 const UINT *);
// The first number is how many targets to bind and the second how many slots after them to clear;
// together they may not exceed 4.
void APIENTRY SoSetTargets(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HRESOURCE *, const UINT *);
// The second number is ignored here and in SetScissorRects. Entries beyond the new count are
// dropped by comparing it with the count recorded by the previous call.
void APIENTRY SetViewports(D3D10DDI_HDEVICE, UINT, UINT, const D3D10_DDI_VIEWPORT *);
// Keeps its rectangles and their count apart from the viewports, so setting one does not disturb
// the other.
void APIENTRY SetScissorRects(D3D10DDI_HDEVICE, UINT, UINT, const D3D10_DDI_RECT *);
// Skips the slot call when the given state is the recorded one.
void APIENTRY SetRasterizerState(D3D10DDI_HDEVICE, D3D10DDI_HRASTERIZERSTATE);
// The factor points to four floats, or is null for all ones. The last argument is the sample mask,
// and a change in it alone is enough to bind again.
void APIENTRY SetBlendState(D3D10DDI_HDEVICE, D3D10DDI_HBLENDSTATE, const FLOAT *, UINT);
// The last argument is the stencil reference, which is compared and recorded together with the
// state.
void APIENTRY SetDepthStencilState(D3D10DDI_HDEVICE, D3D10DDI_HDEPTHSTENCILSTATE, UINT);
// The 11 form (entry 30 of the full table); the 10 form is kSetRenderTargets10.
void APIENTRY SetRenderTargets(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT,
                               D3D10DDI_HDEPTHSTENCILVIEW, const D3D11DDI_HUNORDEREDACCESSVIEW *, const UINT *,
                               UINT, UINT, UINT, UINT);
// Takes only the targets and the depth view, and leaves the unordered views in the shadow
// untouched. It runs the same steps as the first half of SetRenderTargets, so a change to the
// handling of targets affects both.
void APIENTRY SetRenderTargets10Form(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT,
                                     D3D10DDI_HDEPTHSTENCILVIEW);
// Takes the first slot and the count, then the views and their initial counts as parallel arrays.
// The range must lie within 8 slots, and both arrays are required unless the count is 0.
void APIENTRY CsSetUnorderedAccessViews(D3D10DDI_HDEVICE, UINT, UINT, const D3D11DDI_HUNORDEREDACCESSVIEW *,
                                        const UINT *);
// Both handles must be accepted before anything is passed on, although only the resource reaches
// the hardware device.
void APIENTRY ShaderResourceViewReadAfterWriteHazard(D3D10DDI_HDEVICE, D3D10DDI_HSHADERRESOURCEVIEW,
                                                     D3D10DDI_HRESOURCE);
// The form without a view; it ends in the same hardware slot as the one above. Neither of them
// changes the shadow.
void APIENTRY ResourceReadAfterWriteHazard(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE);
// Keeps its place in the list although the two sizes have no effect; only the device handle is
// checked.
void APIENTRY SetTextFilterSize(D3D10DDI_HDEVICE, UINT, UINT);
