// The error, string, pointer and clip-plane queries. Each tests the
// begin-state first; errors are recorded with the first-error rule and a
// refused query writes nothing.
#include "context/strings.h"

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "hw/driver.h"

namespace
{

// Answers an application's small read-back calls from the current context. Each query stops if
// InsideBegin says so, then checks the name or index it was given, and only then reads state,
// mostly through a helper. The name test for glGetPointerv and the lookup behind it are separate
// lists that have to agree. Text changes only the pointer type, so a null string stays null.
const uint8_t *Text(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

// True means the caller must return at once, the error being recorded here already. So glGetError
// between glBegin and glEnd returns 0 and itself raises an invalid operation.
bool InsideBegin(const __GlContext *gc)
{
    if (gc->beginState != kGlInBegin)
        return false;
    __glSetError(GL_INVALID_OPERATION);
    return true;
}

// The cut is written once and stays; a string of the cut length or shorter
// is never touched (the cut's positions would lie past its end).
const char *Extensions(__GlContext *gc)
{
    // Zeroed first, so if the method fills in nothing, glDriver.cutExtensions alone decides.
    uint32_t caps[2] = {};
    gc->methods.getHwCaps(gc, caps);
    if ((caps[0] & (1u << 5) || glDriver.cutExtensions) && gc->extensionText &&
        gc->extensionLength > kGlExtensionCutLength) {
        char *text = gc->extensionText;
        // With a cut length of 163, positions 160 to 162 become dots and position 163 the
        // terminator. Storing the new length below makes the length test fail on later calls.
        text[kGlExtensionCutLength - 3] = text[kGlExtensionCutLength - 2] = text[kGlExtensionCutLength - 1] =
            '.';
        text[kGlExtensionCutLength] = 0;
        gc->extensionLength = kGlExtensionCutLength;
    }
    return gc->limits.extensions;
}

// Holds the same names as the switch in __glClientPointer. A name added only here would be
// accepted by glGetPointerv and answered with null from the default case.
constexpr uint32_t kClientPointerNames[] = {
    0x0DF0, // GL_FEEDBACK_BUFFER_POINTER
    0x0DF3, // GL_SELECTION_BUFFER_POINTER
    0x808E, // GL_VERTEX_ARRAY_POINTER
    0x808F, // GL_NORMAL_ARRAY_POINTER
    0x8090, // GL_COLOR_ARRAY_POINTER
    0x8091, // GL_INDEX_ARRAY_POINTER
    0x8092, // GL_TEXTURE_COORD_ARRAY_POINTER
    0x8093, // GL_EDGE_FLAG_ARRAY_POINTER
    0x8456, // GL_FOG_COORD_ARRAY_POINTER
    0x845D, // GL_SECONDARY_COLOR_ARRAY_POINTER
    0x876A, // GL_ELEMENT_ARRAY_POINTER_ATI
};

} // namespace

uint32_t WINAPI __glGetError()
{
    __GlContext *gc = __glCurrentContext();
    if (InsideBegin(gc))
        return 0;
    const uint32_t error = gc->error;
    // Reading the error also clears it, whether or not the value is reported to the caller.
    gc->error = 0;
    return glDriver.reportStickyError ? error : 0;
}

const uint8_t *WINAPI __glGetString(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (InsideBegin(gc))
        return nullptr;
    switch (name) {
    case GL_VENDOR:
        return Text(gc->limits.vendor);
    case GL_RENDERER:
        return Text(gc->limits.renderer);
    case GL_VERSION:
        return Text(gc->limits.version);
    case GL_SHADING_LANGUAGE_VERSION:
        return Text(gc->limits.shadingLanguageVersion);
    case GL_EXTENSIONS:
        // The single extension string is not offered in a forward-compatible context, where
        // glGetStringi gives the names one by one. The name itself is known, hence an operation
        // error and not an enum error.
        if (__glIsForwardCompatible(gc)) {
            __glSetError(GL_INVALID_OPERATION);
            return nullptr;
        }
        return Text(Extensions(gc));
    case GL_PROGRAM_ERROR_STRING_ARB:
        return Text(__glProgramErrorString(gc));
    default:
        __glSetError(GL_INVALID_ENUM);
        return nullptr;
    }
}

const uint8_t *WINAPI __glGetStringi(uint32_t name, uint32_t index)
{
    __GlContext *gc = __glCurrentContext();
    if (InsideBegin(gc))
        return nullptr;
    if (name != GL_EXTENSIONS) {
        __glSetError(GL_INVALID_ENUM);
        return nullptr;
    }
    // Null means there is no extension at this index; the error is recorded and the null is passed
    // on to the caller.
    const char *text = __glExtensionNameAt(gc, index);
    if (!text)
        __glSetError(GL_INVALID_VALUE);
    return Text(text);
}

void WINAPI __glGetPointerv(uint32_t pname, void **params)
{
    __GlContext *gc = __glCurrentContext();
    if (InsideBegin(gc))
        return;
    // Past this check the lookup's default case is out of reach, so a null answer means that no
    // pointer is set, not that the name is unknown.
    if (!__glIsClientPointerName(pname)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    *params = __glClientPointer(gc, pname);
}

void WINAPI __glGetClipPlane(uint32_t plane, double *equation)
{
    __GlContext *gc = __glCurrentContext();
    if (InsideBegin(gc))
        return;
    const uint32_t i = plane - GL_CLIP_PLANE0; // below the base wraps past the limit
    if (i >= gc->limits.maxClipPlanes) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // This is the eye-space plane that glClipPlane stored, so it generally differs from the
    // equation the application passed unless the modelview matrix was the identity.
    float stored[4];
    __glClipPlaneEquation(gc, i, stored);
    for (int k = 0; k < 4; k++)
        equation[k] = double(stored[k]);
}

bool __glIsClientPointerName(uint32_t pname)
{
    for (uint32_t known : kClientPointerNames)
        if (known == pname)
            return true;
    return false;
}

// The pointers the application gave: the arrays' (offsets when sourced from
// a buffer object), the feedback and selection buffers and the element array.
void *__glClientPointer(const __GlContext *gc, uint32_t pname)
{
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    // The arrays hold pointers to const data while the query hands out a plain pointer, so
    // constness is dropped here; nothing is written through it.
    const auto array = [&](uint32_t index) { return const_cast<uint8_t *>(s.arrays[index].pointer); };
    switch (pname) {
    case 0x0DF0: // GL_FEEDBACK_BUFFER_POINTER
        return gc->feedback.buffer;
    case 0x0DF3: // GL_SELECTION_BUFFER_POINTER
        return gc->select.buffer;
    case 0x808E: // GL_VERTEX_ARRAY_POINTER
        return array(kGlArrayVertex);
    case 0x808F: // GL_NORMAL_ARRAY_POINTER
        return array(kGlArrayNormal);
    case 0x8090: // GL_COLOR_ARRAY_POINTER
        return array(kGlArrayColor);
    case 0x8091: // GL_INDEX_ARRAY_POINTER
        return array(kGlArrayColorIndex);
    case 0x8092: // GL_TEXTURE_COORD_ARRAY_POINTER
        // The mask keeps the unit within eight texture-coordinate arrays: unit 9 would read array
        // 1 and not run on into a different array.
        return array(kGlArrayTexCoord0 + (gc->clientActiveTexture & 7));
    case 0x8093: // GL_EDGE_FLAG_ARRAY_POINTER
        return array(kGlArrayEdgeFlag);
    case 0x8456: // GL_FOG_COORD_ARRAY_POINTER
        return array(kGlArrayFogCoord);
    case 0x845D: // GL_SECONDARY_COLOR_ARRAY_POINTER
        return array(kGlArraySecondaryColor);
    case 0x876A: // GL_ELEMENT_ARRAY_POINTER_ATI
        return const_cast<void *>(s.elementOffset);
    default:
        return nullptr;
    }
}

void __glClipPlaneEquation(const __GlContext *gc, uint32_t plane, float equation[4])
{
    // The limit glGetClipPlane tests is the context's own and may exceed the six stored planes; an
    // index of 6 or more reads as zeros and does not pass the end of the array.
    for (int k = 0; k < 4; k++)
        equation[k] = plane < kGlMaxClipPlanes ? gc->raster.clipPlanes[plane][k] : 0.0f;
}

const __GlEntryTable &__glQueryEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GetError, __glGetError),         GL_ENTRY(GetString, __glGetString),
        GL_ENTRY(GetStringi, __glGetStringi),     GL_ENTRY(GetPointerv, __glGetPointerv),
        GL_ENTRY(GetClipPlane, __glGetClipPlane),
    };
    return __glEntryTableOf("queries", rows);
}
