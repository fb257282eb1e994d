// The entries of forward-compatible 3.0 and 3.1 contexts: every deprecated
// entry point answers GL_INVALID_OPERATION (one entry per argument size),
// and the draws, glEnable and glDisable refuse their deprecated arguments
// before they call the ordinary entry point. The bind and vertex-pointer
// filters need the buffer, texture, program, framebuffer and vertex-array
// state, which is not built yet: they are named placeholders that hand the
// call to the ordinary entry point.
#include <utility>

#include "context/context.h"

namespace
{

const uint16_t kFcDeprecatedSlots[327] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82,
    83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107,
    108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
    151, 153, 154, 155, 156, 159, 160, 161, 162, 163, 164, 165, 166, 167, 169, 170, 171, 172, 175, 188, 189,
    190, 191, 192, 193, 195, 196, 197, 198, 200, 201, 204, 213, 218, 219, 220, 221, 222, 223, 224, 225, 226,
    227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 246, 247, 248, 257, 264, 265, 266,
    267, 268, 269, 270, 274, 278, 279, 280, 287, 289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300,
    301, 302, 303, 304, 308, 309, 312, 313, 314, 315, 316, 318, 320, 321, 322, 331, 334, 335, 375, 376, 377,
    378, 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391, 392, 393, 394, 395, 396, 397, 398,
    399, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 421, 422, 423, 424, 425, 432, 433, 434,
    435, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445, 446, 447, 448, 449, 450, 451, 452, 453, 454, 455,
    456, 457, 458, 459, 460, 461, 462, 463, 464,
};

template <uint32_t N> struct FcArgs {
    uint32_t w[N];
};

template <uint32_t Bytes> struct FcRefused {
    static uint32_t WINAPI Call(FcArgs<Bytes / 4>)
    {
        __glSetError(GL_INVALID_OPERATION);
        return 0; // nothing, 0 or GL_FALSE
    }
};
template <> struct FcRefused<0> {
    static uint32_t WINAPI Call()
    {
        __glSetError(GL_INVALID_OPERATION);
        return 0;
    }
};

template <typename F> __GlProc FcProc(F *f)
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
}

template <size_t... I> const __GlProc *FcRefusedTable(std::index_sequence<I...>)
{
    static const __GlProc table[] = {FcProc(&FcRefused<uint32_t(I * 4)>::Call)...};
    return table;
}

bool FcRefuseInBegin()
{
    const __GlContext *gc = __glCurrentContext();
    if (gc && gc->beginState == kGlInBegin) {
        __glSetError(GL_INVALID_OPERATION);
        return true;
    }
    return false;
}

constexpr uint32_t kDeprecatedCaps[] = {0x0B10, 0x0B24, 0x0B42, 0x0B50, 0x0B57, 0x0B60, 0x0BA1, 0x0BC0,
                                        0x0C60, 0x0C61, 0x0C62, 0x0C63, 0x0D80, 0x0DE0, 0x0DE1, 0x4000,
                                        0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x803A,
                                        0x806F, 0x8458, 0x8643, 0x8861, 0x8C18, 0x8C1A};

enum FcFilter { kFcDraw, kFcCapability, kFcNotBuilt };

template <uint32_t Slot, uint32_t Bytes, FcFilter F> struct FcWrapper {
    static uint32_t WINAPI Call(FcArgs<Bytes / 4> args)
    {
        if (F != kFcCapability && FcRefuseInBegin())
            return 0;
        if (F == kFcDraw && (args.w[0] == 7 || args.w[0] == 8 || args.w[0] == 9)) { // quads, quad strips, polygons
            __glSetError(GL_INVALID_OPERATION);
            return 0;
        }
        if (F == kFcCapability)
            for (uint32_t cap : kDeprecatedCaps)
                if (args.w[0] == cap) {
                    __glSetError(GL_INVALID_OPERATION);
                    return 0;
                }
        if (F == kFcNotBuilt)
            WGL_NOT_BUILT("the forward-compatible name filters");
        auto ordinary = reinterpret_cast<uint32_t(WINAPI *)(FcArgs<Bytes / 4>)>(__glMainTemplate().entries[Slot]);
        return ordinary(args);
    }
};

template <uint32_t Slot, FcFilter F> __GlProc FcWrap()
{
    return FcProc(&FcWrapper<Slot, kGlSlotArgBytes[Slot], F>::Call);
}

} // namespace

void __glFillForwardCompatibleTable(__GlDispatchTable *table)
{
    const __GlProc *refused = FcRefusedTable(std::make_index_sequence<15>());
    for (uint16_t slot : kFcDeprecatedSlots)
        table->entries[slot] = refused[kGlSlotArgBytes[slot] / 4];
    table->entries[kGlSlotDrawArrays] = FcWrap<kGlSlotDrawArrays, kFcDraw>();
    table->entries[kGlSlotDrawArraysInstancedARB] = FcWrap<kGlSlotDrawArraysInstancedARB, kFcDraw>();
    table->entries[kGlSlotDrawElements] = FcWrap<kGlSlotDrawElements, kFcDraw>();
    table->entries[kGlSlotDrawElementsInstancedARB] = FcWrap<kGlSlotDrawElementsInstancedARB, kFcDraw>();
    table->entries[kGlSlotDrawRangeElements] = FcWrap<kGlSlotDrawRangeElements, kFcDraw>();
    table->entries[kGlSlotEnable] = FcWrap<kGlSlotEnable, kFcCapability>();
    table->entries[kGlSlotDisable] = FcWrap<kGlSlotDisable, kFcCapability>();
    table->entries[kGlSlotBindBuffer] = FcWrap<kGlSlotBindBuffer, kFcNotBuilt>();
    table->entries[kGlSlotBindBufferRange] = FcWrap<kGlSlotBindBufferRange, kFcNotBuilt>();
    table->entries[kGlSlotBindBufferBase] = FcWrap<kGlSlotBindBufferBase, kFcNotBuilt>();
    table->entries[kGlSlotBindBufferOffsetEXT] = FcWrap<kGlSlotBindBufferOffsetEXT, kFcNotBuilt>();
    table->entries[kGlSlotBindTexture] = FcWrap<kGlSlotBindTexture, kFcNotBuilt>();
    table->entries[kGlSlotBindProgramARB] = FcWrap<kGlSlotBindProgramARB, kFcNotBuilt>();
    table->entries[kGlSlotBindFramebuffer] = FcWrap<kGlSlotBindFramebuffer, kFcNotBuilt>();
    table->entries[kGlSlotBindRenderbuffer] = FcWrap<kGlSlotBindRenderbuffer, kFcNotBuilt>();
    table->entries[kGlSlotBindVertexArray] = FcWrap<kGlSlotBindVertexArray, kFcNotBuilt>();
    table->entries[kGlSlotVertexAttribPointer] = FcWrap<kGlSlotVertexAttribPointer, kFcNotBuilt>();
}
