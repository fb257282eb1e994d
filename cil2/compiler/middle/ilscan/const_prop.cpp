// SM4 straight-line constant propagation: from the top of the program to the
// first flow instruction, known temporary components and immediate-buffer
// entries become immediates, relative indices with a known value become
// direct, and instructions over immediates only become moves of their
// results.
#include "compiler/core/il_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"
#include "compiler/middle/eval/eval.h"
#include "compiler/middle/ilscan/ilscan.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

// Values are raw 32-bit words, whatever type the program gives them; the opcode that reads a word
// decides how to interpret it. A component of value means something only while its bit in known is
// set, so clearing the bit is enough to drop it.
struct ScKnownValue {
    ULONG value[4];
    ULONG known; // bit per component
};

// Indexed by temporary register number. A register at or past size counts as unknown, so lookups
// need no prior growth; only a write makes the table larger.
struct CpTable {
    ScKnownValue *entries;
    ULONG size;
};

constexpr ULONG kCpInitial = 64;
constexpr ULONG kCpStep = 64;
constexpr ULONG kCpMaxTemps = 4096;
constexpr ULONG kCpMov = 182;
constexpr ULONG kOptHIlConstProp = 0x100;

// Past these opcodes a component's value depends on the path taken: a loop body runs again after
// its own writes, and a label can be reached from elsewhere. The single table describes one path
// only, so the walk ends here instead of merging states.
bool cpStops(ULONG op)
{
    return op == IL_OP_SM4_CALL || op == IL_OP_SM4_CALLC || op == 159 /* IF */ || op == IL_OP_SM4_LABEL ||
           op == 176 /* LOOP */ || op == IL_OP_SM4_SWITCH;
}

bool cpSkipped(ULONG op)
{
    return ilIsSm4Declaration(op) || op == IL_OP_SM4_CUSTOMDATA || op == 672;
}

// For these opcodes dst[1] is a real result. Callers must forget or record it along with dst[0],
// or a stale value would survive in the table.
bool cpTwoDests(ULONG op)
{
    return op == IL_OP_SM4_IMUL || op == IL_OP_SM4_SINCOS || op == IL_OP_SM4_UDIV || op == IL_OP_SM4_UMUL ||
           op == IL_OP_PRIVATE_FIRST;
}

// Sources of these opcodes are still settled, but their results are never computed; whatever
// temporaries they write become unknown.
bool cpNeverFolded(ULONG op)
{
    return op == 139 || op == 140 || op == 173 || op == 174 || op == 189 || (op >= 197 && op <= 202) ||
           (op >= 236 && op <= 239) || op == 657 || op == 658 || op == 670 || op == 671;
}

// Decides how cpApplyImmModifier negates or takes an absolute value: two's complement for these
// opcodes, sign-bit edits for all others, moves included.
bool cpIntegerOpcode(ULONG op)
{
    return op == 129 || op == 158 || (op >= 160 && op <= 171) || op == 187 || op == 188 || (op >= 206 && op <= 215);
}

// The opcodes whose inputs scIlEvalConst flushes of denormals before computing. Opcodes missing
// here, such as the plain move, see their words bit for bit.
bool cpFloatOpcode(ULONG op)
{
    switch (op) {
    case 128: case 142: case 143: case 144: case 145: case 152: case 153: case 154: case 155: case 156:
    case 157: case 175: case 177: case 178: case 179: case 180: case 184: case 185: case 192: case 193:
    case 194: case 195: case 196: case 203: case 205:
        return true;
    default:
        return false;
    }
}

bool cpTempInTable(const CpTable &t, ULONG type, ULONG reg)
{
    return type == IL_REG_TEMP && reg < t.size;
}

// Every selected component of a temporary known: its values by selector.
bool cpKnownSource(const CpTable &t, const IlSource &s, ULONG out[4])
{
    // Only a directly addressed temporary with slot 0 qualifies, since the table has no entry for
    // anything else.
    if (!cpTempInTable(t, s.type, s.reg) || s.slot != 0 || (s.flags & IL_SRC_RELATIVE))
        return false;
    const ScKnownValue &e = t.entries[s.reg];
    for (ULONG k = 0; k < 4; ++k) {
        // All four selectors are checked, even those the instruction may not use, because an
        // immediate replaces the whole operand. With only x known, a .xxxx source qualifies and a
        // .xyzw source does not.
        const ULONG c = s.select[k] & 3;
        if (!((e.known >> c) & 1))
            return false;
        out[k] = e.value[c];
    }
    return true;
}

