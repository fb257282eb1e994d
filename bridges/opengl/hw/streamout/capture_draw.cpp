// The software route's capture draw: the draw's vertices run through the
// hardware vertex stage as a point list with the rasterizer discarded, the
// stream-output unit writes each vertex once into the context's capture
// buffer, and the CPU reads them back into the software rasterizer's
// layout.
#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "copy/copy.h"
#include "device/device.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/streamout/capture.h"
#include "hw/vertex_formats.h"
#include "resource/record.h"
#include "shader/shader.h"
#include "software/clip_context.h"
#include "vertex/buffer_objects.h"

namespace
{

// Reference kinds of the stream-output target's first byte and end, and of
// the word the filled size restarts from.
constexpr uint32_t kCaptureFirstKind = 30, kCaptureEndKind = 31, kCaptureZeroKind = 32;
// The engine's words: a point list of consecutive vertices {header, start,
// count}, and the load of target 0's filled size from memory.
constexpr uint32_t kCapturePointList = 0x8840000C, kCaptureLoadFilled = 0x5107AC00;

struct CapturePlace {
    uint32_t gpu;
    __SvcAllocation *record;
    uint32_t bytes;
};

bool CapturePlaceOf(__GlHwBuffer *buffer, CapturePlace *out)
{
    const CilResource *r = __glHwBufferResourceOf(buffer);
    if (!r || !r->allocRecords || !r->allocRecordCount || !r->allocRecords[0].handle)
        return false;
    out->gpu = r->allocRecords[0].gpuAddress;
    out->bytes = r->allocRecords[0].size;
    out->record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    return true;
}

// Copies the first 'bytes' of one buffer into another.
bool CaptureCopy(__GlHwContext *hw, __GlHwBuffer *from, __GlHwBuffer *to, uint32_t bytes)
{
    cilFlushAllGpus(&hw->device.cil); // the engine's appends land first
    __GlHwBufferLock read = {from, kResLockReadOnly, nullptr, {}};
    __GlHwBufferLock write = {to, kResLockWriteOnly, nullptr, {}};
    if (!__glHwLockBuffer(hw, &read) || !read.address)
        return false;
    const bool locked = __glHwLockBuffer(hw, &write) && write.address;
    if (locked) {
        std::memcpy(write.address, read.address, bytes);
        __glHwUnlockBuffer(hw, &write);
    }
    __glHwUnlockBuffer(hw, &read);
    return locked;
}

// A buffer of 'bytes' (at least the minimum) and the zero word after them;
// a grown buffer takes over the appended bytes of the old one. The old one
// stays until the new one is made, so a failure leaves it (and this draw
// uncaptured).
bool CaptureBufferFor(__GlHwContext *hw, __GlHwCaptureState &c, uint32_t bytes)
{
    if (c.buffer && c.bufferBytes >= bytes)
        return true;
    if (bytes < c.minimumBytes)
        bytes = c.minimumBytes;
    if (bytes > 0xFFFFFFFFu - 4)
        return false;
    auto *description = static_cast<__GlHwBuffer *>(hw->os.allocate(nullptr, sizeof(__GlHwBuffer)));
    if (!description)
        return false;
    *description = __GlHwBuffer{};
    description->size = bytes + 4;
    description->access = kGlHwBufferDynamic | kGlHwBufferDriverMade;
    description->typeSelector = 2;
    description->role = kGlHwBufferFeedback;
    if (!__glHwCreateBufferResource(hw, &description)) {
        hw->os.free(nullptr, description);
        return false;
    }
    __GlHwBufferLock lock = {description, kResLockWriteOnly, nullptr, {}};
    CapturePlace place;
    if (!CapturePlaceOf(description, &place) || place.bytes < bytes + 4 || !__glHwLockBuffer(hw, &lock)) {
        __glHwDestroyBufferResource(hw, &description);
        return false;
    }
    std::memset(lock.address + bytes, 0, 4);
    __glHwUnlockBuffer(hw, &lock);
    if (c.buffer && c.appendOffset && !CaptureCopy(hw, c.buffer, description, c.appendOffset)) {
        __glHwDestroyBufferResource(hw, &description);
        return false;
    }
    __glHwDestroyBufferResource(hw, &c.buffer);
    c.buffer = description;
    c.bufferBytes = bytes;
    return true;
}

// The declaration from the bound vertex stage's outputs: per output
// register (0 to 7, the ones the engine streams) the lanes some output
// component is written in, and each lane's semantic.
bool CaptureDeclare(__GlHwContext *hw, __GlHwCaptureState &c)
{
    c.entryCount = c.stride = c.componentCount = 0;
    const auto *shader = static_cast<__CilShader *>(hw->compiler.stages[kGlHwStageVertex].shader);
    __CilShaderVariant *v = shader && shader->context ? cilCurrentVariant(shader->context) : nullptr;
    const ScOutputDeclBlock *out =
        v && v->context ? scOutputOutputBlock(&v->output, scShaderKind(v->context)) : nullptr;
    if (!out)
        return false;
    uint8_t lanes[32] = {};
    __GlHwCaptureComponent semantic[8][4] = {};
    uint32_t registers = 0;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
        for (uint32_t k = 0; slot && k < 4; k++) {
            const ScIoComponent &x = slot->c[k];
            if (!(x.flags & SC_IOC_PRESENT) || x.hwNumber < 0 || x.hwNumber >= 32)
                continue;
            const uint32_t r = uint32_t(x.hwNumber) / 4, lane = uint32_t(x.hwNumber) % 4;
            lanes[r] = uint8_t(lanes[r] | 1u << lane);
            semantic[r][lane] = {x.usage, uint32_t(x.flags >> SC_IOC_USAGE_INDEX_SHIFT & 0x3F)};
            registers |= 1u << r;
        }
    }
    __GlHwStreamOutEntry entries[32];
    const uint32_t n = __glHwCaptureDeclaration(registers, lanes, entries, &c.stride);
    for (uint32_t e = 0; e < n; e++) {
        c.entries[e] = entries[e];
        for (uint32_t lane = 0; lane < 4; lane++)
            if (entries[e].mask >> lane & 1)
                c.components[c.componentCount++] = semantic[entries[e].reg][lane];
    }
    c.entryCount = n;
    return n != 0;
}

