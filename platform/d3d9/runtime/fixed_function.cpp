// The runtime's fixed-function vertex stage: its vs_2_0 programs, written
// token by token, and their constants.
//
// Registers: v0 position, v1 normal, v2 colour 0, v3 colour 1, v4 + n
// texture coordinates n. Constants: c0-c3 the columns of world x view x
// projection; c4-c6 the columns of the inverse transpose of world x view
// (normals to camera space); c7 the ambient render state; c8-c11 the
// material's diffuse, ambient, emissive and specular colours (c11.w its
// power); c12-c15 the columns of world x view; c16 the fog's terms
// (-1 / (end - start), end / (end - start), density, -log2 e), c17 its
// colour; c18 the direction to a viewer at infinity; c20 + 4s the columns
// of stage s's texture transform; from c52 seven a light: its camera-space
// position (w its range), the direction towards it (for a spot light, back
// along its axis), its diffuse, ambient and specular colours, (attenuation
// 0, 1, 2, falloff), and (-, 1 / (cos theta/2 - cos phi/2), cos phi/2, -);
// c120 (0, 0, 0, 0) and c121 (1, 1, 1, 1) defined by the program.
//
// Temporaries: r0 the camera-space normal, r1 the camera-space position,
// r2-r4 the ambient, diffuse and specular light, r5 the direction to the
// viewer, r6 to the light, r7-r10 scratch, r11 the colour.
#include "fixed_function.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

namespace qxd3d9app
{

bool FixedFunctionKey::operator<(const FixedFunctionKey &o) const
{
    auto tie = [](const FixedFunctionKey &k) {
        return std::tie(k.lighting, k.normal, k.diffuse, k.specular, k.texcoords, k.weights, k.blend,
                        k.lights, k.diffuseSource, k.ambientSource, k.emissiveSource, k.specularSource,
                        k.normalize, k.specularEnable, k.localViewer, k.foldPixel, k.fogInSpecular, k.fogMode,
                        k.fogTable, k.rangeFog, k.lightTypes, k.stageSource, k.stageTransform,
                        k.texcoordSizes, k.indices, k.position1, k.normal1, k.indexed, k.tween,
                        k.colourIndices);
    };
    return tie(*this) < tie(o);
}

namespace
{

enum Type : DWORD {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kPixelTexcoord = 3,
    kRastOut = 4,
    kAttrOut = 5,
    kTexOut = 6,
    kColourOut = 8,
    kSampler = 10
};
enum Op : DWORD {
    kMov = 1,
    kAdd = 2,
    kMad = 4,
    kMul = 5,
    kRcp = 6,
    kRsq = 7,
    kDp3 = 8,
    kDp4 = 9,
    kMin = 10,
    kMax = 11,
    kSlt = 12,
    kSge = 13,
    kExp = 14,
    kLit = 16,
    kDcl = 31,
    kPow = 32,
    kMova = 46,
    kDef = 81,
    kTexld = 66
};
constexpr DWORD kXyzw = 0xE4, kXxxx = 0x00, kYyyy = 0x55, kZzzz = 0xAA, kWwww = 0xFF;
constexpr DWORD kX = 1, kY = 2, kZ = 4, kW = 8, kXyz = 7;
constexpr DWORD kNegate = 1u << 24;
constexpr DWORD kZero = 120, kOne = 121;
constexpr DWORD kWorldView = 12, kFog = 16, kFogColour = 17, kFarViewer = 18, kTextureBase = 20;
constexpr DWORD kLightBase = 52, kLightSize = 7;
// Vertex blending: the projection's columns, then world i x view's four
// columns and its normal matrix's three for each blended matrix.
constexpr DWORD kProjection = 122, kBlendBase = 126, kBlendNormals = 142;
// Indexed blending: a palette of world i x view's three position columns
// and its normal matrix's three, for each of kPaletteMatrices; c19.x the
// tween factor, c19.y the palette's stride, c19.z that times 255, c19.w
// the last entry's offset.
constexpr DWORD kPalette = 126, kPaletteStride = 6, kTween = 19;
constexpr DWORD kAddress = 3; // the address register's type
constexpr DWORD kRelative = 1u << 13;
// The input registers of the blend weights, the indices and tweening's
// second position and normal.
constexpr DWORD kWeights = 12, kIndices = 13, kPosition1 = 14, kNormal1 = 15;

DWORD Reg(Type type, DWORD index)
{
    return 0x80000000u | (DWORD(type) & 7) << 28 | (DWORD(type) >> 3 & 3) << 11 | index;
}
DWORD Dst(Type type, DWORD index, DWORD mask = 0xF)
{
    return Reg(type, index) | mask << 16;
}
DWORD Src(Type type, DWORD index, DWORD swizzle = kXyzw)
{
    return Reg(type, index) | swizzle << 16;
}

// Whether the program goes through the blend path: blended, indexed or
// tweened positions, the projection applied after the camera space.
bool Blends(const FixedFunctionKey &k)
{
    return k.blend || k.indexed || k.tween;
}

class Writer
{
  public:
    explicit Writer(DWORD version = 0xFFFE0200) { tokens_.push_back(version); }
    void Op(DWORD op, std::initializer_list<DWORD> operands)
    {
        tokens_.push_back(op | DWORD(operands.size()) << 24);
        for (const DWORD operand : operands)
            tokens_.push_back(operand);
    }
    void Op(DWORD op, const std::vector<DWORD> &operands)
    {
        tokens_.push_back(op | DWORD(operands.size()) << 24);
        tokens_.insert(tokens_.end(), operands.begin(), operands.end());
    }
    void Dcl(DWORD usage, DWORD usageIndex, DWORD input)
    {
        Op(kDcl, {0x80000000u | usage | usageIndex << 16, Dst(kInput, input)});
    }
    void Def(DWORD index, float x, float y, float z, float w)
    {
        DWORD bits[4];
        const float v[4] = {x, y, z, w};
        std::memcpy(bits, v, sizeof bits);
        Op(kDef, {Dst(kConst, index), bits[0], bits[1], bits[2], bits[3]});
    }
    std::vector<DWORD> Done()
    {
        tokens_.push_back(0x0000FFFF);
        return std::move(tokens_);
    }

