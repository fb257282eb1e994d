// Instruction recording of the extension vertex shaders: each call of a
// definition checks its operands against the symbol tables and the
// operation's accepted type patterns, marks what it uses and appends one
// record; the current normal is read through a local filled once per
// definition.
#include <cstring>

#include "context/context.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "hw/programs/programs.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

// A type pattern: the result in bits 0-1, argument i in bits 2+2i..3+2i
// (1 scalar, 2 vector, 3 matrix), written "V=SV".
constexpr uint8_t Pattern(const char *p)
{
    auto code = [](char c) { return c == 'S' ? 1u : c == 'V' ? 2u : 3u; };
    uint32_t v = code(p[0]);
    for (uint32_t i = 2; p[i]; i++)
        v |= code(p[i]) << (2 * (i - 1));
    return uint8_t(v);
}

struct OpInfo {
    uint8_t argCount, patternCount;
    uint8_t patterns[9];
};

#define P(x) Pattern(x)
constexpr OpInfo kMulLike = {2, 5, {P("S=SS"), P("V=SS"), P("V=SV"), P("V=VS"), P("V=VV")}};
constexpr OpInfo kUnary = {1, 3, {P("S=S"), P("V=S"), P("V=V")}};
constexpr OpInfo kScalar1 = {1, 1, {P("S=S")}};
constexpr OpInfo kOps[] = {
    {2, 3, {P("S=SS"), P("V=SV"), P("M=SM")}}, // index
    kUnary,                                   // negate
    {2, 2, {P("S=VV"), P("V=VV")}},           // dot3
    {2, 2, {P("S=VV"), P("V=VV")}},           // dot4
    kMulLike,                                 // mul
    kMulLike,                                 // add
    {3,
     9,
     {P("S=SSS"), P("V=SSS"), P("V=SVV"), P("V=VSV"), P("V=SSV"), P("V=VVS"), P("V=VSS"), P("V=SVS"),
      P("V=VVV")}},                                                                      // madd
    kUnary,                                                                              // frac
    kMulLike,                                                                            // max
    kMulLike,                                                                            // min
    kMulLike,                                                                            // set ge
    kMulLike,                                                                            // set lt
    {3, 6, {P("S=SSS"), P("V=SSS"), P("V=VSS"), P("V=VVS"), P("V=VSV"), P("V=VVV")}}, // clamp
    kUnary,                                                                              // floor
    kUnary,                                                                              // round
    kScalar1,                                                                            // exp2
    kScalar1,                                                                            // log2
    {2, 1, {P("S=SS")}},                                                                 // power
    kScalar1,                                                                            // recip
    kScalar1,                                                                            // recip sqrt
    kMulLike,                                                                            // sub
    {2, 1, {P("V=VV")}},                                                                 // cross
    {2, 1, {P("V=MV")}},                                                                 // matrix times vector
    kUnary,                                                                              // mov
};
static_assert(sizeof kOps / sizeof kOps[0] == 24);
constexpr OpInfo kSwizzleInfo = {1, 1, {P("V=V")}};
constexpr OpInfo kWriteMaskInfo = {1, 2, {P("V=V"), P("S=S")}};
constexpr OpInfo kInsertInfo = {1, 2, {P("V=S"), P("M=V")}};
constexpr OpInfo kExtractInfo = {1, 2, {P("S=V"), P("V=M")}};
#undef P

bool Accepts(const OpInfo &info, uint32_t pattern)
{
    for (uint32_t i = 0; i < info.patternCount; i++)
        if (info.patterns[i] == pattern)
            return true;
    return false;
}

__GlExtVsState *RecState(__GlContext *gc)
{
    return gc->extVertexShader;
}

// Fails the call: the error, the object failed, nothing recorded.
bool Fail(__GlContext *gc, uint32_t error)
{
    __glSetError(error);
    RecState(gc)->current->status |= kGlExtVsFailed;
    return false;
}

// The common prologue: the context when a definition is under way (and,
// unless 'evenWhenFailed', its object has not failed).
__GlContext *RecEnter(bool evenWhenFailed)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !RecState(gc))
        return nullptr;
    if (!RecState(gc)->defining) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return nullptr;
    }
    if (!evenWhenFailed && (RecState(gc)->current->status & kGlExtVsFailed))
        return nullptr;
    return gc;
}

bool IsOutput(uint32_t name)
{
    return name >= kGlExtVsFirstOutput && name <= kGlExtVsLastOutput;
}

// A result: a local, or an output the hardware has (texture coordinates
// 0-7 only). Marked when found.
__GlExtVsSymbol *LookUpResult(__GlContext *gc, uint32_t name)
{
    constexpr uint32_t kFirstMissingCoord = 0x879D + 8; // GL_OUTPUT_TEXTURE_COORD8_EXT
    if (IsOutput(name) && name >= kFirstMissingCoord && name != kGlExtVsLastOutput)
        return nullptr;
    __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc, name);
    if (!y || (y->storage != kGlExtVsLocal && y->storage != kGlExtVsOutput))
        return nullptr;
    y->referenced = 1;
    return y;
}

