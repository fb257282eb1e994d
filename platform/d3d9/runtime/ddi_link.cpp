// The driver side of the application runtime: the test runtime loads the
// user-mode driver named for the adapter, opens it, creates the device and
// sends it the default states; each call here is one DDI entry.
#include "ddi_link.h"

#include <atomic>
#include <vector>

#include "d3d9_objects.h"
#include "d3dumddi_device.h"
#include "sim/d3d9_application.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "windows.h"

namespace qxd3d9app
{
namespace
{

// Turns the application runtime's requests into calls of the driver's function table, packing the
// arguments of each into the DDI structure its entry takes. A Link owns the driver module and a
// test Runtime, and goes through them in a fixed order: load the module, open the adapter, create
// the device, check the default states. After that, device calls fetch the table through one
// accessor that also raises this process-wide counter. Capability queries need only the open
// adapter, while the gamma ramp and the adapter's LUID go straight to the D3DKMT thunks; none of
// these three are counted.
std::atomic<uint32_t> g_ddiCalls{0}; // every device entry called, for the tests

// The user-mode driver's module, found by the loader's search.
constexpr char kDriverModule[] = "qxd3d9.dll";
// The dword the driver writes after its last command ("QxB2").
constexpr uint32_t kCommandEndMarker = 0x32427851;

// Loads the module itself and gives the Runtime only the entry address, so the Runtime has no
// module of its own to free. Device methods need a successful Start(); Caps needs only
// OpenAdapter().
class Link final : public DdiLink
{
  public:
    explicit Link(UINT adapter) : runtime_(int(adapter), kCommandEndMarker) {}
    // Undoes the start in reverse: the destroy and close entries lie in the driver module, so it
    // is freed last. Each step is guarded because a Link may have stopped halfway, or hold an
    // adapter without a device as in AdapterCaps.
    ~Link() override
    {
        if (runtime_.DriverDevice())
            runtime_.DestroyDevice();
        if (runtime_.DriverAdapter())
            runtime_.Close();
        if (module_)
            FreeLibrary(module_);
    }

    HRESULT Start()
    {
        HRESULT hr = OpenAdapter();
        if (SUCCEEDED(hr))
            hr = runtime_.CreateDevice();
        // CreateDevice succeeds even when the driver refused a default state, so that result is
        // fetched separately and fails the start here.
        if (SUCCEEDED(hr))
            hr = runtime_.DefaultStatesResult();
        return hr;
    }
    // Leaves whatever it acquired in place on failure; the destructor releases it. A module
    // without the "OpenAdapter" export, for example, stays in module_ until then.
    HRESULT OpenAdapter()
    {
        if (!runtime_.Ok())
            return D3DERR_NOTAVAILABLE_;
        // Found by the loader's search (the program's directory, then the
        // system directory), its entry run at attach.
        module_ = LoadLibraryA(kDriverModule);
        const auto open = module_ ? reinterpret_cast<PFND3DDDI_OPENADAPTER>(
                                        reinterpret_cast<void *>(GetProcAddress(module_, "OpenAdapter")))
                                  : nullptr;
        if (!open)
            return D3DERR_NOTAVAILABLE_;
        runtime_.UseEntry(open);
        return runtime_.Open();
    }

    HRESULT Caps(uint32_t type, void *data, uint32_t size) override
    {
        D3DDDIARG_GETCAPS arg = {type, nullptr, data, size};
        return runtime_.AdapterFuncs().pfnGetCaps(runtime_.DriverAdapter(), &arg);
    }

