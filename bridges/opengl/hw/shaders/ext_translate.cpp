// The hardware side of the extension vertex shaders: the object's shader
// record (made at its first bind, rewound at each definition, recompiled
// when its code changed) and its release; and the translation of a
// recorded definition into vs_2_0 tokens: registers for the inputs,
// constants and temporaries the definition uses, then one translator per
// record, every write bounded by the record's buffer.
#include <cstring>

#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/shaders/constants.h"
#include "hw/shaders/records.h"
#include "hw/shaders/tokens.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

__GlExtVsObject *ExtObjectOf(uintptr_t a)
{
    return reinterpret_cast<__GlExtVsObject *>(a);
}

uintptr_t HwExtVsBegin(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    __glHwResetShaderRecord(__glHwContextOf(gc), &owner);
    return 1;
}

// Makes the record on first use and recompiles a changed definition; true
// when it recompiled or the record's bindings moved on.
uintptr_t HwExtVsBind(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    const bool changed = __glHwUpdateVertexShaderCode(hw, &owner);
    object->hwRecord = owner.record;
    if (owner.failed)
        object->status = (object->status | kGlExtVsFailed) & ~kGlExtVsCompiled;
    return changed ? 1 : 0;
}

uintptr_t HwExtVsRelease(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (hw && object->hwRecord)
        __glHwFreeShaderRecord(hw, object->hwRecord);
    object->hwRecord = nullptr;
    return 1;
}

using namespace glsh;

constexpr uint32_t kNone = kGlExtVsNoRegister;

// Usage and usage index of the built-in inputs.
constexpr uint8_t kBuiltinUsage[16][2] = {{0, 0},  {1, 0},  {3, 0}, {10, 0}, {10, 1}, {11, 0}, {18, 0}, {18, 0},
                                          {5, 0},  {5, 1},  {5, 2}, {5, 3},  {5, 4},  {5, 5},  {5, 6},  {5, 7}};

// The state of one translation.
struct Translation {
    __GlContext *gc;
    __GlExtVsState *s;
    __GlExtVsObject *object;
    __GlHwShaderRecord *record;
    TokenWriter w;
    uint32_t constantsUsed;
    uint32_t auxRegister; // kNone until requested
    bool failed;
};

void Declare(Translation &t, uint32_t reg, uint32_t usage, uint32_t index)
{
    const uint32_t tokens[3] = {0x02000000u | kOpDcl, 0x80000000u | (usage & 31) | (index & 15) << 16,
                                Dst(kRegInput, reg)};
    t.w.PutFront(tokens, 3);
}

void Define(Translation &t, uint32_t reg, const float value[4])
{
    uint32_t tokens[6] = {0x05000000u | kOpDef, Dst(kRegConst, reg)};
    std::memcpy(&tokens[2], value, 16);
    t.w.PutFront(tokens, 6);
}

void AllocInputs(Translation &t)
{
    __GlHwShaderRecord *r = t.record;
    for (uint32_t &slot : r->inputMap)
        slot = 0xFFFFFFFFu;
    uint32_t reg = 0, mask = 0;
    auto take = [&](__GlExtVsSymbol &y, uint32_t slot, uint32_t usage, uint32_t index) {
        if (!y.referenced) {
            y.hwRegister = kNone;
            return;
        }
        if (slot >= 32) {
            t.failed = true;
            return;
        }
        mask |= 1u << slot;
        y.hwRegister = reg;
        Declare(t, reg, usage, index);
        r->inputMap[slot] = reg;
        reg += y.registerCount;
        y.referenced = 0;
    };
    for (uint32_t i = 0; i < t.s->builtinCount; i++)
        take(t.s->builtins[i], i, kBuiltinUsage[i][0], kBuiltinUsage[i][1]);
    for (uint32_t i = 0; i < t.s->variantCount; i++) {
        const uint32_t slot = 16 + t.s->variants[i].sourceRegister;
        take(t.s->variants[i], slot, slot == 16 ? 0 : 2, slot - 16);
    }
    t.object->inputMask = mask;
}

// Maps rows of a symbol at hardware register c; false past the registers.
bool MapRows(Translation &t, const __GlExtVsSymbol &y, uint32_t c)
{
    for (uint32_t k = 0; k < y.registerCount; k++) {
        const uint32_t virt = y.sourceRegister + k;
        if (c + k >= 256 || virt >= kGlHwStateSlots)
            return false;
        t.record->binding.stateSlots[virt] = c + k;
    }
    return true;
}

