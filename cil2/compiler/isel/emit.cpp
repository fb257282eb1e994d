// EU emission: the one-, two- and three-source emit functions that fill the
// current node once per written component (scalar code) or once per
// instruction (vector code), the translation of predicates, destinations and
// sources into EU operands, the selector-pattern table of geometry shaders
// and the guard of texture instructions.
//
// Every EU list ends in one empty current node: an emit function fills it,
// appends a fresh one and hands that on. A node inserted in front of another
// takes over its references, the branches aimed at it and its first-node
// roles.
#include "compiler/isel/isel.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/links.h"
#include "compiler/core/registers.h"

namespace
{

// An IL modifier without a case here becomes 0, so it is dropped without an error. That includes
// 13, which the flow translation reads as NOT: callers must turn it into a branch condition or a
// predicate negation before the source gets here.
ULONG sourceModifier(ULONG ilModifier)
{
    switch (ilModifier) {
    case 1:
        return 1;
    case 11:
        return 2;
    case 12:
        return 3;
    default:
        return 0;
    }
}

EuInstr *takeNode(ScContext *ctx)
{
    // A failed allocation is recorded on the context as well as returned as null, so callers only
    // need to unwind; the HRESULT is already stored.
    ULONG index = 0;
    EuInstr *node = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
    if (node == nullptr) {
        scSelectionFail(ctx, E_OUTOFMEMORY);
        return nullptr;
    }
    node->id = index;
    scInitEuInstr(node);
    return node;
}

// Besides the number of sources, the form selects special handling in emitForm: one-source nodes
// carry index and link data over, two-source nodes can start chains or take condition codes and
// integer fields.
enum class Form { one, two, three };

// The chain count a dot-product multiply starts (accumulating chains); the
// SM4 dot products expand as their Direct3D 9 kin.
LONG chainCount(ULONG ilOpcode)
{
    // The count is one less than the number of products: a DP4 has four products to sum, so its
    // multiply starts a chain of 3.
    switch (ilOpcode) {
    case IL_OP_DP3:
    case IL_OP_SM4_DP3:
        return 2;
    case IL_OP_DP4:
    case IL_OP_SM4_DP4:
        return 3;
    case IL_OP_DP2ADD:
    case IL_OP_SM4_DP2:
        return 1;
    default:
        return 0;
    }
}

// Fills one node per component set in the write mask, or a single node for vector code. An empty
// mask emits nothing and still returns 1. A return of 0 can leave nodes already filled for earlier
// components in the list, so the caller has to treat it as a failed instruction and not retry.
int emitForm(IlInstr *il, ULONG word, EuInstr **cursor, Form form)
{
    ScContext *ctx = iselContext(il);
    ULONG needed = IL_OPF_DEST | IL_OPF_SRC(0);
    if (form != Form::one)
        needed |= IL_OPF_SRC(1);
    if (form == Form::three)
        needed |= IL_OPF_SRC(2);
    if ((il->operandFlags & needed) == 0)
        return 0;
    ULONG mask = il->dst[0].writeMask & 0xF;
    // These two outputs are written once, through component 0, whatever mask the IL instruction
    // carries.
    if (form == Form::one && (il->dst[0].type == IL_REG_DEPTHOUT || il->dst[0].type == IL_REG_COVERAGE_MASK))
        mask = 1;
    // What the current node carries on to every node the emission fills.
    EuInstr *first = *cursor;
    // These values are read before the loop because every append moves the cursor to a fresh node,
    // which would otherwise lack what the caller set on the first one.
    const ULONG signedFlag = first->flags & EU_F_SIGNED;
    const ULONG relativeIo = form == Form::one ? first->flags2 & EU_F2_RELATIVE_IO : 0;
    const ULONG indexReg = form == Form::one ? first->indexReg : 0;
    EuInstr *link = form == Form::one ? first->link : nullptr;
    const bool vector = iselVector(il);
    // Accumulating dot products chain whenever they accumulate (H 0x4 or the
    // fusion bit 0x10000): an FMAC outside a chain has no accumulator.
    if (form == Form::two && !vector && (ctx->options->optH & (0x4u | SC_OPT_H_FUSE_MUL_ADD))) {
        const LONG chain = chainCount(il->opcode);
        // Both marks go on the first node only, before the loop. The count needs the plain EU_FMUL
        // word, while any word of the multiply family becomes a chain head.
        if (chain != 0 && word == EU_FMUL)
            first->chainCount = chain;
        if (chain != 0 && (word & EU_OP_MUL_FAMILY))
            first->flags |= EU_F_CHAIN_HEAD;
    }
    for (ULONG c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        EuInstr *node = *cursor;
        // The predicate swizzle holds two bits per component: with 0xE4 and c = 2, (0xE4 >> 4) & 3
        // gives component 2.
        iselTranslatePredicate(word, cursor, il, (il->pred.swizzle >> (2 * c)) & 3);
        node->flags |= signedFlag;
        node->flags2 |= relativeIo;
        if (form == Form::one) {
            node->indexReg = indexReg;
            node->link = link;
        }
        if (!iselTranslateDest(c, cursor, il, ctx))
            return 0;
        if (form == Form::two && word == 0x8043102Cu) { // REPL reads component 0
            if (!iselTranslateSource(il, 0, 0, cursor, ctx))
                return 0;
        } else if (!iselTranslateSource(il, 0, c, cursor, ctx)) {
            return 0;
        }
        if (form != Form::one && !iselTranslateSource(il, 1, c, cursor, ctx))
            return 0;
        if (form == Form::three && !iselTranslateSource(il, 2, c, cursor, ctx))
            return 0;
        // Source translation may insert nodes in front of this one but never moves the cursor, so
        // this is still the node being filled.
        node = *cursor;
        if (form == Form::two) {
            const ULONG low = EU_OP_LOW(word);
            if (word == EU_BLR || word == EU_ICMPI || word == EU_ICMP || word == EU_FCMP)
                node->condCode = static_cast<LONG>(il->control);
            if ((low >= 0x0A00 && low <= 0x0BC0) || (low >= 0x1100 && low <= 0x12C0))
                node->intField = il->src[1].word14;
            // Replaces the register that translating source 1 has just stored, so it has to come
            // after that step. A select of 2 gives 6.
            if (word == 0x8043102Cu)
                node->src[1].reg = il->src[0].select[c] + 4;
        }
        if (iselAppendNode(ctx, cursor) == nullptr)
            return 0;
        // A vector node covers the whole write mask at once, so the loop ends after the first
        // written component.
        if (vector)
            break;
    }
    return 1;
}

// Retargets every earlier branch of the list aimed at old to node.
void retargetEarlier(ScContext *ctx, EuInstr *old, EuInstr *node)
{
    ScFunction &main = ctx->work->functions[0];
    for (EuInstr *n = main.firstEu; n != nullptr && n != old; n = n->next)
        if (n->target == old)
            n->target = node;
}

// The register compared must be the one scGuardTextureOp puts in the guard for the same shader
// kind. If the two choices drift apart, the spacing search there misses the write.
bool writesDefaultPredicate(const ScContext *ctx, const EuInstr *n)
{
    const ULONG def = scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    return (n->opcode & EU_OP_WRITES_DEST) && n->dst.kind == EU_KIND_PREDICATE && n->dst.reg == def;
}

bool isNop(const EuInstr *n)
{
    return n->opcode == EU_NOP;
}

} // namespace