    // Describes every subresource to the driver, then maps the kind to DDI flags and a pool.
    // *resource is null whenever the call fails, so a caller can hand it to DestroyResource
    // without checking.
    HRESULT CreateResource(const ResourceRequest &r, HANDLE *resource) override
    {
        // A level count of 0 or above 16 becomes a single level: 17 gives 1, while 16 stays 16.
        const uint32_t levels = r.levels == 0 || r.levels > 16 ? 1 : r.levels;
        const uint32_t faces = r.kind == ResourceKind::CubeTexture ? 6 : 1;
        // Ordered by face, then by level. A cube texture with 3 levels has 18 entries, and face 2,
        // level 1 is entry 2 * 3 + 1 = 7.
        std::vector<D3DDDI_SURFACEINFO> surfaces(size_t{faces} * levels);
        for (uint32_t f = 0; f < faces; f++)
            for (uint32_t i = 0; i < levels; i++) {
                D3DDDI_SURFACEINFO &s = surfaces[f * levels + i];
                // Each level halves the size but stops at 1: for 256 x 64, level 7 is 2 x 1, as 64
                // >> 7 is 0. A height given as 0 also becomes 1.
                s.Width = r.width >> i ? r.width >> i : 1;
                s.Height = r.height >> i ? r.height >> i : 1;
                // Only a volume texture has depth, which shrinks like the other sizes: 4 gives 4,
                // 2, 1, 1 over four levels.
                s.Depth = r.kind == ResourceKind::VolumeTexture && r.depth >> i ? r.depth >> i : 1;
            }
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = r.format;
        // The default choice; render targets and depth buffers override it below, whatever
        // systemMemory says.
        create.Pool = r.systemMemory ? D3DDDIPOOL_SYSTEMMEM : D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = surfaces.data();
        create.SurfCount = UINT(surfaces.size());
        create.MipLevels = levels;
        UINT flags = 0;
        switch (r.kind) {
        case ResourceKind::VertexBuffer:
            flags = D3DDDIRF_VERTEXBUFFER;
            break;
        case ResourceKind::IndexBuffer:
            flags = D3DDDIRF_INDEXBUFFER;
            break;
        case ResourceKind::RenderTarget:
            flags = D3DDDIRF_RENDERTARGET;
            create.Pool = D3DDDIPOOL_LOCALVIDMEM;
            break;
        case ResourceKind::DepthStencil:
            flags = D3DDDIRF_ZBUFFER;
            create.Pool = D3DDDIPOOL_LOCALVIDMEM;
            break;
        case ResourceKind::Primary:
            // A primary can also be drawn to, hence both flags. Unlike the plain render target, it
            // keeps the pool chosen above.
            flags = D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET;
            create.Rotation = 1;
            // A ratio of numerator to denominator, here 60/1.
            create.RefreshRate = {60, 1};
            break;
        case ResourceKind::Texture:
            flags = D3DDDIRF_TEXTURE;
            break;
        case ResourceKind::CubeTexture:
            flags = D3DDDIRF_TEXTURE | D3DDDIRF_CUBEMAP;
            break;
        case ResourceKind::VolumeTexture:
            flags = D3DDDIRF_TEXTURE | D3DDDIRF_VOLUME;
            break;
        case ResourceKind::Plain:
            break;
        }
        // Added to any kind, so a dynamic plain surface has D3DDDIRF_DYNAMIC as its only flag
        // unless writeOnly is set too.
        if (r.dynamic)
            flags |= D3DDDIRF_DYNAMIC;
        if (r.writeOnly)
            flags |= D3DDDIRF_WRITEONLY;
        create.Flags = flags;
        const HRESULT hr = F().pfnCreateResource(Dev(), &create);
        *resource = SUCCEEDED(hr) ? create.hResource : nullptr;
        return hr;
    }
    void DestroyResource(HANDLE resource) override
    {
        if (resource)
            F().pfnDestroyResource(Dev(), resource);
    }
    // Passes level on unchanged as the subresource index, so for a cube texture the caller works
    // it out as face * levels + level. The three booleans add up freely; with none set the flags
    // are 0.
    HRESULT Lock(HANDLE resource, uint32_t level, bool readOnly, bool discard, bool noOverwrite, void **data,
                 uint32_t *pitch, uint32_t *slicePitch) override
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = resource;
        lock.SubResourceIndex = level;
        lock.Flags = (readOnly ? D3DDDILF_READONLY : 0u) | (discard ? D3DDDILF_DISCARD : 0u) |
                     (noOverwrite ? D3DDDILF_NOOVERWRITE : 0u);
        const HRESULT hr = F().pfnLock(Dev(), &lock);
        *data = SUCCEEDED(hr) ? lock.pSurfData : nullptr;
        // Either pitch pointer may be null. The pitches are written on failure too, and are then 0
        // unless the driver filled them, because the structure starts zeroed.
        if (pitch)
            *pitch = lock.Pitch;
        if (slicePitch)
            *slicePitch = lock.SlicePitch;
        // A driver that reports success without an address counts as failed, so success here means
        // *data is usable.
        return SUCCEEDED(hr) && !lock.pSurfData ? E_FAIL : hr;
    }
    HRESULT Unlock(HANDLE resource, uint32_t level) override
    {
        D3DDDIARG_UNLOCK unlock = {resource, level, 0};
        return F().pfnUnlock(Dev(), &unlock);
    }

