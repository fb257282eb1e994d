// The ARB program entry points: parameters (single and batch setters, the
// queries), program texts with their load, the program queries, names and
// binding. Every entry but glIsProgramARB refuses to run inside glBegin/glEnd.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/arb/programs.h"


namespace gl_arb_entries
{

// The target's index, or -1 with gl::GL_INVALID_ENUM recorded.
int32_t TargetIndex(uint32_t target)
{
    if (target == gl::GL_VERTEX_PROGRAM_ARB)
        return 0;
    if (target == gl::GL_FRAGMENT_PROGRAM_ARB)
        return 1;
    __glSetError(gl::GL_INVALID_ENUM);
    return -1;
}

// The context outside glBegin/glEnd with its block; null otherwise (the
// error recorded).
__GlContext *Enter()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !gc->arbPrograms)
        return nullptr;
    return gc;
}

uint32_t EnvLimit(const __GlContext *gc, uint32_t t)
{
    return gc->limits.program.envParameters[t];
}
uint32_t LocalLimit(const __GlContext *gc, uint32_t t)
{
    return gc->limits.program.localParameters[t];
}

// Whether index is below the target's limit of its kind (else
// GL_INVALID_VALUE recorded).
bool InRange(const __GlContext *gc, uint32_t t, uint32_t index, bool local)
{
    const uint32_t limit = local ? LocalLimit(gc, t) : EnvLimit(gc, t);
    if (index < limit && index < kGlArbParameters)
        return true;
    __glSetError(gl::GL_INVALID_VALUE);
    return false;
}

// Stores a checked parameter: the same bits change and flush nothing.
void StoreChecked(__GlContext *gc, uint32_t t, uint32_t index, const float v[4], bool local)
{
    __GlArbProgramState *s = gc->arbPrograms;
    if (!local) {
        if (std::memcmp(s->env[t][index], v, 4 * sizeof(float)) == 0)
            return;
        __glFlushVertexWork(gc);
        std::memcpy(s->env[t][index], v, 4 * sizeof(float));
        s->envDirty[t][index / 32] |= 1u << (index % 32);
        __glMarkDirty(gc->dirty, kGlDirtyPrograms, t ? kGlProgFragmentEnvParams : kGlProgVertexEnvParams);
        return;
    }
    __GlArbProgram *p = s->bound[t];
    if (std::memcmp(s->local[t][index], v, 4 * sizeof(float)) == 0 &&
        std::memcmp(p->local[index], v, 4 * sizeof(float)) == 0)
        return;
    __glFlushVertexWork(gc);
    std::memcpy(s->local[t][index], v, 4 * sizeof(float));
    std::memcpy(p->local[index], v, 4 * sizeof(float));
    s->localSerial[t]++;
    p->localSerial++;
    s->localDirty[t][index / 32] |= 1u << (index % 32);
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, t ? kGlProgFragmentLocalParams : kGlProgVertexLocalParams);
}

// The single-vector setters: the context, target and index checked before
// the values are read (a double form converts them to float).
template <bool Local, typename T> void Store(uint32_t target, uint32_t index, const T *p)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    const int32_t t = TargetIndex(target);
    if (t < 0 || !InRange(gc, uint32_t(t), index, Local))
        return;
    if (!p) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const float v[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    StoreChecked(gc, uint32_t(t), index, v, Local);
}

template <bool Local> void WINAPI Parameter4f(uint32_t target, uint32_t index, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    Store<Local>(target, index, v);
}
template <bool Local> void WINAPI Parameter4fv(uint32_t target, uint32_t index, const float *p)
{
    Store<Local>(target, index, p);
}
template <bool Local>
void WINAPI Parameter4d(uint32_t target, uint32_t index, double x, double y, double z, double w)
{
    const float v[4] = {float(x), float(y), float(z), float(w)};
    Store<Local>(target, index, v);
}
template <bool Local> void WINAPI Parameter4dv(uint32_t target, uint32_t index, const double *p)
{
    Store<Local>(target, index, p);
}

