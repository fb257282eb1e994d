// The stereo table's Present: the two eyes' twins of a paired primary are
// combined by the display type's pixel shader (anaglyph into the back
// buffer, two views or their average and ratio into the two-surface
// composition target), the settings panel laid over while a hot-key change
// is recent, then the hot keys the kernel forwarded are applied. Also the
// settings kept in the registry and the stereo device's teardown.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ddi/draw_path.h"
#include "ddi/stereo.h"
#include "d3d9_objects.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "util/slot_pool.h"
#include "windows.h"

namespace
{

// The three vertices take 84 bytes (3 of 28), so they fit in the 128 allocated.
constexpr uint32_t kCompositionVBBytes = 128;
// Seven floats a vertex: four of position, then three of texture coordinate from byte 16. The
// array in FillCompositionVB and the elements in StereoCreateComposition must keep this layout.
constexpr uint32_t kCompositionStride = 28;
constexpr uint32_t kTriangleFan = 6;

// ps_2_0 tokens.
constexpr uint32_t kPs20 = 0xFFFF0200, kEnd = 0x0000FFFF;
// Bits 24 to 27 of an instruction token hold the number of operand tokens that follow, such as 4
// for kCmp and 5 for kDef. An operand added or dropped in a shader array breaks the parse of
// everything after it.
constexpr uint32_t kDcl = 0x0200001F, kTexld = 0x03000042, kMov = 0x02000001, kAdd = 0x03000002,
                   kMul = 0x03000005, kDp3 = 0x03000008, kRcp = 0x02000006, kCmp = 0x04000058,
                   kDef = 0x05000051;
constexpr uint32_t kDclTexcoord = 0x80000000, kDcl2d = 0x90000000;
constexpr uint32_t kT0 = 0xB00F0000, kS0 = 0xA00F0800, kS1 = 0xA00F0801;
constexpr uint32_t kSrcT0 = 0xB0E40000, kSrcS0 = 0xA0E40800, kSrcS1 = 0xA0E40801;
constexpr uint32_t kOC0 = 0x800F0800, kOC1 = 0x800F0801;
// Temporary rn as a destination, rn.x as one, rn as a source, rn.xxxx.
constexpr uint32_t R(uint32_t n)
{
    return 0x800F0000 | n;
}
constexpr uint32_t RX(uint32_t n)
{
    return 0x80010000 | n;
}
constexpr uint32_t Src(uint32_t n)
{
    return 0x80E40000 | n;
}
constexpr uint32_t SrcX(uint32_t n)
{
    return 0x80000000 | n;
}
constexpr uint32_t kC0 = 0xA00F0000, kC1 = 0xA00F0001;
constexpr uint32_t kSrcC0X = 0xA0000000, kSrcC0Y = 0xA0550000, kSrcC1 = 0xA0E40001;
constexpr uint32_t F(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Both samplers read at the same t0, which leaves eye 0 in r0 and eye 1 in r1 for the instructions
// that follow.
#define QX_SAMPLE_BOTH                                                                                       \
    kDcl, kDclTexcoord, kT0, kDcl, kDcl2d, kS0, kDcl, kDcl2d, kS1, kTexld, R(0), kSrcT0, kSrcS0, kTexld,     \
        R(1), kSrcT0, kSrcS1

// Eye 1's colour with eye 0's red.
constexpr UINT kAnaglyphShader[] = {kPs20, QX_SAMPLE_BOTH, kMov, RX(1), SrcX(0), kMov, kOC0, Src(1), kEnd};
// Eye 0 to colour output 0, eye 1 to output 1.
constexpr UINT kTwoViewShader[] = {kPs20, QX_SAMPLE_BOTH, kMov, kOC0, Src(0), kMov, kOC1, Src(1), kEnd};
// The average to output 0; to output 1 eye 1's share of the summed red,
// green and blue (0.5 while the sum is not above zero).
// clang-format off
constexpr UINT kAverageShader[] = {kPs20,
                                   kDef, kC0, F(0.5f), F(-1e-10f), 0, 0,
                                   kDef, kC1, F(1.0f), F(1.0f), F(1.0f), 0,
                                   QX_SAMPLE_BOTH,
                                   kAdd, R(2), Src(0), Src(1),          // sum = eye 0 + eye 1
                                   kMul, R(3), Src(2), kSrcC0X,         // average
                                   kMov, kOC0, Src(3),
                                   kDp3, RX(4), Src(2), kSrcC1,         // s
                                   kDp3, RX(5), Src(1), kSrcC1,         // eye 1's red + green + blue
                                   kRcp, RX(6), SrcX(4),
                                   kMul, RX(6), SrcX(5), SrcX(6),       // ratio
                                   kAdd, RX(7), SrcX(4), kSrcC0Y,       // s - 1e-10
                                   kCmp, R(8), SrcX(7), SrcX(6), kSrcC0X,
                                   kMov, kOC1, Src(8),
                                   kEnd};
// clang-format on
#undef QX_SAMPLE_BOTH

struct ShaderSource {
    const UINT *tokens;
    uint32_t bytes;
};
// The order is that of compositionPS, and StereoPresent picks by index: 0 anaglyph, 1 two-view, 2
// average.
constexpr ShaderSource kCompositionShaders[3] = {{kAnaglyphShader, sizeof kAnaglyphShader},
                                                 {kTwoViewShader, sizeof kTwoViewShader},
                                                 {kAverageShader, sizeof kAverageShader}};

// Reads a DWORD option holding a float's bits; a missing value keeps *value.
void ReadFloat(__CilDevice *cil, const WCHAR *name, float *value)
{
    uint32_t bits = F(*value);
    if (osReadOptionDefault(cil, 0, 0, name, &bits) == 0)
        *value = std::bit_cast<float>(bits);
}

// Stores the raw float bits as a DWORD, the form ReadFloat casts back.
void WriteFloat(__CilDevice *cil, const WCHAR *name, float value)
{
    uint32_t bits = F(value);
    osWriteOptionValue(cil, 1, name, sizeof bits, &bits);
}

HRESULT FillCompositionVB(D3D9Device *device, HANDLE buffer)
{
    const D3D9StereoBlock &s = device->stereo;
    // One triangle twice the screen's size covers it without a diagonal seam. At 1920x1080, w is
    // 3839.5 and h is 2159.5, so the long edge passes through the screen corner (1919.5, 1079.5),
    // where both coordinates reach 1. The half-pixel shift makes u = (x + 0.5) / width, so each
    // pixel samples its own texel's centre. The size is fixed at fill time: a new primary size
    // needs the buffer released and created again.
    const float w = 2.0f * float(s.primaryWidth) - 0.5f, h = 2.0f * float(s.primaryHeight) - 0.5f;
    const float vertices[3][7] = {
        {-0.5f, -0.5f, 0, 1, 0, 0, 0}, {w, -0.5f, 0, 1, 2, 0, 0}, {-0.5f, h, 0, 1, 0, 2, 0}};
    return d3d9WriteBuffer(device, buffer, vertices, sizeof vertices);
}

// Asks only for the shader about to be used, so one shader that failed to create does not stop the
// other display types. The composition target is checked by StereoPresent.
bool CompositionReady(const D3D9StereoBlock &s, uint32_t shader)
{
    return s.compositionVB && s.compositionDecl && s.compositionPS[shader];
}

// One composition: the two eyes of the pair through the shader into the
// targets (a null second target stays unbound).
HRESULT Compose(D3D9Device *device, const D3D9StereoPair *pair, HANDLE target0, uint32_t sub0, HANDLE target1,
                uint32_t sub1, uint32_t shader)
{
    // These are the plain device entries. The stereo table's own draw would repeat the composition
    // once per eye.
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    D3D9StereoBlock &s = device->stereo;
    // From here to OsdEnd the application's bindings are overwritten, so nothing in between may
    // return early, not even on a failed draw.
    OsdBegin(device, &s.osd);
    // The application may have left a smaller scissor or viewport, which would cut the composed
    // picture.
    const RECT scissor = {0, 0, LONG(s.primaryWidth), LONG(s.primaryHeight)};
    f.pfnSetScissorRect(device, &scissor);
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, s.primaryWidth, s.primaryHeight};
    f.pfnSetViewport(device, &viewport);
    // With no depth buffer bound, no depth test can reject pixels of the composition.
    const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
    hwCall(device->hw, kHwSetDepthStencil, reinterpret_cast<HwWord>(&noDepth));
    f.pfnSetVertexShaderDecl(device, s.compositionDecl);
    // The vertices are already in screen coordinates, so no vertex shader is needed.
    f.pfnSetVertexShaderFunc(device, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, s.compositionVB, 0, kCompositionStride};
    f.pfnSetStreamSource(device, &stream);
    // Stages 0 and 1 feed samplers s0 and s1; swapping them would swap the eyes in every
    // composition shader.
    hwCall(device->hw, kHwSetTexture, 0, reinterpret_cast<HwWord>(pair->twins[0]));
    hwCall(device->hw, kHwSetTexture, 1, reinterpret_cast<HwWord>(pair->twins[1]));
    const D3DDDIARG_SETRENDERTARGET rt0 = {0, target0, sub0}, rt1 = {1, target1, sub1};
    f.pfnSetRenderTarget(device, &rt0);
    f.pfnSetRenderTarget(device, &rt1);
    f.pfnSetPixelShader(device, s.compositionPS[shader]);
    // A fan of one primitive from vertex 0, which is the single covering triangle.
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleFan, 0, 1};
    const HRESULT result = f.pfnDrawPrimitive(device, &draw, nullptr);
    // The panel goes on after the draw, or the composition would cover it. The unsigned difference
    // survives a tick wrap: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms, still under 5000. The
    // adjusted flag keeps an unset tick from counting as recent.
    if (s.adjusted && GetTickCount() - s.lastAdjustTick < kStereoPanelMs) {
        DrawStereoPanel(device, target0, sub0);
        // In two-view mode each surface is one eye's picture, so both need the panel. In average
        // mode the second surface holds ratios, not a picture, and gets none.
        if (target1 && shader == 1)
            DrawStereoPanel(device, target1, sub1);
    }
    OsdEnd(device, &s.osd);
    const CilRegOptions *o = device->options;
    if (o && (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling))
        UpdateSwCullStatistics(device, 0x20000, 0);
    // The two-surface modes make no present call after Compose, so the frame's commands are
    // flushed here.
    cmFlushAll(&device->cm);
    return result;
}

} // namespace