uint32_t CaptureIndexBytes(uint32_t type)
{
    return type == gl::GL_UNSIGNED_BYTE ? 1 : type == gl::GL_UNSIGNED_SHORT ? 2 : 4;
}

// The draw's indices for the CPU: the client's as they are, or those of the
// element buffer copied out, only whole indices that lie inside it; none
// when they cannot be read.
void CaptureIndices(__GlContext *gc, __GlHwContext *hw, __GlHwCaptureState &c, const __GlHwDrawInput &in)
{
    c.indexData = nullptr;
    c.indexCount = 0;
    if (!in.indexCount)
        return;
    const uint32_t size = CaptureIndexBytes(in.indexType);
    if (in.indexData) {
        c.indexData = in.indexData;
        c.indexCount = in.indexCount;
        return;
    }
    const __GlBufferObject *buffer = gc->draw.arrayDraw.elementBuffer;
    if (!buffer || !buffer->hw || in.indexOffset >= in.indexBufferSize)
        return;
    uint64_t bytes = std::min<uint64_t>(uint64_t(in.indexCount) * size, in.indexBufferSize - in.indexOffset);
    bytes -= bytes % size;
    if (!bytes)
        return;
    if (c.indexCopyBytes < bytes) {
        if (c.indexCopy)
            gc->os.free(gc, c.indexCopy);
        c.indexCopyBytes = 0;
        c.indexCopy = static_cast<uint8_t *>(gc->os.allocate(gc, uint32_t(bytes)));
        if (!c.indexCopy)
            return;
        c.indexCopyBytes = bytes;
    }
    __GlHwBufferLock lock = {buffer->hw, kResLockReadOnly, nullptr, {}};
    if (!__glHwLockBuffer(hw, &lock) || !lock.address)
        return;
    std::memcpy(c.indexCopy, lock.address + in.indexOffset, size_t(bytes));
    __glHwUnlockBuffer(hw, &lock);
    c.indexData = c.indexCopy;
    c.indexCount = uint32_t(bytes / size);
}