  private:
    std::vector<DWORD> tokens_;
};

// The register a material colour comes from: the vertex's colour when the
// source names one it carries, else the material's constant.
DWORD MaterialSource(const FixedFunctionKey &k, uint8_t source, DWORD constant)
{
    if (source == 1 && k.diffuse)
        return Src(kInput, 2);
    if (source == 2 && k.specular)
        return Src(kInput, 3);
    return Src(kConst, constant);
}

struct Matrix3 {
    double m[3][3];
};

// The inverse transpose of a 3 x 3 matrix; the matrix itself when it has
// no inverse.
Matrix3 InverseTranspose(const Matrix3 &a)
{
    const double(&m)[3][3] = a.m;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-30)
        return a;
    Matrix3 out;
    // Cofactors over the determinant: the inverse's transpose.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out.m[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return out;
}

void Push(std::vector<float> &out, float x, float y, float z, float w)
{
    for (const float v : {x, y, z, w})
        out.push_back(v);
}
void Push(std::vector<float> &out, const D3DCOLORVALUE &c)
{
    Push(out, c.r, c.g, c.b, c.a);
}
D3DCOLORVALUE Colour(D3DCOLOR c)
{
    return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
            float(c >> 24) / 255.0f};
}

} // namespace

D3DMATRIX MatrixProduct(const D3DMATRIX &a, const D3DMATRIX &b)
{
    D3DMATRIX out = {};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += double(a.m[r][k]) * b.m[k][c];
            out.m[r][c] = float(sum);
        }
    return out;
}

namespace
{

// One light's share of r2-r4 (its attenuation and spot factor in r7.x).
void LightTerms(Writer &w, const FixedFunctionKey &k, DWORD i)
{
    const DWORD b = kLightBase + kLightSize * i;
    if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        w.Op(kMov, {Dst(kTemp, 6, kXyz), Src(kConst, b + 1)});
        w.Op(kMov, {Dst(kTemp, 7, kX), Src(kConst, kOne)});
    } else {
        // r6 = the unit vector to the light; r10 = (1, d, d * d).
        w.Op(kAdd, {Dst(kTemp, 6, kXyz), Src(kConst, b), Src(kTemp, 1) | kNegate});
        w.Op(kDp3, {Dst(kTemp, 7, kY), Src(kTemp, 6), Src(kTemp, 6)});
        w.Op(kRsq, {Dst(kTemp, 7, kZ), Src(kTemp, 7, kYyyy)});
        w.Op(kMul, {Dst(kTemp, 6, kXyz), Src(kTemp, 6), Src(kTemp, 7, kZzzz)});
        w.Op(kMul, {Dst(kTemp, 10, kY), Src(kTemp, 7, kYyyy), Src(kTemp, 7, kZzzz)});
        w.Op(kMov, {Dst(kTemp, 10, kX), Src(kConst, kOne)});
        w.Op(kMov, {Dst(kTemp, 10, kZ), Src(kTemp, 7, kYyyy)});
        // 1 / (a0 + a1 d + a2 d^2) within the range, else 0.
        w.Op(kDp3, {Dst(kTemp, 7, kX), Src(kTemp, 10), Src(kConst, b + 5)});
        w.Op(kRcp, {Dst(kTemp, 7, kX), Src(kTemp, 7, kXxxx)});
        w.Op(kSge, {Dst(kTemp, 10, kW), Src(kConst, b, kWwww), Src(kTemp, 10, kYyyy)});
        w.Op(kMul, {Dst(kTemp, 7, kX), Src(kTemp, 7, kXxxx), Src(kTemp, 10, kWwww)});
        if (k.lightTypes[i] == D3DLIGHT_SPOT) {
            // rho against the cones: 0 outside the outer one, else
            // clamp((rho - cos phi/2) / (cos theta/2 - cos phi/2)) ^ falloff.
            w.Op(kDp3, {Dst(kTemp, 10, kX), Src(kTemp, 6), Src(kConst, b + 1)});
            w.Op(kSlt, {Dst(kTemp, 10, kW), Src(kConst, b + 6, kZzzz), Src(kTemp, 10, kXxxx)});
            w.Op(kAdd, {Dst(kTemp, 10, kY), Src(kTemp, 10, kXxxx), Src(kConst, b + 6, kZzzz) | kNegate});
            w.Op(kMul, {Dst(kTemp, 10, kY), Src(kTemp, 10, kYyyy), Src(kConst, b + 6, kYyyy)});
            w.Op(kMax, {Dst(kTemp, 10, kY), Src(kTemp, 10, kYyyy), Src(kConst, kZero)});
            w.Op(kMin, {Dst(kTemp, 10, kY), Src(kTemp, 10, kYyyy), Src(kConst, kOne)});
            w.Op(kPow, {Dst(kTemp, 10, kY), Src(kTemp, 10, kYyyy), Src(kConst, b + 5, kWwww)});
            w.Op(kMul, {Dst(kTemp, 10, kY), Src(kTemp, 10, kYyyy), Src(kTemp, 10, kWwww)});
            w.Op(kMul, {Dst(kTemp, 7, kX), Src(kTemp, 7, kXxxx), Src(kTemp, 10, kYyyy)});
        }
    }
    w.Op(kMad, {Dst(kTemp, 2), Src(kConst, b + 3), Src(kTemp, 7, kXxxx), Src(kTemp, 2)});
    if (!k.normal)
        return; // without a normal a light adds only its ambient part
    // lit of (N.L, N.H, -, power): the diffuse and specular factors.
    w.Op(kMov, {Dst(kTemp, 8), Src(kConst, kZero)});
    w.Op(kDp3, {Dst(kTemp, 8, kX), Src(kTemp, 0), Src(kTemp, 6)});
    if (k.specularEnable) {
        w.Op(kAdd, {Dst(kTemp, 10, kXyz), Src(kTemp, 6), Src(kTemp, 5)});
        w.Op(kDp3, {Dst(kTemp, 10, kW), Src(kTemp, 10), Src(kTemp, 10)});
        w.Op(kRsq, {Dst(kTemp, 10, kW), Src(kTemp, 10, kWwww)});
        w.Op(kMul, {Dst(kTemp, 10, kXyz), Src(kTemp, 10), Src(kTemp, 10, kWwww)});
        w.Op(kDp3, {Dst(kTemp, 8, kY), Src(kTemp, 0), Src(kTemp, 10)});
        w.Op(kMov, {Dst(kTemp, 8, kW), Src(kConst, 11, kWwww)});
    } else {
        w.Op(kMov, {Dst(kTemp, 8, kY | kW), Src(kConst, kZero)});
    }
    w.Op(kLit, {Dst(kTemp, 9), Src(kTemp, 8)});
    w.Op(kMul, {Dst(kTemp, 9), Src(kTemp, 9), Src(kTemp, 7, kXxxx)});
    w.Op(kMad, {Dst(kTemp, 3), Src(kConst, b + 2), Src(kTemp, 9, kYyyy), Src(kTemp, 3)});
    if (k.specularEnable)
        w.Op(kMad, {Dst(kTemp, 4), Src(kConst, b + 4), Src(kTemp, 9, kZzzz), Src(kTemp, 4)});
}

