// Operand legalisation: at most one constant-file read per instruction and
// only where the operation takes one, immediates only in the operation's
// immediate form, literal vectors never; the rest is loaded into fresh
// temporaries in front of the instruction (or its group), reusing a load of
// the same constant earlier in the block.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"

namespace
{

// Both bounds are inside the range: between(low, 0x1800, 0x1D00) is true for 0x1800 and for
// 0x1D00.
bool between(ULONG v, ULONG a, ULONG b)
{
    return v >= a && v <= b;
}

// An inline immediate counts as a source just like a register operand, so the walk in
// instruction() visits both. An index of 2 or more is answered by euHasSrc2.
bool present(const EuInstr *in, ULONG k)
{
    if (k == 0)
        return (in->opcode & (EU_OP_HAS_SRC0 | EU_OP_INLINE_SRC0)) != 0;
    if (k == 1)
        return (in->opcode & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) != 0;
    return euHasSrc2(in->opcode);
}

// Answers for the operation as a whole; mustLoad adds the limits that concern source 0 alone.
// Outside geometry shaders an opcode that already carries an inline source takes no constant
// beside it.
bool acceptsConstant(const ScContext *ctx, ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    if (op == EU_SETA)
        return false;
    if (scIsGeometry(ctx))
        return !between(low, 0x1800, 0x1D00);
    return !(op & (EU_OP_TEXTURE_UNIT | EU_OP_INLINE_SRC0 | EU_OP_INLINE_SRC1)) && low != 0x1FA0 &&
           low != 0x1FB0;
}

struct ImmediateForm {
    ULONG op, form;
};
// Each pair maps an opcode to the one that takes its immediate in source 1. The left opcodes all
// have bit 0x800000 set and the right ones have it clear, so a rewritten instruction fails the
// first test of scUseImmediateForm and is not rewritten twice.
const ImmediateForm kForms[] = {
    {0x8287090A, 0x82431029}, {0x8287090B, 0x8243102A}, {0x8287090C, 0x8243102B}, {0x8287090D, 0x82431032},
    {0x8287090E, 0x82431033}, {0x82870920, 0x82431020}, {0x828F0B00, 0x824B1200}, {0x828F0B40, 0x824B1240},
    {0x828F0B80, 0x824B1280}, {0x828F0BC0, 0x824B12C0}, {0x868F0A00, 0x864B1100}, {0x868F0A80, 0x864B1180},
    {0x8E8F0A40, 0x8E4B1140}, {0x8E8F0AC0, 0x8E4B11C0}, {0x92870904, 0x82431005}, {0x92870906, 0x82431006},
    {0xB28F0910, 0x824B1010}, {0xB28F0918, 0x824B1018},
};
#define EU_OP_HAS_IMMEDIATE_FORM 0x800000u

// Operations whose sources cannot be swapped.
bool ordered(ULONG op)
{
    // These opcodes are also in kForms: they still get the immediate form when the value is
    // already source 1, but not by moving it there from source 0.
    return op == 0x8287090Au || op == 0x8287090Bu || op == 0x8287090Cu || op == 0x828F0B00u ||
           op == 0x868F0A80u || op == 0x8E8F0AC0u;
}

// Points constPos at the lowest present source still read from the constant file. With no such
// source left, constPos keeps its old value.
void moveConstSrc(EuInstr *in)
{
    for (ULONG k = 0; k < 3; ++k)
        if (present(in, k) && in->src[k].kind == EU_KIND_CONST) {
            in->constPos = static_cast<LONG>(k);
            return;
        }
}

// Walks each block once and rewrites sources in place. mustLoad decides, load chooses between
// reuse, an immediate form and a new move, and insert places the moves. The load cache in
// ctx->work is shared with the reuse helpers and is valid for one block at a time.
class Legalizer
{
  public:
    explicit Legalizer(ScContext *context) : ctx(context), vector(scIsGeometry(context)) {}
    HRESULT run();

  private:
    HRESULT instruction(ScFunction *f, ScBlock &b, EuInstr *in);
    HRESULT load(ScFunction *f, ScBlock &b, EuInstr *in, ULONG k, bool *done);
    HRESULT insert(ScFunction *f, ScBlock &b, EuInstr *in, ULONG opcode, EuInstr **out);
    HRESULT freshTemp(ULONG *reg);
    HRESULT loadLiteral(ScFunction *f, ScBlock &b, EuInstr *in, ULONG k);
    template <typename Fill>
    HRESULT loadComponents(ScFunction *f, ScBlock &b, EuInstr *in, ULONG temp, Fill fill);
    void readInPlace(EuSource &s, ULONG temp) const;
    bool mustLoad(const EuInstr *in, ULONG k, bool constantSeen) const;

