// Sparse conditional constant propagation over a value graph in static
// single-assignment form: every register component read is linked to the
// definition or phi that reaches it (phis where definitions merge, entry
// phis for the values callers pass to a subroutine and return phis after
// each call), and a lattice value per definition and phi is lowered only
// along flow edges proven executable (a branch or conditional call on a
// known condition opens only the edge it takes; calls enter their callee
// and its exit returns to every call site entered). Then the rewrite:
// instructions whose result is known read it from the constant table, known
// operands read constants, and branches and calls on known conditions lose
// their dead arm.
#include "compiler/middle/sccp/sccp.h"
#include "compiler/middle/sccp/forms.h"
#include "compiler/middle/sccp/thread.h"

#include "compiler/core/blocks.h"
#include "compiler/core/dominance.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/free_list.h"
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

struct Use;
struct Phi;

// The lattice value of a definition: an instruction's result (four words,
// one per component in vector mode) or a phi's (word 0).
struct VCell {
    ULONG state;
    ULONG words[4];
    Use *uses;
    EuInstr *owner; // the instruction, or null for a phi
    Phi *phi;
};

// A reaching definition: component comp of cell; no cell, no definition.
struct Ref {
    VCell *cell;
    ULONG comp;
};

struct Use {
    Use *next;
    EuInstr *instr;
    Phi *phi;
};

// Block edge bits of the solver, per block.
enum : ULONG {
    kEdgeSucc0 = 1,    // successor slot 0 taken
    kEdgeSucc1 = 2,    // successor slot 1 taken
    kEdgeReturn = 4,   // a return to the exit block taken
    kEdgeEntered = 8,  // a call block entered its callee
    kEdgeExecutable = 16,
};

// A phi operand: the definition that reaches the phi along one incoming
// edge, which counts once that edge is executable (the bits of gateA, and of
// gateB too when maskB is not 0).
struct Arg {
    Arg *next;
    Ref def;       // no cell: the edge brings no definition (the value is unknown)
    ULONG key;     // block | function << 16 of the definition (-1 none)
    ULONG from;    // the incoming block, numbered over all functions
    ULONG gateA, maskA, gateB, maskB;
};

struct Phi {
    Phi *next; // next phi of the block
    LONG function;
    LONG block;
    ULONG var;
    Arg *args;
    VCell cell;
};

// Pools of the value graph: the first chunk of each holds the records a
// shader of its size needs.
enum ScpPool : ULONG { kPoolArgs, kPoolPhis, kPoolSites, kPoolVars, kPoolRename, kPoolUses, kPoolCount };

struct RenameEntry {
    ULONG var;
    Ref prev;
    ULONG prevKey;
};

// Memory bound of the value graph; larger shaders are left alone.
constexpr ULONGLONG kMaxRecords = 1u << 20;
// Threading rounds, each followed by a solve.
constexpr ULONG kMaxThreadRounds = 32;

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
    // The value graph.
    ScFreeList pools[kPoolCount] = {};
    ULONG idLimit = 0;          // instruction numbers below it have cells
    VCell *cells = nullptr;     // per instruction number
    Ref *operands = nullptr;    // per instruction number, source and component
    VCell bottom = {};          // a definition of every variable at once
    Phi **phis = nullptr;       // per block
    UCHAR *returnBlock = nullptr; // blocks after a call: return phis for every variable
    ScScpDefSite **sites = nullptr; // per variable
    ULONG *lastSite = nullptr;      // per variable: the last block recorded + 1
    Ref *top = nullptr;             // per variable: the renaming stack's top
    ULONG *topKey = nullptr;
    RenameEntry *undo = nullptr;
    ULONG undoCount = 0, undoCapacity = 0;
    UCHAR *renamed = nullptr;   // per block
    UCHAR *entered = nullptr;   // per function: renaming entered it
    ULONG phiCount = 0, argCount = 0, useCount = 0;
    // The solver.
    UCHAR *edges = nullptr; // per block, kEdge* bits
    ULONG *blockWork = nullptr;
    ULONG blockWorkCount = 0, blockWorkCapacity = 0;
    EuInstr **instrWork = nullptr;
    ULONG instrWorkCount = 0, instrWorkCapacity = 0;
    Phi **phiWork = nullptr;
    ULONG phiWorkCount = 0, phiWorkCapacity = 0;
    bool failed = false; // a worklist could not grow
    UCHAR *touched = nullptr; // blocks a threading this round changed
    EuInstr **known = nullptr; // flow instructions on a known condition, and their values
    ULONG *knownValues = nullptr;
    ULONG knownCount = 0, knownCapacity = 0;
};

void release(Scp &s)
{
    const ScOptions *o = s.ctx->options;
    scFreeTyped(&s.keys, o);
    scFreeTyped(&s.table, o);
    scFreeTyped(&s.base, o);
    for (ScFreeList &p : s.pools)
        scFreeListRelease(s.ctx, &p);
    scFreeTyped(&s.cells, o);
    scFreeTyped(&s.operands, o);
    scFreeTyped(&s.phis, o);
    scReleaseAnalysis(s.ctx, ScAnalysis::dominators);
    scReleaseAnalysis(s.ctx, ScAnalysis::postDominators);
    scFreeTyped(&s.returnBlock, o);
    scFreeTyped(&s.sites, o);
    scFreeTyped(&s.lastSite, o);
    scFreeTyped(&s.top, o);
    scFreeTyped(&s.topKey, o);
    scFreeTyped(&s.undo, o);
    scFreeTyped(&s.renamed, o);
    scFreeTyped(&s.entered, o);
    scFreeTyped(&s.edges, o);
    scFreeTyped(&s.blockWork, o);
    scFreeTyped(&s.instrWork, o);
    scFreeTyped(&s.phiWork, o);
    scFreeTyped(&s.touched, o);
    scFreeTyped(&s.known, o);
    scFreeTyped(&s.knownValues, o);
}

// Appends item to a growable array.
template <typename T> HRESULT append(Scp &s, T **array, ULONG *count, ULONG *capacity, const T &item)
{
    if (*count >= *capacity) {
        void *a = *array;
        if (scGrowArray(sizeof(T), *capacity < 64 ? 64 : *capacity, s.ctx, &a, capacity) != S_OK)
            return E_OUTOFMEMORY;
        *array = static_cast<T *>(a);
    }
    (*array)[(*count)++] = item;
    return S_OK;
}

