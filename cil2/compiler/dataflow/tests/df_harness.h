// Test-only: a compile's work record with hand-built functions, blocks and EU
// instructions, and a generator of random structured programs over it (IF and
// ELSE, nested loops with BREAK, SWITCH with fall-through and without DEFAULT,
// CALL and CALLNZ, a recursive callee, predicated writes, predicate writes).
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/core/work_tables.h"
#include "compiler/dataflow/dataflow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

// Register numbers of the hand-built programs: the first temporaries, the
// first input and the first output, as EU instructions name them.
inline constexpr ULONG kR0 = 0, kR1 = 4, kR2 = 8, kV0 = SC_REG_INPUT_BASE, kO0 = SC_REG_OUTPUT_BASE;
// The version tokens of the programs' shader types.
inline constexpr ULONG kVs = 0xFFFE0300u, kPs = 0xFFFF0300u, kGs = 0xFFFD0400u;

class DfHarness
{
  public:
    // A context of the given version with functionCount functions of room
    // for blocks blocks each.
    void open(ULONG version, ULONG functionCount, ULONG blocks = 64, ULONG arenaSize = 400000)
    {
        TestHeap::get().reset();
        options = testOptions();
        ctx = std::make_unique<ScContext>();
        std::memset(ctx.get(), 0, sizeof(ScContext));
        ctx->options = &options;
        ctx->version = version;
        if ((version >> 16) == SC_KIND_GEOMETRY)
            ctx->shaderFlags |= SC_SF_GEOMETRY;
        ctx->arena = scArenaCreate(&options, arenaSize);
        ASSERT_NE(ctx->arena, nullptr);
        ASSERT_EQ(scResetContext(ctx.get(), &options), S_OK);
        if ((version >> 16) == SC_KIND_GEOMETRY)
            ctx->shaderFlags |= SC_SF_GEOMETRY;
        ScWork *w = ctx->work;
        void *mem = nullptr;
        ASSERT_EQ(scAlloc(&mem, functionCount * sizeof(ScFunction), ctx.get()), S_OK);
        std::memset(mem, 0, functionCount * sizeof(ScFunction));
        w->functions = static_cast<ScFunction *>(mem);
        w->functionCapacity = functionCount;
        ctx->functionCount = functionCount;
        for (ULONG f = 0; f < functionCount; ++f) {
            ScFunction &fn = w->functions[f];
            ASSERT_EQ(scAlloc(&mem, blocks * sizeof(ScBlock), ctx.get()), S_OK);
            std::memset(mem, 0, blocks * sizeof(ScBlock));
            fn.blocks = static_cast<ScBlock *>(mem);
            fn.blockCapacity = blocks;
            fn.callers = fn.callees = -1;
            fn.label = f == 0 ? -1 : static_cast<LONG>(f);
            fn.df = &fn.dfRecords[0];
            scInitBlock(&fn.blocks[0]);
            scInitBlock(&fn.blocks[1]);
        }
        anchors.assign(functionCount, nullptr);
        nextBlock.assign(functionCount, 2);
    }
    void close()
    {
        if (!ctx)
            return;
        scFreeTyped(&ctx->constBanks, &options);
        scFreeTyped(&ctx->swizzlePatterns, &options);
        scReleaseWork(ctx.get(), &options);
        scArenaDestroy(ctx->arena);
        ctx.reset();
        EXPECT_TRUE(TestHeap::get().live.empty());
    }

