// The client side of the queue's state: the shadows the queued stubs keep as
// they write their records, the answered stubs (glGetString's cache,
// glIsEnabled and the three glGet*v answered from the shadows where they
// can, glDeleteFramebuffers forgetting a deleted binding) and the
// synchronous path they fall back to: drain the queue, then run the GL call
// on the application thread while the worker waits.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/arrays.h"
#include "mt/client_memory.h"
#include "mt/names.h"
#include "mt/queue.h"
#include "mt/shadows.h"
#include "wgl/wgl_layer.h"

using namespace gl;

namespace
{

int32_t ArgInt(const uint8_t *args, uint32_t index)
{
    int32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}
uint32_t ArgWord(const uint8_t *args, uint32_t index)
{
    return uint32_t(ArgInt(args, index));
}

template <typename F> F GlEntry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// The enable byte and unknown bit of the four shadowed capabilities.
uint8_t *CapabilityByte(__MtQueue *q, uint32_t cap, uint32_t *bit)
{
    switch (cap) {
    case GL_LIGHTING:
        *bit = kMtShadowLighting;
        return &q->lightingEnabled;
    case GL_FOG:
        *bit = kMtShadowFog;
        return &q->fogEnabled;
    case GL_DITHER:
        *bit = kMtShadowDither;
        return &q->ditherEnabled;
    case GL_SCISSOR_TEST:
        *bit = kMtShadowScissorTest;
        return &q->scissorEnabled;
    default:
        return nullptr;
    }
}

// Saturating conversions: a shadow holding a value past the integer range
// gives the range's end.
int32_t Saturate(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return int32_t(-2147483647 - 1);
    return int32_t(v);
}

} // namespace

void __mtSyncIfPending(__MtQueue *q)
{
    if (q->syncState != 1)
        __mtSync(static_cast<__WglContext *>(__glCurrentContext()->os.wglContext));
}

void __mtShadowCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    // A call recorded into a GL_COMPILE list changes the list, not the
    // state; the list may not have opened either, so the shadow is only
    // known again when a stub sets it outside the list.
    const bool compiling = q->newListMode == GL_COMPILE;
    auto set = [&](uint32_t bit) {
        if (compiling)
            q->shadowUnknown |= bit;
        else
            q->shadowUnknown &= ~bit;
        return !compiling;
    };
    switch (slot) {
    case kGlSlotNewList:
        if (q->newListMode == 0 && (ArgWord(args, 1) == GL_COMPILE || ArgWord(args, 1) == GL_COMPILE_AND_EXECUTE)) {
            q->newListMode = ArgWord(args, 1);
            q->newListName = ArgWord(args, 0);
        }
        break;
    case kGlSlotEndList:
        q->newListMode = 0;
        q->newListName = 0;
        break;
    case kGlSlotCallList:
    case kGlSlotPopAttrib:
        // State restored or set by the GL itself (bindings of framebuffers
        // are neither attribute state nor recorded in lists).
        if (!compiling)
            q->shadowUnknown |= kMtShadowAll & ~kMtShadowFramebuffer;
        break;
    case kGlSlotViewport:
        if (set(kMtShadowViewport))
            std::memcpy(q->viewport, args, 16);
        break;
    case kGlSlotScissor:
        if (set(kMtShadowScissorBox))
            std::memcpy(q->scissorBox, args, 16);
        break;
    case kGlSlotClearColor:
        if (set(kMtShadowClearColor))
            std::memcpy(q->clearColor, args, 16);
        break;
    case kGlSlotClearColorIiEXT:
    case kGlSlotClearColorIuiEXT:
        // Integer bits a float query would misread: unknown until the next
        // glClearColor.
        if (set(kMtShadowClearColor))
            std::memcpy(q->clearColor, args, 16);
        q->shadowUnknown |= kMtShadowClearColor;
        break;
    case kGlSlotColorMask:
        if (set(kMtShadowWriteMask))
            for (uint32_t i = 0; i < 4; i++)
                q->colorWriteMask[0][i] = args[4 * i];
        break;
    case kGlSlotColorMaski: {
        // An index past the eight draw buffers is the GL's error to report.
        const uint32_t index = ArgWord(args, 0);
        if (index < 8 && set(index == 0 ? kMtShadowWriteMask : 0))
            for (uint32_t i = 0; i < 4; i++)
                q->colorWriteMask[index][i] = args[4 * (i + 1)];
        break;
    }
    case kGlSlotClampColor: {
        const uint32_t clamp = ArgWord(args, 1);
        if (ArgWord(args, 0) == GL_CLAMP_FRAGMENT_COLOR &&
            (clamp == GL_FALSE || clamp == GL_TRUE || clamp == GL_FIXED_ONLY) && set(kMtShadowClamp))
            q->clampFragmentColor = clamp;
        break;
    }
    case kGlSlotEnable:
    case kGlSlotDisable: {
        uint32_t bit = 0;
        if (uint8_t *byte = CapabilityByte(q, ArgWord(args, 0), &bit))
            if (set(bit))
                *byte = slot == kGlSlotEnable;
        break;
    }
    case kGlSlotBindFramebuffer: {
        const uint32_t target = ArgWord(args, 0);
        if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER) {
            q->framebufferBinding = ArgWord(args, 1);
            // Bindings run at once even inside a list: known either way.
            q->shadowUnknown &= ~kMtShadowFramebuffer;
        }
        break;
    }
    default:
        break;
    }
}

