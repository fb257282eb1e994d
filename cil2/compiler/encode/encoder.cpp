// The encoder: one 64-bit machine word per instruction of the main
// function's list, group alignment, branch offsets and the side tables the
// variant patcher reads.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/web_index.h"
#include "compiler/isel/isel.h"

namespace
{

// A field of the word: value must fit width bits, or the instruction cannot
// be encoded (never a truncated field).
bool putField(ULONGLONG *word, ULONG bit, ULONG width, ULONGLONG value)
{
    // A shift by 64 is undefined, so a full-width field gets its mask directly. With width 2 the
    // mask is 3: a value of 4 is refused and the word stays untouched.
    const ULONGLONG mask = (width >= 64 ? ~0ull : ((1ull << width) - 1));
    if (value & ~mask)
        return false;
    *word = (*word & ~(mask << bit)) | (value << bit);
    return true;
}
// A field whose value the word takes only in part by design (selector
// patterns split over two places, flag words): the low width bits.
void putBits(ULONGLONG *word, ULONG bit, ULONG width, ULONGLONG value)
{
    // The width must stay below 64, since this shift has no guard for a full word.
    const ULONGLONG mask = (1ull << width) - 1;
    *word = (*word & ~(mask << bit)) | ((value & mask) << bit);
}

bool inRange(ULONG low, ULONG first, ULONG last)
{
    return low >= first && low <= last;
}

// Scalar operations whose destination shift is encoded.
bool hasShiftField(ULONG low)
{
    return low <= 0x200 || inRange(low, 0x800, 0x808) || inRange(low, 0x1320, 0x1327) || low == 0x132A;
}

// Scalar operations that take no repeat count.
bool skipsRepeat(ULONG opcode)
{
    // Most entries compare the low part of the opcode; the one full constant compares all of it.
    const ULONG low = EU_OP_LOW(opcode);
    return inRange(low, 0x1F00, 0x1F7F) || low == 0x1034 || low == 0x1FA0 || low == 0x1FB0 ||
           opcode == 0x80021FC0u || inRange(low, 0x1039, 0x103B) || inRange(low, 0x1800, 0x1D00) ||
           low == 0x102D || low == 0x102E;
}

// Where an operand ended up in hardware. The file goes into a two-bit field beside the register
// index, and file 3 is the one that needs the constant address handling.
struct Mapped {
    ULONG file;
    ULONG index;
    ULONG extra; // constant address bits below the register (scalar mode)
};

// Encodes one program per object: run walks the main list, align may put NOPs before a group, and
// encode builds each word. Branch offsets wait until every position is known. The options and the
// context are borrowed.
class Encoder
{
  public:
    Encoder(ScOptions *options, ScContext *context)
        : opt(options), ctx(context), vector(scIsGeometry(context)),
          chip300((options->chipFeatures & 0x300u) != 0)
    {
    }
    HRESULT run();

  private:
    HRESULT align(EuInstr **node, ULONG counter);
    HRESULT encode(EuInstr *in);
    HRESULT mapOperand(LONG kind, ULONG value, const EuInstr *in, ULONG read, Mapped *out);
    HRESULT source0(EuInstr *in, ULONGLONG *w);
    HRESULT source1(EuInstr *in, ULONGLONG *w);
    HRESULT source2(EuInstr *in, ULONGLONG *w);
    HRESULT destination(EuInstr *in, ULONGLONG *w);
    HRESULT constAddress(ULONG k, const EuInstr *in, const Mapped &m, ULONGLONG *w);
    HRESULT sourceIndex(ULONG k, EuInstr *in, const Mapped &m, ULONG index, ULONGLONG *w);
    HRESULT mapSource(ULONG k, EuInstr *in, ULONG value, Mapped *m, ULONG *index);
    HRESULT immediate1(EuInstr *in, ULONGLONG *w);
    HRESULT literalUse(EuInstr *in, ULONG *value);
    const ScConstBank *driverBlock() const;
    HRESULT resolveOne(ScFunction *f, EuInstr *in);
    HRESULT texture(EuInstr *in, ULONGLONG *w);
    void rotateSources(EuInstr *in, ULONGLONG *w);
    HRESULT resolveBranches();
    HRESULT addRelocation(ULONG position, ULONG target, bool whole);

