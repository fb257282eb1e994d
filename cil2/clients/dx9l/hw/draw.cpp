// The draw methods (slots 11 to 14) and HwDraw, the one draw path.
//
// A draw validates into the GPU context's staging area without reserving,
// then reserves once for everything staged plus the draw packet and its
// margin, copies the staged words in one move and writes the draw packet.
// Counts are formed in 64 bits: a primitive count whose vertex or index
// count does not fit 32 bits is refused before anything is written. A draw
// that fails after it opened its span discards what it staged and marks
// every group again, so nothing validated into the discarded words is lost.
#include <algorithm>
#include <cstring>

#include "blit/blit.h"
#include "compress/companion.h"
#include "cull/sw_cull.h"
#include "ddi/d3d9_device.h"
#include "hw/coherence.h"
#include "hw/formats.h"
#include "hw/draw.h"
#include "device/draw_state.h"
#include "mm/mm.h"
#include "query/query.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "state/state.h"
#include "view/view.h"
#include "video/job/kernel_requests.h"
#include "video/process/process_device.h"

namespace
{

constexpr uint32_t kTypePointList = 1, kTypeLineList = 2, kTypeLineStrip = 3, kTypeTriangleList = 4,
                   kTypeTriangleFan = 6;
constexpr uint32_t kFillWireframe = 2;
constexpr uint32_t kEdgeFlagsAll = 0xFFFFFFFF;
constexpr uint32_t kIndexFormatNone = 3;
// The register that takes the base vertex: block 23, register 4.
constexpr uint32_t kBaseVertexHeader = MakeRegisterPacketHeader(1, 1, 23, 4);
static_assert(kBaseVertexHeader == 0x25005c10);
constexpr uint32_t kDrawPacketHeader = 0x08000001;
// The change-mask bits a replay draw tolerates: streams, vertex constants,
// pixel constants and indices.
constexpr uint32_t kReplayChanges = kChangeStreams | kChangeVertexConstants | kChangePixelConstants |
                                    kChangeIndices;
// The profile's flag word A bit that submits after every draw.
constexpr uint32_t kDrawProfileFlushBit = 0x80000000;

// The YUY2 four-character code.
constexpr uint32_t kFourCcYuy2 = hwFourCc("YUY2");

bool PointsOrLines(uint32_t cls)
{
    return cls <= 3 || cls == 9 || cls == 10;
}

uint32_t MinimumCount(uint32_t type)
{
    if (type == kTypePointList)
        return 1;
    if (type == kTypeLineList || type == kTypeLineStrip)
        return 2;
    return 3;
}

// A count formed from a primitive count, or E_INVALIDARG beyond 32 bits.
HRESULT CountOf(uint32_t type, uint32_t primitives, uint32_t *count)
{
    const uint64_t n = VertexCountOf(type, primitives);
    if (n > 0xFFFFFFFFu)
        return E_INVALIDARG;
    *count = uint32_t(n);
    return S_OK;
}

bool DrawsSuppressed(const HardwareDevice *hw)
{
    return hw->shadow && hw->shadow->draw.instanceCount == 0;
}

// Sets the draw kind (1 indexed, 0 not); a change looks the fetch program up again.
void SetDrawKind(HardwareDevice *hw, uint32_t kind)
{
    if (hw->st.drawKind != kind) {
        hw->st.drawKind = kind;
        hw->st.layoutChange |= kLayoutDrawKind;
    }
}

bool TargetIsYuy2(const HardwareDevice *hw)
{
    const HwResource *target = hw->shadow->renderTargets[0];
    return target && target->format == kFourCcYuy2;
}

uint32_t AppId(const HardwareDevice *hw)
{
    return ProfileId(hw);
}

bool IsYuy2Profile(uint32_t app)
{
    return app == 317 || app == 318 || app == 330;
}

// The application's scissor rectangle and test, kept while a draw uses
// its own (the first keeper wins: a snapped quad's draw may map it again).
void SaveApplicationScissor(HardwareDevice *hw)
{
    DrawTimeScissor &saved = hw->st.draw.videoScissor;
    if (saved.active)
        return;
    saved.active = 1;
    std::memcpy(saved.rect, hw->shadow->scissor, sizeof saved.rect);
    saved.enable = hw->shadow->renderStates[kRsScissorTestEnable];
}

// ---- The YUY2 work-around ----------------------------------------------------------

// Shader-token operands.
constexpr uint32_t TokDst(uint32_t type, uint32_t reg, uint32_t mask = 0xF)
{
    return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | mask << 16 | reg;
}
constexpr uint32_t TokSrc(uint32_t type, uint32_t reg, uint32_t swizzle = 0xE4)
{
    return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | swizzle << 16 | reg;
}
constexpr uint32_t TokDcl(uint32_t usage, uint32_t index)
{
    return 0x80000000u | index << 16 | usage;
}
constexpr uint32_t kTokTemp = 0, kTokInput = 1, kTokConst = 2, kTokTexture = 3, kTokRast = 4, kTokAttr = 5,
                   kTokOutTex = 6, kTokColourOut = 8, kTokSampler = 10;
constexpr uint32_t Yuy2Float(float f)
{
    return __builtin_bit_cast(uint32_t, f);
}

// The replacement vertex program: the position through the matrix in
// c0-c3, texture coordinate set 0 handed on (with the diffuse colour and a
// second set, so that the processor path's output vertex is x y z w, the
// colour, u0 v0, u1 v1: nine words).
const uint32_t kYuy2VertexShader[] = {
    0xFFFE0200,
    0x0200001F, TokDcl(0, 0), TokDst(kTokInput, 0),
    0x0200001F, TokDcl(5, 0), TokDst(kTokInput, 1),
    0x03000009, TokDst(kTokRast, 0, 1), TokSrc(kTokInput, 0), TokSrc(kTokConst, 0),
    0x03000009, TokDst(kTokRast, 0, 2), TokSrc(kTokInput, 0), TokSrc(kTokConst, 1),
    0x03000009, TokDst(kTokRast, 0, 4), TokSrc(kTokInput, 0), TokSrc(kTokConst, 2),
    0x03000009, TokDst(kTokRast, 0, 8), TokSrc(kTokInput, 0), TokSrc(kTokConst, 3),
    0x02000001, TokDst(kTokAttr, 0), TokSrc(kTokInput, 1),
    0x02000001, TokDst(kTokOutTex, 0, 3), TokSrc(kTokInput, 1),
    0x02000001, TokDst(kTokOutTex, 1, 3), TokSrc(kTokInput, 1),
    0x0000FFFF,
};

// The replacement pixel program: sampler 0's colour as BT.601 studio-range
// Y, U and V in red, green and blue, which a YUY2 target stores as its
// pixel pair's bytes (the even pixel gives the pair's chroma).
const uint32_t kYuy2PixelShader[] = {
    0xFFFF0200,
    0x05000051, TokDst(kTokConst, 28), Yuy2Float(0.256788f), Yuy2Float(0.504129f), Yuy2Float(0.097906f), 0,
    0x05000051, TokDst(kTokConst, 29), Yuy2Float(-0.148223f), Yuy2Float(-0.290993f), Yuy2Float(0.439216f), 0,
    0x05000051, TokDst(kTokConst, 30), Yuy2Float(0.439216f), Yuy2Float(-0.367788f), Yuy2Float(-0.071427f), 0,
    0x05000051, TokDst(kTokConst, 31), Yuy2Float(16.0f / 255), Yuy2Float(128.0f / 255), Yuy2Float(128.0f / 255), 0,
    0x0200001F, 0x80000000u, TokDst(kTokTexture, 0, 3),
    0x0200001F, 0x90000000u, TokDst(kTokSampler, 0),
    0x03000042, TokDst(kTokTemp, 0), TokSrc(kTokTexture, 0), TokSrc(kTokSampler, 0),
    0x03000008, TokDst(kTokTemp, 1, 1), TokSrc(kTokTemp, 0), TokSrc(kTokConst, 28),
    0x03000008, TokDst(kTokTemp, 1, 2), TokSrc(kTokTemp, 0), TokSrc(kTokConst, 29),
    0x03000008, TokDst(kTokTemp, 1, 4), TokSrc(kTokTemp, 0), TokSrc(kTokConst, 30),
    0x02000001, TokDst(kTokTemp, 1, 8), TokSrc(kTokTemp, 0),
    0x03000002, TokDst(kTokTemp, 1, 7), TokSrc(kTokTemp, 1), TokSrc(kTokConst, 31),
    0x02000001, TokDst(kTokColourOut, 0), TokSrc(kTokTemp, 1),
    0x0000FFFF,
};

// Set while the processor path draws the work-around's primitive: its draw
// comes back through DrawPrimitive (one device draws at a time in a process
// that uses the work-around).
bool g_yuy2Reentered = false;

constexpr uint32_t kRsAlphaBlend = 27, kRsSourceBlend = 19, kRsDestinationBlend = 20;
constexpr uint32_t kTssMagFilter = 16, kTssMinFilter = 17, kTssMipFilter = 18, kFilterPoint = 1;

void SetRenderStateThrough(HardwareDevice *hw, uint32_t state, uint32_t value)
{
    const D3DDDIARG_RENDERSTATE arg = {state, value};
    hwCall(hw, kHwSetRenderState, reinterpret_cast<HwWord>(&arg));
}

// The replacement programs, made once with the device's own shader methods.
HRESULT MakeYuy2Shaders(HardwareDevice *hw)
{
    void **made = hw->st.draw.yuy2Shaders;
    if (made[0] && made[1])
        return S_OK;
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs = {sizeof kYuy2VertexShader, nullptr};
    D3DDDIARG_CREATEPIXELSHADER ps = {sizeof kYuy2PixelShader, nullptr};
    HRESULT status = hwCall(hw, kHwCreateVertexShader, reinterpret_cast<HwWord>(&vs),
                            reinterpret_cast<HwWord>(kYuy2VertexShader));
    if (SUCCEEDED(status))
        status = hwCall(hw, kHwCreatePixelShader, reinterpret_cast<HwWord>(&ps),
                        reinterpret_cast<HwWord>(kYuy2PixelShader));
    if (FAILED(status) || !vs.ShaderHandle || !ps.ShaderHandle) {
        if (vs.ShaderHandle)
            hwCall(hw, kHwDeleteVertexShaderFunc, reinterpret_cast<HwWord>(vs.ShaderHandle));
        return FAILED(status) ? status : E_FAIL;
    }
    made[0] = vs.ShaderHandle;
    made[1] = ps.ShaderHandle;
    return S_OK;
}

// Profiles 317, 318 and 330 drawing into a YUY2 target: the draw's first
// primitive goes through the processor path with the replacement programs
// bound and blending off; the path's draw comes back here re-entered and
// is snapped to the pixel pairs. The application's blend states and
// programs come back after it; the processor path's result is returned.
HRESULT DrawYuy2WithReplacementShaders(HardwareDevice *hw, const D3DDDIARG_DRAWPRIMITIVE *arg)
{
    const auto *table = static_cast<const SwDrawCallbacks *>(hw->callbacks);
    if (!table || !table->forcedPrimitive)
        return E_FAIL;
    const HRESULT made = MakeYuy2Shaders(hw);
    if (FAILED(made))
        return made;
    void *const *shaders = hw->st.draw.yuy2Shaders;
    for (uint32_t stage = 0; stage < 3; stage++)
        for (uint32_t state : {kTssMagFilter, kTssMinFilter, kTssMipFilter}) {
            const D3DDDIARG_TEXTURESTAGESTATE point = {stage, state, kFilterPoint};
            hwCall(hw, kHwSetTextureStageState, reinterpret_cast<HwWord>(&point));
        }
    DeviceStateBlock *s = hw->shadow;
    const uint32_t blend = s->renderStates[kRsAlphaBlend], source = s->renderStates[kRsSourceBlend],
                   destination = s->renderStates[kRsDestinationBlend];
    HwShaderProgram *vertex = s->vertexShader, *pixel = s->pixelShader;
    hwCall(hw, kHwSetVertexShader, reinterpret_cast<HwWord>(shaders[0]));
    hwCall(hw, kHwSetPixelShader, reinterpret_cast<HwWord>(shaders[1]));
    SetRenderStateThrough(hw, kRsAlphaBlend, 0);
    hw->dirtyAll = 1;
    MarkStateBits(hw, SG_RENDER_TARGETS, 1);
    g_yuy2Reentered = true;
    const D3DDDIARG_DRAWPRIMITIVE one = {arg->PrimitiveType, arg->VStart, 1};
    const HRESULT status = table->forcedPrimitive(hw->device, &one, nullptr, 1);
    g_yuy2Reentered = false;
    SetRenderStateThrough(hw, kRsAlphaBlend, blend);
    SetRenderStateThrough(hw, kRsSourceBlend, source);
    SetRenderStateThrough(hw, kRsDestinationBlend, destination);
    hwCall(hw, kHwSetVertexShader, reinterpret_cast<HwWord>(vertex));
    hwCall(hw, kHwSetPixelShader, reinterpret_cast<HwWord>(pixel));
    return status;
}

// The processor path's first triangle in stream 0, its first vertex
// 'firstVertexBytes' past the stream's offset (nine words a vertex: x
// and y at words 0-1, texture coordinates at 5-6) becomes the half of a
// rectangle twice the size of its whole-pixel bounding box (edges on even
// pixels), with one texel per pixel, drawn under a scissor rectangle of
// the box for this draw. On profile 330 a buffer whose coordinates were not
// all 0 or 1 is flagged, so that the video scissor leaves its draws alone.
void SnapYuy2Quad(HardwareDevice *hw, uint64_t firstVertexBytes)
{
    DeviceStateBlock *s = hw->shadow;
    const D3D9Stream &stream = s->streams[0];
    HwResource *buffer = stream.buffer;
    const HwResource *target = s->renderTargets[0];
    constexpr uint32_t kVertexWords = 9;
    const uint32_t sub = s->renderTargetSubresources[0];
    if (!buffer || !target || sub >= target->record.subresourceCount || stream.stride < kVertexWords * 4)
        return;
    const uint64_t at = uint64_t(stream.offset) + firstVertexBytes;
    if (at + 2 * uint64_t(stream.stride) + kVertexWords * 4 > buffer->record.width)
        return;
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    lock.Flags = D3DDDILF_NOOVERWRITE;
    if (FAILED(hwCall(hw, kHwLock, reinterpret_cast<HwWord>(&lock))) || !lock.pSurfData)
        return;
    uint8_t *bytes = static_cast<uint8_t *>(lock.pSurfData) + at;
    float v[3][kVertexWords];
    for (uint32_t i = 0; i < 3; i++)
        std::memcpy(v[i], bytes + uint64_t(i) * stream.stride, sizeof v[i]);
    bool unitCoordinates = true;
    float lo[2] = {v[0][0], v[0][1]}, hi[2] = {v[0][0], v[0][1]};
    for (const auto &vertex : v) {
        for (uint32_t c = 0; c < 2; c++) {
            lo[c] = std::min(lo[c], vertex[c]);
            hi[c] = std::max(hi[c], vertex[c]);
            unitCoordinates = unitCoordinates && (vertex[5 + c] == 0.0f || vertex[5 + c] == 1.0f);
        }
    }
    // The box in whole pixels, its edges raised to even pixels.
    int32_t box[4];
    for (uint32_t c = 0; c < 2; c++) {
        const auto even = [](float f) {
            const float clamped = std::clamp(f, -16384.0f, 16384.0f);
            const int32_t p = int32_t(std::floor(clamped == clamped ? clamped : 0.0f));
            return (p & 1) ? p + 1 : p;
        };
        box[c] = even(lo[c]);
        box[2 + c] = even(hi[c]);
    }
    const CilSubresource &level = target->record.subresources[sub];
    const float width = float(level.width ? level.width : 1), height = float(level.height ? level.height : 1);
    const float corners[3][2] = {{float(box[0]), float(box[1])},
                                 {float(2 * box[2] - box[0]), float(box[1])},
                                 {float(box[0]), float(2 * box[3] - box[1])}};
    for (uint32_t i = 0; i < 3; i++) {
        float out[kVertexWords];
        std::memcpy(out, v[0], sizeof out);
        out[0] = corners[i][0];
        out[1] = corners[i][1];
        out[5] = (corners[i][0] + 0.5f) / width;
        out[6] = (corners[i][1] + 0.5f) / height;
        std::memcpy(bytes + uint64_t(i) * stream.stride, out, sizeof out);
    }
    const D3DDDIARG_UNLOCK unlock = {buffer, 0, 0};
    hwCall(hw, kHwUnlock, reinterpret_cast<HwWord>(&unlock));
    if (AppId(hw) == 330 && !unitCoordinates)
        buffer->snappedQuad = 1;
    SaveApplicationScissor(hw);
    std::memcpy(s->scissor, box, sizeof box);
    s->renderStates[kRsScissorTestEnable] = 1;
    MarkStateDirty(hw, StateMark(SG_SCISSOR));
}

// The processor path's unclipped triangles come back indexed, from the
// vertices it wrote in order.
void SnapReenteredIndexedDraw(HardwareDevice *hw, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *arg)
{
    if (!arg || !g_yuy2Reentered || !IsYuy2Profile(AppId(hw)) || !TargetIsYuy2(hw))
        return;
    g_yuy2Reentered = false;
    SnapYuy2Quad(hw, uint64_t(uint32_t(arg->BaseVertexOffset)) + uint64_t(arg->MinIndex) * hw->shadow->streams[0].stride);
}

// The YUY2 work-around at DrawPrimitive: *result holds the draw's result
// when the work-around drew it; false when the draw goes on (a draw the
// processor path brought back is snapped first).
bool Yuy2Replacement(HardwareDevice *hw, const D3DDDIARG_DRAWPRIMITIVE *arg, HRESULT *result)
{
    if (!IsYuy2Profile(AppId(hw)) || !TargetIsYuy2(hw))
        return false;
    if (g_yuy2Reentered) {
        g_yuy2Reentered = false;
        SnapYuy2Quad(hw, uint64_t(arg->VStart) * hw->shadow->streams[0].stride);
        return false;
    }
    if (arg->PrimitiveCount == 0 || DrawsSuppressed(hw))
        return false;
    *result = DrawYuy2WithReplacementShaders(hw, arg);
    return true;
}

// Profiles 188 and 189 hand one particular indexed draw (a 48-triangle list
// over 39 vertices with a square texture on sampler 0 and a stream 0 buffer
// of known size) to the processor path. True when the processor path drew
// it; a refusal leaves the draw to the hardware.
bool RouteProfileIndexedDraw(HardwareDevice *hw, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg, HRESULT *result)
{
    const uint32_t app = AppId(hw);
    if ((app != 188 && app != 189) || !ChipFlagsInclude(hw, 0x3030300))
        return false;
    const auto *table = static_cast<const SwDrawCallbacks *>(hw->callbacks);
    if (!table || !table->forcedIndexed || arg->PrimitiveType != kTypeTriangleList || arg->PrimitiveCount != 48 ||
        arg->NumVertices != 39)
        return false;
    const HwResource *texture = hw->shadow->textures[0];
    const HwResource *stream = hw->shadow->streams[0].buffer;
    if (!texture || !stream || texture->record.width != texture->record.height ||
        (texture->format != 21 && texture->format != hwFourCc("DXT1")))
        return false;
    const uint32_t side = texture->record.width, bytes = stream->record.width;
    const bool match = app == 188 ? (side == 1024 || side == 512 || side == 256) && bytes == 0x200000
                                  : side == 1024 && (bytes == 0x80000 || bytes == 0x200000 || bytes == 0x1000000);
    if (!match)
        return false;
    *result = table->forcedIndexed(hw->device, arg, 1);
    return SUCCEEDED(*result);
}

// ---- Video targets -----------------------------------------------------------------

// Flags of a surface's video record and of a texture's content record.
enum : uint32_t {
    kVideoRecordTracked = 0x10,
    kVideoRecordTracked2 = 0x20,
    kVideoRecordFrameReady = 0x40,
    kVideoRecordCopied = 0x200,
    kVideoRecordFrameNotValid = 0x4000,
    kVideoRecordTarget = 0x8000,
    kVideoRecordClearPending = 0x20000,
    kVideoRecordDecoded = 0x40000,
    kVideoRecordContentKnown = 0x100000,
};
// The flags a video texture hands to the target it is drawn into.
constexpr uint32_t kVideoFlagsToTarget317 = kVideoRecordTracked | kVideoRecordTracked2 | kVideoRecordFrameNotValid |
                                            kVideoRecordFrameReady | kVideoRecordDecoded;
constexpr uint32_t kVideoFlagsToTarget324 = kVideoRecordTracked | kVideoRecordTracked2 | kVideoRecordFrameNotValid;
// This device keeps no secure-playback path: its 60-frames option reads 0.
constexpr uint32_t kClinkCryptFake60Fps = 0;
// The black of a YUY2 surface (Y 16, U and V 128 in each pixel pair).
constexpr uint32_t kVideoBlackYuy2 = 0x80108010;
constexpr uint32_t kFormatCodeYuy2 = 69;

bool VideoProcessing(const HardwareDevice *hw)
{
    return hw->cil->videoProcessDevices != 0;
}

// The 1920 x 1080 frame of an overlay texture.
bool FullHdTexture(const HwResource *texture)
{
    return texture && texture->record.width == kOverlayContentWidth && texture->record.height == kOverlayContentHeight;
}

// The whole of render target 0 to black (its format's black); the result
// is not looked at: a target that cannot be cleared is drawn over as it is.
void ClearVideoTarget(HardwareDevice *hw)
{
    HwResource *target = hw->shadow->renderTargets[0];
    const uint32_t sub = hw->shadow->renderTargetSubresources[0];
    if (sub >= target->record.subresourceCount)
        return;
    const CilSubresource &level = target->record.subresources[sub];
    VideoFillRect fill = {&target->record, sub, 0, 0, int32_t(level.width), int32_t(level.height), {}};
    const uint32_t black = target->record.format == kFormatCodeYuy2 ? kVideoBlackYuy2 : 0;
    std::memcpy(fill.colour, &black, sizeof black);
    ClearSurfaceRect(hw->cil, &fill);
}

// A target whose clear is pending is cleared once, before its first draw.
void ClearVideoTargetIfPending(HardwareDevice *hw, HwResource *target)
{
    if ((target->videoFlags & (kVideoRecordTarget | kVideoRecordClearPending)) !=
        (kVideoRecordTarget | kVideoRecordClearPending))
        return;
    ClearVideoTarget(hw);
    target->videoFlags &= ~kVideoRecordClearPending;
}

// The scissor rectangle mapped from the 1920 x 1080 frame to the content
// box of the texture at sampler 0, while the draw lasts: the application's
// rectangle comes back after it (a second draw maps it again, not the
// mapped one).
void AdjustVideoScissor(HardwareDevice *hw)
{
    DeviceStateBlock *s = hw->shadow;
    HwResource *texture = s->textures[0];
    const HwResource *stream = s->streams[0].buffer;
    if (!FullHdTexture(texture) || !(texture->videoFlags & kVideoRecordContentKnown) ||
        (stream && stream->snappedQuad))
        return;
    const uint32_t *box = hwContentBox(texture);
    SaveApplicationScissor(hw);
    const int64_t width = int64_t(s->scissor[2]) - s->scissor[0], height = int64_t(s->scissor[3]) - s->scissor[1];
    const int64_t left = s->scissor[0] + int64_t(box[0]) * width / kOverlayContentWidth;
    const int64_t top = s->scissor[1] + int64_t(box[1]) * height / kOverlayContentHeight;
    const int64_t right = left + (int64_t(box[2]) - box[0]) * width / kOverlayContentWidth;
    const int64_t bottom = top + (int64_t(box[3]) - box[1]) * height / kOverlayContentHeight;
    auto fit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    s->scissor[0] = fit(left), s->scissor[1] = fit(top), s->scissor[2] = fit(right), s->scissor[3] = fit(bottom);
    s->renderStates[kRsScissorTestEnable] = 1;
    MarkStateDirty(hw, StateMark(SG_SCISSOR));
}

// The application's scissor rectangle and test back after a draw that
// mapped them.
void RestoreVideoScissor(HardwareDevice *hw)
{
    DrawTimeScissor &saved = hw->st.draw.videoScissor;
    if (!saved.active)
        return;
    saved.active = 0;
    std::memcpy(hw->shadow->scissor, saved.rect, sizeof saved.rect);
    hw->shadow->renderStates[kRsScissorTestEnable] = saved.enable;
    MarkStateDirty(hw, StateMark(SG_SCISSOR));
}

// Profiles 317 and 318 in video processing, render target 0 a video target.
// True when the draw is skipped.
bool VideoTarget317(HardwareDevice *hw, HwResource *target)
{
    if (kClinkCryptFake60Fps && (target->videoFlags & kVideoRecordFrameNotValid))
        return true;
    HwResource *texture = hw->shadow->textures[0];
    if (!texture) {
        // Nothing to show yet: every ring surface is cleared before its next draw.
        for (void *surface : hw->cil->wrapRing)
            if (surface)
                static_cast<HwResource *>(surface)->videoFlags |= kVideoRecordClearPending;
        return true;
    }
    if (FullHdTexture(texture) && (texture->videoFlags & kVideoRecordTracked)) {
        target->videoFlags = (target->videoFlags | (texture->videoFlags & kVideoFlagsToTarget317) | kVideoRecordCopied) &
                             ~kVideoRecordClearPending;
        return false;
    }
    ClearVideoTargetIfPending(hw, target);
    return false;
}

// The video work-arounds on render target 0: true when the draw is skipped.
bool VideoTargetWorkarounds(HardwareDevice *hw)
{
    HwResource *target = hw->shadow->renderTargets[0];
    if (!target)
        return false;
    if (Options(hw).QxGDW_VIDEO_SkipDrawOnVPRT &&
        ((target->record.miscFlags & kHwResourceVideoSurface) || hw->cil->videoProcessDevices))
        return true;
    HwResource *texture = hw->shadow->textures[0];
    switch (AppId(hw)) {
    case 317:
    case 318:
        if (VideoProcessing(hw) && (target->videoFlags & kVideoRecordTarget))
            return VideoTarget317(hw, target);
        return false;
    case 330:
        ClearVideoTargetIfPending(hw, target);
        if (Options(hw).QxGDW_VIDEO_SetScissorOnVPRT) {
            if (FullHdTexture(texture) && (texture->videoFlags & kVideoRecordContentKnown)) {
                const uint32_t *box = hwContentBox(texture);
                if (box[2] <= box[0] || box[3] <= box[1])
                    return true;
            }
            AdjustVideoScissor(hw);
        }
        return false;
    case 299:
        ClearVideoTargetIfPending(hw, target);
        return false;
    case 324:
        if (!VideoStateEntry(&target->record, 0) || !texture || !(texture->videoFlags & kVideoRecordTracked))
            return false;
        target->videoFlags |= texture->videoFlags & kVideoFlagsToTarget324;
        if (texture->videoFlags & kVideoRecordFrameNotValid)
            return true;
        ClearVideoTargetIfPending(hw, target);
        return false;
    default:
        return false;
    }
}

// The z range changed since the last draw: the common layer's depth-range
// surface takes the new pair. Its outcome is not looked at.
void ZRangeChanged(HardwareDevice *hw)
{
    CilDepthRangeRequest request = {};
    request.minDepth = hw->shadow->zRange[0];
    request.maxDepth = hw->shadow->zRange[1];
    resUpdateDepthRangeSurface(&request, hw->cil);
}

// Depth textures the pixel program samples that were rendered with
// multisampling: the texture unit takes their common mode, the others are
// resolved into their staging copies, whose slots are bound again. The
// slots looked at are those the compiled shader declares and those the
// program's own masks name.
void PrepareStageTextures(HardwareDevice *hw)
{
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    if (!pixel)
        return;
    HwStageRecord &stage = hw->pixelStage;
    CilDepthTextureSlots slots = {};
    slots.views = stage.views;
    if (pixel->shader)
        for (uint32_t g = 0; g < 4; g++)
            slots.shaderMasks[0][g] = pixel->shader->declaredSlots[g];
    slots.shaderMasks[1][0] = pixel->textureSlots | pixel->usedSlots;
    uint32_t resolved[4] = {};
    bool any = false;
    for (uint32_t g = 0; g < 4; g++)
        for (uint32_t m = slots.shaderMasks[0][g] | slots.shaderMasks[1][g]; m; m &= m - 1) {
            const uint32_t i = g * 32 + uint32_t(__builtin_ctz(m));
            if (const CilView *v = stage.views[i]; v && v->resource) {
                slots.stageMask[g] |= 1u << (i % 32);
                resolved[g] |= (v->resource->state & kResStateDepthResolved) ? 1u << (i % 32) : 0;
                any = any || (v->resource->state & kResStateDepthUnresolved);
            }
        }
    if (!any)
        return;
    const HwResource *depth = hw->shadow->depthStencil;
    const uint32_t mode = depth && depth->record.depthSide ? depth->record.depthSide->tagMode : 0;
    resResolveDepthTextures(hw->cil, &slots, mode);
    // A slot that now reads its staging copy, or no longer does, takes its
    // descriptors again.
    for (uint32_t g = 0; g < 4; g++)
        for (uint32_t m = slots.stageMask[g]; m; m &= m - 1) {
            const uint32_t bit = uint32_t(__builtin_ctz(m));
            const bool now = (stage.views[g * 32 + bit]->resource->state & kResStateDepthResolved) != 0;
            if (now == ((resolved[g] >> bit & 1) != 0))
                continue;
            if (g == 0)
                stage.descriptorRefresh |= 1u << bit;
            else
                stage.descriptorRefreshHigh[g - 1] |= 1u << bit;
        }
}

void EmitQuerySample(HardwareDevice *, uint32_t)
{
    QX_NOT_BUILT("cilEmitQuerySample");
}

// The counter blocks armed for this side of the draw (0 before, 1 after)
// are sampled and disarmed.
void EmitCounterSamples(HardwareDevice *hw, uint32_t after)
{
    if (CilCounterQuery *&query = hw->counterSampleRequests[after]) {
        perfSampleCounters(hw->cil, &hw->counters, query, &hw->cmdCursor);
        query = nullptr;
    }
    if (CilCounterQuery *&query = hw->counterSampleRequests[2 + after]) {
        perfSampleEuCounters(hw->cil, &hw->counters, query, &hw->cmdCursor);
        query = nullptr;
    }
}

// The draw-time register block of a fresh command buffer: the binding
// packets of the GPU context's slot table.
HRESULT EmitDrawState(HardwareDevice *hw, __CmContext *context)
{
    return cilEmitDrawState(context->slotTable, hw->cil, &hw->cmdCursor);
}

// A pixel slot switched between a texture's own view and its companion's:
// its descriptor is uploaded again and its binding marked.
void SwitchCompanionSlot(HardwareDevice *hw, uint32_t slot, CilView *view)
{
    hw->pixelStage.views[slot] = view;
    hw->pixelStage.descriptorRefresh |= 1u << slot;
    MarkStateDirty(hw, SG_TEXTURE_BINDING, slot);
}

// Makes or refreshes a texture's companion; *rendered is set when the
// compression pass was asked to draw it (a new or a stale companion).
HRESULT RenderCompanion(HardwareDevice *hw, CilResource *texture, CilView *view, bool *rendered)
{
    if (!texture->textureCompressCopy || texture->textureCompressDirty)
        *rendered = true;
    return cilUpdateCompanion(texture, view, hw->cil);
}

// With GPU-compressed companions on: each sampler the pixel program reads
// takes its texture's companion view while the companion is current, and
// its own view back when the companion goes stale and cannot be refreshed
// yet (or the new program no longer reads the sampler).
void RefreshCompressedTextureBindings(HardwareDevice *hw)
{
    HwStageRecord &stage = hw->pixelStage;
    const HwShaderProgram *program = stage.program;
    if (!program)
        return;
    const uint32_t now = hw->presentFrameCount;
    const uint32_t candidates = program->textureSlots & ((1u << kPixelSamplers) - 1);
    uint32_t handled = 0;
    bool rendered = false;
    for (uint32_t s = 0; s < kPixelSamplers; s++) {
        CilView *view = stage.views[s];
        if (!(candidates >> s & 1) || !view || !view->resource)
            continue;
        if (view->isCompanionView) {
            CilView *own = view->replacedView;
            CilResource *texture = own ? own->resource : nullptr;
            if (!texture)
                continue;
            if (texture->textureCompressDirty &&
                (FAILED(cilCompanionRefreshDue(now, texture)) || FAILED(RenderCompanion(hw, texture, own, &rendered))))
                SwitchCompanionSlot(hw, s, own);
            else
                texture->textureCompressTime = now;
            handled |= 1u << s;
            continue;
        }
        CilResource *texture = view->resource;
        if (SUCCEEDED(cilCompanionEligible(now, texture)) && SUCCEEDED(RenderCompanion(hw, texture, view, &rendered)) &&
            view->companionView) {
            texture->textureCompressTime = now;
            SwitchCompanionSlot(hw, s, view->companionView);
            handled |= 1u << s;
        }
    }
    // A new program gives back the own view of every other sampler it uses.
    if (hw->st.pixelChange[0] & kPixelChangeShader) {
        const uint32_t used = program->usedSlots & ~handled & ((1u << kPixelSamplers) - 1);
        for (uint32_t s = 0; s < kPixelSamplers; s++) {
            CilView *view = stage.views[s];
            if ((used >> s & 1) && view && view->isCompanionView && view->replacedView)
                SwitchCompanionSlot(hw, s, view->replacedView);
        }
    }
    // The compression draws set the engine's targets, viewport, programs
    // and textures for themselves: the draw writes its own state again.
    if (rendered)
        MarkAllStateDirty(hw);
}

// The bound targets' views packed from the first, the depth surface's view,
// and whether the depth surface's companion is to be left as it is.
void MatchTargetMultisample(HardwareDevice *hw, bool depthInUse)
{
    const DeviceStateBlock *s = hw->shadow;
    CilTargetSet set = {};
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const HwResource *target = s->renderTargets[t];
        const uint32_t sub = s->renderTargetSubresources[t];
        if (target && target->targetViews && sub < target->record.subresourceCount && target->targetViews[sub])
            set.colorViews[set.colorCount++] = static_cast<CilView *>(target->targetViews[sub]);
    }
    set.depthView = s->depthStencil ? static_cast<CilView *>(s->depthStencil->depthView) : nullptr;
    set.flags = depthInUse ? 0u : uint32_t(kTargetSetKeepDepth);
    if (set.colorCount || set.depthView)
        resMatchTargetMultisample(hw->cil, &set);
}

