// Buffer objects: the binding points and their mirrors, the objects made at
// their first bind and freed when the last binding or VAO lets go after a
// delete, and the thirteen entry points with their error order. Storage,
// upload, read-back and mapping are the back end's procedures.
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "vertex/arrays.h"
#include "vertex/buffer_objects.h"

// Tracks which buffer object sits at each binding point of a context and how long the object
// lives. An object is held by refCount, one per binding point, and by a list of VAO users;
// deleting a held object just flags it, and the release of the last holder runs the deletion again
// through the name table. The entry points turn the target into a binding index, check their
// arguments, flush queued vertex work where they change state, record the new values in the object
// and then call the back end, which reads them from there.
int32_t __glBufferBindingOfTarget(uint32_t target)
{
    switch (target) {
    case gl::GL_ARRAY_BUFFER:
        return kGlBindArray;
    case gl::GL_ELEMENT_ARRAY_BUFFER:
        return kGlBindElementArray;
    case gl::GL_PIXEL_PACK_BUFFER:
        return kGlBindPixelPack;
    case gl::GL_PIXEL_UNPACK_BUFFER:
        return kGlBindPixelUnpack;
    case gl::GL_UNIFORM_BUFFER_EXT:
        return kGlBindUniform;
    case gl::GL_TEXTURE_BUFFER:
        return kGlBindTexture;
    case gl::GL_TRANSFORM_FEEDBACK_BUFFER:
        return kGlBindTransformFeedback;
    default:
        return -1;
    }
}

namespace
{

// A back end slot may be empty, and the call then yields 0. Callers that look at the result take 0
// as failure: BufferData records GL_OUT_OF_MEMORY and UnmapBuffer returns 0.
uintptr_t BufferHwCall(__GlContext *gc, uint32_t slot, __GlBufferObject *object, uintptr_t b = 0,
                       uintptr_t c = 0)
{
    const __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, reinterpret_cast<uintptr_t>(object), b, c) : 0;
}

void BufMirrorBinding(__GlContext *gc, uint32_t index, uint32_t name)
{
    __GlBufferArea &a = gc->buffers;
    switch (index) {
    case kGlBindArray:
        gc->arrays.defaults.arrayBufferName = name;
        break;
    case kGlBindElementArray:
        gc->arrays.defaults.elementBufferName = name;
        break;
    case kGlBindPixelPack:
        a.pixelPackMirror = name;
        break;
    case kGlBindPixelUnpack:
        a.pixelUnpackMirror = name;
        break;
    case kGlBindTexture:
        a.textureBufferMirror = name;
        break;
    default:
        break;
    }
}

// Deletes an unreferenced object through the table and clears its entry.
void BufDeleteThroughTable(__GlContext *gc, __GlBufferObject *object)
{
    // The name is read first, because the object may be gone once the delete call returns.
    const uint32_t name = object->name;
    // The entry must still hold this very object. If the name was cleared or given to another
    // object, nothing is deleted.
    if (__glNamesLookup(gc->bufferNames, name) != object)
        return;
    // A false result means the object is still held, so its entry has to stay for the later
    // release to find it.
    if (__glDeleteBufferObject(gc, object))
        __glNamesStore(gc, gc->bufferNames, name, nullptr);
}

// The prologue of the entries that take a target: the Begin/End test, then
// the target; the binding index, or -1 with the error recorded.
int32_t BufTargetIndex(__GlContext *gc, uint32_t target)
{
    if (__glRefusedInsideBegin(gc))
        return -1;
    const int32_t index = __glBufferBindingOfTarget(target);
    if (index < 0)
        __glSetError(GL_INVALID_ENUM);
    return index;
}

// Binding name 0 leaves a null pointer at the binding point, which is what raises
// GL_INVALID_OPERATION here.
__GlBufferObject *BufBoundOrError(__GlContext *gc, int32_t index)
{
    __GlBufferObject *object = gc->buffers.bound[index];
    if (!object)
        __glSetError(GL_INVALID_OPERATION);
    return object;
}

// A range [offset, offset + length) inside [0, limit), in 64 bits.
bool BufRangeInside(int64_t offset, int64_t length, int64_t limit)
{
    // The end is exclusive: with a limit of 100, offset 60 and length 40 pass and length 41 fails.
    // An empty range at offset 100 passes too.
    return offset >= 0 && length >= 0 && offset + length <= limit;
}

