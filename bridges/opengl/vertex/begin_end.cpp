// glBegin and glEnd, the merge of compatible primitives into one batch, the
// draw of a pending batch, the start of the next one and the batch buffers.
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/entries.h"
#include "hw/driver.h"
#include "context/lighting.h"
#include "context/validate.h"
#include "lists/merge.h"
#include "vertex/batch.h"

// Gathers the vertices of successive glBegin/glEnd pairs into one batch buffer and, where merging
// is on, puts off the draw while the next primitive can share it. gc->beginState carries the
// control: glBegin moves it to kGlInBegin, glEnd to kGlBatchLeftOpen or kGlIdle, and the next
// glBegin uses it to choose between joining and starting afresh. A flush works in a fixed order:
// attribute slots, draw, current values from the last vertex, then the reset, which clears the
// counts the earlier steps read. The tables here are indexed by primitive mode.
const uint8_t kGlModeMinimum[14] = {1, 2, 2, 2, 3, 3, 3, 4, 4, 3, 4, 4, 6, 6};
// Bit 6, the edge flag slot, is cleared for the modes whose entry ends in BF. Modes 4, 7, 9 and 12
// keep it.
const uint32_t kGlModeEdgeFlagMask[14] = {
    0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFBF,
    0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF,
};
// A 0 marks points, lines, triangles and quads, whose vertices can be followed directly by more of
// the same mode. A strip or a fan connects neighbouring vertices, so two in a row would run
// together unless they are indexed first.
const uint8_t kGlModeDrawnAtEnd[14] = {0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1};

namespace gl_begin_end
{

inline bool LineMode(uint32_t mode)
{
    return mode >= kGlModeLines && mode <= kGlModeLineStrip;
}
inline bool TriangleMode(uint32_t mode)
{
    return mode >= kGlModeTriangles && mode <= kGlModePolygon;
}

void EnterInsideTable(__GlContext *gc)
{
    // Table B is in force between glBegin and glEnd; __glImmEnd and __glImmBeginBatch put table A
    // back.
    __glSetActiveTable(gc, &gc->tableB);
}

// The pending normal and colour become current (the commit of a fresh
// batch), then the deferred state bits are applied.
void CommitPending(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    if (gc->pendingFlags & kGlPendingNormal)
        std::memcpy(b->current[2], b->pendingNormal, sizeof b->pendingNormal);
    if (gc->pendingFlags & kGlPendingColor) {
        // The colour must be stored before the material call, which reads gc->currentColor.
        __glImmSetCurrentColor(gc, gc->pendingColor);
        __glImmColorMaterialFromCurrent(gc);
    }
    // The enable and mask bits stay set here, because the test below still needs them.
    gc->pendingFlags &= uint16_t(~(kGlPendingNormal | kGlPendingColor));
    if (gc->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks))
        __glApplyDeferredStateBits(gc);
}

