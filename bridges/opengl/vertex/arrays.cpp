// Client vertex arrays: the pointer calls with their size and type rules,
// glInterleavedArrays over GL's table of interleaved formats, the client
// array enables of the current array state, the compiled-array lock and the
// stream-reuse test each hardware array draw runs first.
#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "vertex/arrays.h"

// Bytes of one component. A type not listed gives 0, and a packed stride worked out from it would
// be 0 as well.
uint32_t __glArrayTypeSize(uint32_t type)
{
    switch (type) {
    case gl::GL_BYTE:
    case gl::GL_UNSIGNED_BYTE:
        return 1;
    case gl::GL_SHORT:
    case gl::GL_UNSIGNED_SHORT:
    case gl::GL_HALF_FLOAT:
        return 2;
    case gl::GL_INT:
    case gl::GL_UNSIGNED_INT:
    case gl::GL_FLOAT:
        return 4;
    case gl::GL_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

void __glInitArrayStateRecord(__GlArrayState *state)
{
    *state = {};
    // Zero is not a GL type, so each array gets GL's initial type, GL_FLOAT, once the record has
    // been cleared.
    for (__GlArrayRecord &a : state->arrays)
        a.type = gl::GL_FLOAT;
    state->elementType = gl::GL_UNSIGNED_INT;
}

// Checks nothing: callers test the arguments and flush pending vertex work first. Buffer, layout
// and pointer are compared separately, and each marks only its own dirty bits, so repeating a call
// marks nothing. Callers then look at the layout bit to see whether the loops must be chosen
// again.
void __glSetArrayPointer(__GlContext *gc, uint32_t index, int32_t size, uint32_t type, bool normalized,
                         bool integer, int32_t stride, const void *pointer)
{
    __GlArrayArea &area = gc->arrays;
    __GlArrayState &s = __glArrayStateOf(area);
    __GlArrayRecord &a = s.arrays[index];
    const uint32_t boundName = gc->buffers.boundNames[kGlBindArray];
    __GlBufferObject *bound = gc->buffers.bound[kGlBindArray];
    if (a.bufferName == boundName) {
        // The same name can stand for a new object after a delete and a new create, so the object
        // is compared as well as the name.
        if (s.buffers[index] != bound) {
            s.buffers[index] = bound;
            area.dirty |= kGlArrayDirtyBinding;
        }
    } else {
        // Going from client memory to a buffer or back changes the pointer's meaning between
        // address and offset, so layout and pointer count as changed even if their values are
        // equal. From name 0 to 5 all three bits are set; from 5 to 6 only the binding bit is.
        if (a.bufferName == 0 || boundName == 0)
            area.dirty |= kGlArrayDirtyLayout | kGlArrayDirtyPointer;
        a.bufferName = boundName;
        // The mask mirrors which arrays have a nonzero buffer name. The loop picker reads it to
        // leave arrays with offsets to the generic loop.
        if (boundName)
            s.bufferMask |= 1u << index;
        else
            s.bufferMask &= ~(1u << index);
        if (area.boundVao && bound && !__glBufferAddVaoUser(gc, bound, area.boundVao))
            __glSetError(GL_OUT_OF_MEMORY);
        // Kept before the slot is overwritten. The search below needs the new value in place, or
        // it would find the old buffer in this very slot.
        __GlBufferObject *old = s.buffers[index];
        s.buffers[index] = bound;
        area.dirty |= kGlArrayDirtyBinding;
        // The VAO stops using a buffer none of its arrays reads any more (a
        // deleted one goes then).
        if (area.boundVao && old && old != bound) {
            // If arrays 0 and 3 both read buffer A, moving array 0 to B keeps A in use through
            // array 3; only moving array 3 as well drops it.
            bool used = false;
            for (const __GlBufferObject *b : s.buffers)
                used = used || b == old;
            if (!used)
                __glBufferDropVaoUser(gc, old, area.boundVao);
        }
    }
    // The pointer is left out on purpose: moving it does not change which loop fits, and it has
    // its own bit below.
    if (a.size != size || a.type != type || a.normalized != uint8_t(normalized) || a.stride != stride ||
        a.integer != uint8_t(integer)) {
        a.size = size;
        a.type = type;
        a.normalized = normalized ? 1 : 0;
        a.integer = integer ? 1 : 0;
        a.stride = stride;
        // A stride of 0 means packed elements: three floats give 12 bytes, four unsigned bytes
        // give 4. The 0 itself stays in stride, so that the comparison above works on the value as
        // given.
        a.effectiveStride = stride ? stride : size * int32_t(__glArrayTypeSize(type));
        area.dirty |= kGlArrayDirtyLayout;
    }
    const auto *p = static_cast<const uint8_t *>(pointer);
    if (a.pointer != p) {
        a.pointer = p;
        area.dirty |= kGlArrayDirtyPointer;
    }
}

// Takes an array's index, not a mask, and changes the current array state. The glInterleavedArrays
// entry uses it for each array it turns on or off.
void __glSetClientArrayEnable(__GlContext *gc, uint32_t bit, bool on)
{
    __GlArrayState &s = __glArrayStateOf(gc->arrays);
    // The first generic attribute has the fixed mask 0x10000; any other index gives its own bit,
    // so index 3 gives 8.
    const uint32_t mask = bit == kGlArrayGeneric0 ? 0x10000u : 1u << bit;
    const uint32_t enabled = on ? s.enabledMask | mask : s.enabledMask & ~mask;
    // Leaves before the flush, so enabling an array that is already on costs neither a flush nor a
    // new choice of loops.
    if (enabled == s.enabledMask)
        return;
    // Must come before the mask changes, because the pending work was gathered under the old
    // enables.
    __glFlushVertexWork(gc);
    s.enabledMask = enabled;
    gc->arrays.dirty |= kGlArrayDirtyEffective;
    gc->arrays.stateChanged = 1;
    __glReinstallArrayFirstCalls(gc);
}

void __glCheckArrayStreamsReusable(__GlContext *gc)
{
    __GlArrayArea &a = gc->arrays;
    // Joins the changes not yet handled with those carried over from before, so a change noted
    // earlier still prevents reuse.
    const uint32_t seen = a.dirty | a.previousDirty;
    // Moved pointers keep the streams only when each stream's arrays still
    // match it; the streams record no arrays yet, so they are made again.
    a.streamReuse = (seen & (kGlArrayDirtyEffective | kGlArrayDirtyLayout | kGlArrayDirtyPointer)) ? 0 : 1;
    // The carried bits are used up here, so a second call would judge by the current ones alone;
    // those are left for other code to clear.
    a.previousDirty = 0;
}

namespace
{

// Type sets as bits of (type - GL_BYTE); GL_HALF_FLOAT is bit 11.
constexpr uint32_t ArrTypeBit(uint32_t type)
{
    // The type must be from GL_BYTE to 31 above it, or the shift is undefined. GL_FLOAT is 6 above
    // GL_BYTE and gives 0x40; GL_DOUBLE is 10 above and gives 0x400.
    return 1u << (type - gl::GL_BYTE);
}
constexpr uint32_t kArrHalf = ArrTypeBit(gl::GL_HALF_FLOAT);
constexpr uint32_t kArrByteToFloat = 0x7Fu; // GL_BYTE .. GL_FLOAT
constexpr uint32_t kArrDouble = ArrTypeBit(gl::GL_DOUBLE);
// Signed integers only: GL takes no unsigned types for positions, normals or texture coordinates
// from the classic pointer calls.
constexpr uint32_t kArrShortIntFloatDouble =
    ArrTypeBit(gl::GL_SHORT) | ArrTypeBit(gl::GL_INT) | ArrTypeBit(gl::GL_FLOAT) | kArrDouble;

bool ArrTypeAccepted(uint32_t type, uint32_t set)
{
    // The type comes straight from the application, so the range tests must stand before
    // ArrTypeBit: a smaller value would wrap round and shift out of range.
    if (type < gl::GL_BYTE || type > gl::GL_HALF_FLOAT || !(set & ArrTypeBit(type)))
        return false;
    // Having the half-float bit in a set is not enough; the extension must be offered too. Other
    // types skip the lookup.
    return type != gl::GL_HALF_FLOAT || __glExtensionOffered(__glExtensionRowOf("GL_ARB_half_float_vertex"));
}

// The common tail of the pointer calls after the Begin/End test.
void ArrPointerCall(__GlContext *gc, uint32_t index, int32_t size, bool sizeOk, uint32_t type, uint32_t types,
                    bool normalized, bool integer, int32_t stride, const void *pointer)
{
    // The order of the tests decides the error when several things are wrong: a negative stride
    // with a bad type gives GL_INVALID_VALUE. A refused call leaves the arrays as they were.
    if (stride < 0 || !sizeOk) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (!ArrTypeAccepted(type, types)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // With a named vertex array object bound, arrays must come from buffer objects, and without a
    // bound array buffer the pointer would be a client address.
    if (gc->arrays.boundVaoName != 0 && gc->buffers.boundNames[kGlBindArray] == 0) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // Pending work may still depend on the old records, so it goes out before they change.
    __glFlushVertexWork(gc);
    __glSetArrayPointer(gc, index, size, type, normalized, integer, stride, pointer);
    // A call that only moves the pointer does not set this bit, so stepping through memory between
    // draws keeps the chosen loops. The bit may also be left from an earlier call; choosing again
    // then does no harm to the result.
    if (gc->arrays.dirty & kGlArrayDirtyLayout) {
        __glReinstallArrayFirstCalls(gc);
        gc->arrays.stateChanged = 1;
    }
}

// GL's interleaved formats: which arrays, their sizes, the colour type, the
// offsets and the whole element's bytes.
struct ArrInterleaved {
    // A size of 0 means the format lacks that array, and normal is just a flag since normals have
    // three floats. Texture coordinates need no offset: where present, they come first.
    uint8_t texSize, colorSize, normal, vertexSize;
    uint32_t colorType;
    uint8_t colorOffset, normalOffset, vertexOffset, bytes;
};
constexpr uint8_t F = 4;
constexpr uint8_t C = 4; // four unsigned bytes
// Indexed by format - GL_V2F, so the rows must keep the order of GL's constants. In
// GL_T2F_C4UB_V3F the texture coordinates fill bytes 0 to 7, the colour starts at 8, the position
// at 12, and the element ends at 24.
constexpr ArrInterleaved kArrInterleaved[14] = {
    {0, 0, 0, 2, 0, 0, 0, 0, 2 * F},                                    // GL_V2F
    {0, 0, 0, 3, 0, 0, 0, 0, 3 * F},                                    // GL_V3F
    {0, 4, 0, 2, gl::GL_UNSIGNED_BYTE, 0, 0, C, C + 2 * F},             // GL_C4UB_V2F
    {0, 4, 0, 3, gl::GL_UNSIGNED_BYTE, 0, 0, C, C + 3 * F},             // GL_C4UB_V3F
    {0, 3, 0, 3, gl::GL_FLOAT, 0, 0, 3 * F, 6 * F},                     // GL_C3F_V3F
    {0, 0, 1, 3, 0, 0, 0, 3 * F, 6 * F},                                // GL_N3F_V3F
    {0, 4, 1, 3, gl::GL_FLOAT, 0, 4 * F, 7 * F, 10 * F},                // GL_C4F_N3F_V3F
    {2, 0, 0, 3, 0, 0, 0, 2 * F, 5 * F},                                // GL_T2F_V3F
    {4, 0, 0, 4, 0, 0, 0, 4 * F, 8 * F},                                // GL_T4F_V4F
    {2, 4, 0, 3, gl::GL_UNSIGNED_BYTE, 2 * F, 0, C + 2 * F, C + 5 * F}, // GL_T2F_C4UB_V3F
    {2, 3, 0, 3, gl::GL_FLOAT, 2 * F, 0, 5 * F, 8 * F},                 // GL_T2F_C3F_V3F
    {2, 0, 1, 3, 0, 0, 2 * F, 5 * F, 8 * F},                            // GL_T2F_N3F_V3F
    {2, 4, 1, 3, gl::GL_FLOAT, 2 * F, 6 * F, 9 * F, 12 * F},            // GL_T2F_C4F_N3F_V3F
    {4, 4, 1, 4, gl::GL_FLOAT, 4 * F, 8 * F, 11 * F, 15 * F},           // GL_T4F_C4F_N3F_V4F
};

} // namespace

namespace gl_array_entries
{

void WINAPI VertexPointer(int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayVertex, size, size >= 2 && size <= 4, type, kArrShortIntFloatDouble | kArrHalf,
                   false, false, stride, pointer);
}

// The size is always 3, so no size test can fail. Integer normals are normalised, so that a
// full-scale byte stands for 1.
void WINAPI NormalPointer(uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayNormal, 3, true, type,
                   ArrTypeBit(gl::GL_BYTE) | kArrShortIntFloatDouble | kArrHalf, true, false, stride,
                   pointer);
}

// Integer colours are normalised, so an unsigned byte of 255 reads as 1.0.
void WINAPI ColorPointer(int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayColor, size, size == 3 || size == 4, type,
                   kArrByteToFloat | kArrDouble | kArrHalf, true, false, stride, pointer);
}

void WINAPI SecondaryColorPointer(int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArraySecondaryColor, size, size == 3, type, kArrByteToFloat | kArrDouble | kArrHalf,
                   true, false, stride, pointer);
}

