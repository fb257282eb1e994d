// Transform feedback on the hardware: declaration, targets, the draws'
// registers and the filled sizes carried through the counters.
#include "hw/streamout/transform_feedback.h"

#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/transform_feedback.h"
#include "copy/copy.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "resource/record.h"
#include "shader/shader.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"
#include "vertex/buffer_objects.h"

namespace
{

// Reference kinds handed to __glHwReferenceAt: one for a target's first byte, one for its end, and
// one shared by the load and the store of a filled size.
constexpr uint32_t kXfbFirstKind = 30, kXfbEndKind = 31, kXfbCounterKind = 32;
// The engine's words: target s's filled size loaded from memory, and the
// store of engine register 11.81 + s (the filled size) to memory.
constexpr uint32_t kXfbLoadFilled = 0x5107AC00, kXfbStoreFilled = 0x4D012C00;
// Register 81 as a byte offset: 81 * 4 = 0x144. Target i's register lies 4 * i further on.
constexpr uint32_t kXfbFillRegister = 0x144;

// Where a buffer lies for the engine: the address, length and handle of its resource's first
// allocation record.
struct XfbPlace {
    uint32_t gpu, bytes;
    __SvcAllocation *record;
};

// Only record 0 is looked at. On false, out is left untouched, so callers must not read it.
bool XfbPlaceOf(__GlHwBuffer *buffer, XfbPlace *out)
{
    const CilResource *r = __glHwBufferResourceOf(buffer);
    if (!r || !r->allocRecords || !r->allocRecordCount || !r->allocRecords[0].handle)
        return false;
    out->gpu = r->allocRecords[0].gpuAddress;
    out->bytes = r->allocRecords[0].size;
    out->record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    return true;
}

// Components of a GLSL type code: scalars and vectors of the four base
// kinds, then the matrices.
uint32_t XfbComponentsOfType(uint32_t code)
{
    // Indexed by type code: code 2 gives 3 components, code 13 gives 9.
    static const uint8_t components[55] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 4, 9, 16, 6, 8, 6, 12, 8, 12,
                                           1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // An unknown code counts as 0 components, so the varying gets no entry and adds nothing to the
    // stride.
    return code < 55 ? components[code] : 0;
}

// The output semantic a varying of the program's table is declared with:
// the position, the colours, fog and point size by their own semantics,
// generic varyings and texture coordinates as texture coordinates of their
// index.
bool XfbSemanticOf(const __GlslVaryingBinding &b, __GlHwXfbVarying *out)
{
    // Each case sets semantic and index and leaves components at 0; XfbProgramDeclaration fills
    // that in from the type code after the call, because the assignment here overwrites the whole
    // struct.
    switch (b.attribClass) {
    case kGlslClassPosition:
        *out = {0, 0, 0};
        return true;
    case kGlslClassGeneric:
    case kGlslClassTexCoord:
        *out = {5, b.index, 0};
        return true;
    case kGlslClassColor:
        *out = {10, b.index, 0};
        return true;
    // Shares semantic 10 with the primary colour, so the fixed index 1 is what tells them apart.
    case kGlslClassSecondaryColor:
        *out = {10, 1, 0};
        return true;
    case kGlslClassFogCoord:
        *out = {11, 0, 0};
        return true;
    case kGlslClassPointSize:
        *out = {4, 0, 0};
        return true;
    default:
        // A class without an output semantic makes the whole declaration fail, not just this
        // varying.
        return false;
    }
}

// The output slot declared with a semantic and index.
const ScIoSlot *XfbSlotOf(const ScOutputDeclBlock *outputs, uint32_t semantic, uint32_t index)
{
    // Walks the slots whose mask bit is set and returns the first with a present component of this
    // semantic and index. One matching component is enough; the caller then checks each component
    // of the slot itself.
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (outputs->mask >> s & 1) ? outputs->slots[s] : nullptr;
        for (uint32_t k = 0; slot && k < 4; k++) {
            const ScIoComponent &c = slot->c[k];
            if ((c.flags & SC_IOC_PRESENT) && c.usage == semantic &&
                uint32_t(c.flags >> SC_IOC_USAGE_INDEX_SHIFT & 0x3F) == index)
                return slot;
        }
    }
    return nullptr;
}

// Reads the shader's current variant, so the register numbers belong to that variant. Null at any
// step ends as null, which __glHwXfbDeclare answers with false.
const ScOutputDeclBlock *XfbOutputsOf(__CilShader *shader)
{
    __CilShaderVariant *v = shader && shader->context ? cilCurrentVariant(shader->context) : nullptr;
    return v && v->context ? scOutputOutputBlock(&v->output, scShaderKind(v->context)) : nullptr;
}

