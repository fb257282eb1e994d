// Test-only: predicate programs for the allocators, both allocations in
// pipeline order, and the allocated list with every predicate operand on the
// hardware number its web was given (as the encoder looks it up), so that the
// interpreter runs predicates by number.
#pragma once

#include "compiler/isel/isel.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <string>

// Every predicate operand of an allocated list (taken from the compile's
// lists in order) takes its web's hardware number, looked up as the encoder
// does; the special predicate keeps its register (the interpreter holds it
// true until written) and *special gets the number it took. An empty string,
// or the first operand without a number 1-6.
inline std::string predicatesByNumber(ScContext *ctx, sctest::EuProgram *after, ULONG *special)
{
    const ULONG own = scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    std::string error;
    size_t index = 0;
    auto map = [&](EuInstr *live, ULONG *reg, ULONG read) {
        ULONG colour = 0;
        if (!scOperandDefinitionColor(ctx, EU_KIND_PREDICATE, *reg, live, read, &colour)) {
            if (*reg != own && error.empty())
                error = "predicate " + std::to_string(*reg) + " has no number at instruction " +
                        std::to_string(live->id);
            return;
        }
        if (*reg == own) {
            *special = colour;
            return;
        }
        if (colour < 1 || colour > 6) {
            if (error.empty())
                error = "predicate " + std::to_string(*reg) + " took number " + std::to_string(colour);
            return;
        }
        *reg = colour;
    };
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *live = ctx->work->functions[f].firstEu; live != nullptr && index < after->nodes.size();
             live = live->next, ++index) {
            EuInstr &n = after->nodes[index];
            if (n.dst.kind == EU_KIND_PREDICATE)
                map(live, &n.dst.reg, 0);
            for (EuSource &src : n.src)
                if (src.kind == EU_KIND_PREDICATE)
                    map(live, &src.reg, 1);
            for (EuCondSlot &c : n.cond)
                if (c.flags & EU_COND_ACTIVE)
                    map(live, &c.reg, 1);
            if (n.guard.flags & EU_COND_ACTIVE)
                map(live, &n.guard.reg, 1);
        }
    return error;
}

class PredicateHarness : public RaHarness
{
  public:
    static constexpr ULONG kFirst = 0x5000; // the programs' predicates, 0x5000 + i

    // A one-block body(function, block) in the main program or in a
    // subroutine the main program calls; the arena's size in bytes.
    template <typename F> void build(bool inCallee, F body, ULONG arena = 4000000)
    {
        open(RA_VERTEX_30, inCallee ? 2 : 1, 64, arena);
        const LONG b = inCallee ? callee() : straight();
        body(inCallee ? 1u : 0u, b);
        if (inCallee)
            finishCallee(b);
        else
            finish(b);
    }

    // p = two input components compared (on different components, code 1-6 by index).
    EuInstr *define(ULONG f, LONG b, ULONG p, ULONG i)
    {
        EuInstr *c = emit(f, b, EU_FCMP);
        c->dst.kind = EU_KIND_PREDICATE;
        c->dst.reg = p;
        c->src[0].kind = c->src[1].kind = EU_KIND_GENERAL;
        c->src[0].reg = in(0, i % 4);
        c->src[1].reg = in(1, (i + 1 + i / 4) % 4 == i % 4 ? (i + 2) % 4 : (i + 1 + i / 4) % 4);
        c->condCode = static_cast<LONG>(1 + i % 6);
        return c;
    }
    // Output component i (slots 1 and up) first written plainly, then
    // overwritten where p holds (negated for odd i); each reader writes its own
    // component.
    void initReaders(ULONG f, LONG b, ULONG count)
    {
        for (ULONG i = 0; i < count; ++i)
            add(f, b, out(1 + i / 4, i % 4), in(0, (i + 1) % 4), in(1, (i + 2) % 4));
    }
    EuInstr *guardedAdd(ULONG f, LONG b, ULONG p, ULONG i)
    {
        EuInstr *x = add(f, b, out(1 + i / 4, i % 4), in(0, (i + 3) % 4), in(1, (i + 1) % 4));
        x->cond[2].flags = EU_COND_ACTIVE;
        x->cond[2].reg = p;
        x->cond[2].negate = i & 1;
        return x;
    }
    // dst = p read as a value (all ones or zero).
    EuInstr *readValue(ULONG f, LONG b, ULONG dst, ULONG p)
    {
        EuInstr *m = emit(f, b, EU_FMOV);
        m->dst.kind = EU_KIND_GENERAL;
        m->dst.reg = dst;
        m->dst.writeMask = 15;
        m->src[0].kind = EU_KIND_PREDICATE;
        m->src[0].reg = p;
        return m;
    }