// ---- HwDraw's steps ------------------------------------------------------------------

bool DepthInUse(const HardwareDevice *hw)
{
    const DeviceStateBlock *s = hw->shadow;
    const HwResource *depth = s->depthStencil;
    if (!depth)
        return false;
    return s->renderStates[kRsZEnable] ||
           ((depth->formatFlags & kHwFormatSecondPlane) && (s->renderStates[kRsStencilEnable] & 1));
}

// The multisample companions of the bound targets.
void MultisampleCompanions(HardwareDevice *hw)
{
    DeviceStateBlock *s = hw->shadow;
    HwStateTracking &st = hw->st;
    const bool inUse = DepthInUse(hw);
    const bool changed = inUse != (st.draw.depthInUse != 0);
    st.draw.depthInUse = inUse;
    if (!Options(hw).QxGDW_D3D_MultiSampleCount)
        return;
    if ((st.changeMask & (kChangeRenderTarget | kChangeDepthStencil)) || changed) {
        bool any = s->depthStencil != nullptr;
        for (const HwResource *target : s->renderTargets)
            any = any || target;
        if (any)
            MatchTargetMultisample(hw, inUse);
    }
    bool marked = false;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        HwResource *target = s->renderTargets[t];
        const uint32_t sub = s->renderTargetSubresources[t];
        if (!target || !target->targetViews || sub >= target->record.subresourceCount || !target->targetViews[sub])
            continue;
        CilView *view = static_cast<CilView *>(target->targetViews[sub]);
        if (view->flags & 0x1000) {
            view->flags &= ~0x1000u;
            MarkStateDirty(hw, SG_RENDER_TARGETS, t);
            marked = true;
        }
    }
    if (HwResource *depth = s->depthStencil; depth && depth->depthView) {
        CilView *view = static_cast<CilView *>(depth->depthView);
        if (view->flags & 0x2) {
            view->flags &= ~0x2u;
            MarkStateDirty(hw, StateMark(SG_RENDER_TARGETS));
            marked = true;
        }
    }
    if (marked)
        st.drawFlags.targetSync = 1;
}