// State 3: whether the new primitive can join the open batch (the batch is
// drawn when it cannot).
bool Joins(__GlContext *gc, uint32_t mode)
{
    __GlVertexBatch *b = &gc->batch;
    // The open vertices were given under the old enables and masks, so they are drawn first and
    // the deferred bits applied after. The reverse order would draw them under the new state.
    if (gc->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks)) {
        __glImmedFlushPending(gc);
        __glApplyDeferredStateBits(gc);
        return false;
    }
    // A batch without per-vertex normals takes the one current normal, so a different pending
    // normal would change vertices already stored. An equal one changes nothing and its flag can
    // go. When it differs, the flush itself makes the pending value current.
    if ((gc->pendingFlags & kGlPendingNormal) && !(b->batchCodes & (1ull << kGlCodeNormal))) {
        const float *p = b->pendingNormal, *c = b->current[2];
        if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2]) {
            __glImmedFlushPending(gc);
            return false;
        }
        gc->pendingFlags &= uint16_t(~kGlPendingNormal);
    }
    // The same rule for colour, with exact float comparison: a pending (1, 0, 0, 1) over a current
    // (1, 0, 0, 1) keeps the batch open, while one changed component draws it.
    if ((gc->pendingFlags & kGlPendingColor) && !(b->batchCodes & kGlColorCodes)) {
        const float *p = gc->pendingColor, *c = gc->currentColor;
        if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != c[3]) {
            __glImmedFlushPending(gc);
            return false;
        }
        gc->pendingFlags &= uint16_t(~kGlPendingColor);
    }
    // The same mode needs no conversion: such a batch was left open either as separate primitives
    // or with its indices already made.
    if (mode == b->batchMode)
        return true;
    const uint32_t count = b->streams[0].count;
    const uint32_t batchMode = b->batchMode;
    bool join = false;
    if (b->mergeOption && batchMode >= kGlModeLines && batchMode <= kGlModePolygon) {
        if (batchMode == kGlModeLines) {
            if (count < kGlMergeVertexBound && b->indexBuffer &&
                (mode == kGlModeLineLoop || mode == kGlModeLineStrip)) {
                // Separate lines have no indices yet. Before a strip or loop can follow them, the
                // stored lines are indexed from vertex 0 under their own mode, and the two
                // borrowed fields are put back. From then on convertAtEnd makes __glImmEnd index
                // the primitives that join.
                const uint32_t saved = b->primitiveFirst;
                const uint32_t savedMode = b->currentMode;
                b->primitiveFirst = 0;
                b->currentMode = kGlModeLines;
                __glImmIndexPrimitives(gc);
                b->primitiveFirst = saved;
                b->currentMode = savedMode;
                b->batchMode = kGlModeLineStrip;
                b->convertAtEnd = 1;
                join = true;
            }
        } else if (batchMode == kGlModeLineLoop || batchMode == kGlModeLineStrip) {
            // A loop or strip left open was indexed at its glEnd, so a primitive of any of the
            // three line modes can follow.
            join = LineMode(mode);
        } else if (batchMode == kGlModeTriangles || batchMode == kGlModeQuads) {
            // A batch that has reached kGlMergeVertexBound, or has no index buffer, is not
            // converted; it is drawn and the new primitive starts afresh.
            if (count < kGlMergeVertexBound && b->indexBuffer && TriangleMode(mode) && b->bothFacesFilled) {
                const uint32_t saved = b->primitiveFirst;
                const uint32_t savedMode = b->currentMode;
                b->primitiveFirst = 0;
                b->currentMode = batchMode;
                __glImmIndexPrimitives(gc);
                b->primitiveFirst = saved;
                b->currentMode = savedMode;
                b->batchMode = kGlModeTriangleStrip;
                b->convertAtEnd = 1;
                join = true;
            }
        } else {
            join = TriangleMode(mode) && b->bothFacesFilled;
        }
    }
    if (!join)
        __glImmedFlushPending(gc);
    return join;
}

} // namespace gl_begin_end

using namespace gl_begin_end;

