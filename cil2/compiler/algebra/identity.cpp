// Identity folding: an operation whose constant or immediate operand makes it
// an identity becomes a move of the operand that gives its result.
#include "compiler/algebra/algebra.h"

#include "compiler/isel/isel.h"

ULONG scOpcodeAlgebraClass(ULONG opcode)
{
    switch (opcode) {
    case EU_FADD:
        return SC_ALG_ADD;
    case EU_FMUL:
        return SC_ALG_MUL;
    case EU_FMAD:
    case EU_FMAD_S:
    case 0x80070200u:
        return SC_ALG_MAD;
    case EU_IADDI:
    case EU_IADD:
        return SC_ALG_IADD;
    case EU_IMULLL:
        return 4;
    case EU_IMULLH:
        return 5;
    case EU_IMULHL:
        return 6;
    case EU_IMULHH:
        return 7;
    case 0x824B1280u:
    case EU_OR:
        return SC_ALG_OR;
    case EU_ANDI:
    case EU_AND:
        return SC_ALG_AND;
    case EU_RCP:
    case EU_RSQ:
        return SC_ALG_RECIPROCAL;
    case EU_LOG:
    case EU_EXP:
        return SC_ALG_LOG_EXP;
    default:
        return SC_ALG_NONE;
    }
}

namespace
{
constexpr ULONG kOne = 0x3F800000u;
constexpr ULONG kAllOnes = 0xFFFFFFFFu;

// Modifiers of EU operands: 0 none, 1 negate, 2 absolute, 3 negated
// absolute. All four keep a zero a zero (as a word compared to +0 or -0 the
// sum is the other operand); only none and absolute keep 1.0 a 1.0.
bool keepsOne(ULONG modifier)
{
    return modifier == 0 || modifier == 2;
}

bool isIntegerMultiplyAdd(ULONG opcode)
{
    return opcode == EU_IMULLL || opcode == EU_IMULLH || opcode == EU_IMULHL || opcode == EU_IMULHH;
}

// Whether constant slot s holds a value the compiler knows and may fold.
bool foldableSlot(ScContext *ctx, ULONG slot)
{
    if (slot >= SC_CONST_GROUPS * 64u)
        return false;
    const ScConstGroup &g = ctx->constTable->groups[slot >> 6];
    const ULONG pos = slot & 63;
    return (g.valueMask[pos >> 5] >> (pos & 31) & 1u) != 0 && scConstRegNoFold(slot >> 2, ctx) == 0;
}
} // namespace

LONG scIdentityOperand(ULONG source, ULONG value, const EuInstr *instr)
{
    if (instr == nullptr || source > 2)
        return -1;
    const ULONG op = instr->opcode;
    const ULONG mod = instr->src[source].modifier;
    const LONG other = source == 0 ? 1 : source == 1 ? 0 : -1;
    if (op == EU_FMUL && value == kOne && keepsOne(mod))
        return other;
    if ((op == EU_FADD || op == EU_IADD || op == EU_OR) && value == 0)
        return other;
    if (op == EU_AND && value == kAllOnes && mod == 0)
        return other;
    if ((op == EU_FMUL || op == EU_AND || isIntegerMultiplyAdd(op)) && value == 0)
        return static_cast<LONG>(source);
    if (op == EU_OR && value == kAllOnes && mod == 0)
        return static_cast<LONG>(source);
    if (op == EU_FMAD && source <= 1 && value == 0)
        return 2;
    return -1;
}

void scFoldIdentityOps(ScContext *ctx, EuInstr *in)
{
    if (ctx == nullptr || in == nullptr || in->runCount != 0 || (in->flags & EU_F_CHAIN_HEAD) ||
        scOpcodeAlgebraClass(in->opcode) == SC_ALG_NONE)
        return;
    const bool vector = scIsGeometry(ctx);
    for (ULONG i = 0; i < 3; ++i) {
        if (!euSourcePresent(in, i))
            continue;
        const EuSource &s = in->src[i];
        ULONG values[4];
        ULONG count = 0;
        if (s.kind == EU_KIND_IMMEDIATE) {
            values[count++] = s.reg;
        } else if (s.kind == EU_KIND_CONST) {
            // Every slot read must hold a known value that may be folded.
            bool known = true;
            if (vector) {
                for (ULONG c = 0; c < 4 && known; ++c)
                    if (in->dst.writeMask & (1u << c)) {
                        const ULONG slot = s.reg * 4 + (s.swizzle[c] & 3u);
                        known = foldableSlot(ctx, slot);
                        values[count++] = known ? scGetConstSlotValue(slot, ctx->constTable) : 0;
                    }
            } else {
                known = foldableSlot(ctx, s.reg);
                values[count++] = known ? scGetConstSlotValue(s.reg, ctx->constTable) : 0;
            }
            if (!known || count == 0)
                continue;
        } else {
            continue;
        }
        LONG d = -1;
        for (ULONG k = 0; k < count; ++k) {
            const LONG r = scIdentityOperand(i, values[k], in);
            if (r < 0 || r == static_cast<LONG>(i) || (k > 0 && r != d))
                return;
            d = r;
        }
        const EuInstr saved = *in;
        in->opcode = EU_FMOV;
        if (d != 0) {
            in->src[0] = in->src[d];
            if (vector) {
                const LONG slot = scGetSwizzleSlot(ctx, in, 0, 1);
                if (slot < 0) {
                    // No selector slot for the move: the operation stays as
                    // it was and the next def-use build fails.
                    *in = saved;
                    if (ctx->work->buildFault == S_OK)
                        ctx->work->buildFault = E_OUTOFMEMORY;
                    return;
                }
                in->src[0].swizzleSlot = slot;
            }
        }
        return;
    }
}