void __mtConvertValues(void *destination, uint32_t count, const void *source, uint32_t destinationKind,
                       uint32_t sourceKind)
{
    auto *out = static_cast<uint8_t *>(destination);
    const auto *in = static_cast<const uint8_t *>(source);
    for (uint32_t i = 0; i < count; i++) {
        double value = 0;
        int32_t integer = 0;
        bool nonZero = false;
        switch (sourceKind) {
        case kMtInteger:
            std::memcpy(&integer, in + 4 * i, 4);
            value = integer, nonZero = integer != 0;
            break;
        case kMtBoolean:
            integer = in[i], value = in[i], nonZero = in[i] != 0;
            break;
        default: { // colour float, float
            float f;
            std::memcpy(&f, in + 4 * i, 4);
            value = f, nonZero = f != 0.0f;
            if (sourceKind == kMtColorFloat)
                integer = Saturate((double(f) * 4294967295.0 - 1.0) * 0.5);
            else
                integer = Saturate(f >= 0 ? double(f) + 0.5 : double(f) - 0.5);
            break;
        }
        }
        switch (destinationKind) {
        case kMtFloat: {
            const float f = float(value);
            std::memcpy(out + 4 * i, &f, 4);
            break;
        }
        case kMtDouble:
            std::memcpy(out + 8 * i, &value, 8);
            break;
        case kMtInteger:
            std::memcpy(out + 4 * i, &integer, 4);
            break;
        default:
            out[i] = nonZero;
            break;
        }
    }
}

bool __mtGetShadowState(const __MtQueue *q, uint32_t pname, void *params, uint32_t kind)
{
    // Which of the five answers a pname of the looked-up range has (0: none).
    static constexpr uint32_t kFirst = 0x0B50, kLast = 0x0C23;
    static constexpr auto kAnswer = [] {
        struct Table {
            uint8_t answer[kLast - kFirst + 1] = {};
        } t;
        t.answer[GL_LIGHTING - kFirst] = 1;
        t.answer[GL_VIEWPORT - kFirst] = 2;
        t.answer[GL_SCISSOR_BOX - kFirst] = 3;
        t.answer[GL_COLOR_CLEAR_VALUE - kFirst] = 4;
        t.answer[GL_COLOR_WRITEMASK - kFirst] = 5;
        return t;
    }();
    if (pname < kFirst || pname > kLast || !params)
        return false;
    switch (kAnswer.answer[pname - kFirst]) {
    case 1:
        if (q->shadowUnknown & kMtShadowLighting)
            return false;
        __mtConvertValues(params, 1, &q->lightingEnabled, kind, kMtBoolean);
        return true;
    case 2:
        if (q->shadowUnknown & kMtShadowViewport)
            return false;
        __mtConvertValues(params, 4, q->viewport, kind, kMtInteger);
        return true;
    case 3:
        if (q->shadowUnknown & kMtShadowScissorBox)
            return false;
        __mtConvertValues(params, 4, q->scissorBox, kind, kMtInteger);
        return true;
    case 4: {
        if (q->framebufferBinding != 0 ||
            (q->shadowUnknown & (kMtShadowClearColor | kMtShadowClamp | kMtShadowFramebuffer)))
            return false;
        float c[4];
        std::memcpy(c, q->clearColor, sizeof c);
        const bool clamp = q->clampFragmentColor == GL_TRUE ||
                           (q->clampFragmentColor == GL_FIXED_ONLY && q->drawableIsFloat == 0);
        if (clamp)
            for (float &v : c)
                v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
        __mtConvertValues(params, 4, c, kind, kMtColorFloat);
        return true;
    }
    case 5:
        if (q->shadowUnknown & kMtShadowWriteMask)
            return false;
        __mtConvertValues(params, 4, q->colorWriteMask[0], kind, kMtBoolean);
        return true;
    default:
        return false;
    }
}