// r10.x = the fog factor, clamped to [0, 1].
void FogFactor(Writer &w, const FixedFunctionKey &k)
{
    if (k.fogTable && Blends(k)) {
        w.Op(kDp4, {Dst(kTemp, 10, kX), Src(kTemp, 1), Src(kConst, kProjection + 3)});
    } else if (k.fogTable) {
        w.Op(kDp4, {Dst(kTemp, 10, kX), Src(kInput, 0), Src(kConst, 3)});
    } else if (k.rangeFog) {
        w.Op(kDp3, {Dst(kTemp, 10, kX), Src(kTemp, 1), Src(kTemp, 1)});
        w.Op(kRsq, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx)});
        w.Op(kRcp, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx)});
    } else {
        w.Op(kMov, {Dst(kTemp, 10, kX), Src(kTemp, 1, kZzzz)});
    }
    if (k.fogMode == D3DFOG_LINEAR) {
        w.Op(kMad, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kConst, kFog, kXxxx), Src(kConst, kFog, kYyyy)});
    } else {
        // 2 ^ (-log2 e x (density d) or (density d)^2).
        w.Op(kMul, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kConst, kFog, kZzzz)});
        if (k.fogMode == D3DFOG_EXP2)
            w.Op(kMul, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kTemp, 10, kXxxx)});
        w.Op(kMul, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kConst, kFog, kWwww)});
        w.Op(kExp, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx)});
    }
    w.Op(kMax, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kConst, kZero)});
    w.Op(kMin, {Dst(kTemp, 10, kX), Src(kTemp, 10, kXxxx), Src(kConst, kOne)});
}

// Stage s's coordinates into oTs: the set passed on or generated, padded
// with 1 after its last component, through the stage's transform.
void StageCoordinates(Writer &w, const FixedFunctionKey &k, DWORD s)
{
    const uint8_t source = k.stageSource[s];
    const DWORD generated = source >> 4, set = source & 0xF;
    const bool transformed = k.stageTransform[s] != 0;
    if (generated == 0 && !transformed) {
        w.Op(kMov, {Dst(kTexOut, s), Src(kInput, 4 + set)});
        return;
    }
    if (generated == 0) {
        const DWORD size = k.texcoordSizes[set];
        w.Op(kMov, {Dst(kTemp, 10), Src(kInput, 4 + set)});
        if (size < 4)
            w.Op(kMov, {Dst(kTemp, 10, (1u << size)), Src(kConst, kOne)});
        if (size < 3)
            w.Op(kMov, {Dst(kTemp, 10, 0xFu & ~((2u << size) - 1)), Src(kConst, kZero)});
    } else {
        w.Op(kMov, {Dst(kTemp, 10, kW), Src(kConst, kOne)});
        if (generated == D3DTSS_TCI_CAMERASPACENORMAL >> 16) {
            w.Op(kMov, {Dst(kTemp, 10, kXyz), k.normal ? Src(kTemp, 0) : Src(kConst, kZero)});
        } else if (generated == D3DTSS_TCI_CAMERASPACEPOSITION >> 16) {
            w.Op(kMov, {Dst(kTemp, 10, kXyz), Src(kTemp, 1)});
        } else {
            // 2 (N.V) N - V, V towards the viewer.
            const DWORD n = k.normal ? Src(kTemp, 0) : Src(kConst, kZero);
            w.Op(kDp3, {Dst(kTemp, 9, kX), n, Src(kTemp, 5)});
            w.Op(kAdd, {Dst(kTemp, 9, kX), Src(kTemp, 9, kXxxx), Src(kTemp, 9, kXxxx)});
            w.Op(kMul, {Dst(kTemp, 10, kXyz), n, Src(kTemp, 9, kXxxx)});
            w.Op(kAdd, {Dst(kTemp, 10, kXyz), Src(kTemp, 10), Src(kTemp, 5) | kNegate});
        }
    }
    if (!transformed) {
        w.Op(kMov, {Dst(kTexOut, s), Src(kTemp, 10)});
        return;
    }
    for (DWORD c = 0; c < 4; c++)
        w.Op(kDp4, {Dst(kTexOut, s, 1u << c), Src(kTemp, 10), Src(kConst, kTextureBase + 4 * s + c)});
}

// The weight of blended matrix i into r8.x's complement: the vertex's
// weight i, the last matrix the rest of 1 (r8.x counts it down).
DWORD BlendWeight(const FixedFunctionKey &k, DWORD i)
{
    static constexpr DWORD kLanes[4] = {kXxxx, kYyyy, kZzzz, kWwww};
    return i < k.blend ? Src(kInput, kWeights, kLanes[i]) : Src(kTemp, 8, kXxxx);
}

