// The generic array draws: glDrawArrays, glDrawElements, glDrawRangeElements,
// the instanced forms, the multi-draws (strips and fans of several sub-draws
// merged into one indexed list) and glArrayElement, with the first-call
// entries that choose the draw loops after any change of the arrays, and the
// immediate-mode fallback a draw takes when validation asks for it.
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "vertex/array_loops/array_loops.h"
#include "vertex/arrays.h"
#include "vertex/batch.h"

namespace
{

// A draw call enters through a first-call entry, which works out the masks, picks the loops if
// needed, installs one in its dispatch slot and calls it. The slot then leads straight to that
// loop until __glReinstallArrayFirstCalls puts the first-call entries back. The generic loops
// check arguments, trim the count, record the range and indices in gc->arrays and hand them to
// validation. If that leaves immediateFallback set, the draw is replayed element by element
// between begin and end. Instanced draws wrap the plain ones through instanceCount. The dirty word
// in gc->arrays governs both the choice of loops and the reuse of streams.
void DrawEffectiveMask(__GlContext *gc, uint32_t mode);

// The array draw handed to the draw validation: the arrays in force and
// the draw's range, indices and element buffer. A state change since the
// loops were chosen may have changed what the vertex processing reads.
void HandArrayDrawToValidation(__GlContext *gc, uint32_t mode)
{
    // Read before DrawEffectiveMask, which clears inputMaskStale; the second test below still has
    // to know that the mask was recomputed for this draw.
    const bool stale = gc->batch.inputMaskStale != 0;
    if (stale)
        DrawEffectiveMask(gc, mode);
    __GlArrayArea &a = gc->arrays;
    // The previous draw's streams serve while no array changed since.
    const uint32_t moved = kGlArrayDirtyEffective | kGlArrayDirtyLayout | kGlArrayDirtyPointer;
    // Must be worked out before draw.arrays is overwritten below, since it compares the previous
    // draw's array object with the current one. It also needs the Effective bit that
    // DrawEffectiveMask may just have raised, so that bit is dropped only afterwards.
    gc->draw.layoutValid = a.streamReuse && !(a.dirty & moved) && gc->draw.arrays == a.current;
    if (stale)
        a.dirty &= ~uint32_t(kGlArrayDirtyEffective); // taken by this draw, as the loops' choice takes it
    gc->draw.arrays = a.current;
    // indexCount doubles as the mark of an indexed draw: at 0 the element buffer is passed as
    // null, so a buffer left bound has no part in a glDrawArrays.
    gc->draw.arrayDraw = {int32_t(a.indexCount), int32_t(a.drawFirst), int32_t(a.drawEnd), a.indices,
                          a.indexType, a.indexCount ? gc->buffers.bound[kGlBindElementArray] : nullptr};
    __glValidateArrayDraw(gc, mode);
}

} // namespace