// The values already in the block serve as defaults, so they must be set before this call.
void StereoReadSettings(D3D9Device *device)
{
    __CilDevice *cil = device->hw->cil;
    D3D9StereoBlock &s = device->stereo;
    ReadFloat(cil, u"QxGDW_StereoDepthStart", &s.depthStart);
    ReadFloat(cil, u"QxGDW_StereoDepthEnd", &s.depthEnd);
    // The separation is stored times ten: 0.05 in the block is 0.5 in the registry. It is divided
    // back only after a successful read, so a missing value leaves the separation untouched.
    float tenTimes = s.separation * 10.0f;
    uint32_t bits = F(tenTimes);
    if (osReadOptionDefault(cil, 0, 0, u"QxGDW_StereoSeparateMaxX", &bits) == 0)
        s.separation = std::bit_cast<float>(bits) / 10.0f;
}

void StereoSaveSettings(D3D9Device *device)
{
    __CilDevice *cil = device->hw->cil;
    const D3D9StereoBlock &s = device->stereo;
    WriteFloat(cil, u"QxGDW_StereoDepthStart", s.depthStart);
    WriteFloat(cil, u"QxGDW_StereoDepthEnd", s.depthEnd);
    WriteFloat(cil, u"QxGDW_StereoSeparateMaxX", s.separation * 10.0f);
}

