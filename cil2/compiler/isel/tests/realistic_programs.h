// Realistic programs of the instructions selection translates, from the
// token builder: the selection benchmark compiles them, the differential
// tests run them against the reference.
#pragma once

#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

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

// A vertex shader of structured flow: a counted loop with an IFC-ELSE, a
// conditional break and a call, a REP with a predicated break, an IF on a
// boolean and a nested call with its own return address (48 instructions
// per repeat, the two functions once).
inline std::vector<ULONG> flowVertexProgram(int repeats)
{
    D3D9Asm a("vs_3_0");
    a("defi i0, 3, 0, 1, 0")("defi i1, 2, 0, 0, 0")("defb b0, 1")("mov r0, v0")("mov r1, v1")("mov r5, v2");
    for (int k = 0; k < repeats; ++k) {
        a("loop aL, i0")("add r0, r0, c0")("mad r1, r1, c1, r0")("ifc_gt r0.x, c2.x")("mul r0, r0, c3")(
            "breakc_lt r1.y, c2.y")("else")("add r0, r0, c4")("endif")("call l0")("endloop");
        a("rep i1")("mul r2, r0, c5")("add r1, r1, r2")("setp_gt p0, r1, c6")("(p0.x) break")(
            "mad r0, r0, c7, r1")("endrep");
        a("if b0")("dp4 r3.x, r0, c8")("dp4 r3.y, r1, c9")("max r3.z, r3.x, r3.y")("call l1")("else")(
            "min r3.z, r0.x, r1.x")("endif");
        a("ifc_le r3.z, c10.x")("rcp r4.x, r3.z")("mul r0, r0, r4.x")("endif")("mad r5, r0, c11, r5")(
            "add r5, r5, r1")("frc r6, r5")("sub r5, r5, r6")("mul r5, r5, c12")("max r1, r1, c13")(
            "min r1, r1, c14")("dp3 r7.x, r5, r5")("rsq r7.y, r7.x")("mul r5.xyz, r5, r7.y")(
            "mad r0, r5, c15, r0")("add r0.w, r0.w, c15.w")("slt r8, r0, r1")("sge r9, r0, r1")(
            "add r8, r8, r9");
    }
    a("mov o0, r0")("mov o1, r1")("mov o2, r5")("ret");
    a("label l0")("mul r2, r0, c16")("add r1, r1, r2")("ret");
    a("label l1")("call l0")("add r3.w, r3.x, c17.x")("call l0")("ret");
    return a.end();
}

// An SM4 vertex shader of integer arithmetic: products of both halves,
// multiply-adds, divisions with remainders, shifts, compares into masks and
// selects, conversions both ways (50 instructions per repeat).
inline std::vector<ULONG> integerVertexProgram(int repeats)
{
    Sm4Asm a("vs_4_0");
    a("ftoi r0, v0")("ftou r1, |v1|")("mov r9, l(0, 0, 0, 0)");
    for (int k = 0; k < repeats; ++k) {
        a("imul r2, r3, r0, r1")("umul r4, r5, r1, r0.yzwx")("imad r6, r0, r1, r2")("umad r7, r1, r1, r3")(
            "udiv r8, r2, r1, l(7, 9, 11, 13)")("udiv r3, null, r5, r4")("iadd r9, r9, r8")(
            "iadd r9, r9, -r2");
        a("ishl r10, r9, l(3, 3, 3, 3)")("ishr r11, r9, r0")("ushr r12, r10, l(5, 5, 5, 5)")(
            "xor r13, r11, r12")("not r14, r13")("ineg r15, r14")("imax r16, r15, r0")(
            "imin r16, r16, l(1000, 1000, 1000, 1000)")("umax r17, r16, r1")(
            "umin r17, r17, l(60000, 60000, 60000, 60000)");
        a("ilt r18, r16, r17")("ige r19, r16, l(-5, -5, -5, -5)")("ult r20, r1, r17")("uge r21, r17, r1")(
            "ieq r22, r18, r19")("ine r23, r20, r21")("and r22, r22, r23")("or r23, r18, r21")(
            "movc r24, r22, r16, r17")("movc r25, r23.yzwx, r24, r9");
        a("itof r26, r24")("utof r27, r25")("mul r26, r26, l(0.5, 0.5, 0.5, 0.5)")("add r27, r27, r26")(
            "ftoi r28, r27")("ftou r29, |r26|")("iadd r0, r28, r0")("iadd r1, r29, r1")(
            "imul null, r30, r0, r0")("iadd r1, r1, r30")("udiv null, r31, r1, l(17, 17, 17, 17)")(
            "iadd r0, r0, r31");
        a("lt r32, r26, r27")("ge r33, r27, v2")("eq r34, r26, v2")("ne r35, r27, r26")("xor r32, r32, r33")(
            "xor r34, r34, r35")("and r32, r32, r34")("iadd r9, r9, r32")("umad r9, r9, l(3, 3, 3, 3), r0")(
            "ishl r9, r9, l(1, 1, 1, 1)");
    }
    a("itof o0, r0")("utof o1, r9")("mov o2, r1");
    return a.end();
}
