// Vertex stream set-up: one fetch format and stream per array group of the
// draw, arrays in buffers used where they are, client arrays copied into
// driver-made buffers or the upload ring, attributes the chip cannot fetch
// converted to floats, constant attributes as a 512-byte block where the
// state translation cannot take them, and the index stream.
#include <bit>
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/vertex_formats.h"
#include "hw/vertex_streams.h"
#include "shaders/arb/programs.h"
#include "shaders/ext/vertex_shader.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"

uint32_t __glHwComponentBytes(uint32_t type)
{
    switch (type) {
    case 0x1400:
    case 0x1401:
        return 1;
    case 0x1402:
    case 0x1403:
    case 0x140B:
        return 2;
    case 0x1404:
    case 0x1405:
    case 0x1406:
    case 0x140C:
        return 4;
    case 0x140A:
        return 8;
    default:
        return 0;
    }
}

uint64_t __glHwArrayBufferBytes(uint32_t stride, uint32_t end, uint32_t lastAttributeEnd)
{
    // end is one past the largest index: the copy stops at the end of the
    // last element's last attribute, never past the client's array.
    if (end == 0)
        return 0;
    return uint64_t(stride) * (end - 1) + lastAttributeEnd;
}

uint64_t __glHwGroupUploadBytes(uint32_t sourceKind, uint32_t stride, uint32_t count, uint32_t lastOffset,
                                int32_t lastSize, uint32_t lastType)
{
    if (count == 0)
        return 0;
    if (sourceKind != 2)
        return uint64_t(stride) * count;
    return uint64_t(stride) * (count - 1) + lastOffset +
           uint64_t(uint32_t(lastSize)) * __glHwComponentBytes(lastType);
}

bool __glHwConstantsAsBlock(uint32_t constantMask, bool profileBit23, bool hwFlag)
{
    return profileBit23 || hwFlag || (constantMask & ~kGlHwStateConstantSlots) != 0;
}

namespace
{

constexpr uint32_t kVsNone = 0xFFFFFFFFu;
constexpr uint32_t kVsFloat4 = 2;
constexpr uint32_t kVsBlockBytes = 512;
constexpr uint32_t kVsGlFloat = 0x1406;
constexpr uint32_t kVsGlUnsignedByte = 0x1401;
constexpr uint32_t kVsGlUnsignedShort = 0x1403;
// Largest upload of one draw: what one stream buffer can grow to.
constexpr uint64_t kVsMostUpload = kGlHwBufferMaxBytes;

struct VsPlace {
    uint32_t gpu = 0, bytes = 0;
    __SvcAllocation *record = nullptr;
};

// A buffer's GPU range and allocation; false without storage.
bool VsPlaceOf(__GlHwBuffer *b, VsPlace *out)
{
    const CilResource *r = __glHwBufferResourceOf(b);
    if (!r || !r->allocRecords || !r->allocRecordCount || !r->allocRecords[0].handle || !r->allocRecords[0].size)
        return false;
    out->gpu = r->allocRecords[0].gpuAddress;
    out->bytes = r->allocRecords[0].size;
    out->record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    return true;
}

// The element of a GL attribute under the vertex program's map.
uint32_t VsElementOf(const __GlHwVertexStreams &s, uint32_t attrib)
{
    auto map = [&](uint32_t a) -> uint32_t {
        if (a >= 32)
            return kVsNone;
        return s.inputMap ? s.inputMap[a] : a < kGlHwVertexElements ? a : kVsNone;
    };
    uint32_t e = map(attrib);
    if (e == kVsNone && attrib == 16)
        e = map(0);
    return e < kGlHwVertexElements ? e : kVsNone;
}

void VsSetElement(__GlHwContext *hw, uint32_t e, uint32_t word, uint32_t offset, uint16_t modifier)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    s.usedElements |= uint16_t(1u << e);
    s.elementModifier[e] |= modifier;
    if (s.elementFormat[e] != word || s.elementOffset[e] != offset) {
        s.elementFormat[e] = word;
        s.elementOffset[e] = offset;
        hw->state.groups.elementMask |= uint16_t(1u << e);
    }
}

