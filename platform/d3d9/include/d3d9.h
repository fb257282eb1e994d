/*
 * Declares the COM interfaces through which an application drives Direct3D 9, with the two
 * exported functions that start it. Control runs from a create function to IDirect3D9, which
 * answers questions about adapters and formats, and from its CreateDevice to the device, which
 * makes resources, holds drawing state and issues draws. Objects are returned through out pointers
 * and live by reference count, so a successful create or get call leaves the caller a reference to
 * release. The Ex interfaces derive from the plain ones, so an Ex object also serves callers of
 * the base interface.
 */
#pragma once
// Direct3D 9's application interface: Direct3DCreate9 and the objects it
// makes. Every method is stdcall and the methods stand in the platform's
// order, which is the binary interface: an entry's place in the method table
// is fixed by its position here.
#include "d3d9caps.h"
#include "d3d9types.h"

#ifndef QX_IUNKNOWN_DECLARED
#define QX_IUNKNOWN_DECLARED
// Identifiers are passed by reference, which at the binary level is a pointer to the 16 bytes.
typedef const GUID &REFIID, &REFGUID;
// The root of the interfaces here; its three methods take entries 0 to 2 of each method table, so
// a derived interface's own methods start at 3 or later. The guard macro lets another header
// declare the same type first without a redefinition.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    // Protected and non-virtual on purpose: objects end through Release, so deleting through an
    // interface pointer does not compile. A virtual destructor would add entries to the method
    // table and shift the methods of derived interfaces.
    ~IUnknown() = default;
};
#endif

// The value an application passes as SDKVersion to Direct3DCreate9 or Direct3DCreate9Ex.
#define D3D_SDK_VERSION 32

// Filled by GetAdapterIdentifier in the caller's memory, so field order and array sizes are part
// of the binary interface. The three strings take 512 + 512 + 32 = 1056 bytes, a multiple of 8, so
// DriverVersion follows without padding.
typedef struct _D3DADAPTER_IDENTIFIER9 {
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    // Four 16-bit parts in one 64-bit number, with the major part in the highest bits, so two
    // versions of one driver can be compared as plain integers.
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    // Identifies the combination of device and driver, so an application can notice that either
    // has changed and test its capabilities again.
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
} D3DADAPTER_IDENTIFIER9;

// Used through pointers only, as the dirty region of a present, so an incomplete type is enough
// here.
struct _RGNDATA;
typedef struct _RGNDATA RGNDATA;

// The interfaces name one another in their methods, so they are declared before the first one is
// defined.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSwapChain9;
struct IDirect3DSurface9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DVolume9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DStateBlock9;
struct IDirect3DQuery9;

// The entry object. Its own methods take table entries 3 to 16, and IDirect3D9Ex continues at 17.
struct IDirect3D9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *pInitializeFunction) = 0;
    // Adapter arguments elsewhere run from 0 to this count less one.
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                           D3DADAPTER_IDENTIFIER9 *pIdentifier) = 0;
    // Gives the bound for EnumAdapterModes with the same adapter and format: a count of 12 allows
    // Mode 0 to 11. Another format can have another count.
    virtual UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                                       D3DDISPLAYMODE *pMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE *pMode) = 0;
    // Asks whether a display format and a back buffer format work together, in a window or full
    // screen. It is meant to be asked before CreateDevice, which can fail for an unsupported pair.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType,
                                                      D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                                                      BOOL bWindowed) = 0;
    // AdapterFormat is the display's format and CheckFormat the one in question. The answer holds
    // for that usage and resource type only: a format that works as a texture need not work as a
    // render target.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType,
                                                        D3DFORMAT AdapterFormat, DWORD Usage,
                                                        D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
    // The pointer receives the number of quality levels and may be null. A result of 4 means that
    // the quality values 0 to 3 can be passed when a surface is created.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType,
                                                                 D3DFORMAT SurfaceFormat, BOOL Windowed,
                                                                 D3DMULTISAMPLE_TYPE MultiSampleType,
                                                                 DWORD *pQualityLevels) = 0;
    // Two formats that each work alone may still not work together, so a depth format is checked
    // against the render target it will be used with.
    virtual HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType,
                                                             D3DFORMAT AdapterFormat,
                                                             D3DFORMAT RenderTargetFormat,
                                                             D3DFORMAT DepthStencilFormat) = 0;
    // Covers conversion from SourceFormat to TargetFormat, as when a back buffer is presented to a
    // display of another format. The direction matters.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                                  D3DFORMAT SourceFormat,
                                                                  D3DFORMAT TargetFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9 *pCaps) = 0;
    virtual HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) = 0;
    // The presentation parameters go both ways: a windowed back buffer size of zero is taken from
    // the window, and the values used are written back. The new device holds a reference to this
    // object.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                                   DWORD BehaviorFlags,
                                                   D3DPRESENT_PARAMETERS *pPresentationParameters,
                                                   IDirect3DDevice9 **ppReturnedDeviceInterface) = 0;

  protected:
    ~IDirect3D9() = default;
};

