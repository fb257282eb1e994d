// The client proc table of multi-threaded mode and the frame its stubs share.
// The stubs call C with the stack aligned to 16 bytes, as compiled code
// expects it.
// Each slot's stub (i386) hands its slot and the address of its arguments to
// the module-local writer, which appends the slot's record to the client's
// command buffer (a plain record of the arguments, or the components a
// vector form points at), hands the buffer over when the record reached the
// limit, and waits for the worker when the opcode asks for a reply; the stub
// then returns, popping the arguments. glFinish and glFlush always hand
// over. The synchronous stubs drain the queue first and jump to the slot's
// TEB entry stub with the arguments untouched. With no current context, or
// one whose queue does not run, every stub jumps to the TEB entry stub,
// which serves the thread's own context or the slot's no-context entry.
#include <array>
#include <cstring>
#include <initializer_list>

#include "context/context.h"
#include "context/dispatch.h"
#include "mt/arrays.h"
#include "mt/mt_layout.h"
#include "mt/names.h"
#include "mt/queue.h"
#include "mt/shadows.h"
#include "wgl/wgl_layer.h"

#if !defined(__i386__)
#error "the client stubs are i386 code"
#endif

// Every stub's frame: a hidden function realigning the stack to 16 bytes
// before it calls C, and its size.
#define MT_STUB_OPEN(name)                                                                                   \
    ".p2align 4\n"                                                                                           \
    ".globl __mtStub_" #name "\n"                                                                            \
    ".hidden __mtStub_" #name "\n"                                                                           \
    ".type __mtStub_" #name ", @function\n"                                                                  \
    "__mtStub_" #name ":\n"                                                                                  \
    "    pushl %ebp\n"                                                                                       \
    "    movl %esp, %ebp\n"                                                                                  \
    "    andl $-16, %esp\n"
#define MT_STUB_CLOSE(name) ".size __mtStub_" #name ", .-__mtStub_" #name "\n"
#define MT_STUB_QUEUED(slot, name, bytes)                                                                    \
    asm(".text\n"                                                                                            \
        MT_STUB_OPEN(name)                                                                                   \
        "    subl $8, %esp\n"                                                                                \
        "    leal 8(%ebp), %eax\n"                                                                           \
        "    pushl %eax\n"                                                                                   \
        "    pushl $" #slot "\n"                                                                             \
        "    call __mtQueueCall\n"                                                                           \
        "    movl %ebp, %esp\n"                                                                              \
        "    popl %ebp\n"                                                                                    \
        "    testl %eax, %eax\n"                                                                             \
        "    jz 1f\n"                                                                                        \
        "    jmp *%eax\n"                                                                                    \
        "1:  ret $" #bytes "\n"                                                                              \
        MT_STUB_CLOSE(name));
#define MT_STUB_SYNC(slot, name, bytes)                                                                      \
    asm(".text\n"                                                                                            \
        MT_STUB_OPEN(name)                                                                                   \
        "    subl $12, %esp\n"                                                                               \
        "    pushl $" #slot "\n"                                                                             \
        "    call __mtSyncEntry\n"                                                                           \
        "    movl %ebp, %esp\n"                                                                              \
        "    popl %ebp\n"                                                                                    \
        "    jmp *%eax\n"                                                                                    \
        MT_STUB_CLOSE(name));
// The answered stubs: the writer's value is the call's result.
#define MT_STUB_ANSWER(slot, name, bytes)                                                                    \
    asm(".text\n"                                                                                            \
        MT_STUB_OPEN(name)                                                                                   \
        "    subl $8, %esp\n"                                                                                \
        "    leal 8(%ebp), %eax\n"                                                                           \
        "    pushl %eax\n"                                                                                   \
        "    pushl $" #slot "\n"                                                                             \
        "    call __mtAnswerCall\n"                                                                          \
        "    movl %ebp, %esp\n"                                                                              \
        "    popl %ebp\n"                                                                                    \
        "    ret $" #bytes "\n"                                                                              \
        MT_STUB_CLOSE(name));
