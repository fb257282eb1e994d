// Sparse conditional constant propagation: a lattice value per register
// component at the entry of every block, lowered only along flow edges
// proven executable (a branch or conditional call on a known condition opens
// only the edge it takes; calls enter their callee and its exit returns to
// every call site entered), then the rewrite: instructions whose result is
// known read it from the constant table, known operands read constants, and
// branches and calls on known conditions lose their dead arm.
#include "compiler/middle/sccp/sccp.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/eval/eval.h"

#include <cstring>
#include <initializer_list>

namespace
{

enum : ULONG { kTop = 0, kBottom = 1, kConst = 3 };

struct Cell {
    ULONG state;
    ULONG value;
};

// The result a multiply-family instruction leaves for a multiply-accumulate
// right after it.
struct Accumulator {
    const EuInstr *owner;
    ULONG state;
    ULONG words[4];
};

// Memory bound of the per-block states; larger shaders are left alone.
constexpr ULONGLONG kMaxCells = 4u << 20;

struct Scp {
    ScContext *ctx = nullptr;
    bool vector = false;
    // Register components written anywhere (general registers only), in an
    // open hash table grown with their number.
    ULONG *keys = nullptr;
    ULONG varCount = 0, varCapacity = 0;
    LONG *table = nullptr;
    ULONG tableSize = 0;
    // Blocks of all functions, numbered base[f] + b.
    ULONG *base = nullptr;
    ULONG blocks = 0;
    Cell *in = nullptr; // blocks x varCount
    UCHAR *executable = nullptr;
    UCHAR *entered = nullptr; // a call block that entered its callee
    UCHAR *queued = nullptr;
    ULONG *queue = nullptr; // ring of block numbers
    ULONG head = 0, count = 0;
    Cell *scratch = nullptr; // one state
    EuInstr **known = nullptr; // flow instructions on a known condition, and their values
    ULONG *knownValues = nullptr;
    ULONG knownCount = 0, knownCapacity = 0;
};

template <typename T> HRESULT allocArray(ScContext *ctx, T **out, ULONGLONG n)
{
    *out = nullptr;
    if (n == 0)
        n = 1;
    if (n * sizeof(T) > 0x7FFFFFFFull)
        return E_OUTOFMEMORY;
    void *mem = nullptr;
    if (scAlloc(&mem, static_cast<ULONG>(n * sizeof(T)), ctx) != S_OK)
        return E_OUTOFMEMORY;
    std::memset(mem, 0, static_cast<size_t>(n * sizeof(T)));
    *out = static_cast<T *>(mem);
    return S_OK;
}

void release(Scp &s)
{
    const ScOptions *o = s.ctx->options;
    scFreeTyped(&s.keys, o);
    scFreeTyped(&s.table, o);
    scFreeTyped(&s.base, o);
    scFreeTyped(&s.in, o);
    scFreeTyped(&s.executable, o);
    scFreeTyped(&s.entered, o);
    scFreeTyped(&s.queued, o);
    scFreeTyped(&s.queue, o);
    scFreeTyped(&s.scratch, o);
    scFreeTyped(&s.known, o);
    scFreeTyped(&s.knownValues, o);
}

ULONG hashKey(ULONG key, ULONG size)
{
    return (key * 2654435761u) & (size - 1);
}

LONG findVar(const Scp &s, ULONG key)
{
    if (s.tableSize == 0)
        return -1;
    for (ULONG h = hashKey(key, s.tableSize);; h = (h + 1) & (s.tableSize - 1)) {
        const LONG v = s.table[h];
        if (v < 0 || s.keys[v] == key)
            return v;
    }
}

HRESULT rehash(Scp &s, ULONG size)
{
    LONG *t = nullptr;
    if (allocArray(s.ctx, &t, size) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < size; ++i)
        t[i] = -1;
    for (ULONG v = 0; v < s.varCount; ++v) {
        ULONG h = hashKey(s.keys[v], size);
        while (t[h] >= 0)
            h = (h + 1) & (size - 1);
        t[h] = static_cast<LONG>(v);
    }
    scFreeTyped(&s.table, s.ctx->options);
    s.table = t;
    s.tableSize = size;
    return S_OK;
}

HRESULT addVar(Scp &s, ULONG key)
{
    if (findVar(s, key) >= 0)
        return S_OK;
    if (s.varCount >= s.varCapacity) {
        void *array = s.keys;
        if (scGrowArray(sizeof(ULONG), s.varCapacity < 32 ? 32 : s.varCapacity, s.ctx, &array, &s.varCapacity) !=
            S_OK)
            return E_OUTOFMEMORY;
        s.keys = static_cast<ULONG *>(array);
    }
    s.keys[s.varCount++] = key;
    if (2 * s.varCount > s.tableSize)
        return rehash(s, s.tableSize == 0 ? 64 : 2 * s.tableSize);
    ULONG h = hashKey(key, s.tableSize);
    while (s.table[h] >= 0)
        h = (h + 1) & (s.tableSize - 1);
    s.table[h] = static_cast<LONG>(s.varCount - 1);
    return S_OK;
}

// The key of general register reg, component c (vector mode).
ULONG regKey(const Scp &s, ULONG reg, ULONG c)
{
    return s.vector ? reg * 4 + (c & 3) : reg;
}

bool isFlowWord(ULONG op)
{
    const ULONG n = EU_OP_LOW(op);
    return (op & EU_OP_FLOW) != 0 || (n >= 0x1800 && n <= 0x1DFF) || op == EU_JUMP || op == EU_NOP ||
           op == EU_BLR || op == EU_BR;
}

bool isBranchClass(ULONG op)
{
    const ULONG n = EU_OP_LOW(op);
    return n >= 0x1800 && n <= 0x1BFF;
}

bool relativeDest(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) &&
           ((in->flags & (EU_F_INDEXED | EU_F_INDEXED_DEST)) != 0 || (in->flags2 & EU_F2_RELATIVE_IO) != 0 ||
            in->dst.kind == EU_KIND_INDEXED);
}