// Common base of surfaces, textures and buffers. Its methods fill entries 3 to 10, so those
// derived directly from it start at 11.
struct IDirect3DResource9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    // The data is copied and kept under the GUID. With the flag for an IUnknown pointer, the
    // object is referenced instead and released when the entry is freed or replaced.
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID refguid, const void *pData, DWORD SizeOfData,
                                                     DWORD Flags) = 0;
    // The size goes in as the buffer's capacity and comes back as the size of the data. A null
    // pData asks for the size alone.
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID refguid, void *pData, DWORD *pSizeOfData) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID refguid) = 0;
    // Returns the previous priority, not a status. Priorities steer which managed resources leave
    // video memory first.
    virtual DWORD STDMETHODCALLTYPE SetPriority(DWORD PriorityNew) = 0;
    virtual DWORD STDMETHODCALLTYPE GetPriority() = 0;
    virtual void STDMETHODCALLTYPE PreLoad() = 0;
    // Tells which derived interface stands behind a resource pointer, so that the caller can cast
    // it to the right one.
    virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;

  protected:
    ~IDirect3DResource9() = default;
};

// A two-dimensional image: a texture level, a cube face, a back buffer or a surface created alone.
// It shares entry 11 onwards with the base texture, whose methods there are quite different, so
// the two must not be confused.
struct IDirect3DSurface9 : IDirect3DResource9 {
    // The container is the texture or swap chain the surface belongs to, or the device for one
    // created alone. It comes back with a reference to release.
    virtual HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void **ppContainer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *pDesc) = 0;
    // A null rectangle locks the whole surface. Rows lie Pitch bytes apart, which can exceed the
    // width: 100 pixels of 4 bytes fill 400 bytes, yet the pitch may be 512.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *pLockedRect, const RECT *pRect,
                                               DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
    // The surface stays locked for GDI until ReleaseDC is called with the same handle, so neither
    // call may be left without the other.
    virtual HRESULT STDMETHODCALLTYPE GetDC(HDC *phdc) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) = 0;

  protected:
    ~IDirect3DSurface9() = default;
};

// What the three texture kinds share, and the type SetTexture takes. Its methods fill entries 11
// to 16.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    // Sets the most detailed level that is used and returns the former one. It affects managed
    // textures.
    virtual DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) = 0;
    virtual DWORD STDMETHODCALLTYPE GetLOD() = 0;
    // Level arguments of the derived textures run from 0 to this count less one.
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
    // Chooses the filter for textures whose lower levels are generated automatically;
    // GenerateMipSubLevels asks for that work without waiting for a draw to need it.
    virtual HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
    virtual D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() = 0;
    virtual void STDMETHODCALLTYPE GenerateMipSubLevels() = 0;

  protected:
    ~IDirect3DBaseTexture9() = default;
};

// The own methods take entries 17 to 21, as do those of the cube and volume textures, but with
// other arguments, so a call through the wrong one of these types misreads its parameters.
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) = 0;
    // Returns the level as a surface with an added reference. It is the texture's own memory and
    // not a copy, so writes through it change the texture.
    virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) = 0;
    // Locks one level on its own; other levels keep their state. The matching UnlockRect must name
    // the same level.
    virtual HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect,
                                               DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) = 0;
    // Marks a region of the top level as changed, so that UpdateTexture carries it over. A null
    // pointer marks the whole texture.
    virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *pDirtyRect) = 0;

  protected:
    ~IDirect3DTexture9() = default;
};

