// The block-local IL passes before selection: division by square root, the
// operand regrouping over commutative trees, dot-product factoring, fetch
// levels and the position shift; and the reads, writes and liveness they
// share.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/context.h"

// IL opcodes these passes name.
enum : ULONG {
    SC_IL_ADD = 2,
    SC_IL_SUB = 3,
    SC_IL_MAD = 4,
    SC_IL_MUL = 5,
    SC_IL_RCP = 6,
    SC_IL_RSQ = 7,
    SC_IL_NRM = 36,
    SC_IL_SINCOS = 37,
    SC_IL_IFC = 41,
    SC_IL_ELSE = 42,
    SC_IL_ENDIF = 43,
    SC_IL_TEXKILL = 65,
    SC_IL_CMP = 88,
    SC_IL_DISCARD = 141,
    SC_IL_SM4_DIV = 142,
    SC_IL_SM4_EMIT = 147,
    SC_IL_SM4_EMITTHENCUT = 148,
    SC_IL_SM4_MAD = 178,
    SC_IL_SM4_MUL = 184,
    SC_IL_SM4_RSQ = 196,
    SC_IL_SM4_SQRT = 203,
};

// Liveness answers.
#define SC_LIVE_NO 0u
#define SC_LIVE_YES 1u
#define SC_LIVE_UNKNOWN 255u

// Instructions a forward or backward search looks at before it gives up (a
// forward search then answers "not known", which counts as live).
#define SC_IL_SCAN_BOUND 256u

// The walk over one function's IL blocks: the function, and the loop depth
// of the block being worked on (counted over the blocks before it).
struct ScIlWalk {
    ScContext *ctx;
    ULONG function;
    ULONG loopDepth;
};

// Components source i of instr reads, for the analyses: the selected
// components over the instruction's components for the opcodes that work
// per component (and the dot products), every selected component otherwise.
ULONG scIlReadComps(const IlInstr *instr, ULONG i);
// Components of (reg, type) that instr reads through any operand: its
// sources, their relative-address operands, a relative destination's index,
// TEXKILL's operand and the rows a matrix product reads.
ULONG scIlReadsOf(const IlInstr *instr, ULONG reg, ULONG type);
// Components of (reg, type) that instr surely writes (not predicated, not
// relatively addressed); TEXKILL writes nothing.
ULONG scIlSureWrites(const IlInstr *instr, ULONG reg, ULONG type);
// Components of (reg, type) that instr may write (a relative or predicated
// write counts).
ULONG scIlMayWrite(const IlInstr *instr, ULONG reg, ULONG type);
// The second destination is written by this opcode.
bool scIlHasSecondDest(ULONG opcode);
// The opcode works per component (result component c reads component c's
// selector of each source).
bool scIlPerComponent(ULONG opcode);
// Number of distinct components among the selectors source i reads.
ULONG scIlDistinct(ULONG mask);
// The lowest component of a mask (0 for none).
ULONG scIlLowest(ULONG mask);

// Fresh temporaries the IL passes may still take: they leave selection,
// which takes its own from the same space, at least 512.
bool scIlFreshTempsLeft(const ScContext *ctx, ULONG count);

// Liveness.
ULONG scIlValueLiveAfter(const IlInstr *instr, ULONG comps, const ScIlWalk *walk, ULONG block, ULONG reg,
                         ULONG type);
ULONG scIlLiveInBlock(ULONG comps, const ScBlock *block, const IlInstr *first, ULONG reg, ULONG type);
bool scIlWrittenBetween(const IlInstr *end, const IlInstr *start, ULONG comps, ULONG reg, ULONG type);
bool scIlIsComponentUniform(const ScIlWalk *walk, const ScBlock *block, const IlInstr *instr, ULONG source);
HRESULT scIlSplitWrite(ScContext *ctx, IlInstr *instr, ULONG comps);

// List edits that keep the function's and the block's first and last
// instruction right (the node takes at's function and block).
void scIlInsertBefore(ScContext *ctx, IlInstr *node, IlInstr *at);
void scIlInsertAfter(ScContext *ctx, IlInstr *node, IlInstr *at);
void scIlUnlinkFromBlock(ScContext *ctx, IlInstr *node);

inline bool scIlIsLoopBegin(ULONG op)
{
    return op == 27 || op == 38 || op == 176; // LOOP, REP, SM4 LOOP
}
inline bool scIlIsLoopEnd(ULONG op)
{
    return op == 29 || op == 39 || op == 150; // ENDLOOP, ENDREP, SM4 ENDLOOP
}

// Calls fn(block index, block) for every valid, not removed block of the
// function from block 2 on with walk->loopDepth the depth inside the block;
// the walk stops at the first negative HRESULT fn returns.
template <typename F> HRESULT scIlEachBlock(ScIlWalk *walk, F fn)
{
    ScFunction *f = &walk->ctx->work->functions[walk->function];
    if (f->blocks == nullptr)
        return S_OK;
    walk->loopDepth = 0;
    for (ULONG b = 2; b < f->blockCapacity; ++b) {
        ScBlock &blk = f->blocks[b];
        if (!(blk.flags & SC_BLOCK_VALID))
            break;
        // An ENDLOOP starts its block and a LOOP ends its own: what follows
        // the ENDLOOP in its block lies outside the loop.
        if (blk.firstIl != nullptr && scIlIsLoopEnd(blk.firstIl->opcode) && walk->loopDepth != 0)
            --walk->loopDepth;
        if (!(blk.flags & SC_BLOCK_REMOVED) && blk.firstIl != nullptr) {
            const HRESULT hr = fn(b, blk);
            if (FAILED(hr))
                return hr;
        }
        if (blk.lastIl != nullptr && scIlIsLoopBegin(blk.lastIl->opcode))
            ++walk->loopDepth;
    }
    return S_OK;
}

// A block holds a co-issued pair (pixel shaders 1.x): its instructions read
// each other's old values, so no block pass touches it.
bool scIlBlockHasCoissue(const ScBlock &block);

// The position shift's sequence after the node `after` (or, when that is
// null, before `before`), reading the position (pType, pReg) and the
// constants K0, K1 (registers 0 and 1 of kType, first index kSlot); *last
// and *first receive its last and first node when asked.
HRESULT scBuildOutputFixup(IlInstr *after, ULONG pType, ULONG pReg, ULONG kType, ULONG kSlot, ULONG nearSwitch,
                           ScContext *ctx, IlInstr **last, IlInstr *before = nullptr, IlInstr **first = nullptr);

// Coordinate components a texture fetch reads (positions, before its
// selectors): by version, sampler type or resource dimension, and w for a
// projective fetch.
ULONG scIlFetchCoordMask(ScContext *ctx, const IlInstr *instr);