// Points stream n at a buffer (null: none) with its offset and stride,
// marking what changed; a buffer whose storage moved counts as changed.
void VsSetStream(__GlHwContext *hw, uint32_t n, __GlHwBuffer *buffer, uint32_t offset, uint32_t stride)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    __GlHwStateGroups &g = hw->state.groups;
    VsPlace place;
    const bool bound = buffer && VsPlaceOf(buffer, &place);
    if (!bound)
        place = VsPlace{};
    if (s.streamBuffer[n] != buffer || s.bufferBound[n] != uint8_t(bound) || s.bufferStart[n] != place.gpu ||
        s.bufferRecord[n] != place.record || s.bufferBytes[n] != place.bytes) {
        s.streamBuffer[n] = buffer;
        s.bufferBound[n] = uint8_t(bound);
        s.bufferStart[n] = place.gpu;
        s.bufferLast[n] = place.bytes ? place.gpu + (place.bytes - 1) : 0;
        s.bufferRecord[n] = place.record;
        s.bufferBytes[n] = place.bytes;
        g.bufferMask |= uint16_t(1u << n);
    }
    if (s.streamFirst[n] != offset) {
        s.streamFirst[n] = offset;
        g.streamMask2 |= uint16_t(1u << n);
    }
    if (s.streamStride[n] != stride) {
        s.streamStride[n] = stride;
        g.streamMask3 |= uint16_t(1u << n);
    }
    if (buffer)
        s.usedStreams |= uint16_t(1u << n);
}

// The index stream: a buffer (null: none), the byte offset of the first
// index and the index size.
void VsSetIndex(__GlHwContext *hw, __GlHwBuffer *buffer, uint32_t offset, uint32_t size)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    __GlHwStateGroups &g = hw->state.groups;
    VsPlace place;
    const bool bound = buffer && VsPlaceOf(buffer, &place);
    if (!bound)
        place = VsPlace{};
    if (s.indexBuffer != buffer || s.indexBound != uint8_t(bound) || s.indexStart != place.gpu ||
        s.indexRecord != place.record || s.indexBytes != place.bytes) {
        s.indexBuffer = buffer;
        s.indexBound = uint8_t(bound);
        s.indexStart = place.gpu;
        s.indexLast = place.bytes ? place.gpu + (place.bytes - 1) : 0;
        s.indexRecord = place.record;
        s.indexBytes = place.bytes;
        g.streamFlags |= kGlHwStreamIndexBuffer;
    }
    if (s.indexFormat != offset) {
        s.indexFormat = offset;
        g.streamFlags |= kGlHwStreamIndexFormat;
    }
    s.indexSize = size;
}

// Bytes of one index of a type; 0 for a type that is not one.
uint32_t VsIndexBytes(uint32_t type)
{
    return type == kVsGlUnsignedByte ? 1 : type == kVsGlUnsignedShort ? 2 : type == 0x1405 ? 4 : 0;
}

// The draw's vertex range: minimum and one past the maximum.
struct VsRange {
    uint32_t minimum, end;
    bool indexed;
};