// Six square faces, each with its own chain of levels, so one image is named by face and level
// together.
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                                        IDirect3DSurface9 **ppCubeMapSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level,
                                               D3DLOCKED_RECT *pLockedRect, const RECT *pRect,
                                               DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
    // Dirty regions are kept per face, and again in coordinates of the top level.
    virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT *pDirtyRect) = 0;

  protected:
    ~IDirect3DCubeTexture9() = default;
};

// Levels are three-dimensional here: IDirect3DVolume9 takes the place of the surface, and boxes
// that of rectangles.
struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DVOLUME_DESC *pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT Level, IDirect3DVolume9 **ppVolumeLevel) = 0;
    // A locked box has two strides: a texel lies at z times SlicePitch plus y times RowPitch plus
    // x times its size in bytes.
    virtual HRESULT STDMETHODCALLTYPE LockBox(UINT Level, D3DLOCKED_BOX *pLockedVolume, const D3DBOX *pBox,
                                              DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockBox(UINT Level) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX *pDirtyBox) = 0;

  protected:
    ~IDirect3DVolumeTexture9() = default;
};

// A level of a volume texture; not a resource of its own.
struct IDirect3DVolume9 : IUnknown {
    // Volumes derive from IUnknown, so the private data methods are declared again here. There are
    // no priority methods, and GetContainer stands at entry 7 where a surface has it at 11.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID refguid, const void *pData, DWORD SizeOfData,
                                                     DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID refguid, void *pData, DWORD *pSizeOfData) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID refguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void **ppContainer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC *pDesc) = 0;
    // Same strides as the texture's LockBox, but without a level, since the object already is one
    // level.
    virtual HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX *pLockedVolume, const D3DBOX *pBox,
                                              DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockBox() = 0;

  protected:
    ~IDirect3DVolume9() = default;
};

// Vertex data as a plain run of bytes. The stride is not stored here; it is given when the buffer
// is bound with SetStreamSource.
struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // Offset and size are in bytes, and zero for both locks the whole buffer. The discard and
    // no-overwrite flags are for dynamic buffers and spare the caller a wait for the GPU.
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData,
                                           DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC *pDesc) = 0;

  protected:
    ~IDirect3DVertexBuffer9() = default;
};

// Same methods at the same entries as the vertex buffer, though GetDesc fills another structure.
// The index width, 16 or 32 bits, is fixed by the format at creation.
struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData,
                                           DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC *pDesc) = 0;

  protected:
    ~IDirect3DIndexBuffer9() = default;
};

// An immutable list of vertex elements, telling which stream, offset and type feeds which shader
// input.
struct IDirect3DVertexDeclaration9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    // With a null pElement it gives just the number of elements, which includes the closing end
    // marker, so a layout of 3 elements reports 4.
    virtual HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *pElement, UINT *pNumElements) = 0;

  protected:
    ~IDirect3DVertexDeclaration9() = default;
};

struct IDirect3DVertexShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    // A null pData asks for the size in bytes, so callers ask first, allocate, and then call again
    // for the code.
    virtual HRESULT STDMETHODCALLTYPE GetFunction(void *pData, UINT *pSizeOfData) = 0;

  protected:
    ~IDirect3DVertexShader9() = default;
};

// Has the same table layout as the vertex shader, but is a type of its own so the compiler rejects
// a shader bound to the wrong stage.
struct IDirect3DPixelShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFunction(void *pData, UINT *pSizeOfData) = 0;

  protected:
    ~IDirect3DPixelShader9() = default;
};