bool predicated(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

// Chained forms read the accumulator or carry of the instruction before.
bool chainedForm(ULONG op)
{
    return op == EU_FMAC || op == 0xB28F0910u || op == 0xB28F0918u || op == EU_IADDC;
}

// Operations whose result the folder may compute from constant sources.
bool evaluable(const EuInstr *in)
{
    const ULONG op = in->opcode;
    if (!(op & EU_OP_WRITES_DEST) || (op & EU_OP_TEXTURE_UNIT) || isFlowWord(op) || chainedForm(op))
        return false;
    if (op == EU_ITML || op == EU_ITMS || op == EU_ICML || op == EU_DEALI || op == EU_SETA || op == EU_RESINFO ||
        euWritesAllComponents(op))
        return false;
    if (in->runCount != 0 || (in->flags & (EU_F_INDEXED | EU_F_SCRATCH_TEMP | EU_F_INDEXED_TEMP)) || predicated(in))
        return false;
    if (op == EU_MOVIMM && in->src[0].kind != EU_KIND_IMMEDIATE)
        return false; // a literal the client patches
    // A chain member that nobody reads writes the discard register: its
    // value still feeds the next member.
    return in->dst.kind == EU_KIND_GENERAL || euWritesDiscard(in->dst);
}

// The components of a source an instruction reads (vector mode).
ULONG readMask(const EuInstr *in)
{
    if (in->opcode >= EU_DP2 && in->opcode <= EU_DP4)
        return (1u << (in->opcode - EU_DP2 + 2)) - 1;
    return in->dst.writeMask & 15u;
}

bool sourceSlot(const EuInstr *in, ULONG k)
{
    if (k == 0)
        return (in->opcode & EU_OP_HAS_SRC0) != 0;
    if (k == 1)
        return (in->opcode & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) != 0;
    return euHasSrc2(in->opcode);
}

// The value a general-register source holds in state st, component c
// (vector mode: the component its selector names).
Cell sourceCell(const Scp &s, const Cell *st, const EuSource &src, ULONG c)
{
    const LONG v = findVar(s, regKey(s, src.reg, s.vector ? src.swizzle[c] : 0));
    if (v < 0)
        return Cell{kBottom, 0};
    return st[v];
}

// Evaluates in over state st into out[0..3]; the state of the result. A
// multiply-accumulate takes its addend from acc, the instruction before it.
ULONG evaluate(Scp &s, const EuInstr *in, const Cell *st, ULONG out[4], const Accumulator *acc)
{
    EuInstr copy = *in;
    if (in->opcode == EU_FMAC) {
        if (acc == nullptr || acc->owner == nullptr || acc->owner != in->prev || !euTakesAccumulator(in->prev, in))
            return kBottom;
        if (acc->state != kConst)
            return acc->state;
        copy.opcode = EU_FMAD;
        copy.src[2].kind = EU_KIND_IMMEDIATE_VECTOR;
        copy.src[2].modifier = 0;
        std::memcpy(copy.src[2].imm, acc->words, sizeof acc->words);
        for (ULONG c = 0; c < 4; ++c)
            copy.src[2].swizzle[c] = static_cast<UCHAR>(c);
        in = &copy;
    }
    if (!evaluable(in))
        return kBottom;
    if (in->opcode == EU_MOVIMM) {
        for (ULONG c = 0; c < 4; ++c)
            out[c] = in->src[0].reg;
        return kConst;
    }
    const ULONG need = s.vector ? readMask(in) : 1u;
    bool top = false, bottom = false;
    bool known[3] = {};
    ULONG value[3] = {};
    for (ULONG k = 0; k < 3; ++k) {
        if (!sourceSlot(in, k))
            continue;
        EuSource &src = copy.src[k];
        if ((k == 0 && (in->opcode & EU_OP_INLINE_SRC0)) || (k == 1 && (in->opcode & EU_OP_INLINE_SRC1)) ||
            src.kind == EU_KIND_IMMEDIATE || src.kind == EU_KIND_IMMEDIATE_VECTOR) {
            known[k] = src.kind == EU_KIND_IMMEDIATE;
            value[k] = src.reg;
            continue;
        }
        ULONG words[4] = {};
        bool unknown = false;
        if (src.kind == EU_KIND_GENERAL) {
            for (ULONG c = 0; c < 4; ++c) {
                if (!((need >> c) & 1u))
                    continue;
                const Cell cell = sourceCell(s, st, src, c);
                unknown = unknown || cell.state != kConst;
                bottom = bottom || cell.state == kBottom;
                top = top || cell.state == kTop;
                words[c] = cell.value;
            }
        } else if (src.kind == EU_KIND_CONST && scConstOperandKnown(s.ctx, in, src)) {
            for (ULONG c = 0; c < 4; ++c)
                words[c] = scGetConstSlotValue(s.vector ? 4 * src.reg + (src.swizzle[c] & 3) : src.reg,
                                               s.ctx->constTable);
        } else {
            bottom = unknown = true;
        }
        known[k] = !unknown;
        value[k] = words[0];
        src.kind = EU_KIND_IMMEDIATE_VECTOR;
        std::memcpy(src.imm, words, sizeof words);
        for (ULONG c = 0; c < 4; ++c)
            src.swizzle[c] = static_cast<UCHAR>(c);
        if (!s.vector)
            src.imm[1] = src.imm[2] = src.imm[3] = words[0];
    }
    if (bottom || top) {
        // A known operand may decide the result alone (x * 0 = 0, the
        // Direct3D 9 rule: NaN and infinity are not considered).
        for (ULONG i = 0; i < 3 && !s.vector; ++i) {
            if (!known[i] || !sourceSlot(in, i))
                continue;
            const LONG d = scIdentityOperand(i, value[i], in);
            if (d < 0 || d > 2 || !sourceSlot(in, static_cast<ULONG>(d)))
                continue;
            if (!known[d])
                return bottom ? kBottom : kTop;
            for (ULONG c = 0; c < 4; ++c)
                out[c] = value[d];
            const bool integerClass = (in->opcode & 0x2000000u) != 0 || in->opcode == EU_MOVITOF;
            scApplyConstModifier(out, integerClass, in->src[d].modifier);
            scApplyResultShift(out, in->dst.shift);
            scApplyResultModifier(out, in->dst.resultModifier);
            return kConst;
        }
        return bottom ? kBottom : kTop;
    }
    EuSource result;
    std::memset(&result, 0, sizeof result);
    if (scFoldInstruction(&copy, 0, s.ctx, &result, 0) != S_OK)
        return kBottom;
    std::memcpy(out, result.imm, 16);
    return kConst;
}

// The components in writes, as variable indices (-1 when not tracked);
// all = every variable of the file may be written.
ULONG writtenVars(const Scp &s, const EuInstr *in, LONG out[4], bool *all)
{
    *all = false;
    if (!(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != EU_KIND_GENERAL) {
        *all = relativeDest(in) && in->dst.kind == EU_KIND_INDEXED;
        return 0;
    }
    if (relativeDest(in)) {
        *all = true;
        return 0;
    }
    ULONG n = 0;
    if (s.vector) {
        const ULONG mask = (in->opcode & EU_OP_TEXTURE_UNIT) ? 15u : in->dst.writeMask & 15u;
        for (ULONG c = 0; c < 4; ++c)
            out[n++] = (mask >> c) & 1u ? findVar(s, regKey(s, in->dst.reg, c)) : -1;
        return n;
    }
    const ULONG reg = in->dst.reg;
    const ULONG comps = (in->opcode & EU_OP_TEXTURE_UNIT) ? 4 : in->runCount + 1;
    for (ULONG k = 0; k < comps && k < 4; ++k)
        out[n++] = findVar(s, (in->opcode & EU_OP_TEXTURE_UNIT) ? (reg & ~3u) + k : (reg & ~3u) | ((reg + k) & 3));
    return n;
}

// Applies in to state st (and to the accumulator, for the next instruction).
void transfer(Scp &s, const EuInstr *in, Cell *st, Accumulator *acc)
{
    LONG vars[4];
    bool all = false;
    const ULONG n = writtenVars(s, in, vars, &all);
    if (all) {
        for (ULONG v = 0; v < s.varCount; ++v)
            st[v] = Cell{kBottom, 0};
        acc->owner = nullptr;
        return;
    }
    ULONG words[4] = {};
    const ULONG state = (in->opcode & EU_OP_WRITES_DEST) ? evaluate(s, in, st, words, acc) : kBottom;
    acc->owner = in;
    acc->state = state;
    std::memcpy(acc->words, words, sizeof words);
    if (n == 0)
        return;
    for (ULONG k = 0; k < n; ++k) {
        if (vars[k] < 0)
            continue;
        if (state == kConst)
            st[vars[k]] = Cell{kConst, s.vector ? words[k] : words[0]};
        else
            st[vars[k]] = Cell{state, 0};
    }
}

Cell meet(Cell a, Cell b)
{
    if (a.state == kTop)
        return b;
    if (b.state == kTop || a.state == kBottom)
        return a;
    if (b.state == kBottom || a.value != b.value)
        return Cell{kBottom, 0};
    return a;
}

void enqueue(Scp &s, ULONG block)
{
    if (s.queued[block])
        return;
    s.queued[block] = 1;
    s.queue[(s.head + s.count++) % s.blocks] = block;
}

// Meets state st into the entry of block b of function f.
void flowInto(Scp &s, ULONG f, LONG b, const Cell *st)
{
    ScFunction *fn = &s.ctx->work->functions[f];
    if (scValidBlock(fn, b) == nullptr)
        return;
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    Cell *dst = s.in + static_cast<ULONGLONG>(g) * s.varCount;
    bool changed = !s.executable[g];
    s.executable[g] = 1;
    for (ULONG v = 0; v < s.varCount; ++v) {
        const Cell m = meet(dst[v], st[v]);
        if (m.state != dst[v].state || m.value != dst[v].value) {
            dst[v] = m;
            changed = true;
        }
    }
    if (changed)
        enqueue(s, g);
}

// A flow instruction's condition: 1 taken, 0 not taken, -1 unknown.
LONG condition(Scp &s, const EuInstr *in, const Cell *st)
{
    if (predicated(in))
        return -1;
    if (in->condCode == 7)
        return 1;
    if (in->condCode == 0 || in->condCode > 6)
        return -1;
    ULONG op = in->opcode;
    if (op == EU_IBL)
        op = EU_IB;
    if (op != EU_B && op != EU_IB)
        return -1;
    ULONG src[3][4] = {};
    for (ULONG k = 0; k < 2; ++k) {
        const EuSource &x = in->src[k];
        if (x.kind == EU_KIND_GENERAL) {
            const Cell c = sourceCell(s, st, x, 0);
            if (c.state != kConst)
                return -1;
            src[k][0] = c.value;
        } else if (x.kind == EU_KIND_IMMEDIATE) {
            src[k][0] = x.reg;
        } else if (x.kind == EU_KIND_CONST && scConstOperandKnown(s.ctx, in, x)) {
            src[k][0] = scGetConstSlotValue(s.vector ? 4 * x.reg + (x.swizzle[0] & 3) : x.reg, s.ctx->constTable);
        } else {
            return -1;
        }
        if (x.modifier != 0)
            return -1;
        for (ULONG c = 1; c < 4; ++c)
            src[k][c] = src[k][0];
    }
    ULONG out[4] = {};
    if (!scEvalConstInstr(0, op, out, (in->flags & EU_F_SIGNED) != 0, in->condCode, src))
        return -1;
    return out[0] != 0 ? 1 : 0;
}

bool isCallBlock(const ScBlock &b)
{
    return b.kind == SC_FLOW_CALL || b.kind == SC_FLOW_CALL_COND;
}

// The call sites that entered callee g: their return flow gets g's exit state.
void returnToCallers(Scp &s, ULONG g)
{
    ScWork *w = s.ctx->work;
    const ULONG exitBlock = s.base[g] + 1;
    if (!s.executable[exitBlock])
        return;
    const Cell *exitState = s.in + static_cast<ULONGLONG>(exitBlock) * s.varCount;
    for (LONG e = w->functions[g].callers; e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount;
         e = w->callEdges[e].next) {
        const ScCallEdge &edge = w->callEdges[e];
        if (edge.function < 0 || static_cast<ULONG>(edge.function) >= s.ctx->functionCount)
            continue;
        ScFunction *caller = &w->functions[edge.function];
        const ScBlock *site = scValidBlock(caller, edge.block);
        if (site == nullptr || !s.entered[s.base[edge.function] + static_cast<ULONG>(edge.block)])
            continue;
        for (LONG succ : site->succ)
            if (succ >= 0)
                flowInto(s, static_cast<ULONG>(edge.function), succ, exitState);
    }
}

void visitBlock(Scp &s, ULONG f, LONG b)
{
    ScFunction *fn = &s.ctx->work->functions[f];
    ScBlock &blk = fn->blocks[b];
    Cell *st = s.scratch;
    std::memcpy(st, s.in + static_cast<ULONGLONG>(s.base[f] + static_cast<ULONG>(b)) * s.varCount,
                s.varCount * sizeof(Cell));
    EuInstr *last = nullptr;
    Accumulator acc{nullptr, kBottom, {}};
    for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
        transfer(s, in, st, &acc);
        last = in;
        if (in == blk.lastEu)
            break;
    }
    if (b == 1) {
        returnToCallers(s, f);
        return;
    }
    if (isCallBlock(blk) && last != nullptr && isBranchClass(last->opcode) && last->targetBlock > 0 &&
        static_cast<ULONG>(last->targetBlock) < s.ctx->functionCount) {
        const ULONG g = static_cast<ULONG>(last->targetBlock);
        const LONG taken = condition(s, last, st);
        if (taken != 0) {
            s.entered[s.base[f] + static_cast<ULONG>(b)] = 1;
            flowInto(s, g, 0, st);
            returnToCallers(s, g);
        }
        if (taken != 1)
            for (LONG succ : blk.succ)
                if (succ >= 0)
                    flowInto(s, f, succ, st);
        return;
    }
    if (last != nullptr && last->opcode == EU_BLR) {
        const LONG taken = condition(s, last, st);
        if (taken != 0)
            flowInto(s, f, 1, st);
        if (taken == 1)
            return;
    }
    LONG taken = -1;
    if (last != nullptr && isBranchClass(last->opcode) && blk.succ[0] >= 0 && blk.succ[1] >= 0 &&
        blk.succ[0] != blk.succ[1] && last->targetBlock >= 0 &&
        (blk.succ[0] == last->targetBlock || blk.succ[1] == last->targetBlock))
        taken = condition(s, last, st);
    for (LONG succ : blk.succ) {
        if (succ < 0)
            continue;
        if (taken == 1 && succ != last->targetBlock)
            continue;
        if (taken == 0 && succ == last->targetBlock)
            continue;
        flowInto(s, f, succ, st);
    }
}

HRESULT solve(Scp &s)
{
    // The main program starts with nothing known.
    Cell *st = s.scratch;
    for (ULONG v = 0; v < s.varCount; ++v)
        st[v] = Cell{kBottom, 0};
    flowInto(s, 0, 0, st);
    while (s.count != 0) {
        const ULONG g = s.queue[s.head];
        s.head = (s.head + 1) % s.blocks;
        --s.count;
        s.queued[g] = 0;
        ULONG f = 0;
        while (f + 1 < s.ctx->functionCount && s.base[f + 1] <= g)
            ++f;
        visitBlock(s, f, static_cast<LONG>(g - s.base[f]));
    }
    return S_OK;
}

// Operation numbers of the integer adds and subtracts, which leave a carry
// that a following add-with-carry reads.
bool leavesCarry(ULONG op)
{
    const ULONG n = EU_OP_LOW(op);
    return (n >= 0x0A00 && n <= 0x0AFF) || (n >= 0x1100 && n <= 0x11FF);
}

// Whether in's result may become a move: its value leaves no accumulator or
// carry that a chained instruction after it reads.
bool wholeRewritable(const EuInstr *in)
{
    if (in->dst.kind != EU_KIND_GENERAL || euIsChained(in) || in->opcode == EU_FMAC ||
        euTakesAccumulator(in, in->next) || leavesCarry(in->opcode))
        return false;
    if ((in->opcode == EU_FMOV || in->opcode == EU_FMOVL || in->opcode == EU_MOV) && in->src[0].kind == EU_KIND_CONST)
        return false;
    if (in->opcode == EU_MOVIMM)
        return false;
    return true;
}

bool sourceRewritable(const EuInstr *in, ULONG k)
{
    const ULONG op = in->opcode;
    if (isFlowWord(op) || (op & EU_OP_TEXTURE_UNIT) || euWritesAllComponents(op) || op == EU_ITML ||
        op == EU_ITMS || op == EU_ICML || op == EU_DEALI || op == EU_SETA || op == EU_RESINFO || op == EU_MOVIMM)
        return false;
    if (!(op & EU_OP_WRITES_DEST) || in->runCount != 0 || (in->flags & EU_F_INDEXED) || !sourceSlot(in, k))
        return false;
    if ((k == 0 && (op & EU_OP_INLINE_SRC0)) || (k == 1 && (op & EU_OP_INLINE_SRC1)))
        return false;
    return in->src[k].kind == EU_KIND_GENERAL;
}

bool highConstRegister(const ScContext *ctx, ULONG reg)
{
    return reg > 63 && (ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) != 0;
}

// No constant register is free: one move-immediate per distinct value, each
// writing the components that hold it.
HRESULT splitImmediates(Scp &s, EuInstr *in, const ULONG values[4], ULONG mask, bool *done)
{
    ULONG distinct[4], masks[4] = {}, count = 0;
    for (ULONG c = 0; c < 4; ++c) {
        if (!((mask >> c) & 1u))
            continue;
        ULONG k = 0;
        while (k < count && distinct[k] != values[c])
            ++k;
        if (k == count)
            distinct[count++] = values[c];
        masks[k] |= 1u << c;
    }
    in->opcode = EU_MOVIMM;
    in->src[0].kind = EU_KIND_IMMEDIATE;
    in->src[0].modifier = 0;
    in->src[0].reg = distinct[0];
    in->dst.writeMask = masks[0];
    in->dst.shift = 0;
    in->dst.resultModifier = 0;
    in->flags &= ~(EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_SIGNED);
    *done = true;
    EuInstr *anchor = in;
    for (ULONG k = 1; k < count; ++k) {
        if (scInsertEuInstrInBlock(s.ctx, &anchor, 0) != S_OK)
            return E_OUTOFMEMORY;
        scCopyEuInstr(anchor, in);
        anchor->dst.writeMask = masks[k];
        anchor->src[0].reg = distinct[k];
    }
    return S_OK;
}

HRESULT rewriteWhole(Scp &s, EuInstr *in, const ULONG words[4], bool *done)
{
    *done = false;
    ULONG values[4];
    const ULONG mask = s.vector ? in->dst.writeMask & 15u : 1u;
    ULONG first = 0;
    while (first < 4 && !((mask >> first) & 1u))
        ++first;
    if (first == 4)
        return S_OK;
    for (ULONG c = 0; c < 4; ++c)
        values[c] = s.vector && ((mask >> c) & 1u) ? words[c] : words[s.vector ? first : 0];
    EuSource r;
    r.swizzleSlot = in->src[0].swizzleSlot;
    scPlaceFoldedConst(s.ctx, values, &r);
    if (r.kind == EU_KIND_CONST) {
        in->opcode = s.vector && highConstRegister(s.ctx, r.reg) ? EU_FMOVL : EU_FMOV;
        in->src[0] = r;
    } else if (r.kind == EU_KIND_IMMEDIATE) {
        in->opcode = EU_MOVIMM;
        in->src[0] = r;
    } else {
        return splitImmediates(s, in, values, mask, done);
    }
    in->dst.shift = 0;
    in->dst.resultModifier = 0;
    in->flags &= ~(EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_SIGNED);
    *done = true;
    if (s.vector && r.kind == EU_KIND_CONST) {
        const LONG slot = scGetSwizzleSlot(s.ctx, in, 0, 1);
        if (slot < 0)
            return E_OUTOFMEMORY;
        in->src[0].swizzleSlot = slot;
    }
    return S_OK;
}

HRESULT rewriteSources(Scp &s, EuInstr *in, const Cell *st)
{
    // An instruction reads at most one constant: a second would cost a load.
    bool constRead = false;
    for (ULONG k = 0; k < 3; ++k)
        constRead = constRead || (sourceSlot(in, k) && in->src[k].kind == EU_KIND_CONST);
    for (ULONG k = 0; k < 3 && !constRead; ++k) {
        if (!sourceRewritable(in, k))
            continue;
        EuSource &src = in->src[k];
        const ULONG need = s.vector ? readMask(in) : 1u;
        ULONG values[4] = {}, firstValue = 0;
        bool known = need != 0, any = false;
        for (ULONG c = 0; c < 4 && known; ++c) {
            if (!((need >> c) & 1u))
                continue;
            const Cell cell = sourceCell(s, st, src, c);
            known = cell.state == kConst;
            values[c] = cell.value;
            if (!any)
                firstValue = cell.value;
            any = true;
        }
        if (!known || !any)
            continue;
        for (ULONG c = 0; c < 4; ++c)
            if (!((need >> c) & 1u))
                values[c] = firstValue;
        EuSource r;
        r.swizzleSlot = src.swizzleSlot;
        scPlaceFoldedConst(s.ctx, values, &r);
        if (r.kind != EU_KIND_CONST || (s.vector && highConstRegister(s.ctx, r.reg)))
            continue;
        const ULONG modifier = src.modifier;
        src.kind = EU_KIND_CONST;
        src.reg = r.reg;
        src.modifier = modifier;
        constRead = true;
        if (s.vector) {
            std::memcpy(src.swizzle, r.swizzle, 4);
            const LONG slot = scGetSwizzleSlot(s.ctx, in, k, 1);
            if (slot < 0)
                return E_OUTOFMEMORY;
            src.swizzleSlot = slot;
        }
    }
    return S_OK;
}

// With run-time expressions asked for, an instruction over known values and
// application constants is recorded once, as the expression that computes
// its result when the application's constants are known. Its code stays:
// nothing here evaluates the records.
HRESULT recordRuntimeExpression(Scp &s, const EuInstr *in, const Cell *st)
{
    if (!(s.ctx->options->optH & SC_OPT_H_RUNTIME_EXPRS) || !evaluable(in) || in->opcode == EU_MOVIMM ||
        in->opcode == EU_FMAC)
        return S_OK;
    EuInstr copy = *in;
    const ULONG need = s.vector ? readMask(in) : 1u;
    bool application = false;
    for (ULONG k = 0; k < 3; ++k) {
        if (!sourceSlot(in, k) || (k == 0 && (in->opcode & EU_OP_INLINE_SRC0)) ||
            (k == 1 && (in->opcode & EU_OP_INLINE_SRC1)))
            continue;
        EuSource &src = copy.src[k];
        if (src.kind == EU_KIND_CONST) {
            application = application || !scConstOperandKnown(s.ctx, in, src);
            continue;
        }
        if (src.kind != EU_KIND_GENERAL)
            continue;
        ULONG words[4] = {};
        for (ULONG c = 0; c < 4; ++c) {
            if (!((need >> c) & 1u))
                continue;
            const Cell cell = sourceCell(s, st, src, c);
            if (cell.state != kConst)
                return S_OK;
            words[c] = cell.value;
        }
        src.kind = EU_KIND_IMMEDIATE_VECTOR;
        for (ULONG c = 0; c < 4; ++c) {
            src.imm[c] = s.vector ? words[c] : words[0];
            src.swizzle[c] = static_cast<UCHAR>(c);
        }
    }
    if (!application)
        return S_OK;
    EuSource result;
    std::memset(&result, 0, sizeof result);
    return scFoldInstruction(&copy, 0, s.ctx, &result, 1) == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
}

HRESULT noteKnown(Scp &s, EuInstr *in, ULONG value)
{
    if (s.knownCount >= s.knownCapacity) {
        ULONG cap = s.knownCapacity;
        void *a = s.known;
        if (scGrowArray(sizeof(EuInstr *), 32, s.ctx, &a, &cap) != S_OK)
            return E_OUTOFMEMORY;
        s.known = static_cast<EuInstr **>(a);
        cap = s.knownCapacity;
        a = s.knownValues;
        if (scGrowArray(sizeof(ULONG), 32, s.ctx, &a, &cap) != S_OK)
            return E_OUTOFMEMORY;
        s.knownValues = static_cast<ULONG *>(a);
        s.knownCapacity = cap;
    }
    s.known[s.knownCount] = in;
    s.knownValues[s.knownCount++] = value;
    return S_OK;
}

HRESULT rewriteWhole(Scp &s, EuInstr *in, const ULONG words[4], bool *done);
bool removableRegion(ScContext *ctx, const EuInstr *owner, const EuInstr *from, const EuInstr *stop);
void removeOne(Scp &s, EuInstr *in);

bool sameDest(const EuDest &a, const EuDest &b)
{
    return a.kind == b.kind && a.reg == b.reg && a.writeMask == b.writeMask;
}

// A multiply-accumulate chain whose result is known: its last member becomes
// the move of the result and the members before it go, when they write only
// the discard register or the last member's destination.
HRESULT foldChain(Scp &s, EuInstr *last, const ULONG words[4], bool *done)
{
    *done = false;
    if (last->opcode != EU_FMAC || euTakesAccumulator(last, last->next) || last->dst.kind != EU_KIND_GENERAL)
        return S_OK;
    EuInstr *head = last;
    while (head->opcode == EU_FMAC && head->prev != nullptr && euTakesAccumulator(head->prev, head))
        head = head->prev;
    if (head == last || (head->opcode & EU_OP_MUL_FAMILY) == 0 || head->opcode == EU_FMAC)
        return S_OK;
    for (const EuInstr *m = head; m != last; m = m->next)
        if (m->block != last->block || predicated(m) || (!euWritesDiscard(m->dst) && !sameDest(m->dst, last->dst)))
            return S_OK;
    if (!removableRegion(s.ctx, last, head, last))
        return S_OK;
    if (rewriteWhole(s, last, words, done) != S_OK)
        return E_OUTOFMEMORY;
    if (!*done)
        return S_OK;
    last->flags &= ~EU_F_CHAIN_HEAD;
    last->chainCount = 0;
    while (head != last) {
        EuInstr *next = head->next;
        removeOne(s, head);
        head = next;
    }
    return S_OK;
}

// Whether the client's patch lists name the instruction: its form stays.
bool patched(const ScContext *ctx, const EuInstr *in)
{
    for (const ScPatchList &p : ctx->work->patchLists)
        for (ULONG i = 0; i < p.count && i < SC_PATCH_LIST_ENTRIES; ++i)
            if (p.instrs[i] == in)
                return true;
    return false;
}

HRESULT rewriteBlock(Scp &s, ULONG f, LONG b)
{
    bool anyPatch = false;
    for (const ScPatchList &p : s.ctx->work->patchLists)
        anyPatch = anyPatch || p.count != 0;
    ScBlock &blk = s.ctx->work->functions[f].blocks[b];
    Cell *st = s.scratch;
    std::memcpy(st, s.in + static_cast<ULONGLONG>(s.base[f] + static_cast<ULONG>(b)) * s.varCount,
                s.varCount * sizeof(Cell));
    Accumulator acc{nullptr, kBottom, {}};
    for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
        const bool lastOne = in == blk.lastEu;
        if (isBranchClass(in->opcode) && in->condCode != 7 &&
            (in->flowRole == SC_FLOW_CALL || in->flowRole == SC_FLOW_CALL_COND ||
             (in->flowRole >= SC_FLOW_IF_BOOL && in->flowRole <= SC_FLOW_BREAK_BRANCH) ||
             in->flowRole == SC_FLOW_SWITCH)) {
            const LONG c = condition(s, in, st);
            if (c >= 0 && noteKnown(s, in, static_cast<ULONG>(c)) != S_OK)
                return E_OUTOFMEMORY;
        } else if (in->opcode & EU_OP_WRITES_DEST) {
            const EuInstr before = *in;
            if (!(anyPatch && patched(s.ctx, in))) {
                ULONG words[4] = {};
                bool done = false;
                const ULONG ev = evaluate(s, in, st, words, &acc);
                if (ev == kConst && wholeRewritable(in) && rewriteWhole(s, in, words, &done) != S_OK)
                    return E_OUTOFMEMORY;
                if (ev == kConst && in->opcode == EU_FMAC && foldChain(s, in, words, &done) != S_OK)
                    return E_OUTOFMEMORY;
                if (!done && rewriteSources(s, in, st) != S_OK)
                    return E_OUTOFMEMORY;
                if (ev == kBottom && recordRuntimeExpression(s, &before, st) != S_OK)
                    return E_OUTOFMEMORY;
            }
            transfer(s, &before, st, &acc);
            acc.owner = in;
        } else {
            acc.owner = nullptr;
        }
        if (lastOne)
            break;
    }
    return S_OK;
}

