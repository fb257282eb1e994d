// The Direct3D 9 stereo section (see d3d9_stereo.h). The driver's code is
// linked into the demonstration, as in the linked-GPU section; its heap is
// made and destroyed here as its module entry would. The composition and
// the panel sample textures, which wait for the compiler's pixel inputs:
// their draws are counted here and held back from the engine.
#include "d3d9_stereo.h"
#include "direct3d9.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "ddi/stereo.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3d9_runtime_module.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/registry_hive.h"
#include "sim/split_alpha.h"
#include "sim/tiling.h"
#include "sim/win32_sim.h"
#include "tests/d3d9_triangles.h"
#include "wire/command_buffer.h"

namespace
{

constexpr uint32_t kStereoArgb = 21, kStereoXrgb = 22, kStereoVertexData = 100;

// The application's profile: masquerade identity 3 (data word 1).
constexpr char kStereoProfile[] =
    "data-length 48\napp 44\n  name \"Stereo demo\"\n  data 0 3\n  group\n    module \"app.exe\"\n";

void PrintIdentifier(const char *when)
{
    IDirect3D9 *object = simd3d9::CreateThroughLoader();
    if (!object) {
        std::printf("direct3d9 stereo: no d3d9.dll object %s\n", when);
        return;
    }
    D3DADAPTER_IDENTIFIER9 id = {};
    auto identify =
        reinterpret_cast<PFN_IDirect3D9_GetAdapterIdentifier>(object->lpVtbl[kD3d9GetAdapterIdentifierEntry]);
    const HRESULT hr = identify(object, 0, 0, &id);
    std::printf(
        "direct3d9 stereo: GetAdapterIdentifier %s -> 0x%08x: Driver \"%s\", VendorId 0x%04x, DeviceId "
        "0x%04x, Description \"%s\"\n",
        when, static_cast<unsigned>(hr), id.Driver, static_cast<unsigned>(id.VendorId),
        static_cast<unsigned>(id.DeviceId), id.Description);
    reinterpret_cast<PFN_IDirect3D9_Release>(object->lpVtbl[kD3d9ReleaseEntry])(object);
}

// What the draws of the hardware device saw: the eye sign in constant 257
// and the bound target; draws that sample are kept from the engine.
struct Seen {
    HwResource *target;
    float eyeSign;
};
std::vector<Seen> g_stereoDraws;
uint32_t g_stereoIndexed;
bool g_stereoHold;
HRESULT StereoSeenDraw(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_stereoDraws.push_back({hw->shadow->renderTargets[0], hw->shadow->highVertexConstants[1][0]});
    return g_stereoHold ? S_OK : kHwMethods.slot[kHwDrawPrimitive](hw, a, b, c, d);
}
HRESULT StereoSeenIndexed(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_stereoIndexed++;
    return g_stereoHold ? S_OK : kHwMethods.slot[kHwDrawIndexedPrimitive2](hw, a, b, c, d);
}

// The last red pixel of a row of a surface as the engine left it (-1: none).
int LastRed(D3D9Device *device, HANDLE surface, uint32_t y)
{
    const CilResource &r = static_cast<HwResource *>(surface)->record;
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
    lock.flags = kMmLockReadOnly;
    if (mmLock(&device->cm, &lock) != S_OK || !lock.cpu)
        return -1;
    const auto *bytes = static_cast<const uint8_t *>(lock.cpu);
    const bool tiled = (r.layout & kResLayoutTiled) != 0;
    // A surface kept in the split-alpha layout has its colour and alpha
    // channels apart.
    const bool split = (r.layout & kResLayoutCompressionMask) != 0;
    int last = -1;
    for (uint32_t x = 0; x < 64; x++) {
        uint32_t texel = 0;
        const uint32_t at = tiled ? simhw::TiledOffset((r.subresources[0].width * 4 + 255) / 256 * 256, 4, x, y)
                                  : y * r.subresources[0].pitch + x * 4;
        if (split)
            simhw::ReadSplitAlpha(bytes, at, 4, true, &texel);
        else
            std::memcpy(&texel, bytes + at, 4);
        if ((texel & 0xFFFFFF) == 0xFF0000)
            last = int(x);
    }
    __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, &device->cm);
    return last;
}