    HRESULT RenderState(uint32_t state, uint32_t value) override
    {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        return F().pfnSetRenderState(Dev(), &arg);
    }
    HRESULT TextureStageState(uint32_t stage, uint32_t state, uint32_t value) override
    {
        const D3DDDIARG_TEXTURESTAGESTATE arg = {stage, state, value};
        return F().pfnSetTextureStageState(Dev(), &arg);
    }
    HRESULT SetTexture(uint32_t stage, HANDLE resource) override
    {
        return F().pfnSetTexture(Dev(), stage, resource);
    }
    HRESULT RenderTarget(uint32_t index, HANDLE resource) override
    {
        const D3DDDIARG_SETRENDERTARGET arg = {index, resource, 0};
        return F().pfnSetRenderTarget(Dev(), &arg);
    }
    HRESULT DepthStencil(HANDLE resource) override
    {
        const D3DDDIARG_SETDEPTHSTENCIL arg = {resource};
        return F().pfnSetDepthStencil(Dev(), &arg);
    }
    // Takes two driver entries, as the DDI sets the depth range apart from the rectangle. When the
    // first fails the range is not sent, and the counter rises by one instead of two. When only
    // the second fails, the new rectangle has already been accepted.
    HRESULT Viewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height, float minZ, float maxZ) override
    {
        const D3DDDIARG_VIEWPORTINFO viewport = {x, y, width, height};
        HRESULT hr = F().pfnSetViewport(Dev(), &viewport);
        const D3DDDIARG_ZRANGE range = {minZ, maxZ};
        if (SUCCEEDED(hr))
            hr = F().pfnSetZRange(Dev(), &range);
        return hr;
    }
    HRESULT Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil, const RECT *rects,
                  uint32_t count) override
    {
        const D3DDDIARG_CLEAR clear = {flags, colour, z, stencil};
        return F().pfnClear(Dev(), &clear, count, rects);
    }

    // The elements are handed over by a cast, without conversion. The assertion compares only the
    // sizes, so the fields of the two structures must also keep the same order and types.
    HRESULT CreateDeclaration(const DeclElement *elements, uint32_t count, HANDLE *decl) override
    {
        static_assert(sizeof(DeclElement) == sizeof(D3DDDIVERTEXELEMENT));
        D3DDDIARG_CREATEVERTEXSHADERDECL create = {count, nullptr};
        const HRESULT hr = F().pfnCreateVertexShaderDecl(
            Dev(), &create, reinterpret_cast<const D3DDDIVERTEXELEMENT *>(elements));
        *decl = SUCCEEDED(hr) ? create.ShaderHandle : nullptr;
        return hr;
    }
    HRESULT SetDeclaration(HANDLE decl) override { return F().pfnSetVertexShaderDecl(Dev(), decl); }
    void DeleteDeclaration(HANDLE decl) override
    {
        if (decl)
            F().pfnDeleteVertexShaderDecl(Dev(), decl);
    }
    // The DDI wants the code size in bytes, not tokens: 10 tokens are 40 bytes. Pixel and vertex
    // shaders have separate entries and structures, so the same pixel value must go to SetShader
    // and DeleteShader with the handle.
    HRESULT CreateShader(bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE *shader) override
    {
        HRESULT hr;
        if (pixel) {
            D3DDDIARG_CREATEPIXELSHADER create = {bytes, nullptr};
            hr = F().pfnCreatePixelShader(Dev(), &create, reinterpret_cast<const UINT *>(tokens));
            *shader = SUCCEEDED(hr) ? create.ShaderHandle : nullptr;
        } else {
            D3DDDIARG_CREATEVERTEXSHADERFUNC create = {bytes, nullptr};
            hr = F().pfnCreateVertexShaderFunc(Dev(), &create, reinterpret_cast<const UINT *>(tokens));
            *shader = SUCCEEDED(hr) ? create.ShaderHandle : nullptr;
        }
        return hr;
    }
    HRESULT SetShader(bool pixel, HANDLE shader) override
    {
        return pixel ? F().pfnSetPixelShader(Dev(), shader) : F().pfnSetVertexShaderFunc(Dev(), shader);
    }
    void DeleteShader(bool pixel, HANDLE shader) override
    {
        if (!shader)
            return;
        if (pixel)
            F().pfnDeletePixelShader(Dev(), shader);
        else
            F().pfnDeleteVertexShaderFunc(Dev(), shader);
    }
    // Both start and count are in registers of four floats, so a count of 2 reads 8 floats from
    // values.
    HRESULT ShaderConstants(bool pixel, uint32_t start, uint32_t count, const float *values) override
    {
        if (pixel) {
            const D3DDDIARG_SETPIXELSHADERCONST arg = {start, count};
            return F().pfnSetPixelShaderConst(Dev(), &arg, values);
        }
        const D3DDDIARG_SETVERTEXSHADERCONST arg = {start, count};
        return F().pfnSetVertexShaderConst(Dev(), &arg, values);
    }
    HRESULT IntConstants(bool pixel, uint32_t start, uint32_t count, const int *values) override
    {
        if (pixel) {
            const D3DDDIARG_SETPIXELSHADERCONSTI arg = {start, count};
            return F().pfnSetPixelShaderConstI(Dev(), &arg, values);
        }
        const D3DDDIARG_SETVERTEXSHADERCONSTI arg = {start, count};
        return F().pfnSetVertexShaderConstI(Dev(), &arg, values);
    }
    // A boolean register takes one BOOL, so here count is also the number of values read.
    HRESULT BoolConstants(bool pixel, uint32_t start, uint32_t count, const BOOL *values) override
    {
        if (pixel) {
            const D3DDDIARG_SETPIXELSHADERCONSTB arg = {start, count};
            return F().pfnSetPixelShaderConstB(Dev(), &arg, values);
        }
        const D3DDDIARG_SETVERTEXSHADERCONSTB arg = {start, count};
        return F().pfnSetVertexShaderConstB(Dev(), &arg, values);
    }
    HRESULT Stream(uint32_t stream, HANDLE buffer, uint32_t offset, uint32_t stride) override
    {
        const D3DDDIARG_SETSTREAMSOURCE arg = {stream, buffer, offset, stride};
        return F().pfnSetStreamSource(Dev(), &arg);
    }
    // Takes vertices from the caller's memory, on stream 0. No length is passed, so the driver
    // cannot know the extent before a draw; the array must stay valid until the draws that use it.
    HRESULT UserStream(uint32_t stride, const void *vertices) override
    {
        const D3DDDIARG_SETSTREAMSOURCEUM arg = {0, stride};
        return F().pfnSetStreamSourceUm(Dev(), &arg, vertices);
    }
    HRESULT StreamFrequency(uint32_t stream, uint32_t setting) override
    {
        const D3DDDIARG_SETSTREAMSOURCEFREQ arg = {stream, setting};
        return F().pfnSetStreamSourceFreq(Dev(), &arg);
    }
    HRESULT ClipPlane(uint32_t index, const float plane[4]) override
    {
        D3DDDIARG_SETCLIPPLANE arg = {index, {plane[0], plane[1], plane[2], plane[3]}};
        return F().pfnSetClipPlane(Dev(), &arg);
    }
    HRESULT Indices(HANDLE buffer, uint32_t stride) override
    {
        const D3DDDIARG_SETINDICES arg = {buffer, stride};
        return F().pfnSetIndices(Dev(), &arg);
    }
    // Works on subresource 0 of both surfaces. The rectangle lists are resource handles rather
    // than pointers, so the caller fills those buffers beforehand.
    HRESULT ComposeRects(HANDLE source, HANDLE dest, HANDLE sourceRects, uint32_t sourceCount,
                         HANDLE destRects, uint32_t destCount, uint32_t operation) override
    {
        const D3DDDIARG_COMPOSERECTS arg = {
            source, 0, dest, 0, sourceRects, sourceCount, destRects, destCount, operation, 0, 0};
        return F().pfnComposeRects(Dev(), &arg);
    }
    HRESULT ConvolutionKernel(uint32_t width, uint32_t height, float *rows, float *columns) override
    {
        const D3DDDIARG_SETCONVOLUTIONKERNELMONO arg = {width, height, rows, columns};
        return F().pfnSetConvolutionKernelMono(Dev(), &arg);
    }
    // Bypasses the driver: the ramp goes to the kernel for this device. Null selects the default
    // ramp with size 0; otherwise ramp must hold 3 * 256 16-bit values, 1536 bytes. The cast is
    // needed because the thunk's structure has a non-const pointer.
    HRESULT GammaRamp(const uint16_t *ramp) override
    {
        constexpr UINT kDefault = 1, kRgb256x3x16 = 2;
        D3DKMT_SETGAMMARAMP set = {runtime_.Device().KmtDevice(), 0, ramp ? kRgb256x3x16 : kDefault,
                                   const_cast<uint16_t *>(ramp), ramp ? UINT(3 * 256 * sizeof *ramp) : 0u};
        return NT_SUCCESS(D3DKMTSetGammaRamp(&set)) ? S_OK : E_FAIL;
    }
    HRESULT Scissor(const RECT &rect) override { return F().pfnSetScissorRect(Dev(), &rect); }
    // Like UserStream, gives the driver a pointer without a length, so the indices must outlive
    // the draws that read them.
    HRESULT UserIndices(uint32_t stride, const void *indices) override
    {
        return F().pfnSetIndicesUm(Dev(), stride, indices);
    }
    HRESULT Draw(uint32_t type, uint32_t start, uint32_t primitives) override
    {
        const D3DDDIARG_DRAWPRIMITIVE draw = {type, start, primitives};
        return F().pfnDrawPrimitive(Dev(), &draw, nullptr);
    }
    // The signed base is added to each index: with base 100, index 5 reads vertex 105. The count
    // is in primitives, so 2 triangles of a list read 6 indices.
    HRESULT DrawIndexed(uint32_t type, int32_t base, uint32_t minIndex, uint32_t vertices,
                        uint32_t startIndex, uint32_t primitives) override
    {
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {type, base, minIndex, vertices, startIndex, primitives};
        return F().pfnDrawIndexedPrimitive(Dev(), &draw);
    }
    HRESULT Flush() override { return F().pfnFlush(Dev()); }

    HRESULT CreateQuery(uint32_t type, HANDLE *query) override
    {
        D3DDDIARG_CREATEQUERY create = {type, nullptr};
        const HRESULT hr = F().pfnCreateQuery(Dev(), &create);
        *query = SUCCEEDED(hr) ? create.hQuery : nullptr;
        return hr;
    }
    void DestroyQuery(HANDLE query) override
    {
        if (query)
            F().pfnDestroyQuery(Dev(), query);
    }
    HRESULT IssueQuery(HANDLE query, uint32_t flags) override
    {
        const D3DDDIARG_ISSUEQUERY issue = {query, flags};
        return F().pfnIssueQuery(Dev(), &issue);
    }
    // No buffer size is passed, so data must be large enough for the query's type. The driver's
    // result comes back unchanged, which lets a caller tell S_FALSE, not ready yet, from S_OK.
    HRESULT GetQueryData(HANDLE query, void *data) override
    {
        const D3DDDIARG_GETQUERYDATA get = {query, data};
        return F().pfnGetQueryData(Dev(), &get);
    }

    HRESULT ColorFill(HANDLE resource, const RECT &rect, uint32_t colour) override
    {
        const D3DDDIARG_COLORFILL fill = {resource, 0, rect, colour, 0};
        return F().pfnColorFill(Dev(), &fill);
    }
    // Copies between subresource 0 of both resources; the filter matters when the rectangles
    // differ in size.
    HRESULT Blt(HANDLE source, const RECT &srcRect, HANDLE dest, const RECT &dstRect, bool linear) override
    {
        const D3DDDIARG_BLT blt = {source, 0, srcRect, dest, 0, dstRect, 0,
                                   linear ? D3DDDIBLT_LINEAR : D3DDDIBLT_POINT};
        return F().pfnBlt(Dev(), &blt);
    }
    HRESULT DisplayMode(HANDLE primary) override
    {
        D3DDDIARG_SETDISPLAYMODE mode = {primary, 0};
        return F().pfnSetDisplayMode(Dev(), &mode);
    }
    HRESULT PresentBlt(HANDLE source, HANDLE primary, const RECT &srcRect, const RECT &dstRect,
                       uint32_t interval) override
    {
        // The rectangles must be in place before Present, which fills in only the flags and the
        // interval. Clearing subRects keeps those of an earlier present from being used again.
        simd3d9::RuntimeDevice::PresentDescription &next = runtime_.Device().nextPresent;
        next.srcRect = srcRect;
        next.dstRect = dstRect;
        next.subRects.clear();
        const D3DDDIARG_PRESENT present = {source, 0, primary, 0, D3DDDIPRESENT_BLT, interval};
        // Counted by hand because Runtime::Present calls the driver's entry itself, without going
        // through F().
        g_ddiCalls++;
        return runtime_.Present(present);
    }

  private:
    // The value of Direct3D 9's D3DERR_NOTAVAILABLE.
    static constexpr HRESULT D3DERR_NOTAVAILABLE_ = HRESULT(0x8876086A);
    simd3d9::Runtime runtime_;
    HMODULE module_ = nullptr;
    // Counts at the fetch, whether or not the driver then succeeds, so use it exactly once for
    // each entry called. Calls the Runtime makes itself, such as destroying the device, are not
    // included.
    D3DDDI_DEVICEFUNCS &F()
    {
        g_ddiCalls++;
        return runtime_.Funcs();
    }
    // Null until the device has been created.
    HANDLE Dev() { return runtime_.DriverDevice(); }
};

} // namespace

