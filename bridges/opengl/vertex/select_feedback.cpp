// The selection hit records and the feedback writer: hits widen a pending
// depth range that is written, with the name stack, when the names change
// or the render mode is left; every word goes in only while it fits, and
// the first that does not sets the overflow flag.
#include <cmath>

#include "context/context.h"
#include "vertex/select_feedback.h"

namespace
{

// Window z in [0, 1] as the unsigned depth of a hit record: scaled, rounded
// as the processor rounds, low 32 bits kept.
uint32_t SelectScaledZ(float z)
{
    const double scaled = double(z) * 4294967295.0 + 0.5;
    if (!(scaled == scaled) || scaled >= 9.2e18 || scaled <= -9.2e18)
        return 0;
    return uint32_t(uint64_t(std::llrint(scaled)));
}

} // namespace

bool __glInitSelectState(__GlContext *gc)
{
    __GlSelectState &s = gc->select;
    s = __GlSelectState{};
    s.minZ = 1.0f;
    s.nameCapacity = gc->limits.maxNameStackDepth ? gc->limits.maxNameStackDepth : 64;
    s.nameStack = static_cast<uint32_t *>(gc->os.allocateArray(gc, s.nameCapacity, sizeof(uint32_t)));
    s.nameTop = s.nameStack;
    gc->feedback = __GlFeedbackState{};
    gc->feedback.type = 0x600; // GL_2D
    return s.nameStack != nullptr;
}

void __glFreeSelectState(__GlContext *gc)
{
    __GlSelectState &s = gc->select;
    if (s.nameStack)
        gc->os.free(gc, s.nameStack);
    s.nameStack = s.nameTop = nullptr;
}

void __glRecordSelectHit(__GlContext *gc, float z)
{
    __GlSelectState &s = gc->select;
    s.hitPending = 1;
    s.minZ = std::fmin(s.minZ, z);
    s.maxZ = std::fmax(s.maxZ, z);
}

void __glWriteSelectHit(__GlContext *gc)
{
    __GlSelectState &s = gc->select;
    const uint32_t names = s.nameStack ? uint32_t(s.nameTop - s.nameStack) : 0;
    auto put = [&s](uint32_t word) {
        if (!s.buffer || s.writeIndex >= s.size) {
            s.overflow = 1;
            return false;
        }
        s.buffer[s.writeIndex++] = word;
        return true;
    };
    if (put(names) && put(SelectScaledZ(s.minZ)) && put(SelectScaledZ(s.maxZ)))
        for (uint32_t i = 0; i < names && put(s.nameStack[i]); i++) {
        }
    s.hitCount++;
    s.maxZ = 0.0f;
    s.hitPending = 0;
    s.minZ = 1.0f;
}

void __glFeedbackWrite(__GlContext *gc, float value)
{
    __GlFeedbackState &f = gc->feedback;
    if (f.overflow)
        return;
    if (!f.buffer || f.cursor >= f.buffer + f.size) {
        f.overflow = 1;
        return;
    }
    *f.cursor++ = value;
}