template <typename T> T *poolAlloc(Scp &s, ScpPool pool)
{
    void *p = scFreeListAlloc(s.ctx, &s.pools[pool]);
    if (p != nullptr)
        std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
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
    if (scAllocZeroedArray(s.ctx, &t, size) != S_OK)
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

// Operations whose result the folder may compute from constant sources.
bool evaluable(const EuInstr *in)
{
    const ULONG op = in->opcode;
    if (!(op & EU_OP_WRITES_DEST) || (op & EU_OP_TEXTURE_UNIT) || scScpFlowWord(op) || scScpChainedForm(op))
        return false;
    if (op == EU_ITML || op == EU_ITMS || op == EU_ICML || op == EU_DEALI || op == EU_SETA || op == EU_RESINFO ||
        euWritesAllComponents(op))
        return false;
    if (in->runCount != 0 || (in->flags & (EU_F_INDEXED | EU_F_SCRATCH_TEMP | EU_F_INDEXED_TEMP)) ||
        scScpPredicated(in))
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

// The value of source k of in, component c (vector mode: the component its
// selector names), from the definition that reaches it.
Cell sourceCell(const Scp &s, const EuInstr *in, ULONG k, ULONG c)
{
    if (in->id >= s.idLimit || k > 2)
        return Cell{kBottom, 0};
    const Ref &r = s.operands[(in->id * 3 + k) * 4 + (s.vector ? c & 3 : 0)];
    if (r.cell == nullptr)
        return Cell{kBottom, 0};
    return Cell{r.cell->state, r.cell->words[r.comp & 3]};
}


// Evaluates in from its operands' definitions into out[0..3]; the state of
// the result. A multiply-accumulate takes its addend from acc, the
// instruction before it.
ULONG evaluate(Scp &s, const EuInstr *in, ULONG out[4], const Accumulator *acc)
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
                const Cell cell = sourceCell(s, in, k, c);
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

// ---- The value graph --------------------------------------------------------

bool isCallBlock(const ScBlock &b)
{
    return b.kind == SC_FLOW_CALL || b.kind == SC_FLOW_CALL_COND;
}

// The callee of a call block, or -1.
LONG calleeOf(const Scp &s, const ScBlock &b)
{
    const EuInstr *last = b.lastEu;
    if (!isCallBlock(b) || last == nullptr || !isBranchClass(last->opcode) || last->targetBlock <= 0 ||
        static_cast<ULONG>(last->targetBlock) >= s.ctx->functionCount)
        return -1;
    return last->targetBlock;
}

// The flow successors of block b of f inside f, with the edge bit of each:
// the two successor slots, and the exit for a block ending in a return.
ULONG successors(Scp &s, ULONG f, LONG b, LONG out[3], ULONG bits[3])
{
    static const ULONG kSlotBits[3] = {kEdgeSucc0, kEdgeSucc1, kEdgeReturn};
    const ULONG n = scFlowSuccessors(&s.ctx->work->functions[f], b, out, bits);
    for (ULONG k = 0; k < n; ++k)
        bits[k] = kSlotBits[bits[k]];
    return n;
}

// Records a definition of variable v in block b of f.
HRESULT addSite(Scp &s, ULONG v, ULONG f, LONG b)
{
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    if (s.lastSite[v] == g + 1)
        return S_OK;
    ScScpDefSite *site = poolAlloc<ScScpDefSite>(s, kPoolSites);
    if (site == nullptr)
        return E_OUTOFMEMORY;
    site->block = b;
    site->function = static_cast<LONG>(f);
    site->next = s.sites[v];
    s.sites[v] = site;
    s.lastSite[v] = g + 1;
    return S_OK;
}

HRESULT newPhi(Scp &s, ULONG f, LONG b, ULONG v)
{
    if (++s.phiCount > kMaxRecords)
        return S_FALSE;
    Phi *p = poolAlloc<Phi>(s, kPoolPhis);
    if (p == nullptr)
        return E_OUTOFMEMORY;
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    p->function = static_cast<LONG>(f);
    p->block = b;
    p->var = v;
    p->cell.state = kTop;
    p->cell.phi = p;
    p->next = s.phis[g];
    s.phis[g] = p;
    return S_OK;
}

// Phis for every variable at block b of f, recorded as definitions there.
HRESULT phisForAll(Scp &s, ULONG f, LONG b)
{
    for (ULONG v = 0; v < s.varCount; ++v) {
        HRESULT hr = newPhi(s, f, b, v);
        if (hr == S_OK)
            hr = addSite(s, v, f, b);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

// The definition sites of every instruction.
HRESULT collectDefs(Scp &s)
{
    ScContext *ctx = s.ctx;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ScFunction *fn = &ctx->work->functions[f];
        for (ULONG b = 2; b < fn->blockCapacity && (fn->blocks[b].flags & SC_BLOCK_VALID); ++b) {
            const ScBlock &blk = fn->blocks[b];
            for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
                LONG vars[4];
                bool all = false;
                const ULONG n = writtenVars(s, in, vars, &all);
                for (ULONG v = 0; all && v < s.varCount; ++v)
                    if (addSite(s, v, f, static_cast<LONG>(b)) != S_OK)
                        return E_OUTOFMEMORY;
                for (ULONG k = 0; k < n; ++k)
                    if (vars[k] >= 0 && addSite(s, static_cast<ULONG>(vars[k]), f, static_cast<LONG>(b)) != S_OK)
                        return E_OUTOFMEMORY;
                if (in == blk.lastEu)
                    break;
            }
        }
    }
    return S_OK;
}

// Entry phis of every called subroutine (at its block 0) and return phis at
// the blocks after every call; then the phis where definitions of a
// variable inside one function merge (the iterated frontier of its
// definition blocks; a variable defined in one block only gets none).
HRESULT placePhis(Scp &s)
{
    ScContext *ctx = s.ctx;
    ScWork *w = ctx->work;
    HRESULT hr = S_OK;
    for (ULONG f = 1; hr == S_OK && f < ctx->functionCount; ++f)
        if (w->functions[f].callers >= 0)
            hr = phisForAll(s, f, 0);
    for (ULONG f = 0; hr == S_OK && f < ctx->functionCount; ++f) {
        ScFunction *fn = &w->functions[f];
        for (ULONG b = 2; hr == S_OK && b < fn->blockCapacity && (fn->blocks[b].flags & SC_BLOCK_VALID); ++b) {
            if (calleeOf(s, fn->blocks[b]) < 0)
                continue;
            LONG succ[3];
            ULONG bits[3];
            const ULONG n = successors(s, f, static_cast<LONG>(b), succ, bits);
            for (ULONG k = 0; hr == S_OK && k < n; ++k) {
                const ULONG r = s.base[f] + static_cast<ULONG>(succ[k]);
                if (s.returnBlock[r])
                    continue;
                s.returnBlock[r] = 1;
                hr = phisForAll(s, f, succ[k]);
            }
        }
    }
    if (hr != S_OK)
        return hr;
    // Per block: the last (variable, function) round that queued it or
    // placed a phi there.
    ULONG *queued = nullptr, *placed = nullptr, *work = nullptr;
    UCHAR *functionSeen = nullptr;
    hr = scAllocZeroedArray(ctx, &queued, s.blocks);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &placed, s.blocks);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &work, s.blocks);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &functionSeen, ctx->functionCount);
    ULONG round = 0;
    for (ULONG v = 0; hr == S_OK && v < s.varCount; ++v) {
        std::memset(functionSeen, 0, ctx->functionCount);
        for (const ScScpDefSite *site = s.sites[v]; hr == S_OK && site != nullptr; site = site->next) {
            const ULONG f = static_cast<ULONG>(site->function);
            if (functionSeen[f])
                continue;
            functionSeen[f] = 1;
            ++round;
            ULONG count = 0;
            for (const ScScpDefSite *t = site; t != nullptr; t = t->next) {
                const ULONG g = s.base[f] + static_cast<ULONG>(t->block);
                if (static_cast<ULONG>(t->function) == f && queued[g] != round) {
                    queued[g] = round;
                    work[count++] = g;
                }
            }
            if (count < 2)
                continue; // one defining block: it dominates every use it reaches
            while (hr == S_OK && count != 0) {
                const ULONG x = work[--count];
                const ScBlock &xb = w->functions[f].blocks[x - s.base[f]];
                for (const ScDomChild *e = xb.frontier; hr == S_OK && e != nullptr; e = e->next) {
                    const ULONG y = s.base[f] + static_cast<ULONG>(e->block);
                    if (placed[y] == round)
                        continue;
                    placed[y] = round;
                    if (!s.returnBlock[y])
                        hr = newPhi(s, f, e->block, v);
                    if (queued[y] != round) {
                        queued[y] = round;
                        work[count++] = y;
                    }
                }
            }
        }
    }
    const ScOptions *o = ctx->options;
    scFreeTyped(&queued, o);
    scFreeTyped(&placed, o);
    scFreeTyped(&work, o);
    scFreeTyped(&functionSeen, o);
    return hr;
}