extern "C" void WINAPI __glImmBegin(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    // Tested before the state, so a bad mode gives GL_INVALID_ENUM even between glBegin and glEnd.
    // An error already recorded is kept.
    if (mode > kGlModeLast) {
        if (!gc->error)
            gc->error = GL_INVALID_ENUM;
        return;
    }
    if (!b->vertexBuffer) { // the buffers could not be made at make-current
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    bool join = false;
    switch (gc->beginState) {
    case kGlInBegin:
        __glSetError(GL_INVALID_OPERATION);
        return;
    // The pending list draw goes out before the new primitive, which keeps the application's
    // drawing order.
    case kGlListBatchPending:
        __glFlushDeferredListDraw(gc);
        gc->beginState = kGlIdle;
        break;
    case kGlBatchLeftOpen:
        join = Joins(gc, mode);
        break;
    default:
        if (gc->pendingFlags)
            CommitPending(gc);
        break;
    }
    // An enabled stage that cannot run refuses the primitive: known from the
    // last validation, or checked again while program state changed since.
    if (((gc->status & kGlStatusDrawInvalid) | gc->dirty.word[kGlDirtyPrograms]) && __glImmediateDrawRefused(gc)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // A joined primitive skips __glImmSetupPrimitive, which would work out convertAtEnd from the
    // new mode and could undo the choice made in Joins. It starts with the batch's codes as its
    // format, since its vertices share the layout already in the buffer.
    if (join) {
        b->currentMode = mode;
        gc->beginState = kGlInBegin;
        b->primitiveFormat = b->batchCodes;
        b->vertexCodes = 0;
        b->primitiveStart = b->write;
        EnterInsideTable(gc);
        return;
    }
    b->currentMode = b->batchMode = mode;
    gc->beginState = kGlInBegin;
    b->vertexCodes = b->primitiveFormat = 0;
    b->primitiveStart = b->write;
    __glImmSetupPrimitive(gc, mode);
    EnterInsideTable(gc);
}

extern "C" void WINAPI __glImmEnd()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlVertexBatch *b = &gc->batch;
    // The codes of the primitive just ended become the batch's. A widened batch takes its slots
    // from widenedSlots instead, see __glImmComputeAttribSlots.
    if (!b->widened) {
        b->batchCodes = b->primitiveFormat;
        b->primitiveFormat = 0;
    }
    const uint32_t mode = b->currentMode;
    if (b->mergeOption) {
        // Counts the vertices of this primitive, not of the batch. An incomplete tail would shift
        // the grouping of whatever joins later: 8 triangle vertices leave 8 % 3 = 2 over and 6
        // stay, while 3 quad strip vertices are below the minimum of 4 and all go.
        const uint32_t n = b->streams[0].count - b->primitiveFirst;
        uint32_t excess = 0;
        if (n < kGlModeMinimum[mode])
            excess = n;
        else if (mode == kGlModeLines || mode == kGlModeQuadStrip)
            excess = n % 2;
        else if (mode == kGlModeTriangles)
            excess = n % 3;
        else if (mode == kGlModeQuads)
            excess = n % 4;
        if (excess) {
            b->streams[0].count -= excess;
            // The slot mask must be up to date before the loop below picks streams by it.
            __glImmComputeAttribSlots(gc);
            for (uint32_t s = 0; s < 32; s++)
                if (s != 6 && (b->slotMask & (1u << s)) && b->streams[s].count) {
                    // write is a float pointer and the stride counts floats: 2 excess vertices at
                    // stride 7 move it back 14 floats.
                    b->streams[s].write -= excess * b->stride;
                    if (b->streams[s].count > b->streams[0].count)
                        b->streams[s].count = b->streams[0].count;
                }
            // Edge flags lie in their own byte array, outside the stride, so just their count is
            // cut.
            if (b->streams[6].count > b->streams[0].count)
                b->streams[6].count = b->streams[0].count;
        }
    }
    // Without merging, every glEnd draws. With it, a connected mode still draws unless its indices
    // are made here, which lets another primitive follow without a stray line or triangle between
    // the two.
    bool mustDraw = !b->mergeOption;
    if (b->convertAtEnd)
        __glImmIndexPrimitives(gc);
    else if (kGlModeDrawnAtEnd[b->batchMode])
        mustDraw = true;
    b->loopCarried = 0;
    // The write pointer follows the kept vertices before any draw.
    b->primitiveStart = nullptr;
    // After 6 kept vertices at stride 3, write stands 18 floats in and primitiveFirst becomes 6,
    // the start of the next primitive.
    b->write = b->vertexData + b->streams[0].count * b->stride;
    b->primitiveFirst = b->streams[0].count;
    if (b->widened || mustDraw || b->vertexCodes) {
        // Attributes given after the last vertex become current after the
        // draw, held ones too.
        const uint64_t held = b->widened ? 0 : b->vertexCodes & ~b->batchCodes;
        // This must be set before the flush: __glImmBeginBatch takes kGlInBegin as a primitive
        // still under way and would keep table B.
        gc->beginState = kGlBatchLeftOpen;
        __glImmedFlushPending(gc);
        __glImmHeldToCurrent(gc, held);
        b->vertexCodes = 0;
    }
    b->widened = 0;
    if (b->streams[0].count == 0)
        b->signature = 0;
    __glSetActiveTable(gc, &gc->tableA);
    // A batch with no vertices has nothing to join, so the state goes back to idle.
    gc->beginState = b->streams[0].count ? kGlBatchLeftOpen : kGlIdle;
}

void __glImmSetupPrimitive(__GlContext *gc, uint32_t mode)
{
    __GlVertexBatch *b = &gc->batch;
    // The mask is recomputed on demand, and before modeInputMask is derived from it.
    if (b->inputMaskStale) {
        b->inputMaskStale = 0;
        __glComputeVertexInputMask(gc);
    }
    b->modeInputMask = b->inputMask & kGlModeEdgeFlagMask[mode];
    b->convertAtEnd = 0;
    // Connected modes can stay open just when glEnd can index them, which needs the index buffer.
    // Separate quads lie inside the tested range but need no indices, so they are excluded.
    if (b->mergeOption && b->indexBuffer) {
        if (mode == kGlModeLineLoop || mode == kGlModeLineStrip)
            b->convertAtEnd = 1;
        else if (mode >= kGlModeTriangleStrip && mode <= kGlModePolygon && mode != kGlModeQuads &&
                 b->bothFacesFilled)
            b->convertAtEnd = 1;
    }
}

void __glImmComputeAttribSlots(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    uint32_t mask = 0;
    if (b->widened) {
        mask = b->widenedSlots;
    } else {
        // codes &= codes - 1 clears the lowest set bit, so the loop runs once per code: 0b1010
        // visits bits 1 and 3. Two codes that name the same slot set the same mask bit.
        for (uint64_t codes = b->batchCodes; codes; codes &= codes - 1)
            mask |= 1u << kGlCodeSlot[__builtin_ctzll(codes)];
    }
    b->slotMask = mask;
    if (mask & (1u << 6))
        b->streams[6].count = b->streams[0].count;
    // Slot 6 is not counted because edge flags are kept apart from the interleaved vertex data.
    b->slotCount = uint32_t(__builtin_popcount(mask & ~(1u << 6)));
}

void __glImmCurrentFromLastVertex(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t last = b->streams[0].count ? b->streams[0].count - 1 : 0;
    bool colour = false;
    for (uint32_t s = 1; s < 32; s++) {
        const __GlStreamDescriptor &d = b->streams[s];
        if (s == 6 || !(b->slotMask & (1u << s)) || !d.count || !d.base)
            continue;
        // During a replay the value is found by index in vertexData: vertex 5 at stride 7 and
        // offset 3 is float 38. Otherwise the stream's write pointer already stands on the value
        // to take.
        const float *v = b->replaying ? b->vertexData + last * b->stride + d.offset : d.write;
        float *c = b->current[s];
        // A one-component colour is four bytes packed into the place of one float, so it is copied
        // out as bytes and converted through the table.
        if (s == 3 && d.components == 1) {
            uint8_t rgba[4];
            std::memcpy(rgba, v, 4);
            for (uint32_t i = 0; i < 4; i++)
                c[i] = __glUByteToFloat[rgba[i]];
        } else {
            c[0] = v[0];
            // Missing components take 0, 0 and 1: a two-component (s, t) becomes (s, t, 0, 1).
            c[1] = d.components > 1 ? v[1] : 0.0f;
            c[2] = d.components > 2 ? v[2] : 0.0f;
            c[3] = d.components > 3 ? v[3] : 1.0f;
        }
        if (s == 3) {
            std::memcpy(gc->currentColor, c, sizeof gc->currentColor);
            colour = true;
        }
        if (s == 2)
            c[3] = 1.0f;
    }
    if ((b->slotMask & (1u << 6)) && b->streams[6].count)
        b->current[6][0] = float(b->edgeFlags[b->streams[6].count - 1]);
    // Pending values override what the vertices gave, so they come after the loop. The material
    // update waits until the final colour is known.
    if (gc->pendingFlags & kGlPendingNormal)
        std::memcpy(b->current[2], b->pendingNormal, sizeof b->pendingNormal);
    if (gc->pendingFlags & kGlPendingColor) {
        __glImmSetCurrentColor(gc, gc->pendingColor);
        colour = true;
    }
    if (colour)
        __glImmColorMaterialFromCurrent(gc);
    gc->pendingFlags &= uint16_t(~(kGlPendingNormal | kGlPendingColor));
}

void __glImmSetCurrentColor(__GlContext *gc, const float *rgba)
{
    // Joins compares against gc->currentColor while the batch keeps its own copy in slot 3, so
    // both must change together.
    std::memcpy(gc->batch.current[3], rgba, 4 * sizeof(float));
    std::memcpy(gc->currentColor, rgba, 4 * sizeof(float));
}

// The current colour into the colour-material face and parameter.
void __glImmColorMaterialFromCurrent(__GlContext *gc)
{
    if (gc->enables.colorMaterial)
        __glApplyColorMaterial(gc, gc->lighting.colorMaterialFace, gc->lighting.colorMaterialMode,
                               gc->currentColor);
}

void __glImmDrawBatch(__GlContext *gc)
{
    gc->batch.drawCounter++;
    __glValidateImmediateDraw(gc);
}

__GlImmediateDraw __glImmediateDrawOf(const __GlContext *gc)
{
    const __GlVertexBatch *b = &gc->batch;
    uint32_t mode = b->batchMode;
    // Once there are indices, the mode the batch began with gives way to a strip: a polygon batch
    // is reported as a triangle strip, a line loop as a line strip. The result points into the
    // live batch, so it holds until the batch changes.
    if (b->indexCount)
        mode = LineMode(mode) ? kGlModeLineStrip : kGlModeTriangleStrip;
    return {mode, b->streams[0].count, b->stride, b->streams, b->slotMask, b->indexCount, b->currentIndices};
}

void __glImmedFlushPending(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    if (b->replaying) {
        // The copy when every recorded call came, else what was matched.
        if (__glReplayCursor->opcode == kGlRecEndMarker) {
            __glImmFinishReplay(gc, 0);
            return;
        }
        __glImmLeaveReplay(gc, 0);
    }
    __glImmComputeAttribSlots(gc);
    // An empty batch skips the draw but still commits pending values and is reset.
    if (b->streams[0].count)
        __glImmDrawBatch(gc);
    __glImmCurrentFromLastVertex(gc);
    // This comes last, because it zeroes the stream counts that the step above reads.
    __glImmBeginBatch(gc, b->caching);
}

void __glImmBeginBatch(__GlContext *gc, uint32_t armReplay)
{
    __GlVertexBatch *b = &gc->batch;
    b->previousSlotMask = b->slotMask;
    // The working pointers return to the buffers this context owns, wherever they pointed for the
    // last batch.
    b->vertexData = b->vertexBuffer;
    b->currentIndices = b->indexBuffer;
    b->replaying = b->leftReplay = 0;
    b->signature = 0;
    b->write = b->vertexData;
    b->carriedCount = b->notDrawn = 0;
    b->primitiveFirst = b->indexCount = 0;
    b->primitiveStart = nullptr;
    b->primitiveFormat = 0;
    for (__GlStreamDescriptor &d : b->streams)
        d.count = 0;
    b->streams[6].write = reinterpret_cast<float *>(b->edgeFlags);
    // A flush in the middle of a primitive keeps the inside table and state, so vertex calls can
    // go on until glEnd.
    if (gc->beginState == kGlInBegin) {
        EnterInsideTable(gc);
    } else {
        __glSetActiveTable(gc, &gc->tableA);
        gc->beginState = kGlIdle;
    }
    __glImmBeginBatchRecords(gc, armReplay);
}

uint32_t __glAllocVertexBatchBuffers(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    // Buffers that exist are kept, so a repeated call allocates just what is lacking.
    if (!b->vertexBuffer)
        b->vertexBuffer = static_cast<float *>(gc->os.allocate(gc, kGlBatchVertexBytes));
    if (!b->indexBuffer)
        b->indexBuffer = static_cast<uint16_t *>(gc->os.allocate(gc, kGlBatchIndexBytes));
    if (!b->edgeFlags)
        b->edgeFlags = static_cast<uint8_t *>(gc->os.allocate(gc, kGlBatchEdgeFlagBytes));
    // It is all three or none: a partial set is freed, which leaves vertexBuffer null and makes
    // __glImmBegin answer with GL_OUT_OF_MEMORY.
    if (!b->vertexBuffer || !b->indexBuffer || !b->edgeFlags) {
        __glFreeVertexBatchState(gc);
        if (!gc->error)
            gc->error = GL_OUT_OF_MEMORY;
        return 0;
    }
    // Without its recording buffers a context builds without caching.
    if (b->caching && !__glAllocVertexCacheBuffers(gc)) {
        __glSetError(GL_OUT_OF_MEMORY);
        __glSwitchOffVertexCaching(gc);
    }
    // The limit is in bytes and is turned into floats for the pointer arithmetic: 4096 bytes would
    // be 1024 floats.
    b->writeLimit = b->vertexBuffer + kGlBatchWriteLimit / sizeof(float);
    b->vertexData = b->write = b->vertexBuffer;
    b->currentIndices = b->indexBuffer;
    b->replaying = b->leftReplay = 0;
    return 1;
}

void __glFreeVertexBatchState(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    if (b->vertexBuffer)
        gc->os.free(gc, b->vertexBuffer);
    if (b->indexBuffer)
        gc->os.free(gc, b->indexBuffer);
    if (b->edgeFlags)
        gc->os.free(gc, b->edgeFlags);
    // With the pointers null, a second call skips these frees and a later allocation starts anew.
    b->vertexBuffer = b->vertexData = b->write = b->writeLimit = b->primitiveStart = nullptr;
    b->indexBuffer = b->currentIndices = nullptr;
    b->edgeFlags = nullptr;
    // The descriptors hold pointers into the freed buffers, slot 6 into the edge flags, so they
    // are cleared too.
    for (__GlStreamDescriptor &d : b->streams)
        d = {};
    b->stride = 0;
    b->batchCodes = b->primitiveFormat = b->vertexCodes = b->signature = 0;
    b->indexCount = b->primitiveFirst = 0;
    __glFreeVertexCache(gc);
}

// The batch's creation-time state: the byte-to-float table is the process's.
void __glInitVertexBatch(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    // This wipes the buffer pointers as well, so it has to run before __glAllocVertexBatchBuffers.
    std::memset(b, 0, sizeof *b);
    b->inputMask = 0xFFFFFFFF;
    b->inputMaskStale = 1; // computed at the first glBegin
    b->bothFacesFilled = 1;
    b->mergeOption = glDriverOptions.redundantVerticesCheck;
    b->caching = gc->vertexCaching;
    b->recording = gc->callRecording;
    b->listCacheAllowed = gc->listBatchBuffers;
    // The initial state is a white colour, the normal (0, 0, 1) and the edge flag on. Slot 7 stays
    // all zero, as the loops below pass over it.
    for (uint32_t i = 0; i < 4; i++)
        b->current[3][i] = gc->currentColor[i] = 1.0f;
    b->current[2][2] = 1.0f;
    b->current[6][0] = 1.0f;
    for (uint32_t s = 4; s < 6; s++) // the secondary colour's alpha, the fog coordinate's w
        b->current[s][3] = 1.0f;
    for (uint32_t s = 8; s < 32; s++)
        b->current[s][3] = 1.0f;
}

const __GlEntryTable &__glVertexEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Begin, __glImmBegin),
    };
    return __glEntryTableOf("vertex", rows);
}