// Call this once the current node is filled. The new node inherits function and block, and the
// cursor moves only on success, so after a failure it still names the filled node.
EuInstr *iselAppendNode(ScContext *ctx, EuInstr **cursor)
{
    EuInstr *node = takeNode(ctx);
    if (node == nullptr)
        return nullptr;
    EuInstr *at = *cursor;
    scLinkAfter(node, at);
    node->function = at->function;
    node->block = at->block;
    *cursor = node;
    return node;
}

// Returns the new, initialised node for the caller to fill, or null with the list unchanged. The
// caller's cursor is not moved.
EuInstr *iselInsertBefore(ScContext *ctx, EuInstr *at)
{
    EuInstr *node = takeNode(ctx);
    if (node == nullptr)
        return nullptr;
    scLinkBefore(node, at);
    node->function = at->function;
    node->block = at->block;
    node->refCount = at->refCount;
    // The count is tested before it is cleared below; with no references the walk over the list is
    // skipped.
    if (at->refCount != 0)
        retargetEarlier(ctx, at, node);
    at->refCount = 0;
    ScSelection &s = ctx->work->isel;
    // The IL instruction being selected records its first node, so an inserted helper has to
    // become that first node to stay part of the instruction's range.
    if (s.current != nullptr && s.current->firstEu == at)
        s.current->firstEu = node;
    if (ctx->work->functions != nullptr && at->function >= 0 &&
        static_cast<ULONG>(at->function) < ctx->functionCount) {
        ScFunction &f = ctx->work->functions[at->function];
        if (f.firstEu == at)
            f.firstEu = node;
        // Once blocks are built, the new instruction opens at's block.
        if (ScBlock *blk = scValidBlock(&f, at->block); blk != nullptr && blk->firstEu == at)
            blk->firstEu = node;
    }
    return node;
}