// Folds the modifier into the words, because the operand ends up with none. Modifier 1 turns the
// word 0x3F800000 into 0xBF800000 for a float opcode, but the integer 5 into 0xFFFFFFFB. The
// integer negation of 0x80000000 wraps back to itself.
void cpApplyImmModifier(IlSource *s, ULONG opcode)
{
    const bool integer = cpIntegerOpcode(opcode);
    for (ULONG &v : s->imm) {
        switch (s->modifier) {
        case 1:
            v = integer ? 0u - v : v ^ 0x80000000u;
            break;
        case 11:
            v = integer ? ((v & 0x80000000u) ? 0u - v : v) : v & 0x7FFFFFFFu;
            break;
        case 12:
            v = integer ? ((v & 0x80000000u) ? v : 0u - v) : v | 0x80000000u;
            break;
        default:
            break;
        }
    }
    s->modifier = 0;
}

// The values must already be in selector order, since the selectors are reset to the identity
// here; keeping the old ones would apply the swizzle twice. The modifier goes in before the
// operand is retyped, and opcode must be the one that reads this source.
void cpMakeImmediate(IlSource *s, const ULONG values[4], ULONG opcode)
{
    for (ULONG k = 0; k < 4; ++k) {
        s->imm[k] = values[k];
        s->select[k] = k;
    }
    cpApplyImmModifier(s, opcode);
    s->type = IL_REG_IMMEDIATE32;
    s->reg = 0;
    s->slot = 0;
    s->modHigh = 0;
    s->flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
}

// The known x value of a relative index, when it has one.
bool cpKnownIndex(const CpTable &t, const IlSource &a, ULONG *out)
{
    if (!cpTempInTable(t, a.type, a.reg) || (a.flags & IL_SRC_RELATIVE))
        return false;
    // Only the first selector counts for an index, and it may pick any component, not just x.
    const ULONG c = a.select[0] & 3;
    if (!((t.entries[a.reg].known >> c) & 1))
        return false;
    *out = t.entries[a.reg].value[c];
    return true;
}

void cpForget(CpTable *t, const IlDest &d)
{
    if (d.type != IL_REG_TEMP)
        return;
    if (d.relative) { // an unknown index may reach any temporary
        for (ULONG r = 0; r < t->size; ++r)
            t->entries[r].known = 0;
        return;
    }
    // Only the written components are dropped: a write to .y leaves a known x, z and w usable.
    if (d.reg < t->size)
        t->entries[d.reg].known &= ~d.writeMask;
}

// Expects v to hold the value of every component after saturation. Components outside the write
// mask keep what was known of them, so a register can become fully known over several partial
// writes.
void cpRecord(CpTable *t, const IlDest &d, const ULONG v[4])
{
    if (d.type != IL_REG_TEMP || d.relative || d.reg >= t->size)
        return;
    ScKnownValue &e = t->entries[d.reg];
    for (ULONG c = 0; c < 4; ++c)
        if ((d.writeMask >> c) & 1) {
            e.value[c] = v[c];
            e.known |= 1u << c;
        }
}

HRESULT cpGrow(CpTable *t, ULONG reg, ScContext *ctx)
{
    // Register numbers come from the tokens: those past the largest
    // temporary file stay untracked, read as registers.
    if (reg < t->size || reg >= kCpMaxTemps)
        return S_OK;
    // Rounds the growth up to whole steps so that reg fits. With size 64, register 64 asks for 64
    // more entries and register 200 asks for 192, giving 256.
    const ULONG extra = ((reg - t->size + kCpStep) / kCpStep) * kCpStep;
    void *data = t->entries;
    ULONG capacity = t->size;
    if (scGrowArray(sizeof(ScKnownValue), extra, ctx, &data, &capacity) != S_OK || capacity < t->size + extra)
        return E_OUTOFMEMORY;
    t->entries = static_cast<ScKnownValue *>(data);
    // The array may grow by more than was asked, so everything from the old size up to the new
    // capacity is cleared; otherwise leftover bits in known would pass for values.
    std::memset(t->entries + t->size, 0, (capacity - t->size) * sizeof(ScKnownValue));
    t->size = capacity;
    return S_OK;
}