void WINAPI FogCoordPointer(uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayFogCoord, 1, true, type, ArrTypeBit(gl::GL_FLOAT) | kArrDouble | kArrHalf,
                   false, false, stride, pointer);
}

// GL gives edge flags no type, so the fixed one is passed and always accepted; a stride of 0 then
// steps one byte per flag.
void WINAPI EdgeFlagPointer(int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayEdgeFlag, 1, true, gl::GL_UNSIGNED_BYTE, ArrTypeBit(gl::GL_UNSIGNED_BYTE),
                   false, false, stride, pointer);
}

// Not normalised, because a colour index is a number and not a fraction.
void WINAPI IndexPointer(uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ArrPointerCall(gc, kGlArrayColorIndex, 1, true, type,
                   ArrTypeBit(gl::GL_UNSIGNED_BYTE) | kArrShortIntFloatDouble, false, false, stride, pointer);
}

void WINAPI TexCoordPointer(int32_t size, uint32_t type, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The array belongs to the client's active texture unit, not a fixed one; the mask keeps the
    // index within eight units.
    ArrPointerCall(gc, kGlArrayTexCoord0 + (gc->clientActiveTexture & 7), size, size >= 1 && size <= 4, type,
                   kArrShortIntFloatDouble | kArrHalf, false, false, stride, pointer);
}

