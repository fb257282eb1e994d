// The draws of the hardware device (device/bindings.h): the common draw
// routine over the direct-write window, the reservation and copy of the
// validated words, the base-vertex and start-instance words, the draw
// packet or the inline-index packets, and the steps after a draw.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "device/bindings.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/stream_output.h"
#include "state/emit_tail.h"
#include "query/query.h"
#include "state/validate.h"
#include "variants/command_layer.h"

namespace
{

constexpr uint32_t kDrawFamily = 0x88000000;
constexpr uint32_t kBaseVertexHeader = 0x25005C10;    // 23:4
constexpr uint32_t kStartInstanceHeader = 0x25005C04; // 23:1
constexpr uint32_t kFlushCostLimit = 30000;
// Room past the validated words: base vertex and start instance (4), the
// chip-image words (3), the counter packet (4), the close margin.
constexpr uint32_t kDrawMarginDwords = 13;
constexpr uint32_t kTimeStampDwords = 6;
// DrawAuto: its draw kind, the count registers of block 23 (start 0x5DB8,
// primitives 0x5DBC, 0x5DC0, 0x5DC4, topology 0x5DD0) and the buffers'
// stream-output binding.
constexpr uint32_t kDrawKindAuto = 7;
constexpr uint32_t kAutoStartReg = 110, kAutoCountReg = 111, kAutoZeroRegA = 112, kAutoZeroRegB = 113,
                   kAutoTopologyReg = 116;
constexpr uint32_t kAutoDwords = 5 * 2 + 3;
constexpr uint32_t kAutoFilledKind = 90; // the filled size's address: a plain one

// DrawAuto of a stream-output buffer: where the filled size of its last
// pass lies (null ring: the plain form).
struct AutoFilled {
    const StreamOutRing10 *ring;
    uint32_t offset;
};
constexpr UINT kBindStreamOutput = 0x10;

uint32_t DrawWord(const Hw10Args *args, uint32_t i)
{
    return uint32_t(args->word[i]);
}

void Put(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}

// The point, line and triangle lists: long inline draws split only these.
bool Splittable(uint32_t topology)
{
    return topology == 1 || topology == 2 || topology == 4;
}

// The per-draw counter packet through the command layer's writer (its
// address patched into the state buffer's counter slot).
void WriteCounterPacket(void *context, uint32_t **cursor)
{
    cilEmitDrawCounterWrite(static_cast<HardwareDevice10 *>(context)->cil, 0, cursor);
}

// The index buffer's bytes the CPU reads: its shadow (sub-resource 0), from
// the bound offset on.
const uint8_t *InlineSource(HardwareDevice10 *hw, uint64_t *bytes)
{
    *bytes = 0;
    auto *buffer = static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->indexBuffer, kObjectResource10));
    if (!buffer)
        return nullptr;
    CilResource *r = ResourceRecord10(buffer);
    const uint8_t *data = ResourceBody(r)->shadow;
    const uint64_t size = r->width;
    const uint64_t offset = hw->shadow->indexOffset;
    if (!data || offset >= size)
        return nullptr;
    *bytes = size - offset;
    return data + offset;
}

// The validated words' part of the draw's reservation.
uint32_t PacketDwords(HardwareDevice10 *hw, uint32_t kind, uint32_t count)
{
    switch (kind) {
    case kDrawKindInline16:
    case kDrawKindInline32: {
        const uint32_t packets = (count + kInlineIndicesPerPacket - 1) / kInlineIndicesPerPacket;
        const uint32_t counters = hw->cil->options.QxGDW_SendPerDrawCounter ? 4 * packets : 0;
        return InlineIndexDwords(kind, count) + counters;
    }
    case kDrawKindNoIndices:
        return 4 + (hw->cil->options.QxGDW_SendPerDrawCounter ? 4 : 0);
    case kDrawKindFetched16:
    case kDrawKindFetched32:
        return 5 + (hw->cil->options.QxGDW_SendPerDrawCounter ? 4 : 0);
    case kDrawKindAuto:
        return kAutoDwords;
    default:
        return 0;
    }
}

