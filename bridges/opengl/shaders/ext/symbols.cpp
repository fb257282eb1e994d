// Symbol generation of the extension vertex shaders: variants and
// invariants per context, local constants and locals per object, each kind
// numbered in its own registers and refused as a whole when a request would
// pass its table or its registers.
#include "context/context.h"
#include "context/gl_enums.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

constexpr uint32_t kScalar = gl::GL_SCALAR_EXT, kVector = gl::GL_VECTOR_EXT, kMatrix = gl::GL_MATRIX_EXT;
constexpr uint32_t kVariantStorage = gl::GL_VARIANT_EXT, kInvariantStorage = gl::GL_INVARIANT_EXT,
                   kLocalConstantStorage = gl::GL_LOCAL_CONSTANT_EXT, kLocalStorage = gl::GL_LOCAL_EXT;
constexpr uint32_t kFullRange = gl::GL_FULL_RANGE_EXT, kNormalizedRange = gl::GL_NORMALIZED_RANGE_EXT;

// The highest generic attribute a variant may take (input slot 16 + 15).
constexpr uint32_t kLastVariantAttribute = 15;

} // namespace

uintptr_t __glHwGenExtSymbols(__GlContext *gc, uintptr_t objectWord, uintptr_t argsWord, uintptr_t)
{
    __GlExtVsState *s = gc->extVertexShader;
    auto *object = reinterpret_cast<__GlExtVsObject *>(objectWord);
    const auto &a = *reinterpret_cast<const __GlExtVsGenArgs *>(argsWord);
    if (!s || !object)
        return 0;
    uint32_t registers, writeMask, swizzle, componentCount;
    switch (a.dataType) {
    case kScalar:
        registers = 1, writeMask = 0x1, swizzle = 0x00, componentCount = 1;
        break;
    case kVector:
        registers = 1, writeMask = 0xF, swizzle = 0xE4, componentCount = 4;
        break;
    case kMatrix:
        registers = 4, writeMask = 0xF, swizzle = 0xE4, componentCount = 16;
        break;
    default:
        return 0;
    }
    __GlExtVsSymbol *table;
    uint32_t *count, *counter, limit, base, kind, registerLimit;
    switch (a.storageType) {
    case kVariantStorage:
        table = s->variants, count = &s->variantCount, counter = &s->variantRegisterCount;
        limit = 15, base = 1, kind = kGlExtVsVariant, writeMask = 0;
        registerLimit = kLastVariantAttribute; // attributes 1..15
        break;
    case kInvariantStorage:
        table = s->invariants, count = &s->invariantCount, counter = &s->invariantRegisterCount;
        limit = 256, base = 0, kind = kGlExtVsInvariant, writeMask = 0, registerLimit = 256;
        break;
    case kLocalConstantStorage:
        table = object->localConstants, count = &object->localConstantCount;
        counter = &object->localConstantRegisterCount;
        limit = 256, base = 256, kind = kGlExtVsLocalConstant, writeMask = 0, registerLimit = 256;
        break;
    case kLocalStorage:
        table = object->locals, count = &object->localCount, counter = &object->localRegisterCount;
        limit = 16, base = 0, kind = kGlExtVsLocal, registerLimit = 0xFFFFFFFFu;
        break;
    default:
        return 0;
    }
    if (a.range != kFullRange && a.range != kNormalizedRange)
        return 0;
    if (uint64_t(*count) + a.components >= limit)
        return 0;
    // Registers past the value slots (or attributes past the last input)
    // would alias another kind's registers: refused as a whole.
    if (uint64_t(*counter) + uint64_t(a.components) * registers > registerLimit)
        return 0;
    for (uint32_t i = 0; i < a.components; i++) {
        __GlExtVsSymbol &y = table[*count + i];
        const uint32_t reg = *counter + i * registers;
        y = {};
        y.dataType = a.dataType - 0x87BD;
        y.storage = kind;
        y.normalized = a.range == kNormalizedRange ? 1 : 0;
        y.swizzle = swizzle;
        y.writeMask = writeMask;
        y.registerCount = registers;
        y.hwRegister = reg & 0x3FF;
        y.sourceRegister = uint16_t(reg + base);
        y.slot = uint16_t(reg % 256);
        y.remaining = uint8_t(a.components - i);
        y.componentCount = componentCount;
    }
    const uint32_t first = *count;
    *count += a.components;
    *counter += a.components * registers;
    if (kind == kGlExtVsVariant)
        gc->variantCount = s->variantCount;
    return kind << 29 | first;
}