// The device: resource creation, drawing state and draws in one object. Its methods take entries 3
// to 118, and IDirect3DDevice9Ex goes on at 119, so an insertion here would shift both.
struct IDirect3DDevice9 : IUnknown {
    // Tells a lost device from one that is ready for Reset. An application polls it after a
    // present reports the loss, and calls Reset once the answer changes to not reset.
    virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
    // An estimate for sizing textures, and not a figure to do exact accounting with.
    virtual UINT STDMETHODCALLTYPE GetAvailableTextureMem() = 0;
    virtual HRESULT STDMETHODCALLTYPE EvictManagedResources() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **ppD3D9) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *pCaps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                          IDirect3DSurface9 *pCursorBitmap) = 0;
    virtual void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) = 0;
    virtual BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) = 0;
    // Makes a further chain beside the implicit one the device was created with, so that one
    // device can present to several windows.
    virtual HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(
        D3DPRESENT_PARAMETERS *pPresentationParameters, IDirect3DSwapChain9 **pSwapChain) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) = 0;
    virtual UINT STDMETHODCALLTYPE GetNumberOfSwapChains() = 0;
    // Resources in the default pool, further swap chains and references to back buffers have to be
    // released first, or the call fails. Managed resources survive it.
    virtual HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *pPresentationParameters) = 0;
    // Presents the implicit swap chains. Null rectangles stand for the full back buffer and client
    // area, and a null window for the one set at creation.
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect,
                                              HWND hDestWindowOverride, const RGNDATA *pDirtyRegion) = 0;
    // Adds a reference to the surface; one that is not released makes a later Reset fail.
    virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer,
                                                    D3DBACKBUFFER_TYPE Type,
                                                    IDirect3DSurface9 **ppBackBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *pRasterStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) = 0;
    // Returns void like its counterpart, so a refused ramp cannot be noticed by the caller. The
    // ramp belongs to the display output and not to a surface.
    virtual void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) = 0;
    virtual void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *pRamp) = 0;
    // Levels of zero asks for the full chain down to 1x1: a 256x256 texture gets 9 levels, 256,
    // 128 and so on to 1.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                                    D3DFORMAT Format, D3DPOOL Pool,
                                                    IDirect3DTexture9 **ppTexture, HANDLE *pSharedHandle) = 0;
    // Depth is halved from level to level with width and height, so 16x16x4 goes on as 8x8x2,
    // 4x4x1, 2x2x1 and 1x1x1.
    virtual HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels,
                                                          DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DVolumeTexture9 **ppVolumeTexture,
                                                          HANDLE *pSharedHandle) = 0;
    // One edge length serves both dimensions, as cube faces are square.
    virtual HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage,
                                                        D3DFORMAT Format, D3DPOOL Pool,
                                                        IDirect3DCubeTexture9 **ppCubeTexture,
                                                        HANDLE *pSharedHandle) = 0;
    // Length is in bytes. FVF may be zero, which leaves the layout to a vertex declaration.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                         IDirect3DVertexBuffer9 **ppVertexBuffer,
                                                         HANDLE *pSharedHandle) = 0;
    // Length is in bytes, not indices: 36 indices of 16 bits need 72 bytes, and 72 indices' worth
    // of 32-bit data needs 288.
    virtual HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format,
                                                        D3DPOOL Pool, IDirect3DIndexBuffer9 **ppIndexBuffer,
                                                        HANDLE *pSharedHandle) = 0;
    // MultisampleQuality must be below the count CheckDeviceMultiSampleType reported. The surface
    // is not part of a texture, so it cannot be sampled by a shader.
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                         D3DMULTISAMPLE_TYPE MultiSample,
                                                         DWORD MultisampleQuality, BOOL Lockable,
                                                         IDirect3DSurface9 **ppSurface,
                                                         HANDLE *pSharedHandle) = 0;
    // Differs from CreateRenderTarget in one place: the BOOL here permits the contents to be
    // dropped when another depth surface is bound, where the other one asks for a lockable
    // surface.
    virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                D3DMULTISAMPLE_TYPE MultiSample,
                                                                DWORD MultisampleQuality, BOOL Discard,
                                                                IDirect3DSurface9 **ppSurface,
                                                                HANDLE *pSharedHandle) = 0;
    // Copies from system memory into the default pool, without stretching or format conversion. A
    // null rectangle takes the whole source and a null point its top left corner.
    virtual HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *pSourceSurface,
                                                    const RECT *pSourceRect,
                                                    IDirect3DSurface9 *pDestinationSurface,
                                                    const POINT *pDestPoint) = 0;
    // Copies the regions marked dirty in a system memory texture to one in the default pool, which
    // makes it cheaper than copying whole levels one by one.
    virtual HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *pSourceTexture,
                                                    IDirect3DBaseTexture9 *pDestinationTexture) = 0;
    // The way back from the GPU: it copies a render target into a system memory surface of the
    // same size and format, and reading the result waits for the GPU to finish.
    virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *pRenderTarget,
                                                          IDirect3DSurface9 *pDestSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain,
                                                         IDirect3DSurface9 *pDestSurface) = 0;
    // Copies between default pool surfaces and can scale; Filter governs the scaling. Unlike
    // UpdateSurface, the work stays on the GPU.
    virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                                  IDirect3DSurface9 *pDestSurface, const RECT *pDestRect,
                                                  D3DTEXTUREFILTERTYPE Filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect,
                                                D3DCOLOR color) = 0;
    // The pool decides what the surface is good for: one in system memory can receive
    // GetRenderTargetData, and one in the default pool can be the source of a StretchRect.
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                  D3DPOOL Pool, IDirect3DSurface9 **ppSurface,
                                                                  HANDLE *pSharedHandle) = 0;
    // Target 0 cannot be set to null, while higher ones are switched off that way. Setting target
    // 0 also resets the viewport to the full target, so a custom viewport has to be set
    // afterwards.
    virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex,
                                                      IDirect3DSurface9 *pRenderTarget) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex,
                                                      IDirect3DSurface9 **ppRenderTarget) = 0;
    // Null unbinds the surface and leaves drawing without depth and stencil.
    virtual HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) = 0;
    // Draws belong between this and EndScene. Scenes do not nest, and a second BeginScene without
    // an end fails.
    virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
    // A count of zero with null rectangles clears the whole viewport. Flags choose among color,
    // depth and stencil, and values for the parts not chosen are ignored.
    virtual HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color,
                                            float Z, DWORD Stencil) = 0;
    // Used by the fixed-function pipeline; a vertex shader gets its matrices as constants instead.
    virtual HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) = 0;
    // Combines the matrix with the one already set for that state, so the effect of repeated calls
    // adds up, unlike SetTransform.
    virtual HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State,
                                                        const D3DMATRIX *pMatrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *pViewport) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *pViewport) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *pMaterial) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *pMaterial) = 0;
    // Index is a free number and not limited to the count of active lights; the limit applies to
    // those switched on with LightEnable.
    virtual HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9 *pLight) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9 *pLight) = 0;
    virtual HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL *pEnable) = 0;
    // Reads four floats A, B, C and D; a point is kept where Ax + By + Cz + Dw is not negative.
    // The plane takes effect once enabled by render state.
    virtual HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float *pPlane) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float *pPlane) = 0;
    // Value is a raw DWORD. States that are floats take their bit pattern, so 1.0f is passed as
    // 0x3F800000, not converted to the integer 1.
    virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) = 0;
    // Captures the current values of the chosen group of states at once, without recording.
    virtual HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type,
                                                       IDirect3DStateBlock9 **ppSB) = 0;
    // Until EndStateBlock, Set calls that can be recorded go into a new block instead of changing
    // the device. Recordings do not nest.
    virtual HRESULT STDMETHODCALLTYPE BeginStateBlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **ppSB) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *pClipStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *pClipStatus) = 0;
    // From here to SetSamplerState the getter stands before the setter, unlike the pairs above.
    // Putting them in the usual order would swap their table entries and still compile.
    virtual HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) = 0;
    // A bound texture is referenced by the device; null unbinds the stage and lets go of it.
    virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                           DWORD *pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                           DWORD Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type,
                                                      DWORD *pValue) = 0;
    // Sampler numbers cover pixel samplers from 0 to 15, with the vertex texture samplers numbered
    // separately from 257.
    virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type,
                                                      DWORD Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *pNumPasses) = 0;
    // Reads 256 entries, whatever number of them the texture's indices use.
    virtual HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY *pEntries) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY *pEntries) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *PaletteNumber) = 0;
    // The rectangle takes effect when the scissor test is enabled by render state; setting it
    // alone changes nothing on screen.
    virtual HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *pRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *pRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) = 0;
    virtual BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) = 0;
    // Returns a float by value rather than a status, so its return type is part of the calling
    // convention and cannot be changed to HRESULT.
    virtual float STDMETHODCALLTYPE GetNPatchMode() = 0;
    // Counts primitives, not vertices: 2 triangles read 6 vertices as a list but 4 as a strip.
    virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                                    UINT PrimitiveCount) = 0;
    // The base is added to each index after it is read and can be negative: index 5 with base 100
    // fetches vertex 105. MinVertexIndex and NumVertices describe the index range before the base
    // is added.
    virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType,
                                                           INT BaseVertexIndex, UINT MinVertexIndex,
                                                           UINT NumVertices, UINT startIndex,
                                                           UINT primCount) = 0;
    // Takes vertices straight from the caller's memory, which may be reused after the return.
    // Stream 0 is left unbound afterwards, so a following buffered draw must set it again.
    virtual HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                                      const void *pVertexStreamZeroData,
                                                      UINT VertexStreamZeroStride) = 0;
    // As DrawPrimitiveUP, with indices from memory as well; it also clears the bound index buffer.
    // The format tells whether indices are 16 or 32 bits wide.
    virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType,
                                                             UINT MinVertexIndex, UINT NumVertices,
                                                             UINT PrimitiveCount, const void *pIndexData,
                                                             D3DFORMAT IndexDataFormat,
                                                             const void *pVertexStreamZeroData,
                                                             UINT VertexStreamZeroStride) = 0;
    // Runs the vertex stage in software over the bound streams and stores the results in the
    // destination buffer, where later draws can reuse them.
    virtual HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                                      IDirect3DVertexBuffer9 *pDestBuffer,
                                                      IDirect3DVertexDeclaration9 *pVertexDecl,
                                                      DWORD Flags) = 0;
    // No count is passed, so the array has to finish with the end marker element; without it the
    // reader would run past the array.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *pVertexElements,
                                                              IDirect3DVertexDeclaration9 **ppDecl) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **ppDecl) = 0;
    // A short way to describe simple layouts. It and SetVertexDeclaration replace each other, so
    // the later call decides the layout.
    virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFVF(DWORD *pFVF) = 0;
    // The token stream comes without a size and is read up to its end token, so it must be
    // complete.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *pFunction,
                                                         IDirect3DVertexShader9 **ppShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *pShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **ppShader) = 0;
    // Counts registers of four floats, not floats: start 4 and count 3 reads 12 floats into c4, c5
    // and c6.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                               UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float *pConstantData,
                                                               UINT Vector4fCount) = 0;
    // Integer registers also hold four components, so a count of 2 reads 8 ints. They are a
    // separate set from the float registers.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                               UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int *pConstantData,
                                                               UINT Vector4iCount) = 0;
    // A boolean register is one BOOL, so here a count of 3 reads 3 values and not 12.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                               UINT BoolCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                               UINT BoolCount) = 0;
    // Vertex n is read at OffsetInBytes plus n times Stride: offset 64 and stride 32 put vertex 3
    // at byte 160.
    virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData,
                                                      UINT OffsetInBytes, UINT Stride) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber,
                                                      IDirect3DVertexBuffer9 **ppStreamData,
                                                      UINT *pOffsetInBytes, UINT *pStride) = 0;
    // Drives instancing: one stream carries the indexed geometry flag with the instance count, and
    // others the flag to advance once per so many instances. The setting persists, so it is put
    // back to 1 for normal draws.
    virtual HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT *pSetting) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *pIndexData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **ppIndexData) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *pFunction,
                                                        IDirect3DPixelShader9 **ppShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *pShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **ppShader) = 0;
    // Pixel constants live in registers of their own, so c0 here and c0 of the vertex shader are
    // different. Counting is the same, in groups of four.
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                              UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float *pConstantData,
                                                              UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                              UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int *pConstantData,
                                                              UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                              UINT BoolCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                              UINT BoolCount) = 0;
    // Reads four segment counts, one per edge of the rectangle. A nonzero handle caches the patch,
    // and later draws can pass that handle with a null description.
    virtual HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float *pNumSegs,
                                                    const D3DRECTPATCH_INFO *pRectPatchInfo) = 0;
    // The triangle form reads three segment counts, one per edge.
    virtual HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float *pNumSegs,
                                                   const D3DTRIPATCH_INFO *pTriPatchInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) = 0;
    // With a null ppQuery no object is made and the result just tells whether the type is
    // supported.
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9 **ppQuery) = 0;

  protected:
    ~IDirect3DDevice9() = default;
};

