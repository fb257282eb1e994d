// The DDI entries of state objects and element layouts (see
// ddi/state_object_entries.h).
#include "ddi/state_object_entries.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "device/state_objects.h"

namespace
{

// ElementCountAllowed picks one of these three limits by the device's DDI level.
constexpr uint32_t kElementsAt10 = 16;
constexpr uint32_t kElementsAt10_1 = 32;
constexpr uint32_t kElementsSummarised = 255; // the summary's count is one byte

// Hands 'words' to a slot of the hardware device as its arguments, in order from word[0]; the
// remaining words stay zero. The loop checks no bound, so a caller must not pass more words than
// Hw10Args holds. The result is the slot's raw answer: the sizing entries read it as a byte count,
// not as a status.
HRESULT StateSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

// Just the address travels in the word, so what it points at, often a local of the caller, must
// live until the slot returns.
Hw10Word SW(const void *p)
{
    return reinterpret_cast<Hw10Word>(p);
}

// The description in the 10.1 layout: converted at the 10.0 level.
D3D10_1_DDI_BLEND_DESC BlendDesc(const Device10 *device, const D3D10_DDI_BLEND_DESC *desc)
{
    // The parameter has the 10.0 type at every level, but above 10.0 the pointer must lead to a
    // full 10.1 description, since the copy reads sizeof out bytes from it. The two structures
    // differ in size and field order, so a plain copy at the 10.0 level would read past the
    // runtime's structure.
    D3D10_1_DDI_BLEND_DESC out = {};
    if (d3d10DdiLevel(device) == kDdiLevel10)
        ConvertBlendDesc10(*desc, &out);
    else
        std::memcpy(&out, desc, sizeof out);
    return out;
}

// A layout of 17 elements is refused at the 10.0 level and accepted at 10.1, and one of 33 needs a
// level above that. The last limit protects the summary: a count of 256 would be stored as 0 in
// its one byte.
bool ElementCountAllowed(const Device10 *device, uint32_t count)
{
    const uint32_t level = d3d10DdiLevel(device);
    const uint32_t limit = level == kDdiLevel10     ? kElementsAt10
                           : level == kDdiLevel10_1 ? kElementsAt10_1
                                                    : kElementsSummarised;
    return count <= limit;
}

bool ElementArgsUsable(const Device10 *device, const D3D10DDIARG_CREATEELEMENTLAYOUT *args)
{
    // An empty layout may come with a null array; a null array with a count above zero is refused
    // before anything reads it. The test of 'args' has to stay first because the others look
    // through it.
    return args && (args->pVertexElements || args->NumElements == 0) &&
           ElementCountAllowed(device, args->NumElements);
}

// The creation steps every state object shares: the handle part zeroed,
// the runtime's handle, the description, the tag and the block's address.
template <typename Record, typename Desc>
Record *StartState(Device10 *device, void *memory, void *runtimeHandle, const Desc &desc, uint32_t tag)
{
    auto *record = static_cast<Record *>(memory);
    // Zeroes the record alone, not the hardware block behind it. It has to precede the assignments
    // below, which it would otherwise wipe out.
    std::memset(static_cast<void *>(record), 0, sizeof(Record));
    record->runtimeHandle = runtimeHandle;
    // The record holds the description as raw storage of its own, so a size mismatch between the
    // two stops the build instead of cutting the copy short.
    static_assert(sizeof(Desc) == sizeof(record->desc));
    std::memcpy(record->desc, &desc, sizeof desc);
    record->tag = tag;
    // The hardware block starts right behind the record. The sizing entries add sizeof the record
    // to the block's size for this reason, and the two must change together.
    record->hardware = record + 1;
    (void)device;
    return record;
}

// The method, then the listing; failures are reported with 'code' (or the
// method's result when code is 0).
void FinishState(Device10 *device, void *record, Hw10Slot create, uint32_t kind, HRESULT code)
{
    // The hardware device gets the whole record and finds the block through its 'hardware' field,
    // so StartState, or the same steps in CreateElementLayout, must have run before. A record
    // whose creation failed is reported and never listed as an object.
    const HRESULT result = StateSlot(device, create, {SW(record)});
    if (FAILED(result)) {
        ReportDeviceError(device, code ? code : result);
        return;
    }
    if (!d3d10ListObject(device, record, kind))
        ReportDeviceError(device, E_OUTOFMEMORY);
}

template <typename Handle>
void DestroyStateEntry(Device10 *device, Handle handle, Hw10Slot slot, HRESULT code)
{
    // The object's kind follows from the handle's type, so a handle of one kind is not looked up
    // as another.
    if (!d3d10AcceptObject(device, handle.pDrvPrivate, kHandleKind<Handle>))
        return;
    const HRESULT result = StateSlot(device, slot, {SW(handle.pDrvPrivate)});
    if (FAILED(result)) {
        ReportDeviceError(device, code ? code : result);
        return;
    }
    // The object leaves the list once the hardware device has destroyed it; when that call fails,
    // the return above keeps it listed.
    d3d10UnlistObject(device, handle.pDrvPrivate, kHandleKind<Handle>);
}

// The gate of the creation entries that take a description. It must pass before they dereference
// 'desc', and the memory is checked first, so a call with both arguments bad ends at the memory.
template <typename Desc> bool AcceptDesc(Device10 *device, void *memory, const Desc *desc)
{
    if (!d3d10AcceptCreation(device, memory))
        return false;
    if (!desc) {
        ReportDeviceError(device, E_INVALIDARG);
        return false;
    }
    return true;
}

} // namespace