// The draw rectangle of the cross-GPU target checks: the viewport
// clamped at the origin, narrowed to the scissor rectangle while the
// scissor test is on.
void DrawRectangle(const HardwareDevice *hw, int32_t rect[4])
{
    const DeviceStateBlock *s = hw->shadow;
    const int64_t x = int32_t(s->viewport[0]), y = int32_t(s->viewport[1]);
    const int64_t right = x + s->viewport[2], bottom = y + s->viewport[3];
    rect[0] = int32_t(x < 0 ? 0 : x);
    rect[1] = int32_t(y < 0 ? 0 : y);
    rect[2] = int32_t(right < 1 ? 0 : right > INT32_MAX ? INT32_MAX : right);
    rect[3] = int32_t(bottom < 1 ? 0 : bottom > INT32_MAX ? INT32_MAX : bottom);
    if (s->renderStates[kRsScissorTestEnable]) {
        rect[0] = std::max(rect[0], s->scissor[0]);
        rect[1] = std::max(rect[1], s->scissor[1]);
        rect[2] = std::min(rect[2], s->scissor[2]);
        rect[3] = std::min(rect[3], s->scissor[3]);
    }
}

void MultiGpuPreparation(HardwareDevice *hw)
{
    if (!hw->multiGpuMode)
        return;
    uint32_t mask = Cm(hw)->targetMask;
    if (hw->st.force) {
        MarkAllStateDirty(hw);
        mask = 0;
    }
    ResolveStageTexturesAcrossGpus(hw, mask);
    if (hw->st.draw.rectangleRequest) {
        hw->st.draw.rectangleRequest = 0;
        int32_t rect[4];
        DrawRectangle(hw, rect);
        SyncDrawTargetsAcrossGpus(hw, rect);
    }
}

