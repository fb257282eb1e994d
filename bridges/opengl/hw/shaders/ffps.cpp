// The fixed-function pixel shader: declarations, samples and each unit's
// combiner stage, colour sum, fog, the accumulation shaders, and the
// validation that makes the shader of the current description current.
#include "hw/shaders/ffps.h"

#include <cstring>

#include "hw/hw_context.h"
#include "hw/shaders/records.h"

using namespace glsh;

namespace
{

constexpr uint32_t kPartial = 2; // result modifier: partial precision
constexpr uint32_t kSaturatePartial = 3;
constexpr uint32_t kDeclaration = 0x80000000u;
constexpr uint32_t kRunning = 8, kScratch = 9, kScratch2 = 10, kScratch3 = 11;
constexpr uint32_t kSwzXYZX = 0x24;
constexpr uint32_t kUsedV0 = 1, kUsedV1 = 2, kUsedFog = 4;

uint32_t SamplerType(uint32_t cls)
{
    return cls == 3 ? 4 : cls == 4 ? 3 : cls == 5 ? 5 : 2;
}
uint32_t CoordMask(uint32_t size)
{
    return size == 1 ? kMaskX : size == 3 ? kMaskXYZ : size == 4 ? kMaskAll : kMaskXY;
}
uint32_t ShiftOf(uint32_t scale)
{
    return scale == 2 ? 1 : scale == 4 ? 2 : 0;
}
bool IsTemp(uint32_t token)
{
    return (token >> 28 & 7) == kRegTemp && !(token >> 11 & 3);
}

enum class Pass { Rgb, Alpha, Combined };

class StageWriter
{
  public:
    StageWriter(__GlHwFragmentState &fs, TokenWriter &w) : fs_(fs), w_(w) {}

    void Unit(uint32_t u)
    {
        const uint32_t colour = fs_.key.units[u].colorCombiner;
        const uint32_t alpha = fs_.key.units[u].alphaCombiner;
        const uint32_t colourFunc = colour >> kFfCombColourFuncShift & 31;
        const uint32_t alphaFunc = alpha >> kFfCombAlphaFuncShift & 31;
        const uint32_t rgbScale = colour & 7, alphaScale = colour >> 3 & 7;
        const bool combined = colourFunc == alphaFunc && (colour >> 11) == (alpha >> 5 & 0x1FFFFF) &&
                              rgbScale == alphaScale;
        if (combined) {
            Sequence(u, Pass::Combined, colourFunc, colour >> 11, kMaskAll, rgbScale);
        } else {
            const bool rgba = colourFunc == kFfFuncDot3Rgba || colourFunc == kFfFuncDot3RgbaExt;
            Sequence(u, Pass::Rgb, colourFunc, colour >> 11, rgba ? kMaskAll : kMaskXYZ, rgbScale);
            if (!rgba)
                Sequence(u, Pass::Alpha, alphaFunc, alpha >> 5 & 0x1FFFFF, kMaskW, alphaScale);
        }
        fs_.stageWritten = 1;
    }

  private:
    // The source of a 7-bit argument in a pass.
    Operand Source(uint32_t u, uint32_t arg, Pass pass)
    {
        const uint32_t code = arg & 31;
        uint32_t type = kRegTemp, reg = 0;
        switch (code) {
        case kFfSrcPrevious:
            if (fs_.stageWritten) {
                reg = kRunning;
                break;
            }
            [[fallthrough]];
        case kFfSrcPrimary:
        default:
            type = kRegInput;
            fs_.inputsUsed |= kUsedV0;
            break;
        case kFfSrcTexture: reg = u; break;
        case kFfSrcSecondary:
            type = kRegInput;
            reg = 1;
            fs_.inputsUsed |= kUsedV1;
            break;
        case kFfSrcScratch: reg = kScratch; break;
        case kFfSrcConstant:
            type = kRegConst;
            reg = 2 + u;
            break;
        case kFfSrcZero:
            type = kRegConst;
            reg = 1;
            break;
        case kFfSrcOne:
            type = kRegConst;
            reg = 0;
            break;
        }
        if (code >= kFfSrcTexture0 && code < kFfSrcTexture0 + 8)
            reg = code - kFfSrcTexture0;
        const bool alphaBit = pass != Pass::Alpha && (arg & kFfArgAlpha);
        uint32_t swz = kSwzXYZW;
        if (code == kFfSrcZero)
            swz = kSwzX;
        else if (code == kFfSrcOne)
            swz = kSwzY;
        else if (alphaBit && pass == Pass::Rgb)
            swz = kSwzW;
        else if (pass == Pass::Rgb)
            swz = kSwzXYZX;
        else if (pass == Pass::Alpha)
            swz = kSwzW;
        return {Src(type, reg, swz, arg & kFfArgOneMinus ? uint32_t(kSrcComplement) : 0u)};
    }

