#pragma once
// The immediate-mode vertex batch: the record a GL context owns, the mode
// and attribute-code tables, the workers glBegin/glEnd and the entry points
// call, and the per-vertex contract the vertex entry points follow (inline
// below: the common path compares codes, advances one pointer, stores).
#include <cstdint>
#include <cstring>

#include "vertex/vertex_cache.h"
#include "windows.h"

struct __GlContext;

// The entry points flush a batch when its 8,191st vertex is stored; the
// buffers hold that many (3 x 8,191 - 6 indices fit the index buffer).
inline constexpr uint32_t kGlBatchMaxVertices = 8191;
inline constexpr uint32_t kGlBatchVertexBytes = 0xFFF00;
inline constexpr uint32_t kGlBatchWriteLimit = 0xFFD00; // room for one widened vertex (512 bytes) beyond
inline constexpr uint32_t kGlBatchIndexCount = 24570;
inline constexpr uint32_t kGlBatchIndexBytes = kGlBatchIndexCount * 2;
inline constexpr uint32_t kGlBatchEdgeFlagBytes = 8191;
inline constexpr uint32_t kGlMergeVertexBound = 200;

// Modes 0 (GL_POINTS) to 13 (GL_TRIANGLE_STRIP_ADJACENCY).
enum : uint32_t {
    kGlModePoints = 0,
    kGlModeLines = 1,
    kGlModeLineLoop = 2,
    kGlModeLineStrip = 3,
    kGlModeTriangles = 4,
    kGlModeTriangleStrip = 5,
    kGlModeTriangleFan = 6,
    kGlModeQuads = 7,
    kGlModeQuadStrip = 8,
    kGlModePolygon = 9,
    kGlModeLast = 13,
};
extern const uint8_t kGlModeMinimum[14];
extern const uint32_t kGlModeEdgeFlagMask[14];
extern const uint8_t kGlModeDrawnAtEnd[14];

// The 50 attribute codes: slot and component count of each, and the inverse.
inline constexpr uint32_t kGlAttribCodes = 50;
enum : uint32_t {
    kGlCodePosition2 = 0,
    kGlCodePosition3 = 1,
    kGlCodePosition4 = 2,
    kGlCodeColor3 = 3,
    kGlCodeColor4 = 4,
    kGlCodeColorPacked = 5,
    kGlCodeNormal = 6,
    kGlCodeEdgeFlag = 31
};
inline constexpr uint8_t kGlCodeSlot[kGlAttribCodes] = {
    0,  0,  0,  3,  3,  3,  2, 8, 9, 10, 11, 12, 13, 14, 15, 8,  9,  10, 11, 12, 13, 14, 15, 8,  9,
    10, 11, 12, 13, 14, 15, 6, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
};
inline constexpr uint8_t kGlCodeComponents[kGlAttribCodes] = {
    2, 3, 4, 3, 4, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
    4, 4, 4, 4, 4, 4, 0, 3, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
};
extern const uint8_t kGlSlotFullComponents[32];
// (slot, component count) -> code, 0xFF where no code is.
uint32_t __glSlotCode(uint32_t slot, uint32_t components);
inline constexpr uint64_t kGlColorCodes = (1ull << 3) | (1ull << 4) | (1ull << 5);

// One slot's stream: the attribute in vertex 0, in the last vertex written,
// its offset in floats, the vertices written, the components. Slot 6's
// write pointer is the edge-flag buffer and its count the flags written.
struct __GlStreamDescriptor {
    float *base;
    float *write;
    uint32_t offset, count, components;
};

// What the vertex input mask reads that no state area holds yet: the
// programs' input masks, each unit's texture-generation modes, the feedback
// type, and the override word with its fixed mask (0 stores the computed
// mask, 1 the fixed one, anything else leaves the stored mask alone).
struct __GlVertexInputSources {
    uint8_t glslInUse, glslVertexStage;
    uint32_t glslInputMask, glslTexCoordMask;
    uint32_t arbVertexInputMask, extVertexInputMask, fragmentProgramTexCoordMask;
    uint32_t texGenMode[8][3]; // S, T, R of units 0-7
    uint32_t feedbackType;
    uint32_t overrideWord, overrideMask;
};

