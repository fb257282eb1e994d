// The vertex-shader JIT section of the demonstration.
#include "vsjit.h"

#include <cstdio>
#include <cstring>
#include "math/math.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"
#include "vsjit/math_routines.h"
#include "windows.h"

namespace
{

const char *ProtectionName(uint32_t protection)
{
    switch (protection) {
    case PAGE_READWRITE:
        return "read-write";
    case PAGE_EXECUTE_READ:
        return "execute-read";
    case 0:
        return "released";
    default:
        return "other";
    }
}

} // namespace

void DemonstrateVertexJit()
{
    std::printf("\n== vertex-shader JIT: probe, math routines, code buffer ==\n");
    osCreateHeap(nullptr);
    uint32_t features = 0;
    mathDetectCpuFeatures(&features);
    mathSelectRoutines(features);
    jitInitGlobals();
    std::printf("processor features 0x%02x (CPUID%s%s%s), JIT level %u\n", static_cast<unsigned>(features),
                features & kMathMmx ? ", MMX" : "", features & kMathSse ? ", SSE" : "",
                features & kMathSse2 ? ", SSE2" : "", static_cast<unsigned>(jitProbeCpuFeatures()));
    std::printf("mathPow is the %s form: pow(2, 10) = %g, exp(-1) = %.7f\n",
                mathPow == &mathPowX87 ? "x87" : "C run-time", static_cast<double>(mathPow(2.0f, 10.0f)),
                static_cast<double>(mathExp(-1.0f)));
    std::printf("math routines %s in their sealed block\n", jitMathRoutines() ? "installed" : "missing");

    // sum = 0; for (i = n; i != 0; i--) sum += i; return sum -- with a
    // backward jnz the link shortens and a forward jz over the loop.
    CodeBuffer code;
    const uint32_t loop = code.NewLabel(), done = code.NewLabel();
    code.EmitRR(0x8B, kEax, kEsp);    // mov eax, esp
    code.EmitRM(0x8B, kEcx, kEax, 4); // mov ecx, [eax + 4]: n
    code.EmitRR(0x31, kEax, kEax);    // xor eax, eax
    code.EmitRR(0x85, kEcx, kEcx);    // test ecx, ecx
    code.JccLabel(0x840F, done);      // jz done
    code.BindLabel(loop);
    code.EmitRR(0x01, kEcx, kEax);              // add eax, ecx
    code.EmitModRMImm8(0x83, 3, 5, kEcx, 1, 0); // sub ecx, 1
    code.JccLabel(0x850F, loop);                // jnz loop
    code.BindLabel(done);
    code.EmitByte(0xC3);
    const uint32_t before = code.Size();
    code.Link();
    std::printf("assembled %u bytes, %u after the link shortened its branches\n",
                static_cast<unsigned>(before), static_cast<unsigned>(code.Size()));
    void *block = nullptr;
    if (osAllocCode(code.Size(), &block) == kOsOk) {
        std::memcpy(block, code.Code(), code.Size());
        std::printf("code block %s while written", ProtectionName(simwin32::PageProtection(block)));
        osSealCode(block, code.Size());
        std::printf(", %s when run\n", ProtectionName(simwin32::PageProtection(block)));
        const int sum = reinterpret_cast<int (*)(int)>(block)(100);
        std::printf("sum of 1..100 from the generated routine: %d\n", sum);
        osFreeCode(block);
        std::printf("code block %s\n", ProtectionName(simwin32::PageProtection(block)));
    }
    osDestroyHeap();
}
