// CodeGenSse2: the float-integer conversions of the code generator in
// their SSE2 forms (CodeGen moves the lanes through MMX registers).
#include "vsjit/codegen.h"
#include "vsjit/jit_compiler.h"

void CodeGenSse2::TruncateInto(uint32_t t, uint32_t x)
{
    SseRR(0xF3, 0x5B, t, x); // cvttps2dq
    SseRR(0, 0x5B, t, t);    // cvtdq2ps
}

void CodeGenSse2::EmitExp2Floor(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    FloorInto(d);
    SseRR(0x66, 0x5B, d, d); // cvtps2dq
    Sse(0x66, 0xFE, d, JitAbs(&jitExponentBias));
    SseRR(0x66, 0x72, 6, d, 23);
    Sse(0x66, 0xDB, d, JitAbs(&jitNoSign));
}

void CodeGenSse2::EmitExponent(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    SseRR(0x66, 0x72, 2, d, 23);
    Sse(0x66, 0xDB, d, JitAbs(&jitExponentMask));
    Sse(0x66, 0xFA, d, JitAbs(&jitExponentBias));
    SseRR(0, 0x5B, d, d); // cvtdq2ps
}

void CodeGenSse2::EmitStoreAddr(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    if (compiler_ && compiler_->Version() >= 0xFFFE0200) {
        SseRR(0x66, 0x5B, d, d); // cvtps2dq: the current rounding mode
    } else {
        FloorInto(d);
        SseRR(0xF3, 0x5B, d, d); // cvttps2dq
    }
    SseRR(0x66, 0x72, 6, d, 6);
}

void CodeGenSse2::EmitF2I(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    SseRR(0xF3, 0x5B, d, d);
}
