// Values of the extension vertex shaders: invariants and local constants
// set from eight source types (value slots and their dirty masks outside a
// definition, definition records inside one), and the queries of
// invariants, local constants and variants.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "shaders/ext/vertex_shader.h"
#include "vertex/arrays.h"

namespace
{

// Null when the context has no extension vertex shader state. The entry points test for that and
// then return without touching the caller's data, so later uses of the result need no second test.
__GlExtVsState *ValState(__GlContext *gc)
{
    return gc->extVertexShader;
}

// Element i of a source of the given type as a float (integers by value,
// no normalisation); false for a type outside the eight.
bool ReadElement(uint32_t type, const void *addr, uint32_t i, float &out)
{
    switch (type) {
    case gl::GL_BYTE: out = float(static_cast<const int8_t *>(addr)[i]); return true;
    case gl::GL_UNSIGNED_BYTE: out = float(static_cast<const uint8_t *>(addr)[i]); return true;
    case gl::GL_SHORT: out = float(static_cast<const int16_t *>(addr)[i]); return true;
    case gl::GL_UNSIGNED_SHORT: out = float(static_cast<const uint16_t *>(addr)[i]); return true;
    case gl::GL_INT: out = float(static_cast<const int32_t *>(addr)[i]); return true;
    case gl::GL_UNSIGNED_INT: out = float(static_cast<const uint32_t *>(addr)[i]); return true;
    case gl::GL_FLOAT: out = static_cast<const float *>(addr)[i]; return true;
    case gl::GL_DOUBLE: out = float(static_cast<const double *>(addr)[i]); return true;
    default: return false;
    }
}

// Shared body of both setters. It checks the symbol, converts the whole source into a local 4x4
// block, and only then either appends definition records or writes the value slots. Because
// conversion comes first, an unknown type leaves slots and records unchanged.
void SetValue(uint32_t id, uint32_t type, const void *addr, bool invariant)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !ValState(gc))
        return;
    __GlExtVsState *s = ValState(gc);
    __GlExtVsObject *o = s->current;
    // Once the current object is marked failed, further sets are dropped with no GL error.
    if (o->status & kGlExtVsFailed)
        return;
    __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc, id);
    // The symbol must exist and have the storage class of the entry point used, so an invariant's
    // id passed to SetLocalConstantEXT is refused with GL_INVALID_VALUE.
    if (!y || y->storage != (invariant ? kGlExtVsInvariant : kGlExtVsLocalConstant)) {
        if (invariant)
            o->status |= kGlExtVsFailed;
        return void(__glSetError(gl::GL_INVALID_VALUE));
    }
    if (!addr)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    // Data type 1 reads one element, 3 reads sixteen as four rows of four, and anything else reads
    // four. The caller's array must hold at least that many.
    const uint32_t rows = y->dataType == 3 ? 4 : 1, perRow = y->dataType == 1 ? 1 : 4;
    // Zeroed because a single-element value fills only the first column, yet all four floats of a
    // row are stored later: setting 5 writes {5, 0, 0, 0}.
    float values[4][4] = {};
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < perRow; c++)
            if (!ReadElement(type, addr, 4 * r + c, values[r][c])) {
                if (s->defining)
                    o->status |= kGlExtVsFailed;
                return void(__glSetError(gl::GL_INVALID_ENUM));
            }
    // Inside a definition the value becomes part of the recorded program, one record per row, and
    // the slots and dirty masks are left alone. A sixteen-element value gives four records with
    // result rows 0 to 3.
    if (s->defining) {
        for (uint32_t r = 0; r < rows; r++) {
            __GlExtVsInstruction record = {};
            record.word[kGlExtVsWordOp] = kGlExtVsOpDefinition;
            record.word[kGlExtVsWordResult] = id;
            record.word[kGlExtVsWordArgCount] = 1;
            // The argument words carry the raw bits of the row's four floats here, not symbol ids,
            // so code reading a definition record must copy them back as floats.
            std::memcpy(&record.word[kGlExtVsWordArgNames], values[r], sizeof values[r]);
            record.word[kGlExtVsWordResultName] = r; // the row it sets
            // A failed append ends the loop, so the remaining rows are not recorded.
            if (!__glAppendExtVsRecord(gc, record))
                return;
        }
        return;
    }
    // Must come before the slots change, so that vertex work already queued is finished with the
    // old values.
    __glFlushVertexWork(gc);
    // Invariants live in the context's shader state and are shared by its shader objects, while
    // local constants belong to the current object. The dirty mask has to come from the same owner
    // as the slots.
    float (*slots)[4] = invariant ? s->invariantValues : o->localConstantValues;
    uint32_t *dirty = invariant ? s->invariantDirty : o->localConstantDirty;
    for (uint32_t r = 0; r < rows; r++) {
        // The mask keeps the index within 256 slots, so a four-row value starting at slot 254 uses
        // 254, 255, 0 and 1. GetValue wraps the same way, and the two must stay in step.
        const uint32_t slot = (y->slot + r) & 255;
        std::memcpy(slots[slot], values[r], sizeof values[r]);
        // One bit per slot, 32 to a word: slot 70 sets bit 6 of word 2.
        dirty[slot / 32] |= 1u << (slot % 32);
        if (invariant) {
            __glMarkDirty(gc->dirty, kGlDirtyPrograms, kGlProgVertexShaderInvariants);
        } else {
            // The hardware hook is optional. When present, it is called once for each row written,
            // after that row and its dirty bit are in place.
            if (__GlHwProc note = gc->hwProcs.slot[kGlHwExtVsLocalConstantsChanged])
                note(gc, reinterpret_cast<uintptr_t>(o), 0, 0);
            __glMarkDirty(gc->dirty, kGlDirtyPrograms, kGlProgVertexLocalParams);
        }
    }
}