HRESULT addUse(Scp &s, VCell *cell, EuInstr *instr, Phi *phi)
{
    if (++s.useCount > kMaxRecords)
        return S_FALSE;
    Use *u = poolAlloc<Use>(s, kPoolUses);
    if (u == nullptr)
        return E_OUTOFMEMORY;
    u->instr = instr;
    u->phi = phi;
    u->next = cell->uses;
    cell->uses = u;
    return S_OK;
}

HRESULT push(Scp &s, ULONG v, Ref def, ULONG key)
{
    if (append(s, &s.undo, &s.undoCount, &s.undoCapacity, RenameEntry{v, s.top[v], s.topKey[v]}) != S_OK)
        return E_OUTOFMEMORY;
    s.top[v] = def;
    s.topKey[v] = key;
    return S_OK;
}

// The phis of block `to` receive the definitions current at the end of
// block `from` along an edge gated by the given bits.
HRESULT fillPhis(Scp &s, ULONG to, ULONG from, ULONG gateA, ULONG maskA, ULONG gateB, ULONG maskB)
{
    for (Phi *p = s.phis[to]; p != nullptr; p = p->next) {
        if (++s.argCount > kMaxRecords)
            return S_FALSE;
        Arg *a = poolAlloc<Arg>(s, kPoolArgs);
        if (a == nullptr)
            return E_OUTOFMEMORY;
        a->def = s.top[p->var];
        a->key = a->def.cell != nullptr ? s.topKey[p->var] : 0xFFFFFFFFu;
        a->from = from;
        a->gateA = gateA;
        a->maskA = maskA;
        a->gateB = gateB;
        a->maskB = maskB;
        a->next = p->args;
        p->args = a;
        if (a->def.cell != nullptr) {
            const HRESULT hr = addUse(s, a->def.cell, nullptr, p);
            if (hr != S_OK)
                return hr;
        }
    }
    return S_OK;
}

// Links the general-register sources of in to their reaching definitions,
// then pushes its own.
HRESULT renameInstr(Scp &s, EuInstr *in, ULONG key)
{
    HRESULT hr = S_OK;
    for (ULONG k = 0; k < 3 && hr == S_OK && in->id < s.idLimit; ++k) {
        const EuSource &src = in->src[k];
        if (src.kind != EU_KIND_GENERAL)
            continue;
        for (ULONG c = 0; c < (s.vector ? 4u : 1u) && hr == S_OK; ++c) {
            const LONG v = findVar(s, regKey(s, src.reg, s.vector ? src.swizzle[c] : 0));
            const Ref r = v >= 0 ? s.top[v] : Ref{nullptr, 0};
            s.operands[(in->id * 3 + k) * 4 + c] = r;
            if (r.cell != nullptr && r.cell != &s.bottom)
                hr = addUse(s, r.cell, in, nullptr);
        }
    }
    // A multiply-accumulate reads the result of the instruction before it.
    if (hr == S_OK && in->opcode == EU_FMAC && in->prev != nullptr && in->prev->id < s.idLimit)
        hr = addUse(s, &s.cells[in->prev->id], in, nullptr);
    LONG vars[4];
    bool all = false;
    const ULONG n = writtenVars(s, in, vars, &all);
    for (ULONG v = 0; all && v < s.varCount && hr == S_OK; ++v)
        hr = push(s, v, Ref{&s.bottom, 0}, key);
    // An instruction without a cell defines what it writes as unknown.
    VCell *cell = in->id < s.idLimit ? &s.cells[in->id] : &s.bottom;
    for (ULONG k = 0; k < n && hr == S_OK; ++k)
        if (vars[k] >= 0)
            hr = push(s, static_cast<ULONG>(vars[k]), Ref{cell, cell == &s.bottom ? 0 : (s.vector ? k : 0)}, key);
    return hr;
}

// Renames the phis and instructions of block b of f (global number g) and
// fills the phis its edges reach.
HRESULT renameBlock(Scp &s, ULONG f, LONG b, ULONG g)
{
    ScContext *ctx = s.ctx;
    ScWork *w = ctx->work;
    ScFunction *fn = &w->functions[f];
    const ULONG key = static_cast<ULONG>(b) | f << 16;
    HRESULT hr = S_OK;
    for (Phi *p = s.phis[g]; p != nullptr && hr == S_OK; p = p->next)
        hr = push(s, p->var, Ref{&p->cell, 0}, key);
    const ScBlock &blk = fn->blocks[b];
    for (EuInstr *in = blk.firstEu; in != nullptr && hr == S_OK; in = in->next) {
        hr = renameInstr(s, in, key);
        if (in == blk.lastEu)
            break;
    }
    LONG succ[3];
    ULONG bits[3];
    const ULONG n = successors(s, f, b, succ, bits);
    for (ULONG k = 0; k < n && hr == S_OK; ++k)
        hr = fillPhis(s, s.base[f] + static_cast<ULONG>(succ[k]), g, g, bits[k], 0, 0);
    const LONG callee = calleeOf(s, blk);
    if (callee > 0 && hr == S_OK)
        hr = fillPhis(s, s.base[callee], g, g, kEdgeEntered, 0, 0);
    // A subroutine's exit returns to the blocks after its calls.
    for (LONG e = fn->callers; b == 1 && f != 0 && e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount && hr == S_OK;
         e = w->callEdges[e].next) {
        const ScCallEdge &edge = w->callEdges[e];
        if (edge.function < 0 || static_cast<ULONG>(edge.function) >= ctx->functionCount)
            continue;
        const ULONG cf = static_cast<ULONG>(edge.function);
        const ScBlock *site = scValidBlock(&w->functions[cf], edge.block);
        if (site == nullptr || calleeOf(s, *site) != static_cast<LONG>(f))
            continue;
        LONG rs[3];
        ULONG rbits[3];
        const ULONG m = successors(s, cf, edge.block, rs, rbits);
        for (ULONG k = 0; k < m && hr == S_OK; ++k)
            hr = fillPhis(s, s.base[cf] + static_cast<ULONG>(rs[k]), g, g, kEdgeExecutable,
                          s.base[cf] + static_cast<ULONG>(edge.block), kEdgeEntered);
    }
    return hr;
}

// One block on the renaming walk's stack.
struct RenameFrame {
    ULONG f;
    LONG b;
    ULONG depth; // callees entered plus regions nested, on the way here
    ULONG mark;  // undo entries before the block's own
    bool started;              // the callee and the children were looked up
    const ScDomChild *next;    // the next dominator-tree child to walk
};