// Uses a temporary Link, so the driver is loaded, opened, asked, closed and freed within the call.
// No device is created and no default states are sent.
HRESULT DdiLink::AdapterCaps(UINT adapter, uint32_t type, void *data, uint32_t size)
{
    Link link(adapter);
    const HRESULT hr = link.OpenAdapter();
    return SUCCEEDED(hr) ? link.Caps(type, data, size) : hr;
}

// Needs no user-mode driver: the adapter is opened from its display's device context just to read
// the LUID, then closed. On failure, *low and *high keep their old values.
HRESULT DdiLink::AdapterLuid(UINT adapter, uint32_t *low, int32_t *high)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(int(adapter));
    if (!open.hDc || !NT_SUCCESS(D3DKMTOpenAdapterFromHdc(&open)))
        return E_FAIL;
    *low = open.AdapterLuid.LowPart;
    *high = open.AdapterLuid.HighPart;
    const D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    return S_OK;
}

// Returns null on failure with the reason in *result, which must not be a null pointer. The Link
// is destroyed on that path, closing and freeing whatever Start() had reached.
std::unique_ptr<DdiLink> DdiLink::Open(UINT adapter, HRESULT *result)
{
    auto link = std::make_unique<Link>(adapter);
    *result = link->Start();
    if (FAILED(*result))
        return nullptr;
    return link;
}

} // namespace qxd3d9app

// A running total over all links in the process. Tests should compare readings taken before and
// after a call instead of expecting a fixed number.
uint32_t simd3d9::ApplicationDdiCalls()
{
    return qxd3d9app::g_ddiCalls;
}
