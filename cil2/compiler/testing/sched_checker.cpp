#include "compiler/testing/sched_checker.h"

#include "compiler/core/blocks.h"
#include "compiler/sched/sched.h"

#include <algorithm>
#include <map>

namespace sctest
{
namespace
{

bool padding(const EuInstr *in)
{
    return in->opcode == EU_NOP && in->orderIndex < 0;
}

ULONG width(const EuInstr *in)
{
    if (in->opcode == EU_NOP)
        return in->src[0].reg + 1;
    if (euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE)
        return 1;
    return 1 + (in->runCount & 3);
}

std::vector<EuInstr *> listOf(const ScBlock &b)
{
    std::vector<EuInstr *> out;
    for (EuInstr *in = b.firstEu; in != nullptr && out.size() < 1000000; in = in->next) {
        out.push_back(in);
        if (in == b.lastEu)
            break;
    }
    return out;
}

ULONG pairLatency(ScContext *ctx, const EuInstr *a, const EuInstr *b, bool *dependent)
{
    LONG kind = -1;
    *dependent = scInstrDependence(ctx, a, b, &kind) != 0;
    return *dependent ? scDependenceLatency(kind, b, a) : 0;
}

std::string idText(ULONG id)
{
    return "instruction " + std::to_string(id);
}

bool isReader(const EuInstr *in)
{
    return (in->flags & SC_SCHED_REL_DEST) && in->opcode != SC_OP_ADDR_STORE &&
           in->opcode != SC_OP_ADDR_LOAD && in->opcode != SC_OP_CONST_LOAD;
}
bool losesAddress(const EuInstr *in)
{
    return euWritesAllComponents(in->opcode) || (in->opcode >= 0x80001000u && in->opcode <= 0x80001002u);
}

// The reload's code in a block's new list: the moves into the temporaries
// and the setters' copies, the instructions the old list did not have.
// Empty when that holds, else the fault.
std::string checkReload(ScContext *ctx, const std::vector<EuInstr *> &list, const std::vector<bool> &added,
                        const std::string &where)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (!added[i])
            continue;
        if (list[i]->opcode != EU_MOV && list[i]->opcode != SC_OP_ADDR_SET)
            return where + idText(list[i]->id) + " was added and is not reload code";
        // What the reload added keeps its latencies to everything around it.
        for (size_t j = 0; j < list.size(); ++j) {
            if (j == i || padding(list[j]))
                continue;
            const size_t a = i < j ? i : j, b = i < j ? j : i;
            bool dep = false;
            const ULONG lat = pairLatency(ctx, list[a], list[b], &dep);
            ULONG gap = 0;
            for (size_t k = a + 1; k < b; ++k)
                gap += width(list[k]);
            if (dep && gap < lat)
                return where + idText(list[b]->id) + " is " + std::to_string(gap) + " slots after " +
                       idText(list[a]->id) + ", needs " + std::to_string(lat);
        }
    }
    // No fetch or stream word lies between a relative reader and the setter
    // whose address it reads.
    const EuInstr *setter = nullptr, *lost = nullptr;
    for (const EuInstr *in : list) {
        if (in->opcode == SC_OP_ADDR_SET) {
            setter = in;
            lost = nullptr;
        } else if (setter != nullptr && isReader(in) && lost != nullptr) {
            return where + idText(in->id) + " reads the address of " + idText(setter->id) + " past " +
                   idText(lost->id);
        }
        if (setter != nullptr && losesAddress(in))
            lost = in;
    }
    return "";
}

} // namespace

SchedSnapshot SchedSnapshot::take(ScContext *ctx, ULONG function)
{
    SchedSnapshot s;
    s.function = function;
    ScFunction *f = scFunctionAt(ctx, function);
    scEachValidBlock(f, [&](ULONG index, ScBlock &b) {
        if (index < 2 || (b.flags & SC_BLOCK_REMOVED) || b.firstEu == nullptr)
            return;
        Block blk;
        blk.index = static_cast<LONG>(index);
        std::vector<EuInstr *> list = listOf(b);
        for (EuInstr *in : list)
            if (!padding(in))
                blk.ids.push_back(in->id);
        for (size_t i = 0; i < list.size(); ++i) {
            if (padding(list[i]))
                continue;
            for (size_t j = i + 1; j < list.size(); ++j) {
                if (padding(list[j]))
                    continue;
                bool dep = false;
                const ULONG lat = pairLatency(ctx, list[i], list[j], &dep);
                if (dep)
                    blk.pairs.push_back(Pair{list[i]->id, list[j]->id, lat});
            }
            const EuInstr *in = list[i];
            if (i > 0 && euTakesAccumulator(list[i - 1], in))
                blk.accumulates.push_back(Pair{list[i - 1]->id, in->id, 0});
            if ((in->flags & SC_SCHED_GROUP) && in->chainCount > 0) {
                std::vector<ULONG> g{in->id};
                for (size_t k = 1; k <= static_cast<size_t>(in->chainCount) && i + k < list.size(); ++k)
                    g.push_back(list[i + k]->id);
                blk.groups.push_back(g);
            }
        }
        s.blocks.push_back(blk);
    });
    return s;
}