namespace
{

template <typename F> F DrawStub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void DrawBegin(uint32_t mode)
{
    DrawStub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(mode);
}
void DrawEnd()
{
    DrawStub<void(WINAPI *)()>(kGlSlotEnd)();
}
void DrawElement(int32_t i)
{
    DrawStub<void(WINAPI *)(int32_t)>(kGlSlotArrayElement)(i);
}

// The count a mode draws of count vertices (0 below its minimum).
int32_t DrawTrimmedCount(uint32_t mode, int32_t count)
{
    // mode indexes the table unchecked, so callers must first have refused modes above
    // kGlModeLast. Incomplete primitives are then cut: 5 vertices give 4 for lines, 8 give 6 for
    // triangles, 7 give 4 for quads and 5 give 4 for a quad strip.
    if (count < int32_t(kGlModeMinimum[mode]))
        return 0;
    switch (mode) {
    case kGlModeLines:
    case kGlModeQuadStrip:
        return count & ~1;
    case kGlModeTriangles:
        return count - count % 3;
    case kGlModeQuads:
        return count & ~3;
    default:
        return count;
    }
}

void DrawEffectiveMask(__GlContext *gc, uint32_t mode)
{
    __GlVertexBatch &b = gc->batch;
    // What the vertex processing reads, as glBegin computes it: a draw
    // before any glBegin would otherwise fetch every attribute.
    if (b.inputMaskStale) {
        // Cleared before the recomputation, so that the work is done once per change and not once
        // per draw.
        b.inputMaskStale = 0;
        __glComputeVertexInputMask(gc);
    }
    // The first-call and instanced entries come here before mode has been checked, so an
    // out-of-range mode borrows entry 0 instead of reading past the table. The loop called
    // afterwards raises the error.
    b.modeInputMask = b.inputMask & kGlModeEdgeFlagMask[mode <= kGlModeLast ? mode : 0];
    __GlArrayState &s = __glArrayStateOf(gc->arrays);
    uint32_t effective = s.enabledMask & b.modeInputMask;
    // Bit 0x10000 is not taken from the mode's mask: it is carried over from the enabled mask
    // whenever the mode reads bit 0.
    if ((b.modeInputMask & 1) && (s.enabledMask & 0x10000u))
        effective |= 0x10000u;
    // The dirty bit records whether this draw's mask differs from the one stored by the last call.
    // It is compared before effectiveMask is overwritten, and DrawChooseLoops uses it to decide
    // whether the loops must be picked again.
    if (effective != s.effectiveMask)
        gc->arrays.dirty |= kGlArrayDirtyEffective;
    else
        gc->arrays.dirty &= ~kGlArrayDirtyEffective;
    s.effectiveMask = effective;
}

} // namespace

namespace gl_array_draws
{

void WINAPI DrawArrays(uint32_t mode, int32_t first, int32_t count);
void WINAPI DrawElements(uint32_t mode, int32_t count, uint32_t type, const void *indices);
void WINAPI ArrayElement(int32_t i);
void WINAPI DrawArraysInstanced(uint32_t mode, int32_t first, int32_t count, int32_t primcount);
void WINAPI DrawElementsInstanced(uint32_t mode, int32_t count, uint32_t type, const void *indices,
                                  int32_t primcount);
void WINAPI DrawElementsFirstCall(uint32_t mode, int32_t count, uint32_t type, const void *indices);

} // namespace gl_array_draws

