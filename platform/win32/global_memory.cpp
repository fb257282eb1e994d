// Global memory: a movable block is a handle to a record holding its bytes
// (on the process heap, so the heap's counts see them) and its lock count.
#include <cstring>
#include "windows.h"

namespace
{

constexpr uint32_t kGlobalMagic = 0x424F4C47; // "GLOB"

struct GlobalBlock {
    uint32_t magic;
    uint32_t locks;
    SIZE_T size;
    void *data;
};

GlobalBlock *Block(HGLOBAL h)
{
    auto *b = static_cast<GlobalBlock *>(h);
    return b && b->magic == kGlobalMagic ? b : nullptr;
}

} // namespace

extern "C" {

WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    HANDLE heap = GetProcessHeap();
    auto *b = static_cast<GlobalBlock *>(HeapAlloc(heap, 0, sizeof(GlobalBlock)));
    if (!b)
        return nullptr;
    b->data = HeapAlloc(heap, (uFlags & GMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0, dwBytes ? dwBytes : 1);
    if (!b->data) {
        HeapFree(heap, 0, b);
        SetLastError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    b->magic = kGlobalMagic;
    b->locks = 0;
    b->size = dwBytes;
    return b;
}

WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem)
{
    GlobalBlock *b = Block(hMem);
    if (!b) {
        SetLastError(6);
        return nullptr;
    }
    b->locks++;
    return b->data;
}

WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem)
{
    GlobalBlock *b = Block(hMem);
    if (!b || b->locks == 0)
        return FALSE;
    return --b->locks != 0;
}

WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem)
{
    GlobalBlock *b = Block(hMem);
    return b ? b->size : 0;
}

WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem)
{
    GlobalBlock *b = Block(hMem);
    if (!b)
        return hMem;
    HANDLE heap = GetProcessHeap();
    b->magic = 0;
    HeapFree(heap, 0, b->data);
    HeapFree(heap, 0, b);
    return nullptr;
}

} // extern "C"