// A change of primitive type; a change between points or lines
// and triangles re-marks the three depth-bias groups.
void PrimitiveChange(HardwareDevice *hw, uint32_t type)
{
    HwStateTracking &st = hw->st;
    DeviceStateBlock *s = hw->shadow;
    if (type == s->draw.primitiveType && !st.force)
        return;
    MarkStateDirty(hw, StateMark(SG_PRIMITIVE_CLASS));
    s->draw.primitiveType = type;
    const uint32_t cls = PrimitiveClassOf(type);
    if (PointsOrLines(cls) != PointsOrLines(st.primitiveClass) || st.force) {
        MarkStateDirty(hw, StateMark(SG_SLOPE_SCALE_BIAS));
        MarkStateDirty(hw, StateMark(SG_DEPTH_BIAS));
        MarkStateDirty(hw, StateMark(SG_ZBIAS));
    }
    st.primitiveClass = cls;
}

// The staging area is given up: the references it recorded go, the
// context's patch base is its buffer again and the span pointers clear.
void ResetStagingArea(HardwareDevice *hw)
{
    if (__CmContext *context = cmCurrentContext(Cm(hw))) {
        if (hw->cmdDirect) {
            context->patchCount = context->patchMark;
            context->allocationUsed = context->allocationMark;
        }
        context->patchBase = context->bufferStart;
    }
    hw->cmdDirect = hw->cmdCursor = nullptr;
}