// Gives up the direct area: the references it recorded go with it and the
// context's patch base is its buffer again.
void ResetDirectArea(HardwareDevice10 *hw)
{
    if (__CmContext *context = cmCurrentContext(&hw->device->cm)) {
        if (hw->cmdDirect) {
            context->patchCount = context->patchMark;
            context->allocationUsed = context->allocationMark;
        }
        context->patchBase = context->bufferStart;
    }
    hw->cmdDirect = hw->cmdCursor = nullptr;
}

// The draw's own words: the validated state is reserved with them.
HRESULT WriteDraw(HardwareDevice10 *hw, bool indexed, uint32_t kind, uint32_t count, uint32_t instances,
                  uint32_t startIndex, int32_t baseVertex, uint32_t startInstance, bool startInstanceDue,
                  const AutoFilled *filled)
{
    const CilRegOptions &o = hw->cil->options;
    __CmDevice *cm = &hw->device->cm;
    __CmContext *context = cmCurrentContext(cm);
    if (!context)
        return E_FAIL;
    const uint32_t e = PacketDwords(hw, kind, count);
    uint32_t v = uint32_t(hw->cmdCursor - hw->cmdDirect);
    // A fresh buffer, or one without room: the draw-time binding block and
    // the stage resources again.
    if (cmCheckBufferRestart(cm, v + kDrawMarginDwords + e)) {
        if (cm->slotTable) {
            const HRESULT status = cilEmitDrawState(cm->slotTable, hw->cil, &hw->cmdCursor);
            if (FAILED(status))
                return status;
        }
        for (auto &stage : hw->shaderResourceDirty)
            for (uint32_t &mask : stage)
                mask = ~0u;
        EmitVsResources(hw);
        EmitGsResources(hw);
        EmitPsResources(hw);
        hw->draw->baseVertexValid = 0;
        startInstanceDue = true;
        v = uint32_t(hw->cmdCursor - hw->cmdDirect);
    }
    // What validation staged must lie inside the direct area.
    if (hw->cmdCursor < hw->cmdDirect || v > context->sideBufferDwords)
        return E_FAIL;
    hw->validatedDwords = v;
    const uint32_t *staged = hw->cmdDirect;
    const HRESULT reserved =
        BeginCommands(hw, v + kDrawMarginDwords + e + (o.QxGDW_BridgeTimeStamp ? kTimeStampDwords : 0));
    if (FAILED(reserved))
        return reserved;
    std::memcpy(hw->cmdCursor, staged, size_t(v) * 4);
    hw->cmdCursor += v;
    hw->cmdDirect = nullptr;

    DrawBindings10 &d = *hw->draw;
    if (!d.baseVertexValid || d.lastBaseVertex != baseVertex) {
        Put(hw, kBaseVertexHeader);
        Put(hw, uint32_t(baseVertex));
        d.lastBaseVertex = baseVertex;
        d.baseVertexValid = 1;
    }
    if (startInstanceDue) {
        Put(hw, kStartInstanceHeader);
        Put(hw, startInstance);
        d.lastStartInstance = startInstance;
        d.startInstanceValid = 1;
    }
    EmitChipImageBase(hw, &hw->cmdCursor);
    if (o.QxGDW_BridgeTimeStamp)
        cilEmitTimeStamp(hw->cil, indexed ? 0x25 : 0x26, &hw->cmdCursor);

    HRESULT result = S_OK;
    const uint32_t topology = hw->topology & 0xF;
    if (kind == kDrawKindInline16 || kind == kDrawKindInline32) {
        uint64_t bytes = 0;
        const uint8_t *source = InlineSource(hw, &bytes);
        const InlineCounter counter = {WriteCounterPacket, hw};
        result = WriteInlineIndices(&hw->cmdCursor, topology, kind, source, bytes, startIndex, count,
                                    o.QxGDW_SendPerDrawCounter ? &counter : nullptr);
    } else if (kind == kDrawKindAuto && filled && filled->ring) {
        // The stream-output form: the engine reads the filled size the last
        // pass stored and draws it past the start offset ('startIndex', in
        // bytes) over slot 0's stride.
        for (const auto &[reg, value] : {std::pair{kAutoZeroRegB, 0u}, {kAutoStartReg, startIndex}, {kAutoCountReg, 0u},
                                        {kAutoTopologyReg, topology}}) {
            Put(hw, StateHeader(1, 23, reg));
            Put(hw, value);
        }
        uint32_t *at = hw->cmdCursor;
        Put(hw, StateHeader(1, 23, kAutoZeroRegA));
        Put(hw, filled->ring->ring.gpuAddress + filled->offset);
        result = AddAllocationListEntry(kAutoFilledKind, cm, at,
                                        reinterpret_cast<__SvcAllocation *>(uintptr_t(filled->ring->ring.handle)), 0,
                                        0, filled->offset, 1);
        Put(hw, kDrawFamily | topology << 22 | kDrawKindAuto << 2);
        Put(hw, 0);
        Put(hw, 0);
    } else if (kind == kDrawKindAuto) {
        // 'count' is the primitive count, 'startIndex' the start register's value.
        for (const auto &[reg, value] : {std::pair{kAutoZeroRegB, 0u}, {kAutoZeroRegA, 0u}, {kAutoStartReg, startIndex},
                                        {kAutoCountReg, count}, {kAutoTopologyReg, topology}}) {
            Put(hw, StateHeader(1, 23, reg));
            Put(hw, value);
        }
        Put(hw, kDrawFamily | topology << 22 | kDrawKindAuto << 2);
        Put(hw, 0);
        Put(hw, 0);
    } else {
        Put(hw, kDrawFamily | 1u | topology << 22 | (kind & 7) << 2);
        Put(hw, indexed ? startIndex : 0);
        Put(hw, count);
        Put(hw, instances);
        WriteCounterPacket(hw, &hw->cmdCursor);
    }
    if (o.QxGDW_BridgeTimeStamp)
        cilRecordTimeStamp(hw->cil, context);
    if (d.stencilFixup) {
        hw->dirtyMarks.groupB |= kMarkBTargets;
        hw->dirtyMarks.groupA |= kMarkADepthStencil;
        d.stencilFixup = 0;
    }
    const HRESULT ended = EndCommands(hw);
    ResetDirectArea(hw);
    return FAILED(ended) ? ended : result;
}

} // namespace

