// The code buffer: every encoder form read back by a disassembler, the link
// with its branch shortening, the stack frame, growth and failure, and
// randomly laid-out jumps and calls linked, sealed and run.
#include <algorithm>
#include <capstone/capstone.h>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"

namespace
{

class CodeBufferTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        JitOptions = 0xFFFFFFFFu;
    }
    void TearDown() override
    {
        simwin32::FailHeapAllocations(0, 0);
        osDestroyHeap();
    }
};

// "mnemonic operands" of each instruction, joined by "; ".
std::string Disassemble(const uint8_t *bytes, size_t size)
{
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK)
        return "<no disassembler>";
    cs_insn *insns = nullptr;
    const size_t count = cs_disasm(handle, bytes, size, 0, 0, &insns);
    std::string text;
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        if (i)
            text += "; ";
        text += insns[i].mnemonic;
        if (insns[i].op_str[0])
            text += std::string(" ") + insns[i].op_str;
        used += insns[i].size;
    }
    if (used != size)
        text += " <undecoded tail>";
    cs_free(insns, count);
    cs_close(&handle);
    return text;
}

std::string Disassemble(const CodeBuffer &code)
{
    return Disassemble(code.Bytes(), code.Size());
}

struct EncodeCase {
    const char *name;
    std::function<void(CodeBuffer &)> emit;
    const char *text;
    uint32_t size;
};

