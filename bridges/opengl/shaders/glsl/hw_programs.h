#pragma once
// A linked program's hardware part: its stage executables compiled into
// hardware shaders, rebuilt once per link.
#include <cstdint>

struct __GlContext;
struct __GlProgramObject;
struct __CilShader;

struct __GlGlslExecutables {
    __CilShader *vertex, *geometry, *fragment;
    uint8_t valid;
    uint32_t builtLinkCount;
};

// True when the hardware shaders were (re)built now; *rebuilt, when given,
// receives the same value.
bool __glHwLoadGlslProgram(__GlContext *gc, __GlProgramObject *program, uint32_t unused, bool *rebuilt);
bool __glHwIsGlslProgramLoaded(__GlContext *gc, __GlProgramObject *program);
void __glHwFreeGlslProgram(__GlContext *gc, __GlGlslExecutables **part);
