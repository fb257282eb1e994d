// A text rendering of a compile's instruction lists.
#include "compiler/core/print.h"

#include "compiler/core/blocks.h"

// Appends at *at and moves it forward, cutting text that does not fit while keeping the result
// terminated. *at must be below size on entry. With size 4 and *at 0, "abcdef" leaves "abc" and
// *at 3, and further appends then add nothing.
void scTextAppend(char *buffer, ULONG size, ULONG *at, const char *text)
{
    if (size == 0)
        return;
    while (*text != '\0' && *at + 1 < size)
        buffer[(*at)++] = *text++;
    buffer[*at] = '\0';
}

void scTextNumber(char *buffer, ULONG size, ULONG *at, LONG value)
{
    char digits[12];
    ULONG n = 0;
    // Negating as unsigned gives the lowest LONG its magnitude, 2147483648, where signed negation
    // would overflow.
    ULONG v = value < 0 ? 0u - static_cast<ULONG>(value) : static_cast<ULONG>(value);
    // Digits come out lowest first, so they are reversed below: -305 is collected as 5, 0, 3.
    // Testing after the step makes zero print as "0". Ten digits are the most a ULONG needs, which
    // leaves text room for the sign and the terminator.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char text[13];
    ULONG t = 0;
    if (value < 0)
        text[t++] = '-';
    while (n > 0)
        text[t++] = digits[--n];
    text[t] = '\0';
    scTextAppend(buffer, size, at, text);
}

// Pads to eight digits, highest first, so 0x4004 becomes "0x00004004".
void scTextHex(char *buffer, ULONG size, ULONG *at, ULONG value)
{
    char text[11] = {'0', 'x'};
    for (int i = 0; i < 8; ++i)
        text[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 15];
    text[10] = '\0';
    scTextAppend(buffer, size, at, text);
}

namespace
{

// Collects one output line in text through chained calls, then end() passes it to the callback and
// starts the next. A line longer than the buffer is cut by scTextAppend rather than overrunning
// it.
struct Printer {
    const ScContext *ctx;
    ScPrintLine emit;
    void *cookie;
    char text[320];
    ULONG at = 0;

    Printer &add(const char *s)
    {
        scTextAppend(text, sizeof(text), &at, s);
        return *this;
    }
    Printer &num(LONG v)
    {
        scTextNumber(text, sizeof(text), &at, v);
        return *this;
    }
    Printer &hex(ULONG v)
    {
        scTextHex(text, sizeof(text), &at, v);
        return *this;
    }
    void end()
    {
        // The callback receives the printer's own buffer, which the next line overwrites, so a
        // callback that keeps the text must copy it.
        emit(cookie, text);
        at = 0;
        text[0] = '\0';
    }

    // A missing node prints as -1, so callers can pass null ends of a range without testing them.
    static LONG ilId(const IlInstr *n) { return n != nullptr ? static_cast<LONG>(n->poolIndex) : -1; }
    static LONG euId(const EuInstr *n) { return n != nullptr ? static_cast<LONG>(n->id) : -1; }
    // These counts of pool elements limit the list walks, so that a list linked back on itself
    // still ends.
    ULONG ilBound() const { return scPoolUsed(&ctx->ilPool); }
    ULONG euBound() const { return scPoolUsed(&ctx->euPool); }

    Printer &selectors(const ULONG (&select)[4])
    {
        for (ULONG c = 0; c < 4; ++c)
            num(static_cast<LONG>(select[c] & 7));
        return *this;
    }

    // "t<type>:<register>", the first index of a two-dimensional register
    // before a "/", and the address operand of a relative index in brackets
    // after the index it applies to.
    void registerText(ULONG type, ULONG slot, ULONG reg, const IlSource *addr, bool relativeFirst)
    {
        add("t").num(static_cast<LONG>(type)).add(":");
        // Type 8, slot 2, register 5 gives "t8:2/5", and slot 0 gives plain "t8:5". When the
        // address belongs to the first index, slot 0 is printed too, because the brackets need a
        // number to follow: "t8:0[...]/5".
        if (slot != 0 || (addr != nullptr && relativeFirst)) {
            num(static_cast<LONG>(slot));
            if (addr != nullptr && relativeFirst)
                address(*addr);
            add("/");
        }
        num(static_cast<LONG>(reg));
        if (addr != nullptr && !relativeFirst)
            address(*addr);
    }