const EncodeCase kEncodeCases[] = {
    {"Push", [](CodeBuffer &c) { c.EmitPush(kEbx); }, "push ebx", 1},
    {"Pop", [](CodeBuffer &c) { c.EmitPop(kEsi); }, "pop esi", 1},
    {"Byte", [](CodeBuffer &c) { c.EmitByte(0xC3); }, "ret", 1},
    {"Word", [](CodeBuffer &c) { c.EmitWord(0xD0FF); }, "call eax", 2},
    {"Dword", [](CodeBuffer &c) { c.EmitDword(0x90909090u); }, "nop; nop; nop; nop", 4},
    {"BytePair", [](CodeBuffer &c) { c.EmitBytePair(0x0F, 0x77); }, "emms", 2},
    {"Bytes",
     [](CodeBuffer &c) {
         const uint8_t lea[] = {0x8D, 0x44, 0x24, 0x04};
         c.EmitBytes(lea, 4);
     },
     "lea eax, [esp + 4]", 4},
    {"MovImm", [](CodeBuffer &c) { c.EmitMovImm(kEcx, 0x12345678); }, "mov ecx, 0x12345678", 5},
    {"OpImm32", [](CodeBuffer &c) { c.EmitOpImm32(0x05, 7); }, "add eax, 7", 5},
    {"Op2Imm32", [](CodeBuffer &c) { c.EmitOp2Imm32(0xC181, 0x1000); }, "add ecx, 0x1000", 6},
    {"RR", [](CodeBuffer &c) { c.EmitRR(0x8B, kEax, kEbx); }, "mov eax, ebx", 2},
    {"RRTwoByte", [](CodeBuffer &c) { c.EmitRR(0xAF, kEdx, kEcx, true); }, "imul edx, ecx", 3},
    {"RRMmx", [](CodeBuffer &c) { c.EmitRR(0xFE, 0, 1, true); }, "paddd mm0, mm1", 3},
    {"RMDisp0", [](CodeBuffer &c) { c.EmitRM(0x8B, kEax, kEbx, 0); }, "mov eax, dword ptr [ebx]", 2},
    {"RMDisp8", [](CodeBuffer &c) { c.EmitRM(0x8B, kEax, kEbx, 8); }, "mov eax, dword ptr [ebx + 8]", 3},
    {"RMDispMinus128", [](CodeBuffer &c) { c.EmitRM(0x89, kEdx, kEdi, -0x80); },
     "mov dword ptr [edi - 0x80], edx", 3},
    {"RMDisp128", [](CodeBuffer &c) { c.EmitRM(0x89, kEdx, kEdi, 0x80); }, "mov dword ptr [edi + 0x80], edx",
     6},
    {"RMEbpDisp8", [](CodeBuffer &c) { c.EmitRM(0x8B, kEcx, kEbp, -4); }, "mov ecx, dword ptr [ebp - 4]", 3},
    {"RMTwoByte", [](CodeBuffer &c) { c.EmitRM(0xB6, kEax, kEsi, 4, true); }, "movzx eax, byte ptr [esi + 4]",
     4},
    {"RMSibDisp0", [](CodeBuffer &c) { c.EmitRMSib(0x8B, kEax, 0, kEbx, kEcx); },
     "mov eax, dword ptr [ebx + ecx]", 3},
    {"RMSibEspDisp32", [](CodeBuffer &c) { c.EmitRMSib(0x8B, kEax, 0x100, kEsp, kEsi); },
     "mov eax, dword ptr [esp + esi + 0x100]", 7},
    {"RMSibTwoByte", [](CodeBuffer &c) { c.EmitRMSib(0x6F, 2, 16, kEdx, kEax, true); },
     "movq mm2, qword ptr [edx + eax + 0x10]", 5},
    {"ModRMImm32", [](CodeBuffer &c) { c.EmitModRMImm32(0xC7, 3, 0, kEdx, 5); }, "mov edx, 5", 6},
    {"ModRMImm32Memory", [](CodeBuffer &c) { c.EmitModRMImm32(0xC7, 0, 0, kEdi, 0x2A); },
     "mov dword ptr [edi], 0x2a", 6},
    {"ModRMOptImm32Absolute", [](CodeBuffer &c) { c.EmitModRMOptImm32(0xFF, 0, 2, 5, 0x1000); },
     "call dword ptr [0x1000]", 6},
    {"ModRMOptImm32Register", [](CodeBuffer &c) { c.EmitModRMOptImm32(0xFF, 3, 2, kEax, 0x1000); },
     "call eax", 2},
    {"ModRMOptImm32Zero", [](CodeBuffer &c) { c.EmitModRMOptImm32(0xFF, 0, 2, kEcx, 0); },
     "call dword ptr [ecx]", 2},
    {"ModRMImm8", [](CodeBuffer &c) { c.EmitModRMImm8(0xC1, 3, 4, kEax, 3, 0); }, "shl eax, 3", 3},
    {"ModRMImm8Mmx", [](CodeBuffer &c) { c.EmitModRMImm8(0x72, 3, 6, 1, 4, 1); }, "pslld mm1, 4", 4},
    {"ModRMImm8Sse2", [](CodeBuffer &c) { c.EmitModRMImm8(0x72, 3, 6, 1, 4, 2); }, "pslld xmm1, 4", 5},
    {"SseRR", [](CodeBuffer &c) { c.EmitSseRR(0x58, 1, 2); }, "addps xmm1, xmm2", 3},
    {"SseRRImm8", [](CodeBuffer &c) { c.EmitSseRRImm8(0xC6, 0, 1, 0x1B); }, "shufps xmm0, xmm1, 0x1b", 4},
    {"Sse2RR", [](CodeBuffer &c) { c.EmitSse2RR(0xFE, 3, 4); }, "paddd xmm3, xmm4", 4},
    {"SseRM", [](CodeBuffer &c) { c.EmitSseRM(0x28, 5, 64, kEdi); }, "movaps xmm5, xmmword ptr [edi + 0x40]",
     4},
    {"SseRMDisp32", [](CodeBuffer &c) { c.EmitSseRM(0x29, 6, 3136, kEbx); },
     "movaps xmmword ptr [ebx + 0xc40], xmm6", 7},
    {"SseRMImm8", [](CodeBuffer &c) { c.EmitSseRMImm8(0xC2, 1, 16, kEax, 1); },
     "cmpltps xmm1, xmmword ptr [eax + 0x10]", 5},
    {"SseRMSib", [](CodeBuffer &c) { c.EmitSseRMSib(0x59, 0, 0x200, kEcx, kEdx); },
     "mulps xmm0, xmmword ptr [ecx + edx + 0x200]", 8},
    {"SseModRMImm8", [](CodeBuffer &c) { c.EmitSseModRMImm8(0x70, 3, 0, 1, 0x4E); }, "pshufw mm0, mm1, 0x4e",
     4},
    {"Sse2ModRMImm8", [](CodeBuffer &c) { c.EmitSse2ModRMImm8(0x70, 3, 2, 3, 0x1B); },
     "pshufd xmm2, xmm3, 0x1b", 5},
    {"Abs", [](CodeBuffer &c) { c.EmitAbs(0x8B, kEcx, 0x00403000); }, "mov ecx, dword ptr [0x403000]", 6},
    {"SseAbs", [](CodeBuffer &c) { c.EmitSseAbs(0x28, 7, 0x1000); }, "movaps xmm7, xmmword ptr [0x1000]", 7},
    {"SseAbsImm8", [](CodeBuffer &c) { c.EmitSseAbsImm8(0xC2, 2, 0x2000, 5); },
     "cmpnltps xmm2, xmmword ptr [0x2000]", 8},
    {"Sse2Abs", [](CodeBuffer &c) { c.EmitSse2Abs(0x6F, 1, 0x3000); }, "movdqa xmm1, xmmword ptr [0x3000]",
     8},
    {"CallAbsolute",
     [](CodeBuffer &c) {
         c.CallAbsolute(0x11223344);
         c.Link();
     },
     "mov eax, 0x11223344; call eax", 7},
};