// A driver-made buffer of 'bytes' filled from client memory: vertex or
// index role, placement bit 1, pool 4. Null when any step fails, with
// nothing left made.
__GlHwBuffer *VsMakeBuffer(__GlHwContext *hw, uint16_t role, const void *source, uint64_t bytes)
{
    if (!bytes || bytes + 16 > kGlHwBufferMaxBytes)
        return nullptr;
    auto *record = static_cast<__GlHwBuffer *>(hw->os.allocate(nullptr, sizeof(__GlHwBuffer)));
    if (!record)
        return nullptr;
    std::memset(record, 0, sizeof *record);
    record->size = uint32_t(bytes);
    record->sizeCopy = uint32_t(bytes);
    record->role = role;
    record->access = kGlHwBufferDriverMade;
    record->typeSelector = 4;
    if (!__glHwCreateBufferResource(hw, &record)) {
        hw->os.free(nullptr, record);
        return nullptr;
    }
    __GlHwBufferLock lock = {record, 2, nullptr, {0, 0}};
    if (!__glHwLockBuffer(hw, &lock) || !lock.address) {
        __glHwDestroyBufferResource(hw, &record);
        return nullptr;
    }
    std::memcpy(lock.address, source, size_t(bytes));
    __glHwUnlockBuffer(hw, &lock);
    return record;
}

// The end of a group's furthest attribute within a vertex.
uint32_t VsGroupEnd(const __GlStream &g)
{
    uint32_t end = 0;
    for (int32_t k = 0; k < g.attribCount; k++) {
        const __GlStreamAttrib &a = g.attribs[k];
        const uint64_t e = uint64_t(a.offset) + uint64_t(a.components) * __glHwComponentBytes(a.type);
        if (e > end)
            end = e > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(e);
    }
    return end;
}

// One piece of the upload: a copied group, a converted attribute or the
// constant block, at its offset in the draw's ring space.
struct VsPiece {
    enum Kind : uint8_t { Group, Converted, Block } kind;
    uint8_t stream;
    uint16_t attrib; // the group's attribute (converted)
    const __GlStream *group;
    uint64_t offset, bytes;
};

// The index range of the draw's indices, from client memory or the
// index buffer read under a read lock; false when they cannot be read.
bool VsComputeIndexRange(__GlHwContext *hw, const __GlDrawStreams &d, __GlHwBuffer *indexBuffer,
                         uint32_t indexOffset, VsRange *range)
{
    const uint32_t count = uint32_t(d.indexed);
    const uint32_t size = VsIndexBytes(d.indexType);
    if (!size)
        return false;
    if (!indexBuffer) {
        if (!d.indexData)
            return false;
        __glHwIndexRange(d.indexType, count, d.indexData, &range->minimum, &range->end);
        return true;
    }
    const uint64_t need = uint64_t(indexOffset) + uint64_t(count) * size;
    __GlHwBufferLock lock = {indexBuffer, 1, nullptr, {0, 0}};
    if (need > indexBuffer->size || !__glHwLockBuffer(hw, &lock) || !lock.address)
        return false;
    __glHwIndexRange(d.indexType, count, lock.address + indexOffset, &range->minimum, &range->end);
    __glHwUnlockBuffer(hw, &lock);
    return true;
}

// The draw's index source: the index buffer of the draw (a buffer
// object's record for array draws, the buffer a batch keeps its indices
// in) and the byte offset of the first index in it.
struct VsIndexSource {
    __GlHwBuffer *buffer = nullptr;
    uint32_t offset = 0;
};

VsIndexSource VsIndexSourceOf(const __GlContext *gc)
{
    const __GlDrawStreams &d = gc->draw.streams;
    VsIndexSource src;
    if (!d.indexResource)
        return src;
    src.buffer = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(d.indexResource));
    if (d.kind == kGlDescArrays)
        src.offset = uint32_t(reinterpret_cast<uintptr_t>(gc->draw.arrayDraw.indices));
    return src;
}

// The upload ring: the stream buffers of the context's index.
__GlHwStreamSet *VsRingSet(const __GlContext *gc)
{
    return __glHwStreamSetForTests ? __glHwStreamSetForTests : __glHwStreamSetOf(uint32_t(gc->wglIndex));
}

void VsSkip(__GlContext *gc)
{
    gc->draw.skip = 1;
}

