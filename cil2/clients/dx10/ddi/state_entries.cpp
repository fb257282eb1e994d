// The DDI state entries (ddi/state_entries.h).
#include "ddi/state_entries.h"

#include <cstring>
#include <initializer_list>

#include "ddi/tex1d_substitution.h"
#include "device/bindings.h"

namespace
{

// Packs the arguments in list order into word[0], word[1] and so on, then returns the slot's
// HRESULT unexamined. Callers must give the words in the order the slot expects, and no more than
// Hw10Args::word holds, since the copy loop has no bound of its own.
HRESULT CallSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    // Zeroed first, so that words a caller leaves out reach the slot as 0 and not as stack
    // contents.
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

// Turns a pointer into an argument word. Only the address travels, so the memory behind it, be it
// a caller's array or a local, must stay alive until CallSlot returns.
template <typename T> Hw10Word W(T *p)
{
    return reinterpret_cast<Hw10Word>(p);
}

// Every handle of an array is checked as its single form is, a null one
// passing; the first refusal is reported and ends the call.
template <typename H> bool AcceptArray(Device10 *device, const H *handles, uint32_t count, uint32_t kind)
{
    // A count of 0 never touches the array, so a null array passes when it is empty. Callers check
    // count against their slot range first, because this loop reads elements up to count or the
    // first refusal.
    for (uint32_t i = 0; i < count; i++)
        if (!d3d10AcceptBinding(device, handles[i].pDrvPrivate, kind))
            return false;
    return true;
}

// A range [start, start + count) inside 'slots', without overflow.
bool InRange(uint32_t start, uint32_t count, uint32_t slots)
{
    // With 16 slots, start 14 and count 0xFFFFFFFF, the sum would wrap to 13 and look valid; here
    // count is compared with 16 - 14 = 2 and refused. Testing start first keeps the subtraction
    // from wrapping. A start equal to slots is refused even when count is 0.
    return start < slots && count <= slots - start;
}

// These values index kStageSlots, kWithIfacesSlots and kOrder and are compared with
// Shader10::stage, so renumbering one means changing all of these together.
enum StageCode : uint32_t {
    kCodePixel = 0,
    kCodeVertex = 1,
    kCodeGeometry = 2,
    kCodeHull = 3,
    kCodeDomain = 4,
    kCodeCompute = 5,
};

// The slots that one stage's setters go through. kStageSlots is filled by position, so the field
// order here is its column order.
struct StageEntrySlots {
    Hw10Slot shader, constants, resources, samplers;
};
// Rows follow StageCode: pixel, vertex, geometry, hull, domain, compute. Swapped rows would still
// compile, but would send one stage's bindings to another.
constexpr StageEntrySlots kStageSlots[6] = {
    {kHw10PsSetShader, kHw10PsSetConstantBuffers, kHw10PsSetShaderResources, kHw10PsSetSamplers},
    {kHw10VsSetShader, kHw10VsSetConstantBuffers, kHw10VsSetShaderResources, kHw10VsSetSamplers},
    {kHw10GsSetShader, kHw10GsSetConstantBuffers, kHw10GsSetShaderResources, kHw10GsSetSamplers},
    {kHw10HsSetShader, kHw10HsSetConstantBuffers, kHw10HsSetShaderResources, kHw10HsSetSamplers},
    {kHw10DsSetShader, kHw10DsSetConstantBuffers, kHw10DsSetShaderResources, kHw10DsSetSamplers},
    {kHw10CsSetShader, kHw10CsSetConstantBuffers, kHw10CsSetShaderResources, kHw10CsSetSamplers},
};
// Indexed by StageCode in the same row order as kStageSlots.
constexpr Hw10Slot kWithIfacesSlots[6] = {kHw10PsSetShaderWithIfaces, kHw10VsSetShaderWithIfaces,
                                          kHw10GsSetShaderWithIfaces, kHw10HsSetShaderWithIfaces,
                                          kHw10DsSetShaderWithIfaces, kHw10CsSetShaderWithIfaces};

// The result refers into the device's shadow, so an assignment through it is the recording itself.
// Vertex and geometry keep their common part in a nested stage member, next to their stereo
// constants. A code without a case of its own lands on compute, so an added stage needs its own
// case.
DdiShadowStage &StageOf(Device10 *device, uint32_t code)
{
    DdiStateShadow &s = device->shadow;
    switch (code) {
    case kCodePixel:
        return s.pixel;
    case kCodeVertex:
        return s.vertex.stage;
    case kCodeGeometry:
        return s.geometry.stage;
    case kCodeHull:
        return s.hull;
    case kCodeDomain:
        return s.domain;
    default:
        return s.compute;
    }
}

// Interface data in the shadow's stage order: vertex, hull, domain,
// geometry, pixel, compute.
DdiShadowInterfaces &InterfacesOf(Device10 *device, uint32_t code)
{
    // The position is the stage code and the value is the shadow index: pixel 0 goes to 4, vertex
    // 1 to 0, geometry 2 to 3, hull 3 to 1, domain 4 to 2, compute 5 to 5.
    static constexpr uint32_t kOrder[6] = {4, 0, 3, 1, 2, 5};
    return device->shadow.interfaces[kOrder[code]];
}

// Shared body of the six SetShader entries. A null shader passes the binding check, skips the
// stage test, reaches the slot as 0 and is then recorded as the stage's shader, which is how a
// stage is unbound.
void SetShaderOf(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader, uint32_t code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, shader.pDrvPrivate, kObjectShader))
        return;
    auto *object = static_cast<Shader10 *>(shader.pDrvPrivate);
    // A shader of another stage is not passed on.
    if (object && object->stage != code) {
        // The slot is not called and the shadow keeps the earlier shader.
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    // A slot failure is reported as E_OUTOFMEMORY whatever status came back, while
    // SetShaderWithIfacesOf passes the slot's own status on.
    if (FAILED(CallSlot(device, kStageSlots[code].shader, {W(object)}))) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    // The shadow holds the bare driver pointer; no reference is taken here.
    StageOf(device, code).shader = object;
}