    ScContext *ctx;
    // True for geometry shaders, where one register holds four components picked by write mask and
    // selectors. Otherwise a run covers consecutive register numbers, one for each position.
    bool vector;
};

HRESULT Legalizer::freshTemp(ULONG *reg)
{
    return scNewMiddleTemp(ctx, reg);
}

// The tests depend on their order: the source's kind first, then competition for the single
// constant read, then the operation. constantSeen covers only lower sources, so with constants in
// sources 0, 1 and 2 of an accepting operation, source 0 stays and the other two are loaded.
bool Legalizer::mustLoad(const EuInstr *in, ULONG k, bool constantSeen) const
{
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    const EuSource &s = in->src[k];
    if (s.kind == EU_KIND_IMMEDIATE_VECTOR || s.kind == EU_KIND_PATCH)
        return true;
    if (s.kind == EU_KIND_IMMEDIATE)
        return !(op & (EU_OP_INLINE_SRC0 | EU_OP_INLINE_SRC1)) || (op == EU_ICML && k == 0);
    if (s.kind != EU_KIND_CONST)
        return false;
    if (constantSeen)
        return true;
    // These operations cannot take a constant in source 0 even where acceptsConstant would allow
    // one. Once source 0 is loaded it no longer counts as a constant, so a constant in source 1
    // may still stay.
    if (k == 0 &&
        (op == EU_ITMS || op == EU_ITML || op == EU_ICML || between(low, 0x1F00, 0x1F7F) || low == 0x1034))
        return true;
    return !acceptsConstant(ctx, op);
}

// A fresh instruction in front of the instruction, or of the first member
// of its group (never past the block's start); the block's branch targets
// follow a new first instruction.
HRESULT Legalizer::insert(ScFunction *f, ScBlock &b, EuInstr *in, ULONG opcode, EuInstr **out)
{
    EuInstr *place = in;
    if (in->flags & EU_F_CHAIN_HEAD)
        while (place->chainCount == 0 && place != b.firstEu && place->prev != nullptr)
            place = place->prev;
    EuInstr *slot = place;
    HRESULT hr = scInsertEuInstr(&slot, 1, ctx, nullptr);
    if (hr < 0)
        return hr;
    // The new instruction now starts the block, so the block's and the function's start pointers
    // must move with it; otherwise a walk from either would skip the load. lastEu needs no update
    // because insertion is always in front.
    if (b.firstEu == place) {
        scRetargetFirstInstr(ctx, f, &b, place, slot);
        b.firstEu = slot;
        if (f->firstEu == place)
            f->firstEu = slot;
    }
    EuInstr *n = slot;
    // Every field gets a neutral value: full write mask, zero immediates, identity selectors, a
    // single position. Callers then set only what differs. The block and function are copied from
    // the reader because scReuseLoadedConstant compares them before it shares a load.
    n->opcode = opcode;
    n->flags = 0;
    n->dst = EuDest{};
    n->dst.kind = EU_KIND_GENERAL;
    n->dst.writeMask = 15;
    for (EuSource &s : n->src) {
        s.kind = EU_KIND_IMMEDIATE;
        s.reg = 0;
        s.modifier = 0;
        s.swizzleSlot = 0;
        for (ULONG c = 0; c < 4; ++c)
            s.swizzle[c] = static_cast<UCHAR>(c);
    }
    n->runCount = 0;
    n->condCode = 0;
    n->function = in->function;
    n->block = in->block;
    *out = n;
    return S_OK;
}

// S_OK means source k is settled, S_FALSE means the instruction changed and source k must be
// tested again, and *done means that the whole instruction needs no more work. The temporary is
// taken and the move inserted before the source is redirected, so a failure there leaves the
// source as it was.
HRESULT Legalizer::load(ScFunction *f, ScBlock &b, EuInstr *in, ULONG k, bool *done)
{
    EuSource &s = in->src[k];
    const ULONG op = in->opcode;
    const ULONG low = EU_OP_LOW(op);
    ScConstLoadCache *cache = &ctx->work->constLoads;
    if (between(low, 0x1800, 0x1BFF) && in->condCode == 7) {
        // An unconditional branch does not read its sources.
        in->src[0].kind = in->src[1].kind = EU_KIND_GENERAL;
        *done = true;
        return S_OK;
    }
    // Reuse is tried only for a single position, or for EU_ICML; a longer run goes straight to a
    // new load.
    if (in->runCount == 0 || op == EU_ICML) {
        if (euHasSrc2(op) || op == EU_ICML) {
            if (scReuseLoadedConstant(in, ctx, k))
                return S_OK;
        } else if (scRecordSourceOperands(ctx, cache, in) == S_OK) {
            return S_FALSE; // a source changed: look at this one again
        }
    }
    EuInstr *mv = nullptr;
    ULONG temp = 0;
    HRESULT hr = S_OK;
    switch (s.kind) {
    case EU_KIND_CONST:
        if ((hr = freshTemp(&temp)) < 0 || (hr = insert(f, b, in, EU_FMOV, &mv)) < 0)
            return hr;
        mv->dst.reg = temp;
        // The move reads the constant with identity selectors and no modifier; the reader's own
        // selectors and modifier stay on s and now apply to the temporary. s.reg has to be copied
        // here, before it is overwritten with temp.
        mv->src[0].kind = EU_KIND_CONST;
        mv->src[0].reg = s.reg;
        mv->constPos = 0;
        mv->runCount = (op == EU_ITML || op == EU_ICML) ? 0 : in->runCount;
        // Recording the move lets a later instruction of the same block find this constant instead
        // of loading it again.
        hr = scRecordDestComponents(cache, mv, ctx);
        if (hr < 0)
            return hr;
        s.reg = temp;
        s.kind = EU_KIND_GENERAL;
        // constPos named the source that has just left the constant file, so it passes to another
        // constant source if there is one.
        if (!vector && static_cast<ULONG>(in->constPos) == k)
            moveConstSrc(in);
        return S_OK;
    case EU_KIND_IMMEDIATE:
        // On success the instruction is tested again, because source 0 may now hold what was
        // source 1, perhaps a constant that itself needs loading.
        if (scUseImmediateForm(k, ctx, in))
            return S_FALSE;
        if ((hr = freshTemp(&temp)) < 0 || (hr = insert(f, b, in, EU_MOVIMM, &mv)) < 0)
            return hr;
        // The move's word holds the bare value: the reader keeps the
        // modifier, and a scalar run reads the value in every position.
        mv->dst.reg = temp;
        mv->src[0] = s;
        mv->src[0].kind = EU_KIND_IMMEDIATE;
        mv->src[0].modifier = 0;
        mv->runCount = vector ? 0 : in->runCount;
        s.reg = temp;
        s.kind = EU_KIND_GENERAL;
        s.swizzleSlot = 0;
        for (ULONG c = 0; c < 4; ++c)
            s.swizzle[c] = static_cast<UCHAR>(c);
        return S_OK;
    case EU_KIND_IMMEDIATE_VECTOR:
        // Each component takes the value its selector names.
        if ((hr = freshTemp(&temp)) < 0 || (hr = loadComponents(f, b, in, temp, [&](ULONG c, EuInstr *m) {
                                                m->src[0].reg = s.imm[vector ? s.swizzle[c] & 3 : c];
                                            })) < 0)
            return hr;
        // This must follow the moves, since the fill function reads the selectors that readInPlace
        // resets. In vector code, selectors 2, 2, 0, 1 put imm[2] into components 0 and 1, imm[0]
        // into 2 and imm[1] into 3, and identity selectors then read the same values.
        readInPlace(s, temp);
        return S_OK;
    case EU_KIND_PATCH:
        return loadLiteral(f, b, in, k);
    default:
        return E_NOTIMPL;
    }
}

// A literal-table register: one move of the whole register, or one move per
// written component of the value that component selects. The reader keeps
// its modifier (a move carries none) and reads the temporary's components
// in place.
HRESULT Legalizer::loadLiteral(ScFunction *f, ScBlock &b, EuInstr *in, ULONG k)
{
    EuSource &s = in->src[k];
    if (ctx->literals == nullptr || s.reg >= ctx->literalCount)
        return E_FAIL;
    const ScLiteral &lit = ctx->literals[s.reg];
    ULONG temp = 0;
    HRESULT hr = freshTemp(&temp);
    if (hr < 0)
        return hr;
    EuInstr *mv = nullptr;
    if (lit.whole == 1) {
        if ((hr = insert(f, b, in, EU_MOVIMM, &mv)) < 0)
            return hr;
        mv->dst.reg = temp;
        mv->src[0] = s;
        mv->src[0].modifier = 0;
        // A scalar reader of a run reads the value in every position.
        mv->runCount = vector ? 0 : in->runCount;
        s.reg = temp;
        s.kind = EU_KIND_GENERAL;
        return S_OK;
    }
    hr = loadComponents(f, b, in, temp, [&](ULONG c, EuInstr *m) {
        m->src[0].kind = EU_KIND_PATCH;
        m->src[0].reg = s.reg;
        // Scalar code counts up from the first selector and wraps at four: with selector 2 and
        // three positions, the moves take components 2, 3 and 0.
        m->src[0].swizzle[0] = static_cast<UCHAR>(vector ? s.swizzle[c] & 3 : ((s.swizzle[0] & 3) + c) & 3);
    });
    if (hr < 0)
        return hr;
    readInPlace(s, temp);
    return S_OK;
}

// One move-immediate per component the reader writes (per position of its
// run in scalar code), each writing that component of temp; fill gives the
// move its value.
template <typename Fill>
HRESULT Legalizer::loadComponents(ScFunction *f, ScBlock &b, EuInstr *in, ULONG temp, Fill fill)
{
    // runCount holds the number of positions less one: 0 gives mask 1, 2 gives mask 7 and 3 gives
    // mask 15.
    const ULONG mask = vector ? in->dst.writeMask & 15 : (1u << ((in->runCount & 3) + 1)) - 1;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        EuInstr *mv = nullptr;
        const HRESULT hr = insert(f, b, in, EU_MOVIMM, &mv);
        if (hr < 0)
            return hr;
        // Scalar code spreads the value over temp, temp + 1 and so on, so it relies on the numbers
        // after temp being free as well, up to temp + 3.
        mv->dst.reg = vector ? temp : temp + c;
        mv->dst.writeMask = 1u << c;
        fill(c, mv);
    }
    return S_OK;
}