// Replays one captured element, values[k] holding the data of tags[k]. Order matters: a position
// tag returns at once, so attributes listed after it would not be issued, and a list without a
// position sets attributes but issues no vertex.
void __glIssueArrayElementTags(__GlContext *gc, const uint32_t *tags, const float (*values)[4],
                               uint32_t count)
{
    for (uint32_t k = 0; k < count; k++) {
        // Through the table in force, so a building batch records them.
        __GlProc *table = reinterpret_cast<__GlProc *>(reinterpret_cast<uint8_t *>(gc) + gc->selector);
        const uint32_t tag = tags[k];
        const float *v = values[k];
        auto one = [&](uint32_t slot) { reinterpret_cast<void(WINAPI *)(const float *)>(table[slot])(v); };
        auto unit = [&](uint32_t slot, uint32_t texture) {
            reinterpret_cast<void(WINAPI *)(uint32_t, const float *)>(table[slot])(texture, v);
        };
        // The three position tags map to the 2, 3 and 4 component entries; 1025, for example,
        // calls Vertex3fv.
        if (tag >= 1024 && tag <= 1026) {
            one(tag == 1024 ? kGlSlotVertex2fv : tag == 1025 ? kGlSlotVertex3fv : kGlSlotVertex4fv);
            return; // the position ends the element
        }
        if (tag == 1027) {
            one(kGlSlotColor3fv);
        } else if (tag == 1028) {
            one(kGlSlotColor4fv);
        } else if (tag == 1029) {
            uint8_t rgba[4];
            // The float row is only storage here: its first four bytes are the colour itself, so
            // they are copied raw and not converted from float.
            std::memcpy(rgba, v, sizeof rgba); // four bytes as captured
            reinterpret_cast<void(WINAPI *)(const uint8_t *)>(table[kGlSlotColor4ubv])(rgba);
        } else if (tag == 1030) {
            one(kGlSlotNormal3fv);
        } else if (tag == 1031) {
            one(kGlSlotTexCoord2fv);
        } else if (tag >= 1032 && tag <= 1038) {
            // The tag ranges start at texture unit 1, because unit 0 has its own tag and goes
            // through the plain TexCoord entry. Tag 1033 gives GL_TEXTURE1 + 1, which is
            // GL_TEXTURE2.
            unit(kGlSlotMultiTexCoord2fv, gl::GL_TEXTURE1 + tag - 1032);
        } else if (tag == 1039) {
            one(kGlSlotTexCoord3fv);
        } else if (tag >= 1040 && tag <= 1046) {
            unit(kGlSlotMultiTexCoord3fv, gl::GL_TEXTURE1 + tag - 1040);
        } else if (tag == 1047) {
            one(kGlSlotTexCoord4fv);
        } else if (tag >= 1048 && tag <= 1054) {
            unit(kGlSlotMultiTexCoord4fv, gl::GL_TEXTURE1 + tag - 1048);
        } else if (tag == 1055) {
            // The edge flag entry takes its value directly, not by pointer, so the captured float
            // is reduced to 0 or 1 first.
            reinterpret_cast<void(WINAPI *)(uint8_t)>(table[kGlSlotEdgeFlag])(v[0] != 0.0f ? 1 : 0);
        } else if (tag == 1056) {
            one(kGlSlotSecondaryColor3fv);
        } else if (tag == 1057) {
            one(kGlSlotFogCoordfv);
        } else if (tag >= 1058 && tag <= 1073) {
            // Here the first argument is a plain attribute index from 0 to 15, not an enum: tag
            // 1060 addresses attribute 2.
            unit(kGlSlotVertexAttrib4fv, tag - 1058);
        } else {
            return; // an unknown tag ends the element without a vertex
        }
    }
}

// Chooses the five draw loops: the generic entries, then the specialised
// ones where the layout calls for them.
void __glPickArrayDrawLoops(__GlContext *gc)
{
    using namespace gl_array_draws;
    // The generic loops fill every slot first, so a slot the specialised pick leaves alone still
    // holds a callable function. The reverse order would wipe out the specialised choice.
    void **loops = gc->arrays.loops;
    loops[kGlLoopDrawArrays] = reinterpret_cast<void *>(&DrawArrays);
    loops[kGlLoopDrawElements] = reinterpret_cast<void *>(&DrawElements);
    loops[kGlLoopArrayElement] = reinterpret_cast<void *>(&ArrayElement);
    loops[kGlLoopDrawArraysInstanced] = reinterpret_cast<void *>(&DrawArraysInstanced);
    loops[kGlLoopDrawElementsInstanced] = reinterpret_cast<void *>(&DrawElementsInstanced);
    __glPickSpecialisedArrayLoops(gc);
}

namespace
{

// What a first-call entry does before it installs its loop.
void DrawChooseLoops(__GlContext *gc, uint32_t mode)
{
    // Has to come first, because it raises or clears the Effective bit tested below.
    DrawEffectiveMask(gc, mode);
    __GlArrayArea &a = gc->arrays;
    // An empty first slot means no loops have been picked yet, so they are picked whatever the
    // dirty bits say. Otherwise the loops already stored are kept.
    if ((a.dirty & (kGlArrayDirtyEffective | kGlArrayDirtyLayout | kGlArrayDirtyLoops)) || !a.loops[0]) {
        __glPickArrayDrawLoops(gc);
        a.dirty &= ~kGlArrayDirtyLoops;
    }
    // The bits this draw saw are kept in previousDirty before the word is cleared. The Loops bit
    // is already down by now: either it was just removed after picking, or it was not set and
    // picking was skipped.
    a.previousDirty = a.dirty;
    a.dirty &= kGlArrayDirtyLoops;
}

__GlProc DrawLoop(__GlContext *gc, uint32_t loop)
{
    return reinterpret_cast<__GlProc>(gc->arrays.loops[loop]);
}

} // namespace

