// The EU interpreter's texture words: the set-up words keep their operand for
// the sample that follows; a sample takes its resource, sampler, offsets and
// channels from the control word and its operands from where the chip places
// them, asks the texture unit and writes the fetched channels.
//
// Placement: chip 14 reads the array index, the extra operand (bias, level,
// reference, load level or sample index) and the projection divisor where
// the simulated texture unit places them (texture_operands.h, the
// hardware's own tables); the other chips read the coordinates in their
// natural order with the extra operand in w and a cube-array sample's array
// index (with a bias, level or reference) in the set-up word's x.
#include "compiler/testing/eu_interpreter.h"

#include "sim/shader_unit.h"
#include "texture_operands.h"

#include <cstring>

namespace sctest
{

namespace
{

constexpr ULONG kSamp = 0x80131F00u, kSampB = 0x80131F10u, kSampL = 0x80131F20u, kSampG = 0x80131F30u,
                kSampLd = 0x80131F40u, kSampC = 0x80131F50u, kSampCLz = 0x80131F60u, kSampLod = 0x80131F68u,
                kSampLd4 = 0x80131F70u, kSetupGx = 0x80021FA0u, kSetupGy = 0x80021FB0u,
                kSetupAi = 0x80021FC0u;

float asF(ULONG w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
ULONG asW(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

bool isMultisample(qxsim::TexDim d)
{
    return d == qxsim::TexDim::tex2dms || d == qxsim::TexDim::tex2dmsArray;
}

// The dimension class the unit indexes its tables with.
ULONG dimensionClass(ULONG version, qxsim::TexDim d)
{
    const ULONG major = (version >> 8) & 0xFF;
    if (major < 4) {
        if ((version >> 16) == 0xFFFFu && major < 2)
            return 3;
        switch (d) {
        case qxsim::TexDim::cube:
            return 8;
        case qxsim::TexDim::tex3d:
            return 6;
        case qxsim::TexDim::tex2d:
            return 3;
        default:
            return 0;
        }
    }
    switch (d) {
    case qxsim::TexDim::tex1d:
        return 1;
    case qxsim::TexDim::tex2d:
    case qxsim::TexDim::tex2dms:
        return 3;
    case qxsim::TexDim::tex3d:
        return 6;
    case qxsim::TexDim::cube:
        return 8;
    case qxsim::TexDim::tex1dArray:
        return 2;
    case qxsim::TexDim::tex2dArray:
    case qxsim::TexDim::tex2dmsArray:
        return 4;
    case qxsim::TexDim::cubeArray:
        return 10;
    default:
        return 0;
    }
}

ULONG kindOf(ULONG word, bool multisample)
{
    switch (word) {
    case kSampB:
    case kSampL:
    case kSampC:
    case kSampCLz:
        return 3;
    case kSampG:
        return 4;
    case kSampLd:
        return multisample ? 2 : 1;
    default:
        return 0;
    }
}

// Where the array index sits in the natural layout.
LONG arraySlot(qxsim::TexDim d)
{
    switch (d) {
    case qxsim::TexDim::tex1dArray:
        return 1;
    case qxsim::TexDim::tex2dArray:
    case qxsim::TexDim::tex2dmsArray:
        return 2;
    case qxsim::TexDim::cubeArray:
        return 3;
    default:
        return -1;
    }
}

} // namespace

bool EuInterpreter::isTextureWord(ULONG word)
{
    return ((word & 0xFFFFFF00u) == 0x80131F00u && (word & 0xFFu) <= 0x70u) || word == kSetupGx ||
           word == kSetupGy || word == kSetupAi;
}

// Component c of the operand in source 0 (per-component code: the run's
// c-th component from the operand's; whole registers: the c-th selector).
// A component never written reads as absent.
bool EuInterpreter::texOperand(Lane &lane, const EuInstr &n, ULONG c, ULONG *out, bool *present)
{
    EuInstr one = n;
    ULONG k = c;
    if (!p_.vector) {
        EuSource &s = one.src[0];
        if (s.kind == EU_KIND_GENERAL || s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_CONST)
            s.reg = (s.reg & ~3u) | ((s.reg + c) & 3);
        k = 0;
    }
    const std::string before = error_;
    *present = read(lane, one, 0, k, out);
    if (!*present) {
        error_ = before;
        *out = 0;
    }
    return true;
}

bool EuInterpreter::executeTexture(ULONG li, const EuInstr &n, LONG index)
{
    Lane &lane = lanes_[li];
    const ULONG word = n.opcode;
    bool on = true;
    if (!enabled(lane, n, 0, &on))
        return false;
    lane.pc = p_.next[index];
    if (word == kSetupGx || word == kSetupGy || word == kSetupAi) {
        if (on)
            lane.texSetup.push_back(n);
        return true;
    }
    std::vector<EuInstr> setup;
    setup.swap(lane.texSetup);
    if (!on)
        return true;
    if (textures_ == nullptr)
        return fail("texture word without a texture unit", index);
    const ULONG tex = n.texWord;
    TexRequest r;
    r.resource = (tex >> 12) & 0x7F;
    r.sampler = (tex >> 19) & 0xF;
    for (ULONG k = 0; k < 3; ++k) {
        const int32_t v = static_cast<int32_t>((tex >> (4 * k)) & 0xF);
        r.offsets[k] = v >= 8 ? v - 16 : v;
    }
    const qxsim::TextureModel *model = textures_->texture(r.resource);
    if (model == nullptr)
        return fail("no texture bound to resource " + std::to_string(r.resource), index);
    const qxsim::TexDim dim = model->desc().dim;
    const ULONG kind = kindOf(word, isMultisample(dim));
    const ULONG cls = dimensionClass(p_.version, dim);
    // The coordinate registers: the sample's own source, then the set-up words'.
    const EuInstr *regs[3] = {&n, setup.size() > 0 ? &setup[0] : nullptr,
                              setup.size() > 1 ? &setup[1] : nullptr};
    auto value = [&](ULONG reg, ULONG c, ULONG *w) -> bool {
        bool present = false;
        if (reg > 2 || regs[reg] == nullptr)
            return fail("texture operand in a register the sample has no set-up for", index);
        texOperand(lane, *regs[reg], c, w, &present);
        if (!present)
            return fail("texture operand " + std::to_string(reg) + "." + std::to_string(c) + " never written",
                        index);
        return true;
    };
    auto placed = [&](UCHAR byte, ULONG *w) -> bool {
        ULONG reg = 0;
        for (ULONG b = 0; b < 4; ++b)
            if ((byte >> (4 + b)) & 1) {
                reg = b;
                break;
            }
        return value(reg, byte & 3, w);
    };
    const bool tabled = p_.chip == 14;
    ULONG coordWords[4] = {};
    const ULONG readMask = (n.flags & EU_F_TEX_READ_MASK) >> 16;
    for (ULONG c = 0; c < 4; ++c) {
        bool present = false;
        if (readMask & (1u << c))
            texOperand(lane, n, c, &coordWords[c], &present);
    }
    const LONG slot = arraySlot(dim);
    UCHAR arrayByte = 255, extraByte = 255;
    if (tabled) {
        arrayByte = qxsim::TexOperandPlace(qxsim::TexOperand::arrayIndex, kind, cls);
        extraByte = qxsim::TexOperandPlace(qxsim::TexOperand::firstExtra, kind, cls);
    } else {
        extraByte = 3;
        if (dim == qxsim::TexDim::cubeArray && kind == 3)
            arrayByte = 0x20;
    }
    if (arrayByte != 255 && slot >= 0 && !placed(arrayByte, &coordWords[slot]))
        return false;
    // The extra operand; a reference a sampler without comparison ignores may be absent.
    ULONG extra = 0;
    const bool wantsExtra = kind == 3 || (kind == 1 && dim != qxsim::TexDim::buffer) || kind == 2 ||
                            (kind == 1 && dim == qxsim::TexDim::buffer && !tabled && !(p_.features & 0x300u));
    if (wantsExtra && extraByte != 255) {
        if (word == kSampC || word == kSampCLz) {
            ULONG reg = (extraByte >> 4) ? 1 : 0;
            bool present = false;
            if (regs[reg] != nullptr)
                texOperand(lane, *regs[reg], extraByte & 3, &extra, &present);
        } else if (!placed(extraByte, &extra)) {
            return false;
        }
    }
    // Hardware projection: the coordinates over the divisor table C places.
    if (n.flags2 & 0x100000u) {
        ULONG divisor = 0;
        const UCHAR place = qxsim::TexOperandPlace(qxsim::TexOperand::secondExtra, kind, cls);
        const UCHAR byte = place != 255 ? place : 3;
        if (!placed(byte, &divisor))
            return false;
        for (ULONG c = 0; c < 3; ++c)
            coordWords[c] = asW(asF(coordWords[c]) / asF(divisor));
    }
    for (ULONG c = 0; c < 4; ++c)
        r.coord[c] = asF(coordWords[c]);
    r.extra = asF(extra);
    switch (word) {
    case kSampB:
        r.op = TexOp::bias;
        break;
    case kSampL:
        r.op = TexOp::level;
        break;
    case kSampC:
        r.op = TexOp::compare;
        break;
    case kSampCLz:
        r.op = TexOp::compareLevelZero;
        break;
    case kSampLod:
    case kSampG: {
        r.op = word == kSampG ? TexOp::gradients : TexOp::lod;
        if (word == kSampLod)
            break;
        ULONG w = 0;
        for (ULONG c = 0; c < 3; ++c) {
            bool present = false;
            if (regs[1] == nullptr || regs[2] == nullptr)
                return fail("gradient sample without its set-up", index);
            texOperand(lane, *regs[1], c, &w, &present);
            r.dx[c] = asF(w);
            texOperand(lane, *regs[2], c, &w, &present);
            r.dy[c] = asF(w);
        }
        break;
    }
    case kSampLd4:
        r.op = TexOp::gather;
        break;
    case kSampLd:
        r.op = kind == 2 ? TexOp::loadMultisample : TexOp::load;
        for (ULONG c = 0; c < 3; ++c)
            r.address[c] = static_cast<int32_t>(coordWords[c]);
        r.slice = slot >= 0 ? static_cast<int32_t>(coordWords[slot]) : 0;
        if (kind == 2)
            r.sampleIndex = extra;
        else
            r.level = static_cast<int32_t>(extra);
        break;
    case kSamp:
        r.op = TexOp::sample;
        break;
    default:
        break;
    }
    float texel[4];
    if (!textures_->fetch(r, texel))
        return fail("texture fetch refused", index);
    const ULONG channels = (tex >> 25) & 0xF;
    for (ULONG c = 0; c < 4; ++c) {
        if (!((channels >> c) & 1))
            continue;
        float v = texel[c];
        if ((tex >> 23) & 1)
            v = 2 * v - 1;
        const ULONG result = simhw::ShaderResultModifiers(
            asW(v), n.dst.shift >= 1 && n.dst.shift <= 3 ? n.dst.shift : 0, (n.dst.resultModifier & 1) != 0);
        // A run of components stays within its group of four.
        const ULONG key = p_.vector ? n.dst.reg * 4 + c : (n.dst.reg & ~3u) | ((n.dst.reg + c) & 3);
        lane.regs[allocated_ && n.dst.kind == EU_KIND_INDEXED ? hardwareKey(key) : key] = result;
    }
    return true;
}

bool EuInterpreter::killed(ULONG lane) const
{
    const ULONG key = p_.vector ? SC_PRED_DEFAULT_IL * 4 : SC_PRED_DEFAULT_SCALAR;
    auto it = lanes_[lane].preds.find(key);
    return it != lanes_[lane].preds.end() && !it->second;
}

} // namespace sctest
