// The JIT's runtime: the register context, the constant file and its
// setters, the precompiled table (key, lookup, patching), program
// generation and the run loop with routines the test installs in the
// generators' place.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"
#include "windows.h"

namespace
{

// vs_1_1: mov oPos, v0; end.
const uint32_t kTokens[] = {0xFFFE0101u, 0x00000001u, 0xC00F0000u, 0x90E40000u, 0x0000FFFFu};

// push ebx; mov ebx, [esp + 8]; call [ebx + 4928]; call [ebx + 4932];
// mov eax, 0xF4F4F402 (pool slot 2); mov ecx, 0 (relocated: the float base);
// pop ebx; ret.
const uint8_t kRoutine[] = {0x53, 0x8B, 0x5C, 0x24, 0x08, 0xFF, 0x93, 0x40, 0x13, 0x00,
                            0x00, 0xFF, 0x93, 0x44, 0x13, 0x00, 0x00, 0xB8, 0x02, 0xF4,
                            0xF4, 0xF4, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x5B, 0xC3};
// Byte offsets into kRoutine of two 32-bit operands: the mov eax opcode 0xB8 is byte 17, so its
// operand fills 18 to 21, and 0xB9 is byte 22, so the second operand fills 23 to 26. Any change to
// the routine's bytes moves them.
constexpr uint32_t kPoolMarkerAt = 18, kRelocatedAt = 23;
// A relocation names the last byte of its 32-bit field, not the first: 23 + 3 = 26.
const uint32_t kRelocations[] = {kRelocatedAt + 3};

// The routines take no arguments, so their counters and the run record travel through this global.
// TestOutput dereferences run, which means that SetRunRecord has to be called before the first
// output call.
struct Routines {
    uint32_t fetches = 0, outputs = 0;
    JitRunRecord *run = nullptr;
} g_routines;

void TestFetch()
{
    g_routines.fetches++;
}

// Counts the group down as the output routine does, and disturbs what the
// run loop must give back.
void TestOutput()
{
    // The count stops at zero because it is unsigned: with 7 pending it goes 7, 3, 0, while a
    // plain 3 - 4 would wrap to a huge value and keep the loop going.
    JitRunRecord *run = g_routines.run;
    g_routines.outputs++;
    run->pendingCount = run->pendingCount <= 4 ? 0 : run->pendingCount - 4;
    // Two calls leave the pointer 128 bytes on and the stream pointer null. The test then finds
    // the old values in the record, so it is the run loop that put them back.
    run->output = static_cast<uint8_t *>(run->output) + 64;
    run->streams[0].data = nullptr;
    const uint16_t roundUp = 0x0B7F;
    // 0x0B7F keeps the x87 exceptions masked and the precision extended but sets the rounding
    // field (bits 10 and 11) to round up, a mode the caller would notice if it leaked out of the
    // run.
    __asm__ volatile("fldcw %0" : : "m"(roundUp));
}

// Takes a real generator's slot in the program and generates nothing: Update only publishes the
// address of a compiled function, and the counters tell the tests what the runtime asked for.
class TestGenerator final : public JitRoutineGenerator
{
  public:
    TestGenerator(JitContext *context, bool fetch) : context_(context), fetch_(fetch) {}
    void SetRunRecord(JitRunRecord *record) override { g_routines.run = record; }
    void MarkDirty() override { dirtyMarks++; }
    uint32_t Update() override
    {
        updates++;
        // Entries are 32-bit addresses that kRoutine calls through the context, so this cast keeps
        // the whole pointer only in a 32-bit build.
        const uint32_t entry = uint32_t(reinterpret_cast<uintptr_t>(fetch_ ? &TestFetch : &TestOutput));
        (fetch_ ? context_->fetchEntry : context_->outputEntry) = entry;
        return 1;
    }
    // MarkDirty just counts and does not influence Update, so a test can tell marks made by the
    // setters from updates made by the run.
    uint32_t dirtyMarks = 0, updates = 0;

