// The extension fragment shader objects and entry points: the name table and
// default object, binding and deferred deletion, the definition bracket,
// the instruction checks (bad enums are reported at once, everything else
// marks the object invalid for one error at the end of the definition) and
// the global constants.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/shader_objects.h"

namespace
{

// Raised together on a bind, when a definition opens and once it has compiled. A change of a
// global constant raises a different bit, since neither the binding nor the program has changed
// then.
constexpr uint32_t kAtiProgramDirty = kGlProgFragmentShaderAti | kGlProgFragmentShaderAtiBinding;

__GlAtiFsState *AtiState(__GlContext *gc)
{
    return gc->atiFragShader;
}

// An empty slot answers 0, which each caller reads its own way: the rebind of an already bound
// object takes it as nothing changed, the end of a definition takes it as a failed compile.
// Pointers travel as integers, so the hook has to cast them back to the type its slot stands for.
uintptr_t AtiHook(__GlContext *gc, uint32_t slot, const void *object, uintptr_t b = 0, uintptr_t c = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, reinterpret_cast<uintptr_t>(object), b, c) : 0;
}

// Also recomputes inForce, which depends on the bound object and its compiled flag. Call it after
// those have been stored, or the block keeps the answer for the old state.
void MarkProgramsDirty(__GlContext *gc)
{
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, kAtiProgramDirty);
    __glAtiFragShaderInForce(gc);
}

// Entering an entry point: the context, or null after the begin test (or
// without the block). 'defining' is what the call needs of the bracket.
__GlContext *AtiEnter(bool insideDefinition)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !AtiState(gc))
        return nullptr;
    // The comparison with 0 turns the counter-like field into a bool before the two are matched. A
    // bind between begin and end, for example, finds defining 1 where false is required and gets
    // GL_INVALID_OPERATION.
    if ((AtiState(gc)->defining != 0) != insideDefinition) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return nullptr;
    }
    return gc;
}

// Frees an object that nothing binds any more: its record through the
// delete hook, then the object.
void AtiDestroyObject(__GlContext *gc, __GlAtiFragShader *object)
{
    // The hook runs while hwRecord is still set and the object still allocated. The default object
    // must not come through here: it is embedded in the context's block and was not allocated by
    // itself.
    AtiHook(gc, kGlHwAtiFsDelete, object);
    object->hwRecord = nullptr;
    gc->os.free(gc, object);
}

bool AtiInRange(uint32_t v, uint32_t first, uint32_t last)
{
    return v >= first && v <= last;
}

// Tests the enum value alone, not whether the register has been written. Registers up to
// GL_REG_7_ATI pass, while the scratch arrays have entries for r0-r5, so passing here does not
// bound an index into them.
bool AtiValidArgument(uint32_t arg)
{
    return arg == gl::GL_ZERO || arg == gl::GL_ONE || arg == gl::GL_PRIMARY_COLOR_ARB ||
           arg == gl::GL_SECONDARY_INTERPOLATOR_ATI || AtiInRange(arg, gl::GL_REG_0_ATI, gl::GL_REG_7_ATI) ||
           AtiInRange(arg, gl::GL_CON_0_ATI, gl::GL_CON_7_ATI);
}

bool AtiValidRep(uint32_t rep)
{
    return rep == gl::GL_NONE || rep == gl::GL_RED || rep == gl::GL_GREEN || rep == gl::GL_BLUE ||
           rep == gl::GL_ALPHA;
}

// The checks the three op forms share: destination, its modifier and each
// argument (the op itself is checked by the caller).
bool AtiCheckCommon(const __GlAtiFsOpArgs &a, bool colour)
{
    if (!AtiInRange(a.dst, gl::GL_REG_0_ATI, gl::GL_REG_7_ATI))
        return false;
    // Three mask bits, one each for red, green and blue, so 0 to 7 pass. Zero is accepted too, and
    // the scene shader passes it as GL_NONE.
    if (colour && a.dstMask >= 8)
        return false;
    // Seven bits: the low six select a scale and bit 6 saturates.
    if (a.dstMod >= 128)
        return false;
    // At most one scale may be chosen, and x & (x - 1) is zero just when x has no more than one
    // bit set. A modifier of 0x42 gives scale 2, and 2 & 1 is 0, so it passes; 0x03 gives 3 & 2 =
    // 2 and is refused; no scale at all passes.
    const uint32_t scale = a.dstMod & 0x3F;
    if (scale & (scale - 1))
        return false;
    // Entries past argCount are filler and are not examined. The four argument modifier bits may
    // be combined freely.
    for (uint32_t i = 0; i < a.argCount; i++)
        if (!AtiValidArgument(a.arg[i]) || !AtiValidRep(a.rep[i]) || a.mod[i] >= 16)
            return false;
    return true;
}

} // namespace

