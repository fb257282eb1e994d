// The fixed-function vertex shader of a key: declarations, transform,
// normal, point size, fog, texture coordinates and colours (lighting is
// ffvs_lighting.cpp), the entry's maps and sizes, and the compile.
#include "hw/shaders/ffvs.h"

#include <cstring>

#include "hw/hw_context.h"
#include "hw/shaders/records.h"

using namespace glsh;

// While this is null, the lighting code comes from __glHwGenFixedFunctionVsPart; a procedure set
// here replaces it.
__GlFfVsPartProc __glHwFfVsPartProc = nullptr;

namespace
{

// Derived values the shader computes.
enum : uint32_t {
    // These bits decide what the transform step leaves in temporaries for later steps: the eye
    // position in r1.xyz, its w in r1.w, the normal in r0.xyz, and the fog depth in r1.z.
    kNeedEyePosition = 1,
    kNeedEyeW = 2,
    kNeedNormal = 4,
    kNeedZOverW = 8,
};

// Constant registers of the transform and texture stages.
enum : uint32_t {
    // The matrix at c4 takes four consecutive registers, one per result component, so its z and w
    // rows can be used alone as c6 and c7.
    kCModelView = 4,
    kCModelViewZ = 6,
    kCModelViewW = 7,
    kCMvp = 8,
    kCNormalMatrix = 12,
    kCPointSize = 16,
    kCPointAttenuation = 17,
    kCHalfOne = 18,
    kCEyePlanes = 138,
    kCObjectPlanes = 170,
    kCTexMatrix = 204,
    kCNormal = 237,
    kCColour = 238,
    kCSecondary = 239,
    kCTexCoord = 240,
    kCDepthOffset = 244,
};

constexpr uint32_t kTexOutputBit = 13; // key5: unit u output
constexpr uint32_t kTexConstBit = 28;  // key5: unit u (0-3) from c240 + u

// A texgen field has 11 bits: three each for s, t and r, and two for q. Field 0x209 reads as mode
// 1 for s, t and q and mode 0 for r. Values beyond the normal map mode count as no generation.
uint32_t CoordMode(uint32_t field, uint32_t c)
{
    const uint32_t mode = c < 3 ? field >> (3 * c) & 7 : field >> 9 & 3;
    return mode <= kFfGenNormalMap ? mode : kFfGenNone;
}


// A source of an attribute: its input register or its constant.
Operand Attr(uint32_t source, uint32_t swz = kSwzXYZW)
{
    // The low 12 bits of a constant source are its register number; an input source is the
    // register number itself.
    return source & kFfFromConstant ? C(source & 0xFFF, swz) : V(source, swz);
}

void Declare(TokenWriter &w, uint32_t usage, uint32_t index, uint32_t reg, uint32_t mask = kMaskAll)
{
    // Bit 31 marks the word as a parameter token; the usage sits in the low bits and its index
    // starts at bit 16.
    w.OpWords(kOpDcl, 0x80000000u | usage | index << 16, {Dst(kRegInput, reg, mask)});
}

// The reflection vector of the eye position about the normal into r2.xyz.
void Reflection(TokenWriter &w)
{
    // With d the eye distance, r4.yz gets d*d and r5.yw gets 1/d, so dst yields r4 = (1, d, d*d,
    // 1/d). The same three instructions serve point attenuation and radial fog. This needs r1 and
    // r0 ready and overwrites r2, r4 and r5.
    w.Op(kOpDp3, R(4, kMaskY | kMaskZ), T(1), T(1));
    w.Op(kOpRsq, R(5, kMaskY | kMaskW), T(4, kSwzY));
    w.Op(kOpDst, R(4), T(4), T(5));
    w.Op(kOpMul, R(2, kMaskXYZ), T(1), T(4, kSwzW));
    w.Op(kOpDp3, R(2, kMaskW), T(2), T(0));
    w.Op(kOpAdd, R(2, kMaskW), T(2, kSwzW), T(2, kSwzW));
    // This is u - 2(u.n)n for the unit eye vector u. With u = (0,0,-1) and n = (0,0,1) the doubled
    // dot product is -2 and the result is (0,0,1).
    w.Op(kOpMad, R(2, kMaskXYZ), T(2, kSwzW, kSrcNegate), T(0), T(2));
}

// Write mask of a component count: 1-3 the first components, else all.
uint32_t SizeMask(uint32_t size)
{
    // A size of 2 gives mask 3, which is xy; 0 and anything above 3 give all four components.
    return size >= 1 && size <= 3 ? (1u << size) - 1 : kMaskAll;
}
uint32_t MaskSize(uint32_t mask)
{
    switch (mask) {
    case kMaskX: return 1;
    case kMaskXY: return 2;
    case kMaskXYZ: return 3;
    case kMaskAll: return 4;
    default: return 0;
    }
}

// Emits the whole shader in one pass. The needs are worked out first because they decide which
// inputs are declared and which temporaries the transform fills. Besides the tokens it leaves the
// input map in the entry and the sources, needs and coordinate sizes in the state.
void GenerateFromKey(__GlHwContext *hw, __GlFfVsState &s, __GlFfVsCacheEntry *entry, TokenWriter &w)
{
    const __GlFfVsKey &k = s.key;
    const bool constants = !s.noConstantAttributes;
    const bool lighting = k.key0 & kFfKey0Lighting;
    uint32_t lights = 0;
    uint32_t positional = 0;
    // The group number is itself a set of property bits, so testing g against a group flag tells
    // whether its lights are positional.
    for (uint32_t g = 0; g < 8; g++) {
        lights += __glFfLightCount(k, g);
        if (g & kFfGroupPositional)
            positional += __glFfLightCount(k, g);
    }
    const bool litColours = lighting && (k.key0 & (kFfKey0LitColour | kFfKey0TwoSided));
    const uint32_t frontMaterial = k.key0 >> 18 & 7, backMaterial = k.key0 >> 21 & 7;
    // Material selections 1 to 5 make lighting read the vertex colour, so it must be declared. The
    // back selection counts only with two-sided lighting.
    const bool materialColour = (frontMaterial >= 1 && frontMaterial <= 5) ||
                                ((k.key0 & kFfKey0TwoSided) && backMaterial >= 1 && backMaterial <= 5);
    // 0 is no fog, 1 the fog attribute, 2 a depth taken from r1.z, and 3 the radial eye distance.
    const uint32_t fogSource = k.key0 & kFfKey0Fog ? k.key0 >> 28 & 3 : 0;
    const bool pointSize = k.key1 & kFfKey1PointSize;
    const bool attenuation = pointSize && (k.key1 & kFfKey1PointAttenuation);

    // 3. What the shader must compute.
    uint32_t needs = 0;
    bool eyeLinear = false;
    for (uint32_t u = 0; u < 8; u++) {
        if (!(k.key5 >> (kTexOutputBit + u) & 1))
            continue;
        const uint32_t field = __glFfTexGenField(k, u);
        for (uint32_t c = 0; c < 4; c++) {
            const uint32_t mode = CoordMode(field, c);
            if (mode == kFfGenSphereMap || mode == kFfGenReflectionMap)
                needs |= kNeedEyePosition | kNeedNormal;
            else if (mode == kFfGenNormalMap)
                needs |= kNeedNormal;
            else if (mode == kFfGenEyeLinear)
                eyeLinear = true;
        }
    }
    // An eye plane is a four-component dot product, so w is needed as well as xyz.
    if (eyeLinear)
        needs |= kNeedEyePosition | kNeedEyeW;
    if (fogSource == 2)
        needs |= kNeedZOverW;
    if (fogSource == 3 || attenuation)
        needs |= kNeedEyePosition;
    if (litColours && lights) {
        needs |= kNeedNormal;
        // Purely directional lights with a non-local viewer need no eye position, which saves the
        // transform.
        if (positional || (k.key0 & kFfKey0LocalViewer))
            needs |= kNeedEyePosition;
    }
    s.needs = needs;

    // 4-5. Version, input map and declarations.
    w.Put(kVsVersion20);
    // All ones marks a slot the shader does not read; the declarations below overwrite the slots
    // it does.
    for (uint32_t i = 0; i < kGlFfVsAttributeSlots; i++)
        entry->inputMap[i] = 0xFFFFFFFFu;
    uint32_t next = 0;
    auto input = [&](uint32_t usage, uint32_t index, uint32_t slot, uint32_t mask = kMaskAll) {
        const uint32_t reg = next++;
        Declare(w, usage, index, reg, mask);
        entry->inputMap[slot] = reg;
        return reg;
    };
    // Position must be declared first: it takes v0, which the transform and the object planes read
    // by that fixed number.
    input(kUsagePosition, 0, kFfSlotPosition);
    for (uint32_t &source : s.sources)
        source = 0xFFFFFFFFu;
    // Inputs in the order of their slots: the streams hand the fetched
    // elements to the input registers in that order.
    if (needs & kNeedNormal) {
        // An attribute taken from a constant gets no declaration, so it uses up no input register
        // and its slot stays unmapped.
        if (constants && (k.key5 & kFfKey5ConstNormal))
            s.sources[kFfAttrNormal] = kFfFromConstant | kCNormal;
        else
            s.sources[kFfAttrNormal] = input(kUsageNormal, 0, kFfSlotNormal);
    }
    if (!lighting || materialColour) {
        if (constants && (k.key5 & kFfKey5ConstColour))
            s.sources[kFfAttrColour] = kFfFromConstant | kCColour;
        else
            s.sources[kFfAttrColour] = input(kUsageColor, 0, kFfSlotColor);
    }
    if (k.key2 & kFfKey2Secondary) {
        if (constants && (k.key5 & kFfKey5ConstSecondary))
            s.sources[kFfAttrSecondary] = kFfFromConstant | kCSecondary;
        else
            s.sources[kFfAttrSecondary] = input(kUsageColor, 1, kFfSlotSecondary);
    }
    if (fogSource == 1)
        s.sources[kFfAttrFog] = input(kUsageFog, 0, kFfSlotFog);
    if (pointSize && (k.key6 & kFfKey6PointAttribute))
        s.sources[kFfAttrPointSize] = input(kUsagePointSize, 0, kFfSlotPointSize, kMaskX);
    for (uint32_t u = 0; u < 8; u++) {
        if (!(k.key5 >> (kTexOutputBit + u) & 1))
            continue;
        // The constant bits of units 0 to 3 are bits 28 to 31, the top of key5. Units from 4 up
        // have no such bit and are declared as inputs.
        if (constants && u < 4 && (k.key5 >> (kTexConstBit + u) & 1))
            s.sources[kFfAttrTexCoord0 + u] = kFfFromConstant | (kCTexCoord + u);
        else
            s.sources[kFfAttrTexCoord0 + u] = input(kUsageTexCoord, u, kFfSlotTexCoord0 + u);
    }

    // 6. The loop counts of groups above four lights.
    uint32_t loops = 0;
    // Integer registers are numbered in group order and only groups with a loop take one. Counts
    // of 6, 2 and 5 put 6 in i0 and 5 in i1; each loop starts at 0 and steps by 1.
    for (uint32_t g = 0; g < 8; g++) {
        const uint32_t n = __glFfLightCount(k, g);
        if (litColours && n > 4)
            w.OpWords(kOpDefI, Dst(kRegConstInt, loops++), {n, 0, 1, 0});
    }

    // 7. Transform.
    bool eyeInR1 = false;
    // The eye position is itself an output here, so all four components are computed and no
    // separate w row is needed.
    if (k.key5 & kFfKey5EyePosition) {
        w.Op(kOpM4x4, R(1), V(0), C(kCModelView));
        w.Op(kOpMov, Operand{kEyePositionOut}, T(1));
        eyeInR1 = true;
    } else if (needs & kNeedEyePosition) {
        w.Op(kOpM4x3, R(1, kMaskXYZ), V(0), C(kCModelView));
        if (needs & kNeedEyeW)
            w.Op(kOpDp4, R(1, kMaskW), V(0), C(kCModelViewW));
        eyeInR1 = true;
    }
    if ((needs & kNeedZOverW) && !eyeInR1) {
        w.Op(kOpDp4, R(1, kMaskZ), V(0), C(kCModelViewZ));
        w.Op(kOpDp4, R(1, kMaskW), V(0), C(kCModelViewW));
        w.Op(kOpRcp, R(1, kMaskW), T(1));
        w.Op(kOpMul, R(1, kMaskZ), T(1, kSwzZ), T(1, kSwzW));
    }
    // The clip position goes through r2 because output registers cannot be read back, and the
    // depth offset needs its z and w. It is copied out before the texture steps reuse r2.
    w.Op(kOpM4x4, R(2), V(0), C(kCMvp));
    if (needs & kNeedNormal)
        w.Op(kOpM3x3, R(0, kMaskXYZ), Attr(s.sources[kFfAttrNormal]), C(kCNormalMatrix));
    w.Op(kOpMov, Operand{Dst(kRegRastOut, kRastPosition)}, T(2));
    // Scales the normal by one over its length, using r0.w as scratch.
    if ((needs & kNeedNormal) && (k.key2 & kFfKey2Normalize)) {
        w.Op(kOpDp3, R(0, kMaskW), T(0), T(0));
        w.Op(kOpRsq, R(0, kMaskW), T(0, kSwzW));
        w.Op(kOpMul, R(0, kMaskXYZ), T(0), T(0, kSwzW));
    }
    // The offset is multiplied by w so that it is constant after the perspective divide. With z =
    // 5, w = 10 and an offset of 0.01, z becomes 5.1 and the depth moves from 0.50 to 0.51. Only z
    // is written again, as r2.x is now scratch.
    if (k.key6 & kFfKey6DepthOffset) {
        // r2 still holds the position written to oPos.
        w.Op(kOpMul, R(2, kMaskX), C(kCDepthOffset, kSwzZ), T(2, kSwzW));
        w.Op(kOpAdd, R(2, kMaskZ), T(2, kSwzZ), T(2, kSwzX));
        w.Op(kOpMov, Operand{Dst(kRegRastOut, kRastPosition, kMaskZ)}, T(2, kSwzZ));
    }

    // 8. Point size.
    const Operand pointOut = {Dst(kRegRastOut, kRastPointSize, kMaskX)};
    if (pointSize) {
        // A per-vertex size wins over attenuation, which is then not applied.
        if (k.key6 & kFfKey6PointAttribute) {
            w.Op(kOpMov, pointOut, V(s.sources[kFfAttrPointSize], kSwzX));
        } else if (attenuation) {
            w.Op(kOpDp3, R(4, kMaskY | kMaskZ), T(1), T(1));
            w.Op(kOpRsq, R(5, kMaskY | kMaskW), T(4, kSwzY));
            w.Op(kOpDst, R(4), T(4), T(5));
            // The dot product with c17 is a + b*d + c*d*d, and the size is multiplied by one over
            // its square root. For size 8, factors (0,0,1) and d = 2, the sum is 4, the root
            // factor 0.5 and the result 4.
            w.Op(kOpDp3, R(3, kMaskW), T(4), C(kCPointAttenuation));
            w.Op(kOpRsq, R(3, kMaskW), T(3, kSwzW));
            w.Op(kOpMul, pointOut, C(kCPointSize, kSwzX), T(3, kSwzW));
        } else {
            w.Op(kOpMov, pointOut, C(kCPointSize, kSwzX));
        }
    }

    // 9. Fog.
    const Operand fogOut = {kVertexFogOut};
    if (fogSource == 1) {
        w.Op(kOpMov, fogOut, V(s.sources[kFfAttrFog]));
    } else if (fogSource == 2) {
        w.Op(kOpMov, fogOut, T(1, kSwzZ));
    } else if (fogSource == 3) {
        // The distance is d*d times 1/d. An eye position of (3,0,4) gives 25 * 0.2 = 5 in r4.y.
        w.Op(kOpDp3, R(4, kMaskY | kMaskZ), T(1), T(1));
        w.Op(kOpRsq, R(5, kMaskY | kMaskW), T(4, kSwzY));
        w.Op(kOpDst, R(4), T(4), T(5));
        w.Op(kOpMov, fogOut, T(4, kSwzY));
    }

    // 10. Texture coordinates.
    s.texCoordSizes = 0;
    for (uint32_t u = 0; u < 8; u++) {
        if (!(k.key5 >> (kTexOutputBit + u) & 1))
            continue;
        const Operand source = Attr(s.sources[kFfAttrTexCoord0 + u]);
        const uint32_t field = __glFfTexGenField(k, u);
        const bool matrix = __glFfTexMatrix(k, u);
        uint32_t written = 0;
        // Without generation or a matrix, the attribute is copied with just the components the key
        // asks for. The other path writes all four.
        if (!field && !matrix) {
            written = SizeMask(__glFfTexOutputSize(k, u));
            w.Op(kOpMov, Operand{Dst(kRegTexCrdOut, u, written)}, source);
        } else {
            uint32_t generated = 0;
            for (uint32_t c = 0; c < 4; c++) {
                const uint32_t mode = CoordMode(field, c);
                const uint32_t mask = 1u << c;
                switch (mode) {
                case kFfGenObjectLinear:
                    // Planes are grouped by coordinate, then by unit: t (c = 1) of unit 2 reads
                    // c170 + 8 + 2 = c180.
                    w.Op(kOpDp4, R(3, mask), C(kCObjectPlanes + 8 * c + u), V(0));
                    break;
                case kFfGenEyeLinear:
                    w.Op(kOpDp4, R(3, mask), C(kCEyePlanes + 8 * c + u), T(1));
                    break;
                case kFfGenReflectionMap:
                    Reflection(w);
                    // Multiplying by 0x55 repeats one component across the swizzle: c = 2 gives
                    // 0xAA, which is zzzz.
                    w.Op(kOpMov, R(3, mask), T(2, c * 0x55));
                    break;
                case kFfGenSphereMap:
                    Reflection(w);
                    // If c18 holds 0, 0.5 and 1 in x, y and z, this is GL's sphere map: r/(2|r +
                    // (0,0,1)|) + 0.5. For r = (0,0,1) the length is 2, the factor 0.25, and s and
                    // t are both 0.5.
                    w.Op(kOpAdd, R(6, kMaskXYZ), T(2), C(kCHalfOne, Swizzle(0, 0, 2, 0)));
                    w.Op(kOpDp3, R(2, kMaskW), T(6), T(6));
                    w.Op(kOpRsq, R(2, kMaskW), T(2, kSwzW));
                    w.Op(kOpMul, R(2, kMaskW), T(2, kSwzW), C(kCHalfOne, kSwzY));
                    w.Op(kOpMad, R(3, mask), T(2, c * 0x55), T(2, kSwzW), C(kCHalfOne, kSwzY));
                    break;
                case kFfGenNormalMap:
                    w.Op(kOpMov, R(3, mask), T(0, c * 0x55));
                    break;
                default:
                    // This continues the coordinate loop, so the component is not marked as
                    // generated and is filled from the attribute below.
                    continue;
                }
                generated |= mask;
            }
            if (generated != kMaskAll)
                w.Op(kOpMov, R(3, kMaskAll & ~generated), source);
            written = kMaskAll;
            if (matrix) {
                // The product goes to r4 because a matrix instruction must not write the register
                // it reads its vector from.
                w.Op(kOpM4x4, R(4), T(3), C(kCTexMatrix + 4 * u));
                w.Op(kOpMov, Operand{Dst(kRegTexCrdOut, u)}, T(4));
            } else {
                w.Op(kOpMov, Operand{Dst(kRegTexCrdOut, u)}, T(3));
            }
        }
        // Three bits per unit: unit 1 with an xy mask adds 2 << 3 = 16.
        s.texCoordSizes |= MaskSize(written) << (3 * u);
    }

    // 11. Colours.
    if (lighting) {
        (__glHwFfVsPartProc ? __glHwFfVsPartProc : __glHwGenFixedFunctionVsPart)(hw, &w);
    } else {
        // Unlit colours are clamped to 0..1 by the saturate modifier.
        w.Op(kOpMov, Operand{Dst(kRegAttrOut, 0, kMaskAll, kDstSaturate)}, Attr(s.sources[kFfAttrColour]));
        if (k.key2 & kFfKey2Secondary)
            w.Op(kOpMov, Operand{Dst(kRegAttrOut, 1, kMaskAll, kDstSaturate)}, Attr(s.sources[kFfAttrSecondary]));
    }

    // 12. The end and the key copy.
    w.Put(kEndToken);
    // The copied key identifies the entry, with a zero pass-through key. Pass-through entries do
    // the reverse and fill entryKey with all ones.
    std::memcpy(entry->entryKey, &k, sizeof k);
    entry->entryPassThroughKey = 0;
}

} // namespace