    ScOptions *opt;
    ScContext *ctx;
    bool vector;
    bool chip300;
    // Position of the instruction being encoded. It advances at the end of encode, so the operand
    // methods can use it as the current position.
    ULONG counter = 0;
    // Lets resolveBranches return at once when no encoded instruction has a target.
    ULONG branches = 0;
    // The instruction encoded last; its word is finished except for the group bit, which the next
    // instruction may clear.
    EuInstr *prev = nullptr;
};

HRESULT Encoder::mapOperand(LONG kind, ULONG value, const EuInstr *in, ULONG read, Mapped *out)
{
    // A temporary or predicate without a colour has no hardware register:
    // refused rather than encoded as register 0. The sources of a branch that
    // always or never jumps are dummies that nothing defines and the branch
    // does not read.
    ULONG colour = 0;
    // Only reads count as dummies, and only for condition codes 0 and 7; the other branches need
    // coloured sources.
    const bool dummy =
        read && inRange(EU_OP_LOW(in->opcode), 0x1800, 0x1BFF) && (in->condCode == 7 || in->condCode == 0);
    if (kind == EU_KIND_GENERAL && !dummy && !scOperandDefinitionColor(ctx, kind, value, in, read, &colour) &&
        !(in->opcode == EU_ITMS && !vector))
        return E_NOTIMPL;
    // The default predicate of the current mode is accepted without a colour, so no definition has
    // to exist for it.
    if (kind == EU_KIND_PREDICATE && value != (vector ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR) &&
        !scOperandDefinitionColor(ctx, kind, value, in, read, &colour))
        return E_NOTIMPL;
    ScHwOperand hw{};
    if (scMapSourceOperand(ctx, kind, value, in, read, &hw) == 0)
        return E_NOTIMPL;
    out->file = hw.kind;
    out->extra = 0;
    // Scalar indices count components, with the component in the low two bits: register base 8 and
    // component 2 give index 10.
    if (kind == EU_KIND_GENERAL && !vector)
        out->index = (hw.reg & ~3u) | (hw.component & 3);
    else
        out->index = hw.reg;
    if (hw.kind == 3 && !vector)
        out->extra = hw.component;
    return S_OK;
}

// Index bits 6-7 of a constant (vector mode) share bits 45-46 with the
// destination index, which must then be below 64.
HRESULT Encoder::constAddress(ULONG k, const EuInstr *in, const Mapped &m, ULONGLONG *w)
{
    if (m.file != 3)
        return S_OK;
    if (!vector) {
        // A scalar word has one constant address field, and constPos names the source that owns
        // it. The other sources leave the field alone.
        if (static_cast<ULONG>(in->constPos) != k)
            return S_OK;
        static const ULONG keep[3] = {0xB, 7, 3};
        static const ULONG tag[3] = {4, 8, 0xC};
        // The tag marks which source the address belongs to, and the mask clears the bits it takes
        // over. An extra of 2 becomes 6 for source 0, 0xA for source 1 and 0xE for source 2.
        putBits(w, 20, 4, (m.extra & keep[k]) | tag[k]);
        // Bits 45-46 are the top of the destination index, so a constant in source 0 needs a
        // destination index below 64. scPlaceConstantSources arranges this before encoding starts.
        if (k == 0 && ((*w >> 45) & 3) != 0)
            return E_NOTIMPL;
        return S_OK;
    }
    // These chips do not lend bits 45-46 to constants, which leaves the six bits of the source
    // field.
    if (chip300)
        return m.index > 63 ? E_NOTIMPL : S_OK;
    // Constant 70 stores 6 in the source field and 1 here. Nonzero bits already left by the
    // destination or an earlier constant must equal this constant's upper bits, or one of the two
    // would be changed.
    if (((*w >> 45) & 3) != 0 && (m.index >> 6) != ((*w >> 45) & 3))
        return E_NOTIMPL;
    putBits(w, 45, 2, m.index >> 6);
    return S_OK;
}

// Register index of source k: 8 bits in scalar mode; 6 in vector mode,
// where constants carry two more bits beside the destination.
HRESULT Encoder::sourceIndex(ULONG k, EuInstr *in, const Mapped &m, ULONG index, ULONGLONG *w)
{
    static const ULONG at[3] = {0, 10, 31};
    const ULONG width = vector ? 6 : 8;
    // A vector constant may need eight bits although its field has six: the field takes the low
    // six and constAddress places the other two.
    const ULONG limit = vector && m.file == 3 ? 8 : width;
    if ((index >> limit) != 0)
        return E_NOTIMPL;
    // The field crosses from the low 32-bit half into the high one, so bit 0 goes to bit 31 and
    // the rest starts at bit 32.
    if (k == 2) {
        putBits(w, 31, 1, index);
        putBits(w, 32, width - 1, index >> 1);
    } else {
        putBits(w, at[k], width, index);
    }
    return constAddress(k, in, m, w);
}

HRESULT Encoder::mapSource(ULONG k, EuInstr *in, ULONG value, Mapped *m, ULONG *index)
{
    EuSource &s = in->src[k];
    HRESULT hr = mapOperand(s.kind, value, in, 1, m);
    if (hr < 0)
        return hr;
    *index = m->index;
    // The offset moves the component and wraps inside the same register: index 10 with offset 3
    // becomes 9, not 13.
    if (s.compOffset != 0)
        *index = (*index & ~3u) | (((*index & 3) + s.compOffset) & 3);
    return S_OK;
}

// Must run before the sources: constAddress reads the destination's upper index bits from the word
// to find conflicts.
HRESULT Encoder::destination(EuInstr *in, ULONGLONG *w)
{
    const ULONG op = in->opcode;
    const ULONG low = EU_OP_LOW(op);
    if (!(op & EU_OP_WRITES_DEST) && op != EU_ITMS)
        return S_OK;
    Mapped m{};
    HRESULT hr = mapOperand(in->dst.kind, in->dst.reg, in, 0, &m);
    if (hr < 0)
        return hr;
    // Checked fields: a register or file number that does not fit stops the encoding instead of
    // naming another register.
    if (!putField(w, 39, 8, m.index) || !putField(w, 47, 2, m.file))
        return E_NOTIMPL;
    if (in->dst.resultModifier & 1)
        *w |= 1ull << 30;
    const bool tex = (op & EU_OP_TEXTURE_UNIT) != 0;
    if (!vector) {
        if (hasShiftField(low) && !putField(w, 55, 2, in->dst.shift))
            return E_NOTIMPL;
        // In these operations the write mask replaces the file number just stored at bits 47-48. A
        // mask of 0xD puts 1 there and 3 at bits 61-62.
        if (inRange(low, 0x1039, 0x103B)) {
            putBits(w, 47, 2, in->dst.writeMask);
            putBits(w, 61, 2, in->dst.writeMask >> 2);
        }
        if (low == 0x1034)
            putBits(w, 47, 2, in->texWord >> 25);
        if (tex)
            putBits(w, 55, 1, in->flags2 >> 20);
    } else {
        // BLR and JUMP store an empty mask, and a texture operation takes its mask from the
        // texture word instead of the destination.
        const ULONG mask = (op == EU_BLR || op == EU_JUMP) ? 0 : in->dst.writeMask;
        putBits(w, 57, 4, tex ? in->texWord >> 25 : mask);
    }
    const bool texFlag =
        vector ? inRange(low, 0x1039, 0x103B) : (low == 0x1034 || inRange(low, 0x1039, 0x103B));
    if (texFlag)
        putBits(w, 26, 1, in->flags2 >> 12);
    return S_OK;
}

HRESULT Encoder::source0(EuInstr *in, ULONGLONG *w)
{
    const ULONG op = in->opcode;
    const ULONG low = EU_OP_LOW(op);
    EuSource &s = in->src[0];
    if (op & EU_OP_INLINE_SRC0) {
        // Immediate source 0: the whole low word. A literal-table register
        // gives the value of the component it selects and joins its use list.
        ULONG value = s.reg;
        if (s.kind == EU_KIND_PATCH) {
            HRESULT hr = literalUse(in, &value);
            if (hr < 0)
                return hr;
        }
        // The immediate covers bits 0-31 and so replaces the lowest opcode bit that encode had put
        // at bit 31. The next line does the same to opcode bit 1.
        putBits(w, 0, 32, value);
        putBits(w, 32, 1, (op == EU_JUMP && (in->flags2 & EU_F2_BRANCH_TO_JUMP)) ? 1 : 0);
        // A jump whose immediate is still 0 marks an end of the main code. The last such jump sets
        // mainEndWord, while the first one keeps entryPosition.
        if (op == EU_JUMP && s.reg == 0) {
            ctx->mainEndWord = counter;
            if (ctx->encodeTables.entryPosition == SC_ENTRY_UNSET)
                ctx->encodeTables.entryPosition = static_cast<LONG>(counter);
        }
        if (vector && op == EU_MOVIMM)
            putBits(w, 57, 4, in->dst.writeMask);
        if (op == EU_NOP && (in->flags & EU_F_PAD_CHAIN))
            *w |= 1ull << 34;
        return S_OK;
    }
    if (!(op & EU_OP_HAS_SRC0))
        return S_OK;
    ULONG value = s.reg;
    ULONG advance = 0;
    if (!vector && s.kind == EU_KIND_GENERAL && (inRange(low, 0x1F00, 0x1F7F) || low == 0x1034)) {
        // Texture coordinates: the first component the fetch reads.
        const ULONG reads = (in->flags & EU_F_TEX_READ_MASK) >> 16;
        // The colour lookup must ask about a component that is really read. With a read mask of
        // 0100, advance is 2 and value 12 is looked up as 14. The zero test is needed because the
        // builtin is undefined for 0.
        advance = reads != 0 ? static_cast<ULONG>(__builtin_ctz(reads)) : 0;
        value = (value & ~3u) | (((value & 3) + advance) & 3);
    }
    Mapped m{};
    ULONG index = 0;
    HRESULT hr = mapSource(0, in, value, &m, &index);
    if (hr < 0)
        return hr;
    // Steps back to the first component of the coordinates after the lookup: a mapped index of 22
    // with advance 2 becomes 20.
    if (advance != 0)
        index = (index & ~3u) | (((index & 3) - advance) & 3);
    if (vector && (op == EU_FMOVL || (op == EU_FMOV && m.file == 2 && index > 63))) {
        // The long move holds the full 8-bit index and no selector pattern:
        // a constant above register 63 on chips that keep bits 45-46 for
        // the destination, or a temporary past the 6-bit field.
        if (op == EU_FMOV) {
            // encode has already written the short move's opcode bits, so the instruction and all
            // three opcode fields in the word have to change together.
            in->opcode = EU_FMOVL;
            putBits(w, 31, 1, EU_FMOVL);
            putBits(w, 32, 7, EU_FMOVL >> 1);
            putBits(w, 49, 5, EU_FMOVL >> 8);
        }
        if (!putField(w, 0, 8, index))
            return E_NOTIMPL;
    } else {
        hr = sourceIndex(0, in, m, index, w);
        if (hr < 0)
            return hr;
        if (vector) {
            // The six-bit index leaves bits 6-7 free for the lower half of the selector; the upper
            // half sits at bits 55-56. Slot 11 is stored as 3 and 2.
            putBits(w, 6, 2, static_cast<ULONG>(s.swizzleSlot));
            putBits(w, 55, 2, static_cast<ULONG>(s.swizzleSlot) >> 2);
        }
    }
    putBits(w, 8, 2, m.file);
    putBits(w, 24, 2, s.modifier);
    return S_OK;
}

// The loads of one literal-table register, per component in code order:
// one list in scalar mode, the selected component (every component of the
// record for a whole load) in vector mode.
HRESULT Encoder::literalUse(EuInstr *in, ULONG *value)
{
    const EuSource &s = in->src[0];
    // Without a literal table, or with a register past its end, there is no value to encode and
    // the instruction fails.
    if (ctx->literals == nullptr || s.reg >= ctx->literalCount)
        return E_FAIL;
    ScLiteral &lit = ctx->literals[s.reg];
    const ULONG sel = s.swizzle[0] & 3u;
    *value = lit.values[sel];
    // Scalar mode keeps everything on list 0. In vector mode a whole record with mask 0111 joins
    // three lists, and any other load joins the one list it selects.
    const ULONG comps = !vector ? 1u : lit.whole == 1 ? lit.mask & 15u : 1u << sel;
    // An instruction on several lists has one link: the lists must agree.
    EuInstr *last = nullptr;
    bool first = true;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(comps & (1u << c)))
            continue;
        // Appending rewrites the link of each list's tail. If x ended at A and y went from A to B,
        // a load of both would overwrite A's link to B and lose B from y. An empty list beside a
        // filled one is refused too.
        if (!first && lit.lastUse[c] != last)
            return E_FAIL;
        last = lit.lastUse[c];
        first = false;
    }
    // Clears a link left from before, since the newest load ends its lists.
    in->chainNext = nullptr;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(comps & (1u << c)))
            continue;
        if (lit.lastUse[c] != nullptr)
            lit.lastUse[c]->chainNext = in;
        else
            lit.uses[c] = in;
        lit.lastUse[c] = in;
    }
    return S_OK;
}

