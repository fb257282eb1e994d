// Calibration of the culling factor: one fixed skinned-vertex scene drawn
// on the GPU (timed with GPU time stamps) and through the processor path on
// one pinned processor (timed with the thread's processor time); the ratio
// becomes a grade by processor brand, appended to the factor option and
// written under the primary display's key. The application's state, the
// thread's affinity and its rand() sequence are as before afterwards.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cull/sw_cull.h"
#include "ddi/draw_path.h"
#include "hw/shader_objects.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "wire/control_records.h"
#include "windows.h"

// NextIndex takes a remainder by the vertex count and its results are stored as 16-bit indices, so
// that count must lie between 1 and 65536. The target must also cover the 1024x768 viewport the
// test states set.
SwCalibrationScene g_swCalibrationScene = {98, 100, 10000, 10000, 1280, 1024};
// Both brand strings are matched as case-sensitive substrings of the processor name, this one
// first.
const char *g_swBrandA = "AMD";
const char *g_swBrandB = "Intel";

namespace
{

constexpr uint32_t kTagSmall = osTag("DQx ");
constexpr uint32_t kVertexBytes = 60, kPatternVertices = 64;
constexpr uint32_t kQueryTimeStamp = 10;
constexpr uint32_t kQueryReads = 10000;
constexpr uint32_t kSavedStates[6] = {22, 8, 136, 15, 7, 52}; // cull, fill, clipping, alpha test, z, stencil
// Entry i is the value for kSavedStates[i], so the two arrays must keep the same order and length:
// clipping stays on, while alpha test, z and stencil are off.
constexpr uint32_t kTestStates[6] = {3, 3, 1, 0, 0, 0};

HwWord CalibrateWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// Input, constant and temporary register operands of the token stream.
constexpr uint32_t Dst(uint32_t type, uint32_t reg, uint32_t mask = 0xF)
{
    // The register type is split: its low three bits go to bits 28-30 and the rest to bit 11
    // upward. Dst(8, 0) therefore gives 0x800F0800, with type 8 leaving bits 28-30 clear and
    // setting bit 11.
    return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | mask << 16 | reg;
}
constexpr uint32_t Src(uint32_t type, uint32_t reg, uint32_t swizzle = 0xE4)
{
    // The swizzle holds two bits per component, x lowest: 0xE4 is x, y, z, w in order, 0x00
    // repeats x and 0x55 repeats y. Src(kInput, 5, 0x55) is 0x90550005.
    return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | swizzle << 16 | reg;
}
constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kRast = 4, kAttr = 5, kTex = 6;
constexpr uint32_t Dcl(uint32_t usage, uint32_t index)
{
    // Usage sits in the low bits and its index from bit 16, so the second coordinate set, Dcl(5,
    // 1), is 0x80010005.
    return 0x80000000u | index << 16 | usage;
}

// Two bones blended by the weights, the position through the view matrix,
// a lit colour and two coordinate sets.
const uint32_t kVertexShader[] = {
    0xFFFE0200,
    0x0200001F, Dcl(0, 0), Dst(kInput, 0), 0x0200001F, Dcl(3, 0), Dst(kInput, 1),
    0x0200001F, Dcl(5, 0), Dst(kInput, 2), 0x0200001F, Dcl(5, 1), Dst(kInput, 3),
    0x0200001F, Dcl(2, 0), Dst(kInput, 4), 0x0200001F, Dcl(1, 0), Dst(kInput, 5),
    0x0200001F, Dcl(10, 0), Dst(kInput, 6),
    // r0 = bone 0 (c4-c7) x v0, r1 = bone 1 (c8-c11) x v0
    0x03000009, Dst(kTemp, 0, 1), Src(kInput, 0), Src(kConst, 4), 0x03000009, Dst(kTemp, 0, 2), Src(kInput, 0), Src(kConst, 5),
    0x03000009, Dst(kTemp, 0, 4), Src(kInput, 0), Src(kConst, 6), 0x03000009, Dst(kTemp, 0, 8), Src(kInput, 0), Src(kConst, 7),
    0x03000009, Dst(kTemp, 1, 1), Src(kInput, 0), Src(kConst, 8), 0x03000009, Dst(kTemp, 1, 2), Src(kInput, 0), Src(kConst, 9),
    0x03000009, Dst(kTemp, 1, 4), Src(kInput, 0), Src(kConst, 10), 0x03000009, Dst(kTemp, 1, 8), Src(kInput, 0), Src(kConst, 11),
    // r0 = r0 w.x + r1 w.y
    0x03000005, Dst(kTemp, 0), Src(kTemp, 0), Src(kInput, 5, 0x00),
    0x04000004, Dst(kTemp, 0), Src(kTemp, 1), Src(kInput, 5, 0x55), Src(kTemp, 0),
    // oPos = view (c0-c3) x r0
    0x03000009, Dst(kRast, 0, 1), Src(kTemp, 0), Src(kConst, 0), 0x03000009, Dst(kRast, 0, 2), Src(kTemp, 0), Src(kConst, 1),
    0x03000009, Dst(kRast, 0, 4), Src(kTemp, 0), Src(kConst, 2), 0x03000009, Dst(kRast, 0, 8), Src(kTemp, 0), Src(kConst, 3),
    // oD0 = colour x max(n . light, 0) + ambient
    0x03000008, Dst(kTemp, 2, 1), Src(kInput, 1), Src(kConst, 12),
    0x0300000B, Dst(kTemp, 2, 1), Src(kTemp, 2, 0x00), Src(kConst, 13, 0x00),
    0x04000004, Dst(kAttr, 0), Src(kInput, 6), Src(kTemp, 2, 0x00), Src(kConst, 14),
    0x02000001, Dst(kTex, 0, 3), Src(kInput, 2), 0x03000002, Dst(kTex, 1, 7), Src(kInput, 3), Src(kConst, 15),
    0x0000FFFF,
};

// A single move of constant 0 to the colour output. CreateScene loads that constant with (1, 0, 0,
// 1), so the pixel cost is the same constant write everywhere.
const uint32_t kPixelShader[] = {0xFFFF0200, 0x02000001, Dst(8, 0), Src(kConst, 0), 0x0000FFFF};

// What calibration saves of the application's state.
struct SavedState {
    // Holds either a buffer or a user pointer; Restore picks the matching bind call from which one
    // is set.
    D3D9Stream stream0;
    D3D9IndexBinding indices;
    HwVertexDecl *declaration;
    HwShaderProgram *vertexShader, *pixelShader;
    // All 256 rows are kept although the scene overwrites fewer, so Restore can write back whole
    // ranges. The two float arrays alone take 8 KB, and the structure is allocated rather than
    // placed on the stack.
    float vertexFloats[256][4];
    int32_t vertexInts[16][4];
    float pixelFloats[256][4];
    HwResource *target;
    uint32_t targetSubresource;
    uint32_t viewport[4];
    int32_t scissor[4];
    uint32_t states[6];
};

// A null member means "not created yet". ReleaseScene relies on that to clean up a scene whose
// creation stopped halfway.
struct Scene {
    HwResource *target = nullptr, *vertices = nullptr, *indices = nullptr;
    HANDLE declaration = nullptr, vertexShader = nullptr, pixelShader = nullptr;
};

void SetState(D3D9Device *device, uint32_t state, uint32_t value)
{
    const D3DDDIARG_RENDERSTATE arg = {state, value};
    hwCall(device->hw, kHwSetRenderState, CalibrateWord(&arg));
}

// The viewport is x, y, width, height but the scissor is left, top, right, bottom. The two agree
// only when the origin is 0, 0, as in the test states.
void SetViewportAndScissor(D3D9Device *device, const uint32_t viewport[4], const int32_t scissor[4])
{
    const D3DDDIARG_VIEWPORTINFO v = {viewport[0], viewport[1], viewport[2], viewport[3]};
    hwCall(device->hw, kHwSetViewport, CalibrateWord(&v));
    const RECT r = {scissor[0], scissor[1], scissor[2], scissor[3]};
    hwCall(device->hw, kHwSetScissorRect, CalibrateWord(&r));
}

// Overwrites states that Save reads, so it may run only after Save.
void swcullSetTestStates(D3D9Device *device)
{
    for (uint32_t i = 0; i < 6; i++)
        SetState(device, kSavedStates[i], kTestStates[i]);
    const uint32_t viewport[4] = {0, 0, 1024, 768};
    const int32_t scissor[4] = {0, 0, 1024, 768};
    SetViewportAndScissor(device, viewport, scissor);
}

// The driver's own index generator: the application's rand() is untouched.
uint32_t NextIndex(uint32_t *seed)
{
    *seed = *seed * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after very short periods, so
    // the lowest eight are dropped before the remainder is taken.
    return (*seed >> 8) % g_swCalibrationScene.vertices;
}

// Locks the buffer, copies the bytes and mirrors them into the system copy when there is one.
// 'bytes' must not exceed the buffer's size; CreateScene passes the sizes it created the buffers
// with. A lock that succeeds without giving a pointer counts as failure.
bool FillBuffer(D3D9Device *device, HwResource *buffer, const void *data, uint32_t bytes)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    if (FAILED(hwCall(device->hw, kHwLock, CalibrateWord(&lock))) || !lock.pSurfData)
        return false;
    std::memcpy(lock.pSurfData, data, bytes);
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = buffer;
    hwCall(device->hw, kHwUnlock, CalibrateWord(&unlock));
    // The system copy holds the same bytes: no processor draw needs to read
    // them back from a buffer the GPU is still drawing from.
    if (buffer->shadow && buffer->record.width >= bytes) {
        std::memcpy(buffer->shadow, data, bytes);
        buffer->shadowState = kHwShadowUploaded;
    }
    return true;
}

