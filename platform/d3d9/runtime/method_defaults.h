/*
 * Gives the two Direct3D 9Ex interfaces a body for every method apart from IUnknown's three, so a
 * derived object can exist while it overrides just the calls it supports. Methods with an HRESULT
 * fail with D3DERR_INVALIDCALL, counts and flags come back as zero, the monitor as null, and void
 * methods do nothing. No body reads its arguments, writes an output or keeps state, so the
 * defaults can be called in any order and none relies on another. Both types stay abstract until a
 * derived class supplies QueryInterface, AddRef and Release, and destruction is left to that
 * class.
 */
#pragma once
// Every device and Direct3D object method at its "not built" answer; the
// runtime's objects override the ones they build.
#include "d3d9.h"

namespace qxd3d9app
{

// The override on each method makes the compiler reject a signature that differs from the one in
// d3d9.h; without it a mismatch would add a new virtual and leave the interface's own one pure.
// The interface fixes the vtable order, so moving methods around here does not change what a COM
// caller reaches. STDMETHODCALLTYPE has to stay on overrides too, because on 32-bit x86 it decides
// who clears the arguments off the stack.
struct Direct3DBase : IDirect3D9Ex {
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return D3DERR_INVALIDCALL; }
    // With a count of 0 a loop over the adapters has no iterations. A class that overrides this
    // needs the per-adapter queries below as well, since they refuse every index, 0 included.
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 0; }
    // The caller's structure is left as it was, so its contents mean nothing unless the returned
    // code is checked first.
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Zero modes agrees with EnumAdapterModes, which refuses every index: a loop from 0 up to this
    // count does not reach it. Overriding one without the other breaks that match.
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // This and the format checks below answer D3DERR_INVALIDCALL, not D3DERR_NOTAVAILABLE. A
    // caller that tests with FAILED takes the combination as unsupported, but one that compares
    // against D3DERR_NOTAVAILABLE does not recognise the answer.
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                                D3DFORMAT) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The last argument, the number of quality levels, is not written, so the caller's variable is
    // no level count after this call.
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL,
                                                         D3DMULTISAMPLE_TYPE, DWORD *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                     D3DFORMAT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The caps are not zeroed on failure. DeviceBase has a GetDeviceCaps of its own with other
    // parameters, and overriding one has no effect on the other.
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // There is no HRESULT here, so null is the one sign of failure a caller gets.
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
    // The device pointer is not written, not even to null, so the caller's variable keeps its
    // earlier value and only the returned code tells whether there is a device. This does not
    // forward to CreateDeviceEx, so a class that builds devices both ways overrides both.
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                           IDirect3DDevice9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The filter is not read, so a null one and a filled one both give 0. The answer is also
    // separate from GetAdapterModeCount: overriding that one leaves this at 0.
    UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT, const D3DDISPLAYMODEFILTER *) override { return 0; }
    HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT, const D3DDISPLAYMODEFILTER *, UINT,
                                                 D3DDISPLAYMODEEX *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT, D3DDISPLAYMODEEX *, D3DDISPLAYROTATION *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                             D3DDISPLAYMODEEX *, IDirect3DDevice9Ex **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT, LUID *) override { return D3DERR_INVALIDCALL; }

  protected:
    // Protected, so that deleting through a Direct3DBase pointer does not compile; being
    // non-virtual, it would otherwise skip the derived part. A virtual destructor would instead
    // add entries to the vtable after the interface's own methods.
    ~Direct3DBase() = default;
};