void WINAPI SetInvariantEXT(uint32_t id, uint32_t type, const void *addr)
{
    SetValue(id, type, addr, true);
}

void WINAPI SetLocalConstantEXT(uint32_t id, uint32_t type, const void *addr)
{
    SetValue(id, type, addr, false);
}

// The invariant or local constant a query names, after its checks; null
// (error set) otherwise.
const __GlExtVsSymbol *QuerySymbol(__GlContext *gc, uint32_t id, uint32_t value, uint32_t expected,
                                   uint32_t storage, const void *data)
{
    if (value != expected) {
        __glSetError(gl::GL_INVALID_ENUM);
        return nullptr;
    }
    const __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc, id);
    if (!y || y->storage != storage || !data) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    return y;
}

// Common entry check of the value and pointer queries; on null the caller returns at once.
// IsVariantEnabledEXT does its own, shorter check, without the begin/end refusal.
__GlContext *QueryEnter()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !ValState(gc))
        return nullptr;
    return gc;
}

// Selects the type written to the caller's memory and also which enums a query accepts. For
// invariants and local constants, Integer reads the data type and the other two read values.
enum class Form { Boolean, Integer, Float };

// The values of an invariant or local constant (1, 4 or 16 floats from
// consecutive slots), or its data type.
void GetValue(uint32_t id, uint32_t value, void *data, bool invariant, Form form)
{
    __GlContext *gc = QueryEnter();
    if (!gc)
        return;
    const uint32_t storage = invariant ? kGlExtVsInvariant : kGlExtVsLocalConstant;
    if (form == Form::Integer) {
        const uint32_t expected = invariant ? gl::GL_INVARIANT_DATATYPE_EXT : gl::GL_LOCAL_CONSTANT_DATATYPE_EXT;
        // Data types map to consecutive enums: 1 gives 0x87BE and 3 gives 0x87C0.
        if (const __GlExtVsSymbol *y = QuerySymbol(gc, id, value, expected, storage, data))
            *static_cast<int32_t *>(data) = int32_t(0x87BD + y->dataType);
        return;
    }
    const uint32_t expected = invariant ? gl::GL_INVARIANT_VALUE_EXT : gl::GL_LOCAL_CONSTANT_VALUE_EXT;
    const __GlExtVsSymbol *y = QuerySymbol(gc, id, value, expected, storage, data);
    if (!y)
        return;
    // Reads the slots only. SetValue does not place a value set inside a definition there, so this
    // query does not look at the definition records.
    const float (*slots)[4] = invariant ? ValState(gc)->invariantValues : ValState(gc)->current->localConstantValues;
    const uint32_t rows = y->dataType == 3 ? 4 : 1, perRow = y->dataType == 1 ? 1 : 4;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < perRow; c++) {
            // Output is packed by row: row 2, column 1 of a sixteen-element value lands at index
            // 9, and a single-element value writes just index 0.
            const float v = slots[(y->slot + r) & 255][c];
            if (form == Form::Float)
                static_cast<float *>(data)[r * perRow + c] = v;
            else
                static_cast<uint8_t *>(data)[r * perRow + c] = v != 0.0f ? 1 : 0;
        }
}

