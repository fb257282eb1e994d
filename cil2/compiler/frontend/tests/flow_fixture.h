// Compiles Direct3D 9 shaders (assembled from readable lines) through the
// real compile entry and keeps what the function split, the call graph and
// the block construction made, rendered readably, after the compile has
// released its memory. Instruction selection is stood in for by a selector
// that makes one EU instruction per IL instruction with the flow kind, branch
// target and callee that real selection gives it, so the EU blocks and their
// edges are the real steps' work over a known list.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/call_graph.h"
#include "compiler/entry/compiler.h"
#include "compiler/core/eu_list.h"

#include <gtest/gtest.h>

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Holds values and text only, no pointers into the compile, so it can be read after the arena is
// gone.
struct BlockView {
    ULONG flags = 0;
    LONG kind = 0;
    // -1 stands for no successor, since 0 is a usable block number.
    LONG succ[2] = {-1, -1};
    std::vector<LONG> preds;
    ULONG depth = 0;
    LONG header = 0;
    std::vector<std::string> code; // IL (IL blocks) or the IL origin of each EU instruction
};

struct FunctionView {
    ULONG flags = 0;
    LONG label = -1;
    ULONG minDepth = 0;
    ULONG maxDepth = 0;
    ULONG calls = 0;
    ULONG condCalls = 0;
    // One word has room for functions 0 to 31; higher ones do not show here.
    ULONG bits = 0; // first word of its function bit set
    ULONG loops = 0;
    ULONG deepestLoop = 0;
    std::vector<std::string> il;
    std::vector<BlockView> blocks; // blocks 0, 1, then the valid blocks from 2
};

// One call: block is the block number stored with the call edge, and callee is a function index,
// not a label.
struct EdgeView {
    LONG caller, callee, block;
    ULONG dead;
    bool operator==(const EdgeView &o) const
    {
        return caller == o.caller && callee == o.callee && block == o.block && dead == o.dead;
    }
};

struct FlowSnapshot {
    // Stays false when the compile ends before the step that takes the snapshot, which tells such
    // a compile from one whose lists were empty.
    bool taken = false;
    std::vector<FunctionView> fns;
    std::vector<EdgeView> edges; // callee lists, per caller in list order
    ULONG lowestRecursion = 0;
    // Filled only by compiles that go as far as the EU blocks; empty after an IL snapshot.
    std::vector<ULONG> postorder; // main program's blocks, depth-first postorder
};

// A type outside the table is still readable as its number: type 9, register 1 gives "t9:1".
inline std::string ilRegister(ULONG type, ULONG reg)
{
    static const std::map<ULONG, std::string> prefix = {{0, "r"},   {1, "v"},  {2, "c"},  {14, "b"},
                                                        {15, "aL"}, {18, "l"}, {19, "p"}, {7, "i"}};
    auto it = prefix.find(type);
    // Predicate registers are numbered from IL_PREDICATE_BASE in the IL, so the base comes off to
    // print the first one as p0.
    if (type == IL_REG_PREDICATE)
        reg -= IL_PREDICATE_BASE;
    return (it != prefix.end() ? it->second : "t" + std::to_string(type) + ":") + std::to_string(reg);
}

// "mov r1", "call 2", "(!p0.x) call 1", "if !p0.x", "if b0", "label 1".
inline std::string renderIl(const IlInstr &n)
{
    static const std::map<ULONG, std::string> names = {
        {0, "nop"},     {1, "mov"},     {2, "add"},      {25, "call"},       {26, "callnz"},
        {27, "loop"},   {28, "ret"},    {29, "endloop"}, {30, "label"},      {38, "rep"},
        {39, "endrep"}, {40, "if"},     {41, "ifc"},     {42, "else"},       {43, "endif"},
        {44, "break"},  {45, "breakc"}, {159, "if_sm4"}, {149, "endif_sm4"},
    };
    // An opcode without a name here prints as its number, for example "op4", so expected texts in
    // tests must change when a name is added.
    auto it = names.find(n.opcode);
    std::string s = it != names.end() ? it->second : "op" + std::to_string(n.opcode);
    auto comp = [](ULONG c) { return std::string(1, "xyzw"[c & 3]); };
    // Only the lowest two bits of the predicate swizzle are shown, which is enough for a
    // replicated one: 0x55 & 3 is 1, printed as y.
    if (n.pred.flags & IL_PRED_ON)
        s = std::string("(") + ((n.pred.flags & IL_PRED_NEGATE) ? "!" : "") +
            ilRegister(IL_REG_PREDICATE, n.pred.reg) + "." + comp(n.pred.swizzle) + ") " + s;
    // These three carry a label in their first source, and only its number is printed, without the
    // register prefix.
    if (n.opcode == 25 || n.opcode == 26 || n.opcode == 30)
        s += " " + std::to_string(n.src[0].reg);
    // The condition appears as a bare register: its component and any negation are left out, so
    // "callnz l1, !p0.y" reads "callnz 1, p0".
    if (n.opcode == 26)
        s += ", " + ilRegister(n.src[1].type, n.src[1].reg);
    if (n.opcode == 40) {
        const IlSource &c = n.src[0];
        // 13 is the Direct3D 9 source modifier for logical not.
        s += std::string(" ") + (c.modifier == 13 ? "!" : "") + ilRegister(c.type, c.reg);
        if (c.type == IL_REG_PREDICATE) {
            s += '.';
            s += comp(c.select[0]);
        }
    }
    // A label prints nothing beyond its number, even if its node carries the destination flag.
    if ((n.operandFlags & IL_OPF_DEST) && n.opcode != 30)
        s += " " + ilRegister(n.dst[0].type, n.dst[0].reg);
    return s;
}