bool inRegion(const EuInstr *x, const EuInstr *from, const EuInstr *stop)
{
    for (const EuInstr *in = from; in != nullptr && in != stop; in = in->next)
        if (in == x)
            return true;
    return false;
}

// Whether x is the flow instruction owner or lies in the region from `from`
// up to `stop` (not included).
bool goes(const EuInstr *x, const EuInstr *owner, const EuInstr *from, const EuInstr *stop)
{
    return x != nullptr && (x == owner || (from != nullptr && inRegion(x, from, stop)));
}

bool listHolds(const EuInstr *list, const EuInstr *owner, const EuInstr *from, const EuInstr *stop)
{
    ULONG guard = 0;
    for (const EuInstr *in = list; in != nullptr && guard < 1000000; in = in->chainNext, ++guard)
        if (goes(in, owner, from, stop))
            return true;
    return false;
}

// Whether owner and the instructions from `from` up to `stop` (none when
// from is null) lie in one function and nothing else names them: they can go.
bool removableRegion(ScContext *ctx, const EuInstr *owner, const EuInstr *from, const EuInstr *stop)
{
    if (from != nullptr) {
        const EuInstr *in = from;
        while (in != nullptr && in != stop) {
            if (in->function != owner->function || in == owner)
                return false;
            in = in->next;
        }
        if (in != stop || stop == nullptr)
            return false;
    }
    ScWork *w = ctx->work;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *x = w->functions[f].firstEu; x != nullptr; x = x->next) {
            const bool leaving = goes(x, owner, from, stop);
            if (leaving && x->outSlot >= 0)
                return false; // an output linkage names it
            if (!leaving) {
                const EuInstr *links[] = {x->target,   x->savedBreak, x->partner,  x->loopEnd,
                                          x->innerLoop, x->outerLoop,  x->nextLoop, x->prevLoop,
                                          x->link,      x->chainNext,  x->breakResume};
                for (const EuInstr *l : links)
                    if (goes(l, owner, from, stop))
                        return false;
            }
            if (x == w->functions[f].lastEu)
                break;
        }
    if (listHolds(w->stackAccesses, owner, from, stop) || listHolds(w->saveList, owner, from, stop) ||
        listHolds(w->specialWrites, owner, from, stop) || listHolds(w->relativeInputs, owner, from, stop) ||
        listHolds(w->relativeArrays, owner, from, stop) || goes(ctx->colorPatchInstr, owner, from, stop))
        return false;
    for (const ScPatchList &p : w->patchLists)
        for (ULONG i = 0; i < p.count && i < SC_PATCH_LIST_ENTRIES; ++i)
            if (goes(p.instrs[i], owner, from, stop))
                return false;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        if (goes(w->functions[f].returnPoint, owner, from, stop))
            return false;
    return true;
}