bool HasProgram(const HwStageRecord &stage)
{
    return stage.program && stage.program->variant;
}

// Reserve room for the staged words, the base-vertex and draw
// packets and the margin, and copy the staged words there.
HRESULT ReserveAndCopy(HardwareDevice *hw, uint32_t extra)
{
    __CilDevice *cil = hw->cil;
    const uint32_t margin = Options(hw).QxGDW_BridgeTimeStamp ? kDrawMarginTimeStampDwords : kDrawMarginDwords;
    uint64_t staged = uint64_t(hw->cmdCursor - hw->cmdDirect);
    __CmContext *context = cmCurrentContext(Cm(hw));
    if (!context)
        return E_FAIL;
    // The armed after-draw counter samples take their own room beside the margin.
    const uint32_t sample = (hw->counterSampleRequests[1] ? kCilCounterSampleDwords : 0) +
                            (hw->counterSampleRequests[3] ? kCilCounterSampleDwords : 0);
    const bool fresh = context->reemit[0] != 0;
    context->reemit[0] = 0;
    if (fresh || uint64_t(context->remaining) < uint64_t(extra) + staged + 5 + margin + sample) {
        const HRESULT status = EmitDrawState(hw, context);
        if (FAILED(status))
            return status;
        hw->pixelStage.descriptorRefresh = 0xFFFF;
        hw->vertexStage.descriptorRefresh = 15;
        if (HasProgram(hw->vertexStage))
            cilUploadStageDescriptors(cil, &hw->vertexStage, &hw->cmdCursor);
        if (HasProgram(hw->pixelStage))
            cilUploadStageDescriptors(cil, &hw->pixelStage, &hw->cmdCursor);
        staged = uint64_t(hw->cmdCursor - hw->cmdDirect);
    }
    // What validation staged must lie inside the staging area.
    if (hw->cmdCursor < hw->cmdDirect || staged > context->sideBufferDwords || staged > kCmSideBufferDwords)
        return E_FAIL;
    const uint32_t n = uint32_t(staged);
    hw->st.draw.stagedDwords = n;
    const uint32_t *staging = hw->cmdDirect;
    const HRESULT status = BeginHwCommands(hw, margin + sample + extra + n + 5);
    if (FAILED(status))
        return status;
    std::memcpy(hw->cmdCursor, staging, size_t(n) * 4);
    hw->cmdCursor += n;
    hw->cmdDirect = nullptr;
    return S_OK;
}