class Encode : public CodeBufferTest, public ::testing::WithParamInterface<EncodeCase>
{
};

TEST_P(Encode, DecodesToTheInstructionAsked)
{
    CodeBuffer code;
    GetParam().emit(code);
    EXPECT_EQ(Disassemble(code), GetParam().text);
    EXPECT_EQ(code.Size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Forms, Encode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto &test) { return std::string(test.param.name); });

void Fill(CodeBuffer &code, uint32_t n, uint8_t byte)
{
    const std::vector<uint8_t> bytes(n, byte);
    code.EmitBytes(bytes.data(), n);
}

void Nops(CodeBuffer &code, uint32_t n)
{
    Fill(code, n, 0x90);
}

// Runs generated code; a breakpoint (the int3 padding), a fault or an invalid
// instruction it reaches comes back as false instead of ending the program.
sigjmp_buf g_trapped;
void OnTrap(int)
{
    siglongjmp(g_trapped, 1);
}
bool RunTrapped(void (*routine)(uint32_t *), uint32_t *argument)
{
    const int signals[] = {SIGTRAP, SIGSEGV, SIGILL, SIGBUS};
    struct sigaction trap = {}, old[4] = {};
    trap.sa_handler = OnTrap;
    for (int i = 0; i < 4; i++)
        sigaction(signals[i], &trap, &old[i]);
    const bool ran = sigsetjmp(g_trapped, 1) == 0;
    if (ran)
        routine(argument);
    for (int i = 0; i < 4; i++)
        sigaction(signals[i], &old[i], nullptr);
    return ran;
}

TEST_F(CodeBufferTest, NearBranchesShortenAndFarOnesStayLong)
{
    CodeBuffer near, far, above;
    for (auto [code, distance] : {std::pair{&near, 100u}, std::pair{&far, 200u}}) {
        const uint32_t label = code->NewLabel();
        code->JccLabel(0x840F, label); // jz
        Nops(*code, distance);
        code->BindLabel(label);
        ASSERT_TRUE(code->Link());
    }
    EXPECT_EQ(near.Size(), 102u);
    EXPECT_EQ(near.Bytes()[0], 0x74);
    EXPECT_EQ(near.Bytes()[1], 100);
    EXPECT_EQ(far.Size(), 206u);
    EXPECT_EQ(Disassemble(far.Bytes(), 6), "je 0xce");

    // ja has no short form here: 0F 87 keeps its six bytes.
    const uint32_t label = above.NewLabel();
    above.JccLabel(0x870F, label);
    Nops(above, 10);
    above.BindLabel(label);
    ASSERT_TRUE(above.Link());
    EXPECT_EQ(above.Size(), 16u);
    EXPECT_EQ(Disassemble(above.Bytes(), 6), "ja 0x10");

    // A backward jmp to a near label: EB with a negative byte.
    CodeBuffer back;
    const uint32_t top = back.NewLabel();
    back.BindLabel(top);
    Nops(back, 50);
    back.JumpLabel(0xE9, top);
    ASSERT_TRUE(back.Link());
    EXPECT_EQ(back.Size(), 52u);
    EXPECT_EQ(back.Bytes()[50], 0xEB);
    EXPECT_EQ(back.Bytes()[51], uint8_t(-52));
}