void removeOne(Scp &s, EuInstr *in)
{
    ScFunction *fn = scFunctionAt(s.ctx, static_cast<ULONG>(in->function));
    for (ULONG k = 0; k < s.knownCount; ++k)
        if (s.known[k] == in)
            s.known[k] = nullptr;
    scRemoveEuInstr(in->function, in, s.ctx, scValidBlock(fn, in->block));
}

void removeRegion(Scp &s, EuInstr *from, const EuInstr *stop)
{
    while (from != nullptr && from != stop) {
        EuInstr *next = from->next;
        removeOne(s, from);
        from = next;
    }
}

// Removes the arm a flow instruction on a known condition never runs.
void removeDeadArm(ScContext *ctx, Scp &s, EuInstr *in, ULONG value)
{
    const LONG kind = in->flowRole;
    if (kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND) {
        if (value != 0) {
            in->condCode = 7;
            in->flowRole = SC_FLOW_CALL;
        } else {
            if (!removableRegion(ctx, in, nullptr, nullptr))
                return;
            removeOne(s, in);
        }
        ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
        return;
    }
    if (!((kind >= SC_FLOW_IF_BOOL && kind <= SC_FLOW_BREAK_BRANCH) || kind == SC_FLOW_SWITCH) ||
        in->target == nullptr)
        return;
    EuInstr *target = in->target;
    EuInstr *from = nullptr;
    const EuInstr *stop = nullptr;
    if (value != 0) {
        from = in->next;
        stop = target;
    } else {
        EuInstr *jump = target->prev;
        if (jump != nullptr && jump != in && jump->flowRole == SC_FLOW_ELSE && jump->target != nullptr) {
            from = jump;
            stop = jump->target;
        }
    }
    if (from == stop)
        from = nullptr;
    if (!removableRegion(ctx, in, from, stop))
        return;
    if (from != nullptr)
        removeRegion(s, from, stop);
    removeOne(s, in);
    ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
}