// A saved set of device states. Which states it covers is fixed when it is made; only their values
// change later.
struct IDirect3DStateBlock9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    // Reads the device's current values again for the states the block already covers, and adds no
    // new ones. Apply goes the other way and writes them to the device.
    virtual HRESULT STDMETHODCALLTYPE Capture() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;

  protected:
    ~IDirect3DStateBlock9() = default;
};

// A set of back buffers with their window. Unlike the device's methods of the same names, these
// take no chain index, since the object is the chain.
struct IDirect3DSwapChain9 : IUnknown {
    // Has a flags argument that the device's Present lacks, for instance to return at once rather
    // than wait for the GPU.
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect,
                                              HWND hDestWindowOverride, const RGNDATA *pDirtyRegion,
                                              DWORD dwFlags) = 0;
    // Copies what is on the screen into a system memory surface, which is slow and suited to
    // screenshots rather than to each frame.
    virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *pDestSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                                    IDirect3DSurface9 **ppBackBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *pRasterStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *pMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) = 0;

  protected:
    ~IDirect3DSwapChain9() = default;
};

// An asynchronous question to the GPU: Issue marks where it begins and ends in the command stream,
// and GetData collects the answer later.
struct IDirect3DQuery9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) = 0;
    virtual D3DQUERYTYPE STDMETHODCALLTYPE GetType() = 0;
    virtual DWORD STDMETHODCALLTYPE GetDataSize() = 0;
    // Kinds that measure an interval, such as occlusion, take a begin and an end; event and
    // timestamp queries take an end alone.
    virtual HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) = 0;
    // Gives S_FALSE while the answer is pending, which is a success code, so callers must compare
    // with S_OK and not use SUCCEEDED. The flush flag sends queued commands, without which a
    // polling loop might not finish.
    virtual HRESULT STDMETHODCALLTYPE GetData(void *pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;

  protected:
    ~IDirect3DQuery9() = default;
};

