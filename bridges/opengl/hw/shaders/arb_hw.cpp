// ARB programs on the hardware: each program's record made at its first
// bind, the load that assembles its text, maps every binding into the state
// slot table with its dependency bits, routes the inputs and compiles the
// tokens through the compile routines, the release, and the procedure slots.
#include <cstddef>
#include <cstring>
#include <new>

#include "arbasm/arbasm.h"
#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/shaders/constants.h"
#include "hw/shaders/records.h"
#include "shaders/arb/programs.h"

namespace gl_arb_hw
{

// The message of an item the slot table does not hold.
constexpr const char *kUnsupportedMessage = "\nThis feature is not supported yet!\n";
constexpr int32_t kMsgConstants = 14, kMsgTemporaries = 15, kMsgAddress = 19;

// Declaration usages of the inputs and the attribute slot each starts at.
enum : uint32_t {
    kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2, kUsageNormal = 3, kUsageTexCoord = 5,
    kUsageTangent = 6, kUsageColour = 10, kUsageFog = 11,
};

__GlHwArbProgram *NewRecord(__GlContext *gc, uint32_t target)
{
    auto *r = static_cast<__GlHwArbProgram *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwArbProgram)));
    if (!r)
        return nullptr;
    std::memset(r, 0, sizeof *r);
    r->target = target;
    std::memset(r->stateSlots, 0xFF, sizeof r->stateSlots);
    std::memset(r->inputRegisterMap, 0xFF, sizeof r->inputRegisterMap);
    return r;
}

void FreeOutputs(__GlContext *gc, __GlHwArbProgram *r)
{
    void **blocks[] = {reinterpret_cast<void **>(&r->bindings), reinterpret_cast<void **>(&r->inputUsages),
                       reinterpret_cast<void **>(&r->samplerMap), reinterpret_cast<void **>(&r->texCoordWriteMasks)};
    for (void **b : blocks) {
        if (*b)
            gc->os.free(gc, *b);
        *b = nullptr;
    }
    if (r->tokens)
        __glArbFreeTokens(r->tokens);
    r->tokens = nullptr;
    r->tokenBytes = 0;
    r->bindingCount = r->inputCount = r->samplerCount = r->temporaryCount = r->texCoordCount = 0;
}

void ReleaseShader(__GlContext *gc, __GlHwArbProgram *r)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (r->shader && hw) {
        // The stage names no released shader.
        for (__CilStageBinding &b : hw->compiler.stages)
            if (b.shader == r->shader)
                b.shader = nullptr;
        __glHwReleaseProgram(hw, r->shader);
    }
    r->shader = nullptr;
}

void ClearDependencies(__GlHwArbProgram *r)
{
    r->deps = {};
    std::memset(r->stateSlots, 0xFF, sizeof r->stateSlots);
}

