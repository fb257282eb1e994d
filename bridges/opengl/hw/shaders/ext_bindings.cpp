// Bindings of fixed-function state for the extension vertex shaders: each
// bindable parameter's virtual constant register (the fixed-function
// constant register it lives in), swizzle, size and state group, made
// once per context; and the note that local constants changed.
#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

// Swizzles take two bits a component, x lowest: 0xE4 is 11 10 01 00 in binary, so x, y, z and w
// each read themselves, while 0x55 repeats 01 and spreads y over all four.
constexpr uint32_t kXxxx = 0x00, kYyyy = 0x55, kZzzz = 0xAA, kWwww = 0xFF, kXyzw = 0xE4;
constexpr uint32_t kScalarType = 1, kVectorType = 2, kMatrixType = 3;

// Stored in each binding as stateGroup, next to the bit number. Clip planes are filed under
// kGroupMaterial as well.
enum : uint32_t {
    kGroupLight = 0,
    kGroupMaterial = 1,
    kGroupTexGen = 2,
    kGroupTextureMatrix = 3,
    kGroupLightModelFog = 4,
    kGroupTransform = 5,
};

// One bindable property: row is its register's offset within the light or face, and value is the
// GL enum it is matched by. Scalars packed into one register share row and bit and differ only in
// swizzle.
struct Bindable {
    uint32_t value;
    uint32_t row, bit, type, swizzle;
};

// Per light (base 522, seven registers a light).
constexpr Bindable kLightValues[] = {
    {0x1200, 0, 0, kVectorType, kXyzw}, // ambient
    {0x1201, 1, 1, kVectorType, kXyzw}, // diffuse
    {0x1202, 2, 2, kVectorType, kXyzw}, // specular
    {0x1203, 3, 3, kVectorType, kXyzw}, // position
    {0x1207, 4, 4, kScalarType, kXxxx}, // constant attenuation
    {0x1208, 4, 4, kScalarType, kYyyy}, // linear attenuation
    {0x1209, 4, 4, kScalarType, kZzzz}, // quadratic attenuation
    {0x1205, 4, 4, kScalarType, kWwww}, // spot exponent
    {0x1204, 5, 5, kVectorType, kXyzw}, // spot direction
    {0x1206, 5, 5, kScalarType, kWwww}, // spot cutoff
};
// Per face (base 512, five registers a face).
constexpr Bindable kMaterialValues[] = {
    {0x1200, 0, 0, kVectorType, kXyzw}, {0x1201, 1, 1, kVectorType, kXyzw}, {0x1202, 2, 2, kVectorType, kXyzw},
    {0x1600, 3, 3, kVectorType, kXyzw}, // emission
    {0x1601, 4, 4, kScalarType, kXxxx}, // shininess
};

// State with a single instance, so reg is the absolute slot and not an offset.
struct Single {
    uint32_t value, reg, type, swizzle, registers, group, bit;
};
// Fog density, start and end share slot 990 and are told apart by swizzle. These slots must agree
// with the state slot numbers the constant writers use.
constexpr Single kParameters[] = {
    {0x0B53, 746, kVectorType, kXyzw, 1, kGroupLightModelFog, 0},  // light-model ambient
    {0x0B66, 989, kVectorType, kXyzw, 1, kGroupLightModelFog, 3},  // fog colour
    {0x0B62, 990, kScalarType, kXxxx, 1, kGroupLightModelFog, 2},  // fog density
    {0x0B63, 990, kScalarType, kYyyy, 1, kGroupLightModelFog, 2},  // fog start
    {0x0B64, 990, kScalarType, kZzzz, 1, kGroupLightModelFog, 2},  // fog end
    {0x0BA6, 992, kMatrixType, kXyzw, 4, kGroupTransform, 0},      // modelview
    {0x0BA7, 1008, kMatrixType, kXyzw, 4, kGroupTransform, 16},    // projection
    {0x87E3, 1024, kMatrixType, kXyzw, 4, kGroupTransform, 20},    // modelview-projection
};

} // namespace

// Finds or appends the context's binding for a register and swizzle, and returns its handle: the
// binding kind from bit 29 up, the table index below. Returns 0 without extension shader state or
// when a new entry has no room.
uint32_t __glHwAddExtBinding(__GlContext *gc, uint32_t base, uint32_t stride, uint32_t index, uint32_t row,
                             uint32_t bit, uint32_t dataType, uint32_t swizzle, uint32_t registers, uint32_t group)
{
    __GlExtVsState *s = gc->extVertexShader;
    if (!s)
        return 0;
    // Light 2 specular gives 522 + 7 * 2 + 2 = 538. index is not checked here and must arrive in
    // range: light 32 would land on 746, the light-model ambient.
    const uint32_t reg = base + stride * index + row;
    // Swizzle is part of the key because one register can hold several scalars. Asking again for
    // the same pair returns the same handle.
    for (uint32_t i = 0; i < s->bindingCount; i++)
        if (s->bindings[i].sourceRegister == reg && s->bindings[i].bindingSwizzle == swizzle)
            return kGlExtVsBinding << 29 | i;
    // Tested after the search, so existing bindings are still found when the table is full.
    if (s->bindingCount >= 256)
        return 0;
    __GlExtVsSymbol &y = s->bindings[s->bindingCount];
    y = {};
    y.dataType = dataType;
    y.storage = kGlExtVsBinding;
    y.swizzle = swizzle;
    y.registerCount = registers;
    y.hwRegister = kGlExtVsNoRegister;
    // The fixed-function slot is kept here; hwRegister above starts with none assigned.
    y.sourceRegister = uint16_t(reg);
    y.bindingSwizzle = uint16_t(swizzle);
    y.slot = uint16_t(bit);
    y.stateGroup = uint8_t(group);
    y.remaining = 1;
    y.componentCount = dataType == kScalarType ? 1 : dataType == kVectorType ? 4 : 16;
    // The count grows only now, once the entry is complete.
    return kGlExtVsBinding << 29 | s->bindingCount++;
}

