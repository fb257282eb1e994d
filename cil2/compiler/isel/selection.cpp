// The instruction-selection step: turns the IL of every function into EU
// instruction lists through the opcode table (operand check, check, source
// legalisation, destination redirect, predicate, translation, write-back),
// then folds indexed moves, closes the program with its end JUMP and runs
// the pixel-shader input steps and the program-start initialisation.
//
// A shortage met inside an emission (pool, register space) is the compile's
// result before any refusal of a malformed instruction; an opcode whose
// handler is not built yet fails the compile with E_NOTIMPL.
#include "compiler/isel/isel.h"
#include "compiler/isel/pixel_inputs.h"

#include "compiler/core/links.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

constexpr ULONG kMaxNodesPerInstr = 255; // the per-instruction count is a byte

// The recorded failure outranks the caller's own result, so a handler that returns 0 after a pool
// shortage does not surface as E_INVALIDARG. Called with S_OK, it also catches a shortage that the
// handlers let pass as success.
HRESULT stickyOr(const ScContext *ctx, HRESULT hr)
{
    const HRESULT sticky = ctx->work->isel.failure;
    return sticky != S_OK ? sticky : hr;
}

// Decides whether the folding pass runs for an instruction. The operand flags are tested first, so
// stale relative marks in unused source slots do not count.
bool anyRelative(const IlInstr *instr)
{
    for (ULONG i = 0; i < 5; ++i)
        if ((instr->operandFlags & IL_OPF_SRC(i)) && (instr->src[i].flags & IL_SRC_RELATIVE))
            return true;
    return (instr->operandFlags & IL_OPF_DEST) && instr->dst[0].relative;
}

// One scratch record through the row's handlers.
HRESULT selectRecord(ScContext *ctx, IlInstr *rec, EuInstr **cursor)
{
    const ScSelection &sel = ctx->work->isel;
    const LONG index = scOpcodeRowIndex(rec->opcode);
    if (sel.rows == nullptr || index < 0)
        return stickyOr(ctx, E_INVALIDARG);
    const IlOpcodeInfo &row = sel.rows[index];
    // All three handlers must exist before the first is called. A partly filled row gives
    // E_NOTIMPL, whatever failure is already recorded.
    if (row.operandCheck == nullptr || row.check == nullptr || row.translate == nullptr)
        return E_NOTIMPL;
    // The operand check runs first, and its refusal keeps the second check from running. Neither
    // refusal sets the shader flag that a failure of the later steps sets.
    if (!row.operandCheck(ctx, rec, cursor) || !row.check(ctx, rec, cursor))
        return stickyOr(ctx, E_INVALIDARG);
    // Carries what the destination redirect replaced over to the write-back, which needs both
    // values to finish the same record.
    ScSavedDest saved{};
    ULONG redirected = 0;
    // The order matters: sources are made legal and the destination redirected before the
    // translation reads the record, and the write-back follows the translation. The first step
    // that returns 0 stops the rest. These steps work on the scratch copy, so the IL instruction
    // keeps its original operands.
    const bool ok = iselPrepareSources(ctx, rec, cursor) &&
                    iselRedirectDestination(rec, &saved, &redirected) && iselSetPredicate(ctx, rec, cursor) &&
                    row.translate(ctx, rec, cursor) &&
                    iselWriteBackDestination(ctx, rec, &saved, redirected, cursor);
    if (!ok) {
        ctx->shaderFlags |= 0x20u;
        return stickyOr(ctx, E_INVALIDARG);
    }
    return stickyOr(ctx, S_OK);
}

HRESULT defineClientConstants(ScContext *ctx)
{
    const ScClientConstants *cc = ctx->work->isel.clientConstants;
    if (ctx->options->interfaceLevel != 8 || scShaderKind(ctx) != SC_KIND_VERTEX || cc == nullptr)
        return S_OK;
    // A zero count may come with null arrays; a nonzero count needs both.
    if (cc->count != 0 && (cc->registers == nullptr || cc->values == nullptr))
        return E_INVALIDARG;
    // Values lie four to a register, so entry k = 2 starts at values + 8. An out-of-range register
    // number fails the compile, even when earlier entries are already defined.
    for (ULONG k = 0; k < cc->count; ++k) {
        if (cc->registers[k] >= SC_CONST_SEARCH_GROUPS * 16u)
            return E_INVALIDARG;
        scDefineConstReg(ctx, cc->values + 4 * k, cc->registers[k]);
    }
    return S_OK;
}

