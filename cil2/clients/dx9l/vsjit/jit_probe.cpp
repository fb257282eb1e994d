// The JIT's processor probe and its process-wide switches.
#include "vsjit/jit.h"

#include "os/os.h"

uint32_t JitOptions = 0;
uint32_t jitExtendedOpcodes = 0;
uint32_t jitHasSse = 0, jitHasSse2 = 0;

uint32_t jitProbeCpuFeatures()
{
    jitHasSse = jitHasSse2 = 0;
    if (!osCpuidAvailable())
        return 0;
    OsCpuidRegs regs;
    osCpuid(0, 0, &regs);
    if (regs.eax == 0)
        return 0;
    osCpuid(1, 0, &regs);
    // MMX and SSE are both needed, and the FPU must not be emulated (CR0.EM).
    if (!(regs.edx & (1u << 23)) || !(regs.edx & (1u << 25)) || (osMachineStatusWord() & 0x4))
        return 0;
    jitHasSse = 1;
    jitHasSse2 = (regs.edx & (1u << 26)) ? 1 : 0;
    return jitHasSse2 ? 2 : 1;
}

void jitDetectCpu()
{
    jitExtendedOpcodes = 1;
    jitProbeCpuFeatures();
    JitOptions = 0xFFFFFFFFu;
}