bool __glCheckAtiFragOp1(const __GlAtiFsOpArgs &a, bool colour)
{
    return a.op == gl::GL_MOV_ATI && AtiCheckCommon(a, colour);
}

// The dot products pass for the alpha form as well; whether an alpha op fits the colour op before
// it is not tested here.
bool __glCheckAtiFragOp2(const __GlAtiFsOpArgs &a, bool colour)
{
    const uint32_t op = a.op;
    return (op == gl::GL_ADD_ATI || op == gl::GL_MUL_ATI || op == gl::GL_SUB_ATI || op == gl::GL_DOT3_ATI ||
            op == gl::GL_DOT4_ATI) &&
           AtiCheckCommon(a, colour);
}

bool __glCheckAtiFragOp3(const __GlAtiFsOpArgs &a, bool colour)
{
    const uint32_t op = a.op;
    return (op == gl::GL_MAD_ATI || op == gl::GL_LERP_ATI || op == gl::GL_CND_ATI || op == gl::GL_CND0_ATI ||
            op == gl::GL_DOT2_ADD_ATI) &&
           AtiCheckCommon(a, colour);
}

void __glInitAtiFragShaderObject(__GlAtiFragShader *object, uint32_t name)
{
    *object = {};
    // All other fields are zero: no hardware record, no bindings, and neither compiled nor
    // invalid.
    object->name = name;
}

bool __glAtiFragShaderInForce(__GlContext *gc)
{
    __GlAtiFsState *s = AtiState(gc);
    if (!s)
        return false;
    // A new object has no compiled flag, and the opening of a definition clears it, so an enabled
    // but undefined or half-defined shader is not in force.
    s->inForce = gc->enables.fragmentShaderAti && s->bound && (s->bound->flags & kGlAtiFsCompiled) ? 1 : 0;
    return s->inForce != 0;
}

bool __glInitAtiFragShaderState(__GlContext *gc)
{
    auto *s = static_cast<__GlAtiFsState *>(gc->os.allocateArray(gc, 1, sizeof(__GlAtiFsState)));
    if (!s)
        return false;
    // Zero is a meaningful start: no definition open, all global constants 0 and none of them
    // marked as changed.
    std::memset(s, 0, sizeof *s);
    // A name table already present in the context is kept and used; only a missing one is created.
    if (!gc->atiFragmentShaderNames) {
        gc->atiFragmentShaderNames = __glNamesCreate(gc, kGlNamesAtiFragmentShaders, __glDeleteAtiFragShaderObject);
        if (!gc->atiFragmentShaderNames) {
            gc->os.free(gc, s);
            return false;
        }
    }
    __glInitAtiFragShaderObject(&s->defaultObject, 0);
    // This points into the block itself, so the block cannot be moved or copied without setting
    // bound again.
    s->bound = &s->defaultObject;
    // Stored last, so a failed initialisation leaves the context's pointer untouched.
    gc->atiFragShader = s;
    return true;
}

void __glFreeAtiFragShaderState(__GlContext *gc)
{
    __GlAtiFsState *s = AtiState(gc);
    if (!s)
        return;
    // The binding is dropped first, while the name table and the block still exist, because
    // rebinding may finish a deferred deletion and needs both.
    if (s->bound != &s->defaultObject)
        __glBindAtiFragShaderObject(gc, 0);
    // The table's delete callback reads the context's block, so the block's pointer is cleared
    // only further down.
    __glNamesRelease(gc, gc->atiFragmentShaderNames);
    gc->atiFragmentShaderNames = nullptr;
    // The default object is not in the name table, so its hardware record has to be released
    // separately before the block that holds it goes.
    AtiHook(gc, kGlHwAtiFsDelete, &s->defaultObject);
    s->defaultObject.hwRecord = nullptr;
    gc->atiFragShader = nullptr;
    gc->os.free(gc, s);
}