    void Sequence(uint32_t u, Pass pass, uint32_t func, uint32_t inputs, uint32_t m, uint32_t scale)
    {
        const bool sat = fs_.key.stageControl & kFfPsSaturate;
        const Operand d = {Dst(kRegTemp, kRunning, m, sat ? kSaturatePartial : kPartial, ShiftOf(scale))};
        const Operand plain = {Dst(kRegTemp, kRunning, m, kPartial)};
        const Operand satOnly = {Dst(kRegTemp, kRunning, m, sat ? kSaturatePartial : kPartial)};
        auto arg = [&](uint32_t i) { return Source(u, inputs >> (7 * i) & 0x7F, pass); };
        const Operand half = C(0, kSwzX);
        switch (func) {
        case kFfFuncReplace: w_.Op(kOpMov, d, arg(0)); break;
        case kFfFuncModulate: w_.Op(kOpMul, d, arg(0), arg(1)); break;
        case kFfFuncAdd: w_.Op(kOpAdd, d, arg(0), arg(1)); break;
        case kFfFuncAddSigned:
            w_.Op(kOpAdd, plain, arg(0), arg(1));
            w_.Op(kOpSub, d, T(kRunning), half);
            break;
        case kFfFuncSubtract: w_.Op(kOpSub, d, arg(0), arg(1)); break;
        case kFfFuncDecal: {
            const Operand a0 = arg(0), a1 = arg(1);
            const Operand a1Plain = {(a1.token & ~(0xFFu << 16) & ~(0xFu << 24)) | kSwzXYZW << 16};
            w_.Op(kOpSub, Operand{Dst(kRegTemp, kScratch2, m, kPartial)}, a0, a1);
            if (IsTemp(a0.token) && IsTemp(a1.token)) {
                w_.Op(kOpMul, Operand{Dst(kRegTemp, kScratch2, m, kPartial)}, T(kScratch2), T(u, kSwzW));
                w_.Op(kOpAdd, satOnly, T(kScratch2), a1Plain);
            } else {
                w_.Op(kOpMad, satOnly, T(kScratch2), T(u, kSwzW), a1Plain);
            }
            break;
        }
        case kFfFuncDot3Rgb:
        case kFfFuncDot3RgbExt:
        case kFfFuncDot3Rgba:
        case kFfFuncDot3RgbaExt: {
            const bool rgba = func == kFfFuncDot3Rgba || func == kFfFuncDot3RgbaExt;
            const bool ext = func == kFfFuncDot3RgbExt || func == kFfFuncDot3RgbaExt;
            const uint32_t mask = rgba ? kMaskAll : kMaskXYZ;
            w_.Op(kOpSub, Operand{Dst(kRegTemp, kScratch2, kMaskXYZ, kPartial)}, arg(0), half);
            w_.Op(kOpSub, Operand{Dst(kRegTemp, kScratch3, kMaskXYZ, kPartial)}, arg(1), half);
            w_.Op(kOpDp3, Operand{Dst(kRegTemp, kScratch2, mask, kPartial)}, T(kScratch2), T(kScratch3));
            w_.Op(kOpMul,
                  Operand{Dst(kRegTemp, kRunning, mask, sat ? kSaturatePartial : kPartial, ext ? 0 : ShiftOf(scale))},
                  T(kScratch2), C(0, kSwzW));
            break;
        }
        case kFfFuncModulateAdd: w_.Op(kOpMad, d, arg(2), arg(0), arg(1)); break;
        case kFfFuncModulateSignedAdd:
            w_.Op(kOpMad, plain, arg(2), arg(0), arg(1));
            w_.Op(kOpSub, d, T(kRunning), half);
            break;
        case kFfFuncModulateSubtract: {
            Operand a1 = arg(1);
            if ((a1.token >> 24 & 15) == kSrcComplement) {
                // -(1 - x) has no single modifier: 1 - x goes through r10.
                w_.Op(kOpMov, Operand{Dst(kRegTemp, kScratch2, m, kPartial)}, a1);
                a1 = T(kScratch2, kSwzXYZW, kSrcNegate);
            } else {
                a1.token |= kSrcNegate << 24;
            }
            w_.Op(kOpMad, d, arg(2), arg(0), a1);
            break;
        }
        case kFfFuncInterpolate: {
            const Operand a0 = arg(0), a1 = arg(1), a2 = arg(2);
            if (IsTemp(a0.token) && IsTemp(a1.token) && IsTemp(a2.token)) {
                const Operand s = {Dst(kRegTemp, kScratch2, m, kPartial)};
                w_.Op(kOpSub, s, a0, a1);
                w_.Op(kOpMul, s, T(kScratch2), a2);
                w_.Op(kOpAdd, d, T(kScratch2), a1);
            } else {
                w_.Op(kOpLrp, d, a2, a0, a1);
            }
            break;
        }
        default: break; // no sequence: r8 keeps these components
        }
    }

