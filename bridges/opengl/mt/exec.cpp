// The executor table the worker runs records through: one executor per
// opcode, each reading its record in place and calling the GL function of
// its dispatch slot through the TEB stub table (so the worker's bound
// context does the work, exactly as a single-threaded call would). The
// plain executors are made at compile time from the slot table's layout
// codes; the queue's own opcodes and the records with a packed block are
// written here by hand.
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "context/context.h"
#include "context/dispatch.h"
#include "mt/client_memory.h"
#include "mt/mt_layout.h"
#include "mt/queue.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

__MtExecutor __mtExecTable[kMtOpcodeCount];

// The TEB entry stubs, called directly.
extern "C" {
#define GL_SLOT(slot, name, bytes) void __glStub_##name();
#include "context/gl_slots.inc"
#undef GL_SLOT
}

namespace
{

template <size_t N> struct Layout {
    char codes[N];
    constexpr Layout(const char (&text)[N])
    {
        for (size_t i = 0; i < N; i++)
            codes[i] = text[i];
    }
    constexpr size_t count() const { return N - 1; }
};

// One 32-bit stack word of the call: the record offset it is read from, its
// width there (1, 2 or 4), or an address inside the record (width 0).
struct WordRead {
    uint16_t offset;
    uint8_t width;
};

template <Layout L> constexpr size_t StackWords()
{
    size_t n = 0;
    for (size_t i = 0; i < L.count(); i++)
        n += L.codes[i] == 'd' || L.codes[i] == 'q' ? 2 : 1;
    return n;
}

// The words of a scalar call in stack order.
template <Layout L> constexpr std::array<WordRead, StackWords<L>()> ScalarWords()
{
    std::array<WordRead, StackWords<L>()> words{};
    uint32_t offset = 4;
    size_t w = 0;
    for (size_t i = 0; i < L.count(); i++) {
        const uint32_t size = __mtCodeSize(L.codes[i]);
        offset = (offset + size - 1) / size * size;
        if (size == 8 && L.codes[i] != 'p' && L.codes[i] != 'z') {
            words[w++] = {uint16_t(offset), 4};
            words[w++] = {uint16_t(offset + 4), 4};
        } else {
            words[w++] = {uint16_t(offset), uint8_t(size == 8 ? 4 : size)};
        }
        offset += size;
    }
    return words;
}

// The words of a vector call: the leading scalars, then the address of the
// components (glRect*v: of both corners).
template <Layout L, uint32_t Lead, bool Rect> constexpr size_t VectorWordCount()
{
    size_t n = Rect ? 2 : 1;
    for (size_t i = 0; i < Lead; i++)
        n += L.codes[i] == 'd' ? 2 : 1;
    return n;
}
template <Layout L, uint32_t Lead, bool Rect> constexpr std::array<WordRead, VectorWordCount<L, Lead, Rect>()> VectorWords()
{
    std::array<WordRead, VectorWordCount<L, Lead, Rect>()> words{};
    uint32_t offset = 4;
    size_t w = 0;
    for (size_t i = 0; i < L.count(); i++) {
        const uint32_t size = __mtCodeSize(L.codes[i]);
        offset = (offset + size - 1) / size * size;
        if (i < Lead)
            words[w++] = {uint16_t(offset), uint8_t(size)};
        else if (i == Lead || (Rect && i == 2))
            words[w++] = {uint16_t(offset), 0};
        offset += size;
    }
    return words;
}

inline uint32_t ReadWord(const uint8_t *record, WordRead w)
{
    switch (w.width) {
    case 0:
        return uint32_t(reinterpret_cast<uintptr_t>(record + w.offset));
    case 1:
        return record[w.offset];
    case 2: {
        uint16_t v;
        std::memcpy(&v, record + w.offset, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, record + w.offset, 4);
        return v;
    }
    }
}

template <size_t> using StackWord = uint32_t;

template <void (*Stub)(), auto Words, size_t... I>
void Invoke([[maybe_unused]] const uint8_t *record, std::index_sequence<I...>)
{
    using Fn = void(WINAPI *)(StackWord<I>...);
    reinterpret_cast<Fn>(reinterpret_cast<void *>(Stub))(ReadWord(record, Words[I])...);
}

template <void (*Stub)(), Layout L> void WINAPI ExecScalar(const uint8_t *record)
{
    static constexpr auto words = ScalarWords<L>();
    Invoke<Stub, words>(record, std::make_index_sequence<words.size()>());
}

template <void (*Stub)(), Layout L, uint32_t Lead, bool Rect> void WINAPI ExecVector(const uint8_t *record)
{
    static constexpr auto words = VectorWords<L, Lead, Rect>();
    Invoke<Stub, words>(record, std::make_index_sequence<words.size()>());
}

// The vector form's executor takes its twin scalar's layout.
template <uint32_t Slot> struct ScalarLayout;
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes)                                         \
    template <> struct ScalarLayout<slot> {                                                                  \
        static constexpr Layout layout{codes};                                                               \
        static constexpr uint32_t leading = lead;                                                            \
    };