  private:
    JitContext *context_;
    bool fetch_;
};

// Gives each test a fresh simulated heap, a context and a table with one row. The table points at
// row_ and code_, so a test may edit the row after SetUp and the next lookup sees the change.
class JitRuntime : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The order matters: the simulation is reset before the heap is created on it, and the
        // heap and the globals exist before the context is allocated.
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        jitInitGlobals();
        // The row refers to this copy instead of the constant array, which lets a test check that
        // patching left the table's bytes alone.
        std::memcpy(code_, kRoutine, sizeof(kRoutine));
        // The key is computed with jitCrc32 over the same tokens the row points at. If the two
        // disagreed, the lookup would miss and the shader would be compiled instead of copied.
        row_ = {sizeof(kTokens),
                sizeof(kRoutine),
                jitCrc32(kTokens, sizeof(kTokens)),
                0,
                1,
                {0x1, 0x3, 0x7},
                kRelocations,
                kTokens,
                code_};
        // Distinct words from 1000 to 1071 show that the template is copied to its very end: word
        // 71 must read 1071.
        for (uint32_t i = 0; i < 72; i++)
            template_.words[i] = 1000 + i;
        table_ = {&row_, &template_, 1};
        jitUsePrecompiledTable(&table_);
        ASSERT_EQ(jitCreateContext(&context_), kJitOk);
        // Taken after the context exists, so its block is part of the baseline; the constant file
        // is not, as it appears with the first generation.
        blocks_ = simwin32::TotalHeapLiveBlocks();
        // The global outlives the fixture, so counts left by an earlier test have to be cleared.
        g_routines = {};
    }
    void TearDown() override
    {
        // Tests that destroy the context themselves set context_ to null, which this call accepts.
        jitDestroyContext(&context_);
        // The table is a member of the fixture, so the runtime must let go of it before the
        // fixture dies.
        jitUsePrecompiledTable(nullptr);
        simwin32::FailHeapAllocations(0, 0);
        osDestroyHeap();
    }
    // A failure is only an EXPECT here, so the result can be null and callers assert on it before
    // use.
    JitProgram *Generate(uint32_t mask = kJitRunFull)
    {
        JitProgram *program = nullptr;
        EXPECT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), mask, nullptr), kJitOk);
        return program;
    }
    // Puts test generators in variant 0's place.
    void Install(JitProgram *program, TestGenerator **fetch, TestGenerator **output)
    {
        // The generated pair is deleted first because the slots hold the pointers to it. The tests
        // use the returned pointers only until jitDestroyProgram.
        delete program->fetch[0];
        delete program->output[0];
        program->fetch[0] = *fetch = new TestGenerator(context_, true);
        program->output[0] = *output = new TestGenerator(context_, false);
    }

    uint8_t code_[sizeof(kRoutine)];
    PrecompiledRow row_{};
    ShaderIoInfo template_{};
    PrecompiledTable table_{};
    JitContext *context_ = nullptr;
    uint32_t blocks_ = 0;
};

TEST_F(JitRuntime, TheContextIsAlignedAndResetWithOneInW)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(context_) % 16, 0u);
    // Generated code reaches the context by fixed displacements, as kRoutine does with 4928 and
    // 4932, so a moved field would break code that is already built, the table's rows included.
    EXPECT_EQ(jitOffsets.inputs, 2112u);
    EXPECT_EQ(jitOffsets.predicate, 4800u);
    context_->temps[3].lanes[0] = 5.0f;
    context_->savedCounters[2] = 9;
    jitResetContext(context_);
    EXPECT_EQ(context_->temps[3].lanes[0], 0.0f);
    EXPECT_EQ(context_->savedCounters[2], 0u);
    for (const JitRegister *reg : {&context_->inputs[0], &context_->inputs[15], &context_->texCoords[7],
                                   &context_->oPos, &context_->colours[0]}) {
        // A register holds four vertices, component by component: lanes 0 to 3 are x and lanes 12
        // to 15 are w, which gives (0, 0, 0, 1) for each vertex.
        for (int lane = 0; lane < 16; lane++)
            EXPECT_EQ(reg->lanes[lane], lane >= 12 ? 1.0f : 0.0f);
    }
    // The ones stop at texCoords[7] and colours[0]; the registers right after them are cleared to
    // zero in w too.
    EXPECT_EQ(context_->texCoords[8].lanes[15], 0.0f);
    EXPECT_EQ(context_->colours[1].lanes[15], 0.0f);
    JitContext *none = nullptr;
    jitDestroyContext(&none); // nothing to do
    JitContext *context = context_;
    jitDestroyContext(&context);
    EXPECT_EQ(context, nullptr);
    // Keeps TearDown from destroying the same context twice.
    context_ = nullptr;
}