// Binds a shader together with its class instance words and their pointer data. Both arrays run in
// parallel and hold count elements, so both must be present as soon as count is not 0.
void SetShaderWithIfacesOf(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader, UINT count, const UINT *words,
                           const D3D11DDIARG_POINTERDATA *pointers, uint32_t code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, shader.pDrvPrivate, kObjectShader))
        return;
    // The upper bound also protects the copies below, which write into arrays of fixed size in the
    // shadow.
    if (count > kShadowInterfaceWords || (count && (!words || !pointers))) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    // The two arrays are passed by address after the shader and the count; with a count of 0 they
    // may be null.
    const HRESULT status = CallSlot(device, kWithIfacesSlots[code], {W(shader.pDrvPrivate), count, W(words),
                                                                     W(pointers)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    StageOf(device, code).shader = shader.pDrvPrivate;
    DdiShadowInterfaces &i = InterfacesOf(device, code);
    // The count tells how many recorded words are current. With a count of 0 the older words stay
    // in the arrays, so readers must go by the count.
    i.classInstanceCount = count;
    if (count) {
        // Each element of either array is taken as 4 bytes, so a count of 3 copies 12 bytes from
        // each.
        std::memcpy(i.classInstances, words, count * 4);
        std::memcpy(i.pointerData, pointers, count * 4);
    }
}

// The stereo constant channel of the vertex and geometry stages: five words
// into the stage's stereo record.
bool StereoChannel(Device10 *device, uint32_t code, UINT start, UINT count, const D3D10DDI_HRESOURCE *buffers)
{
    // A start of 0xFFFFFFFF can never be a real slot, so it marks this channel. It is honoured
    // only for vertex and geometry and only with the option set; otherwise the result is false and
    // the caller goes on, where its range check refuses that start.
    if (start != 0xFFFFFFFF || (code != kCodeVertex && code != kCodeGeometry) || !device->hw ||
        !device->hw->cil || !device->hw->cil->options.VoVID_UzudovAredodiViruzo)
        return false;
    // The count must be 0xFFFFFFFF as well, and the first handle's pointer is then the address of
    // the data and not a resource object.
    const void *words = buffers && count == 0xFFFFFFFF ? buffers[0].pDrvPrivate : nullptr;
    if (!words) {
        ReportDeviceError(device, E_INVALIDARG);
        // True means the call was consumed, even though it was refused, so the caller must not
        // treat it as an ordinary binding and report a second error.
        return true;
    }
    float *record = code == kCodeVertex ? device->shadow.vertex.stereoConstants : device->shadow.geometry.stereoConstants;
    // Copies 20 bytes, so the caller must supply at least five readable words. No hardware slot is
    // called; the values go into the shadow alone.
    std::memcpy(record, words, 5 * 4);
    return true;
}

// The stereo channel is tried before the range check, because its marker values would be refused
// there.
void SetConstantBuffersOf(D3D10DDI_HDEVICE hDevice, UINT start, UINT count, const D3D10DDI_HRESOURCE *buffers,
                          uint32_t code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || StereoChannel(device, code, start, count, buffers))
        return;
    // The first slot may be at most 14, and the whole range must also fit the shadow's array. A
    // null array is accepted only with a count of 0.
    if (start > 14 || !InRange(start, count, kShadowConstantBuffers) || (count && !buffers)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    // Runs after the range check, so count is known to be bounded before the array is read, and
    // before the slot call, so a refused handle leaves both the hardware device and the shadow as
    // they were.
    if (!AcceptArray(device, buffers, count, kObjectResource10))
        return;
    const HRESULT status = CallSlot(device, kStageSlots[code].constants, {start, count, W(buffers)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    // Slots outside start to start + count - 1 keep their entries. A start of 2 with a count of 3
    // rewrites slots 2, 3 and 4, and a null handle records an empty slot.
    for (uint32_t i = 0; i < count; i++)
        StageOf(device, code).constantBuffers[start + i] = buffers[i].pDrvPrivate;
}

// Follows the same order as the constant buffers: range, handles, slot, shadow. A failure at one
// step ends the call before the next.
void SetShaderResourcesOf(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,
                          const D3D10DDI_HSHADERRESOURCEVIEW *views, uint32_t code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // The first slot may be at most 127, besides the range having to fit the shadow's array.
    if (start > 127 || !InRange(start, count, kShadowShaderResources) || (count && !views)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, views, count, kObjectShaderResourceView))
        return;
    const HRESULT status = CallSlot(device, kStageSlots[code].resources, {start, count, W(views)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    for (uint32_t i = 0; i < count; i++)
        StageOf(device, code).shaderResources[start + i] = views[i].pDrvPrivate;
    // Only pixel stage views are handed to the 1D texture tracking, and only after the slot
    // accepted them and the shadow holds them.
    if (code == kCodePixel)
        TrackTex1DViews(device, start, count, views);
}

// An empty call or a null array returns quietly here, unlike the constant buffer and resource
// setters, which report a null array when count is not 0.
void SetSamplersOf(D3D10DDI_HDEVICE hDevice, UINT start, UINT count, const D3D10DDI_HSAMPLER *samplers,
                   uint32_t code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || count == 0 || !samplers)
        return;
    if (!InRange(start, count, kShadowSamplers)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, samplers, count, kObjectSampler))
        return;
    const HRESULT status = CallSlot(device, kStageSlots[code].samplers, {start, count, W(samplers)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    // Reached only after the slot succeeded, so the shadow never names a sampler that the slot
    // refused.
    for (uint32_t i = 0; i < count; i++)
        StageOf(device, code).samplers[start + i] = samplers[i].pDrvPrivate;
}

} // namespace

// ---- Shaders, one entry per stage ---------------------------------------------------------

#define QX_STAGE_ENTRIES(S, code)                                                                            \
    void APIENTRY S##SetShader(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader)                            \
    {                                                                                                        \
        SetShaderOf(hDevice, shader, code);                                                                  \
    }                                                                                                        \
    void APIENTRY S##SetShaderWithIfaces(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader, UINT count,      \
                                         const UINT *words, const D3D11DDIARG_POINTERDATA *pointers)         \
    {                                                                                                        \
        SetShaderWithIfacesOf(hDevice, shader, count, words, pointers, code);                                \
    }                                                                                                        \
    void APIENTRY S##SetConstantBuffers(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,                    \
                                        const D3D10DDI_HRESOURCE *buffers)                                   \
    {                                                                                                        \
        SetConstantBuffersOf(hDevice, start, count, buffers, code);                                          \
    }                                                                                                        \
    void APIENTRY S##SetShaderResources(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,                    \
                                        const D3D10DDI_HSHADERRESOURCEVIEW *views)                           \
    {                                                                                                        \
        SetShaderResourcesOf(hDevice, start, count, views, code);                                            \
    }                                                                                                        \
    void APIENTRY S##SetSamplers(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,                           \
                                 const D3D10DDI_HSAMPLER *samplers)                                          \
    {                                                                                                        \
        SetSamplersOf(hDevice, start, count, samplers, code);                                                \
    }
