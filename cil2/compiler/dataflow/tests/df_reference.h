// Test-only reference of the def-use tables, written from what the tables
// mean and not from the solvers: the program is flattened into one graph of
// instruction nodes (a head node per block, then its instructions), with the
// blocks' successor lists, a call's edge into its callee's entry and the
// callee's exit back to the calling block's successors (and around the call
// when it may be skipped). Reaching definitions and live definitions are
// solved per node by plain iteration to a fixed point; webs are the closure of
// "same register, read by one instruction".
//
// Its semantics are the plain ones: an instruction writes the components of
// its run (register file of the class), reads its present sources of the
// class (predicates for class 1), and an unpredicated write (or one
// predicated on the default predicate) kills the other definitions of the
// register. Geometry shaders write and read vector registers under masks: a
// definition is read only for the components of its write mask the reader
// takes (its swizzle under the reader's write mask) that no write of the
// register since the start of the block (or since the definition) covered, and
// a write kills it once the block's writes cover its whole mask; a predicated
// write may not happen, so it covers nothing.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/dataflow/dataflow.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dfref
{

// Sets over definitions (or their components), one byte per member: the
// solvers below touch every member of every node's sets on each round, and
// byte vectors keep that cheap even in the unoptimised sanitizer build.
using Bits = std::vector<unsigned char>;

struct DefKey {
    const EuInstr *instr; // scDefEntry() for live on entry
    ULONG reg;
    bool operator<(const DefKey &o) const { return instr != o.instr ? instr < o.instr : reg < o.reg; }
    bool operator==(const DefKey &o) const { return instr == o.instr && reg == o.reg; }
};

struct Read {
    ULONG reg;
    ULONG slot;
    ULONG comp;
    ULONG mask; // components read (geometry shaders)
};

class Reference
{
  public:
    Reference(ScContext *ctx, LONG cls) : ctx_(ctx), cls_(cls), masked_(cls == 0 && scIsGeometry(ctx))
    {
        build();
    }

    // Reference definitions reaching instr's read of reg (the components of
    // mask in geometry shaders).
    std::set<DefKey> reaching(const EuInstr *instr, ULONG reg, ULONG mask = 15) const
    {
        std::set<DefKey> out;
        auto it = nodeOf_.find(instr);
        if (it == nodeOf_.end())
            return out;
        for (size_t d = 0; d < defs_.size(); ++d)
            if (in_[it->second][d] && defs_[d].reg == reg &&
                (!masked_ || (uncovered(it->second, defs_[d], false) & mask) != 0))
                out.insert(defs_[d]);
        return out;
    }
    // Definitions live at the end of a block (a call block: into its callee
    // and once the call returned).
    std::set<DefKey> liveOut(LONG fn, LONG block) const
    {
        std::set<DefKey> out;
        auto it = blockEnd_.find({fn, block});
        if (it == blockEnd_.end())
            return out;
        const Bits &s = it->second;
        for (size_t d = 0; d < defs_.size(); ++d)
            if (s[d])
                out.insert(defs_[d]);
        return out;
    }
    const std::vector<DefKey> &defs() const { return defs_; }
    // Definitions reaching the end of the main program.
    std::set<DefKey> reachingExit() const
    {
        std::set<DefKey> out;
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].fn == 0 && nodes_[i].block == 1 && nodes_[i].instr == nullptr)
                for (size_t d = 0; d < defs_.size(); ++d)
                    if (in_[i][d])
                        out.insert(defs_[d]);
        return out;
    }
    // The reads of an instruction in this class.
    std::vector<Read> reads(const EuInstr *in) const
    {
        std::vector<Read> r;
        const ULONG e = in->runCount > 3 ? 3 : in->runCount;
        // A jump that always jumps carries dummy sources: nothing reads them.
        const ULONG low = EU_OP_LOW(in->opcode);
        const bool dummySources = low >= 0x1800 && low <= 0x1BFF && (in->condCode == 0 || in->condCode == 7);
        if (cls_ == 0 && !dummySources) {
            for (ULONG s = 0; s < 3; ++s) {
                const bool present = s == 0   ? (in->opcode & EU_OP_HAS_SRC0) != 0
                                     : s == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0
                                              : euHasSrc2(in->opcode);
                if (!present || in->src[s].kind != 0)
                    continue;
                for (ULONG c = 0; c <= e; ++c)
                    r.push_back({compReg(in->src[s].reg, c), s, c, readMask(in, s)});
            }
        } else if (cls_ == 1) {
            for (const EuCondSlot &c : in->cond)
                if (c.flags & EU_COND_ACTIVE)
                    r.push_back({c.reg, SC_SLOT_PREDICATE, 0, 15});
            if (in->guard.flags & EU_COND_ACTIVE)
                r.push_back({in->guard.reg, SC_SLOT_PREDICATE, 0, 15});
        }
        return r;
    }
    // The definitions an instruction's writes end, walking backwards.
    std::vector<DefKey> kills(const EuInstr *in) const
    {
        std::vector<DefKey> out;
        auto it = nodeOf_.find(in);
        if (it != nodeOf_.end())
            for (size_t d : killDefs_[it->second])
                out.push_back(defs_[d]);
        return out;
    }
    // Geometry shaders: the components of each definition that some read
    // takes, followed component by component along every path (a plain write
    // of a component ends it there, in any block).
    std::map<DefKey, ULONG> componentsRead() const
    {
        const size_t n = nodes_.size(), m = defs_.size() * 4;
        std::vector<Bits> in(n, Bits(m, false)), out = in;
        std::vector<std::vector<size_t>> preds(n);
        for (size_t i = 0; i < n; ++i)
            for (size_t s : nodes_[i].succ)
                preds[s].push_back(i);
        Bits boundary(m, false);
        for (size_t d = 0; d < defs_.size(); ++d)
            for (ULONG c = 0; c < 4; ++c)
                boundary[4 * d + c] = defs_[d].instr == scDefEntry();
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < n; ++i) {
                const bool entry = nodes_[i].fn == 0 && nodes_[i].block == 0 && nodes_[i].instr == nullptr;
                Bits inSet = entry ? boundary : Bits(m, false);
                for (size_t p : preds[i])
                    for (size_t k = 0; k < m; ++k)
                        if (out[p][k])
                            inSet[k] = true;
                Bits o = inSet;
                if (const EuInstr *ins = nodes_[i].instr)
                    for (ULONG r : writes(ins))
                        for (size_t d = 0; d < defs_.size(); ++d)
                            for (ULONG c = 0; c < 4; ++c) {
                                if (defs_[d].reg != r || !((ins->dst.writeMask >> c) & 1))
                                    continue;
                                if (defs_[d].instr == ins)
                                    o[4 * d + c] = true;
                                else if (plain(ins))
                                    o[4 * d + c] = false;
                            }
                if (inSet != in[i] || o != out[i]) {
                    in[i] = inSet;
                    out[i] = o;
                    changed = true;
                }
            }
        }
        std::map<DefKey, ULONG> read;
        for (size_t i = 0; i < n; ++i)
            if (const EuInstr *ins = nodes_[i].instr)
                for (const Read &r : reads(ins))
                    for (size_t d = 0; d < defs_.size(); ++d)
                        for (ULONG c = 0; c < 4; ++c)
                            if (defs_[d].reg == r.reg && ((r.mask >> c) & 1) && in[i][4 * d + c])
                                read[defs_[d]] |= 1u << c;
        return read;
    }
    std::vector<ULONG> writes(const EuInstr *in) const
    {
        static const LONG files[4] = {0, 1, 2, 5};
        std::vector<ULONG> w;
        if (!(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != files[cls_])
            return w;
        for (ULONG c = 0; c <= (in->runCount > 3 ? 3 : in->runCount); ++c)
            w.push_back(compReg(in->dst.reg, c));
        return w;
    }
    // Webs: each definition's smallest partner under the join closure.
    std::map<DefKey, DefKey> webs() const
    {
        std::map<DefKey, size_t> index;
        for (size_t d = 0; d < defs_.size(); ++d)
            index[defs_[d]] = d;
        std::vector<size_t> parent(defs_.size());
        for (size_t i = 0; i < parent.size(); ++i)
            parent[i] = i;
        auto find = [&](size_t x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        // Readers of each definition.
        std::map<std::pair<const EuInstr *, ULONG>, std::vector<size_t>> byReader;
        for (const auto &n : nodes_) {
            if (n.instr == nullptr)
                continue;
            for (const Read &r : reads(n.instr))
                for (const DefKey &k : reaching(n.instr, r.reg, r.mask))
                    byReader[{n.instr, r.reg}].push_back(index[k]);
        }
        // The end of the shader reads the outputs that reach it.
        if (cls_ == 0)
            for (const DefKey &k : reachingExit())
                if (scIsOutputRegister(k.reg))
                    byReader[{scUseExit(), k.reg}].push_back(index[k]);
        // Predicates from 0x5000 to 0xCFFF are one web per register, however
        // their definitions reach (the builder's join rule 1).
        if (cls_ == 1) {
            std::map<ULONG, size_t> firstOfReg;
            for (size_t d = 0; d < defs_.size(); ++d)
                if (defs_[d].reg >= 0x5000 && defs_[d].reg <= 0xCFFF) {
                    auto f = firstOfReg.emplace(defs_[d].reg, d);
                    parent[find(d)] = find(f.first->second);
                }
        }
        for (auto &e : byReader) {
            const ULONG reg = e.first.second;
            if (cls_ == 0 && !scIsGeometry(ctx_) && reg >= SC_REG_OUTPUT_BASE)
                continue; // outputs keep one web per definition
            for (size_t i = 1; i < e.second.size(); ++i)
                parent[find(e.second[i])] = find(e.second[0]);
        }
        std::map<size_t, size_t> smallest;
        for (size_t d = 0; d < defs_.size(); ++d) {
            const size_t r = find(d);
            if (!smallest.count(r) || defs_[d] < defs_[smallest[r]])
                smallest[r] = d;
        }
        std::map<DefKey, DefKey> out;
        for (size_t d = 0; d < defs_.size(); ++d)
            out[defs_[d]] = defs_[smallest[find(d)]];
        return out;
    }
    // The webs the allocator's component groups may join on top of those:
    // the components an instruction with a run writes, and those one of its
    // sources reads (inputs and outputs aside), land in consecutive
    // components of one register. Definitions of one register in one group
    // must share it, and two definitions that share a web bring their groups
    // together. The closure of both, as each definition's smallest partner.
    std::map<DefKey, DefKey> websTiedByRuns() const
    {
        const std::map<DefKey, DefKey> plainWebs = webs();
        std::map<DefKey, size_t> index;
        for (size_t d = 0; d < defs_.size(); ++d)
            index[defs_[d]] = d;
        const size_t m = defs_.size();
        std::vector<size_t> web(m), group(m);
        for (size_t d = 0; d < m; ++d)
            group[d] = d;
        for (size_t d = 0; d < m; ++d)
            web[d] = index[plainWebs.at(defs_[d])];
        auto find = [](std::vector<size_t> &p, size_t x) {
            while (p[x] != x)
                x = p[x] = p[p[x]];
            return x;
        };
        auto join = [&](std::vector<size_t> &p, size_t a, size_t b) {
            a = find(p, a);
            b = find(p, b);
            if (a == b)
                return false;
            p[a < b ? b : a] = a < b ? a : b;
            return true;
        };
        auto io = [](const DefKey &k) { return scIsInputRegister(k.reg) || scIsOutputRegister(k.reg); };
        for (const auto &n : nodes_) {
            const EuInstr *in = n.instr;
            if (in == nullptr || in->runCount == 0 || scIsGeometry(ctx_))
                continue;
            const std::vector<ULONG> w = writes(in);
            for (size_t i = 1; i < w.size(); ++i)
                join(group, index[{in, w[0]}], index[{in, w[i]}]);
            if (euIsSpecialMoveOp(in->opcode))
                continue;
            std::map<ULONG, std::vector<size_t>> bySlot;
            for (const Read &r : reads(in))
                for (const DefKey &k : reaching(in, r.reg, r.mask))
                    if (!io(k))
                        bySlot[r.slot].push_back(index[k]);
            for (const auto &e : bySlot)
                for (size_t i = 1; i < e.second.size(); ++i)
                    join(group, e.second[0], e.second[i]);
        }
        for (bool changed = true; changed;) {
            changed = false;
            std::map<std::pair<size_t, ULONG>, size_t> byGroupReg;
            std::map<size_t, size_t> groupOfWeb;
            for (size_t d = 0; d < m; ++d) {
                if (scIsOutputRegister(defs_[d].reg) && !scIsGeometry(ctx_))
                    continue; // outputs keep one web per definition
                auto g = byGroupReg.emplace(std::make_pair(find(group, d), defs_[d].reg), d);
                changed |= join(web, g.first->second, d);
                auto wg = groupOfWeb.emplace(find(web, d), d);
                changed |= join(group, wg.first->second, d);
            }
        }
        std::map<DefKey, DefKey> out;
        for (size_t d = 0; d < m; ++d)
            out[defs_[d]] = defs_[find(web, d)];
        return out;
    }

  private:
    struct Node {
        LONG fn, block;
        EuInstr *instr; // null for a block's head
        std::vector<size_t> succ;
    };

    ULONG compReg(ULONG reg, ULONG c) const
    {
        return scIsGeometry(ctx_) ? reg : (reg & ~3u) | ((reg + c) & 3);
    }
    // Components a source reads: its swizzle under the write mask; all four
    // selectors for an instruction without a destination (a compare-and-branch).
    ULONG readMask(const EuInstr *in, ULONG slot) const
    {
        if (!masked_ || euWritesAllComponents(in->opcode))
            return 15;
        const ULONG write = (in->opcode & EU_OP_WRITES_DEST) ? in->dst.writeMask : 15;
        ULONG m = 0;
        for (ULONG c = 0; c < 4; ++c)
            if ((write >> c) & 1)
                m |= 1u << (in->src[slot].swizzle[c] & 3);
        return m;
    }
    // A write that surely happens: unpredicated or on the default predicate.
    bool plain(const EuInstr *in) const
    {
        const EuCondSlot *p = predicate(in);
        return p == nullptr || p->reg == defaultPredicate();
    }
    // Components of d's mask no plain write of its register covered between the
    // later of the block's start and d itself, and node (node's own write
    // included when inclusive).
    ULONG uncovered(size_t node, const DefKey &d, bool inclusive) const
    {
        ULONG covered = 0;
        for (size_t j = inclusive ? node : node - 1; nodes_[j].instr != nullptr && nodes_[j].instr != d.instr;
             --j)
            for (ULONG r : writes(nodes_[j].instr))
                if (r == d.reg && plain(nodes_[j].instr))
                    covered |= nodes_[j].instr->dst.writeMask & 15;
        const ULONG mask = d.instr == scDefEntry() ? 15 : d.instr->dst.writeMask & 15;
        return mask & ~covered;
    }
    ULONG defaultPredicate() const
    {
        return scIsGeometry(ctx_) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
    }
    static const EuCondSlot *predicate(const EuInstr *in)
    {
        for (const EuCondSlot &c : in->cond)
            if (c.flags & EU_COND_ACTIVE)
                return &c;
        return (in->guard.flags & EU_COND_ACTIVE) ? &in->guard : nullptr;
    }

    void build()
    {
        ScWork *w = ctx_->work;
        std::map<std::pair<LONG, LONG>, size_t> head;
        std::map<std::pair<LONG, LONG>, size_t> last;
        // Nodes.
        for (ULONG f = 0; f < ctx_->functionCount; ++f)
            scEachValidBlock(&w->functions[f], [&](ULONG b, ScBlock &blk) {
                if (blk.flags & SC_BLOCK_REMOVED)
                    return;
                const LONG fb = static_cast<LONG>(b);
                head[{static_cast<LONG>(f), fb}] = nodes_.size();
                nodes_.push_back({static_cast<LONG>(f), fb, nullptr, {}});
                for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
                    nodes_.back().succ.push_back(nodes_.size());
                    nodeOf_[in] = nodes_.size();
                    nodes_.push_back({static_cast<LONG>(f), fb, in, {}});
                    if (in == blk.lastEu)
                        break;
                }
                last[{static_cast<LONG>(f), fb}] = nodes_.size() - 1;
            });
        // Edges between blocks, calls and returns.
        for (ULONG f = 0; f < ctx_->functionCount; ++f)
            scEachValidBlock(&w->functions[f], [&](ULONG b, ScBlock &blk) {
                if (blk.flags & SC_BLOCK_REMOVED)
                    return;
                const LONG fi = static_cast<LONG>(f), fb = static_cast<LONG>(b);
                Node &end = nodes_[last[{fi, fb}]];
                std::vector<size_t> after;
                for (LONG s : blk.succ)
                    if (head.count({fi, s}))
                        after.push_back(head[{fi, s}]);
                const bool call = (blk.kind == SC_FLOW_CALL || blk.kind == SC_FLOW_CALL_COND) &&
                                  blk.lastEu != nullptr && blk.lastEu->targetBlock >= 0 &&
                                  static_cast<ULONG>(blk.lastEu->targetBlock) < ctx_->functionCount;
                blockEndNode_[{fi, fb}] = last[{fi, fb}];
                if (!call) {
                    end.succ.insert(end.succ.end(), after.begin(), after.end());
                    return;
                }
                const LONG callee = blk.lastEu->targetBlock;
                end.succ.push_back(head[{callee, 0}]);
                nodes_[head[{callee, 1}]].succ.insert(nodes_[head[{callee, 1}]].succ.end(), after.begin(),
                                                      after.end());
                const bool bypass = blk.kind == SC_FLOW_CALL_COND || predicate(blk.lastEu) != nullptr;
                if (bypass)
                    end.succ.insert(end.succ.end(), after.begin(), after.end());
                if (!after.empty())
                    callReturn_[{fi, fb}] = after;
            });
        // Definitions: every write, and what is live on entry in the system's tables.
        ScDefUseSet *set = &w->defUse[cls_];
        const ScDef *sys = static_cast<const ScDef *>(set->defs.storage);
        for (ULONG d = 0; d < set->defCount; ++d)
            if (sys[d].instr == scDefEntry())
                defs_.push_back({scDefEntry(), sys[d].reg});
        for (const Node &n : nodes_)
            if (n.instr != nullptr)
                for (ULONG r : writes(n.instr))
                    defs_.push_back({n.instr, r});
        std::sort(defs_.begin(), defs_.end());
        defs_.erase(std::unique(defs_.begin(), defs_.end()), defs_.end());
        solveReaching();
        solveLiveness();
    }

    void solveReaching()
    {
        const size_t n = nodes_.size(), m = defs_.size();
        in_.assign(n, Bits(m, false));
        std::vector<Bits> out(n, Bits(m, false));
        std::vector<std::vector<size_t>> preds(n);
        for (size_t i = 0; i < n; ++i)
            for (size_t s : nodes_[i].succ)
                preds[s].push_back(i);
        size_t entry = 0;
        for (size_t i = 0; i < n; ++i)
            if (nodes_[i].fn == 0 && nodes_[i].block == 0 && nodes_[i].instr == nullptr)
                entry = i;
        Bits boundary(m, false);
        for (size_t d = 0; d < m; ++d)
            boundary[d] = defs_[d].instr == scDefEntry();
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < n; ++i) {
                Bits inSet = i == entry ? boundary : Bits(m, false);
                for (size_t p : preds[i])
                    for (size_t d = 0; d < m; ++d)
                        if (out[p][d])
                            inSet[d] = true;
                Bits o = inSet;
                if (const EuInstr *in = nodes_[i].instr) {
                    const EuCondSlot *p = predicate(in);
                    const bool kills =
                        p == nullptr || p->reg == defaultPredicate() ||
                        ((in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == 1 && in->dst.reg == p->reg);
                    for (ULONG r : writes(in))
                        for (size_t d = 0; d < m; ++d) {
                            if (defs_[d].reg != r)
                                continue;
                            if (defs_[d].instr == in)
                                o[d] = true;
                            else if (kills && (!masked_ || uncovered(i, defs_[d], true) == 0))
                                o[d] = false;
                        }
                }
                if (inSet != in_[i] || o != out[i]) {
                    in_[i] = inSet;
                    out[i] = o;
                    changed = true;
                }
            }
        }
    }

    void solveLiveness()
    {
        const size_t n = nodes_.size(), m = defs_.size();
        std::vector<Bits> liveIn(n, Bits(m, false)), liveOut = liveIn;
        Bits boundary(m, false);
        if (cls_ != 1)
            for (size_t d = 0; d < m; ++d)
                boundary[d] = scIsOutputRegister(defs_[d].reg);
        std::map<DefKey, size_t> index;
        for (size_t d = 0; d < m; ++d)
            index[defs_[d]] = d;
        // What each node reads, and kills, as definition indices.
        std::vector<std::vector<size_t>> readDefs(n);
        std::vector<std::vector<size_t>> &killDefs = killDefs_;
        killDefs.assign(n, {});
        for (size_t i = 0; i < n; ++i) {
            const EuInstr *in = nodes_[i].instr;
            if (in == nullptr)
                continue;
            const EuCondSlot *p = predicate(in);
            const bool all = p == nullptr || p->reg == defaultPredicate();
            // A vector definition dies where the block's writes have
            // covered its whole mask, as in the reaching walk.
            for (ULONG r : writes(in))
                for (size_t d = 0; d < m; ++d)
                    if (defs_[d].reg == r &&
                        (defs_[d].instr == in || (all && (!masked_ || uncovered(i, defs_[d], true) == 0))))
                        killDefs[i].push_back(d);
            for (const Read &r : reads(in))
                for (const DefKey &k : reaching(in, r.reg, r.mask))
                    readDefs[i].push_back(index[k]);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = n; i-- > 0;) {
                Bits o(m, false);
                if (nodes_[i].fn == 0 && nodes_[i].block == 1 && nodes_[i].instr == nullptr)
                    o = boundary;
                for (size_t s : nodes_[i].succ)
                    for (size_t d = 0; d < m; ++d)
                        if (liveIn[s][d])
                            o[d] = true;
                Bits li = o;
                for (size_t d : killDefs[i])
                    li[d] = false;
                for (size_t d : readDefs[i])
                    li[d] = true;
                if (li != liveIn[i] || o != liveOut[i]) {
                    liveIn[i] = li;
                    liveOut[i] = o;
                    changed = true;
                }
            }
        }
        for (const auto &e : blockEndNode_) {
            auto ret = callReturn_.find(e.first);
            if (ret == callReturn_.end()) {
                blockEnd_[e.first] = liveOut[e.second];
                continue;
            }
            // Live at the call: what the callee reads, and what is live
            // once it returned.
            Bits s = liveOut[e.second];
            for (size_t h : ret->second)
                for (size_t d = 0; d < m; ++d)
                    if (liveIn[h][d])
                        s[d] = true;
            blockEnd_[e.first] = s;
        }
    }

    ScContext *ctx_;
    LONG cls_;
    bool masked_;
    std::vector<Node> nodes_;
    std::map<const EuInstr *, size_t> nodeOf_;
    std::vector<DefKey> defs_;
    std::vector<Bits> in_;
    std::vector<std::vector<size_t>> killDefs_; // per node
    std::map<std::pair<LONG, LONG>, size_t> blockEndNode_;
    std::map<std::pair<LONG, LONG>, std::vector<size_t>> callReturn_;
    std::map<std::pair<LONG, LONG>, Bits> blockEnd_;
};

// What the system's tables say, in the reference's terms.
inline std::set<DefKey> systemReaching(ScContext *ctx, const EuInstr *instr, ULONG slot, ULONG comp)
{
    std::set<DefKey> out;
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScDef *d = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *u = static_cast<const ScUse *>(s->uses.storage);
    for (ULONG i = 0; i < s->defCount; ++i)
        for (LONG k = d[i].firstUse; k >= 0; k = u[k].nextOfDef)
            if (u[k].instr == instr && u[k].slot == slot && u[k].comp == comp)
                out.insert({d[i].instr, d[i].reg});
    return out;
}

inline std::string describe(const std::set<DefKey> &s)
{
    std::string t;
    for (const DefKey &k : s) {
        char buf[64];
        snprintf(buf, sizeof buf, " %s:%X",
                 k.instr == scDefEntry() ? "entry" : std::to_string(k.instr->id).c_str(), k.reg);
        t += buf;
    }
    return t.empty() ? " (none)" : t;
}

} // namespace dfref
