// Realistic programs of the instructions selection translates, from the
// token builder: the selection benchmark compiles them, the differential
// tests run them against the reference.
#pragma once

#include "compiler/frontend/tests/d3d9_asm.h"

#include <cctype>
#include <string>
#include <vector>

// A line whose constants "c#n" are numbered from base: c#2 is c(base + 2).
inline std::string withBase(const std::string &line, int base)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "c#") == 0) {
            size_t end = i + 2;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            out += 'c';
            out += std::to_string(base + std::stoi(line.substr(i + 2, end - i - 2)));
            i = end - 1;
        } else {
            out += line[i];
        }
    }
    return out;
}

// A pixel shader lighting two texture coordinates and a colour: products
// summed into dot products by hand, clamps, a falloff and a blend, then the
// macros (DP3, NRM, LIT, POW, SINCOS with its series constants in c#8 and
// c#9, CMP, LRP) folded into the result (58 instructions per repeat).
inline std::vector<ULONG> realisticPixelProgram(int repeats)
{
    static const char *const kBody[] = {
        "mul r0, t0, c#0",
        "mad r0, t1.yzxw, c#1, r0",
        "add r1, r0.x, r0.y",
        "add r1, r1, r0.z",
        "max r1, r1, c#2.x",
        "min r1, r1, c#2.y",
        "mul r2, v0, r1",
        "mad r2, v1, c#3, r2",
        "sub r3, t0, t1",
        "mul r4, r3, r3",
        "add r4.x, r4.x, r4.y",
        "add r4.x, r4.x, r4.z",
        "rcp r4.y, r4.x",
        "mul r4.z, r4.y, c#4.w",
        "min r4.z, r4.z, c#2.y",
        "mul r2, r2, r4.z",
        "frc r5, t0",
        "abs r6, r3",
        "mad r5, r5, c#5, -r6",
        "max r5, r5, c#2.x",
        "mul r5.xyz, r5, c#6",
        "add r2.xyz, r2, r5",
        "mov r2.w, v0.w",
        "mul_sat r7, r2, c#7",
        "mul r8, r7, c#4",
        "mad r8, r7.wzyx, c#5, r8",
        "add r9, r8, -v1",
        "mul r9, r9, c#6.x",
        "add r9, r9, v1",
        "max r9, r9, c#2.x",
        "min r9, r9, c#2.y",
        "mov r10, r9",
        "mul r11, t1, c#1",
        "frc r11, r11",
        "add r11, r11, -c#2.w",
        "abs r11, r11",
        "mad r11, r11, c#3.x, c#3.y",
        "mul r10, r10, r11",
        "rcp r3.x, c#7.w",
        "mul r10.xyz, r10, r3.x",
        "add r0, r10, r7",
        "mul r0, r0, c#0",
        "mad r0, r9, c#1, r0",
        "max r0, r0, c#2.x",
        "min r0, r0, c#2.y",
        "sub r1, c#2.y, r0",
        "mul r1, r1, r1",
        "mad r0, r1, -c#3.z, r0",
        "dp3 r1, r0, c#1",
        "nrm r2.xyz, r0",
        "lit r3, r0",
        "pow r4.x, r7.x, c#4.z",
        "sincos r5.xy, t0.x, c#8, c#9",
        "cmp r6, r0, r2, r3",
        "lrp r8, r7, r6, r1",
        "mad r0, r8, c#6.x, r0",
        "mad r0, r5.xyxy, c#5.w, r0",
        "mad r0, r4.x, c#2.w, r0",
    };
    D3D9Asm a("ps_2_0");
    for (int k = 0; k < repeats; ++k)
        for (const char *line : kBody)
            a(withBase(line, (k * 8) % 24));
    a("mov oC0, r0");
    return a.end();
}

// A vertex shader transforming a position by M4x4 and a normal by a matrix
// spelled out in multiply-adds, with a relatively addressed skinning row, a
// fog factor, two texture coordinates and a DP4, EXP, LOG, SGE and SLT term
// (55 instructions per repeat).
inline std::vector<ULONG> realisticVertexProgram(int repeats)
{
    D3D9Asm a("vs_3_0");
    a("mova a0.x, v2.x");
    for (int k = 0; k < repeats; ++k) {
        a("m4x4 r0, v0, c0")("mul r1, v0.x, c4[a0.x]")("mad r1, v0.y, c5[a0.x], r1")(
            "mad r1, v0.z, c6[a0.x], r1")("add r1, r1, c7[a0.x]");
        a("mul r2, r1.x, c8")("mad r2, r1.y, c9, r2")("mad r2, r1.z, c10, r2")("mad r2, r1.w, c11, r2")(
            "mul r3, v1.x, c12")("mad r3, v1.y, c13, r3")("mad r3, v1.z, c14, r3")("mul r4, r3, r3");
        a("add r4.x, r4.x, r4.y")("add r4.x, r4.x, r4.z")("rcp r4.y, r4.x")("mul r3.xyz, r3, r4.y")(
            "max r5, r3.z, c15.x")("min r5, r5, c15.y")("mul r6, r5, c16")("add r6, r6, c17");
        a("sub r7, c18, r0")("mul r8, r7, r7")("add r8.x, r8.x, r8.y")("add r8.x, r8.x, r8.z")(
            "rcp r8.y, r8.x")("mad r8.z, r8.y, c19.x, c19.y")("max r8.z, r8.z, c15.x")(
            "min r8.z, r8.z, c15.y");
        a("mul r9, v3, c20")("add r9, r9, c21")("frc r10, r9")("sub r9, r9, r10")("mul r9, r9, c20.w")(
            "abs r11, r7")("max r11, r11.x, r11.y")("max r11, r11, r11.z");
        a("rcp r11.y, r11.x")("mul r12, r7, r11.y")("mad r12, r12, c15.w, c15.w")("mul_sat r13, r6, r8.z")(
            "mad r13, r13, c22, c23")("mov r14, r2")("mul r15, r9, c24")("add r15, r15, r12");
        a("dp4 r10.x, r2, c16")("exp r10.y, c15.z")("log r10.z, r8.z")("sge r10.w, r10.x, c15.x")(
            "slt r11, r0, c17")("mad r11, r11, r10, c18");
        a("mov o0, r14")("mov o1, r13")("mov o2, r15")("mov o3.x, r8.z")("mov o3.yzw, r11");
    }
    return a.end();
}