void WritePerDrawCounter(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    Put(hw, Chip14(hw) ? 0x43005801 : 0x43000001);
    Put(hw, 0);
    Put(hw, uint32_t(st.draw.serial));
    Put(hw, 0);
    st.draw.serial++;
}

} // namespace

// ---- Tables ------------------------------------------------------------------------

uint32_t PrimitiveClassOf(uint32_t type)
{
    return type >= 1 && type <= 6 ? type : 0;
}

uint64_t VertexCountOf(uint32_t type, uint32_t n)
{
    switch (type) {
    case 1:
        return n;
    case 2:
        return uint64_t(n) * 2;
    case 3:
        return uint64_t(n) + 1;
    case 4:
        return uint64_t(n) * 3;
    case 5:
    case 6:
        return uint64_t(n) + 2;
    default:
        return 0;
    }
}

uint32_t DrawPacketExtraDwords(uint32_t indexFormat, uint32_t count, uint32_t edgeFlags)
{
    switch (indexFormat) {
    case 1:
        return uint32_t((uint64_t(count) + 4) / 2 + (uint64_t(count) + 65535) / 65532);
    case 2:
        return uint32_t(count + (uint64_t(count) + 65531) / 65532);
    case 3:
        return edgeFlags ? 5 : 4;
    case 5:
    case 6:
        return 5;
    default:
        return 0;
    }
}

bool RectsOverlap(const int32_t a[4], const int32_t b[4])
{
    const int64_t width = int64_t(a[2]) - a[0] + (int64_t(b[2]) - b[0]);
    const int64_t height = int64_t(a[3]) - a[1] + (int64_t(b[3]) - b[1]);
    const int64_t spanX = int64_t(std::max(a[2], b[2])) - std::min(a[0], b[0]);
    const int64_t spanY = int64_t(std::max(a[3], b[3])) - std::min(a[1], b[1]);
    return spanX < width && spanY < height;
}

// ---- The replay validation ----------------------------------------------------------