namespace
{

// Gives the bind to name 0 the signature the shared deletion code expects for its unbind step.
void AtiUnbind(__GlContext *gc)
{
    __glBindAtiFragShaderObject(gc, 0);
}

// Tells the shared shader object code where this type keeps its name, count and pending mark, and
// how to initialise and destroy an object.
const __GlShaderObjectLife<__GlAtiFragShader> kAtiLife = {&__GlAtiFragShader::name, &__GlAtiFragShader::refCount,
                                                          &__GlAtiFragShader::deletePending,
                                                          __glInitAtiFragShaderObject, AtiDestroyObject};

} // namespace

void __glBindAtiFragShaderObject(__GlContext *gc, uint32_t name)
{
    __GlAtiFsState *s = AtiState(gc);
    __GlAtiFragShader *previous = s->bound;
    if (previous && previous->name == name) {
        // The same object stays bound, so no count moves. The default object has name 0, so
        // binding 0 while it is bound ends here too. Programs are marked only when the hook
        // answers nonzero.
        if (AtiHook(gc, kGlHwAtiFsBind, previous)) {
            MarkProgramsDirty(gc);
            __glFlushVertexWork(gc);
        }
        return;
    }
    // Vertices already queued belong to the old binding and must go out before it changes.
    __glFlushVertexWork(gc);
    __GlNameTable *t = gc->atiFragmentShaderNames;
    __GlAtiFragShader *object = __glShaderObjectFor(gc, t, name, &s->defaultObject, kAtiLife);
    // Without an object the previous binding stays as it was.
    if (!object)
        return;
    // Do not use previous after this call: losing its last binding may destroy it if it was
    // deleted while bound.
    __glShaderObjectRebound(gc, t, previous, object, kAtiLife);
    s->bound = object;
    AtiHook(gc, kGlHwAtiFsBind, object);
    MarkProgramsDirty(gc);
}

// Callback of the name table. The shared code learns whether the object is the bound one, so that
// it can unbind it through AtiUnbind; a null object or a missing block counts as not bound.
bool __glDeleteAtiFragShaderObject(__GlContext *gc, void *pointer)
{
    auto *object = static_cast<__GlAtiFragShader *>(pointer);
    __GlAtiFsState *s = AtiState(gc);
    return __glShaderObjectDeleted(gc, object, object && s && s->bound == object, AtiUnbind, kAtiLife);
}