// Renames the shader from block 0 of the main function down the dominator
// tree, entering a callee the first time a call to it is met. The walk keeps
// its own stack; its depth counts callees and nested regions, not blocks in
// sequence: a child that post-dominates its parent continues it at the same
// depth. S_FALSE: deeper than the limit.
HRESULT renameAll(Scp &s)
{
    ScWork *w = s.ctx->work;
    RenameFrame *stack = nullptr;
    ULONG count = 0, capacity = 0;
    HRESULT hr = S_OK;
    // Enters block b of f at the given depth: renames it and stacks it.
    auto enter = [&](ULONG f, LONG b, ULONG depth) {
        if (depth > SC_SCP_MAX_DEPTH)
            return S_FALSE;
        const ULONG g = s.base[f] + static_cast<ULONG>(b);
        if (s.renamed[g] || (w->functions[f].blocks[b].flags & SC_BLOCK_REMOVED))
            return S_OK;
        s.renamed[g] = 1;
        const RenameFrame fr{f, b, depth, s.undoCount, false, nullptr};
        HRESULT r = append(s, &stack, &count, &capacity, fr);
        return r == S_OK ? renameBlock(s, f, b, g) : r;
    };
    hr = enter(0, 0, 0);
    while (hr == S_OK && count != 0) {
        RenameFrame &top = stack[count - 1];
        const ULONG f = top.f;
        const ScBlock &blk = w->functions[f].blocks[top.b];
        if (!top.started) {
            top.started = true;
            top.next = blk.domChildren;
            // The blocks after the calls are renamed by their own function's
            // walk: their return phis define every variable, whatever the
            // walk brings.
            const LONG callee = calleeOf(s, w->functions[f].blocks[top.b]);
            if (callee > 0 && !s.entered[callee]) {
                s.entered[callee] = 1;
                hr = enter(static_cast<ULONG>(callee), 0, top.depth + 1);
            }
            continue;
        }
        if (top.next != nullptr) {
            const LONG c = top.next->block;
            top.next = top.next->next;
            const bool sequel = blk.ipdom == c;
            hr = enter(f, c, top.depth + (sequel ? 0 : 1));
            continue;
        }
        // Pop what this block pushed.
        while (s.undoCount > top.mark) {
            const RenameEntry &e = s.undo[--s.undoCount];
            s.top[e.var] = e.prev;
            s.topKey[e.var] = e.prevKey;
        }
        --count;
    }
    scFreeTyped(&stack, s.ctx->options);
    return hr;
}

// The value graph: S_OK, S_FALSE (declined: too large or too deep; the
// shader is left alone) or E_OUTOFMEMORY.
HRESULT buildValueGraph(Scp &s)
{
    ScContext *ctx = s.ctx;
    ULONG sum = 0;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        sum += ctx->work->functions[f].blockCount;
    for (ULONG p = 0; p < kPoolCount; ++p) {
        static const ULONG recordSize[kPoolCount] = {sizeof(Arg), sizeof(Phi), sizeof(ScScpDefSite), 8,
                                                     sizeof(RenameEntry), sizeof(Use)};
        const ULONG first = scScpPoolRecords(p + 1, sum, ctx->functionCount);
        scFreeListInit(recordSize[p], &s.pools[p], first);
        scFreeListStartSmall(&s.pools[p], first);
    }
    s.idLimit = scPoolUsed(&ctx->euPool) + 1;
    const ULONG n = s.blocks;
    HRESULT hr = scAllocZeroedArray(ctx, &s.cells, s.idLimit);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.operands, 12ull * s.idLimit);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.phis, n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.returnBlock, n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.renamed, n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.edges, n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.touched, n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.entered, ctx->functionCount);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.sites, s.varCount);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.lastSite, s.varCount);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.top, s.varCount);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &s.topKey, s.varCount);
    if (hr != S_OK)
        return E_OUTOFMEMORY;
    s.bottom.state = kBottom;
    for (ULONG i = 0; i < s.idLimit; ++i)
        s.cells[i].state = kTop;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        if (scComputeDominators(ctx, f) != S_OK || scComputePostDominators(ctx, f) != S_OK)
            return E_OUTOFMEMORY;
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next) {
            if (in->id < s.idLimit)
                s.cells[in->id].owner = in;
            if (in == ctx->work->functions[f].lastEu)
                break;
        }
    hr = collectDefs(s);
    if (hr == S_OK)
        hr = placePhis(s);
    if (hr == S_OK)
        hr = renameAll(s);
    return hr;
}


// ---- The solver -------------------------------------------------------------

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

void pushUses(Scp &s, const VCell *cell)
{
    for (const Use *u = cell->uses; u != nullptr && !s.failed; u = u->next) {
        if (u->phi != nullptr)
            s.failed = append(s, &s.phiWork, &s.phiWorkCount, &s.phiWorkCapacity, u->phi) != S_OK;
        else
            s.failed = append(s, &s.instrWork, &s.instrWorkCount, &s.instrWorkCapacity, u->instr) != S_OK;
    }
}

bool argLive(const Scp &s, const Arg *a)
{
    return (s.edges[a->gateA] & a->maskA) != 0 && (a->maskB == 0 || (s.edges[a->gateB] & a->maskB) != 0);
}

// A phi meets the definitions of its executable incoming edges.
void evalPhi(Scp &s, Phi *p)
{
    VCell &c = p->cell;
    if (c.state == kBottom)
        return;
    Cell r{c.state, c.words[0]};
    for (const Arg *a = p->args; a != nullptr && r.state != kBottom; a = a->next) {
        if (!argLive(s, a))
            continue;
        if (a->def.cell == nullptr) {
            r = Cell{kBottom, 0};
            break;
        }
        r = meet(r, Cell{a->def.cell->state, a->def.cell->words[a->def.comp & 3]});
    }
    if (r.state != c.state || r.value != c.words[0]) {
        c.state = r.state;
        c.words[0] = r.value;
        pushUses(s, &c);
    }
}

void flowInto(Scp &s, ULONG f, LONG b)
{
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    for (Phi *p = s.phis[g]; p != nullptr; p = p->next)
        evalPhi(s, p);
    if (s.edges[g] & kEdgeExecutable)
        return;
    s.edges[g] |= kEdgeExecutable;
    if (append(s, &s.blockWork, &s.blockWorkCount, &s.blockWorkCapacity, g) != S_OK)
        s.failed = true;
}

// Opens the edge of bit from block b of f to block t of f.
void openEdge(Scp &s, ULONG f, LONG b, ULONG bit, LONG t)
{
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    if (s.edges[g] & bit)
        return;
    s.edges[g] |= bit;
    flowInto(s, f, t);
}