// Streams from firstFree on hold nothing.
void VsClearStreams(__GlHwContext *hw, uint32_t firstFree)
{
    for (uint32_t n = firstFree; n < kGlHwVertexStreams; n++)
        if (hw->vertexStreams.streamBuffer[n])
            VsSetStream(hw, n, nullptr, 0, 0);
}

bool VsConstantsAsBlock(__GlHwContext *hw, uint32_t constantMask)
{
    return constantMask && __glHwConstantsAsBlock(constantMask, hw->shaderState.ffVs.noConstantAttributes != 0,
                                                  false);
}

// Points each constant attribute's element at the block stream n; an
// element an array feeds (attribute 16 sharing the position's) keeps it.
void VsBlockElements(__GlHwContext *hw, uint32_t constantMask, uint32_t n)
{
    const uint16_t fed = hw->vertexStreams.usedElements;
    for (uint32_t a = 0; a < 32; a++) {
        if (!(constantMask >> a & 1))
            continue;
        const uint32_t e = VsElementOf(hw->vertexStreams, a);
        if (e != kVsNone && !(fed >> e & 1))
            VsSetElement(hw, e, kVsFloat4 << 16 | n, 16 * a, 0);
    }
}

// The element of each GL attribute slot under a GLSL vertex program: the
// engine hands the program its valid elements in order, one input register
// each, so an attribute's element is the rank of its input register among
// the registers the program's attributes use.
void VsProgramElements(const __GlProgramObject &program, uint32_t (&map)[32])
{
    uint64_t used = 0;
    for (int32_t reg : program.attribSlotMap)
        if (reg >= 0 && reg < 64)
            used |= uint64_t(1) << reg;
    for (uint32_t a = 0; a < 32; a++) {
        const int32_t reg = program.attribSlotMap[a];
        map[a] = kVsNone;
        if (reg >= 0 && reg < 64)
            map[a] = uint32_t(std::popcount(used & ((uint64_t(1) << reg) - 1)));
    }
}

// Points the map at the GLSL vertex program's elements while one runs (the
// fixed-function and other kinds keep theirs); a changed map makes the
// kept formats stale.
void VsSelectInputMap(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    const __GlProgramObject *program = gc->glsl.currentProgram;
    const __GlGlslExecutables *part = program ? program->glslExecutables : nullptr;
    const __GlArbProgram *arb = hw->state.kinds[kGlHwStageVertex] == kGlHwKindArb ? __glArbProgramInForce(gc, 0)
                                                                                   : nullptr;
    const __GlExtVsObject *ext =
        hw->state.kinds[kGlHwStageVertex] == kGlHwKindExtension ? __glHwExtVertexShaderInForce(gc) : nullptr;
    if ((part && part->valid && part->vertex) || arb || ext) {
        uint32_t map[32];
        if (arb)
            __glHwArbProgramElements(*arb->hw, map);
        else if (ext)
            __glHwExtProgramElements(*ext->hwRecord, map);
        else
            VsProgramElements(*program, map);
        if (s.inputMap != s.programInputMap || std::memcmp(map, s.programInputMap, sizeof map) != 0) {
            std::memcpy(s.programInputMap, map, sizeof map);
            s.inputMap = s.programInputMap;
            s.formatsValid = 0;
        }
    } else if (s.inputMap == s.programInputMap) {
        s.inputMap = nullptr;
        s.formatsValid = 0;
    }
}

} // namespace

__GlHwStreamSet *__glHwStreamSetForTests;

__GlHwBuffer *__glHwCreateArrayBuffer(__GlHwContext *hw, const void *source, uint32_t stride, uint32_t end,
                                      uint32_t lastAttributeEnd)
{
    if (!source)
        return nullptr;
    return VsMakeBuffer(hw, kGlHwBufferVertex, source, __glHwArrayBufferBytes(stride, end, lastAttributeEnd));
}

__GlHwBuffer *__glHwCreateIndexBuffer(__GlHwContext *hw, const void *indices, uint64_t bytes)
{
    return indices ? VsMakeBuffer(hw, kGlHwBufferIndex, indices, bytes) : nullptr;
}