// Clamps to 0..1. The negated comparisons matter: a NaN fails the first test and becomes 0, as
// does negative zero.
ULONG cpSaturate(ULONG w)
{
    const float f = scWordFloat(w);
    if (!(f > 0.0f))
        return 0;
    if (!(f < 1.0f))
        return 0x3F800000u;
    return w;
}

void cpSaturateConst(ULONG v[4], IlDest *d)
{
    if (!(d->resultMod & 1))
        return;
    for (ULONG c = 0; c < 4; ++c)
        v[c] = cpSaturate(v[c]);
    // The bit is cleared because the words are now clamped. A second call with the same
    // destination then does nothing.
    d->resultMod &= ~1u;
}

bool cpIsNan(ULONG w)
{
    // With the sign masked off, infinity is 0x7F800000, and any larger word has a non-zero
    // fraction and so is a NaN.
    return (w & 0x7FFFFFFFu) > 0x7F800000u;
}

// Comparison results are masks of all ones or all zeros, so a later bitwise AND with 0x3F800000
// yields 1.0 or 0.
ULONG cpBool(bool b)
{
    return b ? 0xFFFFFFFFu : 0;
}

LONG cpS(ULONG w)
{
    return static_cast<LONG>(w);
}

} // namespace

bool scIlFoldRelativeIndex(const ScContext *ctx, IlSource *s, ULONG value)
{
    if (!(s->flags & IL_SRC_RELATIVE))
        return false;
    // The second-index flag is tested first, as such an operand can have modHigh set and would
    // otherwise be taken for a geometry input or refused. The addition is unsigned and wraps, so
    // an index of 0xFFFFFFFF on register 5 gives register 4.
    if (s->flags & IL_SRC_RELATIVE_SECOND) {
        s->reg += value; // the register index of a two-index operand
    } else if (s->modHigh == 0) {
        s->reg += value; // a one-index operand
    } else if (s->type == IL_REG_INPUT && scIsGeometry(ctx)) {
        s->slot += value; // a geometry input's vertex
    } else {
        return false;
    }
    // The relative marks go together, so that later tests see a plain direct operand and the index
    // is not added again.
    s->flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
    s->modHigh = 0;
    return true;
}