// Creates only what is still null, so a repeated call fills in what failed before. One failure
// does not stop the rest, and the last failure is returned.
HRESULT StereoCreateComposition(D3D9Device *device)
{
    D3D9StereoBlock &s = device->stereo;
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    HRESULT result = S_OK;
    if (!s.compositionVB) {
        result = d3d9CreateVertexData(device, kCompositionVBBytes, &s.compositionVB);
        if (SUCCEEDED(result))
            result = FillCompositionVB(device, s.compositionVB);
    }
    if (!s.compositionDecl) {
        // A transformed four-float position at byte 0 and a three-float texture coordinate at byte
        // 16, both from stream 0.
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, 3, 0, 9, 0}, {0, 16, 2, 0, 5, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        const HRESULT status = CreateDeclCached(device, &decl, elements);
        if (SUCCEEDED(status))
            s.compositionDecl = decl.ShaderHandle;
        else
            result = status;
    }
    for (uint32_t i = 0; i < 3; i++)
        if (!s.compositionPS[i]) {
            D3DDDIARG_CREATEPIXELSHADER create = {kCompositionShaders[i].bytes, nullptr};
            const HRESULT status = f.pfnCreatePixelShader(device, &create, kCompositionShaders[i].tokens);
            if (SUCCEEDED(status))
                s.compositionPS[i] = create.ShaderHandle;
            else
                result = status;
        }
    return result;
}

// Each handle is nulled as it goes, which lets StereoCreateComposition build it anew. The
// composition target is not touched here.
void StereoReleaseComposition(D3D9Device *device)
{
    D3D9StereoBlock &s = device->stereo;
    if (s.compositionVB)
        kD3d9DeviceFuncs.pfnDestroyResource(device, s.compositionVB);
    s.compositionVB = nullptr;
    // The declaration came from CreateDeclCached, so it goes back through ReleaseDecl, and only
    // while the device is live.
    if (s.compositionDecl && d3d9IsLiveDevice(device))
        ReleaseDecl(device, s.compositionDecl);
    s.compositionDecl = nullptr;
    for (HANDLE &shader : s.compositionPS) {
        if (shader)
            kD3d9DeviceFuncs.pfnDeletePixelShader(device, shader);
        shader = nullptr;
    }
}

