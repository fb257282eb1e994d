// The IL reference's texture instructions: sampling and loads of both
// languages, the pixel-shader 1.x texture-addressing instructions and pixel
// kill, each from its definition, sampling through the texture unit.
#include "compiler/testing/il_reference.h"

#include <cmath>
#include <cstring>

namespace sctest
{

namespace
{

// Evaluates one texture, depth or pixel-kill instruction per call of executeTexture, which has one
// switch for Direct3D 9 shaders and another for SM4. A sampling case gathers coordinates from
// operands or registers, fills a TexRequest in single precision and hands it to texStore, which
// fetches the texel and writes the destination. Results that are not texels go through
// storeDoubles, storeDepth or storeSelected, and every register write ends in store. Two pieces of
// state outlast an instruction: pads_, filled by the matrix pads and emptied by the matrix
// instruction that completes them, and killed_, which is set here and not cleared here.
bool sm4Version(ULONG version)
{
    return ((version >> 8) & 0xFF) >= 4;
}

// Sign-extends the k-th 4-bit field, giving -8 to 7. For word 0x3F8, k = 0 gives -8, k = 1 gives
// -1 and k = 2 gives 3.
int32_t offsetOf(ULONG word, ULONG k)
{
    const int32_t v = static_cast<int32_t>((word >> (4 * k)) & 0xF);
    return v >= 8 ? v - 16 : v;
}

// Uses x, y and z only; w may hold anything, such as the eye component that the reflection cases
// read from it.
double dot3(const double a[4], const double b[4])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Reads source k through fetch, so its swizzle and modifiers apply, and keeps only the double
// values. Callers that need the 32-bit words call fetch directly.
bool IlReference::texValues(const IlInstr &in, ULONG k, double out[4], size_t at)
{
    Value v[4];
    coordinateFetch_ = true;
    const bool ok = fetch(in, k, v, at);
    // Reset before the result is tested, so that a failed fetch cannot leave later reads in the
    // mode where unwritten components give NaN.
    coordinateFetch_ = false;
    if (!ok)
        return false;
    for (ULONG c = 0; c < 4; ++c)
        out[c] = v[c].v;
    return true;
}

// Reads a register by number from slot 0, past any operand, so no swizzle or modifier applies. All
// four components must have been written, or the instruction fails.
bool IlReference::texRegister(ULONG type, ULONG reg, double out[4], size_t at)
{
    for (ULONG c = 0; c < 4; ++c) {
        // A lookup with find keeps an unwritten component absent; indexing the map would create it
        // as 0 and hide the error from later reads.
        auto it = regs_.find(Key{type, 0, reg, c});
        if (it == regs_.end())
            return fail("read of register type " + std::to_string(type) + " " + std::to_string(reg) +
                            " never written",
                        at);
        out[c] = it->second.v;
    }
    return true;
}

// Fetches through the unit and writes the texel (through the return
// swizzle) into the destination.
bool IlReference::texStore(const IlInstr &in, TexRequest &r, const ULONG swizzle[4], ULONG writeMask,
                           size_t at)
{
    float texel[4];
    if (textures_ == nullptr || !textures_->fetch(r, texel))
        return fail("no texture bound to resource " + std::to_string(r.resource), at);
    // The mask is changed in a copy because the instruction belongs to the program and is read
    // only.
    IlInstr d = in;
    d.dst[0].writeMask = writeMask;
    double out[4];
    for (ULONG c = 0; c < 4; ++c) {
        out[c] = texel[swizzle[c] & 3];
        // This result modifier bit expands [0, 1] to [-1, 1], after the swizzle and before the
        // store: 0.75 becomes 0.5.
        if ((in.dst[0].resultMod >> 4) & 1)
            out[c] = 2 * out[c] - 1;
    }
    storeDoubles(d, out);
    return true;
}

bool IlReference::storeSelected(const IlInstr &in, const Value v[4], const ULONG select[4])
{
    Value out[4];
    for (ULONG c = 0; c < 4; ++c)
        out[c] = v[select[c] & 3];
    // Stored as words, since the result may be an integer whose bits differ from those of the
    // float with the same value.
    store(in, out, true);
    return true;
}

// Fills both views of each component: the double keeps its full precision, and the word holds the
// bits of the value rounded to float.
void IlReference::storeDoubles(const IlInstr &in, const double v[4])
{
    Value out[4];
    for (ULONG c = 0; c < 4; ++c) {
        const float f = static_cast<float>(v[c]);
        out[c].v = v[c];
        std::memcpy(&out[c].bits, &f, 4);
    }
    store(in, out, false);
}

// The depth output's x.
void IlReference::storeDepth(const IlInstr &in, double z)
{
    IlInstr d = in;
    d.dst[0].type = IL_REG_DEPTHOUT;
    d.dst[0].reg = 0;
    d.dst[0].writeMask = 1;
    const double v[4] = {z, 0, 0, 0};
    storeDoubles(d, v);
}

// Samples with one number for both texture and sampler, as the stage-based instructions need. It
// asks for all four components, whatever write mask the instruction carries, and leaves the
// request's operation at its default.
bool IlReference::texSampleAt(const IlInstr &in, ULONG stage, const double coord[4], size_t at)
{
    TexRequest r;
    r.resource = r.sampler = stage;
    for (ULONG c = 0; c < 4; ++c)
        r.coord[c] = static_cast<float>(coord[c]);
    const ULONG identity[4] = {0, 1, 2, 3};
    return texStore(in, r, identity, 0xF, at);
}

// A Direct3D 9 sampler declared with texture type 5 takes unnormalised
// coordinates (texels): x and y are scaled by its constant c248 + s, which
// the driver loads with the reciprocal size.
bool IlReference::texUnnormalise(ULONG sampler, double coord[4], size_t at)
{
    bool unnormalised = false;
    // The whole program is scanned and the last declaration of this sampler decides. The texture
    // type sits in bits 27 to 30 of the declaration's first immediate.
    for (const IlInstr &d : p_.instrs)
        if (d.opcode == IL_OP_DCL && d.dst[0].type == IL_REG_SAMPLER && d.dst[0].reg == sampler)
            unnormalised = ((d.src[0].imm[0] >> 27) & 0xF) == 5;
    if (!unnormalised)
        return true;
    double scale[4];
    // The constant is required only for samplers that need it. With sampler 2 and a 64 x 32
    // texture, c250 starts (1/64, 1/32), and the texel coordinate (16, 8) becomes (0.25, 0.25).
    if (!texRegister(IL_REG_CONST, 248 + sampler, scale, at))
        return false;
    coord[0] *= scale[0];
    coord[1] *= scale[1];
    return true;
}

// The texture-coordinate set of a stage (pixel shaders below 1.4).
bool IlReference::texCoordSet(ULONG stage, double out[4], size_t at)
{
    return texRegister(IL_REG_STAGE_TEXCOORD, stage, out, at);
}

// Returns false only on an error. An opcode that is not a texture instruction returns true with
// *handled false, so the caller must test both.
bool IlReference::executeTexture(const IlInstr &in, size_t at, bool *handled)
{
    *handled = true;
    const ULONG op = in.opcode;
    // Dropping the upper half removes the shader type and leaves major and minor version, so 1.4
    // compares as 0x104.
    const ULONG ver = p_.version & 0xFFFF;
    const bool sm4 = sm4Version(p_.version);
    const IlDest &dst = in.dst[0];
    const ULONG identity[4] = {0, 1, 2, 3};
    if (!sm4) {
        // In the pixel-shader 1.x forms the destination's number also selects the texture, the
        // coordinate set and the per-stage constants.
        const ULONG stage = dst.reg;
        double coord[4], s[4], e[4];
        switch (op) {
        case 66: { // TEX, TEXLD, TEXLDP, TEXLDB
            // The coordinate source depends on the version: below 1.4 it is the stage's own set,
            // in 1.4 source 0 with the stage still from the destination, and from 2.0 source 0
            // with the sampler named by source 1.
            if (ver < 0x104) {
                if (!texCoordSet(stage, coord, at))
                    return false;
                return texSampleAt(in, stage, coord, at);
            }
            if (!texValues(in, 0, coord, at))
                return false;
            if (ver == 0x104)
                return texSampleAt(in, stage, coord, at);
            TexRequest r;
            r.resource = r.sampler = in.src[1].reg;
            // The projected form divides x, y and z by w: (2, 4, 0, 4) samples at (0.5, 1, 0).
            if (in.control == 1)
                for (ULONG c = 0; c < 3; ++c)
                    coord[c] /= coord[3];
            if (!texUnnormalise(r.sampler, coord, at))
                return false;
            // The biased form takes its bias from w, which the scaling above leaves alone.
            if (in.control == 2) {
                r.op = TexOp::bias;
                r.extra = static_cast<float>(coord[3]);
            }
            for (ULONG c = 0; c < 4; ++c)
                r.coord[c] = static_cast<float>(coord[c]);
            // Source 1 carries a return swizzle only from 3.0 on; earlier versions store the texel
            // in its own order.
            return texStore(in, r, ver >= 0x300 ? in.src[1].select : identity, dst.writeMask, at);
        }
        case 95:   // TEXLDL: the level in w
        case 93: { // TEXLDD: the gradients in sources 2 and 3
            if (!texValues(in, 0, coord, at))
                return false;
            TexRequest r;
            r.resource = r.sampler = in.src[1].reg;
            if (!texUnnormalise(r.sampler, coord, at))
                return false;
            for (ULONG c = 0; c < 4; ++c)
                r.coord[c] = static_cast<float>(coord[c]);
            if (op == 95) {
                r.op = TexOp::level;
                r.extra = static_cast<float>(coord[3]);
            } else {
                double dx[4], dy[4];
                if (!texValues(in, 2, dx, at) || !texValues(in, 3, dy, at))
                    return false;
                r.op = TexOp::gradients;
                for (ULONG c = 0; c < 3; ++c) {
                    r.dx[c] = static_cast<float>(dx[c]);
                    r.dy[c] = static_cast<float>(dy[c]);
                }
            }
            return texStore(in, r, in.src[1].select, dst.writeMask, at);
        }
        case 65: { // TEXKILL: any tested component below zero (where its predicate holds)
            // A predicate that does not hold makes the instruction a handled no-op, so this
            // returns true.
            if ((in.pred.flags & IL_PRED_ON) &&
                !predicateHolds(in, in.pred.reg, in.pred.swizzle, (in.pred.flags & IL_PRED_NEGATE) != 0))
                return true;
            double v[4];
            // Below 1.4 the destination number names a coordinate set; from 1.4 on, the
            // destination register itself is tested.
            if (ver < 0x104) {
                if (!texCoordSet(dst.reg, v, at))
                    return false;
            } else if (!texRegister(dst.type, dst.reg, v, at)) {
                return false;
            }
            const ULONG tested = ver < 0x200 ? 0x7 : dst.writeMask & 0xF;
            // The comparison is strict, so 0, -0 and NaN do not kill. Evaluation goes on after a
            // kill; only the flag records it.
            for (ULONG c = 0; c < 4; ++c)
                if ((tested >> c) & 1 && v[c] < 0)
                    killed_ = true;
            return true;
        }
        case 64: { // TEXCOORD: the set clamped (1.4: copied as it is)
            if (ver == 0x104 ? !texValues(in, 0, coord, at) : !texCoordSet(stage, coord, at))
                return false;
            // Below 1.4 all four components are clamped to [0, 1], and a NaN becomes 0 because
            // fmax returns its other argument.
            for (double &x : coord)
                x = ver == 0x104 ? x : std::fmin(std::fmax(x, 0.0), 1.0);
            storeDoubles(in, coord);
            return true;
        }
        case 67: // TEXBEM, TEXBEML: the stage's matrix turns the bump read
        case 68: {
            double m[4];
            if (!texValues(in, 0, s, at) || !texRegister(IL_REG_CONST, 226 + stage, m, at) ||
                !texCoordSet(stage, coord, at))
                return false;
            // The matrix is stored as m00, m01, m10, m11 in c226 + stage. With coordinates (0.3,
            // 0.4), bump (0.5, -0.25) and matrix (0.2, 0, 0, 0.4), the sample is at (0.4, 0.3).
            const double u = coord[0] + s[0] * m[0] + s[1] * m[2];
            const double v = coord[1] + s[0] * m[1] + s[1] * m[3];
            const double at2[4] = {u, v, 0, 0};
            // TEXBEML stores twice: the raw texel, then the texel times luminance. The first store
            // goes without modifier and shift so that they take effect once, on the final value.
            IlInstr plain = in;
            plain.dst[0].resultMod = 0;
            plain.dst[0].shift = 0;
            if (!texSampleAt(op == 67 ? in : plain, stage, at2, at))
                return false;
            if (op == 67)
                return true;
            double l[4], t[4];
            // Reads back the texel just stored, so the sampling above must come first.
            if (!texRegister(IL_REG_CONST, 234 + stage, l, at) || !texRegister(dst.type, dst.reg, t, at))
                return false;
            // Luminance is the bump read's third component times the scale in c234 + stage, plus
            // the offset in its y.
            const double lum = s[2] * l[0] + l[1];
            for (double &x : t)
                x *= lum;
            storeDoubles(in, t);
            return true;
        }
        case 69: // TEXREG2AR, TEXREG2GB, TEXREG2RGB
        case 70:
        case 82: {
            if (!texValues(in, 0, s, at))
                return false;
            // The three opcodes differ only in which components of the earlier read serve as
            // coordinates: alpha and red, green and blue, or red, green and blue.
            const double ar[4] = {s[3], s[0], 0, 0}, gb[4] = {s[1], s[2], 0, 0},
                         rgb[4] = {s[0], s[1], s[2], 0};
            return texSampleAt(in, stage, op == 69 ? ar : op == 70 ? gb : rgb, at);
        }
        case 71: // the matrix pads: one row each, kept for the matrix instruction
        case 73:
            if (!texValues(in, 0, s, at) || !texCoordSet(stage, coord, at))
                return false;
            // Rows are kept in program order, which becomes the component order of the vector
            // built by the matrix instruction.
            pads_.push_back(dot3(coord, s));
            return true;
        case 72: // TEXM3x2TEX, TEXM3x2DEPTH, TEXM3x3TEX, TEXM3x3, the reflections, TEXDP3(TEX)
        case 84:
        case 74:
        case 86:
        case 76:
        case 77:
        case 83:
        case 85: {
            if (!texValues(in, 0, s, at) || !texCoordSet(stage, coord, at))
                return false;
            const double row = dot3(coord, s);
            // The two dot-product forms need a single row, so they leave before the pad count is
            // checked.
            if (op == 83 || op == 85) {
                if (op == 83) {
                    const double u[4] = {row, 0, 0, 0};
                    return texSampleAt(in, stage, u, at);
                }
                const double replicated[4] = {row, row, row, row};
                storeDoubles(in, replicated);
                return true;
            }
            const ULONG rows = op == 72 || op == 84 ? 2 : 3;
            // This instruction supplies the last row itself, so a two-row form needs exactly one
            // pending pad and a three-row form two.
            if (pads_.size() + 1 != rows)
                return fail("matrix instruction without its pads", at);
            // Two rows give (pad 0, this row, 0, 0), three give (pad 0, pad 1, this row, 0). The
            // second pad is read only when three rows guarantee that it exists.
            double n[4] = {pads_[0], rows == 3 ? pads_[1] : row, rows == 3 ? row : 0, 0};
            // Emptied here because a leftover row would make the next matrix instruction fail its
            // count.
            pads_.clear();
            if (op == 84) { // depth: the first row over the second, 1 when the second is 0
                storeDepth(in, n[1] == 0 ? 1.0 : n[0] / n[1]);
                return true;
            }
            if (op == 72 || op == 74)
                return texSampleAt(in, stage, n, at);
            if (op == 86) {
                n[3] = 1;
                storeDoubles(in, n);
                return true;
            }
            // The eye vector reflected about the normal: 2 (n.e / n.n) n - e.
            if (op == 76) {
                if (!texValues(in, 1, e, at))
                    return false;
            } else {
                // Without an eye operand, the eye vector is spread over the w components of three
                // consecutive coordinate sets; at stage 3 these are sets 1, 2 and 3.
                double c0[4], c1[4];
                if (!texCoordSet(stage - 2, c0, at) || !texCoordSet(stage - 1, c1, at))
                    return false;
                e[0] = c0[3];
                e[1] = c1[3];
                e[2] = coord[3];
                e[3] = 0;
            }
            // Dividing by n.n makes the length of n irrelevant. For n = (0, 0, 2) and e = (0, 0.6,
            // 0.8), k is 0.8 and the result is (0, -0.6, 0.8).
            const double k = 2 * dot3(n, e) / dot3(n, n);
            const double r[4] = {k * n[0] - e[0], k * n[1] - e[1], k * n[2] - e[2], 0};
            return texSampleAt(in, stage, r, at);
        }
        case 87: { // TEXDEPTH: r5.x / r5.y, 1 when r5.y is 0
            double r5[4];
            if (!texRegister(IL_REG_TEMP, 5, r5, at))
                return false;
            storeDepth(in, r5[1] == 0 ? 1.0 : r5[0] / r5[1]);
            return true;
        }
        default:
            *handled = false;
            return true;
        }
    }
    // SM4: source 1 names the resource and its return swizzle, source 2 the sampler.
    TexRequest r;
    r.resource = in.src[1].reg;
    r.sampler = in.src[2].reg;
    for (ULONG k = 0; k < 3; ++k)
        r.offsets[k] = offsetOf(dst.texOffsets, k);
    // May be null. The cases that need the texture's description test it themselves, while
    // sampling leaves a missing texture to texStore.
    const qxsim::TextureModel *model = textures_ != nullptr ? textures_->texture(r.resource) : nullptr;
    double coord[4], extra[4];
    switch (op) {
    case 141: { // DISCARD
        Value v[4];
        if (!fetch(in, 0, v, at))
            return false;
        // The control bits choose the sense: set, a nonzero word kills; clear, a zero word does.
        // The test is on bits, so -0.0 counts as nonzero.
        if ((v[0].bits != 0) == ((in.control & 0x380u) != 0))
            killed_ = true;
        return true;
    }
    case 197:
    case 198:
    case 199:
    case 200:
    case 201:
    case 202:
    case 236:
    case 237: {
        if (!texValues(in, 0, coord, at))
            return false;
        for (ULONG c = 0; c < 4; ++c)
            r.coord[c] = static_cast<float>(coord[c]);
        switch (op) {
        case 198:
        case 199:
        case 200:
        case 202:
            // Source 3 is one scalar whose meaning follows the opcode: the comparison reference,
            // the level or the bias. Opcode 197 has none and keeps the request's default
            // operation.
            if (!texValues(in, 3, extra, at))
                return false;
            r.extra = static_cast<float>(extra[0]);
            r.op = op == 198   ? TexOp::compare
                   : op == 199 ? TexOp::compareLevelZero
                   : op == 200 ? TexOp::level
                               : TexOp::bias;
            break;
        case 201: {
            double dx[4], dy[4];
            if (!texValues(in, 3, dx, at) || !texValues(in, 4, dy, at))
                return false;
            for (ULONG c = 0; c < 3; ++c) {
                r.dx[c] = static_cast<float>(dx[c]);
                r.dy[c] = static_cast<float>(dy[c]);
            }
            r.op = TexOp::gradients;
            break;
        }
        case 236:
            r.op = TexOp::lod;
            break;
        case 237:
            r.op = TexOp::gather;
            break;
        default:
            break;
        }
        return texStore(in, r, in.src[1].select, dst.writeMask, at);
    }
    case 189: { // RESINFO: the level's sizes (0 past the level count), the count in w
        Value level[4];
        if (!fetch(in, 0, level, at))
            return false;
        if (model == nullptr)
            return fail("no texture bound to resource " + std::to_string(r.resource), at);
        uint32_t words[4];
        model->queryInfo(level[0].bits, words);
        // The reciprocal return type inverts the sizes, never the array size or the count.
        const qxsim::TexDim dim = model->desc().dim;
        // Counts the leading components that are sizes, so that only these are inverted: a 2D
        // array of 64 x 32 with 6 slices gives 1/64, 1/32 and 6.
        const ULONG sizes =
            dim == qxsim::TexDim::tex3d ? 3
            : dim == qxsim::TexDim::buffer || dim == qxsim::TexDim::tex1d || dim == qxsim::TexDim::tex1dArray
                ? 1
                : 2;
        Value v[4];
        for (ULONG c = 0; c < 4; ++c) {
            const float f = in.extra[0] == 1 && c < sizes ? 1.0f / static_cast<float>(words[c])
                                                          : static_cast<float>(words[c]);
            // Return type 2 keeps the integers as they are; the others store float bits, so the
            // double and the word always describe the same value.
            v[c].v = in.extra[0] == 2 ? words[c] : f;
            v[c].bits = words[c];
            if (in.extra[0] != 2)
                std::memcpy(&v[c].bits, &f, 4);
        }
        return storeSelected(in, v, in.src[1].select);
    }
    case 238:   // SAMPLE_POS: the position of the sample source 1 names
    case 239: { // SAMPLE_INFO: the sample count in x
        // The rasterizer has no resource number, so it is looked up under a key of its own.
        const ULONG resource = in.src[0].type == IL_REG_RASTERIZER ? TextureUnit::kRasterizer : in.src[0].reg;
        const qxsim::TextureModel *target = textures_ != nullptr ? textures_->texture(resource) : nullptr;
        if (target == nullptr)
            return fail("no texture bound to the queried resource", at);
        Value v[4];
        if (op == 239) {
            // A description with 0 samples counts as single-sampled.
            const uint32_t n = target->desc().samples ? target->desc().samples : 1;
            v[0].v = n;
            v[0].bits = n;
            // Here type 1 is the integer form, whereas RESINFO uses 2. The components not set stay
            // 0.
            if (in.extra[0] != 1) {
                const float f = static_cast<float>(n);
                std::memcpy(&v[0].bits, &f, 4);
            }
        } else {
            Value index[4];
            if (!fetch(in, 1, index, at))
                return false;
            float pos[2];
            target->samplePosition(index[0].bits, pos);
            for (ULONG c = 0; c < 2; ++c) {
                v[c].v = pos[c];
                std::memcpy(&v[c].bits, &pos[c], 4);
            }
        }
        // The rasterizer operand gives no swizzle to apply, so the result keeps its order.
        return storeSelected(in, v, in.src[0].type == IL_REG_RASTERIZER ? identity : in.src[0].select);
    }
    case 173:   // LD: integer address, the level in w
    case 174: { // LD_MS: the sample index in source 2
        Value a[4];
        if (!fetch(in, 0, a, at))
            return false;
        if (model == nullptr)
            return fail("no texture bound to resource " + std::to_string(r.resource), at);
        const qxsim::TexDim dim = model->desc().dim;
        // Addresses are integers held in the words, hence the bits and not the double values.
        for (ULONG c = 0; c < 3; ++c)
            r.address[c] = static_cast<int32_t>(a[c].bits);
        r.level = dim == qxsim::TexDim::buffer ? 0 : static_cast<int32_t>(a[3].bits);
        // The slice follows the last spatial coordinate: y for a 1D array, z for a 2D one. In a 2D
        // array, (5, 7, 2, 1) is texel (5, 7) of slice 2 at level 1.
        if (dim == qxsim::TexDim::tex1dArray)
            r.slice = r.address[1];
        else if (dim == qxsim::TexDim::tex2dArray || dim == qxsim::TexDim::tex2dmsArray)
            r.slice = r.address[2];
        r.op = TexOp::load;
        if (op == 174) {
            Value s[4];
            if (!fetch(in, 2, s, at))
                return false;
            r.op = TexOp::loadMultisample;
            r.sampleIndex = s[0].bits;
        }
        return texStore(in, r, in.src[1].select, dst.writeMask, at);
    }
    default:
        *handled = false;
        return true;
    }
}

} // namespace sctest