void AllocValues(Translation &t, __GlExtVsSymbol *table, uint32_t count, uint32_t *used, uint32_t &c)
{
    for (uint32_t i = 0; i < count && !t.failed; i++) {
        __GlExtVsSymbol &y = table[i];
        if (y.referenced) {
            y.hwRegister = c;
            for (uint32_t k = 0; k < y.registerCount; k++)
                used[((y.slot + k) & 255) / 32] |= 1u << ((y.slot + k) % 32);
            y.referenced = 0;
        } else {
            y.hwRegister = kNone;
        }
        if (!MapRows(t, y, c))
            t.failed = true;
        c += y.registerCount;
    }
}

// What reading state slot 'slot' asks of the bound-state pass: the mask
// bit of its group, and the light or unit it belongs to.
void NoteDependency(__GlHwStateDependencies &d, uint32_t slot)
{
    auto light = [&](uint32_t n) {
        d.lightsUsed |= 1u << n;
        d.lightCount = n + 1 > d.lightCount ? n + 1 : d.lightCount;
    };
    auto unit = [&](uint32_t u) {
        d.unitsUsed |= uint64_t(1) << u;
        d.unitCount = u + 1 > d.unitCount ? u + 1 : d.unitCount;
    };
    auto form = [](uint32_t from, uint32_t at) { return 1u << ((at - from) / 4 % 4); };
    d.usesTransformState = 1;
    if (slot >= kGlSlotStateMaterial && slot < kGlSlotStateLight) {
        static constexpr uint32_t kBits[10] = {kGlDepFrontAmbient, kGlDepFrontDiffuse,  kGlDepFrontSpecular,
                                               kGlDepFrontEmission, kGlDepFrontShininess, kGlDepBackAmbient,
                                               kGlDepBackDiffuse,  kGlDepBackSpecular,  kGlDepBackEmission,
                                               kGlDepBackShininess};
        d.materialBits |= kBits[slot - kGlSlotStateMaterial];
    } else if (slot >= kGlSlotStateLight && slot < kGlSlotStateLight + 7 * 8) {
        static constexpr uint32_t kBits[6] = {kGlDepLightAmbient,  kGlDepLightDiffuse,     kGlDepLightSpecular,
                                              kGlDepLightPosition, kGlDepLightAttenuation, kGlDepLightSpot};
        const uint32_t n = (slot - kGlSlotStateLight) / 7, p = (slot - kGlSlotStateLight) % 7;
        if (p == 6)
            d.lightExtraBits[n] |= kGlDepLightHalf;
        else
            d.lightBits[n] |= kBits[p];
        light(n);
    } else if (slot == kGlSlotStateModelAmbient) {
        d.materialBits |= kGlDepModelAmbient;
    } else if (slot == kGlSlotStateSceneColour || slot == kGlSlotStateSceneColour + 1) {
        d.miscBits |= slot == kGlSlotStateSceneColour ? kGlDepFrontScene : kGlDepBackScene;
    } else if (slot >= kGlSlotStateLightProduct && slot < kGlSlotStateLightProduct + 48) {
        const uint32_t entry = (slot - kGlSlotStateLightProduct) / 3, p = (slot - kGlSlotStateLightProduct) % 3;
        d.lightExtraBits[entry] |= (1u << p) << (3 * (entry % 2));
        light(entry / 2);
    } else if (slot >= kGlSlotStateTexEnvColour && slot < kGlSlotStateTexEnvColour + 8) {
        d.unitBits[slot - kGlSlotStateTexEnvColour] |= kGlDepTexEnvColour;
        unit(slot - kGlSlotStateTexEnvColour);
    } else if (slot == kGlSlotStateFogColour) {
        d.miscBits |= 0x8; // the extension's own bit for the fog colour
    } else if (slot == kGlSlotStateFogParams) {
        d.miscBits |= kGlDepFogParams;
    } else if (slot >= kGlSlotStateModelview && slot < kGlSlotStateProjection) {
        d.matrixBits |= form(kGlSlotStateModelview, slot);
    } else if (slot >= kGlSlotStateProjection && slot < kGlSlotStateMvp) {
        d.matrixBits |= form(kGlSlotStateProjection, slot) << 16;
    } else if (slot >= kGlSlotStateMvp && slot < kGlSlotStateTextureMatrix) {
        d.matrixBits |= form(kGlSlotStateMvp, slot) << 20;
    } else if (slot >= kGlSlotStateTextureMatrix && slot < kGlSlotStatePalette) {
        const uint32_t u = (slot - kGlSlotStateTextureMatrix) / 16;
        d.textureMatrixBits |= form(kGlSlotStateTextureMatrix, slot) << (4 * u);
    } else if (slot >= kGlSlotStateProgramMatrix && slot < kGlSlotStateTexGen) {
        const uint32_t i = (slot - kGlSlotStateProgramMatrix) / 16;
        d.programMatrixBits[i / 8] |= form(kGlSlotStateProgramMatrix, slot) << (4 * (i % 8));
    } else if (slot >= kGlSlotStateTexGen && slot < kGlSlotStateClipPlane) {
        const uint32_t u = (slot - kGlSlotStateTexGen) / 8;
        d.unitBits[u] |= 0x200u << ((slot - kGlSlotStateTexGen) % 4);
        unit(u);
    } else if (slot >= kGlSlotStateClipPlane && slot < kGlSlotStateClipPlane + 6) {
        d.clipPlanesUsed |= 1u << (slot - kGlSlotStateClipPlane);
    }
}