// Whether a source of the program reads an input register through an index.
bool readsInputsByIndex(const ScContext *ctx)
{
    // Scans all functions, not just the main one, because a called function may hold the only
    // indexed read. The walk includes lastIl; with no lastIl it runs to the end of the list.
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        const ScFunction &fn = ctx->work->functions[f];
        const IlInstr *stop = fn.lastIl != nullptr ? fn.lastIl->next : nullptr;
        for (const IlInstr *n = fn.firstIl; n != nullptr && n != stop; n = n->next)
            for (ULONG i = 0; i < 5; ++i)
                if ((n->operandFlags & IL_OPF_SRC(i)) && n->src[i].type == IL_REG_INPUT &&
                    (n->src[i].flags & IL_SRC_RELATIVE))
                    return true;
    }
    return false;
}

// DCL, DEFB, DEFI and DEF.
bool declaresOrDefines(ULONG opcode)
{
    return opcode == IL_OP_DCL || opcode == 47 || opcode == 48 || opcode == 81;
}

HRESULT selectFunction(ScContext *ctx, ULONG function, IlInstr *scratch, EuInstr **cursor)
{
    ScWork *w = ctx->work;
    ScFunction &f = w->functions[function];
    w->isel.function = function;
    const bool sm4 = scIsSm4(ctx);
    IlInstr *stop = f.lastIl != nullptr ? f.lastIl->next : nullptr;
    // Pixel inputs read through an index are copied to scratch memory
    // before the main program's first instruction past its declarations.
    bool copyInputs = function == 0 && !sm4 && scIsPixel(ctx) && readsInputsByIndex(ctx);
    for (IlInstr *instr = f.firstIl; instr != nullptr && instr != stop;) {
        if (sm4) {
            if (instr->opcode == 176)
                (*cursor)->flags2 |= EU_F2_SM4_LOOP_HEAD;
            // The compare-and-branch step may take over several instructions at once. A non-null
            // resume is where selection continues, and the instructions it skips do not pass
            // through the row handlers here. Any non-negative result counts as success.
            if (ctx->options->optL & 0x80000u) {
                IlInstr *resume = nullptr;
                const HRESULT hr = scSelectCompareBranch(ctx, instr, cursor, &resume);
                if (hr < 0)
                    return hr;
                if (resume != nullptr) {
                    instr = resume;
                    continue;
                }
            }
        }
        // The instruction's output is recorded as a start node plus a count. The cursor node
        // already exists, so it is the start, and the count comes from the growth of the pool: 40
        // nodes before and 43 after give 3.
        instr->firstEu = *cursor;
        const ULONG before = scPoolUsed(&ctx->euPool);
        w->isel.current = instr;
        w->isel.addressTemps = 0;
        // The copy is emitted after firstEu and the pool count are taken, so its nodes belong to
        // this instruction's range.
        if (copyInputs && !declaresOrDefines(instr->opcode)) {
            copyInputs = false;
            if (!iselStoreInputArray(ctx, instr, cursor))
                return stickyOr(ctx, E_OUTOFMEMORY);
        }
        ULONG count = 1;
        if (sm4)
            memcpy(scratch, instr, sizeof(IlInstr));
        else
            iselExpandMatrixOp(&count, scratch, instr);
        // The records of an expanded matrix operation share one IL instruction, so their nodes add
        // up in a single count.
        for (ULONG k = 0; k < count; ++k) {
            const HRESULT hr = selectRecord(ctx, &scratch[k], cursor);
            if (hr != S_OK)
                return hr;
        }
        const ULONG made = scPoolUsed(&ctx->euPool) - before;
        // Tested before the narrowing to a byte, where 256 nodes would be stored as 0 and the
        // walks over the range would find nothing.
        if (made > kMaxNodesPerInstr)
            return E_NOTIMPL;
        instr->euCount = static_cast<UCHAR>(made);
        // Folding walks firstEu and euCount, so both must be set by now. It may lower euCount,
        // which is why the loop marking below comes after it.
        if (anyRelative(instr) && !iselFoldIndexedMoves(instr, ctx))
            return stickyOr(ctx, E_INVALIDARG);
        if (!sm4 && (instr->opcode == 38 || instr->opcode == IL_OP_LOOP)) {
            EuInstr *n = instr->firstEu;
            for (ULONG i = 0; i < instr->euCount && n != nullptr; ++i, n = n->next)
                n->flags |= EU_F_LOOP_OR_END;
        }
        w->isel.current = nullptr;
        instr = instr->next;
    }
    return S_OK;
}

