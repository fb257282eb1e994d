// The IL reference evaluator (il_reference.h says what it executes).
#include "compiler/testing/il_reference.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>

namespace sctest
{

namespace
{

// Evaluates IL shader instructions on the host, holding a register component as a pair: a double
// for arithmetic and a 32-bit word for its exact bits. The caller places inputs in one register
// map, which the whole evaluation reads and writes, then calls run and reads results back from the
// map. run first pairs up the structured control flow, then walks the instructions by index, doing
// branches, loops and calls itself and passing the rest to execute. There, fetch and component
// produce the operands, the opcode's case computes four results, and store applies mask, predicate
// and saturation. A failure leaves its text in error_, and the false that fail returns travels up
// to end the run.
ULONG bitsOf(double v)
{
    // Narrowing first gives the word a 32-bit register would hold: 1.0 becomes 0x3F800000, and a
    // double with more digits is rounded to a float.
    const float f = static_cast<float>(v);
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}
// Reinterprets a word as a float, which widens to double exactly, so for a word that is not a NaN
// bitsOf gives the same word back. An integer word has a meaningless value here: 3 reads as a tiny
// denormal, which is why integer cases work on bits.
double valueOf(ULONG bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// SM4 instructions whose sources are integers: their negate and absolute
// modifiers are integer ones.
bool integerSources(ULONG op)
{
    // execute asks this together with isSm4, clears the modifiers before fetching and applies them
    // to the words afterwards. Negating the word 5 for IADD must give 0xFFFFFFFB, where fetch's
    // float negate would give 0x80000005.
    switch (op) {
    case 158: // IADD
    case 160: // IEQ
    case 161: // IGE
    case 162: // ILT
    case 163: // IMAD
    case 164: // IMAX
    case 165: // IMIN
    case 166: // IMUL
    case 167: // INE
    case 168: // INEG
    case 169: // ISHL
    case 170: // ISHR
    case 171: // ITOF
    case 187: // NOT
    case 206: // UDIV
    case 207: // ULT
    case 208: // UGE
    case 209: // UMUL
    case 210: // UMAD
    case 211: // UMAX
    case 212: // UMIN
    case 213: // USHR
    case 214: // UTOF
    case 215: // XOR
    case 0x2A3:
        return true;
    default:
        return false;
    }
}

// SM4 float arithmetic: a denormal source is read as a zero of its sign, as
// the EU's float words read it.
bool flushesDenormals(ULONG op)
{
    // Moves, bit operations and integer instructions have to stay out of this list: the integer 1
    // is the word 0x00000001, a denormal when read as a float, and flushing would turn it into 0.
    switch (op) {
    case 128: // ADD
    case 142: // DIV
    case 143: // DP2
    case 144: // DP3
    case 145: // DP4
    case 152: // EQ
    case 153: // EXP
    case 154: // FRC
    case 155: // FTOI
    case 156: // FTOU
    case 157: // GE
    case 175: // LOG
    case 177: // LT
    case 178: // MAD
    case 179: // MIN
    case 180: // MAX
    case 184: // MUL
    case 185: // NE
    case 192: // ROUND_NE
    case 193: // ROUND_NI
    case 194: // ROUND_PI
    case 195: // ROUND_Z
    case 196: // RSQ
    case 203: // SQRT
    case 205: // SINCOS
    case 0x285: // private: sign
    case 0x286: // private: floored modulo
    case 0x287: // private: lerp
    case 0x288: // private: step
    case 0x289: // private: smooth step
    case 0x28B: // private: normalise 2, 3, 4
    case 0x28C:
    case 0x28D:
        return true;
    default:
        return false;
    }
}

// Instructions whose result component c reads only component c of each
// source: their sources are read only where a destination mask reaches.
bool componentwise(ULONG op)
{
    // An opcode left out has its four selectors read in full, unless fetch gives it a narrower
    // width, and fails if one reaches an unwritten component. An opcode listed here although it
    // mixes components would be handed NaN where it needs a value.
    static constexpr USHORT kOps[] = {1,   2,   3,   4,   5,   10,  11,  12,  13,  18,  19,  35,  46,  80,
                                      88,  94,  107, 128, 129, 142, 152, 153, 154, 155, 156, 157, 158, 160,
                                      161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 175, 177, 178,
                                      179, 180, 182, 183, 184, 185, 187, 188, 192, 193, 194, 195, 196, 203,
                                      205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215};
    return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// The integer counterpart of fetch's modifiers 1, 11 and 12: negate, absolute, negated absolute.
// Modifier 12 on 0xFFFFFFFB (-5) finds the magnitude 5 and returns 0xFFFFFFFB again. Other codes
// leave the word unchanged.
ULONG integerModifier(ULONG modifier, ULONG w)
{
    // Subtracting from an unsigned zero wraps instead of overflowing, so 0x80000000, which has no
    // positive counterpart, is its own magnitude.
    const ULONG magnitude = static_cast<LONG>(w) < 0 ? 0u - w : w;
    switch (modifier) {
    case 1:
        return 0u - w;
    case 11:
        return magnitude;
    case 12:
        return 0u - magnitude;
    default:
        return w;
    }
}

// FTOI and FTOU: NaN gives 0, values beyond
// the range clamp to it.
ULONG toSigned(double x)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it, so it
    // has to be caught first.
    if (std::isnan(x))
        return 0;
    // The limit is one past the largest LONG and exact as a double, so what passes both tests
    // truncates into range: 2147483647.9 gives 2147483647.
    if (x >= 2147483648.0)
        return 0x7FFFFFFFu;
    if (x <= -2147483648.0)
        return 0x80000000u;
    return static_cast<ULONG>(static_cast<LONG>(std::trunc(x)));
}
// Negative input gives 0 and not a wrapped word, so -3.7 becomes 0; from 4294967296.0 upwards the
// result stays at 0xFFFFFFFF.
ULONG toUnsigned(double x)
{
    if (std::isnan(x) || x <= 0)
        return 0;
    if (x >= 4294967296.0)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(std::trunc(x));
}

// Decodes the comparison held in an instruction's control field, for SETP, IFC and BREAKC. With a
// NaN operand code 5 (not equal) is the one that holds; a code outside 1 to 6 is false.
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

// The major version is in bits 8 to 15. The shader kind in the upper half must be masked off:
// 0xFFFE0300 gives 3, so false.
bool isSm4(ULONG version)
{
    return ((version >> 8) & 0xFF) >= 4;
}

// Direct3D 9 result shift: 1-3 multiply by 2, 4, 8; 13-15 divide by 8, 4, 2.
double shifted(double v, ULONG shift)
{
    // Codes 0 and 4 to 12 leave the value alone. store shifts before it saturates, so 0.75 with
    // code 1 becomes 1.5 and then clamps to 1.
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

// Copies the context's linked instruction list into an array, because run jumps by index and
// records its structure tables by index.
IlProgram IlProgram::take(const ScContext *ctx)
{
    IlProgram p;
    p.version = ctx->version;
    // The list head is followed only when the pool has been used. The bound keeps the walk finite
    // even on a circular list; instructions past the 100000th are not copied.
    if (scPoolUsed(&ctx->ilPool) != 0)
        for (const IlInstr *n = ctx->ilHead; n != nullptr && p.instrs.size() < 100000; n = n->next)
            p.instrs.push_back(*n);
    // ctx->work has to be set before take is called, since its fields are read straight away.
    const ScWork *w = ctx->work;
    // The count is in vectors of four words, so 3 vectors copy 12 words. Without data the buffer
    // stays empty, and a read of it then fails in component.
    if (w->icbData != nullptr)
        p.icb.assign(w->icbData, w->icbData + 4 * w->icbVectorCount);
    return p;
}

// Gives a register its value before the run. Both halves of the pair are set so that they agree,
// and the four components count as written from here on, which component requires of what it
// reads.
void IlReference::setRegister(ULONG type, ULONG reg, const float value[4], ULONG slot)
{
    for (ULONG c = 0; c < 4; ++c)
        regs_[Key{type, slot, reg, c}] = Value{value[c], bitsOf(value[c])};
}

// The form for integers and exact bit patterns: the word is kept as given and the double is
// derived from it, so a word of 3 stays 3.
void IlReference::setRegisterWords(ULONG type, ULONG reg, const ULONG words[4], ULONG slot)
{
    for (ULONG c = 0; c < 4; ++c)
        regs_[Key{type, slot, reg, c}] = Value{valueOf(words[c]), words[c]};
}

// Returns true when at least one component was written, so true does not promise that the other
// three were; those read as 0.
bool IlReference::getWords(ULONG type, ULONG reg, ULONG words[4], ULONG slot) const
{
    bool any = false;
    for (ULONG c = 0; c < 4; ++c) {
        auto it = regs_.find(Key{type, slot, reg, c});
        words[c] = it != regs_.end() ? it->second.bits : 0;
        any = any || it != regs_.end();
    }
    return any;
}

// Reads the double half, which can be more precise than the word. For exact bits use getWords,
// which has the same meaning for its return value.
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

// Keeps the first message, so a caller that fails again on the way out does not hide the cause.
// The constant false result lets callers write return fail(...). The number reported is the
// zero-based index into the instruction array.
bool IlReference::fail(const std::string &what, size_t at)
{
    if (error_.empty())
        error_ = what + " at IL instruction " + std::to_string(at);
    return false;
}

bool IlReference::component(const IlInstr &in, ULONG type, ULONG slot, ULONG reg, ULONG c, Value *out,
                            size_t at)
{
    // An immediate's words are in the operand itself and in no register, so fetch unpacks it
    // without coming here.
    if (type == IL_REG_IMMEDIATE32)
        return fail("immediate read as a register", at);
    // Buffer reads are checked against the buffer's size; the map of written registers plays no
    // part in them.
    if (type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB) {
        const std::vector<ULONG> *words = nullptr;
        if (type == IL_REG_IMMEDIATE_CB) {
            words = &p_.icb;
        } else {
            // slot chooses among the bound buffers. One that was not bound leaves words null and
            // fails below like a read past the end.
            auto it = buffers_.find(slot);
            if (it != buffers_.end())
                words = &it->second;
        }
        // Register reg starts at word 4 * reg: register 2, component y is word 9, so the buffer
        // needs at least ten words.
        if (words == nullptr || 4 * reg + c >= words->size())
            return fail("constant-buffer read outside the buffer", at);
        *out = Value{valueOf((*words)[4 * reg + c]), (*words)[4 * reg + c]};
        return true;
    }
    (void)in;
    auto it = regs_.find(Key{type, slot, reg, c});
    // While coordinateFetch_ is set an unwritten component yields a quiet NaN and the read
    // succeeds. It must be tested ahead of the failure below.
    if (it == regs_.end() && coordinateFetch_) {
        *out = Value{std::nan(""), 0x7FC00000u};
        return true;
    }
    // Reading zero here would hide an instruction that uses a register before it is written, so
    // the read is an error.
    if (it == regs_.end())
        return fail("read of register type " + std::to_string(type) + " " + std::to_string(reg) +
                        " never written",
                    at);
    *out = it->second;
    return true;
}

// Produces source k after addressing, swizzle and modifier, in that order: the index picks the
// register, the needed components are read into raw, the selectors arrange them, and the modifier
// changes each result. out is complete only when true is returned.
bool IlReference::fetch(const IlInstr &in, ULONG k, Value out[4], size_t at)
{
    const IlSource &s = in.src[k];
    // These are copies because relative addressing changes them, and the instruction must stay as
    // it is for its next pass through a loop.
    ULONG reg = s.reg, slot = s.slot;
    // A geometry input indexed by vertex: the index picks the vertex.
    const bool byVertex = s.type == IL_REG_INPUT && s.modHigh != 0 && (p_.version >> 16) == 0xFFFD;
    if (s.flags & IL_SRC_RELATIVE) {
        const IlSource &a = in.srcAddr[k];
        Value addr;
        if (!component(in, a.type, a.slot, a.reg, a.select[0] & 3, &addr, at))
            return false;
        // Address and loop registers hold their index as a number, others as an integer word. A
        // temporary holding the word 3 must give offset 3; its double, a denormal, would truncate
        // to 0.
        const LONG offset = (a.type == IL_REG_ADDR || a.type == IL_REG_LOOP) ? static_cast<LONG>(addr.v)
                                                                             : static_cast<LONG>(addr.bits);
        if (byVertex)
            slot = static_cast<ULONG>(static_cast<LONG>(slot) + offset);
        else
            reg = static_cast<ULONG>(static_cast<LONG>(reg) + offset);
    }
    Value raw[4];
    if (s.type == IL_REG_IMMEDIATE32) {
        // A literal is kept both as a float and as a word, since the operand does not say whether
        // a float or an integer instruction uses it.
        for (ULONG c = 0; c < 4; ++c)
            raw[c] = Value{valueOf(s.imm[c]), s.imm[c]};
    } else {
        // A componentwise instruction reads a source only through the
        // selectors of the components its destinations write; a component
        // left unread is NaN, so that a wrong reach shows in the results.
        ULONG reach = 0xF;
        // Without the narrower reach, a dot product whose unused w selector names an unwritten
        // component would fail.
        if (in.opcode == 8 || in.opcode == 144 || (in.opcode >= 22 && in.opcode <= 24)) {
            reach = 0x7; // DP3 and the 3-wide macros
        } else if (in.opcode == 143) { // DP2
            reach = 0x3;
        } else if (componentwise(in.opcode) && (in.operandFlags & IL_OPF_DEST)) {
            // These four write two destinations, so a source component matters if either mask
            // wants it: masks x and y give a reach of 0x3.
            const bool two = in.opcode == 166 || in.opcode == 205 || in.opcode == 206 || in.opcode == 209;
            // A null destination contributes nothing, whatever its mask says.
            reach = in.dst[0].type == IL_REG_NULL ? 0 : in.dst[0].writeMask;
            if (two && in.dst[1].type != IL_REG_NULL)
                reach |= in.dst[1].writeMask;
        }
        for (ULONG c = 0; c < 4; ++c) {
            bool needed = false;
            // Translates reach, which counts result components, into source components. With reach
            // 0x3 and selectors y, y, z, w only source y is needed.
            for (ULONG j = 0; j < 4; ++j)
                needed = needed || ((reach >> j & 1) && (s.select[j] & 3) == c);
            // Modifiers 9 and 10 divide by source z or w, so that component must be read even if
            // no selector names it.
            needed = needed || ((s.modifier == 9 && c == 2) || (s.modifier == 10 && c == 3));
            if (!needed)
                raw[c] = Value{std::nan(""), 0x7FC00000u};
            else if (!component(in, s.type, slot, reg, c, &raw[c], at))
                return false;
        }
    }
    for (ULONG c = 0; c < 4; ++c) {
        Value v = raw[s.select[c] & 3];
        double x = v.v;
        // Says how the word is remade: from x when the modifier computes, otherwise by editing the
        // bits in place. An unmodified word must not pass through the double, since integers and
        // NaN patterns have to arrive unchanged.
        bool arithmetic = true;
        switch (s.modifier) {
        case 0:
            arithmetic = false;
            break;
        case 1:
            x = -x;
            // Flipping the sign bit also works for zero and NaN, and leaves the other bits of the
            // word as they were.
            v.bits ^= 0x80000000u;
            arithmetic = false;
            break;
        case 2:
            x = x - 0.5;
            break;
        case 3:
            x = -(x - 0.5);
            break;
        // Modifiers 4 and 5 stretch the range 0 to 1 onto -1 to 1: 0.75 gives 0.5, or -0.5 when
        // negated.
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
            // The divisor comes from raw, which this loop does not change, so the components are
            // divided by the same z even after z's own result is made.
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
            // A logical NOT, done separately on both halves. True is the word 0xFFFFFFFF, whose
            // double is NaN; NaN differs from 0, so value and word both become 0.
            x = x != 0 ? 0 : 1;
            v.bits = v.bits != 0 ? 0 : 0xFFFFFFFFu;
            arithmetic = false;
            break;
        default:
            return fail("source modifier " + std::to_string(s.modifier), at);
        }
        out[c] = Value{x, arithmetic ? bitsOf(x) : v.bits};
        // A zero exponent field means zero or a denormal. The test comes after the modifier, so
        // the sign kept is the final one: 0x80000001 becomes 0x80000000 with the value -0.0.
        if (isSm4(p_.version) && flushesDenormals(in.opcode) && (out[c].bits & 0x7F800000u) == 0)
            out[c] = Value{std::copysign(0.0, x), out[c].bits & 0x80000000u};
    }
    return true;
}

// Writes four results through dst[0]; a second destination is written by passing a copy of the
// instruction with that destination moved into dst[0]. With bitwise set the pair goes in as it is,
// without result shift or saturation.
void IlReference::store(const IlInstr &in, const Value result[4], bool bitwise)
{
    const IlDest &d = in.dst[0];
    // A destination indexed at run time: the address operand's word is
    // added to the register (an address register's value, as for reads).
    ULONG reg = d.reg;
    if (d.relative && d.type == IL_REG_INDEXABLE_TEMP) {
        const IlSource &a = in.dstAddr;
        // find is used because indexing the map would create the entry and make an unwritten
        // address look written.
        auto it = regs_.find(Key{a.type, a.slot, a.reg, a.select[0] & 3});
        if (it == regs_.end()) {
            error_ = "a destination address never written";
            return;
        }
        const LONG offset = (a.type == IL_REG_ADDR || a.type == IL_REG_LOOP) ? static_cast<LONG>(it->second.v)
                                                                             : static_cast<LONG>(it->second.bits);
        reg = static_cast<ULONG>(static_cast<LONG>(reg) + offset);
    }
    for (ULONG c = 0; c < 4; ++c) {
        // A component outside the mask keeps its earlier value, or stays unwritten if it had none.
        if (!(d.writeMask & (1u << c)))
            continue;
        if (in.pred.flags & IL_PRED_ON) {
            // The swizzle packs four two-bit selectors, component c at bit 2 * c. 0xE4 is the
            // identity: for c = 1, 0xE4 >> 2 is 0x39, whose low two bits are 1.
            const ULONG pc = (in.pred.swizzle >> (2 * c)) & 3;
            auto it = regs_.find(Key{IL_REG_PREDICATE, 0, in.pred.reg, pc});
            // A predicate that was not written counts as false, so with the negate flag the
            // component is stored.
            bool p = it != regs_.end() && it->second.bits != 0;
            if (in.pred.flags & IL_PRED_NEGATE)
                p = !p;
            if (!p)
                continue;
        }
        Value v = result[c];
        if (!bitwise && d.type != IL_REG_PREDICATE) {
            // The result shift belongs to versions below shader model 4; from 4 on the field is
            // ignored.
            double x = shifted(v.v, isSm4(p_.version) ? 0 : d.shift);
            // Bit 0 saturates: -0.5 gives 0, 1.5 gives 1 and NaN gives 0.
            if (d.resultMod & 1)
                x = std::isnan(x) ? 0.0 : std::fmin(std::fmax(x, 0.0), 1.0);
            // The double is kept unrounded while the word is its float form, so a later arithmetic
            // instruction sees the extra precision and a bitwise one does not.
            v = Value{x, bitsOf(x)};
        }
        regs_[Key{d.type, d.slot, reg, c}] = v;
    }
}

// Runs one instruction that run does not handle as control flow. Most cases fill r and break to
// the shared store at the end; those with a special mask or two float results store for themselves
// and return.
bool IlReference::execute(const IlInstr &in, size_t at)
{
    const ULONG op = in.opcode;
    // The texture code gets the first chance at the instruction. Whether it failed or handled it,
    // the outcome here follows from error_.
    if (bool handled = false; !executeTexture(in, at, &handled) || handled)
        return error_.empty();
    if (op == IL_OP_NOP || op == IL_OP_DCL || op == 186 || op == IL_OP_SM4_DCL_TEMPS ||
        (op >= IL_OP_SM4_DCL_FIRST && op <= IL_OP_SM4_DCL_LAST))
        return true;
    if (op == IL_OP_SM4_RET && isSm4(p_.version))
        return true;
    Value a[4], b[4], c3[4], r[4];
    const ULONG flags = in.operandFlags;
    // Integer sources take their modifiers on the words; opcode 101 takes
    // none; opcode 104 reads its selector words itself.
    IlInstr plain = in;
    const bool integer = integerSources(op) && isSm4(p_.version);
    // The real modifiers and selectors stay in the original instruction, where the integer step
    // and opcode 104 read them later. Leaving them in plain would apply a modifier twice.
    if (integer || op == 101 || op == 104)
        for (IlSource &s : plain.src)
            s.modifier = 0;
    // Opcode 104 has selector words such as 4 for zero. fetch would mask 4 to 0 and return x, so
    // the source is read in its natural order and the case below picks from it.
    if (op == 104)
        for (ULONG j = 0; j < 4; ++j)
            plain.src[0].select[j] = j;
    if ((flags & IL_OPF_SRC(0)) && !fetch(plain, 0, a, at))
        return false;
    // SGN's scratch registers hold nothing it reads.
    const bool scratchSources = op == 34;
    if ((flags & IL_OPF_SRC(1)) && !scratchSources && !fetch(plain, 1, b, at))
        return false;
    if ((flags & IL_OPF_SRC(2)) && !scratchSources && !fetch(plain, 2, c3, at))
        return false;
    if (integer)
        for (ULONG c = 0; c < 4; ++c) {
            Value *v[3] = {&a[c], &b[c], &c3[c]};
            for (ULONG k = 0; k < 3; ++k) {
                // The word is changed first and the double rebuilt from it, so that the pair still
                // agrees.
                v[k]->bits = integerModifier(in.src[k].modifier, v[k]->bits);
                v[k]->v = valueOf(v[k]->bits);
            }
        }
    const bool sm4 = isSm4(p_.version);
    bool bitwise = false;
    // For results computed as numbers: the word is rounded from the double, and bitwise stays
    // false so that store may shift and saturate.
    auto each = [&](auto f) {
        for (ULONG c = 0; c < 4; ++c) {
            const double x = f(c);
            r[c] = Value{x, bitsOf(x)};
        }
    };
    // For instructions with a single result, copied to the four components; the write mask decides
    // which are kept.
    auto scalar = [&](double x) {
        for (Value &v : r)
            v = Value{x, bitsOf(x)};
    };
    // For results that are bit patterns. Setting bitwise stops store from rebuilding the words out
    // of doubles, which would damage integers.
    auto words = [&](auto f) {
        for (ULONG c = 0; c < 4; ++c) {
            const ULONG w = f(c);
            r[c] = Value{valueOf(w), w};
        }
        bitwise = true;
    };
    // Stores result into the second destination, the first's already in r.
    auto storeSecond = [&](const Value second[4]) {
        // The copy keeps the predicate, so both destinations are guarded alike. This store happens
        // before the first destination's, so where the two name the same component the first one's
        // value remains. The sources are already in locals and cannot be disturbed.
        IlInstr d = in;
        d.dst[0] = in.dst[1];
        if (d.dst[0].type != IL_REG_NULL)
            store(d, second, true);
    };
    switch (op) {
    case 1:   // MOV
    case 182: // SM4 MOV
        if (!sm4 && in.dst[0].type == IL_REG_ADDR && (p_.version & 0xFFFF) <= 0x101 &&
            (p_.version >> 16) == SC_KIND_VERTEX) {
            // Vertex shaders up to 1.1 load the address register with a plain move that rounds
            // down: -1.5 gives -2.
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
        // Rounds to nearest, with ties to even in the default rounding mode: 2.5 gives 2 and 3.5
        // gives 4.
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
    // The first source where it orders before (after) the second, else the
    // second: a NaN in either gives the second, as the EU's words do.
    case 10:
    case 179:
        each([&](ULONG c) { return a[c].v < b[c].v ? a[c].v : b[c].v; });
        break;
    case 11:
    case 180:
        each([&](ULONG c) { return b[c].v < a[c].v ? a[c].v : b[c].v; });
        break;
    case 19:
    case 154:
        // Subtracting the floor keeps the fraction from being negative: -0.25 gives -0.25 + 1 =
        // 0.75.
        each([&](ULONG c) { return a[c].v - std::floor(a[c].v); });
        break;
    case 35:
        each([&](ULONG c) { return std::fabs(a[c].v); });
        break;
    case 91: // DSX, DSY: coarse, one difference for the whole quad
    case 92:
    case 139:   // SM4 DERIV_RTX, DERIV_RTY: fine, per row or column
    case 140: { // (lanes 0 1 over 2 3)
        const bool y = op == 92 || op == 140;
        ULONG from = 0, to = y ? 2 : 1;
        if (op >= 139) {
            // The fine form starts at this lane's own row or column. For lane 3 the x difference
            // runs from lane 2 to 3 and the y difference from lane 1 to 3; the coarse form uses 0
            // to 1 and 0 to 2.
            from = y ? (lane_ & 1) : (lane_ & 2);
            to = from + (y ? 2 : 1);
        }
        // The other lanes' values of a computed register are not at hand.
        const IlSource &s = in.src[0];
        const bool input =
            s.type == IL_REG_INPUT || (s.type == IL_REG_ADDR && !sm4 && (p_.version & 0xFFFF) >= 0x200 &&
                                       (p_.version & 0xFFFF) < 0x300);
        if (quad_[from] == nullptr || quad_[to] == nullptr)
            return fail("a derivative outside a quad", at);
        if (!input)
            return fail("a derivative of a computed value", at);
        Value p[4], q[4];
        // Reads the operand from the other lane's evaluator and its registers. A failure is
        // recorded there, so its text is passed on to this one.
        if (!quad_[from]->fetch(plain, 0, p, at))
            return fail(quad_[from]->error_, at);
        if (!quad_[to]->fetch(plain, 0, q, at))
            return fail(quad_[to]->error_, at);
        each([&](ULONG c) { return q[c].v - p[c].v; });
        break;
    }
    case 6: // RCP: one result from the source's w selector
        scalar(1.0 / a[3].v);
        break;
    case 7:
        // The older form takes the absolute value first, so -4 gives 0.5, where opcode 196 gives
        // NaN. The two logarithms, 15 and 175, differ in the same way.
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
            // True is the word of all ones beside the value 1.0. Later predicate tests look at the
            // word.
            r[c] = Value{t ? 1.0 : 0.0, t ? 0xFFFFFFFFu : 0};
        }
        bitwise = true;
        break;
    case 81: // DEF
    case 47: // DEFB
    case 48: // DEFI
        // Definitions write the register map directly and return, so mask, predicate and result
        // shift have no part in them.
        for (ULONG c = 0; c < 4; ++c) {
            // DEF's literal is a float pattern, the others' a signed integer: the word 5 becomes
            // the value 5.0 for DEFI, and the loop code reads the word itself.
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
        // Comparison results are all ones or all zeros, so AND works as a select: 0xFFFFFFFF &
        // 0x3F800000 leaves 1.0.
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
            // The length comes from x, y and z but w is divided by it as well: (3, 0, 4, 10) has
            // length 5 and gives (0.6, 0, 0.8, 2).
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
            // A row outside the mask is not fetched, so its register need not have been written;
            // store skips the same component of r.
            if (!(in.dst[0].writeMask & (1u << row)))
                continue;
            // Works on a copy so that the register number advances from the original for each row:
            // a matrix at register 8 has row 2 in register 10.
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
        // A NaN operand gives 0 from both tests, so SGE is not simply the opposite of SLT.
        each([&](ULONG c) { return (op == 13 ? a[c].v >= b[c].v : a[c].v < b[c].v) ? 1.0 : 0.0; });
        break;
    case 80: // CND
        // The test is strict, so exactly 0.5 takes the third source.
        each([&](ULONG c) { return a[c].v > 0.5 ? b[c].v : c3[c].v; });
        break;
    case 88: // CMP
        // Zero of either sign takes the second source, NaN the third.
        each([&](ULONG c) { return a[c].v >= 0 ? b[c].v : c3[c].v; });
        break;
    case 18: // LRP
        // The weight is source 0 here: 0.25 between 8 and 4 gives 0.25 * 4 + 4 = 5. In opcode
        // 0x287 the weight is source 2.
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
        // The exponent is held within the limit on both sides; a NaN exponent becomes the lower
        // limit, because fmax returns its other argument.
        const double power = std::fmin(std::fmax(a[3].v, -limit), limit);
        const bool x = ge ? a[0].v >= 0 : a[0].v > 0;
        const bool y = ge ? a[1].v >= 0 : a[1].v > 0;
        // The power is taken only when both tests pass, so the base is not negative. With x, y and
        // the exponent at 0, opcode 109 gives pow(0, 0) = 1 in z and opcode 16 gives 0.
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
        // The words are derived here from the doubles above and have to be in place before the
        // shared store runs.
        for (Value &v : r)
            v.bits = bitsOf(v.v);
        break;
    case 34: { // SGN: the scratch registers are left undefined
        // NaN fails both tests and gives 0.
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
        // r holds just x and y at this point, so the mask must not let z or w through.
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
        // Vertex versions from 2.0 compute the full function in the four components, unless
        // partialForms_ asks for the separate parts.
        const bool full =
            (p_.version >> 16) == SC_KIND_VERTEX && (p_.version & 0xFFFF) >= 0x200 && !partialForms_;
        const double w = a[3].v;
        if (full) {
            scalar(op == 78 ? std::exp2(w) : std::log2(std::fabs(w)));
            break;
        }
        double values[4];
        if (op == 78) {
            // For w = 2.5 the parts are 4, 0.5, about 5.657 and 1: the power of the floor, the
            // fraction, the full power and a constant.
            values[0] = std::exp2(std::floor(w));
            values[1] = w - std::floor(w);
            values[2] = std::exp2(w);
        } else {
            const ULONG bits = bitsOf(std::fabs(w));
            // Splits the float into exponent and mantissa. |w| = 10 is 1.25 * 2^3, giving 3, 1.25
            // and about 3.32; w = 0 gives -127, 1 and minus infinity.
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
        // x uses the matrix's components 0 and 2, y uses 1 and 3. With the matrix (1, 2, 3, 4) and
        // b = (1, 1), x grows by 4 and y by 6.
        const double x = a[0].v + m[0].v * b[0].v + m[2].v * b[1].v;
        const double y = a[1].v + m[1].v * b[0].v + m[3].v * b[1].v;
        r[0] = Value{x, bitsOf(x)};
        r[1] = Value{y, bitsOf(y)};
        IlInstr xy = in;
        xy.dst[0].writeMask &= 3;
        store(xy, r, false);
        return true;
    }
    // ---- SM4 integer, conversion and comparison instructions -------------
    case 158: // IADD
        // Unsigned addition wraps and gives the same word for signed operands: 0xFFFFFFFF + 2 is
        // 1.
        words([&](ULONG c) { return a[c].bits + b[c].bits; });
        break;
    case 160: // IEQ
    case 161: // IGE
    case 162: // ILT
    case 167: // INE
        words([&](ULONG c) {
            // The signed view decides the order: 0xFFFFFFFF is less than 1 here, but not for ULT
            // below.
            const LONG x = static_cast<LONG>(a[c].bits), y = static_cast<LONG>(b[c].bits);
            const bool t = op == 160 ? x == y : op == 161 ? x >= y : op == 162 ? x < y : x != y;
            return t ? 0xFFFFFFFFu : 0u;
        });
        break;
    case 207: // ULT
    case 208: // UGE
        words(
            [&](ULONG c) { return (op == 207 ? a[c].bits < b[c].bits : a[c].bits >= b[c].bits) ? ~0u : 0u; });
        break;
    case 152: // EQ
    case 157: // GE
    case 177: // LT
    case 185: // NE
        words([&](ULONG c) {
            // Compared as numbers, not words, so -0.0 equals 0.0 although the bits differ. With
            // NaN only NE is true.
            const double x = a[c].v, y = b[c].v;
            const bool t = op == 152 ? x == y : op == 157 ? x >= y : op == 177 ? x < y : x != y;
            return t ? 0xFFFFFFFFu : 0u;
        });
        break;
    case 163: // IMAD
    case 210: // UMAD
        // The low 32 bits of a product do not depend on signedness, so one expression serves both
        // opcodes.
        words([&](ULONG c) { return a[c].bits * b[c].bits + c3[c].bits; });
        break;
    case 164: // IMAX
    case 165: // IMIN
        words([&](ULONG c) {
            const LONG x = static_cast<LONG>(a[c].bits), y = static_cast<LONG>(b[c].bits);
            return static_cast<ULONG>(op == 164 ? (x > y ? x : y) : (x < y ? x : y));
        });
        break;
    case 211: // UMAX
    case 212: // UMIN
        words([&](ULONG c) {
            const ULONG x = a[c].bits, y = b[c].bits;
            return op == 211 ? (x > y ? x : y) : (x < y ? x : y);
        });
        break;
    case 166:   // IMUL
    case 209: { // UMUL: destination 0 the high word, destination 1 the low word
        Value low[4];
        for (ULONG c = 0; c < 4; ++c) {
            // Widening before the multiplication keeps the upper half. For the words 0xFFFFFFFE
            // and 3, IMUL gives high 0xFFFFFFFF and UMUL high 2; the low word is 0xFFFFFFFA in
            // both.
            const ULONGLONG p =
                op == 166 ? static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(a[c].bits)) *
                                                   static_cast<LONG>(b[c].bits))
                          : static_cast<ULONGLONG>(a[c].bits) * b[c].bits;
            const ULONG hi = static_cast<ULONG>(p >> 32), lo = static_cast<ULONG>(p);
            r[c] = Value{valueOf(hi), hi};
            low[c] = Value{valueOf(lo), lo};
        }
        storeSecond(low);
        bitwise = true;
        break;
    }
    case 206:     // UDIV: destination 0 the quotient, destination 1 the remainder
    case 0x2A3: { // the same on sign-magnitude words, both results with the quotient's sign
        Value rem[4];
        for (ULONG c = 0; c < 4; ++c) {
            // 0x80000007 by 2 divides the magnitudes 7 and 2, then puts the sign back: quotient
            // 0x80000003, remainder 0x80000001. UDIV leaves the sign at 0 and uses the full words.
            const ULONG sign = op == 206 ? 0 : (a[c].bits ^ b[c].bits) & 0x80000000u;
            const ULONG x = op == 206 ? a[c].bits : a[c].bits & 0x7FFFFFFFu;
            const ULONG y = op == 206 ? b[c].bits : b[c].bits & 0x7FFFFFFFu;
            // A zero divisor gives all ones for quotient and remainder, and the host's division,
            // undefined for zero, is not reached.
            const ULONG q = y == 0 ? 0xFFFFFFFFu : x / y, m = y == 0 ? 0xFFFFFFFFu : x % y;
            r[c] = Value{valueOf(q | sign), q | sign};
            rem[c] = Value{valueOf(m | sign), m | sign};
        }
        storeSecond(rem);
        bitwise = true;
        break;
    }
    case 168: // INEG
        words([&](ULONG c) { return 0u - a[c].bits; });
        break;
    case 187: // NOT
        words([&](ULONG c) { return ~a[c].bits; });
        break;
    case 215: // XOR
        words([&](ULONG c) { return a[c].bits ^ b[c].bits; });
        break;
    case 169: // ISHL
        // Only the low five bits of the count are used, so 33 shifts by 1; a host shift by 32 or
        // more would be undefined.
        words([&](ULONG c) { return a[c].bits << (b[c].bits & 31); });
        break;
    case 170: // ISHR
        // The signed cast makes the shift copy the sign bit: 0x80000000 by 4 gives 0xF8000000,
        // where USHR gives 0x08000000.
        words([&](ULONG c) { return static_cast<ULONG>(static_cast<LONG>(a[c].bits) >> (b[c].bits & 31)); });
        break;
    case 213: // USHR
        words([&](ULONG c) { return a[c].bits >> (b[c].bits & 31); });
        break;
    case 155: // FTOI
        words([&](ULONG c) { return toSigned(a[c].v); });
        break;
    case 156: // FTOU
        words([&](ULONG c) { return toUnsigned(a[c].v); });
        break;
    case 171: // ITOF
        // The step through float rounds as a 32-bit register would: 16777217 becomes 16777216,
        // which a direct conversion to double would not do.
        each([&](ULONG c) { return static_cast<double>(static_cast<float>(static_cast<LONG>(a[c].bits))); });
        break;
    case 214: // UTOF
        each([&](ULONG c) { return static_cast<double>(static_cast<float>(a[c].bits)); });
        break;
    case 192: // ROUND_NE
        each([&](ULONG c) { return std::nearbyint(a[c].v); });
        break;
    case 193: // ROUND_NI
        each([&](ULONG c) { return std::floor(a[c].v); });
        break;
    case 194: // ROUND_PI
        each([&](ULONG c) { return std::ceil(a[c].v); });
        break;
    case 195: // ROUND_Z
        each([&](ULONG c) { return std::trunc(a[c].v); });
        break;
    case 183: // MOVC
        // The condition is the word, so -0.0 (0x80000000) selects the second source.
        words([&](ULONG c) { return a[c].bits != 0 ? b[c].bits : c3[c].bits; });
        break;
    case 142: // DIV
        each([&](ULONG c) { return a[c].v / b[c].v; });
        break;
    case 143: // DP2
        scalar(a[0].v * b[0].v + a[1].v * b[1].v);
        break;
    case 203: // SQRT
        each([&](ULONG c) { return std::sqrt(a[c].v); });
        break;
    case 205: { // SINCOS: destination 0 the sine, destination 1 the cosine
        Value cosine[4];
        for (ULONG c = 0; c < 4; ++c) {
            r[c] = Value{std::sin(a[c].v), bitsOf(std::sin(a[c].v))};
            cosine[c] = Value{std::cos(a[c].v), bitsOf(std::cos(a[c].v))};
        }
        // storeSecond would write the words as they stand; calling store with bitwise false lets
        // the second destination saturate too. Both results are complete before either is written.
        IlInstr d = in;
        d.dst[0] = in.dst[1];
        if (d.dst[0].type != IL_REG_NULL)
            store(d, cosine, false);
        if (in.dst[0].type != IL_REG_NULL)
            store(in, r, false);
        return true;
    }
    case 147: // EMIT, EMITTHENCUT: the outputs as they stand
    case 148: {
        std::map<ULONG, std::array<double, 4>> outputs;
        // The map is ordered by type, slot, register and component, so the outputs form one run
        // starting at this key and ending at the first key of another type or slot.
        for (auto it = regs_.lower_bound(Key{IL_REG_SM4_OUTPUT, 0, 0, 0});
             it != regs_.end() && std::get<0>(it->first) == IL_REG_SM4_OUTPUT && std::get<1>(it->first) == 0;
             ++it) {
            // Starting a register at zero makes its unwritten components read 0 in the emitted
            // vertex.
            auto fresh = outputs.try_emplace(std::get<2>(it->first));
            if (fresh.second)
                fresh.first->second.fill(0);
            fresh.first->second[std::get<3>(it->first) & 3] = it->second.v;
        }
        // The registers themselves are left alone, so an output not rewritten before the next EMIT
        // appears there with the same value.
        emits_.push_back(outputs);
        return true;
    }
    case 137: // CUT and the immediate buffer: no value
    case 181:
        return true;
    // ---- The compiler's own opcodes -------------------------------------------
    case 0x283:
        each([&](ULONG c) { return std::exp(a[c].v); });
        break;
    case 0x284:
        each([&](ULONG c) { return std::log(a[c].v); });
        break;
    case 0x285:
        each([&](ULONG c) { return a[c].v > 0 ? 1.0 : a[c].v < 0 ? -1.0 : 0.0; });
        break;
    case 0x286:
        // The result takes the divisor's sign: -1 and 3 give -1 - 3 * floor(-1/3) = 2.
        each([&](ULONG c) { return a[c].v - b[c].v * std::floor(a[c].v / b[c].v); });
        break;
    case 0x287:
        each([&](ULONG c) { return a[c].v + (b[c].v - a[c].v) * c3[c].v; });
        break;
    case 0x288:
        // A value equal to the edge counts as reached and gives 1.
        each([&](ULONG c) { return a[c].v <= b[c].v ? 1.0 : 0.0; });
        break;
    case 0x289:
        each([&](ULONG c) {
            // Sources 0 and 1 are the edges, source 2 the position. Edges 0 and 4 with position 1
            // give t = 0.25 and 0.0625 * 2.5 = 0.15625. When both differences are 0 the quotient
            // is NaN, which fmax turns into 0.
            const double t = std::fmin(std::fmax((c3[c].v - a[c].v) / (b[c].v - a[c].v), 0.0), 1.0);
            return t * t * (3 - 2 * t);
        });
        break;
    case 0x28B:
    case 0x28C:
    case 0x28D: {
        // The opcode encodes the width, 2 for 0x28B up to 4 for 0x28D.
        const ULONG width = op - 0x28B + 2;
        double d = 0;
        for (ULONG c = 0; c < width; ++c)
            d += a[c].v * a[c].v;
        each([&](ULONG c) { return a[c].v / std::sqrt(d); });
        IlInstr part = in;
        // The mask is cut to that width, 0x3 for two components, so the rest of the destination
        // keeps its contents.
        part.dst[0].writeMask &= (1u << width) - 1;
        store(part, r, false);
        return true;
    }
    case 0x28E:
    case 0x28F: {
        bool any = false, all = true;
        for (ULONG c = 0; c < 4; ++c) {
            // Only the all-ones word counts as true here, not just a nonzero one, and the four
            // selected components take part whatever the write mask.
            any = any || a[c].bits == 0xFFFFFFFFu;
            all = all && a[c].bits == 0xFFFFFFFFu;
        }
        const bool t = op == 0x28E ? any : all;
        words([&](ULONG) { return t ? 0xFFFFFFFFu : 0u; });
        break;
    }
    case 101: // floor, then to a signed integer
        // The floor has to come first: -1.5 gives -2, while toSigned alone would truncate it to
        // -1.
        words([&](ULONG c) { return toSigned(std::floor(a[c].v)); });
        break;
    case 102: // source0.xyz . source1.xyz + source1.w
        scalar(a[0].v * b[0].v + a[1].v * b[1].v + a[2].v * b[2].v + b[3].v);
        break;
    case 103: // x - fraction
        each([&](ULONG c) { return a[c].v - (a[c].v - std::floor(a[c].v)); });
        break;
    case 104: // extended swizzle: 0-3 a component, 4 zero, 5 one; higher bits negate
        each([&](ULONG c) {
            // 0x10 gives -x and 0x15 gives -1. Zero is exempt from the negation, so 0x14 gives +0.
            const ULONG word = in.src[0].select[c];
            const ULONG v = word & 0xF;
            const double x = v <= 3 ? a[v].v : v == 4 ? 0.0 : 1.0;
            return (word >> 4) != 0 && v != 4 ? -x : x;
        });
        break;
    default:
        return fail("opcode " + std::to_string(op) + " outside the reference", at);
    }
    if (flags & IL_OPF_DEST)
        store(in, r, bitwise);
    // store has no return value, so a failure inside it shows up only through error_.
    return error_.empty();
}

// Tests a single predicate component for a whole instruction, as jumps need; store instead tests
// one for each component it writes. An unwritten predicate is false before the negation.
bool IlReference::predicateHolds(const IlInstr &in, ULONG reg, ULONG swizzle, bool negate) const
{
    auto it = regs_.find(Key{IL_REG_PREDICATE, 0, reg, swizzle & 3});
    const bool p = it != regs_.end() && it->second.bits != 0;
    (void)in;
    return negate ? !p : p;
}

// The return value says whether the operands could be read; the outcome of the test is in holds.
// Callers must check the first before using the second.
bool IlReference::condition(const IlInstr &in, size_t at, bool *holds)
{
    Value a[4], b[4];
    switch (in.opcode) {
    case 40:  // IF on a predicate or boolean
    case 96:  // BREAKP
        if (!fetch(in, 0, a, at))
            return false;
        *holds = a[0].bits != 0; // a NOT modifier already inverted the bits
        return true;
    case 26: // CALLNZ: source 1
        if (!fetch(in, 1, a, at))
            return false;
        *holds = a[0].bits != 0;
        return true;
    case 41: // IFC, BREAKC
    case 45:
        if (!fetch(in, 0, a, at) || !fetch(in, 1, b, at))
            return false;
        *holds = compare(in.control, a[0].v, b[0].v);
        return true;
    default: // the SM4 tests: source 0 nonzero (or zero)
        // The control bits give the wanted answer, and the test holds when it matches. With those
        // bits clear and a zero word, false == false holds. The word decides, so -0.0 is nonzero.
        if (!fetch(in, 0, a, at))
            return false;
        *holds = (a[0].bits != 0) == ((in.control & 0x380u) != 0);
        return true;
    }
}

// Call it after the registers are set, and read them when it returns true. The first pass resolves
// the structure so that the second can jump without searching; a badly nested program fails before
// anything executes.
bool IlReference::run()
{
    const std::vector<IlInstr> &code = p_.instrs;
    const size_t n = code.size();
    // The structure: each opener's ELSE and end, each switch's cases, the labels.
    std::vector<size_t> elseOf(n, n), endOf(n, n), openerOf(n, n);
    std::map<size_t, std::vector<size_t>> casesOf;
    std::map<ULONG, size_t> labels;
    // Openers not yet closed, innermost last. In the three tables above n means no match, since
    // valid indexes are below it.
    std::vector<size_t> open;
    for (size_t i = 0; i < n; ++i) {
        const ULONG op = code[i].opcode;
        switch (op) {
        case 40: case 41: case 159:                 // IFs
        case 27: case 38: case 176: case 204:       // loops, switch
            open.push_back(i);
            break;
        case 42: case 146: // ELSE
            if (open.empty())
                return fail("ELSE outside an IF", i);
            elseOf[open.back()] = i;
            openerOf[i] = open.back();
            break;
        case 134: case 138: // CASE, DEFAULT
            if (open.empty())
                return fail("CASE outside a SWITCH", i);
            casesOf[open.back()].push_back(i);
            break;
        // An end closes the innermost opener. Both directions are recorded: endOf for leaving a
        // block, openerOf for a loop end to find its start.
        case 43: case 149: case 29: case 39: case 150: case 151: // the ends
            if (open.empty())
                return fail("end of nothing", i);
            endOf[open.back()] = i;
            openerOf[i] = open.back();
            open.pop_back();
            break;
        case 30: case 172: // LABEL
            labels[code[i].src[0].reg] = i;
            break;
        default:
            break;
        }
    }
    if (!open.empty())
        return fail("unclosed", open.back());
    // Loops and switches open at run time (for BREAK and CONTINUE), calls.
    struct Frame {
        // Index of the LOOP, REP or SWITCH that opened the frame; its opcode and its end are
        // looked up through it.
        size_t opener;
        // counter is the number of finished passes, count the total, and step what each pass adds
        // to aL. Shader model 4 loops and switches leave them at 0.
        LONG counter, count, step;
        // Kept per frame so that an outer loop's counter can be put back when an inner one ends.
        LONG aL;
    };
    struct Call {
        // Where execution resumes, the index after the call.
        size_t back;
        // How many frames were open at the call; a return drops those opened since.
        size_t frames;
    };
    std::vector<Frame> frames;
    std::vector<Call> calls;
    // Here the word is the integer itself, not a float pattern: 3 is stored as 3.0 and 3. Relative
    // addressing uses the double.
    auto setLoopCounter = [&](LONG v) {
        for (ULONG c = 0; c < 4; ++c)
            regs_[Key{IL_REG_LOOP, 0, 0, c}] = Value{static_cast<double>(v), static_cast<ULONG>(v)};
    };
    auto intOf = [](const Value &v) { return static_cast<LONG>(v.bits); };
    // The innermost loop (or, for BREAK, loop or switch) frame, -1 none.
    auto innermost = [&](bool switches) -> LONG {
        // Searches from the newest frame. CONTINUE passes over switches, because it belongs to the
        // loop around them.
        for (size_t k = frames.size(); k-- > 0;) {
            const ULONG op = code[frames[k].opener].opcode;
            if (op != 204 || switches)
                return static_cast<LONG>(k);
        }
        return -1;
    };
    ULONG steps = 0;
    for (size_t i = 0; i < n;) {
        // Counts visited instructions, control flow included, so that a loop without an exit ends
        // in a failure.
        if (++steps > 1000000)
            return fail("step budget", i);
        const IlInstr &in = code[i];
        const ULONG op = in.opcode;
        bool holds = false;
        const bool guarded = (in.pred.flags & IL_PRED_ON) != 0;
        // Used by the breaks, calls and returns below. An ordinary instruction leaves its
        // predicate to store, which tests it per component.
        const bool guard = !guarded || predicateHolds(in, in.pred.reg, in.pred.swizzle,
                                                      (in.pred.flags & IL_PRED_NEGATE) != 0);
        switch (op) {
        case 40: case 41: case 159: // IF: to the ELSE part or past the end
            if (!condition(in, i, &holds))
                return false;
            // With IF at 4, ELSE at 7 and the end at 10, a false condition continues at 8; without
            // the ELSE it continues at 11.
            i = holds ? i + 1 : (elseOf[i] < n ? elseOf[i] + 1 : endOf[i] + 1);
            continue;
        case 42: case 146: // ELSE reached from the IF part
            i = endOf[openerOf[i]] + 1;
            continue;
        // Markers with nothing to do. Stepping over CASE is what lets one case fall through into
        // the next.
        case 43: case 149: case 134: case 138: case 30: case 172:
            ++i;
            continue;
        case 27:   // LOOP aL, i: (count, start, step)
        case 38: { // REP i
            Value k[4];
            if (!fetch(in, op == 27 ? 1 : 0, k, i))
                return false;
            // The operand's order is count, start, step, but the frame holds step before aL, hence
            // component 2 before component 1.
            Frame f{i, 0, intOf(k[0]), op == 27 ? intOf(k[2]) : 0, op == 27 ? intOf(k[1]) : 0};
            // A count of zero or less skips the body. No frame may be pushed then, because the
            // loop end that would pop it is skipped too.
            if (f.count <= 0) {
                i = endOf[i] + 1;
                continue;
            }
            frames.push_back(f);
            if (op == 27)
                setLoopCounter(f.aL);
            ++i;
            continue;
        }
        case 176: // SM4 LOOP
            frames.push_back(Frame{i, 0, 0, 0, 0});
            ++i;
            continue;
        case 29: case 39: case 150: { // ENDLOOP, ENDREP
            // The newest frame must belong to this end, otherwise the counters updated below would
            // be another loop's.
            if (frames.empty() || frames.back().opener != openerOf[i])
                return fail("loop end without its loop", i);
            Frame &f = frames.back();
            // This loop has no count, so its end returns to the top; a BREAK or a return is the
            // way out.
            if (op == 150) {
                i = f.opener + 1;
                continue;
            }
            // Count 3, start 2 and step 4 run the body with aL at 2, 6 and 10.
            f.aL += f.step;
            if (++f.counter < f.count) {
                if (op == 29)
                    setLoopCounter(f.aL);
                i = f.opener + 1;
                continue;
            }
            frames.pop_back();
            // The enclosing LOOP's counter is current again.
            for (size_t k = frames.size(); k-- > 0;)
                if (code[frames[k].opener].opcode == 27) {
                    setLoopCounter(frames[k].aL);
                    break;
                }
            ++i;
            continue;
        }
        case 204: { // SWITCH
            Value sel[4];
            if (!fetch(in, 0, sel, i))
                return false;
            // The switch's end doubles as the mark for no matching case. Matching compares words,
            // and the first equal case wins.
            size_t to = endOf[i];
            for (size_t c : casesOf[i])
                if (code[c].opcode == 134 && code[c].src[0].imm[0] == sel[0].bits) {
                    to = c;
                    break;
                }
            // DEFAULT is considered after the cases have failed to match, so it may stand anywhere
            // among them.
            if (to == endOf[i])
                for (size_t c : casesOf[i])
                    if (code[c].opcode == 138)
                        to = c;
            // With neither case nor DEFAULT the jump passes ENDSWITCH, which would pop the frame,
            // so none is pushed.
            if (to != endOf[i])
                frames.push_back(Frame{i, 0, 0, 0, 0});
            i = to + 1;
            continue;
        }
        case 151: // ENDSWITCH
            if (!frames.empty() && frames.back().opener == openerOf[i])
                frames.pop_back();
            ++i;
            continue;
        case 44: case 130: case 45: case 131: case 96: // BREAK, BREAKC, BREAKP
        case 135: case 136: case 112: {                // CONTINUE, CONTINUEC
            bool take = guard;
            // The condition is evaluated even when the predicate is false, so its operands must be
            // readable; the jump needs both to hold.
            if (op == 45 || op == 131 || op == 96 || op == 136) {
                if (!condition(in, i, &holds))
                    return false;
                take = take && holds;
            }
            if (!take) {
                ++i;
                continue;
            }
            const bool isContinue = op == 135 || op == 136 || op == 112;
            const LONG k = innermost(!isContinue);
            if (k < 0)
                return fail("break outside a loop or switch", i);
            // Drops frames nested inside the target: a CONTINUE within a switch within a loop
            // discards the switch's frame and keeps the loop's.
            frames.resize(static_cast<size_t>(k) + 1);
            const size_t end = endOf[frames.back().opener];
            if (isContinue) {
                i = end; // the loop's end runs
            } else {
                // The jump goes past the end instruction that would pop this frame, so it is
                // popped here.
                frames.pop_back();
                i = end + 1;
                // As at the loop's end: the enclosing LOOP's counter is current again.
                for (size_t f = frames.size(); f-- > 0;)
                    if (code[frames[f].opener].opcode == 27) {
                        setLoopCounter(frames[f].aL);
                        break;
                    }
            }
            continue;
        }
        case 25: case 132: case 26: case 133: { // CALL, CALLNZ, CALLC
            bool take = guard;
            if (op == 26 || op == 133) {
                if (!condition(in, i, &holds))
                    return false;
                take = take && holds;
            }
            if (!take) {
                ++i;
                continue;
            }
            auto l = labels.find(scIlCallLabel(&in));
            if (l == labels.end())
                return fail("call of no label", i);
            // A call is refused once 65 are open, which stops endless recursion.
            if (calls.size() > 64)
                return fail("calls nested too deeply", i);
            calls.push_back(Call{i + 1, frames.size()});
            i = l->second + 1;
            continue;
        }
        case 28: case 190: case 191: { // RET, RETC
            bool take = guard;
            if (op == 191) {
                if (!condition(in, i, &holds))
                    return false;
                take = holds;
            }
            if (!take) {
                ++i;
                continue;
            }
            // A return outside a call ends the program successfully.
            if (calls.empty())
                return true;
            // A return may leave from inside a loop or switch of the called code, whose frames
            // must not outlive the call.
            frames.resize(calls.back().frames);
            i = calls.back().back;
            calls.pop_back();
            continue;
        }
        default:
            break;
        }
        if (!execute(in, i))
            return false;
        ++i;
    }
    // Running past the last instruction is a normal end; no RET is required.
    return true;
}

} // namespace sctest