    __GlHwFragmentState &fs_;
    TokenWriter &w_;
};

void DeclareInput(TokenWriter &w, uint32_t type, uint32_t reg, uint32_t mask)
{
    w.OpWords(kOpDcl, kDeclaration, {Dst(type, reg, mask, kPartial)});
}

} // namespace

void __glHwBuildFragmentShader(__GlHwContext *hw, TokenWriter *writer)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    TokenWriter &w = *writer;
    const __GlFfFragmentKey &k = fs.key;
    auto cls = [&](uint32_t u) { return k.stageControl >> (3 * u) & 7; };
    auto size = [&](uint32_t u) { return k.texCoordSizes >> (3 * u) & 7; };
    for (uint32_t u = 0; u < kGlFfPsUnits; u++) {
        if (!cls(u))
            continue;
        DeclareInput(w, kRegAddress, u, CoordMask(size(u)));
        w.OpWords(kOpDcl, kDeclaration | SamplerType(cls(u)) << 27, {Dst(kRegSampler, u, kMaskAll, kPartial)});
    }
    for (uint32_t u = 0; u < kGlFfPsUnits; u++) {
        if (!cls(u))
            continue;
        const Operand dst = {Dst(kRegTemp, u, kMaskAll, kPartial)};
        const Operand coord = {Src(kRegAddress, u)};
        const Operand sampler = {Src(kRegSampler, u)};
        const bool shadow = k.units[u].alphaCombiner & kFfCombShadowCompare;
        if (!shadow) {
            w.Op(kOpTex | (size(u) == 4 ? 1u << 16 : 0u), dst, coord, sampler);
        } else if (size(u) != 4) {
            w.Op(kOpTexCompare, dst, coord, coord, sampler, Operand{Src(kRegAddress, u, kSwzZ)});
        } else {
            w.Op(kOpRcp, R(kScratch), Operand{Src(kRegAddress, u, kSwzW)});
            w.Op(kOpMul, R(kScratch), T(kScratch), coord);
            w.Op(kOpTexCompare, dst, T(kScratch), coord, sampler, T(kScratch, kSwzZ));
        }
    }
    StageWriter stages(fs, w);
    for (uint32_t u = 0; u < kGlFfPsUnits; u++)
        if (cls(u))
            stages.Unit(u);
}

void __glHwEmitFogBlend(__GlHwContext *hw, TokenWriter *writer, uint32_t *result)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    TokenWriter &w = *writer;
    const Operand f = {Src(kRegPixelFog, 0, kSwzX)};
    const uint32_t mode = fs.key.stageControl >> kFfPsFogShift & 3;
    const Operand factor = {Dst(kRegTemp, kScratch, kMaskZ, kDstSaturate)};
    if (mode == 1) {
        w.Op(kOpMad, factor, Operand{Src(kRegConst, 11, kSwzW, kSrcNegate)}, f, C(11, kSwzY));
    } else if (mode == 2) {
        w.Op(kOpMul, R(kScratch, kMaskW), f, C(11, kSwzZ));
        w.Op(kOpExp, factor, T(kScratch, kSwzW));
    } else if (mode == 3) {
        w.Op(kOpMul, R(kScratch, kMaskW), f, f);
        w.Op(kOpMul, R(kScratch, kMaskW), T(kScratch, kSwzW), C(11, kSwzX));
        w.Op(kOpExp, factor, T(kScratch, kSwzW));
    }
    const Operand in = {*result};
    w.Op(kOpMov, R(kRunning, kMaskW), in);
    w.Op(kOpMul, R(kRunning, kMaskXYZ), T(kScratch, kSwzZ), in);
    w.Op(kOpMad, R(kRunning, kMaskXYZ), T(kScratch, kSwzZ, kSrcComplement), C(10), T(kRunning));
    fs.inputsUsed |= kUsedFog;
    *result = Src(kRegTemp, kRunning);
}