// The extended interfaces, each after the methods of the one it extends.
struct IDirect3DDevice9Ex;

// Adds entries 17 to 21 after those of IDirect3D9.
struct IDirect3D9Ex : IDirect3D9 {
    virtual UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT Adapter,
                                                         const D3DDISPLAYMODEFILTER *pFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT Adapter, const D3DDISPLAYMODEFILTER *pFilter,
                                                         UINT Mode, D3DDISPLAYMODEEX *pMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT Adapter, D3DDISPLAYMODEEX *pMode,
                                                              D3DDISPLAYROTATION *pRotation) = 0;
    // The display mode is for full screen devices and is null for a windowed one. The device comes
    // back as the Ex interface, so no QueryInterface is needed.
    virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                                     DWORD BehaviorFlags,
                                                     D3DPRESENT_PARAMETERS *pPresentationParameters,
                                                     D3DDISPLAYMODEEX *pFullscreenDisplayMode,
                                                     IDirect3DDevice9Ex **ppReturnedDeviceInterface) = 0;
    // The identifier matches the same adapter across other graphics interfaces, where the index
    // used here may differ. It lasts until the system restarts.
    virtual HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT Adapter, LUID *pLUID) = 0;

  protected:
    ~IDirect3D9Ex() = default;
};

// Adds entries 119 to 133. Devices of this kind are seldom lost, and they do not offer the managed
// pool.
struct IDirect3DDevice9Ex : IDirect3DDevice9 {
    virtual HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT width, UINT height, float *rows,
                                                               float *columns) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9 *pSrc, IDirect3DSurface9 *pDst,
                                                   IDirect3DVertexBuffer9 *pSrcRectDescs, UINT NumRects,
                                                   IDirect3DVertexBuffer9 *pDstRectDescs,
                                                   D3DCOMPOSERECTSOP Operation, int Xoffset, int Yoffset) = 0;
    // The device's Present with the flags that otherwise need a swap chain object.
    virtual HRESULT STDMETHODCALLTYPE PresentEx(const RECT *pSourceRect, const RECT *pDestRect,
                                                HWND hDestWindowOverride, const RGNDATA *pDirtyRegion,
                                                DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT *pPriority) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT Priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT iSwapChain) = 0;
    // Success has more than one code: a plain S_OK means the resources are in video memory, while
    // others report that using them may be slow or stall.
    virtual HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9 **pResourceArray,
                                                             UINT32 NumResources) = 0;
    // Limits how many frames may queue up before a present waits. A lower limit reduces input
    // delay, and zero restores the default.
    virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *pMaxLatency) = 0;
    // Takes the place of TestCooperativeLevel on these devices and reports, among others, that a
    // window is occluded, so rendering can pause.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceState(HWND hDestinationWindow) = 0;
    // This and the two methods after it repeat the plain versions, with Usage added at the very
    // end, behind the shared handle.
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTargetEx(UINT Width, UINT Height, D3DFORMAT Format,
                                                           D3DMULTISAMPLE_TYPE MultiSample,
                                                           DWORD MultisampleQuality, BOOL Lockable,
                                                           IDirect3DSurface9 **ppSurface,
                                                           HANDLE *pSharedHandle, DWORD Usage) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurfaceEx(UINT Width, UINT Height, D3DFORMAT Format,
                                                                    D3DPOOL Pool,
                                                                    IDirect3DSurface9 **ppSurface,
                                                                    HANDLE *pSharedHandle, DWORD Usage) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurfaceEx(UINT Width, UINT Height, D3DFORMAT Format,
                                                                  D3DMULTISAMPLE_TYPE MultiSample,
                                                                  DWORD MultisampleQuality, BOOL Discard,
                                                                  IDirect3DSurface9 **ppSurface,
                                                                  HANDLE *pSharedHandle, DWORD Usage) = 0;
    // Unlike Reset, it keeps surfaces, textures and state. The mode is null for a windowed device.
    virtual HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS *pPresentationParameters,
                                              D3DDISPLAYMODEEX *pFullscreenDisplayMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayModeEx(UINT iSwapChain, D3DDISPLAYMODEEX *pMode,
                                                       D3DDISPLAYROTATION *pRotation) = 0;

  protected:
    ~IDirect3DDevice9Ex() = default;
};

