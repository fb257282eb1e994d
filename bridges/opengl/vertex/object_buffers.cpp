// Object buffers and array objects over the ordinary buffer objects and
// client arrays: an object buffer is a buffer object, an array object a
// client array whose pointer is an offset into one. Every call that needs a
// buffer bound binds it for its own work only and puts the application's
// binding back, so the application's bindings never change.
#include <type_traits>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "vertex/arrays.h"

namespace gl_object_buffer_entries
{

using namespace gl;

// Indices into buffers.boundNames and the points __glBindBufferObject takes, not GL target enums.
constexpr uint32_t kArrayBinding = 0, kElementBinding = 1;
// A context's hardware capability asking for dynamic buffers as stream buffers.
constexpr uint32_t kCapsDynamicAsStream = 0x20000;

// Calls a main-table entry as the application would.
template <typename R, typename... A, typename... B> R Call(__GlContext *gc, uint32_t slot, B... args)
{
    // The caller spells out A, the entry's exact parameter types, and the arguments convert to
    // them. The cast hides any mismatch from the compiler, so A must match the entry in that slot,
    // calling convention included.
    return reinterpret_cast<R(WINAPI *)(A...)>(gc->tableA.entries[slot])(args...);
}

// Binds a buffer to a binding point for the lifetime of the object and puts
// the binding found at the start back at its end.
class TemporaryBinding
{
  public:
    // The old name is read in the initialiser list, before the body rebinds the point; read later,
    // it would be the new name.
    TemporaryBinding(__GlContext *gc, uint32_t point, uint32_t name)
        : gc_(gc), point_(point), previous_(gc->buffers.boundNames[point])
    {
        __glBindBufferObject(gc, point, name);
    }
    // Runs on every way out of the scope, after the forwarded call has returned. The object must
    // be a named local: an unnamed temporary would restore the binding before the call is made.
    ~TemporaryBinding() { __glBindBufferObject(gc_, point_, previous_); }
    // A copy would put the old binding back a second time, perhaps over a newer one.
    TemporaryBinding(const TemporaryBinding &) = delete;
    TemporaryBinding &operator=(const TemporaryBinding &) = delete;