void BufMarkUniformBindings(__GlContext *gc, __GlUniformBufferRecord *u, uint8_t dirty)
{
    // Each binding of the buffer gets the given value, and the program data bit is set whether
    // that value is 0 or 1.
    for (__GlUniformBindingNode *n = u->bindings; n; n = n->next)
        n->dirty = dirty;
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, kGlProgProgramData);
}

// Makes the mapping shadow cover the whole buffer; true when one exists.
bool BufEnsureShadow(__GlContext *gc, __GlBufferObject *object)
{
    const uint32_t size = uint32_t(object->size);
    // The shadow grows and is not shrunk: a capacity of 256 serves a buffer of 100 bytes, while
    // 300 bytes need a new block. For an empty buffer with no shadow nothing is allocated and the
    // answer is false.
    if (object->shadowCapacity < size) {
        if (object->mapShadow)
            gc->os.free(gc, object->mapShadow);
        object->mapShadow = static_cast<uint8_t *>(gc->os.allocateArray(gc, 1, size));
        // The old block is freed, not copied, so its contents no longer count as valid. After a
        // failed allocation the capacity is 0, which makes the next call try again.
        object->shadowCapacity = object->mapShadow ? size : 0;
        object->shadowValid = 0;
    }
    return object->mapShadow != nullptr;
}

} // namespace

void __glInitBufferBindingDefaults(__GlContext *gc)
{
    // This record is the template that __glBindBufferObject copies into each new object.
    __GlBufferObject &d = gc->buffers.defaults;
    d = {};
    d.usage = gl::GL_STATIC_DRAW;
    d.access = gl::GL_READ_WRITE;
    // The texture area's copy of the defaults follows this record.
    __GlBufferTemplate &t = gc->texture.bufferDefaults;
    // The name is carried across the reset, which would otherwise clear it.
    const uint32_t name = t.name;
    t = {};
    t.name = name;
    t.usage = d.usage;
    t.access = d.access;
}

bool __glInitBufferObjectState(__GlContext *gc)
{
    // An existing table is kept, so a repeated call does not drop its names. The table gets
    // __glDeleteBufferObject as its delete procedure.
    if (!gc->bufferNames)
        gc->bufferNames = __glNamesCreate(gc, kGlNamesBuffers, __glDeleteBufferObject);
    return gc->bufferNames != nullptr;
}

void __glFreeBufferObjectState(__GlContext *gc)
{
    if (!gc->bufferNames)
        return;
    // The VAOs let go of their buffers while the buffer table still exists.
    __glNamesRelease(gc, gc->vertexArrayNames);
    gc->vertexArrayNames = nullptr;
    // The released VAO may have been the current array state, so the pointer goes back to the
    // defaults before the unbinding below, whose deletions look through gc->arrays.current.
    gc->arrays.boundVao = nullptr;
    gc->arrays.boundVaoName = 0;
    gc->arrays.current = &gc->arrays.defaults;
    // Binding name 0 drops the reference of each point and completes deletions that were waiting
    // for it.
    for (uint32_t i = 0; i < kGlBufferBindings; i++)
        __glBindBufferObject(gc, i, 0);
    for (__GlFeedbackBinding &f : gc->buffers.feedback)
        f = {};
}

void __glBindBufferObject(__GlContext *gc, uint32_t index, uint32_t name)
{
    __GlBufferArea &a = gc->buffers;
    // Binding the name already there changes nothing: no reference is counted and the back end is
    // not called.
    if (a.boundNames[index] == name)
        return;
    __GlBufferObject *object = nullptr;
    if (name) {
        object = static_cast<__GlBufferObject *>(__glNamesLookup(gc->bufferNames, name));
        // A name without an object gets one here, copied from the defaults, whether or not
        // GenBuffers handed the name out.
        if (!object) {
            object = static_cast<__GlBufferObject *>(gc->os.allocateArray(gc, 1, sizeof(__GlBufferObject)));
            if (!object) {
                __glSetError(GL_OUT_OF_MEMORY);
                return;
            }
            *object = a.defaults;
            object->name = name;
            // If the table cannot take the object, the entry is cleared and the object freed. The
            // bindings are first touched further down, so a failure leaves the old buffer bound.
            if (!__glNamesStore(gc, gc->bufferNames, name, object) ||
                !__glNamesMarkUsed(gc, gc->bufferNames, name)) {
                __glNamesStore(gc, gc->bufferNames, name, nullptr);
                gc->os.free(gc, object);
                __glSetError(GL_OUT_OF_MEMORY);
                return;
            }
        }
    }
    // The new binding is recorded before the old object is released. A deletion started by that
    // release then no longer finds the object at this point and does not unbind it a second time.
    __GlBufferObject *previous = a.bound[index];
    a.boundNames[index] = name;
    a.bound[index] = object;
    BufMirrorBinding(gc, index, name);
    // Three conditions end an object: the last reference is gone, no VAO uses it and it was
    // deleted before. One bound at two points has refCount 2, so the first unbinding brings it to
    // 1 and it lives on.
    if (previous && previous->refCount > 0 && --previous->refCount == 0 && !previous->vaoUsers &&
        (previous->flags & kGlBufferDeleted))
        BufDeleteThroughTable(gc, previous);
    // Unbinding to name 0 does not reach the back end; it is told of real objects alone.
    if (object) {
        object->refCount++;
        BufferHwCall(gc, kGlHwBindBuffer, object, index);
    }
}

