// The private heap: one process-wide Win32 heap that every part of the layer
// and of the front ends allocates from. Blocks are zero-filled and carry no
// header of the layer's own.
#include <cstring>
#include "os/os.h"
#include "windows.h"

namespace
{

HANDLE g_privateHeap = nullptr;
const OsProcessProfile *g_profile = nullptr;

bool OpenGlProfile()
{
    return g_profile && g_profile->kind == kOsProfileOpenGL;
}

uint32_t AllocWith(DWORD flags, uint32_t size, void **out)
{
    if (out == nullptr || size == 0)
        return kOsMissing;
    void *block = g_privateHeap ? HeapAlloc(g_privateHeap, flags, size) : nullptr;
    *out = block;
    return block ? kOsOk : kOsNoMemory;
}

uint32_t AllocZeroed(uint32_t size, void **out)
{
    return AllocWith(HEAP_ZERO_MEMORY, size, out);
}

uint32_t AllocUncleared(uint32_t size, void **out)
{
    return AllocWith(0, size, out);
}

void FreeBlock(void *block)
{
    if (block && g_privateHeap)
        HeapFree(g_privateHeap, 0, block);
}

// A larger copy of an array (the old one freed), through the given allocation.
uint32_t GrowWith(uint32_t (*alloc)(uint32_t, void **), void **array, uint32_t *count, uint32_t add,
                  uint32_t elementSize)
{
    if (array == nullptr || count == nullptr)
        return kOsMissing;
    uint64_t total = (uint64_t(*count) + add) * elementSize;
    if (total > 0xFFFFFFFFu)
        return kOsNoMemory;
    void *grown = nullptr;
    uint32_t result = alloc(static_cast<uint32_t>(total), &grown);
    if (result != kOsOk)
        return result;
    if (*array && *count)
        std::memcpy(grown, *array, size_t(*count) * elementSize);
    FreeBlock(*array);
    *array = grown;
    *count += add;
    return kOsOk;
}

} // namespace

void osSetProcessProfile(const OsProcessProfile *profile)
{
    g_profile = profile;
}

uint32_t osProfileKind()
{
    return g_profile ? g_profile->kind : kOsProfileDirect3D;
}

void osProfilePrint(const char *message)
{
    if (g_profile && g_profile->print)
        g_profile->print(message);
}

uint32_t osCreateHeap(const OsHeapSettings *settings)
{
    if (g_privateHeap == nullptr) {
        const bool openGl = OpenGlProfile();
        DWORD options = 0; // generated code runs from osAllocCode blocks, never from the heap
        SIZE_T initial = openGl ? 0x40000 : 0x200000;
        SIZE_T maximum = 0;
        if (settings) {
            // The OpenGL build asks for an executable heap; its generated
            // code goes through osAllocCode instead, so the heap stays
            // non-executable.
            options = settings->executable && !openGl ? HEAP_CREATE_ENABLE_EXECUTE : 0;
            initial = settings->initialSize;
            maximum = settings->maximumSize;
        }
        HANDLE heap = HeapCreate(options, initial, maximum);
        if (heap == nullptr)
            return kOsNoMemory;
        if (!openGl) {
            ULONG lowFragmentation = 2;
            HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation, sizeof(lowFragmentation));
        }
        g_privateHeap = heap;
    }
    if (settings && settings->handleOut)
        *settings->handleOut = g_privateHeap;
    return kOsOk;
}

uint32_t osDestroyHeap()
{
    if (g_privateHeap) {
        HeapDestroy(g_privateHeap);
        g_privateHeap = nullptr;
    }
    return kOsOk;
}

uint32_t osAllocMem(uint32_t size, uint32_t tag, void **out)
{
    if (size == 0 && OpenGlProfile())
        osProfilePrint("CIL_OS: Invalid SizeInBytes passed to osAllocMem\r\n");
    return AllocZeroed(size, out);
}
void osFreeMem(void *block)
{
    FreeBlock(block);
}

uint32_t osAllocUserMem(uint32_t size, uint32_t tag, void **out)
{
    return AllocZeroed(size, out);
}

uint32_t osFreeUserMem(void *block)
{
    // Blocks handed back by the runtime may be stale; the heap refuses a
    // block it does not own instead of raising, so nothing needs catching.
    FreeBlock(block);
    return kOsOk;
}

uint32_t osAllocMemCb(void *context, uint32_t size, uint32_t tag, void **out)
{
    return AllocZeroed(size, out);
}
void osFreeMemCb(void *context, void *block)
{
    FreeBlock(block);
}

uint32_t osGrowArray(void **array, uint32_t *count, uint32_t add, uint32_t elementSize)
{
    return GrowWith(AllocZeroed, array, count, add, elementSize);
}

uint32_t osAllocMemUncleared(uint32_t size, uint32_t tag, void **out)
{
    return AllocUncleared(size, out);
}

uint32_t osGrowArrayUncleared(void **array, uint32_t *count, uint32_t add, uint32_t elementSize)
{
    return GrowWith(AllocUncleared, array, count, add, elementSize);
}

void *osAllocObject(uint32_t size)
{
    void *block = nullptr;
    return osAllocMem(size, kTagLongLived, &block) == kOsOk ? block : nullptr;
}

void osFreeObject(void *block)
{
    osFreeMem(block);
}
