// Dispatch: the TEB entry stubs reach entry i of the active table and leave
// the stack as the caller had it, the no-context entries, the templates and
// the list-compile patch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "context/context.h"
#include "teb.h"

// Calls fn with count words on the stack and reports how far the stack
// pointer moved past the call (0 when the callee popped exactly its
// arguments) and whether ebx and edi survived (0 when they did).
extern "C" uint32_t QxCallMeasured(__GlProc fn, const uint32_t *words, uint32_t count, int32_t *spDelta,
                                   uint32_t *calleeSaved);
asm(".text\n"
    ".globl QxCallMeasured\n"
    ".hidden QxCallMeasured\n"
    ".type QxCallMeasured, @function\n"
    "QxCallMeasured:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    // The arguments start 16-byte aligned, as the ABI has them at a call.
    "    movl 16(%ebp), %ecx\n"
    "    leal 0(,%ecx,4), %edx\n"
    "    movl %esp, %eax\n"
    "    subl %edx, %eax\n"
    "    andl $-16, %eax\n"
    "    addl %edx, %eax\n"
    "    movl %eax, %esp\n"
    "    movl %esp, %esi\n"
    "    movl 12(%ebp), %edx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%edx,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  movl $0x5EED0001, %ebx\n"
    "    movl $0x5EED0002, %edi\n"
    "    call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %esi, %ecx\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    movl %ebx, %ecx\n"
    "    xorl $0x5EED0001, %ecx\n"
    "    movl %edi, %edx\n"
    "    xorl $0x5EED0002, %edx\n"
    "    orl %edx, %ecx\n"
    "    movl 24(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n"
    ".size QxCallMeasured, .-QxCallMeasured\n");

namespace
{

struct Call {
    uint32_t result;
    int32_t spDelta;
    uint32_t calleeSaved;
};

Call CallWith(__GlProc fn, uint32_t argBytes, uint32_t seed)
{
    uint32_t words[14];
    for (uint32_t k = 0; k < 14; k++)
        words[k] = seed * 100 + k;
    Call c = {};
    c.result = QxCallMeasured(fn, words, argBytes / 4, &c.spDelta, &c.calleeSaved);
    return c;
}

// What a recording entry saw.
struct Seen {
    bool right;
    uint32_t bytes;
    uint32_t words[14];
    uint32_t calls;
};
Seen g_seen;

template <uint32_t N> struct Words {
    uint32_t w[N];
};
// The arguments lie where the measuring caller pushed them, outside any
// instrumented frame, so they are read word by word without the sanitizer.
template <bool Right, uint32_t Bytes> struct Recorder {
    __attribute__((no_sanitize_address)) static uint32_t WINAPI Call(Words<Bytes / 4> args)
    {
        g_seen.right = Right;
        g_seen.bytes = Bytes;
        for (uint32_t k = 0; k < Bytes / 4; k++)
            g_seen.words[k] = static_cast<volatile uint32_t *>(args.w)[k];
        g_seen.calls++;
        return 0xC0DE0000u | Bytes;
    }
};
template <bool Right> struct Recorder<Right, 0> {
    static uint32_t WINAPI Call()
    {
        g_seen.right = Right;
        g_seen.bytes = 0;
        g_seen.calls++;
        return 0xC0DE0000u;
    }
};
template <bool Right, size_t... I> std::vector<__GlProc> Recorders(std::index_sequence<I...>)
{
    return {reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&Recorder<Right, uint32_t(I * 4)>::Call))...};
}
const std::vector<__GlProc> &RightRecorders()
{
    static const std::vector<__GlProc> r = Recorders<true>(std::make_index_sequence<15>());
    return r;
}
const std::vector<__GlProc> &WrongRecorders()
{
    static const std::vector<__GlProc> r = Recorders<false>(std::make_index_sequence<15>());
    return r;
}

class Dispatch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gc_ = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        __glSetCurrentContext(gc_);
    }
    void TearDown() override
    {
        __glSetCurrentContext(nullptr);
        std::free(gc_);
    }
    __GlContext *gc_ = nullptr;
};