// The program's stage that feeds the capture and its varying list.
bool XfbProgramDeclaration(__GlContext *gc, __GlHwXfbDeclaration *out)
{
    const __GlProgramObject *program = gc->glsl.currentProgram;
    const __GlGlslExecutables *part = program ? program->glslExecutables : nullptr;
    if (!part || !part->valid)
        return false;
    // The geometry stage feeds the capture only if the program says so and has a geometry
    // executable; otherwise the vertex stage does. Stage, list and count must all follow this one
    // choice, since xfbOutputIndex indexes the chosen list.
    const bool geometry = program->xfbFromGeometry && part->geometry;
    __CilShader *stage = geometry ? part->geometry : part->vertex;
    const __GlslVaryingBinding *list = geometry ? program->geometryOutputs : program->vertexOutputs;
    const uint32_t listCount = geometry ? program->geometryOutputCount : program->vertexOutputCount;
    // The clamp keeps the loop inside the fixed varyings array.
    const uint32_t count = program->xfbLinkedVaryingCount < kGlslXfbVaryings ? program->xfbLinkedVaryingCount
                                                                              : kGlslXfbVaryings;
    __GlHwXfbVarying varyings[kGlslXfbVaryings];
    for (uint32_t v = 0; v < count; v++) {
        const uint32_t at = program->xfbOutputIndex[v];
        // A bad index fails everything instead of being skipped, as a skipped varying would shift
        // those behind it in an interleaved buffer.
        if (!list || at >= listCount || !XfbSemanticOf(list[at], &varyings[v]))
            return false;
        varyings[v].components = XfbComponentsOfType(list[at].typeCode);
    }
    return __glHwXfbDeclare(XfbOutputsOf(stage), varyings, count,
                            program->xfbBufferMode == gl::GL_SEPARATE_ATTRIBS, out);
}

// The counter allocation of target i: 96 bytes, zero-filled when made.
bool XfbCounter(__GlHwContext *hw, __GlHwXfbState &x, uint32_t i)
{
    // A counter is made once and reused by later begins; __glHwTermTransformFeedback gives it up.
    if (x.counters[i])
        return true;
    auto *description = static_cast<__GlHwBuffer *>(hw->os.allocate(nullptr, sizeof(__GlHwBuffer)));
    if (!description)
        return false;
    *description = __GlHwBuffer{};
    description->size = kGlHwXfbCounterBytes;
    description->access = kGlHwBufferDynamic | kGlHwBufferDriverMade;
    description->typeSelector = 2;
    description->role = kGlHwBufferFeedback;
    // Until the resource exists the description is plain memory and is freed here. After that,
    // failures go through __glHwDestroyBufferResource.
    if (!__glHwCreateBufferResource(hw, &description)) {
        hw->os.free(nullptr, description);
        return false;
    }
    __GlHwBufferLock lock = {description, kResLockWriteOnly, nullptr, {}};
    if (!__glHwLockBuffer(hw, &lock)) {
        __glHwDestroyBufferResource(hw, &description);
        return false;
    }
    // The zeroes matter beyond tidiness: the word at byte 92 is what the first draw after a begin
    // loads, and the saves write only bytes 36 to 51.
    std::memset(lock.address, 0, kGlHwXfbCounterBytes);
    __glHwUnlockBuffer(hw, &lock);
    // Stored only once the counter is complete, so a non-null entry can be used without further
    // checks on its setup.
    x.counters[i] = description;
    return true;
}

void XfbTargetsFromBindings(__GlContext *gc, __GlHwXfbState &x)
{
    // Needs x.declaration to be settled first: targets at or past bufferCount are emptied, and an
    // empty declaration empties all four.
    for (uint32_t i = 0; i < kGlHwXfbTargets; i++)
        x.targets[i] = i < x.declaration.bufferCount ? __glHwXfbTargetOf(gc->xfb.xfbBindings[i]) : __GlHwXfbTarget{};
}

// The declared form and the discard off, written at once.
void XfbWriteFormOff(__GlHwContext *hw, __GlContext *)
{
    // Without room for the words nothing is written and discardOn keeps its value.
    if (!__glHwReserveCommands(hw, 2 + 2 + 5 + 5))
        return;
    const __GlHwStreamOutTarget none[4] = {};
    __glHwPutStreamOut(hw->state.groups, nullptr, 0, none, false);
    __glHwCommitCommands(hw);
    hw->xfb.discardOn = 0;
}

} // namespace

