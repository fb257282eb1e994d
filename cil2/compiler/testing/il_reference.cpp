// The IL reference evaluator (il_reference.h says what it executes).
#include "compiler/testing/il_reference.h"

#include <cmath>
#include <cstring>

namespace sctest
{

namespace
{

ULONG bitsOf(double v)
{
    const float f = static_cast<float>(v);
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}
double valueOf(ULONG bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool compare(ULONG code, double a, double b)
{
    switch (code) {
    case 1:
        return a > b;
    case 2:
        return a == b;
    case 3:
        return a >= b;
    case 4:
        return a < b;
    case 5:
        return a != b;
    case 6:
        return a <= b;
    default:
        return false;
    }
}

bool isSm4(ULONG version)
{
    return ((version >> 8) & 0xFF) >= 4;
}

// Direct3D 9 result shift: 1-3 multiply by 2, 4, 8; 13-15 divide by 8, 4, 2.
double shifted(double v, ULONG shift)
{
    switch (shift & 0xF) {
    case 1:
        return v * 2;
    case 2:
        return v * 4;
    case 3:
        return v * 8;
    case 13:
        return v / 8;
    case 14:
        return v / 4;
    case 15:
        return v / 2;
    default:
        return v;
    }
}

} // namespace

IlProgram IlProgram::take(const ScContext *ctx)
{
    IlProgram p;
    p.version = ctx->version;
    if (scPoolUsed(&ctx->ilPool) != 0)
        for (const IlInstr *n = ctx->ilHead; n != nullptr && p.instrs.size() < 100000; n = n->next)
            p.instrs.push_back(*n);
    const ScWork *w = ctx->work;
    if (w->icbData != nullptr)
        p.icb.assign(w->icbData, w->icbData + 4 * w->icbVectorCount);
    return p;
}

void IlReference::setRegister(ULONG type, ULONG reg, const float value[4], ULONG slot)
{
    for (ULONG c = 0; c < 4; ++c)
        regs_[Key{type, slot, reg, c}] = Value{value[c], bitsOf(value[c])};
}

void IlReference::setRegisterWords(ULONG type, ULONG reg, const ULONG words[4], ULONG slot)
{
    for (ULONG c = 0; c < 4; ++c)
        regs_[Key{type, slot, reg, c}] = Value{valueOf(words[c]), words[c]};
}

bool IlReference::get(ULONG type, ULONG reg, double value[4], ULONG slot) const
{
    bool any = false;
    for (ULONG c = 0; c < 4; ++c) {
        auto it = regs_.find(Key{type, slot, reg, c});
        value[c] = it != regs_.end() ? it->second.v : 0.0;
        any = any || it != regs_.end();
    }
    return any;
}

bool IlReference::fail(const std::string &what, size_t at)
{
    if (error_.empty())
        error_ = what + " at IL instruction " + std::to_string(at);
    return false;
}

bool IlReference::component(const IlInstr &in, ULONG type, ULONG slot, ULONG reg, ULONG c, Value *out,
                            size_t at)
{
    if (type == IL_REG_IMMEDIATE32)
        return fail("immediate read as a register", at);
    if (type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB) {
        const std::vector<ULONG> *words = nullptr;
        if (type == IL_REG_IMMEDIATE_CB) {
            words = &p_.icb;
        } else {
            auto it = buffers_.find(slot);
            if (it != buffers_.end())
                words = &it->second;
        }
        if (words == nullptr || 4 * reg + c >= words->size())
            return fail("constant-buffer read outside the buffer", at);
        *out = Value{valueOf((*words)[4 * reg + c]), (*words)[4 * reg + c]};
        return true;
    }
    (void)in;
    auto it = regs_.find(Key{type, slot, reg, c});
    if (it == regs_.end())
        return fail("read of register type " + std::to_string(type) + " " + std::to_string(reg) +
                        " never written",
                    at);
    *out = it->second;
    return true;
}

bool IlReference::fetch(const IlInstr &in, ULONG k, Value out[4], size_t at)
{
    const IlSource &s = in.src[k];
    ULONG reg = s.reg;
    if (s.flags & IL_SRC_RELATIVE) {
        const IlSource &a = in.srcAddr[k];
        Value addr;
        if (!component(in, a.type, a.slot, a.reg, a.select[0] & 3, &addr, at))
            return false;
        const LONG offset = (a.type == IL_REG_ADDR || a.type == IL_REG_LOOP) ? static_cast<LONG>(addr.v)
                                                                             : static_cast<LONG>(addr.bits);
        reg = static_cast<ULONG>(static_cast<LONG>(reg) + offset);
    }
    Value raw[4];
    if (s.type == IL_REG_IMMEDIATE32) {
        for (ULONG c = 0; c < 4; ++c)
            raw[c] = Value{valueOf(s.imm[c]), s.imm[c]};
    } else {
        for (ULONG c = 0; c < 4; ++c) {
            bool needed = false;
            for (ULONG j = 0; j < 4; ++j)
                needed = needed || (s.select[j] & 3) == c;
            needed = needed || ((s.modifier == 9 && c == 2) || (s.modifier == 10 && c == 3));
            if (needed && !component(in, s.type, s.slot, reg, c, &raw[c], at))
                return false;
        }
    }
    for (ULONG c = 0; c < 4; ++c) {
        Value v = raw[s.select[c] & 3];
        double x = v.v;
        bool arithmetic = true;
        switch (s.modifier) {
        case 0:
            arithmetic = false;
            break;
        case 1:
            x = -x;
            v.bits ^= 0x80000000u;
            arithmetic = false;
            break;
        case 2:
            x = x - 0.5;
            break;
        case 3:
            x = -(x - 0.5);
            break;
        case 4:
            x = 2 * x - 1;
            break;
        case 5:
            x = -(2 * x - 1);
            break;
        case 6:
            x = 1 - x;
            break;
        case 7:
            x = 2 * x;
            break;
        case 8:
            x = -2 * x;
            break;
        case 9:
            x = x / raw[2].v;
            break;
        case 10:
            x = x / raw[3].v;
            break;
        case 11:
            x = std::fabs(x);
            v.bits &= 0x7FFFFFFFu;
            arithmetic = false;
            break;
        case 12:
            x = -std::fabs(x);
            v.bits |= 0x80000000u;
            arithmetic = false;
            break;
        case 13:
            x = x != 0 ? 0 : 1;
            v.bits = v.bits != 0 ? 0 : 0xFFFFFFFFu;
            arithmetic = false;
            break;
        default:
            return fail("source modifier " + std::to_string(s.modifier), at);
        }
        out[c] = Value{x, arithmetic ? bitsOf(x) : v.bits};
    }
    return true;
}

void IlReference::store(const IlInstr &in, const Value result[4], bool bitwise)
{
    const IlDest &d = in.dst[0];
    for (ULONG c = 0; c < 4; ++c) {
        if (!(d.writeMask & (1u << c)))
            continue;
        if (in.pred.flags & IL_PRED_ON) {
            const ULONG pc = (in.pred.swizzle >> (2 * c)) & 3;
            auto it = regs_.find(Key{IL_REG_PREDICATE, 0, in.pred.reg, pc});
            bool p = it != regs_.end() && it->second.bits != 0;
            if (in.pred.flags & IL_PRED_NEGATE)
                p = !p;
            if (!p)
                continue;
        }
        Value v = result[c];
        if (!bitwise && d.type != IL_REG_PREDICATE) {
            double x = shifted(v.v, isSm4(p_.version) ? 0 : d.shift);
            if (d.resultMod & 1)
                x = std::isnan(x) ? 0.0 : std::fmin(std::fmax(x, 0.0), 1.0);
            v = Value{x, bitsOf(x)};
        }
        regs_[Key{d.type, d.slot, d.reg, c}] = v;
    }
}

bool IlReference::execute(const IlInstr &in, size_t at)
{
    const ULONG op = in.opcode;
    if (op == IL_OP_NOP || op == IL_OP_DCL || op == 186 || op == IL_OP_SM4_DCL_TEMPS ||
        (op >= IL_OP_SM4_DCL_FIRST && op <= IL_OP_SM4_DCL_LAST))
        return true;
    if (op == IL_OP_SM4_RET && isSm4(p_.version))
        return true;
    Value a[4], b[4], c3[4], r[4];
    const ULONG flags = in.operandFlags;
    if ((flags & IL_OPF_SRC(0)) && !fetch(in, 0, a, at))
        return false;
    // SGN's scratch registers hold nothing it reads.
    const bool scratchSources = op == 34;
    if ((flags & IL_OPF_SRC(1)) && !scratchSources && !fetch(in, 1, b, at))
        return false;
    if ((flags & IL_OPF_SRC(2)) && !scratchSources && !fetch(in, 2, c3, at))
        return false;
    const bool sm4 = isSm4(p_.version);
    bool bitwise = false;
    auto each = [&](auto f) {
        for (ULONG c = 0; c < 4; ++c) {
            const double x = f(c);
            r[c] = Value{x, bitsOf(x)};
        }
    };
    auto scalar = [&](double x) {
        for (Value &v : r)
            v = Value{x, bitsOf(x)};
    };
    switch (op) {
    case 1:   // MOV
    case 182: // SM4 MOV
        if (!sm4 && in.dst[0].type == IL_REG_ADDR && (p_.version & 0xFFFF) <= 0x101 &&
            (p_.version >> 16) == SC_KIND_VERTEX) {
            each([&](ULONG c) { return std::floor(a[c].v); });
            break;
        }
        for (ULONG c = 0; c < 4; ++c)
            r[c] = a[c];
        // An SM4 move keeps the bits (integers move too); a saturating or
        // shifting move computes.
        bitwise = sm4 && !(in.dst[0].resultMod & 1);
        break;
    case 46: // MOVA
        each([&](ULONG c) { return std::nearbyint(a[c].v); });
        break;
    case 2:
    case 128:
        each([&](ULONG c) { return a[c].v + b[c].v; });
        break;
    case 3:
        each([&](ULONG c) { return a[c].v - b[c].v; });
        break;
    case 5:
    case 184:
        each([&](ULONG c) { return a[c].v * b[c].v; });
        break;
    case 4:
    case 178:
        each([&](ULONG c) { return a[c].v * b[c].v + c3[c].v; });
        break;
    case 10:
    case 179:
        each([&](ULONG c) { return std::fmin(a[c].v, b[c].v); });
        break;
    case 11:
    case 180:
        each([&](ULONG c) { return std::fmax(a[c].v, b[c].v); });
        break;
    case 19:
    case 154:
        each([&](ULONG c) { return a[c].v - std::floor(a[c].v); });
        break;
    case 35:
        each([&](ULONG c) { return std::fabs(a[c].v); });
        break;
    case 6: // RCP: one result from the source's w selector
        scalar(1.0 / a[3].v);
        break;
    case 7:
        scalar(1.0 / std::sqrt(std::fabs(a[3].v)));
        break;
    case 14:
        scalar(std::exp2(a[3].v));
        break;
    case 15:
        scalar(std::log2(std::fabs(a[3].v)));
        break;
    case 196:
        each([&](ULONG c) { return 1.0 / std::sqrt(a[c].v); });
        break;
    case 175:
        each([&](ULONG c) { return std::log2(a[c].v); });
        break;
    case 153:
        each([&](ULONG c) { return std::exp2(a[c].v); });
        break;
    case 94: // SETP
        for (ULONG c = 0; c < 4; ++c) {
            const bool t = compare(in.control, a[c].v, b[c].v);
            r[c] = Value{t ? 1.0 : 0.0, t ? 0xFFFFFFFFu : 0};
        }
        bitwise = true;
        break;
    case 81: // DEF
    case 47: // DEFB
    case 48: // DEFI
        for (ULONG c = 0; c < 4; ++c) {
            const ULONG bits = in.src[0].imm[c];
            regs_[Key{op == 81   ? IL_REG_CONST
                      : op == 47 ? IL_REG_CONSTBOOL
                                 : IL_REG_CONSTINT,
                      0, in.dst[0].reg, c}] =
                Value{op == 81 ? valueOf(bits) : static_cast<double>(static_cast<LONG>(bits)), bits};
            // Pixel shaders 1.x keep definitions within [-1, 1].
            if (op == 81 && (p_.version >> 16) == SC_KIND_PIXEL && ((p_.version >> 8) & 0xFF) == 1) {
                Value &v = regs_[Key{IL_REG_CONST, 0, in.dst[0].reg, c}];
                v.v = std::isnan(v.v) ? 0.0 : std::fmin(std::fmax(v.v, -1.0), 1.0);
                v.bits = bitsOf(v.v);
            }
        }
        return true;
    case 129: // AND
    case 188: // OR
        for (ULONG c = 0; c < 4; ++c) {
            const ULONG w = op == 129 ? (a[c].bits & b[c].bits) : (a[c].bits | b[c].bits);
            r[c] = Value{valueOf(w), w};
        }
        bitwise = true;
        break;
    case 8:   // DP3
    case 144: // SM4 DP3
    case 36:  // NRM
        scalar(a[0].v * b[0].v + a[1].v * b[1].v + a[2].v * b[2].v);
        if (op == 36) {
            const double d = a[0].v * a[0].v + a[1].v * a[1].v + a[2].v * a[2].v;
            each([&](ULONG c) { return a[c].v / std::sqrt(d); });
        }
        break;
    case 9:
    case 145:
        scalar(a[0].v * b[0].v + a[1].v * b[1].v + a[2].v * b[2].v + a[3].v * b[3].v);
        break;
    case 90: // DP2ADD
        scalar(a[0].v * b[0].v + a[1].v * b[1].v + c3[0].v);
        break;
    case 20: // M4x4, M4x3, M3x4, M3x3, M3x2: row i from the register after source 1's
    case 21:
    case 22:
    case 23:
    case 24: {
        const ULONG width = op <= 21 ? 4 : 3;
        for (ULONG row = 0; row < 4; ++row) {
            if (!(in.dst[0].writeMask & (1u << row)))
                continue;
            IlInstr m = in;
            m.src[1].reg += row;
            Value rowValue[4];
            if (!fetch(m, 1, rowValue, at))
                return false;
            double sum = 0;
            for (ULONG c = 0; c < width; ++c)
                sum += a[c].v * rowValue[c].v;
            r[row] = Value{sum, bitsOf(sum)};
        }
        break;
    }
    case 12:  // SLT
    case 107: // set-on-less-than
    case 13:  // SGE
        each([&](ULONG c) { return (op == 13 ? a[c].v >= b[c].v : a[c].v < b[c].v) ? 1.0 : 0.0; });
        break;
    case 80: // CND
        each([&](ULONG c) { return a[c].v > 0.5 ? b[c].v : c3[c].v; });
        break;
    case 88: // CMP
        each([&](ULONG c) { return a[c].v >= 0 ? b[c].v : c3[c].v; });
        break;
    case 18: // LRP
        each([&](ULONG c) { return a[c].v * (b[c].v - c3[c].v) + c3[c].v; });
        break;
    case 17: // DST
        r[0] = Value{1.0, bitsOf(1.0)};
        r[1] = Value{a[1].v * b[1].v, bitsOf(a[1].v * b[1].v)};
        r[2] = Value{a[2].v, bitsOf(a[2].v)};
        r[3] = Value{b[3].v, bitsOf(b[3].v)};
        break;
    case 16:    // LIT
    case 109: { // LIT with greater-or-equal tests
        const bool ge = op == 109;
        const double limit = valueOf(0x42FFFE01u);
        const double power = std::fmin(std::fmax(a[3].v, -limit), limit);
        const bool x = ge ? a[0].v >= 0 : a[0].v > 0;
        const bool y = ge ? a[1].v >= 0 : a[1].v > 0;
        const double values[4] = {1.0, x ? a[0].v : 0.0, x && y ? std::pow(a[1].v, power) : 0.0, 1.0};
        for (ULONG c = 0; c < 4; ++c)
            r[c] = Value{values[c], bitsOf(values[c])};
        break;
    }
    case 32: // POW of |x| below shader model 4, per component in it
        scalar(std::pow(std::fabs(a[3].v), b[3].v));
        break;
    case 0x282:
        each([&](ULONG c) { return std::pow(a[c].v, b[c].v); });
        break;
    case 33: // CRS
    case 0x28A:
        r[0] = Value{a[1].v * b[2].v - a[2].v * b[1].v, 0};
        r[1] = Value{a[2].v * b[0].v - a[0].v * b[2].v, 0};
        r[2] = Value{a[0].v * b[1].v - a[1].v * b[0].v, 0};
        r[3] = Value{0.0, 0};
        for (Value &v : r)
            v.bits = bitsOf(v.v);
        break;
    case 34: { // SGN: the scratch registers are left undefined
        each([&](ULONG c) { return a[c].v > 0 ? 1.0 : a[c].v < 0 ? -1.0 : 0.0; });
        IlInstr only = in;
        only.operandFlags = IL_OPF_DEST;
        store(only, r, false);
        return true;
    }
    case 37: { // SINCOS: cos into x, sin into y
        r[0] = Value{std::cos(a[3].v), bitsOf(std::cos(a[3].v))};
        r[1] = Value{std::sin(a[3].v), bitsOf(std::sin(a[3].v))};
        IlInstr xy = in;
        xy.dst[0].writeMask &= 3;
        store(xy, r, false);
        return true;
    }
    case 105:
        scalar(std::sin(a[0].v));
        break;
    case 106:
        scalar(std::cos(a[0].v));
        break;
    case 78:   // EXPP
    case 79: { // LOGP
        const bool full =
            (p_.version >> 16) == SC_KIND_VERTEX && (p_.version & 0xFFFF) >= 0x200 && !partialForms_;
        const double w = a[3].v;
        if (full) {
            scalar(op == 78 ? std::exp2(w) : std::log2(std::fabs(w)));
            break;
        }
        double values[4];
        if (op == 78) {
            values[0] = std::exp2(std::floor(w));
            values[1] = w - std::floor(w);
            values[2] = std::exp2(w);
        } else {
            const ULONG bits = bitsOf(std::fabs(w));
            values[0] = static_cast<double>(static_cast<LONG>((bits >> 23) & 0xFF) - 127);
            values[1] = valueOf((bits & 0x7FFFFFu) | 0x3F800000u);
            values[2] = std::log2(std::fabs(w));
        }
        values[3] = 1.0;
        for (ULONG c = 0; c < 4; ++c)
            r[c] = Value{values[c], bitsOf(values[c])};
        break;
    }
    case 89: { // BEM: the stage's matrix in c226 + n
        Value m[4];
        for (ULONG c = 0; c < 4; ++c)
            if (!component(in, IL_REG_CONST, 0, 226 + in.dst[0].reg, c, &m[c], at))
                return false;
        const double x = a[0].v + m[0].v * b[0].v + m[2].v * b[1].v;
        const double y = a[1].v + m[1].v * b[0].v + m[3].v * b[1].v;
        r[0] = Value{x, bitsOf(x)};
        r[1] = Value{y, bitsOf(y)};
        IlInstr xy = in;
        xy.dst[0].writeMask &= 3;
        store(xy, r, false);
        return true;
    }
    default:
        return fail("opcode " + std::to_string(op) + " outside the reference", at);
    }
    if (flags & IL_OPF_DEST)
        store(in, r, bitwise);
    return true;
}

bool IlReference::run()
{
    // Structured IFs: a part runs when its enclosing part runs and its condition holds.
    struct Open {
        bool outer, cond, inElse;
    };
    std::vector<Open> ifs;
    bool running = true;
    for (size_t i = 0; i < p_.instrs.size(); ++i) {
        const IlInstr &in = p_.instrs[i];
        switch (in.opcode) {
        case 40: // IF on a predicate or boolean
        case 41: // IFC
        {
            bool cond = false;
            if (running) {
                Value a[4], b[4];
                if (!fetch(in, 0, a, i))
                    return false;
                if (in.opcode == 41) {
                    if (!fetch(in, 1, b, i))
                        return false;
                    cond = compare(in.control, a[0].v, b[0].v);
                } else {
                    cond = a[0].bits != 0; // a NOT modifier already inverted the bits
                }
            }
            ifs.push_back(Open{running, cond, false});
            running = running && cond;
            continue;
        }
        case 42: // ELSE
            if (ifs.empty())
                return fail("ELSE outside an IF", i);
            ifs.back().inElse = true;
            running = ifs.back().outer && !ifs.back().cond;
            continue;
        case 43: // ENDIF
            if (ifs.empty())
                return fail("ENDIF outside an IF", i);
            running = ifs.back().outer;
            ifs.pop_back();
            continue;
        default:
            break;
        }
        if (running && !execute(in, i))
            return false;
    }
    return true;
}

} // namespace sctest
