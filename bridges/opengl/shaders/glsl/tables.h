#pragma once
// The program's tables read from the library's bindings after a link, and
// their release.
#include <cstdint>

struct __GlContext;
struct __GlProgramObject;

// Every table a link builds (binding records, uniform, sampler and location
// tables, constant-buffer references), released and zeroed.
void __glFreeProgramTables(__GlContext *gc, __GlProgramObject *program);
// The uniform, sampler and location tables of a successful link; false
// after GL_OUT_OF_MEMORY.
bool __glReadProgramUniformTables(__GlContext *gc, __GlProgramObject *program);