void WINAPI VertexAttribPointer(uint32_t index, int32_t size, uint32_t type, uint8_t normalized,
                                int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Tested before the index is added to kGlArrayGeneric0, since the sum is used to address the
    // array records.
    if (index >= 16) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    ArrPointerCall(gc, kGlArrayGeneric0 + index, size, size >= 1 && size <= 4, type,
                   kArrByteToFloat | kArrDouble | kArrHalf, normalized != 0, false, stride, pointer);
}

void WINAPI VertexAttribIPointer(uint32_t index, int32_t size, uint32_t type, int32_t stride,
                                 const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (index >= 16) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // 0x3F covers GL_BYTE to GL_UNSIGNED_INT, so GL_FLOAT is refused with GL_INVALID_ENUM. The
    // integer flag is set in place of normalising.
    ArrPointerCall(gc, kGlArrayGeneric0 + index, size, size >= 1 && size <= 4, type, 0x3Fu, false, true,
                   stride, pointer);
}

void WINAPI VariantPointerEXT(uint32_t id, uint32_t type, uint32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // A generated variant: its generic attribute's array, with the
    // variant's component count and normalised flag (a matrix as four
    // components of its first row's attribute).
    const uint32_t k = id & 0x1FFFFFFFu;
    // The top three bits must be exactly 1 and the rest a known symbol: 0x20000002 gives k = 2,
    // whose four-word record starts at word 8. The null test must come before the record is read.
    if (id >> 29 != 1 || !gc->variantSymbols || k >= gc->variantCount) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    const uint32_t *record = gc->variantSymbols + k * 4;
    const uint32_t attrib = record[1] & 0xFFFF;
    if (attrib >= 16) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    const int32_t size = record[3] == 1 ? 1 : 4;
    const bool normalized = (record[0] >> 5 & 1) != 0;
    // A stride above the signed range turns negative in the cast and is refused with
    // GL_INVALID_VALUE.
    ArrPointerCall(gc, kGlArrayGeneric0 + attrib, size, true, type, 0x7FFu, normalized, false, int32_t(stride),
                   pointer);
}