// ---- Branch threading -------------------------------------------------------
// A join whose branch is decided by each of the two arms of the if/else that
// feeds it: each arm gets a copy of the join's leading instructions and of
// the one arm of the join's branch it takes, and the join with its branch
// goes. Both arms must decide; the join's arms must be straight-line code.

// The state at the end of block b of function f, into st.
void blockExitState(Scp &s, ULONG f, LONG b, Cell *st)
{
    const ScBlock &blk = s.ctx->work->functions[f].blocks[b];
    std::memcpy(st, s.in + static_cast<ULONGLONG>(s.base[f] + static_cast<ULONG>(b)) * s.varCount,
                s.varCount * sizeof(Cell));
    Accumulator acc{nullptr, kBottom, {}};
    for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
        transfer(s, in, st, &acc);
        if (in == blk.lastEu)
            break;
    }
}

// An instruction a threaded copy may repeat: straight-line, naming nothing.
bool copyable(const Scp &s, const EuInstr *in)
{
    const EuInstr *links[] = {in->target,    in->savedBreak, in->partner,  in->loopEnd,    in->innerLoop,
                              in->outerLoop, in->nextLoop,   in->prevLoop, in->link,       in->chainNext,
                              in->breakResume};
    for (const EuInstr *l : links)
        if (l != nullptr)
            return false;
    return in->flowRole == 0 && !isFlowWord(in->opcode) && in->outSlot < 0 && !euIsChained(in) &&
           in->opcode != EU_FMAC && (in->flags & EU_F_CHAIN_HEAD) == 0 && in->chainCount == 0 &&
           !predicated(in) && !patched(s.ctx, in);
}

