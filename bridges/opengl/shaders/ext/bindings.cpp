// The bindings of fixed-function state to extension vertex shader symbols:
// the enums each call takes, the built-in inputs handed out directly, and
// the rest through the back end's binding table.
#include "context/context.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

// Each entry point checks the enums for a piece of fixed-function state and returns a symbol name
// that shader instructions can use as an operand. BindEnter supplies the context, then BindHook
// asks the back end for the name, tied to the current shader object. The current vertex, normal,
// colour and texture coordinates skip that step, because their names are built here from the
// built-in class and an index. A rejected enum sets an error and returns 0.
constexpr uint32_t kLight0 = 0x4000, kTexture0 = 0x84C0, kS = 0x2000;
constexpr uint32_t kCurrentColor = 0x0B00, kCurrentNormal = 0x0B02, kCurrentTextureCoords = 0x0B03;
constexpr uint32_t kTextureMatrix = 0x0BA8;
constexpr uint32_t kFront = 0x0404, kBack = 0x0405;

// Null covers both no current context and no extension shader block; the callers then return 0
// without setting an error.
__GlContext *BindEnter()
{
    __GlContext *gc = __glCurrentContext();
    return gc && gc->extVertexShader ? gc : nullptr;
}

// Vertex work is flushed before the hook runs, and an empty slot yields 0.
uint32_t BindHook(__GlContext *gc, uint32_t slot, uintptr_t a, uintptr_t b = 0)
{
    __glFlushVertexWork(gc);
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? uint32_t(proc(gc, reinterpret_cast<uintptr_t>(gc->extVertexShader->current), a, b)) : 0;
}

uint32_t WINAPI BindLightParameterEXT(uint32_t light, uint32_t value)
{
    __GlContext *gc = BindEnter();
    if (!gc)
        return 0;
    // The unsigned subtraction checks both ends at once: 0x4007 gives 7 and passes, 0x4008 gives 8
    // and fails, and 0x3FFF wraps to a huge value and fails.
    if (light - kLight0 >= 8) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    return BindHook(gc, kGlHwExtVsBindLight, light - kLight0, value);
}

uint32_t WINAPI BindMaterialParameterEXT(uint32_t face, uint32_t value)
{
    __GlContext *gc = BindEnter();
    if (!gc)
        return 0;
    if (face != kFront && face != kBack) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    return BindHook(gc, kGlHwExtVsBindMaterial, face == kBack ? 1 : 0, value);
}

uint32_t WINAPI BindTexGenParameterEXT(uint32_t unit, uint32_t coord, uint32_t value)
{
    __GlContext *gc = BindEnter();
    if (!gc)
        return 0;
    if (unit - kTexture0 >= 8 || coord - kS >= 4) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    // Unit and coordinate share one argument, the unit from bit 8 up: unit 0x84C2 with coordinate
    // 0x2001 becomes 0x201.
    return BindHook(gc, kGlHwExtVsBindTexGen, (unit - kTexture0) << 8 | (coord - kS), value);
}

uint32_t WINAPI BindTextureUnitParameterEXT(uint32_t unit, uint32_t value)
{
    __GlContext *gc = BindEnter();
    if (!gc)
        return 0;
    if (unit - kTexture0 >= 8 || (value != kCurrentTextureCoords && value != kTextureMatrix)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    // Coordinate sets take built-in indices 8 to 15, so unit 0x84C3 gives 11. Only the texture
    // matrix is left for the hook, which is why value is not passed on.
    if (value == kCurrentTextureCoords) {
        __glFlushVertexWork(gc);
        return kGlExtVsBuiltin << 29 | (8 + unit - kTexture0);
    }
    return BindHook(gc, kGlHwExtVsBindTextureUnit, unit - kTexture0);
}

uint32_t WINAPI BindParameterEXT(uint32_t value)
{
    __GlContext *gc = BindEnter();
    if (!gc)
        return 0;
    // The three built-in cases bypass BindHook, so each has to flush for itself.
    switch (value) {
    case gl::GL_CURRENT_VERTEX_EXT: __glFlushVertexWork(gc); return kGlExtVsBuiltin << 29 | 0;
    case kCurrentNormal: __glFlushVertexWork(gc); return kGlExtVsBuiltin << 29 | 2;
    case kCurrentColor: __glFlushVertexWork(gc); return kGlExtVsBuiltin << 29 | 3;
    case 0x0B53: // light-model ambient
    case 0x0B62: // fog density, start, end, colour
    case 0x0B63:
    case 0x0B64:
    case 0x0B66:
    case 0x0BA6: // modelview, projection
    case 0x0BA7:
    case 0x3000: // the clip planes
    case 0x3001:
    case 0x3002:
    case 0x3003:
    case 0x3004:
    case 0x3005:
    case gl::GL_MVP_MATRIX_EXT: return BindHook(gc, kGlHwExtVsBindParameter, value);
    default: __glSetError(gl::GL_INVALID_ENUM); return 0;
    }
}

} // namespace

const __GlEntryTable &__glExtVertexShaderBindingEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(BindLightParameterEXT, BindLightParameterEXT),
        GL_ENTRY(BindMaterialParameterEXT, BindMaterialParameterEXT),
        GL_ENTRY(BindTexGenParameterEXT, BindTexGenParameterEXT),
        GL_ENTRY(BindTextureUnitParameterEXT, BindTextureUnitParameterEXT),
        GL_ENTRY(BindParameterEXT, BindParameterEXT),
    };
    return __glEntryTableOf("EXT vertex shader bindings", rows);
}