bool __glHwSetupStreamsCached(__GlContext *gc, __GlHwContext *hw)
{
    const __GlDrawStreams &d = gc->draw.streams;
    const uint32_t count = d.record ? d.record->streamCount : 0;
    const uint32_t minimum = d.indexed ? 0 : uint32_t(d.drawWord1);
    for (uint32_t n = 0; n < count && n < kGlHwVertexStreams; n++) {
        const __GlStream &g = d.streams[n];
        auto *buffer = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(g.resource));
        VsSetStream(hw, n, buffer, uint32_t(g.stride) * minimum, uint32_t(g.stride));
    }
    return true;
}

bool __glHwSetupStreamsGather(__GlContext *gc, __GlHwContext *hw, bool direct)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    const __GlDrawStreams &d = gc->draw.streams;
    const uint32_t groups = d.record ? d.record->streamCount : 0;
    if (groups > kGlDrawStreamCount)
        return false;
    VsRange range = {uint32_t(d.drawWord1 > 0 ? d.drawWord1 : 0), uint32_t(d.drawWord2 > 0 ? d.drawWord2 : 0),
                     d.indexed > 0};
    if (range.indexed && range.minimum == 0 && range.end == 0) {
        const VsIndexSource src = VsIndexSourceOf(gc);
        if (!VsComputeIndexRange(hw, d, src.buffer, src.offset, &range))
            return false;
    }
    if (range.end < range.minimum)
        range.end = range.minimum;
    const bool rebase = !range.indexed;
    // Vertices each copy holds: from the minimum on, or up to the maximum
    // at their own offsets when the indices name them.
    const uint32_t copied = rebase ? range.end - range.minimum : range.end;
    VsPiece pieces[kGlHwVertexStreams + 1];
    uint32_t pieceCount = 0;
    uint64_t total = 0;
    uint32_t next = 0;
    struct Converted {
        const __GlStream *group;
        uint16_t attrib;
    } converted[kGlHwVertexStreams];
    uint32_t convertedCount = 0;
    auto addPiece = [&](VsPiece::Kind kind, uint32_t stream, const __GlStream *group, uint16_t attrib,
                        uint64_t bytes) {
        pieces[pieceCount++] = {kind, uint8_t(stream), attrib, group, total, bytes};
        total += (bytes + 3) & ~uint64_t(3);
    };
    for (uint32_t k = 0; k < groups; k++) {
        const __GlStream &g = d.streams[k];
        if (next >= kGlHwVertexStreams)
            return false;
        const uint32_t stride = uint32_t(g.stride);
        bool fetched = false;
        for (int32_t i = 0; i < g.attribCount && i < int32_t(kGlStreamAttribCount); i++) {
            const __GlStreamAttrib &a = g.attribs[i];
            const bool integer = (a.flags & 1) != 0;
            const __GlHwVertexFormat &f = __glHwVertexFormatOf(a.type, int32_t(a.components), a.normalized, integer);
            if (f.code == 0)
                return false;
            if (f.modifier == kGlHwConvertOnCpu) {
                if (direct || convertedCount == kGlHwVertexStreams)
                    return false;
                converted[convertedCount++] = {&g, uint16_t(i)};
                continue;
            }
            const uint32_t e = VsElementOf(s, a.attrib);
            if (e == kVsNone)
                continue;
            VsSetElement(hw, e, f.code << 16 | next, a.offset, uint16_t(f.modifier));
            fetched = true;
        }
        if (fetched) {
            if (g.resource) {
                // A buffer (a buffer object's record, or the buffer a batch
                // keeps its vertices in), used where it is; only array
                // draws without indices start at their first vertex.
                auto *buffer = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(g.resource));
                const bool moved = d.kind == kGlDescArrays && rebase;
                VsSetStream(hw, next, buffer, moved ? stride * range.minimum : 0, stride);
            } else if (direct || !g.base) {
                return false;
            } else {
                const uint32_t end = VsGroupEnd(g);
                const uint64_t bytes = copied ? uint64_t(stride) * (copied - 1) + end : 0;
                addPiece(VsPiece::Group, next, &g, 0, bytes);
            }
            next++;
        }
    }
    // Converted attributes: a stream each, floats of their size.
    for (uint32_t c = 0; c < convertedCount; c++) {
        const __GlStreamAttrib &a = converted[c].group->attribs[converted[c].attrib];
        if (next >= kGlHwVertexStreams)
            return false;
        const uint32_t e = VsElementOf(s, a.attrib);
        if (e == kVsNone)
            continue;
        const __GlHwVertexFormat &f = __glHwVertexFormatOf(kVsGlFloat, int32_t(a.components), a.normalized, false);
        VsSetElement(hw, e, f.code << 16 | next, 0, uint16_t(f.modifier));
        addPiece(VsPiece::Converted, next, converted[c].group, converted[c].attrib,
                 uint64_t(copied) * 4 * a.components);
        next++;
    }
    // Constant attributes the state translation cannot take: the block.
    const uint32_t constants = d.fromCurrent;
    if (VsConstantsAsBlock(hw, constants)) {
        if (next >= kGlHwVertexStreams)
            return false;
        VsBlockElements(hw, constants, next);
        addPiece(VsPiece::Block, next, nullptr, 0, kVsBlockBytes);
        next++;
    }
    VsClearStreams(hw, next);
    if (!total)
        return true;
    if (total > kVsMostUpload)
        return false;
    __GlHwStreamSet *set = VsRingSet(gc);
    if (!set || !set->vertex)
        return false;
    __GlHwStreamRequest request = {&set->vertex, uint32_t(total), 0, nullptr};
    if (!__glHwStreamAlloc(hw, &request) || !request.address)
        return false;
    for (uint32_t p = 0; p < pieceCount; p++) {
        const VsPiece &piece = pieces[p];
        uint8_t *at = request.address + piece.offset;
        uint32_t streamOffset = request.offset + uint32_t(piece.offset);
        uint32_t stride = 0;
        if (piece.kind == VsPiece::Group) {
            const __GlStream &g = *piece.group;
            stride = uint32_t(g.stride);
            const uint8_t *base = reinterpret_cast<const uint8_t *>(g.base);
            if (rebase) {
                if (piece.bytes)
                    std::memcpy(at, base + uint64_t(stride) * range.minimum, size_t(piece.bytes));
            } else {
                // At their own offsets: only the part from the minimum on.
                const uint64_t skip = uint64_t(stride) * range.minimum;
                if (piece.bytes > skip)
                    std::memcpy(at + skip, base + skip, size_t(piece.bytes - skip));
            }
        } else if (piece.kind == VsPiece::Converted) {
            const __GlStream &g = *piece.group;
            const __GlStreamAttrib &a = g.attribs[piece.attrib];
            stride = 4 * a.components;
            const uint32_t vertices = range.end - range.minimum;
            float *out = reinterpret_cast<float *>(at + (rebase ? 0 : uint64_t(stride) * range.minimum));
            if (g.resource) {
                // An attribute in a buffer converted from its storage,
                // read under a read lock and only within the buffer.
                auto *buffer = const_cast<__GlHwBuffer *>(static_cast<const __GlHwBuffer *>(g.resource));
                const uint64_t first = uint64_t(g.stride) * range.minimum + a.offset;
                const uint64_t reach = vertices ? first + uint64_t(uint32_t(g.stride)) * (vertices - 1) +
                                                      uint64_t(a.components) * __glHwComponentBytes(a.type)
                                                : first;
                __GlHwBufferLock lock = {buffer, 1, nullptr, {0, 0}};
                if (reach > buffer->size || !__glHwLockBuffer(hw, &lock) || !lock.address)
                    return false;
                __glHwConvertVertexFloat(out, lock.address + first, uint32_t(g.stride), vertices, a.type,
                                         int32_t(a.components), a.normalized);
                __glHwUnlockBuffer(hw, &lock);
            } else {
                const uint8_t *base = reinterpret_cast<const uint8_t *>(g.base) +
                                      uint64_t(g.stride) * range.minimum + a.offset;
                __glHwConvertVertexFloat(out, base, uint32_t(g.stride), vertices, a.type, int32_t(a.components),
                                         a.normalized);
            }
        } else {
            std::memcpy(at, gc->batch.current, kVsBlockBytes);
        }
        VsSetStream(hw, piece.stream, set->vertex, streamOffset, stride);
    }
    return true;
}

