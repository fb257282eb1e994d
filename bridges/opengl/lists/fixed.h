#pragma once
// Compile entries and handlers of commands whose payload is their arguments:
// each argument stored at its own size in order (the payload rounded up to
// whole words), or a 4x4 matrix copied bit for bit. In
// GL_COMPILE_AND_EXECUTE mode the implementation the main template holds
// runs first; the handlers call it with the stored fields.
#include <cstdint>
#include <cstring>
#include <tuple>

#include "context/context.h"
#include "lists/compile.h"

namespace gllist_fixed
{

using gllist::EntryOf;

inline bool Executing(const __GlContext *gc)
{
    return gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE;
}

// The implementation takes GL's unsigned short zero-extended to a word.
template <typename T> struct Widened {
    using Type = T;
};
template <> struct Widened<uint16_t> {
    using Type = uint32_t;
};

template <typename... A> constexpr uint32_t PayloadBytes()
{
    return ((0u + ... + uint32_t(sizeof(A))) + 3u) & ~3u;
}

template <uint32_t Slot, typename... A> void Implementation(A... a)
{
    EntryOf<void(WINAPI *)(typename Widened<A>::Type...)>(__glMainTemplate().entries[Slot])(
        typename Widened<A>::Type(a)...);
}

// A command whose arguments are its payload, each at its own size in order.
template <uint32_t Slot, uint16_t Op, typename... A> struct Fixed {
    static constexpr uint32_t kBytes = PayloadBytes<A...>();

    static void WINAPI Compile(A... a)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            Implementation<Slot, A...>(a...);
        __GlListNode *node = __glListNewNode(gc, Op, kBytes);
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        (void)p;
        ((std::memcpy(p, &a, sizeof a), p += sizeof a), ...);
        __glAppendListNode(node, gc);
    }

    static const uint8_t *Exec(const uint8_t *payload)
    {
        std::tuple<A...> args;
        const uint8_t *p = payload;
        std::apply(
            [&p](auto &...field) { (void)p, ((std::memcpy(&field, p, sizeof field), p += sizeof field), ...); }, args);
        std::apply([](auto... field) { Implementation<Slot, A...>(field...); }, args);
        return payload + kBytes;
    }
};

// Matrices copied bit for bit in the caller's order.
template <uint32_t Slot, uint16_t Op, typename T> struct Matrix {
    static void WINAPI Compile(const T *m)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            EntryOf<void(WINAPI *)(const T *)>(__glMainTemplate().entries[Slot])(m);
        if (__GlListNode *node = __glListNewNode(gc, Op, 16 * sizeof(T))) {
            std::memcpy(__glListPayload(node), m, 16 * sizeof(T));
            __glAppendListNode(node, gc);
        }
    }
    static const uint8_t *Exec(const uint8_t *payload)
    {
        T m[16];
        std::memcpy(m, payload, sizeof m);
        EntryOf<void(WINAPI *)(const T *)>(__glMainTemplate().entries[Slot])(m);
        return payload + sizeof m;
    }
};

} // namespace gllist_fixed
