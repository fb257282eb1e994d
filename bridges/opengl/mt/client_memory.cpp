// The stubs that carry the application's memory. glCallLists expands on the
// client into one glCallList record per name, so the array is read before
// the stub returns.
#include "mt/client_memory.h"

#include <cmath>
#include <cstring>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/queue.h"
#include "mt/shadows.h"

using namespace gl;

bool __mtListElement(const void *lists, uint32_t type, uint32_t i, uint32_t *name)
{
    const auto *p = static_cast<const uint8_t *>(lists);
    switch (type) {
    case GL_BYTE:
        *name = uint32_t(int32_t(int8_t(p[i])));
        return true;
    case GL_UNSIGNED_BYTE:
        *name = p[i];
        return true;
    case GL_SHORT: {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        *name = uint32_t(int32_t(v));
        return true;
    }
    case GL_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        *name = v;
        return true;
    }
    case GL_INT:
    case GL_UNSIGNED_INT:
        std::memcpy(name, p + 4 * i, 4);
        return true;
    case GL_FLOAT: {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        // Truncated toward zero; a value no name holds names none.
        const double t = std::trunc(double(v));
        *name = t >= -2147483648.0 && t <= 4294967295.0 ? uint32_t(int64_t(t)) : 0;
        return true;
    }
    case GL_2_BYTES:
        *name = uint32_t(p[2 * i]) << 8 | p[2 * i + 1];
        return true;
    case GL_3_BYTES:
        *name = uint32_t(p[3 * i]) << 16 | uint32_t(p[3 * i + 1]) << 8 | p[3 * i + 2];
        return true;
    case GL_4_BYTES:
        *name = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        return true;
    default:
        return false;
    }
}

namespace
{

uint32_t MemoryArg(const uint8_t *args, uint32_t index)
{
    uint32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

template <typename F> F ClientTableEntry(uint32_t slot)
{
    auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
    return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
}

} // namespace

bool __mtClientMemoryCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    if (slot != kGlSlotCallLists)
        return __mtImageCall(q, slot, args);
    const int32_t n = int32_t(MemoryArg(args, 0));
    const uint32_t type = MemoryArg(args, 1);
    const void *lists = reinterpret_cast<const void *>(uintptr_t(MemoryArg(args, 2)));
    uint32_t probe;
    // A count or type the GL refuses (or no queue): the GL's own call after
    // a sync, so that its error reaches the application.
    if (!q || n < 0 || !__mtListElement("\0\0\0\0", type, 0, &probe) || (n > 0 && !lists)) {
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, const void *)>(
            reinterpret_cast<void *>(__glStubOf(slot)))(n, type, lists);
        return true;
    }
    const uint32_t base = q->listBase;
    auto callList = ClientTableEntry<void(WINAPI *)(uint32_t)>(kGlSlotCallList);
    for (int32_t i = 0; i < n; i++) {
        uint32_t name = 0;
        __mtListElement(lists, type, uint32_t(i), &name);
        callList(base + name);
    }
    return true;
}