bool __glHwSetupIndexStream(__GlContext *gc, __GlHwContext *hw)
{
    const __GlDrawStreams &d = gc->draw.streams;
    if (d.indexed <= 0) {
        VsSetIndex(hw, nullptr, 0, 0);
        return true;
    }
    const uint32_t count = uint32_t(d.indexed);
    const uint32_t size = VsIndexBytes(d.indexType);
    if (!size)
        return false;
    const VsIndexSource src = VsIndexSourceOf(gc);
    __GlHwStreamSet *set = VsRingSet(gc);
    const uint64_t bytes = uint64_t(count) * size;
    if (size == 1) {
        // Unsigned bytes: always widened into the ring.
        if (!set || !set->index || 2ull * count > kVsMostUpload)
            return false;
        __GlHwStreamRequest request = {&set->index, 2 * count, 0, nullptr};
        if (src.buffer) {
            __GlHwBufferLock lock = {src.buffer, 1, nullptr, {0, 0}};
            if (uint64_t(src.offset) + bytes > src.buffer->size || !__glHwLockBuffer(hw, &lock) || !lock.address)
                return false;
            const bool made = __glHwStreamAlloc(hw, &request) && request.address;
            if (made)
                __glHwWidenByteIndices(reinterpret_cast<uint16_t *>(request.address), lock.address + src.offset,
                                       count);
            __glHwUnlockBuffer(hw, &lock);
            if (!made)
                return false;
        } else {
            if (!d.indexData || !__glHwStreamAlloc(hw, &request) || !request.address)
                return false;
            __glHwWidenByteIndices(reinterpret_cast<uint16_t *>(request.address),
                                   static_cast<const uint8_t *>(d.indexData), count);
        }
        VsSetIndex(hw, set->index, request.offset, 2);
        return true;
    }
    if (src.buffer) {
        VsSetIndex(hw, src.buffer, src.offset, size);
        return true;
    }
    if (!d.indexData)
        return false;
    if (!set || !set->index || bytes > kVsMostUpload)
        return false;
    __GlHwStreamRequest request = {&set->index, uint32_t(bytes), 0, nullptr};
    if (!__glHwStreamAlloc(hw, &request) || !request.address)
        return false;
    std::memcpy(request.address, d.indexData, size_t(bytes));
    VsSetIndex(hw, set->index, request.offset, size);
    return true;
}