HRESULT Encoder::source1(EuInstr *in, ULONGLONG *w)
{
    const ULONG op = in->opcode;
    EuSource &s = in->src[1];
    // An inline source 1 occupies the bits of the register form's index, selector and file, so the
    // two forms exclude each other.
    if (op & EU_OP_INLINE_SRC1)
        return immediate1(in, w);
    if (!(op & EU_OP_HAS_SRC1))
        return S_OK;
    Mapped m{};
    ULONG index = 0;
    HRESULT hr = mapSource(1, in, s.reg, &m, &index);
    if (hr >= 0)
        hr = sourceIndex(1, in, m, index, w);
    if (hr < 0)
        return hr;
    // Only the six-bit vector index leaves room for a selector half at bits 16-17; the other half
    // goes to bits 61-62.
    if (vector) {
        putBits(w, 16, 2, static_cast<ULONG>(s.swizzleSlot));
        putBits(w, 61, 2, static_cast<ULONG>(s.swizzleSlot) >> 2);
    }
    putBits(w, 18, 2, m.file);
    putBits(w, 26, 2, s.modifier);
    return S_OK;
}

// The 16-bit immediate of source 1. An address setter's value 0x10000-0x10FFF
// is relative to the driver-constant block's constant buffer.
HRESULT Encoder::immediate1(EuInstr *in, ULONGLONG *w)
{
    ULONG value = in->src[1].reg;
    if (in->opcode == EU_SETA) {
        putBits(w, 27, 1, in->flags >> 21);
        putBits(w, 26, 1, in->flags >> 22);
        // With buffer 3, flag bits 0 and 2 both set there and a firstRegister of 1, the value
        // 0x10020 is cut to 0x20, moved by 1024 to 0x420, and becomes 0x3420 once the buffer
        // number is added at bit 12.
        if (!(in->flags & (EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) && (value & ~0xFFFu) == 0x10000u) {
            value &= 0xFFFFu;
            const ScConstBank *block = driverBlock();
            const ULONG buffer = block != nullptr ? block->bankNumber : 0;
            // The buffer number must name a bank before the driver block itself; otherwise no
            // register offset is added.
            if (block != nullptr && buffer < SC_CONST_BANKS_SM4 - 1) {
                const ScConstBank &d = ctx->constBanks[buffer];
                if ((d.flags & 5) == 5)
                    value += static_cast<ULONG>(d.firstRegister) * 1024;
            }
            if ((value >> 16) != 0)
                return E_NOTIMPL;
            value |= (buffer & 0xF) << 12;
        }
    }
    // A signed integer form holds a value of -0x8000 to 0x7FFF in its low
    // 16 bits, which the unit reads as signed.
    const ULONG low = EU_OP_LOW(in->opcode);
    const bool sign = (in->flags & EU_F_SIGNED) && inRange(low, 0x900, 0x12C0) && in->opcode != EU_SETA;
    // A wider value passes only if bits 15-31 are all ones: -5 is stored as 0xFFFB, while
    // 0xFFFF0000 is refused.
    if ((value >> 16) != 0 && !(sign && (value >> 15) == 0x1FFFFu))
        return E_NOTIMPL;
    putBits(w, 10, 16, value);
    return S_OK;
}

const ScConstBank *Encoder::driverBlock() const
{
    // A shorter table has no driver block. immediate1 then uses buffer 0.
    if (ctx->constBanks == nullptr || ctx->constBankCount < SC_CONST_BANKS_SM4)
        return nullptr;
    return &ctx->constBanks[SC_CONST_BANKS_SM4 - 1];
}

HRESULT Encoder::source2(EuInstr *in, ULONGLONG *w)
{
    if (!euHasSrc2(in->opcode))
        return S_OK;
    EuSource &s = in->src[2];
    Mapped m{};
    ULONG index = 0;
    HRESULT hr = mapSource(2, in, s.reg, &m, &index);
    if (hr >= 0)
        hr = sourceIndex(2, in, m, index, w);
    if (hr < 0)
        return hr;
    // Source 2 has room for the low two selector bits alone, right above its six-bit index.
    if (vector)
        putBits(w, 37, 2, static_cast<ULONG>(s.swizzleSlot));
    putBits(w, 29, 2, m.file);
    // One modifier bit is encoded here, where the other two sources have two.
    if (s.modifier & 1)
        *w |= 1ull << 28;
    return S_OK;
}

HRESULT Encoder::texture(EuInstr *in, ULONGLONG *w)
{
    const ULONG r = in->texWord;
    ScEncodeTables &t = ctx->encodeTables;
    ++t.textureCount;
    if (in->opcode == 0x80131F40u)
        ++t.textureLoadCount;
    // This query stores just two fields of the texture word, and its resource is not entered in
    // resourceMask.
    if (in->opcode == EU_RESINFO) {
        putBits(w, 22, 7, r >> 12);
        putBits(w, 10, 4, r);
        return S_OK;
    }
    const ULONG resource = (r >> 12) & 0x7F;
    // Each mask element covers 32 resources: resource 37 sets bit 5 of element 1.
    t.resourceMask[resource >> 5] |= 1u << (resource & 31);
    putBits(w, 10, 4, r);
    putBits(w, 14, 4, r >> 4);
    putBits(w, 18, 4, r >> 8);
    putBits(w, 22, 7, r >> 12);
    putBits(w, 29, 3, r >> 19);
    putBits(w, 32, 1, r >> 22);
    putBits(w, 33, 1, r >> 23);
    if (vector) {
        putBits(w, 57, 4, r >> 25);
    } else {
        // The four bits are split as in destination and written after it, so they replace the file
        // number at bits 47-48.
        putBits(w, 47, 2, r >> 25);
        putBits(w, 61, 2, r >> 27);
    }
    return S_OK;
}

// The multi-word texture forms take over the words before them, rotating
// the source-0 fields.
void Encoder::rotateSources(EuInstr *in, ULONGLONG *w)
{
    // The part that rotates: index and file of source 0, and in vector mode also the upper
    // selector bits at 55-56.
    const ULONGLONG src0 = vector ? (0x3FFull | (3ull << 55)) : 0x3FFull;
    const ULONGLONG clear54 = 1ull << 54;
    const ULONGLONG clear55 = vector ? 0 : (1ull << 55);
    // Bits 54 and 63 belong to the place in the program rather than to the operation, so an
    // earlier word keeps its own when it takes over other contents.
    auto keepOwn = [&](ULONGLONG old, ULONGLONG mine) {
        const ULONGLONG own = (1ull << 54) | (1ull << 63);
        return (mine & ~own) | (old & own);
    };
    const bool f11 = (in->flags2 & EU_F2_TEX_FLAG11) != 0;
    const bool f21 = (in->flags2 & EU_F2_TEX_FLAG21) != 0;
    // The three-word form works on two words already stored. With source 0 fields A, B and C in
    // program order, the words end up holding C, A and B, and the first two also take the texture
    // operation's other fields.
    if (in->opcode == 0x80131F30u) {
        EuInstr *one = in->prev;
        EuInstr *two = one != nullptr ? one->prev : nullptr;
        if (two == nullptr)
            return;
        // Both old words are saved first, because each is overwritten before its source 0 is used
        // again.
        const ULONGLONG oldOne = one->code, oldTwo = two->code;
        two->code = keepOwn(oldTwo, *w);
        ULONGLONG mid = (*w & ~src0) | (oldTwo & src0);
        mid &= ~clear54;
        if (!vector && !f11)
            mid &= ~clear55;
        else if (!vector)
            mid = (mid & ~clear55) | (*w & clear55);
        one->code = mid;
        *w = (*w & ~src0) | (oldOne & src0);
        *w &= ~(clear54 | clear55);
        return;
    }
    const ULONG op = in->opcode;
    const bool single =
        (!vector && f21) ||
        (f11 && (op == 0x80131F10u || op == 0x80131F20u || op == 0x80131F50u || op == 0x80131F60u));
    if (!single || in->prev == nullptr)
        return;
    // The two-word form swaps source 0 with the word before, which becomes the texture word.
    EuInstr *one = in->prev;
    const ULONGLONG oldOne = one->code;
    one->code = keepOwn(oldOne, *w);
    *w = (*w & ~src0) | (oldOne & src0);
    *w &= ~clear54;
    if (!vector && !f11 && !f21)
        *w &= ~clear55;
}

HRESULT Encoder::encode(EuInstr *in)
{
    in->position = counter;
    in->codeIndex = counter;
    // Links an input component to its reader; the position has to fit 16 bits, and slot and
    // component are checked before they index the table.
    if (in->outSlot >= 0 && in->outComponent >= 0) {
        if (counter > 0xFFFF)
            return E_NOTIMPL;
        // The input component's move index names the instruction that reads it.
        if (in->outSlot >= static_cast<LONG>(SC_INPUT_SLOTS) || in->outComponent > 3)
            return E_FAIL;
        if (ScIoSlot *slot = ctx->inputs.slots[in->outSlot])
            slot->c[in->outComponent].moveIndex = static_cast<LONG>(counter);
    }
    const ULONG op = in->opcode;
    const ULONG low = EU_OP_LOW(op);
    ULONGLONG w = 0;
    // The opcode is spread over three places: bit 0 at 31, bits 1-7 at 32-38 and bits 8-12 at
    // 49-53. It goes in first because some operand forms below reuse part of these bits.
    putBits(&w, 31, 1, op);
    putBits(&w, 32, 7, op >> 1);
    putBits(&w, 49, 5, op >> 8);
    const bool grouped = (in->flags & EU_F_CHAIN_HEAD) != 0;
    if (grouped)
        w |= 1ull << 63;
    // The group bit is withdrawn from the previous word when this instruction heads no group or
    // heads one with followers. It survives there if this one is a head with a chainCount of 0.
    if (prev != nullptr && (!grouped || in->chainCount != 0))
        prev->code &= ~(1ull << 63);
    if (in->flags & EU_F_HIGH22)
        w |= 1ull << 54;
    if (in->flags & EU_F_INDEXED)
        w |= 1ull << 28;

    HRESULT hr = destination(in, &w);
    if (hr >= 0)
        hr = source0(in, &w);
    if (hr >= 0)
        hr = source1(in, &w);
    if (hr >= 0)
        hr = source2(in, &w);
    if (hr < 0)
        return hr;
    if (in->guard.flags & EU_COND_ACTIVE) {
        Mapped m{};
        // A guard flagged as a hardware number is mapped under its own kind, so the colour check
        // for predicates does not apply to it.
        hr = mapOperand((in->guard.flags & EU_COND_HW_NUMBER) ? EU_KIND_HW_PREDICATE : EU_KIND_PREDICATE,
                        in->guard.reg, in, 1, &m);
        if (hr < 0)
            return hr;
        if (!putField(&w, 57, 3, m.index))
            return E_NOTIMPL;
        putBits(&w, 60, 1, in->guard.negate);
    }
    // Condition codes.
    const ULONG cc = static_cast<ULONG>(in->condCode);
    // These three operations keep the condition code at bits 31-33, over opcode bits written
    // earlier; branches keep it at bits 28-30.
    if (low == 0x818 || low == 0x920 || low == 0x1020) {
        putBits(&w, 31, 1, cc);
        putBits(&w, 32, 2, cc >> 1);
    } else if (inRange(low, 0x1800, 0x1BFF)) {
        putBits(&w, 28, 3, cc);
    }
    // A six-bit field split at the word's middle: an offset of 0x25 puts 1 at bit 31 and 0x12 at
    // bits 32-36.
    if (inRange(low, 0x103E, 0x1046)) {
        putBits(&w, 31, 1, in->memOffset);
        putBits(&w, 32, 5, in->memOffset >> 1);
    } else if (inRange(low, 0xA00, 0xBC0) || inRange(low, 0x1100, 0x12C0)) {
        putBits(&w, 31, 1, in->intField);
        putBits(&w, 32, 5, in->intField >> 1);
    }
    // A repeat count above 3 is refused, since a shortened count would run the instruction a
    // different number of times.
    if (!vector && !skipsRepeat(op) && !putField(&w, 61, 2, in->runCount))
        return E_NOTIMPL;
    if ((inRange(low, 0x900, 0x12C0) || low == 0x1328 || low == 0x1329) && (in->flags & EU_F_SIGNED))
        w |= 1ull << 29;
    // Comes after the operands because the texture fields replace some of their bits, and the
    // rotation needs the finished word.
    if (op & EU_OP_TEXTURE_UNIT) {
        hr = texture(in, &w);
        if (hr < 0)
            return hr;
        rotateSources(in, &w);
    }
    in->code = w;
    if (in->target != nullptr || in->targetBlock >= 0)
        ++branches;
    ++counter;
    prev = in;
    return S_OK;
}

// Group alignment: a group that would straddle a four-slot boundary starts
// on the next one, behind NOPs.
HRESULT Encoder::align(EuInstr **node, ULONG at)
{
    EuInstr *in = *node;
    if (!(opt->optH & SC_OPT_H_ALIGN_GROUPS) || !(in->flags & EU_F_CHAIN_HEAD) || in->chainCount == 0)
        return S_OK;
    // Slots left before the next multiple of four. At position 6, d is 2: a chainCount of 1 fills
    // slots 6 and 7 and fits, while 2 would reach slot 8 and gets two NOPs.
    const ULONG d = (4 - (at & 3)) & 3;
    if (d == 0 || static_cast<ULONG>(in->chainCount) < d)
        return S_OK;
    EuInstr *before = in->prev;
    ULONG padFlag = 0;
    if (before != nullptr && before->opcode == EU_NOP) {
        const ULONG count = before->src[0].reg;
        if (count != 0) {
            // A NOP with a count in front gives up the slots now filled by padding, down to 0. Its
            // word is already encoded, so the count is patched there as well.
            before->src[0].reg = count > d ? count - d : 0;
            putBits(&before->code, 0, 8, before->src[0].reg);
        }
        padFlag = before->flags & EU_F_PAD_CHAIN;
    }
    EuInstr *first = nullptr;
    for (ULONG i = 0; i < d; ++i) {
        EuInstr *slot = in;
        HRESULT hr = scInsertEuInstr(&slot, 1, ctx, nullptr);
        if (hr < 0)
            return hr;
        slot->opcode = EU_NOP;
        slot->flags |= padFlag;
        slot->src[0].kind = EU_KIND_IMMEDIATE;
        slot->src[0].reg = 0;
        if (first == nullptr)
            first = slot;
        // The block's and the function's first instruction, and the
        // branches aimed at the group, move to the first NOP.
        if (ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(in->function))) {
            // Holds for the first NOP at most: once firstEu points to it, the later rounds no
            // longer match.
            if (ScBlock *b = scValidBlock(f, in->block); b != nullptr && b->firstEu == in) {
                scRetargetFirstInstr(ctx, f, b, in, slot);
                b->firstEu = slot;
            }
            if (f->firstEu == in)
                f->firstEu = slot;
        }
    }
    *node = first;
    return S_OK;
}