namespace gl_array_draws
{

void WINAPI DrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The range is tested before the mode, so a call wrong in both reports GL_INVALID_VALUE.
    if (first < 0 || count < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (mode > kGlModeLast) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    // Safe to index by mode only now that it has been checked. A count trimmed to 0 ends the draw
    // without an error.
    count = DrawTrimmedCount(mode, count);
    if (count == 0)
        return;
    __GlArrayArea &a = gc->arrays;
    // Marks the draw as not indexed and clears what an earlier glDrawElements left here.
    a.indexCount = 0;
    a.drawFirst = uint32_t(first);
    // drawEnd is one past the last vertex. For triangles with first 10 and count 7, the trimmed
    // count is 6 and the range runs from 10 to 16. The sum is formed in 64 bits for the
    // comparison.
    a.drawEnd =
        uint32_t(int64_t(first) + count > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(first) + uint32_t(count));
    // Zero means that no instanced wrapper set a count, so the draw is a single instance.
    if (a.instanceCount == 0)
        a.instanceCount = 1;
    // Comes before the handover, which reads streamReuse to decide whether the previous streams
    // still serve.
    __glCheckArrayStreamsReusable(gc);
    HandArrayDrawToValidation(gc, mode);
    if (!a.immediateFallback)
        return;
    // Lowered before the returns below, so that a fallback which cannot be carried out is not left
    // over for the next draw.
    a.immediateFallback = 0;
    // A forward-compatible context has no glBegin to fall back on.
    if (__glIsForwardCompatible(gc))
        return;
    DrawBegin(mode);
    for (int32_t i = 0; i < count; i++)
        DrawElement(first + i);
    DrawEnd();
}

// The index at position i of an index list of a type.
uint32_t DrawIndexAt(uint32_t type, const void *indices, int32_t i)
{
    switch (type) {
    case gl::GL_UNSIGNED_BYTE:
        return static_cast<const uint8_t *>(indices)[i];
    case gl::GL_UNSIGNED_SHORT:
        return static_cast<const uint16_t *>(indices)[i];
    default:
        return static_cast<const uint32_t *>(indices)[i];
    }
}

bool DrawIndexTypeKnown(uint32_t type)
{
    return type == gl::GL_UNSIGNED_BYTE || type == gl::GL_UNSIGNED_SHORT || type == gl::GL_UNSIGNED_INT;
}

// The indexed draw once its arguments passed: the range is set by the caller.
void DrawIndexed(__GlContext *gc, uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    __GlArrayArea &a = gc->arrays;
    a.indexCount = uint32_t(count);
    a.indices = indices;
    a.indexType = type;
    if (a.instanceCount == 0)
        a.instanceCount = 1;
    __glCheckArrayStreamsReusable(gc);
    HandArrayDrawToValidation(gc, mode);
    if (!a.immediateFallback)
        return;
    a.immediateFallback = 0;
    // Indices in a buffer object are offsets the fallback cannot read here.
    if (gc->buffers.bound[kGlBindElementArray] || !indices || __glIsForwardCompatible(gc))
        return;
    DrawBegin(mode);
    for (int32_t i = 0; i < count; i++)
        DrawElement(int32_t(DrawIndexAt(type, indices, i)));
    DrawEnd();
}

void WINAPI DrawElements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The order of the tests decides which error a call with several faults reports: type, then
    // count, then mode.
    if (!DrawIndexTypeKnown(type)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (count < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (mode > kGlModeLast) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    count = DrawTrimmedCount(mode, count);
    if (count == 0)
        return;
    __GlArrayArea &a = gc->arrays;
    // The caller gives no vertex range here, so an active array lock supplies it: a lock of 8
    // vertices from 4 gives 4 to 12. Without a lock both ends are 0, an empty range that stands
    // for no known bounds.
    if (a.lockActive) {
        a.drawFirst = uint32_t(a.lockFirst);
        a.drawEnd = uint32_t(a.lockFirst) + uint32_t(a.lockCount);
    } else {
        a.drawFirst = a.drawEnd = 0;
    }
    DrawIndexed(gc, mode, count, type, indices);
}

// Has no first-call entry of its own and shares the DrawElements loop, so it must see to it that
// this loop has been chosen before using it.
void WINAPI DrawRangeElements(uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                              const void *indices)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!DrawIndexTypeKnown(type)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (count < 0 || end < start) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (mode > kGlModeLast) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const auto plain = reinterpret_cast<__GlProc>(&DrawElements);
    const int32_t inner = __glFcWrappedIndex(kGlSlotDrawElements);
    // Forward-compatible contexts keep this entry in fcInner, under the wrapped index, so the
    // comparison has to look there instead of in table A.
    const __GlProc installed =
        __glIsForwardCompatible(gc) ? gc->fcInner[inner] : gc->tableA.entries[kGlSlotDrawElements];
    // A first-call entry still in the slot means the arrays changed since the last choice, and the
    // stored loop may not fit them. This does what DrawElementsFirstCall does, short of calling
    // the loop.
    if (installed == reinterpret_cast<__GlProc>(&DrawElementsFirstCall)) {
        DrawChooseLoops(gc, mode);
        __glReplaceEntry(gc, kGlSlotDrawElements, DrawLoop(gc, kGlLoopDrawElements));
    }
    const __GlProc loop = DrawLoop(gc, kGlLoopDrawElements);
    // A specialised loop takes the draw without start and end. The generic one is not called,
    // because DrawElements would overwrite the range with the lock's or with 0; the steps below
    // repeat its work with the caller's range.
    if (loop && loop != plain) {
        reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(loop)(mode, count, type,
                                                                                          indices);
        return;
    }
    __glFlushVertexWork(gc);
    count = DrawTrimmedCount(mode, count);
    if (count == 0)
        return;
    gc->arrays.drawFirst = start;
    // end is inclusive while drawEnd is not: 0 to 99 is stored as 0 to 100. The largest value is
    // kept as it is, since adding 1 would wrap to 0.
    gc->arrays.drawEnd = end == 0xFFFFFFFFu ? end : end + 1;
    DrawIndexed(gc, mode, count, type, indices);
}

// Before the instanced draws' tests: the masks for the draw's mode, the
// dirty word moved to the previous one.
void DrawInstancedMasks(__GlContext *gc, uint32_t mode)
{
    DrawEffectiveMask(gc, mode);
    __GlArrayArea &a = gc->arrays;
    a.previousDirty = a.dirty;
    a.dirty &= kGlArrayDirtyLoops;
}

void WINAPI DrawArraysInstanced(uint32_t mode, int32_t first, int32_t count, int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    DrawInstancedMasks(gc, mode);
    if (primcount < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // Zero instances draw nothing, but only a call whose other arguments are valid may stop here.
    // With first at -1 and primcount 0, the call goes on to DrawArrays, which raises
    // GL_INVALID_VALUE.
    if (first >= 0 && count >= 0 && mode <= kGlModeLast && primcount < 1)
        return;
    // DrawArrays keeps a count that is not 0, which is how the instances reach the draw. The reset
    // afterwards lets the next plain draw fall back to one instance.
    gc->arrays.instanceCount = uint32_t(primcount);
    DrawArrays(mode, first, count);
    gc->arrays.instanceCount = 0;
}

void WINAPI DrawElementsInstanced(uint32_t mode, int32_t count, uint32_t type, const void *indices,
                                  int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    DrawInstancedMasks(gc, mode);
    if (primcount < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // As in DrawArraysInstanced, zero instances with a bad type, count or mode still go on to
    // DrawElements for the error.
    if (DrawIndexTypeKnown(type) && count >= 0 && mode <= kGlModeLast && primcount < 1)
        return;
    gc->arrays.instanceCount = uint32_t(primcount);
    DrawElements(mode, count, type, indices);
    gc->arrays.instanceCount = 0;
}

void WINAPI ArrayElement(int32_t i)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    float values[kGlCaptureMaxTags][4];
    uint32_t tags[kGlCaptureMaxTags], n;
    // The whole element is captured into local arrays before anything is issued, so a capture
    // error leaves no half-sent element behind.
    if (const uint32_t error = __glCaptureArrayElement(gc, i, values, tags, &n)) {
        __glSetError(error);
        return;
    }
    __glIssueArrayElementTags(gc, tags, values, n);
}

// The block of the merged list: 1,048,320 32-bit indices.
constexpr uint32_t kDrawMergedBytes = 0x3FFC00;
constexpr uint32_t kDrawMergedIndices = kDrawMergedBytes / 4;

// The indices a sub-draw adds to the merged list, and its list mode.
uint64_t DrawMergedCount(uint32_t mode, int64_t n)
{
    switch (mode) {
    case kGlModePoints:
        return uint64_t(n);
    case kGlModeLines:
        return n > 1 ? uint64_t(n & ~1ll) : 0;
    case kGlModeLineLoop:
        return n > 1 ? uint64_t(2 * n) : 0;
    case kGlModeLineStrip:
        return n > 1 ? uint64_t(2 * (n - 1)) : 0;
    case kGlModeTriangles:
        return n > 2 ? uint64_t(n - n % 3) : 0;
    case kGlModeTriangleStrip:
    case kGlModeTriangleFan:
        return n > 2 ? uint64_t(3 * (n - 2)) : 0;
    case kGlModeQuads:
        return n > 3 ? uint64_t(n & ~3ll) : 0;
    case kGlModeQuadStrip:
        return n > 3 ? uint64_t(((n & ~1ll) - 2) / 2 * 4) : 0;
    default:
        return 0;
    }
}
// Strips, loops and fans become separate lines, triangles or quads, so that the end of one
// sub-draw does not join the start of the next in the merged list.
uint32_t DrawListMode(uint32_t mode)
{
    switch (mode) {
    case kGlModeLineLoop:
    case kGlModeLineStrip:
        return kGlModeLines;
    case kGlModeTriangleStrip:
    case kGlModeTriangleFan:
        return kGlModeTriangles;
    case kGlModeQuadStrip:
        return kGlModeQuads;
    default:
        return mode;
    }
}
// Writes the indices of n vertices starting at f and returns the next free place, so calls can be
// chained over one block.
uint32_t *DrawAppend(uint32_t *out, uint32_t mode, uint32_t f, int32_t n)
{
    switch (mode) {
    case kGlModePoints:
    case kGlModeLines:
    case kGlModeTriangles:
    case kGlModeQuads:
        for (uint64_t i = 0; i < DrawMergedCount(mode, n); i++)
            *out++ = f + uint32_t(i);
        break;
    case kGlModeLineLoop:
    case kGlModeLineStrip:
        if (n < 2)
            break;
        // Each segment repeats the vertex before it: f 10 and n 3 give 10, 11, 11, 12. A loop then
        // adds the closing segment 12, 10.
        for (int32_t j = 1; j < n; j++) {
            *out++ = f + uint32_t(j) - 1;
            *out++ = f + uint32_t(j);
        }
        if (mode == kGlModeLineLoop) {
            *out++ = f + uint32_t(n) - 1;
            *out++ = f;
        }
        break;
    case kGlModeTriangleStrip:
        // Odd triangles swap their last two vertices to keep the winding of the even ones. Four
        // vertices from 0 give 0, 1, 2 and then 1, 3, 2.
        for (int32_t k = 0; k + 2 < n; k++) {
            *out++ = f + uint32_t(k);
            *out++ = f + uint32_t(k) + ((k & 1) ? 2 : 1);
            *out++ = f + uint32_t(k) + ((k & 1) ? 1 : 2);
        }
        break;
    case kGlModeTriangleFan:
        // Every triangle starts again at the hub f: four vertices from 0 give 0, 1, 2 and 0, 2, 3.
        for (int32_t j = 1; j + 1 < n; j++) {
            *out++ = f;
            *out++ = f + uint32_t(j);
            *out++ = f + uint32_t(j) + 1;
        }
        break;
    case kGlModeQuadStrip:
        if (n < 4)
            break;
        // A strip lists its vertices in pairs, so the second pair is written in reverse to walk
        // around each quad. Six vertices from 0 give 0, 1, 3, 2 and 2, 3, 5, 4.
        for (int32_t j = 2; j <= (n & ~1) - 2; j += 2) {
            *out++ = f + uint32_t(j) - 2;
            *out++ = f + uint32_t(j) - 1;
            *out++ = f + uint32_t(j) + 1;
            *out++ = f + uint32_t(j);
        }
        break;
    default:
        break;
    }
    return out;
}

// One list of every sub-draw; false when it cannot be made (too long for
// the block, or no memory), so the caller draws the sub-draws one by one.
bool DrawMultiMerged(__GlContext *gc, uint32_t mode, const int32_t *first, const int32_t *count,
                     int32_t primcount)
{
    // Summed in 64 bits, so that many long sub-draws cannot wrap round to a small total and pass
    // the size test.
    uint64_t total = 0;
    for (int32_t i = 0; i < primcount; i++)
        total += DrawMergedCount(mode, count[i]);
    if (total > kDrawMergedIndices)
        return false;
    // No sub-draw reaches a whole primitive, so the call counts as done and the caller does not
    // try them singly.
    if (total == 0)
        return true;
    auto *block = static_cast<uint32_t *>(gc->os.allocateArray(gc, 1, kDrawMergedBytes));
    if (!block)
        return false;
    uint32_t *out = block;
    for (int32_t i = 0; i < primcount; i++)
        out = DrawAppend(out, mode, uint32_t(first[i]), count[i]);
    // Goes through the entry installed in table A, so the merged list may itself trigger the
    // first-call choice of loops. The count is what was really written, not the precomputed total.
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(
        gc->tableA.entries[kGlSlotDrawElements])(DrawListMode(mode), int32_t(out - block),
                                                 gl::GL_UNSIGNED_INT, block);
    // The list lives only for the draw call above; the pointer must not be used after this.
    gc->os.free(gc, block);
    return true;
}

void WINAPI MultiDrawArrays(uint32_t mode, const int32_t *first, const int32_t *count, int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (primcount <= 0 || !first || !count)
        return;
    // A bad sub-draw refuses the whole call before anything is drawn.
    for (int32_t i = 0; i < primcount; i++)
        if (first[i] < 0 || count[i] < 0) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
    // A single sub-draw gains nothing from merging. Modes above the quad strip must stay out:
    // DrawMergedCount gives 0 for them, which would be taken as nothing to draw, and a bad mode
    // would raise no error.
    if (primcount > 1 && mode <= kGlModeQuadStrip) {
        __glFlushVertexWork(gc);
        if (DrawMultiMerged(gc, mode, first, count, primcount))
            return;
    }
    const auto draw =
        reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t)>(gc->tableA.entries[kGlSlotDrawArrays]);
    for (int32_t i = 0; i < primcount; i++)
        if (count[i] > 0)
            draw(mode, first[i], count[i]);
}

// The index lists are drawn one at a time, each through the DrawElements entry of table A, which
// makes the checks on mode and type.
void WINAPI MultiDrawElements(uint32_t mode, const int32_t *count, uint32_t type, const void *const *indices,
                              int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (primcount <= 0 || !count || !indices)
        return;
    const auto draw = reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(
        gc->tableA.entries[kGlSlotDrawElements]);
    for (int32_t i = 0; i < primcount; i++)
        if (count[i] > 0)
            draw(mode, count[i], type, indices[i]);
}

// The first-call entries: choose the loops, install one in its slot, call it.
void WINAPI DrawArraysFirstCall(uint32_t mode, int32_t first, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Runs before any argument has been checked; the generic loop called below makes those checks.
    DrawChooseLoops(gc, mode);
    const __GlProc loop = DrawLoop(gc, kGlLoopDrawArrays);
    // Later calls reach the loop directly. Installing it before the call also means the slot is
    // already up to date while the draw runs.
    __glReplaceEntry(gc, kGlSlotDrawArrays, loop);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t)>(loop)(mode, first, count);
}

