#pragma once
// Transform feedback on the hardware: the declaration from the current
// program's varyings (only the components the vertex stage writes take
// room), the targets from the GL bindings, the draws' stream-output
// registers, the filled sizes carried from one draw to the next through a
// small counter allocation per target, and the suspension around internal
// passes.
#include <cstdint>

#include "hw/streamout/capture.h"

struct __GlContext;
struct __GlHwContext;
struct __GlHwBuffer;
struct __GlXfbBinding;
struct ScOutputDeclBlock;

inline constexpr uint32_t kGlHwXfbTargets = 4;
// Bytes of a target's counter allocation, the filled size's place in it
// and the word that stays 0 (what the filled sizes start from at begin).
inline constexpr uint32_t kGlHwXfbCounterBytes = 96;
inline constexpr uint32_t kGlHwXfbCounterFilled = 36, kGlHwXfbCounterZero = 92;

// One varying of the program's list: the output semantic and index the
// stage declares it with, and the components its type has.
struct __GlHwXfbVarying {
    uint32_t semantic, index, components;
};

// A declaration: entries over the engine's output registers, each target's
// stride, the stride word (separate: 5 bits a buffer, buffer i at bit 5i;
// interleaved: the total) and the single-buffer flag.
struct __GlHwXfbDeclaration {
    __GlHwStreamOutEntry entries[32];
    uint32_t entryCount;
    uint32_t strides[kGlHwXfbTargets];
    uint32_t strideWord;
    uint8_t singleBuffer;
    uint32_t bufferCount; // separate: the varying count; interleaved: 1
};

// The declaration of 'count' varyings over the vertex stage's output block
// (the output declared with each varying's semantic, the components it
// writes and the registers and lanes they are in);
// false when it cannot be said (more than four separate buffers, 32
// entries, or a component outside registers 0 to 7).
bool __glHwXfbDeclare(const ScOutputDeclBlock *outputs, const __GlHwXfbVarying *varyings, uint32_t count,
                      bool separate, __GlHwXfbDeclaration *out);

// A target from a GL binding: none without a buffer with storage or when
// the buffer is shorter than the offset; else the bound range, or what the
// buffer holds from the offset when the binding takes the rest or runs
// past its end, in whole words.
struct __GlHwXfbTarget {
    __GlHwBuffer *buffer;
    uint32_t offset, size;
};
__GlHwXfbTarget __glHwXfbTargetOf(const __GlXfbBinding &binding);

struct __GlHwXfbState {
    __GlHwXfbDeclaration declaration;
    __GlHwXfbTarget targets[kGlHwXfbTargets];
    __GlHwBuffer *counters[kGlHwXfbTargets];
    uint8_t active;        // the draws write through stream output
    uint8_t suspended;     // an internal pass holds the unit
    uint8_t countersValid; // the counters hold the filled sizes of the last draw
    uint8_t dirty;         // the next draw state writes the registers
    uint8_t discardOn;     // the draw's state switched the rasterizer discard on
};

// Procedure slots 202 to 205.
uintptr_t __glHwBeginTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glHwEndTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glHwSuspendTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glHwResumeTransformFeedback(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
void __glHwInstallTransformFeedbackProcs(__GlContext *gc);

// The draws write through stream output (active and not suspended).
bool __glHwTransformFeedbackActive(const __GlHwContext *hw);
// From the draw-state validation: the declaration, the targets with their
// references and each target's filled size loaded from its counter.
void __glHwEmitTransformFeedbackState(__GlContext *gc, __GlHwContext *hw);
uint32_t __glHwTransformFeedbackStateWords();
// After a hardware draw: the rasterizer discard its state switched on goes
// off again at once (between draws it is off, so no internal pass loses its
// pixels to it).
void __glHwRasterizerDiscardOff(__GlHwContext *hw);
// After a draw that wrote through stream output: each target's filled size
// stored into its counter.
void __glHwSaveStreamOutCounters(__GlContext *gc, __GlHwContext *hw);
// At the context's destruction.
void __glHwTermTransformFeedback(__GlHwContext *hw);
// The last primitive-counting query ended: without transform feedback the
// unit goes off at once (the draws meanwhile kept it on for the counts).
void __glHwQueryStreamOutEnd(__GlHwContext *hw, __GlContext *gc);