// The count is split: its low two bits are in key1 and its high two in key2, so a group holds 0 to
// 15 lights. Low 1 and high 1 make 5.
uint32_t __glFfLightCount(const __GlFfVsKey &key, uint32_t group)
{
    return (key.key1 >> (2 * group) & 3) + 4 * (key.key2 >> (2 * group) & 3);
}

uint32_t __glFfTexGenField(const __GlFfVsKey &k, uint32_t unit)
{
    switch (unit) {
    case 0: return k.key1 >> 16 & 0x7FF;
    case 1: return k.key3 & 0x7FF;
    case 2: return k.key3 >> 11 & 0x7FF;
    // Units 3 and 6 have only ten bits left in their word; the eleventh, the high bit of the q
    // mode, is kept in key5 bits 11 and 12.
    case 3: return (k.key3 >> 22 & 0x3FF) | (k.key5 >> 11 & 1) << 10;
    case 4: return k.key4 & 0x7FF;
    case 5: return k.key4 >> 11 & 0x7FF;
    case 6: return (k.key4 >> 22 & 0x3FF) | (k.key5 >> 12 & 1) << 10;
    case 7: return k.key5 & 0x7FF;
    default: return 0;
    }
}

uint32_t __glFfTexOutputSize(const __GlFfVsKey &k, uint32_t unit)
{
    // Units 0 to 5 fill key0 bits 0 to 17; units 6 and 7 continue in key2 from bit 16.
    return unit < 6 ? k.key0 >> (3 * unit) & 7 : k.key2 >> (16 + 3 * (unit - 6)) & 7;
}