// The byte offset of a line and column as the assembler counts them (a line
// feed starts a line, a carriage return the column again); the last
// non-blank character at that place, else the text's length.
int32_t OffsetOf(const char *text, int32_t length, uint32_t line, uint32_t column)
{
    uint32_t l = 0, c = 0;
    int32_t found = -1;
    for (int32_t i = 0; i < length; i++) {
        const char ch = text[i];
        if (l == line && c == column && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
            found = i;
        if (l > line)
            break;
        if (ch == '\n')
            l++, c = 0;
        else if (ch == '\r')
            c = 0;
        else
            c++;
    }
    return found >= 0 ? found : length;
}

uint32_t RegType(uint32_t t)
{
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

// The counts the queries answer, from the token stream: instructions (ALU
// and texture), temporaries, parameters, attributes, the address register
// and texture indirections (a texture fetch whose coordinate an ALU result
// of the same phase computed starts a new phase).
void CountTokens(const __GlHwArbProgram *r, __GlArbProgramCounts *c)
{
    *c = {};
    const uint32_t n = r->tokenBytes / 4;
    uint32_t maxTemp = 0, defs = 0;
    bool anyTemp = false, anyTex = false;
    uint64_t aluWritten = 0;
    for (uint32_t i = 1; i < n;) {
        const uint32_t t = r->tokens[i];
        const uint32_t op = t & 0xFFFF;
        if (op == 0xFFFF)
            break;
        if (op == 0xFFFE) {
            i += 1 + ((t >> 16) & 0x7FFF);
            continue;
        }
        const uint32_t len = (t >> 24) & 0xF;
        const uint32_t *p = r->tokens + i + 1;
        const uint32_t args = i + 1 + len <= n ? len : 0;
        i += 1 + len;
        if (op == 31) // declarations
            continue;
        if (op == 81) { // literal definitions
            defs++;
            continue;
        }
        const bool tex = op == 65 || op == 66 || op == 108;
        c->instructions++;
        (tex ? c->texInstructions : c->aluInstructions)++;
        for (uint32_t k = 0; k < args; k++) {
            const uint32_t type = RegType(p[k]), num = p[k] & 0x7FF;
            if (type == 0) {
                anyTemp = true;
                maxTemp = num > maxTemp ? num : maxTemp;
            }
            if (type == 3 && r->target == 0 && k == 0 && op == 101)
                c->addressRegisters = 1;
        }
        if (tex) {
            const uint32_t src = args > 1 ? p[1] : 0;
            if (!anyTex) {
                c->texIndirections = 1;
                anyTex = true;
            } else if (RegType(src) == 0 && (src & 0x7FF) < 64 && (aluWritten >> (src & 0x7FF) & 1)) {
                c->texIndirections++;
                aluWritten = 0;
            }
        } else if (args && RegType(p[0]) == 0 && (p[0] & 0x7FF) < 64) {
            aluWritten |= uint64_t(1) << (p[0] & 0x7FF);
        }
    }
    c->temporaries = anyTemp ? maxTemp + 1 : 0;
    uint32_t bound = 0;
    for (uint32_t b = 0; b < r->bindingCount; b++)
        bound += r->bindings[b].count;
    c->parameters = bound + defs;
    c->attributes = r->inputCount;
}

// One attribute slot per input: the usage's base plus its index.
void RouteInputs(__GlHwArbProgram *r, __GlArbProgram *program)
{
    std::memset(r->inputRegisterMap, 0xFF, sizeof r->inputRegisterMap);
    program->inputMask = 0;
    for (uint32_t i = 0; i < r->inputCount && i < kArbInputSlots; i++) {
        const uint32_t usage = r->inputUsages[i] & 0xFFFF, index = r->inputUsages[i] >> 16;
        uint32_t base;
        switch (usage) {
        case kUsagePosition:
            base = 0;
            break;
        case kUsageBlendWeight:
            base = 1;
            break;
        case kUsageNormal:
            base = 2;
            break;
        case kUsageColour:
            base = 3;
            break;
        case kUsageFog:
            base = 5;
            break;
        case kUsageTexCoord:
            base = 8;
            break;
        case kUsageBlendIndices:
        case kUsageTangent:
            base = 16;
            break;
        default:
            continue;
        }
        const uint32_t slot = base + index;
        if (slot >= 32)
            continue;
        r->inputRegisterMap[slot] = i;
        program->inputMask |= 1u << slot;
    }
}

} // namespace gl_arb_hw

bool __glHwMapArbBinding(__GlHwArbProgram *r, const __GlArbBinding &b)
{
    const uint32_t group = b.stateCode & 0xF, item = b.stateCode >> 4 & 0xFF;
    const uint32_t prop = b.stateCode >> 12 & 0xFF, mod = b.stateCode >> 20 & 0xFF;
    auto single = [](uint32_t sel) { return sel >> 8 & 0xFF; };
    auto firstOf = [](uint32_t sel) { return (sel & 0xFF) == 2 ? sel >> 16 & 0xFF : sel >> 8 & 0xFF; };
    auto lastOf = [](uint32_t sel) { return (sel & 0xFF) == 2 ? sel >> 24 & 0xFF : sel >> 8 & 0xFF; };
    // The slots of a run: base + first .. base + last of the varying selector.
    auto map = [&](uint32_t base, uint32_t sel) {
        const uint32_t first = firstOf(sel), last = lastOf(sel);
        for (uint32_t k = first; k <= last; k++)
            if (base + k < kGlArbStateSlots)
                r->stateSlots[base + k] = uint32_t(b.reg) + (k - first);
    };
    const uint32_t n = single(b.selectors[0]);
    if (group == 1 && (item == 5 || item == 6)) {
        const uint32_t first = firstOf(b.selectors[0]), last = lastOf(b.selectors[0]);
        if (last >= kGlArbParameters || first > last)
            return false;
        map(item == 5 ? 0 : 256, b.selectors[0]);
        uint32_t *used = item == 5 ? r->deps.envUsed : r->deps.localUsed;
        for (uint32_t k = first; k <= last && k < kGlArbParameters; k++)
            used[(k >> 5) & 7] |= 1u << (k & 31);
        return true;
    }
    if (group != 2)
        return false;
    auto light = [&](uint32_t l) {
        r->deps.lightCount = l + 1 > r->deps.lightCount ? l + 1 : r->deps.lightCount;
        r->deps.lightsUsed |= 1u << l;
    };
    auto unit = [&](uint32_t u) {
        r->deps.unitCount = u + 1 > r->deps.unitCount ? u + 1 : r->deps.unitCount;
        r->deps.unitsUsed |= uint64_t(1) << u;
    };
    switch (item) {
    case 7: { // material
        const uint32_t face = prop == 8 || prop == 9 ? prop - 8 : 0;
        const uint32_t p = prop == 8 || prop == 9 ? mod : prop;
        if (p < 3 || p > 7)
            return false;
        static const uint32_t kBits[2][5] = {{0x400, 0x800, 0x100, 0x80, 0x200},
                                             {0x10000, 0x20000, 0x4000, 0x2000, 0x8000}};
        r->stateSlots[kGlSlotStateMaterial + 5 * face + (p - 3)] = b.reg;
        r->deps.materialBits |= kBits[face][p - 3];
        r->deps.usesTransformState = 1;
        return true;
    }
    case 8: { // light
        if (n >= 8)
            return false;
        static const uint32_t kProps[] = {3, 4, 5, 10, 11, 12, 13};
        static const uint32_t kBits[] = {0x2, 0x4, 0x8, 0x10, 0x2E0, 0x500, 0};
        uint32_t p = 0;
        while (p < 7 && kProps[p] != prop)
            p++;
        if (p == 7)
            return false;
        r->stateSlots[kGlSlotStateLight + 7 * n + p] = b.reg;
        if (p == 6)
            r->deps.lightExtraBits[n] |= kGlDepLightHalf;
        else
            r->deps.lightBits[n] |= kBits[p];
        light(n);
        r->deps.usesTransformState = 1;
        return true;
    }
    case 9: // lightmodel
        if (prop == 3) {
            r->stateSlots[kGlSlotStateModelAmbient] = b.reg;
            r->deps.materialBits |= kGlDepModelAmbient;
        } else if ((prop == 8 || prop == 9) && mod == 9) {
            r->stateSlots[kGlSlotStateSceneColour + (prop - 8)] = b.reg;
            r->deps.miscBits |= prop == 8 ? kGlDepFrontScene : kGlDepBackScene;
        } else {
            return false;
        }
        r->deps.usesTransformState = 1;
        return true;
    case 10: { // lightprod
        const uint32_t face = prop == 8 || prop == 9 ? prop - 8 : 0;
        const uint32_t p = prop == 8 || prop == 9 ? mod : prop;
        if (n >= 8 || p < 3 || p > 5)
            return false;
        r->stateSlots[kGlSlotStateLightProduct + 3 * (2 * n + face) + (p - 3)] = b.reg;
        r->deps.lightExtraBits[2 * n + face] |= (1u << (p - 3)) << (3 * face);
        light(n);
        r->deps.usesTransformState = 1;
        return true;
    }
    case 11: // texenv
        if (prop != 14 || n >= 8)
            return false;
        r->stateSlots[kGlSlotStateTexEnvColour + n] = b.reg;
        r->deps.unitBits[n] |= kGlDepTexEnvColour;
        unit(n);
        r->deps.usesTransformState = 1;
        return true;
    case 12: // fog
        if (prop == 14) {
            r->stateSlots[kGlSlotStateFogColour] = b.reg;
            r->deps.fogPointBits |= kGlDepFogColour;
        } else if (prop == 15) {
            r->stateSlots[kGlSlotStateFogParams] = b.reg;
            r->deps.miscBits |= kGlDepFogParams;
        } else {
            return false;
        }
        r->deps.usesFogDepthPointState = 1;
        return true;
    case 13: // depth
        if (prop != 16)
            return false;
        r->stateSlots[kGlSlotStateDepthRange] = b.reg;
        r->deps.depthBits |= kGlDepDepthRange;
        r->deps.usesFogDepthPointState = 1;
        return true;
    case 14: { // matrix
        if (mod < 10 || mod > 13)
            return false;
        const uint32_t m = mod - 10, form = 1u << m;
        const uint32_t index = single(b.selectors[1]);
        uint32_t base;
        switch (prop) {
        case 17:
            if (index >= 1)
                return false;
            base = kGlSlotStateModelview + 16 * index;
            r->deps.matrixBits |= form << (4 * (index % 8));
            break;
        case 18:
            base = kGlSlotStateProjection;
            r->deps.matrixBits |= form << 16;
            break;
        case 19:
            base = kGlSlotStateMvp;
            r->deps.matrixBits |= form << 20;
            break;
        case 20:
            if (n >= 8)
                return false;
            base = kGlSlotStateTextureMatrix + 16 * n;
            r->deps.textureMatrixBits |= form << (4 * (n % 8));
            break;
        case 21:
            if (index >= 1)
                return false;
            base = kGlSlotStatePalette + 16 * index;
            r->deps.matrixBits |= form << 24;
            break;
        case 22:
            if (index >= 16)
                return false;
            base = kGlSlotStateProgramMatrix + 16 * index;
            r->deps.programMatrixBits[index / 8] |= form << (4 * (index % 8));
            break;
        default:
            return false;
        }
        if (lastOf(b.selectors[3]) > 3)
            return false;
        map(base + 4 * m, b.selectors[3]);
        r->deps.usesTransformState = 1;
        return true;
    }
    case 15: { // texgen
        if (n >= 8 || (prop != 23 && prop != 24) || mod < 14 || mod > 17)
            return false;
        const uint32_t kind = prop - 23, c = mod - 14;
        r->stateSlots[kGlSlotStateTexGen + 8 * n + 4 * kind + c] = b.reg;
        r->deps.unitBits[n] |= 0x200u << c;
        unit(n);
        r->deps.usesTransformState = 1;
        return true;
    }
    case 16: // clip
        if (prop != 25 || n >= 8)
            return false;
        r->stateSlots[kGlSlotStateClipPlane + n] = b.reg;
        r->deps.clipPlanesUsed |= 1u << n;
        r->deps.usesTransformState = 1;
        return true;
    case 17: // point
        if (prop == 26) {
            r->stateSlots[kGlSlotStatePointSize] = b.reg;
            r->deps.fogPointBits |= kGlDepPointSize;
        } else if (prop == 11) {
            r->stateSlots[kGlSlotStatePointAttenuation] = b.reg;
            r->deps.fogPointBits |= kGlDepPointAttenuation;
        } else {
            return false;
        }
        r->deps.usesFogDepthPointState = 1;
        return true;
    default:
        return false;
    }
}

bool __glHwCompileArbProgram(__GlHwArbProgram *r, __GlContext *gc, __GlArbProgram *program)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlArbAsmRequest rq = {};
    rq.text = program->text;
    rq.length = uint32_t(program->length > 0 ? program->length : 0);
    std::memset(r->errorBuffer, 0, sizeof r->errorBuffer);
    rq.messageBuffer = r->errorBuffer;
    rq.messageSize = kArbMessageBytes;
    r->bindings = static_cast<__GlArbBinding *>(gc->os.allocateArray(gc, kArbBindingSlots, sizeof(__GlArbBinding)));
    r->inputUsages = static_cast<uint32_t *>(gc->os.allocateArray(gc, kArbInputSlots, sizeof(uint32_t)));
    const bool fragment = r->target == 1;
    if (fragment)
        r->samplerMap =
            static_cast<__GlArbSamplerEntry *>(gc->os.allocateArray(gc, kArbSamplerSlots, sizeof(__GlArbSamplerEntry)));
    else
        r->texCoordWriteMasks = static_cast<uint32_t *>(gc->os.allocateArray(gc, 8, sizeof(uint32_t)));
    if (!r->bindings || !r->inputUsages || (fragment ? !r->samplerMap : !r->texCoordWriteMasks) ||
        r->target > 1 || !program->text) {
        gl_arb_hw::FreeOutputs(gc, r);
        return false;
    }
    rq.bindings = r->bindings;
    rq.inputUsages = r->inputUsages;
    rq.samplerMap = r->samplerMap;
    rq.texCoordMasks = r->texCoordWriteMasks;
    if (!fragment && hw && (hw->programOptions & kGlHwProgramWeightIsGeneric))
        rq.flags |= kArbRequestWeightIsGeneric;
    const uint32_t result = fragment ? __glArbCompileFragmentProgram(&rq) : __glArbCompileVertexProgram(&rq);
    r->bindingCount = rq.bindingCount < kArbBindingSlots ? rq.bindingCount : kArbBindingSlots;
    r->inputCount = rq.inputCount < kArbInputSlots ? rq.inputCount : kArbInputSlots;
    r->tokens = rq.tokens;
    r->tokenBytes = rq.tokenBytes;
    if (fragment) {
        r->samplerCount = rq.samplerCount;
        r->temporaryCount = rq.temporaryCount;
    } else {
        r->texCoordCount = rq.texCoordCount;
    }
    gl_arb_hw::RouteInputs(r, program);
    if (!fragment) {
        uint32_t sizes = 0x492492; // every output two components
        for (uint32_t i = 0; i < 8; i++) {
            const uint32_t mask = r->texCoordWriteMasks[i] & 0xF;
            if (mask) {
                const uint32_t count = uint32_t(__builtin_popcount(mask));
                sizes = (sizes & ~(7u << (3 * i))) | count << (3 * i);
            }
        }
        program->texCoordSizes = sizes;
    }
    r->assemblerStatus = rq.status;
    program->errorPosition = 0;
    bool mapped = true;
    if (result == 0) {
        for (uint32_t i = 0; i < r->bindingCount && mapped; i++)
            mapped = __glHwMapArbBinding(r, r->bindings[i]);
        if (!mapped) {
            // A binding the table cannot feed would draw with unfed registers.
            std::memset(r->errorBuffer, 0, sizeof r->errorBuffer);
            std::strcpy(r->errorBuffer, gl_arb_hw::kUnsupportedMessage);
        }
    } else {
        program->errorPosition = gl_arb_hw::OffsetOf(program->text, program->length, rq.errorLine, rq.errorColumn);
    }
    program->underNativeLimits =
        rq.status == gl_arb_hw::kMsgConstants || rq.status == gl_arb_hw::kMsgTemporaries || rq.status == gl_arb_hw::kMsgAddress ? 0 : 1;
    std::memset(program->errorString, 0, sizeof program->errorString);
    std::memcpy(program->errorString, r->errorBuffer, kArbMessageBytes);
    program->errorString[kArbMessageBytes - 1] = '\0';
    gl_arb_hw::CountTokens(r, &program->counts);
    program->nativeInstructions = program->counts.instructions;
    return result == 0 && mapped;
}

