// Test-only: an independent check of a register allocation, on its own
// analyses of the program as it stood before allocation (reaching
// definitions, webs, backward liveness over the blocks of the main function)
// carried to the allocated list by instruction ids.
//
// What it checks (per-component numbering, and in geometry shaders register
// x 4 + component through write masks and selectors): every occurrence of a
// web sits on one hardware register component (kind 16) or, for a spilled
// web, on a staging register with the web's scratch slot stored right after
// each definition and loaded right before each use (an instruction group's
// after its last member and before its first, where a saved register may
// stand in for a staging register); no two webs live at one
// definition share a hardware component or a scratch slot (in geometry
// shaders, a slot's component); inputs sit at their slots' hardware
// numbers and the outputs' values reach their slots' numbers, at the end
// and at every emit (which reads every output written on the way to it); in every
// function, no instruction reads two registers on one component; every FMAC
// stays right after the instruction whose result it accumulates into, and a
// chain member writes the discard register only where its value is dead.
#pragma once

#include "compiler/core/context.h"

#include <map>
#include <string>
#include <vector>

namespace sctest
{

struct AllocSnapshot {
    struct Block {
        std::vector<EuInstr> instrs;
        std::vector<LONG> succ; // block indices of this snapshot, -1 the exit
    };
    std::vector<Block> blocks; // blocks[0] is entered first
    static AllocSnapshot take(const ScContext *ctx);
};

// An empty string when the allocation holds, else the first fault found.
std::string checkAllocation(const AllocSnapshot &before, const ScContext *after);

} // namespace sctest