// The steps installed by compile() capture nothing and receive only the context, so the snapshot,
// the origin texts and the hook are statics reached through functions. They outlive a test, which
// is why SetUp() and compile() reset them.
class FlowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
        // Clears a hook left by an earlier test; a test sets its own after this point and before
        // compile().
        afterSelection() = nullptr;
    }
    void TearDown() override { TestHeap::get().reset(); }

    // Compiles; the snapshot is taken at the IL step after the blocks (eu
    // false) or after the EU blocks have been ordered (eu true).
    HRESULT compile(const std::vector<ULONG> &tokens, bool eu = false)
    {
        snap() = FlowSnapshot{};
        // The keys are addresses from the previous compile, and the heap may hand the same address
        // out again for a different instruction.
        origin().clear();
        ScPassTable table = beforeSelectionPasses();
        if (eu) {
            // Takes the place of real selection. The hook sees the lists only when every
            // instruction was made, so it need not cope with a half-built function.
            table.iselRun = [](ScContext *ctx) {
                const HRESULT hr = selectOnePerNode(ctx);
                if (hr == S_OK && afterSelection() != nullptr)
                    afterSelection()(ctx);
                return hr;
            };
            // This step is told a mode and may be called with others, so only mode 0 takes the
            // snapshot.
            table.peepholeRewrites = [](ScContext *ctx, ULONG mode) {
                if (mode == 0)
                    take(ctx, true);
            };
        } else {
            // Replaces the step and changes nothing, so the IL and its blocks are recorded as the
            // block construction left them; S_OK lets the compile carry on.
            table.lowerPredicateIf = [](ScContext *ctx) {
                take(ctx, false);
                return S_OK;
            };
        }
        return compileExactCopy(tokens, &options, table);
    }

    // Runs on the selected EU lists before the blocks are cut (eu compiles).
    static void (*&afterSelection())(ScContext *)
    {
        // Handed out by reference, so a test installs its hook by assigning to afterSelection().
        static void (*hook)(ScContext *) = nullptr;
        return hook;
    }

    static FlowSnapshot &snap()
    {
        static FlowSnapshot s;
        return s;
    }
    static std::map<const EuInstr *, std::string> &origin()
    {
        static std::map<const EuInstr *, std::string> m;
        return m;
    }

    // A bad index fails the test but still returns an empty view, so the checks after it do not
    // read past the vector. The reference is good until the next compile() replaces the snapshot.
    const FunctionView &fn(size_t i)
    {
        static const FunctionView none;
        EXPECT_LT(i, snap().fns.size());
        return i < snap().fns.size() ? snap().fns[i] : none;
    }

    ScOptions options{};

    // One EU instruction per IL instruction of each function.
    static HRESULT selectOnePerNode(ScContext *ctx)
    {
        ScWork *w = ctx->work;
        for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
            ScFunction &f = w->functions[fi];
            std::vector<std::pair<IlInstr *, EuInstr *>> nodes;
            // Each insertion leaves the new instruction in anchor, and the next one goes in from
            // there, which keeps the EU list in IL order.
            EuInstr *anchor = nullptr;
            for (IlInstr *n = f.firstIl; n != nullptr; n = n->next) {
                if (scInsertEuInstr(&anchor, 0, ctx, nullptr) != S_OK)
                    return E_OUTOFMEMORY;
                EuInstr *e = anchor;
                const LONG kind = scIlFlowKind(n);
                e->flowRole = kind;
                // Calls become EU_BL, returns EU_BLR, other flow EU_B and everything else EU_MOV:
                // "mov r0, c0" has kind 0 and gives EU_MOV, "if b0" gives EU_B.
                e->opcode = kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND ? EU_BL
                            : kind == SC_FLOW_RET                             ? EU_BLR
                            : kind != 0                                       ? EU_B
                                                                              : EU_MOV;
                e->target = nullptr;
                // A call names its callee here, by what the lookup of its label returns, and its
                // target pointer stays null. For other instructions -1 means that no callee is
                // set.
                e->targetBlock = kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND
                                     ? scFindFunctionByLabel(ctx, scIlCallLabel(n))
                                     : -1;
                e->refCount = 0;
                e->flags = e->flags2 = 0;
                e->chainCount = 0;
                e->pendingUses = 0;
                e->link = nullptr;
                e->function = static_cast<LONG>(fi);
                e->block = -1;
                origin()[e] = renderIl(*n);
                nodes.push_back({n, e});
                // The function ends at lastIl, whose next pointer need not be null; going on would
                // take in nodes that are not its own.
                if (n == f.lastIl)
                    break;
            }
            if (fi == 0) {
                // The end of the program, which the main program's returns reach.
                if (scInsertEuInstr(&anchor, 0, ctx, nullptr) != S_OK)
                    return E_OUTOFMEMORY;
                EuInstr *end = anchor;
                end->opcode = EU_JUMP;
                end->flowRole = SC_FLOW_END;
                end->flags = EU_F_LOOP_OR_END;
                end->flags2 = 0;
                end->target = nullptr;
                end->targetBlock = -1;
                end->refCount = 0;
                end->chainCount = 0;
                end->pendingUses = 0;
                end->function = 0;
                end->block = -1;
                origin()[end] = "end";
                // The end has no IL partner, and the null tells resolveTargets() to pass over it
                // as a source of branches.
                nodes.push_back({nullptr, end});
            }
            if (nodes.empty())
                continue;
            // Cuts the function's instructions loose at both ends so that each function has a list
            // of its own.
            nodes.front().second->prev = nullptr;
            nodes.back().second->next = nullptr;
            f.firstEu = nodes.front().second;
            f.lastEu = nodes.back().second;
            // Only the main program has an end instruction to pass; with null, the returns of the
            // other functions keep a null target.
            resolveTargets(nodes, fi == 0 ? nodes.back().second : nullptr);
        }
        return S_OK;
    }

    // Sets the target and its reference count together, so the count equals the number of branches
    // that arrive at an instruction.
    static void point(EuInstr *from, EuInstr *to)
    {
        from->target = to;
        if (to != nullptr)
            ++to->refCount;
    }

    // Targets as flow translation makes them: IF to its ELSE part (or ENDIF),
    // ELSE to ENDIF, LOOP to the loop's exit, ENDLOOP back to the body, BREAK
    // to the exit, RET of the main program to the end. Unbalanced flow leaves
    // targets null.
    static void resolveTargets(const std::vector<std::pair<IlInstr *, EuInstr *>> &nodes, EuInstr *end)
    {
        // Null when nothing follows, which point() accepts and leaves uncounted.
        auto after = [&](size_t i) { return i + 1 < nodes.size() ? nodes[i + 1].second : nullptr; };
        // Stacks of positions in nodes for the flow still open, innermost last. breaks runs in
        // step with loops, one list per open loop, and elseOf maps an IF to its ELSE.
        std::vector<size_t> ifs, loops;
        std::vector<std::vector<size_t>> breaks;
        std::map<size_t, size_t> elseOf;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].first == nullptr)
                continue;
            const LONG kind = scIlFlowKind(nodes[i].first);
            const ULONG op = nodes[i].first->opcode;
            EuInstr *e = nodes[i].second;
            if (kind == SC_FLOW_IF_BOOL || kind == SC_FLOW_IF_REG || kind == SC_FLOW_BRANCH) {
                ifs.push_back(i);
            } else if (kind == SC_FLOW_ELSE && !ifs.empty()) {
                // For if(0) mov(1) else(2) mov(3) endif(4), the ELSE sends instruction 0 to 3, and
                // the ENDIF later sends 2 to 4. Without an ELSE, the ENDIF sends the IF itself to
                // the ENDIF.
                point(nodes[ifs.back()].second, after(i));
                elseOf[ifs.back()] = i;
            } else if (op == 43 && !ifs.empty()) {
                size_t open = ifs.back();
                ifs.pop_back();
                auto el = elseOf.find(open);
                if (el != elseOf.end())
                    point(nodes[el->second].second, e);
                else
                    point(nodes[open].second, e);
            } else if (kind == SC_FLOW_LOOP || kind == SC_FLOW_REP) {
                loops.push_back(i);
                breaks.emplace_back();
            } else if ((kind == SC_FLOW_ENDLOOP || kind == SC_FLOW_ENDREP) && !loops.empty()) {
                size_t open = loops.back();
                loops.pop_back();
                // For loop(0) mov(1) break(2) endloop(3) ret(4), instruction 3 goes back to 1,
                // while 0 and 2 both go to 4, whose count becomes 2. The breaks wait in their list
                // until now because the exit is not known before the loop closes.
                point(e, after(open));
                point(nodes[open].second, after(i));
                for (size_t b : breaks.back())
                    point(nodes[b].second, after(i));
                breaks.pop_back();
            } else if (kind == SC_FLOW_BREAK && !loops.empty()) {
                breaks.back().push_back(i);
            } else if (kind == SC_FLOW_RET && end != nullptr) {
                point(e, end);
            }
        }
    }

  private:
    // Appends to the snapshot without clearing it, so it should run once per compile; compile()
    // empties the snapshot beforehand.
    static void take(ScContext *ctx, bool eu)
    {
        FlowSnapshot &s = snap();
        s.taken = true;
        ScWork *w = ctx->work;
        s.lowestRecursion = w->lowestRecursionDepth;
        for (ULONG i = 0; i < ctx->functionCount; ++i) {
            ScFunction &f = w->functions[i];
            FunctionView v;
            v.flags = f.flags;
            v.label = f.label;
            v.minDepth = f.minDepth;
            v.maxDepth = f.maxDepth;
            v.calls = f.callCount;
            v.condCalls = f.condCallCount;
            v.bits = f.functionBits != nullptr ? f.functionBits[0] : 0;
            v.loops = f.loopsFound;
            v.deepestLoop = f.deepestLoop;
            for (IlInstr *n = f.firstIl; n != nullptr; n = n->next) {
                v.il.push_back(renderIl(*n));
                if (n == f.lastIl)
                    break;
            }
            for (ULONG b = 0; f.blocks != nullptr && b < f.blockCapacity; ++b) {
                const ScBlock &blk = f.blocks[b];
                // From block 2 on, the first block without the valid flag ends the list. An
                // invalid block 0 or 1 is only skipped, and the later ones then move down, so a
                // position in the view equals the block number only when both are valid.
                if (!(blk.flags & SC_BLOCK_VALID)) {
                    if (b >= 2)
                        break;
                    continue;
                }
                BlockView bv;
                bv.flags = blk.flags;
                bv.kind = blk.kind;
                bv.succ[0] = blk.succ[0];
                bv.succ[1] = blk.succ[1];
                for (ULONG k = 0; k < SC_MAX_PREDECESSORS && blk.pred[k] != -1; ++k)
                    bv.preds.push_back(blk.pred[k]); // read as the compiler reads it: up to the first -1
                bv.depth = blk.loopDepth;
                bv.header = blk.loopHeader;
                if (eu) {
                    for (EuInstr *n = blk.firstEu; n != nullptr; n = n->next) {
                        // An instruction that selectOnePerNode() did not make has no entry and
                        // shows as an empty string.
                        bv.code.push_back(origin()[n]);
                        if (n == blk.lastEu)
                            break;
                    }
                } else {
                    for (IlInstr *n = blk.firstIl; n != nullptr; n = n->next) {
                        bv.code.push_back(renderIl(*n));
                        if (n == blk.lastIl)
                            break;
                    }
                }
                v.blocks.push_back(bv);
            }
            s.fns.push_back(v);
            // The callee list is chained by index into callEdges. A negative index ends it, and
            // the bound keeps the walk inside the edges in use.
            for (LONG e = f.callees; e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount;
                 e = w->callEdges[e].next)
                s.edges.push_back({static_cast<LONG>(i), w->callEdges[e].function, w->callEdges[e].block,
                                   w->callEdges[e].dead});
        }
        if (eu && ctx->functionCount != 0) {
            // Clears the visited marks first, so that those of an earlier walk do not hide blocks
            // from this one.
            ScFunction &f = w->functions[0];
            for (ULONG b = 0; b < f.blockCapacity; ++b)
                f.blocks[b].flags &= ~SC_BLOCK_VISITED;
            // One record for each block the function can hold; the first word of a record is the
            // block number, the only part kept below.
            std::vector<ULONG> records(SC_ORDER_RECORD_WORDS * f.blockCapacity);
            ULONG count = 0;
            EXPECT_EQ(scDfsPostorder(ctx, 0, 0, records.data(), f.blockCapacity, &count), S_OK);
            for (ULONG k = 0; k < count; ++k)
                s.postorder.push_back(records[SC_ORDER_RECORD_WORDS * k]);
        }
    }
};
