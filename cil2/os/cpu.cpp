// The one reader of the processor's identification: CPUID, whether it
// exists, and the machine status word, with a model tests can put in the
// processor's place.
#include "os/os.h"

namespace
{

const OsCpuModel *g_model = nullptr;

#if defined(__i386__)
// CPUID exists when the ID bit of EFLAGS can be toggled; EFLAGS is restored.
uint32_t HostCpuidAvailable()
{
    uint32_t before, after;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "popfl"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc");
    return ((before ^ after) & 0x200000) ? 1 : 0;
}
#else
uint32_t HostCpuidAvailable()
{
    return 1;
}
#endif

} // namespace

uint32_t osCpuidAvailable()
{
    return g_model ? (g_model->cpuidAvailable ? 1 : 0) : HostCpuidAvailable();
}

void osCpuid(uint32_t leaf, uint32_t subleaf, OsCpuidRegs *out)
{
    *out = OsCpuidRegs{};
    if (g_model) {
        for (uint32_t i = 0; i < g_model->answerCount; i++)
            if (g_model->answers[i].leaf == leaf && g_model->cpuidAvailable)
                *out = g_model->answers[i].regs;
        return;
    }
    if (!HostCpuidAvailable())
        return;
    __asm__ volatile("cpuid"
                     : "=a"(out->eax), "=b"(out->ebx), "=c"(out->ecx), "=d"(out->edx)
                     : "a"(leaf), "c"(subleaf));
}

uint32_t osMachineStatusWord()
{
    if (g_model)
        return g_model->machineStatusWord;
    uint32_t word = 0;
    __asm__ volatile("smsw %0" : "=r"(word));
    return word & 0xFFFF;
}

void osSetCpuModel(const OsCpuModel *model)
{
    g_model = model;
}