TEST_F(Dispatch, StubIReachesEntryIOfTheActiveTableWithTheStackUntouched)
{
    __GlDispatchTable *tables[] = {&gc_->tableA, &gc_->tableB, &gc_->tableC, &gc_->tableD};
    for (__GlDispatchTable *table : tables)
        for (uint32_t i = 0; i < kGlSlotCount; i++)
            table->entries[i] = WrongRecorders()[kGlSlotArgBytes[i] / 4];
    for (__GlDispatchTable *table : tables) {
        __glSetActiveTable(gc_, table);
        EXPECT_EQ(gc_->activeCount, &table->count);
        for (uint32_t i = 0; i < kGlSlotCount; i++) {
            const uint32_t bytes = kGlSlotArgBytes[i];
            table->entries[i] = RightRecorders()[bytes / 4];
            g_seen = {};
            const Call c = CallWith(__glStubOf(i), bytes, i);
            table->entries[i] = WrongRecorders()[bytes / 4];
            ASSERT_EQ(g_seen.calls, 1u) << kGlSlotNames[i];
            ASSERT_TRUE(g_seen.right) << kGlSlotNames[i];
            ASSERT_EQ(g_seen.bytes, bytes) << kGlSlotNames[i];
            for (uint32_t k = 0; k < bytes / 4; k++)
                ASSERT_EQ(g_seen.words[k], i * 100 + k) << kGlSlotNames[i] << " argument word " << k;
            ASSERT_EQ(c.result, 0xC0DE0000u | bytes) << kGlSlotNames[i];
            ASSERT_EQ(c.spDelta, 0) << kGlSlotNames[i];
            ASSERT_EQ(c.calleeSaved, 0u) << kGlSlotNames[i];
        }
    }
}

TEST_F(Dispatch, WithoutAContextEveryStubAnswersZero)
{
    __glSetCurrentContext(nullptr);
    for (uint32_t i = 0; i < kGlSlotCount; i++) {
        const Call c = CallWith(__glStubOf(i), kGlSlotArgBytes[i], i);
        ASSERT_EQ(c.result, 0u) << kGlSlotNames[i];
        ASSERT_EQ(c.spDelta, 0) << kGlSlotNames[i];
        ASSERT_EQ(c.calleeSaved, 0u) << kGlSlotNames[i];
    }
    for (uint32_t bytes = 0; bytes <= 56; bytes += 4) {
        const Call c = CallWith(__glNoContextEntry(bytes), bytes, 7);
        EXPECT_EQ(c.result, 0u) << bytes;
        EXPECT_EQ(c.spDelta, 0) << bytes;
    }
    EXPECT_EQ(__glNoContextEntry(60), nullptr);
    EXPECT_EQ(__glNoContextEntry(6), nullptr);
}

TEST(DispatchTemplates, CountWordsAndTheListCompilePatch)
{
    __glFillListCompileTable();
    const __GlDispatchTable &main = __glMainTemplate();
    const __GlDispatchTable &list = __glListCompileTemplate();
    for (const __GlDispatchTable *t : {&main, &list, &__glNoContextTemplate(), &__glStubProcTable()})
        EXPECT_EQ(t->count, 336u);
    std::set<uint32_t> patched(std::begin(kGlListImmediateSlots), std::end(kGlListImmediateSlots));
    std::set<uint32_t> inert(std::begin(kGlListInertSlots), std::end(kGlListInertSlots));
    EXPECT_EQ(patched.size(), 212u);
    EXPECT_EQ(inert.size(), 65u);
    for (uint32_t slot : {uint32_t(kGlSlotGenLists), uint32_t(kGlSlotIsList), uint32_t(kGlSlotGetIntegerv)})
        EXPECT_TRUE(patched.count(slot)) << kGlSlotNames[slot];
    for (uint32_t i = 0; i < kGlSlotCount; i++) {
        ASSERT_NE(list.entries[i], nullptr) << kGlSlotNames[i];
        if (patched.count(i)) {
            EXPECT_EQ(list.entries[i], main.entries[i]) << kGlSlotNames[i];
        } else if (inert.count(i)) {
            EXPECT_FALSE(patched.count(i));
            const Call c = CallWith(list.entries[i], kGlSlotArgBytes[i], i);
            EXPECT_EQ(c.spDelta, 0) << kGlSlotNames[i];
        } else {
            // A list-save entry: neither the immediate one nor a do-nothing.
            EXPECT_NE(list.entries[i], main.entries[i]) << kGlSlotNames[i];
            EXPECT_NE(list.entries[i], __glNop(kGlSlotArgBytes[i])) << kGlSlotNames[i];
        }
    }
    // Placeholders pop their slot's bytes too.
    for (uint32_t slot : {uint32_t(kGlSlotGetUniformBufferSizeEXT), uint32_t(kGlSlotTexBufferARB),
                          uint32_t(kGlSlotUniformBufferEXT)}) {
        const Call c = CallWith(main.entries[slot], kGlSlotArgBytes[slot], slot);
        EXPECT_EQ(c.spDelta, 0) << kGlSlotNames[slot];
        EXPECT_EQ(c.result, 0u);
    }
}

