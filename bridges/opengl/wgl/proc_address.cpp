// Proc addresses: DrvGetProcAddress answers a WGL extension function from
// the WGL function table, or a GL function's forwarder. Forwarder i (i386)
// loads the driver-wide current proc-table pointer and jumps through its
// entry i: no frame, so the entry sees the caller's arguments and return
// address untouched and returns straight to the caller. The pointer is one
// aligned word, written under the context lock and always a complete
// table, so a call that races a switch goes through the old or the new one.
// The pointer is reached from the forwarder's own address, taken by a call
// to the next instruction (which processors keep off the return predictor),
// in one load with no GOT base.
#include <cstring>

#include "context/dispatch.h"
#include "context/extensions.h"
#include "wgl/wgl_extensions.h"

#if !defined(__i386__)
#error "the forwarders are i386 code"
#endif

#define GL_SLOT(slot, name, bytes)                                                                           \
    asm(".text\n"                                                                                            \
        ".p2align 4\n"                                                                                       \
        ".globl __wglForward_" #name "\n"                                                                    \
        ".hidden __wglForward_" #name "\n"                                                                   \
        ".type __wglForward_" #name ", @function\n"                                                          \
        "__wglForward_" #name ":\n"                                                                          \
        "    call 1f\n"                                                                                      \
        "1:  popl %eax\n"                                                                                    \
        "    movl (__wglCurrentProcTable - 1b)(%eax), %eax\n"                                                \
        "    jmp *(4 + 4 * " #slot ")(%eax)\n"                                                               \
        ".size __wglForward_" #name ", .-__wglForward_" #name "\n");
#include "context/gl_slots.inc"
#undef GL_SLOT

extern "C" {
#define GL_SLOT(slot, name, bytes) void __wglForward_##name();
#include "context/gl_slots.inc"
#undef GL_SLOT
}

// The forwarder proc table, in read-only data: count 336, then the 801
// forwarders in slot order.
extern const __GlDispatchTable __wglForwarderTable;
constexpr __GlDispatchTable __wglForwarderTable = {kGlDispatchCount, {
#define GL_SLOT(slot, name, bytes) &__wglForward_##name,
#include "context/gl_slots.inc"
#undef GL_SLOT
                                                                     }};

FARPROC __wglGetProcAddress(LPCSTR name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || gc == __wglNoContextGc) {
        __wglSystemError(6, "wglGetProcAddress");
        return nullptr;
    }
    if (!name)
        return nullptr;
    bool known = false;
    FARPROC wgl = __wglFindWglFunction(name, &known);
    if (known)
        return wgl;
    const int32_t slot = __glLookupProcIndex(name);
    return slot >= 0 && uint32_t(slot) < kGlSlotCount
               ? reinterpret_cast<FARPROC>(__wglForwarderTable.entries[slot])
               : nullptr;
}

extern "C" FARPROC APIENTRY DrvGetProcAddress(LPCSTR name)
{
    return __wglGetProcAddress(name);
}