TEST_F(JitRuntime, CrcAndLookup)
{
    // One character per 32-bit word: the key hashes the low byte of each word, so 36 bytes of
    // tokens give the CRC of the nine bytes 123456789. The expected value is the published check
    // value of the unreflected CRC-32 used by bzip2.
    const uint32_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(jitCrc32(digits, sizeof(digits)), 0xFC891918u);
    EXPECT_EQ(jitFindPrecompiled(&table_, sizeof(kTokens), kTokens, 0), 0);
    EXPECT_EQ(jitFindPrecompiled(&table_, sizeof(kTokens), kTokens, 1), -1);
    uint32_t other[5];
    std::memcpy(other, kTokens, sizeof(other));
    other[3] ^= 0x100; // same low bytes, so the same key: the words decide
    EXPECT_EQ(jitFindPrecompiled(&table_, sizeof(other), other, 0), -1);
    // The first 16 bytes match the row's tokens, yet the length is part of the match and the row
    // has 20.
    EXPECT_EQ(jitFindPrecompiled(&table_, 16, kTokens, 0), -1);

    // Three rows of one length: the lookup starts at the first of them.
    PrecompiledRow rows[4] = {row_, row_, row_, row_};
    // Rows stay in ascending order of token length, here 8, 20, 20, 20. Rows 1 and 2 share length,
    // variant and key, so only comparing the words tells them apart, while row 3 differs from row
    // 1 in its variant.
    rows[0].tokenBytes = 8;
    rows[1].variant = rows[2].variant = 2;
    rows[2].key = jitCrc32(other, sizeof(other));
    rows[2].tokens = other;
    rows[3].variant = 1;
    const PrecompiledTable many = {rows, nullptr, 4};
    EXPECT_EQ(jitFindPrecompiled(&many, sizeof(kTokens), kTokens, 1), 3);
    EXPECT_EQ(jitFindPrecompiled(&many, sizeof(other), other, 2), 2);
    EXPECT_EQ(jitFindPrecompiled(&many, sizeof(kTokens), kTokens, 2), 1);
}

TEST_F(JitRuntime, APrecompiledHitIsCopiedPatchedAndRelocated)
{
    // Starting from 9 shows that the call writes the entries: a variant that was not asked for
    // gets 0 instead of keeping the old value.
    uint32_t sizes[3] = {9, 9, 9};
    JitProgram *program = nullptr;
    ASSERT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), kJitRunFull, sizes), kJitOk);
    EXPECT_EQ(sizes[0], sizeof(kRoutine));
    EXPECT_EQ(sizes[1], 0u);
    const uint8_t *copy = static_cast<const uint8_t *>(program->code[0]);
    uint32_t pool = 0, base = 0;
    // The operands sit at the odd offsets 18 and 23, so they are copied out instead of being read
    // through a cast pointer.
    std::memcpy(&pool, copy + kPoolMarkerAt, 4);
    std::memcpy(&base, copy + kRelocatedAt, 4);
    // The marker's low byte selects the slot: 0xF4F4F402 becomes the address of pool entry 2.
    EXPECT_EQ(pool, uint32_t(reinterpret_cast<uintptr_t>(jitConstPool[2])));
    EXPECT_EQ(jitConstPool[2]->lanes[3], 0x3F000000u); // 0.5
    // The operand was zero, so the relocated value is the float base itself.
    EXPECT_EQ(base, uint32_t(reinterpret_cast<uintptr_t>(context_->constFile->floatBase)));
    EXPECT_EQ(code_[kPoolMarkerAt], 0x02); // the table's own code keeps its marker
    // The finished copy is executable but not writable, so patching has to come before the
    // protection is set.
    EXPECT_EQ(simwin32::PageProtection(copy), uint32_t(PAGE_EXECUTE_READ));
    EXPECT_EQ(program->run->inputMasks[2], 0x7u);
    EXPECT_EQ(program->io->words[71], 1071u);
    EXPECT_EQ(program->run->outputCount, 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(program->run) % 16, 0u);
    jitDestroyProgram(&program);
    EXPECT_EQ(program, nullptr);

    // A relocation outside the copy fails the generation and leaves nothing.
    const uint32_t outside[] = {sizeof(kRoutine) + 1};
    // The copy has 29 bytes, offsets 0 to 28, and this relocation names 30.
    row_.relocations = outside;
    EXPECT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), kJitRunFull, nullptr), kJitFailed);
    EXPECT_EQ(program, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_ + 2); // the constant file stays with the context
}