TEST(DispatchTemplates, TheBuildersWriteTheImmediateSlotsOnly)
{
    std::set<uint32_t> immediate(std::begin(kGlImmediateSlots), std::end(kGlImmediateSlots));
    EXPECT_EQ(immediate.size(), 190u);
    using Builder = void (*)(__GlDispatchTable *);
    const Builder builders[] = {__glFillImmBuildTable, __glFillImmRecordTable, __glFillImmReplayTable,
                                __glFillImmCurrentTable};
    std::vector<__GlProc> vertex3f, texCoord2f;
    for (Builder build : builders) {
        __GlDispatchTable table = __glMainTemplate();
        for (uint32_t i = 0; i < kGlSlotCount; i++)
            table.entries[i] = nullptr;
        build(&table);
        for (uint32_t i = 0; i < kGlSlotCount; i++)
            EXPECT_EQ(table.entries[i] != nullptr, immediate.count(i) != 0) << kGlSlotNames[i];
        vertex3f.push_back(table.entries[kGlSlotVertex3f]);
        texCoord2f.push_back(table.entries[kGlSlotTexCoord2f]);
    }
    // Four sets, set 1 the main template's; the recording set builds the
    // batch with the building members until it has members of its own, and
    // the current-value glVertex3f is the empty entry of its size.
    for (const std::vector<__GlProc> *set : {&vertex3f, &texCoord2f})
        EXPECT_EQ((*set)[0],
                  __glMainTemplate().entries[set == &vertex3f ? kGlSlotVertex3f : kGlSlotTexCoord2f]);
    EXPECT_EQ(texCoord2f[1], texCoord2f[0]);
    EXPECT_EQ(std::set<__GlProc>(texCoord2f.begin(), texCoord2f.end()).size(), 3u);
    EXPECT_EQ(vertex3f[1], vertex3f[0]);
    EXPECT_EQ(vertex3f[3], __glNop(kGlSlotArgBytes[kGlSlotVertex3f]));
    EXPECT_EQ(std::set<__GlProc>(vertex3f.begin(), vertex3f.end()).size(), 3u);
}

// The generic and integer attribute calls of an index and an array.
bool ReadsAttributeArray(uint32_t slot)
{
    return kGlSlotArgBytes[slot] == 8 &&
           ((slot >= kGlSlotVertexAttrib1d && slot <= kGlSlotVertexAttrib4usv) ||
            (slot >= kGlSlotVertexAttribI1iv && slot <= kGlSlotVertexAttribI4usv));
}