// The source reads temp, whose components already hold what its selectors
// named: the identity selectors in vector code.
void Legalizer::readInPlace(EuSource &s, ULONG temp) const
{
    s.reg = temp;
    s.kind = EU_KIND_GENERAL;
    if (!vector)
        return;
    for (ULONG c = 0; c < 4; ++c)
        s.swizzle[c] = static_cast<UCHAR>(c);
    s.swizzleSlot = 0;
}

HRESULT Legalizer::instruction(ScFunction *f, ScBlock &b, EuInstr *in)
{
    bool accepted = false;
    for (ULONG k = 0; k < 3; ++k) {
        if (!present(in, k))
            continue;
        // Repeats while load reports S_FALSE. constantSeen is worked out afresh each time because
        // a rewrite can change the lower sources too. Nine loads are allowed; needing a tenth
        // fails.
        for (ULONG tries = 0;; ++tries) {
            bool constantSeen = false;
            for (ULONG j = 0; j < k; ++j)
                constantSeen = constantSeen || (present(in, j) && in->src[j].kind == EU_KIND_CONST);
            if (!mustLoad(in, k, constantSeen))
                break;
            if (tries > 8)
                return E_FAIL; // a rewrite that does not settle
            bool done = false;
            HRESULT hr = load(f, b, in, k, &done);
            if (hr < 0)
                return hr;
            if (done)
                return S_OK;
            if (hr == S_OK)
                break;
        }
        // The first source that remains a constant sets constPos, replacing a value made stale by
        // a source swap or a load.
        if (in->src[k].kind == EU_KIND_CONST && !accepted) {
            accepted = true;
            in->constPos = static_cast<LONG>(k);
        }
    }
    return S_OK;
}