// The batch setters: each vector as the single form; a bad index is
// recorded and skipped, a bad target recorded once per vector.
template <bool Local> void WINAPI Parameters4fv(uint32_t target, uint32_t index, int32_t count, const float *p)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    if (count <= 0 || !p) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        const int32_t t = TargetIndex(target);
        if (t < 0)
            continue;
        const uint64_t at = uint64_t(index) + uint64_t(i);
        const uint32_t k = at > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(at);
        if (InRange(gc, uint32_t(t), k, Local))
            StoreChecked(gc, uint32_t(t), k, p + 4 * i, Local);
    }
}

// The four floats of a parameter for the queries; null (the error recorded)
// when the target or index is bad.
template <bool Local> const float *Read(uint32_t target, uint32_t index)
{
    __GlContext *gc = Enter();
    if (!gc)
        return nullptr;
    const int32_t t = TargetIndex(target);
    if (t < 0)
        return nullptr;
    if (!InRange(gc, uint32_t(t), index, Local))
        return nullptr;
    return Local ? gc->arbPrograms->local[t][index] : gc->arbPrograms->env[t][index];
}
template <bool Local> void WINAPI GetParameterfv(uint32_t target, uint32_t index, float *out)
{
    const float *v = Read<Local>(target, index);
    if (v && out)
        std::memcpy(out, v, 4 * sizeof(float));
}
template <bool Local> void WINAPI GetParameterdv(uint32_t target, uint32_t index, double *out)
{
    const float *v = Read<Local>(target, index);
    for (int k = 0; v && out && k < 4; k++)
        out[k] = v[k];
}

void WINAPI ProgramStringARB(uint32_t target, uint32_t format, int32_t len, const void *string)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    const int32_t t = TargetIndex(target);
    if (t < 0)
        return;
    if (format != gl::GL_PROGRAM_FORMAT_ASCII_ARB) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (len <= 0 || !string) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __GlArbProgramState *s = gc->arbPrograms;
    __GlArbProgram *p = s->bound[t];
    if (!p) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    if (p->text)
        gc->os.free(gc, p->text);
    p->text = static_cast<char *>(gc->os.allocate(gc, uint32_t(len) + 1));
    if (!p->text) {
        p->length = 0;
        p->status &= ~(kGlArbHasText | kGlArbValid);
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    std::memcpy(p->text, string, uint32_t(len));
    p->text[len] = '\0';
    p->length = len;
    p->textSerial++;
    p->format = gl::GL_PROGRAM_FORMAT_ASCII_ARB;
    __GlHwProc load = gc->hwProcs.slot[kGlHwArbLoad];
    if (load && load(gc, reinterpret_cast<uintptr_t>(p), 0, 0)) {
        s->errorPosition = -1;
        s->errorString[0] = '\0';
        p->status |= kGlArbValid;
    } else {
        s->errorPosition = p->errorPosition;
        std::memcpy(s->errorString, p->errorString, sizeof s->errorString);
        s->errorString[kGlArbErrorChars - 1] = '\0';
        p->status &= ~kGlArbValid;
        __glSetError(gl::GL_INVALID_OPERATION);
    }
    p->status |= kGlArbHasText;
    __glArbCopyInputs(gc);
    __glArbSwitchDrawEntries(gc);
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, t ? kGlProgFragmentProgramBinding : kGlProgVertexProgramBinding);
}

void WINAPI GetProgramStringARB(uint32_t target, uint32_t pname, void *string)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    const int32_t t = TargetIndex(target);
    if (t < 0)
        return;
    if (pname != gl::GL_PROGRAM_STRING_ARB) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (!string)
        return;
    const __GlArbProgram *p = gc->arbPrograms->bound[t];
    if (p->text && p->length > 0)
        std::memcpy(string, p->text, uint32_t(p->length));
    else
        *static_cast<char *>(string) = '\0';
}