void ConvertBlendDesc10(const D3D10_DDI_BLEND_DESC &in, D3D10_1_DDI_BLEND_DESC *out)
{
    std::memset(out, 0, sizeof *out);
    out->AlphaToCoverageEnable = in.AlphaToCoverageEnable;
    // The 10.0 description has an enable and a write mask per target, which a single shared target
    // entry could not express, so independent blending is on even when all targets agree.
    out->IndependentBlendEnable = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t = out->RenderTarget[i];
        // A target that does not blend keeps zero factors and operations from the memset and still
        // gets its write mask. With BlendEnable {1, 0, ...} and masks {0xF, 0x3, ...}, target 0
        // carries the shared factors and mask 0xF, target 1 zero factors and mask 0x3.
        if (in.BlendEnable[i]) {
            t.BlendEnable = in.BlendEnable[i];
            t.SrcBlend = in.SrcBlend, t.DestBlend = in.DestBlend, t.BlendOp = in.BlendOp;
            t.SrcBlendAlpha = in.SrcBlendAlpha, t.DestBlendAlpha = in.DestBlendAlpha;
            t.BlendOpAlpha = in.BlendOpAlpha;
        }
        t.RenderTargetWriteMask = in.RenderTargetWriteMask[i];
    }
}

void SummarizeElementLayout(const D3D10DDIARG_INPUT_ELEMENT_DESC *elements, uint32_t count,
                            ElementSummary *out)
{
    // The summary keeps the pointer and copies no element, so the array must live as long as the
    // summary is used.
    out->elements = elements;
    out->count = uint8_t(count);
    uint32_t end = 0, mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Registers 0 and 3 fed from slots 0 and 1 give end 4 and mask 0b11; an empty array gives
        // 0 for both. Slot 33 would share bit 1 with slot 1, because a shift by 32 or more is
        // undefined and the modulo prevents it.
        end = std::max(end, (elements[i].InputRegister & 0xFF) + 1);
        mask |= 1u << (elements[i].InputSlot % 32);
    }
    out->registerEnd = uint8_t(std::min(end, kElementRegisters));
    out->slotMask = mask;
}

// ---- Element layouts ---------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateElementLayoutSize(D3D10DDI_HDEVICE hDevice,
                                             const D3D10DDIARG_CREATEELEMENTLAYOUT *args)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    if (!ElementArgsUsable(device, args)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return SIZE_T(0xFFFFFFFF);
    }
    // The size query takes a summary, not the runtime's arguments. This one is temporary and
    // points straight at the runtime's elements, which is enough for the length of the call.
    ElementSummary s = {};
    SummarizeElementLayout(args->pVertexElements, args->NumElements, &s);
    const uint32_t block = uint32_t(StateSlot(device, kHw10CalcPrivateElementLayoutSize, {SW(&s)}));
    // Matches what CreateElementLayout lays out: the record, the hardware block and a copy of the
    // elements at 24 bytes each. The one extra 24 has to cover the ElementLayout10 record. Three
    // elements ask for block + 96 bytes.
    return SIZE_T(block) + 24 * (args->NumElements + 1);
}

