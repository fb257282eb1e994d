// Test-only checks of the def-use tables of a compile against the reference
// (df_reference.h): every read's definitions, the end-of-shader uses, the
// webs, every block's live-out set, the lookups with and without the
// register index, and the allocators' backward step at every point.
#pragma once

#include "compiler/dataflow/reg_index.h"
#include "compiler/dataflow/tests/df_reference.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace dfcheck
{

using dfref::DefKey;

// The first definition of a web in a block, as the backward step asks for
// it: through the index's table the same as along the web's chain, for each
// definition's own web and block and for a web that need not lie there.
inline void expectWebFirstInBlockMatches(ScContext *ctx, LONG cls)
{
    const ScClassScope on(ctx, static_cast<ULONG>(cls));
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s->webCount == 0)
        return;
    struct Ask {
        LONG web, fn, blk, first;
    };
    std::vector<Ask> asks;
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    for (ULONG d = 0; d < s->defCount; ++d) {
        if (!scIsRealInstr(defs[d].instr) || defs[d].web < 0)
            continue;
        const LONG fn = defs[d].instr->function, blk = defs[d].instr->block;
        for (LONG web : {defs[d].web, static_cast<LONG>((static_cast<ULONG>(defs[d].web) + 1) % s->webCount)})
            asks.push_back({web, fn, blk, scDfWebFirstInBlock(ctx, web, fn, blk)});
    }
    ScDfIndexScope index(ctx);
    ASSERT_EQ(index.result(), S_OK);
    for (const Ask &a : asks)
        EXPECT_EQ(scDfWebFirstInBlock(ctx, a.web, a.fn, a.blk), a.first)
            << "class " << cls << " web " << a.web << " function " << a.fn << " block " << a.blk;
}

// The lookups by register and by instruction: with the index in place the
// same answers as along the bucket chains, for each definition's own
// instruction, each reader (where the reader defines nothing of the
// register, a miss), the cursor over a register's definitions and the
// walk from a use to the next definition with a use by the same reader.
inline void expectLookupsMatchWithIndex(ScContext *ctx, LONG cls)
{
    const ScClassScope on(ctx, static_cast<ULONG>(cls));
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    auto answers = [&]() {
        std::vector<LONG> out;
        std::set<ULONG> regs;
        for (ULONG d = 0; d < s->defCount; ++d) {
            const ScDef &x = defs[d];
            regs.insert(x.reg);
            out.push_back(scFindDefByInstr(ctx, x.reg, x.instr));
            out.push_back(scLookupDef(ctx, x.instr, x.reg, 0));
            for (LONG u = x.firstUse; u >= 0; u = uses[u].nextOfDef) {
                const EuInstr *reader = uses[u].instr;
                out.push_back(scFindDefByInstr(ctx, x.reg, reader));
                out.push_back(scLookupDef(ctx, reader, x.reg, 1));
                out.push_back(scFindDefInBlock(ctx, reader, x.reg));
                LONG def = static_cast<LONG>(d), use = u;
                for (ULONG n = 0; n <= s->defCount && scNextDefWithUse(ctx, x.reg, reader, &def, &use); ++n) {
                    out.push_back(def);
                    out.push_back(use);
                }
                out.push_back(-7);
                if (scIsRealInstr(reader))
                    for (ULONG slot = 0; slot < 3; ++slot)
                        out.push_back(scGetSourceDef(ctx, reader, slot));
            }
        }
        for (ULONG reg : regs) {
            LONG cursor = -1;
            LONG d = scNextDefOfReg(ctx, &cursor, reg);
            for (ULONG n = 0; n <= s->defCount && d >= 0; ++n, d = scNextDefOfReg(ctx, &cursor, reg))
                out.push_back(d);
            out.push_back(-7);
        }
        return out;
    };
    const std::vector<LONG> chains = answers();
    ScDfIndexScope index(ctx);
    ASSERT_EQ(index.result(), S_OK);
    ASSERT_NE(scDfIndex(ctx), nullptr);
    const std::vector<LONG> indexed = answers();
    ASSERT_EQ(indexed.size(), chains.size()) << "class " << cls;
    for (size_t i = 0; i < chains.size(); ++i)
        ASSERT_EQ(indexed[i], chains[i]) << "class " << cls << " answer " << i;
}