// Evaluates an instruction over the immediate values of its sources (copies
// of them, by selector): r0 the first result, r1 the second. Zero when the
// opcode is not one it evaluates, or its answer is left to the chip (an
// unsigned division by zero).
LONG scIlEvalConst(const IlInstr *in, ULONG r0[4], ULONG r1[4])
{
    const ULONG op = in->opcode;
    // Values are copied out by selector, so component c of every source lines up with result
    // component c and the instruction is not modified. Absent sources read as zero.
    ULONG s[3][4] = {};
    for (ULONG i = 0; i < 3; ++i)
        if (in->operandFlags & IL_OPF_SRC(i))
            for (ULONG k = 0; k < 4; ++k)
                s[i][k] = in->src[i].imm[in->src[i].select[k] & 3];
    if (cpFloatOpcode(op))
        for (auto &src : s)
            for (ULONG &w : src)
                w = scFlushDenormal(w);
    auto f = [&](ULONG i, ULONG c) { return scWordFloat(s[i][c]); };
    // All four components are computed whatever the write mask says; callers apply the mask when
    // they record the results.
    for (ULONG c = 0; c < 4; ++c) {
        const ULONG a = s[0][c], b = s[1][c], d = s[2][c];
        switch (op) {
        case 128: r0[c] = scFloatWord(f(0, c) + f(1, c)); break;
        case 129: r0[c] = a & b; break;
        case 142: r0[c] = scFloatWord(f(0, c) / f(1, c)); break;
        case 143: case 144: case 145: {
            // Opcodes 143, 144 and 145 sum 2, 3 and 4 products, and every result component
            // receives the same sum. Adding the products in component order matters, since float
            // addition rounds at each step.
            const ULONG n = op - 141;
            float sum = f(0, 0) * f(1, 0);
            for (ULONG k = 1; k < n; ++k) {
                const float p = f(0, k) * f(1, k);
                sum = sum + p;
            }
            r0[c] = scFloatWord(sum);
            break;
        }
        case 152: r0[c] = cpBool(f(0, c) == f(1, c)); break;
        case 185: r0[c] = cpBool(!(f(0, c) == f(1, c))); break;
        case 153: r0[c] = scFoldExp2(a); break;
        case 154: r0[c] = scFloatWord(f(0, c) - scWordFloat(scFoldRoundNi(a))); break;
        case 155: r0[c] = scFoldFtoi(a); break;
        case 156: r0[c] = scFoldFtou(a); break;
        case 157: r0[c] = cpBool(f(0, c) >= f(1, c)); break;
        case 177: r0[c] = cpBool(f(0, c) < f(1, c)); break;
        case 158: r0[c] = a + b; break;
        case 160: r0[c] = cpBool(a == b); break;
        case 161: r0[c] = cpBool(cpS(a) >= cpS(b)); break;
        case 162: r0[c] = cpBool(cpS(a) < cpS(b)); break;
        case 167: r0[c] = cpBool(a != b); break;
        case 163: case 210: r0[c] = a * b + d; break;
        case 164: r0[c] = cpS(a) > cpS(b) ? a : b; break;
        case 165: r0[c] = cpS(a) < cpS(b) ? a : b; break;
        case 166: {
            // The operands are sign-extended before multiplying. For -1 times 2 the high word r0
            // is 0xFFFFFFFF and the low word r1 is 0xFFFFFFFE; the unsigned multiply below would
            // give a high word of 1.
            const int64_t p = int64_t(cpS(a)) * int64_t(cpS(b));
            r0[c] = ULONG(uint64_t(p) >> 32);
            r1[c] = ULONG(uint64_t(p));
            break;
        }
        case 209: {
            const uint64_t p = uint64_t(a) * uint64_t(b);
            r0[c] = ULONG(p >> 32);
            r1[c] = ULONG(p);
            break;
        }
        case 168: r0[c] = 0u - a; break;
        case 169: r0[c] = a << (b & 31); break;
        // An arithmetic shift built from unsigned ones: complementing a negative value makes the
        // zeros shifted in come out as ones. For -8 shifted by 1, ~a is 7, then 3, and its
        // complement is -4.
        case 170: r0[c] = (a & 0x80000000u) ? ~(~a >> (b & 31)) : a >> (b & 31); break;
        case 213: r0[c] = a >> (b & 31); break;
        case 171: r0[c] = scFloatWord(float(cpS(a))); break;
        case 214: r0[c] = scFloatWord(float(a)); break;
        case 175: r0[c] = scFoldLog2(a); break;
        case 178: { const float p = f(0, c) * f(1, c); r0[c] = scFloatWord(p + f(2, c)); break; }
        case 179: r0[c] = f(0, c) < f(1, c) ? a : b; break;
        case 180: r0[c] = f(1, c) < f(0, c) ? a : b; break;
        case 182: r0[c] = a; break;
        case 183: r0[c] = a != 0 ? b : d; break;
        case 184: r0[c] = scFloatWord(f(0, c) * f(1, c)); break;
        case 187: r0[c] = ~a; break;
        case 188: r0[c] = a | b; break;
        case 215: r0[c] = a ^ b; break;
        case 192: r0[c] = scFoldRoundNe(a); break;
        case 193: r0[c] = scFoldRoundNi(a); break;
        case 194: r0[c] = scFoldRoundPi(a); break;
        case 195: r0[c] = scFoldRoundZ(a); break;
        case 196: r0[c] = scFloatWord(1.0f / scWordFloat(scFoldSqrt(a))); break;
        case 203: r0[c] = scFoldSqrt(a); break;
        case 205:
            // A NaN input word is passed through unchanged to both results; other inputs are
            // computed in double and rounded once to float.
            r0[c] = cpIsNan(a) ? a : scFloatWord(float(std::sin(double(f(0, c)))));
            r1[c] = cpIsNan(a) ? a : scFloatWord(float(std::cos(double(f(0, c)))));
            break;
        case 206:
            // One zero divisor abandons the whole instruction, even in a component it does not
            // write. The results may then be partly filled, so callers must ignore them when zero
            // is returned.
            if (b == 0)
                return 0; // left to the code the chip runs
            r0[c] = a / b;
            r1[c] = a % b;
            break;
        case 207: r0[c] = cpBool(a < b); break;
        case 208: r0[c] = cpBool(a >= b); break;
        case 211: r0[c] = a > b ? a : b; break;
        case 212: r0[c] = a < b ? a : b; break;
        default:
            return 0;
        }
    }
    return 1;
}

