// The compiler's one entry for clients, over the pipeline of compile.h with
// the built-in pass table: the routine of every step, from every area.
#pragma once

#include "compiler/core/compile.h"

// scCompile: runs every step in its fixed order under its gate and leaves the
// code and interface tables in the output record and the context. S_OK, or
// the failing step's HRESULT; a failed compile leaves no allocation behind.
HRESULT scCompile(const ScCompileArgs *args, ScContext *ctx);

// The routines the built-in pipeline runs (tests copy it and substitute stand-ins).
extern const ScPassTable g_scDefaultPasses;