HANDLE MakeResource(D3DDDI_DEVICEFUNCS &f, HANDLE device, uint32_t format, uint32_t flags, uint32_t width,
                    uint32_t height, std::vector<HANDLE> *made)
{
    D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create =
        d3d9_triangles::OneSurface(&surface, format, D3DDDIPOOL_VIDEOMEMORY, flags);
    create.RefreshRate = {60, 1};
    if (FAILED(f.pfnCreateResource(device, &create)) || !create.hResource)
        return nullptr;
    made->push_back(create.hResource);
    return create.hResource;
}

void RunStereo(simd3d9::Runtime &runtime, const std::function<int(int)> &waitForBoard, int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    auto *d = static_cast<D3D9Device *>(device);
    D3D9StereoBlock &s = d->stereo;
    std::vector<HANDLE> made;
    HwMethodTable methods = kHwMethods;
    methods.slot[kHwDrawPrimitive] = StereoSeenDraw;
    methods.slot[kHwDrawIndexedPrimitive2] = StereoSeenIndexed;
    d->hw->methods = &methods;

    const HANDLE primary =
        MakeResource(f, device, kStereoXrgb, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, 1024, 768, &made);
    const HANDLE target = MakeResource(f, device, kStereoArgb, D3DDDIRF_RENDERTARGET, 512, 384, &made);
    const D3D9StereoPair *pair = target ? StereoLookup(d, target) : nullptr;
    std::printf("direct3d9 stereo: stereo on %u, primary %s; 512 x 384 target %p twins %p and %p; 512 x 512 "
                "target twins: %s\n",
                s.stereoOn, primary && StereoLookup(d, primary) ? "paired" : "unpaired", target,
                pair ? pair->twins[0] : nullptr, pair ? pair->twins[1] : nullptr,
                StereoLookup(d, MakeResource(f, device, kStereoArgb, D3DDDIRF_RENDERTARGET, 512, 512, &made))
                    ? "yes"
                    : "none");

    // One constant-colour draw into the paired target.
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
    f.pfnCreateVertexShaderDecl(device, &decl, elements);
    f.pfnSetVertexShaderDecl(device, decl.ShaderHandle);
    const std::vector<ULONG> vs = d3d9_triangles::VertexShaderTokens();
    D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
    f.pfnCreateVertexShaderFunc(device, &vertex, vs.data());
    f.pfnSetVertexShaderFunc(device, vertex.ShaderHandle);
    const std::vector<ULONG> ps = d3d9_triangles::PixelShaderTokens();
    D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
    f.pfnCreatePixelShader(device, &pixel, ps.data());
    f.pfnSetPixelShader(device, pixel.ShaderHandle);
    const D3DDDIARG_SETVERTEXSHADERCONST matrix = {0, 4};
    f.pfnSetVertexShaderConst(device, &matrix, d3d9_triangles::kMatrix);
    const float red[4] = {1, 0, 0, 1};
    const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
    f.pfnSetPixelShaderConst(device, &colour, red);
    const float vertices[3][4] = {{-4, -4, 0.5f, 1}, {40, -4, 0.5f, 1}, {-4, 40, 0.5f, 1}};
    const HANDLE buffer =
        MakeResource(f, device, kStereoVertexData, D3DDDIRF_VERTEXBUFFER, sizeof vertices, 1, &made);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    if (buffer && SUCCEEDED(f.pfnLock(device, &lock)) && lock.pSurfData) {
        std::memcpy(lock.pSurfData, vertices, sizeof vertices);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        f.pfnUnlock(device, &unlock);
    }
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, 16};
    f.pfnSetStreamSource(device, &stream);
    const D3DDDIARG_SETRENDERTARGET rt = {0, target, 0};
    f.pfnSetRenderTarget(device, &rt);
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 64, 64};
    f.pfnSetViewport(device, &viewport);
    const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, 1};
    g_stereoDraws.clear();
    const HRESULT drawn = f.pfnDrawPrimitive(device, &draw, nullptr);
    std::printf("direct3d9 stereo: DrawPrimitive -> 0x%08x in %zu passes:", static_cast<unsigned>(drawn),
                g_stereoDraws.size());
    for (const Seen &seen : g_stereoDraws)
        std::printf(" (%s, eye sign %+.1f)",
                    pair && seen.target == pair->twins[0]   ? "twin 0"
                    : pair && seen.target == pair->twins[1] ? "twin 1"
                                                            : "target",
                    double(seen.eyeSign));
    std::printf("\n");
    f.pfnFlush(device);
    waitForBoard(index);
    // The stereo form of the vertex shader moved each eye's triangle
    // sideways: its right edge on row 0 (x = 35.5 unshifted).
    if (pair)
        std::printf("direct3d9 stereo: the triangle's last red pixel of row 0: twin 0 x = %d, twin 1 x = %d\n",
                    LastRed(d, pair->twins[0], 0), LastRed(d, pair->twins[1], 0));

    // The separation hot key, applied after the next present; the panel on
    // the one after.
    g_stereoHold = true;
    s.displayType = kStereoAnaglyph;
    const D3DDDIARG_PRESENT present = {primary, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1};
    if (d->sharedState)
        d->sharedState->HotKeyFlags = 0x4;
    const float before = s.separation;
    runtime.Present(present);
    g_stereoIndexed = 0;
    const HRESULT presented = runtime.Present(present);
    std::printf(
        "direct3d9 stereo: separation hot key: %.3f -> %.3f; the next anaglyph present -> 0x%08x drew "
        "%u panel, bar and text draws\n",
        double(before), double(s.separation), static_cast<unsigned>(presented), g_stereoIndexed);
    // The last text the panel drew is its title: its first two glyph quads.
    lock = {};
    lock.hResource = s.osd.textVB;
    lock.Flags = D3DDDILF_READONLY;
    if (s.osd.textVB && SUCCEEDED(kD3d9DeviceFuncs.pfnLock(device, &lock)) && lock.pSurfData) {
        const auto *v = static_cast<const float *>(lock.pSurfData);
        for (uint32_t glyph = 0; glyph < 2; glyph++) {
            const float *a = v + glyph * 28, *b = a + 3 * 7;
            std::printf(
                "direct3d9 stereo: title glyph %u: (%.0f, %.0f)-(%.0f, %.0f), texels (%.4f, %.4f)-(%.4f, "
                "%.4f)\n",
                glyph, double(a[0]), double(a[1]), double(b[0]), double(b[1]), double(a[4]), double(a[5]),
                double(b[4]), double(b[5]));
        }
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = s.osd.textVB;
        kD3d9DeviceFuncs.pfnUnlock(device, &unlock);
    }
    g_stereoHold = false;
    d->hw->methods = &kHwMethods;
    const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
    f.pfnSetRenderTarget(device, &none);
    const D3DDDIARG_SETSTREAMSOURCE noStream = {0, nullptr, 0, 0};
    f.pfnSetStreamSource(device, &noStream);
    f.pfnDeleteVertexShaderFunc(device, vertex.ShaderHandle);
    f.pfnDeletePixelShader(device, pixel.ShaderHandle);
    f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle);
    for (HANDLE r : made)
        f.pfnDestroyResource(device, r);
}

} // namespace