uint32_t InlineIndexDwords(uint32_t kind, uint32_t count)
{
    uint32_t dwords = 0;
    for (uint32_t left = count; left > 0;) {
        const uint32_t n = left < kInlineIndicesPerPacket ? left : kInlineIndicesPerPacket;
        dwords += 1 + (kind == kDrawKindInline16 ? (n + 1) / 2 : n);
        left -= n;
    }
    return dwords;
}

uint32_t WriteInlineIndices(uint32_t **cursor, uint32_t topology, uint32_t kind, const uint8_t *source,
                            uint64_t sourceBytes, uint64_t first, uint32_t count, const InlineCounter *counter)
{
    if (count >= kInlineIndicesPerPacket && !Splittable(topology))
        return 1;
    const uint32_t size = kind == kDrawKindInline16 ? 2 : 4;
    uint32_t *at = *cursor;
    for (uint64_t done = 0; done < count;) {
        const uint32_t n = uint32_t(count - done < kInlineIndicesPerPacket ? count - done : kInlineIndicesPerPacket);
        // The counter packet goes before the header, so that the packet's
        // length stays what its header says whatever the debug options.
        if (counter)
            counter->write(counter->context, &at);
        *at++ = kDrawFamily | (topology & 0xF) << 22 | n << 5 | (kind & 7) << 2;
        // In memory the indices already are what the packet carries (x86 is
        // little-endian: a dword holds its first 16-bit index low), so the
        // ones inside the buffer are copied as bytes, whatever their
        // alignment, and the rest (past the buffer's end, and an odd
        // count's padding) are 0.
        const uint64_t base = first + done;
        const uint32_t dwords = size == 4 ? n : (n + 1) / 2;
        const uint64_t inBuffer = source ? sourceBytes / size : 0;
        const uint64_t copied = base >= inBuffer ? 0 : (inBuffer - base < n ? inBuffer - base : n);
        auto *bytes = reinterpret_cast<uint8_t *>(at);
        if (copied)
            std::memcpy(bytes, source + base * size, size_t(copied * size));
        std::memset(bytes + copied * size, 0, size_t(dwords * 4ull - copied * size));
        at += dwords;
        done += n;
    }
    *cursor = at;
    return 0;
}