int iselEmit(IlInstr *instr, ULONG word, EuInstr **cursor)
{
    return emitForm(instr, word, cursor, Form::one);
}
int iselEmitOp(IlInstr *instr, ULONG word, EuInstr **cursor)
{
    return emitForm(instr, word, cursor, Form::two);
}
int iselEmitOp3(IlInstr *instr, ULONG word, EuInstr **cursor)
{
    return emitForm(instr, word, cursor, Form::three);
}

// Has to run before the destination and source translations of the same node: it stores the
// opcode, which iselTranslateDest tests to decide on a write mask and scGetSwizzleSlot tests to
// decide which components matter. The opcode is set even when the instruction has no predicate.
void iselTranslatePredicate(ULONG word, EuInstr **cursor, IlInstr *instr, ULONG predComponent)
{
    EuInstr *node = *cursor;
    node->opcode = word == EU_FMAD && (instr->dst[0].resultMod & 1) ? EU_FMAD_S : word;
    if (!(instr->pred.flags & IL_PRED_ON))
        return;
    ScOperandDesc d{IL_REG_PREDICATE, instr->pred.reg, predComponent, 0, 1u << (predComponent & 3)};
    ScEuOperand out{};
    if (!scMapSourceRegister(iselContext(instr), &d, &out, 0))
        return;
    // The IL register number picks one of three condition slots: below 0x4000 slot 0, 0x4000 to
    // 0x4FFF slot 1, anything higher slot 2. Register 0x4004, for instance, lands in slot 1.
    const ULONG slot = instr->pred.reg < 0x4000 ? 0 : instr->pred.reg < 0x5000 ? 1 : 2;
    node->cond[slot].reg = out.reg;
    node->cond[slot].flags |= EU_COND_ACTIVE;
    node->cond[slot].negate = (instr->pred.flags & IL_PRED_NEGATE) ? 1 : 0;
}

// Runs between the predicate and the sources: it needs the node's opcode, and the write mask it
// stores is read when a source looks up its selector pattern.
int iselTranslateDest(ULONG c, EuInstr **cursor, IlInstr *instr, ScContext *ctx)
{
    EuInstr *node = *cursor;
    const IlDest &d = instr->dst[0];
    if (instr->operandFlags & IL_OPF_INDEXED_WRITE) {
        node->dst.kind = EU_KIND_INDEXED;
        // An indexed destination keeps only the component here; no register is mapped for it.
        node->dst.reg = c;
        node->flags |= EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST;
    } else {
        ScOperandDesc desc{d.type, d.reg, c, d.slot, d.writeMask & 0xF};
        ScEuOperand out{};
        if (!scMapSourceRegister(ctx, &desc, &out, 1))
            return 0;
        node->dst.kind = out.kind;
        node->dst.reg = out.reg;
    }
    node->dst.resultModifier = d.resultMod & 1;
    node->dst.shift = d.shift & 3;
    const ULONG low = EU_OP_LOW(node->opcode);
    // Other scalar opcodes keep the mask the node already had, since each of their nodes writes a
    // single component.
    if (scIsGeometry(ctx) || low == 0x1034 || (low >= 0x1039 && low <= 0x103B))
        node->dst.writeMask = d.writeMask & 0xF;
    return 1;
}

