/*
 * Decodes a Direct3D 9 vertex shader token stream once and then interprets it per vertex on the
 * processor. Load turns the tokens into a flat instruction list plus tables of declared inputs,
 * declared outputs and inline constants; Run walks that list from first to last with fresh
 * registers and finally sorts the output registers into the caller's VertexOutputs. Load has to
 * succeed before Run, because Run trusts the operand counts and the major version that Load
 * settled. Run is const and keeps its registers in locals, so one vertex leaves nothing behind for
 * the next.
 */
#include "vertex_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qxd3d9app
{

namespace
{

// These are the values found in the low 16 bits of an instruction token. Run tests the matrix
// opcodes as the range kOpM4x4 to kOpM3x2, so nothing else may be numbered between them.
enum : uint32_t {
    kOpNop = 0, kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7,
    kOpDp3 = 8, kOpDp4 = 9, kOpMin = 10, kOpMax = 11, kOpSlt = 12, kOpSge = 13, kOpExp = 14, kOpLog = 15,
    kOpLit = 16, kOpDst = 17, kOpLrp = 18, kOpFrc = 19, kOpM4x4 = 20, kOpM4x3 = 21, kOpM3x4 = 22,
    kOpM3x3 = 23, kOpM3x2 = 24, kOpDcl = 31, kOpPow = 32, kOpCrs = 33, kOpSgn = 34, kOpAbs = 35,
    kOpNrm = 36, kOpSinCos = 37, kOpMova = 46, kOpExpp = 78, kOpLogp = 79, kOpDef = 81,
    kOpComment = 0xFFFE, kOpEnd = 0xFFFF
};
enum : uint32_t { kRegTemp = 0, kRegInput = 1, kRegConst = 2, kRegAddress = 3, kRegRastOut = 4, kRegAttrOut = 5, kRegOutput = 6 };
// Usage codes as a declaration carries them in its low five bits; Run matches them against
// outputs_ for version 3 programs.
constexpr uint8_t kOutPosition = 0, kOutTexcoord = 5, kOutColour = 10, kOutFog = 11;

// Operands (destination and sources) of each instruction this runs.
int OperandCount(uint32_t op, uint32_t major)
{
    // The count tells Load how many operand tokens to consume, so a wrong one would misalign
    // everything after it. Sgn has two sources that Run reads past without using, as does sincos
    // below version 3. The -1 makes Load refuse the program.
    switch (op) {
    case kOpNop:
        return 0;
    case kOpMov: case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpLit: case kOpFrc: case kOpAbs:
    case kOpNrm: case kOpMova: case kOpExpp: case kOpLogp:
        return 2;
    case kOpAdd: case kOpSub: case kOpMul: case kOpDp3: case kOpDp4: case kOpMin: case kOpMax: case kOpSlt:
    case kOpSge: case kOpDst: case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2:
    case kOpPow: case kOpCrs:
        return 3;
    case kOpMad: case kOpLrp: case kOpSgn:
        return 4;
    case kOpSinCos:
        return major >= 3 ? 2 : 4;
    default:
        return -1;
    }
}

uint32_t RegisterType(uint32_t token)
{
    // The type is split in the token: bits 28-30 are its low three bits and bits 11-12 its upper
    // two. For 0xA0E40001 the top digit 0xA masked by 7 gives 2, a constant register, and the low
    // 11 bits give index 1.
    return (token >> 28 & 7) | (token >> 8 & 0x18);
}

float Exp2(float x)
{
    return std::exp2(x);
}

} // namespace

bool VertexProgram::Load(const uint32_t *tokens, size_t count)
{
    code_.clear();
    inputs_.clear();
    defined_.clear();
    // Usage 0xFF matches none of the usages Run looks for, so a register that is written but never
    // declared is dropped.
    outputs_.fill({0xFF, 0});
    // Two tokens are the least a program can have: the version and the end token.
    if (count < 2 || (tokens[0] & 0xFFFF0000u) != 0xFFFE0000u)
        return false;
    major_ = tokens[0] >> 8 & 0xFF;
    const uint32_t minor = tokens[0] & 0xFF;
    // Accepts 1.1, 2.0 and 3.0 only; 0xFFFE0201, for example, has minor 1 under major 2 and is
    // refused.
    if (major_ < 1 || major_ > 3 || (major_ == 1 && minor != 1) || (major_ > 1 && minor != 0))
        return false;
    size_t at = 1;
    // Decodes one operand and moves 'at' past each token it used, so calls must follow stream
    // order. A false result makes the whole load fail.
    auto operand = [&](bool destination, Operand *o) {
        if (at >= count)
            return false;
        const uint32_t t = tokens[at++];
        o->type = RegisterType(t);
        o->index = t & 0x7FF;
        if (destination) {
            // Bit 0 of the mask is x and bit 3 is w, the order in which Run's write tests them.
            o->mask = t >> 16 & 0xF;
            o->saturate = (t >> 20 & 1) != 0;
            if ((t >> 21 & 7) != 0 || (t >> 13 & 1))
                return false; // other result modifiers, relative outputs
        } else {
            o->swizzle = t >> 16 & 0xFF;
            o->modifier = t >> 24 & 0xF;
            // Source modifiers handled here are 0 for none, 1 for negate, 11 for absolute value
            // and 12 for negated absolute value.
            if (o->modifier != 0 && o->modifier != 1 && o->modifier != 11 && o->modifier != 12)
                return false;
            o->relative = (t >> 13 & 1) != 0;
            // From version 2 a relative operand is followed by a token naming the address register
            // and its component. Version 1 has no such token, and Run then uses the first
            // component.
            if (o->relative && major_ >= 2) {
                if (at >= count)
                    return false;
                const uint32_t a = tokens[at++];
                if (RegisterType(a) != kRegAddress)
                    return false;
                o->relativeComponent = a >> 16 & 3;
            }
        }
        return true;
    };
    while (at < count) {
        const uint32_t token = tokens[at++];
        const uint32_t op = token & 0xFFFF;
        if (op == kOpEnd)
            return true;
        if (op == kOpComment) {
            // The upper half of a comment token is its length in tokens. A length that runs past
            // the end just stops the loop, and the load fails for want of an end token.
            at += token >> 16 & 0x7FFF;
            continue;
        }
        if (op == kOpDcl) {
            if (at + 2 > count)
                return false;
            const uint32_t usage = tokens[at++];
            Operand reg;
            if (!operand(true, &reg))
                return false;
            const uint8_t kind = uint8_t(usage & 0x1F), index = uint8_t(usage >> 16 & 0xF);
            // Declarations of other register types are consumed without being recorded.
            if (reg.type == kRegInput)
                inputs_.push_back({kind, index, reg.index});
            else if (reg.type == kRegOutput && reg.index < outputs_.size())
                outputs_[reg.index] = {kind, index};
            continue;
        }
        if (op == kOpDef) {
            Operand reg;
            if (!operand(true, &reg) || at + 4 > count || reg.type != kRegConst)
                return false;
            Vec4 v;
            for (float &f : v) {
                // The four values are raw float bits, copied rather than converted: 0x3F800000
                // becomes 1.0.
                const uint32_t bits = tokens[at++];
                static_assert(sizeof f == sizeof bits);
                std::memcpy(&f, &bits, 4);
            }
            defined_.push_back({reg.index, v});
            continue;
        }
        const int operands = OperandCount(op, major_);
        if (operands < 0)
            return false;
        Instruction in;
        in.op = op;
        in.operands.resize(size_t(operands));
        // Operand 0 is decoded as the destination and the rest as sources, since the two kinds lay
        // out their token bits differently.
        for (int i = 0; i < operands; i++)
            if (!operand(i == 0, &in.operands[size_t(i)]))
                return false;
        code_.push_back(std::move(in));
    }
    return false; // no end token
}

void VertexProgram::Run(const std::array<Vec4, 16> &inputs, const std::vector<float> &constants,
                        VertexOutputs *out) const
{
    std::array<Vec4, 32> temps{};
    std::array<Vec4, 12> outputs{};
    std::array<Vec4, 4> rast{}, attr{};
    uint32_t rastWritten = 0, attrWritten = 0, outputWritten = 0;
    // Position starts as (0, 0, 0, 1), so a version 1 or 2 program that writes only xyz still ends
    // with w = 1.
    rast[0] = {0, 0, 0, 1};
    Vec4 address{};
    const size_t constantCount = constants.size() / 4;
    // Constants defined in the program hide the caller's at the same index; if one is defined
    // twice, the first definition is found. The index is signed 64-bit so that a negative address
    // offset stays negative: c5 with an offset of -7 asks for -2 and reads zeros.
    auto constant = [&](int64_t index) -> Vec4 {
        for (const auto &[reg, v] : defined_)
            if (int64_t(reg) == index)
                return v;
        if (index < 0 || size_t(index) >= constantCount)
            return {0, 0, 0, 0}; // out of range reads zero
        return {constants[size_t(index) * 4], constants[size_t(index) * 4 + 1], constants[size_t(index) * 4 + 2],
                constants[size_t(index) * 4 + 3]};
    };
    // Fetches a source as a copy, with swizzle and modifier applied. 'offset' steps to following
    // registers for the matrix instructions; temporaries and inputs out of range read zero.
    auto read = [&](const Operand &o, uint32_t offset = 0) -> Vec4 {
        Vec4 raw{};
        const uint32_t index = o.index + offset;
        switch (o.type) {
        case kRegTemp:
            raw = index < temps.size() ? temps[index] : Vec4{};
            break;
        case kRegInput:
            raw = index < inputs.size() ? inputs[index] : Vec4{};
            break;
        case kRegConst: {
            int64_t at = index;
            if (o.relative)
                at += int64_t(address[major_ >= 2 ? o.relativeComponent : 0]);
            raw = constant(at);
            break;
        }
        case kRegAddress:
            raw = address;
            break;
        default:
            break;
        }
        Vec4 v;
        for (int i = 0; i < 4; i++) {
            // Each result component takes two swizzle bits, lowest first: 0xE4 gives x, y, z, w
            // unchanged, and 0x00 copies x to all four.
            float f = raw[size_t(o.swizzle >> (2 * i) & 3)];
            // Absolute value has to come before negation: with modifier 12, 3 becomes -3, while
            // the other order would give 3.
            if (o.modifier == 11 || o.modifier == 12)
                f = std::fabs(f);
            if (o.modifier == 1 || o.modifier == 12)
                f = -f;
            v[size_t(i)] = f;
        }
        return v;
    };
    // Stores under the write mask, leaving the other components as they were. Writes to a register
    // out of range, or to a type not listed here, are ignored.
    auto write = [&](const Operand &o, const Vec4 &v) {
        Vec4 *target = nullptr;
        switch (o.type) {
        case kRegTemp:
            target = o.index < temps.size() ? &temps[o.index] : nullptr;
            break;
        case kRegAddress:
            target = &address;
            break;
        case kRegRastOut:
            target = o.index < rast.size() ? &rast[o.index] : nullptr;
            break;
        case kRegAttrOut:
            target = o.index < attr.size() ? &attr[o.index] : nullptr;
            break;
        case kRegOutput:
            target = o.index < outputs.size() ? &outputs[o.index] : nullptr;
            break;
        default:
            break;
        }
        if (!target)
            return;
        // The flag is per register, so writing a single component marks the whole output as
        // written.
        if (o.type == kRegRastOut)
            rastWritten |= 1u << o.index;
        else if (o.type == kRegAttrOut)
            attrWritten |= 1u << o.index;
        else if (o.type == kRegOutput)
            outputWritten |= 1u << o.index;
        for (size_t i = 0; i < 4; i++)
            if (o.mask >> i & 1)
                (*target)[i] = o.saturate ? std::clamp(v[i], 0.0f, 1.0f) : v[i];
    };
    auto dot = [](const Vec4 &a, const Vec4 &b, int n) {
        float s = 0;
        for (int i = 0; i < n; i++)
            s += a[size_t(i)] * b[size_t(i)];
        return s;
    };
    auto splat = [](float f) { return Vec4{f, f, f, f}; };
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (const Instruction &in : code_) {
        // A nop has no operands, so it gets a default one here and leaves the switch by 'continue'
        // before the write.
        const Operand &d = in.operands.empty() ? Operand{} : in.operands[0];
        Vec4 a{}, b{}, c{};
        if (in.operands.size() > 1)
            a = read(in.operands[1]);
        // The matrix instructions use their second source as the first of several rows and read it
        // row by row in their own case.
        if (in.operands.size() > 2 && (in.op < kOpM4x4 || in.op > kOpM3x2))
            b = read(in.operands[2]);
        if (in.operands.size() > 3)
            c = read(in.operands[3]);
        Vec4 r{};
        switch (in.op) {
        case kOpNop:
            continue;
        case kOpMov:
            if (d.type == kRegAddress) {
                // vs_1_1 moves to the address register by rounding down.
                for (size_t i = 0; i < 4; i++)
                    r[i] = std::floor(a[i]);
            } else {
                r = a;
            }
            break;
        case kOpMova:
            // Rounds to nearest, unlike mov above: with the default rounding mode 1.75 gives 2
            // here, where mov gives 1.
            for (size_t i = 0; i < 4; i++)
                r[i] = std::nearbyint(a[i]);
            break;
        case kOpAdd: case kOpSub: case kOpMul: case kOpMin: case kOpMax: case kOpSlt: case kOpSge:
            for (size_t i = 0; i < 4; i++) {
                const float x = a[i], y = b[i];
                r[i] = in.op == kOpAdd   ? x + y
                       : in.op == kOpSub ? x - y
                       : in.op == kOpMul ? x * y
                       : in.op == kOpMin ? std::min(x, y)
                       : in.op == kOpMax ? std::max(x, y)
                       : in.op == kOpSlt ? (x < y ? 1.0f : 0.0f)
                                         : (x >= y ? 1.0f : 0.0f);
            }
            break;
        case kOpMad:
            for (size_t i = 0; i < 4; i++)
                r[i] = a[i] * b[i] + c[i];
            break;
        case kOpLrp:
            // With a = 0.25, b = 8 and c = 4 this gives 0.25 * 4 + 4 = 5.
            for (size_t i = 0; i < 4; i++)
                r[i] = a[i] * (b[i] - c[i]) + c[i];
            break;
        case kOpRcp:
            // Scalar instructions take the fourth component after the swizzle; a replicating
            // swizzle such as .x has already put the wanted value there. Zero of either sign gives
            // positive infinity.
            r = splat(a[3] == 1.0f ? 1.0f : a[3] == 0.0f ? kInfinity : 1.0f / a[3]);
            break;
        case kOpRsq: {
            const float x = std::fabs(a[3]);
            r = splat(x == 1.0f ? 1.0f : x == 0.0f ? kInfinity : 1.0f / std::sqrt(x));
            break;
        }
        case kOpExp:
            r = splat(Exp2(a[3]));
            break;
        case kOpLog: case kOpLogp: {
            // The sign is dropped first, so -8 gives 3, and zero gives negative infinity.
            const float x = std::fabs(a[3]);
            r = splat(x == 0.0f ? -kInfinity : std::log2(x));
            break;
        }
        case kOpExpp: {
            const float w = a[3], whole = std::floor(w);
            // For w = 2.5 the result is (4, 0.5, about 5.657, 1): the power of the whole part, the
            // fraction, the full power and one.
            r = {Exp2(whole), w - whole, Exp2(w), 1.0f};
            break;
        }
        case kOpPow:
            r = splat(std::pow(std::fabs(a[3]), b[3]));
            break;
        case kOpDp3:
            r = splat(dot(a, b, 3));
            break;
        case kOpDp4:
            r = splat(dot(a, b, 4));
            break;
        case kOpLit: {
            // Lighting coefficients: x is the diffuse term, y the specular base and w the
            // exponent, held to -128..128. Source (0.5, 0.25, 0, 2) gives (1, 0.5, 0.0625, 1);
            // with x at or below zero both middle terms stay 0.
            r = {1.0f, 0.0f, 0.0f, 1.0f};
            const float power = std::clamp(a[3], -128.0f, 128.0f);
            if (a[0] > 0) {
                r[1] = a[0];
                if (a[1] > 0)
                    r[2] = std::pow(a[1], power);
            }
            break;
        }
        case kOpDst:
            r = {1.0f, a[1] * b[1], a[2], b[3]};
            break;
        case kOpFrc:
            for (size_t i = 0; i < 4; i++)
                r[i] = a[i] - std::floor(a[i]);
            break;
        case kOpAbs:
            for (size_t i = 0; i < 4; i++)
                r[i] = std::fabs(a[i]);
            break;
        case kOpSgn:
            for (size_t i = 0; i < 4; i++)
                r[i] = a[i] > 0 ? 1.0f : a[i] < 0 ? -1.0f : 0.0f;
            break;
        case kOpNrm: {
            const float length = std::sqrt(dot(a, a, 3));
            const float scale = length == 0.0f ? kInfinity : 1.0f / length;
            // The length comes from xyz alone, but w is scaled by it too.
            for (size_t i = 0; i < 4; i++)
                r[i] = a[i] * scale;
            break;
        }
        case kOpCrs:
            r = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
            break;
        case kOpSinCos:
            r = {std::cos(a[3]), std::sin(a[3]), 0.0f, 0.0f};
            break;
        case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
            // n is how many components each dot product uses, and rows how many registers are read
            // and result components filled. M4x3 takes 4 components over 3 rows; from c4 it reads
            // c4, c5 and c6.
            const int n = in.op == kOpM4x4 || in.op == kOpM4x3 ? 4 : 3;
            const int rows = in.op == kOpM4x4 || in.op == kOpM3x4 ? 4 : in.op == kOpM3x2 ? 2 : 3;
            for (int row = 0; row < rows; row++)
                r[size_t(row)] = dot(a, read(in.operands[2], uint32_t(row)), n);
            break;
        }
        default:
            continue;
        }
        // The result is complete before anything is stored, so an instruction may use the same
        // register as source and destination.
        write(d, r);
    }
    // The outputs by meaning.
    out->written = 0;
    // Version 3 outputs have no fixed meaning, so the declarations decide. Only fields whose
    // register was written are set; the others keep what the caller had in 'out', and 'written'
    // tells them apart.
    if (major_ >= 3) {
        for (size_t o = 0; o < outputs.size(); o++) {
            if (!(outputWritten >> o & 1))
                continue;
            const auto [usage, index] = outputs_[o];
            if (usage == kOutPosition && index == 0)
                out->position = outputs[o], out->written |= 1;
            else if (usage == kOutColour && index < 2)
                out->colours[index] = outputs[o], out->written |= 2u << index;
            else if (usage == kOutTexcoord && index < 8)
                out->texcoords[index] = outputs[o], out->written |= 8u << index;
            else if (usage == kOutFog)
                out->fog = outputs[o][0], out->written |= 1u << 11;
        }
        return;
    }
    // Earlier versions have fixed output registers, and every field is assigned here whether
    // written or not, with the starting values standing in.
    out->position = rast[0];
    out->fog = rast[1][0];
    out->colours = {attr[0], attr[1]};
    for (size_t t = 0; t < 8; t++)
        out->texcoords[t] = outputs[t];
    // Moves the per-bank flags to the bit layout of 'written'. A program that wrote position, the
    // first colour and coordinate set 0 gives 1 | 2 | 8 = 11; the fog flag moves from bit 1 to bit
    // 11.
    out->written = (rastWritten & 1) | (attrWritten & 3) << 1 | (outputWritten & 0xFF) << 3 | (rastWritten >> 1 & 1) << 11;
}

} // namespace qxd3d9app