namespace
{

// One instruction whose sources are settled: folded into a move when they
// are all immediates and its opcode evaluates.
HRESULT scIlFoldInstr(ScContext *ctx, IlInstr *in, CpTable *t)
{
    const bool two = cpTwoDests(in->opcode);
    const bool hasDst0 = (in->operandFlags & IL_OPF_DEST) != 0;
    // A predicated instruction may not write at all, so its result cannot be taken as known.
    bool allImmediate = in->pred.flags == 0;
    for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
        if ((in->operandFlags & IL_OPF_SRC(i)) && in->src[i].type != IL_REG_IMMEDIATE32)
            allImmediate = false;
    const bool temp0 = hasDst0 && in->dst[0].type == IL_REG_TEMP && !in->dst[0].relative;
    const bool temp1 = two && in->dst[1].type == IL_REG_TEMP && !in->dst[1].relative;
    ULONG r0[4] = {}, r1[4] = {};
    // Evaluation comes last because it needs every source to be immediate. When anything rules out
    // folding, the instruction stays and its destinations become unknown.
    if (!allImmediate || (!temp0 && !temp1) || scIlEvalConst(in, r0, r1) == 0) {
        if (hasDst0)
            cpForget(t, in->dst[0]);
        if (two)
            cpForget(t, in->dst[1]);
        return S_OK;
    }
    // The second result's move goes in first, so that a failure leaves the
    // instruction as it was.
    IlDest d1 = in->dst[1];
    if (temp1) {
        cpSaturateConst(r1, &d1);
        IlInstr *mov = scNewIlInstr(ctx);
        if (mov == nullptr)
            return E_OUTOFMEMORY;
        mov->opcode = kCpMov;
        mov->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
        mov->dst[0] = d1;
        mov->src[0].type = IL_REG_IMMEDIATE32;
        for (ULONG k = 0; k < 4; ++k) {
            mov->src[0].imm[k] = r1[k];
            mov->src[0].select[k] = k;
        }
        IlInstr *anchor = in;
        scInsertIlInstr(mov, ctx, &anchor, 0);
    }
    // A second result that is neither a temporary nor discarded keeps the
    // instruction, which goes on writing both.
    const bool keep = two && !temp1 && in->dst[1].type != IL_REG_NULL;
    if (temp0) {
        // Saturation works on a copy here, because an instruction that is kept must still saturate
        // its own result; its own bit is cleared only once it turns into a move.
        IlDest d0 = in->dst[0];
        cpSaturateConst(r0, &d0);
        cpRecord(t, d0, r0);
    } else if (hasDst0) {
        cpForget(t, in->dst[0]); // a first result that is not a temporary keeps its instruction
    }
    if (temp0 && !keep) {
        cpSaturateConst(r0, &in->dst[0]);
        in->opcode = kCpMov;
        in->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
        in->dst[1] = IlDest{};
        // Every source is reset, so no operand of the old opcode lingers behind the move's single
        // immediate.
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            in->src[i] = IlSource{};
        IlSource &s = in->src[0];
        s.type = IL_REG_IMMEDIATE32;
        for (ULONG k = 0; k < 4; ++k) {
            s.imm[k] = r0[k];
            s.select[k] = k;
        }
    }
    if (temp1)
        cpRecord(t, d1, r1);
    return S_OK;
}

// Settles one source: known temporaries and immediate-buffer entries become
// immediates, a known relative index becomes direct.
void cpSettleSource(const ScContext *ctx, const CpTable &t, IlInstr *in, ULONG i)
{
    IlSource &s = in->src[i];
    ULONG v[4];
    if (cpKnownSource(t, s, v)) {
        cpMakeImmediate(&s, v, in->opcode);
        return;
    }
    const ScWork *w = ctx->work;
    // The index is checked against the vector count, and an entry past the end stays a register
    // read. The buffer is a flat array of four words per vector: register 2 with selector 1 reads
    // word 9.
    if (s.type == IL_REG_IMMEDIATE_CB && !(s.flags & IL_SRC_RELATIVE) && w->icbData != nullptr &&
        s.reg < w->icbVectorCount) {
        ULONG words[4];
        for (ULONG k = 0; k < 4; ++k)
            words[k] = w->icbData[4 * s.reg + (s.select[k] & 3)];
        cpMakeImmediate(&s, words, in->opcode);
        return;
    }
    ULONG index = 0;
    // The recursion goes one level deep at most, since the fold has cleared the relative flag that
    // leads here.
    if ((s.flags & IL_SRC_RELATIVE) && cpKnownIndex(t, in->srcAddr[i], &index) &&
        scIlFoldRelativeIndex(ctx, &s, index) && s.type == IL_REG_IMMEDIATE_CB)
        cpSettleSource(ctx, t, in, i); // an immediate-buffer entry now named directly
}

} // namespace