bool __glDeleteBufferObject(__GlContext *gc, void *p)
{
    auto *object = static_cast<__GlBufferObject *>(p);
    const uint32_t name = object->name;
    __GlBufferArea &a = gc->buffers;
    for (uint32_t i = 0; i < kGlBufferBindings; i++)
        if (a.boundNames[i] == name && a.bound[i] == object) {
            // The flag is cleared before the unbinding. With it set, the drop of the last
            // reference would start a nested deletion and free the object while this function
            // still uses it.
            object->flags &= ~kGlBufferDeleted;
            __glBindBufferObject(gc, i, 0);
        }
    // Feedback bindings are matched by name and count no reference, so clearing the record is
    // enough.
    for (__GlFeedbackBinding &f : a.feedback)
        if (f.name == name)
            f = {};
    __GlArrayState *states[2] = {gc->arrays.current, &gc->arrays.defaults};
    // When the current state is the default state, one pass is enough; otherwise both are
    // searched.
    for (uint32_t s = 0; s < (states[0] == states[1] ? 1u : 2u); s++) {
        __GlArrayState *state = states[s];
        if (!state)
            continue;
        for (uint32_t i = 0; i < kGlArrays; i++)
            if (state->arrays[i].bufferName == name) {
                // The name, the pointer and the mask bit describe one attachment and have to
                // change together; the dirty bit then tells later validation about it.
                state->arrays[i].bufferName = 0;
                state->buffers[i] = nullptr;
                state->bufferMask &= ~(1u << i);
                gc->arrays.dirty |= kGlArrayDirtyBinding;
            }
    }
    if (gc->arrays.boundVao) {
        // The bound VAO's arrays dropped the buffer above.
        for (__GlVaoUserNode **link = &object->vaoUsers; *link;)
            if ((*link)->vao == gc->arrays.boundVao) {
                __GlVaoUserNode *node = *link;
                *link = node->next;
                gc->os.free(gc, node);
            } else {
                link = &(*link)->next;
            }
    }
    // Holders that the steps above did not release, such as a VAO that is not bound, keep the
    // object alive. The false result tells the caller to leave the name entry in place.
    if (object->refCount > 0 || object->vaoUsers) {
        object->flags |= kGlBufferDeleted;
        return false;
    }
    // The name leaves the reserved ranges when the object really dies, not while the deletion is
    // pending.
    if (gc->bufferNames->ranges)
        __glNamesRemoveRange(gc, gc->bufferNames, name, 1);
    if (object->mapShadow)
        gc->os.free(gc, object->mapShadow);
    // The back end gets the object while its record still exists; the object itself is freed last.
    BufferHwCall(gc, kGlHwDeleteBuffer, object);
    if (__GlUniformBufferRecord *u = object->uniform) {
        for (__GlUniformBindingNode *n = u->bindings; n;) {
            // next is read before the release, so the walk does not touch a node after it was
            // released.
            __GlUniformBindingNode *next = n->next;
            if (n->release)
                n->release(gc, n);
            n = next;
        }
        if (u->dirtyMap)
            gc->os.free(gc, u->dirtyMap);
        gc->os.free(gc, u);
    }
    if (object->flushRanges)
        gc->os.free(gc, object->flushRanges);
    gc->os.free(gc, object);
    // The object's memory is gone at this point, so a caller that gets true must clear the name
    // entry.
    return true;
}

