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

// Copies what glShaderSource and glCallLists read from the application's memory before the stub
// returns, so the caller may reuse that memory at once. __mtClientMemoryCall is the entry: it
// queues shader text through QueueShaderSource, expands list names with __mtListElement, and
// offers other slots to the inline, copy and image handlers. Calls that cannot be queued go to the
// GL's own function after pending work is synced, which keeps them in order. __mtListElement
// doubles as the type check, returning false and writing nothing for a type it does not know.
bool __mtListElement(const void *lists, uint32_t type, uint32_t i, uint32_t *name)
{
    const auto *p = static_cast<const uint8_t *>(lists);
    switch (type) {
    // Signed offsets are sign-extended so that adding the list base wraps properly: -1 becomes
    // 0xFFFFFFFF, and base 100 then gives 99.
    case GL_BYTE:
        *name = uint32_t(int32_t(int8_t(p[i])));
        return true;
    case GL_UNSIGNED_BYTE:
        *name = p[i];
        return true;
    case GL_SHORT: {
        int16_t v;
        // Copied bytewise since the application's array need not be aligned.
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
        // The range test is made in double, where both limits are exact. -1.5 becomes -1, and a
        // NaN fails the comparisons and gives 0.
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        // Truncated toward zero; a value no name holds names none.
        const double t = std::trunc(double(v));
        *name = t >= -2147483648.0 && t <= 4294967295.0 ? uint32_t(int64_t(t)) : 0;
        return true;
    }
    // The GL_n_BYTES types put the most significant byte first whatever the host order: bytes 1, 2
    // give 258.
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

// F must be the exact function type of the slot, calling convention included, as the cast checks
// nothing.
template <typename F> F ClientTableEntry(uint32_t slot)
{
    auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
    return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
}

} // namespace

namespace
{

// glShaderSource: the strings joined into one block, queued with count 1;
// false when the block cannot be had.
bool QueueShaderSource(__MtQueue *q, uint32_t shader, int32_t count, const char *const *strings,
                       const int32_t *lengths)
{
    // Summed in 64 bits so that many long strings cannot wrap past the limit test below. A null
    // lengths array or a negative length means the string ends at its NUL; null strings are
    // skipped.
    uint64_t total = 0;
    for (int32_t i = 0; i < count; i++)
        if (strings[i])
            total += lengths && lengths[i] >= 0 ? uint64_t(lengths[i]) : std::strlen(strings[i]);
    if (total > 0x7FFFFFF0u)
        return false;
    // One byte more than the text, for the terminator; a count of 0 therefore still gets a block,
    // holding an empty string.
    const __MtBlock block = __mtAllocData(q, uint32_t(total + 1));
    if (!block.pointer)
        return false;
    auto *out = static_cast<char *>(block.pointer);
    // Must measure each string by the same rule as the first pass, or the copy would not fit the
    // block.
    for (int32_t i = 0; i < count; i++) {
        if (!strings[i])
            continue;
        const size_t length = lengths && lengths[i] >= 0 ? size_t(lengths[i]) : std::strlen(strings[i]);
        std::memcpy(out, strings[i], length);
        out += length;
    }
    *out = 0;
    // Layout: header at 0, then shader, count 1 and isHeap at 4, 8 and 12, and the block's address
    // at 16. The last four bytes stay zero.
    alignas(8) uint8_t record[24] = {};
    const __MtCommand header = {int16_t(kMtFirstSlotOpcode + kGlSlotShaderSource), 24};
    const uint32_t words[4] = {shader, 1, block.isHeap, uint32_t(reinterpret_cast<uintptr_t>(block.pointer))};
    std::memcpy(record, &header, sizeof header);
    std::memcpy(record + 4, words, 12);
    std::memcpy(record + 16, &words[3], 4);
    __mtQueueRecord(q, record, sizeof record);
    return true;
}

} // namespace

bool __mtClientMemoryCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    if (slot == kGlSlotShaderSource) {
        const uint32_t shader = __mtArgWord(args, 0);
        const int32_t count = int32_t(__mtArgWord(args, 1));
        const auto *strings = reinterpret_cast<const char *const *>(uintptr_t(__mtArgWord(args, 2)));
        const auto *lengths = reinterpret_cast<const int32_t *>(uintptr_t(__mtArgWord(args, 3)));
        // A count the GL refuses, no strings or no block: the GL's own call.
        if (q && count >= 0 && (count == 0 || strings) && QueueShaderSource(q, shader, count, strings, lengths))
            return true;
        // Commands already queued must run before the direct call, or the GL would see them out of
        // order.
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(
            reinterpret_cast<void *>(__glStubOf(slot)))(shader, count, strings, lengths);
        return true;
    }
    // The handlers are tried in turn, and the first to return true ends the search; false means
    // none took the call.
    if (slot != kGlSlotCallLists)
        return __mtInlineCall(q, slot, args) || __mtCopyCall(q, slot, args) || __mtImageCall(q, slot, args);
    const int32_t n = int32_t(__mtArgWord(args, 0));
    const uint32_t type = __mtArgWord(args, 1);
    const void *lists = reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, 2)));
    // Receives the result of the type test, which decodes element 0 of a literal long enough for
    // the widest element, four bytes. The application's pointer is not touched until type and
    // count have passed.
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
    // Read once, so every name of this call uses the same base. With base 1000 and the unsigned
    // bytes 65, 66, lists 1065 and 1066 are called.
    const uint32_t base = q->listBase;
    auto callList = ClientTableEntry<void(WINAPI *)(uint32_t)>(kGlSlotCallList);
    for (int32_t i = 0; i < n; i++) {
        uint32_t name = 0;
        // The result can be ignored because the type was already accepted above.
        __mtListElement(lists, type, uint32_t(i), &name);
        callList(base + name);
    }
    return true;
}