    LONG newBlock(ULONG f, LONG kind = SC_FLOW_NONE)
    {
        ScFunction &fn = ctx->work->functions[f];
        const LONG b = nextBlock[f]++;
        EXPECT_LT(static_cast<ULONG>(b) + 1, fn.blockCapacity);
        scInitBlock(&fn.blocks[b]);
        fn.blocks[b].kind = kind;
        fn.blockCount = static_cast<ULONG>(b - 1);
        return b;
    }
    void edge(ULONG f, LONG from, LONG to, ULONG slot = 0)
    {
        ScBlock &b = ctx->work->functions[f].blocks[from];
        if (b.succ[slot] != -1)
            slot = 1 - slot;
        scAddEdge(f, ctx.get(), from, to, slot);
    }
    // An instruction appended to block b of function f (the function's list
    // in creation order).
    EuInstr *emit(ULONG f, LONG b, ULONG opcode)
    {
        EuInstr *&anchor = anchors[f];
        EXPECT_EQ(scInsertEuInstr(&anchor, 0, ctx.get(), nullptr), S_OK);
        EuInstr *in = anchor;
        in->opcode = opcode;
        in->dst = EuDest{};
        for (EuSource &s : in->src) {
            s.kind = EU_KIND_IMMEDIATE;
            s.reg = 0;
        }
        in->flags = in->flags2 = 0;
        in->function = static_cast<LONG>(f);
        in->block = b;
        in->targetBlock = -1;
        in->target = nullptr;
        ScFunction &fn = ctx->work->functions[f];
        ScBlock &blk = fn.blocks[b];
        if (blk.firstEu == nullptr)
            blk.firstEu = in;
        blk.lastEu = in;
        if (fn.firstEu == nullptr)
            fn.firstEu = in;
        fn.lastEu = in;
        return in;
    }
    // dst = src0 + src1 on general registers.
    EuInstr *add(ULONG f, LONG b, ULONG dst, ULONG s0, ULONG s1)
    {
        EuInstr *in = emit(f, b, EU_FADD);
        in->dst.kind = 0;
        in->dst.reg = dst;
        in->dst.writeMask = 15;
        in->src[0].kind = in->src[1].kind = 0;
        in->src[0].reg = s0;
        in->src[1].reg = s1;
        for (EuSource &s : in->src)
            for (ULONG c = 0; c < 4; ++c)
                s.swizzle[c] = static_cast<UCHAR>(c);
        return in;
    }
    void predicate(EuInstr *in, ULONG reg, ULONG negate)
    {
        in->cond[0].flags = EU_COND_ACTIVE;
        in->cond[0].reg = reg;
        in->cond[0].negate = negate;
    }
    // A call at the end of block b to function callee; kind 15 or 16.
    EuInstr *call(ULONG f, LONG b, ULONG callee, LONG kind)
    {
        EuInstr *in = emit(f, b, EU_BL);
        in->targetBlock = static_cast<LONG>(callee);
        in->condCode = 7;
        ScBlock &blk = ctx->work->functions[f].blocks[b];
        blk.kind = kind;
        EXPECT_EQ(scAddCallEdge(ctx.get(), static_cast<LONG>(f), static_cast<LONG>(callee), b, 0), S_OK);
        return in;
    }
    // Seals function f: the block after the last one ends the array.
    void seal(ULONG f)
    {
        ScFunction &fn = ctx->work->functions[f];
        fn.blocks[nextBlock[f]].flags &= ~SC_BLOCK_VALID;
    }

    ScOptions options{};
    std::unique_ptr<ScContext> ctx;
    std::vector<EuInstr *> anchors;
    std::vector<LONG> nextBlock;
};

// Random structured programs: main (function 0) calls function 1 with CALL
// and CALLNZ and function 2, which calls itself conditionally. Temporaries
// 0-3 (scalar numbers x 4) are written unpredicated only, 4-7 also under the
// predicate 0x10, which only instructions reading temporaries 0-3 and inputs
// carry (a predicated read of a register written predicated in its block
// would take the override rule, which the plain reference does not model).
// In geometry shaders every write takes a random mask and every source a
// random swizzle.
class ProgramGenerator
{
  public:
    ProgramGenerator(DfHarness &h, ULONG seed) : h_(h), rng_(seed) {}