void APIENTRY CreateElementLayout(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEELEMENTLAYOUT *args,
                                  D3D10DDI_HELEMENTLAYOUT layout, D3D10DDI_HRTELEMENTLAYOUT runtimeLayout)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, layout.pDrvPrivate))
        return;
    if (!ElementArgsUsable(device, args)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    auto *record = static_cast<ElementLayout10 *>(layout.pDrvPrivate);
    std::memset(static_cast<void *>(record), 0, sizeof *record);
    record->runtimeHandle = runtimeLayout.pDrvPrivate;
    record->tag = kElementLayout10Tag;
    record->hardware = record + 1;
    // Summarised from the runtime's array first, because the block's size, and with it the place
    // of the copy, depends on the summary. The query must give the same size as it did in
    // CalcPrivateElementLayoutSize, or the copy would not fit the memory.
    SummarizeElementLayout(args->pVertexElements, args->NumElements, &record->summary);
    // The elements live behind the block, so the layout keeps no pointer
    // into the runtime's memory.
    const uint32_t block =
        uint32_t(StateSlot(device, kHw10CalcPrivateElementLayoutSize, {SW(&record->summary)}));
    auto *copy =
        reinterpret_cast<D3D10DDIARG_INPUT_ELEMENT_DESC *>(static_cast<uint8_t *>(record->hardware) + block);
    // An empty layout may have a null array, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (args->NumElements)
        std::memcpy(copy, args->pVertexElements, sizeof(*copy) * args->NumElements);
    // The second pass redirects summary.elements from the runtime's array to the copy; the other
    // fields come out the same. It must precede FinishState, which hands the record to the
    // hardware device.
    SummarizeElementLayout(copy, args->NumElements, &record->summary);
    FinishState(device, record, kHw10CreateElementLayout, kObjectElementLayout, E_OUTOFMEMORY);
}

// The copied elements lie inside the handle's own memory, so nothing is freed separately here.
void APIENTRY DestroyElementLayout(D3D10DDI_HDEVICE hDevice, D3D10DDI_HELEMENTLAYOUT layout)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        DestroyStateEntry(device, layout, kHw10DestroyElementLayout, E_OUTOFMEMORY);
}

// ---- Blend states ------------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateBlendStateSize(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_BLEND_DESC *desc)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    // Without a description the query still runs, on an all-zero one in the 10.1 layout.
    D3D10_1_DDI_BLEND_DESC d = {};
    if (desc)
        d = BlendDesc(device, desc);
    // The slot's signed result is made unsigned before it is widened; otherwise a size with the
    // top bit set would be sign-extended where SIZE_T has 64 bits.
    return SIZE_T(uint32_t(StateSlot(device, kHw10CalcPrivateBlendStateSize, {SW(&d)}))) +
           sizeof(BlendState10);
}

void APIENTRY CreateBlendState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_BLEND_DESC *desc,
                               D3D10DDI_HBLENDSTATE state, D3D10DDI_HRTBLENDSTATE runtimeState)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !AcceptDesc(device, state.pDrvPrivate, desc))
        return;
    // The record stores this local in the 10.1 layout at every level, so the hardware device sees
    // one form. Passing 0 to FinishState reports a failure with the hardware device's own code.
    const D3D10_1_DDI_BLEND_DESC d = BlendDesc(device, desc);
    auto *record =
        StartState<BlendState10>(device, state.pDrvPrivate, runtimeState.pDrvPrivate, d, kBlendState10Tag);
    FinishState(device, record, kHw10CreateBlendState, kObjectBlendState, 0);
}

void APIENTRY DestroyBlendState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HBLENDSTATE state)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptObject(device, state.pDrvPrivate, kObjectBlendState))
        return;
    // The handle is checked before the shadow is touched. Clearing the shadow matters because a
    // new state may later be created at the same address: the filter that skips rebinding what is
    // bound would then take it for the old one.
    if (device->shadow.blendState == state.pDrvPrivate)
        device->shadow.blendState = nullptr;
    DestroyStateEntry(device, state, kHw10DestroyBlendState, 0);
}

// ---- Depth-stencil states ------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateDepthStencilStateSize(D3D10DDI_HDEVICE hDevice,
                                                 const D3D10_DDI_DEPTH_STENCIL_DESC *desc)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    return SIZE_T(uint32_t(StateSlot(device, kHw10CalcPrivateDepthStencilStateSize, {SW(desc)}))) +
           sizeof(DepthStencilState10);
}

void APIENTRY CreateDepthStencilState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_DEPTH_STENCIL_DESC *desc,
                                      D3D10DDI_HDEPTHSTENCILSTATE state,
                                      D3D10DDI_HRTDEPTHSTENCILSTATE runtimeState)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !AcceptDesc(device, state.pDrvPrivate, desc))
        return;
    // The description is copied into the record as it came, with no conversion by level, so the
    // runtime's structure is not needed after the call.
    auto *record = StartState<DepthStencilState10>(device, state.pDrvPrivate, runtimeState.pDrvPrivate, *desc,
                                                   kDepthStencilState10Tag);
    FinishState(device, record, kHw10CreateDepthStencilState, kObjectDepthStencilState, 0);
}