HRESULT Legalizer::run()
{
    ScConstLoadCache *cache = &ctx->work->constLoads;
    cache->entries = nullptr;
    cache->capacity = 0;
    void *mem = nullptr;
    if (scAlloc(&mem, SC_CONST_LOAD_GROWTH * sizeof(ScConstLoadEntry), ctx) != S_OK)
        return E_OUTOFMEMORY;
    cache->entries = static_cast<ScConstLoadEntry *>(mem);
    cache->capacity = SC_CONST_LOAD_GROWTH;
    HRESULT hr = S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount && hr >= 0; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        scEachValidBlock(f, [&](ULONG, ScBlock &b) {
            // The callback has no way to end the iteration, so after a failure the remaining
            // blocks return here at once.
            if (hr < 0 || (b.flags & SC_BLOCK_REMOVED) || b.firstEu == nullptr)
                return;
            // Reuse never crosses a block: the finished block's loads go.
            scConstLoadCacheClear(cache);
            // The end and the next instruction are read before any rewriting. Loads go in front of
            // the current instruction, so the walk does not visit them, and stopping at end keeps
            // it inside the block.
            EuInstr *end = b.lastEu;
            for (EuInstr *in = b.firstEu; in != nullptr && hr >= 0;) {
                EuInstr *next = in == end ? nullptr : in->next;
                hr = instruction(f, b, in);
                in = next;
            }
        });
    }
    // Failures inside the loop also arrive here, so the entries are released on both outcomes and
    // no stale pointer stays in ctx->work.
    scFreeTyped(&cache->entries, ctx->options);
    cache->capacity = 0;
    scConstLoadCacheClear(cache);
    return hr;
}

} // namespace

