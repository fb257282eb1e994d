#pragma once
// glLinkProgram: the driver's checks around the library's link, the
// transform-feedback messages, and the tables of attributes, stage outputs
// and inputs and fragment outputs with the attribute slot map.
#include <cstdint>

#include "wgl/wgl.h"

struct __GlContext;
struct __GlProgramObject;

void WINAPI __glLinkProgram(uint32_t program);
// Sets arrayRevalidationPending (once) and installs the array draws that
// redo the vertex-array set-up while it is set.
void __glGlslInstallRevalidatingDraws(__GlContext *gc);
bool __glReadAttribBindings(__GlContext *gc, __GlProgramObject *program);
bool __glReadVaryingBindings(__GlContext *gc, __GlProgramObject *program);
void __glBuildAttribSlotMap(__GlProgramObject *program);