// Builds the entries varying by varying, then the strides. Interleaved, a vec4 in components 0 to
// 3 and a vec2 in 4 and 5 give entries {0, 0, 0xF} and {0, 1, 0x3} and a stride of 24. On false,
// out may be half filled and the caller has to reset it.
bool __glHwXfbDeclare(const ScOutputDeclBlock *outputs, const __GlHwXfbVarying *varyings, uint32_t count,
                      bool separate, __GlHwXfbDeclaration *out)
{
    *out = __GlHwXfbDeclaration{};
    if (!outputs || (separate && count > kGlHwXfbTargets))
        return false;
    for (uint32_t v = 0; v < count; v++) {
        // Separate mode gives varying v target v, which is why more than four varyings are refused
        // above.
        const uint32_t buffer = separate ? v : 0;
        const ScIoSlot *slot = XfbSlotOf(outputs, varyings[v].semantic, varyings[v].index);
        uint32_t bytes = 0;
        // The requested components the stage writes, an entry a register
        // they lie in.
        for (uint32_t k = 0; slot && k < varyings[v].components && k < 4; k++) {
            const ScIoComponent &c = slot->c[k];
            // A component the stage does not write takes no room: a vec4 with only x and y written
            // adds 8 bytes.
            if (!(c.flags & SC_IOC_PRESENT) || c.hwNumber < 0)
                continue;
            // Four lanes a register, so 32 is the first number past register 7.
            if (c.hwNumber >= 32)
                return false;
            const uint32_t reg = uint32_t(c.hwNumber) / 4, lane = uint32_t(c.hwNumber) % 4;
            __GlHwStreamOutEntry *last = out->entryCount ? &out->entries[out->entryCount - 1] : nullptr;
            // Components of one varying in the same register share an entry. The test for bytes ==
            // 0 starts a new entry at each varying, even if the previous one ended in the same
            // register.
            if (!last || bytes == 0 || last->reg != reg || last->target != buffer) {
                if (out->entryCount == 32)
                    return false;
                out->entries[out->entryCount++] = {buffer, reg, uint8_t(1u << lane)};
            } else {
                last->mask = uint8_t(last->mask | 1u << lane);
            }
            bytes += 4;
        }
        out->strides[buffer] += bytes;
    }
    out->bufferCount = separate ? count : 1;
    if (separate) {
        // A varying adds at most 4 components of 4 bytes, so a separate stride is at most 16 and
        // fits its 5 bits. Strides 16 and 8 give 16 | 8 << 5 = 272.
        for (uint32_t i = 0; i < count; i++)
            out->strideWord |= (out->strides[i] & 0x1F) << (5 * i);
        out->singleBuffer = 0;
    } else {
        out->strideWord = out->strides[0];
        out->singleBuffer = 1;
    }
    return true;
}

__GlHwXfbTarget __glHwXfbTargetOf(const __GlXfbBinding &b)
{
    const __GlBufferObject *object = b.object;
    // A negative size is refused before the cast below would turn it into a huge one.
    if (!object || !object->hw || !object->hw->resource || object->size < 0)
        return {};
    const uint64_t bytes = uint64_t(object->size);
    // An offset equal to the length passes and gives size 0, which the draw state treats as no
    // target.
    if (bytes < b.offset)
        return {};
    // A negative binding size means the rest of the buffer. With 102 bytes and offset 16 that is
    // 86, rounded down to 84. The sums are in 64 bits so that offset plus size cannot wrap.
    uint64_t size = b.size < 0 ? bytes - b.offset : uint64_t(b.size);
    if (b.size < 0 || b.offset + size > bytes)
        size = bytes - b.offset;
    return {object->hw, b.offset, uint32_t(size & ~3ull)};
}

bool __glHwTransformFeedbackActive(const __GlHwContext *hw)
{
    return hw && hw->xfb.active && !hw->xfb.suspended;
}

// Sets up state only; the registers are written by the next draw's state. The order counts: the
// declaration decides the targets, and a target is dropped again if its counter cannot be made.
uintptr_t __glHwBeginTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwXfbState &x = hw->xfb;
    // A failed declaration still leaves feedback active, with no entries and no targets, so draws
    // go on and capture nothing.
    if (!XfbProgramDeclaration(gc, &x.declaration))
        x.declaration = __GlHwXfbDeclaration{};
    XfbTargetsFromBindings(gc, x);
    for (uint32_t i = 0; i < x.declaration.bufferCount; i++)
        if (!XfbCounter(hw, x, i))
            x.targets[i] = {}; // without its counter the target takes nothing
    x.active = 1;
    x.suspended = 0;
    // Makes the first draw load the zero word instead of sizes left by an earlier capture.
    x.countersValid = 0;
    x.dirty = 1;
    return 1;
}

