// Test-only: the allocation check, on analyses of its own.
#include "compiler/testing/alloc_checker.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

namespace sctest
{

namespace
{

bool hasSource(const EuInstr &n, ULONG s)
{
    // A branch that never or always jumps compares nothing: its operands
    // are placeholders the unit does not read.
    const ULONG low = EU_OP_LOW(n.opcode);
    if (low >= 0x1800 && low <= 0x1BFF && (n.condCode == 0 || n.condCode == 7))
        return false;
    return s == 0   ? (n.opcode & EU_OP_HAS_SRC0) != 0
           : s == 1 ? (n.opcode & EU_OP_HAS_SRC1) != 0
                    : euHasSrc2(n.opcode);
}

ULONG step(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3);
}

bool conditional(const EuInstr &n)
{
    for (const EuCondSlot &c : n.cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (n.guard.flags & EU_COND_ACTIVE) != 0;
}

// The one predicate an instruction runs under (every active slot naming
// it), null when it runs under none or several.
const EuCondSlot *solePredicate(const EuInstr &n)
{
    const EuCondSlot *sole = nullptr;
    for (const EuCondSlot *c : {&n.cond[0], &n.cond[1], &n.cond[2], &n.guard}) {
        if (!(c->flags & EU_COND_ACTIVE))
            continue;
        if (sole != nullptr && (sole->reg != c->reg || sole->negate != c->negate))
            return nullptr;
        sole = c;
    }
    return sole;
}

// Whether n runs only where p holds (p among its predicates).
bool runsUnder(const EuInstr &n, const EuCondSlot &p)
{
    auto same = [&](const EuCondSlot &c) {
        return (c.flags & EU_COND_ACTIVE) && c.reg == p.reg && c.negate == p.negate;
    };
    return same(n.cond[0]) || same(n.cond[1]) || same(n.cond[2]) || same(n.guard);
}

// How a numbering names register components. Per-component code: a
// register number is a component, runs walk the components of one register
// (a texture-unit word writes those of its channel mask);
// the indexed loads (as the def-use tables have them) write the components
// of their run in their write mask and read their address, component 0 of
// source 0, alone. Whole-register code (geometry shaders): a component is
// register x 4 + c, an instruction writes the components of its write mask
// and reads, through its selectors, those it computes.
struct Numbering {
    bool vector;

    bool writes(const EuInstr &n, ULONG k) const
    {
        // A texture-unit word writes the components of its channel mask.
        if (n.opcode & EU_OP_TEXTURE_UNIT)
            return (vector || k <= n.runCount) && ((n.texWord >> (25 + k)) & 1) != 0;
        if (vector)
            return ((n.dst.writeMask >> k) & 1) != 0;
        return k <= n.runCount && (!euIsSpecialMoveOp(n.opcode) || ((n.dst.writeMask >> k) & 1) != 0);
    }
    ULONG written(ULONG reg, ULONG k) const { return vector ? reg * 4 + k : step(reg, k); }
    bool reads(const EuInstr &n, ULONG e) const
    {
        // A texture-class instruction reads the components its flags name.
        if (!vector && (n.opcode & EU_OP_TEXTURE_UNIT))
            return e <= n.runCount && ((n.flags >> (16 + e)) & 1) != 0;
        if (!vector)
            return euIsSpecialMoveOp(n.opcode) ? e == 0 : e <= n.runCount;
        const ULONG low = EU_OP_LOW(n.opcode);
        if (n.opcode == EU_DP4 || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 ||
            low == 0x103A || n.opcode == EU_ITMS)
            return true;
        if (n.opcode == EU_DP3)
            return e < 3;
        if (n.opcode == EU_DP2)
            return e < 2;
        return ((n.dst.writeMask >> e) & 1) != 0;
    }
    // Whether the allocated form a of n still reads component e: in
    // whole-register code an instruction whose writes allocation dropped
    // all reads nothing, and one that reads through the components it
    // writes reads none of those it no longer writes.
    bool readsAllocated(const EuInstr &n, const EuInstr *a, ULONG e) const
    {
        if (!reads(n, e))
            return false;
        if (!vector || a == nullptr || !(n.opcode & EU_OP_WRITES_DEST) || n.dst.kind != EU_KIND_GENERAL ||
            a->dst.kind != EU_KIND_INDEXED)
            return true;
        if ((a->dst.writeMask & 0xF) == 0)
            return false;
        EuInstr none = n;
        none.dst.writeMask = 0;
        return reads(none, e) || ((a->dst.writeMask >> e) & 1) != 0;
    }
    ULONG read(const EuSource &src, ULONG e) const
    {
        return vector ? src.reg * 4 + (src.swizzle[e & 3] & 3) : step(src.reg, e);
    }
    // A component of the numbering back to its register.
    ULONG reg(ULONG key) const { return vector ? key / 4 : key; }
    ULONG comp(ULONG key) const { return key & 3; }
};

// One definition site: an instruction component, or a value live on entry.
struct Site {
    ULONG reg;
    LONG block; // -1 entry
    LONG index; // instruction index in the block
    ULONG k;
};

struct Occ {
    ULONG id;
    LONG slot; // -1 destination
    ULONG k;
};

// Two registers one instruction reads at one step of its run sit on
// different components: every function's list, per-component numbering.
std::string checkReadComponents(const ScContext *after)
{
    if (scIsGeometry(after))
        return "";
    const ScWork *w = after->work;
    for (ULONG f = 0; w->functions != nullptr && f < after->functionCount; ++f) {
        ULONG seen = 0;
        for (const EuInstr *n = w->functions[f].firstEu; n != nullptr && ++seen < 1000000; n = n->next)
            for (ULONG k = 0; k <= n->runCount && k < 4; ++k)
                for (ULONG a = 0; a < 3; ++a)
                    for (ULONG b = a + 1; b < 3; ++b) {
                        const EuSource &x = n->src[a], &y = n->src[b];
                        if (!hasSource(*n, a) || !hasSource(*n, b) || x.kind != EU_KIND_INDEXED ||
                            y.kind != EU_KIND_INDEXED)
                            continue;
                        const ULONG hx = step(x.reg, k), hy = step(y.reg, k);
                        if (hx != hy && (hx & 3) == (hy & 3))
                            return "instruction " + std::to_string(n->id) + " of function " +
                                   std::to_string(f) + " reads " + std::to_string(hx) + " and " +
                                   std::to_string(hy) + " on one component";
                    }
    }
    return "";
}

// The hardware component an input or output component must sit on, -2 none.
// Whole-register code numbers the slot's register (the first component that
// has a number), each input vertex the input count further.
LONG slotNumber(const ScIoSlot *slot, const Numbering &num, ULONG comp, ULONG offset)
{
    if (slot == nullptr)
        return -2;
    if (!num.vector)
        return slot->c[comp].hwNumber;
    for (const ScIoComponent &c : slot->c)
        if (c.hwNumber >= 0)
            return static_cast<LONG>((static_cast<ULONG>(c.hwNumber) + offset) * 4 + comp);
    return -2;
}

LONG inputNumber(const ScContext *after, const Numbering &num, ULONG key)
{
    const ULONG at = num.reg(key) - SC_REG_INPUT_BASE;
    if (!num.vector)
        return at / 4 < SC_INPUT_SLOTS ? slotNumber(after->inputs.slots[at / 4], num, key & 3, 0) : -2;
    const ULONG slot = (at & 0x1F) | ((at >> 3) & ~0x1Fu), vertex = (at >> 5) & 7;
    return slot < SC_INPUT_SLOTS
               ? slotNumber(after->inputs.slots[slot], num, num.comp(key), vertex * after->inputs.inputSize)
               : -2;
}

LONG outputNumber(const ScContext *after, const Numbering &num, ULONG key)
{
    const ULONG at = num.reg(key) - SC_REG_OUTPUT_BASE, slot = num.vector ? at : at / 4;
    return slot < SC_OUTPUT_SLOTS ? slotNumber(after->outputs.slots[slot], num, num.comp(key), 0) : -2;
}

} // namespace

AllocSnapshot AllocSnapshot::take(const ScContext *ctx)
{
    AllocSnapshot s;
    const ScFunction &f = ctx->work->functions[0];
    std::map<LONG, LONG> index;
    std::vector<LONG> order;
    for (ULONG b = 2; b < f.blockCapacity && (f.blocks[b].flags & SC_BLOCK_VALID); ++b) {
        if (f.blocks[b].flags & SC_BLOCK_REMOVED)
            continue;
        index[static_cast<LONG>(b)] = static_cast<LONG>(order.size());
        order.push_back(static_cast<LONG>(b));
    }
    for (LONG b : order) {
        Block blk;
        const ScBlock &sb = f.blocks[b];
        for (const EuInstr *n = sb.firstEu; n != nullptr; n = n->next) {
            blk.instrs.push_back(*n);
            if (n == sb.lastEu)
                break;
        }
        for (LONG t : sb.succ) {
            if (t == 1)
                blk.succ.push_back(-1);
            else if (index.count(t))
                blk.succ.push_back(index[t]);
        }
        s.blocks.push_back(blk);
    }
    return s;
}

std::string checkAllocation(const AllocSnapshot &before, const ScContext *after)
{
    const Numbering num{scIsGeometry(after)};
    const ULONG staging = num.vector ? 4 * 60 : 252;
    // The allocated list in order, by id.
    std::vector<EuInstr> list;
    for (const EuInstr *n = after->work->functions[0].firstEu; n != nullptr && list.size() < 1000000;
         n = n->next)
        list.push_back(*n);
    std::map<ULONG, size_t> at;
    for (size_t i = 0; i < list.size(); ++i)
        at[list[i].id] = i;
    std::set<ULONG> original;
    for (const AllocSnapshot::Block &blk : before.blocks)
        for (const EuInstr &n : blk.instrs)
            original.insert(n.id);
    // Runs the allocator expanded: step k of an original instruction whose
    // run the allocated list no longer covers is the next instruction behind
    // it that the allocator added with its opcode (split copies, each followed
    // by its padding, spill code and padding passed over).
    std::map<std::pair<ULONG, ULONG>, size_t> stepAt; // (id, step) -> list place
    std::map<ULONG, ULONG> stepOwner;                 // a step's id -> the original's id
    for (const AllocSnapshot::Block &blk : before.blocks)
        for (const EuInstr &n : blk.instrs) {
            auto it = at.find(n.id);
            if (n.runCount == 0 || it == at.end() || list[it->second].runCount >= n.runCount)
                continue;
            ULONG k = list[it->second].runCount + 1;
            for (size_t j = it->second + 1; j < list.size() && k <= n.runCount && !original.count(list[j].id);
                 ++j) {
                const EuInstr &x = list[j];
                // A move followed by the five slots of padding a split copy
                // waits is a split copy, unless it writes the next
                // component of step 0's register (a step of a run kept in
                // its register; the steps of a dissolved run take registers
                // of their own, and the padding of the schedule may follow them).
                const EuInstr &first = list[it->second];
                const bool stepShaped = (n.opcode & EU_OP_WRITES_DEST) && x.dst.kind == EU_KIND_INDEXED &&
                                        first.dst.kind == EU_KIND_INDEXED && x.dst.reg == step(first.dst.reg, k);
                // A dissolved move's step also reads its own component of
                // step 0's source, where a split copy reads a web's register.
                const bool readsStep = n.src[0].kind == EU_KIND_GENERAL && first.src[0].kind == EU_KIND_INDEXED &&
                                       x.src[0].kind == EU_KIND_INDEXED && first.runCount == 0 &&
                                       x.src[0].reg == step(first.src[0].reg, k);
                const bool copy = x.opcode == EU_FMOV && j + 1 < list.size() && list[j + 1].opcode == EU_NOP &&
                                  list[j + 1].src[0].reg == 5;
                if (x.opcode != n.opcode || x.runCount != 0 || (copy && !stepShaped && !readsStep))
                    continue;
                stepAt[{n.id, k++}] = j;
                stepOwner[x.id] = n.id;
            }
        }
    // Where step k of the original at list place pos sits: the place and the step there.
    auto stepOf = [&](const EuInstr &n, size_t pos, ULONG k) -> std::pair<size_t, ULONG> {
        auto it = stepAt.find({n.id, k});
        return it != stepAt.end() ? std::make_pair(it->second, 0u) : std::make_pair(pos, k);
    };
    // A read of a copy the allocator put in front of the reader in its block
    // (the last write of the register there): the copy's place in the list,
    // -1 for a read of the register itself.
    // Whole-register code: the instruction writes h's component of its register.
    auto writesKey = [&](const EuInstr &x, LONG h) {
        if (!num.vector && (x.opcode & EU_OP_TEXTURE_UNIT)) {
            // A texture-unit word writes the components of its channel mask.
            for (ULONG c = 0; c <= x.runCount && c < 4; ++c)
                if (num.writes(x, c) && static_cast<LONG>(num.written(x.dst.reg, c)) == h)
                    return true;
            return false;
        }
        if (!num.vector) {
            // A run writes one component per step, wrapping within its register.
            const ULONG steps = euWritesAllComponents(x.opcode) || x.runCount > 3 ? 0 : x.runCount;
            for (ULONG c = 0; c <= steps; ++c)
                if (static_cast<LONG>((x.dst.reg & ~3u) | ((x.dst.reg + c) & 3)) == h)
                    return true;
            return false;
        }
        return static_cast<LONG>(x.dst.reg) == h / 4 && ((x.dst.writeMask >> (h & 3)) & 1) != 0;
    };
    // The component the copy at list place cp reads for its component h.
    auto copySource = [&](size_t cp, LONG h) {
        return static_cast<LONG>(num.vector ? num.read(list[cp].src[0], static_cast<ULONG>(h & 3))
                                            : list[cp].src[0].reg);
    };
    auto throughCopy = [&](size_t pos, LONG h) -> LONG {
        for (size_t j = pos; j-- > 0 && list[j].block == list[pos].block;) {
            const EuInstr &x = list[j];
            if (!(x.opcode & EU_OP_WRITES_DEST) || x.dst.kind != EU_KIND_INDEXED || !writesKey(x, h))
                continue;
            if (!original.count(x.id) && !stepOwner.count(x.id) && x.opcode == EU_FMOV &&
                x.src[0].kind == EU_KIND_INDEXED)
                return static_cast<LONG>(j);
            break;
        }
        return -1;
    };
    // A copy is a value of its own: defined in front of the original
    // instruction that follows it (where the copied web is read), live up to
    // its last read.
    struct Copy {
        size_t b, i; // the instruction it stands in front of
        LONG h;      // the copy's register component
        LONG web;    // the copied web
        LONG value;  // the copy's own web
        LONG from;   // the value it reads: the web, or an earlier copy's value
        LONG source; // list place of that earlier copy, -1 none
        size_t at;   // the copy's list place
        LONG src;    // the component it reads
    };
    std::vector<Copy> copies;
    std::map<std::pair<size_t, LONG>, size_t> copyAt;          // (list place, component) -> copies entry
    std::map<std::tuple<size_t, size_t, ULONG>, LONG> viaCopy; // (block, instruction, operand) -> copy value
    // Reads of a web the allocator copied into a slot in its turn (read from
    // the slot), and the webs whose copy into a slot stands in front of an
    // instruction: from there on the web waits in its slot, not its register.
    std::set<std::tuple<size_t, size_t, ULONG>> slotReads;
    std::map<std::pair<size_t, size_t>, std::set<LONG>> leavesRegister;
    std::map<ULONG, std::pair<size_t, size_t>> placeOfId;
    for (size_t b = 0; b < before.blocks.size(); ++b)
        for (size_t i = 0; i < before.blocks[b].instrs.size(); ++i)
            placeOfId[before.blocks[b].instrs[i].id] = {b, i};

    // Definition sites, and the reaching definitions of every use (forward, per register).
    std::vector<Site> sites;
    std::map<ULONG, LONG> entrySite;
    auto entryOf = [&](ULONG reg) {
        auto it = entrySite.find(reg);
        if (it != entrySite.end())
            return it->second;
        sites.push_back({reg, -1, -1, 0});
        return entrySite[reg] = static_cast<LONG>(sites.size() - 1);
    };
    std::map<std::tuple<LONG, LONG, ULONG>, LONG> siteOf;
    const size_t nb = before.blocks.size();
    for (size_t b = 0; b < nb; ++b)
        for (size_t i = 0; i < before.blocks[b].instrs.size(); ++i) {
            const EuInstr &n = before.blocks[b].instrs[i];
            if (!(n.opcode & EU_OP_WRITES_DEST) || n.dst.kind != EU_KIND_GENERAL)
                continue;
            for (ULONG k = 0; k < 4; ++k) {
                if (!num.writes(n, k))
                    continue;
                sites.push_back({num.written(n.dst.reg, k), static_cast<LONG>(b), static_cast<LONG>(i), k});
                siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}] = static_cast<LONG>(sites.size() - 1);
            }
        }
    using Reach = std::map<ULONG, std::set<LONG>>;
    std::vector<Reach> in(nb), out(nb);
    std::vector<std::vector<LONG>> preds(nb);
    for (size_t b = 0; b < nb; ++b)
        for (LONG t : before.blocks[b].succ)
            if (t >= 0)
                preds[t].push_back(static_cast<LONG>(b));
    auto transfer = [&](size_t b, Reach r, const std::function<void(size_t, const Reach &)> &visit) {
        for (size_t i = 0; i < before.blocks[b].instrs.size(); ++i) {
            if (visit)
                visit(i, r);
            const EuInstr &n = before.blocks[b].instrs[i];
            if (!(n.opcode & EU_OP_WRITES_DEST) || n.dst.kind != EU_KIND_GENERAL)
                continue;
            for (ULONG k = 0; k < 4; ++k) {
                if (!num.writes(n, k))
                    continue;
                const LONG s = siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}];
                auto &set = r[num.written(n.dst.reg, k)];
                if (!conditional(n))
                    set.clear();
                set.insert(s);
            }
        }
        return r;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t b = 0; b < nb; ++b) {
            Reach r;
            for (LONG p : preds[b])
                for (auto &kv : out[p])
                    r[kv.first].insert(kv.second.begin(), kv.second.end());
            if (r != in[b] || out[b].empty()) {
                in[b] = r;
                Reach o = transfer(b, r, nullptr);
                if (o != out[b]) {
                    out[b] = o;
                    changed = true;
                }
            }
        }
    }
    // Webs: the definitions that reach one use are one web.
    std::vector<LONG> parent;
    auto find = [&](LONG x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    std::vector<std::pair<Occ, std::set<LONG>>> uses;
    auto reaching = [&](const Reach &r, ULONG reg) {
        auto it = r.find(reg);
        std::set<LONG> s = it != r.end() ? it->second : std::set<LONG>{};
        if (s.empty() || it == r.end())
            s.insert(entryOf(reg));
        return s;
    };
    // A read under a predicate whose register was last written earlier in
    // its block under that predicate alone (the predicate unchanged since)
    // reads, in every lane where it runs, what that write and the writes
    // after it left: the definitions from before it do not reach. Null when
    // no such write stands in front.
    auto guardedReach = [&](size_t b, size_t i, ULONG reg, std::set<LONG> *defs) {
        const AllocSnapshot::Block &blk = before.blocks[b];
        const EuInstr &reader = blk.instrs[i];
        if (!conditional(reader))
            return false;
        defs->clear();
        for (size_t j = i; j-- > 0;) {
            const EuInstr &x = blk.instrs[j];
            if (!(x.opcode & EU_OP_WRITES_DEST))
                continue;
            if (x.dst.kind == EU_KIND_PREDICATE) {
                // A predicate the reader runs under changes here.
                bool changes = false;
                for (const EuCondSlot *c : {&reader.cond[0], &reader.cond[1], &reader.cond[2], &reader.guard})
                    changes = changes || ((c->flags & EU_COND_ACTIVE) && c->reg == x.dst.reg);
                if (changes)
                    return false;
                continue;
            }
            if (x.dst.kind != EU_KIND_GENERAL)
                continue;
            bool writes = false;
            for (ULONG k = 0; k < 4 && !writes; ++k)
                if (num.writes(x, k) && num.written(x.dst.reg, k) == reg) {
                    writes = true;
                    defs->insert(siteOf[{static_cast<LONG>(b), static_cast<LONG>(j), k}]);
                }
            if (!writes)
                continue;
            if (!conditional(x))
                return false;
            const EuCondSlot *p = solePredicate(x);
            if (p != nullptr && runsUnder(reader, *p))
                return true;
        }
        return false;
    };
    std::vector<std::vector<std::vector<std::set<LONG>>>> useDefs(nb); // [b][i][slot*4+e]
    for (size_t b = 0; b < nb; ++b)
        useDefs[b].resize(before.blocks[b].instrs.size(), std::vector<std::set<LONG>>(12));
    std::vector<const std::set<LONG> *> openUses; // reads that see what reaches them
    // An emit reads every output component written on some way to it.
    std::map<std::pair<size_t, size_t>, std::map<ULONG, std::set<LONG>>> emitReads; // (block, instruction)
    for (size_t b = 0; b < nb; ++b) {
        transfer(b, in[b], [&](size_t i, const Reach &r) {
            const EuInstr &n = before.blocks[b].instrs[i];
            if (n.opcode == EU_EMIT || n.opcode == EU_EMITCUT) {
                std::map<ULONG, std::set<LONG>> &read = emitReads[{b, i}];
                for (const auto &kv : r)
                    if (scIsOutputRegister(num.reg(kv.first)) && !kv.second.empty())
                        read[kv.first] = kv.second;
            }
            for (ULONG s = 0; s < 3; ++s) {
                if (!hasSource(n, s) || n.src[s].kind != EU_KIND_GENERAL)
                    continue;
                for (ULONG e = 0; e < 4; ++e) {
                    if (!num.reads(n, e))
                        continue;
                    const ULONG reg = num.read(n.src[s], e);
                    std::set<LONG> hidden;
                    const bool guarded = guardedReach(b, i, reg, &hidden);
                    useDefs[b][i][4 * s + e] = guarded ? hidden : reaching(r, reg);
                    if (!guarded)
                        openUses.push_back(&useDefs[b][i][4 * s + e]);
                }
            }
        });
    }
    // The outputs' values at the end of the shader.
    std::map<ULONG, std::set<LONG>> exitDefs;
    for (size_t b = 0; b < nb; ++b)
        if (std::find(before.blocks[b].succ.begin(), before.blocks[b].succ.end(), -1) !=
            before.blocks[b].succ.end())
            for (auto &kv : out[b])
                if (scIsOutputRegister(num.reg(kv.first)))
                    exitDefs[kv.first].insert(kv.second.begin(), kv.second.end());
    parent.resize(sites.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto unite = [&](const std::set<LONG> &s) {
        for (LONG x : s)
            parent[find(x)] = find(*s.begin());
    };
    for (auto &blk : useDefs)
        for (auto &ins : blk)
            for (auto &s : ins)
                if (!s.empty())
                    unite(s);
    for (auto &kv : exitDefs)
        unite(kv.second);
    for (auto &e : emitReads)
        for (auto &kv : e.second)
            unite(kv.second);
    // Conditional writes of webs that only reads under their writes'
    // predicate see (every read of the web has a write under its predicate
    // in front in its block): the value before such a write is never read,
    // so the web is not live in front of it.
    std::set<LONG> open;
    for (const std::set<LONG> *u : openUses)
        if (!u->empty())
            open.insert(find(*u->begin()));
    for (auto &kv : exitDefs)
        open.insert(find(*kv.second.begin()));
    for (auto &e : emitReads)
        for (auto &kv : e.second)
            open.insert(find(*kv.second.begin()));
    std::set<std::tuple<size_t, size_t, ULONG>> startsWeb;
    for (size_t b = 0; b < nb; ++b)
        for (size_t i = 0; i < before.blocks[b].instrs.size(); ++i) {
            const EuInstr &n = before.blocks[b].instrs[i];
            if (!(n.opcode & EU_OP_WRITES_DEST) || n.dst.kind != EU_KIND_GENERAL || !conditional(n))
                continue;
            for (ULONG k = 0; k < 4; ++k)
                if (num.writes(n, k) &&
                    !open.count(find(siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}])))
                    startsWeb.insert({b, i, k});
        }

    // Where each web sits.
    std::map<LONG, LONG> hw;                             // web -> hardware component
    std::map<LONG, LONG> slot;                           // spilled web -> scratch slot
    std::set<std::tuple<size_t, size_t, ULONG>> dropped; // (block, instruction, component) written no more
    std::string fault;
    auto place = [&](LONG web, LONG h, const std::string &where) {
        auto it = hw.find(web);
        if (it == hw.end())
            hw[web] = h;
        else if (it->second != h &&
                 !(it->second >= static_cast<LONG>(staging) && h >= static_cast<LONG>(staging)))
            fault = "web of register " + std::to_string(sites[web].reg) + " sits on " +
                    std::to_string(it->second) + " and on " + std::to_string(h) + " (" + where + ")";
    };
    auto afterOf = [&](ULONG id) -> const EuInstr * {
        auto it = at.find(id);
        return it != at.end() ? &list[it->second] : nullptr;
    };
    // Members of an instruction group run together: a spilled value one of
    // them writes is stored behind the group's last member, one they read is
    // loaded in front of its first.
    auto grouped = [&](size_t i) { return i < list.size() && (list[i].flags & EU_F_CHAIN_HEAD) != 0; };
    auto groupEnd = [&](size_t pos) {
        while (grouped(pos) && grouped(pos + 1) && list[pos + 1].chainCount <= 0 &&
               original.count(list[pos + 1].id))
            ++pos;
        return pos;
    };
    auto groupStart = [&](size_t pos) {
        while (pos > 0 && grouped(pos) && list[pos].chainCount <= 0 && grouped(pos - 1) &&
               original.count(list[pos - 1].id))
            --pos;
        return pos;
    };
    // The slot of the store of h among the stores and padding behind the
    // definition at pos, -1 none.
    auto storedAfter = [&](size_t pos, LONG h) -> LONG {
        for (size_t i = groupEnd(pos) + 1; i < list.size(); ++i) {
            const EuInstr &x = list[i];
            if (x.opcode == EU_NOP)
                continue;
            if (x.opcode != EU_ITMS)
                break;
            if (x.src[0].kind == EU_KIND_INDEXED && x.src[0].reg == num.reg(static_cast<ULONG>(h)))
                return static_cast<LONG>(x.src[1].reg);
        }
        return -1;
    };
    // Whether the load at list place j gives a register saved around the
    // group before it its own value back: the slot it loads is the one that
    // register was stored into among the saves and loads in front of that
    // group.
    auto restores = [&](size_t j) {
        const EuInstr &ld = list[j];
        // Back over the padding, stores and other restores behind that group.
        size_t k = j;
        while (k-- > 0 && !original.count(list[k].id) &&
               (list[k].opcode == EU_NOP || list[k].opcode == EU_ITML || list[k].opcode == EU_ITMS))
            ;
        if (k >= j || !grouped(k) || !original.count(list[k].id))
            return false;
        for (size_t i = groupStart(k); i-- > 0;) {
            const EuInstr &x = list[i];
            if (original.count(x.id) || (x.opcode != EU_NOP && x.opcode != EU_ITML && x.opcode != EU_ITMS))
                return false;
            if (x.opcode == EU_ITMS && x.src[0].kind == EU_KIND_INDEXED && x.src[0].reg == ld.dst.reg &&
                x.src[1].reg == ld.src[1].reg)
                return true;
        }
        return false;
    };
    // The slot loaded into h among the loads, saves and padding in front of
    // the reader at pos, -1 none (also where the last load into h gives a
    // register saved around an earlier group its value back).
    auto loadedBefore = [&](size_t pos, LONG h) -> LONG {
        for (size_t j = groupStart(pos); j-- > 0;) {
            const EuInstr &x = list[j];
            if (x.opcode == EU_NOP || (x.opcode == EU_ITMS && original.count(x.id) == 0))
                continue;
            if (x.opcode != EU_ITML)
                break;
            if (x.dst.reg == num.reg(static_cast<ULONG>(h)))
                return restores(j) ? -1 : static_cast<LONG>(x.src[1].reg);
        }
        return -1;
    };
    // The entry of component h of the copy at list place cp of web, read at (b, i).
    std::function<size_t(size_t, LONG, LONG, size_t, size_t)> copyOf = [&](size_t cp, LONG h, LONG web,
                                                                           size_t b, size_t i) -> size_t {
        auto it = copyAt.find({cp, h});
        if (it != copyAt.end())
            return it->second;
        size_t next = cp + 1;
        while (next < list.size() && !original.count(list[next].id) && !stepOwner.count(list[next].id))
            ++next;
        auto owner = [&](ULONG id) {
            auto own = stepOwner.find(id);
            return own != stepOwner.end() ? own->second : id;
        };
        const auto where = next < list.size() ? placeOfId[owner(list[next].id)] : std::make_pair(b, i);
        const LONG src = copySource(cp, h);
        const LONG up = throughCopy(cp, src);
        const LONG from = up >= 0 ? copies[copyOf(static_cast<size_t>(up), src, web, b, i)].value : web;
        sites.push_back(sites[web]);
        parent.push_back(static_cast<LONG>(sites.size() - 1));
        const LONG value = static_cast<LONG>(sites.size() - 1);
        copies.push_back({where.first, where.second, h, web, value, from, up, cp, src});
        place(value, h, "copy " + std::to_string(list[cp].id));
        copyAt[{cp, h}] = copies.size() - 1;
        return copies.size() - 1;
    };
    // Whole-component code: a split copy the allocator spilled in its turn.
    // The slot loaded in front of the reader at pos was stored from a copy
    // the allocator added, which read the web where it sits or from its own
    // slot (or from an earlier such copy): the use reads the web.
    // *from gets the list place of the copy that read the web where it sits.
    auto spilledCopyOf = [&](LONG web, LONG loadedSlot, size_t pos, size_t *fromAt) {
        if (num.vector)
            return false;
        LONG sl = loadedSlot;
        for (size_t depth = 0; depth < list.size(); ++depth) {
            size_t j = pos;
            while (j-- > 0 && !(list[j].opcode == EU_ITMS && !original.count(list[j].id) &&
                                list[j].src[1].reg == static_cast<ULONG>(sl) &&
                                list[j].src[0].kind == EU_KIND_INDEXED))
                ;
            if (j >= pos)
                return false;
            const LONG stored = static_cast<LONG>(list[j].src[0].reg);
            size_t k = j;
            while (k-- > 0 && list[k].block == list[j].block && list[k].opcode == EU_NOP)
                ;
            if (k >= j || list[k].block != list[j].block)
                return false;
            const EuInstr &cp = list[k];
            if (original.count(cp.id) || stepOwner.count(cp.id) || cp.opcode != EU_FMOV ||
                cp.dst.kind != EU_KIND_INDEXED || static_cast<LONG>(cp.dst.reg) != stored ||
                cp.src[0].kind != EU_KIND_INDEXED)
                return false;
            const LONG from = static_cast<LONG>(cp.src[0].reg);
            *fromAt = k;
            if (from < static_cast<LONG>(staging))
                return hw.count(web) != 0 && hw[web] == from;
            sl = loadedBefore(k, from);
            if (sl < 0)
                return false;
            if (slot.count(web) && slot[web] == sl)
                return true;
            pos = k;
        }
        return false;
    };
    for (size_t b = 0; b < nb && fault.empty(); ++b)
        for (size_t i = 0; i < before.blocks[b].instrs.size() && fault.empty(); ++i) {
            const EuInstr &n = before.blocks[b].instrs[i];
            const EuInstr *a = afterOf(n.id);
            if (a == nullptr) {
                fault = "instruction " + std::to_string(n.id) + " lost";
                break;
            }
            const size_t pos = at[n.id];
            // An FMAC runs right after the instruction whose result it accumulates into.
            if (i > 0 && euTakesAccumulator(&before.blocks[b].instrs[i - 1], &n) &&
                (pos == 0 || list[pos - 1].id != before.blocks[b].instrs[i - 1].id)) {
                fault = "multiply-accumulate " + std::to_string(n.id) + " separated from its chain";
                break;
            }
            // A chain member whose result nobody reads writes the discard
            // register (the liveness walk below checks that it is dead).
            if ((n.opcode & EU_OP_WRITES_DEST) && n.dst.kind == EU_KIND_GENERAL && euIsChained(&n) &&
                euWritesDiscard(a->dst)) {
                for (ULONG k = 0; k < 4; ++k)
                    if (num.writes(n, k))
                        dropped.insert({b, i, k});
            } else if ((n.opcode & EU_OP_WRITES_DEST) && n.dst.kind == EU_KIND_GENERAL) {
                if (a->dst.kind != EU_KIND_INDEXED) {
                    fault = "destination of " + std::to_string(n.id) + " not allocated";
                    break;
                }
                for (ULONG k = 0; k < 4; ++k) {
                    if (!num.writes(n, k))
                        continue;
                    const LONG web = find(siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}]);
                    const auto [dpos, dk] = stepOf(n, pos, k);
                    // Whole-register code drops the writes of components no
                    // later instruction reads: such a write sits nowhere (the
                    // liveness walk below checks that its value is dead).
                    if (num.vector && !((list[dpos].dst.writeMask >> dk) & 1)) {
                        dropped.insert({b, i, k});
                        continue;
                    }
                    const LONG h = static_cast<LONG>(num.written(list[dpos].dst.reg, dk));
                    // Spilled: the store follows (a group may stage it on any register).
                    const LONG sl = storedAfter(dpos, h);
                    if (h < static_cast<LONG>(staging) && (sl < 0 || !grouped(dpos))) {
                        place(web, h, "definition " + std::to_string(n.id));
                        continue;
                    }
                    place(web, static_cast<LONG>(staging), "definition " + std::to_string(n.id));
                    if (sl < 0) {
                        fault = "spilled definition " + std::to_string(n.id) + " not stored";
                        break;
                    }
                    if (slot.count(web) && slot[web] != sl)
                        fault = "spilled web in two slots";
                    slot[web] = sl;
                }
            }
            for (ULONG s = 0; s < 3 && fault.empty(); ++s) {
                if (!hasSource(n, s) || n.src[s].kind != EU_KIND_GENERAL)
                    continue;
                bool read = false;
                for (ULONG e = 0; e < 4; ++e)
                    read = read || num.readsAllocated(n, a, e);
                if (!read)
                    continue;
                if (a->src[s].kind != EU_KIND_INDEXED) {
                    fault = "source " + std::to_string(s) + " of " + std::to_string(n.id) + " not allocated";
                    break;
                }
                for (ULONG e = 0; e < 4; ++e) {
                    if (!num.readsAllocated(n, a, e))
                        continue;
                    const LONG web = find(*useDefs[b][i][4 * s + e].begin());
                    const auto [upos, ue] = stepOf(n, pos, e);
                    LONG h = static_cast<LONG>(num.read(list[upos].src[s], ue));
                    const LONG cp = throughCopy(upos, h);
                    size_t readAt = upos;
                    if (cp >= 0) {
                        // The read is the copy's; the copy reads the web (or an earlier copy of it).
                        const size_t entry = copyOf(static_cast<size_t>(cp), h, web, b, i);
                        if (copies[entry].web != web)
                            fault = "copy for " + std::to_string(n.id) + " copies another web";
                        viaCopy[{b, i, 4 * s + e}] = copies[entry].value;
                        // The first copy of the chain reads the web where it sits.
                        size_t root = entry;
                        while (copies[root].source >= 0)
                            root = copyAt[{static_cast<size_t>(copies[root].source), copies[root].src}];
                        h = copies[root].src;
                        readAt = copies[root].at;
                    }
                    const LONG loaded = loadedBefore(readAt, h);
                    const bool staged = h >= static_cast<LONG>(staging) || (loaded >= 0 && grouped(readAt));
                    size_t spillCopy = 0;
                    if (staged && loaded >= 0 && spilledCopyOf(web, loaded, readAt, &spillCopy)) {
                        // The read is of the slot; the web left its register
                        // at the copy, in front of the next original
                        // instruction.
                        slotReads.insert({b, i, 4 * s + e});
                        size_t next = spillCopy + 1;
                        while (next < list.size() && !original.count(list[next].id))
                            ++next;
                        if (next < list.size())
                            leavesRegister[placeOfId[list[next].id]].insert(web);
                        continue;
                    }
                    place(web, staged ? static_cast<LONG>(staging) : h, "use " + std::to_string(n.id));
                    const Site &first = sites[web];
                    if (first.block < 0 && scIsInputRegister(num.reg(first.reg))) {
                        const LONG want = inputNumber(after, num, first.reg);
                        if (want != h)
                            fault = "input " + std::to_string(first.reg) + " read at " + std::to_string(h) +
                                    ", numbered " + std::to_string(want);
                    }
                    if (staged) {
                        // Spilled: a load of its slot into this staging register comes first.
                        if (loaded < 0 || (slot.count(web) && slot[web] != loaded))
                            fault = "spilled use in " + std::to_string(n.id) + " not loaded from its slot";
                        slot[web] = loaded;
                    }
                }
            }
        }
    if (fault.empty())
        fault = checkReadComponents(after);
    if (!fault.empty())
        return fault;
    // Where an emit reads an output that kept a register, it sits on the
    // output's number (a spilled one is moved there, checked below).
    for (auto &e : emitReads)
        for (auto &kv : e.second) {
            const LONG want = outputNumber(after, num, kv.first);
            const LONG web = find(*kv.second.begin());
            if (hw.count(web) && hw[web] < static_cast<LONG>(staging) && hw[web] != want)
                return "output " + std::to_string(kv.first) + " read by emit " +
                       std::to_string(before.blocks[e.first.first].instrs[e.first.second].id) + " sits on " +
                       std::to_string(hw[web]) + ", numbered " + std::to_string(want);
        }
    for (auto &kv : exitDefs) {
        const LONG want = outputNumber(after, num, kv.first);
        const LONG web = find(*kv.second.begin());
        if (num.vector && hw.count(web) && hw[web] >= static_cast<LONG>(staging)) {
            // A spilled output of whole-register code: every emit has a move
            // from a staging register into its register in front of it.
            for (size_t i = 0; i < list.size(); ++i) {
                const ULONG low = EU_OP_LOW(list[i].opcode);
                if (low != 0x1000 && low != 0x1001)
                    continue;
                bool moved = false;
                for (size_t j = i; j-- > 0 && !moved && !original.count(list[j].id);)
                    moved = list[j].opcode == EU_FMOV && list[j].dst.kind == EU_KIND_INDEXED &&
                            static_cast<LONG>(list[j].dst.reg) == want / 4 &&
                            list[j].src[0].kind == EU_KIND_INDEXED && 4 * list[j].src[0].reg >= staging;
                if (!moved)
                    return "spilled output " + std::to_string(kv.first) + " not moved to " +
                           std::to_string(want / 4) + " for emit " + std::to_string(list[i].id);
            }
            continue;
        }
        if (!num.vector && hw.count(web) && hw[web] >= static_cast<LONG>(staging) && slot.count(web)) {
            // A spilled output of per-component code: every block that ends
            // the shader loads its slot into its number among the added
            // instructions around its last one.
            for (size_t b = 0; b < nb; ++b) {
                const AllocSnapshot::Block &blk = before.blocks[b];
                if (blk.instrs.empty() || std::find(blk.succ.begin(), blk.succ.end(), -1) == blk.succ.end())
                    continue;
                const size_t last = at[blk.instrs.back().id];
                auto loads = [&](size_t j) {
                    return list[j].opcode == EU_ITML && list[j].dst.kind == EU_KIND_INDEXED &&
                           list[j].dst.reg == num.reg(static_cast<ULONG>(want)) &&
                           static_cast<LONG>(list[j].src[1].reg) == slot[web];
                };
                bool loaded = false;
                for (size_t j = last; j-- > 0 && !loaded && !original.count(list[j].id);)
                    loaded = loads(j);
                for (size_t j = last + 1; j < list.size() && !loaded && !original.count(list[j].id); ++j)
                    loaded = loads(j);
                if (!loaded)
                    return "spilled output " + std::to_string(kv.first) + " not loaded into " +
                           std::to_string(want) + " at the end of block " + std::to_string(b);
            }
            continue;
        }
        if (hw.count(web) && hw[web] != want)
            return "output " + std::to_string(kv.first) + " ends on " + std::to_string(hw[web]) +
                   ", numbered " + std::to_string(want);
    }
    // Where a spilled web waits: its slot (whole-register code: the slot's
    // component). Two webs may share it when neither is live where the
    // other is written.
    auto slotKey = [&](LONG web) {
        return num.vector ? 4 * slot[web] + static_cast<LONG>(num.comp(sites[web].reg)) : slot[web];
    };

    // Backward liveness of the webs; at every definition no live web shares its component.
    auto webOfUse = [&](size_t b, size_t i, ULONG s, ULONG e) {
        auto it = viaCopy.find({b, i, 4 * s + e});
        return it != viaCopy.end() ? it->second : find(*useDefs[b][i][4 * s + e].begin());
    };
    // The web a copy's value copies (a web is its own).
    std::map<LONG, LONG> rootWeb;
    for (const Copy &c : copies)
        rootWeb[c.value] = c.web;
    auto rootOf = [&](LONG value) {
        auto it = rootWeb.find(value);
        return it != rootWeb.end() ? it->second : value;
    };
    std::vector<std::set<LONG>> liveIn(nb), liveOut(nb);
    std::set<LONG> atExit;
    for (auto &kv : exitDefs)
        atExit.insert(find(*kv.second.begin()));
    auto walk = [&](size_t b, std::set<LONG> live, bool check) {
        // Live webs that wait in their slot here, their register free (only
        // known within the block: at its end every live web holds its register).
        std::set<LONG> slotOnly;
        for (size_t i = before.blocks[b].instrs.size(); i-- > 0;) {
            const EuInstr &n = before.blocks[b].instrs[i];
            const auto own = at.find(n.id);
            // The copies in front of this instruction; a copy between the
            // steps of an expanded run is written after the earlier steps.
            std::vector<const Copy *> here;
            for (const Copy &c : copies)
                if (c.b == b && c.i == i)
                    here.push_back(&c);
            auto stepPlace = [&](ULONG k) { return own != at.end() ? stepOf(n, own->second, k).first : 0; };
            auto copiedLater = [&](LONG value, ULONG k) {
                for (const Copy *c : here)
                    if (c->value == value && own != at.end() && c->at > stepPlace(k))
                        return true;
                return false;
            };
            const std::set<LONG> liveBelow = live;
            if ((n.opcode & EU_OP_WRITES_DEST) && n.dst.kind == EU_KIND_GENERAL)
                for (ULONG k = 0; k < 4; ++k) {
                    if (!num.writes(n, k))
                        continue;
                    const LONG web = find(siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}]);
                    if (dropped.count({b, i, k})) {
                        if (check && fault.empty() && live.count(web))
                            fault = "instruction " + std::to_string(n.id) + " drops its write of " +
                                    std::to_string(sites[web].reg) + ", which is read later";
                        continue;
                    }
                    if (slot.count(web))
                        for (LONG other : live)
                            if (check && fault.empty() && other != web && slot.count(other) &&
                                slotKey(other) == slotKey(web))
                                fault = "two spilled webs share slot " + std::to_string(slot[web]) +
                                        " at instruction " + std::to_string(n.id);
                    const LONG h = hw.count(web) ? hw[web] : -1;
                    for (LONG other : live)
                        if (check && fault.empty() && other != web && h >= 0 &&
                            h < static_cast<LONG>(staging) && hw.count(other) && hw[other] == h &&
                            !slotOnly.count(other) && !copiedLater(other, k))
                            fault = "webs of registers " + std::to_string(sites[web].reg) + " and " +
                                    std::to_string(sites[other].reg) + " share " + std::to_string(h) +
                                    " at instruction " + std::to_string(n.id);
                    if (!conditional(n) || startsWeb.count({b, i, k}))
                        live.erase(web);
                }
            auto emitted = emitReads.find({b, i});
            if (emitted != emitReads.end())
                for (auto &kv : emitted->second) {
                    slotOnly.erase(find(*kv.second.begin()));
                    live.insert(find(*kv.second.begin()));
                }
            const std::set<LONG> liveAfter = live;
            // Each read with the list place of the step that makes it (an
            // expanded run reads each component in a step of its own).
            std::vector<std::pair<size_t, LONG>> readsAt;
            const EuInstr *allocated = own != at.end() ? &list[own->second] : nullptr;
            for (ULONG s = 0; s < 3; ++s)
                if (hasSource(n, s) && n.src[s].kind == EU_KIND_GENERAL)
                    for (ULONG e = 0; e < 4; ++e)
                        if (num.readsAllocated(n, allocated, e)) {
                            const LONG web = webOfUse(b, i, s, e);
                            if (!live.count(web) && slotReads.count({b, i, 4 * s + e}))
                                slotOnly.insert(web);
                            else if (!slotReads.count({b, i, 4 * s + e}))
                                slotOnly.erase(web);
                            live.insert(web);
                            if (own != at.end())
                                readsAt.push_back({stepOf(n, own->second, e).first, web});
                        }
            // A copy in front of this instruction writes its register while
            // these are live, and reads the copied web. The web and its other
            // copies hold the same value (a copy's reads end before the web is
            // written again): they may sit there. A copy between the steps of
            // an expanded run comes after the earlier steps' reads: a web
            // that only those read is no longer live there. Backwards, the
            // later copies come first (a copy of a copy reads the earlier
            // one's value).
            std::sort(here.begin(), here.end(), [](const Copy *x, const Copy *y) { return x->at > y->at; });
            for (const Copy *cp : here) {
                const Copy &c = *cp;
                live.erase(c.value);
                std::set<LONG> done;
                for (const auto &[where, web] : readsAt)
                    if (where < c.at)
                        done.insert(web);
                for (const auto &[where, web] : readsAt)
                    if (where >= c.at)
                        done.erase(web);
                for (LONG web : liveAfter)
                    done.erase(web);
                for (LONG other : live)
                    if (check && fault.empty() && rootOf(other) != c.web && hw.count(other) &&
                        hw[other] == c.h && !done.count(other) && !slotOnly.count(other))
                        fault = "copy for instruction " + std::to_string(n.id) + " overwrites " +
                                std::to_string(c.h) + " of a live web";
                // A step written before the copy whose value is read later.
                for (ULONG k = 0; k < 4 && (n.opcode & EU_OP_WRITES_DEST) && n.dst.kind == EU_KIND_GENERAL; ++k) {
                    if (!num.writes(n, k) || dropped.count({b, i, k}) || stepPlace(k) > c.at)
                        continue;
                    const LONG web = find(siteOf[{static_cast<LONG>(b), static_cast<LONG>(i), k}]);
                    if (check && fault.empty() && liveBelow.count(web) && hw.count(web) && hw[web] == c.h &&
                        rootOf(web) != c.web)
                        fault = "copy for instruction " + std::to_string(n.id) + " overwrites " +
                                std::to_string(c.h) + ", which step " + std::to_string(k) + " wrote";
                }
                live.insert(c.from);
            }
            // In front of this instruction the web is copied out of its
            // register into its slot: before it, it holds the register.
            auto moved = leavesRegister.find({b, i});
            if (moved != leavesRegister.end())
                for (LONG web : moved->second) {
                    slotOnly.erase(web);
                    live.insert(web);
                }
        }
        return live;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t b = nb; b-- > 0;) {
            std::set<LONG> o;
            for (LONG t : before.blocks[b].succ) {
                const std::set<LONG> &src = t < 0 ? atExit : liveIn[t];
                o.insert(src.begin(), src.end());
            }
            if (o != liveOut[b] || liveIn[b].empty()) {
                liveOut[b] = o;
                std::set<LONG> li = walk(b, o, false);
                if (li != liveIn[b]) {
                    liveIn[b] = li;
                    changed = true;
                }
            }
        }
    }
    for (size_t b = 0; b < nb && fault.empty(); ++b)
        walk(b, liveOut[b], true);
    return fault;
}

} // namespace sctest