// Translates source k for component c. Scalar code resolves one selected component; vector code
// also stores all four selectors and needs a pattern slot, which can put extra nodes in front of
// this one. The opcode and destination must already be in place.
int iselTranslateSource(IlInstr *instr, ULONG k, ULONG c, EuInstr **cursor, ScContext *ctx)
{
    EuInstr *node = *cursor;
    const IlSource &s = instr->src[k];
    EuSource &e = node->src[k];
    const bool vector = scIsGeometry(ctx);
    e.modifier = sourceModifier(s.modifier);
    const ULONG select = s.select[c & 3] & 3;
    // The set of components a vector operand touches: selectors 0, 0, 1, 1 give the mask 0x3.
    ULONG reads = 0;
    for (ULONG j = 0; j < 4; ++j)
        reads |= 1u << (s.select[j] & 3);
    ScOperandDesc desc{s.type, s.reg, select, s.slot, vector ? reads : 1u << select};
    ScEuOperand out{};
    if (!scMapSourceRegister(ctx, &desc, &out, 1))
        return 0;
    e.kind = out.kind;
    // For an immediate, the register field holds the literal value itself, taken from the selected
    // component.
    e.reg = out.kind == EU_KIND_IMMEDIATE ? s.imm[select] : out.reg;
    // Only source 0 can be an indexed read. Its register number gives way to the selected
    // component, and EU_F_INDEXED_GENERAL tells an indexed register from an indexed constant.
    if (k == 0 && (instr->operandFlags & IL_OPF_INDEXED_READ)) {
        node->flags |= EU_F_INDEXED;
        node->flags &= ~EU_F_INDEXED_DEST;
        if (out.kind == EU_KIND_CONST) {
            e.kind = EU_KIND_INDEXED_CONST;
            node->flags &= ~EU_F_INDEXED_GENERAL;
        } else {
            e.kind = EU_KIND_INDEXED;
            node->flags |= EU_F_INDEXED_GENERAL;
        }
        e.reg = select;
    }
    if (!vector) {
        // A constPos of -1 is left alone. Otherwise a constant in source 0 or 2 records its
        // position; emitForm translates source 2 last, so 2 stands when both are constants. A
        // constant in source 1 changes nothing.
        if (node->constPos != -1 && (e.kind == EU_KIND_CONST || e.kind == EU_KIND_INDEXED_CONST)) {
            if (k == 0)
                node->constPos = 0;
            else if (k == 2)
                node->constPos = 2;
        }
        return 1;
    }
    for (ULONG j = 0; j < 4; ++j)
        e.swizzle[j] = static_cast<UCHAR>(s.select[j] & 3);
    const LONG slot = scGetSwizzleSlot(ctx, node, k, 1);
    // Any negative value is a failure, since the lookup returns either -1 or a failing HRESULT.
    if (slot < 0)
        return 0;
    e.swizzleSlot = slot;
    // Wide constants of chips that give geometry shaders 64 registers.
    if ((ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) && e.kind == EU_KIND_CONST && e.reg > 63) {
        const bool identity =
            e.swizzle[0] == 0 && e.swizzle[1] == 1 && e.swizzle[2] == 2 && e.swizzle[3] == 3;
        // A full, unswizzled move can take the wide constant itself by changing its opcode. Any
        // other instruction needs a separate load into a temporary. Register 63 is left as it is;
        // 64 is the first to come here.
        if (node->opcode == EU_FMOV && node->dst.writeMask == 0xF && identity) {
            node->opcode = EU_FMOVL;
        } else if (node->opcode != EU_FMOVL) {
            EuInstr *load = iselInsertBefore(ctx, node);
            if (load == nullptr)
                return 0;
            load->opcode = EU_FMOVL;
            load->dst.kind = EU_KIND_GENERAL;
            load->dst.reg = scNewTempReg(ctx);
            load->dst.writeMask = 0xF;
            load->src[0] = e;
            // The modifier stays on the operand that reads the temporary. Copying it to the load
            // as well would apply it twice. The selectors likewise stay with the reader, so the
            // load copies all four components in order.
            load->src[0].modifier = 0;
            load->src[0].swizzleSlot = 0;
            for (ULONG j = 0; j < 4; ++j)
                load->src[0].swizzle[j] = static_cast<UCHAR>(j);
            e.kind = EU_KIND_GENERAL;
            e.reg = load->dst.reg;
        }
    }
    return 1;
}