TEST_F(JitRuntime, MasksAndMisses)
{
    JitProgram *program = reinterpret_cast<JitProgram *>(1);
    // Three variants give the valid bits 1, 2 and 4, so 0 asks for nothing and 8 is the first bit
    // out of range. Both are refused before anything is allocated, the constant file included.
    for (uint32_t mask : {0u, 8u}) {
        EXPECT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), mask, nullptr), kJitBadArgument);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_);
    }
    // The table's row is variant 0: the position-only variant is compiled.
    uint32_t sizes[3] = {};
    EXPECT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), kJitRunPosition, sizes), kJitOk);
    ASSERT_NE(program, nullptr);
    // The slot follows the mask's bit: the full variant is index 0 and the position-only one index
    // 1, so the unrequested slot 0 stays null.
    EXPECT_EQ(program->code[0], nullptr);
    EXPECT_NE(program->code[1], nullptr);
    EXPECT_GT(sizes[1], 0u);
    jitDestroyProgram(&program);
    EXPECT_EQ(jitGenerate(context_, &program, kTokens, sizeof(kTokens), 7, nullptr), kJitOk);
    jitDestroyProgram(&program);
}

TEST_F(JitRuntime, EveryAllocationFailureLeavesNoProgram)
{
    const uint32_t regions = simwin32::LiveVirtualRegions(); // the math routines' block stays
    // Moves the single failing allocation one step further per pass. The loop ends on the first
    // pass that succeeds, when the failure lies beyond the last allocation generation makes.
    for (uint32_t after = 0;; after++) {
        simwin32::FailHeapAllocations(after, 1);
        JitProgram *program = nullptr;
        const uint32_t result =
            jitGenerate(context_, &program, kTokens, sizeof(kTokens), kJitRunFull, nullptr);
        // Injection is switched off before anything else runs, so the checks and the cleanup do
        // not meet the failure.
        simwin32::FailHeapAllocations(0, 0);
        if (result == kJitOk) {
            jitDestroyProgram(&program);
            break;
        }
        EXPECT_TRUE(result == kJitNoMemory || result == kJitFailed) << after;
        EXPECT_EQ(program, nullptr);
        // Bounds a loop that has no end condition of its own, in case generation never succeeds.
        ASSERT_LT(after, 20u);
    }
    JitContext *context = context_;
    jitDestroyContext(&context);
    context_ = nullptr;
    // The baseline counted the context, so with the context and its constant file gone the total
    // is one below it.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_ - 1);
    EXPECT_EQ(simwin32::LiveVirtualRegions(), regions);
}