// Compares the current class's tables with the reference.
inline void expectTablesMatch(ScContext *ctx, LONG cls, bool liveSets)
{
    const ScClassScope on(ctx, static_cast<ULONG>(cls));
    dfref::Reference ref(ctx, cls);
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    ScWork *w = ctx->work;
    // Every read.
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *in = w->functions[f].firstEu; in != nullptr; in = in->next) {
            for (const dfref::Read &r : ref.reads(in)) {
                const std::set<DefKey> want = ref.reaching(in, r.reg, r.mask);
                const ULONG op = in->opcode;
                const bool zeroed = !(op & 0x1100000u) && op != 0x80021FA0u && op != 0x80021FB0u &&
                                    op != 0x80021FC0u && r.slot <= 2;
                if (want.empty() && cls == 0 && zeroed) {
                    // A read of nothing reads 0.0 from a constant.
                    EXPECT_EQ(in->src[r.slot].kind, EU_KIND_CONST)
                        << "instr " << in->id << " slot " << r.slot << " reg " << std::hex << r.reg
                        << " reads" << dfref::describe(dfref::systemReaching(ctx, in, r.slot, r.comp));
                    continue;
                }
                EXPECT_EQ(dfref::describe(dfref::systemReaching(ctx, in, r.slot, r.comp)),
                          dfref::describe(want))
                    << "class " << cls << " instr " << in->id << " slot " << r.slot << " reg " << std::hex
                    << r.reg;
            }
            if (in == w->functions[f].lastEu)
                break;
        }
    // The end of the shader reads the outputs that reach it.
    std::set<DefKey> exitWant, exitGot;
    for (const DefKey &k : ref.reachingExit())
        if (cls == 0 && scIsOutputRegister(k.reg))
            exitWant.insert(k);
    if (cls == 0)
        exitGot = dfref::systemReaching(ctx, scUseExit(), 0, 0);
    EXPECT_EQ(dfref::describe(exitGot), dfref::describe(exitWant));
    // Webs: every definition has one, and they partition like the reference.
    std::map<DefKey, LONG> defIndex;
    for (ULONG d = 0; d < s->defCount; ++d) {
        ASSERT_GE(defs[d].web, 0) << "definition " << d << " has no web";
        defIndex[{defs[d].instr, defs[d].reg}] = static_cast<LONG>(d);
    }
    const std::map<DefKey, DefKey> webs = ref.webs();
    for (const auto &e : webs) {
        ASSERT_TRUE(defIndex.count(e.first)) << "missing definition of " << std::hex << e.first.reg;
        EXPECT_EQ(defs[defIndex[e.first]].web, defs[defIndex[e.second]].web)
            << "reg " << std::hex << e.first.reg;
    }
    // A web joins more than the reference's only where component groups tie them.
    const std::map<DefKey, DefKey> tied = ref.websTiedByRuns();
    std::map<LONG, DefKey> webLeader;
    for (const auto &e : tied) {
        const LONG web = defs[defIndex[e.first]].web;
        if (!webLeader.count(web))
            webLeader[web] = e.second;
        EXPECT_TRUE(webLeader[web] == e.second) << "web " << web << " joins unrelated definitions";
    }
    if (!liveSets)
        return;
    // Live-out sets of every block.
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ScFunction *fn = &w->functions[f];
        for (ULONG r = 0; fn->df != nullptr && r < fn->df->recordCount; ++r) {
            const ScDfBlock &rec = fn->df->records[r];
            std::set<DefKey> got;
            for (ULONG d = 0; d < s->defCount; ++d)
                if (scSetHas(rec.c, d))
                    got.insert({defs[d].instr, defs[d].reg});
            EXPECT_EQ(dfref::describe(got), dfref::describe(ref.liveOut(static_cast<LONG>(f), rec.block)))
                << "function " << f << " block " << rec.block;
        }
    }
}

