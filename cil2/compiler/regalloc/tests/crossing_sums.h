// Test-only: a program whose register pressure is set by one number.
#pragma once

#include "compiler/frontend/asm/sm4_asm.h"

#include <string>
#include <vector>

// The scaled values and the two sums into o0, with registers r0 to r(n + 1)
// (the caller declares n + 2 temporaries).
inline void raEmitCrossingSums(Sm4Asm &a, ULONG n, const std::string &input)
{
    const std::string up = "r" + std::to_string(n), down = "r" + std::to_string(n + 1);
    for (ULONG r = 0; r < n; ++r)
        // Every component its own factor: no two products are one value.
        a("mul r" + std::to_string(r) + ", " + input + ", l(" + std::to_string(r + 1) + ".0, " +
          std::to_string(r + 2) + ".0, " + std::to_string(r + 3) + ".0, " + std::to_string(r) + ".5)");
    a("mov " + up + ", r0");
    for (ULONG r = 1; r < n; ++r)
        a("add " + up + ", " + up + ", r" + std::to_string(r));
    a("mov " + down + ", r" + std::to_string(n - 1));
    for (ULONG r = n - 1; r-- > 0;)
        a("add " + down + ", " + down + ", r" + std::to_string(r));
    a("add o0, " + up + ", " + down);
}

// n values of the input scaled, then summed once in order and once in
// reverse: whatever order the scheduler picks, about n of them are live
// where the two sums cross. Geometry shaders read their input per vertex
// and emit the one vertex they write.
inline std::vector<ULONG> raCrossingSums(const char *version, ULONG n, const std::string &input)
{
    Sm4Asm a(version);
    const bool geometry = version[0] == 'g';
    if (geometry) {
        a("dcl_inputprimitive triangle");
        a("dcl_outputtopology trianglestrip");
        a("dcl_maxout 1");
        a("dcl_input v[3][0].xyzw");
    } else {
        a("dcl_input v0.xyzw");
    }
    a("dcl_output o0.xyzw");
    a("dcl_temps " + std::to_string(n + 2));
    raEmitCrossingSums(a, n, input);
    if (geometry)
        a("emit");
    a("ret");
    return a.end();
}