// One vertex of the 64-vertex pattern (60 bytes): a grid inside the view.
void PatternVertex(uint32_t i, uint8_t *out)
{
    // Coordinates run from -0.7 to 0.7 in steps of 0.2. Vertex 10 is column 2, row 1, hence x =
    // -0.3 and y = -0.5. With identity matrices they reach clip space unchanged, so no vertex
    // falls outside the view.
    const float x = float(i % 8) * 0.2f - 0.7f, y = float(i / 8) * 0.2f - 0.7f;
    // Words 0-10 are position, normal and the two coordinate sets, bytes 0-43. Word 11 is filler
    // that is never copied, because bytes 44-47 hold the bone indices. Words 12 and 13 are the
    // blend weights, which add up to 1.
    const float words[14] = {x, y, 0.5f, 0.0f, 0.0f, -1.0f, x, y, y, x, 0.5f, 0, 0.75f, 0.25f};
    std::memcpy(out, words, 11 * 4);
    // Byte 0 is bone 0 and byte 1 is bone 1. The vertex shader declares this input but addresses
    // both bone matrices directly, so the values do not select anything.
    const uint32_t bones = 0x00000100;
    std::memcpy(out + 44, &bones, 4);
    std::memcpy(out + 48, &words[12], 8);
    // Alpha is fixed at 0xFF and the rest varies with the vertex: vertex 1 gets 0xFF030507. The
    // mask keeps the product from spilling into alpha.
    const uint32_t colour = 0xFF000000u | (i * 0x030507u & 0xFFFFFF);
    std::memcpy(out + 56, &colour, 4);
}