bool RecordSwizzle(__GlContext *gc, uint32_t res, uint32_t in, const uint32_t selectors[4]);

// An argument or source: any class but outputs, marked when found, the
// current normal read through its local. Null when not found or the
// local cannot be made or filled.
__GlExtVsSymbol *LookUpSource(__GlContext *gc, uint32_t &name)
{
    if (IsOutput(name))
        return nullptr;
    __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc, name);
    if (!y)
        return nullptr;
    __GlExtVsState *s = RecState(gc);
    __GlExtVsObject *o = s->current;
    if (name == kGlExtVsNormalInput && o->normalLocal != kGlExtVsNoRegister + 1) {
        if (o->normalLocal == kGlExtVsNoRegister) {
            const __GlExtVsGenArgs args = {gl::GL_VECTOR_EXT, gl::GL_LOCAL_EXT, gl::GL_FULL_RANGE_EXT, 1};
            const uintptr_t local = __glHwGenExtSymbols(gc, reinterpret_cast<uintptr_t>(o),
                                                        reinterpret_cast<uintptr_t>(&args), 0);
            if (!local) {
                Fail(gc, gl::GL_INVALID_VALUE); // the fill cannot be recorded
                return nullptr;
            }
            o->normalLocal = uint32_t(local) & 0x1FFFFFFFu;
        }
        const uint32_t index = o->normalLocal;
        if (!s->normalFilled) {
            static constexpr uint32_t kFill[4] = {gl::GL_X_EXT, gl::GL_Y_EXT, gl::GL_Z_EXT, gl::GL_ZERO_EXT};
            o->normalLocal = kGlExtVsNoRegister + 1;
            const bool filled = RecordSwizzle(gc, kGlExtVsLocal << 29 | index, kGlExtVsNormalInput, kFill);
            o->normalLocal = index;
            if (!filled)
                return nullptr;
            s->normalFilled = 1;
        }
        name = kGlExtVsLocal << 29 | index;
        y = &o->locals[index];
    }
    y->referenced = 1;
    return y;
}

uint32_t TypeOf(const __GlExtVsSymbol *y)
{
    return y->dataType;
}

// The checks and record of a one-source internal operation: result and
// source, the pattern, then the record (op, result, argument) for the
// caller to finish. False when the call failed.
bool InternalRecord(__GlContext *gc, uint32_t op, uint32_t res, uint32_t src, const OpInfo &info,
                    __GlExtVsInstruction &r)
{
    __GlExtVsSymbol *result = LookUpResult(gc, res);
    if (!result)
        return Fail(gc, gl::GL_INVALID_VALUE);
    __GlExtVsSymbol *source = LookUpSource(gc, src);
    if (!source)
        return Fail(gc, gl::GL_INVALID_VALUE);
    if (!Accepts(info, TypeOf(result) | TypeOf(source) << 2))
        return Fail(gc, gl::GL_INVALID_VALUE);
    std::memset(&r, 0, sizeof r);
    r.word[kGlExtVsWordOp] = op;
    r.word[kGlExtVsWordResult] = res;
    r.word[kGlExtVsWordArgCount] = 1;
    r.word[kGlExtVsWordArgs] = src;
    return true;
}

bool RecordSwizzle(__GlContext *gc, uint32_t res, uint32_t in, const uint32_t selectors[4])
{
    __GlExtVsInstruction r;
    if (!InternalRecord(gc, kGlExtVsOpSwizzle, res, in, kSwizzleInfo, r))
        return false;
    __GlHwSwizzle decoded{};
    __GlHwProc decode = gc->hwProcs.slot[kGlHwExtVsDecodeSwizzle];
    __GlExtVsObject *o = RecState(gc)->current;
    // A bad selector fails the object without an error; the record stays.
    if (!decode || !decode(gc, reinterpret_cast<uintptr_t>(selectors), reinterpret_cast<uintptr_t>(&decoded),
                           reinterpret_cast<uintptr_t>(&o->status)))
        o->status |= kGlExtVsFailed;
    r.word[kGlExtVsWordArgNames + 0] = decoded.plainMask << 16 | decoded.sourceSelect;
    r.word[kGlExtVsWordArgNames + 1] = decoded.negateMask << 16 | decoded.negateSelect;
    r.word[kGlExtVsWordArgNames + 2] = decoded.constantMask << 16 | decoded.constantSelect;
    return __glAppendExtVsRecord(gc, r);
}