bool __glHwLoadArbProgram(__GlContext *gc, __GlArbProgram *program)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwArbProgram *r = program ? program->hw : nullptr;
    if (!hw || !r)
        return false;
    if (hw->programOptions & kGlHwProgramBuiltinFragment)
        __glHwSubstituteArbFp(gc, program);
    gl_arb_hw::ClearDependencies(r);
    gl_arb_hw::FreeOutputs(gc, r);
    gl_arb_hw::ReleaseShader(gc, r);
    bool ok = __glHwCompileArbProgram(r, gc, program);
    if (ok) {
        const uint32_t count = r->tokenBytes / 4;
        ok = r->target == 1 ? __glHwUploadPixelProgram(hw, r->tokens, count, &r->shader)
                            : __glHwUploadProgram(hw, r->tokens, count, &r->shader);
        // A program the compiler refuses keeps no shader and does not load.
        if (!ok)
            gl_arb_hw::ReleaseShader(gc, r);
    }
    if (!ok)
        gl_arb_hw::ClearDependencies(r);
    r->constantsWritten = 0;
    r->compiledTextSerial = program->textSerial;
    return ok;
}

bool __glHwBindArbProgram(__GlContext *gc, __GlArbProgram *program)
{
    if (program && !program->hw)
        program->hw = gl_arb_hw::NewRecord(gc, program->target);
    return false;
}