// Each line defines five external functions, one per kind of binding, that only add their stage
// code and forward to the shared bodies above. The six lines give 30 entries, whose names must
// match the declarations in the header.
QX_STAGE_ENTRIES(Ps, kCodePixel)
QX_STAGE_ENTRIES(Vs, kCodeVertex)
QX_STAGE_ENTRIES(Gs, kCodeGeometry)
QX_STAGE_ENTRIES(Hs, kCodeHull)
QX_STAGE_ENTRIES(Ds, kCodeDomain)
QX_STAGE_ENTRIES(Cs, kCodeCompute)
#undef QX_STAGE_ENTRIES

// ---- Input assembler --------------------------------------------------------------------

void APIENTRY IaSetTopology(D3D10DDI_HDEVICE hDevice, D3D10_DDI_PRIMITIVE_TOPOLOGY topology)
{
    // Setting the topology already in the shadow returns without a slot call. This holds only
    // while the shadow matches the hardware device, so code that changes the topology by another
    // path must update the shadow too.
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || uint32_t(topology) == device->shadow.topology)
        return;
    // On failure the shadow keeps the old value, so a repeat of the same request is not filtered
    // out and reaches the slot again.
    const HRESULT status = CallSlot(device, kHw10IaSetTopology, {uint32_t(topology)});
    if (FAILED(status))
        ReportDeviceError(device, status);
    else
        device->shadow.topology = uint32_t(topology);
}