// The enabled user clip planes the vertex stage gives no distance for: each
// captured vertex's side of them, from the planes the software clipper
// clips with (its clipper-space copies of the eye-space planes), into the
// clip codes and their AND and OR.
void CaptureUserPlaneCodes(__GlContext *gc, const __GlHwCaptureLayout &layout, const __GlHwCaptureRange &range,
                           __GlHwCaptureArrays *a, __GlSwDrawRequest *r)
{
    __GlClipContext *cc = gc->clipContext;
    uint32_t planes = gc->enables.clipPlaneEnables & 0x3F;
    for (uint32_t i = 0; i < 6; i++)
        if (layout.present[15 + i])
            planes &= ~(1u << i);
    if (!planes || !cc || !a->codes || !a->clip || range.count <= range.start)
        return;
    cc->transformChanged = 1;
    __glSetupClipTransform(gc, cc);
    uint32_t andCode = 0xFFFFFFFFu, orCode = 0;
    for (uint32_t v = range.start; v < range.count; v++) {
        const float *c = a->clip + size_t(4) * v;
        const float x = 0.5f * c[0] + 0.5f * c[3], y = 0.5f * c[1] + 0.5f * c[3], z = 0.5f * c[2] + 0.5f * c[3],
                    w = c[3];
        uint32_t code = a->codes[v];
        for (uint32_t i = 0; i < 6; i++) {
            const float *q = cc->clipPlanes[i];
            if ((planes >> i & 1) && q[0] * x + q[1] * y + q[2] * z + q[3] * w < 0.0f)
                code |= 0x40u << i;
        }
        a->codes[v] = code;
        andCode &= code;
        orCode |= code;
    }
    a->andCode = andCode;
    a->orCode = orCode;
    r->skipWord = andCode;
    r->clipWord = orCode;
}

} // namespace

void __glHwSetupCapture(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwCaptureState &c = hw->capture;
    const __GlHwDrawInput in = __glHwDrawInputOf(gc);
    CaptureIndices(gc, hw, c, in);
    uint32_t first = in.first, last = in.last;
    if (in.indexCount && first == 0 && last == 0) {
        // The index range of the indices the CPU reads; indices it cannot
        // read leave the range empty (nothing is captured or drawn).
        if (c.indexData)
            __glHwIndexRange(in.indexType, c.indexCount, c.indexData, &first, &last);
    }
    c.range = __glHwCaptureRangeOf(gc->draw.streams.kind, in.indexCount != 0, first, last);
    c.appendOffset = c.minimumBytes = 0;
    c.requested = 1;
    c.bound = 0;
    c.failed = 1;
}

uint32_t __glHwCaptureStateWords()
{
    // Discard, the form, eight entries, the targets' first bytes and ends,
    // the filled-size load.
    return 2 + 2 + 1 + 8 + 5 + 5 + 2;
}

void __glHwEmitCaptureState(__GlContext *, __GlHwContext *hw)
{
    __GlHwCaptureState &c = hw->capture;
    if (!c.requested)
        return;
    c.requested = 0;
    uint32_t bytes = 0;
    CapturePlace place;
    if (!CaptureDeclare(hw, c) || !__glHwCaptureBytes(c.range.count, c.stride, &bytes) ||
        uint64_t(bytes) + c.appendOffset > 0xFFFFFFFFu - 4)
        return;
    // The target runs from the end of what earlier passes appended to the
    // end of this pass's vertices.
    const uint32_t first = c.appendOffset;
    bytes += first;
    if (!CaptureBufferFor(hw, c, bytes) || !CapturePlaceOf(c.buffer, &place))
        return;
    __GlHwStateGroups &g = hw->state.groups;
    const __GlHwStreamOutTarget targets[4] = {{place.gpu + first, bytes - first}, {}, {}, {}};
    if (!__glHwPutStreamOut(g, c.entries, c.entryCount, targets, true))
        return;
    c.bound = 1;
    // Target 0's first byte and end are the last words of the two target
    // packets.
    uint32_t *firstAt = g.commandWrite - 9, *endAt = g.commandWrite - 4;
    if (!__glHwReferenceAt(hw, kCaptureFirstKind, place.record, 0, 1, first, firstAt) ||
        !__glHwReferenceAt(hw, kCaptureEndKind, place.record, 0, 1, bytes, endAt)) {
        *firstAt = *endAt = 0; // no target: the engine writes nothing
        return;
    }
    // The filled size restarts from the zero word behind the buffer's bytes
    // (a buffer kept from a larger capture holds captured bytes at 'bytes').
    uint32_t *at = g.commandWrite;
    at[0] = kCaptureLoadFilled;
    at[1] = place.gpu + c.bufferBytes;
    g.commandWrite = at + 2;
    if (!__glHwReferenceAt(hw, kCaptureZeroKind, place.record, 0, 0, c.bufferBytes, at + 1)) {
        g.commandWrite = at;
        *firstAt = *endAt = 0;
        return;
    }
    c.failed = 0;
}