// A flow instruction's condition: 1 taken, 0 not taken, -1 unknown.
LONG condition(Scp &s, const EuInstr *in)
{
    if (scScpPredicated(in))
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
            const Cell c = sourceCell(s, in, k, 0);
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

// The executable exit of callee g returns to every call site that entered it.
void returnToCallers(Scp &s, ULONG g)
{
    ScWork *w = s.ctx->work;
    if (!(s.edges[s.base[g] + 1] & kEdgeExecutable))
        return;
    for (LONG e = w->functions[g].callers; e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount;
         e = w->callEdges[e].next) {
        const ScCallEdge &edge = w->callEdges[e];
        if (edge.function < 0 || static_cast<ULONG>(edge.function) >= s.ctx->functionCount)
            continue;
        ScFunction *caller = &w->functions[edge.function];
        const ScBlock *site = scValidBlock(caller, edge.block);
        if (site == nullptr || !(s.edges[s.base[edge.function] + static_cast<ULONG>(edge.block)] & kEdgeEntered) ||
            calleeOf(s, *site) != static_cast<LONG>(g))
            continue;
        for (LONG succ : site->succ)
            if (scValidBlock(caller, succ) != nullptr)
                flowInto(s, static_cast<ULONG>(edge.function), succ);
    }
}

// The edges out of block b of f that its last instruction may take.
void flowOut(Scp &s, ULONG f, LONG b)
{
    ScFunction *fn = &s.ctx->work->functions[f];
    const ScBlock &blk = fn->blocks[b];
    const EuInstr *last = blk.lastEu;
    const ULONG g = s.base[f] + static_cast<ULONG>(b);
    if (b == 1) {
        if (f != 0)
            returnToCallers(s, f);
        return;
    }
    const LONG callee = calleeOf(s, blk);
    if (callee > 0) {
        const LONG taken = condition(s, last);
        if (taken != 0 && !(s.edges[g] & kEdgeEntered)) {
            s.edges[g] |= kEdgeEntered;
            flowInto(s, static_cast<ULONG>(callee), 0);
            returnToCallers(s, static_cast<ULONG>(callee));
        }
        if (taken != 1)
            for (ULONG k = 0; k < 2; ++k)
                if (scValidBlock(fn, blk.succ[k]) != nullptr)
                    openEdge(s, f, b, k == 0 ? kEdgeSucc0 : kEdgeSucc1, blk.succ[k]);
        return;
    }
    if (last != nullptr && last->opcode == EU_BLR) {
        const LONG taken = condition(s, last);
        if (taken != 0)
            openEdge(s, f, b, kEdgeReturn, 1);
        if (taken == 1)
            return;
    }
    LONG taken = -1;
    if (last != nullptr && isBranchClass(last->opcode) && blk.succ[0] >= 0 && blk.succ[1] >= 0 &&
        blk.succ[0] != blk.succ[1] && last->targetBlock >= 0 &&
        (blk.succ[0] == last->targetBlock || blk.succ[1] == last->targetBlock))
        taken = condition(s, last);
    for (ULONG k = 0; k < 2; ++k) {
        const LONG succ = blk.succ[k];
        if (scValidBlock(fn, succ) == nullptr)
            continue;
        if (taken == 1 && succ != last->targetBlock)
            continue;
        if (taken == 0 && succ == last->targetBlock)
            continue;
        openEdge(s, f, b, k == 0 ? kEdgeSucc0 : kEdgeSucc1, succ);
    }
}

// Evaluates in from its operands' definitions and lowers its cell.
void visitInstr(Scp &s, EuInstr *in)
{
    if (in->id >= s.idLimit || !(in->opcode & EU_OP_WRITES_DEST))
        return;
    VCell &c = s.cells[in->id];
    if (c.state == kBottom)
        return;
    Accumulator acc{nullptr, kBottom, {}};
    if (in->prev != nullptr && in->prev->id < s.idLimit) {
        const VCell &p = s.cells[in->prev->id];
        acc = Accumulator{in->prev, p.state, {p.words[0], p.words[1], p.words[2], p.words[3]}};
    }
    ULONG words[4] = {};
    ULONG state = evaluate(s, in, words, &acc);
    if (state == kTop)
        return;
    if (state == kConst && c.state == kConst && std::memcmp(words, c.words, sizeof words) != 0)
        state = kBottom;
    if (state == c.state && (state != kConst || std::memcmp(words, c.words, sizeof words) == 0))
        return;
    c.state = state;
    std::memcpy(c.words, words, sizeof words);
    pushUses(s, &c);
}

void visitBlock(Scp &s, ULONG g)
{
    ULONG f = 0;
    while (f + 1 < s.ctx->functionCount && s.base[f + 1] <= g)
        ++f;
    const LONG b = static_cast<LONG>(g - s.base[f]);
    const ScBlock &blk = s.ctx->work->functions[f].blocks[b];
    for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
        visitInstr(s, in);
        if (in == blk.lastEu)
            break;
    }
    flowOut(s, f, b);
}

HRESULT solve(Scp &s)
{
    flowInto(s, 0, 0);
    while (!s.failed) {
        if (s.blockWorkCount != 0) {
            visitBlock(s, s.blockWork[--s.blockWorkCount]);
        } else if (s.phiWorkCount != 0) {
            evalPhi(s, s.phiWork[--s.phiWorkCount]);
        } else if (s.instrWorkCount != 0) {
            EuInstr *in = s.instrWork[--s.instrWorkCount];
            if (in->function < 0 || static_cast<ULONG>(in->function) >= s.ctx->functionCount || in->block < 0)
                continue;
            const ULONG f = static_cast<ULONG>(in->function);
            if (!(s.edges[s.base[f] + static_cast<ULONG>(in->block)] & kEdgeExecutable))
                continue;
            visitInstr(s, in);
            if (in == s.ctx->work->functions[f].blocks[in->block].lastEu)
                flowOut(s, f, in->block);
        } else {
            break;
        }
    }
    return s.failed ? E_OUTOFMEMORY : S_OK;
}

