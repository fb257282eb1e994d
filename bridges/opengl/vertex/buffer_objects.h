#pragma once
// Buffer objects as GL sees them: the object record, the seven binding
// points of a context with their mirrors, and the hardware procedures that
// keep the storage. The back end fills procedure slots 107 to 114 and 120;
// each takes the context, the object and the two words noted below.
//
// Input policy: sizes, offsets and lengths are checked in 64 bits, so no sum
// of two application values wraps before it is compared with the buffer.
#include <cstdint>

struct __GlContext;
struct __GlHwBuffer;
struct __GlVertexArrayObject;

// The binding points, in table order.
enum : uint32_t {
    kGlBindArray = 0,
    kGlBindElementArray = 1,
    kGlBindPixelPack = 2,
    kGlBindPixelUnpack = 3,
    kGlBindUniform = 4,
    kGlBindTexture = 5,
    kGlBindTransformFeedback = 6,
    kGlBufferBindings = 7,
};
// The binding index of a target, -1 for any other target.
int32_t __glBufferBindingOfTarget(uint32_t target);

// A program binding that reads a uniform buffer (made and released by the
// program code).
struct __GlUniformBindingNode {
    __GlUniformBindingNode *next;
    uint8_t dirty;
    void (*release)(__GlContext *gc, __GlUniformBindingNode *node);
};
// A uniform buffer's dirty map (one byte per 16 bytes) and its users.
struct __GlUniformBufferRecord {
    uint8_t *dirtyMap;
    uint32_t mapBytes;
    __GlUniformBindingNode *bindings;
};

// One VAO whose arrays read a buffer object.
struct __GlVaoUserNode {
    __GlVertexArrayObject *vao;
    uint32_t unused;
    __GlVaoUserNode *next;
};

// A mapped range flushed explicitly: {offset, length}.
struct __GlFlushRange {
    uint32_t offset, length;
};

struct __GlBufferObject {
    uint32_t refCount; // binding points holding the object
    uint32_t word1;
    uint32_t flags;        // kGlBufferDeleted
    uint32_t storageValid; // the last data, sub-data or unmap on the hardware worked
    __GlHwBuffer *hw;
    uint32_t name;
    int32_t size;
    uint32_t usage;
    uint32_t access;
    uint32_t mapped;
    uint8_t *mapPointer;
    uint32_t mapAccessBits;
    int32_t mapOffset;
    int32_t mapLength;
    __GlFlushRange *flushRanges;
    uint32_t flushRangeCount;
    uint8_t *mapShadow;
    uint32_t shadowCapacity;
    uint8_t shadowValid;
    uint8_t mapUsesShadow;
    uint8_t pad[2];
    __GlUniformBufferRecord *uniform;
    __GlVaoUserNode *vaoUsers;
};
#if defined(__i386__)
static_assert(sizeof(__GlBufferObject) == 84, "the buffer object record");
#endif
inline constexpr uint32_t kGlBufferDeleted = 1;

// An indexed transform-feedback binding.
struct __GlFeedbackBinding {
    uint32_t name;
    __GlBufferObject *object;
    int32_t offset, size;
};
inline constexpr uint32_t kGlFeedbackBindings = 4;

// The buffer area of a context: the bound names and objects, the default
// record new objects start from, the indexed feedback bindings and the
// pixel-store and texture mirrors (the array mirrors are the default array
// state's two binding words).
struct __GlBufferArea {
    uint32_t boundNames[kGlBufferBindings];
    __GlBufferObject *bound[kGlBufferBindings];
    __GlBufferObject defaults;
    __GlFeedbackBinding feedback[kGlFeedbackBindings];
    uint32_t pixelPackMirror, pixelUnpackMirror, textureBufferMirror;
};

// The back end's buffer procedures.
enum : uint32_t {
    kGlHwBindBuffer = 107,       // object, binding index
    kGlHwBufferData = 108,       // object, binding index, data: answers success
    kGlHwBufferSubData = 109,    // object, binding index, __GlBufferRange *: answers success
    kGlHwMapBuffer = 110,        // object: answers the storage address
    kGlHwUnmapBuffer = 111,      // object: answers success
    kGlHwDeleteBuffer = 112,     // object
    kGlHwGetBufferSubData = 113, // object, __GlBufferRange *
    kGlHwMapBufferRange = 114,   // object: answers the storage address
    kGlHwFillMapShadow = 120,    // object
};
// The range of a sub-data transfer or read-back.
struct __GlBufferRange {
    uint32_t offset, size;
    const void *data; // the destination for a read-back
};

void __glInitBufferBindingDefaults(__GlContext *gc);
// Makes the name table when the context has none; false when it could not.
bool __glInitBufferObjectState(__GlContext *gc);
// Releases the bindings (the table's objects go with the table).
void __glFreeBufferObjectState(__GlContext *gc);
// Binds a name at a binding index, making its object at its first bind;
// GL_OUT_OF_MEMORY, binding unchanged, when the object cannot be made.
void __glBindBufferObject(__GlContext *gc, uint32_t index, uint32_t name);
// The name table's delete callback: true when the object was freed.
bool __glDeleteBufferObject(__GlContext *gc, void *object);
// Drops a VAO from an object's users; an object left unreferenced, unused
// and marked deleted is deleted then.
void __glBufferDropVaoUser(__GlContext *gc, __GlBufferObject *object, __GlVertexArrayObject *vao);
// Adds a VAO to an object's users once; false when no node could be made.
bool __glBufferAddVaoUser(__GlContext *gc, __GlBufferObject *object, __GlVertexArrayObject *vao);

struct __GlEntryTable;
const __GlEntryTable &__glBufferEntries();