// The GL operations: checked, then recorded.
void ShaderOp(uint32_t op, uint32_t res, uint32_t argCount, const uint32_t *argNames)
{
    __GlContext *gc = RecEnter(false);
    if (!gc)
        return;
    const uint32_t index = op - gl::GL_OP_INDEX_EXT;
    if (op < gl::GL_OP_INDEX_EXT || op > gl::GL_OP_MOV_EXT || kOps[index].argCount != argCount)
        return void(Fail(gc, gl::GL_INVALID_OPERATION));
    __GlExtVsSymbol *result = LookUpResult(gc, res);
    if (!result)
        return void(Fail(gc, gl::GL_INVALID_OPERATION));
    __GlExtVsInstruction r = {};
    r.word[kGlExtVsWordOp] = index;
    r.word[kGlExtVsWordResultName] = res;
    r.word[kGlExtVsWordResult] = res;
    r.word[kGlExtVsWordArgCount] = argCount;
    uint32_t pattern = TypeOf(result);
    __GlExtVsSymbol *args[3] = {};
    for (uint32_t i = 0; i < argCount; i++) {
        r.word[kGlExtVsWordArgNames + i] = argNames[i];
        uint32_t name = argNames[i];
        args[i] = LookUpSource(gc, name);
        if (!args[i])
            return void(Fail(gc, gl::GL_INVALID_OPERATION));
        r.word[kGlExtVsWordArgs + i] = name;
        pattern |= TypeOf(args[i]) << (2 + 2 * i);
    }
    if (!Accepts(kOps[index], pattern))
        return void(Fail(gc, gl::GL_INVALID_OPERATION));
    if (index == 0) {
        // The index is known only when the shader runs: the rest of the
        // array the second argument starts is used.
        __GlExtVsSymbol *first = args[1];
        for (uint32_t k = 0; k < first->remaining; k++)
            first[k].referenced = 1;
    }
    __glAppendExtVsRecord(gc, r);
}

void WINAPI ShaderOp1EXT(uint32_t op, uint32_t res, uint32_t a)
{
    const uint32_t names[1] = {a};
    ShaderOp(op, res, 1, names);
}

void WINAPI ShaderOp2EXT(uint32_t op, uint32_t res, uint32_t a, uint32_t b)
{
    const uint32_t names[2] = {a, b};
    ShaderOp(op, res, 2, names);
}

void WINAPI ShaderOp3EXT(uint32_t op, uint32_t res, uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t names[3] = {a, b, c};
    ShaderOp(op, res, 3, names);
}

void WINAPI SwizzleEXT(uint32_t res, uint32_t in, uint32_t outX, uint32_t outY, uint32_t outZ, uint32_t outW)
{
    __GlContext *gc = RecEnter(false);
    if (!gc)
        return;
    const uint32_t selectors[4] = {outX, outY, outZ, outW};
    RecordSwizzle(gc, res, in, selectors);
}

void WINAPI WriteMaskEXT(uint32_t res, uint32_t in, uint32_t outX, uint32_t outY, uint32_t outZ, uint32_t outW)
{
    __GlContext *gc = RecEnter(false);
    if (!gc)
        return;
    __GlExtVsInstruction r;
    if (!InternalRecord(gc, kGlExtVsOpWriteMask, res, in, kWriteMaskInfo, r))
        return;
    const uint8_t flags[4] = {uint8_t(outX != 0), uint8_t(outY != 0), uint8_t(outZ != 0), uint8_t(outW != 0)};
    uint32_t mask = 0;
    if (__GlHwProc decode = gc->hwProcs.slot[kGlHwExtVsDecodeWriteMask])
        decode(gc, reinterpret_cast<uintptr_t>(flags), reinterpret_cast<uintptr_t>(&mask), 0);
    r.word[kGlExtVsWordResultName] = mask;
    __glAppendExtVsRecord(gc, r);
}

void Component(uint32_t op, const OpInfo &info, uint32_t res, uint32_t src, uint32_t num)
{
    __GlContext *gc = RecEnter(true);
    if (!gc)
        return;
    if (num > 3)
        return void(Fail(gc, gl::GL_INVALID_VALUE));
    __GlExtVsInstruction r;
    if (!InternalRecord(gc, op, res, src, info, r))
        return;
    r.word[kGlExtVsWordResultName] = num;
    // After an earlier failure the call still validates but records nothing.
    if (!(RecState(gc)->current->status & kGlExtVsFailed))
        __glAppendExtVsRecord(gc, r);
}

void WINAPI InsertComponentEXT(uint32_t res, uint32_t src, uint32_t num)
{
    Component(kGlExtVsOpInsert, kInsertInfo, res, src, num);
}

void WINAPI ExtractComponentEXT(uint32_t res, uint32_t src, uint32_t num)
{
    Component(kGlExtVsOpExtract, kExtractInfo, res, src, num);
}

} // namespace

bool __glAppendExtVsRecord(__GlContext *gc, const __GlExtVsInstruction &record)
{
    __GlExtVsState *s = RecState(gc);
    if (s->writePointer >= s->instructions + kGlExtVsRecords)
        return Fail(gc, gl::GL_INVALID_OPERATION);
    *s->writePointer++ = record;
    return true;
}

const __GlEntryTable &__glExtVertexShaderRecordingEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(ShaderOp1EXT, ShaderOp1EXT),           GL_ENTRY(ShaderOp2EXT, ShaderOp2EXT),
        GL_ENTRY(ShaderOp3EXT, ShaderOp3EXT),           GL_ENTRY(SwizzleEXT, SwizzleEXT),
        GL_ENTRY(WriteMaskEXT, WriteMaskEXT),           GL_ENTRY(InsertComponentEXT, InsertComponentEXT),
        GL_ENTRY(ExtractComponentEXT, ExtractComponentEXT),
    };
    return __glEntryTableOf("EXT vertex shader recording", rows);
}