bool straightRun(const Scp &s, const EuInstr *from, const EuInstr *stop)
{
    for (const EuInstr *in = from; in != stop; in = in->next)
        if (in == nullptr || !copyable(s, in))
            return false;
    return true;
}

// Copies the instructions from `from` up to `stop` next to anchor (before
// it, or after it moving on), into anchor's block.
HRESULT copyRun(ScContext *ctx, const EuInstr *from, const EuInstr *stop, EuInstr **anchor, bool before)
{
    for (const EuInstr *x = from; x != stop; x = x->next) {
        EuInstr *node = *anchor;
        if (scInsertEuInstr(&node, before ? 1 : 0, ctx, nullptr) != S_OK)
            return E_OUTOFMEMORY;
        const ULONG id = node->id;
        EuInstr *next = node->next, *prev = node->prev;
        const LONG function = node->function, block = node->block;
        *node = *x;
        node->id = id;
        node->next = next;
        node->prev = prev;
        node->function = function;
        node->block = block;
        node->refCount = 0;
        node->savedNext = nullptr;
        if (!before)
            *anchor = node;
    }
    return S_OK;
}

// The block of f that ends with the instruction right before first, or -1.
LONG blockEndingBefore(const ScFunction *fn, const ScBlock &j, const EuInstr *first, bool jump)
{
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && j.pred[i] != -1; ++i) {
        const ScBlock *p = scValidBlock(const_cast<ScFunction *>(fn), j.pred[i]);
        if (p == nullptr || p->lastEu == nullptr)
            continue;
        const EuInstr *last = p->lastEu;
        if (jump ? (last->flowRole == SC_FLOW_ELSE && last->condCode == 7 && last->target == first &&
                    last->opcode == EU_IB && p->firstEu != last)
                 : (last->next == first && !isFlowWord(last->opcode)))
            return j.pred[i];
    }
    return -1;
}