TEST_F(JitRuntime, ConstantSettersCheckTheirBoundsIn64Bits)
{
    JitProgram *program = Generate();
    ASSERT_NE(program, nullptr);
    JitConstFile *file = program->constFile;
    EXPECT_EQ(file->blockSize, 688431u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file->floatBase) % 32, 0u);
    std::vector<float> values(12, 0.0f);
    for (uint32_t i = 0; i < 12; i++)
        values[i] = float(i + 1);
    // 8190 + 3 = 8193 exceeds the 8192 registers, while 8189 + 3 below just fits. A refused range
    // is refused whole: not even register 8190, which is valid, is written.
    EXPECT_EQ(jitSetConstF(program, 8190, 3, values.data()), kJitBadArgument);
    EXPECT_EQ(reinterpret_cast<float *>(file->floatBase + 64 * 8190)[0], 0.0f); // nothing written
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1 and would pass the check.
    EXPECT_EQ(jitSetConstF(program, 0xFFFFFFFFu, 2, values.data()), kJitBadArgument);
    EXPECT_EQ(jitSetConstF(program, 8189, 3, values.data()), kJitOk);
    // Registers are stored twice. The splatted form takes 64 bytes, four copies of each component,
    // and the plain form 16. Register 8191 is the third one set, so it holds 9, 10, 11, 12, and
    // register 8190 holds 5, 6, 7, 8.
    const float *splat = reinterpret_cast<const float *>(file->floatBase + 64 * 8191);
    for (int lane = 0; lane < 4; lane++) {
        EXPECT_EQ(splat[lane], 9.0f);
        EXPECT_EQ(splat[12 + lane], 12.0f);
    }
    EXPECT_EQ(reinterpret_cast<const float *>(file->plainBase + 16 * 8190)[1], 6.0f);

    const int32_t ints[8] = {2, 2, 2, 2, 1000, -5, -1000, 7};
    EXPECT_EQ(jitSetConstI(program, 2047, 2, ints), kJitBadArgument);
    EXPECT_EQ(jitSetConstI(program, 2046, 2, ints), kJitOk);
    // Integer registers grow downwards: register n lies at intBase - 16 * (n + 1), which puts 2046
    // at 2047 rows below the base.
    const int32_t *two = reinterpret_cast<const int32_t *>(file->intBase - 16 * 2047);
    const int32_t *clamped = reinterpret_cast<const int32_t *>(file->intBase - 16 * 2048);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(two[c], 128);
    // Values are clamped, then multiplied by 64: 2 gives 128, a count of 1000 stops at 255, a
    // start of -5 rises to 0 and a step of -1000 stops at -128.
    EXPECT_EQ(clamped[0], 255 * 64);
    EXPECT_EQ(clamped[1], 0);
    EXPECT_EQ(clamped[2], -128 * 64);

    const uint8_t bools[3] = {1, 0, 7};
    EXPECT_EQ(jitSetConstB(program, 2046, 3, bools), kJitBadArgument);
    // Booleans are single bits in the words below the float base: register n is bit n % 32 of word
    // -1 - n / 32. The 7 for register 33 is stored as a single set bit, so word -2 reads 2.
    EXPECT_EQ(jitSetConstB(program, 31, 3, bools), kJitOk);
    const uint32_t *words = reinterpret_cast<const uint32_t *>(file->floatBase);
    EXPECT_EQ(words[-1], 0x80000000u); // register 31
    EXPECT_EQ(words[-2], 0x2u);        // registers 32 (clear) and 33
    EXPECT_EQ(jitSetConstF(nullptr, 0, 1, values.data()), kJitBadArgument);
    jitDestroyProgram(&program);
}