namespace
{

// light is a zero-based index, not a GL enum. Light 1 quadratic attenuation (0x1209) becomes
// register 522 + 7 + 4 = 533 with swizzle zzzz; an unlisted value returns 0.
uintptr_t HwBindLight(__GlContext *gc, uintptr_t, uintptr_t light, uintptr_t value)
{
    for (const Bindable &b : kLightValues)
        if (b.value == value)
            return __glHwAddExtBinding(gc, 522, 7, uint32_t(light), b.row, b.bit, b.type, b.swizzle, 1, kGroupLight);
    return 0;
}

// face is 0 for front and 1 for back: back emission is 512 + 5 + 3 = 520.
uintptr_t HwBindMaterial(__GlContext *gc, uintptr_t, uintptr_t face, uintptr_t value)
{
    for (const Bindable &b : kMaterialValues)
        if (b.value == value)
            return __glHwAddExtBinding(gc, 512, 5, uint32_t(face), b.row, b.bit, b.type, b.swizzle, 1,
                                       kGroupMaterial);
    return 0;
}

// unitCoord: unit << 8 | coordinate (S 0 .. Q 3).
uintptr_t HwBindTexGen(__GlContext *gc, uintptr_t, uintptr_t unitCoord, uintptr_t value)
{
    const uint32_t unit = uint32_t(unitCoord) >> 8, coord = uint32_t(unitCoord) & 3;
    if (value != 0x2502 && value != 0x2501) // eye plane, object plane
        return 0;
    // Each unit has four eye planes, then four object planes. unitCoord 0x203 with the object
    // plane is unit 2, coordinate 3: 1440 + 16 + 3 + 4 = 1463.
    const uint32_t object = value == 0x2501 ? 4 : 0;
    return __glHwAddExtBinding(gc, 1440, 8, unit, coord + object, object, kVectorType, kXyzw, 1, kGroupTexGen);
}

uintptr_t HwBindTextureUnit(__GlContext *gc, uintptr_t, uintptr_t unit, uintptr_t)
{
    // The stride is 16 because a unit has four matrix forms of four rows; row 0 picks the plain
    // form. Unit 3 starts at 1088 and covers four registers.
    return __glHwAddExtBinding(gc, 1040, 16, uint32_t(unit), 0, 0, kMatrixType, kXyzw, 4, kGroupTextureMatrix);
}

uintptr_t HwBindParameter(__GlContext *gc, uintptr_t, uintptr_t value, uintptr_t)
{
    // Plane 0x3002 maps to slot 1506.
    if (value >= 0x3000 && value <= 0x3005) // the six clip planes
        return __glHwAddExtBinding(gc, 1504, 1, uint32_t(value - 0x3000), 0, 0, kVectorType, kXyzw, 1,
                                   kGroupMaterial);
    for (const Single &p : kParameters)
        if (p.value == value)
            return __glHwAddExtBinding(gc, p.reg, 0, 0, 0, p.bit, p.type, p.swizzle, p.registers, p.group);
    return 0;
}

// Advances the record's bind generation and marks it seen at once, so the two stay equal while a
// value saved earlier no longer matches. A null object or one without a record is left alone, and
// the result is still 1.
uintptr_t HwNoteExtLocalConstants(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
{
    auto *object = reinterpret_cast<__GlExtVsObject *>(a);
    if (object && object->hwRecord) {
        __GlHwShaderRecord *r = object->hwRecord;
        r->bindGeneration++;
        r->seenBindGeneration = r->bindGeneration;
    }
    return 1;
}

} // namespace

// The binders have internal linkage, so other code reaches them through these slots, which must be
// filled before the first bind call.
void __glHwInstallExtVsBindingProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwExtVsBindLight] = HwBindLight;
    s[kGlHwExtVsBindMaterial] = HwBindMaterial;
    s[kGlHwExtVsBindTexGen] = HwBindTexGen;
    s[kGlHwExtVsBindTextureUnit] = HwBindTextureUnit;
    s[kGlHwExtVsBindParameter] = HwBindParameter;
    s[kGlHwExtVsLocalConstantsChanged] = HwNoteExtLocalConstants;
}