namespace
{

uint32_t WINAPI GenFragmentShadersATI(uint32_t range)
{
    __GlContext *gc = AtiEnter(false);
    if (!gc)
        return 0;
    if (range == 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return 0;
    }
    bool outOfMemory = false;
    const uint32_t first = __glNamesAddRange(gc, gc->atiFragmentShaderNames, range, &outOfMemory);
    // A zero without the out-of-memory mark is returned with no error raised.
    if (!first && outOfMemory)
        __glSetError(gl::GL_OUT_OF_MEMORY);
    return first;
}

void WINAPI BindFragmentShaderATI(uint32_t id)
{
    if (__GlContext *gc = AtiEnter(false))
        __glBindAtiFragShaderObject(gc, id);
}

void WINAPI DeleteFragmentShaderATI(uint32_t id)
{
    __GlContext *gc = AtiEnter(false);
    if (!gc)
        return;
    // Name 0 is the default object, which can be bound but not deleted.
    if (id == 0)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    __glFlushVertexWork(gc);
    // An unknown name is ignored without an error.
    if (__glNamesLookup(gc->atiFragmentShaderNames, id))
        __glNamesDeleteName(gc, gc->atiFragmentShaderNames, id);
}

void WINAPI BeginFragmentShaderATI()
{
    __GlContext *gc = AtiEnter(false);
    if (!gc)
        return;
    __GlAtiFsState *s = AtiState(gc);
    __GlAtiFragShader *object = s->bound;
    if (!object)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    if (!object->hwRecord)
        AtiHook(gc, kGlHwAtiFsBind, object); // the default object's record on its first definition
    // Checked before anything is cleared, so a failure here leaves the object's previous
    // definition usable.
    if (!object->hwRecord)
        return void(__glSetError(gl::GL_OUT_OF_MEMORY));
    // Queued vertices still need the old definition, so they go out before the flags are cleared.
    __glFlushVertexWork(gc);
    // A new definition replaces the previous one.
    object->flags = 0;
    object->constantsUsed = object->localConstants = object->instructionFlags = 0;
    AtiHook(gc, kGlHwAtiFsBegin, object);
    s->defining = 1;
    // With the compiled flag gone, this also takes the shader out of force until the definition
    // ends successfully.
    MarkProgramsDirty(gc);
}

void WINAPI EndFragmentShaderATI()
{
    __GlContext *gc = AtiEnter(true);
    if (!gc)
        return;
    __GlAtiFsState *s = AtiState(gc);
    // Closed before any check, so a failed definition still leaves the bracket and later calls are
    // not refused.
    s->defining = 0;
    __glFlushVertexWork(gc);
    __GlAtiFragShader *object = s->bound;
    const __GlAtiFsScratch &d = s->scratch;
    // The interpolated colours may be read in the first pass only if it is the sole pass. That is
    // known only at the end, since a second pass may start after the read. The scene shader reads
    // the primary colour in its second pass and so passes.
    if ((object->flags & kGlAtiFsSecondPass) &&
        (object->flags & (kGlAtiFsPrimaryInFirstPass | kGlAtiFsSecondaryInFirstPass)))
        object->flags |= kGlAtiFsInvalid;
    // A count of exactly 8 in a pass is allowed; 9 fails the definition.
    if (d.passCount[0] > 8 || d.passCount[1] > 8)
        object->flags |= kGlAtiFsInvalid;
    if (object->flags & kGlAtiFsInvalid)
        return void(__glSetError(gl::GL_INVALID_OPERATION));
    if (AtiHook(gc, kGlHwAtiFsEnd, object)) {
        // Set before the programs are marked, because the recomputed inForce reads this flag.
        object->flags |= kGlAtiFsCompiled;
        MarkProgramsDirty(gc);
    } else {
        object->flags |= kGlAtiFsInvalid;
        __glSetError(gl::GL_INVALID_OPERATION);
    }
}

// A routing instruction (slot of the hook given).
void AtiRoute(uint32_t slot, uint32_t dst, uint32_t coord, uint32_t swizzle)
{
    __GlContext *gc = AtiEnter(true);
    if (!gc)
        return;
    __GlAtiFragShader *object = AtiState(gc)->bound;
    // Once invalid, the remaining instructions are dropped silently until the definition ends.
    if (object->flags & kGlAtiFsInvalid)
        return;
    const bool coordOk = AtiInRange(coord, gl::GL_TEXTURE0, gl::GL_TEXTURE7) ||
                         AtiInRange(coord, gl::GL_REG_0_ATI, gl::GL_REG_7_ATI);
    // A bad value raises no error at this point; the end of the definition reports it.
    if (!AtiInRange(dst, gl::GL_REG_0_ATI, gl::GL_REG_7_ATI) || !coordOk ||
        !AtiInRange(swizzle, gl::GL_SWIZZLE_STR_ATI, gl::GL_SWIZZLE_STRQ_DQ_ATI)) {
        object->flags |= kGlAtiFsInvalid;
        return;
    }
    // Lives on this stack frame, so the hook may use the pointer only during the call.
    const __GlAtiFsRouteArgs args = {dst, coord, swizzle};
    AtiHook(gc, slot, object, reinterpret_cast<uintptr_t>(&args));
    // The hook's verdict on one instruction becomes the object's lasting invalid flag; the bit is
    // then cleared so the next instruction starts fresh.
    if (object->instructionFlags & 1)
        object->flags |= kGlAtiFsInvalid;
    object->instructionFlags = 0;
}

void WINAPI PassTexCoordATI(uint32_t dst, uint32_t coord, uint32_t swizzle)
{
    AtiRoute(kGlHwAtiFsPassTexCoord, dst, coord, swizzle);
}

void WINAPI SampleMapATI(uint32_t dst, uint32_t interp, uint32_t swizzle)
{
    AtiRoute(kGlHwAtiFsSampleMap, dst, interp, swizzle);
}

// An arithmetic instruction: checked, then handed to its hook.
void AtiArith(const __GlAtiFsOpArgs &a, bool colour)
{
    __GlContext *gc = AtiEnter(true);
    if (!gc)
        return;
    __GlAtiFragShader *object = AtiState(gc)->bound;
    if (object->flags & kGlAtiFsInvalid)
        return;
    const bool ok = a.argCount == 1   ? __glCheckAtiFragOp1(a, colour)
                    : a.argCount == 2 ? __glCheckAtiFragOp2(a, colour)
                                      : __glCheckAtiFragOp3(a, colour);
    if (!ok) {
        // Reported at once and remembered as well, so the end of the definition raises
        // GL_INVALID_OPERATION on top of this error.
        __glSetError(gl::GL_INVALID_ENUM);
        object->flags |= kGlAtiFsInvalid;
        return;
    }
    // Slots run by argument count within each form: a colour op of three arguments gives 150 + 3 -
    // 1 = 152, an alpha op of two gives 153 + 2 - 1 = 154.
    const uint32_t slot = (colour ? kGlHwAtiFsColorOp1 : kGlHwAtiFsAlphaOp1) + a.argCount - 1;
    AtiHook(gc, slot, object, reinterpret_cast<uintptr_t>(&a));
    if (object->instructionFlags & 1)
        object->flags |= kGlAtiFsInvalid;
    object->instructionFlags = 0;
}

void WINAPI ColorFragmentOp1ATI(uint32_t op, uint32_t dst, uint32_t dstMask, uint32_t dstMod, uint32_t arg1,
                                uint32_t arg1Rep, uint32_t arg1Mod)
{
    AtiArith({op, dst, dstMask, dstMod, 1, {arg1, 0, 0}, {arg1Rep, 0, 0}, {arg1Mod, 0, 0}}, true);
}

void WINAPI ColorFragmentOp2ATI(uint32_t op, uint32_t dst, uint32_t dstMask, uint32_t dstMod, uint32_t arg1,
                                uint32_t arg1Rep, uint32_t arg1Mod, uint32_t arg2, uint32_t arg2Rep,
                                uint32_t arg2Mod)
{
    AtiArith({op, dst, dstMask, dstMod, 2, {arg1, arg2, 0}, {arg1Rep, arg2Rep, 0}, {arg1Mod, arg2Mod, 0}}, true);
}

void WINAPI ColorFragmentOp3ATI(uint32_t op, uint32_t dst, uint32_t dstMask, uint32_t dstMod, uint32_t arg1,
                                uint32_t arg1Rep, uint32_t arg1Mod, uint32_t arg2, uint32_t arg2Rep,
                                uint32_t arg2Mod, uint32_t arg3, uint32_t arg3Rep, uint32_t arg3Mod)
{
    AtiArith({op, dst, dstMask, dstMod, 3, {arg1, arg2, arg3}, {arg1Rep, arg2Rep, arg3Rep}, {arg1Mod, arg2Mod, arg3Mod}},
          true);
}

void WINAPI AlphaFragmentOp1ATI(uint32_t op, uint32_t dst, uint32_t dstMod, uint32_t arg1, uint32_t arg1Rep,
                                uint32_t arg1Mod)
{
    // The mask is a filler 0, since the alpha form has none and the check skips it.
    AtiArith({op, dst, 0, dstMod, 1, {arg1, 0, 0}, {arg1Rep, 0, 0}, {arg1Mod, 0, 0}}, false);
}

void WINAPI AlphaFragmentOp2ATI(uint32_t op, uint32_t dst, uint32_t dstMod, uint32_t arg1, uint32_t arg1Rep,
                                uint32_t arg1Mod, uint32_t arg2, uint32_t arg2Rep, uint32_t arg2Mod)
{
    AtiArith({op, dst, 0, dstMod, 2, {arg1, arg2, 0}, {arg1Rep, arg2Rep, 0}, {arg1Mod, arg2Mod, 0}}, false);
}

void WINAPI AlphaFragmentOp3ATI(uint32_t op, uint32_t dst, uint32_t dstMod, uint32_t arg1, uint32_t arg1Rep,
                                uint32_t arg1Mod, uint32_t arg2, uint32_t arg2Rep, uint32_t arg2Mod, uint32_t arg3,
                                uint32_t arg3Rep, uint32_t arg3Mod)
{
    AtiArith({op, dst, 0, dstMod, 3, {arg1, arg2, arg3}, {arg1Rep, arg2Rep, arg3Rep}, {arg1Mod, arg2Mod, arg3Mod}},
          false);
}

void WINAPI SetFragmentShaderConstantATI(uint32_t dst, const float *value)
{
    // Does not go through AtiEnter because this call is legal both inside and outside a
    // definition.
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !AtiState(gc))
        return;
    __GlAtiFsState *s = AtiState(gc);
    // Unsigned, so a dst below GL_CON_0_ATI wraps to a huge value and fails the same test as one
    // that is too large.
    const uint32_t k = dst - gl::GL_CON_0_ATI;
    if (k >= 9) {
        if (s->defining)
            s->bound->flags |= kGlAtiFsInvalid;
        return void(__glSetError(gl::GL_INVALID_VALUE));
    }
    if (s->defining) {
        __GlAtiFragShader *object = s->bound;
        if (object->flags & kGlAtiFsInvalid)
            return;
        // No argument names constant 8 and its definition would overwrite
        // the zero/one constant: inside a definition it is accepted and
        // kept nowhere.
        if (k == 8)
            return;
        // Inside a definition the value goes to the shader alone; the global constant of the same
        // number keeps its value.
        AtiHook(gc, kGlHwAtiFsConstant, object, k, reinterpret_cast<uintptr_t>(value));
        object->localConstants |= 1u << k;
        return;
    }
    // Compares bytes, not numbers: 0.0 and -0.0 count as different. An unchanged constant costs
    // neither a flush nor a validation.
    if (std::memcmp(s->constants[k], value, sizeof s->constants[k]) == 0)
        return;
    // Queued vertices must be drawn with the old value before it is overwritten.
    __glFlushVertexWork(gc);
    std::memcpy(s->constants[k], value, sizeof s->constants[k]);
    // Bits accumulate over several calls; constant 2, for example, adds 4.
    s->constantDirty |= 1u << k;
    // The next draw validates its programs and copies the changed constant.
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, kGlProgFragmentEnvParams);
}

} // namespace