void __glHwStreamsOnNewBuffer(__GlHwContext *hw)
{
    const __GlHwVertexStreams &s = hw->vertexStreams;
    __GlHwStateGroups &g = hw->state.groups;
    // The fetch words too: a submission between two buffers (a copy the
    // common layer draws) may have left others in the engine, fetched
    // elements this draw does not name among them: every element is
    // written again.
    g.elementMask = uint16_t((1u << kGlHwVertexElements) - 1);
    g.bufferMask |= s.usedStreams;
    g.streamMask2 |= s.usedStreams;
    g.streamMask3 |= s.usedStreams;
    if (s.indexBound)
        g.streamFlags |= kGlHwStreamIndexBuffer;
    // The first index's offset is no address the kernel clears: another
    // context's buffer may have left its own in the engine, which this
    // context's next indexed draw would read from if it finds its record
    // unchanged.
    g.streamFlags |= kGlHwStreamIndexFormat;
}

void __glHwSetupReplayStreams(__GlContext *gc, __GlHwContext *hw, const __GlHwReplayStreams &r)
{
    __GlHwVertexStreams &s = hw->vertexStreams;
    // The elements are the pass-through stage's input registers themselves.
    s.inputMap = nullptr;
    uint16_t kept[kGlHwVertexElements];
    std::memcpy(kept, s.elementModifier, sizeof kept);
    std::memset(s.elementModifier, 0, sizeof s.elementModifier);
    const uint16_t elementsBefore = s.usedElements;
    s.usedElements = 0;
    s.usedStreams = 0;
    for (uint32_t e = 0; e < kGlHwVertexElements; e++)
        if (r.elements >> e & 1)
            VsSetElement(hw, e, r.format[e], r.offset[e], 0);
    for (uint32_t e = 0; e < kGlHwVertexElements; e++)
        if ((elementsBefore >> e & 1) && !(s.usedElements >> e & 1) && s.elementFormat[e]) {
            s.elementFormat[e] = 0;
            s.elementOffset[e] = 0;
            hw->state.groups.elementMask |= uint16_t(1u << e);
        }
    if (std::memcmp(kept, s.elementModifier, sizeof kept) != 0)
        hw->hwDirty |= kGlHwVertexFetchChanged;
    VsSetStream(hw, 0, r.captured, 0, r.stride);
    VsSetStream(hw, 1, r.defaults, 0, 0);
    VsClearStreams(hw, 2);
    s.formatsValid = 0;
    VsSetIndex(hw, nullptr, 0, 0);
    (void)gc;
}