void APIENTRY DestroyDepthStencilState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HDEPTHSTENCILSTATE state)
{
    // The shadow keeps the handle: the runtime rebinds before it draws.
    if (Device10 *device = CheckDeviceHandle(hDevice))
        DestroyStateEntry(device, state, kHw10DestroyDepthStencilState, 0);
}

// ---- Rasterizer states ---------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateRasterizerStateSize(D3D10DDI_HDEVICE hDevice,
                                               const D3D10_DDI_RASTERIZER_DESC *desc)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    return SIZE_T(uint32_t(StateSlot(device, kHw10CalcPrivateRasterizerStateSize, {SW(desc)}))) +
           sizeof(RasterizerState10);
}

void APIENTRY CreateRasterizerState(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_RASTERIZER_DESC *desc,
                                    D3D10DDI_HRASTERIZERSTATE state, D3D10DDI_HRTRASTERIZERSTATE runtimeState)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !AcceptDesc(device, state.pDrvPrivate, desc))
        return;
    auto *record = StartState<RasterizerState10>(device, state.pDrvPrivate, runtimeState.pDrvPrivate, *desc,
                                                 kRasterizerState10Tag);
    // A failed creation is reported as E_OUTOFMEMORY whatever the hardware device answered,
    // whereas the destruction below passes its code on.
    FinishState(device, record, kHw10CreateRasterizerState, kObjectRasterizerState, E_OUTOFMEMORY);
}

void APIENTRY DestroyRasterizerState(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRASTERIZERSTATE state)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptObject(device, state.pDrvPrivate, kObjectRasterizerState))
        return;
    // Cleared for the same reason as in DestroyBlendState: a later state at this address must not
    // look already bound.
    if (device->shadow.rasterizerState == state.pDrvPrivate)
        device->shadow.rasterizerState = nullptr;
    DestroyStateEntry(device, state, kHw10DestroyRasterizerState, 0);
}

// ---- Samplers --------------------------------------------------------------------------------

SIZE_T APIENTRY CalcPrivateSamplerSize(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_SAMPLER_DESC *desc)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    return SIZE_T(uint32_t(StateSlot(device, kHw10CalcPrivateSamplerSize, {SW(desc)}))) + sizeof(Sampler10);
}

void APIENTRY CreateSampler(D3D10DDI_HDEVICE hDevice, const D3D10_DDI_SAMPLER_DESC *desc,
                            D3D10DDI_HSAMPLER sampler, D3D10DDI_HRTSAMPLER runtimeSampler)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !AcceptDesc(device, sampler.pDrvPrivate, desc))
        return;
    auto *record =
        StartState<Sampler10>(device, sampler.pDrvPrivate, runtimeSampler.pDrvPrivate, *desc, kSampler10Tag);
    FinishState(device, record, kHw10CreateSampler, kObjectSampler, E_OUTOFMEMORY);
}

void APIENTRY DestroySampler(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSAMPLER sampler)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptObject(device, sampler.pDrvPrivate, kObjectSampler))
        return;
    // Unbound from every stage that holds it, slot by slot, each stage
    // through its own entry: pixel, vertex, geometry, hull, domain, compute.
    const D3D11DDI_DEVICEFUNCS &f = kDeviceFuncs10;
    // The table below takes pointers into the live shadow, so each comparison sees what the stage
    // holds at that moment. The setters come from the normal function table, not the stereo one.
    DdiStateShadow &s = device->shadow;
    struct StageSamplers {
        void *const *slots;
        void(APIENTRY *set)(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSAMPLER *);
    } const stages[] = {
        {s.pixel.samplers, f.pfnPsSetSamplers},          {s.vertex.stage.samplers, f.pfnVsSetSamplers},
        {s.geometry.stage.samplers, f.pfnGsSetSamplers}, {s.hull.samplers, f.pfnHsSetSamplers},
        {s.domain.samplers, f.pfnDsSetSamplers},         {s.compute.samplers, f.pfnCsSetSamplers},
    };
    // The setters take an array of handles; the address of this one serves as an array of length
    // one.
    const D3D10DDI_HSAMPLER none = {nullptr};
    for (UINT slot = 0; slot < kShadowSamplers; ++slot)
        for (const StageSamplers &stage : stages)
            if (stage.slots[slot] == sampler.pDrvPrivate && stage.set)
                stage.set(hDevice, slot, 1, &none);
    // Comes after the unbinding, so the setters run while the sampler still exists.
    DestroyStateEntry(device, sampler, kHw10DestroySampler, E_OUTOFMEMORY);
}
