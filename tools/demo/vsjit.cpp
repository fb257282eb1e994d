// The vertex-shader JIT section of the demonstration.
#include "vsjit.h"

#include <cstdio>
#include <cstring>
#include "math/math.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/block_dag.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit_compiler.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"
#include "vsjit/math_routines.h"
#include "windows.h"

namespace
{

// Shows the stages of the vertex-shader JIT on small inputs: the choice of processor features, a
// hand-assembled loop that is linked, sealed and run, and one shader taken through preparation,
// decoding, liveness and DAG simplification. DemonstrateVertexJit drives it all and owns the heap
// and the context that the rest allocate from, so set-up comes first and tear-down runs in
// reverse. The names returned here let it print how a code block's page protection changes from
// writing to running to release.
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

// vs_1_1 transform and a directional light: m4x4 oPos, v0, c0; the normal
// v1 through c4-c6, normalised; its dot product with the light c8 clamped
// at c9.x scales the colour c10 into oD0; oT0 = v2.
const uint32_t kTransformAndLight[] = {
    0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x80000003, 0x900F0001, 0x0000001F,
    0x80000005, 0x900F0002, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000017, 0x80070000,
    0x90E40001, 0xA0E40004, 0x00000008, 0x80080000, 0x80E40000, 0x80E40000, 0x00000007, 0x80080000,
    0x80FF0000, 0x00000005, 0x80070000, 0x80E40000, 0x80FF0000, 0x00000008, 0x80010001, 0x80E40000,
    0xA0E40008, 0x0000000B, 0x80010001, 0x80000001, 0xA0000009, 0x00000005, 0xD00F0000, 0x80000001,
    0xA0E4000A, 0x00000001, 0xE0030000, 0x90E40002, 0x0000FFFF,
};

// Every row after the block is needed but the temporaries.
class DemoOutputsLive final : public JitLiveOut
{
  public:
    // Offsets below 2048 are the temporaries. Reporting them dead lets the DAG drop a result that
    // nothing later in the block uses, while all outputs are kept.
    bool IsLiveOut(uint32_t offset) const override { return offset >= 2048; }
};

// Prepares the shader for each variant and builds its one block.
void DemonstrateTokens(JitContext *context)
{
    std::printf("vs_1_1 transform and light: %u tokens\n",
                static_cast<unsigned>(sizeof(kTransformAndLight) / 4));
    JitProgram *none = nullptr;
    jitGenerate(context, &none, kTransformAndLight, sizeof(kTransformAndLight), kJitRunFull, nullptr);
    JitProgram *program = nullptr;
    void *runBlock = nullptr;
    if (osAllocMem(sizeof(JitProgram), osTag("DQx1"), reinterpret_cast<void **>(&program)) != kOsOk)
        return;
    program->context = context;
    program->constFile = context->constFile;
    // The 15 extra bytes leave room to move the run record up to a 16-byte boundary.
    if (osAllocMem(sizeof(ShaderIoInfo), osTag("DQx1"), reinterpret_cast<void **>(&program->io)) != kOsOk ||
        osAllocMem(sizeof(JitRunRecord) + 15, osTag("DQx1"), &runBlock) != kOsOk) {
        // jitDestroyProgram also takes a program that is only partly filled in, so both failures
        // end here.
        jitDestroyProgram(&program);
        return;
    }
    // Rounds up to a multiple of 16: a block at 0x1004 becomes 0x1013, then 0x1010 once the low
    // four bits are cleared.
    program->run =
        reinterpret_cast<JitRunRecord *>((reinterpret_cast<uintptr_t>(runBlock) + 15) & ~uintptr_t(15));
    // Keeps the address the allocator returned, which can't be recovered from the aligned pointer.
    program->run->rawBlock = runBlock;
    static const char *const kNames[] = {"full", "position only", "attributes only"};
    // Each variant gets a fresh code buffer and compiler over the same tokens; the program is
    // shared, with one input mask per variant in its run record.
    for (uint32_t variant = 0; variant < kJitVariants; variant++) {
        CodeBuffer code;
        JitCompiler compiler(kTransformAndLight, sizeof(kTransformAndLight), program, variant, &code);
        if (compiler.failure) {
            std::printf("  %s: refused (%u)\n", kNames[variant], static_cast<unsigned>(compiler.failure));
            continue;
        }
        DecodedInstruction *instructions = nullptr;
        uint32_t count = 0;
        // Decoding starts one word in, past the version token, and stops at the end of the
        // prepared words.
        jitDecodeRange(&compiler, compiler.work + 1, compiler.PreparedEnd(), &instructions, &count);
        // Marks the instructions whose results are needed; the sum of the live flags below is
        // their number.
        jitLiveness(&compiler, instructions, count, true);
        uint32_t live = 0;
        for (uint32_t i = 0; i < count; i++)
            live += instructions[i].live;
        DemoOutputsLive outputs;
        BlockDag *dag = new BlockDag(&compiler, &outputs);
        const uint32_t statements = dag ? BuildBlockDag(dag, instructions, count) : 0;
        const uint32_t before = dag ? dag->CollectLiveRoots() : 0;
        if (dag)
            dag->Optimize();
        // Counted again because Optimize changes which nodes the live roots reach; the two numbers
        // show what it saved.
        const uint32_t after = dag ? dag->CollectLiveRoots() : 0;
        std::printf("  %-15s prepared %2u words (%u units), %u of %u decoded live, input mask 0x%04x; "
                    "%u statements, DAG %u nodes, %u after simplification\n",
                    kNames[variant], static_cast<unsigned>(compiler.preparedWords),
                    static_cast<unsigned>(compiler.preparedUnits), static_cast<unsigned>(live),
                    static_cast<unsigned>(count), static_cast<unsigned>(program->run->inputMasks[variant]),
                    static_cast<unsigned>(statements), static_cast<unsigned>(before),
                    static_cast<unsigned>(after));
        // The graph was built from the decoded instructions, so it goes before they are freed.
        delete dag;
        osFreeMem(instructions);
    }
    jitDestroyProgram(&program);
}

} // namespace

