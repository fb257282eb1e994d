// Dead-code elimination and the steps that follow it in shaders with a
// SWITCH.
#pragma once

#include "compiler/core/context.h"

// Whether the main program's lists hold the case tests of a SWITCH.
bool scHasSwitch(ScContext *ctx);
// Moves the 1/w packed into component `component` of pixel input slot
// `slot` into a free component of the first other slot whose declared
// components are divided by the same 1/w; every reader of the old place
// reads the new one. S_OK when moved, S_FALSE when no slot takes it (the
// caller keeps it declared where it is), E_OUTOFMEMORY.
HRESULT scRepackPixelInput(ScContext *ctx, ULONG slot, ULONG component);
// Moves each texture fetch whose value only one later block reads, right
// after its own block's branch, to the front of that block. The class-0
// tables must be current.
void scSinkTextureFetches(ScContext *ctx);
// Every instruction's texture depth: the number of texture fetches its value
// waits on in a row. The class-0 tables must be current.
void scPropagateTexDepth(ScContext *ctx);
// Marks the IF branches of the main program that every lane takes alike,
// from its start up to the first SWITCH, loop or branch that may part the
// lanes (skipping that IF). The class-0 tables must be current.
void scMarkUniformFlow(ScContext *ctx);