void APIENTRY IaSetInputLayout(D3D10DDI_HDEVICE hDevice, D3D10DDI_HELEMENTLAYOUT layout)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // The handle is checked before the comparison, so a refused layout is reported even if its
    // pointer equals the recorded one.
    if (!device || !d3d10AcceptBinding(device, layout.pDrvPrivate, kObjectElementLayout) ||
        layout.pDrvPrivate == device->shadow.inputLayout)
        return;
    const HRESULT status = CallSlot(device, kHw10IaSetInputLayout, {W(layout.pDrvPrivate)});
    if (FAILED(status))
        ReportDeviceError(device, status);
    else
        device->shadow.inputLayout = layout.pDrvPrivate;
}

void APIENTRY IaSetIndexBuffer(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE buffer, DXGI_FORMAT format,
                               UINT offset)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, buffer.pDrvPrivate, kObjectResource10))
        return;
    DdiStateShadow &s = device->shadow;
    // All three values must match for the call to be dropped; the same buffer with a new offset
    // still goes to the slot.
    if (buffer.pDrvPrivate == s.indexBuffer && uint32_t(format) == s.indexFormat && offset == s.indexOffset)
        return;
    const HRESULT status = CallSlot(device, kHw10IaSetIndexBuffer, {W(buffer.pDrvPrivate), uint32_t(format), offset});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    // The three fields are written together, since the comparison above treats them as one
    // binding.
    s.indexBuffer = buffer.pDrvPrivate;
    s.indexFormat = uint32_t(format);
    s.indexOffset = offset;
}