#define MT_STUB_MT_ANSWER MT_STUB_ANSWER
#define MT_STUB_MT_QUEUED MT_STUB_QUEUED
#define MT_STUB_MT_VECTOR MT_STUB_QUEUED
#define MT_STUB_MT_FLUSH MT_STUB_QUEUED
#define MT_STUB_MT_SYNC MT_STUB_SYNC
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes) MT_STUB_##kind(slot, name, bytes)
#include "mt/mt_slots.inc"
#undef MT_SLOT

extern "C" {
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes) void __mtStub_##name();
#include "mt/mt_slots.inc"
#undef MT_SLOT
}

#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes)                                    \
    static_assert(bytes == kGlSlotArgBytes[slot], "the stub pops what the GL function takes");
#include "mt/mt_slots.inc"
#undef MT_SLOT

namespace
{

// A slot's record plan: where each argument comes from (the stub's stack,
// or the array a vector form points at) and where it goes in the record.
struct ArgPlan {
    uint8_t fromStack; // 1: stack offset 'source'; 0: element 'source' of the pointer at stack 'pointer'
    uint8_t source;
    uint8_t pointer;
    uint8_t record;
    uint8_t width;
};
struct SlotPlan {
    __MtStubKind kind;
    int16_t opcode;
    int16_t size;
    uint8_t count;
    ArgPlan args[16];
};

SlotPlan MakePlan(__MtStubKind kind, int opcode, const char *codes, uint32_t lead, bool rect)
{
    SlotPlan p = {};
    p.kind = kind;
    p.opcode = int16_t(opcode);
    uint32_t record = 4, stack = 0, element = 0;
    const size_t n = std::strlen(codes);
    for (size_t i = 0; i < n; i++) {
        const uint32_t size = __mtCodeSize(codes[i]);
        record = (record + size - 1) / size * size;
        ArgPlan *last = p.count ? &p.args[p.count - 1] : nullptr;
        const bool whole = codes[i] != 'p' && codes[i] != 'z';
        if ((kind != MT_VECTOR || i < lead) && whole && size >= 4 && last && last->fromStack &&
            last->source + last->width == stack && last->record + last->width == record) {
            // Arguments side by side on the stack and in the record: one copy.
            last->width = uint8_t(last->width + size);
            stack += __mtCodeStackBytes(codes[i]);
        } else if (kind != MT_VECTOR || i < lead) {
            ArgPlan &a = p.args[p.count++];
            a.record = uint8_t(record);
            a.width = uint8_t(codes[i] == 'p' || codes[i] == 'z' ? 4 : size);
            a.fromStack = 1;
            a.source = uint8_t(stack);
            stack += __mtCodeStackBytes(codes[i]);
        } else {
            // Components: consecutive elements of the array the vector form
            // points at (glRect*v: two arrays of two), one copy for a run.
            const bool second = rect && i >= 2;
            if (last && !last->fromStack && !(second && i == 2) && last->record + last->width == record) {
                last->width = uint8_t(last->width + size);
            } else {
                ArgPlan &a = p.args[p.count++];
                a.record = uint8_t(record);
                a.width = uint8_t(size);
                a.fromStack = 0;
                a.pointer = uint8_t(stack + (second ? 4 : 0));
                a.source = uint8_t((second ? i - 2 : element) * size);
            }
            element++;
        }
        record += size;
    }
    p.size = int16_t((record + 7) & ~7u);
    return p;
}

// The record size of a layout, for the checks below.
constexpr int RecordSize(const char *codes)
{
    uint32_t record = 4;
    for (; *codes; codes++) {
        const uint32_t size = __mtCodeSize(*codes);
        record = (record + size - 1) / size * size + size;
    }
    return int((record + 7) & ~7u);
}
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes) RecordSize(codes),
constexpr int kRecordSizes[kGlSlotCount] = {
#include "mt/mt_slots.inc"
};
#undef MT_SLOT
static_assert(kRecordSizes[kGlSlotEnd] == 8 && kRecordSizes[kGlSlotBegin] == 8);
static_assert(kRecordSizes[kGlSlotColor3ubv] == 8 && kRecordSizes[kGlSlotColor3sv] == 16);
static_assert(kRecordSizes[kGlSlotColor3fv] == 16 && kRecordSizes[kGlSlotColor3dv] == 32);
static_assert(kRecordSizes[kGlSlotVertexAttrib2sv] == 16 && kRecordSizes[kGlSlotVertexAttrib4dv] == 40);
static_assert(kRecordSizes[kGlSlotProgramEnvParameter4dvARB] == 48 && kRecordSizes[kGlSlotClipPlane] == 40);
static_assert(kRecordSizes[kGlSlotTexGend] == 24 && kRecordSizes[kGlSlotLineStipple] == 16);
static_assert(kRecordSizes[kGlSlotSampleCoverage] == 16 && kRecordSizes[kGlSlotColorMaski] == 16);
static_assert(kRecordSizes[kGlSlotVariantbvEXT] == 16 && kRecordSizes[kGlSlotVariantsvEXT] == 16);
static_assert(kRecordSizes[kGlSlotVariantfvEXT] == 24 && kRecordSizes[kGlSlotVariantdvEXT] == 40);
static_assert(kRecordSizes[kGlSlotRectdv] == 40 && kRecordSizes[kGlSlotFrustum] == 56);
static_assert(kRecordSizes[kGlSlotLoadMatrixf] == 72 && kRecordSizes[kGlSlotLoadMatrixd] == 136);
static_assert(kRecordSizes[kGlSlotPolygonStipple] == 136 && kRecordSizes[kGlSlotFeedbackBuffer] == 24);
static_assert(kRecordSizes[kGlSlotSelectBuffer] == 16 && kRecordSizes[kGlSlotBindBufferRange] == 32);
static_assert(kRecordSizes[kGlSlotVertexAttribIPointer] == 32);
// The largest fixed record stays within the slack behind the limit.
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes)                                    \
    static_assert(RecordSize(codes) <= int(kMtSlack), "a record fits the slack");