// a0.x = the palette entry of blended matrix i's index, for the constant
// reads after it (r9.x scratch). Indices of a D3DCOLOR come in as its
// normalised red, green, blue and alpha: byte i is back at lane z, y, x,
// w, times 255.
void PaletteEntry(Writer &w, const FixedFunctionKey &k, DWORD i)
{
    static constexpr DWORD kLanes[4] = {kXxxx, kYyyy, kZzzz, kWwww};
    static constexpr DWORD kColourLanes[4] = {kZzzz, kYyyy, kXxxx, kWwww};
    w.Op(kMul, {Dst(kTemp, 9, kX), Src(kInput, kIndices, k.colourIndices ? kColourLanes[i] : kLanes[i]),
                Src(kConst, kTween, k.colourIndices ? kZzzz : kYyyy)});
    // An index past the palette takes its last matrix: no read beyond it.
    w.Op(kMin, {Dst(kTemp, 9, kX), Src(kTemp, 9, kXxxx), Src(kConst, kTween, kWwww)});
    w.Op(kMova, {Dst(Type(kAddress), 0, kX), Src(kTemp, 9, kXxxx)});
}

// Column c of blended matrix i's position (0-2) or normal (3-5) part as a
// source: the palette's entry through a0.x, or the fixed slots.
void MatrixColumn(const FixedFunctionKey &k, DWORD i, DWORD c, bool normal, std::vector<DWORD> &operands)
{
    if (k.indexed) {
        operands.push_back(Src(kConst, kPalette + (normal ? 3 : 0) + c) | kRelative);
        operands.push_back(Reg(Type(kAddress), 0));
    } else {
        operands.push_back(Src(kConst, (normal ? kBlendNormals + 3 * i : kBlendBase + 4 * i) + c));
    }
}

// r6: the tweened position or normal: set 0 + (set 1 - set 0) x the factor.
void Tweened(Writer &w, DWORD set0, DWORD set1, DWORD mask)
{
    w.Op(kAdd, {Dst(kTemp, 6, mask), Src(kInput, set1), Src(kInput, set0) | kNegate});
    w.Op(kMad, {Dst(kTemp, 6, mask), Src(kTemp, 6), Src(kConst, kTween, kXxxx), Src(kInput, set0)});
}

// r1: the camera-space position blended from world i x view by the
// weights, w 1; the clip position from it through the projection.
void BlendedPosition(Writer &w, const FixedFunctionKey &k)
{
    DWORD position = Src(kInput, 0);
    if (k.tween) {
        Tweened(w, 0, kPosition1, 0xF);
        position = Src(kTemp, 6);
    }
    w.Op(kMov, {Dst(kTemp, 8, kX), Src(kConst, kOne)});
    w.Op(kMov, {Dst(kTemp, 1), Src(kConst, kZero)});
    for (DWORD i = 0; i <= k.blend; i++) {
        if (k.indexed)
            PaletteEntry(w, k, i);
        for (DWORD c = 0; c < 3; c++) {
            std::vector<DWORD> operands = {Dst(kTemp, 7, 1u << c), position};
            MatrixColumn(k, i, c, false, operands);
            w.Op(kDp4, operands);
        }
        w.Op(kMad, {Dst(kTemp, 1, kXyz), Src(kTemp, 7), BlendWeight(k, i), Src(kTemp, 1)});
        if (i < k.blend)
            w.Op(kAdd, {Dst(kTemp, 8, kX), Src(kTemp, 8, kXxxx), BlendWeight(k, i) | kNegate});
    }
    w.Op(kMov, {Dst(kTemp, 1, kW), Src(kConst, kOne)});
    for (DWORD c = 0; c < 4; c++)
        w.Op(kDp4, {Dst(kRastOut, 0, 1u << c), Src(kTemp, 1), Src(kConst, kProjection + c)});
}

// r0: the camera-space normal blended the same way (r8.x counted again).
void BlendedNormal(Writer &w, const FixedFunctionKey &k)
{
    DWORD normal = Src(kInput, 1);
    if (k.tween && k.normal1) {
        Tweened(w, 1, kNormal1, kXyz);
        normal = Src(kTemp, 6);
    }
    w.Op(kMov, {Dst(kTemp, 8, kX), Src(kConst, kOne)});
    w.Op(kMov, {Dst(kTemp, 0), Src(kConst, kZero)});
    for (DWORD i = 0; i <= k.blend; i++) {
        if (k.indexed)
            PaletteEntry(w, k, i);
        for (DWORD c = 0; c < 3; c++) {
            std::vector<DWORD> operands = {Dst(kTemp, 7, 1u << c), normal};
            MatrixColumn(k, i, c, true, operands);
            w.Op(kDp3, operands);
        }
        w.Op(kMad, {Dst(kTemp, 0, kXyz), Src(kTemp, 7), BlendWeight(k, i), Src(kTemp, 0)});
        if (i < k.blend)
            w.Op(kAdd, {Dst(kTemp, 8, kX), Src(kTemp, 8, kXxxx), BlendWeight(k, i) | kNegate});
    }
}

bool Generates(const FixedFunctionKey &k, DWORD kind)
{
    for (const uint8_t source : k.stageSource)
        if (source != kNoTexcoord && (source >> 4) == kind)
            return true;
    return false;
}

} // namespace