// The allocators' backward step over every block of class 0: starting from
// the webs of the block's live-out definitions, at every point each
// definition the reference holds live (the live-out set carried back through
// the instructions' writes and the reference's reaching reads) has its web
// in the set, and a web of one temporary's definition is in it only while
// that is live (or its definition lies in the callee of the block's call).
// Geometry shaders walk with each web's live components: a write keeps
// every component that a later read takes of it.
inline void expectBackwardStepsMatch(ScContext *ctx)
{
    const ScClassScope on(ctx, 0);
    dfref::Reference ref(ctx, 0);
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    ScWork *w = ctx->work;
    const bool vec = scIsGeometry(ctx);
    for (ULONG i = 0; i < s->webCount; ++i)
        scWebAt(ctx, static_cast<LONG>(i))->node = i;
    std::map<DefKey, LONG> webOf;
    std::map<DefKey, ULONG> maskOf;
    for (ULONG d = 0; d < s->defCount; ++d) {
        webOf[{defs[d].instr, defs[d].reg}] = defs[d].web;
        maskOf[{defs[d].instr, defs[d].reg}] = vec ? defs[d].writeMask & 15 : 15;
    }
    // What the reference says, taken before the walk narrows any write.
    struct Step {
        std::vector<DefKey> kills;
        std::set<DefKey> reads;
    };
    struct Walk {
        ULONG f;
        LONG b;
        std::set<DefKey> liveOut;
        std::set<LONG> fromCallee;
    };
    std::map<const EuInstr *, Step> steps;
    std::map<const EuInstr *, ULONG> needed; // components of a write read later
    if (vec)
        for (const auto &e : ref.componentsRead())
            if (scIsRealInstr(e.first.instr) && !scIsOutputRegister(e.first.reg))
                needed[e.first.instr] |= e.second;
    std::vector<Walk> walks;
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ScFunction *fn = &w->functions[f];
        for (ULONG r = 0; fn->df != nullptr && r < fn->df->recordCount; ++r) {
            const LONG b = fn->df->records[r].block;
            const ScBlock &blk = fn->blocks[b];
            if (blk.firstEu == nullptr)
                continue;
            Walk walk{f, b, ref.liveOut(static_cast<LONG>(f), b), {}};
            // What a call block's callee defines is live at its end but the
            // walk back never passes that definition: its web stays in.
            if (blk.kind == SC_FLOW_CALL || blk.kind == SC_FLOW_CALL_COND)
                for (const DefKey &k : walk.liveOut)
                    if (!ref.reaching(blk.lastEu, k.reg).count(k))
                        walk.fromCallee.insert(webOf[k]);
            walks.push_back(walk);
            for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
                Step &st = steps[in];
                st.kills = ref.kills(in);
                for (const dfref::Read &rd : ref.reads(in))
                    for (const DefKey &k : ref.reaching(in, rd.reg, rd.mask))
                        st.reads.insert(k);
                if (in == blk.lastEu)
                    break;
            }
        }
    }
    for (const Walk &walk : walks) {
        const ScBlock &blk = w->functions[walk.f].blocks[walk.b];
        std::set<DefKey> want = walk.liveOut;
        std::vector<ULONG> live(scSetWords(s->webCount) + 1, 0);
        std::vector<UCHAR> comps(s->webCount + 1, 0);
        for (const DefKey &k : want) {
            scSetAdd(live.data(), static_cast<ULONG>(webOf[k]));
            comps[static_cast<ULONG>(webOf[k])] |= static_cast<UCHAR>(maskOf[k]);
        }
        for (EuInstr *in = blk.lastEu; in != nullptr; in = in->prev) {
            scUpdateLiveSet(ctx, 0, in, live.data(), vec ? comps.data() : nullptr);
            if (needed.count(in)) {
                EXPECT_EQ(in->dst.writeMask & needed[in], needed[in])
                    << "function " << walk.f << " block " << walk.b << " instr " << in->id
                    << ": a component read later is no longer written";
            }
            const Step &st = steps[in];
            for (const DefKey &k : st.kills)
                want.erase(k);
            want.insert(st.reads.begin(), st.reads.end());
            std::set<LONG> wantWebs;
            for (const DefKey &k : want) {
                wantWebs.insert(webOf[k]);
                EXPECT_TRUE(scSetHas(live.data(), static_cast<ULONG>(webOf[k])))
                    << "function " << walk.f << " block " << walk.b << " before instr " << in->id << ": reg "
                    << std::hex << k.reg << " is live";
            }
            for (ULONG i = 0; i < s->webCount; ++i) {
                // Every output definition is live at the end of the
                // shader, also one a later write overwrote: the step
                // drops only the webs of the instruction's own writes.
                const ScWeb *web = scWebAt(ctx, static_cast<LONG>(i));
                if (web->defCount != 1 || wantWebs.count(static_cast<LONG>(i)) ||
                    walk.fromCallee.count(static_cast<LONG>(i)) ||
                    scIsOutputRegister(defs[web->firstDef].reg))
                    continue;
                EXPECT_FALSE(scSetHas(live.data(), i))
                    << "function " << walk.f << " block " << walk.b << " before instr " << in->id << ": web "
                    << i << " of reg " << std::hex << defs[web->firstDef].reg << " is dead";
            }
            if (in == blk.firstEu)
                break;
        }
    }
}

} // namespace dfcheck