void APIENTRY IaSetVertexBuffers(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,
                                 const D3D10DDI_HRESOURCE *buffers, const UINT *strides, const UINT *offsets)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // All three arrays must be present, and a missing one ends the call without a report, even
    // when count is not 0.
    if (!device || !buffers || !strides || !offsets)
        return;
    if (!InRange(start, count, kShadowVertexBuffers)) {
        // InRange also refuses a start equal to the slot count with nothing to bind. That empty
        // call is harmless and is dropped without an error.
        if (count)
            ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, buffers, count, kObjectResource10))
        return;
    const HRESULT status =
        CallSlot(device, kHw10IaSetVertexBuffers, {start, count, W(buffers), W(strides), W(offsets)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    DdiStateShadow &s = device->shadow;
    // Buffer, stride and offset of a slot are recorded from the same index, so they stay in step.
    for (uint32_t i = 0; i < count; i++) {
        s.vertexBuffers[start + i] = buffers[i].pDrvPrivate;
        s.vertexStrides[start + i] = strides[i];
        s.vertexOffsets[start + i] = offsets[i];
    }
}

// ---- Output stages and rasterizer ------------------------------------------------------

void APIENTRY SoSetTargets(D3D10DDI_HDEVICE hDevice, UINT count, UINT clear, const D3D10DDI_HRESOURCE *targets,
                           const UINT *offsets)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // Bound and cleared targets together may fill at most 4 slots. Testing count first keeps 4 -
    // count from wrapping: count 1 allows a clear of up to 3, and count 5 is refused before the
    // subtraction.
    if (count > 4 || clear > 4 - count || (count && (!targets || !offsets))) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, targets, count, kObjectResource10))
        return;
    const HRESULT status = CallSlot(device, kHw10SoSetTargets, {count, clear, W(targets), W(offsets)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    DdiStateShadow &s = device->shadow;
    for (uint32_t i = 0; i < count; i++) {
        s.streamOutTargets[i] = targets[i].pDrvPrivate;
        s.streamOutOffsets[i] = offsets[i];
    }
    // The cleared slots follow directly on the bound ones. With count 1 and clear 2, slot 0 is set
    // and slots 1 and 2 become null.
    for (uint32_t i = count; i < count + clear; i++)
        s.streamOutTargets[i] = nullptr;
}

namespace
{
// The shadow takes count entries and zeroes those up to the old count.
template <typename T, size_t N>
void KeepRects(uint32_t (&shadow)[kShadowViewports][N], uint32_t &shadowCount, const T *rects, uint32_t count)
{
    // Each shadow row is N 32-bit words. The assertion ties that to the size of T, so that the
    // copies and the clearing fill a row exactly.
    static_assert(sizeof(T) == N * 4);
    for (uint32_t i = 0; i < count; i++)
        std::memcpy(shadow[i], &rects[i], sizeof(T));
    // With an old count of 3 and a new count of 1, row 0 is copied and rows 1 and 2 are zeroed.
    // When the count grows, this loop does nothing. It needs the old count, so shadowCount is
    // changed last.
    for (uint32_t i = count; i < shadowCount; i++)
        std::memset(shadow[i], 0, sizeof(T));
    shadowCount = count;
}
} // namespace

// The third argument is ignored, because KeepRects works out from the recorded count which entries
// to zero. A count of 0 with a null array is valid and empties the shadow.
void APIENTRY SetViewports(D3D10DDI_HDEVICE hDevice, UINT count, UINT, const D3D10_DDI_VIEWPORT *viewports)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // The limit keeps KeepRects inside the shadow's array, as it has no check of its own.
    if (count > kShadowViewports || (count && !viewports)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    const HRESULT status = CallSlot(device, kHw10SetViewports, {count, W(viewports)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    KeepRects(device->shadow.viewports, device->shadow.viewportCount, viewports, count);
}

// Works as SetViewports does, with the scissor rows and their own count in the shadow, so the two
// counts may differ.
void APIENTRY SetScissorRects(D3D10DDI_HDEVICE hDevice, UINT count, UINT, const D3D10_DDI_RECT *rects)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    if (count > kShadowViewports || (count && !rects)) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    const HRESULT status = CallSlot(device, kHw10SetScissorRects, {count, W(rects)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    KeepRects(device->shadow.scissors, device->shadow.scissorCount, rects, count);
}

// Null is a valid state here and is recorded like any other; a state equal to the recorded one is
// dropped before the slot call.
void APIENTRY SetRasterizerState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRASTERIZERSTATE state)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, state.pDrvPrivate, kObjectRasterizerState) ||
        state.pDrvPrivate == device->shadow.rasterizerState)
        return;
    const HRESULT status = CallSlot(device, kHw10SetRasterizerState, {W(state.pDrvPrivate)});
    if (FAILED(status))
        ReportDeviceError(device, status);
    else
        device->shadow.rasterizerState = state.pDrvPrivate;
}

