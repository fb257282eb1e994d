// The extension vertex shader objects and their entry points: the name
// table and default object, binding with deferred deletion across sharing
// contexts, the definition bracket, and the symbol tables with the one
// look-up rule every instruction call applies.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/ext/vertex_shader.h"
#include "shaders/shader_objects.h"

namespace
{

// A per-context block holds the default object, the current object, the instruction buffer and the
// symbol tables, while the objects' names live in a separate table. Every change of binding,
// including those made by deletion and teardown, goes through __glBindExtVertexShaderObject, which
// informs the back end, marks programs dirty and refreshes the vertex input mask. Begin rewinds
// the buffer, recording calls append to it, and End passes the current object to the back end. The
// block must be initialised first, because the entry points do nothing without it.
constexpr uint32_t kExtVsBindingDirty = kGlProgVertexShaderExtBinding;

__GlExtVsState *ExtState(__GlContext *gc)
{
    return gc->extVertexShader;
}

// An empty slot returns 0, the same as a hook that returns 0, so callers cannot tell the two
// apart.
uintptr_t ExtHook(__GlContext *gc, uint32_t slot, const void *object, uintptr_t b = 0, uintptr_t c = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, reinterpret_cast<uintptr_t>(object), b, c) : 0;
}

// The back end lets go of its record while the object is still intact; the memory is freed last.
void ExtDestroyObject(__GlContext *gc, __GlExtVsObject *object)
{
    ExtHook(gc, kGlHwExtVsRelease, object);
    object->hwRecord = nullptr;
    gc->os.free(gc, object);
}

// What the vertex input mask reads while the extension shader runs: the
// inputs of the current object's compiled definition.
void ExtCopyInputs(__GlContext *gc)
{
    const __GlExtVsObject *o = ExtState(gc)->current;
    // An object without a compiled definition contributes no inputs, so its mask is 0 whatever
    // inputMask holds.
    gc->batch.inputs.extVertexInputMask = (o->status & kGlExtVsCompiled) ? o->inputMask : 0;
    gc->batch.inputMaskStale = 1;
}

// Entering an entry point: the context, or null (no context, inside
// glBegin, or no block).
__GlContext *ExtEnter()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !ExtState(gc))
        return nullptr;
    return gc;
}

} // namespace

void __glInitExtVertexShaderObject(__GlExtVsObject *object, uint32_t name)
{
    std::memset(object, 0, sizeof *object);
    object->name = name;
    // Zero is a valid local index, so an unassigned register needs its own marker. LookUpSource
    // creates the local for the current normal only when it finds this marker.
    object->auxConstant = kGlExtVsNoRegister;
    object->normalLocal = kGlExtVsNoRegister;
}

bool __glInitExtVertexShaderState(__GlContext *gc)
{
    auto *s = static_cast<__GlExtVsState *>(gc->os.allocateArray(gc, 1, sizeof(__GlExtVsState)));
    if (!s)
        return false;
    std::memset(s, 0, sizeof *s);
    // A name table already on the context is kept. The new block is attached only at the end, so a
    // failure here frees it and leaves the context's block pointer untouched.
    if (!gc->extVertexShaderNames) {
        gc->extVertexShaderNames = __glNamesCreate(gc, kGlNamesExtVertexShaders, __glFreeExtVertexShaderObject);
        if (!gc->extVertexShaderNames) {
            gc->os.free(gc, s);
            return false;
        }
    }
    // The default object is embedded in the block under name 0, so current is never null once this
    // has run.
    __glInitExtVertexShaderObject(&s->defaultObject, 0);
    s->current = &s->defaultObject;
    s->writePointer = s->instructions;
    for (uint32_t i = 0; i < kGlExtVsBuiltinCount; i++) {
        __GlExtVsSymbol &b = s->builtins[i];
        // Type 2 is a vector in the operand patterns used by recording. A remaining count of 1
        // makes each built-in stand alone, so an index operation starting at one marks no
        // neighbour.
        b.dataType = 2;
        b.storage = kGlExtVsBuiltin;
        b.swizzle = 0xE4;
        b.registerCount = 1;
        b.hwRegister = kGlExtVsNoRegister;
        b.sourceRegister = uint16_t(i);
        b.remaining = 1;
        b.componentCount = 4;
    }
    s->builtinCount = kGlExtVsBuiltinCount;
    for (uint32_t i = 0; i < kGlExtVsOutputCount; i++) {
        __GlExtVsSymbol &o = s->outputs[i];
        o.dataType = 2;
        o.storage = kGlExtVsOutput;
        o.swizzle = 0xE4;
        o.hwRegister = kGlExtVsNoRegister;
        // An output keeps its own GL enum as source register, whereas a built-in keeps its table
        // index.
        o.sourceRegister = uint16_t(kGlExtVsFirstOutput + i);
        o.remaining = 1;
        o.componentCount = 4;
    }
    gc->extVertexShader = s;
    // The variant call paths read the variants' records through these.
    gc->variantSymbols = reinterpret_cast<const uint32_t *>(s->variants);
    gc->variantCount = 0;
    return true;
}