// Finds or creates the pattern for the selectors of source k and returns its index, or a negative
// value on failure. It may rewrite the operand's selectors, and with mayInsert set it may replace
// the operand by a temporary. Scalar code has no patterns and gets 0.
LONG scGetSwizzleSlot(ScContext *ctx, EuInstr *node, ULONG k, ULONG mayInsert)
{
    if (!scIsGeometry(ctx) || ctx->swizzlePatterns == nullptr || k > 2)
        return 0;
    ScSwizzleSlotTable &t = ctx->swizzlePatterns->slot[k];
    EuSource &e = node->src[k];
    const ULONG low = EU_OP_LOW(node->opcode);
    // Only components that affect the result have to agree. With write mask 0x3, selectors 0, 1,
    // 2, 3 match a pattern 0, 1, 0, 0, because the last two are never compared.
    ULONG compared = 0;
    for (ULONG j = 0; j < 4; ++j) {
        const bool part = !(node->opcode & EU_OP_WRITES_DEST) || (node->dst.writeMask & (1u << j)) ||
                          (low >= 0x0803 && low <= 0x0805) || (node->flags & EU_F_INDEXED);
        if (part)
            compared |= 1u << j;
    }
    if (low >= 0x1800 && low <= 0x1B00)
        compared = 1;
    // Source 2 has room for 4 patterns, sources 0 and 1 for 16 each.
    const ULONG limit = k == 2 ? 4 : 16;
    if (t.count > limit)
        t.count = limit;
    for (ULONG p = 0; p < t.count; ++p) {
        bool match = true;
        for (ULONG j = 0; j < 4 && match; ++j)
            match = !(compared & (1u << j)) || t.patterns[p][j] == e.swizzle[j];
        if (match) {
            ++t.useCount[p];
            // The operand takes over the whole pattern, including the components that were not
            // compared, so the node agrees with the table entry it names.
            for (ULONG j = 0; j < 4; ++j)
                e.swizzle[j] = t.patterns[p][j];
            return static_cast<LONG>(p);
        }
    }
    // An entry with a use count of 0 is overwritten before the table grows, which saves the
    // limited entries.
    LONG free = -1;
    for (ULONG p = 0; p < t.count && free < 0; ++p)
        if (t.useCount[p] == 0)
            free = static_cast<LONG>(p);
    if (free < 0 && t.count < limit)
        free = static_cast<LONG>(t.count++);
    if (free >= 0) {
        t.useCount[free] = 1;
        for (ULONG j = 0; j < 4; ++j)
            t.patterns[free][j] = e.swizzle[j];
        return free;
    }
    if (!mayInsert)
        return -1;
    // The slot is full: a DEALI in front applies the selectors, and both
    // operands then read identity selectors. Looking the identity pattern up
    // never inserts again, so this ends.
    // Its register is the counter's next temporary: the counter names the
    // last one handed out, which may still be live.
    ScWork *w = ctx->work;
    const ULONG fresh = w->euTempCursor + 1;
    // Checked before anything is inserted, so running out of temporaries leaves the list and the
    // counter unchanged.
    if (!scInSpace(kScSecondCounterTemps, fresh))
        return E_NOTIMPL;
    EuInstr *deal = iselInsertBefore(ctx, node);
    if (deal == nullptr)
        return E_OUTOFMEMORY;
    w->euTempCursor = fresh;
    deal->opcode = 0x82431035u; // DEALI
    deal->dst.kind = EU_KIND_GENERAL;
    deal->dst.reg = fresh;
    deal->dst.writeMask = 0xF;
    deal->src[0] = e;
    for (ULONG j = 0; j < 4; ++j)
        deal->src[0].swizzle[j] = static_cast<UCHAR>(j);
    deal->src[1].kind = EU_KIND_IMMEDIATE;
    // Packs the selectors two bits each, component 0 lowest: 3, 2, 1, 0 becomes 3 + 8 + 16 + 0 =
    // 27.
    deal->src[1].reg =
        static_cast<ULONG>(e.swizzle[0] | e.swizzle[1] << 2 | e.swizzle[2] << 4 | e.swizzle[3] << 6);
    const LONG own = scGetSwizzleSlot(ctx, deal, 0, 0);
    e.kind = EU_KIND_GENERAL;
    e.reg = deal->dst.reg;
    // The copied source of the DEALI already carries the modifier, so it is cleared here to keep
    // it from being applied twice.
    e.modifier = 0;
    for (ULONG j = 0; j < 4; ++j)
        e.swizzle[j] = static_cast<UCHAR>(j);
    const LONG identity = own < 0 ? -1 : scGetSwizzleSlot(ctx, node, k, 0);
    // Two tables are involved: the DEALI reads through slot 0, the original operand through slot
    // k. If either has neither a matching pattern nor a free entry, selection fails.
    if (own < 0 || identity < 0) {
        scSelectionFail(ctx, E_NOTIMPL);
        return -1;
    }
    deal->src[0].swizzleSlot = own;
    return identity;
}