void APIENTRY SetBlendState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HBLENDSTATE state, const FLOAT *factor, UINT mask)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, state.pDrvPrivate, kObjectBlendState))
        return;
    DdiStateShadow &s = device->shadow;
    // A null factor stands for 1, 1, 1, 1. Filling a local copy lets the comparison, the slot call
    // and the shadow all use the same four values.
    float f[4] = {1, 1, 1, 1};
    if (factor)
        std::memcpy(f, factor, sizeof f);
    // The factors are compared byte by byte, so 0.0 and -0.0 count as different and lead to a slot
    // call.
    if (state.pDrvPrivate == s.blendState && std::memcmp(f, s.blendFactor, sizeof f) == 0 && mask == s.sampleMask)
        return;
    const HRESULT status = CallSlot(device, kHw10SetBlendState, {W(state.pDrvPrivate), W(f), mask});
    // A status of 1 is not a failure to FAILED, so it needs its own test. The shadow is left
    // alone, which means the next ordinary call is still compared with the last state that was
    // really bound.
    if (status == 1)
        return; // the debug channel took the factor
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    s.blendState = state.pDrvPrivate;
    std::memcpy(s.blendFactor, f, sizeof f);
    s.sampleMask = mask;
}

void APIENTRY SetDepthStencilState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILSTATE state, UINT reference)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptBinding(device, state.pDrvPrivate, kObjectDepthStencilState))
        return;
    DdiStateShadow &s = device->shadow;
    // State and reference value are one binding: a new reference with the same state still reaches
    // the slot.
    if (state.pDrvPrivate == s.depthStencilState && reference == s.stencilRef)
        return;
    const HRESULT status = CallSlot(device, kHw10SetDepthStencilState, {W(state.pDrvPrivate), reference});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return;
    }
    s.depthStencilState = state.pDrvPrivate;
    s.stencilRef = reference;
}

// ---- Render targets ---------------------------------------------------------------------

namespace
{
// The 10 form's steps; false when it refused or failed (reported).
bool SetTargets(Device10 *device, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count, UINT clear,
                D3D10DDI_HDEPTHSTENCILVIEW depth)
{
    // The depth view is checked ahead of the target range and array, so its refusal is the one
    // reported when several arguments are bad.
    if (!d3d10AcceptBinding(device, depth.pDrvPrivate, kObjectDepthStencilView))
        return false;
    // Slots to bind and slots to clear share 8 places. A count of 2 allows a clear of up to 6;
    // count is tested first so that 8 - count cannot wrap.
    if (count > 8 || clear > 8 - count || (count && !views)) {
        ReportDeviceError(device, E_INVALIDARG);
        return false;
    }
    if (!AcceptArray(device, views, count, kObjectRenderTargetView))
        return false;
    const HRESULT status = CallSlot(device, kHw10SetRenderTargets, {W(views), count, clear, W(depth.pDrvPrivate)});
    if (FAILED(status)) {
        ReportDeviceError(device, status);
        return false;
    }
    DdiStateShadow &s = device->shadow;
    for (uint32_t i = 0; i < count; i++)
        s.renderTargets[i] = views[i].pDrvPrivate;
    // With count 2 and clear 3, slots 2, 3 and 4 become null while slots 5 to 7 keep their
    // entries.
    for (uint32_t i = count; i < count + clear; i++)
        s.renderTargets[i] = nullptr;
    // Recorded on every successful call, so a null depth view unbinds the earlier one.
    s.depthStencilView = depth.pDrvPrivate;
    return true;
}
} // namespace

void APIENTRY SetRenderTargets10Form(D3D10DDI_HDEVICE hDevice, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count,
                                     UINT clear, D3D10DDI_HDEPTHSTENCILVIEW depth)
{
    // The result is not needed here, as SetTargets has already reported any failure and nothing
    // follows it.
    if (Device10 *device = CheckDeviceHandle(hDevice))
        SetTargets(device, views, count, clear, depth);
}