void WINAPI DrawElementsFirstCall(uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    DrawChooseLoops(gc, mode);
    const __GlProc loop = DrawLoop(gc, kGlLoopDrawElements);
    __glReplaceEntry(gc, kGlSlotDrawElements, loop);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(loop)(mode, count, type,
                                                                                      indices);
}

void WINAPI DrawArraysInstancedFirstCall(uint32_t mode, int32_t first, int32_t count, int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    DrawChooseLoops(gc, mode);
    const __GlProc loop = DrawLoop(gc, kGlLoopDrawArraysInstanced);
    __glReplaceEntry(gc, kGlSlotDrawArraysInstancedARB, loop);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t)>(loop)(mode, first, count,
                                                                                primcount);
}

void WINAPI DrawElementsInstancedFirstCall(uint32_t mode, int32_t count, uint32_t type, const void *indices,
                                           int32_t primcount)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    DrawChooseLoops(gc, mode);
    const __GlProc loop = DrawLoop(gc, kGlLoopDrawElementsInstanced);
    __glReplaceEntry(gc, kGlSlotDrawElementsInstancedARB, loop);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *, int32_t)>(loop)(
        mode, count, type, indices, primcount);
}

void WINAPI ArrayElementFirstCall(int32_t i)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // glArrayElement carries no mode, so the mask is worked out for the batch's mode.
    DrawChooseLoops(gc, gc->batch.batchMode);
    const __GlProc loop = DrawLoop(gc, kGlLoopArrayElement);
    // Only the table in force is patched, so another table keeps its first-call entry until it is
    // used.
    reinterpret_cast<__GlProc *>(reinterpret_cast<uint8_t *>(gc) + gc->selector)[kGlSlotArrayElement] = loop;
    reinterpret_cast<void(WINAPI *)(int32_t)>(loop)(i);
}

} // namespace gl_array_draws

