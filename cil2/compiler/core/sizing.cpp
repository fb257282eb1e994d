// Arena estimate: one cheap walk over the token stream adds per-instruction
// estimates from a per-opcode table, so a typical compile fits the arena's
// first block.
#include "compiler/core/pool.h"

#include "compiler/core/context.h"

namespace
{

// Rows 0-242, then 640-675.
const ULONG kLowRows = 243;
// Private opcodes sit directly behind the low rows, so 640 lands at index 243 and 675 at index
// 278.
const ULONG kPrivateFirst = 640;
const ULONG kPrivateRows = 36;

constexpr bool d3d9Flow(ULONG op)
{
    return (op >= 25 && op <= 30) || (op >= 38 && op <= 45) || op == 96;
}

// Source operands of the Direct3D 9 rows, as the opcode table gives them
// (the walk reads instructions as the parser does).
constexpr ULONG d3d9Sources(ULONG op)
{
    // The default of one source covers every opcode not listed. The count decides how many tokens
    // the walk takes as operands, so a wrong one can make it read an operand as the next opcode.
    switch (op) {
    case 0:
    case 28:
    case 29:
    case 39:
    case 42:
    case 43:
    case 44:
    case 65:
    case 87:
        return 0;
    case 2:
    case 3:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 27:
    case 32:
    case 33:
    case 34:
    case 41:
    case 45:
    case 76:
    case 89:
    case 94:
    case 95:
        return 2;
    case 4:
    case 18:
    case 37:
    case 80:
    case 88:
    case 90:
        return 3;
    case 93:
        return 4;
    default:
        return 1;
    }
}

// All seven arguments are plain ULONGs, so swapped ones still compile. After the opcode come
// destinations, flow flag, sources, IL nodes, EU count and whether the EU count is multiplied by
// the written components.
constexpr ScSizeEstimate row(ULONG op, ULONG dst, ULONG flow, ULONG src, ULONG il, ULONG eu, ULONG scale)
{
    return ScSizeEstimate{op, dst, flow, src, il, eu, scale};
}

constexpr ScSizeEstimate d3d9Row(ULONG op)
{
    // Rows given here carry their own source count and bypass d3d9Sources, so a change to one of
    // these opcodes has to be made in both places to keep them in agreement.
    switch (op) {
    case 1:
        return row(op, 1, 0, 1, 1, 1, 1);
    case 7:
        return row(op, 1, 0, 1, 1, 2, 0);
    case 16:
        return row(op, 1, 0, 1, 1, 10, 0);
    case 20:
    case 21:
        return row(op, 1, 0, 2, 5, 4, 0);
    case 22:
        return row(op, 1, 0, 2, 4, 3, 0);
    case 23:
    case 24:
        return row(op, 1, 0, 2, 3, 3, 0);
    case 27:
        return row(op, 0, 1, 2, 1, 4, 0);
    case 36:
        return row(op, 1, 0, 1, 4, 4, 1);
    case 37:
        return row(op, 1, 0, 3, 1, 14, 0);
    case 40:
        return row(op, 0, 1, 1, 2, 3, 0);
    case 41:
        return row(op, 0, 1, 2, 2, 3, 0);
    case 68:
        return row(op, 1, 0, 1, 1, 16, 0);
    case 31:
    case 47:
    case 48:
    case 81:
    case 75:
        return row(op, 0, 0, 0, 1, 0, 0);
    default:
        break;
    }
    if (op >= 49 && op <= 63)
        return row(op, 0, 0, 0, 1, 0, 0);
    // Tested after the switch, so 27, 40 and 41 keep their larger EU figures instead of the
    // general 2.
    if (d3d9Flow(op))
        return row(op, 0, 1, d3d9Sources(op), 1, 2, 0);
    if (op == 0)
        return row(op, 0, 0, 0, 1, 0, 0);
    if (op >= 64 && op <= 95 && op != 78 && op != 79 && op != 80 && op != 88 && op != 89 && op != 90 &&
        op != 91 && op != 92 && op != 94)
        return row(op, 1, 0, d3d9Sources(op), 1, 4, 0); // texture-stage forms
    return row(op, 1, 0, d3d9Sources(op), 1, 1, 1);
}

constexpr ScSizeEstimate internalRow(ULONG op)
{
    switch (op) {
    case 98:
    case 99:
    case 100:
        return row(op, 1, 0, 3, 1, 1, 1);
    case 101:
    case 103:
    case 105:
    case 106:
    case 107:
    case 109:
        return row(op, 1, 0, 1, 1, 1, 1);
    case 102:
    case 111:
        return row(op, 1, 0, 2, 1, 1, 1);
    case 108:
        return row(op, 1, 0, 4, 1, 4, 0);
    case 112:
        return row(op, 0, 1, 0, 1, 2, 0);
    default:
        return row(op, 0, 0, 0, 1, 0, 0);
    }
}

constexpr bool sm4Flow(ULONG s)
{
    switch (s) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 18:
    case 21:
    case 22:
    case 23:
    case 31:
    case 44:
    case 48:
    case 62:
    case 63:
    case 76:
        return true;
    default:
        return false;
    }
}

