// The lighting part of the fixed-function vertex shader: the base colour,
// each light of each group (unrolled up to four lights, else one loop over
// relative-addressed constants), the specular sum and the colour outputs,
// for the front face and, for two-sided lighting, the back face.
#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"

using namespace glsh;

namespace
{

// The registers of one face.
struct FaceRegisters {
    uint32_t emissionWithAmbient, emissionTerm, base, shininess, diffuseAlpha;
    uint32_t ambientProducts, diffuseProducts, specularProducts;
    uint32_t primaryOut, secondaryOut;
};
constexpr FaceRegisters kFront = {21, 24, 25, 23, 19, 66, 74, 82, 0, 1};
constexpr FaceRegisters kBack = {28, 31, 32, 30, 26, 90, 98, 106, 2, 3};

enum : uint32_t {
    kCLitHalfOne = 18,
    kCSceneAmbient = 33,
    kCLightPosition = 34,
    kCAttenuation = 42,
    kCSpot = 50,
    kCHalfVector = 58,
    kCLightAmbient = 114,
    kCLightDiffuse = 122,
    kCLightSpecular = 130,
};


// A light's constant: absolute, or c[aL.x + base + first] in a loop.
struct LightRef {
    uint32_t light; // group order number (the first of the group in a loop)
    bool looped;
    Operand At(uint32_t base, uint32_t swz = kSwzXYZW, uint32_t mod = 0) const
    {
        return {Src(kRegConst, base + light, swz, mod), looped};
    }
};

class LightingWriter
{
  public:
    LightingWriter(const __GlFfVsState &s, TokenWriter &w) : s_(s), w_(w)
    {
        const uint32_t colour = s.sources[kFfAttrColour];
        colour_ = colour & kFfFromConstant ? Src(kRegConst, colour & 0xFFF) : Src(kRegInput, colour);
    }

    void Face(const FaceRegisters &f, uint32_t material, bool back)
    {
        const __GlFfVsKey &k = s_.key;
        const bool single = k.key0 & kFfKey0SingleColour;
        const uint32_t normalMod = back ? uint32_t(kSrcNegate) : 0u;
        // Base colour.
        if (material == 1 || material == 3) {
            w_.Op(kOpMul, R(3), Colour(), C(kCSceneAmbient));
            w_.Op(kOpAdd, R(3), C(f.emissionWithAmbient), T(3));
        } else if (material == 4) {
            w_.Op(kOpAdd, R(3), Colour(), C(f.emissionTerm));
        } else {
            w_.Op(kOpMov, R(3), C(f.base));
        }
        if (s_.specularLights)
            w_.Op(kOpMov, R(4), C(kCLitHalfOne, single ? uint32_t(kSwzX) : Swizzle(0, 0, 0, 2)));
        uint32_t first = 0, loop = 0;
        for (uint32_t g = 0; g < 8; g++) {
            const uint32_t n = __glFfLightCount(k, g);
            if (n > 4) {
                w_.Op(kOpLoop, Operand{Src(kRegLoop, 0)}, Operand{Src(kRegConstInt, loop++)});
                Body(f, g, {first, true}, material, normalMod);
                w_.Op(kOpEndLoop);
            } else {
                for (uint32_t i = 0; i < n; i++)
                    Body(f, g, {first + i, false}, material, normalMod);
            }
            first += n;
        }
        // Alpha and outputs.
        if (material == 2 || material == 3)
            w_.Op(kOpMov, R(3, kMaskW), Colour(kSwzW));
        else
            w_.Op(kOpMov, R(3, kMaskW), C(f.diffuseAlpha, kSwzW));
        const Operand secondary = {Dst(kRegAttrOut, f.secondaryOut, kMaskAll, kDstSaturate)};
        if (s_.specularLights && !single)
            w_.Op(kOpMov, secondary, T(4));
        else if (!s_.specularLights && !single)
            w_.Op(kOpMov, Operand{Dst(kRegAttrOut, f.secondaryOut)}, C(kCLitHalfOne, Swizzle(0, 0, 0, 2)));
        const Operand primary = {Dst(kRegAttrOut, f.primaryOut, kMaskAll, kDstSaturate)};
        if (single && s_.specularLights)
            w_.Op(kOpAdd, primary, T(3), T(4));
        else
            w_.Op(kOpMov, primary, T(3));
    }

  private:
    Operand Colour(uint32_t swz = kSwzXYZW) const { return {(colour_ & ~(0xFFu << 16)) | swz << 16}; }