struct __GlVertexBatch {
    uint32_t drawCounter, frameNumber;
    uint32_t indexCount;
    uint32_t primitiveFirst;
    uint32_t inputMask, inputMaskStale, modeInputMask;
    uint32_t slotMask, previousSlotMask, slotCount;
    uint64_t signature, batchCodes, primitiveFormat, vertexCodes;
    uint8_t widened, convertAtEnd, recording, caching, cacheThisBatch, leftReplay, replaying,
        listCacheAllowed;
    // Both polygon modes are GL_FILL (kept by the polygon-mode state); the
    // merge option as read at driver start.
    uint8_t bothFacesFilled, mergeOption;
    // The open line loop carried across a full-batch flush: its first
    // vertex is index 0 of the fresh batch and the loop continues from 1.
    uint8_t loopCarried;
    uint32_t carriedMode, notDrawn, carriedCount, carried[3];
    uint32_t batchMode, currentMode;
    float *vertexData, *vertexBuffer, *writeLimit, *write, *primitiveStart;
    uint16_t *indexBuffer, *currentIndices;
    uint8_t *edgeFlags;
    uint32_t stride;
    // The slots of a widened layout (the mode's input mask and the slots the
    // batch carried, each at its full width).
    uint32_t widenedSlots;
    __GlStreamDescriptor streams[32];
    float pendingNormal[4];
    // Values given for a primitive's first vertex under codes the format
    // lacks, per slot, until the vertex lays out its format.
    float given[32][4];
    // The current attribute values per slot (slot 3 mirrors the context's
    // current colour; slot 6's first byte is the edge flag).
    float current[32][4];
    __GlVertexInputSources inputs;
    __GlVertexCacheState cache;
    // The caller's array while a glVertex{2,3,4}fv or glTexCoord/
    // glMultiTexCoord{2,3,4}fv call runs, else null.
    const float *callData;
};

// The batch as it stands, as one record: the batch mode (or 3 for an indexed
// line batch, 5 for an indexed triangle batch), vertex count, stride, the
// stream descriptors, slot mask and the current index list.
struct __GlImmediateDraw {
    uint32_t mode;
    uint32_t vertexCount, stride;
    const __GlStreamDescriptor *streams;
    uint32_t slotMask, indexCount;
    const uint16_t *indices;
};
__GlImmediateDraw __glImmediateDrawOf(const __GlContext *gc);

// Workers.
void __glImmSetupPrimitive(__GlContext *gc, uint32_t mode);
void __glImmIndexPrimitives(__GlContext *gc);
void __glImmComputeAttribSlots(__GlContext *gc);
void __glImmCurrentFromLastVertex(__GlContext *gc);
void __glImmBeginBatch(__GlContext *gc, uint32_t armReplay);
void __glImmedFlushPending(__GlContext *gc);
void __glImmFlushFullBatch(__GlContext *gc);
void __glImmFillMissingAttribs(__GlContext *gc);
void __glImmFillAllMissingAttribs(__GlContext *gc);
// Draws the batch so far and begins a plain one (a primitive's first vertex
// brings a code the batch lacks; the vertex lays out its format after).
void __glImmRestartBatch(__GlContext *gc);
// Values held for a primitive's first vertex that never came become current.
void __glImmHeldToCurrent(__GlContext *gc, uint64_t codes);
// Re-lay out the open primitive with one more attribute at the end of the
// layout, or with every slot at its full width. Both draw the finished
// primitives first; they answer false after GL_OUT_OF_MEMORY (what was
// complete is drawn, the open primitive dropped).
bool __glImmAddBatchAttrib(__GlContext *gc, uint32_t code);
bool __glImmWidenBatchFormat(__GlContext *gc);
// The forms used while a partially drawn batch is open.
void __glImmFlushPartialBatch(__GlContext *gc);
bool __glImmAddPartialBatchAttrib(__GlContext *gc, uint32_t code);
bool __glImmWidenPartialBatch(__GlContext *gc);
bool __glImmPartialBatchOpen(const __GlContext *gc);
// The slot mask the current vertex processing reads; the compute form also
// puts the entries that depend on it into tables B and C.
uint32_t __glComputeVertexInputMask(__GlContext *gc);
uint32_t __glQueryVertexInputMask(__GlContext *gc);
// The current colour (slot 3 and the context's copy) and its colour
// material.
void __glImmSetCurrentColor(__GlContext *gc, const float *rgba);
void __glImmColorMaterialFromCurrent(__GlContext *gc);
// The batch buffers: made when missing at make-current (0 after
// GL_OUT_OF_MEMORY), freed at lose-current and destroy.
uint32_t __glAllocVertexBatchBuffers(__GlContext *gc);
void __glFreeVertexBatchState(__GlContext *gc);
// The batch's state at context creation.
void __glInitVertexBatch(__GlContext *gc);
// Draws the batch as it stands (the vertex count nonzero).
void __glImmDrawBatch(__GlContext *gc);