constexpr ScSizeEstimate sm4Row(ULONG op)
{
    // Undoes the offset of 128 that scSizeSm4Tokens adds: s is the opcode as the SM4 token has it,
    // while the case labels below use the IL number. DIV is 14 in the token and 142 here.
    ULONG s = op - 128;
    switch (op) {
    case 142: // DIV: a reciprocal and a product per component
        return row(op, 1, 0, 2, 1, 3, 1);
    case 163: // IMAD, UMAD: the product's partial words, carries and the addend
    case 210:
        return row(op, 1, 0, 3, 1, 9, 1);
    case 166:
        return row(op, 2, 0, 2, 1, 9, 1);
    case 205:
        return row(op, 2, 0, 1, 1, 14, 0);
    case 206:
        return row(op, 2, 0, 2, 1, 30, 1);
    case 209:
        return row(op, 2, 0, 2, 1, 19, 1);
    default:
        break;
    }
    if (op >= 216 && op <= 235)
        return row(op, 0, 0, 0, 1, 0, 0);
    if (sm4Flow(s))
        return row(op, 0, 1, 1, 1, 2, 0);
    if (s == 9 || s == 13 || s == 19 || s == 20 || s == 53 || s == 58)
        return row(op, 0, 0, 0, 1, 1, 0);
    if (s == 45 || s == 46 || (s >= 69 && s <= 74) || s == 108 || s == 109 || s == 61 || s == 110 || s == 111)
        return row(op, 1, 0, 3, 1, 4, 0);
    // The SM4 walk steps by each instruction's own length and never reads the source count, so a
    // rough 2 cannot put it out of step.
    return row(op, 1, 0, 2, 1, 1, 1);
}

constexpr ScSizeEstimate anyRow(ULONG op)
{
    if (op <= 96)
        return d3d9Row(op);
    if (op <= 127)
        return internalRow(op);
    if (op <= 239)
        return sm4Row(op);
    if (op < kLowRows)
        return row(op, 0, 0, 0, 1, 0, 0);
    return row(op, 1, 0, 2, 1, 2, 1); // driver-private opcodes
}

struct SizeTable {
    ScSizeEstimate rows[kLowRows + kPrivateRows];
    // Value-initializing rows lets the constructor run as a constant expression; the whole table
    // is built at compile time and lookups need no setup.
    constexpr SizeTable() : rows()
    {
        for (ULONG i = 0; i < kLowRows; ++i)
            rows[i] = anyRow(i);
        for (ULONG i = 0; i < kPrivateRows; ++i)
            rows[kLowRows + i] = anyRow(kPrivateFirst + i);
    }
};

constexpr SizeTable kSizeTable;

ULONG popcount4(ULONG mask)
{
    return static_cast<ULONG>(__builtin_popcount(mask & 0xF));
}

} // namespace

// Returns null for the gap 243-639 and from 676 up. Callers have to test for it before tallying.
const ScSizeEstimate *scSizeEstimateRow(ULONG opcode)
{
    if (opcode < kLowRows)
        return &kSizeTable.rows[opcode];
    if (opcode >= kPrivateFirst && opcode < kPrivateFirst + kPrivateRows)
        return &kSizeTable.rows[kLowRows + opcode - kPrivateFirst];
    return nullptr;
}

void scTallyInstr(ULONG writeMask, const ScSizeEstimate *r, ScSizeCounts *counts)
{
    // The IL count does more than size memory: scScanProgram compares it with 3 for the
    // single-texture feature and divides the dot product count by it, so changing these weights
    // can change later options.
    counts->il += r->flowControl ? 4 * r->ilNodes : r->ilNodes;
    // A scaled row with an empty mask adds no EU, defs or uses. DIV (3 per component) writing two
    // components gives k = 2, hence 6 EU, 6 defs and 12 uses; an unscaled row counts once whatever
    // the mask.
    ULONG k = r->scaleByMask ? popcount4(writeMask) : 1;
    counts->eu += k * r->euPerComponent;
    counts->defs += k * r->euPerComponent;
    counts->uses += 2 * k * r->euPerComponent;
    if (r->opcode == IL_OP_LABEL || r->opcode == IL_OP_SM4_LABEL)
        ++counts->functions;
}