  private:
    __GlContext *gc_;
    uint32_t point_, previous_;
};

__GlBufferObject *ObjectOf(__GlContext *gc, uint32_t name)
{
    // Name 0 means no buffer and is answered without a lookup.
    return name ? static_cast<__GlBufferObject *>(__glNamesLookup(gc->bufferNames, name)) : nullptr;
}

const void *AsPointer(uint32_t offset)
{
    // With a buffer bound, the pointer entries read their pointer argument as a byte offset.
    // Widening to uintptr_t first keeps the cast right where pointers have 64 bits.
    return reinterpret_cast<const void *>(uintptr_t(offset));
}

uint32_t MappedUsage(__GlContext *gc, uint32_t usage)
{
    // Whatever is not GL_STATIC_ATI counts as dynamic here, so the caller has to check the usage
    // first.
    if (usage == GL_STATIC_ATI)
        return GL_STATIC_DRAW;
    // Zeroed, so a context without getHwCaps ends up with GL_DYNAMIC_DRAW.
    uint32_t caps[2] = {};
    if (gc->methods.getHwCaps)
        gc->methods.getHwCaps(gc, caps);
    return (caps[0] & kCapsDynamicAsStream) ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW;
}

// An object buffer's size or usage (the usage read back in the extension's
// terms); false for another pname or a name without a buffer object.
bool ObjectBufferParam(__GlContext *gc, uint32_t name, uint32_t pname, int32_t *value)
{
    const __GlBufferObject *object = ObjectOf(gc, name);
    if (!object)
        return false;
    if (pname == GL_OBJECT_BUFFER_SIZE_ATI) {
        *value = object->size;
        return true;
    }
    // Only GL_STATIC_DRAW reads back as static. A dynamic buffer that MappedUsage created as
    // GL_STREAM_DRAW therefore still reads back as GL_DYNAMIC_ATI.
    if (pname == GL_OBJECT_BUFFER_USAGE_ATI) {
        *value = int32_t(object->usage == GL_STATIC_DRAW ? GL_STATIC_ATI : GL_DYNAMIC_ATI);
        return true;
    }
    return false;
}

// The array an array-object query names, or null for one it answers 0 for.
const __GlArrayRecord *QueriedArray(const __GlContext *gc, uint32_t array)
{
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    switch (array) {
    case GL_VERTEX_ARRAY:
    case GL_INDEX_ARRAY:
    case GL_WEIGHT_ARRAY_ARB:
        return &s.arrays[kGlArrayVertex];
    case GL_NORMAL_ARRAY:
        return &s.arrays[kGlArrayNormal];
    case GL_COLOR_ARRAY:
        return &s.arrays[kGlArrayColor];
    case GL_TEXTURE_COORD_ARRAY:
        // The mask keeps the index within eight texture coordinate arrays: a client unit of 9
        // would read the array of unit 1.
        return &s.arrays[kGlArrayTexCoord0 + (gc->clientActiveTexture & 7)];
    case GL_EDGE_FLAG_ARRAY:
        return &s.arrays[kGlArrayEdgeFlag];
    case GL_FOG_COORD_ARRAY:
        return &s.arrays[kGlArrayFogCoord];
    case GL_SECONDARY_COLOR_ARRAY:
        return &s.arrays[kGlArraySecondaryColor];
    default:
        return nullptr;
    }
}

// A client array's buffer name or offset; 0 for an array not sourced from
// a buffer object.
bool ArrayRecordParam(const __GlArrayRecord &a, uint32_t pname, uint32_t *value)
{
    // Checked before the buffer name, so an unknown pname fails even for an array without a
    // buffer.
    if (pname != GL_ARRAY_OBJECT_BUFFER_ATI && pname != GL_ARRAY_OBJECT_OFFSET_ATI)
        return false;
    // Without a buffer the pointer is an address in the application's memory, which must not be
    // reported as an offset.
    if (!a.bufferName)
        *value = 0;
    else
        *value = pname == GL_ARRAY_OBJECT_BUFFER_ATI ? a.bufferName : uint32_t(uintptr_t(a.pointer));
    return true;
}

// The value of an array-object query, or -1 for a pname it does not know.
int64_t ArrayObjectParam(const __GlContext *gc, uint32_t array, uint32_t pname)
{
    // The result has 64 bits so that -1 stays apart from every 32-bit answer: an offset of
    // 0xFFFFFFFF comes back as 4294967295.
    if (pname != GL_ARRAY_OBJECT_BUFFER_ATI && pname != GL_ARRAY_OBJECT_OFFSET_ATI)
        return -1;
    if (array == GL_ELEMENT_ARRAY_ATI) {
        const __GlArrayState &s = __glArrayStateOf(gc->arrays);
        return pname == GL_ARRAY_OBJECT_BUFFER_ATI ? gc->buffers.boundNames[kElementBinding]
                                                   : uint32_t(uintptr_t(s.elementOffset));
    }
    const __GlArrayRecord *a = QueriedArray(gc, array);
    // Stays 0 when QueriedArray knows no such array, so that query answers 0 and raises no error.
    uint32_t value = 0;
    if (a)
        ArrayRecordParam(*a, pname, &value);
    return value;
}

// The checks of the calls that name an array's type and stride: the context
// to work on, or null after the error is recorded.
__GlContext *ArrayObjectEntry(uint32_t type, int32_t stride)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return nullptr;
    // A range test on the enum values, both ends included. It comes before the stride test, so a
    // call with both wrong records GL_INVALID_ENUM.
    if (type < GL_BYTE || type > GL_DOUBLE) {
        __glSetError(::GL_INVALID_ENUM);
        return nullptr;
    }
    if (stride < 0) {
        __glSetError(::GL_INVALID_VALUE);
        return nullptr;
    }
    return gc;
}

uint32_t WINAPI NewObjectBufferATI(int32_t size, const void *pointer, uint32_t usage)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return 0;
    // A bad usage gives GL_INVALID_VALUE like a bad size, not GL_INVALID_ENUM. MappedUsage relies
    // on this test.
    if (size <= 0 || (usage != GL_STATIC_ATI && usage != GL_DYNAMIC_ATI)) {
        __glSetError(::GL_INVALID_VALUE);
        return 0;
    }
    __glFlushVertexWork(gc);
    bool outOfMemory = false;
    const uint32_t name = __glNamesAddRange(gc, gc->bufferNames, 1, &outOfMemory);
    if (!name) {
        __glSetError(::GL_OUT_OF_MEMORY);
        return 0;
    }
    // The new name is bound only while the storage is created. The application's array buffer is
    // bound again by the time the caller gets the name.
    TemporaryBinding bound(gc, kArrayBinding, name);
    Call<void, uint32_t, intptr_t, const void *, uint32_t>(gc, kGlSlotBufferData, GL_ARRAY_BUFFER,
                                                           intptr_t(size), pointer, MappedUsage(gc, usage));
    return name;
}