    // Both allocators as the pipeline runs them; the predicate allocator's
    // result (the temporary allocator runs only after its success). The
    // checker sees the list the temporary allocator was given.
    HRESULT allocateBoth()
    {
        before = sctest::EuProgram::take(ctx.get());
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr == S_OK)
            hr = scAllocPredicateRegs(ctx.get());
        if (hr != S_OK)
            return hr;
        predicateCount = ctx->predicateCount;
        spills = ctx->spillSlots;
        rebuild = (ctx->work->workFlags & SC_WF_REBUILD_DEFUSE) != 0;
        spilled = sctest::EuProgram::take(ctx.get());
        snapshot = sctest::AllocSnapshot::take(ctx.get());
        tempResult = scAllocTempRegs(ctx.get());
        if (tempResult == S_OK) {
            after = sctest::EuProgram::take(ctx.get());
            fault = sctest::checkAllocation(snapshot, ctx.get());
            numbers = predicatesByNumber(ctx.get(), &after, &specialNumber);
        }
        return hr;
    }

    // Instructions of the list after predicate allocation with the opcode
    // that write a predicate.
    ULONG predicateWrites(ULONG opcode) const
    {
        ULONG n = 0;
        for (const EuInstr &i : spilled.nodes)
            n += i.opcode == opcode && i.dst.kind == EU_KIND_PREDICATE;
        return n;
    }
    ULONG spilledOpcodes(ULONG opcode) const
    {
        ULONG n = 0;
        for (const EuInstr &i : spilled.nodes)
            n += i.opcode == opcode;
        return n;
    }

    // Every packing OR runs under the condition slots and guard of the
    // definition whose temporary it packs (the nearest writer of its source 1
    // in front of it other than the pack code itself).
    std::string packUnderDefinitionPredicates() const
    {
        auto same = [](const EuCondSlot &a, const EuCondSlot &b) {
            return a.flags == b.flags &&
                   (!(a.flags & EU_COND_ACTIVE) || (a.reg == b.reg && a.negate == b.negate));
        };
        for (size_t i = 0; i < spilled.nodes.size(); ++i) {
            const EuInstr &o = spilled.nodes[i];
            if (o.opcode != SC_PRED_OR)
                continue;
            size_t d = i;
            while (d-- > 0) {
                const EuInstr &x = spilled.nodes[d];
                if (x.dst.kind == EU_KIND_GENERAL && x.dst.reg == o.src[1].reg && x.opcode != EU_ICMPI &&
                    x.opcode != EU_SHLI && x.opcode != EU_NOP)
                    break;
            }
            if (d >= spilled.nodes.size())
                return "pack " + std::to_string(o.id) + " without its definition";
            const EuInstr &def = spilled.nodes[d];
            bool ok = same(o.guard, def.guard);
            for (ULONG k = 0; k < 3; ++k)
                ok = ok && same(o.cond[k], def.cond[k]);
            if (!ok)
                return "pack " + std::to_string(o.id) + " not under the predicates of " +
                       std::to_string(def.id);
        }
        return "";
    }

    // Runs two lists on virtual registers with input slots 0 and 1 set alike
    // per lane; empty when output 0's words agree in every lane.
    static std::string virtualRunsAgree(const sctest::EuProgram &p, const sctest::EuProgram &q,
                                        void (*inputs)(ULONG lane, ULONG slot, float v[4]))
    {
        sctest::EuInterpreter x(p), y(q);
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane)
            for (ULONG s = 0; s < 2; ++s) {
                float v[4];
                inputs(lane, s, v);
                x.setInputSlot(s, lane, v);
                y.setInputSlot(s, lane, v);
            }
        if (!x.run())
            return "before: " + x.error();
        if (!y.run())
            return "after: " + y.error();
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
            ULONG a[4], b[4];
            x.outputSlotWords(0, lane, a);
            y.outputSlotWords(0, lane, b);
            for (ULONG k = 0; k < 4; ++k)
                if (a[k] != b[k])
                    return "lane " + std::to_string(lane) + " component " + std::to_string(k) + " differs";
        }
        return "";
    }

    HRESULT tempResult = E_FAIL;
    ULONG predicateCount = 0, spills = 0;
    bool rebuild = false;
    sctest::EuProgram spilled; // after predicate allocation, before temporaries
    std::string numbers;       // a predicate operand without a hardware number
    ULONG specialNumber = 0;   // the hardware number the special predicate's operands took (0 none)
};

template <typename Case>
class PredicateFixture : public ::testing::TestWithParam<Case>, public PredicateHarness
{
  protected:
    void TearDown() override { close(); }
};

// Program bodies: outputs from the inputs and the readers' outputs written
// plainly first, then predicate definitions and their readers.
namespace predicate_programs
{

inline void head(PredicateHarness &h, ULONG f, LONG b)
{
    h.add(f, b, PredicateHarness::temp(0), h.in(0, 0), h.in(0, 1));
    h.add(f, b, h.out(0, 0), PredicateHarness::temp(0), h.in(0, 2));
    h.initReaders(f, b, 20);
}

// n predicates live at once, read in definition order.
template <ULONG n> void inOrder(PredicateHarness &h, ULONG f, LONG b)
{
    head(h, f, b);
    for (ULONG i = 0; i < n; ++i)
        h.define(f, b, PredicateHarness::kFirst + i, i);
    for (ULONG i = 0; i < n; ++i)
        h.guardedAdd(f, b, PredicateHarness::kFirst + i, i);
}

// n predicates live at once, read in reverse: the first (the cheapest to
// spill, lowest index on ties) is read last, when no other is live.
template <ULONG n> void reversed(PredicateHarness &h, ULONG f, LONG b)
{
    head(h, f, b);
    for (ULONG i = 0; i < n; ++i)
        h.define(f, b, PredicateHarness::kFirst + i, i);
    for (ULONG i = n; i-- > 0;)
        h.guardedAdd(f, b, PredicateHarness::kFirst + i, i);
}

} // namespace predicate_programs