void WINAPI GetInvariantBooleanvEXT(uint32_t id, uint32_t value, uint8_t *data)
{
    GetValue(id, value, data, true, Form::Boolean);
}
void WINAPI GetInvariantIntegervEXT(uint32_t id, uint32_t value, int32_t *data)
{
    GetValue(id, value, data, true, Form::Integer);
}
void WINAPI GetInvariantFloatvEXT(uint32_t id, uint32_t value, float *data)
{
    GetValue(id, value, data, true, Form::Float);
}
void WINAPI GetLocalConstantBooleanvEXT(uint32_t id, uint32_t value, uint8_t *data)
{
    GetValue(id, value, data, false, Form::Boolean);
}
void WINAPI GetLocalConstantIntegervEXT(uint32_t id, uint32_t value, int32_t *data)
{
    GetValue(id, value, data, false, Form::Integer);
}
void WINAPI GetLocalConstantFloatvEXT(uint32_t id, uint32_t value, float *data)
{
    GetValue(id, value, data, false, Form::Float);
}

// A variant's generic attribute, or -1 (GL_INVALID_VALUE set).
int32_t VariantAttribute(__GlContext *gc, uint32_t id)
{
    const __GlExtVsSymbol *y = (id >> 29) == kGlExtVsVariant ? __glLookupExtVsSymbol(gc, id) : nullptr;
    if (!y || y->sourceRegister >= 16) {
        __glSetError(gl::GL_INVALID_VALUE);
        return -1;
    }
    return int32_t(y->sourceRegister);
}

// Expects an attribute already accepted by VariantAttribute, since it does no range check. Null
// means that no array state is current.
const __GlArrayRecord *VariantArray(__GlContext *gc, int32_t attrib)
{
    return gc->arrays.current ? &gc->arrays.current->arrays[kGlArrayGeneric0 + uint32_t(attrib)] : nullptr;
}

// Returns 0 for a disabled array and for every failure alike; a wrong cap or id also sets an
// error.
uint32_t WINAPI IsVariantEnabledEXT(uint32_t id, uint32_t cap)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !ValState(gc))
        return 0;
    if (cap != gl::GL_VARIANT_ARRAY_EXT) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    const int32_t attrib = VariantAttribute(gc, id);
    if (attrib < 0 || !gc->arrays.current)
        return 0;
    // Generic attributes occupy bits 16 to 31 of the mask, so attribute 3 is tested at bit 19. The
    // shift binds tighter than the AND, leaving 0 or 1.
    return gc->arrays.current->enabledMask >> (16 + attrib) & 1;
}