// Adds entries 10 to 12 after those of the plain swap chain.
struct IDirect3DSwapChain9Ex : IDirect3DSwapChain9 {
    // Counts presents handed in; together with GetPresentStats it lets an application see which of
    // them reached the screen and whether frames were missed.
    virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *pLastPresentCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentStats(D3DPRESENTSTATS *pPresentationStatistics) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayModeEx(D3DDISPLAYMODEEX *pMode,
                                                       D3DDISPLAYROTATION *pRotation) = 0;

  protected:
    ~IDirect3DSwapChain9Ex() = default;
};

// The interfaces' identifiers, as QueryInterface takes them.
inline constexpr GUID IID_IDirect3D9 = {
    0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
// The first three fields are stored as integers and the last eight as bytes. On a little-endian
// machine 0x02177241 lies in memory as 41 72 17 02, which matters when comparing with a dump.
inline constexpr GUID IID_IDirect3D9Ex = {
    0x02177241, 0x69FC, 0x400C, {0x8F, 0xF1, 0x93, 0xA4, 0x4D, 0xF6, 0x86, 0x1D}};
inline constexpr GUID IID_IDirect3DDevice9 = {
    0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};
inline constexpr GUID IID_IDirect3DDevice9Ex = {
    0xB18B10CE, 0x2649, 0x405A, {0x87, 0x0F, 0x95, 0xF7, 0x77, 0xD4, 0x31, 0x3A}};
inline constexpr GUID IID_IDirect3DSwapChain9 = {
    0x794950F2, 0xADFC, 0x458A, {0x90, 0x5E, 0x10, 0xA1, 0x0B, 0x0B, 0x50, 0x3B}};
inline constexpr GUID IID_IDirect3DSwapChain9Ex = {
    0x91886CAF, 0x1C3D, 0x4D2E, {0xA0, 0xAB, 0x3E, 0x4C, 0x7D, 0x8D, 0x33, 0x03}};

// C linkage keeps the exported name unmangled, so it can be found by name, and the attribute keeps
// it visible when the library is built with hidden symbols. Failure shows as a null pointer, as
// there is no result code.
extern "C" __attribute__((visibility("default"))) IDirect3D9 *WINAPI Direct3DCreate9(UINT SDKVersion);
// Reports failure through the HRESULT and returns the object by pointer, so a caller can tell why
// creation failed.
extern "C" __attribute__((visibility("default"))) HRESULT WINAPI Direct3DCreate9Ex(UINT SDKVersion,
                                                                                   IDirect3D9Ex **ppD3D);