// The answer of a program query; false for a name it does not know.
bool ProgramValue(const __GlContext *gc, uint32_t t, uint32_t pname, int32_t *v)
{
    const __GlArbProgram *p = gc->arbPrograms->bound[t];
    const __GlProgramLimits &l = gc->limits.program;
    const __GlArbProgramCounts &c = p->counts;
    switch (pname) {
    case gl::GL_PROGRAM_LENGTH_ARB:
        *v = p->length;
        return true;
    case gl::GL_PROGRAM_BINDING_ARB:
        *v = int32_t(p->name);
        return true;
    case gl::GL_PROGRAM_FORMAT_ARB:
        *v = int32_t(p->format);
        return true;
    case gl::GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB:
        *v = int32_t(p->underNativeLimits);
        return true;
    case gl::GL_PROGRAM_NATIVE_INSTRUCTIONS_ARB:
        *v = int32_t(p->nativeInstructions);
        return true;
    case gl::GL_MAX_PROGRAM_INSTRUCTIONS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB:
        *v = int32_t(l.nativeInstructions[t]);
        return true;
    case gl::GL_MAX_PROGRAM_TEMPORARIES_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB:
        *v = int32_t(l.temporaries[t]);
        return true;
    case gl::GL_MAX_PROGRAM_PARAMETERS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_PARAMETERS_ARB:
        *v = int32_t(l.parameters[t]);
        return true;
    case gl::GL_MAX_PROGRAM_ATTRIBS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_ATTRIBS_ARB:
        *v = int32_t(l.further[t]);
        return true;
    case gl::GL_MAX_PROGRAM_ADDRESS_REGISTERS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB:
        *v = int32_t(l.addressRegisters[t]);
        return true;
    case gl::GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB:
        *v = int32_t(l.localParameters[t]);
        return true;
    case gl::GL_MAX_PROGRAM_ENV_PARAMETERS_ARB:
        *v = int32_t(l.envParameters[t]);
        return true;
    case gl::GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB:
        *v = int32_t(l.aluInstructions);
        return true;
    case gl::GL_MAX_PROGRAM_TEX_INSTRUCTIONS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB:
        *v = int32_t(l.texInstructions);
        return true;
    case gl::GL_MAX_PROGRAM_TEX_INDIRECTIONS_ARB:
    case gl::GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB:
        *v = int32_t(l.texIndirections);
        return true;
    // The counts of the last assembly; the native forms are the same.
    case gl::GL_PROGRAM_INSTRUCTIONS_ARB:
        *v = int32_t(c.instructions);
        return true;
    case gl::GL_PROGRAM_TEMPORARIES_ARB:
    case gl::GL_PROGRAM_NATIVE_TEMPORARIES_ARB:
        *v = int32_t(c.temporaries);
        return true;
    case gl::GL_PROGRAM_PARAMETERS_ARB:
    case gl::GL_PROGRAM_NATIVE_PARAMETERS_ARB:
        *v = int32_t(c.parameters);
        return true;
    case gl::GL_PROGRAM_ATTRIBS_ARB:
    case gl::GL_PROGRAM_NATIVE_ATTRIBS_ARB:
        *v = int32_t(c.attributes);
        return true;
    case gl::GL_PROGRAM_ADDRESS_REGISTERS_ARB:
    case gl::GL_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB:
        *v = int32_t(c.addressRegisters);
        return true;
    case gl::GL_PROGRAM_ALU_INSTRUCTIONS_ARB:
    case gl::GL_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB:
        *v = int32_t(c.aluInstructions);
        return true;
    case gl::GL_PROGRAM_TEX_INSTRUCTIONS_ARB:
    case gl::GL_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB:
        *v = int32_t(c.texInstructions);
        return true;
    case gl::GL_PROGRAM_TEX_INDIRECTIONS_ARB:
    case gl::GL_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB:
        *v = int32_t(c.texIndirections);
        return true;
    default:
        return false;
    }
}