std::string checkSchedule(const SchedSnapshot &before, ScContext *ctx)
{
    ScFunction *f = scFunctionAt(ctx, before.function);
    if (f == nullptr)
        return "no function";
    for (const SchedSnapshot::Block &blk : before.blocks) {
        const ScBlock &b = f->blocks[blk.index];
        const std::vector<EuInstr *> list = listOf(b);
        std::vector<ULONG> ids;
        std::map<ULONG, size_t> at;
        std::vector<bool> added(list.size(), false);
        const std::vector<ULONG> old(blk.ids);
        std::vector<ULONG> sortedOld(old);
        std::sort(sortedOld.begin(), sortedOld.end());
        for (size_t i = 0; i < list.size(); ++i) {
            at[list[i]->id] = i;
            if (padding(list[i]))
                continue;
            added[i] = !std::binary_search(sortedOld.begin(), sortedOld.end(), list[i]->id);
            if (!added[i])
                ids.push_back(list[i]->id);
        }
        const std::string where = "block " + std::to_string(blk.index) + ": ";
        if (const std::string e = checkReload(ctx, list, added, where); !e.empty())
            return e;
        std::vector<ULONG> temps; // the reload's temporaries
        for (size_t i = 0; i < list.size(); ++i)
            if (added[i] && list[i]->opcode == EU_MOV)
                temps.push_back(list[i]->dst.reg);
        std::vector<ULONG> a = blk.ids, c = ids;
        std::sort(a.begin(), a.end());
        std::sort(c.begin(), c.end());
        if (a != c)
            return where + "the instructions are not the old ones";
        for (const SchedSnapshot::Pair &p : blk.pairs) {
            const size_t x = at[p.before], y = at[p.after];
            // A setter the reload moved passes what lost its address.
            const EuInstr *first = list[x], *second = list[y];
            if (x > y && first->opcode == SC_OP_ADDR_SET && !isReader(second) &&
                second->opcode != SC_OP_ADDR_SET && first->src[0].kind == EU_KIND_GENERAL &&
                std::find(temps.begin(), temps.end(), first->src[0].reg) != temps.end())
                continue;
            if (x >= y)
                return where + idText(p.after) + " moved before " + idText(p.before);
            ULONG gap = 0;
            for (size_t k = x + 1; k < y; ++k)
                gap += width(list[k]);
            if (gap < p.latency)
                return where + idText(p.after) + " is " + std::to_string(gap) + " slots after " +
                       idText(p.before) + ", needs " + std::to_string(p.latency);
        }
        // An FMAC stays right behind the instruction whose result it accumulates into.
        for (const SchedSnapshot::Pair &p : blk.accumulates)
            if (at[p.after] != at[p.before] + 1)
                return where + "the multiply-accumulate " + idText(p.after) + " left its chain";
        for (const std::vector<ULONG> &g : blk.groups)
            for (size_t k = 1; k < g.size(); ++k)
                if (at[g[k]] != at[g[k - 1]] + 1)
                    return where + "the group of " + idText(g[0]) + " is broken";
        bool inGroup = false;
        LONG left = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const EuInstr *in = list[i];
            if ((in->flags & SC_SCHED_GROUP) && in->chainCount > 0) {
                inGroup = true;
                left = in->chainCount;
            } else if (inGroup && --left <= 0) {
                inGroup = left > 0;
                if (!inGroup && (euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE))
                    continue; // the group's last member: padded after it
            }
            if (inGroup || padding(in) ||
                !(euWritesAllComponents(in->opcode) || in->opcode == SC_OP_ADDR_STORE))
                continue;
            if (i + 1 >= list.size() || list[i + 1]->opcode != EU_NOP || list[i + 1]->src[0].reg < 5)
                return where + "fetch " + idText(in->id) + " is not followed by its padding";
        }
    }
    // Across fall-through and loop edges.
    auto across = [&](const ScBlock &x, const ScBlock &y, ULONG start) -> std::string {
        const std::vector<EuInstr *> tail = listOf(x), head = listOf(y);
        ULONG s = start;
        for (size_t i = tail.size(); i-- > 0 && s < 16;) {
            const EuInstr *p = tail[i];
            if (p->opcode != EU_NOP) {
                ULONG t = 0;
                for (size_t j = 0; j < head.size() && s + t < 16; ++j) {
                    const EuInstr *q = head[j];
                    if (q->opcode != EU_NOP) {
                        bool dep = false;
                        const ULONG lat = pairLatency(ctx, p, q, &dep);
                        if (dep && s + t < lat)
                            return "across blocks: " + idText(q->id) + " is " + std::to_string(s + t) +
                                   " slots after " + idText(p->id) + ", needs " + std::to_string(lat);
                    }
                    t += width(q);
                }
            }
            s += width(p);
        }
        return "";
    };
    for (ULONG k = 2; k < f->blockCapacity && (f->blocks[k].flags & SC_BLOCK_VALID); ++k) {
        const ScBlock &x = f->blocks[k];
        if ((x.flags & SC_BLOCK_REMOVED) || x.lastEu == nullptr)
            continue;
        if (x.kind == 0) {
            for (ULONG n = k + 1; n < f->blockCapacity && (f->blocks[n].flags & SC_BLOCK_VALID); ++n) {
                const ScBlock &y = f->blocks[n];
                if ((y.flags & SC_BLOCK_REMOVED) || y.firstEu == nullptr)
                    continue;
                const std::string e = across(x, y, 0);
                if (!e.empty())
                    return e;
                break;
            }
        }
        const EuInstr *last = x.lastEu;
        if (EU_OP_LOW(last->opcode) == 0x1F90 && (last->flags2 & SC_SCHED_F2_LOOP_BRANCH)) {
            const ScBlock *head = scValidBlock(f, last->targetBlock);
            if (head != nullptr && head->firstEu != nullptr && (head->flags & SC_BLOCK_KEPT_JUMP_TARGET)) {
                ScBlock trimmed = x;
                if (x.lastEu != x.firstEu)
                    trimmed.lastEu = x.lastEu->prev; // the branch itself is one slot
                const std::string e = across(trimmed, *head, x.lastEu != x.firstEu ? 1 : 0);
                if (!e.empty())
                    return "loop " + e;
            }
        }
    }
    return "";
}

} // namespace sctest