HRESULT RefreshVertexStage(HardwareDevice *hw)
{
    HwStageRecord &stage = hw->vertexStage;
    if (!stage.program || !stage.program->variant)
        return S_OK;
    const HRESULT status = RefreshVariantConstants(hw, &stage);
    if (FAILED(status))
        return status;
    UploadStageConstants(hw, &stage);
    cilUploadStageDescriptors(hw->cil, &stage, &hw->cmdCursor);
    return S_OK;
}

HRESULT ValidateRepeatDraw(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    if (!hw->shadow)
        return S_OK;
    if (!hw->cilCreated || !hw->cmdCursor)
        return E_FAIL;
    BeginDrawShaderBinding(hw);
    if (cil->fences.pendingFenceMask)
        engEmitPendingFences(cil, &hw->cmdCursor);
    cil->drawSyncRequest = 0;
    if (hw->dirtyAll)
        RunDirtyGroups(hw, kStateEmissionTable);
    HRESULT status = EmitVertexFetchProgram(hw);
    if (SUCCEEDED(status))
        status = RefreshVertexStage(hw);
    if (FAILED(status))
        return status;
    HwStageRecord &pixel = hw->pixelStage;
    if (pixel.program && pixel.program->variant) {
        UploadStageConstants(hw, &pixel);
        cilUploadStageDescriptors(cil, &pixel, &hw->cmdCursor);
    }
    // A replay writes the multisampled targets as well: what a resolve
    // since the last draw expanded must be resolved again after it.
    if (cil->multisampledTargets)
        resMarkTargetsWritten(cil);
    FinishDrawState(hw);
    return S_OK;
}

// ---- HwDraw ----------------------------------------------------------------------

namespace
{

HRESULT DrawWithState(HardwareDevice *hw, uint32_t type, uint32_t count, uint32_t startIndex, uint32_t baseVertex,
                      uint32_t indexed, uint32_t offsetMode, uint32_t edgeFlags)
{
    DeviceStateBlock *s = hw->shadow;
    if (!s)
        return S_OK; // a device without runtime callbacks never draws
    if (!hw->cilCreated)
        return E_FAIL;
    __CilDevice *cil = hw->cil;
    HwStateTracking &st = hw->st;
    const CilRegOptions &o = Options(hw);
    const uint32_t app = AppId(hw);

    MultisampleCompanions(hw);
    if (VideoTargetWorkarounds(hw))
        return S_OK;
    if (app == 127 && s->renderStates[kRsDitherEnable] == 1 && s->renderStates[kRsAlphaBlendEnable]) {
        s->renderStates[kRsDitherEnable] = 0;
        MarkStateDirty(hw, StateMark(SG_DITHER));
    }
    const bool replay = o.QxGDW_Fast_State_Update && !(st.changeMask & ~kReplayChanges) &&
                        type == s->draw.primitiveType && !st.force && st.targetsPassSerial == cil->passSerial;
    if (count < MinimumCount(type))
        return 1;
    // Without a vertex program there is nothing to draw with: nothing is
    // written and every mark stays for the next draw.
    if (!s->vertexShader)
        return E_FAIL;
    st.draw.replay = replay;

    if (!replay) {
        if (st.drawFlags.zRangeChanged)
            ZRangeChanged(hw);
        MultiGpuPreparation(hw);
        PrepareStageTextures(hw);
        if (hw->multiGpuMode && app != 91)
            ResolveShaderTexturesAcrossGpus(hw);
        if (o.QxGDW_D3D_TextureCompress)
            RefreshCompressedTextureBindings(hw);
        PrimitiveChange(hw, type);
    }

    // Offsets: in offset mode 1 the start goes into stream 0's offset.
    D3D9DrawWords &draw = s->draw;
    const bool modeChanged = draw.offsetMode != offsetMode;
    const bool baseChanged = draw.baseVertex != baseVertex;
    if (baseChanged || modeChanged || draw.indexed != indexed) {
        if (offsetMode == 1 || modeChanged)
            MarkStateDirty(hw, StateMark(SG_STREAM_OFFSETS));
        draw.offsetStart = offsetMode == 1 ? baseVertex : 0;
    }
    draw.indexed = indexed;
    draw.offsetMode = offsetMode;
    draw.startIndex = startIndex;
    draw.count = count;
    const uint32_t indexFormat = indexed && s->indices.buffer ? st.indexFormat : kIndexFormatNone;
    draw.indexFormat = indexFormat;

    HRESULT status = BeginHwDirect(hw);
    bool open = SUCCEEDED(status);
    if (open) {
        // A fresh command buffer carries the targets' format, pitch and
        // extent again: the kernel takes a target's reach only from the
        // buffer that draws to it. A draw after an internal pass (a clear,
        // an expansion, a blit) emits the whole state again: the pass left
        // its own surfaces, depth, stencil and blend state in the engine.
        if (hw->st.targetsPassSerial != cil->passSerial)
            MarkAllStateDirty(hw);
        else if (__CmContext *context = cmCurrentContext(Cm(hw));
                 context && (context->reemit[0] || !context->headerWritten))
            MarkStateBits(hw, SG_RENDER_TARGETS, 0xF);
        hw->st.targetsPassSerial = cil->passSerial;
        if (o.QxGDW_FlushPipePerDraw == 1 || (o.QxGDW_FlushPipePerDraw == 0x40000000 && !replay))
            cilWriteBatchStart(cil, &hw->cmdCursor);
        EmitCounterSamples(hw, 0);
        EmitQuerySample(hw, 0);
        status = replay ? ValidateRepeatDraw(hw) : ValidateDrawState(hw);
    }
    if (SUCCEEDED(status))
        status = ReserveAndCopy(hw, DrawPacketExtraDwords(indexFormat, count, edgeFlags));
    if (SUCCEEDED(status)) {
        if ((offsetMode == 0 && baseChanged) || modeChanged) {
            Put(hw, kBaseVertexHeader);
            Put(hw, offsetMode == 1 ? 0 : baseVertex);
        }
        draw.baseVertex = baseVertex;
        EmitChipImageCapture(hw);
        if (o.QxGDW_BridgeTimeStamp)
            cilEmitTimeStamp(cil, indexed ? type : type + 7, &hw->cmdCursor);

        const uint32_t cls = PrimitiveClassOf(type);
        const bool flat = s->renderStates[kRsShadeMode] == 1;
        Put(hw, kDrawPacketHeader | (cls % 16) << 22 | (edgeFlags != 0 ? 1u : 0) << 5 | (indexFormat % 8) << 2 |
                    (flat ? 1u : 0) << 1);
        const uint32_t stride = s->indices.stride == 4 ? 4 : 2;
        Put(hw, edgeFlags ? ~edgeFlags : indexed && offsetMode == 1 ? startIndex / stride : startIndex);
        Put(hw, count);
        Put(hw, indexed ? draw.instanceCount : 1);
        // The after-draw samples follow the draw, so that the pair spans it.
        EmitCounterSamples(hw, 1);
        EmitQuerySample(hw, 1);
        if (o.QxGDW_SendPerDrawCounter)
            WritePerDrawCounter(hw);
        RestoreDrawTimeWorkarounds(hw);
        status = EndHwCommands(hw);
        ResetStagingArea(hw);
        if (o.QxGDW_BridgeTimeStamp)
            cilRecordTimeStamp(cil, cmCurrentContext(Cm(hw)));
        if (o.QxGDW_KickOffPerDraw)
            cmFlushAll(Cm(hw));
        if (o.QxGDW_WaitChipIdlePerDraw)
            cilFlushAllGpus(cil);
        DumpChipImage(hw);
        if (ProfileFlags(hw, 1) & kDrawProfileFlushBit)
            cmFlushAll(Cm(hw));
    } else {
        // What was staged is given up; the groups it emitted are marked
        // again, so that the next draw writes them.
        if (hw->cmdBegin) {
            hw->cmdCursor = hw->cmdBegin;
            EndHwCommands(hw);
        }
        if (open) {
            ResetStagingArea(hw);
            RestoreDrawTimeWorkarounds(hw);
            MarkAllStateDirty(hw);
        }
    }

    if (hw->multiGpuMode)
        RecordCrossGpuUse(hw);
    if (SUCCEEDED(status))
        st.changeMask = 0;
    if (o.VoVID_UzudovAredodiViruzo && s->vertexShader && s->vertexShader->stereoConstant &&
        s->vertexShader->stereoConstant < kFloatConstants)
        MarkConstantsDirty(2, s->vertexShader->stereoConstant - 1, &s->vertexConstants.floatDirty);
    hw->device->drawNumber++;
    return status;
}

} // namespace