void APIENTRY SetRenderTargets(D3D10DDI_HDEVICE hDevice, const D3D10DDI_HRENDERTARGETVIEW *views, UINT count,
                               UINT unbind, D3D10DDI_HDEPTHSTENCILVIEW depth,
                               const D3D11DDI_HUNORDEREDACCESSVIEW *uavs, const UINT *initialCounts, UINT uavStart,
                               UINT uavCount, UINT firstToSet, UINT numberUpdated)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // Added in 64 bits, so that a huge unbind cannot wrap to a small sum and pass the test below.
    const uint64_t targets = uint64_t(count) + unbind;
    // Render targets and unordered views share one row of slots, with the targets first. Three
    // targets, bound or cleared, mean that both the views and the updated window must start at
    // slot 3 or later.
    if (targets > uavStart || targets > firstToSet) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    // The targets are bound and recorded before the remaining view arguments are checked, so a
    // refusal further down leaves the new targets in place.
    if (!SetTargets(device, views, count, unbind, depth))
        return;
    // Both ranges must lie within 8 slots, and the views must lie inside the updated window. The
    // first four tests come first because they keep the sums after them from wrapping.
    if (uavCount > 8 || uavStart > 8 - uavCount || numberUpdated > 8 || firstToSet > 8 - numberUpdated ||
        firstToSet > uavStart || uavStart + uavCount > firstToSet + numberUpdated ||
        (uavCount && (!initialCounts || !uavs))) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, uavs, uavCount, kObjectUnorderedAccessView))
        return;
    DdiStateShadow &s = device->shadow;
    // The whole window is emptied before the views are written. With firstToSet 2, numberUpdated
    // 4, uavStart 3 and uavCount 2, slots 2 to 5 are cleared and slots 3 and 4 then filled, which
    // leaves 2 and 5 empty.
    for (uint32_t i = 0; i < numberUpdated; i++) {
        s.unorderedAccessViews[firstToSet + i] = nullptr;
        s.initialCounts[firstToSet + i] = 0;
    }
    for (uint32_t i = 0; i < uavCount; i++) {
        s.unorderedAccessViews[uavStart + i] = uavs[i].pDrvPrivate;
        s.initialCounts[uavStart + i] = initialCounts[i];
    }
}

void APIENTRY CsSetUnorderedAccessViews(D3D10DDI_HDEVICE hDevice, UINT start, UINT count,
                                        const D3D11DDI_HUNORDEREDACCESSVIEW *views, const UINT *initialCounts)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // Testing start first keeps 8 - start from wrapping; a start of 6 then allows a count of up to
    // 2.
    if (start > 7 || count > 8 - start || (count && (!initialCounts || !views))) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    if (!AcceptArray(device, views, count, kObjectUnorderedAccessView))
        return;
    DdiStateShadow &s = device->shadow;
    // Compute views have shadow arrays of their own, apart from those SetRenderTargets fills.
    // Slots outside the range keep their entries.
    for (uint32_t i = 0; i < count; i++) {
        s.computeUnorderedAccessViews[start + i] = views[i].pDrvPrivate;
        s.computeInitialCounts[start + i] = initialCounts[i];
    }
}

// ---- Hazards and the text filter --------------------------------------------------------

void APIENTRY ShaderResourceViewReadAfterWriteHazard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADERRESOURCEVIEW view,
                                                     D3D10DDI_HRESOURCE resource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // Both results are taken before they are combined, so the resource is checked even when the
    // view was refused.
    const bool viewOk = d3d10AcceptObject(device, view.pDrvPrivate, kObjectShaderResourceView);
    const bool resourceOk = d3d10AcceptObject(device, resource.pDrvPrivate, kObjectResource10);
    // Only the resource is passed on; the view serves for the check alone. The slot's status is
    // not used.
    if (viewOk && resourceOk)
        CallSlot(device, kHw10ShaderResourceViewReadAfterWriteHazard, {W(resource.pDrvPrivate)});
}

void APIENTRY ResourceReadAfterWriteHazard(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE resource)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    // Uses the same slot with the same single argument as the view form, so the hardware device
    // sees no difference between the two entries.
    if (device && d3d10AcceptObject(device, resource.pDrvPrivate, kObjectResource10))
        CallSlot(device, kHw10ShaderResourceViewReadAfterWriteHazard, {W(resource.pDrvPrivate)});
}

void APIENTRY SetTextFilterSize(D3D10DDI_HDEVICE hDevice, UINT, UINT)
{
    // Both sizes are ignored and no state changes; the handle check is the entry's only effect.
    CheckDeviceHandle(hDevice);
}