namespace
{
// The application whose draws go through the vertex-fetch bounds emulation.
constexpr uint32_t kFetchBoundsProfile = 9;

HRESULT DrawRoutine(HardwareDevice10 *hw, bool indexed, bool autoDraw, uint32_t count, uint32_t instances,
                    uint32_t startIndex, int32_t baseVertex, uint32_t startInstance,
                    const AutoFilled *filled = nullptr)
{
    // The undefined topology, and a value without a hardware code, draw
    // nothing: the engine runs neither.
    if (hw->topology == kTopologyUndefined10 || hw->topology == kTopologyNone10)
        return E_INVALIDARG;
    DrawBindings10 &d = *hw->draw;
    if (count == 0 || instances == 0)
        return S_OK;
    TargetMaskScope10 keepMask(hw);
    const CilRegOptions &o = hw->cil->options;
    if (hw->multiGpu)
        PrepareLinkedDraw(hw);
    if ((hw->dirtyMarks.groupE & kMarkEDepthRange) && !hw->multiGpu) {
        CilDepthRangeRequest request = {};
        std::memcpy(&request.minDepth, &hw->shadow->viewports[0][4], 4);
        std::memcpy(&request.maxDepth, &hw->shadow->viewports[0][5], 4);
        resUpdateDepthRangeSurface(&request, hw->cil);
    }
    const bool emulated = !autoDraw && d3d10ProfileId(hw->device->profile) == kFetchBoundsProfile &&
                          EmulateVertexFetchBounds(hw, &indexed, count, instances, &startIndex, &baseVertex,
                                                   &startInstance);
    if (!autoDraw && indexed && (d3d10ProfileWord(hw->device->profile, kProfWorkaroundWord) & 1))
        ClampStartIndex(hw, &startIndex);

    uint32_t kind = autoDraw ? kDrawKindAuto : kDrawKindNoIndices;
    if (indexed) {
        kind = hw->shadow->indexBuffer ? d.drawKind : kDrawKindFetched32;
        if (!hw->shadow->indexBuffer)
            startIndex = 0;
    }
    uint32_t *words = hw->shadow->reserved1;
    words[0] = indexed ? 1 : 0, words[1] = startIndex, words[2] = kind, words[3] = count;

    // Where each stream-output target's pass starts, before the draw.
    HRESULT status = StreamOutBeforeDraw(hw);
    if (SUCCEEDED(status))
        status = BeginDirectCommands(hw);
    if (SUCCEEDED(status)) {
        if (o.QxGDW_FlushPipePerDraw == 1)
            cilWriteBatchStart(hw->cil, &hw->cmdCursor);
        const bool startInstanceDue = !d.startInstanceValid || startInstance != d.lastStartInstance;
        status = ValidateDrawState10(hw);
        if (SUCCEEDED(status)) {
            status = WriteDraw(hw, indexed, kind, count, instances, startIndex, baseVertex, startInstance,
                               startInstanceDue, filled);
            if (SUCCEEDED(status))
                status = StreamOutAfterDraw(hw);
        } else {
            AbandonDirectCommands(hw);
        }
        if (hw->cmdDirect)
            ResetDirectArea(hw);
        if (SUCCEEDED(status)) {
            // A draw whose estimated pixel work is large goes to the GPU at once.
            const uint64_t cost = uint64_t(d.pixelCostWords[1] / 8) * (d.pixelCostWords[0] / 16) * count * instances;
            d.lastFlushCost = uint32_t(cost > 0xFFFFFFFFu ? 0xFFFFFFFFu : cost);
            if (cost > kFlushCostLimit)
                cmFlushAll(&hw->device->cm);
            cilPerDrawHook(hw->cil);
            if (o.QxGDW_DumpChipImagePerDraw)
                DumpChipImage(hw);
        }
    }
    if (emulated)
        RestoreVertexFetchBounds(hw);
    SyncWideTexelTargets(hw);
    d.frameDraws++;
    return status;
}

} // namespace

