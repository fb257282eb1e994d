#pragma once
// The selection and feedback buffers of a context: the application's select
// buffer with the pending hit and the name stack, the feedback buffer with
// its write cursor, and the writers the software renderers call.
#include <cstdint>

struct __GlContext;

struct __GlSelectState {
    uint8_t hitPending; // a primitive was hit since the last hit record
    uint8_t overflow;   // the buffer overflowed (or the name stack did)
    uint32_t *nameStack, *nameTop;
    uint32_t nameCapacity;
    uint32_t hitCount; // records written, also those that did not fit
    float minZ, maxZ;  // window z range of the pending hit
    uint32_t writeIndex, size;
    uint32_t *buffer;
};

struct __GlFeedbackState {
    uint8_t overflow;
    uint32_t type; // GL_2D .. GL_4D_COLOR_TEXTURE
    float *buffer, *cursor;
    uint32_t size; // in values
};

// The name stack, allocated for the limits' depth; false when out of memory.
bool __glInitSelectState(__GlContext *gc);
void __glFreeSelectState(__GlContext *gc);

// Marks the current names as hit and widens the pending hit's z range.
void __glRecordSelectHit(__GlContext *gc, float z);
// Writes the pending hit record (as much of it as fits) and starts a new one.
void __glWriteSelectHit(__GlContext *gc);
// Appends one value to the feedback buffer under the overflow rule.
void __glFeedbackWrite(__GlContext *gc, float value);

// glRenderMode's part: the count of the mode being left (values written or
// hit records, -1 after an overflow; a pending hit is written first),
// whether a mode has its buffer, and the reset of the mode entered.
int32_t __glLeaveRenderMode(__GlContext *gc);
bool __glRenderModeHasBuffer(const __GlContext *gc, uint32_t mode);
void __glEnterRenderMode(__GlContext *gc, uint32_t mode);