const __GlEntryTable &__glAtiFragShaderEntries()
{
    // Static because the returned table outlives this call. A new entry point needs a row here to
    // be reachable through the table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GenFragmentShadersATI, GenFragmentShadersATI),
        GL_ENTRY(BindFragmentShaderATI, BindFragmentShaderATI),
        GL_ENTRY(DeleteFragmentShaderATI, DeleteFragmentShaderATI),
        GL_ENTRY(BeginFragmentShaderATI, BeginFragmentShaderATI),
        GL_ENTRY(EndFragmentShaderATI, EndFragmentShaderATI),
        GL_ENTRY(PassTexCoordATI, PassTexCoordATI),
        GL_ENTRY(SampleMapATI, SampleMapATI),
        GL_ENTRY(ColorFragmentOp1ATI, ColorFragmentOp1ATI),
        GL_ENTRY(ColorFragmentOp2ATI, ColorFragmentOp2ATI),
        GL_ENTRY(ColorFragmentOp3ATI, ColorFragmentOp3ATI),
        GL_ENTRY(AlphaFragmentOp1ATI, AlphaFragmentOp1ATI),
        GL_ENTRY(AlphaFragmentOp2ATI, AlphaFragmentOp2ATI),
        GL_ENTRY(AlphaFragmentOp3ATI, AlphaFragmentOp3ATI),
        GL_ENTRY(SetFragmentShaderConstantATI, SetFragmentShaderConstantATI),
    };
    return __glEntryTableOf("ATI fragment shaders", rows);
}