bool __glBufferAddVaoUser(__GlContext *gc, __GlBufferObject *object, __GlVertexArrayObject *vao)
{
    // A VAO has at most one node however many of its arrays use the buffer, so a repeated call
    // succeeds without allocating. False means that the node could not be allocated.
    for (const __GlVaoUserNode *n = object->vaoUsers; n; n = n->next)
        if (n->vao == vao)
            return true;
    auto *node = static_cast<__GlVaoUserNode *>(gc->os.allocate(gc, sizeof(__GlVaoUserNode)));
    if (!node)
        return false;
    node->vao = vao;
    node->unused = 0;
    node->next = object->vaoUsers;
    object->vaoUsers = node;
    return true;
}

void __glBufferDropVaoUser(__GlContext *gc, __GlBufferObject *object, __GlVertexArrayObject *vao)
{
    for (__GlVaoUserNode **link = &object->vaoUsers; *link; link = &(*link)->next)
        if ((*link)->vao == vao) {
            __GlVaoUserNode *node = *link;
            *link = node->next;
            gc->os.free(gc, node);
            // Stopping here is enough, as __glBufferAddVaoUser does not add a second node for the
            // same VAO.
            break;
        }
    // The VAO may have been the last holder of a deleted buffer, in which case the deletion that
    // was put off is completed now.
    if (object->refCount == 0 && !object->vaoUsers && (object->flags & kGlBufferDeleted))
        BufDeleteThroughTable(gc, object);
}