ULONG scUseImmediateForm(ULONG k, ScContext *ctx, EuInstr *in)
{
    // The value lies in the source's reg field and must fit in 16 bits: 0xFFFF passes, while
    // 0x3F800000, the bits of 1.0f, is refused and gets a move of its own.
    if (!(in->opcode & EU_OP_HAS_IMMEDIATE_FORM) || in->src[k].reg > 0xFFFF)
        return 0;
    if (k == 0) {
        if (in->src[0].modifier != 0 || ordered(in->opcode))
            return 0;
        const EuSource imm = in->src[0];
        in->src[0] = in->src[1];
        if (scIsGeometry(ctx)) {
            // In vector code the source moved to position 0 needs a swizzle slot for that
            // position. If none is to be had, the swap is undone from the saved copy.
            const LONG slot = scGetSwizzleSlot(ctx, in, 0, 1);
            if (slot < 0) {
                in->src[1] = in->src[0];
                in->src[0] = imm;
                return 0;
            }
            in->src[0].swizzleSlot = slot;
        }
        in->src[1] = imm;
        in->src[1].kind = EU_KIND_IMMEDIATE;
    } else if (k != 1) {
        return 0;
    }
    for (const ImmediateForm &f : kForms)
        if (f.op == in->opcode) {
            in->opcode = f.form;
            return 1;
        }
    return 0;
}

// Follows the bucket's chain, linked by entry index, to a load of the same register and kind in
// the same block and function. On a match only the register and kind of the source change, so its
// modifier and selectors still apply.
ULONG scReuseLoadedConstant(EuInstr *in, ScContext *ctx, ULONG k)
{
    const ScConstLoadCache *t = &ctx->work->constLoads;
    EuSource &s = in->src[k];
    ULONG steps = 0;
    for (LONG e = t->buckets[s.reg % SC_CONST_LOAD_BUCKETS]; e >= 0 && static_cast<ULONG>(e) < t->count;
         e = t->entries[e].next) {
        // A chain cannot be longer than the number of entries, so this ends the walk if the links
        // form a loop.
        if (++steps > t->count)
            break;
        const ScConstLoadEntry &x = t->entries[e];
        if (!x.valid || x.srcReg != s.reg || x.srcKind != s.kind || x.instr == nullptr ||
            x.instr->block != in->block || x.instr->function != in->function)
            continue;
        // The kind is about to be overwritten, yet the constPos update below depends on the old
        // one.
        const bool wasConst = s.kind == EU_KIND_CONST;
        s.reg = x.dstReg;
        s.kind = x.dstKind;
        if (!scIsGeometry(ctx) && wasConst && static_cast<ULONG>(in->constPos) == k)
            moveConstSrc(in);
        return 1;
    }
    return 0;
}

HRESULT scLegalizeOperands(ScContext *ctx)
{
    if (ctx == nullptr || ctx->work == nullptr)
        return E_INVALIDARG;
    Legalizer l(ctx);
    const HRESULT hr = l.run();
    // Success, E_NOTIMPL and E_FAIL pass through unchanged; any other failure reaches the caller
    // as E_OUTOFMEMORY.
    return hr == E_NOTIMPL || hr == E_FAIL || hr >= 0 ? hr : E_OUTOFMEMORY;
}