HRESULT hw10DrawCommon(HardwareDevice10 *hw, bool indexed, uint32_t count, uint32_t instances,
                       uint32_t startIndex, int32_t baseVertex, uint32_t startInstance)
{
    return DrawRoutine(hw, indexed, false, count, instances, startIndex, baseVertex, startInstance);
}

// Primitives of n vertices by topology code (0 for a strip too short and
// for codes without primitives), and the vertices per step of each code.
uint32_t AutoPrimitives(uint32_t topology, uint32_t n)
{
    const auto less = [n](uint32_t k) { return n > k ? n - k : 0u; };
    switch (topology) {
    case 1:
        return n;
    case 2:
        return n / 2;
    case 3:
        return less(1);
    case 4:
        return n / 3;
    case 5:
        return less(2);
    case 10:
        return n / 4;
    case 11:
        return less(3);
    case 12:
        return n / 6;
    case 13:
        return n / 2 > 2 ? n / 2 - 2 : 0;
    default:
        return 0;
    }
}
constexpr uint32_t kAutoStep[16] = {1, 1, 2, 1, 3, 1, 1, 4, 2, 4, 2, 6, 2, 0, 0, 0};

// Draws what vertex slot 0 holds: a plain buffer's whole size over the
// slot's stride. A stream-output buffer draws the filled size its last
// pass left, which the GPU holds in the buffer's bookkeeping; a buffer
// never written by stream output draws nothing.
HRESULT DrawAutoMethod(HardwareDevice10 *hw, const Hw10Args *)
{
    auto *object =
        static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->vertexBuffers[0], kObjectResource10));
    if (!object)
        return S_OK;
    const uint32_t topology = hw->topology;
    const uint32_t stride = hw->shadow->vertexStrides[0];
    if (object->bindFlags & kBindStreamOutput) {
        AutoFilled filled = {FindStreamOutRing(hw, ResourceRecord10(object)), 0};
        if (!StreamOutFilledAddress(filled.ring, &filled.offset) || !(filled.ring->stride || stride))
            return S_OK;
        RedirtyAfterStencilFixup(hw);
        if (topology == kTopologyUndefined10 || topology == kTopologyNone10 || stride == 0)
            return S_OK;
        // The start offset on every chip: the filled size counts from the
        // buffer's start, so the engine takes the offset off it.
        return DrawRoutine(hw, false, true, 1, 1, hw->shadow->vertexOffsets[0], 0, 0, &filled);
    }
    RedirtyAfterStencilFixup(hw);
    if (topology == kTopologyUndefined10 || topology == kTopologyNone10 || stride == 0)
        return S_OK;
    const CilResource *r = ResourceRecord10(object);
    const uint64_t bytes = uint64_t(r->width) * (r->height ? r->height : 1);
    const uint32_t n = uint32_t(bytes / stride);
    const uint32_t step = kAutoStep[topology & 0xF] * stride;
    const uint32_t start = step ? hw->shadow->vertexOffsets[0] / step : 0;
    const uint32_t primitives = AutoPrimitives(topology & 0xF, n);
    if (primitives == 0)
        return S_OK;
    return DrawRoutine(hw, false, true, primitives, 1, start, 0, 0);
}

// Non-indexed draws start at their start vertex through the base-vertex
// register; indexed ones add their base vertex to every index.
HRESULT DrawMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DrawCommon(hw, false, DrawWord(args, 0), 1, 0, int32_t(DrawWord(args, 1)), 0);
}

HRESULT DrawIndexedMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DrawCommon(hw, true, DrawWord(args, 0), 1, DrawWord(args, 1), int32_t(DrawWord(args, 2)), 0);
}

HRESULT DrawInstancedMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DrawCommon(hw, false, DrawWord(args, 0), DrawWord(args, 1), 0, int32_t(DrawWord(args, 2)), DrawWord(args, 3));
}

HRESULT DrawIndexedInstancedMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DrawCommon(hw, true, DrawWord(args, 0), DrawWord(args, 1), DrawWord(args, 2), int32_t(DrawWord(args, 3)),
                          DrawWord(args, 4));
}