// Creates, fills and binds everything the test draws need. On failure it returns false and leaves
// whatever was already made in *s and possibly bound, so the caller must still restore the state
// and release the scene.
bool CreateScene(D3D9Device *device, Scene *s)
{
    const SwCalibrationScene &k = g_swCalibrationScene;
    HardwareDevice *hw = device->hw;
    if (FAILED(d3d9CreateDriverResource(device, 22, D3DDDIRF_RENDERTARGET, k.targetWidth, k.targetHeight,
                                        &s->target)))
        return false;
    const D3DDDIARG_SETRENDERTARGET bind = {0, s->target, 0};
    if (FAILED(hwCall(hw, kHwSetRenderTarget, CalibrateWord(&bind))))
        return false;
    // With 10000 vertices and 10000 triangles this is 600000 and 60000 bytes.
    const uint32_t vertexBytes = k.vertices * kVertexBytes, indexBytes = k.triangles * 3 * 2;
    if (FAILED(d3d9CreateDriverResource(device, kFormatVertexData, D3DDDIRF_VERTEXBUFFER, vertexBytes, 1,
                                        &s->vertices)) ||
        FAILED(d3d9CreateDriverResource(device, 101, D3DDDIRF_INDEXBUFFER, indexBytes, 1, &s->indices)))
        return false;
    void *block = nullptr;
    // One scratch block, sized for the larger of the two, serves the vertices first and the
    // indices afterwards.
    if (osAllocMem(vertexBytes > indexBytes ? vertexBytes : indexBytes, kTagSmall, &block) != 0 || !block)
        return false;
    auto *bytes = static_cast<uint8_t *>(block);
    for (uint32_t v = 0; v < k.vertices; v++)
        PatternVertex(v % kPatternVertices, bytes + v * kVertexBytes);
    bool filled = FillBuffer(device, s->vertices, bytes, vertexBytes);
    // Reuses the memory of the vertex data, which is possible only because FillBuffer has already
    // copied it out.
    auto *indices = reinterpret_cast<uint16_t *>(bytes);
    // A fixed seed gives the same index list on every run, so results stay comparable.
    uint32_t seed = 0x2545F491;
    for (uint32_t i = 0; i < k.triangles * 3; i++)
        indices[i] = uint16_t(NextIndex(&seed));
    filled = filled && FillBuffer(device, s->indices, bytes, indexBytes);
    osFreeMem(block);
    if (!filled)
        return false;

    // The offsets must match what PatternVertex writes and the usage pairs must match the shader's
    // Dcl tokens, in both cases without gaps: 12 + 12 + 8 + 12 + 4 + 8 + 4 = 60 bytes, the stride
    // bound below.
    const D3DDDIVERTEXELEMENT elements[7] = {{0, 0, 2, 0, 0, 0},  {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0},
                                             {0, 32, 2, 0, 5, 1}, {0, 44, 5, 0, 2, 0}, {0, 48, 1, 0, 1, 0},
                                             {0, 56, 4, 0, 10, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {7, nullptr};
    if (FAILED(hwCall(hw, kHwCreateVertexDecl, CalibrateWord(&decl), CalibrateWord(elements))) || !decl.ShaderHandle)
        return false;
    // Each handle is stored as soon as it exists, so a later failure in this function still lets
    // ReleaseScene delete it.
    s->declaration = decl.ShaderHandle;
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs = {sizeof kVertexShader, nullptr};
    if (FAILED(hwCall(hw, kHwCreateVertexShader, CalibrateWord(&vs), CalibrateWord(kVertexShader))) || !vs.ShaderHandle)
        return false;
    s->vertexShader = vs.ShaderHandle;
    D3DDDIARG_CREATEPIXELSHADER ps = {sizeof kPixelShader, nullptr};
    if (FAILED(hwCall(hw, kHwCreatePixelShader, CalibrateWord(&ps), CalibrateWord(kPixelShader))) || !ps.ShaderHandle)
        return false;
    s->pixelShader = ps.ShaderHandle;

    d3d9BindStream(device, 0, s->vertices, 0, kVertexBytes);
    // The 2 is the index size in bytes and must agree with the uint16_t list built above.
    d3d9BindIndices(device, s->indices, 2);
    hwCall(hw, kHwSetVertexShaderDecl, CalibrateWord(s->declaration));
    hwCall(hw, kHwSetVertexShader, CalibrateWord(s->vertexShader));
    hwCall(hw, kHwSetPixelShader, CalibrateWord(s->pixelShader));
    // The constants: identity view and bones, a light, an ambient term.
    float floats[251][4] = {};
    // Writes three identity matrices into rows 0-3 (view), 4-7 (bone 0) and 8-11 (bone 1). For m =
    // 2 and r = 1 it sets floats[9][1].
    for (uint32_t m = 0; m < 3; m++)
        for (uint32_t r = 0; r < 4; r++)
            floats[4 * m + r][r] = 1.0f;
    // The light equals the pattern's normal, so their dot product is 1 and each vertex is its own
    // colour plus the ambient term. Rows 13 and 15 must stay zero: the shader uses them as the
    // floor of the lighting and as the offset of the second coordinate set.
    const float light[4] = {0.0f, 0.0f, -1.0f, 0.0f}, ambient[4] = {0.1f, 0.1f, 0.1f, 0.0f};
    std::memcpy(floats[12], light, 16);
    std::memcpy(floats[14], ambient, 16);
    // The vertex shader reads no row above 15; these get distinct values from 16/251 to 250/251.
    for (uint32_t r = 16; r < 251; r++)
        floats[r][0] = floats[r][1] = floats[r][2] = floats[r][3] = float(r) / 251.0f;
    const D3DDDIARG_SETVERTEXSHADERCONST vc = {0, 251};
    hwCall(hw, kHwSetVertexShaderConst, CalibrateWord(&vc), CalibrateWord(floats));
    // Each vertex constant write is paired with a dirty mark over the same range. Restore keeps
    // that pairing, and a change to one range must be made to the other.
    SwMarkConstFDirty(device, 0, 251);
    const int32_t ints[3][4] = {{4, 0, 1, 0}, {8, 0, 1, 0}, {16, 0, 1, 0}};
    const D3DDDIARG_SETVERTEXSHADERCONSTI vi = {0, 3};
    hwCall(hw, kHwSetVertexShaderConstI, CalibrateWord(&vi), CalibrateWord(ints));
    SwMarkConstIDirty(device, 0, 3);
    float pixel[31][4] = {};
    for (uint32_t r = 0; r < 31; r++)
        pixel[r][0] = pixel[r][3] = 1.0f;
    const D3DDDIARG_SETPIXELSHADERCONST pc = {0, 31};
    hwCall(hw, kHwSetPixelShaderConst, CalibrateWord(&pc), CalibrateWord(pixel));
    return true;
}

// Deletes what exists, then clears the structure, so a second call does nothing. Both callers run
// Restore first, so the scene's objects are no longer bound when they are destroyed.
void ReleaseScene(D3D9Device *device, Scene *s)
{
    HardwareDevice *hw = device->hw;
    if (s->vertexShader)
        hwCall(hw, kHwDeleteVertexShaderFunc, CalibrateWord(s->vertexShader));
    if (s->pixelShader)
        hwCall(hw, kHwDeletePixelShader, CalibrateWord(s->pixelShader));
    if (s->declaration)
        hwCall(hw, kHwDestroyVertexDecl, CalibrateWord(s->declaration));
    for (HwResource *r : {s->target, s->vertices, s->indices})
        if (r)
            hwCall(hw, kHwDestroyResource, CalibrateWord(r));
    *s = Scene{};
}

// Copies from the driver's own state block without any hardware call. It takes plain pointers to
// the application's objects, which is enough because they are put back before swcullCalibrate
// returns.
void Save(const D3D9Device *device, SavedState *saved)
{
    const DeviceStateBlock &s = device->state;
    saved->stream0 = s.streams[0];
    saved->indices = s.indices;
    saved->declaration = s.declaration;
    saved->vertexShader = s.vertexShader;
    saved->pixelShader = s.pixelShader;
    std::memcpy(saved->vertexFloats, s.vertexConstants.floats, sizeof saved->vertexFloats);
    std::memcpy(saved->vertexInts, s.vertexConstants.ints, sizeof saved->vertexInts);
    std::memcpy(saved->pixelFloats, s.pixelConstants.floats, sizeof saved->pixelFloats);
    saved->target = s.renderTargets[0];
    saved->targetSubresource = s.renderTargetSubresources[0];
    std::memcpy(saved->viewport, s.viewport, sizeof saved->viewport);
    std::memcpy(saved->scissor, s.scissor, sizeof saved->scissor);
    for (uint32_t i = 0; i < 6; i++)
        saved->states[i] = s.renderStates[kSavedStates[i]];
}

// Puts back everything Save recorded, however far CreateScene got, so it serves the failure path
// as well as the normal one.
void Restore(D3D9Device *device, const SavedState *saved)
{
    HardwareDevice *hw = device->hw;
    // The buffer call also covers the case where nothing was bound, passing the null buffer on;
    // the user-memory call is used only when a user pointer is all there is. Stream 0 below
    // follows the same rule.
    if (saved->indices.buffer || !saved->indices.userPointer)
        d3d9BindIndices(device, saved->indices.buffer, saved->indices.stride);
    else
        d3d9BindIndicesUm(device, saved->indices.stride, saved->indices.userPointer);
    // Writes back the full range rather than the 251 rows the scene set, which keeps it correct if
    // the scene's count changes.
    const D3DDDIARG_SETVERTEXSHADERCONST vc = {0, 256};
    hwCall(hw, kHwSetVertexShaderConst, CalibrateWord(&vc), CalibrateWord(saved->vertexFloats));
    SwMarkConstFDirty(device, 0, 256);
    const D3DDDIARG_SETVERTEXSHADERCONSTI vi = {0, 16};
    hwCall(hw, kHwSetVertexShaderConstI, CalibrateWord(&vi), CalibrateWord(saved->vertexInts));
    SwMarkConstIDirty(device, 0, 16);
    const D3DDDIARG_SETPIXELSHADERCONST pc = {0, 256};
    hwCall(hw, kHwSetPixelShaderConst, CalibrateWord(&pc), CalibrateWord(saved->pixelFloats));
    if (saved->stream0.buffer || !saved->stream0.userPointer) {
        d3d9BindStream(device, 0, saved->stream0.buffer, saved->stream0.offset, saved->stream0.stride);
    } else {
        const D3DDDIARG_SETSTREAMSOURCEUM um = {0, saved->stream0.stride};
        d3d9SetStreamSourceUm(device, &um, saved->stream0.userPointer);
    }
    hwCall(hw, kHwSetVertexShaderDecl, CalibrateWord(saved->declaration));
    hwCall(hw, kHwSetVertexShader, CalibrateWord(saved->vertexShader));
    hwCall(hw, kHwSetPixelShader, CalibrateWord(saved->pixelShader));
    const D3DDDIARG_SETRENDERTARGET target = {0, saved->target, saved->targetSubresource};
    hwCall(hw, kHwSetRenderTarget, CalibrateWord(&target));
    SetViewportAndScissor(device, saved->viewport, saved->scissor);
    for (uint32_t i = 0; i < 6; i++)
        SetState(device, kSavedStates[i], saved->states[i]);
}

// Kernel plus user time of the calling thread in units of 100 ns, or 0 when it cannot be read.
// Time spent waiting or preempted is not counted, unlike with a wall clock.
uint64_t ThreadTime()
{
    FILETIME creation = {}, exit = {}, kernel = {}, user = {};
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    return (uint64_t(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
           (uint64_t(user.dwHighDateTime) << 32 | user.dwLowDateTime);
}

// The GPU time-stamp frequency in Hz, or 0.
double TimeStampFrequency(D3D9Device *device)
{
    const D3DDDI_DEVICECALLBACKS *callbacks = device->cm.callbacks;
    if (!callbacks || !callbacks->pfnEscapeCb)
        return 0;
    // Zeroed first, so an escape that succeeds without filling in a result yields frequency 0,
    // which the caller takes as "no measurement".
    QxgmEscapeRecord record = {};
    record.Class = 2;
    record.Code = 4;
    D3DDDICB_ESCAPE escape = {};
    escape.hDevice = device->cm.hDevice;
    escape.pPrivateDriverData = &record;
    escape.PrivateDriverDataSize = sizeof record;
    if (FAILED(callbacks->pfnEscapeCb(device->cm.hAdapter, &escape)))
        return 0;
    // The result is scaled from MHz: 27 becomes 27000000 Hz.
    return double(record.Result[0]) * 1e6;
}

uint64_t ReadQuery(D3D9Device *device, HANDLE query)
{
    uint64_t value = 0;
    const D3DDDIARG_GETQUERYDATA get = {query, &value};
    // Compares with S_OK instead of using SUCCEEDED, since a query still pending answers S_FALSE,
    // which is a success code. Zero thus means "no value yet" as well as failure.
    return hwCall(device->hw, kHwGetQueryData, CalibrateWord(&get)) == S_OK ? value : 0;
}

} // namespace

// Leaves an empty string when the key or value cannot be read; swcullGrade then finds no brand and
// answers 1.
void swcullReadCpuName(char name[64])
{
    std::memset(name, 0, 64);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor\\0", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    // One byte less than the buffer, because a registry string may be stored without its
    // terminator; name[63] is set to 0 afterwards.
    DWORD type = 0, size = 63;
    RegQueryValueExA(key, "ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    name[63] = 0;
    RegCloseKey(key);
}

// Here n is ten times the processor time divided by the GPU time, so a larger n means a relatively
// slower processor. The result is never 0, which swcullStoreFactor needs because a zero byte marks
// a free slot there. An unknown brand gets 1.
uint32_t swcullGrade(const char *cpuName, uint32_t n)
{
    if (std::strstr(cpuName, g_swBrandA)) {
        // The tests depend on their order: once 20 and up, 10 and below, 11-13 and 14-16 are gone,
        // the final 7 covers 17-19.
        if (n >= 20)
            return 8;
        if (n <= 10)
            return 1;
        if (n <= 13)
            return 3;
        if (n <= 16)
            return n - 10; // 14, 15, 16: 4, 5, 6
        return 7;
    }
    if (std::strstr(cpuName, g_swBrandB)) {
        static constexpr uint8_t kGrades[20] = {12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 1, 7, 7, 6, 6, 5, 4, 3, 3, 2};
        // The bound keeps the index inside the 20 entries. For example, n = 0 gives 12, n = 5
        // gives 10 and n = 19 gives 2.
        return n >= 20 ? 1 : kGrades[n];
    }
    return 1;
}

// Finds the primary display and writes its registry path, relative to HKEY_LOCAL_MACHINE. Returns
// 0 with the outputs untouched when the enumeration ends without a primary display. A missing
// device number is no failure: *deviceId just keeps its value.
uint32_t swcullFindDisplayKey(uint32_t *deviceId, char *keyPath, uint32_t keyBytes)
{
    DISPLAY_DEVICEA display = {};
    display.cb = sizeof display;
    for (DWORD i = 0;; i++) {
        if (!EnumDisplayDevicesA(nullptr, i, &display, 0))
            return 0;
        if (display.StateFlags & 4)
            break;
    }
    // The extra zeroed byte terminates the copy even if DeviceKey fills its whole array.
    char key[sizeof display.DeviceKey + 1] = {};
    // Lower case lets the prefix test below match any spelling; registry key names ignore case, so
    // the path still opens the same key.
    for (uint32_t i = 0; i < sizeof display.DeviceKey && display.DeviceKey[i]; i++)
        key[i] = char(std::tolower(static_cast<unsigned char>(display.DeviceKey[i])));
    const char *rest = key;
    if (std::strncmp(rest, "\\registry\\machine\\", 18) == 0)
        rest += 18;
    std::snprintf(keyPath, keyBytes, "%s", rest);
    if (const char *dev = std::strstr(display.DeviceID, "&DEV_")) {
        // Skips the five characters of "&DEV_" and reads up to four hexadecimal digits, so
        // "&DEV_0A20" gives 0x0A20.
        unsigned id = 0;
        if (std::sscanf(dev + 5, "%04X", &id) == 1 && deviceId)
            *deviceId = id;
    }
    return 1;
}

// Turns the two times into a grade and appends it to the factor. Returns 0 when all four slots are
// taken, otherwise 1, even if the registry write did not happen. With 0.75 s against 0.5 s, n is
// 15, which is grade 5 for either brand.
uint32_t swcullStoreFactor(D3D9Device *device, double cpuSeconds, double gpuSeconds)
{
    const double ratio = gpuSeconds > 0 ? cpuSeconds / gpuSeconds * 10.0 : 0.0;
    // Converting a double outside the range of uint32_t is undefined, so large ratios are capped
    // first and zero or less becomes 0.
    const uint32_t n = ratio >= 4294967295.0 ? 0xFFFFFFFFu : ratio > 0 ? uint32_t(ratio) : 0u;
    char name[64];
    swcullReadCpuName(name);
    const uint32_t g = swcullGrade(name, n);
    uint32_t &w = device->options->QxGDW_D3D_SwCullingFactor;
    // The option holds four grades of one byte each, filled from the lowest byte up. A non-zero
    // top byte means it is full.
    if (w >> 24)
        return 0;
    // Looks for the highest byte in use and writes the grade just above it: 0x00000503 with grade
    // 7 becomes 0x00070503.
    if (w >> 16 & 0xFF)
        w |= g << 24;
    else if (w >> 8 & 0xFF)
        w |= g << 16;
    else if (w & 0xFF)
        w |= g << 8;
    else
        w = g;
    uint32_t id = 0;
    char path[256] = {};
    HKEY key = nullptr;
    if (swcullFindDisplayKey(&id, path, sizeof path) &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        const DWORD value = w;
        RegSetValueExA(key, "QxGDW_D3D_SwCullingFactor", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    return 1;
}

// Returns -1 when the save block or the scene cannot be made and 1 otherwise, even if no factor
// was stored because a draw, a query or the clock frequency failed. Every path after Save ends
// with Restore, then ReleaseScene, then freeing the block.
int32_t swcullCalibrate(D3D9Device *device, SwvpDrawContext *c)
{
    void *block = nullptr;
    if (osAllocMem(sizeof(SavedState), kTagSmall, &block) != 0 || !block)
        return -1;
    auto *saved = static_cast<SavedState *>(block);
    Save(device, saved);
    Scene scene;
    swcullSetTestStates(device);
    if (!CreateScene(device, &scene)) {
        Restore(device, saved);
        ReleaseScene(device, &scene);
        osFreeMem(block);
        return -1;
    }
    HardwareDevice *hw = device->hw;
    const SwCalibrationScene &k = g_swCalibrationScene;
    // The handles start as null so that the cleanup loop can tell which queries were created,
    // including when only the first one was.
    D3DDDIARG_CREATEQUERY queries[2] = {{kQueryTimeStamp, nullptr}, {kQueryTimeStamp, nullptr}};
    const bool made = SUCCEEDED(hwCall(hw, kHwCreateQuery, CalibrateWord(&queries[0]))) &&
                      SUCCEEDED(hwCall(hw, kHwCreateQuery, CalibrateWord(&queries[1])));
    D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {};
    draw.PrimitiveType = 4;
    draw.NumVertices = k.vertices;
    draw.PrimitiveCount = k.triangles;
    bool timed = made;
    if (made) {
        // Two draws ahead of the first time stamp, flushed on their own, keep the cost of the new
        // state and first use of the buffers out of the measured span.
        for (uint32_t i = 0; i < 2; i++)
            hwCall(hw, kHwDrawIndexedPrimitive, CalibrateWord(&draw));
        cmFlushAll(&device->cm);
        const D3DDDIARG_ISSUEQUERY first = {queries[0].hQuery, D3DDDIISSUE_END};
        hwCall(hw, kHwIssueQuery, CalibrateWord(&first));
        for (uint32_t i = 0; i < k.hardwareDraws; i++)
            hwCall(hw, kHwDrawIndexedPrimitive, CalibrateWord(&draw));
        const D3DDDIARG_ISSUEQUERY second = {queries[1].hQuery, D3DDDIISSUE_END};
        hwCall(hw, kHwIssueQuery, CalibrateWord(&second));
        // Submits the timed draws and the second stamp now, so the GPU can work through them while
        // the processor draws run.
        cmFlushAll(&device->cm);
    }
    // The processor draws, every worthiness test skipped, on one processor.
    const uint32_t savedMode = c->mode;
    c->mode |= SWVP_ALWAYS;
    // Mask 2 selects the second logical processor. If it is not available the call returns 0, the
    // thread stays unpinned and there is no mask to put back.
    const DWORD_PTR oldMask = SetThreadAffinityMask(GetCurrentThread(), 2);
    uint64_t start = 0, end = 0;
    // The first three draws are warm-up: the start time is read after the third and the end time
    // after the last, so processorDraws must be at least 4. A failing draw clears 'timed', which
    // ends the loop and discards the measurement.
    for (uint32_t i = 0; i < k.processorDraws && timed; i++) {
        if (FAILED(SwDrawIndexedPrimitive(device, device, &draw)))
            timed = false;
        else if (i == 2)
            start = ThreadTime();
        else if (i + 1 == k.processorDraws)
            end = ThreadTime();
    }
    if (oldMask)
        SetThreadAffinityMask(GetCurrentThread(), oldMask);
    c->mode = savedMode;
    if (timed && d3d9SwCullState(device)) {
        // Thread time counts units of 100 ns, so a difference of 5000000 is 0.5 s.
        const double cpuSeconds = double(end - start) * 100.0 / 1e9;
        const double frequency = TimeStampFrequency(device);
        const uint64_t t1 = frequency > 0 ? ReadQuery(device, queries[0].hQuery) : 0;
        uint64_t t2 = 0;
        // The second stamp may still be pending, so it is polled until it is non-zero; the bound
        // on the reads keeps a GPU that never answers from hanging the caller.
        for (uint32_t i = 0; frequency > 0 && i <= kQueryReads && t2 == 0; i++)
            t2 = ReadQuery(device, queries[1].hQuery);
        // Requiring t2 above t1 keeps the unsigned difference from wrapping and the GPU time above
        // zero.
        if (frequency > 0 && t2 != 0 && t2 > t1)
            swcullStoreFactor(device, cpuSeconds, double(t2 - t1) / frequency);
    }
    for (const D3DDDIARG_CREATEQUERY &q : queries)
        if (q.hQuery)
            hwCall(hw, kHwDestroyQuery, CalibrateWord(q.hQuery));
    Restore(device, saved);
    ReleaseScene(device, &scene);
    osFreeMem(block);
    return 1;
}
