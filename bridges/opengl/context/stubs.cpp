// The TEB entry stubs, one per slot (i386): push the slot, call the
// module-local look-up (cdecl; it clobbers only eax, ecx and edx), drop the
// slot and jump through the entry it answered. The stub keeps no frame, so
// the entry sees the caller's arguments and return address untouched and
// returns straight to the caller.
#include "context/context.h"
#include "context/dispatch.h"
#include "teb.h"

#if !defined(__i386__)
#error "the entry stubs are i386 code"
#endif

#define GL_SLOT(slot, name, bytes)                                                                           \
    asm(".text\n"                                                                                            \
        ".p2align 4\n"                                                                                       \
        ".globl __glStub_" #name "\n"                                                                        \
        ".hidden __glStub_" #name "\n"                                                                       \
        ".type __glStub_" #name ", @function\n"                                                              \
        "__glStub_" #name ":\n"                                                                              \
        "    pushl $" #slot "\n"                                                                             \
        "    call __glStubEntry\n"                                                                           \
        "    addl $4, %esp\n"                                                                                \
        "    jmp *%eax\n"                                                                                    \
        ".size __glStub_" #name ", .-__glStub_" #name "\n");
#include "context/gl_slots.inc"
#undef GL_SLOT

extern "C" {
#define GL_SLOT(slot, name, bytes) void __glStub_##name();
#include "context/gl_slots.inc"
#undef GL_SLOT
}

extern "C" __GlProc __glStubEntry(uint32_t slot)
{
    uint8_t *teb = __glTeb();
    auto *gc = *reinterpret_cast<uint8_t **>(teb + kGlTebContextOffset);
    if (!gc) // a thread never attached
        return __glNoContextTemplate().entries[slot];
    const int32_t selector = reinterpret_cast<__GlContext *>(gc)->selector;
    return reinterpret_cast<__GlProc const *>(gc + selector)[slot];
}

namespace
{

__GlDispatchTable MakeStubTable()
{
    __GlDispatchTable table = {kGlDispatchCount, {
#define GL_SLOT(slot, name, bytes) &__glStub_##name,
#include "context/gl_slots.inc"
#undef GL_SLOT
                                                 }};
    return table;
}

} // namespace

const __GlDispatchTable &__glStubProcTable()
{
    static const __GlDispatchTable table = MakeStubTable();
    return table;
}

__GlProc __glStubOf(uint32_t slot)
{
    return slot < kGlSlotCount ? __glStubProcTable().entries[slot] : nullptr;
}
