// The client-array shadow: the array stubs' updates of the current
// vertex-array record (pointers, enables, glInterleavedArrays' formats, the
// two buffer bindings, the client texture unit) and the queue-only halves
// that append an array call's record without touching it.
#include "mt/arrays.h"

#include <cstring>
#include <initializer_list>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/queue.h"

using namespace gl;

namespace
{

// Decodes the 32-bit stack words of an array call and applies them to the record q->arrays points
// at. __mtArrayShadowCall picks the update by slot: pointer calls end in __mtSetArray, enables in
// SetBit, and buffer bindings are stored directly. Order matters, because __mtSetArray captures
// the arrayBuffer bound at that moment and texture-coordinate calls use the client unit selected
// at that moment. That unit is held in q->defaultArrays whichever record is current. The
// __mtQueue_ functions take the other path, packing their arguments through Append into
// __mtAppendCall and leaving the record alone.
int32_t ArrayArg(const uint8_t *args, uint32_t index)
{
    int32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

// The array number of an enable enum, or -1 for an enum that names no array.
int ArrayOf(uint32_t array, const __MtQueue *q)
{
    switch (array) {
    case GL_VERTEX_ARRAY:
        return kMtArrayVertex;
    case GL_NORMAL_ARRAY:
        return kMtArrayNormal;
    case GL_COLOR_ARRAY:
        return kMtArrayColor;
    case GL_SECONDARY_COLOR_ARRAY:
        return kMtArraySecondaryColor;
    case GL_FOG_COORDINATE_ARRAY:
        return kMtArrayFogCoord;
    case GL_EDGE_FLAG_ARRAY:
        return kMtArrayEdgeFlag;
    case GL_INDEX_ARRAY:
        return kMtArrayIndex;
    case GL_TEXTURE_COORD_ARRAY:
        // The unit is resolved when the call is shadowed, so a later unit switch does not move the
        // bit: with client unit 2 the result is 8 + 2 = 10.
        return int(kMtArrayTexCoord) + q->defaultArrays.clientActiveTexture;
    default:
        return -1;
    }
}

// One row of the interleaved formats: texture coordinate, colour and
// normal sizes (0: none), the colour's type, the vertex size, the offsets
// of colour, normal and vertex, and the default stride.
struct InterleavedFormat {
    uint8_t texSize, colorSize, normal, vertexSize;
    uint32_t colorType;
    uint8_t colorOffset, normalOffset, vertexOffset, stride;
};
// Indexed by format - GL_V2F, so the rows must stay in the order of the enum values. Texture
// coordinates start each vertex that has them and need no offset field. GL_T2F_C4F_N3F_V3F, for
// example, has 8 bytes of texture, 16 of colour at 8, 12 of normal at 24 and 12 of vertex at 36,
// which makes a stride of 48.
constexpr InterleavedFormat kInterleaved[14] = {
    {0, 0, 0, 2, 0, 0, 0, 0, 8},                      // GL_V2F
    {0, 0, 0, 3, 0, 0, 0, 0, 12},                     // GL_V3F
    {0, 4, 0, 2, GL_UNSIGNED_BYTE, 0, 0, 4, 12},      // GL_C4UB_V2F
    {0, 4, 0, 3, GL_UNSIGNED_BYTE, 0, 0, 4, 16},      // GL_C4UB_V3F
    {0, 3, 0, 3, GL_FLOAT, 0, 0, 12, 24},             // GL_C3F_V3F
    {0, 0, 1, 3, 0, 0, 0, 12, 24},                    // GL_N3F_V3F
    {0, 4, 1, 3, GL_FLOAT, 0, 16, 28, 40},            // GL_C4F_N3F_V3F
    {2, 0, 0, 3, 0, 0, 0, 8, 20},                     // GL_T2F_V3F
    {4, 0, 0, 4, 0, 0, 0, 16, 32},                    // GL_T4F_V4F
    {2, 4, 0, 3, GL_UNSIGNED_BYTE, 8, 0, 12, 24},     // GL_T2F_C4UB_V3F
    {2, 3, 0, 3, GL_FLOAT, 8, 0, 20, 32},             // GL_T2F_C3F_V3F
    {2, 0, 1, 3, 0, 0, 8, 20, 32},                    // GL_T2F_N3F_V3F
    {2, 4, 1, 3, GL_FLOAT, 8, 24, 36, 48},            // GL_T2F_C4F_N3F_V3F
    {4, 4, 1, 4, GL_FLOAT, 16, 32, 44, 60},           // GL_T4F_C4F_N3F_V4F
};

// The shift needs number below 32; the highest one passed here is attribute 15, at 16 + 15 = 31.
void SetBit(__MtArrayState *s, uint32_t number, bool on)
{
    if (on)
        s->enabledMask |= 1u << number;
    else
        s->enabledMask &= ~(1u << number);
}

// A descriptor whose effective stride is the given stride.
void SetStrided(__MtArrayState *s, uint32_t number, int32_t stride, int32_t size, uint8_t normalized,
                uint32_t pointer)
{
    // Serves the texture, normal and vertex parts, which are floats in every interleaved format.
    // Colour can be unsigned bytes and so goes to __mtSetArray directly.
    __mtSetArray(number, s, stride, size, GL_FLOAT, normalized, pointer);
    s->array[number].effectiveStride = stride;
}

// Stack words of a call, for the queue-only halves.
template <typename... T> void Append(__MtQueue *q, uint32_t slot, T... words)
{
    // Each argument widens to one whole word, in the order the GL function declares them, which is
    // the order __mtArrayShadowCall reads them back. The words live on this stack frame and are
    // gone once the function returns.
    const uint32_t args[sizeof...(T) + 1] = {uint32_t(words)..., 0};
    __mtAppendCall(q, slot, reinterpret_cast<const uint8_t *>(args));
}
uint32_t Address(const void *p)
{
    // A pointer takes one stack word, so just the low 32 bits are kept; for a buffer offset this
    // is the offset itself.
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

} // namespace

void __mtInitArrayState(__MtArrayState *s)
{
    // Clears the masks, both bindings and the client unit along with the descriptors, so nothing
    // is enabled and no array refers to a buffer.
    std::memset(s, 0, sizeof *s);
    for (__MtArrayDesc &d : s->array)
        d.type = GL_FLOAT;
}

uint32_t __mtTypeSize(uint32_t type)
{
    // The 0 for other types carries into __mtSetArray, where a tightly packed array of such a type
    // gets an effective stride of 0.
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    case GL_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

void __mtSetArray(uint32_t number, __MtArrayState *s, int32_t stride, int32_t size, uint32_t type,
                  uint8_t normalized, uint32_t pointer)
{
    __MtArrayDesc &d = s->array[number & 31];
    // The binding is captured here and not at draw time: binding another buffer afterwards must
    // not change where this array reads from. The array's bit in bufferMask is set or cleared in
    // the same step.
    d.buffer = s->arrayBuffer;
    if (s->arrayBuffer)
        s->bufferMask |= 1u << (number & 31);
    else
        s->bufferMask &= ~(1u << (number & 31));
    d.size = size;
    d.type = type;
    d.normalized = normalized;
    d.stride = stride;
    d.pointer = pointer;
    // A stride of 0 means tightly packed: size 3 of GL_FLOAT gives 3 * 4 = 12, while a given
    // stride of 32 stays 32. The product is unsigned, so an absurd size wraps instead of
    // overflowing a signed integer.
    d.effectiveStride = stride ? stride : int32_t(uint32_t(size) * __mtTypeSize(type));
}

void __mtEnableArrayBit(uint32_t array, __MtQueue *q)
{
    // An enum naming no array is the GL's error: no bit follows it.
    if (const int number = ArrayOf(array, q); number >= 0)
        SetBit(q->arrays, uint32_t(number), true);
}

void __mtDisableArrayBit(uint32_t array, __MtQueue *q)
{
    if (const int number = ArrayOf(array, q); number >= 0)
        SetBit(q->arrays, uint32_t(number), false);
}

void __mtShadowInterleavedArrays(__MtQueue *q, uint32_t format, int32_t stride, uint32_t pointer)
{
    // Arguments the GL rejects must leave the whole record as it was, and the range test also
    // keeps the table index within 0 to 13.
    if (stride < 0 || format < GL_V2F || format > GL_T4F_C4F_N3F_V4F)
        return;
    const InterleavedFormat &f = kInterleaved[format - GL_V2F];
    // Has to be settled before any array is set. A 0 passed on would make each array packed by
    // itself, giving the vertices of GL_T2F_V3F a step of 12 instead of 20.
    if (stride == 0)
        stride = f.stride;
    __MtArrayState *s = q->arrays;
    // No interleaved format contains these four arrays, and the GL call disables them.
    for (uint32_t off : {kMtArrayEdgeFlag, kMtArrayIndex, kMtArrayFogCoord, kMtArraySecondaryColor})
        SetBit(s, off, false);
    const uint32_t tex = kMtArrayTexCoord + uint32_t(q->defaultArrays.clientActiveTexture);
    // Affects the current client unit alone. A format without texture coordinates clears the
    // enable bit but leaves the old descriptor in place, and the same holds for colour and normal
    // below.
    SetBit(s, tex, f.texSize != 0);
    if (f.texSize)
        SetStrided(s, tex, stride, f.texSize, 1, pointer);
    SetBit(s, kMtArrayColor, f.colorSize != 0);
    // With GL_T2F_C4UB_V3F, stride 0 and pointer 0x1000, the stride becomes 24, texture starts at
    // 0x1000, colour at 0x1008 and vertex at 0x100C.
    if (f.colorSize)
        __mtSetArray(kMtArrayColor, s, stride, f.colorSize, f.colorType, 1, pointer + f.colorOffset);
    SetBit(s, kMtArrayNormal, f.normal != 0);
    if (f.normal)
        SetStrided(s, kMtArrayNormal, stride, 3, 1, pointer + f.normalOffset);
    SetBit(s, kMtArrayVertex, true);
    SetStrided(s, kMtArrayVertex, stride, f.vertexSize, 0, pointer + f.vertexOffset);
}

void __mtArrayShadowCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    __MtArrayState *s = q->arrays;
    // Nothing checks how many words args holds; it must cover all parameters of the slot's GL
    // function. The words come in GL order, whereas __mtSetArray takes the stride before the size.
    auto a = [&](uint32_t i) { return ArrayArg(args, i); };
    auto pointer = [&](uint32_t i) { return uint32_t(a(i)); };
    switch (slot) {
    case kGlSlotVertexPointer:
        __mtSetArray(kMtArrayVertex, s, a(2), a(0), uint32_t(a(1)), 0, pointer(3));
        break;
    case kGlSlotNormalPointer:
        // Calls without a size parameter get a fixed one: 3 for normals, 1 for fog coordinate,
        // edge flag and colour index.
        __mtSetArray(kMtArrayNormal, s, a(1), 3, uint32_t(a(0)), 1, pointer(2));
        break;
    case kGlSlotColorPointer:
        __mtSetArray(kMtArrayColor, s, a(2), a(0), uint32_t(a(1)), 1, pointer(3));
        break;
    case kGlSlotSecondaryColorPointer:
        __mtSetArray(kMtArraySecondaryColor, s, a(2), a(0), uint32_t(a(1)), 1, pointer(3));
        break;
    case kGlSlotFogCoordPointer:
        __mtSetArray(kMtArrayFogCoord, s, a(1), 1, uint32_t(a(0)), 0, pointer(2));
        break;
    case kGlSlotEdgeFlagPointer:
        // Edge flags have no type parameter either; as single bytes they get an effective stride
        // of 1 when the stride is 0.
        __mtSetArray(kMtArrayEdgeFlag, s, a(0), 1, GL_UNSIGNED_BYTE, 0, pointer(1));
        break;
    case kGlSlotIndexPointer:
        __mtSetArray(kMtArrayIndex, s, a(1), 1, uint32_t(a(0)), 0, pointer(2));
        break;
    case kGlSlotTexCoordPointer:
        __mtSetArray(kMtArrayTexCoord + uint32_t(q->defaultArrays.clientActiveTexture), s, a(2), a(0),
                     uint32_t(a(1)), 0, pointer(3));
        break;
    // Attribute 5 lands in descriptor 16 + 5 = 21. Only the low byte of the normalized word is
    // kept.
    case kGlSlotVertexAttribPointer:
        // An index past the sixteen attributes is the GL's error to report.
        if (uint32_t(a(0)) < 16)
            __mtSetArray(kMtArrayAttrib + uint32_t(a(0)), s, a(4), a(1), uint32_t(a(2)), uint8_t(a(3)), pointer(5));
        break;
    case kGlSlotInterleavedArrays:
        __mtShadowInterleavedArrays(q, uint32_t(a(0)), a(1), pointer(2));
        break;
    case kGlSlotEnableClientState:
        __mtEnableArrayBit(uint32_t(a(0)), q);
        break;
    case kGlSlotDisableClientState:
        __mtDisableArrayBit(uint32_t(a(0)), q);
        break;
    case kGlSlotEnableVertexAttribArray:
    case kGlSlotDisableVertexAttribArray:
        // The unsigned comparison also turns away negative indices; attribute 3 sets or clears bit
        // 19.
        if (uint32_t(a(0)) < 16)
            SetBit(s, kMtArrayAttrib + uint32_t(a(0)), slot == kGlSlotEnableVertexAttribArray);
        break;
    case kGlSlotClientActiveTexture: {
        // An enum below GL_TEXTURE0 wraps to a huge value, so one comparison rejects both sides.
        // Eight units fill numbers 8 to 15, and a ninth would run into the generic attributes at
        // 16.
        const uint32_t unit = uint32_t(a(0)) - GL_TEXTURE0;
        if (unit < 8)
            q->defaultArrays.clientActiveTexture = int32_t(unit);
        break;
    }
    case kGlSlotBindBuffer:
        // A new array buffer affects only pointers set after it; descriptors already filled keep
        // the name they captured.
        if (uint32_t(a(0)) == GL_ARRAY_BUFFER)
            s->arrayBuffer = uint32_t(a(1));
        else if (uint32_t(a(0)) == GL_ELEMENT_ARRAY_BUFFER)
            s->elementBuffer = uint32_t(a(1));
        break;
    default:
        break;
    }
}

void __mtForgetBuffers(__MtQueue *q, int32_t count, const uint32_t *names)
{
    if (!names)
        return;
    for (int32_t i = 0; i < count; i++) {
        const uint32_t name = names[i];
        // Zero stands for no buffer in the descriptors and bindings, so there is nothing to
        // forget.
        if (name == 0)
            continue;
        for (__MtArrayState *s : {q->arrays, &q->defaultArrays})
            for (__MtArrayDesc &d : s->array)
                if (d.buffer == name)
                    d.buffer = 0;
        // Without this a later pointer call would capture the deleted name.
        if (q->arrays->arrayBuffer == name)
            q->arrays->arrayBuffer = 0;
        if (q->arrays->elementBuffer == name)
            q->arrays->elementBuffer = 0;
    }
}

void __mtQueue_VertexPointer(__MtQueue *q, int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotVertexPointer, size, type, stride, Address(pointer));
}
void __mtQueue_NormalPointer(__MtQueue *q, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotNormalPointer, type, stride, Address(pointer));
}
void __mtQueue_ColorPointer(__MtQueue *q, int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotColorPointer, size, type, stride, Address(pointer));
}
void __mtQueue_SecondaryColorPointer(__MtQueue *q, int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotSecondaryColorPointer, size, type, stride, Address(pointer));
}
void __mtQueue_FogCoordPointer(__MtQueue *q, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotFogCoordPointer, type, stride, Address(pointer));
}
void __mtQueue_EdgeFlagPointer(__MtQueue *q, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotEdgeFlagPointer, stride, Address(pointer));
}
void __mtQueue_IndexPointer(__MtQueue *q, uint32_t type, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotIndexPointer, type, stride, Address(pointer));
}
void __mtQueue_TexCoordPointer(__MtQueue *q, int32_t unit, int32_t size, uint32_t type, int32_t stride,
                               const void *pointer)
{
    // Read from the shadow, which this function does not change, so it is still the unit to return
    // to. With unit 3 wanted and 0 current, three records go out: select 3, the pointer, select 0.
    const int32_t current = q->defaultArrays.clientActiveTexture;
    if (unit != current)
        Append(q, kGlSlotClientActiveTexture, GL_TEXTURE0 + uint32_t(unit));
    Append(q, kGlSlotTexCoordPointer, size, type, stride, Address(pointer));
    if (unit != current)
        Append(q, kGlSlotClientActiveTexture, GL_TEXTURE0 + uint32_t(current));
}
void __mtQueue_VertexAttribPointer(__MtQueue *q, uint32_t index, int32_t size, uint32_t type, uint8_t normalized,
                                   int32_t stride, const void *pointer)
{
    // The one-byte normalized flag still takes a full word, which keeps the pointer at word 5.
    Append(q, kGlSlotVertexAttribPointer, index, size, type, normalized, stride, Address(pointer));
}
void __mtQueue_InterleavedArrays(__MtQueue *q, uint32_t format, int32_t stride, const void *pointer)
{
    Append(q, kGlSlotInterleavedArrays, format, stride, Address(pointer));
}
void __mtQueue_EnableClientState(__MtQueue *q, uint32_t array)
{
    Append(q, kGlSlotEnableClientState, array);
}
void __mtQueue_DisableClientState(__MtQueue *q, uint32_t array)
{
    Append(q, kGlSlotDisableClientState, array);
}
void __mtQueue_EnableVertexAttribArray(__MtQueue *q, uint32_t index)
{
    Append(q, kGlSlotEnableVertexAttribArray, index);
}
void __mtQueue_DisableVertexAttribArray(__MtQueue *q, uint32_t index)
{
    Append(q, kGlSlotDisableVertexAttribArray, index);
}