uintptr_t __glHwEndTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwXfbState &x = hw->xfb;
    if (!x.active)
        return 0;
    // Cleared before the form is switched off; the counter allocations stay for the next begin.
    x.active = 0;
    x.suspended = 0;
    x.countersValid = 0;
    x.dirty = 0;
    for (__GlHwXfbTarget &t : x.targets)
        t = {};
    XfbWriteFormOff(hw, gc);
    return 1;
}

uintptr_t __glHwSuspendTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw || !hw->xfb.active || hw->xfb.suspended)
        return 0;
    // countersValid and the counters are left alone, so after a resume the next draw continues
    // from the last saved filled size.
    hw->xfb.suspended = 1;
    XfbWriteFormOff(hw, gc);
    return 1;
}

uintptr_t __glHwResumeTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw || !hw->xfb.active || !hw->xfb.suspended)
        return 0;
    __GlHwXfbState &x = hw->xfb;
    x.suspended = 0;
    // Reads the GL bindings afresh but keeps the declaration made at begin.
    XfbTargetsFromBindings(gc, x);
    x.dirty = 1; // the targets and the filled sizes again at the next draw
    return 1;
}

void __glHwInstallTransformFeedbackProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[202] = __glHwBeginTransformFeedback;
    s[203] = __glHwEndTransformFeedback;
    s[204] = __glHwSuspendTransformFeedback;
    s[205] = __glHwResumeTransformFeedback;
}

// An upper bound of 57 words. The emit function reserves nothing itself, so the room must be there
// before it is called.
uint32_t __glHwTransformFeedbackStateWords()
{
    // Discard, the form, 32 entries, the targets' first bytes and ends, a
    // filled-size load a target; or the counting form, written again; or
    // the discard alone.
    return 2 + 2 + 1 + 32 + 5 + 5 + 2 * kGlHwXfbTargets + 2;
}

// Either leaves the unit off, on for counting only, or writes the full form: entries and target
// ranges first, then references for those ranges, then a filled-size load for each usable target.
void __glHwEmitTransformFeedbackState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwXfbState &x = hw->xfb;
    // Discard can come from the hardware state or the GL enable; either is enough.
    const bool glDiscard = hw->state.rasterizerDiscard || gc->enables.rasterizerDiscard;
    if (!__glHwTransformFeedbackActive(hw)) {
        if (hw->capture.bound)
            return; // the capture's own form, discard on
        __GlHwStateGroups &g = hw->state.groups;
        if (hw->queries.primitiveQueries) {
            // A primitive-counting query needs the unit on: the declared
            // form with no entry and no target counts what it is given,
            // writes nothing.
            const __GlHwStreamOutTarget none[4] = {};
            const uint32_t form = 0x80000000u;
            __glHwPutStreamOut(g, nullptr, 0, none, glDiscard);
            // Has to follow __glHwPutStreamOut, so that this form is the one left in the register.
            __glHwPutPlain(g, 11, 207, &form, 1);
            // Remembered so that __glHwRasterizerDiscardOff knows after the draw whether there is
            // anything to undo.
            x.discardOn = glDiscard ? 1 : 0;
        } else if (glDiscard) {
            const uint32_t on = 1;
            __glHwPutPlain(g, 11, 206, &on, 1);
            x.discardOn = 1;
        }
        return;
    }
    // Every draw names its targets: the kernel takes an address only with
    // its range in the buffer that holds it.
    const __GlHwXfbDeclaration &d = x.declaration;
    // Zeroed, so a target skipped below goes out with address and size 0.
    __GlHwStreamOutTarget targets[4] = {};
    XfbPlace places[4] = {};
    bool placed[4] = {};
    for (uint32_t i = 0; i < kGlHwXfbTargets; i++) {
        const __GlHwXfbTarget &t = x.targets[i];
        // The range is checked again, in 64 bits, against the allocation itself, whose length is
        // taken anew at every draw.
        if (!t.buffer || !t.size || !x.counters[i] || !XfbPlaceOf(t.buffer, &places[i]) ||
            uint64_t(t.offset) + t.size > places[i].bytes)
            continue;
        targets[i] = {uint64_t(places[i].gpu) + t.offset, t.size};
        placed[i] = true;
    }
    __GlHwStateGroups &g = hw->state.groups;
    if (!__glHwPutStreamOut(g, d.entries, d.entryCount, targets, glDiscard))
        return;
    x.discardOn = glDiscard ? 1 : 0;
    // The stream-output words end in two groups of five, a header and four values each: the first
    // bytes at -9 to -6, the ends at -4 to -1. These pointers must be taken before the loads below
    // move commandWrite.
    uint32_t *firstAt = g.commandWrite - 9, *endAt = g.commandWrite - 4;
    for (uint32_t i = 0; i < kGlHwXfbTargets; i++) {
        if (!placed[i])
            continue;
        const __GlHwXfbTarget &t = x.targets[i];
        XfbPlace counter;
        if (!__glHwReferenceAt(hw, kXfbFirstKind, places[i].record, i, 1, t.offset, firstAt + i) ||
            !__glHwReferenceAt(hw, kXfbEndKind, places[i].record, i, 1, t.offset + t.size, endAt + i) ||
            !XfbPlaceOf(x.counters[i], &counter)) {
            // This target is blanked and gets no load; the others carry on.
            firstAt[i] = endAt[i] = 0;
            continue;
        }
        // The filled size this draw starts from: the last draw's, or 0.
        const uint32_t from = x.countersValid ? kGlHwXfbCounterFilled + 4 * i : kGlHwXfbCounterZero;
        // For target 2 the load is 0x5107AC08, reading byte 36 + 8 = 44 of its counter after a
        // saved draw, or byte 92 on the first draw.
        uint32_t *at = g.commandWrite;
        at[0] = kXfbLoadFilled + 4 * i;
        at[1] = counter.gpu + from;
        g.commandWrite = at + 2;
        if (!__glHwReferenceAt(hw, kXfbCounterKind, counter.record, 0, 0, from, at + 1)) {
            // Steps back over the two words, so no load without its reference stays in the stream.
            g.commandWrite = at;
            firstAt[i] = endAt[i] = 0;
        }
    }
    x.dirty = 0;
}