HRESULT Encoder::addRelocation(ULONG position, ULONG target, bool whole)
{
    // Entries are pairs of words. Pointer and capacity are copied back only after the array has
    // grown, so a failed allocation leaves the old table in use.
    if (ctx->relocCount == ctx->relocCapacity) {
        void *a = ctx->relocs;
        ULONG cap = ctx->relocCapacity;
        if (scGrowArray(2 * sizeof(ULONG), 10, ctx, &a, &cap) != S_OK)
            return E_OUTOFMEMORY;
        ctx->relocs = static_cast<ULONG *>(a);
        ctx->relocCapacity = cap;
    }
    // Bit 31 of the second word carries the whole-word mark, so the target has to stay clear of
    // it.
    if ((position >> 31) != 0 || (target >> 30) != 0)
        return E_NOTIMPL;
    ULONG *e = ctx->relocs + 2 * ctx->relocCount++;
    e[0] = position;
    e[1] = target | (whole ? 0x80000000u : 0);
    return S_OK;
}

// The first instruction of block index, or, for a block left empty, of the
// next block of the function that has one (never a null target).
EuInstr *firstFrom(ScFunction *f, LONG index)
{
    for (LONG b = index; b >= 0 && static_cast<ULONG>(b) < f->blockCapacity; ++b) {
        const ScBlock &blk = f->blocks[b];
        // An invalid block ends the search from index 2 on; blocks 0 and 1 are stepped over when
        // invalid.
        if (!(blk.flags & SC_BLOCK_VALID) && b >= 2)
            break;
        if ((blk.flags & SC_BLOCK_VALID) && !(blk.flags & SC_BLOCK_REMOVED) && blk.firstEu != nullptr)
            return blk.firstEu;
    }
    return nullptr;
}