TEST_F(JitRuntime, RunCallsOncePerGroupAndGivesBackWhatTheCodeMoved)
{
    JitProgram *program = Generate();
    ASSERT_NE(program, nullptr);
    // Seven vertices make two groups of four, the second partly filled, hence two fetches and two
    // outputs below.
    EXPECT_EQ(jitSetVertexCount(program, 7), kJitOk);
    EXPECT_EQ(jitRun(program, kJitRunFull), kJitBadArgument); // no routine could be generated yet

    TestGenerator *fetch = nullptr, *output = nullptr;
    Install(program, &fetch, &output);
    uint8_t vertices[1024];
    const JitStream stream = {vertices, 32};
    ASSERT_EQ(jitSetStream(program, 0, &stream), kJitOk);
    ASSERT_EQ(jitSetOutputPointer(program, vertices), kJitOk);
    uint16_t before = 0, after = 0;
    // Reads the x87 control word around the run; TestOutput loads another one, so equality means
    // that the run restored it.
    __asm__ volatile("fnstcw %0" : "=m"(before));
    EXPECT_EQ(jitRun(program, kJitRunFull), kJitOk);
    __asm__ volatile("fnstcw %0" : "=m"(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(g_routines.fetches, 2u);
    EXPECT_EQ(g_routines.outputs, 2u);
    // The count comes back as well, so the same program can run again without its setters being
    // called anew.
    EXPECT_EQ(program->run->pendingCount, 7u);
    EXPECT_EQ(program->run->output, vertices);
    EXPECT_EQ(program->run->streams[0].data, vertices);

    // Nothing pending: no call and no regeneration.
    const uint32_t updates = fetch->updates;
    jitSetVertexCount(program, 0);
    EXPECT_EQ(jitRun(program, kJitRunFull), kJitOk);
    EXPECT_EQ(fetch->updates, updates);
    // Generation takes a combination of variants, but a run takes exactly one, and 3 names two.
    EXPECT_EQ(jitRun(program, 3), kJitBadArgument);
    jitSetVertexCount(program, 4);
    EXPECT_EQ(jitRun(program, kJitRunPosition), kJitFailed); // no code for that variant
    EXPECT_EQ(jitRun(nullptr, kJitRunFull), kJitBadArgument);
    jitDestroyProgram(&program);
}

TEST_F(JitRuntime, SettersMarkWhatMustBeRegenerated)
{
    JitProgram *program = Generate();
    ASSERT_NE(program, nullptr);
    TestGenerator *fetch = nullptr, *output = nullptr;
    Install(program, &fetch, &output);
    JitRunParams params{};
    for (int i = 0; i < 12; i++)
        params.transform[i] = float(i);
    params.planeCount = 9;
    params.planes[5][3] = 77;
    params.planes[5][4] = 88;

    // The dropped bit is 0x01. The later 0x405 carries it together with other bits and it takes
    // effect there.
    EXPECT_EQ(jitSetRunParams(program, 0x01 | 0x20, &params), kJitOk);
    EXPECT_EQ(program->run->outputFlags, 0x20u); // a z bias needs a viewport or a transform
    EXPECT_EQ(output->dirtyMarks, 1u);
    // The comparison is with the flags as kept, 0x20, and not with the 0x21 passed before, so
    // nothing is marked.
    EXPECT_EQ(jitSetRunParams(program, 0x20, &params), kJitOk);
    EXPECT_EQ(output->dirtyMarks, 1u); // the same flags
    EXPECT_EQ(jitSetRunParams(program, 0x405, &params), kJitOk);
    EXPECT_EQ(program->run->transform[5], 5.0f);
    EXPECT_EQ(program->run->transform[6], 6.0f); // the z bias
    EXPECT_EQ(program->run->transform[7], 0.0f);
    // Nine planes are cut to the six the record has room for; plane 5 is the last of them.
    EXPECT_EQ(program->run->planeCount, 6u);
    EXPECT_EQ(program->run->clipPlanes[5][3], 77u);
    EXPECT_EQ(program->run->clipPlanes[5][4], 0u); // only the first four words

    uint8_t layout[448] = {};
    EXPECT_EQ(jitSetVertexLayout(program, layout, 3), kJitOk);
    EXPECT_EQ(fetch->dirtyMarks, 1u);
    const JitStream first = {layout, 16}, moved = {layout + 8, 16}, wider = {layout, 32};
    // The first call changes the stride from nothing to 16 and marks the fetch routine; later only
    // a new stride does so, because the stride is built into the routine.
    jitSetStream(program, 4, &first);
    jitSetStream(program, 4, &moved); // the routine reads the pointer at run time
    EXPECT_EQ(fetch->dirtyMarks, 2u);
    jitSetStream(program, 4, &wider);
    EXPECT_EQ(fetch->dirtyMarks, 3u);
    EXPECT_EQ(jitSetStream(program, 16, &first), kJitBadArgument);
    EXPECT_EQ(jitSetStream(program, 0, nullptr), kJitBadArgument);
    EXPECT_EQ(jitSetOutputLayout(program, nullptr), kJitBadArgument);
    EXPECT_EQ(jitSetOutputLayout(program, layout), kJitOk);
    // Two marks came from changed flags and one from the output layout. The refused null layout
    // added none.
    EXPECT_EQ(output->dirtyMarks, 3u);
    jitDestroyProgram(&program);
}

} // namespace