void AllocConstants(Translation &t)
{
    __GlHwBindingArea &b = t.record->binding;
    for (uint32_t &slot : b.stateSlots)
        slot = 0xFFFFFFFFu;
    std::memset(b.usedInvariants, 0, sizeof b.usedInvariants);
    std::memset(b.usedLocalConstants, 0, sizeof b.usedLocalConstants);
    b.boundStateGroups = 0;
    b.deps = {};
    uint32_t c = 0;
    AllocValues(t, t.s->invariants, t.s->invariantCount, b.usedInvariants, c);
    for (uint32_t i = 0; i < t.s->bindingCount && !t.failed; i++) {
        __GlExtVsSymbol &y = t.s->bindings[i];
        if (!y.referenced) {
            y.hwRegister = kNone;
            continue;
        }
        // Parameters of one register read through different swizzles share it.
        uint32_t shared = kNone;
        for (uint32_t j = 0; j < i; j++)
            if (t.s->bindings[j].sourceRegister == y.sourceRegister && t.s->bindings[j].hwRegister != kNone &&
                !t.s->bindings[j].referenced)
                shared = t.s->bindings[j].hwRegister;
        if (shared != kNone) {
            y.hwRegister = shared;
        } else {
            y.hwRegister = c;
            if (!MapRows(t, y, c))
                t.failed = true;
            c += y.registerCount;
        }
        b.boundStateGroups |= 1u << y.stateGroup;
        for (uint32_t k = 0; k < y.registerCount; k++)
            NoteDependency(b.deps, y.sourceRegister + k);
        y.referenced = 0;
    }
    AllocValues(t, t.object->localConstants, t.object->localConstantCount, b.usedLocalConstants, c);
    t.constantsUsed = c;
    if (c > 256)
        t.failed = true;
}

void AllocTemps(Translation &t)
{
    uint32_t reg = 0;
    for (uint32_t i = 0; i < t.object->localCount; i++) {
        __GlExtVsSymbol &y = t.object->locals[i];
        if (y.referenced) {
            y.hwRegister = reg;
            reg += y.registerCount;
            y.referenced = 0;
        } else {
            y.hwRegister = kNone;
        }
    }
    t.object->localRegisterCount = reg;
}

uint32_t AuxRegister(Translation &t)
{
    if (t.auxRegister == kNone) {
        if (t.constantsUsed >= 256) {
            t.failed = true;
            return 0;
        }
        t.auxRegister = t.constantsUsed++;
        static constexpr float kAux[4] = {0.0f, 0.5f, 1.0f, -1.0f};
        Define(t, t.auxRegister, kAux);
    }
    return t.auxRegister;
}

// The register file of a symbol read as a source.
uint32_t SourceType(const __GlExtVsSymbol &y)
{
    switch (y.storage) {
    case kGlExtVsLocal: return kRegTemp;
    case kGlExtVsVariant:
    case kGlExtVsBuiltin: return kRegInput;
    default: return kRegConst;
    }
}

Operand SrcOf(const __GlExtVsSymbol &y, uint32_t row = 0, uint32_t modifier = 0, int32_t swizzle = -1)
{
    return {Src(SourceType(y), y.hwRegister + row, swizzle < 0 ? y.swizzle : uint32_t(swizzle), modifier)};
}