// Works as Direct3DBase does, for the device. Since no default calls another, a derived class gets
// no behaviour for free: each setter, its getter and any Ex variant must be overridden separately,
// and a setter overridden alone accepts state that cannot be read back.
struct DeviceBase : IDirect3DDevice9Ex {
    // A caller that polls for D3D_OK, D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET sees none of
    // them, so a device left at this default reads neither as working nor as ready for a reset.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return D3DERR_INVALIDCALL; }
    // The count has no error channel, so 0 stands both for no memory and for no answer.
    // AdapterTextureMemory likewise gives 0 when the adapter's segment query failed.
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 0; }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3DERR_INVALIDCALL; }
    // No pointer is handed out and no reference is taken, so the caller owes no Release after this
    // failure.
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT, D3DDISPLAYMODE *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The surface is neither read nor referenced. Nothing in these cursor defaults reaches
    // PointerShape or PointerPosition; an override has to make those calls itself.
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // A void method cannot report that the move was dropped, so the caller goes on as if it had
    // worked.
    void STDMETHODCALLTYPE SetCursorPosition(int, int, DWORD) override {}
    // The result is the visibility before the call, not a success code. The default says hidden
    // each time, so showing twice in a row returns 0 for both calls.
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL) override { return 0; }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *,
                                                        IDirect3DSwapChain9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Zero matches GetSwapChain, which refuses index 0 along with the rest. A class with an
    // implicit swap chain has to override the two together to keep count and lookup in step.
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 0; }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *) override { return D3DERR_INVALIDCALL; }
    // The answer is not D3DERR_DEVICELOST, so a caller's recovery path for a lost device does not
    // start from here.
    HRESULT STDMETHODCALLTYPE Present(const RECT *, const RECT *, HWND, const RGNDATA *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT, D3DRASTER_STATUS *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3DERR_INVALIDCALL; }
    void STDMETHODCALLTYPE SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP *) override {}
    // The ramp is left unwritten and no code says so: a caller that did not fill the structure
    // beforehand reads indeterminate values.
    void STDMETHODCALLTYPE GetGammaRamp(UINT, D3DGAMMARAMP *) override {}
    // As in the other Create methods below, neither the object pointer nor the shared handle is
    // written. Sizes, format and pool are not looked at, so a valid request and an impossible one
    // fail alike.
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9 **,
                                            HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                  IDirect3DVolumeTexture9 **, HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                IDirect3DCubeTexture9 **, HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9 **,
                                                 HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9 **,
                                                HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                                 IDirect3DSurface9 **, HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD,
                                                        BOOL, IDirect3DSurface9 **, HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The copy methods from here to ColorFill touch no pixels and do not inspect the surfaces, so
    // null arguments give the same failure as real ones.
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *, const RECT *, IDirect3DSurface9 *,
                                            const POINT *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *, IDirect3DBaseTexture9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *, IDirect3DSurface9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT, IDirect3DSurface9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *, const RECT *, IDirect3DSurface9 *,
                                          const RECT *, D3DTEXTUREFILTERTYPE) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *, const RECT *, D3DCOLOR) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL,
                                                          IDirect3DSurface9 **, HANDLE *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The surface gains no reference, so the caller's count is unchanged. An override that keeps
    // the pointer takes on that ownership: it must hold the new surface and let go of the one it
    // replaces.
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD, IDirect3DSurface9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD, IDirect3DSurface9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    // No in-scene flag is kept, so a second BeginScene or an EndScene without a beginning gets the
    // same answer as a proper pair. Overrides of the two must share a flag of their own if they
    // are to tell these apart.
    HRESULT STDMETHODCALLTYPE BeginScene() override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE EndScene() override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT *, DWORD, D3DCOLOR, float, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The matrix is not stored. An override has to keep it, because FixedFunctionState takes its
    // world, view and projection from the device's transforms, and its worlds pointer reaches the
    // further matrices of a blend.
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX *) override
    {
        return D3DERR_INVALIDCALL;
    }
    // This one needs the current matrix as well as the argument, so an override must work on the
    // same storage as SetTransform and GetTransform. The order of the factors matters:
    // MatrixProduct applies its first argument first.
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *) override { return D3DERR_INVALIDCALL; }
    // FixedFunctionState lists the enabled lights by pointer, so an override that stores lights
    // must not move them, as a growing vector would, while such a state is in use.
    HRESULT STDMETHODCALLTYPE SetLight(DWORD, const D3DLIGHT9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD, D3DLIGHT9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD, BOOL) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD, BOOL *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD, const float *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD, float *) override { return D3DERR_INVALIDCALL; }
    // Neither the state nor the value is checked, so an unknown state number and a known one fail
    // alike.
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE, DWORD *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    // No recording starts, so the Set methods that follow are not captured, and EndStateBlock
    // fails whether or not this was called before it.
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD, IDirect3DBaseTexture9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD, IDirect3DBaseTexture9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The pass count is not written, so it must not be read after this failure.
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL) override { return D3DERR_INVALIDCALL; }
    // 0 is FALSE, which reads as hardware vertex processing. The answer stays so whatever was
    // passed to SetSoftwareVertexProcessing, which fails.
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return 0; }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float) override { return D3DERR_INVALIDCALL; }
    // 0.0f reads as N-patches switched off, in keeping with a setter that accepts no value.
    float STDMETHODCALLTYPE GetNPatchMode() override { return 0.0f; }
    // The primitive count is not examined, so a draw of zero primitives fails as well; the same
    // goes for the other draw methods.
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The vertex memory is not read, so a null pointer or a zero stride brings the error code and
    // no access fault.
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void *,
                                                     D3DFORMAT, const void *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9 *,
                                              IDirect3DVertexDeclaration9 *, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The element array is not walked to its end marker, so the default cannot tell a well-formed
    // declaration from a broken one.
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *,
                                                      IDirect3DVertexDeclaration9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD *) override { return D3DERR_INVALIDCALL; }
    // The tokens are not read, so a program from FixedFunctionProgram is refused just like a
    // malformed one. A runtime that creates its generated shaders through this interface needs
    // this overridden first.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *, IDirect3DVertexShader9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The last argument counts registers of four floats, not floats. Eight floats out of
    // FixedFunctionConstants are two registers, so passing the vector's size unchanged would make
    // an override read four times too far.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT, const float *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT, float *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT, const int *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT, int *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Boolean registers hold one BOOL each, unlike the float and integer ones with four values: a
    // count of 4 here means 4 values, not 16.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT, const BOOL *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT, BOOL *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    // The buffer is neither kept nor referenced, so GetStreamSource has nothing to return and
    // leaves its buffer, offset and stride outputs unwritten.
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT, IDirect3DVertexBuffer9 *, UINT, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT, IDirect3DVertexBuffer9 **, UINT *, UINT *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT, UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT, UINT *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **) override { return D3DERR_INVALIDCALL; }
    // A program from PixelStageProgram meets the same refusal as an application's own, and the
    // shader pointer stays as the caller had it.
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *, IDirect3DPixelShader9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **) override { return D3DERR_INVALIDCALL; }
    // The count is again in registers of four floats. Vertex and pixel constants are separate sets
    // in Direct3D 9, so an override must not share storage with SetVertexShaderConstantF.
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT, const float *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT, float *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT, const int *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT, int *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT, const BOOL *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT, BOOL *, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
    // A null output pointer is the usual way to ask whether a query type is supported. The probe
    // fails like a real creation, so every type reads as unsupported.
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9 **) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT, UINT, float *, float *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9 *, IDirect3DSurface9 *, IDirect3DVertexBuffer9 *,
                                           UINT, IDirect3DVertexBuffer9 *, D3DCOMPOSERECTSOP, int,
                                           int) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Not linked to Present: a class that overrides one still refuses frames sent through the
    // other. The flags in the last argument are ignored.
    HRESULT STDMETHODCALLTYPE PresentEx(const RECT *, const RECT *, HWND, const RGNDATA *, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT) override { return D3DERR_INVALIDCALL; }
    // Returns at once without waiting, so a caller that paces itself by this method and ignores
    // the code will spin.
    HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9 **, UINT32) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *) override { return D3DERR_INVALIDCALL; }
    // The answer is a failure and none of the S_PRESENT success codes, so the caller learns
    // nothing about whether the window is occluded.
    HRESULT STDMETHODCALLTYPE CheckDeviceState(HWND) override { return D3DERR_INVALIDCALL; }
    // The Ex creators do not fall back on their plain counterparts. An override of
    // CreateRenderTarget leaves this one failing, even when the extra usage argument is 0.
    HRESULT STDMETHODCALLTYPE CreateRenderTargetEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                                   IDirect3DSurface9 **, HANDLE *, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurfaceEx(UINT, UINT, D3DFORMAT, D3DPOOL,
                                                            IDirect3DSurface9 **, HANDLE *, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurfaceEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD,
                                                          BOOL, IDirect3DSurface9 **, HANDLE *,
                                                          DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Nothing is reset and no resource is released, and neither structure is written back. Reset
    // is separate and needs its own override.
    HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS *, D3DDISPLAYMODEEX *) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayModeEx(UINT, D3DDISPLAYMODEEX *, D3DDISPLAYROTATION *) override
    {
        return D3DERR_INVALIDCALL;
    }

  protected:
    // Protected and non-virtual for the same reasons as in Direct3DBase: the derived class, which
    // holds the reference count, is the one that destroys the object.
    ~DeviceBase() = default;
};

} // namespace qxd3d9app
