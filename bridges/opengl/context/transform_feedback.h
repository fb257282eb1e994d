#pragma once
// Transform feedback on the API side: the four binding points with their
// buffer ranges, and the capture bracket. The back end captures into the
// bound ranges from these records.
#include <cstdint>

struct __GlContext;
struct __GlBufferObject;
struct __GlEntryTable;

inline constexpr uint32_t kGlXfbBindings = 4;

struct __GlXfbBinding {
    __GlBufferObject *object; // null when none
    uint32_t name;
    uint32_t offset; // bytes
    int32_t size;    // bytes; -1 the rest of the buffer from the offset
};

struct __GlXfbState {
    __GlXfbBinding xfbBindings[kGlXfbBindings];
    uint32_t xfbPrimitiveMode; // GL_POINTS, GL_LINES or GL_TRIANGLES while capturing
    uint8_t xfbActive;
};

// Records binding index (below 4) over the buffer name: the object, the
// name, the offset and the size clamped to the object's bytes after the
// offset (never below 0; a given -1 stays the rest of the buffer); 0 without
// an object.
void __glBindTransformFeedbackBuffer(__GlContext *gc, uint32_t index, uint32_t name, uint32_t offset,
                                     int32_t size);

const __GlEntryTable &__glTransformFeedbackEntries();