void __glHwReleaseArbProgram(__GlContext *gc, __GlHwArbProgram **record)
{
    if (!record || !*record)
        return;
    __GlHwArbProgram *r = *record;
    gl_arb_hw::FreeOutputs(gc, r);
    gl_arb_hw::ReleaseShader(gc, r);
    gc->os.free(gc, r);
    *record = nullptr;
}

void __glHwInitArbDefaultPrograms(__GlContext *gc)
{
    __GlArbProgramState *s = gc->arbPrograms;
    if (!s)
        return;
    for (__GlArbProgram &d : s->defaults)
        if (!d.hw)
            d.hw = gl_arb_hw::NewRecord(gc, d.target);
}

namespace gl_arb_hw
{

uintptr_t HwLoad(__GlContext *gc, uintptr_t program, uintptr_t, uintptr_t)
{
    return __glHwLoadArbProgram(gc, reinterpret_cast<__GlArbProgram *>(program)) ? 1 : 0;
}
uintptr_t HwBind(__GlContext *gc, uintptr_t program, uintptr_t, uintptr_t)
{
    return __glHwBindArbProgram(gc, reinterpret_cast<__GlArbProgram *>(program)) ? 1 : 0;
}
uintptr_t HwRelease(__GlContext *gc, uintptr_t record, uintptr_t, uintptr_t)
{
    __glHwReleaseArbProgram(gc, reinterpret_cast<__GlHwArbProgram **>(record));
    return 0;
}

} // namespace gl_arb_hw

void __glHwInstallArbProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwArbLoad] = gl_arb_hw::HwLoad;
    s[kGlHwArbBind] = gl_arb_hw::HwBind;
    s[kGlHwArbRelease] = gl_arb_hw::HwRelease;
}