std::vector<DWORD> FixedFunctionProgram(const FixedFunctionKey &k)
{
    Writer w;
    w.Dcl(0, 0, 0); // position
    if (k.normal)
        w.Dcl(3, 0, 1);
    if (k.diffuse)
        w.Dcl(10, 0, 2);
    if (k.specular)
        w.Dcl(10, 1, 3);
    for (DWORD t = 0; t < k.texcoords; t++)
        w.Dcl(5, t, 4 + t);
    if (k.blend)
        w.Dcl(1, 0, kWeights);
    if (k.indexed)
        w.Dcl(2, 0, kIndices);
    if (k.tween)
        w.Dcl(0, 1, kPosition1);
    if (k.tween && k.normal && k.normal1)
        w.Dcl(3, 1, kNormal1);
    w.Def(kZero, 0, 0, 0, 0);
    w.Def(kOne, 1, 1, 1, 1);
    if (!Blends(k))
        for (DWORD i = 0; i < 4; i++)
            w.Op(kDp4, {Dst(kRastOut, 0, 1u << i), Src(kInput, 0), Src(kConst, i)});
    const bool reflect = Generates(k, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16);
    // The camera-space position and normal, and the way to the viewer.
    if (Blends(k)) {
        BlendedPosition(w, k);
    } else {
        for (DWORD i = 0; i < 3; i++)
            w.Op(kDp4, {Dst(kTemp, 1, 1u << i), Src(kInput, 0), Src(kConst, kWorldView + i)});
    }
    if (k.normal) {
        if (Blends(k))
            BlendedNormal(w, k);
        else
            for (DWORD i = 0; i < 3; i++)
                w.Op(kDp3, {Dst(kTemp, 0, 1u << i), Src(kInput, 1), Src(kConst, 4 + i)});
        if (k.normalize) {
            w.Op(kDp3, {Dst(kTemp, 0, kW), Src(kTemp, 0), Src(kTemp, 0)});
            w.Op(kRsq, {Dst(kTemp, 0, kW), Src(kTemp, 0, kWwww)});
            w.Op(kMul, {Dst(kTemp, 0, kXyz), Src(kTemp, 0), Src(kTemp, 0, kWwww)});
        }
    }
    if ((k.lighting && k.specularEnable) || reflect) {
        if (k.localViewer) {
            w.Op(kMov, {Dst(kTemp, 5, kXyz), Src(kTemp, 1) | kNegate});
            w.Op(kDp3, {Dst(kTemp, 5, kW), Src(kTemp, 5), Src(kTemp, 5)});
            w.Op(kRsq, {Dst(kTemp, 5, kW), Src(kTemp, 5, kWwww)});
            w.Op(kMul, {Dst(kTemp, 5, kXyz), Src(kTemp, 5), Src(kTemp, 5, kWwww)});
        } else {
            w.Op(kMov, {Dst(kTemp, 5, kXyz), Src(kConst, kFarViewer)});
        }
    }
    // r11 the diffuse colour, r4 the specular one.
    if (!k.lighting) {
        w.Op(kMov, {Dst(kTemp, 11), k.diffuse ? Src(kInput, 2) : Src(kConst, kOne)});
        w.Op(kMov, {Dst(kTemp, 4), k.specular ? Src(kInput, 3) : Src(kConst, kZero)});
    } else {
        const DWORD md = MaterialSource(k, k.diffuseSource, 8), ma = MaterialSource(k, k.ambientSource, 9),
                    me = MaterialSource(k, k.emissiveSource, 10), ms = MaterialSource(k, k.specularSource, 11);
        w.Op(kMov, {Dst(kTemp, 2), Src(kConst, 7)});
        w.Op(kMov, {Dst(kTemp, 3), Src(kConst, kZero)});
        w.Op(kMov, {Dst(kTemp, 4), Src(kConst, kZero)});
        for (DWORD i = 0; i < k.lights; i++)
            LightTerms(w, k, i);
        // Emissive + ambient x material ambient + diffuse x material
        // diffuse, the alpha the material diffuse's, clamped to [0, 1];
        // the specular light x the material specular, clamped.
        w.Op(kMad, {Dst(kTemp, 11), Src(kTemp, 2), ma, me});
        w.Op(kMad, {Dst(kTemp, 11), Src(kTemp, 3), md, Src(kTemp, 11)});
        w.Op(kMov, {Dst(kTemp, 11, kW), (md & ~0x00FF0000u) | kWwww << 16});
        w.Op(kMax, {Dst(kTemp, 11), Src(kTemp, 11), Src(kConst, kZero)});
        w.Op(kMin, {Dst(kTemp, 11), Src(kTemp, 11), Src(kConst, kOne)});
        w.Op(kMul, {Dst(kTemp, 4, kXyz), Src(kTemp, 4), ms});
        w.Op(kMov, {Dst(kTemp, 4, kW), Src(kConst, kZero)});
        w.Op(kMax, {Dst(kTemp, 4), Src(kTemp, 4), Src(kConst, kZero)});
        w.Op(kMin, {Dst(kTemp, 4), Src(kTemp, 4), Src(kConst, kOne)});
    }
    if (k.foldPixel) {
        // What the pixel stage adds after the colour: the specular sum,
        // then the blend towards the fog colour.
        if (k.specularEnable) {
            w.Op(kAdd, {Dst(kTemp, 11, kXyz), Src(kTemp, 11), Src(kTemp, 4)});
            w.Op(kMin, {Dst(kTemp, 11, kXyz), Src(kTemp, 11), Src(kConst, kOne)});
        }
        if (k.fogMode != 0) {
            FogFactor(w, k);
            w.Op(kAdd, {Dst(kTemp, 9, kXyz), Src(kTemp, 11), Src(kConst, kFogColour) | kNegate});
            w.Op(kMad, {Dst(kTemp, 11, kXyz), Src(kTemp, 9), Src(kTemp, 10, kXxxx), Src(kConst, kFogColour)});
        }
    }
    if (k.fogInSpecular && k.fogMode != 0) {
        FogFactor(w, k);
        w.Op(kMov, {Dst(kTemp, 4, kW), Src(kTemp, 10, kXxxx)});
    }
    w.Op(kMov, {Dst(kAttrOut, 0), Src(kTemp, 11)});
    w.Op(kMov, {Dst(kAttrOut, 1), Src(kTemp, 4)});
    for (DWORD s = 0; s < kFixedFunctionStages; s++)
        if (k.stageSource[s] != kNoTexcoord)
            StageCoordinates(w, k, s);
    return w.Done();
}

static void LightConstants(std::vector<float> &out, const FixedFunctionKey &k, const FixedFunctionState &s);