HRESULT Encoder::resolveOne(ScFunction *f, EuInstr *in)
{
    EuInstr *target = in->target;
    bool whole = false;
    // A target block takes precedence over the stored instruction. For calls the number names a
    // function, for everything else a block of f.
    if (in->targetBlock >= 0) {
        const LONG kind = in->flowRole;
        if (kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND) {
            ScFunction *callee = scFunctionAt(ctx, static_cast<ULONG>(in->targetBlock));
            target = callee != nullptr ? callee->firstEu : nullptr;
        } else if (scValidBlock(f, in->targetBlock) != nullptr) {
            target = firstFrom(f, in->targetBlock);
        } else if (in->target != nullptr && scValidBlock(f, in->target->block) != nullptr) {
            target = firstFrom(f, in->target->block);
        }
        whole = in->opcode == EU_JUMP;
    }
    // An unresolved target is an error, so no branch goes out with an offset that was not filled
    // in.
    if (target == nullptr)
        return E_FAIL;
    // Offsets are counted in instructions from the branch itself: from position 10 to 4 is -6.
    // Both positions must be final, which is why this waits for the full pass.
    const LONG offset = static_cast<LONG>(target->position) - static_cast<LONG>(in->position);
    if (whole) {
        putBits(&in->code, 0, 32, static_cast<ULONG>(offset));
    } else {
        // 18-bit signed offset: bit 0 at bit 31, bits 1-17 at 32-48.
        if (offset < -(1 << 17) || offset > (1 << 17) - 1)
            return E_NOTIMPL;
        // An offset of -6 becomes 0x3FFFA: 0 at bit 31 and 0x1FFFD at bits 32-48.
        const ULONG field = static_cast<ULONG>(offset) & 0x3FFFFu;
        putBits(&in->code, 31, 1, field);
        putBits(&in->code, 32, 17, field >> 1);
    }
    return addRelocation(in->position, target->position, whole);
}