void __glFreeExtVertexShaderState(__GlContext *gc)
{
    __GlExtVsState *s = ExtState(gc);
    if (!s)
        return;
    // Binding the default first takes the current object out of use while the name table and the
    // block both still exist.
    if (s->current != &s->defaultObject)
        __glBindExtVertexShaderObject(gc, 0);
    // The table's free callback reads the block through the context, so the block must stay
    // attached until the names are released.
    __glNamesRelease(gc, gc->extVertexShaderNames);
    gc->extVertexShaderNames = nullptr;
    // Only the back end's record is released here. ExtDestroyObject would also free the object,
    // whose memory is part of the block.
    ExtHook(gc, kGlHwExtVsRelease, &s->defaultObject);
    s->defaultObject.hwRecord = nullptr;
    gc->variantSymbols = nullptr;
    gc->variantCount = 0;
    gc->extVertexShader = nullptr;
    gc->os.free(gc, s);
}

namespace
{

void ExtUnbind(__GlContext *gc)
{
    __glBindExtVertexShaderObject(gc, 0);
}

// Member pointers let the shared lifetime code reach the name, bind count and flags of this object
// type.
const __GlShaderObjectLife<__GlExtVsObject> kExtLife = {&__GlExtVsObject::name, &__GlExtVsObject::bindCount,
                                                        &__GlExtVsObject::flags, __glInitExtVertexShaderObject,
                                                        ExtDestroyObject};

} // namespace

// The block must exist, since it is read unchecked. Callers reach this through ExtEnter or after
// testing the block themselves.
void __glBindExtVertexShaderObject(__GlContext *gc, uint32_t id)
{
    __GlExtVsState *s = ExtState(gc);
    __GlExtVsObject *previous = s->current;
    // Rebinding the same name leaves the object and its count alone; state is marked dirty only if
    // the back end returns nonzero.
    if (previous->name == id) {
        if (ExtHook(gc, kGlHwExtVsBind, previous)) {
            __glMarkDirty(gc->dirty, kGlDirtyPrograms, kExtVsBindingDirty);
            __glFlushVertexWork(gc);
        }
        return;
    }
    __glFlushVertexWork(gc);
    __GlNameTable *t = gc->extVertexShaderNames;
    __GlExtVsObject *object = __glShaderObjectFor(gc, t, id, &s->defaultObject, kExtLife);
    // On failure the previous object simply stays bound.
    if (!object)
        return;
    __glShaderObjectRebound(gc, t, previous, object, kExtLife);
    ExtHook(gc, kGlHwExtVsBind, object);
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, kExtVsBindingDirty);
    // ExtCopyInputs reads the current object, so this assignment has to come before it.
    s->current = object;
    ExtCopyInputs(gc);
}

bool __glFreeExtVertexShaderObject(__GlContext *gc, void *pointer)
{
    auto *object = static_cast<__GlExtVsObject *>(pointer);
    __GlExtVsState *s = ExtState(gc);
    // The third argument says whether the object is current in this context. The block is tested
    // too, so the callback also works when there is none.
    return __glShaderObjectDeleted(gc, object, object && s && s->current == object, ExtUnbind, kExtLife);
}

__GlExtVsSymbol *__glLookupExtVsSymbol(__GlContext *gc, uint32_t name)
{
    __GlExtVsState *s = ExtState(gc);
    if (!s)
        return nullptr;
    // Output names are plain GL enums without a class in the top bits, so they must be caught
    // before the name is split.
    if (name >= kGlExtVsFirstOutput && name <= kGlExtVsLastOutput)
        return &s->outputs[name - kGlExtVsFirstOutput];
    // The top three bits give the class and the low 29 the index: class local with index 5 finds
    // locals[5] only if the current object has at least six locals. Locals and local constants
    // belong to the object, so the same name can mean another symbol after a bind.
    const uint32_t index = name & 0x1FFFFFFFu;
    __GlExtVsObject *o = s->current;
    switch (name >> 29) {
    case kGlExtVsVariant:
        return index < s->variantCount ? &s->variants[index] : nullptr;
    case kGlExtVsInvariant:
        return index < s->invariantCount ? &s->invariants[index] : nullptr;
    case kGlExtVsLocalConstant:
        return index < o->localConstantCount ? &o->localConstants[index] : nullptr;
    case kGlExtVsLocal:
        return index < o->localCount ? &o->locals[index] : nullptr;
    case kGlExtVsBuiltin:
        return index < s->builtinCount ? &s->builtins[index] : nullptr;
    case kGlExtVsBinding:
        return index < s->bindingCount ? &s->bindings[index] : nullptr;
    default:
        return nullptr;
    }
}