void __glHwBuildAccumShader(TokenWriter *writer, __GlHwFragmentState *fs)
{
    TokenWriter &w = *writer;
    const uint32_t op = fs->accumOp;
    const Operand out = {Dst(kRegColorOut, 0, kMaskAll, kPartial)};
    const Operand out2 = {Dst(kRegColorOut, 0, kMaskAll, kSaturatePartial)};
    const Operand r0 = T(0), r1 = T(1), value = C(11, kSwzX);
    auto sample = [&](uint32_t u) {
        w.Op(kOpTex, Operand{Dst(kRegTemp, u, kMaskAll, kPartial)}, Operand{Src(kRegAddress, u)},
             Operand{Src(kRegSampler, u)});
    };
    w.Put(kPsVersion20);
    if (op >= 1 && op <= 5) {
        DeclareInput(w, kRegAddress, 0, kMaskXY);
        DeclareInput(w, kRegAddress, 1, kMaskXY);
        for (uint32_t s = 0; s < 2; s++)
            w.OpWords(kOpDcl, kDeclaration | 2u << 27, {Dst(kRegSampler, s, kMaskAll, kPartial)});
        sample(0);
        sample(1);
        switch (op) {
        case 1: w.Op(kOpMad, out, r1, value, r0); break;
        case 2: w.Op(kOpMul, out, r1, value); break;
        case 3: w.Op(kOpMul, out, r0, value); break;
        case 4: w.Op(kOpAdd, out, r0, value); break;
        default: w.Op(kOpMul, out2, r0, value); break;
        }
    } else if ((op & 7) == 0 && (op >> 3 & 3) == 1) {
        DeclareInput(w, kRegAddress, 0, kMaskXY);
        w.OpWords(kOpDcl, kDeclaration | 2u << 27, {Dst(kRegSampler, 0, kMaskAll, kPartial)});
        sample(0);
        w.Op(kOpMov, out, r0);
    }
    w.Put(kEndToken);
}