namespace gl_buffer_entries
{

void WINAPI BindBuffer(uint32_t target, uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return;
    // Queued vertices must be drawn with the bindings they were given under, so the flush precedes
    // the change.
    __glFlushVertexWork(gc);
    __glBindBufferObject(gc, uint32_t(index), name);
}

void WINAPI GenBuffers(int32_t n, uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // A zero count or a null array ends the call without an error and reserves nothing.
    if (n == 0 || !names)
        return;
    // The names form one run: with n = 3 and a first name of 5 the caller gets 5, 6 and 7. Name 0
    // is not valid, which lets 0 stand for failure.
    const uint32_t first = __glNamesAddRange(gc, gc->bufferNames, uint32_t(n));
    if (first == 0) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    // The sum is taken in 64 bits so that it cannot wrap. If the growth fails, the reserved range
    // is given back before the error is recorded.
    if (gc->bufferNames->objects && !__glNamesGrow(gc, gc->bufferNames, uint64_t(first) + uint32_t(n))) {
        __glNamesRemoveRange(gc, gc->bufferNames, first, uint32_t(n));
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        names[i] = first + uint32_t(i);
}

void WINAPI DeleteBuffers(int32_t n, const uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // The flush follows the argument check, so a negative count has no effect beyond its error.
    __glFlushVertexWork(gc);
    if (!names)
        return;
    for (int32_t i = 0; i < n; i++) {
        if (names[i] == 0)
            continue;
        void *object = __glNamesLookup(gc->bufferNames, names[i]);
        // A name listed twice does no harm: after a completed deletion the second lookup finds no
        // object, and after a deferred one the flag is simply set again.
        if (object && __glDeleteBufferObject(gc, object))
            __glNamesStore(gc, gc->bufferNames, names[i], nullptr);
    }
}

uint8_t WINAPI IsBuffer(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    return __glNamesIsObject(gc->bufferNames, name) ? 1 : 0;
}

void WINAPI BufferData(uint32_t target, intptr_t size, const void *data, uint32_t usage)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return;
    if (size < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlBufferObject *object = BufBoundOrError(gc, index);
    if (!object)
        return;
    // The accepted values span the range from STREAM_DRAW to DYNAMIC_COPY, less the two numbers in
    // it that are no usage value.
    const bool usageKnown =
        usage >= gl::GL_STREAM_DRAW && usage <= gl::GL_DYNAMIC_COPY && usage != 0x88E3 && usage != 0x88E7;
    if (!usageKnown) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    object->usage = usage;
    if (data)
        object->shadowValid = 0;
    const int32_t oldSize = object->size;
    // The size is stored before the back end call, which is passed the object and the data but no
    // size argument.
    object->size = int32_t(size);
    // The result decides whether the storage counts as valid. After a failure the object keeps the
    // new size, with storageValid at 0 and GL_OUT_OF_MEMORY recorded.
    if (BufferHwCall(gc, kGlHwBufferData, object, uint32_t(index), reinterpret_cast<uintptr_t>(data))) {
        object->storageValid = 1;
    } else {
        object->storageValid = 0;
        __glSetError(GL_OUT_OF_MEMORY);
    }
    __GlUniformBufferRecord *u = object->uniform;
    if (index != kGlBindUniform || !u)
        return;
    if (object->size != oldSize || !u->dirtyMap) {
        // One map byte stands for 16 bytes of the buffer, rounded up: 100 bytes give (100 + 15) /
        // 16 = 7. An empty buffer gets no map.
        const uint32_t bytes = uint32_t((uint64_t(uint32_t(size)) + 15) / 16);
        if (u->dirtyMap)
            gc->os.free(gc, u->dirtyMap);
        u->dirtyMap = bytes ? static_cast<uint8_t *>(gc->os.allocate(gc, bytes)) : nullptr;
        u->mapBytes = u->dirtyMap ? bytes : 0;
        if (bytes && !u->dirtyMap) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    if (u->dirtyMap)
        std::memset(u->dirtyMap, 0, u->mapBytes);
    // New contents mark the bindings 1; a call that just sizes the storage marks them 0.
    BufMarkUniformBindings(gc, u, data ? 1 : 0);
}

// The tests both sub-data calls share; the object, or null with the error
// recorded.
__GlBufferObject *SubDataObject(__GlContext *gc, uint32_t target, intptr_t offset, intptr_t size)
{
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return nullptr;
    __GlBufferObject *object = BufBoundOrError(gc, index);
    if (!object)
        return nullptr;
    // The range is tested before the mapping, so a bad range on a mapped buffer gives
    // GL_INVALID_VALUE.
    if (!BufRangeInside(offset, size, object->size)) {
        __glSetError(GL_INVALID_VALUE);
        return nullptr;
    }
    if (object->mapped) {
        __glSetError(GL_INVALID_OPERATION);
        return nullptr;
    }
    return object;
}

void WINAPI BufferSubData(uint32_t target, intptr_t offset, intptr_t size, const void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    __GlBufferObject *object = SubDataObject(gc, target, offset, size);
    if (!object)
        return;
    __glFlushVertexWork(gc);
    // Null data or a zero size is no error; the flush has already been done by then.
    if (!data || size == 0)
        return;
    object->shadowValid = 0;
    // The range record lives on this stack frame, so the pointer passed on is good for the
    // duration of the call.
    __GlBufferRange range = {uint32_t(offset), uint32_t(size), data};
    object->storageValid =
        BufferHwCall(gc, kGlHwBufferSubData, object, uint32_t(__glBufferBindingOfTarget(target)),
                     reinterpret_cast<uintptr_t>(&range))
            ? 1
            : 0;
    __GlUniformBufferRecord *u = object->uniform;
    if (__glBufferBindingOfTarget(target) != kGlBindUniform || !u)
        return;
    if (u->dirtyMap) {
        const uint32_t from = uint32_t(offset) / 16;
        // The last block is included: offset 20 and size 30 clear blocks 1 to 3, since 50 / 16 =
        // 3. The second loop condition keeps the walk inside the map when the write reaches the
        // buffer's end.
        const uint32_t to = uint32_t((uint64_t(offset) + uint64_t(size)) / 16);
        for (uint32_t i = from; i <= to && i < u->mapBytes; i++)
            u->dirtyMap[i] = 0;
    }
    BufMarkUniformBindings(gc, u, 1);
}

void WINAPI GetBufferSubData(uint32_t target, intptr_t offset, intptr_t size, void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Reading is bound by the same tests as writing, so a mapped buffer is refused here too.
    __GlBufferObject *object = SubDataObject(gc, target, offset, size);
    if (!object || !data || size == 0)
        return;
    __GlBufferRange range = {uint32_t(offset), uint32_t(size), data};
    BufferHwCall(gc, kGlHwGetBufferSubData, object, reinterpret_cast<uintptr_t>(&range));
}

void *WINAPI MapBuffer(uint32_t target, uint32_t access)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return nullptr;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return nullptr;
    __GlBufferObject *object = BufBoundOrError(gc, index);
    if (!object)
        return nullptr;
    // The mapped test precedes the access test, so a bad access value on a mapped buffer gives
    // GL_INVALID_OPERATION.
    if (object->mapped) {
        __glSetError(GL_INVALID_OPERATION);
        return nullptr;
    }
    __glFlushVertexWork(gc);
    if (access != gl::GL_READ_ONLY && access != gl::GL_WRITE_ONLY && access != gl::GL_READ_WRITE) {
        __glSetError(GL_INVALID_ENUM);
        return nullptr;
    }
    // The mapping is described in the object first, because the back end calls below get nothing
    // but the object.
    object->access = access;
    object->mapOffset = 0;
    object->mapLength = object->size;
    object->mapAccessBits = gl::GL_MAP_READ_BIT | gl::GL_MAP_WRITE_BIT;
    // The shadow is optional: if it cannot be allocated, the mapping goes on without it and no
    // error is recorded.
    object->mapUsesShadow = BufEnsureShadow(gc, object) ? 1 : 0;
    BufferHwCall(gc, kGlHwFillMapShadow, object);
    object->mapPointer = reinterpret_cast<uint8_t *>(BufferHwCall(gc, kGlHwMapBuffer, object));
    object->mapped = 1;
    object->shadowValid = object->mapUsesShadow;
    return object->mapPointer;
}

void *WINAPI MapBufferRange(uint32_t target, intptr_t offset, intptr_t length, uint32_t access)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return nullptr;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return nullptr;
    constexpr uint32_t kReadWrite = gl::GL_MAP_READ_BIT | gl::GL_MAP_WRITE_BIT;
    constexpr uint32_t kNoRead =
        gl::GL_MAP_INVALIDATE_RANGE_BIT | gl::GL_MAP_INVALIDATE_BUFFER_BIT | gl::GL_MAP_UNSYNCHRONIZED_BIT;
    // A mapping must read or write, may not combine reading with an invalidate or unsynchronized
    // bit, and needs the write bit for explicit flushing. WRITE with INVALIDATE_RANGE passes; READ
    // with UNSYNCHRONIZED is refused.
    const bool badBits = !(access & kReadWrite) || ((access & gl::GL_MAP_READ_BIT) && (access & kNoRead)) ||
                         ((access & gl::GL_MAP_FLUSH_EXPLICIT_BIT) && !(access & gl::GL_MAP_WRITE_BIT));
    __GlBufferObject *object = gc->buffers.bound[index];
    if (badBits || !object || object->mapped) {
        __glSetError(GL_INVALID_OPERATION);
        return nullptr;
    }
    if (!BufRangeInside(offset, length, object->size)) {
        __glSetError(GL_INVALID_VALUE);
        return nullptr;
    }
    __glFlushVertexWork(gc);
    object->mapOffset = int32_t(offset);
    object->mapLength = int32_t(length);
    object->mapAccessBits = access;
    // The shadow is filled when none of the kNoRead bits is set. With one of them the old contents
    // are not asked for, so the mapping goes without a shadow.
    if (!(access & kNoRead)) {
        object->mapUsesShadow = BufEnsureShadow(gc, object) ? 1 : 0;
        BufferHwCall(gc, kGlHwFillMapShadow, object);
    } else {
        object->mapUsesShadow = 0;
    }
    uint8_t *base = reinterpret_cast<uint8_t *>(BufferHwCall(gc, kGlHwMapBufferRange, object));
    // The back end answers with the start of the buffer and the offset is added here. A null base
    // stays null instead of turning into a small non-null address.
    object->mapPointer = base ? base + offset : nullptr;
    object->mapped = 1;
    object->shadowValid = object->mapUsesShadow;
    return object->mapPointer;
}

void WINAPI FlushMappedBufferRange(uint32_t target, intptr_t offset, intptr_t length)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return;
    __GlBufferObject *object = gc->buffers.bound[index];
    if (!object || !object->mapped || !(object->mapAccessBits & gl::GL_MAP_FLUSH_EXPLICIT_BIT)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // The offset counts from the start of the mapping, so it is checked against the mapped length
    // and not the buffer's size.
    if (!BufRangeInside(offset, length, object->mapLength)) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // The recorded ranges serve shadowed mappings; without a shadow there is nothing to note.
    if (!object->mapUsesShadow)
        return;
    const uint32_t count = object->flushRangeCount;
    // The array grows in steps of four, so a full one is recognised by a count of 0, 4, 8 and so
    // on.
    if (count % 4 == 0) {
        // Room for four more pairs.
        const uint32_t bytes = count * uint32_t(sizeof(__GlFlushRange)) + 32;
        void *grown = object->flushRanges ? gc->os.reallocate(gc, object->flushRanges, bytes)
                                          : gc->os.allocate(gc, bytes);
        // The old array is still held by the object when growth fails, and the ranges noted so far
        // remain.
        if (!grown) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
        object->flushRanges = static_cast<__GlFlushRange *>(grown);
    }
    // Ranges are stored relative to the buffer: a mapping at 256 flushed at 16 is noted as 272.
    object->flushRanges[count] = {uint32_t(object->mapOffset + offset), uint32_t(length)};
    object->flushRangeCount = count + 1;
}

uint8_t WINAPI UnmapBuffer(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return 0;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return 0;
    __GlBufferObject *object = gc->buffers.bound[index];
    if (!object || !object->mapped) {
        __glSetError(GL_INVALID_OPERATION);
        return 0;
    }
    __glFlushVertexWork(gc);
    // The back end runs while the pointer, the shadow flag and the flush ranges are still in
    // place; they are cleared after it returns.
    const uint32_t result = BufferHwCall(gc, kGlHwUnmapBuffer, object) ? 1 : 0;
    object->mapped = 0;
    object->mapPointer = nullptr;
    object->mapOffset = object->mapLength = 0;
    object->mapAccessBits = 0;
    object->mapUsesShadow = 0;
    // Ranges of this mapping never carry over to the next one.
    object->flushRangeCount = 0;
    // A failed unmap returns 0 and also marks the storage as not valid.
    object->storageValid = result;
    if (index == kGlBindUniform && object->uniform) {
        __GlUniformBufferRecord *u = object->uniform;
        // The whole map is cleared, whatever part was mapped, and the bindings are marked so that
        // their data is looked at again.
        if (u->dirtyMap)
            std::memset(u->dirtyMap, 0, u->mapBytes);
        BufMarkUniformBindings(gc, u, 1);
    }
    return uint8_t(result);
}

void WINAPI GetBufferParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return;
    const __GlBufferObject *object = BufBoundOrError(gc, index);
    if (!object)
        return;
    int32_t value;
    switch (pname) {
    case gl::GL_BUFFER_SIZE:
        value = object->size;
        break;
    case gl::GL_BUFFER_USAGE:
        value = int32_t(object->usage);
        break;
    case gl::GL_BUFFER_ACCESS:
        value = int32_t(object->access);
        break;
    case gl::GL_BUFFER_MAPPED:
        value = object->mapped ? 1 : 0;
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The value is chosen before this test, so an unknown pname records its error even when params
    // is null.
    if (params)
        *params = value;
}

void WINAPI GetBufferPointerv(uint32_t target, uint32_t pname, void **params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const int32_t index = BufTargetIndex(gc, target);
    if (index < 0)
        return;
    // Here pname is tested before the binding, the reverse of GetBufferParameteriv, so a wrong
    // pname with no buffer bound gives GL_INVALID_ENUM.
    if (pname != gl::GL_BUFFER_MAP_POINTER) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const __GlBufferObject *object = BufBoundOrError(gc, index);
    if (object && params)
        *params = object->mapped ? object->mapPointer : nullptr;
}

} // namespace gl_buffer_entries

const __GlEntryTable &__glBufferEntries()
{
    using namespace gl_buffer_entries;
    // A function added to gl_buffer_entries is not in this table until it gets a row here.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(BindBuffer, BindBuffer),
        GL_ENTRY(GenBuffers, GenBuffers),
        GL_ENTRY(DeleteBuffers, DeleteBuffers),
        GL_ENTRY(IsBuffer, IsBuffer),
        GL_ENTRY(BufferData, BufferData),
        GL_ENTRY(BufferSubData, BufferSubData),
        GL_ENTRY(GetBufferSubData, GetBufferSubData),
        GL_ENTRY(MapBuffer, MapBuffer),
        GL_ENTRY(MapBufferRange, MapBufferRange),
        GL_ENTRY(FlushMappedBufferRange, FlushMappedBufferRange),
        GL_ENTRY(UnmapBuffer, UnmapBuffer),
        GL_ENTRY(GetBufferParameteriv, GetBufferParameteriv),
        GL_ENTRY(GetBufferPointerv, GetBufferPointerv),
    };
    return __glEntryTableOf("buffers", rows);
}