bool executable(const Scp &s, ULONG f, ULONG b)
{
    return (s.edges[s.base[f] + b] & kEdgeExecutable) != 0;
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
    if (scScpFlowWord(op) || (op & EU_OP_TEXTURE_UNIT) || euWritesAllComponents(op) || op == EU_ITML ||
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

HRESULT rewriteSources(Scp &s, EuInstr *in)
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
            const Cell cell = sourceCell(s, in, k, c);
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
HRESULT recordRuntimeExpression(Scp &s, const EuInstr *in)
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
            const Cell cell = sourceCell(s, in, k, c);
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
        if (m->block != last->block || scScpPredicated(m) ||
            (!euWritesDiscard(m->dst) && !sameDest(m->dst, last->dst)))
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

bool listHolds(const EuInstr *list, const EuInstr *owner, const EuInstr *from, const EuInstr *stop);

// The address an unpredicated address load sets, when both its sources
// are known.
bool knownAddress(const Scp &s, const EuInstr *in, LONG *address)
{
    // Whole-register code loads the address from its first written
    // component.
    ULONG c = 0;
    while (s.vector && c < 3 && !((in->dst.writeMask >> c) & 1u))
        ++c;
    if (in->opcode != EU_SETA || scScpPredicated(in) || (s.vector && !scIsSm4(s.ctx)))
        return false;
    ULONG v[2];
    for (ULONG k = 0; k < 2; ++k) {
        const EuSource &src = in->src[k];
        if (src.kind == EU_KIND_IMMEDIATE && src.modifier == 0) {
            v[k] = src.reg;
            continue;
        }
        const Cell cell =
            src.kind == EU_KIND_GENERAL && src.modifier == 0 ? sourceCell(s, in, k, c) : Cell{kBottom, 0};
        if (cell.state != kConst)
            return false;
        v[k] = cell.value;
    }
    *address = static_cast<LONG>(v[0] + v[1]);
    return true;
}

// The constant register a known relative read lands on: a Direct3D 9
// address names the register itself, inside the file the read could reach;
// an SM4 address names an element of the buffer the load's base names,
// read where the buffer was placed in the file. -1: the read stays
// relative; -2: past the buffer, which reads 0.
LONG relativeTarget(const Scp &s, const EuInstr *seta, LONG address)
{
    if (!scIsSm4(s.ctx)) {
        const LONG file = scIsPixel(s.ctx) ? 224 : 256;
        return address >= 0 && address < file ? address : -1;
    }
    // The base is the buffer's number and first element, as selection wrote it.
    if (seta->src[1].kind != EU_KIND_IMMEDIATE)
        return -1;
    const ULONG buffer = seta->src[1].reg >> 12;
    if (buffer >= s.ctx->constBankCount || s.ctx->constBanks == nullptr || buffer >= SC_CONST_BANKS_SM4)
        return -1;
    const ScConstBank &bank = s.ctx->constBanks[buffer];
    if (!(bank.flags & 0x4u))
        return -1;
    const ULONG size = buffer == 15 ? s.ctx->work->icbVectorCount : bank.count;
    const ULONG element = static_cast<ULONG>(address) - (buffer << 12);
    if (element >= size)
        return -2;
    const ULONG reg = bank.firstRegister + element;
    return reg < SC_CONST_SEARCH_GROUPS * 16u ? static_cast<LONG>(reg) : -1;
}

// Constant reads relative to a known address become direct reads where
// relativeTarget finds the register; otherwise, and for every other
// relative form, they stay relative.
HRESULT rewriteRelativeReads(Scp &s, EuInstr *in, const EuInstr *seta, LONG address)
{
    if (!(in->flags & EU_F_INDEXED) || in->dst.kind == EU_KIND_INDEXED ||
        (in->flags & (EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)) ||
        listHolds(s.ctx->work->relativeInputs, in, nullptr, nullptr) ||
        listHolds(s.ctx->work->relativeArrays, in, nullptr, nullptr))
        return S_OK;
    ULONG reads = 0;
    for (ULONG k = 0; k < 3; ++k) {
        if (!sourceSlot(in, k))
            continue;
        if (in->src[k].kind == EU_KIND_INDEXED)
            return S_OK;
        reads += in->src[k].kind == EU_KIND_INDEXED_CONST;
    }
    const LONG target = reads == 0 ? -1 : relativeTarget(s, seta, address);
    if (target == -1)
        return S_OK;
    EuSource zero;
    if (target == -2) {
        const ULONG zeros[4] = {0, 0, 0, 0};
        zero.swizzleSlot = 0;
        scPlaceFoldedConst(s.ctx, zeros, &zero);
        if (zero.kind != EU_KIND_CONST || (s.vector && highConstRegister(s.ctx, zero.reg)))
            return S_OK; // no slot for the 0 this move can read: the read stays as it was
    }
    for (ULONG k = 0; k < 3; ++k) {
        EuSource &src = in->src[k];
        if (!sourceSlot(in, k) || src.kind != EU_KIND_INDEXED_CONST)
            continue;
        src.kind = EU_KIND_CONST;
        if (!s.vector) {
            src.reg = target == -2 ? zero.reg : static_cast<ULONG>(target) * 4 + (src.reg & 3);
            continue;
        }
        // Whole registers: the element's register, its selectors kept, or
        // the register holding the 0s with selectors of them.
        src.reg = target == -2 ? zero.reg : static_cast<ULONG>(target);
        if (target == -2) {
            std::memcpy(src.swizzle, zero.swizzle, 4);
            const LONG slot = scGetSwizzleSlot(s.ctx, in, k, 1);
            if (slot < 0)
                return E_OUTOFMEMORY;
            src.swizzleSlot = slot;
        }
    }
    in->flags &= ~EU_F_INDEXED;
    return S_OK;
}

// Whether input slot declares component c.
bool declaredInput(const ScContext *ctx, LONG slot, ULONG c)
{
    const ScInputDeclBlock &t = ctx->inputs;
    return slot >= 0 && slot < static_cast<LONG>(SC_INPUT_SLOTS) && ((t.mask >> slot) & 1u) &&
           t.slots[slot] != nullptr && (t.slots[slot]->c[c & 3].flags & SC_IOC_DECLARED) != 0;
}

// A vertex shader's input read relative to a known register number reads
// that input when its slot declares the component; otherwise it stays
// relative. The component is marked present in the input table, as
// selection marks a direct read, so allocation numbers the slot.
void rewriteRelativeInput(Scp &s, EuInstr *in, LONG address)
{
    ScContext *ctx = s.ctx;
    if (scIsSm4(ctx) || s.vector || scIsPixel(ctx) || (ctx->version & 0xFFFF) < 0x300 ||
        (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) !=
            (EU_F_INDEXED | EU_F_INDEXED_GENERAL) ||
        (in->flags & (EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)) || !(in->flags2 & EU_F2_RELATIVE_IO) ||
        !sourceSlot(in, 0) || in->src[0].kind != EU_KIND_INDEXED || in->dst.kind == EU_KIND_INDEXED ||
        listHolds(ctx->work->relativeInputs, in, nullptr, nullptr) ||
        listHolds(ctx->work->relativeArrays, in, nullptr, nullptr))
        return;
    for (ULONG k = 1; k < 3; ++k)
        if (sourceSlot(in, k) && (in->src[k].kind == EU_KIND_INDEXED || in->src[k].kind == EU_KIND_INDEXED_CONST))
            return;
    const ULONG c = in->src[0].reg & 3;
    if (!declaredInput(ctx, address, c))
        return;
    in->src[0].kind = EU_KIND_GENERAL;
    in->src[0].reg = SC_REG_INPUT_BASE + 4 * static_cast<ULONG>(address) + c;
    in->flags &= ~(EU_F_INDEXED | EU_F_INDEXED_GENERAL);
    in->flags2 &= ~EU_F2_RELATIVE_IO;
    const ScRegRecord r{in->src[0].reg, c, 1u << c};
    scMarkDeclComponents(ctx, static_cast<ULONG>(address), &r, 1);
}

// An output write through a known register number writes that output
// when its slot declares the component (marked present, as a direct write
// is); otherwise it stays relative.
void rewriteRelativeOutput(Scp &s, EuInstr *in, LONG address)
{
    ScContext *ctx = s.ctx;
    if (!scIoAddressedBySlot(ctx) || s.vector ||
        (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) !=
            (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST) ||
        (in->flags & (EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)) || in->dst.kind != EU_KIND_INDEXED ||
        listHolds(ctx->work->relativeArrays, in, nullptr, nullptr))
        return;
    for (ULONG k = 0; k < 3; ++k)
        if (sourceSlot(in, k) && (in->src[k].kind == EU_KIND_INDEXED || in->src[k].kind == EU_KIND_INDEXED_CONST))
            return;
    const ULONG c = in->dst.reg & 3;
    ScOutputDeclBlock &t = ctx->outputs;
    if (address < 0 || address >= static_cast<LONG>(SC_OUTPUT_SLOTS) || !((t.mask >> address) & 1u) ||
        t.slots[address] == nullptr || !(t.slots[address]->c[c].flags & SC_IOC_DECLARED))
        return;
    in->dst.kind = EU_KIND_GENERAL;
    in->dst.reg = SC_REG_OUTPUT_BASE + 4 * static_cast<ULONG>(address) + c;
    in->flags &= ~(EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST);
    in->flags2 &= ~EU_F2_RELATIVE_IO;
    t.slots[address]->c[c].flags |= SC_IOC_PRESENT;
}

struct Address {
    bool known;
    LONG value;
    ULONG reg;
    const EuInstr *seta;
};

HRESULT rewriteBlock(Scp &s, ULONG f, LONG b)
{
    bool anyPatch = false;
    for (const ScPatchList &p : s.ctx->work->patchLists)
        anyPatch = anyPatch || p.count != 0;
    ScBlock &blk = s.ctx->work->functions[f].blocks[b];
    // The address registers' values, while a load of each in this block is
    // known. An address load and an indexed operand name their register by
    // the same two flag bits: constant, general read, general write.
    Address addr[4] = {};
    for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
        const bool lastOne = in == blk.lastEu;
        const ULONG kind = (in->flags >> 21) & 3u;
        const bool indexed = (in->flags & EU_F_INDEXED) != 0;
        if (in->opcode == EU_SETA) {
            Address &a = addr[kind];
            a.known = knownAddress(s, in, &a.value);
            a.reg = in->dst.reg;
            a.seta = in;
        } else if (indexed && addr[kind].known && (in->link == nullptr || in->link == addr[kind].seta) &&
                   !(anyPatch && patched(s.ctx, in))) {
            // An instruction reads and writes through the address before
            // it writes over anything.
            if (kind == 0 && rewriteRelativeReads(s, in, addr[kind].seta, addr[kind].value) != S_OK)
                return E_OUTOFMEMORY;
            if (kind == 1)
                rewriteRelativeInput(s, in, addr[kind].value);
            if (kind == 3)
                rewriteRelativeOutput(s, in, addr[kind].value);
        }
        if (in->opcode != EU_SETA && (in->opcode & EU_OP_WRITES_DEST)) {
            // Written over, or written in a way not followed here. The
            // indexed read into an address load's own temporary leaves the
            // address as it was.
            const bool through = in->dst.kind == EU_KIND_INDEXED && (in->flags & EU_F_INDEXED_DEST);
            for (Address &a : addr)
                if ((in->dst.kind != EU_KIND_GENERAL && !through) ||
                    (in->dst.kind == EU_KIND_GENERAL && in->dst.reg == a.reg && !indexed))
                    a.known = false;
        }
        if (isBranchClass(in->opcode) && in->condCode != 7 &&
            (in->flowRole == SC_FLOW_CALL || in->flowRole == SC_FLOW_CALL_COND ||
             (in->flowRole >= SC_FLOW_IF_BOOL && in->flowRole <= SC_FLOW_BREAK_BRANCH) ||
             in->flowRole == SC_FLOW_SWITCH)) {
            const LONG c = condition(s, in);
            if (c >= 0 && noteKnown(s, in, static_cast<ULONG>(c)) != S_OK)
                return E_OUTOFMEMORY;
        } else if (in->opcode & EU_OP_WRITES_DEST) {
            const EuInstr before = *in;
            if (!(anyPatch && patched(s.ctx, in)) && in->id < s.idLimit) {
                ULONG words[4];
                const VCell &cell = s.cells[in->id];
                std::memcpy(words, cell.words, sizeof words);
                bool done = false;
                const ULONG ev = cell.state;
                if (ev == kConst && wholeRewritable(in) && rewriteWhole(s, in, words, &done) != S_OK)
                    return E_OUTOFMEMORY;
                if (ev == kConst && in->opcode == EU_FMAC && foldChain(s, in, words, &done) != S_OK)
                    return E_OUTOFMEMORY;
                if (!done && rewriteSources(s, in) != S_OK)
                    return E_OUTOFMEMORY;
                if (ev == kBottom && recordRuntimeExpression(s, &before) != S_OK)
                    return E_OUTOFMEMORY;
            }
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
// goes. Where one arm decides, that arm takes the copies and jumps past the
// join's branch, which the other arm still reaches; an arm that falls into
// the join first trades places with the other. The join's arms must be
// straight-line code.

// The condition of branch, the last instruction of block jb of f, along
// the edge from block arm: the join's phis take what that edge brings and
// the join's leading instructions are evaluated over them (the cells are
// restored afterwards).
HRESULT conditionFrom(Scp &s, ULONG f, LONG jb, LONG arm, const EuInstr *branch, LONG *taken)
{
    *taken = -1;
    const ScBlock &j = s.ctx->work->functions[f].blocks[jb];
    const ULONG g = s.base[f] + static_cast<ULONG>(jb), from = s.base[f] + static_cast<ULONG>(arm);
    ULONG count = 0;
    for (const Phi *p = s.phis[g]; p != nullptr; p = p->next)
        ++count;
    for (const EuInstr *in = j.firstEu; in != branch; in = in->next)
        ++count;
    VCell *saved = nullptr;
    if (scAllocZeroedArray(s.ctx, &saved, count) != S_OK)
        return E_OUTOFMEMORY;
    ULONG k = 0;
    for (Phi *p = s.phis[g]; p != nullptr; p = p->next) {
        saved[k++] = p->cell;
        Cell v{kTop, 0};
        for (const Arg *a = p->args; a != nullptr; a = a->next)
            if (a->from == from && a->gateA == from)
                v = a->def.cell == nullptr ? Cell{kBottom, 0}
                                           : meet(v, Cell{a->def.cell->state, a->def.cell->words[a->def.comp & 3]});
        p->cell.state = v.state == kTop ? kBottom : v.state;
        p->cell.words[0] = v.value;
    }
    for (EuInstr *in = j.firstEu; in != branch; in = in->next) {
        if (in->id >= s.idLimit)
            continue;
        VCell &c = s.cells[in->id];
        saved[k++] = c;
        Accumulator acc{nullptr, kBottom, {}};
        if (in->prev != nullptr && in->prev->id < s.idLimit) {
            const VCell &p = s.cells[in->prev->id];
            acc = Accumulator{in->prev, p.state, {p.words[0], p.words[1], p.words[2], p.words[3]}};
        }
        c.state = (in->opcode & EU_OP_WRITES_DEST) ? evaluate(s, in, c.words, &acc) : kBottom;
    }
    *taken = condition(s, branch);
    k = 0;
    for (Phi *p = s.phis[g]; p != nullptr; p = p->next)
        p->cell = saved[k++];
    for (EuInstr *in = j.firstEu; in != branch; in = in->next)
        if (in->id < s.idLimit)
            s.cells[in->id] = saved[k++];
    scFreeTyped(&saved, s.ctx->options);
    return S_OK;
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
    return in->flowRole == 0 && !scScpFlowWord(in->opcode) && in->outSlot < 0 && !euIsChained(in) &&
           in->opcode != EU_FMAC && (in->flags & EU_F_CHAIN_HEAD) == 0 && in->chainCount == 0 &&
           !scScpPredicated(in) && !patched(s.ctx, in);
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
                 : (last->next == first && !scScpFlowWord(last->opcode)))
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
    if (scAllocZeroedArray(ctx, &r.count, r.size) != S_OK)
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

// The arms of the if/else feeding a join traded (the arm ending in the
// else jump, the arm falling into the join), when nothing but the branch
// opening them names the arms' first instructions; the counts follow.
bool swapArms(Refs &r, ScFunction *fn, UCHAR *touched, LONG jumpArm, LONG fallArm)
{
    const EuInstr *t0 = fn->blocks[jumpArm].firstEu, *e0 = fn->blocks[fallArm].firstEu;
    if (t0 == nullptr || e0 == nullptr || t0->id >= r.size || e0->id >= r.size || r.count[t0->id] % kPinned != 0 ||
        r.count[e0->id] % kPinned != 1)
        return false;
    const EuInstr *branch = scScpSwapArms(fn, jumpArm, fallArm);
    if (branch == nullptr)
        return false;
    ++r.count[t0->id];
    --r.count[e0->id];
    touched[jumpArm] = touched[fallArm] = 1;
    if (branch->block >= 0 && static_cast<ULONG>(branch->block) < fn->blockCapacity)
        touched[branch->block] = 1;
    return true;
}

// Threads block jb of function f when it qualifies; *done tells.
HRESULT threadJoin(Scp &s, Refs &refs, ULONG f, LONG jb, bool *done)
{
    *done = false;
    ScContext *ctx = s.ctx;
    ScFunction *fn = &ctx->work->functions[f];
    ScBlock &j = fn->blocks[jb];
    EuInstr *branch = j.lastEu;
    UCHAR *touched = s.touched + s.base[f]; // blocks a threading this round changed
    if (jb < 2 || touched[jb] || branch == nullptr || j.firstEu == nullptr || !isBranchClass(branch->opcode) ||
        branch->condCode == 7 || branch->flowRole < SC_FLOW_IF_BOOL || branch->flowRole > SC_FLOW_IF_REG ||
        branch->target == nullptr || branch->target->function != branch->function || scScpPredicated(branch))
        return S_OK;
    ULONG preds = 0;
    while (preds < SC_MAX_PREDECESSORS && j.pred[preds] != -1)
        ++preds;
    if (preds != 2)
        return S_OK;
    LONG jumpArm = blockEndingBefore(fn, j, j.firstEu, true);
    LONG fallArm = blockEndingBefore(fn, j, j.firstEu, false);
    if (jumpArm < 0 || fallArm < 0 || jumpArm == fallArm || touched[jumpArm] || touched[fallArm])
        return S_OK;
    for (LONG arm : {jumpArm, fallArm}) {
        const ScBlock &a = fn->blocks[arm];
        if (!executable(s, f, static_cast<ULONG>(arm)) || (a.succ[0] != jb && a.succ[0] != -1) ||
            (a.succ[1] != jb && a.succ[1] != -1))
            return S_OK;
    }
    // The join's own branch must be undecided, and decided at the end of
    // the jumping arm at least.
    if (condition(s, branch) >= 0)
        return S_OK;
    LONG taken[2];
    const LONG arms[2] = {jumpArm, fallArm};
    for (ULONG k = 0; k < 2; ++k)
        if (conditionFrom(s, f, jb, arms[k], branch, &taken[k]) != S_OK)
            return E_OUTOFMEMORY;
    if (taken[0] < 0 && taken[1] < 0)
        return S_OK;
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
    EuInstr *jump = fn->blocks[jumpArm].lastEu;
    if (j.firstEu->id >= refs.size || end->id >= refs.size)
        return S_OK;
    if (taken[0] < 0) {
        // Only the falling arm decides: the arms trade places, so that it
        // ends in the jump, and it is threaded as the jumping arm below.
        if (!swapArms(refs, fn, touched, jumpArm, fallArm))
            return S_OK;
        taken[0] = taken[1];
        taken[1] = -1;
        const LONG was = jumpArm;
        jumpArm = fallArm;
        fallArm = was;
    }
    if (taken[1] < 0) {
        // Only the jumping arm decides: it takes a copy of the join's leading
        // instructions and of the arm it decides and jumps past the join's
        // branch, which the other arm still reaches.
        EuInstr *anchor = jump;
        if (copyRun(ctx, j.firstEu, branch, &anchor, true) != S_OK ||
            (taken[0] != 0 ? copyRun(ctx, elseStart, end, &anchor, true)
                           : copyRun(ctx, branch->next, innerElse, &anchor, true)) != S_OK)
            return E_OUTOFMEMORY;
        jump->target = end;
        jump->targetBlock = end->block;
        ++end->refCount;
        --j.firstEu->refCount;
        ++refs.count[end->id];
        --refs.count[j.firstEu->id];
        touched[jumpArm] = touched[jb] = 1;
        if (end->block >= 0 && static_cast<ULONG>(end->block) < fn->blockCapacity)
            touched[end->block] = 1;
        ctx->work->workFlags |= SC_WF_BLOCK_EMPTIED;
        *done = true;
        return S_OK;
    }
    // Nothing outside the region may name it once the arm's jump is aimed
    // past it.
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
    std::memset(s.touched, 0, s.blocks);
    Refs refs;
    if (countRefs(s, refs) != S_OK)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (ULONG f = 0; hr == S_OK && f < s.ctx->functionCount; ++f) {
        ScFunction *fn = &s.ctx->work->functions[f];
        for (ULONG b = 2; b < fn->blockCapacity; ++b) {
            if (!(fn->blocks[b].flags & SC_BLOCK_VALID))
                break;
            if (!executable(s, f, b) || (fn->blocks[b].flags & SC_BLOCK_REMOVED))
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
// The variables (register components written anywhere) and the block
// numbering, then the value graph: S_FALSE when it declined.
HRESULT graph(Scp &s)
{
    ScContext *ctx = s.ctx;
    ScWork *w = ctx->work;
    HRESULT hr = scAllocZeroedArray(ctx, &s.base, ctx->functionCount);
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
    if (hr == S_OK)
        hr = buildValueGraph(s);
    return hr;
}

// One analysis: the value graph and the solve. *skip: the shader is too
// large to follow.
HRESULT analyse(Scp &s, bool *skip)
{
    *skip = false;
    HRESULT hr = graph(s);
    if (hr == S_FALSE) {
        *skip = true; // too large or too deep to follow
        return S_OK;
    }
    if (hr == S_OK)
        hr = solve(s);
    return FAILED(hr) ? E_OUTOFMEMORY : hr;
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
    // Solve, thread what the solution decides, solve again; a threading
    // removes a conditional branch or a path through one and adds none, and
    // the rounds are bounded besides.
    for (ULONG round = 0;; ++round) {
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
        if (hr == S_OK && round < kMaxThreadRounds)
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
                if (executable(s, f, b) && !(fn->blocks[b].flags & SC_BLOCK_REMOVED))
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

ULONG scScpPoolRecords(ULONG pool, ULONG blockSum, ULONG functions)
{
    // Phi operands, phis, definition sites, variables, renaming entries, uses.
    static const ULONG large[] = {1600, 3200, 320, 3200, 640, 64};
    static const ULONG small[] = {16, 32, 32, 32, 64, 64};
    if (pool < 1 || pool > 6)
        return 0;
    return blockSum >= 300 && functions >= 10 ? large[pool - 1] : small[pool - 1];
}

HRESULT scScpViewValueGraph(ScContext *ctx, ScScpPhiView *views, ULONG capacity, ULONG *count)
{
    *count = 0;
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr || ctx->functionCount == 0)
        return S_FALSE;
    Scp s;
    s.ctx = ctx;
    s.vector = scIsGeometry(ctx);
    HRESULT hr = graph(s);
    for (ULONG g = 0; hr == S_OK && g < s.blocks; ++g)
        for (const Phi *p = s.phis[g]; p != nullptr; p = p->next, ++*count) {
            if (*count >= capacity)
                continue;
            ScScpPhiView &v = views[*count];
            std::memset(&v, 0, sizeof v);
            v.function = p->function;
            v.block = p->block;
            v.reg = s.vector ? s.keys[p->var] / 4 : s.keys[p->var];
            v.component = s.vector ? s.keys[p->var] % 4 : 0;
            for (ULONG k = 0; k < 4; ++k)
                v.keys[k] = 0xFFFFFFFFu;
            for (const Arg *a = p->args; a != nullptr; a = a->next) {
                if (v.args < 4)
                    v.keys[v.args] = a->key;
                ++v.args;
                v.filled += a->def.cell != nullptr;
            }
        }
    release(s);
    return FAILED(hr) ? E_OUTOFMEMORY : hr;
}