    void address(const IlSource &a)
    {
        add("[");
        // Passing no address operand here stops the mutual recursion with registerText after one
        // level.
        registerText(a.type, a.slot, a.reg, nullptr, false);
        add(".").selectors(a.select);
        if (a.modifier != 0)
            add(" mod").num(static_cast<LONG>(a.modifier));
        add("]");
    }

    void predicate(const IlPredicate &p)
    {
        add(" (").add((p.flags & IL_PRED_NEGATE) ? "!" : "").add("p").hex(p.reg).add(".");
        // The swizzle holds two bits per component, lowest first, so 0xE4 prints as 0123.
        for (ULONG c = 0; c < 4; ++c)
            num(static_cast<LONG>((p.swizzle >> (2 * c)) & 3));
        add(")");
    }

    void dest(const char *name, const IlDest &d, const IlSource &addr)
    {
        add(" ").add(name).add(" ");
        registerText(d.type, d.slot, d.reg, d.relative ? &addr : nullptr, false);
        add(".").num(static_cast<LONG>(d.writeMask));
        if (d.resultMod != 0)
            add(" mod").num(static_cast<LONG>(d.resultMod));
        if (d.shift != 0)
            add(" shift").num(static_cast<LONG>(d.shift));
        if (d.texOffsets != 0)
            add(" offsets ").hex(d.texOffsets);
    }

    void ilNode(const IlInstr &n)
    {
        add("il ").num(ilId(&n)).add(" f").num(static_cast<LONG>(n.function)).add(" b");
        num(static_cast<LONG>(n.block)).add(" op ").num(static_cast<LONG>(n.opcode));
        if (n.control != 0)
            add(" ctl ").hex(n.control);
        if (n.nodeFlags & IL_NODE_COISSUE)
            add(" coissue");
        if (n.pred.flags & IL_PRED_ON)
            predicate(n.pred);
        if (n.pred2.flags & IL_PRED_ON)
            add(" and").predicate(n.pred2);
        if (n.operandFlags & IL_OPF_DEST) {
            dest("dst", n.dst[0], n.dstAddr);
            // No operand flag is tested for the second destination; it is shown when its type,
            // register or write mask is nonzero. It shares dstAddr with the first.
            const IlDest &d1 = n.dst[1];
            if (d1.type != 0 || d1.reg != 0 || d1.writeMask != 0)
                dest("dst1", d1, n.dstAddr);
        }
        for (ULONG i = 0; i < 5; ++i) {
            if (!(n.operandFlags & IL_OPF_SRC(i)))
                continue;
            const IlSource &s = n.src[i];
            const bool relative = (s.flags & IL_SRC_RELATIVE) != 0;
            add(" src ");
            // The address operand is passed only for a relative source, and modHigh 1 places it
            // after the first index instead of the second.
            registerText(s.type, s.slot, s.reg, relative ? &n.srcAddr[i] : nullptr,
                         relative && s.modHigh == 1);
            add(".").selectors(s.select);
            if (s.modifier != 0)
                add(" mod").num(static_cast<LONG>(s.modifier));
            if (s.type == IL_REG_IMMEDIATE32)
                values(s.imm);
        }
        // The values of declarations and definitions, which have no source 0.
        const ULONG(&v)[4] = n.src[0].imm;
        // When source 0 is not flagged, its immediate field is printed only if some value is
        // nonzero, so an all-zero definition shows no values.
        if (!(n.operandFlags & IL_OPF_SRC(0)) && (v[0] | v[1] | v[2] | v[3]) != 0)
            values(v);
        if (n.customClass != 0)
            add(" data ")
                .num(static_cast<LONG>(n.customClass))
                .add(":")
                .num(static_cast<LONG>(n.customLength));
        end();
    }

    Printer &values(const ULONG (&v)[4])
    {
        add(" =");
        for (ULONG c = 0; c < 4; ++c)
            add(c == 0 ? "" : ",").hex(v[c]);
        return *this;
    }

    void euOperand(const char *name, LONG kind, ULONG reg)
    {
        add(" ").add(name).add(" k").num(kind).add(":").hex(reg);
    }