void DemonstrateD3D9Stereo(const std::function<int(int)> &waitForBoard)
{
    simdxgk::Unload();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    const NTSTATUS status = simdxgk::BootBoard(1, &index, 0x6122, simhw::GartFormat::C, {}, 256u << 20);
    std::printf("direct3d9 stereo: board StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index, kStereoProfile);
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "VoVID_UzudovAredodiViruzo", 12);
    D3DADAPTER_IDENTIFIER9 identifier = {};
    std::strcpy(identifier.Driver, "qxd3d9.dll");
    std::strcpy(identifier.Description, "Qx Display Adapter");
    identifier.VendorId = 0x5158;
    identifier.DeviceId = 0x6122;
    simd3d9::SetAdapterIdentifier(identifier);
    simd3d9::InstallRuntimeModule();
    PrintIdentifier("before the masquerade profile");
    osCreateHeap(nullptr);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        // Stereo is offered on Windows Vista.
        runtime.adapterAnswer = [](void *data, UINT size, HRESULT answer) {
            const uint32_t vista = 0x600;
            if (size == 180)
                std::memcpy(static_cast<uint8_t *>(data) + 176, &vista, 4);
            return answer;
        };
        HRESULT hr = runtime.Open();
        PrintIdentifier("after OpenAdapter with identity 3");
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("direct3d9 stereo: OpenAdapter and CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            RunStereo(runtime, waitForBoard, index);
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    RemoveVendorMasquerade();
    osDestroyHeap();
    simd3d9::RemoveRuntimeModule();
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simwin32::SetDisplayDevices({});
}
