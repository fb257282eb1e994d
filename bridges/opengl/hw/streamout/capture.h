#pragma once
// The read-back of a software-route capture: the vertices the stream-output
// unit wrote (the vertex stage's used output components, packed in register
// order) converted into the software rasterizer's layout, with window
// positions, clip codes and the draw request the software device takes.
#include <cstdint>

struct __GlContext;
struct __GlSwDrawRequest;

// Software attribute slots: position, point size, four colours, fog, eight
// texture coordinates, six clip distances.
constexpr uint32_t kGlHwCaptureSlots = 21;

// The output semantic and index one used component carries.
struct __GlHwCaptureComponent {
    uint32_t semantic, index;
};

// Where each software slot lies within a captured vertex.
struct __GlHwCaptureLayout {
    uint8_t present[kGlHwCaptureSlots];
    uint32_t offset[kGlHwCaptureSlots], size[kGlHwCaptureSlots];
    uint32_t vertexSize; // bytes of one captured vertex
};

// The slot a {semantic, index} pair feeds, or -1.
int32_t __glHwCaptureSlotOf(uint32_t semantic, uint32_t index);

// The layout from the used components in captured order.
void __glHwCaptureLayoutOf(const __GlHwCaptureComponent *components, uint32_t count, __GlHwCaptureLayout *out);

// The viewport, depth range and drawable the window positions take.
struct __GlHwCaptureView {
    float x0, y0, width, height;
    float nearZ, farZ;
    uint8_t yInverted;
    float drawableHeight;
};

// The converted arrays (blocks from the context's allocation callbacks).
struct __GlHwCaptureArrays {
    uint8_t *converted;
    uint64_t convertedBytes;
    uint8_t *raw;
    uint64_t rawBytes;
    uint32_t *codes;
    uint64_t codeBytes;
    float *clip;
    uint64_t clipBytes;
    uint32_t andCode, orCode;
    uint32_t formatWord, vertexSize, vertexCount;
};

// Converts captured vertices [first, end) of 'captured' (end vertices of
// layout.vertexSize bytes) into 'arrays' and fills the draw request. False
// when the arrays cannot be had (the request then draws no vertex).
bool __glHwConvertCapture(__GlContext *gc, const __GlHwCaptureLayout &layout, const uint8_t *captured,
                          uint32_t first, uint32_t end, const __GlHwCaptureView &view,
                          __GlHwCaptureArrays *arrays, __GlSwDrawRequest *request);

// Releases the arrays' blocks.
void __glHwFreeCaptureArrays(__GlContext *gc, __GlHwCaptureArrays *arrays);

// One declaration entry: the target buffer, the vertex-stage output
// register and its component mask (bit 0 x .. bit 3 w).
struct __GlHwStreamOutEntry {
    uint32_t target, reg;
    uint8_t mask;
};

// The capture declaration from the vertex stage's output mask and each
// output's written components: one entry a present output with a written
// component, all to target 0, in register order. Returns the entry count;
// '*stride' takes 4 bytes a written component.
uint32_t __glHwCaptureDeclaration(uint32_t outputMask, const uint8_t writeMasks[32],
                                  __GlHwStreamOutEntry entries[32], uint32_t *stride);

struct __GlHwStateGroups;

// One stream-output target as the engine takes it: the first byte's GPU
// address (0: unbound) and the bytes it may take from there.
struct __GlHwStreamOutTarget {
    uint64_t address;
    uint64_t size;
};

// The declared form's registers: discard, the form word with the entry
// count, one word an entry and each target's first byte and end. Nothing is
// written, and false is returned, when the declaration or a target cannot be
// said in the engine's words (more than 32 entries, a target past 3, an
// output register past 7, a target that does not lie within 32-bit
// addresses); an empty declaration writes the form switched off.
bool __glHwPutStreamOut(__GlHwStateGroups &g, const __GlHwStreamOutEntry *entries, uint32_t count,
                        const __GlHwStreamOutTarget targets[4], bool discard);

// The vertices a software-route capture covers: an array draw without
// indices captures [first, last) (its count), any other draw vertices 0 to
// last; the read-back converts from 'start' (first for an indexed draw, else
// 0). A last below first covers nothing.
struct __GlHwCaptureRange {
    uint32_t count, start;
};
__GlHwCaptureRange __glHwCaptureRangeOf(int32_t sourceKind, bool indexed, uint32_t first, uint32_t last);