#include "mt/mt_slots.inc"
#undef MT_SLOT

#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes)                                    \
    MakePlan(kind, opcode, codes, lead, std::strncmp(#name, "Rect", 4) == 0),
const SlotPlan kPlans[kGlSlotCount] = {
#include "mt/mt_slots.inc"
};
#undef MT_SLOT

uint8_t *WriteRecord(uint8_t *r, const SlotPlan &p, const uint8_t *stack)
{
    const __MtCommand header = {p.opcode, p.size};
    std::memcpy(r, &header, sizeof header);
    for (uint32_t i = 0; i < p.count; i++) {
        const ArgPlan &a = p.args[i];
        const uint8_t *from;
        if (a.fromStack) {
            from = stack + a.source;
        } else {
            uint32_t address;
            std::memcpy(&address, stack + a.pointer, 4);
            from = reinterpret_cast<const uint8_t *>(uintptr_t(address)) + a.source;
        }
        // Fixed widths copy without a call.
        switch (a.width) {
        case 1:
            r[a.record] = *from;
            break;
        case 2:
            std::memcpy(r + a.record, from, 2);
            break;
        case 4:
            std::memcpy(r + a.record, from, 4);
            break;
        case 8:
            std::memcpy(r + a.record, from, 8);
            break;
        case 12:
            std::memcpy(r + a.record, from, 12);
            break;
        default:
            std::memcpy(r + a.record, from, a.width);
            break;
        }
    }
    return r + p.size;
}

} // namespace

// The queued slots whose stubs keep a client-side shadow.
constexpr auto kKeepsShadow = [] {
    std::array<bool, kGlSlotCount> keeps{};
    for (uint32_t slot :
         {kGlSlotNewList, kGlSlotEndList, kGlSlotCallList, kGlSlotPopAttrib, kGlSlotViewport, kGlSlotScissor,
          kGlSlotClearColor, kGlSlotClearColorIiEXT, kGlSlotClearColorIuiEXT, kGlSlotColorMask, kGlSlotColorMaski,
          kGlSlotClampColor, kGlSlotEnable, kGlSlotDisable, kGlSlotBindFramebuffer, kGlSlotVertexPointer,
          kGlSlotNormalPointer, kGlSlotColorPointer, kGlSlotSecondaryColorPointer, kGlSlotFogCoordPointer,
          kGlSlotEdgeFlagPointer, kGlSlotIndexPointer, kGlSlotTexCoordPointer, kGlSlotVertexAttribPointer,
          kGlSlotInterleavedArrays, kGlSlotEnableClientState, kGlSlotDisableClientState,
          kGlSlotEnableVertexAttribArray, kGlSlotDisableVertexAttribArray, kGlSlotClientActiveTexture,
          kGlSlotBindBuffer, kGlSlotEndList, kGlSlotDeleteLists, kGlSlotListBase, kGlSlotBindTexture,
          kGlSlotBeginQuery, kGlSlotBindVertexArray, kGlSlotFreeObjectBufferATI, kGlSlotArrayObjectATI,
          kGlSlotPixelStorei, kGlSlotPixelStoref, kGlSlotPushClientAttrib, kGlSlotPopClientAttrib})
        keeps[slot] = true;
    return keeps;
}();

// The writer of the queued stubs: null when the record was queued (the stub
// returns), else the entry the stub jumps to.
extern "C" __attribute__((visibility("hidden"))) __GlProc __mtQueueCall(uint32_t slot, const uint8_t *args)
{
    __MtQueue *q = __mtCurrentQueue();
    if (!q)
        return __glStubOf(slot);
    const SlotPlan &p = kPlans[slot];
    q->queuedCalls++;
    if (p.kind == MT_FLUSH) {
        if (q->syncState == 2)
            return nullptr; // nothing queued since the last glFinish or glFlush
        uint8_t *r = *q->clientCursor;
        const __MtCommand header = {p.opcode, 8};
        std::memcpy(r, &header, sizeof header);
        *q->clientCursor = r + 8;
        q->syncState = 0;
        __mtHandOver(q);
        q->syncState = 2;
        return nullptr;
    }
    if (kKeepsShadow[slot]) {
        __mtNamesShadowCall(q, slot, args);
        __mtShadowCall(q, slot, args);
        __mtArrayShadowCall(q, slot, args);
    }
    __mtAppendCall(q, slot, args);
    return nullptr;
}

void __mtAppendCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    const SlotPlan &p = kPlans[slot];
    uint8_t *end = WriteRecord(*q->clientCursor, p, args);
    *q->clientCursor = end;
    q->syncState = 0;
    if (q->replyFlags[p.opcode])
        __mtAwaitReply(q, p.opcode);
    else if (uintptr_t(end) >= uintptr_t(*q->clientLimit))
        __mtHandOver(q);
}

// The synchronous stubs' look-up: the queue drained unless it is in sync,
// then the slot's TEB entry stub.
extern "C" __attribute__((visibility("hidden"))) __GlProc __mtSyncEntry(uint32_t slot)
{
    if (__MtQueue *q = __mtCurrentQueue()) {
        __mtSyncIfPending(q);
        q->syncCalls++;
        if (slot == kGlSlotCallLists)
            q->shadowUnknown |= kMtShadowAll & ~kMtShadowFramebuffer; // the lists' state reaches the GL only
    }
    return __glStubOf(slot);
}

namespace
{

__GlDispatchTable MakeClientTable()
{
    __GlDispatchTable table = {kGlDispatchCount, {
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes) &__mtStub_##name,
#include "mt/mt_slots.inc"
#undef MT_SLOT
                                                 }};
    return table;
}

} // namespace

const void *__mtClientProcTable()
{
    static const __GlDispatchTable table = MakeClientTable();
    return &table;
}