    void generate()
    {
        // Main: every temporary written from the inputs first.
        LONG cur = h_.newBlock(0);
        h_.edge(0, 0, cur);
        for (ULONG t = 0; t < 8; ++t)
            add(0, cur, 4 * t, input(), input());
        statements(0, cur, 0);
        // Both callees are always reached.
        for (ULONG callee = 1; callee < 3; ++callee) {
            h_.call(0, cur, callee, SC_FLOW_CALL);
            LONG next = h_.newBlock(0);
            h_.edge(0, cur, next);
            cur = next;
        }
        add(0, cur, SC_REG_OUTPUT_BASE, temp(false), temp(false));
        if (pick(2))
            add(0, cur, SC_REG_OUTPUT_BASE, temp(false), temp(false)); // an output written twice
        add(0, cur, SC_REG_OUTPUT_BASE + 4, temp(false), input());
        h_.edge(0, cur, 1);
        h_.seal(0);
        for (ULONG f = 1; f < 3; ++f) {
            LONG b = h_.newBlock(f);
            h_.edge(f, 0, b);
            add(f, b, 4 * pickRange(0, 7), temp(false), temp(false));
            statements(f, b, 1);
            h_.edge(f, b, 1);
            h_.seal(f);
        }
    }

  private:
    ULONG pick(ULONG n) { return std::uniform_int_distribution<ULONG>(0, n - 1)(rng_); }
    ULONG pickRange(ULONG lo, ULONG hi) { return std::uniform_int_distribution<ULONG>(lo, hi)(rng_); }
    ULONG input() { return SC_REG_INPUT_BASE + 4 * pick(3) + pick(2); }
    ULONG temp(bool cleanOnly) { return 4 * (cleanOnly ? pick(4) : pick(8)); }
    EuInstr *add(ULONG f, LONG b, ULONG dst, ULONG s0, ULONG s1)
    {
        EuInstr *in = h_.add(f, b, dst, s0, s1);
        if (scIsGeometry(h_.ctx.get())) {
            in->dst.writeMask = pickRange(1, 15);
            for (ULONG s = 0; s < 2; ++s)
                for (UCHAR &sel : in->src[s].swizzle)
                    sel = static_cast<UCHAR>(pick(4));
        }
        return in;
    }

    void instructions(ULONG f, LONG b)
    {
        for (ULONG i = 0, n = pickRange(1, 3); i < n; ++i) {
            const ULONG kind = pick(6);
            if (kind == 0) {
                // A predicated write of temporaries 4-7.
                EuInstr *in = add(f, b, 4 * pickRange(4, 7), temp(true), pick(2) ? temp(true) : input());
                h_.predicate(in, 0x10, pick(2));
            } else if (kind == 1) {
                // The predicate itself.
                EuInstr *in = h_.emit(f, b, EU_FCMP);
                in->dst.kind = 1;
                in->dst.reg = 0x10;
                in->dst.writeMask = 1;
                in->src[0].kind = in->src[1].kind = 0;
                in->src[0].reg = temp(false);
                in->src[1].reg = temp(false);
            } else {
                add(f, b, temp(pick(3) != 0), temp(false), pick(4) ? temp(false) : input());
            }
        }
    }