LONG scIlConstPropagate(ScContext *ctx)
{
    if ((ctx->version & 0xFFFF) < 0x400 || !(ctx->options->optH & kOptHIlConstProp) ||
        scPoolUsed(&ctx->ilPool) == 0 || ctx->ilHead == nullptr)
        return S_OK;
    void *storage = nullptr;
    if (scAlloc(&storage, kCpInitial * sizeof(ScKnownValue), ctx) != S_OK)
        return E_OUTOFMEMORY;
    CpTable t{static_cast<ScKnownValue *>(storage), kCpInitial};
    std::memset(t.entries, 0, kCpInitial * sizeof(ScKnownValue));
    HRESULT hr = S_OK;
    for (IlInstr *in = ctx->ilHead; in != nullptr && hr == S_OK; in = in->next) {
        const ULONG op = in->opcode;
        if (cpSkipped(op))
            continue;
        if (cpStops(op))
            break;
        if (!(in->operandFlags & (IL_OPF_DEST | IL_OPF_SRC(0))))
            continue;
        // Sources are settled before any destination is touched, so an instruction that reads and
        // writes the same temporary sees the old value. The loop ends at the first absent source.
        for (ULONG i = 0; i < IL_MAX_SOURCES && (in->operandFlags & IL_OPF_SRC(i)); ++i)
            cpSettleSource(ctx, t, in, i);
        const bool two = cpTwoDests(op);
        bool passOver = false;
        if (in->operandFlags & IL_OPF_DEST) {
            if (in->dst[0].relative) {
                ULONG index = 0;
                // A known index makes the destination an ordinary register, so the write affects
                // that register alone instead of clearing the whole table.
                if (cpKnownIndex(t, in->dstAddr, &index)) {
                    in->dst[0].reg += index;
                    in->dst[0].relative = 0;
                    if (two && in->dst[1].relative) {
                        in->dst[1].reg += index;
                        in->dst[1].relative = 0;
                    }
                } else {
                    passOver = true;
                }
            }
            // The table must cover the destinations before folding, because cpRecord silently
            // ignores a register beyond its size.
            for (ULONG d = 0; d < (two ? 2u : 1u) && !passOver && hr == S_OK; ++d)
                if (in->dst[d].type == IL_REG_TEMP && !in->dst[d].relative)
                    hr = cpGrow(&t, in->dst[d].reg, ctx);
        }
        if (hr != S_OK)
            break;
        // With an unresolved destination index the write could land in any temporary, so cpForget
        // drops all of them when the destination is one.
        if (passOver || cpNeverFolded(op)) {
            // What it writes is no longer known.
            if (in->operandFlags & IL_OPF_DEST)
                cpForget(&t, in->dst[0]);
            if (two)
                cpForget(&t, in->dst[1]);
            continue;
        }
        hr = scIlFoldInstr(ctx, in, &t);
    }
    // Growth may have moved the table, so the current pointer is freed and not the one first
    // allocated. Failures inside the loop come through here as well; instructions rewritten before
    // a failure stay rewritten.
    storage = t.entries;
    scFree(&storage, ctx->options);
    return hr;
}