#include "mt/mt_slots.inc"
#undef MT_SLOT

void WINAPI Nop(const uint8_t *) {}

uint32_t Word(const uint8_t *record, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, record + offset, 4);
    return v;
}
void *Pointer(const uint8_t *record, uint32_t offset)
{
    return reinterpret_cast<void *>(uintptr_t(Word(record, offset)));
}

template <typename F> F Gl(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Present: the steps the WGL layer's buffer swap takes for the main plane.
void WINAPI ExecPresent(const uint8_t *record)
{
    auto *context = static_cast<__WglContext *>(Pointer(record, 8));
    __GlContext *gc = context ? context->gc : nullptr;
    __WglDrawable *drawable = context ? context->drawDrawable : nullptr;
    if (!gc || !drawable)
        return;
    gc->methods.notifyDrawableChanged(gc, 8);
    drawable->gl.swapPending = 0;
    __wglSwapDrawable(drawable, nullptr, context->ownDc ? context->ownDc : drawable->dc, 1, 0, 0);
    if (drawable->swapHints)
        __wglResetSwapHints(&drawable->gl);
}

// Draws of a packed block: the block freed after the call when it came from
// the heap (a 16-bit flag at 4, the mode a 16-bit value at 6).
template <bool Elements, bool Instanced> void WINAPI ExecPackedDraw(const uint8_t *record)
{
    uint16_t isHeap;
    int16_t mode;
    std::memcpy(&isHeap, record + 4, 2);
    std::memcpy(&mode, record + 6, 2);
    const uint32_t a = Word(record, 8), b = Word(record, 12);
    void *block = Pointer(record, 16);
    if (!Elements && !Instanced)
        Gl<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(uint32_t(mode), int32_t(a), int32_t(b));
    else if (!Elements)
        Gl<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t)>(kGlSlotDrawArraysInstancedARB)(
            uint32_t(mode), int32_t(a), int32_t(b), int32_t(Word(record, 24)));
    else if (!Instanced)
        Gl<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(kGlSlotDrawElements)(uint32_t(mode), int32_t(a),
                                                                                          b, block);
    else
        Gl<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *, int32_t)>(kGlSlotDrawElementsInstancedARB)(
            uint32_t(mode), int32_t(a), b, block, int32_t(Word(record, 24)));
    if (isHeap)
        __mtFreeData(block);
}

// Records with one out-of-line block: the scalars at their places, the
// block's address in the pointer parameter's place, then the block freed
// when the record's flag says it came from the heap.
void FreeIf(uint32_t isHeap, void *block)
{
    if (isHeap)
        __mtFreeData(block);
}

void WINAPI ExecBitmap(const uint8_t *r)
{
    float f[4];
    std::memcpy(f, r + 12, sizeof f);
    Gl<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const void *)>(kGlSlotBitmap)(
        int32_t(Word(r, 4)), int32_t(Word(r, 8)), f[0], f[1], f[2], f[3], Pointer(r, 32));
    FreeIf(Word(r, 28), Pointer(r, 32));
}

