#pragma once
// The immediate-mode vertex batch: the record a GL context owns, the mode
// and attribute-code tables, the workers glBegin/glEnd and the entry points
// call, and the per-vertex contract the vertex entry points follow (inline
// below: the common path compares codes, advances one pointer, stores).
#include <cstdint>

#include "windows.h"

struct __GlContext;

// A batch holds at most this many vertices; the buffers hold one more.
inline constexpr uint32_t kGlBatchMaxVertices = 8190;
inline constexpr uint32_t kGlBatchVertexBytes = 0xFFF00;
inline constexpr uint32_t kGlBatchWriteLimit = 0xFFD00; // room for one widened vertex (512 bytes) beyond
inline constexpr uint32_t kGlBatchIndexCount = 24570;
inline constexpr uint32_t kGlBatchIndexBytes = kGlBatchIndexCount * 2;
inline constexpr uint32_t kGlBatchEdgeFlagBytes = 8190;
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
extern const uint8_t *const kGlCodeSlot;       // kGlAttribCodes entries
extern const uint8_t *const kGlCodeComponents; // kGlAttribCodes entries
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
    __GlStreamDescriptor streams[32];
    float pendingNormal[4];
    // Values given for a primitive's first vertex under codes the format
    // lacks, per slot, until the vertex lays out its format.
    float given[32][4];
    // The current attribute values per slot (slot 3 mirrors the context's
    // current colour; slot 6's first byte is the edge flag).
    float current[32][4];
};

// What one batch hands the draw validation.
struct __GlImmediateDraw {
    uint32_t mode; // the batch mode, or 3 (indexed lines) / 5 (indexed triangles)
    uint32_t vertexCount, stride;
    const __GlStreamDescriptor *streams;
    uint32_t slotMask, indexCount;
    const uint16_t *indices;
};
// The draw validation's immediate form (until the draw path is built it
// hands the record to the validate slot, 19, of the procs in force).
void __glValidateImmediateDraw(__GlContext *gc, uint32_t mode, uint32_t count, uint32_t stride,
                               const __GlStreamDescriptor *streams, uint32_t slotMask, uint32_t indexCount,
                               const uint16_t *indices);

// Workers.
void __glImmSetupPrimitive(__GlContext *gc, uint32_t mode);
void __glImmIndexPrimitives(__GlContext *gc);
void __glImmComputeAttribSlots(__GlContext *gc);
void __glImmCurrentFromLastVertex(__GlContext *gc);
void __glImmBeginBatch(__GlContext *gc, uint32_t armReplay);
void __glImmedFlushPending(__GlContext *gc);
void __glImmFlushFullBatch(__GlContext *gc);
void __glImmFillMissingAttribs(__GlContext *gc);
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

// The per-vertex contract. A vertex entry point ORs its position code into
// the vertex codes; when they equal the primitive format it advances the
// position write pointer by the stride and stores; anything else goes out of
// line (completing missing attributes, a new layout). Then it counts the
// vertex and flushes a full batch.
bool __glImmVertexSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v);
inline void __glImmCountVertex(__GlContext *gc, __GlVertexBatch *b)
{
    b->vertexCodes = 0;
    if (++b->streams[0].count >= kGlBatchMaxVertices || b->streams[0].write + b->stride > b->writeLimit)
        __glImmFlushFullBatch(gc);
}
inline void __glImmPutVertex(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v)
{
    b->vertexCodes |= 1ull << code;
    if (__builtin_expect(b->vertexCodes == b->primitiveFormat, 1)) {
        float *w = b->streams[0].write += b->stride;
        for (uint32_t i = 0; i < code + 2u; i++)
            w[i] = v[i];
    } else if (!__glImmVertexSlow(gc, b, code, v)) {
        b->vertexCodes = 0;
        return;
    }
    __glImmCountVertex(gc, b);
}

// The attribute side of the contract: a code of the primitive format is
// stored at the slot's next vertex (the slot counted once per vertex); a new
// code at a primitive's first vertex is held until the vertex lays out its
// format; a new code inside an open primitive needs the batch re-laid out.
bool __glImmAttribSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code);
inline void __glImmPutAttrib(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v)
{
    const uint64_t bit = 1ull << code;
    __GlStreamDescriptor &d = b->streams[kGlCodeSlot[code]];
    if (__builtin_expect((b->primitiveFormat & bit) != 0, 1)) {
        if (!(b->vertexCodes & bit)) {
            d.write += b->stride;
            d.count++;
        }
    } else if (!__glImmAttribSlow(gc, b, code)) {
        return;
    }
    for (uint32_t i = 0; i < kGlCodeComponents[code]; i++)
        d.write[i] = v[i];
    b->vertexCodes |= bit;
}