std::vector<float> FixedFunctionConstants(const FixedFunctionKey &k, const FixedFunctionState &s)
{
    std::vector<float> out;
    const D3DMATRIX worldView = MatrixProduct(s.world, s.view);
    const D3DMATRIX all = MatrixProduct(worldView, s.projection);
    for (int c = 0; c < 4; c++)
        Push(out, all.m[0][c], all.m[1][c], all.m[2][c], all.m[3][c]);
    Matrix3 wv;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            wv.m[r][c] = worldView.m[r][c];
    const Matrix3 normals = InverseTranspose(wv);
    // n' = n x (WV)^-T, so column c of that matrix dotted with n.
    for (int c = 0; c < 3; c++)
        Push(out, float(normals.m[0][c]), float(normals.m[1][c]), float(normals.m[2][c]), 0);
    Push(out, Colour(s.ambient));
    Push(out, s.material.Diffuse);
    Push(out, s.material.Ambient);
    Push(out, s.material.Emissive);
    Push(out, s.material.Specular.r, s.material.Specular.g, s.material.Specular.b, s.material.Power);
    for (int c = 0; c < 4; c++)
        Push(out, worldView.m[0][c], worldView.m[1][c], worldView.m[2][c], worldView.m[3][c]);
    // A linear range of no width is a step at its end.
    const double range = double(s.fogEnd) - s.fogStart;
    const double inverse = range != 0 ? 1 / range : 1e30;
    Push(out, float(-inverse), float(s.fogEnd * inverse), s.fogDensity, float(-1 / std::log(2.0)));
    Push(out, Colour(s.fogColour));
    Push(out, 0, 0, -1, 0);
    Push(out, s.tween, float(kPaletteStride), float(255 * kPaletteStride),
         float((kPaletteMatrices - 1) * kPaletteStride));
    for (unsigned t = 0; t < kFixedFunctionStages; t++) {
        D3DMATRIX m = {};
        if (s.textureTransforms)
            m = s.textureTransforms[t];
        for (int c = 0; c < 4; c++)
            Push(out, m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
    }
    if (k.lighting)
        LightConstants(out, k, s);
    if (!Blends(k))
        return out;
    out.resize(size_t{kProjection} * 4, 0.0f);
    for (int c = 0; c < 4; c++)
        Push(out, s.projection.m[0][c], s.projection.m[1][c], s.projection.m[2][c], s.projection.m[3][c]);
    auto normalMatrix = [](const D3DMATRIX &to) {
        Matrix3 m3;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                m3.m[r][c] = to.m[r][c];
        return InverseTranspose(m3);
    };
    if (k.indexed) {
        // The whole palette: the vertices pick their matrices.
        for (unsigned i = 0; i < kPaletteMatrices; i++) {
            const D3DMATRIX &world = i == 0 || !s.worlds ? s.world : s.worlds[i - 1];
            const D3DMATRIX entry = MatrixProduct(world, s.view);
            for (int c = 0; c < 3; c++)
                Push(out, entry.m[0][c], entry.m[1][c], entry.m[2][c], entry.m[3][c]);
            const Matrix3 n = normalMatrix(entry);
            for (int c = 0; c < 3; c++)
                Push(out, float(n.m[0][c]), float(n.m[1][c]), float(n.m[2][c]), 0);
        }
        return out;
    }
    std::array<Matrix3, 4> blendNormals{};
    for (unsigned i = 0; i <= k.blend; i++) {
        const D3DMATRIX &world = i == 0 || !s.worlds ? s.world : s.worlds[i - 1];
        const D3DMATRIX blendWv = MatrixProduct(world, s.view);
        for (int c = 0; c < 4; c++)
            Push(out, blendWv.m[0][c], blendWv.m[1][c], blendWv.m[2][c], blendWv.m[3][c]);
        blendNormals[i] = normalMatrix(blendWv);
    }
    out.resize(size_t{kBlendNormals} * 4, 0.0f);
    for (unsigned i = 0; i <= k.blend; i++)
        for (int c = 0; c < 3; c++)
            Push(out, float(blendNormals[i].m[0][c]), float(blendNormals[i].m[1][c]),
                 float(blendNormals[i].m[2][c]), 0);
    return out;
}

// The lights' constants, from kLightBase on.
static void LightConstants(std::vector<float> &out, const FixedFunctionKey &k, const FixedFunctionState &s)
{
    for (unsigned i = 0; i < k.lights && i < s.lights.size(); i++) {
        const D3DLIGHT9 &l = *s.lights[i];
        // The position and the direction in camera space.
        double p[3], d[3];
        for (int c = 0; c < 3; c++) {
            p[c] = double(l.Position.x) * s.view.m[0][c] + double(l.Position.y) * s.view.m[1][c] +
                   double(l.Position.z) * s.view.m[2][c] + s.view.m[3][c];
            d[c] = -(double(l.Direction.x) * s.view.m[0][c] + double(l.Direction.y) * s.view.m[1][c] +
                     double(l.Direction.z) * s.view.m[2][c]);
        }
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double scale = length > 0 ? 1 / length : 0;
        Push(out, float(p[0]), float(p[1]), float(p[2]), l.Range);
        Push(out, float(d[0] * scale), float(d[1] * scale), float(d[2] * scale), 0);
        Push(out, l.Diffuse);
        Push(out, l.Ambient);
        Push(out, l.Specular);
        Push(out, l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Falloff);
        // Equal cones are a step at the outer one.
        const double inner = std::cos(double(l.Theta) / 2), outer = std::cos(double(l.Phi) / 2);
        const double spread = inner - outer;
        Push(out, float(inner), float(spread > 0 ? 1 / spread : 1e30), float(outer), 0);
    }
}

bool PixelStageKey::Stage::operator<(const Stage &o) const
{
    return std::tie(colourOp, alphaOp, colourArgs, alphaArgs, texture, toTemp, constant, project) <
           std::tie(o.colourOp, o.alphaOp, o.colourArgs, o.alphaArgs, o.texture, o.toTemp, o.constant,
                    o.project);
}

bool PixelStageKey::operator<(const PixelStageKey &o) const
{
    return std::tie(stages, stage, specular, fog, factor, fogColour) <
           std::tie(o.stages, o.stage, o.specular, o.fog, o.factor, o.fogColour);
}

namespace
{

// Registers of the pixel stage's programs: r0 the current colour, r1 the
// temporary, r2 the stage's texel, r3-r5 its colour arguments 1, 2 and 0,
// r6-r8 its alpha arguments, r9 its result, r10 and r11 scratch. c0 the
// texture factor, c1 + s stage s's constant, c9 the fog colour, c10
// (0.5), c12 (1), c13 (0).
constexpr DWORD kSaturate = 1u << 20;
constexpr DWORD kFactor = 0, kStageConstant = 1, kPixelFogColour = 9, kHalf = 10, kUnit = 12, kNothing = 13;

void Colour4(D3DCOLOR c, float *out)
{
    out[0] = float(c >> 16 & 0xFF) / 255.0f;
    out[1] = float(c >> 8 & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

void DefColour(Writer &w, DWORD index, D3DCOLOR c)
{
    float v[4];
    Colour4(c, v);
    w.Def(index, v[0], v[1], v[2], v[3]);
}

// The register an argument reads, before its modifiers.
DWORD ArgumentSource(DWORD argument, DWORD stage)
{
    switch (argument & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        return Src(kInput, 0);
    case D3DTA_TEXTURE:
        return Src(kTemp, 2);
    case D3DTA_TFACTOR:
        return Src(kConst, kFactor);
    case D3DTA_SPECULAR:
        return Src(kInput, 1);
    case D3DTA_TEMP:
        return Src(kTemp, 1);
    case D3DTA_CONSTANT:
        return Src(kConst, kStageConstant + stage);
    default: // the current colour
        return Src(kTemp, 0);
    }
}

// An argument into register 'to', its modifiers applied: the alpha
// replicated, then the complement (1 - x).
void LoadArgument(Writer &w, DWORD argument, DWORD stage, DWORD to)
{
    DWORD source = ArgumentSource(argument, stage);
    if (argument & D3DTA_ALPHAREPLICATE)
        source = (source & ~0x00FF0000u) | kWwww << 16;
    if (argument & D3DTA_COMPLEMENT)
        w.Op(kAdd, {Dst(kTemp, to), Src(kConst, kUnit), source | kNegate});
    else
        w.Op(kMov, {Dst(kTemp, to), source});
}

DWORD Replicated(DWORD source, DWORD swizzle)
{
    return (source & ~0x00FF0000u) | swizzle << 16;
}

// One operation of a stage into r9 under 'mask', from the arguments in
// 'a' (1, 2, 0).
void StageOperation(Writer &w, DWORD op, DWORD mask, const DWORD (&a)[3])
{
    const DWORD r9 = Dst(kTemp, 9, mask), r10 = Dst(kTemp, 10, mask), nine = Src(kTemp, 9),
                ten = Src(kTemp, 10);
    // a1 x f + a2 x (1 - f), f a replicated alpha.
    auto blend = [&](DWORD f) {
        w.Op(kAdd, {r10, a[0], a[1] | kNegate});
        w.Op(kMad, {r9, Replicated(f, kWwww), ten, a[1]});
    };
    switch (op) {
    case D3DTOP_SELECTARG1:
        w.Op(kMov, {r9, a[0]});
        break;
    case D3DTOP_SELECTARG2:
        w.Op(kMov, {r9, a[1]});
        break;
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
        w.Op(kMul, {r9, a[0], a[1]});
        w.Op(kAdd, {r9, nine, nine});
        if (op == D3DTOP_MODULATE4X)
            w.Op(kAdd, {r9, nine, nine});
        break;
    case D3DTOP_ADD:
        w.Op(kAdd, {r9, a[0], a[1]});
        break;
    case D3DTOP_ADDSIGNED:
    case D3DTOP_ADDSIGNED2X:
        w.Op(kAdd, {r9, a[0], a[1]});
        w.Op(kAdd, {r9, nine, Src(kConst, kHalf) | kNegate});
        if (op == D3DTOP_ADDSIGNED2X)
            w.Op(kAdd, {r9, nine, nine});
        break;
    case D3DTOP_SUBTRACT:
        w.Op(kAdd, {r9, a[0], a[1] | kNegate});
        break;
    case D3DTOP_ADDSMOOTH: // a1 + a2 - a1 a2
        w.Op(kMad, {r9, a[0] | kNegate, a[1], a[0]});
        w.Op(kAdd, {r9, nine, a[1]});
        break;
    case D3DTOP_BLENDDIFFUSEALPHA:
        blend(Src(kInput, 0));
        break;
    case D3DTOP_BLENDTEXTUREALPHA:
        blend(Src(kTemp, 2));
        break;
    case D3DTOP_BLENDFACTORALPHA:
        blend(Src(kConst, kFactor));
        break;
    case D3DTOP_BLENDCURRENTALPHA:
        blend(Src(kTemp, 0));
        break;
    case D3DTOP_BLENDTEXTUREALPHAPM: // a1 + a2 (1 - texture alpha)
        w.Op(kAdd, {r10, Src(kConst, kUnit), Src(kTemp, 2, kWwww) | kNegate});
        w.Op(kMad, {r9, a[1], ten, a[0]});
        break;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: // a1 + a1.a a2
        w.Op(kMad, {r9, Replicated(a[0], kWwww), a[1], a[0]});
        break;
    case D3DTOP_MODULATECOLOR_ADDALPHA: // a1 a2 + a1.a
        w.Op(kMad, {r9, a[0], a[1], Replicated(a[0], kWwww)});
        break;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: // (1 - a1.a) a2 + a1
        w.Op(kAdd, {r10, Src(kConst, kUnit), Replicated(a[0], kWwww) | kNegate});
        w.Op(kMad, {r9, ten, a[1], a[0]});
        break;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: // (1 - a1) a2 + a1.a
        w.Op(kAdd, {r10, Src(kConst, kUnit), a[0] | kNegate});
        w.Op(kMad, {r9, ten, a[1], Replicated(a[0], kWwww)});
        break;
    case D3DTOP_DOTPRODUCT3: // 4 (a1 - 0.5) . (a2 - 0.5), in every channel
        w.Op(kAdd, {Dst(kTemp, 10), a[0], Src(kConst, kHalf) | kNegate});
        w.Op(kAdd, {Dst(kTemp, 10), ten, ten});
        w.Op(kAdd, {Dst(kTemp, 11), a[1], Src(kConst, kHalf) | kNegate});
        w.Op(kAdd, {Dst(kTemp, 11), Src(kTemp, 11), Src(kTemp, 11)});
        w.Op(kDp3, {r9, ten, Src(kTemp, 11)});
        break;
    case D3DTOP_MULTIPLYADD: // a0 + a1 a2
        w.Op(kMad, {r9, a[0], a[1], a[2]});
        break;
    case D3DTOP_LERP: // a0 a1 + (1 - a0) a2
        w.Op(kAdd, {r10, a[0], a[1] | kNegate});
        w.Op(kMad, {r9, a[2], ten, a[1]});
        break;
    default: // modulate, and the bump-map and premodulate operations, not built
        w.Op(kMul, {r9, a[0], a[1]});
        break;
    }
}

} // namespace

bool InvertMatrix(const D3DMATRIX &m, double (&out)[4][4])
{
    // Gauss-Jordan elimination with partial pivoting on [m | I].
    double a[4][8] = {};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            a[r][c] = m.m[r][c];
            a[r][4 + c] = r == c ? 1 : 0;
        }
    for (int c = 0; c < 4; c++) {
        int pivot = c;
        for (int r = c + 1; r < 4; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-300)
            return false;
        if (pivot != c)
            for (int k = 0; k < 8; k++)
                std::swap(a[c][k], a[pivot][k]);
        const double scale = 1 / a[c][c];
        for (int k = 0; k < 8; k++)
            a[c][k] *= scale;
        for (int r = 0; r < 4; r++)
            if (r != c && a[r][c] != 0) {
                const double f = a[r][c];
                for (int k = 0; k < 8; k++)
                    a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            out[r][c] = a[r][4 + c];
    return true;
}

std::vector<DWORD> PixelStageProgram(const PixelStageKey &k)
{
    Writer w(0xFFFF0200);
    w.Op(kDcl, {0x80000000u, Dst(kInput, 0)});
    w.Op(kDcl, {0x80000000u, Dst(kInput, 1)});
    for (DWORD s = 0; s < k.stages; s++)
        if (k.stage[s].texture) {
            w.Op(kDcl, {0x80000000u, Dst(kPixelTexcoord, s)});
            static constexpr DWORD kKinds[4] = {0, 2, 3, 4}; // 2D, cube, volume
            w.Op(kDcl, {0x80000000u | kKinds[k.stage[s].texture] << 27, Dst(kSampler, s)});
        }
    DefColour(w, kFactor, k.factor);
    for (DWORD s = 0; s < k.stages; s++)
        DefColour(w, kStageConstant + s, k.stage[s].constant);
    DefColour(w, kPixelFogColour, k.fogColour);
    w.Def(kHalf, 0.5f, 0.5f, 0.5f, 0.5f);
    w.Def(kUnit, 1, 1, 1, 1);
    w.Def(kNothing, 0, 0, 0, 0);
    // The current colour starts as the diffuse one, the temporary at 0.
    w.Op(kMov, {Dst(kTemp, 0), Src(kInput, 0)});
    w.Op(kMov, {Dst(kTemp, 1), Src(kConst, kNothing)});
    for (DWORD s = 0; s < k.stages; s++) {
        const PixelStageKey::Stage &st = k.stage[s];
        if (st.texture && st.project) {
            // The coordinates over their last component, at each pixel.
            static constexpr DWORD kLast[4] = {kXxxx, kYyyy, kZzzz, kWwww};
            w.Op(kRcp, {Dst(kTemp, 2, kX), Src(kPixelTexcoord, s, kLast[st.project - 1])});
            w.Op(kMul, {Dst(kTemp, 2), Src(kPixelTexcoord, s), Src(kTemp, 2, kXxxx)});
            w.Op(kTexld, {Dst(kTemp, 2), Src(kTemp, 2), Src(kSampler, s)});
        } else if (st.texture) {
            w.Op(kTexld, {Dst(kTemp, 2), Src(kPixelTexcoord, s), Src(kSampler, s)});
        }
        const DWORD colour[3] = {Src(kTemp, 3), Src(kTemp, 4), Src(kTemp, 5)};
        const DWORD alpha[3] = {Src(kTemp, 6), Src(kTemp, 7), Src(kTemp, 8)};
        for (DWORD i = 0; i < 3; i++) {
            LoadArgument(w, st.colourArgs[i], s, 3 + i);
            LoadArgument(w, st.alphaArgs[i], s, 6 + i);
        }
        if (st.colourOp == D3DTOP_DOTPRODUCT3) {
            StageOperation(w, st.colourOp, 0xF, colour);
        } else {
            StageOperation(w, st.colourOp, kXyz, colour);
            // A disabled alpha operation keeps the current alpha.
            if (st.alphaOp == D3DTOP_DISABLE)
                w.Op(kMov, {Dst(kTemp, 9, kW), Src(kTemp, 0)});
            else
                StageOperation(w, st.alphaOp, kW, alpha);
        }
        w.Op(kMov, {Dst(kTemp, st.toTemp ? 1 : 0) | kSaturate, Src(kTemp, 9)});
    }
    if (k.specular)
        w.Op(kAdd, {Dst(kTemp, 0, kXyz) | kSaturate, Src(kTemp, 0), Src(kInput, 1)});
    if (k.fog) {
        // The fog colour + (colour - fog colour) x the factor in the
        // specular alpha.
        w.Op(kAdd, {Dst(kTemp, 10, kXyz), Src(kTemp, 0), Src(kConst, kPixelFogColour) | kNegate});
        w.Op(kMad,
             {Dst(kTemp, 0, kXyz), Src(kTemp, 10), Src(kInput, 1, kWwww), Src(kConst, kPixelFogColour)});
    }
    w.Op(kMov, {Dst(kColourOut, 0), Src(kTemp, 0)});
    return w.Done();
}

} // namespace qxd3d9app
