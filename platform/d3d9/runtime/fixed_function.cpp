// The runtime's fixed-function vertex stage: its vs_2_0 programs, written
// token by token, and their constants.
//
// Registers: v0 position, v1 normal, v2 colour 0, v3 colour 1, v4 + n
// texture coordinates n. Constants: c0-c3 the columns of world x view x
// projection; c4-c6 the columns of the inverse transpose of world x view
// (normals to camera space); c7 the ambient render state; c8-c10 the
// material's diffuse, ambient and emissive colours; from c12 three a light:
// the direction towards it in camera space, its diffuse and its ambient
// colour; c95 (0, 0, 0, 0) and c96 (1, 1, 1, 1) defined by the program.
#include "fixed_function.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace qxd3d9app
{

bool FixedFunctionKey::operator<(const FixedFunctionKey &o) const
{
    auto tie = [](const FixedFunctionKey &k) {
        return std::tie(k.lighting, k.normal, k.diffuse, k.specular, k.texcoords, k.lights, k.diffuseSource,
                        k.ambientSource, k.emissiveSource, k.normalize);
    };
    return tie(*this) < tie(o);
}

namespace
{

enum Type : DWORD { kTemp = 0, kInput = 1, kConst = 2, kRastOut = 4, kAttrOut = 5, kTexOut = 6 };
enum Op : DWORD {
    kMov = 1,
    kAdd = 2,
    kMad = 4,
    kMul = 5,
    kRsq = 7,
    kDp3 = 8,
    kDp4 = 9,
    kMin = 10,
    kMax = 11,
    kDcl = 31,
    kDef = 81
};
constexpr DWORD kXyzw = 0xE4, kXxxx = 0x00, kWwww = 0xFF;
constexpr DWORD kZero = 95, kOne = 96;
constexpr DWORD kLightBase = 12;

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

class Writer
{
  public:
    Writer() { tokens_.push_back(0xFFFE0200); }
    void Op(DWORD op, std::initializer_list<DWORD> operands)
    {
        tokens_.push_back(op | DWORD(operands.size()) << 24);
        for (const DWORD operand : operands)
            tokens_.push_back(operand);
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
    w.Def(kZero, 0, 0, 0, 0);
    w.Def(kOne, 1, 1, 1, 1);
    for (DWORD i = 0; i < 4; i++)
        w.Op(kDp4, {Dst(kRastOut, 0, 1u << i), Src(kInput, 0), Src(kConst, i)});
    if (!k.lighting) {
        w.Op(kMov, {Dst(kAttrOut, 0), k.diffuse ? Src(kInput, 2) : Src(kConst, kOne)});
        w.Op(kMov, {Dst(kAttrOut, 1), k.specular ? Src(kInput, 3) : Src(kConst, kZero)});
    } else {
        const DWORD md = MaterialSource(k, k.diffuseSource, 8), ma = MaterialSource(k, k.ambientSource, 9),
                    me = MaterialSource(k, k.emissiveSource, 10);
        // r0: the camera-space normal; r2: the ambient light; r3: the
        // diffuse light.
        w.Op(kMov, {Dst(kTemp, 2), Src(kConst, 7)});
        w.Op(kMov, {Dst(kTemp, 3), Src(kConst, kZero)});
        if (k.normal) {
            for (DWORD i = 0; i < 3; i++)
                w.Op(kDp3, {Dst(kTemp, 0, 1u << i), Src(kInput, 1), Src(kConst, 4 + i)});
            if (k.normalize) {
                w.Op(kDp3, {Dst(kTemp, 1, 8), Src(kTemp, 0), Src(kTemp, 0)});
                w.Op(kRsq, {Dst(kTemp, 1, 8), Src(kTemp, 1, kWwww)});
                w.Op(kMul, {Dst(kTemp, 0, 7), Src(kTemp, 0), Src(kTemp, 1, kWwww)});
            }
        }
        for (DWORD i = 0; i < k.lights; i++) {
            const DWORD base = kLightBase + 3 * i;
            w.Op(kAdd, {Dst(kTemp, 2), Src(kTemp, 2), Src(kConst, base + 2)});
            if (!k.normal)
                continue; // without a normal a light adds only its ambient part
            w.Op(kDp3, {Dst(kTemp, 4, 1), Src(kTemp, 0), Src(kConst, base)});
            w.Op(kMax, {Dst(kTemp, 4, 1), Src(kTemp, 4, kXxxx), Src(kConst, kZero)});
            w.Op(kMad, {Dst(kTemp, 3), Src(kConst, base + 1), Src(kTemp, 4, kXxxx), Src(kTemp, 3)});
        }
        // Emissive + ambient x material ambient + diffuse x material
        // diffuse, the alpha the material diffuse's, clamped to [0, 1].
        w.Op(kMad, {Dst(kTemp, 5), Src(kTemp, 2), ma, me});
        w.Op(kMad, {Dst(kTemp, 5), Src(kTemp, 3), md, Src(kTemp, 5)});
        w.Op(kMov, {Dst(kTemp, 5, 8), (md & ~0x00FF0000u) | kWwww << 16});
        w.Op(kMax, {Dst(kTemp, 5), Src(kTemp, 5), Src(kConst, kZero)});
        w.Op(kMin, {Dst(kAttrOut, 0), Src(kTemp, 5), Src(kConst, kOne)});
        w.Op(kMov, {Dst(kAttrOut, 1), Src(kConst, kZero)});
    }
    for (DWORD t = 0; t < k.texcoords; t++)
        w.Op(kMov, {Dst(kTexOut, t), Src(kInput, 4 + t)});
    return w.Done();
}

std::vector<float> FixedFunctionConstants(const FixedFunctionKey &k, const FixedFunctionState &s)
{
    std::vector<float> out;
    const D3DMATRIX worldView = MatrixProduct(s.world, s.view);
    const D3DMATRIX all = MatrixProduct(worldView, s.projection);
    for (int c = 0; c < 4; c++)
        Push(out, all.m[0][c], all.m[1][c], all.m[2][c], all.m[3][c]);
    if (!k.lighting)
        return out;
    Matrix3 wv;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            wv.m[r][c] = worldView.m[r][c];
    const Matrix3 normals = InverseTranspose(wv);
    // n' = n x (WV)^-T, so column c of that matrix dotted with n.
    for (int c = 0; c < 3; c++)
        Push(out, float(normals.m[0][c]), float(normals.m[1][c]), float(normals.m[2][c]), 0);
    const D3DCOLOR a = s.ambient;
    Push(out, float((a >> 16) & 0xFF) / 255.0f, float((a >> 8) & 0xFF) / 255.0f, float(a & 0xFF) / 255.0f,
         float(a >> 24) / 255.0f);
    Push(out, s.material.Diffuse);
    Push(out, s.material.Ambient);
    Push(out, s.material.Emissive);
    Push(out, 0, 0, 0, 0); // c11 unused
    for (unsigned i = 0; i < k.lights && i < s.lights.size(); i++) {
        const D3DLIGHT9 &l = *s.lights[i];
        // Towards the light, in camera space.
        double d[3];
        for (int c = 0; c < 3; c++)
            d[c] = -(double(l.Direction.x) * s.view.m[0][c] + double(l.Direction.y) * s.view.m[1][c] +
                     double(l.Direction.z) * s.view.m[2][c]);
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double scale = length > 0 ? 1 / length : 0;
        Push(out, float(d[0] * scale), float(d[1] * scale), float(d[2] * scale), 0);
        Push(out, l.Diffuse);
        Push(out, l.Ambient);
    }
    return out;
}

} // namespace qxd3d9app
