// The pass-through vertex shaders of already transformed vertices: position
// and up to two texture coordinates, or every attribute.
#include "hw/shaders/ffvs.h"

using namespace glsh;

namespace
{

// The input slot each input register of the every-attribute shader reads.
constexpr uint32_t kPassAllSlots[15] = {kFfSlotPosition, kFfSlotPassPointSize, kFfSlotColor, kFfSlotSecondary,
                                        kFfSlotColor2,   kFfSlotColor3,        8,            9,
                                        10,              11,                   12,           13,
                                        14,              15,                   kFfSlotFog};

void PassDeclare(TokenWriter &w, uint32_t usage, uint32_t index, uint32_t reg, uint32_t mask = kMaskAll)
{
    w.OpWords(kOpDcl, 0x80000000u | usage | index << 16, {Dst(kRegInput, reg, mask)});
}

void PassMove(TokenWriter &w, uint32_t dst, uint32_t input)
{
    w.Op(kOpMov, Operand{dst}, Operand{Src(kRegInput, input)});
}

} // namespace

void __glHwGenPassThroughVs(__GlFfVsCacheEntry *entry, __GlFfVsState *state, TokenWriter *writer, uint32_t *bytes)
{
    TokenWriter &w = *writer;
    const uint32_t key = state->passThroughKey;
    for (uint32_t &slot : entry->inputMap)
        slot = 0xFFFFFFFFu;
    state->texCoordSizes = 0;
    w.Put(kVsVersion20);
    const uint32_t position = Dst(kRegRastOut, kRastPosition);
    if (key & 1) {
        PassDeclare(w, kUsagePosition, 0, 0);
        PassDeclare(w, kUsageTexCoord, 0, 1);
        PassDeclare(w, kUsageTexCoord, 1, 2);
        PassMove(w, position, 0);
        PassMove(w, Dst(kRegTexCrdOut, 0, kMaskXY), 1);
        PassMove(w, Dst(kRegTexCrdOut, 1, kMaskXY), 2);
        entry->inputMap[kFfSlotPosition] = 0;
        entry->inputMap[kFfSlotTexCoord0] = 1;
        entry->inputMap[kFfSlotTexCoord0 + 1] = 2;
        state->texCoordSizes = 2 | 2 << 3;
    } else if ((key >> 1 & 3) == 1) {
        PassDeclare(w, kUsagePosition, 0, 0);
        PassDeclare(w, kUsageTexCoord, 0, 1);
        PassMove(w, position, 0);
        PassMove(w, Dst(kRegTexCrdOut, 0, kMaskXY), 1);
        entry->inputMap[kFfSlotPosition] = 0;
        entry->inputMap[kFfSlotTexCoord0] = 1;
        state->texCoordSizes = 2;
    } else if (key >> 1 & 3) {
        // Keys 4 and 6: an empty shader.
    } else if (key & 8) {
        PassDeclare(w, kUsagePosition, 0, 0);
        PassDeclare(w, kUsagePointSize, 0, 1, kMaskX);
        for (uint32_t c = 0; c < 4; c++)
            PassDeclare(w, kUsageColor, c, 2 + c);
        for (uint32_t u = 0; u < 8; u++)
            PassDeclare(w, kUsageTexCoord, u, 6 + u);
        PassDeclare(w, kUsageFog, 0, 14);
        PassMove(w, position, 0);
        PassMove(w, Dst(kRegRastOut, kRastPointSize, kMaskX), 1);
        for (uint32_t c = 0; c < 4; c++)
            PassMove(w, Dst(kRegAttrOut, c, kMaskAll, kDstSaturate), 2 + c);
        for (uint32_t u = 0; u < 8; u++)
            PassMove(w, Dst(kRegTexCrdOut, u), 6 + u);
        PassMove(w, kVertexFogOut, 14);
        for (uint32_t i = 0; i < 15; i++)
            entry->inputMap[kPassAllSlots[i]] = i;
        state->texCoordSizes = 0x924924;
    }
    w.Put(kEndToken);
    *bytes = w.TokenCount() * 4;
}

uint32_t __glHwPassThroughInputOf(uint32_t slot)
{
    for (uint32_t i = 0; i < 15; i++)
        if (kPassAllSlots[i] == slot)
            return i;
    return 0xFFFFFFFFu;
}
