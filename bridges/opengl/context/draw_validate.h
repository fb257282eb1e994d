#pragma once
// Pre-draw validation and the draw-stream descriptor: the three entries
// between the vertex front end and the hardware draw path (array draws, the
// immediate-mode batch, a display list's batch), the builders that fill the
// descriptor the draw path reads, and the partial-batch draw that lets
// glMaterial change the material inside glBegin/glEnd.
#include <atomic>
#include <cstdint>

#include "vertex/arrays.h"
#include "windows.h"

struct __GlContext;
struct __GlBufferObject;

// ---- The descriptor ----

inline constexpr uint32_t kGlDrawStreamCount = 16;
inline constexpr uint32_t kGlStreamAttribCount = 16;

// One attribute of a stream: five words.
struct __GlStreamAttrib {
    uint8_t stream, attrib;
    uint16_t reserved0;
    uint32_t offset; // for client streams relative to the stream's base
    uint32_t components;
    uint32_t type;
    uint8_t normalized, flags;
    uint16_t reserved1;
};
static_assert(sizeof(__GlStreamAttrib) == 5 * 4, "five words per attribute entry");

struct __GlStream {
    __GlStreamAttrib attribs[kGlStreamAttribCount];
    int32_t attribCount;
    int32_t stride;
    uintptr_t base;       // client address, 0 in a buffer
    const void *resource; // the buffer's hardware resource, or null
};

// The descriptor record the draw path reads first: how many streams are
// filled.
struct __GlStreamCountRecord {
    uint32_t streamCount;
};

enum : int32_t { kGlDescImmediate = 0, kGlDescListBatch = 1, kGlDescArrays = 2 };

struct __GlDrawStreams {
    __GlStreamCountRecord *record;
    int32_t nonArraySource;
    __GlStream streams[kGlDrawStreamCount];
    uint32_t indexType;
    const void *indexData;
    const void *indexResource;
    uintptr_t indexWord;
    const void *edgeFlags;
    uint64_t attribCodes;
    uint32_t fromCurrent;
    uint32_t streamed;
    int32_t indexed;
    int32_t drawWord1, drawWord2;
    int32_t kind;
    uint8_t allInBuffers;
};

// ---- The vertex array state the array builder reads: vertex/arrays.h ----

// The array draw's values the builder takes (set by the array entry points).
struct __GlArrayDraw {
    int32_t indexCount; // 0 for non-indexed draws
    int32_t first, end;
    const void *indices;
    uint32_t indexType;
    __GlBufferObject *elementBuffer;
};

// A display list's stored vertex batch, as the list batch builder reads it.
struct __GlListBatch {
    uint32_t mode;
    const uint16_t *indices;
    uint32_t indexCount;
    uint32_t segmentCount;
    const uint32_t *segmentFirst, *segmentCount_;
    uint32_t vertexCount;
    uint32_t stride; // floats per vertex
    const float *vertices;
    uint32_t slotMask; // attribute slots recorded
    uint32_t offsets[32], components[32];
    uint64_t attribCodes;
    const uint8_t *edgeFlags;
    const void *vertexSlot, *indexSlot; // the list's buffer slots, or null
};

// Draw state of the context.
struct __GlDrawState {
    __GlDrawStreams streams;
    __GlStreamCountRecord countRecord;
    uint32_t lastPrimitive; // 0xFFFFFFFF before the first draw
    uint8_t skip;           // the array builder found nothing drawable
    uint8_t layoutValid;    // no array state changed since the previous draw
    uintptr_t listBatchCache;
    uint32_t keyFromCurrent; // the repeated-batch path's key
    uint64_t keyAttribCodes;
    uint32_t drawsThisFrame;
    // The current array state and the array draw's values (the vertex
    // array objects' own until they are built).
    const __GlArrayState *arrays;
    const __GlArrayState *layoutArrays; // the arrays the streams' array layout was built from, or null
    __GlArrayDraw arrayDraw;
    uint32_t typeNeedsConversion; // bit (type - GL_BYTE): the chip cannot read it directly
    // The partial-batch draw: vertices already drawn, their count and start,
    // the vertex start the draw path reads, the glEnd entry it replaced.
    uint32_t alreadyDrawn, partialCount, partialStart, vertexStart;
    uint8_t partialStarted;
    void *savedEnd;
    uint8_t overflowLogged;
    float yFlipHeight; // the draw drawable's height while the window-system framebuffer is bound, else 0
    // Set (under the drawable-change lock) with every posted change, so
    // that the owner takes the lock only when there is something to read.
    std::atomic<uint32_t> drawableChangePosted;
};

// Creation-time defaults.
void __glInitDrawState(__GlContext *gc);

void __glValidateArrayDraw(__GlContext *gc, uint32_t mode);
void __glValidateImmediateDraw(__GlContext *gc);
// Whether a stage that cannot run refuses glBegin, with the state brought up
// to date first.
bool __glImmediateDrawRefused(__GlContext *gc);
void __glValidateListBatchDraw(__GlContext *gc, const __GlListBatch *batch);
void __glSetupArrayStreams(__GlContext *gc);
void __glSetupBatchStreams(__GlContext *gc, const void *vertexSlot, const void *indexSlot);
void __glSetupListBatchStreams(__GlContext *gc, const __GlListBatch *batch, uint32_t first, uint32_t count,
                               const void *vertexSlot, const void *indexSlot);

// What a batch's index list draws, by mode; the attributes a mode may read.
extern const uint32_t __glListPrimitiveTable[14];
extern const uint32_t __glModeAttribMask[14];

// The partial-batch pair.
void __glDrawPartialBatch(__GlContext *gc, bool final);
extern "C" void WINAPI __glEndPartialBatch();

// Hardware procedure slot of the partial draw.
enum : uint32_t { kGlHwDrawPartialBatch = 6 };
