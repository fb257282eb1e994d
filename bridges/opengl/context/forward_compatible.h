#pragma once
// Forward-compatible 3.0 and 3.1 contexts refuse what those versions
// deprecate by table entries, not by tests in the ordinary entry points.
// Deprecated calls get an entry that records GL_INVALID_OPERATION; a few
// calls that stay legal but lose arguments get a wrapper that refuses those
// arguments and otherwise calls the context's inner entry for its slot.
//
// Code that puts a new entry into a wrapped slot (the array path's
// re-selection, the specialised array routines) goes through
// __glReplaceEntry, so that in a forward-compatible context the wrapper
// stays in the table and its test still runs first on every call.
#include <cstdint>

#include "context/dispatch.h"

struct __GlContext;

// The wrapped slots: the binds, the draws, glVertexAttribPointer, glEnable
// and glDisable.
// clang-format off
inline constexpr uint16_t kGlFcWrappedSlots[] = {
    kGlSlotBindBuffer,      kGlSlotBindBufferRange,        kGlSlotBindBufferBase,     kGlSlotBindBufferOffsetEXT,
    kGlSlotBindTexture,     kGlSlotBindProgramARB,         kGlSlotBindFramebuffer,    kGlSlotBindRenderbuffer,
    kGlSlotBindVertexArray, kGlSlotDrawArrays,             kGlSlotDrawArraysInstancedARB, kGlSlotDrawElements,
    kGlSlotDrawElementsInstancedARB, kGlSlotDrawRangeElements, kGlSlotVertexAttribPointer, kGlSlotEnable,
    kGlSlotDisable,
};
// clang-format on
inline constexpr uint32_t kGlFcWrappedCount = sizeof kGlFcWrappedSlots / sizeof kGlFcWrappedSlots[0];

// The inner-entry index of a wrapped slot, or -1.
constexpr int32_t __glFcWrappedIndex(uint32_t slot)
{
    for (uint32_t i = 0; i < kGlFcWrappedCount; i++)
        if (kGlFcWrappedSlots[i] == slot)
            return int32_t(i);
    return -1;
}

// The deprecated slots (327, in slot order).
extern const uint16_t kGlFcDeprecatedSlots[327];

// Installs the forward-compatible entries into a table of the context: the
// refusing entries, and the wrappers, whose inner entries take what the
// table held in their slots.
void __glFillForwardCompatibleTable(__GlContext *gc, __GlDispatchTable *table);
// Puts an entry into a slot of table A; in a forward-compatible context a
// wrapped slot keeps its wrapper and the entry becomes the wrapper's inner
// entry.
void __glReplaceEntry(__GlContext *gc, uint32_t slot, __GlProc entry);

// What the vertex-pointer wrapper tests: the buffer name bound to
// GL_ARRAY_BUFFER (0, the creation default, until buffer bindings exist).
uint32_t __glBoundArrayBuffer(const __GlContext *gc);