// The end of the program: the end-of-function JUMP, and every return branch aimed at it.
void closeProgram(ScContext *ctx, EuInstr *cursor)
{
    ScWork *w = ctx->work;
    ScFunction &main = w->functions[0];
    EuInstr *end = main.lastEu;
    // Without a recorded last node, the empty cursor node becomes the end of the program.
    // Otherwise main's own last node is reused and the cursor node is cut off.
    if (end == nullptr) {
        end = cursor;
        end->flags |= EU_F_LOOP_OR_END;
        main.lastEu = end;
    } else {
        // The empty current node after the last function goes.
        ScFunction &last = w->functions[ctx->functionCount - 1];
        // The cursor follows the last function in the list, which need not be main, so the link is
        // cut there.
        if (last.lastEu != nullptr)
            last.lastEu->next = nullptr;
        cursor->prev = nullptr;
    }
    end->opcode = EU_JUMP;
    end->src[0].kind = EU_KIND_IMMEDIATE;
    end->src[0].reg = 0;
    end->flowRole = 21;
    // Return branches are chained through chainNext until the end node is known. Each one that is
    // aimed at it takes its own reference.
    for (EuInstr *r = w->isel.returnList; r != nullptr; r = r->chainNext) {
        r->target = end;
        scNodeAddRef(end);
    }
}

// Program start: the special register 0 cleared before the first instruction.
HRESULT initialiseProgramStart(ScContext *ctx)
{
    ScWork *w = ctx->work;
    ScFunction &main = w->functions[0];
    if (main.firstEu == nullptr)
        return S_OK;
    IlInstr *firstIl = main.firstIl;
    // The count is a byte and is raised below; at 255 it would wrap to 0.
    if (firstIl != nullptr && firstIl->euCount >= kMaxNodesPerInstr)
        return E_NOTIMPL;
    // The current instruction is set only around the insertion, and is cleared before the null
    // test so that a failure does not leave it set.
    w->isel.current = firstIl;
    EuInstr *node = iselInsertBefore(ctx, main.firstEu);
    w->isel.current = nullptr;
    if (node == nullptr)
        return E_OUTOFMEMORY;
    node->opcode = EU_MOVIMM;
    node->dst.kind = EU_KIND_SPECIAL;
    node->dst.reg = 0;
    node->dst.writeMask = 1;
    node->src[0].kind = EU_KIND_IMMEDIATE;
    node->src[0].reg = 0;
    // The new node joins the first instruction's range: a range of 3 nodes becomes 4 and starts at
    // the new one.
    if (firstIl != nullptr) {
        firstIl->firstEu = node;
        ++firstIl->euCount;
    }
    return S_OK;
}

HRESULT run(ScContext *ctx, IlInstr *scratch)
{
    ScWork *w = ctx->work;
    if (w->functions == nullptr || ctx->functionCount == 0)
        return E_UNEXPECTED;
    iselResetFlow(ctx);
    ULONG index = 0;
    // This first node is the empty one the cursor starts on; selection fills it and moves on from
    // there.
    EuInstr *first = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
    if (first == nullptr)
        return E_OUTOFMEMORY;
    first->id = index;
    scInitEuInstr(first);
    first->function = 0;
    first->block = 0;
    EuInstr *cursor = first;
    HRESULT hr = defineClientConstants(ctx);
    if (hr != S_OK)
        return hr;
    w->functions[0].firstEu = first;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        hr = selectFunction(ctx, f, scratch, &cursor);
        if (hr != S_OK)
            return hr;
    }
    hr = iselFinishFlow(ctx);
    if (hr != S_OK)
        return hr;
    // Runs after all functions are selected, so the handlers still see kind 5 as distinct from 2.
    for (ULONG &kind : ctx->samplerTypes)
        if (kind == 5)
            kind = 2;
    const ULONG version = ctx->version;
    // The range covers pixel shader versions 1.0 to 1.4. The move must be emitted before the
    // program is closed, while the cursor still stands on a linked node.
    if (version >= 0xFFFF0100u && version <= 0xFFFF0104u) {
        // These versions leave their result in r0.
        memset(scratch, 0, sizeof(IlInstr));
        // The scratch record still held the last selected instruction, so it is cleared and given
        // only the fields set here.
        scratch->kind = scShaderKind(ctx);
        scratch->context = ctx;
        if (!iselEmitColorOutputMove(scratch, ctx, &cursor))
            return stickyOr(ctx, E_INVALIDARG);
    }
    closeProgram(ctx, cursor);
    if (scIsPixel(ctx)) {
        hr = scLimitPixelInputs(ctx, ctx->options);
        if (hr < 0)
            return hr;
        if (ctx->options->optL & 0x4u) {
            hr = scBuildInputUsageMap(ctx);
            if (hr < 0)
                return hr;
        }
        // A failed division would leave inputs read undivided: it fails the compile.
        hr = scDividePixelInputs(ctx->options, ctx);
        if (hr < 0)
            return hr;
    }
    // Comes after the pixel input steps, so the clearing goes ahead of whatever node starts the
    // program by then.
    if ((ctx->shaderFlags & SC_SF_SOFT_STACK) || (w->workFlags & 0x1u)) {
        hr = initialiseProgramStart(ctx);
        if (hr != S_OK)
            return hr;
    }
    return stickyOr(ctx, S_OK);
}

} // namespace

