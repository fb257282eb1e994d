#pragma once
// The small queries that do not go through the pname table: glGetError,
// glGetString, glGetStringi, glGetPointerv and glGetClipPlane. They read the
// state of other areas through one accessor each, which the area defines
// when it is built; until then the accessor answers what a new context
// holds (no client pointers, all-zero planes, an empty program error).
#include <cstdint>

#include "windows.h"

struct __GlContext;

enum : uint32_t {
    GL_VENDOR = 0x1F00,
    GL_RENDERER = 0x1F01,
    GL_VERSION = 0x1F02,
    GL_EXTENSIONS = 0x1F03,
    GL_SHADING_LANGUAGE_VERSION = 0x8B8C,
    GL_PROGRAM_ERROR_STRING_ARB = 0x8874,
    GL_CLIP_PLANE0 = 0x3000,
};

// The extension string as glGetString cuts it: its first 160 characters,
// then "...".
inline constexpr uint32_t kGlExtensionCutLength = 163;

uint32_t WINAPI __glGetError();
const uint8_t *WINAPI __glGetString(uint32_t name);
const uint8_t *WINAPI __glGetStringi(uint32_t name, uint32_t index);
void WINAPI __glGetPointerv(uint32_t pname, void **params);
void WINAPI __glGetClipPlane(uint32_t plane, double *equation);

// Whether glGetPointerv knows a pname, and the pointer it names (the
// client arrays of the bound vertex array object, the client active unit's
// texture-coordinate array, the feedback and selection buffers).
bool __glIsClientPointerName(uint32_t pname);
void *__glClientPointer(const __GlContext *gc, uint32_t pname);
// The stored eye-space equation of a user clip plane below the limit.
void __glClipPlaneEquation(const __GlContext *gc, uint32_t plane, float equation[4]);
// The ARB program error text (never null).
const char *__glProgramErrorString(const __GlContext *gc);