void scSizeD3D9Tokens(const ULONG *tokens, ULONG tokenCount, ULONG version, ScSizeCounts *counts)
{
    // The walk never reads past the stream's given length.
    const ULONG end = tokenCount != 0 ? tokenCount : 0xFFFFFFFFu;
    const bool vs = (version >> 16) == SC_KIND_VERTEX;
    // Token 0 is the version token, so instructions start at 1.
    ULONG i = 1;
    while (i < end) {
        const ULONG tok = tokens[i];
        const ULONG op = tok & 0xFFFF;
        if (op == 0xFFFF)
            break;
        // A comment token holds its payload length in bits 16-30; the added 1 steps over the token
        // itself.
        if (op == 0xFFFE) {
            i += 1 + ((tok >> 16) & 0x7FFF);
            continue;
        }
        if (op == 0xFFFD) {
            ++i;
            continue;
        }
        // Opcodes above 112 get no row and are skipped by the length in bits 24-27, adding nothing
        // to the counts.
        const ScSizeEstimate *r = op <= 112 ? scSizeEstimateRow(op) : nullptr;
        ++i;
        if (r == nullptr) {
            i += (tok >> 24) & 0xF;
            continue;
        }
        // Declarations and constant definitions are stepped over by fixed sizes, since their rows
        // list no operands: two tokens here, and for DEF and DEFI a register plus four values.
        if (op == IL_OP_DCL || op == IL_OP_DEFB) {
            i += 2;
            scTallyInstr(0, r, counts);
            continue;
        }
        if (op == IL_OP_DEFI || op == IL_OP_DEF) {
            i += 5;
            scTallyInstr(0, r, counts);
            continue;
        }
        if (op == IL_OP_SWIZZLE_DECODE) {
            i += 3;
            scTallyInstr(0, r, counts);
            continue;
        }
        ULONG mask = 0;
        ULONG destTokens = 0;
        if (r->destinations != 0 && i < end) {
            const ULONG d = tokens[i++];
            destTokens = 1;
            if (d & 0x80000000u)
                mask = (d >> 16) & 0xF;
            // From vertex shader 3.0 a relatively addressed destination is followed by its address
            // token. It is charged as one more full-mask instruction, and destTokens becomes 2 so
            // that the source count leaves both tokens out.
            if ((d & 0x2000) && version >= 0xFFFE0300u && version <= 0xFFFEFFFFu) {
                scTallyInstr(0xF, r, counts);
                ++i;
                destTokens = 2;
            }
        }
        // The predicate token stands between destination and sources. It is consumed here, which
        // is why one is taken off the source count below.
        const bool predicated = (tok & 0x10000000u) != 0;
        if (predicated)
            ++i;
        if (r->sources != 0) {
            ULONG n = scD3D9SourceCount(tok, r->sources, version, destTokens);
            if (predicated && n > 0)
                --n;
            for (ULONG k = 0; k < n && i < end; ++k) {
                const ULONG s = tokens[i++];
                // The address token of a relative source uses up one of the n tokens, so n shrinks
                // while k runs. With three tokens left, c[a0.x] followed by r1 takes two in the
                // first round, n drops to 2, and the second round reads r1.
                if ((s & 0x2000) && version >= 0xFFFE0200u && (vs || version >= 0xFFFF0300u)) {
                    if (n > 0)
                        --n;
                    scTallyInstr(0xF, r, counts);
                    ++i;
                }
                // The register type is split: bits 28-30 give its low three bits and bits 11-12
                // the upper two. With 2 in the first field and bit 11 set, the type is 8 + 2 = 10.
                const ULONG type = ((s >> 28) & 7) | ((s >> 8) & 0x18);
                if (type == IL_REG_ADDR) {
                    counts->eu += 4;
                    counts->defs += 4;
                    counts->uses += 8;
                }
            }
        }
        scTallyInstr(mask, r, counts);
    }
}