namespace
{

uint32_t WINAPI GenVertexShadersEXT(uint32_t range)
{
    __GlContext *gc = ExtEnter();
    if (!gc)
        return 0;
    if (range == 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return 0;
    }
    bool outOfMemory = false;
    const uint32_t first = __glNamesAddRange(gc, gc->extVertexShaderNames, range, &outOfMemory);
    // A zero result without the memory flag is returned with no error set.
    if (!first && outOfMemory)
        __glSetError(gl::GL_OUT_OF_MEMORY);
    return first;
}

void WINAPI BindVertexShaderEXT(uint32_t id)
{
    if (__GlContext *gc = ExtEnter())
        __glBindExtVertexShaderObject(gc, id);
}

void WINAPI DeleteVertexShaderEXT(uint32_t id)
{
    __GlContext *gc = ExtEnter();
    if (!gc)
        return;
    // Name 0 is the default object and cannot be deleted; an unknown nonzero name is ignored
    // without an error.
    if (id == 0)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    __glFlushVertexWork(gc);
    if (__glNamesLookup(gc->extVertexShaderNames, id))
        __glNamesDeleteName(gc, gc->extVertexShaderNames, id);
}

void WINAPI BeginVertexShaderEXT()
{
    __GlContext *gc = ExtEnter();
    if (!gc)
        return;
    __GlExtVsState *s = ExtState(gc);
    __glFlushVertexWork(gc);
    ExtHook(gc, kGlHwExtVsBegin, s->current);
    s->defining = 1;
    // Rewinding discards the records of the previous definition. Clearing normalFilled makes the
    // first read of the current normal record its fill again, while the local made for it is
    // reused.
    s->writePointer = s->instructions;
    s->normalFilled = 0;
    s->current->auxConstant = kGlExtVsNoRegister;
}

void WINAPI EndVertexShaderEXT()
{
    __GlContext *gc = ExtEnter();
    if (!gc)
        return;
    __GlExtVsState *s = ExtState(gc);
    if (!s->defining)
        return void(__glSetError(gl::GL_INVALID_OPERATION));
    __glFlushVertexWork(gc);
    // The definition is closed before the failure test, so a failed one also needs a new Begin
    // before recording can resume.
    s->defining = 0;
    __GlExtVsObject *object = s->current;
    if (object->status & kGlExtVsFailed)
        return void(__glSetError(gl::GL_INVALID_OPERATION));
    ExtHook(gc, kGlHwExtVsEnd, object);
    // The hook can itself fail the object, hence the second test. The input mask is still
    // refreshed afterwards and drops to 0 if the compiled bit is not set.
    if (object->status & kGlExtVsFailed)
        __glSetError(gl::GL_INVALID_OPERATION);
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, kExtVsBindingDirty);
    ExtCopyInputs(gc);
}

uint32_t WINAPI GenSymbolsEXT(uint32_t dataType, uint32_t storageType, uint32_t range, uint32_t components)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !ExtState(gc))
        return 0;
    // The arguments travel as the address of a stack structure, valid only until the hook returns.
    const __GlExtVsGenArgs args = {dataType, storageType, range, components};
    return uint32_t(ExtHook(gc, kGlHwExtVsGenSymbols, ExtState(gc)->current, reinterpret_cast<uintptr_t>(&args)));
}

} // namespace

const __GlEntryTable &__glExtVertexShaderEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GenVertexShadersEXT, GenVertexShadersEXT), GL_ENTRY(BindVertexShaderEXT, BindVertexShaderEXT),
        GL_ENTRY(DeleteVertexShaderEXT, DeleteVertexShaderEXT), GL_ENTRY(BeginVertexShaderEXT, BeginVertexShaderEXT),
        GL_ENTRY(EndVertexShaderEXT, EndVertexShaderEXT),       GL_ENTRY(GenSymbolsEXT, GenSymbolsEXT),
    };
    return __glEntryTableOf("EXT vertex shaders", rows);
}