void WINAPI ExecTexImage2D(const uint8_t *r)
{
    Gl<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotTexImage2D)(Word(r, 4), int32_t(Word(r, 8)), int32_t(Word(r, 12)), int32_t(Word(r, 16)),
                           int32_t(Word(r, 20)), int32_t(Word(r, 24)), Word(r, 28), Word(r, 32), Pointer(r, 40));
    FreeIf(Word(r, 36), Pointer(r, 40));
}

void WINAPI ExecDrawPixels(const uint8_t *r)
{
    Gl<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
        int32_t(Word(r, 4)), int32_t(Word(r, 8)), Word(r, 12), Word(r, 16), Pointer(r, 24));
    FreeIf(Word(r, 20), Pointer(r, 24));
}

void WINAPI ExecPrioritizeTextures(const uint8_t *r)
{
    Gl<void(WINAPI *)(int32_t, const uint32_t *, const float *)>(kGlSlotPrioritizeTextures)(
        int32_t(Word(r, 4)), static_cast<const uint32_t *>(Pointer(r, 8)), static_cast<const float *>(Pointer(r, 16)));
    FreeIf(Word(r, 24), Pointer(r, 8));
    FreeIf(Word(r, 28), Pointer(r, 16));
}

// glShaderSource: one joined string, called with count 1 (shader 4, count 8,
// string 16, flag 12).
void WINAPI ExecShaderSource(const uint8_t *r)
{
    const char *text = static_cast<const char *>(Pointer(r, 16));
    Gl<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        Word(r, 4), int32_t(Word(r, 8)), &text, nullptr);
    FreeIf(Word(r, 12), Pointer(r, 16));
}

// Values copied into the record: after one leading parameter, or two.
template <uint32_t Slot> void WINAPI ExecInlineOne(const uint8_t *r)
{
    Gl<void(WINAPI *)(uint32_t, const void *)>(Slot)(Word(r, 4), r + 8);
}
template <uint32_t Slot, uint32_t Values> void WINAPI ExecInlineTwo(const uint8_t *r)
{
    Gl<void(WINAPI *)(uint32_t, uint32_t, const void *)>(Slot)(Word(r, 4), Word(r, 8), r + Values);
}

} // namespace