// A result: a temporary with its mask, or the output's register.
Operand DstOf(const __GlExtVsSymbol &y, uint32_t row = 0, int32_t mask = -1)
{
    if (y.storage == kGlExtVsOutput) {
        const uint32_t k = y.sourceRegister - kGlExtVsFirstOutput;
        const uint32_t m = mask < 0 ? kMaskAll : uint32_t(mask);
        if (k == 0)
            return {Dst(kRegRastOut, kRastPosition, m)};
        if (k <= 2)
            return {Dst(kRegAttrOut, k - 1, m)};
        if (y.sourceRegister == kGlExtVsLastOutput)
            return {Dst(kRegVertexFog, 0, mask < 0 ? kMaskX : m)};
        return {Dst(kRegTexCrdOut, k - 3, m)};
    }
    return {Dst(kRegTemp, y.hwRegister + row, mask < 0 ? y.writeMask : uint32_t(mask))};
}

struct Rec {
    const uint32_t *word;
    __GlExtVsSymbol *res, *a, *b, *c;
};

void Translate(Translation &t, const __GlExtVsInstruction &record)
{
    static constexpr uint8_t kOpcodes[24] = {0, 0, 0, kOpDp4, kOpMul, kOpAdd, kOpMad, kOpFrc, kOpMax, kOpMin, kOpSge,
                                             kOpSlt, 0, 0, 0, kOpExp, kOpLog, 32, kOpRcp, kOpRsq, 0, 33, 0, kOpMov};
    const uint32_t *w = record.word;
    const uint32_t op = w[kGlExtVsWordOp];
    if (op == kGlExtVsOpDefinition) {
        const __GlExtVsSymbol *y = __glLookupExtVsSymbol(t.gc, w[kGlExtVsWordResult]);
        if (y && y->hwRegister != kNone) {
            float value[4];
            std::memcpy(value, &w[kGlExtVsWordArgNames], sizeof value);
            Define(t, y->hwRegister + (w[kGlExtVsWordResultName] & 3), value);
        }
        return;
    }
    __GlExtVsSymbol *res = __glLookupExtVsSymbol(t.gc, w[kGlExtVsWordResult]);
    __GlExtVsSymbol *args[3] = {};
    const uint32_t argCount = w[kGlExtVsWordArgCount];
    for (uint32_t i = 0; i < argCount && i < 3; i++)
        args[i] = __glLookupExtVsSymbol(t.gc, w[kGlExtVsWordArgs + i]);
    if (!res || !args[0] || (argCount > 1 && !args[1]) || (argCount > 2 && !args[2]) || op > kGlExtVsOpExtract) {
        t.failed = true;
        return;
    }
    __GlExtVsSymbol &r = *res, &a = *args[0];
    const uint32_t t1 = t.object->localRegisterCount, t2 = t1 + 1;
    switch (op) {
    case 0: {
        // The index into the address register (a matrix's doubled twice,
        // elements of four registers), then every register of the result
        // read relative to it.
        constexpr uint32_t kMova = 46, kAddressX = 0x30000000u;
        const __GlExtVsSymbol &b = *args[1];
        const Operand address = {Dst(kRegAddress, 0, kMaskX)};
        if (r.dataType == 3) {
            t.w.Op(kOpAdd, R(t1), SrcOf(a), SrcOf(a));
            t.w.Op(kOpAdd, R(t1), T(t1), T(t1));
            t.w.Op(kMova, address, T(t1, kSwzX));
        } else {
            t.w.Op(kMova, address, SrcOf(a));
        }
        for (uint32_t k = 0; k < (r.dataType == 3 ? 4u : 1u); k++) {
            t.w.Put(t.w.Instruction(kOpMov, 3, 0));
            t.w.Put(DstOf(r, k).token);
            t.w.Put(SrcOf(b, k).token | kRelative);
            t.w.Put(kAddressX);
        }
        return;
    }
    case 1: t.w.Op(kOpMov, DstOf(r), SrcOf(a, 0, kSrcNegate)); return;
    case 2: t.w.Op(kOpDp3, DstOf(r, 0, r.dataType == 2 && r.storage == kGlExtVsLocal ? int32_t(kMaskXYZ) : -1), SrcOf(a),
                   SrcOf(*args[1]));
        return;
    case 12:
        t.w.Op(kOpMax, R(t1), SrcOf(a), SrcOf(*args[1]));
        t.w.Op(kOpMin, DstOf(r), T(t1), SrcOf(*args[2]));
        return;
    case 13:
        t.w.Op(kOpFrc, R(t1), SrcOf(a));
        t.w.Op(kOpAdd, DstOf(r), SrcOf(a), T(t1, kSwzXYZW, kSrcNegate));
        return;
    case 14: {
        const uint32_t aux = AuxRegister(t);
        t.w.Op(kOpAdd, R(t1), SrcOf(a), C(aux, kSwzY));
        t.w.Op(kOpFrc, R(t2), T(t1));
        t.w.Op(kOpAdd, DstOf(r), T(t1), T(t2, kSwzXYZW, kSrcNegate));
        return;
    }
    case 20: t.w.Op(kOpAdd, DstOf(r), SrcOf(a), SrcOf(*args[1], 0, kSrcNegate)); return;
    case 22: t.w.Op(kOpM4x4, DstOf(r), SrcOf(*args[1]), SrcOf(a)); return;
    case kGlExtVsOpSwizzle: {
        const uint32_t plain = w[4], negated = w[5], constant = w[6];
        if (plain >> 16 & 15)
            t.w.Op(kOpMov, DstOf(r, 0, int32_t(plain >> 16 & 15)), SrcOf(a, 0, 0, int32_t(plain & 0xFF)));
        if (negated >> 16 & 15)
            t.w.Op(kOpMov, DstOf(r, 0, int32_t(negated >> 16 & 15)),
                   SrcOf(a, 0, kSrcNegate, int32_t(negated & 0xFF)));
        if (constant >> 16 & 15) {
            const uint32_t aux = AuxRegister(t);
            t.w.Op(kOpMov, DstOf(r, 0, int32_t(constant >> 16 & 15)), C(aux, constant & 0xFF));
        }
        return;
    }
    case kGlExtVsOpWriteMask: t.w.Op(kOpMov, DstOf(r, 0, int32_t(w[1] & 15)), SrcOf(a)); return;
    case kGlExtVsOpInsert:
        if (r.dataType == 3)
            t.w.Op(kOpMov, DstOf(r, w[1] & 3), SrcOf(a));
        else
            t.w.Op(kOpMov, DstOf(r, 0, int32_t(1u << (w[1] & 3))), SrcOf(a));
        return;
    case kGlExtVsOpExtract:
        if (r.dataType == 1)
            t.w.Op(kOpMov, DstOf(r, 0, kMaskX), SrcOf(a, 0, 0, int32_t((w[1] & 3) * 0x55)));
        else
            t.w.Op(kOpMov, DstOf(r), SrcOf(a, w[1] & 3));
        return;
    default:
        break;
    }
    const uint32_t opcode = kOpcodes[op];
    if (argCount == 1)
        t.w.Op(opcode, DstOf(r), SrcOf(a));
    else if (argCount == 2)
        t.w.Op(opcode, DstOf(r), SrcOf(a), SrcOf(*args[1]));
    else
        t.w.Op(opcode, DstOf(r), SrcOf(a), SrcOf(*args[1]), SrcOf(*args[2]));
}

} // namespace