void StereoAdjust(D3D9Device *device)
{
    QxgmSharedStateRecord *shared = device->sharedState;
    if (!shared)
        return;
    // Every bit of the low byte except 0x2, which stays set in the shared word.
    constexpr uint32_t kKeys = 0xFD;
    // Reading and clearing in one atomic step means a key set meanwhile is not lost and each is
    // applied once. Flags of 0x06 give keys 0x04 and leave 0x02 behind.
    const uint32_t keys = __atomic_fetch_and(&shared->HotKeyFlags, ~kKeys, __ATOMIC_ACQ_REL) & kKeys;
    if (!keys)
        return;
    D3D9StereoBlock &s = device->stereo;
    if (keys & 0x1)
        s.stereoOn ^= 1;
    // Steps of 0.005 within 0 to 0.1; if both bits are set, the increase wins.
    if (keys & 0x4)
        s.separation = std::min(s.separation + 0.005f, 0.1f);
    else if (keys & 0x8)
        s.separation = std::max(s.separation - 0.005f, 0.0f);
    // The start stays below the end: with start 0.495 and end 0.5, a step up gives 0.505, which is
    // pulled back to 0.49.
    if (keys & 0x10) {
        s.depthStart += 0.01f;
        if (s.depthEnd <= s.depthStart)
            s.depthStart = s.depthEnd - 0.01f;
    } else if (keys & 0x20) {
        s.depthStart = std::max(s.depthStart - 0.01f, 0.0f);
    }
    // This tests against the start as just changed above. Lowering an end of 0.305 with the start
    // at 0.3 would reach 0.295, so the end becomes 0.31 instead.
    if (keys & 0x40)
        s.depthEnd = std::min(s.depthEnd + 0.01f, 1.0f);
    else if (keys & 0x80)
        s.depthEnd = s.depthStart >= s.depthEnd - 0.01f ? s.depthStart + 0.01f : s.depthEnd - 0.01f;
    // The on/off key 0x1 alone does not bring up the panel. A setting already at its limit still
    // restarts the panel's time.
    if (keys & 0xFC) {
        s.lastAdjustTick = GetTickCount();
        s.adjusted = 1;
    }
}

HRESULT APIENTRY StereoPresent(HANDLE hDevice, const D3DDDIARG_PRESENT *arg)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    D3D9StereoBlock &s = device->stereo;
    // A null argument finds no pair and so goes on to the normal present.
    const D3D9StereoPair *pair = arg ? StereoLookup(device, arg->hSrcResource) : nullptr;
    // Without the composition objects the present takes the normal path.
    const bool composing =
        pair && pair->primary && s.compositionVB && s.compositionDecl && s.compositionTarget;
    HRESULT result = S_OK;
    if (!composing) {
        result = kD3d9DeviceFuncs.pfnPresent(hDevice, arg);
    } else if (s.displayType == kStereoAnaglyph) {
        // The frame is presented whatever its composition answered.
        if (CompositionReady(s, 0))
            Compose(device, pair, arg->hSrcResource, arg->SrcSubResourceIndex, nullptr, 0, 0);
        // The eyes are read from the twins, so Compose could write over the source surface itself,
        // and the unchanged argument now presents the composed picture.
        result = kD3d9DeviceFuncs.pfnPresent(hDevice, arg);
    } else if (s.displayType == kStereoTwoView || s.displayType == kStereoAverage) {
        // The two outputs go to subresources 0 and 1 of the composition target. The normal present
        // is called only if an object for this shader is lacking.
        const uint32_t shader = s.displayType == kStereoTwoView ? 1 : 2;
        result = CompositionReady(s, shader)
                     ? Compose(device, pair, s.compositionTarget, 0, s.compositionTarget, 1, shader)
                     : kD3d9DeviceFuncs.pfnPresent(hDevice, arg);
    } // other display types show nothing
    // Runs after the frame on every path, so a key takes effect from the next frame, and the
    // on/off key is still read when nothing was composed.
    StereoAdjust(device);
    return result;
}

HRESULT APIENTRY StereoDestroyDevice(HANDLE hDevice)
{
    // A handle that is no longer live is answered with success before anything in it is read.
    if (!d3d9IsLiveDevice(hDevice))
        return S_OK;
    auto *device = static_cast<D3D9Device *>(hDevice);
    D3D9StereoBlock &s = device->stereo;
    // The display objects, settings and composition all need a working device, so they are dealt
    // with before d3d9DestroyDevice, which must come last.
    OsdRelease(&s.osd, device);
    StereoSaveSettings(device);
    StereoReleaseComposition(device);
    if (s.compositionTarget)
        kD3d9DeviceFuncs.pfnDestroyResource(device, s.compositionTarget);
    s.compositionTarget = nullptr;
    // Twins the runtime's resources still hold go with the device's resources.
    slotPoolDestroy(s.pairPool);
    // StereoLookup's pairs live in this pool, so no pair pointer may be used from here on.
    s.pairPool = nullptr;
    return d3d9DestroyDevice(hDevice);
}