HRESULT iselRun(ScContext *ctx)
{
    void *buffer = nullptr;
    // Four records are the largest expansion of a matrix operation. The buffer is freed on success
    // and failure alike, since run hands back its result instead of leaving early from here.
    if (scAlloc(&buffer, 4 * sizeof(IlInstr), ctx) != S_OK)
        return E_OUTOFMEMORY;
    const HRESULT hr = run(ctx, static_cast<IlInstr *>(buffer));
    scFree(&buffer, ctx->options);
    return hr;
}

int iselExpandMatrixOp(ULONG *count, IlInstr buffer[4], const IlInstr *instr)
{
    ULONG n = 1, dot = instr->opcode;
    switch (instr->opcode) {
    case 20: // M4x4
        n = 4;
        dot = IL_OP_DP4;
        break;
    case 21: // M4x3
        n = 3;
        dot = IL_OP_DP4;
        break;
    case 22: // M3x4
        n = 4;
        dot = IL_OP_DP3;
        break;
    case 23: // M3x3
        n = 3;
        dot = IL_OP_DP3;
        break;
    case 24: // M3x2
        n = 2;
        dot = IL_OP_DP3;
        break;
    default:
        break;
    }
    for (ULONG i = 0; i < n; ++i) {
        memcpy(&buffer[i], instr, sizeof(IlInstr));
        // Each row becomes a dot product with the next matrix register and writes one component.
        // Opcode 22 with src[1] at register 4 gives four DP3 against registers 4 to 7 with write
        // masks 1, 2, 4 and 8. Other opcodes are copied unchanged.
        if (n > 1) {
            buffer[i].opcode = dot;
            buffer[i].src[1].reg += i;
            buffer[i].dst[0].writeMask = 1u << i;
        }
    }
    *count = n;
    return 1;
}