void __glHwRasterizerDiscardOff(__GlHwContext *hw)
{
    // If the reservation fails discardOn stays set, so a later call tries again.
    if (!hw->xfb.discardOn || !__glHwReserveCommands(hw, 2))
        return;
    const uint32_t off = 0;
    __glHwPutPlain(hw->state.groups, 11, 206, &off, 1);
    __glHwCommitCommands(hw);
    hw->xfb.discardOn = 0;
}

// Writes the sizes that the next draw's state loads, so it belongs after the draw and before the
// next emit.
void __glHwSaveStreamOutCounters(__GlContext *, __GlHwContext *hw)
{
    __GlHwXfbState &x = hw->xfb;
    if (!__glHwTransformFeedbackActive(hw))
        return;
    const uint32_t n = x.declaration.bufferCount;
    if (!n || !__glHwReserveCommands(hw, 2 * n))
        return;
    uint32_t *at = hw->state.groups.commandWrite;
    // One flag for all targets: a single store that cannot be made leaves countersValid at 0.
    bool saved = true;
    for (uint32_t i = 0; i < n; i++) {
        XfbPlace counter;
        if (!x.counters[i] || !XfbPlaceOf(x.counters[i], &counter)) {
            saved = false;
            continue;
        }
        const uint32_t where = kGlHwXfbCounterFilled + 4 * i;
        // The register offset goes into the low bits: for target 1, 0x4D012C00 | 0x148 =
        // 0x4D012D48.
        at[0] = kXfbStoreFilled | ((kXfbFillRegister + 4 * i) & 0x3FC);
        at[1] = counter.gpu + where;
        if (!__glHwReferenceAt(hw, kXfbCounterKind, counter.record, 0, 1, where, at + 1)) {
            saved = false;
            continue;
        }
        // Advances only past a store whose reference was taken; a refused one is overwritten by
        // the next or left beyond commandWrite.
        at += 2;
    }
    hw->state.groups.commandWrite = at;
    __glHwCommitCommands(hw);
    x.countersValid = saved ? 1 : 0;
}

void __glHwQueryStreamOutEnd(__GlHwContext *hw, __GlContext *gc)
{
    // The unit stays on while another counting query, a transform feedback (even a suspended one)
    // or a bound capture is there. The ended query must already be gone from primitiveQueries.
    if (!hw->queries.primitiveQueries && !hw->xfb.active && !hw->capture.bound)
        XfbWriteFormOff(hw, gc);
}

void __glHwTermTransformFeedback(__GlHwContext *hw)
{
    // By reference, since the destroy call takes the address of the pointer held in the state.
    for (__GlHwBuffer *&counter : hw->xfb.counters)
        __glHwDestroyBufferResource(hw, &counter);
    hw->xfb = __GlHwXfbState{};
}