// The instructions that link l of x names, for the reference counts.
template <typename F> void eachLink(const EuInstr *x, F f)
{
    const EuInstr *links[] = {x->target,    x->savedBreak, x->partner,  x->loopEnd,
                              x->innerLoop, x->outerLoop,  x->nextLoop, x->prevLoop,
                              x->link,      x->chainNext,  x->breakResume};
    for (const EuInstr *l : links)
        if (l != nullptr)
            f(l);
}

// Per instruction (by pool number) the links that name it, with kPinned
// added when a side list, a patch list, an output linkage or a return point
// names it: counted once a round, so that a region's check costs its length.
constexpr LONG kPinned = 0x40000000;

struct Refs {
    LONG *count = nullptr;
    ULONG size = 0;
};

void pin(Refs &r, const EuInstr *in)
{
    if (in != nullptr && in->id < r.size)
        r.count[in->id] += kPinned;
}

void pinList(Refs &r, const EuInstr *list)
{
    ULONG guard = 0;
    for (const EuInstr *in = list; in != nullptr && guard < r.size; in = in->chainNext, ++guard)
        pin(r, in);
}

HRESULT countRefs(Scp &s, Refs &r)
{
    ScContext *ctx = s.ctx;
    ScWork *w = ctx->work;
    r.size = scPoolUsed(&ctx->euPool) + 1;
    if (allocArray(ctx, &r.count, r.size) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *x = w->functions[f].firstEu; x != nullptr; x = x->next) {
            eachLink(x, [&](const EuInstr *l) {
                if (l->id < r.size)
                    ++r.count[l->id];
            });
            if (x->outSlot >= 0)
                pin(r, x);
            if (x == w->functions[f].lastEu)
                break;
        }
    pinList(r, w->stackAccesses);
    pinList(r, w->saveList);
    pinList(r, w->specialWrites);
    pinList(r, w->relativeInputs);
    pinList(r, w->relativeArrays);
    pin(r, ctx->colorPatchInstr);
    for (const ScPatchList &p : w->patchLists)
        for (ULONG i = 0; i < p.count && i < SC_PATCH_LIST_ENTRIES; ++i)
            pin(r, p.instrs[i]);
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        pin(r, w->functions[f].returnPoint);
    return S_OK;
}

// Whether the instructions from `from` up to `stop` (not included) lie in
// one function and nothing outside them names them: they can go.
bool regionFree(Refs &r, const EuInstr *from, const EuInstr *stop)
{
    for (const EuInstr *in = from; in != stop; in = in->next)
        if (in == nullptr || in->function != from->function || in->id >= r.size)
            return false;
    auto adjust = [&](LONG by) {
        for (const EuInstr *x = from; x != stop; x = x->next)
            eachLink(x, [&](const EuInstr *l) {
                if (l->id < r.size)
                    r.count[l->id] += by;
            });
    };
    adjust(-1);
    bool free = true;
    for (const EuInstr *in = from; in != stop && free; in = in->next)
        free = r.count[in->id] == 0;
    adjust(1);
    return free;
}

// Threads block jb of function f when it qualifies; *done tells.
HRESULT threadJoin(Scp &s, Refs &refs, ULONG f, LONG jb, bool *done)
{
    *done = false;
    ScContext *ctx = s.ctx;
    ScFunction *fn = &ctx->work->functions[f];
    ScBlock &j = fn->blocks[jb];
    EuInstr *branch = j.lastEu;
    UCHAR *touched = s.queued + s.base[f]; // blocks a threading this round changed
    if (jb < 2 || touched[jb] || branch == nullptr || j.firstEu == nullptr || !isBranchClass(branch->opcode) ||
        branch->condCode == 7 || branch->flowRole < SC_FLOW_IF_BOOL || branch->flowRole > SC_FLOW_IF_REG ||
        branch->target == nullptr || branch->target->function != branch->function || predicated(branch))
        return S_OK;
    ULONG preds = 0;
    while (preds < SC_MAX_PREDECESSORS && j.pred[preds] != -1)
        ++preds;
    if (preds != 2)
        return S_OK;
    const LONG jumpArm = blockEndingBefore(fn, j, j.firstEu, true);
    const LONG fallArm = blockEndingBefore(fn, j, j.firstEu, false);
    if (jumpArm < 0 || fallArm < 0 || jumpArm == fallArm || touched[jumpArm] || touched[fallArm])
        return S_OK;
    for (LONG arm : {jumpArm, fallArm}) {
        const ScBlock &a = fn->blocks[arm];
        if (!s.executable[s.base[f] + static_cast<ULONG>(arm)] || (a.succ[0] != jb && a.succ[0] != -1) ||
            (a.succ[1] != jb && a.succ[1] != -1))
            return S_OK;
    }
    // The join's own branch must be undecided, and decided at each arm's end.
    Cell *st = s.scratch;
    Accumulator acc{nullptr, kBottom, {}};
    blockExitState(s, f, jb, st);
    if (condition(s, branch, st) >= 0)
        return S_OK;
    LONG taken[2];
    const LONG arms[2] = {jumpArm, fallArm};
    for (ULONG k = 0; k < 2; ++k) {
        blockExitState(s, f, arms[k], st);
        acc.owner = nullptr;
        for (EuInstr *in = j.firstEu; in != branch; in = in->next)
            transfer(s, in, st, &acc);
        taken[k] = condition(s, branch, st);
        if (taken[k] < 0)
            return S_OK;
    }
    // The join's branch region: its arms up to where they meet.
    EuInstr *elseStart = branch->target;
    EuInstr *innerElse = elseStart->prev;
    EuInstr *end = elseStart;
    if (innerElse != nullptr && innerElse != branch && innerElse->flowRole == SC_FLOW_ELSE &&
        innerElse->opcode == EU_IB && innerElse->condCode == 7 && innerElse->target != nullptr)
        end = innerElse->target;
    else
        innerElse = elseStart;
    if (!inRegion(elseStart, branch->next, nullptr) || (end != elseStart && !inRegion(end, elseStart, nullptr)) ||
        !straightRun(s, j.firstEu, branch) || !straightRun(s, branch->next, innerElse) ||
        !straightRun(s, elseStart, end) || (innerElse != elseStart && elseStart->prev != innerElse))
        return S_OK;
    // Nothing outside the region may name it once the arm's jump is aimed
    // past it.
    EuInstr *jump = fn->blocks[jumpArm].lastEu;
    if (j.firstEu->id >= refs.size)
        return S_OK;
    --refs.count[j.firstEu->id];
    const bool free = regionFree(refs, j.firstEu, end);
    ++refs.count[j.firstEu->id];
    if (!free)
        return S_OK;
    // Copies: before the jump of one arm, at the end of the other.
    EuInstr *fallLast = fn->blocks[fallArm].lastEu;
    for (ULONG k = 0; k < 2; ++k) {
        const bool jumping = k == 0;
        EuInstr *anchor = jumping ? jump : fallLast;
        if (copyRun(ctx, j.firstEu, branch, &anchor, jumping) != S_OK)
            return E_OUTOFMEMORY;
        if (taken[k] != 0) {
            if (copyRun(ctx, elseStart, end, &anchor, jumping) != S_OK)
                return E_OUTOFMEMORY;
        } else if (copyRun(ctx, branch->next, innerElse, &anchor, jumping) != S_OK) {
            return E_OUTOFMEMORY;
        }
        if (!jumping)
            fn->blocks[arms[k]].lastEu = anchor;
    }
    jump->target = end;
    jump->targetBlock = end->block;
    ++end->refCount;
    --j.firstEu->refCount;
    if (end->id < refs.size)
        ++refs.count[end->id];
    for (const EuInstr *x = j.firstEu; x != end; x = x->next)
        eachLink(x, [&](const EuInstr *l) {
            if (l->id < refs.size)
                --refs.count[l->id];
        });
    touched[jumpArm] = touched[fallArm] = 1;
    for (const EuInstr *x = j.firstEu; x != nullptr; x = x->next) {
        if (x->block >= 0 && static_cast<ULONG>(x->block) < fn->blockCapacity)
            touched[x->block] = 1;
        if (x == end)
            break;
    }
    removeRegion(s, j.firstEu, end);
    ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
    *done = true;
    return S_OK;
}

