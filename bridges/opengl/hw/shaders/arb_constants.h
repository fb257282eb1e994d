#pragma once
// The ARB programs' constant passes over the state writers: the full load
// at bind, the parameter copies after glProgram*Parameter*, the draw-time
// pass of what changed, and the stage validation that picks among them.
#include <cstdint>

#include "hw/shaders/constants.h"

struct __GlContext;
struct __GlHwContext;
struct __GlArbProgram;
struct __GlHwArbProgram;
struct __CilShader;

// The constant block of a target (0 the vertex block, 1 the fragment
// block) and its upload request.
__GlHwConstantBlock __glHwArbConstantBlock(__GlHwContext *hw, uint32_t target);
void __glHwRequestArbUpload(__GlHwContext *hw, uint32_t target);

void __glHwRefreshArbConstants(__GlArbProgram *program, __GlContext *gc, __GlHwContext *hw);
void __glHwCopyArbEnvParams(__GlContext *gc, __GlArbProgram *program, __GlHwContext *hw);
void __glHwCopyArbLocalParams(__GlContext *gc, __GlArbProgram *program, __GlHwContext *hw);
void __glHwValidateArbConstants(__GlContext *gc, __GlHwContext *hw, __GlArbProgram *program);
// The bound-state pass, full or of what the context's change words name.
void __glHwUpdateArbStateConstants(__GlHwContext *hw, __GlContext *gc, __GlHwArbProgram *record,
                                   const __GlHwConstantBlock &block, bool full, bool *written);
void __glHwWriteArbFogPointConstants(__GlContext *gc, __GlHwArbProgram *record, const __GlHwConstantBlock &block,
                                     bool full, bool *written);
// The state validation of one ARB stage before a draw (programs: the
// program dirty word).
void __glHwValidateArbStage(__GlContext *gc, __GlHwContext *hw, uint32_t target, uint32_t programs);
// The compiled shader of the program in force at a target, or null.
__CilShader *__glHwArbStageShader(const __GlContext *gc, uint32_t target);