bool __glFfTexMatrix(const __GlFfVsKey &k, uint32_t unit)
{
    return unit < 3 ? (k.key1 >> (27 + unit) & 1) : unit < 8 ? (k.key2 >> (26 + unit - 3) & 1) : false;
}

// Lights are numbered consecutively across the groups, so non-specular groups advance the number
// too. Two plain lights followed by three specular ones give bits 2 to 4, or 0x1C. Numbers from 32
// up are left out, as they would not fit the mask.
uint32_t __glFfSpecularLights(const __GlFfVsKey &key)
{
    uint32_t mask = 0, first = 0;
    for (uint32_t g = 0; g < 8; g++) {
        const uint32_t n = __glFfLightCount(key, g);
        for (uint32_t i = 0; i < n && first + i < 32; i++)
            if (g & kFfGroupSpecular)
                mask |= 1u << (first + i);
        first += n;
    }
    return mask;
}

bool __glHwInitFfVertexState(__GlHwContext *hw)
{
    __GlFfVsState &s = hw->shaderState.ffVs;
    s.tokenBuffer = static_cast<uint32_t *>(hw->os.allocateArray(nullptr, 1, kGlFfVsBufferBytes));
    if (!s.tokenBuffer)
        return false;
    // The full clear here matters because later generations zero only the length of the previous
    // stream.
    std::memset(s.tokenBuffer, 0, kGlFfVsBufferBytes);
    s.mode = 0;
    s.streamBytes = 0;
    s.key = {};
    s.passThroughKey = 0;
    for (uint32_t &slot : s.defaultInputMap)
        slot = 0xFFFFFFFFu;
    return true;
}

