// Test-only: hand-built programs for the allocators (on the data-flow area's
// harness), the def-use build they need, and the run that compares the
// interpreter before and after allocation and checks the allocation.
#pragma once

#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/regalloc/regalloc.h"
#include "compiler/testing/alloc_checker.h"
#include "compiler/testing/eu_interpreter.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#define RA_VERTEX_30 ((SC_KIND_VERTEX << 16) | 0x0300u)

inline bool raSlotPresent(const ScIoSlot &slot)
{
    for (const ScIoComponent &c : slot.c)
        if (c.flags & SC_IOC_PRESENT)
            return true;
    return false;
}

// The interpreter on a program before and after allocation, on the same
// inputs (three input vertices in whole-register code) and constant buffer
// 0; empty when every used output component agrees. guardOnly runs the
// allocated program on its guards alone, as the encoder reads it.
inline std::string raSameResults(const sctest::EuProgram &before, const sctest::EuProgram &after, ULONG seed,
                                 const std::vector<ULONG> *buffer0 = nullptr, bool guardOnly = false,
                                 const sctest::TextureUnit *textures = nullptr)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    sctest::EuInterpreter a(before), b(after);
    b.setAllocated(true);
    b.setGuardOnly(guardOnly);
    a.setTextures(textures);
    b.setTextures(textures);
    if (buffer0 != nullptr) {
        a.setBuffer(0, *buffer0);
        b.setBuffer(0, *buffer0);
    }
    const ULONG vertices = after.vector ? 3 : 1;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        for (ULONG v = 0; v < vertices && raSlotPresent(after.inputs[s]); ++v)
            for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
                float x[4];
                for (float &f : x)
                    f = value(rng);
                a.setInputSlot(s, lane, x, v);
                b.setInputSlot(s, lane, x, v);
            }
    if (!a.run())
        return "before: " + a.error();
    if (!b.run())
        return "after: " + b.error();
    // A program that emits vertices is judged by what it emitted: its output
    // registers after the last emit hold nothing the hardware reads.
    bool emits = false;
    for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
        emits = emits || !a.stream(lane).empty();
        if (a.stream(lane) != b.stream(lane))
            return "lane " + std::to_string(lane) + " emits another stream";
        const std::vector<ULONG> &x = a.emitted(lane), &y = b.emitted(lane);
        for (size_t i = 0; i < x.size() || i < y.size(); ++i)
            if (i >= x.size() || i >= y.size() || x[i] != y[i])
                return "emitted word " + std::to_string(i) + " of lane " + std::to_string(lane) + " differs";
    }
    for (ULONG s = 0; !emits && s < SC_OUTPUT_SLOTS; ++s)
        for (ULONG lane = 0; lane < sctest::EuInterpreter::kLanes; ++lane) {
            float x[4], y[4];
            const bool hx = a.outputSlot(s, lane, x);
            b.outputSlot(s, lane, y);
            for (ULONG c = 0; hx && c < 4; ++c)
                if ((after.outputs[s].c[c].flags & SC_IOC_PRESENT) && std::memcmp(&x[c], &y[c], 4) != 0)
                    return "output " + std::to_string(s) + "." + std::to_string(c) +
                           " differs: " + std::to_string(x[c]) + " / " + std::to_string(y[c]);
        }
    return "";
}

class RaHarness : public DfHarness
{
  public:
    void openVertex(ULONG blocks = 64, ULONG functions = 1)
    {
        open(RA_VERTEX_30, functions, blocks, 4000000);
    }

    ULONG in(ULONG slot, ULONG c)
    {
        ctx->inputs.slots[slot]->c[c].flags |= SC_IOC_PRESENT;
        return SC_REG_INPUT_BASE + 4 * slot + c;
    }
    ULONG out(ULONG slot, ULONG c)
    {
        ctx->outputs.slots[slot]->c[c].flags |= SC_IOC_PRESENT;
        return SC_REG_OUTPUT_BASE + 4 * slot + c;
    }
    static ULONG temp(ULONG n) { return 4 * n; } // register n, component x

    EuInstr *mul(LONG b, ULONG d, ULONG s0, ULONG s1)
    {
        EuInstr *i = add(0, b, d, s0, s1);
        i->opcode = EU_FMUL;
        return i;
    }
    EuInstr *mov(LONG b, ULONG d, ULONG s0)
    {
        EuInstr *i = add(0, b, d, s0, s0);
        i->opcode = EU_FMOV;
        return i;
    }
    EuInstr *end(LONG b)
    {
        EuInstr *j = emit(0, b, EU_JUMP);
        j->src[0].kind = EU_KIND_IMMEDIATE;
        j->src[0].reg = 0;
        return j;
    }
    // A one-block shader: the body, then the end; block 2.
    LONG straight()
    {
        const LONG b = newBlock(0);
        edge(0, 0, b);
        return b;
    }
    void finish(LONG last)
    {
        end(last);
        edge(0, last, 1);
        seal(0);
    }
    // A main program that only calls function 1 (opened with two functions)
    // and ends; the callee's block, for its body, then finishCallee.
    LONG callee() { return calleeFrom(straight()); }
    // The same with the main program's block b (its body so far, then the call).
    LONG calleeFrom(LONG b)
    {
        callSite = call(0, b, 1, SC_FLOW_CALL);
        callSite->opcode = EU_IBL;
        const LONG next = newBlock(0);
        edge(0, b, next);
        finish(next);
        const LONG body = newBlock(1);
        edge(1, 0, body);
        return body;
    }
    void finishCallee(LONG body)
    {
        emit(1, body, EU_BLR)->condCode = 7;
        edge(1, body, 1);
        seal(1);
        callSite->target = ctx->work->functions[1].firstEu;
    }

    // Builds the tables, allocates and checks; the result of the allocator.
    // tables (when given) edits the tables between the build and the allocation.
    HRESULT allocate(const std::function<void()> &tables = nullptr)
    {
        before = sctest::EuProgram::take(ctx.get());
        snapshot = sctest::AllocSnapshot::take(ctx.get());
        HRESULT hr = scBuildDefUseAllClasses(ctx.get());
        if (hr != S_OK)
            return hr;
        if (tables)
            tables();
        hr = scAllocTempRegs(ctx.get());
        if (hr == S_OK) {
            after = sctest::EuProgram::take(ctx.get());
            fault = sctest::checkAllocation(snapshot, ctx.get());
        }
        return hr;
    }

    // Runs both programs on the same inputs; empty when every used output agrees.
    std::string compare(ULONG seed) { return raSameResults(before, after, seed); }

    // Kind-16 registers and staging registers in the allocated list.
    ULONG countOpcode(ULONG opcode) const
    {
        ULONG n = 0;
        for (const EuInstr &i : after.nodes)
            n += i.opcode == opcode;
        return n;
    }

    sctest::EuProgram before, after;
    sctest::AllocSnapshot snapshot;
    EuInstr *callSite = nullptr;
    std::string fault;
};