HRESULT Encoder::resolveBranches()
{
    if (branches == 0)
        return S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        HRESULT hr = S_OK;
        scEachValidBlock(f, [&](ULONG, ScBlock &b) {
            // The block walk is not stopped by a failure, so each further call returns at once and
            // the first error is kept.
            if (hr < 0 || (b.flags & SC_BLOCK_REMOVED) || b.firstEu == nullptr)
                return;
            for (EuInstr *in = b.firstEu; in != nullptr && hr >= 0; in = in->next) {
                if (in->target != nullptr || in->targetBlock >= 0)
                    hr = resolveOne(f, in);
                // The instruction list may run on past the block, so the last instruction ends the
                // loop.
                if (in == b.lastEu)
                    break;
            }
        });
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT Encoder::run()
{
    ScFunction *main = scFunctionAt(ctx, 0);
    if (main == nullptr)
        return E_FAIL;
    ScEncodeTables &t = ctx->encodeTables;
    t.instructionCount = 0;
    t.entryPosition = SC_ENTRY_UNSET;
    t.textureCount = t.textureLoadCount = 0;
    for (ULONG &m : t.resourceMask)
        m = 0;
    t.passThrough = 0;
    ctx->relocCount = 0;
    // The use lists are rebuilt while encoding. Stale tails from an earlier run would otherwise be
    // linked to the new loads.
    for (ULONG r = 0; ctx->literals != nullptr && r < ctx->literalCount; ++r)
        for (ULONG c = 0; c < 4; ++c) {
            ctx->literals[r].uses[c] = ctx->literals[r].lastUse[c] = nullptr;
            ctx->literals[r].firstUse[c] = -1;
        }
    for (EuInstr *in = main->firstEu; in != nullptr; in = in->next) {
        // May replace in with the first NOP it inserted, so the padding is numbered and encoded
        // before the group. When the loop returns to the group's head, the counter is on a
        // boundary.
        HRESULT hr = align(&in, counter);
        if (hr < 0)
            return hr;
        hr = encode(in);
        if (hr < 0)
            return hr;
    }
    // Taken after the loop so that it includes the inserted NOPs.
    t.instructionCount = counter;
    HRESULT hr = resolveBranches();
    if (hr < 0)
        return hr;
    return S_OK;
}

} // namespace

HRESULT scEncodeEuInstr(ScOptions *options, ScContext *ctx)
{
    if (options == nullptr || ctx == nullptr || ctx->work == nullptr)
        return E_INVALIDARG;
    // Colour lookups through an index of the operands' webs: constant time
    // each, so encoding stays linear in the program.
    ScWebIndex index{};
    HRESULT hr = scBuildWebIndex(ctx, &index);
    if (hr < 0)
        return hr;
    // The index lives on this function's stack, so the pointer must be cleared before returning.
    ctx->work->webIndex = &index;
    hr = scPlaceConstantSources(ctx);
    Encoder e(options, ctx);
    // A failure up to here skips the encoding but still reaches the cleanup below.
    if (hr >= 0)
        hr = e.run();
    ctx->work->webIndex = nullptr;
    scFreeTyped(&index.entries, options);
    if (hr < 0)
        return hr;
    // Last step, as the side tables read the positions and use lists that a successful run leaves
    // behind.
    return scEncodeSideTables(options, ctx);
}