// Threads every join that qualifies and whose blocks no earlier threading
// of this solve changed: the states of the others stay true.
HRESULT threadJoins(Scp &s, bool *threaded)
{
    *threaded = false;
    if (!(s.ctx->options->optH & SC_OPT_H_THREAD_BRANCHES))
        return S_OK;
    std::memset(s.queued, 0, s.blocks); // the solve left it clear; it marks changed blocks now
    Refs refs;
    if (countRefs(s, refs) != S_OK)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (ULONG f = 0; hr == S_OK && f < s.ctx->functionCount; ++f) {
        ScFunction *fn = &s.ctx->work->functions[f];
        for (ULONG b = 2; b < fn->blockCapacity; ++b) {
            if (!(fn->blocks[b].flags & SC_BLOCK_VALID))
                break;
            if (!s.executable[s.base[f] + b] || (fn->blocks[b].flags & SC_BLOCK_REMOVED))
                continue;
            bool done = false;
            if (threadJoin(s, refs, f, static_cast<LONG>(b), &done) != S_OK) {
                hr = E_OUTOFMEMORY;
                break;
            }
            *threaded = *threaded || done;
        }
    }
    scFreeTyped(&refs.count, s.ctx->options);
    return hr;
}

} // namespace

namespace
{

// Rebuilds the blocks over the list as it stands: the removals kept every
// branch's target and count (calls keep their counts).
HRESULT rebuildBlocks(ScContext *ctx)
{
    scResetCallGraph(ctx);
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        HRESULT hr = scSplitEuBlocks(ctx, f, 0);
        if (hr == S_OK)
            hr = scOrderBlocks(ctx, f);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// One analysis: the variables, the states and the solve. *skip: the shader
// is too large to follow.
HRESULT analyse(Scp &s, bool *skip)
{
    ScContext *ctx = s.ctx;
    ScWork *w = ctx->work;
    *skip = false;
    HRESULT hr = allocArray(ctx, &s.base, ctx->functionCount);
    ULONG total = 0;
    for (ULONG f = 0; hr == S_OK && f < ctx->functionCount; ++f) {
        s.base[f] = total;
        total += w->functions[f].blockCapacity;
        for (EuInstr *in = w->functions[f].firstEu; in != nullptr && hr == S_OK; in = in->next) {
            if ((in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_GENERAL && !relativeDest(in)) {
                const ULONG reg = in->dst.reg;
                const bool tex = (in->opcode & EU_OP_TEXTURE_UNIT) != 0;
                if (s.vector) {
                    const ULONG mask = tex ? 15u : in->dst.writeMask & 15u;
                    for (ULONG c = 0; c < 4 && hr == S_OK; ++c)
                        if ((mask >> c) & 1u)
                            hr = addVar(s, regKey(s, reg, c));
                } else {
                    const ULONG comps = tex ? 4 : in->runCount + 1;
                    for (ULONG k = 0; k < comps && k < 4 && hr == S_OK; ++k)
                        hr = addVar(s, tex ? (reg & ~3u) + k : (reg & ~3u) | ((reg + k) & 3));
                }
            }
            if (in == w->functions[f].lastEu)
                break;
        }
    }
    s.blocks = total;
    if (hr == S_OK && static_cast<ULONGLONG>(total) * (s.varCount + 1) > kMaxCells) {
        *skip = true;
        return S_OK;
    }
    if (hr == S_OK)
        hr = allocArray(ctx, &s.in, static_cast<ULONGLONG>(total) * s.varCount);
    if (hr == S_OK)
        hr = allocArray(ctx, &s.executable, total);
    if (hr == S_OK)
        hr = allocArray(ctx, &s.entered, total);
    if (hr == S_OK)
        hr = allocArray(ctx, &s.queued, total);
    if (hr == S_OK)
        hr = allocArray(ctx, &s.queue, total);
    if (hr == S_OK)
        hr = allocArray(ctx, &s.scratch, s.varCount);
    if (hr == S_OK)
        hr = solve(s);
    return hr;
}

} // namespace

HRESULT scSparseConstProp(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr || ctx->functionCount == 0)
        return S_OK;
    ULONG blocks = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        blocks += w->functions[f].blockCount;
    if (blocks > SC_SCP_MAX_BLOCKS)
        return S_OK; // too many to follow: left unoptimised
    // Solve, thread what the solution decides, solve again; each threading
    // removes a conditional branch and adds none, so the rounds end.
    for (;;) {
        // Blocks changed by this pass: rebuilt at its end.
        w->workFlags &= ~SC_WF_BLOCK_EMPTIED;
        Scp s;
        s.ctx = ctx;
        s.vector = scIsGeometry(ctx);
        bool skip = false;
        HRESULT hr = analyse(s, &skip);
        if (hr == S_OK && skip) {
            release(s);
            return S_OK; // too large to follow: left unoptimised
        }
        bool threaded = false;
        if (hr == S_OK)
            hr = threadJoins(s, &threaded);
        if (hr == S_OK && threaded) {
            release(s);
            hr = rebuildBlocks(ctx);
            if (FAILED(hr))
                return hr;
            continue;
        }
        // Rewriting starts here: a failure from now on fails the compile.
        for (ULONG f = 0; hr == S_OK && f < ctx->functionCount; ++f) {
            ScFunction *fn = &w->functions[f];
            for (ULONG b = 2; hr == S_OK && b < fn->blockCapacity; ++b) {
                if (!(fn->blocks[b].flags & SC_BLOCK_VALID))
                    break;
                if (s.executable[s.base[f] + b] && !(fn->blocks[b].flags & SC_BLOCK_REMOVED))
                    hr = rewriteBlock(s, f, static_cast<LONG>(b));
            }
        }
        for (ULONG k = 0; hr == S_OK && k < s.knownCount; ++k)
            if (s.known[k] != nullptr)
                removeDeadArm(ctx, s, s.known[k], s.knownValues[k]);
        release(s);
        if (hr != S_OK)
            return E_OUTOFMEMORY;
        return (w->workFlags & SC_WF_BLOCK_EMPTIED) ? rebuildBlocks(ctx) : S_OK;
    }
}