HRESULT HwDraw(HardwareDevice *hw, uint32_t type, uint32_t count, uint32_t startIndex, uint32_t baseVertex,
               uint32_t indexed, uint32_t offsetMode, uint32_t edgeFlags)
{
    const HRESULT status = DrawWithState(hw, type, count, startIndex, baseVertex, indexed, offsetMode, edgeFlags);
    RestoreVideoScissor(hw);
    return status;
}

// ---- Slot methods ------------------------------------------------------------------

namespace
{

// The two indexed methods: the index count, then HwDraw unless there is
// nothing to draw.
template <typename Arg>
HRESULT DrawIndexed(HardwareDevice *hw, const Arg *arg, uint32_t start, uint32_t base, uint32_t offsetMode)
{
    if (!arg)
        return E_INVALIDARG;
    if (!hw->shadow)
        return S_OK;
    uint32_t count = 0;
    if (FAILED(CountOf(arg->PrimitiveType, arg->PrimitiveCount, &count)))
        return E_INVALIDARG;
    if (arg->PrimitiveCount == 0 || DrawsSuppressed(hw))
        return S_OK;
    return HwDraw(hw, arg->PrimitiveType, count, start, base, 1, offsetMode, 0);
}

} // namespace

HRESULT HwDrawPrimitive_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_DRAWPRIMITIVE *>(a);
    const auto *flagBuffer = reinterpret_cast<const uint32_t *>(b);
    DeviceStateBlock *s = hw->shadow;
    if (!arg)
        return E_INVALIDARG;
    if (!s)
        return S_OK;
    HRESULT replaced = S_OK;
    if (Yuy2Replacement(hw, arg, &replaced))
        return replaced;
    SetDrawKind(hw, 0);
    if (arg->PrimitiveCount == 0 || DrawsSuppressed(hw))
        return S_OK;
    uint32_t count = 0;
    if (FAILED(CountOf(arg->PrimitiveType, arg->PrimitiveCount, &count)))
        return E_INVALIDARG;
    uint32_t edgeFlags = 0;
    if (flagBuffer && arg->PrimitiveType == kTypeTriangleFan && s->renderStates[kRsFillMode] == kFillWireframe &&
        flagBuffer[0] != kEdgeFlagsAll)
        edgeFlags = flagBuffer[0];
    if (!flagBuffer)
        return HwDraw(hw, arg->PrimitiveType, count, 0, arg->VStart, 0, 0, 0);
    // With a flag buffer the first vertex travels in stream 0's offset,
    // which counts bytes.
    const uint64_t offset = uint64_t(arg->VStart) * s->streams[0].stride;
    if (offset > 0xFFFFFFFFu)
        return E_INVALIDARG;
    return HwDraw(hw, arg->PrimitiveType, count, 0, uint32_t(offset), 0, 1, edgeFlags);
}

HRESULT HwDrawIndexedPrimitive_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE *>(a);
    if (arg && hw->shadow) {
        HRESULT routed = S_OK;
        if (RouteProfileIndexedDraw(hw, arg, &routed))
            return routed;
        SetDrawKind(hw, 1);
    }
    return DrawIndexed(hw, arg, arg ? arg->StartIndex : 0, arg ? uint32_t(arg->BaseVertexIndex) : 0, 0);
}

HRESULT HwDrawPrimitive2_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_DRAWPRIMITIVE2 *>(a);
    DeviceStateBlock *s = hw->shadow;
    if (!arg)
        return E_INVALIDARG;
    if (!s)
        return S_OK;
    uint32_t count = 0;
    if (FAILED(CountOf(arg->PrimitiveType, arg->PrimitiveCount, &count)))
        return E_INVALIDARG;
    if (arg->PrimitiveCount == 0 || DrawsSuppressed(hw))
        return S_OK;
    if (IsYuy2Profile(AppId(hw)) && TargetIsYuy2(hw) && s->streams[0].stride) {
        const D3DDDIARG_DRAWPRIMITIVE draw = {arg->PrimitiveType, arg->FirstVertexOffset / s->streams[0].stride,
                                              arg->PrimitiveCount};
        HwDrawPrimitive_(hw, reinterpret_cast<HwWord>(&draw), 0, 0, 0);
        return S_OK;
    }
    return HwDraw(hw, arg->PrimitiveType, count, 0, arg->FirstVertexOffset, 0, 1, 0);
}

HRESULT HwDrawIndexedPrimitive2_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *>(a);
    if (hw->shadow)
        SnapReenteredIndexedDraw(hw, arg);
    return DrawIndexed(hw, arg, arg ? arg->StartIndexOffset : 0, arg ? uint32_t(arg->BaseVertexOffset) : 0, 1);
}

// ---- ComposeRects' command block ---------------------------------------------------

void EmitComposeRectsBlock(HardwareDevice *hw, void *destinationAllocation)
{
    CilAllocRecord &internal = hw->st.draw.composeRects;
    if (!internal.handle) {
        __CilAllocRequest request = {};
        request.target = &internal;
        request.size = 0x4000;
        request.allocKind = 19;
        if (FAILED(cilCreateAllocation(&request, hw->cil)) || !internal.handle)
            return;
    }
    __CmDevice *cm = Cm(hw);
    uint32_t *block = hw->cmdCursor;
    for (uint32_t word : {0x25006c01u, 0x01000000u, 0xFFFFFFFFu, 0x25006c05u, 0x01000000u, 0xFFFFFFFFu,
                          0x38010000u, 0u, 0u, 0x00010001u, 0u, 0x000C0008u, 0u, 0x54006c02u, 0x54006c01u})
        Put(hw, word);
    if (destinationAllocation)
        AddAllocationListEntry(73, cm, block, static_cast<__SvcAllocation *>(destinationAllocation), 0, 0, 0, 7);
    AddAllocationListEntry(74, cm, block, Svc(internal), 0, 1, 0, 8);
    if (Chip14(hw)) {
        engEmitFlushC14(10, hw->cil, &hw->cmdCursor);
    } else {
        Put(hw, 0x18000080);
        hw->cil->fences.pendingWaitMask &= ~0x400u;
    }
}

void ReleaseComposeRectsAllocation(HardwareDevice *hw)
{
    CilAllocRecord &internal = hw->st.draw.composeRects;
    if (internal.handle)
        cilDestroyAllocation(&internal, hw->cil);
    internal = CilAllocRecord{};
}