TEST_F(CodeBufferTest, ShorteningOneBranchBringsAnEarlierOneInRange)
{
    CodeBuffer code;
    const uint32_t first = code.NewLabel(), second = code.NewLabel();
    code.JccLabel(0x840F, first); // 129 bytes short of its label until the second shortens
    Nops(code, 120);
    code.JccLabel(0x850F, second);
    code.BindLabel(second);
    code.BindLabel(first);
    ASSERT_TRUE(code.Link());
    EXPECT_EQ(code.Size(), 124u);
    EXPECT_EQ(code.Bytes()[0], 0x74);
    EXPECT_EQ(code.Bytes()[1], 122);
    EXPECT_EQ(code.Bytes()[122], 0x75);
    EXPECT_EQ(code.Bytes()[123], 0);

    // Without the option every branch keeps its long form.
    JitOptions &= ~kJitOptionShortBranches;
    CodeBuffer longForm;
    const uint32_t label = longForm.NewLabel();
    longForm.JumpLabel(0xE9, label);
    longForm.BindLabel(label);
    ASSERT_TRUE(longForm.Link());
    EXPECT_EQ(Disassemble(longForm), "jmp 5");
}

TEST_F(CodeBufferTest, CallsHaveNoShortFormAndUnboundLabelsFailTheLink)
{
    CodeBuffer code;
    const uint32_t label = code.NewLabel();
    code.CallLabel(label);
    code.BindLabel(label);
    ASSERT_TRUE(code.Link());
    EXPECT_EQ(Disassemble(code), "call 5");

    CodeBuffer unbound;
    unbound.JumpLabel(0xE9, unbound.NewLabel());
    EXPECT_FALSE(unbound.Link());
    EXPECT_TRUE(unbound.Failed());
    EXPECT_EQ(unbound.Code(), nullptr);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(std::memcmp(unbound.Bytes() + 1, zeros, 4), 0); // no displacement was guessed
}

TEST_F(CodeBufferTest, FramesPatchTheirSizeOrLoseTheSubtract)
{
    CodeBuffer sized;
    sized.BeginFrame(8, kEsi);
    sized.SetFrameSize(48);
    sized.EndFrame();
    EXPECT_EQ(
        Disassemble(sized),
        "mov dword ptr [esi + 8], esp; and esp, 0xffffffe0; sub esp, 0x40; mov esp, dword ptr [esi + 8]");

    CodeBuffer empty;
    empty.BeginFrame(0, kEbp);
    const uint32_t label = empty.NewLabel();
    empty.JumpLabel(0xE9, label); // behind the subtract: moves back with it
    empty.BindLabel(label);
    empty.EndFrame();
    ASSERT_TRUE(empty.Link());
    EXPECT_EQ(Disassemble(empty), "mov ebp, esp; and esp, 0xffffffe0; jmp 7; mov esp, ebp");

    CodeBuffer local;
    local.BeginLocalFrame();
    local.SetFrameSize(16);
    local.EndFrame();
    EXPECT_EQ(Disassemble(local.Bytes(), 6), "sub esp, 0x20");
}

TEST_F(CodeBufferTest, RemoveDropsFixupsInsideAndMovesWhatFollows)
{
    CodeBuffer code;
    const uint32_t label = code.NewLabel();
    code.JumpLabel(0xE9, label); // 0..4, patch at 1
    Nops(code, 20);              // 5..24
    code.JumpLabel(0xE9, label); // 25..29, patch at 26: inside the range removed below
    Nops(code, 10);              // 30..39
    code.BindLabel(label);       // 40
    code.EmitByte(0xC3);
    code.Remove(20, 30);
    EXPECT_EQ(code.Size(), 31u);
    EXPECT_EQ(code.FixupCount(), 1u);
    JitOptions &= ~kJitOptionShortBranches;
    ASSERT_TRUE(code.Link());
    EXPECT_EQ(Disassemble(code.Bytes(), 5), "jmp 0x1e"); // the label moved back to 30
    EXPECT_EQ(code.Bytes()[30], 0xC3);
}