    void euNode(const EuInstr &n)
    {
        add("  eu ").num(euId(&n)).add(" f").num(n.function).add(" b").num(n.block).add(" ");
        // An opcode without a mnemonic is printed in hex. The operand tests below read bits of the
        // opcode itself, so they apply either way.
        if (const EuMnemonic *m = euFindMnemonic(n.opcode))
            add(m->name);
        else
            hex(n.opcode);
        if (n.opcode & EU_OP_WRITES_DEST)
            euOperand("dst", n.dst.kind, n.dst.reg);
        if (n.opcode & EU_OP_HAS_SRC0)
            euOperand("src", n.src[0].kind, n.src[0].reg);
        if (n.opcode & EU_OP_HAS_SRC1)
            euOperand("src", n.src[1].kind, n.src[1].reg);
        if (euHasSrc2(n.opcode))
            euOperand("src", n.src[2].kind, n.src[2].reg);
        for (const EuCondSlot &c : n.cond)
            if (c.flags & EU_COND_ACTIVE)
                add(" if ").add(c.negate ? "!" : "").add("p").hex(c.reg);
        if (n.flowRole != 0)
            add(" flow ").num(n.flowRole);
        if (n.target != nullptr)
            add(" -> ").num(euId(n.target));
        // Both -1 and 0 are left out, so a targetBlock of 0 never appears in the text.
        if (n.targetBlock != -1 && n.targetBlock != 0)
            add(" block ").num(n.targetBlock);
        end();
    }

    void block(ULONG index, const ScBlock &b)
    {
        add("  block ").num(static_cast<LONG>(index)).add(" flags ").hex(b.flags).add(" kind ").num(b.kind);
        if (b.firstIl != nullptr || b.lastIl != nullptr)
            add(" il ").num(ilId(b.firstIl)).add("..").num(ilId(b.lastIl));
        if (b.firstEu != nullptr || b.lastEu != nullptr)
            add(" eu ").num(euId(b.firstEu)).add("..").num(euId(b.lastEu));
        add(" succ ").num(b.succ[0]).add(" ").num(b.succ[1]).add(" pred");
        // The list ends at the first -1. The index is tested first so that a full array is not
        // read past its end.
        for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b.pred[i] != -1; ++i)
            add(" ").num(b.pred[i]);
        end();
    }

    void function(ULONG index, const ScFunction &f)
    {
        add("function ")
            .num(static_cast<LONG>(index))
            .add(" label ")
            .num(f.label)
            .add(" flags ")
            .hex(f.flags);
        add(" il ").num(ilId(f.firstIl)).add("..").num(ilId(f.lastIl));
        add(" eu ").num(euId(f.firstEu)).add("..").num(euId(f.lastEu));
        end();
        // The cast is only there to satisfy the helper's parameter type; the callback just reads
        // the block.
        scEachValidBlock(const_cast<ScFunction *>(&f), [&](ULONG b, const ScBlock &blk) { block(b, blk); });
        ULONG seen = 0;
        // Stops after printing lastEu, at the end of the list, or once as many nodes as the EU
        // pool holds have been seen.
        for (const EuInstr *n = f.firstEu; n != nullptr && seen++ < euBound(); n = n->next) {
            euNode(*n);
            if (n == f.lastEu)
                break;
        }
    }

    void run()
    {
        text[0] = '\0';
        ULONG seen = 0;
        // With an empty IL pool, ilHead is not used at all.
        for (const IlInstr *n = ilBound() != 0 ? ctx->ilHead : nullptr; n != nullptr && seen++ < ilBound();
             n = n->next)
            ilNode(*n);
        const ScWork *w = ctx->work;
        if (w == nullptr || w->functions == nullptr)
            return;
        // A count above the table's capacity prints no functions, so the loop never indexes past
        // the table. The call edges below are still printed.
        const ULONG functions = ctx->functionCount <= w->functionCapacity ? ctx->functionCount : 0;
        for (ULONG i = 0; i < functions; ++i)
            function(i, w->functions[i]);
        // Tested separately because the edge table can be null while functions exist.
        for (ULONG e = 0; w->callEdges != nullptr && e < w->callEdgeCount; ++e) {
            const ScCallEdge &edge = w->callEdges[e];
            add("edge ").num(static_cast<LONG>(e)).add(" function ").num(edge.function).add(" block ");
            num(edge.block).add(" next ").num(edge.next);
            if (edge.dead)
                add(" dead");
            end();
        }
    }
};

} // namespace

void scPrintLists(const ScContext *ctx, ScPrintLine line, void *cookie)
{
    if (ctx == nullptr || line == nullptr)
        return;
    // The values are matched to Printer's fields by position, so reordering those fields means
    // changing this line too.
    Printer p{ctx, line, cookie, {}};
    p.run();
}