void WINAPI GetProgramivARB(uint32_t target, uint32_t pname, int32_t *params)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    const int32_t t = TargetIndex(target);
    if (t < 0)
        return;
    int32_t v = 0;
    if (!ProgramValue(gc, uint32_t(t), pname, &v)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (params)
        *params = v;
}

void WINAPI GenProgramsARB(int32_t n, uint32_t *programs)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    if (n <= 0 || !programs) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __GlNameTable *t = gc->arbProgramNames;
    bool outOfMemory = false;
    const uint32_t first = __glNamesAddRange(gc, t, uint32_t(n), &outOfMemory);
    if (!first) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    if (t->objects && !__glNamesGrow(gc, t, uint64_t(first) + uint64_t(n))) {
        __glNamesRemoveRange(gc, t, first, uint32_t(n));
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        programs[i] = first + uint32_t(i);
}

void WINAPI DeleteProgramsARB(int32_t n, const uint32_t *programs)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    if (n <= 0 || !programs) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    __GlNameTable *t = gc->arbProgramNames;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t name = programs[i];
        // Names without objects are left as they are.
        if (name && __glNamesLookup(t, name) && !__glNamesDeleteName(gc, t, name))
            __glSetError(gl::GL_OUT_OF_MEMORY);
    }
}

uint8_t WINAPI IsProgramARB(uint32_t program)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !gc->arbProgramNames || program == 0)
        return 0;
    return __glNamesIsObject(gc->arbProgramNames, program) ? 1 : 0;
}

void WINAPI BindProgramARB(uint32_t target, uint32_t program)
{
    __GlContext *gc = Enter();
    if (!gc)
        return;
    const int32_t t = TargetIndex(target);
    if (t >= 0)
        __glBindArbProgramObject(gc, uint32_t(t), program);
}

} // namespace gl_arb_entries

const __GlEntryTable &__glArbProgramEntries()
{
    using namespace gl_arb_entries;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(ProgramStringARB, ProgramStringARB),
        GL_ENTRY(BindProgramARB, BindProgramARB),
        GL_ENTRY(DeleteProgramsARB, DeleteProgramsARB),
        GL_ENTRY(GenProgramsARB, GenProgramsARB),
        GL_ENTRY(ProgramEnvParameter4dARB, Parameter4d<false>),
        GL_ENTRY(ProgramEnvParameter4dvARB, Parameter4dv<false>),
        GL_ENTRY(ProgramEnvParameter4fARB, Parameter4f<false>),
        GL_ENTRY(ProgramEnvParameter4fvARB, Parameter4fv<false>),
        GL_ENTRY(ProgramLocalParameter4dARB, Parameter4d<true>),
        GL_ENTRY(ProgramLocalParameter4dvARB, Parameter4dv<true>),
        GL_ENTRY(ProgramLocalParameter4fARB, Parameter4f<true>),
        GL_ENTRY(ProgramLocalParameter4fvARB, Parameter4fv<true>),
        GL_ENTRY(GetProgramEnvParameterdvARB, GetParameterdv<false>),
        GL_ENTRY(GetProgramEnvParameterfvARB, GetParameterfv<false>),
        GL_ENTRY(GetProgramLocalParameterdvARB, GetParameterdv<true>),
        GL_ENTRY(GetProgramLocalParameterfvARB, GetParameterfv<true>),
        GL_ENTRY(GetProgramivARB, GetProgramivARB),
        GL_ENTRY(GetProgramStringARB, GetProgramStringARB),
        GL_ENTRY(IsProgramARB, IsProgramARB),
        GL_ENTRY(ProgramEnvParameters4fvEXT, Parameters4fv<false>),
        GL_ENTRY(ProgramLocalParameters4fvEXT, Parameters4fv<true>),
    };
    return __glEntryTableOf("ARB programs", rows);
}