void __glHwSetupVertexStreams(__GlContext *gc, void *hwContext)
{
    auto *hw = static_cast<__GlHwContext *>(hwContext);
    if (!gc || !hw)
        return;
    __GlHwVertexStreams &s = hw->vertexStreams;
    VsSelectInputMap(gc, hw);
    const __GlDrawStreams &d = gc->draw.streams;
    bool ok;
    if (gc->draw.layoutValid && d.kind == kGlDescArrays && s.formatsValid && !d.fromCurrent) {
        ok = __glHwSetupStreamsCached(gc, hw);
    } else {
        uint16_t kept[kGlHwVertexElements];
        std::memcpy(kept, s.elementModifier, sizeof kept);
        std::memset(s.elementModifier, 0, sizeof s.elementModifier);
        const uint16_t elementsBefore = s.usedElements;
        s.usedElements = 0;
        s.usedStreams = 0;
        const bool direct = d.allInBuffers != 0;
        ok = __glHwSetupStreamsGather(gc, hw, direct);
        // Elements the last draw fetched and this one does not.
        for (uint32_t e = 0; e < kGlHwVertexElements; e++)
            if ((elementsBefore >> e & 1) && !(s.usedElements >> e & 1) && s.elementFormat[e]) {
                s.elementFormat[e] = 0;
                s.elementOffset[e] = 0;
                hw->state.groups.elementMask |= uint16_t(1u << e);
            }
        if (std::memcmp(kept, s.elementModifier, sizeof kept) != 0) {
            hw->hwDirty |= kGlHwVertexFetchChanged;
            for (uint32_t e = 0; e < kGlHwVertexElements; e++)
                if (kept[e] != s.elementModifier[e])
                    hw->state.groups.elementMask |= uint16_t(1u << e);
        }
        s.formatsValid = uint8_t(ok && direct && !d.fromCurrent);
    }
    if (ok)
        ok = __glHwSetupIndexStream(gc, hw);
    if (!ok)
        VsSkip(gc);
}