void DemonstrateVertexJit()
{
    std::printf("\n== vertex-shader JIT: probe, math routines, code buffer ==\n");
    // Everything below allocates from this heap, so it is created first and destroyed last.
    osCreateHeap(nullptr);
    uint32_t features = 0;
    // The detected features choose the math routines, so both calls precede the JIT's own set-up.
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
    // Labels are made before they are bound, which lets the jump to done be emitted ahead of its
    // target.
    const uint32_t loop = code.NewLabel(), done = code.NewLabel();
    // On entry the stack pointer is at the return address, so the first argument lies 4 bytes
    // above it. Opcode 0x8B takes the destination first; 0x01 and 0x31 below take the source
    // first.
    code.EmitRR(0x8B, kEax, kEsp);    // mov eax, esp
    code.EmitRM(0x8B, kEcx, kEax, 4); // mov ecx, [eax + 4]: n
    code.EmitRR(0x31, kEax, kEax);    // xor eax, eax
    // With n = 0 the loop is skipped and the zero already in eax is returned; entering it would
    // wrap the counter.
    code.EmitRR(0x85, kEcx, kEcx);    // test ecx, ecx
    // The two opcode bytes 0F 84 read as a little-endian word.
    code.JccLabel(0x840F, done);      // jz done
    code.BindLabel(loop);
    code.EmitRR(0x01, kEcx, kEax);              // add eax, ecx
    // 5 is the opcode extension that makes 0x83 a subtraction, and 3 selects a register operand.
    // The zero flag it sets is what the jnz tests.
    code.EmitModRMImm8(0x83, 3, 5, kEcx, 1, 0); // sub ecx, 1
    code.JccLabel(0x850F, loop);                // jnz loop
    code.BindLabel(done);
    code.EmitByte(0xC3);
    const uint32_t before = code.Size();
    // Linking resolves the labels and changes the size, so the allocation and the copy below must
    // come after it. The branches are relative, so the code runs wherever it is copied.
    code.Link();
    std::printf("assembled %u bytes, %u after the link shortened its branches\n",
                static_cast<unsigned>(before), static_cast<unsigned>(code.Size()));
    void *block = nullptr;
    if (osAllocCode(code.Size(), &block) == kOsOk) {
        std::memcpy(block, code.Code(), code.Size());
        std::printf("code block %s while written", ProtectionName(simwin32::PageProtection(block)));
        // Sealing ends the writing: the page turns from read-write to execute-read, so the copy
        // has to be complete by now.
        osSealCode(block, code.Size());
        std::printf(", %s when run\n", ProtectionName(simwin32::PageProtection(block)));
        // The routine takes its argument on the stack and returns in eax, as this call expects;
        // 100 * 101 / 2 = 5050.
        const int sum = reinterpret_cast<int (*)(int)>(block)(100);
        std::printf("sum of 1..100 from the generated routine: %d\n", sum);
        osFreeCode(block);
        // The address is only looked up here, no longer read or called; a protection of 0 prints
        // as released.
        std::printf("code block %s\n", ProtectionName(simwin32::PageProtection(block)));
    }
    JitContext *context = nullptr;
    // One context serves all three demonstrations and is destroyed before the heap.
    if (jitCreateContext(&context) == kJitOk) {
        DemonstrateTokens(context);
        DemonstrateJitProgram(context);
        DemonstrateJitRun(context);
        jitDestroyContext(&context);
    }
    osDestroyHeap();
}