uintptr_t __glHwCompileExtVertexShader(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlExtVsState *s = gc->extVertexShader;
    if (!hw || !s)
        return 0;
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    if (!owner.record) {
        __glHwUpdateVertexShaderCode(hw, &owner); // makes the record
        object->hwRecord = owner.record;
    }
    if (!owner.record || !owner.record->tokenBuffer) {
        object->status |= kGlExtVsFailed;
        return 0;
    }
    __glHwResetShaderRecord(hw, &owner);
    Translation t = {gc, s, object, owner.record, __glHwShaderWriter(owner.record), 0, kNone, false};
    AllocInputs(t);
    AllocConstants(t);
    AllocTemps(t);
    for (const __GlExtVsInstruction *r = s->instructions; r < s->writePointer && !t.failed; r++)
        Translate(t, *r);
    const uint32_t version = kVsVersion20;
    t.w.PutFront(&version, 1);
    t.w.Put(kEndToken);
    if (t.failed || !__glHwCloseShaderWriter(owner.record, t.w, &owner)) {
        __glHwResetShaderRecord(hw, &owner);
        object->status |= kGlExtVsFailed;
        return 0;
    }
    owner.record->codeGeneration++;
    __glHwUpdateVertexShaderCode(hw, &owner);
    if (owner.failed) {
        object->status |= kGlExtVsFailed;
        return 0;
    }
    object->status |= kGlExtVsCompiled;
    return 1;
}

void __glHwInstallExtVsProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwExtVsBegin] = HwExtVsBegin;
    s[kGlHwExtVsEnd] = __glHwCompileExtVertexShader;
    s[kGlHwExtVsBind] = HwExtVsBind;
    s[kGlHwExtVsRelease] = HwExtVsRelease;
    s[kGlHwExtVsGenSymbols] = __glHwGenExtSymbols;
    __glHwInstallExtVsBindingProcs(gc);
}
