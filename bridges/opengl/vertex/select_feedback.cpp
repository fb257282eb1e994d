// The selection hit records and the feedback writer: hits widen a pending
// depth range that is written, with the name stack, when the names change
// or the render mode is left; every word goes in only while it fits, and
// the first that does not sets the overflow flag.
#include <cmath>

#include "context/context.h"
#include "context/entries.h"
#include "vertex/select_feedback.h"

namespace
{

// Window z in [0, 1] as the unsigned depth of a hit record: scaled, rounded
// as the processor rounds, low 32 bits kept.
uint32_t SelectScaledZ(float z)
{
    // A z of 0.5 gives 2147483648, or 0x80000000.
    const double scaled = double(z) * 4294967295.0 + 0.5;
    // Only NaN differs from itself. The bounds lie just inside the signed 64-bit range, beyond
    // which llrint has no defined result.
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
    // A context that reports no limit gets 64 names.
    s.nameCapacity = gc->limits.maxNameStackDepth ? gc->limits.maxNameStackDepth : 64;
    s.nameStack = static_cast<uint32_t *>(gc->os.allocateArray(gc, s.nameCapacity, sizeof(uint32_t)));
    s.nameTop = s.nameStack;
    gc->feedback = __GlFeedbackState{};
    gc->feedback.type = 0x600; // GL_2D
    // After a failed allocation both stack pointers are null: the depth reads as 0 and PushName
    // refuses every name.
    return s.nameStack != nullptr;
}

void __glFreeSelectState(__GlContext *gc)
{
    __GlSelectState &s = gc->select;
    if (s.nameStack)
        gc->os.free(gc, s.nameStack);
    // Cleared so that a second call frees nothing and a late hit record counts no names.
    s.nameStack = s.nameTop = nullptr;
}

void __glRecordSelectHit(__GlContext *gc, float z)
{
    __GlSelectState &s = gc->select;
    s.hitPending = 1;
    // The range starts inverted, minimum 1 and maximum 0, so the first hit sets both ends: 0.3 and
    // then 0.7 leave 0.3 to 0.7. A NaN depth leaves the range as it was, since fmin and fmax
    // return the other operand.
    s.minZ = std::fmin(s.minZ, z);
    s.maxZ = std::fmax(s.maxZ, z);
}

// A record is the name count, the lowest and highest depth, then the names from the bottom of the
// stack: five words for two names.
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
    // Stops at the first word that does not fit and keeps those before it. With four words left
    // and two names, the count, both depths and the first name are stored.
    if (put(names) && put(SelectScaledZ(s.minZ)) && put(SelectScaledZ(s.maxZ)))
        for (uint32_t i = 0; i < names && put(s.nameStack[i]); i++) {
        }
    // Counted even if the record was cut short; the overflow flag then makes __glLeaveRenderMode
    // return -1 in place of the count.
    s.hitCount++;
    s.maxZ = 0.0f;
    s.hitPending = 0;
    s.minZ = 1.0f;
}

void __glFeedbackWrite(__GlContext *gc, float value)
{
    __GlFeedbackState &f = gc->feedback;
    // Overflow is sticky: nothing more is written until FeedbackBuffer or __glEnterRenderMode
    // clears it. Filling the buffer exactly does not set it.
    if (f.overflow)
        return;
    if (!f.buffer || f.cursor >= f.buffer + f.size) {
        f.overflow = 1;
        return;
    }
    *f.cursor++ = value;
}

// The application's entry points: the select buffer and the name stack,
// the feedback buffer and its pass-through token.
namespace gl_select_feedback
{

constexpr uint32_t kInvalidEnum = 0x500, kInvalidValue = 0x501, kInvalidOperation = 0x502;
constexpr uint32_t kStackOverflow = 0x503, kStackUnderflow = 0x504;
constexpr uint32_t kFeedback = 0x1C01, kSelect = 0x1C02;

// Inside glBegin/glEnd every entry refuses; otherwise pending vertex work
// is closed first.
__GlContext *Enter()
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return nullptr;
    __glFlushVertexWork(gc);
    return gc;
}

// Writes the pending hit, if any, before the names change.
void FlushHit(__GlContext *gc)
{
    // Without this test every change of names would write a record, hit or not.
    if (gc->select.hitPending)
        __glWriteSelectHit(gc);
}

void WINAPI SelectBuffer(int32_t size, uint32_t *buffer)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (size < 0) {
        __glSetError(kInvalidValue);
        return;
    }
    // The buffer cannot be exchanged while selection is writing to it. The write index and hit
    // count are reset on entering the mode, not here.
    if (gc->renderMode == kSelect) {
        __glSetError(kInvalidOperation);
        return;
    }
    __glFlushVertexWork(gc);
    __GlSelectState &s = gc->select;
    s.maxZ = 0.0f;
    s.overflow = 0;
    s.buffer = buffer;
    s.size = uint32_t(size);
    s.hitPending = 0;
    s.minZ = 1.0f;
}

void WINAPI InitNames()
{
    __GlContext *gc = Enter();
    // Outside selection the name calls do nothing and raise no error.
    if (!gc || gc->renderMode != kSelect)
        return;
    // Must come before the stack is emptied, as the record takes the names that were current when
    // the hit happened.
    FlushHit(gc);
    __GlSelectState &s = gc->select;
    s.nameTop = s.nameStack;
    s.maxZ = 0.0f;
    s.hitPending = 0;
    s.minZ = 1.0f;
}