    void Body(const FaceRegisters &f, uint32_t group, LightRef l, uint32_t material, uint32_t normalMod)
    {
        const __GlFfVsKey &k = s_.key;
        const bool positional = group & kFfGroupPositional;
        const bool spot = group & kFfGroupSpot;
        const bool specular = group & kFfGroupSpecular;
        const Operand normal = T(0, kSwzXYZW, normalMod);
        // The light vector, and for positional lights 1 / attenuation in r0.w.
        if (!positional) {
            w_.Op(kOpMov, R(2, kMaskXYZ), l.At(kCLightPosition));
        } else {
            w_.Op(kOpAdd, R(2), l.At(kCLightPosition), T(1, kSwzXYZW, kSrcNegate));
            w_.Op(kOpDp3, R(5, kMaskY | kMaskZ), T(2), T(2));
            w_.Op(kOpRsq, R(6, kMaskY | kMaskW), T(5, kSwzY));
            w_.Op(kOpDst, R(5), T(5), T(6));
            w_.Op(kOpDp3, R(6, kMaskW), T(5), l.At(kCAttenuation));
            w_.Op(kOpMul, R(2, kMaskXYZ), T(2), T(5, kSwzW));
            w_.Op(kOpRcp, R(0, kMaskW), T(6, kSwzW));
        }
        if (spot) {
            w_.Op(kOpDp3, R(5, kMaskY), T(2, kSwzXYZW, kSrcNegate), l.At(kCSpot));
            w_.Op(kOpAdd, R(5, kMaskX), T(5, kSwzY), l.At(kCSpot, kSwzW, kSrcNegate));
            w_.Op(kOpMov, R(5, kMaskW), l.At(kCAttenuation, kSwzW));
            w_.Op(kOpSpotLit, R(5, kMaskZ), T(5));
            if (positional)
                w_.Op(kOpMul, R(0, kMaskW), T(0, kSwzW), T(5, kSwzZ));
            else
                w_.Op(kOpMov, R(0, kMaskW), T(5, kSwzZ));
        }
        if (!specular) {
            w_.Op(kOpDp3, R(2, kMaskX), T(2), normal);
            w_.Op(kOpMax, R(2, kMaskY), T(2, kSwzX), C(kCLitHalfOne, kSwzX));
        } else {
            if (k.key0 & kFfKey0LocalViewer) {
                w_.Op(kOpDp3, R(6, kMaskY | kMaskZ), T(1), T(1));
                w_.Op(kOpRsq, R(5, kMaskY | kMaskW), T(6, kSwzY));
                w_.Op(kOpDst, R(5), T(6), T(5));
                w_.Op(kOpMad, R(6, kMaskXYZ), T(1, kSwzXYZW, kSrcNegate), T(5, kSwzW), T(2));
                HalfFromR6();
            } else if (!positional) {
                w_.Op(kOpMov, R(5, kMaskXYZ), l.At(kCHalfVector));
            } else {
                w_.Op(kOpAdd, R(6, kMaskXYZ), T(2), C(kCLitHalfOne, Swizzle(0, 0, 2, 0)));
                HalfFromR6();
            }
            w_.Op(kOpDp3, R(2, kMaskX), T(2), normal);
            w_.Op(kOpDp3, R(2, kMaskY), T(5), normal);
            w_.Op(kOpMov, R(2, kMaskW), C(f.shininess, kSwzX));
            w_.Op(kOpLit, R(2), T(2));
        }
        // Ambient and diffuse into r5.
        const Operand diffuseFactor = T(2, kSwzY);
        switch (material) {
        case 1:
            w_.Op(kOpMul, R(5), Colour(), l.At(kCLightAmbient));
            w_.Op(kOpMad, R(5), l.At(f.diffuseProducts), diffuseFactor, T(5));
            break;
        case 2:
            w_.Op(kOpMov, R(5), l.At(f.ambientProducts));
            w_.Op(kOpMul, R(6), Colour(), l.At(kCLightDiffuse));
            w_.Op(kOpMad, R(5), T(6), diffuseFactor, T(5));
            break;
        case 3:
            w_.Op(kOpMul, R(5), Colour(), l.At(kCLightAmbient));
            w_.Op(kOpMul, R(6), Colour(), l.At(kCLightDiffuse));
            w_.Op(kOpMad, R(5), T(6), diffuseFactor, T(5));
            break;
        case 5:
            w_.Op(kOpMov, R(5), l.At(f.ambientProducts));
            w_.Op(kOpMad, R(5), l.At(f.diffuseProducts), diffuseFactor, T(5));
            break;
        default:
            w_.Op(kOpMul, R(5), diffuseFactor, l.At(f.diffuseProducts));
            w_.Op(kOpAdd, R(5), T(5), l.At(f.ambientProducts));
            break;
        }
        const bool attenuated = positional || spot;
        if (attenuated)
            w_.Op(kOpMad, R(3), T(5), T(0, kSwzW), T(3));
        else
            w_.Op(kOpAdd, R(3), T(5), T(3));
        if (specular) {
            if (material == 5) {
                w_.Op(kOpMul, R(6), Colour(), l.At(kCLightSpecular));
                w_.Op(kOpMul, R(6), T(6), T(2, kSwzZ));
            } else {
                w_.Op(kOpMul, R(6), l.At(f.specularProducts), T(2, kSwzZ));
            }
            if (attenuated)
                w_.Op(kOpMad, R(4, kMaskXYZ), T(6), T(0, kSwzW), T(4));
            else
                w_.Op(kOpAdd, R(4, kMaskXYZ), T(6), T(4));
        }
    }

    // Normalises r6.xyz into r5.xyz (the half vector).
    void HalfFromR6()
    {
        w_.Op(kOpDp3, R(5, kMaskW), T(6), T(6));
        w_.Op(kOpRsq, R(5, kMaskW), T(5, kSwzW));
        w_.Op(kOpMul, R(5, kMaskXYZ), T(6), T(5, kSwzW));
    }

    const __GlFfVsState &s_;
    TokenWriter &w_;
    uint32_t colour_;
};

} // namespace

void __glHwGenFixedFunctionVsPart(__GlHwContext *hw, TokenWriter *writer)
{
    const __GlFfVsState &s = hw->shaderState.ffVs;
    const uint32_t key0 = s.key.key0;
    LightingWriter lighting(s, *writer);
    if (key0 & kFfKey0LitColour)
        lighting.Face(kFront, key0 >> 18 & 7, false);
    if (key0 & kFfKey0TwoSided)
        lighting.Face(kBack, key0 >> 21 & 7, true);
}