TEST_F(CodeBufferTest, GrowthAndAllocationFailure)
{
    CodeBuffer code;
    EXPECT_EQ(code.Capacity(), 8192u);
    for (uint32_t i = 0; i < 3000; i++)
        code.EmitMovImm(i % 8, i);
    EXPECT_FALSE(code.Failed());
    EXPECT_EQ(code.Size(), 15000u);
    EXPECT_EQ(code.Capacity(), 16384u);
    uint32_t value = 0;
    std::memcpy(&value, code.Bytes() + 5 * 2999 + 1, 4);
    EXPECT_EQ(value, 2999u);

    // A growth that fails keeps the buffer, flags it and starts over at 0.
    simwin32::FailHeapAllocations(0, 1);
    for (uint32_t i = 0; i < 300; i++)
        code.EmitMovImm(kEax, i);
    EXPECT_TRUE(code.Failed());
    EXPECT_LT(code.Size(), 1500u);
    EXPECT_EQ(code.Capacity(), 16384u);
    EXPECT_FALSE(code.Link());
    code.ResetAfterFailure();
    EXPECT_FALSE(code.Failed());
    EXPECT_EQ(code.Size(), 0u);

    // A buffer whose first allocation fails works in its inline reserve.
    simwin32::FailHeapAllocations(0, 1);
    CodeBuffer reserve;
    EXPECT_TRUE(reserve.Failed());
    EXPECT_TRUE(reserve.UsesInlineReserve());
    EXPECT_EQ(reserve.Capacity(), 8192u);
    for (uint32_t i = 0; i < 2000; i++) // past the reserve: writing starts over, never beyond
        reserve.EmitMovImm(kEax, i);
    EXPECT_LE(reserve.Size(), 8192u);
}

// Blocks laid out in index order, visited in a random order through jumps,
// conditional jumps and calls; each block writes its number to a trace. Any
// shift error of the link's removals sends the run elsewhere: the padding
// between blocks is breakpoints, never run on the intended path.
TEST_F(CodeBufferTest, RandomLayoutsRunTheIntendedPath)
{
    std::mt19937 random(20261217);
    uint32_t removed = 0;
    for (int layout = 0; layout < 12; layout++) {
        const uint32_t blocks = 8 + random() % 40;
        std::vector<uint32_t> path(blocks);
        for (uint32_t i = 0; i < blocks; i++)
            path[i] = i;
        std::shuffle(path.begin(), path.end(), random);
        std::vector<uint32_t> next(blocks, ~0u), edge(blocks, 0); // edge into a block: 0 jmp, 1 jz, 2 call
        for (uint32_t i = 0; i + 1 < blocks; i++)
            next[path[i]] = path[i + 1];
        for (uint32_t &e : edge)
            e = random() % 3;

        CodeBuffer code;
        std::vector<uint32_t> labels(blocks);
        for (uint32_t &l : labels)
            l = code.NewLabel();
        code.EmitPush(kEdi);
        code.EmitRR(0x8B, kEax, kEsp);    // mov eax, esp
        code.EmitRM(0x8B, kEdi, kEax, 8); // mov edi, [eax + 8]: the trace
        code.JumpLabel(0xE9, labels[path[0]]);
        edge[path[0]] = 0;
        for (uint32_t b = 0; b < blocks; b++) {
            Fill(code, random() % 3 ? random() % 40 : 100 + random() % 200, 0xCC);
            code.BindLabel(labels[b]);
            if (edge[b] == 2)
                code.EmitPop(kEcx);                     // the call's return address
            code.EmitModRMImm32(0xC7, 0, 0, kEdi, b);   // mov dword ptr [edi], b
            code.EmitModRMImm8(0x83, 3, 0, kEdi, 4, 0); // add edi, 4
            if (next[b] == ~0u) {
                code.EmitPop(kEdi);
                code.EmitByte(0xC3);
            } else if (edge[next[b]] == 0) {
                code.JumpLabel(0xE9, labels[next[b]]);
            } else if (edge[next[b]] == 1) {
                code.EmitRR(0x39, kEax, kEax); // cmp eax, eax: ZF set
                code.JccLabel(0x840F, labels[next[b]]);
            } else {
                code.CallLabel(labels[next[b]]);
            }
        }
        const uint32_t unlinked = code.Size();
        ASSERT_TRUE(code.Link());
        removed += unlinked - code.Size();

        void *block = nullptr;
        ASSERT_EQ(osAllocCode(code.Size(), &block), 0u);
        std::memcpy(block, code.Code(), code.Size());
        ASSERT_EQ(osSealCode(block, code.Size()), 0u);
        std::vector<uint32_t> trace(blocks + 1, 0xEEEEEEEEu);
        EXPECT_TRUE(RunTrapped(reinterpret_cast<void (*)(uint32_t *)>(block), trace.data()))
            << "layout " << layout << " ran into the padding";
        osFreeCode(block);
        trace.pop_back();
        EXPECT_EQ(trace, path) << "layout " << layout;
    }
    EXPECT_GT(removed, 30u) << "the layouts shortened branches";
}

} // namespace