// The capture buffer's size for 'count' vertices of 'stride' bytes, worked
// out in 64 bits: false (no capture, so the software route draws no vertex)
// when it is empty or does not fit a 32-bit buffer size.
bool __glHwCaptureBytes(uint32_t count, uint32_t stride, uint32_t *bytes);

struct __GlHwContext;
struct __GlHwBuffer;

// The most used components a capture carries: the engine streams output
// registers 0 to 7.
inline constexpr uint32_t kGlHwCaptureComponents = 32;

// The context's software-route capture: the capture buffer (it only grows;
// a zero word follows the captured bytes, from which the engine's filled
// size restarts at 0), the declaration of this draw with the semantic of
// each captured component, and the converted arrays the software
// rasterizer reads.
struct __GlHwCaptureState {
    __GlHwBuffer *buffer;
    uint32_t bufferBytes; // bytes the buffer holds before its zero word
    __GlHwStreamOutEntry entries[8];
    uint32_t entryCount, stride;
    __GlHwCaptureComponent components[kGlHwCaptureComponents];
    uint32_t componentCount;
    __GlHwCaptureRange range;
    uint8_t requested; // the next draw state sets the capture up
    uint8_t bound;     // the engine holds the capture's declaration and target
    uint8_t failed;    // no capture this draw: the software route draws no vertex
    // A partially drawn batch's pass appends behind the bytes its earlier
    // passes captured (a grown buffer keeps them), into a buffer of at
    // least minimumBytes; both 0 for the software route.
    uint32_t appendOffset, minimumBytes;
    // The partially drawn batch: vertices captured by its passes, their
    // layout (that of the first pass), and the block of default values its
    // replay reads for what the capture lacks.
    uint32_t partialTotal, partialStride;
    __GlHwCaptureComponent partialComponents[kGlHwCaptureComponents];
    uint32_t partialComponentCount;
    __GlHwBuffer *replayDefaults;
    __GlHwCaptureArrays arrays;
    // The draw's indices as the CPU reads them: the client's, or a copy of
    // those in the element buffer (what lies inside it).
    const void *indexData;
    uint32_t indexCount;
    uint8_t *indexCopy;
    uint64_t indexCopyBytes;
};

// Software route, before the draw state: asks the draw-state validation to
// declare the capture of this draw's vertices (range from the draw's source).
void __glHwSetupCapture(__GlHwContext *hw, __GlContext *gc);
// From the draw-state validation, after the stages' linkage: the capture's
// declaration from the bound vertex stage's outputs, the buffer grown to
// it, and the stream-output registers with their target references (the
// rasterizer discarded). Nothing when no capture was asked for.
void __glHwEmitCaptureState(__GlContext *gc, __GlHwContext *hw);
// Dwords __glHwEmitCaptureState stages at most.
uint32_t __glHwCaptureStateWords();
// The capture draw into the span the validation left open: the range's
// vertices as a point list, each streamed out once; the span is committed.
void __glHwEmitCaptureDraw(__GlHwContext *hw);
// Software route, after the capture draw: waits for the GPU, converts the
// captured vertices and fills the context's software draw request (no
// vertices when the capture failed).
void __glHwReadBackCapture(__GlContext *gc, __GlHwContext *hw);
// The vertices a partially drawn batch captured, read back the same way.
void __glHwReadBackPartialCapture(__GlContext *gc, __GlHwContext *hw);
// After the software-route draw: the declared form off and the discard as
// GL has it, written at once.
void __glHwRestoreStreamOut(__GlHwContext *hw, __GlContext *gc);
// At the context's destruction: the buffer and the arrays.
void __glHwTermCapture(__GlHwContext *hw, __GlContext *gc);
// Slot 6: the vertices gathered since the last call (the draw's vertex
// start to its end) captured with the state now current; at glEnd (final)
// everything captured drawn as the batch's primitive.
uintptr_t __glHwDrawPartialBatch(__GlContext *gc, uintptr_t final, uintptr_t, uintptr_t);