void WINAPI InterleavedArrays(uint32_t format, int32_t stride, const void *pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (stride < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (format < gl::GL_V2F || format > gl::GL_T4F_C4F_N3F_V4F) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // Needed here because __glSetArrayPointer does not flush, and __glSetClientArrayEnable does so
    // only when an enable changes.
    __glFlushVertexWork(gc);
    const ArrInterleaved &f = kArrInterleaved[format - gl::GL_V2F];
    // Filled in for the whole element, because a 0 passed on would pack each array by itself: in
    // GL_C4UB_V3F the colour would step 4 bytes and the position 12, where both must step 16.
    if (stride == 0)
        stride = f.bytes;
    const auto *base = static_cast<const uint8_t *>(pointer);
    // No interleaved format has these four, so they go off. Other texture units and the generic
    // attributes keep their enables.
    for (uint32_t off : {kGlArrayEdgeFlag, kGlArrayColorIndex, kGlArrayFogCoord, kGlArraySecondaryColor})
        __glSetClientArrayEnable(gc, off, false);
    const uint32_t tex = kGlArrayTexCoord0 + (gc->clientActiveTexture & 7);
    __glSetClientArrayEnable(gc, tex, f.texSize != 0);
    if (f.texSize)
        __glSetArrayPointer(gc, tex, f.texSize, gl::GL_FLOAT, false, false, stride, base);
    __glSetClientArrayEnable(gc, kGlArrayColor, f.colorSize != 0);
    // Marked normalised for float colours too, where it changes no value, so the record matches
    // what ColorPointer would store.
    if (f.colorSize)
        __glSetArrayPointer(gc, kGlArrayColor, f.colorSize, f.colorType, true, false, stride,
                            base + f.colorOffset);
    __glSetClientArrayEnable(gc, kGlArrayNormal, f.normal != 0);
    if (f.normal)
        __glSetArrayPointer(gc, kGlArrayNormal, 3, gl::GL_FLOAT, true, false, stride, base + f.normalOffset);
    __glSetClientArrayEnable(gc, kGlArrayVertex, true);
    __glSetArrayPointer(gc, kGlArrayVertex, f.vertexSize, gl::GL_FLOAT, false, false, stride,
                        base + f.vertexOffset);
    // Going from GL_C4UB_V3F to GL_C3F_V3F changes no enable, only the layout, so the enables
    // alone would not have the loops chosen again.
    if (gc->arrays.dirty & kGlArrayDirtyLayout) {
        __glReinstallArrayFirstCalls(gc);
        gc->arrays.stateChanged = 1;
    }
}

void WINAPI LockArraysEXT(int32_t first, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Copies are sized from the locked range: a negative first or an empty
    // range is refused as the extension defines.
    if (first < 0 || count < 1) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    gc->arrays.lockActive = 1;
    gc->arrays.lockFirst = first;
    gc->arrays.lockCount = count;
}

void WINAPI UnlockArraysEXT()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The range keeps its old numbers, so lockFirst and lockCount mean something only while
    // lockActive is set.
    gc->arrays.lockActive = 0;
}

} // namespace gl_array_entries

const __GlEntryTable &__glArrayEntries()
{
    using namespace gl_array_entries;
    // Static, so the rows outlive this call and the table built from them may refer to them. An
    // entry missing here is not in the returned table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(VertexPointer, VertexPointer),
        GL_ENTRY(NormalPointer, NormalPointer),
        GL_ENTRY(ColorPointer, ColorPointer),
        GL_ENTRY(SecondaryColorPointer, SecondaryColorPointer),
        GL_ENTRY(FogCoordPointer, FogCoordPointer),
        GL_ENTRY(EdgeFlagPointer, EdgeFlagPointer),
        GL_ENTRY(IndexPointer, IndexPointer),
        GL_ENTRY(TexCoordPointer, TexCoordPointer),
        GL_ENTRY(VertexAttribPointer, VertexAttribPointer),
        GL_ENTRY(VertexAttribIPointer, VertexAttribIPointer),
        GL_ENTRY(VariantPointerEXT, VariantPointerEXT),
        GL_ENTRY(InterleavedArrays, InterleavedArrays),
        GL_ENTRY(LockArraysEXT, LockArraysEXT),
        GL_ENTRY(UnlockArraysEXT, UnlockArraysEXT),
    };
    return __glEntryTableOf("arrays", rows);
}