// The variant queries answer from the variant: its data type, its
// attribute array's stride and type, the attribute's current value.
void GetVariant(uint32_t id, uint32_t value, void *data, Form form)
{
    __GlContext *gc = QueryEnter();
    if (!gc)
        return;
    // Done before the enum and id checks, so a float query that fails them leaves 0.0 in the first
    // element and the other three untouched.
    if (form == Form::Float && data)
        *static_cast<float *>(data) = 0.0f;
    const bool integerValue = value == gl::GL_VARIANT_DATATYPE_EXT || value == gl::GL_VARIANT_ARRAY_STRIDE_EXT ||
                              value == gl::GL_VARIANT_ARRAY_TYPE_EXT;
    const bool floatValue = value == gl::GL_VARIANT_VALUE_EXT;
    // Integer takes only the three property enums and Float only the current value, while Boolean
    // takes all four and reduces the answer to 0 or 1.
    if ((form == Form::Integer && !integerValue) || (form == Form::Float && !floatValue) ||
        (form == Form::Boolean && !integerValue && !floatValue)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (!data)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    const int32_t attrib = VariantAttribute(gc, id);
    // A bad id has already set its error. With no current array state the query ends without an
    // error, even when only the current value was asked for.
    const __GlArrayRecord *array = attrib >= 0 ? VariantArray(gc, attrib) : nullptr;
    if (!array)
        return;
    if (floatValue) {
        // Queued vertex work is flushed and pending attribute changes are committed before the
        // read, in that order; otherwise the current value could be out of date.
        __glFlushVertexWork(gc);
        if (gc->pendingFlags)
            __glCommitCurrentAttribs(gc);
        const float *v = gc->batch.current[kGlArrayGeneric0 + uint32_t(attrib)];
        for (uint32_t k = 0; k < 4; k++) {
            if (form == Form::Float)
                static_cast<float *>(data)[k] = v[k];
            else
                static_cast<uint8_t *>(data)[k] = v[k] != 0.0f ? 1 : 0;
        }
        return;
    }
    // Needs no null check, because VariantAttribute has just found the same id.
    const __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc, id);
    const uint32_t number = value == gl::GL_VARIANT_DATATYPE_EXT      ? 0x87BD + y->dataType
                            : value == gl::GL_VARIANT_ARRAY_STRIDE_EXT ? uint32_t(array->stride)
                                                                       : array->type;
    // The boolean form reports whether the number is nonzero, so a stride of 0 reads as 0 and a
    // stride of 16 as 1.
    if (form == Form::Integer)
        *static_cast<int32_t *>(data) = int32_t(number);
    else
        *static_cast<uint8_t *>(data) = number != 0 ? 1 : 0;
}

void WINAPI GetVariantBooleanvEXT(uint32_t id, uint32_t value, uint8_t *data)
{
    GetVariant(id, value, data, Form::Boolean);
}
void WINAPI GetVariantIntegervEXT(uint32_t id, uint32_t value, int32_t *data)
{
    GetVariant(id, value, data, Form::Integer);
}
void WINAPI GetVariantFloatvEXT(uint32_t id, uint32_t value, float *data)
{
    GetVariant(id, value, data, Form::Float);
}

// Checks run in the order enum, id, data pointer, and the first failure decides the error. If no
// array state is current, *data is left as it was and no error is set. The cast drops const
// because the GL signature returns a plain void pointer.
void WINAPI GetVariantPointervEXT(uint32_t id, uint32_t value, void **data)
{
    __GlContext *gc = QueryEnter();
    if (!gc)
        return;
    if (value != gl::GL_VARIANT_ARRAY_POINTER_EXT)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    const int32_t attrib = VariantAttribute(gc, id);
    if (attrib < 0)
        return;
    if (!data)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    if (const __GlArrayRecord *array = VariantArray(gc, attrib))
        *data = const_cast<uint8_t *>(array->pointer);
}

} // namespace

// The entry points above have internal linkage, so other source files reach them through this
// table. A new one must be added to the rows to be visible. The rows are static, so they stay
// valid after the call returns.
const __GlEntryTable &__glExtVertexShaderValueEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(SetInvariantEXT, SetInvariantEXT),
        GL_ENTRY(SetLocalConstantEXT, SetLocalConstantEXT),
        GL_ENTRY(GetInvariantBooleanvEXT, GetInvariantBooleanvEXT),
        GL_ENTRY(GetInvariantIntegervEXT, GetInvariantIntegervEXT),
        GL_ENTRY(GetInvariantFloatvEXT, GetInvariantFloatvEXT),
        GL_ENTRY(GetLocalConstantBooleanvEXT, GetLocalConstantBooleanvEXT),
        GL_ENTRY(GetLocalConstantIntegervEXT, GetLocalConstantIntegervEXT),
        GL_ENTRY(GetLocalConstantFloatvEXT, GetLocalConstantFloatvEXT),
        GL_ENTRY(IsVariantEnabledEXT, IsVariantEnabledEXT),
        GL_ENTRY(GetVariantBooleanvEXT, GetVariantBooleanvEXT),
        GL_ENTRY(GetVariantIntegervEXT, GetVariantIntegervEXT),
        GL_ENTRY(GetVariantFloatvEXT, GetVariantFloatvEXT),
        GL_ENTRY(GetVariantPointervEXT, GetVariantPointervEXT),
    };
    return __glEntryTableOf("EXT vertex shader values", rows);
}