namespace
{

void FillExecTable()
{
    for (__MtExecutor &e : __mtExecTable)
        e = reinterpret_cast<__MtExecutor>(reinterpret_cast<void *>(__glNop(4)));
#define MT_EXEC_NONE(slot, name, lead) (__MtExecutor) nullptr
#define MT_EXEC_OWN(slot, name, lead) (__MtExecutor) nullptr
#define MT_EXEC_SCALAR(slot, name, lead) &ExecScalar<&__glStub_##name, ScalarLayout<slot>::layout>
#define MT_EXEC_VECTOR(slot, name, lead)                                                                     \
    &ExecVector<&__glStub_##name, ScalarLayout<slot>::layout, ScalarLayout<slot>::leading,                  \
                std::string_view(#name).starts_with("Rect")>
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes)                                         \
    if (__MtExecutor e = exec(slot, name, lead))                                                             \
        __mtExecTable[kMtFirstSlotOpcode + slot] = e;
#include "mt/mt_slots.inc"
#undef MT_SLOT
    __mtExecTable[0] = __mtExecTable[kMtOpStop] = __mtExecTable[kMtOpSync] = Nop;
    __mtExecTable[kMtOpPresent] = ExecPresent;
    // The waiting draws reading the application's arrays in place.
    __mtExecTable[4] = &ExecScalar<&__glStub_DrawArrays, Layout("iii")>;
    __mtExecTable[5] = &ExecScalar<&__glStub_DrawElements, Layout("iiip")>;
    __mtExecTable[6] = &ExecScalar<&__glStub_ArrayElement, Layout("i")>;
    __mtExecTable[7] = &ExecScalar<&__glStub_DrawArraysInstancedARB, Layout("iiii")>;
    __mtExecTable[8] = &ExecScalar<&__glStub_DrawElementsInstancedARB, Layout("iiipi")>;
    __mtExecTable[kMtFirstSlotOpcode + kGlSlotDrawArrays] = &ExecPackedDraw<false, false>;
    __mtExecTable[kMtFirstSlotOpcode + kGlSlotDrawElements] = &ExecPackedDraw<true, false>;
    __mtExecTable[kMtFirstSlotOpcode + kGlSlotDrawArraysInstancedARB] = &ExecPackedDraw<false, true>;
    __mtExecTable[kMtFirstSlotOpcode + kGlSlotDrawElementsInstancedARB] = &ExecPackedDraw<true, true>;
    const std::pair<uint32_t, __MtExecutor> own[] = {
        {kGlSlotBitmap, ExecBitmap},
        {kGlSlotTexImage2D, ExecTexImage2D},
        {kGlSlotDrawPixels, ExecDrawPixels},
        {kGlSlotPrioritizeTextures, ExecPrioritizeTextures},
        {kGlSlotShaderSource, ExecShaderSource},
        {kGlSlotFogfv, ExecInlineOne<kGlSlotFogfv>},
        {kGlSlotFogiv, ExecInlineOne<kGlSlotFogiv>},
        {kGlSlotLightModelfv, ExecInlineOne<kGlSlotLightModelfv>},
        {kGlSlotLightModeliv, ExecInlineOne<kGlSlotLightModeliv>},
        {kGlSlotPointParameterfv, ExecInlineOne<kGlSlotPointParameterfv>},
        {kGlSlotPointParameteriv, ExecInlineOne<kGlSlotPointParameteriv>},
        {kGlSlotDrawBuffers, ExecInlineOne<kGlSlotDrawBuffers>},
        {kGlSlotLightfv, ExecInlineTwo<kGlSlotLightfv, 12>},
        {kGlSlotLightiv, ExecInlineTwo<kGlSlotLightiv, 12>},
        {kGlSlotMaterialfv, ExecInlineTwo<kGlSlotMaterialfv, 12>},
        {kGlSlotMaterialiv, ExecInlineTwo<kGlSlotMaterialiv, 12>},
        {kGlSlotTexParameterfv, ExecInlineTwo<kGlSlotTexParameterfv, 12>},
        {kGlSlotTexParameteriv, ExecInlineTwo<kGlSlotTexParameteriv, 12>},
        {kGlSlotTexParameterIiv, ExecInlineTwo<kGlSlotTexParameterIiv, 12>},
        {kGlSlotTexParameterIuiv, ExecInlineTwo<kGlSlotTexParameterIuiv, 12>},
        {kGlSlotTexEnvfv, ExecInlineTwo<kGlSlotTexEnvfv, 12>},
        {kGlSlotTexEnviv, ExecInlineTwo<kGlSlotTexEnviv, 12>},
        {kGlSlotTexGenfv, ExecInlineTwo<kGlSlotTexGenfv, 12>},
        {kGlSlotTexGeniv, ExecInlineTwo<kGlSlotTexGeniv, 12>},
        {kGlSlotTexGendv, ExecInlineTwo<kGlSlotTexGendv, 16>},
        {kGlSlotConvolutionParameterfv, ExecInlineTwo<kGlSlotConvolutionParameterfv, 12>},
        {kGlSlotConvolutionParameteriv, ExecInlineTwo<kGlSlotConvolutionParameteriv, 12>},
        {kGlSlotBindAttribLocation, ExecInlineTwo<kGlSlotBindAttribLocation, 12>},
    };
    for (const auto &[slot, executor] : own)
        __mtExecTable[kMtFirstSlotOpcode + slot] = executor;
    for (uint32_t slot = 0; slot < kGlSlotCount; slot++)
        if (__mtIsCopySlot(slot))
            __mtExecTable[kMtFirstSlotOpcode + slot] = __mtExecCopy;
}

} // namespace

// Filled once, before the first queue's worker reads it.
void __mtInitExecTable()
{
    static std::once_flag filled;
    std::call_once(filled, FillExecTable);
}
