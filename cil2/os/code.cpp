// Executable memory for generated code, over the platform's virtual memory:
// each block owns its pages, which are never writable and executable at once.
#include "os/os.h"
#include "windows.h"

uint32_t osAllocCode(uint32_t size, void **out)
{
    if (out == nullptr || size == 0)
        return kOsMissing;
    *out = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return *out ? kOsOk : kOsNoMemory;
}

uint32_t osSealCode(void *code, uint32_t size)
{
    DWORD old = 0;
    if (code == nullptr || size == 0 || !VirtualProtect(code, size, PAGE_EXECUTE_READ, &old))
        return kOsMissing;
    FlushInstructionCache(GetCurrentProcess(), code, size);
    return kOsOk;
}

uint32_t osUnsealCode(void *code, uint32_t size)
{
    DWORD old = 0;
    if (code == nullptr || size == 0 || !VirtualProtect(code, size, PAGE_READWRITE, &old))
        return kOsMissing;
    return kOsOk;
}

void osFreeCode(void *code)
{
    if (code)
        VirtualFree(code, 0, MEM_RELEASE);
}