bool __glHwWriteFragmentShader(__GlHwContext *hw, uint32_t **first, uint32_t *count)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    // The buffer is cleared before each build: only what the last stream
    // reached is not zero already.
    std::memset(fs.codeBuffer, 0, fs.streamEnd < kGlFfPsBufferBytes ? fs.streamEnd : kGlFfPsBufferBytes);
    fs.stageWritten = 0;
    fs.inputsUsed = 0;
    uint32_t *buffer = fs.codeBuffer;
    uint32_t *body = buffer + kGlFfPsFrontBytes / 4;
    TokenWriter w(buffer, body, buffer + kGlFfPsBufferBytes / 4, true);
    if (fs.accumMode) {
        TokenWriter whole(buffer, buffer, buffer + kGlFfPsBufferBytes / 4, true);
        __glHwBuildAccumShader(&whole, &fs);
        fs.streamEnd = uint32_t(whole.Write() - buffer) * 4;
        *first = whole.Start();
        *count = whole.TokenCount();
        return !whole.Failed();
    }
    // The bitmap pass samples the mask on unit 7 (declared ahead of the
    // units' own declarations).
    constexpr uint32_t kMaskUnit = 7;
    const bool bitmap = (fs.key.stageControl & kFfPsBitmapPass) != 0;
    if (bitmap) {
        DeclareInput(w, kRegAddress, kMaskUnit, kMaskXY);
        w.OpWords(kOpDcl, kDeclaration | 2u << 27, {Dst(kRegSampler, kMaskUnit, kMaskAll, kPartial)});
    }
    uint32_t result;
    if (fs.key.stageControl & kFfPsClassMask) {
        __glHwBuildFragmentShader(hw, &w);
        result = Src(kRegTemp, kRunning);
    } else {
        result = Src(kRegInput, 0);
        fs.inputsUsed |= kUsedV0;
    }
    if (fs.key.stageControl & kFfPsColourSum) {
        fs.inputsUsed |= kUsedV1;
        const bool sat = fs.key.stageControl & kFfPsSaturate;
        w.Op(kOpAdd, Operand{Dst(kRegTemp, kRunning, kMaskXYZ, sat ? kSaturatePartial : kPartial)}, Operand{result},
             V(1));
        w.Op(kOpMov, Operand{Dst(kRegTemp, kRunning, kMaskW, kPartial)}, Operand{result});
        result = Src(kRegTemp, kRunning);
    }
    if (bitmap) {
        // Discarded where the mask byte is clear: its value less one half.
        w.Op(kOpTex, Operand{Dst(kRegTemp, kScratch3, kMaskAll, kPartial)}, Operand{Src(kRegAddress, kMaskUnit)},
             Operand{Src(kRegSampler, kMaskUnit)});
        w.Op(kOpAdd, R(kScratch3), T(kScratch3, kSwzX), Operand{Src(kRegConst, 0, kSwzX, kSrcNegate)});
        w.Op(kOpTexKill, R(kScratch3));
    }
    if (fs.key.stageControl >> kFfPsFogShift & 3)
        __glHwEmitFogBlend(hw, &w, &result);
    w.Op(kOpMov, Operand{Dst(kRegColorOut, 0, kMaskAll, kPartial)}, Operand{result});
    w.Put(kEndToken);
    // In front, nearest the body first: v0, v1, the fog input, the version.
    const uint32_t dcl = w.Instruction(kOpDcl, 2, 0);
    if (fs.inputsUsed & kUsedV0) {
        const uint32_t t[3] = {dcl, kDeclaration, Dst(kRegInput, 0, kMaskAll, kPartial)};
        w.PutFront(t, 3);
    }
    if (fs.inputsUsed & kUsedV1) {
        const uint32_t t[3] = {dcl, kDeclaration, Dst(kRegInput, 1, kMaskAll, kPartial)};
        w.PutFront(t, 3);
    }
    if (fs.inputsUsed & kUsedFog) {
        const uint32_t t[3] = {dcl, kDeclaration, Dst(kRegPixelFog, 0, kMaskAll, kPartial)};
        w.PutFront(t, 3);
    }
    const uint32_t version = kPsVersion20;
    w.PutFront(&version, 1);
    fs.streamEnd = uint32_t(w.Write() - buffer) * 4;
    *first = w.Start();
    *count = w.TokenCount();
    return !w.Failed();
}

bool __glHwValidateFragmentShader(__GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    __GlFfFragmentCacheEntry *current = fs.currentEntry;
    if (current) {
        if (!fs.accumMode && std::memcmp(&current->key, &fs.key, 19 * 4) == 0) {
            fs.currentProgram = current->shader;
            fs.shaderDirty = 0;
            return true;
        }
        if (fs.accumMode && current->accumOp == fs.accumOp && current->key.stageControl == 0xFFFFFFFFu) {
            fs.currentProgram = current->shader;
            fs.shaderDirty = 0;
            return true;
        }
    }
    __GlFfFragmentCacheEntry *entry = nullptr;
    if (__glHwLookupFragmentShader(hw, &fs, &entry)) {
        fs.currentProgram = entry->shader;
        fs.shaderDirty = 0;
        return true;
    }
    uint32_t *first = nullptr, count = 0;
    bool ok = __glHwWriteFragmentShader(hw, &first, &count);
    if (ok && glDriverOptions.ffShaderCache) {
        entry->code = static_cast<uint32_t *>(hw->os.allocateArray(nullptr, count, 4));
        if (entry->code) {
            std::memcpy(entry->code, first, count * 4);
            entry->codeBytes = count * 4;
        }
    }
    ok = ok && __glHwUploadPixelProgram(hw, first, count, &entry->shader);
    fs.buildCounter--;
    if (!ok) {
        // Nothing half-built is drawn with: the entry goes back to the pool
        // and the next validation builds again.
        __glHwFreeFragmentEntry(&fs, hw, entry);
        fs.currentProgram = nullptr;
        return false;
    }
    fs.currentProgram = entry->shader;
    fs.shaderDirty = 0;
    return true;
}