// Puts the default predicate on a texture instruction as its guard and keeps at least six issue
// slots between the last write of that predicate and the instruction, adding or lengthening a NOP
// where needed. A node that already has an active guard is left alone, so a repeated call changes
// nothing.
HRESULT scGuardTextureOp(ScContext *ctx, EuInstr *node)
{
    if (!(node->opcode & EU_OP_TEXTURE_UNIT) || node->opcode == EU_RESINFO ||
        (node->guard.flags & EU_COND_ACTIVE))
        return S_OK;
    // Vertex shaders get the guard without any spacing.
    if (scShaderKind(ctx) == SC_KIND_VERTEX) {
        node->guard.reg = SC_PRED_DEFAULT_SCALAR;
        node->guard.flags |= EU_COND_ACTIVE;
        return S_OK;
    }
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(node->function));
    if (node->function != 0 || f == nullptr || f->blocks == nullptr || node->block < 0 ||
        static_cast<ULONG>(node->block) >= f->blockCapacity)
        return S_OK;
    ScBlock &b = f->blocks[node->block];
    if (node->schedWords[1] != node->block || (b.kind >= 6 && b.kind <= 9) || b.word8 != 1)
        return S_OK;
    // Without the def-use chains a texture result may be read in another
    // block or function: only single-block programs are guarded.
    if (ctx->functionCount > 1 || f->blockCount > 1)
        return S_OK;
    node->guard.reg = scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    node->guard.flags |= EU_COND_ACTIVE;
    ULONG slots = 0;
    bool writer = false;
    const EuInstr *n = node->prev;
    const bool inBlock = b.firstEu != node;
    if (inBlock) {
        for (; n != nullptr; n = n->prev) {
            if (writesDefaultPredicate(ctx, n)) {
                writer = true;
                break;
            }
            // A NOP with immediate n counts as n + 1 slots, any other instruction as one. The walk
            // stops at six, where a still earlier writer no longer matters.
            slots += isNop(n) ? n->src[0].reg + 1 : 1;
            if (slots >= 6 || n == b.firstEu)
                break;
        }
    }
    if (writer && slots < 6) {
        EuInstr *before = node->prev;
        const bool chipLatency = (ctx->options->chipFeatures & 0x3030300u) != 0;
        const bool afterTranscendental = before != nullptr && before->prev != nullptr &&
                                         before->prev->opcode >= EU_RCP && before->prev->opcode <= EU_RCP + 3;
        // Lengthening a NOP that is already there avoids another instruction. On the chips tested
        // above, a NOP that follows one of the four opcodes from EU_RCP on is left as it is and a
        // second one is added.
        if (before != nullptr && isNop(before) && !(chipLatency && afterTranscendental)) {
            before->src[0].reg += 6 - slots;
            return S_OK;
        }
        EuInstr *slot = node;
        if (scInsertEuInstrInBlock(ctx, &slot, 1) != S_OK)
            return E_OUTOFMEMORY;
        // The insertion has replaced slot with the new node, so these writes do not touch the
        // texture instruction.
        slot->opcode = EU_NOP;
        slot->src[0].kind = EU_KIND_IMMEDIATE;
        // With 2 slots already between, the immediate is 3, which counts as 4 and brings the total
        // to 6.
        slot->src[0].reg = 5 - slots;
        return S_OK;
    }
    // The search above ends at the start of the block, so a writer directly before it is checked
    // here. The NOP then supplies all six slots by itself, without counting the instructions
    // already in between.
    const EuInstr *beforeBlock = b.firstEu != nullptr ? b.firstEu->prev : nullptr;
    if (!writer && slots < 6 && beforeBlock != nullptr && writesDefaultPredicate(ctx, beforeBlock)) {
        EuInstr *slot = node;
        if (scInsertEuInstrInBlock(ctx, &slot, 1) != S_OK)
            return E_OUTOFMEMORY;
        slot->opcode = EU_NOP;
        slot->src[0].kind = EU_KIND_IMMEDIATE;
        slot->src[0].reg = 5;
    }
    return S_OK;
}