void __glHwTermFfVertexState(__GlHwContext *hw)
{
    __GlFfVsState &s = hw->shaderState.ffVs;
    if (s.tokenBuffer)
        hw->os.free(nullptr, s.tokenBuffer);
    // With the pointer null a second call does nothing, and later generation attempts return
    // false.
    s.tokenBuffer = nullptr;
}

bool __glHwWriteFixedFunctionVs(__GlHwContext *hw, __GlFfVsCacheEntry *entry, uint32_t *bytes)
{
    __GlFfVsState &s = hw->shaderState.ffVs;
    *bytes = 0;
    if (!s.tokenBuffer)
        return false;
    // The buffer is cleared before each generation: only what the last
    // stream left is not zero already.
    std::memset(s.tokenBuffer, 0, s.streamBytes < kGlFfVsBufferBytes ? s.streamBytes : kGlFfVsBufferBytes);
    // The writer is given the buffer's end in words, so a stream that is too long shows up as
    // Failed() at the end.
    TokenWriter w(s.tokenBuffer, s.tokenBuffer, s.tokenBuffer + kGlFfVsBufferBytes / 4, true);
    if (s.mode == 1) {
        __glHwGenPassThroughVs(entry, &s, &w, bytes);
        for (uint32_t &word : entry->entryKey)
            word = 0xFFFFFFFFu;
        entry->entryPassThroughKey = s.passThroughKey;
    } else {
        s.specularLights = __glFfSpecularLights(s.key);
        GenerateFromKey(hw, s, entry, w);
        *bytes = w.TokenCount() * 4;
    }
    entry->texCoordSizes = s.texCoordSizes;
    // Taken from the write position, even after a failure, so the next call clears everything this
    // stream reached.
    s.streamBytes = uint32_t(w.Write() - s.tokenBuffer) * 4;
    return !w.Failed();
}

bool __glHwGenFixedFunctionVs(__GlContext *, __GlHwContext *hw, __GlFfVsCacheEntry *entry)
{
    __GlFfVsState &s = hw->shaderState.ffVs;
    uint32_t bytes = 0;
    // A stream that did not fit is not compiled.
    if (!__glHwWriteFixedFunctionVs(hw, entry, &bytes))
        return false;
    // The copy is optional: the shared token buffer is reused by the next generation, and if this
    // allocation fails the program is still uploaded, just without a copy.
    if (glDriverOptions.ffShaderCache) {
        entry->tokenCopy = static_cast<uint32_t *>(hw->os.allocateArray(nullptr, 1, bytes));
        if (entry->tokenCopy) {
            std::memcpy(entry->tokenCopy, s.tokenBuffer, bytes);
            entry->tokenCopyBytes = bytes;
        }
    }
    return __glHwUploadProgram(hw, s.tokenBuffer, bytes / 4, &entry->program);
}