void __glReinstallArrayFirstCalls(__GlContext *gc)
{
    using namespace gl_array_draws;
    const auto element = reinterpret_cast<__GlProc>(&ArrayElementFirstCall);
    // Since ArrayElementFirstCall patches one table at a time, any of the three may hold an old
    // loop, and all of them have to be reset.
    gc->tableA.entries[kGlSlotArrayElement] = element;
    gc->tableB.entries[kGlSlotArrayElement] = element;
    gc->tableC.entries[kGlSlotArrayElement] = element;
    __glReplaceEntry(gc, kGlSlotDrawArrays, reinterpret_cast<__GlProc>(&DrawArraysFirstCall));
    __glReplaceEntry(gc, kGlSlotDrawElements, reinterpret_cast<__GlProc>(&DrawElementsFirstCall));
    __glReplaceEntry(gc, kGlSlotDrawArraysInstancedARB,
                     reinterpret_cast<__GlProc>(&DrawArraysInstancedFirstCall));
    __glReplaceEntry(gc, kGlSlotDrawElementsInstancedARB,
                     reinterpret_cast<__GlProc>(&DrawElementsInstancedFirstCall));
}

const __GlEntryTable &__glArrayDrawEntries()
{
    using namespace gl_array_draws;
    // Entries that depend on the chosen loops start as their first-call forms. DrawRangeElements
    // and the multi-draws are listed directly, because they reach the loops through the DrawArrays
    // and DrawElements slots or by their own test.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(DrawArrays, DrawArraysFirstCall),
        GL_ENTRY(DrawElements, DrawElementsFirstCall),
        GL_ENTRY(DrawRangeElements, DrawRangeElements),
        GL_ENTRY(DrawArraysInstancedARB, DrawArraysInstancedFirstCall),
        GL_ENTRY(DrawElementsInstancedARB, DrawElementsInstancedFirstCall),
        GL_ENTRY(MultiDrawArrays, MultiDrawArrays),
        GL_ENTRY(MultiDrawElements, MultiDrawElements),
        GL_ENTRY(ArrayElement, ArrayElementFirstCall),
    };
    return __glEntryTableOf("array draws", rows);
}