TEST_F(Dispatch, AForwardCompatibleTableRefusesTheDeprecatedCallsAndArguments)
{
    gc_->profileWord = 0x100; // a forward-compatible context: entries replaced later keep the wrappers
    __glSetActiveTable(gc_, &gc_->tableA);
    gc_->tableA = __glMainTemplate();
    __glFillForwardCompatibleTable(gc_, &gc_->tableA);
    const __GlDispatchTable &main = __glMainTemplate();
    uint32_t refused = 0;
    // Every slot through its stub: a replaced one records the error (and
    // answers 0), the others are the ordinary entries; none moves the stack.
    for (uint32_t i = 0; i < kGlSlotCount; i++) {
        gc_->error = 0;
        const bool replaced = gc_->tableA.entries[i] != main.entries[i];
        Call c = {};
        if (i == kGlSlotMultiDrawArrays || i == kGlSlotMultiDrawElements) {
            // The multi-draws read their arrays: one empty sub-draw.
            static const int32_t zeros[4] = {};
            const uint32_t block = uint32_t(reinterpret_cast<uintptr_t>(zeros));
            uint32_t words[5] = {0, block, i == kGlSlotMultiDrawArrays ? block : 0x1405u,
                                 i == kGlSlotMultiDrawArrays ? 1u : block, 1};
            c.result =
                QxCallMeasured(__glStubOf(i), words, kGlSlotArgBytes[i] / 4, &c.spDelta, &c.calleeSaved);
        } else if (ReadsAttributeArray(i)) {
            // The attribute calls read their array: attribute 1, zeros.
            static const double zeros[4] = {};
            uint32_t words[2] = {1, uint32_t(reinterpret_cast<uintptr_t>(zeros))};
            c.result = QxCallMeasured(__glStubOf(i), words, 2, &c.spDelta, &c.calleeSaved);
        } else {
            c = CallWith(__glStubOf(i), kGlSlotArgBytes[i], 0);
        }
        ASSERT_EQ(c.spDelta, 0) << kGlSlotNames[i];
        // A void ordinary entry leaves whatever it likes in eax, and so does
        // a wrapper that passed the call on to one.
        if (replaced && (__glFcWrappedIndex(i) < 0 || gc_->error == GL_INVALID_OPERATION)) {
            ASSERT_EQ(c.result, 0u) << kGlSlotNames[i];
        }
        if (replaced && gc_->error == GL_INVALID_OPERATION && __glFcWrappedIndex(i) < 0)
            refused++;
    }
    // The 327 deprecated calls; a draw, glEnable or glDisable with the
    // argument 0 passes (0 is GL_POINTS and no deprecated capability), and
    // so does a bind of name 0.
    EXPECT_EQ(refused, 327u);

    // A call the wrapper passes gets the inner entry's answer: an unknown
    // capability is glEnable's own GL_INVALID_ENUM.
    struct Filtered {
        uint32_t slot, firstWord;
        bool refused;
        uint32_t innerError = 0;
    };
    const Filtered filtered[] = {
        {kGlSlotDrawArrays, 7, true},
        {kGlSlotDrawArrays, 4, false},
        {kGlSlotDrawElements, 8, true},
        {kGlSlotDrawRangeElements, 9, true},
        {kGlSlotDrawArraysInstancedARB, 7, true},
        {kGlSlotDrawElementsInstancedARB, 5, false, GL_INVALID_ENUM},
        {kGlSlotEnable, 0x0B50, true},
        {kGlSlotEnable, 0x0B71, false},
        {kGlSlotEnable, 0x1234, false, GL_INVALID_ENUM},
        {kGlSlotDisable, 0x8861, true},
        {kGlSlotEnable, 0x4007, true},
        {kGlSlotDisable, 0x8513, false},
    };
    for (const Filtered &f : filtered) {
        gc_->error = 0;
        uint32_t words[14] = {f.firstWord};
        int32_t sp = 0;
        uint32_t saved = 0;
        QxCallMeasured(__glStubOf(f.slot), words, kGlSlotArgBytes[f.slot] / 4, &sp, &saved);
        EXPECT_EQ(gc_->error, f.refused ? uint32_t(GL_INVALID_OPERATION) : f.innerError)
            << kGlSlotNames[f.slot] << " " << f.firstWord;
        EXPECT_EQ(sp, 0);
    }
    // Between glBegin and glEnd the draws refuse whatever their mode; the
    // capability filters leave that to glEnable and glDisable.
    gc_->beginState = kGlInBegin;
    gc_->error = 0;
    EXPECT_EQ(CallWith(__glStubOf(kGlSlotDrawArrays), 12, 0).spDelta, 0);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_OPERATION));
    gc_->error = 0;
    {
        uint32_t cullFace[1] = {0x0B44};
        int32_t sp = 0;
        uint32_t saved = 0;
        QxCallMeasured(__glStubOf(kGlSlotEnable), cullFace, 1, &sp, &saved);
    }
    EXPECT_EQ(gc_->error, 0u);
    EXPECT_EQ(gc_->enables.cullFace, 1);
    // The first error stays.
    gc_->error = GL_INVALID_ENUM;
    CallWith(__glStubOf(kGlSlotBegin), 4, 0);
    EXPECT_EQ(gc_->error, uint32_t(GL_INVALID_ENUM));
}

} // namespace