void __glHwEmitCaptureDraw(__GlHwContext *hw)
{
    __GlHwDrawState &d = hw->draw;
    __GlHwDrawParams &p = hw->drawParams;
    __GlHwStateGroups &g = hw->state.groups;
    __GlHwCaptureState &c = hw->capture;
    // A validation that stopped before the state was staged leaves the
    // request to no later draw.
    c.requested = 0;
    if (!d.spanOpen || !p.cmdWrite)
        return;
    if (!c.failed && c.range.count && d.packetRoom >= 3) {
        uint32_t *w = p.cmdWrite;
        w[0] = kCapturePointList;
        w[1] = 0;
        w[2] = c.range.count;
        p.cmdWrite = w + 3;
        d.packetWords = 3;
    }
    g.commandWrite = p.cmdWrite;
    p.cmdStart = p.cmdWrite = nullptr;
    d.spanOpen = 0;
    __glHwCommitCommands(hw);
}

namespace
{

// The captured vertices of 'range' laid out as 'components' (of 'stride'
// bytes a vertex) converted into the context's software draw request; false
// (the request then draws no vertex) when they cannot be had.
bool CaptureReadBack(__GlContext *gc, __GlHwContext *hw, const __GlHwCaptureComponent *components,
                     uint32_t componentCount, uint32_t stride, const __GlHwCaptureRange &range)
{
    __GlHwCaptureState &c = hw->capture;
    __GlSwDrawRequest &r = gc->swRequest;
    r = __GlSwDrawRequest{};
    r.ready = 1; // until the vertices are had: none
    if (!c.buffer)
        return false;
    cilFlushAllGpus(&hw->device.cil);
    __GlHwBufferLock lock = {c.buffer, kResLockReadOnly, nullptr, {}};
    if (!__glHwLockBuffer(hw, &lock) || !lock.address)
        return false;
    __GlHwCaptureLayout layout;
    __glHwCaptureLayoutOf(components, componentCount, &layout);
    const __GlViewport &v = gc->viewport;
    const __GlDrawable *drawable = gc->drawDrawable;
    const __GlHwCaptureView view{float(v.x),
                                 float(v.y),
                                 float(v.width),
                                 float(v.height),
                                 gc->raster.depthNear,
                                 gc->raster.depthFar,
                                 uint8_t(drawable && drawable->yInverted),
                                 drawable ? float(drawable->height) : 0.0f};
    const bool converted = layout.vertexSize == stride && __glHwConvertCapture(gc, layout, lock.address, range.start,
                                                                              range.count, view, &c.arrays, &r);
    __glHwUnlockBuffer(hw, &lock);
    if (!converted) {
        r = __GlSwDrawRequest{};
        r.ready = 1;
        return false;
    }
    CaptureUserPlaneCodes(gc, layout, range, &c.arrays, &r);
    return true;
}

} // namespace

void __glHwReadBackCapture(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwCaptureState &c = hw->capture;
    __GlSwDrawRequest &r = gc->swRequest;
    if (c.failed || !c.bound) {
        r = __GlSwDrawRequest{};
        r.ready = 1;
        return;
    }
    if (!CaptureReadBack(gc, hw, c.components, c.componentCount, c.stride, c.range))
        return;
    const __GlHwDrawInput in = __glHwDrawInputOf(gc);
    r.edgeFlags = static_cast<const uint8_t *>(gc->draw.streams.edgeFlags);
    if (in.indexCount) {
        if (!c.indexData) {
            // Indices the CPU could not read: nothing drawn.
            r.vertexCount = 0;
            r.indexCount = 0;
            return;
        }
        r.indexCount = c.indexCount;
        r.indexBase = static_cast<const uint8_t *>(c.indexData);
        r.indexOffset = 0;
        r.indexType = in.indexType;
    }
}

void __glHwReadBackPartialCapture(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwCaptureState &c = hw->capture;
    CaptureReadBack(gc, hw, c.partialComponents, c.partialComponentCount, c.partialStride, {c.partialTotal, 0});
}

void __glHwRestoreStreamOut(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwCaptureState &c = hw->capture;
    c.requested = 0;
    if (!c.bound)
        return;
    c.bound = 0;
    constexpr uint32_t kWords = 2 + 2 + 5 + 5;
    if (!__glHwReserveCommands(hw, kWords))
        return;
    // Between draws the discard is off: a draw whose GL state wants it
    // switches it on in its own state.
    const __GlHwStreamOutTarget none[4] = {};
    __glHwPutStreamOut(hw->state.groups, nullptr, 0, none, false);
    __glHwCommitCommands(hw);
}

void __glHwTermCapture(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwCaptureState &c = hw->capture;
    __glHwDestroyBufferResource(hw, &c.buffer);
    __glHwDestroyBufferResource(hw, &c.replayDefaults);
    __glHwFreeCaptureArrays(gc, &c.arrays);
    if (c.indexCopy)
        gc->os.free(gc, c.indexCopy);
    c = __GlHwCaptureState{};
}