namespace
{

bool isSeta(const EuInstr *n)
{
    return n->opcode == EU_SETA;
}
bool isIndexedMove(const EuInstr *n, bool write)
{
    if (n->opcode != EU_FMOV && n->opcode != EU_FMOVL)
        return false;
    if (!(n->flags & EU_F_INDEXED))
        return false;
    return ((n->flags & EU_F_INDEXED_DEST) != 0) == write;
}
bool isConstKind(LONG kind)
{
    return kind == EU_KIND_CONST || kind == EU_KIND_INDEXED_CONST;
}
bool commutative(ULONG low)
{
    return low == 0x800 || low == 0x801 || (low >= 0x803 && low <= 0x805) || low == 0x807 || low == 0x808;
}
// Gives the condition that holds after the two compared operands trade places: 1 pairs with 4 and
// 3 with 6, while other values stay as they are.
LONG mirrored(LONG cond)
{
    switch (cond) {
    case 1:
        return 4;
    case 4:
        return 1;
    case 3:
        return 6;
    case 6:
        return 3;
    default:
        return cond;
    }
}
ULONG sourceCount(ULONG op)
{
    if (euHasSrc2(op))
        return 3;
    return (op & EU_OP_HAS_SRC1) ? 2 : (op & EU_OP_HAS_SRC0) ? 1 : 0;
}

// Replaces the readers of an indexed read's destination by the indexed
// operand itself; true when every reader was replaced.
bool foldRead(ScContext *ctx, EuInstr *move, EuInstr *seta, EuInstr *end)
{
    // The move may go only if it had a reader and all readers were folded. One refusal keeps the
    // move, but readers already folded stay folded.
    bool all = true, any = false;
    for (EuInstr *n = move->next; n != nullptr && n != end; n = n->next) {
        const ULONG sources = sourceCount(n->opcode);
        for (ULONG k = 0; k < sources; ++k) {
            EuSource &s = n->src[k];
            if (s.kind != move->dst.kind || s.reg != move->dst.reg)
                continue;
            any = true;
            const ULONG low = EU_OP_LOW(n->opcode);
            const bool constValue = !(move->flags & EU_F_INDEXED_GENERAL);
            const ULONG other = k == 0 ? 1 : 0;
            // The reader must not be indexed yet, since a node holds one index register. If a node
            // reads the register twice, source 0 is folded and marks the node indexed, so source 1
            // is refused and the move stays.
            bool ok = (n->opcode & EU_OP_FLOAT) && !(n->flags & EU_F_INDEXED) && !isSeta(n) &&
                      !(n->flags & EU_F_CHAIN_HEAD) && k <= 1 && sources <= 2;
            // A constant read is not folded beside another constant operand, direct or indexed.
            if (ok && constValue && sources == 2 && isConstKind(n->src[other].kind))
                ok = false;
            // The indexed operand has to end up in source 0, so a match in source 1 needs an
            // operation whose sources can be swapped, or a compare whose condition can be
            // mirrored.
            if (ok && k == 1 && !(commutative(low) || n->opcode == EU_FCMP))
                ok = false;
            if (ok && scIsGeometry(ctx))
                ok = false; // the selector patterns of both slots would have to move with it
            if (!ok) {
                all = false;
                continue;
            }
            // For a compare with condition 1 and the match in source 1, the sources trade places
            // and the condition becomes 4, which keeps the result.
            if (k == 1) {
                EuSource t = n->src[0];
                n->src[0] = n->src[1];
                n->src[1] = t;
                if (n->opcode == EU_FCMP)
                    n->condCode = mirrored(n->condCode);
            }
            EuSource &d = n->src[0];
            // The reader's own modifier outlives the replacement of the operand.
            const ULONG modifier = d.modifier;
            d = move->src[0];
            d.modifier = modifier;
            // A constant read now in source 0: the selector must name it.
            if (constValue)
                n->constPos = 0;
            // The reader takes over what the move held for its indexed access: the index register,
            // the SETA it depends on and the indexing flags.
            n->indexReg = move->indexReg;
            n->link = seta;
            n->flags |= move->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL);
            n->flags2 |= move->flags2 & EU_F2_RELATIVE_IO;
        }
        if ((n->opcode & EU_OP_WRITES_DEST) && n->dst.kind == move->dst.kind && n->dst.reg == move->dst.reg)
            break;
    }
    return any && all;
}

} // namespace

int iselFoldIndexedMoves(IlInstr *instr, ScContext *ctx)
{
    ScWork *w = ctx->work;
    EuInstr *first = instr->firstEu;
    EuInstr *end = first;
    // The end is fixed before any node is removed, because euCount shrinks during the folding. It
    // is null when the range reaches the end of the list.
    for (ULONG i = 0; i < instr->euCount && end != nullptr; ++i)
        end = end->next;
    EuInstr *firstSeta = nullptr;
    for (EuInstr *n = first; n != end; n = n->next)
        if (isSeta(n)) {
            firstSeta = n;
            break;
        }
    // Nodes of one instruction share a group number, which is raised afterwards for the next call.
    // The link to the first SETA is provisional; moves directly behind a later SETA are linked to
    // that one below.
    for (EuInstr *n = first; n != end; n = n->next) {
        n->relGroup = w->isel.relGroup;
        if ((n->flags & EU_F_INDEXED) && !isSeta(n) && firstSeta != nullptr)
            n->link = firstSeta;
    }
    ++w->isel.relGroup;
    for (EuInstr *seta = first; seta != end; seta = seta->next) {
        if (!isSeta(seta) || (seta->flags & EU_F_INDEXED_DEST))
            continue;
        // Only the unbroken run of indexed reads right behind a SETA is considered; any other node
        // ends it.
        for (EuInstr *move = seta->next; move != end && isIndexedMove(move, false);) {
            // Taken before the fold, since the move may be unlinked.
            EuInstr *next = move->next;
            move->link = seta;
            if (foldRead(ctx, move, seta, end)) {
                // The count drops with the node so that the range still ends in the same place:
                // SETA, move and a reader go from 3 to 2. The start node stays valid because a
                // removed move has a SETA before it.
                scUnlinkNode(move);
                --instr->euCount;
            }
            move = next;
        }
    }
    return 1;
}