// Token 1 holds the stream's length in tokens, capped by tokenCount when that is given. A
// tokenCount of 0 means unknown, and the length token alone then bounds the walk.
void scSizeSm4Tokens(const ULONG *tokens, ULONG tokenCount, ScSizeCounts *counts)
{
    if (tokenCount != 0 && tokenCount < 2)
        return;
    ULONG length = tokens[1];
    if (tokenCount != 0 && length > tokenCount)
        length = tokenCount;
    ULONG i = 2;
    while (i < length) {
        const ULONG tok = tokens[i];
        // Bits 0-10 are the opcode. Adding 128 moves it clear of the Direct3D 9 and internal rows;
        // token opcode 512 becomes 640, the first private row.
        const ULONG op = (tok + 128) & 0x7FF;
        ULONG len;
        const ScSizeEstimate *r = scSizeEstimateRow(op);
        // Custom data keeps its length in the second token, counting both header tokens, so it is
        // handled before the 7-bit length is read. Only an immediate constant buffer is tallied;
        // other classes are just stepped over.
        if (op == IL_OP_SM4_CUSTOMDATA) {
            len = i + 1 < length ? tokens[i + 1] : 0;
            if (len < 2 || len > length - i)
                break; // malformed: stop the estimate
            if ((tok >> 11) == IL_CUSTOMDATA_ICB && r != nullptr)
                scTallyInstr(0, r, counts);
            i += len;
            continue;
        }
        len = (tok >> 24) & 0x7F;
        // The length includes the opcode token, so 0 would leave i where it is and the loop would
        // not end.
        if (len == 0)
            break;
        if (r != nullptr) {
            ULONG mask = 0;
            if (r->destinations != 0) {
                // Bit 31 announces an extended opcode token, which moves the destination operand
                // one token on. The operand is read only if it lies inside both the stream and
                // this instruction; otherwise the mask stays 0.
                ULONG d = i + 1 + ((tok & 0x80000000u) ? 1 : 0);
                if (d < length && d < i + len) {
                    const ULONG operand = tokens[d];
                    // A one-component operand counts as one. For others, bits 2-3 tell whether
                    // bits 4-7 are a write mask; any other selection mode is counted as all four.
                    // An operand ending in 0x32 has mode 0 and mask 3, so two components.
                    if ((operand & 3) == 1)
                        mask = 1;
                    else if (((operand >> 2) & 3) != 0)
                        mask = 0xF;
                    else
                        mask = (operand >> 4) & 0xF;
                }
            }
            scTallyInstr(mask, r, counts);
        }
        i += len;
    }
}

namespace
{
// Each take from the arena may lose up to one alignment step.
const ULONGLONG kTakeSlack = 16;
// Room for the small takes of the passes.
const ULONGLONG kReserve = 16 * 1024;
// A stream that claims more is sized at this (less the room of the block's
// header, the arena record and their alignment); the arena grows on demand.
const ULONGLONG kArenaCap = SC_ARENA_BLOCK_CAP - 256;
} // namespace

ULONG scArenaSizeFor(const ScSizeCounts *c)
{
    // The work record and the first chunks of the pools the reset takes,
    // with this build's record sizes (function records and block arrays come
    // from the client's callbacks, not from the arena).
    ScPoolPlan plan;
    scPlanPools(c, &plan);
    // Summed in 64 bits, because counts from a long stream times the record sizes could overflow a
    // ULONG; the cap is applied before the result is narrowed.
    ULONGLONG size = sizeof(ScWork) + kTakeSlack + kReserve;
    auto pool = [&size](ULONG count, ULONG elementSize) {
        size += static_cast<ULONGLONG>(count) * elementSize + sizeof(ScPool) + kTakeSlack;
    };
    pool(plan.ilNodes, sizeof(IlInstr));
    pool(plan.euNodes, sizeof(EuInstr));
    // Defs, uses and webs have a separate pool per register class, each paying for its own pool
    // record and alignment slack.
    for (ULONG cls = 0; cls < SC_REG_CLASSES; ++cls) {
        pool(plan.defs[cls], sizeof(ScDef));
        pool(plan.uses[cls], sizeof(ScUse));
        pool(plan.webs[cls], sizeof(ScWeb));
    }
    return size > kArenaCap ? static_cast<ULONG>(kArenaCap) : static_cast<ULONG>(size);
}

HRESULT scCreateArena(ScContext *ctx, const ULONG *tokens, ULONG tokenCount)
{
    // The tallies only add, so they have to start from zero. They stay in the context afterwards,
    // where scScanProgram reads them.
    ctx->sizeCounts = ScSizeCounts{};
    // The upper half of an SM4 version token is the program type, 0 to 2, while Direct3D 9 has
    // 0xFFFE or 0xFFFF there. ctx->version must already be set, as the Direct3D 9 walk depends on
    // it.
    if (((tokens[0] >> 16) & 0xFFFF) > 2)
        scSizeD3D9Tokens(tokens, tokenCount, ctx->version, &ctx->sizeCounts);
    else
        scSizeSm4Tokens(tokens, tokenCount, &ctx->sizeCounts);
    ctx->arena = scArenaCreate(ctx->options, scArenaSizeFor(&ctx->sizeCounts));
    return ctx->arena != nullptr ? S_OK : E_OUTOFMEMORY;
}