uint8_t WINAPI IsObjectBufferATI(uint32_t buffer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    // Object buffers share their names with ordinary buffer objects, so a buffer the application
    // made through the standard calls answers 1 as well.
    return ObjectOf(gc, buffer) ? 1 : 0;
}

// The preserve argument is ignored: the update goes through BufferSubData, which leaves the bytes
// outside the range as they were.
void WINAPI UpdateObjectBufferATI(uint32_t buffer, uint32_t offset, int32_t size, const void *pointer,
                                  uint32_t /*preserve*/)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Vertex work still pending belongs to the state before this call, so it is closed before the
    // contents change.
    __glFlushVertexWork(gc);
    TemporaryBinding bound(gc, kArrayBinding, buffer);
    Call<void, uint32_t, intptr_t, intptr_t, const void *>(gc, kGlSlotBufferSubData, GL_ARRAY_BUFFER,
                                                           intptr_t(offset), intptr_t(size), pointer);
}

void WINAPI FreeObjectBufferATI(uint32_t buffer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // The parameter serves as an array of one name. No binding is needed, since DeleteBuffers
    // takes names.
    Call<void, int32_t, const uint32_t *>(gc, kGlSlotDeleteBuffers, 1, &buffer);
}

// Shared by the float and integer queries. An unknown buffer and an unknown pname both give
// GL_INVALID_VALUE, and params is written only on success.
template <typename T> void GetObjectBuffer(uint32_t buffer, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    int32_t value = 0;
    if (!ObjectBufferParam(gc, buffer, pname, &value)) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    *params = T(value);
}
void WINAPI GetObjectBufferfvATI(uint32_t buffer, uint32_t pname, float *params)
{
    GetObjectBuffer(buffer, pname, params);
}
void WINAPI GetObjectBufferivATI(uint32_t buffer, uint32_t pname, int32_t *params)
{
    GetObjectBuffer(buffer, pname, params);
}

// Stores the element array for later draws and reads no indices itself. ArrayObjectATI also
// arrives here, through the main table, with its buffer bound for the moment.
void WINAPI ElementPointerATI(uint32_t type, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    __GlArrayState &s = __glArrayStateOf(gc->arrays);
    s.elementOffset = pointer;
    s.elementType = type;
    // Taken from the binding in force now. The draws bind this name again, so a later change of
    // the application's element binding does not affect them.
    s.elementArrayBufferName = gc->buffers.boundNames[kElementBinding];
}

// Turns an array object into the matching client-array call. Type, stride and size are not checked
// here but passed on to the entry called; only the array name is judged.
void WINAPI ArrayObjectATI(uint32_t array, int32_t size, uint32_t type, int32_t stride, uint32_t buffer,
                           uint32_t offset)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const void *p = AsPointer(offset);
    uint32_t slot = 0;
    switch (array) {
    case GL_ELEMENT_ARRAY_ATI: {
        __glFlushVertexWork(gc);
        // ElementPointerATI copies the bound name, so the buffer must be bound before the call.
        // The braces of the case end the binding on return.
        TemporaryBinding bound(gc, kElementBinding, buffer);
        Call<void, uint32_t, const void *>(gc, kGlSlotElementPointerATI, type, p);
        return;
    }
    case GL_INDEX_ARRAY:
    case GL_WEIGHT_ARRAY_ARB:
        __glFlushVertexWork(gc);
        return; // accepted, no array is set
    case GL_VERTEX_ARRAY:
        slot = kGlSlotVertexPointer;
        break;
    case GL_NORMAL_ARRAY:
        slot = kGlSlotNormalPointer;
        break;
    case GL_COLOR_ARRAY:
        slot = kGlSlotColorPointer;
        break;
    case GL_TEXTURE_COORD_ARRAY:
        slot = kGlSlotTexCoordPointer;
        break;
    case GL_EDGE_FLAG_ARRAY:
        slot = kGlSlotEdgeFlagPointer;
        break;
    case GL_FOG_COORD_ARRAY:
        slot = kGlSlotFogCoordPointer;
        break;
    case GL_SECONDARY_COLOR_ARRAY:
        slot = kGlSlotSecondaryColorPointer;
        break;
    // Refused before the flush and the binding, so a bad array name changes nothing but the error.
    default:
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    TemporaryBinding bound(gc, kArrayBinding, buffer);
    // The pointer entries differ in their parameters: normals and fog coordinates take no size,
    // edge flags neither size nor type. A new slot has to join the branch with its signature, or
    // its arguments would shift.
    if (slot == kGlSlotNormalPointer || slot == kGlSlotFogCoordPointer)
        Call<void, uint32_t, int32_t, const void *>(gc, slot, type, stride, p);
    else if (slot == kGlSlotEdgeFlagPointer)
        Call<void, int32_t, const void *>(gc, slot, stride, p);
    else
        Call<void, int32_t, uint32_t, int32_t, const void *>(gc, slot, size, type, stride, p);
}