void WINAPI LoadName(uint32_t name)
{
    __GlContext *gc = Enter();
    if (!gc || gc->renderMode != kSelect)
        return;
    __GlSelectState &s = gc->select;
    // Checked before FlushHit, so a refused call leaves the pending hit and its range as they are.
    if (s.nameTop == s.nameStack) {
        __glSetError(kInvalidOperation);
        return;
    }
    FlushHit(gc);
    s.nameTop[-1] = name;
}

void WINAPI PushName(uint32_t name)
{
    __GlContext *gc = Enter();
    if (!gc || gc->renderMode != kSelect)
        return;
    __GlSelectState &s = gc->select;
    // A full stack also sets the overflow flag, so leaving selection returns -1 even if every
    // record fitted.
    if (!s.nameStack || uint32_t(s.nameTop - s.nameStack) >= s.nameCapacity) {
        s.overflow = 1;
        __glSetError(kStackOverflow);
        return;
    }
    FlushHit(gc);
    *s.nameTop++ = name;
}

void WINAPI PopName()
{
    __GlContext *gc = Enter();
    if (!gc || gc->renderMode != kSelect)
        return;
    __GlSelectState &s = gc->select;
    // Keeps nameTop from dropping below the base, which would make the unsigned depth huge.
    if (s.nameTop == s.nameStack) {
        __glSetError(kStackUnderflow);
        return;
    }
    FlushHit(gc);
    s.nameTop--;
}

void WINAPI FeedbackBuffer(int32_t size, uint32_t type, float *buffer)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The five feedback types, GL_2D (0x600) to GL_4D_COLOR_TEXTURE (0x604), are consecutive.
    if (type < 0x600 || type > 0x604) {
        __glSetError(kInvalidEnum);
        return;
    }
    if (size < 0) {
        __glSetError(kInvalidValue);
        return;
    }
    if (gc->renderMode == kFeedback) {
        __glSetError(kInvalidOperation);
        return;
    }
    __glFlushVertexWork(gc);
    __GlFeedbackState &f = gc->feedback;
    f.size = uint32_t(size);
    f.type = type;
    f.buffer = f.cursor = buffer;
    f.overflow = 0;
    // gl_input_mask::Compute reads this copy, not feedback.type, so the two must be set together.
    gc->batch.inputs.feedbackType = type; // the colour the vertices must carry
}

void WINAPI PassThrough(float token)
{
    __GlContext *gc = Enter();
    if (!gc || gc->renderMode != kFeedback || gc->feedback.overflow)
        return;
    // Two separate writes: with room for one value the token is stored and the second write sets
    // the overflow flag.
    __glFeedbackWrite(gc, 1792.0f); // GL_PASS_THROUGH_TOKEN
    __glFeedbackWrite(gc, token);
}

} // namespace gl_select_feedback

// Must run while renderMode still holds the mode being left. Feedback returns the number of floats
// written, selection the number of hits.
int32_t __glLeaveRenderMode(__GlContext *gc)
{
    if (gc->renderMode == gl_select_feedback::kFeedback) {
        const __GlFeedbackState &f = gc->feedback;
        return f.overflow ? -1 : int32_t(f.cursor - f.buffer);
    }
    if (gc->renderMode == gl_select_feedback::kSelect) {
        // Before the overflow test, since writing the last record can itself overflow and also
        // adds to the count.
        gl_select_feedback::FlushHit(gc);
        const __GlSelectState &s = gc->select;
        return s.overflow ? -1 : int32_t(s.hitCount);
    }
    return 0;
}

// Feedback and selection need a buffer set beforehand; any other mode passes.
bool __glRenderModeHasBuffer(const __GlContext *gc, uint32_t mode)
{
    if (mode == gl_select_feedback::kFeedback)
        return gc->feedback.buffer != nullptr;
    if (mode == gl_select_feedback::kSelect)
        return gc->select.buffer != nullptr;
    return true;
}

// Starts the mode at the beginning of its buffer, so a second pass overwrites the results of the
// first.
void __glEnterRenderMode(__GlContext *gc, uint32_t mode)
{
    if (mode == gl_select_feedback::kFeedback) {
        gc->feedback.cursor = gc->feedback.buffer;
        gc->feedback.overflow = 0;
    } else if (mode == gl_select_feedback::kSelect) {
        __GlSelectState &s = gc->select;
        s.hitCount = 0;
        s.overflow = 0;
        s.hitPending = 0;
        s.minZ = 1.0f;
        s.maxZ = 0.0f;
        s.writeIndex = 0;
    }
}

const __GlEntryTable &__glSelectFeedbackEntries()
{
    using namespace gl_select_feedback;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(SelectBuffer, SelectBuffer), GL_ENTRY(InitNames, InitNames),
        GL_ENTRY(LoadName, LoadName),         GL_ENTRY(PushName, PushName),
        GL_ENTRY(PopName, PopName),           GL_ENTRY(FeedbackBuffer, FeedbackBuffer),
        GL_ENTRY(PassThrough, PassThrough),
    };
    return __glEntryTableOf("select and feedback", rows);
}