// The glBegin/glEnd forms the dispatch tables take.
extern "C" void WINAPI __glImmBegin(uint32_t mode);
extern "C" void WINAPI __glImmEnd();

// The codes of each slot, and each slot's full-width code (0xFF: none).
extern const uint64_t kGlSlotCodeMask[32];
extern const uint8_t kGlSlotFullCode[32];
// A current colour channel as a packed byte: clamped to [0, 1] first (NaN
// gives 0), then trunc(255 c + 0.5).
inline uint8_t __glPackColorChannel(float c)
{
    if (!(c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 255;
    return uint8_t(c * 255.0f + 0.5f);
}

// The per-vertex contract. A vertex entry point passes its position code
// and four floats (x, y, z, w completed to 0 and 1); it ORs the code into the
// vertex codes; when they equal the primitive format it advances the
// position write pointer by the stride and stores; anything else goes out
// of line (completing missing attributes, a new layout, the widened
// primitive). Then it counts the vertex and flushes a full batch.
bool __glImmVertexSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v);
inline void __glImmCountVertex(__GlContext *gc, __GlVertexBatch *b)
{
    b->vertexCodes = 0;
    if (++b->streams[0].count >= kGlBatchMaxVertices || b->streams[0].write + b->stride > b->writeLimit)
        __glImmFlushFullBatch(gc);
}
inline void __glImmPutVertex(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v)
{
    if (__builtin_expect(b->replaying, 0) &&
        (__glImmReplayMatches(kGlRecAttrib + code, v, code + 2) || __glImmReplayVertex(gc, code, v)))
        return;
    b->vertexCodes |= 1ull << code;
    if (__builtin_expect(b->vertexCodes == b->primitiveFormat, 1)) {
        float *w = b->streams[0].write += b->stride;
        std::memcpy(w, v, (code + 2u) * sizeof(float)); // as words: NaN bits kept
    } else if (!__glImmVertexSlow(gc, b, code, v)) {
        b->vertexCodes = 0;
        return;
    }
    if (__builtin_expect(b->cacheThisBatch, 0) && __glImmRecordVertex(gc, code)) {
        b->vertexCodes = 0;
        b->streams[0].count++;
        __glImmFlushFullBatch(gc);
        return;
    }
    __glImmCountVertex(gc, b);
}

// The attribute side of the contract: an attribute entry point passes its
// code, the value in its stored form (the code's components; a packed colour
// one word) and at full width (four floats; a normal three). A code of the
// primitive format is stored at the slot's next vertex (the slot advanced
// once per vertex); everything else goes out of line: an attribute the
// vertex processing does not read only becomes current, a new code at a
// primitive's first vertex is held until the vertex lays out its format, a
// new code inside an open primitive is added to the layout, another form of
// a slot the layout has widens it.
void __glImmAttribSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *stored,
                       const float *full);
// While a batch is recorded the call leaves its record; while one replays
// it is compared with the record at the replay cursor (true: it matched and
// nothing more is done).
inline bool __glImmRecordOrReplay(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *stored,
                                  const float *full)
{
    if (__builtin_expect(b->replaying | b->cacheThisBatch, 0)) {
        if (b->replaying)
            return __glImmReplayMatches(kGlRecAttrib + code, stored, kGlCodeComponents[code]) ||
                   __glImmReplayAttrib(gc, code, stored, full);
        __glImmRecordAttrib(gc, code);
    }
    return false;
}
inline void __glImmPutAttrib(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *stored,
                             const float *full)
{
    if (__glImmRecordOrReplay(gc, b, code, stored, full))
        return;
    const uint64_t bit = 1ull << code;
    if (__builtin_expect((b->primitiveFormat & bit) != 0, 1)) {
        __GlStreamDescriptor &d = b->streams[kGlCodeSlot[code]];
        if (!(b->vertexCodes & bit)) {
            d.write += b->stride;
            d.count++;
        }
        std::memcpy(d.write, stored, kGlCodeComponents[code] * sizeof(float));
        b->vertexCodes |= bit;
        return;
    }
    __glImmAttribSlow(gc, b, code, stored, full);
}