// Both forms convert through int32_t, so an offset of 0xFFFFFFFF reads as -1 even in the float
// query. AnswerGenericArray differs there.
template <typename T> void GetArrayObject(uint32_t array, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const int64_t value = ArrayObjectParam(gc, array, pname);
    if (value < 0) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    *params = T(int32_t(uint32_t(value)));
}
void WINAPI GetArrayObjectfvATI(uint32_t array, uint32_t pname, float *params)
{
    GetArrayObject(array, pname, params);
}
void WINAPI GetArrayObjectivATI(uint32_t array, uint32_t pname, int32_t *params)
{
    GetArrayObject(array, pname, params);
}

void WINAPI VariantArrayObjectATI(uint32_t id, uint32_t type, int32_t stride, uint32_t buffer,
                                  uint32_t offset)
{
    // The stride goes on as unsigned below, so a negative one has to be refused here first; -4
    // would turn into 4294967292.
    __GlContext *gc = ArrayObjectEntry(type, stride);
    if (!gc)
        return;
    __glFlushVertexWork(gc);
    TemporaryBinding bound(gc, kArrayBinding, buffer);
    Call<void, uint32_t, uint32_t, uint32_t, const void *>(gc, kGlSlotVariantPointerEXT, id, type,
                                                           uint32_t(stride), AsPointer(offset));
}

// The generic-attribute array a variant id names, or -1 when the id names no
// variant generated so far.
int32_t VariantArray(const __GlContext *gc, uint32_t id)
{
    // The top three bits of an id must be 1 and the low 29 are its index: 0x20000003 is variant 3.
    // The index is compared with variantCount before it reaches the symbol table.
    const uint32_t k = id & 0x1FFFFFFF;
    if ((id >> 29) != 1 || k >= gc->variantCount || !gc->variantSymbols)
        return -1;
    // Four words per variant, the attribute in the low half of the second: variant 3 reads word
    // 13. An attribute of 16 or more has no generic array and gives -1.
    const uint32_t attrib = gc->variantSymbols[k * 4 + 1] & 0xFFFF;
    return attrib < 16 ? int32_t(kGlArrayGeneric0 + attrib) : -1;
}

// The buffer or offset of a generic-attribute array; fv converts the value
// as unsigned.
template <typename T> void AnswerGenericArray(__GlContext *gc, uint32_t index, uint32_t pname, T *params)
{
    uint32_t value = 0;
    if (!ArrayRecordParam(__glArrayStateOf(gc->arrays).arrays[index], pname, &value)) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    // An offset of 0x80000000 becomes 2147483648.0 in the float query and -2147483648 in the
    // integer one.
    if constexpr (std::is_floating_point_v<T>)
        *params = T(value);
    else
        *params = T(int32_t(value));
}

template <typename T> void GetVariantArrayObject(uint32_t id, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const int32_t index = VariantArray(gc, id);
    // The id is judged before pname, so with both wrong the error is GL_INVALID_VALUE.
    if (index < 0) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    AnswerGenericArray(gc, uint32_t(index), pname, params);
}
void WINAPI GetVariantArrayObjectfvATI(uint32_t id, uint32_t pname, float *params)
{
    GetVariantArrayObject(id, pname, params);
}
void WINAPI GetVariantArrayObjectivATI(uint32_t id, uint32_t pname, int32_t *params)
{
    GetVariantArrayObject(id, pname, params);
}