    // Statements into the open block cur (updated to the block left open).
    void statements(ULONG f, LONG &cur, ULONG depth)
    {
        for (ULONG k = 0, n = pickRange(2, 5); k < n; ++k) {
            const ULONG what = depth >= 2 ? 0 : pick(f == 1 ? 5 : 6);
            if (what <= 1) {
                instructions(f, cur);
            } else if (what == 2) {
                // IF / ELSE.
                instructions(f, cur);
                h_.emit(f, cur, EU_B);
                h_.ctx->work->functions[f].blocks[cur].kind = SC_FLOW_IF_BOOL;
                LONG then = h_.newBlock(f);
                h_.edge(f, cur, then, 0);
                instructions(f, then);
                statements(f, then, depth + 1);
                LONG join = 0;
                if (pick(2)) {
                    LONG other = h_.newBlock(f);
                    h_.edge(f, cur, other, 1);
                    instructions(f, other);
                    statements(f, other, depth + 1);
                    join = h_.newBlock(f);
                    h_.edge(f, other, join);
                } else {
                    join = h_.newBlock(f);
                    h_.edge(f, cur, join, 1);
                }
                h_.edge(f, then, join);
                cur = join;
            } else if (what == 3) {
                // A loop with an optional BREAK.
                LONG header = h_.newBlock(f, SC_FLOW_LOOP);
                h_.edge(f, cur, header);
                instructions(f, header);
                LONG body = h_.newBlock(f);
                h_.edge(f, header, body, 0);
                instructions(f, body);
                std::vector<LONG> breaks;
                statements(f, body, depth + 1);
                if (pick(2)) {
                    h_.emit(f, body, EU_B);
                    h_.ctx->work->functions[f].blocks[body].kind = SC_FLOW_IF_BOOL;
                    LONG br = h_.newBlock(f, SC_FLOW_BREAK);
                    h_.edge(f, body, br, 1);
                    instructions(f, br);
                    breaks.push_back(br);
                    LONG rest = h_.newBlock(f);
                    h_.edge(f, body, rest, 0);
                    instructions(f, rest);
                    body = rest;
                }
                LONG end = h_.newBlock(f, SC_FLOW_ENDLOOP);
                h_.edge(f, body, end);
                instructions(f, end);
                h_.edge(f, end, header);
                LONG exit = h_.newBlock(f);
                h_.edge(f, end, exit);
                for (LONG b : breaks)
                    h_.edge(f, b, exit);
                cur = exit;
            } else if (what == 4) {
                switchStatement(f, cur, depth);
            } else {
                // Calls: main calls 1 and 2, function 2 calls itself.
                const ULONG callee = f == 0 ? 1 + pick(2) : 2;
                const LONG kind = f == 2 || pick(2) ? SC_FLOW_CALL_COND : SC_FLOW_CALL;
                instructions(f, cur);
                h_.call(f, cur, callee, kind);
                LONG next = h_.newBlock(f);
                h_.edge(f, cur, next);
                instructions(f, next);
                cur = next;
            }
        }
    }

    // SWITCH: a chain of case tests, each branching to its case body or
    // falling to the next test (the last one to the default body or past the
    // switch); a body ends with a break to the end or falls into the next.
    void switchStatement(ULONG f, LONG &cur, ULONG depth)
    {
        const ULONG cases = pickRange(1, 3);
        const bool withDefault = pick(2) != 0;
        std::vector<LONG> bodies;
        LONG test = cur;
        for (ULONG c = 0; c < cases; ++c) {
            h_.emit(f, test, EU_B);
            h_.ctx->work->functions[f].blocks[test].kind = SC_FLOW_SWITCH;
            const LONG body = h_.newBlock(f);
            h_.edge(f, test, body, 1);
            bodies.push_back(body);
            if (c + 1 < cases) {
                const LONG next = h_.newBlock(f);
                h_.edge(f, test, next, 0);
                instructions(f, next);
                test = next;
            }
        }
        LONG def = -1;
        if (withDefault) {
            def = h_.newBlock(f);
            h_.edge(f, test, def, 0);
            bodies.push_back(def);
        }
        // Bodies: the open block of each, and whether it falls through.
        std::vector<std::pair<LONG, bool>> ends;
        for (size_t i = 0; i < bodies.size(); ++i) {
            LONG b = bodies[i];
            instructions(f, b);
            statements(f, b, depth + 1);
            const bool last = i + 1 == bodies.size();
            const bool falls = !last && pick(3) == 0;
            if (!falls && !last)
                h_.ctx->work->functions[f].blocks[b].kind = SC_FLOW_SWITCH_BRANCH;
            ends.push_back({b, falls});
        }
        const LONG end = h_.newBlock(f);
        for (size_t i = 0; i < ends.size(); ++i)
            h_.edge(f, ends[i].first, ends[i].second ? bodies[i + 1] : end);
        if (!withDefault)
            h_.edge(f, test, end, 0);
        instructions(f, end);
        cur = end;
    }

    DfHarness &h_;
    std::mt19937 rng_;
};
