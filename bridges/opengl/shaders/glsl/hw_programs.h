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

// Draw time, while a program is current: each texture unit's lists of the
// sampler-map entries reading it, and the program's target-conflict flag.
void __glMapProgramResources(__GlContext *gc);
// True when one texture unit would be sampled with two target classes
// (without a fragment shader, the fixed-function targets count too).
bool __glCheckSamplerTargets(__GlContext *gc, const __GlProgramObject *program);

// The target class (1-based, the texture targets' order) each texture
// unit is sampled with by a stage's samplers (0 vertex, 1 geometry, 2
// fragment); 0 for a unit the stage does not sample.
void __glGlslStageSamplerKinds(const __GlProgramObject *program, uint32_t stage, uint32_t (&kinds)[48]);

// Draw time, while a program is current: the uniforms' values and the
// built-in state the program reads, written into each stage's register
// file (registers x 4 floats; null for a stage without one). Only the
// stages' own files (buffer 0) are written; a place outside the file is
// skipped.
void __glWriteGlslConstants(__GlContext *gc, const __GlProgramObject *program, float (*vertex)[4],
                            float (*fragment)[4], uint32_t registers);
