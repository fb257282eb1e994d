#pragma once
// The calling thread's environment block: a zero-filled 4 KB block per
// thread (the OpenGL runtime's context word and fast dispatch area live in
// it), made at the thread's first call.
#include "windows.h"

struct _TEB;
extern "C" WINBASEAPI struct _TEB *WINAPI NtCurrentTeb(void);
inline constexpr size_t kTebBytes = 4096;