// The answered stubs' writer: the call's result, answered from the shadows
// or by the GL after the queue drained (or at once without a running queue).
extern "C" __attribute__((visibility("hidden"))) uint32_t __mtAnswerCall(uint32_t slot, const uint8_t *args)
{
    __MtQueue *q = __mtCurrentQueue();
    const uint32_t a0 = ArgWord(args, 0);
    void *a1 = reinterpret_cast<void *>(uintptr_t(ArgWord(args, 1)));
    switch (slot) {
    case kGlSlotGetString: {
        int cached = -1;
        switch (a0) {
        case GL_VENDOR:
            cached = 0;
            break;
        case GL_VERSION:
            cached = 1;
            break;
        case GL_RENDERER:
            cached = 2;
            break;
        case GL_EXTENSIONS:
            cached = 3;
            break;
        default:
            break;
        }
        if (q && cached >= 0 && q->cachedString[cached]) {
            q->shadowAnswers++;
            return uint32_t(uintptr_t(q->cachedString[cached]));
        }
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        const uint8_t *text = GlEntry<const uint8_t *(WINAPI *)(uint32_t)>(slot)(a0);
        if (q && cached >= 0)
            q->cachedString[cached] = reinterpret_cast<const char *>(text);
        return uint32_t(uintptr_t(text));
    }
    case kGlSlotIsEnabled: {
        if (q && (a0 == GL_FOG || a0 == GL_DITHER || a0 == GL_SCISSOR_TEST)) {
            uint32_t bit = 0;
            const uint8_t *byte = CapabilityByte(q, a0, &bit);
            if (!(q->shadowUnknown & bit)) {
                q->shadowAnswers++;
                return *byte;
            }
        }
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        return GlEntry<uint8_t(WINAPI *)(uint32_t)>(slot)(a0);
    }
    case kGlSlotGetFloatv:
    case kGlSlotGetIntegerv:
    case kGlSlotGetBooleanv: {
        const uint32_t kind = slot == kGlSlotGetFloatv ? kMtFloat : slot == kGlSlotGetIntegerv ? kMtInteger : kMtBoolean;
        if (q && __mtGetShadowState(q, a0, a1, kind)) {
            q->shadowAnswers++;
            return 0;
        }
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        GlEntry<void(WINAPI *)(uint32_t, void *)>(slot)(a0, a1);
        return 0;
    }
    case kGlSlotDeleteFramebuffers: {
        // The binding is forgotten when one of the deleted names is it.
        const int32_t n = int32_t(a0);
        const auto *names = static_cast<const uint32_t *>(a1);
        if (q && names && q->framebufferBinding != 0)
            for (int32_t i = 0; i < n; i++)
                if (names[i] == q->framebufferBinding) {
                    q->framebufferBinding = 0;
                    break;
                }
        // The names copied out of line; a call the GL refuses runs on the client.
        if (q && n >= 0 && (n == 0 || names)) {
            __mtCopyCall(q, slot, args);
            return 0;
        }
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        GlEntry<void(WINAPI *)(int32_t, const uint32_t *)>(slot)(n, names);
        return 0;
    }
    default:
        return __mtNamesAnswer(q, slot, args);
    }
}