// The index is not checked here; it goes on to VertexAttribPointer as given, as do size and
// normalized.
void WINAPI VertexAttribArrayObjectATI(uint32_t index, int32_t size, uint32_t type, uint8_t normalized,
                                       int32_t stride, uint32_t buffer, uint32_t offset)
{
    __GlContext *gc = ArrayObjectEntry(type, stride);
    if (!gc)
        return;
    __glFlushVertexWork(gc);
    TemporaryBinding bound(gc, kArrayBinding, buffer);
    Call<void, uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *>(
        gc, kGlSlotVertexAttribPointer, index, size, type, normalized, stride, AsPointer(offset));
}

template <typename T> void GetVertexAttribArrayObject(uint32_t index, uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The index is added to kGlArrayGeneric0 below, so a larger one would read past the 16 generic
    // arrays.
    if (index >= 16) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    AnswerGenericArray(gc, kGlArrayGeneric0 + index, pname, params);
}
void WINAPI GetVertexAttribArrayObjectfvATI(uint32_t index, uint32_t pname, float *params)
{
    GetVertexAttribArrayObject(index, pname, params);
}
void WINAPI GetVertexAttribArrayObjectivATI(uint32_t index, uint32_t pname, int32_t *params)
{
    GetVertexAttribArrayObject(index, pname, params);
}

// The element array's draws, under its own buffer.
bool ElementArrayDrawable(__GlContext *gc)
{
    if (__glRefusedInsideBegin(gc))
        return false;
    // A disabled element array is an error, not an empty draw.
    if (!__glArrayStateOf(gc->arrays).elementArrayEnable) {
        __glSetError(::GL_INVALID_OPERATION);
        return false;
    }
    return true;
}

void WINAPI DrawElementArrayATI(uint32_t mode, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !ElementArrayDrawable(gc))
        return;
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    // Uses the buffer recorded with the element pointer, not the one bound now. With a recorded
    // name of 0 the stored offset is a plain client pointer.
    TemporaryBinding bound(gc, kElementBinding, s.elementArrayBufferName);
    Call<void, uint32_t, int32_t, uint32_t, const void *>(gc, kGlSlotDrawElements, mode, count, s.elementType,
                                                          s.elementOffset);
}

// Differs from DrawElementArrayATI only in passing the index range on. The range, mode and count
// are not checked here.
void WINAPI DrawRangeElementArrayATI(uint32_t mode, uint32_t start, uint32_t end, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !ElementArrayDrawable(gc))
        return;
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    TemporaryBinding bound(gc, kElementBinding, s.elementArrayBufferName);
    Call<void, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, const void *>(
        gc, kGlSlotDrawRangeElements, mode, start, end, count, s.elementType, s.elementOffset);
}

} // namespace gl_object_buffer_entries

const __GlEntryTable &__glObjectBufferEntries()
{
    using namespace gl_object_buffer_entries;
    // Pairs each extension name with its function; a new entry point needs a row here to be in the
    // table. Being static, the rows outlive the call.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(NewObjectBufferATI, NewObjectBufferATI),
        GL_ENTRY(IsObjectBufferATI, IsObjectBufferATI),
        GL_ENTRY(UpdateObjectBufferATI, UpdateObjectBufferATI),
        GL_ENTRY(GetObjectBufferfvATI, GetObjectBufferfvATI),
        GL_ENTRY(GetObjectBufferivATI, GetObjectBufferivATI),
        GL_ENTRY(FreeObjectBufferATI, FreeObjectBufferATI),
        GL_ENTRY(ArrayObjectATI, ArrayObjectATI),
        GL_ENTRY(GetArrayObjectfvATI, GetArrayObjectfvATI),
        GL_ENTRY(GetArrayObjectivATI, GetArrayObjectivATI),
        GL_ENTRY(VariantArrayObjectATI, VariantArrayObjectATI),
        GL_ENTRY(GetVariantArrayObjectfvATI, GetVariantArrayObjectfvATI),
        GL_ENTRY(GetVariantArrayObjectivATI, GetVariantArrayObjectivATI),
        GL_ENTRY(VertexAttribArrayObjectATI, VertexAttribArrayObjectATI),
        GL_ENTRY(GetVertexAttribArrayObjectfvATI, GetVertexAttribArrayObjectfvATI),
        GL_ENTRY(GetVertexAttribArrayObjectivATI, GetVertexAttribArrayObjectivATI),
        GL_ENTRY(ElementPointerATI, ElementPointerATI),
        GL_ENTRY(DrawElementArrayATI, DrawElementArrayATI),
        GL_ENTRY(DrawRangeElementArrayATI, DrawRangeElementArrayATI),
    };
    return __glEntryTableOf("object buffers", rows);
}
